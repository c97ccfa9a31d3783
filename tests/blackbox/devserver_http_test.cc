// SPDX-License-Identifier: MIT
// The stand-in's HTTP layer against clients that do what they should not:
// too many connections, heads cut short, bodies announced and never sent,
// answers read slowly, bodies built to blow up a parse; and HTTP's own
// rules (Host, keep-alive).  Deadlines are shortened through the server's
// hidden options, so that the tests wait seconds, not the production bounds.

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli.h"
#include "devserver_fixture.h"
#include "quiet_send.h"
#include "raw_server.h"

namespace {

using devserver::allContinued;
using devserver::bodyOf;
using devserver::closedByServer;
using devserver::DevServer;
using devserver::digest;
using devserver::exchangeRaw;
using devserver::kApiKey;
using devserver::ms;
using devserver::peakMemory;
using devserver::receiveUntilClosed;
using devserver::statusOf;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

void sendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = sendQuietly(fd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string head(const DevServer& server, const std::string& endpoint, size_t length,
                 const std::string& extra = "") {
  return "POST " + server.base() + endpoint + " HTTP/1.1\r\nHost: " + server.hostPort() +
         "\r\nX-ApiKey: " + kApiKey + "\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         extra + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

const char kAskLeave[] = "Expect: 100-continue\r\n";

std::string request(const DevServer& server, const std::string& endpoint, const std::string& body,
                    const std::string& extra = "Connection: close\r\n") {
  return head(server, endpoint, body.size(), extra) + body;
}

// Milliseconds of CPU the process has used so far.
long cpuMilliseconds(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::vector<std::string> fields;
  for (size_t start = at + 2; start < stat.size();) {
    size_t end = stat.find(' ', start);
    fields.push_back(stat.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (fields.size() < 13) return 0;
  long ticks = std::stol(fields[11]) + std::stol(fields[12]);  // utime, stime
  return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

// Whether the process spends 200 ms of CPU within `watch` (scaled): an
// idle server that spins.
bool spinsWithin(pid_t pid, std::chrono::milliseconds watch) {
  long before = cpuMilliseconds(pid);
  return waitFor([&] { return cpuMilliseconds(pid) - before >= 200; }, watch,
                 std::chrono::milliseconds(100));
}

// Whether the server has closed every one of `fds`.
bool allClosed(const std::vector<int>& fds) {
  for (int fd : fds)
    if (!closedByServer(fd)) return false;
  return true;
}

// Past the limit a connection gets a JSON 503 at once and is closed,
// each of a burst far larger than the refusals that linger at a time;
// accepting goes on, and once connections are freed (here by their head
// deadline) the server serves again.  A stop meanwhile is prompt.
TEST(DevServerHttpTest, ConnectionsPastTheLimitAreRefusedAndTheServerServesOn) {
  DevServer server({"--max-connections", "50", "--head-deadline-ms", "5000"});
  ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
  std::vector<int> held;
  for (int i = 0; i < 50; ++i) {
    held.push_back(connectToLoopback(server.port(), false));
    sendAll(held.back(), "POST /x HTTP/1.1\r\n");  // a head never finished
  }
  // Every one of them holds its place once a new connection is refused.
  ASSERT_TRUE(waitFor(
      [&] {
        return statusOf(exchangeRaw(server.port(), request(server, "/API/v4/verify",
                                                           "verifyDocHashes=" + digest(1)))) == 503;
      },
      std::chrono::seconds(5)));
  for (int i = 0; i < 20; ++i) {
    auto start = Clock::now();
    std::string answer =
        exchangeRaw(server.port(), request(server, "/API/v4/register", "hashes=" + digest(1)));
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_EQ(503, statusOf(answer)) << answer;
    EXPECT_NE(std::string::npos, answer.find("\r\nRetry-After: 1\r\n")) << answer;
    EXPECT_FALSE(json::parse(bodyOf(answer), nullptr, false).is_discarded()) << answer;
  }
  // All sent before any is read: none of them closes its side meanwhile.
  std::vector<int> burst;
  for (int i = 0; i < 300; ++i) {
    burst.push_back(connectToLoopback(server.port(), false));
    sendAll(burst.back(), request(server, "/API/v4/register", "hashes=" + digest(1)));
  }
  size_t answered = 0;
  for (int fd : burst) {
    std::string answer = receiveUntilClosed(fd, scaled(std::chrono::seconds(5)));
    close(fd);
    if (statusOf(answer) == 503 && answer.find("\r\nRetry-After: 1\r\n") != std::string::npos &&
        !json::parse(bodyOf(answer), nullptr, false).is_discarded())
      ++answered;
  }
  EXPECT_EQ(burst.size(), answered);
  EXPECT_TRUE(waitFor([&] { return allClosed(held); }, std::chrono::seconds(10)));
  for (int fd : held) close(fd);
  std::string answer =
      exchangeRaw(server.port(), request(server, "/API/v4/register", "hashes=" + digest(1)));
  EXPECT_EQ(200, statusOf(answer)) << answer;
  std::vector<int> more;
  for (int i = 0; i < 60; ++i) more.push_back(connectToLoopback(server.port(), false));
  auto start = Clock::now();
  EXPECT_EQ(0, server.process().stop());
  EXPECT_LT(ms(Clock::now() - start), ms(scaled(std::chrono::seconds(2))));
  for (int fd : more) close(fd);
}

// A head cut short by a close or a half-close: the connection is freed at
// once, and no CPU is spent on it.  16 of them under a small descriptor
// limit keep no one out.
TEST(DevServerHttpTest, HalfClosedPartialHeadsAreFreedAtOnce) {
  if (access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "no /proc to read CPU time from";
  struct rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  // The server's alone: the tests that run after in this process keep theirs.
  DevServer server({}, QUORVEX_DEVSERVER, std::min<rlim_t>(limit.rlim_max, 150));
  ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
  std::vector<int> partial;
  for (int i = 0; i < 16; ++i) {
    partial.push_back(connectToLoopback(server.port(), false));
    sendAll(partial.back(), "POST " + server.base() + "/API/v4/register HTTP/1.1\r\nHo");
    shutdown(partial.back(), SHUT_WR);
  }
  // At once: the second kPromptly stands for, which waitFor scales.
  EXPECT_TRUE(waitFor([&] { return allClosed(partial); }, std::chrono::seconds(1)));
  EXPECT_FALSE(spinsWithin(server.process().pid(), std::chrono::seconds(2)));
  for (int fd : partial) close(fd);
  std::string answer =
      exchangeRaw(server.port(), request(server, "/API/v4/register", "hashes=" + digest(2)));
  EXPECT_EQ(200, statusOf(answer)) << answer;
}

// Heads a parser in front of another let through, to be refused later in
// HTML, twice or not at all: each is answered once, in JSON, and logged.
TEST(DevServerHttpTest, MalformedHeadsAreAnsweredOnceInJsonAndLogged) {
  DevServer server;
  std::string path = server.base() + "/API/v4/register";
  std::string key = "X-ApiKey: " + kApiKey + "\r\n";
  std::string manyLines;
  for (int i = 0; i < 2100; ++i) manyLines += "X-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"a request line ending in a space", "POST " + path + " HTTP/1.1 \r\nHost: x\r\n\r\n", 400},
      {"a request line ending in CR CR LF", "POST " + path + " HTTP/1.1\r\r\nHost: x\r\n\r\n", 400},
      {"an empty target", "POST  HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"a length ending in CR CR LF",
       "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + key + "Content-Length: 1\r\r\n\r\nx", 400},
      {"2,100 header lines", "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + manyLines + "\r\n", 401},
      {"a request line led by a blank", " POST " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"a request line led by NUL bytes",
       std::string("\0\0", 2) + "POST " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    std::string answer = exchangeRaw(server.port(), c.head);
    EXPECT_EQ(c.status, statusOf(answer)) << c.what << ": " << answer.substr(0, 300);
    EXPECT_EQ(std::string::npos, answer.find("HTTP/1.1", 1)) << c.what << ": answered twice";
    EXPECT_EQ(std::string::npos, answer.find("(still open)")) << c.what;
    EXPECT_FALSE(json::parse(bodyOf(answer), nullptr, false).is_discarded()) << c.what << answer;
  }
  EXPECT_EQ(6u, server.logCount(" 400\n", 6)) << server.process().errorOutput();
  EXPECT_TRUE(server.logShows("127.0.0.1 \\x00\\x00POST " + path + " 400"))
      << server.process().errorOutput();
}

// Thousands of heads that never end, each nearly as large as a head may
// be: what the server holds of them stays within the heads' budget
// (16 MiB) beside a few KiB for each connection, in every state until the
// last is cut (here after 6 s) or refused; a request of a small head
// beside them is served while they all still wait.
TEST(DevServerHttpTest, UnfinishedHeadsHoldNoMoreThanTheirBudget) {
  if (access("/proc/self/status", R_OK) != 0) GTEST_SKIP() << "no /proc to read memory from";
#ifdef QUORVEX_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory would be measured";
#else
  struct rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &limit);
#if QUORVEX_DEVSERVER_ON_SELECT
  const int kHeads = 800;  // the server watches at most FD_SETSIZE (1,024) descriptors
#else
  const int kHeads = 2000;
#endif
  if (limit.rlim_cur < kHeads + 100u) GTEST_SKIP() << "needs " << kHeads + 100 << " descriptors";
  // Long enough for every head to be sent before the first is cut.
  DevServer server({"--head-deadline-ms", std::to_string(scaled(std::chrono::seconds(6)).count())});
  ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
  size_t before = peakMemory(server.process().pid());
  std::string unfinished =
      "POST " + server.base() + "/API/v4/register HTTP/1.1\r\nX-Filler: " + std::string(65000, 'f');
  std::vector<int> heads;
  for (int i = 0; i < kHeads; ++i) {
    heads.push_back(connectToLoopback(server.port(), false));
    // What the system takes at once: the server may leave the rest unread.
    for (size_t sent = 0; sent < unfinished.size();) {
      ssize_t n = sendQuietly(heads.back(), unfinished.data() + sent, unfinished.size() - sent,
                              MSG_DONTWAIT);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  std::string answer =
      exchangeRaw(server.port(), request(server, "/API/v4/register", "hashes=" + digest(8)),
                  std::chrono::seconds(30));
  EXPECT_EQ(200, statusOf(answer)) << answer.substr(0, 300);
  size_t heldWhileServed = 0;
  for (int fd : heads) heldWhileServed += closedByServer(fd) ? 0 : 1;
  EXPECT_EQ(heads.size(), heldWhileServed) << "served only once unfinished heads were cut";
  // Each is cut at its deadline, or refused if it waited for the budget
  // until then.
  size_t ended = 0;
  for (int fd : heads) {
    bool stillOpen = false;
    std::string refused = receiveUntilClosed(fd, scaled(std::chrono::seconds(30)), &stillOpen);
    close(fd);
    if (!stillOpen && (refused.empty() || statusOf(refused) == 503)) ++ended;
  }
  EXPECT_EQ(heads.size(), ended);
  size_t peak = peakMemory(server.process().pid());
  size_t bound = before + (16u << 20) + kHeads * size_t{8 * 1024} + (16u << 20);
  EXPECT_LT(peak, bound) << "peak resident memory " << (peak >> 20) << " MiB, " << (before >> 20)
                         << " MiB at the start";
#endif
}

// Thousands of heads waiting for room in the heads' budget cost nothing
// while they wait: the server's CPU time comes to stand still for a
// second (no timer wakes them to look again).  The last one, still waiting, is served once
// the others go and give their room back, long before its deadline.
TEST(DevServerHttpTest, HeadsWaitingForTheBudgetCostNothingAndAreWokenByRoomGivenBack) {
  if (access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "no /proc to read CPU time from";
  struct rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &limit);
#if QUORVEX_DEVSERVER_ON_SELECT
  GTEST_SKIP() << "the server watches at most FD_SETSIZE (1,024) descriptors, too few to fill "
                  "the budget with heads that each fit at once";
#endif
  const int kHeads = 3000;
  if (limit.rlim_cur < kHeads + 100u) GTEST_SKIP() << "needs " << kHeads + 100 << " descriptors";
  DevServer server({"--head-deadline-ms", "120000"});
  ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
  // 3,000 heads of 15 KB want more than twice the 16 MiB budget; each is
  // read in one piece once there is room for it, so that none holds room
  // while it waits.
  std::string unfinished =
      "POST " + server.base() + "/API/v4/register HTTP/1.1\r\nX-Filler: " + std::string(14950, 'f');
  std::vector<int> heads;
  size_t lastSent = 0;
  for (int i = 0; i < kHeads; ++i) {
    heads.push_back(connectToLoopback(server.port(), false));
    size_t sent = 0;
    while (sent < unfinished.size()) {
      ssize_t n = sendQuietly(heads.back(), unfinished.data() + sent, unfinished.size() - sent,
                              MSG_DONTWAIT);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    lastSent = sent;
  }
  const pid_t pid = server.process().pid();
  // Looked at every second: the same figure twice running.
  long cpu = -1;
  EXPECT_TRUE(waitFor(
      [&] {
        long now = cpuMilliseconds(pid);
        bool still = now == cpu;
        cpu = now;
        return still;
      },
      std::chrono::seconds(20), std::chrono::seconds(1)))
      << "the waiting heads keep the server busy: " << cpu << " ms of CPU";
  for (size_t i = 0; i + 1 < heads.size(); ++i) close(heads[i]);
  int last = heads.back();
  sendAll(last, unfinished.substr(lastSent) + "\r\nHost: x\r\nX-ApiKey: " + kApiKey +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  bool stillOpen = false;
  std::string answer = receiveUntilClosed(last, scaled(std::chrono::seconds(20)), &stillOpen);
  close(last);
  EXPECT_FALSE(stillOpen);
  EXPECT_EQ(400, statusOf(answer)) << answer.substr(0, 300);  // no digest given
}

// Bodies announced and never sent hold nothing of the budget: 86 of 64 KiB
// and 64 of 1 MiB, beside which a small and a large registration are
// answered at once.  They ask leave to send (Expect: 100-continue), so
// that the 100 Continue shows their heads were read.
TEST(DevServerHttpTest, AnnouncedButUnsentBodiesHoldNoBudget) {
  DevServer server;
  std::vector<int> stalled;
  for (int i = 0; i < 86; ++i) {
    stalled.push_back(connectToLoopback(server.port(), false));
    sendAll(stalled.back(), head(server, "/API/v4/register", 64 * 1024, kAskLeave));
  }
  for (int i = 0; i < 64; ++i) {
    stalled.push_back(connectToLoopback(server.port(), false));
    sendAll(stalled.back(), head(server, "/API/v4/register", 1u << 20, kAskLeave));
  }
  ASSERT_TRUE(allContinued(stalled, std::chrono::seconds(10))) << "not all heads were read";
  std::string large = "hashes=" + digest(10) + "&name=" + std::string(200 * 1024, 'n');
  for (const std::string& body : {"hashes=" + digest(9), large}) {
    auto start = Clock::now();
    std::string answer = exchangeRaw(server.port(), request(server, "/API/v4/register", body));
    EXPECT_LT(Clock::now() - start, kPromptly) << body.size();
    EXPECT_EQ(200, statusOf(answer)) << answer.substr(0, 300);
  }
  for (int fd : stalled) close(fd);
}

// An answer read at 128 KiB/s is cut when it falls under the minimum rate
// (1 MiB/s after its first 2 s here), and its connection freed.
// A 48 MiB answer (a name of 8 MiB of control bytes, escaped) to a client
// with a small receive buffer that takes none of it, and to one that takes
// 256 KiB/s against the 1 MiB/s due after the rate's start.  The server's
// send buffer holds megabytes of it at once, and wakes the server only
// when much of that is gone: each reader is cut by its own rule, counted
// from what it took, no sooner than the rule allows and within a few times
// the moment it falls due, and with a reset, so that what the system still
// held is not delivered after the cut.
TEST(DevServerHttpTest, AnAnswerTakenTooLittleOrTooSlowlyIsCut) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::vector<std::string> options;
    microseconds readEvery;  // 16 KiB each time; 0: never
    const char* logged;
    milliseconds earliest;
    milliseconds due;
  } cases[] = {
      {"a reader that takes nothing",
       {"--answer-idle-ms", "1000"},
       microseconds(0),
       "answer not taken in time, connection cut",
       milliseconds(1000),
       milliseconds(1000)},
      // 128 KiB into its buffer at once, then 256 KiB/s: short of
      // (t - 0.5 s) x 1 MiB/s from t = 0.85 s.  Counted from what the
      // system was handed, the 4 MiB or so it holds would put it past 5 s.
      {"a reader of 256 KiB/s",
       {"--answer-rate-start-ms", "500"},
       microseconds(62500),
       "answer taken too slowly, connection cut",
       milliseconds(500),
       milliseconds(1000)},
  };
  std::string skipped;
  for (const Case& c : cases) {
#if !QUORVEX_HAVE_SIOCOUTQ && !QUORVEX_HAVE_SO_NWRITE
    if (c.readEvery.count() != 0) {  // the server counts what it handed over, megabytes more
      skipped += std::string(skipped.empty() ? "" : ", ") + c.what;
      continue;
    }
#endif
    DevServer server(c.options);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int small = 64 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    sendAll(fd, request(server, "/API/v4/register",
                        "hashes=" + digest(3) + "&name=" + std::string(8u << 20, '\x01'), ""));
    // Before the answer's start, which comes once the body is read; its
    // first bytes, after it.
    auto sent = Clock::now();
    pollfd answered{fd, POLLIN, 0};
    ASSERT_EQ(1, poll(&answered, 1, 10000)) << c.what << ": no answer";
    auto start = Clock::now();
    auto ceiling = scaled(3 * c.due);
    size_t received = 0;
    bool ended = false, reset = false;
    auto nextRead = start;
    char buffer[16 * 1024];
    auto readOn = [&] {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        reset = error == ECONNRESET;
        return ended = true;
      }
      if (c.readEvery.count() != 0 && Clock::now() >= nextRead) {
        nextRead += c.readEvery;
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
          received += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          reset = n < 0 && errno == ECONNRESET;
          return ended = true;
        }
      }
      return false;
    };
    waitFor(readOn, 3 * c.due + milliseconds(1000), milliseconds(5));
    auto cut = Clock::now();
    auto cutAfter = cut - start;
    close(fd);
    EXPECT_TRUE(ended) << c.what << ": still open after " << ms(cutAfter) << " ms, " << received
                       << " bytes read";
    EXPECT_TRUE(reset || !ended) << c.what << ": closed, not reset: the rest was sent on";
    EXPECT_GE(ms(cut - sent), ms(c.earliest)) << c.what << ": cut before its deadline";
    EXPECT_LE(ms(cutAfter), ms(ceiling)) << c.what << ": cut long after its deadline";
    EXPECT_TRUE(server.logShows(c.logged)) << c.what << "\n" << server.process().errorOutput();
    EXPECT_TRUE(server.logShows("/API/v4/register 200 (connection ended early)")) << c.what;
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped << ": the system does not tell what the peer took";
}

// Bodies built so that splitting them would take many times their size:
// a list of commas, fields without end.  Each is refused at its first bad
// item, within a small multiple of the body.
TEST(DevServerHttpTest, BodiesThatWouldBlowUpTheParseAreRefusedWithinTheBudget) {
  if (access("/proc/self/status", R_OK) != 0) GTEST_SKIP() << "no /proc to read memory from";
#ifdef QUORVEX_SANITIZED
  const size_t size = 8u << 20;  // the sanitizers' own memory would be measured, and slowly
#else
  const size_t size = 64u << 20;
#endif
  auto filled = [&](const std::string& start, const std::string& unit) {
    std::string body = start;
    while (body.size() + unit.size() <= size) body += unit;
    return body;
  };
  struct Case {
    const char* what;
    std::string endpoint;
    std::string body;
    std::string message;
  } cases[] = {
      {"commas in hashes", "/API/v4/register", filled("hashes=", ","),
       "not a 64-character hex digest"},
      {"commas in lookupInfos", "/API/v4/register",
       filled("hashes=" + digest(1) + "&lookupInfos=", ","),
       "more lookup identifiers for 1 digests"},
      {"commas in verifyDocHashes", "/API/v4/verify", filled("verifyDocHashes=", ","),
       "not a 64-character hex digest"},
      {"empty fields", "/API/v4/register", filled("hashes=" + digest(1), "&="),
       "the form field  is given twice"},
      {"fields without end", "/API/v4/register", filled("hashes=" + digest(1), "&a="),
       "the form field a is given twice"},
      {"many named fields", "/API/v4/register",
       [&] {
         std::string body = "hashes=" + digest(1);
         for (int i = 0; body.size() < size - 16; ++i) body += "&f" + std::to_string(i) + "=";
         return body;
       }(),
       "more than 16 form fields"},
      {"digests past the bound", "/API/v4/register",
       [] {
         std::string body = "hashes=" + digest(0);
         for (int i = 1; i <= 100000; ++i) body += "," + digest(i);
         return body;
       }(),
       "more than 100000 digests in hashes"},
  };
  for (const Case& c : cases) {
    DevServer server;  // a peak of its own for each
    std::string answer =
        exchangeRaw(server.port(), request(server, c.endpoint, c.body), std::chrono::seconds(30));
    EXPECT_EQ(400, statusOf(answer)) << c.what << ": " << answer.substr(0, 300);
    json refusal = json::parse(bodyOf(answer), nullptr, false);
    EXPECT_EQ(c.message, refusal.value("message", "")) << c.what;
#ifndef QUORVEX_SANITIZED
    size_t peak = peakMemory(server.process().pid());
    EXPECT_LT(peak, 3 * size + (32u << 20))
        << c.what << ": peak resident memory " << (peak >> 20) << " MiB";
#endif
  }
}

// A callback URL of 64 MiB is refused, and nothing of it reaches the log.
TEST(DevServerHttpTest, AHugeCallbackUrlIsRefused) {
  DevServer server;
  std::string body = "hashes=" + digest(4) + "&callback=http://127.0.0.1/";
  body.append((64u << 20) - body.size(), 'c');
  std::string answer = exchangeRaw(server.port(), request(server, "/API/v4/register", body),
                                   std::chrono::seconds(30));
  EXPECT_EQ(400, statusOf(answer)) << answer.substr(0, 300);
  EXPECT_EQ("the callback URL is over 8192 bytes",
            json::parse(bodyOf(answer), nullptr, false).value("message", ""));
  auto verified = server.post("/API/v4/verify", "verifyDocHashes=" + digest(4));
  ASSERT_TRUE(verified);
  EXPECT_EQ(false, json::parse(verified->body)["results"][0]["registered"]);
  EXPECT_LT(server.process().errorOutput().size(), 4096u) << "the URL reached the log";
}

// HTTP/1.1 needs exactly one Host, HTTP/1.0 at most one, and a Host must
// be a host (and port): no blank, no user information.
TEST(DevServerHttpTest, HostIsRequiredOnceInHttp11AndMustBeAHost) {
  DevServer server;
  std::string rest = server.base() + "/API/v4/register";
  struct Case {
    const char* what;
    std::string line;
    std::string hosts;
    int status;
  } cases[] = {
      {"HTTP/1.1, no Host", "POST " + rest + " HTTP/1.1\r\n", "", 400},
      {"HTTP/1.1, two Host", "POST " + rest + " HTTP/1.1\r\n", "Host: a\r\nHost: a\r\n", 400},
      {"HTTP/1.0, two Host", "POST " + rest + " HTTP/1.0\r\n", "Host: a\r\nhost: b\r\n", 400},
      {"HTTP/1.1, one Host", "POST " + rest + " HTTP/1.1\r\n", "Host: a\r\n", 200},
      {"HTTP/1.0, no Host", "POST " + rest + " HTTP/1.0\r\n", "", 200},
      {"a Host with a blank", "POST " + rest + " HTTP/1.1\r\n", "Host: x y\r\n", 400},
      {"a Host with user information", "POST " + rest + " HTTP/1.1\r\n", "Host: x@evil\r\n", 400},
      {"HTTP/1.0, a Host with a blank", "POST " + rest + " HTTP/1.0\r\n", "Host: x y\r\n", 400},
      {"an IPv6 Host and port", "POST " + rest + " HTTP/1.1\r\n", "Host: [::1]:80\r\n", 200},
  };
  int n = 100;
  for (const Case& c : cases) {
    std::string body = "hashes=" + digest(++n);
    std::string answer = exchangeRaw(
        server.port(), c.line + c.hosts + "X-ApiKey: " + kApiKey + "\r\nConnection: close\r\n" +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(c.status, statusOf(answer)) << c.what << ": " << answer.substr(0, 300);
    EXPECT_FALSE(json::parse(bodyOf(answer), nullptr, false).is_discarded()) << c.what;
  }
}

// The forms of a request HTTP/1.1 lets a client send, beside the usual
// one: an absolute-form target, and empty lines before a request line,
// also between two requests on a kept-alive connection.
TEST(DevServerHttpTest, RequestsInEveryFormHttpAllowsAreServed) {
  DevServer server;
  std::string path = server.base() + "/API/v4/verify";
  auto verify = [&](const std::string& target, int n, const std::string& connection) {
    std::string body = "verifyDocHashes=" + digest(n);
    return "POST " + target + " HTTP/1.1\r\nHost: " + server.hostPort() +
           "\r\nX-ApiKey: " + kApiKey + "\r\n" + connection +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string close = "Connection: close\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int answers;  // each 200, the last with Connection: close
  } cases[] = {
      {"an absolute-form target", verify("http://" + server.hostPort() + path, 1, close), 1},
      {"an absolute-form target naming another host",
       verify("HTTP://quorvex.example" + path + "?x=1", 2, close), 1},
      {"a CR LF before the request line", "\r\n" + verify(path, 3, close), 1},
      {"empty lines of both kinds before it", "\r\n\n\r\n" + verify(path, 4, close), 1},
      {"a CR LF between two requests", verify(path, 5, "") + "\r\n" + verify(path, 6, close), 2},
  };
  for (const Case& c : cases) {
    std::string answer = exchangeRaw(server.port(), c.bytes);
    EXPECT_EQ(std::string::npos, answer.find("(still open)")) << c.what;
    int answers = 0;
    for (size_t at = 0; (at = answer.find("HTTP/1.1 ", at)) != std::string::npos; at += 9) {
      ++answers;
      EXPECT_EQ(200, statusOf(answer.substr(at))) << c.what << ": " << answer.substr(at, 300);
    }
    EXPECT_EQ(c.answers, answers) << c.what << ": " << answer;
    EXPECT_NE(std::string::npos, answer.find("\"registered\":false")) << c.what << answer;
  }
  EXPECT_EQ(400, statusOf(exchangeRaw(server.port(), verify("http://u@h" + path, 7, close))));
}

// A client that asks leave to send its body (Expect: 100-continue) gets a
// 100 (Continue) once its head passed, and only then; a head refused is
// answered at once, without a 100, and one whose body came with it needs
// none.
TEST(DevServerHttpTest, AnExpectationOfContinueIsAnswered) {
  DevServer server;
  std::string body = "hashes=" + digest(20);
  const std::string expect = "Expect: 100-continue\r\nConnection: close\r\n";
  std::string passes = head(server, "/API/v4/register", body.size(), expect);
  int fd = connectToLoopback(server.port(), false);
  sendAll(fd, passes);
  std::string interim;
  char byte;
  pollfd readable{fd, POLLIN, 0};
  while (interim.find("\r\n\r\n") == std::string::npos && poll(&readable, 1, 10000) == 1 &&
         recv(fd, &byte, 1, 0) == 1)
    interim += byte;
  EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", interim);
  sendAll(fd, body);
  std::string answer = receiveUntilClosed(fd, std::chrono::seconds(10));
  close(fd);
  EXPECT_EQ(200, statusOf(answer)) << answer.substr(0, 300);

  std::string wrongKey = "POST " + server.base() + "/API/v4/register HTTP/1.1\r\nHost: x\r\n" +
                         "X-ApiKey: wrong\r\n" + expect + "Content-Length: 100\r\n\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      {"a wrong key", wrongKey, 401},
      {"a body over --max-body", head(server, "/API/v4/register", 100u << 20, expect), 413},
      {"the body sent with the head",
       head(server, "/API/v4/register", body.size(), expect) + "hashes=" + digest(21), 200},
  };
  for (const Case& c : cases) {
    std::string refused = exchangeRaw(server.port(), c.bytes);
    EXPECT_EQ(c.status, statusOf(refused)) << c.what << ": " << refused.substr(0, 300);
    EXPECT_EQ(std::string::npos, refused.find("100 Continue")) << c.what;
  }
}

// A connection carries up to 100 requests, the last answered with
// Connection: close; one left idle is closed after its idle bound.
TEST(DevServerHttpTest, ConnectionsAreKeptAliveWithinBounds) {
  DevServer server({"--keep-alive-idle-ms", "500"});
  int fd = connectToLoopback(server.port(), false);
  for (int i = 0; i < 100; ++i)
    sendAll(fd, request(server, "/API/v4/verify", "verifyDocHashes=" + digest(i), ""));
  sendAll(fd, request(server, "/API/v4/verify", "verifyDocHashes=" + digest(0), ""));
  std::string all = receiveUntilClosed(fd, scaled(std::chrono::seconds(5)));
  close(fd);
  size_t answers = 0, closes = 0;
  for (size_t at = 0; (at = all.find("HTTP/1.1 200 OK\r\n", at)) != std::string::npos; ++at)
    ++answers;
  for (size_t at = 0; (at = all.find("\r\nConnection: close\r\n", at)) != std::string::npos; ++at)
    ++closes;
  EXPECT_EQ(100u, answers);
  EXPECT_EQ(1u, closes);
  EXPECT_NE(std::string::npos, all.rfind("Connection: close")) << all.substr(all.size() - 300);

  fd = connectToLoopback(server.port(), false);
  sendAll(fd, request(server, "/API/v4/verify", "verifyDocHashes=" + digest(1), ""));
  auto start = Clock::now();
  std::string idle = receiveUntilClosed(fd, scaled(std::chrono::seconds(3)));
  auto took = Clock::now() - start;
  close(fd);
  EXPECT_EQ(200, statusOf(idle)) << idle;
  EXPECT_GE(ms(took), 400) << "closed before its idle bound";
  EXPECT_LT(ms(took), ms(scaled(std::chrono::seconds(3)))) << "kept long after its idle bound";
}

// With no descriptor left, accepting pauses instead of spinning on
// failing accepts, and serves again once descriptors are freed.
TEST(DevServerHttpTest, NoDescriptorLeftPausesAccepting) {
  if (access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "no /proc to read CPU time from";
#if !QUORVEX_HAVE_PRLIMIT
  GTEST_SKIP() << "needs prlimit to lower the server's descriptor limit";
#elif defined(QUORVEX_SANITIZED)
  // The sanitizers' runtime opens descriptors of its own to check memory:
  // with none left it reports faults that are not there.
  GTEST_SKIP() << "a sanitizer's runtime cannot run without descriptors";
#else
  DevServer server({"--max-connections", "200"});
  ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
  struct rlimit limit {
    64, 64
  };
  ASSERT_EQ(0, prlimit(server.process().pid(), RLIMIT_NOFILE, &limit, nullptr));
  std::vector<int> held;
  for (int i = 0; i < 120; ++i) {
    int fd = connectToLoopback(server.port(), true);
    if (fd >= 0) held.push_back(fd);
  }
  ASSERT_TRUE(server.logShows("no descriptor left for a connection; accepting paused"));
  EXPECT_FALSE(spinsWithin(server.process().pid(), std::chrono::seconds(2)));
  // A connection waiting in the backlog is taken once descriptors are free.
  for (int fd : held) close(fd);
  std::string answer =
      exchangeRaw(server.port(), request(server, "/API/v4/register", "hashes=" + digest(5)));
  EXPECT_EQ(200, statusOf(answer)) << answer.substr(0, 300);
#endif
}

// The server's event loops follow the CPUs it may run on: one more CPU
// in its affinity mask, one more thread (the others, the store's and the
// callbacks', do not depend on the CPUs), down to one loop for one CPU.
TEST(DevServerHttpTest, EventLoopsFollowTheCpusTheServerMayRunOn) {
#if !QUORVEX_HAVE_SCHED_GETAFFINITY || !QUORVEX_HAVE_SCHED_SETAFFINITY
  GTEST_SKIP() << "no affinity mask to start the server with";
#else
  if (access("/proc/self/task", R_OK) != 0) GTEST_SKIP() << "no /proc to count threads in";
  cpu_set_t mine;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof mine, &mine));
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mine)) allowed.push_back(cpu);
  if (allowed.size() < 2) GTEST_SKIP() << "needs two CPUs to run on";
  // The server inherits the mask of the thread that starts it.
  auto threadsOn = [&](size_t cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < cpus; ++i) CPU_SET(allowed[i], &set);
    EXPECT_EQ(0, sched_setaffinity(0, sizeof set, &set));
    DevServer server;
    EXPECT_EQ(0, sched_setaffinity(0, sizeof mine, &mine));
    EXPECT_FALSE(server.url().empty()) << server.process().errorOutput();
    size_t threads = 0;
    DIR* tasks = opendir(("/proc/" + std::to_string(server.process().pid()) + "/task").c_str());
    if (tasks == nullptr) return threads;
    while (dirent* entry = readdir(tasks)) threads += entry->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
    return threads;
  };
  size_t one = threadsOn(1);
  size_t two = threadsOn(2);
  EXPECT_EQ(one + 1, two) << "one CPU: " << one << " threads, two: " << two;
#endif
}

}  // namespace
