# SPDX-License-Identifier: MIT
# What `cmake --install` and the Debian packages hold, in two components:
# quorvex-cli (both clients) and quorvex-devserver (the stand-in).  Each
# gets its programs, its man pages (compressed), its completions for bash,
# zsh and fish, and its copyright and changelog.

# Where each shell looks by default.  zsh looks in site-functions under its
# prefix, and Debian's also in vendor-completions under /usr, which is for
# packages: that one when the zsh found here looks there (or, without a
# zsh, on Debian), else site-functions.
set(zsh_default share/zsh/site-functions)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  find_program(QUORVEX_ZSH zsh)
  mark_as_advanced(QUORVEX_ZSH)
  set(zsh_path "")
  if(QUORVEX_ZSH)
    execute_process(COMMAND ${QUORVEX_ZSH} -fc "print -rl -- \$fpath" OUTPUT_VARIABLE zsh_path
                    ERROR_QUIET TIMEOUT 10)
  endif()
  if(zsh_path MATCHES "(^|\n)/usr/share/zsh/vendor-completions(\n|$)" OR
     (NOT QUORVEX_ZSH AND EXISTS /etc/debian_version))
    set(zsh_default share/zsh/vendor-completions)
  endif()
endif()
set(QUORVEX_ZSH_COMPLETION_DIR ${zsh_default} CACHE STRING "Where zsh completions are installed")
set(QUORVEX_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions CACHE STRING
    "Where bash completions are installed")
set(QUORVEX_FISH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d CACHE STRING
    "Where fish completions are installed")

find_program(GZIP gzip REQUIRED)
set(generated ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${generated})

# `gzip -9n`: no name or time stamp inside, so the package is reproducible.
function(quorvex_gzip source output)
  add_custom_command(OUTPUT ${output} COMMAND ${GZIP} -9nc ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
endfunction()

quorvex_gzip(${PROJECT_SOURCE_DIR}/doc/quorvex-cli.1 ${generated}/quorvex-cli.1.gz)
quorvex_gzip(${PROJECT_SOURCE_DIR}/doc/quorvex-devserver.1 ${generated}/quorvex-devserver.1.gz)
quorvex_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${generated}/changelog.gz)
add_custom_target(quorvex_compressed_docs ALL
                  DEPENDS ${generated}/quorvex-cli.1.gz ${generated}/quorvex-devserver.1.gz
                          ${generated}/changelog.gz)
# One page serves both clients.
file(CREATE_LINK quorvex-cli.1.gz ${generated}/quorvex-cli-legacy.1.gz SYMBOLIC)

set(man1 ${CMAKE_INSTALL_MANDIR}/man1)
set(completions ${PROJECT_SOURCE_DIR}/completions)

# Before anything is installed, the folders that the installation will
# create are noted in the build folder, for the uninstall target.  In no
# component: a package build (CPack installs its components) notes nothing.
set(install_folders ${CMAKE_INSTALL_BINDIR} ${man1} ${QUORVEX_BASH_COMPLETION_DIR}
                    ${QUORVEX_ZSH_COMPLETION_DIR} ${QUORVEX_FISH_COMPLETION_DIR}
                    ${CMAKE_INSTALL_DATADIR}/doc/quorvex-cli)
if(QUORVEX_BUILD_DEVSERVER)
  list(APPEND install_folders ${CMAKE_INSTALL_DATADIR}/doc/quorvex-devserver)
endif()
install(CODE "set(folders \"${install_folders}\")
set(notes \"${PROJECT_BINARY_DIR}/install_folders.txt\")
include(\"${PROJECT_SOURCE_DIR}/cmake/InstallFolders.cmake\")")
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -DQUORVEX_BUILD_DIR=${PROJECT_BINARY_DIR}
                                    -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake VERBATIM)

install(TARGETS quorvex-cli quorvex-cli-legacy RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT quorvex-cli)
install(FILES ${generated}/quorvex-cli.1.gz ${generated}/quorvex-cli-legacy.1.gz DESTINATION ${man1}
        COMPONENT quorvex-cli)
install(FILES ${completions}/quorvex-cli.bash DESTINATION ${QUORVEX_BASH_COMPLETION_DIR}
        RENAME quorvex-cli COMPONENT quorvex-cli)
install(FILES ${completions}/quorvex-cli-legacy.bash DESTINATION ${QUORVEX_BASH_COMPLETION_DIR}
        RENAME quorvex-cli-legacy COMPONENT quorvex-cli)
install(FILES ${completions}/_quorvex-cli DESTINATION ${QUORVEX_ZSH_COMPLETION_DIR}
        COMPONENT quorvex-cli)
install(FILES ${completions}/quorvex-cli.fish ${completions}/quorvex-cli-legacy.fish
        DESTINATION ${QUORVEX_FISH_COMPLETION_DIR} COMPONENT quorvex-cli)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvex-cli COMPONENT quorvex-cli)

if(QUORVEX_BUILD_DEVSERVER)
  install(TARGETS quorvex-devserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT quorvex-devserver)
  install(FILES ${generated}/quorvex-devserver.1.gz DESTINATION ${man1}
          COMPONENT quorvex-devserver)
  install(FILES ${completions}/quorvex-devserver.bash DESTINATION ${QUORVEX_BASH_COMPLETION_DIR}
          RENAME quorvex-devserver COMPONENT quorvex-devserver)
  install(FILES ${completions}/_quorvex-devserver DESTINATION ${QUORVEX_ZSH_COMPLETION_DIR}
          COMPONENT quorvex-devserver)
  install(FILES ${completions}/quorvex-devserver.fish DESTINATION ${QUORVEX_FISH_COMPLETION_DIR}
          COMPONENT quorvex-devserver)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${generated}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvex-devserver COMPONENT quorvex-devserver)
endif()
