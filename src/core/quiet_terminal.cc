// SPDX-License-Identifier: MIT
#include "core/quiet_terminal.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "core/descriptor_io.h"

namespace {

// Ending the run: the terminal as it was, then the signal's own action.
// Stopping the job (SIGTSTP, SIGTTIN): the same while stopped, and quiet
// again once continued.
const int kSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
                        SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGTSTP, SIGTTIN};
constexpr size_t kSignalCount = sizeof kSignals / sizeof *kSignals;

// What the handlers need, all set before they are installed.
int terminalFd = -1;
struct termios shownSettings;  // as the terminal was
struct termios quietSettings;  // while the line is read
struct sigaction previousActions[kSignalCount];
bool handled[kSignalCount];
volatile sig_atomic_t lineBeingRead = 0;  // whether the terminal is to be quiet

void onSignal(int signo);

void handleHere(int signo) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
}

// Async-signal-safe throughout.  The signal goes to what would have had
// it (its default action: the process ends or stops), unblocked here so
// that it is delivered at once; should that return, the line is read on.
void onSignal(int signo) {
  size_t i = 0;
  while (i < kSignalCount && kSignals[i] != signo) ++i;
  if (i == kSignalCount) return;
  int savedErrno = errno;  // the interrupted code's
  tcsetattr(terminalFd, TCSANOW, &shownSettings);
  sigaction(signo, &previousActions[i], nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signo);
  if (lineBeingRead) {  // else the guard has put back what was there
    handleHere(signo);
    tcsetattr(terminalFd, TCSANOW, &quietSettings);
  }
  errno = savedErrno;
}

// The handlers while the line is read; a signal the run was started with
// ignored stays ignored.
class SignalGuard {
 public:
  SignalGuard() {
    for (size_t i = 0; i < kSignalCount; ++i) {
      handled[i] = sigaction(kSignals[i], nullptr, &previousActions[i]) == 0 &&
                   previousActions[i].sa_handler != SIG_IGN;
      if (handled[i]) handleHere(kSignals[i]);
    }
  }
  ~SignalGuard() {
    for (size_t i = 0; i < kSignalCount; ++i)
      if (handled[i]) sigaction(kSignals[i], &previousActions[i], nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
};

// Echo off for the guard's life, the terminal as it was after.
class EchoOff {
 public:
  explicit EchoOff(int fd) {
    if (tcgetattr(fd, &shownSettings) != 0) return;
    terminalFd = fd;
    quietSettings = shownSettings;
    quietSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quietSettings.c_lflag |= ICANON | ECHONL;
    quietSettings.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
    quietSettings.c_iflag |= ICRNL;
    signals_.emplace();
    lineBeingRead = 1;
    // What was typed ahead was shown: it is no part of the secret.
    quiet_ = tcsetattr(fd, TCSAFLUSH, &quietSettings) == 0;
  }
  ~EchoOff() {
    lineBeingRead = 0;
    if (quiet_) tcsetattr(terminalFd, TCSAFLUSH, &shownSettings);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  std::optional<SignalGuard> signals_;
  bool quiet_ = false;
};

}  // namespace

bool readLineWithoutEcho(int fd, size_t maxBytes, std::string* line) {
  EchoOff quiet(fd);
  char chunk[4096];
  for (;;) {
    ssize_t got = readWaiting(fd, chunk, sizeof chunk);
    if (got < 0) return false;
    if (got == 0) return true;
    const void* newline = memchr(chunk, '\n', static_cast<size_t>(got));
    size_t used = newline ? static_cast<size_t>(static_cast<const char*>(newline) - chunk) + 1
                          : static_cast<size_t>(got);
    if (line->size() + used > maxBytes) return false;
    line->append(chunk, used);
    if (newline) return true;
  }
}
