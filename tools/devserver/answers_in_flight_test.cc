// SPDX-License-Identifier: MIT
#include "devserver/answers_in_flight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// A stop waits for the answers of every loop, each counted apart, and is
// woken by the last to end, whichever loop's it is; it waits no longer
// than its deadline for one that never ends, on any loop.
TEST(AnswersInFlightTest, AStopWaitsForEveryLoopsAnswersAndIsWokenByTheLast) {
  for (int last : {0, 2}) {
    SCOPED_TRACE(last);
    AnswersInFlight answers(3);
    answers.of(0).begin();
    answers.of(2).begin();
    answers.of(2 - last).end();
    std::thread loop([&] { answers.of(last).end(); });
    Clock::time_point far = Clock::now() + std::chrono::seconds(30);
    answers.awaitNone(far);
    EXPECT_LT(Clock::now(), far) << "not woken";
    loop.join();
  }
  for (size_t loop = 0; loop < 3; ++loop) {
    SCOPED_TRACE(loop);
    AnswersInFlight stuck(3);
    stuck.of(loop).begin();
    Clock::time_point soon = Clock::now() + std::chrono::milliseconds(20);
    stuck.awaitNone(soon);
    EXPECT_GE(Clock::now(), soon) << "an answer of this loop not waited for";
  }
}
