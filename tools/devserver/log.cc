// SPDX-License-Identifier: MIT
#include "devserver/log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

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

// Every writer of the log is a thread of this process: one line at a time
// keeps lines whole wherever a pipe takes fewer bytes at once than a line
// holds (PIPE_BUF is 512 on macOS), and through a short write.
std::mutex gWriting;

void writeWhole(const std::string& line) {
  if (line.empty()) return;
  std::lock_guard<std::mutex> hold(gWriting);
  size_t at = 0;
  while (at < line.size()) {
    ssize_t written = write(STDERR_FILENO, line.data() + at, line.size() - at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // the log is gone: the server goes on without it
    at += static_cast<size_t>(written);
  }
}

}  // namespace

// The lines of the thread that gathers, and whether a flush is on its way.
struct LogGathering::Lines {
  std::function<void()> scheduleFlush;
  std::string lines;
  bool flushScheduled = false;
};

namespace {

using Gathered = LogGathering::Lines;
thread_local Gathered* tGathered = nullptr;

void keep(Gathered& gathered, const std::string& line) {
  if (!gathered.flushScheduled) {
    gathered.flushScheduled = true;
    gathered.scheduleFlush();
  }
  gathered.lines += line;
  if (gathered.lines.size() < kGatheredBytes) return;
  writeWhole(gathered.lines);
  gathered.lines.clear();
}

}  // namespace

LogGathering::LogGathering(std::function<void()> scheduleFlush)
    : lines_(std::make_unique<Lines>(Lines{std::move(scheduleFlush), {}, false})) {
  lines_->lines.reserve(kGatheredBytes + kMaxLogLine);
  tGathered = lines_.get();
}

LogGathering::~LogGathering() {
  tGathered = nullptr;
  writeWhole(lines_->lines);
}

void flushGatheredLog() {
  if (tGathered == nullptr) return;
  tGathered->flushScheduled = false;
  writeWhole(tGathered->lines);
  tGathered->lines.clear();
}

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
  if (tGathered != nullptr) return keep(*tGathered, whole);
  writeWhole(whole);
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
