#include "journal/crc32c.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(Crc32c, GivesTheCastagnoliCheckValues) {
  // The check value of the CRC-32C catalogue entry, and the iSCSI test vectors of RFC 3720, B.4.
  EXPECT_EQ(Crc32c("123456789"), 0xE3069283u);
  EXPECT_EQ(Crc32c(std::string(32, '\0')), 0x8A9136AAu);
  EXPECT_EQ(Crc32c(std::string(32, '\xFF')), 0x62A8AB43u);
  EXPECT_EQ(Crc32c(""), 0u);
}

TEST(Crc32c, TheProcessorsInstructionAndTheTableAgreeInPiecesAndWhole) {
  std::mt19937 random(850);
  std::string bytes(4099, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 63u, 64u, 4099u}) {
    std::string_view text = std::string_view(bytes).substr(0, size);
    EXPECT_EQ(Crc32c(text), Crc32cByTable(text)) << size;
    for (std::size_t cut = 0; cut <= size; cut += 3) {
      EXPECT_EQ(Crc32c(text.substr(cut), Crc32c(text.substr(0, cut))), Crc32c(text)) << cut;
    }
  }
}

}  // namespace
