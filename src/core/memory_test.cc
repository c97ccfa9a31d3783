// SPDX-License-Identifier: MIT
#include "core/memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// A sanitizer's allocator (ASan's, TSan's) reports the failure itself.
#ifndef QUORVEX_SANITIZED
TEST(FatalDeathTest, FailedCppAllocationIsOutOfMemory) {
  EXPECT_EXIT(
      {
        installOutOfMemoryHandler();
        std::string huge;
        huge.reserve(size_t{1} << 45);  // 32 TiB: more than any machine lends
      },
      testing::ExitedWithCode(1), "^Out of memory.\n$");
}
#endif
