// SPDX-License-Identifier: MIT
#pragma once

// The help text: what every form's shows, with what a form's own says
// (HelpText) in its place.

// A sample callback URL, a request-inspection endpoint, for a form's own
// lines to show; printed only, never contacted.
#define QUORVEX_SAMPLE_CALLBACK_URL "https://inspect.example.net/b/q7x2m9"

struct HelpText {
  // The examples' server URL; printed only, never contacted.
  const char* sampleServerUrl;
  // The lines under "Additional options:", each ending in "\n".
  const char* additionalOptions;
  // Whether the text ends with an example of verifying a registration.
  bool verificationExample;
};

// Writes the help text to standard output.  `cmdName` is the name the
// program was invoked by.
void usageMessage(const char* cmdName, const HelpText& help);
