// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <vector>

#include "digest/page_cache_probe.h"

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

// A file at least this large that is not in the page cache is read with
// several reads in flight (reads_in_flight.h), each with its own ring of
// blocks, when the job has at most kReadsInFlightFiles such large files
// (so at most that many rings): one large file among any number of small
// ones is then read at the disk's or the hashing's speed.  Many large
// files keep the planned path: read through the page cache by a worker
// each, they keep the disk as busy as parallel `cat` does, and readers
// of their own only took CPU time from the hashing there.  Every other
// file takes the planned path, the one that is fastest from the cache.
constexpr off_t kReadsInFlightMinimumBytes = 32 << 20;
constexpr unsigned kReadsInFlightFiles = 2;

enum class ReadPath { kPlanned, kReadsInFlight };

// `cache`: what probePageCache said of the file; `ringFree`: whether
// fewer than kReadsInFlightFiles are being read that way; `largeFiles`:
// how many files of the job are at least kReadsInFlightMinimumBytes.
ReadPath chooseReadPath(off_t size, PageCache cache, bool ringFree, size_t largeFiles);
