// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <string>

// libcurl's verbose trace on standard error, as libcurl itself writes it
// ("* " info, "> " sent headers, "< " received headers), with every secret
// masked in every piece of text, whatever the HTTP version and the case
// libcurl writes header names in:
//  - each occurrence of the X-ApiKey value "KEY CREDENTIAL" shows as
//    "KEY ********" (with an empty credential there is nothing to hide);
//  - the values of Authorization and Proxy-Authorization show as their
//    scheme word and "********".
struct TraceMask {
  std::string secretValue;  // the X-ApiKey value as sent; empty: nothing to mask
  std::string shownValue;   // what the trace shows in its place
};

TraceMask makeApiKeyMask(const std::string& apiKey, const std::string& apiCredential);
std::string maskTrace(std::string text, const TraceMask& mask);

// Turns the trace on; `mask` must outlive every transfer.
void enableMaskedTrace(CURL* curl, const TraceMask* mask);
