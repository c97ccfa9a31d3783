// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/command_line.h"

// Secrets off the process list.  Any local user reads a process's
// arguments (ps, /proc/PID/cmdline) for as long as it runs, which is the
// whole hashing and the whole exchange, or the help text written to a
// slow reader.  So the run parses a copy of its arguments (ArgumentCopy)
// and, before the parse decides anything, overwrites the secrets in argv
// itself with '*'s of the same length, wherever the parse will stop:
// every argument that follows one naming a setting (Secrecy, in
// command_line.h) is hidden as that setting's value, whether or not the
// parse takes it as one (after a typo, --help or an unknown option it
// would not), and so is the value of an argument "--opt=VALUE":
//  - the credential, unless it is an @FILE name, which shows no secret;
//    the API key only when written "--apiKey=VALUE";
//  - the whole user information of the server and callback URLs, user
//    and password: a token written as the user ("https://TOKEN@host") is
//    a secret too.
// The process list then shows the options, the API key and the rest of
// the URLs, but none of these.  main does this first thing, before any
// library is initialised; until then (while the dynamic loader runs, a
// moment before main) they are visible.
//
// Overwriting argv changes what the process list shows where the list is
// read from the process's own memory: on Linux (/proc/PID/cmdline),
// tested; on macOS, whose ps reads the argument area through
// sysctl(KERN_PROCARGS2), most likely too, never checked on a Mac.  On
// Cygwin the Windows command line stays as it was started, and Windows'
// process tools show it: there the overwrite hides nothing from them.

// The run's own copy of its arguments, for the parse and everything that
// keeps a pointer into them.  Neither copied nor moved: the pointers stay.
class ArgumentCopy {
 public:
  ArgumentCopy(int argc, char* const* argv);
  ArgumentCopy(const ArgumentCopy&) = delete;
  ArgumentCopy& operator=(const ArgumentCopy&) = delete;

  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return pointers_.data(); }  // null-terminated

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Where a part of a text stands; length 0 when it has none.
struct TextSpan {
  size_t begin = 0;
  size_t length = 0;
};

// The user information of a URL as libcurl reads it, without its "@":
// "scheme://USER:PASSWORD@host/..." (one slash or three do as well as
// two), with no scheme "//USER:PASSWORD@host/..." or "USER:PASSWORD@
// host/...", blanks (space, tab, CR, LF, VT, FF) before any of them
// skipped.  It ends at the last "@"
// before the path, query or fragment.
TextSpan urlUserInformation(const char* url);
// The password in it: what follows its first ":".
TextSpan urlPassword(const char* url);
// The password of the URL in a callback value: "http:json:" followed by a
// URL, or a URL alone.  The URL starts with the scheme before the first
// "://"; with none, the value is read as a URL without a scheme.
TextSpan callbackPassword(const char* value);
// The user information of the URL in a callback value, found as above.
TextSpan callbackUserInformation(const char* value);

// What of `value`, given to `option`, is secret; `attached` when it was
// written "--opt=VALUE".
TextSpan secretOf(const SettingOption& option, const char* value, bool attached);

// A stretch of argv to hide: argument `index`, the part `span` of it.
struct HiddenPart {
  int index;
  TextSpan span;
};
// Every secret in argv[1..argc), in order (one argument may have two),
// as the rules above find them in the arguments as given.
std::vector<HiddenPart> secretArguments(int argc, char* const* argv, const OptionTable& options);
// Overwrites them with '*'s.
void hideSecretArguments(int argc, char** argv, const OptionTable& options);

// An argument as a message shows it: "--opt=VALUE" with the secret of its
// value (as above) shown as "********", which tells no length; any other
// argument as it is.
std::string shownArgument(const char* argument, const OptionTable& options);

// The secrets of the URLs a run was given, for the trace's mask, in the
// order of `options`, read by what each option carries: a server URL's
// password, or the whole of its user information when that holds no ":"
// (a token written as the user), and a callback URL's password.
std::vector<std::string> urlSecrets(const OptionTable& options, const RunSettings& settings);
