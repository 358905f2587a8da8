// Which journals in TEMP the run trusts: TEMP is shared with other programs and users, and a
// journal there is taken for one of the job's only when it may be the user's own.
#pragma once

#include "platform/files.h"

// Whether the file may be the user's own: owned by the user, by the owner the user's new files
// get, or, for an administrator elevated or not, by the Administrators group that an elevated run
// of the same user gives its files; or on a volume that keeps no owners.
constexpr bool MayBeUsersOwn(const platform::OwnerFacts& owner) {
  if (!owner.volume_keeps_owners) return true;
  return owner.known && (owner.is_user || owner.is_default_owner ||
                         (owner.is_administrators && owner.user_is_administrator));
}
