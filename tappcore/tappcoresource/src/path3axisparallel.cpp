/*
 * Cuts a part with parallel passes, either as straight lines dropped onto the whole part or as
 * line patterns laid into closed regions and projected down. The region way is taken when region
 * curves or selected surfaces yield regions; otherwise the raster runs. In the raster a projector
 * fills a work array with tool positions line by line, and that same array is clipped or trimmed,
 * simplified and written in place. The found flag carries the state between these steps: a
 * position without it is a gap, and gaps split or shorten a pass. Meshes added to the caller's
 * part and changed highlights last only for the call, so positions must be computed while they are
 * in place.
 */
#include "path3axisparallel.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "array.h"
#include "box.h"
#include "checksurface.h"
#include "cls.h"
#include "clsmotion.h"
#include "cv.h"
#include "dbgdraw.h"
#include "error.h"
#include "gbuff.h"
#include "geom.h"
#include "matrix.h"
#include "mesh.h"
#include "meshtransform.h"
#include "mtoolquery.h"
#include "path3axis.h"
#include "path3axisfinish.h"
#include "pathoutput.h"
#include "pathoutputlinks.h"
#include "progressmonitor.h"
#include "proj.h"
#include "ring.h"
#include "tahcutpattern.h"
#include "tahnest.h"
#include "tpos.h"
#include "trace.h"
#include "tracelocate.h"
#include "tracenest.h"
#include "tracesort.h"

namespace {

// Cleanings, simplification and links work at this fraction of the mean tolerance.
constexpr double kCleanFraction = 0.1;
// Where the tool leaves the part, by bisection down to this XY length.
constexpr double kEdgeBisection = 1e-7;
// Floor and clip compare tips with the level lowered by this.
constexpr double kLevelBelow = 1e-14;
// Clipping keeps tips up to this above the level.
constexpr double kClipAbove = 1e-6;
// A zigzag link is written when its ends lie within this many steps (XY).
constexpr double kLinkSteps = 3.0;
// The g-buffer answers boundary refinements within this many of its cells.
constexpr double kGBuffCells = 3.0;
// Work arrays of the raster: (capacity, growth).
constexpr int32_t kLineCapacity = 500;
constexpr int32_t kLinkCapacity = 100;
// Filling a gap this short in XY takes the mean of its ends.
constexpr double kPathLengthTiny = 1e-14;

// Views the raw array data as tool positions. Code that inserts into or appends to an array
// fetches this pointer again for each access, because growth may move the data.
TOOLPOS_t* Positions(ARRAY_t* array) { return static_cast<TOOLPOS_t*>(array->data); }
const TOOLPOS_t* Positions(const ARRAY_t* array) { return static_cast<const TOOLPOS_t*>(array->data); }
bool Found(const TOOLPOS_t& p) { return (p.flags & TPOS_FOUND) != 0; }
// A gap is never sharp, whatever its edge state says, so a step from a gap to a sharp position
// counts as a change while one from a gap to a smooth position does not.
bool Sharp(const TOOLPOS_t& p) { return Found(p) && TPosIsOnSharpEdge(&p) != 0; }
double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Keeps the positions for which keep answers true, in order.
template <class Keep>
void KeepPositions(ARRAY_t* array, Keep keep) {
  // The write index never passes the read index, so the array is compacted in place. The callback
  // gets the index from before the compaction, which lets callers test against ranges they worked
  // out earlier.
  TOOLPOS_t* p = Positions(array);
  int32_t kept = 0;
  for (int32_t i = 0; i < array->count; ++i) {
    if (keep(i, p[i])) p[kept++] = p[i];
  }
  array->count = kept;
}

// Removes the not-found positions at both ends.
void TrimNotFoundEnds(ARRAY_t* array) {
  const TOOLPOS_t* p = Positions(array);
  int32_t first = 0;
  int32_t last = array->count - 1;
  while (first <= last && !Found(p[first])) ++first;
  while (last >= first && !Found(p[last])) --last;
  // With nothing found, first has run past last and the range is empty, so the array ends up with
  // no positions. Gaps between found positions stay.
  KeepPositions(array, [&](int32_t i, const TOOLPOS_t&) { return i >= first && i <= last; });
}

int32_t CopyArray(const ARRAY_t* source, ArrayPtr* copy) {
  // The capacity is at least 1, so an empty source still gives a valid array to work on.
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), source->count > 0 ? source->count : 1, kLineCapacity, OwnedOut(*copy)));
  for (int32_t i = 0; i < source->count; ++i) ERR_PASS(ArrayAppend(&Positions(source)[i], copy->get()));
  return 0;
}

// Inserts a position at z between neighbours on both sides of z - 1e-14.
int32_t InsertLevelCrossings(double z, ARRAY_t* array) {
  // The comparisons are strict and the level lies just under z, so a tip exactly at z counts as
  // above. With z 5, tips at 5 and 7 get nothing inserted, while tips at 3 and 7 do.
  const double level = z - kLevelBelow;
  for (int32_t i = 0; i + 1 < array->count; ++i) {
    const TOOLPOS_t a = Positions(array)[i];
    const TOOLPOS_t b = Positions(array)[i + 1];
    if (!((a.tip.z < level && b.tip.z > level) || (a.tip.z > level && b.tip.z < level))) continue;
    // Linear along the segment: with z 5 and tips at 3 and 7 the fraction is (5 - 3) / (7 - 3) =
    // 0.5, the middle in XY. A fraction that is not finite falls back to the XY of the first tip.
    double f = (z - a.tip.z) / (b.tip.z - a.tip.z);
    if (!std::isfinite(f)) f = 0.0;
    // All that is not set below, such as contact and normal, is taken over from the first
    // neighbour.
    TOOLPOS_t at = a;
    at.tip.x = a.tip.x + f * (b.tip.x - a.tip.x);
    at.tip.y = a.tip.y + f * (b.tip.y - a.tip.y);
    at.tip.z = z;
    at.query.x = at.tip.x;
    at.query.y = at.tip.y;
    // A crossing next to a gap is itself part of the gap; flagged as found, it would lengthen the
    // pass into a place where the tool has no contact.
    if (Found(a) && Found(b)) {
      at.flags |= TPOS_FOUND;
    } else {
      at.flags &= ~TPOS_FOUND;
    }
    ERR_PASS(ArrayInsertAt(&at, i + 1, array));
    // Steps over the inserted position, so the next pair starts at the old second neighbour and
    // the crossing is not examined again.
    ++i;
  }
  return 0;
}

int32_t PollCancel(CProgressMonitor* monitor) { return Path3AxisPollCancel(monitor); }

// Contact classification against the containment: 1 inside, 0 outside, -1
// on the boundary. The g-buffer first, when asked and it decides.
int32_t ClassifyContact(const POINT3_t& point, bool askGBuffer, const TRACENEST_t* containment, const GBUFF_t* gbuffer,
                        int32_t* where) {
  // The g-buffer answer counts only when the call returns 1. Otherwise the exact test against the
  // nest decides, and without a nest the point is outside.
  if (askGBuffer && gbuffer != nullptr) {
    int32_t inside = 0;
    if (GBuffClassifyNearPoint(gbuffer, &point, &inside) == 1) {
      *where = inside != 0 ? 1 : 0;
      return 0;
    }
  }
  *where = 0;
  if (containment == nullptr) return 0;
  ERR_PASS(TraceNestLocatePoint(&point, containment, where));
  return 0;
}

}  // namespace

// Nonzero makes the trimming, the clipping and the raster draw their lines while they run.
int32_t path3AxisParallelDebug = 0;

// ---- Frame and corners ------------------------------------------------------------

int32_t Path3AxisCornerFromCutSettings(int32_t cutDirection, int32_t cutMethod, int32_t* corner, int32_t* oneWay) {
  if (corner == nullptr || oneWay == nullptr || (cutDirection != 0 && cutDirection != 1)) return ERR_BAD_ARGUMENT;
  // Rows go by cut direction, columns by cut method. Corners 0 and 3 start at the largest u, 1 and
  // 2 at the smallest; 0 and 1 start at the smallest v, 2 and 3 at the largest. Direction 1 with
  // method 2 gives corner 3 and zigzag.
  static constexpr int32_t kCorners[2][3] = {{0, 1, 1}, {2, 3, 3}};
  // Methods out of range are clamped instead of refused: -1 works as 0 and 5 as 2. Only the
  // direction is checked strictly.
  const int32_t method = cutMethod < 0 ? 0 : (cutMethod > 2 ? 2 : cutMethod);
  *corner = kCorners[cutDirection][method];
  *oneWay = method == 2 ? 0 : 1;
  return 0;
}

// The extremes of a turned box lie at its corners, so four points are enough. A box of 0 to 10 by
// 0 to 4 in a frame turned by 90 degrees gives u from 0 to 4 and v from -10 to 0.
void Path3AxisBoxExtentInFrame(const BOX_t* box, const MATRIX3_t* frame, BOX_t* out) {
  if (box == nullptr || frame == nullptr || out == nullptr) return;
  const double xs[2] = {box->minX, box->maxX};
  const double ys[2] = {box->minY, box->maxY};
  out->minX = out->minY = DBL_MAX;
  out->maxX = out->maxY = -DBL_MAX;
  for (double x : xs) {
    for (double y : ys) {
      const double u = frame->m[0] * x + frame->m[1] * y;
      const double v = frame->m[3] * x + frame->m[4] * y;
      out->minX = std::fmin(out->minX, u);
      out->maxX = std::fmax(out->maxX, u);
      out->minY = std::fmin(out->minY, v);
      out->maxY = std::fmax(out->maxY, v);
    }
  }
  // The result is flat: both Z values are the bottom of the box, so it serves for XY ranges only.
  out->minZ = out->maxZ = box->minZ;
}

// ---- Writing positions --------------------------------------------------------------

int32_t Path3AxisToolPosFloorAtZ(double z, ARRAY_t* positions) {
  if (positions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The crossings must go in before tips are raised. With z 5 and tips of height 3 at x 0 and 7 at
  // x 10, one is added at x 5 and the heights become 5, 5, 7. Without it the pass would climb
  // straight from x 0 and leave the surface.
  ERR_PASS(InsertLevelCrossings(z, positions));
  for (int32_t i = 0; i < positions->count; ++i) {
    TOOLPOS_t& p = Positions(positions)[i];
    if (p.tip.z < z - kLevelBelow) p.tip.z = z;
  }
  return 0;
}

// Cuts away what lies above z by turning it into gaps, not by lowering it. Tips of height 3 at x 0
// and 7 at x 10 with z 5 get a crossing at x 5, which stays, so the pass ends there and not at x
// 0.
int32_t Path3AxisToolPosClipAboveZ(double z, ARRAY_t* positions) {
  if (positions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(InsertLevelCrossings(z, positions));
  for (int32_t i = 0; i < positions->count; ++i) {
    TOOLPOS_t& p = Positions(positions)[i];
    if (p.tip.z > z + kClipAbove) p.flags &= ~TPOS_FOUND;
  }
  return 0;
}

// Writes one line or link at its depth levels. Bottom and top limits change the caller's array
// directly; the step-down levels then each work on a copy, since flooring for one level would
// spoil the heights the next one needs.
int32_t Path3AxisOutputLevelToolPos(int32_t motionKind, double meanTolerance, double clearanceZ, int32_t* currentCode,
                                    ARRAY_t* positions, CUTLEVELS_t* levels) {
  if (positions == nullptr || positions->count == 0 || levels == nullptr || currentCode == nullptr) return 0;
  if (levels->useBottom != 0) ERR_PASS(Path3AxisToolPosFloorAtZ(levels->bottom, positions));
  if (levels->useTop != 0) ERR_PASS(Path3AxisToolPosClipAboveZ(levels->top, positions));
  const int32_t levelCount = levels->levels != nullptr ? ArrayGetCount(levels->levels) : 0;
  if (levelCount == 0 || levels->levelPaths == nullptr) {
    // Without step-down levels the limited line goes out once, into the main toolpath.
    Path3AxisSimplifyToolPos(kCleanFraction * meanTolerance, positions);
    ERR_PASS(PathOutputToolPosArray(meanTolerance, motionKind, clearanceZ, currentCode, positions, levels->toolpath));
    return 0;
  }
  const double* heights = static_cast<const double*>(levels->levels->data);
  // Each level has its own path, and the loop stops at the shorter of the two lists.
  for (int32_t i = 0; i < levelCount && i < levels->levelPaths->count; ++i) {
    ArrayPtr band;
    ERR_PASS(CopyArray(positions, &band));
    ERR_PASS(Path3AxisToolPosFloorAtZ(heights[i], band.get()));
    // A level covers the band from its height up to the one before it. With heights 10 and 5 the
    // first path gets the whole line floored at 10, the second the line floored at 5 with the
    // parts above 10 removed, as those are already cut.
    if (i > 0) ERR_PASS(Path3AxisToolPosClipAboveZ(heights[i - 1], band.get()));
    *currentCode = -1;
    ERR_PASS(PathOutputToolPosArray(meanTolerance, motionKind, clearanceZ, currentCode, band.get(),
                                    static_cast<CLS_t*>(levels->levelPaths->items[i])));
  }
  return 0;
}

// ---- Cleaning one line --------------------------------------------------------------

void Path3AxisSimplifyToolPos(double tolerance, ARRAY_t* positions) {
  // Fewer than three positions have no middle one to drop. The first and last positions of a line
  // are kept in any case, because a position is removed only when a kept one follows it.
  if (positions == nullptr || positions->count < 3) return;
  TOOLPOS_t* p = Positions(positions);
  const int32_t n = positions->count;
  // Marks left from earlier use are reset first, since the closing sweep deletes whatever carries
  // the mark.
  for (int32_t i = 0; i < n; ++i) {
    if (p[i].positionClass == PATH3AXIS_TOOLPOS_REMOVED) p[i].positionClass = 1;
  }
  int32_t anchor = 0;
  while (anchor < n) {
    int32_t m1 = -1;
    Path3AxisNextKeptToolPos(positions, anchor, &m1);
    if (m1 < 0) break;
    int32_t m2 = -1;
    Path3AxisNextKeptToolPos(positions, m1, &m2);
    if (m2 < 0) break;
    bool within = true;
    // The positions already removed since the anchor are tested again against the longer segment,
    // so deviations cannot add up. For collinear tips at x 0, 1, 2 and 3 the anchor stays at 0,
    // then 1 and 2 go, and 0 and 3 remain.
    for (int32_t k = anchor + 1; k < m2 && within; ++k) {
      POINT3_t foot{};
      double t = 0.0;
      double distance = 0.0;
      (void)CvClosestPointOnSegment3D(&p[k].tip, &p[anchor].tip, &p[m2].tip, &foot, &t, &distance);  // always 0
      within = distance <= tolerance;
    }
    if (within) {
      p[m1].positionClass = PATH3AXIS_TOOLPOS_REMOVED;
    } else {
      // The middle position is needed, so it becomes the start of the next segment.
      anchor = m1;
    }
  }
  KeepPositions(positions, [](int32_t, const TOOLPOS_t& q) { return q.positionClass != PATH3AXIS_TOOLPOS_REMOVED; });
}

// The change test handed to the projector's bisection: 1 when exactly one of the two positions is
// sharp. A gap counts as not sharp.
int32_t Path3AxisIsSharpTransition(void* /*unused*/, const TOOLPOS_t* a, const TOOLPOS_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  return Sharp(*a) != Sharp(*b) ? 1 : 0;
}

// Works on the end position and its inner neighbour, at the start of the line for end 0 and at its
// finish otherwise. If the bisection finds a change between sharp and smooth, only the end
// position is moved to it; the neighbour stays where it was.
int32_t Path3AxisRefineSharpTransition(int32_t end, double tolerance, PROJECTOR_t* projector, ARRAY_t* positions) {
  if (positions == nullptr || positions->count < 2 || projector == nullptr) return 0;
  TOOLPOS_t* p = Positions(positions);
  const int32_t n = positions->count;
  TOOLPOS_t a = end == 0 ? p[0] : p[n - 1];
  TOOLPOS_t b = end == 0 ? p[1] : p[n - 2];
  int32_t found = 0;
  ERR_PASS(ProjectorBisectChange(tolerance, projector, nullptr, Path3AxisIsSharpTransition, &a, &b, &found));
  if (found != 0) (end == 0 ? p[0] : p[n - 1]) = a;
  return 0;
}

namespace {

// Step 4 (forward) and 6 (backward) of the trimming: the index range to
// keep, or false to drop the line.
bool WalkEdge(const ARRAY_t* positions, double tolerance, bool forward, int32_t* cut) {
  // Looks from one end for the run of sharp positions there and cuts at its last one, so the pass
  // still begins on the edge. Going forward, sharp, sharp, smooth gives index 1. A true result
  // with cut at -1 means nothing needs to go.
  const TOOLPOS_t* p = Positions(positions);
  const int32_t n = positions->count;
  double length = 0.0;
  bool seenSharp = false;
  *cut = -1;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = forward ? k : n - 1 - k;
    if (k > 0) length += DistanceXY(p[forward ? i - 1 : i + 1].tip, p[i].tip);
    if (Sharp(p[i])) {
      seenSharp = true;
      // Sharp positions skip the length check, so a run along an edge is followed to its end
      // however long it is.
      continue;
    }
    if (!Found(p[i])) continue;
    if (seenSharp) {
      *cut = forward ? i - 1 : i + 1;
      return true;
    }
    // Smooth contact beyond the tolerance proves a proper start of the pass. Shorter smooth
    // stretches are passed over, so a sharp run that begins just behind them is still cut off.
    if (length > tolerance) return true;
  }
  return false;
}

}  // namespace

// Shortens a pass that has no containment to where the tool really rests on the surface, dropping
// stretches where it only rolls over the part's edge. A line without enough smooth contact comes
// back empty, which the caller reads as nothing to write.
int32_t Path3AxisTrimPassAtEdges(double tolerance, PROJECTOR_t* projector, ARRAY_t* positions) {
  if (positions == nullptr) return 0;
  TOOLPOS_t* p = Positions(positions);
  const int32_t n = positions->count;
  // The marks are collected first and applied afterwards. Clearing flags during the sweep would
  // change the neighbours seen by the next position and eat further into the line.
  std::vector<char> unfound(n > 0 ? n : 0, 0);
  for (int32_t i = 1; i + 1 < n; ++i) {
    const TOOLPOS_t& a = p[i - 1];
    const TOOLPOS_t& q = p[i];
    const TOOLPOS_t& r = p[i + 1];
    // Takes out a single smooth position caught between a gap and a sharp one.
    if (Found(q) && !Sharp(q) && ((!Found(a) && Sharp(r)) || (!Found(r) && Sharp(a)))) unfound[i] = 1;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (unfound[i] != 0) p[i].flags &= ~TPOS_FOUND;
  }
  TrimNotFoundEnds(positions);
  if (positions->count == 0) return 0;
  for (int32_t end = 0; end < 2 && projector != nullptr; ++end) {
    TOOLPOS_t& at = end == 0 ? Positions(positions)[0] : Positions(positions)[positions->count - 1];
    // A smooth end means the line stopped short of the part's edge, so the projector looks for the
    // place where contact ends. A sharp end is already there.
    if (Sharp(at)) continue;
    TOOLPOS_t edge{};
    int32_t found = 0;
    ERR_PASS(ProjectorFindContactEdge(end, kEdgeBisection, projector, &at, &edge, &found));
    if (found != 0) at = edge;
  }
  int32_t cut = -1;
  // No smooth contact worth keeping was met anywhere, so the whole line is dropped.
  if (!WalkEdge(positions, tolerance, true, &cut)) {
    positions->count = 0;
    return 0;
  }
  if (cut > 0) KeepPositions(positions, [&](int32_t i, const TOOLPOS_t&) { return i >= cut; });
  // Runs after the cut, because the first two positions are then the last sharp and the first
  // smooth one, the pair between which the change is sought.
  ERR_PASS(Path3AxisRefineSharpTransition(0, tolerance, projector, positions));
  // The same from the far end, on what the first cut left. The walk resets the cut index itself.
  if (!WalkEdge(positions, tolerance, false, &cut)) {
    positions->count = 0;
    return 0;
  }
  if (cut >= 0) KeepPositions(positions, [&](int32_t i, const TOOLPOS_t&) { return i <= cut; });
  ERR_PASS(Path3AxisRefineSharpTransition(1, tolerance, projector, positions));
  // A pass needs at least three positions; shorter leftovers are discarded.
  if (positions->count <= 2) positions->count = 0;
  if (path3AxisParallelDebug != 0) Path3AxisDebugDrawContactLine(positions);
  return 0;
}

// Halves the stretch between an inside and an outside position, projecting the tool at each
// midpoint, and stores the last inside one over the outside one. The result therefore never lies
// beyond the boundary. The tolerance must be above zero, since the loop ends only when the XY gap
// falls below it.
int32_t Path3AxisRefineContainBoundary(double tolerance, PROJECTOR_t* projector, const TRACENEST_t* containment,
                                       const GBUFF_t* gbuffer, const TOOLPOS_t* inside, TOOLPOS_t* outside) {
  if (inside == nullptr || outside == nullptr || projector == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TOOLPOS_t a = *inside;
  TOOLPOS_t b = *outside;
  while (DistanceXY(a.tip, b.tip) >= tolerance) {
    TOOLPOS_t m = a;
    m.query = {0.5 * (a.tip.x + b.tip.x), 0.5 * (a.tip.y + b.tip.y), 0.5 * (a.tip.z + b.tip.z)};
    m.tip = m.query;
    ERR_PASS(ProjectorToolAtQuery(projector, &m));
    bool in = false;
    // A midpoint without contact, or one exactly on the boundary, counts as outside and pulls the
    // search back.
    if (Found(m)) {
      const bool near =
          gbuffer != nullptr && DistanceXY(a.tip, b.tip) <= kGBuffCells * std::fmax(gbuffer->dx, gbuffer->dy);
      int32_t where = 0;
      ERR_PASS(ClassifyContact(m.contact, near, containment, gbuffer, &where));
      in = where == 1;
    }
    if (in) {
      a = m;
    } else {
      b = m;
    }
  }
  *outside = a;
  return 0;
}

int32_t Path3AxisClipPassToContainment(double tolerance, PROJECTOR_t* projector, const TRACENEST_t* containment,
                                       const GBUFF_t* gbuffer, ARRAY_t* positions) {
  if (positions == nullptr) return 0;
  TrimNotFoundEnds(positions);
  if (positions->count <= 2) {
    positions->count = 0;
    return 0;
  }
  TOOLPOS_t* p = Positions(positions);
  const int32_t n = positions->count;
  // Holds 1 inside, 0 outside or not found and -1 on the boundary. The sweep adds 2 and 3 for
  // positions it has moved onto the boundary when leaving, from outside and from the boundary
  // respectively.
  std::vector<int32_t> where(n, 0);
  for (int32_t i = 0; i < n; ++i) {
    if (Found(p[i])) ERR_PASS(ClassifyContact(p[i].contact, true, containment, gbuffer, &where[i]));
  }
  auto unfind = [&](int32_t i) { p[i].flags &= ~TPOS_FOUND; };
  // Moves the outside neighbour onto the boundary and makes it found, so a run gains its exact end
  // without an insertion and the indices stay valid.
  auto boundary = [&](int32_t inside, int32_t outside) -> int32_t {
    ERR_PASS(Path3AxisRefineContainBoundary(tolerance, projector, containment, gbuffer, &p[inside], &p[outside]));
    p[outside].flags |= TPOS_FOUND;
    return 0;
  };
  // Tells on which side the sweep last was, which the boundary cases need. For the classes 0 0 1 1
  // 0 0, position 1 is moved to the entry and position 4 to the exit, 0 and 5 become gaps, and
  // four positions remain.
  bool insideState = true;
  for (int32_t i = 1; i < n; ++i) {
    const int32_t k = where[i - 1];
    const int32_t c = where[i];
    if (k == 0 || k == 2) {
      // Only a true 0 is cleared. A 2 is the exit point made one step earlier and must stay.
      if (k == 0) unfind(i - 1);
      if (c == 0) {
        unfind(i);
      } else if (c == 1) {
        ERR_PASS(boundary(i, i - 1));
        insideState = true;
      }
    } else if (k == 1) {
      if (c == 0 || c == -1) {
        ERR_PASS(boundary(i - 1, i));
        where[i] = c == 0 ? 2 : 3;
        insideState = false;
      }
    } else {  // -1 or 3: on the boundary
      if (c == 0) {
        unfind(i);
        // A boundary position reached from outside and left to the outside merely touches the
        // containment, so it goes too. One marked 3 closes a run that came from inside and is
        // kept.
        if (!insideState && k == -1) unfind(i - 1);
        insideState = false;
      } else if (c == 1) {
        ERR_PASS(boundary(i, i - 1));
        insideState = true;
      } else if (insideState) {
        unfind(i);
        insideState = false;
      } else if (k == -1) {
        unfind(i - 1);
      }
    }
  }
  // The sweep clears positions as it moves past them, so the last one has to be settled here.
  if (!insideState && where[n - 1] < 1) unfind(n - 1);
  // An end whose only neighbour is a gap would be a run of one position.
  if (!Found(p[1])) unfind(0);
  if (!Found(p[n - 2])) unfind(n - 1);
  TrimNotFoundEnds(positions);
  if (positions->count <= 2) positions->count = 0;
  if (path3AxisParallelDebug != 0) Path3AxisDebugDrawContactLine(positions);
  return 0;
}

// Turns the stretches resting on the added floor into gaps. The floor is recognised by its
// highlight, so the highlight must be set before the line is projected.
void Path3AxisDropFloorPositions(double /*tolerance*/, ARRAY_t* positions) {
  if (positions == nullptr) return;
  TOOLPOS_t* p = Positions(positions);
  const int32_t n = positions->count;
  auto onFloor = [&](int32_t i) { return Found(p[i]) && TPosIsOnHighlighted(&p[i]) != 0; };
  // Marked first and cleared later, because the floor test reads the same flag that is cleared.
  std::vector<char> marked(n > 0 ? n : 0, 0);
  for (int32_t i = 1; i + 1 < n; ++i) {
    const bool q = onFloor(i);
    // A floor position next to a part position is kept, so the pass runs just past the part's
    // edge. With f for floor and p for part, f f f p p f f keeps the third to the sixth position.
    marked[i] = q && ((onFloor(i - 1) && onFloor(i + 1)) || (onFloor(i - 1) && !Found(p[i + 1])) ||
                      (!Found(p[i - 1]) && onFloor(i + 1)));
  }
  if (n >= 2) {
    marked[0] = onFloor(0) && onFloor(1);
    marked[n - 1] = onFloor(n - 1) && onFloor(n - 2);
  }
  for (int32_t i = 0; i < n; ++i) {
    if (marked[i] == 0) continue;
    p[i].flags &= ~TPOS_FOUND;
    // The simplification that follows goes by the tips alone and not by the flag, so the dropped
    // tips are put far away from those still on the part.
    p[i].tip.z = -DBL_MAX;
  }
}

// Receives the positions of a link from the projector. Gaps are left out altogether, so the link
// joins straight across them.
int32_t Path3AxisCollectFoundToolPos(void* positions, TOOLPOS_t* position) {
  if (positions == nullptr || position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!Found(*position)) return 0;
  ERR_PASS(ArrayAppend(position, static_cast<ARRAY_t*>(positions)));
  return 0;
}

// ---- Small helpers ------------------------------------------------------------------

int32_t Path3AxisFirstFoundToolPos(ARRAY_t* positions, TOOLPOS_t** position) {
  // The result points into the array and holds only until the array is changed. It is cleared
  // first, so it is null whenever 0 is returned.
  if (position != nullptr) *position = nullptr;
  if (positions == nullptr || position == nullptr) return 0;
  for (int32_t i = 0; i < positions->count; ++i) {
    if (Found(Positions(positions)[i])) {
      *position = &Positions(positions)[i];
      return 1;
    }
  }
  return 0;
}

int32_t Path3AxisLastFoundToolPos(ARRAY_t* positions, TOOLPOS_t** position) {
  if (position != nullptr) *position = nullptr;
  if (positions == nullptr || position == nullptr) return 0;
  for (int32_t i = positions->count - 1; i >= 0; --i) {
    if (Found(Positions(positions)[i])) {
      *position = &Positions(positions)[i];
      return 1;
    }
  }
  return 0;
}

// Gives a copy that outlives changes to the array, or an empty position when nothing is found. The
// cast only suits the lookup's signature; nothing is written through it.
void Path3AxisCopyFirstFoundToolPos(const ARRAY_t* positions, TOOLPOS_t* position) {
  if (position == nullptr) return;
  TOOLPOS_t* found = nullptr;
  *position = Path3AxisFirstFoundToolPos(const_cast<ARRAY_t*>(positions), &found) != 0 ? *found : TOOLPOS_t{};
}

void Path3AxisCopyLastFoundToolPos(const ARRAY_t* positions, TOOLPOS_t* position) {
  if (position == nullptr) return;
  TOOLPOS_t* found = nullptr;
  *position = Path3AxisLastFoundToolPos(const_cast<ARRAY_t*>(positions), &found) != 0 ? *found : TOOLPOS_t{};
}

void Path3AxisNextKeptToolPos(const ARRAY_t* positions, int32_t index, int32_t* next) {
  if (next == nullptr) return;
  *next = -1;
  if (positions == nullptr) return;
  // The search starts behind the given index, so -1 gives the first kept position. A result of -1
  // means none follows.
  for (int32_t i = index + 1; i < positions->count; ++i) {
    if (Positions(positions)[i].positionClass != PATH3AXIS_TOOLPOS_REMOVED) {
      *next = i;
      return;
    }
  }
}

// Marks with -1 the later records whose traces lie inside the given one. Earlier records are not
// looked at, so a containing trace must stand before those it contains.
int32_t Path3AxisMarkContainedTraces(int32_t index, ARRAY_t* records) {
  if (records == nullptr || index < 0 || index >= records->count) ERR_RETURN(ERR_BAD_ARGUMENT);
  constexpr double kGrowth = 0.001;
  auto* r = static_cast<PATH3AXISTRACEREC_t*>(records->data);
  const BOX_t& outer = r[index].box;
  for (int32_t i = index + 1; i < records->count; ++i) {
    const BOX_t& box = r[i].box;
    // A cheap test on the boxes before the exact one. With an outer box ending at X 10, one that
    // ends at 10.0005 is still examined, one that ends at 10.002 is not.
    if (box.minX < outer.minX - kGrowth || box.maxX > outer.maxX + kGrowth || box.minY < outer.minY - kGrowth ||
        box.maxY > outer.maxY + kGrowth) {
      continue;
    }
    POINT3_t point{};
    int32_t found = 0;
    ERR_PASS(TraceFindInsidePoint(kGrowth, r[i].trace, &point, &found));
    // Without a point inside it the trace cannot be judged and stays unmarked.
    if (found == 0) continue;
    int32_t location = 0;
    ERR_PASS(TracePointInside(&point, r[index].trace, &location));
    if (location == 1) r[i].mark = -1;
  }
  return 0;
}

// Closes gaps that have a found position on both sides. Gaps at the start or end of the line have
// nothing to interpolate from and remain.
void Path3AxisFillMissingToolPos(ARRAY_t* positions) {
  if (positions == nullptr) return;
  TOOLPOS_t* p = Positions(positions);
  const int32_t n = positions->count;
  int32_t previous = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (!Found(p[i])) continue;
    if (previous >= 0 && i - previous > 1) {
      double total = 0.0;
      for (int32_t k = previous + 1; k <= i; ++k) total += DistanceXY(p[k - 1].query, p[k].query);
      double along = 0.0;
      for (int32_t k = previous + 1; k < i; ++k) {
        along += DistanceXY(p[k - 1].query, p[k].query);
        // The share of the query path covered so far, not the share of positions, so uneven
        // spacing still gives a straight slope. Between heights 0 at x 0 and 4 at x 4, a query at
        // x 1 gets 0.25 and height 1.
        const double f = total > kPathLengthTiny ? along / total : 0.5;
        p[k].tip = {p[k].query.x, p[k].query.y, p[previous].tip.z + f * (p[i].tip.z - p[previous].tip.z)};
        p[k].normal = MathAdd(MathScale(p[previous].normal, 1.0 - f), MathScale(p[i].normal, f));
        p[k].flags |= TPOS_FOUND;
      }
    }
    previous = i;
  }
}

// ---- Debug drawing ------------------------------------------------------------------

void Path3AxisDebugDrawToolPos(const ARRAY_t* positions) {
  if (positions == nullptr) return;
  const TOOLPOS_t* p = Positions(positions);
  constexpr int32_t kThroughShank = TPOS_FOUND | TPOS_SHANK;
  for (int32_t i = 0; i < positions->count; ++i) {
    if ((p[i].flags & kThroughShank) == kThroughShank) DbgDrawPointPlain(&p[i].tip);
    // Both ends must be found, so gaps stay visible in the drawing.
    if (i > 0 && Found(p[i - 1]) && Found(p[i])) DbgDrawLinePlain(&p[i - 1].tip, &p[i].tip);
  }
}

void Path3AxisDebugDrawQueryLine(const ARRAY_t* positions) {
  if (positions == nullptr) return;
  const TOOLPOS_t* p = Positions(positions);
  for (int32_t i = 1; i < positions->count; ++i) DbgDrawLinePlain(&p[i - 1].query, &p[i].query);
}

void Path3AxisDebugDrawContactLine(const ARRAY_t* positions) {
  if (positions == nullptr) return;
  const TOOLPOS_t* p = Positions(positions);
  for (int32_t i = 1; i < positions->count; ++i) {
    if (Found(p[i - 1]) && Found(p[i])) DbgDrawLinePlain(&p[i - 1].contact, &p[i].contact);
  }
}

// Joins the vertices in order. The edge from the last back to the first is not added.
void Path3AxisDebugDrawNodeLine(const TRACE_t* trace) {
  bool first = true;
  POINT3_t previous{};
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    const POINT3_t point = TraceVertexPoint(&vertex);
    if (!first) DbgDrawLinePlain(&previous, &point);
    previous = point;
    first = false;
  });
}

// ---- The raster core ----------------------------------------------------------------

namespace {

// The lines of the raster over the frame's u and v ranges.
struct RasterLines {
  // Its rows are the axes: the first runs along the lines, the second across them.
  MATRIX3_t frame;
  double u0, v0;        // the start corner
  double uSign, vSign;  // line direction along X, next line along Y
  double length;        // u max - u min
  double extent;        // v max - v min
  bool oneWay;
};

// The way back from u and v to X and Y. The rows are perpendicular unit vectors, so the transpose
// undoes the turn: at 90 degrees, u 2 and v -3 give X 3 and Y 2. Z is 0 because the projector
// finds the height.
POINT3_t FramePoint(const MATRIX3_t& frame, double u, double v) {
  return {u * frame.m[0] + v * frame.m[3], u * frame.m[1] + v * frame.m[4], 0.0};
}

// Writes every run of consecutive found positions straight into the toolpath.
int32_t WriteFoundRuns(double meanTolerance, double clearanceZ, int32_t* currentCode, const ARRAY_t* line,
                       CLS_t* toolpath) {
  ArrayPtr run;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kLineCapacity, kLineCapacity, OwnedOut(run)));
  // Goes one past the last position, so a run reaching the end of the line is written as well.
  // Found, found, gap, found, found gives two separate cuts.
  for (int32_t i = 0; i <= line->count; ++i) {
    if (i < line->count && Found(Positions(line)[i])) {
      ERR_PASS(ArrayAppend(&Positions(line)[i], run.get()));
      continue;
    }
    if (run->count == 0) continue;
    Path3AxisSimplifyToolPos(kCleanFraction * meanTolerance, run.get());
    ERR_PASS(PathOutputToolPosArray(meanTolerance, CLS_MOTION_CUT, clearanceZ, currentCode, run.get(), toolpath));
    (void)ArrayClear(run.get());  // always 0
  }
  return 0;
}

// The order of the members matters: the projectors write into the two arrays, so they are declared
// after them and destroyed before them.
struct RasterWork {
  ArrayPtr line;
  ArrayPtr link;
  ProjectorPtr lineProjector;
  ProjectorPtr linkProjector;
  CUTLEVELS_t* levels = nullptr;
  ~RasterWork() { Path3AxisCutLevelsFree(&levels); }
};

int32_t RasterSteps(const PATH3AXISRUN_t& run, STOCK_t* stock, MACHCTX_t* context, CUTPARAMS_t* cutParams,
                    const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance, TRACENEST_t* containment,
                    GBUFF_t* gbuffer, CLS_t* toolpath) {
  int32_t corner = 0;
  int32_t oneWay = 1;
  // The lookup gives only a code for a bad cut direction; it is turned into an error here.
  if (Path3AxisCornerFromCutSettings(cutParams->cutDirection, cutParams->cutMethod, &corner, &oneWay) != 0) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double mean = run.meanTolerance;
  const double clean = kCleanFraction * mean;
  const GEOM_t* part = context->part;
  double clearanceZ = 0.0;
  ERR_PASS(
      Path3AxisClearanceHeight(&toolpath->msys, stock, context->part, run.toolRadius, nullptr, clearance, &clearanceZ));
  RasterLines lines{};
  // The pattern angle is in degrees. At 0 the lines run along X and follow each other along Y.
  const double angle = cutParams->patternAngle * M_PI / 180.0;
  const POINT3_t xAxis{std::cos(angle), std::sin(angle), 0.0};
  const POINT3_t yAxis{-std::sin(angle), std::cos(angle), 0.0};
  ERR_PASS(Mat3FromXYAxes(&xAxis, &yAxis, &lines.frame));

  BOX_t box = part->box;
  if (containment != nullptr && path3AxisParallelDebug != 0) {
    const TRACENEST_t* node = containment;
    do {
      Path3AxisDebugDrawNodeLine(node->trace);
      node = BsListNext(node);
    } while (node != containment);
  }
  if (containment != nullptr) {
    // The g-buffer's extents are preferred; the box of the nest is used only without one.
    if (gbuffer != nullptr) {
      const GBUFFRANGE_t ranges = GBuffExtents(gbuffer);
      GBuffRangesToBox(&ranges, &box);
    } else {
      ERR_PASS(TraceNestListBox(containment, &box));
    }
  }
  const double grow = 2.0 * mean;
  box.minX -= grow;
  box.minY -= grow;
  box.maxX += grow;
  box.maxY += grow;
  double step = 0.0;
  // The stepover is worked out on the box before the tool radius is added, so the tool's overhang
  // does not enter into it.
  ERR_PASS(Path3AxisStepover(cutParams, context->tool, &box, 0, &step));

  RasterWork work;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kLineCapacity, kLineCapacity, OwnedOut(work.line)));
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kLinkCapacity, kLinkCapacity, OwnedOut(work.link)));
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, work.line.get(), ProjAppendToolPos, nullptr,
                           OwnedOut(work.lineProjector)));
  // The link projector uses the collector that skips gaps, while the lines go through a different
  // one because trimming and clipping depend on the gaps.
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, work.link.get(), Path3AxisCollectFoundToolPos, nullptr,
                           OwnedOut(work.linkProjector)));

  const double maxRadius = MToolGetMaxRadius(0.0, context->tool);
  // Lets lines pass beside the box as long as the tool can still touch what is in it.
  box.minX -= maxRadius;
  box.minY -= maxRadius;
  box.maxX += maxRadius;
  box.maxY += maxRadius;

  // The floor and the caps are in the caller's part only during this call.
  CPath3AxisRestore restore;
  const bool floorOn = (cutParams->rasterOptions & PATH3AXIS_RASTER_FLOOR) != 0;
  if (floorOn) {
    BOX_t floorBox = box;
    // The floor may be lowered but never rises into the part: with the part's bottom at 0, a lower
    // Z of -5 puts it at -5 and one of 3 leaves it at 0.
    if (cutParams->lowerZOn != 0) floorBox.minZ = std::fmin(part->box.minZ, cutParams->lowerZ);
    MESH_t* floor = ProjMachCtxAddFloorMesh(&floorBox, maxRadius, grow, context);
    if (floor == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    // Registered as soon as the mesh exists, so a failure in any later step takes the floor out of
    // the caller's part again.
    ERR_PASS(restore.Add([floor, context]() mutable {
      ProjMachCtxRemoveMesh(&floor, context);
      (void)ProjMachCtxRefresh(context);  // the caller's context stays usable; a failure shows at its next use
    }));
    // This mark is what the dropping of floor positions goes by. Without it the passes would keep
    // running over the floor.
    ERR_PASS(MeshSetHighlight(floor, 1));
    // The floor already has its size, so this widens only the raster lines.
    box.minX -= maxRadius;
    box.minY -= maxRadius;
    box.maxX += maxRadius;
    box.maxY += maxRadius;
  }
  if ((cutParams->rasterOptions & PATH3AXIS_RASTER_CAP_HOLES) != 0) {
    RING_t* caps = ProjMachCtxAddCircleCaps(mean, context);
    if (caps != nullptr) {
      ERR_PASS(restore.Add([caps, context]() mutable {
        ProjMachCtxRemoveMeshes(&caps, context);
        (void)ProjMachCtxRefresh(context);  // as for the floor
      }));
    }
  }
  // The projectors gather from the context's structures, rebuilt by the additions.
  BOX_t range{};
  Path3AxisBoxExtentInFrame(&box, &lines.frame, &range);
  // The corner sets where the lines start and which way they run. Corner 3 begins at the largest u
  // and v, runs towards smaller u and steps towards smaller v.
  lines.u0 = (corner == 0 || corner == 3) ? range.maxX : range.minX;
  lines.v0 = (corner == 0 || corner == 1) ? range.minY : range.maxY;
  lines.uSign = (corner == 0 || corner == 3) ? -1.0 : 1.0;
  lines.vSign = (corner == 0 || corner == 1) ? 1.0 : -1.0;
  lines.length = range.maxX - range.minX;
  lines.extent = range.maxY - range.minY;
  lines.oneWay = oneWay != 0;

  ERR_PASS(Path3AxisStepDownLevels(cutParams, part->box.maxZ, part->box.minZ, run.toolRadius, toolpath, &work.levels));
  int32_t currentCode = -1;
  int32_t written = 0;
  bool previousWritten = false;
  bool haveLast = false;
  TOOLPOS_t lastFound{};
  // Lines start one step in from the corner, and the end is tested after a line is made, so the
  // first line beyond the extent is still cut. An extent of 10 with step 4 gives lines at 4, 8 and
  // 12.
  for (int32_t k = 1; lines.extent >= 0.0; ++k) {
    const double v = lines.v0 + lines.vSign * k * step;
    POINT3_t nearEnd = FramePoint(lines.frame, lines.u0, v);
    POINT3_t farEnd = FramePoint(lines.frame, lines.u0 + lines.uSign * lines.length, v);
    // Alternates by lines written, not by lines tried. If the second line comes out empty, the
    // third is still run backwards and begins near the end of the first.
    const bool reversed = !lines.oneWay && written % 2 == 1;
    ERR_PASS(
        ProjectorSetSegment(reversed ? &farEnd : &nearEnd, reversed ? &nearEnd : &farEnd, work.lineProjector.get()));
    ERR_PASS(ProjectorCompute(work.lineProjector.get()));
    ERR_PASS(PollCancel(run.monitor));
    ARRAY_t* line = work.line.get();
    if (path3AxisParallelDebug != 0) Path3AxisDebugDrawQueryLine(line);
    // The floor decides first: with it on, the containment does not clip the line, and positions
    // resting on the floor mark what lies off the part.
    if (floorOn) {
      Path3AxisDropFloorPositions(clean, line);
    } else if (containment != nullptr) {
      ERR_PASS(Path3AxisClipPassToContainment(clean, work.lineProjector.get(), containment, gbuffer, line));
    } else {
      ERR_PASS(Path3AxisTrimPassAtEdges(clean, work.lineProjector.get(), line));
    }
    Path3AxisSimplifyToolPos(clean, line);
    if (path3AxisParallelDebug != 0) Path3AxisDebugDrawToolPos(line);
    TOOLPOS_t* first = nullptr;
    // Zigzag only: leads from the end of the last written line to the start of this one over the
    // surface. It is written before the line itself, so the motions stay in machining order.
    if (!lines.oneWay && haveLast && Path3AxisFirstFoundToolPos(line, &first) != 0) {
      const TOOLPOS_t start = *first;
      POINT3_t from{lastFound.tip.x, lastFound.tip.y, 0.0};
      POINT3_t to{start.tip.x, start.tip.y, 0.0};
      ERR_PASS(ArrayClear(work.link.get()));
      ERR_PASS(ProjectorSetSegment(&from, &to, work.linkProjector.get()));
      ERR_PASS(ArrayClear(work.link.get()));
      ERR_PASS(ProjectorCompute(work.linkProjector.get()));
      Path3AxisSimplifyToolPos(clean, work.link.get());
      // The exact end positions are added after simplifying, so the link meets both lines without
      // a gap.
      ERR_PASS(ArrayInsertAt(&lastFound, 0, work.link.get()));
      ERR_PASS(ArrayAppend(&start, work.link.get()));
      // After an empty line the jump may cross a stretch that has nothing to cut, so it is made on
      // the surface only when short: with a step of 0.5, up to 1.5. Next to a line just written,
      // the length does not matter.
      if (DistanceXY(lastFound.tip, start.tip) <= kLinkSteps * step || previousWritten) {
        ERR_PASS(Path3AxisOutputLevelToolPos(CLS_MOTION_CUT_TRANSITION, mean, clearanceZ, &currentCode, work.link.get(),
                                             work.levels));
      }
      ERR_PASS(ArrayClear(work.link.get()));
    }
    previousWritten = false;
    TOOLPOS_t* last = nullptr;
    if (line->count > 0) {
      if (Path3AxisLastFoundToolPos(line, &last) != 0) {
        // Copied before the output, which limits the heights in the line. The next link thus
        // starts from the true surface height and is limited to the levels itself.
        lastFound = *last;
        haveLast = true;
      }
      // Clipped lines are written run by run into the main toolpath, so the depth levels do not
      // act on them.
      if (containment != nullptr) {
        ERR_PASS(WriteFoundRuns(mean, clearanceZ, &currentCode, line, toolpath));
      } else {
        ERR_PASS(Path3AxisOutputLevelToolPos(CLS_MOTION_CUT, mean, clearanceZ, &currentCode, line, work.levels));
      }
      ++written;
      previousWritten = true;
    }
    if (k * step > lines.extent) break;
  }
  // The paths of the levels are complete only after the last line, so they are joined here and
  // before the links and the finish, which work on the whole toolpath.
  ERR_PASS(Path3AxisMergeLevelPaths(work.levels));
  // An empty toolpath is a success here: nothing was found to cut, and there is nothing to link.
  if (toolpath->records == nullptr) return 0;
  ERR_PASS(PathOutputShapeLinks(stock, context, engageRetract, clearanceZ, toolpath));
  ERR_PASS(Path3AxisFinishToolpath(stock, context, engageRetract, clearance, clearanceZ, toolpath));
  return 0;
}

// Highlights every mesh of the part that is not selected and clears the
// selected ones while the regions are built; restores all on the way out.
class SelectionHighlight {
 public:
  // Only records the present state. As the destructor puts it back, a failure halfway through
  // applying the selection is undone too.
  explicit SelectionHighlight(const GEOM_t* part) {
    RingForEachPtr<MESH_t>(part->meshes, [&](MESH_t* mesh) {
      saved_.push_back({mesh, (mesh->flags & MESH_FLAG_HIGHLIGHTED) != 0 ? 1 : 0});
    });
  }
  ~SelectionHighlight() {
    for (const Saved& s : saved_) (void)MeshSetHighlight(s.mesh, s.on);  // 0 for a mesh
  }
  SelectionHighlight(const SelectionHighlight&) = delete;
  SelectionHighlight& operator=(const SelectionHighlight&) = delete;
  // Meshes are matched by identity. A selected mesh that does not belong to the part has no
  // effect.
  int32_t Apply(const RING_t* selected) {
    std::vector<MESH_t*> chosen;
    RingForEachPtr<MESH_t>(selected, [&](MESH_t* mesh) { chosen.push_back(mesh); });
    for (const Saved& s : saved_) {
      bool isSelected = false;
      for (MESH_t* m : chosen) isSelected = isSelected || m == s.mesh;
      ERR_PASS(MeshSetHighlight(s.mesh, isSelected ? 0 : 1));
    }
    return 0;
  }

 private:
  struct Saved {
    MESH_t* mesh;
    int32_t on;
  };
  std::vector<Saved> saved_;
};

int32_t SelectedSurfaceRegions(CProgressMonitor* monitor, MACHCTX_t* context, const RING_t* selected,
                               TRACELISTNODE_t** regions) {
  // Must live until the regions are made, since they depend on the highlights. A success may still
  // leave the list null, which the caller has to check.
  SelectionHighlight highlight(context->part);
  ERR_PASS(highlight.Apply(selected));
  TraceListPtr made;
  ERR_PASS(CheckSurfaceRegions(monitor, context, &context->part->box, 0, OwnedOut(made)));
  *regions = made.release();
  return 0;
}

// Fills closed regions with a line pattern and projects it onto the part. The list is passed by
// address because sorting and nesting may change its head; what is left in it stays for the caller
// to free.
int32_t RegionSteps(const PATH3AXISRUN_t& run, STOCK_t* stock, MACHCTX_t* context, CUTPARAMS_t* cutParams,
                    const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regions,
                    CLS_t* toolpath) {
  const TRACESORT_t sort = CutParamsGetTraceSort(cutParams);
  ERR_PASS(TraceSortRegions(run.meanTolerance, &sort, 0, regions));
  double clearanceZ = 0.0;
  ERR_PASS(
      Path3AxisClearanceHeight(&toolpath->msys, stock, context->part, run.toolRadius, nullptr, clearance, &clearanceZ));
  BOX_t box = context->part->box;
  const double shrink = 2.0 * run.meanTolerance;
  box.minX += shrink;
  box.minY += shrink;
  box.maxX -= shrink;
  box.maxY -= shrink;
  double step = 0.0;
  ERR_PASS(Path3AxisStepover(cutParams, context->tool, &box, 0, &step));
  CUTLEVELS_t* levels = nullptr;
  ERR_PASS(Path3AxisStepDownLevels(cutParams, context->part->box.maxZ, context->part->box.minZ, run.toolRadius,
                                   toolpath, &levels));
  // Frees the levels and the nest on every way out, including the early returns hidden in the
  // macros below.
  struct Owner {
    CUTLEVELS_t* levels;
    ZLEVEL_t* level = nullptr;
    ~Owner() {
      Path3AxisCutLevelsFree(&levels);
      TahLevelListFree(&level);
    }
  } owner{levels};
  // The pattern is laid into this nest and then projected from it, so the three calls depend on
  // their order.
  ERR_PASS(Path3AxisFinishLevelNest(regions, 1, &owner.level));
  ERR_PASS(PollCancel(run.monitor));
  const double angle = cutParams->patternAngle * M_PI / 180.0;
  // Style: the cut direction; direction: the cut method (one-way or zigzag).
  ERR_PASS(TahCutPatternLines(run.meanTolerance, 0, cutParams->cutDirection, 0, 0, cutParams->cutMethod, angle, 0, step,
                              0, nullptr, 0, 0, owner.level->nest));
  ERR_PASS(PollCancel(run.monitor));
  ERR_PASS(Path3AxisFinishProjectPasses(run.monitor, context, clearanceZ, clearance, owner.level->nest, owner.levels));
  if (toolpath->records == nullptr) return 0;
  ERR_PASS(PathOutputShapeLinks(stock, context, engageRetract, clearanceZ, toolpath));
  ERR_PASS(PollCancel(run.monitor));
  ERR_PASS(Path3AxisFinishToolpath(stock, context, engageRetract, clearance, clearanceZ, toolpath));
  return 0;
}

}  // namespace

int32_t Path3AxisContourFinishRaster(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context,
                                     CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                                     const CLEARANCEPARAMS_t* clearance, const RING_t* /*selected*/,
                                     TRACENEST_t* containment, GBUFF_t* gbuffer, CLS_t* toolpath) {
  PATH3AXISRUN_t run;
  // Opened as a driver outside the log table: no log lines.
  int32_t result =
      Path3AxisOpen(PATH3AXIS_DRIVER_COUNT, monitor, context, cutParams, engageRetract, clearance, toolpath, &run);
  if (result == 0 && toolpath == nullptr) result = ERR_BAD_ARGUMENT;
  if (result == 0) {
    result = RasterSteps(run, stock, context, cutParams, engageRetract, clearance, containment, gbuffer, toolpath);
  }
  // Closing is reached on every path, even when opening failed, and passes the result on.
  return Path3AxisClose(&run, result);
}

int32_t Path3AxisContourFinish(CProgressMonitor* monitor, STOCK_t* stock, const void* /*unused*/, MACHCTX_t* context,
                               CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                               const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves, RING_t* selected,
                               TRACENEST_t* containment, GBUFF_t* gbuffer, CLS_t* toolpath) {
  PATH3AXISRUN_t run;
  int32_t result =
      Path3AxisOpen(PATH3AXIS_CONTOUR_FINISH, monitor, context, cutParams, engageRetract, clearance, toolpath, &run);
  if (result == 0 && toolpath == nullptr) result = ERR_BAD_ARGUMENT;
  // Checked here for both ways, before any regions are built, as only the raster tests the
  // direction itself.
  if (result == 0 && cutParams->cutDirection != 0 && cutParams->cutDirection != 1) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    result = ERR_BAD_ARGUMENT;
  }
  TraceListPtr regions;
  // Each step runs only while the result is still 0. There are no early returns, so the run is
  // always closed at the end.
  if (result == 0) result = Path3AxisFinishRegions(run.meanTolerance, run.allowance, regionCurves, OwnedOut(regions));
  if (result == 0) result = PollCancel(monitor);
  // Regions made from selected surfaces replace those from the region curves; the two are not
  // combined. An empty selection counts as none.
  if (result == 0 && selected != nullptr && RingCount(selected) > 0) {
    TraceListPtr surfaces;
    result = SelectedSurfaceRegions(monitor, context, selected, OwnedOut(surfaces));
    // Selected surfaces the tool never rests on leave nothing to machine:
    // the raster over the whole part would finish what the user left out.
    if (result == 0 && surfaces == nullptr) {
      ErrorReport(PATH3AXIS_ERR_NOTHING_TO_MACHINE, __FILE__, __LINE__);
      result = PATH3AXIS_ERR_NOTHING_TO_MACHINE;
    }
    if (result == 0) regions = std::move(surfaces);
  }
  if (result == 0) result = PollCancel(monitor);
  if (result == 0) {
    if (regions != nullptr) {
      // Ownership moves to a plain pointer because the callee may replace the head of the list.
      // Whatever it then points to is freed here, on failure too.
      TRACELISTNODE_t* list = regions.release();
      result = RegionSteps(run, stock, context, cutParams, engageRetract, clearance, &list, toolpath);
      TraceListFree(&list);
    } else {
      // The raster opens again (Start) without log lines of its own.
      result = Path3AxisContourFinishRaster(monitor, stock, context, cutParams, engageRetract, clearance, selected,
                                            containment, gbuffer, toolpath);
    }
  }
  return Path3AxisClose(&run, result);
}
