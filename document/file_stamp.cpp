#include "document/file_stamp.h"

#include "document/stamp_text.h"

namespace {

struct StampHandle {
  platform::File file;
  bool writable = false;
};

// Opened with read and write sharing, so that a document that another program holds open that
// way can still be stamped. A read-only file is opened for reading only: its times stay as they
// are, as Windows itself would have it, whatever the file system underneath allows.
StampHandle OpenForStamp(const std::u16string& path) {
  StampHandle handle;
  if (!platform::KindOf(path).read_only) {
    handle.file =
        platform::OpenFile(path, platform::Access::kReadWrite, platform::Sharing::kReadWrite,
                           platform::Disposition::kOpenExisting);
    handle.writable = platform::IsOpen(handle.file);
  }
  if (!handle.writable) {
    handle.file = platform::OpenFile(path, platform::Access::kRead, platform::Sharing::kReadWrite,
                                     platform::Disposition::kOpenExisting);
  }
  return handle;
}

}  // namespace

std::string StampOfTime(std::uint64_t file_time) {
  platform::CalendarTime calendar;
  if (!platform::FileTimeToCalendar(file_time, calendar)) return std::string(kNoStamp);
  return FormatStamp({calendar.year, calendar.month, calendar.day, calendar.hour, calendar.minute,
                      calendar.second});
}

void ApplyStamp(platform::File file, std::string_view stamp) {
  StampFields fields = ParseStamp(stamp);
  platform::CalendarTime calendar{fields.year,   fields.month,  0, fields.day, fields.hour,
                                  fields.minute, fields.second, 0};
  std::uint64_t file_time = 0;  // stays zero for fields that are not a valid time
  platform::CalendarToFileTime(calendar, file_time);
  platform::SetAllTimes(file, file_time);
}

std::string GetFileStamp(const std::u16string& path) {
  StampHandle handle = OpenForStamp(path);
  std::uint64_t file_time = 0;
  platform::LastWriteTimeOf(handle.file, file_time);
  platform::CloseFile(handle.file);
  return StampOfTime(file_time);
}

void SetFileStamp(const std::u16string& path, std::string_view stamp) {
  StampHandle handle = OpenForStamp(path);
  if (handle.writable) ApplyStamp(handle.file, stamp);
  platform::CloseFile(handle.file);
}
