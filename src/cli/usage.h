// SPDX-License-Identifier: MIT
#pragma once

// Writes the help text to standard output.  `cmdName` is the name the
// program was invoked by.
void usageMessage(const char* cmdName);
