# Cross-compiles for 64-bit Windows, which Debian's wine64 runs (packages
# g++-mingw-w64-x86-64-posix):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake [-DCMAKE_FIND_ROOT_PATH=<Qt kit folder>]
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
