// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <utility>
#include <vector>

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
//    "scheme://user:********@", and so does one inside a URL-escaped
//    value ("https%3A%2F%2Fuser%3A********%40host"); the password runs to
//    the last "@" before "/", "?", "#", a blank or a line end, as libcurl
//    reads it, so that one holding "<", ">" or '"' is hidden whole;
//  - a proxy's password: each proxy value the mask was made with, written
//    with or without a scheme and holding whatever bytes up to the last
//    "@" before the host, shows with its password masked wherever the
//    value (or its "user:password@") stands; and where a line holds its
//    user information's start ("user:" and the password's first byte)
//    but not the whole of it, as when libcurl cut a long line short, from
//    the password's first byte to the end of the line.  A proxy value's
//    user that holds no ":" (a token written as the user) is hidden whole
//    once long enough not to be an ordinary word (kMinMaskedCredential),
//    as written and as its escapes read back, as a URL secret is: in the
//    value, and where libcurl names it ("with user 'TOKEN'").
// Each of the forms the mask is made with (the credential alone, "KEY
// CREDENTIAL", each proxy value and its "user:password@", each URL secret
// of the run as written and as read back) is found in any
// spelling in which each of its bytes stands as itself or as "%" and two
// hex digits of either case, mixed within one spelling, and each space
// also as "+": "KEY+Cred%2Fx" shows as "KEY+********", the hidden stretch
// being the bytes that spell the hidden part.  One level of escapes only:
// "%252F" is no spelling of "/".
// Every rule finds what it hides in the text as given, and whatever any
// of them found is hidden: no rule's mask can break up what another would
// have found.  Each stretch of hidden bytes shows as one "********".
// With an empty credential there is nothing of the X-ApiKey value to hide;
// the other rules still hold.  Text with no secret in it is unchanged,
// byte for byte, and the mask never tells a secret's length.

constexpr size_t kMinMaskedCredential = 8;

// A secret as it may be written in a line, and where in it the part that
// is hidden stands.
struct MaskedForm {
  std::string text;
  size_t hiddenBegin;
  size_t hiddenEnd;
};

// The start of a proxy value's user information ("user:" and the
// password's first byte), the password, and the whole "user:password@".
struct ProxyPasswordStart {
  std::string text;
  std::string password;
  std::string userInformation;
};

struct SecretMask {
  std::string credential;  // empty: no X-ApiKey value to hide
  // "KEY CREDENTIAL" as sent, the credential hidden; each proxy value and
  // its "user:password@", the password hidden; the long credential and
  // each long URL secret, hidden whole.
  std::vector<MaskedForm> forms;
  std::vector<ProxyPasswordStart> proxyPasswordStarts;
};

// `urlSecrets` are secrets of URLs the run was given (a password, a token
// written as the user): each is hidden alone once it is long enough not
// to be an ordinary word (kMinMaskedCredential), as written and as its
// escapes read back, so that libcurl's "with user 'TOKEN'" hides it too.
SecretMask makeSecretMask(const std::string& apiKey, const std::string& apiCredential,
                          const std::vector<std::string>& proxyValues = {},
                          const std::vector<std::string>& urlSecrets = {});

// The values of the proxy variables libcurl reads for http and https
// (http_proxy, https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY), each set
// one once.
std::vector<std::string> proxyValuesFromEnvironment();

std::string maskSecrets(const std::string& text, const SecretMask& mask);
