# SPDX-License-Identifier: MIT
# Run by cpack once both components are installed into its staging folders
# and before it writes the packages (CPACK_PRE_BUILD_SCRIPTS).
#   - Modes: the staging folders are made with the packager's umask, so
#     under umask 077 they would be drwx------ in the package.  Every
#     folder gets 0755, every program in usr/bin 0755, every other file
#     0644; symbolic links keep theirs.
#   - libcurl: its symbols file says 7.63, but the programs refuse to run
#     without CURLOPT_PROTOCOLS_STR (7.85).  dpkg-shlibdeps, which cpack
#     runs in each staging folder, takes a library's dependency from
#     debian/shlibs.local before any symbols file; cpack removes that
#     folder once dpkg-shlibdeps has run.
# The variable CPACK_QUORVEX_CURL_MIN_VERSION comes from the configured
# project.
file(GLOB components LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(component IN LISTS components)
  if(NOT IS_DIRECTORY "${component}")
    continue()
  endif()
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${component}/*")
  set(folders "${component}")
  set(programs "")
  set(files "")
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK "${entry}")
    elseif(IS_DIRECTORY "${entry}")
      list(APPEND folders "${entry}")
    elseif(entry MATCHES "/usr/bin/[^/]+$")
      list(APPEND programs "${entry}")
    else()
      list(APPEND files "${entry}")
    endif()
  endforeach()
  set(rwxr_xr_x OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                WORLD_EXECUTE)
  file(CHMOD ${folders} ${programs} PERMISSIONS ${rwxr_xr_x})
  if(files)
    file(CHMOD ${files} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  file(WRITE "${component}/debian/shlibs.local"
       "libcurl 4 libcurl4 (>= ${CPACK_QUORVEX_CURL_MIN_VERSION})\n")
endforeach()
