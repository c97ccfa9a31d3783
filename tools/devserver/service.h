// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "devserver/callback_sender.h"
#include "devserver/http_message.h"
#include "devserver/store/registration_store.h"

// The two endpoints of the stand-in, under the base path:
//   POST <base>/API/v4/register  digests (either request form) -> registrations
//   POST <base>/API/v4/verify    verifyDocHashes -> whether and when registered
// Both need the X-ApiKey pair the server was started with, and answer
// JSON of the stand-in's own.  A request is validated whole before
// anything of it is stored, and answered only once it is stored; past its
// handler deadline it is answered 503 only while no COMMIT holding it has
// begun (deadline_claim.h), and then nothing of it is stored.  What a
// request may hold: kMaxFormFields fields, each field once, and what
// registration_form.h reads.
//
// Threads.  The HTTP server's event-loop threads call `answerHead` and
// `answer`, any number at once: the service keeps nothing that changes
// after it began serving, so it takes no lock.  A registration's `reply`
// runs later, on the thread that tells the store's outcome (the store's
// writer, the caller committing in memory, the thread calling the store's
// `stop`, or, once the store stopped, the event-loop thread itself), and
// queues its callback there.  A large body's form is read on the thread
// `readLargeBodiesOffLoop` hands it to, and what follows runs back on the
// event-loop thread.  A verification's items are made while its answer is
// written, on the server thread that writes it, reading the store then.
//
// Lifetime.  Both of those use the service (`this`): it must outlive the
// HTTP server that calls it (destroyed first), and the store must be
// stopped (`RegistrationStore::stop`, which returns once every outcome was
// told) before the service goes.  The store and the callback sender given
// to it are borrowed and must outlive it; its access is copied.

// What the service answers to: the X-ApiKey pair it accepts (the header
// is KEY, a space, CREDENTIAL) and the base path of its endpoints, taken
// literally (empty, or starting with / and not ending with one).
struct ServiceAccess {
  std::string base = "/platform";
  std::string apiKey;
  std::string apiCredential;
};

class RegistrationService : public HttpHandler {
 public:
  RegistrationService(const ServiceAccess& access, RegistrationStore& store,
                      CallbackSender& callbacks);

  std::optional<HttpAnswer> answerHead(const HttpRequest& request) override;
  void answer(HttpRequest& request, Reply reply) override;

  // Runs `read` off the calling thread, then `then` back on it
  // (HttpServer::offLoop); false, and neither run, on a thread that
  // cannot.
  using OffLoop = std::function<bool(std::function<void()> read, std::function<void()> then)>;
  // A body larger than 64 KiB is read (its form decoded and checked)
  // through `offLoop`, where it can, so that the event loop goes on
  // meanwhile; else at once, as a smaller one.  Set before serving.
  void readLargeBodiesOffLoop(OffLoop offLoop) { offLoop_ = std::move(offLoop); }

 private:
  void answerRegister(HttpRequest& http, Reply reply);
  void answerVerify(HttpRequest& http, Reply reply);
  // `read`, then `then`: through offLoop_ for a large body, else at once.
  void readThen(size_t bodySize, const std::function<void()>& read,
                const std::function<void()>& then);

  std::string expectedApiKey_;
  std::string registerPath_;
  std::string verifyPath_;
  RegistrationStore& store_;
  CallbackSender& callbacks_;
  OffLoop offLoop_;
};
