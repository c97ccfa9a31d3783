// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/hidden_arguments.h"
#include "core/heap_string.h"
#include "core/string_buffer.h"
#include "exchange/curl_resources.h"
#include "exchange/request_body.h"
#include "request_form.h"

namespace {

// A form of no program: other option names, the body's fields in another
// order, a fixed field of its own.  What holds of a form holds of it from
// its description alone.
const RequestForm kThirdForm{
    "quorvex-cli-third",
    {{"--server", &RunSettings::server, Secrecy::kServerUrl},
     {"--apiKey", &RunSettings::apiKey, Secrecy::kKey},
     {"--apiCredential", &RunSettings::apiCredential, Secrecy::kSecret},
     {"--hook", BodyValue::kCallback, Secrecy::kCallbackUrl},
     {"--ids", BodyValue::kLookupInfos}},
    {"https://third.example", "", false},
    {{"ids", BodyValue::kLookupInfos},
     {"name", BodyValue::kDocumentName},
     {"hook", BodyValue::kCallback},
     {"mode", BodyValue::kFixed, "a%20b"}},
};

std::vector<const RequestForm*> formsUnderTest() {
  std::vector<const RequestForm*> forms = allRequestForms();
  forms.push_back(&kThirdForm);
  return forms;
}

const SettingOption* optionNamed(const RequestForm& form, const char* name) {
  for (const SettingOption& option : form.options)
    if (strcmp(option.name, name) == 0) return &option;
  return nullptr;
}

// Parses `args` (after the program's name) with `form`'s table.
struct Parsed {
  std::vector<std::string> args;
  std::vector<char*> argv;
  RunSettings settings;
  ParseResult result{};

  Parsed(const RequestForm& form, std::vector<std::string> given) : args(std::move(given)) {
    args.insert(args.begin(), "./quorvex-cli");
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    result = parseCommandLine(static_cast<int>(args.size()), argv.data(), form.options, &settings);
  }
};

// Each form takes the options of its own table, each value into the place
// its row names, and no other: an option a form lacks is unknown there.
TEST(RequestFormsTest, EachFormTakesItsOwnOptions) {
  const char* const optional[] = {"--callback", "--lookupInfos", "--hook", "--ids"};
  for (const RequestForm* form : formsUnderTest()) {
    for (const char* name : optional) {
      Parsed parsed(*form, {name, "v"});
      const SettingOption* option = optionNamed(*form, name);
      if (option == nullptr) {
        EXPECT_EQ(ParseOutcome::kUnrecognised, parsed.result.outcome) << form->programName;
        EXPECT_STREQ(name, parsed.result.stoppedAt);
        continue;
      }
      EXPECT_EQ(ParseOutcome::kRegister, parsed.result.outcome) << form->programName << name;
      EXPECT_STREQ("v", parsed.settings.body[option->body]) << form->programName << name;
    }
  }
}

// The third form end to end from its description: its secrets off argv and
// in the mask, its body in its order.
TEST(RequestFormsTest, AThirdFormWorksFromItsDescriptionAlone) {
  Parsed parsed(kThirdForm, {"--server", "https://T0ken@s", "--apiKey", "K", "--apiCredential", "C",
                             "--hook", "https://u:pw@h/x", "--ids", "a b", "--submitHashes", "ab"});
  ASSERT_EQ(ParseOutcome::kRegister, parsed.result.outcome);
  EXPECT_EQ((std::vector<std::string>{"T0ken", "pw"}),
            urlSecrets(kThirdForm.options, parsed.settings));

  CurlEasy curl = createCurlHandle();
  StringBuffer list;
  list.appendString("ab");
  HeapString body(buildRegistrationBody(curl.get(), kThirdForm.body, parsed.settings.body, list));
  EXPECT_STREQ(
      "ids=a%20b&name=.%2Fquorvex-cli&hook=https%3A%2F%2Fu%3Apw%40h%2Fx&mode=a%20b"
      "&hashes=ab",
      body.get());

  std::vector<std::string> given = parsed.args;
  std::vector<char*> argv;
  for (std::string& arg : given) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  hideSecretArguments(static_cast<int>(given.size()), argv.data(), kThirdForm.options);
  EXPECT_STREQ("https://*****@s", argv[2]);
  EXPECT_STREQ("*", argv[6]);
  EXPECT_STREQ("https://****@h/x", argv[8]);
  EXPECT_STREQ("a b", argv[10]);
}

}  // namespace
