// SPDX-License-Identifier: MIT
#include "exchange/request_body.h"

#include <gtest/gtest.h>

#include <string>

#include "exchange/curl_resources.h"

TEST(EscapedDigestListTest, ItemsEscapedCommasKept) {
  struct Case {
    const char* list;
    const char* sent;
  } cases[] = {
      {"ab,cd", "ab,cd"}, {"ab&store=true,c d", "ab%26store%3Dtrue,c%20d"},
      {"a,", "a,"},       {",a,,b", ",a,,b"},
      {"", ""},
  };
  CurlEasy curl = createCurlHandle();
  for (const Case& c : cases) {
    StringBuffer list;
    list.appendString(c.list);
    StringBuffer sent;
    appendEscapedDigestList(curl.get(), list, &sent);
    EXPECT_EQ(c.sent, std::string(sent.data ? sent.data : "", sent.size)) << c.list;
  }
}
