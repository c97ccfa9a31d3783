// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "devserver/callback_policy.h"
#include "devserver/callback_transfer.h"

// Registration callbacks, delivered through libcurl, each to exactly the
// addresses its name was resolved to once, and only where callback_policy.h
// lets it go.  Only http and https, no redirects, and one deadline (10 s
// unless told otherwise) for the whole callback, its lookup included,
// counted from when it starts.  Each outcome is logged to standard error.
//
// No target holds up another's callbacks: they wait in a queue of their
// own target (host and port), as callback_queues.h orders them, with
// kDefaultInFlight (or as told) in flight at most.  Transfers run
// together on one thread, over one libcurl multi handle, which sleeps
// until a socket, a deadline or a new callback wakes it.
//
// Threads.  `enqueue` may be called from any thread, but not once the
// destructor began: whoever calls it (the service, on the store's writer)
// is stopped first.  The sender's thread is started by the constructor
// and joined by the destructor.  A name's lookup runs on a short-lived
// detached thread of its own (at most 16 at once), so that a name server
// that never answers holds neither the deadline nor the destructor; such
// a thread owns what it writes through a shared pointer and may outlive
// the sender, and so does the copy of the resolver it calls: a resolver
// must not refer to anything that goes with the sender.
//
// Lifetime.  The sender owns the callbacks it holds; the destructor
// abandons what is in flight or waiting, logging each.
class CallbackSender {
 public:
  static constexpr unsigned kDefaultInFlight = 32;
  static constexpr std::chrono::milliseconds kDefaultDeadline{10000};

  // `inFlight` 0: none is ever started (they wait until the destructor).
  CallbackSender(CallbackReach reach, Resolver resolver = resolveHost,
                 unsigned inFlight = kDefaultInFlight,
                 std::chrono::milliseconds deadline = kDefaultDeadline);
  ~CallbackSender();  // abandons what is in flight or waiting, logging each
  CallbackSender(const CallbackSender&) = delete;
  CallbackSender& operator=(const CallbackSender&) = delete;

  // Queues the callback behind those of its target; one that is no URL to
  // call, or finds its queue full, is logged and dropped.
  void enqueue(Callback callback);

  class Loop;

 private:
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};
