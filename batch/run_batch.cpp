#include "batch/run_batch.h"

#include <string>

#include "batch/list_file.h"
#include "batch/list_name.h"
#include "batch/listing_command.h"
#include "document/journal.h"
#include "document/rewrite_document.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

// How many list numbers are drawn before the run gives up on finding a free name.
constexpr int kListNameTries = 32;

std::u16string Decimal(unsigned long long value) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value > 0);
  return digits;
}

// The run's own files in the directory named by TEMP: the list file and the journal, which
// share one number.
struct RunFiles {
  std::u16string list_path;  // empty when there is no list file
  Journal journal;
};

// Creates the list file under a fresh name, so that the run never writes into, or deletes, a
// file it did not make, and the journal beside it.
RunFiles CreateRunFiles(const std::u16string& temp_dir) {
  RunFiles files;
  platform::TimeOfDay now = platform::LocalTimeOfDay();
  std::uint32_t state = listname::Seed(now.hour, now.minute, now.second, now.millisecond);
  for (int attempt = 0; attempt < kListNameTries; ++attempt) {
    std::u16string number = Decimal(listname::NextNumber(state));
    std::u16string path = temp_dir + u"\\" + number + u".TMP";
    platform::File file =
        platform::OpenFile(path, platform::Access::kReadWrite, platform::Sharing::kNone,
                           platform::Disposition::kCreateNew);
    if (platform::IsOpen(file)) {
      platform::CloseFile(file);
      files.list_path = path;
      files.journal = CreateJournal(temp_dir, number);
      break;
    }
    // Only a name that is taken is worth another draw.
    if (!platform::KindOf(path).exists) break;
  }
  return files;
}

struct Counts {
  unsigned long long converted = 0;
  unsigned long long not_converted = 0;
};

void ConvertListedDocuments(ConsoleOutput& out, RunFiles& files, Counts& counts) {
  platform::File list =
      platform::OpenFile(files.list_path, platform::Access::kRead, platform::Sharing::kNone,
                         platform::Disposition::kOpenExisting);
  if (!platform::IsOpen(list)) return;
  listfile::Reader reader;
  reader.decode_ansi = [](std::string_view line) { return platform::AnsiToUtf16(line); };
  reader.source = [&list](char* buffer, std::size_t capacity) -> std::size_t {
    std::uint32_t got = 0;
    platform::ReadFrom(list, buffer, static_cast<std::uint32_t>(capacity), got);
    return got;
  };
  std::u16string path;
  while (!listfile::AtEnd(reader)) {
    listfile::ReadLine(reader, path);
    ShowProgress(out, path);
    switch (RewriteDocument(path, files.journal)) {
      case RewriteOutcome::kConverted:
        ++counts.converted;
        break;
      case RewriteOutcome::kNotConverted:
        ++counts.not_converted;
        break;
      case RewriteOutcome::kUnchanged:
        break;
    }
  }
  platform::CloseFile(list);
}

}  // namespace

int RunBatch(ConsoleOutput& out) {
  ShowText(out, u"Localitzant fitxers...");
  ShowNewline(out);

  std::u16string temp_dir = platform::EnvironmentValue(u"TEMP");
  std::u16string interpreter = platform::EnvironmentValue(u"COMSPEC");
  std::u16string job_root = platform::EnvironmentValue(u"JOBROOT");
  RunFiles files;
  // Settings that cannot make a safe listing start none, and make no file either.
  if (ListingCommand(interpreter, job_root, temp_dir)) {
    RecoverJournals(temp_dir);
    files = CreateRunFiles(temp_dir);
  }
  if (!files.list_path.empty()) {
    if (auto command = ListingCommand(interpreter, job_root, files.list_path)) {
      platform::RunAndWait(*command);
    }
  }

  ShowText(out, u"Convertint fitxers...");
  ShowNewline(out);
  Counts counts;
  if (!files.list_path.empty()) {
    ConvertListedDocuments(out, files, counts);
    platform::DeletePath(files.list_path);
    CloseJournal(files.journal);
  }

  ShowNewline(out);
  ShowText(out, u"Convertits correctament " + Decimal(counts.converted) +
                    u" fitxers de codepage 850 a utf-8");
  ShowNewline(out);
  if (counts.not_converted > 0) {
    ShowText(out, u"No s'han pogut convertir " + Decimal(counts.not_converted) + u" fitxers");
    ShowNewline(out);
  }
  return 0;
}
