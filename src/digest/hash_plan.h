// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

// How the documents of one run are hashed, decided from what was known
// of them when they were checked, the CPUs and the holders alone: a pure
// function, so that every choice can be checked without threads or files.
// The code that hashes (document_digests.h) carries the plan out and
// decides nothing.
//
// Workers: when the files are few (up to twice the CPUs, four times with
// a file of 8 MiB or more among them) each gets a worker of its own and
// the kernel shares the cores, so none idles while the last file is read
// and hashed; otherwise one worker per CPU takes the largest files first,
// each kept to a CPU of its own while every file is small.
// Where holders checked the documents (checked_documents.h), the holders
// are the workers, as many as the limits allow, each taking its own
// documents first.  A reader thread per worker overlaps reading with
// hashing only while there are at least twice as many CPUs as workers.

struct HashingLimits {
  unsigned maxWorkers = 0;   // 0: as described above; otherwise at most this many, and CPUs
  bool overlapReads = true;  // a reader thread per large file when a CPU is spare
};

// Below this a file is read in one or two calls: a reader thread, or
// read-ahead advice, would cost more than it saves.
constexpr off_t kOverlapMinimumBytes = 8 << 20;

// A file at least this large that is not in the page cache is read with
// several reads in flight (reads_in_flight.h), each with its own ring of
// blocks, when the job has at most kReadsInFlightFiles such large files
// (so at most that many rings): one large file among any number of small
// ones is then read at the disk's or the hashing's speed.  Whether it is
// in the page cache is asked only then, by the worker about to read it
// (page_cache_probe.h): the question reads a byte at three places, and
// the kernel starts reading there for a file out of the cache, which
// cost a run of many large cold files up to twice its time once their
// sequential reads met those pages (cold_cache_bench.py).  Many large
// files keep the planned path: read through the page cache by a worker
// each, they keep the disk as busy as parallel `cat` does, and readers
// of their own would take CPU time from the hashing.  Every other file
// takes the planned path, the one that is fastest from the cache.
constexpr off_t kReadsInFlightMinimumBytes = 32 << 20;
constexpr unsigned kReadsInFlightFiles = 2;

// What hashing a document needs to know of it.
struct DocumentFacts {
  bool regular = false;  // a regular file; otherwise a stream, read on the calling thread
  // A regular file's size when checked; a stream's where it is known in
  // advance (standard input on a regular file), else 0.
  off_t size = 0;
  int holder = -1;  // the holder that checked it, or -1
};

struct HashingFacts {
  std::vector<DocumentFacts> documents;  // in command-line order
  unsigned cpus = 1;                     // the CPUs this process may run on (at least 1)
  size_t holders = 0;                    // the holders parked with the documents, or 0
  HashingLimits limits;
};

// How one document is read through the page cache.  kInTurn: read and
// hashed in turn, one block at a time; kOverlapped: a reader thread fills
// blocks while the worker hashes.
enum class ReadPath { kInTurn, kOverlapped };

struct DocumentPlan {
  ReadPath path = ReadPath::kInTurn;
  // Whether the worker asks the page cache first, and reads with reads in
  // flight, with a ring of its own, should the file be out of it; `path`
  // otherwise, and should no ring's memory be had.
  bool readsInFlightWhenCold = false;
  // Whether the kernel is told that a regular file is read from start to
  // end, where that pays.
  bool adviseSequential = false;
};

struct HashPlan {
  unsigned workers = 0;  // worker threads to start (or holders to use); 0: no regular file
  bool overlap = false;  // whether each worker gets blocks for a reader thread
  bool spread = false;   // whether each worker is kept to a CPU of its own
  // The regular files as queues of document indices, each the largest
  // first: one queue that every worker takes from, or, on holders, one a
  // holder, which holder t takes from first and then from the others'.
  std::vector<std::vector<size_t>> queues;
  // Whether the holders hash, rather than workers started for it; each
  // holder then asks ahead for the small files of its own queue
  // (read_ahead.h), whose descriptors it alone holds.
  bool onHolders = false;
  std::vector<DocumentPlan> documents;  // by document
};

HashPlan planHashing(const HashingFacts& facts);
