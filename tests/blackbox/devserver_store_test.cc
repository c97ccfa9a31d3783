// SPDX-License-Identifier: MIT
// The stand-in's store: acknowledged means committed to the disk, a stop
// ends large registrations at once and half of none is kept, a store that
// is malformed or goes from under the server is never served, and the
// in-memory store is bounded and stays sound at its bound.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sqlite3.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "cli.h"
#include "devserver_fixture.h"
#include "files.h"
#include "time_bounds.h"

namespace {

using devserver::DevServer;
using devserver::ms;
using nlohmann::json;

// Digest `d` of request `r`: requests' digests sort apart, so that each
// request's rows are one range of the index.
std::string digest(int r, int d) {
  char hex[65];
  snprintf(hex, sizeof hex, "%08x%056x", r, d);
  return hex;
}

std::string hashesOf(int r, int count) {
  std::string hashes = "hashes=";
  hashes.reserve(7 + 65 * static_cast<size_t>(count));
  for (int d = 0; d < count; ++d) hashes += (d == 0 ? "" : ",") + digest(r, d);
  return hashes;
}

bool isRegistered(DevServer& server, const std::string& hash) {
  auto verified = server.post("/API/v4/verify", "verifyDocHashes=" + hash);
  return verified && verified->status == 200 &&
         json::parse(verified->body)["results"][0]["registered"] == true;
}

// Rows of request `r` in the database at `path`, read straight from it.
int rowsOf(const std::string& path, int r) {
  sqlite3* db = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
  sqlite3_stmt* count = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(
                           db, "SELECT count(*) FROM registrations WHERE hash BETWEEN ?1 AND ?2",
                           -1, &count, nullptr));
  std::string low = digest(r, 0), high = digest(r + 1, 0);
  sqlite3_bind_text(count, 1, low.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(count, 2, high.c_str(), -1, SQLITE_TRANSIENT);
  int rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
  sqlite3_finalize(count);
  sqlite3_close(db);
  return rows;
}

// A stop while registrations of the most digests a request may hold are
// being stored (their transaction has begun to spill into the WAL): the
// server ends within the 2 s it promises, without waiting for the
// registrations in flight (some are never stored), and after a restart
// every request is there whole or not at all, whole when it was
// acknowledged.
TEST(DevServerStoreTest, AStopDuringLargeRegistrationsEndsAtOnceAndKeepsNoHalf) {
  constexpr int kRequests = 16, kDigests = 100000;
  ScratchDir scratch;
  std::string store = scratch.path("registrations.db");
  std::vector<int> status(kRequests, 0);
  std::chrono::steady_clock::duration stopping{};
  {
    DevServer server({"--store", store});
    ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
    std::vector<std::thread> clients;
    for (int r = 0; r < kRequests; ++r) {
      clients.emplace_back([&, r] {
        auto answer = server.post("/API/v4/register", hashesOf(r, kDigests));
        status[r] = answer ? answer->status : -1;
      });
    }
    EXPECT_TRUE(waitFor([&] { return fileSize(store + "-wal") > (4 << 20); },
                        std::chrono::seconds(30), std::chrono::milliseconds(5)))
        << "no registration got under way";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, server.process().stop());
    stopping = std::chrono::steady_clock::now() - start;
    for (std::thread& client : clients) client.join();
  }
  EXPECT_LT(ms(stopping), ms(scaled(std::chrono::seconds(2))));
  { DevServer again({"--store", store}); }  // recovers and checkpoints
  int stored = 0;
  for (int r = 0; r < kRequests; ++r) {
    int rows = rowsOf(store, r);
    EXPECT_TRUE(rows == 0 || rows == kDigests) << "request " << r << ": " << rows << " rows";
    if (status[r] == 200) {
      EXPECT_EQ(kDigests, rows) << "request " << r;
    }
    stored += rows == kDigests ? 1 : 0;
  }
  EXPECT_LT(stored, kRequests) << "the stop came after everything was stored";
}

// Another process holds the store in BEGIN EXCLUSIVE: a registration waits
// for the lock, saying so in the log, and a stop signal then ends the
// server within 2 s all the same; the registration is not acknowledged,
// and nothing of it is kept.
TEST(DevServerStoreTest, AStopWhileAnotherProcessHoldsTheStoreLockedEndsAtOnce) {
  ScratchDir scratch;
  std::string store = scratch.path("registrations.db");
  DevServer server({"--store", store});
  ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
  sqlite3* holder = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(store.c_str(), &holder));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
  int status = 0;
  std::thread client([&] {
    auto answer = server.post("/API/v4/register", hashesOf(1, 10));
    status = answer ? answer->status : -1;
  });
  EXPECT_TRUE(server.logShows("store: a commit waits for a lock on the store held elsewhere\n"))
      << server.process().errorOutput();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, server.process().stop());
  auto stopping = std::chrono::steady_clock::now() - start;
  client.join();
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_LT(ms(stopping), ms(scaled(std::chrono::seconds(2))));
  EXPECT_NE(200, status);
  EXPECT_EQ(0, rowsOf(store, 1));
}

// Another process holds the store in BEGIN EXCLUSIVE and lets go just
// before a registration's handler deadline (2 s here), by a little or by
// a little more than its rows take to insert: the answer and the store
// agree, whichever side of the deadline its COMMIT began, 200 with every
// row stored or 503 with none.  The store's outcome is read once a later
// registration was answered, which the one writer commits after.
TEST(DevServerStoreTest, ALockLetGoNearTheDeadlineLeavesTheAnswerAndTheStoreAgreeing) {
  constexpr auto kHandlerDeadline = std::chrono::milliseconds(2000);
  constexpr int kDigests = 20000;
  ScratchDir scratch;
  std::string store = scratch.path("registrations.db");
  DevServer server({"--store", store, "--handler-deadline-ms", "2000"});
  ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
  std::string said = "store: a commit waits for a lock on the store held elsewhere\n";
  int seen200 = 0, seen503 = 0;
  const int offsets[] = {200, 100, 60, 40, 25, 15, 8, 3, 0};
  for (size_t i = 0; i < std::size(offsets); ++i) {
    int r = static_cast<int>(i) + 1;
    SCOPED_TRACE("let go " + std::to_string(offsets[i]) + " ms before the deadline");
    sqlite3* holder = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(store.c_str(), &holder));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    std::string form = hashesOf(r, kDigests);
    int status = -1;
    std::string body;
    size_t saidBefore = server.process().errorOutput().rfind(said);
    auto sent = std::chrono::steady_clock::now();
    std::thread client([&] {
      auto answer = server.post("/API/v4/register", form);
      if (answer) status = answer->status, body = answer->body;
    });
    // Its commit waits for the lock (said after a second of waiting) ...
    EXPECT_TRUE(waitFor([&] { return server.process().errorOutput().rfind(said) != saidBefore; },
                        std::chrono::seconds(5)));
    // ... until just before the deadline, which counts from the body's
    // end, a little after `sent`: the place of the lock's end, not a
    // wait for a state.
    std::this_thread::sleep_until(sent + kHandlerDeadline - std::chrono::milliseconds(offsets[i]));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    client.join();
    ASSERT_TRUE(status == 200 || status == 503) << status << " " << body.substr(0, 200);
    auto later = server.post("/API/v4/register", hashesOf(1000 + r, 1));
    ASSERT_TRUE(later);
    ASSERT_EQ(200, later->status);
    EXPECT_EQ(status == 200 ? kDigests : 0, rowsOf(store, r))
        << "answered " << status << ": " << body.substr(0, 200);
    ++(status == 200 ? seen200 : seen503);
  }
  std::printf("answered 200: %d, 503: %d\n", seen200, seen503);
}

// A request holds at most 100,000 digests, in either list.
TEST(DevServerStoreTest, ARequestOfMoreDigestsThanTheBoundIsRefusedWhole) {
  DevServer server;
  ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
  auto over = server.post("/API/v4/register", hashesOf(1, 100001));
  ASSERT_TRUE(over);
  EXPECT_EQ(400, over->status);
  EXPECT_EQ(
      json::parse(R"({"error":"bad request","message":"more than 100000 digests in hashes"})"),
      json::parse(over->body, nullptr, false));
  EXPECT_FALSE(isRegistered(server, digest(1, 0)));
  std::string verify = "verifyDocHashes" + hashesOf(1, 100001).substr(strlen("hashes"));
  auto verifyOver = server.post("/API/v4/verify", verify);
  ASSERT_TRUE(verifyOver);
  EXPECT_EQ(400, verifyOver->status);
  EXPECT_NE(std::string::npos,
            verifyOver->body.find("more than 100000 digests in verifyDocHashes"));
  auto at = server.post("/API/v4/register", hashesOf(2, 100000));
  ASSERT_TRUE(at);
  EXPECT_EQ(200, at->status);
  EXPECT_TRUE(isRegistered(server, digest(2, 99999)));
}

// The store file unlinked, replaced or cut shorter under the running
// server, which looks at it each 200 ms here (a second by default): the
// next registrations are refused 503 (none acknowledged and lost), and
// the log says so once.
TEST(DevServerStoreTest, AStoreGoneFromUnderTheServerRefusesRegistrations) {
  struct Case {
    const char* what;
    std::function<void(const std::string& store, ScratchDir& scratch)> act;
    const char* logged;
  } cases[] = {
      {"unlinked", [](const std::string& store, ScratchDir&) { unlink(store.c_str()); },
       " is gone from its path"},
      {"replaced",
       [](const std::string& store, ScratchDir& scratch) {
         std::string other = scratch.path("other.db");
         std::ofstream(other) << "not the store";
         rename(other.c_str(), store.c_str());
       },
       " was replaced by another file"},
      {"truncated",
       [](const std::string& store, ScratchDir&) { ASSERT_EQ(0, truncate(store.c_str(), 0)); },
       " was cut shorter"},
      // The same file, named through a link now: not the file opened at
      // its path, as a restart would follow the link once more.
      {"renamed away, a symlink to it in its place",
       [](const std::string& store, ScratchDir& scratch) {
         std::string moved = scratch.path("moved.db");
         ASSERT_EQ(0, rename(store.c_str(), moved.c_str()));
         ASSERT_EQ(0, symlink(moved.c_str(), store.c_str()));
       },
       " was replaced by another file"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    std::string store = scratch.path("registrations.db");
    DevServer server({"--store", store, "--store-check-ms", "200"});
    ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
    for (int r = 0; r < 50; ++r)
      ASSERT_EQ(200, server.post("/API/v4/register", hashesOf(r, 100))->status);
    // Checkpointed into the file: the idle server has emptied its WAL.
    ASSERT_TRUE(waitFor([&] { return fileSize(store + "-wal") == 0; }, std::chrono::seconds(10)))
        << c.what;
    c.act(store, scratch);
    auto acted = std::chrono::steady_clock::now();
    // Within a few of the check's periods, and from then on, refused.
    int refused = 0;
    int r = 100;
    std::chrono::steady_clock::duration lastAcknowledged{};
    auto lookAgain = [&] {
      auto sent = std::chrono::steady_clock::now() - acted;
      auto answer = server.post("/API/v4/register", hashesOf(r++, 1));
      if (!answer) {
        ADD_FAILURE() << c.what << ": no answer";
        return true;
      }
      if (answer->status == 200) {
        EXPECT_EQ(0, refused) << c.what << ": acknowledged after a refusal";
        lastAcknowledged = sent;
      } else {
        ++refused;
        EXPECT_EQ(503, answer->status) << c.what;
        EXPECT_EQ(json::parse(R"({"error":"unavailable","message":"the store is gone; nothing )"
                              R"(of this registration was stored"})"),
                  json::parse(answer->body, nullptr, false))
            << c.what;
      }
      return refused >= 3;
    };
    ASSERT_TRUE(waitFor(lookAgain, std::chrono::seconds(10), std::chrono::milliseconds(10)) &&
                refused >= 3)
        << c.what << ": never refused";
    EXPECT_LT(ms(lastAcknowledged), ms(scaled(std::chrono::seconds(1))))
        << c.what << ": acknowledged for more than a few of the check's periods";
    std::string line =
        "store: " + store + c.logged + "; every registration from now on is refused\n";
    std::string log = server.process().errorOutput();
    size_t at = log.find(line);
    EXPECT_NE(std::string::npos, at) << c.what << ":\n" << log;
    EXPECT_EQ(std::string::npos, log.find("every registration", at + line.size()))
        << c.what << ": said more than once";
  }
}

// The WAL or the shared-memory file removed or replaced under writers,
// with no checkpoint in the meantime: what the WAL held is copied into the
// store, the log says so once, later registrations are refused 503, and
// after a kill -9 and a restart every acknowledged registration is there.
TEST(DevServerStoreTest, AWalGoneFromUnderWritersIsCopiedIntoTheStoreFirst) {
  // A file removed is seen gone from its path, or, when the look races
  // with the removal, unlinked; one replaced is seen replaced, or unlinked
  // when the look found the old file by its path just before the rename
  // took its last link.
  struct Case {
    const char* suffix;
    bool replace;
    std::vector<const char*> logged;
  } cases[] = {
      {"-wal", false, {" is gone from its path", " was unlinked"}},
      {"-wal", true, {" was replaced by another file", " was unlinked"}},
      {"-shm", false, {" is gone from its path", " was unlinked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suffix) + (c.replace ? " replaced" : " removed"));
    ScratchDir scratch;
    std::string store = scratch.path("registrations.db");
    std::mutex mutex;
    std::vector<int> acknowledged;
    int refused = 0;
    {
      // Looked at each minute: only the writes find what happened.
      DevServer server({"--store", store, "--store-check-ms", "60000"});
      ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
      std::atomic<bool> killed{false};
      std::vector<std::thread> writers;
      for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
          for (int r = w * 100000; !killed; ++r) {
            auto answer = server.post("/API/v4/register", hashesOf(r, 10));
            std::lock_guard<std::mutex> lock(mutex);
            if (answer && answer->status == 200) acknowledged.push_back(r);
            if (answer && answer->status == 503) ++refused;
          }
        });
      }
      auto count = [&](const std::vector<int>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        return list.size();
      };
      EXPECT_TRUE(waitFor([&] { return count(acknowledged) >= 200; }, std::chrono::seconds(30)));
      std::string file = store + c.suffix;
      if (c.replace) {
        std::ofstream(scratch.path("other")) << "not a WAL";
        EXPECT_EQ(0, rename(scratch.path("other").c_str(), file.c_str()));
      } else {
        EXPECT_EQ(0, unlink(file.c_str()));
      }
      EXPECT_TRUE(waitFor(
          [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return refused >= 8;
          },
          std::chrono::seconds(30)));
      EXPECT_TRUE(std::any_of(c.logged.begin(), c.logged.end(), [&](const char* logged) {
        return server.logShows("store: " + file + logged + "; what its WAL held was copied into " +
                               store + "; every registration from now on is refused\n");
      })) << server.process().errorOutput();
      server.process().stop(SIGKILL);
      killed = true;
      for (std::thread& writer : writers) writer.join();
      std::string log = server.process().errorOutput();
      size_t said = log.find("every registration from now on is refused");
      EXPECT_EQ(std::string::npos, log.find("every registration", said + 1)) << log;
    }
    EXPECT_GE(refused, 8);
    ASSERT_GE(acknowledged.size(), 200u);
    { DevServer again({"--store", store}); }  // recovers, then checkpoints as it ends
    int lost = 0;
    // The range of request r holds the first digest of r + 1 too.
    for (int r : acknowledged) lost += rowsOf(store, r) >= 10 ? 0 : 1;
    EXPECT_EQ(0, lost) << "of " << acknowledged.size();
  }
}

// A store named through a symlink is the link's target, resolved once at
// the start: SQLite writes the target's WAL and shared-memory file, and
// those are what is watched, as for a store named plainly.  Both removed,
// the next registration is refused, what the WAL held copied in first,
// and after a kill -9 and a restart every acknowledged one is there.
TEST(DevServerStoreTest, AStoreNamedThroughASymlinkIsWatchedAtItsTarget) {
  for (bool targetThere : {true, false}) {
    SCOPED_TRACE(targetThere ? "a link to a store" : "a link to a store not made yet");
    ScratchDir scratch;
    std::string real = scratch.path("real.db");
    std::string link = scratch.path("link.db");
    if (targetThere) DevServer({"--store", real});
    ASSERT_EQ(0, symlink("real.db", link.c_str()));
    std::vector<int> acknowledged;
    {
      // Looked at each minute: only the write finds what happened.
      DevServer server({"--store", link, "--store-check-ms", "60000"});
      ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
      for (int r = 0; r < 20; ++r) {
        auto answer = server.post("/API/v4/register", hashesOf(r, 10));
        ASSERT_TRUE(answer);
        ASSERT_EQ(200, answer->status) << answer->body;
        acknowledged.push_back(r);
      }
      ASSERT_GT(fileSize(real + "-wal"), 0);
      EXPECT_EQ(-1, fileSize(link + "-wal"));
      ASSERT_EQ(0, unlink((real + "-wal").c_str()));
      ASSERT_EQ(0, unlink((real + "-shm").c_str()));
      auto answer = server.post("/API/v4/register", hashesOf(100, 10));
      ASSERT_TRUE(answer);
      EXPECT_EQ(503, answer->status) << answer->body;
      if (answer->status == 200) acknowledged.push_back(100);
      EXPECT_TRUE(server.logShows("store: " + real + "-wal is gone from its path; what its WAL " +
                                  "held was copied into " + real +
                                  "; every registration from now on is refused\n"))
          << server.process().errorOutput();
      server.process().stop(SIGKILL);
    }
    { DevServer again({"--store", link}); }  // recovers, then checkpoints as it ends
    int lost = 0;
    for (int r : acknowledged) lost += rowsOf(real, r) >= 10 ? 0 : 1;
    EXPECT_EQ(0, lost) << "of " << acknowledged.size();
    // Refused, and so not stored.
    if (acknowledged.back() != 100) {
      EXPECT_EQ(0, rowsOf(real, 100));
    }
  }
}

// A store whose pages were overwritten stops the start, saying so.
TEST(DevServerStoreTest, AMalformedStoreIsRefusedAtStart) {
  ScratchDir scratch;
  std::string store = scratch.path("registrations.db");
  {
    DevServer first({"--store", store});
    ASSERT_EQ(200, first.post("/API/v4/register", hashesOf(1, 3000))->status);
  }
  // Page 1 (the header and the schema) stays; the table's pages go.
  std::string bytes = readFile(store);
  ASSERT_GT(bytes.size(), 8u * 4096);
  for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x5a ^ (i & 0xff));
  std::ofstream(store, std::ios::binary | std::ios::trunc) << bytes;

  DevServer second({"--store", store});
  EXPECT_EQ("", second.url());
  EXPECT_EQ(1, second.process().stop());
  std::string error = second.process().errorOutput();
  std::string prefix = "quorvex-devserver: store " + store + " is malformed (";
  EXPECT_EQ(0u, error.rfind(prefix, 0)) << error;
  EXPECT_NE(std::string::npos, error.find("); not serving it\n")) << error;
  EXPECT_EQ(1, std::count(error.begin(), error.end(), '\n')) << error;
}

// The in-memory store at its bound: a registration that would pass it is
// refused 507, nothing of it kept; everything before stays verifiable, and
// the store stays sound (verifications answer, smaller ones still fit).
TEST(DevServerStoreTest, TheInMemoryStoreIsBoundedAndStaysSound) {
  DevServer server({"--memory-store-limit", "1048576"});
  ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
  std::vector<int> acknowledged, refused;
  for (int r = 0; r < 200 && refused.size() < 3; ++r) {
    auto answer = server.post("/API/v4/register", hashesOf(r, 400));
    ASSERT_TRUE(answer);
    if (answer->status == 200) {
      ASSERT_TRUE(refused.empty()) << "a request as large as a refused one was stored";
      acknowledged.push_back(r);
      continue;
    }
    refused.push_back(r);
    EXPECT_EQ(507, answer->status);
    EXPECT_EQ(json::parse(R"({"error":"store full","message":"the store is full; nothing of )"
                          R"(this registration was stored"})"),
              json::parse(answer->body, nullptr, false));
  }
  ASSERT_EQ(3u, refused.size()) << "the bound was never reached";
  ASSERT_GT(acknowledged.size(), 5u);
  EXPECT_LT(acknowledged.size(), 40u) << "1 MiB holds far fewer";
  for (int r : acknowledged)
    for (int d : {0, 199, 399}) EXPECT_TRUE(isRegistered(server, digest(r, d))) << r << " " << d;
  for (int r : refused)
    for (int d : {0, 399}) EXPECT_FALSE(isRegistered(server, digest(r, d))) << r << " " << d;
  EXPECT_TRUE(
      server.logShows("store: full: a registration of 400 digests would pass the "
                      "in-memory store's bound; refused"));
  EXPECT_EQ(std::string::npos, server.process().errorOutput().find("malformed"));
}

// Each answer leaves only after the commit that holds its registration
// returned: the server's system calls, in order, show the WAL synced
// between one answer and the next, for each of several in a row.
TEST(DevServerStoreTest, AnAnswerLeavesOnlyAfterItsCommitIsOnTheDisk) {
  const std::string strace = QUORVEX_STRACE_PROGRAM;
  if (strace.empty() || access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no strace";
  ScratchDir scratch;
  std::string store = scratch.path("registrations.db");
  std::string trace = scratch.path("trace");
  {
    DevServer server({"--store", store});
    ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
    // Every thread of the server, and those it starts later; not waited
    // for here, but below, by what the trace shows.
    BackgroundProcess tracer({strace, "-f", "-qq", "-y", "-s", "16", "-o", trace, "-e",
                              "trace=fsync,fdatasync,write,writev,sendto,sendmsg", "-p",
                              std::to_string(server.process().pid())},
                             trace, {}, std::chrono::milliseconds(0));
    // Attached once a request's log line shows in the trace; the request
    // is refused (401), so that every 200 in the trace is a registration's.
    bool attached = waitFor(
        [&] {
          auto refused = server.post("/API/v4/register", hashesOf(0, 1), "wrong key");
          EXPECT_TRUE(refused && refused->status == 401);
          return readFile(trace).find("write(2") != std::string::npos;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(100));
    ASSERT_TRUE(attached) << readFile(trace);
    for (int r = 0; r < 5; ++r)
      ASSERT_EQ(200, server.post("/API/v4/register", hashesOf(r, 1))->status);
    tracer.stop();  // strace detaches and ends
  }
  // A sync of the WAL that returned, then an answer's first write.
  std::ifstream lines(trace);
  std::string line;
  int answers = 0, answersAfterASync = 0;
  bool synced = false;
  std::vector<std::string> pendingSyncs;  // pids with a sync not yet returned
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string pid;
    fields >> pid;
    // strace pads a resumed call's result: "<... fdatasync resumed>)   = 0".
    bool succeeded = line.size() >= 4 && line.compare(line.size() - 4, 4, " = 0") == 0;
    bool walSync = (line.find("fdatasync(") != std::string::npos ||
                    line.find("fsync(") != std::string::npos) &&
                   line.find("-wal>") != std::string::npos;
    if (walSync && line.find("<unfinished ...>") != std::string::npos) {
      pendingSyncs.push_back(pid);
    } else if (walSync && succeeded) {
      synced = true;
    } else if (line.find("sync resumed>") != std::string::npos && succeeded) {
      for (size_t i = 0; i < pendingSyncs.size(); ++i)
        if (pendingSyncs[i] == pid) {
          pendingSyncs.erase(pendingSyncs.begin() + static_cast<long>(i));
          synced = true;
          break;
        }
    } else if (line.find("\"HTTP/1.1 200") != std::string::npos) {
      ++answers;
      answersAfterASync += synced ? 1 : 0;
      synced = false;
    }
  }
  EXPECT_EQ(5, answers) << readFile(trace);
  EXPECT_EQ(answers, answersAfterASync) << readFile(trace);
}

}  // namespace
