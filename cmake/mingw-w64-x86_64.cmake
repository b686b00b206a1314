# Cross-builds the Windows program with mingw-w64 (posix threading model, so
# the C++ standard library's threads and GoogleTest work) and runs what it
# built under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# No DLLs beyond Windows' own: the runtime libraries are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(FP_WINE NAMES wine wine64 wine-stable)
if(FP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FP_WINE})
endif()
