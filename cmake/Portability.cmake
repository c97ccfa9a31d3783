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
  quorvex_use_facility(${variable} QUORVEX_SYSTEM_HAS_${symbol})
  set(${variable} ${${variable}} PARENT_SCOPE)
endfunction()

# Defines VARIABLE 0 or 1 by whether the system has it (`found`) and
# POSIX-only is off; sets VARIABLE to match in the caller.
macro(quorvex_use_facility variable found)
  if(${found} AND NOT QUORVEX_POSIX_ONLY)
    add_compile_definitions(${variable}=1)
    set(${variable} ON)
  else()
    add_compile_definitions(${variable}=0)
    set(${variable} OFF)
  endif()
endmacro()

#   quorvex_check_source(<VARIABLE> <program>)
# The same for a facility that only a whole program shows (a call's
# arguments, several names together).
function(quorvex_check_source variable program)
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  set(CMAKE_REQUIRED_QUIET ON)
  string(REGEX REPLACE "^QUORVEX_HAVE_" "" name ${variable})
  check_cxx_source_compiles("${program}" QUORVEX_SYSTEM_HAS_${name})
  quorvex_use_facility(${variable} QUORVEX_SYSTEM_HAS_${name})
  set(${variable} ${${variable}} PARENT_SCOPE)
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
quorvex_check_facility(QUORVEX_HAVE_PRLIMIT prlimit sys/resource.h)
quorvex_check_facility(QUORVEX_HAVE_UNSHARE unshare sched.h)
quorvex_check_facility(QUORVEX_HAVE_CLONE_FILES CLONE_FILES sched.h)
# A process that holds secrets made not dumpable: no core handler, no
# ptrace and no /proc/PID/mem for other processes of the same user.
quorvex_check_facility(QUORVEX_HAVE_PR_SET_DUMPABLE PR_SET_DUMPABLE sys/prctl.h)
# A thread's own nice value (Linux: getpriority on a thread id), which the
# stand-in's tests check its worker thread keeps as the loops'.
quorvex_check_facility(QUORVEX_HAVE_GETTID gettid unistd.h)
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
# The tests' private tmpfs: Linux's mount namespaces and its mount(2) of
# five arguments (macOS's takes four, and Cygwin's three).
quorvex_check_source(QUORVEX_HAVE_MOUNT_NAMESPACE "#include <sched.h>
#include <sys/mount.h>
int main() {
  return unshare(CLONE_NEWNS) + mount(\"tmpfs\", \"/m\", \"tmpfs\", MS_REMOUNT | MS_RDONLY, \"\") +
         umount2(\"/m\", MNT_DETACH);
}")
# How much of what the stand-in wrote its peer has not yet taken: Linux's
# SIOCOUTQ, macOS's SO_NWRITE (both count what was sent but not yet
# acknowledged).
quorvex_check_facility(QUORVEX_HAVE_SIOCOUTQ SIOCOUTQ linux/sockios.h)
quorvex_check_facility(QUORVEX_HAVE_SO_NWRITE SO_NWRITE sys/socket.h)
# A send that fails with EPIPE rather than raising SIGPIPE (older Apple
# SDKs lack it; the tests then ignore SIGPIPE).
quorvex_check_facility(QUORVEX_HAVE_MSG_NOSIGNAL MSG_NOSIGNAL sys/socket.h)
# A file's data on the disk: macOS's fsync leaves it in the drive's cache,
# F_FULLFSYNC flushes that too; fdatasync is not in Apple's SDK.
quorvex_check_facility(QUORVEX_HAVE_F_FULLFSYNC F_FULLFSYNC fcntl.h)
quorvex_check_facility(QUORVEX_HAVE_FDATASYNC fdatasync unistd.h)
# One thread's CPUs.  Linux's sched_setaffinity(0, ...) sets the calling
# thread's, Cygwin's the whole process's: a worker is pinned only through
# pthread_setaffinity_np.
quorvex_check_facility(QUORVEX_HAVE_PTHREAD_SETAFFINITY_NP pthread_setaffinity_np pthread.h)
# SO_REUSEADDR takes over only a port in TIME_WAIT on Linux; on macOS and
# Cygwin it also lets 127.0.0.1:P bind while 0.0.0.0:P is in use.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT QUORVEX_POSIX_ONLY)
  add_compile_definitions(QUORVEX_REUSEADDR_IS_TIME_WAIT_ONLY=1)
else()
  add_compile_definitions(QUORVEX_REUSEADDR_IS_TIME_WAIT_ONLY=0)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/LinkFlags.cmake)

quorvex_check_link_flags(QUORVEX_LINKER_HAS_RELRO -Wl,-z,relro -Wl,-z,now)
quorvex_check_link_flags(QUORVEX_LINKER_HAS_AS_NEEDED -Wl,--as-needed -Wl,-O1)
quorvex_check_link_flags(QUORVEX_LINKER_HAS_STATIC_LIBSTDCXX -static-libstdc++ -static-libgcc)

# The stand-in's Boost.Asio: its sockets and its event loop.
if(QUORVEX_BUILD_DEVSERVER)
  include(${CMAKE_CURRENT_LIST_DIR}/AsioPortability.cmake)
endif()

#   quorvex_add_imports_test()
# The test that no program of the build (the clients, the stand-in, the
# tests, the benchmarks, the replay programs) imports a call beyond POSIX
# outside the check that allows it: called once every target is known.
function(quorvex_add_imports_test)
  quorvex_executables(${PROJECT_SOURCE_DIR} programs)
  get_cmake_property(variables VARIABLES)
  set(allowed "")
  foreach(variable IN LISTS variables)
    if(variable MATCHES "^QUORVEX_(HAVE|ASIO_HAS)_" AND ${variable})
      list(APPEND allowed ${variable})
    endif()
  endforeach()
  list(JOIN allowed " " allowed)
  set(files "")
  foreach(program IN LISTS programs)
    list(APPEND files $<TARGET_FILE:${program}>)
  endforeach()
  set(scan bash ${PROJECT_SOURCE_DIR}/tests/imports_test.sh "${allowed}" ${files})
  add_test(NAME program_imports COMMAND ${scan})
  set_tests_properties(program_imports PROPERTIES SKIP_RETURN_CODE 77)
  # The same scan as a target, for a cross build whose tests cannot run:
  # cmake --build DIR --target program_imports.
  add_custom_target(program_imports COMMAND ${scan} VERBATIM)
endfunction()

# The executables made from the sources under `directory`, in `out`.
function(quorvex_executables directory out)
  set(found "")
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    string(FIND "${subdirectory}/" "${PROJECT_SOURCE_DIR}/" at)
    if(at EQUAL 0)
      quorvex_executables(${subdirectory} below)
      list(APPEND found ${below})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
