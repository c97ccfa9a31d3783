// SPDX-License-Identifier: MIT
#include "core/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core/fatal.h"

namespace {
bool standardInputClosed = false;
}  // namespace

void reserveStandardStreams() {
  // Standard output is reserved read-only, so that writing to it fails as
  // it would have failed closed; the other two read and write nothing.
  const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    if (fd == STDIN_FILENO) standardInputClosed = true;
    int reserved = open("/dev/null", modes[fd]);
    if (reserved != fd) fatal(nullptr);  // lowest free number: it must be fd
  }
}

bool standardInputWasClosed() { return standardInputClosed; }

bool isAnyNameOfStandardInput(const char* path) {
  static const char* const kNames[] = {"-", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"};
  for (const char* name : kNames)
    if (strcmp(path, name) == 0) return true;
  return false;
}
