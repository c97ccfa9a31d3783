#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job, offline: sets up what the demo needs (scripts/setup.sh
# --for demo), builds both clients (quorvex-cli and quorvex-cli-legacy)
# and the stand-in without the tests, starts the stand-in on a free port,
# registers this project's README with quorvex-cli --verbose, verifies it
# with the help text's own curl example pointed at the stand-in (without
# curl's progress meter), prints both answers and stops the stand-in.
# Besides what setup installs it uses only POSIX tools, and jq, when there
# is one, to lay out the verification's answer.
#   QUORVEX_BUILD_DIR   build in this folder (default: build-demo); a
#                       folder configured before keeps its settings
#   QUORVEX_SKIP_SETUP  when 1, install nothing: the machine is taken as it
#                       is (the test suite runs the demo so)
set -euo pipefail
# Everything here talks to the stand-in on loopback: no proxy in between,
# and no certificate settings of the caller's.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY \
  CURL_CA_BUNDLE SSL_CERT_FILE SSL_CERT_DIR
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEX_BUILD_DIR:-$root/build-demo}

[ "${QUORVEX_SKIP_SETUP:-}" = 1 ] || "$root/scripts/setup.sh" --for demo
for tool in cmake curl; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "demo: $tool is missing: run scripts/setup.sh --for demo, or install it" >&2; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" -j"$("$root/scripts/jobs.sh")" --target quorvex-cli quorvex-cli-legacy \
  quorvex-devserver >/dev/null

cli=$build/src/quorvex-cli
work=$(mktemp -d)
trap 'kill "$server_pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# The stand-in accepts the help text's sample key and credential by default.
"$build/tools/quorvex-devserver" --port 0 >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
tries=0
while [ ! -s "$work/server.out" ] && [ $tries -lt 100 ]; do
  sleep 0.05
  tries=$((tries + 1))
done
url=$(head -n1 "$work/server.out")
[ -n "$url" ] || { cat "$work/server.log" >&2; exit 1; }

help=$("$cli" --help)
tab=$(printf '\t')
sample() { printf '%s\n' "$help" | sed -n "s/^  --$1$tab*[^']*'\([^']*\)'\$/\1/p"; }
api_key=$(sample apiKey)
api_credential=$(sample apiCredential)
sample_server=$(sample server)

echo "== Registering README.md with the stand-in at $url"
"$cli" --verbose --server "$url" --apiKey "$api_key" --apiCredential "$api_credential" \
  --submitFile "$root/README.md" | tee "$work/registered"
digest=$(tail -n1 "$work/registered" | sed -n 's/.*"hash": *"\([0-9a-f]*\)".*/\1/p')
[ ${#digest} -eq 64 ] || { echo "demo: no digest in the stand-in's answer" >&2; exit 1; }
echo "(contentType=applicaton/octet-stream in the body above is the service's own spelling.)"

echo
echo "== Verifying it with the help text's example, pointed at the stand-in"
echo "(Its long velmarks value is the help text's sample proof record; the stand-in does not read it.)"
verification=$(printf '%s\n' "$help" | sed -n '/^Example verification:$/{n;p;}')
verification=${verification//"$sample_server"/"$url"}
ones=1111111111111111
verification=${verification//"$ones$ones$ones$ones"/"$digest"}
# The answer alone: curl's progress meter would go to the terminal.
verification=${verification/#"  curl "/"  curl -s "}
# The example lays the answer out with jq: without one, it is shown as is.
command -v jq >/dev/null 2>&1 || verification=${verification%" | jq"}
printf '%s\n' "$verification"
bash -c "$verification"
