// SPDX-License-Identifier: MIT
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A real HTTP server on 127.0.0.1 that answers each path with a scripted
// reply and records every request it receives.
struct ReceivedRequest {
  std::string method;
  std::string target;                               // path and query, as sent
  std::multimap<std::string, std::string> headers;  // names lowercased
  std::string body;

  std::string header(const std::string& lowercaseName) const;
  size_t headerCount(const std::string& lowercaseName) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class TestServer {
 public:
  TestServer();                                  // started on a free port, ready when this returns
  explicit TestServer(httplib::Server* server);  // e.g. an httplib::SSLServer
  explicit TestServer(const std::string& address);  // plain http on e.g. "::1"
  ~TestServer();

  void on(const std::string& path, Reply reply);  // unknown paths get 404
  std::string url() const;                        // scheme, address and the port
  int port() const { return port_; }
  std::vector<ReceivedRequest> requests() const;

 private:
  void start();
  void handle(const httplib::Request& request, const std::string& body,
              httplib::Response& response);

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  std::string address_ = "127.0.0.1";
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<ReceivedRequest> requests_;
};
