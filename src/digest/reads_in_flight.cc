// SPDX-License-Identifier: MIT
#include "digest/reads_in_flight.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Direct reads need blocks at a page boundary.
constexpr size_t kPageBytes = 4096;

// Whether direct I/O is on for `fd`; sets or clears it.  The flags are
// read back: a system may define O_DIRECT and keep nothing of it through
// F_SETFL (Cygwin keeps only O_APPEND and O_NONBLOCK there).
bool setDirect(int fd, bool on) {
#if QUORVEX_HAVE_O_DIRECT
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  int wanted = on ? flags | O_DIRECT : flags & ~O_DIRECT;
  if (fcntl(fd, F_SETFL, wanted) != 0) return false;
  int now = fcntl(fd, F_GETFL);
  return now >= 0 && (now & O_DIRECT) != 0;
#else
  (void)fd;
  (void)on;
  return false;
#endif
}

// The blocks between the readers and the hashing thread.  Block i goes
// to slot i % kInFlightBlocks; slot s holds block which_[s] (or -1) with
// length_[s] bytes.  mutex_ guards every member below it.
class Ring {
 public:
  Ring(int fd, unsigned char* memory, bool direct) : fd_(fd), memory_(memory), direct_(direct) {
    for (long& block : which_) block = -1;
  }

  bool direct() {
    std::lock_guard<std::mutex> lock(mutex_);
    return direct_ && !fellBack_;
  }

  // One reader: takes the next block, waits for its slot, reads it.
  void readBlocks() {
    for (;;) {
      long block;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        block = next_++;
        changed_.wait(lock, [&] {
          return stop_ || block > end_ || block < hashed_ + static_cast<long>(kInFlightBlocks);
        });
        if (stop_ || block > end_) return;
      }
      unsigned char* into = slot(block);
      ssize_t got =
          readAt(into, static_cast<off_t>(block) * static_cast<off_t>(kInFlightBlockBytes));
      std::lock_guard<std::mutex> lock(mutex_);
      if (got < 0) {
        failed_ = true;
        stop_ = true;
      } else {
        which_[block % kInFlightBlocks] = block;
        length_[block % kInFlightBlocks] = static_cast<size_t>(got);
        if (static_cast<size_t>(got) < kInFlightBlockBytes && block < end_) end_ = block;
      }
      changed_.notify_all();
      if (got < 0) return;
    }
  }

  // The calling thread: hashes block after block until the first short
  // one, which a read delivering nothing ended.
  HashStatus hashBlocks(EVP_MD_CTX* ctx, HashCountersAndCancel* shared) {
    for (long block = 0;; ++block) {
      size_t length;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || which_[block % kInFlightBlocks] == block; });
        if (failed_) return HashStatus::kReadFailed;
        length = length_[block % kInFlightBlocks];
      }
      if (EVP_DigestUpdate(ctx, slot(block), length) != 1) return HashStatus::kOutOfMemory;
      shared->bytesDone.fetch_add(length, std::memory_order_relaxed);
      if (length < kInFlightBlockBytes) return HashStatus::kDone;
      if (shared->cancelled.load(std::memory_order_relaxed)) return HashStatus::kCancelled;
      std::lock_guard<std::mutex> lock(mutex_);
      which_[block % kInFlightBlocks] = -1;
      hashed_ = block + 1;
      changed_.notify_all();
    }
  }

  // Lets every reader go.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }

  // Reads the blocks in turn on the calling thread, when no reader thread
  // could be started.
  HashStatus readAndHashInTurn(EVP_MD_CTX* ctx, HashCountersAndCancel* shared) {
    for (off_t offset = 0;; offset += static_cast<off_t>(kInFlightBlockBytes)) {
      if (shared->cancelled.load(std::memory_order_relaxed)) return HashStatus::kCancelled;
      ssize_t got = readAt(memory_, offset);
      if (got < 0) return HashStatus::kReadFailed;
      if (EVP_DigestUpdate(ctx, memory_, static_cast<size_t>(got)) != 1)
        return HashStatus::kOutOfMemory;
      shared->bytesDone.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
      if (static_cast<size_t>(got) < kInFlightBlockBytes) return HashStatus::kDone;
    }
  }

 private:
  unsigned char* slot(long block) {
    return memory_ + static_cast<size_t>(block % kInFlightBlocks) * kInFlightBlockBytes;
  }

  // A whole block unless the end of the file is in it: the block is
  // filled until a read delivers nothing, since a file may deliver less
  // than asked short of its end.  A direct read the file system refuses
  // turns direct I/O off for every reader and is read again through the
  // page cache; so does a short direct read, whose rest starts off the
  // page, where only the page cache can read it.
  ssize_t readAt(unsigned char* into, off_t offset) {
    size_t got = 0;
    bool retried = false;
    while (got < kInFlightBlockBytes) {
      ssize_t n =
          pread(fd_, into + got, kInFlightBlockBytes - got, offset + static_cast<off_t>(got));
      if (n > 0) {
        got += static_cast<size_t>(n);
        if (got % kPageBytes != 0) leaveDirect();
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno == EINVAL && !retried && fallBack()) {
        retried = true;
        continue;
      }
      return -1;
    }
    return static_cast<ssize_t>(got);
  }

  // Turns direct I/O off for the rest of the file, refused by nothing.
  void leaveDirect() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (direct_ && !fellBack_ && !leftDirect_) {
      leftDirect_ = true;
      setDirect(fd_, false);
    }
  }

  // Turns direct I/O off once; false when it was never on (the EINVAL is
  // then the read's own).
  bool fallBack() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!direct_) return false;
    if (!fellBack_) {
      fellBack_ = true;
      if (!leftDirect_) setDirect(fd_, false);
    }
    return true;
  }

  const int fd_;
  unsigned char* const memory_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool direct_;
  bool fellBack_ = false;    // a direct read was refused
  bool leftDirect_ = false;  // a direct read came back off the page
  long next_ = 0;
  long hashed_ = 0;
  long end_ = LONG_MAX;
  long which_[kInFlightBlocks];
  size_t length_[kInFlightBlocks] = {};
  bool failed_ = false;
  bool stop_ = false;
};

}  // namespace

InFlightOutcome hashWithReadsInFlight(int fd, bool tryDirect, EVP_MD_CTX* ctx, const EVP_MD* sha256,
                                      unsigned char* ring, HashCountersAndCancel* shared,
                                      uint8_t* hash) {
  InFlightOutcome outcome;
  if (EVP_DigestInit_ex(ctx, sha256, nullptr) != 1) {
    outcome.status = HashStatus::kOutOfMemory;
    return outcome;
  }
  bool direct = tryDirect && setDirect(fd, true);
  Ring blocks(fd, ring, direct);
  std::vector<std::thread> readers;
  for (unsigned i = 0; i < kInFlightReaders; ++i) {
    try {
      readers.emplace_back([&blocks] { blocks.readBlocks(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  outcome.status =
      readers.empty() ? blocks.readAndHashInTurn(ctx, shared) : blocks.hashBlocks(ctx, shared);
  blocks.stop();
  for (std::thread& reader : readers) reader.join();
  outcome.direct = blocks.direct();
  if (direct) setDirect(fd, false);
  if (outcome.status == HashStatus::kDone && EVP_DigestFinal_ex(ctx, hash, nullptr) != 1)
    outcome.status = HashStatus::kOutOfMemory;
  return outcome;
}

unsigned char* InFlightRings::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!free_.empty()) {
    unsigned char* ring = free_.back();
    free_.pop_back();
    return ring;
  }
  if (rings_.size() >= most_) return nullptr;
  void* memory = nullptr;
  if (posix_memalign(&memory, kPageBytes, kInFlightRingBytes) != 0) return nullptr;
  rings_.emplace_back(static_cast<unsigned char*>(memory));
  return rings_.back().get();
}

void InFlightRings::giveBack(unsigned char* ring) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(ring);
}
