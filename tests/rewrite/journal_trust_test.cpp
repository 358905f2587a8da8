// Which journals a run believes, and how it handles their files, on real files under Windows or
// Wine. What Wine cannot show is stood in for through the platform layer's hook for tests: the
// owner of a journal (every file's owner reads as the prefix's one user under Wine), a reparse
// point's tag, and a lock call that fails. The hook also sees which handle each write and each
// deletion goes through, and the descriptor a journal is created with.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "journal/journal_format.h"
#include "journal/journal_owner.h"
#include "platform/files.h"
#include "rewrite/rewrite_document.h"
#include "tests/rewrite/document_folder.h"

namespace {

// A call on a file, as the hook saw it.
struct Seen {
  platform::FileCall call;
  void* handle;       // none for a call by path
  std::wstring name;  // the path asked for, or the final path of the handle
  std::wstring security;
};

// What the hook stands in for, on files whose name ends with name_end, and what it saw.
struct Plan {
  std::wstring name_end = L".jnl";
  std::wstring owner;             // the owner that the files' owner reads as, when not empty
  std::uint32_t owner_error = 0;  // the owner query fails with this error
  std::uint32_t reparse_tag = 0;  // the files are reparse points of this tag
  std::uint32_t lock_error = 0;   // their locks fail with this error...
  int lock_failures = 1 << 30;    // ...so many times
  std::mutex mutex;
  std::vector<Seen> seen;
};
Plan* plan = nullptr;

std::wstring NameOf(const platform::FileCallInfo& info) {
  if (!info.path.empty() || !platform::IsOpen(info.file)) {
    return {info.path.begin(), info.path.end()};
  }
  bool exact = true;
  std::u16string path = platform::FinalPathOf(info.file, u"", exact);
  return {path.begin(), path.end()};
}

std::uint32_t Hook(const platform::FileCallInfo& info) {
  using platform::FileCall;
  if (info.call == FileCall::kFinalPath || info.call == FileCall::kIdentity ||
      info.call == FileCall::kRead || info.call == FileCall::kFlush) {
    return 0;
  }
  std::wstring name = NameOf(info);
  bool concerned = name.ends_with(plan->name_end);
  std::lock_guard lock(plan->mutex);
  plan->seen.push_back(
      {info.call, info.file.handle, name, {info.security.begin(), info.security.end()}});
  if (!concerned) return 0;
  switch (info.call) {
    case FileCall::kFacts:
      if (plan->reparse_tag != 0) {
        info.facts->reparse_point = true;
        info.facts->reparse_tag = plan->reparse_tag;
      }
      return 0;
    case FileCall::kOwner:
      if (!plan->owner.empty()) info.owner->owner.assign(plan->owner.begin(), plan->owner.end());
      return plan->owner_error;
    case FileCall::kLock:
      if (plan->lock_error != 0 && plan->lock_failures > 0) {
        --plan->lock_failures;
        return plan->lock_error;
      }
      return 0;
    default:
      return 0;
  }
}

class JournalTrustTest : public HookedFolderTest<Plan, plan, Hook> {
 protected:
  // A document as a run killed half way through its rewrite leaves it, and that run's journal,
  // in folder (the job's root unless told), whose header names job.
  fs::path Plant(const std::wstring& journal_name, const fs::path& folder = {},
                 const JobIdentity& job = {}) {
    fs::path document = Write(L"doc.htm", half_);
    std::string bytes = JournalBytes(u"DOCUMENT\\doc.htm", original_);
    bytes.replace(kJournalHeaderOffset, kJournalHeaderSize, JournalHeader(job));
    fs::path journal = (folder.empty() ? root_ : folder) / journal_name;
    WriteFile(journal, bytes);
    planted_ = bytes;
    return journal;
  }
  std::vector<Seen> SeenCalls() {
    std::lock_guard lock(plan_.mutex);
    return plan_.seen;
  }

  Plan& plan_ = state_;
  const std::string original_ = "<meta charset=ibm850>\r\n<p>\x85\x8A\x82 \xD5</p>\r\n";
  const std::string converted_ =
      "<meta charset=UTF-8>\r\n<p>\xC3\xA0\xC3\xA8\xC3\xA9 \xE2\x82\xAC</p>\r\n";
  // The converted text over the original's first 29 bytes: declared no longer, so that a run
  // that took it for an original would leave it so.
  const std::string half_ = converted_.substr(0, 29) + original_.substr(29);
  std::string planted_;
};

TEST_F(JournalTrustTest, AJournalIsBelievedOnlyFromWhomTheJobsRunsRunAs) {
  struct Case {
    const char* name;
    bool in_temp;
    std::wstring owner;  // as the journal's owner reads; empty for the user's own
    std::uint32_t owner_error;
    bool believed;
    KeptWhy why;  // when not
  };
  const std::wstring other = L"S-1-5-21-1004336348-1177238915-682003330-1002";
  const std::wstring system(kLocalSystemSid.begin(), kLocalSystemSid.end());
  const std::wstring administrators(kAdministratorsSid.begin(), kAdministratorsSid.end());
  const Case cases[] = {
      {"the user's own, in the root", false, L"", 0, true, KeptWhy::kDocuments},
      {"a scheduled run's, in the root", false, system, 0, true, KeptWhy::kDocuments},
      {"an elevated run's, in the root", false, administrators, 0, true, KeptWhy::kDocuments},
      {"another user's, in the root", false, other, 0, false, KeptWhy::kOtherMaker},
      {"one whose owner cannot be read, in the root", false, L"", ERROR_ACCESS_DENIED, false,
       KeptWhy::kMakerUnknown},
      {"the user's own, in TEMP", true, L"", 0, true, KeptWhy::kDocuments},
      // TEMP is shared with others: only the user's own files there are the user's.
      {"LocalSystem's, in TEMP", true, system, 0, false, KeptWhy::kOtherMaker},
      {"another user's, in TEMP", true, other, 0, false, KeptWhy::kOtherMaker},
  };
  int number = 100;
  for (const Case& c : cases) {
    for (const fs::path& journal : Journals()) fs::remove(journal);
    fs::path journal = Plant(L"cp850toutf8-" + std::to_wstring(number++) + L".jnl",
                             c.in_temp ? temp_ : root_, c.in_temp ? job_.identity : JobIdentity{});
    fs::path other_document = Write(L"altre.htm", original_);
    plan_.owner = c.owner;
    plan_.owner_error = c.owner_error;
    RewriteTally tally = RewriteAll({dir_ / L"doc.htm", other_document});
    EXPECT_EQ(Read(other_document), converted_) << c.name << ": the others are converted";
    if (c.believed) {
      EXPECT_EQ(Read(dir_ / L"doc.htm"), converted_) << c.name;
      EXPECT_FALSE(fs::exists(journal)) << c.name;
      EXPECT_EQ(tally.converted, 2u) << c.name;
      continue;
    }
    // Nothing of it is put back, written or deleted, and its document is left and told.
    EXPECT_EQ(Read(dir_ / L"doc.htm"), half_) << c.name;
    EXPECT_EQ(Read(journal), planted_) << c.name;
    EXPECT_EQ(tally.converted, 1u) << c.name;
    ASSERT_EQ(tally.failures.size(), 1u) << c.name;
    EXPECT_EQ(tally.failures[0].reason, Reason::kPendingInJournal) << c.name;
    ASSERT_EQ(recovery_.kept.size(), 1u) << c.name;
    EXPECT_EQ(recovery_.kept[0].why, c.why) << c.name;
    EXPECT_EQ(recovery_.kept[0].path, Path(journal)) << c.name;
    ASSERT_EQ(recovery_.kept[0].documents.size(), 1u) << c.name;
    EXPECT_EQ(recovery_.kept[0].documents[0].path, Path(dir_ / L"doc.htm")) << c.name;
    EXPECT_EQ(recovery_.kept[0].documents[0].reason, Reason::kLeftAsItWas) << c.name;
    bool asked = false;
    for (const Seen& seen : SeenCalls()) {
      asked = asked || (seen.call == platform::FileCall::kOwner && seen.name.ends_with(L".jnl"));
      if (seen.name.ends_with(journal.filename().wstring())) {
        EXPECT_NE(seen.call, platform::FileCall::kWrite) << c.name;
        EXPECT_NE(seen.call, platform::FileCall::kCut) << c.name;
        EXPECT_NE(seen.call, platform::FileCall::kDelete) << c.name;
      }
    }
    EXPECT_TRUE(asked) << c.name << ": the owner was asked for";
  }
}

TEST_F(JournalTrustTest, OnlyALockViolationIsALiveRunAndABriefOneIsWaitedOut) {
  struct Case {
    const char* name;
    std::uint32_t error;
    int failures;
    bool recovered;
  };
  const Case cases[] = {
      // The system releases a dead process's locks only after a while.
      {"a lock held for a moment", ERROR_LOCK_VIOLATION, 3, true},
      {"a lock call that fails", ERROR_NOT_SUPPORTED, 1 << 30, false},
      {"a lock call refused", ERROR_ACCESS_DENIED, 1 << 30, false},
  };
  int number = 200;
  for (const Case& c : cases) {
    for (const fs::path& journal : Journals()) fs::remove(journal);
    fs::path journal = Plant(L"cp850toutf8-" + std::to_wstring(number++) + L".jnl");
    plan_.name_end = journal.filename().wstring();
    plan_.lock_error = c.error;
    plan_.lock_failures = c.failures;
    RewriteTally tally = RewriteAll({dir_ / L"doc.htm"});
    if (c.recovered) {
      EXPECT_EQ(Read(dir_ / L"doc.htm"), converted_) << c.name;
      EXPECT_FALSE(fs::exists(journal)) << c.name;
      EXPECT_EQ(tally.converted, 1u) << c.name;
      continue;
    }
    // Told, kept as it is, and its document not converted.
    EXPECT_EQ(Read(dir_ / L"doc.htm"), half_) << c.name;
    EXPECT_EQ(Read(journal), planted_) << c.name;
    ASSERT_EQ(tally.failures.size(), 1u) << c.name;
    EXPECT_EQ(tally.failures[0].reason, Reason::kPendingInJournal) << c.name;
    ASSERT_EQ(recovery_.kept.size(), 1u) << c.name;
    EXPECT_EQ(recovery_.kept[0].why, KeptWhy::kLockUnknown) << c.name;
    ASSERT_EQ(recovery_.kept[0].documents.size(), 1u) << c.name;
    EXPECT_EQ(recovery_.kept[0].documents[0].reason, Reason::kLeftAsItWas) << c.name;
  }
}

TEST_F(JournalTrustTest, AJournalNameThatIsALinkIsNotFollowed) {
  // A name surrogate, as Windows shows a symbolic link opened as itself.
  fs::path journal = Plant(L"cp850toutf8-300.jnl");
  plan_.reparse_tag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
  fs::path other_document = Write(L"altre.htm", original_);
  RewriteTally tally = RewriteAll({dir_ / L"doc.htm", other_document});
  EXPECT_EQ(Read(journal), planted_);
  EXPECT_EQ(Read(dir_ / L"doc.htm"), half_);
  EXPECT_EQ(Read(other_document), converted_);
  EXPECT_EQ(tally.converted, 1u);
  EXPECT_TRUE(tally.failures.empty());
  ASSERT_EQ(recovery_.kept.size(), 1u);
  EXPECT_EQ(recovery_.kept[0].why, KeptWhy::kLink);
  EXPECT_TRUE(recovery_.kept[0].documents.empty()) << "nothing is read through it";
  for (const Seen& seen : SeenCalls()) {
    if (seen.name.ends_with(L"cp850toutf8-300.jnl")) {
      EXPECT_NE(seen.call, platform::FileCall::kOwner) << "nothing is asked of what it leads to";
      EXPECT_NE(seen.call, platform::FileCall::kLock);
      EXPECT_NE(seen.call, platform::FileCall::kDelete);
    }
  }
}

TEST_F(JournalTrustTest, JournalsAreWrittenAndDeletedOnlyThroughTheHandleTheyWereDecidedBy) {
  // A dead run's journal, settled, and the run's own, at its end.
  fs::path dead = Plant(L"cp850toutf8-400.jnl");
  fs::path other_document = Write(L"altre.htm", original_);
  RewriteAll({dir_ / L"doc.htm", other_document});
  EXPECT_EQ(Read(dir_ / L"doc.htm"), converted_);
  EXPECT_TRUE(Journals().empty());
  std::vector<Seen> calls = SeenCalls();
  for (const std::wstring& journal :
       {std::wstring(L"cp850toutf8-400.jnl"), std::wstring(L"cp850toutf8-1.jnl")}) {
    void* writer = nullptr;
    int deletions = 0;
    for (const Seen& seen : calls) {
      bool by_name = seen.handle == nullptr;
      if (seen.call == platform::FileCall::kDelete && by_name) {
        EXPECT_FALSE(seen.name.ends_with(L".jnl")) << seen.name << " deleted by its name";
      }
      if (by_name || !seen.name.ends_with(journal)) continue;
      if (seen.call != platform::FileCall::kWrite && seen.call != platform::FileCall::kCut &&
          seen.call != platform::FileCall::kDelete) {
        continue;
      }
      if (writer == nullptr) writer = seen.handle;
      EXPECT_EQ(seen.handle, writer) << journal << ": written or deleted through another handle";
      deletions += seen.call == platform::FileCall::kDelete;
    }
    EXPECT_NE(writer, nullptr) << journal;
    EXPECT_EQ(deletions, 1) << journal;
  }
}

TEST_F(JournalTrustTest, AJournalMadeOrWrittenAfterALookIsFoundByTheNext) {
  // A run's looks after its first one look only at what changed in the job's root since: a run
  // that started since, or one whose journal was too small to hold anything yet, and that then
  // died half way through a rewrite, is found all the same.
  struct Case {
    const char* name;
    bool there_at_first;  // the journal's name is there, empty, at the first look
  };
  const Case cases[] = {{"a journal made after the first look", false},
                        {"a journal being made at the first look", true}};
  int number = 600;
  for (const Case& c : cases) {
    for (const fs::path& journal : Journals()) fs::remove(journal);
    std::wstring name = L"cp850toutf8-" + std::to_wstring(number++) + L".jnl";
    Write(L"doc.htm", half_);
    if (c.there_at_first) WriteFile(root_ / name, "");
    recovery_ = {};
    std::vector<DeadJournal> dead;
    LookForJournals(recovery_, job_, scope_, {}, /*in_temp=*/true, dead);
    ASSERT_TRUE(dead.empty()) << c.name;
    fs::path journal = Plant(name);
    LookForJournals(recovery_, job_, scope_, {}, /*in_temp=*/false, dead);
    ASSERT_EQ(dead.size(), 1u) << c.name;
    RecoverJournals(recovery_, job_, scope_, dead);
    EXPECT_EQ(Read(dir_ / L"doc.htm"), original_) << c.name << ": put back";
    EXPECT_FALSE(fs::exists(journal)) << c.name;
  }
}

TEST_F(JournalTrustTest, AFolderNamedLikeAJournalMadeAfterALookIsNoJournal) {
  // The look after the first one sees it among the files that changed, not in a listing of
  // files, which holds no folder (faults_journal_trust makes a link to a folder so).
  std::vector<DeadJournal> dead;
  LookForJournals(recovery_, job_, scope_, {}, /*in_temp=*/true, dead);
  fs::create_directory(root_ / L"cp850toutf8-700.jnl");
  LookForJournals(recovery_, job_, scope_, {}, /*in_temp=*/false, dead);
  EXPECT_TRUE(dead.empty());
  EXPECT_FALSE(recovery_.blocked) << "a folder keeps no document from being converted";
  EXPECT_TRUE(recovery_.kept.empty());
}

TEST_F(JournalTrustTest, AJournalIsMadeForItsMakerSystemAndAdministratorsOnly) {
  bool taken = false;
  Journal journal = CreateJournal(job_, u"500", taken);
  ASSERT_TRUE(platform::IsOpen(journal.file));
  // Asked for at its creation, not set after it.
  std::wstring asked;
  for (const Seen& seen : SeenCalls()) {
    if (seen.call == platform::FileCall::kOpen && seen.name.ends_with(L"cp850toutf8-500.jnl")) {
      asked = seen.security;
    }
  }
  std::u16string user = platform::UserSid();
  ASSERT_FALSE(user.empty());
  std::u16string wanted = PrivateJournalDescriptor(user);
  EXPECT_EQ(asked, std::wstring(wanted.begin(), wanted.end()));
  // What the system keeps of it. Wine keeps no descriptor, and shows one made from the file's
  // Unix permissions, which the descriptor at creation set: no one else may read it there either.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(journal.file.handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "a file without a DACL is open to everyone";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  std::vector<std::wstring> allowed;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &entry));
    auto* ace = static_cast<ACE_HEADER*>(entry);
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    LPWSTR sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(
        reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart), &sid));
    allowed.emplace_back(sid);
    LocalFree(sid);
  }
  LocalFree(descriptor);
  std::wstring maker(user.begin(), user.end());
  for (const std::wstring& sid : allowed) {
    EXPECT_TRUE(sid == maker || sid == L"S-1-5-18" || sid == L"S-1-5-32-544")
        << sid << " may open the journal";
  }
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), maker), allowed.end());
  // Where the system keeps descriptors (Windows), it keeps this one whole: protected, so that
  // nothing the folder gives its files is added.
  if ((control & SE_DACL_PROTECTED) != 0) {
    EXPECT_EQ(allowed.size(), 3u);
  }
  journal.keep = false;
  CloseJournal(journal);
  EXPECT_TRUE(Journals().empty());
}

}  // namespace
