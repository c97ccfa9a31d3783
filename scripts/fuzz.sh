#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS [NAME...]
# Runs each fuzz target of BUILD_DIR (a build configured with
# -DQUORVEX_FUZZ=ON, its programs built by the quorvex_fuzzers target) for
# SECONDS, starting from its checked-in corpus, several at a time (one per
# CPU; FUZZ_PARALLEL sets how many); only the targets named, if any
# (command_line_cli, secret_mask, ...).  New inputs go to
# BUILD_DIR/fuzz/runs/NAME/corpus, never into the source tree.  Exits
# non-zero when a target finds a fault, naming the input that shows it.
set -euo pipefail
build=${1:?usage: fuzz.sh BUILD_DIR SECONDS [NAME...]}
seconds=${2:?usage: fuzz.sh BUILD_DIR SECONDS [NAME...]}
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
list="$build/fuzz/fuzzers.txt"
if [ ! -f "$list" ]; then
  echo "fuzz: no $list: configure $build with -DQUORVEX_FUZZ=ON and build quorvex_fuzzers" >&2
  exit 2
fi
parallel=${FUZZ_PARALLEL:-$("$root/scripts/jobs.sh")}

# Runs one target; its summary line goes to runs/NAME/summary.
run_one() {
  local program=$1 corpus=$2 name work dict=()
  name=$(basename "$program" _fuzzer)
  work="$build/fuzz/runs/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  [ -f "$corpus.dict" ] && dict=("-dict=$corpus.dict")
  local status=0
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$work/findings/" "$work/corpus" "$corpus" \
    >"$work/log" 2>&1 </dev/null || status=$?
  local finding
  finding=$(find "$work/findings" -type f | head -n 1)
  if [ "$status" -ne 0 ] || [ -n "$finding" ]; then
    {
      echo "fuzz: $name FOUND A FAULT (exit status $status); the end of $work/log:"
      tail -n 30 "$work/log"
      echo "fuzz: $name: reproducer: ${finding:-none written}"
      [ -z "$finding" ] || echo "fuzz: $name: replay it with: $program $finding"
    } >"$work/summary"
    return 1
  fi
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -n 1)
  echo "fuzz: $name: ${runs:-?} executions in ${seconds} s, ${cov:-cov: ?}," \
    "corpus $(find "$work/corpus" -type f | wc -l | tr -d ' ') new inputs" >"$work/summary"
}

targets=()
while read -r program corpus; do
  [ -n "$program" ] || continue
  name=$(basename "$program" _fuzzer)
  if [ $# -gt 0 ]; then
    wanted=no
    for n in "$@"; do [ "$n" = "$name" ] && wanted=yes; done
    [ $wanted = yes ] || continue
  fi
  targets+=("$program|$corpus")
done <"$list"
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no target of that name in $list" >&2
  exit 2
fi

failed=0
pids=()
for i in "${!targets[@]}"; do
  run_one "${targets[$i]%%|*}" "${targets[$i]#*|}" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ] || [ "$i" -eq $((${#targets[@]} - 1)) ]; then
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    pids=()
  fi
done
for t in "${targets[@]}"; do
  program=${t%%|*}
  cat "$build/fuzz/runs/$(basename "$program" _fuzzer)/summary"
done
[ "$failed" -eq 0 ] || echo "fuzz: a fault was found; keep its input in $root/fuzz/corpus as a regression input once it is fixed" >&2
exit "$failed"
