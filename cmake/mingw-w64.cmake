# The part that both Windows toolchain files share; they set
# CMAKE_SYSTEM_PROCESSOR (i686 or x86_64) first. Debian's MinGW-w64
# posix-thread compilers, the ones the Qt 5.15 MinGW kits are built with.
# The root path is appended to, so a kit given on the command line
# (-DCMAKE_FIND_ROOT_PATH=<Qt kit folder>) is searched beside the compiler's
# own root.
set(CMAKE_SYSTEM_NAME Windows)
set(triple ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
