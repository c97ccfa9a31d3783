// SPDX-License-Identifier: MIT
#include "devserver/off_loop_worker.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#if QUORVEX_HAVE_GETTID
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

#include "devserver/terminate_on_throw.h"

namespace {

// The calling thread gives way to every other that wants its CPU: its
// scheduling class is the idle one, whose thread another takes over from
// as it wakes, where there is one (Linux); else its nice value is raised
// by 10 (a thread may always lower its own priority), so that it takes
// about a tenth of a CPU it shares with a busy thread of the default,
// where a thread's priority is its own; elsewhere a process's priority is
// all its threads', and it stays.
void giveWayToEventLoops() {
#if QUORVEX_HAVE_SCHED_IDLE
  sched_param none{};
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0) return;
#endif
#if QUORVEX_HAVE_GETTID
  constexpr int kNicenessAdded = 10;
  auto self = static_cast<id_t>(gettid());
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, self);
  if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(nice + kNicenessAdded, 19));
#endif
}

}  // namespace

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
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  unrun.swap(queue_);  // destroyed as the function returns, unlocked
}

void OffLoopWorker::run() {
  giveWayToEventLoops();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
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
