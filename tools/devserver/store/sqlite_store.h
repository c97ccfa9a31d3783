// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "devserver/registration.h"
#include "devserver/store/caller_turns.h"
#include "devserver/store/commit_policy.h"
#include "devserver/store/registration_store.h"
#include "devserver/store/sqlite_handle.h"
#include "devserver/store/store_checkpoints.h"
#include "devserver/store/store_committer.h"
#include "devserver/store/store_opener.h"
#include "devserver/store/store_pieces.h"
#include "devserver/store/store_watch.h"

// The store (registration_store.h) as this server keeps it: every
// registration acknowledged so far, in an SQLite database, the file
// `--store` names or one in this process's memory.
//
// Durability.  One writer at a time commits: it takes requests waiting,
// runs them in one `BEGIN IMMEDIATE` ... `COMMIT` (a request that fails
// fails alone), and tells each request its outcome only after that COMMIT
// returned.  A file store has a writer thread (commit_thread.h), and
// runs with `synchronous=FULL` in WAL mode, and `fullfsync` with
// `checkpoint_fullfsync` (macOS: the drive's cache is flushed too, which
// makes each commit slower there), so a COMMIT that returned is on the
// disk, through a power cut as well as a kill.  The in-memory store has no
// disk to wait for, so its callers commit small batches, in turns
// (caller_turns.h), and a standby thread the rest; with `deferCommits`, a
// server thread gathers what it adds while it handles the events it has
// at hand, and commits that once.  An in-memory database lets no reader
// in while a transaction writes, so a batch of more than a thousand rows
// is stored 250 rows a transaction, hidden from `find` until all are in
// and then shown at once (store_pieces.h); small requests that come
// meanwhile are committed between its pieces, and told at once.  A
// request's registrations are all stored or none, and are found all or
// none.
//
// Stopping.  Rows are inserted a piece at a time; `stop()` interrupts the
// piece in flight (sqlite3_interrupt), rolls back everything not
// committed, and answers every request not yet answered with 503.
//
// Locks held elsewhere (another process, say).  A connection waits for
// one at most the lock wait; a commit no longer than the last deadline of
// its requests, and past a second says so in the log, once.  Every wait
// ends as soon as `stop()` begins.
//
// The file.  Its path is resolved once, at start (store_opener.h): a
// store named through a symlink is the link's target from then on.  At
// open, `PRAGMA quick_check`: a malformed store is refused.  While
// serving, the path's device, inode, link count and size are checked
// each `checkPeriod` (a second), before every COMMIT and after it, and so
// are the device, inode and link count of its WAL and shared-memory file
// (`-wal`, `-shm`); once the file is unlinked, replaced by another or cut
// shorter, or one of the other two unlinked or replaced, the store is
// "gone": every later registration fails with 503 (verifications still
// read the files the store has open), and one log line says so.  Gone
// for its WAL or shared-memory file, the store first copies what its WAL
// holds into the file (a checkpoint through the WAL it has open, which a
// restart would no longer find), and the log line says whether it could.
// A commit that returned before the store was found gone is acknowledged
// only once so copied.  The WAL is checkpointed each period by a thread of
// its own (store_checkpoints.h), emptied when the server is idle or
// starts, and kept near 64 MiB under steady writes.
//
// Bounds.  The in-memory store holds at most `memoryLimit` bytes of
// database pages: a request that would pass it fails with 507 and nothing
// of it is kept; what was stored before stays stored and verifiable.
//
// Pieces.  store_opener opens the connections (schema, pragmas),
// StoreCommitter commits a batch, a CommitPolicy decides who commits when
// (a file store's CommitThread, the in-memory store's CallerTurns),
// StoreWatch watches the files and StoreCheckpoints copies the WAL into
// the file; each SQLite handle has an owner (sqlite_handle.h).
//
// Threads.  Any thread may call `addAsync` and `find`, also while `stop`
// runs; `stop` and the destructor are called from one thread.  The
// writer (the writer thread, or the caller whose turn it is) alone uses the
// writing connection and the committer; `find` the reading one, under a
// mutex.  `done` runs exactly once per request: on the writer's thread, on
// the thread calling `stop`, or, for a request that comes once `stop`
// began, at once on the caller's thread; when `stop` returns every `done`
// of a request queued before it has run, but for what a thread gathered,
// which is refused when that thread commits it or ends.  `done` must be
// quick (the next commit waits for it) and must not call `addAsync`.
//
// Lifetime.  The store owns its connections, statements and threads, and
// ends them all in its destructor; what `done` captures must live until
// it ran, which `stop` bounds.

class SqliteStore final : public RegistrationStore {
 public:
  // How long a connection waits for a lock another process holds before
  // it fails: at the open, and for a commit in progress.
  static constexpr std::chrono::milliseconds kDefaultLockWait{60000};
  // How often a file store looks at its file and checkpoints the WAL.
  static constexpr std::chrono::milliseconds kDefaultCheckPeriod{1000};

  // Opens or creates the database and starts the writer; throws
  // std::runtime_error with the reason when the file is not such a
  // database, is malformed or cannot be used (a lock held past `lockWait`
  // among them).  `memoryLimit` bounds the in-memory store only.
  SqliteStore(const std::string& path,  // empty: in memory
              size_t memoryLimit, std::chrono::milliseconds lockWait = kDefaultLockWait,
              std::chrono::milliseconds checkPeriod = kDefaultCheckPeriod);
  ~SqliteStore() override;  // stop()s first

  void addAsync(RegistrationRequest request, std::function<void(StoreOutcome)> done) override;
  std::optional<Registration> find(std::string_view hash) override;
  // Ends the writer within a piece's time: what is not committed is rolled
  // back and answered 503; later requests are answered 503 at once.
  void stop() override;

  // Runs `work` later on the calling thread, once it handled the events it
  // has at hand (HttpServer::afterPendingEvents); false, and `work` not
  // run, on a thread that cannot.
  using Deferral = CallerTurns::Deferral;
  // In memory: what a thread that can put off work adds is committed at
  // once, through `defer`, after it handled its events at hand; what
  // other threads add, as before.  A file store's writer thread commits
  // everything.  Set before any add.
  void deferCommits(Deferral defer) {
    if (callerTurns_ != nullptr) callerTurns_->deferCommits(std::move(defer));
  }

 private:
  void close();

  std::string path_;  // resolved once; empty: in memory
  // Each used by its connection's thread only (writerWait_.by and
  // .logged by the writer).
  LockWaiter writerWait_;
  LockWaiter readerWait_;
  std::mutex readMutex_;  // guards reader_ and lookup_
  // Declared in the order they are made, so that each goes before what
  // it uses: the statements before their connections, the writer last,
  // whose close empties the WAL.
  SqliteConnection writer_;
  SqliteConnection reader_;
  std::unique_ptr<StoreWatch> watch_;          // file store only
  SqliteStatement lookup_;                     // guarded by readMutex_, as reader_
  HiddenRows hidden_{readMutex_};              // in memory: rows stored in pieces, not yet shown
  std::unique_ptr<StoreCommitter> committer_;  // the writer's only

  std::atomic<bool> stopping_{false};
  std::unique_ptr<CommitPolicy> turns_;            // uses committer_
  CallerTurns* callerTurns_ = nullptr;             // in memory: turns_
  std::unique_ptr<StoreCheckpoints> checkpoints_;  // file store only; uses watch_
};
