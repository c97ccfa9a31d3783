// SPDX-License-Identifier: MIT
#include "digest/document_digests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "core/fatal.h"
#include "core/standard_streams.h"
#include "digest/file_version.h"
#include "digest/hash_plan.h"
#include "digest/hash_progress.h"
#include "digest/hash_scratch.h"
#include "digest/page_cache_probe.h"
#include "digest/read_ahead.h"
#include "digest/reads_in_flight.h"
#include "digest/thread_group.h"

namespace {

// A document's descriptor, now the calling thread's to close (the one it
// holds, where holder `holder` or the process's table holds one), and in
// `before` what fstat says of it before its first read; none when it is
// not the regular file it was checked as.
UniqueFd openForHashing(CheckedDocuments::Document* document, int holder, struct stat* before) {
  UniqueFd fd = std::move(document->fd);
  if (holder >= 0 && document->holder == holder && document->heldByHolder >= 0)
    fd.reset(std::exchange(document->heldByHolder, -1));
  // Not held here: opened again.  Non-blocking: should the path have
  // become a FIFO since, opening it must not wait for a writer.
  if (!fd) fd.reset(open(document->path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // Judged as opened: a path opened again may lead elsewhere than when it
  // was checked.
  if (fd && (fstat(fd.get(), before) != 0 || !S_ISREG(before->st_mode) ||
             (!standardInputAvailable() && isStandardInput(*before))))
    fd.reset();
  return fd;
}

// The status line of hashing `documents`: with their total size when
// every one is a regular file, and drawn only where no person types one.
std::unique_ptr<HashProgress> progressOf(const std::vector<CheckedDocuments::Document>& documents,
                                         HashCountersAndCancel* shared) {
  uint64_t totalBytes = 0;
  bool sizesKnown = true, typed = false;
  for (const CheckedDocuments::Document& document : documents) {
    bool regular = document.kind == CheckedDocuments::Kind::kRegular;
    totalBytes += regular ? static_cast<uint64_t>(document.size) : 0;
    sizesKnown = sizesKnown && regular;
    // A person typing a document must not have a status line drawn over it.
    typed = typed || (document.kind == CheckedDocuments::Kind::kStandardInput
                          ? isatty(STDIN_FILENO) == 1
                          : !regular && isTerminalDocument(document.path));
  }
  return std::make_unique<HashProgress>(shared, documents.size(), sizesKnown ? totalBytes : 0,
                                        !typed);
}

// Asks ahead for the small files after `position` in a holder's own
// queue, while they are not in the page cache (read_ahead.h).  Only
// the holder itself uses or closes the descriptors it holds, so no
// other thread can close one under the advice.
void readAheadOf(const std::vector<CheckedDocuments::Document>& documents,
                 const std::vector<size_t>& queue, size_t position, int holder,
                 ReadAhead* readAhead) {
#if QUORVEX_HAVE_POSIX_FADVISE
  auto heldHere = [&documents, &queue, holder](size_t i) {
    const CheckedDocuments::Document& document = documents[queue[i]];
    return document.holder == holder ? document.heldByHolder : -1;
  };
  readAhead->step(
      position, readAheadWindow(documents[queue[position]].size),
      [&heldHere](size_t i) {
        int fd = heldHere(i);
        return fd >= 0 ? probePageCacheStart(fd) : PageCache::kUnknown;
      },
      [&documents, &queue, &heldHere](size_t i) {
        int fd = heldHere(i);
        if (fd >= 0) posix_fadvise(fd, 0, documents[queue[i]].size, POSIX_FADV_WILLNEED);
      });
#else
  (void)documents;
  (void)queue;
  (void)position;
  (void)holder;
  (void)readAhead;
#endif
}

// The state of one call of hashDocuments, shared by its threads (see
// document_digests.h); it carries out plan_ and decides nothing.
// failureMutex_ guards failure_; results_[i] and hash_(i) belong to the
// thread that took document i; the rest is set before the threads start
// and only read while they run, but the queues' atomic indices.
class DigestJob {
 public:
  DigestJob(CheckedDocuments* checked, const HashingLimits& limits)
      : checked_(checked),
        documents_(checked->documents()),
        results_(documents_.size()),
        sha256_(fetchSha256()),
        plan_(planHashing(checked->hashingFacts(limits))),
        nextInQueue_(plan_.queues.size()),
        progress_(progressOf(documents_, &shared_)) {}

  std::vector<HexDigest> run() {
    std::vector<std::unique_ptr<HashScratch>> scratch;
    for (unsigned i = 0; i < plan_.workers; ++i)
      scratch.push_back(std::make_unique<HashScratch>(plan_.overlap));
    HashScratch mainScratch(plan_.overlap);
    const std::vector<int>& cpus = checked_->cpus().allowed;
    if (plan_.onHolders) {
      checked_->startOnHolders([this, &scratch, &cpus](size_t t) {
        if (t >= plan_.workers) return;
        // The holders checked kept to a CPU each; a large file among many
        // is better left to the scheduler.
        if (!plan_.spread) runOnAnyOf(cpus);
        hashQueues(t, static_cast<int>(t), *scratch[t]);
      });
      hashStreams(mainScratch);
      checked_->endHolders();
      return finishRun();
    }
    ThreadGroup workers;
    size_t started = workers.start(plan_.workers, plan_.spread ? cpus : std::vector<int>(),
                                   [this, &scratch](size_t i) { hashQueues(i, -1, *scratch[i]); });
    hashStreams(mainScratch);
    // Fewer workers than planned is fine; the main thread makes up for none at all.
    if (started == 0) hashQueues(0, -1, mainScratch);
    workers.join();
    return finishRun();
  }

 private:
  std::vector<HexDigest> finishRun() {
    progress_->stop();
    if (failure_ == HashStatus::kOutOfMemory) fatalOutOfMemory();
    if (failure_ == HashStatus::kChanged) fatal("A document changed while it was read.\n");
    if (failure_ != HashStatus::kDone) fatal("Cannot read file.\n");
    return std::move(results_);
  }

  // Worker `first` takes from queue `first` first, then from the others;
  // `holder`: the holder it runs on, or -1.
  void hashQueues(size_t first, int holder, const HashScratch& scratch) {
    for (size_t k = 0; k < plan_.queues.size(); ++k) {
      size_t q = (first + k) % plan_.queues.size();
      const std::vector<size_t>& queue = plan_.queues[q];
      ReadAhead readAhead(queue.size());
      for (size_t next; (next = nextInQueue_[q].fetch_add(1)) < queue.size();) {
        if (shared_.cancelled.load()) return;
        // Only its own queue's descriptors are in this holder's table.
        if (plan_.onHolders && k == 0) readAheadOf(documents_, queue, next, holder, &readAhead);
        if (!hashRegularFile(queue[next], holder, scratch)) return;
      }
    }
  }

  // Hashes one regular file on the calling thread, holder `holder` (-1:
  // a worker in the process's table); false when the run must stop.  A
  // file that changed between its first read and its last (file_version.h)
  // gives no digest: what was read is no version it held.
  bool hashRegularFile(size_t index, int holder, const HashScratch& scratch) {
    struct stat before, after;
    UniqueFd fd = openForHashing(&documents_[index], holder, &before);
    if (!fd) {
      fail(HashStatus::kReadFailed);
      return false;
    }
    HashStatus status = hashOpenFile(fd.get(), before.st_size, index, scratch);
    if (status == HashStatus::kDone && fstat(fd.get(), &after) != 0)
      status = HashStatus::kReadFailed;
    else if (status == HashStatus::kDone && !sameFileVersion(before, after))
      status = HashStatus::kChanged;
    finish(index, status);
    return true;
  }

  // The planned read path, or reads in flight for a file the plan says to
  // ask the page cache about (hash_plan.h) and that is out of it.
  HashStatus hashOpenFile(int fd, off_t size, size_t index, const HashScratch& scratch) {
    const DocumentPlan& plan = plan_.documents[index];
    if (plan.readsInFlightWhenCold && probePageCache(fd, size) == PageCache::kNotCached) {
      if (unsigned char* ring = rings_.take()) {
        HashStatus status = hashWithReadsInFlight(fd, true, scratch.ctx(), sha256_.get(), ring,
                                                  &shared_, hash_(index))
                                .status;
        rings_.giveBack(ring);
        return status;
      }
    }
#if QUORVEX_HAVE_POSIX_FADVISE
    if (plan.adviseSequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return hashDescriptor(fd, ReadMode::kAtOffsets, scratch.ctx(), sha256_.get(),
                          scratch.buffersFor(plan.path), &shared_, hash_(index));
  }

  // In command-line order, each read to its end before the next is opened.
  void hashStreams(const HashScratch& scratch) {
    bool standardInputDrained = false;
    for (size_t index = 0; index < documents_.size(); ++index) {
      CheckedDocuments::Kind kind = documents_[index].kind;
      if (kind == CheckedDocuments::Kind::kRegular) continue;
      if (shared_.cancelled.load()) return;
      UniqueFd opened;
      if (kind == CheckedDocuments::Kind::kStream) {
        opened.reset(openReachingStandardInput(documents_[index].path, O_RDONLY));
        // Judged again as opened: the path may lead elsewhere than when
        // it was checked.
        if (!opened || (!standardInputAvailable() && isStandardInput(opened.get()))) {
          fail(HashStatus::kReadFailed);
          return;
        }
      } else if (std::exchange(standardInputDrained, true)) {
        // Read to its end the first time; what is left after is nothing.
        finish(index, scratch.emptyDigest(sha256_.get(), hash_(index)));
        continue;
      }
      int fd = opened ? opened.get() : STDIN_FILENO;
      finish(index, hashDescriptor(fd, ReadMode::kStream, scratch.ctx(), sha256_.get(),
                                   scratch.buffersFor(plan_.documents[index].path), &shared_,
                                   hash_(index)));
    }
  }

  uint8_t* hash_(size_t index) { return hashes_.data() + index * kDigestBytes; }

  void finish(size_t index, HashStatus status) {
    if (status != HashStatus::kDone) {
      fail(status);
      return;
    }
    writeHexDigits(hash_(index), results_[index].data());
    progress_->documentDone();
  }

  void fail(HashStatus status) {
    if (status == HashStatus::kCancelled) return;
    std::lock_guard<std::mutex> lock(failureMutex_);
    // Out of memory outranks a read failure: it says more about the run.
    if (failure_ == HashStatus::kDone || status == HashStatus::kOutOfMemory) failure_ = status;
    shared_.cancelled.store(true);
  }

  CheckedDocuments* checked_;
  std::vector<CheckedDocuments::Document>& documents_;
  std::vector<HexDigest> results_;
  std::vector<uint8_t> hashes_ = std::vector<uint8_t>(documents_.size() * kDigestBytes);
  Sha256 sha256_;
  const HashPlan plan_;
  std::vector<std::atomic<size_t>> nextInQueue_;  // by queue of plan_
  InFlightRings rings_{kReadsInFlightFiles};
  HashCountersAndCancel shared_;
  std::unique_ptr<HashProgress> progress_;
  std::mutex failureMutex_;
  HashStatus failure_ = HashStatus::kDone;
};

}  // namespace

std::vector<HexDigest> hashDocuments(CheckedDocuments* documents, const HashingLimits& limits) {
  if (!documents->readable()) fatal("Cannot read file.\n");
  if (documents->documents().empty()) return {};
  return DigestJob(documents, limits).run();
}
