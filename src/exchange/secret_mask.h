// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The one rule by which every line the program writes about a transfer
// (the verbose lines on standard output, libcurl's trace and the messages
// on standard error) hides what is secret:
//  - an X-ApiKey value, wherever "x-apikey:" stands (any case, with or
//    without the brackets of libcurl's HTTP/2 lines), keeps its first word
//    (the key) and shows "********" for the rest of the line, so a line
//    libcurl cut short is hidden too; a value of one word is all hidden;
//  - the whole value "KEY CREDENTIAL" shows as "KEY ********" wherever it
//    stands, and so does the credential alone once it is long enough not
//    to be an ordinary word (kMinMaskedCredential characters);
//  - Authorization and Proxy-Authorization keep their scheme word and show
//    "********";
//  - a URL's password, "scheme://user:password@", shows as
//    "scheme://user:********@".
// With an empty credential there is nothing of the X-ApiKey value to hide;
// the other rules still hold.  Text with no secret in it is unchanged,
// byte for byte, and the mask never tells a secret's length.

constexpr size_t kMinMaskedCredential = 8;

struct SecretMask {
  std::string credential;   // empty: no X-ApiKey value to hide
  std::string secretValue;  // "KEY CREDENTIAL" as sent
  std::string shownValue;   // "KEY ********"
};

SecretMask makeSecretMask(const std::string& apiKey, const std::string& apiCredential);

std::string maskSecrets(std::string text, const SecretMask& mask);
