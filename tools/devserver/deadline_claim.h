// SPDX-License-Identifier: MIT
// Who answers a registration whose handler deadline passes: the server,
// with 503 (and then nothing of it is stored), or the store, with the
// outcome of the commit that holds it.  Whichever comes first decides,
// once and for good: the server when the deadline's timer fires
// (`expire`), the store just before a COMMIT that would hold the request
// begins (`bind`).  So the answer and the store agree by construction: a
// 503 "not answered in time" is never sent for a request a COMMIT holds,
// and a request whose deadline passed before its COMMIT began is never
// committed.
//
// Threads: any thread may call either at any time; the decision is one
// atomic compare-and-swap.
#pragma once

#include <atomic>

class DeadlineClaim {
 public:
  // The server, at the handler deadline: true when it answers 503 now;
  // false when a COMMIT holding the request began, whose outcome is the
  // answer.
  bool expire() {
    int seen = kOpen;
    return state_.compare_exchange_strong(seen, kExpired) || seen == kExpired;
  }
  // The store, just before its COMMIT begins (`deadlinePassed` as it
  // reads the clock then): true when the commit's outcome is the answer;
  // false when the request is not to be committed (its deadline passed,
  // or the server answered 503 already).  Once true, true for good.
  bool bind(bool deadlinePassed) {
    int seen = kOpen;
    if (state_.compare_exchange_strong(seen, deadlinePassed ? kExpired : kBound))
      return !deadlinePassed;
    return seen == kBound;
  }

 private:
  static constexpr int kOpen = 0, kExpired = 1, kBound = 2;
  std::atomic<int> state_{kOpen};
};
