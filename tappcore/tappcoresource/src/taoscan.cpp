#include "taoscan.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "array.h"
#include "error.h"
#include "gbufftrace.h"
#include "geom.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "owned.h"
#include "ownedtracelist.h"
#include "proj.h"
#include "sbuff.h"
#include "sbufftrace.h"
#include "tah.h"
#include "tahcontainment.h"
#include "tpos.h"
#include "traceclean.h"
#include "tracecross.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceoffset.h"
#include "traceoffsetclosed.h"
#include "tracerestart.h"
#include "tracetransform.h"

namespace {

constexpr double kMinSideSegment2 = 1e-6;  // squared length of a segment too short to probe across
constexpr double kOffsetTolFactor = 5;     // offsets of the shallow complement work within 5 e
constexpr double kComplementSimplify = 0.1;
constexpr double kGapCells = 3;            // traces whose ends lie this many mean cells apart are closed
constexpr double kMinAreaCells = 5;        // smaller areas (in square mean cells) are dropped
constexpr double kMinAreaRadiusFraction = 0.1;
constexpr int32_t kProbeCapacity = 100;
constexpr double kPruneTolFraction = 0.5;  // of the offsets' tolerance
constexpr double kOffsetInputSimplify = 0.5;  // of the offsets' tolerance
constexpr double kBoundaryThinCells = 0.15;   // of the mean cell: the steep boundaries' thinning before the narrowing
// Chord tolerances, of the mean tolerance, of the flat arcs of the narrowed
// and of the widened loops: the narrowed loops are simplified more coarsely
// anyway, and the widened ones stay within a fraction of the scan's own
// tolerance. The clean-up's fifteen chords an arc cost the widening's
// distance filter and the last simplification a walk each.
constexpr double kNarrowedChordTol = 1.0;
constexpr double kWidenedChordTol = 0.5;

bool Found(const TOOLPOS_t& p) { return (p.flags & TPOS_FOUND) != 0; }
const TOOLPOS_t* PositionsOf(const ARRAY_t* array) { return static_cast<const TOOLPOS_t*>(array->data); }
double MeanTolerance(const MACHCTX_t* context) { return 0.5 * (context->insideTolerance + context->outsideTolerance); }
bool Cancelled(CProgressMonitor* progress) { return progress != nullptr && progress->IsCancelled() != 0; }

// The cutter's radius, at the top of the taper for a tapered tool.
double CutterRadius(const MILLTOOL_t* tool) { return tool->taperAngle > 0 ? tool->fluteTopRadius : tool->radius; }
// The radius where the tip ends: where the corner arc meets the taper.
double TipRadius(const MILLTOOL_t* tool) { return tool->taperAngle > 0 ? tool->taperBaseRadius : tool->radius; }

int32_t ClassifyPair(const TOOLPOS_t* a, const TOOLPOS_t* b, void* object) {
  const auto* test = static_cast<const SLOPETEST_t*>(object);
  return TaoSlopeTestToolPos(test, a) != TaoSlopeTestToolPos(test, b) ? 1 : 0;
}

int32_t AddCrossings(int32_t ix, int32_t iy, ARRAY_t* positions, void* object, RING_t* ring) {
  const auto* test = static_cast<const SLOPETEST_t*>(object);
  if (positions == nullptr || ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TOOLPOS_t* all = PositionsOf(positions);
  for (int32_t i = 1; i < positions->count; ++i) {
    const TOOLPOS_t& p = all[i - 1];
    const TOOLPOS_t& q = all[i];
    if (TaoSlopeTestToolPos(test, &p) == TaoSlopeTestToolPos(test, &q)) continue;
    const TOOLPOS_t* chosen = TaoScanChangePosition(test, &p, &q);
    TRACEVERTEX_t record{};
    TraceVertexSetPoint(&record, chosen->tip);
    record.flags = 1;
    record.tagA = ix;
    record.tagB = iy;
    record.pointA = chosen->contact;
    record.vectorA = chosen->normal;
    ERR_PASS(RingAppend(ring, &record));
  }
  return 0;
}

int32_t AddChainVertex(void* object, RING_t* ring, RINGNODE_t* node, TRACE_t** trace) {
  ERR_PASS(SBuffTraceAppendVertex(object, ring, node, trace));
  return 0;
}

void TilesOf(double extent, double cell, int32_t* count, double* width) {
  *count = 1;
  *width = extent;
  if (std::ceil(extent / cell) <= TAOSCAN_MAX_TILE_CELLS) return;
  *count = static_cast<int32_t>(std::ceil(extent / (cell * TAOSCAN_MAX_TILE_CELLS)));
  *width = std::ceil(extent / *count / cell) * cell;
}

void TagVertices(const TAOSCANLATTICE_t& lattice, TRACELISTNODE_t* list) {
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& v) { TaoScanTagVertex(&lattice, &v); });
  });
}

// Drops the tool along the XY segment into the test's position array.
int32_t Drop(SLOPETEST_t* test, const POINT3_t& a, const POINT3_t& b) {
  ERR_PASS(ArrayClear(test->positions));
  POINT3_t from = a, to = b;
  ERR_PASS(ProjectorSetSegment(&from, &to, test->projector));
  ERR_PASS(ProjectorCompute(test->projector));
  return 0;
}

// The walk p, v, n turns toward the side at v: the region on that side has
// a convex corner there.
bool TurnsTowardSide(int32_t side, const TRACEVERTEX_t& p, const TRACEVERTEX_t& v, const TRACEVERTEX_t& n) {
  const double cross = (v.x - p.x) * (n.y - v.y) - (v.y - p.y) * (n.x - v.x);
  return side == TRACEOFFSET_LEFT ? cross > 0 : cross < 0;
}

// How far a disc of the radius can reach past a chord of that length
// without holding either end: the chord's sagitta.
double ChordSagitta(double radius, double chord) {
  const double half = 0.5 * chord;
  return half < radius ? radius - std::sqrt(radius * radius - half * half) : DBL_MAX;
}

bool IsArcInterior(const TRACEVERTEX_t& v) { return (v.flags & TRACEVTX_ARC_INTERIOR) != 0; }

double Orientation(const TRACEVERTEX_t& a, const TRACEVERTEX_t& b, const TRACEVERTEX_t& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Whether the closed segments ab and cd meet; touching counts.
bool SegmentsMeet(const TRACEVERTEX_t& a, const TRACEVERTEX_t& b, const TRACEVERTEX_t& c, const TRACEVERTEX_t& d) {
  const double abc = Orientation(a, b, c), abd = Orientation(a, b, d);
  const double cda = Orientation(c, d, a), cdb = Orientation(c, d, b);
  if (((abc > 0 && abd > 0) || (abc < 0 && abd < 0)) || ((cda > 0 && cdb > 0) || (cda < 0 && cdb < 0))) return false;
  if (abc != 0 || abd != 0 || cda != 0 || cdb != 0) return true;
  // Collinear: they meet when their boxes overlap.
  return std::max(std::min(a.x, b.x), std::min(c.x, d.x)) <= std::min(std::max(a.x, b.x), std::max(c.x, d.x)) &&
         std::max(std::min(a.y, b.y), std::min(c.y, d.y)) <= std::min(std::max(a.y, b.y), std::max(c.y, d.y));
}

// The greedy walk of TaoScanPruneHiddenCorners over a closed loop's corners
// (the last point repeats the first). A corner goes only where the loop
// without it stays as simple as it was: no other vertex in the triangle it
// cuts off, no edge across its two sides. Vertices are found through a
// bucket grid of the longest edge the walk can make.
class CornerPruner {
 public:
  CornerPruner(int32_t side, double distance, double tolerance, std::vector<TRACEVERTEX_t> points)
      : side_(side), distance_(distance), tolerance_(tolerance), points_(std::move(points)) {}

  std::vector<bool> Run() {
    const size_t corners = points_.size() - 1;
    drop_.assign(points_.size(), false);
    prev_.resize(corners);
    next_.resize(corners);
    for (size_t i = 0; i < corners; ++i) {
      prev_[i] = (i + corners - 1) % corners;
      next_[i] = (i + 1) % corners;
    }
    BuildBuckets(corners);
    for (size_t i = 1; i < corners && corners - dropped_ > 4; ++i) {
      const size_t p = prev_[i], n = next_[i];
      // An arc's ends stay while its middle does; the middle may go, the
      // chord between its ends taking its place.
      if (IsArcInterior(points_[p]) || IsArcInterior(points_[n]) || !Removable(p, i, n)) continue;
      drop_[i] = true;
      ++dropped_;
      next_[p] = n;
      prev_[n] = p;
    }
    return drop_;
  }
  size_t Dropped() const { return dropped_; }

 private:
  bool Removable(size_t p, size_t v, size_t n) const {
    const TRACEVERTEX_t &a = points_[p], &b = points_[v], &c = points_[n];
    if (!TurnsTowardSide(side_, a, b, c)) return false;
    if (ChordSagitta(distance_, std::hypot(c.x - a.x, c.y - a.y)) > tolerance_) return false;
    return !Blocked(p, v, n);
  }

  // Another vertex of the loop in the closed triangle, or an edge of the
  // loop across its sides pv and vn.
  bool Blocked(size_t p, size_t v, size_t n) const {
    const TRACEVERTEX_t &a = points_[p], &b = points_[v], &c = points_[n];
    const double minX = std::min({a.x, b.x, c.x}) - reach_, maxX = std::max({a.x, b.x, c.x}) + reach_;
    const double minY = std::min({a.y, b.y, c.y}) - reach_, maxY = std::max({a.y, b.y, c.y}) + reach_;
    const int64_t i0 = BucketOf(minX, originX_), i1 = BucketOf(maxX, originX_);
    const int64_t j0 = BucketOf(minY, originY_), j1 = BucketOf(maxY, originY_);
    const double turn = Orientation(a, b, c);
    for (int64_t i = i0; i <= i1; ++i) {
      for (int64_t j = j0; j <= j1; ++j) {
        const auto found = buckets_.find(Key(i, j));
        if (found == buckets_.end()) continue;
        for (size_t w : found->second) {
          if (drop_[w] || w == p || w == v || w == n) continue;
          const TRACEVERTEX_t& q = points_[w];
          const double s1 = Orientation(a, b, q) * turn, s2 = Orientation(b, c, q) * turn;
          const double s3 = Orientation(c, a, q) * turn;
          if (s1 >= 0 && s2 >= 0 && s3 >= 0) return true;
          const TRACEVERTEX_t& r = points_[next_[w]];
          if (next_[w] != p && next_[w] != v && SegmentsMeet(q, r, a, b)) return true;
          if (next_[w] != v && next_[w] != n && SegmentsMeet(q, r, b, c)) return true;
          const TRACEVERTEX_t& o = points_[prev_[w]];
          if (prev_[w] != p && prev_[w] != v && SegmentsMeet(o, q, a, b)) return true;
          if (prev_[w] != v && prev_[w] != n && SegmentsMeet(o, q, b, c)) return true;
        }
      }
    }
    return false;
  }

  void BuildBuckets(size_t corners) {
    // Every edge that reaches a triangle has an end within the longest edge
    // of it; chords made on the way are no longer than the sagitta allows.
    double longest = 2 * std::sqrt(std::max(0.0, 2 * distance_ * tolerance_ - tolerance_ * tolerance_));
    originX_ = points_[0].x;
    originY_ = points_[0].y;
    for (size_t i = 0; i < corners; ++i) {
      const TRACEVERTEX_t &a = points_[i], &b = points_[i + 1];
      longest = std::max(longest, std::hypot(b.x - a.x, b.y - a.y));
      originX_ = std::min(originX_, a.x);
      originY_ = std::min(originY_, a.y);
    }
    reach_ = longest;
    bucket_ = std::max(longest, 1e-9);
    for (size_t i = 0; i < corners; ++i) {
      buckets_[Key(BucketOf(points_[i].x, originX_), BucketOf(points_[i].y, originY_))].push_back(i);
    }
  }

  int64_t BucketOf(double value, double origin) const {
    return static_cast<int64_t>(std::floor((value - origin) / bucket_));
  }
  static uint64_t Key(int64_t i, int64_t j) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(i)) << 32) | static_cast<uint32_t>(j);
  }

  int32_t side_;
  double distance_, tolerance_;
  std::vector<TRACEVERTEX_t> points_;
  std::vector<bool> drop_;
  std::vector<size_t> prev_, next_;
  std::unordered_map<uint64_t, std::vector<size_t>> buckets_;
  double originX_ = 0, originY_ = 0, bucket_ = 1, reach_ = 0;
  size_t dropped_ = 0;
};

// The least of the trace's widths across kWidthDirections directions evenly
// spread over half a turn, x and y among them: a disc inside a loop is no
// wider than the loop in any direction.
constexpr int32_t kWidthDirections = 8;
double LeastWidth(const TRACE_t* trace) {
  double low[kWidthDirections], high[kWidthDirections], cosines[kWidthDirections], sines[kWidthDirections];
  for (int32_t k = 0; k < kWidthDirections; ++k) {
    const double angle = M_PI * k / kWidthDirections;
    cosines[k] = std::cos(angle);
    sines[k] = std::sin(angle);
    low[k] = DBL_MAX;
    high[k] = -DBL_MAX;
  }
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) {
    for (int32_t k = 0; k < kWidthDirections; ++k) {
      const double along = v.x * cosines[k] + v.y * sines[k];
      low[k] = std::min(low[k], along);
      high[k] = std::max(high[k], along);
    }
  });
  double least = DBL_MAX;
  for (int32_t k = 0; k < kWidthDirections; ++k) least = std::min(least, high[k] - low[k]);
  return least;
}

int32_t AppendRectangle(const BOX_t& box, TraceListPtr* list) {
  TracePtr rectangle;
  const POINT3_t corners[] = {{box.minX, box.minY, 0}, {box.maxX, box.minY, 0}, {box.maxX, box.maxY, 0},
                              {box.minX, box.maxY, 0}, {box.minX, box.minY, 0}};
  for (const POINT3_t& corner : corners) ERR_PASS(TraceAppendPoint(&corner, OwnedOut(rectangle)));
  ERR_PASS(OwnedTraceListAppend(&rectangle, list));
  return 0;
}

// Offsets every trace of the list to the side, flat arcs as chords within
// chordTol; TAOSCAN_NOTHING_LEFT when no offset yields anything.
int32_t OffsetAll(CProgressMonitor* progress, int32_t side, double distance, double tolerance, double chordTol,
                  const TraceListPtr& source, TraceListPtr* result) {
  ERR_PASS(TraceListForEach(source.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    bool vanishes = false;  // small islands of many co-circular vertices: the diagram's costliest case
    ERR_PASS(TaoScanOffsetVanishes(side, distance, tolerance, node->trace, &vanishes));
    if (vanishes) return 0;
    // Corners the offset's discs cannot reach into cost the diagram as much
    // as any other site: they go where no disc reaches more than half the
    // offset's tolerance past the chord that replaces them.
    TracePtr pruned;
    ERR_PASS(TaoScanPruneHiddenCorners(side, distance, kPruneTolFraction * tolerance, node->trace, OwnedOut(pruned)));
    const TRACE_t* offsetOf = pruned.get() != nullptr ? pruned.get() : node->trace;
    TRACELISTNODE_t* pieces = nullptr;
    const int32_t code =
        TraceOffsetTraceFewChords(side, distance, tolerance, chordTol, nullptr, offsetOf, &pieces, progress);
    TraceListPtr held(pieces);
    ERR_PASS(code);
    OwnedTraceListConcat(&held, result);
    return 0;
  }));
  if (result->get() == nullptr) ERR_RETURN(TAOSCAN_NOTHING_LEFT);
  return 0;
}

}  // namespace

int32_t TaoScanProbePoint(void* object, const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* p3, const POINT3_t* p4,
                          POINT3_t* point) {
  auto* test = static_cast<SLOPETEST_t*>(object);
  POINT3_t a = *p3, b = *p4;
  if (TaoScanFindChange(test, &a, &b, point) == 1) return 1;
  a = *p1;
  b = *p2;
  return TaoScanFindChange(test, &a, &b, point) == 1 ? 1 : 0;
}

void TaoScanTagVertex(const TAOSCANLATTICE_t* lattice, TRACEVERTEX_t* vertex) {
  vertex->tagA = static_cast<int32_t>(MathRound((vertex->x - lattice->minX) / lattice->cellX));
  vertex->tagB = static_cast<int32_t>(MathRound((vertex->y - lattice->minY) / lattice->cellY));
}

int32_t TaoScanInsertVertex(void* object, TRACE_t** ring, const POINT3_t* point, RINGNODE_t* node) {
  (void)object;
  TRACEVERTEX_t record = *TraceNodeVertex(node);
  TraceVertexSetPoint(&record, *point);
  record.flags |= TAOSCAN_VERTEX_INSERTED;
  ERR_PASS(RingInsertAfter(node, *ring, &record));
  return 0;
}

int32_t TaoScanSegmentChanges(void* object, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b, int32_t* changed) {
  (void)object;
  if (((a->flags | b->flags) & TAOSCAN_VERTEX_INSERTED) != 0) {
    *changed = 0;
    return 0;
  }
  *changed = std::abs(a->tagA - b->tagA) + std::abs(a->tagB - b->tagB) >= 2 ? 1 : 0;
  return 0;
}

int32_t TaoScanOffsetVanishes(int32_t side, double distance, double tolerance, const TRACE_t* trace,
                              bool* vanishes) {
  if (trace == nullptr || vanishes == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *vanishes = false;
  if (!TraceIsClosedXY(trace)) return 0;
  if (!(distance > 0.5 * LeastWidth(trace) + tolerance)) return 0;
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, &orientation));
  if (orientation != (side == TRACEOFFSET_LEFT ? 1 : -1)) return 0;  // the side is the loop's outside
  int32_t crosses = 1;
  ERR_PASS(TraceSelfIntersects(trace, &crosses));
  *vanishes = crosses == 0;
  return 0;
}

int32_t TaoScanPruneHiddenCorners(int32_t side, double distance, double tolerance, const TRACE_t* trace,
                                  TRACE_t** pruned) {
  if (trace == nullptr || pruned == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *pruned = nullptr;
  if (!(distance > 0) || !(tolerance > 0) || !TraceIsClosedXY(trace)) return 0;
  std::vector<RINGNODE_t*> nodes;
  std::vector<TRACEVERTEX_t> points;
  for (RINGNODE_t* node = trace->first; node != nullptr; node = BsListNext(node)) {
    nodes.push_back(node);
    points.push_back(*TraceNodeVertex(node));
    if (BsListNext(node) == trace->first) break;
  }
  if (nodes.size() < 6 || IsArcInterior(points.front()) || IsArcInterior(points[points.size() - 2])) return 0;
  CornerPruner pruner(side, distance, tolerance, std::move(points));
  const std::vector<bool> drop = pruner.Run();
  if (pruner.Dropped() == 0) return 0;
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  std::vector<RINGNODE_t*> copied;
  for (RINGNODE_t* node = copy.get()->first; copied.size() < nodes.size(); node = BsListNext(node)) {
    copied.push_back(node);
  }
  for (size_t i = 0; i < copied.size(); ++i) {
    if (drop[i]) (void)RingRecycleNode(copied[i], copy.get());  // 0 for a ring
  }
  // The checks above keep a loop that does not cross itself from doing so;
  // the arcs' bulges are checked here.
  int32_t crosses = 1;
  ERR_PASS(TraceSelfIntersects(copy.get(), &crosses));
  int32_t crossed = 0;  // crossings the loop had stay as they were
  if (crosses != 0) ERR_PASS(TraceSelfIntersects(trace, &crossed));
  if (crosses == 0 || crossed != 0) *pruned = copy.release();
  return 0;
}

int32_t TaoScanThinBoundary(double tol, double lightTol, const TRACE_t* trace, TRACE_t** thinned) {
  if (trace == nullptr || thinned == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *thinned = nullptr;
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  ERR_PASS(TraceSimplify(tol, nullptr, nullptr, copy.get()));
  int32_t crosses = 0;
  ERR_PASS(TraceSelfIntersects(copy.get(), &crosses));
  int32_t crossed = 0;  // crossings the trace had are the offset's to handle, as before the thinning
  if (crosses != 0) ERR_PASS(TraceSelfIntersects(trace, &crossed));
  if (crosses != 0 && crossed == 0) {
    TracePtr light;
    ERR_PASS(TraceCopy(trace, OwnedOut(light)));
    ERR_PASS(TraceSimplify(lightTol, nullptr, nullptr, light.get()));
    copy = std::move(light);
  }
  *thinned = copy.release();
  return 0;
}

int32_t TaoScanProbeCreate(MACHCTX_t* context, SLOPETEST_t* test, TAOSCANPROBE_t* probe) {
  if (context == nullptr || test == nullptr || probe == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* positions = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kProbeCapacity, kProbeCapacity, &positions));
  ArrayPtr heldPositions(positions);
  PROJECTOR_t* made = nullptr;
  const int32_t created = ProjectorCreate(context, nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &made);
  if (created != 0) ERR_RETURN(created < 0 ? created : ERR_BAD_ARGUMENT);
  probe->projector.reset(made);
  probe->positions = std::move(heldPositions);
  test->positions = positions;
  test->projector = made;
  return 0;
}

double TaoScanMinArea(const MILLTOOL_t* tool, double cell) {
  return std::max(std::pow(TipRadius(tool) * kMinAreaRadiusFraction, 2), kMinAreaCells * cell * cell);
}

const TOOLPOS_t* TaoScanChangePosition(const SLOPETEST_t* test, const TOOLPOS_t* a, const TOOLPOS_t* b) {
  const bool aPasses = TaoSlopeTestToolPos(test, a) != 0;
  const TOOLPOS_t* passing = aPasses ? a : b;
  const TOOLPOS_t* failing = aPasses ? b : a;
  if (test->mode == SLOPE_STEEP) return failing;
  return Found(*passing) ? passing : failing;
}

int32_t TaoScanCell(const MACHCTX_t* context, double maxCell, const BOX_t* box, double* cell) {
  if (context == nullptr || context->tool == nullptr || box == nullptr || cell == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double e = MeanTolerance(context);
  double width = 0;
  ERR_PASS(MToolGetBallWidthAtDepth(context->tool, e / 2, &width));
  double c = std::max(e, std::min(width, maxCell));
  const double extent = std::max(box->maxX - box->minX, box->maxY - box->minY);
  if (extent / c < TAOSCAN_MIN_CELLS) c = extent / TAOSCAN_MIN_CELLS;
  if (!(c > 0) || !std::isfinite(c)) ERR_RETURN(ERR_BAD_ARGUMENT);
  *cell = c;
  return 0;
}

int32_t TaoScanTraceBoundaries(CProgressMonitor* progress, SLOPETEST_t* test, MACHCTX_t* context, double maxCell,
                               const BOX_t* box, SBUFF_t* sbuff, TRACELISTNODE_t** list) {
  if (test == nullptr || context == nullptr || box == nullptr || sbuff == nullptr || list == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  double cell = 0;
  ERR_PASS(TaoScanCell(context, maxCell, box, &cell));
  int32_t tilesX = 1, tilesY = 1;
  double tileX = 0, tileY = 0;
  TilesOf(box->maxX - box->minX, cell, &tilesX, &tileX);
  TilesOf(box->maxY - box->minY, cell, &tilesY, &tileY);
  TraceListPtr result;
  for (int32_t i = 0; i < tilesX; ++i) {
    for (int32_t j = 0; j < tilesY; ++j) {
      if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
      const BOX_t tile{box->minX + i * tileX, box->minY + j * tileY, 0,
                       std::min(box->maxX, box->minX + (i + 1) * tileX),
                       std::min(box->maxY, box->minY + (j + 1) * tileY), 0};
      ERR_PASS(SBuffSetup(0, context, cell, &tile, sbuff));
      ERR_PASS(SBuffProjectGrid(progress, context, sbuff, ClassifyPair, test, AddCrossings, test));
      ERR_PASS(SBuffTraceChains(0, sbuff, sbuff->columnRings, sbuff->rowRings, nullptr, AddChainVertex, nullptr,
                                OwnedOut(result)));
    }
  }
  if (result.get() != nullptr) {
    TagVertices(TAOSCANLATTICE_t{box->minX, box->minY, cell, cell}, result.get());
    ERR_PASS(TraceListChainOpenTol(std::sqrt(2.0) * cell, OwnedOut(result)));
    ERR_PASS(TraceListRemoveZeroSegments(OwnedOut(result)));
  }
  OwnedTraceListHandOver(&result, list);
  return 0;
}

int32_t TaoScanFindChange(SLOPETEST_t* test, POINT3_t* a, POINT3_t* b, POINT3_t* change) {
  if (test == nullptr || test->projector == nullptr || test->positions == nullptr || a == nullptr || b == nullptr ||
      change == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(Drop(test, *a, *b));
  const int32_t count = test->positions->count;
  if (count == 0) return 0;
  const TOOLPOS_t* all = PositionsOf(test->positions);
  if (Found(all[0])) a->z = all[0].tip.z;
  if (Found(all[count - 1])) b->z = all[count - 1].tip.z;
  for (int32_t i = 1; i < count; ++i) {
    if (TaoSlopeTestToolPos(test, &all[i - 1]) == TaoSlopeTestToolPos(test, &all[i])) continue;
    *change = TaoScanChangePosition(test, &all[i - 1], &all[i])->tip;
    return 1;
  }
  return 0;
}

int32_t TaoScanTraceSide(SLOPETEST_t* test, double halfWidth, const TRACE_t* trace, int32_t* side) {
  if (test == nullptr || test->projector == nullptr || test->positions == nullptr || trace == nullptr ||
      side == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *side = 0;
  if (trace->first == nullptr) return 0;
  const RINGNODE_t* node = BsListNext(trace->first);
  while (node != trace->first) {
    const TRACEVERTEX_t* p = TraceNodeVertex(BsListPrev(node));
    const TRACEVERTEX_t* q = TraceNodeVertex(node);
    const double dx = q->x - p->x, dy = q->y - p->y;
    const double length2 = dx * dx + dy * dy;
    if (length2 >= kMinSideSegment2) {
      const double length = std::sqrt(length2);
      const double lx = -dy / length * halfWidth, ly = dx / length * halfWidth;
      const double mx = 0.5 * (p->x + q->x), my = 0.5 * (p->y + q->y);
      ERR_PASS(Drop(test, {mx + lx, my + ly, 0}, {mx - lx, my - ly, 0}));
      const int32_t count = test->positions->count;
      if (count >= 2) {
        const TOOLPOS_t* all = PositionsOf(test->positions);
        const int32_t left = TaoSlopeTestToolPos(test, &all[0]);
        const int32_t right = TaoSlopeTestToolPos(test, &all[count - 1]);
        if (left != right) {
          *side = right != 0 ? 1 : -1;
          return 0;
        }
      }
    }
    node = BsListNext(node);
  }
  return 0;
}

int32_t TaoScanSlopeAreas(CProgressMonitor* progress, int32_t mode, double angle, double zMin, double zMax,
                          const POINT3_t* direction, ZLEVEL_t* levels, MACHCTX_t* context, double maxCell,
                          SBUFF_t* sbuff, TRACENEST_t* regions, TRACELISTNODE_t** areas) {
  if (context == nullptr || context->tool == nullptr || context->part == nullptr || sbuff == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  if (areas == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const bool shallow = mode == SLOPE_SHALLOW;
  SLOPETEST_t test = TaoSlopeTestMake(shallow ? SLOPE_STEEP : mode, angle);
  const double e = MeanTolerance(context);
  test.tolerance = sbuff->tolerance > 0 ? sbuff->tolerance : e;
  if (direction != nullptr) {
    test.direction[0] = direction->x;
    test.direction[1] = direction->y;
    test.direction[2] = direction->z;
  }
  test.levels = levels;
  test.zMin = zMin;
  test.zMax = zMax;
  if (regions != nullptr) ERR_PASS(TraceNestOrient(regions));

  const double radius = CutterRadius(context->tool);
  BOX_t box = context->part->box;
  if (mode != SLOPE_WALLS_ACROSS && mode != SLOPE_WALLS_ALONG) {
    box.minX -= radius;
    box.minY -= radius;
    box.maxX += radius;
    box.maxY += radius;
  }
  TraceListPtr traces;
  ERR_PASS(TaoScanTraceBoundaries(progress, &test, context, maxCell, &box, sbuff, OwnedOut(traces)));

  TAOSCANPROBE_t probe;
  ERR_PASS(TaoScanProbeCreate(context, &test, &probe));

  const double meanCell = 0.5 * (sbuff->cellX + sbuff->cellY);
  ERR_PASS(TraceListForEach(traces.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
    ERR_PASS(TraceSmoothTwice(&node->trace));
    POINT3_t point{};
    ERR_PASS(GBuffTraceInsertCrossings(test.tolerance / 2, meanCell / 2, &test, TaoScanProbePoint, nullptr,
                                       TaoScanInsertVertex, nullptr, TaoScanSegmentChanges, &point, &node->trace));
    TraceSetVertexFlags(1, node->trace);
    return 0;
  }));
  ERR_PASS(TraceListForEach(traces.get(), [&](TRACELISTNODE_t* node) {
    TraceForEachVertex(node->trace, [](TRACEVERTEX_t& v) { v.z = 0; });
  }));

  // Orientation: the passing side goes to the right; undecided traces go.
  ERR_PASS(OwnedTraceListFilter(&traces, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    int32_t side = 0;
    ERR_PASS(TaoScanTraceSide(&test, meanCell / 2, node->trace, &side));
    if (side < 0) RingReverse(node->trace);
    *keep = side != 0 ? 1 : 0;
    return 0;
  }));
  if (traces.get() != nullptr) ERR_PASS(TraceListSimplify(e, nullptr, nullptr, OwnedOut(traces)));

  if (shallow) {
    TraceListPtr narrowed, widened;
    // Every vertex of an offset's input is a site of its diagram, and the
    // short, nearly collinear chords of smooth boundaries and of the narrowed
    // loops' flattened arcs are near-degenerate events decided only in exact
    // arithmetic: both inputs are thinned first, within half the offsets'
    // tolerance (as much as the pruning of hidden corners may move them).
    // The steep boundaries follow the cell raster, whose smoothed steps leave
    // long runs of such chords: they go within a small share of the cell,
    // well inside the cell the widening adds.
    const double offsetTol = kOffsetTolFactor * e;
    const double lightThin = kOffsetInputSimplify * offsetTol;
    const double boundaryThin = std::max(kBoundaryThinCells * meanCell, lightThin);
    ERR_PASS(TraceListForEach(traces.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      TracePtr thinned;
      ERR_PASS(TaoScanThinBoundary(boundaryThin, lightThin, node->trace, OwnedOut(thinned)));
      TracePtr before(node->trace);
      node->trace = thinned.release();
      return 0;
    }));
    ERR_PASS(OffsetAll(progress, TRACEOFFSET_RIGHT, radius, offsetTol, kNarrowedChordTol * e, traces, &narrowed));
    ERR_PASS(TraceListSimplify(kOffsetInputSimplify * offsetTol, nullptr, nullptr, OwnedOut(narrowed)));
    ERR_PASS(
        OffsetAll(progress, TRACEOFFSET_LEFT, meanCell + radius, offsetTol, kWidenedChordTol * e, narrowed, &widened));
    ERR_PASS(TraceListSimplify(e * kComplementSimplify, nullptr, nullptr, OwnedOut(widened)));
    // The box closes the shallow area only where the ground at its rim is
    // shallow: beyond the part (no contact) the steep boundaries already
    // bound the shallow area, and a rectangle around them would turn it
    // into its complement.
    int32_t rimSteep = 1;
    ERR_PASS(Drop(&test, {box.minX, box.minY, 0}, {box.minX + meanCell, box.minY, 0}));
    if (test.positions->count > 0) rimSteep = TaoSlopeTestToolPos(&test, PositionsOf(test.positions));
    if (rimSteep == 0) ERR_PASS(AppendRectangle(box, &widened));
    traces = std::move(widened);
  }
  if (traces.get() != nullptr) ERR_PASS(TraceListCloseGaps(kGapCells * meanCell, traces.get()));
  if (regions != nullptr && traces.get() != nullptr) {
    ERR_PASS(TahIntersectLoopsWithNest(regions, OwnedOut(traces)));
    if (traces.get() != nullptr) ERR_PASS(TraceListCloseGaps(kGapCells * meanCell, traces.get()));
  }
  if (traces.get() != nullptr) ERR_PASS(TraceListChainOpenTol(meanCell, OwnedOut(traces)));
  (void)TraceListKeepAreaRange(TaoScanMinArea(context->tool, meanCell), nullptr, OwnedOut(traces));  // always 0
  OwnedTraceListHandOver(&traces, areas);
  return 0;
}
