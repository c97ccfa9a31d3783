# SPDX-License-Identifier: MIT
# The flags Debian's dpkg-buildflags gives by default, so that a plain
# `cmake` build is hardened as a distribution would build it: stack
# protector, FORTIFY, full RELRO with immediate binding, PIE.  Flags the
# caller gives (CXXFLAGS or CMAKE_CXX_FLAGS, LDFLAGS or
# CMAKE_EXE_LINKER_FLAGS) replace the compile or the link part.
#
# Like dpkg-buildflags, the defaults also keep the source and build
# folders out of the binaries (debug information, __FILE__), so that the
# same commit builds to the same bytes wherever it is checked out.  A Debug
# build keeps its absolute paths for the debugger.
#
# All of it goes on the INTERFACE target quorvex_hardening, which
# quorvex_build_flags links.
include(CheckCXXCompilerFlag)
add_library(quorvex_hardening INTERFACE)
target_link_libraries(quorvex_build_flags INTERFACE quorvex_hardening)
if("${CMAKE_CXX_FLAGS}" STREQUAL "" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  check_cxx_compiler_flag(-ffile-prefix-map=/a=. QUORVEX_HAVE_FILE_PREFIX_MAP)
  if(QUORVEX_HAVE_FILE_PREFIX_MAP)
    # When the build folder lies inside the source folder, the later map,
    # the more specific one, is the one the compiler applies.
    target_compile_options(quorvex_hardening INTERFACE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                           -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
  endif()
endif()

option(QUORVEX_HARDENING "Build with Debian's default hardening flags" ON)

if(QUORVEX_HARDENING AND NOT QUORVEX_SANITIZED_BUILD)
  include(CheckPIESupported)
  check_pie_supported()
  set_property(TARGET quorvex_hardening PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
  if("${CMAKE_CXX_FLAGS}" STREQUAL "")
    target_compile_options(quorvex_hardening INTERFACE -fstack-protector-strong -Wformat
                           -Werror=format-security)
    # FORTIFY needs the optimiser; a Debug build would only warn.
    if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
      target_compile_definitions(quorvex_hardening INTERFACE _FORTIFY_SOURCE=2)
    endif()
  endif()
  # Full RELRO is an ELF linker's (not Mach-O's, not PE's).
  if("${CMAKE_EXE_LINKER_FLAGS}" STREQUAL "" AND QUORVEX_LINKER_HAS_RELRO)
    target_link_options(quorvex_hardening INTERFACE -Wl,-z,relro -Wl,-z,now)
  endif()
endif()
