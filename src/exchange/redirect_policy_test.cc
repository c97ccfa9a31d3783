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
      // Left to the protocol restriction of the transfer, which refuses it.
      {"http://a.test/x", "http://a.test/x", "file:///etc/passwd", RedirectVerdict::kFollow},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.verdict, judgeRedirect(c.origin, c.current, c.target))
        << c.current << " -> " << c.target;
}
