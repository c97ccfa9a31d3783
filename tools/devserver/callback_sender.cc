// SPDX-License-Identifier: MIT
#include "callback_sender.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <regex>

namespace {

const char kJsonPrefix[] = "http:json:";

struct Target {
  std::string schemeHostPort;
  std::string host;
  std::string path;
};

bool splitUrl(const std::string& url, Target* target) {
  static const std::regex pattern(R"(^(https?://(\[[^\]]+\]|[^/:?#]+)(:\d+)?)([^#]*)$)");
  std::smatch match;
  if (!std::regex_match(url, match, pattern)) return false;
  target->schemeHostPort = match[1];
  target->host = match[2];
  if (target->host.front() == '[') target->host = target->host.substr(1, target->host.size() - 2);
  target->path = match[4].length() > 0 ? std::string(match[4]) : "/";
  return true;
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
  addrinfo* found = nullptr;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool loopback = found != nullptr;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(a->ai_addr);
      loopback = loopback && (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    } else if (a->ai_family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
      loopback = loopback && IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    } else {
      loopback = false;
    }
  }
  freeaddrinfo(found);
  return loopback;
}

CallbackSender::CallbackSender(bool allowRemote)
    : allowRemote_(allowRemote), worker_([this] { run(); }) {}

CallbackSender::~CallbackSender() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void CallbackSender::enqueue(Callback callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(callback));
  }
  wake_.notify_all();
}

void CallbackSender::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Callback next = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    deliver(next);
    lock.lock();
  }
}

void CallbackSender::deliver(const Callback& callback) {
  bool asJson = callback.target.rfind(kJsonPrefix, 0) == 0;
  std::string url = asJson ? callback.target.substr(sizeof kJsonPrefix - 1) : callback.target;
  Target target;
  if (!splitUrl(url, &target)) {
    fprintf(stderr, "callback %s: not an http or https URL, not called\n", url.c_str());
    return;
  }
  if (!allowRemote_ && !isLoopbackHost(target.host)) {
    fprintf(stderr,
            "callback %s: not a loopback address, not called (see --allow-remote-callbacks)\n",
            url.c_str());
    return;
  }
  httplib::Client client(target.schemeHostPort);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  nlohmann::json body = {
      {"tag", callback.tag}, {"retrievalIds", callback.retrievalIds}, {"hashes", callback.hashes}};
  httplib::Params form = {
      {"tag", callback.tag}, {"retrievalIds", callback.retrievalIds}, {"hashes", callback.hashes}};
  httplib::Result result = asJson
                               ? client.Post(target.path.c_str(), body.dump(), "application/json")
                               : client.Post(target.path.c_str(), form);
  if (result)
    fprintf(stderr, "callback %s (%s): %d\n", url.c_str(), asJson ? "json" : "form",
            result->status);
  else
    fprintf(stderr, "callback %s (%s): failed: %s\n", url.c_str(), asJson ? "json" : "form",
            httplib::to_string(result.error()).c_str());
}
