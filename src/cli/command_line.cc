// SPDX-License-Identifier: MIT
#include "cli/command_line.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/fatal.h"

namespace {

// Applies `option` with `value` if it is a value-taking option.
bool applyValueOption(const char* option, char* value, const OptionTable& options,
                      RunSettings* settings) {
  bool isDocument = strcmp(option, "--submitFile") == 0;
  if (isDocument || strcmp(option, "--submitHashes") == 0) {
    settings->digestItems.push_back({isDocument, value});
    return true;
  }
  for (const SettingOption& setting : options) {
    if (strcmp(option, setting.name) == 0) {
      settingValue(settings, setting) = value;
      return true;
    }
  }
  return false;
}

bool isHelpArgument(const char* argument) {
  return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0;
}

}  // namespace

const char*& settingValue(RunSettings* settings, const SettingOption& option) {
  if (option.field != nullptr) return settings->*option.field;
  return settings->body[option.body];
}

const char* settingValue(const RunSettings& settings, const SettingOption& option) {
  if (option.field != nullptr) return settings.*option.field;
  return settings.body[option.body];
}

ParseResult parseCommandLine(int argc, char** argv, const OptionTable& options,
                             RunSettings* settings) {
  settings->body[BodyValue::kDocumentName] = argc > 0 ? argv[0] : "";
  int argi = 1;
  while (argi < argc) {
    const char* argument = argv[argi];
    if (strcmp(argument, "--verbose") == 0) {
      settings->verbose = true;
      argi += 1;
      continue;
    }
    if (argi + 1 < argc && applyValueOption(argument, argv[argi + 1], options, settings)) {
      argi += 2;
      continue;
    }
    if (isHelpArgument(argument)) return {ParseOutcome::kHelp, argument};
    return {ParseOutcome::kUnrecognised, argument};
  }
  return {ParseOutcome::kRegister, nullptr};
}

const char* missingSettingMessage(const RunSettings& settings) {
  // The list is empty unless some item adds a byte: a document always
  // does, a --submitHashes text unless it is empty.
  bool anyDigest =
      std::any_of(settings.digestItems.begin(), settings.digestItems.end(),
                  [](const DigestItem& item) { return item.isDocument || *item.value; });
  if (!anyDigest) return "Missing mode of operation. You might want to try option '--help'.\n";
  if (settings.server == nullptr) return "Missing server.\n";
  if (settings.apiKey == nullptr) return "Missing apiKey.\n";
  if (settings.apiCredential == nullptr) return "Missing apiCredential.\n";
  return nullptr;
}

std::vector<const char*> documentPaths(const RunSettings& settings) {
  std::vector<const char*> paths;
  for (const DigestItem& item : settings.digestItems)
    if (item.isDocument) paths.push_back(item.value);
  return paths;
}
