# quav_gauge_module(): one gauge module of the project, built the same way
# for both targets. On Windows a 32-bit DLL with the export list and the
# version block made from the templates in gauge/, the 1x1 backdrop bitmap,
# the shared load entry, and a test of the file as the simulator reads it;
# elsewhere a shared object on the stand-in platform that shows the same two
# exports and nothing else, with a test of its symbol table.
#
#   quav_gauge_module(TARGET target NAME file-name-without-.gau
#                     VERSION a.b.c.d OBJECTS object-library TESTS prefix
#                     [LIBS library...] IMPORTS dll...)
#
# IMPORTS lists the system DLLs the Windows module may and must import; the
# file test is named prefix_file_test, the symbol table's prefix_exports_test.
#
# Each directory that builds a module includes this file: what it finds is
# set in that directory's scope.

set(QUAV_GAUGE_TEMPLATES ${PROJECT_SOURCE_DIR}/gauge)

if(WIN32)
  # The bitmap is written by a small Python script, and the file check reads
  # the module with pefile. Debian installs pefile for the system interpreter,
  # which need not be the first python3 on the path.
  find_program(QUAV_PYTHON python3 REQUIRED)
  set(QUAV_PE_PYTHON "")
  foreach(python IN ITEMS ${QUAV_PYTHON} /usr/bin/python3)
    if(NOT QUAV_PE_PYTHON AND EXISTS ${python})
      execute_process(COMMAND ${python} -c "import pefile" RESULT_VARIABLE no_pefile
                      OUTPUT_QUIET ERROR_QUIET)
      if(NOT no_pefile)
        set(QUAV_PE_PYTHON ${python})
      endif()
    endif()
  endforeach()
endif()

function(quav_gauge_module)
  cmake_parse_arguments(M "" "TARGET;NAME;VERSION;OBJECTS;TESTS" "LIBS;IMPORTS" ${ARGN})
  add_library(${M_TARGET} SHARED $<TARGET_OBJECTS:${M_OBJECTS}>)
  quav_module_code(${M_TARGET})
  target_link_libraries(${M_TARGET} PRIVATE ${M_LIBS})
  set_target_properties(${M_TARGET} PROPERTIES
    OUTPUT_NAME ${M_NAME}
    PREFIX ""
    SUFFIX ".gau"
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  if(WIN32)
    set(QUAV_MODULE_NAME ${M_NAME})
    string(REPLACE "." ", " QUAV_MODULE_VERSION_WORDS ${M_VERSION})
    set(module_dir ${CMAKE_CURRENT_BINARY_DIR}/${M_TARGET}_files)
    configure_file(${QUAV_GAUGE_TEMPLATES}/gauge_module.def.in ${module_dir}/${M_NAME}.def @ONLY)
    configure_file(${QUAV_GAUGE_TEMPLATES}/gauge_module.rc.in ${module_dir}/${M_NAME}.rc @ONLY)

    set(backdrop ${module_dir}/backdrop.bmp)
    add_custom_command(OUTPUT ${backdrop}
      COMMAND ${QUAV_PYTHON} ${QUAV_GAUGE_TEMPLATES}/make_backdrop.py ${backdrop}
      DEPENDS ${QUAV_GAUGE_TEMPLATES}/make_backdrop.py
      COMMENT "Writing the backdrop bitmap of ${M_NAME}")
    set_source_files_properties(${module_dir}/${M_NAME}.rc PROPERTIES OBJECT_DEPENDS ${backdrop})

    target_sources(${M_TARGET} PRIVATE ${QUAV_GAUGE_TEMPLATES}/dll_main.cpp
                   ${module_dir}/${M_NAME}.def ${module_dir}/${M_NAME}.rc)
    # windres looks for the bitmap along the include path.
    target_include_directories(${M_TARGET} PRIVATE ${module_dir})

    list(JOIN M_IMPORTS "," imports)
    if(QUAV_PE_PYTHON)
      add_test(NAME ${M_TESTS}_file_test
               COMMAND ${QUAV_PE_PYTHON} ${QUAV_GAUGE_TEMPLATES}/check_windows_module.py
                       $<TARGET_FILE:${M_TARGET}> --name ${M_NAME} --version ${M_VERSION}
                       --imports ${imports})
    else()
      message(WARNING "No python3 with the pefile module: ${M_TESTS}_file_test will fail until "
                      "one is installed (Debian: python3-pefile)")
      add_test(NAME ${M_TESTS}_file_test
               COMMAND ${CMAKE_COMMAND} -E echo
                       "${M_TESTS}_file_test needs python3 with pefile (Debian: python3-pefile)")
      set_tests_properties(${M_TESTS}_file_test PROPERTIES FAIL_REGULAR_EXPRESSION "needs python3")
    endif()
  else()
    set(export_map ${QUAV_GAUGE_TEMPLATES}/exports.map)
    target_link_options(${M_TARGET} PRIVATE -Wl,--version-script=${export_map} -Wl,--no-undefined)
    set_target_properties(${M_TARGET} PROPERTIES LINK_DEPENDS ${export_map})

    add_test(NAME ${M_TESTS}_exports_test
             COMMAND sh ${QUAV_GAUGE_TEMPLATES}/check_exports.sh ${CMAKE_NM}
                     $<TARGET_FILE:${M_TARGET}>)
  endif()
endfunction()
