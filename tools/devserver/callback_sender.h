// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// Calls registration callbacks after the registration has been answered,
// one at a time on a worker thread, and logs each outcome to stderr.
// "http:json:URL" targets get a JSON body, any other URL a form.
struct Callback {
  std::string target;  // as given in the registration
  std::string tag;
  std::string retrievalIds;  // comma-separated
  std::string hashes;        // comma-separated
};

class CallbackSender {
 public:
  explicit CallbackSender(bool allowRemote);
  ~CallbackSender();  // delivers what is queued, then stops

  void enqueue(Callback callback);

 private:
  void run();
  void deliver(const Callback& callback);

  bool allowRemote_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Callback> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

// Whether every address `host` names is a loopback address.
bool isLoopbackHost(const std::string& host);
