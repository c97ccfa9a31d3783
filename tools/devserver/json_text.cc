// SPDX-License-Identifier: MIT
#include "devserver/json_text.h"

#include <algorithm>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0.
size_t utf8SequenceLength(std::string_view bytes) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  auto continuation = [&](size_t i) { return i < bytes.size() && (byte(i) & 0xc0) == 0x80; };
  unsigned char lead = byte(0);
  if (lead >= 0xc2 && lead <= 0xdf) return continuation(1) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xe0 && byte(1) < 0xa0) return 0;   // overlong
    if (lead == 0xed && byte(1) >= 0xa0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xf0 && byte(1) < 0x90) return 0;
    if (lead == 0xf4 && byte(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

namespace {

// Calls `emit(text, length)` for each piece of the escaped form of `bytes`.
template <typename Emit>
void escapeJson(std::string_view bytes, Emit emit) {
  size_t plain = 0;  // start of a run of bytes that stand for themselves
  auto flush = [&](size_t end) {
    if (end > plain) emit(bytes.data() + plain, end - plain);
  };
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      size_t length = utf8SequenceLength(bytes.substr(i));
      if (length == 0) {
        flush(i);
        emit("\xef\xbf\xbd", 3);
        plain = ++i;
      } else {
        i += length;
      }
      continue;
    }
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) {
      flush(i);
      char escaped[8];
      if (c == '"' || c == '\\') {
        escaped[0] = '\\';
        escaped[1] = static_cast<char>(c);
        emit(escaped, 2);
      } else {
        snprintf(escaped, sizeof escaped, "\\u%04x", c);
        emit(escaped, 6);
      }
      plain = ++i;
      continue;
    }
    ++i;
  }
  flush(bytes.size());
}

}  // namespace

void appendJsonStringContent(std::string& out, std::string_view bytes) {
  escapeJson(bytes, [&out](const char* text, size_t length) { out.append(text, length); });
}

void appendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  appendJsonStringContent(out, bytes);
  out += '"';
}

std::string jsonString(std::string_view bytes) {
  std::string out;
  appendJsonString(out, bytes);
  return out;
}

size_t jsonStringLength(std::string_view bytes) {
  size_t length = 2;
  escapeJson(bytes, [&length](const char*, size_t count) { length += count; });
  return length;
}

size_t pieceEnd(std::string_view bytes, size_t at, size_t length) {
  size_t end = at + std::max<size_t>(length, 1);
  if (end >= bytes.size()) return bytes.size();
  auto continuation = [&](size_t i) {
    return (static_cast<unsigned char>(bytes[i]) & 0xc0) == 0x80;
  };
  if (!continuation(end)) return end;  // nothing is split here
  size_t lead = end;
  while (lead > at && end - lead < 3 && continuation(lead)) --lead;
  size_t sequence = utf8SequenceLength(bytes.substr(lead));
  if (sequence == 0 || lead + sequence <= end) return end;  // not a sequence that `end` splits
  return lead > at ? lead : lead + sequence;  // before it, or all of it when it is the piece
}
