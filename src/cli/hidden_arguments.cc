// SPDX-License-Identifier: MIT
#include "cli/hidden_arguments.h"

#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

const char kSchemeCharacters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";

void overwrite(char* text, TextSpan span) { memset(text + span.begin, '*', span.length); }

bool isSchemeCharacter(char c) { return c != '\0' && strchr(kSchemeCharacters, c) != nullptr; }

// Keeps a copy of `*value`, which then points to it.
void keepCopy(const char** value, std::string* copy) {
  if (*value == nullptr) return;
  *copy = *value;
  *value = copy->c_str();
}

}  // namespace

TextSpan urlUserInformation(const char* url) {
  // libcurl takes "scheme:" with one slash or more as a scheme: the
  // authority follows the slashes.  With no scheme, "//" starts one, as a
  // reference without a scheme has it.  Blanks before the URL do not hide
  // what follows: libcurl refuses such a URL, but only once it reads it.
  size_t start = strspn(url, " \t");
  size_t schemeLength = strspn(url + start, kSchemeCharacters);
  if (schemeLength > 0 && strncmp(url + start + schemeLength, ":/", 2) == 0) {
    start += schemeLength + 1;
    while (url[start] == '/') ++start;
  } else if (strncmp(url + start, "//", 2) == 0) {
    while (url[start] == '/') ++start;
  }
  size_t end = start + strcspn(url + start, "/?#");
  size_t atSign = end;
  while (atSign > start && url[atSign - 1] != '@') --atSign;
  if (atSign == start) return {};  // no user information
  return {start, atSign - 1 - start};
}

TextSpan urlPassword(const char* url) {
  TextSpan userInformation = urlUserInformation(url);
  const void* colon = memchr(url + userInformation.begin, ':', userInformation.length);
  if (colon == nullptr) return {};
  size_t begin = static_cast<size_t>(static_cast<const char*>(colon) - url) + 1;
  return {begin, userInformation.begin + userInformation.length - begin};
}

TextSpan callbackPassword(const char* value) {
  size_t start = 0;
  if (const char* separator = strstr(value, "://")) {
    start = static_cast<size_t>(separator - value);
    while (start > 0 && isSchemeCharacter(value[start - 1])) --start;
  }
  TextSpan password = urlPassword(value + start);
  if (password.length > 0) password.begin += start;
  return password;
}

std::vector<std::string> urlSecrets(const char* server, const char* callback) {
  std::vector<std::string> secrets;
  if (server != nullptr) {
    TextSpan userInformation = urlUserInformation(server);
    TextSpan password = urlPassword(server);
    if (password.length > 0)
      secrets.emplace_back(server + password.begin, password.length);
    else if (memchr(server + userInformation.begin, ':', userInformation.length) == nullptr &&
             userInformation.length > 0)
      secrets.emplace_back(server + userInformation.begin, userInformation.length);
  }
  if (callback != nullptr) {
    TextSpan password = callbackPassword(callback);
    if (password.length > 0) secrets.emplace_back(callback + password.begin, password.length);
  }
  return secrets;
}

void hideSecretArguments(RunSettings* settings) {
  keepCopy(&settings->server, &settings->serverCopy);
  keepCopy(&settings->apiCredential, &settings->apiCredentialCopy);
  keepCopy(&settings->optCallback, &settings->callbackCopy);
  for (char* value : settings->serverArguments) overwrite(value, urlUserInformation(value));
  for (char* value : settings->credentialArguments)
    if (value[0] != '@') overwrite(value, {0, strlen(value)});
  for (char* value : settings->callbackArguments) overwrite(value, callbackPassword(value));
}
