// SPDX-License-Identifier: MIT
// The local stand-in of the service, driven by quorvex-cli and by plain
// HTTP clients.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli.h"
#include "devserver_fixture.h"
#include "raw_server.h"
#include "test_server.h"
#include "time_bounds.h"

namespace {

using nlohmann::json;

using devserver::DevServer;
using devserver::kCredential;
using devserver::kKey;

// Sixty-four lower-case hex digits, so this digest comes back from the server unchanged and can be
// compared as it stands.
const std::string kDigestA(64, 'a');
// The capital C at the end is deliberate: the server answers with the digest in lower case, which
// the lookup identifiers' test checks against 63 b's and a small c.
const std::string kDigestB = std::string(63, 'b') + "C";

// Puts the server and both credentials first and `extra` after them, so a test names only the
// options it is about. A test that needs a wrong credential has to call runCli itself.
ProgramResult registerWithCli(const ProgramForm& form, const std::string& url,
                              std::vector<std::string> extra) {
  std::vector<std::string> args{"--server", url, "--apiKey", kKey, "--apiCredential", kCredential};
  args.insert(args.end(), extra.begin(), extra.end());
  return runCli(form.program, args);
}

// Waits a little (5 s at most, scaled) for a request that arrives after
// the answer.
std::vector<ReceivedRequest> awaitRequests(const TestServer& server, size_t count) {
  // The outcome of the wait is dropped: on a timeout the caller gets whatever has arrived, so it
  // must check the size before it uses an element.
  waitFor([&] { return server.requests().size() >= count; }, std::chrono::seconds(5));
  return server.requests();
}

TEST(DevServerTest, PrintsItsUrlAndStopsCleanlyOnSigterm) {
  DevServer server({"--base", "/sandbox"});
  EXPECT_TRUE(server.url().rfind("http://127.0.0.1:", 0) == 0) << server.url();
  // Cutting at the last slash also proves that nothing follows the base: a URL ending in
  // "/sandbox/" would leave just "/" and fail.
  EXPECT_EQ("/sandbox", server.url().substr(server.url().rfind('/')));
  EXPECT_EQ(0, server.process().stop());
}

// The first line is the URL to give the client, for every base accepted.
TEST(DevServerTest, ThePrintedUrlServesTheClientWhateverTheBase) {
  // The first base holds punctuation that a URL path may carry unescaped, and a last segment that
  // starts with two dots without being a parent step; the second ends in a slash, which must not
  // spoil the endpoint's path.
  for (const char* base : {"/a-._~!$&'()*+,;=:@b/..c", "/x/"}) {
    DevServer server({"--base", base});
    ProgramResult result =
        registerWithCli(currentProgram(), server.url(), {"--submitHashes", kDigestA});
    EXPECT_EQ(0, result.exitStatus) << base << ": " << result.err;
    EXPECT_NE(std::string::npos, result.out.find(kDigestA)) << base << ": " << result.out;
  }
}

TEST(DevServerTest, RegisterThenVerifyInBothForms) {
  DevServer server;
  // Both forms register the same digest with one server, so the second pass also covers a digest
  // that is already stored: it must still be answered with one registration and a retrieval id.
  for (const ProgramForm& form : allPrograms()) {
    ProgramResult result = registerWithCli(form, server.url(), {"--submitHashes", kDigestA});
    ASSERT_EQ(0, result.exitStatus) << form.label << result.err;
    json answer = json::parse(result.out);
    ASSERT_EQ(1u, answer["registrations"].size());
    EXPECT_EQ(kDigestA, answer["registrations"][0]["hash"]);
    EXPECT_FALSE(answer["registrations"][0]["retrievalId"].get<std::string>().empty());
  }
  // The digest registered above and one never registered go in one request, and the results are
  // read by position, in the order asked. The unknown field must not make the request fail.
  auto verified = server.post("/API/v4/verify",
                              "verifyDocHashes=" + kDigestA + "," + kDigestB + "&velmarks=ignored");
  ASSERT_TRUE(verified);
  EXPECT_EQ(200, verified->status);
  json results = json::parse(verified->body)["results"];
  EXPECT_EQ(true, results[0]["registered"]);
  EXPECT_FALSE(results[0]["registeredAt"].get<std::string>().empty());
  EXPECT_EQ(false, results[1]["registered"]);
}

TEST(DevServerTest, TakesLargeRegistrations) {
  DevServer server;
  std::vector<std::string> args;
  for (int i = 0; i < 2000; ++i) {
    char hex[65];
    // Pads to 64 digits, so that each number is a distinct valid digest: 255 becomes 62 zeros and
    // "ff". The buffer's 65th byte is for the terminating null.
    snprintf(hex, sizeof hex, "%064x", i);
    args.insert(args.end(), {"--submitHashes", hex});
  }
  ProgramResult result = registerWithCli(currentProgram(), server.url(), args);
  ASSERT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ(2000u, json::parse(result.out)["registrations"].size());
}

TEST(DevServerTest, LookupIdentifiersAreKeptPerDigest) {
  DevServer server;
  // The two lists are paired by position: "first" belongs to kDigestA, "second" to kDigestB.
  ProgramResult result = registerWithCli(
      currentProgram(), server.url(),
      {"--submitHashes", kDigestA + "," + kDigestB, "--lookupInfos", "first,second"});
  ASSERT_EQ(0, result.exitStatus) << result.err;
  json registrations = json::parse(result.out)["registrations"];
  EXPECT_EQ("first", registrations[0]["lookupInfo"]);
  EXPECT_EQ("second", registrations[1]["lookupInfo"]);
  EXPECT_EQ(std::string(63, 'b') + "c", registrations[1]["hash"]);
}

TEST(DevServerTest, RefusesWrongKeysAndBadInput) {
  DevServer server;
  // `apiKey` is the key and the credential with a space between; the 401 rows have a wrong
  // credential, no key at all, or the key alone. `item` is the list element the answer must name,
  // and empty means that it isn't checked. Two lookup identifiers for one digest are a 400 too.
  struct Case {
    std::string endpoint;
    std::string form;
    std::string apiKey;
    int status;
    std::string item;
  } cases[] = {
      {"/API/v4/register", "hashes=" + kDigestA, "test-key wrong", 401, ""},
      {"/API/v4/register", "hashes=" + kDigestA, "", 401, ""},
      {"/API/v4/verify", "verifyDocHashes=" + kDigestA, "test-key", 401, ""},
      {"/API/v4/register", "hashes=" + kDigestA + ",xyz", std::string(kKey) + " " + kCredential,
       400, "xyz"},
      {"/API/v4/register", "hashes=", std::string(kKey) + " " + kCredential, 400, ""},
      {"/API/v4/register", "hashes=" + kDigestA + "&lookupInfos=a,b",
       std::string(kKey) + " " + kCredential, 400, ""},
      {"/API/v4/verify", "verifyDocHashes=12", std::string(kKey) + " " + kCredential, 400, "12"},
  };
  for (const Case& c : cases) {
    auto answer = server.post(c.endpoint, c.form, c.apiKey);
    ASSERT_TRUE(answer) << c.form;
    EXPECT_EQ(c.status, answer->status) << c.form;
    json body = json::parse(answer->body);
    EXPECT_TRUE(body.contains("error")) << answer->body;
    if (!c.item.empty()) {
      EXPECT_EQ(c.item, body["item"]) << answer->body;
    }
  }
  // What quorvex-cli makes of a refusal.
  ProgramResult refused =
      runCli(currentProgram().program, {"--server", server.url(), "--apiKey", kKey,
                                        "--apiCredential", "wrong", "--submitHashes", kDigestA});
  // The client's message is the same fixed line whatever the server's JSON says, so just the exit
  // status and that line can be checked.
  EXPECT_EQ(1, refused.exitStatus);
  EXPECT_EQ("Unexpected response code.\n", refused.err);
}

TEST(DevServerTest, CallsBackWithFormOrJson) {
  DevServer server;
  TestServer receiver;
  receiver.on("/hook", {200, "", {}});
  struct Case {
    const ProgramForm& form;
    std::string target;
    bool json;
  } cases[] = {
      {currentProgram(), "http:json:" + receiver.url() + "/hook", true},
      {currentProgram(), receiver.url() + "/hook", false},
      {legacyProgram(), receiver.url() + "/hook", false},
  };
  // One receiver serves all the cases and keeps their requests, so the count grows by one per case
  // and the newest request is the last. Comparing for equality also catches a callback sent twice.
  size_t expected = 0;
  for (const Case& c : cases) {
    ProgramResult result =
        registerWithCli(c.form, server.url(), {"--submitHashes", kDigestA, "--callback", c.target});
    ASSERT_EQ(0, result.exitStatus) << result.err;
    std::string retrievalId = json::parse(result.out)["registrations"][0]["retrievalId"];
    std::vector<ReceivedRequest> calls = awaitRequests(receiver, ++expected);
    ASSERT_EQ(expected, calls.size()) << c.target;
    const ReceivedRequest& call = calls.back();
    EXPECT_EQ("POST", call.method);
    if (c.json) {
      EXPECT_EQ("application/json", call.header("content-type"));
      json body = json::parse(call.body);
      EXPECT_EQ(retrievalId, body["retrievalIds"]);
      EXPECT_EQ(kDigestA, body["hashes"]);
      EXPECT_EQ(kInvocationName, body["tag"]);
    } else {
      EXPECT_EQ("application/x-www-form-urlencoded", call.header("content-type"));
      // The form body is compared byte for byte, so the order of the fields counts, and the slash
      // of the tag must arrive percent-encoded. The JSON case above compares the tag unencoded.
      EXPECT_EQ("hashes=" + kDigestA + "&retrievalIds=" + retrievalId + "&tag=.%2Fquorvex-cli",
                call.body);
    }
  }
}

TEST(DevServerTest, RemoteCallbacksAreNotCalledByDefault) {
  DevServer server;
  ProgramResult result =
      registerWithCli(currentProgram(), server.url(),
                      {"--submitHashes", kDigestA, "--callback", "http://192.0.2.1/hook"});
  // The registration itself succeeds; that the callback was left out shows in the server's log
  // alone.
  ASSERT_EQ(0, result.exitStatus) << result.err;
  EXPECT_TRUE(server.logShows("callback http://192.0.2.1/hook: not a loopback address"));
}

// A callback URL of 5,000 bytes to a port nothing listens on: its log
// line shows the URL's start and end, and the outcome after them.
TEST(DevServerTest, ALongCallbackUrlIsLoggedWithItsOutcome) {
  DevServer server;
  RefusingPort refusing;  // no test beside takes the port
  std::string start = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
  // The filler makes up the length: with a five-digit port `start` has 23 bytes, so 4973 c's and
  // the 4 bytes of "/end" give 5000.
  std::string url = start + std::string(5000 - start.size() - 4, 'c') + "/end";
  auto answer = server.post("/API/v4/register", "hashes=" + kDigestA + "&callback=" + url);
  ASSERT_TRUE(answer);
  ASSERT_EQ(200, answer->status) << answer->body;
  std::string outcome = "ccc/end (form): failed: Couldn't connect to server\n";
  ASSERT_TRUE(server.logShows(outcome)) << server.process().errorOutput();
  std::string log = server.process().errorOutput();
  size_t end = log.find(outcome) + outcome.size();
  // `end` is just past the line's own newline, at `end - 1`, so the search for the previous one
  // starts a byte before it. If there is none, npos + 1 wraps to 0, the start of the log.
  size_t begin = log.rfind('\n', end - 2) + 1;
  std::string line = log.substr(begin, end - begin);
  EXPECT_NE(std::string::npos, line.find(" callback " + start + "ccc")) << line;
  EXPECT_NE(std::string::npos, line.find("ccc...ccc")) << line;
  // The URL alone is longer than this, so the line can pass only with the URL's middle left out.
  EXPECT_LT(line.size(), 4096u);
}

TEST(DevServerTest, StoreKeepsRegistrationsAcrossARestart) {
  ScratchDir scratch;
  std::string store = scratch.path("registrations.db");
  {
    DevServer first({"--store", store});
    ASSERT_EQ(
        0, registerWithCli(currentProgram(), first.url(), {"--submitHashes", kDigestA}).exitStatus);
  }
  // Read after the first server has ended, when the block above closes: the digest must by then be
  // in the database file itself, as plain text, and not just in its WAL.
  EXPECT_NE(std::string::npos, readFile(store).find(kDigestA));
  DevServer second({"--store", store});
  auto verified = second.post("/API/v4/verify", "verifyDocHashes=" + kDigestA);
  ASSERT_TRUE(verified);
  EXPECT_EQ(true, json::parse(verified->body)["results"][0]["registered"]);
}

}  // namespace
