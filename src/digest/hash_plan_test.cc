// SPDX-License-Identifier: MIT
#include "digest/hash_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr off_t kMiB = 1 << 20;

std::vector<off_t> filesOf(size_t count, off_t size) { return std::vector<off_t>(count, size); }

// Takes the list by value, so the caller's stays as it was. The odd size goes last, where only a
// scan of the whole list finds the largest file.
std::vector<off_t> withOne(std::vector<off_t> sizes, off_t size) {
  sizes.push_back(size);
  return sizes;
}

// Each row fixes all three fields of the plan, because they depend on one another: overlap and
// spread are worked out from the worker count. Nine 1 MiB files on 4 CPUs exceed 2 * 4, so there
// are 4 workers; 4 CPUs are fewer than 2 * 4, so no overlap; and workers equal CPUs with every
// file under 8 MiB, so spread is set.
TEST(HashPlanTest, WorkersReaderThreadsAndPinning) {
  // A maxWorkers of 0 leaves the count to planHashing. With no files it gives 0 workers, yet
  // overlap still depends on the CPUs, since the count is raised to 1 for that test: 4 >= 2 holds,
  // 1 >= 2 does not.
  const HashingLimits automatic{0, true};
  struct Case {
    const char* what;
    std::vector<off_t> sizes;
    unsigned cpus;
    HashingLimits limits;
    HashPlan plan;  // workers, overlap, spread
  } cases[] = {
      {"no regular file: no worker", {}, 4, automatic, {0, true, false}},
      {"no regular file on one CPU", {}, 1, automatic, {0, false, false}},
      {"one file, CPUs to spare: a reader thread", {100 * kMiB}, 4, automatic, {1, true, false}},
      {"one file on one CPU: no reader", {100 * kMiB}, 1, automatic, {1, false, false}},
      {"half as many files as CPUs: readers", filesOf(2, kMiB), 4, automatic, {2, true, false}},
      {"more than half: no readers", filesOf(3, kMiB), 4, automatic, {3, false, false}},
      {"twice the CPUs: a thread each", filesOf(8, kMiB), 4, automatic, {8, false, false}},
      {"more: one worker a CPU, pinned", filesOf(9, kMiB), 4, automatic, {4, false, true}},
      {"a large file among them: not pinned",
       withOne(filesOf(8, kMiB), 8 * kMiB),
       4,
       automatic,
       {4, false, false}},
      {"the largest just below the bound: pinned",
       withOne(filesOf(8, kMiB), 8 * kMiB - 1),
       4,
       automatic,
       {4, false, true}},
      {"one CPU, three files", filesOf(3, 0), 1, automatic, {1, false, true}},
      {"one worker asked for", filesOf(9, kMiB), 4, {1, true}, {1, true, false}},
      {"one worker, no reader asked for", filesOf(9, kMiB), 4, {1, false}, {1, false, false}},
      {"more workers asked than CPUs", filesOf(9, kMiB), 4, {8, true}, {4, false, true}},
      {"more workers asked than files", filesOf(2, kMiB), 8, {4, true}, {2, true, false}},
      {"no reader asked for, CPUs to spare", filesOf(1, kMiB), 8, {0, false}, {1, false, false}},
  };
  for (const Case& c : cases) {
    HashPlan plan = planHashing(c.sizes, c.cpus, c.limits);
    EXPECT_EQ(c.plan.workers, plan.workers) << c.what;
    EXPECT_EQ(c.plan.overlap, plan.overlap) << c.what;
    EXPECT_EQ(c.plan.spread, plan.spread) << c.what;
  }
}

// Only a large file that is not in the page cache leaves the planned path,
// only while a ring is free, and only among few large files; a cache that
// cannot say counts as warm.
TEST(HashPlanTest, ReadsInFlightForFewLargeColdFilesOnly) {
  // The bound is inclusive: a file of exactly this size qualifies, one byte less does not.
  const off_t large = kReadsInFlightMinimumBytes;
  struct Case {
    off_t size;
    PageCache cache;
    bool ringFree;
    // Counts the file being decided on too, so 1 means it is the only large one. Two still
    // qualify, three send each of them down the planned path.
    size_t largeFiles;
    ReadPath path;
  } cases[] = {
      {large, PageCache::kNotCached, true, 1, ReadPath::kReadsInFlight},
      {4 * large, PageCache::kNotCached, true, kReadsInFlightFiles, ReadPath::kReadsInFlight},
      {4 * large, PageCache::kNotCached, true, kReadsInFlightFiles + 1, ReadPath::kPlanned},
      {large - 1, PageCache::kNotCached, true, 1, ReadPath::kPlanned},
      {large, PageCache::kCached, true, 1, ReadPath::kPlanned},
      {large, PageCache::kUnknown, true, 1, ReadPath::kPlanned},
      {large, PageCache::kNotCached, false, 1, ReadPath::kPlanned},
  };
  // Apart from the two accepted rows, each row breaks a single condition, so a failure points at
  // the check that went wrong. The rows have no label, so the message prints their inputs.
  for (const Case& c : cases)
    EXPECT_EQ(c.path, chooseReadPath(c.size, c.cache, c.ringFree, c.largeFiles))
        << c.size << " bytes, cache " << static_cast<int>(c.cache) << ", ring free " << c.ringFree
        << ", " << c.largeFiles << " large files";
}

}  // namespace
