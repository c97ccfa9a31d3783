// SPDX-License-Identifier: MIT
// The stand-in run for one test, and ways to talk to it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "background.h"

namespace devserver {

inline const char kKey[] = "test-key";
inline const char kCredential[] = "test-credential";
inline const std::string kApiKey = std::string(kKey) + " " + kCredential;

class DevServer {
 public:
  explicit DevServer(std::vector<std::string> extra = {},
                     const std::string& program = QUORVEX_DEVSERVER) {
    std::vector<std::string> argv{program, "--port",          "0",        "--apiKey",
                                  kKey,    "--apiCredential", kCredential};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<BackgroundProcess>(argv);
  }
  std::string url() const { return process_->firstLine(); }
  BackgroundProcess& process() { return *process_; }
  // "127.0.0.1:PORT" or "[::1]:PORT", and the port alone.
  std::string hostPort() const {
    std::string rest = url().substr(strlen("http://"));
    return rest.substr(0, rest.find('/'));
  }
  int port() const { return std::stoi(hostPort().substr(hostPort().rfind(':') + 1)); }
  std::string base() const {
    std::string rest = url().substr(strlen("http://"));
    return rest.substr(rest.find('/'));
  }

  // Waits a little (5 s at most) for `text` in the server's log.
  bool logShows(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (process_->errorOutput().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // POSTs a form straight to an endpoint, with the given X-ApiKey value.
  httplib::Result post(const std::string& endpoint, const std::string& form,
                       const std::string& apiKey = kApiKey) {
    httplib::Client client("http://" + hostPort());
    client.set_read_timeout(30);
    return client.Post((base() + endpoint).c_str(), {{"X-ApiKey", apiKey}}, form,
                       "application/x-www-form-urlencoded");
  }

 private:
  std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace devserver
