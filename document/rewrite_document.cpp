#include "document/rewrite_document.h"

#include <cstdint>
#include <new>

#include "document/convert_document.h"
#include "document/file_stamp.h"
#include "platform/files.h"

namespace {

// Lengths are 32-bit signed counts: a document of 2 GiB or more is never read in part.
constexpr std::uint64_t kLargestDocument = (std::uint64_t{1} << 31) - 1;

// Writes text over the document from its first byte and ends the file after it.
bool WriteOver(platform::File file, const std::string& text) {
  return platform::SeekTo(file, 0) && platform::WriteWhole(file, text.data(), text.size()) &&
         platform::CutHere(file);
}

RewriteOutcome ConvertOpenDocument(platform::File document, std::uint64_t size, bool writable) {
  if (size > kLargestDocument) return RewriteOutcome::kNotConverted;
  try {
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!platform::SeekTo(document, 0) ||
        !platform::ReadWhole(document, text.data(), text.size())) {
      return RewriteOutcome::kNotConverted;
    }
    std::string converted;
    if (!ConvertDocument(text, converted)) return RewriteOutcome::kUnchanged;
    if (!writable) return RewriteOutcome::kNotConverted;
    if (WriteOver(document, converted)) return RewriteOutcome::kConverted;
    // The write or the cut failed part way: put the original bytes and length back.
    WriteOver(document, text);
    return RewriteOutcome::kNotConverted;
  } catch (const std::bad_alloc&) {
    // Nothing has been written before the last allocation.
    return RewriteOutcome::kNotConverted;
  }
}

}  // namespace

RewriteOutcome RewriteDocument(const std::u16string& path) {
  // The usual road: one exclusive handle notes the time, reads, converts, writes, cuts and puts
  // the time back. Nobody else can open the document in between, so this is the same as noting
  // and applying the stamp with handles of their own just before and just after.
  platform::File document =
      platform::OpenFile(path, platform::Access::kReadWrite, platform::Sharing::kNone,
                         platform::Disposition::kOpenExisting);
  platform::FileFacts facts;
  // Windows refuses writes to a read-only file, but not every file system underneath does:
  // the attribute alone decides.
  if (platform::FactsOf(document, facts) && !facts.read_only && !facts.directory) {
    std::string stamp = StampOfTime(facts.last_write);
    RewriteOutcome outcome = ConvertOpenDocument(document, facts.size, true);
    ApplyStamp(document, stamp);
    platform::CloseFile(document);
    return outcome;
  }
  platform::CloseFile(document);

  // The document is read-only, or held by another program: read it only to learn whether it
  // needed converting, so that the failure is told, and stamp it with handles of its own, which
  // share reading and writing with whoever holds it.
  std::string stamp = GetFileStamp(path);
  RewriteOutcome outcome = RewriteOutcome::kUnchanged;
  document = platform::OpenFile(path, platform::Access::kRead, platform::Sharing::kReadWrite,
                                platform::Disposition::kOpenExisting);
  if (platform::FactsOf(document, facts) && !facts.directory) {
    outcome = ConvertOpenDocument(document, facts.size, false);
  }
  platform::CloseFile(document);
  SetFileStamp(path, stamp);
  return outcome;
}
