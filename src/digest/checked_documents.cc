// SPDX-License-Identifier: MIT
#include "digest/checked_documents.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/standard_streams.h"
#include "digest/cpus.h"
#include "digest/thread_group.h"

namespace {

// Checking this many documents or more is spread over threads, each taking
// at least a slice this long: the checks are path lookups in the kernel.
constexpr size_t kParallelCheckMinimum = 256;
constexpr size_t kCheckSliceMinimum = 200;
// Holders hash what they checked, so there are as many as for hashing
// (one a CPU) once each has this many documents.
constexpr size_t kHolderSliceMinimum = 16;
// Descriptors left for everything else the run opens while the documents
// are held (secret files, streams, libcurl's sockets and files).
constexpr rlim_t kDescriptorReserve = 64;
constexpr size_t kMaxHeldDescriptors = 1 << 16;
// The descriptor table starts with room for this many; holding more grows
// it.
constexpr size_t kInitialDescriptorTable = 64;
// Room the pre-grown table keeps above the held descriptors for the three
// standard streams and the few the run opens meanwhile.
constexpr int kDescriptorTableHeadroom = 8;

// How many descriptors the documents may hold.
size_t descriptorBudget() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= kDescriptorReserve) return 0;
  rlim_t room = limit.rlim_cur - kDescriptorReserve;
  return room == RLIM_INFINITY || room > kMaxHeldDescriptors ? kMaxHeldDescriptors
                                                             : static_cast<size_t>(room);
}

// Grows the descriptor table to hold `held` descriptors while this thread
// is the only one: grown later, with threads sharing it, each step would
// wait for every CPU to pass through the scheduler.
void growDescriptorTable(size_t held) {
  if (held <= kInitialDescriptorTable) return;
  int probe =
      fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(held) + kDescriptorTableHeadroom);
  if (probe >= 0) close(probe);
}

}  // namespace

bool isDashForStandardInput(const char* path) { return strcmp(path, "-") == 0; }

bool CheckedDocuments::readsStandardInput() const {
  return std::any_of(documents_.begin(), documents_.end(),
                     [](const Document& document) { return document.standardInput; });
}

CheckedDocuments::CheckedDocuments(const std::vector<const char*>& paths)
    : documents_(paths.size()) {
  for (size_t i = 0; i < paths.size(); ++i) documents_[i].path = paths[i];
  size_t keepOpen = descriptorBudget();
  size_t count = documents_.size();
  if (DocumentHolders::possible() && count >= kParallelCheckMinimum) {
    checkOnHolders(std::min<size_t>(cpus_.usable, count / kHolderSliceMinimum), keepOpen);
  } else {
    size_t threads = 1;
    if (count >= kParallelCheckMinimum)
      threads = std::min<size_t>(cpus_.usable, count / kCheckSliceMinimum);
    if (threads > 1) growDescriptorTable(std::min(keepOpen, count));
    size_t slice = (count + threads - 1) / std::max<size_t>(threads, 1);
    ThreadGroup checkers;
    size_t started =
        checkers.start(threads - 1, cpus_.allowed, [this, slice, count, keepOpen](size_t t) {
          check(std::min(count, t * slice), std::min(count, (t + 1) * slice), keepOpen, -1, false);
        });
    // This thread checks the last slice, and any no thread could be started for.
    check(std::min(count, started * slice), count, keepOpen, -1, false);
    checkers.join();
  }
  for (const Document& document : documents_) readable_ = readable_ && !document.failed;
  // A run that cannot read every document reads none.
  if (!readable_) holders_.end();
}

CheckedDocuments::~CheckedDocuments() { holders_.end(); }

void CheckedDocuments::checkOnHolders(size_t threads, size_t keepOpen) {
  size_t count = documents_.size();
  size_t slice = (count + threads - 1) / threads;
  size_t started =
      holders_.start(threads, cpus_.allowed, [this, slice, count, keepOpen](size_t t, bool own) {
        size_t begin = std::min(count, t * slice);
        // Without a table of its own a holder holds nothing: its documents
        // are opened again when hashed.
        check(begin, std::min(count, (t + 1) * slice), own ? begin + keepOpen : begin,
              static_cast<int>(t), own);
      });
  // Slices no thread could be started for are checked here and held by
  // none.
  size_t begin = std::min(count, started * slice);
  check(begin, count, begin, -1, false);
}

HashingFacts CheckedDocuments::hashingFacts(const HashingLimits& limits) const {
  HashingFacts facts;
  facts.cpus = cpus_.usable;
  facts.holders = holders_.count();
  facts.limits = limits;
  for (const Document& document : documents_) {
    DocumentFacts known{document.kind == Kind::kRegular, document.size, document.holder};
    struct stat info;
    if (document.kind == Kind::kStandardInput)
      known.size = fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
    facts.documents.push_back(known);
  }
  return facts;
}

void CheckedDocuments::check(size_t begin, size_t end, size_t holdBelow, int holder,
                             bool ownTable) {
  for (size_t i = begin; i < end; ++i) {
    Document& document = documents_[i];
    const char* path = document.path;
    if (isDashForStandardInput(path)) {
      document.kind = Kind::kStandardInput;
      document.standardInput = true;
      document.failed = standardInputWasClosed();
      continue;
    }
    struct stat info;
    if (stat(path, &info) != 0 || S_ISDIR(info.st_mode)) {
      document.failed = true;
      continue;
    }
    if (!S_ISREG(info.st_mode)) {  // a stream, opened when read
      document.standardInput = isStandardInput(info);
      document.failed = document.standardInput && standardInputWasClosed();
      continue;
    }
    // Non-blocking: should the path have become a FIFO since the stat,
    // opening it must not wait for a writer.  Whatever it became, reading
    // it at offsets fails then, and the run ends with the usual message.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      document.failed = true;
      continue;
    }
    // Standard input redirected from this very file; asked only when it
    // can be, not for each of many files.
    document.standardInput = standardInputIsRegularFile() && isStandardInput(fd);
    document.kind = Kind::kRegular;
    document.size = info.st_size;
    document.holder = holder;
    if (i >= holdBelow)
      close(fd);
    else if (ownTable)
      document.heldByHolder = fd;
    else
      document.fd.reset(fd);
  }
}
