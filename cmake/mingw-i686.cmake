# Cross toolchain: 32-bit Windows with Debian's mingw-w64 (posix thread flavour).
# The game's plug-ins are built with it: pass it to CMake as
# -DCMAKE_TOOLCHAIN_FILE=<this file>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER   i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_ASM_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_RC_COMPILER  i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Test programs run under Wine: in this repository through tools/wine-run and
# its private prefix; where the toolchain file is installed with the kit,
# through the wine on the PATH, in the prefix WINEPREFIX names (or ~/.wine).
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run")
else()
  find_program(HOSTKIT_WINE wine)
  if(HOSTKIT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${HOSTKIT_WINE}")
  endif()
endif()
