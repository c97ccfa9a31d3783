// SPDX-License-Identifier: MIT
#pragma once

#include <openssl/evp.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// SHA-256 of what a file descriptor delivers, read until a read delivers
// nothing, into buffers the caller owns: a stream with read(2), from where it stands; a
// regular file with pread(2) from its start, which leaves the descriptor's
// file position (perhaps shared with another descriptor) where it was.
// No function here ends the run: they run on worker threads as well as on
// the main one, and report.

constexpr size_t kDigestBytes = 32;
constexpr size_t kHexDigestLength = 2 * kDigestBytes;

// The 32 bytes of a SHA-256 digest as 64 lowercase hex characters,
// written to `out`, with no NUL.
void writeHexDigits(const uint8_t* hash, char* out);

// kDone: `hash` holds the digest of everything read.  kReadFailed: a read
// failed.  kOutOfMemory: OpenSSL could not initialise, update or finish
// the digest.  kCancelled: the job was cancelled before the end.
// kChanged (never from the functions here; from a caller that compares
// the file before and after, file_version.h): the file changed while it
// was read.  Unless kDone, `hash` holds nothing.
enum class HashStatus { kDone, kReadFailed, kOutOfMemory, kCancelled, kChanged };

// Read buffers: `count` blocks of `size` bytes each.  With one block the
// descriptor is read and hashed in turn on the calling thread; with more,
// a reader thread fills them while the calling thread hashes.
constexpr size_t kMaxReadBlocks = 4;
struct ReadBuffers {
  unsigned char* blocks[kMaxReadBlocks] = {};
  size_t count = 0;
  size_t size = 0;
};

// Progress shared with the status line and the other workers: bytes
// hashed so far, and a request to stop early.
struct HashCountersAndCancel {
  std::atomic<uint64_t> bytesDone{0};
  std::atomic<bool> cancelled{false};
};

// How a descriptor is read: kStream with read(2) from its file position,
// kAtOffsets with pread(2) from offset 0.
enum class ReadMode { kStream, kAtOffsets };

// Hashes everything `fd` delivers into `hash` (32 bytes), using `ctx`
// (reinitialised here) and `buffers`, both the calling thread's alone
// for the call.  `fd` stays the caller's: it is neither closed nor, for
// kAtOffsets, moved.  The end is the first read that delivers nothing,
// whatever size the file reports: files in /proc and /sys, and some on
// FUSE, say 0 or 4096 and hold more, and deliver it a page at a time.
HashStatus hashDescriptor(int fd, ReadMode mode, EVP_MD_CTX* ctx, const EVP_MD* sha256,
                          const ReadBuffers& buffers, HashCountersAndCancel* shared, uint8_t* hash);
