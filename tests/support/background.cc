#include "background.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
  char errTemplate[] = "/tmp/quorvex-background-XXXXXX";
  int errFd = mkstemp(errTemplate);
  errPath_ = errTemplate;
  int out[2];
  if (errFd < 0 || pipe(out) != 0) throw std::runtime_error("cannot set up a background process");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    dup2(errFd, 2);
    close(out[0]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    perror("execv");
    _exit(127);
  }
  close(out[1]);
  close(errFd);
  char c;
  pollfd ready{out[0], POLLIN, 0};
  while (poll(&ready, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') firstLine_ += c;
  close(out[0]);
}

BackgroundProcess::~BackgroundProcess() {
  stop();
  unlink(errPath_.c_str());
}

int BackgroundProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // A server that ignores SIGTERM fails the test instead of hanging it.
    for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; ++waited) {
      if (waited == 1000) kill(pid_, SIGKILL);
      usleep(10000);
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
  }
  return status_;
}

std::string BackgroundProcess::errorOutput() const {
  std::ifstream in(errPath_);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}
