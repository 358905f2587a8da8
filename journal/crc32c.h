// CRC-32C (Castagnoli), the checksum that tells a journal record written whole from one that a
// crash or a power cut left torn. Uses the processor's CRC instruction where it has one.
#pragma once

#include <cstdint>
#include <string_view>

// The CRC of bytes, continued from crc (0 for a fresh start): Crc32c(b, Crc32c(a)) is the CRC of
// a followed by b.
std::uint32_t Crc32c(std::string_view bytes, std::uint32_t crc = 0);

// The same by table lookup alone, which Crc32c falls back to: tests check the two agree.
std::uint32_t Crc32cByTable(std::string_view bytes, std::uint32_t crc = 0);
