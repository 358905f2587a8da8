// The program: converts the job's HTML documents from code page 850 to UTF-8, in place.
// It takes no arguments; JOBROOT, TEMP and COMSPEC say where to work. Asked for its usage or its
// version, it prints them and changes nothing.
#include "batch/output.h"
#include "batch/process_frame.h"
#include "batch/run_batch.h"
#include "batch/usage.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/process.h"

int main() {
  if (IsRefusedPlatform(platform::PlatformId())) {
    platform::ShowRefusal(kRefusalText);
    platform::EndProcess(kRefusedExitCode);
  }
  switch (RequestOf(SplitCommandLine(platform::CommandLine()))) {
    case Request::kUsage:
      platform::WriteStandardOutputText(UsageText(CP850_VERSION));
      platform::EndProcess(0);
    case Request::kVersion:
      platform::WriteStandardOutputText(VersionText(CP850_VERSION));
      platform::EndProcess(0);
    case Request::kRun:
      break;
  }
  ConsoleOutput out = SetUpConsoleOutput();
  int exit_code = RunBatch(out, CP850_VERSION);
  // The console that started the program gets its modes back before the program ends.
  RestoreConsoleOutput(out);
  platform::EndProcess(exit_code);
}
