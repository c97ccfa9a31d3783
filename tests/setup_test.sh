#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/setup.sh away from Debian: on a PATH without apt-get it installs
# nothing, names each missing need of what it was asked to set up for with
# the package names of the system it runs on, and fails only when the
# clients cannot be built; for the rest it says how to configure without.
#   setup_test.sh SOURCE_DIR
set -euo pipefail
setup=$1/scripts/setup.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash=$(command -v bash)

# A PATH with a compiler, CMake, make, pkg-config and a curl command, and a
# uname that names the system under test; pkg-config sees only the modules
# written.
mkdir "$work/bin" "$work/pc"
for tool in pkg-config cmake c++ make; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
printf '#!/bin/sh\nexit 0\n' >"$work/bin/curl"
chmod +x "$work/bin/curl"
module() { printf 'Name: %s\nDescription: test\nVersion: %s\n' "$1" "$2" >"$work/pc/$1.pc"; }

failures=0
# expect SYSTEM STATUS EXPECTED_STDERR EXPECTED_STDOUT [SETUP_ARGUMENTS...]
expect() {
  local system=$1 status=0 want_status=$2 want_err=$3 want_out=$4
  shift 4
  printf '#!/bin/sh\necho %s\n' "$system" >"$work/bin/uname"
  chmod +x "$work/bin/uname"
  env -i PATH="$work/bin" PKG_CONFIG_LIBDIR="$work/pc" HOME="$work" \
    "$bash" "$setup" "$@" >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" != "$want_status" ] || [ "$(cat "$work/err")" != "$want_err" ] ||
    [ "$(cat "$work/out")" != "$want_out" ]; then
    echo "FAIL on $system $*: status $status (expected $want_status)" >&2
    echo "--- stderr:" >&2 && cat "$work/err" >&2
    echo "--- stdout:" >&2 && cat "$work/out" >&2
    failures=$((failures + 1))
  fi
}

# The clients cannot be built: status 1, whatever else is missing too.
for m in libcrypto sqlite3 benchmark; do module "$m" 3.0.0; done
module libcurl 7.74.0
expect Linux 1 "setup: missing: libcurl 7.85 or later (Fedora: libcurl-devel; Homebrew: curl)
setup: missing: GoogleTest, for the tests (Fedora: gtest-devel; Homebrew: googletest)
setup: missing: GoogleMock, for the tests (Fedora: gmock-devel; Homebrew: googletest)
setup: no apt-get here, so nothing was installed: the clients cannot be built without the 1 missing above" ""
expect Darwin 1 "setup: missing: libcurl 7.85 or later (Homebrew: curl)
setup: missing: GoogleTest, for the tests (Homebrew: googletest)
setup: missing: GoogleMock, for the tests (Homebrew: googletest)
setup: no apt-get here, so nothing was installed: the clients cannot be built without the 1 missing above" ""
# Only what was asked for is looked at.
expect Linux 1 "setup: missing: libcurl 7.85 or later (Fedora: libcurl-devel; Homebrew: curl)
setup: no apt-get here, so nothing was installed: the clients cannot be built without the 1 missing above" "" \
  --for build

# The clients can be built: status 0, and how to configure without the rest.
module libcurl 7.85.0
expect Linux 0 "setup: missing: GoogleTest, for the tests (Fedora: gtest-devel; Homebrew: googletest)
setup: missing: GoogleMock, for the tests (Fedora: gmock-devel; Homebrew: googletest)
setup: no apt-get here, so nothing was installed; the clients can be built: configure with -DBUILD_TESTING=OFF until the rest is installed" \
  "setup: the tests that run nginx tinyproxy zsh fish tmux groff valgrind clang-format will skip: not installed" \
  --for tests
expect Linux 0 "" "" --for build
expect Linux 0 "" "" --for demo
rm "$work/pc/sqlite3.pc" "$work/bin/curl"
expect Darwin 0 "setup: missing: SQLite, for the stand-in (Homebrew: sqlite)
setup: missing: the curl command, for the demo (Homebrew: curl)
setup: no apt-get here, so nothing was installed; the clients can be built: configure with -DQUORVEX_BUILD_DEVSERVER=OFF -DBUILD_TESTING=OFF until the rest is installed
setup: scripts/demo.sh cannot verify its registration without the curl command" "" --for demo
module sqlite3 1.0.0
expect Linux 0 "" "" --for build
# OpenSSL before 3.0 lacks what the digests are taken with.
module libcrypto 1.1.1
expect Linux 1 "setup: missing: OpenSSL 3.0 or later (libcrypto) (Fedora: openssl-devel; Homebrew: openssl@3)
setup: no apt-get here, so nothing was installed: the clients cannot be built without the 1 missing above" "" \
  --for build
module libcrypto 3.0.2

# Without pkg-config, which only the tests need, the clients' libraries are
# known by their headers, as CMake finds them (those of this machine).
machine_has() {
  local header path
  for header; do
    for path in "/usr/include/$header" /usr/include/*-*-*/"$header" ""; do
      [ -n "$path" ] || return 1
      [ -f "$path" ] && break
    done
  done
}
if machine_has curl/curlver.h openssl/sha.h sqlite3.h boost/beast/http.hpp; then
  rm "$work/bin/pkg-config"
  expect Linux 0 "" "" --for build
  env -i PATH="$work/bin" HOME="$work" "$bash" "$setup" --for tests >/dev/null 2>"$work/err" || true
  grep -qx 'setup: missing: pkg-config, for the tests (Fedora: pkgconf; Homebrew: pkgconf)' "$work/err" ||
    { echo "FAIL: no pkg-config is not named for the tests:" >&2 && cat "$work/err" >&2 && failures=$((failures + 1)); }
  ln -s "$(command -v pkg-config)" "$work/bin/pkg-config"
else
  echo "the machine's own curl, OpenSSL, SQLite and Boost headers are not in /usr/include:" \
    "the check without pkg-config is skipped"
fi

# What is not a purpose is refused before anything is looked at.
expect Linux 2 "setup: --for everything: not demo, build, tests or cross" "" --for everything
expect Linux 2 "setup: --for needs demo, build, tests or cross" "" --for
expect Linux 2 "setup: unknown argument '--tests'; usage: setup.sh [--for demo|build|tests|cross]" "" --tests
# The cross build's packages are Debian's.
expect Linux 1 "setup: the cross build takes Debian's cross compiler and arm64 packages: not here" "" --for cross

# Everything for the tests: the headers are looked for under /usr,
# /usr/local and /opt/local, so this case needs cpp-httplib installed.
printf '#!/bin/sh\nexit 0\n' >"$work/bin/curl"
chmod +x "$work/bin/curl"
module gtest 1.12.1
module gmock 1.12.1
if { [ -f /usr/include/httplib.h ] || [ -f /usr/local/include/httplib.h ]; } &&
  { [ -f /usr/include/nlohmann/json.hpp ] || [ -f /usr/local/include/nlohmann/json.hpp ]; }; then
  expect Linux 0 "" "setup: the tests that run nginx tinyproxy zsh fish tmux groff valgrind clang-format will skip: not installed"
  rm "$work/pc/benchmark.pc"
  expect Linux 0 "setup: missing: Google Benchmark, for the benchmarks (Fedora: google-benchmark-devel; Homebrew: google-benchmark)
setup: no apt-get here, so nothing was installed; the clients can be built: configure with -DQUORVEX_BUILD_BENCHMARKS=OFF until the rest is installed" \
    "setup: the tests that run nginx tinyproxy zsh fish tmux groff valgrind clang-format will skip: not installed"
else
  echo "no httplib.h or nlohmann/json.hpp under /usr or /usr/local: the complete case is not checked"
fi

[ $failures -eq 0 ] && echo "setup elsewhere: ok"
exit $((failures > 0))
