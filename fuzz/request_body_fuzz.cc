// SPDX-License-Identifier: MIT
// The registration body: its first byte says which of the callback and
// the lookup identifiers are given (bits 0 and 1), the rest, cut at NUL
// bytes, is the document name, the callback, the lookup identifiers and
// the digest list.  The body must hold exactly the fields each form's
// description names, in its order, the inputs given and the fixed values,
// each value strictly escaped (only unreserved characters and %XX; the
// list keeps its commas), so that no value can add or change a field, and
// each must un-escape to its input.  Every input is sent in every form,
// and in a form of no program built from a description alone.

#include <curl/curl.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/percent_decoding.h"
#include "core/string_buffer.h"
#include "exchange/curl_resources.h"
#include "exchange/request_body.h"
#include "fuzz_support.h"
#include "request_form.h"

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

// `text` holds exactly `expected`'s fields, in order, each value strictly
// escaped.
void checkFields(const std::string& text,
                 const std::vector<std::pair<std::string, std::string>>& expected) {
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
}

// The fields a form's description says it sends, in its order, with
// their values: a fixed one as its text reads, the others when given.
std::vector<std::pair<std::string, std::string>> describedFields(const BodyFields& fields,
                                                                 const BodyInputs& given,
                                                                 const std::string& list) {
  std::vector<std::pair<std::string, std::string>> expected;
  for (const BodyField& field : fields) {
    if (field.value == BodyValue::kFixed)
      expected.emplace_back(field.name, unescapeStrictly(field.fixed, ""));
    else if (given[field.value] != nullptr)
      expected.emplace_back(field.name, given[field.value]);
  }
  expected.emplace_back("hashes", list);
  return expected;
}

// A form of no program, every input in another order: the body builder
// knows a form by its description alone.
const BodyFields kThirdForm{{"lookup", BodyValue::kLookupInfos},
                            {"hook", BodyValue::kCallback},
                            {"fixed", BodyValue::kFixed, "a%26b"},
                            {"doc", BodyValue::kDocumentName}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool hasCallback = (data[0] & 1) != 0;
  bool hasLookupInfos = (data[0] & 2) != 0;
  std::vector<std::string> fields = splitFields(data + 1, size - 1, 4);
  const std::string& list = fields[3];
  StringBuffer hexHashes;
  hexHashes.append(list.data(), list.size());
  BodyInputs given;
  given[BodyValue::kDocumentName] = fields[0].c_str();
  if (hasCallback) given[BodyValue::kCallback] = fields[1].c_str();
  if (hasLookupInfos) given[BodyValue::kLookupInfos] = fields[2].c_str();

  std::vector<const BodyFields*> forms{&kThirdForm};
  for (const RequestForm* form : allRequestForms()) forms.push_back(&form->body);
  for (const BodyFields* form : forms) {
    HeapString body = buildRegistrationBody(curlHandle(), *form, given, hexHashes);
    checkFields(body.get(), describedFields(*form, given, list));
  }
  return 0;
}
