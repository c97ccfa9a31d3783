#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every QUORVEX_HAVE_* is defined, 0 or 1, on every system
# (cmake/Portability.cmake), and so is QUORVEX_DEVSERVER_ON_SELECT for the
# stand-in's tests, so the code asks for their values with `#if`:
# `#ifdef` or `defined(...)` of one is always true (`#ifndef` always false),
# and would build the facility's branch where the system lacks it.
#   facility_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
facility='(QUORVEX_HAVE_|QUORVEX_DEVSERVER_ON_SELECT)'
asked="^[[:space:]]*#[[:space:]]*(ifdef|ifndef|elifdef|elifndef)[[:space:]]+$facility|defined[[:space:]]*\\(?[[:space:]]*$facility"
found=$(find src tests tools bench fuzz -type f \( -name '*.cc' -o -name '*.h' \) \
  -exec grep -n -E "$asked" /dev/null {} + || true)
if [ -n "$found" ]; then
  echo "FAIL: a facility asked whether it is defined (it always is: test it with #if):" >&2
  echo "$found" >&2
  exit 1
fi
echo "facility checks: ok"
