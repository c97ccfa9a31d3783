// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

// What tells one version of a regular file from another, as fstat(2)
// reports it: the device and inode, the size, and the modification and
// change times, to the nanosecond where the system keeps them (seconds
// elsewhere).  Read before the first read of a file and after its last,
// two versions that differ say that the file was written to, truncated
// or replaced meanwhile, and that what was read is no version it held.
// A write within the clock tick of the one before it, on a file system
// whose times are that coarse, leaves both times as they were: no check
// of times can see it.

// Whether `before` and `after` are the same version of a file.
bool sameFileVersion(const struct stat& before, const struct stat& after);
