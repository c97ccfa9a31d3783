#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs into a scratch prefix and uses what was installed: the three
# programs, their man pages (found by `man -k` once indexed) and the
# completion files where each shell looks.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$scratch/usr
# Folders that were there before the installation, one holding a file of
# something else.
mkdir -p "$prefix/bin" "$prefix/share/man/man1"
: >"$prefix/bin/other"
cmake --install "$build" --prefix "$prefix" >/dev/null
for program in quorvex-cli quorvex-cli-legacy quorvex-devserver; do
  [ -x "$prefix/bin/$program" ] || fail "$program not installed"
done
for file in share/man/man1/quorvex-cli.1.gz share/man/man1/quorvex-cli-legacy.1.gz \
  share/man/man1/quorvex-devserver.1.gz \
  share/bash-completion/completions/quorvex-cli share/bash-completion/completions/quorvex-cli-legacy \
  share/bash-completion/completions/quorvex-devserver \
  share/zsh/site-functions/_quorvex-cli share/zsh/site-functions/_quorvex-devserver \
  share/fish/vendor_completions.d/quorvex-cli.fish \
  share/fish/vendor_completions.d/quorvex-cli-legacy.fish \
  share/fish/vendor_completions.d/quorvex-devserver.fish \
  share/doc/quorvex-cli/copyright share/doc/quorvex-cli/changelog.gz \
  share/doc/quorvex-devserver/copyright; do
  [ -e "$prefix/$file" ] || fail "$file not installed"
done

# The installed programs run and name themselves by their invocation name.
[ "$("$prefix/bin/quorvex-cli" --help | head -n1)" = "$prefix/bin/quorvex-cli:" ] ||
  fail "installed quorvex-cli --help"
"$prefix/bin/quorvex-cli-legacy" --help | grep -q 'Example verification' &&
  fail "legacy help shows the verification example"
"$prefix/bin/quorvex-devserver" --help | grep -q 'stand-in' || fail "devserver --help"

# The man pages render without a warning; the legacy name leads to the
# client's page; an index of the installed pages finds all three programs.
man_dir=$prefix/share/man
[ "$(readlink "$man_dir/man1/quorvex-cli-legacy.1.gz")" = quorvex-cli.1.gz ] ||
  fail "the legacy page is not a link to the client's"
if command -v groff >/dev/null; then
  for page in quorvex-cli quorvex-devserver; do
    warnings=$(gzip -dc "$man_dir/man1/$page.1.gz" | groff -man -ww -z 2>&1) || fail "groff failed on $page"
    [ -z "$warnings" ] || fail "groff warnings in $page: $warnings"
  done
else
  echo "groff not installed: the pages' rendering not checked"
fi
# man-db's tools (Debian, Ubuntu, Fedora); macOS's man has no mandb.
if command -v mandb >/dev/null && command -v man >/dev/null; then
  MANWIDTH=80 man -l "$man_dir/man1/quorvex-cli-legacy.1.gz" 2>/dev/null | grep -q 'quorvex-cli-legacy' ||
    fail "legacy man page does not lead to the page"
  # As a user types it: man quorvex-cli-legacy finds the installed page.
  MANPATH=$man_dir man -w quorvex-cli-legacy 2>/dev/null | grep -qx "$man_dir/man1/quorvex-cli.1.gz" ||
    fail "man quorvex-cli-legacy does not find the installed page"
  mandb --quiet --no-purge "$man_dir" >/dev/null 2>&1 || fail "mandb"
  found=$(MANPATH=$man_dir man -k quorvex)
  for program in quorvex-cli quorvex-cli-legacy quorvex-devserver; do
    grep -q "^$program (1)" <<<"$found" || fail "man -k quorvex does not find $program: $found"
  done
else
  echo "man-db not installed: man -l and the index not checked"
fi
# Uninstalling removes every file installed and the folders the
# installation created, but no folder that was there before, nor one that
# something else has put a file in since.
: >"$prefix/share/zsh/site-functions/_other"
rm -rf "$man_dir/index.db" "$man_dir/cat1"  # what the index above wrote
cmake --build "$build" --target uninstall >/dev/null || fail "the uninstall target failed"
left=$(cd "$scratch" && find usr | LC_ALL=C sort)
expected="usr
usr/bin
usr/bin/other
usr/share
usr/share/man
usr/share/man/man1
usr/share/zsh
usr/share/zsh/site-functions
usr/share/zsh/site-functions/_other"
[ "$left" = "$expected" ] || fail "after uninstalling, left: $left"
echo "install, man pages and completion files, uninstall: ok"
