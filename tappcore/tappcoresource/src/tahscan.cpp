#include "tahscan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "error.h"
#include "geom.h"
#include "tracemeasure.h"
#include "cvarc.h"
#include "cvx.h"
#include "mtoolquery.h"
#include "progressmonitor.h"
#include "proj.h"
#include "sbuff.h"
#include "sbuffscan.h"
#include "sbufftrace.h"
#include "traceclean.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "traceloops.h"
#include "traceoffsetcheck.h"
#include "traceoffsetclosed.h"
#include "traceoffsetrepeat.h"
#include "tracepolyline.h"
#include "traceseglines.h"
#include "tpos.h"

namespace {

using ZLevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;

// Trace start heights given as user levels lie this much above the start.
constexpr double kTraceLevelRaise = 1e-6;
// Intermediate fractions outside these change nothing.
constexpr double kFractionMin = 1e-6;
constexpr double kFractionMax = 0.999999;

double HeightAt(const ARRAY_t* heights, int32_t index) { return static_cast<const double*>(heights->data)[index]; }

[[nodiscard]] int32_t AppendLevel(double z, int32_t flags, ZLevelPtr* list) {
  ZLEVEL_t* level = nullptr;
  ERR_PASS(TahLevelCreate(z, &level));
  level->flags = flags;
  ZLEVEL_t* head = list->release();
  TahLevelListAppend(level, &head);
  list->reset(head);
  return 0;
}

// The Z range and level count of TahScanLevels, steps 1 to 5 (the zero
// count is left to the caller).
struct ScanRange {
  double top;
  double bottom;
  double count;
  bool single;  // both user limits set on one height: one level at the top
};

[[nodiscard]] int32_t ScanRangeOf(const CUTPARAMS_t* params, const GEOM_t* geometry, const MILLTOOL_t* tool,
                                  double allowance, ScanRange* range) {
  if (params == nullptr || geometry == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double radius = (tool->taperAngle > 0.0 ? tool->fluteTopRadius : tool->radius) - tool->offsetAllowance;
  range->bottom = geometry->box.minZ;
  range->top = geometry->box.maxZ + std::fmax(allowance, 0.0);
  if (params->upperZOn != 0) range->top = params->upperZ;
  if (params->lowerZOn != 0) range->bottom = params->lowerZ;
  if (range->bottom > range->top) ERR_RETURN(ERR_Z_RANGE);
  range->single = params->upperZOn != 0 && params->lowerZOn != 0 &&
                  std::fabs(range->top - range->bottom) <= TAHSCAN_ZERO_COUNT;
  range->count = 0.0;
  if (range->single) return 0;
  const double depth = range->top - range->bottom;
  switch (params->stepdownType) {
    case ZKTAX_STEPDOWNNUM:
      range->count = params->stepdownCount;
      break;
    case ZKTAX_STEPDOWNDIST:
      if (params->stepdownDistance > TAH_LEVEL_TOL) range->count = depth / params->stepdownDistance;
      break;
    case ZKTAX_STEPDOWNPERCENTDIA:
      if (params->stepdownPercent > TAH_LEVEL_TOL) range->count = depth / (params->stepdownPercent * 2.0 * radius / 100.0);
      break;
    default:
      ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (!std::isfinite(range->count) || range->count > TAH_MAX_LEVELS) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (range->count < -TAHSCAN_ZERO_COUNT) ERR_RETURN(ERR_BAD_ARGUMENT);
  return 0;
}

// Flat levels of TahScanLevels, step 6 b and c.
[[nodiscard]] int32_t BuildFlatLevels(double tol, const GEOM_t* part, const MILLTOOL_t* tool, double top,
                                      double bottom, ZLevelPtr* flats) {
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(double), 25, 25, &array));
  ArrayPtr heights(array);
  TraceListPtr boundaries;
  {
    TRACELISTNODE_t* list = nullptr;
    const int32_t status = TahFlatLevels(tol, part, top, tool->offsetAllowance, heights.get(), &list);
    boundaries.reset(list);
    ERR_PASS(status);
  }
  for (int32_t i = 0; i < heights->count; ++i) {
    const double z = HeightAt(heights.get(), i);
    if (!(bottom - TAH_LEVEL_TOL < z && z < top + TAH_LEVEL_TOL)) continue;
    ERR_PASS(AppendLevel(z, ZLEVEL_FLAT, flats));
    ZLEVEL_t* level = flats->get()->prev;
    // The flat's traces lie TAH_LEVEL_LIFT (and the allowance) below the
    // level, so none matches here; the flat regions are found later from
    // the flat levels themselves.
    TRACELISTNODE_t* node = boundaries.get();
    int32_t remaining = TraceListCount(node);
    while (remaining-- > 0) {
      TRACELISTNODE_t* next = BsListNext(node);
      POINT3_t start{};
      if (TraceGetEnds(0, node->trace, &start, nullptr) == 0 && std::fabs(start.z - z) <= TAH_LEVEL_TOL) {
        TRACELISTNODE_t* head = boundaries.release();
        BsListRemove(node, &head);
        boundaries.reset(head);
        BsListAppend(node, &level->boundaries);
      }
      node = next;
    }
  }
  return 0;
}

}  // namespace

int32_t TahScanLevels(const FRAME_t* frame, double tol, const CUTPARAMS_t* params, const GEOM_t* boxGeometry,
                      const GEOM_t* part, const MILLTOOL_t* tool, double allowance, ZLEVEL_t** levels, double* step,
                      ZLEVEL_t** flatLevels) {
  (void)frame;  // every caller passes its frame; the levels do not depend on it
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *levels = nullptr;
  if (step != nullptr) *step = 0.0;
  if (flatLevels != nullptr) *flatLevels = nullptr;
  const GEOM_t* rangeGeometry = boxGeometry != nullptr ? boxGeometry : part;
  if (rangeGeometry == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ScanRange range{};
  ERR_PASS(ScanRangeOf(params, rangeGeometry, tool, allowance, &range));
  if (range.single) {
    ZLevelPtr one;
    ERR_PASS(AppendLevel(range.top, 0, &one));
    *levels = one.release();
    return 0;
  }
  const bool zeroCount = std::fabs(range.count) <= TAHSCAN_ZERO_COUNT;
  const bool wantFlats = flatLevels != nullptr && params->flatLevelsOn != 0;
  if (zeroCount && params->flatLevelsOn == 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  double top = range.top;
  const double bottom = range.bottom;
  ZLevelPtr flats;
  if (wantFlats) {
    top += 2.0 * tol;
    ERR_PASS(BuildFlatLevels(tol, part != nullptr ? part : boxGeometry, tool, top, bottom, &flats));
    if (zeroCount) {
      *flatLevels = flats.release();
      return 0;
    }
  }
  ZLevelPtr regular;
  double spacing = 0.0;
  if (!zeroCount) {
    spacing = (top - bottom) / range.count;
    if (top > bottom + TAH_LEVEL_TOL) {
      double z = top;
      double current = top;
      bool stoppedAbove = false;
      while (true) {
        z = current - spacing;
        if (z <= bottom - TAH_LEVEL_TOL) {
          stoppedAbove = true;
          break;
        }
        if (std::fabs(z - bottom) <= TAH_LEVEL_TOL) z = bottom;
        ERR_PASS(AppendLevel(z, 0, &regular));
        current = z;
        if (!(current > bottom + TAH_LEVEL_TOL)) break;
      }
      if (stoppedAbove && current > bottom + TAH_LEVEL_TOL) ERR_PASS(AppendLevel(bottom, 0, &regular));
    }
  }
  if (regular == nullptr) ERR_PASS(AppendLevel(bottom, 0, &regular));
  *levels = regular.release();
  if (step != nullptr) *step = spacing;
  if (wantFlats) *flatLevels = flats.release();
  return 0;
}

int32_t TahAddIntermediateLevels(double percent, double step, ZLEVEL_t** levels) {
  const double fraction = percent / 100.0;
  if (levels == nullptr || *levels == nullptr || !(fraction >= kFractionMin) || !(fraction <= kFractionMax)) return 0;
  const double parts = std::trunc(1.0 / fraction + 0.5);
  const int32_t levelCount = TahLevelListCount(*levels);
  if (!std::isfinite(step) || (parts - 1.0) * levelCount > TAH_MAX_LEVELS) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t n = static_cast<int32_t>(parts);
  // The new levels of every level are made first, so that running out of
  // memory leaves the list as it was.
  std::vector<ZLevelPtr> inserts(static_cast<size_t>(levelCount));
  ZLEVEL_t* level = *levels;
  for (int32_t index = 0; index < levelCount; ++index, level = level->next) {
    // Each level's gap to the level above is divided, the first level's step:
    // a shorter last step keeps its intermediate levels below the level above.
    const double gap = index == 0 ? step : level->prev->z - level->z;
    const double subStep = gap / n;
    for (int32_t k = n - 1; k >= 1; --k) ERR_PASS(AppendLevel(level->z + k * subStep, ZLEVEL_SUB, &inserts[index]));
  }
  ZLEVEL_t* rebuilt = nullptr;
  level = *levels;
  for (int32_t index = 0; index < levelCount; ++index) {
    ZLEVEL_t* next = level->next;
    TahLevelListConcat(inserts[index].release(), &rebuilt);
    level->next = level;
    level->prev = level;
    TahLevelListAppend(level, &rebuilt);
    level = next;
  }
  *levels = rebuilt;
  return 0;
}

int32_t TahOffsetLevels(double dz, ZLEVEL_t* levels) {
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ZLEVEL_t* level = levels;
  do {
    level->z += dz;
    level = level->next;
  } while (level != levels);
  return 0;
}

int32_t TahMergeFlatLevels(double top, double bottom, double step, const ARRAY_t* flatHeights, ARRAY_t* heightsOut,
                           ZLEVEL_t** levels) {
  if (heightsOut == nullptr || levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (top > bottom + TAH_LEVEL_TOL) {
    // A step not above 0 would never reach the bottom.
    const double steps = (top - bottom) / step;
    if (!(step > 0.0) || !std::isfinite(steps) || steps > TAH_MAX_LEVELS) ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ArrayClear(heightsOut);
  const bool haveFlats = flatHeights != nullptr && flatHeights->count > 0;
  if (!haveFlats && top > bottom && step > 0.0) {
    const double e = (top - bottom) / step;
    double m = std::trunc(e);
    if (e - m > TAHSCAN_ZERO_COUNT) m += 1.0;
    step = (top - bottom) / m;
  }
  ZLevelPtr made;
  auto add = [&](double z, int32_t flags) -> int32_t {
    ERR_PASS(AppendLevel(z, flags, &made));
    ERR_PASS(ArrayAppend(&z, heightsOut));
    return 0;
  };
  auto fail = [&](int32_t code) {
    ArrayClear(heightsOut);
    return code;
  };
  if (std::fabs(bottom - top) <= TAHSCAN_ZERO_COUNT && std::fabs(step) <= TAHSCAN_ZERO_COUNT) {
    const int32_t status = add(top, 0);
    if (status < 0) return fail(status);
    TahLevelListConcat(made.release(), levels);
    return 0;
  }
  double current = top;
  while (current > bottom + TAH_LEVEL_TOL) {
    const double next = current - step;
    bool added = false;
    for (int32_t i = 0; haveFlats && i < flatHeights->count; ++i) {
      const double flat = HeightAt(flatHeights, i);
      if (current > flat && flat > next + TAH_LEVEL_TOL && flat > bottom + TAH_LEVEL_TOL) {
        const int32_t status = add(flat, ZLEVEL_FLAT);
        if (status < 0) return fail(status);
        current = flat;
        added = true;
      }
    }
    if (added) continue;
    if (next <= bottom - TAH_LEVEL_TOL) break;
    current = std::fabs(next - bottom) <= TAH_LEVEL_TOL ? bottom : next;
    const int32_t status = add(current, 0);
    if (status < 0) return fail(status);
  }
  if (current > bottom + TAH_LEVEL_TOL) {
    const int32_t status = add(bottom, 0);
    if (status < 0) return fail(status);
  }
  if (heightsOut->count == 0) {
    for (int32_t i = 0; haveFlats && i < flatHeights->count; ++i) {
      const int32_t status = add(HeightAt(flatHeights, i), ZLEVEL_FLAT);
      if (status < 0) return fail(status);
    }
    if (!haveFlats) {
      const int32_t status = add(bottom, 0);
      if (status < 0) return fail(status);
    }
  }
  TahLevelListConcat(made.release(), levels);
  return 0;
}

int32_t TahCutLevelsFromParams(const CUTPARAMS_t* params, const GEOM_t* boxGeometry, TRACELISTNODE_t* traces,
                               const MILLTOOL_t* tool, double allowance, ZLEVEL_t** levels) {
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ScanRange range{};
  ERR_PASS(ScanRangeOf(params, boxGeometry, tool, allowance, &range));
  if (range.single) {
    ZLevelPtr one;
    ERR_PASS(AppendLevel(range.top, 0, &one));
    TahLevelListConcat(one.release(), levels);
    return 0;
  }
  // A zero count would make an infinite step.
  if (range.count <= TAHSCAN_ZERO_COUNT) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(double), 25, 25, &array));
  ArrayPtr userLevels(array);
  ERR_PASS(TahTraceListLevels(traces, kTraceLevelRaise, userLevels.get()));
  const double depth = range.top - range.bottom;
  ZLEVEL_t* made = nullptr;
  ERR_PASS(TahCutLevels(TAH_LEVEL_LIFT, range.top, depth, depth / range.count, 0.0, 0.0, userLevels.get(), &made));
  TahLevelListConcat(made, levels);
  return 0;
}

int32_t TahLevelsFromTraceHeights(TRACELISTNODE_t* traces, ZLEVEL_t** levels) {
  if (traces == nullptr || levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(double), 25, 25, &array));
  ArrayPtr heights(array);
  ERR_PASS(TahTraceListLevels(traces, 0.0, heights.get()));
  ERR_PASS(TahLevelListAppendHeights(heights.get(), levels));
  return 0;
}

// ---- Level trace utilities ----------------------------------------------------

namespace {

// Distances of the level slicing and contour repair.
constexpr double kTinyXY = 1e-14;
constexpr double kShort = 1e-6;

std::vector<RINGNODE_t*> TraceNodes(const TRACE_t* trace) {
  std::vector<RINGNODE_t*> nodes;
  if (trace == nullptr || trace->first == nullptr) return nodes;
  RINGNODE_t* node = trace->first;
  do {
    nodes.push_back(node);
    node = BsListNext(node);
  } while (node != trace->first);
  return nodes;
}

TRACEVERTEX_t* VertexOf(RINGNODE_t* node) { return TraceNodeVertex(node); }

double XYDistance(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// XYDistance(a, b) compared with length: -1 shorter, 0 equal, 1 longer, 2
// unordered (MathHypotCompare, mostly without hypot).
int XYDistanceCompare(const POINT3_t& a, const POINT3_t& b, double length) {
  return MathHypotCompare(b.x - a.x, b.y - a.y, length);
}

// Whether std::hypot(dx, dy) <= limit, mostly without calling it: hypot is
// never below either leg and is the other leg's magnitude when one is zero.
// Every refined edge asks it of its first position and the ring's last
// record, mostly the same point (tahslice_bench).
bool HypotWithin(double dx, double dy, double limit) {
  const double ax = std::fabs(dx);
  const double ay = std::fabs(dy);
  if (ax > limit || ay > limit) return false;
  if (ax == 0) return ay <= limit;
  if (ay == 0) return ax <= limit;
  return std::hypot(dx, dy) <= limit;
}

const TOOLPOS_t* PositionAt(const ARRAY_t* positions, int32_t index) {
  return static_cast<const TOOLPOS_t*>(positions->data) + index;
}

bool Found(const TOOLPOS_t* position) { return (position->flags & TPOS_FOUND) != 0; }

// Drops the tool along start-end into the projector's output.
[[nodiscard]] int32_t DropAlong(const POINT3_t& start, const POINT3_t& end, PROJECTOR_t* projector) {
  POINT3_t a = start;
  POINT3_t b = end;
  ERR_PASS(ProjectorSetSegment(&a, &b, projector));
  ERR_PASS(ProjectorCompute(projector));
  return 0;
}

// Frees the node and its trace after unlinking it from *list.
void FreeListNode(TRACELISTNODE_t* node, TRACELISTNODE_t** list) {
  (void)BsListRemove(node, list);
  TRACELISTNODE_t* single = node;
  (void)TraceListFree(&single);
}

}  // namespace

int32_t TahProbeMaterialSide(double d, PROJECTOR_t* projector, ARRAY_t* positions, const TRACE_t* trace,
                             int32_t* side) {
  if (projector == nullptr || positions == nullptr || trace == nullptr || side == nullptr) ERR_RETURN(-2);
  *side = 0;
  double chord = 0;
  if (MathGetTolerance(TOL_CHORD, &chord) < 0) chord = 0;
  d = std::max(d, 3 * chord);
  TracePtr polyline;
  if (TraceHasArcs(trace) != 0) {
    TRACE_t* made = nullptr;
    ERR_PASS(TraceToPolyline(chord, trace, &made));
    polyline.reset(made);
    trace = made;
  }
  const std::vector<RINGNODE_t*> nodes = TraceNodes(trace);
  const int32_t segments = static_cast<int32_t>(nodes.size()) - 1;
  if (segments < 1) return 0;
  int32_t longest = 0;
  double longestLength = -1;
  for (int32_t i = 0; i < segments; ++i) {
    const double length =
        XYDistance(TraceVertexPoint(VertexOf(nodes[i])), TraceVertexPoint(VertexOf(nodes[i + 1])));
    if (length > longestLength) {
      longestLength = length;
      longest = i;
    }
  }
  for (int32_t k = 0; k < segments; ++k) {
    const int32_t i = (longest + k) % segments;
    const POINT3_t a = TraceVertexPoint(VertexOf(nodes[i]));
    const POINT3_t b = TraceVertexPoint(VertexOf(nodes[i + 1]));
    if (MathLength(MathSub(b, a)) < kShort) continue;
    const double xy = XYDistance(a, b);
    if (xy <= kTinyXY) continue;  // vertical: no side across it
    const POINT3_t middle = MathScale(MathAdd(a, b), 0.5);
    const POINT3_t left{-(b.y - a.y) / xy, (b.x - a.x) / xy, 0};
    ERR_PASS(DropAlong(MathAdd(middle, MathScale(left, d)), MathSub(middle, MathScale(left, d)), projector));
    if (positions->count < 1) continue;
    const TOOLPOS_t* leftEnd = PositionAt(positions, 0);
    const TOOLPOS_t* rightEnd = PositionAt(positions, positions->count - 1);
    const bool leftFound = Found(leftEnd);
    const bool rightFound = Found(rightEnd);
    if (leftFound && rightFound) {
      if (std::fabs(leftEnd->tip.z - rightEnd->tip.z) <= kShort) continue;
      *side = rightEnd->tip.z > leftEnd->tip.z ? 1 : -1;
      return 0;
    }
    if (rightFound) {
      *side = 1;
      return 0;
    }
    if (leftFound) {
      *side = -1;
      return 0;
    }
  }
  return 0;
}

int32_t TahOrientTracesToMaterial(int32_t reverseAll, double d, ARRAY_t* positions, PROJECTOR_t* projector,
                                  TRACELISTNODE_t* list) {
  if (positions == nullptr || projector == nullptr) ERR_RETURN(-2);
  return TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    int32_t side = 0;
    ERR_PASS(TahProbeMaterialSide(d, projector, positions, node->trace, &side));
    if (side == -1) RingReverse(node->trace);
    if (reverseAll != 0) RingReverse(node->trace);
    return 0;
  });
}

namespace {

// The cell index along a lattice line of a crossing at coordinate u: the
// lower record's index when its cell side holds u, else the cell that holds
// u. The lower record may be the far node of its edge, which the next
// edge's records re-tag with that edge's index: taken as it stands, a
// crossing short of that node would name the cell beyond it, and the chain
// tracer, which looks for a cell's records by this index, would break the
// contour there.
int32_t CellAlongLine(double u, double origin, double cell, int32_t lines, int32_t lowIndex) {
  const double start = origin + lowIndex * cell;
  const double slack = 1e-9 * cell;
  if (u >= start - slack && u <= start + cell + slack) return lowIndex;
  const double index = std::floor((u - origin) / cell);
  return static_cast<int32_t>(std::clamp(index, 0.0, static_cast<double>(std::max(lines - 2, 0))));
}

// A lattice line of the s-buffer whose ring and boundary ring are both
// there: along 0 for a row (x varies), 1 for a column.
struct CrossingLine {
  int32_t along;
  int32_t line;
  const RING_t* ring;
  RING_t* out;
};

// The lines of the level crossings, rows then columns; -2 for missing ring
// arrays; -7.
[[nodiscard]] int32_t CrossingLines(const SBUFF_t* sbuff, std::vector<CrossingLine>* lines) {
  if (sbuff == nullptr || sbuff->rowRings == nullptr || sbuff->columnRings == nullptr ||
      sbuff->rowBoundaryRings == nullptr || sbuff->columnBoundaryRings == nullptr)
    ERR_RETURN(-2);
  lines->clear();
  const PTRARRAY_t* const rings[2] = {sbuff->rowRings, sbuff->columnRings};
  const PTRARRAY_t* const outs[2] = {sbuff->rowBoundaryRings, sbuff->columnBoundaryRings};
  for (int32_t along = 0; along < 2; ++along) {
    const int32_t count = std::min(rings[along]->count, outs[along]->count);
    for (int32_t k = 0; k < count; ++k) {
      const auto* ring = static_cast<const RING_t*>(rings[along]->items[k]);
      auto* out = static_cast<RING_t*>(outs[along]->items[k]);
      if (ring == nullptr || out == nullptr) continue;
      try {
        lines->push_back({along, k, ring, out});
      } catch (const std::bad_alloc&) {
        ERR_RETURN(ERR_OUT_OF_MEMORY);
      }
    }
  }
  return 0;
}

// Whether consecutive records a and b reach height z: the higher at least
// 1e-14 above it, the lower more than 1e-14 below it or on it.
template <class Record>
bool PairReaches(double z, const Record* a, const Record* b) {
  const double low = std::min(a->z, b->z);
  const double high = std::max(a->z, b->z);
  return high >= z + kTinyXY && (low < z - kTinyXY || std::fabs(low - z) <= kTinyXY);
}

// The level slicing's own edge record: the fields of a crossing record that
// its edges write, all others of theirs being zero. Kept in one array a
// lattice line rather than as crossing records in the lines' rings: 64
// bytes a record instead of 192 with its ring node, read back in order
// rather than node by node over the pool; at 200 levels of the fine cell
// the slicing takes some 5 to 15 % less time (tahslice_bench).
struct EdgeRecord {
  int32_t flags;
  int32_t tagA;
  int32_t tagB;
  // The index of the first of the slicing's sorted heights a pair with this
  // record as its lower one may reach: found once a record, not at each of
  // its pair tests and again at its level pairing (tahslice_bench).
  int32_t firstLevel;
  double x, y, z;
  POINT3_t pointA;
};
static_assert(sizeof(EdgeRecord) == 64, "a record a cache line");

// Writes the fields of a crossing record that come from the lower record
// of its pair into *record, which is zero; the crossing's own are set after.
void SetLowFields(const TRACEVERTEX_t& low, TRACEVERTEX_t* record) { *record = low; }

// An edge record's other fields are the crossing's own.
void SetLowFields(const EdgeRecord& low, TRACEVERTEX_t* record) { record->flags = low.flags; }

// Appends the point where the pair a, b reaches z to the line's boundary
// ring, unless the ring's last record lies there already. Written in place
// in a cleared node: built whole and copied in, a crossing took a string
// store and a copy of its 160 bytes, some 5 % of the level chaining's own
// work at 200 levels of the fine cell (tahslice_bench).
template <class Record>
[[nodiscard]] int32_t AppendPairCrossing(double z, const CrossingLine& line, const SBUFF_t* sbuff, const Record* a,
                                         const Record* b) {
  const Record* low = a->z <= b->z ? a : b;
  const Record* high = a->z <= b->z ? b : a;
  const double t = high->z - low->z > 0 ? (z - low->z) / (high->z - low->z) : 0;
  const double x = low->x + t * (high->x - low->x);
  const double y = low->y + t * (high->y - low->y);
  if (line.out->first != nullptr) {
    const TRACEVERTEX_t* last = VertexOf(BsListPrev(line.out->first));
    if (std::fabs(last->x - x) <= kTinyXY && std::fabs(last->y - y) <= kTinyXY) return 0;
  }
  void* slot = nullptr;
  ERR_PASS(RingAppendCleared(line.out, &slot));
  auto* record = static_cast<TRACEVERTEX_t*>(slot);
  SetLowFields(*low, record);
  record->x = x;
  record->y = y;
  record->z = z;
  record->pointA = MathAdd(low->pointA, MathScale(MathSub(high->pointA, low->pointA), t));
  if (line.along == 0) {
    record->tagA = CellAlongLine(x, sbuff->box.minX, sbuff->cellX, sbuff->nx, low->tagA);
    record->tagB = line.line;
  } else {
    record->tagA = line.line;
    record->tagB = CellAlongLine(y, sbuff->box.minY, sbuff->cellY, sbuff->ny, low->tagB);
  }
  return 0;
}

// Calls visit(first node) for every pair of consecutive records of the ring
// until it fails.
template <typename Visit>
[[nodiscard]] int32_t ForEachRecordPair(const RING_t* ring, Visit visit) {
  if (ring == nullptr || ring->first == nullptr) return 0;
  for (const RINGNODE_t* node = ring->first; BsListNext(node) != ring->first; node = BsListNext(node)) {
    ERR_PASS(visit(node));
  }
  return 0;
}

}  // namespace

int32_t TahSBuffCollectLevelCrossings(double z, SBUFF_t* sbuff) {
  std::vector<CrossingLine> lines;
  ERR_PASS(CrossingLines(sbuff, &lines));
  for (const CrossingLine& line : lines) {
    RingClear(line.out);
    ERR_PASS(ForEachRecordPair(line.ring, [&](const RINGNODE_t* node) -> int32_t {
      const TRACEVERTEX_t* a = TraceNodeVertex(node);
      const TRACEVERTEX_t* b = TraceNodeVertex(BsListNext(node));
      return PairReaches(z, a, b) ? AppendPairCrossing(z, line, sbuff, a, b) : 0;
    }));
  }
  return 0;
}

namespace {

// Unit XY direction from the trace's first vertex to the first later one
// more than 1e-14 away; false when there is none.
bool StartDirection(const TRACE_t* trace, POINT3_t* start, POINT3_t* direction) {
  const std::vector<RINGNODE_t*> nodes = TraceNodes(trace);
  if (nodes.empty()) return false;
  *start = TraceVertexPoint(VertexOf(nodes.front()));
  for (size_t i = 1; i < nodes.size(); ++i) {
    const POINT3_t p = TraceVertexPoint(VertexOf(nodes[i]));
    const double xy = XYDistance(*start, p);
    if (xy > kTinyXY) {
      *direction = {(p.x - start->x) / xy, (p.y - start->y) / xy, 0};
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t TahDropTracesAboveStart(MACHCTX_t* context, TRACELISTNODE_t** traces) {
  if (traces == nullptr) ERR_RETURN(-2);
  if (context == nullptr) ERR_RETURN(-9);
  if (*traces == nullptr) return 0;
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), 10, 10, &made));
  ArrayPtr positions(made);
  PROJECTOR_t* projectorRecord = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr, &projectorRecord));
  ProjectorPtr projector(projectorRecord);
  const double reach = 10 * 0.5 * (context->insideTolerance + context->outsideTolerance);
  std::vector<TRACELISTNODE_t*> nodes;
  (void)TraceListForEach(*traces, [&](TRACELISTNODE_t* node) { nodes.push_back(node); });
  for (TRACELISTNODE_t* node : nodes) {
    if (node->trace == nullptr || TraceAnyVertexFlag(node->trace, TRACEVTX_SIDE1) != 0) continue;
    POINT3_t start{};
    POINT3_t direction{};
    if (!StartDirection(node->trace, &start, &direction)) continue;
    ERR_PASS(DropAlong(start, MathAdd(start, MathScale(direction, reach)), projector.get()));
    if (positions->count < 1) continue;
    const TOOLPOS_t* first = PositionAt(positions.get(), 0);
    if (!Found(first) || first->tip.z <= start.z + kShort) continue;
    FreeListNode(node, traces);
  }
  return 0;
}

namespace {

[[nodiscard]] int32_t RemoveCommonTags(int32_t useTagB, RING_t* a, RING_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  auto tagOf = [&](const TRACEVERTEX_t* v) { return useTagB != 0 ? v->tagB : v->tagA; };
  std::vector<int32_t> tagsA;
  std::vector<int32_t> tagsB;
  for (RINGNODE_t* node : TraceNodes(a)) tagsA.push_back(tagOf(VertexOf(node)));
  for (RINGNODE_t* node : TraceNodes(b)) tagsB.push_back(tagOf(VertexOf(node)));
  std::sort(tagsA.begin(), tagsA.end());
  std::sort(tagsB.begin(), tagsB.end());
  auto prune = [&](RING_t* ring, const std::vector<int32_t>& other) {
    for (RINGNODE_t* node : TraceNodes(ring)) {
      if (std::binary_search(other.begin(), other.end(), tagOf(VertexOf(node)))) (void)RingReleaseNode(node, ring);
    }
  };
  prune(a, tagsB);
  prune(b, tagsA);
  return 0;
}

}  // namespace

int32_t TahSBuffRemoveCommonCrossings(SBUFF_t* a, SBUFF_t* b) {
  if (a == nullptr || b == nullptr || a->rowBoundaryRings == nullptr || b->rowBoundaryRings == nullptr ||
      a->columnBoundaryRings == nullptr || b->columnBoundaryRings == nullptr)
    ERR_RETURN(-2);
  if (a->rowBoundaryRings->count != b->rowBoundaryRings->count ||
      a->columnBoundaryRings->count != b->columnBoundaryRings->count)
    ERR_RETURN(-2);
  for (int32_t j = 0; j < a->rowBoundaryRings->count; ++j) {
    ERR_PASS(RemoveCommonTags(0, static_cast<RING_t*>(a->rowBoundaryRings->items[j]),
                              static_cast<RING_t*>(b->rowBoundaryRings->items[j])));
  }
  for (int32_t i = 0; i < a->columnBoundaryRings->count; ++i) {
    ERR_PASS(RemoveCommonTags(1, static_cast<RING_t*>(a->columnBoundaryRings->items[i]),
                              static_cast<RING_t*>(b->columnBoundaryRings->items[i])));
  }
  return 0;
}

int32_t TahPositionsBothAbove(void* query, const TOOLPOS_t* a, const TOOLPOS_t* b) {
  if (query == nullptr || a == nullptr || b == nullptr) return 0;
  const double z = static_cast<const POINT3_t*>(query)->z;
  return (Found(a) && Found(b) && z < a->tip.z && z < b->tip.z) ? 1 : 0;
}

int32_t TahPositionsNotBothAbove(void* query, const TOOLPOS_t* a, const TOOLPOS_t* b) {
  if (query == nullptr || a == nullptr || b == nullptr) return 1;
  const double z = static_cast<const POINT3_t*>(query)->z;
  return ((Found(a) || Found(b)) && z < a->tip.z && z < b->tip.z) ? 0 : 1;
}

// ---- Level contour repair -------------------------------------------------------

namespace {

// Corner candidates turn left by 5 to 120 degrees.
constexpr double kCornerMinTurn = 0.08726646259971647;
constexpr double kCornerMaxTurn = 2.0943951023931953;
constexpr POINT3_t kUp{0, 0, 1};

// Unit XY direction from a to b; false when they lie within 1e-14.
bool UnitXY(const POINT3_t& a, const POINT3_t& b, POINT3_t* direction) {
  const double xy = XYDistance(a, b);
  if (xy < kTinyXY) return false;
  *direction = {(b.x - a.x) / xy, (b.y - a.y) / xy, 0};
  return true;
}

// Counter-clockwise angle about +Z from u to v in [0, 2 pi).
double TurnAngle(const POINT3_t& u, const POINT3_t& v) {
  double angle = 0;
  if (MathAngleBetweenVectors(&u, &v, &kUp, &angle) < 0) return 0;
  return angle;
}

// Plan cross and dot products of unit vectors this far from a bound decide
// the turn tests without TurnAngle's atan2: far beyond the rounding of the
// unit vectors and of TurnAngle's own (a few 1e-16), so they decide as it
// does. Every vertex pair of a level's contours that looks like a chamfer
// asks three times (tahfinish_bench, the raster variant at 50 levels).
constexpr double kClearTurn = 1e-9;
// The cosines of kCornerMinTurn and kCornerMaxTurn.
constexpr double kCosMinTurn = 0.9961946980917455;
constexpr double kCosMaxTurn = -0.5;
// TahSurelyNoCornerTurn's margin on the unit vectors' cross and dot
// products, and the least product of squared lengths it decides on.
constexpr double kSureTurn = 1e-6;
constexpr double kSureLengths = 1e-100;

double PlanCross(const POINT3_t& u, const POINT3_t& v) { return u.x * v.y - u.y * v.x; }
double PlanDot(const POINT3_t& u, const POINT3_t& v) { return u.x * v.x + u.y * v.y; }

// The nearest vertex before (step -1) or after (step 1) index at least
// minDistance away in XY, walking round a closed trace; -1 when none.
int32_t NeighbourIndex(const std::vector<RINGNODE_t*>& nodes, bool closed, int32_t index, int32_t step,
                       double minDistance) {
  const int32_t n = static_cast<int32_t>(nodes.size());
  const POINT3_t p = TraceVertexPoint(VertexOf(nodes[index]));
  for (int32_t k = 1; k < n; ++k) {
    int32_t j = index + step * k;
    if (j < 0 || j >= n) {
      if (!closed) return -1;
      j = ((j % n) + n) % n;
    }
    const int order = XYDistanceCompare(p, TraceVertexPoint(VertexOf(nodes[j])), minDistance);
    if (order == 0 || order == 1) return j;
  }
  return -1;
}

// Whether tips at heights s and t give a crossing of level z: one of them
// on it, or the two on either side.
bool TipsMeetLevel(double z, double s, double t) {
  return std::fabs(s - z) <= kTinyXY || std::fabs(t - z) <= kTinyXY || (z > t && z < s) || (z > s && z < t);
}

// The refinement test of a bracketed corner probe (the classifier is the
// level): the tips of a and b meet or bracket it.
int32_t TipsBracketLevel(void* level, const TOOLPOS_t* a, const TOOLPOS_t* b) {
  const double z = *static_cast<const double*>(level);
  return TipsMeetLevel(z, Found(a) ? a->tip.z : z - 1, Found(b) ? b->tip.z : z - 1) ? 1 : 0;
}

// The drop along a-b of a corner probe.
[[nodiscard]] int32_t DropProbe(CORNERPROBE_t* probe, const POINT3_t* a, const POINT3_t* b) {
  POINT3_t start{a->x, a->y, 0}, end{b->x, b->y, 0};
  if (probe->bracketedOnly == 0) return DropAlong(start, end, probe->projector);
  ERR_PASS(ProjectorSetSegment(&start, &end, probe->projector));
  ERR_PASS(ProjectorComputeWhere(probe->projector, &probe->z, TipsBracketLevel));
  return 0;
}

}  // namespace

int32_t TahLevelCrossingOnSegment(void* context, const POINT3_t* a, const POINT3_t* b, TRACEVERTEX_t* out) {
  auto* probe = static_cast<CORNERPROBE_t*>(context);
  if (probe == nullptr || probe->projector == nullptr || probe->positions == nullptr || a == nullptr ||
      b == nullptr || out == nullptr)
    return 0;
  const double z = probe->z;
  if (DropProbe(probe, a, b) < 0) return 0;
  auto* positions = static_cast<TOOLPOS_t*>(probe->positions->data);
  const int32_t count = probe->positions->count;
  for (int32_t i = 0; i < count; ++i) {
    if (Found(&positions[i])) continue;
    positions[i].tip = {positions[i].query.x, positions[i].query.y, z - 1};
    positions[i].contact = positions[i].tip;
  }
  const POINT3_t middle{(a->x + b->x) * 0.5, (a->y + b->y) * 0.5, 0};
  bool any = false;
  double best = 0;
  for (int32_t i = 0; i + 1 < count; ++i) {
    const TOOLPOS_t& s = positions[i];
    const TOOLPOS_t& t = positions[i + 1];
    POINT3_t point{};
    POINT3_t contact{};
    if (!TipsMeetLevel(z, s.tip.z, t.tip.z)) continue;
    if (std::fabs(s.tip.z - z) <= kTinyXY) {
      point = s.tip;
      contact = s.contact;
    } else if (std::fabs(t.tip.z - z) <= kTinyXY) {
      point = t.tip;
      contact = t.contact;
    } else {
      const double f = (z - s.tip.z) / (t.tip.z - s.tip.z);
      point = MathAdd(s.tip, MathScale(MathSub(t.tip, s.tip), f));
      contact = MathAdd(s.contact, MathScale(MathSub(t.contact, s.contact), f));
    }
    const double distance = XYDistance(point, middle);
    if (!any || distance < best) {
      any = true;
      best = distance;
      out->x = point.x;
      out->y = point.y;
      out->z = z;
      out->pointA = contact;
    }
  }
  return any ? 1 : 0;
}

int32_t TahTurnsRight(const POINT3_t* u, const POINT3_t* v) {
  const double cross = PlanCross(*u, *v);
  // A clear left turn, or none: TurnAngle's sine is not negative.
  if (cross > kClearTurn) return 0;
  // A clear right turn, not within MATH_SHORTEST of none: its angle lies
  // beyond pi.
  if (cross < -kClearTurn && PlanDot(*u, *v) < 1.0 - kClearTurn) return 1;
  return TurnAngle(*u, *v) > MATH_PI ? 1 : 0;
}

int32_t TahCornerTurn(const POINT3_t* u, const POINT3_t* v) {
  const double cross = PlanCross(*u, *v);
  const double dot = PlanDot(*u, *v);
  // A right turn lies beyond pi, or counts as none.
  if (cross < -kClearTurn) return 0;
  if (cross > kClearTurn && (dot > kCosMinTurn + kClearTurn || dot < kCosMaxTurn - kClearTurn)) return 0;
  const double turn = TurnAngle(*u, *v);
  return turn < kCornerMinTurn || turn > kCornerMaxTurn ? 0 : 1;
}

int32_t TahSurelyNoCornerTurn(const POINT3_t* a, const POINT3_t* b) {
  const double cross = PlanCross(*a, *b), dot = PlanDot(*a, *b);
  const double lengths = PlanDot(*a, *a) * PlanDot(*b, *b);
  // Products of lengths this far from underflow and overflow round by a
  // relative hair, far below kSureTurn; others are left to TahCornerTurn.
  if (!(lengths > kSureLengths && lengths < 1 / kSureLengths)) return 0;
  const double clear = kClearTurn + kSureTurn;
  // Near no turn or a half turn the angle itself decides.
  if (!(cross * cross > clear * clear * lengths)) return 0;
  if (cross < 0) return 1;
  const double bound = dot > 0 ? kCosMinTurn + clear : -kCosMaxTurn + clear;
  return dot * dot > bound * bound * lengths ? 1 : 0;
}

int32_t TahCornerPointFromNeighbours(double tolSum, double cell, const POINT3_t* p1, const POINT3_t* dirIn,
                                     const POINT3_t* p2, const POINT3_t* dirOutRev, void* context,
                                     TahCrossingFn crossing, int32_t* found, POINT3_t* corner) {
  if (p1 == nullptr || dirIn == nullptr || p2 == nullptr || dirOutRev == nullptr || crossing == nullptr ||
      found == nullptr || corner == nullptr)
    ERR_RETURN(-2);
  *found = 0;
  const double m = std::sqrt(2.0) * cell;
  const POINT3_t a0{p1->x, p1->y, 0};
  const POINT3_t a1{p1->x + m * dirIn->x, p1->y + m * dirIn->y, 0};
  const POINT3_t b0{p2->x, p2->y, 0};
  const POINT3_t b1{p2->x + m * dirOutRev->x, p2->y + m * dirOutRev->y, 0};
  POINT3_t r{};
  POINT3_t second{};
  double t = 0, u = 0, t2 = 0, u2 = 0;
  int32_t status = 0;
  ERR_PASS(CvxIntersectSegments(&a0, &a1, &b0, &b1, &r, &t, &u, &second, &t2, &u2, &status));
  if (status != CVX_MEET) ERR_RETURN(-6);
  r.z = 0;
  // Distance of r from the chord's line.
  const double chord = XYDistance(a0, b0);
  if (chord < kTinyXY) ERR_RETURN(-6);
  const double v = std::fabs((b0.x - a0.x) * (r.y - a0.y) - (b0.y - a0.y) * (r.x - a0.x)) / chord;
  if (v > cell || v < kShort) ERR_RETURN(-6);
  const POINT3_t q{r.x + 0.5 * (dirIn->x + dirOutRev->x), r.y + 0.5 * (dirIn->y + dirOutRev->y), 0};
  POINT3_t s{};
  int32_t lineStatus = 0;
  ERR_PASS(CvxIntersectLines(&r, &q, &a0, &b0, &s, &t, &u, &lineStatus));
  if (lineStatus != 0 && lineStatus != 1) ERR_RETURN(-6);
  s.z = 0;
  const double rs = XYDistance(r, s);
  if (rs < kShort) ERR_RETURN(-6);
  const POINT3_t e{r.x + (r.x - s.x) / rs * cell * 0.5, r.y + (r.y - s.y) / rs * cell * 0.5, 0};
  TRACEVERTEX_t hit{};
  if (crossing(context, &s, &e, &hit) == 0) ERR_RETURN(-6);
  const double d = std::hypot(hit.x - r.x, hit.y - r.y);
  if (d >= tolSum) return 0;
  if (d / v > 0.25) ERR_RETURN(-6);
  *found = 1;
  *corner = {r.x, r.y, p1->z};
  return 0;
}

namespace {

[[nodiscard]] int32_t RestoreSharpCorners(double cell, int32_t bracketedOnly, ARRAY_t* positions,
                                          PROJECTOR_t* projector, TRACELISTNODE_t* list) {
  if (list == nullptr || projector == nullptr || projector->context == nullptr) ERR_RETURN(-2);
  const double tolSum = projector->context->insideTolerance + projector->context->outsideTolerance;
  const double maxShort = 2 * std::sqrt(2.0) * cell;
  const double minShort = std::min(tolSum * 0.5, cell * 0.1);
  return TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    TRACE_t* trace = node->trace;
    if (trace == nullptr) return 0;
    const std::vector<RINGNODE_t*> nodes = TraceNodes(trace);
    const bool closed = TraceIsClosed(trace) != 0;
    for (size_t i = 1; i < nodes.size(); ++i) {
      const TRACEVERTEX_t* v1 = VertexOf(nodes[i - 1]);
      const TRACEVERTEX_t* v2 = VertexOf(nodes[i]);
      const POINT3_t p1 = TraceVertexPoint(v1);
      const POINT3_t p2 = TraceVertexPoint(v2);
      if (XYDistanceCompare(p1, p2, minShort) != 1 || XYDistanceCompare(p1, p2, maxShort) != -1) continue;
      const int32_t before = NeighbourIndex(nodes, closed, static_cast<int32_t>(i - 1), -1, kTinyXY);
      const int32_t after = NeighbourIndex(nodes, closed, static_cast<int32_t>(i), 1, kTinyXY);
      if (before < 0 || after < 0) {
        if (closed) break;  // every vertex coincides
        continue;
      }
      const POINT3_t p0 = TraceVertexPoint(VertexOf(nodes[before]));
      const POINT3_t p3 = TraceVertexPoint(VertexOf(nodes[after]));
      // Nearly every pair that gets this far lies on a smooth stretch whose
      // neighbours turn too little for a corner: told from their plan
      // products before the unit vectors and angles the full tests take
      // (every test refusing leads here to the next pair: tahfinish_bench).
      const POINT3_t in{p1.x - p0.x, p1.y - p0.y, 0}, out{p3.x - p2.x, p3.y - p2.y, 0};
      if (TahSurelyNoCornerTurn(&in, &out) != 0) continue;
      if (XYDistanceCompare(p0, p1, cell - kShort) == -1 && XYDistanceCompare(p2, p3, cell - kShort) == -1) continue;
      POINT3_t dirIn{};
      POINT3_t dirOut{};
      POINT3_t s{};
      if (!UnitXY(p0, p1, &dirIn) || !UnitXY(p2, p3, &dirOut) || !UnitXY(p1, p2, &s)) continue;
      if (TahTurnsRight(&dirIn, &s) != 0 || TahTurnsRight(&s, &dirOut) != 0) continue;
      if (TahCornerTurn(&dirIn, &dirOut) == 0) continue;
      CORNERPROBE_t probe{p1.z, positions, projector, bracketedOnly};
      const POINT3_t dirOutRev = MathScale(dirOut, -1);
      int32_t found = 0;
      POINT3_t corner{};
      if (TahCornerPointFromNeighbours(tolSum, cell, &p1, &dirIn, &p2, &dirOutRev, &probe,
                                       TahLevelCrossingOnSegment, &found, &corner) < 0 ||
          found == 0)
        continue;  // rejected corners are reported; the next candidate follows
      TRACEVERTEX_t inserted = *v2;
      TraceVertexSetPoint(&inserted, corner);
      ERR_PASS(RingInsertAfter(nodes[i - 1], trace, &inserted));
    }
    return 0;
  });
}

}  // namespace

int32_t TahRestoreSharpCorners(double cell, ARRAY_t* positions, PROJECTOR_t* projector, TRACELISTNODE_t* list) {
  return RestoreSharpCorners(cell, 0, positions, projector, list);
}

int32_t TahRestoreSharpCornersBracketed(double cell, ARRAY_t* positions, PROJECTOR_t* projector,
                                        TRACELISTNODE_t* list) {
  return RestoreSharpCorners(cell, 1, positions, projector, list);
}

int32_t TahTraceSelfIntersects(const TRACE_t* trace, int32_t* crosses) {
  if (trace == nullptr || crosses == nullptr) ERR_RETURN(-2);
  *crosses = 0;
  const std::vector<RINGNODE_t*> nodes = TraceNodes(trace);
  const int32_t segments = static_cast<int32_t>(nodes.size()) - 1;
  if (segments < 3) return 0;
  std::vector<POINT3_t> p(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) p[i] = TraceVertexPoint(VertexOf(nodes[i]));
  const bool closed = TraceIsClosedXY(trace) == 1;
  auto overlaps = [&](int32_t i, int32_t j) {
    return std::min(p[i].x, p[i + 1].x) - kTinyXY <= std::max(p[j].x, p[j + 1].x) + kTinyXY &&
           std::min(p[j].x, p[j + 1].x) - kTinyXY <= std::max(p[i].x, p[i + 1].x) + kTinyXY &&
           std::min(p[i].y, p[i + 1].y) - kTinyXY <= std::max(p[j].y, p[j + 1].y) + kTinyXY &&
           std::min(p[j].y, p[j + 1].y) - kTinyXY <= std::max(p[i].y, p[i + 1].y) + kTinyXY;
  };
  for (int32_t i = 0; i < segments; ++i) {
    for (int32_t j = i + 2; j < segments; ++j) {
      if (closed && i == 0 && j == segments - 1) continue;
      if (!overlaps(i, j)) continue;
      POINT3_t point{}, second{};
      double t = 0, u = 0, t2 = 0, u2 = 0;
      int32_t status = 0;
      ERR_PASS(CvxIntersectSegments(&p[i], &p[i + 1], &p[j], &p[j + 1], &point, &t, &u, &second, &t2, &u2, &status));
      if (status == CVX_MEET) {
        *crosses = 1;
        return 0;
      }
    }
  }
  return 0;
}

int32_t TahSplitSelfCrossingTraces(double minLength, double minArea, TRACELISTNODE_t** list,
                                   int32_t* hadCrossings) {
  if (list == nullptr) ERR_RETURN(-2);
  if (hadCrossings != nullptr) *hadCrossings = 0;
  TraceListPtr result;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(list, &node);
    TraceListPtr held(node);
    int32_t crosses = 0;
    if (node->trace != nullptr) ERR_PASS(TahTraceSelfIntersects(node->trace, &crosses));
    TRACELISTNODE_t* head = result.release();
    if (crosses != 0) {
      if (hadCrossings != nullptr) *hadCrossings = 1;
      TRACELISTNODE_t* pieces = nullptr;
      const int32_t status = TraceSplitAtSelfCrossings(node->trace, &pieces);
      if (status < 0) {
        result.reset(head);
        (void)TraceListFree(&pieces);
        ERR_RETURN(status);
      }
      if (pieces != nullptr) {
        (void)BsListConcat(pieces, &head);
        result.reset(head);
        continue;  // the crossing trace gives way to its pieces
      }
    }
    (void)BsListAppend(held.release(), &head);
    result.reset(head);
  }
  TRACELISTNODE_t* joined = result.release();
  const int32_t status = joined != nullptr ? TraceGraphJoinTraces(kShort, 1, &joined) : 0;
  if (status < 0) {
    *list = joined;
    ERR_RETURN(status);
  }
  if (TraceListCount(joined) >= 2) (void)TraceListRemoveSmall(minLength, minArea, &joined);
  *list = joined;
  return 0;
}

int32_t TahUntangleTraces(TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(-2);
  if (*list == nullptr) return 0;
  ERR_PASS(TraceListForEach(*list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    int32_t crosses = 0;
    ERR_PASS(TahTraceSelfIntersects(node->trace, &crosses));
    if (crosses == 0) return 0;
    TRACE_t* untangled = nullptr;
    ERR_PASS(TraceOffsetRemoveSelfIntersections(node->trace, &untangled));
    RingFree(&node->trace);
    node->trace = untangled;
    return 0;
  }));
  ERR_PASS(TraceGraphJoinTraces(kShort, 1, list));
  return 0;
}

namespace {

// Unit 3D direction from vertex index to the nearest vertex more than 1e-6
// away walking by step round the ring; false when none within one turn.
bool WallDirection(const std::vector<POINT3_t>& points, int32_t index, int32_t step, POINT3_t* direction) {
  const int32_t n = static_cast<int32_t>(points.size());
  for (int32_t k = 1; k < n; ++k) {
    const POINT3_t d = MathSub(points[((index + step * k) % n + n) % n], points[index]);
    const double length = MathLength(d);
    if (length > kShort) {
      *direction = MathScale(d, 1 / length);
      return true;
    }
  }
  return false;
}

// Highest tip of the tool found across the vertex along direction d (the
// first and the last position only).
[[nodiscard]] int32_t WallProbe(const POINT3_t& vertex, const POINT3_t& d, double reach, PROJECTOR_t* projector,
                                const ARRAY_t* positions, double* top) {
  POINT3_t n = MathCross(d, kUp);
  const double length = MathLength(n);
  if (length <= kTinyXY) return 0;
  n = MathScale(n, 1 / length);
  ERR_PASS(DropAlong(MathAdd(vertex, MathScale(n, reach)), MathSub(vertex, MathScale(n, reach)), projector));
  if (positions->count < 1) return 0;
  for (const TOOLPOS_t* p : {PositionAt(positions, 0), PositionAt(positions, positions->count - 1)}) {
    if (Found(p)) *top = std::max(*top, p->tip.z);
  }
  return 0;
}

}  // namespace

int32_t TahMarkWallVertices(PROJECTOR_t* projector, ARRAY_t* positions, TRACE_t* trace) {
  if (projector == nullptr || projector->context == nullptr || positions == nullptr || trace == nullptr)
    ERR_RETURN(-2);
  const std::vector<RINGNODE_t*> nodes = TraceNodes(trace);
  if (nodes.empty()) return 0;
  const double meanTol = 0.5 * (projector->context->insideTolerance + projector->context->outsideTolerance);
  std::vector<POINT3_t> points;
  for (RINGNODE_t* node : nodes) points.push_back(TraceVertexPoint(VertexOf(node)));
  const double zLevel = points.front().z;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    POINT3_t dPrev{};
    POINT3_t dNext{};
    if (!WallDirection(points, index, -1, &dPrev) || !WallDirection(points, index, 1, &dNext)) continue;
    double top = -3.4e+38;
    ERR_PASS(WallProbe(points[i], dPrev, meanTol, projector, positions, &top));
    if (std::fabs(std::fabs(MathDot(dPrev, dNext)) - 1) > kShort)
      ERR_PASS(WallProbe(points[i], dNext, meanTol, projector, positions, &top));
    VertexOf(nodes[i])->flags = top > zLevel + 2 * meanTol ? TRACEVTX_SIDE1 : TRACEVTX_SIDE2;
  }
  return 0;
}

namespace {

void SetAllFlags(TRACE_t* trace, int32_t flags) {
  for (RINGNODE_t* node : TraceNodes(trace)) VertexOf(node)->flags = flags;
}

// The single offset of trace to its left, in *out (null when none). -1 when
// it falls apart into several pieces.
[[nodiscard]] int32_t OffsetToOnePiece(double tol, double distance, const TRACE_t* trace, bool join, TRACE_t** out) {
  *out = nullptr;
  TRACELISTNODE_t* results = nullptr;
  ERR_PASS(TraceOffsetTrace(0, distance, tol, nullptr, trace, &results, nullptr));
  TraceListPtr held(results);
  if (join && TraceListCount(results) > 1) {
    TRACELISTNODE_t* list = held.release();
    const int32_t status = TraceListJoinEndToStart(kShort, &list);
    held.reset(list);
    ERR_PASS(status);
  }
  const int32_t count = TraceListCount(held.get());
  if (count == 0) return 0;
  if (count > 1) ERR_RETURN(-1);
  *out = held->trace;
  held->trace = nullptr;
  return 0;
}

}  // namespace

int32_t TahOffsetFreeRuns(double tol, double distance, const TRACE_t* trace, TRACE_t** out) {
  if (trace == nullptr || out == nullptr) ERR_RETURN(-2);
  *out = nullptr;
  TRACELISTNODE_t* partsMade = nullptr;
  int32_t allSide1 = 0;
  int32_t allSide2 = 0;
  ERR_PASS(TraceOffsetSplitBySide(trace, &partsMade, &allSide1, &allSide2));
  TraceListPtr parts(partsMade);
  if (parts == nullptr) {
    if (allSide1 != 0 && allSide2 == 0) return 0;
    TRACE_t* whole = nullptr;
    ERR_PASS(OffsetToOnePiece(tol, distance, trace, false, &whole));
    if (whole != nullptr) SetAllFlags(whole, TRACEVTX_SIDE2);
    *out = whole;
    return 0;
  }
  TracePtr joined;
  std::vector<TRACELISTNODE_t*> nodes;
  (void)TraceListForEach(parts.get(), [&](TRACELISTNODE_t* node) { nodes.push_back(node); });
  for (TRACELISTNODE_t* node : nodes) {
    if (node->trace == nullptr) continue;
    TRACE_t* piece = nullptr;
    if (node->tag == 2) {
      ERR_PASS(OffsetToOnePiece(tol, distance, node->trace, true, &piece));
      if (piece == nullptr) continue;  // the run vanished in the offset
      SetAllFlags(piece, TRACEVTX_SIDE2);
    } else {
      piece = node->trace;
      node->trace = nullptr;
      SetAllFlags(piece, TRACEVTX_SIDE1);
    }
    TRACE_t* head = joined.release();
    if (head == nullptr) {
      head = piece;
    } else {
      (void)RingAppendRing(&piece, &head);
      RingFree(&piece);
    }
    joined.reset(head);
  }
  if (joined == nullptr) return 0;
  ERR_PASS(TraceClose(joined.get()));
  *out = joined.release();
  return 0;
}

namespace {

// The unit XY tangent at the end point `at` of the arc from start through
// interior to end (the direction of travel there); false for points that
// make no arc.
bool ArcTangentAt(const POINT3_t& start, const POINT3_t& interior, const POINT3_t& end, const POINT3_t& at,
                  POINT3_t* tangent) {
  CVARC_t arc{};
  if (CvArcFromThreePoints(&start, &interior, &end, &arc) != 0) return false;
  const double rx = at.x - arc.centre.x;
  const double ry = at.y - arc.centre.y;
  const double r = std::hypot(rx, ry);
  if (r <= kTinyXY) return false;
  *tangent = arc.clockwise != 0 ? POINT3_t{ry / r, -rx / r, 0.0} : POINT3_t{-ry / r, rx / r, 0.0};
  return true;
}

}  // namespace

int32_t TahExtendOpenTrace(double length, TRACE_t* trace) {
  if (trace == nullptr) ERR_RETURN(-2);
  const std::vector<RINGNODE_t*> nodes = TraceNodes(trace);
  const int32_t n = static_cast<int32_t>(nodes.size());
  if (n < 2) ERR_RETURN(-2);
  auto unit3 = [](const POINT3_t& a, const POINT3_t& b, POINT3_t* d) {
    const POINT3_t v = MathSub(b, a);
    const double l = MathLength(v);
    if (l <= kTinyXY) return false;
    *d = MathScale(v, 1 / l);
    return true;
  };
  const POINT3_t start = TraceVertexPoint(VertexOf(nodes.front()));
  const POINT3_t end = TraceVertexPoint(VertexOf(nodes.back()));
  POINT3_t startTangent{};
  POINT3_t endTangent{};
  bool haveStart = false;
  bool haveEnd = false;
  for (int32_t i = 1; i < n && !haveStart; ++i)
    haveStart = unit3(start, TraceVertexPoint(VertexOf(nodes[i])), &startTangent);
  for (int32_t i = n - 2; i >= 0 && !haveEnd; --i)
    haveEnd = unit3(TraceVertexPoint(VertexOf(nodes[i])), end, &endTangent);
  if (!haveStart || !haveEnd) ERR_RETURN(-2);
  // An end on an arc runs on along the arc's tangent, not its chord.
  const auto interior = [&](int32_t i) { return (VertexOf(nodes[i])->flags & TRACEVTX_ARC_INTERIOR) != 0; };
  const auto point = [&](int32_t i) { return TraceVertexPoint(VertexOf(nodes[i])); };
  if (n >= 3 && interior(1) && !interior(2)) {
    POINT3_t tangent{};
    if (ArcTangentAt(start, point(1), point(2), start, &tangent)) startTangent = tangent;
  }
  if (n >= 3 && interior(n - 2) && !interior(n - 3)) {
    POINT3_t tangent{};
    if (ArcTangentAt(point(n - 3), point(n - 2), end, end, &tangent)) endTangent = tangent;
  }
  TRACEVERTEX_t first{};
  first.flags = TRACEVTX_EXTENSION;
  TraceVertexSetPoint(&first, MathSub(start, MathScale(startTangent, length)));
  TRACEVERTEX_t last{};
  last.flags = TRACEVTX_EXTENSION;
  TraceVertexSetPoint(&last, MathAdd(end, MathScale(endTangent, length)));
  ERR_PASS(RingPrepend(trace, &first));
  ERR_PASS(RingAppend(trace, &last));
  return 0;
}

// ---- Level contours through the s-buffer ------------------------------------------

namespace {

// Margin of the binary search window around the exact crossing test.
double SearchMargin(double value) { return 1e-9 + 1e-12 * std::fabs(value); }

// The window of heights a record pair with these low and high heights may
// reach (PairReaches holds only inside it).
double PairWindowLow(double low) { return low - kTinyXY - SearchMargin(low); }
double PairWindowHigh(double high) { return high + SearchMargin(high); }

// Lower bounds over the ascending level heights, started from buckets of
// equal height spans so that the many look-ups of a slicing (every grid
// edge, refined stretch and record) skip most of a binary search's
// mispredicted steps: tahslice_bench. Answers are std::lower_bound's; few
// or degenerate heights keep the binary search.
class LevelSearch {
 public:
  // Plain: the binary search alone, for a request handed to the callbacks
  // one edge at a time, where the buckets would cost more than they save.
  LevelSearch(const double* first, const double* last, bool plain = false) : first_(first), last_(last) {
    const int64_t count = last - first;
    if (plain || count < kFewestBucketed) return;
    const double span = *(last - 1) - *first;
    const auto buckets = static_cast<int32_t>(std::min<int64_t>(2 * count, kMostBuckets));
    width_ = span / buckets;
    perUnit_ = 1 / width_;
    if (!(span > 0) || !std::isfinite(span) || !(width_ > 0) || !std::isfinite(perUnit_)) return;
    try {
      buckets_.resize(static_cast<size_t>(buckets) + 1);
    } catch (const std::bad_alloc&) {
      return;  // the binary search needs nothing
    }
    for (int32_t b = 0; b < buckets; ++b) {
      const double low = *first + static_cast<double>(b) * width_;
      buckets_[static_cast<size_t>(b)] = {low, static_cast<int32_t>(std::lower_bound(first, last, low) - first)};
    }
    // Above every height asked for: the step up below ends without a count.
    buckets_.back() = {INFINITY, static_cast<int32_t>(count)};
  }

  const double* First() const { return first_; }
  const double* Last() const { return last_; }

  // LowerBound(v), looked for first from hint (an index; -1 none): the
  // answer when the height before it lies below v and the one at it does
  // not, else a few heights up or down from it. Neighbouring nodes and
  // records mostly lie between the same two levels or next to them, where
  // the search's steps went either way about as often (tahslice_bench).
  const double* LowerBoundNear(double v, int32_t hint) const {
    if (hint < 0 || hint > last_ - first_) return LowerBound(v);
    const double* at = first_ + hint;
    const bool belowBefore = at == first_ || *(at - 1) < v;
    const bool notBelowAt = at == last_ || !(*at < v);
    if (belowBefore && notBelowAt) return at;
    // Every height before a height below v lies below it too, and every one
    // from a height not below v on is not below it.
    if (belowBefore) {
      for (int64_t step = 0; step < kNearSteps; ++step) {
        if (++at == last_ || !(*at < v)) return at;
      }
    } else {
      for (int64_t step = 0; step < kNearSteps; ++step) {
        if (--at == first_ || *(at - 1) < v) return at;
      }
    }
    return LowerBound(v);
  }

  // The first height not below v (std::lower_bound).
  const double* LowerBound(double v) const {
    if (buckets_.empty()) return std::lower_bound(first_, last_, v);
    if (!(v > *first_)) return first_;  // a NaN too, as the binary search
    if (v > *(last_ - 1)) return last_;
    const auto buckets = static_cast<int32_t>(buckets_.size()) - 1;
    auto b = static_cast<int32_t>(std::clamp((v - *first_) * perUnit_, 0.0, static_cast<double>(buckets - 1)));
    // The guess may be one off by rounding: the bucket's low end must not
    // lie above v, the next one's must. Bucket 0's low end is the first
    // height, below v, and the one past the last lies above it.
    const Bucket* bucket = buckets_.data() + b;
    while (bucket->low > v) --bucket;
    while ((bucket + 1)->low <= v) ++bucket;
    // Every height before the bucket's first lies below its low end, so
    // below v; the bucket's first is not past the last height, as v is not
    // above it. Mostly a bucket holds one height at most: its test is taken
    // as a select rather than a branch that goes either way about as often
    // (tahslice_bench).
    const double* e = first_ + bucket->first;
    e += *e < v ? 1 : 0;
    while (e != last_ && *e < v) ++e;
    return e;
  }

 private:
  static constexpr int64_t kFewestBucketed = 8;
  // Heights LowerBoundNear steps over from its hint before it searches.
  static constexpr int64_t kNearSteps = 2;
  static constexpr int64_t kMostBuckets = 1 << 20;

  // A bucket's low end, first + b x width (kept rather than worked out at
  // every look-up: tahslice_bench), and the index of its first height.
  struct Bucket {
    double low;
    int32_t first;
  };

  const double* first_;
  const double* last_;
  double width_ = 0;
  double perUnit_ = 0;
  std::vector<Bucket> buckets_;  // one more, past the last
};

// The first of the ascending heights a pair whose lower record is low may
// reach; an edge record keeps it (over the slicing's heights).
template <class Record>
const double* FirstReachable(const LevelSearch& search, const Record& low) {
  return search.LowerBound(PairWindowLow(low.z));
}
const double* FirstReachable(const LevelSearch& search, const EdgeRecord& low) {
  return search.First() + low.firstLevel;
}

// Keeps the first height an edge record's pairs may reach; hint: the last
// one kept. A crossing record keeps none.
void KeepFirstLevel(const LevelSearch& search, EdgeRecord* record, int32_t* hint) {
  record->firstLevel = static_cast<int32_t>(search.LowerBoundNear(PairWindowLow(record->z), *hint) - search.First());
  *hint = record->firstLevel;
}
void KeepFirstLevel(const LevelSearch&, TRACEVERTEX_t*, int32_t*) {}

// The first height an edge record kept, the hint for the next edge's first
// record, which mostly lies beside it on the line: searched without one,
// the edges' first records took the bucket search (tahslice_bench). -1 for
// a crossing record.
int32_t KeptFirstLevel(const EdgeRecord& record) { return record.firstLevel; }
int32_t KeptFirstLevel(const TRACEVERTEX_t&) { return -1; }

// Whether the record pair a, b reaches any of the ascending heights.
template <class Record>
bool PairReachesAny(const LevelSearch& search, const Record* a, const Record* b) {
  const Record* lower = b->z < a->z ? b : a;  // std::min's choice
  const double high = std::max(a->z, b->z);
  for (const double* e = FirstReachable(search, *lower); e != search.Last() && *e <= PairWindowHigh(high); ++e) {
    if (PairReaches(*e, a, b)) return true;
  }
  return false;
}

// Writes the record of an edge position into *record, whose other fields
// stay zero: its tip and contact, or a point below the lowest level for a
// position without contact. The record is not cleared here: a cleared
// record of this size costs a string store, more than the rest of the
// record's handling (tahslice_bench), so the caller's slots are cleared once.
template <class Record>
void SetEdgeRecord(const TOOLPOS_t* p, int32_t column, int32_t row, int32_t flags, double zLow, Record* record) {
  record->flags = flags;
  record->tagA = column;
  record->tagB = row;
  const bool found = Found(p);
  const POINT3_t tip = found ? p->tip : POINT3_t{p->query.x, p->query.y, zLow};
  record->x = tip.x;
  record->y = tip.y;
  record->z = tip.z;
  record->pointA = found ? p->contact : tip;
}

// The plain rule for one level (both found, only one, neither).
bool EdgeCrossesHeight(const TOOLPOS_t* a, const TOOLPOS_t* b, double e) {
  const bool foundA = Found(a);
  const bool foundB = Found(b);
  const double za = a->tip.z;
  const double zb = b->tip.z;
  if (foundA && foundB) {
    if (za > e + kTinyXY && zb > e + kTinyXY) return false;
    if (za < e - kTinyXY && zb < e - kTinyXY) return false;
    if (std::fabs(za - e) <= kTinyXY && std::fabs(zb - e) <= kTinyXY) return false;
    return true;
  }
  if (foundA) return za >= e + kTinyXY;
  if (foundB) return zb >= e + kTinyXY;
  return false;
}

bool Selected(const ZLEVEL_t* level, int32_t allLevels) {
  return allLevels != 0 || (level->flags & ZLEVEL_SUB) == 0;
}

std::vector<ZLEVEL_t*> LevelNodes(ZLEVEL_t* levels) {
  std::vector<ZLEVEL_t*> nodes;
  if (levels == nullptr) return nodes;
  ZLEVEL_t* level = levels;
  do {
    nodes.push_back(level);
    level = level->next;
  } while (level != levels);
  return nodes;
}

[[nodiscard]] int32_t CheckCancel(CProgressMonitor* progress) {
  if (progress != nullptr && progress->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  return 0;
}

// Zero-length traces aside, joined, put back and joined again.
[[nodiscard]] int32_t JoinWithZeroLengthLast(double tol, TRACELISTNODE_t** list) {
  TRACELISTNODE_t* zero = nullptr;
  (void)TahSplitOffZeroLength(list, &zero);
  const int32_t status = *list != nullptr ? SBuffJoinOpenTraces(tol, list) : 0;
  (void)BsListConcat(zero, list);
  ERR_PASS(status);
  if (*list != nullptr) ERR_PASS(SBuffJoinOpenTraces(tol, list));
  return 0;
}

// The level crossings of a tile indexed once for all levels: for every
// level, the record pairs that reach it in line and ring order, so that
// each level's boundary rings are filled from its own pairs rather than by a
// walk over every record of the tile.
template <class Record>
struct LevelPairIndex {
  struct Pair {
    const Record* first;  // the pair's records in line order
    const Record* second;
    int32_t line;  // index into lines
  };
  std::vector<CrossingLine> lines;
  std::vector<std::vector<Pair>> byLevel;  // parallel to the heights given
};

// Rings walked side by side when their records are gathered.
constexpr size_t kRingsTogether = 64;
// Records whose height is asked for ahead of its pair test.
constexpr size_t kRecordsAhead = 16;

// The records of every line's ring in ring order, line after line, and the
// index where each line's records begin (one more: past the last). The
// rings' nodes lie scattered over the tile's pool: walked one ring at a time
// each node waited on the load of the one before it, most of the level
// chaining's set-up at 200 levels (tahslice_bench); walked side by side,
// the rings' loads overlap.
void GatherLineRecords(const std::vector<CrossingLine>& lines, std::vector<const TRACEVERTEX_t*>* records,
                       std::vector<size_t>* begins) {
  std::vector<const TRACEVERTEX_t*> apart[kRingsTogether];
  for (size_t group = 0; group < lines.size(); group += kRingsTogether) {
    const size_t count = std::min(kRingsTogether, lines.size() - group);
    const RINGNODE_t* at[kRingsTogether] = {};
    size_t walking = 0;
    for (size_t k = 0; k < count; ++k) {
      apart[k].clear();
      at[k] = lines[group + k].ring->first;
      if (at[k] != nullptr) ++walking;
    }
    while (walking > 0) {
      for (size_t k = 0; k < count; ++k) {
        if (at[k] == nullptr) continue;
        apart[k].push_back(TraceNodeVertex(at[k]));
        at[k] = BsListNext(at[k]);
        if (at[k] == lines[group + k].ring->first) {
          at[k] = nullptr;
          --walking;
        } else {
          __builtin_prefetch(at[k]);
        }
      }
    }
    for (size_t k = 0; k < count; ++k) {
      begins->push_back(records->size());
      records->insert(records->end(), apart[k].begin(), apart[k].end());
    }
  }
  begins->push_back(records->size());
}

// Hands visit(a, b, lineIndex) every pair of consecutive records of the
// lines' rings, line after line, as GatherLineRecords lists them.
template <class Visit>
void WalkRingPairs(const std::vector<CrossingLine>& lines, Visit visit) {
  std::vector<const TRACEVERTEX_t*> records;
  std::vector<size_t> begins;
  GatherLineRecords(lines, &records, &begins);
  for (size_t li = 0; li < lines.size(); ++li) {
    for (size_t k = begins[li]; k + 1 < begins[li + 1]; ++k) {
      if (k + kRecordsAhead < records.size()) __builtin_prefetch(&records[k + kRecordsAhead]->z);
      visit(records[k], records[k + 1], li);
    }
  }
}

// walkPairs(lines, visit) hands visit(a, b, lineIndex) every pair of
// consecutive records of the lines, line after line and in line order (as
// WalkRingPairs does).
// sameHeights: the heights are those the records kept their first
// reachable one of.
template <class Record, class WalkPairs>
[[nodiscard]] int32_t IndexLevelPairs(const SBUFF_t* sbuff, const std::vector<double>& heights, bool sameHeights,
                                      WalkPairs walkPairs, LevelPairIndex<Record>* index) {
  ERR_PASS(CrossingLines(sbuff, &index->lines));
  try {
    index->byLevel.assign(heights.size(), {});
    std::vector<std::pair<double, size_t>> sorted;
    for (size_t k = 0; k < heights.size(); ++k) sorted.emplace_back(heights[k], k);
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> sortedHeights;
    for (const auto& entry : sorted) sortedHeights.push_back(entry.first);
    const LevelSearch search(sortedHeights.data(), sortedHeights.data() + sortedHeights.size());
    walkPairs(index->lines, [&](const Record* a, const Record* b, size_t li) {
      const Record* lower = b->z < a->z ? b : a;  // std::min's choice
      const double high = std::max(a->z, b->z);
      // A window a little wider than the rule, which decides.
      const double* first = sameHeights ? FirstReachable(search, *lower) : search.LowerBound(PairWindowLow(lower->z));
      auto level = sorted.begin() + (first - search.First());
      for (; level != sorted.end() && level->first <= PairWindowHigh(high); ++level) {
        if (PairReaches(level->first, a, b)) index->byLevel[level->second].push_back({a, b, static_cast<int32_t>(li)});
      }
    });
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

// Pairs of a level whose records are asked for ahead of their crossing.
constexpr size_t kPairsAhead = 8;

// Starts loading a pair's records: the pairs of a level lie scattered over
// the tile's rings, and read one after another through the ring nodes they
// cost a chain of cache misses each, about a twentieth of the slicing at 200
// levels of a fine cell (tahslice_bench). The first is copied whole, the
// second read up to its contact point.
template <class Record>
void PrefetchPair(const typename LevelPairIndex<Record>::Pair& pair) {
  const char* first = reinterpret_cast<const char*>(pair.first);
  for (size_t at = 0; at < sizeof(Record); at += 64) __builtin_prefetch(first + at);
  __builtin_prefetch(first + sizeof(Record) - 1);
  const char* second = reinterpret_cast<const char*>(pair.second);
  __builtin_prefetch(second);
  __builtin_prefetch(second + offsetof(Record, pointA) + sizeof(POINT3_t) - 1);
}

// TahSBuffCollectLevelCrossings for the level of index k from its pairs.
template <class Record>
[[nodiscard]] int32_t FillLevelCrossings(double z, const SBUFF_t* sbuff, const LevelPairIndex<Record>& index,
                                         size_t k) {
  // Most lines hold no crossing of a level: emptied only when they do, as
  // every level of a tile passes all its lines (tahslice_bench).
  for (const CrossingLine& line : index.lines) {
    if (line.out->first != nullptr) RingClear(line.out);
  }
  const std::vector<typename LevelPairIndex<Record>::Pair>& pairs = index.byLevel[k];
  for (size_t p = 0; p < std::min(kPairsAhead, pairs.size()); ++p) PrefetchPair<Record>(pairs[p]);
  for (size_t p = 0; p < pairs.size(); ++p) {
    if (p + kPairsAhead < pairs.size()) PrefetchPair<Record>(pairs[p + kPairsAhead]);
    const typename LevelPairIndex<Record>::Pair& pair = pairs[p];
    ERR_PASS(AppendPairCrossing(z, index.lines[static_cast<size_t>(pair.line)], sbuff, pair.first, pair.second));
  }
  return 0;
}

// Copies every trace of the list that holds spare nodes into nodes made for
// its vertices alone and frees the old one. The simplification leaves most
// of a level's chain vertices as spare nodes, in blocks that stay while any
// vertex of theirs lives: at many levels of a fine cell the chains took more
// fresh pages than everything else of the slicing (tahslice_bench). Freed,
// the blocks serve the next level's chains. Vertices and order stay.
[[nodiscard]] int32_t CompactTraces(TRACELISTNODE_t* list, std::vector<TRACEVERTEX_t>* scratch) {
  return TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    TRACE_t* trace = node->trace;
    if (trace == nullptr || trace->spare == nullptr || trace->attribute != 0 || trace->attachments != nullptr) return 0;
    try {
      scratch->clear();
      TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { scratch->push_back(v); });
    } catch (const std::bad_alloc&) {
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    TRACE_t* tight = nullptr;
    ERR_PASS(RingCreateFromArray(static_cast<int32_t>(sizeof(TRACEVERTEX_t)), scratch->data(),
                                 static_cast<int32_t>(scratch->size()), &tight));
    RingFree(&node->trace);
    node->trace = tight;
    return 0;
  });
}

// TahSBuffLevelChains over the record pairs that walkPairs hands on
// (IndexLevelPairs).
template <class Record, class WalkPairs>
[[nodiscard]] int32_t ChainLevels(CProgressMonitor* progress, int32_t allLevels, double meanTol, double joinTol,
                                  SBUFF_t* sbuff, ZLEVEL_t* levels, WalkPairs walkPairs) {
  std::vector<ZLEVEL_t*> selected;
  std::vector<double> heights;
  size_t all = 0;
  for (ZLEVEL_t* level : LevelNodes(levels)) {
    ++all;
    if (!Selected(level, allLevels)) continue;
    selected.push_back(level);
    heights.push_back(level->z);
  }
  if (selected.empty()) return 0;
  LevelPairIndex<Record> index;
  ERR_PASS(IndexLevelPairs(sbuff, heights, selected.size() == all, walkPairs, &index));
  std::vector<TRACEVERTEX_t> scratch;
  for (size_t k = 0; k < selected.size(); ++k) {
    ZLEVEL_t* level = selected[k];
    ERR_PASS(FillLevelCrossings(level->z, sbuff, index, k));
    std::vector<typename LevelPairIndex<Record>::Pair>().swap(index.byLevel[k]);
    ERR_PASS(SBuffTraceChains(1, sbuff, sbuff->columnBoundaryRings, sbuff->rowBoundaryRings, nullptr, nullptr,
                              nullptr, &level->boundaries));
    ERR_PASS(CheckCancel(progress));
    ERR_PASS(JoinWithZeroLengthLast(joinTol, &level->boundaries));
    if (level->boundaries != nullptr)
      ERR_PASS(TraceListSimplify(meanTol * 0.1, nullptr, nullptr, &level->boundaries));
    ERR_PASS(CompactTraces(level->boundaries, &scratch));
  }
  return 0;
}

// Where the refinement of a crossing edge is spent: only between positions
// whose tip heights reach a level by the window of the crossing rule (and
// wherever one has no contact), the rule the classify test applies to the
// grid edge, applied again to each stretch of it. The crossings are read
// from consecutive records that reach a level, and a stretch whose ends
// reach none is left as one such pair however it is refined.
int32_t StretchNearLevel(const TOOLPOS_t* a, const TOOLPOS_t* b, void* object) {
  const auto* near = static_cast<const LevelSearch*>(object);  // over the ascending heights
  if (!Found(a) || !Found(b) || near->First() == near->Last()) return 1;
  const double low = std::min(a->tip.z, b->tip.z);
  const double high = std::max(a->tip.z, b->tip.z);
  const double* e = near->LowerBound(PairWindowLow(low));
  return e != near->Last() && *e <= PairWindowHigh(high) ? 1 : 0;
}

// Crossing refinement of a grid edge by drops aimed at the levels it
// brackets, in place of the stepping drop-cutter's refinement of the whole
// tip path near them, which spent about four drops an edge
// (tahslice_bench): each crossing is sought by the Illinois variant of
// regula falsi from the node heights, and is settled once the chaining's
// linear interpolation lands within spanTol of a position whose tip lies
// within heightTol of the level, or between positions closer than spanTol.
// Drops made for one level serve the others of the edge, whose positions
// are kept in order in the array handed to the edge records. An edge with a
// node off the part, or a drop without contact, goes to the stepping
// drop-cutter.
struct CrossingRefine {
  const LevelSearch* search;  // over the ascending heights
  double heightTol;
  double spanTol;
};

// Most drops spent on one edge before it goes to the stepping drop-cutter:
// a jump of the tip surface is bracketed down to spanTol in about
// log2(cell / spanTol) drops a level.
constexpr int32_t kMostCrossingDrops = 64;

bool TipsReach(double e, const TOOLPOS_t& a, const TOOLPOS_t& b) {
  const double low = std::min(a.tip.z, b.tip.z);
  const double high = std::max(a.tip.z, b.tip.z);
  return high >= e + kTinyXY && (low < e - kTinyXY || std::fabs(low - e) <= kTinyXY);
}

// XYDistance of two positions of one lattice edge, which differ in X or Y
// alone: the other leg's magnitude, as std::hypot gives it when one leg is
// zero, without calling it: some 8 % of the refinement's own work besides
// the drops (tahslice_bench). Other pairs take std::hypot.
double EdgeSpan(const POINT3_t& a, const POINT3_t& b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  if (dy == 0) return std::fabs(dx);
  if (dx == 0) return std::fabs(dy);
  return std::hypot(dx, dy);
}

// Whether the chaining's crossing of e between a and b is settled.
bool CrossingSettled(const CrossingRefine& refine, double e, const TOOLPOS_t& a, const TOOLPOS_t& b) {
  const double span = EdgeSpan(a.query, b.query);
  if (span < refine.spanTol) return true;
  const TOOLPOS_t& low = a.tip.z <= b.tip.z ? a : b;
  const TOOLPOS_t& high = a.tip.z <= b.tip.z ? b : a;
  const double t = high.tip.z - low.tip.z > 0 ? (e - low.tip.z) / (high.tip.z - low.tip.z) : 0;
  const bool nearLow = std::fabs(low.tip.z - e) <= refine.heightTol && t * span <= refine.spanTol;
  const bool nearHigh = std::fabs(high.tip.z - e) <= refine.heightTol && (1 - t) * span <= refine.spanTol;
  return nearLow || nearHigh;
}

// The first of two consecutive positions from index from on that reach e
// unsettled, or -1.
int32_t UnsettledPair(const CrossingRefine& refine, const ARRAY_t* positions, double e, int32_t from) {
  const TOOLPOS_t* points = PositionAt(positions, 0);
  for (int32_t k = from; k + 1 < positions->count; ++k) {
    if (TipsReach(e, points[k], points[k + 1]) && !CrossingSettled(refine, e, points[k], points[k + 1])) return k;
  }
  return -1;
}

// The positions of an edge are written in the array's slots as the typed
// records they are and counted in as ArrayAppend counts: through the
// array's calls, copying by a size known only at run time, the hand-over
// cost more than the copy of a list of the refinement's own it replaced
// (tahslice_bench). The array is given room for all of an edge's positions
// first, and keeps its free slots zero.
TOOLPOS_t* PositionSlots(ARRAY_t* positions) { return static_cast<TOOLPOS_t*>(positions->data); }

void CountOneMorePosition(ARRAY_t* positions) {
  ++positions->count;
  positions->highWater = std::max(positions->highWater, positions->count);
}

void AppendPosition(const TOOLPOS_t& position, ARRAY_t* positions) {
  PositionSlots(positions)[positions->count] = position;
  CountOneMorePosition(positions);
}

// A cleared position put in after index k, for a drop to be made in place:
// built apart and copied in, a position was copied three times, some 8 % of
// the refinement's own work besides the drops (tahslice_bench).
TOOLPOS_t* OpenPositionAfter(int32_t k, ARRAY_t* positions) {
  TOOLPOS_t* slot = PositionSlots(positions) + k + 1;
  TOOLPOS_t* end = PositionSlots(positions) + positions->count;
  // Mostly one position follows: moved by assignment, not a call to memmove
  // (tahslice_bench).
  if (end - slot == 1) {
    *end = *slot;
  } else {
    std::copy_backward(slot, end, end + 1);
  }
  TPosClear(slot);
  CountOneMorePosition(positions);
  return slot;
}

// Settles every crossing of e among the positions; SBUFF_REFINE_STEPPED
// when a drop finds no contact or the edge's drops run out.
int32_t SettleLevel(double e, PROJECTOR_t* projector, const CrossingRefine& refine, ARRAY_t* positions,
                    int32_t* drops) {
  const TOOLPOS_t* points = PositionSlots(positions);
  // Whether a pair with both tips on one side of e is settled or out of
  // reach: below e it reaches nothing; on or above it, it reaches e only from
  // within kTinyXY of it, which settles it when heightTol is as wide.
  const bool oneSideSettles = refine.heightTol >= kTinyXY;
  int32_t from = 0;
  // A bracket mostly ends the edge's positions: no pair is left to search.
  for (int32_t k = UnsettledPair(refine, positions, e, 0); k >= 0;
       k = from + 1 < positions->count ? UnsettledPair(refine, positions, e, from) : -1) {
    // The pairs before k were found settled and stay as they are. The
    // bracket's drops go between k and k + 1 and every pair they leave
    // behind has both tips on one side of e, so the search goes on past
    // them: searched from the first position again, every crossing cost a
    // second pass over the edge's positions (tahslice_bench).
    const int32_t bracket = k;
    const int32_t countBefore = positions->count;
    // Heights relative to e; the end kept twice in a row is halved.
    double fFirst = points[k].tip.z - e;
    double fSecond = points[k + 1].tip.z - e;
    int32_t kept = 0;  // 1 the first end was kept last time, 2 the second
    do {
      if (++*drops > kMostCrossingDrops) return SBUFF_REFINE_STEPPED;
      const POINT3_t& a = points[k].query;
      const POINT3_t& b = points[k + 1].query;
      double t = fFirst / (fFirst - fSecond);
      if (!(t > 0 && t < 1)) t = 0.5;
      const POINT3_t query{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), 0};
      // Opening the slot moves the positions after it: a and b are not read after.
      TOOLPOS_t& m = *OpenPositionAfter(k, positions);
      m.query = query;
      // Only the tip and contact are read: an edge that goes to the stepping
      // drop-cutter starts again from its nodes.
      ERR_PASS(ProjectorTipAtQuery(projector, &m));
      if (!Found(&m)) return SBUFF_REFINE_STEPPED;
      // A tip on the level but for rounding is put on it: the crossing rule
      // pairs a record on the level with its higher neighbour, but one at
      // e - 1e-14 after rounding with neither, and the crossing would be lost.
      if (std::fabs(m.tip.z - e) <= 4 * kTinyXY) m.tip.z = e;
      const double fMiddle = m.tip.z - e;
      if ((fMiddle < 0) == (fFirst < 0)) {
        ++k;
        fFirst = fMiddle;
        if (kept == 2) fSecond *= 0.5;
        kept = 2;
      } else {
        fSecond = fMiddle;
        if (kept == 1) fFirst *= 0.5;
        kept = 1;
      }
    } while (TipsReach(e, points[k], points[k + 1]) &&
             !CrossingSettled(refine, e, points[k], points[k + 1]));
    from = oneSideSettles ? bracket + 1 + (positions->count - countBefore) : bracket;
  }
  return 0;
}

// The refinement of a classified edge handed to the grid projection.
int32_t RefineEdgeCrossings(PROJECTOR_t* projector, const TOOLPOS_t* a, const TOOLPOS_t* b, ARRAY_t* positions,
                            void* object) {
  const auto* refine = static_cast<const CrossingRefine*>(object);
  if (!Found(a) || !Found(b)) return SBUFF_REFINE_STEPPED;
  const LevelSearch& search = *refine->search;
  // Refined in the positions handed on, not in a list of the refinement's
  // own copied there after: the copy cost some 70 M instructions at 200
  // levels of the fine cell (tahslice_bench).
  if (positions->count != 0) ERR_RETURN(ERR_BAD_ARGUMENT);  // empty on entry, as the grid hands it
  // The room is there after the first edge: asked for only then, as the
  // call cost some 12 M instructions at 200 levels of the fine cell
  // (tahslice_bench).
  if (positions->capacity < 2 + kMostCrossingDrops) ERR_PASS(ArrayReserve(positions, 2 + kMostCrossingDrops));
  AppendPosition(*a, positions);
  AppendPosition(*b, positions);
  const double low = std::min(a->tip.z, b->tip.z);
  const double high = std::max(a->tip.z, b->tip.z);
  int32_t drops = 0;
  for (const double* e = search.LowerBound(PairWindowLow(low)); e != search.Last() && *e <= PairWindowHigh(high);
       ++e) {
    const int32_t status = SettleLevel(*e, projector, *refine, positions, &drops);
    if (status != 0) return status;
  }
  return 0;
}

// Two records of an edge, cleared once and then written only in the fields
// SetEdgeRecord sets, so that they stay cleared in all others.
template <class Record>
struct EdgeSlots {
  Record records[2] = {};
};

// Where an edge's records go: a line's ring of crossing records, or the
// slicing's own array of the line.
struct RingLine {
  RING_t* ring;
  bool Empty() const { return ring->first == nullptr; }
  TRACEVERTEX_t* Last() const { return VertexOf(BsListPrev(ring->first)); }
  [[nodiscard]] int32_t Append(const TRACEVERTEX_t& record) const {
    ERR_PASS(RingAppend(ring, &record));
    return 0;
  }
};

// The edge records of a tile's lattice lines, in blocks that never move: as
// one growing array a line, every doubling copied the line's records into
// fresh pages, some 7 % of the slicing's time at 200 levels of the fine
// cell (tahslice_bench). A line lists its runs of consecutive slots; the grid
// hands a line its edges one after another, so a line mostly takes one run a
// block it passes through. Blocks are kept from tile to tile.
struct RecordRun {
  EdgeRecord* first;
  EdgeRecord* end;
};

struct LineRecords {
  static constexpr size_t kBlockRecords = 1024;
  std::vector<std::unique_ptr<EdgeRecord[]>> blocks;
  size_t block = 0;            // the block being filled
  EdgeRecord* free = nullptr;  // its next free slot
  EdgeRecord* end = nullptr;   // its end
  std::vector<std::vector<RecordRun>> rows;
  std::vector<std::vector<RecordRun>> columns;

  // Takes the blocks from the first again.
  void Restart() {
    block = 0;
    free = blocks.empty() ? nullptr : blocks[0].get();
    end = free == nullptr ? nullptr : free + kBlockRecords;
  }

  // Appends the record to the line's runs; inlined, as the grid appends
  // every edge record here (tahslice_bench).
  [[nodiscard, gnu::always_inline]] int32_t Append(const EdgeRecord& record, std::vector<RecordRun>* runs) {
    if (free != end && !runs->empty() && runs->back().end == free) {
      *free++ = record;
      runs->back().end = free;
      return 0;
    }
    return AppendInNewRun(record, runs);
  }

 private:
  [[nodiscard]] int32_t AppendInNewRun(const EdgeRecord& record, std::vector<RecordRun>* runs) {
    try {
      if (free == end) {
        if (free != nullptr) ++block;
        if (block == blocks.size()) blocks.push_back(std::make_unique_for_overwrite<EdgeRecord[]>(kBlockRecords));
        free = blocks[block].get();
        end = free + kBlockRecords;
      }
      runs->push_back({free, free + 1});
    } catch (const std::bad_alloc&) {
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    *free++ = record;
    return 0;
  }
};

struct StoreLine {
  LineRecords* store;
  std::vector<RecordRun>* runs;
  bool Empty() const { return runs->empty(); }
  EdgeRecord* Last() const { return runs->back().end - 1; }
  [[nodiscard, gnu::always_inline]] int32_t Append(const EdgeRecord& record) const {
    return store->Append(record, runs);
  }
};

// The slicing's request with its level search, the object of the grid
// projection's callbacks, and the edge records of the tile's lattice lines
// (kept with their room from tile to tile).
struct SliceRun {
  LEVELSLICE_t slice;
  const LevelSearch* search;
  const SBUFF_t* sbuff;
  LineRecords lines;
  EdgeSlots<EdgeRecord> slots;
  int32_t bandHint = -1;  // the first of the last node's band, where the next one's mostly starts too
};

// Empties the line arrays for a tile of the s-buffer's lattice.
void SetUpLines(SliceRun* run) {
  LineRecords& lines = run->lines;
  lines.Restart();
  for (std::vector<RecordRun>& line : lines.rows) line.clear();
  for (std::vector<RecordRun>& line : lines.columns) line.clear();
  lines.rows.resize(static_cast<size_t>(std::max(run->sbuff->ny, 0)));
  lines.columns.resize(static_cast<size_t>(std::max(run->sbuff->nx, 0)));
}

// The record pairs of the lines from the run's arrays, as WalkRingPairs
// hands on those of their rings. Walked through the runs in place: listed
// first one pointer a record, as the rings' records are, the list cost a
// write and a read of some 12 MB at 200 levels of the fine cell
// (tahslice_bench).
template <class Visit>
void WalkArrayPairs(const SliceRun& run, const std::vector<CrossingLine>& lines, Visit visit) {
  for (size_t li = 0; li < lines.size(); ++li) {
    const CrossingLine& line = lines[li];
    const std::vector<std::vector<RecordRun>>& arrays = line.along == 0 ? run.lines.rows : run.lines.columns;
    if (line.line >= static_cast<int32_t>(arrays.size())) continue;
    const EdgeRecord* previous = nullptr;
    for (const RecordRun& piece : arrays[static_cast<size_t>(line.line)]) {
      for (const EdgeRecord* record = piece.first; record != piece.end; ++record) {
        if (piece.end - record > static_cast<std::ptrdiff_t>(kRecordsAhead)) __builtin_prefetch(record + kRecordsAhead);
        if (previous != nullptr) visit(previous, record, li);
        previous = record;
      }
    }
  }
}

// The heights of a request without a search of its own.
LevelSearch SearchOfRequest(const LEVELSLICE_t* slice) {
  const double* first = slice->sortedHeights;
  const double* last = first != nullptr && slice->sortedCount > 0 ? first + slice->sortedCount : first;
  return {first, last, true};
}

// TahSBuffEdgeCrossesLevel over the sorted heights of search.
int32_t EdgeCrossesLevel(const TOOLPOS_t* a, const TOOLPOS_t* b, const LEVELSLICE_t* slice, const LevelSearch& search) {
  const bool foundA = Found(a);
  const bool foundB = Found(b);
  if (!foundA && !foundB) return 0;
  if (search.First() == nullptr || search.First() == search.Last()) {
    for (const ZLEVEL_t* level : LevelNodes(slice->levels)) {
      if (EdgeCrossesHeight(a, b, level->z)) return 1;
    }
    return 0;
  }
  if (!(foundA && foundB)) return EdgeCrossesHeight(a, b, *search.First()) ? 1 : 0;  // the lowest level decides
  const double lo = std::min(a->tip.z, b->tip.z);
  const double hi = std::max(a->tip.z, b->tip.z);
  for (const double* e = search.LowerBound(lo - kTinyXY - SearchMargin(lo));
       e != search.Last() && *e <= hi + kTinyXY + SearchMargin(hi); ++e) {
    if (EdgeCrossesHeight(a, b, *e)) return 1;
  }
  return 0;
}

// TahSBuffAddEdgePositions over the sorted heights of search.
template <class Line, class Record>
int32_t AddEdgePositions(int32_t column, int32_t row, ARRAY_t* positions, const LEVELSLICE_t* slice,
                         const LevelSearch& search, EdgeSlots<Record>* edgeSlots, const Line& line) {
  const double zLow = slice->levels->prev->z - 1;
  const bool anyLevel = search.First() != search.Last();
  // A record between the ring's last one and the next is left out when no
  // level lies between any two of the three: the chaining reads crossings
  // only from consecutive records, and those it finds stay the same. The
  // edge's last record always stays, for the next edge to re-tag.
  // The next test's first pair is mostly one tested just before (pairs are
  // tested by height only, in either order): held-next once the held record
  // went in by it, else the held-next or previous-next pair found apart
  // (tahslice_bench). -1: not known.
  int32_t previousHeld = -1;
  int32_t firstLevelHint = line.Empty() ? -1 : KeptFirstLevel(*line.Last());
  const auto needed = [&](const Record& held, const Record& next) {
    if (!anyLevel || line.Empty()) return true;
    const Record* previous = line.Last();
    const bool first = previousHeld >= 0 ? previousHeld == 1 : PairReachesAny(search, previous, &held);
    previousHeld = -1;
    if (first) return true;
    if (PairReachesAny(search, &held, &next)) {
      previousHeld = 1;
      return true;
    }
    previousHeld = 0;
    return PairReachesAny(search, previous, &next);
  };
  // The held record and the next one in two slots that swap roles, so that
  // a record is written once before the ring copies it (tahslice_bench).
  Record* slots = edgeSlots->records;
  const auto setRecord = [&](int32_t k, Record* record) {
    SetEdgeRecord(PositionAt(positions, k), column, row, slice->mode, zLow, record);
    KeepFirstLevel(search, record, &firstLevelHint);
  };
  // The first position, which may only re-tag the line's last record, and
  // the first record held are taken before the loop: tested in it at every
  // position, the two branches went wrong about once an edge
  // (tahslice_bench).
  int32_t k = 0;
  if (positions->count > 0 && !line.Empty()) {
    const TOOLPOS_t* p = PositionAt(positions, 0);
    Record* previous = line.Last();
    if (HypotWithin(p->query.x - previous->x, p->query.y - previous->y, kTinyXY)) {
      previous->tagA = column;
      previous->tagB = row;
      k = 1;
    }
  }
  if (k >= positions->count) return 0;
  int32_t held = 0;  // the held record's slot
  setRecord(k, &slots[held]);
  for (++k; k < positions->count; ++k) {
    const int32_t next = 1 - held;
    setRecord(k, &slots[next]);
    if (needed(slots[held], slots[next])) ERR_PASS(line.Append(slots[held]));
    held = next;
  }
  ERR_PASS(line.Append(slots[held]));
  return 0;
}

int32_t RunCrossesLevel(const TOOLPOS_t* a, const TOOLPOS_t* b, void* object) {
  const auto* run = static_cast<const SliceRun*>(object);
  return EdgeCrossesLevel(a, b, &run->slice, *run->search);
}

// The band of a grid node for EdgeCrossesLevel: the indices of the sorted
// heights within its search window around the node's height. The lower
// node's window starts an edge's search and the higher's ends it, so the
// levels an edge tests lie in its nodes' bands joined; a node without
// contact adds nothing, and a found one's band holds the lowest level
// wherever the rule for one found node can hold. One search a node instead
// of one an edge, and the previous row's nodes left unread for most edges
// (tahslice_bench). hint: an index where the search likely ends, tried
// first (-1: none).
SBUFFBAND_t LevelBand(const TOOLPOS_t* node, const LevelSearch& search, int32_t hint = -1) {
  if (search.First() == nullptr || search.First() == search.Last()) return {INT32_MIN, INT32_MAX};  // never apart
  if (!Found(node)) return {0, 0};
  const double z = node->tip.z;
  const double* first = search.LowerBoundNear(z - kTinyXY - SearchMargin(z), hint);
  const double high = z + kTinyXY + SearchMargin(z);
  const double* end = first;
  while (end != search.Last() && !(*end > high)) ++end;  // a NaN height takes every level
  return {static_cast<int32_t>(first - search.First()), static_cast<int32_t>(end - search.First())};
}

SBUFFBAND_t RunLevelBand(const TOOLPOS_t* node, void* object) {
  auto* run = static_cast<SliceRun*>(object);
  const SBUFFBAND_t band = LevelBand(node, *run->search, run->bandHint);
  if (Found(node)) run->bandHint = band.first;
  return band;
}

// The records go to the run's array of the edge's line, not to the ring: a
// row edge comes with its row's ring, a column edge with a ring made for
// its column.
int32_t RunAddEdgePositions(int32_t column, int32_t row, ARRAY_t* positions, void* object, RING_t* ring) {
  auto* run = static_cast<SliceRun*>(object);
  if (positions == nullptr || ring == nullptr) ERR_RETURN(-2);
  const PTRARRAY_t* rowRings = run->sbuff->rowRings;
  const bool rowEdge = row >= 0 && row < rowRings->count && ring == rowRings->items[row];
  std::vector<std::vector<RecordRun>>& lines = rowEdge ? run->lines.rows : run->lines.columns;
  const int32_t index = rowEdge ? row : column;
  if (index < 0 || index >= static_cast<int32_t>(lines.size())) ERR_RETURN(ERR_BAD_ARGUMENT);
  const StoreLine line{&run->lines, &lines[static_cast<size_t>(index)]};
  ERR_PASS(AddEdgePositions(column, row, positions, &run->slice, *run->search, &run->slots, line));
  return 0;
}

bool AnyOpen(TRACELISTNODE_t* list) {
  bool open = false;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    if (node->trace != nullptr && TraceIsClosed(node->trace) == 0) open = true;
  });
  return open;
}

// Whether TraceLength of the trace lies above limit: its sum taken in the
// same order, stopped once above (it only grows). A level's chains are long
// and their nodes have left the cache: the whole walk cost a miss a node
// (tahslice_bench).
bool LengthPasses(const TRACE_t* trace, double limit) {
  double length = 0;
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  while (TraceNextSegmentLinesInPlace(trace, &cursor, &seg) != 0) {
    double piece = 0;
    (void)TraceSegLength(&seg, &piece);  // as TraceLength: a failing segment adds what it left
    length += piece;
    if (length > limit) return true;
  }
  return false;
}

}  // namespace

int32_t TahSBuffEdgeCrossesLevel(const TOOLPOS_t* a, const TOOLPOS_t* b, void* request) {
  const auto* slice = static_cast<const LEVELSLICE_t*>(request);
  if (a == nullptr || b == nullptr || slice == nullptr || slice->levels == nullptr) return 0;
  return EdgeCrossesLevel(a, b, slice, SearchOfRequest(slice));
}

SBUFFBAND_t TahSBuffLevelBand(const TOOLPOS_t* node, void* request) {
  const auto* slice = static_cast<const LEVELSLICE_t*>(request);
  if (node == nullptr || slice == nullptr || slice->levels == nullptr) return {INT32_MIN, INT32_MAX};
  return LevelBand(node, SearchOfRequest(slice));
}

int32_t TahSBuffAddEdgePositions(int32_t column, int32_t row, ARRAY_t* positions, void* request, RING_t* ring) {
  const auto* slice = static_cast<const LEVELSLICE_t*>(request);
  if (positions == nullptr || slice == nullptr || slice->levels == nullptr || ring == nullptr) ERR_RETURN(-2);
  EdgeSlots<TRACEVERTEX_t> slots;
  ERR_PASS(AddEdgePositions(column, row, positions, slice, SearchOfRequest(slice), &slots, RingLine{ring}));
  return 0;
}

int32_t TahSplitOffZeroLength(TRACELISTNODE_t** list, TRACELISTNODE_t** zero) {
  if (list == nullptr || zero == nullptr || *list == nullptr) return 0;
  std::vector<TRACELISTNODE_t*> nodes;
  (void)TraceListForEach(*list, [&](TRACELISTNODE_t* node) { nodes.push_back(node); });
  for (TRACELISTNODE_t* node : nodes) {
    if (node->trace != nullptr && LengthPasses(node->trace, kShort)) continue;
    (void)BsListRemove(node, list);
    (void)BsListAppend(node, zero);
  }
  return 0;
}

int32_t TahSBuffLevelChains(CProgressMonitor* progress, int32_t allLevels, double meanTol, double joinTol,
                            MACHCTX_t* context, SBUFF_t* sbuff, ZLEVEL_t* levels) {
  if (context == nullptr || sbuff == nullptr || levels == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const auto walkPairs = [](const std::vector<CrossingLine>& lines, auto visit) { WalkRingPairs(lines, visit); };
  ERR_PASS(ChainLevels<TRACEVERTEX_t>(progress, allLevels, meanTol, joinTol, sbuff, levels, walkPairs));
  return 0;
}

int32_t TahSBuffJoinLevelChains(CProgressMonitor* progress, int32_t allLevels, double meanTol, double cell,
                                double joinTol, const BOX_t* box, MACHCTX_t* context, SBUFF_t* sbuff,
                                ZLEVEL_t* levels) {
  if (context == nullptr || sbuff == nullptr || levels == nullptr || box == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!(cell > 0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (ZLEVEL_t* level : LevelNodes(levels)) {
    if (!Selected(level, allLevels)) continue;
    ERR_PASS(CheckCancel(progress));
    (void)TraceListForEach(level->boundaries, [&](TRACELISTNODE_t* node) {
      TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& v) {
        v.tagA = static_cast<int32_t>(MathRound((v.x - box->minX) / cell));
        v.tagB = static_cast<int32_t>(MathRound((v.y - box->minY) / cell));
      });
    });
    TRACELISTNODE_t* closed = nullptr;
    ERR_PASS(TraceListTakeClosed(&level->boundaries, &closed));
    int32_t status = 0;
    for (int32_t round = 1; round <= 3 && status >= 0 && AnyOpen(level->boundaries); ++round) {
      status = JoinWithZeroLengthLast(round * joinTol, &level->boundaries);
      if (status >= 0 && level->boundaries != nullptr) status = SBuffCloseTraces(level->boundaries);
      if (status >= 0) status = TraceListTakeClosed(&level->boundaries, &closed);
    }
    (void)BsListConcat(closed, &level->boundaries);
    ERR_PASS(status);
    if (level->boundaries == nullptr) continue;
    ERR_PASS(TraceListRemoveZeroSegments(&level->boundaries));
    if (level->boundaries != nullptr)
      ERR_PASS(TraceListSimplify(meanTol * 0.25, nullptr, nullptr, &level->boundaries));
  }
  return 0;
}

int32_t TahSliceLevelsBySBuff(CProgressMonitor* progress, double maxCell, double cellFactor, const BOX_t* box,
                              MACHCTX_t* context, SBUFF_t* sbuff, LEVELSLICE_t* request, ZLEVEL_t* levels) {
  if (context == nullptr || sbuff == nullptr || request == nullptr || context->tool == nullptr ||
      context->part == nullptr)
    ERR_RETURN(ERR_NULL_OBJECT);
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (levels == nullptr) return 0;
  const double meanTol = (context->insideTolerance + context->outsideTolerance) * 0.5;
  double width = 0;
  ERR_PASS(MToolGetBallWidthAtDepth(context->tool, meanTol, &width));
  double cell = std::max(meanTol, std::min(width * cellFactor, maxCell));
  const double sizeX = box->maxX - box->minX;
  const double sizeY = box->maxY - box->minY;
  const double longer = std::max(std::fabs(sizeX), std::fabs(sizeY));
  // Refused before any set-up: the tiling divides by the cell.
  if (!(longer > kShort) || !(cell > 0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (longer / cell < 100) cell = longer / 100;
  auto tiling = [cell](double size, int32_t* count, double* tile) {
    *count = 1;
    *tile = size;
    if (std::ceil(size / cell) > 1000) {
      *count = static_cast<int32_t>(std::ceil(size / (cell * 1000)));
      *tile = std::ceil(size / *count / cell) * cell;
    }
  };
  int32_t tilesX = 1, tilesY = 1;
  double tileX = 0, tileY = 0;
  tiling(sizeX, &tilesX, &tileX);
  tiling(sizeY, &tilesY, &tileY);
  std::vector<double> heights;
  for (const ZLEVEL_t* level : LevelNodes(levels)) heights.push_back(level->z);
  std::sort(heights.begin(), heights.end());
  LEVELSLICE_t slice = *request;
  slice.levels = levels;
  slice.sortedHeights = heights.data();
  slice.sortedCount = static_cast<int32_t>(heights.size());
  const int32_t allLevels = request->mode == 1 ? 1 : 0;
  LevelSearch search(heights.data(), heights.data() + heights.size());
  SliceRun run{slice, &search, sbuff, {}, {}};
  // The stepping drop-cutter's bounds: it refines at a quarter of the
  // tolerance sum, where the tip path bends by a quarter of that, and
  // splits no stretch shorter than a tenth of it.
  const double stepTol = (context->insideTolerance + context->outsideTolerance) / 4;
  CrossingRefine refine{&search, stepTol / 4, stepTol / 10};
  for (int32_t i = 0; i < tilesX; ++i) {
    for (int32_t j = 0; j < tilesY; ++j) {
      const BOX_t tile{box->minX + i * tileX, box->minY + j * tileY, 0, box->minX + (i + 1) * tileX,
                       box->minY + (j + 1) * tileY, 0};
      ERR_PASS(SBuffSetup(SBUFF_SETUP_BOUNDARY_RINGS, context, cell, &tile, sbuff));
      try {
        SetUpLines(&run);
      } catch (const std::bad_alloc&) {
        ERR_RETURN(ERR_OUT_OF_MEMORY);
      }
      ERR_PASS(SBuffProjectGridRefinedBy(progress, context, sbuff, RunCrossesLevel, &run, RunAddEdgePositions, &run,
                                         StretchNearLevel, &search, RefineEdgeCrossings, &refine, RunLevelBand, &run));
      const auto walkPairs = [&run](const std::vector<CrossingLine>& lines, auto visit) {
        WalkArrayPairs(run, lines, visit);
      };
      ERR_PASS(ChainLevels<EdgeRecord>(progress, allLevels, meanTol, 2 * cell, sbuff, levels, walkPairs));
    }
  }
  ERR_PASS(TahSBuffJoinLevelChains(progress, allLevels, meanTol, cell, 2 * cell, box, context, sbuff, levels));
  return 0;
}

int32_t TahSBuffAddBorderRecords(double z, SBUFF_t* sbuff) {
  if (sbuff == nullptr) ERR_RETURN(-2);
  auto record = [&](int32_t column, int32_t row) {
    TRACEVERTEX_t r{};
    r.tagA = column;
    r.tagB = row;
    TraceVertexSetPoint(&r, {sbuff->box.minX + column * sbuff->cellX, sbuff->box.minY + row * sbuff->cellY, z});
    return r;
  };
  auto border = [&](PTRARRAY_t* rings, int32_t lastIndex, bool byRow) -> int32_t {
    for (int32_t k = 0; rings != nullptr && k < rings->count; ++k) {
      auto* ring = static_cast<RING_t*>(rings->items[k]);
      if (ring == nullptr) continue;
      auto at = [&](int32_t index) { return byRow ? record(index, k) : record(k, index); };
      auto indexOf = [&](const TRACEVERTEX_t* v) { return byRow ? v->tagA : v->tagB; };
      const bool empty = ring->first == nullptr;
      if (empty || indexOf(VertexOf(ring->first)) != 0) {
        const TRACEVERTEX_t r = at(0);
        ERR_PASS(RingPrepend(ring, &r));
      }
      if (empty || indexOf(VertexOf(BsListPrev(ring->first))) != lastIndex) {
        const TRACEVERTEX_t r = at(lastIndex);
        ERR_PASS(RingAppend(ring, &r));
      }
    }
    return 0;
  };
  ERR_PASS(border(sbuff->rowRings, sbuff->nx - 1, true));
  ERR_PASS(border(sbuff->columnRings, sbuff->ny - 1, false));
  return 0;
}

int32_t TahSnapOpenEndsToNeighbours(TRACELISTNODE_t* list) {
  if (list == nullptr) ERR_RETURN(-2);
  std::vector<TRACELISTNODE_t*> nodes;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) { nodes.push_back(node); });
  for (TRACELISTNODE_t* node : nodes) {
    if (node->trace == nullptr || TraceIsClosed(node->trace) != 0) continue;
    const std::vector<RINGNODE_t*> own = TraceNodes(node->trace);
    if (own.empty()) continue;
    for (RINGNODE_t* end : {own.front(), own.back()}) {
      TRACEVERTEX_t* v = VertexOf(end);
      const TRACEVERTEX_t* best = nullptr;
      int32_t bestDistance = 4;
      for (TRACELISTNODE_t* other : nodes) {
        const std::vector<RINGNODE_t*> candidates = TraceNodes(other->trace);
        const auto n = static_cast<int32_t>(candidates.size());
        for (int32_t k = 0; k < n; ++k) {
          if (other == node && (k < 4 || k >= n - 4)) continue;
          const TRACEVERTEX_t* c = VertexOf(candidates[k]);
          const int32_t distance = std::abs(c->tagA - v->tagA) + std::abs(c->tagB - v->tagB);
          if (distance <= 3 && distance <= bestDistance) {
            bestDistance = distance;
            best = c;
          }
        }
      }
      if (best != nullptr && bestDistance <= 2) {
        v->x = best->x;
        v->y = best->y;
        v->z = best->z;
      }
    }
  }
  return 0;
}
