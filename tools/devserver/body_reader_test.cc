// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "devserver/body_reader.h"

namespace {

// One charge to one of a case's bodies, and whether it is granted.
struct Charge {
  size_t body;
  size_t bytes;
  bool granted;
  bool force = false;
  bool beyond = false;  // granted alone or forced: it may go past the budget
};

struct BudgetCase {
  std::string label;
  std::vector<size_t> needs;  // what each body is charged once read whole
  std::vector<Charge> charges;
};

// The large pool's budget in every case; the small pool stays empty.
constexpr size_t kBudget = 100;

// A charge is refused when it does not fit in what is free, even where
// the bodies could then all still be finished; what the bodies hold
// together never goes past the budget, nor past what one body alone or a
// forced charge took.
TEST(BodyBudgetTest, AChargeIsGrantedOnlyWithinTheFreeRoom) {
  const BudgetCase cases[] = {
      {"more than is free, though all could be finished",
       {80, 60},
       {{0, 50, true}, {1, 60, false}, {1, 50, false}, {1, 20, true}, {0, 30, true}}},
      {"exactly what is free", {60, 40}, {{0, 60, true}, {1, 40, true}}},
      {"nothing is free after one alone went past the budget",
       {150, 10},
       {{0, 150, true, false, true}, {1, 1, false}, {1, 10, false}}},
      {"a forced charge goes whatever is free",
       {80, 60},
       {{0, 80, true}, {1, 30, false}, {1, 30, true, true, true}, {0, 1, false}}},
  };
  for (const BudgetCase& c : cases) {
    BodyBudget budget(kBudget, kBudget);
    std::vector<BodyBudget::Share> shares(c.needs.size());
    for (size_t i = 0; i < shares.size(); ++i) shares[i].need = c.needs[i];
    size_t ceiling = kBudget;
    for (size_t step = 0; step < c.charges.size(); ++step) {
      const Charge& charge = c.charges[step];
      BodyBudget::Share& share = shares[charge.body];
      size_t before = share.held;
      EXPECT_EQ(charge.granted, budget.charge(share, charge.bytes, charge.force))
          << c.label << ", step " << step;
      EXPECT_EQ(before + (charge.granted ? charge.bytes : 0), share.held)
          << c.label << ", step " << step;
      size_t held = 0;
      for (const BodyBudget::Share& each : shares) held += each.held;
      if (charge.beyond) ceiling = std::max(ceiling, held);
      EXPECT_LE(held, ceiling) << c.label << ", step " << step;
    }
    for (BodyBudget::Share& share : shares) budget.release(share);
  }
}

}  // namespace
