// One listed document, rewritten in place.
#pragma once

#include <string>

enum class RewriteOutcome {
  kUnchanged,     // no declaration, or the document could not be read at all
  kConverted,     // converted, written whole and cut to its new length
  kNotConverted,  // held the declaration (or was too large to tell) but was left as it was
};

// Opens the document without sharing, reads it whole and, when it declares code page 850,
// writes the converted text over it and cuts it to the new length. A document that cannot be
// written whole is put back byte for byte as it was. Never creates a file.
RewriteOutcome RewriteDocument(const std::u16string& path);
