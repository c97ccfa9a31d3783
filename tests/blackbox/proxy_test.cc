// SPDX-License-Identifier: MIT
// Through a forward proxy: libcurl takes it from http_proxy, as the curl
// tool does; a real proxy (tinyproxy) started by the test on loopback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "background.h"
#include "cli.h"
#include "raw_server.h"
#include "test_server.h"

namespace {

const char kTinyproxy[] = QUORVEX_TINYPROXY_PROGRAM;

class ProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access(kTinyproxy, X_OK) != 0)
      GTEST_SKIP() << "tinyproxy is not installed (scripts/setup.sh)";
    server.on("/API/v4/register", {200, "{}", {}});
    proxy = startProxy("");
    if (!proxy->ready()) GTEST_SKIP() << "tinyproxy did not start: " << proxy->errorOutput();
  }

  // A tinyproxy on a free port, with `extraConfig` lines; its port in `port`.
  std::unique_ptr<BackgroundProcess> startProxy(const std::string& extraConfig) {
    std::unique_ptr<BackgroundProcess> started;
    for (int attempt = 0; attempt < 3 && !(started && started->ready()); ++attempt) {
      port = freeLoopbackPort();
      started = proxyOn(port, extraConfig);
    }
    return started;
  }

  // A tinyproxy told to listen on `port`; ready once it wrote its pid file,
  // which it does only once it holds the port.
  std::unique_ptr<BackgroundProcess> proxyOn(int proxyPort, const std::string& extraConfig) {
    std::string pidFile = scratch.path("tinyproxy.pid");
    unlink(pidFile.c_str());
    std::string config = scratch.write(
        "tinyproxy.conf", "Port " + std::to_string(proxyPort) +
                              "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\nLogLevel Error\n"
                              "PidFile \"" +
                              pidFile + "\"\n" + extraConfig);
    return std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kTinyproxy, "-d", "-c", config}, pidFile);
  }

  ProgramResult registerAb(const std::vector<std::string>& environment) {
    ProgramRun run;
    run.environment = environment;
    return runCli(currentProgram().program, withCredentials(server.url(), {"--submitHashes", "ab"}),
                  run);
  }

  std::string proxyUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

  ScratchDir scratch;
  TestServer server;
  int port = 0;
  std::unique_ptr<BackgroundProcess> proxy;
};

TEST_F(ProxyTest, RegistersThroughTheProxyInHttpProxy) {
  ProgramResult result = registerAb({"http_proxy=" + proxyUrl()});
  EXPECT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ("{}\n", result.out);
  EXPECT_EQ("", result.err);
  ASSERT_EQ(1u, server.requests().size());
  ReceivedRequest received = server.requests()[0];
  EXPECT_NE(std::string::npos, received.header("via").find("tinyproxy")) << received.header("via");
  EXPECT_EQ("K C", received.header("x-apikey"));
  EXPECT_EQ("name=.%2Fquorvex-cli&contentType=applicaton%2Foctet-stream&store=false&hashes=ab",
            received.body);
}

// Whoever took a port between its choice and the proxy's start is never
// taken for the proxy: tests would then talk to another test's server.
TEST_F(ProxyTest, APortAnotherProcessHoldsIsNotTakenForTheProxy) {
  int takenPort = 0;
  int taken = listenOnLoopback(1, &takenPort);
  ASSERT_GE(taken, 0);
  std::unique_ptr<BackgroundProcess> other = proxyOn(takenPort, "");
  EXPECT_FALSE(other->ready()) << other->errorOutput();
  close(taken);
}

// libcurl reads the lower-case name only for http: upper-case HTTP_PROXY
// could be set by a web server's client (the "httpoxy" problem).
TEST_F(ProxyTest, UpperCaseHttpProxyIsIgnored) {
  ProgramResult result = registerAb({"HTTP_PROXY=" + proxyUrl()});
  EXPECT_EQ(0, result.exitStatus) << result.err;
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("", server.requests()[0].header("via"));
}

TEST_F(ProxyTest, NoProxyNamesTheHostsReachedDirectly) {
  ProgramResult result = registerAb({"http_proxy=" + proxyUrl(), "no_proxy=127.0.0.1"});
  EXPECT_EQ(0, result.exitStatus) << result.err;
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("", server.requests()[0].header("via"));
}

// A proxy that asks for a password, named without a scheme as many users
// write it: the exchange goes through, and no line the program writes
// shows the password, in clear or in the Proxy-Authorization header.
TEST_F(ProxyTest, ProxyPasswordWithoutASchemeIsUsedAndMasked) {
  proxy = startProxy("BasicAuth u Pr0xyS3cret\n");
  ASSERT_TRUE(proxy->ready()) << proxy->errorOutput();
  ProgramRun run;
  run.environment = {"http_proxy=u:Pr0xyS3cret@127.0.0.1:" + std::to_string(port)};
  ProgramResult result =
      runCli(currentProgram().program,
             withCredentials(server.url(), {"--submitHashes", "ab", "--verbose"}), run);
  EXPECT_EQ(0, result.exitStatus) << result.err;
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_NE(std::string::npos, server.requests()[0].header("via").find("tinyproxy"));
  EXPECT_NE(std::string::npos,
            result.err.find("* Uses proxy env variable http_proxy == 'u:********@127.0.0.1:" +
                            std::to_string(port) + "'\n"))
      << result.err;
  EXPECT_NE(std::string::npos, result.err.find("Proxy-Authorization: Basic ********\r\n"))
      << result.err;
  for (const char* secret : {"S3cret", "dTpQcjB4eVMzY3JldA"}) {  // the password, its Basic form
    EXPECT_EQ(std::string::npos, result.err.find(secret)) << secret << "\n" << result.err;
    EXPECT_EQ(std::string::npos, result.out.find(secret)) << secret;
  }
}

// A proxy user with no password is a token: masked where libcurl names
// the proxy and where it names the user, as the server URL's user is.
TEST_F(ProxyTest, ProxyUserWithoutAPasswordIsMasked) {
  const std::string token = "PrxUserToken1";
  std::string hostPort = "127.0.0.1:" + std::to_string(port);
  for (const std::string& value : {"http://" + token + "@" + hostPort, token + "@" + hostPort}) {
    ProgramRun run;
    run.environment = {"http_proxy=" + value};
    ProgramResult result =
        runCli(currentProgram().program,
               withCredentials(server.url(), {"--submitHashes", "ab", "--verbose"}), run);
    EXPECT_EQ(0, result.exitStatus) << value << "\n" << result.err;
    std::string shown = value.substr(0, value.find(token)) + "********@" + hostPort;
    EXPECT_NE(std::string::npos,
              result.err.find("* Uses proxy env variable http_proxy == '" + shown + "'\n"))
        << value << "\n"
        << result.err;
    EXPECT_NE(std::string::npos, result.err.find("* Proxy auth using Basic with user '********'\n"))
        << value << "\n"
        << result.err;
    EXPECT_NE(std::string::npos, result.err.find("Proxy-Authorization: Basic ********\r\n"))
        << value << "\n"
        << result.err;
    EXPECT_EQ(std::string::npos, result.err.find(token)) << value << "\n" << result.err;
    EXPECT_EQ(std::string::npos, result.out.find(token)) << value;
  }
  ASSERT_EQ(2u, server.requests().size());
  EXPECT_NE(std::string::npos, server.requests()[0].header("via").find("tinyproxy"));
}

}  // namespace
