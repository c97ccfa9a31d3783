#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job, offline: sets everything up, builds, starts the local
# stand-in of the service on a free port, registers this project's README
# with quorvex-cli --verbose, verifies it with the help text's own curl
# example pointed at the stand-in, prints both answers and stops the
# stand-in.
#   QUORVEX_BUILD_DIR  use (and build) this build directory (default: build)
set -euo pipefail
# Everything here talks to the stand-in on loopback: no proxy in between,
# and no certificate settings of the caller's.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY \
  CURL_CA_BUNDLE SSL_CERT_FILE SSL_CERT_DIR
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEX_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(getconf _NPROCESSORS_ONLN)" --target quorvex-cli quorvex-devserver >/dev/null

cli=$build/src/quorvex-cli
work=$(mktemp -d)
trap 'kill "$server_pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# The stand-in accepts the help text's sample key and credential by default.
"$build/tools/quorvex-devserver" --port 0 >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/server.out" ] && break; sleep 0.05; done
url=$(head -n1 "$work/server.out")
[ -n "$url" ] || { cat "$work/server.log" >&2; exit 1; }

help=$("$cli" --help)
sample() { printf '%s\n' "$help" | sed -n "s/^  --$1\t*[^']*'\([^']*\)'\$/\1/p"; }
api_key=$(sample apiKey)
api_credential=$(sample apiCredential)
sample_server=$(sample server)

echo "== Registering README.md with the stand-in at $url"
"$cli" --verbose --server "$url" --apiKey "$api_key" --apiCredential "$api_credential" \
  --submitFile "$root/README.md" | tee "$work/registered"
digest=$(tail -n1 "$work/registered" | jq -r '.registrations[0].hash')

echo
echo "== Verifying it with the help text's example, pointed at the stand-in"
verification=$(printf '%s\n' "$help" | sed -n '/^Example verification:$/{n;p;}')
verification=${verification//"$sample_server"/"$url"}
verification=${verification//$(printf '1%.0s' $(seq 64))/"$digest"}
printf '%s\n' "$verification"
bash -c "$verification"
