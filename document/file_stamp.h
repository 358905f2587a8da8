// A document's time stamp: its last-write time to the whole second, noted before the document is
// rewritten and put back afterwards on all three of its times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

// The stamp of the file's last-write time, or kNoStamp when the file cannot be opened or its
// time read. Never creates the file.
std::string GetFileStamp(const std::u16string& path);
// Sets the file's creation, last-access and last-write times to the stamp. Changes nothing for
// kNoStamp, a stamp that is not a valid time, a read-only file, or one that cannot be opened.
void SetFileStamp(const std::u16string& path, std::string_view stamp);

// The same two steps on a file the caller holds open for writing.
std::string StampOfTime(std::uint64_t file_time);
void ApplyStamp(platform::File file, std::string_view stamp);
