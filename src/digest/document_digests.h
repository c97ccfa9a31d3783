// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <array>
#include <vector>

#include "digest/hash_file.h"

// The digests of the documents named by --submitFile, at the speed of the
// machine.  Regular files are hashed on worker threads: when they are few
// (up to twice the CPUs this process may run on) each gets a thread of its
// own and the kernel shares the cores, so none idles while the last file
// is hashed; otherwise one worker per CPU takes the largest files first.
// Standard input ("-") and every other non-regular file (a FIFO, a
// terminal, /dev/stdin on a pipe) are read on the calling thread, in
// command-line order, one after another, while the workers run.  Results
// keep command-line order.
//
// Memory: each thread holds one page-aligned 256 KiB read block, or four
// when a spare CPU lets a reader thread fill them while the thread
// hashes; readers run only while there are at least twice as many CPUs as
// workers.  So at most max(2 x CPUs x 256 KiB, CPUs / 2 x 1 MiB) for the
// workers and 1 MiB for the calling thread, whatever the number and size
// of the documents.

using HexDigest = std::array<char, kHexDigestLength>;

struct HashingLimits {
  unsigned maxWorkers = 0;   // 0: as described above; otherwise at most this many, and CPUs
  bool overlapReads = true;  // a reader thread per large file when a CPU is spare
};

// The documents as checked, without reading any content, and held for
// hashing: each regular file is opened here once, and the descriptor is
// the one its worker reads (as many as the descriptor limit allows; the
// rest are opened again when hashed).  Each path must exist and not be a
// directory; a regular file must open for reading.  Streams are not
// opened (opening a FIFO waits for a writer).  "-" passes unless standard
// input was closed when the run began; so do the names of standard input,
// "/dev/stdin" and "/dev/fd/0".  Many documents are checked on several
// threads.
class CheckedDocuments {
 public:
  explicit CheckedDocuments(const std::vector<const char*>& paths);
  ~CheckedDocuments();
  CheckedDocuments(const CheckedDocuments&) = delete;
  CheckedDocuments& operator=(const CheckedDocuments&) = delete;

  // Whether every document could be digested.
  bool readable() const { return readable_; }

  enum class Kind { kStandardInput, kStream, kRegular };
  struct Document {
    const char* path = nullptr;
    Kind kind = Kind::kStream;
    bool failed = false;
    int fd = -1;     // a regular file's descriptor while held
    off_t size = 0;  // a regular file's size when checked
  };
  std::vector<Document>& documents() { return documents_; }

 private:
  void check(size_t begin, size_t end, size_t keepOpen);

  std::vector<Document> documents_;
  bool readable_ = true;
};

// The digests of the checked documents, in order; every descriptor is
// closed on return.  "-" is standard input, read to its end the first time
// and empty after that.  A document that cannot be read (or did not pass
// the checks) ends the run with "Cannot read file.\n" once every thread
// has stopped.
std::vector<HexDigest> hashDocuments(CheckedDocuments* documents, const HashingLimits& limits);
// The same for paths not yet checked.
std::vector<HexDigest> hashDocuments(const std::vector<const char*>& paths,
                                     const HashingLimits& limits);

// The CPUs this process may run on (at least 1).
unsigned usableCpus();
