#include "document/journal_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "document/crc32c.h"

namespace {

using namespace std::string_literals;

struct Entry {
  std::u16string path;
  std::uint64_t stamp;
  std::string original;
};

// A batch as the journal writes one: each record's head and original bytes, then the seal.
std::string Batch(const std::vector<Entry>& entries) {
  std::string records;
  for (const Entry& e : entries) {
    records += JournalRecordHead(e.path, e.stamp, e.original.size()) + e.original;
  }
  return records + JournalBatchSeal(static_cast<std::uint32_t>(entries.size()), records.size(),
                                    Crc32c(records));
}

const std::vector<Entry> kEntries = {
    {u"Z:\\job\\DOCUMENT\\caf\u00E9 \u03B1.htm", 0x01DA6ED2C1B2D580, "charset=ibm850\0\x85\r\n"s},
    {u"Z:\\job\\DOCUMENT\\buit.htm", 1, ""},
    {u"Z:\\job\\DOCUMENT\\b.htm", 0xFFFFFFFFFFFFFFFF, "SEALRCRD"},
};

TEST(JournalBatch, ReadsBackWhatWasWritten) {
  std::string bytes = Batch(kEntries);
  auto records = ReadJournalBatch(bytes);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), kEntries.size());
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    EXPECT_EQ((*records)[i].path, kEntries[i].path);
    EXPECT_EQ((*records)[i].stamp, kEntries[i].stamp);
    EXPECT_EQ((*records)[i].original, kEntries[i].original);
  }
  // What an earlier, longer batch left after the seal is no part of this one.
  auto longer = ReadJournalBatch(bytes + Batch(kEntries));
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->size(), kEntries.size());
}

TEST(JournalBatch, ABatchCutShortTornOrDroppedIsNoBatch) {
  const std::string bytes = Batch(kEntries);
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(ReadJournalBatch(std::string_view(bytes).substr(0, size))) << size;
  }
  // Any byte that did not reach the disk, whatever stands there instead.
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (char other : {'\0', '\xFF', static_cast<char>(bytes[at] ^ 1)}) {
      if (other == bytes[at]) continue;
      std::string torn = bytes;
      torn[at] = other;
      EXPECT_FALSE(ReadJournalBatch(torn)) << at;
    }
  }
  // The first records of a new batch over the last ones and the seal of an old one.
  std::string old_batch = Batch({kEntries[0], kEntries[1], {u"Z:\\x.htm", 7, "abcdefg"}});
  std::string new_batch = Batch({kEntries[0], kEntries[1], {u"Z:\\y.htm", 7, "ABCDEFG"}});
  std::size_t seal = new_batch.size() - JournalBatchSeal(0, 0, 0).size();
  EXPECT_FALSE(ReadJournalBatch(new_batch.substr(0, seal) + old_batch.substr(seal)));
  std::string dropped =
      std::string(JournalBatchDropped()) + bytes.substr(JournalBatchDropped().size());
  EXPECT_FALSE(ReadJournalBatch(dropped));
  EXPECT_FALSE(ReadJournalBatch(Batch({})));
}

// The writes the journal makes for a batch, in its order: each record's head, then its original
// bytes, then the seal; each at its offset in the batch area.
std::vector<std::pair<std::size_t, std::string>> BatchWrites(const std::vector<Entry>& entries) {
  std::vector<std::pair<std::size_t, std::string>> writes;
  std::size_t at = 0;
  std::string records;
  for (const Entry& e : entries) {
    std::string head = JournalRecordHead(e.path, e.stamp, e.original.size());
    writes.emplace_back(at, head);
    writes.emplace_back(at + head.size(), e.original);
    at += head.size() + e.original.size();
    records += head + e.original;
  }
  writes.emplace_back(
      at, JournalBatchSeal(static_cast<std::uint32_t>(entries.size()), at, Crc32c(records)));
  return writes;
}

std::string Apply(std::string area,
                  const std::vector<std::pair<std::size_t, std::string>>& writes) {
  for (const auto& [at, bytes] : writes) {
    if (area.size() < at + bytes.size()) area.resize(at + bytes.size(), '\0');
    area.replace(at, bytes.size(), bytes);
  }
  return area;
}

TEST(JournalBatch, AnyPartOfItsWritesReadsBackAsNoBatchOrAsAWholeOne) {
  // A new batch written over an old one of other documents, or over zeros: whatever part of its
  // writes a failure or a power cut lets reach the disk, in whatever order, sector by sector,
  // the area reads back as no batch, the old batch whole, or the new batch whole.
  const std::vector<Entry> old_batch = {{u"Z:\\j\\DOCUMENT\\vell.htm", 7, std::string(1300, 'o')},
                                        {u"Z:\\j\\DOCUMENT\\v2.htm", 8, std::string(700, 'p')}};
  const std::vector<Entry> new_batch = {{u"Z:\\j\\DOCUMENT\\nou.htm", 9, std::string(1500, 'n')},
                                        {u"Z:\\j\\DOCUMENT\\n2.htm", 10, std::string(600, 'q')}};
  auto writes = BatchWrites(new_batch);
  const std::string old_area = Batch(old_batch);
  auto same = [](const std::optional<std::vector<JournalRecord>>& read,
                 const std::vector<Entry>& entries) {
    if (!read || read->size() != entries.size()) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const JournalRecord& r = (*read)[i];
      if (r.path != entries[i].path || r.stamp != entries[i].stamp ||
          r.original != entries[i].original) {
        return false;
      }
    }
    return true;
  };
  auto check = [&](const std::string& area, const std::string& what) {
    auto read = ReadJournalBatch(area);
    EXPECT_TRUE(!read || same(read, old_batch) || same(read, new_batch)) << what;
  };
  for (const std::string& before : {old_area, std::string(old_area.size(), '\0')}) {
    // Whole writes: every subset of them.
    for (unsigned subset = 0; subset < (1u << writes.size()); ++subset) {
      std::vector<std::pair<std::size_t, std::string>> done;
      for (std::size_t i = 0; i < writes.size(); ++i) {
        if ((subset >> i) & 1) done.push_back(writes[i]);
      }
      std::string area = Apply(before, done);
      check(area, "writes " + std::to_string(subset));
      if (subset == (1u << writes.size()) - 1) {
        EXPECT_TRUE(same(ReadJournalBatch(area), new_batch));
      }
    }
    // Sectors: random subsets of the 512-byte pieces of all the writes.
    std::vector<std::pair<std::size_t, std::string>> sectors;
    for (const auto& [at, bytes] : writes) {
      for (std::size_t from = at; from < at + bytes.size(); from = (from / 512 + 1) * 512) {
        std::size_t to = std::min(at + bytes.size(), (from / 512 + 1) * 512);
        sectors.emplace_back(from, bytes.substr(from - at, to - from));
      }
    }
    std::mt19937 random(858);
    for (int trial = 0; trial < 2000; ++trial) {
      std::vector<std::pair<std::size_t, std::string>> done;
      for (const auto& sector : sectors) {
        if (random() % 2) done.push_back(sector);
      }
      check(Apply(before, done), "sectors, trial " + std::to_string(trial));
    }
  }
}

TEST(JournalFile, OnlyTheMarkAndTheExactNameMakeAJournal) {
  std::string mark(JournalFileMark());
  EXPECT_EQ(mark.size(), kJournalFileMarkSize);
  EXPECT_TRUE(HasJournalFileMark(mark + "anything"));
  EXPECT_FALSE(HasJournalFileMark(mark.substr(0, kJournalFileMarkSize - 1)));
  EXPECT_FALSE(HasJournalFileMark(std::string(kJournalFileMarkSize, '\0')));
  EXPECT_FALSE(HasJournalFileMark("user's notes\r\n" + mark));

  EXPECT_EQ(JournalName(u"12345678"), u"cp850toutf8-12345678.jnl");
  for (std::u16string_view name : {u"cp850toutf8-1.jnl", u"cp850toutf8-99999999.jnl"}) {
    EXPECT_TRUE(IsJournalName(name));
  }
  for (std::u16string_view name :
       {u"cp850toutf8-.jnl", u"cp850toutf8-123456789.jnl", u"cp850toutf8-12.jnl.bak",
        u"cp850toutf8-1x.jnl", u"cp850toutf8-1.jnlx", u"CP850T~1.JNL", u"my-cp850toutf8-1.jnl",
        u"cp850toutf8--1.jnl"}) {
    EXPECT_FALSE(IsJournalName(name)) << std::string(name.begin(), name.end());
  }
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

TEST(JournalRecord, TellsWhatAPowerCutLeavesSectorBySectorFromOtherChanges) {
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

}  // namespace
