// The paths that only a failure reaches, on real files under Windows or Wine: a write, a flush or
// a cut made to fail (or to wait) through the platform's hook for tests, and what the rewrites,
// the journal and the recovery then leave: each document's bytes and time, the journal, and the
// counts the run tells.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "document/rewrite_document.h"
#include "journal/journal.h"
#include "journal/journal_format.h"
#include "platform/files.h"
#include "tests/platform/document_folder.h"

namespace {

// What the hook does, and what it saw: every write, flush and cut, in the order they were asked
// for, by the name of the file, with the bytes of each write.
struct SeenCall {
  platform::FileCall call;
  std::wstring name;
  std::size_t bytes;
};
struct HookPlan {
  std::mutex mutex;
  std::vector<SeenCall> calls;
  // Calls of a kind on a file whose name ends so fail from the nth on (counted from 1), or
  // from the nth to the last given.
  platform::FileCall failing_call = platform::FileCall::kWrite;
  std::wstring failing_name;
  int fail_from = 0;
  int fail_to = 1 << 30;
  int seen = 0;
  // Flushes of the documents wait this long first, as on a slow disk.
  int flush_delay_ms = 0;
};
HookPlan* plan = nullptr;

std::wstring NameOf(platform::File file) {
  bool exact = true;
  std::u16string path = platform::FinalPathOf(file, u"", exact);
  return std::wstring(path.begin(), path.end());
}

std::uint32_t Hook(const platform::FileCallInfo& info) {
  platform::FileCall call = info.call;
  if (call == platform::FileCall::kOpen || call == platform::FileCall::kRead) return 0;
  // The facts, identities and final paths are the system's own here (and a final path asked for
  // below asks the hook again).
  if (call == platform::FileCall::kFacts || call == platform::FileCall::kIdentity ||
      call == platform::FileCall::kFinalPath) {
    return 0;
  }
  std::wstring name = NameOf(info.file);
  bool document = name.find(L"\\DOCUMENT\\") != std::wstring::npos;
  if (call == platform::FileCall::kFlush && document && plan->flush_delay_ms > 0) {
    Sleep(static_cast<DWORD>(plan->flush_delay_ms));
  }
  std::lock_guard lock(plan->mutex);
  plan->calls.push_back({call, name, info.bytes});
  if (call != plan->failing_call || plan->failing_name.empty() ||
      !name.ends_with(plan->failing_name)) {
    return 0;
  }
  ++plan->seen;
  bool fails = plan->seen >= plan->fail_from && plan->seen <= plan->fail_to;
  return fails ? ERROR_DISK_FULL : 0;
}

class FailurePathTest : public DocumentFolderTest {
 protected:
  void SetUp() override {
    DocumentFolderTest::SetUp();
    plan = &plan_;
    platform::SetFileCallHookForTests(Hook);
  }
  void TearDown() override {
    platform::SetFileCallHookForTests(nullptr);
    plan = nullptr;
    DocumentFolderTest::TearDown();
  }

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
  void Fail(platform::FileCall call, const std::wstring& name, int from, int to = 1 << 30) {
    plan_.failing_call = call;
    plan_.failing_name = name;
    plan_.fail_from = from;
    plan_.fail_to = to;
    plan_.seen = 0;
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
  HookPlan plan_;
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
  // Two batches, on a disk whose document flushes are slow: the journal's flush comes between
  // its last write and the first write of a document, and every document written is flushed
  // before the journal is written again.
  std::vector<fs::path> paths;
  for (int i = 0; i < 70; ++i) {
    paths.push_back(WriteStamped(L"d" + std::to_wstring(100 + i) + L".htm", original_));
  }
  plan_.flush_delay_ms = 5;
  RewriteTally tally = RewriteAll(paths);
  EXPECT_EQ(tally.converted, 70u);
  bool journal_flushed = false;
  std::map<std::wstring, bool> unflushed;  // documents written and not yet flushed
  int journal_flushes = 0;
  int settled_marks = 0;
  for (const auto& [call, name, bytes] : plan_.calls) {
    bool journal = name.ends_with(L".jnl");
    if (journal && call == platform::FileCall::kWrite && bytes == JournalRecordSettled().size()) {
      // A record's mark: its document written whole, or on the disk.
      ++settled_marks;
    } else if (journal && call == platform::FileCall::kWrite) {
      EXPECT_TRUE(std::none_of(unflushed.begin(), unflushed.end(), [](const auto& entry) {
        return entry.second;
      })) << "the journal is written over while a document is not on the disk";
      journal_flushed = false;
    } else if (journal && call == platform::FileCall::kFlush) {
      journal_flushed = true;
      ++journal_flushes;
    } else if (!journal && call != platform::FileCall::kFlush) {
      EXPECT_TRUE(journal_flushed) << "a document is written before its record is on the disk";
      unflushed[name] = true;
    } else if (!journal) {
      unflushed[name] = false;
    }
  }
  EXPECT_EQ(journal_flushes, 2) << "one flush of the journal for each batch";
  EXPECT_EQ(settled_marks, 2 * 70) << "each record marked once its document is written whole, "
                                      "and again once it is on the disk";
}

}  // namespace
