// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <vector>

#include "digest/hash_file.h"

// The digests of the documents named by --submitFile, at the speed of the
// machine: regular files are hashed on a pool of worker threads, as many
// as the CPUs this process may run on and never more than there are
// files; standard input ("-") and every other non-regular file (a FIFO, a
// terminal, /dev/stdin on a pipe) are read on the calling thread, in
// command-line order, one after another, while the pool works.  Results
// keep command-line order.
//
// Memory: each worker holds one 256 KiB read buffer, or four when a spare
// CPU lets a reader thread fill them while the worker hashes; the calling
// thread holds the same for streams.  So at most (workers + 1) x 1 MiB,
// whatever the number and size of the documents.

using HexDigest = std::array<char, kHexDigestLength>;

struct HashingLimits {
  unsigned maxWorkers = 0;   // 0: as many as the CPUs this process may run on
  bool overlapReads = true;  // a reader thread per large file when a CPU is spare
};

// Without reading any content: whether each path could be digested, in
// order.  It must exist and not be a directory; a regular file must open
// for reading.  Streams are not opened (opening a FIFO waits for a
// writer).  "-" passes unless standard input was closed when the run
// began; so do the names of standard input, "/dev/stdin" and "/dev/fd/0".
bool documentsLookReadable(const std::vector<const char*>& paths);

// The digests of `paths`, in order.  "-" is standard input, read to its
// end the first time and empty after that.  A document that cannot be
// opened or read ends the run with "Cannot read file.\n" once every
// thread has stopped.
std::vector<HexDigest> hashDocuments(const std::vector<const char*>& paths,
                                     const HashingLimits& limits);

// The CPUs this process may run on (at least 1).
unsigned usableCpus();
