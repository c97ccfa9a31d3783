#include "exchange/trace.h"

#include <gtest/gtest.h>

TEST(TraceTest, CredentialIsMaskedKeyIsShown) {
  TraceRedaction redaction = makeApiKeyRedaction("KEY", "s3cr3t");
  std::string sent = "POST /API/v4/register HTTP/1.1\r\nHost: h\r\n" + redaction.secretLine +
                     "\r\nContent-Length: 3\r\n\r\n";
  EXPECT_EQ(
      "POST /API/v4/register HTTP/1.1\r\nHost: h\r\nX-ApiKey: KEY ********\r\nContent-Length: "
      "3\r\n\r\n",
      redactTrace(sent, redaction));
}

TEST(TraceTest, MaskDoesNotTellTheCredentialsLength) {
  EXPECT_EQ(makeApiKeyRedaction("K", "").shownLine,
            makeApiKeyRedaction("K", "long-secret").shownLine);
}

TEST(TraceTest, TextWithoutTheHeaderIsUnchanged) {
  TraceRedaction redaction = makeApiKeyRedaction("K", "C");
  EXPECT_EQ("GET / HTTP/1.1\r\n\r\n", redactTrace("GET / HTTP/1.1\r\n\r\n", redaction));
}
