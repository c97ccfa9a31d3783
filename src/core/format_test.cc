// SPDX-License-Identifier: MIT
#include "core/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/heap_string.h"

// Compares dynPrintf's text with expected strings, each block freed by a HeapString.
TEST(DynPrintfTest, FormatsIntoBlockOfExactLength) {
  HeapString url(dynPrintf("%s/API/v4/register", "S"));
  EXPECT_STREQ("S/API/v4/register", url.get());
  // One byte from the argument plus the 16 of "/API/v4/register".
  EXPECT_EQ(17u, strlen(url.get()));
}

TEST(DynPrintfTest, DoubledPercentGivesOne) {
  HeapString text(dynPrintf("applicaton%%2Foctet-stream&n=%d", 7));
  EXPECT_STREQ("applicaton%2Foctet-stream&n=7", text.get());
}

// The result has 100002 characters: the argument and two brackets.
TEST(DynPrintfTest, LongTextIsNotCut) {
  std::string longArgument(100000, 'x');
  HeapString text(dynPrintf("<%s>", longArgument.c_str()));
  EXPECT_EQ("<" + longArgument + ">", text.get());
}
