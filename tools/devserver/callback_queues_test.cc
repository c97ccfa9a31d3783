// SPDX-License-Identifier: MIT
#include "devserver/callback_queues.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A callback to target `key`, named `name`, whose digests take `bytes`.
Waiting callbackTo(const std::string& key, const std::string& name, size_t bytes = 0) {
  Waiting waiting;
  waiting.callback.target = name;
  waiting.callback.hashes = std::string(bytes, 'a');
  waiting.target.key = key;
  return waiting;
}

// What takeNext gives until it gives nothing: the names, "-" when none.
std::string takeAll(CallbackQueues& queues) {
  std::string taken;
  while (std::optional<Waiting> next = queues.takeNext()) taken += next->callback.target + " ";
  return taken.empty() ? "-" : taken;
}

// Targets take turns, each with two in flight at most, and all within the
// places given; a place freed goes to the next in turn.
TEST(CallbackQueuesTest, TargetsTakeTurnsWithinTheirPlaces) {
  CallbackQueues queues(5);
  for (const char* name : {"a1", "a2", "a3"}) ASSERT_FALSE(queues.add(callbackTo("A", name)));
  ASSERT_FALSE(queues.add(callbackTo("B", "b1")));
  ASSERT_FALSE(queues.add(callbackTo("C", "c1")));
  EXPECT_EQ("a1 b1 c1 a2 ", takeAll(queues));  // a3 waits: two of A are in flight
  ASSERT_FALSE(queues.add(callbackTo("D", "d1")));
  ASSERT_FALSE(queues.add(callbackTo("D", "d2")));
  EXPECT_EQ("d1 ", takeAll(queues)) << "d2 waits: D has a place, but all five are taken";
  queues.finished("B", CallbackQueues::startedSize(callbackTo("B", "b1").callback));
  EXPECT_EQ("d2 ", takeAll(queues)) << "A, next in turn after D, has no place";
  queues.finished("A", CallbackQueues::startedSize(callbackTo("A", "a1").callback));
  EXPECT_EQ("a3 ", takeAll(queues));
  std::vector<Waiting> left = queues.takeAll();
  EXPECT_TRUE(left.empty());
}

// Those in flight hold 64 MiB at most, but one alone always goes; what
// waits is bounded for one target and in all.
TEST(CallbackQueuesTest, WhatWaitsAndWhatIsInFlightIsBounded) {
  const size_t kLarge = 10u << 20;  // about 40 MiB in flight, its body included
  CallbackQueues queues(32);
  ASSERT_FALSE(queues.add(callbackTo("A", "large1", kLarge)));
  ASSERT_FALSE(queues.add(callbackTo("B", "large2", kLarge)));
  ASSERT_FALSE(queues.add(callbackTo("C", "small")));
  EXPECT_EQ("large1 small ", takeAll(queues));
  queues.finished("A", CallbackQueues::startedSize(callbackTo("A", "", kLarge).callback));
  EXPECT_EQ("large2 ", takeAll(queues));
  EXPECT_EQ("too large to send (over 64 MiB), not called",
            queues.add(callbackTo("D", "huge", 22u << 20)).value_or(""));
  for (size_t i = 0; i < CallbackQueues::kMaxWaitingPerTarget; ++i)
    ASSERT_FALSE(queues.add(callbackTo("E", "e")));
  EXPECT_EQ("too many callbacks waiting, not called",
            queues.add(callbackTo("E", "one more")).value_or(""));
  EXPECT_FALSE(queues.add(callbackTo("F", "another target")));
  EXPECT_EQ("too many callbacks waiting, not called",
            queues.add(callbackTo("G", "past the bytes", 64u << 20)).value_or(""));
  EXPECT_EQ(CallbackQueues::kMaxWaitingPerTarget + 1, queues.takeAll().size());
}

}  // namespace
