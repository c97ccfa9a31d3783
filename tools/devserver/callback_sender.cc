// SPDX-License-Identifier: MIT
#include "callback_sender.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "exchange/curl_resources.h"
#include "http_server.h"
#include "json_text.h"
#include "log.h"

namespace {

const char kJsonPrefix[] = "http:json:";
constexpr long kDeadlineSeconds = 10;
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

CurlString urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return nullptr;
  return CurlString(text);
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

CallbackSender::CallbackSender(bool allowRemote, Resolver resolver, unsigned workers)
    : allowRemote_(allowRemote), resolve_(std::move(resolver)) {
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

void CallbackSender::deliver(const Callback& callback) {
  bool asJson = callback.target.rfind(kJsonPrefix, 0) == 0;
  std::string shown = asJson ? callback.target.substr(sizeof kJsonPrefix - 1) : callback.target;
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, shown.c_str(), 0) != CURLUE_OK)
    return logCallback(shown, "not an http or https URL, not called");
  CurlString scheme = urlPart(url.get(), CURLUPART_SCHEME);
  CurlString host = urlPart(url.get(), CURLUPART_HOST);
  CurlString port = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port ||
      (std::string(scheme.get()) != "http" && std::string(scheme.get()) != "https"))
    return logCallback(shown, "not an http or https URL, not called");

  // Resolved once: what is checked is what is connected to.  A numeric
  // address is its own answer, and libcurl connects to it without a lookup.
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(kDeadlineSeconds);
  std::string name = host.get();
  if (name.size() > 2 && name.front() == '[') name = name.substr(1, name.size() - 2);
  auto noAnswer = [&] {
    logCallback(shown, "cannot resolve " + escapeForLog(name) + " (no answer within " +
                           std::to_string(kDeadlineSeconds) + " s), not called");
  };
  std::string literal = numericAddress(name);
  bool numeric = !literal.empty();
  std::vector<std::string> addresses;
  if (numeric) {
    addresses.push_back(literal);
  } else {
    if (lookupsRunning.load() >= kMaxLookupsRunning)
      return logCallback(shown, "cannot resolve " + escapeForLog(name) +
                                    " (too many lookups waiting for an answer), not called");
    auto lookup = std::make_shared<Lookup>();
    ++lookupsRunning;
    try {
      std::thread([lookup, name, resolve = resolve_] {
        std::vector<std::string> found = resolve(name);
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->addresses = std::move(found);
        lookup->finished = true;
        lookup->done.notify_all();
        --lookupsRunning;
      }).detach();
    } catch (const std::system_error&) {
      --lookupsRunning;
      return logCallback(shown, "cannot resolve " + escapeForLog(name) + ", not called");
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    while (!lookup->finished && !stopping_ && std::chrono::steady_clock::now() < deadline)
      lookup->done.wait_for(lock, std::chrono::milliseconds(100));
    if (stopping_) return logCallback(shown, "abandoned at shutdown");
    if (!lookup->finished) return noAnswer();
    addresses = lookup->addresses;
  }
  if (addresses.empty())
    return logCallback(shown, "cannot resolve " + escapeForLog(name) + ", not called");
  std::string pinned = std::string(host.get()) + ":" + port.get() + ":";
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (!allowRemote_ && !isLoopbackAddress(addresses[i]))
      return logCallback(shown,
                         "not a loopback address, not called (see --allow-remote-callbacks)");
    bool v6 = addresses[i].find(':') != std::string::npos;
    pinned += (i == 0 ? "" : ",") + (v6 ? "[" + addresses[i] + "]" : addresses[i]);
  }
  long remainingMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now())
                                           .count());
  if (remainingMs <= 0) return noAnswer();

  CurlEasy curl(curl_easy_init());
  // A name is pinned to what its lookup gave (libcurl cannot parse a
  // bracketed host there, and needs none for a numeric one).
  CurlSlist resolved(numeric ? nullptr : curl_slist_append(nullptr, pinned.c_str()));
  CurlSlist headers(
      curl_slist_append(nullptr, asJson ? "Content-Type: application/json"
                                        : "Content-Type: application/x-www-form-urlencoded"));
  if (!curl || (!numeric && !resolved) || !headers)
    return logCallback(shown, "out of memory, not called");
  std::string body;
  if (asJson) {
    body = "{\"tag\":" + jsonString(callback.tag) +
           ",\"retrievalIds\":" + jsonString(callback.retrievalIds) +
           ",\"hashes\":" + jsonString(callback.hashes) + "}";
  } else {
    body = formField(curl.get(), "hashes", callback.hashes) + "&" +
           formField(curl.get(), "retrievalIds", callback.retrievalIds) + "&" +
           formField(curl.get(), "tag", callback.tag);
  }
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_CURLU, url.get());
  if (!numeric) curl_easy_setopt(c, CURLOPT_RESOLVE, resolved.get());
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
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stopping_);
  CURLcode result = curl_easy_perform(c);
  const char* form = asJson ? "json" : "form";
  if (result == CURLE_ABORTED_BY_CALLBACK) return logCallback(shown, "abandoned at shutdown", form);
  if (result != CURLE_OK)
    return logCallback(shown, std::string("failed: ") + curl_easy_strerror(result), form);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  logCallback(shown, std::to_string(status), form);
}
