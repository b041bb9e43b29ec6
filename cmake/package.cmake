# The Debian package of the Linux programs, through CPack's DEB generator:
# `cpack -G DEB` in a Release tree (scripts/package makes one) gives
# zapis_<version>_amd64.deb. Besides the programs, their desktop entry,
# icons, manual pages and completion (each installed by its own folder),
# it carries the sample sounds and what Debian keeps in /usr/share/doc.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/samples/PPK1.wav ${PROJECT_SOURCE_DIR}/samples/PPK2.wav
              ${PROJECT_SOURCE_DIR}/samples/SIREN.wav
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zapis/samples)

# Debian wants its changelog compressed, and compressed the same way every
# time (-n: no name or time stamp), so that a rebuild gives the same file.
set(zapis_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${zapis_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${zapis_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  VERBATIM)
add_custom_target(zapis_changelog ALL DEPENDS ${zapis_changelog})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
              ${zapis_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# lintian finds nothing to warn of, so the package carries no overrides; a
# warning that must stay goes, with its reason, into
# packaging/debian/lintian-overrides, installed as
# ${CMAKE_INSTALL_DATADIR}/lintian/overrides/zapis.
if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zapis)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zapis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the zapis developers")
set(CPACK_PACKAGE_CONTACT "zapis maintainers <maintainers@users.noreply.c-seed-04a6de1b.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "load voice messages and a siren into a fire-alarm sound board")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Loads the two voice messages (PPK1.wav, PPK2.wav) and the siren (SIREN.wav)
into a fire-alarm sound board over its USB serial port, block by block, each
block acknowledged by the board, and says plainly what went wrong.
.
It comes as a small window (zapis), a command line (zapis-cli) that also
converts sounds of any common format into the board's, checks a folder of
sounds, lists which port is which adapter and loads many boards in a row,
and a simulated board (zapis-board) for training without hardware.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside them, what the window needs and no library names: the platform
# plugins (libqt6gui6 only recommends them; without them the window cannot
# start) and Qt's Russian translation, which its file dialogs speak.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
# zapis-cli and zapis-board complete their words in bash only where
# bash-completion loads completions; without it they work all the same.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# 0755 folders and 0644 files whatever the builder's umask, as Debian wants.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/dist)
include(CPack)
