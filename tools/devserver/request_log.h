// SPDX-License-Identifier: MIT
// What a connection says in the server's log: one line for each request
// when it ends ("ADDRESS METHOD PATH STATUS", with "(connection ended
// early)" when it ended before its answer was out), and one for a
// connection cut in a phase.  Every field from outside is escaped; a
// method is shown shorter than the other fields.
//
// Threads and lifetime: a log belongs to one session and is used only on
// its thread; the lines go through log.h, which any thread may use.
#pragma once

#include <string>
#include <utility>

class RequestLog {
 public:
  explicit RequestLog(std::string remote) : remote_(std::move(remote)) {}

  // The client's address, as the service is told it.
  const std::string& remote() const { return remote_; }
  // A request began: its line is written when it ends.
  void open(std::string method, std::string path);
  void answered(int status) { status_ = status; }
  // Writes the open request's line, if there is one.
  void close(bool complete);
  // The connection is cut, for `why`.
  void cut(const char* why) const;

 private:
  std::string remote_;
  bool open_ = false;
  std::string method_;
  std::string path_;
  int status_ = 0;
};
