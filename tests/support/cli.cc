// SPDX-License-Identifier: MIT
#include "cli.h"

#include <curl/curl.h>

#include <string>
#include <vector>

const char kInvocationName[] = "./quorvex-cli";

const ProgramForm& currentForm() {
  static const ProgramForm form{"current", QUORVEX_CLI, false};
  return form;
}

const ProgramForm& legacyForm() {
  static const ProgramForm form{"legacy", QUORVEX_CLI_LEGACY, true};
  return form;
}

const std::vector<ProgramForm>& bothForms() {
  static const std::vector<ProgramForm> forms{currentForm(), legacyForm()};
  return forms;
}

std::string shortBoundsProgram() { return QUORVEX_CLI_SHORTBOUNDS; }

std::string longTransferProgram() { return QUORVEX_CLI_LONGTRANSFER; }

const std::vector<ProgramForm>& bothShortBoundsForms() {
  static const std::vector<ProgramForm> forms{{"current", QUORVEX_CLI_SHORTBOUNDS, false},
                                              {"legacy", QUORVEX_CLI_LEGACY_SHORTBOUNDS, true}};
  return forms;
}

ProgramResult runCli(const std::string& program, const std::vector<std::string>& args,
                     ProgramRun run) {
  run.program = program;
  run.argv = {kInvocationName};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  return runProgram(run);
}

std::vector<std::string> withCredentials(const std::string& serverUrl,
                                         std::vector<std::string> more) {
  std::vector<std::string> args{"--server", serverUrl, "--apiKey", "K", "--apiCredential", "C"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

namespace {
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
}  // namespace

std::string expectedHelp(const ProgramForm& form, const std::string& cmdName) {
  std::string text = readFile(std::string(QUORVEX_FIXTURES) +
                              (form.legacy ? "/help-legacy.txt" : "/help-current.txt"));
  replaceAll(text, "@CMD@", cmdName);
  replaceAll(text, "@SERVER@",
             form.legacy ? QUORVEX_LEGACY_SAMPLE_SERVER_URL : QUORVEX_SAMPLE_SERVER_URL);
  replaceAll(text, "@KEY@", QUORVEX_SAMPLE_API_KEY);
  replaceAll(text, "@CREDENTIAL@", QUORVEX_SAMPLE_API_CREDENTIAL);
  return text;
}

std::string curlVersionLine() { return std::string("Curl version: ") + curl_version() + "\n"; }
