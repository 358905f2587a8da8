// Files: each Windows file call of the program, wrapped once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An open file, or none. Plain data: whoever opens it closes it with CloseFile.
struct File {
  void* handle = nullptr;
};

enum class Access { kRead, kReadWrite };
enum class Sharing { kNone, kReadWrite };
enum class Disposition { kOpenExisting, kCreateNew };

// Opens path. An empty path, or one with an asterisk or a question mark, is never opened;
// a path longer than the classic limit is opened in its extended-length form.
File OpenFile(const std::u16string& path, Access access, Sharing sharing, Disposition disposition);
void CloseFile(File& file);
inline bool IsOpen(File file) { return file.handle != nullptr; }

// One ReadFile call; done receives the number of bytes read.
bool ReadFrom(File file, char* buffer, std::uint32_t size, std::uint32_t& done);
// Moves the position to offset from the start of the file.
bool SeekTo(File file, std::uint64_t offset);
bool SizeOf(File file, std::uint64_t& size);

// Reads size bytes from the current position, as many calls as it takes; false on a failed or
// short read.
bool ReadWhole(File file, char* buffer, std::size_t size);
// Writes size bytes from the current position; false when any byte could not be written.
bool WriteWhole(File file, const char* data, std::size_t size);
// Writes data at offset; the position ends after it.
bool WriteAt(File file, std::uint64_t offset, std::string_view data);
// Writes text over the file from its first byte and ends the file right after it.
bool WriteOver(File file, std::string_view text);

bool DeletePath(const std::u16string& path);

// The names (without their directory) of the files that match a pattern such as C:\TEMP\*.JNL.
std::vector<std::u16string> FileNamesMatching(const std::u16string& pattern);

// What the file system says about a path before it is opened.
struct PathKind {
  bool exists = false;
  bool directory = false;
  bool read_only = false;
};
PathKind KindOf(const std::u16string& path);

// What an open file says about itself, in one call.
struct FileFacts {
  bool directory = false;
  bool read_only = false;
  std::uint64_t size = 0;
  std::uint64_t last_write = 0;
};
bool FactsOf(File file, FileFacts& facts);

// File times are 100-nanosecond counts since 1601-01-01 UTC; 0 means none.
bool LastWriteTimeOf(File file, std::uint64_t& time);
// Sets the creation, last-access and last-write times alike. A zero time changes nothing.
bool SetAllTimes(File file, std::uint64_t time);

// A file time as calendar fields in UTC, and back; the fields are those of the platform's
// SYSTEMTIME, so the conversions accept and refuse exactly what the platform does.
struct CalendarTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day_of_week = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t millisecond = 0;
};
bool FileTimeToCalendar(std::uint64_t time, CalendarTime& calendar);
bool CalendarToFileTime(const CalendarTime& calendar, std::uint64_t& time);

// The path in the form the wide file calls take: past the classic limit, a drive path gets the
// \\?\ prefix and a UNC path the \\?\UNC\ prefix.
std::u16string PathForOpen(const std::u16string& path);

}  // namespace platform
