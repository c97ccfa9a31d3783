// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "devserver/store/store_committer.h"

// Who commits the store's requests, and when: the turns of its one writer.
// Two policies: a file store's writer thread (commit_thread.h), and the
// in-memory store's callers taking turns with a standby thread
// (caller_turns.h).  Both commit through the store's StoreCommitter, one
// batch at a time, and tell each request its outcome once its commit
// returned.
//
// Stopping.  Once the store's `stopping` flag is set, `stop` ends the
// policy's thread, waits until the batch being committed (which the
// committer refuses) has been told, and answers 503 to what still waits;
// a request added later is answered 503 at once.
//
// Threads.  Any thread may call `add`, also while `stop` runs; `stop` and
// the destructor are called from one thread.  Whoever writes alone uses
// the committer.  `done` runs exactly once a request: on the thread that
// committed it, on the caller's (refused at once), or on the thread
// calling `stop`; when `stop` returns, every `done` of a request queued
// before it has run.  `done` must be quick and must not call `add`.
//
// Lifetime.  The committer and the flag are the store's and outlive the
// policy; a policy owns its thread, which its destructor ends.
class CommitPolicy {
 public:
  virtual ~CommitPolicy() = default;

  // The request goes to a commit; its `done` gets the outcome.
  virtual void add(PendingRegistration pending) = 0;
  // See "Stopping" above; `stopping` is set already.
  virtual void stop() = 0;

 protected:
  CommitPolicy() = default;
  CommitPolicy(const CommitPolicy&) = delete;
  CommitPolicy& operator=(const CommitPolicy&) = delete;
};

// A commit takes waiting requests up to this many digests (and at least one).
constexpr size_t kDigestsPerBatch = 100000;

// Answers each of `pendings` 503: the store is stopping.
template <class Pendings>
void refuseStopping(Pendings& pendings) {
  for (PendingRegistration& one : pendings) one.done(stoppingOutcome());
}

// Moves requests from the front of `queue` to `batch` while it holds up to
// `mostDigests` digests, oldest first; with `atLeastOne`, an empty batch
// takes the first whatever its size.  The caller holds the queue's mutex.
void takeOldest(std::deque<PendingRegistration>& queue, std::vector<PendingRegistration>& batch,
                size_t mostDigests, bool atLeastOne);
