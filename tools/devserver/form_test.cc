// SPDX-License-Identifier: MIT
#include "devserver/form.h"

#include <gtest/gtest.h>

#include <vector>

TEST(FormTest, FieldsAreDecoded) {
  Form form;
  // The pair is split before it is decoded, so "%3D=eq" is a field named "=", while "c" without
  // any '=' gets an empty value.
  EXPECT_EQ(std::nullopt, parseForm("a=1+2%2C3&b=%FF%00&c&%3D=eq&bad=%G1%4&&", &form));
  EXPECT_EQ("1 2,3", form["a"]);
  // The explicit length keeps the NUL byte, at which a plain literal would end.
  EXPECT_EQ(std::string("\xff\0", 2), form["b"]);
  EXPECT_EQ("", form["c"]);
  EXPECT_EQ("eq", form["="]);
  EXPECT_EQ("%G1%4", form["bad"]);
  // Looking up a missing name with [] would have added it, so a sixth field would show here.
  EXPECT_EQ(5u, form.size());
}

TEST(FormTest, RepeatedAndTooManyFieldsAreRefused) {
  struct Case {
    std::string body;
    std::optional<std::string> refusal;
  } cases[] = {
      {"a=1&a=2", "the form field a is given twice"},
      {"a=1&%61=2", "the form field a is given twice"},  // the same name once decoded
      {"=&=", "the form field  is given twice"},
      {"", std::nullopt},
      {std::string(1000, '&'), std::nullopt},
  };
  for (const Case& c : cases) {
    Form form;
    EXPECT_EQ(c.refusal, parseForm(c.body, &form)) << c.body;
  }
  std::string fields;
  for (size_t i = 0; i < kMaxFormFields; ++i) fields += "f" + std::to_string(i) + "=&";
  Form form;
  EXPECT_EQ(std::nullopt, parseForm(fields, &form));
  // Left full, the form would have the first pair refused with the same message, and the step past
  // the bound would go untested.
  form.clear();
  EXPECT_EQ("more than 16 form fields", parseForm(fields + "one=more", &form));
  EXPECT_EQ(kMaxFormFields, form.size());
}

TEST(FormTest, ItemsAreVisitedUntilTheVisitorStops) {
  auto items = [](std::string_view list, size_t most) {
    std::vector<std::string_view> seen;
    forEachItemEmptyListIsOne(list, [&](std::string_view item) {
      seen.push_back(item);
      // The item is recorded before the count is compared, so the walk stops with exactly `most`
      // items seen.
      return seen.size() < most;
    });
    return seen;
  };
  EXPECT_EQ((std::vector<std::string_view>{"a", "", "b"}), items("a,,b", 10));
  EXPECT_EQ((std::vector<std::string_view>{""}), items("", 10));
  EXPECT_EQ((std::vector<std::string_view>{"", ""}), items(std::string(1000000, ','), 2));
}
