#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes this machine ready to build quorvex-cli, run its demo or run its
# tests.
#   setup.sh [--for demo|build|tests|cross]
#     build   a build without the tests (-DBUILD_TESTING=OFF): a C++17
#             compiler, CMake, make, libcurl (OpenSSL flavour), OpenSSL;
#             Boost's headers (Beast, Asio) and SQLite for the stand-in
#     demo    the build's needs, and curl, which scripts/demo.sh verifies
#             the registration with
#     tests   (the default) everything the test suite uses as well:
#             pkg-config, GoogleTest, Google Benchmark, cpp-httplib and nlohmann-json;
#             clang with LLVM's libc++ (the macOS-like build of the tests),
#             libFuzzer and clang-tidy; shellcheck; the real servers the
#             tests run against on loopback: nginx (TLS, HTTP/2) and
#             tinyproxy (a forward proxy); the shells whose completions are
#             tested (bash, zsh, fish, driven through tmux); and the
#             packaging checks (lintian, hardening-check from devscripts)
#     cross   (Debian only) the cross build for Linux on 64-bit Arm:
#             Debian's g++-aarch64-linux-gnu and the arm64 libraries
#             (dpkg --add-architecture arm64 first)
#
# On Debian and Ubuntu it installs, with apt-get, whatever of that is
# missing, and starts and enables no system service of what it installs
# (the tests run nginx and tinyproxy as their own processes); a service
# the host already has is left as it was.  apt's own output goes to a log file (QUORVEX_SETUP_LOG, else a
# new file in ${TMPDIR:-/tmp}); this prints one line, and the log's tail
# when apt fails.
#
# Elsewhere it installs nothing: it checks what was asked for and names
# what is missing with its Fedora and Homebrew package names.  It exits
# non-zero only when the clients cannot be built; for anything else it
# says what lacks it and how to configure without it.  Homebrew's keg-only
# curl is looked for where Homebrew keeps it.
set -euo pipefail

purpose=tests
while [ $# -gt 0 ]; do
  case $1 in
  --for)
    [ $# -ge 2 ] || { echo "setup: --for needs demo, build, tests or cross" >&2; exit 2; }
    purpose=$2
    shift 2
    ;;
  *)
    echo "setup: unknown argument '$1'; usage: setup.sh [--for demo|build|tests|cross]" >&2
    exit 2
    ;;
  esac
done
case $purpose in
demo | build | tests | cross) ;;
*)
  echo "setup: --for $purpose: not demo, build, tests or cross" >&2
  exit 2
  ;;
esac

build_packages=(
  g++ cmake make libcurl4-openssl-dev libssl-dev
  libboost-dev libsqlite3-dev
)
demo_packages=(curl)
test_packages=(
  git pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev nlohmann-json3-dev
  sqlite3
  clang libc++-dev libc++abi-dev libclang-rt-14-dev clang-tidy shellcheck
  groff-base man-db valgrind strace openssl jq file dpkg-dev time clang-format
  nginx tinyproxy
  bash-completion zsh fish tmux lintian devscripts
)
debian_packages=("${build_packages[@]}")
case $purpose in
demo) debian_packages+=("${demo_packages[@]}") ;;
tests) debian_packages+=("${demo_packages[@]}" "${test_packages[@]}") ;;
esac

install_on_debian() {
  local missing=() p
  for p in "${debian_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local log=${QUORVEX_SETUP_LOG:-}
  [ -n "$log" ] || log=$(mktemp "${TMPDIR:-/tmp}/quorvex-setup.XXXXXX")
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  # Through env, as sudo drops the caller's variables: no question asked,
  # and needrestart (Ubuntu's apt hook) restarts no service of the host's.
  local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive NEEDRESTART_SUSPEND=1 apt-get)
  local before status=0
  before=$(installed_packages)
  refuse_service_actions
  { "${apt[@]}" update -q && "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"; } \
    >"$log" 2>&1 </dev/null || status=$?
  allow_service_actions
  disable_new_services "$before" >>"$log" 2>&1
  if [ $status -ne 0 ]; then
    echo "setup: apt-get could not install ${missing[*]}; the end of $log:" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
  echo "setup: apt-get installed ${missing[*]} (log: $log)"
}

# The packages installed now, one name a line.
installed_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null | awk '$1 == "ii" { print $2 }' | sort
}

# The tests start nginx and tinyproxy themselves, on loopback; the system
# services their packages bring (and any other package's) are neither
# started nor enabled.  While apt-get runs, Debian's policy-rc.d refuses
# every start, stop and restart (exit 101), so a service the host already
# ran is not restarted either; a policy the host has that refuses already
# is kept, any other is put back after the run.
policy=/usr/sbin/policy-rc.d
policy_saved=$policy.quorvex-setup-saved
policy_mark="# Written by quorvex-cli's scripts/setup.sh for one apt-get run"
refuse_service_actions() {
  policy_ours=0
  if [ -e "$policy" ] && ! grep -qxF "$policy_mark" "$policy" 2>/dev/null; then
    local refused=0
    "$policy" quorvex-setup start >/dev/null 2>&1 </dev/null || refused=$?
    [ $refused -eq 101 ] && return 0
    "${sudo[@]}" mv "$policy" "$policy_saved"
  fi
  policy_ours=1
  trap allow_service_actions EXIT
  trap 'exit 130' INT TERM HUP
  # shellcheck disable=SC2016 # expanded by that shell
  printf '#!/bin/sh\n%s, and removed after it.\nexit 101\n' "$policy_mark" |
    "${sudo[@]}" sh -c 'cat >"$1.new" && chmod 755 "$1.new" && mv "$1.new" "$1"' sh "$policy"
}

allow_service_actions() {
  [ "${policy_ours:-0}" = 1 ] || return 0
  policy_ours=0
  "${sudo[@]}" rm -f "$policy"
  [ ! -e "$policy_saved" ] || "${sudo[@]}" mv "$policy_saved" "$policy"
  trap - EXIT INT TERM HUP
}

# Disables the system services of the packages that were not installed
# before ($1, as installed_packages lists them): their systemd units, as
# their maintainer scripts enabled them, and their init scripts' links.
disable_new_services() {
  local package path unit
  for package in $(installed_packages | comm -13 <(printf '%s\n' "$1") -); do
    while IFS= read -r path; do
      case $path in
      /lib/systemd/system/*@.* | /usr/lib/systemd/system/*@.*) ;;
      /lib/systemd/system/*.service | /lib/systemd/system/*.socket | /lib/systemd/system/*.timer | \
        /usr/lib/systemd/system/*.service | /usr/lib/systemd/system/*.socket | /usr/lib/systemd/system/*.timer)
        unit=${path##*/}
        ! command -v deb-systemd-helper >/dev/null 2>&1 ||
          "${sudo[@]}" deb-systemd-helper disable "$unit" || true
        ;;
      /etc/init.d/?*)
        ! command -v update-rc.d >/dev/null 2>&1 ||
          "${sudo[@]}" update-rc.d "${path##*/}" disable || true
        ;;
      esac
    done < <(dpkg-query -L "$package" 2>/dev/null)
  done
}

# One need a line: what it is, what it is for, how it is checked, its
# Fedora and its Homebrew package names ("-" where the system provides it).
# What it is for: the clients (always), the stand-in, the demo, the tests,
# the benchmarks.
#   cmd:A|B   one of the commands is on PATH
#   pc:M[>=V]:F  pkg-config knows module M (at least version V); where
#             there is no pkg-config, which CMake does without, the
#             header F is found instead (and its *_VERSION "X.Y.Z" is V
#             or later)
#   hdr:F     the header F is found in an include folder of the usual
#             prefixes
needs=(
  "a C++17 compiler;clients;cmd:c++|g++|clang++;gcc-c++;- (Xcode's command line tools)"
  "CMake;clients;cmd:cmake;cmake;cmake"
  "make or ninja;clients;cmd:make|ninja;make;- (Xcode's command line tools)"
  "libcurl 7.85 or later;clients;pc:libcurl>=7.85:curl/curlver.h;libcurl-devel;curl"
  "OpenSSL 3.0 or later (libcrypto);clients;pc:libcrypto>=3.0:openssl/opensslv.h;openssl-devel;openssl@3"
  "Boost (Beast, Asio);stand-in;hdr:boost/beast/http.hpp;boost-devel;boost"
  "SQLite;stand-in;pc:sqlite3:sqlite3.h;sqlite-devel;sqlite"
  "the curl command;demo;cmd:curl;curl;curl"
  "pkg-config;tests;cmd:pkg-config|pkgconf;pkgconf;pkgconf"
  "GoogleTest;tests;pc:gtest:gtest/gtest.h;gtest-devel;googletest"
  "GoogleMock;tests;pc:gmock:gmock/gmock.h;gmock-devel;googletest"
  "cpp-httplib;tests;hdr:httplib.h;cpp-httplib-devel;cpp-httplib"
  "nlohmann-json;tests;hdr:nlohmann/json.hpp;json-devel;nlohmann-json"
  "Google Benchmark;benchmarks;pc:benchmark:benchmark/benchmark.h;google-benchmark-devel;google-benchmark"
)

# Whether a need is among what was asked for.
wanted() {
  case $purpose:$1 in
  *:clients | *:stand-in | demo:demo | tests:*) return 0 ;;
  *) return 1 ;;
  esac
}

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
    local module=${check#pc:} header
    header=${module#*:}
    module=${module%%:*}
    local least=""
    case $module in *'>='*) least=${module#*>=} module=${module%%>=*} ;; esac
    if command -v pkg-config >/dev/null 2>&1; then
      if [ -n "$least" ]; then pkg-config --atleast-version="$least" "$module"; else pkg-config --exists "$module"; fi
      return
    fi
    local found
    found=$(header_path "$header") || return 1
    [ -z "$least" ] || at_least "$(header_version "$found")" "$least"
    ;;
  hdr:*) header_path "${check#hdr:}" >/dev/null ;;
  esac
}

# Where the header $1 is, in an include folder of the usual prefixes or
# in one of their multiarch folders (Debian's include/x86_64-linux-gnu).
header_path() {
  local prefix path
  for prefix in $include_prefixes; do
    for path in "$prefix/include/$1" "$prefix"/include/*-*-*/"$1"; do
      [ -f "$path" ] && { echo "$path"; return 0; }
    done
  done
  return 1
}

# The first X.Y.Z of a line '#define NAME_VERSION "X.Y.Z"' (or OpenSSL's
# '# define NAME_VERSION_STR "X.Y.Z"') in the file $1.
header_version() {
  local line pattern='^# *define [A-Z_]*_VERSION(_STR)? "([0-9.]+)"'
  while IFS= read -r line; do
    [[ $line =~ $pattern ]] && { echo "${BASH_REMATCH[2]}"; return 0; }
  done <"$1"
  return 1
}

# Whether the dotted version $1 is $2 or later.
at_least() {
  local have=$1. want=$2. a b
  while [ -n "$want" ]; do
    a=${have%%.*} b=${want%%.*}
    [ "${a:-0}" -gt "$b" ] && return 0
    [ "${a:-0}" -lt "$b" ] && return 1
    have=${have#*.} want=${want#*.}
  done
  return 0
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
      include_prefixes="$include_prefixes $brew_prefix/opt/$keg"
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

  local need what role check fedora homebrew unmet=0 lacking=""
  for need in "${needs[@]}"; do
    IFS=";" read -r what role check fedora homebrew <<<"$need"
    wanted "$role" || continue
    have_need "$check" && continue
    local line="setup: missing: $what"
    if [ "$role" = clients ]; then
      unmet=$((unmet + 1))
    else
      line="$line, for the $role"
      case " $lacking " in *" $role "*) ;; *) lacking="${lacking:+$lacking }$role" ;; esac
    fi
    case $column in
    fedora) echo "$line (Fedora: $fedora)" >&2 ;;
    homebrew) echo "$line (Homebrew: $homebrew)" >&2 ;;
    *) echo "$line (Fedora: $fedora; Homebrew: $homebrew)" >&2 ;;
    esac
  done
  if [ $unmet -gt 0 ]; then
    echo "setup: no apt-get here, so nothing was installed: the clients cannot be built without the $unmet missing above" >&2
    [ -n "$brew_prefix" ] &&
      echo "setup: then configure with -DCMAKE_PREFIX_PATH=\"$brew_prefix/opt/curl;$brew_prefix/opt/openssl@3\"" >&2
    return 1
  fi
  if [ -n "$lacking" ]; then
    # How to configure a build that goes ahead without what is missing;
    # the tests run the stand-in, and the benchmarks come with the tests.
    local switches=""
    case " $lacking " in
    *" stand-in "*) switches="-DQUORVEX_BUILD_DEVSERVER=OFF -DBUILD_TESTING=OFF" ;;
    *" tests "*) switches="-DBUILD_TESTING=OFF" ;;
    *" benchmarks "*) switches="-DQUORVEX_BUILD_BENCHMARKS=OFF" ;;
    esac
    echo "setup: no apt-get here, so nothing was installed; the clients can be built${switches:+: configure with $switches until the rest is installed}" >&2
    case " $lacking " in
    *" demo "*) echo "setup: scripts/demo.sh cannot verify its registration without the curl command" >&2 ;;
    esac
  fi
  [ "$purpose" = tests ] || return 0
  # The tests also run real servers and tools, and skip where one is absent.
  local tool absent=()
  for tool in nginx tinyproxy zsh fish tmux groff valgrind clang-format; do
    command -v "$tool" >/dev/null 2>&1 || absent+=("$tool")
  done
  [ ${#absent[@]} -eq 0 ] ||
    echo "setup: the tests that run ${absent[*]} will skip: not installed"
  return 0
}

# The cross build's compiler, and the arm64 libraries beside this
# machine's (the headers of Boost and nlohmann-json serve both).
cross_packages=(
  g++-aarch64-linux-gnu cmake make pkg-config libboost-dev nlohmann-json3-dev
  libcurl4-openssl-dev:arm64 libssl-dev:arm64 libsqlite3-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64 libcpp-httplib-dev:arm64
)

install_cross_on_debian() {
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  case " $(dpkg --print-foreign-architectures | tr '\n' ' ') " in
  *" arm64 "*) ;;
  *) "${sudo[@]}" dpkg --add-architecture arm64 ;;
  esac
  debian_packages=("${cross_packages[@]}")
  install_on_debian
}

if command -v apt-get >/dev/null 2>&1 && command -v dpkg-query >/dev/null 2>&1; then
  if [ "$purpose" = cross ]; then install_cross_on_debian; else install_on_debian; fi
elif [ "$purpose" = cross ]; then
  echo "setup: the cross build takes Debian's cross compiler and arm64 packages: not here" >&2
  exit 1
else
  check_elsewhere
fi
