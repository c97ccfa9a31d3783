// SPDX-License-Identifier: MIT
#include "devserver/registration_form.h"

#include <utility>

#include "devserver/json_text.h"

namespace {

constexpr size_t kMaxItemShown = 100;

const std::string* field(const Form& form, std::string_view name) {
  auto found = form.find(name);
  return found == form.end() ? nullptr : &found->second;
}

std::string_view fieldOrEmpty(const Form& form, std::string_view name) {
  const std::string* value = field(form, name);
  return value != nullptr ? std::string_view(*value) : std::string_view();
}

// The lookup identifiers, one for each of the request's digests, if the
// field is given; a refusal when there are more or fewer.
std::optional<HttpAnswer> readLookupInfos(const Form& form, RegistrationRequest* request) {
  const std::string* lookupInfos = field(form, "lookupInfos");
  if (lookupInfos == nullptr) return std::nullopt;
  // One more than there are digests is enough to tell.
  size_t count = 0;
  forEachItemEmptyListIsOne(*lookupInfos, [&](std::string_view item) {
    if (++count <= request->hashes.size()) request->lookupInfos.push_back(item);
    return count <= request->hashes.size();
  });
  if (count == request->hashes.size()) return std::nullopt;
  return refusal(400, "bad request",
                 (count > request->hashes.size() ? "more" : std::to_string(count)) +
                     std::string(" lookup identifiers for ") +
                     std::to_string(request->hashes.size()) + " digests");
}

// Why the request's name and callback cannot be taken, if they cannot.
std::optional<HttpAnswer> nameAndCallbackProblem(const RegistrationRequest& request) {
  if (request.callback.size() > kMaxCallbackUrl)
    return refusal(400, "bad request",
                   "the callback URL is over " + std::to_string(kMaxCallbackUrl) + " bytes");
  // A NUL would end the URL where the sender hands it on: what is called
  // would not be what is stored and logged.
  if (request.callback.find('\0') != std::string_view::npos)
    return refusal(400, "bad request", "the callback URL holds a NUL (%00)");
  // Both are stored beside every digest.
  if ((request.name.size() + request.callback.size()) * request.hashes.size() > kMaxRepeatedBytes)
    return refusal(400, "bad request",
                   "the name and callback, stored beside each digest, would take over " +
                       std::to_string(kMaxRepeatedBytes) + " bytes");
  return std::nullopt;
}

}  // namespace

HttpAnswer refusal(int status, const std::string& error, const std::string& message,
                   std::optional<std::string_view> item) {
  if (!item) return jsonError(status, error, message);
  return jsonError(status, error, message,
                   ",\"item\":" + jsonString(item->empty() ? std::string_view("(empty)")
                                                           : item->substr(0, kMaxItemShown)));
}

bool isHexDigest(std::string_view item) {
  if (item.size() != 64) return false;
  for (char c : item)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::optional<HttpAnswer> readDigests(Form& form, const std::string& name,
                                      std::vector<std::string_view>* digests) {
  auto found = form.find(name);
  if (found == form.end() || found->second.empty())
    return refusal(400, "bad request", "no " + name + " given");
  // ASCII letters only, as a digest holds (and no locale is looked up
  // for each of megabytes of them).
  for (char& c : found->second)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::optional<HttpAnswer> refused;
  forEachItemEmptyListIsOne(found->second, [&](std::string_view item) {
    if (digests->size() == kMaxDigestsPerRequest)
      refused =
          refusal(400, "bad request",
                  "more than " + std::to_string(kMaxDigestsPerRequest) + " digests in " + name);
    else if (!isHexDigest(item))
      refused = refusal(400, "bad request", "not a 64-character hex digest", item);
    else
      digests->push_back(item);
    return !refused;
  });
  return refused;
}

std::variant<RegistrationRequest, HttpAnswer> readRegistration(Form& form) {
  RegistrationRequest request;
  if (std::optional<HttpAnswer> refused = readDigests(form, "hashes", &request.hashes))
    return std::move(*refused);
  if (std::optional<HttpAnswer> refused = readLookupInfos(form, &request))
    return std::move(*refused);
  request.name = fieldOrEmpty(form, "name");
  // The current form calls it callback, the earlier one callbackURL.
  request.callback = field(form, "callback") != nullptr ? fieldOrEmpty(form, "callback")
                                                        : fieldOrEmpty(form, "callbackURL");
  if (std::optional<HttpAnswer> refused = nameAndCallbackProblem(request))
    return std::move(*refused);
  return request;
}
