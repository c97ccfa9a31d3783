// SPDX-License-Identifier: MIT
#include "devserver/store/commit_policy.h"

#include <utility>

void takeOldest(std::deque<PendingRegistration>& queue, std::vector<PendingRegistration>& batch,
                size_t mostDigests, bool atLeastOne) {
  // What the batch already holds counts: at 600 digests of 1000, a request of 500 stays queued,
  // with all behind it.
  size_t digests = digestsIn(batch);
  while (!queue.empty() && ((atLeastOne && batch.empty()) ||
                            digests + queue.front().request.hashes.size() <= mostDigests)) {
    // Counted first: the move may empty the hashes.
    digests += queue.front().request.hashes.size();
    batch.push_back(std::move(queue.front()));
    queue.pop_front();
  }
}
