#include "batch/listing_command.h"

std::optional<std::u16string> ListingCommand(const std::u16string& interpreter,
                                             const std::u16string& job_root,
                                             const std::u16string& list_path) {
  for (const std::u16string* value : {&interpreter, &job_root, &list_path}) {
    if (value->find(u'"') != std::u16string::npos) return std::nullopt;
  }
  return u"\"" + interpreter + u"\" /U /C DIR \"" + job_root + kDocumentPattern + u"\" /S /B >\"" +
         list_path + u"\"";
}
