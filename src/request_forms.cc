// SPDX-License-Identifier: MIT
#include "request_form.h"

// Both forms' sample server URLs come from the build (CMake's
// QUORVEX_SAMPLE_SERVER_URL and QUORVEX_LEGACY_SAMPLE_SERVER_URL).

namespace {

// Describes the two request forms as tables that the shared parsing, hiding and body-building code
// walks. An option row says where its value is stored and how secret it is; a body row says which
// stored value, or which fixed text, goes out under a field name. Rows that both forms use are
// defined once here and copied into each form.
const SettingOption kServer{"--server", &RunSettings::server, Secrecy::kServerUrl};
const SettingOption kApiKey{"--apiKey", &RunSettings::apiKey, Secrecy::kKey};
const SettingOption kApiCredential{"--apiCredential", &RunSettings::apiCredential,
                                   Secrecy::kSecret};
// The value goes into a `BodyValue` slot, not a `RunSettings` member of its own. Body fields read
// the same slot, so this one option feeds `callback` in one form and `callbackURL` in the other.
const SettingOption kCallback{"--callback", BodyValue::kCallback, Secrecy::kCallbackUrl};

const BodyField kName{"name", BodyValue::kDocumentName};
// "applicaton", without the second "i", is the service's own spelling,
// which it expects byte for byte: not a typo to correct.
const BodyField kContentType{"contentType", BodyValue::kFixed, "applicaton%2Foctet-stream"};
// Fixed text enters the body as written, without escaping, so it must already be percent-encoded
// here.
const BodyField kStore{"store", BodyValue::kFixed, "false"};

}  // namespace

const RequestForm& currentForm() {
  static const RequestForm form{
      "quorvex-cli",
      {kServer, kApiKey, kApiCredential, kCallback, {"--lookupInfos", BodyValue::kLookupInfos}},
      {QUORVEX_FORM_SAMPLE_SERVER_URL,
       "    --callback\t'http:json:...': URL to call as a HTTP POST request with added "
       "parameters 'tag','retrievalIds','hashes', using json format, e.g. '--callback "
       "http:json:" QUORVEX_SAMPLE_CALLBACK_URL "'\n"
       "    --lookupInfos\tadd a comma-separated list of custom user-defined identifiers for "
       "potential later lookup, one per submitted hash or file\n",
       true},
      {kName,
       kContentType,
       {"callback", BodyValue::kCallback},
       kStore,
       {"lookupInfos", BodyValue::kLookupInfos}},
  };
  return form;
}

const RequestForm& legacyForm() {
  static const RequestForm form{
      "quorvex-cli-legacy",
      {kServer, kApiKey, kApiCredential, kCallback},
      {QUORVEX_FORM_LEGACY_SAMPLE_SERVER_URL,
       "    --callback\tURL to call as a HTTP POST request with added parameters "
       "'tag','retrievalIds','hashes', e.g. '--callback " QUORVEX_SAMPLE_CALLBACK_URL "'\n",
       false},
      {kName, kContentType, kStore, {"callbackURL", BodyValue::kCallback}},
  };
  return form;
}

const std::vector<const RequestForm*>& allRequestForms() {
  // Tests of the completions and the man page walk this list, so a form left out of it goes
  // unchecked there.
  static const std::vector<const RequestForm*> forms{&currentForm(), &legacyForm()};
  return forms;
}
