#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's quick start, as written: takes the commands of the
# fenced sh blocks of its "Quick start" section and runs them with bash -e
# in a scratch folder that mirrors the source tree (no build folder of
# its own), so that they build there and register with the stand-in they
# start.  The demo installs nothing (QUORVEX_SKIP_SETUP=1); the suite's
# own command (scripts/test.sh) is the suite, and is not run from it.
# Passes when every command succeeds, the by-hand verification answers
# that README.md is registered, without curl's progress meter, and the
# stand-in is gone at the end.
#   readme_quick_start_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
group=""
cleanup() {
  [ -z "$group" ] || kill -- "-$group" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in curl sha256sum cmake; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "readme_quick_start: skipped: the quick start uses $tool, which is not installed"; exit 77; }
done

clone=$scratch/clone
mkdir "$clone"
for entry in "$source_dir"/* "$source_dir"/.[!.]*; do
  name=${entry##*/}
  case $name in build* | .git | .cache | '.[!.]*') continue ;; esac
  ln -s "$entry" "$clone/$name"
done

awk '/^## / { inside = ($0 == "## Quick start") }
     inside && /^```/ { fenced = !fenced && ($0 == "```sh"); next }
     inside && fenced' "$source_dir/README.md" | grep -v 'scripts/test\.sh' >"$scratch/quick_start.sh" ||
  true
grep -q 'quorvex-cli' "$scratch/quick_start.sh" || fail "no quick start found in README.md"

# The commands talk to the stand-in on loopback: none of the caller's
# proxies or certificate settings.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY \
  CURL_CA_BUNDLE SSL_CERT_FILE SSL_CERT_DIR
# In a process group of their own, so that whatever they leave behind is
# found and stopped.
set -m
(cd "$clone" && QUORVEX_SKIP_SETUP=1 exec bash -e "$scratch/quick_start.sh") \
  >"$scratch/out" 2>"$scratch/err" </dev/null &
group=$!
set +m
status=0
wait "$group" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- the commands:" >&2 && cat "$scratch/quick_start.sh" >&2
  echo "--- stdout:" >&2 && tail -n 30 "$scratch/out" >&2
  echo "--- stderr:" >&2 && tail -n 30 "$scratch/err" >&2
  fail "the quick start ended with status $status"
fi

digest=$(sha256sum "$source_dir/README.md" | cut -d' ' -f1)
last=$(tail -n 1 "$scratch/out")
[[ $last == *'"hash":"'"$digest"'","registered":true'* ]] ||
  fail "the verification does not show README.md registered: $last"
! grep -q '% Total' "$scratch/err" || fail "curl's progress meter was shown"
for _ in 1 2 3 4 5 6 7 8 9 10; do
  kill -0 -- "-$group" 2>/dev/null || { group=""; break; }
  sleep 0.5
done
[ -z "$group" ] || fail "the quick start left a process running"
echo "README quick start: ok"
