// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <thread>

// Time in the tests.  A test waits for the state it needs, looking again
// and again up to a bound, and never expects a state to be reached within
// a window that only a fast machine keeps.  The one kind of time bound it
// asserts is one the program promises (a stop within 2 s, a deadline not
// fired early); in a plain build that bound is asserted as promised.
// Under a sanitizer the programs run several times slower, so every such
// bound, and every patience, is multiplied by the one factor below.

#ifdef QUORVEX_SANITIZED
inline constexpr int kTimeScale = 5;
#else
inline constexpr int kTimeScale = 1;
#endif

// `bound` as this build must allow it.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds bound) {
  return bound * kTimeScale;
}

// What "at once" means for an answer that waits for nothing: far less
// than any deadline a test sets for what it must not wait for.
inline const std::chrono::milliseconds kPromptly = scaled(std::chrono::seconds(1));

// Looks at `state` every `every` until it holds or `patience` (scaled)
// has passed; returns whether it held.  The state is looked at once more
// at the end, so a state reached just then still counts.
template <typename State>
bool waitFor(State state, std::chrono::milliseconds patience,
             std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  auto until = std::chrono::steady_clock::now() + scaled(patience);
  while (std::chrono::steady_clock::now() < until) {
    if (state()) return true;
    std::this_thread::sleep_for(every);
  }
  return state();
}
