// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Registration callbacks: delivered on a few worker threads through
// libcurl, each to exactly the addresses its name was resolved to once;
// unless remote callbacks are allowed, every address must be loopback.
// Only http and https, no redirects, and one deadline (10 s unless told
// otherwise) for the whole callback, its lookup included.  Each outcome is
// logged to standard error.
//
// Threads.  `enqueue` may be called from any thread, but not once the
// destructor began: whoever calls it (the service, on the store's writer)
// is stopped first.  The workers (started by the constructor, joined by the
// destructor) take callbacks from the queue one at a time and deliver
// each alone.  A name's lookup runs on a short-lived detached thread of
// its own (at most 16 at once), so that a name server that never answers
// holds neither a worker past its deadline nor the destructor; such a
// thread owns what it writes through a shared pointer and may outlive the
// sender, and so does the copy of the resolver it calls: a resolver must
// not refer to anything that goes with the sender.  `mutex_` guards
// `queue_` and `queuedBytes_`; `stopping_` is read without it by the
// workers' transfers and lookups, which give up once it is set.
//
// Lifetime.  The sender owns the callbacks queued; the destructor
// abandons what is in flight or queued, logging each.  `resolveHost` and
// `isLoopbackAddress` keep no state and may be called from any thread.

// One registration callback, POSTed after the registration was answered.
// "http:json:URL" targets get a JSON body, any other URL a form.
struct Callback {
  std::string target;  // as given in the registration
  std::string tag;
  std::string retrievalIds;  // comma-separated
  std::string hashes;        // comma-separated
};

// The addresses a host name stands for, as numeric strings.
using Resolver = std::function<std::vector<std::string>(const std::string& host)>;
std::vector<std::string> resolveHost(const std::string& host);
bool isLoopbackAddress(const std::string& address);

class CallbackSender {
 public:
  static constexpr unsigned kDefaultWorkers = 4;
  static constexpr std::chrono::milliseconds kDefaultDeadline{10000};

  CallbackSender(bool allowRemote, Resolver resolver = resolveHost,
                 unsigned workers = kDefaultWorkers,
                 std::chrono::milliseconds deadline = kDefaultDeadline);
  ~CallbackSender();  // abandons what is in flight or queued, logging each

  // Callbacks wait in a bounded queue; one that finds it full is logged
  // and dropped.
  void enqueue(Callback callback);

 private:
  void run();
  void deliver(const Callback& callback);

  bool allowRemote_;
  Resolver resolve_;
  std::chrono::milliseconds deadline_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Callback> queue_;
  size_t queuedBytes_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
};
