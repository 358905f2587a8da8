/*
 * Computes CRC-32C with the SSE4.2 instruction where an x86-64 processor has it, otherwise from a
 * table built at compile time. The public functions invert the CRC on entry and exit and the
 * helpers work on the inverted state, so either route can continue the other's result.
 */
#include "journal/crc32c.h"

#include <array>
#include <cstring>

namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78;  // reflected Castagnoli polynomial

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    // Entry 128 shifts down to 1 in seven steps, and the eighth gives kPolynomial itself.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? kPolynomial : 0);
    table[i] = crc;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

std::uint32_t Bytewise(const unsigned char* data, std::size_t size, std::uint32_t crc) {
  for (std::size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF];
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t Hardware(const unsigned char* data,
                                                         std::size_t size, std::uint32_t crc) {
  std::uint64_t wide = crc;
  for (; size >= 8; data += 8, size -= 8) {
    std::uint64_t word;
    // Copied because data may not be aligned for a 64-bit read.
    std::memcpy(&word, data, sizeof word);
    wide = __builtin_ia32_crc32di(wide, word);
  }
  // The instruction leaves the upper 32 bits zero, so narrowing loses nothing.
  crc = static_cast<std::uint32_t>(wide);
  for (; size > 0; ++data, --size) crc = __builtin_ia32_crc32qi(crc, *data);
  return crc;
}

bool HasHardwareCrc() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

std::uint32_t Crc32c(std::string_view bytes, std::uint32_t crc) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Undoes the inversion of an earlier call's result; a fresh 0 becomes 0xFFFFFFFF.
  crc = ~crc;
#if defined(__x86_64__)
  if (HasHardwareCrc()) return ~Hardware(data, bytes.size(), crc);
#endif
  return ~Bytewise(data, bytes.size(), crc);
}

std::uint32_t Crc32cByTable(std::string_view bytes, std::uint32_t crc) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return ~Bytewise(data, bytes.size(), ~crc);
}
