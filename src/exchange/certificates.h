// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

// Certificate authorities from the environment, read as the curl tool
// reads them, so that a private CA can be trusted without touching the
// system's store: CURL_CA_BUNDLE (a bundle file) first; otherwise
// SSL_CERT_FILE (a bundle file) and SSL_CERT_DIR (a hashed directory);
// otherwise libcurl's built-in default.  An empty variable counts as unset.
// Peer and host-name verification stay on whatever is set.
void trustCertificateAuthoritiesFromEnvironment(CURL* curl);
