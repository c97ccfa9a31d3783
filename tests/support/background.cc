// SPDX-License-Identifier: MIT
#include "background.h"

#include "process.h"
#include "raw_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Starts a server program in a child process, waits until it is ready and ends it again. The
// constructor forks, then watches either a file or the first line on a pipe until the patience
// runs out, and ready() tells whether that worked. Standard error goes to a temporary file that
// errorOutput can read while the child runs and the destructor unlinks after stop.
int freeLoopbackPort() {
  int port = 0;
  close(listenOnLoopback(1, &port));
  return port;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::string& readyFile,
                                     const std::vector<std::string>& environment,
                                     std::chrono::milliseconds patience, rlim_t descriptorLimit) {
  char errTemplate[] = "/tmp/quorvex-background-XXXXXX";
  int errFd = mkstemp(errTemplate);
  errPath_ = errTemplate;
  int out[2];
  if (errFd < 0 || pipe(out) != 0) throw std::runtime_error("cannot set up a background process");
  // Made before fork: the child of a threaded process must not allocate.
  std::vector<std::string> childEnvironment = controlledEnvironment(environment);
  // Both arrays only point into argv and childEnvironment, so those vectors must stay unchanged
  // until the child has called execve.
  std::vector<char*> args = toCStrings(argv);
  std::vector<char*> envp = toCStrings(childEnvironment);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(errFd, 2);
    close(out[0]);
    if (descriptorLimit != 0) {
      struct rlimit limit = {descriptorLimit, descriptorLimit};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    execve(args[0], args.data(), envp.data());
    perror("execve");
    _exit(127);
  }
  close(out[1]);
  close(errFd);
  const auto until = std::chrono::steady_clock::now() + patience;
  // Clamped at 0 because poll takes a negative timeout as "wait forever".
  auto leftMs = [until] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  };
  if (!readyFile.empty()) {
    int status;
    struct stat written;
    while (!ready_ && leftMs() > 0 && waitpid(pid_, &status, WNOHANG) == 0) {
      ready_ = stat(readyFile.c_str(), &written) == 0 && written.st_size > 0;
      if (!ready_) usleep(20000);
    }
  } else {
    char c;
    pollfd readable{out[0], POLLIN, 0};
    // The time left is computed anew for each byte, so a program that writes slowly cannot stretch
    // the wait past the patience.
    while (poll(&readable, 1, leftMs()) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
      firstLine_ += c;
    ready_ = !firstLine_.empty();
  }
  close(out[0]);
}

BackgroundProcess::~BackgroundProcess() {
  stop();
  unlink(errPath_.c_str());
}

int BackgroundProcess::stop(int signal) {
  if (pid_ > 0) {
    kill(pid_, signal);
    int status = 0;
    // A server that ignores SIGTERM fails the test instead of hanging it.
    for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; ++waited) {
      // 1000 rounds of 10 ms give the program about 10 s before the one SIGKILL.
      if (waited == 1000) kill(pid_, SIGKILL);
      usleep(10000);
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Makes a second call, such as the destructor's after a test's own stop, return the remembered
    // status without signalling a pid that may belong to another process by then.
    pid_ = -1;
  }
  return status_;
}

std::string BackgroundProcess::errorOutput() const {
  std::ifstream in(errPath_);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}
