// SPDX-License-Identifier: MIT
#include "devserver/form.h"

#include "core/percent_decoding.h"

namespace {

std::string decode(std::string_view text) {
  PercentDecoding form;
  form.plusIsSpace = true;
  return percentDecode(text, form);
}

}  // namespace

std::optional<std::string> parseForm(std::string_view body, Form* form) {
  while (!body.empty()) {
    size_t end = body.find('&');
    std::string_view pair = body.substr(0, end);
    // Without the npos case, `end + 1` would wrap to 0 and the last pair would be parsed again.
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    if (pair.empty()) continue;
    // Checked before the name is decoded, so a seventeenth pair is refused for the count even when
    // it repeats a name.
    if (form->size() == kMaxFormFields)
      return "more than " + std::to_string(kMaxFormFields) + " form fields";
    size_t equals = pair.find('=');
    std::string name = decode(pair.substr(0, equals));
    if (form->count(name) != 0) return "the form field " + name + " is given twice";
    // Only the first '=' splits: "a=b=c" gives a the value "b=c".
    std::string value = equals == std::string_view::npos ? "" : decode(pair.substr(equals + 1));
    form->emplace(std::move(name), std::move(value));
  }
  return std::nullopt;
}
