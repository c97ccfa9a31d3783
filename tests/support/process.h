// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Runs a program as a user at a shell would, with full control of its
// argument vector (argv[0] included) and its standard streams.
struct ProgramRun {
  std::string program;            // path of the executable
  std::vector<std::string> argv;  // argv[0] first; empty means no arguments at all
  std::string stdinData;          // piped to standard input
  std::string stdinPath;          // if set: standard input reads this file instead
  std::string stdoutPath;         // if set: standard output goes to this file (e.g. /dev/full)
  bool stdoutClosedPipe = false;  // standard output is a pipe nobody reads
  bool stdoutClosed = false;      // no standard output at all, as with >&-
  std::vector<std::string> environment;  // "NAME=value" added to the controlled environment
  std::function<void()> childSetup;      // runs in the child just before exec
  std::function<void(pid_t)> started;    // runs here once the child is forked, with its id
  int timeoutSeconds = 120;
};

struct ProgramResult {
  int exitStatus = -1;  // -1 when the program did not exit normally
  int signal = 0;       // the signal that ended it, if any
  std::string out;
  std::string err;
};

ProgramResult runProgram(const ProgramRun& run);

// The environment every program under test gets: this process's own
// without the variables that would change where or how it connects
// (proxies in either case, certificate authorities) or how its output is
// shown (the locale: LC_ALL=C.UTF-8 unless `extra` names LC_ALL), then
// `extra` ("NAME=value", replacing a variable of the same name).
std::vector<std::string> controlledEnvironment(const std::vector<std::string>& extra = {});

// A NULL-terminated array of pointers into `entries`, for execve.
std::vector<char*> toCStrings(const std::vector<std::string>& entries);
