// SPDX-License-Identifier: MIT
// The stand-in under bad input, crashes, load and hostile callbacks: it
// never loses or invents a registration and keeps serving.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#if QUORVEX_HAVE_MOUNT_NAMESPACE
#include <sys/mount.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>
#include <cerrno>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "devserver_fixture.h"
#include "files.h"
#include "quiet_send.h"
#include "raw_server.h"
#include "test_server.h"
#include "time_bounds.h"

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
using devserver::statusOf;
using devserver::unreadByServer;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string post(const DevServer& server, const std::string& endpoint, const std::string& body,
                 const std::string& extraHeaders = "") {
  return "POST " + server.base() + endpoint + " HTTP/1.1\r\nHost: " + server.hostPort() +
         "\r\nX-ApiKey: " + kApiKey + "\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         extraHeaders + "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

bool isRegistered(DevServer& server, const std::string& hash) {
  auto verified = server.post("/API/v4/verify", "verifyDocHashes=" + hash);
  return verified && verified->status == 200 &&
         json::parse(verified->body)["results"][0]["registered"] == true;
}

// "{H},{H},...": the case's digest `count` times.
std::string repeatedDigest(int count) {
  std::string list = "{H}";
  for (int i = 1; i < count; ++i) list += ",{H}";
  return list;
}

TEST(DevServerRobustnessTest, BadInputIsRefusedOrKeptAsReceivedAndTheServerLivesOn) {
  DevServer server;
  const std::string long100 = std::string(100, 'z');
  struct Case {
    const char* what;
    std::string request;  // {H} stands for a digest unique to the case
    int status;
    bool stored;  // whether {H} is registered afterwards
  } cases[] = {
      {"name not UTF-8", "hashes={H}&name=%FF%FE", 200, true},
      {"lookupInfos not UTF-8", "hashes={H},{H}&lookupInfos=ok,%FF", 200, true},
      {"a control character in a lookup identifier", "hashes={H}&lookupInfos=a%00%0Ab", 200, true},
      {"a callback of 8,000 characters",
       "hashes={H}&callback=http://127.0.0.1/" + std::string(8000, 'c'), 200, true},
      {"a callback of 30,000 characters",
       "hashes={H}&callback=http://127.0.0.1/" + std::string(30000, 'c'), 400, false},
      {"a callback that is no URL", "hashes={H}&callback=%FF%0D%0A", 200, true},
      {"a NUL in a callback", "hashes={H}&callback=http://127.0.0.1:9/%C3%A9%00x", 400, false},
      {"a NUL ending a callback", "hashes={H}&callbackURL=http://127.0.0.1:9/%00", 400, false},
      // name and callback are stored beside each of the 100 digests: past 64 MiB
      {"a name and callback stored 100 times past 64 MiB",
       "hashes=" + repeatedDigest(100) + "&name=" + std::string(671000, 'n') +
           "&callback=http://127.0.0.1/" + std::string(72, 'c'),
       400, false},
      {"a good digest before a bad one", "hashes={H}," + std::string(5000, 'z'), 400, false},
      {"more lookup identifiers than digests", "hashes={H}&lookupInfos=a,b", 400, false},
      {"no digest", "name=x", 400, false},
      {"a malformed escape", "hashes={H}%G1", 400, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string hash = digest(++n);
    std::string form = c.request;
    for (size_t at; (at = form.find("{H}")) != std::string::npos;) form.replace(at, 3, hash);
    std::string answer = exchangeRaw(server.port(), post(server, "/API/v4/register", form));
    EXPECT_EQ(c.status, statusOf(answer)) << c.what << ": " << answer.substr(0, 300);
    json body = json::parse(bodyOf(answer), nullptr, false);
    EXPECT_FALSE(body.is_discarded()) << c.what << ": not JSON: " << bodyOf(answer).substr(0, 300);
    if (c.status == 400 && body.contains("item")) {
      EXPECT_LE(body["item"].get<std::string>().size(), 100u) << c.what;
    }
    EXPECT_EQ(c.stored, isRegistered(server, hash)) << c.what;
  }
  // The refused item is named, cut to 100 characters.
  std::string answer = exchangeRaw(
      server.port(), post(server, "/API/v4/register", "hashes=" + std::string(5000, 'z')));
  EXPECT_EQ(long100, json::parse(bodyOf(answer))["item"]);
  // Bytes as received: the answer replaces what is not UTF-8, the store keeps it.
  answer = exchangeRaw(server.port(),
                       post(server, "/API/v4/register", "hashes=" + digest(99) + "&name=a%FFb"));
  EXPECT_EQ(
      "a\xef\xbf\xbd"
      "b",
      json::parse(bodyOf(answer))["name"]);
  EXPECT_TRUE(server.logShows("callback http://127.0.0.1/cccc"));
  // Up to 64 MiB stored beside the digests is taken.
  std::string list = digest(98);
  for (int i = 1; i < 100; ++i) list += "," + digest(98);
  auto within =
      server.post("/API/v4/register", "hashes=" + list + "&name=" + std::string(671088, 'n'));
  ASSERT_TRUE(within);
  EXPECT_EQ(200, within->status);
  EXPECT_TRUE(isRegistered(server, digest(98)));
  EXPECT_EQ(0, server.process().stop());
}

TEST(DevServerRobustnessTest, RequestsAreBoundedAndRefusedFromTheirHead) {
  DevServer server({"--max-body", "100000"});
  std::string registerPath = server.base() + "/API/v4/register";
  std::string head = "Host: " + server.hostPort() + "\r\n";
  std::string flood;
  for (int i = 0; i < 80; ++i)
    flood += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
  // A registration with the right key, these further header lines and body.
  auto keyed = [&](const std::string& headers, const std::string& body = "") {
    return "POST " + registerPath + " HTTP/1.1\r\n" + head + "X-ApiKey: " + kApiKey + "\r\n" +
           headers + "\r\n" + body;
  };
  auto withLength = [&](const std::string& length) {
    return keyed("Content-Length: " + length + "\r\n");
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"headers over 64 KiB",
       "POST " + registerPath + " HTTP/1.1\r\n" + head + flood + "X-ApiKey: " + kApiKey +
           "\r\nContent-Length: 0\r\n\r\n",
       431},
      {"a body over --max-body", withLength("100001"), 413},
      {"a body without a length", keyed("Transfer-Encoding: chunked\r\n", "5\r\nhashe\r\n"), 411},
      {"a wrong key, with a body",
       "POST " + registerPath + " HTTP/1.1\r\n" + head +
           "X-ApiKey: wrong\r\nContent-Length: 500000000\r\n\r\n",
       401},
      {"an unknown path, with a body",
       "POST /elsewhere HTTP/1.1\r\n" + head + "Content-Length: 500000000\r\n\r\n", 404},
      // A coding beside a length, either first, whatever the coding is.
      {"identity before a length",
       keyed("Transfer-Encoding: identity\r\nContent-Length: 6\r\n", "hashes"), 400},
      {"identity after a length",
       keyed("Content-Length: 6\r\nTransfer-Encoding: identity\r\n", "hashes"), 400},
      {"xchunked before a length",
       keyed("Transfer-Encoding: xchunked\r\nContent-Length: 6\r\n", "hashes"), 400},
      {"xchunked after a length",
       keyed("Content-Length: 6\r\nTransfer-Encoding: xchunked\r\n", "hashes"), 400},
      {"an empty coding before a length",
       keyed("Transfer-Encoding:\r\nContent-Length: 6\r\n", "hashes"), 400},
      {"an empty coding after a length",
       keyed("Content-Length: 6\r\ntransfer-encoding: \r\n", "hashes"), 400},
      {"chunked before a length",
       keyed("Transfer-Encoding: chunked\r\nContent-Length: 6\r\n", "hashes"), 400},
      {"two different lengths", keyed("Content-Length: 5\r\nContent-Length: 6\r\n", "hashes"), 400},
      {"the same length twice", keyed("Content-Length: 6\r\ncontent-length: 6\r\n", "hashes"), 400},
      {"two keys, the right one first", keyed("X-ApiKey: other\r\nContent-Length: 0\r\n"), 400},
      {"a NUL escaped into the path",
       "POST " + registerPath + "%00.anything HTTP/1.1\r\n" + head + "X-ApiKey: " + kApiKey +
           "\r\nContent-Length: 0\r\n\r\n",
       404},
      {"a query string over 64 KiB",
       "POST " + registerPath + "?q=" + std::string(70 * 1024, 'q') + " HTTP/1.1\r\n" + head +
           "X-ApiKey: " + kApiKey + "\r\nContent-Length: 0\r\n\r\n",
       431},
      {"a negative length", withLength("-1"), 400},
      {"a signed length", withLength("+71"), 400},
      {"a hexadecimal length", withLength("0x47"), 400},
      {"a list of lengths", withLength("71, 71"), 400},
      {"a length past 64 bits", withLength("18446744073709551616"), 413},
      {"another HTTP version", "GET " + registerPath + " HTTP/1.2\r\n" + head + "\r\n", 505},
      {"a head over 64 KiB before the library reads it",
       "GET " + registerPath + " HTTP/1.1\r\n" + head + flood + "\r\n", 431},
      {"GET on an endpoint", "GET " + registerPath + " HTTP/1.1\r\n" + head + "\r\n", 405},
      {"HEAD on an endpoint", "HEAD " + registerPath + " HTTP/1.1\r\n" + head + "\r\n", 405},
      {"DELETE on an endpoint", "DELETE " + registerPath + " HTTP/1.1\r\n" + head + "\r\n", 405},
  };
  for (const Case& c : cases) {
    // Answered at once, and the connection closed: "(still open)" would show.
    std::string answer = exchangeRaw(server.port(), c.request);
    EXPECT_EQ(c.status, statusOf(answer)) << c.what << ": " << answer.substr(0, 300);
    EXPECT_EQ(std::string::npos, answer.find("(still open)")) << c.what;
    EXPECT_EQ(std::string::npos, answer.find("HTTP/1.1", 1))
        << c.what << ": answered twice: " << answer;
    EXPECT_NE(std::string::npos, answer.find("\r\nContent-Type: application/json\r\n"))
        << c.what << ": " << answer.substr(0, 300);
    if (c.status == 405) {
      EXPECT_NE(std::string::npos, answer.find("\r\nAllow: POST\r\n")) << c.what;
    }
    if (c.request.rfind("HEAD", 0) != 0) {
      EXPECT_FALSE(json::parse(bodyOf(answer), nullptr, false).is_discarded()) << c.what << answer;
    }
  }
  std::string notFound = bodyOf(exchangeRaw(server.port(), "GET /x HTTP/1.1\r\n" + head + "\r\n"));
  EXPECT_EQ(json::parse(notFound)["endpoints"],
            json::array({registerPath, server.base() + "/API/v4/verify"}));
  EXPECT_TRUE(isRegistered(server, digest(0)) == false);
}

// A body that the server does not read must not be taken for requests.
// --max-body cannot promise more than the body budget holds.
// A request with neither Content-Length nor Transfer-Encoding has no body
// (RFC 9112, 6.3): what an HTTP/1.0 client sends after its head is not
// read as one, and 411 stays for a body framed otherwise.
TEST(DevServerRobustnessTest, AnHttp10RequestWithoutALengthHasNoBody) {
  DevServer server;
  std::string answer = exchangeRaw(
      server.port(), "POST " + server.base() + "/API/v4/register HTTP/1.0\r\nX-ApiKey: " + kApiKey +
                         "\r\n\r\nhashes=" + digest(7));
  EXPECT_EQ(400, statusOf(answer)) << answer;
  EXPECT_EQ("no hashes given", json::parse(bodyOf(answer))["message"]) << answer;
  EXPECT_FALSE(isRegistered(server, digest(7)));
}

TEST(DevServerRobustnessTest, MaxBodyIsBoundedByTheBudget) {
  for (const char* bytes :
       {"67108865", "1000000000000", "18446744073709551615", "18446744073709551616", "0", "-1"}) {
    BackgroundProcess refused({QUORVEX_DEVSERVER, "--max-body", bytes});
    EXPECT_EQ("", refused.firstLine()) << bytes;
    EXPECT_EQ(2, refused.stop()) << bytes;
    EXPECT_EQ(0u, refused.errorOutput().find(std::string(QUORVEX_DEVSERVER) +
                                             ": --max-body takes a positive number of bytes, "
                                             "at most 67108864\n"))
        << refused.errorOutput();
  }
  DevServer largest({"--max-body", "67108864"});
  std::string answer =
      exchangeRaw(largest.port(), "POST " + largest.base() +
                                      "/API/v4/register HTTP/1.1\r\nHost: x\r\n"
                                      "X-ApiKey: " +
                                      kApiKey + "\r\nContent-Length: 67108865\r\n\r\n");
  EXPECT_EQ(413, statusOf(answer)) << answer;
}

TEST(DevServerRobustnessTest, AnUnreadBodyIsNeverParsedAsRequests) {
  DevServer server;
  std::string smuggled;
  for (int i = 0; i < 4; ++i)
    smuggled += "GET " + server.base() + "/API/v4/smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const std::string& apiKey : {std::string("wrong"), std::string()}) {
    std::string request = "POST " + server.base() + "/API/v4/register HTTP/1.1\r\nHost: x\r\n" +
                          (apiKey.empty() ? "" : "X-ApiKey: " + apiKey + "\r\n") +
                          "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" +
                          smuggled;
    std::string answer = exchangeRaw(server.port(), request);
    EXPECT_EQ(401, statusOf(answer));
    EXPECT_EQ(std::string::npos, answer.find("HTTP/1.1", 1)) << "more than one answer: " << answer;
  }
  ASSERT_TRUE(server.logShows("POST " + server.base() + "/API/v4/register 401"));
  EXPECT_EQ(std::string::npos, server.process().errorOutput().find("smuggled"));
}

TEST(DevServerRobustnessTest, BaseIsALiteralPathAndLogLinesCannotBeForged) {
  DevServer server({"--base", "/a.b("});
  EXPECT_EQ("/a.b(", server.base());
  auto literal = server.post("/API/v4/verify", "verifyDocHashes=" + digest(1));
  ASSERT_TRUE(literal);
  EXPECT_EQ(200, literal->status);
  std::string head =
      " HTTP/1.1\r\nHost: x\r\nX-ApiKey: " + kApiKey + "\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(404, statusOf(exchangeRaw(server.port(), "POST /aXb(/API/v4/verify" + head)));
  exchangeRaw(server.port(),
              "GET /x%0A2026-01-01T00:00:00Z%20127.0.0.1%20POST%20/forged%20200" + head);
  ASSERT_TRUE(server.logShows("GET /x\\x0a2026-01-01T00:00:00Z 127.0.0.1 POST /forged 200 404"));
  // Every line of the log carries its time stamp.
  std::string log = server.process().errorOutput();
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    std::string line = log.substr(start, end - start);
    EXPECT_TRUE(line.size() > 20 && line[4] == '-' && line[10] == 'T' && line[19] == 'Z') << line;
    start = end == std::string::npos ? log.size() : end + 1;
  }
}

TEST(DevServerRobustnessTest, AKillAtAnyMomentLosesNothingAcknowledged) {
  ScratchDir scratch;
  std::string store = scratch.path("registrations.db");
  std::vector<std::string> acknowledged;
  for (int round = 0; round < 3; ++round) {
    DevServer server({"--store", store});
    ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
    // Writers keep registering while the server is killed.
    std::atomic<bool> killed{false};
    std::mutex mutex;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; !killed; ++i) {
          std::string hashes;
          std::vector<std::string> batch;
          for (int d = 0; d < 10; ++d) {
            batch.push_back(digest(round * 1000000 + w * 100000 + i * 10 + d));
            hashes += (d == 0 ? "" : ",") + batch.back();
          }
          auto answer = server.post("/API/v4/register", "hashes=" + hashes);
          if (!answer || answer->status != 200) continue;
          std::lock_guard<std::mutex> lock(mutex);
          acknowledged.insert(acknowledged.end(), batch.begin(), batch.end());
        }
      });
    }
    // Killed once this round's writers have had some requests acknowledged,
    // a few more each round, so that the kill comes at different points.
    size_t before = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      before = acknowledged.size();
    }
    EXPECT_TRUE(waitFor(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          return acknowledged.size() >= before + 400 + 300 * static_cast<size_t>(round);
        },
        std::chrono::seconds(30), std::chrono::milliseconds(2)));
    server.process().stop(SIGKILL);
    killed = true;
    for (std::thread& writer : writers) writer.join();
  }
  ASSERT_GT(acknowledged.size(), 100u);
  DevServer last({"--store", store});
  size_t lost = 0;
  for (size_t from = 0; from < acknowledged.size(); from += 2500) {  // answers streamed
    std::string hashes;
    for (size_t i = from; i < std::min(from + 2500, acknowledged.size()); ++i)
      hashes += (i == from ? "" : ",") + acknowledged[i];
    auto verified = last.post("/API/v4/verify", "verifyDocHashes=" + hashes);
    ASSERT_TRUE(verified);
    json answer = json::parse(verified->body);  // the loop must not run over a temporary
    for (const json& result : answer["results"]) lost += result["registered"] == true ? 0 : 1;
  }
  EXPECT_EQ(0u, lost) << "of " << acknowledged.size();
}

// Registers `requests` requests of 2,000 new digests each, from `first` on.
void registerMany(DevServer& server, int first, int requests) {
  for (int r = 0; r < requests; ++r) {
    std::string hashes;
    for (int d = 0; d < 2000; ++d) hashes += (d == 0 ? "" : ",") + digest(first + r * 2000 + d);
    auto answer = server.post("/API/v4/register", "hashes=" + hashes);
    ASSERT_TRUE(answer && answer->status == 200);
  }
}

// The WAL is copied into the database while the server runs, emptied when
// it is idle, and emptied at start after a crash left it full.
TEST(DevServerRobustnessTest, TheWalIsCheckpointedAndKeptSmall) {
  ScratchDir scratch;
  std::string store = scratch.path("registrations.db");
  std::string wal = store + "-wal";
  {
    // Looked at each 200 ms: idle for two looks, the WAL is emptied.
    DevServer server({"--store", store, "--store-check-ms", "200"});
    registerMany(server, 0, 40);  // 80,000 registrations: about 20 MB of WAL
    off_t walAfterWrites = fileSize(wal);
    EXPECT_TRUE(waitFor([&] { return fileSize(wal) == 0; }, std::chrono::seconds(10)))
        << "after writes: " << walAfterWrites;
    EXPECT_GT(fileSize(store), 10 << 20);
  }
  {
    // Killed after writing, with a WAL to show for it: this server looks
    // only once an hour, so it never finds itself idle meanwhile.
    DevServer server({"--store", store, "--store-check-ms", "3600000"});
    registerMany(server, 1000000, 20);
    EXPECT_GT(fileSize(wal), 1 << 20);
    server.process().stop(SIGKILL);
  }
  EXPECT_GT(fileSize(wal), 1 << 20);
  DevServer again({"--store", store});
  ASSERT_FALSE(again.url().empty()) << again.process().errorOutput();
  EXPECT_EQ(0, fileSize(wal));
  EXPECT_TRUE(isRegistered(again, digest(1000000 + 20 * 2000 - 1)));
  EXPECT_TRUE(isRegistered(again, digest(0)));
}

// A field of control bytes as large as a body may be, escaped six times
// over in the answer: the answer is streamed, never held, and the peak
// memory stays within the body budget (192 MiB).
TEST(DevServerRobustnessTest, AHugeFieldIsAnsweredWithinTheMemoryBudget) {
  if (access("/proc/self/status", R_OK) != 0) GTEST_SKIP() << "no /proc to read memory from";
  ScratchDir scratch;
  DevServer server({"--store", scratch.path("registrations.db")});
  std::string form = "hashes=" + digest(1) + "&name=";
#ifdef QUORVEX_SANITIZED
  // The sanitizers' own memory would be measured, and slowly.
  size_t nameBytes = (8u << 20) - form.size();
#else
  size_t nameBytes = (64u << 20) - form.size();
#endif
  form.append(nameBytes, '\x01');
  auto answer = server.post("/API/v4/register", form);
  ASSERT_TRUE(answer);
  EXPECT_EQ(200, answer->status);
  EXPECT_EQ(nameBytes * 6 + 188, answer->body.size());
  EXPECT_EQ(0u, answer->body.find("{\"name\":\"\\u0001\\u0001"));
  EXPECT_EQ(answer->body.size() - 2, answer->body.rfind("]}"));
#ifndef QUORVEX_SANITIZED
  size_t peak = peakMemory(server.process().pid());
  EXPECT_LT(peak, 192u << 20) << "peak resident memory " << (peak >> 20) << " MiB";
#endif
  EXPECT_TRUE(isRegistered(server, digest(1)));
}

// A store that fails in the middle of a streamed answer: the answer ends
// as a broken transfer, never with the last chunk of a whole one.
TEST(DevServerRobustnessTest, AStreamThatCannotBeCompletedEndsBroken) {
  ScratchDir scratch;
  std::string store = scratch.path("registrations.db");
  DevServer server({"--store", store});
  registerMany(server, 0, 50);
  std::string hashes;
  for (int i = 0; i < 100000; ++i)  // the most a request may hold
    hashes += (i == 0 ? "" : ",") + digest(static_cast<int>(i * 7919LL % 100000));
  int fd = connectToLoopback(server.port(), false);
  std::string request = post(server, "/API/v4/verify", "verifyDocHashes=" + hashes);
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = sendQuietly(fd, request.data() + sent, request.size() - sent);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[65536];
  auto readSome = [&](size_t atLeast) {
    while (answer.size() < atLeast) {
      pollfd readable{fd, POLLIN, 0};
      if (poll(&readable, 1, 10000) <= 0) return false;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      answer.append(buffer, static_cast<size_t>(n));
    }
    return true;
  };
  ASSERT_TRUE(readSome(100000));
  // The answer is well under way; the store goes from under it.
  ASSERT_EQ(0, truncate(store.c_str(), 0));
  EXPECT_TRUE(truncate((store + "-wal").c_str(), 0) == 0 || errno == ENOENT);
  readSome(SIZE_MAX);
  close(fd);
  EXPECT_EQ(200, statusOf(answer));
  EXPECT_TRUE(server.logShows("store: "));
  EXPECT_NE(answer.size() - 5, answer.rfind("0\r\n\r\n")) << "ended as a whole answer";
  EXPECT_EQ(std::string::npos, answer.find("]}")) << "ended as a whole answer";
}

TEST(DevServerRobustnessTest, StoresThatCannotServeFailAtStartAndSayWhy) {
  ScratchDir scratch;
  std::string notADatabase = scratch.path("notes.txt");
  FILE* file = fopen(notADatabase.c_str(), "w");
  fputs("these are notes, not a database\n", file);
  fclose(file);
  std::string fifo = scratch.path("fifo");
  mkfifo(fifo.c_str(), 0600);
  struct Case {
    std::string store;
    std::string message;
  } cases[] = {
      {notADatabase,
       "quorvex-devserver: cannot open store " + notADatabase + ": file is not a database\n"},
      {fifo, "quorvex-devserver: cannot open store " + fifo + ": not a regular file\n"},
      {"/dev/full", "quorvex-devserver: cannot open store /dev/full: not a regular file\n"},
      {scratch.path("missing/dir/x.db"), "quorvex-devserver: cannot open store " +
                                             scratch.path("missing/dir/x.db") +
                                             ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    DevServer server({"--store", c.store});
    EXPECT_EQ("", server.url()) << c.store;
    EXPECT_EQ(1, server.process().stop()) << c.store;
    EXPECT_EQ(c.message, server.process().errorOutput());
  }
}

TEST(DevServerRobustnessTest, ABusyPortIsAnErrorAtStart) {
  DevServer first;
  std::string port = std::to_string(first.port());
  BackgroundProcess second({QUORVEX_DEVSERVER, "--port", port});
  EXPECT_EQ("", second.firstLine());
  EXPECT_EQ(1, second.stop());
  EXPECT_EQ("quorvex-devserver: cannot listen on 127.0.0.1:" + port + ": Address already in use\n",
            second.errorOutput());
}

bool haveIpv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

TEST(DevServerRobustnessTest, ListensOnIpv6Loopback) {
  if (!haveIpv6Loopback()) GTEST_SKIP() << "no ::1 on this machine";
  DevServer server({"--host", "::1"});
  ASSERT_EQ(0u, server.url().rfind("http://[::1]:", 0)) << server.url();
  ProgramResult result =
      runCli(currentProgram().program,
             {"--server", server.url(), "--apiKey", devserver::kKey, "--apiCredential",
              devserver::kCredential, "--submitHashes", digest(7)});
  EXPECT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ(digest(7), json::parse(result.out)["registrations"][0]["hash"]);
}

// The name answers 127.0.0.1 when checked and another address later: the
// callback must reach the address that was checked.
TEST(DevServerRobustnessTest, ACallbackGoesToTheAddressThatWasChecked) {
  DevServer server({}, QUORVEX_DEVSERVER_FLIP_RESOLVER);
  TestServer receiver;
  receiver.on("/hook", {200, "", {}});
  std::string port = receiver.url().substr(receiver.url().rfind(':') + 1);
  auto answer = server.post("/API/v4/register",
                            "hashes=" + digest(3) + "&callback=http://flip.test:" + port + "/hook");
  ASSERT_TRUE(answer);
  ASSERT_EQ(200, answer->status);
  ASSERT_TRUE(server.logShows("callback http://flip.test:" + port + "/hook (form): 200"))
      << server.process().errorOutput();
  ASSERT_EQ(1u, receiver.requests().size());
  EXPECT_EQ("flip.test:" + port, receiver.requests()[0].header("host"));
}

// Callbacks to IPv6 literals, however written, reach the address.
TEST(DevServerRobustnessTest, CallbacksReachIpv6Literals) {
  if (!haveIpv6Loopback()) GTEST_SKIP() << "no ::1 on this machine";
  httplib::Server receiver;
  std::atomic<int> calls{0};
  receiver.Post("/hook", [&](const httplib::Request&, httplib::Response& response) {
    ++calls;
    response.status = 200;
  });
  int port = receiver.bind_to_any_port("::1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { receiver.listen_after_bind(); });
  DevServer server;
  const std::string p = std::to_string(port);
  int n = 0;
  // As sent in the form, and as the server logs it (the form decoded).
  const std::pair<std::string, std::string> targets[] = {
      {"http://[::1]:" + p + "/hook", "http://[::1]:" + p + "/hook"},
      {"http://[0:0:0:0:0:0:0:1]:" + p + "/hook", "http://[0:0:0:0:0:0:0:1]:" + p + "/hook"},
      {"http://[::1%2525lo]:" + p + "/hook", "http://[::1%25lo]:" + p + "/hook"},
  };
  for (const auto& [sent, logged] : targets) {
    auto answer = server.post("/API/v4/register", "hashes=" + digest(++n) + "&callback=" + sent);
    ASSERT_TRUE(answer && answer->status == 200);
    EXPECT_TRUE(server.logShows("callback " + logged + " (form): 200"))
        << server.process().errorOutput();
  }
  EXPECT_EQ(3, calls.load());
  receiver.stop();
  serving.join();
}

// A name server that never answers: the callback gives up at its
// deadline (3 s here), not before, and a stop meanwhile comes within 2 s,
// sooner than the deadline would.  A name that cannot be resolved is
// logged with its bytes escaped.
TEST(DevServerRobustnessTest, ASilentNameServerHoldsNeitherTheDeadlineNorTheStop) {
  constexpr auto kDeadline = std::chrono::seconds(3);
  DevServer server({"--callback-deadline-ms", "3000"}, QUORVEX_DEVSERVER_FLIP_RESOLVER);
  auto sent = Clock::now();
  auto answer = server.post("/API/v4/register",
                            "hashes=" + digest(1) + "&callback=http://silent.test:9/hook");
  ASSERT_TRUE(answer && answer->status == 200);
  answer = server.post("/API/v4/register",
                       "hashes=" + digest(2) + "&callback=http://a%C2%9Bb%E2%80%AEc.invalid/hook");
  ASSERT_TRUE(answer && answer->status == 200);
  EXPECT_TRUE(server.logShows("cannot resolve a\\xc2\\x9bb\\xe2\\x80\\xaec.invalid, not called"))
      << server.process().errorOutput();
  const std::string gaveUp =
      "callback http://silent.test:9/hook: cannot resolve silent.test (no answer within 3 s), "
      "not called";
  bool given = false;
  given = waitFor([&] { return server.process().errorOutput().find(gaveUp) != std::string::npos; },
                  4 * kDeadline, std::chrono::milliseconds(25));
  auto gaveUpAfter = Clock::now() - sent;
  EXPECT_TRUE(given) << server.process().errorOutput();
  EXPECT_GE(ms(gaveUpAfter), ms(kDeadline)) << "gave up before its deadline";
  answer = server.post("/API/v4/register",
                       "hashes=" + digest(3) + "&callback=http://silent.test:9/again");
  ASSERT_TRUE(answer && answer->status == 200);
  // Stopped while the second lookup waits.
  const std::string asked = "test resolver: silent.test asked";
  EXPECT_TRUE(waitFor(
      [&] {
        std::string log = server.process().errorOutput();
        size_t first = log.find(asked);
        return first != std::string::npos && log.find(asked, first + 1) != std::string::npos;
      },
      std::chrono::seconds(5)))
      << server.process().errorOutput();
  auto start = Clock::now();
  EXPECT_EQ(0, server.process().stop());
  EXPECT_LT(ms(Clock::now() - start), ms(scaled(std::chrono::seconds(2))));
  EXPECT_NE(std::string::npos, server.process().errorOutput().find(
                                   "callback http://silent.test:9/again: abandoned at shutdown\n"))
      << server.process().errorOutput();
  std::string log = server.process().errorOutput();
  EXPECT_EQ(std::string::npos, log.find("\xe2\x80\xae")) << "a raw U+202E in the log";
}

TEST(DevServerRobustnessTest, StopsWithinTwoSecondsWhileCallbacksHang) {
  // A target that takes connections and never answers.
  int silentPort = 0;
  int silent = listenOnLoopback(64, &silentPort);
  std::string target = "http://127.0.0.1:" + std::to_string(silentPort) + "/hook";
  DevServer server;
  for (int i = 0; i < 6; ++i) {
    auto answer = server.post("/API/v4/register",
                              "hashes=" + digest(i) + "&callback=" + target + std::to_string(i));
    ASSERT_TRUE(answer);
    ASSERT_EQ(200, answer->status);
  }
  // Two in flight, the most one target gets: connected to it, which never answers.
  std::vector<int> callers;
  EXPECT_TRUE(waitFor(
      [&] {
        for (int fd; (fd = acceptWaiting(silent)) >= 0;) callers.push_back(fd);
        return callers.size() >= 2;
      },
      std::chrono::seconds(5)));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, server.process().stop());
  EXPECT_LT(ms(std::chrono::steady_clock::now() - start), ms(scaled(std::chrono::seconds(2))));
  for (int fd : callers) close(fd);
  close(silent);
  // Two were in flight at once, four still waiting; each is logged.
  std::string log = server.process().errorOutput();
  int inFlight = 0, queued = 0;
  for (int i = 0; i < 6; ++i) {
    std::string callback = "callback " + target + std::to_string(i);
    if (log.find(callback + " (form): abandoned at shutdown\n") != std::string::npos) ++inFlight;
    if (log.find(callback + ": abandoned at shutdown, not called\n") != std::string::npos) ++queued;
  }
  EXPECT_EQ(2, inFlight) << log;
  EXPECT_EQ(4, queued) << log;
}

// What a wait for the server to cut connections saw: how many it cut,
// and when the first was seen cut.
struct Cuts {
  size_t count = 0;
  Clock::time_point first = Clock::time_point::max();
};

// Looks at `fds` every `every` until the server has cut each or
// `patience` (scaled) has passed.  `nudge`, if given, first runs on each
// connection not yet cut (a byte sent, to keep it busy): one it fails on
// counts as cut.
Cuts waitForCuts(const std::vector<int>& fds, std::chrono::milliseconds patience,
                 std::chrono::milliseconds every, const std::function<bool(int)>& nudge = {}) {
  Cuts cuts;
  std::vector<bool> cut(fds.size(), false);
  waitFor(
      [&] {
        for (size_t i = 0; i < fds.size(); ++i) {
          if (cut[i]) continue;
          cut[i] = (nudge && !nudge(fds[i])) || closedByServer(fds[i]);
          if (cut[i] && cuts.count++ == 0) cuts.first = Clock::now();
        }
        return cuts.count == fds.size();
      },
      patience, every);
  return cuts;
}

// Connections that send their head a byte at a time neither keep others
// from being served nor stay for ever: however steadily the bytes come,
// the head deadline (2 s here) cuts each, and none before it.
TEST(DevServerRobustnessTest, TricklingHeadsDoNotStopTheServerAndAreCut) {
  constexpr auto kHeadDeadline = std::chrono::seconds(2);
  DevServer server({"--head-deadline-ms", "2000"});
  auto opened = Clock::now();
  std::vector<int> tricklers;
  for (int i = 0; i < 64; ++i) {
    int fd = connectToLoopback(server.port(), false);
    sendQuietly(fd, "P", 1);
    tricklers.push_back(fd);
  }
  ProgramResult result =
      runCli(currentProgram().program,
             {"--server", server.url(), "--apiKey", devserver::kKey, "--apiCredential",
              devserver::kCredential, "--submitHashes", digest(5)});
  EXPECT_EQ(0, result.exitStatus) << result.err;
  size_t heldWhileServed = 0;
  for (int fd : tricklers) heldWhileServed += closedByServer(fd) ? 0 : 1;
  EXPECT_EQ(tricklers.size(), heldWhileServed) << "served only once the tricklers were cut";
  // A byte every 200 ms would keep any idle bound from firing.
  Cuts cuts = waitForCuts(tricklers, 4 * kHeadDeadline, std::chrono::milliseconds(200),
                          [](int fd) { return sendQuietly(fd, "O", 1) == 1; });
  EXPECT_EQ(tricklers.size(), cuts.count);
  EXPECT_GE(ms(cuts.first - opened), ms(kHeadDeadline)) << "cut before the head deadline";
  for (int fd : tricklers) close(fd);
  EXPECT_EQ(64u, server.logCount("head not read in time, connection cut", 64))
      << server.process().errorOutput();
}

// Sends a request head announcing a body of `length` bytes, and no body;
// with `askLeave`, one that asks leave to send it (Expect: 100-continue),
// so that a test sees when the server has read it (allContinued).
int stalledBody(const DevServer& server, size_t length, bool askLeave = false) {
  int fd = connectToLoopback(server.port(), false);
  std::string head = "POST " + server.base() +
                     "/API/v4/register HTTP/1.1\r\nHost: x\r\nX-ApiKey: " + kApiKey +
                     (askLeave ? "\r\nExpect: 100-continue" : "") +
                     "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  sendQuietly(fd, head.data(), head.size());
  return fd;
}

// Bodies announced and never sent hold up no other request, and are cut
// once no byte came for the idle bound (3 s here), none before it.
TEST(DevServerRobustnessTest, StalledBodiesHoldUpNoOtherRequestAndAreCut) {
  constexpr auto kBodyIdle = std::chrono::seconds(3);
  struct rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 1100) GTEST_SKIP() << "needs 1,100 descriptors";
  DevServer server({"--body-idle-ms", "3000"});
  auto firstSent = Clock::now();
  std::vector<int> stalled;
  stalled.push_back(stalledBody(server, 64u << 20, true));  // the whole budget
#if QUORVEX_DEVSERVER_ON_SELECT
  const int kStalled = 800;  // the server watches at most FD_SETSIZE (1,024) descriptors
#else
  const int kStalled = 1000;
#endif
  for (int i = 0; i < kStalled; ++i) stalled.push_back(stalledBody(server, 1, true));
  ASSERT_TRUE(allContinued(stalled, std::chrono::seconds(10))) << "not all heads were read";
  for (const char* endpoint : {"/API/v4/register", "/API/v4/verify"}) {
    std::string form = std::string(endpoint).find("verify") != std::string::npos
                           ? "verifyDocHashes=" + digest(7)
                           : "hashes=" + digest(7);
    auto start = Clock::now();
    std::string answer = exchangeRaw(server.port(), post(server, endpoint, form));
    auto took = Clock::now() - start;
    EXPECT_EQ(200, statusOf(answer)) << endpoint << ": " << answer.substr(0, 300);
    EXPECT_LT(ms(took), ms(kPromptly)) << endpoint;
  }
  size_t heldWhileServed = 0;
  for (int fd : stalled) heldWhileServed += closedByServer(fd) ? 0 : 1;
  EXPECT_EQ(stalled.size(), heldWhileServed) << "served only once stalled bodies were cut";
  Cuts cuts =
      waitForCuts(stalled, kBodyIdle + std::chrono::seconds(4), std::chrono::milliseconds(100));
  EXPECT_EQ(stalled.size(), cuts.count);
  EXPECT_GE(ms(cuts.first - firstSent), ms(kBodyIdle)) << "cut before the idle bound";
  for (int fd : stalled) close(fd);
  EXPECT_TRUE(isRegistered(server, digest(7)));
}

// A body that keeps trickling is cut at its whole-body deadline (2 s
// here, and 1 s per MiB announced), not before; a large request that
// cannot get its share meanwhile, the budget held by a body nearly all
// sent, gets 503 at its own body deadline instead of waiting without end.
TEST(DevServerRobustnessTest, TricklingBodiesAreCutAndAWaitForTheBudgetEnds) {
  // Either body announces at most 1 MiB.
  constexpr auto kBodyDeadline = std::chrono::seconds(2) + std::chrono::seconds(1);
  if (access("/proc/net/tcp", R_OK) != 0)
    GTEST_SKIP() << "no /proc/net/tcp to see when the server has read what was sent";
  DevServer server({"--body-deadline-ms", "2000"});
  int hog = stalledBody(server, 64u << 20);
  std::string most((64u << 20) - 100, 'h');
  for (size_t sent = 0; sent < most.size();) {
    ssize_t n = sendQuietly(hog, most.data() + sent, most.size() - sent);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
  auto trickleStart = Clock::now();
  int trickler = stalledBody(server, 1000, true);
  ASSERT_TRUE(allContinued({trickler}, std::chrono::seconds(5)));
  // The hog holds the budget once the server has read all it sent.
  ASSERT_TRUE(waitFor([&] { return unreadByServer(hog, server.port()) == size_t{0}; },
                      std::chrono::seconds(10)));
  // A large request, sent whole, which the budget cannot take.
  std::string bigHead = "POST " + server.base() +
                        "/API/v4/register HTTP/1.1\r\nHost: x\r\nX-ApiKey: " + kApiKey +
                        "\r\nContent-Length: 1048576\r\n\r\n" + std::string(1u << 20, 'b');
  std::string answer;
  Clock::duration answeredAfter{};
  std::thread waiting([&] {
    auto start = Clock::now();
    answer = exchangeRaw(
        server.port(), bigHead,
        scaled(std::chrono::duration_cast<std::chrono::milliseconds>(4 * kBodyDeadline)));
    answeredAfter = Clock::now() - start;
  });
  // The hog sends on within the idle bound, far from done.
  Cuts cuts =
      waitForCuts({trickler}, 4 * kBodyDeadline, std::chrono::milliseconds(250), [hog](int fd) {
        sendQuietly(hog, "h", 1);
        return sendQuietly(fd, "x", 1) == 1;
      });
  bool trickleCut = cuts.count == 1;
  auto trickled = cuts.first - trickleStart;
  waiting.join();
  EXPECT_TRUE(trickleCut);
  EXPECT_GE(ms(trickled), ms(kBodyDeadline)) << "cut before its body deadline";
  EXPECT_EQ(503, statusOf(answer)) << answer.substr(0, 300);
  EXPECT_GE(ms(answeredAfter), ms(kBodyDeadline)) << "refused before its body deadline";
  EXPECT_NE(std::string::npos, answer.find("\r\nRetry-After: 2\r\n")) << answer.substr(0, 300);
  EXPECT_FALSE(json::parse(bodyOf(answer), nullptr, false).is_discarded()) << answer;
  EXPECT_EQ(std::string::npos, answer.find("(still open)"));
  EXPECT_TRUE(server.logShows("body not read in time, connection cut"));
  close(hog);
  close(trickler);
}

// Bodies as large as a body may be, sent at once, more than the budget
// holds together: each is read and answered in turn (none cut, none
// refused for want of budget), and a small request meanwhile is answered.
TEST(DevServerRobustnessTest, LargeBodiesSentTogetherAreAllAnsweredInTurn) {
  constexpr int kBodies = 4;
  DevServer server;
  std::vector<std::string> answers(kBodies);
  std::vector<std::thread> senders;
  for (int i = 0; i < kBodies; ++i) {
    senders.emplace_back([&, i] {
      std::string form = "verifyDocHashes=" + digest(i) + "&pad=";
      form.append((64u << 20) - form.size(), 'p');
      answers[i] = exchangeRaw(server.port(), post(server, "/API/v4/verify", form),
                               std::chrono::seconds(100));
    });
  }
  auto small = server.post("/API/v4/register", "hashes=" + digest(9));
  for (std::thread& sender : senders) sender.join();
  for (int i = 0; i < kBodies; ++i) {
    EXPECT_EQ(200, statusOf(answers[i])) << i << ": " << answers[i].substr(0, 300);
    json results = json::parse(bodyOf(answers[i]), nullptr, false);
    EXPECT_FALSE(results.is_discarded()) << i << ": " << answers[i].substr(0, 300);
    if (!results.is_discarded()) {
      EXPECT_EQ(digest(i), results["results"][0]["hash"]) << i;
    }
  }
  ASSERT_TRUE(small);
  EXPECT_EQ(200, small->status);
}

}  // namespace

namespace {

// A small tmpfs at `dir`, seen by this test process only (ctest runs each
// test in a process of its own); unmounted when it goes.  Needs root and
// Linux's mount namespaces: elsewhere never mounted.
class PrivateTmpfs {
 public:
  explicit PrivateTmpfs(const std::string& dir) : dir_(dir) {
    mkdir(dir.c_str(), 0700);
#if QUORVEX_HAVE_MOUNT_NAMESPACE
    mounted_ = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") == 0;
#endif
  }
  ~PrivateTmpfs() {
#if QUORVEX_HAVE_MOUNT_NAMESPACE
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
#endif
  }
  bool mounted() const { return mounted_; }
  // A server that just ended may still have its files on the way out in
  // the system, which refuses the remount (EBUSY) until they are: waited
  // for, bounded.
  bool makeReadOnly() {
#if QUORVEX_HAVE_MOUNT_NAMESPACE
    bool remounted = false;
    waitFor(
        [&] {
          remounted = mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
          return remounted || errno != EBUSY;
        },
        std::chrono::seconds(5));
    return remounted;
#else
    return false;
#endif
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// A store on a file system that fills up: a request that cannot be
// committed is refused whole, and what was answered 200 stays.
TEST(DevServerRobustnessTest, AFullDiskRefusesTheRequestAndKeepsNothingOfIt) {
  ScratchDir scratch;
  std::string dir = scratch.path("small");
  PrivateTmpfs small(dir);
  if (!small.mounted()) GTEST_SKIP() << "needs root and mount namespaces";
  DevServer server({"--store", dir + "/registrations.db"});
  ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
  std::vector<std::string> acknowledged;
  std::vector<std::string> refused;
  int refusals = 0;
  for (int request = 0; request < 400 && refusals < 3; ++request) {
    std::string hashes;
    std::vector<std::string> batch;
    for (int d = 0; d < 20; ++d) {
      batch.push_back(digest(request * 100 + d));
      hashes += (d == 0 ? "" : ",") + batch.back();
    }
    auto answer =
        server.post("/API/v4/register", "hashes=" + hashes + "&name=" + std::string(200, 'n'));
    ASSERT_TRUE(answer);
    std::vector<std::string>& into = answer->status == 200 ? acknowledged : refused;
    into.insert(into.end(), batch.begin(), batch.end());
    if (answer->status != 200) {
      ++refusals;
      EXPECT_EQ(503, answer->status) << answer->body;
      EXPECT_FALSE(json::parse(answer->body, nullptr, false).is_discarded());
    }
  }
  ASSERT_GT(refusals, 0) << "the file system never filled";
  ASSERT_FALSE(acknowledged.empty());
  for (const std::string& hash : refused) EXPECT_FALSE(isRegistered(server, hash)) << hash;
  for (const std::string& hash : acknowledged) EXPECT_TRUE(isRegistered(server, hash)) << hash;
  EXPECT_TRUE(server.logShows("store: cannot write the store"));
}

// A store the server may read but not write stops the start, saying why,
// and so does a new one that cannot be made there.
TEST(DevServerRobustnessTest, AStoreThatCannotBeWrittenFailsAtStart) {
  ScratchDir scratch;
  std::string dir = scratch.path("small");
  PrivateTmpfs small(dir);
  if (!small.mounted()) GTEST_SKIP() << "needs root and mount namespaces";
  std::string store = dir + "/registrations.db";
  {
    DevServer first({"--store", store});
    ASSERT_EQ(200, first.post("/API/v4/register", "hashes=" + digest(1))->status);
  }
  ASSERT_TRUE(small.makeReadOnly());
  for (const std::string& named : {store, dir + "/new.db"}) {
    DevServer second({"--store", named});
    EXPECT_EQ("", second.url());
    EXPECT_EQ(1, second.process().stop());
    EXPECT_EQ("quorvex-devserver: cannot open store " + named + ": Read-only file system\n",
              second.process().errorOutput());
  }
}

// A store that another process holds locked keeps the server waiting to
// open it for the lock wait (1 s here, not less), then refused; a stop
// signal in that time still ends it at once.
TEST(DevServerRobustnessTest, AStopSignalWhileTheStoreOpensEndsTheServer) {
  constexpr auto kLockWait = std::chrono::seconds(1);
  ScratchDir scratch;
  std::string store = scratch.path("registrations.db");
  { DevServer creator({"--store", store}); }
  sqlite3* holder = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(store.c_str(), &holder));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;",
                                    nullptr, nullptr, nullptr));
  auto start = Clock::now();
  DevServer refused({"--store", store, "--store-lock-wait-ms", "1000"});
  auto refusedAfter = Clock::now() - start;  // when it ended, its output closed
  EXPECT_EQ("", refused.url());
  EXPECT_EQ(1, refused.process().stop());
  EXPECT_GE(ms(refusedAfter), ms(kLockWait));
  EXPECT_LT(ms(refusedAfter), ms(scaled(4 * kLockWait)));
  EXPECT_EQ("quorvex-devserver: cannot open store " + store + ": database is locked\n",
            refused.process().errorOutput());
  // The production lock wait, a minute: still waiting after a second.
  BackgroundProcess waiting({QUORVEX_DEVSERVER, "--port", "0", "--store", store}, "", {},
                            kLockWait);
  EXPECT_EQ("", waiting.firstLine());
  start = Clock::now();
  EXPECT_EQ(0, waiting.stop());
  EXPECT_LT(ms(Clock::now() - start), ms(scaled(std::chrono::seconds(2))));
  EXPECT_NE(std::string::npos, waiting.errorOutput().find("stopping on signal 15"));
  sqlite3_close(holder);
}

}  // namespace
