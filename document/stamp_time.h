// A document's time stamp: its last-write time to the whole second, noted before the document is
// rewritten and given back to all three of its times afterwards.
#pragma once

#include <cstdint>

// A file time counts 100-nanosecond intervals since 1601-01-01 UTC; 0 stands for none.
using FileStamp = std::uint64_t;
inline constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;

// The stamp of a last-write time: the time with the fraction of its second dropped. A time within
// the very first second of 1601 keeps its fraction, since dropping it would give 0, which stands
// for no time at all. Every other time the file system can hold, years past 9999 included, has a
// stamp.
constexpr FileStamp StampOfTime(std::uint64_t last_write) {
  std::uint64_t whole = last_write - last_write % kFileTimeTicksPerSecond;
  return whole > 0 ? whole : last_write;
}
