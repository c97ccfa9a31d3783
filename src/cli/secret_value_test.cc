// SPDX-License-Identifier: MIT
#include "cli/secret_value.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

TEST(SecretValueTest, OneTrailingLineEndIsCut) {
  struct Case {
    const char* content;
    const char* value;
  } cases[] = {
      {"key", "key"},       {"key\n", "key"},   {"key\r\n", "key"},
      {"key\n\n", "key\n"}, {"key\r", "key\r"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, trimSecretFileContent(c.content)) << c.content;
}

TEST(SecretValueTest, ControlBytesAreInvalid) {
  struct Case {
    std::string secret;
    bool valid;
  } cases[] = {
      {"Rf0aB9q+/=", true},
      {"with space\ttab", true},
      {"", true},
      {"~ \x80\xff caf\xc3\xa9", true},  // DEL's neighbours and bytes from 0x80 up
      {"a\rb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"\n", false},
      {"\x01", false},
      {"a\x1b[2Jb", false},
      {"\x1f", false},
      {"a\x7f", false},
      {"\x0b\x0c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.valid, isValidSecret(c.secret)) << c.secret;
}

TEST(SecretValueTest, PlainValueStandsForItself) {
  EXPECT_EQ("plain", resolveSecret("plain", "apiKey"));
}

class SecretFileTest : public testing::Test {
 protected:
  std::string write(const std::string& content) {
    FILE* file = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
    return "@" + path;
  }
  ~SecretFileTest() override { remove(path.c_str()); }

  // ctest runs each test in its own process, side by side: one file each.
  std::string path = testing::TempDir() + "secret-value-test-" + std::to_string(getpid()) + "-" +
                     testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(SecretFileTest, FileUpToTheLimitIsRead) {
  std::string secret(kMaxSecretFileBytes, 'k');
  EXPECT_EQ(secret, resolveSecret(write(secret).c_str(), "apiKey"));
}

TEST_F(SecretFileTest, LargerFileIsRefused) {
  std::string value = write(std::string(kMaxSecretFileBytes + 1, 'k'));
  EXPECT_EXIT(resolveSecret(value.c_str(), "apiCredential"), testing::ExitedWithCode(1),
              "^Cannot read apiCredential file.\n$");
}

TEST(SecretValueDeathTest, FailuresNameTheSecret) {
  EXPECT_EXIT(resolveSecret("@/nonexistent/key", "apiKey"), testing::ExitedWithCode(1),
              "^Cannot read apiKey file.\n$");
  EXPECT_EXIT(resolveSecret("@/dev/zero", "apiKey"), testing::ExitedWithCode(1),
              "^Cannot read apiKey file.\n$");
  EXPECT_EXIT(resolveSecret("two\nlines", "apiCredential"), testing::ExitedWithCode(1),
              "^Invalid character in apiCredential.\n$");
}
