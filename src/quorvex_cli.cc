// SPDX-License-Identifier: MIT
// quorvex-cli: registers documents with the registration service by their
// SHA-256 digests; the documents themselves never leave the machine.

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "build_config.h"
#include "cli/command_line.h"
#include "cli/hidden_arguments.h"
#include "cli/secret_value.h"
#include "cli/usage.h"
#include "core/control_bytes.h"
#include "core/core_dumps.h"
#include "core/fatal.h"
#include "core/memory.h"
#include "core/output.h"
#include "core/standard_streams.h"
#include "core/string_buffer.h"
#include "digest/document_digests.h"
#include "digest_list.h"
#include "exchange/curl_resources.h"
#include "exchange/registration.h"
#include "request_form.h"

int main(int argc, char** argv) {
  reserveStandardStreams();
  forbidCoreDumps();
  installOutOfMemoryHandler();
  const RequestForm& form = buildConfig::requestForm();
  // The run reads its own copy of the arguments.  Before the parse decides
  // anything, and before any library starts: from here on the process list
  // shows no secret of the command line, wherever the parse stops.
  ArgumentCopy arguments(argc, argv);
  hideSecretArguments(argc, argv, form.options);
  RunSettings settings;
  ParseResult parsed =
      parseCommandLine(arguments.argc(), arguments.argv(), form.options, &settings);

  // A closed standard output must surface as a write error, not a signal.
  signal(SIGPIPE, SIG_IGN);
  const char* cmdName = argc > 0 ? arguments.argv()[0] : "";
  CurlEasy curl = createCurlHandle();
  // Every document the option loop reached must be readable before the
  // run goes on, whatever ends it; only a registration needs their content.
  CheckedDocuments documents(documentPaths(settings));
  if (!documents.readable()) fatal("Cannot read file.\n");
  if (parsed.outcome == ParseOutcome::kHelp) {
    usageMessage(cmdName, form.help);
    return 0;
  }
  if (parsed.outcome == ParseOutcome::kUnrecognised) {
    printError("Unknown command line option '%s'.\n",
               escapeControlBytes(shownArgument(parsed.stoppedAt, form.options)).c_str());
    outputAfterReportedFailure();
    usageMessage(cmdName, form.help);
    fatal(nullptr);
  }
  if (const char* missing = missingSettingMessage(settings)) fatal(missing);

  // A bad secret is reported at once, not after hashing gigabytes; the key
  // is resolved and checked before the credential is looked at.
  std::string apiKey = resolveSecret(settings.apiKey, "apiKey");
  std::string apiCredential = resolveSecret(settings.apiCredential, "apiCredential");
  // A secret read from standard input leaves nothing of it for a document.
  if (standardInputTaken() && documents.readsStandardInput()) fatal("Cannot read file.\n");
  // Before any document is read: a server no request can reach fails the
  // run now, not after hashing it all (or waiting for ever on a stream).
  CurlUrl endpoint = registrationEndpoint(settings.server);

  StringBuffer hexHashes;
  buildDigestList(settings, hashDocuments(&documents, buildConfig::kHashingLimits), &hexHashes);
  RegistrationSettings registration{
      std::move(apiKey),
      std::move(apiCredential),
      settings.verbose,
      &form.body,
      &settings.body,
      buildConfig::kTransferBounds,
      urlSecrets(form.options, settings),
  };
  registerDigests(curl.get(), std::move(endpoint), registration, hexHashes);
  return 0;
}
