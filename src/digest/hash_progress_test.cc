// SPDX-License-Identifier: MIT
#include "digest/hash_progress.h"

#include <gtest/gtest.h>

namespace {

// Checks the status line against a table: a known total adds "of" and its size, a total of 0
// leaves that out, and with zero seconds no rate appears.
TEST(HashProgressTest, StatusLineText) {
  struct Case {
    size_t done, total;
    uint64_t bytes, totalBytes;
    // 1023 bytes in 0.5 seconds make 2046 a second, 1.998 KiB, which rounds to 2.0.
    double seconds;
    const char* line;
  } cases[] = {
      {0, 1, 0, 0, 0, "Hashing: 0 of 1 documents, 0 B"},
      {3, 16, 3ull << 30, 16ull << 30, 2.0,
       "Hashing: 3 of 16 documents, 3.0 GiB of 16.0 GiB, 1.5 GiB/s"},
      {1, 2, 1536, 0, 1.0, "Hashing: 1 of 2 documents, 1.5 KiB, 1.5 KiB/s"},
      {0, 1, 1023, 4096, 0.5, "Hashing: 0 of 1 documents, 1023 B of 4.0 KiB, 2.0 KiB/s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.line, progressText(c.done, c.total, c.bytes, c.totalBytes, c.seconds));
}

}  // namespace
