// SPDX-License-Identifier: MIT
#include "core/percent_decoding.h"

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentEscapeAt(std::string_view text, size_t at, char* byte) {
  if (at + 2 >= text.size() || text[at] != '%') return false;
  int high = hexDigitValue(text[at + 1]), low = hexDigitValue(text[at + 2]);
  if (high < 0 || low < 0) return false;
  *byte = static_cast<char>(high * 16 + low);
  return true;
}

std::string percentDecode(std::string_view text, PercentDecoding how) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char byte = 0;
    if (how.plusIsSpace && text[i] == '+') {
      decoded += ' ';
    } else if (percentEscapeAt(text, i, &byte) && (byte != '\0' || !how.keepsNulEscaped)) {
      decoded += byte;
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}
