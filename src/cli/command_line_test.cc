// SPDX-License-Identifier: MIT
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "request_form.h"

namespace {

// What a parse set, written out: "verbose", each option of the form that
// was given as "NAME=VALUE", then each digest item, "file:PATH" or
// "hashes:TEXT", all in that order and joined by spaces.
std::string settingsText(const RunSettings& settings, const OptionTable& options) {
  std::string text = settings.verbose ? "verbose" : "";
  auto add = [&text](const std::string& item) { text += (text.empty() ? "" : " ") + item; };
  for (const SettingOption& option : options)
    if (const char* value = settingValue(settings, option))
      add(std::string(option.name) + "=" + value);
  for (const DigestItem& item : settings.digestItems)
    add((item.isDocument ? "file:" : "hashes:") + std::string(item.value));
  return text;
}

struct ParseCase {
  std::vector<std::string> args;  // after argv[0]
  ParseOutcome outcome;
  const char* stoppedAt;  // null when the parse went to the end
  std::string settings;   // settingsText of what was set by then
  const char* missing;    // missingSettingMessage, when it came to the end
};

const char kNoMode[] = "Missing mode of operation. You might want to try option '--help'.\n";
const std::string kAll = "--server s --apiKey k --apiCredential c";

// An argument vector as main gets it: "./quorvex-cli", then `args`.
// What a parse sets points into it, so it outlives the settings.
class ArgumentVector {
 public:
  explicit ArgumentVector(const std::vector<std::string>& args) : storage_{"./quorvex-cli"} {
    storage_.insert(storage_.end(), args.begin(), args.end());
    for (std::string& argument : storage_) pointers_.push_back(&argument[0]);
    pointers_.push_back(nullptr);
  }
  ParseResult parse(const RequestForm& form, RunSettings* settings) {
    return parseCommandLine(static_cast<int>(storage_.size()), pointers_.data(), form.options,
                            settings);
  }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

void expectParse(const ParseCase& c, const RequestForm& form) {
  std::string label = form.programName;
  for (const std::string& argument : c.args) label += " '" + argument + "'";
  ArgumentVector argv(c.args);
  RunSettings settings;
  ParseResult result = argv.parse(form, &settings);
  EXPECT_EQ(c.outcome, result.outcome) << label;
  EXPECT_EQ(c.stoppedAt ? std::string(c.stoppedAt) : "(none)",
            result.stoppedAt ? std::string(result.stoppedAt) : "(none)")
      << label;
  EXPECT_EQ(c.settings, settingsText(settings, form.options)) << label;
  if (c.outcome == ParseOutcome::kRegister) {
    const char* missing = missingSettingMessage(settings);
    EXPECT_EQ(c.missing ? std::string(c.missing) : "(none)",
              missing ? std::string(missing) : "(none)")
        << label;
  }
}

std::vector<std::string> split(const std::string& words) {
  std::vector<std::string> out;
  for (size_t at = 0; at < words.size();) {
    size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    out.push_back(words.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string kAllSet = "--server=s --apiKey=k --apiCredential=c";

// The grammar every form shares: options apply left to right, each
// value-taking option takes the next argument whatever it looks like, the
// last of an option wins, and the walk stops at the first help or
// unrecognised argument.
TEST(ParseCommandLineTest, ArgumentVectorsAndWhatTheyAskFor) {
  const ParseCase cases[] = {
      {{}, ParseOutcome::kRegister, nullptr, "", kNoMode},
      {split("--submitHashes ab " + kAll), ParseOutcome::kRegister, nullptr, kAllSet + " hashes:ab",
       nullptr},
      {split("--submitHashes ab --server s"), ParseOutcome::kRegister, nullptr,
       "--server=s hashes:ab", "Missing apiKey.\n"},
      {split("--submitHashes ab --apiKey k --apiCredential c"), ParseOutcome::kRegister, nullptr,
       "--apiKey=k --apiCredential=c hashes:ab", "Missing server.\n"},
      {split("--submitHashes ab --server s --apiKey k"), ParseOutcome::kRegister, nullptr,
       "--server=s --apiKey=k hashes:ab", "Missing apiCredential.\n"},
      // The digest list is looked at first; an empty text adds nothing to
      // it, an empty path does.
      {std::vector<std::string>{"--submitHashes", ""} + split(kAll), ParseOutcome::kRegister,
       nullptr, kAllSet + " hashes:", kNoMode},
      {std::vector<std::string>{"--submitFile", ""}, ParseOutcome::kRegister, nullptr,
       "file:", "Missing server.\n"},
      // Items keep their order; the last of an option wins.
      {split("--submitFile a --submitHashes h --verbose --submitFile - --server t " + kAll),
       ParseOutcome::kRegister, nullptr, "verbose " + kAllSet + " file:a hashes:h file:-", nullptr},
      // A value is the next argument, whatever it is.
      {split("--server --help --apiKey --verbose --apiCredential -h --submitHashes --server"),
       ParseOutcome::kRegister, nullptr,
       "--server=--help --apiKey=--verbose --apiCredential=-h hashes:--server", nullptr},
      // A value-taking option with no value after it is unrecognised.
      {split("--submitHashes ab --server"), ParseOutcome::kUnrecognised, "--server", "hashes:ab",
       nullptr},
      {split("--submitFile"), ParseOutcome::kUnrecognised, "--submitFile", "", nullptr},
      // Help, wherever it stands, unless something unrecognised comes first.
      {split("--help"), ParseOutcome::kHelp, "--help", "", nullptr},
      {split("--server s -h --bogus"), ParseOutcome::kHelp, "-h", "--server=s", nullptr},
      {split("--bogus --help"), ParseOutcome::kUnrecognised, "--bogus", "", nullptr},
      // Only the exact spellings.
      {split("--server=s"), ParseOutcome::kUnrecognised, "--server=s", "", nullptr},
      {split("-server s"), ParseOutcome::kUnrecognised, "-server", "", nullptr},
      {split("--Verbose"), ParseOutcome::kUnrecognised, "--Verbose", "", nullptr},
      {split("--help=1"), ParseOutcome::kUnrecognised, "--help=1", "", nullptr},
      {split("-"), ParseOutcome::kUnrecognised, "-", "", nullptr},
      {std::vector<std::string>{""}, ParseOutcome::kUnrecognised, "", "", nullptr},
      {split("--verbose --verbose"), ParseOutcome::kRegister, nullptr, "verbose", kNoMode},
  };
  for (const RequestForm* form : allRequestForms())
    for (const ParseCase& c : cases) expectParse(c, *form);
}

// An option of one form only is unrecognised in the others.
TEST(ParseCommandLineTest, AnOptionIsTakenOnlyByTheFormsThatHaveIt) {
  const std::vector<std::string> args = split("--lookupInfos x --submitHashes ab");
  for (const RequestForm* form : allRequestForms()) {
    bool has = false;
    for (const SettingOption& option : form->options)
      has = has || std::string(option.name) == "--lookupInfos";
    expectParse(has ? ParseCase{args, ParseOutcome::kRegister, nullptr, "--lookupInfos=x hashes:ab",
                                "Missing server.\n"}
                    : ParseCase{args, ParseOutcome::kUnrecognised, "--lookupInfos", "", nullptr},
                *form);
  }
}

TEST(ParseCommandLineTest, DocumentPathsAreTheFilesInOrder) {
  ArgumentVector argv(split("--submitFile b --submitHashes h --submitFile a --submitFile b"));
  RunSettings settings;
  argv.parse(currentForm(), &settings);
  std::vector<std::string> paths;
  for (const char* path : documentPaths(settings)) paths.push_back(path);
  EXPECT_EQ((std::vector<std::string>{"b", "a", "b"}), paths);
}

}  // namespace
