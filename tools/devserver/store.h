// SPDX-License-Identifier: MIT
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Every registration acknowledged so far, in an SQLite database: the file
// `--store` names, or one in this process's memory.
//
// Durability.  One writer at a time commits: it takes every request
// waiting, runs them in one `BEGIN IMMEDIATE` ... `COMMIT`, each in a
// SAVEPOINT of its own so that a request that fails rolls back alone, and
// tells each request its outcome only after that COMMIT returned.  A file
// store has a writer thread, and runs with `synchronous=FULL` in WAL mode,
// so a COMMIT that returned is on the disk, through a power cut as well as
// a kill.  The in-memory store has no disk to wait for: a caller of
// `addAsync` that finds no other committing commits, on its own thread,
// every request waiting, batch after batch until none waits or, after a
// few batches, hands what still waits to a standby thread, which commits
// until none waits; a caller that finds one committing leaves its request
// to it and returns at once.  A
// request's registrations are all stored or none.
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
// The file.  At open, `PRAGMA quick_check`: a malformed store is refused.
// While serving, the path's device, inode, link count and size are checked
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
// its own, emptied when the server is idle or starts, and kept near 64 MiB
// under steady writes.
//
// Bounds.  The in-memory store holds at most `memoryLimit` bytes of
// database pages: a request that would pass it fails with 507 and nothing
// of it is kept; what was stored before stays stored and verifiable.
//
// Threads.  Any thread may call `add`, `addAsync` and `find`, also while
// `stop` runs; `stop` and the destructor are called from one thread.  The
// writer (the writer thread, or the caller committing) alone uses the
// writing connection and its statements; the checkpoint thread alone its own
// connection.  `done` runs exactly once per request: on the writer's
// thread, on the thread calling `stop`, or, for a request that comes once
// `stop` began, at once on the caller's thread; when `stop` returns every
// `done` of a request queued before it has run.  `done` must be quick (the
// next commit waits for it) and must not call `add` or `addAsync`.

// One registered digest.
struct Registration {
  std::string hash;  // 64 lowercase hex characters
  std::string retrievalId;
  std::string lookupInfo;    // any bytes, as received; empty when none was given
  std::string registeredAt;  // UTC, ISO 8601
};

// What a request stored: one retrieval identifier per digest, in order.
struct StoredRegistrations {
  static constexpr size_t kIdLength = 28;  // "rid-" and 24 hex digits
  std::string registeredAt;
  std::vector<std::array<char, kIdLength>> retrievalIds;
};

// What one request registers: validated before it reaches the store.  The
// views point into the caller's memory, which must stay valid until the
// request's outcome was delivered.
struct RegistrationRequest {
  std::vector<std::string_view> hashes;       // lowercase hex digests
  std::vector<std::string_view> lookupInfos;  // empty, or one per digest
  std::string_view name;
  std::string_view callback;
  // Past it no one waits for the outcome: a commit stops waiting for a lock.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// The most digests one request may register; parsing refuses more.  It
// bounds how long one request holds the writer (a few tenths of a second).
constexpr size_t kMaxDigestsPerRequest = 100000;

// How a request ended: stored (status 200), or refused with the HTTP status
// to answer and a message for the client; nothing of a refused request is
// stored.  Reasons for a refusal are logged by the store itself.
struct StoreOutcome {
  static constexpr int kStored = 200;
  static constexpr int kUnavailable = 503;  // store failing, gone, or stopping
  static constexpr int kFull = 507;         // the in-memory store's bound reached
  int status = kStored;
  std::string message;  // empty when stored
  StoredRegistrations stored;
  bool ok() const { return status == kStored; }
};

// What `add` throws when the request was not stored.
class StoreError : public std::runtime_error {
 public:
  StoreError(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

class RegistrationStore {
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
  RegistrationStore(const std::string& path,  // empty: in memory
                    size_t memoryLimit, std::chrono::milliseconds lockWait = kDefaultLockWait,
                    std::chrono::milliseconds checkPeriod = kDefaultCheckPeriod);
  ~RegistrationStore();  // stop()s first
  RegistrationStore(const RegistrationStore&) = delete;
  RegistrationStore& operator=(const RegistrationStore&) = delete;

  // Queues the request for the next commit; `done` gets its outcome.
  void addAsync(RegistrationRequest request, std::function<void(StoreOutcome)> done);
  // The same, waiting for the outcome; throws StoreError unless stored.
  StoredRegistrations add(const RegistrationRequest& request);
  // The first registration of `hash`, if any; throws std::runtime_error
  // when the store cannot be read.
  std::optional<Registration> find(std::string_view hash);
  // Ends the writer within a piece's time: what is not committed is rolled
  // back and answered 503; later requests are answered 503 at once.
  void stop();

 private:
  struct Pending {
    RegistrationRequest request;
    std::function<void(StoreOutcome)> done;
  };
  // What a connection's waits for a lock give up at; see waitForLock.
  struct LockWaiter {
    const std::atomic<bool>* stopping;
    std::chrono::milliseconds most;
    std::chrono::steady_clock::time_point by = std::chrono::steady_clock::time_point::max();
    const char* logged = nullptr;  // said once a wait passes a second, if set
    std::chrono::steady_clock::time_point since{};
    bool said = false;
  };
  static int waitForLock(void* waiter, int tries);
  // A file of the store, as it was opened.
  struct WatchedFile {
    std::string path;
    bool watched = false;   // it was there at the open
    bool mayShrink = true;  // the WAL and the shared memory are cut back as used
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
  };

  void close();
  void writeInTurn();
  void commitHandedOver();
  void takeBatch(std::vector<Pending>& batch);
  void commitBatch(std::vector<Pending>& batch);
  int insertRows(const RegistrationRequest& request, StoredRegistrations& stored);
  bool fileIsGone(std::string* found);
  bool sayGone(sqlite3* via, std::string line);
  bool copyWal(sqlite3* via);
  void checkpointEachPeriod();

  std::string path_;  // empty: in memory
  std::chrono::milliseconds checkPeriod_;
  sqlite3* writer_ = nullptr;
  sqlite3* reader_ = nullptr;
  // Each used by its connection's thread only (writerWait_.by and
  // .logged by the writer).
  LockWaiter writerWait_;
  LockWaiter readerWait_;
  LockWaiter checkpointerWait_;
  sqlite3_stmt* insert_ = nullptr;  // the writer's only, as the four below
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* savepoint_ = nullptr;
  sqlite3_stmt* release_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;

  std::mutex readMutex_;  // guards reader_ and lookup_

  std::mutex queueMutex_;  // guards queue_, leading_, handedOver_ (and
                           // stopping_'s change, for queueWake_)
  std::condition_variable queueWake_;
  std::deque<Pending> queue_;
  bool leading_ = false;     // in memory: a caller or the standby is committing
  bool handedOver_ = false;  // in memory: the standby thread leads
  std::atomic<bool> stopping_{false};
  std::thread writerThread_;

  std::chrono::milliseconds lockWait_;
  std::mutex fileMutex_;  // guards files_, and gone_'s and walLost_'s change
  WatchedFile files_[3];  // the file, its WAL, its shared memory
  std::atomic<bool> gone_{false};
  std::atomic<bool> walLost_{false};  // gone for the WAL or the shared memory

  sqlite3* checkpointer_ = nullptr;  // the checkpoint thread's only
  std::thread checkpoints_;
  std::mutex checkpointMutex_;  // guards checkpointsStopping_
  std::condition_variable checkpointWake_;
  bool checkpointsStopping_ = false;
};
