#include "document/met_files.h"

#include <gtest/gtest.h>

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

}  // namespace
