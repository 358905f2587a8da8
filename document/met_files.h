// The files a run has met, by file number, so that a file reached through two paths (a linked
// folder, a junction, a hard link) is rewritten at most once.
//
// A file number is unique on one volume only: a volume mounted in a folder of the job numbers its
// files anew. A number met again is therefore compared with every earlier file of that number,
// and a file that is none of them is noted beside them. A file system that gives no numbers has
// its files met by their final paths instead, which a linked folder or a junction resolves to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Whether a file number names a file: 0 and all ones are what a file system gives when it has
// no numbers to give.
constexpr bool IsKnownFileNumber(std::uint64_t number) { return number != 0 && number != ~0ull; }

class MetFiles {
 public:
  // Notes the file met by path, whose number is number. False when the same file was met
  // before: is_this_file(earlier_path) tells whether the file met by an earlier path of the same
  // number is this one.
  template <typename IsThisFile>
  bool FirstMeeting(std::uint64_t number, const std::u16string& path, IsThisFile is_this_file) {
    auto [first, last] = paths_.equal_range(number);
    for (auto earlier = first; earlier != last; ++earlier) {
      if (is_this_file(earlier->second)) return false;
    }
    paths_.emplace(number, path);
    return true;
  }

  // Notes the file whose final path, links followed, is final_path. False when a file of that
  // final path was met before; equal compares paths the way the file system compares names.
  template <typename FoldedEqual>
  bool FirstMeetingByName(const std::u16string& final_path, FoldedEqual equal) {
    for (const std::u16string& earlier : names_) {
      if (equal(std::u16string_view(earlier), std::u16string_view(final_path))) return false;
    }
    names_.push_back(final_path);
    return true;
  }

  void Clear() {
    paths_.clear();
    names_.clear();
  }

 private:
  std::unordered_multimap<std::uint64_t, std::u16string> paths_;
  std::vector<std::u16string> names_;
};
