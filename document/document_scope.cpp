#include "document/document_scope.h"

#include <algorithm>
#include <cstdint>
#include <optional>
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

// The folder that the held folder above it holds under name, opened relative to it, as itself,
// and trusted when it is a folder, no link, and lies where the chain says.
HeldFolder OpenHeldFolder(const HeldFolder& above, std::u16string_view name,
                          const std::u16string& path) {
  HeldFolder folder;
  folder.name.assign(name);
  if (!above.trusted) return folder;
  folder.handle = platform::OpenFileIn(above.handle, name, path, platform::Access::kFolder,
                                       platform::Sharing::kReadWrite, {.link_itself = true});
  platform::FileFacts facts;
  if (platform::FactsOf(folder.handle, facts) && facts.directory && !facts.reparse_point) {
    bool exact = true;
    folder.final_path = platform::FinalPathOf(folder.handle, path, exact);
    // Where a link is followed all the same (Wine follows a Linux symbolic link to a folder, and
    // shows no reparse point by its handle), the final path shows it.
    folder.trusted = exact && platform::EqualFolded(PlainPath(folder.final_path),
                                                    PlainPath(JoinPath(above.final_path, name)));
  }
  if (!folder.trusted) platform::CloseFile(folder.handle);
  return folder;
}

// Moves the chain to the folder of the listed document at path, below the document root; returns
// the document's own name, or nothing when the path does not lie below the root.
std::optional<std::u16string_view> MoveChainTo(DocumentScope& scope, std::u16string_view path) {
  if (scope.chain.empty() || path.size() <= scope.document_root.size()) return std::nullopt;
  std::u16string_view rest = path.substr(scope.document_root.size());
  std::vector<std::u16string_view> folders;
  for (std::size_t end = rest.find(u'\\'); end != std::u16string_view::npos;
       end = rest.find(u'\\')) {
    folders.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  std::size_t kept = 1;
  while (kept < scope.chain.size() && kept - 1 < folders.size() &&
         scope.chain[kept].name == folders[kept - 1]) {
    ++kept;
  }
  // The folders the listing has moved out of are let go at once: the run holds none of them
  // longer than it is inside it.
  while (scope.chain.size() > kept) {
    platform::CloseFile(scope.chain.back().handle);
    scope.chain.pop_back();
  }
  std::u16string folder_path = scope.document_root;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    folder_path.append(folders[i]);
    if (i + 1 >= kept) {
      scope.chain.push_back(OpenHeldFolder(scope.chain.back(), folders[i], folder_path));
    }
    folder_path.push_back(u'\\');
  }
  return rest;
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

void HoldChain(DocumentScope& scope) {
  LetGoOfChain(scope);
  scope.relative_refused = false;
  HeldFolder root;
  // DOCUMENT itself is opened by its path, links followed: a job root that is a link still
  // converts. It is trusted where it still resolves to the folder the scope was made for.
  root.handle =
      platform::OpenFile(scope.document_root, platform::Access::kFolder,
                         platform::Sharing::kReadWrite, platform::Disposition::kOpenExisting);
  bool exact = true;
  root.final_path = platform::FinalPathOf(root.handle, scope.document_root, exact);
  root.trusted = exact && !scope.resolved_root.empty() &&
                 platform::EqualFolded(PlainPath(root.final_path), PlainPath(scope.resolved_root));
  scope.links_show = root.trusted && platform::KeepsReparsePoints(root.handle);
  if (!root.trusted) platform::CloseFile(root.handle);
  scope.chain.push_back(std::move(root));
}

void LetGoOfChain(DocumentScope& scope) {
  for (HeldFolder& folder : scope.chain) platform::CloseFile(folder.handle);
  scope.chain.clear();
}

OpenedDocument OpenListedDocument(DocumentScope& scope, const std::u16string& path,
                                  platform::Access access, platform::Sharing sharing,
                                  bool wait_while_held) {
  std::optional<std::u16string_view> name = MoveChainTo(scope, path);
  if (!name || !scope.chain.back().trusted || scope.relative_refused) {
    return OpenDocument(scope, path, access, sharing, wait_while_held);
  }
  OpenedDocument document;
  document.file = platform::OpenFileIn(scope.chain.back().handle, *name, path, access, sharing,
                                       {.wait_while_held = wait_while_held, .link_itself = true});
  bool known = platform::FactsOf(document.file, document.facts);
  if (known && document.facts.reparse_point) {
    // A link opened as itself: it is opened by its path as what it leads to, and decided by
    // where that lies.
    platform::CloseFile(document.file);
    return OpenDocument(scope, path, access, sharing, wait_while_held);
  }
  if (!known) {
    document.held = platform::WasHeld(document.file);
    platform::CloseFile(document.file);
    if (!document.held) {
      // Whatever else made it fail, the open by its path tells: a volume that takes no opens
      // relative to a folder refuses them, and its documents are opened by their paths from then
      // on.
      OpenedDocument by_path = OpenDocument(scope, path, access, sharing, wait_while_held);
      scope.relative_refused = by_path.opened;
      return by_path;
    }
    platform::PathKind kind = platform::KindOf(path);
    document.exists = kind.exists && !kind.directory;
    return document;
  }
  document.opened = true;
  document.exists = !document.facts.directory;
  document.within = true;
  document.through_chain = true;
  return document;
}

bool WritesWithin(const DocumentScope& scope, const OpenedDocument& document,
                  const std::u16string& path, Reason& why) {
  why = Reason::kOutsideJob;
  if (!document.opened) return false;
  if (!(document.through_chain && scope.links_show) &&
      !ResolvesWithin(scope, document.file, path)) {
    return false;
  }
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
