// SPDX-License-Identifier: MIT
#include "service.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace {

using nlohmann::json;

void reply(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& response, int status, const std::string& message,
            const std::string& item = "") {
  const char* error = status == 401 ? "unauthorized" : status == 413 ? "too large" : "bad request";
  json body = {{"error", error}, {"message", message}};
  if (!item.empty()) body["item"] = item;
  reply(response, status, body);
}

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Equal strings, compared in time that does not depend on where they differ.
bool sameSecret(const std::string& given, const std::string& expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i % (expected.size() + 1)]);
  return difference == 0;
}

// The form fields of a request body, read whole (up to a bound): httplib's
// own form parsing refuses bodies over 8 KiB, about a hundred digests.
constexpr size_t kMaxBody = 64u << 20;

bool readForm(const httplib::ContentReader& reader, httplib::Params* form) {
  std::string body;
  bool withinBound = reader([&body](const char* data, size_t length) {
    body.append(data, length);
    return body.size() <= kMaxBody;
  });
  if (!withinBound) return false;
  httplib::detail::parse_query_text(body, *form);
  return true;
}

bool hasField(const httplib::Params& form, const std::string& name) { return form.count(name) > 0; }

std::string field(const httplib::Params& form, const std::string& name) {
  auto found = form.find(name);
  return found == form.end() ? "" : found->second;
}

// The digests of the form field `name`, lowercased; false, with the
// refusal already in `response`, when the field is missing or holds an item
// that is not a digest.
bool readDigests(const httplib::Params& form, const std::string& name, httplib::Response& response,
                 std::vector<std::string>* digests) {
  if (field(form, name).empty()) {
    refuse(response, 400, "no " + name + " given");
    return false;
  }
  for (const std::string& item : splitList(field(form, name))) {
    if (!isHexDigest(item)) {
      refuse(response, 400, "not a 64-character hex digest", item.empty() ? "(empty)" : item);
      return false;
    }
    digests->push_back(lowercase(item));
  }
  return true;
}

}  // namespace

bool isHexDigest(const std::string& item) {
  if (item.size() != 64) return false;
  for (char c : item)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    items.push_back(list.substr(start, comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

RegistrationService::RegistrationService(const DevServerOptions& options, Registry& registry,
                                         CallbackSender& callbacks)
    : expectedApiKey_(options.apiKey + " " + options.apiCredential),
      base_(options.base),
      registry_(registry),
      callbacks_(callbacks) {}

void RegistrationService::mount(httplib::Server& server) {
  // Both endpoints need the key pair before anything else is looked at.
  using Handler = void (RegistrationService::*)(const httplib::Params&, httplib::Response&);
  auto route = [this, &server](const std::string& endpoint, Handler handler) {
    server.Post(base_ + endpoint,
                [this, handler](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& reader) {
                  if (!authorised(request))
                    return refuse(response, 401, "the X-ApiKey header does not match");
                  httplib::Params form;
                  if (!readForm(reader, &form))
                    return refuse(response, 413, "the request body is too large");
                  (this->*handler)(form, response);
                });
  };
  route("/API/v4/register", &RegistrationService::handleRegister);
  route("/API/v4/verify", &RegistrationService::handleVerify);
}

bool RegistrationService::authorised(const httplib::Request& request) const {
  return request.has_header("X-ApiKey") &&
         sameSecret(request.get_header_value("X-ApiKey"), expectedApiKey_);
}

void RegistrationService::handleRegister(const httplib::Params& form, httplib::Response& response) {
  std::vector<std::string> hashes;
  if (!readDigests(form, "hashes", response, &hashes)) return;

  std::vector<std::string> lookupInfos;
  if (hasField(form, "lookupInfos")) {
    lookupInfos = splitList(field(form, "lookupInfos"));
    if (lookupInfos.size() != hashes.size())
      return refuse(response, 400,
                    std::to_string(lookupInfos.size()) + " lookup identifiers for " +
                        std::to_string(hashes.size()) + " digests");
  }

  std::vector<Registration> added = registry_.add(hashes, lookupInfos);
  json registrations = json::array();
  std::string retrievalIds;
  for (const Registration& r : added) {
    json entry = {
        {"hash", r.hash}, {"retrievalId", r.retrievalId}, {"registeredAt", r.registeredAt}};
    if (!r.lookupInfo.empty()) entry["lookupInfo"] = r.lookupInfo;
    registrations.push_back(entry);
    retrievalIds += (retrievalIds.empty() ? "" : ",") + r.retrievalId;
  }
  reply(response, 200, {{"name", field(form, "name")}, {"registrations", registrations}});

  // The current form calls it callback, the earlier one callbackURL.
  std::string target =
      hasField(form, "callback") ? field(form, "callback") : field(form, "callbackURL");
  if (!target.empty())
    callbacks_.enqueue({target, field(form, "name"), retrievalIds, field(form, "hashes")});
}

void RegistrationService::handleVerify(const httplib::Params& form, httplib::Response& response) {
  std::vector<std::string> hashes;
  if (!readDigests(form, "verifyDocHashes", response, &hashes)) return;

  json results = json::array();
  for (const std::string& hash : hashes) {
    std::optional<Registration> found = registry_.find(hash);
    json entry = {{"hash", hash}, {"registered", found.has_value()}};
    if (found) {
      entry["registeredAt"] = found->registeredAt;
      entry["retrievalId"] = found->retrievalId;
    }
    results.push_back(entry);
  }
  reply(response, 200, {{"results", results}});
}
