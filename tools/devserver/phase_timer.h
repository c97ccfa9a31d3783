// SPDX-License-Identifier: MIT
// A connection's phase, and the one timer that ends it at its deadline:
// entering a phase sets the timer anew, so that the deadline of an earlier
// phase never fires, and once closed none does.
//
// Threads and lifetime: it belongs to one session and is used only on that
// session's thread; its wait holds the owner, and so the timer, through a
// shared pointer, as connection_owner.h says of a wait.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <utility>

#include "devserver/deadline_policy.h"

class PhaseTimer {
 public:
  template <class Executor>
  explicit PhaseTimer(const Executor& executor) : timer_(executor) {}

  Phase phase() const { return phase_; }

  // Enters `phase` until `by`; then calls `owner->phaseOver()`, unless
  // another phase was entered, or the timer closed, meanwhile.
  template <class Owner>
  void enter(Phase phase, PhaseClock::time_point by, std::shared_ptr<Owner> owner) {
    phase_ = phase;
    unsigned generation = ++generation_;
    timer_.expires_at(by);
    timer_.async_wait(
        [this, owner = std::move(owner), generation](const boost::system::error_code& error) {
          if (!error && generation == generation_) owner->phaseOver();
        });
  }

  // Enters kClosed, where no deadline fires.
  void close() {
    phase_ = Phase::kClosed;
    ++generation_;
    timer_.cancel();
  }

 private:
  boost::asio::steady_timer timer_;
  Phase phase_ = Phase::kHead;
  unsigned generation_ = 0;
};
