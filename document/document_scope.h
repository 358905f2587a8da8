// Where the run may write: the documents that lie, once links, junctions and other reparse points
// are followed, in the folder of the job's documents; and which files it has rewritten already,
// so that a file reached through two paths (a linked folder, a junction, a hard link) is rewritten
// at most once.
#pragma once

#include <string>

#include "document/met_files.h"
#include "platform/files.h"

struct DocumentScope {
  std::u16string document_root;  // <job root>DOCUMENT\, as the listed paths begin
  std::u16string resolved_root;  // that folder as the file system resolves it; empty when it
                                 // cannot be opened, and then no document lies within
  // The folder looked at last and whether it lies within: a listing names the documents of one
  // folder together, so each folder is resolved about once.
  std::u16string folder;
  bool folder_within = false;
  // The documents about to be rewritten in this run.
  MetFiles met;
};

DocumentScope MakeDocumentScope(const std::u16string& document_root);

// A listed document, opened by exactly its path.
struct OpenedDocument {
  platform::File file;
  platform::FileFacts facts;
  bool opened = false;  // the file is open and its facts are known
  bool within = false;  // it lies in the scope, links followed
  bool exists = false;  // something is there, opened or not (a folder does not count)
  bool held = false;    // not opened because another handle holds it (WasHeld)
};

// Opens a listed document. A link or other reparse point is opened as what it leads to, and lies
// within only when that does. With wait_while_held, an open that another program's brief hold
// refuses is tried again for a while.
OpenedDocument OpenDocument(DocumentScope& scope, const std::u16string& path,
                            platform::Access access, platform::Sharing sharing,
                            bool wait_while_held);

// Notes that the open document is about to be rewritten. False when the same file was met before
// in this run, by whatever path.
bool FirstMeeting(DocumentScope& scope, const std::u16string& path, const OpenedDocument& document);
