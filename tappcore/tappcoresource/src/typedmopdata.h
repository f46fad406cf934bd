// Data objects that a machining operation carries for its type. The only
// kind so far is the hole-making data, which every hole-making operation
// gets (the defaults when none is given).
#pragma once

#include <cstdint>
#include <cstdio>

class CTypedMOpData {
 public:
  virtual ~CTypedMOpData() = default;
  // A new object of the same class with the same values; null when out of memory.
  [[nodiscard]] virtual CTypedMOpData* Clone() const = 0;
  [[nodiscard]] virtual int32_t GetTypeId() const = 0;
  [[nodiscard]] virtual int32_t Write(FILE* file) const = 0;
  [[nodiscard]] virtual int32_t Read(FILE* file) = 0;

 protected:
  CTypedMOpData() = default;
  CTypedMOpData(const CTypedMOpData&) = default;
  CTypedMOpData& operator=(const CTypedMOpData&) = default;
};

// Type id of CHoleMakingMOpData.
inline constexpr int32_t TYPEDMOPDATA_HOLE_MAKING = 1;

// Record (little-endian, 24 bytes): int32 version 1; then five 4-byte values:
// setting1; setting2 as an int32 whose low byte is the flag; setting3; the
// low-order 4 bytes of the bit pattern of setting4; setting5 as an int32
// whose low byte is the flag. The record keeps only half of setting4: a read
// replaces its low-order half and leaves the high-order half the object had.
class CHoleMakingMOpData : public CTypedMOpData {
 public:
  CHoleMakingMOpData() = default;
  CHoleMakingMOpData(const CHoleMakingMOpData&) = default;
  CHoleMakingMOpData& operator=(const CHoleMakingMOpData&) = default;

  [[nodiscard]] CTypedMOpData* Clone() const override;
  [[nodiscard]] int32_t GetTypeId() const override { return TYPEDMOPDATA_HOLE_MAKING; }
  // 0; -8 for a null file; -17.
  [[nodiscard]] int32_t Write(FILE* file) const override;
  // 0; -8 for a null file; -18 on a short read or a version other than 1
  // (after reading only the version). A failed read changes nothing.
  [[nodiscard]] int32_t Read(FILE* file) override;

  int32_t setting1 = 1;
  bool setting2 = true;
  int32_t setting3 = 3;
  double setting4 = 3.0;
  bool setting5 = false;
};
