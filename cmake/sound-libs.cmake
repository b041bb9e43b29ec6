# The libraries that bring any sound into the board's format: libsndfile
# (decoding), libsoxr (resampling) and libmpg123 (MP3). Each is offered as one
# target, zapis::sndfile, zapis::soxr and zapis::mpg123, whatever the build.
#
# Linux: Debian's -dev packages, through pkg-config.
# Windows (the MinGW cross build): static libraries built from Debian's own
# source packages into a cache outside the build tree; see the MinGW branch.
if(NOT MINGW)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZAPIS_SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
  pkg_check_modules(ZAPIS_SOXR REQUIRED IMPORTED_TARGET GLOBAL soxr)
  pkg_check_modules(ZAPIS_MPG123 REQUIRED IMPORTED_TARGET GLOBAL libmpg123)
  add_library(zapis::sndfile ALIAS PkgConfig::ZAPIS_SNDFILE)
  add_library(zapis::soxr ALIAS PkgConfig::ZAPIS_SOXR)
  add_library(zapis::mpg123 ALIAS PkgConfig::ZAPIS_MPG123)
endif()
