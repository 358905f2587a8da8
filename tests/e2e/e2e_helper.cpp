// A small Windows helper for the end-to-end tests, in several roles.
//
// "e2e_helper.exe --launch PROGRAM" starts PROGRAM with a chosen environment (and the arguments
// of E2E_ARGUMENTS, when set). Wine builds the
// environment of a process started from Linux out of its registry for TEMP, TMP and COMSPEC, so
// values set on the Linux side never reach the program. The launcher copies every variable
// E2E_SET_<NAME> of its own environment to <NAME>, removes <NAME> for every E2E_UNSET_<NAME>,
// starts PROGRAM on its own standard handles, waits for it and ends with its exit code. Like the
// shell it stands for, it outlives Ctrl+C and Ctrl+Break sent to its console.
//
// "e2e_helper.exe --short PATH" writes the 8.3 short form of PATH (GetShortPathNameW) to its
// standard output, in UTF-8 with a line feed, so that a test can name a job root by it.
//
// "e2e_helper.exe --find PATTERN" writes the names of the files that a search for PATTERN
// (FindFirstFileW, in the extended-length form, as the program looks for its journals) returns,
// one a line in UTF-8, so that a test knows which names the system's own matching gives.
//
// "e2e_helper.exe --names PATH" writes "names N" with the number of names of the file PATH that
// the system lists (FindFirstFileNameW, FindNextFileNameW), or "refused ERROR" when it lists none,
// so that a test knows whether this system can tell a file's other names. A system whose
// FindFirstFileNameW is a stub (Wine 8) ends the helper instead, with no line.
//
// "e2e_helper.exe --error-mode-of-a-child" tells whether this Windows passes a process's error
// mode on to the processes it starts: it sets its own, starts itself with --error-mode-is-set,
// and ends with 0 when the child found that mode (GetErrorMode), 3 when not.
//
// Called in any other way, it stands in for the command interpreter: it appends its command line
// to the file named by E2E_SPY_LOG, and its current directory and DIRCMD variable (or "(none)")
// as two lines to the file named by E2E_SPY_WHERE; it runs the real cmd.exe with the same
// arguments (without the /U switch when E2E_SPY_DROP_U is set), and then appends the lines of
// E2E_SPY_APPEND, separated by '|', to the file that the command line redirects to, as UTF-16LE
// lines. With E2E_SPY_CUT, cmd lists into a file beside that one, and the listing, appended
// lines and all, is put into it at once with E2E_SPY_CUT bytes cut off its end. With
// E2E_SPY_STEP, the same, but the first line is put in alone and the rest only once the document
// it names has changed; when it does not change within a minute, the stand-in ends with 9. Before
// all that it writes E2E_SPY_NOISE bytes of hostile messages to its standard error: UTF-16LE lines
// holding lone surrogates, and one odd byte at the end. With E2E_SPY_CONSOLE set, it appends to
// that file a line with its error mode, how many processes its console has (0 without one) and
// whether the console has a window. It ends with cmd.exe's exit code, or with E2E_SPY_EXIT when
// that is set. With E2E_SPY_SKIP set it lists nothing and ends with 1, as DIR does when it finds
// nothing.
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/lib/windows_helper.h"

namespace {

using windows_helper::GetVariable;

bool HasVariable(const wchar_t* name) { return GetEnvironmentVariableW(name, nullptr, 0) != 0; }

DWORD RunAndWait(std::wstring command_line, bool pass_std_handles) {
  return windows_helper::RunAndWait("e2e_helper", std::move(command_line), pass_std_handles);
}

BOOL WINAPI OutliveControlEvents(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

int Launch(const wchar_t* program) {
  SetConsoleCtrlHandler(OutliveControlEvents, TRUE);
  std::vector<std::pair<std::wstring, std::wstring>> settings;
  std::vector<std::wstring> removed;
  const std::wstring prefix = L"E2E_SET_";
  const std::wstring unset_prefix = L"E2E_UNSET_";
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    std::wstring text = entry;
    size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) continue;
    if (text.compare(0, prefix.size(), prefix) == 0) {
      settings.emplace_back(text.substr(prefix.size(), equals - prefix.size()),
                            text.substr(equals + 1));
    } else if (text.compare(0, unset_prefix.size(), unset_prefix) == 0) {
      removed.push_back(text.substr(unset_prefix.size(), equals - unset_prefix.size()));
    }
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : settings) SetEnvironmentVariableW(name.c_str(), value.c_str());
  for (const auto& name : removed) SetEnvironmentVariableW(name.c_str(), nullptr);
  // The program's arguments, when the test gives some, as they would follow its name.
  std::wstring arguments = GetVariable(L"E2E_ARGUMENTS");
  std::wstring command = L"\"" + std::wstring(program) + L"\"";
  if (!arguments.empty()) command += L" " + arguments;
  return static_cast<int>(RunAndWait(command, true));
}

void AppendBytes(const std::wstring& path, const void* bytes, size_t size) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
}

// Appends text, as UTF-8, to the file at path.
void AppendText(const std::wstring& path, const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size,
                      nullptr, nullptr);
  AppendBytes(path, utf8.data(), utf8.size());
}

// Writes count bytes of a noise line after another to standard error; the last may be half a
// unit.
void WriteNoise(size_t count) {
  const std::wstring noise_line = L"soroll \xD800x\xDC00 \x00E9\r\n";
  std::string block;
  while (block.size() < 64 * 1024) {
    block.append(reinterpret_cast<const char*>(noise_line.data()),
                 noise_line.size() * sizeof(wchar_t));
  }
  HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  while (count > 0) {
    DWORD piece = static_cast<DWORD>(std::min(count, block.size()));
    DWORD written = 0;
    if (!WriteFile(errors, block.data(), piece, &written, nullptr) || written == 0) return;
    count -= written;
  }
}

// How long the stand-in waits for the program to convert the first listed document, and its exit
// code when the program did not: far longer than a conversion takes on a loaded machine.
constexpr DWORD kStepWaitMs = 60000;
constexpr DWORD kNotConvertedInTime = 9;

std::string ReadWhole(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string bytes;
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// Writes the first line of a UTF-16LE listing to target, takes it off the listing, and waits
// until the document it names has changed: converted by a program that reads the list while it
// grows. False when it did not change in time.
bool WriteFirstLineAndWait(const std::wstring& target, std::string& listing) {
  const std::string line_end("\r\0\n\0", 4);
  size_t end = listing.find(line_end);
  if (end == std::string::npos || end % 2 != 0) return false;
  std::wstring first(reinterpret_cast<const wchar_t*>(listing.data()), end / 2);
  std::string before = ReadWhole(first);
  AppendBytes(target, listing.data(), end + line_end.size());
  listing.erase(0, end + line_end.size());
  for (DWORD waited = 0; waited < kStepWaitMs; waited += 10) {
    if (ReadWhole(first) != before) return true;
    Sleep(10);
  }
  return false;
}

int StandIn() {
  std::wstring noise = GetVariable(L"E2E_SPY_NOISE");
  if (!noise.empty()) WriteNoise(std::stoull(noise));
  std::wstring line = GetCommandLineW();
  std::wstring log = GetVariable(L"E2E_SPY_LOG");
  if (!log.empty()) AppendText(log, line + L"\n");

  std::wstring where = GetVariable(L"E2E_SPY_WHERE");
  if (!where.empty()) {
    wchar_t folder[MAX_PATH * 4];
    DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, folder);
    std::wstring dircmd =
        HasVariable(L"DIRCMD") ? L"DIRCMD=" + GetVariable(L"DIRCMD") : std::wstring(L"(none)");
    AppendText(where, std::wstring(folder, length) + L"\n" + dircmd + L"\n");
  }
  std::wstring console = GetVariable(L"E2E_SPY_CONSOLE");
  if (!console.empty()) {
    DWORD processes[16];
    DWORD attached = GetConsoleProcessList(processes, 16);
    AppendText(console, L"error-mode=" + std::to_wstring(GetErrorMode()) + L" consoles=" +
                            std::to_wstring(attached) + L" window=" +
                            (GetConsoleWindow() != nullptr ? L"yes" : L"no") + L"\n");
  }
  // As DIR does when it finds nothing.
  if (HasVariable(L"E2E_SPY_SKIP")) return 1;

  // The arguments are whatever follows the program's own name, quoted or not.
  size_t rest = line[0] == L'"' ? line.find(L'"', 1) : line.find(L' ');
  std::wstring arguments = rest == std::wstring::npos ? L"" : line.substr(rest + 1);
  if (HasVariable(L"E2E_SPY_DROP_U")) {
    for (const wchar_t* form : {L"/U ", L"/u "}) {
      size_t at = arguments.find(form);
      if (at != std::wstring::npos) arguments.erase(at, 3);
    }
  }
  wchar_t system[MAX_PATH];
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  std::wstring interpreter = std::wstring(system, length) + L"\\cmd.exe";
  size_t redirect = arguments.rfind(L">\"");
  std::wstring target;
  if (redirect != std::wstring::npos) {
    size_t end = arguments.find(L'"', redirect + 2);
    target = arguments.substr(redirect + 2, end - redirect - 2);
  }
  // The program reads the list while it grows: a list to be cut is made beside it and put in
  // place cut, so that the program never sees its uncut end.
  std::wstring cut = GetVariable(L"E2E_SPY_CUT");
  bool stepwise = HasVariable(L"E2E_SPY_STEP");
  std::wstring listed = target;
  if ((!cut.empty() || stepwise) && !target.empty()) {
    listed = target + L".whole";
    arguments.replace(redirect + 2, target.size(), listed);
  }
  DWORD code = RunAndWait(L"\"" + interpreter + L"\" " + arguments, false);

  std::wstring extra = GetVariable(L"E2E_SPY_APPEND");
  if (!extra.empty() && !target.empty()) {
    std::wstring lines;
    for (wchar_t unit : extra)
      lines += unit == L'|' ? std::wstring(L"\r\n") : std::wstring(1, unit);
    lines += L"\r\n";
    AppendBytes(listed, lines.data(), lines.size() * sizeof(wchar_t));
  }
  if (listed != target) {
    HANDLE file = CreateFileW(listed.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string whole;
    LARGE_INTEGER size{};
    if (file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &size)) {
      whole.resize(static_cast<size_t>(size.QuadPart));
      DWORD got = 0;
      ReadFile(file, whole.data(), static_cast<DWORD>(whole.size()), &got, nullptr);
      whole.resize(got);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DeleteFileW(listed.c_str());
    whole.resize(whole.size() - std::min<size_t>(whole.size(), cut.empty() ? 0 : std::stoull(cut)));
    if (stepwise && !WriteFirstLineAndWait(target, whole)) code = kNotConvertedInTime;
    AppendBytes(target, whole.data(), whole.size());
  }
  std::wstring exit_code = GetVariable(L"E2E_SPY_EXIT");
  if (!exit_code.empty()) return std::stoi(exit_code);
  return static_cast<int>(code);
}

}  // namespace

// Writes the 8.3 short form of a path to standard output, as UTF-8 with a line end.
int ShortPath(const wchar_t* path) {
  wchar_t buffer[32768];
  DWORD length = GetShortPathNameW(path, buffer, 32768);
  if (length == 0 || length >= 32768) return 1;
  std::wstring text(buffer, length);
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size,
                      nullptr, nullptr);
  utf8 += "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written,
            nullptr);
  return 0;
}

// Writes the names of the files a search for pattern returns, one a line, as UTF-8.
int FindFiles(const wchar_t* pattern) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((L"\\\\?\\" + std::wstring(pattern)).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 1;
  std::wstring names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      names += std::wstring(found.cFileName) + L"\n";
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  int size = WideCharToMultiByte(CP_UTF8, 0, names.c_str(), static_cast<int>(names.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, names.c_str(), static_cast<int>(names.size()), utf8.data(), size,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written,
            nullptr);
  return 0;
}

int CountNames(const wchar_t* path) {
  std::vector<wchar_t> name(32768);
  DWORD length = static_cast<DWORD>(name.size());
  HANDLE search = FindFirstFileNameW(path, 0, &length, name.data());
  std::string line;
  if (search == INVALID_HANDLE_VALUE) {
    line = "refused " + std::to_string(GetLastError()) + "\n";
  } else {
    int names = 1;
    for (length = static_cast<DWORD>(name.size()); FindNextFileNameW(search, &length, name.data());
         length = static_cast<DWORD>(name.size())) {
      ++names;
    }
    FindClose(search);
    line = "names " + std::to_string(names) + "\n";
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  return 0;
}

constexpr UINT kNoErrorBoxes = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

// Whether this Windows passes a process's error mode on to the processes it starts: sets the
// mode, starts itself with --error-mode-is-set, and ends as the child does: 0 when the child
// found the mode, 3 when not.
int ErrorModeOfAChild() {
  SetErrorMode(kNoErrorBoxes);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return static_cast<int>(
      RunAndWait(L"\"" + std::wstring(self) + L"\" --error-mode-is-set", false));
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring(argv[1]) == L"--error-mode-of-a-child") return ErrorModeOfAChild();
  if (argc == 2 && std::wstring(argv[1]) == L"--error-mode-is-set") {
    return (GetErrorMode() & kNoErrorBoxes) == kNoErrorBoxes ? 0 : 3;
  }
  if (argc == 3 && std::wstring(argv[1]) == L"--launch") return Launch(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"--short") return ShortPath(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"--find") return FindFiles(argv[2]);
  if (argc == 3 && std::wstring(argv[1]) == L"--names") return CountNames(argv[2]);
  return StandIn();
}
