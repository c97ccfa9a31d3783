// SPDX-License-Identifier: MIT
// quorvex-devserver: a local stand-in of the registration service, for
// trying quorvex-cli and developing scripts without an account or network.

#include <httplib.h>
#include <signal.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "callback_sender.h"
#include "options.h"
#include "registry.h"
#include "service.h"

namespace {

void logRequest(const httplib::Request& request, const httplib::Response& response) {
  fprintf(stderr, "%s %s %s %s %d\n", utcTimestamp().c_str(), request.remote_addr.c_str(),
          request.method.c_str(), request.path.c_str(), response.status);
}

}  // namespace

int main(int argc, char** argv) {
  DevServerOptions options = parseDevServerOptions(argc, argv);

  // Signals are taken by one thread with sigwait, which stops the server.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    Registry registry(options.storePath);
    CallbackSender callbacks(options.allowRemoteCallbacks);
    RegistrationService service(options, registry, callbacks);
    httplib::Server server;
    service.mount(server);
    server.set_logger(logRequest);

    int port = options.port == 0
                   ? server.bind_to_any_port("127.0.0.1")
                   : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port < 0) {
      fprintf(stderr, "quorvex-devserver: cannot listen on 127.0.0.1:%d\n", options.port);
      return 1;
    }
    printf("http://127.0.0.1:%d%s\n", port, options.base.c_str());
    fflush(stdout);

    // stop() is lost on a server that has not started listening yet, so the
    // stopper waits for that, unless listening is already over.
    std::atomic<bool> listening{true};
    std::thread stopper([&server, &stopSignals, &listening] {
      int received = 0;
      sigwait(&stopSignals, &received);
      while (listening && !server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (listening) fprintf(stderr, "quorvex-devserver: stopping on signal %d\n", received);
      server.stop();
    });
    bool listened = server.listen_after_bind();
    listening = false;
    kill(getpid(), SIGTERM);  // wakes the stopper if no signal came
    stopper.join();
    if (!listened) {
      fprintf(stderr, "quorvex-devserver: the server failed\n");
      return 1;
    }
  } catch (const std::exception& error) {
    fprintf(stderr, "quorvex-devserver: %s\n", error.what());
    return 1;
  }
  return 0;
}
