#include "journal/found_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "document/convert_document.h"

namespace {

TEST(FoundState, TellsAnInterruptedRewriteFromOtherChanges) {
  const std::string original = "charset=ibm850 \x85\x85\x85 end";
  const std::string converted = "charset=UTF-8 \xC3\xA0\xC3\xA0\xC3\xA0 end";
  const std::string ascii = "charset=ibm850 plain";
  const std::string ascii_converted = "charset=UTF-8 plain";
  struct Case {
    std::string found, original, converted;
    FoundState state;
  };
  const Case cases[] = {
      {original, original, converted, FoundState::kOriginal},
      {converted, original, converted, FoundState::kConverted},
      {converted.substr(0, 10) + original.substr(10), original, converted,
       FoundState::kInterrupted},
      {converted.substr(0, 19) + original.substr(19), original, converted,
       FoundState::kInterrupted},
      {converted.substr(0, 23), original, converted, FoundState::kInterrupted},   // longer, cut
      {ascii_converted + "n", ascii, ascii_converted, FoundState::kInterrupted},  // not yet cut
      {"charset=UTF-8 plaix", ascii, ascii_converted, FoundState::kOther},
      // Killed while the original was being written back over the converted text.
      {original.substr(0, 12) + converted.substr(12), original, converted,
       FoundState::kInterrupted},
      {original + converted.substr(original.size()), original, converted,
       FoundState::kInterrupted},  // written back, not yet cut
      {original.substr(0, 9) + converted.substr(9, 6) + original.substr(15), original, converted,
       FoundState::kInterrupted},  // written back over a half-written conversion
      {original.substr(0, 10), original, converted, FoundState::kOther},  // shorter than both
      {"something else entirely", original, converted, FoundState::kOther},
      {"", original, converted, FoundState::kOther},
      {converted + "x", original, converted, FoundState::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyFoundDocument(c.found, c.original, c.converted), c.state) << c.found;
  }
}

TEST(FoundState, TellsWhatAPowerCutLeavesSectorBySectorFromOtherChanges) {
  // Three sectors and a bit: the converted text is longer, and differs from the original from
  // the first sector on.
  std::string original = "charset=ibm850 " + std::string(1600, '\x85');
  std::string converted;
  converted = "charset=UTF-8 ";
  for (int i = 0; i < 1600; ++i) converted += "\xC3\xA0";
  auto sector = [](const std::string& text, int n) {
    std::string part = text.substr(std::min(text.size(), std::size_t(n) * 512), 512);
    part.resize(512, '\0');
    return part;
  };
  const std::string zeros(512, '\0');
  auto cut = [](std::string text, std::size_t size) {
    text.resize(size, '\0');
    return text;
  };
  struct Case {
    const char* name;
    std::string found;
    FoundState state;
  };
  const Case cases[] = {
      {"new length, no data yet", cut(zeros + zeros + zeros + zeros, original.size()),
       FoundState::kInterrupted},
      {"old length, the second and fourth sectors written",
       cut(sector(original, 0) + sector(converted, 1) + sector(original, 2) + sector(converted, 3),
           original.size()),
       FoundState::kInterrupted},
      {"new length, some sectors written, the rest old or zero",
       cut(sector(converted, 0) + sector(original, 1) + zeros + sector(converted, 3) +
               sector(converted, 4) + zeros + zeros,
           converted.size()),
       FoundState::kInterrupted},
      {"a sector of someone else's",
       cut(sector(converted, 0) + std::string(512, 'x') + sector(converted, 2) +
               sector(converted, 3),
           original.size()),
       FoundState::kOther},
      {"a sector shifted by one byte",
       cut(sector(converted, 0) + sector(converted, 1).substr(1) + "x" + sector(converted, 2) +
               sector(converted, 3),
           original.size()),
       FoundState::kOther},
      {"longer than either text", converted + zeros, FoundState::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyFoundDocument(c.found, original, converted), c.state) << c.name;
  }
}

// The state of a document told piece by piece, the three texts cut at the same offsets into
// pieces of the given sizes in turn.
FoundState ClassifyInPieces(std::string_view found, std::string_view original,
                            std::string_view converted, const std::vector<std::size_t>& sizes) {
  FoundStateScan scan(found.size(), original.size(), converted.size());
  auto cut = [](std::string_view text, std::size_t at, std::size_t size) {
    return at < text.size() ? text.substr(at, size) : std::string_view{};
  };
  std::size_t at = 0;
  for (std::size_t i = 0; at < found.size(); ++i) {
    std::size_t size = std::min(sizes[i % sizes.size()], found.size() - at);
    scan.Feed(found.substr(at, size), cut(original, at, size), cut(converted, at, size));
    at += size;
  }
  return scan.Result();
}

TEST(FoundState, PiecesOfAnySizeTellWhatTheWholeTextsTell) {
  // Texts over several sectors that differ from their second sector on, and the states a stop
  // leaves of them: each told whole, and told in pieces that cut sectors and runs anywhere.
  std::mt19937 random(850);
  std::string original = "charset=ibm850 " + std::string(700, 'a');
  for (int i = 0; i < 900; ++i) original.push_back(static_cast<char>(0x80 + random() % 128));
  std::string converted;
  ASSERT_TRUE(ConvertDocument(original, converted));
  std::vector<std::string> found = {
      original,
      converted,
      converted.substr(0, 1000),
      converted.substr(0, 1111) + original.substr(1111),
      original.substr(0, 300) + converted.substr(300, 900) + original.substr(1200),
      std::string(original.size(), '\0')};
  for (int i = 0; i < 40; ++i) {
    // Sector by sector, the original's, the converted text's or zeros; or a byte changed.
    std::string mix;
    for (std::size_t at = 0; at < converted.size(); at += 512) {
      int pick = static_cast<int>(random() % 3);
      std::string sector = pick == 0   ? original.substr(std::min(at, original.size()), 512)
                           : pick == 1 ? converted.substr(at, 512)
                                       : std::string();
      sector.resize(512, '\0');
      mix += sector;
    }
    mix.resize(i % 2 ? original.size() : converted.size());
    if (i % 3 == 0) mix[random() % mix.size()] ^= 1;
    found.push_back(mix);
  }
  const std::vector<std::vector<std::size_t>> splits = {
      {1}, {7}, {511}, {512}, {513}, {4096}, {1, 1000, 3, 512}};
  for (const std::string& text : found) {
    FoundState whole = ClassifyFoundDocument(text, original, converted);
    for (const auto& sizes : splits) {
      EXPECT_EQ(ClassifyInPieces(text, original, converted, sizes), whole) << sizes[0];
    }
  }
}

TEST(FoundState, ATextWrittenWholeIsTornOnlyAsAPowerCutTearsIt) {
  // Once the record says the converted text was written whole, a kill can no longer tear the
  // document: what is neither text is a power cut's work (either length, sector by sector) or
  // someone's edit since, which is not put back.
  std::string original = "charset=ibm850 " + std::string(1600, '\x85') + "\r\n";
  std::string converted;
  ASSERT_TRUE(ConvertDocument(original, converted));
  std::string sectors = converted.substr(0, 512) + original.substr(512);
  sectors.resize(converted.size(), '\0');
  struct Case {
    const char* name;
    std::string found;
    FoundState before, after;  // told without, and with, the mark
  };
  const Case cases[] = {
      {"converted", converted, FoundState::kConverted, FoundState::kConverted},
      {"original", original, FoundState::kOriginal, FoundState::kOriginal},
      {"its last line end dropped since", converted.substr(0, converted.size() - 2),
       FoundState::kInterrupted, FoundState::kOther},
      {"a kill's tear, not on a sector", converted.substr(0, 100) + original.substr(100),
       FoundState::kInterrupted, FoundState::kOther},
      {"a power cut's sectors at the new length", sectors, FoundState::kInterrupted,
       FoundState::kInterrupted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyFoundDocument(c.found, original, converted), c.before) << c.name;
    EXPECT_EQ(ClassifyFoundDocument(c.found, original, converted, /*written_whole=*/true), c.after)
        << c.name;
  }
}

}  // namespace
