// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

// A secret given on the command line: "@FILE" stands for the content of
// FILE without one trailing "\n" or "\r\n", so that the secret stays out
// of the process list and the shell history; any other value stands for
// itself.
//
// The value goes into a request header, so a CR, LF or NUL in it would
// end the header or cut it short: such a value ends the run with
// "Invalid character in <name>.\n".  A file that cannot be read, or is
// larger than kMaxSecretFileBytes, ends it with "Cannot read <name> file.\n".
std::string resolveSecret(const char* value, const char* name);

constexpr size_t kMaxSecretFileBytes = size_t{64} * 1024;

// The content of a secret file as used: one trailing "\n" or "\r\n" cut.
std::string trimSecretFileContent(std::string content);

// Whether the text can travel in a header value as it is.
bool isValidSecret(const std::string& secret);
