// SPDX-License-Identifier: MIT
// What the service receives: URL, method, header and form body.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "files.h"
#include "raw_server.h"
#include "test_server.h"
#include "time_bounds.h"

namespace {

// Runs the command-line program against a loopback server and compares the HTTP request that
// arrives with the expected bytes. Most body tests go through registerOnce, which starts a fresh
// server, checks that the run succeeded and hands back its single request; tests that need a
// special URL, invocation name or failure drive the program themselves. RequestTest cases run for
// each form that bothForms() gives, the plain tests for the current form alone. Where no HTTP may
// be spoken, SilentListener takes the server's place and records raw bytes.
const char kContentType[] = "contentType=applicaton%2Foctet-stream";

struct SentBody {
  std::vector<std::string> args;  // after the credentials
  const char* callback;           // the --callback value the run takes, or null
  std::string hashes;             // the list as sent
};

class RequestTest : public testing::TestWithParam<ProgramForm> {};

// basePath goes into both the route and the server URL, so the two must agree for the run to
// succeed. The checks are EXPECT because gtest's ASSERT macros can't be used in a function that
// returns a value.
ReceivedRequest registerOnce(const ProgramForm& form, const std::vector<std::string>& args,
                             const std::string& basePath = "") {
  TestServer server;
  server.on(basePath + "/API/v4/register", {200, "{}", {}});
  ProgramResult result = runCli(form.program, withCredentials(server.url() + basePath, args));
  EXPECT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ("{}\n", result.out);
  EXPECT_EQ("", result.err);
  std::vector<ReceivedRequest> requests = server.requests();
  EXPECT_EQ(1u, requests.size());
  // After a run that sent nothing, a default request lets the caller's comparison fail instead of
  // indexing an empty vector.
  return requests.empty() ? ReceivedRequest{} : requests[0];
}

// Each form's fields, as its description names them, in its order.
TEST_P(RequestTest, BodyHoldsFieldsInOrderWithEscapedValues) {
  const SentBody cases[] = {
      {{"--submitHashes", "ab,cd"}, nullptr, "ab,cd"},
      {{"--submitHashes", "ab", "--submitHashes", "cd"}, nullptr, "ab,cd"},
      {{"--callback", "u", "--submitHashes", "ab"}, "u", "ab"},
      {{"--callback", "http:json:https://cb.test/x?a=1&b", "--submitHashes", "ab"},
       "http:json:https://cb.test/x?a=1&b",
       "ab"},
      {{"--callback", "", "--submitHashes", "ab"}, "", "ab"},
      // The last of a repeated setting wins.
      {{"--callback", "a", "--callback", "b", "--submitHashes", "ab"}, "b", "ab"},
      {{"--submitHashes", "a", "--submitHashes", ""}, nullptr, "a,"},
      {{"--submitHashes", "", "--submitHashes", "a"}, nullptr, "a"},
      {{"--submitHashes", "a,b", "--submitHashes", "c"}, nullptr, "a,b,c"},
      // No argument can add or change a form field.
      {{"--submitHashes", "ab&store=true,c d"}, nullptr, "ab%26store%3Dtrue,c%20d"},
  };
  for (const SentBody& c : cases) {
    ReceivedRequest request = registerOnce(GetParam(), c.args);
    BodyInputs given;
    given[BodyValue::kCallback] = c.callback;
    EXPECT_EQ(describedBody(*GetParam().form, given, c.hashes), request.body)
        << testing::PrintToString(c.args);
  }
}

TEST_P(RequestTest, PostGoesToRegisterEndpointWithOneApiKeyHeader) {
  // The base path shows that the endpoint is appended to the server's path and doesn't replace it.
  ReceivedRequest request = registerOnce(GetParam(), {"--submitHashes", "ab"}, "/platform");
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("/platform/API/v4/register", request.target);
  EXPECT_EQ(1u, request.headerCount("x-apikey"));
  EXPECT_EQ("K C", request.header("x-apikey"));
  EXPECT_EQ("application/x-www-form-urlencoded", request.header("content-type"));
  EXPECT_EQ(std::to_string(request.body.size()), request.header("content-length"));
}

TEST_P(RequestTest, ServerUrlIsUsedAsGiven) {
  TestServer server;
  // The trailing slash given below meets the endpoint's leading one, so the route needs both
  // slashes.
  server.on("//API/v4/register", {200, "{}", {}});
  ProgramResult result =
      runCli(GetParam().program, withCredentials(server.url() + "/", {"--submitHashes", "ab"}));
  EXPECT_EQ(0, result.exitStatus) << result.err;
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("//API/v4/register", server.requests()[0].target);
}

TEST_P(RequestTest, LastServerAndEmptyCredentialsAreUsed) {
  TestServer server;
  server.on("/API/v4/register", {200, "{}", {}});
  // The first --server names port 1, where the test server isn't listening, so a request arrives
  // only if the second value replaced it. The empty key still counts as given; the run doesn't end
  // with a missing setting.
  ProgramResult result =
      runCli(GetParam().program, {"--server", "http://127.0.0.1:1", "--server", server.url(),
                                  "--apiKey", "", "--apiCredential", "C", "--submitHashes", "ab"});
  EXPECT_EQ(0, result.exitStatus) << result.err;
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ(1u, server.requests()[0].headerCount("x-apikey"));
  EXPECT_EQ("C", server.requests()[0].header("x-apikey"));  // the server trims the leading space
}

TEST_P(RequestTest, NameIsTheEscapedInvocationName) {
  TestServer server;
  server.on("/API/v4/register", {200, "{}", {}});
  ProgramRun run;
  run.program = GetParam().program;
  // argv[0] differs from the path of the program being run, so the name field can only come from
  // the invocation name. Its slashes become %2F and its space %20.
  run.argv = {"/usr/local/bin/quorvex cli"};
  for (const std::string& arg : withCredentials(server.url(), {"--submitHashes", "ab"}))
    run.argv.push_back(arg);
  ProgramResult result = runProgram(run);
  EXPECT_EQ(0, result.exitStatus) << result.err;
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ(std::string("name=%2Fusr%2Flocal%2Fbin%2Fquorvex%20cli&") + kContentType +
                "&store=false&hashes=ab",
            server.requests()[0].body);
}

// No server at all, a host that this libcurl would encode again each time
// it reads the URL (so that the host requested is not the one named), and
// a scheme the transfer does not speak: no request can reach them, which
// the run says before it reads any document, even a FIFO nobody writes.
// A document that cannot be opened is still reported first.
TEST_P(RequestTest, UnreachableServerFailsBeforeAnyDocumentIsRead) {
  ScratchDir scratch;
  std::string fifo = scratch.path("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string badFormat =
      "curl_easy_perform() failed: URL using bad/illegal format or missing URL\n";
  struct Case {
    const char* server;
    std::vector<std::string> documents;
    std::string err;
  } cases[] = {
      {"", {"--submitHashes", "ab"}, badFormat},
      {"http://a%b.test", {"--submitHashes", "ab"}, badFormat},
      {"", {"--submitFile", fifo}, badFormat},
      {"http://a%b.test", {"--submitHashes", "ab", "--submitFile", fifo}, badFormat},
      {"ftp://127.0.0.1:1",
       {"--submitFile", fifo},
       "curl_easy_perform() failed: Unsupported protocol\n"},
      {"", {"--submitFile", fifo, "--submitFile", scratch.path("missing")}, "Cannot read file.\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    run.timeoutSeconds = 10 * kTimeScale;  // a run that waits for the FIFO is killed
    ProgramResult result = runCli(GetParam().program, withCredentials(c.server, c.documents), run);
    EXPECT_EQ(1, result.exitStatus) << c.server << " " << c.documents.back();
    EXPECT_EQ(c.err, result.err) << c.server << " " << c.documents.back();
    EXPECT_EQ("", result.out) << c.server;
  }
}

// A plain TCP listener that keeps what the first connection sends until it
// falls silent for a second, then closes it.
class SilentListener {
 public:
  SilentListener() : fd_(listenOnLoopback(1, &port_)), thread_([this] { receive(); }) {}
  // The join comes before the close because the thread still uses fd_. If no client ever
  // connected, this waits until the accept poll runs out.
  ~SilentListener() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // Call once the client is done.
  std::string received() {
    // Joining ends the thread's writes, so received_ can be read without a lock. A second call
    // finds nothing to join and returns the same bytes.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void receive() {
    pollfd listening{fd_, POLLIN, 0};
    // The 30-second limit keeps a client that never connects from blocking the join forever.
    if (poll(&listening, 1, 30000) != 1) return;
    int connection = accept(fd_, nullptr, nullptr);
    if (connection < 0) return;
    pollfd peer{connection, POLLIN, 0};
    char chunk[4096];
    // The second is counted anew after each chunk. A closed peer also wakes the poll, and recv
    // then returns 0.
    while (poll(&peer, 1, 1000) == 1) {
      ssize_t got = recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      received_.append(chunk, static_cast<size_t>(got));
    }
    // Nothing is ever answered, so a client waiting in its handshake is released by this close and
    // reports a connect error.
    close(connection);
  }

  // Declared before fd_, whose initializer stores the port here; the other way round, the default
  // 0 would overwrite it.
  int port_ = 0;
  int fd_;
  std::string received_;
  // Declared last so that fd_ and received_ exist before the thread starts using them.
  std::thread thread_;
};

// A forgotten "https://" must not send the key and the credential in the
// clear: the server hears a TLS handshake or nothing, never the request.
TEST_P(RequestTest, ServerWithoutASchemeIsNeverSpokenToInClear) {
  SilentListener listener;
  ProgramResult result = runCli(
      GetParam().program,
      withCredentials("127.0.0.1:" + std::to_string(listener.port()), {"--submitHashes", "ab"}));
  // Read only after the run has ended, since this waits for the listener's thread.
  std::string received = listener.received();
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_EQ("curl_easy_perform() failed: SSL connect error\n", result.err);
  EXPECT_EQ("", result.out);
  EXPECT_TRUE(received.empty() || received[0] == 0x16);  // a TLS handshake record
  // These cover the request line, the header name, the credentials and the body.
  for (const char* clear : {"POST", "X-ApiKey", "K C", "hashes="})
    EXPECT_EQ(std::string::npos, received.find(clear)) << clear;
}

INSTANTIATE_TEST_SUITE_P(Forms, RequestTest, testing::ValuesIn(allPrograms()), formLabel);

// The bytes each program sends, pinned: the service reads these names in
// this order, whatever the descriptions say.
TEST(RequestBytesTest, EachProgramSendsItsFormsBytes) {
  const std::string start = std::string("name=.%2Fquorvex-cli&") + kContentType;
  struct Case {
    const ProgramForm& program;
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {currentProgram(),
       {"--lookupInfos", "a,b", "--submitHashes", "a,b"},
       start + "&store=false&lookupInfos=a%2Cb&hashes=a,b"},
      {currentProgram(),
       {"--submitHashes", "ab", "--lookupInfos", "id 1", "--callback", "http:json:x"},
       start + "&callback=http%3Ajson%3Ax&store=false&lookupInfos=id%201&hashes=ab"},
      {legacyProgram(),
       {"--submitHashes", "ab", "--callback", "http:json:x"},
       start + "&store=false&callbackURL=http%3Ajson%3Ax&hashes=ab"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.body, registerOnce(c.program, c.args).body)
        << c.program.label << " " << testing::PrintToString(c.args);
}

}  // namespace

namespace {

TEST(ManyDigestsTest, EveryDigestArrivesInOrder) {
  TestServer server;
  server.on("/API/v4/register", {200, "{}", {}});
  std::vector<std::string> args;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    char hex[65];
    snprintf(hex, sizeof hex, "%064x", i * 7919);
    args.insert(args.end(), {"--submitHashes", hex});
    expected += (i ? "," : "") + std::string(hex);
  }
  ProgramResult result = runCli(currentProgram().program, withCredentials(server.url(), args));
  EXPECT_EQ(0, result.exitStatus) << result.err;
  ASSERT_EQ(1u, server.requests().size());
  std::string body = server.requests()[0].body;
  EXPECT_TRUE(expected == body.substr(body.find("&hashes=") + 8));
}

}  // namespace
