#include "cli/secret_value.h"

#include <cstdio>

#include "core/fatal.h"

namespace {

std::string readWholeFile(const char* path, const char* failureMessage) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) fatal(failureMessage);
  std::string content;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
  if (ferror(file)) fatal(failureMessage);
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

std::string resolveSecret(const char* value, const char* failureMessage) {
  if (value[0] != '@') return value;
  return trimSecretFileContent(readWholeFile(value + 1, failureMessage));
}
