// SPDX-License-Identifier: MIT
#include "devserver/store.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <stdexcept>

#include "devserver/log.h"

namespace {

// A commit takes waiting requests up to this many digests (and at least one).
constexpr size_t kDigestsPerBatch = 100000;
// The longest a commit waits for more requests to join it.
constexpr std::chrono::microseconds kMostGathering{1000};
// In memory: the most batches a caller commits before it hands what still
// waits to the standby thread, so that a steady stream of requests never
// holds a server thread (and the connections it serves) for long.
constexpr int kMostBatchesACallerCommits = 4;

// In memory, where commits can be put off: the most times a thread puts
// off the commit of what it gathered while another commits.  Each time
// it handles the events it has, so this is microseconds, or a few
// milliseconds on a busy thread.
constexpr int kMostDeferrals = 1000;

const char kStopping[] = "the server is stopping";

// Answers each of `pendings` 503: the server is stopping.
template <class Pendings>
void refuseStopping(Pendings& pendings) {
  for (PendingRegistration& one : pendings)
    one.done(refusedOutcome(StoreOutcome::kUnavailable, kStopping));
}

}  // namespace

// What a thread gathered for one store (the first it used; another is
// committed at once), and how often its commit was put off.  What a thread
// that ends still holds is refused.
struct RegistrationStore::ThreadBatch {
  RegistrationStore* store = nullptr;
  std::vector<PendingRegistration> pending;
  int deferrals = 0;
  // What can throw here is the refusal's making (out of memory), at the
  // thread's end, with no caller left to tell: that ends the process.
  ~ThreadBatch() {
    try {
      refuseStopping(pending);
    } catch (...) {
      std::terminate();
    }
  }
};

thread_local RegistrationStore::ThreadBatch RegistrationStore::tThreadBatch;

RegistrationStore::RegistrationStore(const std::string& path, size_t memoryLimit,
                                     std::chrono::milliseconds lockWait,
                                     std::chrono::milliseconds checkPeriod)
    : path_(path),
      checkPeriod_(checkPeriod),
      writerWait_{&stopping_, lockWait},
      readerWait_{&stopping_, lockWait},
      checkpointerWait_{&stopping_, lockWait} {
  std::string shownName = path.empty() ? "(memory)" : path;
  try {
    writer_ = openStoreWriter(path, shownName, memoryLimit, &writerWait_);
    reader_ = openStoreConnection(path, shownName, &readerWait_);
    if (!path.empty()) {
      watch_ = std::make_unique<StoreWatch>(path, shownName, lockWait);
      checkpointer_ = openStoreCheckpointer(path, shownName, &checkpointerWait_);
      // It gives way to requests at once rather than hold them up.
      checkpointerWait_.most = std::chrono::milliseconds(0);
    }
    lookup_ = prepare(reader_.get(),
                      "SELECT hash, retrieval_id, lookup_info, registered_at FROM registrations "
                      "WHERE hash = ?1 ORDER BY id LIMIT 1");
    committer_ =
        std::make_unique<StoreCommitter>(writer_.get(), writerWait_, watch_.get(), stopping_);
    if (!path.empty()) {
      writerThread_ = std::thread([this] { writeInTurn(); });
      checkpoints_ = std::thread([this] { checkpointEachPeriod(); });
    } else {
      writerThread_ = std::thread([this] { commitHandedOver(); });
    }
  } catch (...) {
    close();
    throw;
  }
}

RegistrationStore::~RegistrationStore() {
  // What can throw here is answering the requests left (out of memory):
  // there is no caller left to tell, so that ends the process.
  try {
    close();
  } catch (...) {
    std::terminate();
  }
}

void RegistrationStore::stop() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    stopping_ = true;
  }
  // A piece in flight ends now; a piece that starts later sees stopping_.
  if (writer_ != nullptr) sqlite3_interrupt(writer_.get());
  queueWake_.notify_all();
  if (writerThread_.joinable()) writerThread_.join();
  // In memory: the caller committing ends its batch, and what waits is
  // answered here.
  std::unique_lock<std::mutex> lock(queueMutex_);
  queueWake_.wait(lock, [this] { return !leading_ && delivering_ == 0; });
  refuseWaiting(lock);
  // An interrupt that found nothing running stays pending, and would stop
  // the checkpoint that closing the last connection makes; the next
  // statement clears it.
  if (writer_ != nullptr) run(writer_.get(), "SELECT 1");
}

// Answers 503 to every request still waiting, out of `lock` (of
// queueMutex_, held when called, released on return).
void RegistrationStore::refuseWaiting(std::unique_lock<std::mutex>& lock) {
  std::deque<PendingRegistration> left;
  left.swap(queue_);
  lock.unlock();
  refuseStopping(left);
}

// The handles go in reverse order of their making, once no thread uses
// them.
void RegistrationStore::close() {
  stop();
  stopCheckpoints();
  committer_.reset();
  lookup_.reset();
  checkpointer_.reset();
  watch_.reset();
  reader_.reset();
  writer_.reset();
}

void RegistrationStore::stopCheckpoints() {
  if (!checkpoints_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(checkpointMutex_);
    checkpointsStopping_ = true;
  }
  checkpointWake_.notify_all();
  checkpoints_.join();
}

void RegistrationStore::addAsync(RegistrationRequest request,
                                 std::function<void(StoreOutcome)> done) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  if (stopping_) {
    lock.unlock();
    return done(refusedOutcome(StoreOutcome::kUnavailable, kStopping));
  }
  if (!path_.empty()) {
    queue_.push_back({std::move(request), std::move(done)});
    return queueWake_.notify_one();
  }
  // In memory there is no disk to wait for, so a caller commits.  Where
  // commits can be put off, a server thread gathers what it takes while
  // handling the events it has at hand, and commits that once.
  ThreadBatch& mine = tThreadBatch;
  if (defer_ && (mine.store == nullptr || mine.store == this) &&
      (!mine.pending.empty() || defer_([this] { commitThreadBatch(); }))) {
    lock.unlock();
    mine.store = this;
    mine.pending.push_back({std::move(request), std::move(done)});
    return;
  }
  queue_.push_back({std::move(request), std::move(done)});
  if (!leading_) commitWaiting(lock);
}

// What this thread gathered: committed by this thread, unless another is
// committing, when it is put off again, a few times, so that this thread
// handles its other events meanwhile and its answers need no other thread
// to send them; after that it is left to the one committing.
void RegistrationStore::commitThreadBatch() {
  ThreadBatch& mine = tThreadBatch;
  // Put off on a thread that could put it off before.
  auto putOff = [&] {
    if (!leading_.load(std::memory_order_relaxed) || stopping_ ||
        ++mine.deferrals >= kMostDeferrals)
      return false;
    defer_([this] { commitThreadBatch(); });
    return true;
  };
  // Looked at first without the lock, which the one committing needs.
  if (putOff()) return;
  std::unique_lock<std::mutex> lock(queueMutex_);
  if (putOff()) return;
  mine.deferrals = 0;
  mine.store = nullptr;
  std::vector<PendingRegistration> pending;
  pending.swap(mine.pending);
  if (stopping_) {
    lock.unlock();
    return refuseStopping(pending);
  }
  // Its own first: their answers need no other thread.
  queue_.insert(queue_.begin(), std::make_move_iterator(pending.begin()),
                std::make_move_iterator(pending.end()));
  if (!leading_) commitWaiting(lock);
}

// Commits what waits, batch after batch, until nothing does or another
// thread takes the lead; after a few batches it hands the rest to the
// standby thread.  queueMutex_ is held.
void RegistrationStore::commitWaiting(std::unique_lock<std::mutex>& lock) {
  std::vector<PendingRegistration> batch;
  for (int batches = 0; !leading_ && !queue_.empty() && !stopping_; ++batches) {
    leading_ = true;
    if (batches == kMostBatchesACallerCommits) {
      handedOver_ = true;  // leading_ stays set: the standby thread leads now
      return queueWake_.notify_all();
    }
    batch.clear();
    takeBatch(batch);
    lock.unlock();
    std::vector<StoreOutcome> outcomes = committer_->commit(batch);
    lock.lock();
    // Telling the outcomes wakes other threads, which takes longer than a
    // commit: meanwhile the next caller may commit what waits.
    leading_ = false;
    ++delivering_;
    lock.unlock();
    deliver(batch, outcomes);
    lock.lock();
    --delivering_;
  }
  if (stopping_) queueWake_.notify_all();  // stop() waits for the batches committed or told
}

void RegistrationStore::commitHandedOver() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  for (;;) {
    queueWake_.wait(lock, [this] { return stopping_ || handedOver_; });
    if (!handedOver_) break;  // stopping, with nothing handed over
    std::vector<PendingRegistration> batch;
    while (!queue_.empty() && !stopping_) {
      batch.clear();
      takeBatch(batch);
      lock.unlock();
      std::vector<StoreOutcome> outcomes = committer_->commit(batch);
      deliver(batch, outcomes);
      lock.lock();
    }
    handedOver_ = false;
    leading_ = false;
    if (stopping_) {
      queueWake_.notify_all();  // stop() waits for this batch
      break;
    }
  }
}

StoredRegistrations RegistrationStore::add(const RegistrationRequest& request) {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<StoreOutcome> outcome;
  addAsync(request, [&](StoreOutcome given) {
    std::lock_guard<std::mutex> lock(mutex);
    outcome = std::move(given);
    answered.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  answered.wait(lock, [&] { return outcome.has_value(); });
  if (!outcome->ok()) throw StoreError(outcome->status, outcome->message);
  return std::move(outcome->stored);
}

void RegistrationStore::writeInTurn() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  size_t lastBatch = 0;
  std::chrono::steady_clock::duration lastCommit{};
  for (;;) {
    queueWake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // The requests just answered are mostly followed by new ones at once:
    // waiting a little for them (half a commit's time at most) makes one
    // commit of what would be a small one and then a large one.
    if (queue_.size() < lastBatch) {
      auto gather = std::min<std::chrono::steady_clock::duration>(kMostGathering, lastCommit / 2);
      queueWake_.wait_for(lock, gather, [&] { return stopping_ || queue_.size() >= lastBatch; });
    }
    if (stopping_) break;
    std::vector<PendingRegistration> batch;
    takeBatch(batch);
    // The most requests seen together lately: it falls by one a commit.
    lastBatch = std::max(batch.size(), lastBatch > 0 ? lastBatch - 1 : 0);
    lock.unlock();
    auto start = std::chrono::steady_clock::now();
    std::vector<StoreOutcome> outcomes = committer_->commit(batch);
    lastCommit = std::chrono::steady_clock::now() - start;
    deliver(batch, outcomes);
    lock.lock();
  }
  refuseWaiting(lock);
}

// Waiting requests up to kDigestsPerBatch digests (at least one), oldest
// first; queueMutex_ is held.
void RegistrationStore::takeBatch(std::vector<PendingRegistration>& batch) {
  size_t digests = 0;
  while (!queue_.empty() &&
         (batch.empty() || digests + queue_.front().request.hashes.size() <= kDigestsPerBatch)) {
    digests += queue_.front().request.hashes.size();
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
}

void RegistrationStore::checkpointEachPeriod() {
  sqlite3* checkpointer = checkpointer_.get();
  std::unique_lock<std::mutex> lock(checkpointMutex_);
  int framesBefore = -1;
  while (!checkpointWake_.wait_for(lock, checkPeriod_, [this] { return checkpointsStopping_; })) {
    // Before the checkpoint, which would grow a file cut shorter again.
    std::string found;
    if (watch_->isGone(&found)) {
      if (!found.empty()) watch_->sayGone(checkpointer, checkpointerWait_, found);
      continue;
    }
    // Passive: copies what no reader needs any more, never waits for a writer.
    int frames = 0, copied = 0;
    int status = sqlite3_wal_checkpoint_v2(checkpointer, nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                           &frames, &copied);
    // Busy: the writer's own checkpoint (a WAL past 64 MiB) is running.
    if (status == SQLITE_BUSY) continue;
    if (status != SQLITE_OK) {
      logLine(std::string("store: checkpoint: ") + sqlite3_errmsg(checkpointer));
      continue;
    }
    // Idle (nothing written for a period) and all copied: the WAL is
    // emptied, so that a quiet server holds a small one.  A request that
    // comes meanwhile makes it give up (busy), to try again later.
    if (frames > 0 && copied == frames && frames == framesBefore)
      sqlite3_wal_checkpoint_v2(checkpointer, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                nullptr);
    framesBefore = frames;
  }
}

std::optional<Registration> RegistrationStore::find(std::string_view hash) {
  std::lock_guard<std::mutex> lock(readMutex_);
  sqlite3_stmt* lookup = lookup_.get();
  StatementBindings bindings(lookup);
  sqlite3_bind_text(lookup, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  std::optional<Registration> found;
  int status = sqlite3_step(lookup);
  if (status == SQLITE_ROW)
    found = Registration{columnText(lookup, 0), columnText(lookup, 1), columnText(lookup, 2),
                         columnText(lookup, 3)};
  sqlite3_reset(lookup);
  if (status != SQLITE_ROW && status != SQLITE_DONE)
    failWith(reader_.get(), "cannot read the store");
  return found;
}
