#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A build with only POSIX facilities (QUORVEX_POSIX_ONLY) imports none of
# the Linux-only functions the programs would otherwise use.
#   posix_only_test.sh PROGRAM...
set -euo pipefail
if ! command -v nm >/dev/null; then
  echo "nm not installed: imports not checked"
  exit 77
fi
linux_only='^(sched_getaffinity|preadv2(64v2)?|unshare|__sched_cpucount|posix_fadvise(64)?|mallopt|accept4|pipe2|epoll_[a-z_]+|inotify_[a-z_]+|sendfile(64)?|splice)(@|$)'
status=0
for program in "$@"; do
  found=$(nm -D --undefined-only "$program" | awk '{print $NF}' | grep -E "$linux_only" || true)
  if [ -n "$found" ]; then
    echo "FAIL: $(basename "$program") imports ${found//$'\n'/ }" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "posix only: ok"
exit $status
