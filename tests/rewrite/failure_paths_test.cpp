// The paths that only a failure reaches, on real files under Windows or Wine: an open, a read, a
// write, a flush or a cut made to fail (or to wait) through the platform's hook for tests, and
// what the rewrites, the journal, the recovery and the listing then leave: each document's bytes
// and time, the journal, and what the run tells.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/listing.h"
#include "batch/output.h"
#include "batch/settings.h"
#include "journal/journal.h"
#include "journal/journal_format.h"
#include "platform/files.h"
#include "platform/process.h"
#include "rewrite/rewrite_document.h"
#include "tests/convert/reference.h"
#include "tests/rewrite/document_folder.h"

namespace {

// What the hook does, and what it saw: every write, flush and cut, in the order they were asked
// for, by the name of the file, with the bytes of each write.
struct SeenCall {
  platform::FileCall call;
  std::wstring name;
  std::size_t bytes;
  // For a document's flush: a journal of the run was still there when the flush was over.
  bool journal_there = true;
};
struct HookPlan {
  std::mutex mutex;
  std::vector<SeenCall> calls;
  // Calls of a kind on a file whose name ends so fail from the nth on (counted from 1), or
  // from the nth to the last given, with error.
  platform::FileCall failing_call = platform::FileCall::kWrite;
  std::wstring failing_name;
  int fail_from = 0;
  int fail_to = 1 << 30;
  std::uint32_t error = ERROR_DISK_FULL;
  int seen = 0;
  int failures = 0;  // calls made to fail so far
  std::condition_variable failed;
  // Flushes of the documents wait this long first, as on a slow disk; with
  // flushes_wait_for_failure, the documents' flushes that do not fail first wait until one has
  // failed.
  int flush_delay_ms = 0;
  bool flushes_wait_for_failure = false;
  // Where the documents' flushes look for the run's journal, once they are over.
  fs::path journal_folder;
};
HookPlan* plan = nullptr;

// The name of the file a call is about: the path an open is asked for, the final path of an open
// file otherwise.
std::wstring NameOf(const platform::FileCallInfo& info) {
  if (info.call == platform::FileCall::kOpen) return {info.path.begin(), info.path.end()};
  bool exact = true;
  std::u16string path = platform::FinalPathOf(info.file, u"", exact);
  return {path.begin(), path.end()};
}

bool HoldsAJournal(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == L".jnl") return true;
  }
  return false;
}

std::uint32_t Hook(const platform::FileCallInfo& info) {
  using platform::FileCall;
  // The facts, identities, final paths and volumes are the system's own here (and a final path
  // asked for below asks the hook again).
  if (info.call == FileCall::kFacts || info.call == FileCall::kIdentity ||
      info.call == FileCall::kFinalPath || info.call == FileCall::kVolume) {
    return 0;
  }
  // Opens and reads are only made to fail, never recorded.
  bool recorded = info.call != FileCall::kOpen && info.call != FileCall::kRead;
  if (!recorded && (info.call != plan->failing_call || plan->failing_name.empty())) return 0;
  std::wstring name = NameOf(info);
  bool document = name.find(L"\\DOCUMENT\\") != std::wstring::npos;
  bool fails = false;
  {
    std::lock_guard lock(plan->mutex);
    if (info.call == plan->failing_call && !plan->failing_name.empty() &&
        name.ends_with(plan->failing_name)) {
      ++plan->seen;
      fails = plan->seen >= plan->fail_from && plan->seen <= plan->fail_to;
    }
  }
  SeenCall seen{info.call, name, info.bytes};
  if (info.call == FileCall::kFlush && document && !fails) {
    if (plan->flushes_wait_for_failure) {
      // Only a safeguard: the failing flush was handed over with the others.
      std::unique_lock lock(plan->mutex);
      plan->failed.wait_for(lock, std::chrono::minutes(1), [] { return plan->failures > 0; });
    }
    if (plan->flush_delay_ms > 0) Sleep(static_cast<DWORD>(plan->flush_delay_ms));
    if (!plan->journal_folder.empty()) seen.journal_there = HoldsAJournal(plan->journal_folder);
  }
  std::lock_guard lock(plan->mutex);
  if (recorded) plan->calls.push_back(seen);
  if (!fails) return 0;
  ++plan->failures;
  plan->failed.notify_all();
  return plan->error;
}

class FailurePathTest : public HookedFolderTest<HookPlan, plan, Hook> {
 protected:
  fs::path WriteStamped(const std::wstring& name, const std::string& bytes) {
    fs::path path = Write(name, bytes);
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME time{static_cast<DWORD>(kWritten & 0xFFFFFFFF), static_cast<DWORD>(kWritten >> 32)};
    EXPECT_TRUE(SetFileTime(h, &time, &time, &time));
    CloseHandle(h);
    return path;
  }
  static ULONGLONG WrittenAt(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    return (ULONGLONG{data.ftLastWriteTime.dwHighDateTime} << 32) |
           data.ftLastWriteTime.dwLowDateTime;
  }
  void Fail(platform::FileCall call, const std::wstring& name, int from, int to = 1 << 30,
            std::uint32_t error = ERROR_DISK_FULL) {
    plan_.failing_call = call;
    plan_.failing_name = name;
    plan_.fail_from = from;
    plan_.fail_to = to;
    plan_.error = error;
    plan_.seen = 0;
    plan_.failures = 0;
  }
  void Heal() { plan_.failing_name.clear(); }

  // 2024-03-05 07:08:09.750 UTC, and the whole second the run keeps of it.
  static constexpr ULONGLONG kWritten = 133540960897500000;
  static constexpr ULONGLONG kStamp = 133540960890000000;
  const std::string original_ = "<meta charset=ibm850>\r\n" + std::string(6000, '\x85');
  const std::string converted_ = [] {
    std::string text = "<meta charset=UTF-8>\r\n";
    for (int i = 0; i < 6000; ++i) text += "\xC3\xA0";
    return text;
  }();
  HookPlan& plan_ = state_;
};

TEST_F(FailurePathTest, AWriteAndItsWriteBackBothFailingKeepTheJournalForTheNextRun) {
  fs::path path = WriteStamped(L"doc.htm", original_);
  // The converted text's write fails part way, and so does the original's write back.
  Fail(platform::FileCall::kWrite, L"doc.htm", 1);
  RewriteTally tally = RewriteAll({path});
  EXPECT_EQ(tally.converted, 0u);
  EXPECT_EQ(tally.not_converted, 1u);
  ASSERT_EQ(Journals().size(), 1u) << "the record must outlive the run";
  // The next run, the disk healed, puts the original back with its time.
  Heal();
  EXPECT_EQ(Recover(), 0u);
  EXPECT_TRUE(Read(path) == original_);
  EXPECT_EQ(WrittenAt(path), kStamp);
  EXPECT_TRUE(Journals().empty());
}

TEST_F(FailurePathTest, AWriteThatFailsIsPutBackAtOnceAndTheJournalGoes) {
  fs::path path = WriteStamped(L"doc.htm", original_);
  Fail(platform::FileCall::kWrite, L"doc.htm", 1, 1);  // only the converted text's write
  RewriteTally tally = RewriteAll({path});
  EXPECT_EQ(tally.not_converted, 1u);
  EXPECT_TRUE(Read(path) == original_);
  EXPECT_EQ(WrittenAt(path), kStamp);
  EXPECT_TRUE(Journals().empty());
}

TEST_F(FailurePathTest, ADocumentThatCannotBeFlushedKeepsTheJournal) {
  fs::path path = WriteStamped(L"doc.htm", original_);
  Fail(platform::FileCall::kFlush, L"doc.htm", 1);
  RewriteTally tally = RewriteAll({path});
  // Converted in the system's cache, but only the journal holds its original for sure.
  EXPECT_EQ(tally.converted, 0u);
  ASSERT_EQ(tally.failures.size(), 1u);
  EXPECT_EQ(tally.failures[0].reason, Reason::kNotFlushed);
  ASSERT_EQ(Journals().size(), 1u) << "a record is dropped only once its document is on "
                                      "the disk";
  Heal();
  EXPECT_EQ(Recover(), 0u);
  EXPECT_TRUE(Read(path) == converted_);
  EXPECT_EQ(WrittenAt(path), kStamp);
  EXPECT_TRUE(Journals().empty());
}

TEST_F(FailurePathTest, AJournalThatCannotBeFlushedTouchesNoDocument) {
  std::vector<fs::path> paths = {WriteStamped(L"a.htm", original_),
                                 WriteStamped(L"b.htm", original_)};
  Fail(platform::FileCall::kFlush, L".jnl", 1);
  RewriteTally tally = RewriteAll(paths);
  EXPECT_EQ(tally.converted, 0u);
  EXPECT_EQ(tally.not_converted, 2u);
  for (const fs::path& path : paths) {
    EXPECT_TRUE(Read(path) == original_) << path;
    EXPECT_EQ(WrittenAt(path), kStamp) << path;
  }
  EXPECT_TRUE(Journals().empty());
}

TEST_F(FailurePathTest, AJournalGoesIntoTheJobWhereverAFolderOfItTakesAFile) {
  // The creates refused one folder after another, as a folder that takes no file refuses them:
  // the job's root, then its DOCUMENT folder, where every later run finds the journal whatever its
  // TEMP; TEMP only when neither takes it; no journal when nothing does.
  struct Case {
    int refused;  // how many folders refuse, in that order
    fs::path folder;
    bool in_temp;
  };
  const Case cases[] = {{0, root_, false}, {1, dir_, false}, {2, temp_, true}, {3, {}, false}};
  int n = 0;
  for (const Case& c : cases) {
    std::wstring number = std::to_wstring(70 + n++);
    std::wstring name = L"cp850toutf8-" + number + L".jnl";
    Fail(platform::FileCall::kOpen, L"\\" + name, 1, c.refused, ERROR_ACCESS_DENIED);
    bool taken = false;
    Journal journal = CreateJournal(job_, std::u16string(number.begin(), number.end()), taken);
    Heal();
    EXPECT_FALSE(taken) << c.refused;
    ASSERT_EQ(platform::IsOpen(journal.file), !c.folder.empty()) << c.refused;
    if (!c.folder.empty()) {
      EXPECT_EQ(journal.path, Path(c.folder / name)) << c.refused;
      EXPECT_EQ(journal.in_temp, c.in_temp) << c.refused;
    }
    CloseJournal(journal);
    EXPECT_TRUE(Journals().empty()) << c.refused;
  }
  // A run whose journal lies in DOCUMENT converts as any other, and leaves none behind.
  fs::path path = WriteStamped(L"a.htm", original_);
  Fail(platform::FileCall::kOpen, root_.filename().wstring() + L"\\cp850toutf8-1.jnl", 1);
  RewriteTally tally = RewriteAll({path});
  EXPECT_EQ(tally.converted, 1u);
  EXPECT_TRUE(Read(path) == converted_);
  EXPECT_EQ(plan_.failures, 1) << "the journal was not tried in the root first";
  EXPECT_TRUE(Journals().empty());
}

// The text that one run makes of a document: its first declaration replaced, then every byte
// through the code page 858 table that the conversion's tests keep (tests/convert/reference.h),
// one byte at a time; not the program's conversion.
std::string OneRunOf(std::string text) {
  static const std::array<std::string, 256> utf8 = [] {
    std::array<std::string, 256> table;
    for (int b = 0; b < 256; ++b)
      table[b] = convert_test::FromHex(convert_test::kExpectedUtf8Hex[b]);
    return table;
  }();
  const std::string old_declaration = "charset=ibm850";
  std::size_t at = text.find(old_declaration);
  if (at == std::string::npos) return text;
  text.replace(at, old_declaration.size(), "charset=UTF-8");
  std::string converted;
  converted.reserve(text.size() * 2);
  for (char c : text) converted += utf8[static_cast<unsigned char>(c)];
  return converted;
}

// Where two texts first differ, for a failure that names it rather than printing megabytes.
std::string FirstDifference(const std::string& found, const std::string& wanted) {
  std::size_t at = 0;
  while (at < found.size() && at < wanted.size() && found[at] == wanted[at]) ++at;
  return std::to_string(found.size()) + " bytes instead of " + std::to_string(wanted.size()) +
         (found == wanted ? ", the same" : ", first different at byte " + std::to_string(at));
}

TEST_F(FailurePathTest, ALargeDocumentIsWrittenInPiecesToItsNewLengthOrPutBackWhole) {
  // Documents larger than a batch's bytes, read, recorded, converted and written in pieces of
  // 4 MiB: one that grows (every byte value, over three pieces), one of plain ASCII that gets one
  // byte shorter (its declaration), and one whose declaration lies in its second piece. Each is
  // written whole and ends at its new length; or a write fails part way, and it is written back
  // from the journal's copy to its original, to its last byte; or the write back fails too, and
  // the journal keeps the whole original for the next run, which puts it back.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string head = "<html><head><meta charset=ibm850></head><body>\r\n";
  std::string grows = head;
  for (std::size_t i = 0; grows.size() < 9 * kMiB + 777; ++i) {
    grows += static_cast<char>(i % 251 == 250 ? '\n' : (i * 7) % 256);
  }
  std::string ascii = head;
  for (int i = 0; ascii.size() < 4 * kMiB + 5000; ++i) {
    ascii += "<p>Plain letters, line " + std::to_string(i) + ".</p>\r\n";
  }
  std::string late = "<html><body>\r\n";
  for (int i = 0; late.size() < 5 * kMiB; ++i)
    late += "<p>\x85 \x87 \xD5 " + std::to_string(i) + "</p>\r\n";
  late += "<meta charset=ibm850>\r\n" + std::string(kMiB, '\x82') + "</body></html>\r\n";
  struct Case {
    const char* name;
    const std::string* original;
    int fail_from;  // the document's nth write and those up to fail_to fail; 0: none
    int fail_to;
    Reason reason;  // why it is not converted, when it is not
  };
  const int kAll = 1 << 30;
  const Case cases[] = {
      {"grows", &grows, 0, 0, Reason::kUnreadable},
      {"one byte shorter", &ascii, 0, 0, Reason::kUnreadable},
      {"its declaration in its second piece", &late, 0, 0, Reason::kUnreadable},
      {"grows, its third piece's write fails", &grows, 3, 3, Reason::kWriteFailed},
      {"one byte shorter, its second piece's write fails", &ascii, 2, 2, Reason::kWriteFailed},
      {"grows, its third piece's write and the write back fail", &grows, 3, kAll,
       Reason::kWriteBackFailed},
      {"one byte shorter, its second piece's write and the write back fail", &ascii, 2, kAll,
       Reason::kWriteBackFailed},
  };
  int n = 0;
  for (const Case& c : cases) {
    ASSERT_GT(c.original->size(), kJournalBatchBytes) << c.name;
    const std::string converted = OneRunOf(*c.original);
    std::wstring name = L"c" + std::to_wstring(n++) + L"-gran.htm";
    fs::path path = WriteStamped(name, *c.original);
    if (c.fail_from > 0) Fail(platform::FileCall::kWrite, name, c.fail_from, c.fail_to);
    RewriteTally tally = RewriteAll({path});
    int failed_writes = plan_.failures;
    Heal();
    if (c.fail_from == 0) {
      EXPECT_EQ(tally.converted, 1u) << c.name;
      EXPECT_TRUE(tally.failures.empty()) << c.name;
      std::string found = Read(path);
      EXPECT_TRUE(found == converted) << c.name << ": " << FirstDifference(found, converted);
      EXPECT_EQ(fs::file_size(path), converted.size()) << c.name;
    } else {
      EXPECT_GE(failed_writes, 1) << c.name << ": no write failed";
      EXPECT_EQ(tally.converted, 0u) << c.name;
      ASSERT_EQ(tally.failures.size(), 1u) << c.name;
      EXPECT_EQ(tally.failures[0].reason, c.reason) << c.name;
    }
    if (c.reason == Reason::kWriteBackFailed) {
      // The journal holds the whole original, not cut back once the document's flush was over.
      std::vector<fs::path> journals = Journals();
      ASSERT_EQ(journals.size(), 1u) << c.name << ": the record must outlive the run";
      const std::string journal = Read(journals[0]);
      EXPECT_GT(journal.size(), c.original->size()) << c.name;
      EXPECT_NE(journal.find(*c.original), std::string::npos)
          << c.name << ": the journal does not hold the original";
      // The pieces written before the failing one are the converted text's: the next run, the
      // disk healed, puts the original back before anything else.
      EXPECT_FALSE(Read(path) == *c.original) << c.name << ": nothing was written to put back";
      EXPECT_EQ(Recover(), 0u) << c.name;
    }
    if (c.fail_from > 0) {
      std::string found = Read(path);
      EXPECT_TRUE(found == *c.original) << c.name << ": " << FirstDifference(found, *c.original);
    }
    EXPECT_EQ(WrittenAt(path), kStamp) << c.name;
    EXPECT_TRUE(Journals().empty()) << c.name;
    fs::remove(path);
  }
}

TEST_F(FailurePathTest, ARecordedDocumentHeldDuringTheRecoveryIsLeftForALaterRun) {
  fs::path path = WriteStamped(L"doc.htm", original_);
  Fail(platform::FileCall::kWrite, L"doc.htm", 1);
  RewriteAll({path});
  Heal();
  // As a write that stopped half way leaves it.
  const std::string torn = converted_.substr(0, 3000) + original_.substr(3000);
  WriteStamped(L"doc.htm", torn);
  HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Recover(), 1u) << "a journal that cannot be settled is kept, and told";
  CloseHandle(holder);
  EXPECT_TRUE(Read(path) == torn);
  ASSERT_EQ(Journals().size(), 1u);
  EXPECT_EQ(Recover(), 0u);
  EXPECT_TRUE(Read(path) == original_);
  EXPECT_EQ(WrittenAt(path), kStamp);
  EXPECT_TRUE(Journals().empty());
}

TEST_F(FailurePathTest, TheRecoveryGivesEachStateItsDueAndItsTime) {
  // The journal a run left when its document could not be flushed (its converted text written
  // whole, which only a power cut can tear since); the document is then found as the table
  // says.
  struct Case {
    const char* name;
    std::string found;
    std::string after;
    bool settled;  // stamped, and its journal gone; otherwise untouched and its journal kept
  };
  const Case cases[] = {
      {"converted", converted_, converted_, true},
      {"original", original_, original_, true},
      {"torn by a power cut", converted_.substr(0, 2048) + original_.substr(2048), original_, true},
      {"torn otherwise: changed since", converted_.substr(0, 3000) + original_.substr(3000),
       converted_.substr(0, 3000) + original_.substr(3000), false},
      // The journal holds the only copy of the original that may still be needed.
      {"changed by someone else", "<html>new</html>", "<html>new</html>", false},
  };
  for (const Case& c : cases) {
    for (const fs::path& journal : Journals()) fs::remove(journal);
    fs::path path = WriteStamped(L"doc.htm", original_);
    Fail(platform::FileCall::kFlush, L"doc.htm", 1);
    RewriteAll({path});
    Heal();
    ASSERT_EQ(Journals().size(), 1u) << c.name;
    fs::path found = WriteStamped(L"doc.htm", c.found);
    EXPECT_EQ(Recover(), c.settled ? 0u : 1u) << c.name;
    EXPECT_TRUE(Read(found) == c.after) << c.name;
    EXPECT_EQ(WrittenAt(found), c.settled ? kStamp : kWritten) << c.name;
    EXPECT_EQ(Journals().empty(), c.settled) << c.name;
    if (!c.settled) {
      ASSERT_EQ(recovery_.kept.size(), 1u);
      ASSERT_EQ(recovery_.kept[0].documents.size(), 1u);
      EXPECT_EQ(recovery_.kept[0].documents[0].reason, Reason::kChangedSince);
    }
  }
}

TEST_F(FailurePathTest, RecordsAreFlushedBeforeTheirDocumentsAndKeptUntilTheDocumentsAre) {
  // Batches on a disk whose document flushes are slow: the journal's flush comes between its last
  // write and the first write of a document, and the journal is neither written over (nor cut)
  // nor deleted while a document written is not flushed yet. Batches of a few documents of some
  // MiB are taken whole by the flushing threads at once: nothing of them waits to be taken while
  // their flushes are under way. A batch whose records do not fit the journal together (its write
  // fails, as on a nearly full disk) has each document recorded and written alone, each record
  // over the one before.
  constexpr std::size_t kSmall = 6023;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // of each document's original, as listed
    int flush_delay_ms;
    int journal_flushes;            // one for each batch
    int failing_journal_write = 0;  // the journal's write that fails, counted from 1 (its header)
  };
  const Case cases[] = {
      {"a batch of 64 small documents, more than the threads take at once, then 6",
       std::vector<std::size_t>(70, kSmall), 5, 2},
      {"two batches of three documents of 1.5 MiB", std::vector<std::size_t>(6, 3 * kMiB / 2), 300,
       2},
      {"a document of 5 MiB, a batch of its own, between two batches of two",
       {3 * kMiB / 2, 3 * kMiB / 2, 5 * kMiB, 3 * kMiB / 2, 3 * kMiB / 2},
       300,
       3},
      {"three documents whose records do not fit together, each recorded alone",
       std::vector<std::size_t>(3, kSmall), 300, 3, 2},
  };
  plan_.journal_folder = root_;
  int case_number = 0;
  for (const Case& c : cases) {
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const std::string head = "<meta charset=ibm850>\r\n";
      paths.push_back(WriteStamped(
          L"c" + std::to_wstring(case_number) + L"-d" + std::to_wstring(100 + i) + L".htm",
          head + std::string(c.sizes[i] - head.size(), '\x85')));
    }
    ++case_number;
    plan_.calls.clear();
    plan_.flush_delay_ms = c.flush_delay_ms;
    if (c.failing_journal_write > 0) {
      Fail(platform::FileCall::kWrite, L".jnl", c.failing_journal_write, c.failing_journal_write);
    }
    RewriteTally tally = RewriteAll(paths);
    plan_.flush_delay_ms = 0;
    Heal();
    EXPECT_EQ(tally.converted, paths.size()) << c.name;
    bool journal_flushed = false;
    std::map<std::wstring, bool> unflushed;  // documents written and not yet flushed
    int journal_flushes = 0;
    std::size_t settled_marks = 0;
    for (const SeenCall& seen : plan_.calls) {
      bool journal = seen.name.ends_with(L".jnl");
      if (journal && seen.call == platform::FileCall::kWrite &&
          seen.bytes == JournalRecordSettled().size()) {
        // A record's mark: its document written whole, or on the disk.
        ++settled_marks;
      } else if (journal && seen.call != platform::FileCall::kFlush) {
        EXPECT_TRUE(std::none_of(unflushed.begin(), unflushed.end(),
                                 [](const auto& entry) { return entry.second; }))
            << c.name << ": the journal is written over while a document is not on the disk";
        journal_flushed = false;
      } else if (journal) {
        journal_flushed = true;
        ++journal_flushes;
      } else if (seen.call != platform::FileCall::kFlush) {
        EXPECT_TRUE(journal_flushed)
            << c.name << ": a document is written before its record is on the disk";
        unflushed[seen.name] = true;
      } else {
        EXPECT_TRUE(seen.journal_there)
            << c.name << ": the journal is deleted while a document is being flushed";
        unflushed[seen.name] = false;
      }
    }
    EXPECT_EQ(journal_flushes, c.journal_flushes) << c.name << ": one flush for each batch";
    EXPECT_EQ(settled_marks, 2 * paths.size())
        << c.name
        << ": each record marked once its document is written whole, and again once it is on "
           "the disk";
    EXPECT_TRUE(Journals().empty()) << c.name;
  }
}

TEST_F(FailurePathTest, OneDocumentNotFlushedAmongOthersFlushedAfterItKeepsTheJournal) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back(WriteStamped(L"d" + std::to_wstring(100 + i) + L".htm", original_));
  }
  // One batch: the second document's flush fails at once, and the others' are over only after
  // it has failed.
  Fail(platform::FileCall::kFlush, L"d101.htm", 1);
  plan_.flushes_wait_for_failure = true;
  plan_.flush_delay_ms = 100;
  RewriteTally tally = RewriteAll(paths);
  plan_.flushes_wait_for_failure = false;
  plan_.flush_delay_ms = 0;
  Heal();
  auto first_flush = std::find_if(plan_.calls.begin(), plan_.calls.end(), [](const SeenCall& c) {
    return c.call == platform::FileCall::kFlush && !c.name.ends_with(L".jnl");
  });
  ASSERT_NE(first_flush, plan_.calls.end());
  EXPECT_TRUE(first_flush->name.ends_with(L"d101.htm")) << "the failing flush was over first";
  EXPECT_EQ(tally.converted, 5u);
  ASSERT_EQ(tally.failures.size(), 1u);
  EXPECT_TRUE(tally.failures[0].path.ends_with(u"d101.htm"));
  EXPECT_EQ(tally.failures[0].reason, Reason::kNotFlushed);
  ASSERT_EQ(Journals().size(), 1u) << "the one document not on the disk keeps the journal, "
                                      "whatever the flushes after it did";
  // The next run puts the document on the disk, and lets the journal go.
  EXPECT_EQ(Recover(), 0u);
  for (const fs::path& path : paths) {
    EXPECT_TRUE(Read(path) == converted_) << path;
    EXPECT_EQ(WrittenAt(path), kStamp) << path;
  }
  EXPECT_TRUE(Journals().empty());
}

TEST_F(FailurePathTest, ARecoveryThatCannotFlushADocumentItPutRightKeepsTheJournal) {
  // The journal a run left when both the converted text's write and the original's write back
  // failed; the document is then found in each state a recovery puts right, and the recovery's
  // own flush of it fails.
  struct Case {
    const char* name;
    std::string found;
    std::string after;
  };
  const Case cases[] = {
      {"original", original_, original_},
      {"converted", converted_, converted_},
      {"half written", converted_.substr(0, 3000) + original_.substr(3000), original_},
  };
  for (const Case& c : cases) {
    for (const fs::path& journal : Journals()) fs::remove(journal);
    fs::path path = WriteStamped(L"doc.htm", original_);
    Fail(platform::FileCall::kWrite, L"doc.htm", 1);
    RewriteAll({path});
    Heal();
    ASSERT_EQ(Journals().size(), 1u) << c.name;
    WriteStamped(L"doc.htm", c.found);
    Fail(platform::FileCall::kFlush, L"doc.htm", 1);
    EXPECT_EQ(Recover(), 1u) << c.name << ": a document not on the disk keeps its journal";
    Heal();
    ASSERT_EQ(Journals().size(), 1u) << c.name;
    ASSERT_EQ(recovery_.kept.size(), 1u) << c.name;
    ASSERT_EQ(recovery_.kept[0].documents.size(), 1u) << c.name;
    EXPECT_EQ(recovery_.kept[0].documents[0].reason, Reason::kNotFlushed) << c.name;
    // The next run, the disk healed, settles it.
    EXPECT_EQ(Recover(), 0u) << c.name;
    EXPECT_TRUE(Read(path) == c.after) << c.name;
    EXPECT_EQ(WrittenAt(path), kStamp) << c.name;
    EXPECT_TRUE(Journals().empty()) << c.name;
  }
}

TEST_F(FailurePathTest, ALockViolationOnOpenIsAHoldWaitedForAsASharingViolationIs) {
  // Another program that holds a byte range of the document locked makes the open fail with a
  // lock violation rather than a sharing violation: a hold all the same, brief or not.
  struct Case {
    const char* name;
    int failing_opens;
    bool converted;
  };
  const Case cases[] = {
      {"held for a moment", 3, true},
      {"held for good", 1 << 30, false},
  };
  for (const Case& c : cases) {
    fs::path path = WriteStamped(L"doc.htm", original_);
    Fail(platform::FileCall::kOpen, L"doc.htm", 1, c.failing_opens, ERROR_LOCK_VIOLATION);
    ULONGLONG started = GetTickCount64();
    RewriteTally tally = RewriteAll({path});
    ULONGLONG took = GetTickCount64() - started;
    Heal();
    if (c.converted) {
      EXPECT_EQ(tally.converted, 1u) << c.name;
      EXPECT_TRUE(tally.failures.empty()) << c.name;
      EXPECT_TRUE(Read(path) == converted_) << c.name;
    } else {
      EXPECT_EQ(tally.converted, 0u) << c.name;
      ASSERT_EQ(tally.failures.size(), 1u) << c.name;
      EXPECT_EQ(tally.failures[0].reason, Reason::kHeld) << c.name;
      EXPECT_TRUE(Read(path) == original_) << c.name;
      EXPECT_EQ(WrittenAt(path), kWritten) << c.name << ": its times are left as they were";
      EXPECT_GE(took, 1500u) << c.name << ": the open is tried again for about two seconds";
    }
    EXPECT_TRUE(Journals().empty()) << c.name;
  }
}

TEST_F(FailurePathTest, AListWhoseReadFailsIsNeverTakenForAWholeListing) {
  // Two documents of names of one length, listed by the interpreter; the list's reads are given
  // blocks of its first line, so that the one after it begins right after a line end.
  Write(L"a.htm", "<p>a</p>");
  Write(L"b.htm", "<p>b</p>");
  struct Case {
    const char* name;
    int failing_read;
    unsigned documents;  // listed documents read before the failure
    bool made;
  };
  const Case cases[] = {
      {"the first read fails", 1, 0, false},
      {"the read after a block that ends at a line end fails", 2, 1, true},
  };
  Settings settings;
  settings.usable = true;
  settings.interpreter = platform::EnvironmentValue(u"COMSPEC");
  ASSERT_FALSE(settings.interpreter.empty());
  settings.job_root = Path(root_) + u"\\";
  settings.temp_dir = Path(temp_);
  int run = 0;
  for (const Case& c : cases) {
    fs::path list = temp_ / (L"list-" + std::to_wstring(++run) + L".TMP");
    std::ofstream(list, std::ios::binary).close();  // an empty list file, as the run makes it
    Listing listing;
    StartListing(listing, settings, Path(list));
    ASSERT_TRUE(listing.outcome.made) << c.name;
    // The whole list is written before the first read, whose block ends with the first line.
    ASSERT_TRUE(platform::WaitForChild(listing.interpreter, 120000)) << c.name;
    const std::string bytes = Read(list);
    const bool wide = bytes.starts_with("\xFF\xFE") || (bytes.size() >= 2 && bytes[1] == '\0');
    const std::string line_end = wide ? std::string("\r\0\n\0", 4) : std::string("\r\n");
    const std::size_t first_end = bytes.find(line_end);
    ASSERT_NE(first_end, std::string::npos) << c.name << ": " << bytes;
    ASSERT_LT(first_end + line_end.size(), bytes.size()) << c.name << ": two lines are listed";
    listing.reader.block_size = first_end + line_end.size();
    Fail(platform::FileCall::kRead, list.filename().wstring(), c.failing_read, c.failing_read);
    unsigned documents = 0;
    std::u16string path;
    while (NextListedDocument(listing, path)) ++documents;
    ConsoleOutput out;  // no console and no log: nothing is shown
    ListingOutcome outcome = EndListing(out, listing);
    Heal();
    EXPECT_EQ(documents, c.documents) << c.name;
    EXPECT_EQ(outcome.cause, ListingCause::kListUnreadable) << c.name;
    EXPECT_EQ(outcome.made, c.made) << c.name;
    EXPECT_TRUE(!outcome.made || outcome.incomplete) << c.name << ": told as a whole listing";
  }
}

}  // namespace
