// SPDX-License-Identifier: MIT
#include "digest/document_digests.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli.h"
#include "core/heap_string.h"
#include "digest/hash_progress.h"

namespace {

std::string text(const HexDigest& digest) { return std::string(digest.data(), digest.size()); }

TEST(ToHexTest, LowercaseZeroPaddedMostSignificantNibbleFirst) {
  uint8_t hash[32] = {0x00, 0x0f, 0xa0, 0xff};
  HeapString hex(toHex(hash));
  EXPECT_EQ("000fa0ff" + std::string(56, '0'), hex.get());
}

TEST(HashDocumentsTest, KnownDigests) {
  ScratchDir scratch;
  std::string empty = scratch.write("empty", "");
  std::string hello = scratch.write("hello", "Hello, world.\n");
  std::vector<HexDigest> digests = hashDocuments({empty.c_str(), hello.c_str()}, {});
  ASSERT_EQ(2u, digests.size());
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", text(digests[0]));
  EXPECT_EQ("1ab1a2bb8502820a83881a5b66910b819121bafe336d76374637aa4ea7ba2616", text(digests[1]));
}

// Sizes around the read block and the overlap threshold, on every kind of
// pool: one worker hashing in turn, a few, one per CPU, reads overlapped.
TEST(HashDocumentsTest, EveryPoolGivesEachFileItsOwnDigestInOrder) {
  ScratchDir scratch;
  std::vector<std::string> contents;
  for (size_t size : {0u, 1u, 32000u, 512u * 1024 - 1, 512u * 1024, 512u * 1024 + 1,
                      8u * 1024 * 1024 + 5, 3u * 1024 * 1024})
    contents.push_back(randomBytes(size, static_cast<unsigned>(size)));
  for (int i = 0; i < 40; ++i) contents.push_back(randomBytes(i * 997, i));
  std::vector<std::string> files;
  std::vector<const char*> paths;
  for (size_t i = 0; i < contents.size(); ++i)
    files.push_back(scratch.write("doc" + std::to_string(i), contents[i]));
  for (const std::string& file : files) paths.push_back(file.c_str());

  // A few files get a thread each; many share one worker per CPU.
  const HashingLimits pools[] = {{1, false}, {1, true}, {3, false}, {3, true}, {0, true}};
  for (size_t count : {size_t{3}, paths.size()}) {
    std::vector<const char*> some(paths.begin(), paths.begin() + count);
    for (const HashingLimits& pool : pools) {
      std::vector<HexDigest> digests = hashDocuments(some, pool);
      ASSERT_EQ(count, digests.size());
      for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(sha256Hex(contents[i]), text(digests[i]))
            << "file " << i << " of " << count << ", workers " << pool.maxWorkers << ", overlap "
            << pool.overlapReads;
    }
  }
}

// More documents than descriptors may be held: the rest are opened again
// when their turn comes, and every descriptor is closed at the end.
TEST(HashDocumentsTest, MoreDocumentsThanTheDescriptorLimitHolds) {
  ScratchDir scratch;
  std::vector<std::string> files;
  for (int i = 0; i < 300; ++i)
    files.push_back(scratch.write("doc" + std::to_string(i), std::to_string(i)));
  std::vector<const char*> paths;
  for (const std::string& file : files) paths.push_back(file.c_str());
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  struct rlimit low = saved;
  low.rlim_cur = 160;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  std::vector<HexDigest> digests = hashDocuments(paths, {});
  int probe = open("/dev/null", O_RDONLY);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  ASSERT_EQ(files.size(), digests.size());
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(sha256Hex(std::to_string(i)), text(digests[i])) << i;
  // No descriptor was left behind: the lowest free one is as low as before.
  ASSERT_GE(probe, 0);
  EXPECT_LT(probe, 16);
  close(probe);
}

// A regular file is read at its own offsets: the whole file is hashed
// wherever the descriptor stands, and a descriptor that shares its file
// position (a dup, or /dev/fd/N on some systems) is left where it was.
TEST(HashDescriptorTest, ReadingAtOffsetsLeavesTheSharedPositionAlone) {
  ScratchDir scratch;
  std::string content = randomBytes(700 * 1024 + 3, 7);
  std::string file = scratch.write("doc", content);
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_TRUE(sha256 && ctx);
  std::vector<unsigned char> memory(4 * 64 * 1024);
  for (size_t count : {size_t{1}, size_t{4}}) {
    ReadBuffers buffers;
    buffers.count = count;
    buffers.size = 64 * 1024;
    for (size_t i = 0; i < count; ++i) buffers.blocks[i] = memory.data() + i * buffers.size;
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int other = dup(fd);
    ASSERT_EQ(1000, lseek(other, 1000, SEEK_SET));
    HashShared shared;
    uint8_t hash[kDigestBytes];
    ASSERT_EQ(HashStatus::kDone,
              hashDescriptor(fd, ReadMode::kAtOffsets, ctx, sha256, buffers, &shared, hash));
    HeapString hex(toHex(hash));
    EXPECT_EQ(sha256Hex(content), hex.get()) << count << " blocks";
    EXPECT_EQ(1000, lseek(other, 0, SEEK_CUR)) << count << " blocks";
    close(other);
    close(fd);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(sha256);
}

// The same through the workers: a held descriptor that shares its file
// position with another one (as /dev/fd/N opens on macOS) is hashed whole,
// and the other one is left where it stood.
TEST(HashDocumentsTest, AWorkerLeavesASharedFilePositionAlone) {
  ScratchDir scratch;
  std::string content = randomBytes(3 * 256 * 1024 + 5, 11);
  std::string file = scratch.write("doc", content);
  for (HashingLimits limits : {HashingLimits{1, false}, HashingLimits{0, true}}) {
    CheckedDocuments checked({file.c_str(), file.c_str()});
    ASSERT_TRUE(checked.readable());
    CheckedDocuments::Document& first = checked.documents()[0];
    ASSERT_GE(first.fd, 0);
    int other = dup(first.fd);
    ASSERT_EQ(1000, lseek(other, 1000, SEEK_SET));
    std::vector<HexDigest> digests = hashDocuments(&checked, limits);
    ASSERT_EQ(2u, digests.size());
    EXPECT_EQ(sha256Hex(content), text(digests[0])) << limits.maxWorkers << " workers";
    EXPECT_EQ(sha256Hex(content), text(digests[1])) << limits.maxWorkers << " workers";
    EXPECT_EQ(1000, lseek(other, 0, SEEK_CUR)) << limits.maxWorkers << " workers";
    close(other);
  }
}

std::vector<std::string> manyWithOneMissing(const std::string& file, const std::string& missing,
                                            size_t count, size_t at) {
  std::vector<std::string> paths(count, file);
  paths[at] = missing;
  return paths;
}

TEST(HashDocumentsTest, LooksReadableWithoutReading) {
  ScratchDir scratch;
  std::string file = scratch.write("doc", "x");
  std::string fifo = scratch.path("fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::string locked = scratch.write("locked", "x");
  chmod(locked.c_str(), 0);
  struct Case {
    std::vector<std::string> paths;
    bool readable;
  } cases[] = {
      {{}, true},
      {{file, "-", file}, true},
      // Nobody writes to the FIFO: opening it would wait forever.
      {{fifo, file}, true},
      {{file, scratch.path("missing")}, false},
      {{scratch.path(""), file}, false},
      {{file, "/dev/null"}, true},
      {{locked}, geteuid() == 0},  // root may read it anyway
      // Enough to be checked on several threads: every slice counts.
      {std::vector<std::string>(600, file), true},
      {manyWithOneMissing(file, scratch.path("missing"), 600, 599), false},
      {manyWithOneMissing(file, scratch.path("missing"), 600, 0), false},
      {manyWithOneMissing(file, scratch.path("missing"), 600, 300), false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> paths;
    for (const std::string& path : c.paths) paths.push_back(path.c_str());
    EXPECT_EQ(c.readable, CheckedDocuments(paths).readable()) << testing::PrintToString(c.paths);
  }
}

TEST(HashDocumentsDeathTest, UnreadableDocumentEndsTheRun) {
  ScratchDir scratch;
  std::string file = scratch.write("doc", "x");
  EXPECT_EXIT(hashDocuments({file.c_str(), "/nonexistent/quorvex"}, {}), testing::ExitedWithCode(1),
              "^Cannot read file.\n$");
  EXPECT_EXIT(hashDocuments({"/tmp"}, {}), testing::ExitedWithCode(1), "^Cannot read file.\n$");
}

TEST(HashProgressTest, StatusLineText) {
  struct Case {
    size_t done, total;
    uint64_t bytes, totalBytes;
    double seconds;
    const char* line;
  } cases[] = {
      {0, 1, 0, 0, 0, "Hashing: 0 of 1 documents, 0 B"},
      {3, 16, 3ull << 30, 16ull << 30, 2.0,
       "Hashing: 3 of 16 documents, 3.0 GiB of 16.0 GiB, 1.5 GiB/s"},
      {1, 2, 1536, 0, 1.0, "Hashing: 1 of 2 documents, 1.5 KiB, 1.5 KiB/s"},
      {0, 1, 1023, 4096, 0.5, "Hashing: 0 of 1 documents, 1023 B of 4.0 KiB, 2.0 KiB/s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.line, progressText(c.done, c.total, c.bytes, c.totalBytes, c.seconds));
}

}  // namespace
