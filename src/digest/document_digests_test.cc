// SPDX-License-Identifier: MIT
#include "digest/document_digests.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "digest/read_ahead.h"
#include "files.h"

namespace {

std::string text(const HexDigest& digest) { return std::string(digest.data(), digest.size()); }

// The digests of paths not yet checked, as the program gets them.
std::vector<HexDigest> hashPaths(const std::vector<const char*>& paths,
                                 const HashingLimits& limits) {
  CheckedDocuments documents(paths);
  return hashDocuments(&documents, limits);
}

// Written out and dropped from the page cache, where the system allows.
void dropFromThePageCache(const std::vector<std::string>& files) {
#if QUORVEX_HAVE_POSIX_FADVISE
  for (const std::string& file : files) {
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
#else
  (void)files;
#endif
}

TEST(HashDocumentsTest, KnownDigests) {
  ScratchDir scratch;
  std::string empty = scratch.write("empty", "");
  std::string hello = scratch.write("hello", "Hello, world.\n");
  std::vector<HexDigest> digests = hashPaths({empty.c_str(), hello.c_str()}, {});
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
      std::vector<HexDigest> digests = hashPaths(some, pool);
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
  std::vector<HexDigest> digests = hashPaths(paths, {});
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
    ASSERT_TRUE(first.fd);
    int other = dup(first.fd.get());
    ASSERT_EQ(1000, lseek(other, 1000, SEEK_SET));
    std::vector<HexDigest> digests = hashDocuments(&checked, limits);
    ASSERT_EQ(2u, digests.size());
    EXPECT_EQ(sha256Hex(content), text(digests[0])) << limits.maxWorkers << " workers";
    EXPECT_EQ(sha256Hex(content), text(digests[1])) << limits.maxWorkers << " workers";
    EXPECT_EQ(1000, lseek(other, 0, SEEK_CUR)) << limits.maxWorkers << " workers";
    close(other);
  }
}

// Many documents, checked (and, on Linux, held and hashed) by threads with
// a descriptor table each: every pool gives every file its own digest,
// in order, also when the descriptor limit holds fewer than a thread
// checked, and when files shrank or grew after they were checked.
TEST(HashDocumentsTest, ManyDocumentsOnHoldersEveryPoolEveryChange) {
  ScratchDir scratch;
  std::vector<std::string> contents;
  for (int i = 0; i < 3000; ++i)
    contents.push_back(randomBytes(static_cast<size_t>(i % 97) * 41, i));
  contents[7] = randomBytes(9 * 1024 * 1024 + 3, 7);  // large: a reader thread where one is spare
  std::vector<std::string> files;
  std::vector<const char*> paths;
  for (size_t i = 0; i < contents.size(); ++i)
    files.push_back(scratch.write("doc" + std::to_string(i), contents[i]));
  for (const std::string& file : files) paths.push_back(file.c_str());
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  const HashingLimits pools[] = {{1, false}, {3, true}, {0, true}};
  for (rlim_t limit : {saved.rlim_cur, rlim_t{160}}) {
    for (const HashingLimits& pool : pools) {
      std::vector<std::string> now = contents;
      struct rlimit low = saved;
      low.rlim_cur = limit;
      ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
      std::vector<HexDigest> digests;
      {
        CheckedDocuments checked(paths);
        ASSERT_TRUE(checked.readable());
        // Changed once checked: one shrinks, one grows past a read block.
        now[100] = now[100].substr(0, 10);
        now[2999] += randomBytes(300 * 1024, 1);
        std::ofstream(files[100], std::ios::binary | std::ios::trunc) << now[100];
        std::ofstream(files[2999], std::ios::binary | std::ios::trunc) << now[2999];
        digests = hashDocuments(&checked, pool);
      }
      int probe = open("/dev/null", O_RDONLY);
      ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
      ASSERT_EQ(contents.size(), digests.size());
      for (size_t i = 0; i < contents.size(); ++i)
        ASSERT_EQ(sha256Hex(now[i]), text(digests[i]))
            << "file " << i << ", workers " << pool.maxWorkers << ", limit " << limit;
      // Every descriptor was closed: the lowest free one is as low as before.
      ASSERT_GE(probe, 0);
      EXPECT_LT(probe, 16);
      close(probe);
      std::ofstream(files[100], std::ios::binary | std::ios::trunc) << contents[100];
      std::ofstream(files[2999], std::ios::binary | std::ios::trunc) << contents[2999];
    }
  }
}

// Large files out of the page cache, as many as are read with reads in
// flight, among small ones: every digest is the file's.
TEST(HashDocumentsTest, LargeFilesOutOfThePageCache) {
  ScratchDir scratch;
  std::vector<std::string> contents, files;
  std::vector<const char*> paths;
  for (unsigned i = 0; i < kReadsInFlightFiles; ++i) {
    contents.push_back(randomBytes(static_cast<size_t>(kReadsInFlightMinimumBytes) + i * 4099, i));
    files.push_back(scratch.write("large" + std::to_string(i), contents.back()));
  }
  contents.push_back("small");
  files.push_back(scratch.write("small", contents.back()));
  for (const std::string& file : files) paths.push_back(file.c_str());
  for (const HashingLimits& pool : {HashingLimits{1, false}, HashingLimits{0, true}}) {
    dropFromThePageCache(files);
    std::vector<HexDigest> digests = hashPaths(paths, pool);
    ASSERT_EQ(contents.size(), digests.size());
    for (size_t i = 0; i < contents.size(); ++i)
      EXPECT_EQ(sha256Hex(contents[i]), text(digests[i])) << i << ", workers " << pool.maxWorkers;
  }
}

// Many small files out of the page cache, read ahead by the holders that
// hold them, with larger ones among them that are not: every digest is
// the file's, and every descriptor is closed.
TEST(HashDocumentsTest, ManySmallFilesOutOfThePageCache) {
  ScratchDir scratch;
  std::vector<std::string> contents, files;
  std::vector<const char*> paths;
  for (size_t i = 0; i < 1200; ++i) {
    size_t size =
        i % 100 == 7 ? static_cast<size_t>(kReadAheadMaximumFileBytes) + i : i * 37 % 20000;
    contents.push_back(randomBytes(size, static_cast<unsigned>(i)));
    files.push_back(scratch.write("doc" + std::to_string(i), contents.back()));
  }
  for (const std::string& file : files) paths.push_back(file.c_str());
  for (const HashingLimits& pool : {HashingLimits{3, true}, HashingLimits{0, true}}) {
    dropFromThePageCache(files);
    std::vector<HexDigest> digests = hashPaths(paths, pool);
    ASSERT_EQ(contents.size(), digests.size());
    for (size_t i = 0; i < contents.size(); ++i)
      ASSERT_EQ(sha256Hex(contents[i]), text(digests[i])) << i << ", workers " << pool.maxWorkers;
    int probe = open("/dev/null", O_RDONLY);
    ASSERT_GE(probe, 0);
    EXPECT_LT(probe, 16);
    close(probe);
  }
}

// Held by threads with a table of their own, the descriptors of many
// documents leave the process's own table as small as it was.
TEST(HashDocumentsTest, ManyHeldDocumentsLeaveTheProcessTableAlone) {
#if QUORVEX_HAVE_UNSHARE && QUORVEX_HAVE_CLONE_FILES
  ScratchDir scratch;
  std::string file = scratch.write("doc", "x");
  std::vector<const char*> paths(2000, file.c_str());
  CheckedDocuments checked(paths);
  ASSERT_TRUE(checked.readable());
  EXPECT_GT(checked.holders(), 0u);
  int probe = open("/dev/null", O_RDONLY);
  ASSERT_GE(probe, 0);
  EXPECT_LT(probe, 16);
  close(probe);
  std::vector<HexDigest> digests = hashDocuments(&checked, {});
  ASSERT_EQ(2000u, digests.size());
  EXPECT_EQ(sha256Hex("x"), text(digests[1999]));
  EXPECT_EQ(0u, checked.holders());
#else
  GTEST_SKIP() << "no descriptor table of a thread's own on this system";
#endif
}

TEST(HashDocumentsDeathTest, UnreadableDocumentEndsTheRun) {
  ScratchDir scratch;
  std::string file = scratch.write("doc", "x");
  EXPECT_EXIT(hashPaths({file.c_str(), "/nonexistent/quorvex"}, {}), testing::ExitedWithCode(1),
              "^Cannot read file.\n$");
  EXPECT_EXIT(hashPaths({"/tmp"}, {}), testing::ExitedWithCode(1), "^Cannot read file.\n$");
  // Among many, checked on holders.
  std::vector<const char*> many(1000, file.c_str());
  many[600] = "/nonexistent/quorvex";
  EXPECT_EXIT(hashPaths(many, {}), testing::ExitedWithCode(1), "^Cannot read file.\n$");
}

}  // namespace
