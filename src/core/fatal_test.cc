#include "core/fatal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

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
