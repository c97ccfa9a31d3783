// SPDX-License-Identifier: MIT
#include "digest_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A digest of one repeated character, so that the expected text is simply that character
// kHexDigestLength times.
HexDigest digestOf(char c) {
  HexDigest digest;
  digest.fill(c);
  return digest;
}

// Items in command-line order, each document replaced by its digest.
TEST(DigestListTest, ItemsInOrderJoinedByCommas) {
  const std::string a(kHexDigestLength, 'a');
  const std::string b(kHexDigestLength, 'b');
  struct Case {
    std::vector<DigestItem> items;
    std::string list;
  } cases[] = {
      {{}, ""},
      {{{true, "doc"}}, a},
      {{{false, "ab"}, {true, "doc"}, {false, "cd"}, {true, "-"}}, "ab," + a + ",cd," + b},
      {{{false, ""}, {false, "x"}}, "x"},
      {{{false, "x"}, {false, ""}}, "x,"},
      {{{false, "x"}, {false, ""}, {true, "doc"}}, "x,," + a},
  };
  for (const Case& c : cases) {
    RunSettings settings;
    settings.digestItems = c.items;
    StringBuffer list;
    // Both digests are passed whatever the case holds. They are taken in order by documents alone:
    // in the third case "doc" gets the a's and "-" the b's, while "ab" and "cd" use up none.
    buildDigestList(settings, {digestOf('a'), digestOf('b')}, &list);
    EXPECT_EQ(c.list, std::string(list.data ? list.data : "", list.size));
  }
}

}  // namespace
