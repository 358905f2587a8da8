// The floor of a whole run: what every run of the converter has to do, and nothing more. It has
// the command interpreter list the job's documents into a list file in TEMP, with the converter's
// own command line ("%COMSPEC%" /D /V:OFF /U /C DIR "<JOBROOT>DOCUMENT\*.HTM" /S /B /A:-D
// >"<list>"), reads that list while the interpreter still writes it, and for each listed document
// opens it (for reading and writing, without sharing, the link itself rather than what it leads
// to, by the extended-length form of its path), reads its times and attributes, reads it whole,
// writes the converted text over it in one write (the first "charset=ibm850" replaced and the
// rest converted by the converter's own kernels, Utf8SizeOfCp850 and Cp850ToUtf8, into a buffer
// kept from one document to the next), cuts it only when the text got shorter, sets its three
// times to its last-write time to the whole second, and closes it. It keeps no journal, checks no
// place, shows nothing.
//
//   bench_run_floor.exe              each document is handed, once stamped, to 8 threads (as many
//                                    as the converter flushes on) that flush it (FlushFileBuffers)
//                                    and close it; at most 64 wait or are being flushed at once;
//   bench_run_floor.exe --unflushed  each document is closed at once, unflushed.
//
// Prints how many documents it converted and how many bytes it read and wrote.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"

namespace {

constexpr std::size_t kFlushThreads = 8;
// Documents handed over and not yet closed, at most: as many as one batch of the converter.
constexpr std::size_t kMostHandedOver = 64;
// The list is read in blocks of this size; a read that finds nothing new waits this long for the
// interpreter before it reads again.
constexpr DWORD kListBlock = 64 * 1024;
constexpr DWORD kListPollMs = 1;
constexpr std::string_view kOld = "charset=ibm850";
constexpr std::string_view kNew = "charset=UTF-8";
constexpr ULONGLONG kTicksPerSecond = 10000000;

struct Totals {
  unsigned long long documents = 0;
  unsigned long long read = 0;
  unsigned long long written = 0;
  unsigned long long failed = 0;
};

std::wstring Environment(const wchar_t* name) {
  std::vector<wchar_t> value(32768);
  const DWORD length =
      GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (length == 0 || length >= value.size()) return {};
  return std::wstring(value.data(), length);
}

// The flushing threads and what waits for them.
class Flusher {
 public:
  Flusher() {
    for (std::size_t i = 0; i < kFlushThreads; ++i) {
      threads_.push_back(CreateThread(nullptr, 0, &Flusher::Run, this, 0, nullptr));
    }
  }

  void HandOver(HANDLE file) {
    AcquireSRWLockExclusive(&lock_);
    while (outstanding_ >= kMostHandedOver) SleepConditionVariableSRW(&done_, &lock_, INFINITE, 0);
    waiting_.push_back(file);
    ++outstanding_;
    ReleaseSRWLockExclusive(&lock_);
    WakeConditionVariable(&came_);
  }

  // Waits until every file handed over is flushed and closed, and ends the threads.
  bool Finish() {
    AcquireSRWLockExclusive(&lock_);
    stopping_ = true;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&came_);
    for (HANDLE thread : threads_) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    return failed_ == 0;
  }

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<Flusher*>(self)->Serve();
    return 0;
  }

  void Serve() {
    AcquireSRWLockExclusive(&lock_);
    while (true) {
      while (waiting_.empty() && !stopping_) SleepConditionVariableSRW(&came_, &lock_, INFINITE, 0);
      if (waiting_.empty()) break;
      HANDLE file = waiting_.front();
      waiting_.pop_front();
      ReleaseSRWLockExclusive(&lock_);
      const bool flushed = FlushFileBuffers(file) != 0;
      CloseHandle(file);
      AcquireSRWLockExclusive(&lock_);
      if (!flushed) ++failed_;
      --outstanding_;
      WakeConditionVariable(&done_);
    }
    ReleaseSRWLockExclusive(&lock_);
  }

  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE came_ = CONDITION_VARIABLE_INIT;
  CONDITION_VARIABLE done_ = CONDITION_VARIABLE_INIT;
  std::deque<HANDLE> waiting_;
  std::size_t outstanding_ = 0;
  std::size_t failed_ = 0;
  bool stopping_ = false;
  std::vector<HANDLE> threads_;
};

// What one document's conversion needs, kept from one document to the next as the converter
// keeps its texts.
struct Buffers {
  std::vector<char> text = std::vector<char>(std::size_t{1} << 20);
  std::string converted;
};

// The whole file from where it stands, into buffer; false when a read fails. It reads until one
// comes up short, which is the end of a file on a disk: one read for a document of a few KiB.
bool ReadRest(HANDLE file, std::vector<char>& buffer, std::size_t& size) {
  size = 0;
  while (true) {
    if (size == buffer.size()) buffer.resize(buffer.size() * 2);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - size, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file, buffer.data() + size, want, &got, nullptr)) return false;
    size += got;
    if (got < want) return true;
  }
}

// The converter's conversion of a document's text (its first old declaration replaced, the rest
// converted to UTF-8) into converted; false when the text has no declaration.
bool Converted(std::string_view text, std::string& converted) {
  const std::size_t at = text.find(kOld);
  if (at == std::string_view::npos) return false;
  const std::string_view before = text.substr(0, at);
  const std::string_view after = text.substr(at + kOld.size());
  converted.resize(Utf8SizeOfCp850(before) + kNew.size() + Utf8SizeOfCp850(after));
  char* out = Cp850ToUtf8(before, converted.data());
  out = std::copy(kNew.begin(), kNew.end(), out);
  Cp850ToUtf8(after, out);
  return true;
}

// One listed document, by its full path.
void ConvertDocument(const std::wstring& path, Flusher* flusher, Buffers& buffers, Totals& totals) {
  const std::wstring target = path.starts_with(L"\\\\") ? path : L"\\\\?\\" + path;
  HANDLE file = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ++totals.failed;
    return;
  }
  FILE_BASIC_INFO basic{};
  std::size_t size = 0;
  bool ok = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) != 0 &&
            ReadRest(file, buffers.text, size);
  totals.read += size;
  if (ok && Converted(std::string_view(buffers.text.data(), size), buffers.converted)) {
    const std::string& converted = buffers.converted;
    DWORD put = 0;
    ok = SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
         WriteFile(file, converted.data(), static_cast<DWORD>(converted.size()), &put, nullptr) &&
         put == converted.size() && (converted.size() >= size || SetEndOfFile(file));
    totals.written += put;
  }
  if (ok) {
    const ULONGLONG ticks = static_cast<ULONGLONG>(basic.LastWriteTime.QuadPart);
    const ULONGLONG whole = ticks - ticks % kTicksPerSecond;
    const FILETIME stamp{static_cast<DWORD>(whole & 0xFFFFFFFFu), static_cast<DWORD>(whole >> 32)};
    ok = SetFileTime(file, &stamp, &stamp, &stamp) != 0;
  }
  if (ok) {
    ++totals.documents;
  } else {
    ++totals.failed;
  }
  if (flusher != nullptr) {
    flusher->HandOver(file);
  } else {
    CloseHandle(file);
  }
}

HANDLE InheritableCopy(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// Starts the interpreter on the list, with the converter's command line, from the system's
// folder; the interpreter gets the floor's own standard handles, so that its messages reach
// whoever reads the floor's. Returns its process, or nullptr.
HANDLE StartListing(const std::wstring& interpreter, const std::wstring& job_root,
                    const std::wstring& list_path) {
  const std::wstring separator = job_root.ends_with(L'\\') ? L"" : L"\\";
  std::wstring line = L"\"" + interpreter + L"\" /D /V:OFF /U /C DIR \"" + job_root + separator +
                      L"DOCUMENT\\*.HTM\" /S /B /A:-D >\"" + list_path + L"\"";
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_SHOWNORMAL;
  startup.hStdInput = InheritableCopy(STD_INPUT_HANDLE);
  startup.hStdOutput = InheritableCopy(STD_OUTPUT_HANDLE);
  startup.hStdError = InheritableCopy(STD_ERROR_HANDLE);
  // Without a console of its own, a console program started by this one would get a new one.
  const DWORD flags =
      NORMAL_PRIORITY_CLASS | (GetConsoleWindow() == nullptr ? DETACHED_PROCESS : 0);
  PROCESS_INFORMATION process{};
  const bool started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                     length > 0 && length < MAX_PATH ? system : nullptr, &startup, &process) != 0;
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle != nullptr) CloseHandle(handle);
  }
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

// The listed paths, one a line (UTF-16, each line ended by a carriage return and a line feed),
// while the interpreter still writes them.
class GrowingList {
 public:
  GrowingList(HANDLE list, HANDLE interpreter) : list_(list), interpreter_(interpreter) {}

  bool Next(std::wstring& line) {
    line.clear();
    while (true) {
      for (; at_ + 1 < bytes_.size(); at_ += 2) {
        const wchar_t unit = static_cast<wchar_t>(static_cast<unsigned char>(bytes_[at_]) |
                                                  static_cast<unsigned char>(bytes_[at_ + 1]) << 8);
        if (unit == L'\n' && line.empty()) continue;
        if (unit == 0xFEFF && line.empty()) continue;
        if (unit == L'\r') {
          at_ += 2;
          return true;
        }
        line.push_back(unit);
      }
      bytes_.erase(0, at_);
      at_ = 0;
      if (!Fill()) return !line.empty();
    }
  }

 private:
  // Reads more of the list; false at its end, once the interpreter has ended and all it wrote is
  // read.
  bool Fill() {
    while (true) {
      DWORD got = 0;
      if (!ReadFile(list_, block_.data(), kListBlock, &got, nullptr)) return false;
      bytes_.append(block_.data(), got);
      if (got > 0) return true;
      if (ended_) return false;
      ended_ = WaitForSingleObject(interpreter_, kListPollMs) == WAIT_OBJECT_0;
    }
  }

  HANDLE list_;
  HANDLE interpreter_;
  bool ended_ = false;
  std::vector<char> block_ = std::vector<char>(kListBlock);
  std::string bytes_;  // read and not yet taken, from at_ on
  std::size_t at_ = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool flushed = !(argc == 2 && std::wstring_view(argv[1]) == L"--unflushed");
  const std::wstring job_root = Environment(L"JOBROOT");
  const std::wstring temp = Environment(L"TEMP");
  const std::wstring interpreter = Environment(L"COMSPEC");
  if (job_root.empty() || temp.empty() || interpreter.empty()) {
    std::fprintf(stderr, "run floor: JOBROOT, TEMP and COMSPEC must be set\n");
    return 1;
  }
  const std::wstring list_path = temp + (temp.ends_with(L'\\') ? L"" : L"\\") + L"F" +
                                 std::to_wstring(GetCurrentProcessId()) + L".TMP";
  HANDLE made = CreateFileW(list_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "run floor: cannot create the list file\n");
    return 1;
  }
  CloseHandle(made);
  HANDLE list = CreateFileW(list_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE listing =
      list == INVALID_HANDLE_VALUE ? nullptr : StartListing(interpreter, job_root, list_path);
  if (listing == nullptr) {
    std::fprintf(stderr, "run floor: cannot start the listing\n");
    if (list != INVALID_HANDLE_VALUE) CloseHandle(list);
    DeleteFileW(list_path.c_str());
    return 1;
  }
  Totals totals;
  bool flushes_ok = true;
  {
    Flusher* flusher = flushed ? new Flusher : nullptr;
    GrowingList lines(list, listing);
    std::wstring path;
    Buffers buffers;
    while (lines.Next(path)) {
      if (!path.empty()) ConvertDocument(path, flusher, buffers, totals);
    }
    if (flusher != nullptr) {
      flushes_ok = flusher->Finish();
      delete flusher;
    }
  }
  WaitForSingleObject(listing, INFINITE);
  CloseHandle(listing);
  CloseHandle(list);
  DeleteFileW(list_path.c_str());
  std::printf("run floor: %llu documents converted%s, %llu bytes read, %llu written, %llu failed\n",
              totals.documents, flushed ? " and flushed" : "", totals.read, totals.written,
              totals.failed);
  return totals.failed == 0 && flushes_ok ? 0 : 1;
}
