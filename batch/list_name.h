// The name of the run's transient list file: a pseudo-random number drawn from the time of day.
#pragma once

#include <cstdint>

namespace listname {

// The generator's seed: the bit pattern of the single-precision number nearest to the
// milliseconds since local midnight.
std::uint32_t Seed(unsigned hour, unsigned minute, unsigned second, unsigned millisecond);

// Advances the generator and returns the next list number, 1 to 99999999.
std::uint32_t NextNumber(std::uint32_t& state);

}  // namespace listname
