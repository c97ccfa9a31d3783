#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages as a packager would (a fresh release build for
# /usr without tests or benchmarks), then checks what they hold, what they
# depend on, what lintian says and how the programs were hardened, and that
# a second build elsewhere, later and under umask 077 gives the same bytes.
# It installs both packages with dpkg into a scratch root and removes them
# again; the machine's own package database is only read.
#   package_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! command -v dpkg-deb >/dev/null || ! command -v cpack >/dev/null; then
  echo "dpkg-deb or cpack not installed: Debian packages not tested"
  exit 77
fi
jobs=$(sh "$source_dir/scripts/jobs.sh")

# The caller's flags would replace the hardening defaults under test, and
# the caller's package time would hide where the packages take theirs.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS SOURCE_DATE_EPOCH
#   build_packages SOURCE BUILD
build_packages() {
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=OFF -DQUORVEX_BUILD_BENCHMARKS=OFF \
    -DQUORVEX_PACKAGE_MAINTAINER="Packager Test <packager@example.org>" >/dev/null
  cmake --build "$2" -j"$jobs" >/dev/null
  (cd "$2" && cpack -G DEB >/dev/null)
}
build=$scratch/build
first_started=$(date +%s)
build_packages "$source_dir" "$build"

version=$(sed -n 's/^project(quorvex-cli VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
arch=$(dpkg --print-architecture)
client=$build/quorvex-cli_${version}_$arch.deb
devserver=$build/quorvex-devserver_${version}_$arch.deb
[ -f "$client" ] || fail "no client package: $(ls "$build"/*.deb 2>&1)"
[ -f "$devserver" ] || fail "no devserver package: $(ls "$build"/*.deb 2>&1)"
packages=("$build"/*.deb)
[ ${#packages[@]} -eq 2 ] || fail "more than two packages: ${packages[*]}"

field() { dpkg-deb -f "$1" "$2"; }
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }

# Each package holds its own programs, pages, completions and documents.
expect_files() {
  local package=$1
  shift
  local listing
  listing=$(contents "$package")
  for file in "$@"; do
    grep -qx -- "$file" <<<"$listing" || fail "$(basename "$package") lacks $file"
  done
}
expect_files "$client" /usr/bin/quorvex-cli /usr/bin/quorvex-cli-legacy \
  /usr/share/man/man1/quorvex-cli.1.gz /usr/share/man/man1/quorvex-cli-legacy.1.gz \
  /usr/share/bash-completion/completions/quorvex-cli \
  /usr/share/bash-completion/completions/quorvex-cli-legacy \
  /usr/share/zsh/vendor-completions/_quorvex-cli \
  /usr/share/fish/vendor_completions.d/quorvex-cli.fish \
  /usr/share/fish/vendor_completions.d/quorvex-cli-legacy.fish \
  /usr/share/doc/quorvex-cli/copyright /usr/share/doc/quorvex-cli/changelog.gz
expect_files "$devserver" /usr/bin/quorvex-devserver /usr/share/man/man1/quorvex-devserver.1.gz \
  /usr/share/bash-completion/completions/quorvex-devserver \
  /usr/share/zsh/vendor-completions/_quorvex-devserver \
  /usr/share/fish/vendor_completions.d/quorvex-devserver.fish \
  /usr/share/doc/quorvex-devserver/copyright /usr/share/doc/quorvex-devserver/changelog.gz
contents "$client" | grep -q devserver && fail "the client package holds the stand-in"
contents "$devserver" | grep -q 'bin/quorvex-cli' && fail "the devserver package holds a client"
for package in "$client" "$devserver"; do
  contents "$package" | grep -q '^/debian/' && fail "$(basename "$package") holds cpack's debian/ folder"
done

# Modes are the package's own, not the builder's umask: 0755 folders and
# programs, 0644 files; only the man page link is a link.
#   modes PACKAGE: "MODE PATH" for each entry that has another mode
modes() {
  dpkg-deb -c "$1" | awk '{
    path = $6; sub(/^\.\//, "/", path)
    if ($1 ~ /^l/) next
    if ($1 ~ /^d/) want = "drwxr-xr-x"
    else if (path ~ /^\/usr\/bin\//) want = "-rwxr-xr-x"
    else want = "-rw-r--r--"
    if ($1 != want) print $1, path
  }'
}

# The control fields: the maintainer from the cache variable, real
# descriptions, dependencies read off the binaries, each named once.
for package in "$client" "$devserver"; do
  name=$(field "$package" Package)
  [ "$(field "$package" Maintainer)" = "Packager Test <packager@example.org>" ] ||
    fail "$name: maintainer $(field "$package" Maintainer)"
  [ "$(field "$package" Priority)" = optional ] || fail "$name: priority"
  [ "$(field "$package" Description | wc -l)" -gt 3 ] || fail "$name: no extended description"
  depends=$(field "$package" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
  [ -z "$(sort <<<"$depends" | uniq -d)" ] || fail "$name: a dependency twice: $depends"
done
# Each package's summary is its own, not the project's in front of it.
[ "$(field "$client" Description | head -n1)" = "register documents by their SHA-256 digests" ] ||
  fail "client summary: $(field "$client" Description | head -n2)"
[ "$(field "$devserver" Description | head -n1)" = "local stand-in of the document-registration service" ] ||
  fail "devserver summary: $(field "$devserver" Description | head -n2)"
[ "$(field "$client" Section)" = utils ] || fail "client section"
[ "$(field "$devserver" Section)" = devel ] || fail "devserver section"
client_depends=$(field "$client" Depends)
for library in libcurl4 libssl3 libc6; do
  grep -q "$library" <<<"$client_depends" || fail "client does not depend on $library: $client_depends"
done
grep -qE 'boost|sqlite' <<<"$client_depends" && fail "client depends on the stand-in's libraries: $client_depends"
# libcurl's symbols say less than the programs need: the version CMake
# asks for, which the programs cannot run without.
curl_version=$(sed -n 's/^set(QUORVEX_CURL_MIN_VERSION \([0-9.]*\))$/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$curl_version" ] || fail "no QUORVEX_CURL_MIN_VERSION in CMakeLists.txt"
for package in "$client" "$devserver"; do
  field "$package" Depends | tr ',' '\n' | grep -qx " *libcurl4 (>= $curl_version)" ||
    fail "$(basename "$package"): not libcurl4 (>= $curl_version): $(field "$package" Depends)"
done
# Every dependency is one this machine has, at a version that satisfies it.
for package in "$client" "$devserver"; do
  field "$package" Depends | tr ',' '\n' | sed 's/^ *//' | while read -r name relation version; do
    installed=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) ||
      fail "$(basename "$package") depends on $name, which is not installed here"
    [ -z "$relation" ] && continue
    relation=${relation#(}
    version=${version%)}
    case $relation in
    '>=') op=ge ;; '<=') op=le ;; '=') op=eq ;; '>>') op=gt ;; '<<') op=lt ;;
    *) fail "$(basename "$package"): unknown relation $relation for $name" ;;
    esac
    dpkg --compare-versions "$installed" "$op" "$version" ||
      fail "$(basename "$package") needs $name $relation $version; this machine has $installed"
  done
done
for library in libsqlite3-0 libcurl4; do
  grep -q "$library" <<<"$(field "$devserver" Depends)" || fail "devserver does not depend on $library"
done

# lintian: no error and no warning.  What it may still say is listed, with
# its reason, in the README's packaging section.
if command -v lintian >/dev/null; then
  report=$(lintian -I --pedantic --tag-display-limit 0 "$client" "$devserver" 2>&1 || true)
  if grep -E '^(E|W):' <<<"$report"; then fail "lintian: $report"; fi
  unexpected=$(grep -E '^[IP]:' <<<"$report" | grep -v -e 'binary-has-unneeded-section' \
  -e 'spelling-error-in-binary mor more \[usr/bin/quorvex-devserver\]' || true)
  [ -z "$unexpected" ] || fail "lintian tags without a reason in the README: $unexpected"
else
  echo "lintian not installed: skipped"
fi

# Hardening of the packaged, stripped programs.
unpacked=$scratch/unpacked
for package in "$client" "$devserver"; do
  wrong=$(modes "$package")
  [ -z "$wrong" ] || fail "$(basename "$package"): modes that are not 0755 or 0644:
$wrong"
  dpkg-deb -x "$package" "$unpacked"
done
if command -v hardening-check >/dev/null; then
  for program in quorvex-cli quorvex-cli-legacy quorvex-devserver; do
    hardening-check --quiet --nocfprotection "$unpacked/usr/bin/$program" ||
      fail "hardening-check $program"
  done
else
  echo "hardening-check not installed: skipped"
fi
for program in quorvex-cli quorvex-cli-legacy quorvex-devserver; do
  file "$unpacked/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done
man_dir=$unpacked/usr/share/man/man1
[ "$(readlink "$man_dir/quorvex-cli-legacy.1.gz")" = quorvex-cli.1.gz ] || fail "legacy page link"

# Reproducible: the same source built again in another folder (deeper,
# the build folder inside the source this time), later, under umask 077
# (as root on many servers), another time zone and locale, gives the same
# bytes.  A git checkout is
# copied as a clone with the work tree's files laid over it, so that both
# builds see the same last commit.
second_source=$scratch/elsewhere/a/deeper/folder/quorvex
mkdir -p "$second_source"
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1 &&
  [ "$(cd "$(git -C "$source_dir" rev-parse --show-toplevel)" && pwd -P)" = "$(cd "$source_dir" && pwd -P)" ]; then
  git clone -q --no-hardlinks "$source_dir" "$second_source"
  git -C "$source_dir" ls-files -z -co --exclude-standard |
    (cd "$source_dir" && tar --null --ignore-failed-read -T - -cf - 2>/dev/null) |
    tar -C "$second_source" -xf -
else
  (cd "$source_dir" && tar --exclude='./build*' -cf - .) | tar -C "$second_source" -xf -
fi
while [ "$(date +%s)" -le "$first_started" ]; do sleep 0.2; done
(umask 077 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 build_packages "$second_source" "$second_source/build-deb")
for package in "$client" "$devserver"; do
  again=$second_source/build-deb/$(basename "$package")
  if ! cmp -s "$package" "$again"; then
    if command -v diffoscope >/dev/null; then diffoscope "$package" "$again" >&2 || true; else
      diff <(ar tv "$package"; dpkg-deb -c "$package") <(ar tv "$again"; dpkg-deb -c "$again") >&2 || true
    fi
    fail "$(basename "$package") is not reproducible"
  fi
done

# Installed and removed with dpkg, into a root of its own: dpkg's database
# there is empty, so the dependencies (checked above against this machine)
# are not asked for.
if [ "$(id -u)" -eq 0 ]; then
  root=$scratch/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  dpkg --root="$root" --force-depends -i "$client" "$devserver" >"$scratch/dpkg.log" 2>&1 ||
    fail "dpkg -i: $(cat "$scratch/dpkg.log")"
  [ "$("$root/usr/bin/quorvex-cli" --help | head -n1)" = "$root/usr/bin/quorvex-cli:" ] ||
    fail "installed client"
  "$root/usr/bin/quorvex-devserver" --help >/dev/null || fail "installed devserver"
  dpkg --root="$root" -r quorvex-cli quorvex-devserver >"$scratch/dpkg.log" 2>&1 ||
    fail "dpkg -r: $(cat "$scratch/dpkg.log")"
  left=$(cd "$root" && find . ! -path './var/lib/dpkg*' ! -type d)
  [ -z "$left" ] || fail "dpkg -r left: $left"
else
  echo "not root: dpkg -i into a scratch root skipped"
fi
echo "packages: ok"
