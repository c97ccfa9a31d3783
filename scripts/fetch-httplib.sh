#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: scripts/fetch-httplib.sh DIR
# Puts the header-only cpp-httplib in DIR/httplib.h, for a build whose
# standard library is not the one Debian's libcpp-httplib was compiled with
# (clang with LLVM's libc++, as on macOS).  The header comes from Debian's
# own source package of the installed version, through apt: the index is
# signed, apt checks every file against it, and dpkg-source applies Debian's
# patches.  apt's output goes to DIR/fetch.log.  Debian and Ubuntu only;
# elsewhere install cpp-httplib, whose header is header-only already.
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

version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null || true)
package=cpp-httplib${version:+=$version}

fail() {
  echo "fetch-httplib: $1; the last lines of $log:" >&2
  tail -n 15 "$log" >&2
  exit 1
}
apt-get "${apt_options[@]}" update >>"$log" 2>&1 </dev/null || fail "apt-get update failed"
# The installed version's source, else the newest (the mirror keeps one).
(cd "$work/src" && { apt-get "${apt_options[@]}" source --download-only "$package" ||
  apt-get "${apt_options[@]}" source --download-only cpp-httplib; }) \
  >>"$log" 2>&1 </dev/null || fail "no source of cpp-httplib"
dsc=$(ls "$work"/src/*.dsc)
dpkg-source -x "$dsc" "$work/src/tree" >>"$log" 2>&1 || fail "dpkg-source failed"
fetched=$(basename "$dsc" .dsc)
[ -s "$work/src/tree/httplib.h" ] || fail "no httplib.h in $fetched"
cp "$work/src/tree/httplib.h" "$dest/httplib.h.new"
mv "$dest/httplib.h.new" "$dest/httplib.h"
echo "fetch-httplib: header-only cpp-httplib ${fetched#cpp-httplib_} in $dest"
