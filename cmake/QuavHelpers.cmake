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

# quav_add_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable registered as one CTest test; on Windows it runs
# under the cross-compiling emulator (Wine).
function(quav_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  quav_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} gmock gtest gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                                            TIMEOUT 600)
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
