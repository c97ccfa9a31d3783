// SPDX-License-Identifier: MIT
// The machine's SHA-256 speed, the limit that hashing documents is
// measured against: one core, and every CPU this process may run on at
// once, hashing data already in memory.  Each thread hashes its own 1 MiB
// buffer, allocated and written before the clock starts (so no allocation
// and no page fault is timed), in 256 KiB updates, for `seconds` seconds
// after one untimed pass.  Prints two lines, "one-core BYTES_PER_SECOND"
// and "all-cores THREADS BYTES_PER_SECOND".
//
//   sha256_speed [--seconds S] [--threads N]

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "digest/cpus.h"

namespace {

// Small enough to stay in a core's caches, as `openssl speed` measures:
// the limit is the hashing, not the memory.
constexpr size_t kBufferBytes = 1u << 20;
constexpr size_t kUpdateBytes = 256u << 10;

using Clock = std::chrono::steady_clock;

// Hashes `buffer` over and over until `stop`; the bytes hashed.
uint64_t hashUntil(const std::vector<unsigned char>& buffer, const std::atomic<bool>& stop,
                   EVP_MD_CTX* ctx, const EVP_MD* sha256) {
  uint64_t bytes = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  while (!stop.load(std::memory_order_relaxed)) {
    EVP_DigestInit_ex(ctx, sha256, nullptr);
    for (size_t at = 0; at < buffer.size(); at += kUpdateBytes)
      EVP_DigestUpdate(ctx, buffer.data() + at, kUpdateBytes);
    EVP_DigestFinal_ex(ctx, digest, nullptr);
    bytes += buffer.size();
  }
  return bytes;
}

// Bytes per second of `threads` threads hashing at once.
double measure(unsigned threads, double seconds) {
  const EVP_MD* sha256 = EVP_sha256();
  std::vector<std::vector<unsigned char>> buffers(threads);
  std::vector<EVP_MD_CTX*> contexts(threads);
  for (unsigned t = 0; t < threads; ++t) {
    buffers[t].resize(kBufferBytes);
    for (size_t i = 0; i < kBufferBytes; ++i)
      buffers[t][i] = static_cast<unsigned char>(i * 131 + t);
    contexts[t] = EVP_MD_CTX_new();
  }
  std::atomic<bool> stop{false};
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false};
  std::vector<uint64_t> bytes(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // One untimed pass warms the caches, the code and the CPU's clock.
      unsigned char digest[EVP_MAX_MD_SIZE];
      EVP_Digest(buffers[t].data(), buffers[t].size(), digest, nullptr, sha256, nullptr);
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      bytes[t] = hashUntil(buffers[t], stop, contexts[t], sha256);
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  Clock::time_point start = Clock::now();
  go.store(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (std::thread& worker : workers) worker.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  uint64_t total = 0;
  for (uint64_t b : bytes) total += b;
  for (EVP_MD_CTX* ctx : contexts) EVP_MD_CTX_free(ctx);
  return static_cast<double>(total) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  // As many as the CPUs this process may run on (taskset, cpusets), the
  // program's own count, where the online CPUs would crowd them.
  unsigned threads = readCpus().usable;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 < argc && strcmp(argv[i], "--seconds") == 0) {
      seconds = atof(argv[++i]);
    } else if (i + 1 < argc && strcmp(argv[i], "--threads") == 0) {
      threads = static_cast<unsigned>(std::max(1, atoi(argv[++i])));
    } else {
      fprintf(stderr, "usage: sha256_speed [--seconds S] [--threads N]\n");
      return 2;
    }
  }
  printf("one-core %.0f\n", measure(1, seconds));
  printf("all-cores %u %.0f\n", threads, measure(threads, seconds));
  return 0;
}
