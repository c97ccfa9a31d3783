// SPDX-License-Identifier: MIT
#include "devserver/callback_lookups.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

std::atomic<unsigned> lookupsRunning{0};

}  // namespace

struct CallbackLookups::Lookup {
  bool finished = false;
  std::vector<std::string> addresses;
};

// Where lookup threads leave their answers, shared with them since they
// may outlive the lookups: its mutex guards `wake` and every Lookup.
struct CallbackLookups::Inbox {
  std::mutex mutex;
  CURLM* wake = nullptr;  // woken when an answer comes; null once the lookups are gone
};

CallbackLookups::CallbackLookups(Resolver resolver, CURLM* wake)
    : resolve_(std::move(resolver)), inbox_(std::make_shared<Inbox>()) {
  inbox_->wake = wake;
}

void CallbackLookups::stopWaking() {
  std::lock_guard<std::mutex> lock(inbox_->mutex);
  inbox_->wake = nullptr;
}

std::shared_ptr<CallbackLookups::Lookup> CallbackLookups::begin(const std::string& name,
                                                                std::string* whyNot) {
  if (lookupsRunning.load() >= kMaxLookupsRunning) {
    *whyNot = "too many lookups waiting for an answer";
    return nullptr;
  }
  auto lookup = std::make_shared<Lookup>();
  ++lookupsRunning;
  try {
    std::thread([inbox = inbox_, lookup, name, resolve = resolve_] {
      std::vector<std::string> found = resolve(name);
      std::lock_guard<std::mutex> lock(inbox->mutex);
      lookup->addresses = std::move(found);
      lookup->finished = true;
      if (inbox->wake != nullptr) curl_multi_wakeup(inbox->wake);
      --lookupsRunning;
    }).detach();
  } catch (const std::system_error&) {
    --lookupsRunning;
    whyNot->clear();
    return nullptr;
  }
  return lookup;
}

std::optional<std::vector<std::string>> CallbackLookups::answer(Lookup& lookup) {
  std::lock_guard<std::mutex> lock(inbox_->mutex);
  if (!lookup.finished) return std::nullopt;
  return std::move(lookup.addresses);
}
