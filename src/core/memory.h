// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// Allocation that never returns null: on exhaustion each of these ends the
// run with fatalOutOfMemory().  Blocks are released with free().

void* safeMalloc(size_t size);
void* safeRealloc(void* block, size_t size);
// A block of `size` bytes that starts on a page boundary.  The kernel
// copies file data into such a block much faster than into one that
// starts a few bytes into a page.
void* safePageAlignedMalloc(size_t size);

// Makes a failed C++ allocation (operator new, std::string, containers)
// end the run with "Out of memory.\n" like every other allocation.
void installOutOfMemoryHandler();
