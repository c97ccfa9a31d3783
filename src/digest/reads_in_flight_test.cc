// SPDX-License-Identifier: MIT
#include "digest/reads_in_flight.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "cli.h"
#include "core/heap_string.h"
#include "digest/page_cache_probe.h"

namespace {

// Hashes real files with hashWithReadsInFlight and compares digest, byte count and reported direct
// I/O with values obtained separately. expectEveryWayRight does this for each size and each way of
// reading, on the scratch folder's file system and on a tmpfs; directSupportAt first asks that
// file system what it allows, so the expected outcome fits the machine. Other tests cover
// cancelling, failing reads and the page cache probe.
constexpr size_t kMiB = 1 << 20;

// Owns the digest and one context, which can serve many runs because each run initialises it
// again.
struct Sha256 {
  Sha256() : md(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx(EVP_MD_CTX_new()) {}
  ~Sha256() {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
  }
  EVP_MD* md;
  EVP_MD_CTX* ctx;
};

struct AlignedRing {
  AlignedRing() {
    void* memory = nullptr;
    // The extra 4096 bytes leave room to shift the ring by one byte and still hold all its blocks.
    if (posix_memalign(&memory, 4096, kInFlightRingBytes + 4096) == 0)
      bytes.reset(static_cast<unsigned char*>(memory));
  }
  std::unique_ptr<unsigned char, FreeDeleter> bytes;
};

// Whether the file system under `path` does direct I/O, and refuses a
// direct read into a block that is not page-aligned: asked directly, so
// that the test knows which outcome to expect.
struct DirectSupport {
  bool direct = false;
  bool refusesUnaligned = false;
};
DirectSupport directSupportAt(const std::string& path) {
  DirectSupport support;
#if QUORVEX_HAVE_O_DIRECT
  int fd = open(path.c_str(), O_RDONLY | O_DIRECT);
  // A refused open leaves both answers false, so the page cache is expected for every way.
  if (fd < 0) return support;
  AlignedRing ring;
  support.direct = pread(fd, ring.bytes.get(), 4096, 0) >= 0;
  // One byte past an aligned address is enough to break alignment; this is asked only if the
  // aligned read worked.
  support.refusesUnaligned = support.direct && pread(fd, ring.bytes.get() + 1, 4096, 0) < 0;
  close(fd);
#else
  (void)path;
#endif
  return support;
}

std::string hexOf(const uint8_t* hash) {
  std::string hex(kHexDigestLength, '\0');
  writeHexDigits(hash, &hex[0]);
  return hex;
}

void expectEveryWayRight(const std::string& folder) {
  // Sizes on both sides of a block's and the ring's edges. 8 MiB fills the eight slots, so the
  // empty block that ends the file reuses slot 0; 9 MiB + 777 ends with a short block 9 in slot 1;
  // 17 MiB goes round the ring twice.
  const size_t sizes[] = {0,        1,        4095,           kMiB,     kMiB + 1,
                          3 * kMiB, 8 * kMiB, 9 * kMiB + 777, 17 * kMiB};
  Sha256 sha;
  ASSERT_TRUE(sha.md && sha.ctx);
  AlignedRing ring;
  ASSERT_TRUE(ring.bytes);
  for (size_t size : sizes) {
    std::string content = randomBytes(size, static_cast<unsigned>(size));
    std::string path = folder + "/doc";
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << content; }
    DirectSupport support = directSupportAt(path);
    struct Way {
      const char* what;
      bool tryDirect;
      // Bytes by which the ring is shifted off its page boundary.
      size_t misalign;
      // Expected InFlightOutcome::direct: a single refused read makes it false for the whole run.
      bool direct;
    } ways[] = {
        {"direct, page-aligned blocks", true, 0, support.direct},
        {"through the page cache", false, 0, false},
        {"direct asked, blocks off the page", true, 1, support.direct && !support.refusesUnaligned},
    };
    for (const Way& way : ways) {
      // Opened afresh without O_DIRECT for each way, so the flag check below sees only what this
      // run left behind.
      int fd = open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      HashCountersAndCancel shared;
      uint8_t hash[kDigestBytes];
      InFlightOutcome outcome = hashWithReadsInFlight(
          fd, way.tryDirect, sha.ctx, sha.md, ring.bytes.get() + way.misalign, &shared, hash);
      ASSERT_EQ(HashStatus::kDone, outcome.status) << size << " bytes, " << way.what;
      EXPECT_EQ(sha256Hex(content), hexOf(hash)) << size << " bytes, " << way.what;
      EXPECT_EQ(way.direct, outcome.direct) << size << " bytes, " << way.what;
      EXPECT_EQ(size, shared.bytesDone.load()) << size << " bytes, " << way.what;
#if QUORVEX_HAVE_O_DIRECT
      // The descriptor is left as it came: no direct I/O on it any more.
      EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_DIRECT) << way.what;
#endif
      close(fd);
    }
  }
}

TEST(ReadsInFlightTest, EverySizeEveryWayOnTheTestFileSystem) {
  ScratchDir scratch;
  expectEveryWayRight(scratch.path(""));
}

// A tmpfs may have no direct I/O (EINVAL when it is set) or take it
// without alignment rules; either way the digest is the file's.
TEST(ReadsInFlightTest, EverySizeEveryWayOnATmpfs) {
  struct stat info;
  if (stat("/dev/shm", &info) != 0 || !S_ISDIR(info.st_mode)) GTEST_SKIP() << "no /dev/shm";
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/dev/shm/quorvex-test-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  expectEveryWayRight(folder);
  // The document goes first: rmdir removes only an empty folder.
  unlink((std::string(folder) + "/doc").c_str());
  rmdir(folder);
}

TEST(ReadsInFlightTest, CancelledAndUnreadable) {
  ScratchDir scratch;
  // Ten blocks, because hashBlocks looks at the flag only after a full block; a file shorter than
  // one block would end as kDone.
  std::string path = scratch.write("doc", randomBytes(10 * kMiB, 3));
  Sha256 sha;
  AlignedRing ring;
  uint8_t hash[kDigestBytes];
  {
    int fd = open(path.c_str(), O_RDONLY);
    HashCountersAndCancel shared;
    shared.cancelled.store(true);
    EXPECT_EQ(
        HashStatus::kCancelled,
        hashWithReadsInFlight(fd, true, sha.ctx, sha.md, ring.bytes.get(), &shared, hash).status);
    close(fd);
  }
  {
    // pread on a write-only descriptor fails with EBADF, not the EINVAL that leads to a second try
    // through the page cache.
    int fd = open(path.c_str(), O_WRONLY);  // reads fail
    HashCountersAndCancel shared;
    EXPECT_EQ(
        HashStatus::kReadFailed,
        hashWithReadsInFlight(fd, true, sha.ctx, sha.md, ring.bytes.get(), &shared, hash).status);
    close(fd);
  }
}

// A file that delivers less than a block short of its end, as /proc's
// do a page at a time, is read to a read that delivers nothing.
TEST(ReadsInFlightTest, AFileIsReadToItsEndWhateverItsSizeSays) {
  std::string content;
  std::string path = fileLargerThanItsSize(&content);
  if (path.empty()) GTEST_SKIP() << "no file here holds more than its size says";
  Sha256 sha;
  AlignedRing ring;
  uint8_t hash[kDigestBytes];
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  HashCountersAndCancel shared;
  ASSERT_EQ(
      HashStatus::kDone,
      hashWithReadsInFlight(fd, true, sha.ctx, sha.md, ring.bytes.get(), &shared, hash).status);
  close(fd);
  EXPECT_EQ(sha256Hex(content), hexOf(hash)) << path;
}

// A file just written is in the page cache; once written back and
// dropped from it, it is not.
TEST(PageCacheProbeTest, WarmThenDropped) {
  ScratchDir scratch;
  std::string path = scratch.write("doc", randomBytes(4 * kMiB, 5));
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
#if QUORVEX_HAVE_PREADV2 && QUORVEX_HAVE_RWF_NOWAIT
  EXPECT_EQ(PageCache::kCached, probePageCache(fd, 4 * kMiB));
  // A size of 0 is answered without a read, whatever the file holds.
  EXPECT_EQ(PageCache::kCached, probePageCache(fd, 0));
#if QUORVEX_HAVE_POSIX_FADVISE
  // Written back first, since DONTNEED does not drop pages that are still dirty.
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  PageCache dropped = probePageCache(fd, 4 * kMiB);
  // The advice is only a request: on a tmpfs, for instance, the pages are the file's storage and
  // stay.
  if (dropped == PageCache::kCached) {
    close(fd);
    GTEST_SKIP() << "this file system keeps files in memory";
  }
  EXPECT_EQ(PageCache::kNotCached, dropped);
#endif
#else
  EXPECT_EQ(PageCache::kUnknown, probePageCache(fd, 4 * kMiB));
#endif
  close(fd);
}

}  // namespace
