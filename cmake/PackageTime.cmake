# SPDX-License-Identifier: MIT
# Read by cpack before it writes a package (CPACK_PROJECT_CONFIG_FILE), so
# that everything in both packages carries one time, and the same commit
# gives the same bytes whenever it is packaged.  cpack stamps every archive
# entry and every ar member with SOURCE_DATE_EPOCH when it is set; this
# sets it, when the caller has not, to
#   - the time of the last commit, when the source folder is the top of a
#     git checkout;
#   - else the date of the newest entry of packaging/changelog, as
#     dpkg-buildpackage does.
# The variables CPACK_QUORVEX_SOURCE_DIR and CPACK_QUORVEX_GIT come from
# the configured project.

# Seconds since the epoch of a changelog trailer's date,
# "Tue, 22 Dec 2026 12:00:00 +0000".
function(quorvex_changelog_epoch changelog out)
  file(STRINGS ${changelog} trailers REGEX "^ -- ")
  list(GET trailers 0 newest)
  if(NOT newest MATCHES
     "  [A-Za-z]+, ([0-9]+) ([A-Za-z]+) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "No date in the newest entry of ${changelog}: ${newest}")
  endif()
  set(day ${CMAKE_MATCH_1})
  set(year ${CMAKE_MATCH_3})
  math(EXPR seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  math(EXPR offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months ${CMAKE_MATCH_2} month)
  if(month LESS 0)
    message(FATAL_ERROR "Unknown month in ${changelog}: ${newest}")
  endif()
  # Days from 1970-01-01 to the civil date (March-based years, so that
  # the leap day ends a year).
  math(EXPR month "${month} + 1")
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR yoe "${year} - ${era} * 400")
  math(EXPR doy "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  math(EXPR epoch "${days} * 86400 + ${seconds} - (${offset})")
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "")
  if(CPACK_QUORVEX_GIT)
    # Only a checkout whose top is this source folder counts: an unpacked
    # source tarball inside some other checkout must not take its time.
    execute_process(COMMAND ${CPACK_QUORVEX_GIT} -C ${CPACK_QUORVEX_SOURCE_DIR}
                            rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed)
      get_filename_component(top "${top}" REALPATH)
      get_filename_component(source "${CPACK_QUORVEX_SOURCE_DIR}" REALPATH)
      if(top STREQUAL source)
        execute_process(COMMAND ${CPACK_QUORVEX_GIT} -C ${CPACK_QUORVEX_SOURCE_DIR}
                                log -1 --format=%ct
                        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE failed ERROR_QUIET)
        if(failed OR NOT epoch MATCHES "^[0-9]+$")
          set(epoch "")
        endif()
      endif()
    endif()
  endif()
  if(epoch STREQUAL "")
    quorvex_changelog_epoch(${CPACK_QUORVEX_SOURCE_DIR}/packaging/changelog epoch)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
