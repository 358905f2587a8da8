#include "document/document_path.h"

namespace {

constexpr char16_t kSeparator = u'\\';
constexpr std::u16string_view kExtendedUnc = u"\\\\?\\UNC\\";
constexpr std::u16string_view kExtended = u"\\\\?\\";

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// A character that no name of a file or folder can hold: a control character, the separators,
// the colon that names a stream, and the wildcards and redirection signs.
bool IsForbiddenInName(char16_t unit) {
  return unit < 0x20 || std::u16string_view(u"/:*?\"<>|").find(unit) != std::u16string_view::npos;
}

std::u16string_view WithoutTrailingSeparators(std::u16string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  return path;
}

}  // namespace

std::u16string JoinPath(std::u16string_view dir, std::u16string_view name) {
  std::u16string joined(WithoutTrailingSeparators(dir));
  joined.push_back(kSeparator);
  joined.append(name);
  return joined;
}

std::u16string DocumentRootOf(std::u16string_view job_root) {
  return JoinPath(job_root, u"DOCUMENT") + kSeparator;
}

bool IsDocumentPath(std::u16string_view line, std::u16string_view document_root,
                    FoldedEqual equal) {
  if (document_root.empty() || line.size() <= document_root.size() ||
      !equal(line.substr(0, document_root.size()), document_root)) {
    return false;
  }
  std::u16string_view rest = line.substr(document_root.size());
  while (true) {
    std::size_t end = rest.find(kSeparator);
    std::u16string_view name = rest.substr(0, end);
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t unit : name) {
      if (IsForbiddenInName(unit)) return false;
    }
    if (end == std::u16string_view::npos) return true;
    // After a trailing separator nothing is left, so the next pass meets an empty name and refuses
    // the line.
    rest.remove_prefix(end + 1);
  }
}

bool IsFullPath(std::u16string_view path) {
  if (path.size() >= 3 && path[1] == u':' && IsSeparator(path[2])) {
    char16_t drive = path[0];
    return (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
  }
  return path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

std::u16string PlainPath(std::u16string_view path) {
  // The longer prefix is tried first because it begins with the shorter one: \\?\UNC\srv\s becomes
  // \\srv\s, where cutting four characters would leave UNC\srv\s.
  if (path.starts_with(kExtendedUnc)) return u"\\\\" + std::u16string(path.substr(8));
  if (path.starts_with(kExtended)) return std::u16string(path.substr(4));
  return std::u16string(path);
}

bool LiesWithin(std::u16string_view path, std::u16string_view folder, FoldedEqual equal) {
  std::u16string plain_path = PlainPath(path);
  std::u16string plain_folder(WithoutTrailingSeparators(PlainPath(folder)));
  if (plain_folder.empty() || plain_path.size() < plain_folder.size()) return false;
  if (!equal(std::u16string_view(plain_path).substr(0, plain_folder.size()), plain_folder)) {
    return false;
  }
  // The match must stop where a name ends: C:\a holds C:\a\x but not C:\ab, whose character at
  // index 4 is b.
  return plain_path.size() == plain_folder.size() || plain_path[plain_folder.size()] == kSeparator;
}

std::u16string_view FolderOf(std::u16string_view path) {
  std::size_t at = path.rfind(kSeparator);
  return at == std::u16string_view::npos ? std::u16string_view{} : path.substr(0, at);
}

bool HasDocumentName(std::u16string_view path) {
  constexpr std::u16string_view kExtension = u".htm";
  std::size_t at = path.find_last_of(u"\\/");
  std::u16string_view name = at == std::u16string_view::npos ? path : path.substr(at + 1);
  // Without this the subtraction below would wrap round for a short name.
  if (name.size() < kExtension.size()) return false;
  std::u16string_view tail = name.substr(name.size() - kExtension.size());
  for (std::size_t i = 0; i < kExtension.size(); ++i) {
    char16_t unit = tail[i];
    // Only ASCII letters fold to the letters of ".htm" in the file system's table.
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    if (unit != kExtension[i]) return false;
  }
  return true;
}
