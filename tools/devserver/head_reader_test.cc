// SPDX-License-Identifier: MIT
#include "devserver/head_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Heads wait for room in order, each woken once when its room fits, and
// none woken before, nor after it stopped waiting.
TEST(HeadBudgetTest, WaitingHeadsAreWokenInOrderWhenTheirRoomIsGivenBack) {
  HeadBudget budget(100);
  // Each wake-up adds its letter, so the string shows both who was woken and in what order. The
  // callbacks run under the budget's mutex and so must not call the budget.
  std::string woken;
  HeadBudget::Waiter a, b, c, d;
  a.wake = [&] { woken += 'a'; };
  b.wake = [&] { woken += 'b'; };
  c.wake = [&] { woken += 'c'; };
  d.wake = [&] { woken += 'd'; };
  // The steps share one budget, so each starts from what the earlier ones left. Those that call a
  // function returning nothing yield false through the comma operator.
  struct Step {
    const char* what;
    std::function<bool()> step;
    bool charged;
    const char* woken;  // all woken so far
  } steps[] = {
      {"60 held", [&] { return budget.charge(60); }, true, ""},
      {"a waits for 50", [&] { return budget.chargeOrWait(50, a); }, false, ""},
      {"b takes 30, which fit", [&] { return budget.chargeOrWait(30, b); }, true, ""},
      {"c waits for 20", [&] { return budget.chargeOrWait(20, c); }, false, ""},
      {"d waits for 15", [&] { return budget.chargeOrWait(15, d); }, false, ""},
      {"d stops waiting", [&] { return budget.cancel(d), false; }, false, ""},
      {"30 back: 40 free, a's 50 do not fit, c stays behind it",
       [&] { return budget.release(30), false; }, false, ""},
      {"10 back: a's fit", [&] { return budget.release(10), false; }, false, "a"},
      {"a takes its 50", [&] { return budget.chargeOrWait(50, a); }, true, "a"},
      {"30 back: c's fit", [&] { return budget.release(30), false; }, false, "ac"},
      {"nothing more to wake", [&] { return budget.release(0), false; }, false, "ac"},
      {"all back", [&] { return budget.release(70), false; }, false, "ac"},
      {"the whole budget", [&] { return budget.charge(100); }, true, "ac"},
      {"one byte past it", [&] { return budget.charge(1); }, false, "ac"},
  };
  // Held bytes go 60, then 90 with b's 30; giving back 30 and 10 leaves 50, which lets a fit.
  // Waking charges nothing: a has to ask again, which brings the total to 100. The next 30 back
  // wakes c, which never takes its 20, so 70 remain to give back.
  for (const Step& s : steps) {
    EXPECT_EQ(s.charged, s.step()) << s.what;
    EXPECT_EQ(s.woken, woken) << s.what;
  }
  // A waiter still queued would leave the budget pointing at it.
  EXPECT_FALSE(a.queued || b.queued || c.queued || d.queued);
}

}  // namespace
