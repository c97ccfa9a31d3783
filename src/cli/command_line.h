// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "core/body_values.h"

// One item of the digest list as the command line names it.
struct DigestItem {
  bool isDocument;    // --submitFile: `value` is a path, or "-"
  const char* value;  // the path, or the --submitHashes text
};

// What the command line asks of one run.  The strings point into the
// argument vector parsed (the run's own copy, hidden_arguments.h), which
// outlives them; a RunSettings is never copied.
struct RunSettings {
  RunSettings() = default;
  RunSettings(const RunSettings&) = delete;
  RunSettings& operator=(const RunSettings&) = delete;

  bool verbose = false;
  const char* server = nullptr;
  const char* apiKey = nullptr;
  const char* apiCredential = nullptr;
  // What the body sends: the invocation name (argv[0]) and the values of
  // the options that give one; a form's table names which it takes.
  BodyInputs body;
  // The items of the digest list, in command-line order.
  std::vector<DigestItem> digestItems;
};

enum class ParseOutcome { kRegister, kHelp, kUnrecognised };

struct ParseResult {
  ParseOutcome outcome;
  const char* stoppedAt;  // the help or unrecognised argument, else null
};

// What of a setting's value is a secret, and is hidden from the process
// list and from the unknown-option message (hidden_arguments.h).
enum class Secrecy {
  kNone,
  kKey,          // as kSecret, but only when written "--opt=VALUE"
  kSecret,       // all of it, unless an @FILE name
  kServerUrl,    // the URL's user information
  kCallbackUrl,  // the user information of the URL in it
};

// One value-taking setting of a form's command line: its option, where
// its value goes (a field of RunSettings, or a body value), and what of
// its value is secret.  Every form also takes --verbose, --help (-h),
// --submitFile and --submitHashes, whose values are no secrets.
struct SettingOption {
  SettingOption(const char* optionName, const char* RunSettings::*runField,
                Secrecy carries = Secrecy::kNone)
      : name(optionName), field(runField), secrecy(carries) {}
  SettingOption(const char* optionName, BodyValue bodyValue, Secrecy carries = Secrecy::kNone)
      : name(optionName), body(bodyValue), secrecy(carries) {}

  const char* name;
  const char* RunSettings::*field = nullptr;  // null: the value is `body`
  BodyValue body = BodyValue::kFixed;
  Secrecy secrecy;
};
using OptionTable = std::vector<SettingOption>;

// The value `option` set in `settings`; null while not given.
const char*& settingValue(RunSettings* settings, const SettingOption& option);
const char* settingValue(const RunSettings& settings, const SettingOption& option);

// Walks argv left to right, applying each option of `options` (or of
// every form) as it comes; argv[0] (or "" where argc is 0) is the
// document name the body sends.  Reads nothing: documents are only named
// here, and digested once it is known that the run will register them.
// Stops at the first help or unrecognised argument; a value-taking option
// in last place is unrecognised.
ParseResult parseCommandLine(int argc, char** argv, const OptionTable& options,
                             RunSettings* settings);

// The message for the first thing missing, in the order digests, server,
// API key, API credential; null when nothing is.
const char* missingSettingMessage(const RunSettings& settings);

// The paths of the documents to digest, in command-line order.
std::vector<const char*> documentPaths(const RunSettings& settings);
