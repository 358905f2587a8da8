#include "batch/exit_code.h"

bool AsksForExitCodes(std::u16string_view value) { return value == u"1"; }

int ExitCodeOf(const RunResult& result, bool asked) {
  if (!asked) return kExitDone;
  if (!result.listing_started) return kExitNotStarted;
  if (!result.listing_whole || result.not_converted > 0 || result.kept_journals > 0) {
    return kExitLeft;
  }
  return kExitDone;
}
