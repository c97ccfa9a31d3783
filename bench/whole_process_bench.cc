// SPDX-License-Identifier: MIT
// Whole-process benchmark of quorvex-cli against the tools a user would
// otherwise reach for, on this machine, in one run.  It makes its own data,
// serves its own local endpoints, runs every comparison interleaved
// (A B A B ...), and prints one table of figures and ratios.  It reports;
// it does not judge: the exit status is non-zero only when it cannot run.
//
//   whole_process_bench --program PATH [--quick] [--runs N] [--workdir DIR]

#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "digest/cpus.h"

extern char** environ;  // POSIX: declared by the program that uses it

namespace {

// Defaults stand for options not given. Only `program` has none: parse takes an empty one as
// missing and stops.
struct Settings {
  std::string program;
  std::string workdir = "/tmp/quorvex-bench";
  bool quick = false;
  int runs = 5;
};

// One run: wall time from just before the spawn until the child is reaped, and its peak resident
// memory.
struct Sample {
  double seconds;
  long maxRssKiB;
};

// Filled by position in main's brace lists, as {label, argv, measureMemory, expectedStatus}; a
// field added anywhere but at the end would shift those values.
struct Command {
  std::string label;
  std::vector<std::string> argv;
  // Peak memory is read through /usr/bin/time: the rusage of our own child
  // would count the pages it shared with this (large) process before exec.
  bool measureMemory = false;
  // Any other status, or death by a signal, ends the whole benchmark, so a failed run is never
  // timed as a fast one.
  int expectedStatus = 0;
};

// Ends the process through exit, which does not unwind main: the Endpoint objects there are not
// destroyed and their threads are not joined.
[[noreturn]] void cannotRun(const std::string& why) {
  fprintf(stderr, "whole_process_bench: %s\n", why.c_str());
  exit(2);
}

// main points this into the work directory before the first spawn. Each run truncates it, so it
// holds the stderr of the latest run only; the name of the peak memory file is built from it too.
std::string gErrorLog = "/tmp/quorvex-bench-stderr";

// Every program measured talks straight to the local endpoint: a proxy or
// certificate setting of the caller's would change what is measured.
void useLoopbackEnvironment() {
  // The children inherit this process's `environ`, so clearing it here is enough. It has to happen
  // before any Endpoint starts a thread, since changing the environment is not thread-safe.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
        "no_proxy", "NO_PROXY", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_HOME"})
    unsetenv(name);
}

// Runs one command to its end and times it. A command that cannot start or ends with the wrong
// status does not return here but goes to cannotRun.
Sample runOnce(const Command& command) {
  const std::string rssFile = gErrorLog + ".rss";
  std::vector<std::string> argv = command.argv;
  // The wrapper goes in front and passes on the command's own exit status, so the check below
  // still holds. Its figure goes to a file of its own, apart from the command's stderr.
  if (command.measureMemory)
    argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", rssFile});
  std::vector<char*> args;
  // These pointers lead into the strings of the local `argv`, which must not change or go away
  // before the spawn.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, gErrorLog.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Spawned, not forked: a fork copies this process's many threads' and
  // servers' mappings first, a cost of the benchmark's own (about 7 ms a
  // run here) that a program started from a shell does not pay.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // The "p" form searches PATH, so tools such as openssl and curl can be given by bare name. An
  // error comes back as the return value, not in errno.
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) cannotRun(command.label + ": cannot start " + argv[0]);
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid, because it also gives the resource usage of this one child.
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != command.expectedStatus) {
    std::ifstream log(gErrorLog);
    std::string first;
    std::getline(log, first);
    cannotRun(command.label + " failed (" + command.argv[0] + "): " + first);
  }
  long maxRssKiB = usage.ru_maxrss;
  // With the wrapper, `usage` describes /usr/bin/time as the direct child, so its figure is
  // replaced by the one written to the file.
  if (command.measureMemory) {
    std::ifstream in(rssFile);
    if (!(in >> maxRssKiB)) cannotRun("cannot read peak memory from /usr/bin/time");
  }
  return {seconds, maxRssKiB};
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty: with n = 0
// the even case would index before the start. Times of 1, 2, 3 and 10 give (2 + 3) / 2 = 2.5, so
// one slow run hardly moves the result.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the commands interleaved `runs` times; the median seconds of each.
std::vector<double> interleaved(const std::vector<Command>& commands, int runs,
                                std::vector<long>* maxRss = nullptr) {
  std::vector<std::vector<double>> times(commands.size());
  // Holds the highest peak of each command over the timed runs; the warm-up runs are not counted.
  if (maxRss) maxRss->assign(commands.size(), 0);
  for (const Command& command : commands) runOnce(command);  // warm caches, check it runs
  for (int run = 0; run < runs; ++run) {
    // The commands are the inner loop, so a machine that slows down midway slows all of them
    // alike. Two commands and three runs give A B to warm up, then A B A B A B timed.
    for (size_t i = 0; i < commands.size(); ++i) {
      Sample sample = runOnce(commands[i]);
      times[i].push_back(sample.seconds);
      if (maxRss) (*maxRss)[i] = std::max((*maxRss)[i], sample.maxRssKiB);
    }
  }
  std::vector<double> medians;
  for (const auto& t : times) medians.push_back(median(t));
  return medians;
}

void writeRandomFile(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 16);
  // A xorshift generator seeded from the size alone: the same size gives the same bytes in every
  // run. The state must not be zero, since xorshift would then yield only zeros.
  uint64_t state = 0x9e3779b97f4a7c15ull ^ bytes;
  for (size_t written = 0; written < bytes;) {
    for (uint64_t& word : block) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      word = state;
    }
    // A block is 65,536 words of 8 bytes, 512 KiB. The last chunk is cut to what is left, so a
    // 1,024-byte file takes one chunk of 1,024.
    size_t chunk = std::min(bytes - written, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
    written += chunk;
  }
  // A stream that fails stays failed, so this one check covers the open and the writes in the
  // loop.
  if (!out) cannotRun("cannot write " + path);
}

// Serves "/API/v4/register" with a fixed answer on its own port.
class Endpoint {
 public:
  // The handler keeps `this`, so the object has to stay where it was built. The constructor
  // returns only once the server is running, so url() can be used at once.
  explicit Endpoint(std::string answer) : answer_(std::move(answer)) {
    // The body is read and dropped by hand: httplib refuses forms over 8 KiB.
    server_.Post("/API/v4/register", [this](const httplib::Request&, httplib::Response& response,
                                            const httplib::ContentReader& reader) {
      // Returning true asks for the next piece; false would break off the request.
      reader([](const char*, size_t) { return true; });
      response.set_content(answer_, "application/octet-stream");
    });
    // The system picks a free port, so several endpoints can live side by side. Binding before the
    // thread starts makes the port known here.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until the server is stopped, hence a thread of its own.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Endpoint() {
    // Stop comes before join: the thread leaves its listening call only when stopped, and the join
    // would otherwise wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string answer_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// One line of the final table. `met` is worked out by the caller and not read from `target`, so a
// changed limit has to be changed in both.
struct Row {
  std::string goal;
  std::string figures;
  double ratio;
  std::string target;
  bool met;
};

// All arguments arrive as double, so formats may use only floating-point conversions; counts are
// printed with "%.0f". Arguments a format does not use are ignored, and text beyond 255 characters
// is cut.
std::string fmt(const char* format, double a, double b = 0, double c = 0) {
  char text[256];
  snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The machine's SHA-256 speed from memory, in bytes per second: one core,
// and all cores at once.
struct HashingSpeed {
  double oneCore = 0;
  double allCores = 0;
  unsigned threads = 0;
};

HashingSpeed measureHashingSpeed(bool quick, unsigned cpus) {
  std::string command = std::string(SHA256_SPEED) + " --seconds " + (quick ? "0.2" : "2") +
                        " --threads " + std::to_string(cpus);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) cannotRun("cannot run " + command);
  HashingSpeed speed;
  // A space in the format also matches a newline, so one call reads both lines. "one-core
  // 2000000000" followed by "all-cores 8 15000000000" fills three fields, and any other count is
  // an error.
  int got = fscanf(pipe, "one-core %lf all-cores %u %lf", &speed.oneCore, &speed.threads,
                   &speed.allCores);
  // pclose stands first in the condition so that the pipe is closed and the child reaped whatever
  // was read.
  if (pclose(pipe) != 0 || got != 3) cannotRun("cannot read the output of " + command);
  return speed;
}

std::string cpuName() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

Settings parse(int argc, char** argv) {
  Settings settings;
  // An option that takes a value matches only if an argument follows it; given last, it falls
  // through to the usage message. A repeated option overrides the earlier one.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick") {
      settings.quick = true;
    } else if (i + 1 < argc && arg == "--program") {
      settings.program = argv[++i];
    } else if (i + 1 < argc && arg == "--runs") {
      // Text that is not a number becomes 0 in atoi and is raised to 1, which keeps the list given
      // to median from being empty.
      settings.runs = std::max(1, atoi(argv[++i]));
    } else if (i + 1 < argc && arg == "--workdir") {
      settings.workdir = argv[++i];
    } else {
      cannotRun("usage: whole_process_bench --program PATH [--quick] [--runs N] [--workdir DIR]");
    }
  }
  if (settings.program.empty()) cannotRun("--program is required");
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s = parse(argc, argv);
  useLoopbackEnvironment();  // for every program spawned
  std::filesystem::create_directories(s.workdir);
  const std::string dir = s.workdir;
  gErrorLog = dir + "/last-stderr";
  const size_t bigSize = s.quick ? (8u << 20) : (1ull << 30);
  const size_t answerSize = s.quick ? (1u << 20) : (64u << 20);
  const int hashArgs = s.quick ? 200 : 20000;
  const int fileArgs = s.quick ? 30 : 3000;
  // An odd count makes the median a time that was really measured: the 26th of 51.
  const int smallRuns = s.quick ? 5 : 51;
  const std::vector<std::string> credentials = {"--apiKey", "K", "--apiCredential", "C"};

  fprintf(stderr, "preparing data in %s ...\n", dir.c_str());
  const std::string big = dir + "/big.bin", small = dir + "/small.bin";
  writeRandomFile(big, bigSize);
  writeRandomFile(small, 1024);
  std::vector<std::string> manyFiles;
  for (int i = 0; i < fileArgs; ++i) {
    manyFiles.push_back(dir + "/doc" + std::to_string(i));
    // These files are 4,096 bytes in quick and full runs alike, so those left by an earlier run
    // are used again.
    if (!std::filesystem::exists(manyFiles.back())) writeRandomFile(manyFiles.back(), 4096);
  }

  Endpoint small200("{}");
  Endpoint bigAnswer(std::string(answerSize, 'x'));
  // Builds a full command line with the program as element 0; goal H2 relies on that position to
  // swap in another program with the same arguments.
  auto register_ = [&](const std::string& url, std::vector<std::string> more) {
    std::vector<std::string> argv{s.program, "--server", url};
    argv.insert(argv.end(), credentials.begin(), credentials.end());
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  };
  std::vector<Row> rows;

  // 1. Digest throughput on one large file in the page cache.
  fprintf(stderr, "goal 1: digest throughput ...\n");
  std::vector<long> rss;
  std::vector<double> t =
      interleaved({{"quorvex-cli", register_(small200.url(), {"--submitFile", big})},
                   {"openssl dgst", {"openssl", "dgst", "-sha256", big}},
                   {"sha256sum", {"sha256sum", big}}},
                  s.runs, &rss);
  // Decimal gigabytes: 1 GiB is 1.074 GB, so a run of 0.5 s shows as 2.15 GB/s.
  double gb = bigSize / 1e9;
  rows.push_back({"1a digest vs openssl dgst -sha256",
                  fmt("%.3f s vs %.3f s (%.2f GB/s)", t[0], t[1], gb / t[0]), t[0] / t[1],
                  "<= 1.05", t[0] / t[1] <= 1.05});
  // The ratio is turned round here, the other tool's time over the program's, so higher is better:
  // 1.5 s against 0.5 s gives 3 and just meets the target.
  rows.push_back({"1b sha256sum vs digest", fmt("%.3f s vs %.3f s", t[2], t[0]), t[2] / t[0],
                  ">= 3", t[2] / t[0] >= 3});

  // 2. Peak memory: a large document against a 1 KiB one.
  fprintf(stderr, "goal 2: peak memory ...\n");
  std::vector<long> rssPair;
  // Only the peaks are wanted, so the returned medians are dropped. The `true` in each command
  // turns on the memory measurement.
  interleaved({{"large", register_(small200.url(), {"--submitFile", big}), true},
               {"1 KiB", register_(small200.url(), {"--submitFile", small}), true}},
              s.quick ? 1 : 3, &rssPair);
  // The ratio column of this row holds MiB, not a ratio: peaks of 9,000 and 8,200 KiB differ by
  // 800, shown as 0.781.
  double extraKiB = static_cast<double>(rssPair[0] - rssPair[1]);
  rows.push_back({"2 peak RSS, large file - 1 KiB file",
                  fmt("%.0f KiB vs %.0f KiB", rssPair[0], rssPair[1]), extraKiB / 1024.0,
                  "<= 1 MiB more", extraKiB <= 1024});

  // 3. Linear cost in the number of digests.
  fprintf(stderr, "goal 3: many digests ...\n");
  auto hashArgsFor = [&](int count) {
    std::vector<std::string> more;
    for (int i = 0; i < count; ++i) {
      char hex[65];
      // Each number gives a different digest of 64 hex digits, zero-padded; the 65th byte is for
      // the terminating null.
      snprintf(hex, sizeof hex, "%064x", i);
      more.push_back("--submitHashes");
      more.push_back(hex);
    }
    return register_(small200.url(), more);
  };
  // Ten times the digests at linear cost takes at most about ten times as long, less where
  // start-up weighs in. Quadratic cost would tend towards 100, so a limit of 12 tells them apart
  // with room for noise.
  t = interleaved({{"all hashes", hashArgsFor(hashArgs)}, {"a tenth", hashArgsFor(hashArgs / 10)}},
                  s.runs);
  rows.push_back({fmt("3a %.0f --submitHashes vs a tenth", hashArgs),
                  fmt("%.3f s vs %.3f s", t[0], t[1]), t[0] / t[1], "<= 12", t[0] / t[1] <= 12});
  auto fileArgsFor = [&](int count) {
    std::vector<std::string> more;
    for (int i = 0; i < count; ++i) {
      more.push_back("--submitFile");
      // `count` must not exceed `fileArgs`, the number of files made above.
      more.push_back(manyFiles[i]);
    }
    return register_(small200.url(), more);
  };
  t = interleaved({{"all files", fileArgsFor(fileArgs)}, {"a tenth", fileArgsFor(fileArgs / 10)}},
                  s.runs);
  rows.push_back({fmt("3b %.0f --submitFile vs a tenth", fileArgs),
                  fmt("%.3f s vs %.3f s", t[0], t[1]), t[0] / t[1], "<= 12", t[0] / t[1] <= 12});

  // 4. Linear cost in the size of the answer.
  fprintf(stderr, "goal 4: large answer ...\n");
  // The body curl posts in goals 4 and 5, with the same digest the program is given there.
  const std::string form =
      "name=quorvex-cli&contentType=applicaton%2Foctet-stream&store=false&hashes=" +
      std::string(64, 'a');
  // curl needs the full path, while the program gets only the base address through --server.
  const std::string bigUrl = bigAnswer.url() + "/API/v4/register";
  t = interleaved(
      {{"quorvex-cli", register_(bigAnswer.url(), {"--submitHashes", std::string(64, 'a')})},
       {"curl", {"curl", "-s", "-o", "/dev/null", "-H", "X-ApiKey: K C", "--data", form, bigUrl}}},
      s.runs);
  rows.push_back({fmt("4 %.0f MiB answer vs curl -s -o /dev/null", answerSize / 1048576.0),
                  fmt("%.3f s vs %.3f s", t[0], t[1]), t[0] / t[1], "<= 2", t[0] / t[1] <= 2});

  // 5. A small registration end to end.
  fprintf(stderr, "goal 5: small registration ...\n");
  const std::string smallUrl = small200.url() + "/API/v4/register";
  t = interleaved(
      {{"quorvex-cli", register_(small200.url(), {"--submitHashes", std::string(64, 'a')})},
       {"curl",
        {"curl", "-s", "-o", "/dev/null", "-H", "X-ApiKey: K C", "--data", form, smallUrl}}},
      smallRuns);
  rows.push_back({"5 small registration vs curl (median)",
                  fmt("%.2f ms vs %.2f ms", t[0] * 1e3, t[1] * 1e3), t[0] / t[1], "<= 1",
                  t[0] / t[1] <= 1});

  // H: hashing against the machine's limit, measured now: the time the
  // hashing alone would take at the SHA-256 speed of one core (one file)
  // or of all cores (many files), from memory.
  // The CPUs this process may run on (taskset -c 12-14 gives three): the
  // threads of the limit and the jobs of xargs, as the program counts them.
  const unsigned cpus = readCpus().usable;
  fprintf(stderr, "goal H: the machine's SHA-256 speed ...\n");
  const HashingSpeed speed = measureHashingSpeed(s.quick, cpus);
  fprintf(stderr, "goal H1: one large file against one core's limit ...\n");
  t = interleaved({{"quorvex-cli", register_(small200.url(), {"--submitFile", big})}}, s.runs);
  // Bytes over bytes per second: 1 GiB at 2 GB/s takes 0.537 s, so the limit of 1.05 allows the
  // whole run, start-up and request included, 0.564 s.
  double oneCoreLimit = bigSize / speed.oneCore;
  rows.push_back({"H1 register 1 GiB file vs one core's limit",
                  fmt("%.3f s vs %.3f s (%.2f GB/s)", t[0], oneCoreLimit, speed.oneCore / 1e9),
                  t[0] / oneCoreLimit, "<= 1.05", t[0] / oneCoreLimit <= 1.05});

  // `limitRatio` and `xargsRatio` are upper bounds on the program's time over the other;
  // `sha256sumRatio` is a lower bound on sha256sum's time over the program's.
  struct FileSet {
    const char* label;
    int count;
    size_t bytes;
    bool againstDigestsGiven;  // the limit is set beside the run minus registering the digests
    double limitRatio;
    double xargsRatio;
    double sha256sumRatio;
  };
  const FileSet sets[] = {
      {"16 x 128 MiB", 16, s.quick ? (1u << 20) : (128u << 20), false, 2.0, 0.75, 20},
      {"3,000 x 100 KiB", s.quick ? 300 : 3000, 100u << 10, true, 2.5, 1, 25}};
  for (const FileSet& set : sets) {
    fprintf(stderr, "goal H2: %s ...\n", set.label);
    std::vector<std::string> paths;
    std::string list;
    for (int i = 0; i < set.count; ++i) {
      // The size is part of the name, so sets of different sizes share the directory without
      // overwriting each other.
      paths.push_back(dir + "/set" + std::to_string(set.bytes) + "-" + std::to_string(i));
      // The size is checked as well as the name, so a file cut short by an interrupted run is
      // written again.
      if (!std::filesystem::exists(paths.back()) ||
          std::filesystem::file_size(paths.back()) != set.bytes)
        writeRandomFile(paths.back(), set.bytes);
      // Appends a single null character, the separator that xargs -0 expects; the string literal
      // "\0" would append nothing.
      list += paths.back() + '\0';
    }
    std::string listFile = dir + "/set" + std::to_string(set.bytes) + ".list";
    // The temporary stream is closed at the end of this statement, so the list is complete on disk
    // before xargs reads it.
    std::ofstream(listFile, std::ios::binary) << list;
    std::vector<std::string> submit;
    for (const std::string& path : paths) submit.insert(submit.end(), {"--submitFile", path});
    // As many digests as there are files, given ready-made: this run costs the start-up and the
    // request but no hashing, and can be subtracted below.
    std::vector<std::string> given;
    for (int i = 0; i < set.count; ++i) {
      char hex[65];
      snprintf(hex, sizeof hex, "%064x", i);
      given.insert(given.end(), {"--submitHashes", hex});
    }
    std::vector<std::string> sequential = register_(small200.url(), submit);
    sequential[0] = SEQUENTIAL_PROGRAM;
    std::vector<std::string> sha256sum{"sha256sum"};
    sha256sum.insert(sha256sum.end(), paths.begin(), paths.end());
    std::vector<long> peak;
    // The order here fixes the indexes used below: t[0] the program, t[1] digests given, t[2]
    // sequential, t[3] xargs, t[4] sha256sum. Only the first has its memory measured, so only
    // peak[0] is reported.
    t = interleaved({{"quorvex-cli", register_(small200.url(), submit), true},
                     {"digests given", register_(small200.url(), given)},
                     {"sequential", sequential},
                     {"xargs openssl",
                      {"xargs", "-0", "-a", listFile, "-P", std::to_string(cpus), "-n", "1",
                       "openssl", "dgst", "-sha256"}},
                     {"sha256sum", sha256sum}},
                    s.runs, &peak);
    // The cast comes first so that the product is made in floating point. 16 files of 128 MiB at
    // 16 GB/s give 0.134 s.
    double limit = static_cast<double>(set.bytes) * set.count / speed.allCores;
    // With many small files the request itself weighs in, so it is taken off: 0.05 s less 0.01 s
    // leaves 0.04 s, against a limit of 0.0192 s for 307.2 MB at 16 GB/s, a ratio of 2.08.
    double hashing = set.againstDigestsGiven ? t[0] - t[1] : t[0];
    rows.push_back(
        {std::string("H2 ") + set.label + (set.againstDigestsGiven ? " minus digests given" : "") +
             " vs all cores' limit",
         set.againstDigestsGiven ? fmt("%.3f s - %.3f s vs %.3f s", t[0], t[1], limit)
                                 : fmt("%.3f s vs %.3f s", t[0], limit),
         hashing / limit, fmt("<= %.2f", set.limitRatio), hashing / limit <= set.limitRatio});
    rows.push_back({std::string("H2a ") + set.label + " vs sequential",
                    fmt("%.3f s vs %.3f s", t[0], t[2]), t[0] / t[2], "<= 0.25",
                    t[0] / t[2] <= 0.25});
    rows.push_back({std::string("H2b ") + set.label + " vs xargs -P openssl",
                    fmt("%.3f s vs %.3f s", t[0], t[3]), t[0] / t[3],
                    fmt("<= %.2f", set.xargsRatio), t[0] / t[3] <= set.xargsRatio});
    rows.push_back({std::string("H2c sha256sum vs ") + set.label,
                    fmt("%.3f s vs %.3f s", t[4], t[0]), t[4] / t[0],
                    fmt(">= %.0f", set.sha256sumRatio), t[4] / t[0] >= set.sha256sumRatio});
    // Here too the ratio column holds MiB; the test itself is made in KiB.
    rows.push_back({std::string("H3 peak RSS, ") + set.label, fmt("%.0f KiB", peak[0]),
                    peak[0] / 1024.0, "<= 32 MiB", peak[0] <= 32 * 1024});
  }

  fprintf(stderr, "goal H4: usage error after a huge document ...\n");
  const std::string sparse = dir + "/sparse.bin";
  {
    std::ofstream(sparse, std::ios::binary).close();
    // Growing the file by its size writes no data, so on a file system with sparse files it takes
    // next to no space or time.
    std::filesystem::resize_file(sparse, s.quick ? (64ull << 20) : (8ull << 30));
  }
  // The first command must fail with status 1, its fourth field. Hashing 8 GiB at 2 GB/s would
  // take over 4 s, so a time under 50 ms shows that the arguments are checked before the document
  // is hashed.
  t = interleaved(
      {{"missing apiKey", {s.program, "--submitFile", sparse, "--server", "x"}, false, 1},
       {"--help", {s.program, "--submitFile", sparse, "--help"}}},
      smallRuns);
  // The ratio column holds milliseconds, while the test compares seconds, hence 0.05.
  rows.push_back({"H4 missing apiKey after an 8 GiB document",
                  fmt("%.2f ms (--help: %.2f ms)", t[0] * 1e3, t[1] * 1e3), t[0] * 1e3, "< 50 ms",
                  t[0] < 0.05});

  printf("%s, %u CPUs; SHA-256 from memory: one core %.2f GB/s, %u threads %.2f GB/s\n",
         cpuName().c_str(), cpus, speed.oneCore / 1e9, speed.threads, speed.allCores / 1e9);
  // The column widths match those in the row format below; change them together.
  printf("%-60s | %-36s | %8s | %-14s | %s\n", "goal", "figures", "ratio", "target", "result");
  printf("%s\n", std::string(140, '-').c_str());
  for (const Row& row : rows)
    printf("%-60s | %-36s | %8.3f | %-14s | %s\n", row.goal.c_str(), row.figures.c_str(), row.ratio,
           row.target.c_str(), row.met ? "met" : "missed");
  printf("(%s run: %d interleaved runs per comparison, %d for goal 5)\n",
         s.quick ? "quick" : "full", s.runs, smallRuns);
  return 0;
}
