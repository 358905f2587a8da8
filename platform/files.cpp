#include "platform/files.h"

#include <algorithm>

#include "platform/error_mode.h"

namespace platform {

namespace {

HANDLE HandleOf(File file) { return static_cast<HANDLE>(file.handle); }

// The classic limit of a path handed to the file calls, its terminating zero included.
constexpr std::size_t kClassicLimit = MAX_PATH;

}  // namespace

std::u16string PathForOpen(const std::u16string& path) {
  if (path.size() < kClassicLimit || path.starts_with(u"\\\\?\\")) return path;
  std::u16string extended;
  if (path.starts_with(u"\\\\")) {
    extended = u"\\\\?\\UNC\\" + path.substr(2);
  } else {
    extended = u"\\\\?\\" + path;
  }
  // The extended form is taken literally: forward slashes are not translated there.
  std::replace(extended.begin(), extended.end(), u'/', u'\\');
  return extended;
}

File OpenFile(const std::u16string& path, Access access, Sharing sharing, Disposition disposition) {
  File file;
  if (path.empty() || path.find_first_of(u"*?") != std::u16string::npos) return file;
  std::u16string target = PathForOpen(path);
  DWORD desired = access == Access::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD share = sharing == Sharing::kNone ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  DWORD how = disposition == Disposition::kOpenExisting ? OPEN_EXISTING : CREATE_NEW;
  HANDLE handle = INVALID_HANDLE_VALUE;
  WithoutErrorBoxes([&] {
    handle =
        CreateFileW(Wide(target), desired, share, nullptr, how, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle != INVALID_HANDLE_VALUE;
  });
  if (handle != INVALID_HANDLE_VALUE) file.handle = handle;
  return file;
}

void CloseFile(File& file) {
  if (!IsOpen(file)) return;
  WithoutErrorBoxes([&] { return CloseHandle(HandleOf(file)) != 0; });
  file.handle = nullptr;
}

bool ReadFrom(File file, char* buffer, std::uint32_t size, std::uint32_t& done) {
  done = 0;
  if (!IsOpen(file)) return false;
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
  if (!IsOpen(file)) return false;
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
  if (!IsOpen(file)) return false;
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

bool FactsOf(File file, FileFacts& facts) {
  if (!IsOpen(file)) return false;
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
  facts.directory = standard.Directory != 0;
  facts.read_only = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  facts.last_write = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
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

bool FileTimeToCalendar(std::uint64_t time, CalendarTime& calendar) {
  FILETIME file_time{static_cast<DWORD>(time & 0xFFFFFFFFu), static_cast<DWORD>(time >> 32)};
  SYSTEMTIME system{};
  if (!FileTimeToSystemTime(&file_time, &system)) return false;
  calendar = {system.wYear, system.wMonth,  system.wDayOfWeek, system.wDay,
              system.wHour, system.wMinute, system.wSecond,    system.wMilliseconds};
  return true;
}

bool CalendarToFileTime(const CalendarTime& calendar, std::uint64_t& time) {
  SYSTEMTIME system{calendar.year, calendar.month,  calendar.day_of_week, calendar.day,
                    calendar.hour, calendar.minute, calendar.second,      calendar.millisecond};
  FILETIME file_time{};
  if (!SystemTimeToFileTime(&system, &file_time)) return false;
  time = (std::uint64_t{file_time.dwHighDateTime} << 32) | file_time.dwLowDateTime;
  return true;
}

}  // namespace platform
