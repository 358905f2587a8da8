// The file wrappers of files.h that tell what a file is and where it lies: its kind and facts,
// its times, its names and its identity.
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file_call.h"

namespace platform {

PathKind KindOf(const std::u16string& path) {
  PathKind kind;
  if (path.empty() || path.find_first_of(u"*?") != std::u16string::npos) return kind;
  std::u16string target = PathForOpen(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!WithoutErrorBoxes(
          [&] { return GetFileAttributesExW(Wide(target), GetFileExInfoStandard, &data) != 0; })) {
    return kind;
  }
  // GetFileAttributesExW documentation: for a symbolic link, the link's own attributes.
  kind.exists = true;
  kind.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  kind.read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  kind.reparse_point = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  kind.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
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
    if (facts.reparse_point) facts.reparse_tag = stat.ReparseTag;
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
  // A reparse point's tag is asked for only then (FILE_ATTRIBUTE_TAG_INFO): what kind it is tells
  // a link from a file that a filter keeps. One whose tag cannot be read counts as a link.
  if (facts.reparse_point) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    facts.reparse_tag = WithoutErrorBoxes([&] {
      return GetFileInformationByHandleEx(HandleOf(file), FileAttributeTagInfo, &tag, sizeof tag) !=
             0;
    })
                            ? tag.ReparseTag
                            : kNameSurrogateBit;
  }
  facts.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  facts.last_write = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
  facts.links = standard.NumberOfLinks;
  HookAllows(FileCall::kFacts, file, 0, {}, &facts);
  return true;
}

bool KeepsReparsePoints(File file) {
  if (!IsOpen(file)) return false;
  DWORD flags = 0;
  bool keeps = WithoutErrorBoxes([&] {
                 return GetVolumeInformationByHandleW(HandleOf(file), nullptr, 0, nullptr, nullptr,
                                                      &flags, nullptr, 0) != 0;
               }) &&
               (flags & FILE_SUPPORTS_REPARSE_POINTS) != 0;
  HookAllows(FileCall::kVolume, file, 0, {}, nullptr, nullptr, &keeps);
#ifdef CP850_BENCH_SWITCHES
  // Times the run as on a volume that keeps reparse points, under Wine, where it is not safe.
  static const bool shown = GetEnvironmentVariableW(L"CP850_BENCH_LINKS_SHOWN", nullptr, 0) != 0;
  keeps = keeps || shown;
#endif
  return keeps;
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

}  // namespace platform
