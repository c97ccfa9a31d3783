#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-tidy, with the checks of the root's .clang-tidy and every warning
# an error, finds nothing in the program, the stand-in or the fuzz targets,
# compiled as BUILD_DIR compiles them (its compile_commands.json).
#   clang_tidy_test.sh CLANG_TIDY SOURCE_DIR BUILD_DIR
set -euo pipefail
clang_tidy=$1 source_dir=$2 build=$3
if [ ! -f "$build/compile_commands.json" ]; then
  echo "FAIL: no $build/compile_commands.json" >&2
  exit 1
fi
cd "$source_dir"
jobs=$(sh scripts/jobs.sh)
[ "$jobs" -le 4 ] || jobs=4
files=$(find src tools/devserver fuzz -name '*.cc' ! -name '*_test.cc' | sort)
# xargs exits non-zero when any clang-tidy does; -P runs them side by side.
if ! printf '%s\n' "$files" | xargs -P "$jobs" -n 1 "$clang_tidy" -p "$build" --quiet; then
  echo "FAIL: clang-tidy reported the warnings above" >&2
  exit 1
fi
echo "clang-tidy: ok ($(printf '%s\n' "$files" | wc -l | tr -d ' ') files)"
