#!/bin/sh
# SPDX-License-Identifier: MIT
# Registrations a second of quorvex-devserver beside nginx, like for like,
# in one run on one machine.  For N = 1, 2 and 4 CPUs: nginx with
# `worker_processes N` and the stand-in, each pinned to the same N CPUs
# (taskset), its access log on (the stand-in writes a line a request);
# wrk on 8 other CPUs (a thread each), 16 connections kept alive, every request a POST to
# the registration endpoint with one new digest.  nginx answers each with
# a static 200; the stand-in registers it, in memory and with --store.
# ROUNDS rounds, interleaved (nginx, in memory, --store, nginx, ...); every
# answer must be a 200, and the in-memory store is bounded far above what
# a run registers, so that none is refused for room (507).  Prints each
# figure with the CPU time the server took a request and the share of its
# CPUs wrk used (well below 100 %: the load generator is not the limit),
# the medians and the ratios to nginx.  For perf's call graphs, build with
# -DQUORVEX_FRAME_POINTERS=ON.
#   bench/devserver_vs_nginx.sh NGINX DEVSERVER [SECONDS [ROUNDS]]
# BENCH_CPUS lists the server CPU sets (default "0 0-1 0-3"), BENCH_WRK_CPUS
# wrk's (default 4-11); the store goes in BENCH_STORE_DIR (default: a
# folder under TMPDIR, or /tmp).
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 NGINX DEVSERVER [SECONDS [ROUNDS]]" >&2
  exit 2
fi
nginx=$1 devserver=$2 seconds=${3:-5} rounds=${4:-3}
cpu_sets=${BENCH_CPUS:-0 0-1 0-3}
wrk_cpus=${BENCH_WRK_CPUS:-4-11}
for tool in wrk taskset; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$0: needs $tool (Debian: apt-get install wrk util-linux)" >&2
    exit 2
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/devserver-bench.XXXXXX")
store_dir=${BENCH_STORE_DIR:-$work}
nginx_pid="" server_pid=""
cleanup() {
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
key="bench-key"
# Room for 500,000 registrations a second, at 256 bytes each (about 220).
memory_limit=$((seconds * 500000 * 256))
credential="bench-credential"

# Every request a new digest: the wrk thread's number, then a count.
cat >"$work/register.lua" <<'LUA'
local threads = 0
function setup(thread)
  thread:set("id", threads)
  threads = threads + 1
end
local sent = 0
local headers = {
  ["X-ApiKey"] = "bench-key bench-credential",
  ["Content-Type"] = "application/x-www-form-urlencoded",
}
function request()
  sent = sent + 1
  local body = string.format("hashes=%016x%016x%032x", id, sent, 0)
  return wrk.format("POST", "/platform/API/v4/register", headers, body)
end
LUA

# A free port: the stand-in picks one, is stopped, and nginx takes it.
port_of() { sed -n 's|^http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$1"; }
"$devserver" --port 0 >"$work/probe" 2>/dev/null &
probe=$!
while [ ! -s "$work/probe" ]; do sleep 0.05; done
nginx_port=$(port_of "$work/probe")
kill "$probe"
wait "$probe" 2>/dev/null || true

# start_nginx CPUS WORKERS
start_nginx() {
  cat >"$work/nginx.conf" <<CONF
worker_processes $2;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.error.log;
events { worker_connections 1024; }
http {
  access_log $work/nginx.access.log;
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
  rm -f "$work/nginx.pid"
  taskset -c "$1" "$nginx" -p "$work" -c "$work/nginx.conf" &
  nginx_pid=$!
  # Written once it listens; its workers start right after.
  while [ ! -s "$work/nginx.pid" ]; do sleep 0.05; done
  sleep 0.2
  url="http://127.0.0.1:$nginx_port"
}
stop_nginx() {
  kill "$nginx_pid"
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
  rm -f "$work/nginx.access.log"
}

# start_devserver CPUS [--store FILE]: the stand-in, its origin in $url.
start_devserver() {
  cpus=$1
  shift
  : >"$work/url"
  taskset -c "$cpus" "$devserver" --port 0 --apiKey "$key" --apiCredential "$credential" \
    --memory-store-limit "$memory_limit" "$@" \
    >"$work/url" 2>"$work/devserver.log" &
  server_pid=$!
  while [ ! -s "$work/url" ]; do sleep 0.05; done
  url=$(sed -n 's|^\(http://[^/]*\)/.*|\1|p' "$work/url")
}
stop_devserver() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# CPU time the processes PID... have used, in clock ticks (all their
# threads; the fields after the command name, which has no space here).
cpu_ticks() {
  for pid in "$@"; do sed 's/.*) //' "/proc/$pid/stat"; done | awk '{ t += $12 + $13 } END { print t }'
}

# The CPU seconds this shell's finished children took, from what "times"
# wrote (its second line, as 0m1.5s 0m0.25s).  "times" itself runs in the
# shell that waited for them, not in a $(...) of its own.
children_seconds() {
  sed -n 2p "$1" | awk '{
    t = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
    print t
  }'
}

# measure NAME PID...: one wrk run against $url; the rate goes to
# NAME.rates, the CPU time PID... took a request (microseconds) to NAME.cpu.
measure() {
  name=$1
  shift
  before=$(cpu_ticks "$@")
  times >"$work/times.before"
  taskset -c "$wrk_cpus" wrk -t "$wrk_threads" -c 16 -d "$seconds" -s "$work/register.lua" "$url" \
    >"$work/wrk.out" 2>&1
  after=$(cpu_ticks "$@")
  times >"$work/times.after"
  wrk_share=$(awk -v a="$(children_seconds "$work/times.after")" \
    -v b="$(children_seconds "$work/times.before")" -v s="$seconds" -v n="$wrk_threads" \
    'BEGIN { printf "%d", (a - b) * 100 / s / n }')
  if grep -q -e 'Non-2xx' -e 'Socket errors' "$work/wrk.out"; then
    echo "$0: $name: not every answer was a 200:" >&2
    cat "$work/wrk.out" >&2
    exit 1
  fi
  sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' "$work/wrk.out" | cut -d. -f1 >>"$work/$name.rates"
  requests=$(sed -n 's/^ *\([0-9]*\) requests in .*/\1/p' "$work/wrk.out")
  awk -v t=$((after - before)) -v hz="$ticks" -v n="$requests" \
    'BEGIN { printf "%.1f\n", t * 1000000 / hz / n }' >>"$work/$name.cpu"
  echo "$(tail -n 1 "$work/$name.rates")/s ($(tail -n 1 "$work/$name.cpu") us, wrk $wrk_share %)"
}

# The number of CPUs in a taskset list such as 0-3,8.
count_cpus() {
  awk -v set="$1" 'BEGIN {
    n = split(set, parts, ","); count = 0
    for (i = 1; i <= n; i++) {
      if (split(parts[i], range, "-") == 2) count += range[2] - range[1] + 1; else count++
    }
    print count
  }'
}
wrk_threads=$(count_cpus "$wrk_cpus")
[ "$wrk_threads" -le 16 ] || wrk_threads=16
ticks=$(getconf CLK_TCK)
median() { sort -n | sed -n "$(((rounds + 1) / 2))p"; }
echo "nginx and the stand-in on the same CPUs, wrk on CPUs $wrk_cpus, 16 connections," \
  "$seconds s a run, $rounds rounds; registrations a second (server CPU time a request," \
  "wrk's use of its CPUs)"
for cpus in $cpu_sets; do
  workers=$(count_cpus "$cpus")
  for name in nginx memory store; do rm -f "$work/$name.rates" "$work/$name.cpu"; done
  round=1
  while [ "$round" -le "$rounds" ]; do
    start_nginx "$cpus" "$workers"
    # shellcheck disable=SC2046 # the workers' process ids, one word each
    n=$(measure nginx $(pgrep -P "$nginx_pid"))
    stop_nginx
    start_devserver "$cpus"
    m=$(measure memory "$server_pid")
    stop_devserver
    rm -f "$store_dir/bench-store.db" "$store_dir/bench-store.db-wal" "$store_dir/bench-store.db-shm"
    start_devserver "$cpus" --store "$store_dir/bench-store.db"
    s=$(measure store "$server_pid")
    stop_devserver
    echo "CPUs $cpus, round $round: nginx $n, in memory $m, with --store $s"
    round=$((round + 1))
  done
  rm -f "$store_dir/bench-store.db" "$store_dir/bench-store.db-wal" "$store_dir/bench-store.db-shm"
  n=$(median <"$work/nginx.rates")
  m=$(median <"$work/memory.rates")
  s=$(median <"$work/store.rates")
  nc=$(median <"$work/nginx.cpu")
  mc=$(median <"$work/memory.cpu")
  sc=$(median <"$work/store.cpu")
  awk -v cpus="$cpus" -v w="$workers" -v n="$n" -v m="$m" -v s="$s" -v nc="$nc" -v mc="$mc" \
    -v sc="$sc" 'BEGIN {
    printf "CPUs %s (%d), medians: nginx %d/s (%.1f us), in memory %d/s (%.1f us), with --store %d/s (%.1f us)\n", cpus, w, n, nc, m, mc, s, sc
    printf "CPUs %s (%d), ratio to nginx: in memory %.2f (CPU a request: %.2f), with --store %.2f (%.2f)\n", cpus, w, m / n, nc / mc, s / n, nc / sc
  }'
done
