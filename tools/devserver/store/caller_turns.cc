// SPDX-License-Identifier: MIT
#include "devserver/store/caller_turns.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "devserver/terminate_on_throw.h"

namespace {

// A caller (a server thread, whose connections wait meanwhile) commits
// batches of at most this many digests, about a millisecond of work each;
// a larger request is left to the standby thread, so that no connection
// waits long behind it.
constexpr size_t kMostDigestsACallerCommits = 1000;
// The most batches a caller commits before it hands what still waits to
// the standby thread, so that a steady stream of requests never holds a
// server thread (and the connections it serves) for long.
constexpr int kMostBatchesACallerCommits = 4;
// The most times a thread puts off the commit of what it gathered while
// another commits.  Each time it handles the events it has, so this is
// microseconds, or a few milliseconds on a busy thread.
constexpr int kMostDeferrals = 1000;

}  // namespace

// What a thread gathered for one CallerTurns (the first it used; another's
// requests are committed at once), and how often its commit was put off.
// What a thread that ends still holds is refused.
struct CallerTurns::ThreadBatch {
  CallerTurns* turns = nullptr;
  std::vector<PendingRegistration> pending;
  int deferrals = 0;
  // What can throw here is the refusal's making, at the thread's end.
  ~ThreadBatch() {
    terminateOnThrow([this] { refuseStopping(pending); });
  }
};

thread_local CallerTurns::ThreadBatch CallerTurns::tThreadBatch;

CallerTurns::CallerTurns(StoreCommitter& committer, const std::atomic<bool>& stopping)
    : committer_(committer), stopping_(stopping) {
  thread_ = std::thread([this] { commitHandedOver(); });
  committer_.interleaveWith([this](size_t mostDigests) { return takeSmall(mostDigests); });
}

// What can throw here is answering the requests left.
CallerTurns::~CallerTurns() {
  terminateOnThrow([this] { stop(); });
}

void CallerTurns::stop() {
  wakeAll();
  if (thread_.joinable()) thread_.join();
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return !leading_ && delivering_ == 0; });
  std::deque<PendingRegistration> left;
  left.swap(queue_);
  queued_ = 0;
  lock.unlock();
  refuseStopping(left);
}

void CallerTurns::add(PendingRegistration pending) {
  // Where commits can be put off, a server thread gathers what it takes
  // while handling the events it has at hand, and commits that once;
  // but while the standby commits at length, a request goes to its queue
  // at once, to be taken between two of its pieces, not after the events.
  ThreadBatch& mine = tThreadBatch;
  bool mayGather = !mine.pending.empty() || !standbyLeads_;
  if (defer_ && mayGather && (mine.turns == nullptr || mine.turns == this)) {
    if (stopping_) return pending.done(stoppingOutcome());
    if (!mine.pending.empty() || defer_([this] { commitThreadBatch(); })) {
      mine.turns = this;
      mine.pending.push_back(std::move(pending));
      return;
    }
  }
  std::vector<PendingRegistration> one;
  one.push_back(std::move(pending));
  enqueue(one);
}

// Queues `pendings` after what waits, and has them committed: by this
// caller when no one leads.
void CallerTurns::enqueue(std::vector<PendingRegistration>& pendings) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return refuseStopping(pendings);
  }
  std::move(pendings.begin(), pendings.end(), std::back_inserter(queue_));
  queued_ = queue_.size();
  lock.unlock();
  std::vector<PendingRegistration> none;
  if (!leading_.exchange(true)) lead(none, kMostBatchesACallerCommits, kMostDigestsACallerCommits);
}

// What this thread gathered: committed by this thread, unless another is
// committing, when it is put off again, a few times, so that this thread
// handles its other events meanwhile and its answers need no other thread
// to send them; after that it is left to the one committing.
void CallerTurns::commitThreadBatch() {
  ThreadBatch& mine = tThreadBatch;
  // The standby commits at length, but lets small requests in between
  // its pieces: they wait in its queue, not here.
  if (leading_.load(std::memory_order_relaxed) && !standbyLeads_ && !stopping_ &&
      mine.deferrals < kMostDeferrals && defer_([this] { commitThreadBatch(); })) {
    ++mine.deferrals;
    return;
  }
  std::vector<PendingRegistration> batch;
  batch.swap(mine.pending);
  mine.turns = nullptr;
  mine.deferrals = 0;
  if (stopping_) return refuseStopping(batch);
  // Too large for a caller's commit, or someone took the lead meanwhile:
  // it waits with the rest.
  if (digestsIn(batch) > kMostDigestsACallerCommits || leading_.exchange(true))
    return enqueue(batch);
  lead(batch, kMostBatchesACallerCommits, kMostDigestsACallerCommits);
}

// Holding the lead: commits `batch` with what waits, and what waits after
// it, batch after batch of at most `mostDigests` digests; after
// `mostBatches`, or when what waits first is larger than that, it hands
// the rest over.
void CallerTurns::lead(std::vector<PendingRegistration>& batch, int mostBatches,
                       size_t mostDigests) {
  for (int batches = 0;; ++batches) {
    // Looked at with the lead held: a stop that began either sees the lead
    // (and waits) or is seen here, so no commit starts once stop() returned.
    if (stopping_) {
      refuseStopping(batch);
      leading_ = false;
      return wakeAll();
    }
    if (queued_ > 0) takeWaiting(batch, mostDigests);
    bool tooLarge = batch.empty() && queued_ > 0;
    if ((batches == mostBatches || tooLarge) && handOver(batch)) return;  // the lead goes with it
    if (!batch.empty()) {
      std::vector<StoreOutcome> outcomes = committer_.commit(batch);
      ++delivering_;
      leading_ = false;
      deliver(batch, outcomes);
      batch.clear();
      --delivering_;
    } else {
      leading_ = false;
    }
    if (stopping_) return wakeAll();
    if (queued_ == 0 || leading_.exchange(true)) return;
  }
}

// Gives the lead and `batch` to the standby thread: false when stopping,
// when the standby may be gone.
bool CallerTurns::handOver(std::vector<PendingRegistration>& batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return false;
  queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                std::make_move_iterator(batch.end()));
  queued_ = queue_.size();
  batch.clear();
  handedOver_ = true;
  lock.unlock();
  wake_.notify_all();
  return true;
}

void CallerTurns::takeWaiting(std::vector<PendingRegistration>& batch, size_t mostDigests) {
  std::lock_guard<std::mutex> lock(mutex_);
  takeBatch(batch, mostDigests);
}

// Adds waiting requests to `batch` while it holds up to `mostDigests`
// digests, oldest first (the standby's batch at least one request);
// mutex_ is held.
void CallerTurns::takeBatch(std::vector<PendingRegistration>& batch, size_t mostDigests) {
  takeOldest(queue_, batch, mostDigests, mostDigests >= kDigestsPerBatch);
  queued_ = queue_.size();
}

// The committer, between two pieces of a large request: waiting requests
// of at most a caller's batch each, oldest first, past larger ones, while
// they hold up to `mostDigests` digests in all.
std::vector<PendingRegistration> CallerTurns::takeSmall(size_t mostDigests) {
  std::vector<PendingRegistration> small;
  if (queued_ == 0) return small;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return small;
  size_t digests = 0;
  for (auto it = queue_.begin(); it != queue_.end() && digests < mostDigests;) {
    size_t rows = it->request.hashes.size();
    if (rows > kMostDigestsACallerCommits || digests + rows > mostDigests) {
      ++it;
      continue;
    }
    digests += rows;
    small.push_back(std::move(*it));
    it = queue_.erase(it);
  }
  queued_ = queue_.size();
  return small;
}

// Wakes every thread waiting on wake_.  The mutex is taken first, so
// that a thread that looked and found no reason to wake is waiting by
// now: stop() for the lead and the batches being told, the standby
// thread for the stop.
void CallerTurns::wakeAll() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  wake_.notify_all();
}

void CallerTurns::commitHandedOver() {
  // At the server threads' priority: on a CPU it shares with an event
  // loop busy answering, a lower one left the small requests it commits
  // between a large one's pieces waiting for the loop (a tenth of the CPU
  // at nice +10).
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || handedOver_; });
    if (!handedOver_) return;  // stopping, with nothing handed over
    handedOver_ = false;
    lock.unlock();
    std::vector<PendingRegistration> batch;
    standbyLeads_ = true;
    lead(batch, INT_MAX, kDigestsPerBatch);
    standbyLeads_ = false;
    lock.lock();
  }
}
