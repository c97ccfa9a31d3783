#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# No program of the build imports a call beyond POSIX that the tree could
# reach unless the configure step found that call's facility and this build
# uses it (QUORVEX_HAVE_* and the stand-in's Asio reactor, given as
# ALLOWED): a call outside its check shows here, in the POSIX-only build
# as in the others.  Needs an ELF system's nm -D; elsewhere it skips.
#   imports_test.sh 'FACILITY...' PROGRAM...
set -euo pipefail
allowed=" $1 "
shift
if ! command -v nm >/dev/null || ! nm -D --undefined-only "$1" >/dev/null 2>&1; then
  echo "imports_test: skipped: no nm here that lists a program's imports (nm -D)"
  exit 77
fi

# One call (an extended regular expression of its names, with glibc's
# 64-bit aliases) a line, and the facility that allows it; "-" for calls
# the tree never uses.
rules=(
  'fdatasync QUORVEX_HAVE_FDATASYNC'
  'sched_getaffinity|__sched_cpucount QUORVEX_HAVE_SCHED_GETAFFINITY'
  'sched_setaffinity QUORVEX_HAVE_SCHED_SETAFFINITY'
  'pthread_setaffinity_np QUORVEX_HAVE_PTHREAD_SETAFFINITY_NP'
  'unshare QUORVEX_HAVE_UNSHARE'
  'mount|umount2 QUORVEX_HAVE_MOUNT_NAMESPACE'
  'pipe2 QUORVEX_HAVE_PIPE2'
  'prlimit(64)? QUORVEX_HAVE_PRLIMIT'
  'preadv2|preadv64v2 QUORVEX_HAVE_PREADV2'
  'posix_fadvise(64)? QUORVEX_HAVE_POSIX_FADVISE'
  'mallopt QUORVEX_HAVE_MALLOPT'
  'prctl QUORVEX_HAVE_PR_SET_DUMPABLE'
  'epoll_[a-z0-9_]+ QUORVEX_ASIO_HAS_EPOLL'
  'eventfd QUORVEX_ASIO_HAS_EVENTFD'
  'timerfd_[a-z_]+ QUORVEX_ASIO_HAS_TIMERFD'
  'accept4 -'
  'posix_fallocate(64)? -'
  'inotify_[a-z0-9_]+ -'
  'mremap -'
  'clock_nanosleep -'
  'sendfile(64)?|splice -'
)
forbidden=()
for rule in "${rules[@]}"; do
  case $allowed in
  *" ${rule##* } "*) ;;
  *) forbidden+=("${rule% *}") ;;
  esac
done
pattern="^($(
  IFS='|'
  echo "${forbidden[*]}"
))(@|$)"

status=0
for program in "$@"; do
  found=$(nm -D --undefined-only "$program" | awk '{print $NF}' | grep -E "$pattern" || true)
  if [ -n "$found" ]; then
    echo "FAIL: $(basename "$program") imports ${found//$'\n'/ }, which this build's checks do not allow" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "imports: ok, $# programs"
exit $status
