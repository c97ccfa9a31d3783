// SPDX-License-Identifier: MIT
#include "cli/secret_value.h"

#include <cstdio>
#include <cstring>

#include "core/fatal.h"
#include "core/format.h"
#include "core/heap_string.h"
#include "core/standard_streams.h"

namespace {

[[noreturn]] void cannotRead(const char* name) {
  HeapString message(dynPrintf("Cannot read %s file.\n", name));
  fatal(message.get());
}

// At most kMaxSecretFileBytes; a longer file is refused, never read to
// its end (it may be endless, like /dev/zero).
std::string readSecretFile(const char* path, const char* name) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) cannotRead(name);
  // Known by what was opened, however the path reached it: standard input
  // holds one secret, and only when the caller gave it.
  if (isStandardInput(fileno(file))) {
    if (!standardInputAvailable()) cannotRead(name);
    markStandardInputTaken();
  }
  std::string content;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (content.size() + got > kMaxSecretFileBytes) cannotRead(name);
    content.append(chunk, got);
  }
  if (ferror(file)) cannotRead(name);
  fclose(file);
  return content;
}

bool endsWith(const std::string& text, const char* suffix, size_t suffixLen) {
  return text.size() >= suffixLen && text.compare(text.size() - suffixLen, suffixLen, suffix) == 0;
}

}  // namespace

std::string trimSecretFileContent(std::string content) {
  if (endsWith(content, "\r\n", 2))
    content.resize(content.size() - 2);
  else if (endsWith(content, "\n", 1))
    content.resize(content.size() - 1);
  return content;
}

bool isValidSecret(const std::string& secret) {
  // A header field value holds visible characters, spaces and tabs; bytes
  // from 0x80 up pass as they are.
  for (char c : secret) {
    unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

std::string resolveSecret(const char* value, const char* name) {
  std::string secret =
      value[0] == '@' ? trimSecretFileContent(readSecretFile(value + 1, name)) : std::string(value);
  if (!isValidSecret(secret)) {
    HeapString message(dynPrintf("Invalid character in %s.\n", name));
    fatal(message.get());
  }
  return secret;
}
