// Whom a journal is believed from, and whom its own permissions let in. A journal holds the
// originals of documents and is written back over them: the run puts back only what one of its
// own runs could have written, and keeps what it writes from everyone else.
//
// Both rules are portable decisions over the SIDs that the platform reads, in their string form,
// so that they are tested natively over tables (under Wine every file's owner reads as the
// prefix's one user).
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

// Well-known SIDs ([MS-DTYP] 2.4.2.4): LocalSystem, which a scheduled task or a service runs as,
// and the built-in Administrators group.
inline constexpr std::u16string_view kLocalSystemSid = u"S-1-5-18";
inline constexpr std::u16string_view kAdministratorsSid = u"S-1-5-32-544";

// Whether the file may be the user's own: owned by the user, by the owner the user's new files
// get, or, for an administrator elevated or not, by the Administrators group that an elevated run
// of the same user gives its files; or on a volume that keeps no owners. The rule for journals in
// TEMP, which other programs and, on a server, other users share.
inline bool MayBeUsersOwn(const platform::OwnerFacts& owner) {
  if (!owner.volume_keeps_owners) return true;
  auto is = [&](std::u16string_view sid) { return !sid.empty() && owner.owner == sid; };
  return owner.known && (is(owner.user) || is(owner.default_owner) ||
                         (is(kAdministratorsSid) && owner.user_is_administrator));
}

// Who made a journal, as far as it tells whether one of the job's runs could have.
enum class JournalMaker {
  kTheJobs,      // one of the job's runs could have made it: it is believed
  kSomeoneElse,  // it belongs to someone no run of the job runs as
  kUnknown,      // its owner could not be read
};

// "The owner of a new object is the default owner security identifier (SID) from the primary or
// impersonation token of the creating process", and no one may give an object another user's
// SID as its owner without the privilege to restore files or to take ownership ("Owner of a New
// Object"), which only administrators and LocalSystem hold. So the owner of a journal tells who
// made it: a user who may create files in the job's root but not write its documents can plant a
// file there, but not one owned by anyone else.
//
// A journal in the job's root is believed when its owner is a user the job's runs run as: this
// run's user (or the owner this user's files get), LocalSystem (a scheduled run), or the
// Administrators group (an elevated run's files belong to it; TOKEN_OWNER documentation). Each of
// these may write every document of the job anyway. A journal in TEMP is believed only as
// MayBeUsersOwn says, which is no looser: TEMP is shared with others, and a run with another TEMP
// never finds it. A volume that keeps no owners (FAT, exFAT) tells nothing: its journals are
// believed as the folder that holds them is.
inline JournalMaker MakerOf(const platform::OwnerFacts& owner, bool in_temp) {
  if (!owner.volume_keeps_owners) return JournalMaker::kTheJobs;
  if (!owner.known) return JournalMaker::kUnknown;
  bool believed =
      MayBeUsersOwn(owner) ||
      (!in_temp && (owner.owner == kLocalSystemSid || owner.owner == kAdministratorsSid));
  return believed ? JournalMaker::kTheJobs : JournalMaker::kSomeoneElse;
}

// The security descriptor a journal is created with, in the SDDL form ("Security Descriptor
// String Format"): a protected DACL (D:P), which takes nothing from the folder that holds it
// (a new file otherwise takes the inheritable ACEs of its folder, "DACL for a New Object"), with
// full access (FA) for the user the run runs as, LocalSystem (SY) and the Administrators group
// (BA), and for no one else. Empty when the user is not known: a journal is then not made.
inline std::u16string PrivateJournalDescriptor(std::u16string_view user) {
  if (user.empty()) return {};
  std::u16string descriptor = u"D:P";
  if (user != kLocalSystemSid && user != kAdministratorsSid) {
    descriptor += u"(A;;FA;;;" + std::u16string(user) + u")";
  }
  return descriptor + u"(A;;FA;;;SY)(A;;FA;;;BA)";
}
