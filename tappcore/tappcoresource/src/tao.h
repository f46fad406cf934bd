// The slope test: whether one tool position lies in the kind of area a
// finishing operation asks for (steep, shallow, at a level, walls along or
// across a direction). The area scans (taoscan.h) classify every position
// they drop with it.
#pragma once

#include <cstdint>

#include "trace.h"
#include "vec3.h"

struct ARRAY_t;
struct GBUFF_t;
struct MACHCTX_t;
struct PROJECTOR_t;
struct TOOLPOS_t;
struct ZLEVEL_t;

// What passes the test; n is the unit contact normal, t the tool tip.
enum SlopeTestMode : int32_t {
  SLOPE_STEEP = 0,           // n.z < cosine
  SLOPE_WALLS_ACROSS = 1,    // shallow or out of the Z range, or a steep wall across the direction
  SLOPE_WALLS_ALONG = 16,    // shallow or out of the Z range, or a steep wall along the direction
  SLOPE_SHALLOW = 256,       // n.z > cosine
  SLOPE_AT_LEVELS = 4096,    // t.z within 1e-6 of a level's z
};

struct SLOPETEST_t {
  int32_t mode;            // SlopeTestMode
  double tolerance;        // the scan buffer's tolerance
  double cosine;           // cos of the limit angle
  double angle;            // the limit angle in radians
  double direction[3];     // reference direction of the wall modes (x and y only)
  ARRAY_t* positions;      // TOOLPOS_t output of the probing projector
  PROJECTOR_t* projector;  // the probing projector
  ZLEVEL_t* levels;        // levels of SLOPE_AT_LEVELS, or null
  double zMin;             // height range of the wall modes
  double zMax;
};

// A record of the mode with the angle, the full height range and no
// direction, levels or projector.
SLOPETEST_t TaoSlopeTestMake(int32_t mode, double angle);
// 1 when the position with tip and unit normal passes, else 0 (also for a
// null argument).
int32_t TaoSlopeTest(const SLOPETEST_t* test, const POINT3_t* tip, const POINT3_t* normal);
// TaoSlopeTest on a found position; 1 for a position without contact (empty
// space passes every test).
int32_t TaoSlopeTestToolPos(const SLOPETEST_t* test, const TOOLPOS_t* position);

// ---- Slope areas over a height buffer -----------------------------------------
//
// The same test on the nodes of a height buffer of tool-tip heights with
// their contact normals (GBUFF_LAYER_Z and GBUFF_LAYER_NORMAL, a flag array):
// a node without contact passes, as empty space does in the scans, and so
// does a node whose contact lies on a sharp edge (GBUFF_CELL_SHARP), where
// the normal comes from the tool's shape rather than the part. The height
// range is unlimited and there are no levels (SLOPE_AT_LEVELS passes
// nothing). The buffer's tolerance is the test's.

// Sets GBUFF_CELL_MARK_A on every node that passes and clears it on the
// others. The pointer argument is not read. 0; -2 null buffer, a buffer
// without flags or normals.
[[nodiscard]] int32_t TaoMarkSlopeCells(int32_t mode, double angle, const POINT3_t* direction, void* unused,
                                        GBUFF_t* buffer);
// Appends to *regions the closed boundaries (z 0) between passing and
// failing nodes, in the tracer's orientation: each crossed side of a cell
// gets the change point found by dropping the context's tool along it, or
// its midpoint when the drop finds none. Boundaries of an area not above
// TaoScanMinArea (with the buffer's cell) are dropped. 0; -9 without tool,
// part or buffer; -2 a null output, a buffer without flags or normals or
// without positive spacings; the probes' codes (nothing appended on
// failure).
[[nodiscard]] int32_t TaoSlopeRegions(int32_t mode, double angle, const POINT3_t* direction, MACHCTX_t* context,
                                      GBUFF_t* buffer, TRACELISTNODE_t** regions);
// TaoSlopeRegions, then the change points inserted where a boundary cuts
// the corner of a cell (GBuffTraceInsertCrossings at the buffer's tolerance
// and half a cell), z set to 0 and each boundary simplified within 1e-6.
[[nodiscard]] int32_t TaoSlopeRegionsRefined(int32_t mode, double angle, const POINT3_t* direction,
                                             MACHCTX_t* context, GBUFF_t* buffer, TRACELISTNODE_t** regions);
