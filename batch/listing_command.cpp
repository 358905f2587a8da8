#include "batch/listing_command.h"

#include <algorithm>

namespace {

// The longest path that every Windows opens without the extended-length form (MAX_PATH, less
// its terminating zero).
constexpr std::size_t kClassicPathLimit = 259;

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

bool IsDriveLetter(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

// "X:\" or "X:/" at the start of value.
bool StartsWithDrive(std::u16string_view value) {
  return value.size() >= 3 && IsDriveLetter(value[0]) && value[1] == u':' && IsSeparator(value[2]);
}

// Whether value begins with prefix, a separator matching either separator.
bool StartsWithSpelt(std::u16string_view value, std::u16string_view prefix) {
  if (value.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (IsSeparator(prefix[i]) ? !IsSeparator(value[i]) : prefix[i] != value[i]) return false;
  }
  return true;
}

// Two separators and a server named "." or "?": the device namespace, however spelt.
bool IsDeviceNamespace(std::u16string_view value) {
  return value.size() >= 3 && IsSeparator(value[0]) && IsSeparator(value[1]) &&
         (value[2] == u'.' || value[2] == u'?') && (value.size() == 3 || IsSeparator(value[3]));
}

bool IsUnsafeUnit(char16_t unit) { return unit == u'"' || unit < 0x20; }

bool IsDircmd(const std::u16string& entry) {
  constexpr std::u16string_view kName = u"DIRCMD=";
  if (entry.size() < kName.size()) return false;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    char16_t unit = entry[i];
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    if (unit != kName[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<UnsafeValue> UnsafeSetting(std::initializer_list<SettingValue> settings) {
  std::ptrdiff_t percents = 0;
  for (const SettingValue& setting : settings) {
    auto unsafe = std::find_if(setting.value.begin(), setting.value.end(), IsUnsafeUnit);
    if (unsafe != setting.value.end()) {
      return UnsafeValue{setting.name, *unsafe == u'"' ? Unsafe::kQuote : Unsafe::kControl};
    }
    percents += std::count(setting.value.begin(), setting.value.end(), u'%');
    if (percents > 1) return UnsafeValue{setting.name, Unsafe::kPercent};
  }
  return std::nullopt;
}

JobRootValue PlainJobRoot(std::u16string_view value) {
  JobRootValue root;
  if (StartsWithSpelt(value, u"\\??\\")) {
    root.device = true;
    return root;
  }
  if (value.starts_with(u"\\\\?\\")) {
    std::u16string_view rest = value.substr(4);
    if (StartsWithDrive(rest) && rest[2] == u'\\') {
      root.path = rest;
    } else if (rest.size() > 4 && (rest[0] == u'U' || rest[0] == u'u') &&
               (rest[1] == u'N' || rest[1] == u'n') && (rest[2] == u'C' || rest[2] == u'c') &&
               rest[3] == u'\\') {
      root.path = u"\\\\" + std::u16string(rest.substr(4));
    }
    // Anything else, or a plain form that is itself a device form (\\?\UNC\.\...), is a device.
    root.device = root.path.empty() || IsDeviceNamespace(root.path);
    if (root.device) root.path.clear();
    return root;
  }
  if (IsDeviceNamespace(value)) {
    root.device = true;
    return root;
  }
  root.path = value;
  return root;
}

bool IsFullProgramPath(std::u16string_view value) {
  if (StartsWithDrive(value)) return true;
  if (value.size() < 3 || !IsSeparator(value[0]) || !IsSeparator(value[1])) return false;
  // \\server\share\name: a server and a share, neither empty, and no device form.
  std::u16string_view rest = value.substr(2);
  std::size_t server_end = rest.find_first_of(u"\\/");
  if (server_end == 0 || server_end == std::u16string_view::npos) return false;
  std::u16string_view server = rest.substr(0, server_end);
  if (server == u"." || server == u"?") return false;
  std::u16string_view share = rest.substr(server_end + 1);
  std::size_t share_end = share.find_first_of(u"\\/");
  return share_end != 0 && share_end != std::u16string_view::npos && share_end + 1 < share.size();
}

bool FitsTheInterpreter(std::u16string_view job_root) {
  std::size_t separator = job_root.empty() || IsSeparator(job_root.back()) ? 0 : 1;
  return job_root.size() + separator + std::u16string_view(kDocumentPattern).size() <=
         kClassicPathLimit;
}

std::optional<std::u16string> ListingCommand(const std::u16string& interpreter,
                                             const std::u16string& job_root,
                                             const std::u16string& list_path) {
  std::ptrdiff_t percents = 0;
  for (const std::u16string* value : {&interpreter, &job_root, &list_path}) {
    if (std::any_of(value->begin(), value->end(),
                    [](char16_t unit) { return unit == u'"' || unit < 0x20; })) {
      return std::nullopt;
    }
    percents += std::count(value->begin(), value->end(), u'%');
  }
  if (percents > 1 || job_root.empty()) return std::nullopt;
  std::u16string separator = job_root.ends_with(u'\\') || job_root.ends_with(u'/') ? u"" : u"\\";
  return u"\"" + interpreter + u"\" /D /V:OFF /U /C DIR \"" + job_root + separator +
         kDocumentPattern + u"\" /S /B /A:-D >\"" + list_path + u"\"";
}

std::vector<std::u16string> ListingEnvironment(std::vector<std::u16string> entries) {
  std::erase_if(entries, IsDircmd);
  return entries;
}
