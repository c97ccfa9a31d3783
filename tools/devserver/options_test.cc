// SPDX-License-Identifier: MIT
#include "options.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "callback_sender.h"
#include "http_server.h"
#include "store.h"

namespace {

DevServerOptions parse(std::vector<std::string> args) {
  args.insert(args.begin(), "quorvex-devserver");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return parseDevServerOptions(static_cast<int>(args.size()), argv.data());
}

// The tests shorten every deadline through the hidden options; these are
// the bounds the server keeps when it is given none.
TEST(DevServerOptionsTest, TheDeadlinesAreTheProductionOnesUnlessShortened) {
  DevServerOptions options = parse({});
  for (long ms : {options.headDeadlineMs, options.bodyIdleMs, options.bodyDeadlineMs,
                  options.handlerDeadlineMs, options.answerIdleMs, options.answerRateStartMs,
                  options.keepAliveIdleMs, options.callbackDeadlineMs, options.storeLockWaitMs,
                  options.storeCheckMs})
    EXPECT_EQ(0, ms) << "0 leaves the server its own bound";
  HttpLimits limits;
  EXPECT_EQ(10000, limits.headDeadline.count());
  EXPECT_EQ(10000, limits.bodyIdle.count());
  EXPECT_EQ(10000, limits.bodyDeadline.count());
  EXPECT_EQ(1000, limits.bodyDeadlinePerMiB.count());
  EXPECT_EQ(30000, limits.handlerDeadline.count());
  EXPECT_EQ(10000, limits.answerIdle.count());
  EXPECT_EQ(10000, limits.answerRateStart.count());
  EXPECT_EQ(size_t{1} << 20, limits.answerMinRate);
  EXPECT_EQ(5000, limits.keepAliveIdle.count());
  EXPECT_EQ(2000, limits.drainTime.count());
  EXPECT_EQ(10000, CallbackSender::kDefaultDeadline.count());
  EXPECT_EQ(60000, RegistrationStore::kDefaultLockWait.count());
  EXPECT_EQ(1000, RegistrationStore::kDefaultCheckPeriod.count());
}

struct HiddenOption {
  const char* name;
  long DevServerOptions::*field;
};
const HiddenOption kHiddenOptions[] = {
    {"--head-deadline-ms", &DevServerOptions::headDeadlineMs},
    {"--body-idle-ms", &DevServerOptions::bodyIdleMs},
    {"--body-deadline-ms", &DevServerOptions::bodyDeadlineMs},
    {"--handler-deadline-ms", &DevServerOptions::handlerDeadlineMs},
    {"--answer-idle-ms", &DevServerOptions::answerIdleMs},
    {"--answer-rate-start-ms", &DevServerOptions::answerRateStartMs},
    {"--keep-alive-idle-ms", &DevServerOptions::keepAliveIdleMs},
    {"--callback-deadline-ms", &DevServerOptions::callbackDeadlineMs},
    {"--store-lock-wait-ms", &DevServerOptions::storeLockWaitMs},
    {"--store-check-ms", &DevServerOptions::storeCheckMs},
};

TEST(DevServerOptionsTest, EachHiddenDeadlineSetsItsOwnFieldOnly) {
  for (const HiddenOption& option : kHiddenOptions) {
    for (long ms : {1L, 1500L, 3600000L}) {
      DevServerOptions options = parse({option.name, std::to_string(ms)});
      for (const HiddenOption& other : kHiddenOptions)
        EXPECT_EQ(other.field == option.field ? ms : 0, options.*other.field)
            << option.name << " " << ms << ", read back as " << other.name;
    }
  }
}

TEST(DevServerOptionsDeathTest, AHiddenDeadlineTakesMillisecondsFromOneToAnHour) {
  for (const HiddenOption& option : kHiddenOptions) {
    for (const char* value : {"0", "-1", "3600001", "", "x", "10ms", "1.5", "99999999999999999999"})
      EXPECT_EXIT(parse({option.name, value}), testing::ExitedWithCode(2),
                  std::string(option.name) + " takes a number from 1 to 3600000")
          << option.name << " " << value;
  }
}

// The base is matched against the decoded path of what a client sends to
// the printed URL: what would reach the server otherwise is refused.
TEST(DevServerOptionsTest, ABaseIsTakenAsGivenWhereAUrlCarriesItAsItIs) {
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
    EXPECT_EQ(accepted.base, parse({"--base", accepted.given}).base);
}

TEST(DevServerOptionsDeathTest, ABaseThatAUrlWouldChangeIsRefusedWithTheReason) {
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
    _exit(1);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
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
  ASSERT_NE(std::string::npos, help.find("--max-connections")) << help;
  for (const HiddenOption& option : kHiddenOptions)
    EXPECT_EQ(std::string::npos, help.find(option.name)) << help;
  EXPECT_EQ(std::string::npos, help.find("-ms")) << help;
}

}  // namespace
