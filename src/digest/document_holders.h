// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "digest/thread_group.h"

// Holder threads: where a thread can have a descriptor table of its own
// (unshare(CLONE_FILES) on Linux), each holder takes one, runs the check
// it is given on a slice of the documents (holding their descriptors in
// its own table, up to the descriptor limit, which counts per table) and
// stays, parked, until startWork gives it the hashing to do.  A table no
// other thread shares opens and closes without the lock that every thread
// of a process otherwise takes in turn, and a table grows without waiting
// for the other CPUs.  Whatever is left in a holder's table is closed when
// the holder ends.  The object belongs to the thread that made it; the
// holders run only the work they are given.
class DocumentHolders {
 public:
  // Whether this system can give a thread a table of its own at all.
  static bool possible();

  DocumentHolders() = default;
  DocumentHolders(const DocumentHolders&) = delete;
  DocumentHolders& operator=(const DocumentHolders&) = delete;
  ~DocumentHolders() { end(); }

  // Starts up to `threads` holders, holder t on pinTo[t % size] (none:
  // anywhere), each running check(t, ownTable) as soon as it has tried to
  // take its own table, then parking; returns once every holder started
  // has checked, with their number.  At most once.
  size_t start(size_t threads, const std::vector<int>& pinTo,
               const std::function<void(size_t, bool)>& check);
  // The holders parked; 0 once they ended, or where none started.
  size_t count() const { return count_; }
  // Runs work(t) on every holder t, in its own table, and returns at once.
  // At most once; then end waits for the work to finish.
  void startWork(std::function<void(size_t)> work);
  // Ends the holders, after their work if any was started.
  void end();

 private:
  size_t count_ = 0;
  std::mutex mutex_;  // guards the four members below
  std::condition_variable changed_;
  size_t checked_ = 0;
  bool released_ = false;
  std::function<void(size_t)> work_;
  ThreadGroup threads_;  // last: its threads end before the members above go
};
