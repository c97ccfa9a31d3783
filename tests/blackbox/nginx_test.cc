// SPDX-License-Identifier: MIT
// A production server in front: nginx with TLS from the test's CA and
// HTTP/2, proxying to a recording server.  HTTP/2 writes header names in
// lower case and libcurl traces them in more places, so this is where the
// masking of the trace is proven.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "background.h"
#include "cli.h"
#include "pki.h"
#include "test_server.h"

namespace {

const char kNginx[] = QUORVEX_NGINX_PROGRAM;
const char kCredential[] = "s3cret-Credential+/=";
const char kAnswer[] = "{\"registered\":true}";

// What nginx itself answers a `return 308` with (server_tokens off).
const char k308Page[] =
    "<html>\r\n<head><title>308 Permanent Redirect</title></head>\r\n<body>\r\n"
    "<center><h1>308 Permanent Redirect</h1></center>\r\n<hr><center>nginx</center>\r\n"
    "</body>\r\n</html>\r\n";

// nginx on two loopback ports of its own, run as the user running the
// tests, everything it writes under the PKI's scratch directory.
class Nginx {
 public:
  Nginx(const TestPki& pki, int backendPort) : pki_(pki) {
    for (int attempt = 0; attempt < 3 && !(process_ && process_->ready()); ++attempt) {
      port_ = freeLoopbackPort();
      otherPort_ = freeLoopbackPort();
      writeConfig(backendPort);
      unlink(pidFile().c_str());
      process_ = std::make_unique<BackgroundProcess>(
          std::vector<std::string>{kNginx, "-p", pki_.dir(), "-c", pki_.dir() + "nginx.conf", "-e",
                                   errorLog()},
          pidFile());
    }
  }

  bool ready() const { return process_ && process_->ready(); }
  std::string errors() const { return readFile(errorLog()); }
  std::string url(const std::string& path = "") const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  int otherPort() const { return otherPort_; }

 private:
  std::string errorLog() const { return pki_.dir() + "nginx-error.log"; }
  // Written once nginx holds both ports.
  std::string pidFile() const { return pki_.dir() + "nginx.pid"; }

  void writeConfig(int backendPort) const {
    std::string d = pki_.dir();
    std::string tls = "    ssl_certificate " + pki_.certFile() + ";\n    ssl_certificate_key " +
                      pki_.keyFile() + ";\n";
    std::string backend = "http://127.0.0.1:" + std::to_string(backendPort);
    std::string proxy = "proxy_pass " + backend + "; proxy_http_version 1.1;";
    std::ofstream(d + "nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << pidFile() << ";\n"
        << "error_log " << errorLog() << ";\n"
        << "events { worker_connections 64; }\n"
        << "http {\n  access_log off;\n  server_tokens off;\n"
        << "  large_client_header_buffers 4 128k;\n"
        << "  client_body_temp_path " << d << "body;\n  proxy_temp_path " << d << "proxy;\n"
        << "  fastcgi_temp_path " << d << "fastcgi;\n  uwsgi_temp_path " << d << "uwsgi;\n"
        << "  scgi_temp_path " << d << "scgi;\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << " ssl http2;\n"
        << tls << "    location = /API/v4/register { " << proxy << " }\n"
        << "    location = /direct/API/v4/register { return 200 '" << kAnswer << "'; }\n"
        << "    location = /moved/API/v4/register { return 308 /API/v4/register; }\n"
        << "    location = /elsewhere/API/v4/register { return 308 https://127.0.0.1:" << otherPort_
        << "/API/v4/register; }\n"
        << "    location = /otherhost/API/v4/register { return 308 https://localhost:" << port_
        << "/API/v4/register; }\n  }\n"
        << "  server {\n    listen 127.0.0.1:" << otherPort_ << " ssl http2;\n"
        << tls << "    location / { " << proxy << " }\n  }\n}\n";
  }

  const TestPki& pki_;
  int port_ = 0;
  int otherPort_ = 0;
  std::unique_ptr<BackgroundProcess> process_;
};

class NginxTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access(kNginx, X_OK) != 0) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh)";
    ASSERT_TRUE(pki.ok()) << "openssl could not make the test certificates";
    backend.on("/API/v4/register", {200, kAnswer, {}});
    nginx = std::make_unique<Nginx>(pki, backend.port());
    if (!nginx->ready()) GTEST_SKIP() << "nginx did not start: " << nginx->errors();
  }

  ProgramResult run(std::vector<std::string> args) {
    ProgramRun run;
    run.environment = {"CURL_CA_BUNDLE=" + pki.caFile()};
    return runCli(currentProgram().program, args, run);
  }

  TestPki pki;
  TestServer backend;
  std::unique_ptr<Nginx> nginx;
};

TEST_F(NginxTest, Http2TraceShowsNoSecret) {
  std::string server = nginx->url();
  server.insert(server.find("//") + 2, "u:pw@");
  ProgramResult result = run({"--verbose", "--server", server, "--apiKey", "KEY", "--apiCredential",
                              kCredential, "--submitHashes", "ab"});
  ASSERT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ(
      "POST body: name=.%2Fquorvex-cli&contentType=applicaton%2Foctet-stream&store=false&hashes=ab"
      "\n" +
          curlVersionLine() + "19 bytes retrieved\n" + kAnswer + "\n",
      result.out);
  EXPECT_NE(std::string::npos, result.err.find("< HTTP/2 200")) << result.err;
  for (const char* secret : {kCredential, "dTpwdw==", "u:pw"}) {
    EXPECT_EQ(std::string::npos, result.err.find(secret)) << secret;
    EXPECT_EQ(std::string::npos, result.out.find(secret)) << secret;
  }
  EXPECT_NE(std::string::npos, result.err.find("x-apikey: KEY ********")) << result.err;
  EXPECT_NE(std::string::npos, result.err.find("authorization: Basic ********")) << result.err;

  ASSERT_EQ(1u, backend.requests().size());
  ReceivedRequest received = backend.requests()[0];
  EXPECT_EQ(std::string("KEY ") + kCredential, received.header("x-apikey"));
  EXPECT_EQ("Basic dTpwdw==", received.header("authorization"));
  EXPECT_EQ("name=.%2Fquorvex-cli&contentType=applicaton%2Foctet-stream&store=false&hashes=ab",
            received.body);
}

// libcurl cuts its HTTP/2 info lines ("h2h3 [x-apikey: ...]") at about
// 2 KiB: a long credential must not show in what is left of them.
TEST_F(NginxTest, LongCredentialsOverHttp2ShowNowhere) {
  ScratchDir scratch;
  for (size_t length : {3000u, 60u * 1024}) {
    std::string credential = randomBytes(length, static_cast<unsigned>(length));
    for (char& c : credential) c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"[c & 31];
    std::string file = scratch.write("credential", credential + "\n");
    ProgramResult result = run({"--verbose", "--server", nginx->url("/direct"), "--apiKey", "KEY",
                                "--apiCredential", "@" + file, "--submitHashes", "ab"});
    ASSERT_EQ(0, result.exitStatus) << length << "\n" << result.err.substr(0, 4000);
    EXPECT_EQ(
        "POST body: name=.%2Fquorvex-cli&contentType=applicaton%2Foctet-stream&store=false&hashes="
        "ab\n" +
            curlVersionLine() + "19 bytes retrieved\n" + kAnswer + "\n",
        result.out);
    EXPECT_NE(std::string::npos, result.err.find("< HTTP/2 200")) << length;
    EXPECT_NE(std::string::npos, result.err.find("x-apikey: KEY ********")) << length;
    for (size_t at = 0; at + 16 <= credential.size(); at += 256)
      ASSERT_EQ(std::string::npos, result.err.find(credential.substr(at, 16)))
          << length << " bytes, shown from " << at;
  }
}

TEST_F(NginxTest, RedirectsByNginx) {
  std::string otherHost = "https://localhost:" + std::to_string(nginx->port()) + "/API/v4/register";
  std::string otherPort =
      "https://127.0.0.1:" + std::to_string(nginx->otherPort()) + "/API/v4/register";
  struct Case {
    std::string base;
    int exitStatus;
    std::string out;
    std::string err;
  } cases[] = {
      // Every body of the chain is printed, nginx's own page first.
      {"/moved", 0, k308Page + std::string(kAnswer) + "\n", ""},
      // Another port of the same host is another origin.
      {"/elsewhere", 1, "", "Redirect to another host refused: " + otherPort + "\n"},
      {"/otherhost", 1, "", "Redirect to another host refused: " + otherHost + "\n"},
  };
  size_t forwarded = 0;
  for (const Case& c : cases) {
    ProgramResult result = run(withCredentials(nginx->url(c.base), {"--submitHashes", "ab"}));
    EXPECT_EQ(c.exitStatus, result.exitStatus) << c.base;
    EXPECT_EQ(c.out, result.out) << c.base;
    EXPECT_EQ(c.err, result.err) << c.base;
    if (c.exitStatus == 0) ++forwarded;
    ASSERT_EQ(forwarded, backend.requests().size()) << c.base;
    if (c.exitStatus == 0) {
      EXPECT_EQ("K C", backend.requests().back().header("x-apikey"));
    }
  }
}

}  // namespace
