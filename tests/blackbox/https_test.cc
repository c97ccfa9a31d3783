// HTTPS: certificates are verified, and a chain never falls back to http.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cli.h"
#include "http_server.h"

namespace {

const char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";
const int kNoNamespace = 77;

// A private CA and a server certificate for 127.0.0.1 signed by it.
class TestPki {
 public:
  TestPki() {
    std::string d = scratch_.path("");
    std::string script =
        "set -e; cd '" + d +
        "'; "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout ca.key -out ca.crt -days 2 -subj '/CN=quorvex test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
        "2>/dev/null; "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>/dev/null; "
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' >server.ext; "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
        "-out server.crt -days 2 -extfile server.ext 2>/dev/null";
    std::string file = scratch_.write("make-pki.sh", script);
    ok_ = system(("sh " + file).c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::string caFile() const { return scratch_.path("ca.crt"); }
  std::string certFile() const { return scratch_.path("server.crt"); }
  std::string keyFile() const { return scratch_.path("server.key"); }

 private:
  ScratchDir scratch_;
  bool ok_ = false;
};

// Runs the program in a private mount namespace in which the system's CA
// bundle is the test CA alone.
ProgramResult runTrusting(const std::string& caFile, const std::vector<std::string>& args) {
  ProgramRun run;
  run.childSetup = [caFile] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(caFile.c_str(), kSystemBundle, nullptr, MS_BIND, nullptr) != 0) {
      perror("private CA mount");
      _exit(kNoNamespace);
    }
  };
  return runCli(currentForm().program, args, run);
}

class HttpsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki.ok()) << "openssl could not make the test certificates";
    server = std::make_unique<TestServer>(
        new httplib::SSLServer(pki.certFile().c_str(), pki.keyFile().c_str()));
  }

  void skipUnlessPrivateMountsWork() {
    if (geteuid() != 0)
      GTEST_SKIP() << "trusting a test CA needs root for a private mount namespace";
    ProgramResult probe = runTrusting(pki.caFile(), {"--help"});
    if (probe.exitStatus == kNoNamespace)
      GTEST_SKIP() << "no private mount namespace here: " << probe.err;
  }

  TestPki pki;
  std::unique_ptr<TestServer> server;
};

TEST_F(HttpsTest, UntrustedCertificateFailsVerification) {
  server->on("/API/v4/register", {200, "{}", {}});
  ProgramResult result =
      runCli(currentForm().program, withCredentials(server->url(), {"--submitHashes", "ab"}));
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_EQ("curl_easy_perform() failed: SSL peer certificate or SSH remote key was not OK\n",
            result.err);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(0u, server->requests().size());
}

TEST_F(HttpsTest, TrustedServerRegistersEndToEnd) {
  skipUnlessPrivateMountsWork();
  server->on("/API/v4/register", {200, "{\"registered\":true}", {}});
  ProgramResult result =
      runTrusting(pki.caFile(), withCredentials(server->url(), {"--submitHashes", "ab"}));
  EXPECT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ("{\"registered\":true}\n", result.out);
  EXPECT_EQ("", result.err);
  ASSERT_EQ(1u, server->requests().size());
  EXPECT_EQ("K C", server->requests()[0].header("x-apikey"));
}

TEST_F(HttpsTest, RedirectFromHttpsToHttpIsRefused) {
  skipUnlessPrivateMountsWork();
  TestServer plain;
  std::string target = plain.url() + "/API/v4/register";
  plain.on("/API/v4/register", {200, "{}", {}});
  server->on("/API/v4/register", {301, "", {{"Location", target}}});
  ProgramResult result =
      runTrusting(pki.caFile(), withCredentials(server->url(), {"--submitHashes", "ab"}));
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_EQ("Redirect from HTTPS to HTTP refused: " + target + "\n", result.err);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(0u, plain.requests().size());
}

}  // namespace
