// SPDX-License-Identifier: MIT
#include "devserver/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

std::string utcTimestamp() {
  // Made once a second on each thread: every request takes one or two.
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

void logLine(std::string_view line) {
  std::string whole = utcTimestamp();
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
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e || c == '\\') {
      char code[5];
      snprintf(code, sizeof code, "\\x%02x", c);
      escaped += code;
    } else {
      escaped += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string escapeForLog(std::string_view text, size_t limit) {
  std::string escaped;
  if (text.size() <= limit) {
    escaped.reserve(text.size());
    appendEscaped(escaped, text);
    return escaped;
  }
  size_t tail = limit / 2;
  appendEscaped(escaped, text.substr(0, limit - tail));
  escaped += "...";
  appendEscaped(escaped, text.substr(text.size() - tail));
  return escaped;
}
