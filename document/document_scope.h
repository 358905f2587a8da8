// Where the run may write: the documents that lie, once links, junctions and other reparse points
// are followed, in the folder of the job's documents; and which files it has rewritten already,
// so that a file reached through two paths (a linked folder, a junction, a hard link) is rewritten
// at most once.
#pragma once

#include <string>
#include <vector>

#include "document/failure.h"
#include "document/job_identity.h"
#include "document/met_files.h"
#include "platform/files.h"

// A folder of the chain that the run holds from the job's DOCUMENT folder down to the folder of
// the document it takes: each opened by its name relative to the folder above it, as itself (a
// link is not followed), and held without sharing deletion, so that neither it nor any folder
// above it can be renamed or removed while the run is inside it.
struct HeldFolder {
  std::u16string name;        // as the listed paths name it; empty for DOCUMENT
  platform::File handle;      // open while trusted
  std::u16string final_path;  // where the file system says it lies
  // It is no link, and lies exactly where the chain says: its final path is the one above it and
  // its name. Only then are the documents in it opened through it; under a folder that is not,
  // each is opened by its path and decided by the final path of its handle.
  bool trusted = false;
};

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
  // The chain held while the listed documents are taken (HoldChain to LetGoOfChain): chain[0] is
  // DOCUMENT, each next one a folder in the one before; at most the depth of the tree at once.
  std::vector<HeldFolder> chain;
  // DOCUMENT's volume keeps reparse points (platform::KeepsReparsePoints): a document opened
  // through the chain as itself, and no link, lies where the chain says, and needs no final path
  // of its own.
  bool links_show = false;
  // An open relative to a held folder failed where the open by path did not: the volume does not
  // take them, and the documents are opened by their paths.
  bool relative_refused = false;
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

// A listed document, opened by exactly its path, or through the chain of its folders.
struct OpenedDocument {
  platform::File file;
  platform::FileFacts facts;
  bool opened = false;  // the file is open and its facts are known
  bool within = false;  // it lies in the scope, links followed
  bool exists = false;  // something is there, opened or not (a folder does not count)
  bool held = false;    // not opened because another handle holds it (WasHeld)
  // Opened by its name in a trusted folder of the chain, as itself, and no link.
  bool through_chain = false;
};

// Opens a listed document. A link (platform::IsLink) is opened as what it leads to, and lies
// within only when that does; a file kept under another reparse tag is a file, opened through its
// filter, and lies within by its final path too. With wait_while_held, an open that another
// program's brief hold refuses is tried again for a while.
OpenedDocument OpenDocument(DocumentScope& scope, const std::u16string& path,
                            platform::Access access, platform::Sharing sharing,
                            bool wait_while_held);

// Holds the job's DOCUMENT folder, the first of the chain, until LetGoOfChain; meanwhile the
// listed documents are opened through the chain (OpenListedDocument).
void HoldChain(DocumentScope& scope);
void LetGoOfChain(DocumentScope& scope);

// Opens a listed document as OpenDocument does, but through the chain: the folders the chain no
// longer needs are let go, those of the document's folder that it lacks are opened, each relative
// to the one above it, and the document is opened by its name relative to its folder, as itself.
// Where the chain is not held, a folder on the way is not trusted, the document is a link, or the
// volume does not take relative opens, it is opened by its path (OpenDocument).
OpenedDocument OpenListedDocument(DocumentScope& scope, const std::u16string& path,
                                  platform::Access access, platform::Sharing sharing,
                                  bool wait_while_held);

// Whether the open document may be written: it lies within the scope as the handle that will
// write it says, and so does every other name it has. A document opened through the chain on a
// volume that keeps reparse points lies where the chain says: its folders are held and cannot be
// renamed, and it is no link. Any other is decided by the final path of that handle (the folders
// above it may have been swapped for links since the folder was looked at, and only the handle
// tells where the writes go). why receives the reason when it may not.
bool WritesWithin(const DocumentScope& scope, const OpenedDocument& document,
                  const std::u16string& path, Reason& why);

// Notes that the open document is about to be rewritten: kFirst, or kMetBefore when the same file
// was met before in this run, by whatever path; kUnknown when that cannot be told.
enum class Meeting { kFirst, kMetBefore, kUnknown };
Meeting FirstMeeting(DocumentScope& scope, const std::u16string& path,
                     const OpenedDocument& document);
