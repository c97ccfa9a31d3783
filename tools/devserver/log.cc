// SPDX-License-Identifier: MIT
#include "devserver/log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

// Made once a second on each thread: every request takes one or two.
const char* timestampNow() {
  thread_local time_t madeFor = -1;
  thread_local char text[32];
  time_t now = time(nullptr);
  if (now != madeFor) {
    tm parts;
    gmtime_r(&now, &parts);
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    madeFor = now;
  }
  return text;
}

}  // namespace

std::string utcTimestamp() { return timestampNow(); }

void appendUtcTimestamp(std::string& out) { out += timestampNow(); }

void logLine(std::string_view line) {
  // Each thread makes its lines in a room of its own, kept between them.
  thread_local std::string whole;
  whole.clear();
  appendUtcTimestamp(whole);
  whole += ' ';
  size_t room = kMaxLogLine - whole.size() - 1;
  if (line.size() > room) {
    whole.append(line.substr(0, room - kCutMarker.size() - kLogTailKept));
    whole.append(kCutMarker);
    whole.append(line.substr(line.size() - kLogTailKept));
  } else {
    whole.append(line);
  }
  whole += '\n';
  // One write: a pipe takes up to PIPE_BUF (4 KiB at least) at once, a
  // file opened for appending the whole line.
  ssize_t written;
  do {
    written = write(STDERR_FILENO, whole.data(), whole.size());
  } while (written < 0 && errno == EINTR);
}

namespace {

void appendEscaped(std::string& escaped, std::string_view text) {
  auto shown = [](unsigned char c) { return c >= 0x20 && c <= 0x7e && c != '\\'; };
  for (size_t at = 0; at < text.size();) {
    size_t end = at;
    while (end < text.size() && shown(static_cast<unsigned char>(text[end]))) ++end;
    escaped.append(text, at, end - at);
    if (end == text.size()) break;
    char code[5];
    snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(text[end]));
    escaped += code;
    at = end + 1;
  }
}

}  // namespace

void appendForLog(std::string& out, std::string_view text, size_t limit) {
  if (text.size() <= limit) return appendEscaped(out, text);
  size_t tail = limit / 2;
  appendEscaped(out, text.substr(0, limit - tail));
  out += "...";
  appendEscaped(out, text.substr(text.size() - tail));
}

std::string escapeForLog(std::string_view text, size_t limit) {
  std::string escaped;
  escaped.reserve(std::min(text.size(), limit + 3));
  appendForLog(escaped, text, limit);
  return escaped;
}
