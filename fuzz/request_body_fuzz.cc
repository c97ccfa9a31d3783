// SPDX-License-Identifier: MIT
// The registration body: its first byte says which of the callback and
// the lookup identifiers are given (bits 0 and 1), the rest, cut at NUL
// bytes, is the document name, the callback, the lookup identifiers and
// the digest list.  The body must hold exactly this form's fields in this
// form's order, each value strictly escaped (only unreserved characters
// and %XX; the list keeps its commas), so that no value can add or change
// a field, and each must un-escape to its input.  Built once per form.

#include <curl/curl.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "build_config.h"
#include "core/percent_decoding.h"
#include "core/string_buffer.h"
#include "exchange/curl_resources.h"
#include "exchange/request_body.h"
#include "fuzz_support.h"

namespace {

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Escapes are written in upper case.
bool isUpperHexDigit(char c) { return hexDigitValue(c) >= 0 && !(c >= 'a' && c <= 'f'); }

// The value an escaped field stands for; every byte that is neither
// unreserved nor in `kept` must be written %XX.
std::string unescapeStrictly(const std::string& escaped, const char* kept) {
  std::string value;
  for (size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c == '%') {
      char byte = 0;
      FUZZ_CHECK(percentEscapeAt(escaped, i, &byte));
      FUZZ_CHECK(isUpperHexDigit(escaped[i + 1]) && isUpperHexDigit(escaped[i + 2]));
      value += byte;
      i += 2;
    } else {
      FUZZ_CHECK(isUnreserved(c) || strchr(kept, c) != nullptr);
      value += c;
    }
  }
  return value;
}

CURL* curlHandle() {
  static CurlEasy curl(curl_easy_init());
  FUZZ_CHECK(curl != nullptr);
  return curl.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool hasCallback = (data[0] & 1) != 0;
  bool hasLookupInfos = (data[0] & 2) != 0;
  std::vector<std::string> fields = splitFields(data + 1, size - 1, 4);
  const std::string& docName = fields[0];
  const std::string& callback = fields[1];
  const std::string& lookupInfos = fields[2];
  const std::string& list = fields[3];
  StringBuffer hexHashes;
  hexHashes.append(list.data(), list.size());

  HeapString body =
      buildRegistrationBody(curlHandle(), docName.c_str(), hasCallback ? callback.c_str() : nullptr,
                            hasLookupInfos ? lookupInfos.c_str() : nullptr, hexHashes);

  // The fields this form sends, in its order, with their values.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"name", docName}, {"contentType", "applicaton/octet-stream"}};
  if (buildConfig::kLegacyForm) {
    expected.emplace_back("store", "false");
    if (hasCallback) expected.emplace_back("callbackURL", callback);
  } else {
    if (hasCallback) expected.emplace_back("callback", callback);
    expected.emplace_back("store", "false");
    if (hasLookupInfos) expected.emplace_back("lookupInfos", lookupInfos);
  }
  expected.emplace_back("hashes", list);

  std::string text = body.get();
  size_t at = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    size_t end = text.find('&', at);
    FUZZ_CHECK((end == std::string::npos) == (i + 1 == expected.size()));
    std::string field = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t equals = field.find('=');
    FUZZ_CHECK(equals != std::string::npos);
    FUZZ_CHECK(field.substr(0, equals) == expected[i].first);
    const char* kept = expected[i].first == "hashes" ? "," : "";
    FUZZ_CHECK(unescapeStrictly(field.substr(equals + 1), kept) == expected[i].second);
    at = end + 1;
  }
  return 0;
}
