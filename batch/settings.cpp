#include "batch/settings.h"

#include "batch/listing_command.h"
#include "platform/files.h"
#include "platform/process.h"

Settings ReadSettings() {
  Settings settings;
  settings.interpreter = platform::EnvironmentValue(u"COMSPEC");
  std::u16string job_root = platform::EnvironmentValue(u"JOBROOT");
  std::u16string temp = platform::EnvironmentValue(u"TEMP");
  // Without a job root the documents looked for would be those below wherever the program was
  // started.
  if (job_root.empty()) return settings;
  settings.job_root = platform::FullPathOf(job_root);
  if (settings.job_root.empty()) return settings;
  if (!settings.job_root.ends_with(u'\\')) settings.job_root.push_back(u'\\');
  // Without TEMP the run's files go to the root of the current drive.
  settings.temp_dir = platform::FullPathOf(temp.empty() ? u"\\" : temp);
  // Settings that cannot make a safe listing start none, and make no file either.
  settings.usable = !settings.temp_dir.empty() &&
                    ListingCommand(settings.interpreter, settings.job_root, settings.temp_dir);
  return settings;
}
