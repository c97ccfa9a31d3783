// SPDX-License-Identifier: MIT
#include "exchange/redirect_policy.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

const auto kFollow = RedirectVerdict::kFollow;
const auto kOtherHost = RedirectVerdict::kOtherHost;
const auto kHttpsToHttp = RedirectVerdict::kHttpsToHttp;
const auto kUnreadable = RedirectVerdict::kUnreadable;

CurlUrl read(const char* text) {
  CurlUrl url(curl_url());
  EXPECT_EQ(CURLUE_OK, curl_url_set(url.get(), CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME))
      << text;
  return url;
}

// `target` judged at `current`, in a chain whose origin is `origin`'s.
RedirectJudgement judgeAt(const char* origin, const char* current, const char* target) {
  return judgeRedirect(originOf(read(origin)), read(current), target);
}

TEST(RedirectPolicyTest, Verdicts) {
  struct Case {
    const char* origin;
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
      // Once upgraded, the origin is the one reached.
      {"https://a.test:8443/y", "https://a.test:8443/y", "https://a.test:9443/z", kOtherHost},
      {"https://a.test:8443/y", "https://a.test:8443/y", "https://a.test:8443/z", kFollow},
      {"https://a.test:8443/y", "https://a.test:8443/y", "http://a.test/x", kHttpsToHttp},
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
      // A host that some libcurl versions encode again at each reading.
      {"http://a.test/x", "http://a.test/x", "http://a%b.test/y", kUnreadable},
      {"http://a.test/x", "http://a.test/x", "//a%25b.test/y", kUnreadable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(c.verdict),
              static_cast<int>(judgeAt(c.origin, c.current, c.target).verdict))
        << c.origin << " at " << c.current << " -> " << c.target;
}

// A server URL is read as libcurl will request it, or not at all.
TEST(RedirectPolicyTest, ServerUrlIsReadAsRequested) {
  struct Case {
    const char* server;
    const char* read;  // null when refused
  } cases[] = {
      {"a.test/x", "https://a.test/x"},
      {"http://[fe80::1%25eth0]:8080/x", "http://[fe80::1%25eth0]:8080/x"},
      {"http://a%b.test/x", nullptr},
      {"http://", nullptr},
  };
  for (const Case& c : cases) {
    CurlUrl url = readServerUrl(c.server);
    if (c.read == nullptr) {
      EXPECT_EQ(nullptr, url) << c.server;
      continue;
    }
    ASSERT_NE(nullptr, url) << c.server;
    EXPECT_EQ(c.read, urlText(url)) << c.server;
  }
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
      {"?q", "http://A.test:81/p/x?q"},
  };
  for (const Case& c : cases) {
    RedirectJudgement judgement = judgeAt("http://a.test:81/p/x", "http://A.test:81/p/x", c.target);
    ASSERT_EQ(static_cast<int>(kFollow), static_cast<int>(judgement.verdict)) << c.target;
    EXPECT_EQ(c.followed, urlText(judgement.target)) << c.target;
  }
}

// The origin moves with the chain: from http, the upgrade makes the
// https origin reached the one every later hop must keep.  A relative
// target keeps the IPv6 zone of the URL that answered.
TEST(RedirectPolicyTest, TheChainCarriesItsOrigin) {
  struct Hop {
    const char* target;
    RedirectVerdict verdict;
    const char* followed;  // the URL requested next, when followed
  };
  struct Chain {
    const char* server;
    std::vector<Hop> hops;
  } chains[] = {
      {"http://a.test:80/x",
       {{"https://a.test:8443/1", kFollow, "https://a.test:8443/1"},
        {"/2", kFollow, "https://a.test:8443/2"},
        {"https://a.test:9443/3", kOtherHost, nullptr}}},
      {"http://a.test/x",
       {{"https://a.test/1", kFollow, "https://a.test/1"},
        {"http://a.test/2", kHttpsToHttp, nullptr}}},
      {"https://a.test:8443/x", {{"https://a.test:9443/1", kOtherHost, nullptr}}},
      {"http://[fe80::1%25eth0]:8080/x",
       {{"/1", kFollow, "http://[fe80::1%25eth0]:8080/1"},
        {"https://[fe80::1%25eth0]:8443/2", kFollow, "https://[fe80::1%25eth0]:8443/2"},
        {"3", kFollow, "https://[fe80::1%25eth0]:8443/3"},
        {"https://[fe80::1]:8443/4", kOtherHost, nullptr}}},
  };
  for (const Chain& chain : chains) {
    CurlUrl current = read(chain.server);
    Origin origin = originOf(current);
    for (const Hop& hop : chain.hops) {
      RedirectJudgement judgement = judgeRedirect(origin, current, hop.target);
      ASSERT_EQ(static_cast<int>(hop.verdict), static_cast<int>(judgement.verdict))
          << chain.server << " -> " << hop.target;
      if (hop.verdict != kFollow) break;
      EXPECT_EQ(hop.followed, urlText(judgement.target)) << chain.server << " -> " << hop.target;
      origin = judgement.origin;
      current = std::move(judgement.target);
    }
  }
}

}  // namespace
