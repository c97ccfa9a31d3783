// SPDX-License-Identifier: MIT
// The stand-in run for one test, and ways to talk to it.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "background.h"
#include "cli.h"
#include "quiet_send.h"
#include "raw_server.h"
#include "time_bounds.h"

namespace devserver {

inline const char kKey[] = "test-key";
inline const char kCredential[] = "test-credential";
inline const std::string kApiKey = std::string(kKey) + " " + kCredential;

class DevServer {
 public:
  // `descriptorLimit`: as BackgroundProcess has it.
  explicit DevServer(std::vector<std::string> extra = {},
                     const std::string& program = QUORVEX_DEVSERVER, rlim_t descriptorLimit = 0) {
    std::vector<std::string> argv{program, "--port",          "0",        "--apiKey",
                                  kKey,    "--apiCredential", kCredential};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<BackgroundProcess>(argv, "", std::vector<std::string>{},
                                                   std::chrono::seconds(10), descriptorLimit);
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

  // Waits a little (5 s at most, scaled) for `text` in the server's log.
  bool logShows(const std::string& text) {
    return waitFor([&] { return process_->errorOutput().find(text) != std::string::npos; },
                   std::chrono::seconds(5));
  }

  // How often `text` is in the log once it is there `expected` times, or
  // after 5 s (scaled): a line can follow the answer it logs by a moment,
  // as an event loop writes its lines together.
  size_t logCount(const std::string& text, size_t expected) {
    size_t count = 0;
    waitFor(
        [&] {
          std::string log = process_->errorOutput();
          count = 0;
          for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size())
            ++count;
          return count >= expected;
        },
        std::chrono::seconds(5));
    return count;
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

inline std::string digest(int n) {
  char hex[65];
  snprintf(hex, sizeof hex, "%064x", n);
  return hex;
}

// All that comes on `fd` until the server closes it, or until `patience`
// passes with nothing coming (then *stillOpen, if given, is set).
inline std::string receiveUntilClosed(int fd, std::chrono::milliseconds patience,
                                      bool* stillOpen = nullptr) {
  std::string received;
  char buffer[65536];
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(patience.count())) <= 0) {
      if (stillOpen) *stillOpen = true;
      break;
    }
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

// Sends `bytes` on a fresh connection and returns all that comes back
// until the server closes it (or `patience` passes with nothing coming:
// then "(still open)" is added).
inline std::string exchangeRaw(
    int port, const std::string& bytes,
    std::chrono::milliseconds patience = scaled(std::chrono::seconds(5))) {
  int fd = connectToLoopback(port, false);
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = sendQuietly(fd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) break;  // the server may close before all is sent
    sent += static_cast<size_t>(n);
  }
  bool stillOpen = false;
  std::string answer = receiveUntilClosed(fd, patience, &stillOpen);
  close(fd);
  return stillOpen ? answer + "(still open)" : answer;
}

inline int statusOf(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

inline std::string bodyOf(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Whether the server has closed `fd` (reading gives end of file or an error).
inline bool closedByServer(int fd) {
  char byte;
  pollfd readable{fd, POLLIN, 0};
  return poll(&readable, 1, 0) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// Waits (`patience`, scaled) until each of `fds`, a request head that
// asked leave to send its body (Expect: 100-continue), has had its 100
// Continue, which shows the server read the head; takes it off the
// socket.  False if one had none.
inline bool allContinued(const std::vector<int>& fds, std::chrono::milliseconds patience) {
  static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  std::vector<std::string> received(fds.size());
  return waitFor(
      [&] {
        bool all = true;
        for (size_t i = 0; i < fds.size(); ++i) {
          char buffer[64];
          while (received[i].size() < kContinue.size()) {
            ssize_t n = recv(fds[i], buffer, kContinue.size() - received[i].size(), MSG_DONTWAIT);
            if (n <= 0) break;
            received[i].append(buffer, static_cast<size_t>(n));
          }
          all = all && received[i] == kContinue;
        }
        return all;
      },
      patience);
}

// How many of the bytes sent on `fd`, connected to the server at
// `serverPort` on this host, the server has not read yet, as Linux's
// /proc/net/tcp shows them (SIZE_MAX while the server's end is not
// listed); nothing where there is no such table.
inline std::optional<size_t> unreadByServer(int fd, int serverPort) {
  sockaddr_storage mine{};
  socklen_t length = sizeof mine;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return std::nullopt;
  unsigned long myPort =
      ntohs(mine.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&mine)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&mine)->sin_port);
  auto port = [](const std::string& address) {
    return std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16);
  };
  bool listed = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    if (!std::getline(lines, line)) continue;  // the column names
    listed = true;
    while (std::getline(lines, line)) {
      // "sl local_address rem_address st tx_queue:rx_queue ...", ports in hex.
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      if (queues.find(':') == std::string::npos) continue;
      if (port(local) == static_cast<unsigned long>(serverPort) && port(remote) == myPort)
        return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
  }
  return listed ? std::optional<size_t>(SIZE_MAX) : std::nullopt;
}

// The server's peak resident memory so far, in bytes.
inline size_t peakMemory(pid_t pid) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6)) * 1024;
}

// Milliseconds, so that a failed time bound shows numbers.
inline long long ms(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace devserver
