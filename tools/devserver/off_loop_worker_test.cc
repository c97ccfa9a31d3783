// SPDX-License-Identifier: MIT
#include "devserver/off_loop_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#if QUORVEX_HAVE_GETTID
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "support/time_bounds.h"

namespace {

const auto kPatience = std::chrono::seconds(10);

TEST(OffLoopWorker, RunsWhatIsPostedInOrderOnAThreadOfItsOwn) {
  OffLoopWorker worker;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 3; ++i)
    worker.post([&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  ASSERT_TRUE(worker.awaitIdle(std::chrono::steady_clock::now() + scaled(kPatience)));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (std::thread::id thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
}

// The calling thread's scheduling policy, its priority in the policy, and
// its nice value where a thread has one of its own (Linux).
std::vector<int> schedulingOf() {
  int policy = -1;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &policy, &param);
  std::vector<int> scheduling{policy, param.sched_priority};
#if QUORVEX_HAVE_GETTID
  scheduling.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
#endif
  return scheduling;
}

// Its work competes for the CPU as the loops' does: lowered (in the idle
// class, say), it would also be lowered against every other process, and a
// large body could wait past its deadline on a busy host.
TEST(OffLoopWorker, ItsThreadRunsAtThePriorityOfTheThreadThatMadeIt) {
  OffLoopWorker worker;
  std::vector<int> its;
  worker.post([&its] { its = schedulingOf(); });
  ASSERT_TRUE(worker.awaitIdle(std::chrono::steady_clock::now() + scaled(kPatience)));
  EXPECT_EQ(its, schedulingOf());
}

TEST(OffLoopWorker, WhatIsPostedOnceStoppedIsDroppedUnrun) {
  OffLoopWorker worker;
  worker.stop();
  auto held = std::make_shared<int>(0);
  bool ran = false;
  worker.post([&ran, held] { ran = true; });
  EXPECT_EQ(held.use_count(), 1);  // dropped at once
  EXPECT_TRUE(worker.awaitIdle(std::chrono::steady_clock::now()));
  EXPECT_FALSE(ran);
}

}  // namespace
