#!/bin/sh
# SPDX-License-Identifier: MIT
# Requests per second of quorvex-devserver beside nginx, in one run on
# the same machine: 16 clients (devserver_load), each on a kept-alive
# connection, POSTing a registration of one new digest a request; nginx,
# on one worker, answers every request with a static 200.  The stand-in
# runs without a store (registrations, then verifications of one digest:
# the HTTP layer with no commit behind it), then with one.  Three rounds,
# interleaved; prints each figure, the medians and the ratios.
#   bench/devserver_vs_nginx.sh NGINX DEVSERVER DEVSERVER_LOAD [SECONDS]
set -eu
nginx=$1 devserver=$2 load=$3 seconds=${4:-4}
work=$(mktemp -d "${TMPDIR:-/tmp}/devserver-bench.XXXXXX")
nginx_pid="" server_pid=""
cleanup() {
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
key="bench-key"
credential="bench-credential"

# A free port: the stand-in picks one, is stopped, and nginx takes it.
port_of() { sed -n 's|^http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$1"; }
"$devserver" --port 0 >"$work/probe" 2>/dev/null &
probe=$!
while [ ! -s "$work/probe" ]; do sleep 0.05; done
nginx_port=$(port_of "$work/probe")
kill "$probe"
wait "$probe" 2>/dev/null || true

cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type application/json; return 200 "{}\n"; }
  }
}
CONF
"$nginx" -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
sleep 0.5

# start_devserver [--store FILE]: the stand-in, its URL in $url.
start_devserver() {
  "$devserver" --port 0 --apiKey "$key" --apiCredential "$credential" "$@" \
    >"$work/url" 2>"$work/devserver.log" &
  server_pid=$!
  while [ ! -s "$work/url" ]; do sleep 0.05; done
  url=$(head -n 1 "$work/url")
}
stop_devserver() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  : >"$work/url"
}

median() { sort -n | sed -n 2p; }
: >"$work/nginx.rates"
: >"$work/memory.rates"
: >"$work/store.rates"
: >"$work/verify.rates"
for round in 1 2 3; do
  "$load" "http://127.0.0.1:$nginx_port/platform" "$key $credential" "$seconds" 16 1 \
    >>"$work/nginx.rates"
  start_devserver
  "$load" "$url" "$key $credential" "$seconds" 16 1 >>"$work/memory.rates"
  "$load" "$url" "$key $credential" "$seconds" 16 1 verify >>"$work/verify.rates"
  stop_devserver
  start_devserver --store "$work/registrations-$round.db"
  "$load" "$url" "$key $credential" "$seconds" 16 1 >>"$work/store.rates"
  stop_devserver
  echo "round $round: nginx $(sed -n "${round}p" "$work/nginx.rates")," \
    "stand-in in memory $(sed -n "${round}p" "$work/memory.rates")," \
    "verifications $(sed -n "${round}p" "$work/verify.rates")," \
    "with --store $(sed -n "${round}p" "$work/store.rates") requests/s"
done
n=$(median <"$work/nginx.rates")
m=$(median <"$work/memory.rates")
s=$(median <"$work/store.rates")
v=$(median <"$work/verify.rates")
echo "median: nginx $n, stand-in in memory $m, verifications $v, with --store $s requests/s"
awk -v n="$n" -v m="$m" -v v="$v" -v s="$s" 'BEGIN {
  printf "ratio to nginx: in memory %.2f, verifications %.2f, with --store %.2f\n", m / n, v / n, s / n
}'
