// SPDX-License-Identifier: MIT
#include "form.h"

namespace {

// Gives -1 for a character that is no hex digit, which is how decode tells a real escape from a
// stray '%'.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escape needs both digits inside the text, so a '%' too near the end stays literal. "%2C"
// gives 2 * 16 + 12 = 44, a comma.
std::string decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += c;
    }
  }
  return decoded;
}

}  // namespace

std::optional<std::string> parseForm(std::string_view body, Form* form) {
  while (!body.empty()) {
    size_t end = body.find('&');
    std::string_view pair = body.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last pair would be parsed again and
    // again.
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    if (pair.empty()) continue;
    // Tested before the name is decoded, so nothing is decoded for the field that goes over the
    // bound.
    if (form->size() == kMaxFormFields)
      return "more than " + std::to_string(kMaxFormFields) + " form fields";
    size_t equals = pair.find('=');
    std::string name = decode(pair.substr(0, equals));
    // Names are compared decoded, so "a" and "%61" are the same field.
    if (form->count(name) != 0) return "the form field " + name + " is given twice";
    // In a pair without '=', the whole pair is the name and the value is empty.
    std::string value = equals == std::string_view::npos ? "" : decode(pair.substr(equals + 1));
    form->emplace(std::move(name), std::move(value));
  }
  return std::nullopt;
}
