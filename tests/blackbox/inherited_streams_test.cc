// SPDX-License-Identifier: MIT
// The standard streams as a parent hands them over: left non-blocking by
// an event loop, a socket, a terminal a person types at; and what a
// signal that ends the run leaves behind (the terminal's settings, no
// core file).

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>  // openpty on macOS and the BSDs
#endif
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "raw_server.h"
#include "test_server.h"
#include "time_bounds.h"

namespace {

constexpr std::chrono::seconds kPatience(20);

// A pipe neither of whose ends any program inherits; closed at scope exit.
struct Pipe {
  Pipe() {
    if (pipe(fds) != 0) fds[0] = fds[1] = -1;
    for (int fd : fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ~Pipe() {
    for (int fd : fds) closeEnd(fd);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  static void closeEnd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void setNonBlocking(int end) { fcntl(fds[end], F_SETFL, fcntl(fds[end], F_GETFL) | O_NONBLOCK); }
  bool nonBlocking(int end) const { return (fcntl(fds[end], F_GETFL) & O_NONBLOCK) != 0; }
  int fds[2];
};

// The child tells its pid as it starts (between fork and exec: no
// allocation there).
void tellPid(int fd) {
  pid_t pid = getpid();
  if (write(fd, &pid, sizeof pid) != sizeof pid) _exit(126);
}

pid_t receivePid(int fd) {
  pid_t pid = 0;
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(scaled(kPatience).count() * 1000)) != 1 ||
      read(fd, &pid, sizeof pid) != sizeof pid)
    return 0;
  return pid;
}

// Whether the process waits for something (sleeps) or has ended: then a
// stream it reads may be fed, one it writes drained.  A program that gave
// up at a full or empty stream has ended instead of waiting.
bool waitingOrEnded(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t name = stat.rfind(')');
  if (name == std::string::npos || name + 2 >= stat.size()) return true;
  char state = stat[name + 2];
  return state == 'S' || state == 'Z' || state == 'X';
}

// Writes `input` to `fd` while the child lives to read it.
void feed(int fd, const std::string& input, pid_t child) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto until = std::chrono::steady_clock::now() + scaled(kPatience);
  for (size_t done = 0; done < input.size() && std::chrono::steady_clock::now() < until;) {
    ssize_t put = write(fd, input.data() + done, input.size() - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (errno != EAGAIN || kill(child, 0) != 0) return;  // nobody left to read
    pollfd writable{fd, POLLOUT, 0};
    poll(&writable, 1, 100);
  }
}

bool haveProc() { return access("/proc/self/stat", R_OK) == 0; }

// The server got one registration, of these digests, with this key header.
void expectOneRegistration(const TestServer& server, const std::string& hashes,
                           const std::string& apiKeyHeader, const std::string& label) {
  ASSERT_EQ(1u, server.requests().size()) << label;
  EXPECT_EQ(
      "name=.%2Fquorvex-cli&contentType=applicaton%2Foctet-stream&store=false&hashes=" + hashes,
      server.requests()[0].body)
      << label;
  EXPECT_EQ(apiKeyHeader, server.requests()[0].header("x-apikey")) << label;
}

// The event loop's pipe fills up while the answer is written: the program
// waits for it to drain, and the whole answer arrives, once.
TEST(InheritedStreamsTest, ANonBlockingStandardOutputThatFillsUpGetsTheWholeAnswer) {
  if (!haveProc()) GTEST_SKIP() << "no /proc to see the program wait";
  TestServer server;
  const std::string answer = "{\"r\":\"" + std::string(1 << 20, 'a') + "\"}";
  server.on("/API/v4/register", {200, answer, {}});
  Pipe out;
  Pipe pid;
  ASSERT_GE(out.fds[0], 0);
  out.setNonBlocking(1);
  // Full before the program writes a byte.
  std::string filled;
  char chunk[4096];
  std::fill(std::begin(chunk), std::end(chunk), 'p');
  for (ssize_t put; (put = write(out.fds[1], chunk, sizeof chunk)) > 0;) filled.append(chunk, put);
  ASSERT_EQ(EAGAIN, errno);

  ProgramRun run;
  int writer = out.fds[1], pidWriter = pid.fds[1];
  run.childSetup = [writer, pidWriter] {
    if (dup2(writer, 1) < 0) _exit(126);
    tellPid(pidWriter);
  };
  std::string received;
  std::thread reader([&] {
    pid_t child = receivePid(pid.fds[0]);
    Pipe::closeEnd(out.fds[1]);  // the child's is its only writer now
    if (child > 0)
      waitFor([&] { return !server.requests().empty() && waitingOrEnded(child); }, kPatience);
    for (ssize_t got; (got = read(out.fds[0], chunk, sizeof chunk)) > 0;)
      received.append(chunk, got);
  });
  ProgramResult result = runCli(currentProgram().program,
                                withCredentials(server.url(), {"--submitHashes", "ab"}), run);
  reader.join();
  EXPECT_EQ(0, result.exitStatus);
  EXPECT_EQ("", result.err);
  EXPECT_TRUE(received == filled + answer + "\n") << received.size() << " bytes";
  EXPECT_EQ(1u, server.requests().size());
}

// Standard input left non-blocking and empty when the program first reads
// it: it waits for the input, which keeps its flags.
TEST(InheritedStreamsTest, ANonBlockingStandardInputIsWaitedFor) {
  if (!haveProc()) GTEST_SKIP() << "no /proc to see the program wait";
  const std::string document = randomBytes(1 << 20, 42);
  const std::vector<std::string> secret = {"--apiCredential", "@/dev/stdin", "--submitHashes",
                                           "ab"};
  struct Case {
    bool socket;  // else a pipe
    std::vector<std::string> args;
    std::string input;
    std::string hashes;
    std::string apiKeyHeader;
  } cases[] = {
      {false, {"--submitFile", "-"}, document, sha256Hex(document), "K C"},
      {false, secret, "typed-credential\n", "ab", "K typed-credential"},
      // A socket is not opened again by name: its one open file is read,
      // non-blocking as the parent left it.
      {true, {"--submitFile", "/dev/stdin"}, document, sha256Hex(document), "K C"},
      {true, secret, "typed-credential\n", "ab", "K typed-credential"},
  };
  for (const Case& c : cases) {
    TestServer server;
    server.on("/API/v4/register", {200, "{}", {}});
    Pipe in;  // [0] the program's end, [1] the test's
    Pipe pid;
    ASSERT_GE(in.fds[0], 0);
    if (c.socket) {
      for (int& fd : in.fds) Pipe::closeEnd(fd);
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, in.fds));
      for (int fd : in.fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    in.setNonBlocking(0);
    ProgramRun run;
    int reader = in.fds[0], pidWriter = pid.fds[1];
    run.childSetup = [reader, pidWriter] {
      if (dup2(reader, 0) < 0) _exit(126);
      tellPid(pidWriter);
    };
    std::thread feeder([&] {
      pid_t child = receivePid(pid.fds[0]);
      if (child > 0) waitFor([&] { return waitingOrEnded(child); }, kPatience);
      if (child > 0) feed(in.fds[1], c.input, child);
      Pipe::closeEnd(in.fds[1]);
    });
    ProgramResult result =
        runCli(currentProgram().program, withCredentials(server.url(), c.args), run);
    feeder.join();
    std::string label = (c.socket ? "socket " : "pipe ") + c.args[0] + " " + c.args[1];
    EXPECT_EQ(0, result.exitStatus) << label << "\n" << result.err;
    EXPECT_EQ("{}\n", result.out) << label;
    EXPECT_TRUE(in.nonBlocking(0)) << label << ": the parent's flags changed";
    expectOneRegistration(server, c.hashes, c.apiKeyHeader, label);
  }
}

// A socket cannot be opened by name (ENXIO), yet every path to standard
// input reads it, as "-" does.
TEST(InheritedStreamsTest, EveryPathToASocketAsStandardInputReadsIt) {
  const std::string input = "socket-bytes\n";
  struct Case {
    std::vector<std::string> args;
    std::string hashes;
    std::string apiKeyHeader;
  } cases[] = {
      {{"--submitFile", "-"}, sha256Hex(input), "K C"},
      {{"--submitFile", "/dev/stdin"}, sha256Hex(input), "K C"},
      {{"--submitFile", "/dev/fd/0"}, sha256Hex(input), "K C"},
      {{"--submitFile", "/proc/self/fd/0"}, sha256Hex(input), "K C"},
      {{"--apiCredential", "@/dev/stdin", "--submitHashes", "ab"}, "ab", "K socket-bytes"},
  };
  for (const Case& c : cases) {
    if (access(c.args[1].c_str(), F_OK) != 0 && c.args[1][0] == '/') continue;  // no such path here
    TestServer server;
    server.on("/API/v4/register", {200, "{}", {}});
    int sockets[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sockets));
    for (int fd : sockets) fcntl(fd, F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(static_cast<ssize_t>(input.size()), write(sockets[0], input.data(), input.size()));
    shutdown(sockets[0], SHUT_WR);
    ProgramRun run;
    int childEnd = sockets[1];
    run.childSetup = [childEnd] {
      if (dup2(childEnd, 0) < 0) _exit(126);
    };
    ProgramResult result =
        runCli(currentProgram().program, withCredentials(server.url(), c.args), run);
    close(sockets[0]);
    close(sockets[1]);
    std::string label = c.args[0] + " " + c.args[1];
    EXPECT_EQ(0, result.exitStatus) << label << "\n" << result.err;
    expectOneRegistration(server, c.hashes, c.apiKeyHeader, label);
  }
}

// A pseudo-terminal as standard input, as a person at a shell has it; the
// test types at its other end.
class TypedTerminal {
 public:
  TypedTerminal() { ok_ = openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0; }
  ~TypedTerminal() {
    close(master_);
    close(slave_);
  }
  TypedTerminal(const TypedTerminal&) = delete;
  TypedTerminal& operator=(const TypedTerminal&) = delete;
  bool ok() const { return ok_; }
  int slave() const { return slave_; }
  bool echoes() const {
    struct termios settings;
    return tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  }
  void type(const std::string& keys) const {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      ADD_FAILURE() << "cannot type at the terminal";
  }
  // What the terminal has shown so far.
  std::string shown() const {
    std::string text;
    char chunk[4096];
    pollfd ready{master_, POLLIN, 0};
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
      ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, n);
    }
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  bool ok_ = false;
};

// Typed with echo off, ended by Enter (no Ctrl-D), and the terminal as it
// was afterwards.
TEST(InheritedStreamsTest, ASecretTypedAtATerminalIsNotShownAndEndsWithTheLine) {
  TypedTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  ASSERT_TRUE(terminal.echoes());
  TestServer server;
  server.on("/API/v4/register", {200, "{}", {}});
  ProgramRun run;
  int slave = terminal.slave();
  run.childSetup = [slave] {
    if (dup2(slave, 0) < 0) _exit(126);
  };
  run.timeoutSeconds = 30;
  std::thread typist([&] {
    if (waitFor([&] { return !terminal.echoes(); }, kPatience)) terminal.type("Typed-Secret9\n");
  });
  ProgramResult result = runCli(
      currentProgram().program,
      withCredentials(server.url(), {"--apiCredential", "@/dev/stdin", "--submitHashes", "ab"}),
      run);
  typist.join();
  EXPECT_EQ(0, result.exitStatus) << result.err;
  ASSERT_EQ(1u, server.requests().size());
  EXPECT_EQ("K Typed-Secret9", server.requests()[0].header("x-apikey"));
  std::string shown = terminal.shown();
  EXPECT_EQ(std::string::npos, shown.find("Typed")) << shown;
  EXPECT_EQ("\r\n", shown);  // only the line's end
  EXPECT_TRUE(terminal.echoes());
}

// A signal that ends the run while the secret is typed: the terminal's
// echo is back before the process is gone.
TEST(InheritedStreamsTest, ASignalWhileASecretIsTypedLeavesTheTerminalAsItWas) {
  TypedTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  TestServer server;
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_TRUE(terminal.echoes());
    Pipe pid;
    ProgramRun run;
    int slave = terminal.slave(), pidWriter = pid.fds[1];
    run.childSetup = [slave, pidWriter] {
      if (dup2(slave, 0) < 0) _exit(126);
      tellPid(pidWriter);
    };
    run.timeoutSeconds = 30;
    std::thread killer([&] {
      pid_t child = receivePid(pid.fds[0]);
      if (child > 0 && waitFor([&] { return !terminal.echoes(); }, kPatience)) kill(child, signo);
    });
    ProgramResult result = runCli(
        currentProgram().program,
        withCredentials(server.url(), {"--apiCredential", "@/dev/stdin", "--submitHashes", "ab"}),
        run);
    killer.join();
    EXPECT_EQ(signo, result.signal) << signo;
    EXPECT_TRUE(terminal.echoes()) << signo;
    terminal.shown();
  }
  EXPECT_EQ(0u, server.requests().size());
}

bool hasCoreFile(const std::string& dir) {
  DIR* entries = opendir(dir.c_str());
  if (entries == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(entries))
    if (std::string(entry->d_name).compare(0, 4, "core") == 0) found = true;
  closedir(entries);
  return found;
}

// Runs in the child: core files allowed, written to `dir`.
void allowCoreFilesIn(const char* dir) {
  struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
  if (chdir(dir) != 0 || setrlimit(RLIMIT_CORE, &unlimited) != 0) _exit(126);
}

// A run that SIGQUIT ends mid-exchange, core files allowed: none is
// written, with the credential in it.
TEST(InheritedStreamsTest, NoCoreFileHoldsTheSecrets) {
  ScratchDir scratch;
  std::string dir = scratch.path("cores");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  ProgramRun control;
  control.program = "/bin/sh";
  control.argv = {"sh", "-c", "kill -QUIT $$"};
  control.childSetup = [&dir] { allowCoreFilesIn(dir.c_str()); };
  ProgramResult dumped = runProgram(control);
  if (dumped.signal != SIGQUIT || !hasCoreFile(dir))
    GTEST_SKIP() << "this system writes no core file where a test sees it (kernel.core_pattern)";
  ScratchDir fresh;
  std::string empty = fresh.path("cores");
  ASSERT_EQ(0, mkdir(empty.c_str(), 0700));

  Pipe pid;
  RawServer stalling([&](RawServer&, int) {
    pid_t child = receivePid(pid.fds[0]);
    if (child > 0) kill(child, SIGQUIT);  // while the exchange waits for its answer
  });
  ProgramRun run;
  int pidWriter = pid.fds[1];
  run.childSetup = [&empty, pidWriter] {
    allowCoreFilesIn(empty.c_str());
    tellPid(pidWriter);
  };
  ProgramResult result = runCli(currentProgram().program,
                                {"--server", stalling.url(), "--apiKey", "K", "--apiCredential",
                                 "s3cret-Credential-in-memory", "--submitHashes", "ab"},
                                run);
  EXPECT_EQ(SIGQUIT, result.signal);
  EXPECT_FALSE(hasCoreFile(empty));
}

}  // namespace
