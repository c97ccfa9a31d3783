#include "cli/command_line.h"

#include <cstring>

#include "build_config.h"
#include "core/fatal.h"
#include "core/heap_string.h"
#include "digest/hash_file.h"

namespace {

struct SettingOption {
  const char* name;
  const char* RunSettings::*field;
};

const SettingOption kSettingOptions[] = {
    {"--server", &RunSettings::server},
    {"--apiKey", &RunSettings::apiKey},
    {"--apiCredential", &RunSettings::apiCredential},
    {"--callback", &RunSettings::optCallback},
    {"--lookupInfos", &RunSettings::optLookupInfos},
};

bool isSettingAvailable(const SettingOption& option) {
  return !(buildConfig::kLegacyForm && option.field == &RunSettings::optLookupInfos);
}

void appendDigestItem(StringBuffer* hexHashes, const char* item) {
  if (hexHashes->size > 0) hexHashes->appendString(",");
  hexHashes->appendString(item);
}

// Applies `option` with `value` if it is a value-taking option.
bool applyValueOption(const char* option, const char* value, RunSettings* settings) {
  if (strcmp(option, "--submitFile") == 0) {
    HeapString hashHex(hashFile(value));
    appendDigestItem(&settings->hexHashes, hashHex.get());
    return true;
  }
  if (strcmp(option, "--submitHashes") == 0) {
    appendDigestItem(&settings->hexHashes, value);
    return true;
  }
  for (const SettingOption& setting : kSettingOptions) {
    if (isSettingAvailable(setting) && strcmp(option, setting.name) == 0) {
      settings->*setting.field = value;
      return true;
    }
  }
  return false;
}

bool isHelpArgument(const char* argument) {
  return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0;
}

}  // namespace

ParseResult parseCommandLine(int argc, char** argv, RunSettings* settings) {
  int argi = 1;
  while (argi < argc) {
    const char* argument = argv[argi];
    if (strcmp(argument, "--verbose") == 0) {
      settings->verbose = true;
      argi += 1;
      continue;
    }
    if (argi + 1 < argc && applyValueOption(argument, argv[argi + 1], settings)) {
      argi += 2;
      continue;
    }
    if (isHelpArgument(argument)) return {ParseOutcome::kHelp, argument};
    return {ParseOutcome::kUnrecognised, argument};
  }
  return {ParseOutcome::kRegister, nullptr};
}

void validateSettings(const RunSettings& settings) {
  if (settings.hexHashes.size == 0)
    fatal("Missing mode of operation. You might want to try option '--help'.\n");
  if (settings.server == nullptr) fatal("Missing server.\n");
  if (settings.apiKey == nullptr) fatal("Missing apiKey.\n");
  if (settings.apiCredential == nullptr) fatal("Missing apiCredential.\n");
}
