# Cross-compiles for 32-bit Windows, the real target (packages
# g++-mingw-w64-i686-posix):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake [-DCMAKE_FIND_ROOT_PATH=<Qt kit folder>]
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
