// SPDX-License-Identifier: MIT
// Servers that misbehave on purpose, refused redirects and protocols.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli.h"
#include "quiet_send.h"
#include "raw_server.h"
#include "test_server.h"
#include "time_bounds.h"

namespace {

// Points quorvex-cli at servers that break off, stall, trickle, flood or redirect, and checks its
// exit status, its exact error text and that nothing of a failed answer reaches standard output.
// RawServer runs a script on the bare connection where the bytes or the timing matter; TestServer
// gives well-formed answers and records what it received. Tests of time and size bounds use the
// short-bounds programs, so that they end within seconds. The redirect tests check that the
// credential stays within the server's origin.
struct FaultCase {
  std::string label;
  // Gets the server and the connected descriptor. The connection is closed once the script
  // returns, which is how an empty script becomes "closed without a word".
  RawServer::Script script;
  int exitStatus;
  std::string err;
  std::string out;
};

ProgramResult registerWith(const std::string& program, const std::string& url) {
  return runCli(program, withCredentials(url, {"--submitHashes", "ab"}));
}

// `extra` holds whole header lines, each with its own CRLF. The CRLF added here is the blank line
// that ends the head.
std::string okHead(const std::string& extra) { return "HTTP/1.1 200 OK\r\n" + extra + "\r\n"; }

TEST(FaultTest, MisbehavingServers) {
  const FaultCase cases[] = {
      {"reset before the answer", [](RawServer&, int fd) { RawServer::reset(fd); }, 1,
       "curl_easy_perform() failed: Failure when receiving data from the peer\n", ""},
      {"reset mid-body",
       [](RawServer&, int fd) {
         RawServer::send(fd, okHead("Content-Length: 100\r\n") + "0123456789");
         RawServer::reset(fd);
       },
       1, "curl_easy_perform() failed: Failure when receiving data from the peer\n", ""},
      {"closed mid-body",
       [](RawServer&, int fd) {
         RawServer::send(fd, okHead("Content-Length: 100\r\n") + "0123456789");
       },
       1, "curl_easy_perform() failed: Transferred a partial file\n", ""},
      {"closed without a word", [](RawServer&, int) {}, 1,
       "curl_easy_perform() failed: Server returned nothing (no headers, no data)\n", ""},
      {"malformed status line",
       [](RawServer&, int fd) { RawServer::send(fd, "HTTP/1.1 OK fine\r\n\r\n"); }, 1,
       "curl_easy_perform() failed: Unsupported protocol\n", ""},  // libcurl refuses HTTP/0.9
      {"close-delimited body",
       [](RawServer&, int fd) {
         RawServer::send(fd, okHead("Connection: close\r\n") + "until close");
       },
       0, "", "until close\n"},
      {"chunked body",
       [](RawServer&, int fd) {
         RawServer::send(
             fd, okHead("Transfer-Encoding: chunked\r\n") + "4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n");
       },
       0, "", "{\"a\":1}\n"},
  };
  for (const FaultCase& c : cases) {
    RawServer server(c.script);
    ProgramResult result = registerWith(currentProgram().program, server.url());
    EXPECT_EQ(c.exitStatus, result.exitStatus) << c.label;
    EXPECT_EQ(c.err, result.err) << c.label;
    EXPECT_EQ(c.out, result.out) << c.label;
  }
}

// The bound is on the whole exchange: a server that answers each request
// just before the stall bound with a redirect to itself gets no fresh
// bound with every redirect.  The short programs' bound is 6 s: the third
// answer would come at 7.5 s.  One test a form, so that the two waits
// run side by side.
class FaultInEachFormTest : public testing::TestWithParam<ProgramForm> {};

TEST_P(FaultInEachFormTest, RedirectChainIsCutOffByOneTransferBound) {
  RawServer server([](RawServer&, int fd) {
    usleep(2500000);
    RawServer::send(fd,
                    "HTTP/1.1 302 Found\r\nLocation: /API/v4/register\r\n"
                    "Content-Length: 0\r\n\r\n");
  });
  auto start = std::chrono::steady_clock::now();
  ProgramResult result = registerWith(GetParam().program, server.url());
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_EQ("curl_easy_perform() failed: Timeout was reached\n", result.err);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(3, server.connections());
  EXPECT_GE(seconds, 5.5);
}

INSTANTIATE_TEST_SUITE_P(ShortBoundsForms, FaultInEachFormTest,
                         testing::ValuesIn(allShortBoundsPrograms()), formLabel);

// Where the client connects in a test of its bounds.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual std::string url() const = 0;
};

class ScriptedPeer : public Peer {
 public:
  explicit ScriptedPeer(RawServer::Script script) : server_(std::move(script)) {}
  std::string url() const override { return server_.url(); }

 private:
  RawServer server_;
};

// A listener whose accept queue is full: the kernel drops further
// connection attempts, so connecting hangs until the client gives up.
class FullBacklogListener : public Peer {
 public:
  FullBacklogListener() {
    fd_ = listenOnLoopback(0, &port_);
    for (int& filler : fillers_) filler = connectToLoopback(port_, true);
    // Full once one of them is connected (a backlog of 0 holds one).
    waitFor([this] { return std::any_of(std::begin(fillers_), std::end(fillers_), connected); },
            std::chrono::seconds(5));
  }
  ~FullBacklogListener() override {
    for (int filler : fillers_) close(filler);
    close(fd_);
  }
  std::string url() const override { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static bool connected(int fd) {
    pollfd writable{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    return poll(&writable, 1, 0) == 1 &&
           getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }

  int fd_;
  int port_ = 0;
  int fillers_[4];
};

// Each of the client's three bounds, met where only it can end the run:
// the run ends with a timeout no sooner than the bound, and not at a
// later one (the programs' transfer bound is 120 s where the connect or
// the stall bound is tested, and a trickle of two bytes a second never
// trips the stall bound of one byte a second).  A run the bound does not
// end is killed a little after it, and fails.
struct BoundCase {
  std::string label;
  std::function<std::unique_ptr<Peer>()> peer;
  std::string (*program)();
  std::chrono::milliseconds bound;
  // How long after the bound it may fire: the stall bound counts the
  // speed libcurl averages over the last five seconds or so, which the
  // request's own bytes keep up for that long.
  std::chrono::milliseconds lag;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.label; }

const BoundCase kBoundCases[] = {
    {"connect", [] { return std::make_unique<FullBacklogListener>(); }, longTransferProgram,
     std::chrono::seconds(2), std::chrono::seconds(0)},
    {"stall",
     [] {
       return std::make_unique<ScriptedPeer>(
           [](RawServer& self, int) { self.stallUntilStopped(); });
     },
     longTransferProgram, std::chrono::seconds(3), std::chrono::seconds(6)},
    {"transfer",
     [] {
       return std::make_unique<ScriptedPeer>([](RawServer&, int fd) {
         RawServer::send(fd, okHead("Content-Length: 100000\r\n"));
         while (sendQuietly(fd, "xx", 2) == 2) std::this_thread::sleep_for(std::chrono::seconds(1));
       });
     },
     shortBoundsProgram, std::chrono::seconds(6), std::chrono::seconds(0)},
};

class BoundTest : public testing::TestWithParam<BoundCase> {};

// One test a bound, so that the waits run side by side.
TEST_P(BoundTest, OnlyItsBoundEndsTheRun) {
  const BoundCase& c = GetParam();
  std::unique_ptr<Peer> peer = c.peer();
  const std::chrono::milliseconds latest = c.bound + c.lag + scaled(std::chrono::seconds(5));
  ProgramRun run;
  run.timeoutSeconds =
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(latest).count()) + 1;
  auto start = std::chrono::steady_clock::now();
  ProgramResult result =
      runCli(c.program(), withCredentials(peer->url(), {"--submitHashes", "ab"}), run);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_EQ("curl_easy_perform() failed: Timeout was reached\n", result.err);
  EXPECT_EQ("", result.out);
  EXPECT_GE(elapsed.count(), (c.bound - std::chrono::milliseconds(100)).count()) << "too early";
  EXPECT_LE(elapsed.count(), latest.count()) << "ended by another bound, or none";
}

INSTANTIATE_TEST_SUITE_P(EachBound, BoundTest, testing::ValuesIn(kBoundCases),
                         [](const testing::TestParamInfo<BoundCase>& info) {
                           return info.param.label;
                         });

TEST(FaultTest, LargeBodyWithNulBytesIsPrintedWhole) {
#ifdef QUORVEX_SANITIZED
  // The sanitizer's realloc always moves the block, so a smaller body.
  std::string body(4u << 20, '\0');
#else
  std::string body(64u << 20, '\0');
#endif
  for (size_t i = 0; i < body.size(); i += 4093) body[i] = static_cast<char>('a' + i % 26);
  RawServer server([&body](RawServer&, int fd) {
    RawServer::send(fd, okHead("Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
  });
  ProgramResult result = registerWith(currentProgram().program, server.url());
  EXPECT_EQ(0, result.exitStatus);
  EXPECT_EQ("", result.err);
  ASSERT_EQ(body.size() + 1, result.out.size());
  EXPECT_TRUE(result.out == body + "\n");
}

TEST(FaultTest, EndlessAnswerIsCutOffAtTheBound) {
  RawServer server([](RawServer&, int fd) {
    RawServer::send(fd, okHead("Connection: close\r\n"));
    std::string chunk(65536, 'x');
    while (sendQuietly(fd, chunk.data(), chunk.size()) > 0) {
    }
  });
  ProgramResult result = registerWith(shortBoundsProgram(), server.url());
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_EQ("Answer too large.\n", result.err);
  EXPECT_EQ("", result.out);
}

TEST(FaultTest, AnswersOfAChainAreBoundedTogether) {
  const size_t bound = kShortBoundsMaxAnswer;
  // Halves are taken as bound / 2 and bound - bound / 2, so they add up exactly even for an odd
  // bound: 7 gives 3 + 4 = 7, which fits, and the last row gives 4 + 4 = 8, one too many.
  struct Case {
    size_t redirectBody;
    size_t finalBody;
    bool fits;
  } cases[] = {
      {0, bound, true},
      {0, bound + 1, false},
      {bound / 2, bound - bound / 2, true},
      {bound / 2 + 1, bound - bound / 2, false},
  };
  for (const Case& c : cases) {
    TestServer server;
    server.on("/API/v4/register", {302, std::string(c.redirectBody, 'r'), {{"Location", "/next"}}});
    server.on("/next", {200, std::string(c.finalBody, 'f'), {}});
    ProgramResult result = registerWith(shortBoundsProgram(), server.url());
    std::string label = std::to_string(c.redirectBody) + "+" + std::to_string(c.finalBody);
    EXPECT_EQ(c.fits ? 0 : 1, result.exitStatus) << label;
    EXPECT_EQ(c.fits ? "" : "Answer too large.\n", result.err) << label;
    // The redirect's own body is printed as well, ahead of the final one, which is why both count
    // towards the bound.
    EXPECT_EQ(c.fits ? std::string(c.redirectBody, 'r') + std::string(c.finalBody, 'f') + "\n" : "",
              result.out)
        << label;
  }
}

// The credential goes only where the server's origin is: the same
// scheme, host and port.  Anything else is refused before any connection
// is made to it.
TEST(FaultTest, RedirectOutOfTheOriginIsRefusedBeforeItIsSent) {
  TestServer origin;
  TestServer elsewhere;
  elsewhere.on("/steal", {200, "stolen", {}});
  elsewhere.on("/API/v4/register", {200, "stolen", {}});
  std::string port = std::to_string(elsewhere.port());
  struct Case {
    std::string target;
    std::string err;
  } cases[] = {
      // Same machine, but named differently: the key would go to another host.
      {"http://localhost:" + port + "/steal",
       "Redirect to another host refused: http://localhost:" + port + "/steal\n"},
      {"http://127.0.0.1@localhost:" + port + "/steal",
       "Redirect to another host refused: http://127.0.0.1@localhost:" + port + "/steal\n"},
      // Same host, another port: perhaps another user's server.
      {elsewhere.url() + "/API/v4/register",
       "Redirect to another host refused: " + elsewhere.url() + "/API/v4/register\n"},
      {"//127.0.0.1:" + port + "/steal",
       "Redirect to another host refused: " + elsewhere.url() + "/steal\n"},
      // No scheme, and not a relative reference either: libcurl reads no
      // URL in it (and would guess http:// for it if asked to).
      {"localhost:" + port + "/steal",
       "Redirect to an unreadable URL refused: localhost:" + port + "/steal\n"},
      {"127.0.0.1:" + port + "/steal",
       "Redirect to an unreadable URL refused: 127.0.0.1:" + port + "/steal\n"},
  };
  for (const Case& c : cases) {
    origin.on("/API/v4/register", {302, "moved", {{"Location", c.target}}});
    for (const ProgramForm& form : allPrograms()) {
      ProgramResult result = registerWith(form.program, origin.url());
      EXPECT_EQ(1, result.exitStatus) << form.label << " " << c.target;
      EXPECT_EQ(c.err, result.err) << form.label << " " << c.target;
      EXPECT_EQ("", result.out) << form.label << " " << c.target;
    }
  }
  EXPECT_EQ(0u, elsewhere.requests().size());
}

// An absolute target on the server's origin is read as a relative one is:
// a space is sent encoded, not refused.
TEST(FaultTest, SameOriginTargetsAreReadAlike) {
  for (const ProgramForm& form : allPrograms()) {
    TestServer server;
    server.on("/a b", {200, "ok", {}});  // the server decodes the path it matches
    for (const std::string& target : {std::string("/a b"), server.url() + "/a b"}) {
      server.on("/API/v4/register", {307, "", {{"Location", target}}});
      ProgramResult result = registerWith(form.program, server.url());
      EXPECT_EQ(0, result.exitStatus) << form.label << " " << target << "\n" << result.err;
      EXPECT_EQ("ok\n", result.out) << form.label << " " << target;
    }
    std::vector<ReceivedRequest> requests = server.requests();
    ASSERT_EQ(4u, requests.size()) << form.label;
    EXPECT_EQ("/a%20b", requests[1].target) << form.label;
    EXPECT_EQ("/a%20b", requests[3].target) << form.label;
    EXPECT_EQ("K C", requests[3].header("x-apikey")) << form.label;
  }
}

// The length of the UTF-8 sequence at `at` when it is valid (no overlong
// form, surrogate or code point past U+10FFFF), else 0.
size_t validUtf8At(const std::string& text, size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xF0 && c <= 0xF4 ? 4
                                           : 0;
  if (length == 0 || at + length > text.size()) return 0;
  unsigned long point = c & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    point = point << 6 | (next & 0x3F);
  }
  unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// What standard error shows of a server's bytes has no control byte left
// but tab and the line ends, neither C0, nor C1 in UTF-8 or as a raw byte
// (0x80 to 0x9F outside valid UTF-8); the answer body stays as the server
// sent it.
std::string rawControlBytesIn(const std::string& err) {
  std::string found;
  for (size_t at = 0; at < err.size(); ++at) {
    unsigned char c = static_cast<unsigned char>(err[at]);
    bool lineEnd = c == '\n' || (c == '\r' && at + 1 < err.size() && err[at + 1] == '\n');
    size_t sequence = c >= 0x80 ? validUtf8At(err, at) : 0;
    bool c1 = sequence == 2 && c == 0xC2 && static_cast<unsigned char>(err[at + 1]) <= 0x9F;
    bool rawC1 = sequence == 0 && c >= 0x80 && c <= 0x9F;
    if (((c < 0x20 && c != '\t') || c == 0x7F || c1 || rawC1) && !lineEnd)
      found += "byte " + std::to_string(c) + " at " + std::to_string(at) + "\n";
    if (sequence > 1 && !c1) at += sequence - 1;
  }
  return found;
}

TEST(FaultTest, ServerControlBytesNeverReachTheTerminalRaw) {
  // C1 controls raw (0x9B is CSI to a terminal that honours 8-bit
  // controls), in UTF-8, and as bytes of valid UTF-8 that are no controls.
  const std::string evilHeader =
      "X-Evil: \x1b[2J\x01\x7f\xc2\x9b\xc3\xa9\tend\rmore a\x9b"
      "b\x85\x80 \xe2\x80\x9b \xe2\x9b\xc3\x9b \xf0\x9f\x98\x80\r\n";
  const std::string shownHeader =
      "< X-Evil: \\x1B[2J\\x01\\x7F\\xC2\\x9B\xc3\xa9\tend\\x0Dmore a\\x9Bb\\x85\\x80 "
      "\xe2\x80\x9b \xe2\\x9B\xc3\x9b \xf0\x9f\x98\x80\r\n";
  const std::string body =
      "\x1b]0;TITLE\x07\xc2\x9b"
      "answer";
  const std::string refusal = "Redirect to an unreadable URL refused: /ok\\x1B]0;TITLE\\x07\n";
  RawServer redirecting([&](RawServer&, int fd) {
    RawServer::send(fd, "HTTP/1.1 302 Found\r\nLocation: /ok\x1b]0;TITLE\x07\r\n" + evilHeader +
                            "Content-Length: 0\r\n\r\n");
  });
  RawServer answering([&](RawServer&, int fd) {
    RawServer::send(
        fd, okHead(evilHeader + "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
  });
  for (const ProgramForm& form : allPrograms()) {
    ProgramResult quiet = registerWith(form.program, redirecting.url());
    EXPECT_EQ(1, quiet.exitStatus) << form.label;
    EXPECT_EQ(refusal, quiet.err) << form.label;

    ProgramResult verbose = runCli(
        form.program, withCredentials(redirecting.url(), {"--submitHashes", "ab", "--verbose"}));
    EXPECT_EQ(1, verbose.exitStatus) << form.label;
    EXPECT_EQ("", rawControlBytesIn(verbose.err)) << form.label;
    EXPECT_NE(std::string::npos, verbose.err.find(shownHeader)) << form.label << verbose.err;
    EXPECT_NE(std::string::npos, verbose.err.find("< Location: /ok\\x1B]0;TITLE\\x07\r\n"))
        << form.label << verbose.err;
    ASSERT_GE(verbose.err.size(), refusal.size()) << form.label;
    EXPECT_EQ(refusal, verbose.err.substr(verbose.err.size() - refusal.size())) << form.label;

    ProgramResult answered = runCli(
        form.program, withCredentials(answering.url(), {"--submitHashes", "ab", "--verbose"}));
    EXPECT_EQ(0, answered.exitStatus) << form.label << answered.err;
    EXPECT_EQ("", rawControlBytesIn(answered.err)) << form.label;
    EXPECT_NE(std::string::npos, answered.err.find(shownHeader)) << form.label << answered.err;
    std::string printed = std::to_string(body.size()) + " bytes retrieved\n" + body + "\n";
    ASSERT_GE(answered.out.size(), printed.size()) << form.label;
    EXPECT_EQ(printed, answered.out.substr(answered.out.size() - printed.size())) << form.label;
  }
}

// A terminal outside UTF-8 reads each byte from 0x80 to 0x9F as a C1
// control, inside a valid UTF-8 character too (U+201B is E2 80 9B, and
// 0x9B is CSI): where the locale's character set is not UTF-8, none of
// them is shown raw; in a UTF-8 locale the character is text.
TEST(FaultTest, C1BytesInsideUtf8AreEscapedWhereTheLocaleIsNotUtf8) {
  RawServer answering([&](RawServer&, int fd) {
    RawServer::send(fd, okHead("X-Quote: a\xe2\x80\x9b\xc3\xa9"
                               "b\r\nContent-Length: 2\r\n") +
                            "{}");
  });
  const std::string escaped =
      "a\xe2\\x80\\x9B\xc3\xa9"
      "b";
  const std::string text =
      "a\xe2\x80\x9b\xc3\xa9"
      "b";
  struct Case {
    std::vector<std::string> environment;
    std::string shown;
  } cases[] = {
      {{"LC_ALL=C"}, escaped},
      {{"LC_ALL=POSIX"}, escaped},
      {{"LC_ALL=", "LC_CTYPE=C", "LANG=C.UTF-8"}, escaped},
      {{"LC_ALL=no_SUCH.locale"}, escaped},  // cannot be loaded: "C" holds
      {{"LC_ALL=C.UTF-8"}, text},
      {{"LC_ALL=", "LANG=C.UTF-8"}, text},
  };
  for (const Case& c : cases) {
    std::string label = testing::PrintToString(c.environment);
    ProgramRun run;
    run.environment = c.environment;
    ProgramResult verbose =
        runCli(currentProgram().program,
               withCredentials(answering.url(), {"--submitHashes", "ab", "--verbose"}), run);
    EXPECT_EQ(0, verbose.exitStatus) << label << verbose.err;
    EXPECT_NE(std::string::npos, verbose.err.find("< X-Quote: " + c.shown + "\r\n"))
        << label << verbose.err;
    // An argument is shown by the same rule.
    ProgramResult unknown = runCli(currentProgram().program, {"--x" + text}, run);
    EXPECT_EQ(1, unknown.exitStatus) << label;
    EXPECT_EQ("Unknown command line option '--x" + c.shown + "'.\n", unknown.err) << label;
    if (c.shown == escaped) {
      for (const std::string* err : {&verbose.err, &unknown.err})
        for (char byte : *err)
          EXPECT_FALSE(static_cast<unsigned char>(byte) >= 0x80 &&
                       static_cast<unsigned char>(byte) <= 0x9F)
              << label;
    }
  }
}

TEST(FaultTest, OnlyWebProtocolsAreSpoken) {
  // Another scheme is another origin.
  TestServer origin;
  for (const char* target : {"file:///etc/passwd", "foo://127.0.0.1/x"}) {
    origin.on("/API/v4/register", {302, "", {{"Location", target}}});
    ProgramResult redirected = registerWith(currentProgram().program, origin.url());
    EXPECT_EQ(1, redirected.exitStatus) << target;
    EXPECT_EQ(std::string("Redirect to another host refused: ") + target + "\n", redirected.err)
        << target;
    EXPECT_EQ("", redirected.out) << target;
  }

  for (const char* server : {"file:///etc", "ftp://127.0.0.1:1", "dict://127.0.0.1:1"}) {
    ProgramResult result = registerWith(currentProgram().program, server);
    EXPECT_EQ(1, result.exitStatus) << server;
    EXPECT_EQ("curl_easy_perform() failed: Unsupported protocol\n", result.err) << server;
    EXPECT_EQ("", result.out) << server;
  }
}

}  // namespace
