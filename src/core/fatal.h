// SPDX-License-Identifier: MIT
#pragma once

// Ending the run.  Every failure the program reports ends it through
// these, from the main thread: worker threads report instead (see
// digest/hash_descriptor.h).  Nothing is released first.

// Ends the process with exit status 1.  A non-null message is written to
// standard error exactly as given: no prefix, no newline added, no
// formatting.
[[noreturn]] void fatal(const char* optMessage);

// Ends the run with "Out of memory.\n": an allocation failed, in this
// program or in a library it called.
[[noreturn]] void fatalOutOfMemory();
