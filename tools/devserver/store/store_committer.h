// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "devserver/registration.h"
#include "devserver/store/sqlite_handle.h"
#include "devserver/store/store_opener.h"
#include "devserver/store/store_pieces.h"
#include "devserver/store/store_watch.h"

// The one committer of the store: it stores a batch of requests in one
// `BEGIN IMMEDIATE` ... `COMMIT`, and gives each request its outcome only
// once that COMMIT returned.  A request that fails fails alone: the first
// failure rolls the transaction back, and the others are stored again,
// each in a SAVEPOINT of its own from then on; a failure that takes that
// transaction with it stores the others again, in one of their own.  Rows
// are inserted a piece at a time; a piece starts only while the store is
// not stopping, and the store interrupts the one in flight when it stops.
// Before the COMMIT and after it the watch is asked whether the store is
// gone: a commit that returned before the store was found gone is
// acknowledged only once what the WAL holds was copied in.  Just before
// the COMMIT each request is bound to it (deadline_claim.h): one whose
// deadline passed, or whose server answered it already, is refused 503
// and the transaction rolled back, and the others are stored again
// without it; so a request is committed only by a COMMIT that began
// before its deadline.
//
// In memory (`hidden` given), a batch of more rows than a piece (a
// thousand) is stored in parts, so that readers come in between: requests
// of a piece's rows at most together, a piece's rows a transaction, as
// any batch; each larger request alone, in pieces of 250 rows, a
// transaction each (store_pieces.h): its rows are hidden until every
// piece is in, removed if it fails, and else shown at once, which is its
// COMMIT (it is bound to it just before).  Should a removal fail, what it left stays hidden
// for good, and every later registration is refused.
//
// Between two pieces (`interleaveWith` given), small requests that wait
// meanwhile are committed, a thousand digests at most, as any batch, and
// told their outcome at once, so that none waits for the large one.  Their
// rows take ids from a gap left below the large one's (as many ids as its
// pieces may let in), so that they are seen at once, and every row keeps
// the place of the moment it was shown: a digest registered by both is
// found as the small one registered it, shown first.
//
// Threads.  One thread at a time calls `commit` (the store's writer): it
// alone uses the writing connection, its LockWaiter and the statements
// the committer prepared and owns.  The connection, the waiter, the watch
// and `stopping` are the store's and outlive the committer.

// A request waiting for its commit, and whom to tell its outcome.
struct PendingRegistration {
  RegistrationRequest request;
  std::function<void(StoreOutcome)> done;
};

// A refusal: `why`, and that nothing of the request was stored.
StoreOutcome refusedOutcome(int status, const std::string& why);
// The refusal (503) of a request the store no longer commits: it is stopping.
StoreOutcome stoppingOutcome();

// The digests the requests of `batch` register in all.
size_t digestsIn(const std::vector<PendingRegistration>& batch);

// Calls each request's `done` with its outcome, on this thread.
void deliver(std::vector<PendingRegistration>& batch, std::vector<StoreOutcome>& outcomes);

class StoreCommitter {
 public:
  // `watch` is null for the in-memory store, whose SQLITE_FULL is the
  // bound it was opened with (507).  Throws std::runtime_error when a
  // statement cannot be prepared.
  StoreCommitter(sqlite3* writer, LockWaiter& waiter, StoreWatch* watch,
                 const std::atomic<bool>& stopping, HiddenRows* hidden = nullptr);
  StoreCommitter(const StoreCommitter&) = delete;
  StoreCommitter& operator=(const StoreCommitter&) = delete;

  // Stores what it can of `batch`, and returns each request's outcome (in
  // the batch's order) once the transaction ended; `deliver` tells them.
  // Requests committed between pieces (`interleaveWith`) are told here.
  std::vector<StoreOutcome> commit(const std::vector<PendingRegistration>& batch);

  // Takes waiting requests of at most `mostDigests` digests in all, none
  // larger than a piece, out of their queue; called by the writer.
  using TakeSmall = std::function<std::vector<PendingRegistration>(size_t mostDigests)>;
  // In memory: between two pieces of a large request, what `take` gives
  // is committed.  Set before the first commit.
  void interleaveWith(TakeSmall take) { takeSmall_ = std::move(take); }

 private:
  bool commitOnce(const std::vector<PendingRegistration>& batch,
                  std::vector<StoreOutcome>& outcomes, bool careful);
  bool storeEach(const std::vector<PendingRegistration>& batch, std::vector<StoreOutcome>& outcomes,
                 bool careful);
  bool bindAll(const std::vector<PendingRegistration>& batch, std::vector<StoreOutcome>& outcomes);
  bool finish(const std::vector<PendingRegistration>& batch, std::vector<StoreOutcome>& outcomes);
  int insertRows(const RegistrationRequest& request, StoredRegistrations& stored, size_t from,
                 size_t to);
  std::vector<StoreOutcome> commitWhole(const std::vector<PendingRegistration>& batch);
  std::vector<StoreOutcome> commitInParts(const std::vector<PendingRegistration>& batch);
  std::vector<StoreOutcome> commitInPieces(const std::vector<PendingRegistration>& batch);
  int insertInPieces(const RegistrationRequest& request, StoredRegistrations& stored);
  void interleave();
  bool showInTime(const std::vector<PendingRegistration>& batch,
                  const std::vector<sqlite3_int64>& firsts, std::vector<StoreOutcome>& outcomes);
  bool remove(sqlite3_int64 first, sqlite3_int64 end);
  sqlite3_int64 nextId();
  sqlite3_int64 nextIdBelow(sqlite3_int64 end);
  StoreOutcome refusalFor(const RegistrationRequest& request, int status);
  void refuseForStep(std::vector<StoreOutcome>& outcomes);
  bool isGone(std::string* found) { return watch_ != nullptr && watch_->isGone(found); }
  void sayGone(const std::string& found);

  sqlite3* writer_;
  LockWaiter& waiter_;
  StoreWatch* watch_;
  const std::atomic<bool>& stopping_;
  HiddenRows* hidden_;
  bool broken_ = false;  // rows that failed could not be removed
  TakeSmall takeSmall_;
  // Ids the rows inserted now take: the next of `rowIds_` each, or the
  // store's next (null).  While a large request is stored in pieces, its
  // rows take them from `largeNext_` on (hidden from `hiddenFrom_` on),
  // and the rows of small requests committed between its pieces from the
  // gap below, `smallNext_` on.
  sqlite3_int64* rowIds_ = nullptr;
  sqlite3_int64 hiddenFrom_ = 0;
  sqlite3_int64 largeNext_ = 0;
  sqlite3_int64 smallNext_ = 0;
  SqliteStatement insert_;
  SqliteStatement begin_;
  SqliteStatement savepoint_;
  SqliteStatement release_;
  SqliteStatement commit_;
  SqliteStatement nextId_;
  SqliteStatement nextIdBelow_;
  SqliteStatement remove_;
};
