// SPDX-License-Identifier: MIT
// quorvex-devserver: a local stand-in of the registration service, for
// trying quorvex-cli and developing scripts without an account or network.

#include <curl/curl.h>
#if QUORVEX_HAVE_MALLOPT
#include <malloc.h>
#endif
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "devserver/callback_sender.h"
#include "devserver/http_server.h"
#include "devserver/log.h"
#include "devserver/network.h"
#include "devserver/options.h"
#include "devserver/service.h"
#include "devserver/store/sqlite_store.h"

namespace {

// Set once a stop signal arrived while serving.
std::mutex stopMutex;
std::condition_variable stopRequested;
bool serving = false;
int stopSignal = 0;

// The signals that stop the server (a closed terminal's SIGHUP, a
// keyboard's SIGINT and SIGQUIT, SIGTERM), and those that would end it
// for nothing it does (SIGUSR1, SIGUSR2), which are only logged.
constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int kIgnoredSignals[] = {SIGUSR1, SIGUSR2};

bool isStopSignal(int signal) {
  for (int stop : kStopSignals)
    if (signal == stop) return true;
  return false;
}

// The signals watchSignals takes, blocked in every thread.
sigset_t watchedSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int stop : kStopSignals) sigaddset(&signals, stop);
  for (int ignored : kIgnoredSignals) sigaddset(&signals, ignored);
  return signals;
}

// Takes the stop signals at every moment: before serving starts (the
// store may take long to open) one ends the process at once, which loses
// nothing since nothing was acknowledged yet; while serving it asks main
// to shut down in order.  The others are logged and ignored.
void watchSignals(sigset_t signals) {
  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    if (!isStopSignal(received)) {
      logLine("quorvex-devserver: signal " + std::to_string(received) + " ignored");
      continue;
    }
    std::lock_guard<std::mutex> lock(stopMutex);
    logLine("quorvex-devserver: stopping on signal " + std::to_string(received));
    if (!serving) _exit(0);
    stopSignal = received;
    stopRequested.notify_all();
  }
}

#ifdef QUORVEX_DEVSERVER_FLIP_RESOLVER
// For tests only: a name whose address changes after the first lookup, as
// a hostile DNS server would answer.  A callback must go where the check
// looked, never to where a second lookup would lead.
// And a name whose name server never answers, and names that never
// resolve (RFC 6761), answered at once rather than asked of the network.
std::vector<std::string> flipResolver(const std::string& host) {
  static std::atomic<int> lookups{0};
  if (host == "silent.test") {
    logLine("test resolver: silent.test asked, never answered");  // the lookup is under way
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (host.size() >= 8 && host.compare(host.size() - 8, 8, ".invalid") == 0) return {};
  if (host != "flip.test") return resolveHost(host);
  return {lookups++ == 0 ? "127.0.0.1" : "192.0.2.1"};
}
#endif

// As many connections as the descriptor limit allows, raised as far as
// it may be, up to 4,000, and at most `asked` when that is not 0: each
// connection is a descriptor, and a few hundred idle ones must not keep a
// real request out.  Where the event loop can watch fewer descriptors
// (select), the limit is lowered to that: a connection past it is then
// refused by accept, which pauses.
unsigned connectionLimit(unsigned asked) {
  constexpr rlim_t kWanted = 4000, kReserve = 96;
  const size_t watchable = mostWatchableDescriptors();
  const rlim_t wanted =
      watchable < kWanted + kReserve ? static_cast<rlim_t>(watchable) : kWanted + kReserve;
  struct rlimit limit;
  unsigned allowed = 100;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    bool pastWatchable = watchable != SIZE_MAX && limit.rlim_cur > static_cast<rlim_t>(watchable);
    if (limit.rlim_cur < wanted || pastWatchable) {
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
      setrlimit(RLIMIT_NOFILE, &limit);
      getrlimit(RLIMIT_NOFILE, &limit);
    }
    allowed = limit.rlim_cur <= 2 * kReserve
                  ? 16
                  : static_cast<unsigned>(std::min<rlim_t>(kWanted, limit.rlim_cur - kReserve));
  }
  return asked != 0 ? std::min(allowed, asked) : allowed;
}

std::string serverUrl(const DevServerOptions& options, int port) {
  bool v6 = options.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(port) +
         options.access.base;
}

}  // namespace

int main(int argc, char** argv) {
  DevServerOptions options = parseDevServerOptions(argc, argv);
  // Large blocks straight from the kernel and back to it when freed: with
  // glibc's moving threshold, each server thread's arena would keep the
  // largest request it has seen.
#if QUORVEX_HAVE_MALLOPT
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  // SQLite's count of the memory it holds takes a global lock on every
  // allocation; nothing here reads it (the store is bounded by its page
  // count), so every commit would pay for it in vain.  It must be set
  // before SQLite starts.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

  sigset_t signals = watchedSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  std::thread(watchSignals, signals).detach();

  curl_global_init(CURL_GLOBAL_DEFAULT);
  try {
    SqliteStore store(options.storePath, options.memoryStoreLimit, options.storeLockWait,
                      options.storeCheckPeriod);
    int port = 0;
    int listener = listenOn(options.host, options.port, &port);
#ifdef QUORVEX_DEVSERVER_FLIP_RESOLVER
    Resolver resolver = flipResolver;
#else
    Resolver resolver = resolveHost;
#endif
    // Judged by the address the listener is bound to.
    CallbackSender callbacks(callbackReach(boundAddress(listener), options.allowRemoteCallbacks,
                                           options.allowLoopbackCallbacks),
                             resolver, CallbackSender::kDefaultInFlight, options.callbackDeadline);
    // A server thread commits together the registrations its connections
    // bring at one moment.
    store.deferCommits(HttpServer::afterPendingEvents);
    RegistrationService service(options.access, store, callbacks);
    // A large body's form is read off the server's event loops.
    service.readLargeBodiesOffLoop(HttpServer::offLoop);
    {
      // Closes the listener when done.
      options.http.maxConnections = connectionLimit(options.maxConnections);
      HttpServer server(service, options.http, listener);
      printf("%s\n", serverUrl(options, port).c_str());
      fflush(stdout);
      std::unique_lock<std::mutex> lock(stopMutex);
      serving = true;
      stopRequested.wait(lock, [] { return stopSignal != 0; });
      // Registrations in the store's hands end now, answered 503.
      store.stop();
    }
  } catch (const std::exception& error) {
    fprintf(stderr, "quorvex-devserver: %s\n", error.what());
    return 1;
  }
  return 0;
}
