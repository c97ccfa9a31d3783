// SPDX-License-Identifier: MIT
// valgrind's memcheck over a whole successful registration: no invalid
// access, no definite leak.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli.h"
#include "test_server.h"

namespace {

TEST(MemcheckTest, RegistrationWithOptionalFieldsAndARedirect) {
#ifdef QUORVEX_SANITIZED
  GTEST_SKIP() << "a sanitizer build cannot run under valgrind";
#endif
  if (access(QUORVEX_VALGRIND_PROGRAM, X_OK) != 0) GTEST_SKIP() << "valgrind is not installed";
  TestServer server;
  server.on("/API/v4/register", {302, "moved", {{"Location", "/next"}}});
  server.on("/next", {200, "{}", {}});
  ScratchDir scratch;
  std::string document = scratch.write("doc", "Hello, world.\n");
  std::string key = scratch.write("key", "K\n");

  for (const ProgramForm& form : allPrograms()) {
    ProgramRun run;
    run.program = QUORVEX_VALGRIND_PROGRAM;
    run.argv = {"valgrind",
                "-q",
                "--error-exitcode=99",
                "--leak-check=full",
                "--errors-for-leak-kinds=definite",
                form.program,
                "--verbose",
                "--server",
                server.url(),
                "--apiKey",
                "@" + key,
                "--apiCredential",
                "C",
                "--callback",
                "http:json:https://cb.test/x",
                "--submitFile",
                document,
                "--submitHashes",
                "ab"};
    if (form.takes("--lookupInfos")) run.argv.insert(run.argv.end(), {"--lookupInfos", "d1,d2"});
    ProgramResult result = runProgram(run);
    EXPECT_EQ(0, result.exitStatus) << form.label << "\n" << result.err;
    // Nothing at all on standard output is a failure, not a crash of the test.
    ASSERT_GE(result.out.size(), 8u) << form.label << "\n" << result.err;
    EXPECT_EQ("moved{}\n", result.out.substr(result.out.size() - 8)) << form.label;
    EXPECT_EQ(std::string::npos, result.err.find("==")) << form.label << "\n" << result.err;
  }
}

}  // namespace
