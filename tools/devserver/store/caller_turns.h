// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "devserver/store/commit_policy.h"
#include "devserver/store/store_committer.h"

// The in-memory store's commits: its callers take turns, and a standby
// thread commits what is large or long (a CommitPolicy).
//
// The in-memory store has no disk to wait for, so a caller commits small
// work.  One that finds no other committing takes the lead (an atomic
// flag) and commits the requests waiting, batch after batch of at most a
// thousand digests (about a millisecond each) until none waits or, after a
// few batches, or when what waits first is larger than that, hands what
// still waits to a standby thread, which commits until none waits.  So a
// large registration is stored off the server's threads, and none of
// their connections waits behind it.  Between the pieces of a large one
// the standby commits the small requests that wait (a thousand digests at
// most, each request no larger), past any large one queued before them,
// so that no small request waits for a large one either; it runs at the
// server threads' priority, so that on a CPU it shares with a loop busy
// answering it still commits them promptly.  A caller that finds one
// committing leaves its request to it and returns at once.  With a
// deferral (`deferCommits`), a thread first gathers what it adds, taking
// no lock, while it handles the events it has at hand, and commits that
// once, itself; while another commits it puts that off, a few times, then
// leaves it to that one; while the
// standby commits, it queues each request at once, for the standby.  A
// leader lets go of the lead before it tells its batch's outcomes, which
// wakes other threads and takes longer than a commit.
//
// Nothing left to a leader is lost: a caller raises the count of what
// waits before it tries the lead, and a leader lowers the lead before it
// reads that count (both sequentially consistent), so one of the two sees
// the other.
//
// Stopping, threads and lifetime: as commit_policy.h says, and what a
// thread gathered is refused when that thread commits it or ends;
// `deferCommits` comes before any `add`.  The leader or the standby alone
// uses the committer, and tells the outcomes of what it commits.

class CallerTurns final : public CommitPolicy {
 public:
  // Runs `work` later on the calling thread, once it handled the events it
  // has at hand; false, and `work` not run, on a thread that cannot.
  using Deferral = std::function<bool(std::function<void()> work)>;

  // Starts the standby thread, and has the committer take small requests
  // between the pieces of a large one.
  CallerTurns(StoreCommitter& committer, const std::atomic<bool>& stopping);
  ~CallerTurns() override;  // stop()s

  // What a thread that can put off work adds is committed once it handled
  // its events at hand.
  void deferCommits(Deferral defer) { defer_ = std::move(defer); }
  void add(PendingRegistration pending) override;
  void stop() override;

 private:
  struct ThreadBatch;
  static thread_local ThreadBatch tThreadBatch;

  void enqueue(std::vector<PendingRegistration>& pendings);
  void commitThreadBatch();
  void lead(std::vector<PendingRegistration>& batch, int mostBatches, size_t mostDigests);
  bool handOver(std::vector<PendingRegistration>& batch);
  void takeWaiting(std::vector<PendingRegistration>& batch, size_t mostDigests);
  void takeBatch(std::vector<PendingRegistration>& batch, size_t mostDigests);
  std::vector<PendingRegistration> takeSmall(size_t mostDigests);
  void wakeAll();
  void commitHandedOver();

  StoreCommitter& committer_;
  const std::atomic<bool>& stopping_;
  Deferral defer_;

  std::mutex mutex_;  // guards queue_ and handedOver_ (and queued_'s changes)
  std::condition_variable wake_;
  std::deque<PendingRegistration> queue_;
  std::atomic<size_t> queued_{0};          // queue_.size(), read without the mutex
  std::atomic<bool> leading_{false};       // someone holds the lead
  std::atomic<int> delivering_{0};         // leaders telling a batch
  bool handedOver_ = false;                // the standby thread holds the lead
  std::atomic<bool> standbyLeads_{false};  // ... and commits: nothing is put off for it
  std::thread thread_;                     // the standby
};
