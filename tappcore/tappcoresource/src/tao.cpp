/*
 * Decides whether a tool position or a height-buffer node lies in a steep, shallow, level or wall
 * area, and turns that decision over a whole buffer into marks or closed boundaries. The
 * single-position test underlies both: callbacks apply it to stored normals to classify nodes, and
 * to tool drops to place the crossings between them. One test record is shared by the node test,
 * the crossing probes and the refinement, so the projector has to be attached to it before tracing
 * starts. Boundaries are built in a local list and reach the caller only in the last step.
 */
#include "tao.h"

#include <cfloat>
#include <cmath>

#include "error.h"
#include "gbuff.h"
#include "gbufftrace.h"
#include "ownedtracelist.h"
#include "proj.h"
#include "tah.h"
#include "taoscan.h"
#include "tpos.h"
#include "traceclean.h"
#include "tracemeasure.h"
#include "tracetransform.h"

namespace {

constexpr double kLevelMatch = 1e-6;       // a tip this close to a level lies on it
constexpr double kHorizontalNormal = 1e-14;  // shorter horizontal parts of a normal have no direction
// Slightly below cos 45 degrees = 0.7071, so a wall at exactly 45 degrees counts as along the
// direction.
constexpr double kWallCosine = 0.707;      // about 45 degrees between a wall's facing and the direction

// The levels form a circular list.
bool AtSomeLevel(const ZLEVEL_t* levels, double z) {
  if (levels == nullptr) return false;
  const ZLEVEL_t* level = levels;
  // The body runs before the comparison because the walk starts at the node that also ends it.
  do {
    if (std::fabs(level->z - z) <= kLevelMatch) return true;
    level = level->next;
  } while (level != levels && level != nullptr);
  return false;
}

constexpr double kRefinedSimplify = 1e-6;  // length: the refined boundaries are simplified within it

// The test of the height-buffer variant and the first failure of its
// probes: the tracer's point callback tells only whether it succeeded.
struct SlopeGrid {
  SLOPETEST_t test;
  int32_t status = 0;
};

SLOPETEST_t GridTest(int32_t mode, double angle, const POINT3_t* direction, const GBUFF_t* buffer) {
  SLOPETEST_t test = TaoSlopeTestMake(mode, angle);
  test.tolerance = buffer->tolerance;
  if (direction != nullptr) {
    test.direction[0] = direction->x;
    test.direction[1] = direction->y;
    test.direction[2] = direction->z;
  }
  return test;
}

TAOSCANLATTICE_t LatticeOf(const GBUFF_t* buffer) { return {buffer->xmin, buffer->ymin, buffer->dx, buffer->dy}; }

bool GridUsable(const GBUFF_t* buffer) { return buffer->flags != nullptr && buffer->normals != nullptr; }

// The slope test on node (ix, iy) (GBuffMarkFn over a SLOPETEST_t).
int32_t CellTest(void* object, GBUFF_t* buffer, int32_t ix, int32_t iy) {
  const auto* test = static_cast<const SLOPETEST_t*>(object);
  const int64_t k = GBuffIndex(buffer, ix, iy);
  const int32_t flags = buffer->flags[k];
  // Decided before the normal is read, so these nodes pass in every mode, steep and shallow alike.
  if ((flags & GBUFF_CELL_HAS_Z) == 0 || (flags & GBUFF_CELL_SHARP) != 0) return 1;
  const POINT3_t tip{buffer->xmin + ix * buffer->dx, buffer->ymin + iy * buffer->dy,
                     buffer->z != nullptr ? static_cast<double>(buffer->z[k]) : 0.0};
  return TaoSlopeTest(test, &tip, &buffer->normals[k]);
}

// The crossing of side 1 to 4 of cell (ix, iy) (from corner side - 1 to
// corner side mod 4, counter-clockwise from the lower left): the change
// point of a drop along the side, else its midpoint; z 0, tagged with its
// nearest node (GBuffPointFn over a SlopeGrid).
int32_t SidePoint(void* object, GBUFF_t* buffer, int32_t ix, int32_t iy, int32_t side, TRACE_t** ring) {
  auto* grid = static_cast<SlopeGrid*>(object);
  // After a failure further calls do nothing, so status keeps the first code for SlopeRegions to
  // return.
  if (grid->status != 0) return 0;
  constexpr int32_t kCornerX[4] = {0, 1, 1, 0}, kCornerY[4] = {0, 0, 1, 1};
  // Side 1 runs from corner 0 to 1, the lower edge; side 4 runs from corner 3 to 0, down the left
  // edge.
  const int32_t from = (side + 3) % 4, to = side % 4;
  const double x0 = buffer->xmin + ix * buffer->dx, y0 = buffer->ymin + iy * buffer->dy;
  POINT3_t a{x0 + kCornerX[from] * buffer->dx, y0 + kCornerY[from] * buffer->dy, 0};
  POINT3_t b{x0 + kCornerX[to] * buffer->dx, y0 + kCornerY[to] * buffer->dy, 0};
  POINT3_t point{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0};
  POINT3_t change{};
  const int32_t found = TaoScanFindChange(&grid->test, &a, &b, &change);
  if (found < 0) {
    grid->status = found;
    return 0;
  }
  // Only x and y are taken: the change point carries the tip height, while the boundary lies at z
  // 0.
  if (found == 1) {
    point.x = change.x;
    point.y = change.y;
  }
  const int32_t appended = TraceAppendPoint(&point, ring);
  if (appended != 0) {
    grid->status = appended;
    return 0;
  }
  const TAOSCANLATTICE_t lattice = LatticeOf(buffer);
  // The ring is circular, so the node before the first is the vertex just appended. The refinement
  // relies on its tag: between (3, 4) and (4, 5) the differences add up to 2, which makes
  // TaoScanSegmentChanges report the segment.
  TaoScanTagVertex(&lattice, TraceNodeVertex(BsListPrev((*ring)->first)));
  return 1;
}

int32_t SlopeRegions(bool refined, int32_t mode, double angle, const POINT3_t* direction, MACHCTX_t* context,
                     GBUFF_t* buffer, TRACELISTNODE_t** regions) {
  if (context == nullptr || context->tool == nullptr || context->part == nullptr || buffer == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  // The negated comparisons also reject a NaN spacing.
  if (regions == nullptr || !GridUsable(buffer) || !(buffer->dx > 0) || !(buffer->dy > 0)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  SlopeGrid grid{GridTest(mode, angle, direction, buffer)};
  TAOSCANPROBE_t probe;
  // The test gets plain pointers to the projector and position array that probe owns, so probe
  // must outlive both the tracing and the refinement.
  ERR_PASS(TaoScanProbeCreate(context, &grid.test, &probe));
  TraceListPtr traces;
  ERR_PASS(GBuffTraceContoursAtValue(buffer, &grid.test, CellTest, &grid, SidePoint, OwnedOut(traces)));
  // SidePoint can answer only 0 or 1, so its real code surfaces here when the tracer itself
  // reports success.
  ERR_PASS(grid.status);
  ERR_PASS(TraceListForEach(traces.get(), [](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace != nullptr && node->trace->first != nullptr) ERR_PASS(TraceClose(node->trace));
    return 0;
  }));
  // With both spacings 0.2 and a tip radius of 3, the area limit is max(0.3 * 0.3, 5 * 0.2 * 0.2)
  // = 0.2.
  const double cell = 0.5 * (buffer->dx + buffer->dy);
  (void)TraceListKeepAreaRange(TaoScanMinArea(context->tool, cell), nullptr, OwnedOut(traces));  // always 0
  if (refined && traces.get() != nullptr) {
    POINT3_t point{};
    ERR_PASS(TraceListForEach(traces.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      ERR_PASS(GBuffTraceInsertCrossings(buffer->tolerance, cell / 2, &grid.test, TaoScanProbePoint, nullptr,
                                         TaoScanInsertVertex, nullptr, TaoScanSegmentChanges, &point, &node->trace));
      // The flags mark inserted vertices so that segments touching them are not probed again; they
      // must stay until the insertion returns.
      TraceSetVertexFlags(0, node->trace);
      TraceForEachVertex(node->trace, [](TRACEVERTEX_t& v) { v.z = 0; });
      return 0;
    }));
    ERR_PASS(TraceListSimplify(kRefinedSimplify, nullptr, nullptr, OwnedOut(traces)));
  }
  OwnedTraceListHandOver(&traces, regions);
  return 0;
}

}  // namespace

SLOPETEST_t TaoSlopeTestMake(int32_t mode, double angle) {
  SLOPETEST_t test{};
  test.mode = mode;
  test.angle = angle;
  test.cosine = std::cos(angle);
  test.zMin = -DBL_MAX;
  test.zMax = DBL_MAX;
  return test;
}

int32_t TaoSlopeTest(const SLOPETEST_t* test, const POINT3_t* tip, const POINT3_t* normal) {
  if (test == nullptr || tip == nullptr || normal == nullptr) return 0;
  switch (test->mode) {
    case SLOPE_STEEP:
      // Both limits are strict: at 60 degrees the cosine is 0.5, so n.z 0.3 is steep, 0.8 is
      // shallow and exactly 0.5 is neither.
      return normal->z < test->cosine ? 1 : 0;
    case SLOPE_SHALLOW:
      return normal->z > test->cosine ? 1 : 0;
    case SLOPE_AT_LEVELS:
      return AtSomeLevel(test->levels, tip->z) ? 1 : 0;
    default:
      break;
  }
  if (normal->z > test->cosine || tip->z < test->zMin || tip->z > test->zMax) return 1;
  const double horizontal = std::hypot(normal->x, normal->y);
  if (test->mode == SLOPE_WALLS_ACROSS) {
    // Without a usable horizontal part the wall has no facing; it fails here and passes in the
    // along mode, which keeps the two modes complementary.
    if (!(horizontal > kHorizontalNormal)) return 0;
    // The direction is not normalised, so c is a cosine only if its XY part has unit length. For
    // direction (1, 0) and a horizontal part (0.3, 0.4), c = 0.3 / 0.5 = 0.6, which passes as
    // across.
    const double c = (normal->x * test->direction[0] + normal->y * test->direction[1]) / horizontal;
    return std::fabs(c) <= kWallCosine ? 1 : 0;
  }
  if (test->mode == SLOPE_WALLS_ALONG) {
    if (!(horizontal > kHorizontalNormal)) return 1;
    const double c = (normal->x * test->direction[0] + normal->y * test->direction[1]) / horizontal;
    return std::fabs(c) > kWallCosine ? 1 : 0;
  }
  return 0;
}

int32_t TaoSlopeTestToolPos(const SLOPETEST_t* test, const TOOLPOS_t* position) {
  if (position == nullptr) return 0;
  if ((position->flags & TPOS_FOUND) == 0) return 1;
  return TaoSlopeTest(test, &position->tip, &position->normal);
}

int32_t TaoMarkSlopeCells(int32_t mode, double angle, const POINT3_t* direction, void* unused, GBUFF_t* buffer) {
  (void)unused;
  if (buffer == nullptr || !GridUsable(buffer)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // No projector is attached, since marking reads only what the buffer stores and drops no tool.
  SLOPETEST_t test = GridTest(mode, angle, direction, buffer);
  ERR_PASS(GBuffMarkCells(buffer, &test, CellTest));
  return 0;
}

int32_t TaoSlopeRegions(int32_t mode, double angle, const POINT3_t* direction, MACHCTX_t* context, GBUFF_t* buffer,
                        TRACELISTNODE_t** regions) {
  ERR_PASS(SlopeRegions(false, mode, angle, direction, context, buffer, regions));
  return 0;
}

int32_t TaoSlopeRegionsRefined(int32_t mode, double angle, const POINT3_t* direction, MACHCTX_t* context,
                               GBUFF_t* buffer, TRACELISTNODE_t** regions) {
  ERR_PASS(SlopeRegions(true, mode, angle, direction, context, buffer, regions));
  return 0;
}
