// SPDX-License-Identifier: MIT
#include "core/fatal.h"

#include <gtest/gtest.h>

TEST(FatalDeathTest, NullMessageWritesNothingAndExitsOne) {
  EXPECT_EXIT(fatal(nullptr), testing::ExitedWithCode(1), "^$");
}

TEST(FatalDeathTest, MessageIsWrittenUnformatted) {
  EXPECT_EXIT(fatal("100% x"), testing::ExitedWithCode(1), "^100% x$");
}

TEST(FatalDeathTest, OutOfMemoryHasOneMessage) {
  EXPECT_EXIT(fatalOutOfMemory(), testing::ExitedWithCode(1), "^Out of memory.\n$");
}
