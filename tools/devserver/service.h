// SPDX-License-Identifier: MIT
#pragma once

#include <httplib.h>

#include "callback_sender.h"
#include "options.h"
#include "registry.h"

// The two endpoints of the stand-in, under the base path:
//   POST <base>/API/v4/register  digests (either request form) -> registrations
//   POST <base>/API/v4/verify    verifyDocHashes -> whether and when registered
// Both need the X-ApiKey pair the server was started with.  The JSON is the
// stand-in's own.
class RegistrationService {
 public:
  RegistrationService(const DevServerOptions& options, Registry& registry,
                      CallbackSender& callbacks);
  void mount(httplib::Server& server);

 private:
  bool authorised(const httplib::Request& request) const;
  void handleRegister(const httplib::Params& form, httplib::Response& response);
  void handleVerify(const httplib::Params& form, httplib::Response& response);

  std::string expectedApiKey_;
  std::string base_;
  Registry& registry_;
  CallbackSender& callbacks_;
};

bool isHexDigest(const std::string& item);
std::vector<std::string> splitList(const std::string& list);
