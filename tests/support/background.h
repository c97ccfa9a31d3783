// SPDX-License-Identifier: MIT
#pragma once

#include <sys/resource.h>

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A server program run in the background for the length of a test, in
// the controlled environment of process.h plus `environment`.  It is ready
// once it has written its first line of standard output, or, given a
// `readyFile`, once that file exists and is not empty (at most `patience`
// either way): for servers that write their pid file only once they hold
// their listening sockets, so a port another process took in the meantime
// is never mistaken for theirs, as a test that the port accepts would.
// A `descriptorLimit` other than 0 is the program's own limit of open
// descriptors, soft and hard, which the test process keeps its own.
// SIGTERM stops it.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv,
                             const std::string& readyFile = "",
                             const std::vector<std::string>& environment = {},
                             std::chrono::milliseconds patience = std::chrono::seconds(10),
                             rlim_t descriptorLimit = 0);
  ~BackgroundProcess();

  const std::string& firstLine() const { return firstLine_; }
  bool ready() const { return ready_; }
  // Sends `signal` and waits; returns the exit status (-1: killed by a signal).
  int stop(int signal = 15);
  pid_t pid() const { return pid_; }
  std::string errorOutput() const;  // what it wrote to standard error so far

 private:
  pid_t pid_ = -1;
  std::string firstLine_;
  std::string errPath_;
  int status_ = -1;
  bool ready_ = false;
};

// A port on 127.0.0.1 that nothing listened on a moment ago, for servers
// that must be told their port before they start.
int freeLoopbackPort();
