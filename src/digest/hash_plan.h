// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <vector>

// How the regular files of one run are hashed, decided from their sizes
// and the CPUs alone: a pure function, so that every choice can be checked
// without threads or files.
//
// When the files are few (up to twice the CPUs) each gets a worker of its
// own and the kernel shares the cores, so none idles while the last file
// is hashed; otherwise one worker per CPU takes the largest files first.
// A reader thread per worker overlaps reading with hashing only while
// there are at least twice as many CPUs as workers.

struct HashingLimits {
  unsigned maxWorkers = 0;   // 0: as described above; otherwise at most this many, and CPUs
  bool overlapReads = true;  // a reader thread per large file when a CPU is spare
};

struct HashPlan {
  unsigned workers = 0;  // worker threads to start; 0 when there is no regular file
  bool overlap = false;  // whether each worker gets a reader thread for large files
  bool spread = false;   // whether each worker is kept to a CPU of its own
};

// `sizes`: the regular files' sizes, in any order; `cpus`: the CPUs this
// process may run on (at least 1).
HashPlan planHashing(const std::vector<off_t>& sizes, unsigned cpus, const HashingLimits& limits);

// Below this a file is read in one or two calls: a reader thread, or
// read-ahead advice, would cost more than it saves.
constexpr off_t kOverlapMinimumBytes = 8 << 20;
