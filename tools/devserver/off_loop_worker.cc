// SPDX-License-Identifier: MIT
#include "devserver/off_loop_worker.h"

#include <utility>

#include "devserver/terminate_on_throw.h"

// Runs posted work on a single thread, oldest first. post queues under mutex_ and signals wake_;
// run takes one piece, sets busy_, and signals idle_ once the queue is empty again. The thread can
// start in the constructor because thread_ is the last member, made after everything run uses.
OffLoopWorker::OffLoopWorker() : thread_([this] { run(); }) {}

OffLoopWorker::~OffLoopWorker() { stop(); }

void OffLoopWorker::post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;  // destroyed below, unrun
  queue_.push_back(std::move(work));
  wake_.notify_one();
}

bool OffLoopWorker::awaitIdle(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return queue_.empty() && !busy_; });
}

void OffLoopWorker::stop() {
  std::deque<std::function<void()>> unrun;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  // No longer joinable after a first stop, so the destructor can call stop again.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  unrun.swap(queue_);  // destroyed as the function returns, unlocked
}

void OffLoopWorker::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Unlocked while the work runs, so that post never waits for it.
    lock.unlock();
    terminateOnThrow([&work] {
      work();
      work = nullptr;  // what it holds goes here, off the loop too
    });
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}
