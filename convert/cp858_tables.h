// The code page 858 tables (private to convert/). The data is generated into cp858_tables.cpp
// by scripts/gen-cp858-tables.py; see there for how each table is laid out.
#pragma once

#include <cstdint>

namespace cp858 {

// The UTF-8 form of one byte: bytes[0..length) are the UTF-8 bytes, the rest zero. Four bytes
// in all, so the fast path can store a whole entry and then advance by length.
struct Utf8Entry {
  std::uint8_t bytes[3];
  std::uint8_t length;
};
static_assert(sizeof(Utf8Entry) == 4);

inline constexpr int kUnitPageCount = 5;

extern const std::uint16_t ByteToUnitTable[128];
extern const Utf8Entry ByteToUtf8Table[256];
extern const std::uint8_t UnitPageIndex[256];
extern const std::uint8_t UnitBytePages[kUnitPageCount][256];

// The code page byte of unit u, or 0 when there is none (also for every u below 128).
inline std::uint8_t LookUpUnit(std::uint16_t u) {
  return UnitBytePages[UnitPageIndex[u >> 8]][u & 0xFF];
}

}  // namespace cp858
