// SPDX-License-Identifier: MIT
#include "exchange/request_body.h"

#include <gtest/gtest.h>

#include <cstring>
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
    HeapString body(buildRegistrationBody(curl.get(), "name", nullptr, nullptr, list));
    std::string text = body.get();
    EXPECT_EQ(c.sent, text.substr(text.rfind("&hashes=") + strlen("&hashes="))) << c.list;
  }
}
