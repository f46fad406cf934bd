// Stocks: the material an operation cuts. This module holds, so far, the
// snapshot records: each names the file that keeps one saved state of a
// stock's cut simulation. Every stock, operation and set-up owns one; the
// simulation names and fills it when it saves a state.
#pragma once

#include <cstdint>

#include "owned.h"

struct STOCK_t;

// Units of a snapshot's file name, its terminator included.
inline constexpr int32_t STOCK_SNAPSHOT_NAME_SIZE = 1026;

struct CUTSIMSNAPSHOT_t {
  STOCK_t* stock;  // the stock whose state the file holds; null while unset; not owned
  int32_t stamp;   // change stamp of the saved state
  char16_t fileName[STOCK_SNAPSHOT_NAME_SIZE];  // the snapshot file; empty while none
};

// A zeroed record into *snapshot. 0; -2 for a null address; -7 (*snapshot untouched).
[[nodiscard]] int32_t StockSnapshotCreate(CUTSIMSNAPSHOT_t** snapshot);
// Removes the snapshot file when the record names one, frees the record and
// clears *snapshot; null allowed. A file that cannot be removed stays.
void StockSnapshotFree(CUTSIMSNAPSHOT_t** snapshot);
using StockSnapshotPtr = Owned<CUTSIMSNAPSHOT_t, StockSnapshotFree>;
// Removes the named file when it exists, clears stock and stamp and keeps the
// name; null allowed.
void StockSnapshotReset(CUTSIMSNAPSHOT_t* snapshot);
// 1 when the record names a file and that file exists, else 0 (also for null).
int32_t StockSnapshotFileExists(const CUTSIMSNAPSHOT_t* snapshot);
