// SPDX-License-Identifier: MIT
#include "devserver/service.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>

#include "devserver/form.h"
#include "devserver/http_limits.h"
#include "devserver/json_text.h"
#include "devserver/log.h"
#include "devserver/registration_form.h"

namespace {

// The answer `answer`, made at once.
void replyWith(const HttpHandler::Reply& reply, HttpAnswer answer) {
  auto made = std::make_shared<HttpAnswer>(std::move(answer));
  reply([made] { return std::move(*made); });
}

// Equal strings, compared in time that does not depend on where they differ.
bool sameSecret(const std::string& given, const std::string& expected) {
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i % (expected.size() + 1)]);
  return difference == 0;
}

}  // namespace

RegistrationService::RegistrationService(const ServiceAccess& access, RegistrationStore& store,
                                         CallbackSender& callbacks)
    : expectedApiKey_(access.apiKey + " " + access.apiCredential),
      registerPath_(access.base + "/API/v4/register"),
      verifyPath_(access.base + "/API/v4/verify"),
      store_(store),
      callbacks_(callbacks) {}

// Everything that can be decided from the head is decided there, so that
// a refused request is never read further.
std::optional<HttpAnswer> RegistrationService::answerHead(const HttpRequest& request) {
  if (request.path != registerPath_ && request.path != verifyPath_) {
    return jsonError(
        404, "not found", "no such endpoint",
        ",\"endpoints\":[" + jsonString(registerPath_) + "," + jsonString(verifyPath_) + "]");
  }
  // Two keys could be judged one way and read another.
  if (request.headerCount("X-ApiKey") > 1)
    return jsonError(400, "bad request", "more than one X-ApiKey header");
  if (request.method != "POST") {
    HttpAnswer notAllowed = refusal(405, "method not allowed", "the endpoint takes POST only");
    notAllowed.headers.emplace_back("Allow", "POST");
    return notAllowed;
  }
  std::optional<std::string> apiKey = request.header("X-ApiKey");
  if (!apiKey || !sameSecret(*apiKey, expectedApiKey_))
    return refusal(401, "unauthorized", "the X-ApiKey header does not match");
  return std::nullopt;
}

void RegistrationService::answer(HttpRequest& request, Reply reply) {
  if (request.path == registerPath_) return answerRegister(request, std::move(reply));
  answerVerify(request, std::move(reply));
}

namespace {

// A body this large at most is read (its form decoded and checked) on the
// event loop, a tenth of a millisecond or so; a larger one off it, where
// the service can (`readLargeBodiesOffLoop`): a 6 MB one takes over 10 ms.
constexpr size_t kMostBodyReadOnTheLoop = HttpLimits::kSmallBody;

constexpr size_t kItemsPerPiece = 1000;
// Bytes of a text field escaped into one piece.
constexpr size_t kFieldBytesPerPiece = size_t{64} * 1024;

// The answer OPENING TEXT MIDDLE ITEM,ITEM,...]} made a thousand items (or
// 64 KiB of TEXT, escaped as a JSON string's content) at a time: the
// answer to a million digests, or to a 64 MB name, is never held whole.
// `item(i, out)` appends item i; it may throw std::runtime_error, which
// ends a streamed answer as a broken one, and a small one (built whole)
// before anything is sent.
struct ItemPieces {
  std::string opening;
  std::string_view text;
  std::string middle;
  size_t count;
  std::function<void(size_t, std::string&)> item;
  size_t textAt = 0;
  size_t next = 0;
  bool started = false;
  bool done = false;

  bool nextPiece(std::string& piece) {
    if (done) return false;
    piece.clear();
    if (!started) {
      piece = opening;
      started = true;
    }
    if (textAt < text.size()) {
      size_t end = pieceEnd(text, textAt, kFieldBytesPerPiece);
      appendJsonStringContent(piece, text.substr(textAt, end - textAt));
      textAt = end;
      if (textAt < text.size()) return true;
    }
    if (next == 0) piece += middle;
    for (size_t end = std::min(next + kItemsPerPiece, count); next < end; ++next) {
      if (next > 0) piece += ',';
      item(next, piece);
    }
    if (next == count) {
      piece += "]}";
      done = true;
    }
    return true;
  }
};

// Room for one item of an answer made whole (a registration's is about
// 150 bytes, more with its lookup information), so that it grows seldom.
constexpr size_t kItemRoom = 160;

HttpAnswer itemsAnswer(ItemPieces&& made) {
  if (made.count > kItemsPerPiece || made.text.size() > kFieldBytesPerPiece) {
    auto pieces = std::make_shared<ItemPieces>(std::move(made));
    return {200, "", {}, [pieces](std::string& piece) {
              try {
                return pieces->nextPiece(piece) ? StreamStep::kPiece : StreamStep::kEnd;
              } catch (const std::runtime_error& error) {
                logLine(std::string("store: ") + error.what());
                return StreamStep::kFailed;
              }
            }};
  }
  // Small: made whole, mostly in its first piece, in room made once.
  std::string whole, piece;
  piece.reserve(made.opening.size() + made.text.size() + made.middle.size() +
                made.count * kItemRoom + 2);
  while (made.nextPiece(piece)) {
    if (whole.empty())
      whole.swap(piece);
    else
      whole += piece;
  }
  return {200, std::move(whole), {}, nullptr};
}

// What a registration's answer is made from, kept until it is sent.
struct RegisterState {
  Form form;  // holds what the views of `request` point into
  RegistrationRequest request;
  std::optional<HttpAnswer> refused;  // the form's refusal, once read
  std::exception_ptr failed;          // what reading it threw
  StoredRegistrations stored;
  DeadlineClaim claim;  // the server's and the store's
};

// Decodes `body` into `form` and drops it (the decoded fields are all that
// is needed then); the 400 refusal of a body that is no form.
std::optional<HttpAnswer> decodeForm(std::string& body, Form* form) {
  std::optional<std::string> badForm = parseForm(body, form);
  std::string().swap(body);
  if (badForm) return refusal(400, "bad request", *badForm);
  return std::nullopt;
}

// Reads the registration of `body` into `state`.
void readRegisterForm(std::string& body, RegisterState& state) {
  state.refused = decodeForm(body, &state.form);
  if (state.refused) return;
  std::variant<RegistrationRequest, HttpAnswer> read = readRegistration(state.form);
  if (HttpAnswer* refused = std::get_if<HttpAnswer>(&read))
    state.refused = std::move(*refused);
  else
    state.request = std::move(std::get<RegistrationRequest>(read));
}

// What a verification's answer is made from.
struct VerifyState {
  Form form;  // holds what the digests point into, until the answer is sent
  std::vector<std::string_view> hashes;
  std::optional<HttpAnswer> refused;
  std::exception_ptr failed;
};

void readVerifyForm(std::string& body, VerifyState& state) {
  state.refused = decodeForm(body, &state.form);
  if (!state.refused) state.refused = readDigests(state.form, "verifyDocHashes", &state.hashes);
}

// Runs `read`, keeping what it throws in `failed`.
template <class Read>
void readKeepingFailure(std::exception_ptr& failed, Read read) {
  try {
    read();
  } catch (const std::exception&) {
    failed = std::current_exception();
  }
}

// The answer to a read that threw: the server's own refusal, as for any
// handler that throws.
void replyFailure(const HttpHandler::Reply& reply, const std::exception_ptr& failed) {
  reply([failed]() -> HttpAnswer { std::rethrow_exception(failed); });
}

std::string joinIds(const StoredRegistrations& stored) {
  std::string ids;
  ids.reserve(stored.retrievalIds.size() * (StoredRegistrations::kIdLength + 1));
  for (const auto& id : stored.retrievalIds) {
    if (!ids.empty()) ids += ',';
    ids.append(id.data(), id.size());
  }
  return ids;
}

}  // namespace

namespace {

// The answer to a stored registration, made from what `state` holds.
HttpAnswer registrationsAnswer(const std::shared_ptr<RegisterState>& state) {
  const RegistrationRequest& request = state->request;
  return itemsAnswer({"{\"name\":\"", request.name, "\",\"registrations\":[", request.hashes.size(),
                      [state](size_t i, std::string& out) {
                        const RegistrationRequest& request = state->request;
                        const StoredRegistrations& stored = state->stored;
                        out += "{\"hash\":\"";
                        out.append(request.hashes[i]);
                        out += "\",\"retrievalId\":\"";
                        out.append(stored.retrievalIds[i].data(), stored.retrievalIds[i].size());
                        out += "\",\"registeredAt\":\"";
                        out += stored.registeredAt;
                        out += '"';
                        if (i < request.lookupInfos.size() && !request.lookupInfos[i].empty()) {
                          out += ",\"lookupInfo\":";
                          appendJsonString(out, request.lookupInfos[i]);
                        }
                        out += '}';
                      }});
}

// Hands the registration read into `state` to the store, or answers the
// refusal or failure of its reading.
void storeRegistration(RegistrationStore& store, CallbackSender& callbacks,
                       const std::shared_ptr<RegisterState>& state,
                       std::chrono::steady_clock::time_point deadline,
                       const HttpHandler::Reply& reply) {
  if (state->failed) return replyFailure(reply, state->failed);
  if (state->refused) return replyWith(reply, std::move(*state->refused));
  RegistrationRequest& request = state->request;
  request.deadline = deadline;
  // Answered once the commit that holds it returned; no server thread
  // waits for it meanwhile.  Past the deadline the server answers 503
  // itself unless that commit began (deadline_claim.h), set before the
  // store may answer, which may end the request.  The callback is queued
  // from the writer's thread, so that it goes even if the answer no
  // longer can.
  request.claim = &state->claim;
  store.addAsync(request, [&callbacks, state, reply](StoreOutcome outcome) {
    if (!outcome.ok()) {  // the store logged why
      return replyWith(reply,
                       refusal(outcome.status,
                               outcome.status == StoreOutcome::kFull ? "store full" : "unavailable",
                               outcome.message));
    }
    state->stored = std::move(outcome.stored);
    const RegistrationRequest& request = state->request;
    if (!request.callback.empty())
      callbacks.enqueue({std::string(request.callback), std::string(request.name),
                         joinIds(state->stored), state->form.find("hashes")->second});
    reply([state] { return registrationsAnswer(state); });
  });
}

// The answer to the verification read into `state`, each digest looked up
// in `store` as its piece is made.
HttpAnswer verificationsAnswer(RegistrationStore& store,
                               const std::shared_ptr<VerifyState>& state) {
  try {
    return itemsAnswer({"{\"results\":[",
                        {},
                        "",
                        state->hashes.size(),
                        [&store, state](size_t i, std::string& out) {
                          std::string_view hash = state->hashes[i];
                          std::optional<Registration> found = store.find(hash);
                          out += "{\"hash\":\"";
                          out.append(hash);
                          out += found ? "\",\"registered\":true" : "\",\"registered\":false";
                          if (found) {
                            out += ",\"registeredAt\":\"";
                            out += found->registeredAt;
                            out += "\",\"retrievalId\":\"";
                            out += found->retrievalId;
                            out += '"';
                          }
                          out += '}';
                        }});
  } catch (const std::runtime_error& error) {
    logLine(std::string("store: ") + error.what());
    return refusal(503, "unavailable", "the store could not be read");
  }
}
}  // namespace

void RegistrationService::answerRegister(HttpRequest& http, Reply reply) {
  auto state = std::make_shared<RegisterState>();
  // Set before the form is read, which may be off the loop: once the
  // deadline passed meanwhile, the server has answered 503 and the store
  // stores nothing of it.
  http.claim = std::shared_ptr<DeadlineClaim>(state, &state->claim);
  auto body = std::make_shared<std::string>(std::move(http.body));
  std::chrono::steady_clock::time_point deadline = http.deadline;
  readThen(
      body->size(),
      [state, body] {
        readKeepingFailure(state->failed, [&] { readRegisterForm(*body, *state); });
      },
      [this, state, deadline, reply = std::move(reply)] {
        try {
          storeRegistration(store_, callbacks_, state, deadline, reply);
        } catch (const std::exception&) {
          replyFailure(reply, std::current_exception());
        }
      });
}

void RegistrationService::readThen(size_t bodySize, const std::function<void()>& read,
                                   const std::function<void()>& then) {
  if (bodySize > kMostBodyReadOnTheLoop && offLoop_ && offLoop_(read, then)) return;
  read();
  then();
}

void RegistrationService::answerVerify(HttpRequest& http, Reply reply) {
  auto state = std::make_shared<VerifyState>();
  auto body = std::make_shared<std::string>(std::move(http.body));
  readThen(
      body->size(),
      [state, body] { readKeepingFailure(state->failed, [&] { readVerifyForm(*body, *state); }); },
      [this, state, reply = std::move(reply)] {
        if (state->failed) return replyFailure(reply, state->failed);
        if (state->refused) return replyWith(reply, std::move(*state->refused));
        reply([this, state] { return verificationsAnswer(store_, state); });
      });
}
