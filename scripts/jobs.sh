#!/bin/sh
# SPDX-License-Identifier: MIT
# Prints how many jobs a build or a test run here should start: the CPUs
# this process may run on.  QUORVEX_JOBS, a positive number, says it
# instead.  On Linux that is the process's CPU affinity (what `taskset -c
# 0,1` allows is 2, whatever the machine has), read through python3 where
# its os module has sched_getaffinity; elsewhere, and without python3, the
# online CPUs (getconf _NPROCESSORS_ONLN); 1 when neither says.
#   jobs.sh
set -eu
if [ -n "${QUORVEX_JOBS:-}" ]; then
  case $QUORVEX_JOBS in
  *[!0-9]* | 0*)
    echo "jobs: QUORVEX_JOBS=$QUORVEX_JOBS: not a positive number" >&2
    exit 2
    ;;
  esac
  echo "$QUORVEX_JOBS"
  exit 0
fi
if command -v python3 >/dev/null 2>&1 &&
  count=$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))' 2>/dev/null); then
  echo "$count"
  exit 0
fi
count=$(getconf _NPROCESSORS_ONLN 2>/dev/null) || count=""
case $count in
'' | *[!0-9]* | 0*) echo 1 ;;
*) echo "$count" ;;
esac
