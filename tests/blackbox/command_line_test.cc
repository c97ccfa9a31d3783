// SPDX-License-Identifier: MIT
// The option grammar, validation and help text, for both program forms.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli.h"

namespace {

// Runs the programs with chosen arguments and compares exit status, standard error and standard
// output with what is expected. The parameterised tests run once for each program form, and
// `expectedHelp` and `takes` supply what differs between the forms. The expected results follow
// the order in `main`: help or an unrecognised argument ends the run before missing settings are
// looked for.
const char kMissingMode[] = "Missing mode of operation. You might want to try option '--help'.\n";

class CommandLineTest : public testing::TestWithParam<ProgramForm> {};

// Runs that end before any request: no server is needed, none is contacted.
struct RefusedRun {
  std::vector<std::string> args;
  // Compared as a whole, so an extra line on standard error fails the row too.
  std::string err;
};

// Settings are checked in the order mode, server, apiKey, apiCredential, and only the first one
// missing is named. With `--submitHashes ab --server S` both the key and the credential are
// absent, yet only the key is reported. In the row `--apiKey --help`, the second word is taken as
// the key's value, so no help appears and the run fails for want of a mode.
TEST_P(CommandLineTest, ValidationReportsFirstMissingSettingInOrder) {
  const RefusedRun cases[] = {
      {{}, kMissingMode},
      {{"--verbose"}, kMissingMode},
      {{"--server", "S", "--apiKey", "K", "--apiCredential", "C"}, kMissingMode},
      {{"--submitHashes", ""}, kMissingMode},
      {{"--apiKey", "--help"}, kMissingMode},
      {{"--submitHashes", "ab"}, "Missing server.\n"},
      {{"--submitHashes", "ab", "--apiKey", "K", "--apiCredential", "C"}, "Missing server.\n"},
      {{"--submitHashes", "ab", "--server", "S"}, "Missing apiKey.\n"},
      {{"--submitHashes", "ab", "--server", "S", "--apiCredential", "C"}, "Missing apiKey.\n"},
      {{"--submitHashes", "ab", "--server", "S", "--apiKey", "K"}, "Missing apiCredential.\n"},
      {{"--server", "S", "--submitHashes", "ab", "--verbose", "--apiKey", "K"},
       "Missing apiCredential.\n"},
  };
  for (const RefusedRun& c : cases) {
    ProgramResult result = runCli(GetParam().program, c.args);
    EXPECT_EQ(1, result.exitStatus) << testing::PrintToString(c.args);
    EXPECT_EQ(c.err, result.err) << testing::PrintToString(c.args);
    EXPECT_EQ("", result.out) << testing::PrintToString(c.args);
  }
}

TEST_P(CommandLineTest, NoArgumentVectorAtAll) {
  ProgramRun run;
  run.program = GetParam().program;
  // `run.argv` is left unset, so the program cannot count on a name in `argv[0]`; `main` falls
  // back to an empty one when `argc` is 0. The run must still get as far as the ordinary mode
  // check.
  ProgramResult result = runProgram(run);
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_EQ(kMissingMode, result.err);
  EXPECT_EQ("", result.out);
}

// A value-taking option that comes last has no value and is reported as unknown itself: in
// `--submitHashes ab --apiKey`, `ab` is consumed and the parse stops at `--apiKey`. The parse also
// stops at the first argument it does not know, so the `--help` after `x` does not turn the
// failure into a success. The row with `%s%n` checks that an argument is printed as data and not
// used as a format.
TEST_P(CommandLineTest, UnrecognisedArgumentPrintsMessageThenHelp) {
  const RefusedRun cases[] = {
      {{"--server"}, "Unknown command line option '--server'.\n"},
      {{"--submitHashes", "ab", "--apiKey"}, "Unknown command line option '--apiKey'.\n"},
      {{"--submitFile"}, "Unknown command line option '--submitFile'.\n"},
      {{"--"}, "Unknown command line option '--'.\n"},
      {{"--", "--help"}, "Unknown command line option '--'.\n"},
      {{""}, "Unknown command line option ''.\n"},
      {{"x", "--help"}, "Unknown command line option 'x'.\n"},
      {{"--server=S"}, "Unknown command line option '--server=S'.\n"},
      {{"--Verbose"}, "Unknown command line option '--Verbose'.\n"},
      {{"-vh"}, "Unknown command line option '-vh'.\n"},
      // Shown, not obeyed, by the terminal.
      {{"--\x1b[2J\x7f\xc2\x9b"}, "Unknown command line option '--\\x1B[2J\\x7F\\xC2\\x9B'.\n"},
      {{"--hel"}, "Unknown command line option '--hel'.\n"},
      {{"--verbose", "%s%n"}, "Unknown command line option '%s%n'.\n"},
  };
  for (const RefusedRun& c : cases) {
    ProgramResult result = runCli(GetParam().program, c.args);
    EXPECT_EQ(1, result.exitStatus) << testing::PrintToString(c.args);
    EXPECT_EQ(c.err, result.err) << testing::PrintToString(c.args);
    EXPECT_EQ(expectedHelp(GetParam()), result.out) << testing::PrintToString(c.args);
  }
}

// Nothing after the help option is examined, so `--help --bogus` succeeds, while `x --help` in the
// test above fails at `x`. Help also comes before the check for missing settings: `--submitHashes
// ab -h` names no server and still exits with 0.
TEST_P(CommandLineTest, HelpPrintsUsageAndExitsZeroWhereverItStands) {
  const std::vector<std::string> cases[] = {
      {"--help"},
      {"-h"},
      {"--verbose", "--help"},
      {"--submitHashes", "ab", "-h"},
      {"--server", "S", "--apiKey", "K", "--apiCredential", "C", "--help", "--bogus"},
      {"--help", "x"},
  };
  for (const auto& args : cases) {
    ProgramResult result = runCli(GetParam().program, args);
    EXPECT_EQ(0, result.exitStatus) << testing::PrintToString(args);
    EXPECT_EQ("", result.err) << testing::PrintToString(args);
    EXPECT_EQ(expectedHelp(GetParam()), result.out) << testing::PrintToString(args);
  }
}

TEST_P(CommandLineTest, HelpNamesTheInvocationNeverCommandLineValues) {
  ProgramRun run;
  run.program = GetParam().program;
  // The first entry differs from the program that is actually run, so the name in the help can
  // only have come from `argv[0]`.
  run.argv = {"/opt/bin/qv", "--server", "https://mine.test", "--apiKey", "MYKEY", "--help"};
  ProgramResult result = runProgram(run);
  EXPECT_EQ(0, result.exitStatus);
  EXPECT_EQ(expectedHelp(GetParam(), "/opt/bin/qv"), result.out);
}

// The help text alone fails with the write error; after a usage error,
// whose line is already on standard error, that line stays the only one.
TEST_P(CommandLineTest, HelpThatCannotBeWrittenIsAFailure) {
  ProgramRun toFullDisk;
  toFullDisk.stdoutPath = "/dev/full";
  ProgramRun toClosedPipe;
  // `main` ignores SIGPIPE, so writing here fails with an error that can be reported; otherwise
  // the signal would end the process before it printed anything.
  toClosedPipe.stdoutClosedPipe = true;
  // A full disk is /dev/full where the system has one.
  bool haveFullDisk = access("/dev/full", W_OK) == 0;
  std::vector<ProgramRun> runs{toClosedPipe};
  if (haveFullDisk) runs.push_back(toFullDisk);
  for (const ProgramRun& run : runs) {
    ProgramResult result = runCli(GetParam().program, {"--help"}, run);
    EXPECT_EQ(1, result.exitStatus);
    EXPECT_EQ("Cannot write output.\n", result.err);
    ProgramResult unrecognised = runCli(GetParam().program, {"--bogus"}, run);
    EXPECT_EQ(1, unrecognised.exitStatus);
    EXPECT_EQ("Unknown command line option '--bogus'.\n", unrecognised.err);
  }
  // The skip stands last because it returns from the test; placed earlier, it would drop the
  // closed-pipe checks as well.
  if (!haveFullDisk) GTEST_SKIP() << "no /dev/full: a full disk is not tried";
}

// The parameterised test below this line is covered too, since GoogleTest joins tests and
// instantiations at start-up and not in source order.
INSTANTIATE_TEST_SUITE_P(Forms, CommandLineTest, testing::ValuesIn(allPrograms()), formLabel);

// A program takes the options of its form's table and no other: a
// --lookupInfos with a value is a setting where the form has it, and an
// unknown option where it has not.
TEST_P(CommandLineTest, LookupInfosIsAnOptionOnlyWhereTheFormHasIt) {
  ProgramResult result = runCli(GetParam().program, {"--submitHashes", "ab", "--lookupInfos", "a"});
  EXPECT_EQ(1, result.exitStatus);
  if (GetParam().takes("--lookupInfos")) {
    // Getting as far as the server check shows that both the option and its value `a` were
    // consumed.
    EXPECT_EQ("Missing server.\n", result.err);
    EXPECT_EQ("", result.out);
  } else {
    EXPECT_EQ("Unknown command line option '--lookupInfos'.\n", result.err);
    EXPECT_EQ(expectedHelp(GetParam()), result.out);
  }
}

TEST(CurrentFormTest, LookupInfosTakesAValue) {
  ProgramResult result = runCli(currentProgram().program, {"--lookupInfos", "a"});
  EXPECT_EQ(1, result.exitStatus);
  // Had `a` not been taken as the value, it would be reported as an unknown option. The message
  // also shows that lookup identifiers alone do not count as a mode of operation.
  EXPECT_EQ(kMissingMode, result.err);
}

}  // namespace
