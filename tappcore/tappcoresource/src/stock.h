// Stocks: the material an operation cuts. This module holds, so far, the
// stock record with its box query in a frame, and the snapshot records:
// each names the file that keeps one saved state of a stock's cut
// simulation. Every stock, operation and set-up owns one; the simulation
// names and fills it when it saves a state.
#pragma once

#include <cstdint>

#include "box.h"
#include "frame.h"
#include "mathutil.h"
#include "owned.h"
#include "trace.h"

struct GEOM_t;
struct GBUFF_t;
struct CUTSIM_t;
struct CUTSIMSNAPSHOT_t;

// Stock kinds (STOCK_t::type).
enum StockType : int32_t {
  STOCK_BOX = 1,
  STOCK_BOX_GROWN_2 = 2,
  STOCK_BOX_GROWN_3 = 3,
  STOCK_PART_OFFSET = 4,  // the part offset by `offset`; no shape of its own
  STOCK_SHAPE_5 = 5,
  STOCK_EXTRUDED_CURVES = 6,
  STOCK_SHAPE_7 = 7,
  STOCK_SHAPE_8 = 8,
  STOCK_REVOLVED_9 = 9,
  STOCK_REVOLVED_10 = 10,
  STOCK_REVOLVED_11 = 11,
  STOCK_REVOLVED_12 = 12,
};

// Units of the work file's path, its terminator included.
inline constexpr int32_t STOCK_PATH_SIZE = 1024;

// A stock model: its shape, box, units, the settings of its simulation
// model, the cut-simulation record and its snapshots. It owns shape,
// cutSim, profile, snapshot and (with ownsOffsetGrid) offsetGrid.
struct STOCK_t {
  int32_t type;              // StockType
  int32_t metric;            // 1 millimetres, 0 inches
  int32_t quality;           // simulation quality of the last model build
  int32_t manualResolution;  // non-zero: resolution is the model's cell size
  double resolution;
  BOX_t box;
  POINT3_t margins;  // types 1 to 3
  double offset;     // type 4: distance from the part
  GEOM_t* shape;
  double zBottom;  // type 6
  double zTop;
  CUTSIM_t* cutSim;
  int32_t stamp;       // UidGetNext when made, built or moved
  int32_t modelValid;  // 1 once made or built; 2: its boxes are taken in world coordinates
  char16_t path[STOCK_PATH_SIZE];  // the work file; empty when none
  TRACE_t* profile;                // revolved kinds
  GBUFF_t* offsetGrid;             // type 4
  int32_t ownsOffsetGrid;
  CUTSIMSNAPSHOT_t* snapshot;         // owned
  CUTSIMSNAPSHOT_t* currentSnapshot;  // not owned
};

// The stock's box in the frame (world for null) into *out, made empty first.
// Type 4: the part box when given, else the shape's box in the frame (the
// empty box without a shape), grown by `offset` on every side; the part box
// is taken as it stands. Other types: the shape's box in the frame. 0; -2
// for a null stock or out, and for a stock of another type without a shape.
[[nodiscard]] int32_t StockGetBoxInFrame(const FRAME_t* frame, const BOX_t* partBox, const STOCK_t* stock, BOX_t* out);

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

// *box = the shape's box when modelValid is set and the stock has a shape;
// otherwise *box is left as it was (the simulated stock's bounds are not kept
// yet). Null stock or box: nothing. 0.
int32_t StockGetBox(const STOCK_t* stock, BOX_t* box);
