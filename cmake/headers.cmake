# Each library's headers are reachable only through the library itself, so a
# target sees the headers of what it links and nothing else: a file that
# includes a header of a layer above its own does not compile.
#
# zapis_headers(TARGET FOLDER) gives TARGET (and whatever links it) an include
# root of its own in the build tree that holds just FOLDER, so that
# #include "FOLDER/x.h" works as it reads. A folder's own subfolders come along
# (app/ brings app/qt/ and app/win32/); siblings do not.
function(zapis_headers target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  # A link where the system allows one, a copy otherwise (Windows without the
  # right to make links); a copy is made afresh at each configure.
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC COPY_ON_ERROR)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
