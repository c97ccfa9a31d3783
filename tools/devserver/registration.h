// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/deadline_claim.h"

// What the store takes, keeps and answers: plain values, which any thread
// may hold; a RegistrationRequest's views belong to its caller (below).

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
  // Past it no one waits for the outcome: a commit stops waiting for a
  // lock, and a COMMIT that begins later does not hold the request.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Shared with the server that answers the request, when one does: the
  // committer binds it before the COMMIT (deadline_claim.h).
  DeadlineClaim* claim = nullptr;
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

// What addAndWait (store/registration_store.h) throws when the request
// was not stored.
class StoreError : public std::runtime_error {
 public:
  StoreError(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};
