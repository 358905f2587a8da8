#include "document/rewrite_document.h"

#include <cstdint>
#include <new>

#include "document/convert_document.h"
#include "platform/files.h"

namespace {

// Lengths are 32-bit signed counts: a document of 2 GiB or more is never read in part.
constexpr std::uint64_t kLargestDocument = (std::uint64_t{1} << 31) - 1;

RewriteOutcome Close(platform::File& file, RewriteOutcome outcome) {
  platform::CloseFile(file);
  return outcome;
}

// Writes text over the document from its first byte and ends the file after it.
bool WriteOver(platform::File file, const std::string& text) {
  return platform::SeekTo(file, 0) && platform::WriteWhole(file, text.data(), text.size()) &&
         platform::CutHere(file);
}

RewriteOutcome ConvertOpenDocument(platform::File document, bool writable) {
  std::uint64_t size = 0;
  if (!platform::SizeOf(document, size)) return RewriteOutcome::kUnchanged;
  if (size > kLargestDocument) return RewriteOutcome::kNotConverted;
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!platform::SeekTo(document, 0) || !platform::ReadWhole(document, text.data(), text.size())) {
    return RewriteOutcome::kNotConverted;
  }
  std::string converted;
  if (!ConvertDocument(text, converted)) return RewriteOutcome::kUnchanged;
  if (!writable) return RewriteOutcome::kNotConverted;
  if (WriteOver(document, converted)) return RewriteOutcome::kConverted;
  // The write or the cut failed part way: put the original bytes and length back.
  WriteOver(document, text);
  return RewriteOutcome::kNotConverted;
}

}  // namespace

RewriteOutcome RewriteDocument(const std::u16string& path) {
  platform::PathKind kind = platform::KindOf(path);
  if (!kind.exists || kind.directory) return RewriteOutcome::kUnchanged;
  platform::File document;
  // Windows refuses writes to a read-only file, but not every file system underneath does:
  // the attribute alone decides.
  if (!kind.read_only) {
    document = platform::OpenFile(path, platform::Access::kReadWrite, platform::Sharing::kNone,
                                  platform::Disposition::kOpenExisting);
  }
  bool writable = platform::IsOpen(document);
  if (!writable) {
    // Read only to learn whether the document needed converting, so that a failure is told.
    document = platform::OpenFile(path, platform::Access::kRead, platform::Sharing::kReadWrite,
                                  platform::Disposition::kOpenExisting);
    if (!platform::IsOpen(document)) return RewriteOutcome::kUnchanged;
  }
  try {
    return Close(document, ConvertOpenDocument(document, writable));
  } catch (const std::bad_alloc&) {
    // Nothing has been written before the last allocation.
    return Close(document, RewriteOutcome::kNotConverted);
  }
}
