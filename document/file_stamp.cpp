#include "document/file_stamp.h"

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

void ApplyStamp(platform::File file, FileStamp stamp) { platform::SetAllTimes(file, stamp); }

FileStamp GetFileStamp(const std::u16string& path) {
  StampHandle handle = OpenForStamp(path);
  std::uint64_t file_time = 0;
  platform::LastWriteTimeOf(handle.file, file_time);
  platform::CloseFile(handle.file);
  return StampOfTime(file_time);
}

void SetFileStamp(const std::u16string& path, FileStamp stamp) {
  StampHandle handle = OpenForStamp(path);
  if (handle.writable) ApplyStamp(handle.file, stamp);
  platform::CloseFile(handle.file);
}
