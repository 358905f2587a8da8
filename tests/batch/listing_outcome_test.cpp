// How the run judges a listing that the interpreter made, from what it saw of it.
#include "batch/listing_outcome.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::u16string_view kFolder = u"D:\\J\\DOCUMENT";

struct Case {
  const char* what;
  ListingFacts facts;
  bool made;
  bool incomplete;
  ListingCause cause;
  std::u16string detail;
};

TEST(DecideListing, EveryWayAListingEndsHasItsVerdictAndItsCause) {
  using enum ListingCause;
  using enum FolderContent;
  const Case cases[] = {
      {"listed, ended well", {0, 5}, true, false, kNone, u""},
      {"nothing, ended well", {0, 0}, true, false, kNone, u""},
      {"found nothing in an empty folder",
       {1, 0, false, false, false, kNoDocument},
       true,
       false,
       kNone,
       u""},
      {"found nothing where documents lie",
       {1, 0, false, false, false, kDocuments},
       false,
       false,
       kInterpreterFailed,
       u"1"},
      {"found nothing, folder gone",
       {1, 0, false, false, false, kMissing},
       false,
       false,
       kDocumentFolderMissing,
       u"D:\\J\\DOCUMENT"},
      {"found nothing, folder now a file",
       {1, 0, false, false, false, kNotFolder},
       false,
       false,
       kDocumentFolderNotFolder,
       u"D:\\J\\DOCUMENT"},
      {"found nothing, folder unreadable",
       {1, 0, false, false, false, kUnreadable},
       false,
       false,
       kDocumentFolderUnreadable,
       u"D:\\J\\DOCUMENT"},
      {"found nothing, folder not looked into", {1, 0}, false, false, kInterpreterFailed, u"1"},
      {"listed, then 1", {1, 3}, true, true, kInterpreterFailed, u"1"},
      {"listed, then an error", {5, 3}, true, true, kInterpreterFailed, u"5"},
      {"nothing, an error", {5, 0}, false, false, kInterpreterFailed, u"5"},
      {"killed", {0xC000013A, 2}, true, true, kInterpreterFailed, u"3221225786"},
      {"last line cut", {0, 2, true}, true, true, kLastLineCut, u""},
      {"only line cut", {0, 0, true}, true, true, kLastLineCut, u""},
      {"cut, and an error", {5, 2, true}, true, true, kInterpreterFailed, u"5"},
      {"read failed", {0, 2, false, true}, true, true, kListUnreadable, u""},
      {"read failed at once", {0, 0, false, true}, false, false, kListUnreadable, u""},
      {"Ctrl+Break", {0, 2, false, false, true}, true, true, kControlBreak, u""},
      {"Ctrl+Break before any line",
       {1, 0, false, false, true, kNoDocument},
       true,
       true,
       kControlBreak,
       u""},
      {"Ctrl+Break over a failed read", {5, 0, true, true, true}, true, true, kControlBreak, u""},
  };
  for (const Case& c : cases) {
    ListingOutcome outcome = DecideListing(c.facts, kFolder);
    EXPECT_EQ(outcome.made, c.made) << c.what;
    EXPECT_EQ(outcome.incomplete, c.incomplete) << c.what;
    EXPECT_EQ(outcome.cause, c.cause) << c.what;
    EXPECT_EQ(outcome.detail, c.detail) << c.what;
    EXPECT_EQ(outcome.lines, c.facts.lines) << c.what;
  }
}

TEST(DecideListing, OnlyANothingFoundThatNothingElseExplainsNeedsALookIntoTheFolder) {
  EXPECT_TRUE(NeedsFolderLook({1, 0}));
  EXPECT_FALSE(NeedsFolderLook({0, 0}));
  EXPECT_FALSE(NeedsFolderLook({1, 1}));
  EXPECT_FALSE(NeedsFolderLook({5, 0}));
  EXPECT_FALSE(NeedsFolderLook({1, 0, true}));
  EXPECT_FALSE(NeedsFolderLook({1, 0, false, true}));
  EXPECT_FALSE(NeedsFolderLook({1, 0, false, false, true}));
}

}  // namespace
