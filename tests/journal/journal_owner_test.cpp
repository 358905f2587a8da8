// Whom a journal is believed from, by the SIDs the platform reads: in TEMP, which other programs
// and users share, only from the user; in the job's root, from any user the job's runs run as.
// And the permissions a journal is made with.
#include "journal/journal_owner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char16_t kUser[] = u"S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr char16_t kOtherUser[] = u"S-1-5-21-1004336348-1177238915-682003330-1002";
// The same relative number in another domain: another user.
constexpr char16_t kSameNumberElsewhere[] = u"S-1-5-21-2000000000-1177238915-682003330-1001";

platform::OwnerFacts Owned(std::u16string owner, bool administrator = false,
                           std::u16string default_owner = kUser) {
  platform::OwnerFacts facts;
  facts.known = true;
  facts.owner = std::move(owner);
  facts.user = kUser;
  facts.default_owner = std::move(default_owner);
  facts.user_is_administrator = administrator;
  return facts;
}

TEST(JournalOwner, WhoseJournalsAreBelievedInTempAndInTheJobsRoot) {
  using enum JournalMaker;
  struct Case {
    const char* name;
    platform::OwnerFacts owner;
    JournalMaker in_temp;
    JournalMaker in_root;
  };
  platform::OwnerFacts unknown = Owned(kUser);
  unknown.known = false;
  platform::OwnerFacts fat;
  fat.volume_keeps_owners = false;
  platform::OwnerFacts unknown_user = Owned(u"");
  unknown_user.user.clear();
  unknown_user.default_owner.clear();
  const Case cases[] = {
      {"the user", Owned(kUser), kTheJobs, kTheJobs},
      // An elevated administrator's new files belong to the Administrators group.
      {"the owner the user's files get",
       Owned(std::u16string(kAdministratorsSid), true, std::u16string(kAdministratorsSid)),
       kTheJobs, kTheJobs},
      // The same user unelevated holds the group for deny only, and finds the files of its
      // elevated runs.
      {"Administrators, for an administrator", Owned(std::u16string(kAdministratorsSid), true),
       kTheJobs, kTheJobs},
      {"Administrators, for another user", Owned(std::u16string(kAdministratorsSid)), kSomeoneElse,
       kTheJobs},
      // A scheduled run as LocalSystem.
      {"LocalSystem", Owned(std::u16string(kLocalSystemSid)), kSomeoneElse, kTheJobs},
      {"LocalSystem, for LocalSystem",
       [] {
         platform::OwnerFacts facts = Owned(std::u16string(kLocalSystemSid));
         facts.user = kLocalSystemSid;
         return facts;
       }(),
       kTheJobs, kTheJobs},
      {"another user", Owned(kOtherUser), kSomeoneElse, kSomeoneElse},
      {"another user, for an administrator", Owned(kOtherUser, true), kSomeoneElse, kSomeoneElse},
      {"the same number in another domain", Owned(kSameNumberElsewhere), kSomeoneElse,
       kSomeoneElse},
      {"Users", Owned(u"S-1-5-32-545"), kSomeoneElse, kSomeoneElse},
      {"Everyone", Owned(u"S-1-1-0"), kSomeoneElse, kSomeoneElse},
      {"Authenticated Users", Owned(u"S-1-5-11"), kSomeoneElse, kSomeoneElse},
      {"LocalService", Owned(u"S-1-5-19"), kSomeoneElse, kSomeoneElse},
      {"NetworkService", Owned(u"S-1-5-20"), kSomeoneElse, kSomeoneElse},
      {"TrustedInstaller", Owned(u"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"),
       kSomeoneElse, kSomeoneElse},
      {"Creator Owner", Owned(u"S-1-3-0"), kSomeoneElse, kSomeoneElse},
      {"no owner could be read", unknown, kUnknown, kUnknown},
      // Nothing is anyone's when the run cannot tell who it is.
      {"an empty owner and an unknown user", unknown_user, kSomeoneElse, kSomeoneElse},
      // FAT and exFAT keep no owner at all: the folder alone tells.
      {"a volume without owners", fat, kTheJobs, kTheJobs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakerOf(c.owner, /*in_temp=*/true), c.in_temp) << c.name << ", in TEMP";
    EXPECT_EQ(MakerOf(c.owner, /*in_temp=*/false), c.in_root) << c.name << ", in the job's root";
    EXPECT_EQ(MayBeUsersOwn(c.owner), c.in_temp == kTheJobs) << c.name;
  }
}

TEST(JournalOwner, AJournalIsMadeForItsMakerSystemAndAdministratorsOnly) {
  struct Case {
    const char* name;
    std::u16string user;
    std::u16string descriptor;
  };
  const Case cases[] = {
      {"a user", kUser, std::u16string(u"D:P(A;;FA;;;") + kUser + u")(A;;FA;;;SY)(A;;FA;;;BA)"},
      {"LocalSystem", std::u16string(kLocalSystemSid), u"D:P(A;;FA;;;SY)(A;;FA;;;BA)"},
      // Without its maker's SID, a journal would be open to no one who could read it back.
      {"an unknown user", u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(PrivateJournalDescriptor(c.user), c.descriptor) << c.name;
}

}  // namespace
