#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets everything up, builds both programs and the stand-in, and runs every
# test; then builds again with AddressSanitizer and UndefinedBehaviorSanitizer,
# once more with ThreadSanitizer, and once as macOS would (clang, LLVM's
# libc++, only POSIX facilities, warnings as errors), and runs the whole
# suite under each.  Last, each fuzz target runs for a while
# (QUORVEX_FUZZ_SECONDS, 30 by default) with clang's libFuzzer, ASan and
# UBSan, starting from its corpus; a fault found fails the run.  The cross
# suite builds every program and test for Linux on 64-bit Arm with
# Debian's cross compiler, warnings as errors, and scans their imports;
# nothing of it runs here (qemu-aarch64's user mode hangs in the first
# pthread_create).
#   test.sh [SUITE...]   run only these, in this order: plain (build),
#                        sanitize (build-sanitize), tsan (build-tsan),
#                        libcxx (build-libcxx), fuzz (build-fuzz),
#                        cross (build-cross); all of them when none is
#                        named
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# As many jobs as CPUs this process may run on; QUORVEX_JOBS=N says how many.
jobs=$("$root/scripts/jobs.sh")

all_suites=(plain sanitize tsan libcxx fuzz cross)
for suite in "$@"; do
  case " ${all_suites[*]} " in
  *" $suite "*) ;;
  *)
    echo "test.sh: no suite '$suite'; the suites: ${all_suites[*]}" >&2
    exit 2
    ;;
  esac
done
[ $# -gt 0 ] || set -- "${all_suites[@]}"

"$root/scripts/setup.sh" --for tests
# GoogleTest and cpp-httplib compiled against libc++ as well, for that
# suite: GoogleTest from the source Debian installs, cpp-httplib from
# Debian's source package (fetched now, so that a download that fails
# fails first).
case " $* " in
*" libcxx "*) "$root/scripts/fetch-httplib.sh" "$root/build-libcxx/cpp-httplib" ;;
esac

run_suite() {
  local build=$1
  shift
  cmake -S "$root" -B "$build" -DBUILD_TESTING=ON "$@"
  cmake --build "$build" -j"$jobs"
  (cd "$build" && ctest --output-on-failure -j"$jobs")
}

cross() {
  "$root/scripts/setup.sh" --for cross
  cmake -S "$root" -B "$root/build-cross" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
    -DBUILD_TESTING=ON -DQUORVEX_WERROR=ON
  cmake --build "$root/build-cross" -j"$jobs"
  cmake --build "$root/build-cross" --target program_imports
}

fuzz() {
  # libFuzzer as Debian ships it is built against libstdc++, so this build
  # keeps clang's default standard library.
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DQUORVEX_FUZZ=ON -DQUORVEX_SANITIZE=ON \
    -DBUILD_TESTING=OFF -DQUORVEX_BUILD_BENCHMARKS=OFF
  cmake --build "$root/build-fuzz" --target quorvex_fuzzers -j"$jobs"
  "$root/scripts/fuzz.sh" "$root/build-fuzz" "${QUORVEX_FUZZ_SECONDS:-30}"
}

for suite in "$@"; do
  case $suite in
  plain) run_suite "$root/build" ;;
  sanitize) run_suite "$root/build-sanitize" -DQUORVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug ;;
  tsan) run_suite "$root/build-tsan" -DQUORVEX_THREAD_SANITIZER=ON ;;
  libcxx)
    CC=clang CXX=clang++ run_suite "$root/build-libcxx" -DQUORVEX_LIBCXX=ON -DQUORVEX_POSIX_ONLY=ON \
      -DQUORVEX_WERROR=ON -DQUORVEX_GTEST_SOURCE_DIR=/usr/src/googletest \
      -DQUORVEX_HTTPLIB_INCLUDE_DIR="$root/build-libcxx/cpp-httplib"
    ;;
  fuzz) fuzz ;;
  cross) cross ;;
  esac
done
