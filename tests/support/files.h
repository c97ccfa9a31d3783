// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Files for tests: scratch folders, contents and their digests, computed
// independently of the program's own code.

// A scratch directory in `parent`, named by its real path (no symlink in
// it), removed with everything in it at scope exit.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& parent = "/tmp");
  ~ScratchDir();
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string dir_;
};

// An independent one-shot SHA-256, as 64 lowercase hex characters.
std::string sha256Hex(const std::string& content);
// `count` pseudo-random bytes, the same for the same `seed`.
std::string randomBytes(size_t count, unsigned seed);
std::string readFile(const std::string& path);
// The size of the file at `path`, or -1 when there is none.
off_t fileSize(const std::string& path);

// Everything the file at `path` delivers, read until a read delivers
// nothing; false when it cannot be opened or read.
bool readToItsEnd(const std::string& path, std::string* content);

// A file that holds more than its size says and delivers it a piece at a
// time, as the files in /proc do, with the same content read after read
// (the content in `content`); "" where no such file can be read here.
std::string fileLargerThanItsSize(std::string* content);
