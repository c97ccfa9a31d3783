// SPDX-License-Identifier: MIT
// Every option a form takes is where a user reads of it and types it: the
// man page's OPTIONS, and the completions of bash, zsh and fish, which
// offer each form's program exactly the options of that form.  An option
// added to a form's table and forgotten in one of them fails here.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "files.h"
#include "request_form.h"

namespace {

const std::string kSource = QUORVEX_SOURCE_DIR;

using Names = std::set<std::string>;

// The options of `form`'s table, and those every form takes.
Names optionsOf(const RequestForm& form) {
  Names names{"--verbose", "--help", "-h", "--submitFile", "--submitHashes"};
  for (const SettingOption& option : form.options) names.insert(option.name);
  return names;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What `command` (run by sh) writes to standard output; false if it failed.
bool run(const std::string& command, std::string* out) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char chunk[4096];
  size_t n;
  out->clear();
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out->append(chunk, n);
  return pclose(pipe) == 0;
}

bool installed(const std::string& shell) {
  std::string ignored;
  return run("command -v " + shell + " >/dev/null", &ignored);
}

// The option each line of `listing` starts with: up to a tab, "[" or ":",
// without zsh's leading "(...)" exclusions and "*".
Names namesListed(const std::string& listing) {
  Names names;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind('(', 0) == 0 && line.find(')') != std::string::npos)
      line.erase(0, line.find(')') + 1);
    if (line.rfind('*', 0) == 0) line.erase(0, 1);
    line = line.substr(0, line.find_first_of("\t[:"));
    if (!line.empty()) names.insert(line);
  }
  return names;
}

std::string shown(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

// What the completion offers `program` for a word that starts with "-".
using Completer = bool (*)(const std::string& program, std::string* listing);

bool bashOffers(const std::string& program, std::string* listing) {
  const std::string script =
      "source \"$1\"; COMP_WORDS=(\"$2\" -); COMP_CWORD=1; _quorvex_cli \"$2\"; "
      "printf '%s\\n' \"${COMPREPLY[@]}\"";
  return run("bash -c " + quoted(script) + " bash " +
                 quoted(kSource + "/completions/quorvex-cli.bash") + " " + quoted(program),
             listing);
}

// zsh's completion with _arguments replaced by one that lists its specs,
// run in a function as zsh runs it (its `local -a options` hides zsh's own).
bool zshOffers(const std::string& program, std::string* listing) {
  const std::string script =
      "service=$2; _arguments() { shift; printf '%s\\n' \"$@\"; }; "
      "offer() { source \"$1\"; }; offer \"$1\"";
  return run("zsh -f -c " + quoted(script) + " zsh " +
                 quoted(kSource + "/completions/_quorvex-cli") + " " + quoted(program),
             listing);
}

bool fishOffers(const std::string& program, std::string* listing) {
  const std::string script = "source $argv[1]; source $argv[2]; complete -C \"$argv[3] -\"";
  return run("fish --no-config -c " + quoted(script) + " " +
                 quoted(kSource + "/completions/quorvex-cli.fish") + " " +
                 quoted(kSource + "/completions/quorvex-cli-legacy.fish") + " " + quoted(program),
             listing);
}

struct Shell {
  const char* name;
  Completer offers;
};

void PrintTo(const Shell& shell, std::ostream* os) { *os << shell.name; }

class CompletionOffersTest : public testing::TestWithParam<Shell> {};

TEST_P(CompletionOffersTest, EachFormItsOptionsExactly) {
  const Shell& shell = GetParam();
  if (!installed(shell.name)) GTEST_SKIP() << shell.name << " not installed";
  for (const RequestForm* form : allRequestForms()) {
    std::string listing;
    ASSERT_TRUE(shell.offers(form->programName, &listing))
        << shell.name << " " << form->programName << ":\n"
        << listing;
    EXPECT_EQ(shown(optionsOf(*form)), shown(namesListed(listing)))
        << shell.name << " " << form->programName;
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, CompletionOffersTest,
                         testing::Values(Shell{"bash", bashOffers}, Shell{"zsh", zshOffers},
                                         Shell{"fish", fishOffers}),
                         [](const testing::TestParamInfo<Shell>& info) {
                           return std::string(info.param.name);
                         });

// The options the OPTIONS section of `page` has an entry for: those named
// in the tag line after each .TP.
Names manPageOptions(const std::string& page) {
  size_t start = page.find("\n.SH OPTIONS\n");
  size_t end = page.find("\n.SH ", start + 1);
  std::istringstream lines(page.substr(start, end - start));
  Names names;
  const std::regex option(R"((^|[ "])(--?[A-Za-z][A-Za-z0-9]*))");
  std::string line;
  bool tag = false;
  while (std::getline(lines, line)) {
    if (tag) {
      std::string plain = std::regex_replace(line, std::regex(R"(\\-)"), "-");
      for (std::sregex_iterator at(plain.begin(), plain.end(), option), done; at != done; ++at)
        names.insert((*at)[2]);
    }
    tag = line == ".TP";
  }
  return names;
}

TEST(ManPageOptionsTest, EveryOptionOfEveryFormHasItsEntryAndNoOtherHasOne) {
  Names all;
  for (const RequestForm* form : allRequestForms()) {
    Names names = optionsOf(*form);
    all.insert(names.begin(), names.end());
  }
  std::string page = readFile(kSource + "/doc/quorvex-cli.1");
  ASSERT_NE(std::string::npos, page.find("\n.SH OPTIONS\n"));
  EXPECT_EQ(shown(all), shown(manPageOptions(page)));
}

}  // namespace
