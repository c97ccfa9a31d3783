// SPDX-License-Identifier: MIT
#include "devserver/off_loop_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if QUORVEX_HAVE_SCHED_IDLE
#include <pthread.h>
#include <sched.h>
#endif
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

// Whether the calling thread gives way to the default's threads, as the
// system lets it.
bool givesWay() {
#if QUORVEX_HAVE_SCHED_IDLE
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_IDLE)
    return true;
#endif
#if QUORVEX_HAVE_GETTID
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())) >
         getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));  // the main thread
#else
  return false;
#endif
}

TEST(OffLoopWorker, ItsThreadGivesWayToTheEventLoops) {
#if !QUORVEX_HAVE_SCHED_IDLE && !QUORVEX_HAVE_GETTID
  GTEST_SKIP() << "a thread has no priority of its own here";
#endif
  OffLoopWorker worker;
  bool gave = false;
  worker.post([&gave] { gave = givesWay(); });
  ASSERT_TRUE(worker.awaitIdle(std::chrono::steady_clock::now() + scaled(kPatience)));
  EXPECT_TRUE(gave);
  EXPECT_FALSE(givesWay());  // the test's own thread, untouched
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
