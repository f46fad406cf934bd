/*
 * Turns flat regions and slots into groups of cutting arcs joined by return, wall and arc links.
 * For a region, the loops become polylines whose medial axis is computed, clipped and made into a
 * graph; the graph is walked into chains, and circles sized by the wall clearance are stepped
 * along each chain's path. A slot places circles of a fixed half width at resampled points of its
 * centre line instead. Both feed TaWavefrontAppendPass, which lets a move extend the last trace,
 * extend the last group or open a new one. Order matters: the walk leaves marks on edges and
 * vertices which the pass and entry code reads later, entries go in front of passes already made,
 * and region moves are built at z 0 and raised at the end.
 */
#include "tawavefront.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <mutex>
#include <numbers>
#include <vector>

#include "alloc.h"
#include "clsmotion.h"
#include "cv.h"
#include "cvarc.h"
#include "cvarctess.h"
#include "dbgdraw.h"
#include "error.h"
#include "matrix.h"
#include "ownedtracelist.h"
#include "ring.h"
#include "tahholepocket.h"
#include "tracealong.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffsetopen.h"
#include "tracepolyline.h"
#include "tracerecognise.h"
#include "tracerestart.h"
#include "traceseg.h"
#include "tracestartpt.h"
#include "tracetransform.h"
#include "vec3.h"
#include "vroniexport.h"
#include "vroniinterface.h"

namespace {

// The tag of entry spirals. Being different from 0 it keeps TaWavefrontAppendPass from welding a
// spiral to a neighbouring arc, and FinishGroups looks for it to raise the entry circle attached
// to the spiral together with the spiral itself.
constexpr int32_t kSpiralCode = CLS_MOTION_DEPARTURE_119;
// Walks of one centre search.
constexpr int32_t kStepTries = 25;
// Widenings of the touch-point acceptance.
constexpr int32_t kTouchTries = 5;
// Moves whose ends meet within this many tolerances stay in one group.
constexpr double kJoinTolerances = 5.0;
// Traces shorter than this many tolerances are dropped from a slot's output.
constexpr double kShortTolerances = 7.5;
// A wall piece must leave within about 37 degrees of the way to its end.
constexpr double kWallLinkDot = 0.8;
// A wall link spans at most this many step-overs.
constexpr double kWallLinkSteps = 2.5;
// An absolute distance, not scaled by tol. PieceForward also uses it for segment parameters
// between 0 and 1, where it decides that a position sits on a segment's end.
constexpr double kSamePoint = 1e-6;
// The zero guard for lengths. It is also the lower bound of a usable step-over, so the stepping
// loops are not entered with a step that does not move.
constexpr double kTiny = 1e-14;
// Colour of the constant-radius probe's drawings.
constexpr int32_t kProbeColor = 4;

// The axis about which a positive angle turns in the cutting direction. Arc and circle builders
// take it as their normal, so one formula serves both directions.
POINT3_t Normal(int32_t clockwise) { return {0.0, 0.0, clockwise != 0 ? -1.0 : 1.0}; }
// The cutting direction in the numbers Side gives: three points along a correct arc yield Side ==
// Sense. ArcLinkWith and TaWavefrontReturnLink use that test to reject small arcs that would turn
// the wrong way.
int32_t Sense(int32_t clockwise) { return clockwise != 0 ? -1 : 1; }

// The unit XY direction between two points. Points that coincide give +x instead of a failure, so
// callers placing a circle or a link still have a valid direction, though an arbitrary one.
POINT3_t UnitXY(const POINT3_t& from, const POINT3_t& to, bool* ok = nullptr) {
  POINT3_t v{to.x - from.x, to.y - from.y, 0.0};
  const double length = Vec3LengthXY(v);
  if (ok != nullptr) *ok = length > kTiny;
  // Written as a negated comparison so that a NaN length takes the fallback too instead of being
  // divided by.
  if (!(length > kTiny)) return {1.0, 0.0, 0.0};
  return {v.x / length, v.y / length, 0.0};
}

POINT3_t AtZ(POINT3_t p, double z) {
  p.z = z;
  return p;
}

// Which side of the line a to b the point c lies on. TouchTry reads 1 as left of the walking
// direction; the other callers compare the result with both 1 and -1.
int32_t Side(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c) {
  int32_t side = 0;
  (void)CvPointSide2D(&a, &b, &c, &side);  // always 0
  return side;
}

// Traces built from points, arc interiors flagged.
struct PointRun {
  std::vector<TRACEVERTEX_t> vertices;
  // Adds one vertex. A straight segment is simply two vertices without the arc flag, so a run is
  // built by adding points in walking order.
  void Add(const POINT3_t& p, int32_t flags = 0) {
    TRACEVERTEX_t vertex{};
    vertex.flags = flags;
    TraceVertexSetPoint(&vertex, p);
    vertices.push_back(vertex);
  }
  // Adds the interior and the end of an arc whose start is the vertex added last, so a run has to
  // begin with Add. The three vertices start, mid (flagged) and end make up one arc segment.
  void AddArc(const POINT3_t& mid, const POINT3_t& end) {
    Add(mid, TRACEVTX_ARC_INTERIOR);
    Add(end);
  }
};

// Fills a new ring with the vertices in their order. The ring is held while it is filled, so a
// failing append frees it, and *trace is assigned only once the whole ring stands.
int32_t TraceFromVertices(const std::vector<TRACEVERTEX_t>& vertices, TracePtr* trace) {
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr holder(made);
  for (const TRACEVERTEX_t& vertex : vertices) ERR_PASS(RingAppend(made, &vertex));
  *trace = std::move(holder);
  return 0;
}

// Appends the held trace in a new node of the code to the held list.
int32_t ListAppend(TracePtr* trace, int32_t code, TraceListPtr* list) {
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(trace->get(), &node));
  (void)trace->release();
  node->tag = code;
  TRACELISTNODE_t* head = list->release();
  BsListAppend(node, &head);
  list->reset(head);
  return 0;
}

int32_t ListAppendVertices(const PointRun& run, int32_t code, TraceListPtr* list) {
  TracePtr trace;
  ERR_PASS(TraceFromVertices(run.vertices, &trace));
  ERR_PASS(ListAppend(&trace, code, list));
  return 0;
}

// The full circle about centre through centre + radius x direction, turning
// as the flag says, at z.
int32_t FullCircle(int32_t clockwise, const POINT3_t& centre, double radius, const POINT3_t& direction, double z,
                   TracePtr* circle) {
  const POINT3_t normal = Normal(clockwise);
  const POINT3_t at = AtZ(centre, z);
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCreateCircle(&at, radius, &direction, &normal, &made));
  circle->reset(made);
  TraceSetZ(z, made);
  return 0;
}

int32_t TraceEnd(const TRACE_t* trace, int32_t mode, POINT3_t* point, POINT3_t* tangent = nullptr) {
  ERR_PASS(TraceGetEnds(mode, trace, point, tangent));
  return 0;
}

// The nearest point of one segment to c and its XY distance.
bool SegmentNearest(const TRACESEG_t& seg, const POINT3_t& c, POINT3_t* nearest, double* distance,
                    double* param = nullptr) {
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
  double scratch = 0.0;
  double& t = param != nullptr ? *param : scratch;
  // Set before the switch because a point segment has no parameter of its own; a caller asking for
  // it then reads 0.
  t = 0.0;
  switch (seg.kind) {
    case TRACESEG_POINT:
      *nearest = p0;
      *distance = Vec3DistanceXY(c, p0);
      return true;
    case TRACESEG_LINE: {
      const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
      (void)CvClosestPointOnSegment2D(&c, &p0, &p1, nearest, &t, distance);  // always 0
      *distance = Vec3DistanceXY(c, *nearest);
      return true;
    }
    case TRACESEG_ARC:
    case TRACESEG_CIRCLE: {
      const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
      const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
      if (CvArcClosestPoint(seg.kind == TRACESEG_ARC ? 1 : 0, &c, &p0, &p1, &p2, nearest, &t, distance) < 0) {
        return false;
      }
      *distance = Vec3DistanceXY(c, *nearest);
      return true;
    }
    default: return false;
  }
}

template <class Visit>
void ForEachSegment(const TRACELISTNODE_t* list, Visit visit) {
  (void)TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    if (node->trace == nullptr) return;
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    while (TraceNextSegment(node->trace, &cursor, &seg) == 1) visit(seg);
  });
}

// One try of the touch search with acceptance window accept.
int32_t TouchTry(double accept, const POINT3_t& c, const POINT3_t& t, const TRACELISTNODE_t* boundary, double radius,
                 WAVETOUCH_t* touch) {
  // A point one radius back, so that the line from it through c runs in the walking direction t
  // and Side can tell left from right.
  const POINT3_t behind = MathSub(c, MathScale(t, radius));
  double best[2] = {DBL_MAX, DBL_MAX};  // left, right
  ForEachSegment(boundary, [&](const TRACESEG_t& seg) {
    POINT3_t f{};
    double distance = 0.0;
    if (!SegmentNearest(seg, c, &f, &distance)) return;
    const double off = std::fabs(distance - radius);
    if (!(off <= accept)) return;
    // A result other than 1 counts as right, so a wall point exactly ahead or behind falls on the
    // right side.
    const int32_t which = Side(behind, c, f) == 1 ? 0 : 1;
    // The strict comparison keeps the first of two equally good points, so the result follows the
    // order of the boundary list.
    if (best[which] != DBL_MAX && !(off < best[which])) return;
    best[which] = off;
    (which == 0 ? touch->left : touch->right) = AtZ(f, 0.0);
  });
  return (best[0] != DBL_MAX ? 1 : 0) + (best[1] != DBL_MAX ? 1 : 0);
}

// The process-wide store of feed factors: a return link's level part refers
// to its factor without owning it, so copies, moves and frees of traces
// never free or leak it.
const double* FeedFactorFor(double factor) {
  static std::mutex guard;
  // A deque and not a vector: push_back on a deque leaves references to the elements already there
  // valid, and traces hold such addresses for as long as they live.
  static std::deque<double> factors;
  const std::lock_guard<std::mutex> lock(guard);
  for (const double& held : factors) {
    if (held == factor) return &held;
  }
  factors.push_back(factor);
  return &factors.back();
}

// A new zeroed, self-linked group.
int32_t GroupCreate(TRACEGROUP_t** group) {
  // The lists here are circular: the node before the head is the last one. A single group must
  // therefore point at itself both ways, or BsListPrev and the walks round the list would run into
  // null.
  auto* made = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->next = made;
  made->prev = made;
  *group = made;
  return 0;
}

// Gives the first group, making one when there is none, so that an entry or a circular region can
// put moves there before a pass exists.
int32_t FirstGroup(TRACEGROUP_t** groups, TRACEGROUP_t** group) {
  if (*groups == nullptr) {
    TRACEGROUP_t* made = nullptr;
    ERR_PASS(GroupCreate(&made));
    *groups = made;
  }
  *group = *groups;
  return 0;
}

// Puts the held list in front of (or behind) the group's list.
void GroupPrepend(TraceListPtr* list, TRACEGROUP_t* group) {
  TRACELISTNODE_t* front = list->release();
  if (front == nullptr) return;
  BsListConcat(group->traces, &front);
  group->traces = front;
}
void GroupAppend(TraceListPtr* list, TRACEGROUP_t* group) { BsListConcat(list->release(), &group->traces); }

// A temporary region node for the spiral builder, freed with its passes.
struct SpiralNode {
  TRACENEST_t* node = nullptr;
  ~SpiralNode() { TraceNestListFree(&node); }
  // The spiral trace taken out of the node's first group.
  TracePtr Take() {
    if (node == nullptr || node->passGroups == nullptr || node->passGroups->traces == nullptr) return TracePtr();
    TRACELISTNODE_t* first = node->passGroups->traces;
    TracePtr trace(first->trace);
    first->trace = nullptr;
    return trace;
  }
};

// Makes a spiral about centre from start outwards through a throw-away region node and hands over
// its trace. The end point goes in by address: callers set it to a point at the wall radius and
// read it again afterwards to start the wall circle or a link there.
int32_t Spiral(double tol, double step, int32_t clockwise, const POINT3_t& centre, const POINT3_t& start, POINT3_t* end,
               TracePtr* spiral) {
  SpiralNode temporary;
  ERR_PASS(TraceNestCreate(nullptr, &temporary.node));
  ERR_PASS(TahHoleSpiralPasses(tol, 0.0, step, clockwise, &centre, &start, end, temporary.node));
  *spiral = temporary.Take();
  return 0;
}

// The spiral node: code 119, the entry circle (may be null) owned by the
// spiral trace as its first attachment.
int32_t AppendSpiralNode(TracePtr* spiral, TracePtr* entryCircle, double z, TraceListPtr* list) {
  TraceSetZ(z, spiral->get());
  // The attachment is made even when there is no entry circle, and then carries no data; this is
  // why FinishGroups checks the data pointer before raising it. The circle is released to the
  // spiral only after attaching succeeded.
  ERR_PASS(TraceAttach(spiral->get(), TRACEATTACH_TRACE, entryCircle->get()));
  (void)entryCircle->release();
  ERR_PASS(ListAppend(spiral, kSpiralCode, list));
  return 0;
}

int32_t AppendLine(const POINT3_t& from, const POINT3_t& to, int32_t code, TraceListPtr* list) {
  PointRun run;
  run.Add(from);
  run.Add(to);
  ERR_PASS(ListAppendVertices(run, code, list));
  return 0;
}

// The nearest point of a trace found through boxes round runs of its
// segments: the runs are measured nearest box first, and only while a box
// may hold a nearer point, so the answer is exact without a scan of every
// segment (WavefrontSlot of tawavefront_bench: the wall links and tangents
// along a long slot would otherwise scan the whole outline per centre).
class NearestIndex {
 public:
  // The result of a search. A default Hit, with distance DBL_MAX and no start node in seg, means
  // that no segment could be measured.
  struct Hit {
    double distance = DBL_MAX;
    POINT3_t point{};
    double t = 0.0;
    TRACESEG_t seg{};
  };

  // Cuts the trace into runs of kRun segments and boxes each one: 130 segments give runs of 64, 64
  // and 2. The index keeps ring cursors and the trace's address, so it is usable only while the
  // trace lives and its ring is unchanged.
  explicit NearestIndex(const TRACE_t* trace) : trace_(trace) {
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    RINGNODE_t* before = nullptr;
    while (TraceNextSegment(trace, &cursor, &seg) == 1) {
      if (chunks_.empty() || chunks_.back().count == kRun)
        chunks_.push_back({before, 0, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX});
      Chunk& chunk = chunks_.back();
      ++chunk.count;
      Grow(seg, &chunk);
      // The cursor as it stood after this segment is what delivers the following one, so it is
      // what a run opened next has to store. The first run stores null, which means the start of
      // the trace.
      before = cursor;
    }
  }

  // Takes the run with the smallest lower bound, measures its segments, and repeats until no run
  // left can hold a nearer point. The trace may be walked this way many times because the search
  // changes nothing in the index.
  Hit Nearest(const POINT3_t& p) const {
    // Squared lower bounds; the nearest unvisited run is taken each time
    // (a run or two usually settle it, so no sort of them all).
    std::vector<double> bounds(chunks_.size());
    for (size_t i = 0; i < chunks_.size(); ++i) {
      const Chunk& c = chunks_[i];
      // The distance from p to the box, zero along an axis on which p is within it. For a box from
      // (0,0) to (10,10) and p (13,14) this gives 3 and 4, so the squared bound is 25 and nothing
      // in the run is nearer than 5.
      const double dx = std::max({c.x0 - p.x, 0.0, p.x - c.x1});
      const double dy = std::max({c.y0 - p.y, 0.0, p.y - c.y1});
      bounds[i] = dx * dx + dy * dy;
    }
    Hit best;
    while (true) {
      size_t index = bounds.size();
      for (size_t i = 0; i < bounds.size(); ++i) {
        if (bounds[i] >= 0.0 && (index == bounds.size() || bounds[i] < bounds[index])) index = i;
      }
      // Ends when every run has been visited or the nearest remaining box is farther than the best
      // point. A box bound never exceeds the true distance to its content, so stopping here cannot
      // lose the nearest point.
      if (index == bounds.size() || std::sqrt(bounds[index]) > best.distance) break;
      bounds[index] = -1.0;  // visited
      RINGNODE_t* cursor = chunks_[index].cursor;
      TRACESEG_t seg{};
      for (int32_t k = 0; k < chunks_[index].count && TraceNextSegment(trace_, &cursor, &seg) == 1; ++k) {
        POINT3_t point{};
        double distance = DBL_MAX, t = 0.0;
        if (!SegmentNearest(seg, p, &point, &distance, &t)) continue;
        // Strictly nearer only, so of equal distances the one measured first stays.
        if (distance < best.distance) best = {distance, point, t, seg};
      }
    }
    return best;
  }

 private:
  static constexpr int32_t kRun = 64;
  struct Chunk {
    RINGNODE_t* cursor;  // the cursor that delivers the run's first segment
    int32_t count;
    double x0, y0, x1, y1;
  };
  static void Add(const POINT3_t& p, Chunk* c) {
    c->x0 = std::min(c->x0, p.x), c->y0 = std::min(c->y0, p.y);
    c->x1 = std::max(c->x1, p.x), c->y1 = std::max(c->y1, p.y);
  }
  // The segment's end points and, for an arc or circle, its whole circle.
  static void Grow(const TRACESEG_t& seg, Chunk* c) {
    const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
    Add(p0, c);
    Add(TraceVertexPoint(TraceSegLastVertex(&seg)), c);
    if (seg.kind != TRACESEG_ARC && seg.kind != TRACESEG_CIRCLE) return;
    const POINT3_t p1 = TraceVertexPoint(seg.vtx1), p2 = TraceVertexPoint(seg.vtx2);
    Add(p1, c);
    Add(p2, c);
    // The circle's centre from three points. For (1,0), (0,1), (-1,0) d is 4, the centre comes out
    // as (0,0) and r as 1, so the box grows to -1..1 both ways. Points nearly in a line give a d
    // close to 0, and then the box of the three points is used.
    const double d = 2.0 * (p0.x * (p1.y - p2.y) + p1.x * (p2.y - p0.y) + p2.x * (p0.y - p1.y));
    if (std::fabs(d) < 1e-18) return;
    const double a2 = p0.x * p0.x + p0.y * p0.y, b2 = p1.x * p1.x + p1.y * p1.y, c2 = p2.x * p2.x + p2.y * p2.y;
    const double cx = (a2 * (p1.y - p2.y) + b2 * (p2.y - p0.y) + c2 * (p0.y - p1.y)) / d;
    const double cy = (a2 * (p2.x - p1.x) + b2 * (p0.x - p2.x) + c2 * (p1.x - p0.x)) / d;
    const double r = std::hypot(p0.x - cx, p0.y - cy);
    Add({cx - r, cy - r, 0.0}, c);
    Add({cx + r, cy + r, 0.0}, c);
  }

  const TRACE_t* trace_;
  std::vector<Chunk> chunks_;
};

// The indexes of a region's loop and its islands' loops.
struct RegionIndex {
  std::vector<std::pair<TRACENEST_t*, NearestIndex>> loops;
  explicit RegionIndex(TRACENEST_t* region) {
    if (region == nullptr) return;
    if (region->trace != nullptr) loops.emplace_back(region, NearestIndex(region->trace));
    (void)TraceListForEach(region->children, [&](TRACENEST_t* child) {
      if (child->trace != nullptr) loops.emplace_back(child, NearestIndex(child->trace));
    });
  }
};

// The unit walking direction at a nearest point (TaWavefrontTangentAt's rule).
int32_t TangentAtHit(const TRACE_t* trace, const NearestIndex::Hit& hit, POINT3_t* direction) {
  POINT3_t arriving{}, leaving{};
  int32_t count = 0;
  ERR_PASS(TraceGetTangentsAt(trace, hit.seg.vtx0, hit.seg.vtx1, hit.seg.startNode, hit.seg.endNode, &hit.point, hit.t,
                              &arriving, &leaving, &count));
  POINT3_t chosen = arriving;
  if (count == 2 && !(MathLength(arriving) > MathLength(leaving))) chosen = leaving;
  ERR_PASS(MathNormalize(&chosen));
  *direction = chosen;
  return 0;
}

// The segments from the one starting at node a on, round a closed trace,
// up to and with the one starting at node b (a whole turn back to a when
// wholeTurn is set): only the piece is walked, not the whole loop.
std::vector<TRACESEG_t> SegmentsBetween(const TRACE_t* trace, RINGNODE_t* a, RINGNODE_t* b, bool wholeTurn) {
  std::vector<TRACESEG_t> segments;
  RINGNODE_t* cursor = a;
  TRACESEG_t seg{};
  bool wrapped = false;
  while (true) {
    if (TraceNextSegment(trace, &cursor, &seg) != 1) {
      // Running off the end a second time means that b is no start node of this trace; without
      // this the loop would go round for ever.
      if (wrapped) break;
      wrapped = true;
      cursor = nullptr;  // on round the closed trace from its first segment
      continue;
    }
    if (seg.startNode == a && !segments.empty() && !(wholeTurn && a == b)) break;  // round without b
    segments.push_back(seg);
    // For a whole turn the first segment already starts at b, so the search may stop only once a
    // second segment has been collected.
    if (seg.startNode == b && (!wholeTurn || segments.size() > 1)) return segments;
  }
  segments.clear();
  return segments;
}

// The point at parameter t. Lines are interpolated directly, arcs and circles in XY by the arc
// evaluation, with the height taken linearly between first and last vertex.
POINT3_t PointOnSegment(const TRACESEG_t& seg, double t) {
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
  const TRACEVERTEX_t* last = TraceSegLastVertex(&seg);
  const POINT3_t pe = TraceVertexPoint(last);
  POINT3_t point{};
  if (seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE) {
    const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
    const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
    (void)CvArcPointAtParameterXY(seg.kind == TRACESEG_ARC ? 1 : 0, &p0, &p1, &p2, t, &point, nullptr);
  } else {
    point = MathAdd(p0, MathScale(MathSub(pe, p0), t));
  }
  point.z = p0.z + t * (pe.z - p0.z);  // the arc evaluation gives the mean height
  return point;
}

// The piece from position a forward to position b of a closed trace.
int32_t PieceForward(const TRACE_t* trace, const TRACEPOS_t& a, const TRACEPOS_t& b, TracePtr* piece) {
  if (a.node == nullptr || b.node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double ta = std::clamp(a.t, 0.0, 1.0), tb = std::clamp(b.t, 0.0, 1.0);
  const bool sameSegment = a.node == b.node;
  // Within one segment b may lie before a, and then the way forward leads round the whole trace.
  // With ta 0.7 and tb 0.2 the list begins and ends with that same segment; with ta 0.2 and tb 0.7
  // it is just the one.
  std::vector<TRACESEG_t> segs = SegmentsBetween(trace, a.node, b.node, sameSegment && tb < ta);
  if (segs.empty()) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A position at a segment's start is the end of the one before it.
  if (tb <= kSamePoint && segs.size() > 1) {
    segs.pop_back();
    tb = 1.0;
  }
  if (ta >= 1.0 - kSamePoint && segs.size() > 1) {
    segs.erase(segs.begin());
    ta = 0.0;
  }
  const int32_t n = static_cast<int32_t>(segs.size());
  const int32_t i = 0, j = n - 1;
  struct Part {
    int32_t k;
    double from, to;
  };
  std::vector<Part> parts;
  if (i == j) {
    // The larger of the two parameters keeps a single part from running backwards; at worst it has
    // no length and just places the end vertex.
    parts.push_back({i, ta, std::max(ta, tb)});
  } else {
    parts.push_back({i, ta, 1.0});
    for (int32_t k = i + 1; k < j; ++k) parts.push_back({k, 0.0, 1.0});
    parts.push_back({j, 0.0, tb});
  }
  std::vector<TRACEVERTEX_t> out;
  // Copying a vertex of the segment keeps its other fields. The interior flag must go, since a
  // trace cannot begin in the middle of an arc.
  TRACEVERTEX_t first = *segs[i].vtx0;
  first.flags &= ~TRACEVTX_ARC_INTERIOR;
  first.x = a.x, first.y = a.y, first.z = a.z;
  out.push_back(first);
  const POINT3_t endPoint{b.x, b.y, b.z};
  for (size_t p = 0; p < parts.size(); ++p) {
    const Part& part = parts[p];
    const TRACESEG_t& seg = segs[part.k];
    const bool arc = seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE;
    const bool lastPart = p + 1 == parts.size();
    // Empty parts are left out, but the last one is kept because it places the end point of the
    // piece.
    if (part.to - part.from <= kTiny && !lastPart) continue;
    // An untouched arc keeps its own vertices, so repeated cutting does not drift it. A circle
    // segment has two interior vertices before its last one, an arc has one.
    if (arc && part.from == 0.0 && part.to == 1.0) {
      out.push_back(*seg.vtx1);
      if (seg.kind == TRACESEG_CIRCLE) out.push_back(*seg.vtx2);
      out.push_back(*TraceSegLastVertex(&seg));
      continue;
    }
    if (arc && part.to - part.from > kTiny) {
      TRACEVERTEX_t interior = *seg.vtx0;
      interior.flags = TRACEVTX_ARC_INTERIOR;
      // The middle of the remaining parameter range: a part from 0.2 to 0.6 gets its interior
      // vertex at 0.4, so the three points still define the same circle.
      TraceVertexSetPoint(&interior, PointOnSegment(seg, 0.5 * (part.from + part.to)));
      out.push_back(interior);
    }
    TRACEVERTEX_t end = part.to == 1.0 ? *TraceSegLastVertex(&seg) : *seg.vtx0;
    end.flags &= ~TRACEVTX_ARC_INTERIOR;
    if (lastPart)
      TraceVertexSetPoint(&end, endPoint);
    else if (part.to != 1.0)
      TraceVertexSetPoint(&end, PointOnSegment(seg, part.to));
    out.push_back(end);
  }
  ERR_PASS(TraceFromVertices(out, piece));
  return 0;
}

struct Closest {
  TRACENEST_t* loop = nullptr;
  TRACEPOS_t position{};
};

// The nearest loop of the region (its own first, an island only when
// strictly nearer, as TraceNestClosestTrace) and the position on it.
void ClosestOnRegion(const POINT3_t& point, const RegionIndex& index, Closest* closest) {
  double best = DBL_MAX;
  for (const auto& [loop, nearest] : index.loops) {
    const NearestIndex::Hit hit = nearest.Nearest(point);
    // The strict test together with the order of RegionIndex makes the region's own loop win a tie
    // with an island.
    if (hit.seg.startNode == nullptr || !(hit.distance < best)) continue;
    best = hit.distance;
    closest->loop = loop;
    closest->position = {loop->trace, hit.seg.startNode, hit.point.x, hit.point.y, hit.point.z, hit.t};
  }
}

// Two small arcs joined by a line, or less (the arc link of passes).
int32_t ArcLinkWith(int32_t clockwise, double r, bool byTurn, const POINT3_t& p, const POINT3_t& cp, const POINT3_t& q,
                    const POINT3_t& cn, TraceListPtr* list) {
  const POINT3_t m1 = MathAdd(p, MathScale(UnitXY(p, cp), r));
  const POINT3_t m2 = MathAdd(q, MathScale(UnitXY(q, cn), r));
  const POINT3_t along = UnitXY(m1, m2);
  POINT3_t n{-along.y, along.x, 0.0};
  if (byTurn) {
    const POINT3_t mid = MathScale(MathAdd(cp, cn), 0.5);
    int turn = 0;
    if (MathTurnDirection(&m1, &m2, &mid, &turn) == 0 && turn == 1) n = MathScale(n, -1.0);
  } else if (MathDot(n, MathSub(cn, cp)) > 0.0) {
    n = MathScale(n, -1.0);
  }
  const POINT3_t k1 = MathAdd(m1, MathScale(n, r));
  const POINT3_t k2 = MathAdd(m2, MathScale(n, r));
  POINT3_t mid1{}, mid2{};
  (void)TaWavefrontArcMidPoint(clockwise, &m1, &p, &k1, &mid1);
  (void)TaWavefrontArcMidPoint(clockwise, &m2, &k2, &q, &mid2);
  const int32_t w = Sense(clockwise);
  // Each arc is used only if it turns in the cutting direction. Both give arc, line, arc; the
  // first alone gives an arc and a line ending in q; neither gives a straight line from p to q.
  const bool first = Side(p, mid1, k1) == w;
  const bool second = Side(k2, mid2, q) == w;
  PointRun run;
  run.Add(p);
  if (first && second) {
    run.AddArc(mid1, k1);
    run.Add(k2);
    run.AddArc(mid2, q);
  } else if (first) {
    run.AddArc(mid1, k1);
    run.Add(q);
  } else if (second) {
    // With the second arc alone nothing is appended and the list stays empty, so the caller gets 0
    // and no link and must accept a null list.
    return 0;
  } else {
    run.Add(q);
  }
  ERR_PASS(ListAppendVertices(run, 0, list));
  return 0;
}

// Returns 1 with the start of the very first move, or 0 when there is none. An end that cannot be
// read counts as no pass and not as a failure, since entries and lead-ins are then simply left
// out.
int32_t StartOfFirstPass(TRACEGROUP_t* const* groups, POINT3_t* start, POINT3_t* tangent = nullptr) {
  if (groups == nullptr || *groups == nullptr || (*groups)->traces == nullptr || (*groups)->traces->trace == nullptr) {
    return 0;
  }
  if (TraceGetEnds(0, (*groups)->traces->trace, start, tangent) < 0) return 0;
  return 1;
}

// Prepends or appends the held list to the first group (made when missing).
int32_t ToFirstGroup(bool front, TraceListPtr* list, TRACEGROUP_t** groups) {
  TRACEGROUP_t* group = nullptr;
  ERR_PASS(FirstGroup(groups, &group));
  if (front)
    GroupPrepend(list, group);
  else
    GroupAppend(list, group);
  return 0;
}

// The slot outline (TraceOffsetOpenOutline) of the segment from -> to.
int32_t SegmentTrace(const POINT3_t& from, const POINT3_t& to, TracePtr* trace) {
  PointRun run;
  run.Add(from);
  run.Add(to);
  ERR_PASS(TraceFromVertices(run.vertices, trace));
  return 0;
}

// The end (z 0) of the last trace of a list.
bool ListEnd(const TRACELISTNODE_t* list, POINT3_t* end) {
  if (list == nullptr) return false;
  const TRACELISTNODE_t* last = BsListPrev(list);
  if (last->trace == nullptr || TraceGetEnds(1, last->trace, end, nullptr) < 0) return false;
  end->z = 0.0;
  return true;
}

// Appends the held trace behind the node's trace as TraceAppend does, zero
// segments dropped, without walking the node's whole trace again: it holds
// none (every trace joined here had them dropped), so only the copy and the
// joint are looked at. Long slots join thousands of moves into one trace
// (WavefrontSlot of tawavefront_bench). The attachments go as RingAppendRing
// says. On a failure the node's trace is as it was.
int32_t JoinBehind(TracePtr* copy, TRACELISTNODE_t* node) {
  // Cleaning may replace the ring or leave nothing of it, so the holder lets go first and takes
  // back what is left before the code is tested; testing first would lose the ring on a failure.
  TRACE_t* moving = copy->release();
  int32_t rc = TraceRemoveZeroSegments(&moving);
  copy->reset(moving);
  ERR_PASS(rc);
  if (moving == nullptr) return 0;  // a point: nothing to add
  const POINT3_t last = TraceVertexPoint(TraceNodeVertex(BsListPrev(node->trace->first)));
  const POINT3_t first = TraceVertexPoint(TraceNodeVertex(moving->first));
  // A first vertex on the old end is dropped so that the joint is not doubled, and a copy
  // consisting of just that vertex adds nothing. When the ends differ, which TaWavefrontAppendPass
  // allows up to 5 tol, the vertex stays and a short straight segment bridges the gap.
  if (MathDistance(last, first) <= kTiny) {
    if (moving->first == BsListNext(moving->first)) return 0;
    ERR_PASS(RingReleaseNode(moving->first, moving));
  }
  moving = copy->release();
  rc = RingAppendRing(&moving, &node->trace);
  copy->reset(moving);
  ERR_PASS(rc);
  return 0;
}

// The wall link of TaWavefrontWallLink through the region's loop indexes.
int32_t WallLinkWith(double step, const POINT3_t& from, const POINT3_t& to, const RegionIndex& index,
                     TRACELISTNODE_t** list) {
  *list = nullptr;
  // With a step of 2 points more than 5 apart get no wall link, which keeps a link from running a
  // long way round a contour.
  if (Vec3DistanceXY(from, to) > kWallLinkSteps * step) return 0;
  POINT3_t u = MathSub(to, from);
  if (MathNormalize(&u) < 0) return 0;
  Closest p, q;
  ClosestOnRegion(from, index, &p);
  ClosestOnRegion(to, index, &q);
  if (p.loop == nullptr || p.loop != q.loop || p.loop->trace == nullptr) return 0;
  const TRACE_t* loop = p.loop->trace;
  TRACE_t* made = nullptr;
  ERR_PASS(TaWavefrontTraceBetween(1, loop, &p.position, &q.position, &made));
  TracePtr chosen(made);
  POINT3_t start{}, tangent{};
  (void)TraceGetEnds(0, made, &start, &tangent);  // a piece of no length keeps tangent 0
  // The forward piece is taken when it sets out roughly towards the target. Otherwise the backward
  // piece is tried by the same measure, and when neither qualifies the shorter one is used.
  // Forwards and backwards here refer to the loop's own direction, not to the cutting direction.
  if (MathDot(tangent, u) < kWallLinkDot) {
    made = nullptr;
    ERR_PASS(TaWavefrontTraceBetween(0, loop, &p.position, &q.position, &made));
    TracePtr backward(made);
    POINT3_t backTangent{};
    (void)TraceGetEnds(0, made, &start, &backTangent);
    if (!(MathDot(backTangent, u) >= kWallLinkDot)) {
      double forwardLength = 0.0, backwardLength = 0.0;
      ERR_PASS(TraceLength(chosen.get(), &forwardLength));
      ERR_PASS(TraceLength(backward.get(), &backwardLength));
      // Both pieces without length means the two points share one wall point, so there is nothing
      // to walk.
      if (forwardLength < kSamePoint && backwardLength < kSamePoint) return 0;
      if (forwardLength > backwardLength) chosen = std::move(backward);
    } else {
      chosen = std::move(backward);
    }
  }
  TraceListPtr result;
  ERR_PASS(ListAppend(&chosen, 0, &result));
  *list = result.release();
  return 0;
}

}  // namespace

// ---- Steps, touch points and arcs ------------------------------------------

int32_t TaWavefrontStep(double tol, const TRACELISTNODE_t* boundaryList, const TRACE_t* path, RINGNODE_t** cursor,
                        double prevRadius, double step, double* advance, TRACEVERTEX_t* vertex, double* radius) {
  if (path == nullptr || path->first == nullptr || cursor == nullptr || advance == nullptr || vertex == nullptr ||
      radius == nullptr) {
    return 0;
  }
  // Each try begins again at the saved position with a different distance d, so a rejected try
  // leaves no trace in the cursor.
  RINGNODE_t* const saved = *cursor;
  const TRACEVERTEX_t start = *TraceNodeVertex(saved != nullptr ? saved : path->first);
  const POINT3_t s = TraceVertexPoint(&start);
  const RINGNODE_t* lastNode = BsListPrev(path->first);
  double d = step;
  bool shrunk = false, grown = false;
  TRACEVERTEX_t point{};
  RINGNODE_t* node = nullptr;
  double r = DBL_MAX, e = 0.0;
  for (int32_t attempt = 0; attempt < kStepTries; ++attempt) {
    node = saved;
    point = start;
    if (TraceStepForward(path, d, &node, &point) != 1) return 0;
    // Reaching the last node ends the chain: there is no segment left in front of it to step into.
    if (node == lastNode) return 0;
    const POINT3_t p = TraceVertexPoint(&point);
    r = TaWavefrontClearance(&p, boundaryList);
    const double t = Vec3DistanceXY(s, p);
    // The reach of the new circle beyond the old one, measured along the line of centres. With a
    // previous radius of 10, a new centre 3 away and a clearance there of 9, e is 2: just right
    // for a step of 2.
    e = r + t - prevRadius;
    if (t > prevRadius) break;  // outside the previous circle: taken as it is
    // A reach too large shrinks d by a tenth, one too small lengthens it by a tenth. Once both
    // directions have been tried the current point is taken, because the search would only swing
    // back and forth.
    if (e > step + tol) {
      if (grown) break;
      shrunk = true;
      d *= 0.9;
    } else if (e < step - tol) {
      if (shrunk) break;
      grown = true;
      d *= 1.1;
    } else {
      break;
    }
  }
  // The channel is too narrow, or the circle no longer grows.
  if (r <= 2.0 * tol || e <= 0.1 * tol) return 0;
  *advance = e;
  *vertex = point;
  *radius = r;
  *cursor = node;
  return 1;
}

// Tries acceptance windows of tol, 3, 5, 7 and 9 tol until both sides have a wall point, so that a
// radius slightly off the wall still finds its points. Each window is capped at a tenth of the
// radius; otherwise a small circle would accept walls it does not touch. The return value is 0
// throughout, *count says how many sides the last try found.
int32_t TaWavefrontTouchPoints(double tol, const POINT3_t* centre, const POINT3_t* direction,
                               const TRACELISTNODE_t* boundaryList, double radius, WAVETOUCH_t* touch, int32_t* count) {
  if (count != nullptr) *count = 0;
  if (centre == nullptr || direction == nullptr || touch == nullptr || count == nullptr) return 0;
  double c = tol;
  for (int32_t attempt = 0; attempt < kTouchTries; ++attempt) {
    *touch = {};
    *count = TouchTry(std::min(0.1 * radius, c), *centre, *direction, boundaryList, radius, touch);
    if (*count == 2) return 0;
    c += 2.0 * tol;
  }
  return 0;
}

// One try with the window tol, under the same cap of a tenth of the radius; *count may come back
// as 0, 1 or 2.
int32_t TaWavefrontTouchPointsOnce(double tol, const POINT3_t* centre, const POINT3_t* direction,
                                   const TRACELISTNODE_t* boundaryList, double radius, WAVETOUCH_t* touch,
                                   int32_t* count) {
  if (count != nullptr) *count = 0;
  if (centre == nullptr || direction == nullptr || touch == nullptr || count == nullptr) return 0;
  *touch = {};
  *count = TouchTry(std::min(tol, 0.1 * radius), *centre, *direction, boundaryList, radius, touch);
  return 0;
}

// The same choice of tangent as TangentAtHit, but with a fresh search of the trace. The chain
// passes need this form because they insert centres into the path as they go, which would make a
// stored index stale.
int32_t TaWavefrontTangentAt(const POINT3_t* point, const TRACE_t* trace, POINT3_t* direction) {
  if (point == nullptr || trace == nullptr || direction == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t nearest{};
  double distance = 0.0, t = 0.0;
  TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
  RINGNODE_t *node = nullptr, *next = nullptr;
  TraceClosestPointXY(point, trace, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next);
  POINT3_t arriving{}, leaving{};
  int32_t count = 0;
  ERR_PASS(TraceGetTangentsAt(trace, vtx0, vtx1, node, next, &nearest, t, &arriving, &leaving, &count));
  POINT3_t chosen = arriving;
  if (count == 2 && !(MathLength(arriving) > MathLength(leaving))) chosen = leaving;
  ERR_PASS(MathNormalize(&chosen));
  *direction = chosen;
  return 0;
}

// Makes the cutting arc as a three-point arc from one touch point over the foremost point of the
// circle to the other. The list gets a single node with code 0.
int32_t TaWavefrontArc(int32_t clockwise, const POINT3_t* centre, const POINT3_t* direction, double radius,
                       const WAVETOUCH_t* touch, TRACELISTNODE_t** list) {
  if (centre == nullptr || direction == nullptr || touch == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  const POINT3_t front = MathAdd(*centre, MathScale(*direction, radius));
  // Tells which way left, front, right turns, and so which touch point to start from. With centre
  // (0,0), direction (1,0) and radius 5 the points (0,5), (5,0), (0,-5) turn clockwise: clockwise
  // cutting starts on the left, counter-clockwise cutting at (0,-5).
  const int32_t side = Side(touch->left, front, touch->right);
  const bool leftFirst = (side == 1 && clockwise == 0) || (side == -1 && clockwise != 0);
  const POINT3_t& from = leftFirst ? touch->left : touch->right;
  const POINT3_t& to = leftFirst ? touch->right : touch->left;
  TRACE_t* arc = nullptr;
  ERR_PASS(TraceCreateArc(&from, &front, &to, &arc));
  TracePtr holder(arc);
  TraceListPtr made;
  ERR_PASS(ListAppend(&holder, 0, &made));
  *list = made.release();
  return 0;
}

// Finds the middle of the arc from p1 to p2 about centre by turning p1 through half the angle
// measured in the cutting direction. Counter-clockwise from (1,0) to (0,1) about the origin the
// angle is 90 degrees and the middle lies at 45. Returns 0 for points that coincide, with *mid on
// them, so that a later Side test can reject the arc.
int32_t TaWavefrontArcMidPoint(int32_t clockwise, const POINT3_t* centre, const POINT3_t* p1, const POINT3_t* p2,
                               POINT3_t* mid) {
  if (centre == nullptr || p1 == nullptr || p2 == nullptr || mid == nullptr) return 0;
  *mid = MathScale(MathAdd(*p1, *p2), 0.5);
  if (MathDistance(*p1, *p2) <= kSamePoint) return 0;
  const POINT3_t normal = Normal(clockwise);
  const POINT3_t u = MathSub(*p1, *centre);
  const POINT3_t v = MathSub(*p2, *centre);
  double angle = 0.0;
  if (MathAngleBetweenVectors(&u, &v, &normal, &angle) < 0) return 1;  // a point on the centre: the chord's middle
  MathRotatePointAboutLine(p1, centre, &normal, 0.5 * angle, mid);
  return 1;
}

// Of the wall points lying on the circle, within the smaller of tol and a tenth of the radius,
// takes the one closest to refPoint. A segment offers a single candidate, its point nearest to the
// centre. On 0 *point is left alone, so the caller's default stays in force.
int32_t TaWavefrontNearestTouchPoint(double tol, const POINT3_t* refPoint, const POINT3_t* centre,
                                     const TRACELISTNODE_t* boundaryList, double radius, POINT3_t* point) {
  if (refPoint == nullptr || centre == nullptr || point == nullptr) return 0;
  const double accept = std::min(tol, 0.1 * radius);
  double best = DBL_MAX;
  ForEachSegment(boundaryList, [&](const TRACESEG_t& seg) {
    POINT3_t f{};
    double distance = 0.0;
    if (!SegmentNearest(seg, *centre, &f, &distance) || !(std::fabs(distance - radius) <= accept)) return;
    const double toRef = Vec3DistanceXY(f, *refPoint);
    if (toRef < best) {
      best = toRef;
      *point = AtZ(f, 0.0);
    }
  });
  return best != DBL_MAX ? 1 : 0;
}

// The smallest XY distance from the point to the traces of the list, and so the radius of the
// largest circle there that does not cross a wall. An empty list gives DBL_MAX.
double TaWavefrontClearance(const POINT3_t* point, const TRACELISTNODE_t* list) {
  double least = DBL_MAX;
  if (point == nullptr) return least;
  (void)TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    if (node->trace == nullptr || node->trace->first == nullptr) return;
    POINT3_t nearest{};
    double distance = DBL_MAX, t = 0.0;
    TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
    RINGNODE_t *ringNode = nullptr, *next = nullptr;
    TraceClosestPointXY(point, node->trace, &nearest, &distance, &t, &vtx0, &vtx1, &ringNode, &next);
    least = std::min(least, distance);
  });
  return least;
}

// The length from the trace's start to the position. DBL_MAX stands for missing input and for a
// failed measurement, so the result of a failure sorts as farthest.
double TaWavefrontLengthTo(const TRACE_t* trace, const TRACEPOS_t* position) {
  if (trace == nullptr || trace->first == nullptr || position == nullptr) return DBL_MAX;
  const TRACEVERTEX_t* first = TraceNodeVertex(trace->first);
  const TRACEPOS_t start{const_cast<TRACE_t*>(trace), trace->first, first->x, first->y, first->z, 0.0};
  double length = DBL_MAX;
  if (TraceLengthBetween(trace, &start, position, &length) < 0) return DBL_MAX;
  return length;
}

// Returns 0 when the circle of radiusB lies within the one of radiusA by more than margin, else 1,
// also for a null centre. With radiusA 10, margin 1, centres 3 apart and radiusB 5 the test is 9 >
// 8, so 0. Mind the argument order: each radius stands beside the other circle's centre.
int32_t TaWavefrontCircleNotInside(double margin, const POINT3_t* centreA, double radiusB, const POINT3_t* centreB,
                                   double radiusA) {
  if (centreA == nullptr || centreB == nullptr) return 1;
  return radiusA - margin > Vec3DistanceXY(*centreA, *centreB) + radiusB ? 0 : 1;
}

// Tests whether a new circle lies within the start circle of one of the first count chains, less
// the margin. With a start radius of 12, margin 2, centres 4 apart and a new radius of 5 the test
// is 10 > 9, so *inside is 1. The value returned is the centre distance plus radius for the last
// chain looked at, or the margin when none was.
double TaWavefrontInsideChainStart(double margin, const POINT3_t* centre, double radius, int32_t count,
                                   const PTRARRAY_t* chains, int32_t* inside) {
  double value = margin;
  if (inside != nullptr) *inside = 0;
  if (centre == nullptr || chains == nullptr) return value;
  for (int32_t i = 0; i < count && i < chains->count; ++i) {
    const auto* chain = static_cast<const ARRAY_t*>(chains->items[i]);
    // The chain list may hold null entries: FileChain files a null chain when a walk ends without
    // having made a step.
    if (chain == nullptr || chain->count < 1) continue;
    const WAVESTEP_t& first = static_cast<const WAVESTEP_t*>(chain->data)[0];
    if (first.from == nullptr) continue;
    const POINT3_t from{first.from->x, first.from->y, first.from->z};
    value = Vec3DistanceXY(from, *centre) + radius;
    if (first.fromRadius - margin > value) {
      if (inside != nullptr) *inside = 1;
      break;
    }
  }
  return value;
}

// ---- Links and output groups -----------------------------------------------

int32_t TaWavefrontLiftLink(double tol, double lift, double feed, const POINT3_t* from, const POINT3_t* to,
                            TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  if (from == nullptr || to == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr made;
  TracePtr level;
  PointRun line;
  // Rise and descent each use up lift in length as well as in height, so the points must be more
  // than two lifts apart. A lift below tol counts as none.
  const bool lifted = tol <= lift && MathDistance(*from, *to) > 2.0 * lift - kTiny;
  PointRun rise, descent;
  if (lifted) {
    const double b = 0.5 * lift;
    POINT3_t u = MathSub(*to, *from);
    ERR_PASS(MathNormalize(&u));
    const POINT3_t z{0.0, 0.0, 1.0};
    const auto unit = [](POINT3_t v) {
      (void)MathNormalize(&v);  // never degenerate: u is horizontal or not vertical here
      return v;
    };
    const auto quarter = [&](PointRun* run, const POINT3_t& centre, const POINT3_t& towards, const POINT3_t& end) {
      run->AddArc(MathAdd(centre, MathScale(unit(towards), b)), end);
    };
    // Each ramp is two quarter circles of radius b. With lift 2 from (0,0,0) to (10,0,0) b is 1:
    // the rise passes a1 (1,0,1) and ends in a2 (2,0,2), the descent starts at d2 (8,0,2) and
    // passes d1 (9,0,1), and the level part runs from x 2 to x 8.
    const POINT3_t bu = MathScale(u, b), bz = MathScale(z, b);
    const POINT3_t a1 = MathAdd(MathAdd(*from, bu), bz);
    const POINT3_t a2 = MathAdd(MathAdd(a1, bu), bz);
    rise.Add(*from);
    // The first quarter bends up out of the horizontal about a centre above the start, the second
    // bends back to level about a centre beside a1. The interior point lies on the bisector, here
    // along u - z and then along z - u.
    quarter(&rise, MathAdd(*from, bz), MathSub(u, z), a1);
    quarter(&rise, MathAdd(a1, bu), MathSub(z, u), a2);
    const POINT3_t d1 = MathAdd(MathSub(*to, bu), bz);
    const POINT3_t d2 = MathAdd(MathSub(d1, bu), bz);
    descent.Add(d2);
    quarter(&descent, MathSub(d1, bu), MathAdd(u, z), d1);
    quarter(&descent, MathAdd(*to, bz), MathScale(MathAdd(u, z), -1.0), *to);
    line.Add(a2);
    line.Add(d2);
  } else {
    line.Add(*from);
    line.Add(*to);
  }
  if (lifted) {
    // The rounded rises are tessellated: they do not lie in a plane the
    // output writes as arcs.
    TracePtr arcs;
    ERR_PASS(TraceFromVertices(rise.vertices, &arcs));
    TRACE_t* polyline = nullptr;
    ERR_PASS(TraceToPolyline(tol, arcs.get(), &polyline));
    TracePtr held(polyline);
    ERR_PASS(ListAppend(&held, 0, &made));
  }
  ERR_PASS(TraceFromVertices(line.vertices, &level));
  // The feed is a percentage and the factor its hundredth, so 150 attaches 1.5. At 100 or at 0
  // nothing is attached and the link keeps the normal feed. The attachment is a reference: the
  // store owns the number.
  if (feed > kSamePoint && std::fabs(feed - 100.0) > kSamePoint) {
    ERR_PASS(TraceAttach(level.get(), TRACEATTACH_REFERENCE, const_cast<double*>(FeedFactorFor(feed * 0.01))));
  }
  ERR_PASS(ListAppend(&level, TAWAVEFRONT_RETURN_LINK, &made));
  if (lifted) {
    TracePtr arcs;
    ERR_PASS(TraceFromVertices(descent.vertices, &arcs));
    TRACE_t* polyline = nullptr;
    ERR_PASS(TraceToPolyline(tol, arcs.get(), &polyline));
    TracePtr held(polyline);
    ERR_PASS(ListAppend(&held, 0, &made));
  }
  *list = made.release();
  return 0;
}

// Brings the tool from the end of a cutting arc back to its start. It leaves the wall on a small
// arc, crosses behind the centre on a lift link and meets the arc's start again on a second small
// arc. When either small arc would turn against the cutting direction, the rest of the full circle
// is used, at code 0 and without lift or feed factor.
int32_t TaWavefrontReturnLink(double tol, int32_t clockwise, double step, double lift, double feed,
                              const POINT3_t* centre, const POINT3_t* direction, const POINT3_t* arcStart,
                              const POINT3_t* arcEnd, double radius, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  if (centre == nullptr || direction == nullptr || arcStart == nullptr || arcEnd == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The radius of the two small arcs: the step-over, or half the circle's radius when the circle
  // is less than two steps in radius. Radius 5 and step 2 give 2, radius 3 and step 2 give 1.5.
  const double c = radius < 2.0 * step ? 0.5 * radius : step;
  const POINT3_t& a = *arcStart;
  const POINT3_t& b = *arcEnd;
  // Counter-clockwise with centre (0,0), direction (1,0), radius 5 and step 2, the arc ends at b
  // (0,5) and began at a (0,-5). The exit arc then turns about (0,3) to x (-2,3), the link runs to
  // y (-2,-3), and the entry arc about (0,-3) reaches a.
  const POINT3_t exitCentre = MathAdd(b, MathScale(UnitXY(b, *centre), c));
  const POINT3_t x = MathSub(exitCentre, MathScale(*direction, c));
  const POINT3_t entryCentre = MathAdd(a, MathScale(UnitXY(a, *centre), c));
  const POINT3_t y = MathSub(entryCentre, MathScale(*direction, c));
  POINT3_t exitMid{}, entryMid{};
  (void)TaWavefrontArcMidPoint(clockwise, &exitCentre, &b, &x, &exitMid);
  (void)TaWavefrontArcMidPoint(clockwise, &entryCentre, &y, &a, &entryMid);
  const int32_t w = Sense(clockwise);
  TraceListPtr made;
  if (Side(b, exitMid, x) == w && Side(y, entryMid, a) == w) {
    PointRun exitArc;
    exitArc.Add(b);
    exitArc.AddArc(exitMid, x);
    ERR_PASS(ListAppendVertices(exitArc, 0, &made));
    TRACELISTNODE_t* link = nullptr;
    ERR_PASS(TaWavefrontLiftLink(tol, lift, feed, &x, &y, &link));
    TraceListPtr linkHolder(link);
    OwnedTraceListConcat(&linkHolder, &made);
    PointRun entryArc;
    entryArc.Add(y);
    entryArc.AddArc(entryMid, a);
    ERR_PASS(ListAppendVertices(entryArc, 0, &made));
  } else {
    POINT3_t mid{};
    (void)TaWavefrontArcMidPoint(clockwise, centre, &b, &a, &mid);
    PointRun rest;
    rest.Add(b);
    rest.AddArc(mid, a);
    ERR_PASS(ListAppendVertices(rest, 0, &made));
  }
  *list = made.release();
  return 0;
}

// The piece of a closed trace between two positions, starting at from in either case. Backwards it
// is cut forwards from to to from and then turned round, since PieceForward knows one direction
// only.
int32_t TaWavefrontTraceBetween(int32_t forward, const TRACE_t* trace, const TRACEPOS_t* from, const TRACEPOS_t* to,
                                TRACE_t** piece) {
  if (piece == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *piece = nullptr;
  if (trace == nullptr || trace->first == nullptr || from == nullptr || to == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr made;
  if (forward != 0) {
    ERR_PASS(PieceForward(trace, *from, *to, &made));
  } else {
    ERR_PASS(PieceForward(trace, *to, *from, &made));
    RingReverse(made.get());
  }
  *piece = made.release();
  return 0;
}

int32_t TaWavefrontWallLink(double step, const POINT3_t* from, const POINT3_t* to, TRACENEST_t* regionNode,
                            TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  if (from == nullptr || to == nullptr || regionNode == nullptr) return 0;
  // Tested before the index is built, because measuring a region's loops for points too far apart
  // would be wasted work. Code that links many points of one region builds a RegionIndex once and
  // calls WallLinkWith itself.
  if (Vec3DistanceXY(*from, *to) > kWallLinkSteps * step) return 0;
  const RegionIndex index(regionNode);
  ERR_PASS(WallLinkWith(step, *from, *to, index, list));
  return 0;
}

// The link between two arc passes where no wall can be followed. Its arcs take the smallest of the
// step and the two radii, so neither goes beyond the centre of the circle it starts from. *list
// may be null on 0 when ArcLinkWith makes no link.
int32_t TaWavefrontArcLink(int32_t clockwise, double step, const POINT3_t* previousEnd, const POINT3_t* previousCentre,
                           double previousRadius, const POINT3_t* nextStart, const POINT3_t* nextCentre,
                           double nextRadius, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  if (previousEnd == nullptr || previousCentre == nullptr || nextStart == nullptr || nextCentre == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double r = std::min({step, nextRadius, previousRadius});
  TraceListPtr made;
  ERR_PASS(ArcLinkWith(clockwise, r, true, *previousEnd, *previousCentre, *nextStart, *nextCentre, &made));
  *list = made.release();
  return 0;
}

int32_t TaWavefrontCircleArcLink(int32_t clockwise, double step, const POINT3_t* previousEnd,
                                 const POINT3_t* previousCentre, double previousRadius, const POINT3_t* nextStart,
                                 const POINT3_t* nextCentre, double nextRadius, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  if (previousEnd == nullptr || previousCentre == nullptr || nextStart == nullptr || nextCentre == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double smaller = std::min(previousRadius, nextRadius);
  // The step is used unless two of them exceed the smaller circle's radius, and then half that
  // radius. Step 2 with radii 5 and 3 gives 1.5, since 4 exceeds 3.
  const double r = 2.0 * step > smaller ? 0.5 * smaller : step;
  TraceListPtr made;
  ERR_PASS(ArcLinkWith(clockwise, r, false, *previousEnd, *previousCentre, *nextStart, *nextCentre, &made));
  *list = made.release();
  return 0;
}

// Serves the case in which the next circle crosses nothing and is cut whole. The list gets the
// link and behind it the full circle, starting where the link arrives. With crossings on the next
// circle nothing is made.
int32_t TaWavefrontLinkAndCircle(int32_t clockwise, double step, const POINT3_t* previousEnd,
                                 const POINT3_t* previousCentre, double previousRadius, int32_t previousCrossings,
                                 const POINT3_t* nextCentre, double nextRadius, int32_t nextCrossings,
                                 TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  if (previousEnd == nullptr || previousCentre == nullptr || nextCentre == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (nextCrossings != 0) return 0;
  const double r = std::min(step, 0.5 * previousRadius);
  const POINT3_t& p = *previousEnd;
  const POINT3_t& cp = *previousCentre;
  const POINT3_t& cn = *nextCentre;
  PointRun run;
  run.Add(p);
  POINT3_t lineEnd{};
  const auto arcAbout = [&](const POINT3_t& centre, const POINT3_t& to) {
    // With the leaving point already at the target an arc would have no length; the line then
    // starts at p.
    if (MathDistance(p, to) <= kSamePoint) return;
    POINT3_t mid{};
    (void)TaWavefrontArcMidPoint(clockwise, &centre, &p, &to, &mid);
    run.AddArc(mid, to);
  };
  // After a pass that was only part of a circle the tool leaves on a small arc about m, as in the
  // other links, and goes straight to the point of the next circle that lies along n from its
  // centre.
  if (previousCrossings != 0) {
    const POINT3_t m = MathAdd(p, MathScale(UnitXY(p, cp), r));
    POINT3_t n = MathCross(Normal(clockwise), UnitXY(m, cn));
    if (MathDot(n, MathSub(cn, cp)) > 0.0) n = MathScale(n, -1.0);
    const POINT3_t k = MathAdd(m, MathScale(n, r));
    arcAbout(m, k);
    lineEnd = MathAdd(cn, MathScale(n, nextRadius));
  } else {
    const POINT3_t v = UnitXY(cp, cn);
    const double gap = Vec3DistanceXY(cp, cn);
    const POINT3_t w = clockwise != 0 ? POINT3_t{-v.y, v.x, 0.0} : POINT3_t{v.y, -v.x, 0.0};
    // The outer tangent of the two circles on the side of w (w itself for
    // equal radii).
    const double sine = gap > kTiny ? std::clamp((previousRadius - nextRadius) / gap, -1.0, 1.0) : 0.0;
    const double cosine = std::sqrt(1.0 - sine * sine);
    const POINT3_t n =
        std::fabs(previousRadius - nextRadius) <= kSamePoint ? w : MathAdd(MathScale(w, cosine), MathScale(v, sine));
    const POINT3_t k = MathAdd(cp, MathScale(n, previousRadius));
    arcAbout(cp, k);
    lineEnd = MathAdd(cn, MathScale(n, nextRadius));
  }
  run.Add(lineEnd);
  TraceListPtr made;
  ERR_PASS(ListAppendVertices(run, 0, &made));
  POINT3_t second{}, third{};
  const POINT3_t axis{0.0, 0.0, 1.0};
  // The circle goes through three points 120 degrees apart, beginning at the link's end. Their
  // order fixes its direction, so clockwise cutting swaps the last two.
  MathRotatePointAboutLine(&lineEnd, &cn, &axis, 2.0 * std::numbers::pi / 3.0, &second);
  MathRotatePointAboutLine(&lineEnd, &cn, &axis, 4.0 * std::numbers::pi / 3.0, &third);
  if (clockwise != 0) std::swap(second, third);
  TRACE_t* circle = nullptr;
  ERR_PASS(TraceCreateCircle3P(&lineEnd, &second, &third, &circle));
  TracePtr held(circle);
  ERR_PASS(ListAppend(&held, 0, &made));
  *list = made.release();
  return 0;
}

int32_t TaWavefrontCircleLinkChoose(int32_t clockwise, double step, const POINT3_t* previousEnd,
                                    const POINT3_t* previousCentre, double previousRadius, int32_t previousCrossings,
                                    const POINT3_t* nextStart, const POINT3_t* nextCentre, double nextRadius,
                                    int32_t nextCrossings, TRACELISTNODE_t** list) {
  // Two partial circles get an arc link. Otherwise TaWavefrontLinkAndCircle decides: a whole next
  // circle gets link and circle, while a whole previous with a partial next one gives no link at
  // all and *list is null.
  if (previousCrossings != 0 && nextCrossings != 0) {
    ERR_PASS(TaWavefrontCircleArcLink(clockwise, step, previousEnd, previousCentre, previousRadius, nextStart,
                                      nextCentre, nextRadius, list));
    return 0;
  }
  ERR_PASS(TaWavefrontLinkAndCircle(clockwise, step, previousEnd, previousCentre, previousRadius, previousCrossings,
                                    nextCentre, nextRadius, nextCrossings, list));
  return 0;
}

// Adds a copy of the node's trace behind the last move of the last group. If the ends meet within
// 5 tol in XY, an equal tag lengthens the last trace and a different tag opens a new node in that
// group; otherwise a new group begins. With tol 0.01 a gap of 0.04 still counts as meeting. The
// node stays the caller's, but its attachments move to the copy.
int32_t TaWavefrontAppendPass(double tol, TRACELISTNODE_t* node, TRACEGROUP_t** groups) {
  if (groups == nullptr || node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (node->trace == nullptr) return 0;
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCopy(node->trace, &made));
  TracePtr copy(made);
  // The copy takes the attachments over; a failure below gives them back.
  copy->attachments = node->trace->attachments;
  node->trace->attachments = nullptr;
  const auto giveBack = [&]() {
    if (copy != nullptr) {
      node->trace->attachments = copy->attachments;
      copy->attachments = nullptr;
    }
  };
  TRACEGROUP_t* lastGroup = *groups != nullptr ? BsListPrev(*groups) : nullptr;
  TRACELISTNODE_t* lastNode =
      lastGroup != nullptr && lastGroup->traces != nullptr ? BsListPrev(lastGroup->traces) : nullptr;
  POINT3_t end{}, start{};
  // Heights are not compared. The passes are laid out in one plane, and the lifted links come down
  // again at their ends.
  const bool meets =
      lastNode != nullptr && lastNode->trace != nullptr && TraceGetEnds(1, lastNode->trace, &end, nullptr) == 0 &&
      TraceGetEnds(0, copy.get(), &start, nullptr) == 0 && Vec3DistanceXY(end, start) <= kJoinTolerances * tol;
  if (meets && node->tag == lastNode->tag) {
    const int32_t rc = JoinBehind(&copy, lastNode);
    if (rc < 0) {
      giveBack();
      ERR_RETURN(rc);
    }
    return 0;
  }
  TRACELISTNODE_t* listNode = nullptr;
  int32_t rc = TraceListNodeCreate(copy.get(), &listNode);
  if (rc < 0) {
    giveBack();
    ERR_RETURN(rc);
  }
  (void)copy.release();
  listNode->tag = node->tag;
  if (meets) {
    BsListAppend(listNode, &lastGroup->traces);
    return 0;
  }
  TRACEGROUP_t* group = nullptr;
  rc = GroupCreate(&group);
  if (rc < 0) {
    // The copy already belongs to the list node at this point, so the attachments are handed back
    // through the node before it is freed with the copy.
    node->trace->attachments = listNode->trace->attachments;
    listNode->trace->attachments = nullptr;
    TraceListFree(&listNode);
    ERR_RETURN(rc);
  }
  group->traces = listNode;
  BsListAppend(group, groups);
  return 0;
}

// Adds the nodes in order, each one judged against the state the one before left behind. After a
// failure the moves added earlier stay in the groups.
int32_t TaWavefrontAppendPasses(double tol, TRACELISTNODE_t* list, TRACEGROUP_t** groups) {
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(TaWavefrontAppendPass(tol, node, groups));
    return 0;
  }));
  return 0;
}

// ---- Entries and circular regions --------------------------------------------

namespace {

// A region node over one trace it does not own.
struct BorrowedNest {
  TRACENEST_t* forest = nullptr;
  // Releases the nodes without freeing the traces, which belong to a copied list or to the caller.
  ~BorrowedNest() { TraceNestListRelease(&forest); }
};

// The slot passes (a list, possibly null) from point m to centre c.
int32_t SlotFromPoint(double tol, double z, int32_t clockwise, double step, const POINT3_t& m, const POINT3_t& c,
                      TraceListPtr* slot) {
  TracePtr segment;
  ERR_PASS(SegmentTrace(m, c, &segment));
  TRACELISTNODE_t* made = nullptr;
  ERR_PASS(TaWavefrontSlotAlongTrace(tol, z, clockwise == 0 ? 1 : 0, step, step, segment.get(), &made));
  slot->reset(made);
  return 0;
}

// The circle of the step-over about the entry point m, then the line to the
// circle of the same radius about the centre; the point reached.
int32_t CircleAndLine(int32_t clockwise, double z, double step, const POINT3_t& m, const POINT3_t& c,
                      TraceListPtr* moves, POINT3_t* reached, POINT3_t* w) {
  *w = MathCross(UnitXY(m, c), Normal(clockwise));
  TracePtr circle;
  ERR_PASS(FullCircle(clockwise, m, step, *w, z, &circle));
  ERR_PASS(ListAppend(&circle, 0, moves));
  *reached = MathAdd(c, MathScale(*w, step));
  ERR_PASS(AppendLine(AtZ(MathAdd(m, MathScale(*w, step)), z), AtZ(*reached, z), 0, moves));
  return 0;
}

}  // namespace

// Cuts a slot along an open trace as a region of its own and returns the moves of its first group
// as a plain list; other groups are freed. It has neither a final contour nor a lead-in, so it
// opens with a spiral. A trace without an outline gives 0 and a null list.
int32_t TaWavefrontSlotAlongTrace(double tol, double z, int32_t counterClockwise, double halfWidth, double step,
                                  const TRACE_t* trace, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCopy(trace, &made));
  TracePtr copy(made);
  TraceSetZ(z, made);
  // The outline is the offset of the there-and-back loop of the trace.
  TRACELISTNODE_t* outline = nullptr;
  ERR_PASS(TraceOffsetOpenOutline(halfWidth, tol, nullptr, made, &outline));
  TraceListPtr outlineHolder(outline);
  if (outline == nullptr) return 0;
  TRACEGROUP_t* groups = nullptr;
  const int32_t rc =
      TaWavefrontTraceListRegion(tol, z, counterClockwise, 0, 0, halfWidth, step, nullptr, made, outline, &groups);
  if (rc < 0) {
    TraceGroupListFree(&groups);
    ERR_RETURN(rc);
  }
  if (groups != nullptr) {
    *list = groups->traces;
    groups->traces = nullptr;
  }
  TraceGroupListFree(&groups);
  return 0;
}

// Puts the opening moves of a region in front of its first pass: an optional way from an entry
// point to the centre, a spiral, the full circle at the clearance radius, and a wall link to the
// first pass. It must run after the passes of the first chain, because the spiral is aimed at
// where they start. Missing or too narrow input gives 0 without an entry.
int32_t TaWavefrontAddRegionEntry(double tol, int32_t clockwise, double z, double step, const double* entryData,
                                  TRACENEST_t* regionNode, const TRACELISTNODE_t* boundaryList, WAVESTEP_t* firstStep,
                                  const TRACELISTNODE_t* entryTraces, TRACEGROUP_t** groups) {
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The mark -1 is set by TaWavefrontBuildChains on the vertex of the widest clearance only.
  // Changing it to 1 keeps later chains from the same vertex from adding an entry again, and it
  // stays non-zero, which TaWavefrontPassesAlongChain reads.
  if (firstStep == nullptr || firstStep->from == nullptr || firstStep->from->mark != -1) return 0;
  firstStep->from->mark = 1;  // one entry per region
  const POINT3_t c{firstStep->from->x, firstStep->from->y, 0.0};
  const double radius = firstStep->fromRadius;
  if (!(radius > 2.0 * tol) || !(step > kTiny)) return 0;
  POINT3_t target{c.x + radius, c.y, 0.0};
  POINT3_t firstStart{};
  const bool hasPass = StartOfFirstPass(groups, &firstStart) == 1;
  if (*groups == nullptr) {
    TRACEGROUP_t* group = nullptr;
    ERR_PASS(FirstGroup(groups, &group));
  } else if (hasPass) {
    POINT3_t touch{};
    // Without a wall point at the clearance radius the target stays C + (R, 0, 0).
    if (TaWavefrontNearestTouchPoint(tol, &firstStart, &c, boundaryList, radius, &touch) == 1) target = touch;
  }
  const POINT3_t u = UnitXY(c, target);
  // The spiral begins one step from the centre, or at half the radius when the circle is hardly
  // wider than the step. Radius 3, step 3 and tol 0.01 give 2.95 < 3, so it begins at 1.5.
  const double h = radius - 5.0 * tol < step ? 0.5 * radius : step;
  POINT3_t spiralStart = MathAdd(c, MathScale(u, h));
  TraceListPtr front;
  POINT3_t m{};
  if (TraceStartFirstInside(entryTraces, regionNode, &m) == 1 && Vec3DistanceXY(m, c) > kSamePoint) {
    m.z = 0.0;
    TracePtr segment;
    ERR_PASS(SegmentTrace(m, c, &segment));
    TRACELISTNODE_t* outline = nullptr;
    ERR_PASS(TraceOffsetOpenOutline(step, tol, nullptr, segment.get(), &outline));
    TraceListPtr outlineHolder(outline);
    // A slot that would cut a wall leaves the entry point aside.
    if (outline != nullptr && outline->trace != nullptr && TraceCrossesList(outline->trace, boundaryList) == 0) {
      // An entry point within a step of the centre is too close for a slot: one circle about it
      // and a line suffice. A farther one gets a slot, and the spiral continues where the slot
      // ended.
      if (Vec3DistanceXY(m, c) <= step - kSamePoint) {
        POINT3_t w{};
        ERR_PASS(CircleAndLine(clockwise, z, step, m, c, &front, &spiralStart, &w));
      } else {
        TraceListPtr slot;
        ERR_PASS(SlotFromPoint(tol, z, clockwise, step, m, c, &slot));
        if (slot == nullptr || !ListEnd(slot.get(), &spiralStart)) return 0;
        OwnedTraceListConcat(&slot, &front);
      }
    }
  }
  spiralStart.z = 0.0;
  TracePtr spiral;
  ERR_PASS(Spiral(tol, step, clockwise, c, spiralStart, &target, &spiral));
  if (spiral == nullptr) return 0;
  TracePtr entryCircle;
  if (Vec3DistanceXY(c, spiralStart) > tol) {
    double entryRadius = MathDistance(c, spiralStart);
    // The entry value can make the circle smaller but not larger than the radius at which the
    // spiral begins.
    if (entryData != nullptr) entryRadius = std::min(*entryData, entryRadius);
    // An entry value not above tol makes no circle: the attachment stays without data.
    if (entryRadius > tol) ERR_PASS(FullCircle(clockwise, c, entryRadius, UnitXY(c, spiralStart), z, &entryCircle));
  }
  ERR_PASS(AppendSpiralNode(&spiral, &entryCircle, z, &front));
  TracePtr clearance;
  ERR_PASS(FullCircle(clockwise, c, radius, UnitXY(c, target), z, &clearance));
  ERR_PASS(ListAppend(&clearance, 0, &front));
  if (hasPass) {
    TRACELISTNODE_t* link = nullptr;
    // The link starts where the spiral's end point lies on the wall and joins the first pass. When
    // no wall link is possible the entry simply ends with the circle.
    ERR_PASS(TaWavefrontWallLink(step, &target, &firstStart, regionNode, &link));
    TraceListPtr linkHolder(link);
    if (link != nullptr) TraceSetZ(z, link->trace);
    OwnedTraceListConcat(&linkHolder, &front);
  }
  // The moves were collected in cutting order and go in front as a whole; putting them there
  // singly would reverse them.
  ERR_PASS(ToFirstGroup(true, &front, groups));
  return 0;
}

// Clears a circular region with a spiral and the full wall circle, without a medial axis. Entry
// points are tried first through TaWavefrontCircleEntry; if that makes nothing, the spiral opens
// at the centre. A trace that is no circle leaves the groups untouched and returns 0.
int32_t TaWavefrontCircleRegion(double tol, int32_t clockwise, double z, double step, const double* entryData,
                                const TRACELISTNODE_t* entryTraces, const TRACE_t* circleTrace, TRACEGROUP_t** groups) {
  if (circleTrace == nullptr) return 0;
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double radius = 0.0;
  POINT3_t centre{};
  // Not a circle (reported -1 by the recogniser) is no failure of the region.
  if (TraceRecogniseCircle(circleTrace, &radius, &centre) != 1) return 0;
  if (entryTraces != nullptr) {
    int32_t made = 0;
    ERR_PASS(TaWavefrontCircleEntry(tol, clockwise, z, step, entryData, entryTraces, circleTrace, &made, groups));
    if (made != 0) return 0;
  }
  // Narrower than a channel end: nothing to cut.
  if (!(radius > 2.0 * tol) || !(step > kTiny)) return 0;
  const POINT3_t c = AtZ(centre, 0.0);
  const POINT3_t u = UnitXY(c, TraceVertexPoint(TraceNodeVertex(circleTrace->first)));
  // A circle hardly wider than the step-over starts its spiral at half its
  // radius, so that it is never left full.
  const double h = radius - 5.0 * tol < step ? 0.5 * radius : step;
  const POINT3_t spiralStart = MathAdd(c, MathScale(u, h));
  POINT3_t target = MathAdd(c, MathScale(u, radius));
  TracePtr spiral;
  ERR_PASS(Spiral(tol, step, clockwise, c, spiralStart, &target, &spiral));
  TraceListPtr moves;
  // Without a spiral the wall circle alone still clears the region's edge, so it is added in both
  // cases.
  if (spiral != nullptr) {
    const double entryRadius = entryData != nullptr ? *entryData : MathDistance(c, spiralStart);
    TracePtr entryCircle;
    if (entryRadius > tol) ERR_PASS(FullCircle(clockwise, c, entryRadius, u, z, &entryCircle));
    ERR_PASS(AppendSpiralNode(&spiral, &entryCircle, z, &moves));
  }
  TracePtr wall;
  ERR_PASS(FullCircle(clockwise, c, radius, u, z, &wall));
  ERR_PASS(ListAppend(&wall, 0, &moves));
  ERR_PASS(ToFirstGroup(false, &moves, groups));
  return 0;
}

// Clears a circular region starting from an entry point inside it. *made is 1 only when the moves
// have reached the groups; every other return of 0 leaves them alone, so the caller can fall back
// to a spiral from the centre.
int32_t TaWavefrontCircleEntry(double tol, int32_t clockwise, double z, double step, const double* entryData,
                               const TRACELISTNODE_t* entryTraces, const TRACE_t* circleTrace, int32_t* made,
                               TRACEGROUP_t** groups) {
  if (made == nullptr || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *made = 0;
  if (circleTrace == nullptr) return 0;
  double radius = 0.0;
  POINT3_t centre{};
  if (TraceRecogniseCircle(circleTrace, &radius, &centre) != 1) return 0;
  const POINT3_t c = AtZ(centre, 0.0);
  BorrowedNest region;
  ERR_PASS(TraceNestCreate(const_cast<TRACE_t*>(circleTrace), &region.forest));
  POINT3_t m{};
  if (TraceStartFirstInside(entryTraces, region.forest, &m) != 1) return 0;
  m.z = 0.0;
  const double distance = Vec3DistanceXY(m, c);
  // A circle one step in radius about the entry point must fit within the region. Radius 10, step
  // 3 and a distance of 8 fail, since 10 is less than 11.
  if (radius < step + distance) return 0;
  TraceListPtr moves;
  bool done = false;
  if (distance <= step - kSamePoint) {
    // The near case is built in a list of its own. When it yields no spiral the list is dropped
    // and the slot below is tried, with nothing left over from the attempt.
    TraceListPtr trial;
    POINT3_t start{}, w{};
    ERR_PASS(CircleAndLine(clockwise, z, step, m, c, &trial, &start, &w));
    POINT3_t target = MathAdd(c, MathScale(w, radius));
    TracePtr spiral;
    ERR_PASS(Spiral(tol, step, clockwise, c, AtZ(start, 0.0), &target, &spiral));
    if (spiral != nullptr) {
      TracePtr noCircle;
      ERR_PASS(AppendSpiralNode(&spiral, &noCircle, z, &trial));
      TracePtr wall;
      ERR_PASS(FullCircle(clockwise, c, radius, w, z, &wall));
      ERR_PASS(ListAppend(&wall, 0, &trial));
      moves = std::move(trial);
      done = true;
    }
  }
  if (!done) {
    ERR_PASS(SlotFromPoint(tol, z, clockwise, step, m, c, &moves));
    POINT3_t slotEnd{};
    if (moves == nullptr || !ListEnd(moves.get(), &slotEnd)) return 0;
    const POINT3_t v = UnitXY(c, slotEnd);
    POINT3_t target = MathAdd(c, MathScale(v, radius));
    TracePtr spiral;
    ERR_PASS(Spiral(tol, step, clockwise, c, slotEnd, &target, &spiral));
    // The wall circle begins where the spiral ended, or in the direction of the slot's end when
    // there was no spiral.
    POINT3_t towards = v;
    if (spiral != nullptr) {
      towards = UnitXY(c, target);
      TracePtr noCircle;
      ERR_PASS(AppendSpiralNode(&spiral, &noCircle, z, &moves));
    }
    TracePtr wall;
    ERR_PASS(FullCircle(clockwise, c, radius, towards, z, &wall));
    ERR_PASS(ListAppend(&wall, 0, &moves));
  }
  ERR_PASS(ToFirstGroup(false, &moves, groups));
  *made = 1;
  return 0;
}

// ---- Slots along a centre line -------------------------------------------------

int32_t TaWavefrontSlotPasses(double tol, int32_t clockwise, double halfWidth, double step, TRACENEST_t* regionNest,
                              const TRACELISTNODE_t* outlineCopies, const TRACE_t* centreLine, TRACEGROUP_t** groups) {
  if (groups == nullptr || centreLine == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(step > kTiny) || !std::isfinite(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* made = nullptr;
  ERR_PASS(TraceResample(centreLine, &step, nullptr, &made));
  TracePtr points(made);
  std::vector<POINT3_t> centres;
  TraceForEachVertex(made, [&](TRACEVERTEX_t& vertex) { centres.push_back(AtZ(TraceVertexPoint(&vertex), 0.0)); });
  const POINT3_t normal = Normal(clockwise);
  // Indexed once for all centres: a long slot would scan its whole centre
  // line and outline per centre (WavefrontSlot of tawavefront_bench).
  const NearestIndex onCentreLine(centreLine);
  const RegionIndex walls(regionNest);
  bool hasPrevious = false;
  POINT3_t previousEnd{}, previousCentre{};
  for (const POINT3_t& v : centres) {
    POINT3_t t{};
    ERR_PASS(TangentAtHit(centreLine, onCentreLine.Nearest(v), &t));
    t.z = 0.0;
    // The two wall points follow from the half width and need no search. For clockwise cutting the
    // normal points down and the two points change sides; TaWavefrontArc sorts them by its own
    // turning test, so the arc still starts on the correct side.
    const POINT3_t across = MathScale(MathCross(normal, t), halfWidth);
    const WAVETOUCH_t touch{MathAdd(v, across), MathSub(v, across)};
    TRACELISTNODE_t* arcList = nullptr;
    ERR_PASS(TaWavefrontArc(clockwise, &v, &t, halfWidth, &touch, &arcList));
    TraceListPtr arc(arcList);
    if (arcList == nullptr || arcList->trace == nullptr) break;
    POINT3_t arcStart{}, arcEnd{};
    ERR_PASS(TraceEnd(arcList->trace, 0, &arcStart));
    ERR_PASS(TraceEnd(arcList->trace, 1, &arcEnd));
    TRACELISTNODE_t* returnList = nullptr;
    ERR_PASS(
        TaWavefrontReturnLink(tol, clockwise, step, 0.0, 100.0, &v, &t, &arcStart, &arcEnd, halfWidth, &returnList));
    TraceListPtr back(returnList);
    if (hasPrevious) {
      TRACELISTNODE_t* linkList = nullptr;
      ERR_PASS(WallLinkWith(step, previousEnd, arcStart, walls, &linkList));
      if (linkList == nullptr) {
        ERR_PASS(TaWavefrontArcLink(clockwise, step, &previousEnd, &previousCentre, halfWidth, &arcStart, &v, halfWidth,
                                    &linkList));
      }
      TraceListPtr link(linkList);
      ERR_PASS(TaWavefrontAppendPasses(tol, linkList, groups));
    }
    ERR_PASS(TaWavefrontAppendPasses(tol, arcList, groups));
    ERR_PASS(TaWavefrontAppendPasses(tol, returnList, groups));
    TRACEGROUP_t* lastGroup = BsListPrev(*groups);
    // Read back from the groups and not taken from the return link, because joining may have
    // dropped or merged vertices. The next link has to start where the output really ends.
    hasPrevious = ListEnd(lastGroup->traces, &previousEnd);
    previousCentre = v;
  }
  (void)outlineCopies;  // the walls reach the links through the region nest
  return 0;
}

// Puts a quarter arc in front of the first move that arrives along its tangent, preceded by a
// straight move from the centre line. Returns 0 without a lead when there is no pass, region or
// centre line. The arc's radius is the step, or half the half width when the step is about as wide
// as the slot.
int32_t TaWavefrontAddLeadIn(double tol, int32_t clockwise, double step, double halfWidth, const TRACE_t* centreLine,
                             TRACENEST_t* regionNest, TRACEGROUP_t** groups) {
  POINT3_t e{}, t{};
  if (regionNest == nullptr || centreLine == nullptr || StartOfFirstPass(groups, &e, &t) != 1) return 0;
  const double r = step >= halfWidth - tol ? 0.5 * halfWidth : step;
  POINT3_t m{-t.y, t.x, 0.0};
  if (MathNormalize(&m) < 0) return 0;
  if (clockwise != 0) m = MathScale(m, -1.0);
  const POINT3_t o = MathAdd(e, MathScale(m, r));
  const POINT3_t axis{0.0, 0.0, 1.0};
  // The arc is built backwards from the pass's start e, so the rotation is opposite to the cutting
  // direction. Counter-clockwise with e (0,0), tangent (1,0) and r 2 the centre is (0,2), p90 is
  // (-2,2) and p45 about (-1.41,0.59); the tool comes down from p90 and leaves e along +x.
  const double turn = clockwise != 0 ? 1.0 : -1.0;
  const POINT3_t back = MathScale(m, -1.0);
  POINT3_t d45{}, d90{};
  MathRotatePointAboutAxis(&back, &axis, turn * std::numbers::pi / 4.0, &d45);
  MathRotatePointAboutAxis(&back, &axis, turn * std::numbers::pi / 2.0, &d90);
  const POINT3_t p45 = MathAdd(o, MathScale(d45, r));
  const POINT3_t p90 = MathAdd(o, MathScale(d90, r));
  POINT3_t g{}, gt{};
  ERR_PASS(TraceEnd(centreLine, 0, &g, &gt));
  // A second point on the centre line's tangent at its start. The foot of p90 on that line is
  // where the straight move begins; if p90 already lies there, the move is left out so as not to
  // have a segment of no length.
  const POINT3_t behind = MathSub(g, gt);
  POINT3_t a{};
  double param = 0.0, distance = 0.0;
  (void)CvProjectPointOnLine2D(&p90, &g, &behind, &a, &param, &distance);  // always 0
  a.z = p90.z;
  PointRun run;
  if (MathDistance(a, p90) > kSamePoint) run.Add(a);
  run.Add(p90);
  run.AddArc(p45, e);
  TraceListPtr lead;
  ERR_PASS(ListAppendVertices(run, 0, &lead));
  GroupPrepend(&lead, *groups);
  return 0;
}

// The counterpart of TaWavefrontAddLeadIn behind the last move of the first group: a quarter arc
// off the end, then straight to the centre line's extension. It has to come after the final
// contour, since it attaches to whatever move is last.
int32_t TaWavefrontAddLeadOut(double tol, int32_t clockwise, double step, double halfWidth, const TRACE_t* centreLine,
                              TRACENEST_t* regionNest, TRACEGROUP_t** groups) {
  if (regionNest == nullptr || centreLine == nullptr || groups == nullptr || *groups == nullptr ||
      (*groups)->traces == nullptr) {
    return 0;
  }
  TRACELISTNODE_t* last = BsListPrev((*groups)->traces);
  POINT3_t e{}, t{};
  if (last->trace == nullptr || TraceGetEnds(1, last->trace, &e, &t) < 0) return 0;
  const double r = step >= halfWidth - tol ? 0.5 * halfWidth : step;
  POINT3_t m{-t.y, t.x, 0.0};
  if (MathNormalize(&m) < 0) return 0;
  if (clockwise != 0) m = MathScale(m, -1.0);
  const POINT3_t o = MathAdd(e, MathScale(m, r));
  const POINT3_t axis{0.0, 0.0, 1.0};
  // Here the rotation goes with the cutting direction. Counter-clockwise from e (0,0) with tangent
  // (1,0) and r 2 the arc ends at p90 (2,2).
  const double turn = clockwise != 0 ? -1.0 : 1.0;
  const POINT3_t back = MathScale(m, -1.0);
  POINT3_t d45{}, d90{};
  MathRotatePointAboutAxis(&back, &axis, turn * std::numbers::pi / 4.0, &d45);
  MathRotatePointAboutAxis(&back, &axis, turn * std::numbers::pi / 2.0, &d90);
  const POINT3_t p45 = MathAdd(o, MathScale(d45, r));
  const POINT3_t p90 = MathAdd(o, MathScale(d90, r));
  POINT3_t g{}, gt{};
  ERR_PASS(TraceEnd(centreLine, 1, &g, &gt));
  const POINT3_t ahead = MathAdd(g, gt);
  POINT3_t a{};
  double param = 0.0, distance = 0.0;
  (void)CvProjectPointOnLine2D(&p90, &g, &ahead, &a, &param, &distance);  // always 0
  a.z = p90.z;
  PointRun run;
  run.Add(e);
  run.AddArc(p45, p90);
  if (MathDistance(a, p90) > kSamePoint) run.Add(a);
  TraceListPtr lead;
  ERR_PASS(ListAppendVertices(run, 0, &lead));
  GroupAppend(&lead, *groups);
  return 0;
}

// Opens a slot with a spiral about the start of the centre line, a full circle of the half width
// and, where the wall allows, a link to the first pass. All of it goes in front of the first
// group. Without a pass there is nothing to aim the spiral at and 0 is returned.
int32_t TaWavefrontAddSpiralEntry(double tol, int32_t clockwise, double z, double step, double halfWidth,
                                  const double* entryData, const TRACE_t* centreLine, TRACENEST_t* regionNest,
                                  TRACEGROUP_t** groups) {
  POINT3_t q{};
  if (regionNest == nullptr || centreLine == nullptr || StartOfFirstPass(groups, &q) != 1) return 0;
  POINT3_t g{};
  ERR_PASS(TraceEnd(centreLine, 0, &g));
  g.z = 0.0;
  q.z = 0.0;
  const POINT3_t u = UnitXY(g, q);
  const double reach = Vec3DistanceXY(g, q);
  double v = entryData != nullptr ? *entryData : 0.5 * halfWidth;
  // An entry radius that is below tol or leaves less than 2 tol for the spiral falls back to half
  // the half width. With half width 5, reach 5 and tol 0.01 an entry value of 4.99 exceeds 4.98
  // and becomes 2.5.
  if (v < tol || v > reach - 2.0 * tol) v = 0.5 * halfWidth;
  POINT3_t spiralEnd = q;
  TracePtr spiral;
  ERR_PASS(Spiral(tol, step, clockwise, g, MathAdd(g, MathScale(u, v)), &spiralEnd, &spiral));
  if (spiral == nullptr) return 0;
  TraceListPtr front;
  TracePtr entryCircle;
  if (v > tol) ERR_PASS(FullCircle(clockwise, g, v, u, z, &entryCircle));
  ERR_PASS(AppendSpiralNode(&spiral, &entryCircle, z, &front));
  TracePtr circle;
  ERR_PASS(FullCircle(clockwise, g, halfWidth, u, z, &circle));
  ERR_PASS(ListAppend(&circle, 0, &front));
  TRACELISTNODE_t* link = nullptr;
  ERR_PASS(TaWavefrontWallLink(step, &spiralEnd, &q, regionNest, &link));
  TraceListPtr linkHolder(link);
  OwnedTraceListConcat(&linkHolder, &front);
  GroupPrepend(&front, *groups);
  return 0;
}

// Runs once round the outline after the passes, in the cutting direction and starting near where
// the last move ended. It works on a copy, since turning and restarting would change the caller's
// outline.
int32_t TaWavefrontAddFinalContour(double tol, int32_t clockwise, const TRACE_t* outline, TRACEGROUP_t** groups) {
  if (outline == nullptr || groups == nullptr || *groups == nullptr || (*groups)->traces == nullptr) return 0;
  TRACELISTNODE_t* last = BsListPrev((*groups)->traces);
  POINT3_t e{};
  if (last->trace == nullptr || TraceGetEnds(1, last->trace, &e, nullptr) < 0) return 0;
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCopy(outline, &made));
  TracePtr copy(made);
  if (clockwise != 0) RingReverse(made);
  ERR_PASS(TraceSetStartNearPoint(0, &e, made));
  POINT3_t k{};
  ERR_PASS(TraceEnd(made, 0, &k));
  // When the contour's start is more than tol from e, the point e is added at the contour's own
  // height, so the contour ends where the passes had ended. Then the copy is added through the
  // usual joining.
  if (Vec3DistanceXY(k, e) > tol) {
    const POINT3_t closing{e.x, e.y, k.z};
    ERR_PASS(TraceAppendPoint(&closing, &made));
  }
  TraceListPtr pass;
  ERR_PASS(ListAppend(&copy, 0, &pass));
  ERR_PASS(TaWavefrontAppendPasses(tol, pass.get(), groups));
  return 0;
}

// Clears a slot given by its centre line and outline. The order is fixed: the passes first, then
// the lead-in or spiral entry, which needs their start, then the final contour, and last the
// lead-out, which needs the last move. An outline that is a single circle is cleared as a circular
// region instead.
int32_t TaWavefrontTraceListRegion(double tol, double z, int32_t counterClockwise, int32_t finalContour, int32_t leadIn,
                                   double halfWidth, double step, const double* entryData, const TRACE_t* centreLine,
                                   const TRACELISTNODE_t* outlineList, TRACEGROUP_t** groups) {
  if (centreLine == nullptr || outlineList == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (groups == nullptr || !(step > kTiny) || !std::isfinite(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t clockwise = counterClockwise != 0 ? 0 : 1;
  if (TraceListCount(outlineList) == 1 && outlineList->trace != nullptr) {
    double radius = 0.0;
    POINT3_t centre{};
    if (TraceRecogniseCircle(outlineList->trace, &radius, &centre) == 1) {
      // No entry traces are passed on. TaWavefrontCircleEntry itself cuts slots through this
      // function, and without entry traces that chain of calls ends here.
      ERR_PASS(TaWavefrontCircleRegion(tol, clockwise, z, step, entryData, nullptr, outlineList->trace, groups));
      return 0;
    }
  }
  // The nest orients its loops and the heights are set to 0, so all this is done on copies. The
  // copies are held before the status is tested, to free a partly made list.
  TRACELISTNODE_t* copied = nullptr;
  const int32_t copyStatus = TraceListCopy(const_cast<TRACELISTNODE_t*>(outlineList), &copied);
  TraceListPtr copies(copied);
  ERR_PASS(copyStatus);
  (void)TraceListForEach(copied, [](TRACELISTNODE_t* node) { TraceSetZ(0.0, node->trace); });
  // Declared after the copies whose traces it borrows: locals are destroyed in reverse order, so
  // the nest goes first.
  BorrowedNest nest;
  ERR_PASS(TraceNestFromTraceList(copied, &nest.forest));
  ERR_PASS(TraceNestBuild(&nest.forest));
  ERR_PASS(TraceNestOrient(nest.forest));
  ERR_PASS(TaWavefrontSlotPasses(tol, clockwise, halfWidth, step, nest.forest, copied, centreLine, groups));
  if (leadIn != 0) {
    ERR_PASS(TaWavefrontAddLeadIn(tol, clockwise, step, halfWidth, centreLine, nest.forest, groups));
  } else {
    ERR_PASS(TaWavefrontAddSpiralEntry(tol, clockwise, z, step, halfWidth, entryData, centreLine, nest.forest, groups));
  }
  if (finalContour != 0 && copied != nullptr && *groups != nullptr && nest.forest != nullptr) {
    ERR_PASS(TaWavefrontAddFinalContour(tol, clockwise, nest.forest->trace, groups));
  }
  ERR_PASS(TaWavefrontAddLeadOut(tol, clockwise, step, halfWidth, centreLine, nest.forest, groups));
  ERR_PASS(TraceListForEach(*groups, [&](TRACEGROUP_t* group) -> int32_t {
    (void)TraceListRemoveShorterThan(&group->traces, kShortTolerances * tol);  // always 0
    ERR_PASS(TraceListSimplify(kSamePoint, nullptr, nullptr, &group->traces));
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) { TraceSetZ(z, node->trace); });
    return 0;
  }));
  return 0;
}

// ---- Medial-axis chains ------------------------------------------------------

namespace {

constexpr int32_t kChainCapacity = 5;
constexpr int32_t kChainListCapacity = 10;

// The clearance of the vertex's node when its tag names a node at the
// vertex's own position.
bool NodeClearance(VRONICONTEXT_t* context, const TRACEGRAPHVERTEX_t* vertex, double* radius) {
  POINT3_t position{};
  double clearance = 0.0;
  if (VroniGetNode(context, vertex->tag, &position, &clearance) != 0) return false;
  if (std::hypot(position.x - vertex->x, position.y - vertex->y) > kSamePoint) return false;
  *radius = clearance;
  return true;
}

double RadiusOrZero(VRONICONTEXT_t* context, const TRACEGRAPHVERTEX_t* vertex) {
  double radius = 0.0;
  return NodeClearance(context, vertex, &radius) ? radius : 0.0;
}

// A missing edge or a failed measurement counts as length 0, which puts it last in the
// longest-first order.
double EdgeLength(const TRACEGRAPHEDGE_t* edge) {
  double length = 0.0;
  if (edge == nullptr || TraceLength(edge->trace, &length) != 0) return 0.0;
  return length;
}

template <class Visit>
void ForEachCopy(TRACEGRAPHEDGE_t* first, Visit visit) {
  if (first == nullptr) return;
  TRACEGRAPHEDGE_t* copy = first;
  do {
    TRACEGRAPHEDGE_t* next = static_cast<TRACEGRAPHEDGE_t*>(copy->next);
    visit(copy);
    copy = next;
  } while (copy != first);
}

// Candidates of the vertex in edge-list order, out copies first.
void Candidates(VRONICONTEXT_t* context, bool all, TRACEGRAPHVERTEX_t* vertex, std::vector<WAVESTEP_t>* out) {
  const double fromRadius = RadiusOrZero(context, vertex);
  const auto add = [&](TRACEGRAPHEDGE_t* copy, TRACEGRAPHVERTEX_t* far, int32_t reversed) {
    if ((copy->visited != 0 && !all) || far == nullptr) return;
    double toRadius = 0.0;
    if (!NodeClearance(context, far, &toRadius)) return;
    out->push_back(WAVESTEP_t{vertex, fromRadius, far, toRadius, copy, reversed});
  };
  ForEachCopy(vertex->outEdges, [&](TRACEGRAPHEDGE_t* copy) { add(copy, copy->endVertex, 0); });
  ForEachCopy(vertex->inEdges, [&](TRACEGRAPHEDGE_t* copy) { add(copy, copy->startVertex, 1); });
}

bool HasUnwalkedEdge(const TRACEGRAPHVERTEX_t* vertex) {
  bool found = false;
  const auto look = [&](TRACEGRAPHEDGE_t* copy) { found = found || copy->visited == 0; };
  ForEachCopy(vertex->outEdges, look);
  ForEachCopy(vertex->inEdges, look);
  return found;
}

template <class Visit>
void ForEachVertex(TRACEGRAPHVERTEX_t* first, Visit visit) {
  if (first == nullptr) return;
  TRACEGRAPHVERTEX_t* vertex = first;
  do {
    visit(vertex);
    vertex = static_cast<TRACEGRAPHVERTEX_t*>(vertex->next);
  } while (vertex != first);
}

// Files the chain (null too) in the list; on a failure the chain is freed.
int32_t FileChain(ARRAY_t** chain, PTRARRAY_t* chains) {
  const int32_t status = PtrArrayAppend(*chain, chains);
  if (status < 0) {
    ArrayFree(*chain);
    *chain = nullptr;
    ERR_RETURN(status);
  }
  *chain = nullptr;
  return 0;
}

}  // namespace

// Sorts longest first: the longer edge compares as smaller. Lengths within 1e-6 are equal and
// leave the order to the stable sort of the callers.
int TaWavefrontCompareByLength(const void* a, const void* b) {
  const double la = EdgeLength(static_cast<const WAVESTEP_t*>(a)->edge);
  const double lb = EdgeLength(static_cast<const WAVESTEP_t*>(b)->edge);
  if (la - lb > kSamePoint) return -1;
  if (lb - la > kSamePoint) return 1;
  return 0;
}

// Sorts by the clearance at the far end, widest first, and falls back to the longer edge where the
// radii agree within 1e-6.
int TaWavefrontCompareByRadius(const void* a, const void* b) {
  const double ra = static_cast<const WAVESTEP_t*>(a)->toRadius;
  const double rb = static_cast<const WAVESTEP_t*>(b)->toRadius;
  if (ra - rb > kSamePoint) return -1;
  if (rb - ra > kSamePoint) return 1;
  return TaWavefrontCompareByLength(a, b);
}

// Chooses the longest edge not yet walked. Returning 0 with *nextVertex null is a dead end and no
// failure; TaWavefrontWalkChain files its chain on it.
int32_t TaWavefrontNextEdge(VRONICONTEXT_t* context, TRACEGRAPHVERTEX_t* vertexList, TRACEGRAPHVERTEX_t* vertex,
                            TRACEGRAPHVERTEX_t** nextVertex, TRACEGRAPHEDGE_t** edge, int32_t* reversed) {
  if (nextVertex != nullptr) *nextVertex = nullptr;
  if (edge != nullptr) *edge = nullptr;
  if (reversed != nullptr) *reversed = 0;
  if (context == nullptr || vertexList == nullptr || vertex == nullptr || nextVertex == nullptr || edge == nullptr ||
      reversed == nullptr) {
    ERR_RETURN(-9);
  }
  std::vector<WAVESTEP_t> candidates;
  Candidates(context, false, vertex, &candidates);
  // Stable: equal lengths keep edge-list order, so walks are reproducible.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const WAVESTEP_t& a, const WAVESTEP_t& b) { return TaWavefrontCompareByLength(&a, &b) < 0; });
  if (candidates.empty()) return 0;
  *nextVertex = candidates.front().to;
  *edge = candidates.front().edge;
  *reversed = candidates.front().reversed;
  return 0;
}

// Walks the graph depth first and cuts the walk into chains. At a dead end the open chain is filed
// and the walk goes back to the vertex before, where another edge starts a new chain. For A-B-C
// with a shorter branch B-D the list gets A-B-C, then B-D, then two null entries for B and A,
// which have nothing left to walk; users of the list must skip those.
int32_t TaWavefrontWalkChain(VRONICONTEXT_t* context, TRACEGRAPHVERTEX_t* vertexList, TRACEGRAPHVERTEX_t* vertex,
                             ARRAY_t** currentChain, PTRARRAY_t* chains) {
  if (context == nullptr || vertexList == nullptr || vertex == nullptr || currentChain == nullptr ||
      chains == nullptr) {
    ERR_RETURN(-9);
  }
  // The vertices whose walks are under way, innermost last: the order of a
  // recursive walk without its depth on the call stack.
  std::vector<TRACEGRAPHVERTEX_t*> stack{vertex};
  // On a failure the open chain is freed and the caller's pointer cleared; chains filed before
  // stay in the list.
  const auto fail = [&](int32_t code) {
    ArrayFree(*currentChain);
    *currentChain = nullptr;
    return code;
  };
  while (!stack.empty()) {
    TRACEGRAPHVERTEX_t* at = stack.back();
    TRACEGRAPHVERTEX_t* next = nullptr;
    TRACEGRAPHEDGE_t* edge = nullptr;
    int32_t reversed = 0;
    const int32_t status = TaWavefrontNextEdge(context, vertexList, at, &next, &edge, &reversed);
    if (status < 0) {
      ErrorReport(status, __FILE__, __LINE__);
      return fail(status);
    }
    if (next == nullptr) {
      ERR_PASS(FileChain(currentChain, chains));
      stack.pop_back();
      continue;
    }
    if (reversed != 0) {
      const int32_t turned = TraceGraphReverseEdge(edge);
      if (turned < 0) {
        ErrorReport(turned, __FILE__, __LINE__);
        return fail(turned);
      }
    }
    // An edge is listed at both its ends as two linked copies. Both are marked, or the far vertex
    // would offer the same edge again and the walk would turn back on itself.
    edge->visited = 1;
    if (edge->twin != nullptr) edge->twin->visited = 1;
    if (*currentChain == nullptr &&
        ArrayCreate(sizeof(WAVESTEP_t), kChainCapacity, kChainCapacity, currentChain) != 0) {
      *currentChain = nullptr;
      ERR_RETURN(-7);
    }
    const WAVESTEP_t stepRecord{at, RadiusOrZero(context, at), next, RadiusOrZero(context, next), edge, reversed};
    if (ArrayAppend(&stepRecord, *currentChain) != 0) {
      ErrorReport(-7, __FILE__, __LINE__);
      return fail(-7);
    }
    const WAVESTEP_t& first = static_cast<const WAVESTEP_t*>((*currentChain)->data)[0];
    // The loop is closed, so the chain ends here. The start vertex is not pushed again: its own
    // walk is still on the stack and will look at its remaining edges.
    if (next == first.from) {
      // Back around a loop at the chain's own start.
      ERR_PASS(FileChain(currentChain, chains));
      stack.pop_back();
      continue;
    }
    stack.push_back(next);
  }
  return 0;
}

// Starts at the widest place of the region, walks everything reachable from there, and repeats
// from vertices left over until none has an unwalked edge. Fails with -1 when no vertex has a
// known clearance.
int32_t TaWavefrontBuildChains(double tol, VRONICONTEXT_t* context, TRACEGRAPHVERTEX_t* vertexList,
                               TRACENEST_t* regionNode, TRACENEST_t* islandList, PTRARRAY_t* chains) {
  (void)islandList;
  if (context == nullptr || vertexList == nullptr || regionNode == nullptr || regionNode->trace == nullptr ||
      chains == nullptr) {
    ERR_RETURN(-9);
  }
  TRACEGRAPHVERTEX_t* root = nullptr;
  double best = -DBL_MAX;
  ForEachVertex(vertexList, [&](TRACEGRAPHVERTEX_t* vertex) {
    double radius = 0.0;
    // A vertex must be wider by more than tol to take over, so among nearly equal ones the first
    // in the list stays: with tol 0.01 a radius of 5.005 does not displace 5.
    if (NodeClearance(context, vertex, &radius) && radius > best + tol) {
      best = radius;
      root = vertex;
    }
  });
  if (root == nullptr) ERR_RETURN(-1);
  TRACEGRAPHVERTEX_t* start = root;
  while (start != nullptr) {
    ARRAY_t* current = nullptr;
    ERR_PASS(TaWavefrontWalkChain(context, vertexList, start, &current, chains));
    // The mark tells three kinds of vertex apart: -1 the widest, where the region's entry goes, 1
    // another start of a walk, and 0 the rest. Marked vertices are not offered again by
    // TaWavefrontFindRestart, which is what ends this loop.
    start->mark = start == root ? -1 : 1;
    (void)TaWavefrontFindRestart(context, vertexList, &start);
  }
  return 0;
}

// Gives the steps from a vertex as an array, widest far end first. A non-zero flag includes edges
// already walked. The array belongs to the caller and may be empty; on a failure it is null.
int32_t TaWavefrontEdgeCandidates(VRONICONTEXT_t* context, int32_t flag, TRACEGRAPHVERTEX_t* vertex, ARRAY_t** array) {
  if (array != nullptr) *array = nullptr;
  if (context == nullptr || vertex == nullptr || array == nullptr) ERR_RETURN(-9);
  std::vector<WAVESTEP_t> candidates;
  Candidates(context, flag != 0, vertex, &candidates);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const WAVESTEP_t& a, const WAVESTEP_t& b) { return TaWavefrontCompareByRadius(&a, &b) < 0; });
  ArrayPtr made;
  {
    ARRAY_t* raw = nullptr;
    if (ArrayCreate(sizeof(WAVESTEP_t), kChainCapacity, kChainCapacity, &raw) != 0) ERR_RETURN(-7);
    made.reset(raw);
  }
  for (const WAVESTEP_t& candidate : candidates) {
    if (ArrayAppend(&candidate, made.get()) != 0) ERR_RETURN(-7);
  }
  *array = made.release();
  return 0;
}

// Finds an unmarked vertex that still has an unwalked edge; of several the last in list order
// wins. The vertex is delivered even when its clearance is unknown. In that case, as when none is
// found, the return value is -1.
double TaWavefrontFindRestart(VRONICONTEXT_t* context, TRACEGRAPHVERTEX_t* vertexList, TRACEGRAPHVERTEX_t** vertex) {
  TRACEGRAPHVERTEX_t* found = nullptr;
  ForEachVertex(vertexList, [&](TRACEGRAPHVERTEX_t* candidate) {
    if (candidate->mark == 0 && HasUnwalkedEdge(candidate)) found = candidate;
  });
  if (vertex != nullptr) *vertex = found;
  double radius = -1.0;
  if (found == nullptr || context == nullptr || !NodeClearance(context, found, &radius)) return -1.0;
  return radius;
}

// Returns the most recently filed chain if its last edge ends, within 1e-6, where the given trace
// starts, else null. Earlier chains are not looked at. The chain stays owned by the list.
ARRAY_t* TaWavefrontLastChainEndingAt(const PTRARRAY_t* chains, const TRACELISTNODE_t* traceNode) {
  if (chains == nullptr || chains->count < 1 || traceNode == nullptr || traceNode->trace == nullptr) return nullptr;
  auto* chain = static_cast<ARRAY_t*>(chains->items[chains->count - 1]);
  if (chain == nullptr || chain->count < 1) return nullptr;
  const WAVESTEP_t& last = static_cast<const WAVESTEP_t*>(chain->data)[chain->count - 1];
  if (last.edge == nullptr || last.edge->trace == nullptr) return nullptr;
  POINT3_t start{}, end{};
  if (TraceGetEnds(0, traceNode->trace, &start, nullptr) != 0 ||
      TraceGetEnds(1, last.edge->trace, &end, nullptr) != 0) {
    return nullptr;
  }
  return Vec3DistanceXY(start, end) <= kSamePoint ? chain : nullptr;
}

// Frees the step arrays and then the list. The edges and vertices that the steps point to belong
// to the graph and are left alone.
void TaWavefrontFreeChains(PTRARRAY_t** chains) {
  if (chains == nullptr || *chains == nullptr) return;
  for (int32_t i = 0; i < (*chains)->count; ++i) ArrayFree(static_cast<ARRAY_t*>((*chains)->items[i]));
  PtrArrayFree(*chains);
  *chains = nullptr;
}

// Removes the parts of the axis that lie outside the region or in its islands. The axis is first
// split wherever it meets the boundary; a piece then lies wholly on one side, so testing its
// middle point is enough.
int32_t TaWavefrontClipToRegion(TRACELISTNODE_t* boundaryList, TRACELISTNODE_t** axisList) {
  if (axisList == nullptr) ERR_RETURN(-2);
  if (boundaryList == nullptr || *axisList == nullptr) return 0;
  ERR_PASS(TraceListSplitByList(boundaryList, axisList));
  TRACENEST_t* nest = nullptr;
  ERR_PASS(TraceNestFromTraceList(boundaryList, &nest));
  int32_t status = TraceNestBuild(&nest);
  if (status >= 0) {
    TRACELISTNODE_t* kept = nullptr;
    while (*axisList != nullptr) {
      TRACELISTNODE_t* node = nullptr;
      BsListPopFirst(axisList, &node);
      POINT3_t mid{};
      int32_t where = 0;
      // After a failure no further piece is tested. The remaining ones go back to the list
      // undecided, so the caller still owns everything that was not dropped before.
      if (status >= 0) status = TraceGetEnds(2, node->trace, &mid, nullptr);
      if (status >= 0) status = TraceNestLocatePoint(&mid, nest, &where);
      if (status >= 0 && where != 0) {
        BsListAppend(node, &kept);
      } else if (status >= 0) {
        TraceListFree(&node);
      } else {
        BsListAppend(node, &kept);
      }
    }
    *axisList = kept;
  }
  // The nest nodes are given up without their traces, which belong to the boundary list. This
  // happens before the status is tested, so it covers failures too.
  TraceNestListRelease(&nest);
  if (status < 0) ERR_RETURN(status);
  return 0;
}

// ---- Passes along chains -------------------------------------------------------

namespace {

const WAVESTEP_t* FirstStep(const ARRAY_t* chain) {
  if (chain == nullptr || chain->count < 1) return nullptr;
  return static_cast<const WAVESTEP_t*>(chain->data);
}

POINT3_t VertexPoint(const TRACEGRAPHVERTEX_t* vertex) { return {vertex->x, vertex->y, vertex->z}; }

// The end of the last move of the last group, found from the circular list's head. The next link
// starts there.
bool LastPassEnd(TRACEGROUP_t* const* groups, POINT3_t* end) {
  if (groups == nullptr || *groups == nullptr) return false;
  const auto* last = static_cast<const TRACEGROUP_t*>((*groups)->prev);
  return ListEnd(last->traces, end);
}

int32_t SetListZ(double z, TRACELISTNODE_t* list) {
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) { TraceSetZ(z, node->trace); });
  return 0;
}

// Refuses NaN, infinity, zero and negative values. Stepping and resampling along a path depend on
// a step that moves forward.
bool StepOverValid(double step) { return std::isfinite(step) && step > kTiny; }

}  // namespace

// Joins copies of a chain's edge traces into one path, which the caller owns and may change; the
// graph keeps its own. Steps without a trace are passed over, and a chain without traces gives 0
// and a null path.
int32_t TaWavefrontChainPath(const ARRAY_t* chain, TRACE_t** path) {
  if (path == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *path = nullptr;
  if (chain == nullptr || chain->count < 1) return 0;
  TracePtr joined;
  for (int32_t i = 0; i < chain->count; ++i) {
    const WAVESTEP_t& stepRecord = static_cast<const WAVESTEP_t*>(chain->data)[i];
    if (stepRecord.edge == nullptr || stepRecord.edge->trace == nullptr) continue;
    TRACE_t* copy = nullptr;
    ERR_PASS(TraceCopy(stepRecord.edge->trace, &copy));
    TracePtr piece(copy);
    if (stepRecord.reversed != 0) RingReverse(copy);
    if (joined == nullptr) {
      joined = std::move(piece);
      continue;
    }
    // The joint vertex once.
    if (copy->first != nullptr && RingCount(copy) > 1) (void)RingReleaseNode(copy->first, copy);
    RING_t* source = piece.release();
    RING_t* destination = joined.release();
    (void)RingAppendRing(&source, &destination);  // both present: 0
    joined.reset(destination);
  }
  *path = joined.release();
  return 0;
}

// Steps along one chain's path and makes arc, return and link for each circle that still has
// something to cut. The circle at the chain's start is not cut here: at the root the region entry
// makes it, and a branch begins where earlier passes have been. The path is changed, as each
// centre found is inserted into it.
int32_t TaWavefrontPassesAlongChain(double tol, int32_t clockwise, double step, double lift, double feed,
                                    VRONICONTEXT_t* context, TRACENEST_t* regionNode,
                                    const TRACELISTNODE_t* boundaryList, const PTRARRAY_t* chains, int32_t index,
                                    TRACE_t* path, TRACEGROUP_t** groups) {
  (void)context;
  if (!StepOverValid(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (path == nullptr || path->first == nullptr || chains == nullptr || index < 0 || index >= chains->count) return 0;
  const WAVESTEP_t* first = FirstStep(static_cast<const ARRAY_t*>(chains->items[index]));
  if (first == nullptr || first->from == nullptr) return 0;
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t c0 = VertexPoint(first->from);
  const double r0 = first->fromRadius;
  POINT3_t previousCentre = c0;
  double previousRadius = r0;
  double sum = 0.0;
  bool outside = false;
  bool havePrevious = false;
  POINT3_t previousEnd{};
  RINGNODE_t* cursor = nullptr;
  double advance = 0.0, radius = 0.0;
  TRACEVERTEX_t centreVertex{};
  // Walk starts begin with a full step-over, branches with half of it.
  const double firstStep = first->from->mark != 0 ? step : 0.5 * step;
  int32_t found =
      TaWavefrontStep(tol, boundaryList, path, &cursor, previousRadius, firstStep, &advance, &centreVertex, &radius);
  while (found == 1) {
    sum += step;
    // The inserted vertex lets the next search start exactly at this centre, and the tangent is
    // then measured on the path as it now is. The cursor moves onto the new vertex.
    ERR_PASS(RingInsertAfter(cursor, path, &centreVertex));
    cursor = static_cast<RINGNODE_t*>(cursor->next);
    const POINT3_t p = AtZ(TraceVertexPoint(&centreVertex), 0.0);
    POINT3_t tangent{};
    ERR_PASS(TaWavefrontTangentAt(&p, path, &tangent));
    WAVETOUCH_t touch{};
    int32_t sides = 0;
    (void)TaWavefrontTouchPoints(tol, &p, &tangent, boundaryList, radius, &touch, &sides);
    // Without a wall point on both sides no arc can be spanned, so the chain ends here.
    if (sides < 2) break;
    bool skip = false;
    // A circle lying more than a step within the start circle of an earlier chain has nothing left
    // to cut. When it is skipped the walk goes on, but the previous circle for the reach and for
    // links stays the last one that was cut.
    if (index > 0) {
      int32_t inside = 0;
      (void)TaWavefrontInsideChainStart(step, &p, radius, index, chains, &inside);
      skip = inside != 0;
    }
    if (!skip) {
      TRACELISTNODE_t* arcMade = nullptr;
      ERR_PASS(TaWavefrontArc(clockwise, &p, &tangent, radius, &touch, &arcMade));
      TraceListPtr arc(arcMade);
      TRACELISTNODE_t* arcList = arc.release();
      (void)TraceListRemoveShorterThan(&arcList, kShortTolerances * tol);
      arc.reset(arcList);
      if (arcList == nullptr || arcList->trace == nullptr) break;
      const double e = Vec3DistanceXY(c0, p);
      // Once the walk has left the start circle, coming back inside it means material already
      // cleared. With r0 10 and step 2 a circle of radius 4 at distance 3 is skipped, since 8 > 7.
      // Before it has left, circles near the start are not skipped, as the chain could otherwise
      // not begin.
      if (sum > r0 && e > r0) {
        outside = true;
      } else if (outside && r0 - step > e + radius) {
        skip = true;  // back inside the start circle
      }
      if (!skip) {
        POINT3_t arcStart{}, arcEnd{};
        ERR_PASS(TraceEnd(arcList->trace, 0, &arcStart));
        ERR_PASS(TraceEnd(arcList->trace, 1, &arcEnd));
        TRACELISTNODE_t* returnMade = nullptr;
        ERR_PASS(TaWavefrontReturnLink(tol, clockwise, step, lift, feed, &p, &tangent, &arcStart, &arcEnd, radius,
                                       &returnMade));
        TraceListPtr back(returnMade);
        if (havePrevious) {
          TRACELISTNODE_t* linkMade = nullptr;
          // Following the wall is preferred; the arc link is used when the wall link gives
          // nothing. The link is appended before the arc, so the joined trace runs through in
          // cutting order.
          ERR_PASS(TaWavefrontWallLink(step, &previousEnd, &arcStart, regionNode, &linkMade));
          if (linkMade == nullptr) {
            ERR_PASS(TaWavefrontArcLink(clockwise, step, &previousEnd, &previousCentre, previousRadius, &arcStart, &p,
                                        radius, &linkMade));
          }
          TraceListPtr link(linkMade);
          if (linkMade != nullptr) {
            (void)SetListZ(0.0, linkMade);
            ERR_PASS(TaWavefrontAppendPasses(tol, linkMade, groups));
          }
        }
        ERR_PASS(TaWavefrontAppendPasses(tol, arcList, groups));
        if (back != nullptr) ERR_PASS(TaWavefrontAppendPasses(tol, back.get(), groups));
        havePrevious = LastPassEnd(groups, &previousEnd);
        previousCentre = p;
        previousRadius = radius;
      }
    }
    found = TaWavefrontStep(tol, boundaryList, path, &cursor, previousRadius, step, &advance, &centreVertex, &radius);
  }
  return 0;
}

// Makes the passes of all chains in their order and the region's entry. Null and pathless chains
// are skipped. Chains are handled in the order filed because each one is checked against the start
// circles of those before it.
int32_t TaWavefrontChainPasses(int32_t probe, double tol, double z, int32_t clockwise, double step, double lift,
                               double feed, const double* entryData, VRONICONTEXT_t* context, TRACENEST_t* regionNode,
                               const TRACELISTNODE_t* boundaryList, const TRACELISTNODE_t* entryTraces,
                               PTRARRAY_t* chains, TRACEGROUP_t** groups) {
  if (context == nullptr || chains == nullptr || regionNode == nullptr || boundaryList == nullptr) return 0;
  for (int32_t i = 0; i < chains->count; ++i) {
    auto* chain = static_cast<ARRAY_t*>(chains->items[i]);
    if (chain == nullptr || chain->count < 1) continue;
    TRACE_t* made = nullptr;
    ERR_PASS(TaWavefrontChainPath(chain, &made));
    TracePtr path(made);
    if (made == nullptr || made->first == nullptr) continue;
    const WAVESTEP_t* first = FirstStep(chain);
    if (probe != 0 && first != nullptr && first->from != nullptr) {
      // The probe only measures a chain; it makes no passes.
      const POINT3_t startCentre = VertexPoint(first->from);
      const int32_t probed = TaWavefrontConstantRadiusProbe(clockwise, step, regionNode, boundaryList, &startCentre,
                                                            first->fromRadius, made);
      if (probed < 0) ERR_RETURN(probed);
    } else {
      ERR_PASS(TaWavefrontPassesAlongChain(tol, clockwise, step, lift, feed, context, regionNode, boundaryList, chains,
                                           i, made, groups));
    }
    // Called after the passes of the chain, so that the entry can be aimed at the first pass and
    // put in front of it. The call is made for each chain, but the mark of the start vertex lets
    // just one have an effect.
    ERR_PASS(TaWavefrontAddRegionEntry(tol, clockwise, z, step, entryData, regionNode, boundaryList,
                                       static_cast<WAVESTEP_t*>(chain->data), entryTraces, groups));
  }
  return 0;
}

// ---- Variants of the chain passes ----------------------------------------------

namespace {

// The closed circle of the radius about centre turning in the cutting sense,
// starting at centre + radius x startDirection.
int32_t CircleAt(int32_t clockwise, const POINT3_t& centre, double radius, const POINT3_t& startDirection,
                 TracePtr* circle) {
  const POINT3_t normal = Normal(clockwise);
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCreateCircle(&centre, radius, &startDirection, &normal, &made));
  circle->reset(made);
  return 0;
}

// The next centre after the cursor, inserted into the path behind it with
// the cursor moved onto it; its point at z 0, radius and walking direction.
int32_t NextCentre(double tol, const TRACELISTNODE_t* boundaryList, TRACE_t* path, RINGNODE_t** cursor,
                   double previousRadius, double step, POINT3_t* centre, double* radius, POINT3_t* tangent,
                   bool* found) {
  double advance = 0.0;
  TRACEVERTEX_t vertex{};
  *found = TaWavefrontStep(tol, boundaryList, path, cursor, previousRadius, step, &advance, &vertex, radius) == 1;
  if (!*found) return 0;
  ERR_PASS(RingInsertAfter(*cursor, path, &vertex));
  *cursor = static_cast<RINGNODE_t*>((*cursor)->next);
  *centre = AtZ(TraceVertexPoint(&vertex), 0.0);
  ERR_PASS(TaWavefrontTangentAt(centre, path, tangent));
  return 0;
}

// The node's trace as a polyline shortened by the radius at its end (atEnd)
// or start, and a half circle of the radius there, tangent to it and bending
// towards the side of inward: the tool turns at the dividing trace on a
// curve.
int32_t EndArc(double tol, bool atEnd, double radius, const POINT3_t& inward, TRACELISTNODE_t* node) {
  // The piece gives up the radius at that end, so that the turn reaches no
  // farther than the piece did.
  TRACE_t* polyline = nullptr;
  ERR_PASS(TraceToPolyline(tol, node->trace, &polyline));
  RingFree(&node->trace);
  node->trace = polyline;
  int32_t trimmed = 0;
  ERR_PASS(TraceTrimEnds(atEnd ? 1 : 0, radius, &node->trace, &trimmed));
  POINT3_t point{}, tangent{};
  ERR_PASS(TraceEnd(node->trace, atEnd ? 1 : 0, &point, &tangent));
  const POINT3_t t = UnitXY({0.0, 0.0, 0.0}, {tangent.x, tangent.y, 0.0});
  POINT3_t n{-t.y, t.x, 0.0};
  // Turns the normal to the side the caller wants the arc to bend to; a tangent alone leaves both
  // sides open.
  if (MathDot(n, inward) < 0.0) n = MathScale(n, -1.0);
  const POINT3_t q = MathAdd(point, MathScale(n, radius));
  const POINT3_t other = MathAdd(point, MathScale(n, 2.0 * radius));
  // Leaving the end the arc goes on along t; in front of the start it arrives along t.
  const POINT3_t mid = MathAdd(q, MathScale(t, atEnd ? radius : -radius));
  TRACE_t* made = nullptr;
  if (atEnd) {
    ERR_PASS(TraceCreateArc(&point, &mid, &other, &made));
  } else {
    ERR_PASS(TraceCreateArc(&other, &mid, &point, &made));
  }
  TracePtr arc(made);
  if (atEnd) {
    (void)RingReleaseNode(made->first, made);  // the joint once
    RING_t* source = arc.release();
    RING_t* destination = node->trace;
    ERR_PASS(RingAppendRing(&source, &destination));
    return 0;
  }
  (void)RingReleaseNode(BsListPrev(made->first), made);
  RING_t* source = node->trace;
  RING_t* destination = arc.release();
  node->trace = destination;
  ERR_PASS(RingAppendRing(&source, &destination));
  return 0;
}

}  // namespace

// Measures how far a circle of the start radius could be moved along the path while part of it
// stays within the previous circle and the region. The circles are drawn for debugging and
// counted; the count is returned and no passes are made.
int32_t TaWavefrontConstantRadiusProbe(int32_t clockwise, double step, TRACENEST_t* regionNode,
                                       const TRACELISTNODE_t* boundaryList, const POINT3_t* startCentre, double radius,
                                       const TRACE_t* path) {
  if (!StepOverValid(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (startCentre == nullptr || path == nullptr || path->first == nullptr || !(radius > kTiny)) return 0;
  TRACE_t* pointsMade = nullptr;
  ERR_PASS(TraceResample(path, &step, nullptr, &pointsMade));
  TracePtr points(pointsMade);
  const POINT3_t startDirection{1.0, 0.0, 0.0};
  TracePtr previous;
  ERR_PASS(CircleAt(clockwise, AtZ(*startCentre, 0.0), radius, startDirection, &previous));
  DbgDrawTrace(kProbeColor, previous.get());
  int32_t drawn = 0;
  bool first = true;
  for (RINGNODE_t* node = pointsMade->first; node != nullptr;) {
    // The first resampled point is the start centre, whose circle has been drawn already and
    // serves as the previous one.
    if (!first) {
      const POINT3_t centre = AtZ(TraceVertexPoint(TraceNodeVertex(node)), 0.0);
      TracePtr circle;
      ERR_PASS(CircleAt(clockwise, centre, radius, startDirection, &circle));
      TRACELISTNODE_t* piecesMade = nullptr;
      int32_t status = TaWavefrontKeepInside(circle.get(), previous.get(), regionNode,
                                             const_cast<TRACELISTNODE_t*>(boundaryList), &piecesMade);
      TraceListPtr pieces(piecesMade);
      ERR_PASS(status);
      TRACELISTNODE_t* list = pieces.release();
      // Of the pieces inside the previous circle and the region only those crossing the path
      // matter. None left means the circle has moved too far to overlap there, and the probe ends.
      status = TaWavefrontKeepCrossing(pointsMade, &list);
      pieces.reset(list);
      ERR_PASS(status);
      if (list == nullptr) break;  // the constant circle no longer reaches along the path
      DbgDrawTraceList(kProbeColor, list);
      ++drawn;
      previous = std::move(circle);
    }
    first = false;
    node = static_cast<RINGNODE_t*>(node->next);
    if (node == pointsMade->first) break;
  }
  return drawn;
}

// Cuts just the part of each circle outside the previous one, without return links. The circles
// are compared one with the next, so the previous circle is kept whole while only its crescent was
// output.
int32_t TaWavefrontCrescentPasses(double tol, int32_t clockwise, double step, const TRACELISTNODE_t* boundaryList,
                                  const ARRAY_t* chain, TRACE_t* path, TRACEGROUP_t** groups) {
  if (!StepOverValid(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const WAVESTEP_t* firstStep = FirstStep(chain);
  if (path == nullptr || path->first == nullptr || firstStep == nullptr || firstStep->from == nullptr) return 0;
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t previousCentre = AtZ(VertexPoint(firstStep->from), 0.0);
  double previousRadius = firstStep->fromRadius;
  int32_t previousCrossings = 0;
  TracePtr previous;
  ERR_PASS(CircleAt(clockwise, previousCentre, previousRadius, {1.0, 0.0, 0.0}, &previous));
  POINT3_t previousEnd{};
  bool havePrevious = LastPassEnd(groups, &previousEnd);
  RINGNODE_t* cursor = nullptr;
  // A start vertex of a walk begins with a whole step, a branch with half of it, as in
  // TaWavefrontPassesAlongChain; afterwards the whole step applies.
  double stepLength = firstStep->from->mark != 0 ? step : 0.5 * step;
  for (;;) {
    POINT3_t centre{}, tangent{};
    double radius = 0.0;
    bool found = false;
    ERR_PASS(
        NextCentre(tol, boundaryList, path, &cursor, previousRadius, stepLength, &centre, &radius, &tangent, &found));
    if (!found) break;
    stepLength = step;
    // Started behind the centre, inside the previous circle, so that the
    // part outside it is one piece.
    TracePtr circle;
    ERR_PASS(CircleAt(clockwise, centre, radius, MathScale(tangent, -1.0), &circle));
    TRACELISTNODE_t* piecesMade = nullptr;
    int32_t crossings = 0;
    int32_t status = TaWavefrontKeepOutside(circle.get(), previous.get(), &piecesMade, &crossings);
    TraceListPtr pieces(piecesMade);
    ERR_PASS(status);
    TraceListPtr link;
    if (havePrevious) {
      // Without a piece the centre stands in as the next start. TaWavefrontCircleLinkChoose reads
      // it only when both circles have crossings.
      POINT3_t nextStart = centre;
      if (piecesMade != nullptr) ERR_PASS(TraceEnd(piecesMade->trace, 0, &nextStart));
      TRACELISTNODE_t* linkMade = nullptr;
      ERR_PASS(TaWavefrontCircleLinkChoose(clockwise, step, &previousEnd, &previousCentre, previousRadius,
                                           previousCrossings, &nextStart, &centre, radius, crossings, &linkMade));
      link.reset(linkMade);
    }
    if (link != nullptr) {
      (void)SetListZ(0.0, link.get());
      ERR_PASS(TaWavefrontAppendPasses(tol, link.get(), groups));
    }
    // Without crossings a link ends on the whole new circle, which stands for the pass.
    if (!(crossings == 0 && link != nullptr) && piecesMade != nullptr) {
      (void)SetListZ(0.0, piecesMade);
      ERR_PASS(TaWavefrontAppendPasses(tol, piecesMade, groups));
    }
    // The crossings of this circle are remembered because the next link depends on whether the
    // tool left a crescent or a whole circle.
    havePrevious = LastPassEnd(groups, &previousEnd);
    previous = std::move(circle);
    previousCentre = centre;
    previousRadius = radius;
    previousCrossings = crossings;
  }
  return 0;
}

// Widens a place where two passages part: each arc is cut at the dividing trace, and the pieces
// are collected in two lists so that one side is machined completely before the other. *stopNode
// and *stopRadius tell where stepping had to end, so the caller can go on from there; *stopNode is
// null when the path itself ran out.
int32_t TaWavefrontSplitPasses(double tol, int32_t clockwise, double step, double lift, double feed,
                               TRACENEST_t* regionNode, const TRACELISTNODE_t* boundaryList, TRACE_t* path,
                               double radius, const TRACE_t* dividingTrace, double radiusA, double radiusB,
                               RINGNODE_t** stopNode, double* stopRadius, TRACEGROUP_t** groups) {
  if (stopNode != nullptr) *stopNode = nullptr;
  if (stopRadius != nullptr) *stopRadius = radius;
  if (!StepOverValid(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (path == nullptr || path->first == nullptr || dividingTrace == nullptr) return 0;
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Half of the smallest of step and the two radii, so that the half circles at the divide fit
  // within either side. Step 4 with radii 6 and 3 gives 1.5.
  const double endRadius = 0.5 * std::min({step, radiusA, radiusB});
  TRACELISTNODE_t* sideAList = nullptr;  // held by sides below
  TRACELISTNODE_t* sideBList = nullptr;
  // Holds the addresses of the two list heads and not the heads themselves, because appending and
  // prepending below change them.
  struct Sides {
    TRACELISTNODE_t** a;
    TRACELISTNODE_t** b;
    ~Sides() {
      TraceListFree(a);
      TraceListFree(b);
    }
  } sides{&sideAList, &sideBList};
  POINT3_t endA{}, startB{};
  bool haveA = false, haveB = false;
  // The last arc's circle, for the return between the sides.
  POINT3_t lastCentre{}, lastTangent{}, lastStart{}, lastEnd{};
  double lastRadius = 0.0;
  bool haveArc = false;
  RINGNODE_t* cursor = nullptr;
  double previousRadius = radius;
  for (;;) {
    POINT3_t centre{}, tangent{};
    double r = 0.0;
    bool found = false;
    // The position before this step. If the circle found cannot be split, this is what goes back
    // to the caller, as the new centre has not been cut.
    RINGNODE_t* const before = cursor;
    ERR_PASS(NextCentre(tol, boundaryList, path, &cursor, previousRadius, step, &centre, &r, &tangent, &found));
    if (!found) break;
    WAVETOUCH_t touch{};
    int32_t touchSides = 0;
    (void)TaWavefrontTouchPoints(tol, &centre, &tangent, boundaryList, r, &touch, &touchSides);
    // Stepping stops at the first circle that is not a single arc between two walls, does not
    // cross the dividing trace, or is not cut by it into exactly two pieces.
    bool stop = touchSides < 2;
    TraceListPtr arc;
    if (!stop) {
      TRACELISTNODE_t* arcMade = nullptr;
      ERR_PASS(TaWavefrontArc(clockwise, &centre, &tangent, r, &touch, &arcMade));
      arc.reset(arcMade);
      stop = TraceListCount(arcMade) != 1;
    }
    int32_t crosses = 0;
    if (!stop) {
      ERR_PASS(TraceCrossesTrace(0.0, arc->trace, dividingTrace, &crosses));
      stop = crosses == 0;
    }
    TraceListPtr pieces;
    if (!stop) {
      // The arc cut at the dividing trace, within the region.
      ARRAY_t* made = nullptr;
      if (ArrayCreate(sizeof(TRACECROSS_t), 8, 8, &made) != 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
      ArrayPtr crossings(made);
      ERR_PASS(TraceCollectCrossings(arc->trace, const_cast<TRACE_t*>(dividingTrace), made));
      TRACELISTNODE_t* piecesMade = nullptr;
      const int32_t split = TraceSplitAtCrossings(made, arc->trace, &piecesMade);
      pieces.reset(piecesMade);
      ERR_PASS(split);
      stop = TraceListCount(piecesMade) != 2;
    }
    if (stop) {
      if (stopNode != nullptr) *stopNode = before;
      if (stopRadius != nullptr) *stopRadius = previousRadius;
      break;
    }
    // The pieces come in the arc's direction: the first runs from the arc's start to the divide,
    // the second from the divide to the arc's end.
    TRACELISTNODE_t* list = pieces.release();
    TRACELISTNODE_t* pieceA = nullptr;
    TRACELISTNODE_t* pieceB = nullptr;
    BsListPopFirst(&list, &pieceA);
    BsListPopFirst(&list, &pieceB);
    TraceListPtr heldA(pieceA), heldB(pieceB);
    // Side A runs up to the divide and turns back towards the centre; side
    // B leaves it on a curve.
    POINT3_t dividePoint{};
    ERR_PASS(TraceEnd(pieceA->trace, 1, &dividePoint));
    const POINT3_t towardCentre = MathSub(centre, dividePoint);
    if (endRadius > kSamePoint) {
      ERR_PASS(EndArc(tol, true, endRadius, towardCentre, pieceA));
      ERR_PASS(EndArc(tol, false, endRadius, towardCentre, pieceB));
    }
    // Side A in walking order, each piece after the wall link from the one before.
    POINT3_t startA{};
    ERR_PASS(TraceEnd(pieceA->trace, 0, &startA));
    if (haveA) {
      TRACELISTNODE_t* linkMade = nullptr;
      ERR_PASS(TaWavefrontWallLink(step, &endA, &startA, regionNode, &linkMade));
      if (linkMade != nullptr) BsListConcat(linkMade, &sideAList);
    }
    BsListAppend(heldA.release(), &sideAList);
    haveA = TraceEnd(pieceA->trace, 1, &endA) == 0;
    // Side B is cut backwards: each piece reversed, the last first, each
    // followed by the wall link to the one cut after it.
    RingReverse(pieceB->trace);
    POINT3_t reversedEnd{};
    ERR_PASS(TraceEnd(pieceB->trace, 1, &reversedEnd));
    if (haveB) {
      TRACELISTNODE_t* linkMade = nullptr;
      ERR_PASS(TaWavefrontWallLink(step, &reversedEnd, &startB, regionNode, &linkMade));
      if (linkMade != nullptr) {
        BsListConcat(sideBList, &linkMade);
        sideBList = linkMade;
      }
    }
    BsListPrepend(heldB.release(), &sideBList);
    haveB = TraceEnd(pieceB->trace, 0, &startB) == 0;
    haveArc = TraceEnd(arc->trace, 0, &lastStart) == 0 && TraceEnd(arc->trace, 1, &lastEnd) == 0;
    lastCentre = centre;
    lastTangent = tangent;
    lastRadius = r;
    previousRadius = r;
  }
  // Output is made only when both sides have pieces. The groups are untouched up to this point, so
  // a failure in the loop above leaves them as they were.
  if (sideAList == nullptr || sideBList == nullptr || !haveArc) return 0;
  // Wall link from the path end, side A, the return behind the last arc run
  // forwards, side B.
  POINT3_t pathEnd{}, startA{};
  if (LastPassEnd(groups, &pathEnd) && TraceEnd(sideAList->trace, 0, &startA) == 0) {
    TRACELISTNODE_t* linkMade = nullptr;
    ERR_PASS(TaWavefrontWallLink(step, &pathEnd, &startA, regionNode, &linkMade));
    TraceListPtr link(linkMade);
    if (linkMade != nullptr) ERR_PASS(TaWavefrontAppendPasses(tol, linkMade, groups));
  }
  ERR_PASS(TaWavefrontAppendPasses(tol, sideAList, groups));
  TRACELISTNODE_t* backMade = nullptr;
  ERR_PASS(TaWavefrontReturnLink(tol, clockwise, step, lift, feed, &lastCentre, &lastTangent, &lastStart, &lastEnd,
                                 lastRadius, &backMade));
  TraceListPtr back(backMade);
  if (backMade != nullptr) {
    // The return link leads from the arc's end to its start. Reversing the order of the list and
    // each trace in it makes it lead from the start to the end, which is where the reversed side B
    // begins.
    TRACELISTNODE_t* list = back.release();
    (void)BsListReverse(&list);
    back.reset(list);
    (void)TraceListReverse(list);
    ERR_PASS(TaWavefrontAppendPasses(tol, back.get(), groups));
  }
  ERR_PASS(TaWavefrontAppendPasses(tol, sideBList, groups));
  return 0;
}

// ---- Region clearing -------------------------------------------------------------

namespace {

// What one region holds while it is cleared.
struct RegionWork {
  TRACELISTNODE_t* boundary = nullptr;  // owns the polylines
  TRACENEST_t* nest = nullptr;          // borrows them
  TRACELISTNODE_t* axis = nullptr;
  VRONICONTEXT_t* context = nullptr;
  TRACEGRAPHVERTEX_t* graph = nullptr;
  PTRARRAY_t* chains = nullptr;
  TRACEGROUP_t* groups = nullptr;
  ~RegionWork() {
    TaWavefrontFreeChains(&chains);
    (void)TraceGraphFreeVertices(&graph);
    VroniFreeContext(&context);
    TraceListFree(&axis);
    TraceNestListRelease(&nest);
    TraceListFree(&boundary);
    TraceGroupListFree(&groups);
  }
};

// A polyline of the loop turning as wanted (1 counter-clockwise, -1
// clockwise), appended to the boundary list.
int32_t AddLoop(double tol, const TRACE_t* loop, int32_t sense, RegionWork* work, TRACE_t** polyline) {
  TRACE_t* made = nullptr;
  ERR_PASS(TraceToPolyline(tol, loop, &made));
  TracePtr held(made);
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(made, &orientation));
  if (orientation == -sense) RingReverse(made);
  ERR_PASS(TraceListAppendTrace(made, &work->boundary));
  (void)held.release();
  *polyline = made;
  return 0;
}

// The region's passes at z 0 into work->groups.
int32_t ClearRegion(double tol, int32_t clockwise, int32_t finalContour, double step, double lift, double feed,
                    const double* entryData, const TRACELISTNODE_t* entryTraces, TRACENEST_t* regionNode,
                    TRACENEST_t* islands, RegionWork* work) {
  ERR_PASS(PtrArrayCreate(kChainListCapacity, kChainListCapacity, &work->chains));
  TRACE_t* outer = nullptr;
  // The outer loop is made counter-clockwise and the islands clockwise. The final contour below
  // relies on that and turns both round together for clockwise cutting.
  ERR_PASS(AddLoop(tol, regionNode->trace, 1, work, &outer));
  ERR_PASS(TraceNestCreate(outer, &work->nest));
  if (islands != nullptr) {
    TRACENEST_t* island = islands;
    do {
      if (island->trace != nullptr) {
        TRACE_t* loop = nullptr;
        ERR_PASS(AddLoop(tol, island->trace, -1, work, &loop));
        TRACENEST_t* child = nullptr;
        ERR_PASS(TraceNestCreate(loop, &child));
        BsListAppend(child, &work->nest->children);
      }
      island = static_cast<TRACENEST_t*>(island->next);
    } while (island != islands);
  }
  work->context = VroniCreateContext();
  if (work->context == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // The medial axis is computed from the polylines that also serve as the boundary for clearance
  // and touch points. Passes measured against other curves would miss the walls by the flattening
  // error.
  ERR_PASS(VroniAddTraceList(work->context, tol, work->boundary));
  ERR_PASS(VroniComputeMedialAxis(work->context, 1, tol, &work->axis, 0));
  ERR_PASS(TraceListSimplify(0.1 * tol, nullptr, nullptr, &work->axis));
  ERR_PASS(TaWavefrontClipToRegion(work->boundary, &work->axis));
  (void)TraceListRemoveShorterThan(&work->axis, 2.5 * tol);
  (void)SetListZ(0.0, work->axis);
  // Edges are joined where their ends agree within 1e-6 and vertices up to tol apart are merged
  // afterwards. Without the merge a tiny gap in the axis would break a chain in two.
  ERR_PASS(TraceGraphBuildHashed(kSamePoint, work->axis, &work->graph));
  ERR_PASS(TraceGraphMergeVertices(tol, &work->graph));
  if (work->graph == nullptr) ERR_RETURN(ERR_NULL_OBJECT);  // no skeleton left
  ERR_PASS(TaWavefrontBuildChains(tol, work->context, work->graph, work->nest, work->nest->children, work->chains));
  ERR_PASS(TaWavefrontChainPasses(0, tol, 0.0, clockwise, step, lift, feed, entryData, work->context, work->nest,
                                  work->boundary, entryTraces, work->chains, &work->groups));
  if (finalContour != 0 && work->boundary != nullptr && work->groups != nullptr) {
    TRACELISTNODE_t* contoursMade = nullptr;
    // Copies are taken because the loops are turned for clockwise cutting and their attachments
    // move on being appended; the boundary itself must last as long as the nest.
    const int32_t copied = TraceListCopy(work->boundary, &contoursMade);
    TraceListPtr contours(contoursMade);
    ERR_PASS(copied);
    (void)TraceListForEach(contoursMade, [&](TRACELISTNODE_t* node) {
      if (clockwise != 0) RingReverse(node->trace);
      TraceSetZ(0.0, node->trace);
    });
    ERR_PASS(TaWavefrontAppendPasses(tol, contoursMade, &work->groups));
  }
  return 0;
}

// Moves every trace of the groups, and the entry circles of entry spirals, to z.
int32_t FinishGroups(double tol, double z, TRACEGROUP_t* groups) {
  const POINT3_t lift{0.0, 0.0, z};
  ERR_PASS(TraceListForEach(groups, [&](TRACEGROUP_t* group) -> int32_t {
    (void)TraceListRemoveShorterThan(&group->traces, kShortTolerances * tol);  // always 0
    ERR_PASS(TraceListSimplify(kSamePoint, nullptr, nullptr, &group->traces));
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      TraceTranslate(node->trace, &lift);
      if (node->tag == kSpiralCode && node->trace->attachments != nullptr &&
          node->trace->attachments->kind == TRACEATTACH_TRACE && node->trace->attachments->data != nullptr) {
        TraceTranslate(static_cast<TRACE_t*>(node->trace->attachments->data), &lift);
      }
    });
    return 0;
  }));
  return 0;
}

}  // namespace

// Clears one region at height z. A circle without islands takes the short way of a spiral;
// everything else goes through the medial axis. *passGroups is replaced only at the very end, so
// after a failure the caller still has the old passes.
int32_t TaWavefrontRegion(double tol, double z, int32_t counterClockwise, int32_t finalContour, double step,
                          double liftHeight, double linkFeedPercent, const double* entryData,
                          const TRACELISTNODE_t* entryTraces, TRACENEST_t* regionNode, TRACENEST_t* islands,
                          TRACEGROUP_t** passGroups) {
  if (regionNode == nullptr || regionNode->trace == nullptr || passGroups == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!StepOverValid(step) || !std::isfinite(tol) || !(tol > 0.0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t clockwise = counterClockwise != 0 ? 0 : 1;
  if (islands == nullptr) {
    double radius = 0.0;
    POINT3_t centre{};
    if (TraceRecogniseCircle(regionNode->trace, &radius, &centre) == 1) {
      TRACEGROUP_t* groups = nullptr;
      const int32_t status =
          TaWavefrontCircleRegion(tol, clockwise, z, step, entryData, entryTraces, regionNode->trace, &groups);
      if (status < 0) {
        TraceGroupListFree(&groups);
        ERR_RETURN(status);
      }
      TraceGroupListFree(passGroups);
      *passGroups = groups;
      return 0;
    }
  }
  RegionWork work;
  ERR_PASS(ClearRegion(tol, clockwise, finalContour, step, liftHeight, linkFeedPercent, entryData, entryTraces,
                       regionNode, islands, &work));
  ERR_PASS(FinishGroups(tol, z, work.groups));
  TraceGroupListFree(passGroups);
  *passGroups = work.groups;
  // The groups now belong to the caller; without this the destructor of work would free them.
  work.groups = nullptr;
  return 0;
}

// Clears the regions of a nest tree and stores the passes in their nodes. The levels alternate: a
// node's children are its islands and are not cleared, while the children of an island are regions
// again and are handled by recursion. For a pocket with an island that has a pocket in it, the
// first and third level get passes. After a failure regions already done keep theirs.
int32_t TaWavefrontTree(double tol, double z, int32_t counterClockwise, int32_t finalContour, double step,
                        double liftHeight, double linkFeedPercent, const double* entryData,
                        const TRACELISTNODE_t* entryTraces, TRACENEST_t* tree) {
  if (tree == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACENEST_t* node = tree;
  do {
    ERR_PASS(TaWavefrontRegion(tol, z, counterClockwise, finalContour, step, liftHeight, linkFeedPercent, entryData,
                               entryTraces, node, node->children, &node->passGroups));
    if (node->children != nullptr) {
      TRACENEST_t* island = node->children;
      do {
        if (island->children != nullptr) {
          ERR_PASS(TaWavefrontTree(tol, z, counterClockwise, finalContour, step, liftHeight, linkFeedPercent, entryData,
                                   entryTraces, island->children));
        }
        island = static_cast<TRACENEST_t*>(island->next);
      } while (island != node->children);
    }
    node = static_cast<TRACENEST_t*>(node->next);
  } while (node != tree);
  return 0;
}

// ---- Keeping pieces by a cutter ----------------------------------------------------

namespace {

// The pieces of trace cut at cutter whose middles lie on the wanted side
// (inside keeps inside or on, else outside or on) go to *list.
int32_t PiecesBySide(bool inside, const TRACE_t* trace, const TRACE_t* cutter, TRACELISTNODE_t** list,
                     int32_t* crossings) {
  ARRAY_t* made = nullptr;
  if (ArrayCreate(sizeof(TRACECROSS_t), 8, 8, &made) != 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ArrayPtr found(made);
  ERR_PASS(TraceCollectCrossings(const_cast<TRACE_t*>(trace), const_cast<TRACE_t*>(cutter), made));
  if (crossings != nullptr) *crossings = made->count;
  TRACELISTNODE_t* piecesMade = nullptr;
  const int32_t split = TraceSplitAtCrossings(made, trace, &piecesMade);
  TraceListPtr pieces(piecesMade);
  ERR_PASS(split);
  while (piecesMade != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(&piecesMade, &node);
    TraceListPtr piece(node);
    POINT3_t mid{};
    int32_t where = 0;
    int32_t status = TraceGetEnds(2, node->trace, &mid, nullptr);
    if (status >= 0) status = TracePointInside(&mid, cutter, &where);
    if (status < 0) {
      pieces.reset(piecesMade);
      ERR_RETURN(status);
    }
    // A place of 0 is outside and 1 inside, while other values are on the cutter. Pieces running
    // along the cutter are therefore kept by both modes.
    if (inside ? where != 0 : where != 1) BsListAppend(piece.release(), list);
  }
  (void)pieces.release();
  return 0;
}

}  // namespace

// Appends to *list the pieces of trace that lie within the cutter and, when a region and its
// boundary are given, also within the region and clear of its islands. The region test splits
// again at the boundary, since a piece inside the cutter may still pass through a wall.
int32_t TaWavefrontKeepInside(const TRACE_t* trace, const TRACE_t* cutter, const TRACENEST_t* regionNode,
                              TRACELISTNODE_t* boundaryList, TRACELISTNODE_t** list) {
  if (trace == nullptr || cutter == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* keptMade = nullptr;
  const int32_t status = PiecesBySide(true, trace, cutter, &keptMade, nullptr);
  TraceListPtr kept(keptMade);
  ERR_PASS(status);
  if (regionNode != nullptr && boundaryList != nullptr && keptMade != nullptr) {
    TRACELISTNODE_t* pieces = kept.release();
    const int32_t split = TraceListSplitByList(boundaryList, &pieces);
    kept.reset(pieces);
    ERR_PASS(split);
    TRACELISTNODE_t* inRegion = nullptr;
    while (pieces != nullptr) {
      TRACELISTNODE_t* node = nullptr;
      // The rest stays held while the popped piece is looked at.
      (void)kept.release();
      BsListPopFirst(&pieces, &node);
      kept.reset(pieces);
      TraceListPtr piece(node);
      POINT3_t mid{};
      int32_t where = 0;
      int32_t located = TraceGetEnds(2, node->trace, &mid, nullptr);
      if (located >= 0) located = TraceNestLocatePointInRegion(&mid, regionNode, regionNode->children, &where);
      if (located < 0) {
        TraceListFree(&inRegion);
        ERR_RETURN(located);
      }
      if (where != 0) BsListAppend(piece.release(), &inRegion);
    }
    kept.reset(inRegion);
  }
  BsListConcat(kept.release(), list);
  return 0;
}

// Appends the pieces outside the cutter to *list and reports the crossings. A trace wholly inside
// gives no piece and 0 crossings; one wholly outside is also without crossings, so callers need
// the list as well to tell the two apart.
int32_t TaWavefrontKeepOutside(const TRACE_t* trace, const TRACE_t* cutter, TRACELISTNODE_t** list,
                               int32_t* crossings) {
  if (crossings != nullptr) *crossings = 0;
  if (trace == nullptr || cutter == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* keptMade = nullptr;
  const int32_t status = PiecesBySide(false, trace, cutter, &keptMade, crossings);
  TraceListPtr kept(keptMade);
  ERR_PASS(status);
  BsListConcat(kept.release(), list);
  return 0;
}

// Filters *list down to the traces that cross the given one. On a failure the traces accepted so
// far stay in the list and the others are freed.
int32_t TaWavefrontKeepCrossing(const TRACE_t* trace, TRACELISTNODE_t** list) {
  if (trace == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* kept = nullptr;
  int32_t status = 0;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    int32_t crosses = 0;
    if (status >= 0) status = TraceCrossesTrace(0.0, trace, node->trace, &crosses);
    if (status >= 0 && crosses != 0) {
      BsListAppend(node, &kept);
    } else {
      TraceListFree(&node);
    }
  }
  *list = kept;
  if (status < 0) ERR_RETURN(status);
  return 0;
}

// Drops traces whose start, end or middle lies nearer to the polyline than distance. n counts the
// segments, so points must hold n + 1 entries. A point at exactly the distance is kept, with 1e-6
// allowed for rounding. Other points of a trace are not tested, so one that comes near only
// between them stays.
int32_t TaWavefrontDropNearPolyline(const POINT3_t* points, int32_t n, double distance, TRACELISTNODE_t** list) {
  if (points == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto near = [&](const POINT3_t& p) {
    for (int32_t i = 0; i < n; ++i) {
      double d = DBL_MAX;
      (void)CvClosestPointOnSegment2D(&p, &points[i], &points[i + 1], nullptr, nullptr, &d);
      if (d < distance - kSamePoint) return true;
    }
    return false;
  };
  TRACELISTNODE_t* kept = nullptr;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    POINT3_t ends[3]{};
    bool drop = false;
    for (int32_t mode = 0; mode < 3 && !drop; ++mode) {
      drop = TraceGetEnds(mode, node->trace, &ends[mode], nullptr) == 0 && near(ends[mode]);
    }
    if (drop) {
      TraceListFree(&node);
    } else {
      BsListAppend(node, &kept);
    }
  }
  *list = kept;
  return 0;
}
