#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: scripts/fetch-httplib.sh DIR
# Puts the header-only cpp-httplib in DIR/httplib.h, for a build whose
# standard library is not the one Debian's libcpp-httplib was compiled with
# (clang with LLVM's libc++, as on macOS).  The header comes from Debian's
# own source package of the installed version, through apt: the index is
# signed, apt checks every file against it, and dpkg-source applies Debian's
# patches.  apt's output goes to DIR/fetch.log.  The header is kept in
# ${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-cli (QUORVEX_CACHE_DIR), one
# folder a version, so that later builds need no network.  Should apt fail
# while proxy variables are set, it is tried once more without them.
# Debian and Ubuntu only; elsewhere install cpp-httplib, whose header is
# header-only already.
set -euo pipefail
dest=${1:?usage: fetch-httplib.sh DIR}
[ -s "$dest/httplib.h" ] && exit 0
mkdir -p "$dest"
log="$dest/fetch.log"
: >"$log"

for tool in apt-get dpkg-source dpkg-query; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "fetch-httplib: $tool is missing: install cpp-httplib (header-only) by hand" >&2
    exit 1
  fi
done

version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null || true)
cache=${QUORVEX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-cli}/cpp-httplib-${version:-latest}
if [ -s "$cache/httplib.h" ]; then
  cp "$cache/httplib.h" "$dest/httplib.h.new"
  mv "$dest/httplib.h.new" "$dest/httplib.h"
  echo "fetch-httplib: header-only cpp-httplib ${version:-(latest)} from $cache"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial" "$work/src"

# The source twin of every binary source this system uses.
: >"$work/sources.list"
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] && sed -n 's/^deb \(.*\)$/deb-src \1/p' "$list" >>"$work/sources.list"
done
n=0
for sources in /etc/apt/sources.list.d/*.sources; do
  [ -f "$sources" ] || continue
  n=$((n + 1))
  sed 's/^Types:.*$/Types: deb-src/' "$sources" >"$work/parts/$n.sources"
done

apt_options=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts="$work/parts"
  -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o Debug::NoLocking=1)
# apt drops to its own user for downloads, which cannot write here.
[ "$(id -u)" -eq 0 ] && apt_options+=(-o APT::Sandbox::User=root)

package=cpp-httplib${version:+=$version}

fail() {
  echo "fetch-httplib: $1; the last lines of $log:" >&2
  tail -n 15 "$log" >&2
  exit 1
}
# The installed version's source, else the newest (the mirror keeps one).
download() {
  "$@" apt-get "${apt_options[@]}" update &&
    (cd "$work/src" && { "$@" apt-get "${apt_options[@]}" source --download-only "$package" ||
      "$@" apt-get "${apt_options[@]}" source --download-only cpp-httplib; })
}
if ! download >>"$log" 2>&1 </dev/null; then
  proxies=(http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY)
  unset_proxies=(env)
  for name in "${proxies[@]}"; do
    [ -n "${!name-}" ] && unset_proxies+=(-u "$name")
  done
  [ ${#unset_proxies[@]} -gt 1 ] || fail "no source of cpp-httplib"
  echo "fetch-httplib: apt failed through the proxy settings; once more without them" >>"$log"
  rm -rf "$work/src"/*
  download "${unset_proxies[@]}" >>"$log" 2>&1 </dev/null || fail "no source of cpp-httplib"
fi
set -- "$work"/src/*.dsc
if [ $# -ne 1 ] || [ ! -f "$1" ]; then fail "not one source package of cpp-httplib: $*"; fi
dsc=$1
dpkg-source -x "$dsc" "$work/src/tree" >>"$log" 2>&1 || fail "dpkg-source failed"
fetched=$(basename "$dsc" .dsc)
[ -s "$work/src/tree/httplib.h" ] || fail "no httplib.h in $fetched"
if mkdir -p "$cache" 2>/dev/null && cp "$work/src/tree/httplib.h" "$cache/httplib.h.new"; then
  mv "$cache/httplib.h.new" "$cache/httplib.h"
fi
cp "$work/src/tree/httplib.h" "$dest/httplib.h.new"
mv "$dest/httplib.h.new" "$dest/httplib.h"
echo "fetch-httplib: header-only cpp-httplib ${fetched#cpp-httplib_} in $dest"
