// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "devserver/store/commit_policy.h"
#include "devserver/store/store_committer.h"

// A file store's commits: a writer thread of its own.  `add` queues a
// request and returns; the thread commits what waits, batch after batch
// (kDigestsPerBatch digests at most, at least one request), so that each
// COMMIT's sync to the disk is shared by every request that came
// meanwhile.  When fewer wait than lately, it first gathers a little (half
// a commit's time at most).
//
// Stopping, threads and lifetime: as commit_policy.h says; the writer
// thread tells the outcomes of what it commits.  mutex_ guards queue_.
class CommitThread final : public CommitPolicy {
 public:
  CommitThread(StoreCommitter& committer, const std::atomic<bool>& stopping);
  ~CommitThread() override;  // stop()s

  void add(PendingRegistration pending) override;
  void stop() override;

 private:
  void writeInTurn();

  StoreCommitter& committer_;
  const std::atomic<bool>& stopping_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PendingRegistration> queue_;
  std::thread thread_;  // the writer
};
