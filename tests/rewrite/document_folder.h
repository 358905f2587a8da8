// What the tests of the document rewrite share under Windows or Wine: a fresh folder of their own,
// which is the job's root, with the folder of the job's documents and a TEMP folder in it, and
// runs of the rewrites over files of the folder.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document/document_scope.h"
#include "journal/crc32c.h"
#include "journal/journal.h"
#include "journal/journal_format.h"
#include "journal/recovery.h"
#include "platform/files.h"
#include "rewrite/rewrite_document.h"

namespace fs = std::filesystem;

// A journal as a run killed in the middle of a rewrite leaves it: one record of the document at
// relative (below the job's root), whose original was original, to be given the time stamp stamp
// back (2024-03-05 07:08:09 UTC unless told).
inline std::string JournalBytes(const std::u16string& relative, const std::string& original,
                                std::uint64_t stamp = 133540960890000000) {
  std::string head = JournalRecordHead(relative, stamp, original.size());
  std::string bytes(JournalFileMark());
  bytes.resize(kJournalHeaderOffset, '\0');
  bytes += JournalHeader({});
  bytes.resize(kJournalBatchOffset, '\0');
  return bytes + head + original +
         JournalBatchSeal(1, head.size() + original.size(), Crc32c(original, Crc32c(head)));
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What became of the one document of a run.
enum class Outcome { kUnchanged, kConverted, kNotConverted };

class DocumentFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The extended-length form lets the fixture itself handle paths past the classic limit.
    base_ = fs::path(L"\\\\?\\" + fs::temp_directory_path().wstring()) /
            (L"documents-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(GetTickCount64()) + L"-" +
             std::wstring(info->name(), info->name() + std::strlen(info->name())));
    UseFolder(base_);
  }
  void TearDown() override {
    std::error_code error;
    for (const fs::path& root : {base_, moved_}) {
      if (root.empty()) continue;
      for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
           it.increment(error)) {
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
      }
      fs::remove_all(root, error);
    }
  }

  // Makes the job's root, with its documents' folder and TEMP in it, at root instead.
  void UseFolder(const fs::path& root) {
    if (root != base_) moved_ = root;
    root_ = root;
    dir_ = root / L"DOCUMENT";
    temp_ = root / L"TEMP";
    fs::create_directories(dir_);
    fs::create_directories(temp_);
    scope_ = MakeDocumentScope(Path(dir_) + u"\\");
    ASSERT_FALSE(scope_.resolved_root.empty());
    job_ = {Path(root) + u"\\", Path(temp_), JobIdentityOf(scope_), Path(dir_) + u"\\"};
  }

  fs::path Write(const std::wstring& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The path as the program gets it from the listing: without the extended-length prefix.
  static std::u16string Path(const fs::path& path) {
    std::u16string text = path.u16string();
    return text.starts_with(u"\\\\?\\") ? text.substr(4) : text;
  }

  // One run of the rewrites over the paths, with a journal of its own, after the recovery of
  // what earlier runs left. Each run meets the files anew.
  RewriteTally RewriteAll(const std::vector<fs::path>& paths) {
    Rewrites rewrites;
    ++runs_;
    scope_.met.Clear();
    recovery_ = {};
    std::vector<DeadJournal> dead;
    LookForJournals(recovery_, job_, scope_, {}, /*in_temp=*/true, dead);
    RecoverJournals(recovery_, job_, scope_, dead);
    bool taken = false;
    StartRewrites(rewrites, scope_, job_, recovery_, CreateJournal(job_, Number(), taken));
    for (const fs::path& path : paths) RewriteDocument(rewrites, Path(path));
    return FinishRewrites(rewrites);
  }
  Outcome Rewrite(const fs::path& path) {
    RewriteTally tally = RewriteAll({path});
    return tally.converted > 0       ? Outcome::kConverted
           : tally.not_converted > 0 ? Outcome::kNotConverted
                                     : Outcome::kUnchanged;
  }
  // The recovery alone, as a run does it first; returns how many journals it had to keep.
  std::size_t Recover() {
    recovery_ = {};
    std::vector<DeadJournal> dead;
    LookForJournals(recovery_, job_, scope_, {}, /*in_temp=*/true, dead);
    RecoverJournals(recovery_, job_, scope_, dead);
    return recovery_.kept.size();
  }
  // Every journal in the job's root, in its DOCUMENT folder and in TEMP.
  std::vector<fs::path> Journals() const {
    std::vector<fs::path> journals;
    for (const fs::path& folder : {root_, dir_, temp_}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == L".jnl") journals.push_back(entry.path());
      }
    }
    return journals;
  }

  fs::path root_;
  fs::path dir_;
  fs::path temp_;
  DocumentScope scope_;
  JobPlace job_;
  Recovery recovery_;

 private:
  std::u16string Number() const {
    std::wstring text = std::to_wstring(runs_);
    return std::u16string(text.begin(), text.end());
  }

  fs::path base_;
  fs::path moved_;
  int runs_ = 0;
};

// A DocumentFolderTest whose file calls ask hook first while each test lasts: the hook finds the
// test's state through current, which points at state_ meanwhile.
template <typename State, State*& current, platform::FileCallHook hook>
class HookedFolderTest : public DocumentFolderTest {
 protected:
  void SetUp() override {
    DocumentFolderTest::SetUp();
    current = &state_;
    platform::SetFileCallHookForTests(hook);
  }
  void TearDown() override {
    platform::SetFileCallHookForTests(nullptr);
    current = nullptr;
    DocumentFolderTest::TearDown();
  }

  State state_;
};
