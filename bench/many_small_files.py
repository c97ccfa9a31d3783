#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Hashing many small documents, for comparing builds side by side.

    python3 bench/many_small_files.py [--files N] [--runs R] PROGRAM...

Makes N files of 100 KiB (default 3,000) in a temporary folder, serves a
loopback endpoint that reads each registration and answers "{}", and runs
every PROGRAM (a quorvex-cli, such as an older build's beside this one)
interleaved R times (default 21) two ways: with the files as --submitFile,
and with their digests given as --submitHashes.  Prints, per program, the
medians and their difference: the time the files cost.
"""
import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
import instant_server  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    server, url = instant_server.start()
    environment = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}

    with tempfile.TemporaryDirectory() as folder:
        files, digests = [], []
        for i in range(args.files):
            data = os.urandom(100 * 1024)
            path = os.path.join(folder, "f%05d" % i)
            with open(path, "wb") as out:
                out.write(data)
            files.append(path)
            digests.append(hashlib.sha256(data).hexdigest())
        common = ["--server", url, "--apiKey", "K", "--apiCredential", "C"]
        by_file = [a for path in files for a in ("--submitFile", path)]
        # One argument may hold at most 128 KiB on Linux: 1,000 digests each.
        given = [a for i in range(0, len(digests), 1000)
                 for a in ("--submitHashes", ",".join(digests[i:i + 1000]))]

        def seconds(command):
            start = time.perf_counter()
            subprocess.run(command, stdout=subprocess.DEVNULL, check=True, env=environment)
            return time.perf_counter() - start

        times = {p: ([], []) for p in args.programs}
        for _ in range(args.runs):
            for program in args.programs:
                times[program][0].append(seconds([program] + common + by_file))
                times[program][1].append(seconds([program] + common + given))
    for program, (files_run, given_run) in times.items():
        a, b = statistics.median(files_run), statistics.median(given_run)
        print("%s: files %.1f ms, digests given %.1f ms, difference %.1f ms"
              % (program, a * 1000, b * 1000, (a - b) * 1000))


if __name__ == "__main__":
    main()
