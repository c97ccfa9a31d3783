#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What heads waiting for room in the heads' budget cost the stand-in.

Opens --heads connections (default 3,990) that each send an unfinished
head of --size bytes (default 15,000; together more than the 16 MiB
budget, so that the later ones wait for room), lets the server settle,
then reads its CPU time from /proc/PID/stat over --seconds (default 10)
and prints it as a share of one core. Linux only.

  python3 bench/devserver_waiting_heads.py --program build/tools/quorvex-devserver
"""

import argparse
import os
import resource
import socket
import subprocess
import time


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/tools/quorvex-devserver")
    parser.add_argument("--heads", type=int, default=3990)
    parser.add_argument("--size", type=int, default=15000)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, args.heads + 200), hard))
    server = subprocess.Popen([args.program, "--port", "0", "--head-deadline-ms", "600000"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    heads = []
    try:
        port = int(server.stdout.readline().strip().rsplit(":", 1)[1].split("/")[0])
        unfinished = b"POST /platform/API/v4/register HTTP/1.1\r\nX-Filler: "
        unfinished += b"f" * (args.size - len(unfinished))
        for _ in range(args.heads):
            s = socket.create_connection(("127.0.0.1", port))
            s.setblocking(False)
            try:
                s.send(unfinished)
            except BlockingIOError:
                pass
            heads.append(s)
        time.sleep(2)  # every head read as far as the budget lets it
        start, before = time.monotonic(), cpu_seconds(server.pid)
        time.sleep(args.seconds)
        used = cpu_seconds(server.pid) - before
        wall = time.monotonic() - start
        waiting = max(0, args.heads - (16 << 20) // args.size)
        print("%d heads of %d bytes (about %d waiting for room), %.0f s: %.2f s of CPU, "
              "%.1f %% of a core" % (args.heads, args.size, waiting, wall, used, 100 * used / wall))
    finally:
        for s in heads:
            s.close()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
