// SPDX-License-Identifier: MIT
// The command line: the input, cut at NUL bytes, is argv after the
// program's name.  What parseCommandLine makes of it (the outcome, where
// it stopped, every setting, the digest list) must agree with a small
// model of the option rules, and so must the missing-setting message, the
// document paths and the digest list built from them.  Once the secrets
// are taken off the command line, the settings keep their values, and argv
// holds no secret byte: no credential but an @FILE name; in a server URL
// nothing of the user or password libcurl reads there; in a callback URL
// nothing of its password; and nothing else changes but bytes turned to
// '*'.  Every input is checked in every form: the legacy form has no
// --lookupInfos.

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/hidden_arguments.h"
#include "core/string_buffer.h"
#include "digest_list.h"
#include "exchange/curl_resources.h"
#include "exchange/redirect_policy.h"
#include "fuzz_support.h"
#include "request_form.h"

namespace {

// The model: options by name; a value option takes the next argument when
// there is one, else it is unrecognised; the last value of a setting wins;
// the walk stops at the first help or unrecognised argument.
struct Model {
  ParseOutcome outcome = ParseOutcome::kRegister;
  int stoppedAt = -1;  // index into argv
  bool verbose = false;
  std::map<std::string, std::string> settings;      // by option name
  std::vector<std::pair<bool, std::string>> items;  // (is a document, value)
  std::vector<size_t> serverValues;                 // argv indices of every --server value
  std::vector<size_t> credentialValues;             // and of every --apiCredential value
  std::vector<size_t> callbackValues;               // and of every --callback value
};

// `lookupInfos`: whether the form has lookup identifiers.
bool isSetting(const std::string& option, bool lookupInfos) {
  return option == "--server" || option == "--apiKey" || option == "--apiCredential" ||
         option == "--callback" || (option == "--lookupInfos" && lookupInfos);
}

Model model(const std::vector<std::string>& args, bool lookupInfos) {
  Model m;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool hasValue = i + 1 < args.size();
    if (arg == "--verbose") {
      m.verbose = true;
    } else if (hasValue && isSetting(arg, lookupInfos)) {
      if (arg == "--server") m.serverValues.push_back(i + 1);
      if (arg == "--apiCredential") m.credentialValues.push_back(i + 1);
      if (arg == "--callback") m.callbackValues.push_back(i + 1);
      m.settings[arg] = args[++i];
    } else if (hasValue && (arg == "--submitFile" || arg == "--submitHashes")) {
      m.items.emplace_back(arg == "--submitFile", args[++i]);
    } else {
      m.outcome =
          arg == "--help" || arg == "-h" ? ParseOutcome::kHelp : ParseOutcome::kUnrecognised;
      m.stoppedAt = static_cast<int>(i);
      return m;
    }
  }
  return m;
}

void checkSetting(const Model& m, const char* option, const char* parsed) {
  auto found = m.settings.find(option);
  if (found == m.settings.end()) {
    FUZZ_CHECK(parsed == nullptr);
  } else {
    FUZZ_CHECK(parsed != nullptr);
    FUZZ_CHECK(found->second == parsed);
  }
}

const char* expectedMissing(const Model& m) {
  bool anyDigest = false;
  for (const auto& item : m.items) anyDigest |= item.first || !item.second.empty();
  if (!anyDigest) return "Missing mode of operation. You might want to try option '--help'.\n";
  if (!m.settings.count("--server")) return "Missing server.\n";
  if (!m.settings.count("--apiKey")) return "Missing apiKey.\n";
  if (!m.settings.count("--apiCredential")) return "Missing apiCredential.\n";
  return nullptr;
}

// A digest of its own for each document: 64 hex digits of its ordinal.
HexDigest digestNumber(size_t ordinal) {
  char text[kHexDigestLength + 1];
  snprintf(text, sizeof text, "%064zx", ordinal);
  HexDigest digest;
  memcpy(digest.data(), text, digest.size());
  return digest;
}

// The parts of a URL as libcurl reads it; `read` false when it cannot.
struct UrlParts {
  bool read = false;
  std::string user, password, host;
};

UrlParts partsOf(const std::string& url, unsigned flags) {
  UrlParts parts;
  CurlUrl handle(curl_url());
  FUZZ_CHECK(handle != nullptr);
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return parts;
  parts.read = true;
  parts.user = urlPart(handle, CURLUPART_USER);
  parts.password = urlPart(handle, CURLUPART_PASSWORD);
  parts.host = urlPart(handle, CURLUPART_HOST);
  return parts;
}

bool onlyStars(const std::string& text) { return text.find_first_not_of('*') == std::string::npos; }

// Bytes of `given` kept in `shown` or turned to '*', the length the same.
void checkOnlyStarred(const std::string& given, const char* shown) {
  FUZZ_CHECK(strlen(shown) == given.size());
  for (size_t at = 0; at < given.size(); ++at)
    FUZZ_CHECK(shown[at] == given[at] || shown[at] == '*');
}

// The server URL as the exchange reads it: the endpoint appended, https
// when it names no scheme.  What libcurl reads as its user and password
// shows as '*'s alone, at the same host.
void checkServerShown(const std::string& given, const char* shown) {
  checkOnlyStarred(given, shown);
  const unsigned flags = CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME;
  UrlParts before = partsOf(given + "/API/v4/register", flags);
  if (!before.read || (before.user.empty() && before.password.empty())) return;
  UrlParts after = partsOf(std::string(shown) + "/API/v4/register", flags);
  FUZZ_CHECK(after.read && after.host == before.host);
  FUZZ_CHECK(onlyStars(after.user) && onlyStars(after.password));
}

// The callback's URL starts with the scheme before its first "://"; what
// libcurl reads there as its password shows as '*'s alone, the user and
// host as they were.
void checkCallbackShown(const std::string& given, const char* shown) {
  checkOnlyStarred(given, shown);
  size_t separator = given.find("://");
  if (separator == std::string::npos) return;
  size_t start = separator;
  while (start > 0 && (isalnum(static_cast<unsigned char>(given[start - 1])) ||
                       strchr("+-.", given[start - 1]) != nullptr))
    --start;
  UrlParts before = partsOf(given.substr(start), CURLU_NON_SUPPORT_SCHEME);
  if (!before.read || before.password.empty()) return;
  UrlParts after = partsOf(std::string(shown).substr(start), CURLU_NON_SUPPORT_SCHEME);
  FUZZ_CHECK(after.read && after.host == before.host && after.user == before.user);
  FUZZ_CHECK(onlyStars(after.password));
}

void checkForm(const uint8_t* data, size_t size, const RequestForm& form, bool lookupInfos) {
  std::vector<std::string> args = splitFields(data, size, 0);
  args.insert(args.begin(), form.programName);
  if (size == 0) args.resize(1);           // no input: no arguments
  std::vector<std::string> copies = args;  // argv's own strings, which the parser may point into
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (std::string& arg : copies) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  RunSettings settings;
  ParseResult parsed =
      parseCommandLine(static_cast<int>(args.size()), argv.data(), form.options, &settings);
  Model m = model(args, lookupInfos);

  FUZZ_CHECK(parsed.outcome == m.outcome);
  if (m.stoppedAt < 0)
    FUZZ_CHECK(parsed.stoppedAt == nullptr);
  else
    FUZZ_CHECK(parsed.stoppedAt == argv[m.stoppedAt]);
  FUZZ_CHECK(settings.verbose == m.verbose);
  checkSetting(m, "--server", settings.server);
  checkSetting(m, "--apiKey", settings.apiKey);
  checkSetting(m, "--apiCredential", settings.apiCredential);
  checkSetting(m, "--callback", settings.optCallback);
  checkSetting(m, "--lookupInfos", settings.optLookupInfos);

  FUZZ_CHECK(settings.digestItems.size() == m.items.size());
  std::vector<std::string> expectedPaths;
  std::vector<HexDigest> digests;
  std::string expectedList;
  for (size_t i = 0; i < m.items.size(); ++i) {
    const DigestItem& item = settings.digestItems[i];
    FUZZ_CHECK(item.isDocument == m.items[i].first);
    FUZZ_CHECK(item.value == m.items[i].second);
    std::string shown = m.items[i].second;
    if (item.isDocument) {
      expectedPaths.push_back(shown);
      digests.push_back(digestNumber(digests.size()));
      shown.assign(digests.back().data(), digests.back().size());
    }
    // Items joined by commas: one before every item but the list's first byte.
    if (!expectedList.empty()) expectedList += ',';
    expectedList += shown;
  }

  const char* missing = missingSettingMessage(settings);
  const char* expected = expectedMissing(m);
  FUZZ_CHECK((missing == nullptr) == (expected == nullptr));
  if (missing != nullptr) FUZZ_CHECK(strcmp(missing, expected) == 0);

  std::vector<const char*> paths = documentPaths(settings);
  FUZZ_CHECK(paths.size() == expectedPaths.size());
  for (size_t i = 0; i < paths.size(); ++i) FUZZ_CHECK(paths[i] == expectedPaths[i]);

  StringBuffer list;
  buildDigestList(settings, digests, &list);
  FUZZ_CHECK(std::string(list.data ? list.data : "", list.size) == expectedList);

  hideSecretArguments(&settings);
  checkSetting(m, "--server", settings.server);
  checkSetting(m, "--apiCredential", settings.apiCredential);
  for (size_t i : m.credentialValues) {
    const std::string& given = args[i];
    std::string shown = given[0] == '@' ? given : std::string(given.size(), '*');
    FUZZ_CHECK(strcmp(argv[i], shown.c_str()) == 0);
  }
  for (size_t i : m.serverValues) {
    checkServerShown(args[i], argv[i]);
    // No user information, nothing hidden.
    if (args[i].find('@') == std::string::npos) FUZZ_CHECK(args[i] == argv[i]);
  }
  for (size_t i : m.callbackValues) {
    checkCallbackShown(args[i], argv[i]);
    if (args[i].find('@') == std::string::npos) FUZZ_CHECK(args[i] == argv[i]);
  }
  checkSetting(m, "--callback", settings.optCallback);
  // Nothing else in argv changes.
  for (size_t i = 0; i < args.size(); ++i) {
    bool secret = std::count(m.serverValues.begin(), m.serverValues.end(), i) +
                      std::count(m.credentialValues.begin(), m.credentialValues.end(), i) +
                      std::count(m.callbackValues.begin(), m.callbackValues.end(), i) >
                  0;
    if (!secret) FUZZ_CHECK(args[i] == argv[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkForm(data, size, currentForm(), true);
  checkForm(data, size, legacyForm(), false);
  return 0;
}
