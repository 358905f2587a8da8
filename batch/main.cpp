// The program: converts the job's HTML documents from code page 850 to UTF-8, in place.
// It takes no arguments; JOBROOT, TEMP and COMSPEC say where to work.
#include "batch/console.h"
#include "batch/process_frame.h"
#include "batch/run_batch.h"
#include "platform/process.h"

int main() {
  if (IsRefusedPlatform(platform::PlatformId())) {
    platform::ShowRefusal(kRefusalText);
    platform::EndProcess(kRefusedExitCode);
  }
  ConsoleOutput out = SetUpConsoleOutput();
  int exit_code = RunBatch(out);
  // The console that started the program gets its modes back before the program ends.
  RestoreConsoleOutput(out);
  platform::EndProcess(exit_code);
}
