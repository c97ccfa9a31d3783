// SPDX-License-Identifier: MIT
// The callbacks waiting to be sent, in one queue per target, and which
// goes next: a target has at most kPerTarget in flight, all targets
// together `inFlight`, holding at most kMaxStartedBytes (their bodies
// included; one alone always goes); the targets take turns at each free
// place, from the one after the last that started one.  What waits is
// bounded: kMaxWaitingPerTarget for one target, kMaxWaiting and
// kMaxWaitingBytes in all.
//
// A plain value: not thread-safe, its owner guards it.  It owns the
// callbacks waiting in it; one taken out is its taker's, who tells
// `finished` when it ends.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devserver/callback_transfer.h"

// A callback and its target, taken apart once.
struct Waiting {
  Callback callback;
  CallbackTarget target;
};

class CallbackQueues {
 public:
  static constexpr unsigned kPerTarget = 2;
  static constexpr size_t kMaxWaiting = 10000;
  static constexpr size_t kMaxWaitingPerTarget = 1000;
  static constexpr size_t kMaxWaitingBytes = 64u << 20;
  static constexpr size_t kMaxStartedBytes = 64u << 20;

  explicit CallbackQueues(unsigned inFlight) : inFlight_(inFlight) {}

  // What a callback holds while it waits, and in flight (its body too).
  static size_t waitingSize(const Callback& callback);
  static size_t startedSize(const Callback& callback);

  // Queues it behind those of its target; why not, when it cannot be.
  std::optional<std::string> add(Waiting waiting);
  // The next to start, counted in flight; nothing when none may.
  std::optional<Waiting> takeNext();
  // A callback taken for `key`, holding `bytes`, ended.
  void finished(const std::string& key, size_t bytes);
  // Everything still waiting, taken out.
  std::vector<Waiting> takeAll();

 private:
  struct Queue {
    std::deque<Waiting> waiting;
    unsigned active = 0;  // taken, not yet finished
  };
  std::map<std::string, Queue>::iterator nextTarget();

  const unsigned inFlight_;
  std::map<std::string, Queue> targets_;
  std::string turn_;  // the target that started one last
  size_t waiting_ = 0;
  size_t waitingBytes_ = 0;
  unsigned started_ = 0;
  size_t startedBytes_ = 0;
};
