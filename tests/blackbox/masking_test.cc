// SPDX-License-Identifier: MIT
// No secret in any line the program writes about a transfer: the verbose
// lines on standard output, libcurl's trace and the messages on standard
// error, whatever the server sends back or libcurl adds of its own.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "background.h"
#include "cli.h"
#include "http_server.h"

namespace {

const char kCredential[] = "CredSecret123";
const char kUrlPassword[] = "UrlPassw0rd";
const char kProxyPassword[] = "Pr0xyS3cret";
const char kBody[] =
    "POST body: name=.%2Fquorvex-cli&contentType=applicaton%2Foctet-stream&store=false&hashes=ab\n";

std::string withUserInformation(std::string url) {
  return url.insert(url.find("//") + 2, std::string("user:") + kUrlPassword + "@");
}

// The last line of `text`, without its line end.
std::string lastLine(const std::string& text) {
  size_t end = !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size();
  size_t start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end - start);
}

struct MaskingCase {
  std::string label;
  std::string base;                      // the path of --server on the test server
  std::vector<std::string> environment;  // added to the program's environment
  int exitStatus;
  std::string out;                       // exact; "@PORT@" is the server's port
  std::vector<std::string> errContains;  // each must appear in standard error
};

class MaskingTest : public testing::Test {
 protected:
  MaskingTest() {
    std::string port = std::to_string(server.port());
    server.on("/API/v4/register", {200, "{}", {}});
    server.on("/relative/API/v4/register", {302, "", {{"Location", "/next"}}});
    server.on("/absolute/API/v4/register",
              {307, "", {{"Location", withUserInformation(server.url()) + "/next?x=1"}}});
    server.on("/otherhost/API/v4/register",
              {302, "", {{"Location", withUserInformation("http://localhost:" + port) + "/x"}}});
    server.on("/echo/API/v4/register",
              {200,
               "{}",
               {{"X-Echo", kCredential},
                {"Set-Cookie", std::string("c=") + kCredential + "; Path=/"},
                {"X-Echo-Key", std::string("K ") + kCredential}}});
    server.on("/refused/API/v4/register",
              {401, "no", {{"WWW-Authenticate", std::string("Basic realm=") + kCredential}}});
    server.on("/next", {200, "{}", {}});
  }

  ProgramResult run(const MaskingCase& c) {
    ProgramRun run;
    run.environment = c.environment;
    return runCli(currentForm().program,
                  {"--verbose", "--server", withUserInformation(server.url() + c.base), "--apiKey",
                   "K", "--apiCredential", kCredential, "--submitHashes", "ab"},
                  run);
  }

  TestServer server;
};

TEST_F(MaskingTest, NoSecretInAnyLineTheProgramWrites) {
  std::string port = std::to_string(server.port());
  std::string proxy = std::string("http://u:") + kProxyPassword +
                      "@127.0.0.1:" + std::to_string(freeLoopbackPort());
  std::string shownProxy = proxy;
  shownProxy.replace(shownProxy.find(kProxyPassword), strlen(kProxyPassword), "********");
  std::string shownServer = "http://user:********@127.0.0.1:" + port;
  const MaskingCase cases[] = {
      {"a plain answer",
       "",
       {},
       0,
       kBody + curlVersionLine() + "2 bytes retrieved\n{}\n",
       {"\nX-ApiKey: K ********\r\n", "Authorization: Basic ********\r\n"}},
      {"a relative redirect resolved with the server's user information",
       "/relative",
       {},
       0,
       kBody + curlVersionLine() + "0 bytes retrieved\nRedirected to: " + shownServer +
           "/next\n2 bytes retrieved\n{}\n",
       {"> POST /next HTTP/1.1\r\n"}},
      {"an absolute redirect that carries a password",
       "/absolute",
       {},
       0,
       kBody + curlVersionLine() + "0 bytes retrieved\nRedirected to: " + shownServer +
           "/next?x=1\n2 bytes retrieved\n{}\n",
       {"< Location: " + shownServer + "/next?x=1\r\n"}},
      {"a refused redirect",
       "/otherhost",
       {},
       1,
       kBody + curlVersionLine() + "0 bytes retrieved\n",
       {"Redirect to another host refused: http://user:********@localhost:" + port + "/x\n"}},
      {"the credential echoed alone in answer headers",
       "/echo",
       {},
       0,
       kBody + curlVersionLine() + "2 bytes retrieved\n{}\n",
       {"< X-Echo: ********\r\n", "< Set-Cookie: c=********; Path=/\r\n",
        "< X-Echo-Key: K ********\r\n"}},
      {"a refusal that names the credential",
       "/refused",
       {},
       1,
       kBody + curlVersionLine() + "2 bytes retrieved\n",
       {"< WWW-Authenticate: Basic realm=********\r\n", "Unexpected response code.\n"}},
  };
  std::vector<MaskingCase> all(std::begin(cases), std::end(cases));
  // libcurl names the proxy it takes from the environment, password and all.
  for (const char* variable : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    std::string name = variable;
    all.push_back({"a proxy password in " + name,
                   "",
                   {name + "=" + proxy},
                   1,
                   kBody + curlVersionLine(),
                   {"env variable " + name + " == '" + shownProxy + "'"}});
  }
  for (const MaskingCase& c : all) {
    ProgramResult result = run(c);
    std::string out = c.out;
    EXPECT_EQ(c.exitStatus, result.exitStatus) << c.label << "\n" << result.err;
    EXPECT_EQ(out, result.out) << c.label;
    for (const std::string& shown : c.errContains)
      EXPECT_NE(std::string::npos, result.err.find(shown)) << c.label << ": " << shown << "\n"
                                                           << result.err;
    for (const char* secret :
         {kCredential, kUrlPassword, kProxyPassword, "dXNlcjpVcmxQYXNzdzByZA"}) {
      EXPECT_EQ(std::string::npos, result.out.find(secret)) << c.label << ": " << secret;
      EXPECT_EQ(std::string::npos, result.err.find(secret)) << c.label << ": " << secret << "\n"
                                                            << result.err;
    }
  }
}

TEST_F(MaskingTest, HttpsProxyPasswordIsMasked) {
  std::string proxy = std::string("http://u:") + kProxyPassword +
                      "@127.0.0.1:" + std::to_string(freeLoopbackPort());
  ProgramRun run;
  run.environment = {"https_proxy=" + proxy};
  ProgramResult result = runCli(currentForm().program,
                                {"--verbose", "--server", "https://127.0.0.1:9", "--apiKey", "K",
                                 "--apiCredential", kCredential, "--submitHashes", "ab"},
                                run);
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_NE(std::string::npos, result.err.find("https_proxy == 'http://u:********@127.0.0.1:"))
      << result.err;
  EXPECT_EQ(std::string::npos, result.err.find(kProxyPassword)) << result.err;
  EXPECT_EQ("curl_easy_perform() failed: Couldn't connect to server", lastLine(result.err));
}

// The service still gets everything in clear: only what is shown is masked.
TEST_F(MaskingTest, TheServiceGetsTheRealValues) {
  ProgramResult result = run({"", "", {}, 0, "", {}});
  ASSERT_EQ(0, result.exitStatus) << result.err;
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ(std::string("K ") + kCredential, server.requests()[0].header("x-apikey"));
  EXPECT_EQ("Basic dXNlcjpVcmxQYXNzdzByZA==", server.requests()[0].header("authorization"));
}

}  // namespace
