// Which owners make a journal in TEMP the user's own. TEMP is shared with other programs and, on
// a server, with other users: a journal there is put back only when it may be the user's.
#include "journal/journal_owner.h"

#include <gtest/gtest.h>

namespace {

TEST(JournalOwner, TheUserTheDefaultOwnerOrAnAdministratorsElevatedSelf) {
  using platform::OwnerFacts;
  struct Case {
    const char* name;
    OwnerFacts owner;
    bool users;
  };
  const Case cases[] = {
      {"the user", {.known = true, .is_user = true}, true},
      {"the owner the user's files get", {.known = true, .is_default_owner = true}, true},
      // An elevated run of an administrator gives its files to the Administrators group, which
      // the same user's unelevated token holds for deny only.
      {"Administrators, for an administrator",
       {.known = true, .is_administrators = true, .user_is_administrator = true},
       true},
      {"Administrators, for another user", {.known = true, .is_administrators = true}, false},
      {"someone else", {.known = true, .user_is_administrator = true}, false},
      {"no owner could be read", {.known = false, .is_user = true}, false},
      // FAT and exFAT keep no owner at all.
      {"a volume without owners", {.volume_keeps_owners = false}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(MayBeUsersOwn(c.owner), c.users) << c.name;
}

}  // namespace
