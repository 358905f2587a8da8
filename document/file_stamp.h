// A document's time stamp: its last-write time to the whole second, noted before the document is
// rewritten and given back to all three of its times afterwards.
#pragma once

#include <string>

#include "document/stamp_time.h"
#include "platform/files.h"

// The stamp of the file's last-write time, or 0 when the file cannot be opened or its time read.
// Never creates the file.
FileStamp GetFileStamp(const std::u16string& path);
// Sets the file's creation, last-access and last-write times to the stamp. Changes nothing for a
// stamp of 0, a read-only file, or one that cannot be opened.
void SetFileStamp(const std::u16string& path, FileStamp stamp);

// The same on a file the caller holds open for writing.
void ApplyStamp(platform::File file, FileStamp stamp);
