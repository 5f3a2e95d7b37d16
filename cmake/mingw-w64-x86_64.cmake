# Cross-builds the Windows x86-64 binary with MinGW-w64 (POSIX thread model,
# which std::thread needs) and runs the tests under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TF_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TF_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TF_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TF_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TF_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the C++ runtime and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(TF_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TF_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TF_WINE})
endif()
