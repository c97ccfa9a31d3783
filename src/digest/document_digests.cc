// SPDX-License-Identifier: MIT
#include "digest/document_digests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "core/fatal.h"
#include "core/heap_string.h"
#include "core/memory.h"
#include "core/standard_streams.h"
#include "digest/cpus.h"
#include "digest/hash_plan.h"
#include "digest/hash_progress.h"
#include "digest/page_cache_probe.h"
#include "digest/read_ahead.h"
#include "digest/reads_in_flight.h"
#include "digest/thread_group.h"

namespace {

constexpr size_t kBlockBytes = size_t{256} * 1024;
constexpr size_t kOverlapBlocks = kMaxReadBlocks;
// Direct reads need blocks at a page boundary.
constexpr size_t kPageBytes = 4096;

// Whether the stream document at `path` is a terminal.  Opening a
// character device does not wait, and takes no controlling terminal.
bool isTerminal(const char* path) {
  if (isDashForStandardInput(path)) return isatty(STDIN_FILENO) == 1;
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  return fd && isatty(fd.get()) == 1;
}

struct OpenSslMdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct OpenSslCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One thread's scratch for hashing: a digest context and its read
// blocks, allocated up front on the main thread so that no worker ever
// has to end the run itself.
class HashScratch {
 public:
  explicit HashScratch(bool overlap)
      : ctx_(EVP_MD_CTX_new()),
        blocks_(static_cast<unsigned char*>(
            safePageAlignedMalloc(kBlockBytes * (overlap ? kOverlapBlocks : 1)))) {
    if (!ctx_) fatalOutOfMemory();
    overlapping_.count = overlap ? kOverlapBlocks : 1;
    overlapping_.size = kBlockBytes;
    for (size_t i = 0; i < overlapping_.count; ++i)
      overlapping_.blocks[i] = blocks_.get() + i * kBlockBytes;
    inTurn_ = overlapping_;
    inTurn_.count = 1;
  }

  EVP_MD_CTX* ctx() const { return ctx_.get(); }
  // Overlapped reads only pay for large files.
  const ReadBuffers& buffersFor(off_t size) const {
    return size >= kOverlapMinimumBytes ? overlapping_ : inTurn_;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, OpenSslCtxDeleter> ctx_;
  std::unique_ptr<unsigned char, FreeDeleter> blocks_;
  ReadBuffers overlapping_;
  ReadBuffers inTurn_;
};

// The state of one call of hashDocuments, shared by its threads (see
// document_digests.h).  failureMutex_ guards failure_; results_[i] and
// hash_(i) belong to the thread that took document i; the rest is set
// before the threads start and only read while they run.
class DigestJob {
 public:
  DigestJob(CheckedDocuments* checked, const HashingLimits& limits)
      : checked_(checked),
        documents_(checked->documents()),
        results_(documents_.size()),
        sha256_(EVP_MD_fetch(nullptr, "SHA256", nullptr)) {
    if (!sha256_) fatalOutOfMemory();
    uint64_t totalBytes = 0;
    bool sizesKnown = true;
    for (size_t i = 0; i < documents_.size(); ++i) {
      if (documents_[i].kind == CheckedDocuments::Kind::kRegular) {
        regular_.push_back(i);
        totalBytes += static_cast<uint64_t>(documents_[i].size);
      } else {
        streams_.push_back(i);
        sizesKnown = false;
      }
    }
    // The largest first, so that a long file does not start last.
    std::stable_sort(regular_.begin(), regular_.end(), [this](size_t a, size_t b) {
      return documents_[a].size > documents_[b].size;
    });
    std::vector<off_t> sizes;
    for (size_t index : regular_) sizes.push_back(documents_[index].size);
    largeFiles_ = static_cast<size_t>(std::count_if(
        sizes.begin(), sizes.end(), [](off_t size) { return size >= kReadsInFlightMinimumBytes; }));
    plan_ = planHashing(sizes, cpus_.usable, limits);
    if (checked_->holders() > 0) planHolders(limits);
    // A person typing a document must not have a status line drawn over it.
    bool typed = std::any_of(streams_.begin(), streams_.end(),
                             [this](size_t i) { return isTerminal(documents_[i].path); });
    progress_ = std::make_unique<HashProgress>(&shared_, documents_.size(),
                                               sizesKnown ? totalBytes : 0, !typed);
  }

  std::vector<HexDigest> run() {
    if (checked_->holders() > 0) return runOnHolders();
    std::vector<std::unique_ptr<HashScratch>> scratch;
    for (unsigned i = 0; i < plan_.workers; ++i)
      scratch.push_back(std::make_unique<HashScratch>(plan_.overlap));
    HashScratch mainScratch(plan_.overlap);

    ThreadGroup workers;
    // Fewer workers than planned is fine; the main thread makes up for none at all.
    size_t started = workers.start(plan_.workers, plan_.spread ? cpus_.allowed : std::vector<int>(),
                                   [this, &scratch](size_t i) { hashRegularFiles(*scratch[i]); });
    hashStreams(mainScratch);
    if (started == 0) hashRegularFiles(mainScratch);
    workers.join();
    return finishRun();
  }

 private:
  // The documents one holder checked, the largest first, and the next to
  // be taken by it or by another.
  struct HolderQueue {
    std::vector<size_t> documents;
    std::atomic<size_t> next{0};
    HolderQueue() = default;
    HolderQueue(HolderQueue&& other) noexcept : documents(std::move(other.documents)) {}
  };

  std::vector<HexDigest> finishRun() {
    progress_->stop();
    if (failure_ == HashStatus::kOutOfMemory) fatalOutOfMemory();
    if (failure_ != HashStatus::kDone) fatal("Cannot read file.\n");
    return std::move(results_);
  }

  // The holders that checked the documents hash them: each its own first,
  // from the descriptors in its own table, the largest first, then what
  // is left of the others' (opened again, since their descriptors are in
  // tables of their own).  As many holders hash as the limits allow; the
  // rest only end.
  void planHolders(const HashingLimits& limits) {
    size_t holders = checked_->holders();
    size_t workers = limits.maxWorkers > 0 ? std::min<size_t>(limits.maxWorkers, holders) : holders;
    plan_.workers = static_cast<unsigned>(workers);
    plan_.overlap = limits.overlapReads && cpus_.usable >= 2 * plan_.workers;
    queues_ = std::vector<HolderQueue>(holders);
    for (size_t index : regular_) {
      int holder = documents_[index].holder;
      queues_[holder >= 0 ? static_cast<size_t>(holder) : 0].documents.push_back(index);
    }
  }

  std::vector<HexDigest> runOnHolders() {
    std::vector<std::unique_ptr<HashScratch>> scratch;
    for (unsigned i = 0; i < plan_.workers; ++i)
      scratch.push_back(std::make_unique<HashScratch>(plan_.overlap));
    HashScratch mainScratch(plan_.overlap);
    checked_->startOnHolders([this, &scratch](size_t t) {
      if (t >= plan_.workers) return;
      // The holders checked kept to a CPU each; a large file among many
      // is better left to the scheduler.
      if (!plan_.spread) runOnAnyOf(cpus_.allowed);
      hashQueues(t, *scratch[t]);
    });
    hashStreams(mainScratch);
    checked_->endHolders();
    return finishRun();
  }

  void hashQueues(size_t holder, const HashScratch& scratch) {
    for (size_t k = 0; k < queues_.size(); ++k) {
      HolderQueue& queue = queues_[(holder + k) % queues_.size()];
      ReadAhead readAhead(queue.documents.size());
      for (size_t next; (next = queue.next.fetch_add(1)) < queue.documents.size();) {
        if (shared_.cancelled.load()) return;
        // Only its own queue's descriptors are in this holder's table.
        if (k == 0) readAheadOf(queue, next, static_cast<int>(holder), &readAhead);
        if (!hashRegularFile(queue.documents[next], static_cast<int>(holder), scratch)) return;
      }
    }
  }

  // Asks ahead for the small files after `position` in a holder's own
  // queue, while they are not in the page cache (read_ahead.h).  Only
  // the holder itself uses or closes the descriptors it holds, so no
  // other thread can close one under the advice.
  void readAheadOf(const HolderQueue& queue, size_t position, int holder, ReadAhead* readAhead) {
#if QUORVEX_HAVE_POSIX_FADVISE
    auto heldHere = [this, &queue, holder](size_t i) {
      const CheckedDocuments::Document& document = documents_[queue.documents[i]];
      return document.holder == holder ? document.heldByHolder : -1;
    };
    readAhead->step(
        position, readAheadWindow(documents_[queue.documents[position]].size),
        [&heldHere](size_t i) {
          int fd = heldHere(i);
          return fd >= 0 ? probePageCacheStart(fd) : PageCache::kUnknown;
        },
        [this, &queue, &heldHere](size_t i) {
          int fd = heldHere(i);
          if (fd >= 0)
            posix_fadvise(fd, 0, documents_[queue.documents[i]].size, POSIX_FADV_WILLNEED);
        });
#else
    (void)queue;
    (void)position;
    (void)holder;
    (void)readAhead;
#endif
  }

  void hashRegularFiles(const HashScratch& scratch) {
    for (size_t next; (next = nextRegular_.fetch_add(1)) < regular_.size();) {
      if (shared_.cancelled.load()) return;
      if (!hashRegularFile(regular_[next], -1, scratch)) return;
    }
  }

  // Hashes one regular file on the calling thread, holder `holder` (-1:
  // a worker in the process's table); false when the run must stop.
  bool hashRegularFile(size_t index, int holder, const HashScratch& scratch) {
    CheckedDocuments::Document& document = documents_[index];
    UniqueFd fd = std::move(document.fd);  // this thread's to close now
    if (holder >= 0 && document.holder == holder && document.heldByHolder >= 0)
      fd.reset(std::exchange(document.heldByHolder, -1));
    off_t size = document.size;
    if (!fd) {
      // Not held here: opened again.  Non-blocking: should the path have
      // become a FIFO since, opening it must not wait for a writer.
      fd.reset(open(document.path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
      struct stat info;
      if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
          (!standardInputAvailable() && isStandardInput(info))) {
        fd.reset();
        fail(HashStatus::kReadFailed);
        return false;
      }
      size = info.st_size;
    }
    if (hashIfCold(fd.get(), size, scratch, index)) return true;
      // Read-ahead advice pays only where there is much to read ahead.
#if QUORVEX_HAVE_POSIX_FADVISE
    if (size >= kOverlapMinimumBytes) posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    finish(index, hashDescriptor(fd.get(), ReadMode::kAtOffsets, size, scratch.ctx(), sha256_.get(),
                                 scratch.buffersFor(size), &shared_, hash_(index)));
    return true;
  }

  // Hashes a large file that is not in the page cache with reads in
  // flight, and says so; false (nothing done) for every other file, and
  // when no ring is free or its memory cannot be had.
  bool hashIfCold(int fd, off_t size, const HashScratch& scratch, size_t index) {
    // Probing costs system calls: only where the answer can matter.
    if (size < kReadsInFlightMinimumBytes || largeFiles_ > kReadsInFlightFiles) return false;
    if (chooseReadPath(size, probePageCache(fd, size), true, largeFiles_) !=
        ReadPath::kReadsInFlight)
      return false;
    unsigned char* ring = takeRing();
    if (!ring) return false;
    finish(index, hashWithReadsInFlight(fd, true, scratch.ctx(), sha256_.get(), ring, &shared_,
                                        hash_(index))
                      .status);
    giveBackRing(ring);
    return true;
  }

  // A ring for reads in flight, made when first needed and kept for the
  // next file (so memory stays at kReadsInFlightFiles rings, whichever
  // workers use them); null when all are taken, or when the memory cannot
  // be had: a worker may not end the run, it takes the planned path.
  unsigned char* takeRing() {
    std::lock_guard<std::mutex> lock(ringMutex_);
    if (!freeRings_.empty()) {
      unsigned char* ring = freeRings_.back();
      freeRings_.pop_back();
      return ring;
    }
    if (rings_.size() >= kReadsInFlightFiles) return nullptr;
    void* memory = nullptr;
    if (posix_memalign(&memory, kPageBytes, kInFlightRingBytes) != 0) return nullptr;
    rings_.emplace_back(static_cast<unsigned char*>(memory));
    return rings_.back().get();
  }
  void giveBackRing(unsigned char* ring) {
    std::lock_guard<std::mutex> lock(ringMutex_);
    freeRings_.push_back(ring);
  }

  // In command-line order, each read to its end before the next is opened.
  void hashStreams(const HashScratch& scratch) {
    bool standardInputDrained = false;
    for (size_t index : streams_) {
      if (shared_.cancelled.load()) return;
      const char* path = documents_[index].path;
      if (documents_[index].kind == CheckedDocuments::Kind::kStandardInput) {
        // Read to its end the first time; what is left after is nothing.
        if (standardInputDrained) {
          finish(index, emptyDigest(scratch, index));
          continue;
        }
        struct stat info;
        off_t size = fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
        finish(index,
               hashDescriptor(STDIN_FILENO, ReadMode::kStream, -1, scratch.ctx(), sha256_.get(),
                              scratch.buffersFor(size), &shared_, hash_(index)));
        standardInputDrained = true;
        continue;
      }
      UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
      // Judged again as opened: the path may lead elsewhere than when
      // it was checked.
      if (!fd || (!standardInputAvailable() && isStandardInput(fd.get()))) {
        fail(HashStatus::kReadFailed);
        return;
      }
      finish(index, hashDescriptor(fd.get(), ReadMode::kStream, -1, scratch.ctx(), sha256_.get(),
                                   scratch.buffersFor(0), &shared_, hash_(index)));
    }
  }

  HashStatus emptyDigest(const HashScratch& scratch, size_t index) {
    if (EVP_DigestInit_ex(scratch.ctx(), sha256_.get(), nullptr) != 1 ||
        EVP_DigestFinal_ex(scratch.ctx(), hash_(index), nullptr) != 1)
      return HashStatus::kOutOfMemory;
    return HashStatus::kDone;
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
  std::unique_ptr<EVP_MD, OpenSslMdDeleter> sha256_;
  std::vector<size_t> regular_;
  std::vector<size_t> streams_;
  std::atomic<size_t> nextRegular_{0};
  size_t largeFiles_ = 0;  // regular files of at least kReadsInFlightMinimumBytes
  std::mutex ringMutex_;   // guards the two members below
  std::vector<std::unique_ptr<unsigned char, FreeDeleter>> rings_;
  std::vector<unsigned char*> freeRings_;
  std::vector<HolderQueue> queues_;
  Cpus cpus_ = readCpus();
  HashPlan plan_;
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

std::vector<HexDigest> hashDocuments(const std::vector<const char*>& paths,
                                     const HashingLimits& limits) {
  CheckedDocuments documents(paths);
  return hashDocuments(&documents, limits);
}
