# SPDX-License-Identifier: MIT
#   quorvex_check_link_flags(<VARIABLE> <flag>...)
# Whether the toolchain links a program with all of the flags, and takes
# them: a flag it only warns about (Apple clang's "argument unused" for
# -static-libstdc++, Cygwin's linker's "-z relro ignored") fails too, or
# every link would warn.  The link_flag_checks test holds it to that.
include(CheckCXXSourceCompiles)
function(quorvex_check_link_flags variable)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${ARGN})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int main() { return 0; }" ${variable}
                            FAIL_REGEX "unused" "ignored" "unrecognized" "unsupported"
                                       "not supported" "unknown")
endfunction()
