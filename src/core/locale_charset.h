// SPDX-License-Identifier: MIT
#pragma once

// Whether the user's locale (LC_ALL, else LC_CTYPE, else LANG, as
// setlocale(LC_CTYPE, "") reads them) has UTF-8 for its character set,
// so that a terminal shows text as UTF-8; false for every other set, and
// where the locale named cannot be loaded (the "C" locale is then in
// force).  The program's own locale stays "C" all the same.  Asked once,
// from any thread.
bool localeCharsetIsUtf8();
