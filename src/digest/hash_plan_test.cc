// SPDX-License-Identifier: MIT
#include "digest/hash_plan.h"

#include <gtest/gtest.h>

#include <string>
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

struct Workers {
  unsigned workers;
  bool overlap;
  bool spread;
};

// Regular files of these sizes, checked by no holder.
HashingFacts regularFiles(const std::vector<off_t>& sizes, unsigned cpus, HashingLimits limits) {
  HashingFacts facts;
  for (off_t size : sizes) facts.documents.push_back({true, size, -1});
  facts.cpus = cpus;
  facts.limits = limits;
  return facts;
}

TEST(HashPlanTest, WorkersReaderThreadsAndPinning) {
  const HashingLimits automatic{0, true};
  struct Case {
    const char* what;
    std::vector<off_t> sizes;
    unsigned cpus;
    HashingLimits limits;
    Workers plan;
  } cases[] = {
      {"no regular file: no worker", {}, 4, automatic, {0, true, false}},
      {"no regular file on one CPU", {}, 1, automatic, {0, false, false}},
      {"one file, CPUs to spare: a reader thread", {100 * kMiB}, 4, automatic, {1, true, false}},
      {"one file on one CPU: no reader", {100 * kMiB}, 1, automatic, {1, false, false}},
      {"half as many files as CPUs: readers", filesOf(2, kMiB), 4, automatic, {2, true, false}},
      {"more than half: no readers", filesOf(3, kMiB), 4, automatic, {3, false, false}},
      {"twice the CPUs: a thread each", filesOf(8, kMiB), 4, automatic, {8, false, false}},
      {"more: one worker a CPU, pinned", filesOf(9, kMiB), 4, automatic, {4, false, true}},
      {"a large file among them: a thread each",
       withOne(filesOf(8, kMiB), 8 * kMiB),
       4,
       automatic,
       {9, false, false}},
      {"a large file among four times the CPUs: a thread each",
       withOne(filesOf(15, kMiB), 8 * kMiB),
       4,
       automatic,
       {16, false, false}},
      {"a large file among more: one worker a CPU, not pinned",
       withOne(filesOf(16, kMiB), 8 * kMiB),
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
    HashPlan plan = planHashing(regularFiles(c.sizes, c.cpus, c.limits));
    EXPECT_EQ(c.plan.workers, plan.workers) << c.what;
    EXPECT_EQ(c.plan.overlap, plan.overlap) << c.what;
    EXPECT_EQ(c.plan.spread, plan.spread) << c.what;
    EXPECT_FALSE(plan.onHolders) << c.what;
  }
}

// On holders, the holders hash, as many as the limits allow, whatever the
// number of files; pinning is as it would be without them.
TEST(HashPlanTest, HoldersAreTheWorkers) {
  struct Case {
    const char* what;
    size_t files;
    unsigned cpus;
    size_t holders;
    HashingLimits limits;
    Workers plan;
  } cases[] = {
      {"one holder a CPU, many small files", 300, 4, 4, {0, true}, {4, false, true}},
      {"fewer holders than CPUs: readers", 300, 8, 2, {0, true}, {2, true, true}},
      {"no reader asked for", 300, 8, 2, {0, false}, {2, false, true}},
      {"fewer workers asked than holders", 300, 8, 6, {3, true}, {3, true, false}},
      {"more workers asked than holders", 300, 8, 3, {6, true}, {3, true, false}},
  };
  for (const Case& c : cases) {
    HashingFacts facts = regularFiles(filesOf(c.files, kMiB), c.cpus, c.limits);
    facts.holders = c.holders;
    HashPlan plan = planHashing(facts);
    EXPECT_EQ(c.plan.workers, plan.workers) << c.what;
    EXPECT_EQ(c.plan.overlap, plan.overlap) << c.what;
    EXPECT_EQ(c.plan.spread, plan.spread) << c.what;
    EXPECT_TRUE(plan.onHolders) << c.what;
  }
}

// The largest first, ties in command-line order; streams in no queue; on
// holders, a queue each, the files nobody held in the first.
TEST(HashPlanTest, QueuesTheLargestFirst) {
  HashingFacts facts;
  facts.cpus = 4;
  facts.documents = {{true, 5, 1}, {false, 0, -1}, {true, 9, 0},
                     {true, 5, 1}, {true, 7, -1},  {true, 9, 1}};
  EXPECT_EQ((std::vector<std::vector<size_t>>{{2, 5, 4, 0, 3}}), planHashing(facts).queues);
  facts.holders = 2;
  EXPECT_EQ((std::vector<std::vector<size_t>>{{2, 4}, {5, 0, 3}}), planHashing(facts).queues);
}

// Only a large file among few large files asks the page cache, to leave
// the planned path should it be out of it; many large files never ask.
// A large file has a reader thread where the workers have one.
TEST(HashPlanTest, ReadsInFlightForFewLargeColdFilesOnly) {
  const off_t large = kReadsInFlightMinimumBytes;
  struct Case {
    off_t size;
    size_t largeFiles;  // the file and others as large
    bool overlap;       // whether the workers get a reader thread
    bool readsInFlightWhenCold;
    ReadPath path;
  } cases[] = {
      {large, 1, false, true, ReadPath::kInTurn},
      {large, 1, true, true, ReadPath::kOverlapped},
      {4 * large, kReadsInFlightFiles, true, true, ReadPath::kOverlapped},
      {4 * large, kReadsInFlightFiles + 1, true, false, ReadPath::kOverlapped},
      {4 * large, kReadsInFlightFiles + 1, false, false, ReadPath::kInTurn},
      {large - 1, 1, true, false, ReadPath::kOverlapped},
      {kOverlapMinimumBytes - 1, 1, true, false, ReadPath::kInTurn},
  };
  for (const Case& c : cases) {
    HashingFacts facts;
    facts.cpus = 64;
    facts.limits = {static_cast<unsigned>(c.overlap ? 0 : 1), c.overlap};
    facts.documents.push_back({true, c.size, -1});
    for (size_t i = 1; i < c.largeFiles; ++i) facts.documents.push_back({true, large, -1});
    DocumentPlan plan = planHashing(facts).documents[0];
    std::string label = std::to_string(c.size) + " bytes, " + std::to_string(c.largeFiles) +
                        " large files, overlap " + std::to_string(c.overlap);
    EXPECT_EQ(c.readsInFlightWhenCold, plan.readsInFlightWhenCold) << label;
    EXPECT_EQ(c.path, plan.path) << label;
    EXPECT_EQ(c.size >= kOverlapMinimumBytes, plan.adviseSequential) << label;
  }
}

// A stream is read on the calling thread, with a reader thread only for
// standard input on a large regular file; only regular files are advised.
TEST(HashPlanTest, StreamsAreReadInTurnUnlessLargeAndKnown) {
  HashingFacts facts;
  facts.cpus = 8;
  facts.documents = {{false, 0, -1},
                     {false, kOverlapMinimumBytes, -1},
                     {true, 1, -1},
                     {true, kOverlapMinimumBytes, -1}};
  HashPlan plan = planHashing(facts);
  ASSERT_EQ(4u, plan.documents.size());
  EXPECT_EQ(ReadPath::kInTurn, plan.documents[0].path);
  EXPECT_EQ(ReadPath::kOverlapped, plan.documents[1].path);
  EXPECT_EQ(ReadPath::kInTurn, plan.documents[2].path);
  EXPECT_EQ(ReadPath::kOverlapped, plan.documents[3].path);
  EXPECT_FALSE(plan.documents[1].adviseSequential);
  EXPECT_FALSE(plan.documents[2].adviseSequential);
  EXPECT_TRUE(plan.documents[3].adviseSequential);
}

}  // namespace
