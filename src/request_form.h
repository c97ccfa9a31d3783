// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "cli/command_line.h"
#include "cli/usage.h"
#include "exchange/request_body.h"

// A request form: everything in which one program of the client differs
// from another in what it takes and what it sends.  Each program's main
// hands its form to the shared code of cli/ and exchange/, which are
// built once for every form; a program's own build settings (its bounds
// on a transfer, how it hashes) are not part of the form.
//
// A form is described once, in request_forms.cc, and lives for the whole
// run; any thread may read it.
struct RequestForm {
  // The program that speaks the form, as it is installed.
  const char* programName;
  // The value-taking options beside those every form takes.
  OptionTable options;
  HelpText help;
  // The body's fields before the digest list, in the order they are sent.
  BodyFields body;
};

// The form the service speaks now: the callback before `store`, and
// lookup identifiers (--lookupInfos).
const RequestForm& currentForm();
// The earlier form: `callbackURL` after `store`, no lookup identifiers,
// the shorter help text.
const RequestForm& legacyForm();
// Every form above, for what holds of each.
const std::vector<const RequestForm*>& allRequestForms();
