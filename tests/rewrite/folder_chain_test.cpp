// The chain of folders that a run holds from DOCUMENT down to the folder of the document it takes,
// on real folders under Windows or Wine: which folders it holds (none of them can be renamed while
// it is inside them, any other can), which it trusts, which documents it opens through them, and
// which of those still need a final path of their own.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "document/document_scope.h"
#include "platform/files.h"
#include "tests/rewrite/document_folder.h"

namespace {

// What the hook stands in for, and what it counts.
struct Stand {
  std::wstring link_folder;       // a folder of this name shows as a reparse point
  std::wstring elsewhere_folder;  // a folder of this name has its normalised final path refused
  std::wstring link_document;     // a document of this name shows as a reparse point
  bool set_volume = false;        // the volume says it keeps reparse points, or not, as below
  bool volume_keeps_reparse_points = false;
  std::wstring refused_open;  // the first open of a file of this name fails as a relative open
                              // fails where a volume does not take it
  std::atomic<int> refused{0};
  std::atomic<int> final_paths{0};
};
Stand* stand = nullptr;

// The name the file was opened by, asked of the system directly (not through the hook).
std::wstring OpenedName(platform::File file) {
  std::vector<wchar_t> name(32768);
  DWORD length = GetFinalPathNameByHandleW(static_cast<HANDLE>(file.handle), name.data(),
                                           static_cast<DWORD>(name.size()), FILE_NAME_OPENED);
  return length > 0 && length < name.size() ? std::wstring(name.data(), length) : std::wstring();
}

bool Names(const std::wstring& path, const std::wstring& name) {
  return !name.empty() && path.ends_with(L"\\" + name);
}

std::uint32_t Hook(const platform::FileCallInfo& info) {
  switch (info.call) {
    case platform::FileCall::kFacts: {
      std::wstring name = OpenedName(info.file);
      if (Names(name, stand->link_folder) || Names(name, stand->link_document)) {
        info.facts->reparse_point = true;
      }
      return 0;
    }
    case platform::FileCall::kFinalPath:
      ++stand->final_paths;
      return Names(OpenedName(info.file), stand->elsewhere_folder) ? ERROR_ACCESS_DENIED : 0;
    case platform::FileCall::kVolume:
      if (stand->set_volume) *info.keeps_reparse_points = stand->volume_keeps_reparse_points;
      return 0;
    case platform::FileCall::kOpen:
      if (Names(std::wstring(info.path.begin(), info.path.end()), stand->refused_open) &&
          stand->refused.fetch_add(1) == 0) {
        return ERROR_INVALID_PARAMETER;
      }
      return 0;
    default:
      return 0;
  }
}

class FolderChainTest : public HookedFolderTest<Stand, stand, Hook> {
 protected:
  void TearDown() override {
    LetGoOfChain(scope_);
    HookedFolderTest::TearDown();
  }

  // The listed document at path, opened as the run opens it and closed again.
  OpenedDocument Take(const fs::path& path) {
    OpenedDocument document = OpenListedDocument(scope_, Path(path), platform::Access::kReadWrite,
                                                 platform::Sharing::kNone, false);
    platform::CloseFile(document.file);
    return document;
  }
  bool TakenThroughTheChain(const fs::path& path) {
    OpenedDocument document = Take(path);
    return document.opened && document.within && document.through_chain;
  }
  // Whether another program could rename the folder now (it is renamed back at once).
  static bool Renamable(const fs::path& folder) {
    fs::path moved = folder;
    moved += L".mogut";
    if (!MoveFileW(folder.c_str(), moved.c_str())) return false;
    EXPECT_TRUE(MoveFileW(moved.c_str(), folder.c_str())) << folder;
    return true;
  }

  Stand& stand_ = state_;
  const std::string declared_ = "<meta charset=ibm850>\r\n\x85\x8A\x82\r\n";
};

TEST_F(FolderChainTest, TheRunHoldsTheFoldersOfTheDocumentItTakesAndNoOther) {
  for (const wchar_t* name :
       {L"a\\b\\x.htm", L"a\\b\\y.htm", L"a\\z.htm", L"c\\w.htm", L"c\\d\\v.htm", L"top.htm"}) {
    Write(name, declared_);
  }
  const fs::path a = dir_ / L"a";
  const fs::path b = a / L"b";
  const fs::path c = dir_ / L"c";
  HoldChain(scope_);
  EXPECT_FALSE(Renamable(dir_)) << "DOCUMENT is held while the documents are taken";
  EXPECT_TRUE(Renamable(a)) << "no document of it is taken yet";

  ASSERT_TRUE(TakenThroughTheChain(b / L"x.htm"));
  // Under Wine, the folder above a held folder can be renamed: the whole chain is held.
  for (const fs::path& held : {dir_, a, b}) EXPECT_FALSE(Renamable(held)) << held;
  EXPECT_TRUE(Renamable(c));
  EXPECT_TRUE(TakenThroughTheChain(b / L"y.htm"));
  EXPECT_TRUE(TakenThroughTheChain(a / L"z.htm"));
  EXPECT_TRUE(Renamable(b)) << "the listing has moved out of it";
  EXPECT_FALSE(Renamable(a));

  EXPECT_TRUE(TakenThroughTheChain(c / L"w.htm"));
  EXPECT_TRUE(TakenThroughTheChain(c / L"d" / L"v.htm"));
  EXPECT_EQ(scope_.chain.size(), 3u) << "at most the depth of the tree at once";
  EXPECT_TRUE(Renamable(a));
  EXPECT_FALSE(Renamable(c / L"d"));
  EXPECT_TRUE(TakenThroughTheChain(dir_ / L"top.htm"));
  for (const fs::path& left : {a, b, c, c / L"d"}) EXPECT_TRUE(Renamable(left)) << left;
  EXPECT_FALSE(Renamable(dir_));

  LetGoOfChain(scope_);
  EXPECT_TRUE(Renamable(dir_));
}

TEST_F(FolderChainTest, ALinkOrAFolderElsewhereThanTheChainSaysIsNotTrusted) {
  // Windows shows a link opened as itself as a reparse point; Wine follows a Linux link to a
  // folder, and only its final path shows where it leads. Either way the documents below it are
  // opened by their paths, and each is decided by the final path of its own handle.
  stand_.link_folder = L"enllac";
  stand_.elsewhere_folder = L"lluny";
  stand_.link_document = L"enllac.htm";
  struct Case {
    const wchar_t* name;
    bool through_chain;
  };
  const Case cases[] = {
      {L"enllac\\x.htm", false}, {L"enllac\\dins\\x.htm", false}, {L"lluny\\x.htm", false},
      {L"bo\\x.htm", true},      {L"bo\\enllac.htm", false},      {L"x.htm", true},
  };
  for (const Case& c : cases) Write(c.name, declared_);
  HoldChain(scope_);
  for (const Case& c : cases) {
    OpenedDocument document = Take(dir_ / c.name);
    EXPECT_TRUE(document.opened) << c.name;
    EXPECT_EQ(document.through_chain, c.through_chain) << c.name;
  }
}

TEST_F(FolderChainTest, ADocumentTakenThroughTheChainNeedsNoFinalPathWhereTheVolumeShowsLinks) {
  // Three documents in two folders (DOCUMENT and s), each folder's final path asked once. On a
  // volume that keeps reparse points, as NTFS does, that is all; on one that keeps none, as
  // Wine's, each document's handle is asked its final path before it is written.
  int run = 0;
  for (bool keeps : {true, false}) {
    SCOPED_TRACE(keeps ? "the volume keeps reparse points" : "the volume keeps none");
    std::vector<fs::path> paths;
    for (const wchar_t* name : {L"x.htm", L"s\\y.htm", L"s\\z.htm"}) {
      paths.push_back(Write(std::to_wstring(run) + name, declared_));
    }
    ++run;
    stand_.set_volume = true;
    stand_.volume_keeps_reparse_points = keeps;
    stand_.final_paths = 0;
    RewriteTally tally = RewriteAll(paths);
    EXPECT_EQ(tally.converted, paths.size());
    EXPECT_EQ(stand_.final_paths.load(), keeps ? 2 : 2 + 3);
  }
}

TEST_F(FolderChainTest, AVolumeThatRefusesRelativeOpensHasItsDocumentsOpenedByTheirPaths) {
  fs::path first = Write(L"s\\a.htm", declared_);
  fs::path second = Write(L"s\\b.htm", declared_);
  stand_.refused_open = L"a.htm";
  HoldChain(scope_);
  OpenedDocument document = Take(first);
  EXPECT_TRUE(document.opened && document.within);
  EXPECT_FALSE(document.through_chain);
  EXPECT_EQ(stand_.refused.load(), 2) << "refused relative to its folder, opened by its path";
  EXPECT_TRUE(scope_.relative_refused);
  document = Take(second);
  EXPECT_TRUE(document.opened && document.within);
  EXPECT_FALSE(document.through_chain);
}

}  // namespace
