#include "digest/hash_file.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "core/heap_string.h"

namespace {

// One-shot digest of a whole buffer: independent of hashFile's chunking.
std::string oneShotSha256Hex(const std::string& content) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), hash, &length, EVP_sha256(), nullptr);
  HeapString hex(toHex(hash));
  return hex.get();
}

class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char pattern[] = "/tmp/quorvex-digest-XXXXXX";
    int fd = mkstemp(pattern);
    close(fd);
    path_ = pattern;
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

std::string randomBytes(size_t count) {
  std::mt19937 generator(static_cast<unsigned>(count));
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

}  // namespace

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
  for (const Case& c : cases) {
    TempFile file(c.content);
    HeapString hex(hashFile(file.path()));
    EXPECT_STREQ(c.digest, hex.get()) << c.content.size() << " bytes";
  }
}

// Sizes around the 32000-byte read chunk, where a chunking fault would show.
TEST(HashFileTest, MatchesOneShotDigestAtChunkBoundaries) {
  for (size_t size : {1u, 31999u, 32000u, 32001u, 64000u, 3u * 1024 * 1024 + 7}) {
    std::string content = randomBytes(size);
    TempFile file(content);
    HeapString hex(hashFile(file.path()));
    EXPECT_EQ(oneShotSha256Hex(content), hex.get()) << size << " bytes";
  }
}

TEST(HashFileDeathTest, UnreadablePathsEndTheRun) {
  EXPECT_EXIT(hashFile("/nonexistent/quorvex"), testing::ExitedWithCode(1),
              "^Cannot read file.\n$");
  EXPECT_EXIT(hashFile("/tmp"), testing::ExitedWithCode(1), "^Cannot read file.\n$");
}
