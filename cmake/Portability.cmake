# SPDX-License-Identifier: MIT
# What this system offers beyond POSIX, checked rather than assumed.  Each
# Linux facility is used where it exists, with a POSIX fallback in the code
# (the QUORVEX_HAVE_* definitions say which); QUORVEX_POSIX_ONLY takes the
# fallback everywhere, so that a Linux build shows what macOS and Cygwin
# get.
include(CheckSymbolExists)
include(CheckCXXSourceCompiles)

option(QUORVEX_POSIX_ONLY "Use only POSIX facilities, even where Linux offers more" OFF)

# Cygwin's g++ does not define _GNU_SOURCE in strict C++17 mode, which
# hides O_CLOEXEC, pthread_sigmask and sigwait there.
if(CYGWIN)
  add_compile_definitions(_GNU_SOURCE)
endif()

#   quorvex_check_facility(<VARIABLE> <symbol> <header>)
# Defines VARIABLE=1 for every target when the symbol exists and POSIX-only
# is off, VARIABLE=0 otherwise (-Wundef catches a name never defined).
function(quorvex_check_facility variable symbol header)
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  set(CMAKE_REQUIRED_QUIET ON)
  # What the system has is cached; whether it is used is decided anew.
  check_symbol_exists(${symbol} ${header} QUORVEX_SYSTEM_HAS_${symbol})
  if(QUORVEX_SYSTEM_HAS_${symbol} AND NOT QUORVEX_POSIX_ONLY)
    add_compile_definitions(${variable}=1)
    set(${variable} ON PARENT_SCOPE)
  else()
    add_compile_definitions(${variable}=0)
    set(${variable} OFF PARENT_SCOPE)
  endif()
endfunction()

quorvex_check_facility(QUORVEX_HAVE_SCHED_GETAFFINITY sched_getaffinity sched.h)
quorvex_check_facility(QUORVEX_HAVE_SCHED_SETAFFINITY sched_setaffinity sched.h)
quorvex_check_facility(QUORVEX_HAVE_POSIX_FADVISE posix_fadvise fcntl.h)
quorvex_check_facility(QUORVEX_HAVE_MALLOPT mallopt malloc.h)
quorvex_check_facility(QUORVEX_HAVE_SOCK_CLOEXEC SOCK_CLOEXEC sys/socket.h)
# A cold large file: asking the page cache without waiting, and reading
# past it.
quorvex_check_facility(QUORVEX_HAVE_PREADV2 preadv2 sys/uio.h)
quorvex_check_facility(QUORVEX_HAVE_RWF_NOWAIT RWF_NOWAIT sys/uio.h)
quorvex_check_facility(QUORVEX_HAVE_O_DIRECT O_DIRECT fcntl.h)
# For the tests' own helpers; unshare also gives each thread that holds
# many documents a descriptor table of its own.
quorvex_check_facility(QUORVEX_HAVE_PIPE2 pipe2 unistd.h)
quorvex_check_facility(QUORVEX_HAVE_UNSHARE unshare sched.h)
quorvex_check_facility(QUORVEX_HAVE_CLONE_FILES CLONE_FILES sched.h)
# A process that holds secrets made not dumpable: no core handler, no
# ptrace and no /proc/PID/mem for other processes of the same user.
quorvex_check_facility(QUORVEX_HAVE_PR_SET_DUMPABLE PR_SET_DUMPABLE sys/prctl.h)
# How much of what the stand-in wrote its peer has not yet taken.
quorvex_check_facility(QUORVEX_HAVE_SIOCOUTQ SIOCOUTQ linux/sockios.h)
# File times to the nanosecond, which tell a document written while it
# was read: POSIX's st_mtim, or macOS's st_mtimespec; elsewhere seconds.
include(CheckStructHasMember)
check_struct_has_member("struct stat" st_mtim sys/stat.h QUORVEX_SYSTEM_HAS_ST_MTIM LANGUAGE CXX)
check_struct_has_member("struct stat" st_mtimespec sys/stat.h QUORVEX_SYSTEM_HAS_ST_MTIMESPEC
                        LANGUAGE CXX)
if(QUORVEX_SYSTEM_HAS_ST_MTIM)
  add_compile_definitions(QUORVEX_HAVE_ST_MTIM=1 QUORVEX_HAVE_ST_MTIMESPEC=0)
elseif(QUORVEX_SYSTEM_HAS_ST_MTIMESPEC AND NOT QUORVEX_POSIX_ONLY)
  add_compile_definitions(QUORVEX_HAVE_ST_MTIM=0 QUORVEX_HAVE_ST_MTIMESPEC=1)
else()
  add_compile_definitions(QUORVEX_HAVE_ST_MTIM=0 QUORVEX_HAVE_ST_MTIMESPEC=0)
endif()
# SO_REUSEADDR takes over only a port in TIME_WAIT on Linux; on macOS and
# Cygwin it also lets 127.0.0.1:P bind while 0.0.0.0:P is in use.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT QUORVEX_POSIX_ONLY)
  add_compile_definitions(QUORVEX_REUSEADDR_IS_TIME_WAIT_ONLY=1)
else()
  add_compile_definitions(QUORVEX_REUSEADDR_IS_TIME_WAIT_ONLY=0)
endif()

#   quorvex_check_link_flags(<VARIABLE> <flag>...)
# Whether the toolchain links a program with all of the flags.
function(quorvex_check_link_flags variable)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${ARGN})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int main() { return 0; }" ${variable})
endfunction()

quorvex_check_link_flags(QUORVEX_LINKER_HAS_RELRO -Wl,-z,relro -Wl,-z,now)
quorvex_check_link_flags(QUORVEX_LINKER_HAS_AS_NEEDED -Wl,--as-needed -Wl,-O1)
quorvex_check_link_flags(QUORVEX_LINKER_HAS_STATIC_LIBSTDCXX -static-libstdc++ -static-libgcc)
