// SPDX-License-Identifier: MIT
// The answers a server's connections are writing, counted so that a stop
// can wait for them: an answer a loop has only begun (on select(2) the
// first write waits for the loop's next turn) would be lost with the
// loop.  Any thread may count; `awaitNone` is for the one that stops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class AnswersInFlight {
 public:
  void begin() { ++count_; }
  void end() {
    if (--count_ == 0 && stopping_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      none_.notify_all();
    }
  }
  // Until none is being written, or until `deadline`.
  void awaitNone(std::chrono::steady_clock::time_point deadline) {
    stopping_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    none_.wait_until(lock, deadline, [this] { return count_.load() == 0; });
  }

 private:
  std::atomic<unsigned> count_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards nothing but the wait on none_
  std::condition_variable none_;
};
