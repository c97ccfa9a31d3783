// SPDX-License-Identifier: MIT
#include "cli/hidden_arguments.h"

#include <cstring>

#include "cli/command_line.h"

namespace {

const char kSchemeCharacters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";

void overwrite(char* text, size_t length) { memset(text, '*', length); }

}  // namespace

UrlPasswordSpan urlPasswordSpan(const char* url) {
  size_t start = 0;
  size_t schemeLength = strspn(url, kSchemeCharacters);
  if (schemeLength > 0 && strncmp(url + schemeLength, "://", 3) == 0) start = schemeLength + 3;
  size_t end = start + strcspn(url + start, "/?#");
  size_t atSign = end;
  while (atSign > start && url[atSign - 1] != '@') --atSign;
  if (atSign == start) return {};  // no user information
  size_t userInfoEnd = atSign - 1;
  const void* colon = memchr(url + start, ':', userInfoEnd - start);
  if (colon == nullptr) return {};
  size_t begin = static_cast<size_t>(static_cast<const char*>(colon) - url) + 1;
  return {begin, userInfoEnd - begin};
}

void hideSecretArguments(RunSettings* settings) {
  if (settings->server != nullptr) {
    settings->serverCopy = settings->server;
    settings->server = settings->serverCopy.c_str();
  }
  if (settings->apiCredential != nullptr) {
    settings->apiCredentialCopy = settings->apiCredential;
    settings->apiCredential = settings->apiCredentialCopy.c_str();
  }
  for (char* value : settings->serverArguments) {
    UrlPasswordSpan password = urlPasswordSpan(value);
    overwrite(value + password.begin, password.length);
  }
  for (char* value : settings->credentialArguments)
    if (value[0] != '@') overwrite(value, strlen(value));
}
