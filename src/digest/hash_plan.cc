// SPDX-License-Identifier: MIT
#include "digest/hash_plan.h"

#include <algorithm>

namespace {

// Up to this many regular files per CPU, each gets a thread of its own;
// up to kLargeThreadPerFileFactor where one of them is large, since the
// reads then take the time and the disk keeps busiest with all of them
// read at once: 32 cold files of 64 MiB on 15 CPUs took 0.29 s so, 0.32 s
// with one worker a CPU, whose last round read two files where the first
// read fifteen (cold_cache_bench.py, 20 interleaved runs).
constexpr size_t kThreadPerFileFactor = 2;
constexpr size_t kLargeThreadPerFileFactor = 4;
// A file this large is large: none such, the workers are spread over the
// CPUs, since a worker kept to a busy CPU then waits at most for one
// small file.
constexpr off_t kLargeFileBytes = 8 << 20;

// Workers, readers and pinning from the regular files' sizes alone.
void planWorkers(const std::vector<off_t>& sizes, const HashingFacts& facts, HashPlan* plan) {
  const unsigned cpus = facts.cpus;
  const HashingLimits& limits = facts.limits;
  size_t files = sizes.size();
  bool large = files > 0 && *std::max_element(sizes.begin(), sizes.end()) >= kLargeFileBytes;
  size_t threadEach = (large ? kLargeThreadPerFileFactor : kThreadPerFileFactor) * cpus;
  if (limits.maxWorkers > 0)
    plan->workers =
        static_cast<unsigned>(std::min<size_t>(std::min(limits.maxWorkers, cpus), files));
  else
    plan->workers = static_cast<unsigned>(files <= threadEach ? files : cpus);
  // One worker a CPU for many small files.
  plan->spread = plan->workers == cpus && files > kThreadPerFileFactor * cpus && !large;
  // The holders hash what they checked, as many as the limits allow.
  if (facts.holders > 0)
    plan->workers = static_cast<unsigned>(
        limits.maxWorkers > 0 ? std::min<size_t>(limits.maxWorkers, facts.holders) : facts.holders);
  // A reader thread per worker only where there is a CPU for it.
  plan->overlap = limits.overlapReads && cpus >= 2 * std::max(plan->workers, 1u);
}

// The regular files, the largest first (so that a long file does not
// start last), in one queue or in their holders' (-1: the first one's).
void planQueues(const HashingFacts& facts, HashPlan* plan) {
  std::vector<size_t> regular;
  for (size_t i = 0; i < facts.documents.size(); ++i)
    if (facts.documents[i].regular) regular.push_back(i);
  std::stable_sort(regular.begin(), regular.end(), [&facts](size_t a, size_t b) {
    return facts.documents[a].size > facts.documents[b].size;
  });
  plan->queues.resize(std::max<size_t>(facts.holders, 1));
  for (size_t index : regular) {
    int holder = facts.holders > 0 ? facts.documents[index].holder : -1;
    plan->queues[holder >= 0 ? static_cast<size_t>(holder) : 0].push_back(index);
  }
  plan->onHolders = facts.holders > 0;
}

DocumentPlan planDocument(const DocumentFacts& document, bool overlap, bool fewLargeFiles) {
  DocumentPlan plan;
  off_t size = document.size;
  plan.readsInFlightWhenCold =
      document.regular && size >= kReadsInFlightMinimumBytes && fewLargeFiles;
  if (overlap && size >= kOverlapMinimumBytes) plan.path = ReadPath::kOverlapped;
  plan.adviseSequential = document.regular && size >= kOverlapMinimumBytes;
  return plan;
}

}  // namespace

HashPlan planHashing(const HashingFacts& facts) {
  HashPlan plan;
  std::vector<off_t> sizes;
  size_t largeFiles = 0;
  for (const DocumentFacts& document : facts.documents) {
    if (!document.regular) continue;
    sizes.push_back(document.size);
    largeFiles += document.size >= kReadsInFlightMinimumBytes;
  }
  planWorkers(sizes, facts, &plan);
  planQueues(facts, &plan);
  for (const DocumentFacts& document : facts.documents)
    plan.documents.push_back(
        planDocument(document, plan.overlap, largeFiles <= kReadsInFlightFiles));
  return plan;
}
