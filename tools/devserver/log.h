// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The server's log on standard error: one line per event, each led by its
// UTC time stamp.  A line is made whole first and written with one
// write(2), so that lines from different threads never interleave; a line
// longer than kMaxLogLine is cut there and ends with kCutMarker.  Any
// thread may log.

constexpr size_t kMaxLogLine = 4096;  // the time stamp and the newline included
constexpr std::string_view kCutMarker = " [cut]";

// The time now, UTC, ISO 8601: "2026-12-22T05:58:31Z".
std::string utcTimestamp();

// Writes "TIMESTAMP line\n".  Text that comes from outside belongs in
// `line` only through escapeForLog.
void logLine(std::string_view line);

// `text` with control characters, backslashes and bytes above 0x7e as
// \xNN, so that it cannot start a line of its own.  At most `limit` bytes
// of the text are escaped (a log line never holds more), then "...".
std::string escapeForLog(std::string_view text, size_t limit = kMaxLogLine);
