// SPDX-License-Identifier: MIT
// The failing digest below is made with OpenSSL's method interface,
// deprecated since 3.0 but the one way to give it functions of its own.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "digest/hash_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "files.h"

namespace {

std::string hexOf(const uint8_t* hash) {
  std::string hex(kHexDigestLength, '\0');
  writeHexDigits(hash, &hex[0]);
  return hex;
}

TEST(HexDigitsTest, LowercaseZeroPaddedMostSignificantNibbleFirst) {
  uint8_t hash[32] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ("000fa0ff" + std::string(56, '0'), hexOf(hash));
}

// One digest context and read blocks of 64 KiB: `count` of them.
class HashDescriptorTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sha256_ && ctx_); }
  void TearDown() override {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(sha256_);
  }
  ReadBuffers buffers(size_t count) {
    ReadBuffers buffers;
    buffers.count = count;
    buffers.size = 64 * 1024;
    for (size_t i = 0; i < count; ++i) buffers.blocks[i] = memory_.data() + i * buffers.size;
    return buffers;
  }

  EVP_MD* sha256_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx_ = EVP_MD_CTX_new();
  std::vector<unsigned char> memory_ = std::vector<unsigned char>(kMaxReadBlocks * 64 * 1024);
};

// A regular file is read at its own offsets: the whole file is hashed
// wherever the descriptor stands, and a descriptor that shares its file
// position (a dup, or /dev/fd/N on some systems) is left where it was.
TEST_F(HashDescriptorTest, ReadingAtOffsetsLeavesTheSharedPositionAlone) {
  ScratchDir scratch;
  std::string content = randomBytes(700 * 1024 + 3, 7);
  std::string file = scratch.write("doc", content);
  for (size_t count : {size_t{1}, size_t{4}}) {
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int other = dup(fd);
    ASSERT_EQ(1000, lseek(other, 1000, SEEK_SET));
    HashCountersAndCancel shared;
    uint8_t hash[kDigestBytes];
    ASSERT_EQ(HashStatus::kDone, hashDescriptor(fd, ReadMode::kAtOffsets, ctx_, sha256_,
                                                buffers(count), &shared, hash));
    EXPECT_EQ(sha256Hex(content), hexOf(hash)) << count << " blocks";
    EXPECT_EQ(1000, lseek(other, 0, SEEK_CUR)) << count << " blocks";
    close(other);
    close(fd);
  }
}

// A job cancelled while a file is hashed leaves that file's digest
// unfinished: in turn or with a reader thread, the result says so.
TEST_F(HashDescriptorTest, ACancelledHashIsCancelledNotDone) {
  ScratchDir scratch;
  std::string file = scratch.write("doc", randomBytes(300 * 1024, 5));
  for (size_t count : {size_t{1}, size_t{4}}) {
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    HashCountersAndCancel shared;
    shared.cancelled.store(true);
    uint8_t hash[kDigestBytes];
    EXPECT_EQ(HashStatus::kCancelled, hashDescriptor(fd, ReadMode::kAtOffsets, ctx_, sha256_,
                                                     buffers(count), &shared, hash))
        << count << " blocks";
    close(fd);
  }
}

// A digest whose update fails, as OpenSSL's may for want of memory.  Its
// name is one no provider knows, so that OpenSSL runs these functions
// rather than a provider's own implementation.
EVP_MD* digestWhoseUpdateFails() {
  int nid = OBJ_create("1.3.6.1.4.1.55555.27.1", "quorvexFailingUpdate", "quorvex failing update");
  EVP_MD* md = EVP_MD_meth_new(nid, NID_undef);
  if (md == nullptr) return nullptr;
  EVP_MD_meth_set_result_size(md, kDigestBytes);
  EVP_MD_meth_set_input_blocksize(md, 64);
  EVP_MD_meth_set_init(md, [](EVP_MD_CTX*) { return 1; });
  EVP_MD_meth_set_update(md, [](EVP_MD_CTX*, const void*, size_t) { return 0; });
  EVP_MD_meth_set_final(md, [](EVP_MD_CTX*, unsigned char* out) {
    memset(out, 0, kDigestBytes);
    return 1;
  });
  return md;
}

TEST_F(HashDescriptorTest, AFailedUpdateIsOutOfMemory) {
  ScratchDir scratch;
  std::string file = scratch.write("doc", randomBytes(300 * 1024, 3));
  EVP_MD* failing = digestWhoseUpdateFails();
  ASSERT_NE(nullptr, failing);
  for (size_t count : {size_t{1}, size_t{4}}) {
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    HashCountersAndCancel shared;
    uint8_t hash[kDigestBytes];
    EXPECT_EQ(HashStatus::kOutOfMemory, hashDescriptor(fd, ReadMode::kAtOffsets, ctx_, failing,
                                                       buffers(count), &shared, hash))
        << count << " blocks";
    close(fd);
  }
  EVP_MD_meth_free(failing);
}

// A file is read until a read delivers nothing, in one block or several,
// in turn or by a reader thread: a file in /proc says it holds nothing
// and delivers a page a read, and is hashed whole all the same.
TEST_F(HashDescriptorTest, AFileIsReadToItsEndWhateverItsSizeSays) {
  std::string content;
  std::string path = fileLargerThanItsSize(&content);
  if (path.empty()) GTEST_SKIP() << "no file here holds more than its size says";
  for (size_t count : {size_t{1}, size_t{4}}) {
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    HashCountersAndCancel shared;
    uint8_t hash[kDigestBytes];
    ASSERT_EQ(HashStatus::kDone, hashDescriptor(fd, ReadMode::kAtOffsets, ctx_, sha256_,
                                                buffers(count), &shared, hash));
    EXPECT_EQ(sha256Hex(content), hexOf(hash)) << path << ", " << count << " blocks";
    EXPECT_EQ(content.size(), shared.bytesDone.load());
    close(fd);
  }
}

// A read that fails is no end of the file, in turn or by a reader thread:
// /proc/self/mem fails to read the unmapped page at address 0.
TEST_F(HashDescriptorTest, AFailedReadIsAFailureNotTheEnd) {
  int fd = open("/proc/self/mem", O_RDONLY);
  if (fd < 0) GTEST_SKIP() << "no /proc/self/mem here";
  for (size_t count : {size_t{1}, size_t{4}}) {
    HashCountersAndCancel shared;
    uint8_t hash[kDigestBytes];
    EXPECT_EQ(HashStatus::kReadFailed, hashDescriptor(fd, ReadMode::kAtOffsets, ctx_, sha256_,
                                                      buffers(count), &shared, hash))
        << count << " blocks";
  }
  close(fd);
}

}  // namespace
