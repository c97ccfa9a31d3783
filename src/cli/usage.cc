// SPDX-License-Identifier: MIT
#include "cli/usage.h"

#include "core/output.h"
#include "sample_api_secrets.h"

namespace {

using buildConfig::kSampleApiCredential;
using buildConfig::kSampleApiKey;

// Part of the fixed text: a sample proof record whose "+" signs are
// URL-encoded as %2B (doubled percent signs in the format).
#define SAMPLE_PROOF_RECORD                                                           \
  "1BQFY5C3sgpSisRHsM1y0tGTKm/SZyMmnHyj9sFOTPtqvoWLZdIZSIgV5Xc3ToU4bQR7rIqe6nObjnRx"  \
  "iui279Wg0hjHC9x5ruY8xetWJk6u5s9qs8apNjOG4XRZ/xUc548ezaEgYqzu7ayQCVu289t8JtFhaYIn"  \
  "g1Ca/Qbc0OqIsbZOHdRLekj7FJ4WCwUDC%%2BJ6vNpj/Ubh9jzg9Fa3UTLMjb4dDFkkDIhkjDUk/uPhcY" \
  "dUMjUMRnqWFn8tm2ZAoUpoNJBZDyuvTQfklzA8D%%2BS2aj/Wcz3ksLZI/EnfEaj5wpNXQQrmcd1Hi8g9" \
  "LG1HvUq7M8rJWFc4%%2BANRW4hVwSl1mu5LbHeCmIYDP2hq05jABvo4"

#define USAGE_OPTIONS                                                                  \
  "%s:\n"                                                                              \
  "  General options:\n"                                                               \
  "  --verbose\t\tenable verbose output\n"                                             \
  "  --server\t\tserver URL, e.g. '%s'\n"                                              \
  "  --apiKey\t\tAPI key, e.g. '%s'\n"                                                 \
  "  --apiCredential\tAPI credential, e.g. '%s'\n"                                     \
  "\n"                                                                                 \
  "  Mode of operation, one of:\n"                                                     \
  "  --help\t\tthis help\n"                                                            \
  "  --submitFile [filename]\tregister a document in the blockchain(s)\n"              \
  "  --submitHashes [comma-separated hex hashes]\tregister hashed document(s) in the " \
  "blockchain(s)\n"                                                                    \
  "    Additional options:\n"

#define USAGE_EXAMPLE_CALL                  \
  "\n"                                      \
  "Example call:\n"                         \
  "  echo 'Hello, world.' >hello.txt\n"     \
  "  %s --verbose --server %s --apiKey %s " \
  "--apiCredential %s --submitFile hello.txt\n"

#define USAGE_VERIFICATION                                           \
  "Example verification:\n"                                          \
  "  curl --header \"X-ApiKey: %s %s\" --data \"verifyDocHashes="    \
  "1111111111111111111111111111111111111111111111111111111111111111" \
  "&velmarks=" SAMPLE_PROOF_RECORD "\" %s/API/v4/verify | jq\n"

}  // namespace

void usageMessage(const char* cmdName, const HelpText& help) {
  printOutput(USAGE_OPTIONS, cmdName, help.sampleServerUrl, kSampleApiKey, kSampleApiCredential);
  printOutput("%s", help.additionalOptions);
  printOutput(USAGE_EXAMPLE_CALL, cmdName, help.sampleServerUrl, kSampleApiKey,
              kSampleApiCredential);
  if (help.verificationExample)
    printOutput(USAGE_VERIFICATION, kSampleApiKey, kSampleApiCredential, help.sampleServerUrl);
}
