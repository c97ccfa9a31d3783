#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How long a callback to a target that answers takes while 1,000 wait on
eight targets that take connections and never answer.

Starts the stand-in (in memory, a callback deadline of a minute, so that
no silent callback ends meanwhile), registers 1,000 digests whose
callbacks go to the silent targets, then, --rounds times, one whose
callback goes to a local HTTP server that answers 200, and times each from
the registration's answer to the callback's arrival. Prints the median
and the slowest; the goal is 1 s.

  python3 bench/devserver_callbacks.py --program build/tools/quorvex-devserver
"""

import argparse
import http.server
import socket
import statistics
import subprocess
import threading
import time
import urllib.parse
import urllib.request

KEY, CREDENTIAL = "bench-key", "bench-credential"


class Receiver(http.server.BaseHTTPRequestHandler):
    arrived = {}
    lock = threading.Lock()

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with Receiver.lock:
            Receiver.arrived[self.path] = time.monotonic()
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def register(url, n, callback):
    form = urllib.parse.urlencode({"hashes": "%064x" % n, "callback": callback}).encode()
    request = urllib.request.Request(url + "/API/v4/register", data=form,
                                     headers={"X-ApiKey": KEY + " " + CREDENTIAL})
    with urllib.request.urlopen(request, timeout=30) as answer:
        answer.read()
        return answer.status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/tools/quorvex-devserver")
    parser.add_argument("--waiting", type=int, default=1000)
    parser.add_argument("--silent", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=20)
    args = parser.parse_args()

    silent = []
    for _ in range(args.silent):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(64)
        silent.append(s)
    receiver = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
    threading.Thread(target=receiver.serve_forever, daemon=True).start()
    server = subprocess.Popen([args.program, "--port", "0", "--apiKey", KEY, "--apiCredential",
                               CREDENTIAL, "--callback-deadline-ms", "60000"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        url = server.stdout.readline().strip()
        for n in range(args.waiting):
            port = silent[n % args.silent].getsockname()[1]
            register(url, n, "http://127.0.0.1:%d/silent%d" % (port, n))
        took = []
        for r in range(args.rounds):
            path = "/working%d" % r
            register(url, args.waiting + r,
                     "http://127.0.0.1:%d%s" % (receiver.server_address[1], path))
            answered = time.monotonic()
            while True:
                with Receiver.lock:
                    if path in Receiver.arrived:
                        took.append(Receiver.arrived[path] - answered)
                        break
                if time.monotonic() - answered > 60:
                    took.append(float("inf"))
                    break
                time.sleep(0.0005)
        print("callbacks waiting on %d silent targets: %d" % (args.silent, args.waiting))
        print("a working target's callback, from the answer to its arrival, %d rounds:"
              % args.rounds)
        print("  median %.1f ms, slowest %.1f ms (goal: under 1000 ms)"
              % (1000 * statistics.median(took), 1000 * max(took)))
    finally:
        server.terminate()
        server.wait()
        receiver.shutdown()
        for s in silent:
            s.close()


if __name__ == "__main__":
    main()
