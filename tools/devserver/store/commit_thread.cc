// SPDX-License-Identifier: MIT
#include "devserver/store/commit_thread.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "devserver/terminate_on_throw.h"

namespace {

// The longest the writer thread waits for more requests to join a commit.
constexpr std::chrono::microseconds kMostGathering{1000};

}  // namespace

CommitThread::CommitThread(StoreCommitter& committer, const std::atomic<bool>& stopping)
    : committer_(committer), stopping_(stopping), thread_([this] { writeInTurn(); }) {}

// What can throw here is answering the requests left.
CommitThread::~CommitThread() {
  terminateOnThrow([this] { stop(); });
}

void CommitThread::stop() {
  // The mutex is taken first, so that a writer that looked and found no
  // reason to wake is waiting by now.
  { std::lock_guard<std::mutex> lock(mutex_); }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::unique_lock<std::mutex> lock(mutex_);
  std::deque<PendingRegistration> left;
  left.swap(queue_);
  lock.unlock();
  refuseStopping(left);
}

void CommitThread::add(PendingRegistration pending) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return pending.done(stoppingOutcome());
  }
  queue_.push_back(std::move(pending));
  lock.unlock();
  wake_.notify_one();
}

void CommitThread::writeInTurn() {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t lastBatch = 0;
  std::chrono::steady_clock::duration lastCommit{};
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // The requests just answered are mostly followed by new ones at once:
    // waiting a little for them (half a commit's time at most) makes one
    // commit of what would be a small one and then a large one.
    if (queue_.size() < lastBatch) {
      auto gather = std::min<std::chrono::steady_clock::duration>(kMostGathering, lastCommit / 2);
      wake_.wait_for(lock, gather, [&] { return stopping_ || queue_.size() >= lastBatch; });
    }
    if (stopping_) return;
    std::vector<PendingRegistration> batch;
    takeOldest(queue_, batch, kDigestsPerBatch, true);
    // The most requests seen together lately: it falls by one a commit.
    lastBatch = std::max(batch.size(), lastBatch > 0 ? lastBatch - 1 : 0);
    lock.unlock();
    auto start = std::chrono::steady_clock::now();
    std::vector<StoreOutcome> outcomes = committer_.commit(batch);
    lastCommit = std::chrono::steady_clock::now() - start;
    deliver(batch, outcomes);
    lock.lock();
  }
}
