// SPDX-License-Identifier: MIT
#include "exchange/request_body.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fatal.h"
#include "core/memory.h"
#include "exchange/curl_resources.h"

namespace {

CurlString escape(CURL* curl, const char* text, size_t length) {
  CurlString quoted(curl_easy_escape(curl, text, static_cast<int>(length)));
  if (!quoted) fatalOutOfMemory();
  return quoted;
}

// The body's inputs escaped, slot by slot: null stays null (the field is
// left out of the body).
class EscapedInputs {
 public:
  EscapedInputs(CURL* curl, const BodyInputs& inputs) {
    for (size_t slot = 0; slot < kSlots; ++slot) {
      const char* text = inputs[static_cast<BodyValue>(slot)];
      // Length 0: libcurl escapes up to the NUL.
      if (text != nullptr) quoted_[slot] = escape(curl, text, 0);
    }
  }

  const char* operator[](BodyValue value) const {
    return quoted_.at(static_cast<size_t>(value)).get();
  }

 private:
  static constexpr size_t kSlots = static_cast<size_t>(BodyValue::kFixed);
  std::array<CurlString, kSlots> quoted_;
};

// The characters URL escaping leaves as they are, as a table: the check
// runs over every byte of a list that may hold a million digests.
struct UnreservedTable {
  bool byByte[256] = {};
  constexpr UnreservedTable() {
    for (int c = 0; c < 256; ++c)
      byByte[c] = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                  c == '-' || c == '.' || c == '_' || c == '~';
  }
};
constexpr UnreservedTable kUnreserved;

bool isUnreservedText(const char* text, size_t length) {
  bool unreserved = true;
  for (size_t i = 0; i < length; ++i)
    unreserved &= kUnreserved.byByte[static_cast<uint8_t>(text[i])];
  return unreserved;
}

// The digest list as it goes into the body: the items that escaping
// would change (rare: digests are hex) are escaped and kept here, with
// their places in the list; the others are copied from the list as they
// are.
class EscapedDigestList {
 public:
  EscapedDigestList(CURL* curl, const StringBuffer& hexHashes) : list_(hexHashes) {
    length_ = list_.size;
    size_t ordinal = 0;
    forEachItemEmptyListIsNone([&](const char* item, size_t itemLength) {
      if (!isUnreservedText(item, itemLength)) {
        escaped_.push_back({ordinal, escape(curl, item, itemLength)});
        length_ += strlen(escaped_.back().quoted.get()) - itemLength;
      }
      ++ordinal;
    });
  }

  size_t length() const { return length_; }

  // Writes exactly length() bytes at `out`.
  char* write(char* out) const {
    size_t ordinal = 0;
    size_t nextEscaped = 0;
    forEachItemEmptyListIsNone([&](const char* item, size_t itemLength) {
      if (ordinal > 0) *out++ = ',';
      if (nextEscaped < escaped_.size() && escaped_[nextEscaped].ordinal == ordinal) {
        item = escaped_[nextEscaped++].quoted.get();
        itemLength = strlen(item);
      }
      memcpy(out, item, itemLength);
      out += itemLength;
      ++ordinal;
    });
    return out;
  }

 private:
  // Calls `visit` with each comma-separated item, empty ones included; an
  // empty list has no items.
  template <typename Visit>
  void forEachItemEmptyListIsNone(Visit visit) const {
    if (list_.size == 0) return;
    const char* item = list_.data;
    const char* end = list_.data + list_.size;
    for (;;) {
      const char* comma = static_cast<const char*>(memchr(item, ',', end - item));
      const char* itemEnd = comma ? comma : end;
      visit(item, static_cast<size_t>(itemEnd - item));
      if (comma == nullptr) return;
      item = comma + 1;
    }
  }

  struct EscapedItem {
    size_t ordinal;  // the item's place in the list
    CurlString quoted;
  };

  const StringBuffer& list_;
  std::vector<EscapedItem> escaped_;
  size_t length_ = 0;
};

// Pieces of text laid end to end in one exactly sized block.
class BodyWriter {
 public:
  void add(std::string_view piece) {
    if (!piece.empty()) pieces_.push_back(piece);  // an empty view may have no data at all
  }

  HeapString finish(const EscapedDigestList& hashes) const {
    size_t length = hashes.length();
    for (std::string_view piece : pieces_) length += piece.size();
    char* block = static_cast<char*>(safeMalloc(length + 1));
    char* out = block;
    for (std::string_view piece : pieces_) {
      memcpy(out, piece.data(), piece.size());
      out += piece.size();
    }
    out = hashes.write(out);
    *out = '\0';
    return HeapString(block);
  }

 private:
  std::vector<std::string_view> pieces_;
};

}  // namespace

HeapString buildRegistrationBody(CURL* curl, const BodyFields& fields, const BodyInputs& inputs,
                                 const StringBuffer& hexHashes) {
  // Every value given is escaped, whether or not the form sends it.
  EscapedInputs quoted(curl, inputs);
  EscapedDigestList hashesQuoted(curl, hexHashes);

  BodyWriter body;
  bool first = true;
  for (const BodyField& field : fields) {
    const char* value = field.value == BodyValue::kFixed ? field.fixed : quoted[field.value];
    if (value == nullptr) continue;  // not given: left out
    if (!std::exchange(first, false)) body.add("&");
    body.add(field.name);
    body.add("=");
    body.add(value);
  }
  body.add(first ? "hashes=" : "&hashes=");
  return body.finish(hashesQuoted);
}
