#include "document/met_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Files on two volumes that number their files alike: a.htm on one, b.htm on the other with the
// same number, c.htm a hard link to b.htm, d.htm a file of its own.
struct File {
  int volume;
  std::uint64_t number;
};
const std::map<std::u16string, File> kFiles = {
    {u"v1\\a.htm", {1, 2}}, {u"v2\\b.htm", {2, 2}}, {u"v2\\c.htm", {2, 2}}, {u"v2\\d.htm", {2, 3}}};

bool Meet(MetFiles& met, const std::u16string& path) {
  const File& file = kFiles.at(path);
  return met.FirstMeeting(file.number, path, [&](const std::u16string& earlier) {
    const File& other = kFiles.at(earlier);
    return other.volume == file.volume && other.number == file.number;
  });
}

TEST(MetFiles, AFileIsMetOnceByWhateverPathAndANumberOfAnotherVolumeIsAnotherFile) {
  struct Case {
    std::u16string path;
    bool first;
  };
  // In the order a listing may give them: the hard link comes after the file of the same
  // number on the other volume, and after b.htm, which shares its volume and number.
  for (const auto& order :
       {std::vector<Case>{{u"v1\\a.htm", true},
                          {u"v2\\b.htm", true},
                          {u"v2\\c.htm", false},
                          {u"v2\\d.htm", true},
                          {u"v1\\a.htm", false}},
        std::vector<Case>{{u"v2\\c.htm", true}, {u"v1\\a.htm", true}, {u"v2\\b.htm", false}}}) {
    MetFiles met;
    for (const Case& c : order) {
      EXPECT_EQ(Meet(met, c.path), c.first) << std::string(c.path.begin(), c.path.end());
    }
  }
}

TEST(MetFiles, WithoutNumbersAFileIsMetOnceByItsFinalPathInAnyCase) {
  auto folded = [](std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
             auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? c - 32 : c; };
             return up(x) == up(y);
           });
  };
  MetFiles met;
  EXPECT_TRUE(met.FirstMeetingByName(u"C:\\j\\DOCUMENT\\real\\a.htm", folded));
  // The same file reached through a linked folder resolves to the same final path.
  EXPECT_FALSE(met.FirstMeetingByName(u"C:\\J\\document\\REAL\\A.HTM", folded));
  EXPECT_TRUE(met.FirstMeetingByName(u"C:\\j\\DOCUMENT\\real\\b.htm", folded));
  met.Clear();
  EXPECT_TRUE(met.FirstMeetingByName(u"C:\\j\\DOCUMENT\\real\\a.htm", folded));
}

TEST(MetFiles, ZeroAndAllOnesAreNoFileNumbers) {
  for (std::uint64_t number : {std::uint64_t{0}, ~std::uint64_t{0}}) {
    EXPECT_FALSE(IsKnownFileNumber(number)) << number;
  }
  for (std::uint64_t number : {std::uint64_t{1}, std::uint64_t{0x8000000000000000}}) {
    EXPECT_TRUE(IsKnownFileNumber(number)) << number;
  }
}

}  // namespace
