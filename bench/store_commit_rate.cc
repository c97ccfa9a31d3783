// SPDX-License-Identifier: MIT
// The stand-in's store alone, without HTTP: THREADS threads each register
// one new digest at a time through addAndWait (which returns
// once the commit holding it is on the disk) for SECONDS seconds.  Prints
// registrations a second, and beside it the limit a commit a registration
// would have: the disk's rate of the sync SQLite makes (fdatasync, or
// F_FULLFSYNC on macOS, plain fsync where neither is), measured just
// before on a file beside the store (12 KiB rewritten and synced, as a
// commit's WAL frames are).  A group commit of THREADS requests can reach
// THREADS times that.
//   store_commit_rate STORE SECONDS THREADS

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "devserver/store/sqlite_store.h"

namespace {

#if QUORVEX_HAVE_F_FULLFSYNC
constexpr const char* kSyncName = "F_FULLFSYNC";
int syncData(int fd) { return fcntl(fd, F_FULLFSYNC) == -1 ? -1 : 0; }
#elif QUORVEX_HAVE_FDATASYNC
constexpr const char* kSyncName = "fdatasync";
int syncData(int fd) { return fdatasync(fd); }
#else
constexpr const char* kSyncName = "fsync";
int syncData(int fd) { return fsync(fd); }
#endif

// The median time of one sync of 12 KiB rewritten, in seconds.
double syncSeconds(const std::string& beside) {
  std::string path = beside + ".sync-probe";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 0;
  std::vector<char> block(12288, 'x');
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    if (pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size())) break;
    auto start = std::chrono::steady_clock::now();
    if (syncData(fd) != 0) break;
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  close(fd);
  unlink(path.c_str());
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s STORE SECONDS THREADS\n", argv[0]);
    return 2;
  }
  double seconds = atof(argv[2]);
  int threads = atoi(argv[3]);
  double sync = syncSeconds(argv[1]);
  SqliteStore store(argv[1], 1u << 30);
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
        addAndWait(store, request);
        ++stored;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& worker : workers) worker.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%.0f registrations/s; %s median %.3f ms, %.0f a second\n", stored / elapsed, kSyncName,
         sync * 1000, sync > 0 ? 1 / sync : 0.0);
  return 0;
}
