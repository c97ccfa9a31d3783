// SPDX-License-Identifier: MIT
#include "digest/document_digests.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "core/fatal.h"
#include "core/heap_string.h"
#include "core/output.h"
#include "digest/hash_progress.h"

namespace {

constexpr size_t kBlockBytes = 256 * 1024;
constexpr size_t kOverlapBlocks = kMaxReadBlocks;
// Below this a file is read in one or two calls: a reader thread would
// cost more than it saves.
constexpr off_t kOverlapMinimumBytes = 8 << 20;

bool isStandardInput(const char* path) { return strcmp(path, "-") == 0; }

bool namesStandardInput(const char* path) {
  for (const char* name : {"-", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"})
    if (strcmp(path, name) == 0) return true;
  return false;
}

// Whether the stream document at `path` is a terminal.  Opening a
// character device does not wait, and takes no controlling terminal.
bool isTerminal(const char* path) {
  if (namesStandardInput(path)) return isatty(STDIN_FILENO) == 1;
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  bool terminal = isatty(fd) == 1;
  close(fd);
  return terminal;
}

struct OpenSslMdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct OpenSslCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// What one thread hashes with, allocated up front on the main thread so
// that no worker ever has to end the run itself.
class HashingTools {
 public:
  HashingTools(bool overlap)
      : ctx_(EVP_MD_CTX_new()),
        blocks_(
            static_cast<unsigned char*>(safeMalloc(kBlockBytes * (overlap ? kOverlapBlocks : 1)))) {
    if (!ctx_) fatal("Out of memory.\n");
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

// The state of one call of hashDocuments, shared by its threads.
class DigestJob {
 public:
  DigestJob(const std::vector<const char*>& paths, const HashingLimits& limits)
      : paths_(paths), results_(paths.size()), sha256_(EVP_MD_fetch(nullptr, "SHA256", nullptr)) {
    if (!sha256_) fatal("Out of memory.\n");
    uint64_t totalBytes = 0;
    bool sizesKnown = true;
    for (size_t i = 0; i < paths.size(); ++i) {
      struct stat info;
      if (!isStandardInput(paths[i]) && stat(paths[i], &info) == 0 && S_ISREG(info.st_mode)) {
        regular_.push_back(i);
        totalBytes += static_cast<uint64_t>(info.st_size);
      } else {
        streams_.push_back(i);
        sizesKnown = false;
      }
    }
    unsigned cpus = usableCpus();
    unsigned allowed = limits.maxWorkers > 0 ? std::min(limits.maxWorkers, cpus) : cpus;
    workers_ = static_cast<unsigned>(std::min<size_t>(allowed, regular_.size()));
    // A reader thread per worker only where there is a CPU for it.
    overlap_ = limits.overlapReads && cpus >= 2 * std::max(workers_, 1u);
    // A person typing a document must not have a status line drawn over it.
    bool typed = std::any_of(streams_.begin(), streams_.end(),
                             [&paths](size_t i) { return isTerminal(paths[i]); });
    progress_ =
        std::make_unique<HashProgress>(&shared_, paths.size(), sizesKnown ? totalBytes : 0, !typed);
  }

  std::vector<HexDigest> run() {
    std::vector<std::unique_ptr<HashingTools>> tools;
    for (unsigned i = 0; i < workers_; ++i)
      tools.push_back(std::make_unique<HashingTools>(overlap_));
    HashingTools mainTools(overlap_);

    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers_; ++i) {
      try {
        threads.emplace_back([this, &tools, i] { hashRegularFiles(*tools[i]); });
      } catch (const std::system_error&) {
        break;  // fewer workers than planned; the main thread makes up for none at all
      }
    }
    hashStreams(mainTools);
    if (threads.empty()) hashRegularFiles(mainTools);
    for (std::thread& thread : threads) thread.join();
    progress_->stop();

    if (failure_ == HashStatus::kOutOfMemory) fatal("Out of memory.\n");
    if (failure_ != HashStatus::kDone) fatal("Cannot read file.\n");
    return std::move(results_);
  }

 private:
  void hashRegularFiles(const HashingTools& tools) {
    for (size_t next; (next = nextRegular_.fetch_add(1)) < regular_.size();) {
      if (shared_.cancelled.load()) return;
      size_t index = regular_[next];
      // Non-blocking: should the path have become a FIFO since, opening
      // it must not wait for a writer.
      int fd = open(paths_[index], O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      struct stat info;
      if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) close(fd);
        fail(HashStatus::kReadFailed);
        return;
      }
      posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      finish(index, hashDescriptor(fd, tools.ctx(), sha256_.get(), tools.buffersFor(info.st_size),
                                   &shared_, hash_(index)));
      close(fd);
    }
  }

  // In command-line order, each read to its end before the next is opened.
  void hashStreams(const HashingTools& tools) {
    bool standardInputDrained = false;
    for (size_t index : streams_) {
      if (shared_.cancelled.load()) return;
      const char* path = paths_[index];
      if (isStandardInput(path)) {
        // Read to its end the first time; what is left after is nothing.
        if (standardInputDrained) {
          finish(index, emptyDigest(tools, index));
          continue;
        }
        struct stat info;
        off_t size = fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
        finish(index, hashDescriptor(STDIN_FILENO, tools.ctx(), sha256_.get(),
                                     tools.buffersFor(size), &shared_, hash_(index)));
        standardInputDrained = true;
        continue;
      }
      int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        fail(HashStatus::kReadFailed);
        return;
      }
      finish(index, hashDescriptor(fd, tools.ctx(), sha256_.get(), tools.buffersFor(0), &shared_,
                                   hash_(index)));
      close(fd);
    }
  }

  HashStatus emptyDigest(const HashingTools& tools, size_t index) {
    if (EVP_DigestInit_ex(tools.ctx(), sha256_.get(), nullptr) != 1 ||
        EVP_DigestFinal_ex(tools.ctx(), hash_(index), nullptr) != 1)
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

  const std::vector<const char*>& paths_;
  std::vector<HexDigest> results_;
  std::vector<uint8_t> hashes_ = std::vector<uint8_t>(paths_.size() * kDigestBytes);
  std::unique_ptr<EVP_MD, OpenSslMdDeleter> sha256_;
  std::vector<size_t> regular_;
  std::vector<size_t> streams_;
  std::atomic<size_t> nextRegular_{0};
  unsigned workers_ = 0;
  bool overlap_ = false;
  HashShared shared_;
  std::unique_ptr<HashProgress> progress_;
  std::mutex failureMutex_;
  HashStatus failure_ = HashStatus::kDone;
};

}  // namespace

unsigned usableCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

bool documentsLookReadable(const std::vector<const char*>& paths) {
  for (const char* path : paths) {
    if (namesStandardInput(path) && standardInputWasClosed()) return false;
    if (isStandardInput(path)) continue;
    struct stat info;
    if (stat(path, &info) != 0 || S_ISDIR(info.st_mode)) return false;
    if (!S_ISREG(info.st_mode)) continue;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    close(fd);
  }
  return true;
}

std::vector<HexDigest> hashDocuments(const std::vector<const char*>& paths,
                                     const HashingLimits& limits) {
  if (paths.empty()) return {};
  return DigestJob(paths, limits).run();
}
