// SPDX-License-Identifier: MIT
// One registration callback and the libcurl transfer that delivers it:
// its target taken apart, and an easy handle set up to POST its body to
// exactly the addresses that were checked (pinned, and each socket's
// address checked again as it opens), http and https only, no redirect,
// no proxy, within the time left of its deadline.  Every outcome that
// ends a callback is logged to standard error here, as
// "callback URL: what happened" or "callback URL (form): what happened".
//
// Pure data and functions, any thread; a transfer belongs to whoever made
// it, and its easy handle refers only to what the transfer holds.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/curl_resources.h"

// One registration callback, POSTed after the registration was answered.
// "http:json:URL" targets get a JSON body, any other URL a form.
struct Callback {
  std::string target;  // as given in the registration
  std::string tag;
  std::string retrievalIds;  // comma-separated
  std::string hashes;        // comma-separated
};

// The addresses a host name stands for, as numeric strings.
using Resolver = std::function<std::vector<std::string>(const std::string& host)>;
std::vector<std::string> resolveHost(const std::string& host);

// Logs "callback URL[ (FORM)]: OUTCOME", the URL escaped.
void logCallback(const std::string& url, const std::string& outcome, const char* form = nullptr);

// A callback's target, taken apart.
struct CallbackTarget {
  bool asJson = false;
  std::string shown;  // the URL without the "http:json:" prefix, as logged
  CurlUrl url;
  std::string host;     // as the URL has it: an IPv6 address in brackets
  std::string port;     // the URL's, or its scheme's default
  std::string name;     // the host to look up, brackets taken off
  std::string literal;  // a numeric host as inet_ntop writes it; "" for a name
  // What the callbacks in flight at once are counted by: the host (its
  // numeric form, or the name in lower case) and the port.
  std::string key;
};

// The target if it is an http or https URL with no NUL; logged and
// nothing if not.
std::optional<CallbackTarget> parseCallbackTarget(const std::string& given);

// "10 s", or "1500 ms" for a duration of no whole number of seconds.
std::string shownDuration(std::chrono::milliseconds duration);

// A callback's transfer: its easy handle and what the handle refers to.
struct CallbackTransfer {
  CallbackTarget target;
  std::vector<std::string> addresses;  // the checked ones, all it may connect to
  std::string body;
  CurlSlist resolved;
  CurlSlist headers;
  CurlEasy easy;
};

// The transfer of `callback` to `target`'s checked `addresses`, within
// `remainingMs`; logged and nothing when it cannot be made.
std::unique_ptr<CallbackTransfer> makeTransfer(CallbackTarget target,
                                               std::vector<std::string> addresses,
                                               const Callback& callback, long remainingMs);

// Logs how the transfer ended.
void logTransferOutcome(const CallbackTransfer& transfer, CURLcode result);
// Logs that it was abandoned in flight, at shutdown.
void logTransferAbandoned(const CallbackTransfer& transfer);
