/*
 * Checks that generated ids are well-formed and distinct, that null output is refused, and that
 * comparison covers the whole GUID. RfcBytes flattens a GUID into an array, which gives the set of
 * seen ids an ordering and shows the version nibble in its byte position.
 */
#include "winguid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

namespace {

// The 16 bytes in the order the RFC numbers them (Data1..Data3 big-endian).
std::array<uint8_t, 16> RfcBytes(const GUID& guid) {
  std::array<uint8_t, 16> bytes{};
  // Shifts of 24, 16, 8 and 0 put the top byte first: 0x01020304 gives 1, 2, 3, 4 on any host.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(guid.Data1 >> (24 - 8 * i));
  bytes[4] = static_cast<uint8_t>(guid.Data2 >> 8);
  bytes[5] = static_cast<uint8_t>(guid.Data2);
  bytes[6] = static_cast<uint8_t>(guid.Data3 >> 8);
  bytes[7] = static_cast<uint8_t>(guid.Data3);
  std::memcpy(bytes.data() + 8, guid.Data4, 8);
  return bytes;
}

TEST(WinGuid, ThousandIdsAreDistinctVersionFourWithRfcVariant) {
  std::set<std::array<uint8_t, 16>> seen;
  for (int i = 0; i < 1000; ++i) {
    GUID guid{};
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    EXPECT_EQ(guid.Data3 >> 12, 4) << "version nibble tops Data3";
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80) << "RFC 4122 variant";
    const auto bytes = RfcBytes(guid);
    EXPECT_EQ(bytes[6] >> 4, 4);
    EXPECT_TRUE(seen.insert(bytes).second) << "id " << i << " repeats an earlier one";
  }
}

TEST(WinGuid, NullOutputIsRefused) { EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG); }

TEST(WinGuid, EqualityComparesEveryField) {
  const GUID base{0x01020304u, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  EXPECT_TRUE(GuidEqual(base, base));
  // Fields 0 to 2 are the integers and 3 to 10 the bytes Data4[0] to Data4[7]; a single flipped
  // bit in any must break equality.
  for (int field = 0; field < 11; ++field) {
    GUID other = base;
    if (field == 0) other.Data1 ^= 0x80000000u;
    if (field == 1) other.Data2 ^= 1;
    if (field == 2) other.Data3 ^= 0x100;
    if (field >= 3) other.Data4[field - 3] ^= 0x40;
    EXPECT_FALSE(GuidEqual(base, other)) << "field " << field;
  }
}

}  // namespace
