// SPDX-License-Identifier: MIT
#include "devserver/options.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Feeds command lines to parseDevServerOptions and checks the options it returns or how it ends
// the process. Accepted lines are parsed in the test's own process; a refused one exits with
// status 2 and --help exits too, so those run in a child. The deadline tests walk
// kMillisecondOptions, so an entry added there is covered without a change here.
DevServerOptions parse(std::vector<std::string> args) {
  // The name goes in before any pointer is taken, since an insertion can move the strings the
  // pointers aim into.
  args.insert(args.begin(), "quorvex-devserver");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return parseDevServerOptions(static_cast<int>(args.size()), argv.data());
}

// The tests shorten every deadline through the hidden options; given
// none, the server keeps the bounds of the modules they tune.
TEST(DevServerOptionsTest, TheDeadlinesAreTheProductionOnesUnlessShortened) {
  DevServerOptions options = parse({});
  for (const MillisecondOption& option : kMillisecondOptions) {
    EXPECT_EQ(option.byDefault, option.field(options)) << option.name;
    // A default has to be a value the option itself would take, from 1 to kMostMilliseconds.
    EXPECT_GT(option.byDefault.count(), 0) << option.name;
    EXPECT_LE(option.byDefault.count(), kMostMilliseconds) << option.name;
    EXPECT_NE(nullptr, option.help) << option.name;
  }
}

TEST(DevServerOptionsTest, EachHiddenDeadlineSetsItsOwnFieldOnly) {
  for (const MillisecondOption& option : kMillisecondOptions) {
    for (long ms : {1L, 1500L, kMostMilliseconds}) {
      DevServerOptions options = parse({option.name, std::to_string(ms)});
      // With one option set to 1500, its own field must read 1500 ms and the other entries their
      // byDefault.
      for (const MillisecondOption& other : kMillisecondOptions)
        EXPECT_EQ(other.field == option.field ? std::chrono::milliseconds(ms) : other.byDefault,
                  other.field(options))
            << option.name << " " << ms << ", read back as " << other.name;
    }
  }
}

TEST(DevServerOptionsDeathTest, AHiddenDeadlineTakesMillisecondsFromOneToAnHour) {
  for (const MillisecondOption& option : kMillisecondOptions) {
    // Just outside both ends, then no digits, trailing text, a fraction, and a number too big for
    // 64 bits.
    for (const char* value : {"0", "-1", "3600001", "", "x", "10ms", "1.5", "99999999999999999999"})
      EXPECT_EXIT(parse({option.name, value}), testing::ExitedWithCode(2),
                  std::string(option.name) + " takes a number from 1 to 3600000")
          << option.name << " " << value;
  }
}

// Each callback permission is off by default and set by its own flag alone.
TEST(DevServerOptionsTest, EachCallbackPermissionSetsItsOwnFieldOnly) {
  const struct {
    std::vector<std::string> args;
    bool remote, loopback;
  } cases[] = {
      {{}, false, false},
      {{"--allow-remote-callbacks"}, true, false},
      {{"--allow-loopback-callbacks"}, false, true},
      {{"--allow-loopback-callbacks", "--allow-remote-callbacks"}, true, true},
  };
  for (const auto& c : cases) {
    DevServerOptions options = parse(c.args);
    EXPECT_EQ(c.remote, options.allowRemoteCallbacks) << c.args.size();
    EXPECT_EQ(c.loopback, options.allowLoopbackCallbacks) << c.args.size();
  }
}

// The base is matched against the decoded path of what a client sends to
// the printed URL: what would reach the server otherwise is refused.
TEST(DevServerOptionsTest, ABaseIsTakenAsGivenWhereAUrlCarriesItAsItIs) {
  // Dots within a longer segment stay. Trailing slashes go, because the service appends paths such
  // as /API/v4/register to the base: /x// becomes /x, which gives /x/API/v4/register.
  const struct {
    const char* given;
    const char* base;
  } kAccepted[] = {
      {"/platform", "/platform"},
      {"/a-._~!$&'()*+,;=:@b/c", "/a-._~!$&'()*+,;=:@b/c"},
      {"/..a/b./.../c", "/..a/b./.../c"},
      {"/x//", "/x"},
      {"", ""},
  };
  for (const auto& accepted : kAccepted)
    EXPECT_EQ(accepted.base, parse({"--base", accepted.given}).access.base);
}

TEST(DevServerOptionsDeathTest, ABaseThatAUrlWouldChangeIsRefusedWithTheReason) {
  // A ? or # would end the path and %20 would be decoded to a space, so such a base would not
  // equal the decoded path. The expected text is a regular expression, hence the escaped $,
  // parentheses, * and +.
  for (const char* base : {"/b x", "/b%20x", "/a?b", "/a#b", "/caf\xc3\xa9", "/a\tb", "/a\\b",
                           "/a\"b", "/a[b]", "/a{b}", "/a|b", "/a^b", "/a`b", "/a<b>"})
    EXPECT_EXIT(parse({"--base", base}), testing::ExitedWithCode(2),
                "--base takes only letters, digits and -._~!\\$&'\\(\\)\\*\\+,;=:@/, which a URL "
                "carries as they are")
        << base;
  for (const char* base : {"/.", "/..", "/a/./b", "/a/../b", "/a/.", "/a/..//"})
    EXPECT_EXIT(parse({"--base", base}), testing::ExitedWithCode(2),
                "--base takes no \\. or \\.\\. segment, which clients remove from a URL")
        << base;
}

// What --help prints, read from a child that runs the parse.
std::string helpText() {
  int out[2];
  if (pipe(out) != 0) return "";
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    parse({"--help"});
    // Reached only if the parse returns; status 1 then fails the check on the child's exit.
    _exit(1);
  }
  // While this process holds a write end, read() would never report the end of the output.
  close(out[1]);
  std::string text;
  char buffer[4096];
  // Drained before waitpid, as a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return text;
}

// Hidden: they are for tests, not for users.
TEST(DevServerOptionsTest, TheHelpNamesNoHiddenDeadline) {
  std::string help = helpText();
  // Without a text that must be there, an empty help would pass the checks below.
  ASSERT_NE(std::string::npos, help.find("--max-connections")) << help;
  for (const MillisecondOption& option : kMillisecondOptions) {
    EXPECT_EQ(std::string::npos, help.find(option.name)) << help;
    EXPECT_EQ(std::string::npos, help.find(option.help)) << help;
  }
  EXPECT_EQ(std::string::npos, help.find("-ms")) << help;
}

}  // namespace
