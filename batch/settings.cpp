#include "batch/settings.h"

#include <string_view>

#include "batch/exit_code.h"
#include "batch/listing_command.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

ListingCause CauseOf(Unsafe what) {
  switch (what) {
    case Unsafe::kQuote:
      return ListingCause::kQuoteInSetting;
    case Unsafe::kControl:
      return ListingCause::kControlInSetting;
    case Unsafe::kPercent:
      break;
  }
  return ListingCause::kPercentInSetting;
}

Settings Refused(Settings settings, ListingCause cause, std::u16string_view detail = {}) {
  settings.usable = false;
  settings.refusal = cause;
  settings.refusal_detail = detail;
  return settings;
}

}  // namespace

Settings ReadSettings() {
  Settings settings;
  settings.exit_codes = AsksForExitCodes(platform::EnvironmentValue(u"CP850TOUTF8_EXIT_CODES"));
  settings.interpreter = platform::EnvironmentValue(u"COMSPEC");
  std::u16string job_root = platform::EnvironmentValue(u"JOBROOT");
  settings.given_job_root = job_root;
  std::u16string temp = platform::EnvironmentValue(u"TEMP");
  // Settings that cannot make a safe listing start none, and make no file either.
  if (auto unsafe = UnsafeSetting(
          {{u"COMSPEC", settings.interpreter}, {u"JOBROOT", job_root}, {u"TEMP", temp}})) {
    return Refused(settings, CauseOf(unsafe->what), unsafe->name);
  }
  // Without a job root the documents looked for would be those below wherever the program was
  // started.
  if (job_root.empty()) return Refused(settings, ListingCause::kJobRootNotSet);
  JobRootValue plain = PlainJobRoot(job_root);
  if (plain.device) return Refused(settings, ListingCause::kJobRootIsDevice, job_root);
  if (settings.interpreter.empty()) return Refused(settings, ListingCause::kInterpreterNotSet);
  if (!IsFullProgramPath(settings.interpreter)) {
    return Refused(settings, ListingCause::kInterpreterNotFullPath, settings.interpreter);
  }
  settings.job_root = platform::FullPathOf(plain.path);
  if (settings.job_root.empty()) return Refused(settings, ListingCause::kJobRootMissing, job_root);
  // A device name is made a device path by the same call ("NUL" is \\.\NUL).
  if (PlainJobRoot(settings.job_root).device) {
    return Refused(settings, ListingCause::kJobRootIsDevice, job_root);
  }
  if (!settings.job_root.ends_with(u'\\')) settings.job_root.push_back(u'\\');
  // The listed paths, the final paths of the folders met, and the job's document folder are all
  // compared with the job root: an 8.3 short name in it ("C:\PROGRA~1") would make every one of
  // them differ. A job root that cannot be resolved stays as it is, and the look at its document
  // folder tells why.
  std::u16string long_root = platform::LongPathOf(settings.job_root);
  if (!long_root.empty()) {
    settings.job_root = long_root;
    if (!settings.job_root.ends_with(u'\\')) settings.job_root.push_back(u'\\');
  }
  // Without TEMP the run's files go to the root of the current drive.
  settings.temp_dir = platform::FullPathOf(temp.empty() ? u"\\" : temp);
  if (settings.temp_dir.empty()) {
    return Refused(settings, ListingCause::kListFileNotCreated, temp);
  }
  // The values were safe as given; made full and long, only a percent sign can have come in
  // (a long name such as "100%" for a short one).
  if (!ListingCommand(settings.interpreter, settings.job_root, settings.temp_dir)) {
    return Refused(settings, ListingCause::kPercentInSetting, u"JOBROOT");
  }
  settings.usable = true;
  return settings;
}
