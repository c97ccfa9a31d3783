// SPDX-License-Identifier: MIT
#include "core/output.h"

#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "core/descriptor_io.h"
#include "core/fatal.h"
#include "core/format.h"
#include "core/heap_string.h"

namespace {
// Starts false and, once set, stays set for the rest of the run; it is read only after a write to
// standard output has failed.
bool failureAlreadyReported = false;

// Returns normally once the flag is set, so writeOutput's callers then carry on as if the bytes
// had gone out.
void outputFailed() {
  if (!failureAlreadyReported) fatal("Cannot write output.\n");
}
}  // namespace

void writeOutput(const void* bytes, size_t length) {
  if (!writeAllWaiting(STDOUT_FILENO, bytes, length)) outputFailed();
}

void outputAfterReportedFailure() { failureAlreadyReported = true; }

void printOutput(const char* format, ...) {
  va_list args;
  va_start(args, format);
  HeapString text(vdynPrintf(format, args));
  va_end(args);
  // The length comes from strlen, so a NUL produced by "%c" would end the output there.
  writeOutput(text.get(), strlen(text.get()));
}

void writeError(const char* text, size_t length) {
  (void)writeAllWaiting(STDERR_FILENO, text, length);
}

void writeError(const char* text) { writeError(text, strlen(text)); }

void printError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  HeapString text(vdynPrintf(format, args));
  va_end(args);
  writeError(text.get());
}
