// SPDX-License-Identifier: MIT
#include "devserver/store/sqlite_store.h"

#include <chrono>
#include <stdexcept>

#include "devserver/log.h"
#include "devserver/terminate_on_throw.h"

namespace {
constexpr std::chrono::microseconds kMemoryLockRetry{100};
}  // namespace

RegistrationStore::RegistrationStore(const std::string& path, size_t memoryLimit,
                                     std::chrono::milliseconds lockWait,
                                     std::chrono::milliseconds checkPeriod)
    : path_(path.empty() ? path : resolveStorePath(path)),
      checkPeriod_(checkPeriod),
      writerWait_{&stopping_, lockWait},
      readerWait_{&stopping_, lockWait},
      checkpointerWait_{&stopping_, lockWait} {
  std::string shownName = path.empty() ? "(memory)" : path;
  // In memory a lock is held by this process's own writer, a piece at a
  // time, or by a reader for one lookup: tried again at once.
  if (path_.empty()) writerWait_.retry = readerWait_.retry = kMemoryLockRetry;
  try {
    writer_ = openStoreWriter(path_, shownName, memoryLimit, &writerWait_);
    reader_ = openStoreConnection(path_, shownName, &readerWait_);
    if (!path_.empty()) {
      watch_ = std::make_unique<StoreWatch>(path_, shownName, lockWait);
      checkpointer_ = openStoreCheckpointer(path_, shownName, &checkpointerWait_);
      // It gives way to requests at once rather than hold them up.
      checkpointerWait_.most = std::chrono::milliseconds(0);
    }
    lookup_ = prepare(reader_.get(),
                      "SELECT hash, retrieval_id, lookup_info, registered_at FROM registrations "
                      "WHERE hash = ?1 AND id < ?2 ORDER BY id LIMIT 1");
    committer_ = std::make_unique<StoreCommitter>(writer_.get(), writerWait_, watch_.get(),
                                                  stopping_, path_.empty() ? &hidden_ : nullptr);
    turns_ = std::make_unique<CommitTurns>(
        *committer_, stopping_,
        path_.empty() ? CommitTurns::Writer::kCaller : CommitTurns::Writer::kThread);
    if (!path_.empty()) checkpoints_ = std::thread([this] { checkpointEachPeriod(); });
  } catch (...) {
    close();
    throw;
  }
}

// What can throw here is answering the requests left.
RegistrationStore::~RegistrationStore() {
  terminateOnThrow([this] { close(); });
}

void RegistrationStore::stop() {
  stopping_ = true;
  // A piece in flight ends now; a piece that starts later sees stopping_.
  if (writer_ != nullptr) sqlite3_interrupt(writer_.get());
  if (turns_ != nullptr) turns_->stop();
  // An interrupt that found nothing running stays pending, and would stop
  // the checkpoint that closing the last connection makes; the next
  // statement clears it.
  if (writer_ != nullptr) run(writer_.get(), "SELECT 1");
}

// The handles go in reverse order of their making, once no thread uses
// them.
void RegistrationStore::close() {
  stop();
  stopCheckpoints();
  turns_.reset();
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
  turns_->add({std::move(request), std::move(done)});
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
  return hidden_.visibleBelow([&](sqlite3_int64 below) {
    sqlite3_bind_int64(lookup, 2, below);
    std::optional<Registration> found;
    int status = sqlite3_step(lookup);
    if (status == SQLITE_ROW)
      found = Registration{columnText(lookup, 0), columnText(lookup, 1), columnText(lookup, 2),
                           columnText(lookup, 3)};
    sqlite3_reset(lookup);
    if (status != SQLITE_ROW && status != SQLITE_DONE)
      failWith(reader_.get(), "cannot read the store");
    return found;
  });
}
