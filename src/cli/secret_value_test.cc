#include "cli/secret_value.h"

#include <gtest/gtest.h>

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

TEST(SecretValueTest, PlainValueStandsForItself) {
  EXPECT_EQ("plain", resolveSecret("plain", "unused"));
}

TEST(SecretValueDeathTest, MissingFileEndsTheRun) {
  EXPECT_EXIT(resolveSecret("@/nonexistent/key", "Cannot read apiKey file.\n"),
              testing::ExitedWithCode(1), "^Cannot read apiKey file.\n$");
}
