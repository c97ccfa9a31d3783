// SPDX-License-Identifier: MIT
// Where the credentials go: the header only, never any output; and how
// they are kept off the command line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "raw_server.h"
#include "test_server.h"
#include "time_bounds.h"

namespace {

const char kCredential[] = "s3cret-Credential+/=";

class SecretsTest : public testing::Test {
 protected:
  SecretsTest() { server.on("/API/v4/register", {200, "{}", {}}); }

  ProgramResult run(const std::vector<std::string>& args) {
    return runCli(currentProgram().program, args);
  }

  TestServer server;
  ScratchDir scratch;
};

TEST_F(SecretsTest, ValuesFromFilesLoseOneTrailingLineEnd) {
  struct Case {
    std::string keyFileContent;
    std::string credentialFileContent;
    std::string header;
  } cases[] = {
      {"key\n", "cred\n", "key cred"},
      {"key\r\n", "cred", "key cred"},
      {"key", "cred", "key cred"},
  };
  for (const Case& c : cases) {
    TestServer fresh;
    fresh.on("/API/v4/register", {200, "{}", {}});
    std::string keyFile = scratch.write("key", c.keyFileContent);
    std::string credentialFile = scratch.write("credential", c.credentialFileContent);
    ProgramResult result = run({"--server", fresh.url(), "--apiKey", "@" + keyFile,
                                "--apiCredential", "@" + credentialFile, "--submitHashes", "ab"});
    EXPECT_EQ(0, result.exitStatus) << result.err;
    ASSERT_EQ(1u, fresh.requests().size());
    EXPECT_EQ(c.header, fresh.requests()[0].header("x-apikey"));
  }
}

TEST_F(SecretsTest, UnreadableSecretFileEndsTheRunBeforeAnyRequest) {
  std::string key = scratch.write("key", "K\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--apiKey", "@" + scratch.path("none"), "--apiCredential", "C"},
       "Cannot read apiKey file.\n"},
      {{"--apiKey", "@" + key, "--apiCredential", "@" + scratch.path("none")},
       "Cannot read apiCredential file.\n"},
      {{"--apiKey", "@/", "--apiCredential", "C"}, "Cannot read apiKey file.\n"},
      // Validation comes first: its messages and their order are unchanged.
      {{"--apiKey", "@" + scratch.path("none")}, "Missing apiCredential.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--server", server.url(), "--submitHashes", "ab"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult result = run(args);
    EXPECT_EQ(1, result.exitStatus) << testing::PrintToString(c.args);
    EXPECT_EQ(c.err, result.err) << testing::PrintToString(c.args);
    EXPECT_EQ("", result.out);
  }
  EXPECT_EQ(0u, server.requests().size());
}

// Secrets are checked before any document is read: a 64 GiB sparse file
// (a minute to read) would outlast the timeout.  A document that cannot be
// read is still reported first.
TEST_F(SecretsTest, BadSecretIsReportedBeforeAnyDocumentIsRead) {
  std::string huge = scratch.path("huge");
  int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, 64ll << 30)) << "no sparse files here";
  close(fd);
  std::string key = scratch.write("key", "K\n");
  std::string badKey = scratch.write("bad", "K\r\nX: y\n");
  std::string missing = "@" + scratch.path("none");
  struct Case {
    std::string document;
    std::string key;
    std::string credential;
    std::string err;
  } cases[] = {
      {huge, missing, "C", "Cannot read apiKey file.\n"},
      {huge, "@" + badKey, missing, "Invalid character in apiKey.\n"},
      {huge, "@" + key, missing, "Cannot read apiCredential file.\n"},
      {scratch.path("no-document"), missing, missing, "Cannot read file.\n"},
  };
  for (const Case& c : cases) {
    ProgramRun quick;
    quick.timeoutSeconds = 20;
    ProgramResult result = runCli(currentProgram().program,
                                  {"--server", server.url(), "--apiKey", c.key, "--apiCredential",
                                   c.credential, "--submitFile", c.document},
                                  quick);
    EXPECT_EQ(1, result.exitStatus) << c.err;
    EXPECT_EQ(c.err, result.err);
    EXPECT_EQ("", result.out);
  }
  EXPECT_EQ(0u, server.requests().size());
}

// A secret goes into a header line: anything that would end the line or
// cut the value short is refused before a request is made.
class SecretCharactersTest : public testing::TestWithParam<ProgramForm> {
 protected:
  ProgramResult run(const std::string& key, const std::string& credential) {
    return runCli(GetParam().program, {"--server", server.url(), "--apiKey", key, "--apiCredential",
                                       credential, "--submitHashes", "ab"});
  }

  TestServer server;
  ScratchDir scratch;
};

TEST_P(SecretCharactersTest, ControlBytesAreRefused) {
  const std::string badContents[] = {
      "KEY1\r\nX-Injected: yes\r\n",    // CR LF inside
      "KEY1\nX-Injected: yes",          // a lone LF
      "two newlines\n\n",               // one is cut, the other stays
      std::string("SECRET\0TAIL", 11),  // NUL
      "carriage\rreturn",
      "esc\x1b]0;title\x07",  // ESC and BEL
      "del\x7f",
      "\x01start",
  };
  std::string good = scratch.write("good", "fine\n");
  for (const std::string& content : badContents) {
    std::string bad = scratch.write("bad", content);
    struct Case {
      std::string key;
      std::string credential;
      std::string err;
    } cases[] = {
        {"@" + bad, "@" + good, "Invalid character in apiKey.\n"},
        {"@" + good, "@" + bad, "Invalid character in apiCredential.\n"},
        {"plain", "@" + bad, "Invalid character in apiCredential.\n"},
        // The key is resolved and checked first.
        {"@" + bad, "@" + scratch.path("missing"), "Invalid character in apiKey.\n"},
        {"@" + scratch.path("missing"), "@" + bad, "Cannot read apiKey file.\n"},
    };
    for (const Case& c : cases) {
      ProgramResult result = run(c.key, c.credential);
      std::string label = testing::PrintToString(content) + " " + c.key + " " + c.credential;
      EXPECT_EQ(1, result.exitStatus) << label;
      EXPECT_EQ(c.err, result.err) << label;
      EXPECT_EQ("", result.out) << label;
    }
  }
  EXPECT_EQ(0u, server.requests().size());
}

TEST_P(SecretCharactersTest, ControlBytesOnTheCommandLineAreRefused) {
  struct Case {
    std::string key;
    std::string credential;
    std::string err;
  } cases[] = {
      {"KEY\r\nX-Injected: yes", "C", "Invalid character in apiKey.\n"},
      {"K", "C\n", "Invalid character in apiCredential.\n"},
      {"K\x1b[2J", "C", "Invalid character in apiKey.\n"},
      {"K", "C\x7f", "Invalid character in apiCredential.\n"},
      {"K", "\x1f", "Invalid character in apiCredential.\n"},
  };
  for (const Case& c : cases) {
    ProgramResult result = run(c.key, c.credential);
    EXPECT_EQ(1, result.exitStatus) << testing::PrintToString(c.key + " " + c.credential);
    EXPECT_EQ(c.err, result.err) << testing::PrintToString(c.key + " " + c.credential);
  }
  EXPECT_EQ(0u, server.requests().size());
}

TEST_P(SecretCharactersTest, TabsSpacesAndBytesFromHighUpAreSentAsTheyAre) {
  server.on("/API/v4/register", {200, "{}", {}});
  const std::string credential = "tab\there caf\xc3\xa9 ~\x80";
  ProgramResult result = run("K", credential);
  EXPECT_EQ(0, result.exitStatus) << result.err;
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("K " + credential, server.requests()[0].header("x-apikey"));
}

TEST_P(SecretCharactersTest, EndlessOrHugeSecretFilesAreRefused) {
  std::string huge = scratch.write("huge", std::string(64 * 1024 + 1, 'k'));
  struct Case {
    std::string key;
    std::string credential;
    std::string err;
  } cases[] = {
      {"@/dev/zero", "C", "Cannot read apiKey file.\n"},
      {"K", "@/dev/zero", "Cannot read apiCredential file.\n"},
      {"@" + huge, "C", "Cannot read apiKey file.\n"},
      {"K", "@" + huge, "Cannot read apiCredential file.\n"},
  };
  for (const Case& c : cases) {
    ProgramResult result = run(c.key, c.credential);
    EXPECT_EQ(1, result.exitStatus) << c.key << " " << c.credential;
    EXPECT_EQ(c.err, result.err) << c.key << " " << c.credential;
  }
  EXPECT_EQ(0u, server.requests().size());
}

INSTANTIATE_TEST_SUITE_P(Forms, SecretCharactersTest, testing::ValuesIn(allPrograms()), formLabel);

// A secret read from standard input: only from input the caller gave, and
// then the documents cannot have that input too.
class SecretFromStandardInputTest : public testing::TestWithParam<ProgramForm> {
 protected:
  SecretFromStandardInputTest() { server.on("/API/v4/register", {200, "{}", {}}); }

  TestServer server;
  ScratchDir scratch;
};

// Whether /proc names the descriptors: where it does not, a /proc path
// fails as a missing file, which would pass for the right error.
bool haveProcFds() { return access("/proc/self/fd", X_OK) == 0; }
constexpr const char* kNoProcFds = "no /proc/self/fd here: its paths to standard input not tried";

// Standard input is known by what a file is, not by how its path is
// spelled: every path to it, a symlink included (/proc's where it is).
std::vector<std::string> standardInputPaths(const ScratchDir& scratch) {
  std::string link = scratch.path("input-link");
  if (symlink("/dev/stdin", link.c_str()) != 0 && errno != EEXIST) link = "/dev/stdin";
  std::vector<std::string> paths = {"/dev/stdin",  "/dev/fd/0",  "/dev//stdin", "/dev/./stdin",
                                    "//dev/stdin", "/dev/fd//0", link};
  if (haveProcFds())
    paths.insert(paths.end(), {"/proc/self/fd/0", "/proc/self/fd//0", "/proc/thread-self/fd/0"});
  return paths;
}

TEST_P(SecretFromStandardInputTest, ClosedStandardInputIsNoSecret) {
  struct Case {
    std::string key;
    std::string credential;
    std::string err;
  };
  std::vector<Case> cases = {
      {"@/dev/stdin", "C", "Cannot read apiKey file.\n"},
      // "-" is no name of standard input here: "@-" is the file "-".
      {"K", "@-", "Cannot read apiCredential file.\n"},
  };
  for (const std::string& path : standardInputPaths(scratch))
    cases.push_back({"K", "@" + path, "Cannot read apiCredential file.\n"});
  ProgramRun closedInput;
  std::string emptyDir = scratch.path("empty");
  ASSERT_EQ(0, mkdir(emptyDir.c_str(), 0700));
  closedInput.childSetup = [emptyDir] {
    if (chdir(emptyDir.c_str()) != 0) _exit(126);
    close(0);
  };
  for (const Case& c : cases) {
    ProgramResult result = runCli(GetParam().program,
                                  {"--server", server.url(), "--apiKey", c.key, "--apiCredential",
                                   c.credential, "--submitHashes", "ab"},
                                  closedInput);
    EXPECT_EQ(1, result.exitStatus) << c.key << " " << c.credential;
    EXPECT_EQ(c.err, result.err) << c.key << " " << c.credential;
    EXPECT_EQ("", result.out);
  }
  EXPECT_EQ(0u, server.requests().size());
  if (!haveProcFds()) GTEST_SKIP() << kNoProcFds;
}

TEST_P(SecretFromStandardInputTest, OpenStandardInputIsTheSecret) {
  ProgramRun piped;
  piped.stdinData = "piped-credential\n";
  ProgramResult result = runCli(
      GetParam().program,
      withCredentials(server.url(), {"--apiCredential", "@/dev/stdin", "--submitHashes", "ab"}),
      piped);
  EXPECT_EQ(0, result.exitStatus) << result.err;
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("K piped-credential", server.requests()[0].header("x-apikey"));
}

TEST_P(SecretFromStandardInputTest, TheKeyTakesTheInputTheCredentialWouldRead) {
  for (const std::string& path : standardInputPaths(scratch)) {
    std::string credential = "@" + path;
    ProgramRun piped;
    piped.stdinData = "piped-key\n";
    ProgramResult result = runCli(GetParam().program,
                                  {"--server", server.url(), "--apiKey", "@/dev/stdin",
                                   "--apiCredential", credential, "--submitHashes", "ab"},
                                  piped);
    EXPECT_EQ(1, result.exitStatus) << credential;
    EXPECT_EQ("Cannot read apiCredential file.\n", result.err) << credential;
    EXPECT_EQ("", result.out);
  }
  EXPECT_EQ(0u, server.requests().size());
  if (!haveProcFds()) GTEST_SKIP() << kNoProcFds;
}

TEST_P(SecretFromStandardInputTest, NoDocumentFromStandardInputTheSecretTook) {
  struct Case {
    std::string secretOption;
    std::string secret;
    std::string document;
  };
  std::vector<Case> cases = {
      {"--apiCredential", "@/dev/fd/0", "-"},
      {"--apiKey", "@/dev/fd/0", "/dev/stdin"},
      {"--apiKey", "@/dev/./stdin", "-"},
  };
  if (haveProcFds()) cases.push_back({"--apiKey", "@/dev/fd/0", "/proc/self/fd/0"});
  for (const std::string& path : standardInputPaths(scratch))
    cases.push_back({"--apiCredential", "@/dev/fd/0", path});
  std::string other = scratch.write("other", "document");
  for (const Case& c : cases) {
    ProgramRun piped;
    piped.stdinData = "piped-secret\n";
    ProgramResult result =
        runCli(GetParam().program,
               withCredentials(server.url(), {c.secretOption, c.secret, "--submitFile", other,
                                              "--submitFile", c.document}),
               piped);
    EXPECT_EQ(1, result.exitStatus) << c.secretOption << " " << c.document;
    EXPECT_EQ("Cannot read file.\n", result.err) << c.secretOption << " " << c.document;
    EXPECT_EQ("", result.out);
  }
  EXPECT_EQ(0u, server.requests().size());
  if (!haveProcFds()) GTEST_SKIP() << kNoProcFds;
}

// Standard input redirected from a file is that file, by its path too.
TEST_P(SecretFromStandardInputTest, TheFileStandardInputComesFromIsStandardInput) {
  std::string credential = scratch.write("credential", "from-file\n");
  ProgramRun redirected;
  redirected.stdinPath = credential;
  ProgramResult result = runCli(
      GetParam().program,
      withCredentials(server.url(), {"--apiCredential", "@/dev/stdin", "--submitFile", credential}),
      redirected);
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_EQ("Cannot read file.\n", result.err);
  EXPECT_EQ(0u, server.requests().size());
}

INSTANTIATE_TEST_SUITE_P(Forms, SecretFromStandardInputTest, testing::ValuesIn(allPrograms()),
                         formLabel);

TEST_F(SecretsTest, UserInformationInTheServerUrlIsMaskedInTheTrace) {
  std::string url = server.url();
  url.insert(url.find("//") + 2, "u:pw@");
  ProgramResult result = run({"--verbose", "--server", url, "--apiKey", "KEY", "--apiCredential",
                              kCredential, "--submitHashes", "ab"});
  EXPECT_EQ(0, result.exitStatus) << result.err;
  EXPECT_NE(std::string::npos, result.err.find("> POST /API/v4/register HTTP/1.1\r\n"));
  EXPECT_NE(std::string::npos, result.err.find("Authorization: Basic ********\r\n"));
  EXPECT_EQ(std::string::npos, result.err.find("dTpwdw=="));
  EXPECT_EQ(std::string::npos, result.err.find(kCredential));
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("Basic dTpwdw==", server.requests()[0].header("authorization"));
}

// A token written as the server URL's user, and the password of a
// callback without a scheme: in no line of the trace, the redirect's
// included, while the server gets them.
TEST_F(SecretsTest, TheTokenAndTheCallbacksPasswordAreMaskedInTheTrace) {
  server.on("/API/v4/register", {302, "", {{"Location", "/next"}}});
  server.on("/next", {200, "{}", {}});
  std::string url = server.url();
  url.insert(url.find("//") + 2, "ToKeNuser123@");
  ProgramResult result =
      run({"--verbose", "--server", url, "--apiKey", "KEY", "--apiCredential", kCredential,
           "--callback", "//hook:CbPassw0rd9@hooks.example/x", "--submitHashes", "ab"});
  EXPECT_EQ(0, result.exitStatus) << result.err;
  for (const char* secret : {"ToKeNuser123", "CbPassw0rd9", kCredential}) {
    EXPECT_EQ(std::string::npos, result.err.find(secret)) << secret << "\n" << result.err;
    EXPECT_EQ(std::string::npos, result.out.find(secret)) << secret << "\n" << result.out;
  }
  EXPECT_NE(std::string::npos, result.out.find("Redirected to: http://********@127.0.0.1:"))
      << result.out;
  ASSERT_EQ(2u, server.requests().size());
  EXPECT_EQ("Basic VG9LZU51c2VyMTIzOg==", server.requests()[1].header("authorization"));
  EXPECT_NE(std::string::npos, server.requests()[1].body.find("CbPassw0rd9"));
}

TEST_F(SecretsTest, VerboseTraceShowsTheKeyAndMasksTheCredential) {
  server.on("/API/v4/register", {302, "", {{"Location", "/next"}}});
  server.on("/next", {200, "{}", {}});
  ProgramResult result = run({"--verbose", "--server", server.url(), "--apiKey", "KEY",
                              "--apiCredential", kCredential, "--submitHashes", "ab"});
  EXPECT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ(std::string::npos, result.err.find(kCredential));
  EXPECT_EQ(std::string::npos, result.out.find(kCredential));
  // One masked header line for each of the two requests, traced as libcurl does.
  size_t first = result.err.find("X-ApiKey: KEY ********\r\n");
  ASSERT_NE(std::string::npos, first);
  EXPECT_NE(std::string::npos, result.err.find("X-ApiKey: KEY ********\r\n", first + 1));
  EXPECT_NE(std::string::npos, result.err.find("> POST /API/v4/register HTTP/1.1\r\n"));
  EXPECT_NE(std::string::npos, result.err.find("> POST /next HTTP/1.1\r\n"));
  EXPECT_NE(std::string::npos, result.err.find("< HTTP/1.1 302 Found\r\n"));
  EXPECT_NE(std::string::npos, result.err.find("\n* "));
  // The service still got the real credential.
  ASSERT_EQ(2u, server.requests().size());
  EXPECT_EQ(std::string("KEY ") + kCredential, server.requests()[1].header("x-apikey"));
}

// What any local user reads of a run (ps, /proc/PID/cmdline) while it
// waits for the server: the options, but neither the credential nor the
// server URL's password.  The server still gets the real values.
class ProcessListTest : public testing::TestWithParam<ProgramForm> {};

// The arguments of process `pid` as the process list shows them.
std::vector<std::string> processArguments(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(file, argument, '\0')) arguments.push_back(argument);
  return arguments;
}

// A pipe whose ends no program inherits, closed at scope exit.
struct ClosingPipe {
  ClosingPipe() {
    if (pipe(fds) != 0) fds[0] = fds[1] = -1;
    for (int fd : fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ~ClosingPipe() {
    for (int fd : fds) close(fd);
  }
  bool ok() const { return fds[0] >= 0; }
  int fds[2];
};

std::string headerOf(const std::string& request, const std::string& name) {
  size_t at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "(none)";
  at += name.size() + 4;
  return request.substr(at, request.find("\r\n", at) - at);
}

TEST_P(ProcessListTest, ShowsTheOptionsButNeitherSecretDuringTheExchange) {
  if (access("/proc/self/cmdline", R_OK) != 0) GTEST_SKIP() << "no /proc here";
  ScratchDir scratch;
  std::string credentialFile = "@" + scratch.write("credential", "from-file\n");
  struct Case {
    std::vector<std::string> args;   // "P" stands for the server's port
    std::vector<std::string> shown;  // the same, as the process list shows them
    std::string apiKeyHeader;
    std::string authorization;
    std::string body;  // a part of the body the server must get
  } cases[] = {
      {{"--server", "http://user:pa55word@127.0.0.1:P", "--apiKey", "KEY", "--apiCredential",
        "s3cret-Credential"},
       {"--server", "http://*************@127.0.0.1:P", "--apiKey", "KEY", "--apiCredential",
        "*****************"},
       "KEY s3cret-Credential",
       "Basic dXNlcjpwYTU1d29yZA==",
       "hashes=ab"},
      // Every value, the overridden ones too; an @FILE name is no secret.
      {{"--apiCredential", "first-one", "--server", "http://x:old@127.0.0.1:1", "--apiKey", "KEY",
        "--server", "http://u:@127.0.0.1:P", "--apiCredential", credentialFile},
       {"--apiCredential", "*********", "--server", "http://*****@127.0.0.1:1", "--apiKey", "KEY",
        "--server", "http://**@127.0.0.1:P", "--apiCredential", credentialFile},
       "KEY from-file",
       "Basic dTo=",
       "hashes=ab"},
      // A token as the server URL's user; the callback's user information.
      {{"--server", "http://T0kenValue@127.0.0.1:P", "--apiKey", "KEY", "--apiCredential",
        credentialFile, "--callback", "http:json:https://hook:Hp4ss@hooks.example/x"},
       {"--server", "http://**********@127.0.0.1:P", "--apiKey", "KEY", "--apiCredential",
        credentialFile, "--callback", "http:json:https://**********@hooks.example/x"},
       "KEY from-file",
       "Basic VDBrZW5WYWx1ZTo=",
       "http%3Ajson%3Ahttps%3A%2F%2Fhook%3AHp4ss%40hooks.example%2Fx&"},
      // A callback URL without a scheme.
      {{"--server", "http://127.0.0.1:P", "--apiKey", "KEY", "--apiCredential", credentialFile,
        "--callback", "//hook:Hp4ss@hooks.example/x"},
       {"--server", "http://127.0.0.1:P", "--apiKey", "KEY", "--apiCredential", credentialFile,
        "--callback", "//**********@hooks.example/x"},
       "KEY from-file",
       "(none)",
       "%2F%2Fhook%3AHp4ss%40hooks.example%2Fx&"},
  };
  for (const Case& c : cases) {
    // The child writes its pid as it starts; the pipe outlives the server,
    // whose thread reads it.
    ClosingPipe pidPipe;
    ASSERT_TRUE(pidPipe.ok());
    std::mutex mutex;
    std::vector<std::string> shownDuringExchange;  // guarded by mutex
    // Holds the answer until the process list has been read.
    RawServer server([&](RawServer&, int fd) {
      pid_t pid = 0;
      pollfd ready{pidPipe.fds[0], POLLIN, 0};
      if (poll(&ready, 1, 10000) == 1 && read(pidPipe.fds[0], &pid, sizeof pid) == sizeof pid) {
        std::lock_guard<std::mutex> lock(mutex);
        shownDuringExchange = processArguments(pid);
      }
      RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    });
    auto withPort = [&server](std::vector<std::string> args) {
      for (std::string& arg : args) {
        size_t at = arg.find(":P");
        if (at != std::string::npos) arg.replace(at + 1, 1, std::to_string(server.port()));
      }
      return args;
    };
    std::vector<std::string> args = withPort(c.args);
    args.insert(args.end(), {"--submitHashes", "ab"});
    std::vector<std::string> shown = withPort(c.shown);
    shown.insert(shown.begin(), kInvocationName);
    shown.insert(shown.end(), {"--submitHashes", "ab"});

    ProgramRun run;
    int pidWriter = pidPipe.fds[1];
    run.childSetup = [pidWriter] {
      pid_t pid = getpid();
      if (write(pidWriter, &pid, sizeof pid) != sizeof pid) _exit(126);
    };
    ProgramResult result = runCli(GetParam().program, args, run);
    EXPECT_EQ(0, result.exitStatus) << result.err;
    EXPECT_EQ("{}\n", result.out);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(shown, shownDuringExchange);
    EXPECT_EQ(c.apiKeyHeader, headerOf(server.lastRequest(), "X-ApiKey"));
    EXPECT_EQ(c.authorization, headerOf(server.lastRequest(), "Authorization"));
    EXPECT_NE(std::string::npos, server.lastRequest().find(c.body)) << server.lastRequest();
  }
}

// A pipe whose room is all taken, so that the program's first write to
// it waits for a reader: standard output read by nobody yet.
struct FullPipe : ClosingPipe {
  FullPipe() {
    if (!ok()) return;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::string filler(4096, 'f');
    for (;;) {
      ssize_t put = write(fds[1], filler.data(), filler.size());
      if (put > 0) {
        held += static_cast<size_t>(put);
        continue;
      }
      if (put < 0 && errno == EAGAIN && filler.size() > 1) {
        filler.resize(1);  // the last bytes of room
        continue;
      }
      break;
    }
    fcntl(fds[1], F_SETFL, 0);  // the program inherits a blocking descriptor
  }
  // Reads to the end, once the write end is closed: what the program
  // wrote after the filler.
  std::string drain() {
    close(fds[1]);
    fds[1] = -1;
    std::string all;
    char chunk[65536];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;) all.append(chunk, got);
    return all.size() >= held ? all.substr(held) : "";
  }
  size_t held = 0;
};

// Where the parse stops early (a typo, --help, an unknown option, and in
// a form without it --lookupInfos) the rest of the command line is never
// taken as settings: its secrets are off the process list all the same,
// for as long as the help text waits for its reader.
TEST_P(ProcessListTest, HidesTheSecretsWhereverTheParseStops) {
  if (access("/proc/self/cmdline", R_OK) != 0) GTEST_SKIP() << "no /proc here";
  const std::string help = expectedHelp(GetParam());
  const std::string unknown = "Unknown command line option '";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
    std::string onlyWithout;  // the case is for forms without this option
    int exitStatus;
    std::string err;
  } cases[] = {
      {{"--apikey", "KEY", "--apiCredential", "s3cret-Credential", "--server",
        "http://user:pa55word@127.0.0.1:1"},
       {"--apikey", "KEY", "--apiCredential", "*****************", "--server",
        "http://*************@127.0.0.1:1"},
       "",
       1,
       unknown + "--apikey'.\n"},
      {{"--help", "--apiCredential", "s3cret-Credential", "--callback",
        "http:json:https://hook:Hp4ss@hooks.example/x"},
       {"--help", "--apiCredential", "*****************", "--callback",
        "http:json:https://**********@hooks.example/x"},
       "",
       0,
       ""},
      // The unknown option itself holds a secret, masked in the message too.
      {{"--submitHashes", "ab", "--apiCredential=s3cret-Credential", "--server",
        "\r\nhttp://user:pa55word@127.0.0.1:1"},
       {"--submitHashes", "ab", "--apiCredential=*****************", "--server",
        "\r\nhttp://*************@127.0.0.1:1"},
       "",
       1,
       unknown + "--apiCredential=********'.\n"},
      {{"--lookupInfos", "a,b", "--apiCredential", "s3cret-Credential"},
       {"--lookupInfos", "a,b", "--apiCredential", "*****************"},
       "--lookupInfos",
       1,
       unknown + "--lookupInfos'.\n"},
  };
  for (const Case& c : cases) {
    if (!c.onlyWithout.empty() && GetParam().takes(c.onlyWithout)) continue;
    ClosingPipe pidPipe;
    FullPipe output;
    ASSERT_TRUE(pidPipe.ok() && output.ok());
    ProgramRun run;
    int pidWriter = pidPipe.fds[1];
    int outputWriter = output.fds[1];
    run.childSetup = [pidWriter, outputWriter] {
      pid_t pid = getpid();
      if (write(pidWriter, &pid, sizeof pid) != sizeof pid) _exit(126);
      if (dup2(outputWriter, 1) != 1) _exit(126);
    };
    ProgramResult result;
    std::thread runner([&] { result = runCli(GetParam().program, c.args, run); });
    pid_t pid = 0;
    pollfd ready{pidPipe.fds[0], POLLIN, 0};
    if (poll(&ready, 1, 10000 * kTimeScale) != 1 ||
        read(pidPipe.fds[0], &pid, sizeof pid) != sizeof pid)
      pid = 0;
    std::vector<std::string> shown = c.shown;
    shown.insert(shown.begin(), kInvocationName);
    // The program waits on its full standard output from the help text
    // on, so that what the list shows once it holds no secret stays.
    std::vector<std::string> seen;
    waitFor(
        [&] {
          seen = pid != 0 ? processArguments(pid) : std::vector<std::string>{};
          return seen == shown;
        },
        std::chrono::seconds(5));
    std::string written = output.drain();
    runner.join();
    EXPECT_EQ(shown, seen) << c.args[0];
    EXPECT_EQ(c.exitStatus, result.exitStatus) << c.args[0];
    EXPECT_EQ(c.err, result.err) << c.args[0];
    EXPECT_EQ(help, written) << c.args[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ProcessListTest, testing::ValuesIn(allPrograms()), formLabel);

}  // namespace
