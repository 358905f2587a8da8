// Test support for convert/: an independent copy of the code page 858 table, and plain
// reference conversions written step by step as the conversion rules are worded.
// Nothing here uses the production tables or routines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace convert_test {

// The UTF-8 form of every byte 0x00..0xFF, as printed once by Python 3.11:
//   bytes([b]).decode("cp858").encode("utf-8").hex().upper()
// and pasted here. Not the production table (convert/cp858_tables.cpp).
inline constexpr const char* kExpectedUtf8Hex[256] = {
    "00",     "01",     "02",     "03",     "04",     "05",     "06",     "07",      // 0x00
    "08",     "09",     "0A",     "0B",     "0C",     "0D",     "0E",     "0F",      // 0x08
    "10",     "11",     "12",     "13",     "14",     "15",     "16",     "17",      // 0x10
    "18",     "19",     "1A",     "1B",     "1C",     "1D",     "1E",     "1F",      // 0x18
    "20",     "21",     "22",     "23",     "24",     "25",     "26",     "27",      // 0x20
    "28",     "29",     "2A",     "2B",     "2C",     "2D",     "2E",     "2F",      // 0x28
    "30",     "31",     "32",     "33",     "34",     "35",     "36",     "37",      // 0x30
    "38",     "39",     "3A",     "3B",     "3C",     "3D",     "3E",     "3F",      // 0x38
    "40",     "41",     "42",     "43",     "44",     "45",     "46",     "47",      // 0x40
    "48",     "49",     "4A",     "4B",     "4C",     "4D",     "4E",     "4F",      // 0x48
    "50",     "51",     "52",     "53",     "54",     "55",     "56",     "57",      // 0x50
    "58",     "59",     "5A",     "5B",     "5C",     "5D",     "5E",     "5F",      // 0x58
    "60",     "61",     "62",     "63",     "64",     "65",     "66",     "67",      // 0x60
    "68",     "69",     "6A",     "6B",     "6C",     "6D",     "6E",     "6F",      // 0x68
    "70",     "71",     "72",     "73",     "74",     "75",     "76",     "77",      // 0x70
    "78",     "79",     "7A",     "7B",     "7C",     "7D",     "7E",     "7F",      // 0x78
    "C387",   "C3BC",   "C3A9",   "C3A2",   "C3A4",   "C3A0",   "C3A5",   "C3A7",    // 0x80
    "C3AA",   "C3AB",   "C3A8",   "C3AF",   "C3AE",   "C3AC",   "C384",   "C385",    // 0x88
    "C389",   "C3A6",   "C386",   "C3B4",   "C3B6",   "C3B2",   "C3BB",   "C3B9",    // 0x90
    "C3BF",   "C396",   "C39C",   "C3B8",   "C2A3",   "C398",   "C397",   "C692",    // 0x98
    "C3A1",   "C3AD",   "C3B3",   "C3BA",   "C3B1",   "C391",   "C2AA",   "C2BA",    // 0xA0
    "C2BF",   "C2AE",   "C2AC",   "C2BD",   "C2BC",   "C2A1",   "C2AB",   "C2BB",    // 0xA8
    "E29691", "E29692", "E29693", "E29482", "E294A4", "C381",   "C382",   "C380",    // 0xB0
    "C2A9",   "E295A3", "E29591", "E29597", "E2959D", "C2A2",   "C2A5",   "E29490",  // 0xB8
    "E29494", "E294B4", "E294AC", "E2949C", "E29480", "E294BC", "C3A3",   "C383",    // 0xC0
    "E2959A", "E29594", "E295A9", "E295A6", "E295A0", "E29590", "E295AC", "C2A4",    // 0xC8
    "C3B0",   "C390",   "C38A",   "C38B",   "C388",   "E282AC", "C38D",   "C38E",    // 0xD0
    "C38F",   "E29498", "E2948C", "E29688", "E29684", "C2A6",   "C38C",   "E29680",  // 0xD8
    "C393",   "C39F",   "C394",   "C392",   "C3B5",   "C395",   "C2B5",   "C3BE",    // 0xE0
    "C39E",   "C39A",   "C39B",   "C399",   "C3BD",   "C39D",   "C2AF",   "C2B4",    // 0xE8
    "C2AD",   "C2B1",   "E28097", "C2BE",   "C2B6",   "C2A7",   "C3B7",   "C2B8",    // 0xF0
    "C2B0",   "C2A8",   "C2B7",   "C2B9",   "C2B3",   "C2B2",   "E296A0", "C2A0",    // 0xF8
};

inline std::string FromHex(std::string_view hex) {  // "C3 87" or "C387"
  std::string digits;
  for (const char c : hex) {
    if (c != ' ') digits.push_back(c);
  }
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<char>(nibble(digits[i]) * 16 + nibble(digits[i + 1])));
  }
  return bytes;
}

inline std::string ToHex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!hex.empty()) hex.push_back(' ');
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  return hex;
}

// The code point of byte b, decoded from kExpectedUtf8Hex (well-formed UTF-8 of 1 to 3 bytes).
inline std::uint16_t ExpectedUnit(int b) {
  const std::string s = FromHex(kExpectedUtf8Hex[b]);
  const auto c = [&s](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(s[i]));
  };
  switch (s.size()) {
    case 1:
      return static_cast<std::uint16_t>(c(0));
    case 2:
      return static_cast<std::uint16_t>((c(0) & 0x1F) << 6 | (c(1) & 0x3F));
    default:
      return static_cast<std::uint16_t>((c(0) & 0x0F) << 12 | (c(1) & 0x3F) << 6 | (c(2) & 0x3F));
  }
}

// The code points of all 256 bytes, decoded once.
inline const std::array<std::uint16_t, 256>& ExpectedUnits() {
  static const std::array<std::uint16_t, 256> units = [] {
    std::array<std::uint16_t, 256> u{};
    for (int b = 0; b < 256; ++b) u[static_cast<std::size_t>(b)] = ExpectedUnit(b);
    return u;
  }();
  return units;
}

// ByteForUnit as a plain search: the upper byte whose code point is u, or 0.
inline std::uint8_t ReferenceByteForUnitSearch(unsigned u) {
  for (int b = 128; b < 256; ++b) {
    if (ExpectedUnits()[static_cast<std::size_t>(b)] == u) return static_cast<std::uint8_t>(b);
  }
  return 0;
}

// The same search done once for every unit, so that sweeps over millions of inputs stay fast.
inline const std::vector<std::uint8_t>& ReferenceByteForUnitTable() {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(65536, 0);
    for (unsigned u = 0; u < 65536; ++u) t[u] = ReferenceByteForUnitSearch(u);
    return t;
  }();
  return table;
}

// To UTF-8, phase by phase: the UnitString, then its units as UTF-8 by plain arithmetic.
inline std::string ReferenceToUtf8(std::string_view text) {
  std::string units;  // Two bytes per unit, low byte first.
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const unsigned u = b < 128 ? b : ExpectedUnits()[b];
    units.push_back(static_cast<char>(u & 0xFF));
    units.push_back(static_cast<char>(u >> 8));
  }
  std::string result;
  for (std::size_t i = 0; i < units.size(); i += 2) {
    const unsigned u = static_cast<unsigned char>(units[i]) |
                       static_cast<unsigned>(static_cast<unsigned char>(units[i + 1])) << 8;
    if (u <= 127) {
      result.push_back(static_cast<char>(u));
    } else if (u <= 2047) {
      result.push_back(static_cast<char>(0xC0 | (u / 64)));
      result.push_back(static_cast<char>(0x80 | (u & 63)));
    } else {
      result.push_back(static_cast<char>(0xE0 | (u / 4096)));
      result.push_back(static_cast<char>(0x80 | ((u / 64) & 63)));
      result.push_back(static_cast<char>(0x80 | (u & 63)));
    }
  }
  return result;
}

// To code page 850, step by step, with positions counted from 1 and the units kept in a
// UnitString (two bytes each, low byte first, perhaps one lone last byte). Writes the
// result to out (which must hold text.size() bytes) and returns its length; no allocation, so
// that the 2^24 sweep stays fast.
inline std::size_t ReferenceToCp850(std::string_view text, char* out) {
  const std::vector<std::uint8_t>& byte_for_unit = ReferenceByteForUnitTable();
  const long last = static_cast<long>(text.size());
  auto byte_at = [&text](long position) {
    return static_cast<long>(
        static_cast<unsigned char>(text[static_cast<std::size_t>(position - 1)]));
  };
  // Phase 1: the UnitString, two bytes per unit, low byte first, perhaps one lone last byte.
  unsigned char units[64];
  std::size_t unit_bytes = 0;
  std::size_t written = 0;
  // Phase 2, applied to each unit as soon as phase 1 has made it (the phases do not interact).
  auto phase2 = [&]() {
    for (std::size_t i = 0; i < unit_bytes; i += 2) {
      const unsigned u = i + 1 < unit_bytes ? units[i] | static_cast<unsigned>(units[i + 1]) << 8
                                            : units[i];  // a lone last byte: high byte 0
      if (u < 128) {
        out[written++] = static_cast<char>(u);
      } else if (byte_for_unit[u] != 0) {
        out[written++] = static_cast<char>(byte_for_unit[u]);
      } else {
        out[written++] = '?';
      }
    }
    unit_bytes = 0;
  };
  auto write_unit = [&](long value) {  // the low 16 bits, two's complement
    const unsigned u = static_cast<unsigned>(value) & 0xFFFF;
    units[unit_bytes++] = static_cast<unsigned char>(u & 0xFF);
    units[unit_bytes++] = static_cast<unsigned char>(u >> 8);
    if (unit_bytes == sizeof units) phase2();
  };
  long p = 1;
  while (p <= last) {
    const long b1 = byte_at(p);
    long n;
    if (b1 <= 127)
      n = 1;
    else if (b1 <= 191)
      n = 0;
    else if (b1 <= 223)
      n = 2;
    else if (b1 <= 239)
      n = 3;
    else if (b1 <= 247)
      n = 4;
    else if (b1 <= 251)
      n = 5;
    else if (b1 <= 253)
      n = 6;
    else
      n = 0;
    if (n >= 2 && p + n - 1 > last) {
      units[unit_bytes++] = '?';  // one lone byte, and phase 1 ends
      break;
    }
    if (n == 1) {
      write_unit(b1);
      p += 1;
    } else if (n == 2) {
      write_unit((b1 - 192) * 64 + (byte_at(p + 1) - 128));
      p += 2;
    } else if (n == 3) {
      write_unit((b1 - 224) * 4096 + (byte_at(p + 1) - 128) * 64 + (byte_at(p + 2) - 128));
      p += 3;
    } else if (n == 0) {
      write_unit(63);
      p += 1;
    } else {
      write_unit(63);
      p += n;
    }
  }
  phase2();
  return written;
}

inline std::string ReferenceToCp850(std::string_view text) {
  std::string out(text.size(), '\0');
  out.resize(ReferenceToCp850(text, out.data()));
  return out;
}

}  // namespace convert_test
