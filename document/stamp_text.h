// The text of a file time stamp: 14 digits, YYYYMMDDhhmmss, in coordinated universal time, to
// the whole second.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The zero point of the platform's file time: the stamp of a file whose time could not be read.
// Applying it changes nothing.
inline constexpr std::string_view kNoStamp = "16010101000000";

struct StampFields {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
};

// Each field as decimal digits, filled on the left with zeros: the year to four digits, the
// others to two. Fractions of a second are not part of the fields, so they are dropped, never
// rounded. A year past 9999 does not fit the stamp and gives kNoStamp.
std::string FormatStamp(const StampFields& fields);

// Reads the fields back by fixed positions: 1-4 year, 5-6 month, 7-8 day, 9-10 hour, 11-12
// minute, 13-14 second. Of a shorter stamp a field is read from the characters that exist, and a
// field with none is 0; the digits of a field are read up to its first non-digit.
StampFields ParseStamp(std::string_view stamp);
