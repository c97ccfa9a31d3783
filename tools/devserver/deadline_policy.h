// SPDX-License-Identifier: MIT
// The phases of one HTTP connection and the deadline of each, as pure
// functions of the limits and the moments they count from: no clock is
// read here, no state is kept, so any thread may call them and a table of
// cases shows every rule.
//
//   idle           keepAliveIdle from the last answer, for a next head's
//                  first byte; then closed
//   head           the head's own deadline: headDeadline from its start (the
//                  accept, or a next head's first byte); then cut
//   head budget    the head's deadline (room given back wakes it before);
//                  then 503
//   body           bodyIdle without a byte, never past the body's deadline:
//                  bodyDeadline plus bodyDeadlinePerMiB for each MiB
//                  announced; then cut
//   body budget    a retry soon, never past the body's deadline; then 503
//   handler        handlerDeadline from the body's end; then 503, unless
//                  the commit that holds the request began
//   outcome wait   that commit's outcome, which is the answer: another
//                  handlerDeadline; then closed without an answer
//   answer         answerIdle since the peer last took a byte, and
//                  answerMinRate a second on average after answerRateStart;
//                  then cut with a reset
//   drain          drainTime from the answer's end, reading what the client
//                  still sends; then closed
//
// After "then", what the session does when the phase's deadline comes,
// whatever the peer does (silent, half-closed, reset).
#pragma once

#include <chrono>
#include <cstddef>

#include "devserver/http_limits.h"

enum class Phase {
  kIdle,
  kHead,
  kHeadBudgetWait,
  kBody,
  kBudgetWait,
  kHandler,
  kOutcomeWait,
  kAnswer,
  kDrain,
  kClosed
};

using PhaseClock = std::chrono::steady_clock;

// How often a body waiting for its share of the bodies' budget asks again.
constexpr auto kBodyBudgetRetry = std::chrono::milliseconds(20);

// What a phase's deadline counts from; each phase reads only its own.
struct PhaseMoments {
  PhaseClock::time_point now;
  PhaseClock::time_point headBy;       // the head's deadline
  PhaseClock::time_point bodyBy;       // the body's deadline
  PhaseClock::time_point answerStart;  // the answer's first write
  PhaseClock::time_point takenAt;      // when the peer last took a byte of it
  size_t taken = 0;                    // of the answer, by the peer
};

// The deadline of a head that starts `now`.
PhaseClock::time_point headDeadline(const HttpLimits& limits, PhaseClock::time_point now);

// The deadline of a body of `announced` bytes whose head ended `now`.
PhaseClock::time_point bodyDeadline(const HttpLimits& limits, PhaseClock::time_point now,
                                    size_t announced);

// When `phase` ends at the latest; kClosed has none (the time point's max).
PhaseClock::time_point phaseDeadline(Phase phase, const HttpLimits& limits,
                                     const PhaseMoments& moments);

// Why an answer is cut at `moments.now`: not at all, because the peer took
// nothing for answerIdle, or because it took too little on average.
enum class AnswerCut { kNone, kIdle, kSlow };
AnswerCut answerCut(const HttpLimits& limits, const PhaseMoments& moments);
