// SPDX-License-Identifier: MIT
#include "core/fatal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/heap_string.h"

TEST(DynPrintfTest, FormatsIntoBlockOfExactLength) {
  HeapString url(dynPrintf("%s/API/v4/register", "S"));
  EXPECT_STREQ("S/API/v4/register", url.get());
  EXPECT_EQ(17u, strlen(url.get()));
}

TEST(DynPrintfTest, DoubledPercentGivesOne) {
  HeapString text(dynPrintf("applicaton%%2Foctet-stream&n=%d", 7));
  EXPECT_STREQ("applicaton%2Foctet-stream&n=7", text.get());
}

TEST(DynPrintfTest, LongTextIsNotCut) {
  std::string longArgument(100000, 'x');
  HeapString text(dynPrintf("<%s>", longArgument.c_str()));
  EXPECT_EQ("<" + longArgument + ">", text.get());
}

TEST(FatalDeathTest, NullMessageWritesNothingAndExitsOne) {
  EXPECT_EXIT(fatal(nullptr), testing::ExitedWithCode(1), "^$");
}

TEST(FatalDeathTest, MessageIsWrittenUnformatted) {
  EXPECT_EXIT(fatal("100% x"), testing::ExitedWithCode(1), "^100% x$");
}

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
