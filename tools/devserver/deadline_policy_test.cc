// SPDX-License-Identifier: MIT
#include "devserver/deadline_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>

namespace {

using std::chrono::milliseconds;
using Point = PhaseClock::time_point;

// Every moment as milliseconds from one origin.
Point at(long long ms) { return Point() + milliseconds(ms); }

HttpLimits limits() {
  HttpLimits limits;
  limits.headDeadline = milliseconds(10000);
  limits.bodyIdle = milliseconds(3000);
  limits.bodyDeadline = milliseconds(10000);
  limits.bodyDeadlinePerMiB = milliseconds(1000);
  limits.handlerDeadline = milliseconds(30000);
  limits.answerIdle = milliseconds(10000);
  limits.answerRateStart = milliseconds(10000);
  limits.answerMinRate = 1000;  // a byte a millisecond
  limits.keepAliveIdle = milliseconds(5000);
  limits.drainTime = milliseconds(2000);
  return limits;
}

struct Moments {
  long long now, headBy, bodyBy, answerStart, takenAt;
  size_t taken;
};

PhaseMoments moments(const Moments& m) {
  return PhaseMoments{at(m.now),         at(m.headBy),  at(m.bodyBy),
                      at(m.answerStart), at(m.takenAt), m.taken};
}

}  // namespace

// Each phase counts from its own moment, and a wait for a budget or a
// slow peer never outlasts the deadline of the phase it waits in.
TEST(DeadlinePolicyTest, EachPhaseEndsByItsOwnDeadline) {
  struct Case {
    Phase phase;
    Moments moments;
    long long by;
  } cases[] = {
      {Phase::kIdle, {100, 0, 0, 0, 0, 0}, 5100},
      {Phase::kHead, {100, 7000, 0, 0, 0, 0}, 7000},
      {Phase::kHeadBudgetWait, {100, 7000, 0, 0, 0, 0}, 7000},
      {Phase::kHeadBudgetWait, {6900, 7000, 0, 0, 0, 0}, 7000},
      {Phase::kBody, {100, 0, 20000, 0, 0, 0}, 3100},
      {Phase::kBody, {19000, 0, 20000, 0, 0, 0}, 20000},
      {Phase::kBudgetWait, {100, 0, 20000, 0, 0, 0}, 120},
      {Phase::kBudgetWait, {19990, 0, 20000, 0, 0, 0}, 20000},
      {Phase::kHandler, {100, 0, 0, 0, 0, 0}, 30100},
      // From the handler's deadline, another as long.
      {Phase::kOutcomeWait, {30100, 0, 0, 0, 0, 0}, 60100},
      // Nothing taken: answerIdle, answerRateStart, both 10 s.
      {Phase::kAnswer, {0, 0, 0, 0, 0, 0}, 10000},
      // 4,000 bytes taken by 2 s: idle by 12 s, slow by 14 s.
      {Phase::kAnswer, {2000, 0, 0, 0, 2000, 4000}, 12000},
      // 50,000 taken, the last at 30 s: slow by 60 s, idle by 40 s.
      {Phase::kAnswer, {30000, 0, 0, 0, 30000, 50000}, 40000},
      // 15,000 taken, the last at 20 s: idle by 30 s, slow by 25 s.
      {Phase::kAnswer, {20000, 0, 0, 0, 20000, 15000}, 25000},
      {Phase::kDrain, {100, 0, 0, 0, 0, 0}, 2100},
      {Phase::kClosed, {100, 0, 0, 0, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    SCOPED_TRACE(c.moments.now);
    Point expected = c.by < 0 ? Point::max() : at(c.by);
    EXPECT_EQ(expected, phaseDeadline(c.phase, limits(), moments(c.moments)));
  }
}

// A head has headDeadline from its start; a body bodyDeadline and a
// second for each MiB announced, a part of one counted whole.
TEST(DeadlinePolicyTest, HeadsAndBodiesCountFromTheirStart) {
  EXPECT_EQ(at(10500), headDeadline(limits(), at(500)));
  struct Case {
    size_t announced;
    long long by;
  } cases[] = {
      {0, 10500},
      {1, 11500},
      {size_t{1} << 20, 11500},
      {(size_t{1} << 20) + 1, 12500},
      {size_t{64} << 20, 74500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    EXPECT_EQ(at(c.by), bodyDeadline(limits(), at(500), c.announced));
  }
}

// An answer is cut when the peer took nothing for answerIdle, or took
// less than answerMinRate a second on average once answerRateStart is past.
TEST(DeadlinePolicyTest, AnAnswerIsCutWhenIdleOrTooSlow) {
  struct Case {
    Moments moments;
    AnswerCut cut;
  } cases[] = {
      {{9999, 0, 0, 0, 0, 0}, AnswerCut::kNone},
      {{10000, 0, 0, 0, 0, 0}, AnswerCut::kIdle},
      {{13999, 0, 0, 0, 9000, 4000}, AnswerCut::kNone},
      {{14000, 0, 0, 0, 9000, 4000}, AnswerCut::kSlow},
      {{19000, 0, 0, 0, 9000, 40000}, AnswerCut::kIdle},
      {{45000, 0, 0, 0, 44000, 30000}, AnswerCut::kSlow},
      {{45000, 0, 0, 0, 44000, 40000000}, AnswerCut::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moments.now);
    EXPECT_EQ(c.cut, answerCut(limits(), moments(c.moments)));
  }
}
