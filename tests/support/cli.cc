// SPDX-License-Identifier: MIT
#include "cli.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

// Turns the descriptions of the request forms into what tests work with: programs to run, command
// lines, and the body and help text to expect. programsOf makes one entry per form, and
// allPrograms and allShortBoundsPrograms keep the results in lists that last until exit.
// programNamed hands out references into the first of these lists.
const char kInvocationName[] = "./quorvex-cli";

namespace {

// GoogleTest allows only letters, digits and underscores in parameterised test names, so "a-b"
// becomes "a_b". The cast matters because isalnum is undefined for negative char values.
std::string identifier(std::string name) {
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// Each form's program, its name with `suffix`, as the build puts them
// side by side.
std::vector<ProgramForm> programsOf(const std::string& suffix) {
  std::vector<ProgramForm> programs;
  for (const RequestForm* form : allRequestForms()) {
    std::string name = form->programName + suffix;
    // The label leaves the suffix out, so a form has the same label in both lists and only the
    // path differs.
    programs.push_back({identifier(form->programName), QUORVEX_PROGRAMS_DIR "/" + name, form});
  }
  return programs;
}

const ProgramForm& programNamed(const char* name) {
  for (const ProgramForm& program : allPrograms())
    if (strcmp(program.form->programName, name) == 0) return program;
  // Records the failure but still returns a valid reference, so the calling test can go on; this
  // needs at least one form to exist.
  ADD_FAILURE() << "no program " << name;
  return allPrograms().front();
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (isalnum(static_cast<unsigned char>(c)) || strchr("-._~", c) != nullptr) {
      out += c;
    } else {
      char code[4];
      // The cast keeps a byte above 127 from being sign-extended: 0xE9 gives "%E9". The four chars
      // hold the percent sign, two digits and the terminator.
      snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
      out += code;
    }
  }
  return out;
}

}  // namespace

bool ProgramForm::takes(const std::string& option) const {
  for (const SettingOption& setting : form->options)
    if (option == setting.name) return true;
  return false;
}

const std::vector<ProgramForm>& allPrograms() {
  // Built on the first call and never changed, so references into it stay valid.
  static const std::vector<ProgramForm> programs = programsOf("");
  return programs;
}

const std::vector<ProgramForm>& allShortBoundsPrograms() {
  static const std::vector<ProgramForm> programs = programsOf("-shortbounds");
  return programs;
}

const ProgramForm& currentProgram() { return programNamed(currentForm().programName); }
const ProgramForm& legacyProgram() { return programNamed(legacyForm().programName); }

std::string shortBoundsProgram() { return QUORVEX_CLI_SHORTBOUNDS; }

std::string longTransferProgram() { return QUORVEX_CLI_LONGTRANSFER; }

std::string describedBody(const RequestForm& form, BodyInputs inputs, const std::string& hashes) {
  // The map of inputs is the function's own copy; a document name set by the caller is replaced
  // here.
  inputs[BodyValue::kDocumentName] = kInvocationName;
  std::string body;
  for (const BodyField& field : form.body) {
    // Fixed values go in unescaped. A null input drops its field altogether, while an empty one
    // still yields "name=&".
    if (field.value == BodyValue::kFixed)
      body += std::string(field.name) + "=" + field.fixed + "&";
    else if (inputs[field.value] != nullptr)
      body += std::string(field.name) + "=" + escaped(inputs[field.value]) + "&";
  }
  // Each field written above ends in "&", so the hashes follow directly, and they are the whole
  // body when no field was written.
  return body + "hashes=" + hashes;
}

ProgramResult runCli(const std::string& program, const std::vector<std::string>& args,
                     ProgramRun run) {
  // Overwrites the program and argv of the run passed in; its other settings, such as standard
  // input or environment, are kept.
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
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again: "a" to "aa" turns "aba" into "aabaa" and stops. `from` must not be empty.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
}  // namespace

std::string expectedHelp(const ProgramForm& form, const std::string& cmdName) {
  std::string text =
      readFile(std::string(QUORVEX_FIXTURES) + "/help-" + form.form->programName + ".txt");
  replaceAll(text, "@CMD@", cmdName);
  replaceAll(text, "@SERVER@", form.form->help.sampleServerUrl);
  replaceAll(text, "@KEY@", QUORVEX_SAMPLE_API_KEY);
  replaceAll(text, "@CREDENTIAL@", QUORVEX_SAMPLE_API_CREDENTIAL);
  return text;
}

std::string curlVersionLine() { return std::string("Curl version: ") + curl_version() + "\n"; }
