// SPDX-License-Identifier: MIT
// Documents registered by their SHA-256 digest: the digest inside the
// request the server received must equal an independent SHA-256.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli.h"
#include "test_server.h"

namespace {

// Runs quorvex-cli on documents from files and from standard input and compares the hashes field
// of the request that a local TestServer received with digests computed apart from the program.
// Most checks go through sentHashes, which starts a server, runs the CLI once and cuts the field
// out of the body. The failure tests call runCli directly, because there the point is that no
// request is sent. Each test runs once for each program form.
const char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class DigestTest : public testing::TestWithParam<ProgramForm> {
 protected:
  // Registers with `args` and returns the hashes field the server got.
  std::string sentHashes(const std::vector<std::string>& args, ProgramRun run = {}) {
    // A new server for each call, so that exactly one request is expected no matter how often a
    // test calls this.
    TestServer server;
    server.on("/API/v4/register", {200, "{}", {}});
    ProgramResult result = runCli(GetParam().program, withCredentials(server.url(), args), run);
    EXPECT_EQ(0, result.exitStatus) << result.err;
    EXPECT_EQ("", result.err);
    std::vector<ReceivedRequest> requests = server.requests();
    // Returns a marker such as "<0 requests>" instead of touching requests[0]. The caller's
    // comparison then fails and shows the count.
    if (requests.size() != 1) return "<" + std::to_string(requests.size()) + " requests>";
    const std::string& body = requests[0].body;
    // Takes everything to the end of the body, so it relies on hashes being the last field. The 8
    // is the length of "&hashes=".
    return body.substr(body.find("&hashes=") + 8);
  }

  ScratchDir scratch;
};

TEST_P(DigestTest, FileDigestEqualsIndependentSha256) {
  // The NUL document needs the count constructor: built from the literal "\0", the string would be
  // empty and repeat the first case.
  std::vector<std::string> contents = {"", "Hello, world.\n", std::string(1, '\0')};
  // One byte, then one below, at and one above 32000, then twice that: the places where reading in
  // blocks of that size would lose or repeat a byte. The last size, 5 MiB and 3 bytes, is no
  // multiple of it. The size also serves as the seed of the content.
  for (size_t size : {1u, 31999u, 32000u, 32001u, 64000u, 5u * 1024 * 1024 + 3})
    contents.push_back(randomBytes(size, static_cast<unsigned>(size)));
  for (const std::string& content : contents) {
    std::string file = scratch.write("doc", content);
    EXPECT_EQ(sha256Hex(content), sentHashes({"--submitFile", file})) << content.size() << " bytes";
  }
}

// A file that holds more than its size says (those in /proc say 0, and
// deliver a page a read) is read until a read delivers nothing.
TEST_P(DigestTest, AFileIsReadToItsEndWhateverItsSizeSays) {
  std::string content, after;
  std::string path = fileLargerThanItsSize(&content);
  if (path.empty()) GTEST_SKIP() << "no file here holds more than its size says";
  std::string sent = sentHashes({"--submitFile", path});
  // Should the file have changed meanwhile, the run proves nothing.
  if (!readToItsEnd(path, &after) || after != content) GTEST_SKIP() << path << " changed";
  EXPECT_EQ(sha256Hex(content), sent) << path;
}

TEST_P(DigestTest, KnownDigestOfTheHelpTextsExample) {
  std::string file = scratch.write("hello.txt", "Hello, world.\n");
  // Written out in full, so this check does not depend on sha256Hex.
  EXPECT_EQ("1ab1a2bb8502820a83881a5b66910b819121bafe336d76374637aa4ea7ba2616",
            sentHashes({"--submitFile", file}));
}

TEST_P(DigestTest, StandardInputIsReadToItsEndOnce) {
  const std::string piped = randomBytes(100000, 7);
  ProgramRun fromPipe;
  fromPipe.stdinData = piped;
  EXPECT_EQ(sha256Hex(piped), sentHashes({"--submitFile", "-"}, fromPipe));
  // The first "-" takes all the input. The second finds it at its end and yields the digest of
  // zero bytes, not a copy of the first.
  EXPECT_EQ(sha256Hex(piped) + "," + kEmptyDigest,
            sentHashes({"--submitFile", "-", "--submitFile", "-"}, fromPipe));

  // Unlike a pipe, a regular file could be rewound. The second "-" must come out empty all the
  // same.
  ProgramRun fromFile;
  fromFile.stdinPath = scratch.write("stdin", "Hello, world.\n");
  EXPECT_EQ(sha256Hex("Hello, world.\n") + "," + kEmptyDigest,
            sentHashes({"--submitFile", "-", "--submitFile", "-"}, fromFile));
}

TEST_P(DigestTest, DigestsJoinInCommandLineOrder) {
  std::string a = scratch.write("a", "first");
  std::string b = scratch.write("b", "second");
  EXPECT_EQ(sha256Hex("first") + "," + sha256Hex("second"),
            sentHashes({"--submitFile", a, "--submitFile", b}));
  // Given hashes and file digests share one list. "cd,ef" goes in as it stands, between the
  // digests of b and a, and is not moved behind or ahead of the files.
  EXPECT_EQ("ab," + sha256Hex("second") + ",cd,ef," + sha256Hex("first"),
            sentHashes({"--submitHashes", "ab", "--submitFile", b, "--submitHashes", "cd,ef",
                        "--submitFile", a}));
}

TEST_P(DigestTest, UnreadableDocumentEndsTheRunBeforeAnyRequest) {
  TestServer server;
  server.on("/API/v4/register", {200, "{}", {}});
  // In the second row the failure comes before --help can print anything; in the third a usable
  // hash does not rescue the run.
  const std::vector<std::string> cases[] = {
      {"--submitFile", scratch.path("missing")},
      {"--submitFile", scratch.path("missing"), "--help"},
      {"--submitHashes", "ab", "--submitFile", scratch.path("missing")},
      {"--submitFile", "/"},  // a directory: the read fails, no digest of nothing
  };
  for (const auto& args : cases) {
    ProgramResult result = runCli(GetParam().program, withCredentials(server.url(), args));
    EXPECT_EQ(1, result.exitStatus) << testing::PrintToString(args);
    EXPECT_EQ("Cannot read file.\n", result.err) << testing::PrintToString(args);
    EXPECT_EQ("", result.out) << testing::PrintToString(args);
  }
  // One server stands behind all the rows, so a single count at the end covers each of them.
  EXPECT_EQ(0u, server.requests().size());
}

// With standard input closed (<&-) there is no document to read: never
// the digest of nothing.
TEST_P(DigestTest, ClosedStandardInputCannotBeRead) {
  TestServer server;
  server.on("/API/v4/register", {200, "{}", {}});
  ProgramRun closed;
  closed.childSetup = [] { close(0); };
  std::string link = scratch.path("input-link");
  ASSERT_EQ(0, symlink("/dev/stdin", link.c_str()));
  std::vector<std::vector<std::string>> cases = {
      {"--submitFile", "-"},
      {"--submitFile", "/dev/stdin"},
      {"--submitFile", "/dev//stdin"},
      {"--submitFile", link},
      {"--submitHashes", "ab", "--submitFile", "-"},
      {"--submitFile", "-", "--help"},
  };
  // Where /proc does not name the descriptors, its path would fail as a
  // missing file, which passes for the right error.
  bool procFds = access("/proc/self/fd", X_OK) == 0;
  if (procFds) cases.push_back({"--submitFile", "/proc/thread-self/fd/0"});
  for (const auto& args : cases) {
    ProgramResult result = runCli(GetParam().program, withCredentials(server.url(), args), closed);
    EXPECT_EQ(1, result.exitStatus) << testing::PrintToString(args);
    EXPECT_EQ("Cannot read file.\n", result.err) << testing::PrintToString(args);
    EXPECT_EQ("", result.out) << testing::PrintToString(args);
  }
  EXPECT_EQ(0u, server.requests().size());
  // Other documents still register with standard input closed.
  std::string file = scratch.write("doc", "x");
  EXPECT_EQ(sha256Hex("x"), sentHashes({"--submitFile", file}, closed));
  if (!procFds) GTEST_SKIP() << "no /proc/self/fd here: /proc/thread-self/fd/0 not tried";
}

TEST_P(DigestTest, FileReadBeforeALaterFailure) {
  // The document is read while parsing; the run then fails validation.
  ProgramRun fromPipe;
  fromPipe.stdinData = "x";
  // No --server is given. The input is readable, so the message has to be the one from validation
  // and not "Cannot read file."
  ProgramResult result = runCli(GetParam().program, {"--submitFile", "-"}, fromPipe);
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_EQ("Missing server.\n", result.err);
}

INSTANTIATE_TEST_SUITE_P(Forms, DigestTest, testing::ValuesIn(allPrograms()), formLabel);

}  // namespace
