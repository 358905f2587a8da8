// Which reparse points lead elsewhere: only those of a name-surrogate tag. A document or a journal
// that a sync client, deduplication or compression keeps under a tag of its own is a file.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/files.h"

namespace {

TEST(LinkFacts, OnlyNameSurrogateTagsAreLinks) {
  struct Case {
    const char* name;
    std::uint32_t tag;
    bool link;
  };
  // The tags as [MS-FSCC] 2.1.2.1 lists them.
  const Case cases[] = {
      {"IO_REPARSE_TAG_MOUNT_POINT (a junction or a mounted folder)", 0xA0000003, true},
      {"IO_REPARSE_TAG_SYMLINK", 0xA000000C, true},
      {"IO_REPARSE_TAG_LX_SYMLINK (WSL)", 0xA000001D, true},
      {"IO_REPARSE_TAG_GLOBAL_REPARSE", 0xA0000019, true},
      {"IO_REPARSE_TAG_WCI_LINK", 0xA0000027, true},
      {"IO_REPARSE_TAG_IIS_CACHE", 0xA0000010, true},
      {"IO_REPARSE_TAG_CLOUD (OneDrive's files on demand)", 0x9000001A, false},
      {"IO_REPARSE_TAG_CLOUD_1", 0x9000101A, false},
      {"IO_REPARSE_TAG_CLOUD_6", 0x9000601A, false},
      {"IO_REPARSE_TAG_CLOUD_F", 0x9000F01A, false},
      {"IO_REPARSE_TAG_ONEDRIVE", 0x80000021, false},
      {"IO_REPARSE_TAG_DEDUP", 0x80000013, false},
      {"IO_REPARSE_TAG_WOF (compressed system files)", 0x80000017, false},
      {"IO_REPARSE_TAG_APPEXECLINK (an app execution alias)", 0x8000001B, false},
      {"IO_REPARSE_TAG_AF_UNIX", 0x80000023, false},
      {"IO_REPARSE_TAG_LX_FIFO", 0x80000024, false},
      {"IO_REPARSE_TAG_PROJFS", 0x9000001C, false},
      {"IO_REPARSE_TAG_STORAGE_SYNC (Azure File Sync)", 0x8000001E, false},
      {"IO_REPARSE_TAG_HSM", 0xC0000004, false},
      {"IO_REPARSE_TAG_DFS", 0x8000000A, false},
      {"IO_REPARSE_TAG_NFS", 0x80000014, false},
      {"a third party's tag", 0x00000123, false},
      {"a third party's name surrogate", 0x20000123, true},
  };
  for (const Case& c : cases) {
    platform::FileFacts facts;
    facts.reparse_point = true;
    facts.reparse_tag = c.tag;
    EXPECT_EQ(platform::IsLink(facts), c.link) << c.name;
    // Without the reparse attribute, whatever the tag field holds, it is no link.
    facts.reparse_point = false;
    EXPECT_FALSE(platform::IsLink(facts)) << c.name;
  }
}

}  // namespace
