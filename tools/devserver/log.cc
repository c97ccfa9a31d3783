// SPDX-License-Identifier: MIT
#include "log.h"

#include <cstdio>
#include <ctime>

std::string utcTimestamp() {
  time_t now = time(nullptr);
  tm parts;
  gmtime_r(&now, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

void logLine(const std::string& line) {
  fprintf(stderr, "%s %s\n", utcTimestamp().c_str(), line.c_str());
}

std::string escapeForLog(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e || c == '\\') {
      char code[5];
      snprintf(code, sizeof code, "\\x%02x", c);
      escaped += code;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}
