// The wrappers of files.h that look into folders: the files that match a pattern, and whether a
// folder or one below it holds a wanted file.
#include <vector>

#include "platform/file_call.h"

namespace platform {

std::vector<std::u16string> FileNamesMatching(const std::u16string& pattern) {
  std::vector<std::u16string> names;
  std::u16string target = PathForOpen(pattern);
  WIN32_FIND_DATAW found{};
  HANDLE search = INVALID_HANDLE_VALUE;
  WithoutErrorBoxes([&] {
    search = FindFirstFileW(Wide(target), &found);
    return search != INVALID_HANDLE_VALUE;
  });
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      names.emplace_back(reinterpret_cast<const char16_t*>(found.cFileName));
    }
  } while (WithoutErrorBoxes([&] { return FindNextFileW(search, &found) != 0; }));
  FindClose(search);
  return names;
}

namespace {

// What a watch holds while the system fills its buffer: the folder, the pending request, and
// where the changes go (FILE_NOTIFY_INFORMATION records, DWORD-aligned).
struct WatchState {
  HANDLE folder = INVALID_HANDLE_VALUE;
  OVERLAPPED pending{};
  alignas(DWORD) char buffer[64 * 1024];  // the most a request over the network may ask for
};

constexpr DWORD kWatchedChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

bool Request(WatchState& state) {
  // ReadDirectoryChangesW documentation: the first request gives the handle a buffer of its own,
  // which keeps the changes made between two requests.
  return WithoutErrorBoxes([&] {
    return ReadDirectoryChangesW(state.folder, state.buffer, sizeof state.buffer, FALSE,
                                 kWatchedChanges, nullptr, &state.pending, nullptr) != 0;
  });
}

}  // namespace

FolderWatch WatchFolder(const std::u16string& folder) {
  FolderWatch watch;
  auto state = new WatchState;
  std::u16string target = PathForOpen(folder);
  WithoutErrorBoxes([&] {
    state->folder = CreateFileW(
        Wide(target), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    return state->folder != INVALID_HANDLE_VALUE;
  });
  state->pending.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state->folder == INVALID_HANDLE_VALUE || state->pending.hEvent == nullptr ||
      !Request(*state)) {
    if (state->folder != INVALID_HANDLE_VALUE) CloseHandle(state->folder);
    if (state->pending.hEvent != nullptr) CloseHandle(state->pending.hEvent);
    delete state;
    return watch;
  }
  watch.state = state;
  return watch;
}

FolderChanges ChangesIn(FolderWatch& watch) {
  FolderChanges changes;
  auto* state = static_cast<WatchState*>(watch.state);
  if (state == nullptr) {
    changes.all = true;
    return changes;
  }
  while (true) {
    DWORD bytes = 0;
    if (!GetOverlappedResult(state->folder, &state->pending, &bytes, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) return changes;  // nothing more yet
      changes.all = true;
      break;
    }
    // No bytes: the changes ran over the buffer, and which files changed is lost.
    changes.all = changes.all || bytes == 0;
    for (DWORD at = 0; bytes != 0 && at < bytes;) {
      const auto* entry = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(state->buffer + at);
      changes.names.emplace_back(reinterpret_cast<const char16_t*>(entry->FileName),
                                 entry->FileNameLength / sizeof(wchar_t));
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
    ResetEvent(state->pending.hEvent);
    if (!Request(*state)) {
      changes.all = true;
      break;
    }
  }
  // The watch can no longer tell: from now on, every ask answers that every file may have changed.
  EndWatch(watch);
  return changes;
}

void EndWatch(FolderWatch& watch) {
  auto* state = static_cast<WatchState*>(watch.state);
  if (state == nullptr) return;
  // The request must be over before its buffer goes.
  DWORD bytes = 0;
  CancelIoEx(state->folder, &state->pending);
  GetOverlappedResult(state->folder, &state->pending, &bytes, TRUE);
  CloseHandle(state->folder);
  CloseHandle(state->pending.hEvent);
  delete state;
  watch.state = nullptr;
}

namespace {

// The deepest the look into a folder goes; past it, the answer is kUnreadable.
constexpr int kFolderLookDepth = 64;

bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME || error == ERROR_INVALID_NAME ||
         error == ERROR_DIRECTORY;
}

HANDLE OpenFolderForListing(const std::u16string& path, DWORD& error) {
  std::u16string target = PathForOpen(path);
  HANDLE handle = INVALID_HANDLE_VALUE;
  WithoutErrorBoxes([&] {
    handle = CreateFileW(Wide(target), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  });
  error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return handle;
}

// Reads the open folder's entries to their end (FILE_ID_BOTH_DIR_INFO records, as
// GetFileInformationByHandleEx gives them), looking for a wanted file and gathering the
// folders below it.
FolderLook ReadFolder(HANDLE folder, const std::u16string& path,
                      bool (*wanted)(std::u16string_view name),
                      std::vector<std::u16string>& below) {
  alignas(8) char buffer[64 * 1024];
  FolderLook look = FolderLook::kNoneFound;
  FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
  while (true) {
    BOOL read = FALSE;
    WithoutErrorBoxes([&] {
      read = GetFileInformationByHandleEx(folder, next, buffer, sizeof buffer);
      return read != 0 || GetLastError() == ERROR_NO_MORE_FILES;
    });
    if (!read) return GetLastError() == ERROR_NO_MORE_FILES ? look : FolderLook::kUnreadable;
    next = FileIdBothDirectoryInfo;
    for (std::size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
      std::u16string_view name(reinterpret_cast<const char16_t*>(entry->FileName),
                               entry->FileNameLength / sizeof(wchar_t));
      bool folder_entry = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!folder_entry && wanted(name)) return FolderLook::kFound;
      if (folder_entry && name != u"." && name != u"..") {
        if ((entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          look = FolderLook::kUnreadable;
        } else {
          below.push_back(path + u"\\" + std::u16string(name));
        }
      }
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
}

}  // namespace

FolderLook LookIntoFolder(const std::u16string& folder, bool (*wanted)(std::u16string_view name)) {
  std::u16string root = folder;
  while (root.size() > 3 && (root.back() == u'\\' || root.back() == u'/')) root.pop_back();
  DWORD error = 0;
  HANDLE handle = OpenFolderForListing(root, error);
  if (handle == INVALID_HANDLE_VALUE) {
    return IsMissingError(error) ? FolderLook::kMissing : FolderLook::kUnreadable;
  }
  FILE_BASIC_INFO basic{};
  bool known = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0;
  if (!known || (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    return known ? FolderLook::kNotFolder : FolderLook::kUnreadable;
  }
  if (wanted == nullptr) {
    CloseHandle(handle);
    return FolderLook::kNoneFound;
  }
  // Folder by folder, each level's folders after the level above.
  FolderLook look = FolderLook::kNoneFound;
  std::vector<std::u16string> level;
  std::vector<std::u16string> below;
  FolderLook first = ReadFolder(handle, root, wanted, below);
  CloseHandle(handle);
  if (first == FolderLook::kFound) return first;
  if (first == FolderLook::kUnreadable) look = first;
  for (int depth = 0; !below.empty(); ++depth) {
    if (depth == kFolderLookDepth) return FolderLook::kUnreadable;
    level.swap(below);
    below.clear();
    for (const std::u16string& path : level) {
      HANDLE inner = OpenFolderForListing(path, error);
      if (inner == INVALID_HANDLE_VALUE) {
        look = FolderLook::kUnreadable;
        continue;
      }
      FolderLook found = ReadFolder(inner, path, wanted, below);
      CloseHandle(inner);
      if (found == FolderLook::kFound) return found;
      if (found == FolderLook::kUnreadable) look = found;
    }
  }
  return look;
}

}  // namespace platform
