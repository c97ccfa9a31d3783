// SPDX-License-Identifier: MIT
// The stand-in's callbacks: no target holds up another's, and a target on
// this host is called only where only this host can reach the server.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "devserver_fixture.h"
#include "raw_server.h"
#include "test_server.h"

namespace {

using devserver::DevServer;
using devserver::digest;

// A registration of digest `n` with `callback`, sent to the server on
// 127.0.0.1 whatever address it listens on; its status.
int registerWithCallback(const DevServer& server, httplib::Client& client, int n,
                         const std::string& callback) {
  httplib::Params form{{"hashes", digest(n)}, {"callback", callback}};
  auto answer = client.Post((server.base() + "/API/v4/register").c_str(),
                            {{"X-ApiKey", devserver::kApiKey}}, form);
  return answer ? answer->status : -1;
}

// Targets that take connections and never answer.
struct SilentTargets {
  explicit SilentTargets(int count) {
    for (int i = 0; i < count; ++i) {
      int port = 0;
      fds.push_back(listenOnLoopback(64, &port));
      ports.push_back(port);
    }
  }
  ~SilentTargets() {
    for (int fd : accepted) close(fd);
    for (int fd : fds) close(fd);
  }
  SilentTargets(const SilentTargets&) = delete;
  SilentTargets& operator=(const SilentTargets&) = delete;

  // Takes the connections waiting on target `i`; how many came in all.
  size_t acceptOn(size_t i) {
    for (int fd; (fd = acceptWaiting(fds[i])) >= 0;) {
      accepted.push_back(fd);
      ++counts[i];
    }
    return counts[i];
  }

  std::vector<int> fds, ports, accepted;
  std::vector<size_t> counts = std::vector<size_t>(64, 0);
};

// 1,000 callbacks wait on eight silent targets, two of each in flight,
// the most one target gets; a callback to a working target is delivered
// meanwhile, while every silent one is still pending (their deadline is
// a minute).
TEST(DevServerCallbackTest, SilentTargetsHoldUpNoOtherTargetsCallback) {
  constexpr int kSilent = 8, kWaiting = 1000;
  SilentTargets silent(kSilent);
  TestServer receiver;
  receiver.on("/hook", {200, "", {}});
  DevServer server({"--callback-deadline-ms", "60000"});
  httplib::Client client("127.0.0.1", server.port());
  for (int n = 0; n < kWaiting; ++n) {
    std::string target = "http://127.0.0.1:" + std::to_string(silent.ports[n % kSilent]) +
                         "/silent" + std::to_string(n);
    ASSERT_EQ(200, registerWithCallback(server, client, n, target));
  }
  EXPECT_TRUE(waitFor(
      [&] {
        size_t connected = 0;
        for (size_t i = 0; i < kSilent; ++i) connected += silent.acceptOn(i);
        return connected >= size_t{2} * kSilent;
      },
      std::chrono::seconds(10)));
  ASSERT_EQ(200, registerWithCallback(server, client, kWaiting, receiver.url() + "/hook"));
  EXPECT_TRUE(server.logShows("callback " + receiver.url() + "/hook (form): 200\n"))
      << server.process().errorOutput().substr(0, 2000);
  EXPECT_EQ(1u, receiver.requests().size());
  // None of the silent ones ended, and no target had more than two at once.
  std::string log = server.process().errorOutput();
  EXPECT_EQ(std::string::npos, log.find("/silent")) << log.substr(0, 2000);
  for (size_t i = 0; i < kSilent; ++i) EXPECT_EQ(2u, silent.acceptOn(i)) << "target " << i;
  EXPECT_EQ(0, server.process().stop());
  log = server.process().errorOutput();
  size_t abandoned = 0;
  for (size_t at = 0; (at = log.find("abandoned at shutdown", at)) != std::string::npos; ++at)
    ++abandoned;
  EXPECT_EQ(static_cast<size_t>(kWaiting), abandoned);
}

// Callbacks in flight hold at most 64 MiB together, their bodies included:
// of two of 100,000 digests (some 34 MB each) to two silent targets, one
// is in flight and the other waits, while a small one to a third target
// that answers goes beside them.
TEST(DevServerCallbackTest, CallbacksInFlightHoldNoMoreThanTheirBudget) {
  SilentTargets silent(2);
  TestServer receiver;
  receiver.on("/hook", {200, "", {}});
  DevServer server({"--callback-deadline-ms", "60000"});
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(60);
  for (int t = 0; t < 2; ++t) {
    std::string hashes;
    hashes.reserve(65 * 100000);
    for (int d = 0; d < 100000; ++d) hashes += (d == 0 ? "" : ",") + digest(100000 * t + d);
    httplib::Params form{
        {"hashes", hashes},
        {"callback", "http://127.0.0.1:" + std::to_string(silent.ports[t]) + "/large"}};
    auto answer = client.Post((server.base() + "/API/v4/register").c_str(),
                              {{"X-ApiKey", devserver::kApiKey}}, form);
    ASSERT_TRUE(answer && answer->status == 200);
  }
  ASSERT_EQ(200, registerWithCallback(server, client, 1, receiver.url() + "/hook"));
  EXPECT_TRUE(server.logShows("callback " + receiver.url() + "/hook (form): 200\n"))
      << server.process().errorOutput().substr(0, 2000);
  EXPECT_TRUE(waitFor([&] { return silent.acceptOn(0) + silent.acceptOn(1) >= 1; },
                      std::chrono::seconds(10)));
  EXPECT_EQ(1u, silent.acceptOn(0) + silent.acceptOn(1));
}

// Every spelling of an address on this host is judged as the address it
// is: called when the server listens on loopback, refused when it listens
// beyond it, called there again when allowed.
TEST(DevServerCallbackTest, LoopbackTargetsAreCalledOnlyWhereOnlyThisHostReachesTheServer) {
  TestServer receiver;
  const std::string p = std::to_string(receiver.port());
  const std::vector<std::string> targets = {
      "http://127.0.0.1:" + p,  "http://localhost:" + p,   "http://[::1]:" + p,
      "http://2130706433:" + p, "http://0x7f.0.0.1:" + p,  "http://127.1:" + p,
      "http://0177.0.0.1:" + p, "http://127.200.0.1:" + p, "http://[::ffff:127.0.0.1]:" + p,
      "http://0.0.0.0:" + p,    "http://[::]:" + p,        "http:json:http://127.0.0.1:" + p,
  };
  struct Case {
    std::vector<std::string> options;
    bool called;
  } cases[] = {
      {{}, true},
      {{"--host", "0.0.0.0"}, false},
      {{"--host", "0.0.0.0", "--allow-remote-callbacks"}, false},
      {{"--host", "0.0.0.0", "--allow-loopback-callbacks"}, true},
  };
  const std::string kRefused =
      ": a loopback address while listening beyond loopback, not called (see "
      "--allow-loopback-callbacks)\n";
  for (const Case& c : cases) {
    DevServer server(c.options);
    ASSERT_FALSE(server.url().empty()) << server.process().errorOutput();
    httplib::Client client("127.0.0.1", server.port());
    for (size_t n = 0; n < targets.size(); ++n) {
      std::string target = targets[n] + "/hook" + std::to_string(n);
      std::string shown = target.substr(target.rfind("http://"));
      SCOPED_TRACE((c.options.empty() ? "default" : c.options.back()) + ": " + target);
      ASSERT_EQ(200, registerWithCallback(server, client, static_cast<int>(n), target));
      // Its one line: an outcome once called, or the refusal.
      ASSERT_TRUE(server.logShows("callback " + shown)) << server.process().errorOutput();
      std::string log = server.process().errorOutput();
      const std::string line = "callback " + shown;
      EXPECT_EQ(c.called, log.find(line + " (") != std::string::npos) << log;
      EXPECT_EQ(!c.called, log.find(line + kRefused) != std::string::npos) << log;
    }
    EXPECT_EQ(0, server.process().stop());
  }
}

}  // namespace
