// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// Everything the program prints goes through these, straight to the
// descriptor (core/descriptor_io.h: one left non-blocking by the parent
// is waited for, never changed), in the order printed.  Output which
// cannot be written (a full disk, a closed pipe) ends the run with
// "Cannot write output.\n" instead of being lost silently.  Main thread
// only, but for writeError, which any thread may call.
void writeOutput(const void* bytes, size_t length);
void printOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For output that follows a failure already reported on standard error
// (the help text after a usage error): from now on a write that fails is
// dropped, so that the run still ends with that one line and status 1.
void outputAfterReportedFailure();

// Standard error: a diagnostic or a line of the trace, whole.  What
// cannot be written there is lost: there is nowhere left to say so.
// writeError allocates nothing, so that it can report running out of
// memory.
void writeError(const char* text, size_t length);
void writeError(const char* text);
void printError(const char* format, ...) __attribute__((format(printf, 1, 2)));
