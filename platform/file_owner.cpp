// The file wrapper of files.h that tells who owns a file, as the user the program runs as sees it.
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/file_call.h"

namespace platform {

namespace {

// The user the process runs as, the owner the system gives the files it creates, and whether the
// user belongs to the Administrators group. Read once.
struct ProcessOwners {
  std::vector<char> user;
  std::vector<char> owner;
  std::vector<char> groups;
  std::vector<char> administrators;  // the group's SID
};

std::vector<char> TokenPart(HANDLE token, TOKEN_INFORMATION_CLASS part) {
  DWORD size = 0;
  GetTokenInformation(token, part, nullptr, 0, &size);
  std::vector<char> bytes(size);
  if (size == 0 || !GetTokenInformation(token, part, bytes.data(), size, &size)) bytes.clear();
  return bytes;
}

const ProcessOwners& Owners() {
  static const ProcessOwners owners = [] {
    ProcessOwners found;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      found.user = TokenPart(token, TokenUser);
      found.owner = TokenPart(token, TokenOwner);
      found.groups = TokenPart(token, TokenGroups);
      CloseHandle(token);
    }
    DWORD size = SECURITY_MAX_SID_SIZE;
    found.administrators.resize(size);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, found.administrators.data(),
                            &size)) {
      found.administrators.clear();
    }
    return found;
  }();
  return owners;
}

// A SID in its string form ("S-1-5-18"); empty when it cannot be written.
std::u16string TextOf(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return {};
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::u16string result(reinterpret_cast<const char16_t*>(text));
  LocalFree(text);
  return result;
}

std::u16string UserOf(const ProcessOwners& process) {
  if (process.user.empty()) return {};
  return TextOf(reinterpret_cast<const TOKEN_USER*>(process.user.data())->User.Sid);
}

// Whether the token's groups hold the Administrators group, enabled or for deny only.
bool InAdministrators(const ProcessOwners& process) {
  if (process.groups.empty() || process.administrators.empty()) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(process.groups.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    if (EqualSid(groups->Groups[i].Sid, const_cast<char*>(process.administrators.data()))) {
      return true;
    }
  }
  return false;
}

}  // namespace

OwnerFacts OwnerFactsOf(File file) {
  OwnerFacts facts;
  if (!IsOpen(file)) return facts;
  DWORD flags = 0;
  if (WithoutErrorBoxes([&] {
        return GetVolumeInformationByHandleW(HandleOf(file), nullptr, 0, nullptr, nullptr, &flags,
                                             nullptr, 0) != 0;
      })) {
    facts.volume_keeps_owners = (flags & FILE_PERSISTENT_ACLS) != 0;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = ERROR_SUCCESS;
  WithoutErrorBoxes([&] {
    error = GetSecurityInfo(HandleOf(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor);
    return error == ERROR_SUCCESS;
  });
  const ProcessOwners& process = Owners();
  if (error == ERROR_SUCCESS) {
    facts.owner = TextOf(owner);
    facts.known = !facts.owner.empty();
  }
  LocalFree(descriptor);
  facts.user = UserOf(process);
  if (!process.owner.empty()) {
    facts.default_owner = TextOf(reinterpret_cast<const TOKEN_OWNER*>(process.owner.data())->Owner);
  }
  facts.user_is_administrator = InAdministrators(process);
  if (!HookAllows({.call = FileCall::kOwner, .file = file, .owner = &facts})) facts.known = false;
  return facts;
}

std::u16string UserSid() { return UserOf(Owners()); }

}  // namespace platform
