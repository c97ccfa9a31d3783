// SPDX-License-Identifier: MIT
#include "devserver/callback_transfer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <string>
#include <utility>

#include "devserver/json_text.h"
#include "devserver/log.h"
#include "devserver/network.h"

namespace {

// Turns one callback into a libcurl POST and logs how it ends. parseCallbackTarget splits the
// given string into URL, host, port and queue key, and makeTransfer then builds the body and an
// easy handle around that target and its checked addresses. The handle keeps raw pointers into the
// transfer, so the two live and die together. Once libcurl is done, its result goes to
// logTransferOutcome, or a transfer cut off in flight goes to logTransferAbandoned.
const char kJsonPrefix[] = "http:json:";

// The explicit length lets a NUL inside the value be escaped rather than end it. Commas are
// escaped too: "a,b" under "hashes" gives "hashes=a%2Cb".
std::string formField(CURL* curl, const char* name, const std::string& value) {
  CurlString escaped(curl_easy_escape(curl, value.data(), static_cast<int>(value.size())));
  return std::string(name) + "=" + (escaped ? escaped.get() : "");
}

// libcurl takes a smaller return value for a write error and would fail the transfer. With no
// write function set it would print the answer to standard output.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// `host` (brackets and zone taken off) written as inet_ntop writes it, if
// it is a numeric address; "" if it is a name.
std::string numericAddress(const std::string& host) {
  in_addr v4;
  in6_addr v6;
  char text[INET6_ADDRSTRLEN] = "";
  // An IPv6 address needs a colon and an IPv4 one cannot have it, so at most one of the two parses
  // writes `text`. "0:0:0:0:0:0:0:1" comes out as "::1".
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) inet_ntop(AF_INET, &v4, text, sizeof text);
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) inet_ntop(AF_INET6, &v6, text, sizeof text);
  return text;
}

// Every socket libcurl opens for a callback goes to an address that was
// checked: a last guard behind the pinned lookup.
curl_socket_t openCheckedSocket(void* allowed, curlsocktype, curl_sockaddr* address) {
  const auto* addresses = static_cast<const std::vector<std::string>*>(allowed);
  std::string target = addressText(&address->addr);
  bool known = false;
  // The comparison is by text, so the allowed list has to be spelled as addressText spells an
  // address, as resolveHost's results are.
  for (const std::string& a : *addresses) known = known || a == target;
  if (!known) return CURL_SOCKET_BAD;
  return closeOnExecSocket(address->family, address->socktype, address->protocol);
}

// The CURLOPT_RESOLVE entry "HOST:PORT:ADDRESS,..." that pins the name to
// `addresses`.
std::string pinned(const CallbackTarget& target, const std::vector<std::string>& addresses) {
  std::string entry = target.host + ":" + target.port + ":";
  for (size_t i = 0; i < addresses.size(); ++i) {
    bool v6 = addresses[i].find(':') != std::string::npos;
    entry += (i == 0 ? "" : ",") + (v6 ? "[" + addresses[i] + "]" : addresses[i]);
  }
  return entry;
}

// The callback's body: JSON for an "http:json:" target, a form otherwise.
std::string bodyOf(CURL* curl, const Callback& callback, bool asJson) {
  // jsonString supplies the quotes. The two lists stay single comma-separated strings here, not
  // JSON arrays.
  if (asJson)
    return "{\"tag\":" + jsonString(callback.tag) +
           ",\"retrievalIds\":" + jsonString(callback.retrievalIds) +
           ",\"hashes\":" + jsonString(callback.hashes) + "}";
  return formField(curl, "hashes", callback.hashes) + "&" +
         formField(curl, "retrievalIds", callback.retrievalIds) + "&" +
         formField(curl, "tag", callback.tag);
}

const char* formOf(const CallbackTransfer& transfer) {
  return transfer.target.asJson ? "json" : "form";
}

void setOptions(CallbackTransfer& transfer, long remainingMs) {
  CURL* c = transfer.easy.get();
  // libcurl keeps this pointer, and those to the lists, the addresses and the body below, without
  // copying what they point to. The transfer must therefore outlive its use by the handle,
  // unchanged.
  curl_easy_setopt(c, CURLOPT_CURLU, transfer.target.url.get());
  if (transfer.resolved) curl_easy_setopt(c, CURLOPT_RESOLVE, transfer.resolved.get());
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &openCheckedSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer.addresses);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx answer thus ends the transfer like any other, and its status is what gets logged.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // the pinned address itself, never a proxy
  // libcurl reads 0 as no time limit, so `remainingMs` has to be above 0 for the deadline to hold.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, remainingMs);
  // Keeps libcurl from using signals for timeouts, which act on the whole process and do not suit
  // a program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, transfer.headers.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, transfer.body.c_str());
  // Without a size libcurl would measure the body with strlen and stop at a NUL.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discardBody);
}

}  // namespace

std::vector<std::string> resolveHost(const std::string& host) {
  addrinfo hints{};
  // Without a socket type, getaddrinfo may list each address once per type. The family is left
  // open, so both IPv4 and IPv6 come back.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  // A failed lookup looks the same to the caller as one that found nothing: an empty list.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next)
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6)
      addresses.push_back(addressText(a->ai_addr));
  freeaddrinfo(found);
  return addresses;
}

void logCallback(const std::string& url, const std::string& outcome, const char* form) {
  logLine("callback " + escapeForLog(url) +
          (form != nullptr ? std::string(" (") + form + ")" : "") + ": " + outcome);
}

std::optional<CallbackTarget> parseCallbackTarget(const std::string& given) {
  CallbackTarget target;
  target.asJson = given.rfind(kJsonPrefix, 0) == 0;
  target.shown = target.asJson ? given.substr(sizeof kJsonPrefix - 1) : given;
  target.url.reset(curl_url());
  // libcurl reads the URL up to its first NUL: one inside is refused, never cut.
  if (!target.url || target.shown.find('\0') != std::string::npos ||
      curl_url_set(target.url.get(), CURLUPART_URL, target.shown.c_str(), 0) != CURLUE_OK) {
    logCallback(target.shown, "not an http or https URL, not called");
    return std::nullopt;
  }
  std::string scheme = urlPart(target.url, CURLUPART_SCHEME);
  target.host = urlPart(target.url, CURLUPART_HOST);
  // An https URL without a port gives "443", so it shares its key with one that spells the port
  // out.
  target.port = urlPart(target.url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (target.host.empty() || target.port.empty() || (scheme != "http" && scheme != "https")) {
    logCallback(target.shown, "not an http or https URL, not called");
    return std::nullopt;
  }
  target.name = target.host;
  if (target.name.size() > 2 && target.name.front() == '[')
    target.name = target.name.substr(1, target.name.size() - 2);
  target.literal = numericAddress(target.name);
  // Different spellings of one target must meet in one key: "A.Test" and "a.test" on port 80 both
  // give "a.test 80". tolower needs the unsigned char cast because a negative char is outside its
  // domain.
  std::string host = target.literal.empty() ? target.name : target.literal;
  for (char& c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  target.key = host + " " + target.port;
  return target;
}

std::string shownDuration(std::chrono::milliseconds duration) {
  long long ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::unique_ptr<CallbackTransfer> makeTransfer(CallbackTarget target,
                                               std::vector<std::string> addresses,
                                               const Callback& callback, long remainingMs) {
  // On the heap, so the addresses setOptions hands to libcurl stay valid when the owning pointer
  // is moved.
  auto transfer = std::make_unique<CallbackTransfer>();
  transfer->target = std::move(target);
  transfer->addresses = std::move(addresses);
  // The parameter `target` has been moved from, so everything below reads the transfer's own copy.
  const CallbackTarget& t = transfer->target;
  transfer->easy.reset(curl_easy_init());
  // A name is pinned to what its lookup gave (libcurl cannot parse a
  // bracketed host there, and needs none for a numeric one).
  bool numeric = !t.literal.empty();
  if (!numeric)
    transfer->resolved.reset(curl_slist_append(nullptr, pinned(t, transfer->addresses).c_str()));
  transfer->headers.reset(
      curl_slist_append(nullptr, t.asJson ? "Content-Type: application/json"
                                          : "Content-Type: application/x-www-form-urlencoded"));
  // For a numeric host an empty `resolved` is normal, not a failure.
  if (!transfer->easy || (!numeric && !transfer->resolved) || !transfer->headers) {
    logCallback(t.shown, "out of memory, not called");
    return nullptr;
  }
  // The body comes before setOptions, which takes its pointer and size as they are then.
  transfer->body = bodyOf(transfer->easy.get(), callback, t.asJson);
  setOptions(*transfer, remainingMs);
  return transfer;
}

void logTransferOutcome(const CallbackTransfer& transfer, CURLcode result) {
  const std::string& shown = transfer.target.shown;
  // Only transport failures land here. A 404 or 500 is CURLE_OK to libcurl and is logged below by
  // its number.
  if (result != CURLE_OK)
    return logCallback(shown, std::string("failed: ") + curl_easy_strerror(result),
                       formOf(transfer));
  long status = 0;
  curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  logCallback(shown, std::to_string(status), formOf(transfer));
}

void logTransferAbandoned(const CallbackTransfer& transfer) {
  logCallback(transfer.target.shown, "abandoned at shutdown", formOf(transfer));
}
