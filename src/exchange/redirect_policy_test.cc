// SPDX-License-Identifier: MIT
#include "exchange/redirect_policy.h"

#include <gtest/gtest.h>

TEST(RedirectPolicyTest, Verdicts) {
  struct Case {
    const char* origin;
    const char* current;
    const char* target;
    RedirectVerdict verdict;
  } cases[] = {
      {"http://a.test/x", "http://a.test/x", "http://a.test/y", RedirectVerdict::kFollow},
      {"http://a.test/x", "http://a.test/x", "http://A.TEST:8080/y", RedirectVerdict::kFollow},
      {"http://a.test/x", "http://a.test/x", "https://a.test/y", RedirectVerdict::kFollow},
      {"https://a.test/x", "https://a.test/x", "https://a.test/y", RedirectVerdict::kFollow},
      {"http://a.test/x", "http://a.test/x", "http://b.test/y", RedirectVerdict::kOtherHost},
      {"http://a.test/x", "http://a.test/x", "http://a.test.evil/y", RedirectVerdict::kOtherHost},
      {"http://127.0.0.1:1/x", "http://127.0.0.1:1/x", "http://localhost:1/y",
       RedirectVerdict::kOtherHost},
      {"https://a.test/x", "https://a.test/x", "http://a.test/y", RedirectVerdict::kHttpsToHttp},
      {"http://a.test/x", "https://a.test/x", "http://a.test/y", RedirectVerdict::kHttpsToHttp},
      // No scheme: libcurl would guess http:// and send the key there.
      {"http://a.test/x", "http://a.test/x", "a.test:80/y", RedirectVerdict::kOtherHost},
      {"http://a.test/x", "http://a.test/x", "b.test:80/y", RedirectVerdict::kOtherHost},
      {"http://a.test/x", "http://a.test/x", "b.test/y", RedirectVerdict::kOtherHost},
      {"http://a.test/x", "http://a.test/x", "http://", RedirectVerdict::kOtherHost},
      {"http://a.test/x", "http://a.test/x", "", RedirectVerdict::kOtherHost},
      // User information is not the host.
      {"http://a.test/x", "http://a.test/x", "http://a.test@b.test/y", RedirectVerdict::kOtherHost},
      // Left to the protocol restriction of the transfer, which refuses it.
      {"http://a.test/x", "http://a.test/x", "file:///etc/passwd", RedirectVerdict::kFollow},
      {"http://a.test/x", "http://a.test/x", "foo://a.test/y", RedirectVerdict::kFollow},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.verdict, judgeRedirect(c.origin, c.current, c.target).verdict)
        << c.current << " -> " << c.target;
}

TEST(RedirectPolicyTest, FollowedTargetIsTheParsedUrl) {
  RedirectJudgement judgement =
      judgeRedirect("http://a.test/x", "http://a.test/x", "HTTP://A.test:81/y?q=1");
  ASSERT_EQ(RedirectVerdict::kFollow, judgement.verdict);
  char* url = nullptr;
  ASSERT_EQ(CURLUE_OK, curl_url_get(judgement.target.get(), CURLUPART_URL, &url, 0));
  CurlString owned(url);
  EXPECT_STREQ("http://A.test:81/y?q=1", url);
}
