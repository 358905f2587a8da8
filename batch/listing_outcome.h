// What became of the listing, and why: decided from what the run saw of the interpreter, of the
// list it wrote and of the job's document folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Why the listing was not made, or is incomplete. Each has one line under the summary, which
// names the detail (a setting's name or value, a path, an exit code) where it has one.
enum class ListingCause {
  kNone,
  kJobRootNotSet,
  kQuoteInSetting,    // detail: the setting's name
  kControlInSetting,  // detail: the setting's name
  kPercentInSetting,  // detail: the name of the setting with the second percent sign
  kJobRootIsDevice,   // detail: JOBROOT's value
  kJobRootMissing,    // detail: the job root
  kInterpreterNotSet,
  kInterpreterNotFullPath,  // detail: COMSPEC's value
  kListFileNotCreated,      // detail: the folder of TEMP
  kJobRootTooLong,
  kDocumentFolderMissing,     // detail: the document folder
  kDocumentFolderNotFolder,   // detail: the document folder
  kDocumentFolderUnreadable,  // detail: the document folder
  kInterpreterNotStarted,     // detail: COMSPEC's value
  kInterpreterFailed,         // detail: its exit code
  kListUnreadable,
  kLastLineCut,
  kControlBreak,
};

struct ListingOutcome {
  bool made = false;             // the interpreter ran and the list file could be read
  bool incomplete = false;       // it is known to lack documents
  std::uint32_t exit_code = 0;   // the interpreter's
  unsigned long long lines = 0;  // whole lines read from it
  ListingCause cause = ListingCause::kNone;
  std::u16string detail;
};

// What a look into the document folder found, after an interpreter that said it found nothing.
enum class FolderContent { kNotLooked, kNoDocument, kDocuments, kMissing, kNotFolder, kUnreadable };

// What the run saw of a listing that the interpreter made.
struct ListingFacts {
  std::uint32_t exit_code = 0;
  unsigned long long lines = 0;  // whole lines, each closed by its line end
  bool last_line_cut = false;    // the list ended inside a line
  bool read_failed = false;      // a read of the list file failed
  bool control_break = false;    // Ctrl+Break came while the interpreter ran
  FolderContent document_folder = FolderContent::kNotLooked;
};

// Whether the document folder must be looked into before the listing can be judged: DIR ends
// with 1 when it finds nothing, but also when it fails (a path it cannot take, a folder it cannot
// read), and an empty list alone cannot tell the two apart.
bool NeedsFolderLook(const ListingFacts& facts);

// The outcome of a listing that the interpreter made: complete when it ended with 0, or with 1
// over a document folder that holds no document, and its every line was read whole; otherwise
// not made (nothing was listed) or incomplete, with the first cause of these that holds:
// Ctrl+Break, a failed read, the exit code, a last line cut short, the document folder.
// document_folder names the folder in the cause's detail.
ListingOutcome DecideListing(const ListingFacts& facts, std::u16string_view document_folder);
