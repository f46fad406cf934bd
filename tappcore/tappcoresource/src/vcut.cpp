/*
 * Builds cutting passes over a region in two ways: parallel lines that are clipped and linked into
 * groups, and rays whose crossings with the region and island loops are joined into chains. The
 * line route runs from VCutLinePasses through VCutParallelLines to the trace graph linker, with
 * boundary passes added at the end. The ray route is a row of separate calls in a fixed order:
 * collect, sort along each ray, filter, link along each loop, chain, turn chains into groups. The
 * ray lists own the crossing records; loop links and chains only point at them, so the lists must
 * outlive both.
 */
#include "vcut.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "bslist.h"
#include "cv.h"
#include "error.h"
#include "ring.h"
#include "tah.h"
#include "tracecross.h"
#include "tracegraphlink.h"
#include "tracemeasure.h"
#include "tracetransform.h"
#include "ownedtracelist.h"
#include "clsmotion.h"
#include "tracerestart.h"

namespace {

// Lines keep this far from the edges of the rotated box.
constexpr double kEdgeGap = 1e-6;
// Piece ends meet within this when the pieces are linked.
constexpr double kLinkTol = 1e-6;
constexpr int32_t kCrossingsCapacity = 50;
constexpr int32_t kCrossingsGrowBy = 25;

struct Frame {
  POINT3_t start;    // the start corner
  POINT3_t run;      // direction of each line
  POINT3_t advance;  // direction in which the lines advance
  double length;     // umax - umin
  double width;      // vmax - vmin
};

// Projects the four box corners on axes turned by angle and takes the extents there, so the lines
// cover the whole box at any angle. For a box of 0..10 by 0..4 at angle 0, lineType 0 starts at
// (10, 0), runs along (-1, 0), advances along (0, 1), and has length 10 and width 4.
Frame LineFrame(int32_t lineType, const BOX_t& box, double angle) {
  const POINT3_t x{std::cos(angle), std::sin(angle), 0.0};
  const POINT3_t y{-x.y, x.x, 0.0};
  double umin = HUGE_VAL;
  double umax = -HUGE_VAL;
  double vmin = HUGE_VAL;
  double vmax = -HUGE_VAL;
  for (const double cx : {box.minX, box.maxX}) {
    for (const double cy : {box.minY, box.maxY}) {
      const double u = cx * x.x + cy * x.y;
      const double v = cx * y.x + cy * y.y;
      umin = std::min(umin, u);
      umax = std::max(umax, u);
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
    }
  }
  // The line type picks the start corner: 0 is max u and min v, 1 is min u and min v, 2 is min u
  // and max v, 3 is max u and max v. Run and advance then point away from that corner, into the
  // box.
  const bool fromMaxU = lineType == 0 || lineType == 3;
  const bool fromMaxV = lineType == 2 || lineType == 3;
  const double u = fromMaxU ? umax : umin;
  const double v = fromMaxV ? vmax : vmin;
  Frame frame{};
  frame.start = {u * x.x + v * y.x, u * x.y + v * y.y, 0.0};
  frame.run = fromMaxU ? POINT3_t{-x.x, -x.y, 0.0} : x;
  frame.advance = fromMaxV ? POINT3_t{-y.x, -y.y, 0.0} : y;
  frame.length = umax - umin;
  frame.width = vmax - vmin;
  return frame;
}

// Lines take their two nodes from the stock, which takes them in blocks:
// a thousand lines are made and freed per pattern (BM_VCutLinePasses,
// bench/vcut_bench.cpp).
constexpr int32_t kLineStockNodes = 64;

// Position is the distance from the start corner along the advance direction; the line spans the
// full frame length at height z. On success the caller owns the new trace.
[[nodiscard]] int32_t MakeLine(const Frame& frame, double position, double z, RING_t* stock, TRACE_t** line) {
  const POINT3_t a{frame.start.x + position * frame.advance.x, frame.start.y + position * frame.advance.y, z};
  const POINT3_t b{a.x + frame.length * frame.run.x, a.y + frame.length * frame.run.y, z};
  // A line needs two nodes, so the stock is refilled when it has no spare or just one, which shows
  // as a spare linked to itself.
  if (stock->spare == nullptr || BsListNext(stock->spare) == stock->spare) {
    ERR_PASS(RingAddSpares(stock, kLineStockNodes));
  }
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreateFromSpares(stock, 2, &made));
  made->blockNodes = 2;  // as TraceAppendPoint's own traces grow
  int32_t status = TraceAppendPoint(&a, &made);
  if (status >= 0) status = TraceAppendPoint(&b, &made);
  // The half-built trace is freed here because *line is set only on success and the caller would
  // have nothing to free.
  if (status < 0) {
    RingFree(&made);
    ERR_RETURN(status);
  }
  *line = made;
  return 0;
}

// Wraps a piece list in a new group at the end of the groups ring. The group takes over the traces
// only on success; after a failure they still belong to the caller, so callers release their
// holder after this returns.
[[nodiscard]] int32_t NewGroup(TRACELISTNODE_t* traces, TRACEGROUP_t** groups) {
  auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (group == nullptr) ERR_RETURN(-7);
  group->next = group;
  group->prev = group;
  group->traces = traces;
  (void)BsListAppend(group, groups);
  return 0;
}

}  // namespace

// Makes lines from the start corner toward the far edge. Those before the first one that crosses
// the region's outer trace are dropped; from that one on, each line is kept without a test, even
// if it misses. When no line crosses, the result is 0 with *lines null.
int32_t VCutParallelLines(int32_t lineType, const BOX_t* box, double angle, int32_t count, double spacing,
                          double unusedValue, TRACENEST_t* region, TRACELISTNODE_t** lines) {
  (void)unusedValue;  // kept for the callers' argument list
  if (lines == nullptr || box == nullptr || region == nullptr || region->trace == nullptr) ERR_RETURN(-2);
  *lines = nullptr;
  if (lineType < 0 || lineType > 3 || !std::isfinite(angle)) ERR_RETURN(-2);
  const Frame frame = LineFrame(lineType, *box, angle);
  const double width = (frame.width - kEdgeGap) - kEdgeGap;
  // A count or spacing that cannot reach the far edge (or would take more
  // lines than any plan needs) would never end the loop.
  if (count > VCUT_MAX_LINES) ERR_RETURN(-2);
  if (count <= 0) {
    if (!std::isfinite(spacing) || spacing <= 0.0) ERR_RETURN(-2);
    // Bounds the loop before any memory is taken: a width of 10 with a spacing of 1e-9 would ask
    // for ten billion lines.
    if (width / spacing > VCUT_MAX_LINES) ERR_RETURN(-2);
  }
  // With a NaN width the end test in the loop would be false every time.
  if (!std::isfinite(width)) ERR_RETURN(-2);
  // A positive count divides the width evenly; otherwise the given spacing is the step. With a
  // frame width of 10 and count 4, width is 9.999998 and step 2.4999995, so the positions are
  // 0.000001, 2.5000005, 5 and 7.4999995; the next one, 9.999999, ends the loop.
  double step = count > 0 ? width / count : spacing;
  // A single line goes through the middle instead of along the edge.
  const double first = count == 1 ? width / 2.0 : kEdgeGap;
  double position = first;
  // Positions are first + k step, not sums, and the end test allows the
  // rounding of that product: count n gives n lines, never one more at W.
  const double endSlack = kEdgeGap + 8.0 * std::numeric_limits<double>::epsilon() * std::fabs(width);
  int64_t index = 0;
  const double z = (box->minZ + box->maxZ) / 2.0;
  RING_t* madeStock = nullptr;
  ERR_PASS(RingCreate(static_cast<int32_t>(sizeof(TRACEVERTEX_t)), &madeStock));
  const RingPtr stock(madeStock);
  TraceListPtr made;
  bool crossed = false;
  for (;;) {
    if (position >= width - kEdgeGap) {
      if (std::fabs(position - width) <= endSlack) break;
      // A step that passes the far edge still gets one line there. Spacing 3 over a frame width of
      // 10 gives positions near 0, 3, 6 and 9; the next, near 12, is pulled back to 9.999998.
      position = width;
      // Step 0 marks the last line: the next position comes out as width again, and the end test
      // then breaks.
      step = 0.0;
    }
    TRACE_t* line = nullptr;
    ERR_PASS(MakeLine(frame, position, z, stock.get(), &line));
    RingPtr lineHolder(line);
    ++index;
    position = step == 0.0 ? width : first + static_cast<double>(index) * step;
    // The crossing test runs only until the first hit, which saves a pass over the region for each
    // later line.
    if (!crossed) {
      int32_t any = 0;
      ERR_PASS(TraceCollectCrossingsAny(line, region->trace, &any));
      crossed = any != 0;
    }
    if (crossed) {
      // The append works on a raw head pointer that it may change, so the list leaves its holder
      // for the call and goes back before the status is checked. A failure then frees the earlier
      // lines through made and this one through lineHolder.
      TRACELISTNODE_t* list = made.release();
      const int32_t status = TraceListAppendTrace(line, &list);
      made.reset(list);
      ERR_PASS(status);
      (void)lineHolder.release();
      // If the middle line misses the region, the loop goes on and tries one line at the far edge
      // instead.
      if (count == 1) break;
    }
  }
  *lines = made.release();
  return 0;
}

// Gives each loop, the region first and then the islands in ring order, a group of its own made of
// the pieces the split returns. A loop without a trace or without pieces is skipped. On a failure
// the groups already added stay in *groups, and the caller has to free them.
int32_t VCutAddBoundaryPasses(int32_t reverse, TRACENEST_t* region, TRACENEST_t* islands, TRACEGROUP_t** groups) {
  if ((region == nullptr && islands == nullptr) || groups == nullptr) ERR_RETURN(-2);
  auto addLoop = [&](TRACENEST_t* loop) -> int32_t {
    if (loop->trace == nullptr) return 0;
    TRACELISTNODE_t* pieces = nullptr;
    int32_t whole = 0;
    ERR_PASS(TahSplitTraceByFlags(loop->trace, &pieces, &whole));
    if (pieces == nullptr) return 0;
    // Holds the pieces until NewGroup has taken them, so a failed group does not leak them.
    TraceListPtr holder(pieces);
    (void)TraceListSetMotionCode(loop->trace->attribute, pieces);
    TRACELISTNODE_t* node = pieces;
    do {
      node->tag = TRACEGRAPH_TAG_PASS;
      node = static_cast<TRACELISTNODE_t*>(node->next);
    } while (node != pieces);
    // Only the value 1 reverses; other nonzero values leave the direction as it is.
    if (reverse == 1) (void)TraceListReverse(pieces);
    ERR_PASS(NewGroup(pieces, groups));
    (void)holder.release();
    return 0;
  };
  if (region != nullptr) ERR_PASS(addLoop(region));
  if (islands != nullptr) {
    TRACENEST_t* island = islands;
    do {
      ERR_PASS(addLoop(island));
      island = static_cast<TRACENEST_t*>(island->next);
    } while (island != islands);
  }
  return 0;
}

namespace {

// The linked groups, with the boundary passes when asked, into *result; on
// a failure (the link's status or the boundary passes') none stay.
[[nodiscard]] int32_t FinishLinePasses(int32_t status, int32_t withContours, int32_t reverseContours,
                                       TRACENEST_t* region, TRACEGROUP_t* groups, TRACEGROUP_t** result) {
  // Boundary passes are added only to existing line passes: when linking gives no groups, the
  // result stays empty even if contours are asked for.
  if (status >= 0 && groups != nullptr && withContours == 1) {
    status = VCutAddBoundaryPasses(reverseContours, region, region->children, &groups);
  }
  if (status < 0) {
    (void)TraceGroupListFree(&groups);
    ERR_RETURN(status);
  }
  *result = groups;
  return 0;
}

}  // namespace

// Measures the region, lays lines over its box, has them clipped and linked one way or zigzag,
// then adds the contours. A missing region, a tiny one, or one that no line crosses gives status 0
// and a null *result, so callers must check both.
int32_t VCutLinePasses(int32_t oneWay, int32_t lineType, int32_t withContours, int32_t reverseContours, double angle,
                       int32_t count, double spacing, double unusedValue, TRACENEST_t* region, void* unusedPointer,
                       TRACEGROUP_t** result) {
  (void)unusedPointer;  // kept for the callers' argument list
  if (result == nullptr) ERR_RETURN(-2);
  *result = nullptr;
  if (!std::isfinite(angle)) ERR_RETURN(-2);
  if (region == nullptr || region->trace == nullptr) return 0;
  BOX_t box;
  TraceGetBox(region->trace, &box);
  // Written as a negated >= so that a NaN diagonal also ends here with no passes, not only one
  // shorter than 1e-6.
  if (!(std::hypot(box.maxX - box.minX, box.maxY - box.minY) >= kEdgeGap)) return 0;
  TRACELISTNODE_t* lines = nullptr;
  ERR_PASS(VCutParallelLines(lineType, &box, angle, count, spacing, unusedValue, region, &lines));
  if (lines == nullptr) return 0;
  TraceListPtr linesHolder(lines);
  ARRAY_t* crossings = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingsCapacity, kCrossingsGrowBy, &crossings));
  const ArrayPtr crossingsHolder(crossings);
  TRACEGROUP_t* groups = nullptr;
  // The linker gets the address of the list head and may change it. Whatever it leaves there goes
  // back into the holder right after the call, so no return may be put between the release and the
  // reset.
  TRACELISTNODE_t* consumed = linesHolder.release();
  const int32_t status = oneWay != 0
                             ? TraceGraphClipAndLinkPasses(region, kLinkTol, crossings, &consumed, &groups, &box)
                             : TraceGraphClipAndLinkPassesZigzag(region, kLinkTol, crossings, &consumed, &groups, &box);
  linesHolder.reset(consumed);
  return FinishLinePasses(status, withContours, reverseContours, region, groups, result);
}

// ---- Radial ray crossings --------------------------------------------------

namespace {

// Ray points this close are one crossing counted twice.
constexpr double kCoincidentCross = 1e-6;
// Consecutive crossings this close are duplicates in the odd-count repair.
constexpr double kDuplicateCross = 1e-14;
// Loop parameters this near a segment end put a crossing at the vertex.
constexpr double kVertexParam = 1e-14;
// Side tolerance (a sine and a length) of the vertex walks.
constexpr double kSideTol = 1e-12;
constexpr int32_t kRayListGrowBy = 5;

POINT3_t HitPoint(const TRACEHIT_t& hit) { return {hit.x, hit.y, hit.z}; }

POINT3_t NodePoint(const RINGNODE_t* node) { return TraceVertexPoint(static_cast<const TRACEVERTEX_t*>(node->data)); }

VCUTCROSSLIST_t* ListAt(ARRAY_t* lists, int32_t index) { return static_cast<VCUTCROSSLIST_t*>(lists->data) + index; }

void FreeCrossings(VCUTCROSS_t** list) {
  BSNODE_t* head = *list;
  (void)BsListRemoveIf(nullptr, [](BSNODE_t** node) { AllocFree(*node); }, &head);
  *list = nullptr;
}

// The head itself may be among the removed crossings, so the new head is written back to *list.
void FreeRemoved(VCUTCROSS_t** list) {
  BSNODE_t* head = *list;
  (void)BsListRemoveIf([](BSNODE_t* node) { return static_cast<VCUTCROSS_t*>(node)->removed; },
                       [](BSNODE_t** node) { AllocFree(*node); }, &head);
  *list = static_cast<VCUTCROSS_t*>(head);
}

// Numbers the crossings 0, 1, 2 in ring order. VCutChainCrossings compares these numbers for
// direction and parity, so this must run again after crossings are taken out.
void Number(VCUTCROSS_t* list) {
  if (list == nullptr) return;
  int32_t seq = 0;
  VCUTCROSS_t* c = list;
  do {
    c->seq = seq++;
    c = BsListNext(c);
  } while (c != list);
}

// Takes a snapshot of the ring as pointers in ring order; an empty list gives an empty vector. The
// crossings are not copied, so the vector must be built again once FreeRemoved has freed some of
// them.
std::vector<VCUTCROSS_t*> Crossings(VCUTCROSS_t* list) {
  std::vector<VCUTCROSS_t*> all;
  if (list == nullptr) return all;
  VCUTCROSS_t* c = list;
  do {
    all.push_back(c);
    c = BsListNext(c);
  } while (c != list);
  return all;
}

bool HitBefore(const TRACEHIT_t& a, const TRACEHIT_t& b) { return TraceHitCompare(&a, &b) < 0; }

// Returns 0 when c lies on the line through a and b, otherwise a nonzero value that tells the
// side. Callers compare two results for equality and do not rely on which sign means left.
int32_t Side(bool tolerant, const POINT3_t& a, const POINT3_t& b, const POINT3_t& c) {
  int32_t side = 0;
  if (tolerant) {
    (void)CvPointSideTol2D(kSideTol, &a, &b, &c, &side);
  } else {
    (void)CvPointSide2D(&a, &b, &c, &side);
  }
  return side;
}

// The first vertex off the line a->b walking the loop from node (that
// node's vertex first) forward or backward. Stops with nothing at a stop
// node or after one full turn (a loop lying wholly on the line).
bool FirstOffLine(bool tolerant, const POINT3_t& a, const POINT3_t& b, RINGNODE_t* node, bool forward,
                  const RINGNODE_t* stopA, const RINGNODE_t* stopB, int32_t* side, bool* stopped) {
  *stopped = false;
  RINGNODE_t* const start = node;
  do {
    // The stop test comes before the side test, so a stop node's own vertex is not judged, and a
    // walk that begins on a stop node ends at once with *side as the caller set it.
    if (node == stopA || node == stopB) {
      *stopped = true;
      return false;
    }
    *side = Side(tolerant, a, b, NodePoint(node));
    if (*side != 0) return true;
    node = forward ? BsListNext(node) : BsListPrev(node);
  } while (node != start);
  return false;
}

// The loop vertices strictly after and before the crossing's point.
RINGNODE_t* NodeAfter(const TRACEHIT_t& hit) {
  RINGNODE_t* next = BsListNext(hit.node);
  // At t = 1 the crossing already stands on the segment's end vertex, so the walk starts one
  // further: a hit on the segment from V3 with t = 1 is at V4, and the vertex after it is V5. With
  // t = 0.5 it is V4.
  return hit.t >= 1.0 ? BsListNext(next) : next;
}
// At t = 0 the crossing stands on the segment's own start vertex, so that vertex is skipped too: a
// hit at the start of V3's segment gives V2.
RINGNODE_t* NodeBefore(const TRACEHIT_t& hit) { return hit.t <= 0.0 ? BsListPrev(hit.node) : hit.node; }

bool AtVertex(double t) { return t == 0.0 || t == 1.0; }
bool NearVertex(double t) { return std::fabs(t) <= kVertexParam || std::fabs(t - 1.0) <= kVertexParam; }

// 1 when the loop stays on one side of the ray at c; with tolerant, 0 when
// a walk reaches c's or e's loop node.
int32_t TouchesLoop(bool tolerant, const VCUTCROSS_t* c, const VCUTCROSS_t* e) {
  const POINT3_t p = HitPoint(c->rayHit);
  const POINT3_t r0 = NodePoint(c->rayHit.node);
  const POINT3_t r1 = NodePoint(BsListNext(c->rayHit.node));
  const double length = std::hypot(r1.x - r0.x, r1.y - r0.y, r1.z - r0.z);
  // A ray segment without length has no direction to judge sides against.
  if (length <= 0.0) return 0;
  // A point one unit behind the crossing along its ray segment; p0 to p then gives the directed
  // line for both walks.
  const POINT3_t p0{p.x - (r1.x - r0.x) / length, p.y - (r1.y - r0.y) / length, p.z - (r1.z - r0.z) / length};
  const RINGNODE_t* stopA = tolerant ? c->loopHit.node : nullptr;
  const RINGNODE_t* stopB = tolerant && e != nullptr ? e->loopHit.node : nullptr;
  int32_t s1 = 0;
  int32_t s2 = 0;
  bool stopped = false;
  if (!FirstOffLine(tolerant, p0, p, NodeAfter(c->loopHit), true, stopA, stopB, &s1, &stopped) && stopped) return 0;
  if (!FirstOffLine(tolerant, p0, p, NodeBefore(c->loopHit), false, stopA, stopB, &s2, &stopped) && stopped) return 0;
  // Equal sides mean the loop comes up to the ray and turns back. In the walk without stop nodes,
  // a loop lying wholly on the line leaves both sides 0 and so also gives 1.
  return s1 == s2 ? 1 : 0;
}

}  // namespace

// Makes one list per ray in ring order, including rays that hit nothing, so that a list's place in
// the array equals the ray's place in the ring. VCutChainCrossings depends on that match. The
// crossings come in the order the set reports them and still need VCutSortRayCrossLists.
int32_t VCutCollectRayCrossings(TRACELISTNODE_t* rays, TRACENEST_t* region, TRACENEST_t* islands,
                                ARRAY_t** rayLists) {
  if (rays == nullptr || region == nullptr || rayLists == nullptr) ERR_RETURN(-2);
  *rayLists = nullptr;
  const int32_t rayCount = TraceListCount(rays);
  ARRAY_t* made = nullptr;
  if (ArrayCreate(sizeof(VCUTCROSSLIST_t), rayCount, kRayListGrowBy, &made) < 0) ERR_RETURN(-7);
  // Frees the crossings along with the array, so a failure partway through the rays leaves nothing
  // behind.
  struct ListsFree {
    void operator()(ARRAY_t* lists) const { VCutRayCrossListsFree(&lists); }
  };
  std::unique_ptr<ARRAY_t, ListsFree> lists(made);
  ARRAY_t* records = nullptr;
  if (ArrayCreate(sizeof(TRACECROSS_t), kCrossingsCapacity, kCrossingsGrowBy, &records) < 0) ERR_RETURN(-7);
  const ArrayPtr heldRecords(records);
  // The loops' segments are measured once for all rays, not once per ray
  // (vcutradial_bench: 360 rays over 10,000 vertices).
  std::vector<TRACE_t*> loops;
  if (region->trace != nullptr) loops.push_back(region->trace);
  if (islands != nullptr) {
    const TRACENEST_t* island = islands;
    do {
      if (island->trace != nullptr) loops.push_back(island->trace);
      island = BsListNext(island);
    } while (island != islands);
  }
  TRACECROSSSET_t* madeSet = nullptr;
  ERR_PASS(TraceCrossSetCreate(loops.data(), static_cast<int32_t>(loops.size()), &madeSet));
  const Owned<TRACECROSSSET_t, TraceCrossSetFree> set(madeSet);
  const TRACELISTNODE_t* ray = rays;
  int32_t index = 0;
  do {
    (void)ArrayClear(records);
    ERR_PASS(TraceCrossSetCollect(set.get(), ray->trace, records));
    VCUTCROSSLIST_t element{VCUT_RAY_LIST, index++, nullptr};
    if (ArrayAppend(&element, lists.get()) < 0) ERR_RETURN(-7);
    // The crossings must hang on the array's own element, not on the local one it was made from,
    // so the entry is fetched again after the append.
    VCUTCROSSLIST_t* list = ListAt(lists.get(), lists->count - 1);
    for (int32_t k = 0; k < records->count; ++k) {
      const TRACECROSS_t& record = static_cast<const TRACECROSS_t*>(records->data)[k];
      auto* cross = static_cast<VCUTCROSS_t*>(AllocZeroed(1, sizeof(VCUTCROSS_t)));
      if (cross == nullptr) ERR_RETURN(-7);
      cross->next = cross->prev = cross;
      cross->rayHit = record.hitA;
      cross->loopHit = record.hitB;
      (void)BsListAppend(cross, &list->first);
    }
    ray = BsListNext(ray);
  } while (ray != rays);
  *rayLists = lists.release();
  return 0;
}

// Orders one ray's crossings along the ray and relinks next and prev in that order. An empty list
// is accepted and stays empty.
int32_t VCutSortCrossList(VCUTCROSS_t** list) {
  if (list == nullptr) ERR_RETURN(-2);
  // A stable sort gives the order of repeatedly taking the smallest (key, t),
  // the first met winning ties.
  std::vector<VCUTCROSS_t*> all = Crossings(*list);
  std::stable_sort(all.begin(), all.end(),
                   [](const VCUTCROSS_t* a, const VCUTCROSS_t* b) { return HitBefore(a->rayHit, b->rayHit); });
  const size_t n = all.size();
  // The modulo closes the ring: with three crossings, the last one's next is 0 and the first one's
  // prev is 2. A single crossing links to itself.
  for (size_t i = 0; i < n; ++i) {
    all[i]->next = all[(i + 1) % n];
    all[i]->prev = all[(i + n - 1) % n];
  }
  *list = n > 0 ? all[0] : nullptr;
  return 0;
}

int32_t VCutSortRayCrossLists(ARRAY_t* rayLists) {
  if (rayLists == nullptr) ERR_RETURN(-2);
  for (int32_t i = 0; i < rayLists->count; ++i) ERR_PASS(VCutSortCrossList(&ListAt(rayLists, i)->first));
  return 0;
}

int32_t VCutIsCrossRemoved(const VCUTCROSS_t* c) { return c != nullptr ? c->removed : 0; }

// Uses exact side tests and no stop nodes, so the walks may pass the crossing's own loop node and
// go all the way round.
int32_t VCutCrossTouchesLoop(const VCUTCROSS_t* c) { return TouchesLoop(false, c, nullptr); }

int32_t VCutCrossTouchesLoopTol(const VCUTCROSS_t* c, const VCUTCROSS_t* e) { return TouchesLoop(true, c, e); }

// Looks at two neighbouring crossings on a ray and marks those that do not mean a change between
// inside and outside. It only sets marks; the caller frees the crossings later. Its aim is that a
// pass through a vertex or along an edge counts once, and a mere touch not at all.
int32_t VCutMarkVertexCrossings(VCUTCROSS_t* a, VCUTCROSS_t* b) {
  const POINT3_t pa = HitPoint(a->rayHit);
  const POINT3_t pb = HitPoint(b->rayHit);
  if (std::hypot(pb.x - pa.x, pb.y - pa.y, pb.z - pa.z) <= kCoincidentCross) {
    // A ray through a loop vertex can hit both segments that meet there. One of the two hits goes
    // in any case; if the loop only touches the ray at that point, the other goes as well.
    a->removed = 1;
    if (VCutCrossTouchesLoop(a) == 1) b->removed = 1;
    return 0;
  }
  // Two separate crossings that both lie inside loop segments are plain ones and need no vertex
  // rules.
  if (!AtVertex(a->loopHit.t) && !AtVertex(b->loopHit.t)) return 0;
  RINGNODE_t* const nodeA = a->loopHit.node;
  RINGNODE_t* const nodeB = b->loopHit.node;
  int32_t backSide = 0;
  int32_t foreSide = 0;
  bool backStopped = false;
  bool foreStopped = false;
  // Both walks leave a's segment, one from its start node backward and one from its end node
  // forward, and stop at b's node. A walk that stops there without leaving the line shows that the
  // loop runs along the ray between a and b.
  const bool back = FirstOffLine(true, pa, pb, nodeA, false, nodeB, nullptr, &backSide, &backStopped);
  const bool fore = FirstOffLine(true, pa, pb, BsListNext(nodeA), true, nodeB, nullptr, &foreSide, &foreStopped);
  // The loop leaves the line on both sides before it gets to b, so a is judged alone: it goes if
  // it is a touch at a vertex.
  if (back && fore) {
    if (NearVertex(a->loopHit.t) && VCutCrossTouchesLoopTol(a, b) == 1) a->removed = 1;
    return 0;
  }
  if (!backStopped && !foreStopped) return 0;  // a loop on the line: nothing found
  // The loop runs along the ray from a to b: compare the vertices just
  // beyond the stretch at both ends.
  a->removed = 1;
  int32_t beyondB = 0;
  int32_t beyondA = 0;
  bool stopped = false;
  // The walk beyond b goes on in the direction that joined the two crossings, and stops when it
  // comes back to a's end of the stretch.
  const bool foundB = foreStopped
                          ? FirstOffLine(true, pa, pb, BsListNext(nodeB), true, nodeA, nullptr, &beyondB, &stopped)
                          : FirstOffLine(true, pa, pb, nodeB, false, BsListNext(nodeA), nullptr, &beyondB, &stopped);
  // The walk that did not run into b has already found the side beyond a.
  const bool foundA = foreStopped ? back : fore;
  beyondA = foreStopped ? backSide : foreSide;
  // A loop that comes from the left, follows the ray and leaves to the left has not crossed it, so
  // both crossings go. If it leaves to the right, b stays as the one crossing.
  if (foundA && foundB && beyondA == beyondB) b->removed = 1;
  return 0;
}

// Repairs a ray whose crossings cannot be paired. It drops the earlier marks, removes duplicates,
// and then tests the middle of each span between neighbours against the region to decide which
// crossings are real.
int32_t VCutFixOddRayCrossings(TRACENEST_t* region, TRACENEST_t* islands, VCUTCROSSLIST_t* rayList) {
  if (region == nullptr || rayList == nullptr) ERR_RETURN(-2);
  std::vector<VCUTCROSS_t*> all = Crossings(rayList->first);
  // The vertex rules gave an odd count, so their marks are thrown away and the decision starts
  // from the full list.
  for (VCUTCROSS_t* c : all) c->removed = 0;
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    const POINT3_t p = HitPoint(all[i]->rayHit);
    const POINT3_t q = HitPoint(all[i + 1]->rayHit);
    if (std::hypot(q.x - p.x, q.y - p.y, q.z - p.z) <= kDuplicateCross) all[i]->removed = 1;
  }
  FreeRemoved(&rayList->first);
  // The old snapshot may hold freed crossings after the call above.
  all = Crossings(rayList->first);
  int32_t kept = 0;  // unremoved crossings before x
  for (size_t i = 1; i < all.size(); ++i) {
    VCUTCROSS_t* w = all[i - 1];
    const VCUTCROSS_t* x = all[i];
    if (w->removed == 0) ++kept;
    // This is w's place among the kept crossings, counted from 0. A span after an even place
    // should give a nonzero location, and a span after an odd place zero.
    const int32_t parity = kept - 1;
    if (parity < 0) continue;
    const POINT3_t from = HitPoint(w->rayHit);
    const POINT3_t to = HitPoint(x->rayHit);
    RINGNODE_t* midNode = nullptr;
    POINT3_t middle{};
    ERR_PASS(TraceGetMidPointBetween(w->rayHit.trace, w->rayHit.node, &from, x->rayHit.node, &to, &midNode, &middle,
                                     nullptr));
    int32_t where = 0;
    ERR_PASS(TraceNestLocatePointInRegion(&middle, region, islands, &where));
    const bool odd = parity % 2 == 1;
    // If three crossings have nonzero locations in both spans, the middle one has place 1 before a
    // nonzero span and is removed, which leaves the outer two as a pair. The last crossing has no
    // span after it and is not judged.
    if ((where != 0 && odd) || (where == 0 && !odd)) {
      w->removed = 1;
      --kept;
    }
  }
  FreeRemoved(&rayList->first);
  Number(rayList->first);
  return 0;
}

// Expects lists sorted along the rays, because only neighbours are compared. Afterwards the marked
// crossings are freed and the rest numbered from 0. Run it before VCutLinkLoopCrossings, or loop
// links would still point at freed crossings.
int32_t VCutFilterRayCrossings(TRACENEST_t* region, TRACENEST_t* islands, ARRAY_t* rayLists) {
  if (region == nullptr || rayLists == nullptr) ERR_RETURN(-2);
  for (int32_t i = 0; i < rayLists->count; ++i) {
    VCUTCROSSLIST_t* list = ListAt(rayLists, i);
    const std::vector<VCUTCROSS_t*> all = Crossings(list->first);
    // The last crossing is not compared with the first: a ray is open even though its list is a
    // ring.
    for (size_t k = 0; k + 1 < all.size(); ++k) {
      if (all[k]->removed == 0) (void)VCutMarkVertexCrossings(all[k], all[k + 1]);
    }
    const auto kept = std::count_if(all.begin(), all.end(), [](const VCUTCROSS_t* c) { return c->removed == 0; });
    // Pieces are cut between pairs of crossings, so an odd count cannot be paired and goes to the
    // repair. Nothing has been freed yet, so the repair still sees each crossing.
    if (kept % 2 == 1) {
      ERR_PASS(VCutFixOddRayCrossings(region, islands, list));
    } else {
      FreeRemoved(&list->first);
      Number(list->first);
    }
  }
  return 0;
}

// Ties the crossings of all rays together along each loop through loopNext and loopPrev, leaving
// the ray order in next and prev alone. The result's elements point at crossings that rayLists
// owns, so free the returned array only, not the crossings through it.
int32_t VCutLinkLoopCrossings(TRACENEST_t* region, TRACENEST_t* islands, ARRAY_t* rayLists, ARRAY_t** loopLists) {
  if (region == nullptr || rayLists == nullptr || loopLists == nullptr) ERR_RETURN(-2);
  *loopLists = nullptr;
  std::vector<const TRACE_t*> loops{region->trace};
  if (islands != nullptr) {
    const TRACENEST_t* island = islands;
    do {
      loops.push_back(island->trace);
      island = BsListNext(island);
    } while (island != islands);
  }
  ARRAY_t* made = nullptr;
  if (ArrayCreate(sizeof(VCUTCROSSLIST_t), static_cast<int32_t>(loops.size()), kRayListGrowBy, &made) < 0) {
    ERR_RETURN(-7);
  }
  ArrayPtr lists(made);
  std::unordered_map<const TRACE_t*, std::vector<VCUTCROSS_t*>> onLoop;
  for (int32_t i = 0; i < rayLists->count; ++i) {
    for (VCUTCROSS_t* c : Crossings(ListAt(rayLists, i)->first)) onLoop[c->loopHit.trace].push_back(c);
  }
  for (size_t j = 0; j < loops.size(); ++j) {
    const auto found = onLoop.find(loops[j]);
    // Loops without crossings get no element, so a place in the result need not match a loop. The
    // number in the element does: 0 for the region, 1 for the first island.
    if (found == onLoop.end() || found->second.empty()) continue;
    std::vector<VCUTCROSS_t*>& along = found->second;
    std::stable_sort(along.begin(), along.end(),
                     [](const VCUTCROSS_t* a, const VCUTCROSS_t* b) { return HitBefore(a->loopHit, b->loopHit); });
    const size_t n = along.size();
    // A loop with a single crossing links it to itself, which is why the chain code checks that a
    // neighbour is not the crossing itself.
    for (size_t k = 0; k < n; ++k) {
      along[k]->loopNext = along[(k + 1) % n];
      along[k]->loopPrev = along[(k + n - 1) % n];
    }
    const VCUTCROSSLIST_t element{VCUT_LOOP_LIST, static_cast<int32_t>(j), along[0]};
    if (ArrayAppend(&element, lists.get()) < 0) ERR_RETURN(-7);
    along.clear();  // a loop listed twice is linked once
  }
  *loopLists = lists.release();
  return 0;
}

// Walks the list through next but orders it by place on the loop and writes only loopNext and
// loopPrev. *list then points at the first crossing along the loop. Unlike VCutSortCrossList, it
// reports an empty list as an error.
int32_t VCutSortCrossRing(VCUTCROSS_t** list) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(-9);
  std::vector<VCUTCROSS_t*> all = Crossings(*list);
  std::stable_sort(all.begin(), all.end(),
                   [](const VCUTCROSS_t* a, const VCUTCROSS_t* b) { return HitBefore(a->loopHit, b->loopHit); });
  const size_t n = all.size();
  for (size_t k = 0; k < n; ++k) {
    all[k]->loopNext = all[(k + 1) % n];
    all[k]->loopPrev = all[(k + n - 1) % n];
  }
  *list = all[0];
  return 0;
}

// Frees the crossings of each list and then the array. Loop links and chains that point at these
// crossings must not be used afterwards.
void VCutRayCrossListsFree(ARRAY_t** lists) {
  if (lists == nullptr || *lists == nullptr) return;
  for (int32_t i = 0; i < (*lists)->count; ++i) FreeCrossings(&ListAt(*lists, i)->first);
  ArrayFree(*lists);
  *lists = nullptr;
}

// ---- Radial crossing chains ------------------------------------------------

namespace {

constexpr int32_t kChainsCapacity = 10;
constexpr int32_t kChainsGrowBy = 10;
// The kind of a chain node describes the piece that leaves it toward the next node: straight along
// the ray, or along the loop.
constexpr int32_t kRayPiece = 1;
constexpr int32_t kLoopPiece = 2;
// End flags of a ray piece by the class of the loop vertex it ends at.
constexpr int32_t kLoopVertexClassCorner = 2;
constexpr int32_t kEndFlagsAtCorner = 4;
constexpr int32_t kEndFlagsPlain = 3;

void FreeChain(VCUTCHAINNODE_t* chain) {
  BSNODE_t* head = chain;
  (void)BsListRemoveIf(nullptr, [](BSNODE_t** node) { AllocFree(*node); }, &head);
}

struct ChainsFree {
  void operator()(PTRARRAY_t* chains) const { VCutChainsFree(&chains); }
};
using ChainsPtr = std::unique_ptr<PTRARRAY_t, ChainsFree>;

// For a loop piece, direction 0 follows loopNext and 1 follows loopPrev; for a ray piece it is 1
// when the ray is run backward. The node only points at its crossing, so freeing a chain leaves
// the crossing in place.
[[nodiscard]] int32_t AppendChainNode(VCUTCROSS_t* cross, int32_t kind, int32_t direction, VCUTCHAINNODE_t** chain) {
  auto* node = static_cast<VCUTCHAINNODE_t*>(AllocZeroed(1, sizeof(VCUTCHAINNODE_t)));
  if (node == nullptr) ERR_RETURN(-7);
  node->next = node->prev = node;
  node->cross = cross;
  node->kind = kind;
  node->direction = direction;
  (void)BsListAppend(node, chain);
  return 0;
}

// A hit at the last vertex of a loop stands at the end of the last segment:
// the last vertex starts no segment to extract from.
TRACEPOS_t PositionOf(const TRACEHIT_t& hit) {
  // In a loop V0 to V4, a hit on V4 becomes the end of V3's segment with t = 1. The test against
  // the first node leaves out a loop of one vertex, which has no segment before it.
  if (hit.trace != nullptr && hit.node != nullptr && hit.node != hit.trace->first &&
      BsListNext(hit.node) == hit.trace->first) {
    return {hit.trace, BsListPrev(hit.node), hit.x, hit.y, hit.z, 1.0};
  }
  return {hit.trace, hit.node, hit.x, hit.y, hit.z, hit.t};
}

int32_t EndFlags(const TRACEHIT_t& loopHit) {
  const auto* vertex = static_cast<const TRACEVERTEX_t*>(loopHit.node->data);
  return TraceVertexClass(vertex) == kLoopVertexClassCorner ? kEndFlagsAtCorner : kEndFlagsPlain;
}

// The ray piece from s to r as a two-vertex line whose vertices copy the ray
// vertex at s's segment.
[[nodiscard]] int32_t RayPiece(const VCUTCROSS_t* s, const VCUTCROSS_t* r, TRACE_t** piece) {
  const POINT3_t from = HitPoint(s->rayHit);
  const POINT3_t to = HitPoint(r->rayHit);
  TRACE_t* made = nullptr;
  ERR_PASS(TraceAppendPoint(&from, &made));
  TracePtr held(made);
  ERR_PASS(TraceAppendPoint(&to, &made));
  const auto* rayVertex = static_cast<const TRACEVERTEX_t*>(s->rayHit.node->data);
  const VCUTCROSS_t* ends[2] = {s, r};
  RINGNODE_t* node = made->first;
  // The whole ray vertex is copied first and position and flags are set after it; the other way
  // round, the copy would overwrite them.
  for (const VCUTCROSS_t* end : ends) {
    auto* vertex = static_cast<TRACEVERTEX_t*>(node->data);
    *vertex = *rayVertex;
    vertex->x = end->rayHit.x;
    vertex->y = end->rayHit.y;
    vertex->z = end->rayHit.z;
    vertex->flags = EndFlags(end->loopHit);
    node = BsListNext(node);
  }
  *piece = held.release();
  return 0;
}

}  // namespace

// Pairs each even crossing with the one after it and makes a chain of two nodes per pair, which is
// one ray piece. From a start it sweeps over the following rays as long as their crossings are
// loop neighbours of the last start, so the chains come out side by side. It needs the loop links
// and sets removed on the crossings it has used.
int32_t VCutChainCrossingsPaired(void* /*unused*/, ARRAY_t* rayLists, PTRARRAY_t** chains) {
  if (rayLists == nullptr || chains == nullptr) ERR_RETURN(-2);
  *chains = nullptr;
  PTRARRAY_t* made = nullptr;
  if (PtrArrayCreate(kChainsCapacity, kChainsGrowBy, &made) < 0) ERR_RETURN(-7);
  ChainsPtr held(made);
  std::vector<std::vector<VCUTCROSS_t*>> rays;
  for (int32_t i = 0; i < rayLists->count; ++i) rays.push_back(Crossings(ListAt(rayLists, i)->first));
  const size_t rayCount = rays.size();
  // Marks only grow, so the scan for a start goes on from the last ray that
  // held one.
  size_t firstRay = 0;
  for (;;) {
    size_t startRay = rayCount;
    size_t startPosition = 0;
    for (size_t r = firstRay; r < rayCount && startRay == rayCount; ++r) {
      for (size_t k = 0; k < rays[r].size(); ++k) {
        if (rays[r][k]->removed != 0) continue;
        // An unused crossing at an odd place means that its partner before it is already used, so
        // nothing on this ray can be paired from here. The search goes on with the next ray.
        if (k % 2 == 1) {  // out of step: the whole ray goes
          for (VCUTCROSS_t* c : rays[r]) c->removed = 1;
          break;
        }
        startRay = r;
        startPosition = k;
        break;
      }
    }
    if (startRay == rayCount) break;
    // Each round marks at least the start crossing, so the outer loop comes to an end.
    firstRay = startRay;
    const VCUTCROSS_t* previousStart = nullptr;
    for (size_t r = startRay; r < rayCount; ++r) {
      VCUTCROSS_t* c = nullptr;
      size_t position = 0;
      // Only even places can start a piece, hence the step of 2.
      for (size_t k = 0; k < rays[r].size(); k += 2) {
        const bool matches = r == startRay ? k == startPosition
                                           : rays[r][k]->loopNext == previousStart ||
                                                 rays[r][k]->loopPrev == previousStart;
        if (matches) {
          c = rays[r][k];
          position = k;
          break;
        }
      }
      if (c == nullptr) break;
      VCUTCROSS_t* f = position + 1 < rays[r].size() ? rays[r][position + 1] : nullptr;
      // Both ends must be unused. Otherwise they are marked and the sweep ends, and the next round
      // looks for a new start. A last crossing without a partner is used up the same way, without
      // a chain.
      const bool free = c->removed == 0 && f != nullptr && f->removed == 0;
      c->removed = 1;
      if (f != nullptr) f->removed = 1;
      if (!free) break;
      VCUTCHAINNODE_t* chain = nullptr;
      int32_t status = AppendChainNode(c, kRayPiece, 0, &chain);
      if (status >= 0) status = AppendChainNode(f, kRayPiece, 0, &chain);
      // The chain belongs to the array only after a successful append; before that it must be
      // freed here.
      if (status >= 0 && PtrArrayAppend(chain, held.get()) < 0) status = -7;
      if (status < 0) {
        if (chain != nullptr) FreeChain(chain);
        ERR_RETURN(status);
      }
      previousStart = c;
    }
  }
  *chains = held.release();
  return 0;
}

// Turns each chain into one group of pieces, where n nodes give n - 1 pieces. The crossings must
// still exist, since the nodes point at them. On a failure the groups made so far stay in *groups
// for the caller.
int32_t VCutChainsToPassGroups(PTRARRAY_t* chains, TRACEHIT_t* firstLoop, TRACEGROUP_t** groups) {
  if (chains == nullptr || groups == nullptr) ERR_RETURN(-2);
  bool first = true;
  for (int32_t i = 0; i < chains->count; ++i) {
    auto* chain = static_cast<VCUTCHAINNODE_t*>(chains->items[i]);
    if (chain == nullptr) continue;
    TraceListPtr pieces;
    // Each piece runs from s to r and takes its kind and direction from s, so those of the last
    // node have no effect. Starting at the second node and stopping at the head keeps the ring
    // from adding a closing piece.
    for (VCUTCHAINNODE_t* r = BsListNext(chain); r != chain; r = BsListNext(r)) {
      const VCUTCHAINNODE_t* s = BsListPrev(r);
      TRACE_t* made = nullptr;
      int32_t code = CLS_MOTION_CUT;
      if (s->kind == kLoopPiece) {
        const TRACEPOS_t a = PositionOf(s->cross->loopHit);
        const TRACEPOS_t b = PositionOf(r->cross->loopHit);
        ERR_PASS(TraceExtractBetween(s->direction == 0 ? 1 : 0, s->cross->loopHit.trace, &a, &b, &made));
        code = CLS_MOTION_CUT_TRANSITION_REGION;
      } else {
        ERR_PASS(RayPiece(s->cross, r->cross, &made));
      }
      TracePtr piece(made);
      ERR_PASS(OwnedTraceListAppend(&piece, &pieces));
      // The piece just appended is the last one in the ring, which is the node before the head.
      BsListPrev(pieces.get())->tag = code;
      // Reports the loop hit where the very first piece of all groups begins, and is not touched
      // again after that.
      if (first && firstLoop != nullptr) *firstLoop = s->cross->loopHit;
      first = false;
    }
    // A chain of a single node has no piece and makes no group. VCutChainCrossings can leave one
    // when a lead-in node was added but the ray step then found no partner.
    if (pieces == nullptr) continue;
    ERR_PASS(NewGroup(pieces.get(), groups));
    (void)pieces.release();
  }
  return 0;
}

void VCutChainsFree(PTRARRAY_t** chains) {
  if (chains == nullptr || *chains == nullptr) return;
  for (int32_t i = 0; i < (*chains)->count; ++i) {
    if ((*chains)->items[i] != nullptr) FreeChain(static_cast<VCUTCHAINNODE_t*>((*chains)->items[i]));
  }
  PtrArrayFree(*chains);
  *chains = nullptr;
}

// Joins ray pieces and loop pieces into long chains that go out along one ray, round the loop to
// the next, and back. The rays must be the ring that rayLists was collected from, in the same
// order. It needs the numbering from the filter and the loop links, and marks used crossings as
// removed.
int32_t VCutChainCrossings(TRACELISTNODE_t* rays, ARRAY_t* rayLists, PTRARRAY_t** chains) {
  if (rays == nullptr || rayLists == nullptr || chains == nullptr) ERR_RETURN(-2);
  *chains = nullptr;
  PTRARRAY_t* made = nullptr;
  if (PtrArrayCreate(kChainsCapacity, kChainsGrowBy, &made) < 0) ERR_RETURN(-7);
  ChainsPtr held(made);
  const int32_t rayCount = rayLists->count;
  std::unordered_map<const TRACE_t*, int32_t> rayIndex;
  const TRACELISTNODE_t* ray = rays;
  int32_t index = 0;
  do {
    rayIndex.emplace(ray->trace, index++);
    ray = BsListNext(ray);
  } while (ray != rays);
  std::vector<std::vector<VCUTCROSS_t*>> onRay;
  std::unordered_map<const VCUTCROSS_t*, size_t> position;
  for (int32_t i = 0; i < rayCount; ++i) {
    onRay.push_back(Crossings(ListAt(rayLists, i)->first));
    for (size_t k = 0; k < onRay.back().size(); ++k) position[onRay.back()[k]] = k;
  }
  // The result indexes onRay directly, so the ray trace of each crossing has to be in the rays
  // ring; -1 stands for a trace that is not.
  const auto rayOf = [&](const VCUTCROSS_t* c) {
    const auto found = rayIndex.find(c->rayHit.trace);
    return found == rayIndex.end() ? -1 : found->second;
  };
  // The first and last rays are neighbours: with 360 rays, wrap(360) is 0 and wrap(-1) is 359. The
  // added rayCount is needed because % keeps the minus sign.
  const auto wrap = [&](int32_t i) { return (i % rayCount + rayCount) % rayCount; };
  // Marks only grow: the scan for the first unused crossing goes on from where it stopped.
  int32_t scanRay = 0;
  size_t scanPosition = 0;
  for (;;) {
    VCUTCROSS_t* c = nullptr;
    for (; scanRay < rayCount && c == nullptr; ++scanRay, scanPosition = 0) {
      for (; scanPosition < onRay[scanRay].size(); ++scanPosition) {
        if (onRay[scanRay][scanPosition]->removed == 0) {
          c = onRay[scanRay][scanPosition];
          break;
        }
      }
      // Leaves before the loop can advance scanRay and reset scanPosition, so the next search
      // starts again at this crossing.
      if (c != nullptr) break;
    }
    if (c == nullptr) break;
    VCUTCHAINNODE_t* chain = nullptr;
    const auto fail = [&](int32_t status) {
      if (chain != nullptr) FreeChain(chain);
      return status;
    };
    int32_t plus = wrap(rayOf(c) + 1);
    int32_t minus = wrap(rayOf(c) - 1);
    // Starts the chain with a loop piece that leads into c from an unused loop neighbour, the
    // previous one if possible. The neighbour is not marked, so a later chain can still start from
    // it or run through it.
    if (c->loopPrev != nullptr && c->loopPrev != c && c->loopPrev->removed == 0) {
      if (AppendChainNode(c->loopPrev, kLoopPiece, 0, &chain) < 0) ERR_RETURN(fail(-7));
    } else if (c->loopNext != nullptr && c->loopNext != c && c->loopNext->removed == 0) {
      if (AppendChainNode(c->loopNext, kLoopPiece, 1, &chain) < 0) ERR_RETURN(fail(-7));
    }
    int32_t backward = 0;
    while (c != nullptr) {
      // Ray step.
      const std::vector<VCUTCROSS_t*>& line = onRay[rayOf(c)];
      const size_t at = position[c];
      VCUTCROSS_t* f = nullptr;
      if (backward == 0 && at + 1 < line.size()) f = line[at + 1];
      if (backward != 0 && at > 0) f = line[at - 1];
      // The partner must exist, be unused, and be numbered in the direction of travel. Otherwise
      // the chain ends without c, which is still marked so that the outer scan moves on.
      if (f == nullptr || f->removed != 0 || (backward == 0 ? f->seq < c->seq : f->seq > c->seq)) {
        c->removed = 1;
        break;
      }
      if (AppendChainNode(c, kRayPiece, backward, &chain) < 0) ERR_RETURN(fail(-7));
      c->removed = 1;
      plus = wrap(rayOf(c) + 1);
      minus = wrap(rayOf(c) - 1);
      // Loop step: the next crossing along the loop, else the previous one.
      const int32_t fRay = rayOf(f);
      VCUTCROSS_t* taken = nullptr;
      int32_t direction = 0;
      bool flip = false;
      for (const int32_t tried : {0, 1}) {
        VCUTCROSS_t* n = tried == 0 ? f->loopNext : f->loopPrev;
        direction = tried;
        if (n == nullptr) break;
        const int32_t nRay = rayOf(n);
        // The same parity means the same end of a piece. Going out on ray 0 from 0 to 1, the loop
        // leads to crossing 1 of ray 1; that ray is then run backward to 0, and the loop leads on
        // to crossing 0 of ray 2.
        if (nRay == plus && n->removed == 0 && (n->seq % 2) == (f->seq % 2)) {
          taken = n;
          flip = true;
          break;
        }
        // The loop comes back to the same ray, for example round an island from crossing 1 to
        // crossing 2. The ray is then followed on in the same direction, so there is no flip.
        if (nRay == fRay && n != c) {
          taken = n;
          break;
        }
        // The other way round the loop is tried only if this neighbour is on the next ray but
        // cannot be used, is c itself, or, on the first try, lies on the ray before.
        const bool tryOther = (nRay == plus) || n == c || (nRay == minus && tried == 0);
        if (!tryOther) break;
      }
      // The node for f is needed even when no way on was found, because it closes the ray piece
      // that began at c.
      if (AppendChainNode(f, kLoopPiece, direction, &chain) < 0) ERR_RETURN(fail(-7));
      f->removed = 1;
      c = taken;
      // After a step to the next ray, the chain stands at the opposite end of the piece and must
      // run it the other way.
      if (flip) backward = 1 - backward;
    }
    if (chain != nullptr && PtrArrayAppend(chain, held.get()) < 0) ERR_RETURN(fail(-7));
  }
  *chains = held.release();
  return 0;
}
