// SPDX-License-Identifier: MIT
#include "devserver/store/sqlite_store.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "devserver/store/commit_thread.h"
#include "devserver/terminate_on_throw.h"

namespace {
constexpr std::chrono::microseconds kMemoryLockRetry{100};
}  // namespace

SqliteStore::SqliteStore(const std::string& path, size_t memoryLimit,
                         std::chrono::milliseconds lockWait, std::chrono::milliseconds checkPeriod)
    : path_(path.empty() ? path : resolveStorePath(path)),
      writerWait_{&stopping_, lockWait},
      readerWait_{&stopping_, lockWait} {
  std::string shownName = path.empty() ? "(memory)" : path;
  // In memory a lock is held by this process's own writer, a piece at a
  // time, or by a reader for one lookup: tried again at once.
  if (path_.empty()) writerWait_.retry = readerWait_.retry = kMemoryLockRetry;
  try {
    writer_ = openStoreWriter(path_, shownName, memoryLimit, &writerWait_);
    reader_ = openStoreConnection(path_, shownName, &readerWait_);
    if (!path_.empty()) watch_ = std::make_unique<StoreWatch>(path_, shownName, lockWait);
    lookup_ = prepare(reader_.get(),
                      "SELECT hash, retrieval_id, lookup_info, registered_at FROM registrations "
                      "WHERE hash = ?1 AND id < ?2 ORDER BY id LIMIT 1");
    committer_ = std::make_unique<StoreCommitter>(writer_.get(), writerWait_, watch_.get(),
                                                  stopping_, path_.empty() ? &hidden_ : nullptr);
    if (path_.empty()) {
      auto callers = std::make_unique<CallerTurns>(*committer_, stopping_);
      callerTurns_ = callers.get();
      turns_ = std::move(callers);
    } else {
      turns_ = std::make_unique<CommitThread>(*committer_, stopping_);
      checkpoints_ = std::make_unique<StoreCheckpoints>(path_, shownName, *watch_, stopping_,
                                                        lockWait, checkPeriod);
    }
  } catch (...) {
    close();
    throw;
  }
}

// What can throw here is answering the requests left.
SqliteStore::~SqliteStore() {
  terminateOnThrow([this] { close(); });
}

void SqliteStore::stop() {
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
void SqliteStore::close() {
  stop();
  checkpoints_.reset();
  callerTurns_ = nullptr;
  turns_.reset();
  committer_.reset();
  lookup_.reset();
  watch_.reset();
  reader_.reset();
  writer_.reset();
}

void SqliteStore::addAsync(RegistrationRequest request, std::function<void(StoreOutcome)> done) {
  turns_->add({std::move(request), std::move(done)});
}

std::optional<Registration> SqliteStore::find(std::string_view hash) {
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
