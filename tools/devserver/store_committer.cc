// SPDX-License-Identifier: MIT
#include "devserver/store_committer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>

#include "devserver/log.h"

namespace {

// Rows inserted between two looks at whether the store is stopping.
constexpr size_t kRowsPerPiece = 1000;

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
                               const std::atomic<bool>& stopping)
    : writer_(writer),
      waiter_(waiter),
      watch_(watch),
      stopping_(stopping),
      insert_(prepare(writer,
                      "INSERT INTO registrations (hash, retrieval_id, lookup_info, name, "
                      "callback, registered_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")),
      begin_(prepare(writer, "BEGIN IMMEDIATE")),
      savepoint_(prepare(writer, "SAVEPOINT request")),
      release_(prepare(writer, "RELEASE request")),
      commit_(prepare(writer, "COMMIT")) {
  waiter_.logged = "store: a commit waits for a lock on the store held elsewhere";
}

void deliver(std::vector<PendingRegistration>& batch, std::vector<StoreOutcome>& outcomes) {
  for (size_t i = 0; i < batch.size(); ++i) batch[i].done(std::move(outcomes[i]));
}

std::vector<StoreOutcome> StoreCommitter::commit(const std::vector<PendingRegistration>& batch) {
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
  for (size_t i = 0; i < batch.size() && !stopping_; ++i) {
    if (!outcomes[i].ok()) continue;
    int status = !careful || run(savepoint_.get())
                     ? insertRows(batch[i].request, outcomes[i].stored)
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

int StoreCommitter::insertRows(const RegistrationRequest& request, StoredRegistrations& stored) {
  stored.registeredAt = utcTimestamp();
  stored.retrievalIds.clear();
  stored.retrievalIds.reserve(request.hashes.size());
  sqlite3_stmt* insert = insert_.get();
  StatementBindings bindings(insert);
  for (size_t i = 0; i < request.hashes.size(); ++i) {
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
