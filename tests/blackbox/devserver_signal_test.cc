// SPDX-License-Identifier: MIT
// The stand-in's signals: each stop signal ends it in order, whoever sends
// it (a closed terminal, a keyboard, a service manager), and the others it
// takes ignore it with a log line.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <string>
#include <thread>

#include "devserver_fixture.h"
#include "files.h"

namespace {

using devserver::DevServer;
using devserver::digest;

// A registration in flight: another process holds the store locked, so
// the registration waits in the server's hands until the lock goes or
// the server stops.
class HeldRegistration {
 public:
  explicit HeldRegistration(const std::string& store) {
    sqlite3_open(store.c_str(), &holder_);
    sqlite3_exec(holder_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  }
  ~HeldRegistration() {
    release();
    if (client_.joinable()) client_.join();
    sqlite3_close(holder_);
  }
  HeldRegistration(const HeldRegistration&) = delete;
  HeldRegistration& operator=(const HeldRegistration&) = delete;

  void send(DevServer& server) {
    client_ = std::thread([this, &server] {
      auto answer = server.post("/API/v4/register", "hashes=" + digest(1));
      status_ = answer ? answer->status : -1;
    });
  }
  void release() { sqlite3_exec(holder_, "ROLLBACK", nullptr, nullptr, nullptr); }
  // The answer's status, -1 when there was none (a reset, a close).
  int status() {
    client_.join();
    return status_;
  }

 private:
  sqlite3* holder_ = nullptr;
  std::thread client_;
  int status_ = 0;
};

// Each stop signal: "stopping" logged, the registration in flight answered
// (503: it was not stored), exit status 0.  Each ignored one: logged, and
// the server goes on, so that the registration is answered 200 once the
// lock goes.
TEST(DevServerSignalTest, StopSignalsStopInOrderAndTheOthersAreLoggedAndIgnored) {
  struct Case {
    int signal;
    bool stops;
  } cases[] = {{SIGHUP, true},  {SIGINT, true},   {SIGQUIT, true},
               {SIGTERM, true}, {SIGUSR1, false}, {SIGUSR2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal));
    ScratchDir scratch;
    std::string store = scratch.path("registrations.db");
    DevServer server({"--store", store});
    ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
    HeldRegistration held(store);
    held.send(server);
    ASSERT_TRUE(server.logShows("store: a commit waits for a lock on the store held elsewhere\n"))
        << server.process().errorOutput();
    const std::string n = std::to_string(c.signal);
    if (c.stops) {
      EXPECT_EQ(0, server.process().stop(c.signal)) << server.process().errorOutput();
      EXPECT_EQ(503, held.status());
      EXPECT_NE(std::string::npos, server.process().errorOutput().find(
                                       "quorvex-devserver: stopping on signal " + n + "\n"))
          << server.process().errorOutput();
      continue;
    }
    kill(server.process().pid(), c.signal);
    EXPECT_TRUE(server.logShows("quorvex-devserver: signal " + n + " ignored\n"))
        << server.process().errorOutput();
    held.release();
    EXPECT_EQ(200, held.status()) << server.process().errorOutput();
    EXPECT_EQ(0, server.process().stop());
    EXPECT_EQ(std::string::npos, server.process().errorOutput().find("stopping on signal " + n));
  }
}

}  // namespace
