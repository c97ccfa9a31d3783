# SPDX-License-Identifier: MIT
# `cmake --build BUILD --target uninstall`: removes every file that the
# last `cmake --install` of BUILD put in place (install_manifest.txt), then
# each folder an installation created (install_folders.txt) once it is
# empty, deepest first.  A folder that was there before is kept, and so is
# one that holds files of something else.
#   cmake -DQUORVEX_BUILD_DIR=BUILD -P Uninstall.cmake
include("${CMAKE_CURRENT_LIST_DIR}/FolderNotes.cmake")
set(manifest "${QUORVEX_BUILD_DIR}/install_manifest.txt")
set(notes "${QUORVEX_BUILD_DIR}/install_folders.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to uninstall: ${manifest} is missing (run cmake --install first)")
endif()
file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(FATAL_ERROR "Cannot remove ${file}")
    endif()
  endif()
endforeach()
set(folders "")
if(EXISTS "${notes}")
  file(STRINGS "${notes}" folders)
endif()
# Sorted backwards, a folder comes before every folder it is in.
list(SORT folders)
list(REVERSE folders)
set(kept "")
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY "${folder}" OR IS_SYMLINK "${folder}")
    continue()
  endif()
  file(GLOB entries LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
  if(entries)
    list(APPEND kept "${folder}")
  else()
    message(STATUS "Removing ${folder}/")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
quorvex_write_folder_notes("${notes}" ${kept})
