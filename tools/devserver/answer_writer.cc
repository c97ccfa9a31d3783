// SPDX-License-Identifier: MIT
#include "devserver/answer_writer.h"

#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "devserver/log.h"
#include "devserver/network.h"

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// The status line and headers of `answer`, with `connection` as the
// Connection header (none when null); a streamed answer is chunked or
// ends with the close, any other has its length.  Then the body, unless
// `withBody` is false; all made in one room.
std::string statusAndHeaders(const HttpAnswer& answer, const char* connection, bool streamed,
                             bool chunked, bool withBody) {
  // The status line, the fixed headers and the length: under 160 bytes.
  size_t room = 160 + (withBody ? answer.body.size() : 0);
  for (const auto& [name, value] : answer.headers) room += name.size() + value.size() + 4;
  std::string out;
  out.reserve(room);
  out += "HTTP/1.1 ";
  out += std::to_string(answer.status);
  out += ' ';
  out += reasonPhrase(answer.status);
  out += "\r\nContent-Type: application/json\r\n";
  if (connection != nullptr) out.append("Connection: ").append(connection).append("\r\n");
  for (const auto& [name, value] : answer.headers)
    out.append(name).append(": ").append(value).append("\r\n");
  if (chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (!streamed) {
    out += "Content-Length: ";
    out += std::to_string(answer.body.size());
    out += "\r\n";
  }
  out += "\r\n";
  if (withBody) out += answer.body;
  return out;
}

std::string hexLength(size_t n) {
  char text[24];
  snprintf(text, sizeof text, "%zx\r\n", n);
  return text;
}

}  // namespace

std::string wholeAnswer(const HttpAnswer& answer, const char* connection) {
  return statusAndHeaders(answer, connection, false, false, true);
}

bool AnswerWriter::begin(HttpAnswer answer, bool close, bool http11, bool headOnly) {
  if (inFlight_ != nullptr && !counted_) inFlight_->begin();
  counted_ = inFlight_ != nullptr;
  stream_ = std::move(answer.stream);
  bool streamed = static_cast<bool>(stream_);
  chunked_ = streamed && http11;
  if (streamed && !http11) close = true;  // the end of the answer is the close
  out_ = statusAndHeaders(answer,
                          close    ? "close"
                          : http11 ? nullptr
                                   : "keep-alive",
                          streamed, chunked_, !streamed && !headOnly);
  if (headOnly) stream_ = nullptr;
  startedAt_ = Clock::now();
  takenAt_ = startedAt_;
  sent_ = 0;
  taken_ = 0;
  return close;
}

// What the peer has taken of the answer: what it acknowledged where the
// system tells, else what was handed to the system, which may hold
// megabytes of it for a peer that reads slowly.
size_t AnswerWriter::takenSoFar() const {
  if (sent_ == 0) return 0;
  long queued = unacknowledgedBytes(socket_.native_handle());
  if (queued < 0) return sent_;
  return sent_ - std::min(sent_, static_cast<size_t>(queued));
}

void AnswerWriter::look(Clock::time_point now) {
  size_t taken = takenSoFar();
  if (taken > taken_) {
    taken_ = taken;
    takenAt_ = now;
  }
}

void AnswerWriter::clear() {
  uncount();
  stream_ = nullptr;
  out_ = std::string();
}

void AnswerWriter::uncount() {
  if (counted_) inFlight_->end();
  counted_ = false;
}

void AnswerWriter::writeFrom(std::shared_ptr<Owner> owner, size_t from) {
  if (!owner->answerInTime()) return;
  socket_.async_write_some(asio::buffer(out_) + from, [this, owner = std::move(owner), from](
                                                          const error_code& error, size_t n) {
    sent_ += n;
    if (owner->closed()) return;
    if (error) return owner->broken();
    if (from + n < out_.size()) return writeFrom(owner, from + n);
    nextPiece(owner);
  });
}

void AnswerWriter::nextPiece(std::shared_ptr<Owner> owner) {
  if (!stream_) return owner->answerWritten();
  StreamStep step = StreamStep::kFailed;
  std::string piece;
  try {
    step = stream_(piece);
  } catch (...) {
    logLine("http: an answer could not be made");
  }
  if (step == StreamStep::kFailed) return owner->broken();  // no last chunk
  if (step == StreamStep::kEnd) {
    stream_ = nullptr;
    if (!chunked_) return owner->answerWritten();
    out_ = "0\r\n\r\n";
    return writeFrom(std::move(owner), 0);
  }
  if (piece.empty()) return nextPiece(std::move(owner));
  out_ = chunked_ ? hexLength(piece.size()) + piece + "\r\n" : std::move(piece);
  writeFrom(std::move(owner), 0);
}
