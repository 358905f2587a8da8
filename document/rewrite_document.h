// One listed document, rewritten in place with its time stamp kept.
#pragma once

#include <string>

#include "document/document_scope.h"
#include "document/journal.h"

enum class RewriteOutcome {
  kUnchanged,     // no declaration, gone, a folder, or met before in this run
  kConverted,     // converted, written whole and cut to its new length
  kNotConverted,  // held the declaration (or could not be read to tell) but was left as it was
};

// Notes the document's last-write time, opens it without sharing, reads it whole and, when it
// declares code page 850, records it in the journal, writes the converted text over it and cuts
// it to the new length; then sets its three times to the noted one, to the whole second.
// A document that cannot be recorded or written whole is left, or put back, byte for byte as it
// was. Only documents within the scope are written, each at most once. Never creates a file.
RewriteOutcome RewriteDocument(const std::u16string& path, DocumentScope& scope, Journal& journal);
