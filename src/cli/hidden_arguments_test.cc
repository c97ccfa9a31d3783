// SPDX-License-Identifier: MIT
#include "cli/hidden_arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The URL with its password shown as '*'s, as the process list shows it.
std::string hidden(const std::string& url) {
  UrlPasswordSpan span = urlPasswordSpan(url.c_str());
  std::string shown = url;
  shown.replace(span.begin, span.length, std::string(span.length, '*'));
  return shown;
}

TEST(HiddenArgumentsTest, OnlyThePasswordOfTheUserInformationIsHidden) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://u:pw@host/p", "https://u:**@host/p"},
      {"http://u:pw@127.0.0.1:8080", "http://u:**@127.0.0.1:8080"},
      {"https://user:p:w@h", "https://user:***@h"},  // the first colon ends the user
      {"https://u:p@w@h/x", "https://u:***@h/x"},    // up to the last "@"
      {"u:pw@host/platform", "u:**@host/platform"},  // no scheme
      {"svn+ssh://u:pw@h", "svn+ssh://u:**@h"},
      {"https://host/x?mail=a:b@c", "https://host/x?mail=a:b@c"},  // past the authority
      {"https://host#u:pw@h", "https://host#u:pw@h"},
      {"https://host:443/p", "https://host:443/p"},
      {"https://u@host", "https://u@host"},  // no password
      {"https://u:@host", "https://u:@host"},
      {"https://:pw@host", "https://:**@host"},
      {"https://@host", "https://@host"},
      {"", ""},
      {"u:pw", "u:pw"},  // no "@": a host and port
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, hidden(c.url)) << c.url;
}

}  // namespace
