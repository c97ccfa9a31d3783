// SPDX-License-Identifier: MIT
#include "devserver/store/registration_store.h"

#include <condition_variable>
#include <mutex>
#include <utility>

StoredRegistrations addAndWait(RegistrationStore& store, const RegistrationRequest& request) {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<StoreOutcome> outcome;
  store.addAsync(request, [&](StoreOutcome given) {
    std::lock_guard<std::mutex> lock(mutex);
    outcome = std::move(given);
    // Notified with the mutex held, so that the waiter cannot return and destroy `answered` before
    // this call is over.
    answered.notify_one();
  });
  // The callback may have run already, even on this thread inside addAsync, so the mutex is taken
  // only now.
  std::unique_lock<std::mutex> lock(mutex);
  answered.wait(lock, [&] { return outcome.has_value(); });
  if (!outcome->ok()) throw StoreError(outcome->status, outcome->message);
  return std::move(outcome->stored);
}
