// SPDX-License-Identifier: MIT
#include "exchange/trace.h"

#include <gtest/gtest.h>

// Runs sample trace texts through a mask built from a key and a credential and compares the whole
// result, so a check fails when a secret survives and also when the text around it changes. The
// samples put the key and credential pair in requests, info lines and answers, and add
// authorization values that the mask was never given.
TEST(TraceTest, SecretsAreMaskedWhereverTheyAppear) {
  TraceMask mask = makeApiKeyMask("KEY", "s3cr3t");
  struct Case {
    const char* label;
    std::string text;
    // Eight asterisks replace a masked value whatever its size: six characters in `s3cr3t`, eight
    // in `token123`.
    std::string shown;
  } cases[] = {
      {"HTTP/1.1 request head, unchanged but for the credential",
       "POST /API/v4/register HTTP/1.1\r\nHost: h\r\nX-ApiKey: KEY s3cr3t\r\nContent-Length: "
       "3\r\n\r\n",
       "POST /API/v4/register HTTP/1.1\r\nHost: h\r\nX-ApiKey: KEY ********\r\nContent-Length: "
       "3\r\n\r\n"},
      {"HTTP/2 lower-case header", "x-apikey: KEY s3cr3t\r\n", "x-apikey: KEY ********\r\n"},
      {"HTTP/2 info line", "h2h3 [x-apikey: KEY s3cr3t]\n", "h2h3 [x-apikey: KEY ********]\n"},
      {"echoed in an answer header", "X-Echo: KEY s3cr3tKEY s3cr3t\r\n",
       "X-Echo: KEY ********KEY ********\r\n"},
      {"basic authorization", "Authorization: Basic dTpwdw==\r\nAccept: */*\r\n",
       "Authorization: Basic ********\r\nAccept: */*\r\n"},
      {"proxy authorization in any case", "proxy-AUTHORIZATION:  Digest a=\"b c\", d=e\r\n",
       "proxy-AUTHORIZATION:  Digest ********\r\n"},
      {"bracketed authorization", "h2h3 [authorization: Bearer abc.def]\n",
       "h2h3 [authorization: Bearer ********]\n"},
      {"one-word authorization", "Authorization: token123\r\n", "Authorization: ********\r\n"},
      {"no secret at all", "GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"},
      {"authorization at the very end", "authorization:", "authorization:"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, maskTrace(c.text, mask)) << c.label;
}

TEST(TraceTest, MaskDoesNotTellTheCredentialsLength) {
  // The replacements are compared with each other, so a one-character and an eleven-character
  // credential must look alike in the trace.
  EXPECT_EQ(makeApiKeyMask("K", "c").shownValue, makeApiKeyMask("K", "long-secret").shownValue);
}

TEST(TraceTest, EmptyCredentialHasNothingToMask) {
  TraceMask mask = makeApiKeyMask("KEY", "");
  EXPECT_EQ("X-ApiKey: KEY \r\n", maskTrace("X-ApiKey: KEY \r\n", mask));
}
