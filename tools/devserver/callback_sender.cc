// SPDX-License-Identifier: MIT
#include "devserver/callback_sender.h"

#include <curl/curl.h>

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "devserver/callback_lookups.h"
#include "devserver/callback_queues.h"
#include "devserver/log.h"

#if LIBCURL_VERSION_NUM < 0x074400
#error "the callback sender needs curl_multi_poll and curl_multi_wakeup (libcurl 7.68)"
#endif

using Clock = std::chrono::steady_clock;

namespace {

// The longest the sender's thread sleeps with nothing to wake it for.
constexpr int kIdleSleepMs = 3600 * 1000;

// A callback started: its name being looked up, or its transfer in flight.
struct Started {
  Callback callback;
  CallbackTarget target;  // until the transfer takes it
  std::string key;
  size_t bytes = 0;  // what it holds in flight, its body included
  Clock::time_point deadline;
  std::shared_ptr<CallbackLookups::Lookup> lookup;
  std::unique_ptr<CallbackTransfer> transfer;
};

void logNoAnswer(const CallbackTarget& target, std::chrono::milliseconds deadline) {
  logCallback(target.shown, "cannot resolve " + escapeForLog(target.name) + " (no answer within " +
                                shownDuration(deadline) + "), not called");
}

}  // namespace

class CallbackSender::Loop {
 public:
  Loop(CallbackReach reach, Resolver resolver, unsigned inFlight,
       std::chrono::milliseconds deadline);
  ~Loop();
  void enqueue(Callback callback);
  void stop();
  void run();

 private:
  bool stopping();
  void startWaiting();
  void start(Waiting waiting);
  void lookUp(std::unique_ptr<Started> started);
  void afterLookups();
  void toTransfer(std::unique_ptr<Started> started, std::vector<std::string> addresses);
  void afterTransfers();
  void finish(const Started& started);
  int sleepMs();
  void abandonAll();

  const CallbackReach reach_;
  const std::chrono::milliseconds deadline_;
  CURLM* multi_;
  CallbackLookups names_;
  std::mutex mutex_;  // guards `queues_` and `stopping_`
  CallbackQueues queues_;
  bool stopping_ = false;
  // The sender's thread's own.
  std::list<std::unique_ptr<Started>> lookups_;
  std::map<CURL*, std::unique_ptr<Started>> transfers_;
};

CallbackSender::Loop::Loop(CallbackReach reach, Resolver resolver, unsigned inFlight,
                           std::chrono::milliseconds deadline)
    : reach_(reach),
      deadline_(deadline),
      multi_(curl_multi_init()),
      names_(std::move(resolver), multi_),
      queues_(inFlight) {
  if (multi_ == nullptr) throw std::runtime_error("cannot start the callbacks: out of memory");
}

CallbackSender::Loop::~Loop() {
  names_.stopWaking();
  curl_multi_cleanup(multi_);
}

void CallbackSender::Loop::enqueue(Callback callback) {
  std::optional<CallbackTarget> target = parseCallbackTarget(callback.target);
  if (!target) return;
  std::string given = callback.target;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return logCallback(given, "abandoned at shutdown, not called");
  if (std::optional<std::string> refused = queues_.add({std::move(callback), std::move(*target)}))
    return logCallback(given, *refused);
  curl_multi_wakeup(multi_);
}

void CallbackSender::Loop::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
}

bool CallbackSender::Loop::stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

// Transfers first, since what ends frees a place; then lookups; then what
// may start; then sleep until a socket, a deadline or a wake-up.
void CallbackSender::Loop::run() {
  while (!stopping()) {
    int running = 0;
    curl_multi_perform(multi_, &running);
    afterTransfers();
    afterLookups();
    startWaiting();
    curl_multi_poll(multi_, nullptr, 0, sleepMs(), nullptr);
  }
  abandonAll();
}

void CallbackSender::Loop::startWaiting() {
  std::vector<Waiting> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (std::optional<Waiting> next = queues_.takeNext()) taken.push_back(std::move(*next));
  }
  for (Waiting& waiting : taken) start(std::move(waiting));
}

// Its deadline counts from now; a numeric address is its own answer.
void CallbackSender::Loop::start(Waiting waiting) {
  auto started = std::make_unique<Started>();
  started->key = waiting.target.key;
  started->bytes = CallbackQueues::startedSize(waiting.callback);
  started->callback = std::move(waiting.callback);
  started->target = std::move(waiting.target);
  started->deadline = Clock::now() + deadline_;
  if (!started->target.literal.empty()) {
    std::vector<std::string> literal{started->target.literal};
    return toTransfer(std::move(started), std::move(literal));
  }
  lookUp(std::move(started));
}

void CallbackSender::Loop::lookUp(std::unique_ptr<Started> started) {
  const CallbackTarget& target = started->target;
  std::string whyNot;
  started->lookup = names_.begin(target.name, &whyNot);
  if (!started->lookup) {
    logCallback(target.shown, "cannot resolve " + escapeForLog(target.name) +
                                  (whyNot.empty() ? "" : " (" + whyNot + ")") + ", not called");
    return finish(*started);
  }
  lookups_.push_back(std::move(started));
}

// Lookups answered go on to their transfer; those past their deadline end.
void CallbackSender::Loop::afterLookups() {
  Clock::time_point now = Clock::now();
  for (auto it = lookups_.begin(); it != lookups_.end();) {
    std::optional<std::vector<std::string>> answer = names_.answer(*(*it)->lookup);
    if (!answer && now < (*it)->deadline) {
      ++it;
      continue;
    }
    std::unique_ptr<Started> started = std::move(*it);
    it = lookups_.erase(it);
    if (answer) {
      toTransfer(std::move(started), std::move(*answer));
    } else {
      logNoAnswer(started->target, deadline_);
      finish(*started);
    }
  }
}

// Checks where the addresses lead, then starts the transfer within what
// is left of the deadline.
void CallbackSender::Loop::toTransfer(std::unique_ptr<Started> started,
                                      std::vector<std::string> addresses) {
  const CallbackTarget& target = started->target;
  if (addresses.empty()) {
    logCallback(target.shown, "cannot resolve " + escapeForLog(target.name) + ", not called");
    return finish(*started);
  }
  if (std::optional<std::string> refused = callbackRefusal(addresses, reach_)) {
    logCallback(target.shown, *refused);
    return finish(*started);
  }
  long remainingMs = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(started->deadline - Clock::now())
          .count());
  if (remainingMs <= 0) {
    logNoAnswer(target, deadline_);
    return finish(*started);
  }
  started->transfer = makeTransfer(std::move(started->target), std::move(addresses),
                                   started->callback, remainingMs);
  if (!started->transfer) return finish(*started);
  CURL* easy = started->transfer->easy.get();
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    logCallback(started->transfer->target.shown, "out of memory, not called");
    return finish(*started);
  }
  transfers_[easy] = std::move(started);
}

void CallbackSender::Loop::afterTransfers() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    auto done = transfers_.find(message->easy_handle);
    if (done == transfers_.end()) continue;
    logTransferOutcome(*done->second->transfer, message->data.result);
    curl_multi_remove_handle(multi_, message->easy_handle);
    finish(*done->second);
    transfers_.erase(done);
  }
}

// Frees the callback's place, in its target and in all, and its bytes.
void CallbackSender::Loop::finish(const Started& started) {
  std::lock_guard<std::mutex> lock(mutex_);
  queues_.finished(started.key, started.bytes);
}

// Until libcurl's next timeout or the first lookup's deadline; else long.
int CallbackSender::Loop::sleepMs() {
  long ms = -1;
  curl_multi_timeout(multi_, &ms);
  if (ms < 0 || ms > kIdleSleepMs) ms = kIdleSleepMs;
  Clock::time_point now = Clock::now();
  for (const auto& started : lookups_) {
    auto until =
        std::chrono::duration_cast<std::chrono::milliseconds>(started->deadline - now).count() + 1;
    ms = std::min<long>(ms, std::max<long>(0, static_cast<long>(until)));
  }
  return static_cast<int>(ms);
}

void CallbackSender::Loop::abandonAll() {
  for (auto& [easy, started] : transfers_) {
    logTransferAbandoned(*started->transfer);
    curl_multi_remove_handle(multi_, easy);
  }
  transfers_.clear();
  for (const auto& started : lookups_) logCallback(started->target.shown, "abandoned at shutdown");
  lookups_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Waiting& left : queues_.takeAll())
    logCallback(left.callback.target, "abandoned at shutdown, not called");
}

CallbackSender::CallbackSender(CallbackReach reach, Resolver resolver, unsigned inFlight,
                               std::chrono::milliseconds deadline)
    : loop_(std::make_unique<Loop>(reach, std::move(resolver), inFlight, deadline)),
      thread_([loop = loop_.get()] { loop->run(); }) {}

CallbackSender::~CallbackSender() {
  loop_->stop();
  thread_.join();
}

void CallbackSender::enqueue(Callback callback) { loop_->enqueue(std::move(callback)); }
