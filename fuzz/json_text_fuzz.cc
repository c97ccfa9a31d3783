// SPDX-License-Identifier: MIT
// The stand-in's JSON text: the input is any bytes.  jsonString must
// write one valid JSON string in valid UTF-8, of the length
// jsonStringLength tells, whose value is the input itself when the input
// is valid UTF-8 (else each byte that is not becomes U+FFFD); and the
// input written in pieces cut by pieceEnd must rebuild the same text.
// Validity is judged by nlohmann-json's parser, which refuses a control
// character, a bad escape and bytes that are not UTF-8.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "devserver/json_text.h"
#include "fuzz_support.h"

namespace {

// Whether `bytes` is well-formed UTF-8: shortest forms only, no
// surrogates, nothing past U+10FFFF.
bool isUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t length = lead < 0x80   ? 1
                    : lead < 0xc0 ? 0
                    : lead < 0xe0 ? 2
                    : lead < 0xf0 ? 3
                    : lead < 0xf8 ? 4
                                  : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    unsigned long code = length == 1 ? lead : lead & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = code << 6 | (next & 0x3f);
    }
    static const unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
      return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text = jsonString(bytes);
  FUZZ_CHECK(text.size() == jsonStringLength(bytes));
  FUZZ_CHECK(isUtf8(text));
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  FUZZ_CHECK(!parsed.is_discarded());
  FUZZ_CHECK(parsed.is_string());
  if (isUtf8(bytes)) FUZZ_CHECK(parsed.get<std::string>() == bytes);

  // Pieces of at most `length` bytes, the length taken from the input.
  size_t length = size == 0 ? 1 : data[0] % 16 + 1;
  std::string pieces = "\"";
  for (size_t at = 0; at < size;) {
    size_t end = pieceEnd(bytes, at, length);
    FUZZ_CHECK(end > at && end <= size);
    appendJsonStringContent(pieces, bytes.substr(at, end - at));
    at = end;
  }
  pieces += '"';
  FUZZ_CHECK(pieces == text);
  return 0;
}
