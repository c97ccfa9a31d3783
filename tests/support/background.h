#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A server program run in the background for the length of a test: its
// first line of standard output is read at start; SIGTERM stops it.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv);
  ~BackgroundProcess();

  const std::string& firstLine() const { return firstLine_; }
  // Sends SIGTERM and waits; returns the exit status (-1: killed by a signal).
  int stop();
  std::string errorOutput() const;  // what it wrote to standard error so far

 private:
  pid_t pid_ = -1;
  std::string firstLine_;
  std::string errPath_;
  int status_ = -1;
};
