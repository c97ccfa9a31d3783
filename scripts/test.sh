#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up, builds both programs and the stand-in, and runs every
# test; then builds again with AddressSanitizer and UndefinedBehaviorSanitizer,
# once more with ThreadSanitizer, and once with only POSIX facilities (what
# macOS and Cygwin get), and runs the whole suite under each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(getconf _NPROCESSORS_ONLN)

"$root/scripts/setup.sh"

run_suite() {
  local build=$1
  shift
  cmake -S "$root" -B "$build" -DBUILD_TESTING=ON "$@"
  cmake --build "$build" -j"$jobs"
  (cd "$build" && ctest --output-on-failure -j"$jobs")
}

run_suite "$root/build"
run_suite "$root/build-sanitize" -DQUORVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
run_suite "$root/build-tsan" -DQUORVEX_THREAD_SANITIZER=ON
run_suite "$root/build-posix" -DQUORVEX_POSIX_ONLY=ON
