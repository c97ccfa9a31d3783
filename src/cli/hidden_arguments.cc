// SPDX-License-Identifier: MIT
#include "cli/hidden_arguments.h"

#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

const char kSchemeCharacters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
// What counts as blanks before a URL.
const char kBlanks[] = " \t\r\n\v\f";
// A hidden secret as a message shows it, whatever its length.
const char kShownSecret[] = "********";

void overwrite(char* text, TextSpan span) { memset(text + span.begin, '*', span.length); }

bool isSchemeCharacter(char c) { return c != '\0' && strchr(kSchemeCharacters, c) != nullptr; }

// Where the URL of a callback value starts: at the scheme before the
// first "://"; with none, at the start.
size_t callbackUrlStart(const char* value) {
  size_t start = 0;
  if (const char* separator = strstr(value, "://")) {
    start = static_cast<size_t>(separator - value);
    while (start > 0 && isSchemeCharacter(value[start - 1])) --start;
  }
  return start;
}

TextSpan shifted(TextSpan span, size_t by) {
  if (span.length > 0) span.begin += by;
  return span;
}

TextSpan all(const char* value) { return {0, strlen(value)}; }

// The option `argument` names, whole (`attached` false) or as
// "--opt=VALUE" (`attached` true); null when it names none.
const SettingOption* optionNamed(const char* argument, const OptionTable& options, bool attached) {
  for (const SettingOption& option : options) {
    size_t length = strlen(option.name);
    if (strncmp(argument, option.name, length) != 0) continue;
    if (attached ? argument[length] == '=' : argument[length] == '\0') return &option;
  }
  return nullptr;
}

// The secret in an argument "--opt=VALUE", if it is one.
TextSpan attachedSecret(const char* argument, const OptionTable& options) {
  const SettingOption* option = optionNamed(argument, options, true);
  if (option == nullptr) return {};
  size_t valueStart = strlen(option->name) + 1;
  return shifted(secretOf(*option, argument + valueStart, true), valueStart);
}

}  // namespace

TextSpan urlUserInformation(const char* url) {
  // libcurl takes "scheme:" with one slash or more as a scheme: the
  // authority follows the slashes.  With no scheme, "//" starts one, as a
  // reference without a scheme has it.  Blanks before the URL do not hide
  // what follows: libcurl refuses such a URL, but only once it reads it.
  size_t start = strspn(url, kBlanks);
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
  size_t start = callbackUrlStart(value);
  return shifted(urlPassword(value + start), start);
}

TextSpan callbackUserInformation(const char* value) {
  size_t start = callbackUrlStart(value);
  return shifted(urlUserInformation(value + start), start);
}

TextSpan secretOf(const SettingOption& option, const char* value, bool attached) {
  switch (option.secrecy) {
    case Secrecy::kNone:
      return {};
    case Secrecy::kKey:
      if (!attached) return {};
      return value[0] == '@' ? TextSpan{} : all(value);
    case Secrecy::kSecret:
      return value[0] == '@' ? TextSpan{} : all(value);
    case Secrecy::kServerUrl:
      return urlUserInformation(value);
    case Secrecy::kCallbackUrl:
      return callbackUserInformation(value);
  }
  return {};
}

std::vector<HiddenPart> secretArguments(int argc, char* const* argv, const OptionTable& options) {
  std::vector<HiddenPart> parts;
  for (int index = 1; index < argc; ++index) {
    const SettingOption* before =
        index > 1 ? optionNamed(argv[index - 1], options, false) : nullptr;
    TextSpan asValue = before ? secretOf(*before, argv[index], false) : TextSpan{};
    TextSpan attached = attachedSecret(argv[index], options);
    for (TextSpan span : {asValue, attached})
      if (span.length > 0) parts.push_back({index, span});
  }
  return parts;
}

void hideSecretArguments(int argc, char** argv, const OptionTable& options) {
  // Found in the arguments as given, then hidden: a value that is itself
  // an option's name still hides the argument after it.
  for (const HiddenPart& part : secretArguments(argc, argv, options))
    overwrite(argv[part.index], part.span);
}

std::string shownArgument(const char* argument, const OptionTable& options) {
  TextSpan secret = attachedSecret(argument, options);
  std::string shown = argument;
  if (secret.length > 0) shown.replace(secret.begin, secret.length, kShownSecret);
  return shown;
}

ArgumentCopy::ArgumentCopy(int argc, char* const* argv) {
  for (int index = 0; index < argc; ++index) strings_.emplace_back(argv[index]);
  for (std::string& text : strings_) pointers_.push_back(&text[0]);
  pointers_.push_back(nullptr);
}

namespace {

// A server URL's password, or the whole of its user information when
// that holds no ":".
TextSpan serverUrlSecret(const char* url) {
  TextSpan password = urlPassword(url);
  if (password.length > 0) return password;
  TextSpan userInformation = urlUserInformation(url);
  if (memchr(url + userInformation.begin, ':', userInformation.length) != nullptr) return {};
  return userInformation;
}

}  // namespace

std::vector<std::string> urlSecrets(const OptionTable& options, const RunSettings& settings) {
  std::vector<std::string> secrets;
  for (const SettingOption& option : options) {
    const char* url = settingValue(settings, option);
    if (url == nullptr) continue;
    TextSpan secret;
    if (option.secrecy == Secrecy::kServerUrl) secret = serverUrlSecret(url);
    if (option.secrecy == Secrecy::kCallbackUrl) secret = callbackPassword(url);
    if (secret.length > 0) secrets.emplace_back(url + secret.begin, secret.length);
  }
  return secrets;
}
