// The command that has the command interpreter list the job's documents into the list file.
#pragma once

#include <optional>
#include <string>

// The pattern, below the job root, of the documents to convert.
inline constexpr char16_t kDocumentPattern[] = u"DOCUMENT\\*.HTM";

// "<interpreter>" /U /C DIR "<job root>\DOCUMENT\*.HTM" /S /B >"<list path>"
// /U makes the interpreter write the listing as UTF-16, so that every file name survives.
//
// There is none when the settings cannot make a safe one:
// - a double quote would close its value's quotes and let the rest of the value add commands;
// - two percent signs could enclose the name of a variable, which the interpreter would expand
//   into another path (it does so even inside quotes, and a quoted value cannot escape them);
// - without a job root the pattern would be relative to wherever the program was started.
// A job root without its trailing separator gets one, so that the documents looked for are
// always those below the job root.
std::optional<std::u16string> ListingCommand(const std::u16string& interpreter,
                                             const std::u16string& job_root,
                                             const std::u16string& list_path);
