// SPDX-License-Identifier: MIT
#include "head_gate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What libmicrohttpd would refuse in HTML is refused here, in JSON; what
// it takes passes.
TEST(RefuseHeadTest, RefusesWhatTheLibraryWouldAndPassesTheRest) {
  HttpLimits limits;
  // Makes the length of 1001 below one too many for the body limit, to show that refuseHead lets
  // it pass and leaves that judgement to later code.
  limits.maxBody = 1000;
  // Ends with its own line end, so each case appends header lines and the blank line.
  const std::string line = "POST /platform/API/v4/register HTTP/1.1\r\n";
  // The lengths step across the largest accepted value: one ending in 614 passes, 615 and 616 give
  // 413. "0071" with blanks around it passes, while signs, hex and lists give 400. The last case
  // relies on the default maxHeadBytes being below 70 KiB.
  struct Case {
    std::string head;
    int status;  // 0: passes
  } cases[] = {
      {line + "Host: x\r\nContent-Length: 71\r\n\r\n", 0},
      {line + "Host: x\r\ncontent-length:  0071 \r\n\r\n", 0},
      {"GET / HTTP/1.0\r\n\r\n", 0},
      {"GET / HTTP/1.1\n\n", 0},
      {line + "X-Empty:\r\n\r\n", 0},
      {line + "Content-Length: -1\r\n\r\n", 400},
      {line + "Content-Length: +71\r\n\r\n", 400},
      {line + "Content-Length: 0x47\r\n\r\n", 400},
      {line + "Content-Length: 71, 71\r\n\r\n", 400},
      {line + "Content-Length:\r\n\r\n", 400},
      {line + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n", 400},
      {line + "Content-Length: 1001\r\n\r\n", 0},  // judged after the key
      {line + "Content-Length: 18446744073709551614\r\n\r\n", 0},
      {line + "Content-Length: 18446744073709551615\r\n\r\n", 413},
      {line + "Content-Length: 18446744073709551616\r\n\r\n", 413},
      {line + "Content-Length: 99999999999999999999999999999\r\n\r\n", 413},
      {"GET / HTTP/1.2\r\n\r\n", 505},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET /\r\n\r\n", 400},
      {"hello\r\n\r\n", 400},
      {line + "No colon here\r\n\r\n", 400},
      {line + "Bad Name: x\r\n\r\n", 400},
      {line + "Host: x\r\n folded\r\n\r\n", 400},
      {line + "X-Filler: " + std::string(70 * 1024, 'f') + "\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    std::optional<HttpAnswer> refusal = refuseHead(c.head, limits);
    // Failure messages show just the first 120 characters, enough to tell the cases apart without
    // printing the 70 KiB filler.
    EXPECT_EQ(c.status, refusal ? refusal->status : 0) << c.head.substr(0, 120);
    if (refusal) {
      // An opening brace tells a JSON body from an HTML page.
      EXPECT_EQ('{', refusal->body.front()) << c.head.substr(0, 120);
    }
  }
}

}  // namespace
