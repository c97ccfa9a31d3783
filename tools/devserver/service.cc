// SPDX-License-Identifier: MIT
#include "service.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "form.h"
#include "json_text.h"

namespace {

constexpr size_t kMaxItemShown = 100;

HttpAnswer refusal(int status, const std::string& error, const std::string& message,
                   std::optional<std::string_view> item = std::nullopt) {
  std::string body = "{\"error\":" + jsonString(error) + ",\"message\":" + jsonString(message);
  if (item) {
    body += ",\"item\":";
    appendJsonString(body,
                     item->empty() ? std::string_view("(empty)") : item->substr(0, kMaxItemShown));
  }
  return {status, body + "}", {}};
}

// Equal strings, compared in time that does not depend on where they differ.
bool sameSecret(const std::string& given, const std::string& expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i % (expected.size() + 1)]);
  return difference == 0;
}

const std::string* field(const Form& form, std::string_view name) {
  auto found = form.find(name);
  return found == form.end() ? nullptr : &found->second;
}

// The digests of the field `name`, lowercased in place; a refusal when the
// field is missing or holds an item that is not a digest.
std::optional<HttpAnswer> readDigests(Form& form, const std::string& name,
                                      std::vector<std::string_view>* digests) {
  auto found = form.find(name);
  if (found == form.end() || found->second.empty())
    return refusal(400, "bad request", "no " + name + " given");
  for (char& c : found->second) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view item : splitList(found->second)) {
    if (!isHexDigest(item))
      return refusal(400, "bad request", "not a 64-character hex digest", item);
    digests->push_back(item);
  }
  return std::nullopt;
}

}  // namespace

bool isHexDigest(std::string_view item) {
  if (item.size() != 64) return false;
  for (char c : item)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

RegistrationService::RegistrationService(const DevServerOptions& options, RegistrationStore& store,
                                         CallbackSender& callbacks)
    : expectedApiKey_(options.apiKey + " " + options.apiCredential),
      registerPath_(options.base + "/API/v4/register"),
      verifyPath_(options.base + "/API/v4/verify"),
      store_(store),
      callbacks_(callbacks) {}

// Everything that can be decided from the head is decided there, so that
// a refused request is never read further.
std::optional<HttpAnswer> RegistrationService::answerHead(const HttpRequest& request) {
  if (request.path != registerPath_ && request.path != verifyPath_) {
    HttpAnswer notFound = refusal(404, "not found", "no such endpoint");
    notFound.body.pop_back();
    notFound.body +=
        ",\"endpoints\":[" + jsonString(registerPath_) + "," + jsonString(verifyPath_) + "]}";
    return notFound;
  }
  if (request.method != "POST") {
    HttpAnswer notAllowed = refusal(405, "method not allowed", "the endpoint takes POST only");
    notAllowed.headers.emplace_back("Allow", "POST");
    return notAllowed;
  }
  std::optional<std::string> apiKey = request.header("X-ApiKey");
  if (!apiKey || !sameSecret(*apiKey, expectedApiKey_))
    return refusal(401, "unauthorized", "the X-ApiKey header does not match");
  return std::nullopt;
}

HttpAnswer RegistrationService::answer(const HttpRequest& request) {
  return request.path == registerPath_ ? answerRegister(request.body) : answerVerify(request.body);
}

HttpAnswer RegistrationService::answerRegister(const std::string& body) {
  Form form = parseForm(body);
  RegistrationRequest request;
  if (std::optional<HttpAnswer> refused = readDigests(form, "hashes", &request.hashes))
    return *refused;
  if (const std::string* lookupInfos = field(form, "lookupInfos")) {
    request.lookupInfos = splitList(*lookupInfos);
    if (request.lookupInfos.size() != request.hashes.size())
      return refusal(400, "bad request",
                     std::to_string(request.lookupInfos.size()) + " lookup identifiers for " +
                         std::to_string(request.hashes.size()) + " digests");
  }
  const std::string* name = field(form, "name");
  request.name = name != nullptr ? std::string_view(*name) : std::string_view();
  // The current form calls it callback, the earlier one callbackURL.
  const std::string* target = field(form, "callback");
  if (target == nullptr) target = field(form, "callbackURL");
  request.callback = target != nullptr ? std::string_view(*target) : std::string_view();

  std::vector<Registration> added;
  try {
    added = store_.add(request);
  } catch (const std::runtime_error& error) {
    fprintf(stderr, "%s store: %s\n", utcTimestamp().c_str(), error.what());
    return refusal(503, "unavailable", "the registration could not be stored; nothing of it was");
  }

  std::string answer = "{\"name\":" + jsonString(request.name) + ",\"registrations\":[";
  std::string retrievalIds;
  answer.reserve(answer.size() + added.size() * 140);
  for (size_t i = 0; i < added.size(); ++i) {
    const Registration& r = added[i];
    answer += i == 0 ? "{\"hash\":\"" : ",{\"hash\":\"";
    answer += r.hash + "\",\"retrievalId\":\"" + r.retrievalId + "\",\"registeredAt\":\"" +
              r.registeredAt + "\"";
    if (!r.lookupInfo.empty()) {
      answer += ",\"lookupInfo\":";
      appendJsonString(answer, r.lookupInfo);
    }
    answer += '}';
    if (target != nullptr && !target->empty()) retrievalIds += (i == 0 ? "" : ",") + r.retrievalId;
  }
  answer += "]}";
  if (target != nullptr && !target->empty())
    callbacks_.enqueue(
        {*target, name != nullptr ? *name : "", retrievalIds, *field(form, "hashes")});
  return {200, answer, {}};
}

HttpAnswer RegistrationService::answerVerify(const std::string& body) {
  Form form = parseForm(body);
  std::vector<std::string_view> hashes;
  if (std::optional<HttpAnswer> refused = readDigests(form, "verifyDocHashes", &hashes))
    return *refused;
  std::string answer = "{\"results\":[";
  for (size_t i = 0; i < hashes.size(); ++i) {
    std::optional<Registration> found;
    try {
      found = store_.find(hashes[i]);
    } catch (const std::runtime_error& error) {
      fprintf(stderr, "%s store: %s\n", utcTimestamp().c_str(), error.what());
      return refusal(503, "unavailable", "the store could not be read");
    }
    answer += i == 0 ? "{\"hash\":\"" : ",{\"hash\":\"";
    answer += std::string(hashes[i]) + "\",\"registered\":" + (found ? "true" : "false");
    if (found)
      answer += ",\"registeredAt\":\"" + found->registeredAt + "\",\"retrievalId\":\"" +
                found->retrievalId + "\"";
    answer += '}';
  }
  return {200, answer + "]}", {}};
}
