// Stocks: the material an operation cuts. This module makes, copies, moves
// and frees stocks of twelve kinds, answers their box, radius and extent
// queries, builds their height-grid simulation model, and keeps the
// height-map file, the own engine's snapshot of the simulated state. It also
// holds the snapshot records: each names the file that keeps one saved state
// of a stock's cut simulation. Every stock, operation and set-up owns one;
// the simulation names and fills it when it saves a state.
//
// Work file: a stock removes the file named by `path` when it is freed only
// when StockCreate made it with that path (ownsPath). Copies, snapshot
// stocks and stocks read from an archive carry the path and never remove it.
#pragma once

#include <cstdint>
#include <cstdio>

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
  int32_t ownsPath;                   // 1: StockFree removes the work file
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
// otherwise the simulated stock's bounds (CutSimGetBounds), and *box as it
// was without a simulation record. Null stock or box: nothing. 0.
int32_t StockGetBox(const STOCK_t* stock, BOX_t* box);

// ---- Making and freeing ---------------------------------------------------------

// Makes a stock of the type (StockType; any other value gives a stock of
// type, units and path alone). Box for types 1 to 4, margins for 1 to 3,
// offset for 4, shape for 5, 7, 8 (taken over, also when the call fails),
// zRange and curves for 6, curves for 9 to 12. path (not null, empty for
// none) must fit STOCK_PATH_SIZE; the stock owns that work file. 0; -2 a
// missing argument, a path too long, box extents below 1e-6; -9 missing
// curves; -7; errors of the shape builders. *out set only on success.
[[nodiscard]] int32_t StockCreate(int32_t metric, int32_t type, const BOX_t* box, const POINT3_t* margins,
                                  const double* offset, GEOM_t* shape, TRACELISTNODE_t* curves,
                                  const double zRange[2], const char16_t* path, STOCK_t** out);
// A deep copy: settings, box, path (not owned), profile and the shape's
// meshes in a new container; no simulation record or offset grid, an empty
// snapshot record, a fresh stamp. 0; -2 null stock or out; -7; errors of the
// copies. *out set only on success.
[[nodiscard]] int32_t StockCopy(const STOCK_t* stock, STOCK_t** out);
// Frees shape, simulation record, the offset grid when owned, profile,
// snapshot record (its file removed), the work file when owned, the stock;
// *stock becomes null. Null accepted.
void StockFree(STOCK_t** stock);
using StockPtr = Owned<STOCK_t, StockFree>;
// Removes the file when owner is set and path is not empty; nothing else is
// done to it. 0.
int32_t StockDeleteFile(int32_t owner, const char16_t* path);

// The closed lathe profile and the shape it turns about the X axis, from one
// planar trace. Both outputs null first and on failure. 0; -63 no curves or
// more than one; -4 not planar; -2 null outputs; errors of the steps.
[[nodiscard]] int32_t StockRevolveProfile(TRACELISTNODE_t* curves, TRACE_t** profile, GEOM_t** shape);
// The solid between zRange[0] and zRange[1] over the regions of closed curves
// in a plane perpendicular to Z; material inside a hole (an island, and what
// lies inside that at any depth) is kept. 0; -2 null argument; -1 a zero Z
// range or curves outside such a plane; errors of the steps. *shape set only
// on success.
[[nodiscard]] int32_t StockBuildExtrudedShape(const double zRange[2], TRACELISTNODE_t* curves, GEOM_t** shape);
// A lathe half-profile of a bar (axis from origin along u, radius along v)
// with an optional step of stepRadius over the first stepLength. Open; runs
// from origin along the axis. 0; -2 null argument; -7.
[[nodiscard]] int32_t StockMakeBarProfile(const POINT3_t* origin, const POINT3_t* u, const POINT3_t* v,
                                          double stepRadius, double stepLength, double radius, double length,
                                          TRACE_t** out);

// ---- Simulation model -----------------------------------------------------------

// Nodes a simulation grid may have; a finer cell fails with -7 before any
// grid is allocated.
inline constexpr double STOCK_MAX_GRID_NODES = 1e8;
// The cell-size cap read from the environment (its absolute value, C locale).
inline constexpr char16_t STOCK_RESOLUTION_VARIABLE[] = u"TMILL_VOXEL_RESOLUTION";
// The cell size the cap may not go below (a length).
inline constexpr double STOCK_MIN_CELL = 1e-6;

// Builds the height-grid model of the stock into *out (frame: the shape, or
// for type 4 the part, is taken into it for the build and back after). Stores
// quality, manual and resolution in the stock; on success modelValid 1 and a
// new stamp. 0; -2 null stock or out, no shape, type 4 with an offset 0 or
// not finite; -7 (also for a grid above STOCK_MAX_GRID_NODES); errors of the
// grid builders.
[[nodiscard]] int32_t StockBuildSimModel(const FRAME_t* frame, int32_t metric, uint8_t manual, int32_t quality,
                                         double resolution, GEOM_t* part, STOCK_t* stock, GBUFF_t** out);
// The cell size for the box: a base by the larger XY side and the units,
// divided by quality / 3 (quality clamped to 1..10), kept to 250..750 cells
// along that side. 0; -2 null box or cell.
[[nodiscard]] int32_t StockSimResolution(int32_t metric, int32_t quality, const BOX_t* box, double* cell);

// ---- Queries --------------------------------------------------------------------

// Type 4: partRadius + offset; else the largest distance of a shape vertex
// from the axis line (0 without meshes). *radius 0 first. 0; -2 null
// stock or radius, a stock of another type without shape.
[[nodiscard]] int32_t StockGetRadius(const STOCK_t* stock, const POINT3_t* axisOrigin, const POINT3_t* axisDirection,
                                     double partRadius, double* radius);
// minPar := +DBL_MAX, maxPar := -DBL_MAX; over the shape's meshes radius is
// raised to the largest distance from the axis line and the parameters
// widened (lengths of the direction). Nothing else for a null stock or a
// stock without shape. 0; -2 null outputs.
[[nodiscard]] int32_t StockGetAxisExtent(const STOCK_t* stock, const POINT3_t* axisOrigin,
                                         const POINT3_t* axisDirection, double* radius, double* minPar,
                                         double* maxPar);
// modelValid; 0 for null.
int32_t StockIsModelValid(const STOCK_t* stock);
// 1 for types 9 to 12, else 0.
int32_t StockTypeIsRevolved(int32_t type);

// ---- Moving ---------------------------------------------------------------------

// Moves shape, profile and box by v; the simulated stock by v expressed along
// the simulation frame's axes (a displacement: rotated, never shifted by the
// origin) and an owned offset grid by v; new stamp. Null stock or v: nothing.
void StockTranslate(void* context, STOCK_t* stock, const POINT3_t* v);
// Moves shape, offset grid (owned or not), profile and box by v; no stamp,
// no simulation. Null stock or v: nothing.
void StockTranslateShape(void* context, STOCK_t* stock, const POINT3_t* v);
// Shape (its box becomes the stock box) and profile into (mode 0) or out of
// (mode 1) the frame. Null stock or frame: nothing.
void StockTransform(int32_t mode, STOCK_t* stock, const FRAME_t* frame);

// ---- Snapshots --------------------------------------------------------------------

// 0 when the record has a stock with a simulation record whose stamp is the
// record's and its file exists; else 1 (null included).
int32_t StockSnapshotIsStale(const CUTSIMSNAPSHOT_t* snapshot);
// A type-5 stock shaped as the simulated material at the snapshot, exported
// to stlPath and read back by its kind (ASCII or binary); the stock's
// current snapshot is restored after. 0; -2 null stock, snapshot record or
// at; errors of the restore, the export, the reader and StockCreate.
[[nodiscard]] int32_t StockCreateFromSnapshot(double quality, const char16_t* stlPath, STOCK_t* stock,
                                              CUTSIMSNAPSHOT_t* at, STOCK_t** out);
// The section of the simulated material at the snapshot (only engine 1 has
// one). 0; -2 null stock, snapshot record or at; -9 no simulation record;
// errors of the restore and the section.
[[nodiscard]] int32_t StockSectionAtSnapshot(const POINT3_t* planePoint, const POINT3_t* planeNormal, STOCK_t* stock,
                                             CUTSIMSNAPSHOT_t* at, TRACELISTNODE_t** out);

// ---- Height-map file ----------------------------------------------------------------
//
// The own engine's snapshot of the simulated grid, little-endian: int32
// stamp, N float32 heights, N int32 flags, int32 hasDisplay and, when 1, 6N
// surface and 6N floor (u, v) float32 pairs, float64 minZ and maxZ and the
// int32 display stamp (N = nx ny, index ix ny + iy). No dimensions: the
// reader takes them from the grid it fills.

// The stock's simulated grid into the file, through a temporary file beside
// it renamed over the name once every byte is written: a failure leaves no
// file of that name (or the previous one). 0 (also for a null stock); -2 no
// record or grid, or a null name; -17.
[[nodiscard]] int32_t StockWriteHeightMap(const STOCK_t* stock, const char16_t* fileName);
// The file back into the stock's grid; the grid changes only once its
// stamp, heights and flags were read whole. The display data is read only
// when the grid has its own, straight into it: a failure there leaves it
// marked for recomputing (valid 0). 0 (also for
// a null stock); -2 no record or grid, a null name or no such file; -18; -7.
[[nodiscard]] int32_t StockReadHeightMap(STOCK_t* stock, const char16_t* fileName);
// Stamp, heights and flags (no display data) at the stream's position.
// 0 (null stock); -2 null stream or no grid; -17 / -18 (the grid unchanged
// by a failed read); -7.
[[nodiscard]] int32_t StockWriteHeightMapStream(const STOCK_t* stock, FILE* stream);
[[nodiscard]] int32_t StockReadHeightMapStream(STOCK_t* stock, FILE* stream);
