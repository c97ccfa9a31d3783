#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's Usage examples, as written: takes the commands of the
# fenced sh blocks of its "Usage" section and runs them with bash -e in a
# scratch folder that mirrors the source tree, as the clone after the
# quick start, its build-demo being the programs built here.  Passes when
# every command succeeds, the three registrations are answered with the
# digests of what they name (README.md; the tar stream of doc; LICENSE,
# CONTRIBUTING.md and doc/quorvex-cli.1's digest), the secret files are
# made with mode 600, and neither the stand-in nor a file of the examples
# is left at the end.
#   readme_usage_test.sh SOURCE_DIR BINARY_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
binary_dir=$(cd "$2" && pwd)
scratch=$(mktemp -d)
group=""
cleanup() {
  [ -z "$group" ] || kill -- "-$group" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in sha256sum tar; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "readme_usage: skipped: the examples use $tool, which is not installed"; exit 77; }
done

clone=$scratch/clone
mkdir "$clone" "$clone/build-demo"
for entry in "$source_dir"/* "$source_dir"/.[!.]*; do
  name=${entry##*/}
  case $name in build* | .git | .cache | '.[!.]*') continue ;; esac
  ln -s "$entry" "$clone/$name"
done
ln -s "$binary_dir/src" "$clone/build-demo/src"
ln -s "$binary_dir/tools" "$clone/build-demo/tools"

awk '/^## / { inside = ($0 == "## Usage") }
     inside && /^```/ { fenced = !fenced && ($0 == "```sh"); next }
     inside && fenced' "$source_dir/README.md" >"$scratch/usage.sh"
grep -q 'quorvex-cli' "$scratch/usage.sh" || fail "no Usage examples found in README.md"

# The line that makes the secret files, alone, under a lax umask.
mkdir "$scratch/secrets"
grep -E '>key && .*>credential' "$scratch/usage.sh" >"$scratch/secrets.sh" ||
  fail "no line makes the key and credential files"
(cd "$scratch/secrets" && umask 022 && bash -e "$scratch/secrets.sh")
for file in key credential; do
  [ -n "$(find "$scratch/secrets/$file" -perm 600)" ] || fail "$file is not made with mode 600"
done
[ "$(cat "$scratch/secrets/key")" = Rf0aB9qLm3Xn7Tc+Pd2Wy8Hs5Vk/Ej1Uo4Gi6Nz0Qb8= ] ||
  fail "the key file is not the sample key"

unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY \
  CURL_CA_BUNDLE SSL_CERT_FILE SSL_CERT_DIR
set -m
(cd "$clone" && exec bash -e "$scratch/usage.sh") >"$scratch/out" 2>"$scratch/err" </dev/null &
group=$!
set +m
status=0
wait "$group" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- the commands:" >&2 && cat "$scratch/usage.sh" >&2
  echo "--- stdout:" >&2 && tail -n 30 "$scratch/out" >&2
  echo "--- stderr:" >&2 && tail -n 30 "$scratch/err" >&2
  fail "the Usage examples ended with status $status"
fi

digest() { sha256sum | cut -d' ' -f1; }
[ "$(wc -l <"$scratch/out")" -eq 3 ] || fail "not three answers: $(cat "$scratch/out")"
answer() { sed -n "$1p" "$scratch/out"; }
registered() { [[ $(answer "$1") == *'"hash":"'"$2"'"'* ]] || fail "answer $1 lacks $3: $(answer "$1")"; }
registered 1 "$(digest <"$source_dir/README.md")" README.md
registered 2 "$(cd "$clone" && tar cf - doc | digest)" "the tar stream"
registered 3 "$(digest <"$source_dir/LICENSE")" LICENSE
registered 3 "$(digest <"$source_dir/CONTRIBUTING.md")" CONTRIBUTING.md
registered 3 "$(digest <"$source_dir/doc/quorvex-cli.1")" doc/quorvex-cli.1

for _ in 1 2 3 4 5 6 7 8 9 10; do
  kill -0 -- "-$group" 2>/dev/null || { group=""; break; }
  sleep 0.5
done
[ -z "$group" ] || fail "the examples left a process running"
for file in key credential devserver.log; do
  [ ! -e "$clone/$file" ] || fail "the examples left $file"
done
echo "README usage: ok"
