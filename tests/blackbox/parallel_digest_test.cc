// SPDX-License-Identifier: MIT
// Many documents at once: digests in command-line order whatever the pool
// does, the first failure in command-line order decides, runs that cannot
// register read no document, and a status line only on a terminal.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>  // openpty on macOS and the BSDs
#endif
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli.h"
#include "test_server.h"
#include "time_bounds.h"

namespace {

// A command line and what a run of it must show.
struct ExpectedRun {
  std::vector<std::string> args;
  int exitStatus;
  std::string out;
  std::string err;
};

void expectRun(const ExpectedRun& expected, const ProgramResult& result) {
  std::string label = testing::PrintToString(expected.args);
  EXPECT_EQ(expected.exitStatus, result.exitStatus) << label;
  EXPECT_EQ(expected.out, result.out) << label;
  EXPECT_EQ(expected.err, result.err) << label;
}

std::string hashesField(const ReceivedRequest& request) {
  return request.body.substr(request.body.find("&hashes=") + 8);
}

// Writes `content` into the FIFO at `path` from a thread of its own,
// running `between` after the first byte (a pause, or a wait for what
// the reader shows while it waits for the rest).
class FifoWriter {
 public:
  FifoWriter(
      const std::string& path, std::string content, std::function<void()> between = [] {})
      : thread_([path, content, between = std::move(between)] {
          int fd = open(path.c_str(), O_WRONLY);
          if (fd < 0) return;
          size_t first = content.empty() ? 0 : 1;
          if (write(fd, content.data(), first) < 0) return;
          between();
          for (size_t at = first; at < content.size();) {
            ssize_t n = write(fd, content.data() + at, content.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
          }
          close(fd);
        }) {}
  ~FifoWriter() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(ParallelDigestTest, ManyDocumentsKeepCommandLineOrder) {
  ScratchDir scratch;
  TestServer server;
  server.on("/API/v4/register", {200, "{}", {}});
  const size_t sizes[] = {0, 1, 32000, 3u << 20, 100, 65536, 9u << 20};
  std::vector<std::string> args;
  std::string expected;
  auto add = [&](const std::string& digest) { expected += (expected.empty() ? "" : ",") + digest; };
  std::string piped = randomBytes(300000, 99);
  std::string fifoContent = randomBytes(200000, 98);
  std::string fifo = scratch.path("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  for (int i = 0; i < 300; ++i) {
    // The large sizes a few times, small ones in between.
    size_t size = i < 14 ? sizes[i % 7] + i : (i * 7919) % 70000;
    std::string content = randomBytes(size, i);
    args.insert(args.end(), {"--submitFile", scratch.write("doc" + std::to_string(i), content)});
    add(sha256Hex(content));
    if (i % 50 == 7) {
      args.insert(args.end(), {"--submitHashes", "h" + std::to_string(i) + ",x"});
      add("h" + std::to_string(i) + ",x");
    }
    if (i == 100 || i == 200) {  // standard input twice: the second time it is empty
      args.insert(args.end(), {"--submitFile", "-"});
      add(sha256Hex(i == 100 ? piped : ""));
    }
    if (i == 150) {
      args.insert(args.end(), {"--submitFile", fifo});
      add(sha256Hex(fifoContent));
    }
  }
  FifoWriter writer(fifo, fifoContent);
  ProgramRun run;
  run.stdinData = piped;
  ProgramResult result = runCli(currentProgram().program, withCredentials(server.url(), args), run);
  EXPECT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ("", result.err);
  EXPECT_EQ("{}\n", result.out);
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ(expected, hashesField(server.requests()[0]));
}

// Runs as an unprivileged user where it can, so that a file without read
// permission is unreadable for the program even when the tests run as root.
class FirstFailureTest : public testing::TestWithParam<ProgramForm> {
 protected:
  FirstFailureTest() {
    chmod(scratch.path("").c_str(), 0755);
    good = scratch.write("good", "fine");
    chmod(good.c_str(), 0644);
    locked = scratch.write("locked", "secret");
    chmod(locked.c_str(), 0);
    server.on("/API/v4/register", {200, "{}", {}});
  }

  ProgramResult run(const std::vector<std::string>& args) {
    ProgramRun run;
    if (geteuid() == 0)
      run.childSetup = [] {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
      };
    return runCli(GetParam().program, args, run);
  }

  ScratchDir scratch;
  TestServer server;
  std::string good;
  std::string locked;
};

TEST_P(FirstFailureTest, FirstFailureInCommandLineOrderDecides) {
  const std::string bad[] = {scratch.path("missing"), scratch.path(""), locked};
  const std::string help = expectedHelp(GetParam());
  const std::vector<std::string> credentials = {"--server", server.url(),      "--apiKey",
                                                "K",        "--apiCredential", "C"};
  for (const std::string& badFile : bad) {
    for (int position = 0; position < 3; ++position) {
      std::vector<std::string> files;
      for (int i = 0; i < 3; ++i)
        files.insert(files.end(), {"--submitFile", i == position ? badFile : good});
      ExpectedRun cases[] = {
          {files, 1, "", "Cannot read file.\n"},
          // The run would register: the bad file ends it.
          {{}, 1, "", "Cannot read file.\n"},
          // A missing setting is found after every document was named.
          {{}, 1, "", "Cannot read file.\n"},
          {{}, 1, "", "Cannot read file.\n"},
          {{}, 1, "", "Cannot read file.\n"},
          // Parsing stops at --help or an unknown option: later documents
          // are never looked at.
          {{"--bogus"}, 1, help, "Unknown command line option '--bogus'.\n"},
          {{"--help"}, 0, help, ""},
      };
      cases[1].args = credentials;
      cases[1].args.insert(cases[1].args.end(), files.begin(), files.end());
      cases[2].args = {"--server", "s"};
      cases[2].args.insert(cases[2].args.end(), files.begin(), files.end());
      cases[3].args = files;
      cases[3].args.push_back("--bogus");
      cases[4].args = files;
      cases[4].args.push_back("--help");
      cases[5].args.insert(cases[5].args.end(), files.begin(), files.end());
      cases[6].args.insert(cases[6].args.end(), files.begin(), files.end());
      for (const ExpectedRun& c : cases) expectRun(c, run(c.args));
    }
  }
  EXPECT_EQ(0u, server.requests().size());
}

TEST_P(FirstFailureTest, GoodDocumentsThenAMissingSettingGiveTheSetting) {
  ProgramResult result = run({"--submitFile", good, "--submitFile", good, "--server", "s"});
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_EQ("Missing apiKey.\n", result.err);
  EXPECT_EQ("", result.out);
}

INSTANTIATE_TEST_SUITE_P(Forms, FirstFailureTest, testing::ValuesIn(allPrograms()), formLabel);

// A run that can only end in a usage message or the help text reads no
// document: a 64 GiB sparse file (a minute to read), standard input that
// never ends, a FIFO nobody writes to.  The timeout would cut off a run
// that read them.
TEST(UsageFastPathTest, NoDocumentIsReadWhenTheRunCannotRegister) {
  ScratchDir scratch;
  std::string huge = scratch.path("huge");
  {
    int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, 64ll << 30)) << "no sparse files here";
    close(fd);
  }
  std::string fifo = scratch.path("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string help = expectedHelp(currentProgram());
  ExpectedRun cases[] = {
      {{"--submitFile", huge, "--server", "s"}, 1, "", "Missing apiKey.\n"},
      {{"--submitFile", huge, "--server", "s", "--apiKey", "K"}, 1, "", "Missing apiCredential.\n"},
      {{"--submitFile", huge}, 1, "", "Missing server.\n"},
      {{"--submitFile", huge, "--help"}, 0, help, ""},
      {{"--submitFile", huge, "-x"}, 1, help, "Unknown command line option '-x'.\n"},
      {{"--submitFile", "-", "--help"}, 0, help, ""},
      {{"--submitFile", fifo, "--submitFile", "-", "--server", "s"}, 1, "", "Missing apiKey.\n"},
  };
  for (const ExpectedRun& c : cases) {
    ProgramRun run;
    run.timeoutSeconds = 20;
    // Standard input is a pipe whose writing end the program itself
    // holds: reading it would never end.
    run.childSetup = [] {
      int never[2];
      if (pipe(never) != 0 || dup2(never[0], 0) < 0) _exit(126);
    };
    expectRun(c, runCli(currentProgram().program, c.args, run));
  }
}

// A pseudo-terminal as standard error, as a person at a shell has it.
class Terminal {
 public:
  Terminal() { ok_ = openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0; }
  ~Terminal() {
    close(master_);
    close(slave_);
  }
  bool ok() const { return ok_; }
  int slave() const { return slave_; }
  // What the program has written so far, waiting up to `wait` for more.
  std::string writtenWithin(std::chrono::milliseconds wait) const {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return "";
    char chunk[4096];
    ssize_t n = read(master_, chunk, sizeof chunk);
    return n > 0 ? std::string(chunk, n) : "";
  }
  // What the program wrote to the terminal, once it has ended.
  std::string written() const {
    fcntl(master_, F_SETFL, O_NONBLOCK);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(master_, chunk, sizeof chunk)) > 0) text.append(chunk, n);
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  bool ok_ = false;
};

TEST(HashProgressTest, StatusLineOnATerminalOnlyAndErasedAtTheEnd) {
  ScratchDir scratch;
  TestServer server;
  server.on("/API/v4/register", {200, "{}", {}});
  std::string fifo = scratch.path("slow");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::string content = randomBytes(5000, 3);
  std::vector<std::string> args = withCredentials(server.url(), {"--submitFile", fifo});

  // Standard error a pipe: exactly what scripts saw before, however long
  // the document takes (longer than the status line waits to be drawn).
  {
    FifoWriter slowly(fifo, content,
                      [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
    ProgramResult result = runCli(currentProgram().program, args);
    EXPECT_EQ(0, result.exitStatus);
    EXPECT_EQ("", result.err);
    EXPECT_EQ("{}\n", result.out);
  }

  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  ProgramRun run;
  int slave = terminal.slave();
  run.childSetup = [slave] { dup2(slave, 2); };
  // The rest of the document comes once the line is drawn.
  std::string shown;
  {
    FifoWriter slowly(fifo, content, [&] {
      waitFor(
          [&] {
            shown += terminal.writtenWithin(std::chrono::milliseconds(0));
            return shown.find(" B/s") != std::string::npos;
          },
          std::chrono::seconds(10));
    });
    ProgramResult result = runCli(currentProgram().program, args, run);
    EXPECT_EQ(0, result.exitStatus);
    EXPECT_EQ("{}\n", result.out);
  }
  shown += terminal.written();
  EXPECT_EQ(0u, shown.find("\r\033[KHashing: 0 of 1 documents, ")) << shown;
  EXPECT_NE(std::string::npos, shown.find(" B/s")) << shown;
  // Erased before the run went on: the last thing on the terminal.
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ("\r\033[K", shown.substr(shown.size() - 4)) << shown;
  ASSERT_EQ(2u, server.requests().size());
  EXPECT_EQ(sha256Hex(content), hashesField(server.requests()[1]));
}

// A run sent to the background (`quorvex-cli ... &`) draws nothing over
// the job in the foreground, and draws again once it is brought back.  The
// terminal is the program's controlling one; another process group of its
// session holds the foreground until the test hands it back.
TEST(HashProgressTest, NoStatusLineWhileInTheBackground) {
  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  termios modes;
  ASSERT_EQ(0, tcgetattr(terminal.slave(), &modes));
  modes.c_lflag &= ~TOSTOP;  // a background job's writes are shown, not stopped
  ASSERT_EQ(0, tcsetattr(terminal.slave(), TCSANOW, &modes));
  ScratchDir scratch;
  TestServer server;
  server.on("/API/v4/register", {200, "{}", {}});
  std::string fifo = scratch.path("slow");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  int handBack[2];
  ASSERT_EQ(0, pipe(handBack));
  fcntl(handBack[1], F_SETFD, FD_CLOEXEC);

  ProgramRun run;
  int slave = terminal.slave();
  int handBackReader = handBack[0];
  run.childSetup = [slave, handBackReader] {
    if (setsid() < 0 || dup2(slave, 2) < 0) _exit(126);
#ifdef TIOCSCTTY
    if (ioctl(2, TIOCSCTTY, 0) != 0) _exit(126);
#endif
    pid_t front = fork();
    if (front < 0) _exit(126);
    if (front == 0) {
      // The foreground job: gives the terminal back to the program when
      // the test says so, and ends when the test closes the pipe.
      // It holds none of the test's descriptors (the program's output
      // pipes among them), which never reach an exec here to be closed.
      alarm(120);
      setpgid(0, 0);
      for (int fd = 0; fd < 1024; ++fd)
        if (fd != 2 && fd != handBackReader) close(fd);
      char byte;
      if (read(handBackReader, &byte, 1) == 1) tcsetpgrp(2, getppid());
      while (read(handBackReader, &byte, 1) > 0) {
      }
      _exit(0);
    }
    if (setpgid(front, front) != 0 || tcsetpgrp(2, front) != 0) _exit(126);
    close(handBackReader);
  };
  ProgramResult result;
  std::string content = randomBytes(5000, 4);
  std::string shownInBackground;
  std::string shownInForeground;
  {
    std::thread program([&] {
      result = runCli(currentProgram().program,
                      withCredentials(server.url(), {"--submitFile", fifo}), run);
    });
    int fd = open(fifo.c_str(), O_WRONLY);  // the program is hashing once this opens
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, write(fd, content.data(), 1));
    // Past the quiet second, several redraws would have been due.
    shownInBackground = terminal.writtenWithin(std::chrono::milliseconds(1800));
    ASSERT_EQ(1, write(handBack[1], "x", 1));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shownInForeground.find("Hashing: ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      shownInForeground += terminal.writtenWithin(std::chrono::milliseconds(100));
    ASSERT_EQ(static_cast<ssize_t>(content.size() - 1),
              write(fd, content.data() + 1, content.size() - 1));
    close(fd);
    program.join();
  }
  close(handBack[0]);
  close(handBack[1]);
  EXPECT_EQ("", shownInBackground);
  EXPECT_EQ(0u, shownInForeground.find("\r\033[KHashing: 0 of 1 documents, ")) << shownInForeground;
  std::string shown = shownInForeground + terminal.written();
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ("\r\033[K", shown.substr(shown.size() - 4)) << shown;
  EXPECT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ("{}\n", result.out);
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ(sha256Hex(content), hashesField(server.requests()[0]));
}

}  // namespace
