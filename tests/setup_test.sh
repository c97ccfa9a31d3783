#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/setup.sh away from Debian: on a PATH without apt-get it installs
# nothing, names each missing need with the package names of the system it
# runs on, and fails only when something the build needs is missing.
#   setup_test.sh SOURCE_DIR
set -euo pipefail
setup=$1/scripts/setup.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash=$(command -v bash)

# A PATH with a compiler, CMake, make and pkg-config, and a uname that
# names the system under test; pkg-config sees only the modules written.
mkdir "$work/bin" "$work/pc"
for tool in pkg-config cmake c++ make; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
module() { printf 'Name: %s\nDescription: test\nVersion: %s\n' "$1" "$2" >"$work/pc/$1.pc"; }

failures=0
# expect SYSTEM STATUS EXPECTED_STDERR [EXPECTED_STDOUT]
expect() {
  printf '#!/bin/sh\necho %s\n' "$1" >"$work/bin/uname"
  chmod +x "$work/bin/uname"
  local status=0
  env -i PATH="$work/bin" PKG_CONFIG_LIBDIR="$work/pc" HOME="$work" \
    "$bash" "$setup" >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" != "$2" ] || [ "$(cat "$work/err")" != "$3" ] ||
    [ "$(cat "$work/out")" != "${4-}" ]; then
    echo "FAIL on $1: status $status (expected $2)" >&2
    echo "--- stderr:" >&2 && cat "$work/err" >&2
    echo "--- stdout:" >&2 && cat "$work/out" >&2
    failures=$((failures + 1))
  fi
}

for m in libcrypto libmicrohttpd sqlite3 benchmark; do module "$m" 3.0.0; done
module libcurl 7.74.0
expect Linux 1 "setup: missing: libcurl 7.85 or later (Fedora: libcurl-devel; Homebrew: curl)
setup: missing: GoogleTest (Fedora: gtest-devel; Homebrew: googletest)
setup: missing: GoogleMock (Fedora: gmock-devel; Homebrew: googletest)
setup: no apt-get here, so nothing was installed: install the 3 missing above"
expect Darwin 1 "setup: missing: libcurl 7.85 or later (Homebrew: curl)
setup: missing: GoogleTest (Homebrew: googletest)
setup: missing: GoogleMock (Homebrew: googletest)
setup: no apt-get here, so nothing was installed: install the 3 missing above"

module libcurl 7.85.0
module gtest 1.12.1
module gmock 1.12.1
# The headers are looked for under /usr, /usr/local and /opt/local.
if [ -f /usr/include/httplib.h ] || [ -f /usr/local/include/httplib.h ]; then
  expect Linux 0 "" "setup: the tests that run nginx tinyproxy zsh fish tmux groff valgrind clang-format will skip: not installed"
else
  echo "no httplib.h under /usr or /usr/local: the complete case is not checked"
fi

[ $failures -eq 0 ] && echo "setup elsewhere: ok"
exit $(( failures > 0 ))
