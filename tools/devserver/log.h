// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The server's log on standard error: one line per event, each led by its
// UTC time stamp.  A line is made whole first and written under one
// mutex of the process, so that lines from different threads never
// interleave, whatever a pipe takes at once (PIPE_BUF).  A
// line keeps its end, where the outcome is said: one longer than
// kMaxLogLine loses part of its middle, where kCutMarker stands instead,
// and keeps its last kLogTailKept bytes.  Any thread may log.
//
// A thread that runs an event loop gathers its lines instead (a
// LogGathering of its own): they are written together, whole and in the
// order it logged them, when the loop has run what was ready (the flush it
// was asked to schedule at the first line) or as soon as they fill
// kGatheredBytes, so that a request's line costs no write and no wait
// for the other loops' of its own.

constexpr size_t kMaxLogLine = 4096;  // the time stamp and the newline included
constexpr std::string_view kCutMarker = " [cut] ";
constexpr size_t kLogTailKept = 1024;

// The time now, UTC, ISO 8601: "2026-12-22T05:58:31Z"; or appended to `out`.
std::string utcTimestamp();
void appendUtcTimestamp(std::string& out);

// Writes "TIMESTAMP line\n".  Text that comes from outside belongs in
// `line` only through escapeForLog.
void logLine(std::string_view line);

// This thread's lines are gathered while the object lives, and the rest
// written when it goes.  `scheduleFlush` is called on this thread with the
// first line of each gathering: it arranges a call of flushGatheredLog
// on this thread soon (after the events already ready), and must not log.
constexpr size_t kGatheredBytes = size_t{64} * 1024;
class LogGathering {
 public:
  explicit LogGathering(std::function<void()> scheduleFlush);
  ~LogGathering();
  LogGathering(const LogGathering&) = delete;
  LogGathering& operator=(const LogGathering&) = delete;

  struct Lines;

 private:
  std::unique_ptr<Lines> lines_;
};
// Writes the lines this thread gathered, if it gathers any.
void flushGatheredLog();

// `text` with control characters, backslashes and bytes above 0x7e as
// \xNN, so that it cannot start a line of its own.  Text longer than
// `limit` bytes is shortened in the middle: its first and last bytes,
// `limit` in all, escaped, with "..." between, so that both its start and
// its end (a URL's path, the name a lookup failed on) show.
constexpr size_t kFieldShown = 1000;
std::string escapeForLog(std::string_view text, size_t limit = kFieldShown);
// The same, appended to `out`.
void appendForLog(std::string& out, std::string_view text, size_t limit = kFieldShown);
