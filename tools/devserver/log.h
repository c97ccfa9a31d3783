// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The server's log on standard error: one line per event, each led by its
// UTC time stamp.

// The time now, UTC, ISO 8601: "2026-12-22T05:58:31Z".
std::string utcTimestamp();

// Writes "TIMESTAMP line\n".  Text that comes from outside belongs in
// `line` only through escapeForLog.
void logLine(const std::string& line);

// `text` with control characters, backslashes and bytes above 0x7e as
// \xNN, so that it cannot start a line of its own.
std::string escapeForLog(const std::string& text);
