// SPDX-License-Identifier: MIT
#include "devserver/http_message.h"

#include "devserver/json_text.h"

namespace {

// Looks up request headers by name without regard to case, and builds the JSON refusals and
// status-line words that answers carry. Both lookups scan the headers in the order received
// through one comparison, so they agree on what counts as the same name.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folds ASCII letters only, whatever the locale: 'H' (72) becomes 72 - 65 + 97 = 104, 'h'.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (sameName(key, name)) return value;
  // Differs from a header given with no value, which yields an empty string.
  return std::nullopt;
}

size_t HttpRequest::headerCount(std::string_view name) const {
  size_t count = 0;
  for (const auto& header : headers) count += sameName(header.first, name) ? 1 : 0;
  return count;
}

HttpAnswer jsonError(int status, const std::string& error, const std::string& message,
                     const std::string& moreFields) {
  // `moreFields` goes in unescaped, so the caller must pass valid JSON such as `,"limit":5`. The
  // null `stream` makes `body` the whole answer.
  return {
      status,
      "{\"error\":" + jsonString(error) + ",\"message\":" + jsonString(message) + moreFields + "}",
      {},
      nullptr};
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    // A status without a case above still gets a phrase.
    default:
      return "Error";
  }
}
