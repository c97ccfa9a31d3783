// SPDX-License-Identifier: MIT
#include "digest_list.h"

#include <cstring>
#include <string>

void buildDigestList(const RunSettings& settings, const std::vector<HexDigest>& digests,
                     StringBuffer* hexHashes) {
  // Laid out once and appended once: a list of many thousand items would
  // otherwise grow the buffer twice per item.
  std::string list;
  size_t nextDigest = 0;
  auto add = [&](const char* item, size_t length) {
    if (hexHashes->size + list.size() > 0) list += ',';
    list.append(item, length);
  };
  size_t length = 0;
  for (const DigestItem& item : settings.digestItems)
    length += 1 + (item.isDocument ? kHexDigestLength : strlen(item.value));
  list.reserve(length);
  for (const DigestItem& item : settings.digestItems) {
    if (item.isDocument) {
      const HexDigest& digest = digests[nextDigest++];
      add(digest.data(), digest.size());
    } else {
      add(item.value, strlen(item.value));
    }
  }
  hexHashes->append(list.data(), list.size());
}
