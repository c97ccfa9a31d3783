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

// Runs of bytes that stand for themselves are copied whole: a body of
// megabytes of digests is mostly one run.
std::string percentDecode(std::string_view text, PercentDecoding how) {
  std::string decoded;
  decoded.reserve(text.size());
  size_t run = 0;  // where the bytes not copied yet begin
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%' && (c != '+' || !how.plusIsSpace)) continue;
    decoded.append(text.data() + run, i - run);
    char byte = 0;
    if (c == '+') {
      decoded += ' ';
      run = i + 1;
    } else if (percentEscapeAt(text, i, &byte) && (byte != '\0' || !how.keepsNulEscaped)) {
      decoded += byte;
      i += 2;
      run = i + 1;
    } else {
      run = i;  // a '%' that stands for itself, copied with what follows
    }
  }
  decoded.append(text.data() + run, text.size() - run);
  return decoded;
}
