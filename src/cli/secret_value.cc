// SPDX-License-Identifier: MIT
#include "cli/secret_value.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core/descriptor_io.h"
#include "core/fatal.h"
#include "core/format.h"
#include "core/heap_string.h"
#include "core/quiet_terminal.h"
#include "core/standard_streams.h"
#include "core/unique_fd.h"

namespace {

[[noreturn]] void cannotRead(const char* name) {
  HeapString message(dynPrintf("Cannot read %s file.\n", name));
  fatal(message.get());
}

// At most kMaxSecretFileBytes; a longer file is refused, never read to
// its end (it may be endless, like /dev/zero).
bool readToEnd(int fd, std::string* content) {
  char chunk[4096];
  for (;;) {
    ssize_t got = readWaiting(fd, chunk, sizeof chunk);
    if (got < 0) return false;
    if (got == 0) return true;
    if (content->size() + static_cast<size_t>(got) > kMaxSecretFileBytes) return false;
    content->append(chunk, static_cast<size_t>(got));
  }
}

std::string readSecretFile(const char* path, const char* name) {
  UniqueFd fd(openReachingStandardInput(path, O_RDONLY | O_NOCTTY));
  if (!fd) cannotRead(name);
  // Known by what was opened, however the path reached it: standard input
  // holds one secret, and only when the caller gave it.
  if (isStandardInput(fd.get())) {
    if (!standardInputAvailable()) cannotRead(name);
    markStandardInputTaken();
  }
  std::string content;
  // Typed by a person: not shown, and ended by the line's end.
  bool read = isatty(fd.get()) ? readLineWithoutEcho(fd.get(), kMaxSecretFileBytes, &content)
                               : readToEnd(fd.get(), &content);
  if (!read) cannotRead(name);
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
