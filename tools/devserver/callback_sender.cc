// SPDX-License-Identifier: MIT
#include "devserver/callback_sender.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include "devserver/json_text.h"
#include "devserver/log.h"
#include "devserver/network.h"
#include "exchange/curl_resources.h"

namespace {

const char kJsonPrefix[] = "http:json:";
constexpr size_t kMaxQueued = 1000;
constexpr size_t kMaxQueuedBytes = 64u << 20;

// What a callback holds while it waits, and what its body takes when it
// is sent (a JSON body escapes the tag, up to six bytes for one).
size_t sizeOf(const Callback& callback) {
  return callback.target.size() + callback.tag.size() + callback.retrievalIds.size() +
         callback.hashes.size();
}
size_t bodySizeOf(const Callback& callback) {
  return jsonStringLength(callback.tag) +
         3 * (callback.retrievalIds.size() + callback.hashes.size()) + 64;
}

// "callback URL: what happened", or "callback URL (form): what happened".
void logCallback(const std::string& url, const std::string& outcome, const char* form = nullptr) {
  logLine("callback " + escapeForLog(url) +
          (form != nullptr ? std::string(" (") + form + ")" : "") + ": " + outcome);
}

std::string formField(CURL* curl, const char* name, const std::string& value) {
  CurlString escaped(curl_easy_escape(curl, value.data(), static_cast<int>(value.size())));
  return std::string(name) + "=" + (escaped ? escaped.get() : "");
}

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

int abandonWhenStopping(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

// `host` (brackets and zone taken off) written as inet_ntop writes it, if
// it is a numeric address; "" if it is a name.
std::string numericAddress(const std::string& host) {
  in_addr v4;
  in6_addr v6;
  char text[INET6_ADDRSTRLEN] = "";
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) inet_ntop(AF_INET, &v4, text, sizeof text);
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) inet_ntop(AF_INET6, &v6, text, sizeof text);
  return text;
}

// Every socket libcurl opens for a callback goes to an address that was
// checked: a last guard behind the pinned lookup.
curl_socket_t openCheckedSocket(void* allowed, curlsocktype, curl_sockaddr* address) {
  const auto* addresses = static_cast<const std::vector<std::string>*>(allowed);
  std::string target = addressText(&address->addr);
  bool known = false;
  for (const std::string& a : *addresses) known = known || a == target;
  if (!known) return CURL_SOCKET_BAD;
  return closeOnExecSocket(address->family, address->socktype, address->protocol);
}

// A lookup on a thread of its own, so that a name server that never
// answers holds neither a worker past its deadline nor the stop.  The
// thread may outlive the wait; it then finishes into state nobody reads.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::vector<std::string> addresses;
};
std::atomic<unsigned> lookupsRunning{0};
constexpr unsigned kMaxLookupsRunning = 16;

}  // namespace

std::vector<std::string> resolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next)
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6)
      addresses.push_back(addressText(a->ai_addr));
  freeaddrinfo(found);
  return addresses;
}

bool isLoopbackAddress(const std::string& address) {
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

CallbackSender::CallbackSender(bool allowRemote, Resolver resolver, unsigned workers,
                               std::chrono::milliseconds deadline)
    : allowRemote_(allowRemote), resolve_(std::move(resolver)), deadline_(deadline) {
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { run(); });
}

CallbackSender::~CallbackSender() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (const Callback& left : queue_)
      logCallback(left.target, "abandoned at shutdown, not called");
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void CallbackSender::enqueue(Callback callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return logCallback(callback.target, "abandoned at shutdown, not called");
    if (queue_.size() >= kMaxQueued || queuedBytes_ + sizeOf(callback) > kMaxQueuedBytes)
      return logCallback(callback.target, "too many callbacks waiting, not called");
    if (bodySizeOf(callback) + sizeOf(callback) > kMaxQueuedBytes)
      return logCallback(callback.target, "too large to send (over 64 MiB), not called");
    queuedBytes_ += sizeOf(callback);
    queue_.push_back(std::move(callback));
  }
  wake_.notify_one();
}

void CallbackSender::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Callback next = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= sizeOf(next);
    lock.unlock();
    deliver(next);
    lock.lock();
  }
}

namespace {

// A callback's target, taken apart.
struct Target {
  bool asJson = false;
  std::string shown;  // the URL without the "http:json:" prefix, as logged
  CurlUrl url;
  std::string host;  // as the URL has it: an IPv6 address in brackets
  std::string port;  // the URL's, or its scheme's default
  std::string name;  // the host to look up, brackets taken off
  bool numeric = false;
};

// The target if it is an http or https URL; logged and nothing if not.
std::optional<Target> parseTarget(const std::string& given) {
  Target target;
  target.asJson = given.rfind(kJsonPrefix, 0) == 0;
  target.shown = target.asJson ? given.substr(sizeof kJsonPrefix - 1) : given;
  target.url.reset(curl_url());
  // libcurl reads the URL up to its first NUL: one inside is refused, never cut.
  if (!target.url || target.shown.find('\0') != std::string::npos ||
      curl_url_set(target.url.get(), CURLUPART_URL, target.shown.c_str(), 0) != CURLUE_OK) {
    logCallback(target.shown, "not an http or https URL, not called");
    return std::nullopt;
  }
  std::string scheme = urlPart(target.url, CURLUPART_SCHEME);
  target.host = urlPart(target.url, CURLUPART_HOST);
  target.port = urlPart(target.url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (target.host.empty() || target.port.empty() || (scheme != "http" && scheme != "https")) {
    logCallback(target.shown, "not an http or https URL, not called");
    return std::nullopt;
  }
  target.name = target.host;
  if (target.name.size() > 2 && target.name.front() == '[')
    target.name = target.name.substr(1, target.name.size() - 2);
  return target;
}

// "10 s", or "1500 ms" for a deadline of no whole number of seconds.
std::string shownDuration(std::chrono::milliseconds duration) {
  long long ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

void logNoAnswer(const Target& target, std::chrono::milliseconds deadline) {
  logCallback(target.shown, "cannot resolve " + escapeForLog(target.name) + " (no answer within " +
                                shownDuration(deadline) + "), not called");
}

// The addresses the target's name stands for, looked up once and within
// `deadline` (`allowed` after the callback began): what is checked is what is connected to.  A
// numeric address is its own answer.  Logged and nothing when there are none in time, or when the
// sender is stopping.
std::optional<std::vector<std::string>> lookUp(Target& target, const Resolver& resolve,
                                               const std::atomic<bool>& stopping,
                                               std::chrono::steady_clock::time_point deadline,
                                               std::chrono::milliseconds allowed) {
  std::string literal = numericAddress(target.name);
  target.numeric = !literal.empty();
  if (target.numeric) return std::vector<std::string>{literal};
  if (lookupsRunning.load() >= kMaxLookupsRunning) {
    logCallback(target.shown, "cannot resolve " + escapeForLog(target.name) +
                                  " (too many lookups waiting for an answer), not called");
    return std::nullopt;
  }
  auto lookup = std::make_shared<Lookup>();
  ++lookupsRunning;
  try {
    std::thread([lookup, name = target.name, resolve] {
      std::vector<std::string> found = resolve(name);
      std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->addresses = std::move(found);
      lookup->finished = true;
      lookup->done.notify_all();
      --lookupsRunning;
    }).detach();
  } catch (const std::system_error&) {
    --lookupsRunning;
    logCallback(target.shown, "cannot resolve " + escapeForLog(target.name) + ", not called");
    return std::nullopt;
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  while (!lookup->finished && !stopping && std::chrono::steady_clock::now() < deadline)
    lookup->done.wait_for(lock, std::chrono::milliseconds(100));
  if (stopping) {
    logCallback(target.shown, "abandoned at shutdown");
    return std::nullopt;
  }
  if (!lookup->finished) {
    logNoAnswer(target, allowed);
    return std::nullopt;
  }
  return lookup->addresses;
}

// The CURLOPT_RESOLVE entry "HOST:PORT:ADDRESS,..." that pins the name to
// `addresses`, once each is allowed; logged and nothing when one is not.
std::optional<std::string> pin(const Target& target, const std::vector<std::string>& addresses,
                               bool allowRemote) {
  if (addresses.empty()) {
    logCallback(target.shown, "cannot resolve " + escapeForLog(target.name) + ", not called");
    return std::nullopt;
  }
  std::string pinned = target.host + ":" + target.port + ":";
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (!allowRemote && !isLoopbackAddress(addresses[i])) {
      logCallback(target.shown,
                  "not a loopback address, not called (see --allow-remote-callbacks)");
      return std::nullopt;
    }
    bool v6 = addresses[i].find(':') != std::string::npos;
    pinned += (i == 0 ? "" : ",") + (v6 ? "[" + addresses[i] + "]" : addresses[i]);
  }
  return pinned;
}

// The callback's body: JSON for an "http:json:" target, a form otherwise.
std::string bodyOf(CURL* curl, const Callback& callback, bool asJson) {
  if (asJson)
    return "{\"tag\":" + jsonString(callback.tag) +
           ",\"retrievalIds\":" + jsonString(callback.retrievalIds) +
           ",\"hashes\":" + jsonString(callback.hashes) + "}";
  return formField(curl, "hashes", callback.hashes) + "&" +
         formField(curl, "retrievalIds", callback.retrievalIds) + "&" +
         formField(curl, "tag", callback.tag);
}

// POSTs the body to exactly `addresses`, within `remainingMs`, and logs
// the outcome.
void transfer(const Target& target, const std::vector<std::string>& addresses,
              const std::string& pinned, const Callback& callback, long remainingMs,
              std::atomic<bool>& stopping) {
  CurlEasy curl(curl_easy_init());
  // A name is pinned to what its lookup gave (libcurl cannot parse a
  // bracketed host there, and needs none for a numeric one).
  CurlSlist resolved(target.numeric ? nullptr : curl_slist_append(nullptr, pinned.c_str()));
  CurlSlist headers(curl_slist_append(
      nullptr, target.asJson ? "Content-Type: application/json"
                             : "Content-Type: application/x-www-form-urlencoded"));
  if (!curl || (!target.numeric && !resolved) || !headers)
    return logCallback(target.shown, "out of memory, not called");
  std::string body = bodyOf(curl.get(), callback, target.asJson);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_CURLU, target.url.get());
  if (!target.numeric) curl_easy_setopt(c, CURLOPT_RESOLVE, resolved.get());
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &openCheckedSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &addresses);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // the pinned address itself, never a proxy
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, remainingMs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discardBody);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &abandonWhenStopping);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stopping);
  CURLcode result = curl_easy_perform(c);
  const char* form = target.asJson ? "json" : "form";
  if (result == CURLE_ABORTED_BY_CALLBACK)
    return logCallback(target.shown, "abandoned at shutdown", form);
  if (result != CURLE_OK)
    return logCallback(target.shown, std::string("failed: ") + curl_easy_strerror(result), form);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  logCallback(target.shown, std::to_string(status), form);
}

}  // namespace

// Parse, look up within the deadline, pin, then the body and the transfer.
void CallbackSender::deliver(const Callback& callback) {
  std::optional<Target> target = parseTarget(callback.target);
  if (!target) return;
  auto deadline = std::chrono::steady_clock::now() + deadline_;
  std::optional<std::vector<std::string>> addresses =
      lookUp(*target, resolve_, stopping_, deadline, deadline_);
  if (!addresses) return;
  std::optional<std::string> pinned = pin(*target, *addresses, allowRemote_);
  if (!pinned) return;
  long remainingMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now())
                                           .count());
  if (remainingMs <= 0) return logNoAnswer(*target, deadline_);
  transfer(*target, *addresses, *pinned, callback, remainingMs, stopping_);
}
