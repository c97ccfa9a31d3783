// SPDX-License-Identifier: MIT
#include "form.h"

#include <gtest/gtest.h>

TEST(FormTest, FieldsAreDecodedAndTheFirstOfRepeatedOnesCounts) {
  Form form = parseForm("a=1+2%2C3&b=%FF%00&a=again&c&%3D=eq&bad=%G1%4&&");
  EXPECT_EQ("1 2,3", form["a"]);
  EXPECT_EQ(std::string("\xff\0", 2), form["b"]);
  EXPECT_EQ("", form["c"]);
  EXPECT_EQ("eq", form["="]);
  EXPECT_EQ("%G1%4", form["bad"]);
  EXPECT_EQ(5u, form.size());
}

TEST(FormTest, ListsSplitOnEveryComma) {
  EXPECT_EQ((std::vector<std::string_view>{"a", "", "b"}), splitList("a,,b"));
  EXPECT_EQ((std::vector<std::string_view>{""}), splitList(""));
}
