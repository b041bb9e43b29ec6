# The manual pages: docs/man/NAME.1.scd rendered by scdoc into NAME.1 and
# compressed into NAME.1.gz in the build tree, installed to man1; their
# Russian versions, docs/man/ru/NAME.1.scd, likewise into docs/man/ru and
# ru/man1, where man looks first in a Russian locale. zapis(1) is installed
# only with the Qt window it describes, but always rendered, so that its
# page is checked in every build. Without scdoc the build goes on without
# pages.
#
# Sets ZAPIS_MAN_PAGES to the compressed pages' paths, in both languages,
# empty without scdoc.
include(GNUInstallDirs)

set(ZAPIS_MAN_PAGES)
find_program(ZAPIS_SCDOC scdoc)
find_program(ZAPIS_GZIP gzip)
foreach(tool IN ITEMS SCDOC GZIP)
  if(NOT ZAPIS_${tool})
    string(TOLOWER ${tool} name)
    message(STATUS "${name} not found: no manual pages (Debian's ${name} package has it)")
    return()
  endif()
endforeach()

foreach(language IN ITEMS "" ru)
  if(language)
    set(subdir /${language})
  else()
    set(subdir "")
  endif()
  set(zapis_man_dir ${CMAKE_BINARY_DIR}/docs/man${subdir})
  file(MAKE_DIRECTORY ${zapis_man_dir})
  foreach(page IN ITEMS zapis zapis-cli zapis-board)
    set(source ${PROJECT_SOURCE_DIR}/docs/man${subdir}/${page}.1.scd)
    set(roff ${zapis_man_dir}/${page}.1)
    add_custom_command(OUTPUT ${roff}
      COMMAND ${ZAPIS_SCDOC} < ${source} > ${roff}
      DEPENDS ${source}
      COMMENT "Rendering ${page}(1)${subdir}"
      VERBATIM)
    # -n leaves the name and time out of the header, so the same page
    # compresses to the same bytes.
    add_custom_command(OUTPUT ${roff}.gz
      COMMAND ${ZAPIS_GZIP} -9n -c ${roff} > ${roff}.gz
      DEPENDS ${roff}
      VERBATIM)
    list(APPEND ZAPIS_MAN_PAGES ${roff}.gz)
    if(NOT page STREQUAL "zapis" OR TARGET zapis)
      install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}${subdir}/man1)
    endif()
  endforeach()
endforeach()
add_custom_target(zapis_man_pages ALL DEPENDS ${ZAPIS_MAN_PAGES})
