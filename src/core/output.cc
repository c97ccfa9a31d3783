// SPDX-License-Identifier: MIT
#include "core/output.h"

#include <cstdarg>
#include <cstdio>

#include "core/fatal.h"

namespace {
// Writes to stdout and makes a failed write fatal, unless outputAfterReportedFailure has set this
// flag, which nothing here clears.
bool failureAlreadyReported = false;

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
  // The flush exposes failures of buffered bytes; ferror recalls an earlier failed write.
  if (fflush(stdout) != 0 || ferror(stdout)) outputFailed();
}
