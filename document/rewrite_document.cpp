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

// The rewrite proper, on the exclusive handle of a document within the scope.
RewriteOutcome RewriteOpenDocument(const OpenedDocument& document, const std::u16string& path,
                                   FileStamp stamp, DocumentScope& scope, Journal& journal) {
  std::string text;
  if (!ReadDocument(document.file, document.facts.size, text)) {
    return RewriteOutcome::kNotConverted;
  }
  std::string converted;
  if (!ConvertDocument(text, converted)) return RewriteOutcome::kUnchanged;
  // A file reached a second time (through a linked folder, a junction or a hard link) was
  // converted the first time: once more would convert its text twice.
  if (!FirstMeeting(scope, path, document)) return RewriteOutcome::kUnchanged;
  if (!RecordOriginal(journal, path, stamp, text)) return RewriteOutcome::kNotConverted;
  RewriteOutcome outcome = RewriteOutcome::kConverted;
  // A text at least as long as the old one ends the file by itself; only a shorter one needs
  // the cut (which under Wine costs a round trip to its server).
  bool written = converted.size() >= text.size() ? platform::WriteAt(document.file, 0, converted)
                                                 : platform::WriteOver(document.file, converted);
  if (!written) {
    outcome = RewriteOutcome::kNotConverted;
    // The write or the cut failed part way: put the original bytes and length back. Should even
    // that fail, the record stays for the next run.
    if (!platform::WriteOver(document.file, text)) return outcome;
  }
  ApplyStamp(document.file, stamp);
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

template <class Step>
RewriteOutcome WithMemory(Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    // Out of memory before anything was written: the document is as it was.
    return RewriteOutcome::kNotConverted;
  }
}

}  // namespace

RewriteOutcome RewriteDocument(const std::u16string& path, DocumentScope& scope, Journal& journal) {
  // The usual road: one exclusive handle notes the time, reads, converts, writes, cuts and puts
  // the time back. Nobody else can open the document in between, so this is the same as noting
  // and applying the stamp with handles of their own just before and just after.
  OpenedDocument document =
      OpenDocument(scope, path, platform::Access::kReadWrite, platform::Sharing::kNone,
                   /*wait_while_held=*/true);
  // Windows refuses writes to a read-only file, but not every file system underneath does:
  // the attribute alone decides.
  if (document.opened && !document.facts.read_only && !document.facts.directory) {
    FileStamp stamp = StampOfTime(document.facts.last_write);
    RewriteOutcome outcome = WithMemory([&] {
      return document.within ? RewriteOpenDocument(document, path, stamp, scope, journal)
                             : LookAtDocument(document.file, document.facts.size);
    });
    // A document outside the job is not touched at all, not even its times.
    if (document.within && outcome != RewriteOutcome::kConverted) {
      ApplyStamp(document.file, stamp);
    }
    platform::CloseFile(document.file);
    return outcome;
  }
  bool exists = document.exists;
  platform::CloseFile(document.file);
  if (!exists) return RewriteOutcome::kUnchanged;  // gone since the listing, or a folder

  // The document is read-only, held by another program, or refused: read it only to learn whether
  // it needed converting, and stamp it with a handle of its own, which shares reading and writing
  // with whoever holds it. A document that cannot even be read may hold the declaration, and is
  // told as not converted.
  OpenedDocument look = OpenDocument(scope, path, platform::Access::kRead,
                                     platform::Sharing::kReadWrite, /*wait_while_held=*/false);
  RewriteOutcome outcome = RewriteOutcome::kNotConverted;
  if (look.opened && look.facts.directory) {
    outcome = RewriteOutcome::kUnchanged;
  } else if (look.opened) {
    outcome = WithMemory([&] { return LookAtDocument(look.file, look.facts.size); });
  }
  platform::CloseFile(look.file);
  if (look.opened && look.within) SetFileStamp(path, StampOfTime(look.facts.last_write));
  return outcome;
}
