# SPDX-License-Identifier: MIT
# Run by `cmake --install` before anything is installed, with `folders`
# (the destinations, relative to the prefix or absolute) and `notes` (a
# file in the build folder) set: adds to `notes` each folder that the
# installation is about to create, so that the uninstall target removes
# those and no folder that was there before.
include("${CMAKE_CURRENT_LIST_DIR}/FolderNotes.cmake")
set(root "$ENV{DESTDIR}")
set(created "")
if(EXISTS "${notes}")
  file(STRINGS "${notes}" created)
endif()
foreach(folder IN LISTS folders)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  set(folder "${root}${folder}")
  while(NOT EXISTS "${folder}")
    list(APPEND created "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES created)
quorvex_write_folder_notes("${notes}" ${created})
