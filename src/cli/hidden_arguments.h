// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

struct RunSettings;

// Secrets off the process list.  Any local user reads a process's
// arguments (ps, /proc/PID/cmdline) for as long as it runs, which is the
// whole hashing and the whole exchange.  Once the settings hold their own
// copies, the credential (unless it is an @FILE name, which shows no
// secret) and the password in the server URL's user information are
// overwritten in argv with '*'s of the same length: the process list then
// shows the options, the API key and the rest of the URL, but neither
// secret.  Until then, a moment at the start of the run, they are visible.
//
// Overwriting argv changes what the process list shows where the list is
// read from the process's own memory, as on Linux; where it keeps the
// kernel's copy of the arguments (macOS's ps, mostly), it changes nothing.

// Copies the server URL and the credential into `settings` (which then
// point to those copies) and overwrites the secrets in every --server and
// --apiCredential value the command line holds, the ones a later value
// overrode included.
void hideSecretArguments(RunSettings* settings);

// Where the password stands in a URL's user information, as libcurl reads
// it: "scheme://user:PASSWORD@host/...", or with no scheme
// "user:PASSWORD@host/...".  The user information ends at the last "@"
// before the path, query or fragment.  Length 0 when there is no password.
struct UrlPasswordSpan {
  size_t begin = 0;
  size_t length = 0;
};
UrlPasswordSpan urlPasswordSpan(const char* url);
