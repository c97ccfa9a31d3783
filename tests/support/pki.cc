// SPDX-License-Identifier: MIT
#include "pki.h"

#include <cstdlib>

// Creates a short-lived CA and two server certificates by running a generated shell script that
// calls the openssl tool in the scratch directory. A failing request or signing step ends the
// script through set -e and leaves ok() false, so a test should check ok() before it uses the
// paths.
TestPki::TestPki() {
  // mkdtemp makes the directory private to its owner, hence the chmod at the start and end.
  // OpenSSL finds a CA in a directory by its subject hash plus ".0".
  std::string script =
      "set -e; cd '" + dir() +
      "'; chmod 755 .; "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout ca.key -out ca.crt -days 2 -subj '/CN=quorvex test CA' "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
      "2>/dev/null; "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>/dev/null; "
      "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' "
      ">server.ext; "
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
      "-out server.crt -days 2 -extfile server.ext 2>/dev/null; "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout other.key -out other.csr -subj '/CN=other.example' 2>/dev/null; "
      "printf 'subjectAltName=DNS:other.example\\nbasicConstraints=CA:FALSE\\n' >other.ext; "
      "openssl x509 -req -in other.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
      "-out other.crt -days 2 -extfile other.ext 2>/dev/null; "
      "mkdir ca.d; cp ca.crt ca.d/\"$(openssl x509 -hash -noout -in ca.crt)\".0; "
      "chmod -R a+rX .";
  std::string file = scratch_.write("make-pki.sh", script);
  ok_ = system(("sh " + file).c_str()) == 0;
}
