#include "document/rewrite_document.h"

#include <cstdint>
#include <new>

#include "document/convert_document.h"
#include "document/file_stamp.h"
#include "platform/files.h"

namespace {

// Lengths are 32-bit signed counts: a document of 2 GiB or more is never read in part.
constexpr std::uint64_t kLargestDocument = (std::uint64_t{1} << 31) - 1;

// Reads the whole document; false when it is too large or the read comes up short.
bool ReadDocument(platform::File document, std::uint64_t size, std::string& text) {
  if (size > kLargestDocument) return false;
  text.assign(static_cast<std::size_t>(size), '\0');
  return platform::SeekTo(document, 0) && platform::ReadWhole(document, text.data(), text.size());
}

// The rewrite proper, on the exclusive handle.
RewriteOutcome RewriteOpenDocument(platform::File document, const std::u16string& path,
                                   std::uint64_t size, const std::string& stamp, Journal& journal) {
  std::string text;
  if (!ReadDocument(document, size, text)) return RewriteOutcome::kNotConverted;
  std::string converted;
  if (!ConvertDocument(text, converted)) return RewriteOutcome::kUnchanged;
  if (!RecordOriginal(journal, path, stamp, text)) return RewriteOutcome::kNotConverted;
  RewriteOutcome outcome = RewriteOutcome::kConverted;
  // A text at least as long as the old one ends the file by itself; only a shorter one needs
  // the cut (which under Wine costs a round trip to its server).
  bool written = converted.size() >= text.size() ? platform::WriteAt(document, 0, converted)
                                                 : platform::WriteOver(document, converted);
  if (!written) {
    outcome = RewriteOutcome::kNotConverted;
    // The write or the cut failed part way: put the original bytes and length back. Should even
    // that fail, the record stays for the next run.
    if (!platform::WriteOver(document, text)) return outcome;
  }
  ApplyStamp(document, stamp);
  ClearJournal(journal);
  return outcome;
}

// Whether a document that cannot be rewritten needed converting, so that the failure is told.
RewriteOutcome LookAtDocument(platform::File document, std::uint64_t size) {
  std::string text;
  if (!ReadDocument(document, size, text)) return RewriteOutcome::kNotConverted;
  return text.find(kOldDeclaration) == std::string::npos ? RewriteOutcome::kUnchanged
                                                         : RewriteOutcome::kNotConverted;
}

}  // namespace

RewriteOutcome RewriteDocument(const std::u16string& path, Journal& journal) {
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
    RewriteOutcome outcome = RewriteOutcome::kNotConverted;
    try {
      outcome = RewriteOpenDocument(document, path, facts.size, stamp, journal);
    } catch (const std::bad_alloc&) {
      // Out of memory before anything was written: the document is as it was.
    }
    if (outcome != RewriteOutcome::kConverted) ApplyStamp(document, stamp);
    platform::CloseFile(document);
    return outcome;
  }
  platform::CloseFile(document);

  // The document is read-only, or held by another program: read it only to learn whether it
  // needed converting, and stamp it with handles of its own, which share reading and writing
  // with whoever holds it.
  std::string stamp = GetFileStamp(path);
  RewriteOutcome outcome = RewriteOutcome::kUnchanged;
  document = platform::OpenFile(path, platform::Access::kRead, platform::Sharing::kReadWrite,
                                platform::Disposition::kOpenExisting);
  if (platform::FactsOf(document, facts) && !facts.directory) {
    try {
      outcome = LookAtDocument(document, facts.size);
    } catch (const std::bad_alloc&) {
      outcome = RewriteOutcome::kNotConverted;
    }
  }
  platform::CloseFile(document);
  SetFileStamp(path, stamp);
  return outcome;
}
