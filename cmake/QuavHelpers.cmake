# Build rules shared by every directory.

set(QUAV_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2 -Werror)

if(QUAV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUAV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUAV_FUZZ needs clang's libFuzzer; configure with the fuzz preset "
                        "(CMAKE_CXX_COMPILER=clang++), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  # Every library the fuzz targets link reports its coverage to the fuzzer and
  # runs under the sanitizers; only the targets link libFuzzer itself, which
  # brings their main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all -O1)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  # A module or program built this way imports only system DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Our own targets build with warnings as errors; third-party ones do not.
function(quav_warnings target)
  target_compile_options(${target} PRIVATE ${QUAV_WARNINGS})
endfunction()

# Module code: no exceptions, no RTTI, nothing exported but what the
# export list names.
function(quav_module_code target)
  quav_warnings(${target})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# How long any test may run before CTest counts it as hung: far beyond what
# the slowest takes on two busy cores under the sanitizers or Wine, so that
# only a hang reaches it.
set(QUAV_TEST_TIMEOUT 1200)

# The rounds a test repeats its cases in (tests/support/rounds.h): all of
# them natively, fewer where QUAV_FEW_ROUNDS is on.
function(quav_test_rounds target)
  if(QUAV_FEW_ROUNDS)
    target_compile_definitions(${target} PRIVATE QUAV_FEW_ROUNDS=1)
  else()
    target_compile_definitions(${target} PRIVATE QUAV_FEW_ROUNDS=0)
  endif()
endfunction()

# A test that takes far longer than most: CTest starts it among the first,
# so that on few cores it does not run alone at the end of its suite.
function(quav_long_test name)
  set_tests_properties(${name} PROPERTIES COST 100)
endfunction()

# quav_add_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable registered as one CTest test; on Windows it runs
# under the cross-compiling emulator (Wine).
function(quav_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  quav_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} gmock gtest gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  quav_test_rounds(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                                            TIMEOUT ${QUAV_TEST_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
