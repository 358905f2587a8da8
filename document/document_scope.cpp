#include "document/document_scope.h"

#include <algorithm>
#include <cstdint>

#include "document/document_path.h"
#include "platform/text.h"

namespace {

bool ResolvesWithin(const DocumentScope& scope, platform::File file,
                    const std::u16string& opened_as) {
  if (scope.resolved_root.empty()) return false;
  std::u16string resolved = platform::FinalPathOf(file, opened_as);
  return !resolved.empty() && LiesWithin(resolved, scope.resolved_root, platform::EqualFolded);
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
  scope.resolved_root = platform::FinalPathOf(root, document_root);
  scope.identity_known = platform::IdentityOf(root, scope.identity);
  platform::CloseFile(root);
  return scope;
}

bool WritesWithin(const DocumentScope& scope, const OpenedDocument& document,
                  const std::u16string& path) {
  return document.opened && ResolvesWithin(scope, document.file, path);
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

bool FirstMeeting(DocumentScope& scope, const std::u16string& path,
                  const OpenedDocument& document) {
  std::uint64_t index = document.facts.index;
  if (!document.facts.has_index && !platform::IndexOf(document.file, index)) return true;
  // Two paths of one number on one volume name the same file; the volume is asked only then,
  // since asking it costs much more than the number.
  return scope.met.FirstMeeting(index, path, [&](const std::u16string& earlier_path) {
    platform::File earlier =
        platform::OpenFile(earlier_path, platform::Access::kAttributes, platform::Sharing::kAll,
                           platform::Disposition::kOpenExisting);
    bool same = platform::SameFile(document.file, earlier);
    platform::CloseFile(earlier);
    return same;
  });
}

void NotePending(DocumentScope& scope, const std::u16string& journal,
                 const std::vector<std::u16string>& paths, bool live) {
  std::erase_if(scope.pending,
                [&](const DocumentScope::Pending& pending) { return pending.journal == journal; });
  for (const std::u16string& path : paths) scope.pending.push_back({journal, path, live});
}

bool IsPending(const DocumentScope& scope, std::u16string_view path, bool live_too) {
  return std::any_of(
      scope.pending.begin(), scope.pending.end(), [&](const DocumentScope::Pending& pending) {
        return (live_too || !pending.live) && platform::EqualFolded(pending.path, path);
      });
}
