// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <vector>

#include "core/unique_fd.h"

// The documents named by --submitFile as checked, without reading any
// content, and held for hashing.  Each path must exist and not be a
// directory; a regular file must open for reading, and is opened here
// once: the descriptor is the one its worker reads.  Descriptors are held
// for the first documents, as many as the descriptor limit allows with
// room left for the rest of the run; the others are opened again when
// hashed.  Streams are not opened (opening a FIFO waits for a writer).
// Any name of standard input passes unless standard input was closed when
// the run began.  Many documents are checked on several threads; the
// object itself belongs to the thread that made it.
//
// Ownership: each Document owns its descriptor.  Whoever hashes a
// document moves the UniqueFd out (leaving the Document without one) and
// closes it when done; whatever is still held is closed with the object.
class CheckedDocuments {
 public:
  explicit CheckedDocuments(const std::vector<const char*>& paths);
  CheckedDocuments(const CheckedDocuments&) = delete;
  CheckedDocuments& operator=(const CheckedDocuments&) = delete;

  // Whether every document could be digested.
  bool readable() const { return readable_; }

  enum class Kind { kStandardInput, kStream, kRegular };
  struct Document {
    const char* path = nullptr;
    Kind kind = Kind::kStream;
    bool failed = false;
    UniqueFd fd;     // a regular file's descriptor while held
    off_t size = 0;  // a regular file's size when checked
  };
  std::vector<Document>& documents() { return documents_; }

 private:
  void check(size_t begin, size_t end, size_t keepOpen);

  std::vector<Document> documents_;
  bool readable_ = true;
};

// "-": the program reads descriptor 0 itself, to its end the first time
// and as empty after that.
bool isDashForStandardInput(const char* path);
