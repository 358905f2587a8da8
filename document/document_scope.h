// Where the run may write: the documents that lie, once links, junctions and other reparse points
// are followed, in the folder of the job's documents; and which files it has rewritten already,
// so that a file reached through two paths (a linked folder, a junction, a hard link) is rewritten
// at most once.
#pragma once

#include <string>

#include "document/failure.h"
#include "document/job_identity.h"
#include "document/met_files.h"
#include "platform/files.h"

struct DocumentScope {
  std::u16string document_root;     // <job root>DOCUMENT\, as the listed paths begin
  std::u16string resolved_root;     // that folder as the file system resolves it; empty when it
                                    // cannot be opened, and then no document lies within
  platform::FileIdentity identity;  // that folder's, however its path is spelt
  bool identity_known = false;
  // The folder looked at last and whether it lies within: a listing names the documents of one
  // folder together, so each folder is resolved about once.
  std::u16string folder;
  bool folder_within = false;
  // The documents about to be rewritten in this run, by number, or by final path those whose
  // number is not known.
  MetFiles met;
};

DocumentScope MakeDocumentScope(const std::u16string& document_root);
// The job's identity, as journals in TEMP name it: its DOCUMENT folder's.
JobIdentity JobIdentityOf(const DocumentScope& scope);

// Whether the folder at path is the job's DOCUMENT folder, told by its identity (its volume and
// its number there), however the path spells it: another drive letter mapped to the same place,
// subst, a UNC path, 8.3 short names, links. kUnknown when that cannot be told: the folder cannot
// be opened (a drive letter not mapped now, a share out of reach), or the file system gives it,
// or the job's folder, no number.
enum class SameFolder { kYes, kNo, kUnknown };
SameFolder IsTheDocumentFolder(const DocumentScope& scope, const std::u16string& folder);

// A listed document, opened by exactly its path.
struct OpenedDocument {
  platform::File file;
  platform::FileFacts facts;
  bool opened = false;  // the file is open and its facts are known
  bool within = false;  // it lies in the scope, links followed
  bool exists = false;  // something is there, opened or not (a folder does not count)
  bool held = false;    // not opened because another handle holds it (WasHeld)
};

// Opens a listed document. A link (platform::IsLink) is opened as what it leads to, and lies
// within only when that does; a file kept under another reparse tag is a file, opened through its
// filter, and lies within by its final path too. With wait_while_held, an open that another
// program's brief hold refuses is tried again for a while.
OpenedDocument OpenDocument(DocumentScope& scope, const std::u16string& path,
                            platform::Access access, platform::Sharing sharing,
                            bool wait_while_held);

// Whether the open document, opened by path, may be written: it lies within the scope as the file
// system resolves the handle that will write it (the folders above it may have been swapped for
// links since the folder was looked at, and only the handle tells where the writes go), and so
// does every other name it has. why receives the reason when it may not.
bool WritesWithin(const DocumentScope& scope, const OpenedDocument& document,
                  const std::u16string& path, Reason& why);

// Notes that the open document is about to be rewritten: kFirst, or kMetBefore when the same file
// was met before in this run, by whatever path; kUnknown when that cannot be told.
enum class Meeting { kFirst, kMetBefore, kUnknown };
Meeting FirstMeeting(DocumentScope& scope, const std::u16string& path,
                     const OpenedDocument& document);
