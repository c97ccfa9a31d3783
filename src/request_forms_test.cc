// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "request_form.h"

namespace {

// Each form takes the options of its own table: the earlier one has no
// lookup identifiers, so its --lookupInfos is an unknown option.
TEST(RequestFormsTest, EachFormTakesItsOwnOptions) {
  struct Case {
    const RequestForm* form;
    ParseOutcome outcome;
    const char* lookupInfos;
  } cases[] = {
      {&currentForm(), ParseOutcome::kRegister, "id"},
      {&legacyForm(), ParseOutcome::kUnrecognised, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {c.form->programName, "--callback", "cb", "--lookupInfos",
                                     "id"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    RunSettings settings;
    ParseResult parsed =
        parseCommandLine(static_cast<int>(argv.size()), argv.data(), c.form->options, &settings);
    EXPECT_EQ(c.outcome, parsed.outcome) << c.form->programName;
    EXPECT_STREQ("cb", settings.body[BodyValue::kCallback]) << c.form->programName;
    EXPECT_STREQ(c.lookupInfos, settings.body[BodyValue::kLookupInfos]) << c.form->programName;
    if (c.outcome == ParseOutcome::kUnrecognised) {
      EXPECT_STREQ("--lookupInfos", parsed.stoppedAt);
    }
  }
}

}  // namespace
