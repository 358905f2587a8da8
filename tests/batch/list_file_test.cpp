// The list file reader, fed in blocks of every small size so that line ends split across blocks
// are exercised.
#include "batch/list_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Latin-1 stands in for the ANSI code page: each byte becomes the unit of the same value.
std::u16string Latin1(std::string_view line) {
  std::u16string wide;
  for (char c : line) wide.push_back(static_cast<unsigned char>(c));
  return wide;
}

// Every line of the list; cut tells whether the last line came without its line end (a list cut
// short inside its last path), as ReadLine reports it.
std::vector<std::u16string> ReadAll(const std::string& bytes, std::size_t block, bool& cut) {
  cut = false;
  std::size_t at = 0;
  listfile::Reader reader;
  reader.block_size = block;
  reader.decode_ansi = Latin1;
  reader.source = [&](char* buffer, std::size_t capacity) {
    std::size_t n = std::min(capacity, bytes.size() - at);
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return n;
  };
  std::vector<std::u16string> lines;
  std::u16string line;
  while (!listfile::AtEnd(reader)) {
    cut = !listfile::ReadLine(reader, line);
    lines.push_back(line);
    if (lines.size() > 100) break;  // a reader that stops consuming would loop forever
  }
  return lines;
}
std::vector<std::u16string> ReadAll(const std::string& bytes, std::size_t block) {
  bool cut = false;
  return ReadAll(bytes, block, cut);
}

// The same text as UTF-16LE bytes.
std::string Wide(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

struct Case {
  const char* name;
  std::u16string text;
  std::vector<std::u16string> lines;
  bool cut;  // the last line has no line end: the list was cut short inside it
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"two lines", u"C:\\a.htm\r\nC:\\b.htm\r\n", {u"C:\\a.htm", u"C:\\b.htm"}, false},
      {"last line without its end", u"C:\\a.htm\r\nC:\\b.htm", {u"C:\\a.htm", u"C:\\b.htm"}, true},
      {"empty", u"", {}, false},
      {"end of list first",
       u"\x1A"
       u"C:\\a.htm\r\n",
       {},
       false},
      {"end of list inside a line",
       u"C:\\a.htm\r\nC:\\b\x1A.htm\r\nC:\\c.htm\r\n",
       {u"C:\\a.htm", u"C:\\b"},
       true},
      {"end of list after a line end",
       u"C:\\a.htm\r\n\x1A"
       u"C:\\b.htm",
       {u"C:\\a.htm"},
       false},
      {"line feeds alone stay in the line",
       u"C:\\a.htm\nC:\\b.htm\n",
       {u"C:\\a.htm\nC:\\b.htm\n"},
       true},
      {"carriage return alone ends a line", u"C:\\a\rC:\\b\r\n", {u"C:\\a", u"C:\\b"}, false},
      {"line feed before carriage return", u"C:\\a\n\r\nC:\\b", {u"C:\\a\n", u"C:\\b"}, true},
      {"empty line in between", u"C:\\a\r\n\r\nC:\\b\r\n", {u"C:\\a", u"", u"C:\\b"}, false},
  };
  return cases;
}

TEST(ListFile, EightBitListsFollowTheLineRulesWhateverTheBlockSize) {
  for (const Case& c : Cases()) {
    std::string bytes;
    for (char16_t unit : c.text) bytes.push_back(static_cast<char>(unit));
    for (std::size_t block : {1u, 2u, 3u, 7u, 128u}) {
      bool cut = false;
      EXPECT_EQ(ReadAll(bytes, block, cut), c.lines) << c.name << ", blocks of " << block;
      EXPECT_EQ(cut, c.cut) << c.name << ", blocks of " << block;
    }
  }
}

TEST(ListFile, UnicodeListsFollowTheSameRulesUnitByUnit) {
  for (const Case& c : Cases()) {
    for (std::size_t block : {1u, 2u, 3u, 5u, 128u}) {
      bool cut = false;
      EXPECT_EQ(ReadAll(Wide(c.text), block, cut), c.lines) << c.name << ", blocks of " << block;
      EXPECT_EQ(cut, c.cut) << c.name << ", blocks of " << block;
    }
  }
}

TEST(ListFile, UnicodeNamesSurviveWholeAndEightBitNamesGoThroughTheCodePage) {
  std::u16string names = u"Z:\\job\\DOCUMENT\\caf\u00E9.htm\r\nZ:\\job\\\u03B1\u03B2.htm\r\n";
  EXPECT_EQ(ReadAll(Wide(names), 128),
            (std::vector<std::u16string>{u"Z:\\job\\DOCUMENT\\caf\u00E9.htm",
                                         u"Z:\\job\\\u03B1\u03B2.htm"}));
  EXPECT_EQ(ReadAll("C:\\caf\xE9.htm\r\n", 128),
            (std::vector<std::u16string>{u"C:\\caf\u00E9.htm"}));
}

TEST(ListFile, ByteOrderMarkIsSkipped) {
  EXPECT_EQ(ReadAll("\xFF\xFE" + Wide(u"C:\\a.htm\r\n"), 3),
            (std::vector<std::u16string>{u"C:\\a.htm"}));
}

TEST(ListFile, ALineFeedInTheBlockAfterItsCarriageReturnStillEndsTheLine) {
  // The carriage return at every offset of blocks of every small size, so that the line feed
  // starts the next block, or (in a Unicode list) one of the two units is itself split.
  for (const bool wide : {false, true}) {
    for (std::size_t block = 1; block <= 8; ++block) {
      for (std::size_t lead = 0; lead < 2 * block; ++lead) {
        const std::u16string first(lead + 1, u'a');
        const std::u16string text = first + u"\r\nb";
        std::string bytes;
        for (char16_t unit : text) bytes.push_back(static_cast<char>(unit));
        bool cut = false;
        EXPECT_EQ(ReadAll(wide ? Wide(text) : bytes, block, cut),
                  (std::vector<std::u16string>{first, u"b"}))
            << (wide ? "Unicode" : "8-bit") << ", blocks of " << block << ", line of "
            << first.size();
        EXPECT_TRUE(cut) << "the last line, \"b\", has no line end";
      }
    }
  }
}

TEST(ListFile, AFailedSourceIsAnEmptyList) {
  listfile::Reader reader;
  EXPECT_TRUE(listfile::AtEnd(reader));
}

}  // namespace

namespace {

// The interpreter's messages, given in pieces of every size: whole lines come out as soon as
// their line end is there (a line feed after a last carriage return awaited), the rest once the
// messages are complete, and the lines are those of the whole text read at once.
TEST(MessageLines, PiecesOfAnySizeGiveTheLinesOfTheWholeText) {
  const std::u16string text = u"File not found\r\n\r\nsecond\rthird\r\nlast without end";
  const std::vector<std::u16string> whole = {u"File not found", u"", u"second", u"third",
                                             u"last without end"};
  for (const bool wide : {false, true}) {
    std::string bytes;
    for (char16_t unit : text) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      if (wide) bytes.push_back(static_cast<char>(unit >> 8));
    }
    for (std::size_t piece = 1; piece <= 5; ++piece) {
      listfile::MessageText messages;
      std::vector<std::u16string> lines;
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        messages.bytes += bytes.substr(at, piece);
        for (auto& line : listfile::TakeMessageLines(messages, Latin1, false)) {
          lines.push_back(line);
        }
        // Never the unfinished last line before the end.
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), u"last without end") == lines.end());
      }
      for (auto& line : listfile::TakeMessageLines(messages, Latin1, true)) lines.push_back(line);
      EXPECT_EQ(lines, whole) << (wide ? "Unicode" : "8-bit") << ", pieces of " << piece;
    }
  }
}

TEST(MessageLines, NothingAfterTheEndOfText) {
  listfile::MessageText messages;
  messages.bytes =
      "one\r\ntwo\x1A"
      "three\r\n";
  EXPECT_EQ(listfile::TakeMessageLines(messages, Latin1, false),
            (std::vector<std::u16string>{u"one"}));
  EXPECT_EQ(listfile::TakeMessageLines(messages, Latin1, true),
            (std::vector<std::u16string>{u"two"}));
  messages.bytes += "four\r\n";
  EXPECT_TRUE(listfile::TakeMessageLines(messages, Latin1, true).empty());
}

}  // namespace
