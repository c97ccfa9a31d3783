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
include(CheckCXXCompilerFlag)
if("${CMAKE_CXX_FLAGS}" STREQUAL "" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  check_cxx_compiler_flag(-ffile-prefix-map=/a=. QUORVEX_HAVE_FILE_PREFIX_MAP)
  if(QUORVEX_HAVE_FILE_PREFIX_MAP)
    # When the build folder lies inside the source folder, the later map,
    # the more specific one, is the one the compiler applies.
    add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                        -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
  endif()
endif()

option(QUORVEX_HARDENING "Build with Debian's default hardening flags" ON)

if(QUORVEX_HARDENING AND NOT QUORVEX_SANITIZED_BUILD)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  if("${CMAKE_CXX_FLAGS}" STREQUAL "")
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
    # FORTIFY needs the optimiser; a Debug build would only warn.
    if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
      add_compile_definitions(_FORTIFY_SOURCE=2)
    endif()
  endif()
  # Full RELRO is an ELF linker's (not Mach-O's, not PE's).
  if("${CMAKE_EXE_LINKER_FLAGS}" STREQUAL "" AND QUORVEX_LINKER_HAS_RELRO)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
  endif()
endif()
