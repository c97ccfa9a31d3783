// SPDX-License-Identifier: MIT
// The answers a server's connections are writing, counted so that a stop
// can wait for them: an answer a loop has only begun (on select(2) the
// first write waits for the loop's next turn) would be lost with the
// loop.  Each loop counts in a Count of its own, on a cache line of its
// own, so that the loops write nothing shared an answer; a Count may be
// used from any thread.  `awaitNone` is for the one that stops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

class AnswersInFlight {
 public:
  class alignas(64) Count {
   public:
    void begin() { count_.fetch_add(1); }
    void end() {
      count_.fetch_sub(1);
      if (all_->stopping_.load()) all_->wakeIfNone();
    }

   private:
    friend class AnswersInFlight;
    AnswersInFlight* all_ = nullptr;
    std::atomic<unsigned> count_{0};
  };

  explicit AnswersInFlight(size_t loops) : counts_(loops == 0 ? 1 : loops) {
    for (Count& count : counts_) count.all_ = this;
  }
  AnswersInFlight(const AnswersInFlight&) = delete;
  AnswersInFlight& operator=(const AnswersInFlight&) = delete;

  // The count of loop `loop` (0 up to the loops given, less one).
  Count& of(size_t loop) { return counts_[loop]; }
  // Until none is being written, or until `deadline`.
  void awaitNone(std::chrono::steady_clock::time_point deadline) {
    stopping_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    none_.wait_until(lock, deadline, [this] { return total() == 0; });
  }

 private:
  unsigned total() const {
    unsigned sum = 0;
    for (const Count& count : counts_) sum += count.count_.load();
    return sum;
  }
  void wakeIfNone() {
    if (total() != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    none_.notify_all();
  }

  std::vector<Count> counts_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards nothing but the wait on none_
  std::condition_variable none_;
};
