// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Delivers callbacks on a few worker threads through libcurl.  The target's
// name is resolved once; unless remote callbacks are allowed, every address
// must be loopback; the connection goes to exactly those addresses.  Only
// http and https, no redirects, and one deadline for the whole callback.
// Each outcome is logged to standard error.
class CallbackSender {
 public:
  CallbackSender(bool allowRemote, Resolver resolver = resolveHost, unsigned workers = 4);
  ~CallbackSender();  // abandons what is in flight or queued, logging each

  // Callbacks wait in a bounded queue; one that finds it full is logged
  // and dropped.
  void enqueue(Callback callback);

 private:
  void run();
  void deliver(const Callback& callback);

  bool allowRemote_;
  Resolver resolve_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Callback> queue_;
  size_t queuedBytes_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
};
