// SPDX-License-Identifier: MIT
#include "devserver/http_head.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "core/percent_decoding.h"

namespace http = boost::beast::http;

namespace {

// The trailing CR goes too, since callers cut lines at '\n' and leave it on.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

HttpAnswer badRequest(const std::string& message) { return jsonError(400, "bad request", message); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// RFC 3986's unreserved and sub-delims characters.
bool isHostCharacter(char c) {
  return isAlpha(c) || isDigit(c) ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Whether `authority` is what a Host header, or the authority of an
// absolute-form target, may be (RFC 9112 section 3.2): an IP literal in
// brackets, or a name (IPv4 addresses included) with percent escapes, then
// an optional port; empty too.  No user information.
bool isValidHost(std::string_view authority) {
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : authority.substr(1, close - 1))
      if (!isHostCharacter(c) && c != ':') return false;
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.substr(rest.empty() ? 0 : 1);
  } else {
    size_t colon = authority.find(':');
    std::string_view name = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    for (size_t i = 0; i < name.size(); ++i) {
      char escaped = 0;
      if (percentEscapeAt(name, i, &escaped)) {
        i += 2;
      } else if (!isHostCharacter(name[i])) {
        return false;
      }
    }
  }
  for (char c : port)
    if (!isDigit(c)) return false;
  return true;
}

// An absolute-form target ("http://host:port/path?query", RFC 9112
// section 3.2.2), which a server must take: its authority, and its path
// and query ("/" when the path is empty).  False when `target` is not one.
bool splitAbsoluteForm(std::string_view target, std::string_view* authority, std::string* rest) {
  size_t colon = target.find("://");
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = target.substr(0, colon);
  bool http = (scheme.size() == 4 && strncasecmp(scheme.data(), "http", 4) == 0) ||
              (scheme.size() == 5 && strncasecmp(scheme.data(), "https", 5) == 0);
  if (!http) return false;
  std::string_view after = target.substr(colon + 3);
  size_t end = after.find_first_of("/?");
  *authority = after.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : after.substr(end);
  *rest = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  return true;
}

bool isNamed(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() && strncasecmp(name.data(), wanted.data(), name.size()) == 0;
}

// What the parser takes as it stands, or leaves to its caller, but HTTP
// forbids or this server refuses otherwise: a version other than 1.0 and
// 1.1 (505, where the parser would only say "bad version"), a folded
// header line, a Content-Length that is no single number or too large to
// hold (413), or one beside a Transfer-Encoding.
std::optional<HttpAnswer> refuseRawHead(std::string_view head) {
  size_t lineEnd = head.find('\n');
  std::string_view requestLine = trim(head.substr(0, lineEnd));
  size_t lastSpace = requestLine.rfind(' ');
  std::string_view version =
      lastSpace == std::string_view::npos ? std::string_view() : requestLine.substr(lastSpace + 1);
  if (version.substr(0, 5) != "HTTP/" || requestLine.find(' ') == lastSpace)
    return badRequest("not an HTTP request line");
  if (version != "HTTP/1.1" && version != "HTTP/1.0")
    return jsonError(505, "http version not supported",
                     "only HTTP versions 1.0 and 1.1 are served");
  size_t lengths = 0;
  bool encoded = false;
  for (size_t start = lineEnd + 1; start < head.size();) {
    size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line == "\r") break;  // the blank line
    if (line.front() == ' ' || line.front() == '\t') return badRequest("a folded header line");
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return badRequest("a header line that is no header");
    std::string_view name = line.substr(0, colon);
    encoded = encoded || isNamed(name, "Transfer-Encoding");
    if (!isNamed(name, "Content-Length")) continue;
    if (++lengths > 1) return badRequest("more than one Content-Length header");
    std::string_view value = trim(line.substr(colon + 1));
    bool digits = !value.empty();
    for (char c : value) digits = digits && c >= '0' && c <= '9';
    if (!digits) return badRequest("the Content-Length is not a number");
    // Compared as digits, never overflowed.
    const std::string_view kLargest = "18446744073709551614";
    while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
    if (value.size() > kLargest.size() || (value.size() == kLargest.size() && value > kLargest))
      return jsonError(413, "too large", "the request body is too large");
  }
  // Whatever the coding says (chunked, identity, an unknown one, nothing),
  // the two framings together are refused, in either order (RFC 9112
  // section 6.3).
  if (encoded && lengths > 0) return badRequest("a Content-Length beside a Transfer-Encoding");
  return std::nullopt;
}

// "64 KiB", "1 MiB", "1000 bytes": the bound as a person reads it.
std::string sizeText(size_t bytes) {
  constexpr size_t kKiB = 1024, kMiB = kKiB * kKiB;
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

HttpAnswer headTooLarge(size_t maxHeadBytes) {
  return jsonError(431, "headers too large", "the request head is over " + sizeText(maxHeadBytes));
}

// The parser's own errors, as the service's refusals.
HttpAnswer refusalFor(const boost::system::error_code& error, size_t maxHeadBytes) {
  if (error == http::error::header_limit) return headTooLarge(maxHeadBytes);
  if (error == http::error::body_limit)
    return jsonError(413, "too large", "the request body is too large");
  if (error == http::error::bad_version)
    return badRequest("not a request line of HTTP version 1.0 or 1.1");
  if (error == http::error::bad_method) return badRequest("not a method");
  if (error == http::error::bad_target) return badRequest("not a request target");
  if (error == http::error::bad_field) return badRequest("a header line that is no header");
  if (error == http::error::bad_value) return badRequest("a header value HTTP does not allow");
  if (error == http::error::bad_content_length)
    return badRequest("a Content-Length HTTP does not allow");
  if (error == http::error::bad_transfer_encoding)
    return badRequest("a Transfer-Encoding HTTP does not allow, or one beside a Content-Length");
  if (error == http::error::bad_line_ending) return badRequest("a line not ended by CR LF");
  return badRequest("not an HTTP request head");
}

// The head with each bare LF made CR LF, as HTTP lets a server read it;
// a bare CR stays, for the parser to refuse.
std::string withCrLf(std::string_view head) {
  std::string text;
  text.reserve(head.size() + 64);
  for (size_t i = 0; i < head.size(); ++i) {
    // The test for i == 0 comes first so that head[i - 1] is not read before the start. "a\nb\r\n"
    // becomes "a\r\nb\r\n"; an existing CR LF is not doubled.
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) text += '\r';
    text += head[i];
  }
  return text;
}

// A verdict with the method and target of the request line at the start
// of `head`, as far as they can be told, for the log.
HeadVerdict namedForTheLog(std::string_view head) {
  HeadVerdict verdict;
  std::string_view requestLine = trim(head.substr(0, head.find('\n')));
  size_t space = requestLine.find(' ');
  verdict.method = std::string(requestLine.substr(0, space));
  if (space != std::string_view::npos) {
    std::string_view rest = requestLine.substr(space + 1);
    verdict.target = std::string(rest.substr(0, rest.rfind(' ')));
  }
  return verdict;
}

// The refusal of a request whose host (its Host header, and the authority
// of an absolute-form target) is missing, given twice or no host.
std::optional<HttpAnswer> refuseHost(const HttpRequest& request, bool http11, bool absolute,
                                     std::string_view authority) {
  size_t hosts = request.headerCount("Host");
  if (hosts > 1 || (hosts == 0 && http11))
    return badRequest(hosts > 1 ? "more than one Host header"
                                : "an HTTP/1.1 request needs a Host header");
  if (hosts == 1 && !isValidHost(trim(*request.header("Host"))))
    return badRequest("a Host header that is no host");
  if (absolute && (authority.empty() || !isValidHost(authority)))
    return badRequest("a request target whose authority is no host");
  return std::nullopt;
}

}  // namespace

size_t leadingEmptyLines(std::string_view bytes) {
  size_t at = 0;
  for (;;) {
    if (at < bytes.size() && bytes[at] == '\n') {
      at += 1;
    } else if (at + 1 < bytes.size() && bytes[at] == '\r' && bytes[at + 1] == '\n') {
      at += 2;
    } else {
      return at;
    }
  }
}

// Lets a caller skip the first `from` bytes it has already searched, less two, because the end may
// straddle the old and new bytes. If 17 bytes ended in "\r\n\r", the search resumes at 15, finds
// that '\n', and with the new '\n' at 17 returns 18.
size_t headEnd(std::string_view bytes, size_t from) {
  size_t start = from > 2 ? from - 2 : 0;
  for (size_t at = bytes.find('\n', start); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') return at + 3;
  }
  return 0;
}

std::string decodePath(std::string_view target) {
  PercentDecoding path;
  path.keepsNulEscaped = true;
  return percentDecode(target.substr(0, target.find('?')), path);
}

HeadVerdict readHead(std::string_view head, size_t maxHeadBytes) {
  HeadVerdict verdict = namedForTheLog(head);
  if (head.size() > maxHeadBytes) {
    verdict.refusal = headTooLarge(maxHeadBytes);
    return verdict;
  }
  if (std::optional<HttpAnswer> refused = refuseRawHead(head)) {
    verdict.refusal = std::move(*refused);
    return verdict;
  }
  std::string text = withCrLf(head);
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(text.size() + 1));
  // Judged by the server, against --max-body.  (Not boost::none: Beast
  // 1.74 compares a length with it as with the smallest limit.)
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.eager(false);
  boost::system::error_code error;
  parser.put(boost::asio::buffer(text.data(), text.size()), error);
  if (!error && !parser.is_header_done()) error = http::error::partial_message;
  if (error) {
    verdict.refusal = refusalFor(error, maxHeadBytes);
    return verdict;
  }
  const auto& message = parser.get();
  RequestHead parsed;
  HttpRequest& request = parsed.request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  std::string_view authority;
  std::string originForm;
  bool absolute = splitAbsoluteForm(request.target, &authority, &originForm);
  request.path = decodePath(absolute ? originForm : request.target);
  request.headers.reserve(static_cast<size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message)
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  bool http11 = message.version() == 11;
  if (std::optional<HttpAnswer> refused = refuseHost(request, http11, absolute, authority)) {
    verdict.refusal = std::move(*refused);
    return verdict;
  }
  parsed.http11 = http11;
  parsed.keepAlive = message.keep_alive();
  parsed.chunked = request.headerCount("Transfer-Encoding") > 0;
  std::optional<std::string> expect = request.header("Expect");
  parsed.expectContinue = parsed.http11 && expect && expect->size() == 12 &&
                          strncasecmp(expect->data(), "100-continue", 12) == 0;
  parsed.contentLength = parser.content_length().value_or(0);
  verdict.method = request.method;
  verdict.target = request.target;
  verdict.head = std::move(parsed);
  return verdict;
}
