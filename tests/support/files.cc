// SPDX-License-Identifier: MIT
#include "files.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

ScratchDir::ScratchDir(const std::string& parent) {
  std::string pattern = parent + "/quorvex-test-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Its one real path (/tmp is a symlink on some systems), as a program
  // that resolves a path it is given reports it.
  char* real = realpath(pattern.c_str(), nullptr);
  dir_ = real != nullptr ? real : pattern;
  free(real);
}

ScratchDir::~ScratchDir() { std::filesystem::remove_all(dir_); }

std::string ScratchDir::write(const std::string& name, const std::string& content) const {
  std::string file = path(name);
  // The temporary stream closes at the end of this statement, so the content is written out before
  // the path is returned.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::string sha256Hex(const std::string& content) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), hash, &length, EVP_sha256(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xa7 gives 'a', then '7'.
    hex += digits[hash[i] >> 4];
    hex += digits[hash[i] & 15];
  }
  return hex;
}

std::string randomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened yields an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

off_t fileSize(const std::string& path) {
  struct stat about;
  return stat(path.c_str(), &about) == 0 ? about.st_size : -1;
}

bool readToItsEnd(const std::string& path, std::string* content) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content->clear();
  char chunk[65536];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    content->append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return got == 0;
}

namespace {

// Whether one read of `path` from its start, asking for all of `length`
// bytes and more, delivers less.
bool firstReadIsShort(const std::string& path, size_t length) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string block(length + 1, '\0');
  ssize_t got = pread(fd, &block[0], block.size(), 0);
  close(fd);
  return got >= 0 && static_cast<size_t>(got) < length;
}

}  // namespace

std::string fileLargerThanItsSize(std::string* content) {
  // Each larger than a page on most systems, and the same from one read
  // to the next while no module is loaded (and, for /proc/cpuinfo, while
  // the CPUs' clocks hold: two reads that differ pass it by).
  for (const char* path :
       {"/proc/crypto", "/proc/kallsyms", "/proc/filesystems", "/proc/cpuinfo"}) {
    std::string first, second;
    if (!readToItsEnd(path, &first) || !readToItsEnd(path, &second) || first != second) continue;
    off_t size = fileSize(path);
    if (size < 0 || static_cast<size_t>(size) >= first.size()) continue;
    if (!firstReadIsShort(path, first.size())) continue;
    *content = first;
    return path;
  }
  return "";
}
