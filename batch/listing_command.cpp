#include "batch/listing_command.h"

#include <algorithm>

namespace {

bool IsDircmd(const std::u16string& entry) {
  constexpr std::u16string_view kName = u"DIRCMD=";
  if (entry.size() < kName.size()) return false;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    char16_t unit = entry[i];
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    if (unit != kName[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::u16string> ListingCommand(const std::u16string& interpreter,
                                             const std::u16string& job_root,
                                             const std::u16string& list_path) {
  std::ptrdiff_t percents = 0;
  for (const std::u16string* value : {&interpreter, &job_root, &list_path}) {
    if (std::any_of(value->begin(), value->end(),
                    [](char16_t unit) { return unit == u'"' || unit < 0x20; })) {
      return std::nullopt;
    }
    percents += std::count(value->begin(), value->end(), u'%');
  }
  if (percents > 1 || job_root.empty()) return std::nullopt;
  std::u16string separator = job_root.ends_with(u'\\') || job_root.ends_with(u'/') ? u"" : u"\\";
  return u"\"" + interpreter + u"\" /D /V:OFF /U /C DIR \"" + job_root + separator +
         kDocumentPattern + u"\" /S /B /A:-D >\"" + list_path + u"\"";
}

std::vector<std::u16string> ListingEnvironment(std::vector<std::u16string> entries) {
  std::erase_if(entries, IsDircmd);
  return entries;
}
