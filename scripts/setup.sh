#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what quorvex-cli needs to build and test: a C++17 compiler, CMake,
# libcurl (OpenSSL flavour), OpenSSL; libmicrohttpd and SQLite (the
# stand-in); GoogleTest, Google Benchmark, cpp-httplib and nlohmann-json
# (tests and benchmarks); the real servers the tests run against on
# loopback: nginx (TLS, HTTP/2) and tinyproxy (a forward proxy); the shells
# whose completions are tested (bash, zsh, fish, driven through tmux); and the
# packaging checks (lintian, hardening-check from devscripts).  Debian and
# Ubuntu only; on other systems install the equivalent packages by hand (see
# README.md).
set -euo pipefail

packages=(
  g++ cmake make pkg-config git
  libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev nlohmann-json3-dev
  libmicrohttpd-dev libsqlite3-dev sqlite3
  groff-base man-db valgrind curl openssl jq file dpkg-dev time clang-format
  nginx tinyproxy
  bash-completion zsh fish tmux lintian devscripts
)

if ! command -v apt-get >/dev/null 2>&1; then
  echo "setup: no apt-get here; install by hand: a C++17 compiler, CMake >= 3.16," >&2
  echo "setup: libcurl and OpenSSL development files, GoogleTest, cpp-httplib, groff." >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq </dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
