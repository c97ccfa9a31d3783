#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Soak, throughput and memory figures for quorvex-devserver.

  devserver_soak.py --server build/tools/quorvex-devserver [--baseline OLD] [--rounds 20]

soak        rounds of load (16 clients, 10 digests a request), each ended by
            kill -9 at a random moment and followed by a restart on the same
            store: acknowledged registrations lost, requests stored in part.
throughput  requests per second of the same load with --store, for the
            server and, given --baseline, an earlier build, with 10 digests
            and with 1 digest a request; verify latency while a registration
            of 100,000 digests (the most a request holds) commits.
memory      peak resident memory of the server under each bad input, and
            how many of 10,000 connections at once past --max-connections
            are answered.
"""

import argparse
import http.client
import json
import os
import random
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

KEY, CREDENTIAL = "bench-key", "bench-credential"
HEADERS = {"X-ApiKey": f"{KEY} {CREDENTIAL}",
           "Content-Type": "application/x-www-form-urlencoded"}


class Server:
    def __init__(self, program, store=None, extra=()):
        argv = [program, "--port", "0", "--apiKey", KEY, "--apiCredential", CREDENTIAL]
        if store:
            argv += ["--store", store]
        self.log = tempfile.TemporaryFile()
        env = {"PATH": "/usr/bin:/bin"}
        self.process = subprocess.Popen(argv + list(extra), stdout=subprocess.PIPE,
                                        stderr=self.log, env=env)
        line = self.process.stdout.readline().decode().strip()
        if not line:
            raise RuntimeError("the server did not start")
        rest = line[len("http://"):]
        self.host, port = rest.split("/", 1)[0].rsplit(":", 1)
        self.port = int(port)
        self.base = "/" + rest.split("/", 1)[1]

    def post(self, endpoint, body, timeout=60):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            connection.request("POST", self.base + endpoint, body=body, headers=HEADERS)
            answer = connection.getresponse()
            return answer.status, answer.read()
        finally:
            connection.close()

    def peak_rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def stop(self, sig=signal.SIGTERM):
        self.process.send_signal(sig)
        self.process.wait(timeout=30)


def digest(n):
    return "%064x" % n


def registered(server, hashes):
    found = set()
    for start in range(0, len(hashes), 2000):
        chunk = hashes[start:start + 2000]
        status, body = server.post("/API/v4/verify", "verifyDocHashes=" + ",".join(chunk))
        if status != 200:
            raise RuntimeError(f"verify answered {status}")
        for result in json.loads(body)["results"]:
            if result["registered"]:
                found.add(result["hash"])
    return found


def load(server, clients, stop, counter_base, acknowledged, sent, lock):
    def client(index):
        serial = 0
        while not stop.is_set():
            batch = [digest(counter_base + index * 10_000_000 + serial * 10 + d) for d in range(10)]
            serial += 1
            with lock:
                sent.append(batch)
            try:
                status, _ = server.post("/API/v4/register", "hashes=" + ",".join(batch), timeout=10)
            except (OSError, http.client.HTTPException):
                continue
            if status == 200:
                with lock:
                    acknowledged.append(batch)
    threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
    for thread in threads:
        thread.start()
    return threads


def soak(program, rounds):
    scratch = tempfile.mkdtemp()
    store = os.path.join(scratch, "soak.db")
    acknowledged, sent, lock = [], [], threading.Lock()
    starts = 0
    for round_ in range(rounds):
        server = Server(program, store)
        starts += 1
        stop = threading.Event()
        threads = load(server, 16, stop, round_ * 1_000_000_000, acknowledged, sent, lock)
        time.sleep(random.uniform(0.2, 1.5))
        server.stop(signal.SIGKILL)
        stop.set()
        for thread in threads:
            thread.join()
    server = Server(program, store)
    starts += 1
    everything = [h for batch in sent for h in batch]
    found = registered(server, everything)
    lost = sum(1 for batch in acknowledged for h in batch if h not in found)
    partial = sum(1 for batch in sent if 0 < sum(h in found for h in batch) < len(batch))
    server.stop()
    shutil.rmtree(scratch)
    print(f"soak: {rounds} rounds of kill -9, {starts} starts, "
          f"{len(acknowledged)} requests ({10 * len(acknowledged)} registrations) acknowledged, "
          f"{lost} registrations lost, {partial} requests stored in part")


def throughput(program, load_tool, fresh, digests=10, seconds=4):
    """Requests per second of devserver_load: 16 clients, `digests` a request."""
    scratch = tempfile.mkdtemp()
    server = Server(program, os.path.join(scratch, "throughput.store"))
    argv = [load_tool, f"http://{server.host}:{server.port}{server.base}", f"{KEY} {CREDENTIAL}",
            str(seconds), "16", str(digests)] + (["fresh"] if fresh else [])
    rate = float(subprocess.run(argv, capture_output=True, text=True, check=True).stdout)
    server.stop()
    shutil.rmtree(scratch)
    return rate


def verify_during_big_commit(program):
    scratch = tempfile.mkdtemp()
    server = Server(program, os.path.join(scratch, "big.db"))
    server.post("/API/v4/register", "hashes=" + digest(1))
    body = "hashes=" + ",".join(digest(10 + i) for i in range(100_000))
    done = {}

    def big():
        start = time.monotonic()
        done["status"], _ = server.post("/API/v4/register", body, timeout=300)
        done["seconds"] = time.monotonic() - start

    thread = threading.Thread(target=big)
    thread.start()
    latencies = []
    while thread.is_alive():
        start = time.monotonic()
        status, _ = server.post("/API/v4/verify", "verifyDocHashes=" + digest(1))
        if status == 200:
            latencies.append(time.monotonic() - start)
        time.sleep(0.01)
    thread.join()
    server.stop()
    shutil.rmtree(scratch)
    latencies.sort()
    worst = latencies[-1] * 1000 if latencies else float("nan")
    median = latencies[len(latencies) // 2] * 1000 if latencies else float("nan")
    print(f"100,000-digest registration: {done.get('status')} in {done.get('seconds', 0):.2f} s; "
          f"{len(latencies)} verifies answered meanwhile, median {median:.1f} ms, worst {worst:.1f} ms")


def many_connections(server, count, first_bytes=b""):
    """`count` connections, each sent what the system takes at once of
    `first_bytes`, closed after 2 s."""
    sockets = []
    for _ in range(count):
        s = socket.create_connection((server.host, server.port))
        s.setblocking(False)
        try:
            if first_bytes:
                s.send(first_bytes)
        except BlockingIOError:
            pass
        sockets.append(s)
    time.sleep(2)
    for s in sockets:
        s.close()


def past_the_limit(program, count=10_000):
    server = Server(program, extra=("--max-connections", "100"))
    request = (f"POST {server.base}/API/v4/verify HTTP/1.1\r\nHost: x\r\n"
               "Content-Length: 0\r\nConnection: close\r\n\r\n").encode()
    sockets = []
    for _ in range(count):  # all sent before any is read
        s = socket.create_connection((server.host, server.port))
        try:
            s.send(request)
        except OSError:
            pass
        sockets.append(s)
    busy = unanswered = 0
    for s in sockets:
        s.settimeout(10)
        answer = b""
        try:
            while chunk := s.recv(65536):
                answer += chunk
        except OSError:
            pass
        s.close()
        busy += answer.startswith(b"HTTP/1.1 503 ") and b"\r\nRetry-After: 1\r\n" in answer
        unanswered += not answer
    print(f"{count:,} connections at once, --max-connections 100: {busy:,} answered 503 with "
          f"Retry-After: 1, {unanswered:,} closed unanswered, the rest served")
    server.stop()


def memory(program):
    # Thousands of connections: as many descriptors as the system lets us.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 20_000)), hard))
    scratch = tempfile.mkdtemp()
    server = Server(program, os.path.join(scratch, "memory.db"))
    base = server.base
    unfinished_head = (f"POST {base}/API/v4/register HTTP/1.1\r\nX-Filler: ".encode() +
                       b"f" * 65_450)

    def flood_headers():
        with socket.create_connection((server.host, server.port)) as s:
            s.sendall(f"POST {base}/API/v4/register HTTP/1.1\r\nHost: x\r\n".encode())
            try:
                for i in range(200_000):
                    s.sendall(b"X-Flood-%d: %s\r\n" % (i, b"f" * 1000))
            except OSError:
                pass

    def big_unknown():
        with socket.create_connection((server.host, server.port)) as s:
            s.sendall(b"POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 500000000\r\n\r\n")
            try:
                for _ in range(500):
                    s.sendall(b"x" * 1_000_000)
            except OSError:
                pass

    def parallel_bodies(valid):
        item = digest(5) if valid else "z" * 64

        def one(n):
            # Bad ones as large as a body may be; valid ones as many as a request may hold.
            body = "hashes=" + ",".join([item] * (100_000 if valid else 960_000))
            try:
                server.post("/API/v4/register", body, timeout=300)
            except (OSError, http.client.HTTPException):
                pass
        threads = [threading.Thread(target=one, args=(n,)) for n in range(14)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    def long_item():
        server.post("/API/v4/register", "hashes=" + "z" * 63_000_000, timeout=120)

    def trickle():
        sockets = []
        for _ in range(64):
            s = socket.create_connection((server.host, server.port))
            s.sendall(b"P")
            sockets.append(s)
        start = time.monotonic()
        server.post("/API/v4/register", "hashes=" + digest(6))
        answered = time.monotonic() - start
        for s in sockets:
            s.close()
        return answered

    def long_callback():
        server.post("/API/v4/register",
                    "hashes=" + digest(7) + "&callback=http://127.0.0.1/" + "c" * 30_000)

    for label, action in [("3,990 idle connections", lambda: many_connections(server, 3990)),
                          ("3,990 unfinished 65,500-byte heads",
                           lambda: many_connections(server, 3990, unfinished_head)),
                          ("header flood", flood_headers),
                          ("500 MB body to an unknown path", big_unknown),
                          ("14 parallel 62 MB bodies of bad digests", lambda: parallel_bodies(False)),
                          ("14 parallel bodies of 100,000 digests", lambda: parallel_bodies(True)),
                          ("one 63 MB item", long_item),
                          ("30,000-character callback", long_callback)]:
        action()
        peak = server.peak_rss_kib()
        alive = server.post("/API/v4/verify", "verifyDocHashes=" + digest(1))[0] == 200
        print(f"memory after {label}: peak {peak / 1024:.0f} MiB, "
              f"{'still serving' if alive else 'NOT SERVING'}")
    answered = trickle()
    print(f"64 connections trickling their heads: a registration answered in {answered * 1000:.0f} ms")
    server.stop()
    shutil.rmtree(scratch)
    past_the_limit(program)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--baseline", help="an earlier quorvex-devserver to compare throughput with")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--load", help="devserver_load (default: beside the server, in bench/)")
    parser.add_argument("--only", choices=["soak", "throughput", "memory"])
    args = parser.parse_args()
    if args.only in (None, "soak"):
        soak(args.server, args.rounds)
    if args.only in (None, "throughput"):
        load_tool = args.load or os.path.join(os.path.dirname(args.server), "..", "bench",
                                              "devserver_load")
        programs = [("this build", args.server)] + ([("baseline", args.baseline)] if args.baseline else [])
        for fresh, digests in ((False, 10), (True, 10), (False, 1)):
            rates = {label: [] for label, _ in programs}
            for _ in range(5):  # interleaved, so each sees the same machine
                for label, program in programs:
                    rates[label].append(throughput(program, load_tool, fresh, digests))
            for label, values in rates.items():
                values.sort()
                print(f"throughput {label}: median {values[2]:.0f} requests/s "
                      f"(runs {', '.join('%.0f' % v for v in values)}; 16 clients, {digests} "
                      f"digest{'s' if digests > 1 else ''} a request, --store, "
                      f"{'a new connection a request' if fresh else 'kept-alive connections'})")
        verify_during_big_commit(args.server)
    if args.only in (None, "memory"):
        memory(args.server)


if __name__ == "__main__":
    sys.exit(main())
