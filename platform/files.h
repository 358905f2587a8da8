// Files: each Windows file call of the program, wrapped once.
#pragma once

#include <array>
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

// kAttributes reads a file's or a folder's facts and names only, never its content; it opens
// folders too. kFolder opens folders only, to hold them and open what they hold by name
// (OpenFileIn); held without Sharing::kAll, a folder cannot be renamed or removed.
// kReadWriteDelete may also delete the file through its handle (DeleteByHandle).
enum class Access { kAttributes, kFolder, kRead, kReadWrite, kReadWriteDelete };
enum class Sharing { kNone, kRead, kReadWrite, kAll };
enum class Disposition { kOpenExisting, kCreateNew };

struct OpenOptions {
  // Another program that holds the file for a moment (a virus scanner, the search indexer, a sync
  // client) makes the open fail with a sharing or lock violation: the open is tried again for
  // about two seconds in all before it fails.
  bool wait_while_held = false;
  // Opens a link or other reparse point itself rather than what it leads to.
  bool link_itself = false;
  // For a file created anew: its security descriptor in the SDDL form ("Security Descriptor String
  // Format"), given to the call that creates it, so that the file is never without it.
  std::u16string_view security = {};
};

// Opens path, a full path, always in the extended-length form (\\?\ or \\?\UNC\), so that the
// name reaches the file system exactly as written: trailing dots and spaces stay, and names such as
// NUL.htm or COM1.htm name files, not devices. An empty path, or one with an asterisk or a question
// mark, is never opened.
File OpenFile(const std::u16string& path, Access access, Sharing sharing, Disposition disposition,
              OpenOptions options = {});
// Opens the existing file or folder called name (one name, no separator) in the open folder, by
// its name relative to the folder's handle: whatever becomes of the paths above the folder, the
// name is looked for in that very folder. path is the full path it stands for, which the hook for
// tests sees. A system that does not take opens relative to a folder refuses them.
File OpenFileIn(File folder, std::u16string_view name, const std::u16string& path, Access access,
                Sharing sharing, OpenOptions options = {});
void CloseFile(File& file);
// Opens the open file again, through its handle and never by its name (ReOpenFile), with other
// access and sharing; with wait_while_held, as OpenFile waits for another program's brief hold.
File ReopenFile(File file, Access access, Sharing sharing, bool wait_while_held = false);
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
// Reads size bytes from offset on, as ReadWhole does; the position ends after them.
bool ReadAt(File file, std::uint64_t offset, char* buffer, std::size_t size);
// Writes size bytes from the current position; false when any byte could not be written.
bool WriteWhole(File file, const char* data, std::size_t size);
// Writes data at offset; the position ends after it.
bool WriteAt(File file, std::uint64_t offset, std::string_view data);
// Writes text over the file from its first byte and ends the file right after it.
bool WriteOver(File file, std::string_view text);
// Ends the file after its first size bytes.
bool CutAt(File file, std::uint64_t size);
// Locks the byte at offset (which may lie past the file's end) for this handle alone. The lock
// ends when the file is closed, or when its process ends, however it ends. kHeld when another
// handle holds a lock on it (ERROR_LOCK_VIOLATION); with wait_while_held, that is tried again for
// about two seconds first, as OpenFile waits for a held file, since the system releases the locks
// of a process that has ended only after a while. kFailed when the call failed otherwise (a file
// system that cannot lock), which says nothing of who holds it.
enum class LockTaken { kTaken, kHeld, kFailed };
LockTaken LockByte(File file, std::uint64_t offset, bool wait_while_held = false);

bool DeletePath(const std::u16string& path);
// Deletes the open file through its handle, which must have been opened with kReadWriteDelete: it
// is gone once its last handle is closed. Whatever its name leads to meanwhile is not touched.
bool DeleteByHandle(File file);
// Writes the file's data and metadata from the system's cache to the disk.
bool FlushFile(File file);

// The names (without their directory) of the files that match a pattern such as C:\TEMP\*.JNL.
std::vector<std::u16string> FileNamesMatching(const std::u16string& pattern);

// A watch on one folder's files (ReadDirectoryChangesW): which of them were created, deleted,
// renamed, written or resized since the watch was last asked.
struct FolderWatch {
  void* state = nullptr;  // none when the folder could not be watched
};
struct FolderChanges {
  // Which files changed cannot be told (the folder could not be watched, the system's buffer of
  // changes ran over): every file of the folder may have.
  bool all = false;
  std::vector<std::u16string> names;  // otherwise, the names of those that did, without the folder
};
// Starts watching folder, from this moment on.
FolderWatch WatchFolder(const std::u16string& folder);
// The changes since the watch was started or last asked.
FolderChanges ChangesIn(FolderWatch& watch);
void EndWatch(FolderWatch& watch);

// What the file system says about a path before it is opened.
struct PathKind {
  bool exists = false;
  bool directory = false;
  bool read_only = false;
  bool reparse_point = false;  // a link or other reparse point, itself
  std::uint64_t size = 0;
};
PathKind KindOf(const std::u16string& path);

// A reparse point's tag says what kind it is ("Reparse Point Tags"; [MS-FSCC] 2.1.2.1). Its name
// surrogate bit (IsReparseTagNameSurrogate) is set only where the file "represents another named
// entity in the system": symbolic links, junctions and mount points, which lead elsewhere. Every
// other tag (cloud files, which a placeholder keeps even when whole on the disk, deduplication,
// compression by WOF, app execution aliases, AF_UNIX sockets) stands on a file whose data the
// filter of that tag gives.
inline constexpr std::uint32_t kNameSurrogateBit = 0x20000000;
constexpr bool IsNameSurrogate(std::uint32_t tag) { return (tag & kNameSurrogateBit) != 0; }

// What an open file says about itself.
struct FileFacts {
  bool directory = false;
  bool read_only = false;
  bool reparse_point = false;     // a reparse point of any kind
  std::uint32_t reparse_tag = 0;  // its tag, when it is one
  std::uint64_t size = 0;
  std::uint64_t last_write = 0;
  bool has_index = false;  // where the system gives it with the rest (see IndexOf)
  std::uint64_t index = 0;
  std::uint32_t links = 1;  // its names (hard links)
  // Its data is not on the disk: a cloud file on demand, which reading would download, or an
  // offline file (File Attribute Constants: FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS,
  // FILE_ATTRIBUTE_OFFLINE).
  bool placeholder = false;
  bool encrypted = false;  // by the file system, for its user (FILE_ATTRIBUTE_ENCRYPTED)
};
bool FactsOf(File file, FileFacts& facts);
// Whether the volume of the open file says it keeps reparse points (FILE_SUPPORTS_REPARSE_POINTS,
// GetVolumeInformationByHandleW): on one that does, a link (a symbolic link, a junction, a mount
// point) is a reparse point, and a file opened as itself shows whether it is one. Wine's volumes
// say they keep none, and Wine opens a Linux symbolic link as what it leads to, whatever it is
// asked: there only the final path of a handle tells where it leads.
bool KeepsReparsePoints(File file);
// Whether the open file is a link that leads to another named entity (a symbolic link, a
// junction, a mount point): a reparse point of a name-surrogate tag. A file under any other tag is
// a file like any other, for journals and documents alike.
constexpr bool IsLink(const FileFacts& facts) {
  return facts.reparse_point && IsNameSurrogate(facts.reparse_tag);
}

// The full path of the open file or folder as the file system resolves it, links, junctions and
// mapped paths followed; empty when it cannot be told. opened_as is the path it was opened by.
// exact is false when the normalised path was refused and the name the file was opened by, on
// its volume, stands in for it: a share may refuse the normalised path to a user who cannot list
// a folder above the file, and Wine resolves none past the classic length.
std::u16string FinalPathOf(File file, const std::u16string& opened_as, bool& exact);
// Every name of the open file (its hard links), each a full path like FinalPathOf's; false when
// they cannot be told.
bool NamesOf(File file, std::vector<std::u16string>& names);
// A number that tells the file apart from every other file of its volume (a cheap query), and
// whether two open files are one and the same (a dearer one, that also compares volumes).
bool IndexOf(File file, std::uint64_t& index);
bool SameFile(File a, File b);
// The serial number of the file's volume and the file's 128-bit number on it: what tells it from
// every other file, however it is reached.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::array<unsigned char, 16> number{};
};
bool IdentityOf(File file, FileIdentity& identity);
// Who owns a file, and who the program runs as, each as a SID in its string form ("S-1-5-18"),
// as ConvertSidToStringSidW writes it, so that the decision on them is portable.
struct OwnerFacts {
  bool volume_keeps_owners = true;  // FAT and exFAT keep no owner at all (no FILE_PERSISTENT_ACLS)
  bool known = false;               // the owner could be read
  std::u16string owner;             // the file's owner
  std::u16string user;              // the user the program runs as
  std::u16string default_owner;     // the owner that the files the program creates get
  // The user belongs to the Administrators group, elevated or not: an unelevated token holds the
  // group for deny only, and cannot give it as an owner (TOKEN_OWNER documentation).
  bool user_is_administrator = false;
};
OwnerFacts OwnerFactsOf(File file);
// The user the program runs as, as a SID in its string form; empty when it cannot be read.
std::u16string UserSid();

// The full, normalised form of a path: relative parts resolved against the current directory,
// "." and ".." parts and doubled separators removed, slashes made backslashes.
std::u16string FullPathOf(const std::u16string& path);

// File times are 100-nanosecond counts since 1601-01-01 UTC; 0 means none.
// Sets the creation, last-access and last-write times alike. A zero time changes nothing.
bool SetAllTimes(File file, std::uint64_t time);

// The path in the form the wide file calls take: a full drive path gets the \\?\ prefix and a UNC
// path the \\?\UNC\ prefix; a path already in that form, or not full, stays as it is.
std::u16string PathForOpen(const std::u16string& path);

// For tests only: a hook that the file calls ask first, so that a test can make a chosen open,
// read, write, flush or cut fail (or wait) and see what the program does then. The program never
// sets it. The hook may be called from any thread; it returns 0 to let the call go ahead, or the
// platform's error code the call then fails with (as a full disk, a failing drive or another
// program's hold would make it fail).
//
// Four calls let the hook stand in for what only some systems show: kFacts, kIdentity and
// kOwner, after an open file's facts, identity or owner are read, where the hook may change them
// (a placeholder's attributes, a file system without file numbers, a file of another user) or
// fail the query; and kFinalPath, before a file's normalised final path is asked for, where an
// error makes the system refuse it (as a share does for a user who cannot list a folder above the
// file). kVolume, after a volume has said whether it keeps reparse points, where the hook may
// change the answer (to stand in for NTFS under Wine). kLock comes before a lock is taken, kDelete
// before a file is deleted by its path or through its handle.
enum class FileCall {
  kOpen,
  kRead,
  kWrite,
  kFlush,
  kCut,
  kFacts,
  kIdentity,
  kFinalPath,
  kVolume,
  kOwner,
  kLock,
  kDelete
};
struct FileCallInfo {
  FileCall call = FileCall::kOpen;
  File file = {};                        // none for an open by path, or a deletion by path
  std::u16string_view path = {};         // for an open or a deletion by path
  std::size_t bytes = 0;                 // for a read or a write
  FileFacts* facts = nullptr;            // for kFacts
  FileIdentity* identity = nullptr;      // for kIdentity
  bool* keeps_reparse_points = nullptr;  // for kVolume
  OwnerFacts* owner = nullptr;           // for kOwner
  std::u16string_view security = {};     // for an open that creates a file with a descriptor
};
using FileCallHook = std::uint32_t (*)(const FileCallInfo& info);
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
