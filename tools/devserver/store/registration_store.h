// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "devserver/registration.h"

// What the service sees of the store: every registration acknowledged so
// far, added and found; how it is kept (SQLite, a file or memory, who
// commits when) is the concrete store's (sqlite_store.h).
//
// Durability.  `done` is told a request's outcome only once it is stored
// for good, or refused (a request's registrations are all stored or none);
// a request whose deadline claim (deadline_claim.h) the server took first
// is not stored.
//
// Threads.  Any thread may call `addAsync` and `find`, also while `stop`
// runs; `stop` and the destructor are called from one thread.  `done` runs
// exactly once per request, on a thread of the store's choosing (the
// caller's among them); when `stop` returns every `done` of a request
// queued before it has run.  `done` must be quick and must not call
// `addAsync`.
//
// Lifetime.  What `done` captures must live until it ran, which `stop`
// bounds.
class RegistrationStore {
 public:
  virtual ~RegistrationStore() = default;

  // Queues the request for its commit; `done` gets its outcome.
  virtual void addAsync(RegistrationRequest request, std::function<void(StoreOutcome)> done) = 0;
  // The first registration of `hash`, if any; throws std::runtime_error
  // when the store cannot be read.
  virtual std::optional<Registration> find(std::string_view hash) = 0;
  // Ends the commits: what is not committed is answered 503, and later
  // requests are answered 503 at once.
  virtual void stop() = 0;

 protected:
  RegistrationStore() = default;
  RegistrationStore(const RegistrationStore&) = delete;
  RegistrationStore& operator=(const RegistrationStore&) = delete;
};

// Adds `request` and waits for its outcome; throws StoreError unless it was
// stored.  Not on a thread the store tells outcomes on.
StoredRegistrations addAndWait(RegistrationStore& store, const RegistrationRequest& request);
