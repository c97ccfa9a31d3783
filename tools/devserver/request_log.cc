// SPDX-License-Identifier: MIT
#include "devserver/request_log.h"

#include <cstddef>
#include <string>

#include "devserver/log.h"

namespace {

// A method is shorter than the other fields of a request's log line.
constexpr size_t kMethodShown = 100;

}  // namespace

void RequestLog::open(std::string method, std::string path) {
  open_ = true;
  method_ = std::move(method);
  path_ = std::move(path);
  status_ = 0;
}

void RequestLog::close(bool complete) {
  if (!open_) return;
  open_ = false;
  // Made in a room each thread keeps: one line a request.
  thread_local std::string line;
  line.clear();
  appendForLog(line, remote_);
  line += ' ';
  appendForLog(line, method_, kMethodShown);
  line += ' ';
  appendForLog(line, path_);
  line += ' ';
  line += status_ != 0 ? std::to_string(status_) : "-";
  if (!complete) line += " (connection ended early)";
  logLine(line);
}

void RequestLog::cut(const char* why) const {
  logLine(escapeForLog(remote_) + " - - " + why + ", connection cut");
}
