/*
 * Draws pseudo-random list numbers from a seed made of the time of day.
 */
#include "batch/list_name.h"

#include <bit>

namespace listname {

std::uint32_t Seed(unsigned hour, unsigned minute, unsigned second, unsigned millisecond) {
  std::uint32_t since_midnight = hour * 3600000u + minute * 60000u + second * 1000u + millisecond;
  return std::bit_cast<std::uint32_t>(static_cast<float>(since_midnight));
}

std::uint32_t NextNumber(std::uint32_t& state) {
  state = state * 134775813u + 1u;
  // state >> 1 is below 2^31, so the shifted product is 0 to 99999998.
  std::uint64_t scaled = std::uint64_t{state >> 1} * 99999999u;
  return static_cast<std::uint32_t>(scaled >> 31) + 1u;
}

}  // namespace listname
