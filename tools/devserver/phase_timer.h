// SPDX-License-Identifier: MIT
// A connection's phase, and the one timer that ends it at its deadline:
// only the deadline of the phase it is in fires, and once closed none does.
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
  // another phase was entered, or the timer closed, meanwhile.  A wait
  // already set for no later than `by` is kept, and waits again for the
  // rest when it ends first: most phases end long before their deadline,
  // and cancelling and setting the timer at each would cost more than the
  // phase's own work.
  template <class Owner>
  void enter(Phase phase, PhaseClock::time_point by, std::shared_ptr<Owner> owner) {
    phase_ = phase;
    deadline_ = by;
    if (waiting_ && set_ <= by) return;
    wait(std::move(owner));
  }

  // Enters kClosed, where no deadline fires.
  void close() {
    phase_ = Phase::kClosed;
    ++generation_;
    waiting_ = false;
    timer_.cancel();
  }

 private:
  // Sets the timer to the phase's deadline, ending the wait set before.
  template <class Owner>
  void wait(std::shared_ptr<Owner> owner) {
    set_ = deadline_;
    waiting_ = true;
    unsigned generation = ++generation_;
    timer_.expires_at(set_);
    timer_.async_wait(
        [this, owner = std::move(owner), generation](const boost::system::error_code& error) {
          if (error || generation != generation_) return;  // a later wait took its place
          waiting_ = false;
          if (PhaseClock::now() < deadline_) return wait(std::move(owner));
          owner->phaseOver();
        });
  }

  boost::asio::steady_timer timer_;
  Phase phase_ = Phase::kHead;
  PhaseClock::time_point deadline_;  // the phase's
  PhaseClock::time_point set_;       // the timer's, while waiting_
  bool waiting_ = false;
  unsigned generation_ = 0;
};
