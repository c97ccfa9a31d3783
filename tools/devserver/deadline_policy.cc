// SPDX-License-Identifier: MIT
#include "devserver/deadline_policy.h"

#include <algorithm>
#include <cstdint>

namespace {

// Computes when each phase of a connection must end, from the limits and moments the caller passes
// in. Head and body deadlines are fixed once by their own functions and come back through the
// moments, where phaseDeadline caps the shorter waits with them. Once an answer's deadline comes,
// answerCut tells which of its two rules was broken.
PhaseClock::duration span(HttpLimits::Duration duration) {
  return std::chrono::duration_cast<PhaseClock::duration>(duration);
}

PhaseClock::time_point answerIdleBy(const HttpLimits& limits, const PhaseMoments& moments) {
  return moments.takenAt + span(limits.answerIdle);
}

// After answerRateStart, each byte taken buys 1/answerMinRate of a second.
PhaseClock::time_point answerRateBy(const HttpLimits& limits, const PhaseMoments& moments) {
  // Multiplying first keeps fractions of a second: 4,000 bytes at 1,000 a second earn 4 s.
  // answerMinRate must not be 0.
  auto earned = std::chrono::microseconds(static_cast<long long>(
      static_cast<uint64_t>(moments.taken) * 1000000 / limits.answerMinRate));
  return moments.answerStart + span(limits.answerRateStart) + earned;
}

}  // namespace

PhaseClock::time_point headDeadline(const HttpLimits& limits, PhaseClock::time_point now) {
  return now + span(limits.headDeadline);
}

PhaseClock::time_point bodyDeadline(const HttpLimits& limits, PhaseClock::time_point now,
                                    size_t announced) {
  // Rounds up to whole MiB: 0 bytes count as 0, 1 byte as 1, and 1 MiB plus a byte as 2.
  size_t mebibytes = (announced + (1u << 20) - 1) >> 20;
  return now + span(limits.bodyDeadline + limits.bodyDeadlinePerMiB * mebibytes);
}

PhaseClock::time_point phaseDeadline(Phase phase, const HttpLimits& limits,
                                     const PhaseMoments& moments) {
  const PhaseClock::time_point now = moments.now;
  switch (phase) {
    case Phase::kIdle:
      return now + span(limits.keepAliveIdle);
    case Phase::kHead:
    case Phase::kHeadBudgetWait:
      return moments.headBy;
    case Phase::kBody:
      // The idle part restarts from `now` at each call, while bodyBy stays put, so a trickle of
      // bytes cannot extend the body past it.
      return std::min(moments.bodyBy, now + span(limits.bodyIdle));
    case Phase::kBudgetWait:
      return std::min(moments.bodyBy, now + kBodyBudgetRetry);
    case Phase::kHandler:
    case Phase::kOutcomeWait:
      return now + span(limits.handlerDeadline);
    case Phase::kAnswer:
      return std::min(answerIdleBy(limits, moments), answerRateBy(limits, moments));
    case Phase::kDrain:
      return now + span(limits.drainTime);
    case Phase::kClosed:
      break;
  }
  return PhaseClock::time_point::max();
}

AnswerCut answerCut(const HttpLimits& limits, const PhaseMoments& moments) {
  // Idle is tested first and wins when both limits have passed. `>=` makes a timer that fires
  // exactly at phaseDeadline's moment find a cut.
  if (moments.now >= answerIdleBy(limits, moments)) return AnswerCut::kIdle;
  if (moments.now >= answerRateBy(limits, moments)) return AnswerCut::kSlow;
  return AnswerCut::kNone;
}
