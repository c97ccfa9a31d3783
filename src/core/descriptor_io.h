// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>

// Reads and writes of descriptors the program was handed as they are:
// the parent may have left one non-blocking (an event loop shares its
// terminal or pipe that way), and its flags stay as they were, since they
// belong to every process that shares the open file.  A read or write
// that would block waits with poll() until the descriptor is ready and
// goes on; an interrupted one is made again.  Safe from any thread.

// One read(2) of at most `length` bytes, waiting while there is nothing
// yet: what read returns once data, the end or an error is there (-1 with
// errno set on an error).
ssize_t readWaiting(int fd, void* into, size_t length);

// Writes all `length` bytes, waiting while the descriptor is full; false
// (errno set) when a write fails or writes nothing.
bool writeAllWaiting(int fd, const void* bytes, size_t length);
