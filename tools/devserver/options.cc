// SPDX-License-Identifier: MIT
#include "devserver/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devserver/callback_sender.h"
#include "devserver/http_limits.h"
#include "devserver/store/sqlite_store.h"
#include "sample_api_secrets.h"

namespace {

// Turns argv into a DevServerOptions, or ends the process with a usage message.
// parseDevServerOptions starts from the defaults, sets the flags itself and passes every other
// option with its value to takeValue, which checks the value and stores it. The millisecond
// settings come from one table, read both for their defaults and for their options. Arguments are
// handled from left to right, so a repeated option keeps its last value.
void usage(FILE* to, const char* name) {
  fprintf(to,
          "usage: %s [--host ADDR] [--port N] [--base PATH] [--apiKey KEY]\n"
          "          [--apiCredential CREDENTIAL] [--store FILE] [--max-body BYTES]\n"
          "          [--memory-store-limit BYTES] [--max-connections N]\n"
          "          [--allow-remote-callbacks] [--allow-loopback-callbacks]\n"
          "A local stand-in of the registration service, for trying quorvex-cli and\n"
          "developing scripts against it offline.  Not the service itself.\n"
          "  --host ADDR     listen on this numeric address (default 127.0.0.1; ::1 for IPv6)\n"
          "  --port N        listen on port N; 0 (default) picks a free port\n"
          "  --base PATH     base path of the API, taken literally (default /platform)\n"
          "  --apiKey, --apiCredential\n"
          "                  the X-ApiKey pair to accept (default: the help text's samples)\n"
          "  --store FILE    keep registrations in the SQLite database FILE (default: in memory)\n"
          "  --memory-store-limit BYTES\n"
          "                  the most the in-memory store holds (default 536870912, 512 MiB)\n"
          "  --max-body BYTES\n"
          "                  the largest request body taken (default and most 67108864, 64 MiB)\n"
          "  --max-connections N\n"
          "                  connections served at once; past them 503 (default: as many as\n"
          "                  the descriptor limit allows, at most 4000)\n"
          "  --allow-remote-callbacks\n"
          "                  call back non-loopback addresses too\n"
          "  --allow-loopback-callbacks\n"
          "                  call back loopback addresses also when listening beyond loopback\n"
          "The first line of standard output is the server URL to pass to --server.\n",
          name);
}

// Callers go on without a return after a failed check and rely on this never coming back.
// Everything goes to stderr, which leaves standard output, where the server URL is expected,
// empty.
[[noreturn]] void usageError(const char* name, const std::string& message) {
  fprintf(stderr, "%s: %s\n", name, message.c_str());
  usage(stderr, name);
  exit(2);
}

// A whole number from `least` to `most`, else a usage error naming `option`.
long longValue(const char* name, const std::string& option, const std::string& value, long least,
               long most) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an ERANGE left from earlier
  // would refuse a good number.
  errno = 0;
  long number = strtol(value.c_str(), &end, 10);
  // `end` is where the reading stopped: "12x" leaves it at the x and is refused. An empty value
  // leaves it at the terminator, as a good number does, and so needs its own test.
  if (value.empty() || *end != '\0' || errno == ERANGE || number < least || number > most)
    usageError(name, option + " takes a number from " + std::to_string(least) + " to " +
                         std::to_string(most));
  return number;
}

// A number of bytes from `least` to `most`, else the usage error `problem`.
size_t bytesValue(const char* name, const std::string& value, unsigned long long least,
                  unsigned long long most, const std::string& problem) {
  char* end = nullptr;
  errno = 0;
  unsigned long long bytes = strtoull(value.c_str(), &end, 10);
  // strtoull accepts a minus sign and negates without a sign: with 64 bits,
  // "-18446744073709551615" would read as 1 and pass the range. A leading minus is therefore
  // refused whatever follows it.
  if (value.empty() || value[0] == '-' || *end != '\0' || errno == ERANGE || bytes < least ||
      bytes > most)
    usageError(name, problem);
  return static_cast<size_t>(bytes);
}

// The row of kMillisecondOptions for `arg`, or null.
const MillisecondOption* millisecondOption(const std::string& arg) {
  for (const MillisecondOption& option : kMillisecondOptions)
    if (arg == option.name) return &option;
  // Null makes takeValue report the option as unknown.
  return nullptr;
}

// Why `base` cannot stand in the printed URL as it is, or null.  The
// server matches the decoded path, so a byte that a URL carries
// percent-encoded would never match as given, and clients remove dot
// segments before they send a path.
const char* baseProblem(const std::string& base) {
  // The percent sign is left out, so "/a%20b" is refused rather than decoded; so are ? and #,
  // which would end the path in a URL.
  static const char kCarriedAsIs[] = "-._~!$&'()*+,;=:@/";
  // The cast matters for bytes above 127: where char is signed they are negative, which isalnum
  // does not allow.
  for (char c : base)
    if (!isalnum(static_cast<unsigned char>(c)) && strchr(kCarriedAsIs, c) == nullptr)
      return "--base takes only letters, digits and -._~!$&'()*+,;=:@/, which a URL carries "
             "as they are";
  // Goes through the segments between slashes. For "/a/.." these are "", "a" and "..", the last of
  // which is refused. After the last slash find returns npos, which min turns into the length, so
  // `start` then passes the end and the loop stops.
  for (size_t start = 0; start <= base.size();) {
    size_t end = std::min(base.find('/', start), base.size());
    std::string segment = base.substr(start, end - start);
    // Only a whole segment counts: "/a..b" and "/..." pass.
    if (segment == "." || segment == "..")
      return "--base takes no . or .. segment, which clients remove from a URL";
    start = end + 1;
  }
  return nullptr;
}

}  // namespace

// The field of a MillisecondOption row: one of the options' own, or one
// of their HTTP limits.
template <std::chrono::milliseconds DevServerOptions::*Field>
std::chrono::milliseconds& own(DevServerOptions& options) {
  // With the field as a template argument, each instantiation is a plain function a table row can
  // point to, though the fields lie in two different structures.
  return options.*Field;
}
template <std::chrono::milliseconds HttpLimits::*Field>
std::chrono::milliseconds& http(DevServerOptions& options) {
  return options.http.*Field;
}

// Constant: read before main, by any DevServerOptions made.
constexpr HttpLimits kHttpDefaults{};
// A row is all a new setting needs to get its default and be accepted on the command line, but the
// count of 10 is also written in the header's declaration and must change with it.
constexpr MillisecondOption kMillisecondOptions[10] = {
    {"--head-deadline-ms", http<&HttpLimits::headDeadline>, kHttpDefaults.headDeadline,
     "the longest a request's head takes to arrive"},
    {"--body-idle-ms", http<&HttpLimits::bodyIdle>, kHttpDefaults.bodyIdle,
     "the longest a body may send nothing"},
    {"--body-deadline-ms", http<&HttpLimits::bodyDeadline>, kHttpDefaults.bodyDeadline,
     "the longest a body takes to arrive, besides the time it is given a MiB"},
    {"--handler-deadline-ms", http<&HttpLimits::handlerDeadline>, kHttpDefaults.handlerDeadline,
     "the longest the service takes to answer a request"},
    {"--answer-idle-ms", http<&HttpLimits::answerIdle>, kHttpDefaults.answerIdle,
     "the longest a client may take none of an answer"},
    {"--answer-rate-start-ms", http<&HttpLimits::answerRateStart>, kHttpDefaults.answerRateStart,
     "how long an answer is sent before the client must take its least rate"},
    {"--keep-alive-idle-ms", http<&HttpLimits::keepAliveIdle>, kHttpDefaults.keepAliveIdle,
     "the longest a kept-alive connection waits for its next request"},
    {"--callback-deadline-ms", own<&DevServerOptions::callbackDeadline>,
     CallbackSender::kDefaultDeadline, "a callback's whole deadline, its lookup included"},
    {"--store-lock-wait-ms", own<&DevServerOptions::storeLockWait>, SqliteStore::kDefaultLockWait,
     "how long the store waits for a lock another process holds, at the open as well"},
    {"--store-check-ms", own<&DevServerOptions::storeCheckPeriod>, SqliteStore::kDefaultCheckPeriod,
     "how often the store looks at its files and checkpoints its WAL"},
};

// storeLockWait, storeCheckPeriod and callbackDeadline are zero until this loop gives them their
// defaults, so a duration of that kind without a row would stay zero.
DevServerOptions::DevServerOptions() {
  for (const MillisecondOption& option : kMillisecondOptions)
    option.field(*this) = option.byDefault;
}

namespace {

// Sets the option `arg` that takes a value to `value`, else a usage error.
void takeValue(const char* name, const std::string& arg, std::string value,
               DevServerOptions& options) {
  if (arg == "--port") {
    char* end = nullptr;
    // An overflow needs no errno test here: strtol then returns the largest or smallest long, both
    // outside the port range.
    long port = strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || port < 0 || port > 65535)
      usageError(name, "--port takes a number from 0 to 65535");
    options.port = static_cast<int>(port);
  } else if (arg == "--host") {
    // Not checked here: listenOn throws for a host that is not a numeric address, and main then
    // exits with status 1, not the 2 of a usage error.
    options.host = value;
  } else if (arg == "--max-body") {
    // The body budget must hold one request of this size, counted with
    // what is made of it.
    options.http.maxBody = bytesValue(
        name, value, 1, kMaxBodyLimit,
        "--max-body takes a positive number of bytes, at most " + std::to_string(kMaxBodyLimit));
  } else if (arg == "--memory-store-limit") {
    options.memoryStoreLimit = bytesValue(name, value, kMinMemoryStoreLimit, kMaxMemoryStoreLimit,
                                          "--memory-store-limit takes a number of bytes from " +
                                              std::to_string(kMinMemoryStoreLimit) + " to " +
                                              std::to_string(kMaxMemoryStoreLimit));
  } else if (arg == "--base") {
    // An empty base is allowed and puts the API at the root.
    if (!value.empty() && value[0] != '/') usageError(name, "--base must start with /");
    if (const char* problem = baseProblem(value)) usageError(name, problem);
    while (!value.empty() && value.back() == '/') value.pop_back();
    // Trailing slashes are gone by now: "/platform/" is kept as "/platform" and "/" as "", the
    // same as an empty base.
    options.access.base = value;
  } else if (arg == "--apiKey") {
    options.access.apiKey = value;
  } else if (arg == "--apiCredential") {
    options.access.apiCredential = value;
  } else if (arg == "--store") {
    options.storePath = value;
  } else if (arg == "--max-connections") {
    // Zero is refused because the field uses it for "not given". The number is only an upper
    // bound: connectionLimit in main lowers 5000, for one, to 4000 or less.
    options.maxConnections = static_cast<unsigned>(longValue(name, arg, value, 1, 100000));
  } else if (const MillisecondOption* setting = millisecondOption(arg)) {
    // `field` returns a reference into `options`, so the assignment changes the setting itself,
    // wherever it lies.
    setting->field(options) =
        std::chrono::milliseconds(longValue(name, arg, value, 1, kMostMilliseconds));
  } else {
    usageError(name, "unknown option: " + arg);
  }
}

}  // namespace

DevServerOptions parseDevServerOptions(int argc, char** argv) {
  // A program can be started with an empty argv, and then has no name to show.
  const char* name = argc > 0 ? argv[0] : "quorvex-devserver";
  DevServerOptions options;
  // The samples stand in for whichever half of the pair is not given; --apiKey and --apiCredential
  // each replace only their own.
  options.access.apiKey = buildConfig::kSampleApiKey;
  options.access.apiCredential = buildConfig::kSampleApiCredential;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Help takes effect when it is reached: "--port x --help" is a usage error, while "--help
    // --port x" prints the usage and exits 0.
    if (arg == "--help" || arg == "-h") {
      usage(stdout, name);
      exit(0);
    }
    if (arg == "--allow-remote-callbacks") {
      options.allowRemoteCallbacks = true;
      continue;
    }
    if (arg == "--allow-loopback-callbacks") {
      options.allowLoopbackCallbacks = true;
      continue;
    }
    // Whatever is not a flag above needs a value, so a last argument that gets here is either
    // unknown or incomplete, and the message names both.
    if (i + 1 >= argc) usageError(name, "unknown option or missing value: " + arg);
    // The next argument is taken as the value whatever it looks like: "--store --help" names a
    // database file "--help".
    takeValue(name, arg, argv[++i], options);
  }
  return options;
}
