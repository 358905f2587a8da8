// What only some systems show, stood in for through the platform layer's hook for tests: a
// document whose data is not on the disk (a cloud file on demand, an offline file), one that the
// file system encrypts, a file system that gives no file numbers (some redirectors and NAS), and a
// share that refuses a file's normalised final path. Under Wine none of these exists; the hook
// changes the facts the system gave, or refuses the query, and the rewrites' decisions are seen
// on real files.
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "rewrite/rewrite_document.h"
#include "tests/rewrite/document_folder.h"

namespace {

// What the hook changes, for files whose final name ends with name_end; what it saw.
struct Stand {
  std::wstring name_end;
  bool placeholder = false;
  bool encrypted = false;
  bool no_number = false;
  bool refuse_final_path = false;
  bool other_volume = false;      // the documents' identities name another volume than the job's
  std::uint32_t reparse_tag = 0;  // the files are reparse points of this tag
  std::atomic<int> reads{0};
  std::atomic<int> final_paths_refused{0};
};
Stand* stand = nullptr;

bool Concerns(platform::File file) {
  bool exact = true;
  // The opened name: the normalised one may be refused by the hook itself.
  std::u16string path = platform::FinalPathOf(file, u"", exact);
  std::wstring name(path.begin(), path.end());
  return !stand->name_end.empty() && name.ends_with(stand->name_end);
}

std::uint32_t Hook(const platform::FileCallInfo& info) {
  switch (info.call) {
    case platform::FileCall::kFacts:
      if (stand->refuse_final_path) return 0;  // the final path is the one asked about
      if (Concerns(info.file)) {
        info.facts->placeholder = info.facts->placeholder || stand->placeholder;
        info.facts->encrypted = info.facts->encrypted || stand->encrypted;
        if (stand->reparse_tag != 0) {
          info.facts->reparse_point = true;
          info.facts->reparse_tag = stand->reparse_tag;
        }
        if (stand->no_number) {
          info.facts->has_index = true;
          info.facts->index = 0;
        }
      }
      return 0;
    case platform::FileCall::kIdentity:
      // Some redirectors give no 128-bit identifier either.
      if (stand->no_number && Concerns(info.file)) info.identity->number = {};
      if (stand->other_volume && stand->refuse_final_path) info.identity->volume ^= 1;
      return 0;
    case platform::FileCall::kRead:
      if (!stand->refuse_final_path && Concerns(info.file)) ++stand->reads;
      return 0;
    case platform::FileCall::kFinalPath:
      if (!stand->refuse_final_path) return 0;
      ++stand->final_paths_refused;
      return ERROR_ACCESS_DENIED;
    default:
      return 0;
  }
}

class SystemFactsTest : public HookedFolderTest<Stand, stand, Hook> {
 protected:
  static Reason OnlyReason(const RewriteTally& tally) {
    EXPECT_EQ(tally.failures.size(), 1u);
    return tally.failures.empty() ? Reason::kUnreadable : tally.failures[0].reason;
  }

  Stand& stand_ = state_;
  const std::string original_ = "<meta charset=ibm850>\r\n\x85\x8A\x82 \xD5\r\n";
  const std::string converted_ =
      "<meta charset=UTF-8>\r\n\xC3\xA0\xC3\xA8\xC3\xA9 \xE2\x82\xAC\r\n";
};

TEST_F(SystemFactsTest, APlaceholderIsNotReadAndIsTold) {
  fs::path path = Write(L"al-nuvol.htm", original_);
  stand_.name_end = L"al-nuvol.htm";
  stand_.placeholder = true;
  RewriteTally tally = RewriteAll({path});
  EXPECT_EQ(OnlyReason(tally), Reason::kPlaceholder);
  EXPECT_EQ(stand_.reads.load(), 0) << "reading it would download it";
  EXPECT_EQ(Read(path), original_);
}

TEST_F(SystemFactsTest, AFileThatAFilterKeepsIsAFile) {
  // A sync client's placeholder stays a reparse point of its own tag even when whole on the disk;
  // deduplication keeps files so too. Only a name surrogate leads elsewhere.
  const std::string half = converted_.substr(0, 26) + original_.substr(26);
  struct Case {
    const char* name;
    std::uint32_t tag;
    const wchar_t* kept;  // the file that the hook makes a reparse point
    std::string found;    // the document as the run finds it
    std::string after;
  };
  const Case cases[] = {
      {"a journal kept by a sync client", 0x9000101A /* IO_REPARSE_TAG_CLOUD_1 */, L".jnl", half,
       converted_},
      {"a journal deduplicated", 0x80000013 /* IO_REPARSE_TAG_DEDUP */, L".jnl", half, converted_},
      {"a document kept by a sync client", 0x9000001A /* IO_REPARSE_TAG_CLOUD */, L".htm",
       original_, converted_},
      {"a document deduplicated", 0x80000013, L".htm", original_, converted_},
  };
  int number = 70;
  for (const Case& c : cases) {
    fs::path document = Write(L"doc.htm", c.found);
    fs::path journal = root_ / (L"cp850toutf8-" + std::to_wstring(number++) + L".jnl");
    if (c.found != original_) WriteFile(journal, JournalBytes(u"DOCUMENT\\doc.htm", original_));
    stand_.name_end = c.kept;
    stand_.reparse_tag = c.tag;
    RewriteTally tally = RewriteAll({document});
    EXPECT_EQ(tally.converted, 1u) << c.name;
    EXPECT_TRUE(tally.failures.empty()) << c.name;
    EXPECT_EQ(Read(document), c.after) << c.name;
    EXPECT_FALSE(fs::exists(journal)) << c.name;
  }
}

TEST_F(SystemFactsTest, AnEncryptedDocumentIsNotPutInTheJournal) {
  fs::path path = Write(L"xifrat.htm", original_);
  fs::path plain = Write(L"pla.htm", original_);
  stand_.name_end = L"xifrat.htm";
  stand_.encrypted = true;
  RewriteTally tally = RewriteAll({path, plain});
  EXPECT_EQ(OnlyReason(tally), Reason::kEncrypted);
  EXPECT_EQ(tally.converted, 1u);
  EXPECT_EQ(Read(path), original_);
  EXPECT_EQ(Read(plain), converted_);
}

TEST_F(SystemFactsTest, WithoutFileNumbersAFileOfTwoNamesIsTold) {
  // Two names of one file cannot be told from two files: converting through both would convert
  // its text twice.
  fs::path first = Write(L"h1.htm", "charset=ibm850 charset=ibm850 \x85");
  fs::path second = dir_ / L"h2.htm";
  ASSERT_TRUE(CreateHardLinkW(second.c_str(), first.c_str(), nullptr));
  stand_.name_end = L".htm";
  stand_.no_number = true;
  RewriteTally tally = RewriteAll({first, second});
  EXPECT_EQ(tally.converted, 0u);
  ASSERT_FALSE(tally.failures.empty());
  for (const Failure& failure : tally.failures) {
    EXPECT_EQ(failure.reason, Reason::kIdentityUnknown);
  }
  EXPECT_EQ(Read(second), "charset=ibm850 charset=ibm850 \x85");
}

TEST_F(SystemFactsTest, FilesWithoutIdentifiersAreNeverTheSameFile) {
  // Two files to which a redirector gives no identifier (all zeros) would otherwise compare
  // equal: the second would pass for the first.
  fs::path first = Write(L"u.htm", original_);
  fs::path second = Write(L"dos.htm", original_);
  auto same = [](const fs::path& a, const fs::path& b) {
    auto open = [](const fs::path& path) {
      return platform::OpenFile(Path(path), platform::Access::kAttributes, platform::Sharing::kAll,
                                platform::Disposition::kOpenExisting);
    };
    platform::File x = open(a);
    platform::File y = open(b);
    bool result = platform::SameFile(x, y);
    platform::CloseFile(x);
    platform::CloseFile(y);
    return result;
  };
  ASSERT_TRUE(same(first, first)) << "the identities can be read here";
  ASSERT_FALSE(same(first, second));
  stand_.name_end = L".htm";
  stand_.no_number = true;
  EXPECT_FALSE(same(first, second));
}

TEST_F(SystemFactsTest, WithoutFileNumbersTwoFilesAreNeverTakenForOne) {
  // Every file "0": were 0 a number, the second would pass for the first and be skipped unsaid.
  fs::path first = Write(L"u.htm", original_);
  fs::path second = Write(L"dos.htm", original_);
  stand_.name_end = L".htm";
  stand_.no_number = true;
  RewriteTally tally = RewriteAll({first, second});
  EXPECT_EQ(tally.converted, 2u);
  EXPECT_TRUE(tally.failures.empty());
  EXPECT_EQ(Read(second), converted_);
}

TEST_F(SystemFactsTest, ANameThatStandsInForARefusedPathMustLieOnTheJobsVolume) {
  // A volume mounted in a folder of the job shows the same names as a folder would: only its
  // serial number tells it apart.
  fs::path path = Write(L"altre-volum.htm", original_);
  stand_.refuse_final_path = true;
  stand_.other_volume = true;
  RewriteTally tally = RewriteAll({path});
  EXPECT_EQ(OnlyReason(tally), Reason::kOutsideJob);
  EXPECT_EQ(Read(path), original_);
}

TEST_F(SystemFactsTest, AShareThatRefusesTheNormalisedPathStillHasItsDocumentsWritten) {
  // The name the file was opened by stands in, on the job's volume.
  fs::path path = Write(L"compartit.htm", original_);
  stand_.refuse_final_path = true;
  RewriteTally tally = RewriteAll({path});
  EXPECT_GT(stand_.final_paths_refused.load(), 0);
  EXPECT_EQ(tally.converted, 1u);
  EXPECT_EQ(Read(path), converted_);
}

// Whether the system answers FILE_STAT_INFORMATION (Windows 10 1709 and later; Wine 10 does,
// Wine 8 does not), asked of it directly.
bool AnswersStatInformation(platform::File file) {
  struct {
    LONGLONG values[7];
    ULONG counts[4];
  } stat{};
  IO_STATUS_BLOCK status{};
  ULONG number = 68;  // FileStatInformation
  FILE_INFORMATION_CLASS info_class{};
  std::memcpy(&info_class, &number, sizeof number);
  return NtQueryInformationFile(static_cast<HANDLE>(file.handle), &status, &stat, sizeof stat,
                                info_class) >= 0;
}

TEST_F(SystemFactsTest, TheFactsCountAFilesNamesWhicheverQueryTheSystemAnswers) {
  // A file of two names: its facts come from FileStatInformation where the system answers it,
  // and from the older queries where it does not. Either way they must count both names, which
  // decide whether the other names are looked for, and give both names one file number.
  fs::path first = Write(L"n1.htm", "charset=ibm850 \x85");
  fs::path second = dir_ / L"n2.htm";
  ASSERT_TRUE(CreateHardLinkW(second.c_str(), first.c_str(), nullptr));
  platform::File one =
      platform::OpenFile(Path(first), platform::Access::kRead, platform::Sharing::kAll,
                         platform::Disposition::kOpenExisting);
  platform::File other =
      platform::OpenFile(Path(second), platform::Access::kRead, platform::Sharing::kAll,
                         platform::Disposition::kOpenExisting);
  ASSERT_TRUE(platform::IsOpen(one) && platform::IsOpen(other));
  SCOPED_TRACE(AnswersStatInformation(one) ? "facts from FileStatInformation"
                                           : "facts from FileBasicInfo and FileStandardInfo");
  platform::FileFacts facts;
  platform::FileFacts other_facts;
  ASSERT_TRUE(platform::FactsOf(one, facts));
  ASSERT_TRUE(platform::FactsOf(other, other_facts));
  EXPECT_EQ(facts.links, 2u);
  EXPECT_EQ(other_facts.links, 2u);
  EXPECT_EQ(facts.size, 16u);
  EXPECT_FALSE(facts.directory);
  std::uint64_t index = facts.index;
  std::uint64_t other_index = other_facts.index;
  if (!facts.has_index) {
    ASSERT_TRUE(platform::IndexOf(one, index));
  }
  if (!other_facts.has_index) {
    ASSERT_TRUE(platform::IndexOf(other, other_index));
  }
  EXPECT_NE(index, 0u);
  EXPECT_EQ(index, other_index);
  platform::CloseFile(one);
  platform::CloseFile(other);
}

}  // namespace
