// SPDX-License-Identifier: MIT
// What the service reads from a request's decoded form, before anything
// of it is stored: pure functions of the form, which store nothing and
// call no one.  A request may hold at most kMaxDigestsPerRequest digests,
// a callback URL of at most kMaxCallbackUrl bytes, and a name and callback
// that, stored beside each digest, take at most kMaxRepeatedBytes in all
// (so that no request stores much more than it sent); the lists are
// checked item by item as they are split.  A refusal is the answer to
// send, the service's JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devserver/form.h"
#include "devserver/http_message.h"
#include "devserver/registration.h"

constexpr size_t kMaxCallbackUrl = 8192;
constexpr size_t kMaxRepeatedBytes = size_t{64} << 20;

// The JSON refusal `status` with `error` and `message`, and the offending
// `item` (its first 100 bytes; "(empty)" for an empty one) when given.
HttpAnswer refusal(int status, const std::string& error, const std::string& message,
                   std::optional<std::string_view> item = std::nullopt);

// 64 hex digits, of either case.
bool isHexDigest(std::string_view item);

// The digests of the field `name`, lowercased in place in `form`; a
// refusal when the field is missing or empty, holds an item that is not a
// digest, or more than kMaxDigestsPerRequest.  Each item is checked as
// the list is split, so that a list of commas is refused at its first.
std::optional<HttpAnswer> readDigests(Form& form, const std::string& name,
                                      std::vector<std::string_view>* digests);

// The registration a register form asks for (digests, lookup identifiers,
// name, callback of either form's name), its views pointing into `form`,
// which must outlive it; or the refusal to answer.  Its deadline and claim
// are left for the caller.
std::variant<RegistrationRequest, HttpAnswer> readRegistration(Form& form);
