# Cross-builds the Windows programs with Debian's MinGW-w64 (x86_64):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The -posix compiler variants are the ones with std::thread and std::mutex.
# When Wine is installed, CTest runs the Windows test programs through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZAPIS_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "MinGW-w64 target triple")
find_program(CMAKE_C_COMPILER NAMES ${ZAPIS_MINGW_PREFIX}-gcc-posix ${ZAPIS_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZAPIS_MINGW_PREFIX}-g++-posix ${ZAPIS_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZAPIS_MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${ZAPIS_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian keeps the 64-bit loader out of PATH; its wrapper "wine" would do too.
find_program(ZAPIS_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(ZAPIS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZAPIS_WINE})
endif()
