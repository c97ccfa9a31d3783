// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"

// The programs under test and what the tests need to know of them.
struct ProgramForm {
  std::string label;    // for test names
  std::string program;  // path of the built executable
  bool legacy;
};

const ProgramForm& currentForm();
const ProgramForm& legacyForm();
const std::vector<ProgramForm>& bothForms();
// The current form with short bounds: connect within 2 s, stall 3 s,
// answers of at most kShortBoundsMaxAnswer bytes.
std::string shortBoundsProgram();
// Both forms with those bounds.
const std::vector<ProgramForm>& bothShortBoundsForms();
constexpr size_t kShortBoundsMaxAnswer = 1048576;
// The current form with the same connect and stall bounds, and a bound
// on the whole transfer of 120 s.
std::string longTransferProgram();

// The invocation name every test uses unless it says otherwise.
extern const char kInvocationName[];

// Runs `program` as kInvocationName with `args`.
ProgramResult runCli(const std::string& program, const std::vector<std::string>& args,
                     ProgramRun run = {});

// --server URL --apiKey K --apiCredential C, then `more`.
std::vector<std::string> withCredentials(const std::string& serverUrl,
                                         std::vector<std::string> more);

// The help text a form prints, for the invocation name `cmdName`.
std::string expectedHelp(const ProgramForm& form, const std::string& cmdName = kInvocationName);

// What libcurl calls itself, as the verbose version line shows it.
std::string curlVersionLine();

// Shown in test names and failure messages by its label.
inline void PrintTo(const ProgramForm& form, std::ostream* os) { *os << form.label; }

// Names parameterised tests after the form they run against.
inline std::string formLabel(const testing::TestParamInfo<ProgramForm>& info) {
  return info.param.label;
}
