// SPDX-License-Identifier: MIT
// The stand-in's form parser against the client's escaping: the input,
// cut at NUL bytes, is a list of field names and values.  A body the
// client's way (curl_easy_escape of every name and value, joined by "="
// and "&") must parse back to the same fields, or be refused when a
// name repeats or the fields are too many; so must a body the way HTML
// forms are sent, a space as "+" and a "+" as "%2B", which the service's
// parser reads as form encoding says; and the client's own
// registration body must give back
// the document name, the callback and the digest list it was built
// from, the list splitting into its items.  Any input, decoded, is what
// the rule read a byte at a time gives.

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/percent_decoding.h"
#include "core/string_buffer.h"
#include "devserver/form.h"
#include "exchange/curl_resources.h"
#include "exchange/request_body.h"
#include "fuzz_support.h"
#include "request_form.h"

namespace {

CURL* curlHandle() {
  static CurlEasy curl(curl_easy_init());
  FUZZ_CHECK(curl != nullptr);
  return curl.get();
}

std::string escaped(const std::string& text) {
  CurlString quoted(curl_easy_escape(curlHandle(), text.data(), static_cast<int>(text.size())));
  FUZZ_CHECK(quoted != nullptr);
  return quoted.get();
}

// As a browser sends a form: letters, digits and "*-._" as they are, a
// space as "+", every other byte as %XX.
std::string formEscaped(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string quoted;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (isalnum(byte) || strchr("*-._", c) != nullptr)
      quoted += c;
    else if (c == ' ')
      quoted += '+';
    else
      quoted += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
  }
  return quoted;
}

// The fields parsed from `body` are `expected`, or it is refused for a
// repeated name or too many fields.
void checkParsed(const std::string& body, const std::map<std::string, std::string>& expected,
                 bool repeated) {
  Form form;
  std::optional<std::string> refused = parseForm(body, &form);
  FUZZ_CHECK(refused.has_value() == (repeated || expected.size() > kMaxFormFields));
  if (refused) return;
  FUZZ_CHECK(form.size() == expected.size());
  for (const auto& field : expected) {
    auto found = form.find(field.first);
    FUZZ_CHECK(found != form.end());
    FUZZ_CHECK(found->second == field.second);
  }
}

std::vector<std::string_view> itemsOf(std::string_view list) {
  std::vector<std::string_view> items;
  forEachItemEmptyListIsOne(list, [&](std::string_view item) {
    items.push_back(item);
    return true;
  });
  return items;
}

std::string joined(const std::vector<std::string_view>& items) {
  std::string list;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) list += ',';
    list += items[i];
  }
  return list;
}

// The decoding rule written out plainly, one byte at a time.
std::string decodedByteByByte(std::string_view text, PercentDecoding how) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    int high = i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
    if (how.plusIsSpace && text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && high >= 0 && low >= 0 &&
               (high * 16 + low != 0 || !how.keepsNulEscaped)) {
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields = splitFields(data, size, 3);

  std::string body;
  std::string htmlBody;
  std::map<std::string, std::string> expected;
  bool repeated = false;
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (!body.empty()) body += '&';
    if (!htmlBody.empty()) htmlBody += '&';
    body += escaped(fields[i]) + "=" + escaped(fields[i + 1]);
    htmlBody += formEscaped(fields[i]) + "=" + formEscaped(fields[i + 1]);
    repeated = !expected.emplace(fields[i], fields[i + 1]).second || repeated;
  }
  checkParsed(body, expected, repeated);
  checkParsed(htmlBody, expected, repeated);

  const std::string& docName = fields[0];
  const std::string& callback = fields[1];
  const std::string& list = fields[2];
  StringBuffer hexHashes;
  hexHashes.append(list.data(), list.size());
  BodyInputs given;
  given[BodyValue::kDocumentName] = docName.c_str();
  given[BodyValue::kCallback] = callback.c_str();
  HeapString registration =
      buildRegistrationBody(curlHandle(), currentForm().body, given, hexHashes);
  Form sent;
  FUZZ_CHECK(!parseForm(registration.get(), &sent));
  FUZZ_CHECK(sent["name"] == docName);
  FUZZ_CHECK(sent["callback"] == callback);
  FUZZ_CHECK(sent["hashes"] == list);
  FUZZ_CHECK(joined(itemsOf(sent["hashes"])) == list);
  FUZZ_CHECK(itemsOf(sent["hashes"]).size() ==
             static_cast<size_t>(std::count(list.begin(), list.end(), ',')) + 1);

  // Whatever the body, the parser stands: any input as a body.
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  Form any;
  parseForm(raw, &any);
  // And any input decodes as the rule says, byte by byte: a malformed or
  // cut escape ("%", "%4", "%G1") stands for itself, the bytes after it
  // are read on.
  for (bool plusIsSpace : {false, true})
    for (bool keepsNul : {false, true}) {
      PercentDecoding how;
      how.plusIsSpace = plusIsSpace;
      how.keepsNulEscaped = keepsNul;
      FUZZ_CHECK(percentDecode(raw, how) == decodedByteByByte(raw, how));
    }
  return 0;
}
