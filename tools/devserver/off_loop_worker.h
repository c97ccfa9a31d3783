// SPDX-License-Identifier: MIT
// A thread for the work too long for one step of an event loop (decoding
// a request body of megabytes, say): what is posted runs there, one piece
// of work after another in the order posted, while the loops go on
// reading and answering.  The thread runs at the loops' priority: a loop
// that wakes on a CPU it shares with the thread gets it within a few
// milliseconds, which is all its small requests need, while a lower
// priority would be lower against every other process too, and on a
// host kept busy would leave a large body waiting past its deadline.
//
// Threads: any thread may `post`; `awaitIdle`, `stop` and the destructor
// are called from one thread.  Work must not throw (a throw ends the
// process) and must not call `awaitIdle` or `stop`.
//
// Lifetime: `stop` (or the destructor) lets the work running return, then
// ends the thread; what is still queued, or posted later, is destroyed
// unrun, on the calling thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class OffLoopWorker {
 public:
  using Clock = std::chrono::steady_clock;

  OffLoopWorker();
  ~OffLoopWorker();  // stop()s first
  OffLoopWorker(const OffLoopWorker&) = delete;
  OffLoopWorker& operator=(const OffLoopWorker&) = delete;

  // Queues `work` behind what was posted before.
  void post(std::function<void()> work);
  // Waits until no work is queued or running, `deadline` at most; whether
  // none is.
  bool awaitIdle(Clock::time_point deadline);
  void stop();

 private:
  void run();

  std::mutex mutex_;              // guards queue_, busy_ and stopping_
  std::condition_variable wake_;  // work came, or the stop
  std::condition_variable idle_;  // the queue is empty and nothing runs
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;  // a piece of work is running
  bool stopping_ = false;
  std::thread thread_;
};
