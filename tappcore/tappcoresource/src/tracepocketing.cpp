#include "tracepocketing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "alloc.h"
#include "clsmotion.h"
#include "cvarc.h"
#include "error.h"
#include "mathutil.h"
#include "ownedtracelist.h"
#include "proj.h"
#include "tahoffset.h"
#include "tpos.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffset.h"
#include "traceoffsetcheck.h"
#include "traceoffsetclosed.h"
#include "tracepocketingcache.h"
#include "tracerestart.h"
#include "traceround.h"
#include "traceseg.h"
#include "tracetransform.h"
#include "traceuncut.h"
#include "vec3.h"
#include "vroniinterface.h"

namespace {

using NestPtr = Owned<TRACENEST_t, TraceTreeFree>;

// Crossing arrays of the offsetting.
constexpr int32_t kCrossingsCapacity = 100;
// Offset pieces are joined end to start within this.
constexpr double kPieceJoinTol = 1e-14;
// Bridged loops are joined within this.
constexpr double kBridgeJoinTol = 1e-6;
// Loops and traces must enclose more than max(tolerance^2, this).
constexpr double kMinArea = 1e-6;
// A link may be at most step x sqrt(2) + this long.
constexpr double kLinkSlack = 1e-6;
// In 3D outside-in linking only gaps up to this are linked straight.
constexpr double kGap3D = 1e-6;
// Segments shorter than this give no start.
constexpr double kMinSegment = 1e-6;

double ChordTolerance() {
  double value = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &value);
  return value;
}

double MinArea(double tolerance) { return std::max(tolerance * tolerance, kMinArea); }

[[nodiscard]] int32_t Orientation(const TRACE_t* trace, int32_t* orientation) {
  ERR_PASS(TraceGetOrientation(trace, orientation));
  return 0;
}

// A copy that keeps the motion code, every vertex flagged TRACEVTX_SIDE1
// (the arc-interior bit kept).
[[nodiscard]] int32_t SideCopy(const TRACE_t* trace, TracePtr* copy) {
  TracePtr made;
  ERR_PASS(TraceCopy(trace, OwnedOut(made)));
  TraceForEachVertex(made.get(),
                     [](TRACEVERTEX_t& vertex) { vertex.flags = (vertex.flags & TRACEVTX_ARC_INTERIOR) | TRACEVTX_SIDE1; });
  *copy = std::move(made);
  return 0;
}

[[nodiscard]] int32_t HalfLengthPoint(const TRACE_t* trace, POINT3_t* point) {
  ERR_PASS(TraceGetEnds(2, trace, point, nullptr));
  return 0;
}

// *hit = 1 when the point lies inside or on one of the list's loops.
[[nodiscard]] int32_t InsideOrOnAny(const POINT3_t& point, TRACELISTNODE_t* loops, int32_t* hit) {
  *hit = 0;
  return TraceListForEach(loops, [&](TRACELISTNODE_t* node) -> int32_t {
    if (*hit != 0) return 0;
    int32_t location = 0;
    ERR_PASS(TracePointInside(&point, node->trace, &location));
    if (location != 0) *hit = 1;
    return 0;
  });
}

BOX_t BoxOf(const TRACE_t* trace) {
  BOX_t box{};
  TraceGetBox(trace, &box);
  return box;
}

bool BoxesMeet(const BOX_t& a, const BOX_t& b) {
  constexpr double kMargin = 1e-6;
  return a.minX <= b.maxX + kMargin && b.minX <= a.maxX + kMargin && a.minY <= b.maxY + kMargin &&
         b.minY <= a.maxY + kMargin;
}

// Drops tiny traces and those whose half-length point lies in the material
// of the nest of regions, or on one of its loops.
[[nodiscard]] int32_t DropInsideNest(double tolerance, TRACELISTNODE_t* regions, TraceListPtr* list) {
  TRACENEST_t* nest = nullptr;
  ERR_PASS(TraceNestFromTraceList(regions, &nest));
  const int32_t built = TraceNestBuild(&nest);
  if (built < 0) {
    TraceNestListRelease(&nest);
    ERR_PASS(built);
  }
  const double minLength = MinArea(tolerance);
  (void)TraceListRemoveTiny(minLength, 5.0 * tolerance, OwnedOut(*list));
  const int32_t status = OwnedTraceListFilter(list, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    POINT3_t middle{};
    ERR_PASS(HalfLengthPoint(node->trace, &middle));
    int32_t where = 0;
    ERR_PASS(TraceNestLocatePoint(&middle, nest, &where));
    *keep = where == 0 ? 1 : 0;
    return 0;
  });
  TraceNestListRelease(&nest);
  ERR_PASS(status);
  return 0;
}

// Offsets loop L inward by one step and hangs the loops made on it as its
// children, merged with the islands they cross (the offset steps of one
// nesting level).
struct NestSettings {
  int32_t directionFlag;
  int32_t uncutCheck;
  double toolRadius;
  double step;
  double tolerance;
  const double* maxSimplify;
  const double* roundRadius;
  ARRAY_t* crossings;
  TRACELISTNODE_t** islands;
};

[[nodiscard]] int32_t OffsetOneLoop(const NestSettings& settings, TRACENEST_t* loop) {
  const double tolerance = settings.tolerance;
  TraceListPtr offsets;
  ERR_PASS(TraceOffsetTrace(TRACEOFFSET_LEFT, settings.step, tolerance, settings.maxSimplify, loop->trace,
                            OwnedOut(offsets), nullptr));
  double loopArea = 0.0;
  ERR_PASS(TraceArea(loop->trace, &loopArea));
  TraceListPtr uncut;
  if (settings.uncutCheck != 0) {
    ERR_PASS(TraceUncutPassRegions(settings.toolRadius, settings.maxSimplify, loop->trace, offsets.get(),
                                   OwnedOut(uncut)));
  }
  ARRAY_t* const crossings = settings.crossings;
  ArrayClear(crossings);
  std::vector<BOX_t> offsetBoxes;
  (void)TraceListForEach(offsets.get(), [&](TRACELISTNODE_t* node) { offsetBoxes.push_back(BoxOf(node->trace)); });

  // Islands one by one: those no offset crosses stay islands; a crossed one
  // is cut, its pieces inside an offset loop join the loop, the others are
  // left over.
  TraceListPtr result, leftover, crossed, kept;
  TraceListPtr pending(*settings.islands);
  *settings.islands = nullptr;
  while (pending) {
    TraceListPtr island = OwnedTraceListPopFirst(&pending);
    const int32_t before = ArrayGetCount(crossings);
    const BOX_t islandBox = BoxOf(island->trace);
    size_t index = 0;
    const int32_t status = TraceListForEach(offsets.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      if (BoxesMeet(offsetBoxes[index++], islandBox)) {
        ERR_PASS(TraceCollectCrossings(node->trace, island->trace, crossings));
      }
      return 0;
    });
    if (status < 0) {
      OwnedTraceListConcat(&island, &kept);
      OwnedTraceListConcat(&pending, &kept);
      *settings.islands = kept.release();
      ERR_PASS(status);
    }
    if (ArrayGetCount(crossings) == before) {
      OwnedTraceListConcat(&island, &kept);
      continue;
    }
    TraceListPtr pieces;
    ERR_PASS(TraceSplitAtCrossings(crossings, island->trace, OwnedOut(pieces)));
    while (pieces) {
      TraceListPtr piece = OwnedTraceListPopFirst(&pieces);
      POINT3_t middle{};
      ERR_PASS(HalfLengthPoint(piece->trace, &middle));
      int32_t inside = 0;
      ERR_PASS(InsideOrOnAny(middle, offsets.get(), &inside));
      OwnedTraceListConcat(&piece, inside != 0 ? &result : &leftover);
    }
    OwnedTraceListConcat(&island, &crossed);
  }
  *settings.islands = kept.release();

  if (ArrayGetCount(crossings) > 0) {
    ERR_PASS(TraceListForEach(offsets.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      TraceListPtr pieces;
      ERR_PASS(TraceSplitAtCrossings(crossings, node->trace, OwnedOut(pieces)));
      ERR_PASS(OwnedTraceListFilter(&pieces, [&](TRACELISTNODE_t* piece, int32_t* keep) -> int32_t {
        POINT3_t middle{};
        ERR_PASS(HalfLengthPoint(piece->trace, &middle));
        int32_t inside = 0;
        ERR_PASS(InsideOrOnAny(middle, crossed.get(), &inside));
        *keep = inside == 0 ? 1 : 0;
        return 0;
      }));
      OwnedTraceListConcat(&pieces, &result);
      return 0;
    }));
    if (result) ERR_PASS(TraceGraphJoinTraces(kPieceJoinTol, 1, OwnedOut(result)));
    if (result) ERR_PASS(TraceListCloseGaps(tolerance, result.get()));
    // A joined loop inside another is an island of the next level.
    std::vector<TRACELISTNODE_t*> inner;
    ERR_PASS(TraceListForEach(result.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      int32_t held = 0;
      ERR_PASS(TraceListForEach(result.get(), [&](TRACELISTNODE_t* other) -> int32_t {
        if (held != 0 || other == node) return 0;
        int32_t inside = 0;
        ERR_PASS(TraceNestTraceInTrace(node->trace, other->trace, &inside));
        if (inside == 1) held = 1;
        return 0;
      }));
      if (held != 0) inner.push_back(node);
      return 0;
    }));
    for (TRACELISTNODE_t* node : inner) {
      TRACELISTNODE_t* head = result.release();
      BsListRemove(node, &head);
      result.reset(head);
      int32_t orientation = 0;
      ERR_PASS(Orientation(node->trace, &orientation));
      if (orientation == 1) RingReverse(node->trace);
      BsListAppend(node, settings.islands);
    }
  } else {
    result = std::move(offsets);
    ERR_PASS(OwnedTraceListFilter(&result, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
      POINT3_t middle{};
      ERR_PASS(HalfLengthPoint(node->trace, &middle));
      int32_t inside = 0;
      ERR_PASS(InsideOrOnAny(middle, *settings.islands, &inside));
      *keep = inside == 0 ? 1 : 0;
      return 0;
    }));
  }
  crossed.reset();

  if (leftover && result) ERR_PASS(DropInsideNest(tolerance, result.get(), &leftover));
  if (result && settings.maxSimplify != nullptr) {
    ERR_PASS(TraceListSimplify(*settings.maxSimplify, nullptr, nullptr, OwnedOut(result)));
  }
  if (result) (void)TraceListKeepAreaRange(MinArea(tolerance), &loopArea, OwnedOut(result));
  if (result && settings.roundRadius != nullptr) {
    ERR_PASS(TraceRoundTraceList(tolerance, *settings.roundRadius, crossings, OwnedOut(result)));
  }
  while (result) {
    TraceListPtr node = OwnedTraceListPopFirst(&result);
    if (TraceIsClosedXY(node->trace) == 0) continue;
    TRACENEST_t* child = nullptr;
    ERR_PASS(TraceNestCreate(node->trace, &child));
    node->trace = nullptr;
    BsListAppend(child, &loop->children);
  }
  while (uncut) {
    TraceListPtr node = OwnedTraceListPopFirst(&uncut);
    ERR_PASS(TraceUncutAddMarker(settings.directionFlag, settings.toolRadius, &node->trace, loop));
  }
  (void)TraceListForEach(leftover.get(), [](TRACELISTNODE_t* node) { node->tag = TRACELIST_TAG_UNMARKED; });
  BsListConcat(leftover.release(), &loop->cleanupPasses);
  return 0;
}

// Offsets every loop of the sibling list and, depth first, the loops so
// made, one step at a time.
[[nodiscard]] int32_t OffsetSiblingsStepByStep(const NestSettings& settings, TRACENEST_t* loops) {
  // One level of nesting per step: the sibling lists still being walked, each
  // with the next loop to offset (null when done).
  struct Level {
    TRACENEST_t* first;
    TRACENEST_t* next;
  };
  std::vector<Level> levels;
  if (loops != nullptr) levels.push_back({loops, loops});
  while (true) {
    while (!levels.empty() && levels.back().next == nullptr) levels.pop_back();
    if (levels.empty()) break;
    TRACENEST_t* const loop = levels.back().next;
    TRACENEST_t* const after = BsListNext(loop);
    levels.back().next = after == levels.back().first ? nullptr : after;
    if (loop->trace == nullptr) continue;
    ERR_PASS(OffsetOneLoop(settings, loop));
    if (loop->children != nullptr) levels.push_back({loop->children, loop->children});
  }
  return 0;
}

// The loop and the nest below it, one step at a time.
[[nodiscard]] int32_t OffsetLoopsStepByStep(const NestSettings& settings, TRACENEST_t* top) {
  ERR_PASS(OffsetOneLoop(settings, top));
  if (top->children != nullptr) ERR_PASS(OffsetSiblingsStepByStep(settings, top->children));
  return 0;
}

// ---- Nested offsets from one diagram -----------------------------------------
// Inward offsets add up: the loops one step inside the loops one step inside
// a region are the region's loops two steps inside. So every level of a
// region without islands is read from the one diagram of its top loop at k
// steps, instead of building a diagram of every loop at every step; each
// loop then goes through the steps the offset of its parent would take
// (clean-up, restart near the parent's start, the filters, simplification)
// and hangs under the loop of the level before that holds it.

// Where the offset of a loop of many segments lists a child: by the first
// site of the parent's diagram whose cell the child passes through, the
// diagram's point sites (the parent's vertices in order) before its
// segments. The key of a point is the site nearest to it: the parent's
// nearest segment (the first of equally near ones) and where on it.
struct SiteNearest {
  double distance2;
  double u;
  size_t segment;
};

// Segment i of the parent measured from the point, kept when nearer. Inline
// in the site index's loops, which call it for every point of a run and
// every segment gathered for it (path2axis_pattern_bench, pattern 1:
// 55.70 -> 55.45 M instructions).
[[gnu::always_inline]] inline void SiteConsider(const std::vector<POINT3_t>& parent, size_t i, const POINT3_t& point,
                                                SiteNearest* best) {
  const POINT3_t& a = parent[i];
  const POINT3_t& b = parent[i + 1];
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double u = length2 > 0.0 ? ((point.x - a.x) * dx + (point.y - a.y) * dy) / length2 : 0.0;
  u = std::clamp(u, 0.0, 1.0);
  const double ex = a.x + u * dx - point.x, ey = a.y + u * dy - point.y;
  const double distance2 = ex * ex + ey * ey;
  const bool tied = distance2 == best->distance2 && i < best->segment && best->segment < parent.size() - 1;
  if (distance2 < best->distance2 || tied) *best = {distance2, u, i};
}

// How far the range [lo1, hi1] lies from [lo2, hi2], 0 where they meet:
// std::max of a list, by two pairs, which compile to max instructions where
// the list's form took a branch on the zero (the site index's gathering of
// segments, path2axis_pattern_bench, pattern 1).
inline double RangeGap(double lo1, double hi1, double lo2, double hi2) {
  return std::max(std::max(lo1 - hi2, lo2 - hi1), 0.0);
}

// No segment measured (none nearer than DBL_MAX): key 0.
double SiteKeyOf(const SiteNearest& nearest, size_t segments) {
  constexpr double kAtEnd = 1e-9;
  if (nearest.segment >= segments) return 0.0;
  const double u = nearest.u;
  const size_t i = nearest.segment;
  if (u <= kAtEnd || u >= 1.0 - kAtEnd) return static_cast<double>(u <= kAtEnd ? i : (i + 1) % segments);
  return static_cast<double>(segments + i);
}

// The parent's segments filed in square cells by their boxes (about one and
// a half cells a segment: four made the filing cost more than the searches
// saved, path2axis_pattern_bench, pattern 1: 53.56 -> 53.39 M
// instructions), so that a point's nearest segment is looked for among
// those near it: every child point against every parent segment made the
// keys a sixth of BM_PocketPattern/1. Rings of cells round the point are
// searched until no segment outside them can come as near; the answer is
// that of measuring every segment.
class SiteIndex {
 public:
  explicit SiteIndex(const std::vector<POINT3_t>& parent) : parent_(parent), segments_(parent.size() - 1) {
    double box[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (const POINT3_t& p : parent) {
      box[0] = std::min(box[0], p.x);
      box[1] = std::min(box[1], p.y);
      box[2] = std::max(box[2], p.x);
      box[3] = std::max(box[3], p.y);
    }
    const double width = box[2] - box[0], height = box[3] - box[1];
    const double cells = kCellsPerSegment * static_cast<double>(segments_);
    cell_ = std::max(std::sqrt(width * height / cells), std::max(width, height) / cells);
    measurable_ = std::all_of(parent.begin(), parent.end(), [](const POINT3_t& p) {
      return std::fabs(p.x) <= kMeasurable && std::fabs(p.y) <= kMeasurable;
    });
    const double size = std::max({std::fabs(box[0]), std::fabs(box[1]), std::fabs(box[2]), std::fabs(box[3])});
    if (!(cell_ > 0.0) || !std::isfinite(cell_) || !std::isfinite(size) || segments_ > UINT32_MAX) return;
    slack_ = kSlack * size;
    x0_ = box[0];
    y0_ = box[1];
    nx_ = static_cast<int32_t>(std::min(width / cell_, cells)) + 1;
    ny_ = static_cast<int32_t>(std::min(height / cell_, cells)) + 1;
    const std::vector<VertexCells> vertexCells = CellsOfVertices();
    starts_.assign(static_cast<size_t>(nx_) * ny_ + 1, 0);
    ForEachEntry(vertexCells, [&](size_t cell, size_t) { ++starts_[cell + 1]; });
    size_t entries = 0;
    for (size_t c = 1; c < starts_.size(); ++c) {
      entries += starts_[c];
      starts_[c] = static_cast<uint32_t>(entries);
    }
    if (entries > UINT32_MAX) return;  // no grid: every segment measured
    items_.resize(entries);
    std::vector<uint32_t> fill(starts_.begin(), starts_.end() - 1);
    cellLeastKeys_.assign(starts_.size() - 1, static_cast<double>(SIZE_MAX));
    ForEachEntry(vertexCells, [&](size_t cell, size_t i) {
      items_[fill[cell]++] = static_cast<uint32_t>(i);
      cellLeastKeys_[cell] = std::min(cellLeastKeys_[cell], static_cast<double>(LeastKeyOfSegment(i)));
    });
    stamps_.assign(segments_, 0);
    gathered_.resize(segments_);
  }

  double CellSize() const { return cell_; }

  double Key(const POINT3_t& point) {
    SiteNearest best{DBL_MAX, 0.0, segments_};
    if (items_.empty() || !std::isfinite(point.x) || !std::isfinite(point.y)) {
      for (size_t i = 0; i < segments_; ++i) SiteConsider(parent_, i, point, &best);
      return SiteKeyOf(best, segments_);
    }
    ++query_;
    // The points come along the child: the last point's nearest segment,
    // measured first, bounds the cells to walk (the same answer, as of
    // equally near segments the first wins whatever the order).
    if (hint_ < segments_) {
      stamps_[hint_] = query_;
      SiteConsider(parent_, hint_, point, &best);
    }
    const int32_t cx = CellOf(point.x, x0_, nx_), cy = CellOf(point.y, y0_, ny_);
    const auto considerCell = [&](int32_t x, int32_t y) {
      if (x < 0 || x >= nx_) return;
      const size_t cell = static_cast<size_t>(y) * nx_ + x;
      for (size_t k = starts_[cell]; k < starts_[cell + 1]; ++k) {
        const size_t i = items_[k];
        if (stamps_[i] == query_) continue;
        stamps_[i] = query_;
        SiteConsider(parent_, i, point, &best);
      }
    };
    const double reach = best.segment < segments_ ? std::sqrt(best.distance2) + slack_ : DBL_MAX;
    if (reach <= kDirectCells * cell_) {
      const int32_t x0 = CellOf(point.x - reach, x0_, nx_), x1 = CellOf(point.x + reach, x0_, nx_);
      const int32_t y0 = CellOf(point.y - reach, y0_, ny_), y1 = CellOf(point.y + reach, y0_, ny_);
      for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) considerCell(x, y);
      }
      hint_ = best.segment;
      return SiteKeyOf(best, segments_);
    }
    for (int32_t ring = 0;; ++ring) {
      for (int32_t y = std::max(cy - ring, 0); y <= std::min(cy + ring, ny_ - 1); ++y) {
        if (y == cy - ring || y == cy + ring) {
          for (int32_t x = cx - ring; x <= cx + ring; ++x) considerCell(x, y);
        } else {
          considerCell(cx - ring, y);
          considerCell(cx + ring, y);
        }
      }
      const bool coversAll = cx - ring <= 0 && cy - ring <= 0 && cx + ring >= nx_ - 1 && cy + ring >= ny_ - 1;
      if (coversAll || (best.segment < segments_ && ring * cell_ > std::sqrt(best.distance2) + slack_)) break;
    }
    hint_ = best.segment;
    return SiteKeyOf(best, segments_);
  }

  // The least key of points that follow one another within a cell's width:
  // the segments of the cells within reach of them all are gathered once
  // and each point measures those (the cell walk of every point was most
  // of the keys' work). The reach of a point is its distance to the last
  // point's nearest segment, as in Key; every segment nearer is gathered,
  // and of equally near segments the first wins whatever the order, so the
  // keys are Key's. Keys at or above `below` do not count: a run whose
  // gathered segments all key at or above it is not measured, but for its
  // last point, the next run's hint (most runs of a child once its least
  // key is known; path2axis_pattern_bench).
  double LeastKeyOfRun(const POINT3_t* points, size_t count, double below) {
    double least = DBL_MAX;
    size_t k = 0;
    // Without a hint or a grid, or for points that are not finite, point by point.
    for (; k < count && (hint_ >= segments_ || items_.empty()); ++k) least = std::min(least, Key(points[k]));
    if (k == count) return least;
    double box[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    // The reach is the largest of the points' sqrt(distance2) + slack_ (from
    // DBL_MAX on after a point that is not finite): the rounded root and sum
    // never shrink as the square grows, so the root of the largest square
    // gives it, one root a run (path2axis_pattern_bench). -1: no square yet.
    double farthest2 = -1.0;
    bool finite = true;
    for (size_t j = k; j < count; ++j) {
      const POINT3_t& point = points[j];
      if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
        finite = false;
        farthest2 = -1.0;
      }
      SiteNearest hinted{DBL_MAX, 0.0, segments_};
      SiteConsider(parent_, hint_, point, &hinted);
      farthest2 = std::max(farthest2, hinted.distance2);
      box[0] = std::min(box[0], point.x);
      box[1] = std::min(box[1], point.y);
      box[2] = std::max(box[2], point.x);
      box[3] = std::max(box[3], point.y);
    }
    const double farthest = farthest2 >= 0.0 ? std::sqrt(farthest2) + slack_ : 0.0;
    const double reach = finite ? farthest : std::max(DBL_MAX, farthest);
    if (!(reach <= kDirectCells * cell_)) {
      for (; k < count; ++k) least = std::min(least, Key(points[k]));
      return least;
    }
    // Most runs key no lower than the child's least key so far, which the
    // least keys of the cells within reach show without gathering their
    // segments (path2axis_pattern_bench, pattern 1): the run is not
    // measured. The next run's hint is found by walking along the parent
    // from the hint while the segments come nearer to the last point: a
    // hint only bounds the search, whose answers are those of measuring
    // every segment.
    if (CellsCannotKeyBelow(box, reach, std::min(below, least))) {
      const SiteNearest along = NearerAlong(hint_, points[count - 1]);
      if (along.distance2 <= kWalkedHintCells * kWalkedHintCells * cell_ * cell_) {
        hint_ = along.segment;
        return least;
      }
    }
    gatheredCount_ = GatherSegmentsNear(box, reach);
    if (CannotKeyBelow(box, std::min(below, least))) {
      SiteNearest best{DBL_MAX, 0.0, segments_};
      for (size_t g = 0; g < gatheredCount_; ++g) SiteConsider(parent_, gathered_[g], points[count - 1], &best);
      hint_ = best.segment;
      return least;
    }
    for (; k < count; ++k) {
      SiteNearest best{DBL_MAX, 0.0, segments_};
      for (size_t g = 0; g < gatheredCount_; ++g) SiteConsider(parent_, gathered_[g], points[k], &best);
      hint_ = best.segment;
      least = std::min(least, SiteKeyOf(best, segments_));
    }
    return least;
  }

 private:
  static constexpr double kCellsPerSegment = 1.5;
  // Rounding of the cell bounds stays far below this fraction of the
  // coordinates' size.
  static constexpr double kSlack = 1e-8;
  // A point whose hint is no farther than this many cells walks the cells
  // within it; a farther one searches rings of cells.
  static constexpr double kDirectCells = 8.0;
  // A hint found by walking along the parent is kept when no farther than
  // this many cells; a farther one may be a nearest of the walk only, which
  // would widen the next runs' searches, and the run is gathered instead.
  static constexpr double kWalkedHintCells = 2.0;
  // Coordinates within this size square and sum without overflow.
  static constexpr double kMeasurable = 1e150;

  // Files in gathered_ every segment whose box lies within reach of the
  // points' box (the others are farther from each point than its hint), in
  // the order of the cells, row by row; returns how many. A row's cells are
  // filed one after another, so their entries are one range; a segment is
  // kept by a count that steps or not rather than by a branch, which went
  // either way for the segments met (path2axis_pattern_bench, pattern 1).
  // Each segment is written once at most: the room for every segment holds
  // the writes.
  size_t GatherSegmentsNear(const double box[4], double reach) {
    const uint32_t query = ++query_;
    uint32_t* const stamps = stamps_.data();
    uint32_t* const gathered = gathered_.data();
    const POINT3_t* const parent = parent_.data();
    const double reach2 = reach * reach;
    size_t count = 0;
    const int32_t x0 = CellOf(box[0] - reach, x0_, nx_), x1 = CellOf(box[2] + reach, x0_, nx_);
    const int32_t y0 = CellOf(box[1] - reach, y0_, ny_), y1 = CellOf(box[3] + reach, y0_, ny_);
    for (int32_t y = y0; y <= y1; ++y) {
      const size_t row = static_cast<size_t>(y) * nx_;
      const size_t last = starts_[row + x1 + 1];
      for (size_t e = starts_[row + x0]; e < last; ++e) {
        const uint32_t i = items_[e];
        if (stamps[i] == query) continue;
        stamps[i] = query;
        const POINT3_t& a = parent[i];
        const POINT3_t& b = parent[i + 1];
        const double dx = RangeGap(std::min(a.x, b.x), std::max(a.x, b.x), box[0], box[2]);
        const double dy = RangeGap(std::min(a.y, b.y), std::max(a.y, b.y), box[1], box[3]);
        const bool near = !(dx > reach) & !(dy > reach) & !(dx * dx + dy * dy > reach2);
        gathered[count] = i;
        count += near ? 1 : 0;
      }
    }
    return count;
  }

  // The least key a nearest point on segment i can have: its start, or the
  // first vertex for the end of the last segment.
  size_t LeastKeyOfSegment(size_t i) const { return i + 1 == segments_ ? 0 : i; }

  // Whether no point of the box keys below `below` among the gathered
  // segments: each point's nearest is one of them, found when every
  // distance is a number (finite segments and points, squares that cannot
  // overflow; else the point keys 0).
  bool CannotKeyBelow(const double box[4], double below) const {
    if (gatheredCount_ == 0 || !measurable_) return false;
    for (int32_t c = 0; c < 4; ++c) {
      if (!(std::fabs(box[c]) <= kMeasurable)) return false;
    }
    return std::all_of(gathered_.begin(), gathered_.begin() + static_cast<std::ptrdiff_t>(gatheredCount_),
                       [&](size_t i) { return static_cast<double>(LeastKeyOfSegment(i)) >= below; });
  }

  // From segment i, the segments along the parent (a closed loop) either
  // way while each comes nearer to the point than the last: the nearest met.
  SiteNearest NearerAlong(size_t i, const POINT3_t& point) const {
    constexpr int32_t kMostSteps = 32;
    SiteNearest best{DBL_MAX, 0.0, segments_};
    SiteConsider(parent_, i, point, &best);
    if (best.segment >= segments_) return best;
    for (const bool forward : {true, false}) {
      for (int32_t step = 0; step < kMostSteps; ++step) {
        const size_t at = best.segment;
        const size_t next = forward ? (at + 1 == segments_ ? 0 : at + 1) : (at == 0 ? segments_ - 1 : at - 1);
        SiteNearest trial{DBL_MAX, 0.0, segments_};
        SiteConsider(parent_, next, point, &trial);
        if (!(trial.distance2 < best.distance2)) break;
        best = trial;
      }
    }
    return best;
  }

  // Whether no point of the box keys below `below` by the least keys of
  // the cells within reach of it: the segments CannotKeyBelow would look at
  // are among theirs, and one of them at least is gathered (the hint, no
  // farther than the reach from any point).
  bool CellsCannotKeyBelow(const double box[4], double reach, double below) const {
    if (!measurable_) return false;
    for (int32_t c = 0; c < 4; ++c) {
      if (!(std::fabs(box[c]) <= kMeasurable)) return false;
    }
    const int32_t x0 = CellOf(box[0] - reach, x0_, nx_), x1 = CellOf(box[2] + reach, x0_, nx_);
    const int32_t y0 = CellOf(box[1] - reach, y0_, ny_), y1 = CellOf(box[3] + reach, y0_, ny_);
    for (int32_t y = y0; y <= y1; ++y) {
      const double* const keys = cellLeastKeys_.data() + static_cast<size_t>(y) * nx_;
      double least = DBL_MAX;
      for (int32_t x = x0; x <= x1; ++x) least = std::min(least, keys[x]);
      if (!(least >= below)) return false;
    }
    return true;
  }

  int32_t CellOf(double value, double origin, int32_t cells) const {
    const double index = std::floor((value - origin) / cell_);
    return static_cast<int32_t>(std::clamp(index, 0.0, static_cast<double>(cells - 1)));
  }

  // The cells of a vertex's coordinates less and plus the slack.
  struct VertexCells {
    int32_t x0, y0, x1, y1;
  };

  // The cells of every parent vertex. CellOf never decreases as its value
  // grows, nor does the rounded difference or sum with the slack, so the
  // cells of a segment's box are the least and largest of its two
  // vertices' cells: each vertex is placed once, not once for each of its
  // segments and each pass over them (3 % of the children's ordering
  // work, path2axis_pattern_bench).
  std::vector<VertexCells> CellsOfVertices() const {
    std::vector<VertexCells> cells;
    cells.reserve(parent_.size());
    for (const POINT3_t& p : parent_) {
      cells.push_back({CellOf(p.x - slack_, x0_, nx_), CellOf(p.y - slack_, y0_, ny_), CellOf(p.x + slack_, x0_, nx_),
                       CellOf(p.y + slack_, y0_, ny_)});
    }
    return cells;
  }

  // Calls enter(cell, segment) for every cell of every segment's box, in
  // segment order.
  template <class Enter>
  void ForEachEntry(const std::vector<VertexCells>& cells, Enter enter) const {
    for (size_t i = 0; i < segments_; ++i) {
      const VertexCells& a = cells[i];
      const VertexCells& b = cells[i + 1];
      const int32_t x0 = std::min(a.x0, b.x0), y0 = std::min(a.y0, b.y0);
      const int32_t x1 = std::max(a.x1, b.x1), y1 = std::max(a.y1, b.y1);
      for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) enter(static_cast<size_t>(y) * nx_ + x, i);
      }
    }
  }

  const std::vector<POINT3_t>& parent_;
  size_t segments_;
  double x0_ = 0.0, y0_ = 0.0, cell_ = 0.0, slack_ = 0.0;
  int32_t nx_ = 0, ny_ = 0;
  // Cells' ranges of entries and the entries' segments, in 32 bits (the
  // index of a parent of more segments, or entries, measures every segment):
  // half the memory to clear, fill and walk of size_t's
  // (path2axis_pattern_bench, pattern 1).
  std::vector<uint32_t> starts_, items_;
  // The least LeastKeyOfSegment of each cell's segments, SIZE_MAX for none,
  // noted as the cells are filed: the runs' checks read a row of cells as
  // one range, where they read a cell's range and its entries from two
  // tables (path2axis_pattern_bench, pattern 1: 54.33 -> 54.23 M
  // instructions, 76.66 -> 76.57 M estimated cycles).
  std::vector<double> cellLeastKeys_;
  std::vector<uint32_t> stamps_;
  std::vector<uint32_t> gathered_;  // room for every segment, the first gatheredCount_ in use
  size_t gatheredCount_ = 0;
  uint32_t query_ = 0;
  size_t hint_ = SIZE_MAX;  // the last point's nearest segment
  bool measurable_ = false;  // every parent coordinate within kMeasurable
};

// The parent's vertices in order, the sites of the keys.
std::vector<POINT3_t> SiteVertices(const TRACE_t* parent) {
  std::vector<POINT3_t> sites;
  TraceForEachVertex(parent, [&](TRACEVERTEX_t& vertex) { sites.push_back(TraceVertexPoint(&vertex)); });
  return sites;
}

// Points of a child taken together: at most this many, within this share of
// a cell of the index in each direction.
constexpr size_t kRunPoints = 16;
constexpr double kRunCells = 0.5;

// The child's key: the least key of its vertices and segment midpoints,
// taken in runs of points near one another.
double ChildKey(SiteIndex* sites, const TRACE_t* child) {
  double key = DBL_MAX;
  POINT3_t run[kRunPoints];
  size_t count = 0;
  double box[4] = {0.0, 0.0, 0.0, 0.0};
  const double width = kRunCells * sites->CellSize();
  auto add = [&](const POINT3_t& point) {
    const double grown[4] = {std::min(box[0], point.x), std::min(box[1], point.y), std::max(box[2], point.x),
                             std::max(box[3], point.y)};
    if (count > 0 && (count == kRunPoints || !(grown[2] - grown[0] <= width && grown[3] - grown[1] <= width))) {
      key = std::min(key, sites->LeastKeyOfRun(run, count, key));
      count = 0;
    }
    if (count == 0) {
      box[0] = box[2] = point.x;
      box[1] = box[3] = point.y;
    } else {
      std::copy(grown, grown + 4, box);
    }
    run[count++] = point;
  };
  POINT3_t previous{};
  bool started = false;
  TraceForEachVertex(child, [&](TRACEVERTEX_t& vertex) {
    const POINT3_t point = TraceVertexPoint(&vertex);
    if (started) add({0.5 * (previous.x + point.x), 0.5 * (previous.y + point.y), point.z});
    add(point);
    previous = point;
    started = true;
  });
  if (count > 0) key = std::min(key, sites->LeastKeyOfRun(run, count, key));
  return key;
}

// Sorts the loops a parent split into as the offset of the parent by one
// step lists them (the order the linking and the start alignment follow).
// A parent of many segments lists them by its diagram's sites (ChildKey);
// for a smaller one (the offset may take the direct way) each loop takes the
// place of the step's loop it lies along (the least farthest distance of its
// probed vertices).
constexpr size_t kOrderProbes = 32;
constexpr int32_t kKeyedOrderSegments = 48;
[[nodiscard]] int32_t OrderChildren(const NestSettings& settings, const TRACE_t* parent, TraceListPtr* children) {
  if (TraceListCount(children->get()) < 2) return 0;
  if (TraceSegmentCountUpTo(parent, kKeyedOrderSegments + 1) > kKeyedOrderSegments) {
    const std::vector<POINT3_t> sites = SiteVertices(parent);
    SiteIndex index(sites);
    std::vector<std::pair<double, TRACELISTNODE_t*>> keyed;
    TRACELISTNODE_t* head = children->release();
    while (head != nullptr) {
      TRACELISTNODE_t* node = nullptr;
      BsListPopFirst(&head, &node);
      keyed.emplace_back(ChildKey(&index, node->trace), node);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
    for (auto& entry : keyed) BsListAppend(entry.second, &head);
    children->reset(head);
    return 0;
  }
  TraceListPtr reference;
  ERR_PASS(TraceOffsetTrace(TRACEOFFSET_LEFT, settings.step, settings.tolerance, settings.maxSimplify, parent,
                            OwnedOut(reference), nullptr));
  std::vector<const TRACE_t*> places;
  (void)TraceListForEach(reference.get(), [&](TRACELISTNODE_t* node) { places.push_back(node->trace); });
  std::vector<std::pair<size_t, TRACELISTNODE_t*>> ranked;
  TRACELISTNODE_t* head = children->release();
  while (head != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(&head, &node);
    // Some of the loop's vertices spread along it: the loops meet near the
    // starts, all restarted near the parent's start.
    std::vector<POINT3_t> probes;
    TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& vertex) { probes.push_back(TraceVertexPoint(&vertex)); });
    const size_t stride = std::max<size_t>(1, probes.size() / kOrderProbes);
    size_t place = places.size();
    double best = DBL_MAX;
    for (size_t i = 0; i < places.size(); ++i) {
      double farthest = 0.0;
      for (size_t k = 0; k < probes.size() && farthest < best; k += stride) {
        farthest = std::max(farthest, TraceClosestXY(&probes[k], places[i]).distance);
      }
      if (farthest < best) {
        best = farthest;
        place = i;
      }
    }
    ranked.emplace_back(place, node);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  for (auto& entry : ranked) BsListAppend(entry.second, &head);
  children->reset(head);
  return 0;
}

// Whether no vertex of one loop lies within reach (XY) of a vertex of
// another: the vertices by x, each measured against those after it within
// reach in x. False also for a loop without a trace, one of fewer than two
// segments, or when the measures would run past a budget (loops that touch
// along long straight runs).
constexpr int64_t kApartPairBudget = 1 << 20;
bool LoopsApart(double reach, TRACELISTNODE_t* loops) {
  struct Vertex {
    double x, y;
    int32_t loop;
  };
  std::vector<Vertex> vertices;
  int32_t loop = 0;
  bool usable = true;
  (void)TraceListForEach(loops, [&](TRACELISTNODE_t* node) {
    if (node->trace == nullptr || TraceSegmentCountUpTo(node->trace, 2) < 2) {
      usable = false;
      return;
    }
    TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& vertex) { vertices.push_back({vertex.x, vertex.y, loop}); });
    ++loop;
  });
  if (!usable) return false;
  for (const Vertex& v : vertices) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) return false;
  }
  std::sort(vertices.begin(), vertices.end(), [](const Vertex& a, const Vertex& b) { return a.x < b.x; });
  int64_t pairs = 0;
  for (size_t i = 0; i < vertices.size(); ++i) {
    for (size_t j = i + 1; j < vertices.size() && vertices[j].x - vertices[i].x <= reach; ++j) {
      if (++pairs > kApartPairBudget) return false;
      if (vertices[j].loop == vertices[i].loop) continue;
      if (std::hypot(vertices[j].x - vertices[i].x, vertices[j].y - vertices[i].y) <= reach) return false;
    }
  }
  return true;
}

// The clean-up of the list, flat arcs as the tessellation's chords for
// chordTol not above 0, else as few as keep within chordTol of the arc.
[[nodiscard]] int32_t CleanupLoop(double tolerance, double chordTol, TraceListPtr* loops) {
  if (chordTol > 0.0) {
    ERR_PASS(TraceOffsetVoronoiCleanupFewChords(tolerance, chordTol, OwnedOut(*loops)));
  } else {
    ERR_PASS(TraceOffsetVoronoiCleanup(tolerance, OwnedOut(*loops)));
  }
  return 0;
}

// TraceOffsetVoronoiCleanup of the loops. It cuts every loop at its arcs and
// joins a piece's end to a start nearer than the tolerance; pieces end at
// their loop's vertices, so loops of two segments or more whose vertices lie
// well apart join only within themselves, and each is cleaned up alone,
// where a single loop takes the clean-up's one-pass way. Same result.
[[nodiscard]] int32_t CleanupLoops(double tolerance, double chordTol, TraceListPtr* loops) {
  if (!*loops) return 0;
  if (BsListNext(loops->get()) == loops->get() || !LoopsApart(2.0 * tolerance, loops->get())) {
    ERR_PASS(CleanupLoop(tolerance, chordTol, loops));
    return 0;
  }
  TraceListPtr cleaned;
  while (*loops) {
    TraceListPtr loop = OwnedTraceListPopFirst(loops);
    ERR_PASS(CleanupLoop(tolerance, chordTol, &loop));
    OwnedTraceListConcat(&loop, &cleaned);
  }
  *loops = std::move(cleaned);
  return 0;
}

// Share of min(tolerance, simplification tolerance) the chords of a flat
// arc may stray from it: the loops are simplified at the latter anyway, so
// the many chords the tessellation made only slowed the filters and later
// steps, which walk every vertex.
constexpr double kChordShareOfSimplify = 0.25;

// The offset filter's tests that still tell something on loops read from
// the diagram below the first step (TraceOffsetFilterResultsCCW without its
// distance and nesting tests): clockwise loops and loops as large as the
// parent go. The loops of one level never hold one another (the region has
// no holes), and each lies wholly in the parent that holds its start, a step
// inside it. Taken with the area range and the open loops' removal before
// it (TraceListKeepAreaRange above minArea, TraceListRemoveOpen), from one
// walk of each loop: the walks tessellate the loops' arcs, three times a
// loop before (path2axis_pattern_bench). The same loops stay.
[[nodiscard]] int32_t KeepTurningLoops(double minArea, double parentArea, TraceListPtr* loops) {
  ERR_PASS(OwnedTraceListFilter(loops, [&](TRACELISTNODE_t* node, int32_t* verdict) -> int32_t {
    double area = 0.0;
    int32_t orientation = 0;
    const bool measured =
        TraceIsClosedXY(node->trace) != 0 && TraceAreaAndOrientation(node->trace, &area, &orientation) >= 0;
    *verdict = measured && area > minArea && orientation != -1 && area < parentArea ? 1 : 0;
    return 0;
  }));
  return 0;
}

// The area of each loop a level kept, by its trace: the area range that
// ends the level measured them, and the next level wants them as its
// parents' areas (measured again they were a tenth of the nest's area
// work, path2axis_pattern_bench).
using LoopAreas = std::vector<std::pair<const TRACE_t*, double>>;

// TraceListKeepAreaRange(minArea, &maxArea) of the loops, noting the area
// of each loop kept.
[[nodiscard]] int32_t KeepAreaRangeNoting(double minArea, double maxArea, TraceListPtr* loops, LoopAreas* kept) {
  ERR_PASS(OwnedTraceListFilter(loops, [&](TRACELISTNODE_t* node, int32_t* verdict) -> int32_t {
    double area = 0.0;
    const bool inRange =
        TraceIsClosedXY(node->trace) != 0 && TraceArea(node->trace, &area) >= 0 && area > minArea && area <= maxArea;
    *verdict = inRange ? 1 : 0;
    if (inRange) kept->emplace_back(node->trace, area);
    return 0;
  }));
  return 0;
}

// The area noted for the trace (the notes sorted by trace); false when none is.
bool NotedArea(const LoopAreas& sorted, const TRACE_t* trace, double* area) {
  const auto at = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(trace, -DBL_MAX));
  if (at == sorted.end() || at->first != trace) return false;
  *area = at->second;
  return true;
}

// What the offset of the parent by one step does to its loops after the
// diagram: clean-up (flat arcs as few chords), restart near the parent's
// start, the filters of the offset, then the nesting step's simplification
// and area range. A parent read from the same diagram (parentRead) needs no
// distance filter: every point at k steps from the diagram's loop lies one
// step from the loop at k - 1 steps that holds it (its way to the nearest
// wall crosses that loop one step before the wall's), within the chords'
// and simplification's few hundredths of the tolerance. The top loop is
// still filtered: the diagram is of its simplified, untangled copy.
// parentArea is the parent's TraceArea and parentSide its TraceSideFlag,
// which its loops take; the areas of the loops kept are added to keptAreas.
[[nodiscard]] int32_t FinishChildren(const NestSettings& settings, double simpTol, bool parentRead,
                                     const TRACE_t* parent, double parentArea, int32_t parentSide,
                                     TraceListPtr* loops, LoopAreas* keptAreas) {
  const double tolerance = settings.tolerance;
  ERR_PASS(CleanupLoops(tolerance, kChordShareOfSimplify * std::min(tolerance, simpTol), loops));
  if (*loops) ERR_PASS(TraceListCloseGaps(tolerance, loops->get()));
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, parent, &start, nullptr));
  ERR_PASS(TraceListForEach(loops->get(), [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    return TraceSetStartNearPoint(0, &start, node->trace);
  }));
  if (parentSide != 0) TraceListSetVertexFlags(parentSide, loops->get());
  const double minArea = std::max(simpTol * simpTol, TraceOffsetMinArea());
  if (parentRead) {
    // The distance filter dropped open loops too.
    if (*loops) ERR_PASS(KeepTurningLoops(minArea, parentArea, loops));
  } else {
    ERR_PASS(TraceListKeepAreaRange(minArea, nullptr, OwnedOut(*loops)));
    if (*loops) ERR_PASS(TraceOffsetFilterResultsCCW(&settings.step, tolerance, parent, OwnedOut(*loops)));
  }
  if (*loops) ERR_PASS(TraceListRemoveOpen(OwnedOut(*loops)));
  if (*loops && settings.maxSimplify != nullptr) {
    ERR_PASS(TraceListSimplify(*settings.maxSimplify, nullptr, nullptr, OwnedOut(*loops)));
  }
  if (*loops) ERR_PASS(KeepAreaRangeNoting(MinArea(tolerance), parentArea, loops, keptAreas));
  ERR_PASS(OrderChildren(settings, parent, loops));
  return 0;
}

// One parent of a level and the loops of the next level it holds.
struct LevelParent {
  TRACENEST_t* node;
  double area;   // TraceArea of its trace
  bool offsets;  // large enough for its offset to give loops
  bool boxed;    // box taken
  BOX_t box;     // of its trace
  TraceListPtr children;
};

// Hands every loop to the first parent that holds its start
// (TracePointInside); loops no parent holds (their parent was dropped) are
// freed. Each parent's box is taken once for all the loops tested against
// it, not by every test; the test passes over a start outside that box at
// once, so the loops' own boxes (costly with arcs), whose misses passed over
// the same parents before, are not taken (path2axis_pattern_bench).
[[nodiscard]] int32_t SortToParents(TraceListPtr* loops, std::vector<LevelParent>* parents) {
  while (*loops) {
    TraceListPtr loop = OwnedTraceListPopFirst(loops);
    POINT3_t point{};
    ERR_PASS(TraceGetEnds(0, loop->trace, &point, nullptr));
    for (LevelParent& parent : *parents) {
      if (!parent.offsets) continue;
      if (!parent.boxed) {
        parent.box = BoxOf(parent.node->trace);
        parent.boxed = true;
      }
      int32_t location = 0;
      ERR_PASS(TracePointInsideOfBox(&point, parent.node->trace, &parent.box, &location));
      if (location == 0) continue;
      OwnedTraceListConcat(&loop, &parent.children);
      break;
    }
  }
  return 0;
}

// The nested offsets below the top loop, read from the diagram of its copy.
[[nodiscard]] int32_t NestFromDiagram(const NestSettings& settings, double simpTol, const TRACE_t* copy,
                                      VRONICONTEXT_t* context, TRACENEST_t* top) {
  const double parentMinArea = std::max(simpTol * simpTol, TraceOffsetMinArea());
  // A side flag of the top loop is set on every vertex of the loops of each
  // level, which keep it as parents (the simplification only removes
  // vertices): only without one is each parent walked for its own
  // (path2axis_pattern_bench).
  const int32_t topSide = TraceSideFlag(top->trace);
  std::vector<TRACENEST_t*> level{top};
  LoopAreas areas;  // of the loops of the level, noted as the level before kept them
  for (int32_t k = 1; !level.empty(); ++k) {
    std::vector<LevelParent> parents;
    std::sort(areas.begin(), areas.end());
    for (TRACENEST_t* node : level) {
      double area = 0.0;
      if (!NotedArea(areas, node->trace, &area)) ERR_PASS(TraceArea(node->trace, &area));
      parents.push_back({node, area, area >= parentMinArea, false, BOX_t{}, TraceListPtr()});
    }
    TraceListPtr loops;
    ERR_PASS(VroniOffsetClosedTraceOnDiagram(context, TRACEOFFSET_LEFT, k * settings.step, settings.tolerance,
                                             settings.tolerance, copy, OwnedOut(loops)));
    ERR_PASS(SortToParents(&loops, &parents));
    level.clear();
    areas.clear();
    for (LevelParent& parent : parents) {
      if (!parent.children) continue;
      const int32_t side = topSide != 0 ? topSide : TraceSideFlag(parent.node->trace);
      ERR_PASS(FinishChildren(settings, simpTol, k > 1, parent.node->trace, parent.area, side, &parent.children,
                              &areas));
      while (parent.children) {
        TraceListPtr node = OwnedTraceListPopFirst(&parent.children);
        if (TraceIsClosedXY(node->trace) == 0) continue;
        TRACENEST_t* child = nullptr;
        ERR_PASS(TraceNestCreate(node->trace, &child));
        node->trace = nullptr;
        BsListAppend(child, &parent.node->children);
        level.push_back(child);
      }
    }
  }
  return 0;
}

// TracePocketingOffsetNest on a top level without islands, each top loop's
// nest read from one diagram, or copied from the cache when an earlier
// level's loop was the same; a loop whose diagram cannot be built is offset
// step by step.
[[nodiscard]] int32_t OffsetNestByDiagram(const NestSettings& settings, TRACEPOCKETINGCACHE_t* cache,
                                          TRACENEST_t* loops) {
  const double simpTol = TraceOffsetSimplifyTol(settings.tolerance, settings.maxSimplify);
  const TRACEPOCKETINGKEY_t key{settings.directionFlag, settings.uncutCheck, settings.toolRadius,
                                settings.step,          settings.tolerance,  settings.maxSimplify};
  return TraceListForEach(loops, [&](TRACENEST_t* top) -> int32_t {
    if (top->trace == nullptr) return 0;
    int32_t found = 0;
    ERR_PASS(TracePocketingCacheFetch(cache, &key, top, &found));
    if (found != 0) return 0;
    TracePtr copy;
    ERR_PASS(TraceOffsetWorkingCopy(settings.maxSimplify != nullptr ? &simpTol : nullptr, top->trace,
                                    OwnedOut(copy)));
    double area = 0.0;
    if (TraceArea(copy.get(), &area) != 0 || area < std::max(simpTol * simpTol, TraceOffsetMinArea())) return 0;
    int32_t orientation = 0;
    ERR_PASS(Orientation(copy.get(), &orientation));
    VRONICONTEXT_t* context = nullptr;
    if (orientation != 1 ||
        VroniDiagramOfClosedTrace(copy.get(), 2.0 * settings.step, settings.tolerance, &context) != 0) {
      return OffsetLoopsStepByStep(settings, top);
    }
    const int32_t status = NestFromDiagram(settings, simpTol, copy.get(), context, top);
    VroniFreeContext(&context);
    ERR_PASS(status);
    ERR_PASS(TracePocketingCacheStore(cache, &key, top));
    return 0;
  });
}
}  // namespace

// ---- Nested offsets --------------------------------------------------------

int32_t TracePocketingOffsetNest(int32_t directionFlag, int32_t uncutCheck, double toolRadius, int32_t reverseMode,
                                 double step, double tolerance, const double* maxSimplify, const double* roundRadius,
                                 ARRAY_t* crossings, TRACELISTNODE_t** islands, TRACENEST_t* loops) {
  // Any positive step offsets, so a tiny one would nest without end.
  if (!(step >= TRACEPOCKETING_MIN_STEP) || crossings == nullptr || islands == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const NestSettings settings{directionFlag, uncutCheck,  toolRadius, step,     tolerance,
                              maxSimplify,   roundRadius, crossings,  islands};
  ERR_PASS(OffsetSiblingsStepByStep(settings, loops));
  return 0;
}

namespace {

// TracePocketingBuildPassSets; byDiagram reads the nest of a region without
// islands, uncut check or rounding from one diagram (OffsetNestByDiagram).
[[nodiscard]] int32_t BuildPassSets(bool byDiagram, TRACEPOCKETINGCACHE_t* cache, int32_t directionFlag,
                                    int32_t uncutCheck, double toolRadius, int32_t keepIslandLoops, int32_t reverseMode,
                                    double step, double tolerance, const double* maxSimplify, const double* roundRadius,
                                    TRACENEST_t* region, TRACENEST_t* islands, TRACENEST_t** passSets) {
  if (region == nullptr || passSets == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(step >= TRACEPOCKETING_MIN_STEP)) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* const boundary = region->trace;
  if (boundary == nullptr) {
    TraceTreeFree(passSets);
    return 0;
  }
  int32_t orientation = 0;
  ERR_PASS(Orientation(boundary, &orientation));
  // A clockwise boundary runs counter-clockwise for the call only.
  struct Restore {
    TRACE_t* trace;
    ~Restore() {
      if (trace != nullptr) RingReverse(trace);
    }
  } restore{orientation == -1 ? boundary : nullptr};
  if (orientation == -1) RingReverse(boundary);

  ARRAY_t* madeArray = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingsCapacity, kCrossingsCapacity, &madeArray));
  ArrayPtr crossings(madeArray);
  TraceListPtr workIslands;
  NestPtr islandLoops;
  ERR_PASS(TraceListForEach(islands, [&](TRACENEST_t* island) -> int32_t {
    if (island->trace == nullptr) return 0;
    int32_t turn = 0;
    ERR_PASS(Orientation(island->trace, &turn));
    if (turn == 1) RingReverse(island->trace);
    TracePtr copy;
    ERR_PASS(SideCopy(island->trace, &copy));
    ERR_PASS(OwnedTraceListAppend(&copy, &workIslands));
    if (keepIslandLoops != 0) {
      ERR_PASS(SideCopy(island->trace, &copy));
      TRACENEST_t* node = nullptr;
      ERR_PASS(TraceNestCreate(copy.get(), &node));
      (void)copy.release();
      node->nestFlags |= TRACEPOCKETING_START_FIXED;
      TRACENEST_t* head = islandLoops.release();
      BsListAppend(node, &head);
      islandLoops.reset(head);
    }
    return 0;
  }));

  TracePtr boundaryCopy;
  ERR_PASS(SideCopy(boundary, &boundaryCopy));
  double area = 0.0;
  ERR_PASS(TraceArea(boundaryCopy.get(), &area));
  NestPtr forest;
  if (area > MinArea(tolerance)) {
    TraceListPtr top;
    ERR_PASS(OwnedTraceListAppend(&boundaryCopy, &top));
    if (roundRadius != nullptr) ERR_PASS(TraceRoundTraceList(tolerance, *roundRadius, crossings.get(), OwnedOut(top)));
    while (top) {
      TraceListPtr node = OwnedTraceListPopFirst(&top);
      if (TraceIsClosedXY(node->trace) == 0) continue;
      TRACENEST_t* loop = nullptr;
      ERR_PASS(TraceNestCreate(node->trace, &loop));
      node->trace = nullptr;
      TRACENEST_t* head = forest.release();
      BsListAppend(loop, &head);
      forest.reset(head);
    }
    if (forest && byDiagram && !workIslands && uncutCheck == 0 && roundRadius == nullptr) {
      TRACELISTNODE_t* noIslands = nullptr;
      const NestSettings settings{directionFlag, uncutCheck,  toolRadius,    step,       tolerance,
                                  maxSimplify,   roundRadius, crossings.get(), &noIslands};
      ERR_PASS(OffsetNestByDiagram(settings, cache, forest.get()));
    } else if (forest) {
      TRACELISTNODE_t* islandList = workIslands.release();
      const int32_t status = TracePocketingOffsetNest(directionFlag, uncutCheck, toolRadius, reverseMode, step,
                                                      tolerance, maxSimplify, roundRadius, crossings.get(),
                                                      &islandList, forest.get());
      workIslands.reset(islandList);
      ERR_PASS(status);
    }
    TahNestReverseTraces(reverseMode, 0, forest.get());
    if (directionFlag == 1) TraceNestReverseAll(forest.get());
    if (reverseMode == 0 || reverseMode == 1) TahNestReverseTraces(reverseMode, 0, islandLoops.get());
    TRACENEST_t* head = forest.release();
    BsListConcat(islandLoops.release(), &head);
    forest.reset(head);
  }
  TraceTreeFree(passSets);
  *passSets = forest.release();
  return 0;
}

}  // namespace

int32_t TracePocketingBuildPassSets(int32_t directionFlag, int32_t uncutCheck, double toolRadius,
                                    int32_t keepIslandLoops, int32_t reverseMode, double step, double tolerance,
                                    const double* maxSimplify, const double* roundRadius, TRACENEST_t* region,
                                    TRACENEST_t* islands, TRACENEST_t** passSets) {
  ERR_PASS(BuildPassSets(false, nullptr, directionFlag, uncutCheck, toolRadius, keepIslandLoops, reverseMode, step,
                         tolerance, maxSimplify, roundRadius, region, islands, passSets));
  return 0;
}

int32_t TracePocketingBridgeQuad(double halfWidth, const POINT3_t* a, const POINT3_t* b, TRACELISTNODE_t** node) {
  if (a == nullptr || b == nullptr || node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (Vec3DistanceXY(*a, *b) < halfWidth) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t along = MathSub(*a, *b);
  const POINT3_t u = MathScale(along, 1.0 / MathLength(along));
  const POINT3_t n{u.y, -u.x, 0.0};
  const double w = halfWidth;
  const POINT3_t corners[4] = {
      MathAdd(Vec3AddScaled(*a, w, u), MathScale(n, w)),
      MathAdd(Vec3AddScaled(*b, -w, u), MathScale(n, w)),
      MathSub(Vec3AddScaled(*b, -w, u), MathScale(n, w)),
      MathSub(Vec3AddScaled(*a, w, u), MathScale(n, w)),
  };
  TracePtr rectangle;
  for (const POINT3_t& corner : corners) ERR_PASS(TraceAppendPoint(&corner, OwnedOut(rectangle)));
  ERR_PASS(TraceAppendPoint(&corners[0], OwnedOut(rectangle)));
  int32_t orientation = 0;
  ERR_PASS(Orientation(rectangle.get(), &orientation));
  if (orientation == 1) RingReverse(rectangle.get());
  ERR_PASS(TraceListNodeCreate(rectangle.get(), node));
  (void)rectangle.release();
  return 0;
}

namespace {

// Widens the box to hold the segment (an arc by its whole circle).
void SegmentBoxAdd(const TRACESEG_t& seg, BOX_t* box) {
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
  BoxAddPoint(&p0, box);
  BoxAddPoint(&p1, box);
  if (seg.kind != TRACESEG_ARC) return;
  const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
  BoxAddPoint(&p2, box);
  CVARC_t arc{};
  if (CvArcFromThreePoints(&p0, &p1, &p2, &arc) != 0) return;
  const POINT3_t low{arc.centre.x - arc.radius, arc.centre.y - arc.radius, p0.z};
  const POINT3_t high{arc.centre.x + arc.radius, arc.centre.y + arc.radius, p0.z};
  BoxAddPoint(&low, box);
  BoxAddPoint(&high, box);
}

// The XY box of a loop of lines and arcs; false for another kind of
// segment or a coordinate that is not finite.
bool LineArcBox(const TRACE_t* trace, BOX_t* box) {
  BoxInitEmpty(box);
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    if (seg.kind != TRACESEG_LINE && seg.kind != TRACESEG_ARC) return false;
    SegmentBoxAdd(seg, box);
  }
  return std::isfinite(box->minX) && std::isfinite(box->minY) && std::isfinite(box->maxX) &&
         std::isfinite(box->maxY);
}

// Whether the boxes lie farther apart (XY) than limit.
bool BoxesFarther(const BOX_t& a, const BOX_t& b, double limit) {
  const double dx = std::max({a.minX - b.maxX, b.minX - a.maxX, 0.0});
  const double dy = std::max({a.minY - b.maxY, b.minY - a.maxY, 0.0});
  return dx > limit || dy > limit || dx * dx + dy * dy > limit * limit;
}

// Far above the rounding of measured distances and boxes.
constexpr double kBoxMargin = 1e-7;

double BoxScale(const BOX_t& box) {
  return std::max({std::fabs(box.minX), std::fabs(box.minY), std::fabs(box.maxX), std::fabs(box.maxY)});
}

}  // namespace

double TracePocketingChildKey(const TRACE_t* parent, const TRACE_t* child) {
  const std::vector<POINT3_t> sites = SiteVertices(parent);
  if (sites.size() < 2) return DBL_MAX;
  SiteIndex index(sites);
  return ChildKey(&index, child);
}

int32_t TracePocketingMergeIslands(TRACENEST_t* region, TRACENEST_t* islands, TRACENEST_t** merged) {
  if (region == nullptr || region->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (merged == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double halfWidth = ChordTolerance();
  int32_t orientation = 0;
  ERR_PASS(Orientation(region->trace, &orientation));
  if (orientation == -1) RingReverse(region->trace);
  TraceListPtr list;
  TracePtr copy;
  ERR_PASS(TraceCopy(region->trace, OwnedOut(copy)));
  TRACE_t* const boundaryCopy = copy.get();
  ERR_PASS(OwnedTraceListAppend(&copy, &list));
  std::vector<TRACE_t*> islandCopies;
  ERR_PASS(TraceListForEach(islands, [&](TRACENEST_t* island) -> int32_t {
    if (island->trace == nullptr) return 0;
    int32_t turn = 0;
    ERR_PASS(Orientation(island->trace, &turn));
    if (turn == 1) RingReverse(island->trace);
    ERR_PASS(TraceCopy(island->trace, OwnedOut(copy)));
    islandCopies.push_back(copy.get());
    ERR_PASS(OwnedTraceListAppend(&copy, &list));
    return 0;
  }));
  if (!islandCopies.empty()) {
    // An island farther by its box than the nearest loop so far cannot be
    // nearer: it is not measured (boxes of lines and arcs only).
    std::vector<BOX_t> boxes(islandCopies.size());
    std::vector<bool> boxed(islandCopies.size());
    for (size_t i = 0; i < islandCopies.size(); ++i) boxed[i] = LineArcBox(islandCopies[i], &boxes[i]);
    TraceListPtr bridges;
    for (size_t i = 0; i < islandCopies.size(); ++i) {
      double best = DBL_MAX;
      POINT3_t bestA{}, bestB{};
      const auto tryCandidate = [&](const TRACE_t* candidate) {
        double distance = DBL_MAX, tA = 0.0, tB = 0.0;
        POINT3_t pointA{}, pointB{};
        TRACEVERTEX_t* verticesA[2] = {nullptr, nullptr};
        TRACEVERTEX_t* verticesB[2] = {nullptr, nullptr};
        RINGNODE_t* nodesA[2] = {nullptr, nullptr};
        RINGNODE_t* nodesB[2] = {nullptr, nullptr};
        TraceMinDistance(islandCopies[i], candidate, &distance, &tA, &pointA, verticesA, nodesA, &tB, &pointB,
                         verticesB, nodesB);
        if (distance < best) {
          best = distance;
          bestA = pointA;
          bestB = pointB;
        }
      };
      tryCandidate(boundaryCopy);
      for (size_t j = i + 1; j < islandCopies.size(); ++j) {
        if (boxed[i] && boxed[j] &&
            BoxesFarther(boxes[i], boxes[j],
                         best + kBoxMargin * (1.0 + std::max(BoxScale(boxes[i]), BoxScale(boxes[j]))))) {
          continue;
        }
        tryCandidate(islandCopies[j]);
      }
      if (best == DBL_MAX) ERR_RETURN(ERR_FAILED);
      TRACELISTNODE_t* bridge = nullptr;
      ERR_PASS(TracePocketingBridgeQuad(halfWidth, &bestA, &bestB, &bridge));
      TRACELISTNODE_t* head = bridges.release();
      BsListAppend(bridge, &head);
      bridges.reset(head);
    }
    OwnedTraceListConcat(&bridges, &list);
    ERR_PASS(TraceListSplitAtCrossings(OwnedOut(list)));
    ERR_PASS(TraceGraphJoinTraces(kBridgeJoinTol, 1, OwnedOut(list)));
    (void)TraceListRemoveSmall(halfWidth, 2.5 * halfWidth * halfWidth, OwnedOut(list));
  }
  if (TraceListCount(list.get()) != 1 || TraceIsClosed(list->trace) == 0) ERR_RETURN(ERR_FAILED);
  ERR_PASS(TraceNestCreate(list->trace, merged));
  list->trace = nullptr;
  return 0;
}

namespace {

[[nodiscard]] int32_t OffsetTree(bool byDiagram, TRACEPOCKETINGCACHE_t* cache, int32_t directionFlag,
                                 int32_t uncutCheck, double toolRadius, int32_t keepIslandLoops, int32_t reverseMode,
                                 double step, double tolerance, const double* maxSimplify, const double* roundRadius,
                                 TRACENEST_t* regions) {
  if (regions == nullptr || !(step >= TRACEPOCKETING_MIN_STEP)) return 0;
  return TraceListForEach(regions, [&](TRACENEST_t* region) -> int32_t {
    TRACENEST_t* merged = nullptr;
    if (TracePocketingMergeIslands(region, region->children, &merged) == 0) {
      NestPtr holder(merged);
      ERR_PASS(BuildPassSets(byDiagram, cache, directionFlag, uncutCheck, toolRadius, keepIslandLoops, reverseMode,
                             step, tolerance, maxSimplify, roundRadius, merged, nullptr, &region->subTree));
    } else {
      ERR_PASS(BuildPassSets(byDiagram, cache, directionFlag, uncutCheck, toolRadius, keepIslandLoops, reverseMode,
                             step, tolerance, maxSimplify, roundRadius, region, region->children, &region->subTree));
    }
    return TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(OffsetTree(byDiagram, cache, directionFlag, uncutCheck, toolRadius, keepIslandLoops, reverseMode, step,
                          tolerance, maxSimplify, roundRadius, island->children));
      return 0;
    });
  });
}

}  // namespace

int32_t TracePocketingOffsetTree(int32_t directionFlag, int32_t uncutCheck, double toolRadius, int32_t keepIslandLoops,
                                 int32_t reverseMode, double step, double tolerance, const double* maxSimplify,
                                 const double* roundRadius, TRACENEST_t* regions) {
  ERR_PASS(OffsetTree(false, nullptr, directionFlag, uncutCheck, toolRadius, keepIslandLoops, reverseMode, step,
                      tolerance, maxSimplify, roundRadius, regions));
  return 0;
}

int32_t TracePocketingOffsetTreeByDiagram(int32_t directionFlag, int32_t uncutCheck, double toolRadius,
                                          int32_t keepIslandLoops, int32_t reverseMode, double step, double tolerance,
                                          const double* maxSimplify, const double* roundRadius,
                                          TRACENEST_t* regions) {
  ERR_PASS(TracePocketingOffsetTreeReusing(nullptr, directionFlag, uncutCheck, toolRadius, keepIslandLoops, reverseMode,
                                           step, tolerance, maxSimplify, roundRadius, regions));
  return 0;
}

int32_t TracePocketingOffsetTreeReusing(TRACEPOCKETINGCACHE_t* cache, int32_t directionFlag, int32_t uncutCheck,
                                        double toolRadius, int32_t keepIslandLoops, int32_t reverseMode, double step,
                                        double tolerance, const double* maxSimplify, const double* roundRadius,
                                        TRACENEST_t* regions) {
  ERR_PASS(OffsetTree(true, cache, directionFlag, uncutCheck, toolRadius, keepIslandLoops, reverseMode, step, tolerance,
                      maxSimplify, roundRadius, regions));
  return 0;
}

int32_t TracePocketingKeepOutside(double tolerance, TRACELISTNODE_t* regions, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (regions == nullptr || *list == nullptr) return 0;
  TraceListPtr held(*list);
  *list = nullptr;
  const int32_t status = DropInsideNest(tolerance, regions, &held);
  *list = held.release();
  ERR_PASS(status);
  return 0;
}

// ---- Linking ---------------------------------------------------------------

int32_t TracePocketingAddPass(int32_t newGroup, int32_t motionCode, TRACE_t* trace, POINT3_t* current,
                              TRACEGROUP_t** groups) {
  if (trace == nullptr || current == nullptr || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t end{};
  ERR_PASS(TraceGetEnds(1, trace, &end, nullptr));
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(trace, &node));
  node->tag = motionCode;
  if (newGroup != 0 || *groups == nullptr) {
    auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    if (group == nullptr) {
      AllocFree(node);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    group->next = group->prev = group;
    BsListAppend(group, groups);
  }
  TRACEGROUP_t* const last = BsListPrev(*groups);
  BsListAppend(node, &last->traces);
  *current = end;
  return 0;
}

int32_t TracePocketingLastEnd(const TRACEGROUP_t* groups, POINT3_t* point) {
  if (groups == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACEGROUP_t* const last = BsListPrev(groups);
  if (last->traces == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACELISTNODE_t* const node = BsListPrev(last->traces);
  if (node->trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceGetEnds(1, node->trace, point, nullptr));
  return 0;
}

namespace {

double LinkLimit(double step) { return step * std::sqrt(2.0) + kLinkSlack; }

// Appends the straight link from one point to another.
[[nodiscard]] int32_t AddLink(int32_t newGroup, const POINT3_t& from, const POINT3_t& to, POINT3_t* current,
                              TRACEGROUP_t** groups) {
  TracePtr line;
  ERR_PASS(TraceCreateLine(&from, &to, OwnedOut(line)));
  ERR_PASS(TracePocketingAddPass(newGroup, CLS_MOTION_CUT_TRANSITION, line.get(), current, groups));
  (void)line.release();
  return 0;
}

// Moves the loop of the pass-set node into the groups as a CUT pass.
[[nodiscard]] int32_t AddLoop(int32_t newGroup, TRACENEST_t* passSet, POINT3_t* current, TRACEGROUP_t** groups) {
  ERR_PASS(TracePocketingAddPass(newGroup, CLS_MOTION_CUT, passSet->trace, current, groups));
  passSet->trace = nullptr;
  return 0;
}

// The height of a segment (given by its end records) at parameter t.
double HeightAt(TRACEVERTEX_t* const vertices[2], double t, double fallback) {
  if (vertices[0] == nullptr || vertices[1] == nullptr) return fallback;
  return vertices[0]->z + t * (vertices[1]->z - vertices[0]->z);
}

struct LinkState {
  int32_t allowParentRestart;
  int32_t mode3D;
  double limit;
  POINT3_t* current;
  int32_t* state;
  TRACEGROUP_t** groups;
};

// One outside-in step: the loop of P, linked from the current point, from
// the parent loop's nearest point, or starting a group.
[[nodiscard]] int32_t LinkOutsideIn(const LinkState& link, TRACENEST_t* passSet, const TRACE_t* parent) {
  TRACE_t* const trace = passSet->trace;
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
  if (*link.state == -1 || *link.state == 1) {
    const int32_t newGroup = *link.state == 1 ? 1 : 0;
    *link.state = 0;
    ERR_PASS(AddLoop(newGroup, passSet, link.current, link.groups));
    return 0;
  }
  const double gap = Vec3DistanceXY(*link.current, start);
  if (gap <= (link.mode3D != 0 ? kGap3D : link.limit)) {
    ERR_PASS(AddLink(0, *link.current, start, link.current, link.groups));
    ERR_PASS(AddLoop(0, passSet, link.current, link.groups));
    return 0;
  }
  if (parent != nullptr && link.allowParentRestart != 0) {
    if (passSet->children != nullptr || trace->attribute != CLS_MOTION_FEEDFACTOR_CUT) {
      POINT3_t nearest{};
      double distance = 1e10, t = 0.0;
      TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
      RINGNODE_t *node = nullptr, *next = nullptr;
      TraceClosestPointXY(&start, parent, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next);
      if (distance < link.limit) {
        if (link.mode3D == 0) nearest.z = start.z;
        ERR_PASS(AddLink(1, nearest, start, link.current, link.groups));
        ERR_PASS(AddLoop(0, passSet, link.current, link.groups));
        return 0;
      }
    } else {
      double distance = DBL_MAX, tLoop = 0.0, tParent = 0.0;
      POINT3_t onLoop{}, onParent{};
      TRACEVERTEX_t* loopVertices[2] = {nullptr, nullptr};
      TRACEVERTEX_t* parentVertices[2] = {nullptr, nullptr};
      RINGNODE_t* loopNodes[2] = {nullptr, nullptr};
      RINGNODE_t* parentNodes[2] = {nullptr, nullptr};
      TraceMinDistance(trace, parent, &distance, &tLoop, &onLoop, loopVertices, loopNodes, &tParent, &onParent,
                       parentVertices, parentNodes);
      if (distance < link.limit && loopNodes[0] != nullptr) {
        onLoop.z = HeightAt(loopVertices, tLoop, onLoop.z);
        onParent.z = HeightAt(parentVertices, tParent, onParent.z);
        const TRACEPOS_t position{trace, loopNodes[0], onLoop.x, onLoop.y, onLoop.z, tLoop};
        ERR_PASS(TraceSetStartAt(&position, trace));
        POINT3_t newStart{};
        ERR_PASS(TraceGetEnds(0, trace, &newStart, nullptr));
        ERR_PASS(AddLink(1, onParent, newStart, link.current, link.groups));
        ERR_PASS(AddLoop(0, passSet, link.current, link.groups));
        return 0;
      }
    }
  }
  ERR_PASS(AddLoop(1, passSet, link.current, link.groups));
  return 0;
}

// One inside-out step, after the children of P are done.
[[nodiscard]] int32_t LinkInsideOut(const LinkState& link, TRACENEST_t* passSet) {
  TRACE_t* const trace = passSet->trace;
  if (trace == nullptr) return 0;
  if (passSet->children != nullptr) {
    POINT3_t start{};
    ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
    const double gap =
        link.mode3D != 0 ? MathDistance(*link.current, start) : Vec3DistanceXY(*link.current, start);
    if (gap <= link.limit) {
      ERR_PASS(AddLink(0, *link.current, start, link.current, link.groups));
      ERR_PASS(AddLoop(0, passSet, link.current, link.groups));
    } else {
      ERR_PASS(AddLoop(1, passSet, link.current, link.groups));
    }
  } else {
    const int32_t newGroup = *link.state != -1 ? 1 : 0;
    *link.state = 0;
    ERR_PASS(AddLoop(newGroup, passSet, link.current, link.groups));
  }
  *link.state = 1;
  return 0;
}

template <class Each>
[[nodiscard]] int32_t ForEachPassSet(TRACENEST_t* region, Each each) {
  return TraceListForEach(region->subTree, [&](TRACENEST_t* passSet) -> int32_t {
    ERR_PASS(each(passSet));
    return 0;
  });
}

[[nodiscard]] int32_t LinkRegion(int32_t allowParentRestart, int32_t mode3D, double step, int32_t outsideIn,
                                 TRACENEST_t* region, POINT3_t* current) {
  int32_t state = 1;
  return ForEachPassSet(region, [&](TRACENEST_t* passSet) -> int32_t {
    state = 1;
    if (outsideIn != 0) {
      ERR_PASS(TracePocketingLinkPassSet(allowParentRestart, mode3D, passSet, nullptr, step, current, &state,
                                         &region->passGroups));
    } else {
      ERR_PASS(TracePocketingLinkPassSetAlt(allowParentRestart, mode3D, passSet, step, current, &state,
                                            &region->passGroups));
    }
    return 0;
  });
}

[[nodiscard]] int32_t LinkRegions(int32_t allowParentRestart, int32_t mode3D, double step, int32_t outsideIn,
                                  TRACENEST_t* regions, POINT3_t* current) {
  return TraceListForEach(regions, [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(LinkRegion(allowParentRestart, mode3D, step, outsideIn, region, current));
    return TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(LinkRegions(allowParentRestart, mode3D, step, outsideIn, island->children, current));
      return 0;
    });
  });
}

}  // namespace

int32_t TracePocketingLinkPassSet(int32_t allowParentRestart, int32_t mode3D, TRACENEST_t* passSet,
                                  const TRACE_t* parent, double step, POINT3_t* current, int32_t* state,
                                  TRACEGROUP_t** groups) {
  if (passSet == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (current == nullptr || state == nullptr || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const LinkState link{allowParentRestart, mode3D, LinkLimit(step), current, state, groups};
  // Depth first, a loop before its children: a pending loop with the loop
  // cut around it (its parent, already moved into the groups).
  struct Pending {
    TRACENEST_t* node;
    const TRACE_t* parent;
    bool child;
  };
  std::vector<Pending> pending{{passSet, parent, false}};
  std::vector<TRACENEST_t*> children;
  while (!pending.empty()) {
    const Pending item = pending.back();
    pending.pop_back();
    if (item.child) *state = 0;
    TRACE_t* const trace = item.node->trace;
    if (trace == nullptr) continue;
    ERR_PASS(LinkOutsideIn(link, item.node, item.parent));
    children.clear();
    (void)TraceListForEach(item.node->children, [&](TRACENEST_t* child) { children.push_back(child); });
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({*it, trace, true});
  }
  return 0;
}

int32_t TracePocketingLinkPassSetAlt(int32_t allowParentRestart, int32_t mode3D, TRACENEST_t* passSet, double step,
                                     POINT3_t* current, int32_t* state, TRACEGROUP_t** groups) {
  if (passSet == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (current == nullptr || state == nullptr || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const LinkState link{allowParentRestart, mode3D, LinkLimit(step), current, state, groups};
  // Depth first, the children before their loop.
  struct Pending {
    TRACENEST_t* node;
    bool expanded;
  };
  std::vector<Pending> pending{{passSet, false}};
  std::vector<TRACENEST_t*> children;
  while (!pending.empty()) {
    if (!pending.back().expanded) {
      pending.back().expanded = true;
      children.clear();
      (void)TraceListForEach(pending.back().node->children, [&](TRACENEST_t* child) { children.push_back(child); });
      for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({*it, false});
      continue;
    }
    TRACENEST_t* const node = pending.back().node;
    pending.pop_back();
    ERR_PASS(LinkInsideOut(link, node));
  }
  return 0;
}

int32_t TracePocketingLinkNode(int32_t allowParentRestart, int32_t mode3D, double step, int32_t outsideIn,
                               TRACENEST_t* region) {
  if (region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  POINT3_t current{};
  ERR_PASS(LinkRegion(allowParentRestart, mode3D, step, outsideIn, region, &current));
  return 0;
}

int32_t TracePocketingLinkTree(int32_t allowParentRestart, int32_t mode3D, double step, int32_t outsideIn,
                               TRACENEST_t* regions) {
  POINT3_t current{};
  ERR_PASS(LinkRegions(allowParentRestart, mode3D, step, outsideIn, regions, &current));
  return 0;
}

// ---- Start alignment -------------------------------------------------------

namespace {

bool ClosedLoop(const TRACENEST_t* node) {
  return node != nullptr && node->trace != nullptr && TraceIsClosed(node->trace) != 0;
}

struct NearestPosition {
  double distance = 1e10;
  TRACEPOS_t position{};
};

// The position on trace nearest in XY to the point, when strictly nearer
// than best so far.
void NearerPosition(const POINT3_t& point, TRACE_t* trace, NearestPosition* best, bool* found) {
  POINT3_t nearest{};
  double distance = 1e10, t = 0.0;
  TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
  RINGNODE_t *node = nullptr, *next = nullptr;
  TraceClosestPointXY(&point, trace, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next);
  if (node != nullptr && distance < best->distance) {
    best->distance = distance;
    best->position = TRACEPOS_t{trace, node, nearest.x, nearest.y, nearest.z, t};
    *found = true;
  }
}

// A loop cut into runs of consecutive segments, each run a trace of its own
// with the XY box of its segments (an arc's by its whole circle). The
// nearest point of the loop is looked for in the runs in loop order, the
// first strictly nearer answer winning, and a run whose box lies farther
// than the answer so far is passed over: each run measures its segments as
// the whole loop does, so the answer is TraceClosestPointXY's on the loop.
// Loops of lines and arcs only, of kRunsMinSegments segments or more. Runs
// of eight: the larger boxes of sixteen let a point far from the loop
// measure more segments (the start alignment fell from 7.4 % to 6.5 % of
// BM_PocketMachine/1's instructions).
constexpr int32_t kRunSegments = 8;
constexpr int32_t kRunsMinSegments = 64;

struct LoopRuns {
  std::vector<TracePtr> runs;
  std::vector<BOX_t> boxes;
  std::vector<double> scales;  // a box's largest absolute coordinate
};

// False (runs empty) where the loop is not cut: too few segments, another
// kind of segment, a coordinate that is not finite, or no memory.
bool LoopRunsMake(const TRACE_t* loop, LoopRuns* made) {
  made->runs.clear();
  made->boxes.clear();
  made->scales.clear();
  if (TraceSegmentCountUpTo(loop, kRunsMinSegments) < kRunsMinSegments) return false;
  std::vector<TRACEVERTEX_t> records;
  BOX_t box{};
  int32_t inRun = 0;
  auto close = [&]() -> bool {
    TRACE_t* run = nullptr;
    if (RingCreateFromArray(sizeof(TRACEVERTEX_t), records.data(), static_cast<int32_t>(records.size()), &run) < 0) {
      return false;
    }
    made->runs.emplace_back(run);
    made->boxes.push_back(box);
    records.clear();
    inRun = 0;
    return true;
  };
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  bool usable = true;
  while (usable && TraceNextSegment(loop, &cursor, &seg) != 0) {
    if (seg.kind != TRACESEG_LINE && seg.kind != TRACESEG_ARC) {
      usable = false;
      break;
    }
    if (inRun == 0) {
      BoxInitEmpty(&box);
      records.push_back(*seg.vtx0);
    }
    records.push_back(*seg.vtx1);
    if (seg.kind == TRACESEG_ARC) records.push_back(*seg.vtx2);
    SegmentBoxAdd(seg, &box);
    if (++inRun == kRunSegments) usable = close();
  }
  if (usable && inRun > 0) usable = close();
  for (const BOX_t& runBox : made->boxes) {
    usable = usable && std::isfinite(runBox.minX) && std::isfinite(runBox.minY) && std::isfinite(runBox.maxX) &&
             std::isfinite(runBox.maxY);
    made->scales.push_back(BoxScale(runBox));
  }
  if (!usable) {
    made->runs.clear();
    made->boxes.clear();
    made->scales.clear();
  }
  return usable;
}

// True when the run's box lies farther than limit from the point (XY).
bool RunFarther(const BOX_t& box, const POINT3_t& point, double limit) {
  const double dx = std::max({box.minX - point.x, point.x - box.maxX, 0.0});
  const double dy = std::max({box.minY - point.y, point.y - box.maxY, 0.0});
  return dx > limit || dy > limit || dx * dx + dy * dy > limit * limit;
}

// TraceClosestPointXY's distance (and nearest point) of the point to the
// loop the runs were cut from. The run *hint (the nearest run of the last
// point, as the midpoints of a loop's segments follow the other loop) is
// measured first, so that the runs farther than its answer are passed over;
// of equally near runs the first in loop order wins, as on the whole loop.
// *hint becomes the nearest run. Measuring run 0 first, as the loop does,
// left many runs to be measured until the walk came near (the start
// alignment fell from 9 % to 6 % of BM_PocketMachine/1's instructions).
// A later run is measured only below the answer so far (up to it for a run
// before the answer's), which its walk starts from.
void LoopRunsClosest(const LoopRuns& loop, const POINT3_t& point, size_t* hint, POINT3_t* nearest, double* away) {
  double t = 0.0;
  TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
  RINGNODE_t *node = nullptr, *next = nullptr;
  size_t best = *hint < loop.runs.size() ? *hint : 0;
  TraceClosestPointXY(&point, loop.runs[best].get(), nearest, away, &t, &vtx0, &vtx1, &node, &next);
  const double pointScale = std::max(std::fabs(point.x), std::fabs(point.y));
  for (size_t i = 0; i < loop.runs.size(); ++i) {
    if (i == best) continue;
    const double margin = kBoxMargin * (1.0 + std::max(pointScale, loop.scales[i]));
    if (RunFarther(loop.boxes[i], point, *away + margin)) continue;
    POINT3_t found{};
    double distance = 0.0;
    const double reach = i < best ? std::nextafter(*away, INFINITY) : *away;
    if (TraceClosestPointXYBelow(reach, &point, loop.runs[i].get(), &found, &distance, &t, &vtx0, &vtx1, &node,
                                 &next) == 0) {
      continue;
    }
    *away = distance;
    *nearest = found;
    best = i;
  }
  *hint = best;
}

// TracePocketingNearestSegmentMid with the other loop in runs when it is
// cut (runs not empty).
int32_t NearestSegmentMid(const TRACE_t* trace, const TRACE_t* other, const LoopRuns& otherRuns, double* distance,
                          double* parameter, POINT3_t* midpoint, RINGNODE_t** segmentStart, POINT3_t* otherPoint) {
  if (trace == nullptr) ERR_RETURN(ERR_FAILED);
  if (distance == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *distance = DBL_MAX;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  size_t hint = 0;
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    double length = 0.0;
    (void)TraceSegLength(&seg, &length);
    if (length < kMinSegment) continue;
    POINT3_t middle{};
    ERR_PASS(TraceSegMidPoint(&seg, &middle));
    POINT3_t nearest{};
    double away = 1e10, t = 0.0;
    TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
    RINGNODE_t *node = nullptr, *next = nullptr;
    if (otherRuns.runs.empty()) {
      TraceClosestPointXY(&middle, other, &nearest, &away, &t, &vtx0, &vtx1, &node, &next);
    } else {
      LoopRunsClosest(otherRuns, middle, &hint, &nearest, &away);
    }
    if (away < *distance) {
      *distance = away;
      if (parameter != nullptr) *parameter = 0.5;
      if (midpoint != nullptr) *midpoint = middle;
      if (segmentStart != nullptr) *segmentStart = seg.startNode;
      if (otherPoint != nullptr) *otherPoint = nearest;
    }
  }
  return 0;
}

}  // namespace

int32_t TracePocketingNearestSegmentMid(const TRACE_t* trace, const TRACE_t* other, double* distance,
                                        double* parameter, POINT3_t* midpoint, RINGNODE_t** segmentStart,
                                        POINT3_t* otherPoint) {
  ERR_PASS(NearestSegmentMid(trace, other, LoopRuns{}, distance, parameter, midpoint, segmentStart, otherPoint));
  return 0;
}

int32_t TracePocketingAlignStarts(int32_t mode3D, int32_t outsideIn, TRACENEST_t* anchor, TRACENEST_t* parent,
                                  TRACENEST_t* node) {
  // Depth first, the children before their loop, so the restarts travel from
  // the innermost loops outward.
  struct Pending {
    TRACENEST_t* node;
    TRACENEST_t* anchor;  // the effective anchor once expanded
    TRACENEST_t* parent;
    bool expanded;
  };
  std::vector<Pending> pending{{node, anchor, parent, false}};
  std::vector<TRACENEST_t*> children;
  // The loops below an anchor measure against it: it is cut into runs once,
  // and again after a restart moves its start.
  const TRACE_t* cutAnchor = nullptr;
  LoopRuns anchorRuns;
  while (!pending.empty()) {
    Pending& top = pending.back();
    if (!top.expanded) {
      TRACENEST_t* const loop = top.node;
      TRACENEST_t* const effective = top.anchor != nullptr ? top.anchor : top.parent;
      if (loop == nullptr || loop->trace == nullptr || (effective != nullptr && !ClosedLoop(effective))) {
        pending.pop_back();
        continue;
      }
      top.anchor = effective;
      top.expanded = true;
      children.clear();
      (void)TraceListForEach(loop->children, [&](TRACENEST_t* child) { children.push_back(child); });
      for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({*it, effective, loop, false});
      continue;
    }
    const Pending item = top;
    pending.pop_back();
    TRACENEST_t* const loop = item.node;
    if (loop->children == nullptr && item.anchor != nullptr) {
      double distance = DBL_MAX, t = 0.5;
      POINT3_t middle{};
      RINGNODE_t* start = nullptr;
      if (item.anchor->trace != cutAnchor) {
        cutAnchor = item.anchor->trace;
        (void)LoopRunsMake(cutAnchor, &anchorRuns);
      }
      ERR_PASS(NearestSegmentMid(loop->trace, item.anchor->trace, anchorRuns, &distance, &t, &middle, &start, nullptr));
      if (start != nullptr) {
        const TRACEPOS_t position{loop->trace, start, middle.x, middle.y, middle.z, t};
        if (loop->trace == cutAnchor) cutAnchor = nullptr;
        ERR_PASS(TraceSetStartAt(&position, loop->trace));
      }
    }
    if (item.parent != nullptr && item.parent->trace != nullptr) {
      TRACENEST_t* const first = item.parent->children;
      TRACENEST_t* const chosen = outsideIn != 0 ? first : BsListPrev(first);
      if (loop == chosen) {
        // The restart moves the parent's start: cut it again when it is the anchor.
        if (item.parent->trace == cutAnchor) cutAnchor = nullptr;
        ERR_PASS(TraceSetStartNearTrace(mode3D, loop->trace, item.parent->trace));
      }
    }
  }
  return 0;
}

int32_t TracePocketingAlignNode(int32_t outsideIn, TRACENEST_t* region, TRACENEST_t* anchor) {
  if (region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  return ForEachPassSet(region, [&](TRACENEST_t* passSet) -> int32_t {
    ERR_PASS(TracePocketingAlignStarts(1, outsideIn, anchor, nullptr, passSet));
    return 0;
  });
}

int32_t TracePocketingAlignTree(int32_t mode3D, int32_t outsideIn, TRACENEST_t* regions) {
  return TraceListForEach(regions, [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(ForEachPassSet(region, [&](TRACENEST_t* passSet) -> int32_t {
      ERR_PASS(TracePocketingAlignStarts(mode3D, outsideIn, nullptr, nullptr, passSet));
      return 0;
    }));
    return TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(TracePocketingAlignTree(mode3D, outsideIn, island->children));
      return 0;
    });
  });
}

int32_t TracePocketingRestartNear(int32_t mode3D, TRACELISTNODE_t* traces, TRACENEST_t* a, TRACENEST_t* b) {
  if (!ClosedLoop(a) || !ClosedLoop(b)) return 0;
  if (traces == nullptr) {
    ERR_PASS(TraceSetStartNearTrace(mode3D, a->trace, b->trace));
    return 0;
  }
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, a->trace, &start, nullptr));
  NearestPosition best;
  bool found = false;
  NearerPosition(start, b->trace, &best, &found);
  found = false;
  ERR_PASS(TraceListForEach(traces, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr || node->trace->first == nullptr) return 0;
    POINT3_t from{};
    ERR_PASS(TraceGetEnds(0, node->trace, &from, nullptr));
    NearerPosition(from, b->trace, &best, &found);
    return 0;
  }));
  if (found) {
    ERR_PASS(TraceSetStartAt(&best.position, b->trace));
  } else {
    ERR_PASS(TraceSetStartNearTrace(mode3D, a->trace, b->trace));
  }
  return 0;
}

int32_t TracePocketingRestartNearStarts(double limit, TRACELISTNODE_t* traces, TRACENEST_t* node) {
  if (traces == nullptr || !ClosedLoop(node) || (node->nestFlags & TRACEPOCKETING_START_FIXED) != 0) return 0;
  NearestPosition best;
  best.distance = limit;
  bool found = false;
  ERR_PASS(TraceListForEach(traces, [&](TRACELISTNODE_t* listNode) -> int32_t {
    if (listNode->trace == nullptr || listNode->trace->first == nullptr) return 0;
    POINT3_t from{};
    ERR_PASS(TraceGetEnds(0, listNode->trace, &from, nullptr));
    NearerPosition(from, node->trace, &best, &found);
    return 0;
  }));
  if (!found) return 0;
  ERR_PASS(TraceSetStartAt(&best.position, node->trace));
  node->nestFlags |= TRACEPOCKETING_START_FIXED;
  return 0;
}

int32_t TracePocketingRestartNearPoints(double limit, const ARRAY_t* points, TRACE_t* trace) {
  if (points == nullptr || ArrayGetCount(points) == 0 || trace == nullptr || TraceIsClosed(trace) == 0) return 0;
  if (points->elementSize != static_cast<int32_t>(sizeof(POINT3_t))) ERR_RETURN(ERR_BAD_ARGUMENT);
  NearestPosition best;
  best.distance = limit;
  bool found = false;
  const auto* list = static_cast<const POINT3_t*>(points->data);
  for (int32_t i = 0; i < ArrayGetCount(points); ++i) NearerPosition(list[i], trace, &best, &found);
  if (found) ERR_PASS(TraceSetStartAt(&best.position, trace));
  return 0;
}

// ---- Connected paths -------------------------------------------------------

namespace {

// Traces within this (XY) of one another meet: attachment and spur starts on
// their loop, pieces ends on attached starts, parameters at segment ends.
constexpr double kOnTraceTol = 1e-6;
// The last trace of the path merges the next within this many tolerances.
constexpr double kMergeTolerances = 5.0;
// Short links reach less than this many step-overs.
constexpr double kShortLinkSteps = 3.0;

// The last node of the last group when it holds a trace, else null.
TRACELISTNODE_t* PathLastNode(TRACEGROUP_t* groups) {
  if (groups == nullptr) return nullptr;
  TRACEGROUP_t* const last = BsListPrev(groups);
  if (last->traces == nullptr) return nullptr;
  TRACELISTNODE_t* const node = BsListPrev(last->traces);
  return node->trace != nullptr ? node : nullptr;
}

// Appends the trace as a node with the motion code to the last group (a
// first group when there is none); *trace is taken over.
[[nodiscard]] int32_t AppendNode(int32_t motionCode, TracePtr* trace, TRACEGROUP_t** groups) {
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(trace->get(), &node));
  node->tag = motionCode;
  const int32_t status = TraceGroupListAppend(&node, groups);
  if (status < 0) {
    node->trace = nullptr;
    AllocFree(node);
    ERR_PASS(status);
  }
  (void)trace->release();
  return 0;
}

// Takes the traces of a kind-1 attachment list: each item a trace list.
[[nodiscard]] int32_t TakeAttachedTraces(TRACEATTACH_t* attachments, TraceListPtr* traces) {
  return TraceListForEach(attachments, [&](TRACEATTACH_t* item) -> int32_t {
    if (item->kind != TRACEATTACH_TRACELIST || item->data == nullptr) return 0;
    TraceListPtr list(static_cast<TRACELISTNODE_t*>(item->data));
    item->data = nullptr;
    OwnedTraceListConcat(&list, traces);
    return 0;
  });
}

}  // namespace

int32_t TracePocketingVertexAt(TRACE_t* trace, RINGNODE_t* segmentStart, double t, RINGNODE_t** at) {
  if (trace == nullptr || segmentStart == nullptr || at == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RINGNODE_t* cursor = segmentStart;
  TRACESEG_t seg{};
  if (TraceNextSegment(trace, &cursor, &seg) == 0 || seg.startNode != segmentStart) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (seg.kind == TRACESEG_POINT || t <= kOnTraceTol) {
    *at = seg.startNode;
    return 0;
  }
  if (t >= 1.0 - kOnTraceTol) {
    *at = seg.endNode;
    return 0;
  }
  TRACEVERTEX_t vertex = *seg.vtx0;
  vertex.flags &= ~TRACEVTX_ARC_INTERIOR;
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
  if (seg.kind == TRACESEG_LINE) {
    TraceVertexSetPoint(&vertex, MathAdd(p0, MathScale(MathSub(TraceVertexPoint(seg.vtx1), p0), t)));
    ERR_PASS(RingInsertAfter(seg.startNode, trace, &vertex));
    *at = BsListNext(seg.startNode);
    return 0;
  }
  // An arc or circle becomes two arcs meeting at the point.
  const int32_t isArc = seg.kind == TRACESEG_ARC ? 1 : 0;
  const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
  const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
  POINT3_t firstMid{}, cut{}, secondMid{};
  ERR_PASS(CvArcPointAtParameter(isArc, &p0, &p1, &p2, t / 2.0, &firstMid, nullptr));
  ERR_PASS(CvArcPointAtParameter(isArc, &p0, &p1, &p2, t, &cut, nullptr));
  ERR_PASS(CvArcPointAtParameter(isArc, &p0, &p1, &p2, (t + 1.0) / 2.0, &secondMid, nullptr));
  while (BsListNext(seg.startNode) != seg.endNode) RingReleaseNode(BsListNext(seg.startNode), trace);
  TRACEVERTEX_t middle = vertex;
  middle.flags |= TRACEVTX_ARC_INTERIOR;
  TraceVertexSetPoint(&middle, secondMid);
  ERR_PASS(RingInsertAfter(seg.startNode, trace, &middle));
  TraceVertexSetPoint(&vertex, cut);
  ERR_PASS(RingInsertAfter(seg.startNode, trace, &vertex));
  TraceVertexSetPoint(&middle, firstMid);
  ERR_PASS(RingInsertAfter(seg.startNode, trace, &middle));
  *at = BsListNext(BsListNext(seg.startNode));
  return 0;
}

int32_t TracePocketingInsertOutAndBack(TRACE_t** trace, TRACE_t* target, int32_t* inserted) {
  if (trace == nullptr || *trace == nullptr || target == nullptr || inserted == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr held(*trace);
  *trace = nullptr;
  *inserted = 0;
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, held.get(), &start, nullptr));
  const TRACECLOSEST_t nearest = TraceClosestXY(&start, target);
  if (nearest.node == nullptr || nearest.distance > kOnTraceTol) return 0;
  TracePtr back;
  ERR_PASS(TraceCopy(held.get(), OwnedOut(back)));
  RingReverse(back.get());
  TRACE_t* made = held.release();
  TRACE_t* backRaw = back.release();
  const int32_t joined = TraceAppend(&backRaw, &made);
  held.reset(made);
  RingFree(&backRaw);
  ERR_PASS(joined);
  RINGNODE_t* at = nullptr;
  ERR_PASS(TracePocketingVertexAt(target, nearest.node, nearest.t, &at));
  made = held.release();
  const int32_t spliced = RingInsertRingAfter(&made, at, target);
  held.reset(made);
  ERR_PASS(spliced);
  *inserted = 1;
  return 0;
}

int32_t TracePocketingSpliceAttached(int32_t spliceMode, TRACE_t* trace, TRACE_t** out) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  const TRACEATTACH_t* const first = trace->attachments;
  if (spliceMode == 0 || first == nullptr || first->kind != TRACEATTACH_TRACELIST || first->data == nullptr) {
    *out = copy.release();
    return 0;
  }
  TRACEATTACH_t* detached = trace->attachments;
  trace->attachments = nullptr;
  TraceListPtr attached;
  const int32_t taken = TakeAttachedTraces(detached, &attached);
  TraceAttachmentsFree(&detached);
  ERR_PASS(taken);

  const int32_t count = TraceListCount(attached.get());
  ARRAY_t* madeHits = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACEHIT_t), std::max(1, 2 * count), 10, &madeHits));
  ArrayPtr hits(madeHits);
  ERR_PASS(TraceListForEach(attached.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr || node->trace->first == nullptr) return 0;
    POINT3_t start{};
    ERR_PASS(TraceGetEnds(0, node->trace, &start, nullptr));
    const TRACECLOSEST_t nearest = TraceClosestXY(&start, copy.get());
    if (nearest.node == nullptr) return 0;
    const TRACEHIT_t hit{copy.get(), nearest.node, nearest.point.x, nearest.point.y, nearest.point.z, nearest.t,
                         TraceListIndexOf(&copy->first, nearest.node)};
    ERR_PASS(ArrayAppend(&hit, hits.get()));
    return 0;
  }));
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtHits(0, hits.get(), copy.get(), OwnedOut(pieces)));
  TracePtr result;
  while (pieces) {
    TraceListPtr piece = OwnedTraceListPopFirst(&pieces);
    TRACE_t* pieceTrace = piece->trace;
    piece->trace = nullptr;
    POINT3_t end{};
    ERR_PASS(TraceGetEnds(1, pieceTrace, &end, nullptr));
    ERR_PASS(OwnedTraceListFilter(&attached, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
      *keep = 1;
      if (pieceTrace == nullptr || node->trace == nullptr || node->trace->first == nullptr) return 0;
      POINT3_t start{};
      ERR_PASS(TraceGetEnds(0, node->trace, &start, nullptr));
      if (Vec3DistanceXY(start, end) > kOnTraceTol) return 0;
      ERR_PASS(TraceAppend(&node->trace, &pieceTrace));
      ERR_PASS(TraceGetEnds(1, pieceTrace, &end, nullptr));
      *keep = 0;
      return 0;
    }));
    if (pieceTrace == nullptr) continue;
    TRACE_t* joined = result.release();
    const int32_t status = TraceAppend(&pieceTrace, &joined);
    result.reset(joined);
    RingFree(&pieceTrace);
    ERR_PASS(status);
  }
  if (!result) ERR_PASS(TraceCopy(trace, OwnedOut(result)));
  result->attribute = trace->attribute;
  *out = result.release();
  return 0;
}

int32_t TracePocketingAppendPath(double tolerance, int32_t spliceMode, int32_t motionCode, TRACE_t* trace,
                                 TRACEGROUP_t** groups) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr made;
  ERR_PASS(TracePocketingSpliceAttached(spliceMode, trace, OwnedOut(made)));
  TRACELISTNODE_t* const last = PathLastNode(*groups);
  if (last != nullptr && last->tag == motionCode && made->first != nullptr) {
    POINT3_t end{}, start{};
    ERR_PASS(TraceGetEnds(1, last->trace, &end, nullptr));
    ERR_PASS(TraceGetEnds(0, made.get(), &start, nullptr));
    if (Vec3DistanceXY(end, start) <= kMergeTolerances * tolerance) {
      TRACE_t* source = made.release();
      const int32_t status = TraceAppend(&source, &last->trace);
      made.reset(source);
      ERR_PASS(status);
      return 0;
    }
  }
  ERR_PASS(AppendNode(motionCode, &made, groups));
  return 0;
}

int32_t TracePocketingShortLink(double step, const TRACE_t* trace, TRACEGROUP_t** groups) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACELISTNODE_t* const last = PathLastNode(*groups);
  if (last == nullptr || trace->first == nullptr) return 0;
  POINT3_t end{}, start{};
  ERR_PASS(TraceGetEnds(1, last->trace, &end, nullptr));
  ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
  if (!(Vec3DistanceXY(end, start) < kShortLinkSteps * step)) return 0;
  // Points closer than 1e-6 make no line: no link is needed.
  TracePtr line;
  ERR_PASS(TraceCreateLine(&end, &start, OwnedOut(line)));
  if (line) ERR_PASS(AppendNode(CLS_MOTION_CUT_TRANSITION, &line, groups));
  return 0;
}

int32_t TracePocketingJoinChildren(double tolerance, int32_t spliceMode, int32_t travelAlongParent, double step,
                                   TRACENEST_t* loop, TRACENEST_t* region) {
  if (loop == nullptr || region == nullptr || loop->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACEGROUP_t** const groups = &region->passGroups;
  const auto cutLoop = [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(TracePocketingShortLink(step, node->trace, groups));
    ERR_PASS(TracePocketingAppendPath(tolerance, spliceMode, CLS_MOTION_CUT, node->trace, groups));
    node->nestFlags |= TRACEPOCKETING_JOINED;
    return 0;
  };
  if (loop->children == nullptr) {
    if ((loop->nestFlags & TRACEPOCKETING_JOINED) != 0) return 0;
    ERR_PASS(cutLoop(loop));
    return 0;
  }
  std::vector<TRACENEST_t*> children;
  (void)TraceListForEach(loop->children, [&](TRACENEST_t* child) {
    if (child->trace != nullptr) children.push_back(child);
  });
  TRACEPOS_t returnPosition{};
  bool returned = false;
  for (size_t i = 0; i < children.size(); ++i) {
    TRACENEST_t* const child = children[i];
    if (i > 0 && travelAlongParent != 0 && returned) {
      POINT3_t start{};
      ERR_PASS(TraceGetEnds(0, child->trace, &start, nullptr));
      const TRACECLOSEST_t nearest = TraceClosestXY(&start, loop->trace);
      if (nearest.node != nullptr) {
        const TRACEPOS_t to{loop->trace, nearest.node, nearest.point.x, nearest.point.y, nearest.point.z, nearest.t};
        TracePtr travel;
        ERR_PASS(TraceExtractBetween(1, loop->trace, &returnPosition, &to, OwnedOut(travel)));
        ERR_PASS(TracePocketingAppendPath(tolerance, 0, CLS_MOTION_CUT_TRANSITION, travel.get(), groups));
      }
    }
    ERR_PASS(cutLoop(child));
    ERR_PASS(TracePocketingJoinChildren(tolerance, spliceMode, travelAlongParent, step, child, region));
    if (i + 1 == children.size()) break;
    const TRACELISTNODE_t* const last = PathLastNode(*groups);
    if (last == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    POINT3_t end{};
    ERR_PASS(TraceGetEnds(1, last->trace, &end, nullptr));
    const TRACECLOSEST_t nearest = TraceClosestXY(&end, loop->trace);
    if (nearest.node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    TracePtr line;
    ERR_PASS(TraceCreateLine(&end, &nearest.point, OwnedOut(line)));
    if (line) ERR_PASS(AppendNode(CLS_MOTION_CUT_TRANSITION, &line, groups));
    returnPosition = TRACEPOS_t{loop->trace, nearest.node, nearest.point.x, nearest.point.y, nearest.point.z, nearest.t};
    returned = true;
  }
  return 0;
}

int32_t TracePocketingJoinNodeOffsets(int32_t spliceMode, int32_t unused, int32_t travelAlongParent, double tolerance,
                                      double step, TRACENEST_t* region) {
  (void)unused;
  if (region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  return ForEachPassSet(region, [&](TRACENEST_t* passSet) -> int32_t {
    if (passSet->trace == nullptr) return 0;
    ERR_PASS(TracePocketingAppendPath(tolerance, spliceMode, CLS_MOTION_CUT, passSet->trace, &region->passGroups));
    passSet->nestFlags |= TRACEPOCKETING_JOINED;
    ERR_PASS(TracePocketingJoinChildren(tolerance, spliceMode, travelAlongParent, step, passSet, region));
    return 0;
  });
}

int32_t TracePocketingJoinOffsets(int32_t spliceMode, int32_t directionFlag, int32_t travelAlongParent,
                                  double tolerance, double step, TRACENEST_t* regions) {
  return TraceListForEach(regions, [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(TracePocketingJoinNodeOffsets(spliceMode, directionFlag, travelAlongParent, tolerance, step, region));
    return 0;
  });
}

int32_t TracePocketingInsertSpurs(double unused, TRACELISTNODE_t** spurs, TRACELISTNODE_t** passes) {
  (void)unused;
  if (spurs == nullptr || passes == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*spurs == nullptr || *passes == nullptr) return 0;
  TraceListPtr pending(*spurs);
  *spurs = nullptr;
  while (pending) {
    TraceListPtr spur = OwnedTraceListPopFirst(&pending);
    if (spur->trace == nullptr || spur->trace->first == nullptr) continue;
    POINT3_t start{};
    ERR_PASS(TraceGetEnds(0, spur->trace, &start, nullptr));
    TRACE_t* target = nullptr;
    double best = DBL_MAX;
    (void)TraceListForEach(*passes, [&](TRACELISTNODE_t* pass) {
      if (pass->trace == nullptr) return;
      const TRACECLOSEST_t nearest = TraceClosestXY(&start, pass->trace);
      if (nearest.node != nullptr && nearest.distance < best) {
        best = nearest.distance;
        target = pass->trace;
      }
    });
    if (target == nullptr) continue;
    int32_t inserted = 0;
    ERR_PASS(TracePocketingInsertOutAndBack(&spur->trace, target, &inserted));
  }
  return 0;
}

int32_t TracePocketingSplitCircle(const TRACE_t* trace, TRACE_t** first, TRACE_t** second) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (first == nullptr || second == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  int32_t segments = 0, circles = 0;
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    ++segments;
    if (seg.kind == TRACESEG_CIRCLE) ++circles;
  }
  if (segments != 1 || circles != 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t count = 4;
  TracePtr samples;
  ERR_PASS(TraceResample(trace, nullptr, &count, OwnedOut(samples)));
  std::vector<POINT3_t> points;
  TraceForEachVertex(samples.get(), [&](TRACEVERTEX_t& vertex) { points.push_back(TraceVertexPoint(&vertex)); });
  if (points.size() != 5) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr arc1, arc2;
  ERR_PASS(TraceCreateArc(&points[0], &points[1], &points[2], OwnedOut(arc1)));
  ERR_PASS(TraceCreateArc(&points[2], &points[3], &points[4], OwnedOut(arc2)));
  if (!arc1 || !arc2) ERR_RETURN(ERR_BAD_ARGUMENT);
  *first = arc1.release();
  *second = arc2.release();
  return 0;
}

// ---- Three-dimensional link check -----------------------------------------

namespace {

// Links shorter than this many mean tolerances are left as they are.
constexpr double kLinkCheckTolerances = 3.0;
// Links of at most this XY length give no intermediate vertex.
constexpr double kMinLinkXY = 1e-14;

// Rebuilds one link over the part; *rebuilt set when it was checked.
[[nodiscard]] int32_t CheckLink(double threshold, PROJECTOR_t* projector, ARRAY_t* positions, TRACE_t* link,
                                bool* checked) {
  *checked = false;
  if (link == nullptr || link->first == nullptr || RingCount(link) < 2) return 0;
  RINGNODE_t* const endNode = BsListPrev(link->first);
  const TRACEVERTEX_t startRecord = *TraceNodeVertex(link->first);
  const TRACEVERTEX_t endRecord = *TraceNodeVertex(endNode);
  const POINT3_t s = TraceVertexPoint(&startRecord), e = TraceVertexPoint(&endRecord);
  if (MathDistance(s, e) < threshold) return 0;
  ArrayClear(positions);
  POINT3_t from = s, to = e;
  ERR_PASS(ProjectorSetSegment(&from, &to, projector));
  ERR_PASS(ProjectorCompute(projector));
  *checked = true;
  const double d = Vec3DistanceXY(s, e);
  RingReleaseNode(endNode, link);
  const auto* found = static_cast<const TOOLPOS_t*>(positions->data);
  const int32_t count = ArrayGetCount(positions);
  TRACEVERTEX_t record = startRecord;
  record.flags = 0;
  for (int32_t i = 1; i + 1 < count; ++i) {
    const TOOLPOS_t& position = found[i];
    if ((position.flags & TPOS_FOUND) == 0) continue;
    const double along = Vec3DistanceXY(s, position.tip);
    if (along <= threshold || Vec3DistanceXY(position.tip, e) <= threshold || d <= kMinLinkXY) continue;
    const double f = along / d;
    const double zLine = s.z + (e.z - s.z) * f;
    // Never below the tool tip: a vertex under it would cut into the part.
    TraceVertexSetPoint(&record, {s.x + (e.x - s.x) * f, s.y + (e.y - s.y) * f, std::max(position.tip.z, zLine)});
    ERR_PASS(RingAppend(link, &record));
  }
  ERR_PASS(RingAppend(link, &endRecord));
  return 0;
}

}  // namespace

int32_t TracePocketingCheckLinks3D(double unused, MACHCTX_t* context, PROJECTOR_t* projector, TRACEGROUP_t** groups) {
  (void)unused;
  if (context == nullptr || projector == nullptr || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* positions = static_cast<ARRAY_t*>(projector->output);
  if (projector->point != ProjAppendToolPos || positions == nullptr ||
      positions->elementSize != static_cast<int32_t>(sizeof(TOOLPOS_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double threshold = kLinkCheckTolerances * (context->insideTolerance + context->outsideTolerance) / 2.0;
  return TraceListForEach(*groups, [&](TRACEGROUP_t* group) -> int32_t {
    return TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) -> int32_t {
      if (node->tag != CLS_MOTION_CUT_TRANSITION) return 0;
      bool checked = false;
      ERR_PASS(CheckLink(threshold, projector, positions, node->trace, &checked));
      if (checked) node->tag = CLS_MOTION_CUT;
      return 0;
    });
  });
}

int32_t TracePocketingCheckNodeLinks3D(double unused, MACHCTX_t* context, PROJECTOR_t* projector,
                                       TRACENEST_t* region) {
  if (region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (region->subTree == nullptr) return 0;
  ERR_PASS(TracePocketingCheckLinks3D(unused, context, projector, &region->passGroups));
  return 0;
}

int32_t TracePocketingProjectLinks(double unused, MACHCTX_t* context, PROJECTOR_t* projector, TRACENEST_t* regions) {
  return TraceListForEach(regions, [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(TracePocketingCheckNodeLinks3D(unused, context, projector, region));
    return TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(TracePocketingProjectLinks(unused, context, projector, island->children));
      return 0;
    });
  });
}
