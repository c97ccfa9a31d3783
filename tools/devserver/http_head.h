// SPDX-License-Identifier: MIT
// The judging of a request head: the request line and headers, read by
// Boost.Beast's parser and held to HTTP's rules the parser leaves to its
// caller.  Every refusal is the service's JSON, whatever the parser's
// error was.  Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devserver/http_message.h"

// The end of the head at the start of `bytes`, past its blank line (CR LF
// CR LF, or bare LFs), or 0 while it is incomplete.  `from` is where new
// bytes start: what came before holds no end.
size_t headEnd(std::string_view bytes, size_t from = 0);

// How many bytes of empty lines (CR LF, or a bare LF) lead `bytes`: HTTP
// lets a client send them before a request line, which the server skips.
size_t leadingEmptyLines(std::string_view bytes);

// A head the server may serve.
struct RequestHead {
  // All but the remote address and the body; the path is that of an
  // absolute-form target ("http://host/path") too.
  HttpRequest request;
  bool http11 = false;
  bool keepAlive = false;
  bool chunked = false;  // Transfer-Encoding given (with no Content-Length)
  // "Expect: 100-continue" in an HTTP/1.1 request: the client waits for a
  // 100 (Continue) before it sends the body.
  bool expectContinue = false;
  uint64_t contentLength = 0;
};

// What readHead found: a head, or a refusal (400, 413, 431 or 505).  The
// method and target of the request line, as far as they could be told,
// are for the log either way.
struct HeadVerdict {
  std::optional<RequestHead> head;
  HttpAnswer refusal;
  std::string method = "-";
  std::string target = "-";
};

// Judges `head` (the bytes up to and with the blank line, or all that
// came when it is over `maxHeadBytes`).
HeadVerdict readHead(std::string_view head, size_t maxHeadBytes);

// `target` before its "?", percent-decoded, except %00: a path that holds
// it is taken for no endpoint.
std::string decodePath(std::string_view target);
