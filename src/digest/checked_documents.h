// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <functional>
#include <utility>
#include <vector>

#include "core/unique_fd.h"
#include "digest/cpus.h"
#include "digest/document_holders.h"
#include "digest/hash_plan.h"

// The documents named by --submitFile as checked, without reading any
// content, and held for hashing.  Each path must exist and not be a
// directory; a regular file must open for reading, and is opened here
// once: the descriptor is the one its worker reads.  Descriptors are held
// for the first documents, as many as the descriptor limit allows with
// room left for the rest of the run; the others are opened again when
// hashed.  Streams are not opened (opening a FIFO waits for a writer).
// Standard input is known by what a file is (core/standard_streams.h),
// whatever the path: "-" or any path that reaches it passes unless
// standard input was closed when the run began.  Many documents are checked on several threads; the
// object itself belongs to the thread that made it.
//
// Holders: where many documents are checked and a thread can have a
// descriptor table of its own, the checking threads are holders
// (document_holders.h): each checks a slice of the documents, holds their
// descriptors in its own table and stays, parked, until startOnHolders
// gives it the hashing to do.  Elsewhere the descriptors are held in the
// process's table and the checking threads end at once (holders() is 0).
//
// Ownership: each Document owns the descriptor in its UniqueFd.  Whoever
// hashes a document moves the UniqueFd out (leaving the Document without
// one) and closes it when done; whatever is still held is closed with the
// object.  A descriptor in a holder's table (heldByHolder) belongs to that
// holder: only work running on it may use or close it, and whatever is
// left there is closed when the holder ends.
class CheckedDocuments {
 public:
  explicit CheckedDocuments(const std::vector<const char*>& paths);
  ~CheckedDocuments();
  CheckedDocuments(const CheckedDocuments&) = delete;
  CheckedDocuments& operator=(const CheckedDocuments&) = delete;

  // Whether every document could be digested.
  bool readable() const { return readable_; }
  // Whether some document is standard input.
  bool readsStandardInput() const;

  enum class Kind { kStandardInput, kStream, kRegular };
  struct Document {
    const char* path = nullptr;
    Kind kind = Kind::kStream;
    bool failed = false;
    bool standardInput = false;  // "-", or a file that is standard input
    UniqueFd fd;                 // a regular file's descriptor while held in the process's table
    int holder = -1;             // the holder that checked it, or -1
    int heldByHolder = -1;       // its descriptor in that holder's own table, or -1
    off_t size = 0;              // a regular file's size when checked
  };
  std::vector<Document>& documents() { return documents_; }

  // The CPUs read when the documents were checked, which the holders
  // were started on: the hashing runs on the same.
  const Cpus& cpus() const { return cpus_; }

  // What the hashing plan is made from: the documents as checked, the
  // CPUs, the holders, and standard input's size where it is a regular
  // file.
  HashingFacts hashingFacts(const HashingLimits& limits) const;

  // The holders parked (see above); 0 once they ended, or where there are
  // none.
  size_t holders() const { return holders_.count(); }
  // Runs work(t) on every holder t, in its own table, and returns at once.
  // At most once; then endHolders waits for the work to finish.
  void startOnHolders(std::function<void(size_t)> work) { holders_.startWork(std::move(work)); }
  // Ends the holders, after their work if any was started; their tables
  // close every descriptor still held in them.
  void endHolders() { holders_.end(); }

 private:
  void checkOnHolders(size_t threads, size_t keepOpen);
  // Checks documents [begin, end), holding the descriptors of those below
  // holdBelow: in the process's table (holder -1) or in holder `holder`'s
  // own one.
  void check(size_t begin, size_t end, size_t holdBelow, int holder, bool ownTable);

  std::vector<Document> documents_;
  Cpus cpus_ = readCpus();
  bool readable_ = true;
  DocumentHolders holders_;  // last: its threads end before the members above go
};

// "-": the program reads descriptor 0 itself, to its end the first time
// and as empty after that.
bool isDashForStandardInput(const char* path);
