// SPDX-License-Identifier: MIT
// The command line: the input, cut at NUL bytes, is argv after the
// program's name.  What parseCommandLine makes of it (the outcome, where
// it stopped, every setting, the digest list) must agree with a small
// model of the option rules, and so must the missing-setting message, the
// document paths and the digest list built from them.  The parse reads a
// copy of argv; once the secrets are taken off argv itself, the settings
// keep their values, and argv holds no secret byte wherever the parse
// stopped: in an argument after a setting's name, and in the value of
// "--opt=VALUE", no credential but an @FILE name, and in a server or
// callback URL nothing of the user or password libcurl reads there (the
// API key only when attached); nothing else changes but bytes turned to
// '*'.  The unknown-option message shows "--opt=VALUE" with such a secret
// as "********" and any other argument as it is.  Every input is checked
// in every form, by its option table: the options it has and what each
// value carries.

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
};

// The option of the form's table named `name`, or null.
const SettingOption* optionOf(const OptionTable& options, const std::string& name) {
  for (const SettingOption& option : options)
    if (name == option.name) return &option;
  return nullptr;
}

Model model(const std::vector<std::string>& args, const OptionTable& options) {
  Model m;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool hasValue = i + 1 < args.size();
    if (arg == "--verbose") {
      m.verbose = true;
    } else if (hasValue && optionOf(options, arg) != nullptr) {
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

void checkSetting(const Model& m, const std::string& option, const char* parsed) {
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

// What of a setting's value is secret, as the form's row for the option
// says; kNone for an argument that names no setting.
Secrecy secrecyOf(const OptionTable& options, const std::string& name) {
  const SettingOption* option = optionOf(options, name);
  return option ? option->secrecy : Secrecy::kNone;
}

// The option and value of an argument "--opt=VALUE" naming a setting.
Secrecy attachedSecrecy(const OptionTable& options, const std::string& arg, std::string* value) {
  size_t equals = arg.find('=');
  if (equals == std::string::npos) return Secrecy::kNone;
  *value = arg.substr(equals + 1);
  return secrecyOf(options, arg.substr(0, equals));
}

// The URL in a value: a server URL as the exchange reads it (the endpoint
// appended, https when it names no scheme); a callback's from the scheme
// before its first "://", or none.
bool urlIn(Secrecy kind, const std::string& value, std::string* url, unsigned* flags) {
  if (kind == Secrecy::kServerUrl) {
    *url = value + "/API/v4/register";
    *flags = CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME;
    return true;
  }
  size_t separator = value.find("://");
  if (separator == std::string::npos) return false;
  size_t start = separator;
  while (start > 0 && (isalnum(static_cast<unsigned char>(value[start - 1])) ||
                       strchr("+-.", value[start - 1]) != nullptr))
    --start;
  *url = value.substr(start);
  *flags = CURLU_NON_SUPPORT_SCHEME;
  return true;
}

// `shown` is `given` (a value of `kind`) as argv or a message shows it:
// no secret byte left, and, unless another rule hid bytes of the same
// argument (`alone` false), the host libcurl reads where it was.
void checkValueShown(Secrecy kind, const std::string& given, const std::string& shown, bool alone) {
  if (kind == Secrecy::kSecret && given[0] != '@') FUZZ_CHECK(onlyStars(shown));
  std::string url, shownUrl;
  unsigned flags = 0;
  if ((kind != Secrecy::kServerUrl && kind != Secrecy::kCallbackUrl) ||
      !urlIn(kind, given, &url, &flags))
    return;
  UrlParts before = partsOf(url, flags);
  if (!before.read || (before.user.empty() && before.password.empty())) return;
  if (kind == Secrecy::kCallbackUrl) shownUrl = shown.substr(given.size() - url.size());
  UrlParts after =
      partsOf(kind == Secrecy::kServerUrl ? shown + "/API/v4/register" : shownUrl, flags);
  if (alone) FUZZ_CHECK(after.read && after.host == before.host);
  if (after.read) FUZZ_CHECK(onlyStars(after.user) && onlyStars(after.password));
}

// argv as hidden, against the arguments as given, whatever the parse made
// of them; and the unknown-option message's form of each argument.
void checkHidden(const std::vector<std::string>& args, char* const* argv,
                 const OptionTable& options) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& given = args[i];
    std::string shown = argv[i];
    checkOnlyStarred(given, shown.c_str());
    Secrecy asValue = i > 1 ? secrecyOf(options, args[i - 1]) : Secrecy::kNone;
    if (asValue == Secrecy::kKey) asValue = Secrecy::kNone;  // the key shows as a value of its own
    std::string value;
    Secrecy attached = attachedSecrecy(options, given, &value);
    size_t valueAt = given.size() - value.size();
    if (asValue != Secrecy::kNone)
      checkValueShown(asValue, given, shown, attached == Secrecy::kNone);
    if (attached != Secrecy::kNone)
      checkValueShown(attached == Secrecy::kKey ? Secrecy::kSecret : attached, value,
                      shown.substr(valueAt), asValue == Secrecy::kNone);
    bool secretKind =
        asValue == Secrecy::kSecret || attached == Secrecy::kKey || attached == Secrecy::kSecret;
    bool urlWithUser = (asValue != Secrecy::kNone || attached != Secrecy::kNone) &&
                       given.find('@') != std::string::npos;
    if (!secretKind && !urlWithUser) FUZZ_CHECK(given == shown);

    std::string message = shownArgument(given.c_str(), options);
    if (attached == Secrecy::kNone) {
      FUZZ_CHECK(message == given);
    } else {
      FUZZ_CHECK(message.compare(0, valueAt, given, 0, valueAt) == 0);
      std::string shownValue = message.substr(valueAt);
      if ((attached == Secrecy::kKey || attached == Secrecy::kSecret) && !value.empty() &&
          value[0] != '@')
        FUZZ_CHECK(shownValue == "********");
      if (value.find('@') == std::string::npos && attached != Secrecy::kKey &&
          attached != Secrecy::kSecret)
        FUZZ_CHECK(shownValue == value);
    }
  }
}

// Each setting as the model has it, and no body value the form has no
// option for but the document name, which is argv[0].
void checkSettings(const Model& m, const RunSettings& settings, const RequestForm& form,
                   const char* argv0) {
  for (const SettingOption& option : form.options)
    checkSetting(m, option.name, settingValue(settings, option));
  FUZZ_CHECK(settings.body[BodyValue::kDocumentName] == argv0);
  for (int slot = 1; slot < static_cast<int>(BodyValue::kFixed); ++slot) {
    BodyValue value = static_cast<BodyValue>(slot);
    bool taken = false;
    for (const SettingOption& option : form.options)
      taken |= option.field == nullptr && option.body == value;
    if (!taken) FUZZ_CHECK(settings.body[value] == nullptr);
  }
}

void checkForm(const uint8_t* data, size_t size, const RequestForm& form) {
  std::vector<std::string> args = splitFields(data, size, 0);
  args.insert(args.begin(), form.programName);
  if (size == 0) args.resize(1);          // no input: no arguments
  std::vector<std::string> given = args;  // argv's own strings, as main gets them
  std::vector<char*> original;
  original.reserve(given.size() + 1);
  for (std::string& arg : given) original.push_back(&arg[0]);
  original.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  // As main reads them: a copy parsed, argv itself hidden.
  ArgumentCopy arguments(argc, original.data());
  char** argv = arguments.argv();

  RunSettings settings;
  ParseResult parsed = parseCommandLine(argc, argv, form.options, &settings);
  Model m = model(args, form.options);

  FUZZ_CHECK(parsed.outcome == m.outcome);
  if (m.stoppedAt < 0)
    FUZZ_CHECK(parsed.stoppedAt == nullptr);
  else
    FUZZ_CHECK(parsed.stoppedAt == argv[m.stoppedAt]);
  FUZZ_CHECK(settings.verbose == m.verbose);
  checkSettings(m, settings, form, argv[0]);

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

  // The secrets off argv itself, which the settings do not point into.
  hideSecretArguments(argc, original.data(), form.options);
  checkSettings(m, settings, form, argv[0]);
  checkHidden(args, original.data(), form.options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const RequestForm* form : allRequestForms()) checkForm(data, size, *form);
  return 0;
}
