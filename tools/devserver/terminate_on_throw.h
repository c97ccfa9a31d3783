// SPDX-License-Identifier: MIT
// For a destructor whose work can throw (the refusals it makes, out of
// memory) with no caller left to tell: terminateOnThrow runs that work,
// and a throw from it ends the process.  No state of its own; any thread.
#pragma once

#include <exception>
#include <utility>

template <typename Work>
void terminateOnThrow(Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
  } catch (...) {
    std::terminate();
  }
}
