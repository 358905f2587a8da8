// The rewrite of one document on real files, under Windows or Wine. Each test works in a fresh
// directory of its own.
#include "document/rewrite_document.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

// Ties the steps of a test together: Write puts a document below dir_ byte for byte, Path turns
// its name into the form handed to RewriteDocument, and Read fetches what is left for comparison.
class RewriteDocumentTest : public ::testing::Test {
 protected:
  // The process id keeps simultaneous runs apart, and the tick count separates later runs that get
  // the same id.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The extended-length form lets the fixture itself handle paths past the classic limit.
    dir_ = fs::path(L"\\\\?\\" + fs::temp_directory_path().wstring()) /
           (L"rewrite-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64())) /
           info->name();
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir_, error), end; !error && it != end;
         it.increment(error)) {
      // Windows refuses to delete a read-only file, and one test leaves such files, so the
      // attributes are reset before the removal.
      SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    // The parent goes too, since SetUp made two levels: the run's folder and the test's. Errors
    // land in error, so a failed cleanup does not fail the test.
    fs::remove_all(dir_.parent_path(), error);
  }

  fs::path Write(const std::wstring& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the fixture holds no
    // handle when the rewrite opens the file. Binary mode keeps \r\n as written.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A file that cannot be opened reads as an empty string, not as an error.
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The path as the program gets it from the listing: without the extended-length prefix.
  static std::u16string Path(const fs::path& path) { return path.u16string().substr(4); }

  fs::path dir_;
};

// The declaration loses one byte while each accented letter gains one and the euro sign two. So
// accents.htm grows from 30 to 34 bytes (30 - 1 + 3 + 2), and the last case stays at 16.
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
    EXPECT_EQ(RewriteDocument(Path(path)), RewriteOutcome::kConverted) << path;
    EXPECT_EQ(Read(path), c.after) << path;
  }
}

TEST_F(RewriteDocumentTest, LeavesDocumentsWithoutTheDeclarationAlone) {
  for (const std::string& bytes : {""s, "CHARSET=IBM850 \x85"s, "charset=IBM850"s, "\x85\x86"s}) {
    fs::path path = Write(L"plain.htm", bytes);
    // Comparing bytes would miss a rewrite that put the same text back; the time stamp can reveal
    // it.
    auto written = fs::last_write_time(path);
    EXPECT_EQ(RewriteDocument(Path(path)), RewriteOutcome::kUnchanged);
    EXPECT_EQ(Read(path), bytes);
    EXPECT_EQ(fs::last_write_time(path), written);
  }
}

TEST_F(RewriteDocumentTest, NeverCreatesAFile) {
  fs::path missing = dir_ / L"gone.htm";
  EXPECT_EQ(RewriteDocument(Path(missing)), RewriteOutcome::kUnchanged);
  EXPECT_FALSE(fs::exists(missing));
  fs::path in_missing_dir = dir_ / L"no-such-dir" / L"gone.htm";
  EXPECT_EQ(RewriteDocument(Path(in_missing_dir)), RewriteOutcome::kUnchanged);
  EXPECT_FALSE(fs::exists(dir_ / L"no-such-dir"));
}

TEST_F(RewriteDocumentTest, PassesOverDirectoriesAndWildcards) {
  fs::create_directories(dir_ / L"folder.htm");
  EXPECT_EQ(RewriteDocument(Path(dir_ / L"folder.htm")), RewriteOutcome::kUnchanged);
  // This name matches both patterns below and its text holds the declaration, so a rewrite that
  // expanded a wildcard would show in the final Read.
  Write(L"a.htm", "charset=ibm850");
  EXPECT_EQ(RewriteDocument(Path(dir_ / L"*.htm")), RewriteOutcome::kUnchanged);
  EXPECT_EQ(RewriteDocument(Path(dir_ / L"?.htm")), RewriteOutcome::kUnchanged);
  EXPECT_EQ(RewriteDocument(u""), RewriteOutcome::kUnchanged);
  EXPECT_EQ(Read(dir_ / L"a.htm"), "charset=ibm850");
}

TEST_F(RewriteDocumentTest, ReadOnlyDocumentIsNotConvertedAndSaysSo) {
  const std::string bytes = "charset=ibm850 \x85";
  fs::path path = Write(L"locked.htm", bytes);
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(RewriteDocument(Path(path)), RewriteOutcome::kNotConverted);
  EXPECT_EQ(Read(path), bytes);
  // Without the declaration there is nothing to tell.
  fs::path plain = Write(L"plain.htm", "hola");
  ASSERT_TRUE(SetFileAttributesW(plain.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(RewriteDocument(Path(plain)), RewriteOutcome::kUnchanged);
}

TEST_F(RewriteDocumentTest, DocumentHeldOpenByAnotherHolderIsLeftAlone) {
  const std::string bytes = "charset=ibm850 \x85";
  fs::path path = Write(L"held.htm", bytes);
  struct Case {
    DWORD share;
    RewriteOutcome outcome;
  };
  // Held without sharing, the document cannot even be read; held with sharing, it is read,
  // found to need converting, and reported as not converted.
  for (Case c : {Case{0, RewriteOutcome::kUnchanged},
                 Case{FILE_SHARE_READ | FILE_SHARE_WRITE, RewriteOutcome::kNotConverted}}) {
    // The holder has write access itself, so even in the sharing case Windows refuses any other
    // open that does not share writing.
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, c.share, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RewriteDocument(Path(path)), c.outcome) << "share " << c.share;
    // The handle must be closed before Read: held with share 0, the file could not be opened and
    // would read as empty.
    CloseHandle(holder);
    EXPECT_EQ(Read(path), bytes);
  }
}

TEST_F(RewriteDocumentTest, ConvertsBehindPathsLongerThanTheClassicLimit) {
  std::wstring deep;
  // Twelve folders of 30 letters and a backslash add 372 characters, past the classic 260, while
  // each single name stays well within the limit for one component.
  for (int i = 0; i < 12; ++i) deep += std::wstring(30, static_cast<wchar_t>(L'a' + i)) + L"\\";
  fs::path path = Write(deep + L"long.htm", "charset=ibm850 \x85");
  ASSERT_GT(path.native().size(), 300u);
  // Path strips the prefix, so RewriteDocument gets the long path in its plain form and has to
  // cope with the length itself.
  EXPECT_EQ(RewriteDocument(Path(path)), RewriteOutcome::kConverted);
  EXPECT_EQ(Read(path), "charset=UTF-8 \xC3\xA0");
}

}  // namespace
