// Time stamps on real files: the document's last-write time survives its rewrite to the second,
// and all three times end equal.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "document/stamp_time.h"
#include "platform/files.h"
#include "rewrite/rewrite_document.h"
#include "tests/rewrite/document_folder.h"

namespace fs = std::filesystem;

namespace {

struct Times {
  ULONGLONG created, accessed, written;
};

ULONGLONG Value(FILETIME t) { return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime; }
FILETIME FileTime(ULONGLONG v) {
  return {static_cast<DWORD>(v & 0xFFFFFFFF), static_cast<DWORD>(v >> 32)};
}

// 100-nanosecond units since 1601 of a UTC calendar moment.
ULONGLONG At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
  SYSTEMTIME st{year, month, 0, day, hour, minute, second, ms};
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  return Value(ft);
}

class FileStampTest : public DocumentFolderTest {
 protected:
  fs::path Write(const wchar_t* name, const std::string& bytes, Times times) {
    fs::path path = DocumentFolderTest::Write(name, bytes);
    SetTimes(path, times);
    return path;
  }
  static void SetTimes(const fs::path& path, Times times) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME c = FileTime(times.created), a = FileTime(times.accessed), w = FileTime(times.written);
    EXPECT_TRUE(SetFileTime(h, &c, &a, &w));
    CloseHandle(h);
  }
  // The stamp the run takes from a document: the last-write time that the open file gives, to
  // the second.
  static FileStamp StampOf(const fs::path& path) {
    platform::File file =
        platform::OpenFile(Path(path), platform::Access::kRead, platform::Sharing::kReadWrite,
                           platform::Disposition::kOpenExisting);
    platform::FileFacts facts;
    EXPECT_TRUE(platform::FactsOf(file, facts));
    platform::CloseFile(file);
    return StampOfTime(facts.last_write);
  }
  // Gives the document's three times the stamp, as the run does: through a handle open for
  // writing.
  static void Stamp(const fs::path& path, FileStamp stamp) {
    platform::File file =
        platform::OpenFile(Path(path), platform::Access::kReadWrite, platform::Sharing::kReadWrite,
                           platform::Disposition::kOpenExisting);
    ASSERT_TRUE(platform::IsOpen(file));
    platform::SetAllTimes(file, stamp);
    platform::CloseFile(file);
  }
  static Times TimesOf(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    return {Value(data.ftCreationTime), Value(data.ftLastAccessTime), Value(data.ftLastWriteTime)};
  }
  // Whether the file system keeps a creation time of its own. Wine keeps none for Linux files
  // and reports the last-write time in its place, so a check of the creation time there could
  // not fail.
  bool KeepsCreationTimes() {
    Times probe{At(2001, 1, 1, 0, 0, 0, 0), At(2002, 1, 1, 0, 0, 0, 0), At(2003, 1, 1, 0, 0, 0, 0)};
    fs::path path = Write(L"probe.tmp", "", probe);
    bool kept = TimesOf(path).created == probe.created;
    fs::remove(path);
    return kept;
  }
};

constexpr ULONGLONG kSecond = 10000000;

TEST_F(FileStampTest, ReadsTheLastWriteTimeToTheSecondWithoutRounding) {
  struct Case {
    ULONGLONG written;
    ULONGLONG stamp;
  };
  const Case cases[] = {
      {At(2024, 3, 5, 7, 8, 9, 750), At(2024, 3, 5, 7, 8, 9, 0)},
      {At(1999, 12, 31, 23, 59, 59, 999) + 9999, At(1999, 12, 31, 23, 59, 59, 0)},
  };
  for (const Case& c : cases) {
    fs::path path = Write(L"a.htm", "x", {c.written - kSecond, c.written, c.written});
    EXPECT_EQ(StampOf(path), c.stamp);
    // Reading the stamp changes nothing.
    EXPECT_EQ(TimesOf(path).written, c.written);
  }
}

TEST_F(FileStampTest, ADocumentGetsItsThreeTimesSetToTheSecondRewrittenOrNot) {
  struct Case {
    const char* name;
    const wchar_t* file;
    std::string text;
    Outcome outcome;
    ULONGLONG written;  // its last-write and last-access times
    ULONGLONG later;    // how much later its creation time is
    ULONGLONG second;   // the time all three must have after the run
  };
  const Case cases[] = {
      {"rewritten", L"doc.htm", "charset=ibm850 \x85", Outcome::kConverted,
       At(2024, 3, 5, 7, 8, 9, 750), 50 * kSecond, At(2024, 3, 5, 7, 8, 9, 0)},
      // A creation time later than the last-write time is moved back to it.
      {"not rewritten", L"plain.htm", "hola", Outcome::kUnchanged, At(2020, 6, 1, 12, 0, 0, 123),
       100 * kSecond, At(2020, 6, 1, 12, 0, 0, 0)},
  };
  const bool creation = KeepsCreationTimes();
  for (const Case& c : cases) {
    fs::path path = Write(c.file, c.text, {c.written + c.later, c.written, c.written});
    EXPECT_EQ(Rewrite(path), c.outcome) << c.name;
    Times after = TimesOf(path);
    EXPECT_EQ(after.written, c.second) << c.name;
    EXPECT_EQ(after.accessed, c.second) << c.name;
    if (creation) {
      EXPECT_EQ(after.created, c.second) << c.name;
    }
  }
  if (!creation) {
    GTEST_SKIP() << "the creation time: this file system keeps none of its own (Wine on Linux "
                    "reports the last-write time in its place)";
  }
}

TEST_F(FileStampTest, TheLastSecondOfTheYearNeverCarriesOver) {
  ULONGLONG written = At(2023, 12, 31, 23, 59, 59, 999) + 9999;
  fs::path path = Write(L"doc.htm", "charset=ibm850", {written, written, written});
  EXPECT_EQ(Rewrite(path), Outcome::kConverted);
  EXPECT_EQ(TimesOf(path).written, At(2023, 12, 31, 23, 59, 59, 0));
}

TEST_F(FileStampTest, AReadOnlyDocumentKeepsItsTimes) {
  Times before{At(2021, 1, 2, 3, 4, 5, 600), At(2021, 1, 2, 3, 4, 6, 700),
               At(2021, 1, 2, 3, 4, 7, 800)};
  fs::path path = Write(L"locked.htm", "charset=ibm850 \x85", before);
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Rewrite(path), Outcome::kNotConverted);
  // The document is read to learn that it needed converting, and Linux may move its last-access
  // time for that; Wine keeps no creation time of its own. The last-write time tells.
  EXPECT_EQ(TimesOf(path).written, before.written);
}

TEST_F(FileStampTest, ADocumentHeldWithoutSharingKeepsItsTimes) {
  Times before{At(2021, 1, 2, 3, 4, 5, 600), At(2021, 1, 2, 3, 4, 6, 700),
               At(2021, 1, 2, 3, 4, 7, 800)};
  fs::path path = Write(L"held.htm", "charset=ibm850", before);
  HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Rewrite(path), Outcome::kNotConverted);
  CloseHandle(holder);
  // Wine keeps no creation time of its own (Linux files have none it can set): the last-access
  // and last-write times tell.
  Times after = TimesOf(path);
  EXPECT_EQ(after.accessed, before.accessed);
  EXPECT_EQ(after.written, before.written);
}

TEST_F(FileStampTest, ADocumentHeldWithSharingIsStampedButNotRewritten) {
  ULONGLONG written = At(2022, 2, 2, 2, 2, 2, 222);
  fs::path path = Write(L"shared.htm", "charset=ibm850 \x85", {written, written, written});
  HANDLE holder =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Rewrite(path), Outcome::kNotConverted);
  CloseHandle(holder);
  EXPECT_EQ(TimesOf(path).written, At(2022, 2, 2, 2, 2, 2, 0));
}

TEST_F(FileStampTest, AStampOfZeroChangesNothing) {
  Times before{At(2021, 5, 5, 5, 5, 5, 500), At(2021, 5, 5, 5, 5, 5, 500),
               At(2021, 5, 5, 5, 5, 5, 500)};
  fs::path path = Write(L"a.htm", "x", before);
  Stamp(path, 0);
  EXPECT_EQ(TimesOf(path).written, before.written);
  Stamp(path, At(2024, 3, 5, 7, 8, 9, 0));
  EXPECT_EQ(TimesOf(path).written, At(2024, 3, 5, 7, 8, 9, 0));
}

TEST_F(FileStampTest, TimesPastTheYear9999AreKeptToTheSecond) {
  // A 14-digit text of the time cannot hold the year 10000; the document keeps its own time all
  // the same, never the time of the run.
  ULONGLONG written = At(9999, 12, 31, 23, 59, 59, 0) + 5 * kSecond + 1234567;
  // Linux's tmpfs holds such times where ext4 does not; under Wine it is Z:\dev\shm.
  fs::path shm = L"Z:\\dev\\shm";
  if (fs::is_directory(shm)) {
    UseFolder(shm / dir_.parent_path().filename());
  }
  fs::path path = Write(L"far.htm", "charset=ibm850 \x85", {written, written, written});
  if (TimesOf(path).written != written) {
    GTEST_SKIP() << "the file system under this test cannot hold a time past the year 9999";
  }
  EXPECT_EQ(Rewrite(path), Outcome::kConverted);
  EXPECT_EQ(TimesOf(path).written, written - 1234567);
}

}  // namespace
