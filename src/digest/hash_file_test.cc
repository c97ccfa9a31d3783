/*
 * Runs hashFile on real files in a scratch directory and compares its hex result with fixed
 * digests or with sha256Hex of the same bytes. Failures are checked by exit code and message,
 * since hashFile ends the process instead of returning an error.
 */
#include "digest/hash_file.h"

#include <gtest/gtest.h>

#include <string>

#include "cli.h"
#include "core/heap_string.h"

TEST(ToHexTest, LowercaseZeroPaddedMostSignificantNibbleFirst) {
  uint8_t hash[32] = {0x00, 0x0f, 0xa0, 0xff};
  HeapString hex(toHex(hash));
  EXPECT_EQ("000fa0ff" + std::string(56, '0'), hex.get());
}

TEST(HashFileTest, KnownDigests) {
  struct Case {
    std::string content;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"Hello, world.\n", "1ab1a2bb8502820a83881a5b66910b819121bafe336d76374637aa4ea7ba2616"},
  };
  ScratchDir scratch;
  for (const Case& c : cases) {
    HeapString hex(hashFile(scratch.write("doc", c.content).c_str()));
    EXPECT_STREQ(c.digest, hex.get()) << c.content.size() << " bytes";
  }
}

// Sizes around the 32000-byte read chunk, where a chunking fault would show.
TEST(HashFileTest, MatchesOneShotDigestAtChunkBoundaries) {
  ScratchDir scratch;
  // The last size spans many chunks and ends in a partial one: 3145735 bytes are 98 full chunks
  // and 9735 bytes.
  for (size_t size : {1u, 31999u, 32000u, 32001u, 64000u, 3u * 1024 * 1024 + 7}) {
    std::string content = randomBytes(size, static_cast<unsigned>(size));
    HeapString hex(hashFile(scratch.write("doc", content).c_str()));
    EXPECT_EQ(sha256Hex(content), hex.get()) << size << " bytes";
  }
}

TEST(HashFileDeathTest, UnreadablePathsEndTheRun) {
  EXPECT_EXIT(hashFile("/nonexistent/quorvex"), testing::ExitedWithCode(1),
              "^Cannot read file.\n$");
  // A directory can be opened but not read, so this reaches the ferror check after the read loop,
  // while the missing path above already fails in fopen.
  EXPECT_EXIT(hashFile("/tmp"), testing::ExitedWithCode(1), "^Cannot read file.\n$");
}
