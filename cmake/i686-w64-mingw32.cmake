# Cross-builds the 32-bit Windows module and its tests with Debian's
# posix-threads mingw-w64 compiler (GoogleTest needs std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Windows test binaries run under Wine; the runner keeps its own prefix
# inside the build tree.
cmake_path(ABSOLUTE_PATH CMAKE_CURRENT_LIST_DIR NORMALIZE OUTPUT_VARIABLE quav_source_dir)
cmake_path(GET quav_source_dir PARENT_PATH quav_source_dir)
set(CMAKE_CROSSCOMPILING_EMULATOR ${quav_source_dir}/scripts/wine/run-in-build-prefix.sh)
