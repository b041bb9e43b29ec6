# Bash completion for zapis-cli and zapis-board, where bash-completion looks
# for a command's script: a file named as the command.
include(GNUInstallDirs)

foreach(command IN ITEMS zapis-cli zapis-board)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/${command}.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${command})
endforeach()
