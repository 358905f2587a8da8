// The command line that has the command interpreter list the job's documents.
#pragma once

#include <optional>
#include <string>

// The pattern, below the job root, of the documents to convert.
inline constexpr char16_t kDocumentPattern[] = u"DOCUMENT\\*.HTM";

// "<interpreter>" /U /C DIR "<job root>DOCUMENT\*.HTM" /S /B >"<list path>"
// /U makes the interpreter write the listing as UTF-16, so that every file name survives.
// No value may hold a double quote: one would close its quotes and let the rest of the value
// add commands to the line. Such a value gives no command at all.
std::optional<std::u16string> ListingCommand(const std::u16string& interpreter,
                                             const std::u16string& job_root,
                                             const std::u16string& list_path);
