// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Files for tests: scratch folders, contents and their digests, computed
// independently of the program's own code.

// A scratch directory in `parent`, removed with everything in it at scope
// exit.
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
