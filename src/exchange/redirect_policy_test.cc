// SPDX-License-Identifier: MIT
#include "exchange/redirect_policy.h"

#include <gtest/gtest.h>

namespace {

const auto kFollow = RedirectVerdict::kFollow;
const auto kOtherHost = RedirectVerdict::kOtherHost;
const auto kHttpsToHttp = RedirectVerdict::kHttpsToHttp;
const auto kUnreadable = RedirectVerdict::kUnreadable;

TEST(RedirectPolicyTest, Verdicts) {
  struct Case {
    const char* server;
    const char* current;
    const char* target;
    RedirectVerdict verdict;
  } cases[] = {
      {"http://a.test/x", "http://a.test/x", "http://a.test/y", kFollow},
      {"http://a.test/x", "http://a.test/x", "/y", kFollow},
      {"http://a.test/x", "http://a.test/x", "//A.TEST/y", kFollow},
      {"http://a.test/x", "http://a.test/x", "HTTP://A.TEST:80/y", kFollow},
      {"https://a.test:443/x", "https://a.test/x", "https://a.test/y", kFollow},
      // Another port may be another user's server.
      {"http://a.test/x", "http://a.test/x", "http://a.test:8080/y", kOtherHost},
      {"http://a.test:8080/x", "http://a.test:8080/x", "http://a.test/y", kOtherHost},
      {"https://a.test/x", "https://a.test/x", "https://a.test:8443/y", kOtherHost},
      {"http://a.test:1/x", "http://a.test:1/x", "//a.test:2/y", kOtherHost},
      // The upgrade to TLS on the same host, to any port; never back.
      {"http://a.test/x", "http://a.test/x", "https://a.test/y", kFollow},
      {"http://a.test:8080/x", "http://a.test:8080/x", "https://a.test:8443/y", kFollow},
      {"http://a.test/x", "https://a.test:8443/y", "https://a.test:9443/z", kFollow},
      {"http://a.test/x", "https://a.test:8443/y", "http://a.test/x", kHttpsToHttp},
      {"http://a.test/x", "http://a.test/x", "https://b.test/y", kOtherHost},
      {"https://a.test/x", "https://a.test/x", "http://a.test/y", kHttpsToHttp},
      {"https://a.test/x", "https://a.test/x", "http://a.test:443/y", kHttpsToHttp},
      {"http://a.test/x", "http://a.test/x", "http://b.test/y", kOtherHost},
      {"http://a.test/x", "http://a.test/x", "http://a.test.evil/y", kOtherHost},
      {"http://127.0.0.1:1/x", "http://127.0.0.1:1/x", "http://localhost:1/y", kOtherHost},
      // User information is not the host.
      {"http://a.test/x", "http://a.test/x", "http://a.test@b.test/y", kOtherHost},
      // The zone of an IPv6 address belongs to the host.
      {"http://[fe80::1%25eth0]/x", "http://[fe80::1%25eth0]/x", "/y", kFollow},
      {"http://[fe80::1%25eth0]/x", "http://[fe80::1%25eth0]/x", "http://[fe80::1%25eth1]/y",
       kOtherHost},
      {"http://[fe80::1%25eth0]/x", "http://[fe80::1%25eth0]/x", "http://[fe80::1]/y", kOtherHost},
      // Another scheme is another origin.
      {"http://a.test/x", "http://a.test/x", "file:///etc/passwd", kOtherHost},
      {"http://a.test/x", "http://a.test/x", "foo://a.test/y", kOtherHost},
      // Read as libcurl reads what it follows: a space is encoded, in an
      // absolute target as in a relative one.
      {"http://a.test/x", "http://a.test/x", "http://a.test/a b", kFollow},
      {"http://a.test/x", "http://a.test/x", "http://b.test/a b", kOtherHost},
      // What cannot be read as a URL at all.
      {"http://a.test/x", "http://a.test/x", "a.test:80/y", kUnreadable},
      {"http://a.test/x", "http://a.test/x", "b.test:80/y", kUnreadable},
      {"http://a.test/x", "http://a.test/x", "http://", kUnreadable},
      {"http://a.test/x", "http://a.test/x", "/ok\x1b]0;T\x07", kUnreadable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(c.verdict),
              static_cast<int>(judgeRedirect(c.server, c.current, c.target).verdict))
        << c.server << " at " << c.current << " -> " << c.target;
}

// What is followed is the URL as read, the same for an absolute target
// and the relative one that names the same place.
TEST(RedirectPolicyTest, FollowedTargetIsTheTargetAsRead) {
  struct Case {
    const char* target;
    const char* followed;
  } cases[] = {
      {"HTTP://A.test:81/y?q=1", "http://A.test:81/y?q=1"},
      {"/a b", "http://A.test:81/a%20b"},
      {"http://A.test:81/a b", "http://A.test:81/a%20b"},
      {"b c", "http://A.test:81/p/b%20c"},
  };
  for (const Case& c : cases) {
    RedirectJudgement judgement =
        judgeRedirect("http://a.test:81/p/x", "http://A.test:81/p/x", c.target);
    ASSERT_EQ(static_cast<int>(kFollow), static_cast<int>(judgement.verdict)) << c.target;
    EXPECT_EQ(c.followed, urlText(judgement.target)) << c.target;
  }
}

}  // namespace
