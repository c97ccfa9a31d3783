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
#include "pki.h"
#include "test_server.h"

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
    return runCli(currentProgram().program,
                  withCredentials(server->url(), {"--submitHashes", "ab"}), run);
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
      // The bundle comes before SSL_CERT_FILE, which is not looked at then.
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

// The lines of libcurl's trace that name what a TLS connection trusts.
std::vector<std::string> trustedLocations(const std::string& trace) {
  std::vector<std::string> lines;
  for (const char* name : {"*  CAfile: ", "*  CApath: "}) {
    size_t at = trace.find(name);
    lines.push_back(at == std::string::npos ? "(none)"
                                            : trace.substr(at + 3, trace.find('\n', at) - at - 3));
  }
  return lines;
}

// What is named is all that is trusted: a file leaves no folder of the
// defaults, a folder no file; both named, both count.
TEST_F(HttpsTest, TheAuthoritiesNamedAreTheOnlyOnesTrusted) {
  std::string file = pki.caFile(), folder = pki.caDir();
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> trusted;
  } cases[] = {
      {{"CURL_CA_BUNDLE=" + file}, {"CAfile: " + file, "CApath: none"}},
      {{"SSL_CERT_FILE=" + file}, {"CAfile: " + file, "CApath: none"}},
      {{"SSL_CERT_DIR=" + folder}, {"CAfile: none", "CApath: " + folder}},
      {{"SSL_CERT_FILE=" + file, "SSL_CERT_DIR=" + folder},
       {"CAfile: " + file, "CApath: " + folder}},
      {{"CURL_CA_BUNDLE=" + file, "SSL_CERT_DIR=" + folder},
       {"CAfile: " + file, "CApath: " + folder}},
      {{"CURL_CA_BUNDLE=" + file, "SSL_CERT_FILE=/nonexistent"},
       {"CAfile: " + file, "CApath: none"}},
      {{"SSL_CERT_FILE=", "SSL_CERT_DIR=" + folder}, {"CAfile: none", "CApath: " + folder}},
  };
  for (const Case& c : cases) {
    std::string label = testing::PrintToString(c.environment);
    ProgramRun run;
    run.environment = c.environment;
    ProgramResult result =
        runCli(currentProgram().program,
               withCredentials(server->url(), {"--verbose", "--submitHashes", "ab"}), run);
    EXPECT_EQ(0, result.exitStatus) << label << result.err;
    EXPECT_EQ(c.trusted, trustedLocations(result.err)) << label;
  }
}

// An HTTPS proxy is trusted by the same authorities as the server: its
// certificate, of the test CA, is accepted as far as they name the CA.
TEST_F(HttpsTest, AnHttpsProxyTrustsTheSameAuthorities) {
  server->on("http://registry.test/API/v4/register", {200, "{\"proxied\":true}", {}});
  std::string proxy = "http_proxy=" + server->url();
  struct Case {
    std::vector<std::string> environment;
    bool trusted;
  } cases[] = {
      {{proxy, "CURL_CA_BUNDLE=" + pki.caFile()}, true},
      {{proxy, "SSL_CERT_FILE=" + pki.caFile()}, true},
      {{proxy, "SSL_CERT_DIR=" + pki.caDir()}, true},
      {{proxy}, false},
  };
  size_t proxied = 0;
  for (const Case& c : cases) {
    std::string label = testing::PrintToString(c.environment);
    ProgramRun run;
    run.environment = c.environment;
    ProgramResult result =
        runCli(currentProgram().program,
               withCredentials("http://registry.test", {"--verbose", "--submitHashes", "ab"}), run);
    EXPECT_EQ(c.trusted ? 0 : 1, result.exitStatus) << label << result.err;
    if (c.trusted) ++proxied;
    EXPECT_EQ(proxied, server->requests().size()) << label << result.err;
  }
}

// A certificate the trusted CA signed for another host does not do for
// this one: the host name is verified, and the key never leaves.
TEST_F(HttpsTest, ACertificateForAnotherHostIsRefused) {
  TestServer other(
      new httplib::SSLServer(pki.otherHostCertFile().c_str(), pki.otherHostKeyFile().c_str()));
  other.on("/API/v4/register", {200, "{}", {}});
  ProgramRun run;
  run.environment = {trustingBundle()};
  ProgramResult result =
      runCli(currentProgram().program, withCredentials(other.url(), {"--submitHashes", "ab"}), run);
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_EQ(kUntrusted, result.err);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(0u, other.requests().size());
}

// Plain http reads no authority: a file or folder that cannot be read
// fails nothing there.
TEST_F(HttpsTest, PlainHttpReadsNoAuthority) {
  TestServer plain;
  plain.on("/API/v4/register", {200, "{}", {}});
  ProgramRun run;
  run.environment = {"CURL_CA_BUNDLE=/nonexistent", "SSL_CERT_DIR=/nonexistent"};
  ProgramResult result =
      runCli(currentProgram().program, withCredentials(plain.url(), {"--submitHashes", "ab"}), run);
  EXPECT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ("{}\n", result.out);
  EXPECT_EQ(1u, plain.requests().size());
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

TEST_F(HttpsTest, RedirectsOffTheOriginOrToHttpAreRefused) {
  TestServer plain;
  plain.on("/API/v4/register", {200, "{}", {}});
  plain.on("/x", {200, "{}", {}});
  std::string plainPort = std::to_string(plain.port());
  std::unique_ptr<TestServer> otherTls = std::make_unique<TestServer>(
      new httplib::SSLServer(pki.certFile().c_str(), pki.keyFile().c_str()));
  otherTls->on("/API/v4/register", {200, "{}", {}});
  struct Case {
    std::string location;
    std::string err;
  } cases[] = {
      {plain.url() + "/API/v4/register",
       "Redirect from HTTPS to HTTP refused: " + plain.url() + "/API/v4/register\n"},
      {"http://127.0.0.1:" + std::to_string(server->port()) + "/x",
       "Redirect from HTTPS to HTTP refused: http://127.0.0.1:" + std::to_string(server->port()) +
           "/x\n"},
      // Another port is another origin, over TLS too.
      {otherTls->url() + "/API/v4/register",
       "Redirect to another host refused: " + otherTls->url() + "/API/v4/register\n"},
      // No scheme: no URL libcurl can read (it would guess http:// if asked).
      {"localhost:" + plainPort + "/x",
       "Redirect to an unreadable URL refused: localhost:" + plainPort + "/x\n"},
  };
  for (const Case& c : cases) {
    server->on("/API/v4/register", {302, "moved", {{"Location", c.location}}});
    ProgramResult result = registerAb({trustingBundle()});
    EXPECT_EQ(1, result.exitStatus) << c.location;
    EXPECT_EQ(c.err, result.err) << c.location;
    EXPECT_EQ("", result.out) << c.location;
  }
  EXPECT_EQ(0u, plain.requests().size());
  EXPECT_EQ(0u, otherTls->requests().size());
}

// The one way off the server's origin: from http to https on the same
// host, whatever the port; the credential gains TLS.  From there the
// chain may not fall back to http, not even to where it began.
TEST_F(HttpsTest, UpgradeFromHttpToHttpsOnTheSameHostIsFollowed) {
  TestServer plain;
  std::string tlsTarget = server->url() + "/API/v4/register";
  plain.on("/API/v4/register", {301, "", {{"Location", tlsTarget}}});
  ProgramRun run;
  run.environment = {trustingBundle()};
  ProgramResult result =
      runCli(currentProgram().program, withCredentials(plain.url(), {"--submitHashes", "ab"}), run);
  EXPECT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ("{\"registered\":true}\n", result.out);
  ASSERT_EQ(1u, server->requests().size());
  EXPECT_EQ("K C", server->requests()[0].header("x-apikey"));

  server->on("/API/v4/register", {302, "", {{"Location", plain.url() + "/back"}}});
  ProgramResult back =
      runCli(currentProgram().program, withCredentials(plain.url(), {"--submitHashes", "ab"}), run);
  EXPECT_EQ(1, back.exitStatus);
  EXPECT_EQ("Redirect from HTTPS to HTTP refused: " + plain.url() + "/back\n", back.err);
  EXPECT_EQ(2u, plain.requests().size());  // the two first requests; nothing at /back
}

// The upgrade fixes the origin: the https port it reached is the one
// every later hop keeps, as in a chain started there.
TEST_F(HttpsTest, AfterTheUpgradeTheChainKeepsThePortReached) {
  TestServer plain;
  std::unique_ptr<TestServer> otherTls = std::make_unique<TestServer>(
      new httplib::SSLServer(pki.certFile().c_str(), pki.keyFile().c_str()));
  otherTls->on("/hop2", {200, "{}", {}});
  plain.on("/API/v4/register", {302, "", {{"Location", server->url() + "/hop1"}}});
  server->on("/hop1", {302, "", {{"Location", otherTls->url() + "/hop2"}}});
  server->on("/start/API/v4/register", {302, "", {{"Location", otherTls->url() + "/hop2"}}});
  ProgramRun run;
  run.environment = {trustingBundle()};
  // Upgraded on the way, or started on the port the upgrade reached.
  for (const std::string& start : {plain.url(), server->url() + "/start"}) {
    for (const ProgramForm& form : allPrograms()) {
      ProgramResult result =
          runCli(form.program, withCredentials(start, {"--submitHashes", "ab"}), run);
      EXPECT_EQ(1, result.exitStatus) << form.label << " " << start;
      EXPECT_EQ("Redirect to another host refused: " + otherTls->url() + "/hop2\n", result.err)
          << form.label << " " << start;
      EXPECT_EQ("", result.out);
    }
  }
  EXPECT_EQ(2u, plain.requests().size());
  EXPECT_EQ(4u, server->requests().size());
  EXPECT_EQ(0u, otherTls->requests().size());
}

// A server named without a scheme is spoken to over TLS.
TEST_F(HttpsTest, ServerWithoutASchemeIsHttps) {
  std::string server = "127.0.0.1:" + std::to_string(this->server->port());
  ProgramRun run;
  run.environment = {trustingBundle()};
  ProgramResult result =
      runCli(currentProgram().program, withCredentials(server, {"--submitHashes", "ab"}), run);
  EXPECT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ("{\"registered\":true}\n", result.out);
  ASSERT_EQ(1u, this->server->requests().size());
  EXPECT_EQ("K C", this->server->requests()[0].header("x-apikey"));
}

}  // namespace
