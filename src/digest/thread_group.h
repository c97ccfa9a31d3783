// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "digest/cpus.h"

// Threads started together and joined together, by the thread that owns
// the group (start and join are not for other threads).  Each thread waits
// until all are started: starting a thread maps its stack, and a change of
// mappings while other threads of the process run interrupts every CPU
// they run on.  gate_ is held exclusively while the threads are started;
// each thread takes it shared once before it works.
//
// Given CPUs to pin to, thread i runs only on pinTo[i % pinTo.size()].
// Pinning is for short tasks that each end soon, where a thread kept to a
// CPU that something else also needs costs at most one task's time, and
// it keeps threads woken together from sharing one CPU while another
// idles.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join(); }

  // Starts up to `count` threads running work(i) for i = 0, 1, ...; the
  // number started, fewer when the system has no more threads to give.
  // `pinTo` empty: the threads run anywhere.
  template <typename Work>
  size_t start(size_t count, const std::vector<int>& pinTo, Work work) {
    std::unique_lock<std::shared_mutex> closed(gate_);
    for (size_t i = 0; i < count; ++i) {
      int cpu = pinTo.empty() ? -1 : pinTo[i % pinTo.size()];
      try {
        threads_.emplace_back([this, work, i, cpu] {
          { std::shared_lock<std::shared_mutex> open(gate_); }
          if (cpu >= 0) runOnlyOn(cpu);
          work(i);
        });
      } catch (const std::system_error&) {
        break;
      }
    }
    return threads_.size();
  }
  void join() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::shared_mutex gate_;
  std::vector<std::thread> threads_;
};
