# Cross build of vtset.exe for 64-bit Windows with mingw-w64 (the posix-threads compilers),
# statically linked so that the one .exe runs on a bare Windows. Programs built here (the test
# binary, gtest's discovery) run through wine inside tools/wine-guard, which hides this
# machine's serial devices from wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# GoogleTest built for this target lands in VTSET_MINGW_PREFIX (tools/mingw_gtest.sh).
if(NOT VTSET_MINGW_PREFIX)
  set(VTSET_MINGW_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-mingw-deps")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${VTSET_MINGW_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run;${CMAKE_BINARY_DIR}/wineprefix")
