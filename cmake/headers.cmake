# Each library's headers are reachable only through the library itself, so a
# target sees the headers of what it links and nothing else: a file that
# includes a header of a layer above its own does not compile.
#
# zapis_headers(TARGET FOLDER) gives TARGET (and whatever links it) an include
# root of its own in the build tree that holds just FOLDER, so that
# #include "FOLDER/x.h" works as it reads. A folder's own subfolders come along
# (app/ brings app/qt/ and app/win32/); siblings do not. With EXCEPT SUB...,
# the subfolders named stay out (sound/ leaves out sound/convert/, the
# conversion's own library above it).
# Makes LINK a symbolic link to TARGET, or a copy of it where the system
# allows no links (Windows without the right to make them). A link made at an
# earlier configure stays; a copy is made afresh.
function(zapis_link target link)
  if(IS_SYMLINK ${link})
    return()
  endif()
  file(REMOVE_RECURSE ${link})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${target} ${link} SYMBOLIC COPY_ON_ERROR)
endfunction()

function(zapis_headers target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCEPT")
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  if(arg_EXCEPT)
    # The folder's entries one by one, without the subfolders named: each is
    # a library of a floor above, whose headers must not be seen from here.
    set(inside ${root}/${folder})
    if(IS_SYMLINK ${inside})
      file(REMOVE ${inside})
    endif()
    file(MAKE_DIRECTORY ${inside})
    file(GLOB entries RELATIVE ${PROJECT_SOURCE_DIR}/${folder} ${PROJECT_SOURCE_DIR}/${folder}/*)
    foreach(entry IN LISTS entries)
      if(NOT entry IN_LIST arg_EXCEPT)
        zapis_link(${PROJECT_SOURCE_DIR}/${folder}/${entry} ${inside}/${entry})
      endif()
    endforeach()
  else()
    zapis_link(${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder})
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
