// What the user sees in the console: cp850toutf8.exe runs in a screen buffer of a chosen size
// whose cells hold a filler character in yellow on blue, and the cells are read back once it has
// ended; and the console modes it leaves, during and after the run.
//
// The test program needs a console of its own. Under Wine a program gets one only when a
// standard stream is a terminal, so ctest starts it through run_in_console.py.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Yellow on blue: the colours of every cell the program does not write.
constexpr WORD kUserColours =
    FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_BLUE;
constexpr WORD kProgramColours = 7;
// What every cell holds before the run; none of the program's texts contains it.
constexpr char kFiller = '~';
// The job directory's number, which stands for itself in the expected pictures.
constexpr std::string_view kNumberMark = "####";
// Every job lies in Z:\tmp\c####\, so its documents' paths begin with this.
const std::string kDocumentDir = R"(Z:\tmp\c####\DOCUMENT\)";

const wchar_t kInterpreter[] = L"C:\\windows\\system32\\cmd.exe";
const char kDeclared[] =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ibm850\">\r\n"
    "</head><body>Can\x87o</body></html>\r\n";
const char kUndeclared[] = "<html><body>Can\x87o</body></html>\r\n";
constexpr DWORD kRunTimeoutMs = 60000;
// The mode in which the test program stands in for a process that a control event ends: once
// its handler is in place it signals the event named by its second argument, then waits with no
// deadline of its own (the test ends it if no control event comes) and ends with kStandInExit
// plus the event's number when one arrives.
const char kWaitForControlEvent[] = "--wait-for-control-event";
const wchar_t kStandInReady[] = L"cp850toutf8-console-test-stand-in-ready-";
constexpr UINT kStandInExit = 100;
// The mode in which the test program finds out what a console does with a control event, in a
// console of its own so that the event reaches no other process: it sends the event whose number
// is its second argument to every process of its console, itself alone, and ends with
// kProbeHandled once its handler has had it, kProbeNotArrived when the handler never has it, or
// kProbeRefused plus the error when the console refuses to send it. Any other end means that the
// console ended it without calling its handler.
const char kProbeControlEvent[] = "--probe-control-event";
constexpr UINT kProbeHandled = 200;
constexpr UINT kProbeNotArrived = 201;
constexpr UINT kProbeRefused = 1000;
// The test program also stands in for the command interpreter, named by COMSPEC, which the
// program starts in the middle of its run with the listing command, "... /U /C DIR ...". It then
// signals the event kListingReached followed by the value of kProbeVariable, and waits for the
// event kModesRead followed by the same value, set once the test has read the console modes.
const char kInterpreterSwitch[] = "/U";
const wchar_t kProbeVariable[] = L"CP850_CONSOLE_PROBE";
// With this variable set, the stand-in interpreter writes the listing held by the file it names.
const wchar_t kListingVariable[] = L"CP850_CONSOLE_LISTING";
const wchar_t kListingReached[] = L"cp850toutf8-console-test-listing-";
const wchar_t kModesRead[] = L"cp850toutf8-console-test-modes-read-";

// The input mode of a new classic console, as it reports it: cooked input, mouse input, insert
// mode and QuickEdit on, and ENABLE_EXTENDED_FLAGS, which says the last two are reported.
constexpr DWORD kNewConsoleInput = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                   ENABLE_MOUSE_INPUT | ENABLE_INSERT_MODE |
                                   ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS;
// The modes the program runs with.
constexpr DWORD kRunOutput = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
constexpr DWORD kRunInput = ENABLE_EXTENDED_FLAGS;

std::string Blanks(int count) { return std::string(static_cast<std::size_t>(count), ' '); }
std::string Repeat(char c, int count) { return std::string(static_cast<std::size_t>(count), c); }

std::string Summary(int count) {
  return "Convertits correctament " + std::to_string(count) + " fitxers de codepage 850 a utf-8";
}

SECURITY_ATTRIBUTES* Inheritable() {
  static SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  return &attributes;
}

std::wstring OwnPath() {
  std::vector<wchar_t> module(32768);
  DWORD length = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
  return std::wstring(module.data(), length);
}

std::wstring ProgramPath() {
  // This test program lies in tests\console\ of the build tree, the program at its top.
  fs::path here(OwnPath());
  return (here.parent_path().parent_path().parent_path() / L"cp850toutf8.exe").wstring();
}

BOOL WINAPI AnswerControl(DWORD) { return TRUE; }

BOOL WINAPI EndOnControl(DWORD event) {
  ExitProcess(kStandInExit + event);
  return TRUE;
}

std::atomic<DWORD> probed_event{~DWORD{0}};
std::atomic<bool> probe_handled{false};

BOOL WINAPI NoteProbedEvent(DWORD event) {
  if (event == probed_event) probe_handled = true;
  return TRUE;
}

int ProbeControlEvent(DWORD event) {
  probed_event = event;
  SetConsoleCtrlHandler(NoteProbedEvent, TRUE);
  if (!GenerateConsoleCtrlEvent(event, 0)) return static_cast<int>(kProbeRefused + GetLastError());
  for (ULONGLONG start = GetTickCount64(); GetTickCount64() - start < kRunTimeoutMs;) {
    if (probe_handled) return kProbeHandled;
    Sleep(1);
  }
  return kProbeNotArrived;
}

// Whether a console shows what Windows does with the event: "each console process has its own
// list of HandlerRoutine functions" and a handler that returns TRUE keeps its process running
// ("CTRL+C and CTRL+BREAK Signals"; HandlerRoutine documentation). The probe runs in a console
// of its own, since a console that ends its processes on the event would end this one too.
// why is left empty when the console does as Windows does, and otherwise says what it does.
testing::AssertionResult ProbeConsole(DWORD event, std::string& why) {
  std::wstring command =
      L"\"" + OwnPath() + L"\" " +
      std::wstring(std::begin(kProbeControlEvent), std::end(kProbeControlEvent) - 1) + L" " +
      std::to_wstring(event);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION probe{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                      nullptr, &startup, &probe)) {
    return testing::AssertionFailure()
           << "the probe could not be started, error " << GetLastError();
  }
  bool ended = WaitForSingleObject(probe.hProcess, 2 * kRunTimeoutMs) == WAIT_OBJECT_0;
  DWORD code = 0;
  GetExitCodeProcess(probe.hProcess, &code);
  if (!ended) TerminateProcess(probe.hProcess, 1);
  CloseHandle(probe.hThread);
  CloseHandle(probe.hProcess);
  if (!ended) return testing::AssertionFailure() << "the probe never ended";
  if (code == kProbeHandled) {
    why.clear();
  } else if (code == kProbeNotArrived) {
    why = "the console took the event but never called the sender's handler";
  } else if (code >= kProbeRefused && code - kProbeRefused <= 0xFFFF) {
    why = "the console does not send this event (GenerateConsoleCtrlEvent fails, error " +
          std::to_string(code - kProbeRefused) + ")";
  } else {
    why =
        "the console ends its processes on this event without calling their handlers (a "
        "process whose handler keeps it running ended with " +
        std::to_string(code) + ")";
  }
  return testing::AssertionSuccess();
}

// A document of the job: its path below DOCUMENT\, and whether it declares code page 850.
struct Document {
  std::string path;
  bool declared = true;
  bool read_only = false;
};

// The screen buffer the program runs in, and the row of its cursor at the start.
struct Geometry {
  int width = 0;
  int height = 0;
  int start_row = 0;
};

// What the screen buffer shows once the program has ended.
struct Screen {
  std::vector<std::string> text;     // one string per row, the cells' characters
  std::vector<std::string> colours;  // per cell: kFiller in the user's colours, '7', or '?'
  int cursor_x = -1;
  int cursor_y = -1;
};

std::string Describe(const std::vector<std::string>& rows) {
  std::string text;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    text += "  " + std::to_string(y) + " |" + rows[y] + "|\n";
  }
  return text;
}

// A job tree in a directory of its own, Z:\tmp\c followed by four hex digits, so that the paths
// the program shows have the lengths the cases count on.
class ConsoleRun : public testing::Test {
 protected:
  void SetUp() override {
    DWORD mode = 0;
    console_in_ =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    Inheritable(), OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(console_in_ != INVALID_HANDLE_VALUE && GetConsoleMode(console_in_, &mode))
        << "the test program has no console: run it through tests/console/run_in_console.py";
    for (unsigned attempt = 0; attempt < 0x10000 && root_.empty(); ++attempt) {
      wchar_t number[8];
      swprintf(number, 8, L"%04X", (GetCurrentProcessId() + attempt) & 0xFFFFu);
      std::wstring root = L"Z:\\tmp\\c" + std::wstring(number) + L"\\";
      if (CreateDirectoryW(root.c_str(), nullptr)) {
        root_ = root;
        number_.assign(number, number + 4);
      } else {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
      }
    }
    ASSERT_FALSE(root_.empty());
    fs::create_directory(root_ + L"tmp");
    // Every job has its document folder, which may be empty.
    fs::create_directory(root_ + L"DOCUMENT");
  }

  void TearDown() override {
    if (console_in_ != INVALID_HANDLE_VALUE) CloseHandle(console_in_);
    std::error_code ignored;
    if (root_.empty()) return;
    // A read-only document is not deleted until its attribute is cleared.
    for (fs::recursive_directory_iterator it(root_, ignored), end; it != end;
         it.increment(ignored)) {
      SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(root_, ignored);
  }

  void MakeDocuments(const std::vector<Document>& documents) {
    for (const Document& document : documents) {
      fs::path file = fs::path(root_) / L"DOCUMENT" / document.path;
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << (document.declared ? kDeclared : kUndeclared);
      if (document.read_only) {
        ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
      }
    }
  }

  // A text of a case, with kNumberMark replaced by the job's number.
  std::string Numbered(std::string text) const {
    for (std::size_t at = text.find(kNumberMark); at != std::string::npos;
         at = text.find(kNumberMark)) {
      text.replace(at, kNumberMark.size(), number_);
    }
    return text;
  }

  // The expected picture of a case: kNumberMark becomes the job's number, and each row is filled
  // up to the width with kFiller, the cells that nothing wrote.
  std::vector<std::string> Expected(const std::vector<std::string>& picture, int width) const {
    std::vector<std::string> rows;
    for (const std::string& text : picture) {
      std::string row = Numbered(text);
      EXPECT_LE(row.size(), static_cast<std::size_t>(width)) << "picture row wider than the buffer";
      row.resize(static_cast<std::size_t>(width), kFiller);
      rows.push_back(row);
    }
    return rows;
  }

  // A fresh screen buffer of the given size, every cell kFiller in the user's colours. Leaves it
  // null and says why when the console refuses the size.
  HANDLE MakeScreenBuffer(const Geometry& geometry, std::string& refusal) {
    HANDLE buffer =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  Inheritable(), CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (buffer == INVALID_HANDLE_VALUE) {
      refusal = "CreateConsoleScreenBuffer failed, error " + std::to_string(GetLastError());
      return nullptr;
    }
    auto width = static_cast<SHORT>(geometry.width);
    auto height = static_cast<SHORT>(geometry.height);
    // The window must always fit in the buffer: shrink it first, then size the buffer, then fit
    // the window to it.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer, &info);
    SMALL_RECT window{0, 0, static_cast<SHORT>(std::min(width, info.dwSize.X) - 1),
                      static_cast<SHORT>(std::min(height, info.dwSize.Y) - 1)};
    SetConsoleWindowInfo(buffer, TRUE, &window);
    SetConsoleScreenBufferSize(buffer, COORD{width, height});
    window = SMALL_RECT{0, 0, static_cast<SHORT>(width - 1), static_cast<SHORT>(height - 1)};
    SetConsoleWindowInfo(buffer, TRUE, &window);
    GetConsoleScreenBufferInfo(buffer, &info);
    if (info.dwSize.X != width || info.dwSize.Y != height) {
      refusal = "the console keeps its screen buffer at " + std::to_string(info.dwSize.X) + "x" +
                std::to_string(info.dwSize.Y) + " when asked for " +
                std::to_string(geometry.width) + "x" + std::to_string(geometry.height);
      CloseHandle(buffer);
      return nullptr;
    }
    DWORD done = 0;
    DWORD cells = static_cast<DWORD>(geometry.width * geometry.height);
    FillConsoleOutputCharacterW(buffer, static_cast<WCHAR>(kFiller), cells, COORD{0, 0}, &done);
    FillConsoleOutputAttribute(buffer, kUserColours, cells, COORD{0, 0}, &done);
    SetConsoleTextAttribute(buffer, kUserColours);
    SetConsoleCursorPosition(buffer, COORD{0, static_cast<SHORT>(geometry.start_row)});
    return buffer;
  }

  // Starts the program on the job with the given interpreter (COMSPEC), standard output and
  // standard error.
  PROCESS_INFORMATION StartProgram(const std::wstring& interpreter, HANDLE output, HANDLE error) {
    SetEnvironmentVariableW(L"JOBROOT", root_.c_str());
    SetEnvironmentVariableW(L"TEMP", (root_ + L"tmp").c_str());
    SetEnvironmentVariableW(L"COMSPEC", interpreter.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = console_in_;
    startup.hStdOutput = output;
    startup.hStdError = error;
    std::wstring command = L"\"" + ProgramPath() + L"\"";
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
      ADD_FAILURE() << "cannot start the program, error " << GetLastError();
    }
    return process;
  }

  // Waits for the program to end; returns its exit code, or -1 when it had to be stopped.
  static long long Finish(const PROCESS_INFORMATION& process) {
    if (process.hProcess == nullptr) return -1;
    long long code = -1;
    if (WaitForSingleObject(process.hProcess, kRunTimeoutMs) == WAIT_OBJECT_0) {
      DWORD exit_code = 0;
      GetExitCodeProcess(process.hProcess, &exit_code);
      code = exit_code;
    } else {
      ADD_FAILURE() << "the program did not end within " << kRunTimeoutMs << " ms";
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
  }

  static Screen ReadScreen(HANDLE buffer, const Geometry& geometry) {
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(geometry.width * geometry.height));
    SMALL_RECT area{0, 0, static_cast<SHORT>(geometry.width - 1),
                    static_cast<SHORT>(geometry.height - 1)};
    COORD size{static_cast<SHORT>(geometry.width), static_cast<SHORT>(geometry.height)};
    Screen screen;
    if (!ReadConsoleOutputW(buffer, cells.data(), size, COORD{0, 0}, &area)) {
      ADD_FAILURE() << "ReadConsoleOutputW failed, error " << GetLastError();
      return screen;
    }
    for (int y = 0; y < geometry.height; ++y) {
      std::string text, colours;
      for (int x = 0; x < geometry.width; ++x) {
        const CHAR_INFO& cell = cells[static_cast<std::size_t>(y * geometry.width + x)];
        WCHAR unit = cell.Char.UnicodeChar;
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
        colours += cell.Attributes == kUserColours      ? kFiller
                   : cell.Attributes == kProgramColours ? '7'
                                                        : '?';
      }
      screen.text.push_back(text);
      screen.colours.push_back(colours);
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(buffer, &info);
    screen.cursor_x = info.dwCursorPosition.X;
    screen.cursor_y = info.dwCursorPosition.Y;
    return screen;
  }

  HANDLE console_in_ = INVALID_HANDLE_VALUE;
  std::wstring root_;
  std::string number_;
};

// One run on a small job, and the whole screen buffer it leaves.
struct LayoutCase {
  const char* name;
  Geometry geometry;
  std::vector<Document> documents;
  // Rows from the top, each filled up to the width with kFiller; kNumberMark stands for the
  // job directory's number.
  std::vector<std::string> picture;
  int cursor_x = 0;
  int cursor_y = 0;
  // Without an interpreter (COMSPEC empty) nothing is listed.
  bool interpreter = true;
  // Standard output goes to a file, standard error is the console.
  bool output_to_file = false;
  // With output_to_file: the lines the file holds after its first (which gives the time, the
  // version and the job's root), kNumberMark standing for the job's number.
  std::vector<std::string> log = {};
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

// Document i lies i directories down (d\d\...), each directory holding one document and at most
// one directory, so the listing shows the documents in the order given.
const LayoutCase kLayoutCases[] = {
    // Without an interpreter there is no listing, which the last lines tell, with why.
    {"EmptyListLeavesAnEmptyRowBeforeTheSummary",
     {40, 10, 0},
     {},
     {"Localitzant fitxers...", "Convertint fitxers...", "",
      "Convertits correctament 0 fitxers de cod", "epage 850 a utf-8",
      "No s'ha pogut fer la llista de fitxers", "  La variable d'entorn COMSPEC no est? d",
      R"(efinida: feu set COMSPEC=C:\Windows\Syst)", R"(em32\cmd.exe)", ""},
     0,
     9,
     false},
    {"ProgressLineShowsEachPathOverThePreviousOne",
     {70, 6, 0},
     {{Repeat('a', 29) + ".HTM"}, {R"(d\b.HTM)", false}, {R"(d\d\ccc.HTM)"}},
     {"Localitzant fitxers...", "Convertint fitxers...",
      // The last path and its blanks up to column 42, then what the first, longer path left
      // beyond them: its tail and its one blank up to column 56.
      kDocumentDir + R"(d\d\ccc.HTM)" + Blanks(9) + Repeat('a', 9) + ".HTM" + Blanks(1), Summary(2),
      "", ""},
     0,
     4},
    {"PathLongerThanTheRowWrapsAndTheNextPathStartsBelow",
     {60, 6, 0},
     {{Repeat('a', 38) + ".HTM"}, {R"(d\b.HTM)"}},
     {"Localitzant fitxers...", "Convertint fitxers...", kDocumentDir + Repeat('a', 38),
      kDocumentDir + R"(d\b.HTM)" + Blanks(13), Summary(2), ""},
     0,
     5},
    {"BottomRowScrollsForWrappedTextAndNewlines",
     {70, 8, 5},
     // The first path fills the bottom row to its last cell, so its blanks start a new row; the
     // second wraps below the bottom row.
     {{Repeat('a', 44) + ".HTM"}, {R"(d\)" + Repeat('b', 52) + ".HTM"}},
     {"", "Localitzant fitxers...", "Convertint fitxers...",
      kDocumentDir + Repeat('a', 44) + ".HTM", kDocumentDir + R"(d\)" + Repeat('b', 46),
      Repeat('b', 6) + ".HTM" + Blanks(60), Summary(2) + Blanks(13), Blanks(70)},
     0,
     7},
    {"TextEndingInTheLastCellThenNewlineScrollsTwoRows",
     {70, 6, 3},
     {{Repeat('a', 34) + ".HTM"}},
     {"Localitzant fitxers...", "Convertint fitxers...",
      kDocumentDir + Repeat('a', 34) + ".HTM" + Blanks(10), Blanks(70), Summary(1) + Blanks(13),
      Blanks(70)},
     0,
     5},
    {"TextEndingInTheLastCellThenColumnOneDoesNotScroll",
     {70, 6, 3},
     {{Repeat('a', 34) + ".HTM"}, {R"(d\b.HTM)"}},
     {"", "Localitzant fitxers...", "Convertint fitxers...",
      kDocumentDir + R"(d\b.HTM)" + Blanks(13) + Repeat('a', 14) + ".HTM" + Blanks(10),
      Summary(2) + Blanks(13), Blanks(70)},
     0,
     5},
    {"InterpreterMessageStandsBetweenTheProgressMessages",
     {60, 7, 0},
     {},
     // The job's DOCUMENT folder is empty; the interpreter says so, with an empty line after
     // it, and the program shows both on its console, in its own colours, before the next
     // message.
     {"Localitzant fitxers...", "File not found.", "", "Convertint fitxers...", "", Summary(0), ""},
     0,
     6},
    // A document left unconverted is named under the summary with why, and under it what to do,
    // each on a row of its own that wraps like any other; the non-ASCII letters read back as '?'.
    {"UnconvertedDocumentIsNamedUnderTheSummaryWithWhy",
     {60, 10, 0},
     {{"aa.HTM"}, {R"(d\b.HTM)", true, true}},
     {"Localitzant fitxers...", "Convertint fitxers...", kDocumentDir + R"(d\b.HTM)" + Blanks(13),
      Summary(1), "No s'ha pogut convertir 1 fitxer",
      "  " + kDocumentDir + R"(d\b.HTM: nom?s de lectura)",
      "  Qu? cal fer: traieu l'atribut de nom?s lectura dels fitxer",
      "s que el tenen i torneu a executar cp850toutf8", "", ""},
     0,
     8},
    {"StandardOutputToAFileHoldsTheLogWhileTheConsoleShowsTheRun",
     {60, 5, 0},
     // The path ends on a zone's first column, so a whole zone of blanks follows.
     {{"aa.HTM"}},
     {"Localitzant fitxers...", "Convertint fitxers...", kDocumentDir + "aa.HTM" + Blanks(14),
      Summary(1), ""},
     0,
     4,
     true,
     true,
     {"Localitzant fitxers...", "Convertint fitxers...", kDocumentDir + "aa.HTM", Summary(1)}},
};

class Layout : public ConsoleRun, public testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, LeavesThePictureAndTheConsoleModes) {
  const LayoutCase& c = GetParam();
  MakeDocuments(c.documents);
  std::string refusal;
  HANDLE buffer = MakeScreenBuffer(c.geometry, refusal);
  if (buffer == nullptr) GTEST_SKIP() << "Wine's console: " << refusal;

  std::wstring output_path = root_ + L"tmp\\output.txt";
  HANDLE output = buffer;
  if (c.output_to_file) {
    output = CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         Inheritable(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
  }
  // Modes other than the ones the program runs with, which it must put back.
  SetConsoleMode(buffer, ENABLE_WRAP_AT_EOL_OUTPUT);
  SetConsoleMode(console_in_, kNewConsoleInput);
  long long exit_code = Finish(StartProgram(c.interpreter ? kInterpreter : L"", output, buffer));
  DWORD output_mode = 0, input_mode = 0;
  GetConsoleMode(buffer, &output_mode);
  GetConsoleMode(console_in_, &input_mode);
  if (output != buffer) CloseHandle(output);
  Screen screen = ReadScreen(buffer, c.geometry);
  CloseHandle(buffer);

  EXPECT_EQ(exit_code, 0);
  ASSERT_EQ(c.picture.size(), static_cast<std::size_t>(c.geometry.height)) << "one row per row";
  std::vector<std::string> expected = Expected(c.picture, c.geometry.width);
  EXPECT_EQ(screen.text, expected) << "expected:\n"
                                   << Describe(expected) << "got:\n"
                                   << Describe(screen.text);
  // Every cell that shows the filler kept the user's colours; every other one is the program's.
  std::vector<std::string> colours = expected;
  for (std::string& row : colours) {
    for (char& cell : row) cell = cell == kFiller ? kFiller : '7';
  }
  EXPECT_EQ(screen.colours, colours) << "expected colours:\n"
                                     << Describe(colours) << "got:\n"
                                     << Describe(screen.colours);
  EXPECT_EQ(output_mode, static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT));
  EXPECT_EQ(input_mode, kNewConsoleInput);
  EXPECT_EQ(screen.cursor_x, c.cursor_x);
  EXPECT_EQ(screen.cursor_y, c.cursor_y);
  if (c.output_to_file) {
    // Plain UTF-8 lines, each ended by CR LF, after the log's first line.
    std::string expected_log;
    for (const std::string& line : c.log) expected_log += Numbered(line) + "\r\n";
    std::ifstream file(fs::path(output_path), std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t first_end = log.find("\r\n");
    ASSERT_NE(first_end, std::string::npos) << log;
    EXPECT_TRUE(std::regex_match(
        log.substr(0, first_end),
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d cp850toutf8 \d+\.\d+\.\d+ )"
                   R"(JOBROOT=Z:\\tmp\\c)" +
                   number_ + R"(\\)")))
        << log.substr(0, first_end);
    EXPECT_EQ(log.substr(first_end + 2), expected_log);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Layout, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& run) {
                           return std::string(run.param.name);
                         });

// The console modes found before a run, read again while the program waits for its interpreter,
// and once it has ended.
struct ModesCase {
  const char* name;
  DWORD output_before;
  DWORD input_before;
};

void PrintTo(const ModesCase& c, std::ostream* out) { *out << c.name; }

const ModesCase kModesCases[] = {
    {"QuickEditOnAsInANewConsole", kRunOutput, kNewConsoleInput},
    {"QuickEditAlreadyOff", ENABLE_WRAP_AT_EOL_OUTPUT,
     ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_INSERT_MODE |
         ENABLE_EXTENDED_FLAGS},
    {"EveryModeClear", 0, 0},
};

class Modes : public ConsoleRun, public testing::WithParamInterface<ModesCase> {};

TEST_P(Modes, QuickEditIsOffDuringTheRunAndTheModesComeBackAfterIt) {
  const ModesCase& c = GetParam();
  constexpr Geometry kGeometry{60, 6, 0};
  std::string refusal;
  HANDLE buffer = MakeScreenBuffer(kGeometry, refusal);
  if (buffer == nullptr) GTEST_SKIP() << "Wine's console: " << refusal;
  std::wstring number(number_.begin(), number_.end());
  HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, (kListingReached + number).c_str());
  HANDLE read = CreateEventW(nullptr, TRUE, FALSE, (kModesRead + number).c_str());
  ASSERT_TRUE(reached != nullptr && read != nullptr) << "CreateEventW, error " << GetLastError();
  SetEnvironmentVariableW(kProbeVariable, number.c_str());
  DWORD output_before = 0, input_before = 0;
  SetConsoleMode(buffer, c.output_before);
  SetConsoleMode(console_in_, c.input_before);
  GetConsoleMode(buffer, &output_before);
  GetConsoleMode(console_in_, &input_before);

  PROCESS_INFORMATION program = StartProgram(OwnPath(), buffer, buffer);
  HANDLE either[] = {reached, program.hProcess};
  bool listing = program.hProcess != nullptr &&
                 WaitForMultipleObjects(2, either, FALSE, kRunTimeoutMs) == WAIT_OBJECT_0;
  DWORD output_during = 0, input_during = 0;
  GetConsoleMode(buffer, &output_during);
  GetConsoleMode(console_in_, &input_during);
  SetEvent(read);
  long long exit_code = Finish(program);
  DWORD output_after = 0, input_after = 0;
  GetConsoleMode(buffer, &output_after);
  GetConsoleMode(console_in_, &input_after);
  SetEnvironmentVariableW(kProbeVariable, nullptr);
  CloseHandle(reached);
  CloseHandle(read);
  CloseHandle(buffer);

  ASSERT_EQ(output_before, c.output_before) << "the console changed the output mode it was given";
  ASSERT_EQ(input_before, c.input_before) << "the console changed the input mode it was given";
  ASSERT_TRUE(listing) << "the program never started its interpreter";
  EXPECT_EQ(input_during & ENABLE_QUICK_EDIT_MODE, 0u) << "QuickEdit is on during the run";
  EXPECT_EQ(input_during, kRunInput);
  EXPECT_EQ(output_during, kRunOutput);
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(output_after, c.output_before);
  EXPECT_EQ(input_after, c.input_before);
}

INSTANTIATE_TEST_SUITE_P(Runs, Modes, testing::ValuesIn(kModesCases),
                         [](const testing::TestParamInfo<ModesCase>& run) {
                           return std::string(run.param.name);
                         });

// A control event sent to the console's processes while the program works through a job big
// enough to keep its loop busy for a few seconds. A stand-in process that ends on the event shows
// that the event went out.
class ControlEvent : public ConsoleRun, public testing::WithParamInterface<DWORD> {};

TEST_P(ControlEvent, DuringTheLoopDoesNotEndTheRun) {
  // Wine 8's console refuses Ctrl+Break; Wine 10's ends every process of the console on it,
  // handlers or not, and this one with them.
  std::string why;
  ASSERT_TRUE(ProbeConsole(GetParam(), why));
  if (!why.empty()) GTEST_SKIP() << "This Wine cannot show the event: " << why;
  constexpr int kFolders = 20;
  constexpr int kPerFolder = 100;
  constexpr int kDocuments = kFolders * kPerFolder;
  constexpr Geometry kGeometry{80, 6, 0};
  constexpr SHORT kProgressRow = 2;
  std::vector<Document> documents;
  for (int folder = 0; folder < kFolders; ++folder) {
    for (int file = 0; file < kPerFolder; ++file) {
      // Built piece by piece: GCC 12 misreads "literal" + std::string as an overlapping copy.
      std::string path = "f";
      path += std::to_string(folder);
      path += "\\d";
      path += std::to_string(file);
      path += ".HTM";
      documents.push_back({path});
    }
  }
  MakeDocuments(documents);
  std::string refusal;
  HANDLE buffer = MakeScreenBuffer(kGeometry, refusal);
  if (buffer == nullptr) GTEST_SKIP() << "Wine's console: " << refusal;

  // The documents are converted while the interpreter lists them, and the interpreter would get
  // the event too: a stand-in that outlives the events writes the whole listing at once, so
  // that only the program's loop meets them.
  std::wstring listing;
  for (const Document& document : documents) {
    std::string path = Numbered(kDocumentDir) + document.path;
    listing += std::wstring(path.begin(), path.end()) + L"\r\n";
  }
  std::wstring listing_path = root_ + L"listing.txt";
  std::ofstream(fs::path(listing_path), std::ios::binary)
      .write(reinterpret_cast<const char*>(listing.data()),
             static_cast<std::streamsize>(listing.size() * sizeof(wchar_t)));
  SetEnvironmentVariableW(kListingVariable, listing_path.c_str());
  PROCESS_INFORMATION program = StartProgram(OwnPath(), buffer, buffer);
  SetEnvironmentVariableW(kListingVariable, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::vector<wchar_t> module(32768);
  GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
  std::wstring ready_name = kStandInReady + std::wstring(number_.begin(), number_.end());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
  ASSERT_TRUE(ready != nullptr) << "CreateEventW, error " << GetLastError();
  std::wstring command =
      L"\"" + std::wstring(module.data()) + L"\" " +
      std::wstring(std::begin(kWaitForControlEvent), std::end(kWaitForControlEvent) - 1) + L" " +
      ready_name;
  PROCESS_INFORMATION stand_in{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &stand_in));
  // An event sent before the stand-in's handler is in place would end it as any process, and one
  // sent after a deadline of its own would find it gone: it says when it is ready, and waits on.
  HANDLE started[] = {ready, stand_in.hProcess};
  bool stand_in_ready = WaitForMultipleObjects(2, started, FALSE, kRunTimeoutMs) == WAIT_OBJECT_0;
  CloseHandle(ready);

  // The loop runs once the first path shows on the progress row; the wait counts real time,
  // since each look at the screen is a round trip that a loaded machine makes slow.
  bool looping = false;
  for (ULONGLONG start = GetTickCount64();
       stand_in_ready && !looping && GetTickCount64() - start < kRunTimeoutMs;) {
    if (WaitForSingleObject(program.hProcess, 5) == WAIT_OBJECT_0) break;
    WCHAR first = 0;
    DWORD read = 0;
    ReadConsoleOutputCharacterW(buffer, &first, 1, COORD{0, kProgressRow}, &read);
    looping = read == 1 && first != static_cast<WCHAR>(kFiller);
  }
  bool sent = looping && GenerateConsoleCtrlEvent(GetParam(), 0);
  bool delivered = sent && WaitForSingleObject(stand_in.hProcess, kRunTimeoutMs) == WAIT_OBJECT_0;
  bool running_after = WaitForSingleObject(program.hProcess, 0) == WAIT_TIMEOUT;
  DWORD stand_in_code = 0;
  GetExitCodeProcess(stand_in.hProcess, &stand_in_code);
  if (!delivered) TerminateProcess(stand_in.hProcess, 1);
  CloseHandle(stand_in.hThread);
  CloseHandle(stand_in.hProcess);
  long long exit_code = Finish(program);
  Screen screen = ReadScreen(buffer, kGeometry);
  CloseHandle(buffer);

  ASSERT_TRUE(stand_in_ready) << "the stand-in never put its handler in place";
  ASSERT_TRUE(looping) << "the loop never showed a path";
  ASSERT_TRUE(sent);
  ASSERT_TRUE(delivered) << "the stand-in never got the event";
  EXPECT_EQ(stand_in_code, kStandInExit + GetParam());
  EXPECT_TRUE(running_after) << "the run ended before the event reached it: enlarge the job";
  EXPECT_EQ(exit_code, 0);
  ASSERT_EQ(screen.text.size(), static_cast<std::size_t>(kGeometry.height));
  EXPECT_EQ(screen.text[3], Expected({Summary(kDocuments)}, kGeometry.width)[0])
      << Describe(screen.text);
}

INSTANTIATE_TEST_SUITE_P(Events, ControlEvent, testing::Values(CTRL_C_EVENT, CTRL_BREAK_EVENT),
                         [](const testing::TestParamInfo<DWORD>& event) {
                           return std::string(event.param == CTRL_C_EVENT ? "ControlC"
                                                                          : "ControlBreak");
                         });

BOOL WINAPI OutliveControl(DWORD) { return TRUE; }

// Stands in for the interpreter with a listing made beforehand: copies the file named by
// kListingVariable, whole, to the list file that its command line redirects to, and outlives
// the control events sent meanwhile.
int ListAtOnce(const std::wstring& listing) {
  SetConsoleCtrlHandler(OutliveControl, TRUE);
  std::wstring line = GetCommandLineW();
  std::size_t redirect = line.rfind(L">\"");
  if (redirect == std::wstring::npos) return 1;
  std::wstring target = line.substr(redirect + 2, line.find(L'"', redirect + 2) - redirect - 2);
  std::ifstream in(fs::path(listing), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}

// Stands in for the interpreter: tells the test that the listing has been reached, and waits
// until the test has read the console modes. It lists nothing.
int StandInForTheInterpreter() {
  wchar_t listing[MAX_PATH] = {};
  if (GetEnvironmentVariableW(kListingVariable, listing, MAX_PATH) > 0) return ListAtOnce(listing);
  wchar_t number[16] = {};
  if (GetEnvironmentVariableW(kProbeVariable, number, 16) == 0) return 1;
  HANDLE reached =
      OpenEventW(EVENT_MODIFY_STATE, FALSE, (kListingReached + std::wstring(number)).c_str());
  HANDLE read = OpenEventW(SYNCHRONIZE, FALSE, (kModesRead + std::wstring(number)).c_str());
  if (reached == nullptr || read == nullptr) return 1;
  SetEvent(reached);
  WaitForSingleObject(read, kRunTimeoutMs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == kProbeControlEvent) {
    return ProbeControlEvent(static_cast<DWORD>(std::stoul(argv[2])));
  }
  if (argc == 3 && std::string_view(argv[1]) == kWaitForControlEvent) {
    SetConsoleCtrlHandler(EndOnControl, TRUE);
    std::string name(argv[2]);
    HANDLE ready =
        OpenEventW(EVENT_MODIFY_STATE, FALSE, std::wstring(name.begin(), name.end()).c_str());
    if (ready == nullptr || !SetEvent(ready)) return 1;
    Sleep(INFINITE);
    return 0;
  }
  if (std::find(argv + 1, argv + argc, std::string_view(kInterpreterSwitch)) != argv + argc) {
    return StandInForTheInterpreter();
  }
  // The control events that the tests send reach this program as well.
  SetConsoleCtrlHandler(AnswerControl, TRUE);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
