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
  std::uint32_t error = 0;  // why the open failed, as the platform's error code
};

// kAttributes reads a file's or a folder's facts and names only, never its content; it is the one
// access that opens folders too.
enum class Access { kAttributes, kRead, kReadWrite };
enum class Sharing { kNone, kRead, kReadWrite, kAll };
enum class Disposition { kOpenExisting, kCreateNew };

struct OpenOptions {
  // Another program that holds the file for a moment (a virus scanner, the search indexer, a sync
  // client) makes the open fail with a sharing or lock violation: the open is tried again for
  // about two seconds in all before it fails.
  bool wait_while_held = false;
  // Opens a link or other reparse point itself rather than what it leads to.
  bool link_itself = false;
};

// Opens path, a full path, always in the extended-length form (\\?\ or \\?\UNC\), so that the
// name reaches the file system exactly as written: trailing dots and spaces stay, and names such as
// NUL.htm or COM1.htm name files, not devices. An empty path, or one with an asterisk or a question
// mark, is never opened.
File OpenFile(const std::u16string& path, Access access, Sharing sharing, Disposition disposition,
              OpenOptions options = {});
void CloseFile(File& file);
inline bool IsOpen(File file) { return file.handle != nullptr; }
// The open failed because another program holds the file.
bool WasHeld(File file);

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
// Writes the file's data and metadata from the system's cache to the disk.
bool FlushFile(File file);

// The names (without their directory) of the files that match a pattern such as C:\TEMP\*.JNL.
std::vector<std::u16string> FileNamesMatching(const std::u16string& pattern);

// What the file system says about a path before it is opened.
struct PathKind {
  bool exists = false;
  bool directory = false;
  bool read_only = false;
};
PathKind KindOf(const std::u16string& path);

// What an open file says about itself.
struct FileFacts {
  bool directory = false;
  bool read_only = false;
  bool reparse_point = false;  // a link, a junction, or another kind of reparse point
  std::uint64_t size = 0;
  std::uint64_t last_write = 0;
  bool has_index = false;  // where the system gives it with the rest (see IndexOf)
  std::uint64_t index = 0;
};
bool FactsOf(File file, FileFacts& facts);

// The full path of the open file or folder as the file system resolves it, links, junctions and
// mapped paths followed; empty when it cannot be told. opened_as is the path it was opened by.
std::u16string FinalPathOf(File file, const std::u16string& opened_as);
// A number that tells the file apart from every other file of its volume (a cheap query), and
// whether two open files are one and the same (a dearer one, that also compares volumes).
bool IndexOf(File file, std::uint64_t& index);
bool SameFile(File a, File b);
// Whether the file belongs to the user the program runs as: its owner is the user, or the owner
// the user's new files get (for an administrator, often the Administrators group).
bool IsOwnedByCurrentUser(File file);

// The full, normalised form of a path: relative parts resolved against the current directory,
// "." and ".." parts and doubled separators removed, slashes made backslashes.
std::u16string FullPathOf(const std::u16string& path);

// File times are 100-nanosecond counts since 1601-01-01 UTC; 0 means none.
bool LastWriteTimeOf(File file, std::uint64_t& time);
// Sets the creation, last-access and last-write times alike. A zero time changes nothing.
bool SetAllTimes(File file, std::uint64_t time);

// The path in the form the wide file calls take: a full drive path gets the \\?\ prefix and a UNC
// path the \\?\UNC\ prefix; a path already in that form, or not full, stays as it is.
std::u16string PathForOpen(const std::u16string& path);

// For tests only: a hook that the file calls that change a file ask first, so that a test can
// make a chosen write, flush or cut fail (or wait) and see what the program does then. The
// program never sets it. The hook may be called from any thread; it returns false to make the
// call fail, as a full disk would.
enum class FileCall { kWrite, kFlush, kCut };
using FileCallHook = bool (*)(FileCall call, File file);
void SetFileCallHookForTests(FileCallHook hook);

// The wrappers below serve the listing.

// The long form of a full path: every 8.3 short name in it ("C:\PROGRA~1") replaced by the long
// name it stands for. Empty when the path cannot be resolved (a part of it is missing, or a
// folder on the way cannot be listed).
std::u16string LongPathOf(const std::u16string& path);

// What a look into a folder found.
enum class FolderLook { kNoneFound, kFound, kMissing, kNotFolder, kUnreadable };
// Opens folder (links and junctions to it followed) and tells, by the open handle, whether it is
// a folder. Given wanted, it then looks through the folder and every folder below it for a file
// whose name wanted accepts: kFound as soon as one is met, kNoneFound when every folder was read
// to its end. A folder below that cannot be opened or read, and a link or junction below, which
// is not followed (it could lead back up), make the answer kUnreadable unless a file is found.
FolderLook LookIntoFolder(const std::u16string& folder, bool (*wanted)(std::u16string_view name));

}  // namespace platform
