// The command that has the command interpreter list the job's documents into the list file.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The pattern, below the job root, of the documents to convert.
inline constexpr char16_t kDocumentPattern[] = u"DOCUMENT\\*.HTM";

// "<interpreter>" /D /V:OFF /U /C DIR "<job root>\DOCUMENT\*.HTM" /S /B /A:-D >"<list path>"
// /U makes the interpreter write the listing as UTF-16, so that every file name survives. /A:-D
// lists files of every attribute, hidden and system ones too, which DIR leaves out without /A,
// and no folders ("dir" command reference); the switch on the command line also overrides an /A
// that DIRCMD would give. /D and
// /V:OFF keep the registry's settings of the interpreter out of the listing (cmd /? and the
// "cmd" command reference): /D skips the AutoRun commands, which could change the current folder,
// print or end the interpreter, and /V:OFF turns off delayed expansion, which would expand
// !name! in the job root and the list path and drop a lone "!".
//
// There is none when the settings cannot make a safe one:
// - a double quote would close its value's quotes and let the rest of the value add commands;
// - two percent signs could enclose the name of a variable, which the interpreter would expand
//   into another path (it does so even inside quotes, and a quoted value cannot escape them);
// - a control character (a line break ends the interpreter's command line) names no file;
// - without a job root the pattern would be relative to wherever the program was started.
// A job root without its trailing separator gets one, so that the documents looked for are
// always those below the job root.
std::optional<std::u16string> ListingCommand(const std::u16string& interpreter,
                                             const std::u16string& job_root,
                                             const std::u16string& list_path);

// The environment of the listing: the program's own, "NAME=value" entries, without DIRCMD, whose
// switches DIR would take as given on its command line (/P would wait for a key, /A, /O or /L
// change what is listed or how: "dir" command reference).
std::vector<std::u16string> ListingEnvironment(std::vector<std::u16string> entries);

// A setting's value, by its name, as the checks below take it.
struct SettingValue {
  std::u16string_view name;
  std::u16string_view value;
};

// The first setting whose value would change what the listing command does (see
// ListingCommand), and what in it: a double quote or a control character, or the second percent
// sign of all the values together. None when every value is safe.
enum class Unsafe { kQuote, kControl, kPercent };
struct UnsafeValue {
  std::u16string_view name;
  Unsafe what;
  bool operator==(const UnsafeValue&) const = default;
};
std::optional<UnsafeValue> UnsafeSetting(std::initializer_list<SettingValue> settings);

// A job root as the path it names. The extended-length forms name the same folder as the plain
// ones ("Naming Files, Paths, and Namespaces"): \\?\D:\jobs\ is D:\jobs\ and
// \\?\UNC\server\share\jobs\ is \\server\share\jobs\. Device forms are no folder the interpreter
// can list below: \\.\ and every other \\?\ form (\\?\GLOBALROOT\, \\?\Volume{...}\, a bare
// \\?\D:), the NT form \??\, and those prefixes spelt with slashes.
struct JobRootValue {
  bool device = false;
  std::u16string path;  // the plain form, when it is no device
};
JobRootValue PlainJobRoot(std::u16string_view value);

// Whether value names a program by a full path: drive-absolute (C:\...) or UNC
// (\\server\share\...). CreateProcessW looks for any other name first in the program's own
// folder and in the current folder (CreateProcessW, "Security Remarks").
bool IsFullProgramPath(std::u16string_view value);

// Whether the interpreter can list below the job root. cmd is not long-path aware ("Maximum Path
// Length Limitation"): at 260 units or more, the pattern "<job root>DOCUMENT\*.HTM" fails with
// "File name is too long." (Wine's cmd then goes on to list its current folder instead).
bool FitsTheInterpreter(std::u16string_view job_root);
