// SPDX-License-Identifier: MIT
// A connection's phases as its session enters them: the phase it is in,
// the deadline deadline_policy.h gives each, and the moments those count
// from (the head's and the body's deadlines, set as each starts, and what
// the peer took of the answer, as its writer tells).  The one timer ends
// the phase at its deadline.
//
// Threads and lifetime: it belongs to one session, is used only on that
// session's thread, and refers to the session's limits and answer writer,
// which outlive it; its timer's wait holds the owner as phase_timer.h says.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "devserver/answer_writer.h"
#include "devserver/deadline_policy.h"
#include "devserver/http_limits.h"
#include "devserver/phase_timer.h"

class SessionPhases {
 public:
  template <class Executor>
  SessionPhases(const Executor& executor, const HttpLimits& limits, AnswerWriter& writer)
      : timer_(executor), limits_(limits), writer_(writer) {}
  SessionPhases(const SessionPhases&) = delete;
  SessionPhases& operator=(const SessionPhases&) = delete;

  Phase phase() const { return timer_.phase(); }

  // Enters `phase` with the deadline it has now, which it returns; at the
  // deadline, `owner->phaseOver()` is called.
  template <class Owner>
  PhaseClock::time_point enter(Phase phase, std::shared_ptr<Owner> owner) {
    PhaseClock::time_point by = phaseDeadline(phase, limits_, moments(PhaseClock::now()));
    timer_.enter(phase, by, std::move(owner));
    return by;
  }

  // Enters kHead for a head that starts now.
  template <class Owner>
  void enterHead(std::shared_ptr<Owner> owner) {
    headBy_ = headDeadline(limits_, PhaseClock::now());
    enter(Phase::kHead, std::move(owner));
  }

  // Enters kBody for a body of `announced` bytes whose head ended now.
  template <class Owner>
  void enterBody(size_t announced, std::shared_ptr<Owner> owner) {
    bodyBy_ = bodyDeadline(limits_, PhaseClock::now(), announced);
    enter(Phase::kBody, std::move(owner));
  }

  // Whether the body's deadline is still to come.
  bool bodyInTime() const { return PhaseClock::now() < bodyBy_; }

  // Looks what the peer took of the answer, and whether it is cut now.
  AnswerCut answerCut() {
    PhaseClock::time_point now = PhaseClock::now();
    writer_.look(now);
    return ::answerCut(limits_, moments(now));
  }

  // Enters kClosed, where no deadline fires.
  void close() { timer_.close(); }

 private:
  PhaseMoments moments(PhaseClock::time_point now) const {
    return {now, headBy_, bodyBy_, writer_.startedAt(), writer_.takenAt(), writer_.taken()};
  }

  PhaseTimer timer_;
  const HttpLimits& limits_;
  AnswerWriter& writer_;
  PhaseClock::time_point headBy_;
  PhaseClock::time_point bodyBy_;
};
