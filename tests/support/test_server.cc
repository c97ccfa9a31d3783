// SPDX-License-Identifier: MIT
#include "test_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace {
std::string lowercase(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char may hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}
}  // namespace

std::string ReceivedRequest::header(const std::string& lowercaseName) const {
  auto found = headers.find(lowercaseName);
  // An absent header and an empty one both give ""; headerCount tells them apart.
  return found == headers.end() ? "" : found->second;
}

size_t ReceivedRequest::headerCount(const std::string& lowercaseName) const {
  return headers.count(lowercaseName);
}

TestServer::TestServer() : server_(new httplib::Server) { start(); }

// Takes ownership of `server`. The scheme only shapes what url() returns.
TestServer::TestServer(httplib::Server* server) : server_(server), scheme_("https") { start(); }

TestServer::TestServer(const std::string& address)
    : server_(new httplib::Server), address_(address) {
  start();
}

void TestServer::start() {
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, request.body, response);
  });
  // Bodies read by hand: httplib refuses forms over 8 KiB on its own.
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader) {
    std::string body;
    reader([&body](const char* data, size_t length) {
      body.append(data, length);
      return true;
    });
    handle(request, body, response);
  });
  // Binding comes before the thread starts, so port_ is set by the time listen_after_bind blocks
  // there.
  port_ = server_->bind_to_any_port(address_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  // Stopping makes listen_after_bind return, and the join must follow before the mutex, replies
  // and records that the handlers use are destroyed.
  server_->stop();
  thread_.join();
}

void TestServer::on(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second reply for the same path replaces the first, and the lock lets a test do so while the
  // server runs.
  replies_[path] = std::move(reply);
}

std::string TestServer::url() const {
  bool ipv6 = address_.find(':') != std::string::npos;
  return scheme_ + "://" + (ipv6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

std::vector<ReceivedRequest> TestServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy made under the lock, so the caller can walk it while further requests are
  // recorded.
  return requests_;
}

// Both routes end here, on httplib's threads and possibly several at once; what belongs to this
// request alone is built before the lock is taken.
void TestServer::handle(const httplib::Request& request, const std::string& body,
                        httplib::Response& response) {
  ReceivedRequest received{request.method, request.target, {}, body};
  for (const auto& [name, value] : request.headers) {
    // httplib adds these itself; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT")
      continue;
    received.headers.emplace(lowercase(name), value);
  }
  // Held to the end, because `reply` below refers into replies_, which on() may change.
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the lookup, so requests answered with 404 are kept too.
  requests_.push_back(received);
  // Looks up the path without its query: "/a?x=1" gets the reply set for "/a", while the recorded
  // target keeps the query.
  auto found = replies_.find(request.path);
  if (found == replies_.end()) {
    response.status = 404;
    return;
  }
  const Reply& reply = found->second;
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (!reply.body.empty()) response.set_content(reply.body, "application/json");
}
