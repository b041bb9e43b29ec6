# The toolchain scripts/mingw-libs builds the Windows sound libraries with:
# the project's own (cmake/mingw-w64.cmake), so the libraries and the programs
# come from the same compilers, plus the prefix the run installs into.
# libsndfile finds the codec libraries built before it there; the toolchain's
# find root alone would keep every search inside the MinGW-w64 system folder.
#
#   -DZAPIS_MINGW_LIBS_STAGE=PREFIX
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Nothing of the libraries' builds is run here (their tests and programs are
# off): no Wine, which would make a prefix of its own in the home folder.
unset(CMAKE_CROSSCOMPILING_EMULATOR)

# try_compile projects read this file again; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZAPIS_MINGW_LIBS_STAGE)
if(ZAPIS_MINGW_LIBS_STAGE)
  list(APPEND CMAKE_FIND_ROOT_PATH "${ZAPIS_MINGW_LIBS_STAGE}")
endif()
