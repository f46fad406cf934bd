#include "gbuffertoolpos.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ballreach.h"
#include "bslist.h"
#include "error.h"
#include "geom.h"
#include "grid.h"
#include "mathfloat.h"
#include "mathutil.h"
#include "meshoffsets.h"
#include "meshprimitive.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "pln.h"
#include "proj.h"
#include "tahcontainment.h"
#include "tolerance.h"
#include "tpos.h"
#include "traceoffsetrepeat.h"
#include "tracetransform.h"
#include "uid.h"
#include "vec3.h"

namespace {

// Capacity and growth of the positions array.
constexpr int32_t kPositionBlock = 500;
// A preset cell above this is kept when smaller than the chord width.
constexpr double kPresetStepMin = 1e-6;
// Margin around the box: this factor of (radius + allowance + kMarginCells cells).
constexpr double kMarginFactor = 1.25;
constexpr double kMarginCells = 5.0;
// Both z of the box are lowered by this many cells.
constexpr double kBoxLoweringCells = 5.0;
// A run starts at a node within this below the inside marker and ends before
// one within this above the empty value.
constexpr double kRunSlack = 0.001;
// A node this close to the empty value is still empty.
constexpr double kEmptySlack = 1e-6;
// A tip this close to the level lies on it.
constexpr double kOnLevel = 1e-14;
// Parameters of the tip segment accepted as crossing the level plane.
constexpr double kCrossingParamLow = -1e-6;
constexpr double kCrossingParamHigh = 1.000001;
// Fractions of the step of the retry probes: lengthening and the shift across.
constexpr double kLengthenSteps = 0.25;
// FilterRegion re-projects vertices whose neighbours lie this fraction of
// the tolerance apart, over this fraction of the two steps.
constexpr double kFilterChordFactor = 0.01;
constexpr double kFilterReachFactor = 0.25;

const TOOLPOS_t* PositionsData(const ARRAY_t* positions) { return static_cast<const TOOLPOS_t*>(positions->data); }

bool Touches(const TOOLPOS_t& position) { return (position.flags & TPOS_FOUND) != 0; }

double TipHeight(const CGBuffer* raster, double tipZ) { return tipZ; }

// Whether the pair of consecutive positions decides the crossing of the
// level: a tip on it, or tips on either side (a position without contact
// counts as a tip at level - 1).
bool PairDecides(double level, const TOOLPOS_t& previous, const TOOLPOS_t& current) {
  const double a = Touches(previous) ? previous.tip.z : level - 1.0;
  const double b = Touches(current) ? current.tip.z : level - 1.0;
  return std::fabs(a - level) <= kOnLevel || std::fabs(b - level) <= kOnLevel || (a < level && level < b) ||
         (b < level && level < a);
}

// The contact between two positions' contacts at the fraction of the level
// between their tip heights.
POINT3_t ContactAtLevel(double level, double previousZ, const POINT3_t& previousContact, double currentZ,
                        const POINT3_t& currentContact) {
  const double f = (level - currentZ) / (previousZ - currentZ);
  return Vec3AddScaled(currentContact, f, MathSub(previousContact, currentContact));
}

}  // namespace

CGBufferToolPos::CGBufferToolPos(MACHCTX_t* machiningContext)
    : context(machiningContext),
      prepared(0),
      positions(nullptr),
      projector(nullptr),
      regions(nullptr),
      floor(nullptr) {}

CGBufferToolPos::~CGBufferToolPos() {
  ArrayFree(positions);
  positions = nullptr;
  ProjectorFree(&projector);
  RemoveFloor();
  context = nullptr;
  regions = nullptr;
  prepared = 0;
}

void CGBufferToolPos::RemoveFloor() {
  if (floor == nullptr || context == nullptr) return;
  ProjMachCtxRemoveMesh(&floor, context);
  floor = nullptr;
}

// The crossing of the tip segment previous-current with the level, or the
// XY midpoint of the tips at the level when the segment is level; the
// vertex keeps its XY when the crossing lies off the segment.
void CGBufferToolPos::PlaceOnTipCrossing(double level, const POINT3_t& previous, const POINT3_t& current,
                                         TRACEVERTEX_t* vertex) {
  POINT3_t crossing{};
  double t = 0.0;
  int32_t hit = 0;
  const POINT3_t direction = MathSub(current, previous);
  if (std::isfinite(previous.x) && std::isfinite(previous.y) && std::isfinite(direction.x) &&
      std::isfinite(direction.y)) {
    // PlnIntersectLine's crossing with the plane z = level worked out for
    // that plane: with finite XY its dot products with the normal (0, 0, 1)
    // reduce exactly to these differences, so the crossing is the same to
    // the bit (tahfinish_bench).
    if (!(std::fabs(direction.z) <= 1e-14)) {
      t = (level - previous.z) / direction.z;
      crossing = Vec3AddScaled(previous, t, direction);
      hit = 1;
    }
  } else {
    const POINT3_t planePoint{0.0, 0.0, level};
    const POINT3_t up{0.0, 0.0, 1.0};
    (void)PlnIntersectLine(&previous, &current, &planePoint, &up, &crossing, &t, &hit);  // always 0; hit says
  }
  if (hit == 0) {
    vertex->x = (previous.x + current.x) / 2.0;
    vertex->y = (previous.y + current.y) / 2.0;
  } else if (t >= kCrossingParamLow && t <= kCrossingParamHigh) {
    vertex->x = crossing.x;
    vertex->y = crossing.y;
  }
  vertex->z = level;
}

// The contact point between current and previous at the fraction of the
// level between their tips.
POINT3_t CGBufferToolPos::InterpolatedContact(double level, const TOOLPOS_t& previous, const TOOLPOS_t& current) {
  return ContactAtLevel(level, previous.tip.z, previous.contact, current.tip.z, current.contact);
}

double CGBufferToolPos::ValueAtCell(void* source, int32_t row, int32_t col) { return GBUFFER_INSIDE_MARKER; }

// ---- Preparation --------------------------------------------------------------------------

int32_t CGBufferToolPos::Prepare() {
  if (prepared != 0) return 0;
  if (context == nullptr || context->tool == nullptr || context->part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MILLTOOL_t* tool = context->tool;
  GEOM_t* part = context->part;
  const double meanTolerance = (context->insideTolerance + context->outsideTolerance) / 2.0;
  double cell = 0.0;
  ERR_PASS(MToolGetBallWidthAtDepth(tool, meanTolerance, &cell));
  if (stepX > kPresetStepMin) cell = std::min(stepX, cell);
  // Refused before the part is touched.
  if (!(cell > MATH_ZERO)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double radius = tool->taperAngle > 0.0 ? tool->fluteTopRadius : tool->radius;
  const double margin = kMarginFactor * (radius + context->stockAllowance + kMarginCells * cell);

  BOX_t rasterBox = part->box;
  if (regions != nullptr) {
    // Every top-level region is marked, so every one must lie in the raster.
    BOX_t regionBox;
    ERR_PASS(TraceNestListBox(regions, &regionBox));
    rasterBox.minX = regionBox.minX, rasterBox.maxX = regionBox.maxX;
    rasterBox.minY = regionBox.minY, rasterBox.maxY = regionBox.maxY;
  }
  rasterBox.minZ -= kBoxLoweringCells * cell;
  rasterBox.maxZ -= kBoxLoweringCells * cell;

  if (floor == nullptr) {
    MESH_t* made = nullptr;
    ERR_PASS(MeshCreateBoxBottom(&rasterBox, margin, margin, &made));
    const int32_t added = GeomAddMesh(made, part);
    if (added < 0) {
      (void)MeshFree(&made);
      ERR_RETURN(added);
    }
    floor = made;
    part->stamp = UidGetNext();
  }
  // Whatever fails from here takes the floor out again: a retried Prepare
  // adds it anew, and a raster never leaves more than one behind.
  const auto fail = [&](int32_t code) {
    RemoveFloor();
    return code;
  };
  int32_t status = ProjMachCtxRefresh(context);
  if (status < 0) ERR_RETURN(fail(status));
  const POINT3_t marginPoint{margin, margin, margin};
  const double steps[2] = {cell, cell};
  status = Setup(&rasterBox, &marginPoint, meanTolerance, steps);
  if (status < 0) ERR_RETURN(fail(status));
  if (positions == nullptr) {
    status = ArrayCreate(sizeof(TOOLPOS_t), kPositionBlock, kPositionBlock, &positions);
    if (status < 0) ERR_RETURN(fail(status));
  }
  (void)ArrayClear(positions);  // the array is there
  ProjectorFree(&projector);
  status = ProjectorCreate(context, nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &projector);
  if (status < 0) ERR_RETURN(fail(status));
  prepared = 1;
  return 0;
}

// ---- Filling ---------------------------------------------------------------------------------

int32_t CGBufferToolPos::ProjectRow(int32_t row, int32_t first, int32_t last) {
  POINT3_t start, end;
  NodePoint(row, first, &start);
  NodePoint(row, last, &end);
  ERR_PASS(ProjectorSetSegment(&start, &end, projector));
  ERR_PASS(ArrayClear(positions));
  ERR_PASS(ProjectorWalk(stepX, projector));
  ERR_PASS(CheckCancel());
  return 0;
}

int32_t CGBufferToolPos::FillRows(TipValueFn tipValue) {
  for (int32_t row = 0; row < rows; ++row) {
    ERR_PASS(ProjectRow(row, 0, cols - 1));
    const TOOLPOS_t* found = PositionsData(positions);
    const int32_t count = std::min(positions->count, cols);
    for (int32_t k = 0; k < count; ++k) {
      if (Touches(found[k])) SetValue(row, k, tipValue(this, found[k].tip.z));
    }
  }
  return 0;
}

int32_t CGBufferToolPos::Fill() {
  if (context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (Prepare() < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (regions != nullptr) {
    ERR_PASS(FillRegions());
    return 0;
  }
  ERR_PASS(FillRows(TipHeight));
  return 0;
}

int32_t CGBufferToolPos::NextRun(GBUFFRUN_t* run, int32_t row, int32_t* cursor) const {
  if (run == nullptr || cursor == nullptr || values == nullptr || row < 0 || row >= rows) return 0;
  const float* line = values + static_cast<int64_t>(row) * cols;
  const double startAt = static_cast<double>(GBUFFER_INSIDE_MARKER) - kRunSlack;
  const double endAt = static_cast<double>(emptyValue) + kRunSlack;
  int32_t col = std::max(*cursor, 0);
  while (col < cols && !(line[col] >= startAt)) ++col;
  if (col >= cols) {
    *cursor = cols;
    return 0;
  }
  run->first = col;
  int32_t next = col + 1;
  while (next < cols && !(line[next] <= endAt)) ++next;
  run->last = next - 1;
  *cursor = next;
  return 1;
}

int32_t CGBufferToolPos::FillRunsOfRegions(TipValueFn tipValue) {
  if (regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(MarkNestRegions(regions));
  // Nodes outside the regions hold nothing: a run ends at its last inside node.
  const double insideFrom = static_cast<double>(GBUFFER_INSIDE_MARKER) - kRunSlack;
  for (int32_t i = 0; i < cells; ++i) {
    if (values[i] < insideFrom) values[i] = emptyValue;
  }
  for (int32_t row = 0; row < rows; ++row) {
    int32_t cursor = 0;
    GBUFFRUN_t run{};
    while (NextRun(&run, row, &cursor) != 0) {
      if (run.last <= run.first) continue;
      ERR_PASS(ProjectRow(row, run.first, run.last));
      const TOOLPOS_t* found = PositionsData(positions);
      for (int32_t k = 0; k < positions->count; ++k) {
        if (!Touches(found[k])) continue;
        const double colAt = MathRound((found[k].tip.y - box.minY) / stepY);
        const auto col = static_cast<int32_t>(std::clamp(colAt, 0.0, static_cast<double>(cols - 1)));
        SetValue(row, col, tipValue(this, found[k].tip.z));
      }
    }
  }
  return 0;
}

int32_t CGBufferToolPos::FillRegions() {
  if (context == nullptr || regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (Prepare() < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(FillRunsOfRegions(TipHeight));
  for (int32_t i = 0; i < cells; ++i) {
    if (std::fabs(values[i] - static_cast<double>(emptyValue)) <= kEmptySlack) values[i] = GBUFFER_INSIDE_MARKER;
  }
  return 0;
}

// ---- Crossings ---------------------------------------------------------------------------------

void CGBufferToolPos::CrossingOfPositions(double level, const TOOLPOS_t* found, int32_t count, TRACEVERTEX_t* vertex) {
  // A position without contact counts as a tip at level - 1 under its
  // query. Only the tips are resolved: copies of whole positions cost more
  // than the crossing (tahfinish_bench).
  const auto tipAtLevel = [level](const TOOLPOS_t& position) {
    return Touches(position) ? position.tip : POINT3_t{position.query.x, position.query.y, level - 1.0};
  };
  for (int32_t k = 1; k < count; ++k) {
    if (!PairDecides(level, found[k - 1], found[k])) continue;
    const POINT3_t previous = tipAtLevel(found[k - 1]);
    const POINT3_t current = tipAtLevel(found[k]);
    const POINT3_t* onLevel = nullptr;
    const TOOLPOS_t* onLevelPosition = nullptr;
    if (std::fabs(previous.z - level) <= kOnLevel) {
      onLevel = &previous, onLevelPosition = &found[k - 1];
    } else if (std::fabs(current.z - level) <= kOnLevel) {
      onLevel = &current, onLevelPosition = &found[k];
    }
    if (onLevel != nullptr) {
      TraceVertexSetPoint(vertex, POINT3_t{onLevel->x, onLevel->y, level});
      vertex->pointA = onLevelPosition->contact;
      return;
    }
    if ((previous.z < level && level < current.z) || (current.z < level && level < previous.z)) {
      PlaceOnTipCrossing(level, previous, current, vertex);
      vertex->pointA = ContactAtLevel(level, previous.z, found[k - 1].contact, current.z, found[k].contact);
      return;
    }
  }
  vertex->z = GBUFFER_NO_CROSSING_Z;
  vertex->pointA = POINT3_t{vertex->x, vertex->y, GBUFFER_NO_CROSSING_Z};
}

int32_t CGBufferToolPos::ProjectSegment(const POINT3_t* p1, const POINT3_t* p2) {
  POINT3_t start{p1->x, p1->y, 0.0}, end{p2->x, p2->y, 0.0};
  return ProjectorSetSegment(&start, &end, projector) < 0 || ProjectorCompute(projector) < 0 ? 0 : 1;
}

int32_t CGBufferToolPos::LevelCrossingOnSegment(double level, const POINT3_t* p1, const POINT3_t* p2,
                                                TRACEVERTEX_t* vertex) {
  if (projector == nullptr || positions == nullptr || p1 == nullptr || p2 == nullptr || vertex == nullptr) return 0;
  if (ProjectSegment(p1, p2) == 0) return 0;
  CrossingOfPositions(level, PositionsData(positions), positions->count, vertex);
  return 1;
}

bool CGBufferToolPos::IsCrossingVertex(const TRACEVERTEX_t& vertex) {
  const double side = vertex.vectorA.x;
  return side == 1.0 || side == 2.0 || side == 3.0 || side == 4.0;
}

void CGBufferToolPos::RetryCrossing(double level, const POINT3_t& sideStart, const POINT3_t& sideEnd,
                                    TRACEVERTEX_t* vertex) {
  if (vertex->z != GBUFFER_NO_CROSSING_Z) return;
  // Lengthened by a quarter step at both ends.
  POINT3_t p1 = sideStart, p2 = sideEnd;
  POINT3_t direction = MathSub(p2, p1);
  if (MathNormalize(&direction) == 0) {
    p1 = Vec3AddScaled(p1, -kLengthenSteps * stepX, direction);
    p2 = Vec3AddScaled(p2, kLengthenSteps * stepX, direction);
    (void)LevelCrossingOnSegment(level, &p1, &p2, vertex);
    if (vertex->z != GBUFFER_NO_CROSSING_Z) return;
    // Shifted across the side.
    POINT3_t across{-direction.y, direction.x, 0.0};
    if (MathNormalize(&across) == 0) {
      p1 = Vec3AddScaled(p1, stepX, across);
      p2 = Vec3AddScaled(p2, -stepX, across);
      (void)LevelCrossingOnSegment(level, &p1, &p2, vertex);
      if (vertex->z != GBUFFER_NO_CROSSING_Z) return;
    }
  }
  vertex->z = level;
}

int32_t CGBufferToolPos::TraceRegion(void* source, double level, TRACE_t* trace) {
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
    if (!IsCrossingVertex(vertex)) return;
    POINT3_t p1, p2;
    (void)SideCorners(vertex.tagA, vertex.tagB, static_cast<int32_t>(vertex.vectorA.x), &p1, &p2);  // 1: a side
    (void)LevelCrossingOnSegment(level, &p1, &p2, &vertex);  // 0 leaves the vertex as traced
    RetryCrossing(level, p1, p2, &vertex);
  });
  return 0;
}

namespace {

// A crossing vertex of some level, by the cell side it lies on, with the
// side's place in the sweeps of the raster's lines: the sweep (0 on a line
// x = value, 1 on a line y = value, 2 neither), the line and the start.
struct SideCrossing {
  int32_t row;
  int32_t col;
  int32_t side;
  int32_t sweep;
  double line;
  double start;
  double level;
  TRACEVERTEX_t* vertex;
  uint64_t order;  // SweepOrderKey
};

// The XY of the first and second corner of side 1..4 of cell (row, col),
// worked out as SideCorners does (z 0): the sweeps' order reads no node
// values, and every crossing of every level asks (tahfinish_bench).
void SideCornersXY(const CGBuffer& raster, int32_t row, int32_t col, int32_t side, POINT3_t* first,
                   POINT3_t* second) {
  // The node offsets (row, col) of each side's corners, as the raster numbers them.
  static constexpr int32_t kEnds[5][4] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 0}};
  const int32_t* ends = kEnds[side];
  *first = POINT3_t{raster.box.minX + (row + ends[0]) * raster.stepX, raster.box.minY + (col + ends[1]) * raster.stepY,
                    0.0};
  *second = POINT3_t{raster.box.minX + (row + ends[2]) * raster.stepX,
                     raster.box.minY + (col + ends[3]) * raster.stepY, 0.0};
}

// The sweep, line and start of the side p1-p2; sides off the lines, or not
// finite, go to sweep 2 in their cell order.
void PlaceInSweeps(const POINT3_t& p1, const POINT3_t& p2, SideCrossing* crossing) {
  const bool finite = std::isfinite(p1.x) && std::isfinite(p1.y) && std::isfinite(p2.x) && std::isfinite(p2.y);
  crossing->sweep = 2, crossing->line = 0.0, crossing->start = 0.0;
  if (finite && p1.x == p2.x && p1.y != p2.y) {
    crossing->sweep = 0, crossing->line = p1.x, crossing->start = std::min(p1.y, p2.y);
  } else if (finite && p1.y == p2.y && p1.x != p2.x) {
    crossing->sweep = 1, crossing->line = p1.y, crossing->start = std::min(p1.x, p2.x);
  }
}

bool SameSide(const SideCrossing& a, const SideCrossing& b) {
  return a.row == b.row && a.col == b.col && a.side == b.side;
}

// The order the sweeps visit the sides in: by sweep, line and start, then by
// the side's cell and number.
bool SweepsVisitFirst(const SideCrossing& a, const SideCrossing& b) {
  return std::tie(a.sweep, a.line, a.start, a.row, a.col, a.side) <
         std::tie(b.sweep, b.line, b.start, b.row, b.col, b.side);
}

// SweepsVisitFirst's order as one integer where the side lies on the
// raster's lines, read from its cell and number: the sweep, the line's and
// the start's node index and, of the two cells sharing the side, whether it
// is the later one (sides 2 and 4 lie on a line x = value, 1 and 3 on a
// line y = value). Indices are cut to 30 bits; SortBySweeps checks the
// order it gives.
uint64_t SweepOrderKey(const SideCrossing& crossing) {
  constexpr uint64_t kIndexMask = (uint64_t{1} << 30) - 1;
  const bool onLineOfRow = crossing.side == 2 || crossing.side == 4;
  const int32_t line = onLineOfRow ? crossing.row + (crossing.side == 2 ? 1 : 0)
                                   : crossing.col + (crossing.side == 3 ? 1 : 0);
  const int32_t start = onLineOfRow ? crossing.col : crossing.row;
  const bool later = onLineOfRow ? crossing.side == 4 : crossing.side == 1;
  return (static_cast<uint64_t>(crossing.sweep) << 62) | ((static_cast<uint64_t>(line) & kIndexMask) << 32) |
         ((static_cast<uint64_t>(start) & kIndexMask) << 1) | (later ? 1u : 0u);
}

// Sorts the crossings stably by digit(crossing), a number below digits,
// counting them per digit.
template <class Digit>
void SortByDigit(size_t digits, Digit digit, std::vector<SideCrossing>* crossings, std::vector<SideCrossing>* spare) {
  std::vector<size_t> begin(digits + 1, 0);
  for (const SideCrossing& crossing : *crossings) ++begin[digit(crossing) + 1];
  for (size_t d = 1; d <= digits; ++d) begin[d] += begin[d - 1];
  spare->resize(crossings->size());
  for (const SideCrossing& crossing : *crossings) (*spare)[begin[digit(crossing)]++] = crossing;
  crossings->swap(*spare);
}

// Orders the crossings by their keys where the keys' line and start indices
// lie within a few times the crossings' count: counted by start, then
// stably by sweep and line. False, with the crossings as they were, else.
bool SortByKeyParts(std::vector<SideCrossing>* crossings) {
  constexpr uint64_t kLowMask = (uint64_t{1} << 32) - 1;  // start and later
  constexpr uint64_t kLineMask = (uint64_t{1} << 30) - 1;
  uint64_t lows = 0, lines = 0;
  for (const SideCrossing& crossing : *crossings) {
    lows = std::max(lows, (crossing.order & kLowMask) + 1);
    lines = std::max(lines, ((crossing.order >> 32) & kLineMask) + 1);
  }
  const uint64_t most = 4 * static_cast<uint64_t>(crossings->size()) + 1024;
  if (lows > most || 2 * lines > most) return false;
  std::vector<SideCrossing> spare;
  SortByDigit(
      static_cast<size_t>(lows), [](const SideCrossing& c) { return static_cast<size_t>(c.order & kLowMask); },
      crossings, &spare);
  SortByDigit(
      static_cast<size_t>(2 * lines),
      [lines](const SideCrossing& c) {
        return static_cast<size_t>((c.order >> 62) * lines + ((c.order >> 32) & kLineMask));
      },
      crossings, &spare);
  return true;
}

// The crossings in SweepsVisitFirst's order (crossings of one side in any
// order among themselves: each is found on its own). Ordered by their keys,
// one integer each, and checked in one pass; by the full compare when the
// keys do not give the order (a side off the lines, indices beyond the
// keys' bits). With the side keys' check: 10 M instructions fewer at 50
// levels on the hemisphere (tahfinish_bench); counting the keys' parts in
// place of sorting the keys, 4 M fewer again.
void SortBySweeps(std::vector<SideCrossing>* crossings) {
  const auto offLines = [](const SideCrossing& crossing) { return crossing.sweep == 2; };
  if (std::none_of(crossings->begin(), crossings->end(), offLines)) {
    if (!SortByKeyParts(crossings)) {
      std::sort(crossings->begin(), crossings->end(),
                [](const SideCrossing& a, const SideCrossing& b) { return a.order < b.order; });
    }
    if (std::is_sorted(crossings->begin(), crossings->end(), SweepsVisitFirst)) return;
  }
  std::sort(crossings->begin(), crossings->end(), SweepsVisitFirst);
}

// The crossings [first, end) of one cell side p1-p2.
struct SideGroup {
  size_t first;
  size_t end;
  POINT3_t p1;
  POINT3_t p2;
};

// An offset item of the part with its XY box, rounded outward to floats.
struct ItemBox {
  float low[2];   // min x, min y
  float high[2];  // max x, max y
  int32_t kind;   // GridItemKind
  void* item;
};

// Widening of the boxes in the side queries: far above the slack of the
// grid's straddle and reach tests (1e-6) and of the chain drop (1e-6).
constexpr double kItemBoxSlack = 1e-4;

// Appends the item's box over the points; false when one is not finite.
bool AppendItemBox(int32_t kind, void* item, const POINT3_t* points, int32_t count, std::vector<ItemBox>* boxes) {
  double low[2] = {HUGE_VAL, HUGE_VAL}, high[2] = {-HUGE_VAL, -HUGE_VAL};
  for (int32_t k = 0; k < count; ++k) {
    if (!std::isfinite(points[k].x) || !std::isfinite(points[k].y)) return false;
    low[0] = std::min(low[0], points[k].x), high[0] = std::max(high[0], points[k].x);
    low[1] = std::min(low[1], points[k].y), high[1] = std::max(high[1], points[k].y);
  }
  boxes->push_back({{MathFloatOutward<true>(low[0]), MathFloatOutward<true>(low[1])},
                    {MathFloatOutward<false>(high[0]), MathFloatOutward<false>(high[1])},
                    kind,
                    item});
  return true;
}

// Every offset item the context's grid holds (the live ones of the part's
// meshes) with its box: triangles by their moved corners, edges by their
// quadrilaterals, circles by their discs. False when a box cannot be made.
bool CollectItemBoxes(const GEOM_t* part, std::vector<ItemBox>* boxes) {
  // Reserved at once: the boxes are large, and each new page costs.
  size_t records = 0;
  RingForEachPtr<MESH_t>(part->meshes, [&](const MESH_t* mesh) {
    if (mesh == nullptr || mesh->offsets == nullptr) return;
    for (const DARRAY_t* list : {mesh->offsets->triangles, mesh->offsets->edges, mesh->offsets->circles}) {
      records += list != nullptr ? static_cast<size_t>(list->count) : 0;
    }
  });
  boxes->reserve(records);
  bool made = true;
  RingForEachPtr<MESH_t>(part->meshes, [&](MESH_t* mesh) {
    if (!made || mesh == nullptr || mesh->offsets == nullptr) return;
    const MESHOFFSETS_t* lists = mesh->offsets;
    void* record = nullptr;
    for (int32_t k = 0; made && lists->triangles != nullptr && k < lists->triangles->count; ++k) {
      record = DArrayGetNext(lists->triangles, k, record);
      auto* offset = static_cast<OFFSETTRI_t*>(record);
      if (offset->triangle == nullptr || !MeshIsLive(offset->triangle->flags)) continue;
      POINT3_t corners[3], moved[3];
      made = OffsetGeomTriangleGetPoints(offset, corners, moved) == 0 &&
             AppendItemBox(GRID_ITEM_OFFSET_TRIANGLE, offset, moved, 3, boxes);
    }
    record = nullptr;
    for (int32_t k = 0; made && lists->edges != nullptr && k < lists->edges->count; ++k) {
      record = DArrayGetNext(lists->edges, k, record);
      auto* offset = static_cast<OFFSETEDGE_t*>(record);
      if (offset->edge == nullptr || !MeshIsLive(offset->edge->flags)) continue;
      POINT3_t corners[4];
      made = OffsetGeomEdgeGetCorners(offset, corners) == 0 &&
             AppendItemBox(GRID_ITEM_OFFSET_EDGE, offset, corners, 4, boxes);
    }
    record = nullptr;
    for (int32_t k = 0; made && lists->circles != nullptr && k < lists->circles->count; ++k) {
      record = DArrayGetNext(lists->circles, k, record);
      auto* offset = static_cast<OFFSETCIRCLE_t*>(record);
      if (offset->vertex == nullptr || !MeshIsLive(offset->vertex->flags)) continue;
      const double r = offset->radius;
      const POINT3_t disc[2] = {{offset->centreX - r, offset->centreY - r, 0.0},
                                {offset->centreX + r, offset->centreY + r, 0.0}};
      made = AppendItemBox(GRID_ITEM_OFFSET_CIRCLE, offset, disc, 2, boxes);
    }
  });
  return made;
}

// The first of sorted lines at or above a value, as std::lower_bound finds
// it, but from a table of equal buckets over the lines' range: every item
// of the part asks, and a binary search mispredicts most of its branches.
class FirstLineAtOrAbove {
 public:
  explicit FirstLineAtOrAbove(const std::vector<double>& lines) : lines_(lines) {
    if (lines.size() < 2) return;
    origin_ = lines.front();
    width_ = (lines.back() - origin_) / static_cast<double>(kBucketsPerLine * lines.size());
    if (!(width_ > 0.0) || !std::isfinite(width_)) return;
    // Bucket b starts at origin + b width; first_[b] is the first line at or above that.
    first_.resize(kBucketsPerLine * lines.size() + 1);
    size_t i = 0;
    for (size_t b = 0; b < first_.size(); ++b) {
      while (i < lines.size() && lines[i] < BucketStart(b)) ++i;
      first_[b] = i;
    }
  }

  size_t operator()(double value) const {
    if (first_.empty()) {
      return static_cast<size_t>(std::lower_bound(lines_.begin(), lines_.end(), value) - lines_.begin());
    }
    if (!(value > origin_)) return 0;
    if (value > lines_.back()) return lines_.size();
    auto b = std::min(static_cast<size_t>((value - origin_) / width_), first_.size() - 1);
    // Every line before first_[b] lies below the bucket's start, so below the value.
    while (b > 0 && BucketStart(b) > value) --b;
    size_t i = first_[b];
    while (i < lines_.size() && lines_[i] < value) ++i;
    return i;
  }

 private:
  static constexpr size_t kBucketsPerLine = 4;
  double BucketStart(size_t b) const { return origin_ + static_cast<double>(b) * width_; }

  const std::vector<double>& lines_;
  double origin_ = 0.0;
  double width_ = 0.0;
  std::vector<size_t> first_;
};

// An item during a sweep of lines, with what the sweep reads of its box
// kept beside it: its stretch along the lines, the last line it reaches and
// the item itself (the large array in item order is read only once).
struct SweptItem {
  float start;   // box low along the lines
  float end;     // box high along the lines
  float until;   // box high across them
  int32_t kind;  // GridItemKind
  void* item;
  uint32_t box;  // its index among the boxes
  int32_t slot;  // its slot in the sweep's store (ItemPointStore::SlotOf), kUnread
};

// The store's slot of an item whose points are read when it first becomes
// a candidate: many items over a line reach none of its sides.
constexpr int32_t kUnread = -2;

// The kinds of item CollectItemBoxes boxes, ranked in the order the drop
// visits their tip segments: triangles 0, edges 1, circles 2 (their kind
// bits 0x1000, 0x10000, 0x100000), without a branch.
constexpr size_t kSweptKindCount = 3;
size_t SweptKindRank(int32_t kind) {
  return static_cast<size_t>((kind & GRID_ITEM_OFFSET_EDGE) != 0) +
         2 * static_cast<size_t>((kind & GRID_ITEM_OFFSET_CIRCLE) != 0);
}

// The points of the swept items with their tops (BallReachItemTop), read
// once when an item first becomes a candidate and kept for both sweep
// directions: each item is sliced along several sides, mostly of both
// directions, and reading its corners and its top walks the mesh (kept
// across the directions: 9 M instructions fewer at 50 levels on the
// hemisphere, tahfinish_bench). Read in blocks that never move, small
// enough to come from the heap rather than from fresh mapped pages.
class ItemPointStore {
 public:
  explicit ItemPointStore(size_t boxCount)
      : slotOf_(boxCount, kUnread), topOf_(std::make_unique_for_overwrite<double[]>(boxCount)) {}

  // The slot with the points of the item of the box, read now with its top
  // if not yet; negative without (a circle, whose top alone is kept, or
  // points not read: the slicing reads them itself and meets the same
  // outcome).
  int32_t SlotOf(uint32_t box, int32_t kind, const void* item) {
    int32_t& slot = slotOf_[box];
    if (slot == kUnread) slot = Read(kind, item, &topOf_[box]);
    return slot;
  }
  // The slot of the box's item, kUnread while not read.
  int32_t Known(uint32_t box) const { return slotOf_[box]; }
  const TPOSITEMPOINTS_t* At(int32_t slot) const { return slot >= 0 ? &ReadAt(slot) : nullptr; }
  // The top of the box's item, once SlotOf has read it. Kept by box, not
  // with the points: the sides read it for every open item, and by box it
  // is one load (tahfinish_bench).
  double TopOf(uint32_t box) const { return topOf_[box]; }

 private:
  // The slot of an item whose top alone is kept.
  static constexpr int32_t kTopOnly = -3;
  static constexpr size_t kBlockBits = 8;
  static constexpr size_t kBlockSize = size_t{1} << kBlockBits;

  const TPOSITEMPOINTS_t& ReadAt(int32_t slot) const {
    const auto index = static_cast<size_t>(slot);
    return blocks_[index >> kBlockBits][index & (kBlockSize - 1)];
  }

  // The item's points into the next slot, its top into *top.
  int32_t Read(int32_t kind, const void* item, double* top) {
    if (kind != GRID_ITEM_OFFSET_TRIANGLE && kind != GRID_ITEM_OFFSET_EDGE) {
      *top = BallReachItemTop(kind, item, nullptr);
      return kind == GRID_ITEM_OFFSET_CIRCLE ? kTopOnly : -1;
    }
    if (count_ == blocks_.size() * kBlockSize)
      blocks_.push_back(std::make_unique_for_overwrite<TPOSITEMPOINTS_t[]>(kBlockSize));
    TPOSITEMPOINTS_t& read = blocks_[count_ >> kBlockBits][count_ & (kBlockSize - 1)];
    if (TPosItemPointsRead(kind, item, &read) < 0) {
      *top = BallReachItemTop(kind, item, nullptr);
      return -1;
    }
    *top = BallReachItemTop(kind, item, &read);
    return static_cast<int32_t>(count_++);
  }

  std::vector<int32_t> slotOf_;          // per box: kUnread, -1, kTopOnly or its slot
  std::unique_ptr<double[]> topOf_;      // per box: its item's top once its slot is known
  std::vector<std::unique_ptr<TPOSITEMPOINTS_t[]>> blocks_;
  size_t count_ = 0;
};

// The items open over a side during a sweep, active[open[k]], with their
// points and tops in the store.
struct SideItems {
  const std::vector<SweptItem>& active;
  const std::vector<size_t>& open;
  const ItemPointStore& store;
};

// Boxes fetched this many items ahead of the one read when a line's
// arriving items are gathered.
constexpr size_t kGatherAhead = 16;

// A cell side of a sweep: its line, its stretch along the line and its group.
struct SideKey {
  double line;
  double start;
  double end;
  size_t group;
};

// The item arrays of a sweep, left uninitialised and kept from the first
// direction to the second: they are written before they are read. They
// hold indices into the boxes, not copies of them: the copies took as much
// memory again as the boxes, in fresh pages whose first touch (a fault and
// a huge page cleared) cost more than the gather (tahfinish_bench).
class SweepScratch {
 public:
  void Reserve(size_t count) {
    if (count <= capacity_) return;
    firstOf_ = std::make_unique_for_overwrite<uint32_t[]>(count);
    byLine_ = std::make_unique_for_overwrite<uint32_t[]>(count);
    capacity_ = count;
  }
  uint32_t* FirstOf() const { return firstOf_.get(); }
  uint32_t* ByLine() const { return byLine_.get(); }

 private:
  std::unique_ptr<uint32_t[]> firstOf_;
  std::unique_ptr<uint32_t[]> byLine_;
  size_t capacity_ = 0;
};

// The cell sides of one direction, on lines across = value: per side the
// candidates are the items whose boxes reach over its line and along its
// stretch (kItemBoxSlack wider), a superset of the items that can carry the
// tool on it. Lines are swept in order with the items reaching over them
// kept sorted by their start along the lines; along a line the sides are
// swept with the items open over them, their points read into the store.
// visit(side, items): the side's open items.
template <class Visit>
void SweepSidesOfLines(int32_t across, const std::vector<ItemBox>& boxes, const std::vector<SideGroup>& groups,
                       const std::vector<size_t>& sides, SweepScratch* scratch, ItemPointStore* store, Visit visit) {
  const int32_t along = 1 - across;
  const auto coord = [](const POINT3_t& p, int32_t axis) { return axis == 0 ? p.x : p.y; };
  // The sides by line, start along it and group, on keys read once: the
  // groups lie far apart in memory.
  std::vector<SideKey> keys;
  keys.reserve(sides.size());
  for (const size_t g : sides) {
    const double a = coord(groups[g].p1, along), b = coord(groups[g].p2, along);
    keys.push_back(SideKey{coord(groups[g].p1, across), std::min(a, b), std::max(a, b), g});
  }
  // The groups come in the sweeps' order already (SortBySweeps): sorted only
  // when they do not, a pass in place of a sort (tahfinish_bench).
  const auto keyBefore = [](const SideKey& a, const SideKey& b) {
    return std::tie(a.line, a.start, a.group) < std::tie(b.line, b.start, b.group);
  };
  if (!std::is_sorted(keys.begin(), keys.end(), keyBefore)) std::sort(keys.begin(), keys.end(), keyBefore);
  std::vector<double> lines;
  for (const SideKey& key : keys) {
    if (lines.empty() || lines.back() != key.line) lines.push_back(key.line);
  }
  // Items by the first line they reach over, in item order: counted per
  // line, then filed into one list of indices. A line's arriving items are
  // read from the boxes in item order.
  const FirstLineAtOrAbove firstLine(lines);
  scratch->Reserve(boxes.size());
  uint32_t* const firstOf = scratch->FirstOf();  // lines.size() for an item over none
  std::vector<size_t> begin(lines.size() + 2, 0);
  for (size_t i = 0; i < boxes.size(); ++i) {
    const ItemBox& box = boxes[i];
    const double low = static_cast<double>(box.low[across]) - kItemBoxSlack;
    const double high = static_cast<double>(box.high[across]) + kItemBoxSlack;
    size_t first = firstLine(low);
    if (!(first < lines.size() && lines[first] <= high)) first = lines.size();
    firstOf[i] = static_cast<uint32_t>(first);
    if (first < lines.size()) ++begin[first + 2];
  }
  // begin[j + 1] becomes the start of line j's items, then moves on to its end.
  for (size_t j = 2; j < begin.size(); ++j) begin[j] += begin[j - 1];
  uint32_t* const byLine = scratch->ByLine();  // begin[lines.size() + 1] filled
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (firstOf[i] != lines.size()) byLine[begin[firstOf[i] + 1]++] = static_cast<uint32_t>(i);
  }
  const auto byStart = [](const SweptItem& a, const SweptItem& b) { return a.start < b.start; };
  std::vector<SweptItem> active, merged, arriving;
  std::vector<size_t> open;  // into active
  size_t next = 0;
  for (size_t j = 0; j < lines.size(); ++j) {
    const double line = lines[j];
    size_t kept = 0;
    for (const SweptItem& a : active) {
      if (!(static_cast<double>(a.until) + kItemBoxSlack < line)) active[kept++] = a;
    }
    active.resize(kept);
    // Gathered with the boxes some items ahead already on their way.
    // Both sized first: appending item by item checks the room at every item.
    arriving.resize(begin[j + 1] - begin[j]);
    for (size_t k = begin[j]; k < begin[j + 1]; ++k) {
      if (k + kGatherAhead < begin[j + 1]) __builtin_prefetch(&boxes[byLine[k + kGatherAhead]]);
      const uint32_t index = byLine[k];
      const ItemBox& box = boxes[index];
      arriving[k - begin[j]] =
          SweptItem{box.low[along], box.high[along], box.high[across], box.kind, box.item, index, store->Known(index)};
    }
    std::stable_sort(arriving.begin(), arriving.end(), byStart);
    merged.resize(active.size() + arriving.size());
    std::merge(active.begin(), active.end(), arriving.begin(), arriving.end(), merged.begin(), byStart);
    active.swap(merged);
    open.clear();
    size_t q = 0;
    for (; next < keys.size() && keys[next].line == line; ++next) {
      const size_t g = keys[next].group;
      const double start = keys[next].start;
      const double end = keys[next].end;
      while (q < active.size() && static_cast<double>(active[q].start) - kItemBoxSlack <= end) {
        open.push_back(q++);
      }
      open.erase(std::remove_if(open.begin(), open.end(),
                                [&](size_t o) { return static_cast<double>(active[o].end) + kItemBoxSlack < start; }),
                 open.end());
      for (const size_t o : open) {
        SweptItem& swept = active[o];
        if (swept.slot == kUnread) swept.slot = store->SlotOf(swept.box, swept.kind, swept.item);
      }
      visit(g, SideItems{active, open, *store});
    }
  }
}

// The raster's node coordinates as a projector's segment ends take them
// (ProjRoundSegmentCoordinate), rounded once for all swept sides: each runs
// from node to node, and each rounding is sixteen dependent steps
// (tahfinish_bench). A coordinate that is not a node's, bit for bit, is
// rounded where it is asked.
class RoundedNodeCoordinates {
 public:
  explicit RoundedNodeCoordinates(const CGBuffer& raster) : raster_(raster) {
    for (int32_t axis = 0; axis < 2; ++axis) {
      const int32_t count = axis == 0 ? raster.rows : raster.cols;
      for (int32_t i = 0; i < count; ++i) {
        POINT3_t node{};
        raster.NodePoint(axis == 0 ? i : 0, axis == 0 ? 0 : i, &node);
        const double value = axis == 0 ? node.x : node.y;
        nodes_[axis].push_back(value);
        rounded_[axis].push_back(ProjRoundSegmentCoordinate(value));
      }
    }
  }

  // The x and y of a corner of the cell at row, col rounded, z 0: the
  // corner's node is the cell's or the next along each axis, so it is
  // looked up there before its index is worked out (4 M instructions fewer
  // at 50 levels on the hemisphere, tahfinish_bench).
  POINT3_t OfCellCorner(const POINT3_t& point, int32_t row, int32_t col) const {
    return POINT3_t{Coordinate(0, point.x, row), Coordinate(1, point.y, col), 0.0};
  }

 private:
  // Whether node i of the axis lies at the value, bit for bit.
  bool NodeAt(size_t axisIndex, int64_t i, double value) const {
    return i >= 0 && static_cast<size_t>(i) < nodes_[axisIndex].size() &&
           std::bit_cast<uint64_t>(nodes_[axisIndex][static_cast<size_t>(i)]) == std::bit_cast<uint64_t>(value);
  }

  double Coordinate(int32_t axis, double value, int32_t near) const {
    const auto axisIndex = static_cast<size_t>(axis);
    for (const int64_t i : {int64_t{near}, int64_t{near} + 1}) {
      if (NodeAt(axisIndex, i, value)) return rounded_[axisIndex][static_cast<size_t>(i)];
    }
    const int64_t i = raster_.NodeIndexOf(axis, value);
    if (NodeAt(axisIndex, i, value)) return rounded_[axisIndex][static_cast<size_t>(i)];
    return ProjRoundSegmentCoordinate(value);
  }

  const CGBuffer& raster_;
  std::vector<double> nodes_[2];
  std::vector<double> rounded_[2];
};

// A level of a side's crossings with the first pair of the side's positions
// that decides it (PairDecides): the index of the pair's later position, 0
// while none does.
struct SideLevel {
  double level;
  size_t decidedAt;
};

// The drop along one cell side for the levels of its crossings: the
// positions are kept until every level's crossing is decided by a pair of
// them (the first such pair is the one the crossing is found on, and it is
// noted); later ones are not needed, and the projector's tool is not
// dropped for them.
struct SideDrop {
  std::vector<TOOLPOS_t>* positions;
  std::vector<SideLevel> levels;  // of the side's crossings, in their order
  size_t pending = 0;             // the levels not decided yet
  // The last pair DecidesPending found deciding no pending level, as
  // PairDecides reads it (whether each end touches, and its tip's height):
  // the drop appends that pair's later end next, and the levels are not
  // tested on the same pair again (6 M instructions fewer at 50 levels on
  // the mould core, tahfinish_bench).
  bool settled = false;
  bool settledTouches[2] = {};
  double settledZ[2] = {};
  // The positions the drop holds back while it refines (DropAlongSide),
  // kept from side to side: one allocation.
  std::vector<TOOLPOS_t> held = {};
};

// The pair is the one DecidesPending last found deciding no pending level:
// as levels are only ever decided, it decides none still.
bool SettledPair(const SideDrop& drop, const TOOLPOS_t& a, const TOOLPOS_t& b) {
  return drop.settled && Touches(a) == drop.settledTouches[0] && Touches(b) == drop.settledTouches[1] &&
         a.tip.z == drop.settledZ[0] && b.tip.z == drop.settledZ[1];
}

// The least height at which a corner of the open faces holds the ball along
// the side from-to (-HUGE_VAL without one), its ends sharing x (kAcross 0),
// y (1) or neither (2); the open circles go to circles. Out of line: its
// copies inlined into the sweep pushed the sweep's loop out of the
// instruction cache (0.7 M more I1 misses at 50 levels on the hemisphere,
// tahfinish_bench under callgrind's cache simulation).
template <int kAcross>
[[gnu::noinline]] double LeastHeightOfFaceCorners(double radius, const POINT3_t& from, const POINT3_t& to, const SideItems& items,
                                std::vector<const SweptItem*>* circles) {
  double least = -HUGE_VAL;
  for (const size_t o : items.open) {
    const SweptItem& swept = items.active[o];
    if (swept.kind == GRID_ITEM_OFFSET_CIRCLE) circles->push_back(&swept);
    if (swept.kind != GRID_ITEM_OFFSET_TRIANGLE) continue;
    const TPOSITEMPOINTS_t* read = items.store.At(swept.slot);
    if (read == nullptr) continue;
    // The face's corners, read with its moved ones; a corner no higher
    // than the least so far cannot raise it.
    for (int32_t c = 0; c < 3; ++c) {
      const POINT3_t& corner = read->points[c];
      if (!(corner.z > least)) continue;
      if constexpr (kAcross == 2) {
        least = std::max(least, BallReachLeastHeightAtPoint(radius, corner, from, to));
      } else {
        least = std::max(least, BallReachLeastHeightAtPointAlongAxis<kAcross>(radius, corner, from, to));
      }
    }
  }
  return least;
}

// The height below which a side's open items are left out (ballreach.h):
// BALLREACH_LOW_ITEM below the least height at which a corner of a face or
// a vertex among them holds the ball along the side from-to; -HUGE_VAL for
// a radius of 0 or without such a point. circles: room for the vertices.
double LowItemHeight(double radius, const POINT3_t& from, const POINT3_t& to, const SideItems& items,
                     std::vector<const SweptItem*>* circles) {
  if (!(radius > 0.0)) return -HUGE_VAL;
  circles->clear();
  // The sides lie along the raster's lines: their corners' distances are
  // worked out along the axis (6 M instructions fewer at 50 levels on the
  // hemisphere, tahfinish_bench).
  double least = from.x == to.x   ? LeastHeightOfFaceCorners<0>(radius, from, to, items, circles)
                 : from.y == to.y ? LeastHeightOfFaceCorners<1>(radius, from, to, items, circles)
                                  : LeastHeightOfFaceCorners<2>(radius, from, to, items, circles);
  // The vertices after the faces, whose corners have raised the least
  // already (the open items come in their order along the line: 4 M
  // instructions fewer at 50 levels on the hemisphere, tahfinish_bench). A
  // vertex no higher than the least cannot raise it either; its top is kept
  // in the store, so its record stays unread.
  for (const SweptItem* circle : *circles) {
    if (!BallReachMayRaise(radius, items.store.TopOf(circle->box), least)) continue;
    least = std::max(least, BallReachLeastHeight(radius, *static_cast<const OFFSETCIRCLE_t*>(circle->item), from, to));
  }
  return least - BALLREACH_LOW_ITEM;
}

// An open item of a side kept by CandidatesReaching, with its top and the
// rank of its kind (SweptKindRank, worked out once).
struct ReachingItem {
  double top;
  const SweptItem* swept;
  size_t rank;
};

// The side's candidates: its open items less those whose every tip lies
// lower than below (a drop along the side takes none of them), each with
// its top in z and its points read before or null. Grouped by kind, each
// kind in its order along the line: the drop visits faces, edges and
// vertices in turn, each kind in the order of the candidates, so the
// grouping changes no result, but its tests of the kind over the side's
// tip segments then rarely mispredict. Filtered straight from the open
// items, not from candidates made of them all: most are left out (2 M
// instructions fewer at 50 levels on the hemisphere, tahfinish_bench). The
// side's ends share x (kAcross 0), y (1) or neither (2): along an axis the
// distances are measured along it (ballreach.h). Written straight into the
// side projector's candidates (ProjectorCandidateRoom), not copied there
// after (tahfinish_bench); false without that room.
template <int kAcross>
bool CandidatesReaching(double radius, double below, const POINT3_t& from, const POINT3_t& to, const SideItems& items,
                        std::vector<ReachingItem>* reaching, PROJECTOR_t* side,
                        std::vector<const TPOSITEMPOINTS_t*>* keptPoints) {
  const auto staysBelow = [&](double top, const SweptItem& swept) {
    if constexpr (kAcross == 2) {
      return BallReachItemStaysBelow(radius, top, below, swept.kind, swept.item, from, to);
    } else {
      return BallReachItemStaysBelowAlongAxis<kAcross>(radius, top, below, swept.kind, swept.item, from, to);
    }
  };
  reaching->clear();
  size_t at[kSweptKindCount + 1] = {};
  for (const size_t o : items.open) {
    const SweptItem& swept = items.active[o];
    const double top = items.store.TopOf(swept.box);
    if (top < below) continue;
    // A ball touching an item whose top lies a radius or more above stays
    // above below from anywhere: its distance is not measured.
    if (swept.kind != GRID_ITEM_OFFSET_TRIANGLE && top < below + radius && staysBelow(top, swept)) {
      continue;
    }
    const size_t rank = SweptKindRank(swept.kind);
    ++at[rank + 1];
    reaching->push_back(ReachingItem{top, &swept, rank});
  }
  for (size_t k = 1; k < kSweptKindCount; ++k) at[k] += at[k - 1];
  TPOSCAND_t* kept = ProjectorCandidateRoom(static_cast<int32_t>(reaching->size()), side);
  if (kept == nullptr) return false;
  keptPoints->resize(reaching->size());
  for (const ReachingItem& item : *reaching) {
    const size_t place = at[item.rank]++;
    kept[place] = TPOSCAND_t{item.top, item.swept->kind, item.swept->item, 0};
    (*keptPoints)[place] = items.store.At(item.swept->slot);
  }
  return true;
}

int32_t AppendUntilDecided(void* output, TOOLPOS_t* position) {
  auto* drop = static_cast<SideDrop*>(output);
  if (drop->pending == 0) return 0;
  std::vector<TOOLPOS_t>& found = *drop->positions;
  found.push_back(*position);
  if (found.size() < 2) return 0;
  const TOOLPOS_t& previous = found[found.size() - 2];
  if (SettledPair(*drop, previous, found.back())) return 0;
  for (SideLevel& level : drop->levels) {
    if (level.decidedAt != 0 || !PairDecides(level.level, previous, found.back())) continue;
    level.decidedAt = found.size() - 1;
    --drop->pending;
  }
  return 0;
}

// The projector's drop while a level is pending (the side drop rides on
// the projector's filter object, its filter being null); a position without
// contact after. A finite query drops over the side's chain as
// ProjectorToolAtQuery does, without asking again which structure the
// context's strategy uses: the chain was set for the side just before, over
// the same context (4 M instructions fewer at 50 levels on the hemisphere,
// tahfinish_bench).
int32_t DropWhilePending(PROJECTOR_t* projector, TOOLPOS_t* position) {
  const auto* drop = static_cast<const SideDrop*>(projector->filterObject);
  const bool chained =
      projector->cells != nullptr && std::isfinite(position->query.x) && std::isfinite(position->query.y);
  if (drop == nullptr || (drop->pending != 0 && !chained)) return ProjectorToolAtQuery(projector, position);
  position->flags &= ~TPOS_FOUND;
  position->positionClass = 1;
  if (drop->pending == 0) return 0;
  const MACHCTX_t* context = projector->context;
  ERR_PASS(TPosAtPoint(context->tool, &position->query, context->part, nullptr, projector->cells, position));
  return 0;
}

// Refinement only between positions that decide a pending level: the
// crossing lies on the first deciding pair, and a stretch whose ends lie on
// one side of every pending level is crossed by none of them where the tip
// path runs monotonically over it.
int32_t DecidesPending(void* classifier, const TOOLPOS_t* a, const TOOLPOS_t* b) {
  auto* drop = static_cast<SideDrop*>(classifier);
  drop->settled = false;
  for (const SideLevel& level : drop->levels) {
    if (level.decidedAt == 0 && PairDecides(level.level, *a, *b)) return 1;
  }
  drop->settled = true;
  drop->settledTouches[0] = Touches(*a), drop->settledTouches[1] = Touches(*b);
  drop->settledZ[0] = a->tip.z, drop->settledZ[1] = b->tip.z;
  return 0;
}

// DropWhilePending's drop while a level is pending.
int32_t PositionOnSide(PROJECTOR_t* projector, TOOLPOS_t* position) {
  position->flags &= ~TPOS_FOUND;
  const bool chained =
      projector->cells != nullptr && std::isfinite(position->query.x) && std::isfinite(position->query.y);
  if (!chained) return ProjectorToolAtQuery(projector, position);
  position->positionClass = 1;
  const MACHCTX_t* context = projector->context;
  ERR_PASS(TPosAtPoint(context->tool, &position->query, context->part, nullptr, projector->cells, position));
  return 0;
}

// ProjectorDropAlongWhere along the side projector's segment as the side
// drop asks it (positions by DropWhilePending, output AppendUntilDecided,
// refinement where DecidesPending, no filter, ends not positioned), with
// those steps inline, and ended once no level is pending: the positions
// after are without contact and none is kept. The same positions kept as
// that drop's (12 M instructions fewer at 50 levels on the hemisphere,
// tahfinish_bench).
int32_t DropAlongSide(double tolerance, PROJECTOR_t* projector, SideDrop* drop) {
  const MILLTOOL_t* tool = projector->context->tool;
  const TOOLPOS_t* start = projector->start;
  const TOOLPOS_t* end = projector->end;
  std::vector<TOOLPOS_t>& held = drop->held;
  held.clear();
  TOOLPOS_t pair[2];
  TOOLPOS_t* p = &pair[0];
  TOOLPOS_t* c = &pair[1];
  *p = *start;
  ERR_PASS(PositionOnSide(projector, p));
  (void)AppendUntilDecided(drop, p);  // always 0
  const double length = MathDistance(start->query, end->query);
  if (!(length >= EPS_LENGTH_SHORTEST)) {
    *p = *end;
    ERR_PASS(PositionOnSide(projector, p));
    (void)AppendUntilDecided(drop, p);  // always 0
    return 0;
  }
  const POINT3_t direction = MathScale(MathSub(end->query, start->query), 1 / length);
  double step = std::min(MToolGetEffectiveRadius(tool), length / 2);
  if (projector->maxStep > 0) step = std::min(step, projector->maxStep);
  const auto moveOn = [&]() {
    (void)AppendUntilDecided(drop, c);  // always 0
    std::swap(p, c);
  };
  TOOLPOS_t m, o;
  bool middleNext = false;  // the middle just split off is examined next
  while (drop->pending != 0) {
    if (middleNext) {
      middleNext = false;
    } else if (!held.empty()) {
      *c = held.back();
      held.pop_back();
    } else {
      if (ProjStepAlong(start, end, &direction, length, step, p, c) == 0) return 0;
      ERR_PASS(PositionOnSide(projector, c));
    }
    if ((!Touches(*p) && !Touches(*c)) || DecidesPending(drop, p, c) == 0) {
      moveOn();
      continue;
    }
    // ProjBisectCrease's state, that call made only for a crease to bisect
    // (rare; its positions by DropWhilePending).
    int32_t state = 0;
    if (Touches(*p) && Touches(*c)) {
      if (TPosIsBoundaryPair(p, c, tolerance) == 1) {
        state = 1;
      } else if (ProjContactsOnCrease(c, p) != 0) {
        (void)ProjBisectCrease(tolerance, tool, p, &m, &o, c, projector, DropWhilePending, nullptr, nullptr,
                               ProjContactsOnCrease, &state);  // always 0
      }
    }
    if (state == 0) {
      TPosClear(&m);
      (void)TPosInterpolate(p, c, 0.5, &m);  // 0.5 is always a blend
      ERR_PASS(PositionOnSide(projector, &m));
      int32_t split = 0, emitMiddle = 0;
      if (const int32_t status = ProjNeedsRefinement(projector, tolerance, step, p, &m, c, 0.5, &split, &emitMiddle);
          status != 0) {
        ERR_RETURN(status);
      }
      if (split != 0) {
        // The half p-m is examined first.
        held.push_back(*c);
        *c = m;
        middleNext = true;
        continue;
      }
      if (emitMiddle != 0) (void)AppendUntilDecided(drop, &m);  // always 0
      moveOn();
    } else if (state == 1) {
      moveOn();
    } else {
      // m, o and c follow in this order.
      if (MathDistance(c->query, o.query) > EPS_LENGTH_POINT) held.push_back(*c);
      held.push_back(o);
      *c = m;
      middleNext = true;
    }
  }
  return 0;
}

}  // namespace

int32_t CGBufferToolPos::TraceRegionsOfLevels(int32_t count, const double* levels, TRACELISTNODE_t* const* lists) {
  if (count < 0 || (count > 0 && (levels == nullptr || lists == nullptr))) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A subclass finds its crossings its own way, level by level.
  if (typeid(*this) != typeid(CGBufferToolPos) || projector == nullptr || positions == nullptr) {
    for (int32_t i = 0; i < count; ++i) ERR_PASS(TraceRegions(nullptr, levels[i], lists[i]));
    return 0;
  }
  // Room for every vertex first: the crossings, most of the vertices, are
  // large, and growing their array copied them over and over (2 M
  // instructions at 50 levels on the hemisphere, tahfinish_bench).
  size_t vertices = 0;
  for (int32_t i = 0; i < count; ++i) {
    (void)TraceListForEach(lists[i], [&](TRACELISTNODE_t* node) {
      TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t&) { ++vertices; });
    });  // always 0
  }
  std::vector<SideCrossing> crossings;
  crossings.reserve(vertices);
  for (int32_t i = 0; i < count; ++i) {
    (void)TraceListForEach(lists[i], [&](TRACELISTNODE_t* node) {
      TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& vertex) {
        if (!IsCrossingVertex(vertex)) return;
        SideCrossing crossing{vertex.tagA, vertex.tagB, static_cast<int32_t>(vertex.vectorA.x), 2, 0.0, 0.0, levels[i],
                              &vertex, 0};
        POINT3_t p1, p2;
        SideCornersXY(*this, crossing.row, crossing.col, crossing.side, &p1, &p2);  // a side: a crossing vertex
        PlaceInSweeps(p1, p2, &crossing);
        crossing.order = SweepOrderKey(crossing);
        crossings.push_back(crossing);
      });
    });  // always 0
  }
  // Steep walls cross many levels on one side: it is dropped along once.
  // The sides in the order the sweeps visit them: their crossings are then
  // read in the order they are stored.
  SortBySweeps(&crossings);
  std::vector<SideGroup> groups;
  groups.reserve(crossings.size());  // at most one a crossing: no copies while growing
  for (size_t first = 0; first < crossings.size();) {
    size_t end = first + 1;
    while (end < crossings.size() && SameSide(crossings[first], crossings[end])) ++end;
    SideGroup group{first, end, {}, {}};
    (void)SideCorners(crossings[first].row, crossings[first].col, crossings[first].side, &group.p1,
                      &group.p2);  // 1: a side
    groups.push_back(group);
    first = end;
  }
  // The swept sides drop with a projector of their own and without an
  // output array: setting a segment zeroes the whole array of
  // ProjAppendToolPos, and the raster's is sized for its rows.
  ProjectorPtr sideProjector;
  {
    PROJECTOR_t* made = nullptr;
    if (ProjectorCreate(context, nullptr, nullptr, nullptr, nullptr, nullptr, &made) >= 0) sideProjector.reset(made);
  }
  // Each side dropped along once, over the given candidates when not null.
  std::vector<TOOLPOS_t> along;
  SideDrop drop{&along, {}, 0};  // its levels kept from side to side: one allocation
  // A side's candidates less those no drop along it can take: fewer tip
  // segments to slice and to visit (tahfinish_bench).
  const double ballRadius = BallReachRadius(context->tool);
  const RoundedNodeCoordinates roundedNodes(*this);
  std::vector<const SweptItem*> sideCircles;
  std::vector<ReachingItem> reachingItems;
  std::vector<const TPOSITEMPOINTS_t*> reachingPoints;
  const auto refine = [&](const SideGroup& group, const SideItems* items) {
    // The vertices lie scattered over the traces: fetched while the side drops.
    for (size_t i = group.first; i < group.end; ++i) {
      __builtin_prefetch(&crossings[i].vertex->x, 1);
      __builtin_prefetch(&crossings[i].vertex->pointA.z, 1);
    }
    bool projected = false;
    if (items == nullptr) {
      projected = ProjectSegment(&group.p1, &group.p2) != 0;
      if (projected) along.assign(PositionsData(positions), PositionsData(positions) + positions->count);
    } else {
      // The side as the projector rounds it.
      const SideCrossing& first = crossings[group.first];
      const POINT3_t start = roundedNodes.OfCellCorner(group.p1, first.row, first.col);
      const POINT3_t end = roundedNodes.OfCellCorner(group.p2, first.row, first.col);
      PROJECTOR_t* side = sideProjector.get();
      along.clear();
      drop.levels.clear();
      for (size_t i = group.first; i < group.end; ++i) drop.levels.push_back(SideLevel{crossings[i].level, 0});
      drop.pending = drop.levels.size();
      drop.settled = false;
      projected = ProjectorSetRoundedSegment(&start, &end, side) >= 0;
      if (projected) {
        // Without a finite low height every open item is kept.
        const double below = LowItemHeight(ballRadius, start, end, *items, &sideCircles);
        const double least = std::isfinite(below) ? below : -HUGE_VAL;
        bool kept = false;
        if (start.x == end.x) {
          kept = CandidatesReaching<0>(ballRadius, least, start, end, *items, &reachingItems, side, &reachingPoints);
        } else if (start.y == end.y) {
          kept = CandidatesReaching<1>(ballRadius, least, start, end, *items, &reachingItems, side, &reachingPoints);
        } else {
          kept = CandidatesReaching<2>(ballRadius, least, start, end, *items, &reachingItems, side, &reachingPoints);
        }
        projected = kept && ProjectorSliceCandidateRoom(reachingPoints.data(), side) >= 0;
      }
      if (projected) {
        // ProjectorCompute's drop, with the tolerance it takes.
        double tolerance = (context->insideTolerance + context->outsideTolerance) / 2;
        if (side->refineStep > 0) tolerance = std::min(side->refineStep, tolerance);
        side->filterObject = &drop;
        projected = DropAlongSide(tolerance, side, &drop) >= 0;
        side->filterObject = nullptr;
      }
    }
    // Without a projection the vertices stay as traced.
    if (!projected) return;
    for (size_t i = group.first; i < group.end; ++i) {
      const TOOLPOS_t* found = along.data();
      auto foundCount = static_cast<int32_t>(along.size());
      if (items != nullptr) {
        // The drop noted the first pair deciding the level, where the
        // crossing lies (none: no pair does): the positions before it are
        // not tested again (4 M instructions fewer at 50 levels on the
        // hemisphere, tahfinish_bench).
        const size_t decided = drop.levels[i - group.first].decidedAt;
        found += decided > 0 ? decided - 1 : 0;
        foundCount = decided > 0 ? 2 : 0;
      }
      CrossingOfPositions(crossings[i].level, found, foundCount, crossings[i].vertex);
      RetryCrossing(crossings[i].level, group.p1, group.p2, crossings[i].vertex);
    }
  };
  // The sides lie on the raster's lines: the items reaching over them are
  // found by sweeping the lines rather than by a grid search per side.
  std::vector<ItemBox> boxes;
  const bool swept = sideProjector != nullptr && sideProjector->candidates != nullptr && context->part != nullptr &&
                     CollectItemBoxes(context->part, &boxes);
  std::vector<size_t> sides[2];
  for (size_t g = 0; g < groups.size(); ++g) {
    const SideGroup& group = groups[g];
    if (swept && group.p1.x == group.p2.x && group.p1.y != group.p2.y) {
      sides[0].push_back(g);
    } else if (swept && group.p1.y == group.p2.y && group.p1.x != group.p2.x) {
      sides[1].push_back(g);
    } else {
      refine(group, nullptr);
    }
  }
  SweepScratch scratch;
  ItemPointStore store(boxes.size());
  for (int32_t across = 0; across < 2; ++across) {
    SweepSidesOfLines(across, boxes, groups, sides[across], &scratch, &store,
                      [&](size_t g, const SideItems& items) { refine(groups[g], &items); });
  }
  return 0;
}

bool CGBufferToolPos::WalksBaseCells() const { return typeid(*this) == typeid(CGBufferToolPos); }

int32_t CGBufferToolPos::FilterRegion(double level, TRACE_t* trace) {
  if (RingIsEmpty(trace) != 0) return 0;
  // The neighbours as they were before the pass.
  std::vector<POINT3_t> points;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { points.push_back(TraceVertexPoint(&vertex)); });
  const auto count = static_cast<int64_t>(points.size());
  const double reach = kFilterReachFactor * (stepX + stepY);
  int64_t index = 0;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
    const POINT3_t& a = points[static_cast<size_t>((index + count - 1) % count)];
    const POINT3_t& b = points[static_cast<size_t>((index + 1) % count)];
    ++index;
    if (Vec3DistanceXY(a, b) < kFilterChordFactor * tolerance) return;
    POINT3_t normal{-(a.y - b.y), a.x - b.x, 0.0};
    if (MathNormalize(&normal) != 0) return;
    const POINT3_t at = TraceVertexPoint(&vertex);
    const POINT3_t p1 = Vec3AddScaled(at, reach, normal);
    const POINT3_t p2 = Vec3AddScaled(at, -reach, normal);
    (void)LevelCrossingOnSegment(level, &p1, &p2, &vertex);  // 0 leaves the vertex as it was
    if (vertex.z == GBUFFER_NO_CROSSING_Z) vertex.z = level;
  });
  return 0;
}

// ---- Post-processing of contours ------------------------------------------------------------

int32_t CGBufferToolPos::ClipToRegions(double clipTolerance, TRACELISTNODE_t** traces) {
  if (traces == nullptr || *traces == nullptr || regions == nullptr) return 0;
  ERR_PASS(TahKeepTracesInNest(clipTolerance, regions, traces));
  return 0;
}

void CGBufferToolPos::DebugDrawPositions(const ARRAY_t* toolPositions) { ProjDebugDrawPositions(toolPositions); }

void CGBufferToolPos::FlagHighSideVertices(double threshold, TRACE_t* trace) const {
  TraceSetVertexFlags(TRACEVTX_SIDE1, trace);
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
    const double side = vertex.vectorA.x;
    if (!(side == 1.0 || side == 2.0 || side == 3.0 || side == 4.0)) return;
    POINT3_t first, second;
    (void)SideCorners(vertex.tagA, vertex.tagB, static_cast<int32_t>(side), &first, &second);  // 1: a side
    if (first.z >= threshold || second.z >= threshold) {
      vertex.flags = (vertex.flags & TRACEVTX_ARC_INTERIOR) | TRACEVTX_SIDE2;
    }
  });
}

int32_t CGBufferToolPos::SplitOffHighPieces(double threshold, TRACELISTNODE_t** traces) {
  if (traces == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t count = BsListCount(*traces);
  for (int32_t i = 0; i < count; ++i) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(traces, &node);  // count nodes are there
    FlagHighSideVertices(threshold, node->trace);
    TRACELISTNODE_t* pieces = nullptr;
    int32_t allSide1 = 0, allSide2 = 0;
    const int32_t status = TraceOffsetSplitBySide(node->trace, &pieces, &allSide1, &allSide2);
    if (status < 0) {
      BsListAppend(node, traces);  // nothing is lost
      ERR_RETURN(status);
    }
    if (pieces != nullptr) {
      while (pieces != nullptr) {
        TRACELISTNODE_t* piece = nullptr;
        (void)BsListPopFirst(&pieces, &piece);  // not empty
        if (piece->tag == TRACEVTX_SIDE1) {
          BsListAppend(piece, traces);
        } else {
          (void)TraceListFree(&piece);
        }
      }
      (void)TraceListFree(&node);
    } else if (allSide1 != 0 && allSide2 == 0) {
      BsListAppend(node, traces);
    } else {
      (void)TraceListFree(&node);
    }
  }
  return 0;
}
