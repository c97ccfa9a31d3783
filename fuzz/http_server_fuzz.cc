// SPDX-License-Identifier: MIT
// The stand-in's HTTP server, whole: the service on a real listening
// socket on 127.0.0.1 (in memory, key "key credential"), fed the input over
// one connection that is then half-closed.
//
// The input is a list of requests cut at NUL bytes, each its head then its
// body.  A Content-Length header with no value gets the length of its
// request's body, so that a mutated body still arrives whole.  The bytes go
// out in pieces with a pause between them, so that the server meets heads
// and bodies cut anywhere: each request is cut once inside its head, and,
// as its bytes choose, at the end of its head and inside its body.
//
// The server must close the connection within its deadlines; all it sent
// must be answers, each exactly one status line and head with a JSON body
// (none for HEAD, which the input must then hold), or a 100 Continue before
// one, nothing else before, between or after them; and every complete
// request, one whose framing the bytes settle (a head, then as many bytes
// as its one Content-Length says, or none without one), must be answered
// in order until an answer says the connection closes.
//
// Callbacks are never delivered: the sender may start none, so that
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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/callback_sender.h"
#include "devserver/http_server.h"
#include "devserver/network.h"
#include "devserver/options.h"
#include "devserver/service.h"
#include "devserver/store/sqlite_store.h"
#include "fuzz_support.h"
#include "quiet_send.h"

namespace {

using Clock = std::chrono::steady_clock;

// The server's deadlines are long beside the pauses below, so that a busy
// machine never cuts a request the harness sends whole; the half-close
// ends every read at once, so they seldom run out.  Longer than any of them
// can keep a half-closed connection, shorter than libFuzzer's usual
// -timeout of 10 s.
constexpr auto kPhaseDeadline = std::chrono::milliseconds(2000);
constexpr auto kCloseBound = std::chrono::seconds(8);
// Long enough for an idle server thread to take a piece before the next
// arrives, most of the time; short enough to keep thousands of runs a second.
constexpr useconds_t kPiecePause = 200;

int serverPort() {
  static int port = [] {
    signal(SIGPIPE, SIG_IGN);
    // Made once and never destroyed (but held, so that nothing leaks): the
    // server's threads run until exit.
    ServiceAccess access;
    access.apiKey = "key";
    access.apiCredential = "credential";
    static auto* store = new SqliteStore("", kDefaultMemoryStoreLimit);
    static auto* callbacks = new CallbackSender(
        CallbackReach{}, [](const std::string&) { return std::vector<std::string>(); }, 0);
    static auto* service = new RegistrationService(access, *store, *callbacks);
    HttpLimits limits;
    limits.headDeadline = limits.bodyIdle = limits.bodyDeadline = kPhaseDeadline;
    limits.bodyDeadlinePerMiB = HttpLimits::Duration(100);
    limits.handlerDeadline = kPhaseDeadline;
    limits.answerIdle = limits.keepAliveIdle = kPhaseDeadline;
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

// Appends to `received` what the server sent within `wait`; false once it
// has closed (a reset counts as a close).
bool receive(int fd, std::chrono::milliseconds wait, std::string* received) {
  pollfd ready{fd, POLLIN, 0};
  int polled = poll(&ready, 1, static_cast<int>(wait.count()));
  if (polled <= 0) return polled == 0 || errno == EINTR;
  char buffer[65536];
  ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) received->append(buffer, static_cast<size_t>(n));
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// Sends `bytes` cut before each offset of `cuts`, pausing between pieces,
// half-closes, and returns all the server sent until it closed.
std::string sendInPieces(const std::string& bytes, const std::set<size_t>& cuts) {
  int fd = connectToServer();
  std::string received;
  bool open = true;
  size_t sent = 0;
  auto cut = cuts.begin();
  while (open && sent < bytes.size()) {
    while (cut != cuts.end() && *cut <= sent) ++cut;
    size_t end = cut == cuts.end() ? bytes.size() : *cut;
    while (sent < end) {
      ssize_t n = sendQuietly(fd, bytes.data() + sent, end - sent);
      if (n <= 0) break;  // the server closed early: what it answered still counts
      sent += static_cast<size_t>(n);
    }
    if (sent < end) break;
    if (sent < bytes.size()) {
      usleep(kPiecePause);
      while (open) {
        size_t had = received.size();
        open = receive(fd, std::chrono::milliseconds(0), &received);
        if (received.size() == had) break;
      }
    }
  }
  shutdown(fd, SHUT_WR);
  auto deadline = Clock::now() + kCloseBound;
  while (open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    FUZZ_CHECK(left.count() > 0);  // still open past every deadline
    open = receive(fd, left, &received);
  }
  // Closed with a reset once the server has closed: a closing handshake
  // would hold the local port for a minute, and a long run would use up
  // the ports that way.
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
  return received;
}

bool startsWith(std::string_view text, size_t at, std::string_view prefix) {
  return text.size() >= at && text.substr(at, prefix.size()) == prefix;
}

// Where the head that starts at `from` ends (past its empty line), or 0:
// an empty line ends with LF or CRLF, as the server reads it.
size_t headEndFrom(std::string_view bytes, size_t from) {
  for (size_t at = bytes.find('\n', from); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (startsWith(bytes, at + 1, "\n")) return at + 2;
    if (startsWith(bytes, at + 1, "\r\n")) return at + 3;
  }
  return 0;
}

std::string_view trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

// The header lines of the head [begin, end) of `bytes`, as views into it.
std::vector<std::string_view> headerLines(std::string_view bytes, size_t begin, size_t end) {
  std::vector<std::string_view> lines;
  size_t at = bytes.find('\n', begin);
  while (at != std::string_view::npos && at + 1 < end) {
    size_t next = bytes.find('\n', at + 1);
    lines.push_back(bytes.substr(at + 1, std::min(next, end) - at - 1));
    at = next;
  }
  return lines;
}

// Whether `line` is a header named `name`; if so `value` is its value
// without the whitespace around it.
bool headerNamed(std::string_view line, const char* name, std::string_view* value) {
  size_t length = strlen(name);
  if (line.size() <= length || line[length] != ':' || strncasecmp(line.data(), name, length) != 0)
    return false;
  *value = trimmed(line.substr(length + 1));
  return true;
}

// The request of one input field: every Content-Length header with no
// value gets the length of what follows the head.
std::string withLengths(const std::string& field) {
  size_t end = headEndFrom(field, 0);
  if (end == 0) return field;
  std::string length = std::to_string(field.size() - end);
  std::string filled;
  size_t copied = 0;
  for (std::string_view line : headerLines(field, 0, end)) {
    std::string_view value;
    if (!headerNamed(line, "Content-Length", &value) || !value.empty()) continue;
    size_t start = static_cast<size_t>(line.data() - field.data());
    size_t colon = start + strlen("Content-Length:");
    filled.append(field, copied, colon - copied).append(" ").append(length);
    copied = start + line.size() - (line.back() == '\r' ? 1 : 0);
  }
  return filled.append(field, copied, std::string::npos);
}

// How many requests at the start of `bytes` are complete: a head that
// starts with a request line, without Transfer-Encoding, then exactly the
// body its Content-Length headers (all the same number) or their absence
// say.  The first whose framing is unsettled, or missing bytes, ends them.
size_t completeRequests(std::string_view bytes) {
  size_t count = 0;
  for (size_t at = 0; at < bytes.size(); ++count) {
    if (bytes[at] == '\r' || bytes[at] == '\n') break;
    size_t end = headEndFrom(bytes, at);
    if (end == 0) break;
    std::string_view length;
    bool settled = true;
    for (std::string_view line : headerLines(bytes, at, end)) {
      std::string_view value;
      if (headerNamed(line, "Transfer-Encoding", &value)) settled = false;
      if (!headerNamed(line, "Content-Length", &value)) continue;
      settled = settled && !value.empty() && value.size() <= 9 &&
                value.find_first_not_of("0123456789") == std::string_view::npos &&
                (length.empty() || value == length);
      length = value;
    }
    if (!settled) break;
    size_t body = length.empty() ? 0 : std::stoul(std::string(length));
    if (bytes.size() - end < body) break;
    at = end + body;
  }
  return count;
}

uint64_t hashOf(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// The offsets at which the request `field`, sent from `start`, is cut.
void addCuts(const std::string& field, size_t start, std::set<size_t>* cuts) {
  uint64_t hash = hashOf(field);
  size_t end = headEndFrom(field, 0);
  size_t head = end == 0 ? field.size() : end;
  if (head > 1) cuts->insert(start + 1 + hash % (head - 1));
  if (end == 0 || end == field.size()) return;
  if (hash >> 32 & 1) cuts->insert(start + end);
  cuts->insert(start + end + (hash >> 33) % (field.size() - end));
}

struct Answer {
  bool closes;
};

// The value of header `name` in `head` (lines after the status line), or
// "" when it is not there.
std::string headerValue(const std::string& head, const char* name) {
  for (std::string_view line : headerLines(head, 0, head.size())) {
    std::string_view value;
    if (headerNamed(line, name, &value)) return std::string(value);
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

// The final answers in `answers`, checked as the top of this file says.
std::vector<Answer> readAnswers(const std::string& answers, bool mayHaveHead) {
  std::vector<Answer> read;
  for (size_t at = 0; at < answers.size();) {
    FUZZ_CHECK(startsWith(answers, at, "HTTP/1.1 "));
    size_t headEnd = answers.find("\r\n\r\n", at);
    FUZZ_CHECK(headEnd != std::string::npos);
    std::string head = answers.substr(at, headEnd + 2 - at);
    FUZZ_CHECK(head.size() > 13 && isdigit(head[9]) && isdigit(head[10]) && isdigit(head[11]) &&
               head[12] == ' ');
    FUZZ_CHECK(head.find("HTTP/1.", 1) == std::string::npos);  // one status line
    at = headEnd + 4;
    if (startsWith(head, 9, "100 ")) continue;  // the final answer follows
    FUZZ_CHECK(headerValue(head, "Content-Type") == "application/json");
    read.push_back({strcasecmp(headerValue(head, "Connection").c_str(), "close") == 0});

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
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input;
  std::set<size_t> cuts;
  for (const std::string& field : splitFields(data, size, 1)) {
    std::string request = withLengths(field);
    addCuts(request, input.size(), &cuts);
    input += request;
  }
  std::vector<Answer> answers =
      readAnswers(sendInPieces(input, cuts), input.find("HEAD") != std::string::npos);
  size_t owed = completeRequests(input);
  for (size_t i = 0; i < owed; ++i) {
    FUZZ_CHECK(i < answers.size());  // a complete request left unanswered
    if (answers[i].closes) break;
  }
  return 0;
}
