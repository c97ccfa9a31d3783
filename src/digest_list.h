// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "cli/command_line.h"
#include "core/string_buffer.h"
#include "digest/document_digests.h"

// The digest list: every item in command-line order, a document by its
// digest (`digests` holds one per document, in order), joined by single
// commas; an empty item adds nothing but the comma before it.
void buildDigestList(const RunSettings& settings, const std::vector<HexDigest>& digests,
                     StringBuffer* hexHashes);
