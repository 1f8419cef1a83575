# Writes the text file IN into OUT as a C++ raw string literal, so that a
# file shipped in the repository is also part of the executable.
file(READ ${IN} Text)
string(FIND "${Text}" ")embedded\"" Clash)
if(NOT Clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string delimiter")
endif()
file(WRITE ${OUT} "R\"embedded(${Text})embedded\"\n")
