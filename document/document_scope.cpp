#include "document/document_scope.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "document/document_path.h"
#include "platform/text.h"

namespace {

bool ResolvesWithin(const DocumentScope& scope, platform::File file,
                    const std::u16string& opened_as) {
  if (scope.resolved_root.empty()) return false;
  bool exact = true;
  std::u16string resolved = platform::FinalPathOf(file, opened_as, exact);
  if (resolved.empty() || !LiesWithin(resolved, scope.resolved_root, platform::EqualFolded)) {
    return false;
  }
  // A name that stands in for the normalised path says where the file lies on its volume only:
  // the volume must be the job's (a volume mounted in a folder of another has a serial number of
  // its own).
  if (exact) return true;
  platform::FileIdentity identity;
  return scope.identity_known && platform::IdentityOf(file, identity) &&
         identity.volume == scope.identity.volume;
}

bool FolderLiesWithin(DocumentScope& scope, std::u16string_view folder) {
  if (folder == scope.folder) return scope.folder_within;
  scope.folder.assign(folder);
  platform::File handle =
      platform::OpenFile(scope.folder, platform::Access::kAttributes, platform::Sharing::kAll,
                         platform::Disposition::kOpenExisting);
  scope.folder_within = platform::IsOpen(handle) && ResolvesWithin(scope, handle, scope.folder);
  platform::CloseFile(handle);
  return scope.folder_within;
}

}  // namespace

DocumentScope MakeDocumentScope(const std::u16string& document_root) {
  DocumentScope scope;
  scope.document_root = document_root;
  platform::File root =
      platform::OpenFile(document_root, platform::Access::kAttributes, platform::Sharing::kAll,
                         platform::Disposition::kOpenExisting);
  bool exact = true;
  scope.resolved_root = platform::FinalPathOf(root, document_root, exact);
  scope.identity_known = platform::IdentityOf(root, scope.identity);
  platform::CloseFile(root);
  return scope;
}

JobIdentity JobIdentityOf(const DocumentScope& scope) {
  JobIdentity job;
  if (scope.identity_known) {
    job.volume = scope.identity.volume;
    job.number = scope.identity.number;
  }
  return job;
}

SameFolder IsTheDocumentFolder(const DocumentScope& scope, const std::u16string& folder) {
  // A path that is not full would be resolved against the current folder.
  if (!IsFullPath(folder)) return SameFolder::kNo;
  // A number of all zeros or all ones is what a file system gives when it has none to give.
  auto known = [](const platform::FileIdentity& identity) {
    auto is = [&](unsigned char value) {
      return std::all_of(identity.number.begin(), identity.number.end(),
                         [value](unsigned char byte) { return byte == value; });
    };
    return !is(0) && !is(0xFF);
  };
  if (!scope.identity_known || !known(scope.identity)) return SameFolder::kUnknown;
  platform::File handle =
      platform::OpenFile(folder, platform::Access::kAttributes, platform::Sharing::kAll,
                         platform::Disposition::kOpenExisting);
  platform::FileIdentity identity;
  bool told = platform::IsOpen(handle) && platform::IdentityOf(handle, identity) && known(identity);
  platform::CloseFile(handle);
  if (!told) return SameFolder::kUnknown;
  return identity.volume == scope.identity.volume && identity.number == scope.identity.number
             ? SameFolder::kYes
             : SameFolder::kNo;
}

OpenedDocument OpenDocument(DocumentScope& scope, const std::u16string& path,
                            platform::Access access, platform::Sharing sharing,
                            bool wait_while_held) {
  OpenedDocument document;
  // The path itself first, so that a link shows as one: a folder that the listing passed through
  // is resolved as a whole below, but a linked file only shows when it is opened as itself.
  document.file = platform::OpenFile(path, access, sharing, platform::Disposition::kOpenExisting,
                                     {.wait_while_held = wait_while_held, .link_itself = true});
  bool known = platform::FactsOf(document.file, document.facts);
  // A link is opened again as what it leads to. A file that a filter keeps under a tag of its own
  // (a sync client's placeholder, deduplication) is no link, but is opened again too: opened as a
  // reparse point, "normal reparse point processing will not occur" (CreateFileW documentation),
  // and its data would not come through its filter. Either way the handle that is kept lies
  // within only by its final path.
  bool through_link = known && document.facts.reparse_point;
  if (through_link) {
    platform::CloseFile(document.file);
    document.file = platform::OpenFile(path, access, sharing, platform::Disposition::kOpenExisting,
                                       {.wait_while_held = wait_while_held});
    known = platform::FactsOf(document.file, document.facts);
  }
  if (!known) {
    document.held = platform::WasHeld(document.file);
    platform::CloseFile(document.file);
    platform::PathKind kind = platform::KindOf(path);
    document.exists = kind.exists && !kind.directory;
    return document;
  }
  document.opened = true;
  document.exists = !document.facts.directory;
  document.within = through_link ? ResolvesWithin(scope, document.file, path)
                                 : FolderLiesWithin(scope, FolderOf(path));
  return document;
}

bool WritesWithin(const DocumentScope& scope, const OpenedDocument& document,
                  const std::u16string& path, Reason& why) {
  why = Reason::kOutsideJob;
  if (!document.opened || !ResolvesWithin(scope, document.file, path)) return false;
  if (document.facts.links <= 1) return true;
  // A file's final path is the name it was opened by: its other names (hard links) are listed
  // apart (FindFirstFileNameW documentation), and a write through one name changes them all.
  std::vector<std::u16string> names;
  if (!platform::NamesOf(document.file, names)) {
    why = Reason::kNamesUnknown;
    return false;
  }
  for (const std::u16string& name : names) {
    if (!LiesWithin(name, scope.resolved_root, platform::EqualFolded)) {
      why = Reason::kOtherNameOutside;
      return false;
    }
  }
  return true;
}

Meeting FirstMeeting(DocumentScope& scope, const std::u16string& path,
                     const OpenedDocument& document) {
  std::uint64_t index = document.facts.index;
  if (!document.facts.has_index && !platform::IndexOf(document.file, index)) index = 0;
  if (!IsKnownFileNumber(index)) {
    // Some redirectors and NAS give no number (BY_HANDLE_FILE_INFORMATION documentation: "support
    // for file IDs is file system-specific"). A file of one name is then told by its final path,
    // which a linked folder or a junction leading to it resolves to; one of several names cannot
    // be told from another file at all.
    if (document.facts.links > 1) return Meeting::kUnknown;
    bool exact = true;
    std::u16string final_path = platform::FinalPathOf(document.file, path, exact);
    if (final_path.empty()) return Meeting::kUnknown;
    return scope.met.FirstMeetingByName(final_path, platform::EqualFolded) ? Meeting::kFirst
                                                                           : Meeting::kMetBefore;
  }
  // Two paths of one number on one volume name the same file; the volume is asked only then,
  // since asking it costs much more than the number.
  bool first = scope.met.FirstMeeting(index, path, [&](const std::u16string& earlier_path) {
    platform::File earlier =
        platform::OpenFile(earlier_path, platform::Access::kAttributes, platform::Sharing::kAll,
                           platform::Disposition::kOpenExisting);
    bool same = platform::SameFile(document.file, earlier);
    platform::CloseFile(earlier);
    return same;
  });
  return first ? Meeting::kFirst : Meeting::kMetBefore;
}
