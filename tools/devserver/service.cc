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
  json body = {{"error", status == 401 ? "unauthorized" : "bad request"}, {"message", message}};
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

// The digests of a form field; an empty std::string in `bad` when all are fine.
std::vector<std::string> parseDigests(const std::string& list, std::string* bad) {
  std::vector<std::string> digests;
  for (const std::string& item : splitList(list)) {
    if (!isHexDigest(item)) {
      *bad = item.empty() ? "(empty)" : item;
      return {};
    }
    digests.push_back(lowercase(item));
  }
  return digests;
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
  server.Post(base_ + "/API/v4/register",
              [this](const httplib::Request& q, httplib::Response& r) { handleRegister(q, r); });
  server.Post(base_ + "/API/v4/verify",
              [this](const httplib::Request& q, httplib::Response& r) { handleVerify(q, r); });
}

bool RegistrationService::authorised(const httplib::Request& request) const {
  return request.has_header("X-ApiKey") &&
         sameSecret(request.get_header_value("X-ApiKey"), expectedApiKey_);
}

void RegistrationService::handleRegister(const httplib::Request& request,
                                         httplib::Response& response) {
  if (!authorised(request)) return refuse(response, 401, "the X-ApiKey header does not match");
  if (!request.has_param("hashes") || request.get_param_value("hashes").empty())
    return refuse(response, 400, "no hashes given");
  std::string bad;
  std::vector<std::string> hashes = parseDigests(request.get_param_value("hashes"), &bad);
  if (!bad.empty()) return refuse(response, 400, "not a 64-character hex digest", bad);

  std::vector<std::string> lookupInfos;
  if (request.has_param("lookupInfos")) {
    lookupInfos = splitList(request.get_param_value("lookupInfos"));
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
  reply(response, 200,
        {{"name", request.get_param_value("name")}, {"registrations", registrations}});

  // The current form calls it callback, the earlier one callbackURL.
  std::string target = request.has_param("callback") ? request.get_param_value("callback")
                                                     : request.get_param_value("callbackURL");
  if (!target.empty())
    callbacks_.enqueue(
        {target, request.get_param_value("name"), retrievalIds, request.get_param_value("hashes")});
}

void RegistrationService::handleVerify(const httplib::Request& request,
                                       httplib::Response& response) {
  if (!authorised(request)) return refuse(response, 401, "the X-ApiKey header does not match");
  if (!request.has_param("verifyDocHashes") || request.get_param_value("verifyDocHashes").empty())
    return refuse(response, 400, "no verifyDocHashes given");
  std::string bad;
  std::vector<std::string> hashes = parseDigests(request.get_param_value("verifyDocHashes"), &bad);
  if (!bad.empty()) return refuse(response, 400, "not a 64-character hex digest", bad);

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
