#include "digest/hash_file.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/fatal.h"

namespace {

constexpr size_t bufSize = 32000;
constexpr size_t kDigestBytes = 32;

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

[[noreturn]] void cannotRead() { fatal("Cannot read file.\n"); }

FILE* openInput(const char* path) {
  if (strcmp(path, "-") == 0) return stdin;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) cannotRead();
  // Unbuffered, each fread goes straight into our buffer: no second copy
  // through the stream's own buffer.
  setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

}  // namespace

char* hashFile(const char* path) {
  FILE* file = openInput(path);

  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> sha256Ctx(EVP_MD_CTX_new());
  if (!sha256Ctx || EVP_DigestInit_ex(sha256Ctx.get(), EVP_sha256(), nullptr) != 1)
    fatal("Out of memory.\n");

  unsigned char* buffer = static_cast<unsigned char*>(safeMalloc(bufSize));
  size_t got;
  while ((got = fread(buffer, 1, bufSize, file)) > 0)
    EVP_DigestUpdate(sha256Ctx.get(), buffer, got);
  // A short read is either the end of the input or a failure (EIO, a
  // directory); a truncated digest must never be registered as the
  // document's.
  if (ferror(file)) cannotRead();

  uint8_t hash[kDigestBytes];
  EVP_DigestFinal_ex(sha256Ctx.get(), hash, nullptr);
  char* hashHex = toHex(hash);

  if (file != stdin) fclose(file);
  free(buffer);
  return hashHex;
}

char* toHex(const uint8_t* hash) {
  static const char kDigits[] = "0123456789abcdef";
  char* buf = static_cast<char*>(safeMalloc(2 * kDigestBytes + 1));
  for (size_t i = 0; i < kDigestBytes; ++i) {
    buf[2 * i] = kDigits[hash[i] >> 4];
    buf[2 * i + 1] = kDigits[hash[i] & 0x0f];
  }
  buf[2 * kDigestBytes] = '\0';
  return buf;
}
