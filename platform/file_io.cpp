// The file wrappers of files.h that open and close files and move their bytes.
#include <winternl.h>

#include <algorithm>

#include "platform/file_call.h"
// After windows.h, which it needs.
#include <sddl.h>

// The compiler's header declares neither (ntdll exports both; NtWriteFile documentation).
extern "C" NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                      PVOID apc_context, PIO_STATUS_BLOCK status,
                                      const void* buffer, ULONG length, PLARGE_INTEGER offset,
                                      PULONG key);

namespace platform {

namespace {

// The most bytes one read or write call moves.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// How long the opens of a file that another program holds are tried again, in all, and the first
// pause between two tries, which doubles after each try.
constexpr DWORD kHeldWaitMs = 2000;
constexpr DWORD kFirstPauseMs = 10;

// The security descriptor that an SDDL text describes, for the call that creates a file; none
// when there is no text. LocalFree frees it.
bool DescriptorOf(std::u16string_view security, PSECURITY_DESCRIPTOR& descriptor) {
  descriptor = nullptr;
  if (security.empty()) return true;
  std::u16string text(security);
  return WithoutErrorBoxes([&] {
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(text), SDDL_REVISION_1,
                                                                &descriptor, nullptr) != 0;
  });
}

HANDLE CreateOnce(const std::u16string& target, DWORD desired, DWORD share, DWORD how, DWORD flags,
                  std::u16string_view security, DWORD& error) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!HookAllows({.call = FileCall::kOpen, .path = target, .security = security})) {
    error = GetLastError();
    return handle;
  }
  // CreateFileW documentation: the descriptor of lpSecurityAttributes is given to a file that
  // the call creates, and ignored for one that it opens.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!DescriptorOf(security, descriptor)) {
    error = GetLastError();
    return handle;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  WithoutErrorBoxes([&] {
    handle = CreateFileW(Wide(target), desired, share,
                         descriptor != nullptr ? &attributes : nullptr, how, flags, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  });
  error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  LocalFree(descriptor);
  return handle;
}

bool IsHeldError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// The access rights of each kind. A held folder is opened to list and traverse it: with
// attribute access alone, its sharing would be part of no other open's check (the sharing of an
// open counts only where it reads, writes, executes or deletes), and it could be renamed under it.
DWORD DesiredAccess(Access access) {
  switch (access) {
    case Access::kAttributes:
      return FILE_READ_ATTRIBUTES;
    case Access::kFolder:
      return FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
    case Access::kRead:
      return GENERIC_READ;
    case Access::kReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
    case Access::kReadWriteDelete:
      return GENERIC_READ | GENERIC_WRITE | DELETE;
  }
  return GENERIC_READ;
}

DWORD ShareMode(Sharing sharing) {
  switch (sharing) {
    case Sharing::kNone:
      return 0;
    case Sharing::kRead:
      return FILE_SHARE_READ;
    case Sharing::kReadWrite:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
    case Sharing::kAll:
      return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  }
  return 0;
}

// Calls open until it opens, or until it fails otherwise than by another program's hold, or, with
// wait_while_held, once the holds have been waited out for about two seconds, backing off.
template <typename Open>
HANDLE OpenWaiting(bool wait_while_held, DWORD& error, Open open) {
  HANDLE handle = open(error);
  DWORD waited = 0;
  for (DWORD pause = kFirstPauseMs; handle == INVALID_HANDLE_VALUE && wait_while_held &&
                                    IsHeldError(error) && waited < kHeldWaitMs;
       pause *= 2) {
    pause = std::min(pause, kHeldWaitMs - waited);
    Sleep(pause);
    waited += pause;
    handle = open(error);
  }
  return handle;
}

File FileOf(HANDLE handle, DWORD error) {
  File file;
  if (handle != INVALID_HANDLE_VALUE) {
    file.handle = handle;
  } else {
    file.error = error;
  }
  return file;
}

}  // namespace

File OpenFile(const std::u16string& path, Access access, Sharing sharing, Disposition disposition,
              OpenOptions options) {
  if (path.empty() || path.find_first_of(u"*?") != std::u16string::npos) {
    return File{nullptr, ERROR_INVALID_NAME};
  }
  std::u16string target = PathForOpen(path);
  DWORD desired = DesiredAccess(access);
  DWORD share = ShareMode(sharing);
  DWORD how = disposition == Disposition::kOpenExisting ? OPEN_EXISTING : CREATE_NEW;
  // Folders open only with backup semantics (CreateFileW documentation, "Directories"), which is
  // asked for where only facts and names are read, or a folder is held.
  bool folders_too = access == Access::kAttributes || access == Access::kFolder;
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (folders_too ? FILE_FLAG_BACKUP_SEMANTICS : 0) |
                (options.link_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  DWORD error = 0;
  HANDLE handle = OpenWaiting(options.wait_while_held, error, [&](DWORD& failure) {
    return CreateOnce(target, desired, share, how, flags, options.security, failure);
  });
  return FileOf(handle, error);
}

File OpenFileIn(File folder, std::u16string_view name, const std::u16string& path, Access access,
                Sharing sharing, OpenOptions options) {
  if (!IsOpen(folder) || name.empty() || name.size() > 255 ||
      name.find_first_of(u"\\/:*?") != std::u16string_view::npos) {
    return File{nullptr, ERROR_INVALID_NAME};
  }
  std::u16string target = PathForOpen(path);
  // NtCreateFile documentation: with RootDirectory, "the ObjectName member specifies a file name
  // relative to this directory". The rest is what CreateFileW asks for: SYNCHRONIZE and attribute
  // access, synchronous I/O, names compared without regard to case, folders only with backup
  // intent, and with FILE_FLAG_OPEN_REPARSE_POINT the reparse point itself.
  ACCESS_MASK desired = DesiredAccess(access) | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
  ULONG create_options =
      FILE_SYNCHRONOUS_IO_NONALERT | (options.link_itself ? FILE_OPEN_REPARSE_POINT : 0) |
      (access == Access::kFolder       ? FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT
       : access == Access::kAttributes ? FILE_OPEN_FOR_BACKUP_INTENT
                                       : FILE_NON_DIRECTORY_FILE);
  UNICODE_STRING object_name{};
  object_name.Buffer = const_cast<PWSTR>(reinterpret_cast<const wchar_t*>(name.data()));
  object_name.Length = object_name.MaximumLength =
      static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, HandleOf(folder),
                             nullptr);
  DWORD error = 0;
  HANDLE handle = OpenWaiting(options.wait_while_held, error, [&](DWORD& failure) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (!HookAllows(FileCall::kOpen, File{}, 0, target)) {
      failure = GetLastError();
      return opened;
    }
    WithoutErrorBoxes([&] {
      IO_STATUS_BLOCK status{};
      HANDLE made = nullptr;
      NTSTATUS result =
          NtCreateFile(&made, desired, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                       ShareMode(sharing), FILE_OPEN, create_options, nullptr, 0);
      if (result < 0) {
        SetLastError(RtlNtStatusToDosError(result));
        return false;
      }
      opened = made;
      return true;
    });
    failure = opened == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return opened;
  });
  return FileOf(handle, error);
}

File ReopenFile(File file, Access access, Sharing sharing, bool wait_while_held) {
  if (!IsOpen(file)) return File{nullptr, ERROR_INVALID_HANDLE};
  DWORD error = 0;
  HANDLE handle = OpenWaiting(wait_while_held, error, [&](DWORD& failure) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (!HookAllows(FileCall::kOpen, file)) {
      failure = GetLastError();
      return opened;
    }
    // ReOpenFile documentation: the new handle is to the same file, with the access and sharing
    // asked for, whatever the file's name leads to now.
    WithoutErrorBoxes([&] {
      opened = ReOpenFile(HandleOf(file), DesiredAccess(access), ShareMode(sharing), 0);
      return opened != INVALID_HANDLE_VALUE;
    });
    failure = opened == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return opened;
  });
  return FileOf(handle, error);
}

bool WasHeld(File file) { return !IsOpen(file) && IsHeldError(file.error); }

void CloseFile(File& file) {
  if (!IsOpen(file)) return;
  WithoutErrorBoxes([&] { return CloseHandle(HandleOf(file)) != 0; });
  file.handle = nullptr;
}

bool ReadFrom(File file, char* buffer, std::uint32_t size, std::uint32_t& done) {
  done = 0;
  if (!IsOpen(file) || !HookAllows(FileCall::kRead, file, size)) return false;
  DWORD got = 0;
  bool ok =
      WithoutErrorBoxes([&] { return ReadFile(HandleOf(file), buffer, size, &got, nullptr) != 0; });
  done = got;
  return ok;
}

namespace {

// One WriteFile call; done receives the number of bytes written. WriteWhole is the way in.
bool WriteTo(File file, const char* data, std::uint32_t size, std::uint32_t& done) {
  done = 0;
  if (!IsOpen(file) || !HookAllows(FileCall::kWrite, file, size)) return false;
  DWORD put = 0;
  bool ok =
      WithoutErrorBoxes([&] { return WriteFile(HandleOf(file), data, size, &put, nullptr) != 0; });
  done = put;
  return ok;
}

}  // namespace

bool SeekTo(File file, std::uint64_t offset) {
  if (!IsOpen(file)) return false;
  LONG high = static_cast<LONG>(offset >> 32);
  return WithoutErrorBoxes([&] {
    SetLastError(NO_ERROR);
    DWORD low =
        SetFilePointer(HandleOf(file), static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
    return low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
  });
}

namespace {

// Ends the file at the current position. WriteOver is the way in.
bool CutHere(File file) {
  if (!IsOpen(file) || !HookAllows(FileCall::kCut, file)) return false;
  return WithoutErrorBoxes([&] { return SetEndOfFile(HandleOf(file)) != 0; });
}

}  // namespace

bool SizeOf(File file, std::uint64_t& size) {
  size = 0;
  if (!IsOpen(file)) return false;
  DWORD high = 0;
  DWORD low = 0;
  bool ok = WithoutErrorBoxes([&] {
    SetLastError(NO_ERROR);
    low = GetFileSize(HandleOf(file), &high);
    return low != INVALID_FILE_SIZE || GetLastError() == NO_ERROR;
  });
  if (ok) size = (std::uint64_t{high} << 32) | low;
  return ok;
}

bool ReadWhole(File file, char* buffer, std::size_t size) {
  while (size > 0) {
    std::uint32_t want = static_cast<std::uint32_t>(std::min(size, kChunk));
    std::uint32_t got = 0;
    if (!ReadFrom(file, buffer, want, got) || got == 0) return false;
    buffer += got;
    size -= got;
  }
  return true;
}

bool ReadAt(File file, std::uint64_t offset, char* buffer, std::size_t size) {
  return SeekTo(file, offset) && ReadWhole(file, buffer, size);
}

bool WriteWhole(File file, const char* data, std::size_t size) {
  while (size > 0) {
    std::uint32_t want = static_cast<std::uint32_t>(std::min(size, kChunk));
    std::uint32_t put = 0;
    if (!WriteTo(file, data, want, put) || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

bool WriteAt(File file, std::uint64_t offset, std::string_view data) {
  // NtWriteFile with the offset: one call, which leaves the position of no other write to chance
  // (several threads mark the journal at once), and which Wine carries out in the calling process,
  // where WriteFile with an offset in an OVERLAPPED has its server signal the completion. On a
  // handle opened for synchronous I/O, as every file of the program is, the system keeps the
  // position, which ends after the bytes written (FILE_MODE_INFORMATION documentation).
  const char* at = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    auto want = static_cast<ULONG>(std::min(left, kChunk));
    if (!IsOpen(file) || !HookAllows(FileCall::kWrite, file, want)) return false;
    IO_STATUS_BLOCK status{};
    LARGE_INTEGER where{};
    where.QuadPart = static_cast<LONGLONG>(offset);
    NTSTATUS result = 0;
    WithoutErrorBoxes([&] {
      result = NtWriteFile(HandleOf(file), nullptr, nullptr, nullptr, &status, at, want, &where,
                           nullptr);
      if (result < 0) SetLastError(RtlNtStatusToDosError(result));
      return result >= 0;
    });
    if (result < 0 || status.Information == 0) return false;
    at += status.Information;
    left -= status.Information;
    offset += status.Information;
  }
  return true;
}

bool WriteOver(File file, std::string_view text) {
  return SeekTo(file, 0) && WriteWhole(file, text.data(), text.size()) && CutHere(file);
}

bool CutAt(File file, std::uint64_t size) { return SeekTo(file, size) && CutHere(file); }

namespace {

LockTaken LockOnce(File file, std::uint64_t offset) {
  if (!HookAllows(FileCall::kLock, file)) {
    return GetLastError() == ERROR_LOCK_VIOLATION ? LockTaken::kHeld : LockTaken::kFailed;
  }
  // LockFileEx documentation: locking a region beyond the end of a file is not an error, and a
  // lock is released when the handle is closed or the process ends. With
  // LOCKFILE_FAIL_IMMEDIATELY, a lock that another handle holds fails at once with
  // ERROR_LOCK_VIOLATION; any other error comes from the call itself.
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (WithoutErrorBoxes([&] {
        return LockFileEx(HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                          0, &where) != 0;
      })) {
    return LockTaken::kTaken;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? LockTaken::kHeld : LockTaken::kFailed;
}

}  // namespace

LockTaken LockByte(File file, std::uint64_t offset, bool wait_while_held) {
  if (!IsOpen(file)) return LockTaken::kFailed;
  LockTaken taken = LockOnce(file, offset);
  // "The time it takes for the operating system to unlock these locks depends upon available
  // system resources" (LockFileEx documentation): a run that has just ended may seem to hold its
  // lock for a moment.
  DWORD waited = 0;
  for (DWORD pause = kFirstPauseMs;
       taken == LockTaken::kHeld && wait_while_held && waited < kHeldWaitMs; pause *= 2) {
    pause = std::min(pause, kHeldWaitMs - waited);
    Sleep(pause);
    waited += pause;
    taken = LockOnce(file, offset);
  }
  return taken;
}

bool FlushFile(File file) {
  if (!IsOpen(file) || !HookAllows(FileCall::kFlush, file)) return false;
#ifdef CP850_BENCH_SWITCHES
  static const bool unflushed = GetEnvironmentVariableW(L"CP850_BENCH_UNFLUSHED", nullptr, 0) != 0;
  if (unflushed) return true;
#endif
  return WithoutErrorBoxes([&] { return FlushFileBuffers(HandleOf(file)) != 0; });
}

bool DeletePath(const std::u16string& path) {
  if (path.empty()) return false;
  std::u16string target = PathForOpen(path);
  if (!HookAllows({.call = FileCall::kDelete, .path = target})) return false;
  return WithoutErrorBoxes([&] { return DeleteFileW(Wide(target)) != 0; });
}

bool DeleteByHandle(File file) {
  if (!IsOpen(file) || !HookAllows(FileCall::kDelete, file)) return false;
  // FILE_DISPOSITION_INFO: the file is deleted once every handle to it is closed; this needs the
  // handle to have DELETE access, and every other handle to share deleting.
  FILE_DISPOSITION_INFO disposition{TRUE};
  return WithoutErrorBoxes([&] {
    return SetFileInformationByHandle(HandleOf(file), FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
  });
}

}  // namespace platform
