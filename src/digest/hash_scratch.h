// SPDX-License-Identifier: MIT
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "core/heap_string.h"
#include "digest/hash_descriptor.h"
#include "digest/hash_plan.h"

// One thread's scratch for hashing: a digest context and its read blocks
// of kScratchBlockBytes, page-aligned for direct reads (kMaxReadBlocks of
// them when a reader thread may fill them, else one).  Made up front on
// the main thread, where a failed allocation may end the run, so that no
// worker ever has to; then used by one thread at a time.

constexpr size_t kScratchBlockBytes = size_t{256} * 1024;

struct OpenSslMdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
using Sha256 = std::unique_ptr<EVP_MD, OpenSslMdDeleter>;
// SHA-256 as OpenSSL implements it; ends the run where it cannot be had.
Sha256 fetchSha256();

class HashScratch {
 public:
  explicit HashScratch(bool overlap);

  EVP_MD_CTX* ctx() const { return ctx_.get(); }
  // One block for kInTurn, every block for the other paths.
  const ReadBuffers& buffersFor(ReadPath path) const {
    return path == ReadPath::kInTurn ? one_ : all_;
  }
  // The digest of nothing into `hash` (32 bytes).
  HashStatus emptyDigest(const EVP_MD* sha256, uint8_t* hash) const;

 private:
  struct OpenSslCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, OpenSslCtxDeleter> ctx_;
  std::unique_ptr<unsigned char, FreeDeleter> blocks_;
  ReadBuffers all_;
  ReadBuffers one_;
};
