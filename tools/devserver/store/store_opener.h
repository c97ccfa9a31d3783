// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "devserver/store/sqlite_handle.h"

// Opening the store: its one path, the connections' URI, the schema, and
// the pragmas the writer runs with, each with its reason beside it in
// store_opener.cc.
//
// The path.  The name given is resolved once, at start (realpath: every
// symlink followed, the link's target from then on); a new store's
// directory is resolved so and its name joined, and the file made there,
// so that its making says why it cannot be (a read-only file system, a
// directory not writable).  SQLite and the watch both use that one path,
// and SQLite is told to follow no symlink there.
//
// The open functions run on the thread that builds the store, before any
// other thread uses what they return; each throws std::runtime_error with
// the reason the store cannot be served ("cannot open store NAME: ...",
// "store NAME is malformed ...").  The caller owns the connection
// returned, and the LockWaiter it was given must outlive it.  waitForLock
// runs on the thread of the connection that waits.

// What a connection's waits for a lock held elsewhere give up at: SQLite's
// busy handler (waitForLock) sleeps and tries again until then.  The
// connection's own thread alone changes `most`, `by` and `logged`.
struct LockWaiter {
  const std::atomic<bool>* stopping;       // every wait ends once it is true
  std::chrono::milliseconds most;          // the longest one wait lasts
  std::chrono::microseconds retry{10000};  // the longest sleep between two tries
  std::chrono::steady_clock::time_point by = std::chrono::steady_clock::time_point::max();
  const char* logged = nullptr;  // said once a wait passes a second, if set
  std::chrono::steady_clock::time_point since{};
  bool said = false;
};

// SQLite's busy handler for a connection opened with a LockWaiter: true to
// try again.  sqlite3_interrupt does not end such a wait, so it looks at
// `stopping` itself.
int waitForLock(void* waiter, int tries);

// The one path of the store named `given` (see "The path" above): a
// regular file, readable and writable, made empty when missing.  Throws
// std::runtime_error ("cannot open store GIVEN: ...") when it cannot be.
std::string resolveStorePath(const std::string& given);

// Opens a connection to the store at `path` (empty: the one in this
// process's memory, which every connection opened so shares), which waits
// for locks through `waiter`.  `shownName` names the store in errors.
SqliteConnection openStoreConnection(const std::string& path, const std::string& shownName,
                                     LockWaiter* waiter);

// The writer's connection: the schema made, the pragmas set, a WAL a crash
// left copied in, the file checked whole.  In memory, the database holds
// at most `memoryLimit` bytes of pages; past them a write fails with
// SQLITE_FULL.
SqliteConnection openStoreWriter(const std::string& path, const std::string& shownName,
                                 size_t memoryLimit, LockWaiter* waiter);

// The checkpointer's connection to a file store, its WAL opened.
SqliteConnection openStoreCheckpointer(const std::string& path, const std::string& shownName,
                                       LockWaiter* waiter);
