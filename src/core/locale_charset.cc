// SPDX-License-Identifier: MIT
#include "core/locale_charset.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

namespace {

bool isUtf8Name(const char* charset) {
  return charset != nullptr &&
         (strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "UTF8") == 0);
}

// A locale object of its own rather than setlocale: the process's locale
// stays as it is for every library and thread.
bool askLocale() {
  locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return false;
  bool utf8 = isUtf8Name(nl_langinfo_l(CODESET, user));
  freelocale(user);
  return utf8;
}

}  // namespace

bool localeCharsetIsUtf8() {
  static const bool utf8 = askLocale();
  return utf8;
}
