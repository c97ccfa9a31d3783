# SPDX-License-Identifier: MIT
# The notes of the folders an installation created (install_folders.txt),
# shared by the installation that adds to them and the uninstall target
# that removes those folders: one folder a line.
function(quorvex_write_folder_notes notes)
  set(folders ${ARGN})
  list(FILTER folders EXCLUDE REGEX "^$")
  string(REPLACE ";" "\n" text "${folders}")
  if(text)
    string(APPEND text "\n")
  endif()
  file(WRITE "${notes}" "${text}")
endfunction()
