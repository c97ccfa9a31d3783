#!/usr/bin/env bash
# Installs into a scratch prefix and uses what was installed: both programs,
# the stand-in, the man page and the bash completion; then builds the .deb
# and checks its dependencies and contents.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/usr" >/dev/null
prefix=$scratch/usr
for program in quorvex-cli quorvex-cli-legacy quorvex-devserver; do
  [ -x "$prefix/bin/$program" ] || fail "$program not installed"
done

# The installed programs run and name themselves by their invocation name.
[ "$("$prefix/bin/quorvex-cli" --help | head -n1)" = "$prefix/bin/quorvex-cli:" ] ||
  fail "installed quorvex-cli --help"
"$prefix/bin/quorvex-cli-legacy" --help | grep -q 'Example verification' &&
  fail "legacy help shows the verification example"
"$prefix/bin/quorvex-devserver" --help | grep -q 'stand-in' || fail "devserver --help"

# The man page renders without a warning, also through the legacy name.
man_dir=$prefix/share/man/man1
warnings=$(groff -man -ww -z "$man_dir/quorvex-cli.1" 2>&1) || fail "groff failed"
[ -z "$warnings" ] || fail "groff warnings: $warnings"
warnings=$(cd "$prefix/share/man" && MANWIDTH=80 man -l "man1/quorvex-cli-legacy.1" 2>&1 >/dev/null) || true
[ -z "$warnings" ] || fail "man -l warnings for the legacy page: $warnings"
(cd "$prefix/share/man" && MANWIDTH=80 man -l man1/quorvex-cli-legacy.1 2>/dev/null) |
  grep -q 'quorvex-cli-legacy' || fail "legacy man page does not lead to the page"

# The completion offers options, file names after --submitFile, and nothing
# after the options that take secrets.
complete_words() {
  local program=$1
  shift
  bash -c '
    source "$1"; shift
    program=$1; shift
    COMP_WORDS=("$program" "$@"); COMP_CWORD=$(($# ))
    _quorvex_cli "$program"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/$program" "$program" "$@"
}
completions=$prefix/share/bash-completion/completions
[ "$(complete_words quorvex-cli --lookup)" = "--lookupInfos" ] || fail "completion of --lookup"
[ -z "$(complete_words quorvex-cli-legacy --lookup)" ] || fail "legacy completes --lookupInfos"
[ -z "$(complete_words quorvex-cli --apiCredential '')" ] || fail "completion after --apiCredential"
touch "$scratch/document.pdf"
[ "$(cd "$scratch" && complete_words quorvex-cli --submitFile doc)" = "document.pdf" ] ||
  fail "file completion after --submitFile"

# The Debian package.
(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack"
deb=$(ls "$build"/quorvex-cli_*.deb | head -n1)
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libcurl4 libssl3; do
  grep -q "$dependency" <<<"$depends" || fail "$deb does not depend on $dependency: $depends"
done
dpkg-deb -x "$deb" "$scratch/deb"
[ "$("$scratch/deb/usr/bin/quorvex-cli" -h | head -n1)" = "$scratch/deb/usr/bin/quorvex-cli:" ] ||
  fail "packaged quorvex-cli"
[ -f "$scratch/deb/usr/share/man/man1/quorvex-cli.1" ] || fail "packaged man page"
echo "install, man page, completion and package: ok"
