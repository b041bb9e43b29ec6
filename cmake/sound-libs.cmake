# The libraries that bring any sound into the board's format: libsndfile
# (decoding), libsoxr (resampling), libmpg123 (MP3) and libebur128 (loudness
# and true peak). Each is offered as one target, zapis::sndfile, zapis::soxr,
# zapis::mpg123 and zapis::ebur128, whatever the build.
#
# Linux: Debian's -dev packages, through pkg-config.
# Windows (the MinGW cross build): static libraries built from Debian's own
# source packages into a cache outside the build tree; see the MinGW branch.
#
# Included wherever the targets are needed; the first include defines them.
include_guard(GLOBAL)

if(NOT MINGW)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZAPIS_SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
  pkg_check_modules(ZAPIS_SOXR REQUIRED IMPORTED_TARGET GLOBAL soxr)
  pkg_check_modules(ZAPIS_MPG123 REQUIRED IMPORTED_TARGET GLOBAL libmpg123)
  pkg_check_modules(ZAPIS_EBUR128 REQUIRED IMPORTED_TARGET GLOBAL libebur128)
  add_library(zapis::sndfile ALIAS PkgConfig::ZAPIS_SNDFILE)
  add_library(zapis::soxr ALIAS PkgConfig::ZAPIS_SOXR)
  add_library(zapis::mpg123 ALIAS PkgConfig::ZAPIS_MPG123)
  add_library(zapis::ebur128 ALIAS PkgConfig::ZAPIS_EBUR128)
else()
  # scripts/mingw-libs builds the libraries, static, into its cache and prints
  # the prefix; scripts/test-windows passes it on. The environment variable of
  # the same name, which the script also reads, does as well.
  set(ZAPIS_MINGW_LIBS "$ENV{ZAPIS_MINGW_LIBS}" CACHE PATH
      "Prefix of the Windows sound libraries, as scripts/mingw-libs prints it")
  if(NOT EXISTS "${ZAPIS_MINGW_LIBS}/zapis-mingw-libs.txt")
    message(FATAL_ERROR
      "The Windows build needs its sound libraries (libsndfile, libsoxr, libmpg123, libebur128), built from "
      "Debian's source packages by scripts/mingw-libs (a few minutes, once). Build them and name "
      "their prefix:\n"
      "  cmake ... -DZAPIS_MINGW_LIBS=\"$(scripts/mingw-libs)\"\n"
      "ZAPIS_MINGW_LIBS is now \"${ZAPIS_MINGW_LIBS}\", which holds no finished build.")
  endif()

  # One static library of the prefix as an IMPORTED target, with what it needs
  # linked after it. Static throughout: the programs stay single files.
  function(zapis_mingw_library target file)
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION "${ZAPIS_MINGW_LIBS}/lib/${file}"
      INTERFACE_INCLUDE_DIRECTORIES "${ZAPIS_MINGW_LIBS}/include"
      INTERFACE_LINK_LIBRARIES "${ARGN}")
  endfunction()

  # libsndfile's codecs: FLAC (native and in Ogg), Ogg Vorbis and Ogg Opus.
  zapis_mingw_library(zapis_mingw::ogg libogg.a)
  zapis_mingw_library(zapis_mingw::vorbis libvorbis.a zapis_mingw::ogg)
  zapis_mingw_library(zapis_mingw::vorbisenc libvorbisenc.a zapis_mingw::vorbis)
  zapis_mingw_library(zapis_mingw::FLAC libFLAC.a zapis_mingw::ogg)
  zapis_mingw_library(zapis_mingw::opus libopus.a)

  zapis_mingw_library(zapis::sndfile libsndfile.a
    zapis_mingw::vorbisenc zapis_mingw::FLAC zapis_mingw::opus)
  zapis_mingw_library(zapis::soxr libsoxr.a)
  # libmpg123 opens files by their UTF-8 names through the wide Win32 calls,
  # with the path helpers of shlwapi.
  zapis_mingw_library(zapis::mpg123 libmpg123.a shlwapi)
  zapis_mingw_library(zapis::ebur128 libebur128.a)
endif()
