// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// Everything the program prints to standard output goes through these, so
// that output which cannot be written (a full disk, a closed pipe) ends the
// run with "Cannot write output.\n" instead of being lost silently.
void writeOutput(const void* bytes, size_t length);
void printOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output; call before ending a run that printed.
void finishOutput();

// For output that follows a failure already reported on standard error
// (the help text after a usage error): from now on a write that fails is
// dropped, so that the run still ends with that one line and status 1.
void outputAfterReportedFailure();
