// The rewrite of one document on real files, under Windows or Wine. Each test works in a fresh
// directory of its own.
#include "rewrite/rewrite_document.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "journal/crc32c.h"
#include "journal/journal.h"
#include "journal/journal_format.h"
#include "platform/files.h"
#include "tests/rewrite/document_folder.h"

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

using RewriteDocumentTest = DocumentFolderTest;

TEST_F(RewriteDocumentTest, ConvertsAndCutsADeclaredDocument) {
  struct Case {
    const wchar_t* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {L"accents.htm", "<meta charset=ibm850>\r\n\x85\x8A\x82 \xD5\r\n",
       "<meta charset=UTF-8>\r\n\xC3\xA0\xC3\xA8\xC3\xA9 \xE2\x82\xAC\r\n"},
      // Plain ASCII gets one byte shorter: the cut must remove the old last byte.
      {L"ascii.htm", "<meta charset=ibm850>\r\n<p>x</p>\r\n",
       "<meta charset=UTF-8>\r\n<p>x</p>\r\n"},
      {L"caf\u00E9 \u03B1\u03B2.htm", "charset=ibm850 \x87", "charset=UTF-8 \xC3\xA7"},
  };
  for (const Case& c : cases) {
    fs::path path = Write(c.name, c.before);
    EXPECT_EQ(Rewrite(path), Outcome::kConverted) << path;
    EXPECT_EQ(Read(path), c.after) << path;
  }
}

TEST_F(RewriteDocumentTest, LeavesDocumentsWithoutTheDeclarationAlone) {
  for (const std::string& bytes : {""s, "CHARSET=IBM850 \x85"s, "charset=IBM850"s, "\x85\x86"s}) {
    fs::path path = Write(L"plain.htm", bytes);
    auto written = fs::last_write_time(path);
    EXPECT_EQ(Rewrite(path), Outcome::kUnchanged);
    EXPECT_EQ(Read(path), bytes);
    EXPECT_EQ(fs::last_write_time(path), written);
  }
}

TEST_F(RewriteDocumentTest, NeverCreatesAFile) {
  fs::path missing = dir_ / L"gone.htm";
  EXPECT_EQ(Rewrite(missing), Outcome::kUnchanged);
  EXPECT_FALSE(fs::exists(missing));
  fs::path in_missing_dir = dir_ / L"no-such-dir" / L"gone.htm";
  EXPECT_EQ(Rewrite(in_missing_dir), Outcome::kUnchanged);
  EXPECT_FALSE(fs::exists(dir_ / L"no-such-dir"));
}

TEST_F(RewriteDocumentTest, PassesOverDirectoriesAndWildcards) {
  fs::create_directories(dir_ / L"folder.htm");
  EXPECT_EQ(Rewrite(dir_ / L"folder.htm"), Outcome::kUnchanged);
  Write(L"a.htm", "charset=ibm850");
  EXPECT_EQ(Rewrite(dir_ / L"*.htm"), Outcome::kUnchanged);
  EXPECT_EQ(Rewrite(dir_ / L"?.htm"), Outcome::kUnchanged);
  EXPECT_EQ(RewriteAll({fs::path()}).not_converted, 0u);
  EXPECT_EQ(Read(dir_ / L"a.htm"), "charset=ibm850");
}

TEST_F(RewriteDocumentTest, ReadOnlyDocumentIsNotConvertedAndSaysSo) {
  const std::string bytes = "charset=ibm850 \x85";
  fs::path path = Write(L"locked.htm", bytes);
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Rewrite(path), Outcome::kNotConverted);
  EXPECT_EQ(Read(path), bytes);
  // Without the declaration there is nothing to tell.
  fs::path plain = Write(L"plain.htm", "hola");
  ASSERT_TRUE(SetFileAttributesW(plain.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Rewrite(plain), Outcome::kUnchanged);
}

TEST_F(RewriteDocumentTest, DocumentHeldOpenByAnotherHolderIsLeftAloneAndSaysSo) {
  const std::string bytes = "charset=ibm850 \x85";
  fs::path path = Write(L"held.htm", bytes);
  // Held without sharing, the document cannot even be read; held with sharing, it is read and
  // found to need converting. Either way it may hold the declaration and is told as not
  // converted, after the opens have been tried again for a while.
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    ULONGLONG started = GetTickCount64();
    EXPECT_EQ(Rewrite(path), Outcome::kNotConverted) << "share " << share;
    EXPECT_GE(GetTickCount64() - started, 1500u) << "share " << share;
    CloseHandle(holder);
    EXPECT_EQ(Read(path), bytes);
  }
}

TEST_F(RewriteDocumentTest, DocumentHeldForAMomentIsConvertedOnceReleased) {
  // A virus scanner or the search indexer opens a file just written, for a moment, without
  // letting others write (CreateFileW documentation: ERROR_SHARING_VIOLATION).
  fs::path path = Write(L"scanned.htm", "charset=ibm850 \x85");
  HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::thread release([holder] {
    Sleep(300);
    CloseHandle(holder);
  });
  EXPECT_EQ(Rewrite(path), Outcome::kConverted);
  release.join();
  EXPECT_EQ(Read(path), "charset=UTF-8 \xC3\xA0");
}

TEST_F(RewriteDocumentTest, ConvertsBehindPathsLongerThanTheClassicLimit) {
  std::wstring deep;
  for (int i = 0; i < 12; ++i) deep += std::wstring(30, static_cast<wchar_t>(L'a' + i)) + L"\\";
  fs::path path = Write(deep + L"long.htm", "charset=ibm850 \x85");
  ASSERT_GT(path.native().size(), 300u);
  EXPECT_EQ(Rewrite(path), Outcome::kConverted);
  EXPECT_EQ(Read(path), "charset=UTF-8 \xC3\xA0");
}

}  // namespace

namespace {

TEST_F(RewriteDocumentTest, ARunLeavesNoJournalOnceItsDocumentsAreWhole) {
  fs::path path = Write(L"doc.htm", "charset=ibm850 \x85");
  EXPECT_EQ(Rewrite(path), Outcome::kConverted);
  EXPECT_TRUE(Journals().empty());
}

TEST_F(RewriteDocumentTest, WithoutAJournalNothingIsOverwritten) {
  const std::string bytes = "charset=ibm850 \x85";
  fs::path path = Write(L"doc.htm", bytes);
  Rewrites rewrites;
  Recovery recovery;
  StartRewrites(rewrites, scope_, job_, recovery, Journal{});
  RewriteDocument(rewrites, Path(path));
  RewriteTally tally = FinishRewrites(rewrites);
  EXPECT_EQ(tally.converted, 0u);
  ASSERT_EQ(tally.failures.size(), 1u);
  EXPECT_EQ(tally.failures[0].reason, Reason::kNotRecorded);
  EXPECT_EQ(Read(path), bytes);
}

TEST_F(RewriteDocumentTest, BatchesOfManyDocumentsAndOfOneLargeOneAreAllWritten) {
  // More documents than one batch holds, one larger than a batch's bytes after some small ones,
  // and more small ones after it.
  std::vector<fs::path> paths;
  for (int i = 0; i < 150; ++i) {
    if (i == 100)
      paths.push_back(Write(L"large.htm", "charset=ibm850 " + std::string(5 << 20, '\x87')));
    paths.push_back(Write(L"d" + std::to_wstring(i) + L".htm", "charset=ibm850 \x85"));
  }
  RewriteTally tally = RewriteAll(paths);
  EXPECT_EQ(tally.converted, paths.size());
  EXPECT_EQ(tally.not_converted, 0u);
  for (const fs::path& path : paths) {
    if (path.filename() == L"large.htm") continue;
    EXPECT_EQ(Read(path), "charset=UTF-8 \xC3\xA0") << path;
  }
  std::string converted = "charset=UTF-8 ";
  for (std::size_t i = 0; i < (5u << 20); ++i) converted += "\xC3\xA7";
  EXPECT_TRUE(Read(dir_ / L"large.htm") == converted);
  EXPECT_TRUE(Journals().empty());
}

// Whether this system can list every name of a file (Wine cannot).
bool NamesCanBeListed(const fs::path& file) {
  platform::File opened =
      platform::OpenFile(file.u16string(), platform::Access::kRead, platform::Sharing::kAll,
                         platform::Disposition::kOpenExisting);
  std::vector<std::u16string> names;
  bool listed = platform::NamesOf(opened, names);
  platform::CloseFile(opened);
  return listed;
}

TEST_F(RewriteDocumentTest, AFileOfTwoNamesIsWrittenOnlyWhenBothAreKnownToLieWithin) {
  // The second name finds the file held by the run itself, whose batch is then written first.
  fs::path first = Write(L"h1.htm", "charset=ibm850 charset=ibm850 \x85");
  fs::path second = dir_ / L"h2.htm";
  ASSERT_TRUE(CreateHardLinkW(second.c_str(), first.c_str(), nullptr));
  bool listed = NamesCanBeListed(first);
  RewriteTally tally = RewriteAll({first, second});
  if (listed) {
    EXPECT_EQ(tally.converted, 1u);
    EXPECT_EQ(tally.not_converted, 0u);
    EXPECT_EQ(Read(second), "charset=UTF-8 charset=ibm850 \xC3\xA0");
  } else {
    // Where the names cannot be listed, the file is left as it was and told once.
    EXPECT_EQ(tally.converted, 0u);
    ASSERT_EQ(tally.failures.size(), 1u);
    EXPECT_EQ(tally.failures[0].reason, Reason::kNamesUnknown);
    EXPECT_EQ(Read(second), "charset=ibm850 charset=ibm850 \x85");
  }
}

TEST_F(RewriteDocumentTest, RecoveryPutsBackWhatAKilledRunLeftHalfWritten) {
  const std::string original = "<meta charset=ibm850>\r\n<p>\x85\x8A</p>\r\n";
  const std::string converted = "<meta charset=UTF-8>\r\n<p>\xC3\xA0\xC3\xA8</p>\r\n";
  const std::string half = converted.substr(0, 10) + original.substr(10);
  struct Case {
    const char* name;
    std::string found;
    std::string after;
    bool settled;
    std::string recorded;  // the original that the journal keeps, when not the one above
    std::wstring file;     // the document's name, when not doc<n>.htm
    bool in_documents;     // the journal lies in DOCUMENT, as where the job's root takes no file
    Reason reason;         // why the journal is kept, when it is
  };
  const Reason changed = Reason::kChangedSince;
  const Case cases[] = {
      // Half of the converted text over the original.
      {"interrupted write", half, original, true, "", L"", false, changed},
      // Written but not yet cut: the last byte of the longer original is still there.
      {"not yet cut", "charset=UTF-80", "charset=ibm850", true, "charset=ibm850", L"", false,
       changed},
      {"complete", converted, converted, true, "", L"", false, changed},
      {"untouched", original, original, true, "", L"", false, changed},
      {"interrupted write, the journal in DOCUMENT", half, original, true, "", L"", true, changed},
      // Someone has changed the document since: not the journal's to put back, and the journal,
      // which holds the only copy of the original, stays.
      {"changed since", "<html>new</html>", "<html>new</html>", false, "", L"", false, changed},
      // Records that no run could have made: an original without the declaration (a converted
      // page's own bytes, or other bytes of which the page looks like a cut-short write), and
      // files that are no documents, whatever they hold.
      {"an original without the declaration, found as it is", converted, converted, false,
       converted, L"", false, Reason::kUndeclaredOriginal},
      {"an original without the declaration, found cut short", converted, converted, false,
       converted + "<!-- i prou -->", L"", false, Reason::kUndeclaredOriginal},
      {"a style sheet", half, half, false, "", L"estil.css", false, Reason::kNotDocumentName},
      {"a name ending in a dot", half, half, false, "", L"punt.htm.", true,
       Reason::kNotDocumentName},
      {"a name ending in a space", half, half, false, "", L"espai.htm ", false,
       Reason::kNotDocumentName},
      {"a device's name", half, half, false, "", L"CON", false, Reason::kNotDocumentName},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::wstring name = c.file.empty() ? L"doc" + std::to_wstring(n) + L".htm" : c.file;
    fs::path document = Write(name, c.found);
    fs::path journal =
        (c.in_documents ? dir_ : root_) / (L"cp850toutf8-" + std::to_wstring(100 + n++) + L".jnl");
    WriteFile(journal, JournalBytes(u"DOCUMENT\\" + fs::path(name).u16string(),
                                    c.recorded.empty() ? original : c.recorded));
    EXPECT_EQ(Recover(), c.settled ? 0u : 1u) << c.name;
    EXPECT_EQ(Read(document), c.after) << c.name;
    EXPECT_EQ(fs::exists(journal), !c.settled) << c.name;
    if (!c.settled && recovery_.kept.size() == 1 && recovery_.kept[0].documents.size() == 1) {
      EXPECT_EQ(recovery_.kept[0].documents[0].reason, c.reason) << c.name;
    }
    fs::remove(journal);
  }
}

TEST_F(RewriteDocumentTest, AJournalOfTheFirstReleaseIsTheJobsByTheFolderItsPathsLeadTo) {
  // Full paths in its records, its own mark, no header: the job is told by the identity of the
  // folder a record's path leads to, however the path spells it.
  const std::string original = "charset=ibm850 \x85\x85 end";
  const std::string converted = "charset=UTF-8 \xC3\xA0\xC3\xA0 end";
  const std::string half = converted.substr(0, 11) + original.substr(11);
  fs::path other = root_ / L"altra" / L"DOCUMENT";
  fs::create_directories(other);
  enum class Whose { kTheJobs, kAnothers, kUndecided };
  struct Case {
    const char* name;
    std::u16string root;  // the spelling of the job's root, with its separator, in the record
    Whose whose;
  };
  const std::u16string root = Path(root_) + u"\\";
  std::u16string upper = root;
  for (char16_t& unit : upper) unit = unit >= u'a' && unit <= u'z' ? unit - u'a' + u'A' : unit;
  const Case cases[] = {
      {"this run's spelling", root, Whose::kTheJobs},
      {"in capitals", upper, Whose::kTheJobs},
      {"in the extended-length form", u"\\\\?\\" + root, Whose::kTheJobs},
      {"another job's folder", Path(other.parent_path()) + u"\\", Whose::kAnothers},
      {"a share that cannot be reached", u"\\\\nowhere.invalid\\jobs\\j1\\", Whose::kUndecided},
  };
  int n = 0;
  for (const Case& c : cases) {
    fs::path document = Write(L"doc.htm", half);
    std::string bytes = JournalBytes(c.root + u"DOCUMENT\\doc.htm", original);
    std::string mark = "CP850TOUTF8 JOURNAL 2\r\n\x1A";
    mark.resize(kJournalBatchOffset, '\0');
    bytes.replace(0, kJournalBatchOffset, mark);
    fs::path journal = temp_ / (L"cp850toutf8-" + std::to_wstring(55 + n++) + L".jnl");
    WriteFile(journal, bytes);
    EXPECT_EQ(Recover(), c.whose == Whose::kUndecided ? 1u : 0u) << c.name;
    EXPECT_EQ(Read(document), c.whose == Whose::kTheJobs ? original : half) << c.name;
    EXPECT_EQ(fs::exists(journal), c.whose != Whose::kTheJobs) << c.name;
    if (c.whose == Whose::kUndecided) {
      // Told, and its document, perhaps this job's, is not converted meanwhile.
      ASSERT_EQ(recovery_.kept.size(), 1u);
      ASSERT_EQ(recovery_.kept[0].documents.size(), 1u);
      EXPECT_EQ(recovery_.kept[0].documents[0].reason, Reason::kJobUndecided);
      EXPECT_TRUE(IsPending(recovery_, Path(document), /*live_too=*/false));
    }
    fs::remove(journal);
  }
}

TEST_F(RewriteDocumentTest, AJournalWithoutABatchHoldsNothingAndOnlyTheJobsGoes) {
  // What a run killed before its first batch was sealed leaves: the mark, the header, and no
  // batch. One of the job holds nothing needed and goes; one of the first release names no job,
  // and is not this run's to delete.
  struct Case {
    const char* name;
    const char* mark;
    fs::path folder;
    bool deleted;
  };
  const Case cases[] = {
      {"in the job's root", "CP850TOUTF8 JOURNAL 3\r\n\x1A", root_, true},
      {"in DOCUMENT", "CP850TOUTF8 JOURNAL 3\r\n\x1A", dir_, true},
      {"of the first release, in TEMP", "CP850TOUTF8 JOURNAL 2\r\n\x1A", temp_, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string bytes = c.mark;
    bytes.resize(kJournalHeaderOffset, '\0');
    bytes += JournalHeader(JobIdentityOf(scope_));
    fs::path journal = c.folder / (L"cp850toutf8-" + std::to_wstring(60 + n++) + L".jnl");
    WriteFile(journal, bytes);
    EXPECT_EQ(Recover(), 0u) << c.name;
    EXPECT_EQ(fs::exists(journal), !c.deleted) << c.name;
    fs::remove(journal);
  }
}

TEST_F(RewriteDocumentTest, TheJournalOfARunStillGoingIsOnlyReadAndNamed) {
  // A live run holds its journal open and its lock taken: its documents are its own. One that
  // this run meets needing conversion is told, and left as it is, and the live run's journal is
  // named with it.
  const std::string original = "charset=ibm850 \x85 charset=ibm850";
  const std::string converted = "charset=UTF-8 \xC3\xA0 charset=ibm850";
  const std::string half = converted.substr(0, 10) + original.substr(10);
  fs::path document = Write(L"doc.htm", half);
  fs::path journal = root_ / L"cp850toutf8-7.jnl";
  WriteFile(journal, JournalBytes(u"DOCUMENT\\doc.htm", original));
  HANDLE live =
      CreateFileW(journal.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(live, INVALID_HANDLE_VALUE);
  OVERLAPPED lock{};
  lock.OffsetHigh = static_cast<DWORD>(kJournalLiveByte >> 32);
  ASSERT_TRUE(LockFileEx(live, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock));
  RewriteTally tally = RewriteAll({document});
  ASSERT_EQ(tally.failures.size(), 1u);
  EXPECT_EQ(tally.failures[0].reason, Reason::kLeftToLiveRun);
  EXPECT_TRUE(recovery_.kept.empty()) << "a live run's journal is not this run's to keep";
  std::vector<KeptJournal> told = JournalsToTell(recovery_);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].why, KeptWhy::kLive);
  EXPECT_EQ(told[0].path, Path(journal));
  ASSERT_EQ(told[0].documents.size(), 1u);
  EXPECT_EQ(told[0].documents[0].path, Path(document));
  EXPECT_EQ(told[0].documents[0].reason, Reason::kLeftToLiveRun);
  CloseHandle(live);
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_EQ(Read(document), half);
  // Once that run is gone, the next one puts the document back and converts it.
  EXPECT_EQ(Rewrite(document), Outcome::kConverted);
  EXPECT_EQ(Read(document), converted);
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
