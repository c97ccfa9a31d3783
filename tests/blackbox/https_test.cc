// SPDX-License-Identifier: MIT
// HTTPS: certificates are verified against the authorities the caller
// names in the environment, and a chain never leaves the host or falls
// back to http.

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "http_server.h"
#include "pki.h"

namespace {

const char kUntrusted[] =
    "curl_easy_perform() failed: SSL peer certificate or SSH remote key was not OK\n";
const char kBadBundle[] =
    "curl_easy_perform() failed: Problem with the SSL CA cert (path? access rights?)\n";

class HttpsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki.ok()) << "openssl could not make the test certificates";
    server = std::make_unique<TestServer>(
        new httplib::SSLServer(pki.certFile().c_str(), pki.keyFile().c_str()));
    server->on("/API/v4/register", {200, "{\"registered\":true}", {}});
  }

  ProgramResult registerAb(const std::vector<std::string>& environment, ProgramRun run = {}) {
    run.environment = environment;
    return runCli(currentForm().program, withCredentials(server->url(), {"--submitHashes", "ab"}),
                  run);
  }

  std::string trustingBundle() const { return "CURL_CA_BUNDLE=" + pki.caFile(); }

  TestPki pki;
  std::unique_ptr<TestServer> server;
};

TEST_F(HttpsTest, AuthoritiesComeFromTheEnvironment) {
  struct Case {
    std::vector<std::string> environment;
    std::string err;
  } cases[] = {
      {{}, kUntrusted},
      {{"CURL_CA_BUNDLE=" + pki.caFile()}, ""},
      {{"SSL_CERT_FILE=" + pki.caFile()}, ""},
      {{"SSL_CERT_DIR=" + pki.caDir()}, ""},
      // The bundle comes first; the other two are not looked at then.
      {{"CURL_CA_BUNDLE=" + pki.caFile(), "SSL_CERT_FILE=/nonexistent"}, ""},
      {{"CURL_CA_BUNDLE=/nonexistent", "SSL_CERT_FILE=" + pki.caFile()}, kBadBundle},
      // Empty counts as unset.
      {{"CURL_CA_BUNDLE=", "SSL_CERT_FILE=" + pki.caFile()}, ""},
      {{"CURL_CA_BUNDLE=", "SSL_CERT_FILE=", "SSL_CERT_DIR="}, kUntrusted},
      {{"CURL_CA_BUNDLE=" + pki.dir()}, kBadBundle},
      {{"SSL_CERT_FILE=/nonexistent"}, kBadBundle},
  };
  size_t registered = 0;
  for (const Case& c : cases) {
    std::string label = testing::PrintToString(c.environment);
    ProgramResult result = registerAb(c.environment);
    EXPECT_EQ(c.err, result.err) << label;
    EXPECT_EQ(c.err.empty() ? 0 : 1, result.exitStatus) << label;
    EXPECT_EQ(c.err.empty() ? "{\"registered\":true}\n" : "", result.out) << label;
    if (c.err.empty()) ++registered;
  }
  EXPECT_EQ(registered, server->requests().size());
}

// Trusting a private CA needs no privilege: run as nobody where we can.
TEST_F(HttpsTest, UnprivilegedUserRegistersEndToEnd) {
  ProgramRun run;
  if (geteuid() == 0) {
    run.childSetup = [] {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    };
  }
  ProgramResult result = registerAb({trustingBundle()}, run);
  EXPECT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ("{\"registered\":true}\n", result.out);
  EXPECT_EQ("", result.err);
  ASSERT_EQ(1u, server->requests().size());
  EXPECT_EQ("K C", server->requests()[0].header("x-apikey"));
}

TEST_F(HttpsTest, RedirectsOffTheHostOrToHttpAreRefused) {
  TestServer plain;
  plain.on("/API/v4/register", {200, "{}", {}});
  plain.on("/x", {200, "{}", {}});
  std::string plainPort = std::to_string(plain.port());
  struct Case {
    std::string location;
    std::string err;
  } cases[] = {
      {plain.url() + "/API/v4/register",
       "Redirect from HTTPS to HTTP refused: " + plain.url() + "/API/v4/register\n"},
      // No scheme: libcurl would guess http:// for it.
      {"localhost:" + plainPort + "/x",
       "Redirect to another host refused: localhost:" + plainPort + "/x\n"},
      {"127.0.0.1:" + plainPort + "/x",
       "Redirect to another host refused: 127.0.0.1:" + plainPort + "/x\n"},
  };
  for (const Case& c : cases) {
    server->on("/API/v4/register", {302, "moved", {{"Location", c.location}}});
    ProgramResult result = registerAb({trustingBundle()});
    EXPECT_EQ(1, result.exitStatus) << c.location;
    EXPECT_EQ(c.err, result.err) << c.location;
    EXPECT_EQ("", result.out) << c.location;
  }
  EXPECT_EQ(0u, plain.requests().size());
}

}  // namespace
