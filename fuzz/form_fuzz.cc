// SPDX-License-Identifier: MIT
// The stand-in's form parser against the client's escaping: the input,
// cut at NUL bytes, is a list of field names and values.  A body the
// client's way (curl_easy_escape of every name and value, joined by "="
// and "&") must parse back to the same fields, or be refused when a
// name repeats or the fields are too many; and the client's own
// registration body must give back
// the document name, the callback and the digest list it was built
// from, the list splitting into its items.

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/string_buffer.h"
#include "exchange/curl_resources.h"
#include "exchange/request_body.h"
#include "form.h"
#include "fuzz_support.h"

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

std::vector<std::string_view> itemsOf(std::string_view list) {
  std::vector<std::string_view> items;
  forEachItem(list, [&](std::string_view item) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields = splitFields(data, size, 3);

  std::string body;
  std::map<std::string, std::string> expected;
  bool repeated = false;
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (!body.empty()) body += '&';
    body += escaped(fields[i]) + "=" + escaped(fields[i + 1]);
    repeated = !expected.emplace(fields[i], fields[i + 1]).second || repeated;
  }
  Form form;
  std::optional<std::string> refused = parseForm(body, &form);
  FUZZ_CHECK(refused.has_value() == (repeated || expected.size() > kMaxFormFields));
  if (!refused) {
    FUZZ_CHECK(form.size() == expected.size());
    for (const auto& field : expected) {
      auto found = form.find(field.first);
      FUZZ_CHECK(found != form.end());
      FUZZ_CHECK(found->second == field.second);
    }
  }

  const std::string& docName = fields[0];
  const std::string& callback = fields[1];
  const std::string& list = fields[2];
  StringBuffer hexHashes;
  hexHashes.append(list.data(), list.size());
  HeapString registration =
      buildRegistrationBody(curlHandle(), docName.c_str(), callback.c_str(), nullptr, hexHashes);
  Form sent;
  FUZZ_CHECK(!parseForm(registration.get(), &sent));
  FUZZ_CHECK(sent["name"] == docName);
  FUZZ_CHECK(sent["callback"] == callback);
  FUZZ_CHECK(sent["hashes"] == list);
  FUZZ_CHECK(joined(itemsOf(sent["hashes"])) == list);
  FUZZ_CHECK(itemsOf(sent["hashes"]).size() ==
             static_cast<size_t>(std::count(list.begin(), list.end(), ',')) + 1);

  // Whatever the body, the parser stands: any input as a body.
  Form any;
  parseForm(std::string_view(reinterpret_cast<const char*>(data), size), &any);
  return 0;
}
