// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/heap_string.h"

#include "digest/hash_descriptor.h"

// SHA-256 of a regular file that is not in the page cache, read with
// several reads in flight so that the disk is never idle while the calling
// thread hashes.  Reader threads (kInFlightReaders) each read whole blocks
// of kInFlightBlockBytes at their own offsets, block i at i x the block
// size, into a ring of kInFlightBlocks blocks that the caller owns; the
// calling thread hashes the blocks in file order.  A reader starts block i
// only once block i - kInFlightBlocks has been hashed, so memory is the
// ring whatever the file's size.
//
// Direct I/O (O_DIRECT) is asked for where the system has it, so that no
// page-cache copy is made; a file system that refuses it (EINVAL when it
// is set, or on a read) is read through the page cache instead, by the
// same readers.  The blocks must then start at a multiple of the page
// size for direct reads to be allowed; blocks that do not are read
// through the page cache.
//
// A block is read until it is full or a read delivers nothing: the end of
// the file is the first block that a read delivering nothing left short,
// whatever size the file reports.  A short direct read leaves direct I/O
// for the rest of the file, whose next bytes are then off the page.
// Nothing here ends the run; it runs on workers.

constexpr size_t kInFlightBlockBytes = 1 << 20;
constexpr size_t kInFlightBlocks = 8;
constexpr unsigned kInFlightReaders = 4;
constexpr size_t kInFlightRingBytes = kInFlightBlocks * kInFlightBlockBytes;

struct InFlightOutcome {
  HashStatus status = HashStatus::kDone;
  bool direct = false;  // whether direct I/O was refused by no read
};

// Hashes the file open at `fd` into `hash` (32 bytes) with `ctx`
// (reinitialised here).  `ring`: kInFlightRingBytes for the blocks.
// `tryDirect` false reads through the page cache from the start.
InFlightOutcome hashWithReadsInFlight(int fd, bool tryDirect, EVP_MD_CTX* ctx, const EVP_MD* sha256,
                                      unsigned char* ring, HashCountersAndCancel* shared,
                                      uint8_t* hash);

// The rings of one job, made when first needed and kept for the next
// file, so that memory stays at `most` rings whichever workers use them.
// Any thread may take and give back; mutex_ guards the members below it.
class InFlightRings {
 public:
  explicit InFlightRings(size_t most) : most_(most) {}

  // A ring of kInFlightRingBytes, or null when `most` are taken or the
  // memory cannot be had: a worker may not end the run.
  unsigned char* take();
  void giveBack(unsigned char* ring);

 private:
  const size_t most_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<unsigned char, FreeDeleter>> rings_;
  std::vector<unsigned char*> free_;
};
