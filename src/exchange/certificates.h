// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

// Certificate authorities from the environment, so that a private CA can
// be trusted without touching the system's store, and then alone: the CA
// file is CURL_CA_BUNDLE, or else SSL_CERT_FILE; the CA folder (hashed, as
// OpenSSL's c_rehash makes it) is SSL_CERT_DIR.  A file or folder named
// replaces libcurl's built-in defaults, both of them: a file named alone
// leaves no folder, a folder named alone leaves no file; both named, both
// count.  Named neither, libcurl's defaults stay.  An empty variable
// counts as unset.  The TLS of an HTTPS proxy trusts the same.  Only a
// TLS connection reads them, so a file that cannot be read fails https
// alone.  Peer and host-name verification stay on whatever is set.
void trustCertificateAuthoritiesFromEnvironment(CURL* curl);
