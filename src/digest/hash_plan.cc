// SPDX-License-Identifier: MIT
#include "digest/hash_plan.h"

#include <algorithm>
#include <cstddef>

namespace {

// Up to this many regular files per CPU, each gets a thread of its own.
constexpr size_t kThreadPerFileFactor = 2;
// Workers are spread over the CPUs when no file is this large: a worker
// kept to a busy CPU then waits at most for one small file.
constexpr off_t kSpreadMaximumBytes = 8 << 20;

}  // namespace

HashPlan planHashing(const std::vector<off_t>& sizes, unsigned cpus, const HashingLimits& limits) {
  HashPlan plan;
  size_t files = sizes.size();
  if (limits.maxWorkers > 0)
    plan.workers =
        static_cast<unsigned>(std::min<size_t>(std::min(limits.maxWorkers, cpus), files));
  else
    plan.workers = static_cast<unsigned>(files <= kThreadPerFileFactor * cpus ? files : cpus);
  // A reader thread per worker only where there is a CPU for it.
  plan.overlap = limits.overlapReads && cpus >= 2 * std::max(plan.workers, 1u);
  // One worker a CPU for many small files.
  plan.spread = plan.workers == cpus && files > kThreadPerFileFactor * cpus &&
                *std::max_element(sizes.begin(), sizes.end()) < kSpreadMaximumBytes;
  return plan;
}

ReadPath chooseReadPath(off_t size, PageCache cache, bool ringFree, size_t largeFiles) {
  bool cold = cache == PageCache::kNotCached;
  bool few = largeFiles <= kReadsInFlightFiles;
  return size >= kReadsInFlightMinimumBytes && cold && ringFree && few ? ReadPath::kReadsInFlight
                                                                       : ReadPath::kPlanned;
}
