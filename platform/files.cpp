#include "platform/files.h"

#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/win32_call.h"

namespace platform {

namespace {

HANDLE HandleOf(File file) { return static_cast<HANDLE>(file.handle); }

std::atomic<FileCallHook> file_call_hook{nullptr};

// Whether the hook, if a test has set one, lets the call go ahead; when it does not, the call's
// error is the one the hook chose.
bool HookAllows(FileCall call, File file, std::size_t bytes = 0, std::u16string_view path = {},
                FileFacts* facts = nullptr, FileIdentity* identity = nullptr) {
  FileCallHook hook = file_call_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return true;
  std::uint32_t error = hook({call, file, path, bytes, facts, identity});
  if (error == 0) return true;
  SetLastError(error);
  return false;
}

}  // namespace

void SetFileCallHookForTests(FileCallHook hook) {
  file_call_hook.store(hook, std::memory_order_release);
}

// "Naming Files, Paths, and Namespaces" (Microsoft): a path with the \\?\ prefix is passed to the
// file system as it is, without the Win32 normalisation that drops trailing dots and spaces from
// names and maps CON, NUL, COM1 and the like to devices. The same page says such a path is taken
// literally, so it must already be full and normal (FullPathOf).
std::u16string PathForOpen(const std::u16string& path) {
  if (path.starts_with(u"\\\\?\\") || path.starts_with(u"\\\\.\\")) return path;
  std::u16string extended;
  if (path.starts_with(u"\\\\")) {
    extended = u"\\\\?\\UNC\\" + path.substr(2);
  } else if (path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) {
    extended = u"\\\\?\\" + path;
  } else {
    return path;
  }
  // The extended form is taken literally: forward slashes are not translated there.
  std::replace(extended.begin(), extended.end(), u'/', u'\\');
  return extended;
}

namespace {

// How long the opens of a file that another program holds are tried again, in all, and the first
// pause between two tries, which doubles after each try.
constexpr DWORD kHeldWaitMs = 2000;
constexpr DWORD kFirstPauseMs = 10;

HANDLE CreateOnce(const std::u16string& target, DWORD desired, DWORD share, DWORD how, DWORD flags,
                  DWORD& error) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!HookAllows(FileCall::kOpen, File{}, 0, target)) {
    error = GetLastError();
    return handle;
  }
  WithoutErrorBoxes([&] {
    handle = CreateFileW(Wide(target), desired, share, nullptr, how, flags, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  });
  error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return handle;
}

bool IsHeldError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

File OpenFile(const std::u16string& path, Access access, Sharing sharing, Disposition disposition,
              OpenOptions options) {
  File file;
  if (path.empty() || path.find_first_of(u"*?") != std::u16string::npos) {
    file.error = ERROR_INVALID_NAME;
    return file;
  }
  std::u16string target = PathForOpen(path);
  DWORD desired = access == Access::kAttributes ? FILE_READ_ATTRIBUTES
                  : access == Access::kRead     ? GENERIC_READ
                                                : GENERIC_READ | GENERIC_WRITE;
  DWORD share = sharing == Sharing::kNone   ? 0
                : sharing == Sharing::kRead ? FILE_SHARE_READ
                : sharing == Sharing::kReadWrite
                    ? FILE_SHARE_READ | FILE_SHARE_WRITE
                    : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD how = disposition == Disposition::kOpenExisting ? OPEN_EXISTING : CREATE_NEW;
  // Folders open only with backup semantics (CreateFileW documentation, "Directories"), which is
  // asked for where only facts and names are read.
  DWORD flags = FILE_ATTRIBUTE_NORMAL |
                (access == Access::kAttributes ? FILE_FLAG_BACKUP_SEMANTICS : 0) |
                (options.link_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  DWORD error = 0;
  HANDLE handle = CreateOnce(target, desired, share, how, flags, error);
  DWORD waited = 0;
  for (DWORD pause = kFirstPauseMs; handle == INVALID_HANDLE_VALUE && options.wait_while_held &&
                                    IsHeldError(error) && waited < kHeldWaitMs;
       pause *= 2) {
    pause = std::min(pause, kHeldWaitMs - waited);
    Sleep(pause);
    waited += pause;
    handle = CreateOnce(target, desired, share, how, flags, error);
  }
  if (handle != INVALID_HANDLE_VALUE) {
    file.handle = handle;
  } else {
    file.error = error;
  }
  return file;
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
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  while (size > 0) {
    std::uint32_t want = static_cast<std::uint32_t>(std::min(size, kChunk));
    std::uint32_t got = 0;
    if (!ReadFrom(file, buffer, want, got) || got == 0) return false;
    buffer += got;
    size -= got;
  }
  return true;
}

bool WriteWhole(File file, const char* data, std::size_t size) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;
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
  // A seek and a plain write rather than a write with an offset in an OVERLAPPED: Wine answers
  // the latter with a round trip to its server, the former entirely in the calling process.
  return SeekTo(file, offset) && WriteWhole(file, data.data(), data.size());
}

bool WriteOver(File file, std::string_view text) {
  return SeekTo(file, 0) && WriteWhole(file, text.data(), text.size()) && CutHere(file);
}

bool CutAt(File file, std::uint64_t size) { return SeekTo(file, size) && CutHere(file); }

bool LockByte(File file, std::uint64_t offset) {
  if (!IsOpen(file)) return false;
  // LockFileEx documentation: locking a region beyond the end of a file is not an error, and a
  // lock is released when the handle is closed or the process ends.
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return WithoutErrorBoxes([&] {
    return LockFileEx(HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &where) != 0;
  });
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
  return WithoutErrorBoxes([&] { return DeleteFileW(Wide(target)) != 0; });
}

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

PathKind KindOf(const std::u16string& path) {
  PathKind kind;
  if (path.empty() || path.find_first_of(u"*?") != std::u16string::npos) return kind;
  std::u16string target = PathForOpen(path);
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  WithoutErrorBoxes([&] {
    attributes = GetFileAttributesW(Wide(target));
    return attributes != INVALID_FILE_ATTRIBUTES;
  });
  if (attributes == INVALID_FILE_ATTRIBUTES) return kind;
  kind.exists = true;
  kind.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  kind.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return kind;
}

namespace {

// FILE_STAT_INFORMATION (Windows 10 1709 and later): every fact of FileFacts, the file's number
// included, in one query (ZwQueryInformationFile documentation).
struct StatInformation {
  LARGE_INTEGER FileId;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG FileAttributes;
  ULONG ReparseTag;
  ULONG NumberOfLinks;
  ACCESS_MASK EffectiveAccess;
};
constexpr ULONG kFileStatInformation = 68;
constexpr ULONG kFileInternalInformation = 6;

// NtQueryInformationFile with a class number: the compiler's header names fewer classes than
// the system has.
LONG QueryInformation(File file, void* out, ULONG size, ULONG number) {
  FILE_INFORMATION_CLASS info_class{};
  static_assert(sizeof info_class == sizeof number);
  std::memcpy(&info_class, &number, sizeof number);
  IO_STATUS_BLOCK status{};
  return NtQueryInformationFile(HandleOf(file), &status, out, size, info_class);
}

// File Attribute Constants (Windows 10 1709 and later); the compiler's header lacks it.
constexpr DWORD kRecallOnDataAccess = 0x00400000;

void TakeAttributes(DWORD attributes, FileFacts& facts) {
  facts.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.reparse_point = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.placeholder = (attributes & (kRecallOnDataAccess | FILE_ATTRIBUTE_OFFLINE)) != 0;
  facts.encrypted = (attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
}

}  // namespace

bool FactsOf(File file, FileFacts& facts) {
  if (!IsOpen(file)) return false;
  facts = {};
  StatInformation stat{};
  // Older systems, and Wine, do not know the query; they answer at once, without a round trip.
  if (QueryInformation(file, &stat, sizeof stat, kFileStatInformation) >= 0) {
    TakeAttributes(stat.FileAttributes, facts);
    facts.size = static_cast<std::uint64_t>(stat.EndOfFile.QuadPart);
    facts.last_write = static_cast<std::uint64_t>(stat.LastWriteTime.QuadPart);
    facts.index = static_cast<std::uint64_t>(stat.FileId.QuadPart);
    facts.has_index = true;
    facts.links = stat.NumberOfLinks;
    HookAllows(FileCall::kFacts, file, 0, {}, &facts);
    return true;
  }
  // Two plain queries rather than GetFileInformationByHandle, which also asks for the volume's
  // serial number: under Wine that costs a round trip to another process for every document.
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!WithoutErrorBoxes([&] {
        return GetFileInformationByHandleEx(HandleOf(file), FileBasicInfo, &basic, sizeof basic) !=
                   0 &&
               GetFileInformationByHandleEx(HandleOf(file), FileStandardInfo, &standard,
                                            sizeof standard) != 0;
      })) {
    return false;
  }
  TakeAttributes(basic.FileAttributes, facts);
  facts.directory = facts.directory || standard.Directory != 0;
  facts.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  facts.last_write = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
  facts.links = standard.NumberOfLinks;
  HookAllows(FileCall::kFacts, file, 0, {}, &facts);
  return true;
}

bool LastWriteTimeOf(File file, std::uint64_t& time) {
  if (!IsOpen(file)) return false;
  FILETIME written{};
  bool ok = WithoutErrorBoxes(
      [&] { return GetFileTime(HandleOf(file), nullptr, nullptr, &written) != 0; });
  if (ok) time = (std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
  return ok;
}

bool SetAllTimes(File file, std::uint64_t time) {
  if (!IsOpen(file) || time == 0) return false;
  FILETIME stamp{static_cast<DWORD>(time & 0xFFFFFFFFu), static_cast<DWORD>(time >> 32)};
  return WithoutErrorBoxes(
      [&] { return SetFileTime(HandleOf(file), &stamp, &stamp, &stamp) != 0; });
}

namespace {

// GetFinalPathNameByHandleW with the given flags; empty when it is refused.
std::u16string FinalName(File file, DWORD flags) {
  // Room for the longest path there is. Asked with less, Windows answers with the size it needs,
  // but Wine fails with ERROR_MORE_DATA.
  std::vector<wchar_t> buffer(32768 + 8);
  DWORD length = 0;
  WithoutErrorBoxes([&] {
    length = GetFinalPathNameByHandleW(HandleOf(file), buffer.data(),
                                       static_cast<DWORD>(buffer.size()), flags);
    return length != 0;
  });
  if (length == 0 || length >= buffer.size()) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
}

}  // namespace

std::u16string FinalPathOf(File file, const std::u16string& opened_as, bool& exact) {
  exact = true;
  if (!IsOpen(file)) return {};
  std::u16string path;
  if (HookAllows(FileCall::kFinalPath, file)) {
    path = FinalName(file, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (!path.empty()) return path;
  exact = false;
  // GetFinalPathNameByHandleW documentation, Remarks: on SMB the normalised name is built by
  // asking every folder above the file, and fails with access denied where the user may not list
  // one; the name the file was opened by is not.
  path = FinalName(file, FILE_NAME_OPENED | VOLUME_NAME_DOS);
  if (!path.empty()) return path;
  // Wine resolves no path longer than the classic limit either way. The file's own name on its
  // volume, links followed, still tells where it lies, on the drive it was opened through.
  std::u16string drive = PathForOpen(opened_as);
  if (!drive.starts_with(u"\\\\?\\") || drive.size() < 6 || drive[5] != u':') return {};
  std::vector<char> name(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  if (!WithoutErrorBoxes([&] {
        return GetFileInformationByHandleEx(HandleOf(file), FileNameInfo, name.data(),
                                            static_cast<DWORD>(name.size())) != 0;
      })) {
    return {};
  }
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(name.data());
  return drive.substr(0, 6) + std::u16string(reinterpret_cast<const char16_t*>(info->FileName),
                                             info->FileNameLength / sizeof(wchar_t));
}

namespace {

// FILE_LINKS_INFORMATION and FILE_LINK_ENTRY_INFORMATION (ZwQueryInformationFile documentation,
// FileHardLinkInformation): every name of a file, as the folder that holds it and the name in it.
// FindFirstFileNameW is built on this query; Wine answers it as not implemented, where it has
// that function only as a stub that ends the program.
struct LinkEntry {
  ULONG NextEntryOffset;
  LONGLONG ParentFileId;
  ULONG FileNameLength;
  WCHAR FileName[1];
};
struct LinksInformation {
  ULONG BytesNeeded;
  ULONG EntriesReturned;
  LinkEntry Entry;
};
constexpr ULONG kFileHardLinkInformation = 46;
constexpr LONG kBufferOverflow = static_cast<LONG>(0x80000005);

}  // namespace

bool NamesOf(File file, std::vector<std::u16string>& names) {
  names.clear();
  if (!IsOpen(file)) return false;
  std::vector<LONGLONG> buffer(4096);  // 8-byte aligned, as the entries are
  LONG status = 0;
  while (true) {
    ULONG size = static_cast<ULONG>(buffer.size() * sizeof(LONGLONG));
    status = QueryInformation(file, buffer.data(), size, kFileHardLinkInformation);
    const auto* links = reinterpret_cast<const LinksInformation*>(buffer.data());
    if (status != kBufferOverflow || links->BytesNeeded <= size) break;
    buffer.resize(links->BytesNeeded / sizeof(LONGLONG) + 1);
  }
  if (status < 0) return false;
  const auto* links = reinterpret_cast<const LinksInformation*>(buffer.data());
  const char* at = reinterpret_cast<const char*>(&links->Entry);
  for (ULONG i = 0; i < links->EntriesReturned; ++i) {
    const auto* entry = reinterpret_cast<const LinkEntry*>(at);
    // The folder that holds the name, by its number on the same volume (OpenFileById: any
    // handle on the volume serves as its hint).
    FILE_ID_DESCRIPTOR folder_id{};
    folder_id.dwSize = sizeof folder_id;
    folder_id.Type = FileIdType;
    folder_id.FileId.QuadPart = entry->ParentFileId;
    HANDLE folder = INVALID_HANDLE_VALUE;
    WithoutErrorBoxes([&] {
      folder = OpenFileById(HandleOf(file), &folder_id, FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            FILE_FLAG_BACKUP_SEMANTICS);
      return folder != INVALID_HANDLE_VALUE;
    });
    if (folder == INVALID_HANDLE_VALUE) return false;
    File opened{folder, 0};
    std::u16string path = FinalName(opened, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseFile(opened);
    if (path.empty()) return false;
    if (!path.ends_with(u'\\')) path.push_back(u'\\');
    path.append(reinterpret_cast<const char16_t*>(entry->FileName), entry->FileNameLength);
    names.push_back(std::move(path));
    if (entry->NextEntryOffset == 0) break;
    at += entry->NextEntryOffset;
  }
  return !names.empty();
}

bool IndexOf(File file, std::uint64_t& index) {
  if (!IsOpen(file)) return false;
  // FILE_INTERNAL_INFORMATION (ZwQueryInformationFile documentation): the file's number on its
  // volume. It is asked of the system directly, since the documented Win32 queries that give it
  // also ask for the volume's serial number, which costs much more.
  struct {
    LARGE_INTEGER IndexNumber;
  } internal{};
  bool ok = WithoutErrorBoxes([&] {
    return QueryInformation(file, &internal, sizeof internal, kFileInternalInformation) >= 0;
  });
  if (ok) index = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
  return ok;
}

namespace {

// The volume and the file's 128-bit identifier (FILE_ID_INFO, Windows 8 and later), or the
// volume and 64-bit index of the older query.
bool IdInfoOf(File file, FILE_ID_INFO& identity) {
  identity = {};
  if (WithoutErrorBoxes([&] {
        return GetFileInformationByHandleEx(HandleOf(file), FileIdInfo, &identity,
                                            sizeof identity) != 0;
      })) {
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!WithoutErrorBoxes([&] { return GetFileInformationByHandle(HandleOf(file), &info) != 0; })) {
    return false;
  }
  identity.VolumeSerialNumber = info.dwVolumeSerialNumber;
  std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  static_assert(sizeof identity.FileId.Identifier >= sizeof index);
  std::memcpy(identity.FileId.Identifier, &index, sizeof index);
  return true;
}

}  // namespace

bool IdentityOf(File file, FileIdentity& identity) {
  FILE_ID_INFO info{};
  identity = {};
  if (!IsOpen(file) || !IdInfoOf(file, info)) return false;
  identity.volume = info.VolumeSerialNumber;
  static_assert(sizeof info.FileId.Identifier == sizeof identity.number);
  std::memcpy(identity.number.data(), info.FileId.Identifier, identity.number.size());
  HookAllows(FileCall::kIdentity, file, 0, {}, nullptr, &identity);
  return true;
}

bool SameFile(File a, File b) {
  FileIdentity first;
  FileIdentity second;
  if (!IdentityOf(a, first) || !IdentityOf(b, second)) return false;
  // A number of zeros names no file: two files a redirector gives no number are not one.
  bool known = std::any_of(first.number.begin(), first.number.end(),
                           [](unsigned char byte) { return byte != 0; });
  return known && first.volume == second.volume && first.number == second.number;
}

namespace {

// The user the process runs as, the owner the system gives the files it creates, and whether the
// user belongs to the Administrators group. Read once.
struct ProcessOwners {
  std::vector<char> user;
  std::vector<char> owner;
  std::vector<char> groups;
  std::vector<char> administrators;  // the group's SID
};

std::vector<char> TokenPart(HANDLE token, TOKEN_INFORMATION_CLASS part) {
  DWORD size = 0;
  GetTokenInformation(token, part, nullptr, 0, &size);
  std::vector<char> bytes(size);
  if (size == 0 || !GetTokenInformation(token, part, bytes.data(), size, &size)) bytes.clear();
  return bytes;
}

const ProcessOwners& Owners() {
  static const ProcessOwners owners = [] {
    ProcessOwners found;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      found.user = TokenPart(token, TokenUser);
      found.owner = TokenPart(token, TokenOwner);
      found.groups = TokenPart(token, TokenGroups);
      CloseHandle(token);
    }
    DWORD size = SECURITY_MAX_SID_SIZE;
    found.administrators.resize(size);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, found.administrators.data(),
                            &size)) {
      found.administrators.clear();
    }
    return found;
  }();
  return owners;
}

// Whether the token's groups hold the Administrators group, enabled or for deny only.
bool InAdministrators(const ProcessOwners& process) {
  if (process.groups.empty() || process.administrators.empty()) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(process.groups.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    if (EqualSid(groups->Groups[i].Sid, const_cast<char*>(process.administrators.data()))) {
      return true;
    }
  }
  return false;
}

}  // namespace

OwnerFacts OwnerFactsOf(File file) {
  OwnerFacts facts;
  if (!IsOpen(file)) return facts;
  DWORD flags = 0;
  if (WithoutErrorBoxes([&] {
        return GetVolumeInformationByHandleW(HandleOf(file), nullptr, 0, nullptr, nullptr, &flags,
                                             nullptr, 0) != 0;
      })) {
    facts.volume_keeps_owners = (flags & FILE_PERSISTENT_ACLS) != 0;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ERROR_SUCCESS;
  WithoutErrorBoxes([&] {
    error = GetSecurityInfo(HandleOf(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor);
    return error == ERROR_SUCCESS;
  });
  if (error != ERROR_SUCCESS) return facts;
  const ProcessOwners& process = Owners();
  if (owner != nullptr && IsValidSid(owner)) {
    facts.known = true;
    facts.is_user =
        !process.user.empty() &&
        EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(process.user.data())->User.Sid);
    facts.is_default_owner =
        !process.owner.empty() &&
        EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(process.owner.data())->Owner);
    facts.is_administrators = !process.administrators.empty() &&
                              EqualSid(owner, const_cast<char*>(process.administrators.data()));
    facts.user_is_administrator = InAdministrators(process);
  }
  LocalFree(descriptor);
  return facts;
}

std::u16string FullPathOf(const std::u16string& path) {
  if (path.empty()) return {};
  std::vector<wchar_t> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length = 0;
    WithoutErrorBoxes([&] {
      length =
          GetFullPathNameW(Wide(path), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
      return length != 0;
    });
    if (length == 0) return {};
    if (length < buffer.size()) {
      return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
    }
    buffer.resize(length);  // the call gave the size it needs, its terminating zero included
  }
  return {};
}

// The wrappers below serve the listing.

// GetLongPathNameW takes a path past the classic limit in the extended-length form, and gives
// its result in the form it was given (GetLongPathNameW documentation). A shorter path goes in
// its plain form, which every Windows expands (Wine 8 returns an extended-length path as it is).
std::u16string LongPathOf(const std::u16string& path) {
  std::u16string target = path.size() < MAX_PATH ? path : PathForOpen(path);
  std::vector<wchar_t> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD length = 0;
    WithoutErrorBoxes([&] {
      length = GetLongPathNameW(Wide(target), buffer.data(), static_cast<DWORD>(buffer.size()));
      return length != 0;
    });
    if (length == 0) return {};
    if (length < buffer.size()) {
      std::u16string long_path(reinterpret_cast<const char16_t*>(buffer.data()), length);
      if (long_path.starts_with(u"\\\\?\\UNC\\")) return u"\\\\" + long_path.substr(8);
      if (long_path.starts_with(u"\\\\?\\")) return long_path.substr(4);
      return long_path;
    }
    buffer.resize(length);  // the size it needs, its terminating zero included
  }
  return {};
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
