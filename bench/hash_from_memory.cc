// SPDX-License-Identifier: MIT
// The reference for hashing one large file: the same bytes hashed from
// memory in one process, with no copy.  The file is mapped with its pages
// populated up front (from the page cache, not read), then hashed in one
// call; the digest is printed so that the work cannot be skipped.
//
//   hash_from_memory FILE

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: hash_from_memory FILE\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || info.st_size == 0) {
    perror(argv[1]);
    return 2;
  }
  size_t size = static_cast<size_t>(info.st_size);
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (bytes == MAP_FAILED) {
    perror("mmap");
    return 2;
  }
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes, size, hash, &length, EVP_sha256(), nullptr);
  for (unsigned int i = 0; i < length; ++i) printf("%02x", hash[i]);
  printf("\n");
  return 0;
}
