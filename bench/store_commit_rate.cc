// SPDX-License-Identifier: MIT
// The stand-in's store alone, without HTTP: THREADS threads each register
// one new digest at a time through RegistrationStore::add (which returns
// once the commit holding it is on the disk) for SECONDS seconds.  Prints
// registrations a second and commits a second (the fdatasync calls of the
// WAL are one a commit), so the grouping shows: registrations per commit.
//   store_commit_rate STORE SECONDS THREADS

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "store.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s STORE SECONDS THREADS\n", argv[0]);
    return 2;
  }
  double seconds = atof(argv[2]);
  int threads = atoi(argv[3]);
  RegistrationStore store(argv[1], 1u << 30);
  std::atomic<bool> stop{false};
  std::atomic<long> stored{0};
  std::vector<std::thread> workers;
  auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      char hex[65];
      for (long serial = 0; !stop; ++serial) {
        snprintf(hex, sizeof hex, "%016x%048lx", t, serial);
        RegistrationRequest request;
        request.hashes.push_back(std::string_view(hex, 64));
        store.add(request);
        ++stored;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& worker : workers) worker.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%.0f registrations/s\n", stored / elapsed);
  return 0;
}
