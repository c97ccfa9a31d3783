# SPDX-License-Identifier: MIT
# `cpack -G DEB` makes one package per component.  Dependencies are read
# off each package's binaries by dpkg-shlibdeps, so the client does not
# depend on what only the stand-in links; libcurl's symbols say less than
# the programs need, so its version is the one CMake asks for
# (PreparePackageTree.cmake).
set(QUORVEX_PACKAGE_MAINTAINER "The quorvex-cli authors <maintainers@quorvex-cli.org>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME quorvex-cli)
set(CPACK_PACKAGE_VENDOR "The quorvex-cli authors")
set(CPACK_PACKAGE_CONTACT ${QUORVEX_PACKAGE_MAINTAINER})
# Each package's summary is the first line of its component's description:
# no project-wide summary is put in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quorvex-cli)
if(QUORVEX_BUILD_DEVSERVER)
  list(APPEND CPACK_COMPONENTS_ALL quorvex-devserver)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVEX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE quorvex-cli)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_QUORVEX-CLI_PACKAGE_NAME quorvex-cli)
set(CPACK_DEBIAN_QUORVEX-CLI_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_QUORVEX-CLI_DESCRIPTION
    "register documents by their SHA-256 digests
quorvex-cli registers documents with a document-registration service,
which records document digests in one or more blockchains so that a
document can later be verified against its registration. The documents
never leave the machine: only their SHA-256 digests, computed on every
CPU, or digests the caller already holds, are sent, over HTTPS or plain
HTTP as the server URL says.
.
This package holds both request forms: quorvex-cli, the current one, and
quorvex-cli-legacy, the earlier one, with their manual page and
completions for bash, zsh and fish.")

set(CPACK_DEBIAN_QUORVEX-DEVSERVER_PACKAGE_NAME quorvex-devserver)
set(CPACK_DEBIAN_QUORVEX-DEVSERVER_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_QUORVEX-DEVSERVER_DESCRIPTION
    "local stand-in of the document-registration service
quorvex-devserver accepts registrations in either request form of
quorvex-cli, and verifications, on a loopback address by default, so
that the client can be tried and scripts developed against it without an
account or a network. It is a development tool, not the service: its
answers are its own.
.
This package holds the server with its manual page and completions for
bash, zsh and fish.")

# The same commit gives the same packages wherever and whenever it is
# packaged: one time for every file of both packages (PackageTime.cmake).
find_program(QUORVEX_GIT git)
mark_as_advanced(QUORVEX_GIT)
set(CPACK_QUORVEX_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_QUORVEX_GIT ${QUORVEX_GIT})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackageTime.cmake)
# One mode for every file and folder of the packages, whatever the umask,
# and the libcurl version the programs need (PreparePackageTree.cmake).
set(CPACK_QUORVEX_CURL_MIN_VERSION ${QUORVEX_CURL_MIN_VERSION})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PreparePackageTree.cmake)
# And one mode for the members of each .deb.
find_program(QUORVEX_PERL perl)
mark_as_advanced(QUORVEX_PERL)
set(CPACK_QUORVEX_PERL ${QUORVEX_PERL})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/NormalizeDeb.cmake)

include(CPack)
