// The job's identity: that of its DOCUMENT folder, which tells the job however its root is spelt.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

// The serial number of the folder's volume and its 128-bit number on that volume. All zeros when
// it could not be told.
struct JobIdentity {
  std::uint64_t volume = 0;
  std::array<unsigned char, 16> number{};
  bool Known() const {
    return volume != 0 ||
           std::any_of(number.begin(), number.end(), [](unsigned char b) { return b != 0; });
  }
  bool operator==(const JobIdentity&) const = default;
};
