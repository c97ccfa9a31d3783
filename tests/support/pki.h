// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "files.h"

// A private CA and a server certificate for 127.0.0.1 and localhost
// signed by it, and one it signed for another host alone (other.example), in a scratch directory;
// also the CA alone in a hashed directory, as SSL_CERT_DIR wants it.  Readable by every user, so
// that a program run as another user can trust it.
class TestPki {
 public:
  TestPki();
  bool ok() const { return ok_; }
  std::string caFile() const { return scratch_.path("ca.crt"); }
  std::string caDir() const { return scratch_.path("ca.d"); }
  std::string certFile() const { return scratch_.path("server.crt"); }
  std::string keyFile() const { return scratch_.path("server.key"); }
  std::string otherHostCertFile() const { return scratch_.path("other.crt"); }
  std::string otherHostKeyFile() const { return scratch_.path("other.key"); }
  std::string dir() const { return scratch_.path(""); }

 private:
  ScratchDir scratch_;
  bool ok_ = false;
};
