#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Documents as users meet them: not in the page cache, and very many.

    python3 bench/cold_cache_bench.py --program PATH [--baseline PATH]
        [--sha256-speed PATH] [--workdir DIR] [--rounds N] [--quick]
        [--only cold|big|medium|small|growth|syscalls] [--big-mib N]
        [--medium-count N]

Cold part (needs root: it empties the page cache with
`sync; echo 3 > /proc/sys/vm/drop_caches` before every timed run, and says
so and skips the part otherwise):
  - one 4 GiB file (--big-mib) against the disk's own speed (`dd
    iflag=direct bs=4M`) and one core's hashing (sha256_speed, same run):
    the larger of the two is the limit;
  - 64 files of 64 MiB (--medium-count) against `xargs -P(CPUs) -n1 cat`,
    by the median and by the slowest run;
  - 20,000 files of 16 KiB in 100 folders against `xargs -P(CPUs) -n200
    cat` plus the registration (the same digests given, files unread).
Growth part (warm): 100; 1,000; 10,000 and 100,000 files of 4 KiB, each
run minus the run with the same digests given, per file.
Syscalls part: `strace -c -f` of the 100,000-file run, calls a file.

Every program registers against a loopback sink of this script's own that
reads the request and answers "{}".  Runs are interleaved (A B A B ...)
for `--rounds` rounds (default 5); each case prints the min, median and
max of its runs, and the goals are judged by the medians (and, for the
many large files, by the slowest run too), with the load average before
each part.  Peak memory comes from /usr/bin/time.
The stack limit of the programs started is raised to 64 MiB so that
100,000 paths fit on one command line.  The data (about 8.7 GiB) is made
once in --workdir (default /tmp/quorvex-cold-bench) and kept for the next
run; remove it by hand.  --quick uses tiny sizes, does not drop caches,
and means nothing but that the script still works.
"""
import argparse
import hashlib
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
import instant_server  # noqa: E402

DROP = "/proc/sys/vm/drop_caches"
KIB = 1024
MIB = 1024 * KIB


def load():
    return "load %.2f %.2f %.2f" % os.getloadavg()


def can_drop_caches():
    if os.geteuid() != 0 or not os.access(DROP, os.W_OK):
        return False
    try:
        drop_caches()
    except OSError:
        return False
    return True


def drop_caches():
    os.sync()
    with open(DROP, "w") as f:
        f.write("3\n")


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 16 * MIB)
            f.write(os.urandom(n))
            left -= n


def make_tree(root, folders, per_folder, size):
    """folders x per_folder files of `size` bytes; the paths, in order."""
    marker = os.path.join(root, ".complete")
    paths = [os.path.join(root, "d%03d" % d, "f%04d" % f)
             for d in range(folders) for f in range(per_folder)]
    if os.path.exists(marker):
        return paths
    shutil.rmtree(root, ignore_errors=True)
    for d in range(folders):
        os.makedirs(os.path.join(root, "d%03d" % d))
    block = os.urandom(size * 64)
    for i, path in enumerate(paths):
        with open(path, "wb") as f:
            # Distinct contents: the index first, then a slice of random bytes.
            f.write(i.to_bytes(8, "little"))
            start = (i * 4099) % (len(block) - size)
            f.write(block[start:start + size - 8])
    open(marker, "w").close()
    return paths


def make_file(path, size):
    marker = path + ".complete"
    if not os.path.exists(marker):
        write_random(path, size)
        open(marker, "w").close()
    return path


def sha256_hex(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(1 << 20)
            if not b:
                return h.hexdigest()
            h.update(b)


def digests_of(paths, cache):
    if os.path.exists(cache):
        with open(cache) as f:
            digests = f.read().split()
        if len(digests) == len(paths):
            return digests
    digests = [sha256_hex(p) for p in paths]
    with open(cache, "w") as f:
        f.write("\n".join(digests) + "\n")
    return digests


class Runner:
    def __init__(self, url, quick):
        self.url = url
        self.quick = quick
        self.rss_file = tempfile.mktemp(prefix="quorvex-cold-rss.")

    def register(self, program, files=(), digests=()):
        argv = [program, "--server", self.url, "--apiKey", "K", "--apiCredential", "C"]
        for path in files:
            argv += ["--submitFile", path]
        for i in range(0, len(digests), 1000):
            argv += ["--submitHashes", ",".join(digests[i:i + 1000])]
        return argv

    def run(self, argv, stdin=None, cold=False, memory=False, shell=False):
        """(seconds, peak KiB or None) of one run; caches emptied first if cold."""
        if cold:
            drop_caches()
        if memory:
            argv = ["/usr/bin/time", "-f", "%M", "-o", self.rss_file] + argv
        start = time.perf_counter()
        done = subprocess.run(argv, stdin=stdin, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, shell=shell)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("cold_cache_bench: %s failed (%d): %s" %
                     (argv[0] if not shell else argv, done.returncode,
                      done.stderr.decode(errors="replace")[-500:]))
        rss = None
        if memory:
            with open(self.rss_file) as f:
                rss = int(f.read().split()[-1])
        return seconds, rss


def interleaved(runner, commands, rounds):
    """commands: (label, callable returning (s, rss)); medians per label."""
    samples = {label: [] for label, _ in commands}
    rss = {label: [] for label, _ in commands}
    for _ in range(rounds):
        for label, command in commands:
            s, r = command()
            samples[label].append(s)
            if r is not None:
                rss[label].append(r)
    return ({k: statistics.median(v) for k, v in samples.items()},
            {k: max(v) for k, v in rss.items() if v},
            samples)


def spread(values):
    """min, median and max of the runs: a median alone hides the slow ones."""
    return "min %.3f, median %.3f, max %.3f" % (min(values), statistics.median(values),
                                                max(values))


def cold_part(args, runner, programs, cpus, sizes, report):
    if args.quick:
        cold = False
        print("cold: --quick, caches are not dropped (figures mean nothing)")
    elif not can_drop_caches():
        print("cold: SKIPPED: emptying the page cache needs root (%s)" % DROP)
        return
    else:
        cold = True
        print("cold: the page cache is emptied before every timed run")
    if args.only in (None, "cold", "big"):
        big_part(args, runner, programs, sizes, cold, report)
    if args.only in (None, "cold", "medium"):
        medium_part(args, runner, programs, cpus, sizes, cold, report)
    if args.only in (None, "cold", "small"):
        small_part(args, runner, programs, cpus, sizes, cold, report)


def list_file(args, name, paths):
    path = os.path.join(args.workdir, name)
    with open(path, "w") as f:
        f.write("\n".join(paths) + "\n")
    return path


def cat(runner, cpus, listing, n, cold):
    return lambda: runner.run("xargs -P%d -n%d cat >/dev/null <%s" % (cpus, n, listing),
                              cold=cold, shell=True)


def big_part(args, runner, programs, sizes, cold, report):
    big = make_file(os.path.join(args.workdir, "big%d" % (sizes["big"] // MIB)), sizes["big"])
    speed = subprocess.run([args.sha256_speed, "--seconds", "0.2" if args.quick else "2",
                            "--threads", "1"], capture_output=True, text=True, check=True)
    one_core = float(speed.stdout.split("\n")[0].split()[1])
    hash_limit = sizes["big"] / one_core
    print("cold 1 file of %d MiB (%s)" % (sizes["big"] // MIB, load()))
    commands = [("dd", lambda: runner.run(["dd", "if=" + big, "of=/dev/null", "bs=4M",
                                          "iflag=direct", "status=none"], cold=cold))]
    for name, program in programs:
        commands.append((name, lambda p=program: runner.run(runner.register(p, [big]),
                                                          cold=cold, memory=True)))
    med, rss, samples = interleaved(runner, commands, args.rounds)
    limit = max(med["dd"], hash_limit)
    print("  disk direct read %.3f s (%s); one core's hashing %.3f s (%.2f GB/s)"
          % (med["dd"], spread(samples["dd"]), hash_limit, one_core / 1e9))
    for name, _ in programs:
        print("  %s %.3f s (%s) = %.2f x the limit %.3f s; peak %d KiB"
              % (name, med[name], spread(samples[name]), med[name] / limit, limit, rss[name]))
        report.append(("cold %d MiB vs max(disk, one core)" % (sizes["big"] // MIB), name,
                       med[name] / limit, 1.15))


def medium_part(args, runner, programs, cpus, sizes, cold, report):
    count, size = sizes["medium_count"], sizes["medium"]
    medium = make_tree(os.path.join(args.workdir, "medium%d" % count), 1, count, size)
    listing = list_file(args, "medium.list", medium)
    print("cold %d x %d MiB (%s)" % (count, size // MIB, load()))
    commands = [("cat", cat(runner, cpus, listing, 1, cold))]
    for name, program in programs:
        commands.append((name, lambda p=program: runner.run(runner.register(p, medium),
                                                          cold=cold, memory=True)))
    med, rss, samples = interleaved(runner, commands, args.rounds)
    print("  xargs -P%d -n1 cat %.3f s (%s)" % (cpus, med["cat"], spread(samples["cat"])))
    what = "cold %d x %d MiB" % (count, size // MIB)
    for name, _ in programs:
        slowest = max(samples[name]) / med["cat"]
        print("  %s %.3f s (%s) = %.2f x, the slowest %.2f x; peak %d KiB"
              % (name, med[name], spread(samples[name]), med[name] / med["cat"], slowest,
                 rss[name]))
        print("    runs: " + " ".join("%.3f" % v for v in samples[name]))
        report.append((what + " vs parallel cat", name, med[name] / med["cat"], 1.15))
        report.append((what + ", slowest vs parallel cat's median", name, slowest, 1.25))


def small_part(args, runner, programs, cpus, sizes, cold, report):
    small = make_tree(os.path.join(args.workdir, "small"), sizes["small_folders"], 200, 16 * KIB)
    small_digests = digests_of(small, os.path.join(args.workdir, "small.digests"))
    listing = list_file(args, "small.list", small)
    print("cold %d x 16 KiB in %d folders (%s)" % (len(small), sizes["small_folders"], load()))
    commands = [("cat", cat(runner, cpus, listing, 200, cold))]
    for name, program in programs:
        commands.append((name, lambda p=program: runner.run(runner.register(p, small),
                                                          cold=cold, memory=True)))
        commands.append((name + " given",
                         lambda p=program: runner.run(runner.register(p, digests=small_digests),
                                                      memory=True)))
    med, rss, samples = interleaved(runner, commands, args.rounds)
    print("  xargs -P%d -n200 cat %.3f s (%s)" % (cpus, med["cat"], spread(samples["cat"])))
    for name, _ in programs:
        reference = med["cat"] + med[name + " given"]
        print("  %s %.3f s (%s); digests given %.3f s; = %.2f x cat plus the registration;"
              " peak %d KiB, %+d KiB beyond the digests given"
              % (name, med[name], spread(samples[name]), med[name + " given"],
                 med[name] / reference, rss[name], rss[name] - rss[name + " given"]))
        report.append(("cold 20,000 x 16 KiB vs cat + registration", name,
                       med[name] / reference, 1.1))


def growth_part(args, runner, programs, sizes, report):
    tiny = make_tree("t", sizes["tiny_folders"], 1000, 4 * KIB)
    digests = digests_of(tiny, "t.digests")
    counts = [c for c in (100, 1000, 10000, 100000) if c <= len(tiny)] if not args.quick \
        else [10, 100, 1000]
    print("warm growth, files of 4 KiB, run minus the same digests given (%s)" % load())
    for path in tiny:  # warm
        with open(path, "rb") as f:
            f.read()
    per_file = {}
    for count in counts:
        commands = []
        for name, program in programs:
            commands.append((name, lambda p=program, c=count: runner.run(
                runner.register(p, tiny[:c]), memory=True)))
            # More than 50,000 digests do not fit on a command line (6 MiB
            # of arguments at most, whatever the stack limit): the run with
            # half of them given counts twice, less one start-up.
            given = digests[:count] if count <= 50000 else digests[:count // 2]
            commands.append((name + " given", lambda p=program, g=given: runner.run(
                runner.register(p, digests=g), memory=True)))
            if count > 50000:
                commands.append((name + " given 100", lambda p=program: runner.run(
                    runner.register(p, digests=digests[:100]))))
        med, rss, samples = interleaved(runner, commands, args.rounds)
        for name, _ in programs:
            if count > 50000:
                med[name + " given"] = 2 * med[name + " given"] - med[name + " given 100"]
            cost = (med[name] - med[name + " given"]) / count
            per_file[(name, count)] = (cost, med[name])
            print("  %7d files: %s %.4f s (%s), given %.4f s, %.2f us a file;"
                  " peak %d KiB, %+d KiB beyond the digests given (%s)"
                  % (count, name, med[name], spread(samples[name]), med[name + " given"],
                     cost * 1e6, rss[name], rss[name] - rss[name + " given"], load()))
    top, below = counts[-1], counts[-2]
    for name, _ in programs:
        ratio = per_file[(name, top)][0] / per_file[(name, below)][0]
        report.append(("warm %d vs %d files, per-file cost" % (top, below), name, ratio, 1.2))
    if len(programs) > 1:
        new, old = programs[0][0], programs[1][0]
        ratio = per_file[(new, top)][1] / per_file[(old, top)][1]
        report.append(("warm %d files, time vs %s" % (top, old), new, ratio, 0.6))


def syscalls_part(args, runner, programs, sizes, report):
    strace = shutil.which("strace")
    if not strace:
        print("syscalls: SKIPPED: strace is not installed")
        return
    tiny = make_tree("t", sizes["tiny_folders"], 1000, 4 * KIB)
    out = tempfile.mktemp(prefix="quorvex-strace.")
    print("syscalls, %d files of 4 KiB, strace -c -f (%s)" % (len(tiny), load()))
    # LeakSanitizer cannot run under ptrace: a sanitizer build is traced
    # with its leak check off.
    asan = os.environ.get("ASAN_OPTIONS", "")
    asan = "ASAN_OPTIONS=" + (asan + ":" if asan else "") + "detect_leaks=0"
    for name, program in programs:
        runner.run([strace, "-c", "-f", "-E", asan, "-o", out] + runner.register(program, tiny))
        calls = {}
        with open(out) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 5 and fields[-1] != "total" and fields[3].isdigit():
                    calls[fields[-1]] = int(fields[3])
        os.unlink(out)
        total = sum(calls.values())
        top = sorted(calls.items(), key=lambda kv: -kv[1])[:8]
        print("  %s: %d calls, %.2f a file; %s" % (name, total, total / len(tiny),
              ", ".join("%s %d" % kv for kv in top)))
        report.append(("syscalls a file, %d files" % len(tiny), name, total / len(tiny), 4.5))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--baseline", help="an earlier quorvex-cli, run beside --program")
    parser.add_argument("--sha256-speed", help="default: bench/sha256_speed beside the program")
    parser.add_argument("--workdir", default="/tmp/quorvex-cold-bench")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--only", choices=["cold", "big", "medium", "small", "growth",
                                           "syscalls"])
    parser.add_argument("--big-mib", type=int, default=4096,
                        help="the size of the one large cold file")
    parser.add_argument("--medium-count", type=int, default=64,
                        help="how many cold files of 64 MiB")
    args = parser.parse_args()
    if not args.sha256_speed:
        build = os.path.dirname(os.path.dirname(os.path.abspath(args.program)))
        args.sha256_speed = os.path.join(build, "bench", "sha256_speed")
    args.program = os.path.abspath(args.program)
    if args.baseline:
        args.baseline = os.path.abspath(args.baseline)
    args.sha256_speed = os.path.abspath(args.sha256_speed)
    os.makedirs(args.workdir, exist_ok=True)
    # Paths relative to the data, as short as a user in that folder would type them.
    os.chdir(args.workdir)
    args.workdir = "."
    # 100,000 paths are about 6 MB of arguments: a quarter of the stack limit must hold them.
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    want = 64 * MIB
    if hard == resource.RLIM_INFINITY or hard >= want:
        resource.setrlimit(resource.RLIMIT_STACK, (want, hard))
    for name in list(os.environ):
        if "proxy" in name.lower() or name in ("CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"):
            del os.environ[name]

    if args.quick:
        sizes = dict(big=8 * MIB, medium_count=4, medium=1 * MIB, small_folders=2,
                     tiny_folders=1)
    else:
        sizes = dict(big=args.big_mib * MIB, medium_count=args.medium_count, medium=64 * MIB,
                     small_folders=100, tiny_folders=100)
    cpus = os.cpu_count() or 1
    if hasattr(os, "sched_getaffinity"):
        cpus = len(os.sched_getaffinity(0))

    server, url = instant_server.start()
    runner = Runner(url, args.quick)
    try:
        run_parts(args, runner, cpus, sizes)
    finally:
        if os.path.exists(runner.rss_file):
            os.unlink(runner.rss_file)
        server.shutdown()


def run_parts(args, runner, cpus, sizes):
    programs = [("quorvex-cli", args.program)]
    if args.baseline:
        programs.append(("baseline", args.baseline))
    print("%d CPUs; %d rounds; %s; %s" % (cpus, args.rounds, time.strftime("%Y-%m-%d %H:%M"),
                                        load()))
    report = []
    if args.only in (None, "cold", "big", "medium", "small"):
        cold_part(args, runner, programs, cpus, sizes, report)
    if args.only in (None, "growth"):
        growth_part(args, runner, programs, sizes, report)
    if args.only in (None, "syscalls"):
        syscalls_part(args, runner, programs, sizes, report)
    print("\n| goal | program | ratio | target |\n|---|---|---|---|")
    for goal, name, ratio, target in report:
        print("| %s | %s | %.2f | <= %s | %s" % (goal, name, ratio, target,
                                                  "met" if ratio <= target else "not met"))


if __name__ == "__main__":
    main()
