#pragma once

#include <string>

// A secret given on the command line: "@FILE" stands for the content of
// FILE without one trailing "\n" or "\r\n", so that the secret stays out
// of the process list and the shell history; any other value stands for
// itself.  A file that cannot be read ends the run with `failureMessage`.
std::string resolveSecret(const char* value, const char* failureMessage);

// The content of a secret file as used: one trailing "\n" or "\r\n" cut.
std::string trimSecretFileContent(std::string content);
