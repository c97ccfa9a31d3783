// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/body_values.h"
#include "files.h"
#include "process.h"
#include "request_form.h"

// A program under test: the one built for a form (request_form.h), whose
// description says what it takes and sends.
struct ProgramForm {
  std::string label;    // for test names: the program's name as an identifier
  std::string program;  // path of the built executable
  const RequestForm* form;

  // Whether the form takes the value-taking option `option`.
  bool takes(const std::string& option) const;
};

// The program of each form (allRequestForms()), in that order; and the
// same with short bounds: connect within 2 s, stall 3 s, answers of at
// most kShortBoundsMaxAnswer bytes.
const std::vector<ProgramForm>& allPrograms();
const std::vector<ProgramForm>& allShortBoundsPrograms();
// The programs of the form the service speaks now and of the earlier one,
// for the tests of what only one program does.
const ProgramForm& currentProgram();
const ProgramForm& legacyProgram();
// The current form's program with short bounds.
std::string shortBoundsProgram();

// The form body `form`'s description says a run sends: its fields in its
// order, the fixed ones as they are, the invocation name and each input
// given in `inputs` escaped (only unreserved bytes kept), then `hashes`
// as the list is sent.
std::string describedBody(const RequestForm& form, BodyInputs inputs, const std::string& hashes);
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
