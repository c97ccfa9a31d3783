// SPDX-License-Identifier: MIT
#include "core/control_bytes.h"

namespace {

bool isC0OrDelete(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// 0xC2 followed by 0x80..0x9F: U+0080..U+009F in UTF-8.
bool startsC1(const std::string& text, size_t at) {
  return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xC2 &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

void appendEscaped(std::string* shown, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
  shown->append(escaped, sizeof escaped);
}

std::string escape(const std::string& text, bool keepLineEnds) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    bool lineEnd = c == '\n' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
    if (isC0OrDelete(c) && !(keepLineEnds && lineEnd)) {
      appendEscaped(&shown, c);
    } else if (startsC1(text, at)) {
      appendEscaped(&shown, c);
      appendEscaped(&shown, static_cast<unsigned char>(text[++at]));
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace

std::string escapeControlBytes(const std::string& text) { return escape(text, false); }

std::string escapeControlBytesInLines(const std::string& text) { return escape(text, true); }
