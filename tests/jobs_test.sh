#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/jobs.sh, the job count of the test command and the demo: the
# CPUs the process may run on (its affinity, where Linux has one), the
# online CPUs without python3, and QUORVEX_JOBS when it is a positive
# number.
#   jobs_test.sh SOURCE_DIR
set -euo pipefail
# The caller's own setting would answer every case below.
unset QUORVEX_JOBS
jobs=$1/scripts/jobs.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# QUORVEX_JOBS: status, standard output
while IFS='|' read -r value status out; do
  got_status=0
  got=$(QUORVEX_JOBS=$value sh "$jobs" 2>"$work/err") || got_status=$?
  { [ "$got_status" = "$status" ] && [ "$got" = "$out" ]; } ||
    fail "QUORVEX_JOBS='$value': status $got_status, '$got' (expected $status, '$out')"
  [ "$status" = 0 ] || grep -q "QUORVEX_JOBS=$value: not a positive number" "$work/err" ||
    fail "QUORVEX_JOBS='$value': no message: $(cat "$work/err")"
done <<'CASES'
3|0|3
64|0|64
0|2|
07|2|
x|2|
-2|2|
2 |2|
CASES

# Without python3 on PATH: the online CPUs, as getconf counts them.
mkdir "$work/bin"
ln -s "$(command -v getconf)" "$work/bin/getconf"
got=$(PATH=$work/bin /bin/sh "$jobs")
[ "$got" = "$(getconf _NPROCESSORS_ONLN)" ] || fail "without python3: $got"

# Kept to one CPU: one job, however many the machine has.
if command -v taskset >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1 &&
  python3 -c 'import os; os.sched_getaffinity' 2>/dev/null; then
  cpu=$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')
  got=$(taskset -c "$cpu" sh "$jobs")
  [ "$got" = 1 ] || fail "under taskset -c $cpu: $got"
else
  echo "no taskset or no CPU affinity here: the affinity case is skipped"
fi

[ $failures -eq 0 ] && echo "jobs: ok"
exit $((failures > 0))
