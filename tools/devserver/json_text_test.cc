// SPDX-License-Identifier: MIT
#include "devserver/json_text.h"

#include <gtest/gtest.h>

TEST(JsonTextTest, AnyBytesMakeAValidJsonString) {
  struct Case {
    std::string bytes;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {std::string("nul\0lf\n", 7), "\"nul\\u0000lf\\u000a\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff", "\"\xef\xbf\xbd\""},
      {"\xc3", "\"\xef\xbf\xbd\""},                                  // cut short
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
      {"\xf4\x90\x80\x80",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // past U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(c.json, jsonString(c.bytes)) << c.bytes;
}

// A string escaped in pieces cut at pieceEnd, whatever the length of the
// pieces, reads as the string escaped whole; the length is known first.
TEST(JsonTextTest, PiecesMakeTheWholeString) {
  const std::string bytes =
      "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"\\\x01\xff\xc3\xe2\x82z\xf0\x9f\x98\xe2\x82\xac";
  std::string whole = jsonString(bytes);
  EXPECT_EQ(whole.size(), jsonStringLength(bytes));
  for (size_t length = 1; length <= 6; ++length) {
    std::string pieces = "\"";
    for (size_t at = 0; at < bytes.size();) {
      size_t end = pieceEnd(bytes, at, length);
      ASSERT_GT(end, at);
      appendJsonStringContent(pieces, std::string_view(bytes).substr(at, end - at));
      at = end;
    }
    EXPECT_EQ(whole, pieces + "\"") << "pieces of " << length;
  }
}
