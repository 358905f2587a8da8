// What a recorded document found after a run stopped part way looks like, against the original
// text that the journal kept and the converted text that the rewrite was writing.
#pragma once

#include <cstdint>
#include <string_view>

enum class FoundState {
  kOriginal,     // the rewrite had not begun
  kConverted,    // the rewrite was complete
  kInterrupted,  // a mix of the two at their own offsets, as a write, a cut or the putting
                 // back of the original leaves it when it does not finish, or sector by sector,
                 // with zeros, as a power cut leaves it: the original must be put back
  kOther,        // changed since by someone else: not the journal's to put back
};

// Tells the state from the three texts given piece by piece, so that documents of any size are
// told in bounded memory. Each call of Feed gives the next piece of the found text and, at the
// same offset, the pieces of the original and the converted text (each cut short at its own end,
// or empty past it).
class FoundStateScan {
 public:
  // written_whole: the record says the converted text was written whole before the run stopped.
  // A kill leaves the system's cache as it was, so the document was then its converted text,
  // and only a power cut can have torn it since: at the length of either text, sector by sector.
  FoundStateScan(std::uint64_t found_size, std::uint64_t original_size,
                 std::uint64_t converted_size, bool written_whole = false);
  void Feed(std::string_view found, std::string_view original, std::string_view converted);
  // The state, once the whole found text has been fed.
  FoundState Result() const;

 private:
  // Every write of a rewrite starts at the first byte: the converted text over the original, and,
  // when that fails or is undone, the original over whatever is there. A kill at any moment thus
  // leaves the original up to a, the converted text from a up to e, and the original again from
  // e to the end, at the same offsets (any part may be empty). Greedy matching finds such a split
  // whenever there is one: these are its phases.
  enum class Phase { kOriginalHead, kConvertedMiddle, kOriginalTail, kNone };

  std::uint64_t found_size_, original_size_, converted_size_;
  bool written_whole_;
  std::uint64_t at_ = 0;  // how much of the found text has been fed
  bool equals_original_, equals_converted_;
  Phase phase_ = Phase::kOriginalHead;
  // A power cut leaves each 512-byte sector the original's, the converted text's or zeros: what
  // the current sector may still be, and whether every sector so far was one of them.
  bool sector_original_ = true, sector_converted_ = true, sector_zeros_ = true;
  bool sectors_mix_ = true;
};

// The same for texts held whole in memory.
FoundState ClassifyFoundDocument(std::string_view found, std::string_view original,
                                 std::string_view converted, bool written_whole = false);
