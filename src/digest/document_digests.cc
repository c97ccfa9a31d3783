// SPDX-License-Identifier: MIT
#include "digest/document_digests.h"

#include <fcntl.h>
#if QUORVEX_HAVE_SCHED_GETAFFINITY || QUORVEX_HAVE_SCHED_SETAFFINITY
#include <sched.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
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
// Up to this many regular files per CPU, each gets a thread of its own.
constexpr size_t kThreadPerFileFactor = 2;
// Workers are spread over the CPUs when no file is this large.
constexpr off_t kSpreadMaximumBytes = 8 << 20;
// Checking this many documents or more is spread over threads, each taking
// at least a slice this long: the checks are path lookups in the kernel.
constexpr size_t kParallelCheckMinimum = 256;
constexpr size_t kCheckSliceMinimum = 200;
// Descriptors left for everything else the run opens while the documents
// are held (secret files, streams, libcurl's sockets and files).
constexpr rlim_t kDescriptorReserve = 64;
constexpr size_t kMaxHeldDescriptors = 1 << 16;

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

// The CPUs this process may run on, in order; empty where that cannot be
// known or a thread cannot be kept to one.
std::vector<int> allowedCpus() {
  std::vector<int> cpus;
#if QUORVEX_HAVE_SCHED_GETAFFINITY && QUORVEX_HAVE_SCHED_SETAFFINITY
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
#endif
  return cpus;
}

// Keeps the calling thread to `cpu`; nothing where that cannot be done.
void runOnlyOn(int cpu) {
#if QUORVEX_HAVE_SCHED_GETAFFINITY && QUORVEX_HAVE_SCHED_SETAFFINITY
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof one, &one);  // a hint: without it the thread runs anywhere
#else
  (void)cpu;
#endif
}

// Threads started together: each waits until all are started.  Starting a
// thread maps its stack, and a change of mappings while other threads of
// the process run interrupts every CPU they run on; in a virtual machine
// that held up the start of the last workers by milliseconds each.
//
// Spread, thread i runs only on the i-th CPU this process may use (modulo
// their number).  Left to itself the scheduler was seen to put two of 15
// threads woken together on one CPU while another stayed idle, for the
// whole of a 20 ms job; so spreading is for short tasks that each end
// soon, where a thread kept to a CPU that something else also needs costs
// at most one task's time.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join(); }

  // Starts up to `count` threads running work(i) for i = 0, 1, ...; the
  // number started, fewer when the system has no more threads to give.
  template <typename Work>
  size_t start(size_t count, bool spread, Work work) {
    std::vector<int> cpus;
    if (spread) cpus = allowedCpus();
    std::unique_lock<std::shared_mutex> closed(gate_);
    for (size_t i = 0; i < count; ++i) {
      int cpu = cpus.empty() ? -1 : cpus[i % cpus.size()];
      try {
        threads_.emplace_back([this, work, i, cpu] {
          { std::shared_lock<std::shared_mutex> open(gate_); }
          if (cpu >= 0) runOnlyOn(cpu);
          work(i);
        });
      } catch (const std::system_error&) {
        break;
      }
    }
    return threads_.size();
  }
  void join() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::shared_mutex gate_;
  std::vector<std::thread> threads_;
};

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
        blocks_(static_cast<unsigned char*>(
            safePageAlignedMalloc(kBlockBytes * (overlap ? kOverlapBlocks : 1)))) {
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
  DigestJob(CheckedDocuments* checked, const HashingLimits& limits)
      : documents_(checked->documents()),
        results_(documents_.size()),
        sha256_(EVP_MD_fetch(nullptr, "SHA256", nullptr)) {
    if (!sha256_) fatal("Out of memory.\n");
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
    unsigned cpus = usableCpus();
    size_t files = regular_.size();
    if (limits.maxWorkers > 0)
      workers_ = static_cast<unsigned>(std::min<size_t>(std::min(limits.maxWorkers, cpus), files));
    else
      workers_ = static_cast<unsigned>(files <= kThreadPerFileFactor * cpus ? files : cpus);
    // A reader thread per worker only where there is a CPU for it.
    overlap_ = limits.overlapReads && cpus >= 2 * std::max(workers_, 1u);
    // One worker a CPU for many small files (see ThreadGroup); the largest
    // comes first.
    spread_ = workers_ == cpus && files > kThreadPerFileFactor * cpus &&
              documents_[regular_.front()].size < kSpreadMaximumBytes;
    // A person typing a document must not have a status line drawn over it.
    bool typed = std::any_of(streams_.begin(), streams_.end(),
                             [this](size_t i) { return isTerminal(documents_[i].path); });
    progress_ = std::make_unique<HashProgress>(&shared_, documents_.size(),
                                               sizesKnown ? totalBytes : 0, !typed);
  }

  std::vector<HexDigest> run() {
    std::vector<std::unique_ptr<HashingTools>> tools;
    for (unsigned i = 0; i < workers_; ++i)
      tools.push_back(std::make_unique<HashingTools>(overlap_));
    HashingTools mainTools(overlap_);

    ThreadGroup workers;
    // Fewer workers than planned is fine; the main thread makes up for none at all.
    size_t started =
        workers.start(workers_, spread_, [this, &tools](size_t i) { hashRegularFiles(*tools[i]); });
    hashStreams(mainTools);
    if (started == 0) hashRegularFiles(mainTools);
    workers.join();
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
      CheckedDocuments::Document& document = documents_[index];
      int fd = document.fd;
      document.fd = -1;  // this worker's to close now
      off_t size = document.size;
      if (fd < 0) {
        // Not held: opened again.  Non-blocking: should the path have
        // become a FIFO since, opening it must not wait for a writer.
        fd = open(document.path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat info;
        if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
          if (fd >= 0) close(fd);
          fail(HashStatus::kReadFailed);
          return;
        }
        size = info.st_size;
      }
      // Read-ahead advice pays only where there is much to read ahead.
#if QUORVEX_HAVE_POSIX_FADVISE
      if (size >= kOverlapMinimumBytes) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
      finish(index, hashDescriptor(fd, ReadMode::kAtOffsets, tools.ctx(), sha256_.get(),
                                   tools.buffersFor(size), &shared_, hash_(index)));
      close(fd);
    }
  }

  // In command-line order, each read to its end before the next is opened.
  void hashStreams(const HashingTools& tools) {
    bool standardInputDrained = false;
    for (size_t index : streams_) {
      if (shared_.cancelled.load()) return;
      const char* path = documents_[index].path;
      if (documents_[index].kind == CheckedDocuments::Kind::kStandardInput) {
        // Read to its end the first time; what is left after is nothing.
        if (standardInputDrained) {
          finish(index, emptyDigest(tools, index));
          continue;
        }
        struct stat info;
        off_t size = fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
        finish(index, hashDescriptor(STDIN_FILENO, ReadMode::kStream, tools.ctx(), sha256_.get(),
                                     tools.buffersFor(size), &shared_, hash_(index)));
        standardInputDrained = true;
        continue;
      }
      int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        fail(HashStatus::kReadFailed);
        return;
      }
      finish(index, hashDescriptor(fd, ReadMode::kStream, tools.ctx(), sha256_.get(),
                                   tools.buffersFor(0), &shared_, hash_(index)));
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

  std::vector<CheckedDocuments::Document>& documents_;
  std::vector<HexDigest> results_;
  std::vector<uint8_t> hashes_ = std::vector<uint8_t>(documents_.size() * kDigestBytes);
  std::unique_ptr<EVP_MD, OpenSslMdDeleter> sha256_;
  std::vector<size_t> regular_;
  std::vector<size_t> streams_;
  std::atomic<size_t> nextRegular_{0};
  unsigned workers_ = 0;
  bool overlap_ = false;
  bool spread_ = false;
  HashShared shared_;
  std::unique_ptr<HashProgress> progress_;
  std::mutex failureMutex_;
  HashStatus failure_ = HashStatus::kDone;
};

}  // namespace

unsigned usableCpus() {
#if QUORVEX_HAVE_SCHED_GETAFFINITY
  // The CPUs this process may run on (taskset, cgroups' cpusets).
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<unsigned>(online);
  return std::max(1u, std::thread::hardware_concurrency());
}

CheckedDocuments::CheckedDocuments(const std::vector<const char*>& paths)
    : documents_(paths.size()) {
  for (size_t i = 0; i < paths.size(); ++i) documents_[i].path = paths[i];
  // Descriptors are held for the first documents, as many as the limit
  // allows with room left for the rest of the run.
  size_t keepOpen = 0;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > kDescriptorReserve) {
    rlim_t room = limit.rlim_cur - kDescriptorReserve;
    keepOpen = room == RLIM_INFINITY || room > kMaxHeldDescriptors ? kMaxHeldDescriptors
                                                                   : static_cast<size_t>(room);
  }
  size_t count = documents_.size();
  size_t threads = 1;
  if (count >= kParallelCheckMinimum)
    threads = std::min<size_t>(usableCpus(), count / kCheckSliceMinimum);
  // Grows the descriptor table to its final size while this thread is the
  // only one: grown later, with threads sharing it, each step would wait
  // for every CPU to pass through the scheduler.
  if (threads > 1 && std::min(keepOpen, count) > 64) {
    int probe =
        fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(std::min(keepOpen, count)) + 8);
    if (probe >= 0) close(probe);
  }
  size_t slice = (count + threads - 1) / std::max<size_t>(threads, 1);
  ThreadGroup checkers;
  size_t started = checkers.start(threads - 1, true, [this, slice, count, keepOpen](size_t t) {
    check(std::min(count, t * slice), std::min(count, (t + 1) * slice), keepOpen);
  });
  // This thread checks the last slice, and any no thread could be started for.
  check(std::min(count, started * slice), count, keepOpen);
  checkers.join();
  for (const Document& document : documents_) readable_ = readable_ && !document.failed;
}

CheckedDocuments::~CheckedDocuments() {
  for (Document& document : documents_)
    if (document.fd >= 0) close(document.fd);
}

void CheckedDocuments::check(size_t begin, size_t end, size_t keepOpen) {
  for (size_t i = begin; i < end; ++i) {
    Document& document = documents_[i];
    const char* path = document.path;
    if (namesStandardInput(path) && standardInputWasClosed()) {
      document.failed = true;
      continue;
    }
    if (isStandardInput(path)) {
      document.kind = Kind::kStandardInput;
      continue;
    }
    struct stat info;
    if (stat(path, &info) != 0 || S_ISDIR(info.st_mode)) {
      document.failed = true;
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;  // a stream, opened when read
    // Non-blocking: should the path have become a FIFO since the stat,
    // opening it must not wait for a writer.  Whatever it became, reading
    // it at offsets fails then, and the run ends with the usual message.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      document.failed = true;
      continue;
    }
    document.kind = Kind::kRegular;
    document.size = info.st_size;
    if (i < keepOpen) {
      document.fd = fd;
    } else {
      close(fd);
    }
  }
}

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
