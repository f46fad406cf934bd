/*
 * Adds the moves around the passes of a region: ramp, zigzag, helix, line or arc entries with an
 * approach in front, and an overlap, lead-out and departure behind. A settings block is filled
 * from the engage and retract parameters, and a walk then visits the pass groups of a nest node.
 * In each group the entry is put before the first trace and the approach before that, then the
 * exit goes behind the last trace and the departure behind that. The order matters, because each
 * step starts from the end the step before left, and approach and departure take their side from
 * the lead's frame. Leads, approaches and departures are tested against boundaries and obstacles
 * and dropped on a hit, while ramps, zigzags and helixes skip these tests. One walk shares
 * boundary boxes, grids, locators and a prepared region, so the boundaries and the node's loops
 * must not change until it ends.
 */
#include "pathentryexit.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "box.h"
#include "cv.h"
#include "error.h"
#include "mathutil.h"
#include "matrix.h"
#include "tahcutpattern.h"
#include "tracearcfit.h"
#include "tracebuild.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffsetopen.h"
#include "tracepolyline.h"
#include "traceprofile.h"
#include "tracerestart.h"
#include "traceseg.h"
#include "traceuncut.h"

namespace {

// Returned by the open outline when there is no trace, or when the offset yields no closed loop.
constexpr int32_t kNoRegion = -79;
// Positions, lengths and heights closer than this count as equal.
constexpr double kTol = 1e-6;
// Guards divisions and near-zero tests. It lies far below kTol so that very short but real
// segments still count towards a length.
constexpr double kTiny = 1e-14;
// How far the side probes look from the boundary.
constexpr double kProbe = 0.001;
// Ramps whose angle has a sine at most this make no entry.
constexpr double kMinSine = 0.001;

// The set chord tolerance, or 0.001 when it cannot be read. Besides tessellating and refitting
// arcs, it is the largest XY gap between a ramp's end and the pass start that needs no link.
double ChordTolerance() {
  double chord = 0.0;
  if (MathGetTolerance(TOL_CHORD, &chord) < 0) chord = 0.001;
  return chord;
}

// Z is left out on purpose: a ramp that starts right below the end of the previous one counts as
// being at the same place.
double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The horizontal unit part of v; false when it has no horizontal length.
bool HorizontalUnit(const POINT3_t& v, POINT3_t* unit) {
  const double length = std::hypot(v.x, v.y);
  // Written as a negated comparison so that a NaN length is refused as well; the division below
  // would otherwise spread it into every later point.
  if (!(length >= kTol)) return false;
  *unit = {v.x / length, v.y / length, 0.0};
  return true;
}

// A quarter turn counter-clockwise seen from above, so (1, 0) becomes (0, 1). Z is dropped and the
// XY length is kept.
POINT3_t LeftOf(const POINT3_t& v) { return {-v.y, v.x, 0.0}; }

// A null trace or a failed read gives false rather than an error code, so callers can leave the
// move out and go on. The tangent may be null when it is not wanted.
bool FirstPoint(const TRACE_t* trace, POINT3_t* point, POINT3_t* tangent = nullptr) {
  return trace != nullptr && TraceGetEnds(0, trace, point, tangent) >= 0;
}

bool LastPoint(const TRACE_t* trace, POINT3_t* point, POINT3_t* tangent = nullptr) {
  return trace != nullptr && TraceGetEnds(1, trace, point, tangent) >= 0;
}

// The traces form a ring, so the node before the head is the last one. The group must hold at
// least one trace.
TRACELISTNODE_t* LastNode(TRACEGROUP_t* group) { return static_cast<TRACELISTNODE_t*>(group->traces->prev); }

int32_t LineTrace(const POINT3_t& from, const POINT3_t& to, TRACE_t** trace) {
  *trace = nullptr;
  TracePtr made;
  TRACE_t* raw = nullptr;
  ERR_PASS(TraceAppendPoint(&from, &raw));
  // Owned from here on, so that a failure on the second point frees the half-made trace.
  made.reset(raw);
  ERR_PASS(TraceAppendPoint(&to, &raw));
  *trace = made.release();
  return 0;
}

// A new node of the kind holding the trace (taken over on success).
int32_t MoveNode(TracePtr* move, int32_t kind, int32_t compensation, TRACELISTNODE_t** node) {
  // On failure the function leaves before the release, so the caller's pointer still owns the
  // trace. Releasing earlier would leak it.
  ERR_PASS(TraceListNodeCreate(move->get(), node));
  (void)move->release();
  (*node)->tag = kind;
  (*node)->compensation = compensation;
  return 0;
}

// Types whose frame normal, for a pass lying on the boundary itself, is the left of the boundary's
// direction instead of a side found by probing.
bool IsProfileNormalType(int32_t type) { return type == 35 || type == 52 || type == 56 || type == 61; }

}  // namespace

// ---- The boundaries of a walk ------------------------------------------------------------

// What the conflict tests read of each level boundary for every move: taken
// once per walk over the pass groups. A long closed loop of lines also keeps
// its segments in a uniform grid, so a move far from it is let through
// without walking the loop.
struct ENTRYEXITBOUNDS_t {
  // The box starts inverted, so the first point sets all four sides, and a box that never got a
  // point lies apart from everything.
  struct Box {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  };
  // One boundary trace with what the tests need of it. A grid exists exactly when columns is above
  // 0; segments may be filled without one when the loop was too short.
  struct Loop {
    const TRACE_t* trace = nullptr;
    bool tested = false;  // has vertices and no vertex flag 0x2
    bool closed = false;
    bool arcs = false;
    Box box;
    // 1 means counter-clockwise, with the material outside the loop; -1 means the material is
    // inside. A loop whose orientation could not be read is treated like -1.
    int32_t orientation = 0;
    bool orientationKnown = false;
    // The grid: cell (column, row) lists the segments whose boxes reach it.
    Box gridBox;
    double cellX = 0.0, cellY = 0.0;
    int32_t columns = 0, rows = 0;
    // segments and segmentBoxes run in step: the same index names a segment and its box, and the
    // cells store that index.
    std::vector<TRACESEG_t> segments;  // in trace order
    std::vector<Box> segmentBoxes;
    // Stored row by row, at row * columns + column. A segment that reaches several cells is listed
    // in each of them.
    std::vector<std::vector<int32_t>> cells;
    // A long closed loop answers its inside tests through a locator, made
    // at its first test.
    bool located = false;
    std::unique_ptr<TRACELOCATOR_t, void (*)(TRACELOCATOR_t*)> locator{
        nullptr, [](TRACELOCATOR_t* made) { TraceLocatorFree(&made); }};
  };
  // The list the loops were taken from. The conflict test compares it with the boundaries it is
  // given and falls back to a one-time scan when they differ.
  const TRACELISTNODE_t* list = nullptr;
  std::vector<Loop> loops;
  // The region loops the frames look for their nearest points on, gridded
  // at their first look.
  std::vector<std::unique_ptr<Loop>> nearLoops;
  // The region node prepared for the zigzag and helix entries, at the first
  // of them.
  const TRACENEST_t* entryNode = nullptr;
  std::unique_ptr<TAHREGION_t, void (*)(TAHREGION_t*)> entryRegion{
      nullptr, [](TAHREGION_t* made) { TahRegionFree(&made); }};
};

namespace {

using Box = ENTRYEXITBOUNDS_t::Box;
using Loop = ENTRYEXITBOUNDS_t::Loop;

// Loops with fewer segments are walked whole.
constexpr size_t kGridSegments = 64;

void Extend(Box* box, double x, double y) {
  box->x0 = std::min(box->x0, x);
  box->y0 = std::min(box->y0, y);
  box->x1 = std::max(box->x1, x);
  box->y1 = std::max(box->y1, y);
}

// Covers the vertices and nothing more, so an arc may bulge out of it. That is why MoveBox widens
// it, and why the early box test skips loops with arcs.
Box VertexBox(const TRACE_t* trace) {
  Box box;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { Extend(&box, v.x, v.y); });
  return box;
}

// True when the boxes lie more than gap apart in x or y.
bool Apart(const Box& a, const Box& b, double gap) {
  // Boxes exactly gap apart do not count as apart. With one box ending at x 10 and the other
  // starting at 12, a gap of 1.9 gives true and a gap of 2 gives false.
  return a.x0 > b.x1 + gap || b.x0 > a.x1 + gap || a.y0 > b.y1 + gap || b.y0 > a.y1 + gap;
}

int32_t CellIndex(double value, double origin, double cell, int32_t count) {
  const double at = std::floor((value - origin) / cell);
  return static_cast<int32_t>(std::clamp(at, 0.0, static_cast<double>(count - 1)));
}

// An infinite or NaN side makes the sum infinite or NaN, so one test covers all four.
bool IsFinite(const Box& box) { return std::isfinite(box.x0 + box.y0 + box.x1 + box.y1); }

// Buckets the loop's line segments; a loop with arcs, few segments or a
// coordinate that is not finite gets none.
void BuildGrid(Loop* loop) {
  if (!IsFinite(loop->box)) return;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(loop->trace, &cursor, &seg)) {
    if (seg.kind != TRACESEG_LINE) {
      // An arc may turn up after many lines. The lists are emptied so that no half-filled set of
      // segments stays behind, and columns stays 0.
      loop->segments.clear();
      loop->segmentBoxes.clear();
      return;
    }
    Box box;
    Extend(&box, seg.vtx0->x, seg.vtx0->y);
    Extend(&box, seg.vtx1->x, seg.vtx1->y);
    loop->segments.push_back(seg);
    loop->segmentBoxes.push_back(box);
  }
  const size_t count = loop->segmentBoxes.size();
  if (count < kGridSegments) return;
  // About as many cells as segments: 100 segments give 10 by 10 cells, 1000 give 31 by 31. The cap
  // of 256 a side is reached at 65536 segments.
  const int32_t side = std::clamp(static_cast<int32_t>(std::sqrt(static_cast<double>(count))), 1, 256);
  loop->gridBox = loop->box;
  loop->columns = side;
  loop->rows = side;
  // A loop with no extent in x or y would give cells of size 0 and a division by zero in
  // CellIndex, hence the lower limit.
  loop->cellX = std::max(loop->box.x1 - loop->box.x0, kTol) / side;
  loop->cellY = std::max(loop->box.y1 - loop->box.y0, kTol) / side;
  loop->cells.assign(static_cast<size_t>(side) * side, {});
  for (size_t k = 0; k < count; ++k) {
    const Box& b = loop->segmentBoxes[k];
    const int32_t c0 = CellIndex(b.x0, loop->gridBox.x0, loop->cellX, side);
    const int32_t c1 = CellIndex(b.x1, loop->gridBox.x0, loop->cellX, side);
    const int32_t r0 = CellIndex(b.y0, loop->gridBox.y0, loop->cellY, side);
    const int32_t r1 = CellIndex(b.y1, loop->gridBox.y0, loop->cellY, side);
    // The segment goes into each cell its box reaches, not just the one it starts in. A query can
    // then look at the cells under its own box and still miss nothing that crosses them.
    for (int32_t r = r0; r <= r1; ++r) {
      for (int32_t c = c0; c <= c1; ++c) loop->cells[static_cast<size_t>(r) * side + c].push_back(static_cast<int32_t>(k));
    }
  }
}

// True when a segment of the gridded loop has its box within gap of the box.
bool AnySegmentNear(const Loop& loop, const Box& box, double gap) {
  // Tested first because the cell indices below are clamped: a box far outside would otherwise be
  // checked against the segments of the border cells.
  if (Apart(box, loop.gridBox, gap)) return false;
  // The query box is grown by the gap before the cells are chosen. A segment within the gap but in
  // a neighbouring cell would be missed otherwise.
  const int32_t c0 = CellIndex(box.x0 - gap, loop.gridBox.x0, loop.cellX, loop.columns);
  const int32_t c1 = CellIndex(box.x1 + gap, loop.gridBox.x0, loop.cellX, loop.columns);
  const int32_t r0 = CellIndex(box.y0 - gap, loop.gridBox.y0, loop.cellY, loop.rows);
  const int32_t r1 = CellIndex(box.y1 + gap, loop.gridBox.y0, loop.cellY, loop.rows);
  for (int32_t r = r0; r <= r1; ++r) {
    for (int32_t c = c0; c <= c1; ++c) {
      for (const int32_t k : loop.cells[static_cast<size_t>(r) * loop.columns + c]) {
        if (!Apart(box, loop.segmentBoxes[k], gap)) return true;
      }
    }
  }
  return false;
}

// Makes one entry for each list item in ring order, skipped ones included. With grids it prepares
// for many moves; without, for a single test, where building grids and locators would cost more
// than walking the loops.
ENTRYEXITBOUNDS_t BoundsOf(const TRACELISTNODE_t* list, bool withGrids) {
  ENTRYEXITBOUNDS_t bounds;
  bounds.list = list;
  if (list == nullptr) return bounds;
  const TRACELISTNODE_t* item = list;
  do {
    Loop loop;
    loop.trace = item->trace;
    loop.tested = loop.trace != nullptr && loop.trace->first != nullptr &&
                  TraceAnyVertexFlag(loop.trace, TRACEVTX_SIDE2) == 0;
    if (loop.tested) {
      loop.closed = TraceIsClosed(loop.trace) == 1;
      loop.arcs = TraceHasArcs(loop.trace) != 0;
      loop.box = VertexBox(loop.trace);
      if (loop.closed) loop.orientationKnown = TraceGetOrientation(loop.trace, &loop.orientation) >= 0;
      // Arcs are left out because the cells are filled from the boxes of straight segments.
      if (withGrids && loop.closed && !loop.arcs) BuildGrid(&loop);
      // A single test walks the loop itself: no locator for it.
      loop.located = !withGrids;
    }
    bounds.loops.push_back(std::move(loop));
    item = static_cast<const TRACELISTNODE_t*>(item->next);
  } while (item != list);
  return bounds;
}

// The locator of a long closed loop, made at its first test; null for a
// short loop (its plain test is as quick) or without memory.
TRACELOCATOR_t* LocatorOf(Loop* loop) {
  if (!loop->located) {
    // Set before the attempt, so that a short loop or a failed creation is not tried again for
    // each move.
    loop->located = true;
    TRACELOCATOR_t* made = nullptr;
    if (TraceSegmentCount(loop->trace) >= static_cast<int32_t>(kGridSegments) &&
        TraceLocatorCreate(loop->trace, &made) >= 0) {
      loop->locator.reset(made);
    }
  }
  return loop->locator.get();
}

// PathEntryExitEndInMaterial of a closed loop with its orientation known.
bool EndInLoopMaterial(const TRACE_t* move, Loop* loop) {
  POINT3_t end{};
  if (!LastPoint(move, &end)) return false;
  int32_t where = 0;
  TRACELOCATOR_t* locator = LocatorOf(loop);
  const int32_t located =
      locator != nullptr ? TraceLocatorPointInside(locator, &end, &where) : TracePointInside(&end, loop->trace, &where);
  // A failed inside test counts as no material, so this test alone does not drop the move.
  if (located < 0) return false;
  // Only 1 counts as inside. For orientation 1 the answer is turned round, so any other result
  // then counts as material.
  const bool inside = where == 1;
  if (!loop->orientationKnown || loop->orientation == -1) return inside;
  if (loop->orientation == 1) return !inside;
  return false;
}

// The box of the move's vertices, widened by the whole circle of each arc:
// it holds the move, which is all the tests ask of it (they only pass by
// what lies farther from it than the clearance). An arc whose vertices lie
// on a line gives the move's own box.
Box MoveBox(const TRACE_t* move) {
  Box box = VertexBox(move);
  if (TraceHasArcs(move) == 0) return box;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(move, &cursor, &seg)) {
    if (seg.kind != TRACESEG_ARC && seg.kind != TRACESEG_CIRCLE) continue;
    // The circumcentre of the three vertices in space.
    const POINT3_t a = TraceVertexPoint(seg.vtx0);
    // With u and v running from the first vertex to the other two and w = u x v, the centre is a +
    // (|u|²(v x w) + |v|²(w x u)) / (2|w|²). For (0, 0), (1, 1) and (2, 0) the sum is (8, 0) and
    // |w|² is 4, giving the centre (1, 0) and the radius 1.
    const POINT3_t u = MathSub(TraceVertexPoint(seg.vtx1), a), v = MathSub(TraceVertexPoint(seg.vtx2), a);
    const POINT3_t w = MathCross(u, v);
    const double w2 = MathDot(w, w);
    POINT3_t centre{};
    double radius = 0.0;
    // The ratio of the two sides is the squared sine of the angle between u and v, so the test
    // does not depend on the size of the arc. Three vertices nearly on a line would throw the
    // centre far off.
    if (w2 > kTiny * MathDot(u, u) * MathDot(v, v)) {
      const POINT3_t sum =
          MathAdd(MathScale(MathCross(v, w), MathDot(u, u)), MathScale(MathCross(w, u), MathDot(v, v)));
      centre = MathAdd(a, MathScale(sum, 0.5 / w2));
      radius = MathLength(MathSub(centre, a)) + kTol;
    }
    // This box is for the whole move, so it is returned at once and the remaining segments need no
    // look.
    if (!(radius > 0.0) || !std::isfinite(centre.x + centre.y + radius)) {
      BOX_t exact{};
      TraceGetBox(move, &exact);
      Box whole;
      Extend(&whole, exact.minX, exact.minY);
      Extend(&whole, exact.maxX, exact.maxY);
      return whole;
    }
    // The full radius is used in x and y even for a tilted arc. Seen from above, no point of a
    // circle lies farther from its centre than the radius.
    Extend(&box, centre.x - radius, centre.y - radius);
    Extend(&box, centre.x + radius, centre.y + radius);
  }
  return box;
}

// TraceProfileConflicts of the move and a closed loop; a gridded loop none
// of whose segments comes within the clearance of the move's box cannot be
// closer or crossed (a move with no segment of a micron is always tested:
// its crossing count fails).
bool LoopConflicts(const TRACE_t* move, const Box& moveBox, double clearance, const Loop& loop) {
  if (loop.columns > 0) {
    TRACESEG_t longSegment{};
    // The extra two microns keep rounding from letting a borderline move through untested. A
    // negative clearance counts as 0 here, so it cannot shrink the search.
    const double gap = std::max(clearance, 0.0) + 2.0 * kTol;
    if (!AnySegmentNear(loop, moveBox, gap) && TraceFirstSegmentLonger(kTol, move, &longSegment) == 0) return false;
  }
  return TraceProfileConflicts(clearance, move, loop.trace) != 0;
}

// Sets *hit to 1 at the first conflicting boundary and looks no further. Closed loops are tested
// as they are; open ones are first turned into a closed outline. The bounds are not const because
// a loop may make its locator here.
int32_t ConflictsWithBounds(const TRACE_t* move, ENTRYEXITBOUNDS_t* bounds, double clearance,
                            double outlineDistance, double tolerance, int32_t* hit) {
  *hit = 0;
  const Box moveBox = MoveBox(move);
  for (Loop& loop : bounds->loops) {
    if (!loop.tested) continue;
    // A closed loop of lines whose box lies farther than the clearance
    // from the move's: no crossing, nothing near, and the move's end is
    // outside it, which is material only for a counter-clockwise loop.
    if (loop.closed && !loop.arcs && Apart(moveBox, loop.box, std::fabs(clearance) + kTol)) {
      // The end is surely outside this loop, so the answer follows from the orientation alone and
      // agrees with EndInLoopMaterial: an unknown orientation means material inside, hence no
      // conflict.
      if (loop.orientationKnown && loop.orientation == 1) {
        *hit = 1;
        return 0;
      }
      continue;
    }
    bool conflict = false;
    if (loop.closed) {
      conflict = EndInLoopMaterial(move, &loop) || LoopConflicts(move, moveBox, clearance, loop);
    } else {
      TRACE_t* made = nullptr;
      // The outline is made anew for each move tested. If it cannot be made, the code is passed on
      // and the move is neither accepted nor dropped.
      ERR_PASS(PathEntryExitOpenOutline(loop.trace, outlineDistance, tolerance, &made));
      TracePtr outline(made);
      // The direction of the built outline says nothing about the material, so the orientation is
      // ignored and its inside is what the move must stay out of.
      conflict = PathEntryExitEndInMaterial(move, made, 0) != 0 || TraceProfileConflicts(clearance, move, made) != 0;
    }
    if (conflict) {
      *hit = 1;
      return 0;
    }
  }
  return 0;
}

// Nearest point in XY of the region's loop and islands (or, without a loop,
// of the level boundaries); false when there is none. segment and next give
// the nearest segment's nodes.
struct Nearest {
  POINT3_t point{};
  // Also a limit: a boundary this far away or farther is not taken, and trace stays null.
  double distance = 1e10;
  const TRACE_t* trace = nullptr;
  RINGNODE_t* segment = nullptr;
  RINGNODE_t* next = nullptr;
};

// The gridded loop of the trace: the walk's boundary loop or one made for
// the nearest-point looks; null without a walk or for a short loop, a loop
// with arcs or no memory.
const Loop* GriddedLoop(const TRACE_t* trace, ENTRYEXITBOUNDS_t* bounds) {
  // Looks a trace up by its address, first among the walk's boundaries and then among those
  // gridded earlier. The traces must therefore stay in place and unchanged during the walk.
  if (bounds == nullptr) return nullptr;
  for (const Loop& loop : bounds->loops) {
    if (loop.trace == trace && loop.columns > 0) return &loop;
  }
  for (const auto& loop : bounds->nearLoops) {
    if (loop->trace == trace) return loop->columns > 0 ? loop.get() : nullptr;
  }
  auto made = std::make_unique<Loop>();
  made->trace = trace;
  made->box = VertexBox(trace);
  BuildGrid(made.get());
  // Stored even when no grid came out of it, so the next look at this trace finds the entry at
  // once and does not collect its segments again. The entries are held by pointer, so a loop
  // handed out earlier stays valid while the list grows.
  bounds->nearLoops.push_back(std::move(made));
  return bounds->nearLoops.back()->columns > 0 ? bounds->nearLoops.back().get() : nullptr;
}

// The nearest point of a gridded loop, as TraceClosestPointXY finds it: the
// cells are searched ring by ring about the point until no cell left can
// hold a segment as near; a segment whose box lies farther than the nearest
// so far is skipped. Equal distances go to the first segment in trace order.
void NearestOnGrid(const POINT3_t& at, const Loop& loop, Nearest* best) {
  const Box& grid = loop.gridBox;
  const double scale = std::max({std::fabs(grid.x0), std::fabs(grid.x1), std::fabs(grid.y0), std::fabs(grid.y1),
                                 std::fabs(at.x), std::fabs(at.y)});
  // Covers the rounding of the boxes, cells and distances.
  const double margin = 1e-9 * (1.0 + scale);
  // A point outside the grid starts from the nearest border cell, and the rings spread inwards
  // from there.
  const int32_t column = CellIndex(at.x, grid.x0, loop.cellX, loop.columns);
  const int32_t row = CellIndex(at.y, grid.y0, loop.cellY, loop.rows);
  double bestDistance = 1e10;
  int32_t bestIndex = -1;
  POINT3_t bestPoint{};
  auto visit = [&](int32_t c, int32_t r) {
    for (const int32_t k : loop.cells[static_cast<size_t>(r) * loop.columns + c]) {
      const Box& box = loop.segmentBoxes[k];
      // The distance from the point to the box, 0 when the point is inside it. The segment cannot
      // be nearer than its box, so a box beyond the best distance can be passed over.
      const double dx = std::max({box.x0 - at.x, at.x - box.x1, 0.0});
      const double dy = std::max({box.y0 - at.y, at.y - box.y1, 0.0});
      if (std::sqrt(dx * dx + dy * dy) > bestDistance + margin) continue;
      const TRACESEG_t& seg = loop.segments[k];
      const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
      POINT3_t foot{};
      double t = 0.0, distance = 0.0;
      if (CvClosestPointOnSegment2D(&at, &p0, &p1, &foot, &t, &distance) < 0) continue;
      // Cells are not visited in trace order, so a tie has to be settled by the index. A segment
      // met again in another cell changes nothing.
      if (distance < bestDistance || (distance == bestDistance && k < bestIndex)) {
        bestDistance = distance;
        bestIndex = k;
        // The search runs in XY, but the point gets the height of the segment at that place.
        bestPoint = {foot.x, foot.y, TraceSegZAt(&seg, t)};
      }
    }
  };
  // Ring 0 is the cell of the point and ring n the outline of the square of 2n + 1 cells around
  // it. The first loop takes the top and bottom rows with the corners, the second the side columns
  // without them, so no cell is searched twice.
  for (int32_t ring = 0;; ++ring) {
    const int32_t c0 = column - ring, c1 = column + ring, r0 = row - ring, r1 = row + ring;
    for (int32_t c = std::max(c0, 0); c <= std::min(c1, loop.columns - 1); ++c) {
      if (r0 >= 0) visit(c, r0);
      if (r1 < loop.rows && r1 != r0) visit(c, r1);
    }
    for (int32_t r = std::max(r0 + 1, 0); r <= std::min(r1 - 1, loop.rows - 1); ++r) {
      if (c0 >= 0) visit(c0, r);
      if (c1 < loop.columns && c1 != c0) visit(c1, r);
    }
    // How far the cells not yet searched lie from the point.
    double gap = 1e300;
    // Sides where the ring has reached the edge of the grid add nothing; once all cells are
    // searched the gap stays 1e300 and the loop ends. With cells of 10 from 0 and a point at x 34
    // in column 3, ring 0 leaves 4 to the left and 6 to the right, so a best distance of 3 settles
    // the search in x.
    if (c0 > 0) gap = std::min(gap, at.x - (grid.x0 + c0 * loop.cellX));
    if (c1 < loop.columns - 1) gap = std::min(gap, grid.x0 + (c1 + 1) * loop.cellX - at.x);
    if (r0 > 0) gap = std::min(gap, at.y - (grid.y0 + r0 * loop.cellY));
    if (r1 < loop.rows - 1) gap = std::min(gap, grid.y0 + (r1 + 1) * loop.cellY - at.y);
    if (gap > bestDistance + margin) break;
  }
  // The strict comparison lets a trace looked at earlier keep an equal distance.
  if (bestIndex >= 0 && bestDistance < best->distance) {
    RINGNODE_t* segment = loop.segments[bestIndex].startNode;
    *best = {bestPoint, bestDistance, loop.trace, segment, BsListNext(segment)};
  }
}

void NearestOnTrace(const POINT3_t& at, const TRACE_t* trace, ENTRYEXITBOUNDS_t* bounds, Nearest* best) {
  if (trace == nullptr || trace->first == nullptr) return;
  // A coordinate that is not finite has no cell, so such a point goes through the plain walk.
  if (std::isfinite(at.x) && std::isfinite(at.y)) {
    if (const Loop* loop = GriddedLoop(trace, bounds)) {
      NearestOnGrid(at, *loop, best);
      return;
    }
  }
  POINT3_t nearest{};
  double distance = 1e10, t = 0.0;
  TRACEVERTEX_t *v0 = nullptr, *v1 = nullptr;
  RINGNODE_t *segment = nullptr, *next = nullptr;
  TraceClosestPointXY(&at, trace, &nearest, &distance, &t, &v0, &v1, &segment, &next);
  if (distance < best->distance) *best = {nearest, distance, trace, segment, next};
}

// Looks at the node's loop, and at its direct islands when asked. The free side needs the islands;
// the frames and the side vectors do not.
Nearest NearestBoundary(const POINT3_t& at, const TRACENEST_t* node, const TRACELISTNODE_t* boundaries,
                        bool withIslands, ENTRYEXITBOUNDS_t* bounds) {
  Nearest best;
  // A node with a loop shuts out the level boundaries, even where one of them lies nearer.
  if (node != nullptr && node->trace != nullptr) {
    NearestOnTrace(at, node->trace, bounds, &best);
    if (withIslands && node->children != nullptr) {
      const TRACENEST_t* child = node->children;
      do {
        NearestOnTrace(at, child->trace, bounds, &best);
        child = static_cast<const TRACENEST_t*>(child->next);
      } while (child != node->children);
    }
    return best;
  }
  if (boundaries != nullptr) {
    (void)TraceListForEach(const_cast<TRACELISTNODE_t*>(boundaries),
                           [&](TRACELISTNODE_t* item) { NearestOnTrace(at, item->trace, bounds, &best); });
  }
  return best;
}

// Horizontal unit tangent of the boundary at its nearest segment.
bool BoundaryTangent(const Nearest& near, POINT3_t* tangent) {
  // Takes the straight direction between the two nodes, without Z. It fails when no segment was
  // found or when the two lie above one another.
  if (near.segment == nullptr || near.next == nullptr) return false;
  const TRACEVERTEX_t* a = TraceNodeVertex(near.segment);
  const TRACEVERTEX_t* b = TraceNodeVertex(near.next);
  return HorizontalUnit({b->x - a->x, b->y - a->y, 0.0}, tangent);
}

// The walk's prepared region of the node, made at its first zigzag or helix
// (the node's loops do not change during the walk); null without a walk or
// a node.
int32_t EntryRegionOf(const TRACENEST_t* node, ENTRYEXITBOUNDS_t* bounds, TAHREGION_t** region) {
  *region = nullptr;
  if (bounds == nullptr || node == nullptr) return 0;
  if (bounds->entryRegion == nullptr || bounds->entryNode != node) {
    // The old region is dropped and its node forgotten before the new one is made, so a failure
    // cannot leave a region standing for the wrong node.
    bounds->entryRegion.reset();
    bounds->entryNode = nullptr;
    TAHREGION_t* made = nullptr;
    ERR_PASS(TahRegionCreate(node, &made));
    bounds->entryRegion.reset(made);
    bounds->entryNode = node;
  }
  *region = bounds->entryRegion.get();
  return 0;
}

// TahZigzagEntry with the node prepared once per walk (plain without a
// walk or a node).
int32_t ZigzagEntry(const ENTRYEXITARGS_t& args, const TRACENEST_t* node, const TRACE_t* ramp, double depth,
                    double leg, double angle, TRACE_t** entry) {
  TAHREGION_t* region = nullptr;
  ERR_PASS(EntryRegionOf(node, args.bounds, &region));
  if (region == nullptr) {
    ERR_PASS(TahZigzagEntry(node, args.clearanceZ, ramp, depth, leg, angle, entry));
    return 0;
  }
  ERR_PASS(TahZigzagEntryPrepared(region, args.clearanceZ, ramp, depth, leg, angle, entry));
  return 0;
}

// Reverses the move for the tests of moves that end on the pass, and back
// when it goes out of scope.
struct ReversedForTest {
  TRACE_t* move;
  // move stays null when no reversal was asked for, and the destructor then has nothing to undo.
  ReversedForTest(TRACE_t* reversed, bool reverse) : move(reverse ? reversed : nullptr) {
    if (move != nullptr) RingReverse(move);
  }
  // Also runs when a test returns early with an error, so the move is not left running backwards.
  ~ReversedForTest() {
    if (move != nullptr) RingReverse(move);
  }
  // A copy would turn the move round a second time when it goes out of scope.
  ReversedForTest(const ReversedForTest&) = delete;
  ReversedForTest& operator=(const ReversedForTest&) = delete;
};

// 1 when the move fails a conflict test (reversed when asked: the move is
// turned round in place for the tests and back).
int32_t MoveConflicts(const ENTRYEXITARGS_t& args, TRACE_t* move, bool reversed, int32_t* hit) {
  *hit = 0;
  if (args.check == 0) return 0;
  // The inside tests look at the last point of the move. An entry move ends on the pass, so it is
  // reversed to have its far end tested instead.
  const ReversedForTest turned(move, reversed);
  const TRACE_t* tested = move;
  // The half-width given to open boundaries. With a tool radius of 0 the tolerance takes its
  // place, because an outline needs a distance above 1e-6.
  const double outline = std::fabs(args.toolRadius) <= kTol ? args.tolerance : args.toolRadius;
  // The prepared bounds are used when they were made from this very list; otherwise the list is
  // scanned for this one move.
  if (args.bounds != nullptr && args.bounds->list == args.boundaries) {
    ERR_PASS(ConflictsWithBounds(tested, args.bounds, args.offsetDistance, outline, args.tolerance, hit));
  } else {
    ERR_PASS(PathEntryExitConflicts(tested, args.boundaries, args.offsetDistance, outline, args.tolerance, hit));
  }
  // Obstacles are looked at when the boundaries raised nothing, and with a clearance of 0.
  if (*hit == 0) *hit = PathEntryExitHitsTraces(tested, args.obstacles);
  return 0;
}

// The trace of a prepared ramp taken off the pass's first trace; the
// attachment moves to *detached (freed by the caller).
TRACE_t* DetachPreparedRamp(TRACE_t* pass, TRACEATTACH_t** detached) {
  // Looks at the first attachment alone. It may be the trace itself or a trace list, of which the
  // first trace is taken.
  TRACEATTACH_t* attachment = pass->attachments;
  if (attachment == nullptr) return nullptr;
  TRACE_t* ramp = nullptr;
  if (attachment->kind == TRACEATTACH_TRACE || attachment->kind == TRACEATTACH_REFERENCE) {
    ramp = static_cast<TRACE_t*>(attachment->data);
  } else if (attachment->kind == TRACEATTACH_TRACELIST) {
    const auto* list = static_cast<TRACELISTNODE_t*>(attachment->data);
    ramp = list != nullptr ? list->trace : nullptr;
  }
  // Moved even when no usable trace is in it. The returned ramp points into the attachment's data,
  // so the attachment must live until the entry has been built.
  BsListRemove(attachment, &pass->attachments);
  BsListAppend(attachment, detached);
  if (ramp == nullptr || ramp->first == nullptr) return nullptr;
  return ramp;
}

// Raises the vertices of a polyline by share x lift, share the XY length
// from its start (fromStart) or to its end, over the total.
void RaiseAlong(TRACE_t* trace, double lift, bool fromStart) {
  std::vector<TRACEVERTEX_t*> vertices;
  // Gathered first because each share needs the total length, which is not known until the end of
  // the trace.
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) { vertices.push_back(&v); });
  if (vertices.size() < 2) return;
  std::vector<double> run(vertices.size(), 0.0);
  for (size_t k = 1; k < vertices.size(); ++k) {
    run[k] = run[k - 1] + std::hypot(vertices[k]->x - vertices[k - 1]->x, vertices[k]->y - vertices[k - 1]->y);
  }
  const double total = run.back();
  if (!(total > kTiny)) return;
  for (size_t k = 0; k < vertices.size(); ++k) {
    // For vertices at lengths 0, 2 and 10 and a lift of 5, fromStart raises them by 0, 1 and 5;
    // without it they rise by 5, 4 and 0. The end on the pass keeps its height either way.
    const double share = fromStart ? run[k] / total : (total - run[k]) / total;
    vertices[k]->z += share * lift;
  }
}

// The three-point arc a, middle, b as a trace; with lift above 1e-6 it is
// tessellated and raised along its length (towards a for a lead-in, towards b
// for a lead-out).
int32_t ArcMove(const POINT3_t& a, const POINT3_t& middle, const POINT3_t& b, double lift, bool raiseStart,
                TracePtr* move) {
  TRACE_t* arc = nullptr;
  ERR_PASS(TraceCreateArc(&a, &middle, &b, &arc));
  move->reset(arc);
  if (lift > kTol) {
    TRACE_t* polyline = nullptr;
    ERR_PASS(TraceToPolyline(ChordTolerance(), arc, &polyline));
    // The arc is freed here, after the polyline has been made from it.
    move->reset(polyline);
    // raiseStart is turned round because RaiseAlong lifts the far end when it measures from the
    // start.
    RaiseAlong(polyline, lift, !raiseStart);
  }
  return 0;
}

// The point of the circle midway between a and b on the shorter side: the middle of the chord is
// pushed out to the radius. With centre (0, 0), radius 10 and ends (10, 0) and (0, 10), the middle
// (5, 5) moves to about (7.07, 7.07). When a and b are opposite there is no direction to push in,
// and the middle is returned as it is.
POINT3_t ArcMiddle(const POINT3_t& centre, double radius, const POINT3_t& a, const POINT3_t& b) {
  const POINT3_t mid = MathScale(MathAdd(a, b), 0.5);
  POINT3_t towards = MathSub(mid, centre);
  const double length = std::sqrt(MathDot(towards, towards));
  if (!(length > kTiny)) return mid;
  return MathAdd(centre, MathScale(towards, radius / length));
}

}  // namespace

// ---- The block ---------------------------------------------------------------------

int32_t PathEntryExitFromParams(int32_t type, const ENGRETPARAMS_t* params, ENTRYEXIT_t* block) {
  // Each group of types sets just the fields it uses, and a type not listed changes nothing and
  // still returns 0. The block must therefore come in initialised, since the other fields keep
  // what they held.
  if (params == nullptr || block == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const ENGRETPARAMS_t& p = *params;
  ENTRYEXIT_t& b = *block;
  // These types get a vertical approach and departure whatever the approach and departure types
  // say. A height of 1e-6 or less makes the move drop out later.
  if (type == 34 || type == 55 || type == 62) {
    b.approachKind = APPROACH_VERTICAL;
    b.approachHeight = p.pocketApproachHeight;
    b.pocketApproachHeight = p.pocketApproachHeight;
    b.entryKind = p.pocketEntryType == 2   ? ENTRY_RAMP
                  : p.pocketEntryType == 7 ? ENTRY_ZIGZAG
                  : p.pocketEntryType == 8 ? ENTRY_HELIX
                                           : ENTRY_NONE;
    b.zigzagLength = p.entryLength;
    b.rampAngle = p.rampAngle;
    b.rampHeight = p.rampHeight;
    b.helixDiameter = p.helixDiameter;
    b.exitKind = p.retractType == 2 ? EXIT_FREE_LINE : p.retractType == 3 ? EXIT_FREE_ARC : EXIT_NONE;
    b.leadOutLength = p.retractLineLength;
    b.leadOutAngle = p.leadOutAngle;
    b.leadOutRadius = p.retractArcRadius;
    // The lead-in fields are cleared because these types enter by ramp, zigzag, helix or not at
    // all.
    b.leadInRadius = 0.0;
    b.leadInLength = 0.0;
    b.leadInAngle = 0.0;
    b.departureKind = DEPARTURE_VERTICAL;
    b.departureHeight = p.departureHeight;
    b.departureLength = p.departureLength;
    b.departureAngle = 0.0;
    b.everyLevel = p.leadsOnEveryPass;
    b.pocketCopy = {p.pocketCopyInt, {p.pocketCopy1, p.pocketCopy2, p.pocketCopy3, p.pocketCopy4}};
    return 0;
  }
  if (type == 35 || type == 36) {
    // Mode 1 enters by a lead, with an angled approach if set; mode 2 enters by a ramp. Other
    // modes leave the entry as it was. The exit below is chosen independently of this.
    if (p.entryMode == 1) {
      if (p.approachType == 3) {
        b.approachKind = APPROACH_ANGLED;
        b.approachAngle = p.approachAngle;
        b.approachLength = p.approachLength;
      }
      b.entryKind = p.engageType == 4 ? ENTRY_LINE : p.engageType == 5 ? ENTRY_ARC : ENTRY_NONE;
      b.leadInRadius = p.engageArcRadius;
      b.leadInLength = p.engageLineLength;
      b.leadInAngle = p.leadInAngle;
      b.entryHeight = p.entryHeight;
    } else if (p.entryMode == 2) {
      b.entryKind = ENTRY_RAMP;
      b.rampAngle = p.rampAngle;
      b.rampHeight = p.rampHeight;
    }
    if (p.profileExitMode == 1) {
      b.exitKind = p.retractType == 4 ? EXIT_LINE : p.retractType == 5 ? EXIT_ARC : EXIT_NONE;
      b.leadOutLength = p.retractLineLength;
      b.leadOutAngle = p.leadOutAngle;
      b.leadOutRadius = p.retractArcRadius;
      if (p.departureType == 3) b.departureKind = DEPARTURE_ANGLED;
      b.departureAngle = p.departureAngle;
      b.departureLength = p.departureLength;
      b.departureHeight = 0.0;
      b.exitLift = p.retractLift;
    }
    b.everyLevel = p.leadsOnEveryPass;
    // Type 36 shares all the rest but takes no overlap.
    if (type == 35) b.overlapLength = p.overlapLength;
    return 0;
  }
  // No entry height, exit lift or overlap is taken over for these types, so the block keeps the
  // values it came with.
  if (type == 40 || type == 41) {
    if (p.approachType == 1) {
      b.approachKind = APPROACH_VERTICAL;
      b.approachHeight = p.approachHeight;
    }
    b.entryKind = p.engageType == 4 ? ENTRY_LINE : p.engageType == 5 ? ENTRY_ARC : ENTRY_NONE;
    b.leadInRadius = p.engageArcRadius;
    b.leadInLength = p.engageLineLength;
    b.leadInAngle = p.leadInAngle;
    b.exitKind = p.retractType == 4 ? EXIT_LINE : p.retractType == 5 ? EXIT_ARC : EXIT_NONE;
    b.leadOutLength = p.retractLineLength;
    b.leadOutAngle = p.leadOutAngle;
    b.leadOutRadius = p.retractArcRadius;
    if (p.departureType == 1) b.departureKind = DEPARTURE_VERTICAL;
    b.departureHeight = p.departureHeight;
    return 0;
  }
  return 0;
}

// ---- Frame and free side -------------------------------------------------------------

int32_t PathEntryExitLocalFrame(int32_t atEnd, const ENTRYEXITARGS_t* args, const TRACENEST_t* node,
                                const TRACEGROUP_t* group, ENTRYEXITFRAME_t* frame) {
  // Returns 0 with frame->set left at 0 when there is no trace, no readable end or no horizontal
  // tangent. The lead builders check set and then add nothing.
  if (args == nullptr || group == nullptr || frame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *frame = ENTRYEXITFRAME_t{};
  if (group->traces == nullptr) return 0;
  const TRACE_t* pass = atEnd != 0 ? static_cast<TRACELISTNODE_t*>(group->traces->prev)->trace : group->traces->trace;
  POINT3_t position{}, tangent{};
  if (pass == nullptr || TraceGetEnds(atEnd != 0 ? 1 : 0, pass, &position, &tangent) < 0) return 0;
  POINT3_t t{};
  if (!HorizontalUnit(tangent, &t)) return 0;
  // After this the tangent points from the end into the pass at both ends, so subtracting it steps
  // off the pass both for a lead-in and for a lead-out.
  if (atEnd != 0) t = MathScale(t, -1.0);
  // The default side, left of the turned tangent. It stays when no boundary is found or none of
  // the cases below applies.
  POINT3_t n = LeftOf(t);
  const Nearest near = NearestBoundary(position, node, args->boundaries, false, args->bounds);
  if (near.trace != nullptr) {
    POINT3_t away{};
    // For a pass off the boundary, the normal points straight away from the nearest boundary
    // point. It need not be square to the tangent.
    if (near.distance >= kTol && HorizontalUnit(MathSub(position, near.point), &away)) {
      n = away;
    } else if (IsProfileNormalType(args->type)) {
      POINT3_t boundaryTangent{};
      if (BoundaryTangent(near, &boundaryTangent)) n = LeftOf(boundaryTangent);
    } else if (TraceIsClosed(near.trace) == 1 && (args->type == 34 || args->type == 36)) {
      // On the boundary there is no direction to take, so a point 0.001 along the normal is
      // tested. Type 34 wants the normal inside the loop and type 36 outside; the wrong side turns
      // it round. If the test fails, the default side stays.
      const POINT3_t probe = MathAdd(position, MathScale(n, kProbe));
      int32_t where = 0;
      if (TracePointInside(&probe, near.trace, &where) >= 0) {
        const bool inside = where == 1;
        if ((args->type == 36 && inside) || (args->type == 34 && !inside)) n = MathScale(n, -1.0);
      }
    }
  }
  // Up when the normal is left of the tangent and down when it is right, so one sign of rotation
  // in the lead-in turns towards the normal on either side.
  POINT3_t binormal = MathCross(t, n);
  if (MathNormalize(&binormal) < 0) binormal = {0.0, 0.0, 1.0};
  *frame = {1, position, t, n, binormal};
  return 0;
}

namespace {

// PathEntryExitFreeSideDirection, with the walk's grids when given.
int32_t FreeSideDirection(const TRACENEST_t* node, const POINT3_t* position, ENTRYEXITBOUNDS_t* bounds,
                          POINT3_t* direction) {
  // Finds the horizontal direction from the position into the region, islands taken into account.
  // Away from the boundary the nearest point gives it directly; on the boundary the side has to be
  // probed.
  if (node == nullptr || position == nullptr || direction == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const Nearest near = NearestBoundary(*position, node, nullptr, true, bounds);
  if (near.trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  POINT3_t away{};
  if (near.distance >= kTol && HorizontalUnit(MathSub(*position, near.point), &away)) {
    *direction = away;
    return 0;
  }
  POINT3_t tangent{};
  if (!BoundaryTangent(near, &tangent)) ERR_RETURN(ERR_DEGENERATE);
  // At a vertex the bisector of the two tangents.
  const TRACEVERTEX_t* start = TraceNodeVertex(near.segment);
  // The first node is left out because its predecessor in the ring is the trace's last vertex, not
  // the start of an incoming segment.
  if (std::hypot(start->x - near.point.x, start->y - near.point.y) < kTol && near.segment != near.trace->first) {
    const TRACEVERTEX_t* before = TraceNodeVertex(BsListPrev(near.segment));
    POINT3_t incoming{};
    if (HorizontalUnit({start->x - before->x, start->y - before->y, 0.0}, &incoming)) {
      // Tangents (1, 0) and (0, 1) give about (0.71, 0.71), whose left side is (-0.71, 0.71). When
      // the path turns straight back the sum is zero, and the incoming tangent is used alone.
      POINT3_t sum = MathAdd(incoming, tangent);
      if (!HorizontalUnit(sum, &tangent)) tangent = incoming;
    }
  }
  const POINT3_t normal = LeftOf(tangent);
  // One probe settles the side: if the point 0.001 to the left is in the region the left is taken,
  // otherwise the right.
  const POINT3_t probe = MathAdd(*position, MathScale(normal, kProbe));
  int32_t where = 0;
  ERR_PASS(TraceNestLocatePointInRegion(&probe, node, node->children, &where));
  *direction = where == 1 ? normal : MathScale(normal, -1.0);
  return 0;
}

}  // namespace

int32_t PathEntryExitFreeSideDirection(const TRACENEST_t* node, const POINT3_t* position, POINT3_t* direction) {
  ERR_PASS(FreeSideDirection(node, position, nullptr, direction));
  return 0;
}

// ---- Conflict tests ------------------------------------------------------------------

int32_t PathEntryExitEndInMaterial(const TRACE_t* move, const TRACE_t* trace, int32_t useOrientation) {
  // Any reading that fails, and a null trace, count as not in material, so this test does not drop
  // a move on its own.
  POINT3_t end{};
  if (!LastPoint(move, &end) || trace == nullptr) return 0;
  int32_t where = 0;
  if (TracePointInside(&end, trace, &where) < 0) return 0;
  const bool inside = where == 1;
  // Obstacles and the outlines of open boundaries come this way: their inside is what must be
  // avoided, whatever their direction.
  if (useOrientation == 0) return inside ? 1 : 0;
  int32_t orientation = 0;
  if (TraceGetOrientation(trace, &orientation) < 0) return inside ? 1 : 0;
  if (orientation == -1) return inside ? 1 : 0;
  if (orientation == 1) return inside ? 0 : 1;
  return 0;
}

int32_t PathEntryExitOpenOutline(const TRACE_t* trace, double distance, double tolerance, TRACE_t** outline) {
  // Gives the caller a closed loop around an open trace, at the distance to either side, which the
  // caller must free. A closed trace or a distance of 1e-6 or less is refused.
  if (outline == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *outline = nullptr;
  if (trace == nullptr) ERR_RETURN(kNoRegion);
  if (!(distance > kTol) || TraceIsClosed(trace) == 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* loops = nullptr;
  ERR_PASS(TraceOffsetOpenOutline(distance, tolerance, nullptr, trace, &loops));
  TRACE_t* taken = nullptr;
  if (loops != nullptr && loops->trace != nullptr && TraceIsClosed(loops->trace) == 1) {
    taken = loops->trace;
    // Taken out of the list before the list is freed, or the outline would go with it. Further
    // loops of the offset are dropped.
    loops->trace = nullptr;
  }
  TraceListFree(&loops);
  if (taken == nullptr) ERR_RETURN(kNoRegion);
  *outline = taken;
  return 0;
}

int32_t PathEntryExitConflicts(const TRACE_t* move, const TRACELISTNODE_t* list, double clearance,
                               double outlineDistance, double tolerance, int32_t* hit) {
  if (move == nullptr || hit == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // For a single test outside a walk. An empty list gives no loops and so no hit.
  ENTRYEXITBOUNDS_t bounds = BoundsOf(list, false);
  ERR_PASS(ConflictsWithBounds(move, &bounds, clearance, outlineDistance, tolerance, hit));
  return 0;
}

int32_t PathEntryExitHitsTraces(const TRACE_t* move, const TRACELISTNODE_t* obstacles) {
  // Open obstacles are not widened as open boundaries are: they conflict through the profile test
  // alone. Closed ones also conflict when the move ends inside them.
  if (move == nullptr || obstacles == nullptr) return 0;
  const TRACELISTNODE_t* item = obstacles;
  do {
    const TRACE_t* trace = item->trace;
    if (trace != nullptr && trace->first != nullptr && TraceAnyVertexFlag(trace, TRACEVTX_SIDE2) == 0) {
      if (TraceIsClosed(trace) == 1 && PathEntryExitEndInMaterial(move, trace, 0) != 0) return 1;
      if (TraceProfileConflicts(0.0, move, trace) != 0) return 1;
    }
    item = static_cast<const TRACELISTNODE_t*>(item->next);
  } while (item != obstacles);
  return 0;
}

int32_t PathEntryExitPointAtLength(const TRACE_t* trace, double length, POINT3_t* point, TRACEPOS_t* position) {
  // Measures in space along straight chords, so a trace with arcs must be tessellated first. For
  // segments of 4 and 6, a length of 7 lies in the second one at t = (7 - 4) / 6 = 0.5.
  if (trace == nullptr || point == nullptr || trace->first == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double run = 0.0;
  RINGNODE_t* node = trace->first;
  // Stops at the last vertex: the step from there back to the first is a link of the ring, not a
  // segment.
  while (BsListNext(node) != trace->first) {
    RINGNODE_t* next = BsListNext(node);
    const TRACEVERTEX_t* a = TraceNodeVertex(node);
    const TRACEVERTEX_t* b = TraceNodeVertex(next);
    const double segment =
        std::sqrt((b->x - a->x) * (b->x - a->x) + (b->y - a->y) * (b->y - a->y) + (b->z - a->z) * (b->z - a->z));
    if (segment > kTiny) {
      const double reached = run + segment;
      // A length within a micron of a vertex lands exactly on it, as the end of the segment before
      // it. This keeps a tiny remainder from making a sliver of the next segment.
      if (std::fabs(reached - length) <= kTol || reached > length + kTol) {
        const double t = std::fabs(reached - length) <= kTol ? 1.0 : std::clamp((length - run) / segment, 0.0, 1.0);
        *point = {a->x + t * (b->x - a->x), a->y + t * (b->y - a->y), a->z + t * (b->z - a->z)};
        if (position != nullptr) *position = {const_cast<TRACE_t*>(trace), node, point->x, point->y, point->z, t};
        return 0;
      }
      run = reached;
    }
    node = next;
  }
  // The length runs past the end of the trace. The overlap checks the total first for this reason.
  ERR_RETURN(ERR_BAD_ARGUMENT);
}

// ---- The moves -----------------------------------------------------------------------

int32_t PathEntryExitAddEntry(const ENTRYEXITARGS_t* args, ENTRYEXITRAMPS_t* ramps, TRACENEST_t* node,
                              TRACEGROUP_t* group, ENTRYEXITFRAME_t* frame, int32_t* leadIn) {
  // Returning 0 without a move is a normal outcome. *leadIn becomes 1 for a line or arc that was
  // really added; ramps, zigzags and helixes leave it 0, so the approach then finds its side from
  // the boundary.
  if (args == nullptr || args->block == nullptr || ramps == nullptr || group == nullptr || frame == nullptr ||
      leadIn == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  *leadIn = 0;
  *frame = ENTRYEXITFRAME_t{};
  const ENTRYEXIT_t& b = *args->block;
  TRACELISTNODE_t* first = group->traces;
  if (first == nullptr || first->tag == MOVE_LINK || first->trace == nullptr || first->trace->first == nullptr) {
    return 0;
  }
  // Taken before anything is put in front of the pass, because the frame reads the group's first
  // trace.
  ERR_PASS(PathEntryExitLocalFrame(0, args, node, group, frame));
  // The lead starts at least one depth step above the pass: an entry height of 2 with a depth step
  // of 5 gives 5.
  const double h = std::max(b.entryHeight, args->depthStep);
  POINT3_t passStart{};
  if (!FirstPoint(first->trace, &passStart)) return 0;

  if (b.entryKind == ENTRY_RAMP || b.entryKind == ENTRY_ZIGZAG || b.entryKind == ENTRY_HELIX) {
    const double angle = b.rampAngle * std::numbers::pi / 180.0;
    // Keeps the division by the sine further down within bounds. An angle of 0.05 degrees has a
    // sine of about 0.0009 and makes no entry.
    if (!(std::sin(angle) > kMinSine)) return 0;
    int32_t kind = b.entryKind;
    const TRACE_t* ramp = first->trace;
    TracePtr loop;
    TRACEATTACH_t* detachedList = nullptr;
    // Frees the attachments on each way out of this block, errors included. The ramp may point
    // into them until then.
    struct Detached {
      TRACEATTACH_t** list;
      ~Detached() { TraceAttachmentsFree(list); }
    } detached{&detachedList};
    bool prepared = false;
    // The state is cleared at its first use, so at most one entry per set state gets its start
    // moved away from the pass.
    if (args->entryState != nullptr && *args->entryState != 0 && args->compensation != 0 && args->cutDirection == 1) {
      *args->entryState = 0;
      // Twice the offset distance, or the helix diameter when that is larger: an offset of 4 with
      // a diameter of 10 gives 10.
      double size = 2.0 * args->offsetDistance;
      if (kind == ENTRY_HELIX) size = std::max(size, b.helixDiameter);
      TRACE_t* result = first->trace;  // not freed by the offset: stays the pass
      ERR_PASS(TraceUncutOffsetStartNear(size, &passStart, first->trace, &result));
      if (result != first->trace) {
        loop.reset(result);
        ramp = result;
      }
    } else if (first->tag == MOVE_PREPARED_RAMP) {
      TRACE_t* taken = DetachPreparedRamp(first->trace, &detachedList);
      if (taken != nullptr) {
        ramp = taken;
        prepared = true;
        // A prepared path is followed as it is, so a helix gives way to a ramp along it. A zigzag
        // stays a zigzag.
        if (kind == ENTRY_HELIX) kind = ENTRY_RAMP;
      }
    }
    POINT3_t rampStart{}, rampEnd{};
    if (!FirstPoint(ramp, &rampStart)) return 0;
    ++ramps->tried;
    // A pass starting where the last noted ramp path ended gets no entry of its own. The first try
    // is exempt because no end has been noted yet.
    if (ramps->tried > 1 && DistanceXY(rampStart, ramps->previousEnd) < kTol) return 0;
    if (LastPoint(ramp, &rampEnd)) ramps->previousEnd = rampEnd;
    TracePtr polyline;
    // The entry builders below are given straight segments. The polyline replaces the ramp path
    // here and not the pass, which keeps its arcs.
    if (TraceHasArcs(ramp) != 0) {
      TRACE_t* made = nullptr;
      ERR_PASS(TraceToPolyline(ChordTolerance(), ramp, &made));
      polyline.reset(made);
      ramp = made;
    }
    const double depth = std::max(b.rampHeight, args->depthStep);
    TRACE_t* entry = nullptr;
    int32_t code = 0;
    if (kind == ENTRY_ZIGZAG) {
      code = MOVE_ZIGZAG;
      ERR_PASS(ZigzagEntry(*args, node, ramp, depth, b.zigzagLength, angle, &entry));
    } else if (kind == ENTRY_HELIX) {
      code = MOVE_HELIX;
      // The helix builder takes the circle's radius: half the set diameter.
      TAHREGION_t* region = nullptr;
      ERR_PASS(EntryRegionOf(node, args->bounds, &region));
      if (region != nullptr) {
        ERR_PASS(TahHelixEntryIn(region, args->tolerance, args->cutMode, args->clearanceZ, ramp, depth, angle,
                                 b.helixDiameter / 2.0, &entry));
      } else {
        ERR_PASS(TahHelixEntry(args->tolerance, args->cutMode, node, args->clearanceZ, ramp, depth, angle,
                               b.helixDiameter / 2.0, &entry));
      }
    }
    // Reached for a plain ramp, and also when the zigzag or helix builder found no entry, so a
    // ramp along the path is the fallback for both.
    if (entry == nullptr) {
      if (!(angle > kMinSine)) return 0;
      code = MOVE_RAMP;
      const int32_t t = args->type;
      const bool noExtension = t == 35 || t == 40 || t == 52 || t == 56 || t == 61 || t == 62 || prepared;
      // The length passed is measured along the slope: a depth of 5 at 30 degrees needs 5 / 0.5 =
      // 10.
      ERR_PASS(TahRampEntryAlongPass(args->tolerance, noExtension ? 0 : 1, node, args->clearanceZ,
                                     args->offsetDistance / 2.0, ramp, depth / std::sin(angle), angle, &entry));
    }
    TracePtr owned(entry);
    POINT3_t entryEnd{};
    if (entry == nullptr || !LastPoint(entry, &entryEnd)) return 0;
    // The entry may end away from the pass, for instance after an offset start or on a prepared
    // path. A straight link then closes the gap.
    if (DistanceXY(entryEnd, passStart) > ChordTolerance()) {
      TRACELISTNODE_t* link = nullptr;
      ERR_PASS(TraceListNodeCreateLine(&entryEnd, &passStart, &link, nullptr));
      link->tag = MOVE_LINK;
      if (args->compensation != 0 && args->cutDirection == 1) {
        link->compensation = args->cutMode == 0 ? CUTCOM_KEEP_B : CUTCOM_KEEP_A;
      }
      // The link goes in before the entry so that the finished order is entry, link, pass.
      BsListPrepend(link, &group->traces);
    }
    TRACELISTNODE_t* entryNode = nullptr;
    ERR_PASS(MoveNode(&owned, code, 0, &entryNode));
    BsListPrepend(entryNode, &group->traces);
    return 0;
  }

  if (b.entryKind != ENTRY_LINE && b.entryKind != ENTRY_ARC) return 0;
  if (frame->set == 0) return 0;
  const POINT3_t& P = frame->position;
  const POINT3_t& T = frame->tangent;
  const POINT3_t& n = frame->normal;
  TracePtr move;
  int32_t kind = 0;
  if (b.entryKind == ENTRY_LINE) {
    const double a = b.leadInAngle * std::numbers::pi / 180.0;
    POINT3_t back = T;
    if (a > kTol) {
      // T turned about the binormal by minus the angle: towards the free side.
      ERR_PASS(MathRotateVectorAboutAxis(&T, &frame->binormal, -a, &back));
    }
    // With the pass start at (0, 0), tangent (1, 0), normal (0, 1), length 10, angle 30 and height
    // 2, the lead starts at about (-8.66, 5, 2): behind the start, on the normal's side, and
    // above.
    POINT3_t start = MathSub(P, MathScale(back, b.leadInLength));
    if (h > kTol) start.z += h;
    TRACE_t* line = nullptr;
    ERR_PASS(LineTrace(start, P, &line));
    move.reset(line);
    kind = MOVE_LEAD_IN_LINE;
  } else {
    const double r = b.leadInRadius;
    if (!(r > kTol)) return 0;
    // The centre lies on the normal, so a normal square to the tangent makes a quarter circle that
    // meets the pass tangentially. For a start at (0, 0), tangent (1, 0), normal (0, 1) and radius
    // 5, the centre is (0, 5) and the arc begins at (-5, 5).
    const POINT3_t C = MathAdd(P, MathScale(n, r));
    const POINT3_t A = MathSub(C, MathScale(T, r));
    ERR_PASS(ArcMove(A, ArcMiddle(C, r, A, P), P, h, true, &move));
    kind = MOVE_LEAD_IN_ARC;
  }
  int32_t hit = 0;
  ERR_PASS(MoveConflicts(*args, move.get(), true, &hit));
  if (hit != 0) return 0;
  TRACELISTNODE_t* moveNode = nullptr;
  ERR_PASS(MoveNode(&move, kind, 0, &moveNode));
  BsListPrepend(moveNode, &group->traces);
  *leadIn = 1;
  return 0;
}

namespace {

// The side vector of an approach or departure: base turned left, reversed
// by the lead's frame or by the boundary.
POINT3_t SideVector(const ENTRYEXITARGS_t& args, const TRACENEST_t* node, const POINT3_t& at, const POINT3_t& base,
                    const ENTRYEXITFRAME_t* leadFrame, int32_t leadMade) {
  // For an approach base points back from the start, for a departure it points on along the
  // travel; left is the first guess in both cases.
  POINT3_t A = LeftOf(base);
  // With a lead, the side is the one the lead's normal points to. For a pass start at (0, 0) with
  // normal (0, 1) and a lead from (-10, 0), base is (-1, 0) and its left (0, -1); the cross
  // product is -1, so the vector is turned to (0, 1).
  if (leadMade != 0 && leadFrame != nullptr && leadFrame->set != 0) {
    POINT3_t d = MathSub(at, leadFrame->position);
    if (MathNormalize(&d) >= 0 && MathCross(d, leadFrame->normal).z < kTiny) A = MathScale(A, -1.0);
    return A;
  }
  const Nearest near = NearestBoundary(at, node, args.boundaries, false, args.bounds);
  // Without a lead the vector must not point towards the nearest boundary point. When the position
  // lies on the boundary the product is 0 and the left side stays.
  if (near.trace != nullptr && MathDot(MathSub(at, near.point), A) < 0.0) A = MathScale(A, -1.0);
  return A;
}

}  // namespace

int32_t PathEntryExitAddApproach(const ENTRYEXITARGS_t* args, const TRACENEST_t* node,
                                 const ENTRYEXITFRAME_t* leadFrame, int32_t leadIn, TRACEGROUP_t* group) {
  // Must run after the entry is added: it starts from the first trace of the group, which is then
  // the lead or the ramp.
  if (args == nullptr || args->block == nullptr || group == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const ENTRYEXIT_t& b = *args->block;
  if (b.approachKind != APPROACH_VERTICAL && b.approachKind != APPROACH_ANGLED) return 0;
  TRACELISTNODE_t* first = group->traces;
  if (first == nullptr || first->trace == nullptr) return 0;
  POINT3_t S{}, tangent{};
  if (!FirstPoint(first->trace, &S, &tangent)) return 0;
  TracePtr move;
  int32_t kind = 0;
  if (b.approachKind == APPROACH_VERTICAL) {
    if (!(b.approachHeight > kTol)) return 0;
    TRACE_t* line = nullptr;
    ERR_PASS(LineTrace({S.x, S.y, S.z + b.approachHeight}, S, &line));
    move.reset(line);
    kind = MOVE_APPROACH_VERTICAL;
  } else {
    POINT3_t R{};
    // A first move that starts straight up or down has no horizontal direction to come from, so no
    // angled approach is made.
    if (!HorizontalUnit(MathScale(tangent, -1.0), &R)) return 0;
    const POINT3_t A = SideVector(*args, node, S, R, leadFrame, leadIn);
    const double a = b.approachAngle * std::numbers::pi / 180.0;
    // The angle turns from straight back towards the side vector: 0 comes in along the line of the
    // first move and 90 square to it. The move stays at the height of the start.
    const POINT3_t from =
        MathAdd(S, MathScale(MathAdd(MathScale(R, std::cos(a)), MathScale(A, std::sin(a))), b.approachLength));
    TRACE_t* line = nullptr;
    ERR_PASS(LineTrace(from, S, &line));
    if (line == nullptr) return 0;
    move.reset(line);
    kind = MOVE_APPROACH_ANGLED;
  }
  int32_t hit = 0;
  ERR_PASS(MoveConflicts(*args, move.get(), true, &hit));
  if (hit != 0) return 0;
  int32_t compensation = 0;
  // For these two types the approach is the move that switches the compensation on, left for cut
  // mode 0 and right for 1. Other modes leave it without a setting.
  if (args->compensation != 0 && (args->type == 35 || args->type == 61) && (args->cutMode == 0 || args->cutMode == 1)) {
    compensation = args->cutMode == 0 ? CUTCOM_LEFT : CUTCOM_RIGHT;
  }
  TRACELISTNODE_t* moveNode = nullptr;
  ERR_PASS(MoveNode(&move, kind, compensation, &moveNode));
  BsListPrepend(moveNode, &group->traces);
  return 0;
}

int32_t PathEntryExitAddOverlapAndExit(const ENTRYEXITARGS_t* args, TRACENEST_t* node, TRACEGROUP_t* group,
                                       ENTRYEXITFRAME_t* frame, int32_t* exitMade) {
  if (args == nullptr || args->block == nullptr || group == nullptr || frame == nullptr || exitMade == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  *exitMade = 0;
  *frame = ENTRYEXITFRAME_t{};
  const ENTRYEXIT_t& b = *args->block;
  if (group->traces == nullptr) return 0;
  TRACELISTNODE_t* last = LastNode(group);
  if (last->trace == nullptr || last->trace->first == nullptr) return 0;

  // A closed pass is cut on beyond its start by repeating its first stretch: a loop of 100 with an
  // overlap of 5 ends up 105 long.
  if (b.overlapLength > kTol && TraceIsClosed(last->trace) == 1) {
    double length = 0.0;
    const TRACE_t* measured = last->trace;
    TracePtr polyline;
    // Lengths are walked along straight chords, so arcs are tessellated for measuring. The pass
    // itself keeps its arcs.
    const bool tessellated = TraceHasArcs(last->trace) != 0;
    if (tessellated) {
      TRACE_t* made = nullptr;
      ERR_PASS(TraceToPolyline(ChordTolerance(), last->trace, &made));
      polyline.reset(made);
      measured = made;
    }
    ERR_PASS(TraceLength(measured, &length));
    // A pass shorter than the overlap gets none, rather than running round more than once.
    if (length >= b.overlapLength) {
      POINT3_t at{};
      TRACEPOS_t end{};
      ERR_PASS(PathEntryExitPointAtLength(measured, b.overlapLength, &at, &end));
      const TRACEVERTEX_t* v0 = TraceNodeVertex(measured->first);
      const TRACEPOS_t start{const_cast<TRACE_t*>(measured), measured->first, v0->x, v0->y, v0->z, 0.0};
      TRACE_t* piece = nullptr;
      ERR_PASS(TraceExtractBetween(1, measured, &start, &end, &piece));
      if (tessellated && piece != nullptr) {
        // Turns the chords of the repeated stretch back into arcs, so that it matches the pass it
        // is added to.
        const int32_t rc = TraceArcFitTrace(ChordTolerance(), 0.0, piece);
        if (rc < 0) {
          // The piece is held by a plain pointer here, so the error path has to free it by hand.
          RingFree(&piece);
          ERR_RETURN(rc);
        }
      }
      if (piece != nullptr) ERR_PASS(TraceAppend(&piece, &last->trace));
    }
  }

  // Taken after the overlap, because that moved the end of the pass from which the exit leaves.
  ERR_PASS(PathEntryExitLocalFrame(1, args, node, group, frame));
  if (b.exitKind == EXIT_NONE || frame->set == 0) return 0;
  const POINT3_t& E = frame->position;
  const POINT3_t& R = frame->tangent;
  const POINT3_t& n = frame->normal;
  const double a = b.leadOutAngle * std::numbers::pi / 180.0;
  TracePtr move;
  int32_t kind = 0;
  if (b.exitKind == EXIT_LINE) {
    POINT3_t dir = R;
    // For a pass ending at (0, 0) in direction (1, 0), R is (-1, 0). With normal (0, 1), length 10
    // and 30 degrees the end is about (8.66, 5): onwards and towards the normal, the mirror image
    // of the lead-in.
    if (a > kTol) dir = MathSub(MathScale(R, std::cos(a)), MathScale(n, std::sin(a)));
    POINT3_t end = MathSub(E, MathScale(dir, b.leadOutLength));
    if (b.exitLift > kTol) end.z += b.exitLift;
    TRACE_t* line = nullptr;
    ERR_PASS(LineTrace(E, end, &line));
    move.reset(line);
    kind = MOVE_LEAD_OUT_LINE;
  } else if (b.exitKind == EXIT_ARC) {
    const double r = b.leadOutRadius;
    if (!(r > kTol)) return 0;
    const POINT3_t C = MathAdd(E, MathScale(n, r));
    // With the same frame and a radius of 5 the centre is (0, 5) and the arc ends at (5, 5),
    // leaving the pass tangentially.
    const POINT3_t end = MathSub(C, MathScale(R, r));
    ERR_PASS(ArcMove(E, ArcMiddle(C, r, E, end), end, b.exitLift, false, &move));
    kind = MOVE_LEAD_OUT_ARC;
  } else if (b.exitKind == EXIT_FREE_LINE || b.exitKind == EXIT_FREE_ARC) {
    // The free exits probe the region for the open side, which needs a node; without one no exit
    // is made.
    if (node == nullptr) return 0;
    POINT3_t d{};
    ERR_PASS(FreeSideDirection(node, &E, args->bounds, &d));
    if (b.exitKind == EXIT_FREE_LINE) {
      // An angle of zero makes no move, since the line would leave without rising.
      if (!(a > kTol)) return 0;
      // Here the angle is the climb, not a turn in the plane: a length of 10 at 30 degrees goes
      // about 8.66 to the free side and 5 up.
      POINT3_t up = MathAdd(MathScale(d, std::cos(a)), {0.0, 0.0, std::sin(a)});
      up.z = std::fabs(up.z);
      TRACE_t* line = nullptr;
      ERR_PASS(LineTrace(E, MathAdd(E, MathScale(up, b.leadOutLength)), &line));
      move.reset(line);
    } else {
      const double r = b.leadOutRadius;
      if (!(r > kTol)) return 0;
      // This arc stands upright. Its centre is straight above the end of the pass, so it leaves
      // horizontally and finishes climbing: a radius of 5 ends 5 to the side and 5 up.
      const POINT3_t C = MathAdd(E, {0.0, 0.0, r});
      const POINT3_t end = MathAdd(C, MathScale(d, r));
      ERR_PASS(ArcMove(E, ArcMiddle(C, r, E, end), end, 0.0, false, &move));
    }
    kind = b.exitKind == EXIT_FREE_LINE ? MOVE_LEAD_OUT_LINE : MOVE_LEAD_OUT_ARC;
  } else {
    return 0;
  }
  if (move == nullptr) return 0;
  int32_t hit = 0;
  // Tested as it runs: the far end of an exit is already its last point.
  ERR_PASS(MoveConflicts(*args, move.get(), false, &hit));
  if (hit != 0) return 0;
  TRACELISTNODE_t* moveNode = nullptr;
  ERR_PASS(MoveNode(&move, kind, 0, &moveNode));
  BsListAppend(moveNode, &group->traces);
  *exitMade = 1;
  return 0;
}

int32_t PathEntryExitAddDeparture(const ENTRYEXITARGS_t* args, const TRACENEST_t* node,
                                  const ENTRYEXITFRAME_t* exitFrame, int32_t exitMade, TRACEGROUP_t* group) {
  if (args == nullptr || args->block == nullptr || group == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const ENTRYEXIT_t& b = *args->block;
  if (b.departureKind != DEPARTURE_VERTICAL && b.departureKind != DEPARTURE_ANGLED) return 0;
  if (group->traces == nullptr) return 0;
  // Reads the last trace as it stands now, so after a lead-out the departure goes on from the end
  // of that lead.
  const TRACE_t* last = LastNode(group)->trace;
  POINT3_t E{}, tangent{};
  if (!LastPoint(last, &E, &tangent)) return 0;
  TracePtr move;
  int32_t kind = 0;
  if (b.departureKind == DEPARTURE_VERTICAL) {
    if (!(b.departureHeight > kTol)) return 0;
    TRACE_t* line = nullptr;
    ERR_PASS(LineTrace(E, {E.x, E.y, E.z + b.departureHeight}, &line));
    move.reset(line);
    kind = MOVE_DEPARTURE_VERTICAL;
  } else {
    POINT3_t T{};
    if (!HorizontalUnit(tangent, &T)) return 0;
    // Built as for the approach, but with the travel direction as base, so an angle of 0 goes
    // straight on and 90 goes off to the side.
    const POINT3_t A = SideVector(*args, node, E, T, exitFrame, exitMade);
    const double a = b.departureAngle * std::numbers::pi / 180.0;
    const POINT3_t to =
        MathAdd(E, MathScale(MathAdd(MathScale(T, std::cos(a)), MathScale(A, std::sin(a))), b.departureLength));
    TRACE_t* line = nullptr;
    ERR_PASS(LineTrace(E, to, &line));
    if (line == nullptr) return 0;
    move.reset(line);
    kind = MOVE_DEPARTURE_ANGLED;
  }
  int32_t hit = 0;
  ERR_PASS(MoveConflicts(*args, move.get(), false, &hit));
  if (hit != 0) return 0;
  TRACELISTNODE_t* moveNode = nullptr;
  // The departure switches the compensation off, for any type, whenever it is in use.
  ERR_PASS(MoveNode(&move, kind, args->compensation != 0 ? CUTCOM_OFF : 0, &moveNode));
  BsListAppend(moveNode, &group->traces);
  return 0;
}

// ---- Walks over the pass groups -------------------------------------------------------

namespace {

enum class Moves { All, EntryOnly, ExitOnly };

int32_t WalkGroups(Moves which, const ENTRYEXITARGS_t& given, TRACENEST_t* node) {
  // Adds the wanted moves to each pass group of the node. An error ends the walk at once and
  // leaves the moves added so far in place.
  if (node == nullptr || given.block == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACEGROUP_t* group = node->passGroups;
  if (group == nullptr) return 0;
  // Every move of the walk is tested against the same boundaries.
  ENTRYEXITBOUNDS_t bounds = BoundsOf(given.check != 0 ? given.boundaries : nullptr, true);
  ENTRYEXITARGS_t args = given;
  // The bounds live on this function's stack, so they are set in a copy of the arguments and the
  // caller's block never points at them.
  args.bounds = &bounds;
  // One record for the whole walk, because each ramp path is compared with the end noted from a
  // group before it.
  ENTRYEXITRAMPS_t ramps{};
  do {
    TRACEGROUP_t* const following = static_cast<TRACEGROUP_t*>(group->next);
    // Empty groups are passed over and do not count as a tried ramp.
    if (group->traces != nullptr) {
      if (which != Moves::ExitOnly) {
        ENTRYEXITFRAME_t frame{};
        int32_t leadIn = 0;
        ERR_PASS(PathEntryExitAddEntry(&args, &ramps, node, group, &frame, &leadIn));
        ERR_PASS(PathEntryExitAddApproach(&args, node, &frame, leadIn, group));
      }
      if (which != Moves::EntryOnly) {
        ENTRYEXITFRAME_t frame{};
        int32_t exitMade = 0;
        ERR_PASS(PathEntryExitAddOverlapAndExit(&args, node, group, &frame, &exitMade));
        ERR_PASS(PathEntryExitAddDeparture(&args, node, &frame, exitMade, group));
      }
    }
    group = following;
  } while (group != node->passGroups);
  return 0;
}

}  // namespace

int32_t PathEntryExitPassGroups(double tolerance, int32_t* entryState, int32_t type, int32_t cutMode,
                                int32_t cutDirection, int32_t compensation, int32_t check, double clearanceZ,
                                double depthStep, int32_t unused, const ENTRYEXIT_t* block,
                                const TRACELISTNODE_t* boundaries, const TRACELISTNODE_t* obstacles,
                                double offsetDistance, double toolRadius, TRACENEST_t* node) {
  // The values are matched by position, so their order must follow the fields of the struct. The
  // last one, the bounds, is filled in by the walk. The parameter named unused is not read.
  const ENTRYEXITARGS_t args{tolerance,  entryState, type,  cutMode,    cutDirection, compensation,   check,
                             clearanceZ, depthStep,  block, boundaries, obstacles,    offsetDistance, toolRadius,
                             nullptr};
  ERR_PASS(WalkGroups(Moves::All, args, node));
  return 0;
}

int32_t PathEntryExitEntryOnly(double tolerance, int32_t* entryState, int32_t type, int32_t cutMode,
                               int32_t cutDirection, int32_t compensation, int32_t check, double clearanceZ,
                               double depthStep, int32_t unused, const ENTRYEXIT_t* block,
                               const TRACELISTNODE_t* boundaries, const TRACELISTNODE_t* obstacles,
                               double offsetDistance, double toolRadius, TRACENEST_t* node) {
  // The walk then stops after the approach, so overlaps, lead-outs and departures are not added.
  const ENTRYEXITARGS_t args{tolerance,  entryState, type,  cutMode,    cutDirection, compensation,   check,
                             clearanceZ, depthStep,  block, boundaries, obstacles,    offsetDistance, toolRadius,
                             nullptr};
  ERR_PASS(WalkGroups(Moves::EntryOnly, args, node));
  return 0;
}

int32_t PathEntryExitExitOnly(double tolerance, int32_t* entryState, int32_t type, int32_t cutMode,
                              int32_t cutDirection, int32_t compensation, int32_t check, double clearanceZ,
                              int32_t unused, const ENTRYEXIT_t* block, const TRACELISTNODE_t* boundaries,
                              const TRACELISTNODE_t* obstacles, double offsetDistance, double toolRadius,
                              TRACENEST_t* node) {
  // The exit moves do not read the depth step, so 0 stands in its place.
  const ENTRYEXITARGS_t args{tolerance,  entryState, type,  cutMode,    cutDirection, compensation,   check,
                             clearanceZ, 0.0,        block, boundaries, obstacles,    offsetDistance, toolRadius,
                             nullptr};
  ERR_PASS(WalkGroups(Moves::ExitOnly, args, node));
  return 0;
}
