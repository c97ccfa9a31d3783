#include "exchange/request_body.h"

#include <cstring>

#include "build_config.h"
#include "core/fatal.h"
#include "exchange/curl_resources.h"

namespace {

CurlString escape(CURL* curl, const char* text, size_t length) {
  return CurlString(curl_easy_escape(curl, text, static_cast<int>(length)));
}

// Null stays null: the field is left out of the body.
CurlString escapeOptional(CURL* curl, const char* optText) {
  if (optText == nullptr) return nullptr;
  return CurlString(curl_easy_escape(curl, optText, 0));
}

const char* orEmpty(const CurlString& text) { return text ? text.get() : ""; }

}  // namespace

void appendEscapedDigestList(CURL* curl, const StringBuffer& hexHashes, StringBuffer* out) {
  const char* item = hexHashes.data;
  const char* end = hexHashes.data + hexHashes.size;
  while (item != nullptr && item <= end) {
    const char* comma = static_cast<const char*>(memchr(item, ',', end - item));
    const char* itemEnd = comma ? comma : end;
    if (itemEnd > item) {
      CurlString itemQuoted = escape(curl, item, itemEnd - item);
      if (!itemQuoted) fatal("Out of memory.\n");
      out->appendString(itemQuoted.get());
    }
    if (comma == nullptr) break;
    out->append(",", 1);
    item = comma + 1;
  }
}

HeapString buildRegistrationBody(CURL* curl, const char* docName, const char* optCallback,
                                 const char* optLookupInfos, const StringBuffer& hexHashes) {
  CurlString nameQuoted = escapeOptional(curl, docName);
  if (!nameQuoted) fatal("Out of memory.\n");
  CurlString callbackQuoted = escapeOptional(curl, optCallback);
  CurlString optLookupInfosQuoted = escapeOptional(curl, optLookupInfos);

  StringBuffer hashesQuoted;
  appendEscapedDigestList(curl, hexHashes, &hashesQuoted);
  hashesQuoted.appendString("");  // an empty list still needs a string

  if constexpr (buildConfig::kLegacyForm) {
    return HeapString(
        dynPrintf("name=%s&contentType=applicaton%%2Foctet-stream&store=false%s%s&hashes=%s",
                  nameQuoted.get(), callbackQuoted ? "&callbackURL=" : "", orEmpty(callbackQuoted),
                  hashesQuoted.data));
  } else {
    return HeapString(
        dynPrintf("name=%s&contentType=applicaton%%2Foctet-stream%s%s&store=false%s%s&hashes=%s",
                  nameQuoted.get(), callbackQuoted ? "&callback=" : "", orEmpty(callbackQuoted),
                  optLookupInfosQuoted ? "&lookupInfos=" : "", orEmpty(optLookupInfosQuoted),
                  hashesQuoted.data));
  }
}
