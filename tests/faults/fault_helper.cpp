// A small Windows helper for the fault tests, in five roles.
//
// "fault_helper.exe --hold PATH none|read|readwrite" opens PATH for reading and writing, sharing
// it with nobody, with readers, or with readers and writers, writes "held" (or "failed <error>")
// and a line end to standard output, and keeps the file open until its standard input ends.
// Being a Windows process of the same prefix, it holds the file against the program the way
// another program would on Windows: Wine enforces sharing between its own processes only.
//
// "fault_helper.exe --lock PATH OFFSET" opens PATH for reading, sharing reading, writing and
// deletion with everyone (as a run that looks at another run's journal does), tries once to lock
// the one byte at OFFSET (a decimal number) exclusively, and writes one line: "locked" (it could,
// and let the lock go again), "refused <error>" (LockFileEx failed) or "failed <error>" (the file
// could not be opened).
//
// "fault_helper.exe --wait" does nothing until its standard input ends; it keeps Wine's server
// running for a test that must not start it itself.
//
// "fault_helper.exe --rename FROM TO" renames the file or folder FROM to TO (MoveFileExW) and
// writes "renamed", or "refused <error>", and a line end to standard output: a Windows program of
// the same prefix, whose rename the sharing of the program's open handles may refuse.
//
// "fault_helper.exe --send-control c|break LIST LOG" sends Ctrl+C or Ctrl+Break to every process
// of its console, one event every few milliseconds once the last has arrived, as long as the file
// LIST exists, and then writes to LOG
// how many it sent, how many the console refused and how many it received itself.
//
// "fault_helper.exe --probe-control c|break" tells whether a console calls the handlers on
// Ctrl+C or Ctrl+Break: it starts itself in a console of its own, which sends the event to every
// process of that console, itself alone, and writes to standard output one line: "handled" (its
// handler had the event, as on Windows), "refused <error>" (the console would not send it),
// "not-arrived" (sent, but the handler never had it) or "ended <code>" (the console ended the
// process without calling its handler).
//
// Called in any other way, it stands in for the command interpreter: it runs the real cmd.exe
// with the same arguments and then, when asked through the environment,
//   FAULT_PAUSE_READY / FAULT_PAUSE_GO: has cmd list into a file beside the list file, creates
//     the file READY, waits until the file GO exists, and only then puts the listing into the list
//     file (the program reads the list while it grows), so that a test can change the job tree
//     between the listing and the loop, or line up runs;
//   FAULT_CONTROL_EVENT and FAULT_CONTROL_LOG: starts "--send-control" with that event on the
//     list file that the command line redirects to, and does not wait for it.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/lib/windows_helper.h"

namespace {

constexpr DWORD kPauseLimitMs = 300000;

using windows_helper::GetVariable;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteText(HANDLE out, const std::string& text) {
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void WaitForEndOfInput() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
}

int Hold(const wchar_t* path, const std::wstring& sharing) {
  DWORD share = sharing == L"readwrite" ? FILE_SHARE_READ | FILE_SHARE_WRITE
                : sharing == L"read"    ? FILE_SHARE_READ
                                        : 0;
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (file == INVALID_HANDLE_VALUE) {
    WriteText(out, "failed " + std::to_string(GetLastError()) + "\n");
    return 1;
  }
  WriteText(out, "held\n");
  WaitForEndOfInput();
  CloseHandle(file);
  return 0;
}

int TryLock(const wchar_t* path, const wchar_t* offset_text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    WriteText(out, "failed " + std::to_string(GetLastError()) + "\n");
    return 1;
  }
  unsigned long long offset = wcstoull(offset_text, nullptr, 10);
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    UnlockFileEx(file, 0, 1, 0, &where);
    WriteText(out, "locked\n");
  } else {
    WriteText(out, "refused " + std::to_string(GetLastError()) + "\n");
  }
  CloseHandle(file);
  return 0;
}

int Rename(const wchar_t* from, const wchar_t* to) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!MoveFileExW(from, to, 0)) {
    WriteText(out, "refused " + std::to_string(GetLastError()) + "\n");
    return 1;
  }
  WriteText(out, "renamed\n");
  return 0;
}

LONG received = 0;
DWORD awaited_event = CTRL_C_EVENT;

BOOL WINAPI CountControl(DWORD event) {
  if (event == awaited_event) InterlockedIncrement(&received);
  return TRUE;
}

int SendControl(const std::wstring& kind, const wchar_t* list, const wchar_t* log) {
  awaited_event = kind == L"break" ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  SetConsoleCtrlHandler(CountControl, TRUE);
  int sent = 0;
  int refused = 0;
  // Each event is sent once the last one has reached this process too: every event makes a
  // thread in every process of the console, and events sent at a fixed rate would pile up on a
  // loaded machine and slow the run without end. A bound, in case the list file outlives the
  // run.
  for (int round = 0; round < 3000 && Exists(list); ++round) {
    if (GenerateConsoleCtrlEvent(awaited_event, 0)) {
      ++sent;
      for (int waited = 0; waited < 1000 && InterlockedCompareExchange(&received, 0, 0) < sent;
           ++waited) {
        Sleep(1);
      }
    } else {
      ++refused;
    }
    Sleep(10);
  }
  Sleep(200);  // the handler threads of the last events
  std::string text = "sent=" + std::to_string(sent) + " refused=" + std::to_string(refused) +
                     " received=" + std::to_string(received) + "\n";
  HANDLE file = CreateFileW(log, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  WriteText(file, text);
  CloseHandle(file);
  return 0;
}

void StartDetached(std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

// Appends the whole of the file from to the file to, and deletes from.
void PutInPlace(const std::wstring& from, const std::wstring& to) {
  HANDLE source = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (source == INVALID_HANDLE_VALUE) return;
  std::string bytes;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(source, &size)) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    ReadFile(source, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    bytes.resize(got);
  }
  CloseHandle(source);
  DeleteFileW(from.c_str());
  HANDLE target = CreateFileW(to.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (target == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(target, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(target);
}

std::wstring OwnPath() {
  std::vector<wchar_t> module(32768);
  DWORD length = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
  return std::wstring(module.data(), length);
}

constexpr int kProbeHandled = 200;
constexpr int kProbeNotArrived = 201;
constexpr int kProbeRefused = 1000;

int ProbeHere(const std::wstring& kind) {
  awaited_event = kind == L"break" ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  SetConsoleCtrlHandler(CountControl, TRUE);
  if (!GenerateConsoleCtrlEvent(awaited_event, 0)) {
    return kProbeRefused + static_cast<int>(GetLastError());
  }
  for (int waited = 0; waited < 60000; ++waited) {
    if (InterlockedCompareExchange(&received, 0, 0) > 0) return kProbeHandled;
    Sleep(1);
  }
  return kProbeNotArrived;
}

// A console that ends its processes on the event would end the caller's too: the probe gets a
// console of its own.
int Probe(const std::wstring& kind) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::wstring command = L"\"" + OwnPath() + L"\" --probe-control-here " + kind;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION probe{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                      nullptr, &startup, &probe)) {
    WriteText(out, "failed to start " + std::to_string(GetLastError()) + "\n");
    return 1;
  }
  bool ended = WaitForSingleObject(probe.hProcess, 120000) == WAIT_OBJECT_0;
  DWORD code = 0;
  GetExitCodeProcess(probe.hProcess, &code);
  if (!ended) TerminateProcess(probe.hProcess, 1);
  CloseHandle(probe.hThread);
  CloseHandle(probe.hProcess);
  if (!ended) {
    WriteText(out, "failed to end\n");
    return 1;
  }
  if (code == kProbeHandled) {
    WriteText(out, "handled\n");
  } else if (code == kProbeNotArrived) {
    WriteText(out, "not-arrived\n");
  } else if (code >= kProbeRefused && code - kProbeRefused <= 0xFFFF) {
    WriteText(out, "refused " + std::to_string(code - kProbeRefused) + "\n");
  } else {
    WriteText(out, "ended " + std::to_string(code) + "\n");
  }
  return 0;
}

int StandIn() {
  std::wstring line = GetCommandLineW();
  size_t rest = line[0] == L'"' ? line.find(L'"', 1) : line.find(L' ');
  std::wstring arguments = rest == std::wstring::npos ? L"" : line.substr(rest + 1);
  wchar_t system[MAX_PATH];
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  std::wstring ready = GetVariable(L"FAULT_PAUSE_READY");
  std::wstring go = GetVariable(L"FAULT_PAUSE_GO");
  bool pause = !ready.empty() && !go.empty();
  // The program reads the list while the interpreter writes it: for a pause between the listing
  // and the loop, cmd lists into a file beside the list, which is put in place after the pause.
  size_t redirect = arguments.rfind(L">\"");
  std::wstring target;
  if (redirect != std::wstring::npos) {
    target = arguments.substr(redirect + 2, arguments.find(L'"', redirect + 2) - redirect - 2);
  }
  std::wstring held = target + L".held";
  if (pause && !target.empty()) arguments.replace(redirect + 2, target.size(), held);
  DWORD code = windows_helper::RunAndWait(
      "fault_helper", L"\"" + std::wstring(system, length) + L"\\cmd.exe\" " + arguments, false);

  if (pause) {
    HANDLE file = CreateFileW(ready.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    for (DWORD waited = 0; waited < kPauseLimitMs && !Exists(go); waited += 10) Sleep(10);
    if (!target.empty()) PutInPlace(held, target);
  }

  std::wstring event = GetVariable(L"FAULT_CONTROL_EVENT");
  std::wstring log = GetVariable(L"FAULT_CONTROL_LOG");
  if (!event.empty() && !log.empty() && !target.empty()) {
    const std::wstring& list = target;
    StartDetached(L"\"" + OwnPath() + L"\" --send-control " + event + L" \"" + list + L"\" \"" +
                  log + L"\"");
  }
  return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (argc == 4 && mode == L"--hold") return Hold(argv[2], argv[3]);
  if (argc == 4 && mode == L"--lock") return TryLock(argv[2], argv[3]);
  if (argc == 4 && mode == L"--rename") return Rename(argv[2], argv[3]);
  if (argc == 2 && mode == L"--wait") {
    WaitForEndOfInput();
    return 0;
  }
  if (argc == 5 && mode == L"--send-control") return SendControl(argv[2], argv[3], argv[4]);
  if (argc == 3 && mode == L"--probe-control") return Probe(argv[2]);
  if (argc == 3 && mode == L"--probe-control-here") return ProbeHere(argv[2]);
  return StandIn();
}
