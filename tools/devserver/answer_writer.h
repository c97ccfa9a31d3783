// SPDX-License-Identifier: MIT
// Writes a connection's answers, one at a time: the status line and
// headers, then the body whole, or piece by piece as its stream makes them
// (chunked on HTTP/1.1, else ended by the close), a write at a time, so
// that what was handed to the system is known to the byte and what the
// peer took of it can be told.  Whether the answer is still in time is its
// owner's to judge, before every write.
//
// Threads and lifetime: a writer belongs to one session, is used only on
// that session's thread, and refers to the session's socket, which
// outlives it; a write in flight holds the owner as connection_owner.h
// says of a wait.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "devserver/answers_in_flight.h"
#include "devserver/connection_owner.h"
#include "devserver/http_message.h"

// The bytes of `answer` whole, with `connection` as its Connection header
// (none when null), for an answer written without a writer.
std::string wholeAnswer(const HttpAnswer& answer, const char* connection);

class AnswerWriter {
 public:
  using Clock = std::chrono::steady_clock;

  // The session an answer is written for.
  class Owner : public virtual ConnectionOwner {
   public:
    // Before each write; false when the owner cut the answer.
    virtual bool answerInTime() = 0;
    // The answer's last byte is out.
    virtual void answerWritten() = 0;
  };

  // An answer from `begin` to `clear` (or the writer's end) is counted
  // in `inFlight`, when given.
  explicit AnswerWriter(boost::asio::ip::tcp::socket& socket,
                        AnswersInFlight::Count* inFlight = nullptr)
      : socket_(socket), inFlight_(inFlight) {}
  ~AnswerWriter() { uncount(); }
  AnswerWriter(const AnswerWriter&) = delete;
  AnswerWriter& operator=(const AnswerWriter&) = delete;

  // Sets out `answer`, framed for an HTTP/1.1 peer or not; `headOnly`
  // (a HEAD request) leaves the body out.  Returns whether the connection
  // closes after it: `close`, or a stream to a peer that knows no chunks.
  bool begin(HttpAnswer answer, bool close, bool http11, bool headOnly);

  // Writes what `begin` set out, then calls `owner` back.
  void write(std::shared_ptr<Owner> owner) { writeFrom(std::move(owner), 0); }

  // Looks how much the peer has taken, and notes when that last grew.
  void look(Clock::time_point now);
  Clock::time_point startedAt() const { return startedAt_; }
  Clock::time_point takenAt() const { return takenAt_; }
  size_t taken() const { return taken_; }

  // Drops what is left of the answer, and the memory it held.
  void clear();

 private:
  void writeFrom(std::shared_ptr<Owner> owner, size_t from);
  void nextPiece(std::shared_ptr<Owner> owner);
  size_t takenSoFar() const;
  void uncount();

  boost::asio::ip::tcp::socket& socket_;
  AnswersInFlight::Count* inFlight_;
  bool counted_ = false;  // in inFlight_
  bool chunked_ = false;
  std::function<StreamStep(std::string&)> stream_;
  std::string out_;   // being written
  size_t sent_ = 0;   // handed to the system
  size_t taken_ = 0;  // by the peer, when last looked at
  Clock::time_point startedAt_;
  Clock::time_point takenAt_;  // when taken_ last grew
};
