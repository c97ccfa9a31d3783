// SPDX-License-Identifier: MIT
#include "digest/hash_descriptor.h"

#include <errno.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/descriptor_io.h"

namespace {

// Where the next block comes from.
class Source {
 public:
  Source(int fd, ReadMode mode) : fd_(fd), mode_(mode) {}

  // One read: what the file delivers, which is hashed rather than waited
  // on.  A short read is no end: a pipe delivers what it has, a file in
  // /proc a page; only a read that delivers nothing ends the input.
  ssize_t readBlock(unsigned char* block, size_t size) {
    for (;;) {
      // A stream the parent left non-blocking is waited for.
      ssize_t n = mode_ == ReadMode::kAtOffsets ? pread(fd_, block, size, offset_)
                                                : readWaiting(fd_, block, size);
      if (n > 0) offset_ += n;
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fd_;
  ReadMode mode_;
  off_t offset_ = 0;
};

HashStatus hashInTurn(Source* source, EVP_MD_CTX* ctx, const ReadBuffers& buffers,
                      HashCountersAndCancel* shared) {
  for (;;) {
    if (shared->cancelled.load(std::memory_order_relaxed)) return HashStatus::kCancelled;
    ssize_t got = source->readBlock(buffers.blocks[0], buffers.size);
    if (got < 0) return HashStatus::kReadFailed;
    if (got == 0) return HashStatus::kDone;
    if (EVP_DigestUpdate(ctx, buffers.blocks[0], static_cast<size_t>(got)) != 1)
      return HashStatus::kOutOfMemory;
    shared->bytesDone.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
  }
}

// A ring of filled blocks between one reader thread and the hashing
// thread.  Block i holds `length_[i]` bytes while `full_[i]` is set; a full
// block of length 0 is where the reader stopped: the end of the input, a
// failed read (readFailed_) or a cancelled job (cancelled_).  mutex_
// guards full_, length_, readFailed_, cancelled_ and abandoned_; a block's
// bytes belong to the reader while it is not full and to the hashing
// thread while it is.
class BlockRing {
 public:
  explicit BlockRing(const ReadBuffers& buffers) : buffers_(buffers) {}

  void readAll(Source* source, HashCountersAndCancel* shared) {
    for (size_t i = 0;; i = (i + 1) % buffers_.count) {
      if (!waitFor(i, false)) return;
      bool cancelled = shared->cancelled.load(std::memory_order_relaxed);
      ssize_t got = cancelled ? 0 : source->readBlock(buffers_.blocks[i], buffers_.size);
      std::lock_guard<std::mutex> lock(mutex_);
      if (got < 0) readFailed_ = true;
      if (cancelled) cancelled_ = true;
      length_[i] = got < 0 ? 0 : static_cast<size_t>(got);
      full_[i] = true;
      changed_.notify_all();
      if (got <= 0) return;
    }
  }

  HashStatus hashAll(EVP_MD_CTX* ctx, HashCountersAndCancel* shared) {
    for (size_t i = 0;; i = (i + 1) % buffers_.count) {
      waitFor(i, true);
      size_t length;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        length = length_[i];
        if (length == 0) {
          if (readFailed_) return HashStatus::kReadFailed;
          return cancelled_ ? HashStatus::kCancelled : HashStatus::kDone;
        }
      }
      if (EVP_DigestUpdate(ctx, buffers_.blocks[i], length) != 1) return HashStatus::kOutOfMemory;
      shared->bytesDone.fetch_add(length, std::memory_order_relaxed);
      std::lock_guard<std::mutex> lock(mutex_);
      full_[i] = false;
      changed_.notify_all();
    }
  }

  // Lets the reader go when the hashing side gives up early.
  void abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
  }

 private:
  // Waits until block i is full (or empty); false if abandoned meanwhile.
  bool waitFor(size_t i, bool full) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return full_[i] == full || abandoned_; });
    return !abandoned_;
  }

  const ReadBuffers& buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool full_[kMaxReadBlocks] = {};
  size_t length_[kMaxReadBlocks] = {};
  bool readFailed_ = false;
  bool cancelled_ = false;
  bool abandoned_ = false;
};

HashStatus hashOverlapped(Source* source, EVP_MD_CTX* ctx, const ReadBuffers& buffers,
                          HashCountersAndCancel* shared) {
  BlockRing ring(buffers);
  std::thread reader;
  try {
    reader = std::thread([&] { ring.readAll(source, shared); });
  } catch (const std::system_error&) {
    return hashInTurn(source, ctx, buffers, shared);  // no thread to spare: read in turn
  }
  HashStatus status = ring.hashAll(ctx, shared);
  ring.abandon();
  reader.join();
  return status;
}

}  // namespace

void writeHexDigits(const uint8_t* hash, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < kDigestBytes; ++i) {
    out[2 * i] = kDigits[hash[i] >> 4];
    out[2 * i + 1] = kDigits[hash[i] & 0x0f];
  }
}

HashStatus hashDescriptor(int fd, ReadMode mode, EVP_MD_CTX* ctx, const EVP_MD* sha256,
                          const ReadBuffers& buffers, HashCountersAndCancel* shared,
                          uint8_t* hash) {
  if (EVP_DigestInit_ex(ctx, sha256, nullptr) != 1) return HashStatus::kOutOfMemory;
  Source source(fd, mode);
  HashStatus status = buffers.count > 1 ? hashOverlapped(&source, ctx, buffers, shared)
                                        : hashInTurn(&source, ctx, buffers, shared);
  if (status != HashStatus::kDone) return status;
  if (EVP_DigestFinal_ex(ctx, hash, nullptr) != 1) return HashStatus::kOutOfMemory;
  return HashStatus::kDone;
}
