// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

// A secret given on the command line: "@FILE" stands for the content of
// FILE without one trailing "\n" or "\r\n", so that the secret stays out
// of the process list and the shell history; any other value stands for
// itself.
//
// The value goes into a request header, which holds visible characters,
// spaces and tabs: a CR, LF or NUL would end the header or cut it short,
// and any other control byte (below 0x20 but tab, and DEL) is refused by
// servers or passed on raw.  Such a value ends the run with
// "Invalid character in <name>.\n".  A file that cannot be read, or is
// larger than kMaxSecretFileBytes, ends it with "Cannot read <name> file.\n";
// so does a file that is standard input (core/standard_streams.h, by what
// was opened, whatever the path) when standard input was closed as the
// run began (its stand-in would read as an empty secret) or another
// secret has taken it.  A secret that reads standard input takes it.
// "@-" is the file named "-", not standard input.  A path that reaches
// standard input reads it even where it cannot be opened by name (a
// socket).  A file that is a terminal is read as a password is typed:
// not shown, up to the first "\n" (core/quiet_terminal.h).
std::string resolveSecret(const char* value, const char* name);

constexpr size_t kMaxSecretFileBytes = size_t{64} * 1024;

// The content of a secret file as used: one trailing "\n" or "\r\n" cut.
std::string trimSecretFileContent(std::string content);

// Whether the text can travel in a header value as it is: no byte below
// 0x20 but tab, and no 0x7F.
bool isValidSecret(const std::string& secret);
