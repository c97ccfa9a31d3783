// SPDX-License-Identifier: MIT
#include "digest/hash_scratch.h"

#include "core/fatal.h"
#include "core/memory.h"

// Fetches the digest and allocates a context and one contiguous run of blocks, owned by blocks_,
// with all_ and one_ as two views into it.
Sha256 fetchSha256() {
  Sha256 sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  if (!sha256) fatalOutOfMemory();
  return sha256;
}

HashScratch::HashScratch(bool overlap)
    : ctx_(EVP_MD_CTX_new()),
      blocks_(static_cast<unsigned char*>(
          safePageAlignedMalloc(kScratchBlockBytes * (overlap ? kMaxReadBlocks : 1)))) {
  if (!ctx_) fatalOutOfMemory();
  all_.count = overlap ? kMaxReadBlocks : 1;
  all_.size = kScratchBlockBytes;
  for (size_t i = 0; i < all_.count; ++i) all_.blocks[i] = blocks_.get() + i * kScratchBlockBytes;
  // The copy keeps the same block pointers, so one_ is the first block of all_ and shares its
  // memory.
  one_ = all_;
  one_.count = 1;
}

HashStatus HashScratch::emptyDigest(const EVP_MD* sha256, uint8_t* hash) const {
  if (EVP_DigestInit_ex(ctx_.get(), sha256, nullptr) != 1 ||
      EVP_DigestFinal_ex(ctx_.get(), hash, nullptr) != 1)
    return HashStatus::kOutOfMemory;
  return HashStatus::kDone;
}
