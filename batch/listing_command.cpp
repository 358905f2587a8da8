#include "batch/listing_command.h"

#include <algorithm>

std::optional<std::u16string> ListingCommand(const std::u16string& interpreter,
                                             const std::u16string& job_root,
                                             const std::u16string& list_path) {
  std::ptrdiff_t percents = 0;
  for (const std::u16string* value : {&interpreter, &job_root, &list_path}) {
    if (value->find(u'"') != std::u16string::npos) return std::nullopt;
    percents += std::count(value->begin(), value->end(), u'%');
  }
  if (percents > 1 || job_root.empty()) return std::nullopt;
  std::u16string separator = job_root.ends_with(u'\\') || job_root.ends_with(u'/') ? u"" : u"\\";
  return u"\"" + interpreter + u"\" /U /C DIR \"" + job_root + separator + kDocumentPattern +
         u"\" /S /B >\"" + list_path + u"\"";
}
