// SPDX-License-Identifier: MIT
#include "core/string_buffer.h"

#include <gtest/gtest.h>

#include <string>

// Checks StringBuffer's block, size and terminator from a fresh buffer to thousands of appends.
TEST(StringBufferTest, FreshBufferHasNoBlock) {
  StringBuffer buffer;
  EXPECT_EQ(nullptr, buffer.data);
  EXPECT_EQ(0u, buffer.size);
}

TEST(StringBufferTest, ZeroByteAppendMakesBlockButNoContent) {
  StringBuffer buffer;
  buffer.appendString("");
  ASSERT_NE(nullptr, buffer.data);
  EXPECT_EQ(0u, buffer.size);
  EXPECT_EQ('\0', buffer.data[0]);
}

TEST(StringBufferTest, AppendsJoinInOrderAndStayTerminated) {
  StringBuffer buffer;
  buffer.append("abc", 3);
  buffer.appendString(",");
  buffer.append("de", 2);
  // 3 + 1 + 2 content bytes; the terminator is not counted.
  EXPECT_EQ(6u, buffer.size);
  EXPECT_STREQ("abc,de", buffer.data);
}

TEST(StringBufferTest, NulBytesAreContent) {
  StringBuffer buffer;
  buffer.append("a\0b", 3);
  buffer.append("\0", 1);
  // The explicit length 4 keeps both NULs in the expected value; built without it, the string
  // would stop after "a".
  EXPECT_EQ(std::string("a\0b\0", 4), std::string(buffer.data, buffer.size));
  EXPECT_EQ('\0', buffer.data[buffer.size]);
}

TEST(StringBufferTest, ManyAppendsKeepEveryByte) {
  StringBuffer buffer;
  std::string expected;
  // Pieces run from two bytes ("0,") to five ("4999,"), so the block grows by varying steps.
  for (int i = 0; i < 5000; ++i) {
    std::string piece = std::to_string(i) + ",";
    buffer.appendString(piece.c_str());
    expected += piece;
  }
  EXPECT_EQ(expected, std::string(buffer.data, buffer.size));
}
