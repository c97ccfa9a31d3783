// SPDX-License-Identifier: MIT
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// Runs a program to its end in an environment the test controls, feeding its standard input while
// collecting both outputs. runProgram prepares pipes and arrays, then forks; execChild redirects
// the descriptors and execs. One poll loop in the parent serves all three pipes together, so
// neither process gets stuck on a full pipe while the other waits.
extern char** environ;

namespace {

// Close-on-exec keeps the child from holding the parent's ends: with a copy of the write end of
// its own standard input, it would never see end of file.
void makePipe(int fds[2]) {
#if QUORVEX_HAVE_PIPE2
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
#else
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  for (int i = 0; i < 2; ++i) fcntl(fds[i], F_SETFD, FD_CLOEXEC);
#endif
}

// Runs between fork and exec in a process with other threads: it must not
// allocate (another thread may have held the allocator's lock at fork).
[[noreturn]] void execChild(const ProgramRun& run, char* const* argv, char* const* envp,
                            int stdinFd, int stdoutFd, int stderrFd) {
  // Descriptors made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive the exec while
  // the originals close.
  dup2(stdinFd, 0);
  dup2(stdoutFd, 1);
  dup2(stderrFd, 2);
  // An ignored signal stays ignored across exec, unlike a handled one.
  signal(SIGPIPE, SIG_DFL);
  if (run.stdoutClosed) close(1);
  // Runs after the redirections and under the same ban on allocating.
  if (run.childSetup) run.childSetup();
  execve(run.program.c_str(), argv, envp);
  perror("execve");
  // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent, which
  // would otherwise write the test's own output twice.
  _exit(127);
}

int openOrThrow(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

// Settings that could steer curl, the TLS library or the locale from the shell that runs the
// tests. They are dropped from the inherited environment only; a test can still pass them in
// `extra`.
const char* const kUncontrolledVariables[] = {
    "http_proxy",  "HTTP_PROXY",         "https_proxy",    "HTTPS_PROXY",   "all_proxy",
    "ALL_PROXY",   "no_proxy",           "NO_PROXY",       "ftp_proxy",     "FTP_PROXY",
    "socks_proxy", "SOCKS_PROXY",        "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR",
    "CURL_HOME",   "CURL_SSLKEYLOGFILE", "SSLKEYLOGFILE",  "LANG",          "LC_ALL",
    "LC_CTYPE",
};
// How a terminal reads the program's bytes, unless a test says otherwise.
const char kDefaultLocale[] = "LC_ALL=C.UTF-8";

std::string variableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

bool isUncontrolled(const std::string& name, const std::vector<std::string>& extra) {
  for (const char* variable : kUncontrolledVariables)
    if (name == variable) return true;
  // Dropping inherited entries that `extra` also names leaves no duplicate, of which a program
  // might read the older one.
  for (const std::string& entry : extra)
    if (variableName(entry) == name) return true;
  return false;
}

}  // namespace

std::vector<std::string> controlledEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!isUncontrolled(variableName(*entry), extra)) environment.push_back(*entry);
  bool localeGiven = false;
  for (const std::string& entry : extra)
    localeGiven = localeGiven || variableName(entry) == "LC_ALL";
  // LC_ALL outranks LANG, so a test that gives only LANG still runs under this default.
  if (!localeGiven) environment.push_back(kDefaultLocale);
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

std::vector<char*> toCStrings(const std::vector<std::string>& entries) {
  std::vector<char*> pointers;
  // The pointers borrow from `entries`, which must outlive them unchanged. The null added at the
  // end is what execve stops at.
  for (const std::string& entry : entries) pointers.push_back(const_cast<char*>(entry.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

ProgramResult runProgram(const ProgramRun& run) {
  // A program may end without reading all its standard input; writing the
  // rest must fail with EPIPE here, not end the test process.  The child
  // gets the default back before exec.
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2], errPipe[2];
  makePipe(inPipe);
  makePipe(outPipe);
  makePipe(errPipe);
  int childStdin = run.stdinPath.empty() ? inPipe[0] : openOrThrow(run.stdinPath, O_RDONLY);
  int childStdout = run.stdoutPath.empty() ? outPipe[1] : openOrThrow(run.stdoutPath, O_WRONLY);
  if (run.stdoutClosedPipe) {
    close(outPipe[0]);  // nobody will ever read: writes fail with EPIPE
    outPipe[0] = -1;
  }

  std::vector<std::string> environment = controlledEnvironment(run.environment);
  std::vector<char*> argv = toCStrings(run.argv);
  std::vector<char*> envp = toCStrings(environment);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) execChild(run, argv.data(), envp.data(), childStdin, childStdout, errPipe[1]);
  if (run.started) run.started(pid);

  // While the parent held a write end of an output pipe, its reads would never reach end of file
  // and the loop below would not finish.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (!run.stdinPath.empty()) close(childStdin);
  if (!run.stdoutPath.empty()) close(childStdout);

  ProgramResult result;
  size_t stdinWritten = 0;
  int stdinFd = inPipe[1];
  if (run.stdinData.empty()) {
    close(stdinFd);
    stdinFd = -1;
  } else {
    // Writable means room for some bytes, not for all the rest. A blocking write could stall here
    // while the child waits for its output to be read.
    fcntl(stdinFd, F_SETFL, O_NONBLOCK);
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeoutSeconds);
  bool killed = false;
  char chunk[65536];
  while (outFd >= 0 || errFd >= 0 || stdinFd >= 0) {
    // poll skips negative descriptors, so a closed pipe keeps its slot and the indexes hold. The
    // 100 ms limit lets the deadline be checked even when the program is silent.
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {stdinFd, POLLOUT, 0}};
    poll(fds, 3, 100);
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      // The loop goes on after the kill to collect what is still in the pipes.
      kill(pid, SIGKILL);
      killed = true;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(chunk, got);
      } else {
        close(fds[i].fd);
        (i == 0 ? outFd : errFd) = -1;
      }
    }
    if (stdinFd >= 0 && fds[2].revents != 0) {
      ssize_t put =
          write(stdinFd, run.stdinData.data() + stdinWritten, run.stdinData.size() - stdinWritten);
      // A write may take only a part: of 100000 bytes, a first write of 65536 leaves 34464 for
      // later rounds.
      if (put > 0) stdinWritten += put;
      if (put < 0 || stdinWritten == run.stdinData.size()) {
        close(stdinFd);
        stdinFd = -1;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Only one of the two applies; the other field keeps its initial value.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}
