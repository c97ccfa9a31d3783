// SPDX-License-Identifier: MIT
// The stand-in's HTTP server, whole: the service on a real listening
// socket on 127.0.0.1 (in memory, short deadlines), fed the input as raw
// bytes over one connection that is then half-closed.  The server must
// close the connection within its deadlines, and all it sent must be
// answers, each exactly one status line and head with a JSON body (none
// for HEAD, which the input must then hold), nothing else before, between
// or after them but a 100 (Continue), which the input must then ask for.
//
// Callbacks are never delivered: the sender has no workers, so that
// nothing the input names is ever contacted; names are never looked up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "callback_sender.h"
#include "fuzz_support.h"
#include "http_server.h"
#include "network.h"
#include "options.h"
#include "service.h"
#include "store.h"

namespace {

using Clock = std::chrono::steady_clock;

// Longer than any of the deadlines below can keep a half-closed connection.
constexpr auto kCloseBound = std::chrono::seconds(10);

int serverPort() {
  static int port = [] {
    signal(SIGPIPE, SIG_IGN);
    // Made once and never destroyed (but held, so that nothing leaks): the
    // server's threads run until exit.
    static DevServerOptions options;
    options.apiKey = "key";
    options.apiCredential = "credential";
    static auto* store = new RegistrationStore("", options.memoryStoreLimit);
    static auto* callbacks = new CallbackSender(
        false, [](const std::string&) { return std::vector<std::string>(); }, 0);
    static auto* service = new RegistrationService(options, *store, *callbacks);
    HttpLimits limits;
    limits.headDeadline = limits.bodyIdle = limits.bodyDeadline = HttpLimits::Duration(500);
    limits.bodyDeadlinePerMiB = HttpLimits::Duration(100);
    limits.handlerDeadline = HttpLimits::Duration(2000);
    limits.answerIdle = limits.keepAliveIdle = HttpLimits::Duration(500);
    limits.drainTime = HttpLimits::Duration(200);
    limits.threads = 2;
    int bound = 0;
    int listener = listenOn("127.0.0.1", 0, &bound);
    static auto* server = new HttpServer(*service, limits, listener);
    static_cast<void>(server);
    return bound;
  }();
  return port;
}

// A connection to the server.  A shortage of local ports (on a machine
// where much else runs) is waited out; any other failure is the server's.
int connectToServer() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(serverPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int attempt = 0;; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    FUZZ_CHECK(fd >= 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    int error = errno;
    close(fd);
    if ((error == EADDRNOTAVAIL || error == EAGAIN || error == EINTR) && attempt < 500) {
      usleep(10000);
      continue;
    }
    fprintf(stderr, "cannot connect to the server: %s\n", strerror(error));
    FUZZ_CHECK(!"the server takes connections");
  }
}

// Sends `bytes`, half-closes, and returns all the server sent until it
// closed; a reset counts as a close.
std::string exchange(const std::string& bytes) {
  int fd = connectToServer();
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server closed early: what it answered still counts
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string received;
  auto deadline = Clock::now() + kCloseBound;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{fd, POLLIN, 0};
    int polled = poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    FUZZ_CHECK(polled != 0);  // still open past every deadline
    if (polled < 0 && errno == EINTR) continue;
    char buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  // Closed with a reset once the server has closed: a closing handshake
  // would hold the local port for a minute, and a long run would use up
  // the ports that way.
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
  return received;
}

bool startsWith(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, strlen(prefix), prefix) == 0;
}

// The value of header `name` in `head` (lines after the status line), or
// "" when it is not there.
std::string headerValue(const std::string& head, const char* name) {
  size_t length = strlen(name);
  for (size_t line = head.find("\r\n"); line != std::string::npos;
       line = head.find("\r\n", line + 2)) {
    size_t start = line + 2;
    if (head.size() >= start + length + 1 && strncasecmp(head.c_str() + start, name, length) == 0 &&
        head[start + length] == ':') {
      size_t value = head.find_first_not_of(' ', start + length + 1);
      size_t end = head.find("\r\n", start);
      return head.substr(value, end == std::string::npos ? std::string::npos : end - value);
    }
  }
  return "";
}

// The chunked body that starts at `at`; moves `at` past it.
std::string dechunk(const std::string& text, size_t* at) {
  std::string body;
  for (;;) {
    size_t lineEnd = text.find("\r\n", *at);
    FUZZ_CHECK(lineEnd != std::string::npos);
    std::string sizeText = text.substr(*at, lineEnd - *at);
    FUZZ_CHECK(!sizeText.empty() &&
               sizeText.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos);
    size_t size = std::stoul(sizeText, nullptr, 16);
    *at = lineEnd + 2;
    FUZZ_CHECK(text.size() >= *at + size + 2 && startsWith(text, *at + size, "\r\n"));
    body.append(text, *at, size);
    *at += size + 2;
    if (size == 0) return body;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string answers = exchange(input);
  bool mayHaveHead = input.find("HEAD") != std::string::npos;
  std::string lowered = input;
  for (char& c : lowered) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  bool mayExpect = lowered.find("100-continue") != std::string::npos;
  const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

  for (size_t at = 0; at < answers.size();) {
    if (mayExpect && startsWith(answers, at, kContinue)) {
      at += sizeof kContinue - 1;
      continue;
    }
    FUZZ_CHECK(startsWith(answers, at, "HTTP/1.1 "));
    size_t headEnd = answers.find("\r\n\r\n", at);
    FUZZ_CHECK(headEnd != std::string::npos);
    std::string head = answers.substr(at, headEnd + 2 - at);
    FUZZ_CHECK(head.size() > 13 && isdigit(head[9]) && isdigit(head[10]) && isdigit(head[11]) &&
               head[12] == ' ');
    FUZZ_CHECK(head.find("HTTP/1.", 1) == std::string::npos);  // one status line
    FUZZ_CHECK(headerValue(head, "Content-Type") == "application/json");
    at = headEnd + 4;

    bool noBody = mayHaveHead && (at == answers.size() || startsWith(answers, at, "HTTP/1.1 "));
    std::string body;
    std::string length = headerValue(head, "Content-Length");
    if (strcasecmp(headerValue(head, "Transfer-Encoding").c_str(), "chunked") == 0) {
      if (noBody) continue;
      body = dechunk(answers, &at);
    } else if (!length.empty()) {
      FUZZ_CHECK(length.find_first_not_of("0123456789") == std::string::npos);
      size_t count = std::stoul(length);
      if (noBody && count > 0) continue;
      FUZZ_CHECK(answers.size() - at >= count);
      body = answers.substr(at, count);
      at += count;
    } else {
      body = answers.substr(at);  // ended by the close
      at = answers.size();
    }
    FUZZ_CHECK(nlohmann::json::accept(body));
  }
  return 0;
}
