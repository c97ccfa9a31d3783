#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes this machine ready to build and test quorvex-cli.
#
# On Debian and Ubuntu it installs, with apt-get, whatever is missing of: a
# C++17 compiler, CMake, libcurl (OpenSSL flavour), OpenSSL; libmicrohttpd
# and SQLite (the stand-in); GoogleTest, Google Benchmark, cpp-httplib and
# nlohmann-json (tests and benchmarks); clang with LLVM's libc++ (the
# macOS-like build of the tests), libFuzzer and clang-tidy; shellcheck; the
# real servers the tests run against on loopback: nginx (TLS, HTTP/2) and
# tinyproxy (a forward proxy); the shells whose completions are tested
# (bash, zsh, fish, driven through tmux); and the packaging checks
# (lintian, hardening-check from devscripts).  apt's own output goes to a
# log file (QUORVEX_SETUP_LOG, else a new file in ${TMPDIR:-/tmp}); this
# prints one line, and the log's tail when apt fails.
#
# Elsewhere it installs nothing: it checks what the build needs and names
# what is missing with its Fedora and Homebrew package names, exiting
# non-zero only when something is missing.  Homebrew's keg-only curl is
# looked for where Homebrew keeps it.
set -euo pipefail

debian_packages=(
  g++ cmake make pkg-config git
  libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev nlohmann-json3-dev
  libmicrohttpd-dev libsqlite3-dev sqlite3
  clang libc++-dev libc++abi-dev libclang-rt-14-dev clang-tidy shellcheck
  groff-base man-db valgrind strace curl openssl jq file dpkg-dev time clang-format
  nginx tinyproxy
  bash-completion zsh fish tmux lintian devscripts
)

install_on_debian() {
  local missing=() p
  for p in "${debian_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local log=${QUORVEX_SETUP_LOG:-}
  [ -n "$log" ] || log=$(mktemp "${TMPDIR:-/tmp}/quorvex-setup.XXXXXX")
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  if ! { "${sudo[@]}" apt-get update -q &&
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
    >"$log" 2>&1 </dev/null; then
    echo "setup: apt-get could not install ${missing[*]}; the end of $log:" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
  echo "setup: apt-get installed ${missing[*]} (log: $log)"
}

# One need a line: what it is, how it is checked, its Fedora and its
# Homebrew package names ("-" where the system provides it).
#   cmd:A|B   one of the commands is on PATH
#   pc:M[>=V] pkg-config knows module M (at least version V)
#   hdr:F     the header F is found by pkg-config's module or in an
#             include folder of the usual prefixes
needs=(
  "a C++17 compiler;cmd:c++|g++|clang++;gcc-c++;- (Xcode's command line tools)"
  "CMake;cmd:cmake;cmake;cmake"
  "make or ninja;cmd:make|ninja;make;- (Xcode's command line tools)"
  "pkg-config;cmd:pkg-config|pkgconf;pkgconf;pkgconf"
  "libcurl 7.85 or later;pc:libcurl>=7.85;libcurl-devel;curl"
  "OpenSSL's libcrypto;pc:libcrypto;openssl-devel;openssl"
  "libmicrohttpd;pc:libmicrohttpd;libmicrohttpd-devel;libmicrohttpd"
  "SQLite;pc:sqlite3;sqlite-devel;sqlite"
  "GoogleTest;pc:gtest;gtest-devel;googletest"
  "GoogleMock;pc:gmock;gmock-devel;googletest"
  "cpp-httplib;hdr:httplib.h;cpp-httplib-devel;cpp-httplib"
  "nlohmann-json;hdr:nlohmann/json.hpp;json-devel;nlohmann-json"
  "Google Benchmark;pc:benchmark;google-benchmark-devel;google-benchmark"
)

have_need() {
  local check=$1 alternative
  case $check in
  cmd:*)
    local IFS='|'
    for alternative in ${check#cmd:}; do
      command -v "$alternative" >/dev/null 2>&1 && return 0
    done
    return 1
    ;;
  pc:*)
    command -v pkg-config >/dev/null 2>&1 || return 1
    local module=${check#pc:}
    case $module in
    *'>='*) pkg-config --atleast-version="${module#*>=}" "${module%%>=*}" ;;
    *) pkg-config --exists "$module" ;;
    esac
    ;;
  hdr:*)
    local header=${check#hdr:} prefix
    for prefix in $include_prefixes; do
      [ -f "$prefix/include/$header" ] && return 0
    done
    return 1
    ;;
  esac
}

check_elsewhere() {
  include_prefixes="/usr /usr/local /opt/local"
  local brew_prefix=""
  if command -v brew >/dev/null 2>&1; then
    brew_prefix=$(brew --prefix 2>/dev/null || true)
    include_prefixes="$include_prefixes $brew_prefix"
    # Homebrew's curl is keg-only: not where pkg-config looks by default.
    local keg
    for keg in curl openssl@3 sqlite; do
      [ -d "$brew_prefix/opt/$keg/lib/pkgconfig" ] &&
        PKG_CONFIG_PATH="$brew_prefix/opt/$keg/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
    done
    export PKG_CONFIG_PATH
  fi

  local system column=both
  system=$(uname -s)
  if [ "$system" = Darwin ]; then
    column=homebrew
  elif [ -f /etc/fedora-release ] || command -v dnf >/dev/null 2>&1; then
    column=fedora
  fi

  local need what check fedora homebrew unmet=0
  for need in "${needs[@]}"; do
    IFS=';' read -r what check fedora homebrew <<<"$need"
    have_need "$check" && continue
    unmet=$((unmet + 1))
    case $column in
    fedora) echo "setup: missing: $what (Fedora: $fedora)" >&2 ;;
    homebrew) echo "setup: missing: $what (Homebrew: $homebrew)" >&2 ;;
    *) echo "setup: missing: $what (Fedora: $fedora; Homebrew: $homebrew)" >&2 ;;
    esac
  done
  if [ $unmet -gt 0 ]; then
    echo "setup: no apt-get here, so nothing was installed: install the $unmet missing above" >&2
    [ -n "$brew_prefix" ] &&
      echo "setup: then configure with -DCMAKE_PREFIX_PATH=\"$brew_prefix/opt/curl;$brew_prefix/opt/openssl@3\"" >&2
    return 1
  fi
  # The tests also run real servers and tools, and skip where one is absent.
  local tool absent=()
  for tool in nginx tinyproxy zsh fish tmux groff valgrind clang-format; do
    command -v "$tool" >/dev/null 2>&1 || absent+=("$tool")
  done
  [ ${#absent[@]} -eq 0 ] ||
    echo "setup: the tests that run ${absent[*]} will skip: not installed"
  return 0
}

if command -v apt-get >/dev/null 2>&1 && command -v dpkg-query >/dev/null 2>&1; then
  install_on_debian
else
  check_elsewhere
fi
