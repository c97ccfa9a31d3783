// SPDX-License-Identifier: MIT
#include "devserver/store/store_committer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <random>

#include "devserver/log.h"

namespace {

// Rows inserted between two looks at whether the store is stopping, and
// in one transaction of a batch stored in pieces.
constexpr size_t kRowsPerPiece = 1000;
// Rows in one transaction of a large request stored in pieces: a quarter
// of a millisecond or so, the longest a small request waits for the next
// gap between two (a large one takes about a tenth longer than in pieces
// of a thousand).
constexpr size_t kRowsPerLargePiece = 250;

const char kStopping[] = "the server is stopping";
const char kGone[] = "the store is gone";
const char kLate[] = "the request was not answered in time";

std::array<char, StoredRegistrations::kIdLength> newRetrievalId() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char digits[] = "0123456789abcdef";
  std::array<char, StoredRegistrations::kIdLength> id{'r', 'i', 'd', '-'};
  uint64_t high = generator(), low = generator();
  for (size_t i = 4; i < 16; ++i, high >>= 4) id[i] = digits[high & 15];
  for (size_t i = 16; i < id.size(); ++i, low >>= 4) id[i] = digits[low & 15];
  return id;
}

// Every outcome not refused yet becomes this refusal.
void refuseRest(std::vector<StoreOutcome>& outcomes, int status, const std::string& why) {
  for (StoreOutcome& outcome : outcomes)
    if (outcome.ok()) outcome = refusedOutcome(status, why);
}

}  // namespace

StoreOutcome refusedOutcome(int status, const std::string& why) {
  StoreOutcome outcome;
  outcome.status = status;
  outcome.message = why + "; nothing of this registration was stored";
  return outcome;
}

StoreOutcome stoppingOutcome() { return refusedOutcome(StoreOutcome::kUnavailable, kStopping); }

StoreCommitter::StoreCommitter(sqlite3* writer, LockWaiter& waiter, StoreWatch* watch,
                               const std::atomic<bool>& stopping, HiddenRows* hidden)
    : writer_(writer),
      waiter_(waiter),
      watch_(watch),
      stopping_(stopping),
      hidden_(hidden),
      insert_(prepare(writer,
                      "INSERT INTO registrations (hash, retrieval_id, lookup_info, name, "
                      "callback, registered_at, id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")),
      begin_(prepare(writer, "BEGIN IMMEDIATE")),
      savepoint_(prepare(writer, "SAVEPOINT request")),
      release_(prepare(writer, "RELEASE request")),
      commit_(prepare(writer, "COMMIT")),
      nextId_(prepare(writer, "SELECT coalesce(max(id), 0) + 1 FROM registrations")),
      nextIdBelow_(
          prepare(writer, "SELECT coalesce(max(id), 0) + 1 FROM registrations WHERE id < ?1")),
      remove_(prepare(writer, "DELETE FROM registrations WHERE id >= ?1 AND id < ?2")) {
  waiter_.logged = "store: a commit waits for a lock on the store held elsewhere";
}

size_t digestsIn(const std::vector<PendingRegistration>& batch) {
  size_t digests = 0;
  for (const PendingRegistration& one : batch) digests += one.request.hashes.size();
  return digests;
}

void deliver(std::vector<PendingRegistration>& batch, std::vector<StoreOutcome>& outcomes) {
  for (size_t i = 0; i < batch.size(); ++i) batch[i].done(std::move(outcomes[i]));
}

std::vector<StoreOutcome> StoreCommitter::commit(const std::vector<PendingRegistration>& batch) {
  if (broken_) {
    std::vector<StoreOutcome> outcomes(batch.size());
    refuseRest(outcomes, StoreOutcome::kUnavailable, "the registration could not be stored");
    return outcomes;
  }
  if (hidden_ != nullptr && digestsIn(batch) > kRowsPerPiece) return commitInParts(batch);
  return commitWhole(batch);
}

// In memory, a batch of more rows than a piece: requests of a piece's rows
// at most together, a piece's rows a transaction, as any batch; each
// larger one alone, in pieces; readers come in between.
std::vector<StoreOutcome> StoreCommitter::commitInParts(
    const std::vector<PendingRegistration>& batch) {
  std::vector<StoreOutcome> outcomes;
  outcomes.reserve(batch.size());
  std::vector<PendingRegistration> part;  // the requests only: no one is told here
  size_t digests = 0;
  auto commitPart = [&] {
    if (part.empty()) return;
    std::vector<StoreOutcome> some =
        digests > kRowsPerPiece ? commitInPieces(part) : commitWhole(part);
    std::move(some.begin(), some.end(), std::back_inserter(outcomes));
    part.clear();
    digests = 0;
    hidden_->letReadersIn();
  };
  for (const PendingRegistration& pending : batch) {
    size_t rows = pending.request.hashes.size();
    if (rows > kRowsPerPiece || digests + rows > kRowsPerPiece) commitPart();
    part.push_back({pending.request, nullptr});
    digests += rows;
    if (rows > kRowsPerPiece) commitPart();
  }
  commitPart();
  return outcomes;
}

// The batch in one transaction (see the class comment).
std::vector<StoreOutcome> StoreCommitter::commitWhole(
    const std::vector<PendingRegistration>& batch) {
  std::vector<StoreOutcome> outcomes(batch.size());
  waiter_.by = std::chrono::steady_clock::time_point::min();
  for (const PendingRegistration& pending : batch)
    waiter_.by = std::max(waiter_.by, pending.request.deadline);
  // First all in one transaction with no savepoint, the common case; the
  // first failure rolls that back, refuses its request, and the rest is
  // stored again with a savepoint each, so that it fails alone.
  for (bool careful = false; commitOnce(batch, outcomes, careful); careful = true) {
  }
  waiter_.by = std::chrono::steady_clock::time_point::max();
  return outcomes;
}

// One transaction of what is not refused yet: true when a failure took the
// transaction whole, and the rest is to be stored again.
bool StoreCommitter::commitOnce(const std::vector<PendingRegistration>& batch,
                                std::vector<StoreOutcome>& outcomes, bool careful) {
  std::string found;
  if (stopping_) {
    refuseRest(outcomes, StoreOutcome::kUnavailable, kStopping);
  } else if (isGone(&found)) {
    sayGone(found);
    refuseRest(outcomes, StoreOutcome::kUnavailable, kGone);
  } else if (!run(begin_.get())) {
    refuseForStep(outcomes);
  } else if (!storeEach(batch, outcomes, careful)) {
    return true;
  } else {
    return finish(batch, outcomes);
  }
  return false;
}

// Each request of the open transaction, `careful`ly in its savepoint:
// false when a failure took the transaction with it (rolled back).
bool StoreCommitter::storeEach(const std::vector<PendingRegistration>& batch,
                               std::vector<StoreOutcome>& outcomes, bool careful) {
  // Between pieces: the gap's ids from the first not taken (what a
  // transaction rolled back took is free again).
  if (rowIds_ == &smallNext_) smallNext_ = nextIdBelow(hiddenFrom_);
  for (size_t i = 0; i < batch.size() && !stopping_; ++i) {
    if (!outcomes[i].ok()) continue;
    const RegistrationRequest& request = batch[i].request;
    int status = !careful || run(savepoint_.get())
                     ? insertRows(request, outcomes[i].stored, 0, request.hashes.size())
                     : sqlite3_errcode(writer_);
    if (status == SQLITE_DONE && (!careful || run(release_.get()))) continue;
    if (stopping_) break;
    outcomes[i] = refusalFor(batch[i].request, status);
    if (!careful || sqlite3_get_autocommit(writer_) != 0 ||
        !run(writer_, "ROLLBACK TO request; RELEASE request")) {
      run(writer_, "ROLLBACK");
      return false;
    }
  }
  return true;
}

// Binds each request still to be stored to the COMMIT about to begin
// (deadline_claim.h): false when one may no longer be committed (its
// deadline passed, or its server answered it), which is refused now.
bool StoreCommitter::bindAll(const std::vector<PendingRegistration>& batch,
                             std::vector<StoreOutcome>& outcomes) {
  auto now = std::chrono::steady_clock::now();
  bool all = true;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!outcomes[i].ok()) continue;
    const RegistrationRequest& request = batch[i].request;
    bool passed = now >= request.deadline;
    if (request.claim != nullptr ? request.claim->bind(passed) : !passed) continue;
    outcomes[i] = refusedOutcome(StoreOutcome::kUnavailable, kLate);
    all = false;
  }
  return all;
}

// The open transaction's end: rolled back when stopping or gone, or when
// a request of it may no longer be committed (true: the rest is stored
// again without it), else committed, and looked at once more once
// committed.
bool StoreCommitter::finish(const std::vector<PendingRegistration>& batch,
                            std::vector<StoreOutcome>& outcomes) {
  std::string found;
  if (stopping_) {
    run(writer_, "ROLLBACK");
    refuseRest(outcomes, StoreOutcome::kUnavailable, kStopping);
  } else if (isGone(&found)) {
    run(writer_, "ROLLBACK");
    sayGone(found);
    refuseRest(outcomes, StoreOutcome::kUnavailable, kGone);
  } else if (!bindAll(batch, outcomes)) {
    run(writer_, "ROLLBACK");
    return true;
  } else if (!run(commit_.get())) {
    refuseForStep(outcomes);
    run(writer_, "ROLLBACK");
  } else if (isGone(&found) &&
             !(found.empty() ? watch_->walLost() && watch_->copyWal(writer_, waiter_)
                             : watch_->sayGone(writer_, waiter_, found))) {
    // Gone since the look before the COMMIT: what was committed is in
    // files a restart would not read, unless the WAL was copied.
    refuseRest(outcomes, StoreOutcome::kUnavailable, kGone);
  }
  return false;
}

// Rows `from` to `to` of the request, their ids added to `stored` (made
// anew at the first).
int StoreCommitter::insertRows(const RegistrationRequest& request, StoredRegistrations& stored,
                               size_t from, size_t to) {
  if (from == 0) {
    stored.registeredAt = utcTimestamp();
    stored.retrievalIds.clear();
    stored.retrievalIds.reserve(request.hashes.size());
  }
  sqlite3_stmt* insert = insert_.get();
  StatementBindings bindings(insert);
  for (size_t i = from; i < to; ++i) {
    if (i % kRowsPerPiece == 0 && stopping_) return SQLITE_INTERRUPT;
    std::string_view lookupInfo = i < request.lookupInfos.size() ? request.lookupInfos[i] : "";
    stored.retrievalIds.push_back(newRetrievalId());
    const auto& id = stored.retrievalIds.back();
    sqlite3_bind_text(insert, 1, request.hashes[i].data(),
                      static_cast<int>(request.hashes[i].size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    bindBytes(insert, 3, lookupInfo);
    bindBytes(insert, 4, request.name);
    bindBytes(insert, 5, request.callback);
    sqlite3_bind_text(insert, 6, stored.registeredAt.c_str(), -1, SQLITE_STATIC);
    if (rowIds_ != nullptr) sqlite3_bind_int64(insert, 7, (*rowIds_)++);
    int status = sqlite3_step(insert);
    sqlite3_reset(insert);
    if (status != SQLITE_DONE) return status;
  }
  return SQLITE_DONE;
}

// Why `request` failed with `status`, logged.
StoreOutcome StoreCommitter::refusalFor(const RegistrationRequest& request, int status) {
  if (watch_ == nullptr && (status & 0xff) == SQLITE_FULL) {
    logLine("store: full: a registration of " + std::to_string(request.hashes.size()) +
            " digests would pass the in-memory store's bound; refused");
    return refusedOutcome(StoreOutcome::kFull, "the store is full");
  }
  logLine(std::string("store: cannot write the store: ") + sqlite3_errmsg(writer_));
  return refusedOutcome(StoreOutcome::kUnavailable, "the registration could not be stored");
}

// A BEGIN or COMMIT that failed: interrupted by the stop, or the store
// cannot be written.
void StoreCommitter::refuseForStep(std::vector<StoreOutcome>& outcomes) {
  if (stopping_) return refuseRest(outcomes, StoreOutcome::kUnavailable, kStopping);
  logLine(std::string("store: cannot write the store: ") + sqlite3_errmsg(writer_));
  refuseRest(outcomes, StoreOutcome::kUnavailable, "the registration could not be stored");
}

void StoreCommitter::sayGone(const std::string& found) {
  if (!found.empty()) watch_->sayGone(writer_, waiter_, found);
}

// In memory, a batch of more rows than a piece: see the class comment.
std::vector<StoreOutcome> StoreCommitter::commitInPieces(
    const std::vector<PendingRegistration>& batch) {
  std::vector<StoreOutcome> outcomes(batch.size());
  sqlite3_int64 first = nextId();
  if (first < 0) {
    refuseRest(outcomes, StoreOutcome::kUnavailable, "the registration could not be stored");
    return outcomes;
  }
  // The gap: ids for the small requests let in after each piece (a
  // thousand digests at most each time), and for one time more.
  auto pieces =
      static_cast<sqlite3_int64>((digestsIn(batch) + kRowsPerLargePiece - 1) / kRowsPerLargePiece);
  hiddenFrom_ = largeNext_ = first + (pieces + 1) * static_cast<sqlite3_int64>(kRowsPerPiece);
  hidden_->hideFrom(hiddenFrom_);
  std::vector<sqlite3_int64> firsts(batch.size(), hiddenFrom_);
  bool removed = true;  // what failed is gone
  for (size_t i = 0; i < batch.size() && removed && !stopping_; ++i) {
    firsts[i] = largeNext_;
    int status = insertInPieces(batch[i].request, outcomes[i].stored);
    if (status == SQLITE_DONE) continue;
    if (!stopping_) outcomes[i] = refusalFor(batch[i].request, status);
    removed = remove(firsts[i], largeNext_);
  }
  if (!stopping_ && removed && showInTime(batch, firsts, outcomes)) {
    hidden_->showAll();
    return outcomes;
  }
  // Left hidden, for good: stopping, or what failed could not be removed.
  if (stopping_) refuseRest(outcomes, StoreOutcome::kUnavailable, kStopping);
  broken_ = !stopping_;
  if (broken_) logLine(std::string("store: cannot write the store: ") + sqlite3_errmsg(writer_));
  refuseRest(outcomes, StoreOutcome::kUnavailable, "the registration could not be stored");
  return outcomes;
}

// The request's rows, a piece a transaction; SQLITE_DONE when all are in.
int StoreCommitter::insertInPieces(const RegistrationRequest& request,
                                   StoredRegistrations& stored) {
  size_t rows = request.hashes.size();
  for (size_t from = 0; from < rows; from += kRowsPerLargePiece) {
    if (stopping_) return SQLITE_INTERRUPT;
    if (!run(begin_.get())) return sqlite3_errcode(writer_);
    rowIds_ = &largeNext_;
    int status = insertRows(request, stored, from, std::min(from + kRowsPerLargePiece, rows));
    rowIds_ = nullptr;
    if (status == SQLITE_DONE && run(commit_.get())) {
      hidden_->letReadersIn();
      interleave();
      continue;
    }
    if (status == SQLITE_DONE) status = sqlite3_errcode(writer_);
    run(writer_, "ROLLBACK");
    return status;
  }
  return SQLITE_DONE;
}

// Between two pieces: the small requests waiting, as many as the gap has
// ids left for (a piece's rows at most), committed and told.
void StoreCommitter::interleave() {
  if (!takeSmall_ || stopping_) return;
  sqlite3_int64 next = nextIdBelow(hiddenFrom_);
  if (next < 0 || next >= hiddenFrom_) return;
  auto room = static_cast<size_t>(hiddenFrom_ - next);
  std::vector<PendingRegistration> small = takeSmall_(std::min(room, kRowsPerPiece));
  if (small.empty()) return;
  rowIds_ = &smallNext_;
  std::vector<StoreOutcome> outcomes = commitWhole(small);
  rowIds_ = nullptr;
  deliver(small, outcomes);
  hidden_->letReadersIn();
}

// Binds the requests stored to the batch's COMMIT (bindAll), and removes
// the rows of each that may no longer be committed: false when one
// could not be removed.
bool StoreCommitter::showInTime(const std::vector<PendingRegistration>& batch,
                                const std::vector<sqlite3_int64>& firsts,
                                std::vector<StoreOutcome>& outcomes) {
  std::vector<bool> stored(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) stored[i] = outcomes[i].ok();
  if (bindAll(batch, outcomes)) return true;
  for (size_t i = 0; i < batch.size(); ++i) {
    auto end = firsts[i] + static_cast<sqlite3_int64>(batch[i].request.hashes.size());
    if (stored[i] && !outcomes[i].ok() && !remove(firsts[i], end)) return false;
  }
  return true;
}

// Removes the rows with ids from `first` to before `end`, a piece a
// transaction: true when all are gone.
bool StoreCommitter::remove(sqlite3_int64 first, sqlite3_int64 end) {
  constexpr auto kPiece = static_cast<sqlite3_int64>(kRowsPerPiece);
  sqlite3_stmt* remove = remove_.get();
  for (sqlite3_int64 from = first; from < end; from += kPiece) {
    sqlite3_bind_int64(remove, 1, from);
    sqlite3_bind_int64(remove, 2, std::min(from + kPiece, end));
    bool gone = run(begin_.get()) && run(remove) && run(commit_.get());
    if (!gone) {
      run(writer_, "ROLLBACK");
      return false;
    }
    hidden_->letReadersIn();
  }
  return true;
}

namespace {

sqlite3_int64 firstColumn(sqlite3_stmt* query) {
  sqlite3_int64 next = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : -1;
  sqlite3_reset(query);
  return next;
}

}  // namespace

// The id the next row inserted gets, or -1 when it cannot be read.
sqlite3_int64 StoreCommitter::nextId() { return firstColumn(nextId_.get()); }

// The id after the last row below `end`, or -1 when it cannot be read.
sqlite3_int64 StoreCommitter::nextIdBelow(sqlite3_int64 end) {
  sqlite3_stmt* query = nextIdBelow_.get();
  sqlite3_bind_int64(query, 1, end);
  sqlite3_int64 next = firstColumn(query);
  sqlite3_clear_bindings(query);
  return next;
}
