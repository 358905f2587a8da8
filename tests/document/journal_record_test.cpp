#include "document/journal_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(JournalRecord, ReadsBackWhatWasWritten) {
  const std::u16string path = u"Z:\\job\\DOCUMENT\\caf\u00E9 \u03B1.htm";
  const std::string original = "charset=ibm850\0\x85\r\n"s;
  std::string bytes =
      JournalHead(path, "20240305070809", original.size()) + original + std::string(JournalTail());
  auto record = ReadJournalRecord(bytes);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, path);
  EXPECT_EQ(record->stamp, "20240305070809");
  EXPECT_EQ(record->original, original);
}

TEST(JournalRecord, ARecordCutShortIsNoRecord) {
  std::string bytes =
      JournalHead(u"C:\\a.htm", "20240305070809", 4) + "abcd" + std::string(JournalTail());
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(ReadJournalRecord(std::string_view(bytes).substr(0, size))) << size;
  }
  EXPECT_TRUE(ReadJournalRecord(bytes));
  // What an earlier, longer record left after the closing mark is no part of this one.
  const std::string longer = bytes + "C850DONE and more";
  auto record = ReadJournalRecord(longer);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->original, "abcd");
  // A blanked head holds no record, whatever follows it.
  EXPECT_FALSE(ReadJournalRecord(std::string(JournalNoRecord()) + bytes.substr(8)));
}

TEST(JournalRecord, TellsAnInterruptedRewriteFromOtherChanges) {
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

}  // namespace
