#include "journal/journal_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "journal/crc32c.h"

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

std::string_view OriginalOf(std::string_view area, const JournalRecord& record) {
  return area.substr(static_cast<std::size_t>(record.original_at),
                     static_cast<std::size_t>(record.size));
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
    EXPECT_EQ(OriginalOf(bytes, (*records)[i]), kEntries[i].original);
    EXPECT_FALSE((*records)[i].settled);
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
  EXPECT_FALSE(ReadJournalBatch(Batch({})));
}

TEST(JournalBatch, RecordsMarkedWrittenOrSettledAreTold) {
  // The marks written over a record once its document's converted text is written, and once the
  // document is on the disk, change nothing else: the batch is still whole, and only those
  // records are marked.
  std::string bytes = Batch(kEntries);
  auto records = ReadJournalBatch(bytes);
  ASSERT_TRUE(records);
  std::string_view written = JournalRecordWritten();
  std::string_view settled = JournalRecordSettled();
  bytes.replace(static_cast<std::size_t>((*records)[0].mark_at), written.size(), written);
  bytes.replace(static_cast<std::size_t>((*records)[1].mark_at), settled.size(), settled);
  auto marked = ReadJournalBatch(bytes);
  ASSERT_TRUE(marked);
  ASSERT_EQ(marked->size(), kEntries.size());
  for (std::size_t i = 0; i < kEntries.size(); ++i) {
    EXPECT_EQ((*marked)[i].written, i == 0) << i;
    EXPECT_EQ((*marked)[i].settled, i == 1) << i;
    EXPECT_EQ(OriginalOf(bytes, (*marked)[i]), kEntries[i].original) << i;
  }
  // Any other mark in its place is no record.
  bytes.replace(static_cast<std::size_t>((*records)[1].mark_at), 4, "RCRE");
  EXPECT_FALSE(ReadJournalBatch(bytes));
}

TEST(JournalBatch, HeadsAloneAreReadWithoutTheOriginals) {
  // A live run's batch is read for its records' paths only: no byte of an original is read, and
  // only the seal's count and length are checked.
  const std::string bytes = Batch(kEntries);
  auto records = ReadJournalBatch(bytes);
  ASSERT_TRUE(records);
  auto heads_only = [&](std::uint64_t offset, char* out, std::size_t size) {
    for (const JournalRecord& r : *records) {
      if (offset < r.original_at + r.size && r.original_at < offset + size) return false;
    }
    bytes.copy(out, size, static_cast<std::size_t>(offset));
    return true;
  };
  auto heads = ReadJournalBatch(heads_only, bytes.size(), /*check_originals=*/false);
  ASSERT_TRUE(heads);
  ASSERT_EQ(heads->size(), kEntries.size());
  for (std::size_t i = 0; i < kEntries.size(); ++i) EXPECT_EQ((*heads)[i].path, kEntries[i].path);
  // A batch not yet sealed is none.
  EXPECT_FALSE(ReadJournalBatch(heads_only, bytes.size() - 1, false));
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
      if (r.path != entries[i].path || r.stamp != entries[i].stamp || r.settled ||
          r.size != entries[i].original.size()) {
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
  EXPECT_EQ(JournalVersionOf(mark + "anything"), JournalVersion::kCurrent);
  EXPECT_EQ(JournalVersionOf(mark.substr(0, kJournalFileMarkSize - 1)), JournalVersion::kNone);
  EXPECT_EQ(JournalVersionOf(std::string(kJournalFileMarkSize, '\0')), JournalVersion::kNone);
  EXPECT_EQ(JournalVersionOf("user's notes\r\n" + mark), JournalVersion::kNone);
  std::string first_release = "CP850TOUTF8 JOURNAL 2\r\n\x1A";
  first_release.resize(kJournalFileMarkSize, '\0');
  EXPECT_EQ(JournalVersionOf(first_release), JournalVersion::kFullPaths);

  EXPECT_EQ(JournalName(u"12345678"), u"cp850toutf8-12345678.jnl");
  // The name in other capitals is the same name to the file system.
  for (std::u16string_view name :
       {u"cp850toutf8-1.jnl", u"cp850toutf8-99999999.jnl", u"CP850TOUTF8-7.JNL"}) {
    EXPECT_TRUE(IsJournalName(name));
  }
  for (std::u16string_view name :
       {u"cp850toutf8-.jnl", u"cp850toutf8-123456789.jnl", u"cp850toutf8-12.jnl.bak",
        u"cp850toutf8-1x.jnl", u"cp850toutf8-1.jnlx", u"CP850T~1.JNL", u"my-cp850toutf8-1.jnl",
        u"cp850toutf8--1.jnl", u"cp850toutf8-0.jnl", u"cp850toutf8-07.jnl",
        u"cp850toutf8-\u0667.jnl", u"cp850toutf8-\uFF17.jnl"}) {
    EXPECT_FALSE(IsJournalName(name)) << std::string(name.begin(), name.end());
  }
}

TEST(JournalFile, TheHeaderNamesItsJobWholeOrNotAtAll) {
  JobIdentity job;
  job.volume = 0x5A000000;
  for (std::size_t i = 0; i < job.number.size(); ++i) {
    job.number[i] = static_cast<unsigned char>(i * 17 + 3);
  }
  std::string header = JournalHeader(job);
  ASSERT_EQ(header.size(), kJournalHeaderSize);
  auto read = ReadJournalHeader(header);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, job);
  EXPECT_TRUE(read->Known());
  EXPECT_FALSE(JobIdentity{}.Known());
  for (std::size_t at = 0; at < header.size(); ++at) {
    std::string torn = header;
    torn[at] = static_cast<char>(torn[at] ^ 0x10);
    EXPECT_FALSE(ReadJournalHeader(torn)) << at;
  }
  EXPECT_FALSE(ReadJournalHeader(header.substr(0, kJournalHeaderSize - 1)));
}

}  // namespace
