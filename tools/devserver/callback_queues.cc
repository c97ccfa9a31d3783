// SPDX-License-Identifier: MIT
#include "devserver/callback_queues.h"

#include <algorithm>
#include <utility>

#include "devserver/json_text.h"

size_t CallbackQueues::waitingSize(const Callback& callback) {
  return callback.target.size() + callback.tag.size() + callback.retrievalIds.size() +
         callback.hashes.size();
}

// A JSON body escapes the tag, up to six bytes for one; a form escapes
// each byte of the lists in three at most.
size_t CallbackQueues::startedSize(const Callback& callback) {
  return waitingSize(callback) + jsonStringLength(callback.tag) +
         3 * (callback.retrievalIds.size() + callback.hashes.size()) + 64;
}

std::optional<std::string> CallbackQueues::add(Waiting waiting) {
  const Callback& callback = waiting.callback;
  auto queue = targets_.find(waiting.target.key);
  size_t queued = queue == targets_.end() ? 0 : queue->second.waiting.size();
  if (waiting_ >= kMaxWaiting || queued >= kMaxWaitingPerTarget ||
      waitingBytes_ + waitingSize(callback) > kMaxWaitingBytes)
    return std::string("too many callbacks waiting, not called");
  if (startedSize(callback) > kMaxWaitingBytes)
    return std::string("too large to send (over 64 MiB), not called");
  ++waiting_;
  waitingBytes_ += waitingSize(callback);
  std::string key = waiting.target.key;
  targets_[key].waiting.push_back(std::move(waiting));
  return std::nullopt;
}

// The first target, in turn, with a callback waiting, a place of its own
// free, and room for its bytes among those in flight.
std::map<std::string, CallbackQueues::Queue>::iterator CallbackQueues::nextTarget() {
  auto eligible = [this](const std::pair<const std::string, Queue>& target) {
    const Queue& queue = target.second;
    return !queue.waiting.empty() && queue.active < kPerTarget &&
           (started_ == 0 ||
            startedBytes_ + startedSize(queue.waiting.front().callback) <= kMaxStartedBytes);
  };
  auto after = targets_.upper_bound(turn_);
  auto found = std::find_if(after, targets_.end(), eligible);
  if (found != targets_.end()) return found;
  found = std::find_if(targets_.begin(), after, eligible);
  return found == after ? targets_.end() : found;
}

std::optional<Waiting> CallbackQueues::takeNext() {
  if (started_ >= inFlight_) return std::nullopt;
  auto target = nextTarget();
  if (target == targets_.end()) return std::nullopt;
  Queue& queue = target->second;
  Waiting next = std::move(queue.waiting.front());
  queue.waiting.pop_front();
  --waiting_;
  waitingBytes_ -= waitingSize(next.callback);
  startedBytes_ += startedSize(next.callback);
  ++queue.active;
  ++started_;
  turn_ = target->first;
  return next;
}

void CallbackQueues::finished(const std::string& key, size_t bytes) {
  --started_;
  startedBytes_ -= bytes;
  auto target = targets_.find(key);
  if (target == targets_.end()) return;
  --target->second.active;
  if (target->second.active == 0 && target->second.waiting.empty()) targets_.erase(target);
}

std::vector<Waiting> CallbackQueues::takeAll() {
  std::vector<Waiting> all;
  for (auto& [key, queue] : targets_) {
    for (Waiting& waiting : queue.waiting) all.push_back(std::move(waiting));
    queue.waiting.clear();
  }
  waiting_ = waitingBytes_ = 0;
  return all;
}
