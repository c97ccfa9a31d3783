// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct RunSettings;

// Secrets off the process list.  Any local user reads a process's
// arguments (ps, /proc/PID/cmdline) for as long as it runs, which is the
// whole hashing and the whole exchange.  Once the settings hold their own
// copies, these are overwritten in argv with '*'s of the same length:
//  - the credential, unless it is an @FILE name, which shows no secret;
//  - the whole user information of the server URL, user and password:
//    a token written as the user ("https://TOKEN@host") is a secret too;
//  - the password in the callback URL's user information.
// The process list then shows the options, the API key and the rest of
// the URLs, but none of these.  main does this first thing after reading
// the arguments, before any library is initialised; until then (while
// the dynamic loader runs, a moment before main) they are visible.
//
// Overwriting argv changes what the process list shows where the list is
// read from the process's own memory, as on Linux; where it keeps the
// kernel's copy of the arguments (macOS's ps, mostly), it changes nothing.

// Copies the server URL, the credential and the callback into `settings`
// (which then point to those copies) and overwrites the secrets in every
// --server, --apiCredential and --callback value the command line holds,
// the ones a later value overrode included.
void hideSecretArguments(RunSettings* settings);

// Where a part of a text stands; length 0 when it has none.
struct TextSpan {
  size_t begin = 0;
  size_t length = 0;
};

// The user information of a URL as libcurl reads it, without its "@":
// "scheme://USER:PASSWORD@host/..." (one slash or three do as well as
// two), with no scheme "//USER:PASSWORD@host/..." or "USER:PASSWORD@
// host/...", blanks before any of them skipped.  It ends at the last "@"
// before the path, query or fragment.
TextSpan urlUserInformation(const char* url);
// The password in it: what follows its first ":".
TextSpan urlPassword(const char* url);
// The password of the URL in a callback value: "http:json:" followed by a
// URL, or a URL alone.  The URL starts with the scheme before the first
// "://"; with none, the value is read as a URL without a scheme.
TextSpan callbackPassword(const char* value);

// The secrets of the URLs a run was given, for the trace's mask: the
// server URL's password, or the whole of its user information when that
// holds no ":" (a token written as the user), and the callback URL's
// password; either URL may be null.
std::vector<std::string> urlSecrets(const char* server, const char* callback);
