#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How long small requests wait behind large registrations in memory.

  devserver_loop_wait.py --server build/tools/quorvex-devserver
                         [--cpus 0] [--client-cpus 1-3] [--large 3]
                         [--connections 1] [--seconds 6]

The server runs with its in-memory store on --cpus (taskset; one event
loop for each CPU), the clients on --client-cpus.  Small requests (a
verification of one digest, and a registration of one digest) are timed
one after another on each of --connections kept-alive connections: first
alone (the baseline), then while --large clients each register 100,000
digests (the most a request holds) again and again.  It prints, for each
phase, how many small requests were answered and their median, 99th
percentile and slowest time, and whether the goal was met: a slowest
small request under 20 ms beside the large registrations.  The large ones run in processes of
their own, so that the timing client shares no interpreter lock with them.
"""

import argparse
import http.client
import multiprocessing
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

KEY, CREDENTIAL = "bench-key", "bench-credential"
HEADERS = {"X-ApiKey": f"{KEY} {CREDENTIAL}",
           "Content-Type": "application/x-www-form-urlencoded"}
LARGE_DIGESTS = 100_000


def start(program, cpus):
    argv = ["taskset", "-c", cpus, program, "--port", "0", "--apiKey", KEY,
            "--apiCredential", CREDENTIAL, "--memory-store-limit", str(4 << 30)]
    log = tempfile.TemporaryFile()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=log)
    line = process.stdout.readline().decode().strip()
    if not line:
        raise RuntimeError("the server did not start")
    rest = line[len("http://"):]
    host, port = rest.split("/", 1)[0].rsplit(":", 1)
    return process, host, int(port), "/" + rest.split("/", 1)[1]


def pin(cpus):
    if cpus and hasattr(os, "sched_setaffinity"):
        chosen = set()
        for part in cpus.split(","):
            first, _, last = part.partition("-")
            chosen.update(range(int(first), int(last or first) + 1))
        os.sched_setaffinity(0, chosen)


def large_client(address, index, stop, client_cpus, registered):
    pin(client_cpus)
    host, port, base = address
    connection = http.client.HTTPConnection(host, port, timeout=120)
    round_ = 0
    while not stop.is_set():
        first = (index * 1000 + round_) * LARGE_DIGESTS
        body = "hashes=" + ",".join(f"{first + d:064x}" for d in range(LARGE_DIGESTS))
        connection.request("POST", base + "/API/v4/register", body=body, headers=HEADERS)
        answer = connection.getresponse()
        answer.read()
        if answer.status == 200:
            with registered.get_lock():
                registered.value += 1
        round_ += 1


def small_client(address, index, seconds, client_cpus, results):
    """Times small requests one after another on one connection: a
    verification and a registration of one digest in turn."""
    pin(client_cpus)
    host, port, base = address
    connection = http.client.HTTPConnection(host, port, timeout=60)
    times = {"verify": [], "register": []}
    until = time.monotonic() + seconds
    n = 0
    while time.monotonic() < until:
        kind = "verify" if n % 2 == 0 else "register"
        if kind == "verify":
            endpoint, body = "/API/v4/verify", f"verifyDocHashes={n:064x}"
        else:
            endpoint, body = "/API/v4/register", f"hashes={(index << 40) + n:064x}"
        started = time.perf_counter()
        connection.request("POST", base + endpoint, body=body, headers=HEADERS)
        answer = connection.getresponse()
        answer.read()
        times[kind].append((time.perf_counter() - started) * 1000)
        if answer.status != 200:
            raise RuntimeError(f"{endpoint}: {answer.status}")
        n += 1
    results.put(times)


def time_small(address, seconds, connections, client_cpus, phase):
    """Latencies in ms of small requests, each connection in a process."""
    results = multiprocessing.Queue()
    clients = [multiprocessing.Process(target=small_client,
                                       args=(address, (phase << 8) + i, seconds, client_cpus,
                                             results))
               for i in range(connections)]
    for client in clients:
        client.start()
    times = {"verify": [], "register": []}
    for _ in clients:
        for kind, some in results.get().items():
            times[kind].extend(some)
    for client in clients:
        client.join()
    return times


GOAL_MS = 20


def summary(name, times):
    """Prints each kind's line; returns the slowest of all, in ms."""
    slowest = 0.0
    for kind, some in times.items():
        some = sorted(some)
        p99 = some[min(len(some) - 1, int(len(some) * 0.99))]
        print(f"{kind + ', ' + name:<42} {len(some):>8} {statistics.median(some):>9.2f} "
              f"{p99:>9.2f} {some[-1]:>9.2f}")
        slowest = max(slowest, some[-1])
    return slowest


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", required=True)
    parser.add_argument("--cpus", default="0")
    parser.add_argument("--client-cpus", default="1-3")
    parser.add_argument("--large", type=int, default=3)
    parser.add_argument("--connections", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=6)
    options = parser.parse_args()
    pin(options.client_cpus)
    process, host, port, base = start(options.server, options.cpus)
    address = (host, port, base)
    try:
        print(f"server on CPUs {options.cpus}, clients on {options.client_cpus}; "
              f"{options.connections} small connection(s), {options.large} large client(s)")
        print(f"{'small requests':<42} {'answered':>8} {'median ms':>9} {'p99 ms':>9} "
              f"{'max ms':>9}")
        summary("alone", time_small(address, options.seconds / 2, options.connections,
                                    options.client_cpus, 0))
        stop = multiprocessing.Event()
        registered = multiprocessing.Value("i", 0)
        large = [multiprocessing.Process(target=large_client,
                                         args=(address, i, stop, options.client_cpus, registered))
                 for i in range(options.large)]
        for one in large:
            one.start()
        # Under way: the first bodies are sent and being stored.
        time.sleep(1.0)
        times = time_small(address, options.seconds, options.connections, options.client_cpus, 1)
        stop.set()
        for one in large:
            one.join()
        slowest = summary(f"beside {options.large} x 100,000 digests", times)
        print(f"large registrations answered 200 meanwhile: {registered.value}")
        verdict = ("met" if slowest < GOAL_MS
                   else f"missed by {slowest - GOAL_MS:.2f} ms")
        print(f"slowest small request beside them: {slowest:.2f} ms "
              f"(goal: under {GOAL_MS} ms: {verdict})")
    finally:
        process.terminate()
        process.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
