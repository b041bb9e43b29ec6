# Each library's headers are reachable only through the library itself, so a
# target sees the headers of what it links and nothing else: a file that
# includes a header of a layer above its own does not compile.
#
# zapis_headers(TARGET FOLDER) gives TARGET (and whatever links it) an include
# root of its own in the build tree that holds just FOLDER, so that
# #include "FOLDER/x.h" works as it reads. A folder's own subfolders come along
# (app/ brings app/qt/ and app/win32/); siblings do not.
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
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  zapis_link(${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder})
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
