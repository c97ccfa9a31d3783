#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Hashing throughput against the number of CPUs, beside the usual tools.

    python3 bench/cpu_scaling.py --program build/src/quorvex-cli \\
        [--cpus 1,2,4,8,15] [--runs 3] [--files 16] [--mib 128] > figures.csv

Makes FILES files of MIB MiB in a temporary folder (2 GiB by default),
reads them once into the page cache, and for each CPU count N runs, kept
to the first N CPUs this process may use (sched_setaffinity, inherited),
interleaved RUNS times: the program registering every file (against a
loopback sink that answers at once), `xargs -P N -n 1 openssl dgst
-sha256` and `sha256sum` of all the files.  Writes CSV on standard
output: tool, cpus, the median seconds, the GB/s that makes, and a
comment line naming the machine and the load; bench/plot_performance.py
draws it.  Linux only (CPU affinity).
"""
import argparse
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
import instant_server  # noqa: E402


def machine():
    model = platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d CPUs, %s %s" % (model, len(os.sched_getaffinity(0)), platform.system(),
                                  platform.release())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--cpus", default="")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--files", type=int, default=16)
    parser.add_argument("--mib", type=int, default=128)
    args = parser.parse_args()
    if not hasattr(os, "sched_setaffinity"):
        sys.exit("cpu_scaling: needs CPU affinity (Linux)")
    usable = sorted(os.sched_getaffinity(0))
    counts = [int(c) for c in args.cpus.split(",")] if args.cpus else sorted(
        {c for c in (1, 2, 4, 8, len(usable)) if c <= len(usable)})

    server, url = instant_server.start()
    environment = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    with tempfile.TemporaryDirectory() as folder:
        files = []
        block = os.urandom(1 << 20)
        for i in range(args.files):
            path = os.path.join(folder, "f%02d" % i)
            with open(path, "wb") as out:
                for _ in range(args.mib):
                    out.write(block[i:] + block[:i])
            files.append(path)
        total = args.files * args.mib * (1 << 20)
        tools = {
            "quorvex-cli": [args.program, "--server", url, "--apiKey", "K", "--apiCredential", "C"]
            + [a for path in files for a in ("--submitFile", path)],
            "xargs -P openssl": None,
            "sha256sum": ["sha256sum"] + files,
        }
        listing = "".join(path + "\n" for path in files).encode()

        def seconds(tool, cpus):
            command = tools[tool] or ["xargs", "-P", str(cpus), "-n", "1", "openssl", "dgst",
                                      "-sha256"]
            start = time.perf_counter()
            subprocess.run(command, input=listing if tools[tool] is None else None,
                           stdout=subprocess.DEVNULL, check=True, env=environment)
            return time.perf_counter() - start

        print("# SPDX-License-Identifier: MIT")
        print("# %s; %s; load average %.1f at the start; %d files of %d MiB in the page cache, "
              "medians of %d interleaved runs" % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                                                  machine(), os.getloadavg()[0], args.files,
                                                  args.mib, args.runs))
        print("tool,cpus,seconds,gb_per_s")
        for tool in tools:  # warms the page cache, untimed
            seconds(tool, len(usable))
        for cpus in counts:
            os.sched_setaffinity(0, usable[:cpus])
            times = {tool: [] for tool in tools}
            for _ in range(args.runs):
                for tool in tools:
                    times[tool].append(seconds(tool, cpus))
            for tool in tools:
                median = statistics.median(times[tool])
                print("%s,%d,%.3f,%.2f" % (tool, cpus, median, total / median / 1e9), flush=True)
            os.sched_setaffinity(0, usable)
    server.shutdown()


if __name__ == "__main__":
    main()
