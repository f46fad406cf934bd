// Operation info carried by a toolpath's MOP-info record, so that a toolpath
// read on its own still knows its operation's type, stock allowance and
// tolerances.
#pragma once

#include <cstdint>
#include <cstdio>

struct MOPINFO_t {
  int32_t opType;  // the machining operation's type code
  double stockAllowance;
  double insideTolerance;
  double outsideTolerance;
};

// A new zeroed object into *info. 0; -2 for a null address; -7.
[[nodiscard]] int32_t MopInfoCreate(MOPINFO_t** info);
// Frees the object and clears *info; null allowed.
void MopInfoFree(MOPINFO_t** info);
// Every field 0; null allowed.
void MopInfoClear(MOPINFO_t* info);
// Writes int32 1, int32 type and the three doubles (32 bytes).
// 0; -2 for a null object or a stream that cannot be used; -17 on a short write.
[[nodiscard]] int32_t MopInfoWrite(const MOPINFO_t* info, FILE* file);
// Reads that form; any leading version is accepted. 0; -2 for a null object
// or a stream that cannot be used; -18 on a short read (the object then keeps its values).
[[nodiscard]] int32_t MopInfoRead(MOPINFO_t* info, FILE* file);
