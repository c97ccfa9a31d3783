// SPDX-License-Identifier: MIT
#include "core/control_bytes.h"

#include "core/locale_charset.h"

namespace {

bool isC0OrDelete(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// The length of the UTF-8 sequence at `at` when it is valid (shortest
// form, no surrogate, at most U+10FFFF), else 0.
size_t validUtf8Length(const std::string& text, size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  unsigned char low = 0x80;   // the bounds of the second byte
  unsigned char high = 0xBF;  // (every later one is 0x80..0xBF)
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  }
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

void appendEscaped(std::string* shown, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
  shown->append(escaped, sizeof escaped);
}

std::string escape(const std::string& text, bool keepLineEnds, TerminalCharset charset) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    bool lineEnd = c == '\n' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
    if (c < 0x80) {
      if (isC0OrDelete(c) && !(keepLineEnds && lineEnd))
        appendEscaped(&shown, c);
      else
        shown += static_cast<char>(c);
      continue;
    }
    size_t length = validUtf8Length(text, at);
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      // U+0080..U+009F
      appendEscaped(&shown, c);
      appendEscaped(&shown, static_cast<unsigned char>(text[++at]));
    } else if (length > 0 && charset == TerminalCharset::kUtf8) {
      shown.append(text, at, length);
      at += length - 1;
    } else if (c <= 0x9F) {
      // A C1 control to a terminal that reads bytes, not UTF-8.
      appendEscaped(&shown, c);
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace

TerminalCharset terminalCharset() {
  return localeCharsetIsUtf8() ? TerminalCharset::kUtf8 : TerminalCharset::kBytes;
}

std::string escapeControlBytes(const std::string& text, TerminalCharset charset) {
  return escape(text, false, charset);
}

std::string escapeControlBytesInLines(const std::string& text, TerminalCharset charset) {
  return escape(text, true, charset);
}
