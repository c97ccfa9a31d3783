// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// Ends the process with exit status 1.  A non-null message is written to
// standard error exactly as given: no prefix, no newline added, no
// formatting.  Nothing is released first.
[[noreturn]] void fatal(const char* optMessage);

// malloc and realloc that never return null: on exhaustion they end the
// run with "Out of memory.\n".
void* safeMalloc(size_t size);
void* safeRealloc(void* block, size_t size);
// A block of `size` bytes that starts on a page boundary, released with
// free().  The kernel copies file data into such a block much faster than
// into one that starts a few bytes into a page.
void* safePageAlignedMalloc(size_t size);

// Makes a failed C++ allocation (operator new, std::string, containers)
// end the run with "Out of memory.\n" like every other allocation.
void installOutOfMemoryHandler();

// The printf-style formatted text in a heap block of exactly its length
// plus one.  The caller frees it.
char* dynPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
