// SPDX-License-Identifier: MIT
// The names the callback sender looks up, each on a thread of its own (a
// resolver blocks), at most kMaxLookupsRunning in the process at once.  A
// lookup's thread may outlive the wait for it, and the lookups themselves:
// it then finishes into state nobody reads.  Each answer wakes the
// sender's libcurl multi handle, as long as the lookups last.
//
// Threads: `begin` and `answer` are called on the sender's thread; the
// lookup threads only leave their answers.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devserver/callback_transfer.h"

class CallbackLookups {
 public:
  static constexpr unsigned kMaxLookupsRunning = 16;

  // One name being looked up.
  struct Lookup;

  CallbackLookups(Resolver resolver, CURLM* wake);
  ~CallbackLookups() { stopWaking(); }
  CallbackLookups(const CallbackLookups&) = delete;
  CallbackLookups& operator=(const CallbackLookups&) = delete;

  // Starts looking up `name`; null, and why not (for the log: "cannot
  // resolve NAME (WHY), not called"), when no thread can take it.
  std::shared_ptr<Lookup> begin(const std::string& name, std::string* whyNot);
  // The addresses `lookup` found (none when the name does not resolve),
  // once it finished.
  std::optional<std::vector<std::string>> answer(Lookup& lookup);
  // No answer wakes `wake` once it returned, so that it may be cleaned up.
  void stopWaking();

 private:
  struct Inbox;
  const Resolver resolve_;
  std::shared_ptr<Inbox> inbox_;
};
