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

#include "devserver/store/store_committer.h"

// Who commits the store's requests, and when: the turns of its one writer.
//
// A file store has a writer thread: `add` queues a request, and the thread
// commits what waits, batch after batch; when fewer wait than lately, it
// first gathers a little (half a commit's time at most).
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
// so that no small request waits for a large one either; it runs at a
// lower priority than the server's threads where a thread's priority is
// its own (Linux), so that on a shared CPU their reading and answering go
// first.  A caller that finds one committing leaves its request to it and
// returns at once.  With a deferral (`deferCommits`), a thread first
// gathers what it adds, taking no lock, while it handles the events it
// has at hand, and commits that once, itself; while another commits it
// puts that off, a few times, then leaves it to that one; while the
// standby commits, it queues each request at once, for the standby.  A
// leader lets go of the lead before it tells its batch's outcomes, which
// wakes other threads and takes longer than a commit.
//
// Nothing left to a leader is lost: a caller raises the count of what
// waits before it tries the lead, and a leader lowers the lead before it
// reads that count (both sequentially consistent), so one of the two sees
// the other.
//
// Stopping.  Once the store's `stopping` flag is set, `stop` ends the
// writer or standby thread, waits until the batch being committed (which
// the committer refuses) has been told, and answers 503 to what still
// waits; a request added later is answered 503 at once.  What a thread
// gathered is refused when that thread commits it or ends.
//
// Threads.  Any thread may call `add`, also while `stop` runs;
// `deferCommits` comes before any `add`; `stop` and the destructor are
// called from one thread.  Whoever writes (the writer thread, the leader,
// the standby) alone uses the committer.  `done` runs exactly once a
// request: on the thread that committed it, on the caller's (refused at
// once), or on the thread calling `stop`; when `stop` returns, every
// `done` of a request queued before it has run.  `done` must be quick and
// must not call `add`.
//
// Lifetime.  The committer and the flag are the store's and outlive the
// turns; the turns own their thread, which the destructor ends.

class CommitTurns {
 public:
  // Runs `work` later on the calling thread, once it handled the events it
  // has at hand; false, and `work` not run, on a thread that cannot.
  using Deferral = std::function<bool(std::function<void()> work)>;
  enum class Writer {
    kThread,  // a thread of its own writes (a file store)
    kCaller,  // callers write, and a standby thread (in memory)
  };

  CommitTurns(StoreCommitter& committer, const std::atomic<bool>& stopping, Writer writer);
  ~CommitTurns();  // stop()s
  CommitTurns(const CommitTurns&) = delete;
  CommitTurns& operator=(const CommitTurns&) = delete;

  // Callers' commits only: what a thread that can put off work adds is
  // committed once it handled its events at hand.
  void deferCommits(Deferral defer) {
    if (writer_ == Writer::kCaller) defer_ = std::move(defer);
  }
  // The request goes to a commit; its `done` gets the outcome.
  void add(PendingRegistration pending);
  // See "Stopping" above; `stopping` is set already.
  void stop();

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
  void writeInTurn();

  StoreCommitter& committer_;
  const std::atomic<bool>& stopping_;
  Writer writer_;
  Deferral defer_;

  std::mutex mutex_;  // guards queue_ and handedOver_ (and queued_'s changes)
  std::condition_variable wake_;
  std::deque<PendingRegistration> queue_;
  std::atomic<size_t> queued_{0};          // queue_.size(), read without the mutex
  std::atomic<bool> leading_{false};       // callers' commits: someone holds the lead
  std::atomic<int> delivering_{0};         // callers' commits: leaders telling a batch
  bool handedOver_ = false;                // the standby thread holds the lead
  std::atomic<bool> standbyLeads_{false};  // ... and commits: nothing is put off for it
  std::thread thread_;                     // the writer thread, or the standby
};
