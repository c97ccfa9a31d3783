// SPDX-License-Identifier: MIT
// A file that shrinks or grows while it is being hashed, on each way one
// file is read: the buffered path (hash_descriptor.h), in turn or with a
// reader thread, and reads in flight (reads_in_flight.h).  Whatever the
// timing, the hash ends, done, with the digest of a prefix the file held:
// never of bytes it never had (a stale block, zeros past its end, a block
// hashed twice or skipped).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/heap_string.h"
#include "core/unique_fd.h"
#include "digest/hash_descriptor.h"
#include "digest/reads_in_flight.h"
#include "files.h"

namespace {

constexpr size_t kMiB = 1 << 20;
constexpr size_t kBufferedBlockBytes = 256 * 1024;  // the program's
// A change that never lands while the hash runs proves nothing: it is
// tried again, this many times at most.
constexpr int kAttempts = 8;
// A hash of these files takes well under a second, even sanitized.
constexpr auto kDeadline = std::chrono::seconds(60);

struct ReadPathCase {
  const char* name;
  bool inFlight;
  size_t bufferedBlocks;  // the buffered path: 1 read in turn, more with a reader thread
  size_t misalign;        // reads in flight: the ring this far off the page
  bool onTmpfs;
};

const ReadPathCase kReadPaths[] = {
    {"BufferedInTurn", false, 1, 0, false},
    {"BufferedWithAReaderThread", false, kMaxReadBlocks, 0, false},
    {"InFlightDirect", true, 0, 0, false},
    // Where direct reads need aligned blocks they are refused (EINVAL)
    // and read again through the page cache.
    {"InFlightDirectRefused", true, 0, 1, false},
    // A tmpfs has no direct I/O, or takes it without alignment rules.
    {"InFlightOnATmpfs", true, 0, 0, true},
};

// The file holds `before` bytes, then is truncated or appended to so
// that it holds `after`; both are prefixes of the same content.  A growth
// with `piece` set is made a piece at a time, each ending at a page
// boundary: the first at once, each next one as the hash comes within
// `lead` of the end (as far as the path reads ahead of the hash), so that
// the readers meet an end that moves.
struct Change {
  const char* name;
  size_t before;
  size_t after;
  size_t piece;
};

const Change kChanges[] = {
    {"ShrinkToABlockBoundary", 40 * kMiB + 1234, 24 * kMiB, 0},
    {"ShrinkToAnUnalignedLength", 40 * kMiB + 1234, 24 * kMiB + 4321, 0},
    {"ShrinkToNothing", 40 * kMiB + 1234, 0, 0},
    {"GrowFromAnUnalignedLength", 24 * kMiB + 777, 33 * kMiB + 1777, 0},
    {"GrowFromABlockBoundary", 24 * kMiB, 33 * kMiB + 1777, 0},
    {"GrowAsItIsRead", 24 * kMiB + 64 * 1024, 33 * kMiB + 1777, 64 * 1024},
};

std::string pseudoRandom(size_t count) {
  std::mt19937_64 generator(count);
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; i += 8) {
    uint64_t word = generator();
    memcpy(&bytes[i], &word, std::min<size_t>(8, count - i));
  }
  return bytes;
}

// The prefixes of `content` a read may end at while the file goes from
// `lo` bytes to `hi` or back: either size, or any page boundary between,
// since a truncation is seen a page at a time by a read under way, and an
// append a page at a time by any read; block boundaries are page
// boundaries.  Keyed by their raw digests.
std::map<std::string, size_t> prefixDigests(const std::string& content, size_t lo, size_t hi) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<size_t> ends{lo};
  for (size_t end = (lo / page + 1) * page; end < hi; end += page) ends.push_back(end);
  if (hi > lo) ends.push_back(hi);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> running(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(running.get(), EVP_sha256(), nullptr);
  std::map<std::string, size_t> digests;
  size_t hashed = 0;
  for (size_t end : ends) {
    EVP_DigestUpdate(running.get(), content.data() + hashed, end - hashed);
    hashed = end;
    unsigned char digest[kDigestBytes];
    EVP_MD_CTX_copy_ex(copy.get(), running.get());
    EVP_DigestFinal_ex(copy.get(), digest, nullptr);
    digests[std::string(reinterpret_cast<char*>(digest), kDigestBytes)] = end;
  }
  return digests;
}

void PrintTo(const ReadPathCase& path, std::ostream* out) { *out << path.name; }
void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

unsigned char* pageAligned(size_t size) {
  void* memory = nullptr;
  return posix_memalign(&memory, 4096, size) == 0 ? static_cast<unsigned char*>(memory) : nullptr;
}

int lowestFreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY);
  if (fd >= 0) close(fd);
  return fd;
}

// Whether a direct read of `path` into a block `misalign` bytes off the
// page is allowed: what reads in flight should then report.
bool directReadWorks(const std::string& path, size_t misalign) {
#if QUORVEX_HAVE_O_DIRECT
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECT));
  std::unique_ptr<unsigned char, FreeDeleter> block(pageAligned(2 * 4096));
  return fd && block && pread(fd.get(), block.get() + misalign, 4096, 0) >= 0;
#else
  (void)path;
  (void)misalign;
  return false;
#endif
}

bool writeAll(int fd, const char* bytes, size_t count, off_t at) {
  while (count > 0) {
    ssize_t n = pwrite(fd, bytes, count, at);
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

bool makeChange(const Change& change, const std::string& content, int fd, size_t lead,
                const HashCountersAndCancel& shared, const std::atomic<bool>& hashEnded) {
  if (change.after < change.before) return ftruncate(fd, static_cast<off_t>(change.after)) == 0;
  size_t piece = change.piece > 0 ? change.piece : change.after - change.before;
  for (size_t size = change.before; size < change.after && !hashEnded.load();) {
    size_t count = std::min(piece, change.after - size);
    if (!writeAll(fd, content.data() + size, count, static_cast<off_t>(size))) return false;
    size += count;
    while (shared.bytesDone.load() + lead < size && !hashEnded.load()) std::this_thread::yield();
  }
  return true;
}

class FileChangingWhileReadTest : public testing::TestWithParam<std::tuple<ReadPathCase, Change>> {
 protected:
  void SetUp() override { ASSERT_TRUE(sha256_ && ctx_ && memory_); }
  void TearDown() override {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(sha256_);
  }

  // Hashes `fd` the way `path` says; `direct` is set to whether reads in
  // flight read every block directly.
  HashStatus hash(const ReadPathCase& path, int fd, HashCountersAndCancel* shared, uint8_t* digest,
                  bool* direct) {
    *direct = false;
    if (path.inFlight) {
      InFlightOutcome outcome = hashWithReadsInFlight(
          fd, true, ctx_, sha256_, memory_.get() + path.misalign, shared, digest);
      *direct = outcome.direct;
      return outcome.status;
    }
    ReadBuffers buffers;
    buffers.count = path.bufferedBlocks;
    buffers.size = kBufferedBlockBytes;
    for (size_t i = 0; i < buffers.count; ++i)
      buffers.blocks[i] = memory_.get() + i * kBufferedBlockBytes;
    return hashDescriptor(fd, ReadMode::kAtOffsets, ctx_, sha256_, buffers, shared, digest);
  }

  EVP_MD* sha256_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx_ = EVP_MD_CTX_new();
  std::unique_ptr<unsigned char, FreeDeleter> memory_{pageAligned(kInFlightRingBytes + 4096)};
};

// The status of a hash once it ended; one that has not ended within
// kDeadline ends the run, as its thread cannot be joined.
HashStatus endedInTime(std::future<HashStatus>& hashing, const char* path, const char* change) {
  if (hashing.wait_for(kDeadline) != std::future_status::ready) {
    fprintf(stderr, "%s, %s: the hash has not ended after %lld s\n", path, change,
            static_cast<long long>(kDeadline.count()));
    abort();
  }
  return hashing.get();
}

// Another thread truncates or appends to the file as soon as the hash's
// progress shows it has started.
TEST_P(FileChangingWhileReadTest, TheDigestIsOfAPrefixTheFileHeld) {
  const ReadPathCase& path = std::get<0>(GetParam());
  const Change& change = std::get<1>(GetParam());
  struct stat info;
  if (path.onTmpfs && (stat("/dev/shm", &info) != 0 || !S_ISDIR(info.st_mode)))
    GTEST_SKIP() << "no /dev/shm";
  ScratchDir scratch(path.onTmpfs ? "/dev/shm" : "/tmp");
  const std::string file = scratch.path("doc");
  const size_t lo = std::min(change.before, change.after);
  const size_t hi = std::max(change.before, change.after);
  const std::string content = pseudoRandom(hi);
  const std::map<std::string, size_t> prefixes = prefixDigests(content, lo, hi);
  const size_t readAhead =
      path.inFlight ? kInFlightRingBytes : path.bufferedBlocks * kBufferedBlockBytes;

  bool landed = false;
  for (int attempt = 1; attempt <= kAttempts && !landed; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    UniqueFd writer(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writeAll(writer.get(), content.data(), change.before, 0));
    UniqueFd reader(open(file.c_str(), O_RDONLY));
    ASSERT_TRUE(reader);
    const bool directExpected = path.inFlight && directReadWorks(file, path.misalign);
    // A descriptor the hash left open would take this one.
    const int lowestFree = lowestFreeDescriptor();

    HashCountersAndCancel shared;
    std::atomic<bool> hashEnded{false};
    std::atomic<bool> changed{false};
    std::thread changer([&] {
      while (shared.bytesDone.load() == 0 && !hashEnded.load()) std::this_thread::yield();
      changed = makeChange(change, content, writer.get(), readAhead, shared, hashEnded);
    });
    uint8_t digest[kDigestBytes];
    bool direct = false;
    std::future<HashStatus> hashing = std::async(std::launch::async, [&] {
      HashStatus status = hash(path, reader.get(), &shared, digest, &direct);
      hashEnded = true;
      return status;
    });
    HashStatus status = endedInTime(hashing, path.name, change.name);
    changer.join();
    ASSERT_TRUE(changed.load());
    ASSERT_EQ(HashStatus::kDone, status);
    auto prefix = prefixes.find(std::string(reinterpret_cast<char*>(digest), kDigestBytes));
    ASSERT_NE(prefixes.end(), prefix) << "the digest of no prefix between " << lo << " and " << hi
                                      << " bytes; " << shared.bytesDone.load() << " hashed";
    EXPECT_EQ(prefix->second, shared.bytesDone.load());
    EXPECT_EQ(directExpected, direct);
    EXPECT_EQ(lowestFree, lowestFreeDescriptor());
    landed = prefix->second != change.before;
  }
  EXPECT_TRUE(landed) << "the change never landed while the file was read, in " << kAttempts
                      << " attempts";
}

INSTANTIATE_TEST_SUITE_P(
    EveryReadPathEveryChange, FileChangingWhileReadTest,
    testing::Combine(testing::ValuesIn(kReadPaths), testing::ValuesIn(kChanges)),
    [](const testing::TestParamInfo<FileChangingWhileReadTest::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
