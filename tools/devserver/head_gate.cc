// SPDX-License-Identifier: MIT
#include "head_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "log.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long an answered connection is drained before it is closed, so that
// the answer is not lost to a reset over unread bytes.
constexpr auto kDrainTime = std::chrono::seconds(2);

// Also takes the CR off the end, so a line cut at its '\n' needs no other treatment. The result is
// a view into the caller's bytes.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// What may stand before the colon of a header line. Blanks are refused, so "Bad Name" and a name
// with a space before its colon both fail; so do control characters, NUL included, and bytes from
// 0x7f up.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c <= ' ' || c >= 0x7f || strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
  return true;
}

// The end of the head in `bytes` (past its blank line), or 0.
size_t headEnd(std::string_view bytes) {
  // Looks for a line end directly followed by another, with or without a CR between. In "GET /
  // HTTP/1.1\r\n\r\n" the first '\n' is at 15 and the result is 18, the whole length.
  for (size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
  }
  return 0;
}

// Has a phrase for each status refuseHead gives; a status added there needs one here, or it goes
// out as "Error".
const char* reasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

// Sets how many bytes must be queued before poll reports the socket readable. The end of the
// stream and errors are reported regardless.
void setLowWater(int fd, size_t bytes) {
  int value = static_cast<int>(bytes);
  setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value);
}

}  // namespace

// The first check that fails decides the answer: size, then request line, then version, then the
// header lines in order.
std::optional<HttpAnswer> refuseHead(std::string_view head, const HttpLimits& limits) {
  if (head.size() > limits.maxHeadBytes)
    return jsonError(431, "headers too large", "the request head is over 64 KiB");
  size_t lineEnd = head.find('\n');
  std::string_view requestLine = trim(head.substr(0, lineEnd));
  size_t lastSpace = requestLine.rfind(' ');
  std::string_view version =
      lastSpace == std::string_view::npos ? std::string_view() : requestLine.substr(lastSpace + 1);
  // The version is what follows the last space. If that is also the first space, there is no
  // target between method and version: "GET HTTP/1.1" is refused here, as are "GET /" and "hello",
  // whose last part does not start with "HTTP/".
  if (version.substr(0, 5) != "HTTP/" || requestLine.find(' ') == lastSpace)
    return jsonError(400, "bad request", "not an HTTP request line");
  if (version != "HTTP/1.1" && version != "HTTP/1.0")
    return jsonError(505, "http version not supported",
                     "only HTTP versions 1.0 and 1.1 are served");
  size_t lengths = 0;
  for (size_t start = lineEnd + 1; start < head.size();) {
    size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line == "\r") break;  // the blank line
    if (line.front() == ' ' || line.front() == '\t')
      return jsonError(400, "bad request", "a folded header line");
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
      return jsonError(400, "bad request", "a header line that is no header");
    // The copy gives strcasecmp its terminating NUL. isToken has already refused a NUL within the
    // name, so the comparison sees all of it.
    std::string name(line.substr(0, colon));
    if (strcasecmp(name.c_str(), "Content-Length") != 0) continue;
    // A second one is refused even if it repeats the same number.
    if (++lengths > 1) return jsonError(400, "bad request", "more than one Content-Length header");
    std::string_view value = trim(line.substr(colon + 1));
    // An empty value, a sign, "0x47" and a list such as "71, 71" all fail here; the blanks around
    // the number are already trimmed.
    bool digits = !value.empty();
    for (char c : value) digits = digits && c >= '0' && c <= '9';
    if (!digits) return jsonError(400, "bad request", "the Content-Length is not a number");
    // A length the library cannot hold (it takes 2^64 - 1 for "unknown"):
    // too large, compared as digits, never overflowed.  Smaller ones are
    // judged with the rest of the head, after the key.
    const std::string_view kLargest = "18446744073709551614";
    while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
    // With leading zeros gone, more digits means a larger number, and at equal length the order of
    // the text is the order of the numbers. So 18446744073709551615 is refused and 0071 passes.
    if (value.size() > kLargest.size() || (value.size() == kLargest.size() && value > kLargest))
      return jsonError(413, "too large", "the request body is too large");
  }
  return std::nullopt;
}

// The peek buffer is larger than the bound so that a head over it can be seen to be over. At
// exactly maxHeadBytes, advance would go on waiting for more until the deadline.
HeadGate::HeadGate(int listener, const HttpLimits& limits, Admit admit)
    : listener_(listener),
      limits_(limits),
      admit_(std::move(admit)),
      peeked_(limits_.maxHeadBytes + 4, '\0') {
  if (pipe(wake_) != 0) throw std::runtime_error("cannot start the HTTP server");
  for (int fd : wake_) fcntl(fd, F_SETFD, FD_CLOEXEC);
  // acceptAll calls accept until it fails; on a blocking listener that last call would hold up the
  // thread that serves all waiting heads.
  fcntl(listener_, F_SETFL, fcntl(listener_, F_GETFL) | O_NONBLOCK);
  // Started last, since run uses the members set up above as soon as it begins.
  thread_ = std::thread([this] { run(); });
}

// The byte in the pipe wakes poll, and run returns on it. Only after the join is `waiting_`
// touched here, so it needs no lock. Connections already handed to `admit_` are not affected.
HeadGate::~HeadGate() {
  char stop = 's';
  if (write(wake_[1], &stop, 1) != 1) {
    // The thread polls with a timeout as well; it sees the pipe closed.
  }
  thread_.join();
  for (const Waiting& waiting : waiting_) close(waiting.fd);
  close(wake_[0]);
  close(wake_[1]);
}

void HeadGate::run() {
  std::vector<pollfd> polled;
  for (;;) {
    polled.assign({{wake_[0], POLLIN, 0}});
    // When the gate is full the listener is left out of the poll; otherwise a connection that
    // cannot be accepted yet would make poll return at once, over and over.
    bool room = waiting_.size() < limits_.maxConnections;
    if (room) polled.push_back({listener_, POLLIN, 0});
    // The waiting connections start at index 1 or 2, depending on whether the listener is polled.
    // `waiting_[i]` belongs to `polled[first + i]`, so `waiting_` must not change before the loop
    // below is through.
    size_t first = polled.size();
    for (const Waiting& waiting : waiting_) polled.push_back({waiting.fd, POLLIN, 0});
    // The timeout of 200 ms lets deadlines be checked when no socket has anything to report, so an
    // idle connection may outlast its deadline by about that long.
    poll(polled.data(), polled.size(), 200);
    if (polled[0].revents != 0) return;
    Clock::time_point now = Clock::now();
    std::vector<Waiting> still;
    still.reserve(waiting_.size());
    for (size_t i = 0; i < waiting_.size(); ++i) {
      Waiting& waiting = waiting_[i];
      bool ready = polled[first + i].revents != 0;
      if (!ready && now < waiting.by) {
        still.push_back(waiting);
        continue;
      }
      if (!ready) {  // past its deadline
        // A closing connection was logged when it was answered, so the end of its drain time is
        // not logged again.
        if (!waiting.closing)
          logLine(escapeForLog(addressText(reinterpret_cast<const sockaddr*>(&waiting.address))) +
                  " - - head not read in time, connection cut");
        close(waiting.fd);
        continue;
      }
      // When advance returns false it has closed the descriptor or given it away, so the entry is
      // just dropped here.
      if (advance(waiting)) still.push_back(waiting);
    }
    // Must come before acceptAll, which appends to `waiting_`; the other way round, the new
    // entries would be overwritten and their descriptors lost.
    waiting_ = std::move(still);
    if (room && polled[1].revents != 0) acceptAll();
  }
}

void HeadGate::acceptAll() {
  while (waiting_.size() < limits_.maxConnections) {
    Waiting waiting{};
    // accept reads this as the room for the address and replaces it with the length used.
    waiting.length = sizeof waiting.address;
    int fd = accept(listener_, reinterpret_cast<sockaddr*>(&waiting.address), &waiting.length);
    if (fd < 0) return;  // none left (or a transient failure: poll again)
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    waiting.fd = fd;
    // The deadline runs from acceptance and is not extended as bytes arrive, so sending a head
    // slowly gains no time.
    waiting.by = Clock::now() + limits_.headDeadline;
    waiting_.push_back(waiting);
  }
}

bool HeadGate::advance(Waiting& waiting) {
  if (waiting.closing) {  // drained until the client is done, or the time is up
    // Without MSG_PEEK the bytes are taken off the socket; `peeked_` merely serves as scratch
    // space for them. The end of the stream or a real error closes the connection.
    ssize_t n = recv(waiting.fd, peeked_.data(), peeked_.size(), MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return true;
    close(waiting.fd);
    return false;
  }
  // Peeking leaves the head on the socket for whoever `admit_` passes it to. Each call sees the
  // head from its start again, so one buffer serves all connections, and its content holds only
  // until the next call.
  ssize_t n = recv(waiting.fd, peeked_.data(), peeked_.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) {  // gone before its head was in
    close(waiting.fd);
    return false;
  }
  std::string_view seen(peeked_.data(), static_cast<size_t>(n));
  size_t end = headEnd(seen);
  if (end == 0 && seen.size() <= limits_.maxHeadBytes) {
    // After 100 bytes without a blank line the mark becomes 101. The unread bytes would otherwise
    // keep the socket readable and the loop spinning.
    setLowWater(waiting.fd, seen.size() + 1);  // woken again only by more
    return true;
  }
  // With no end found, more than maxHeadBytes have come, and refuseHead answers the whole piece
  // with 431.
  std::string_view head = end == 0 ? seen : seen.substr(0, end);
  if (std::optional<HttpAnswer> refusal = refuseHead(head, limits_)) {
    answer(waiting, head, *refusal);
    return true;
  }
  // Undoes a mark raised while waiting, which would keep the new owner from being woken for a few
  // bytes. It has to precede `admit_`, after which the descriptor is no longer the gate's.
  setLowWater(waiting.fd, 1);
  admit_(waiting.fd, reinterpret_cast<const sockaddr*>(&waiting.address), waiting.length);
  return false;
}

void HeadGate::answer(Waiting& waiting, std::string_view head, const HttpAnswer& refusal) {
  // The refused line may be malformed, so it is split loosely: "GET / HTTP/1.2" is logged as "GET"
  // and "/", while "hello" becomes the method with an empty target.
  std::string requestLine(trim(head.substr(0, head.find('\n'))));
  size_t space = requestLine.find(' ');
  std::string method = requestLine.substr(0, space);
  std::string target = space == std::string::npos ? "" : requestLine.substr(space + 1);
  target = target.substr(0, target.rfind(' '));
  logLine(escapeForLog(addressText(reinterpret_cast<const sockaddr*>(&waiting.address))) + " " +
          escapeForLog(method) + " " + escapeForLog(target.substr(0, 1000)) + " " +
          std::to_string(refusal.status));
  std::string text = "HTTP/1.1 " + std::to_string(refusal.status) + " " +
                     reasonPhrase(refusal.status) +
                     "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(refusal.body.size()) + "\r\n\r\n" + refusal.body;
  // The head is taken off the socket; the answer is small enough for its
  // buffer.  Then the sending side is closed, and the rest drained.
  std::string discard(head.size(), '\0');
  if (recv(waiting.fd, discard.data(), discard.size(), MSG_DONTWAIT) < 0) {
    // Whatever is left is drained below.
  }
  // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE, which by default ends
  // the process. MSG_DONTWAIT keeps a slow one from holding up the other connections.
  send(waiting.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // Tells the client the answer is complete while its remaining bytes can still be received.
  shutdown(waiting.fd, SHUT_WR);
  setLowWater(waiting.fd, 1);
  waiting.closing = true;
  // Replaces the head deadline; from here on advance takes its draining branch until the client
  // closes or this time is reached.
  waiting.by = Clock::now() + kDrainTime;
}
