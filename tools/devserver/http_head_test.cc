// SPDX-License-Identifier: MIT
#include "devserver/http_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct HeadCase {
  std::string head;
  int status;  // 0: served
};

// Each head is served, or refused in JSON with its status.
void expectEach(const std::vector<HeadCase>& cases) {
  for (const HeadCase& c : cases) {
    HeadVerdict verdict = readHead(c.head, 64 * 1024);
    EXPECT_EQ(c.status, verdict.head ? 0 : verdict.refusal.status) << c.head.substr(0, 120);
    if (!verdict.head) {
      EXPECT_EQ('{', verdict.refusal.body.front()) << c.head.substr(0, 120);
    }
  }
}

// Every head is served or refused in JSON, with one status: what the
// parser refuses itself, and what it takes but HTTP forbids.
TEST(ReadHeadTest, RefusesWhatHttpForbidsAndPassesTheRest) {
  const std::string line = "POST /platform/API/v4/register HTTP/1.1\r\n";
  const std::string host = "Host: x\r\n";
  std::string manyLines;
  for (int i = 0; i < 2100; ++i) manyLines += "X-" + std::to_string(i) + ": 1\r\n";
  expectEach({
      {line + host + "Content-Length: 71\r\n\r\n", 0},
      {line + host + "content-length:  0071 \r\n\r\n", 0},
      {"GET / HTTP/1.0\r\n\r\n", 0},
      {"GET / HTTP/1.0\n\n", 0},
      {"GET / HTTP/1.1\nHost: x\n\n", 0},
      {line + host + "X-Empty:\r\n\r\n", 0},
      {line + host + "Content-Length: 18446744073709551614\r\n\r\n", 0},
      {line + host + manyLines + "\r\n", 0},  // 2,100 header lines, under 64 KiB
      {line + host + "Content-Length: -1\r\n\r\n", 400},
      {line + host + "Content-Length: +71\r\n\r\n", 400},
      {line + host + "Content-Length: 0x47\r\n\r\n", 400},
      {line + host + "Content-Length: 71, 71\r\n\r\n", 400},
      {line + host + "Content-Length:\r\n\r\n", 400},
      {line + host + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n", 400},
      {line + host + "Content-Length: 18446744073709551615\r\n\r\n", 413},
      {line + host + "Content-Length: 18446744073709551616\r\n\r\n", 413},
      {line + host + "Content-Length: 99999999999999999999999999999\r\n\r\n", 413},
      {line + host + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 400},
      {line + host + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {line + host + "Transfer-Encoding: identity\r\nContent-Length: 5\r\n\r\n", 400},
      {line + host + "Content-Length: 5\r\nTransfer-Encoding: identity\r\n\r\n", 400},
      {line + host + "Transfer-Encoding: xchunked\r\nContent-Length: 5\r\n\r\n", 400},
      {line + host + "Content-Length: 5\r\nTRANSFER-ENCODING: xchunked\r\n\r\n", 400},
      {line + host + "Transfer-Encoding:\r\nContent-Length: 5\r\n\r\n", 400},
      {line + host + "Content-Length: 5\r\nTransfer-Encoding: \r\n\r\n", 400},
      {"GET / HTTP/1.2\r\n\r\n", 505},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET /\r\n\r\n", 400},
      {"hello\r\n\r\n", 400},
      {line + host + "No colon here\r\n\r\n", 400},
      {line + host + "Bad Name: x\r\n\r\n", 400},
      {line + host + " folded\r\n\r\n", 400},
      {line + host + "X-Filler: " + std::string(70 * 1024, 'f') + "\r\n\r\n", 431},
      // What the parser before this one let through, to be refused later in HTML.
      {"GET / HTTP/1.1 \r\nHost: x\r\n\r\n", 400},   // a request line ending in a space
      {"GET / HTTP/1.1\r\r\nHost: x\r\n\r\n", 400},  // ending in CR CR LF
      {"GET  HTTP/1.1\r\nHost: x\r\n\r\n", 400},     // an empty target
      {line + host + "Content-Length: 1\r\r\n\r\n", 400},
      {" GET / HTTP/1.1\r\nHost: x\r\n\r\n", 400},  // a request line led by a blank
      {std::string("\0\0GET / HTTP/1.1\r\nHost: x\r\n\r\n", 29), 400},
      {"GE\x01T / HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET /a\x7f HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {line + "X-Bare: a\rb\r\n" + host + "\r\n", 400},
  });
}

// A request has one Host, a host with a port or none, and an absolute
// target's authority is a host as well.
TEST(ReadHeadTest, AHeadNamesOneHost) {
  const std::string line = "POST /platform/API/v4/register HTTP/1.1\r\n";
  const std::string host = "Host: x\r\n";
  expectEach({
      // Host: exactly one in HTTP/1.1, at most one in HTTP/1.0.
      {line + "\r\n", 400},
      {line + host + "host: y\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\nHost: x\r\n\r\n", 0},
      // A Host that is a host, with a port or none; empty is allowed too.
      {line + "Host: 127.0.0.1:8080\r\n\r\n", 0},
      {line + "Host: [::1]:8080\r\n\r\n", 0},
      {line + "Host: ex%41mple.test\r\n\r\n", 0},
      {line + "Host:\r\n\r\n", 0},
      {line + "Host: x y\r\n\r\n", 400},
      {line + "Host: x@evil\r\n\r\n", 400},
      {line + "Host: x:80:80\r\n\r\n", 400},
      {line + "Host: x:http\r\n\r\n", 400},
      {line + "Host: [::1\r\n\r\n", 400},
      {line + "Host: x/y\r\n\r\n", 400},
      {line + "Host: x%4\r\n\r\n", 400},
      // An absolute-form target, its authority a host as well.
      {"POST http://h/platform/API/v4/register HTTP/1.1\r\n" + host + "\r\n", 0},
      {"POST HTTPS://[::1]:8443/x HTTP/1.1\r\n" + host + "\r\n", 0},
      {"POST http://u@h/x HTTP/1.1\r\n" + host + "\r\n", 400},
      {"POST http:///x HTTP/1.1\r\n" + host + "\r\n", 400},
  });
}

// A head over the bound is refused with the bound it was given.
TEST(ReadHeadTest, AHeadOverItsBoundIsRefusedNamingIt) {
  const std::string head =
      "GET / HTTP/1.1\r\nHost: h\r\nX-Pad: " + std::string(3000, 'p') + "\r\n\r\n";
  const struct {
    size_t bound;
    const char* shown;
  } cases[] = {{64 * 1024, nullptr}, {2048, "2 KiB"}, {1000, "1000 bytes"}, {1, "1 byte"}};
  for (const auto& c : cases) {
    HeadVerdict verdict = readHead(head, c.bound);
    if (!c.shown) {
      EXPECT_TRUE(verdict.head) << c.bound;
      continue;
    }
    ASSERT_FALSE(verdict.head) << c.bound;
    EXPECT_EQ(431, verdict.refusal.status) << c.bound;
    EXPECT_NE(std::string::npos,
              verdict.refusal.body.find(std::string("the request head is over ") + c.shown + "\""))
        << verdict.refusal.body;
  }
}

TEST(ReadHeadTest, TellsTheRequestItRead) {
  HeadVerdict verdict = readHead(
      "POST /a%2Fb%00c?x=%41 HTTP/1.1\r\nHost: h\r\nX-Two: 1\r\nx-two: 2\r\n"
      "Content-Length: 12\r\nConnection: close\r\n\r\n",
      64 * 1024);
  ASSERT_TRUE(verdict.head);
  const HttpRequest& request = verdict.head->request;
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("/a%2Fb%00c?x=%41", request.target);
  EXPECT_EQ("/a/b%00c", request.path);
  EXPECT_EQ(2u, request.headerCount("X-TWO"));
  EXPECT_EQ("1", request.header("x-two"));
  EXPECT_EQ(12u, verdict.head->contentLength);
  EXPECT_FALSE(verdict.head->keepAlive);
  EXPECT_TRUE(readHead("GET / HTTP/1.1\r\nHost: h\r\n\r\n", 1000).head->keepAlive);
  EXPECT_FALSE(readHead("GET / HTTP/1.0\r\n\r\n", 1000).head->keepAlive);
  EXPECT_TRUE(readHead("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 1000).head->keepAlive);
  // An absolute-form target is served as its path and query.
  for (const char* target : {"http://h/a%2Fb?x=1", "http://h:80/a/b", "HTTP://h/a/b"}) {
    HeadVerdict absolute =
        readHead("POST " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n", 1000);
    ASSERT_TRUE(absolute.head) << target;
    EXPECT_EQ(target, absolute.head->request.target);
    EXPECT_EQ("/a/b", absolute.head->request.path) << target;
  }
  EXPECT_EQ("/", readHead("GET http://h HTTP/1.1\r\nHost: h\r\n\r\n", 1000).head->request.path);
  EXPECT_EQ("/", readHead("GET http://h?q HTTP/1.1\r\nHost: h\r\n\r\n", 1000).head->request.path);
  EXPECT_TRUE(readHead("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\n\r\n", 1000)
                  .head->expectContinue);
  EXPECT_FALSE(
      readHead("POST / HTTP/1.0\r\nExpect: 100-continue\r\n\r\n", 1000).head->expectContinue);
  EXPECT_FALSE(readHead("POST / HTTP/1.1\r\nHost: h\r\n\r\n", 1000).head->expectContinue);
  HeadVerdict refused = readHead("BREW /pot HTTP/3.0\r\n\r\n", 1000);
  EXPECT_EQ("BREW", refused.method);
  EXPECT_EQ("/pot", refused.target);
}

TEST(HeadEndTest, SkipsEmptyLinesBeforeARequestLine) {
  EXPECT_EQ(0u, leadingEmptyLines("GET / HTTP/1.1\r\n"));
  EXPECT_EQ(2u, leadingEmptyLines("\r\nGET / HTTP/1.1\r\n"));
  EXPECT_EQ(5u, leadingEmptyLines("\r\n\n\r\nGET"));
  EXPECT_EQ(2u, leadingEmptyLines("\r\n\r"));  // the last CR may start one more
  EXPECT_EQ(0u, leadingEmptyLines("\r\rGET"));
  EXPECT_EQ(0u, leadingEmptyLines(" \r\nGET"));
  EXPECT_EQ(0u, leadingEmptyLines(""));
}

TEST(HeadEndTest, FindsTheBlankLineHoweverTheLinesEnd) {
  // The last CR LF only ends the Host line; no blank line follows, so the head is incomplete.
  EXPECT_EQ(0u, headEnd("GET / HTTP/1.1\r\nHost: x\r\n"));
  // 16 bytes of request line, 9 of Host and 2 of blank line make 27; the body after them is not
  // counted.
  EXPECT_EQ(27u, headEnd("GET / HTTP/1.1\r\nHost: x\r\n\r\nbody"));
  EXPECT_EQ(24u, headEnd("GET / HTTP/1.1\nHost: x\n\nbody"));
  EXPECT_EQ(25u, headEnd("GET / HTTP/1.1\nHost: x\n\r\nbody"));
  // Only the last LF is new here, so the search must look back before `from` to see the whole
  // blank line. The result still counts from the start of the bytes.
  EXPECT_EQ(27u, headEnd("GET / HTTP/1.1\r\nHost: x\r\n\r\n", 26));
}

}  // namespace
