// SPDX-License-Identifier: MIT
#include "cli.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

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

ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/quorvex-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

ScratchDir::~ScratchDir() { std::filesystem::remove_all(dir_); }

std::string ScratchDir::write(const std::string& name, const std::string& content) const {
  std::string file = path(name);
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::string sha256Hex(const std::string& content) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), hash, &length, EVP_sha256(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += digits[hash[i] >> 4];
    hex += digits[hash[i] & 15];
  }
  return hex;
}

std::string randomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}
