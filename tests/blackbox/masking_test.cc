// SPDX-License-Identifier: MIT
// No secret in any line the program writes about a transfer: the verbose
// lines on standard output, libcurl's trace and the messages on standard
// error, whatever the server sends back or libcurl adds of its own.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "background.h"
#include "cli.h"
#include "raw_server.h"
#include "test_server.h"

namespace {

const char kCredential[] = "CredSecret123";
const char kUrlPassword[] = "UrlPassw0rd";
const char kProxyPassword[] = "Pr0xyS3cret";
const char kBody[] =
    "POST body: name=.%2Fquorvex-cli&contentType=applicaton%2Foctet-stream&store=false&hashes=ab\n";

// The credential as a server may spell it in a URL: some bytes escaped.
const char kCredentialEscaped[] = "%43red%53ecr%65t1%323";

// `text` percent-decoded, a "+" read as itself or, with `plusIsSpace`, as
// a space.
std::string decoded(std::string text, bool plusIsSpace) {
  if (plusIsSpace) std::replace(text.begin(), text.end(), '+', ' ');
  CURL* curl = curl_easy_init();
  int length = 0;
  char* bytes = curl_easy_unescape(curl, text.data(), static_cast<int>(text.size()), &length);
  std::string result(bytes, static_cast<size_t>(length));
  curl_free(bytes);
  curl_easy_cleanup(curl);
  return result;
}

std::string withUserInformation(std::string url) {
  return url.insert(url.find("//") + 2, std::string("user:") + kUrlPassword + "@");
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
    server.on("/escaped/API/v4/register",
              {302, "", {{"Location", std::string("/next?c=") + kCredentialEscaped}}});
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
    return runCli(currentProgram().program,
                  {"--verbose", "--server", withUserInformation(server.url() + c.base), "--apiKey",
                   "K", "--apiCredential", kCredential, "--submitHashes", "ab"},
                  run);
  }

  TestServer server;
};

TEST_F(MaskingTest, NoSecretInAnyLineTheProgramWrites) {
  std::string port = std::to_string(server.port());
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
      {"a relative redirect that carries the credential escaped",
       "/escaped",
       {},
       0,
       kBody + curlVersionLine() + "0 bytes retrieved\nRedirected to: " + shownServer +
           "/next?c=********\n2 bytes retrieved\n{}\n",
       {"< Location: /next?c=********\r\n", "> POST /next?c=******** HTTP/1.1\r\n"}},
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
      for (bool plusIsSpace : {false, true}) {
        EXPECT_EQ(std::string::npos, decoded(result.out, plusIsSpace).find(secret))
            << c.label << ": " << secret;
        EXPECT_EQ(std::string::npos, decoded(result.err, plusIsSpace).find(secret))
            << c.label << ": " << secret << "\n"
            << result.err;
      }
    }
  }
}

// libcurl names the proxy it takes from the environment, password and
// all, and quotes a value it cannot read; the password is hidden whatever
// the form of the value and whichever variable libcurl reads.
TEST_F(MaskingTest, ProxyPasswordsAreMaskedInEveryForm) {
  RefusingPort refusing;  // no test beside takes the port
  std::string hostPort = "@127.0.0.1:" + std::to_string(refusing.port());
  std::string longPassword;
  while (longPassword.size() < 3000) longPassword += kProxyPassword;
  struct Form {
    std::string value;
    std::string shown;
    bool readable;  // false: libcurl says "Unsupported proxy syntax"
    bool cut;       // libcurl cuts the line short, before the "@"
  } forms[] = {
      {std::string("http://u:") + kProxyPassword + hostPort, "http://u:********" + hostPort, true,
       false},
      {std::string("u:") + kProxyPassword + hostPort, "u:********" + hostPort, true, false},
      {std::string("http://u:pa/") + kProxyPassword + hostPort, "http://u:********" + hostPort,
       false, false},
      {std::string("http://u:pa#") + kProxyPassword + hostPort, "http://u:********" + hostPort,
       false, false},
      {std::string("u:p?") + kProxyPassword + hostPort, "u:********" + hostPort, false, false},
      {std::string("http://u:pa ") + kProxyPassword + hostPort, "http://u:********" + hostPort,
       false, false},
      // Long enough for libcurl to cut its line short.
      {"http://u:" + longPassword + hostPort, "http://u:********", true, true},
      {"u:" + longPassword + hostPort, "u:********", true, true},
  };
  struct Variable {
    const char* name;
    std::string server;
  } variables[] = {
      {"http_proxy", server.url()},
      {"all_proxy", server.url()},
      {"ALL_PROXY", server.url()},
      {"https_proxy", "https://127.0.0.1:9"},
      {"HTTPS_PROXY", "https://127.0.0.1:9"},
  };
  for (const Variable& variable : variables) {
    for (const Form& form : forms) {
      std::string label = std::string(variable.name) + "=" + form.value;
      ProgramRun run;
      run.environment = {std::string(variable.name) + "=" + form.value};
      ProgramResult result = runCli(currentProgram().program,
                                    {"--verbose", "--server", variable.server, "--apiKey", "K",
                                     "--apiCredential", kCredential, "--submitHashes", "ab"},
                                    run);
      EXPECT_EQ(1, result.exitStatus) << label;
      EXPECT_NE(std::string::npos,
                result.err.find(std::string("* Uses proxy env variable ") + variable.name +
                                " == '" + form.shown + (form.cut ? "" : "'") + "\n"))
          << label << "\n"
          << result.err;
      if (!form.readable) {
        EXPECT_NE(std::string::npos,
                  result.err.find("* Unsupported proxy syntax in '" + form.shown + "'\n"))
            << label << "\n"
            << result.err;
      }
      EXPECT_EQ(std::string::npos, result.err.find(kProxyPassword)) << label << "\n" << result.err;
      EXPECT_EQ(std::string::npos, result.out.find(kProxyPassword)) << label;
    }
  }
}

// The callback's password, escaped in the form body, is hidden in the
// "POST body:" line; the service gets it as given.
TEST_F(MaskingTest, CallbackPasswordIsMaskedInTheBodyLine) {
  for (const ProgramForm& form : allPrograms()) {
    ProgramResult result = runCli(
        form.program,
        {"--verbose", "--server", server.url(), "--apiKey", "K", "--apiCredential", "C",
         "--callback", "http:json:https://user:" + std::string(kUrlPassword) + "@hooks.example/x",
         "--submitHashes", "ab"});
    ASSERT_EQ(0, result.exitStatus) << form.label << "\n" << result.err;
    // As the body sends it, with the password escaped (as it is, being
    // unreserved) and then masked.
    BodyInputs given;
    std::string callback =
        "http:json:https://user:" + std::string(kUrlPassword) + "@hooks.example/x";
    given[BodyValue::kCallback] = callback.c_str();
    std::string body = "POST body: " + describedBody(*form.form, given, "ab") + "\n";
    body.replace(body.find(kUrlPassword), strlen(kUrlPassword), "********");
    EXPECT_EQ(body + curlVersionLine() + "2 bytes retrieved\n{}\n", result.out) << form.label;
    EXPECT_EQ(std::string::npos, result.err.find(kUrlPassword)) << form.label;
  }
  std::vector<ReceivedRequest> requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  for (const ReceivedRequest& request : requests)
    EXPECT_NE(std::string::npos,
              request.body.find(std::string("https%3A%2F%2Fuser%3A") + kUrlPassword + "%40hooks"));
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
