// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "devserver/store/sqlite_handle.h"
#include "devserver/store/store_opener.h"
#include "devserver/store/store_watch.h"

// The checkpoints of a file store's WAL, beside its watch: a thread of
// their own, through a connection of their own, each `period`.  A passive
// checkpoint copies what no reader needs any more and never waits for the
// writer (it gives way to requests at once); once the server was idle for
// a period and all is copied, the WAL is emptied, so that a quiet server
// holds a small one (the writer keeps it near 64 MiB under steady writes).
// Before each, the watch is asked whether the store is gone: then no
// checkpoint runs, which would grow a file cut shorter again, and the
// look that found it so says it (StoreWatch::sayGone, which copies what a
// lost WAL held through this connection).
//
// Threads.  Built and destroyed by the store's own thread; the checkpoint
// thread alone uses the connection and its LockWaiter; mutex_ guards
// stopping_.
//
// Lifetime.  The watch and the store's `stopping` flag outlive this; the
// destructor ends the thread, then closes the connection.
class StoreCheckpoints {
 public:
  // Opens the connection (throws std::runtime_error as store_opener.h
  // says) and starts the thread.
  StoreCheckpoints(const std::string& path, const std::string& shownName, StoreWatch& watch,
                   const std::atomic<bool>& stopping, std::chrono::milliseconds lockWait,
                   std::chrono::milliseconds period);
  ~StoreCheckpoints();
  StoreCheckpoints(const StoreCheckpoints&) = delete;
  StoreCheckpoints& operator=(const StoreCheckpoints&) = delete;

 private:
  void checkpointEachPeriod();

  StoreWatch& watch_;
  std::chrono::milliseconds period_;
  LockWaiter waiter_;
  SqliteConnection connection_;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};
