// SPDX-License-Identifier: MIT
#include "core/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "core/fatal.h"

namespace {
bool failureAlreadyReported = false;
bool standardInputClosed = false;

void outputFailed() {
  if (!failureAlreadyReported) fatal("Cannot write output.\n");
}
}  // namespace

void writeOutput(const void* bytes, size_t length) {
  if (length > 0 && fwrite(bytes, 1, length, stdout) != length) outputFailed();
}

void outputAfterReportedFailure() { failureAlreadyReported = true; }

void printOutput(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = vfprintf(stdout, format, args);
  va_end(args);
  if (written < 0) outputFailed();
}

void finishOutput() {
  if (fflush(stdout) != 0 || ferror(stdout)) outputFailed();
}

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
