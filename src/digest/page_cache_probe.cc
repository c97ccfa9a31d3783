// SPDX-License-Identifier: MIT
#include "digest/page_cache_probe.h"

#include <errno.h>
#if QUORVEX_HAVE_PREADV2 && QUORVEX_HAVE_RWF_NOWAIT
#include <sys/uio.h>
#endif

#include <initializer_list>

namespace {

// Samples a file with one-byte reads that return at once rather than wait for the disk, and stops
// at the first byte that is not cached.
constexpr bool kCanProbe = QUORVEX_HAVE_PREADV2 && QUORVEX_HAVE_RWF_NOWAIT;

PageCache probeByte(int fd, off_t offset) {
#if QUORVEX_HAVE_PREADV2 && QUORVEX_HAVE_RWF_NOWAIT
  char byte;
  struct iovec into = {&byte, 1};
  ssize_t got;
  do {
    got = preadv2(fd, &into, 1, offset, RWF_NOWAIT);
  } while (got < 0 && errno == EINTR);
  // EAGAIN means the byte would have to be waited for; other errors say nothing about the cache.
  if (got < 0) return errno == EAGAIN ? PageCache::kNotCached : PageCache::kUnknown;
  // A read of 0 bytes, at the end of the file, also counts as cached.
  return PageCache::kCached;
#else
  (void)fd;
  (void)offset;
  return PageCache::kUnknown;
#endif
}

}  // namespace

PageCache probePageCache(int fd, off_t size) {
  if (!kCanProbe) return PageCache::kUnknown;
  if (size <= 0) return PageCache::kCached;
  // For 4096 bytes the offsets are 0, 2048 and 4095.
  for (off_t offset : {off_t{0}, size / 2, size - 1}) {
    PageCache answer = probeByte(fd, offset);
    if (answer != PageCache::kCached) return answer;
  }
  return PageCache::kCached;
}

PageCache probePageCacheStart(int fd) { return probeByte(fd, 0); }
