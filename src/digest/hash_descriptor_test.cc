// SPDX-License-Identifier: MIT
#include "digest/hash_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli.h"
#include "core/heap_string.h"

namespace {

TEST(ToHexTest, LowercaseZeroPaddedMostSignificantNibbleFirst) {
  uint8_t hash[32] = {0x00, 0x0f, 0xa0, 0xff};
  HeapString hex(toHex(hash));
  EXPECT_EQ("000fa0ff" + std::string(56, '0'), hex.get());
}

// A regular file is read at its own offsets: the whole file is hashed
// wherever the descriptor stands, and a descriptor that shares its file
// position (a dup, or /dev/fd/N on some systems) is left where it was.
TEST(HashDescriptorTest, ReadingAtOffsetsLeavesTheSharedPositionAlone) {
  ScratchDir scratch;
  std::string content = randomBytes(700 * 1024 + 3, 7);
  std::string file = scratch.write("doc", content);
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_TRUE(sha256 && ctx);
  std::vector<unsigned char> memory(4 * 64 * 1024);
  for (size_t count : {size_t{1}, size_t{4}}) {
    ReadBuffers buffers;
    buffers.count = count;
    buffers.size = 64 * 1024;
    for (size_t i = 0; i < count; ++i) buffers.blocks[i] = memory.data() + i * buffers.size;
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int other = dup(fd);
    ASSERT_EQ(1000, lseek(other, 1000, SEEK_SET));
    HashCountersAndCancel shared;
    uint8_t hash[kDigestBytes];
    ASSERT_EQ(HashStatus::kDone,
              hashDescriptor(fd, ReadMode::kAtOffsets, ctx, sha256, buffers, &shared, hash));
    HeapString hex(toHex(hash));
    EXPECT_EQ(sha256Hex(content), hex.get()) << count << " blocks";
    EXPECT_EQ(1000, lseek(other, 0, SEEK_CUR)) << count << " blocks";
    close(other);
    close(fd);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(sha256);
}

}  // namespace
