#include "tess.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "alloc.h"
#include "cvx.h"
#include "error.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"

namespace {

constexpr double kTol = 1e-14;
constexpr int32_t kDefaultSlots = 200;
constexpr int32_t kTriangleRoom = 594;

// ---- Trace clipper ----

POINT3_t NodePoint(const RINGNODE_t* n) { return TraceVertexPoint(TraceNodeVertex(n)); }

double CrossXY(const POINT3_t& a, const POINT3_t& b) { return a.x * b.y - a.y * b.x; }

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// 1 when the diagonal a-b crosses the edge c-d away from the diagonal's ends.
bool DiagonalCrosses(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c, const POINT3_t& d) {
  POINT3_t point, point2;
  double t = 0, u = 0, t2 = 0, u2 = 0;
  int32_t status = -1;
  if (CvxIntersectSegments(&a, &b, &c, &d, &point, &t, &u, &point2, &t2, &u2, &status) < 0) return false;
  return status == CVX_MEET && std::fabs(t) > kTol && std::fabs(t - 1) > kTol;
}

// Shoelace sum of the trace taken as closed, by its vertices.
double DoubledAreaXY(const TRACE_t* trace) {
  double sum = 0;
  const POINT3_t r = NodePoint(trace->first);
  const RINGNODE_t* n = trace->first;
  do {
    const POINT3_t p = MathSub(NodePoint(n), r), q = MathSub(NodePoint(BsListNext(n)), r);
    sum += CrossXY(p, q);
    n = BsListNext(n);
  } while (n != trace->first);
  return sum;
}

int32_t CutTraceEar(RINGNODE_t* p, TRACE_t* trace, ARRAY_t* ids) {
  const int32_t tri[3] = {TraceNodeVertex(p)->tagA, TraceNodeVertex(BsListNext(p))->tagA,
                          TraceNodeVertex(BsListPrev(p))->tagA};
  for (int32_t id : tri) ERR_PASS(ArrayAppend(&id, ids));
  ERR_PASS(RingReleaseNode(p, trace));
  return 0;
}

// ---- Indexed trace clipping ----
//
// The same ears as the plain scan, found without visiting the whole ring per
// test: the ring's edges sit in a tree of boxes in ring order (edge k runs
// from vertex k to the next vertex still in the ring), so the diagonal test
// and the midpoint's rays only look at edges near them. Edges parallel to one
// of the ray directions abandon a ray wherever they lie; they are kept in a
// list that every ray visits. Vertex keys follow the ring from its first
// vertex, which stays the smallest key left since ears are cut in place.

struct EdgeBox {
  double minX, minY, maxX, maxY;
};

constexpr EdgeBox kNoBox{INFINITY, INFINITY, -INFINITY, -INFINITY};
// Directions within this sine of a ray direction count as parallel to it.
constexpr double kParallelSine = 1e-5;

class EarIndex {
 public:
  // False when the ring does not suit the index (arcs, too small for its
  // coordinates); the plain scan then does the work.
  bool Build(TRACE_t* trace) {
    trace_ = trace;
    RINGNODE_t* n = trace->first;
    double extent = 0;
    do {
      const TRACEVERTEX_t* v = TraceNodeVertex(n);
      if ((v->flags & TRACEVTX_ARC_INTERIOR) != 0 || !std::isfinite(v->x) || !std::isfinite(v->y)) return false;
      nodes_.push_back(n);
      scale_ = std::max({scale_, std::fabs(v->x), std::fabs(v->y)});
      n = BsListNext(n);
    } while (n != trace->first);
    const auto count = static_cast<int32_t>(nodes_.size());
    for (int32_t k = 0; k < count; ++k) {
      next_.push_back(k + 1 == count ? 0 : k + 1);
      prev_.push_back(k == 0 ? count - 1 : k - 1);
    }
    leaves_ = 1;
    while (leaves_ < count) leaves_ *= 2;
    tree_.assign(2 * static_cast<size_t>(leaves_), kNoBox);
    parallel_.assign(count, 0);
    for (int32_t d = 1; d <= TRACE_RAY_COUNT; ++d)
      directions_.push_back({std::cos(d * TRACE_RAY_STEP), std::sin(d * TRACE_RAY_STEP)});
    for (int32_t k = 0; k < count; ++k) tree_[leaves_ + k] = EdgeBoxOf(k);
    for (int32_t i = leaves_ - 1; i >= 1; --i) tree_[i] = Union(tree_[2 * i], tree_[2 * i + 1]);
    for (int32_t k = 0; k < count; ++k) MarkParallel(k);
    for (int32_t k = 0; k < count; ++k) MarkConvex(k);
    const EdgeBox& all = tree_[1];
    extent = std::max(all.maxX - all.minX, all.maxY - all.minY);
    scale_ += extent;
    pad_ = 1e-8 * scale_;
    first_ = 0;
    return extent > 1e-9 * scale_;
  }

  RINGNODE_t* Node(int32_t k) const { return nodes_[k]; }
  int32_t First() const { return first_; }
  // The vertices whose convexity lets them be ears (1 or 2), in ring order:
  // keys ascend from the first vertex.
  const std::set<int32_t>& Candidates() const { return convex_; }

  // Takes vertex k out of the index once the ring has lost it.
  void Remove(int32_t k) {
    const int32_t before = prev_[k], after = next_[k];
    next_[before] = after;
    prev_[after] = before;
    if (first_ == k) first_ = after;
    parallelEdges_.erase(k);
    parallel_[k] = 0;
    SetLeaf(k, kNoBox);
    SetLeaf(before, EdgeBoxOf(before));
    MarkParallel(before);
    convex_.erase(k);
    MarkConvex(before);
    MarkConvex(after);
  }

  // TessTraceIsEar for vertex k of the ring.
  bool IsEar(int32_t k) {
    const int32_t before = prev_[k], after = next_[k];
    const POINT3_t a = NodePoint(nodes_[before]), b = NodePoint(nodes_[after]);
    if (DistanceXY(a, b) <= kTol) return false;
    if (next_[after] == before) return true;  // the last triangle, see TessTraceIsEar
    bool crossed = false;
    Visit(
        1, [&](const EdgeBox& box) { return SegmentMeets(box, a, b); },
        [&](int32_t e) {
          const int32_t f = next_[e];
          if (e == k || e == before || e == after || f == k || f == before || f == after) return true;
          crossed = DiagonalCrosses(a, b, NodePoint(nodes_[e]), NodePoint(nodes_[f]));
          return !crossed;
        });
    if (crossed) return false;
    const POINT3_t mid = {(a.x + b.x) / 2, (a.y + b.y) / 2, 0.0};
    return Locate(mid) != 0;
  }

 private:
  // TracePointInside against the ring taken as closed.
  int32_t Locate(const POINT3_t& p) {
    const EdgeBox& box = tree_[1];
    if (p.x < box.minX - EPS_ZERO || p.x > box.maxX + EPS_ZERO || p.y < box.minY - EPS_ZERO ||
        p.y > box.maxY + EPS_ZERO) {
      return 0;
    }
    const double rayLength = 2.0 * std::hypot(box.maxX - box.minX, box.maxY - box.minY);
    int32_t location = 0;
    if (TraceRaysLocate(&p, rayLength, &EarIndex::WalkRay, this, &location)) return location;
    // Every ray was abandoned: the full test on the closed ring.
    if (TraceClose(trace_) < 0) return 0;
    const int32_t status = TracePointInside(&p, trace_, &location);
    (void)TraceRemoveClosingVertex(trace_);  // the trace is not null
    return status >= 0 ? location : 0;
  }

  static void WalkRay(void* context, const POINT3_t* p, const POINT3_t* end, int32_t* count, int32_t* degenerate,
                      int32_t* location) {
    auto* self = static_cast<EarIndex*>(context);
    std::vector<int32_t>& keys = self->keys_;
    keys.clear();
    self->Visit(
        1, [&](const EdgeBox& box) { return self->SegmentMeets(box, *p, *end); },
        [&](int32_t e) {
          if (!self->parallel_[e]) keys.push_back(e);
          return true;
        });
    // Parallel edges merged in, in ring order.
    const size_t near = keys.size();
    for (int32_t e : self->parallelEdges_) keys.push_back(e);
    std::inplace_merge(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(near), keys.end());
    for (int32_t e : keys) {
      TRACESEG_t seg{};
      seg.kind = TRACESEG_LINE;
      seg.startNode = self->nodes_[e];
      seg.endNode = self->nodes_[self->next_[e]];
      seg.vtx0 = TraceNodeVertex(seg.startNode);
      seg.vtx1 = TraceNodeVertex(seg.endNode);
      double length = 0.0;
      TraceSegLength(&seg, &length);
      if (length < EPS_LENGTH_SHORTEST) continue;
      (void)TraceSegCrossRay(p, end, &seg, count, degenerate, location);  // the arguments are set
      if (*location == -1 || *degenerate) return;
    }
  }

  // Visits the live edges whose boxes pass the test, in ring order, while
  // visit answers true.
  template <class Test, class VisitEdge>
  bool Visit(int32_t i, const Test& test, const VisitEdge& visit) const {
    if (tree_[i].minX > tree_[i].maxX || !test(tree_[i])) return true;
    if (i >= leaves_) return visit(i - leaves_);
    return Visit(2 * i, test, visit) && Visit(2 * i + 1, test, visit);
  }

  EdgeBox EdgeBoxOf(int32_t k) const {
    return BoxOf(NodePoint(nodes_[k]), NodePoint(nodes_[next_[k]]));
  }
  static EdgeBox BoxOf(const POINT3_t& a, const POINT3_t& b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  }
  static EdgeBox Union(const EdgeBox& a, const EdgeBox& b) {
    return {std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX), std::max(a.maxY, b.maxY)};
  }
  EdgeBox Padded(const EdgeBox& b) const { return {b.minX - pad_, b.minY - pad_, b.maxX + pad_, b.maxY + pad_}; }
  // Whether the segment p-end passes within the padding of the box (slab clipping).
  bool SegmentMeets(const EdgeBox& box, const POINT3_t& p, const POINT3_t& end) const {
    const EdgeBox b = Padded(box);
    double t0 = 0, t1 = 1;
    const double d[2] = {end.x - p.x, end.y - p.y}, o[2] = {p.x, p.y};
    const double lo[2] = {b.minX, b.minY}, hi[2] = {b.maxX, b.maxY};
    for (int32_t axis = 0; axis < 2; ++axis) {
      if (d[axis] == 0) {
        if (o[axis] < lo[axis] || o[axis] > hi[axis]) return false;
        continue;
      }
      double ta = (lo[axis] - o[axis]) / d[axis], tb = (hi[axis] - o[axis]) / d[axis];
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta);
      t1 = std::min(t1, tb);
      if (t0 > t1 + 1e-12) return false;
    }
    return true;
  }

  void SetLeaf(int32_t k, const EdgeBox& box) {
    int32_t i = leaves_ + k;
    tree_[i] = box;
    for (i /= 2; i >= 1; i /= 2) tree_[i] = Union(tree_[2 * i], tree_[2 * i + 1]);
  }

  void MarkConvex(int32_t k) {
    const int32_t c = TessTraceVertexConvexity(nodes_[k]);
    if (c == 1 || c == 2) {
      convex_.insert(k);
    } else {
      convex_.erase(k);
    }
  }

  void MarkParallel(int32_t k) {
    const POINT3_t a = NodePoint(nodes_[k]), b = NodePoint(nodes_[next_[k]]);
    const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
    bool parallel = false;
    // Shorter edges are never looked at by a ray.
    if (length >= 0.5 * EPS_LENGTH_SHORTEST) {
      for (const auto& [cx, cy] : directions_) parallel = parallel || std::fabs(dx * cy - dy * cx) <= kParallelSine * length;
    }
    parallel_[k] = parallel ? 1 : 0;
    if (parallel) {
      parallelEdges_.insert(k);
    } else {
      parallelEdges_.erase(k);
    }
  }

  TRACE_t* trace_ = nullptr;
  std::vector<RINGNODE_t*> nodes_;
  std::vector<int32_t> next_, prev_;
  std::vector<EdgeBox> tree_;
  std::vector<uint8_t> parallel_;
  std::set<int32_t> parallelEdges_;  // the parallel edges
  std::set<int32_t> convex_;
  std::vector<std::pair<double, double>> directions_;
  std::vector<int32_t> keys_;
  int32_t leaves_ = 1;
  int32_t first_ = 0;
  double scale_ = 0;
  double pad_ = 0;
};

// Clips ears with the index while the ring stays as the index knows it,
// from the scan of a pass (the closing vertex already dropped). *cut counts
// the ears; *done false hands the ring back to the plain scan: at the start
// of a pass once an ear is cut, else at the scan of the first pass.
int32_t ClipIndexedEars(TRACE_t* trace, ARRAY_t* ids, int32_t* cut, bool* done) {
  *cut = 0;
  *done = false;
  EarIndex index;
  int32_t count = RingCount(trace);
  if (count < 3 || !index.Build(trace)) return 0;
  while (count > 2) {
    if (TraceIsClosedXY(trace) || trace->first != index.Node(index.First())) return 0;
    const TRACEVERTEX_t* first = TraceNodeVertex(trace->first);
    const TRACEVERTEX_t* last = TraceNodeVertex(BsListPrev(trace->first));
    if (MathDistance(TraceVertexPoint(first), TraceVertexPoint(last)) <= EPS_ZERO) return 0;
    // The scan from the first vertex, reflex and degenerate ones skipped.
    int32_t ear = -1;
    for (int32_t k : index.Candidates()) {
      if (index.IsEar(k)) {
        ear = k;
        break;
      }
    }
    // No ear: the rest would stay a hole in the mesh.
    if (ear < 0) ERR_RETURN(-1);
    RINGNODE_t* p = index.Node(ear);
    const int32_t tri[3] = {TraceNodeVertex(p)->tagA, TraceNodeVertex(BsListNext(p))->tagA,
                            TraceNodeVertex(BsListPrev(p))->tagA};
    for (int32_t id : tri) ERR_PASS(ArrayAppend(&id, ids));
    ERR_PASS(RingRecycleNode(p, trace));
    index.Remove(ear);
    --count;
    ++*cut;
  }
  *done = true;
  return 0;
}

// ---- Frame clipper ----

struct UV {
  double u, v;
};

TESSVERTEX_t* Vtx(const RINGNODE_t* n) { return static_cast<TESSVERTEX_t*>(n->data); }
RINGNODE_t* Next(const RINGNODE_t* n) { return BsListNext(n); }
RINGNODE_t* Prev(const RINGNODE_t* n) { return BsListPrev(n); }

UV Sub(const TESSVERTEX_t* a, const TESSVERTEX_t* b) { return {TessSnap(a->u - b->u), TessSnap(a->v - b->v)}; }
double Cross(const UV& a, const UV& b) { return TessSnap(a.u * b.v - a.v * b.u); }
double Dot(const UV& a, const UV& b) { return a.u * b.u + a.v * b.v; }
UV Unit(const UV& a) {
  const double l = std::hypot(a.u, a.v);
  return l > 0 ? UV{a.u / l, a.v / l} : UV{0, 0};
}

int32_t Convexity(const TESS_t* tess, const RINGNODE_t* p) {
  double c = Cross(Sub(Vtx(Prev(p)), Vtx(p)), Sub(Vtx(Next(p)), Vtx(p)));
  if (c == 0) return 0;
  if (tess->orientationFlag == 1) c = -c;
  return c < 0 ? -1 : 2;
}

// 1 when a lies strictly between the ends of segment s-e on their line.
bool StrictlyBetween(const TESSVERTEX_t* s, const TESSVERTEX_t* a, const TESSVERTEX_t* e) {
  const UV d1 = Unit(Sub(a, s)), d2 = Unit(Sub(a, e)), d3 = Unit(Sub(e, s));
  return std::fabs(d1.u * d3.v - d1.v * d3.u) <= kTol && Dot(d1, d3) > 0 && Dot(d2, d3) < 0;
}

void Unlink(TESS_t* tess, RINGNODE_t* p) {
  RINGNODE_t* prev = Prev(p);
  RINGNODE_t* next = Next(p);
  (void)RingReleaseNode(p, tess->ring);  // ring is set
  --tess->vertexCount;
  if (tess->vertexCount > 0) {
    Vtx(prev)->convexity = Convexity(tess, prev);
    Vtx(next)->convexity = Convexity(tess, next);
  }
}

int32_t CutVertex(TESS_t* tess, RINGNODE_t* p) {
  const int32_t tri[3] = {Vtx(p)->index, Vtx(Next(p))->index, Vtx(Prev(p))->index};
  for (int32_t id : tri) ERR_PASS(ArrayAppend(&id, tess->triangles));
  Unlink(tess, p);
  ++tess->cutCount;
  return 0;
}

int32_t CutEar(TESS_t* tess, RINGNODE_t* p) {
  const int32_t tri[3] = {Vtx(Prev(p))->index, Vtx(Next(p))->index, Vtx(p)->index};
  const bool front = tess->triangles->count > 0;
  for (int32_t k = 0; k < 3; ++k) {
    if (front) {
      ERR_PASS(ArrayInsertAt(&tri[k], k, tess->triangles));
    } else {
      ERR_PASS(ArrayAppend(&tri[k], tess->triangles));
    }
  }
  Unlink(tess, p);
  return 0;
}

// Cuts vertices that test accepts, walking on from each cut, until a full
// pass finds none; two vertices left end it with none.
template <class Test>
int32_t RemoveWhere(TESS_t* tess, Test test) {
  RINGNODE_t* p = tess->ring->first;
  int32_t sinceCut = 0;
  while (tess->vertexCount > 2 && sinceCut < tess->vertexCount) {
    if (test(p)) {
      RINGNODE_t* next = Next(p);
      ERR_PASS(CutVertex(tess, p));
      p = next;
      sinceCut = 0;
    } else {
      p = Next(p);
      ++sinceCut;
    }
  }
  if (tess->vertexCount == 2) {
    RingClear(tess->ring);
    tess->vertexCount = 0;
  }
  return 0;
}

int32_t RemoveCoincident(TESS_t* tess) {
  return RemoveWhere(tess, [](const RINGNODE_t* p) {
    const UV d = Sub(Vtx(p), Vtx(Prev(p)));
    return std::hypot(d.u, d.v) <= kTol;
  });
}

int32_t RemoveStraight(TESS_t* tess) {
  return RemoveWhere(tess, [](const RINGNODE_t* p) { return StrictlyBetween(Vtx(Prev(p)), Vtx(p), Vtx(Next(p))); });
}

int32_t RemoveStraightRuns(TESS_t* tess) {
  if (tess->vertexCount < 3) return 0;
  RINGNODE_t* p = tess->ring->first;
  for (int32_t k = 0; Vtx(p)->convexity == 0; ++k, p = Prev(p))
    if (k >= tess->vertexCount) ERR_RETURN(-1);
  RINGNODE_t* q = Next(p);
  for (int32_t k = 0; Vtx(q)->convexity != 0; ++k, q = Next(q))
    if (k >= tess->vertexCount) return 0;
  while (tess->vertexCount > 2 && Vtx(q)->convexity == 0) {
    RINGNODE_t* next = Next(q);
    ERR_PASS(CutVertex(tess, q));
    q = next;
  }
  return 0;
}

int32_t CleanUp(TESS_t* tess) {
  for (;;) {
    const int32_t before = tess->vertexCount;
    ERR_PASS(RemoveStraightRuns(tess));
    ERR_PASS(RemoveCoincident(tess));
    ERR_PASS(RemoveStraight(tess));
    if (tess->vertexCount == before) return 0;
  }
}

bool IsEar(const RINGNODE_t* p) {
  const TESSVERTEX_t* P = Vtx(p);
  const TESSVERTEX_t* A = Vtx(Prev(p));
  const TESSVERTEX_t* B = Vtx(Next(p));
  const UV e1 = Sub(P, A), e2 = Sub(B, P), e3 = Sub(A, B);
  // Each triangle edge with its start, its direction and the side of the triangle.
  const struct {
    const TESSVERTEX_t* s;
    const TESSVERTEX_t* e;
    UV dir;
    double side;
  } edges[3] = {{A, P, e1, Cross(e1, e3)}, {P, B, e2, Cross(e2, e1)}, {B, A, e3, Cross(e3, e2)}};
  for (const RINGNODE_t* n = Next(Next(p)); n != Prev(p); n = Next(n)) {
    const TESSVERTEX_t* a = Vtx(n);
    if (TessSnap(Cross(e1, Sub(a, A)) * Cross(e3, Sub(a, A))) > 0 &&
        TessSnap(Cross(e2, Sub(a, P)) * Cross(e1, Sub(a, P))) > 0)
      return false;
    for (const auto& edge : edges) {
      if (!StrictlyBetween(edge.s, a, edge.e)) continue;
      for (const RINGNODE_t* b : {Prev(n), Next(n)})
        if (Cross(edge.dir, Sub(Vtx(b), edge.s)) * edge.side < 0) return false;
    }
  }
  return true;
}

int32_t ClipEars(TESS_t* tess, bool cleanUp) {
  while (tess->vertexCount > 3) {
    RINGNODE_t* ear = nullptr;
    bool anyConvex = false;
    RINGNODE_t* p = tess->ring->first;
    for (int32_t k = 0; k < tess->vertexCount && ear == nullptr; ++k, p = Next(p)) {
      if (Vtx(p)->convexity != 2) continue;
      anyConvex = true;
      if (IsEar(p)) ear = p;
    }
    if (ear == nullptr) {
      if (cleanUp && !anyConvex) return 0;
      // Convex vertices but no ear: a self-touching polygon; a rescan would
      // find the same.
      ERR_RETURN(-1);
    }
    ERR_PASS(CutEar(tess, ear));
    if (cleanUp) {
      ERR_PASS(RemoveCoincident(tess));
      ERR_PASS(RemoveStraight(tess));
      ERR_PASS(CleanUp(tess));
    }
  }
  if (tess->vertexCount == 3) ERR_PASS(CutEar(tess, tess->ring->first));
  return 0;
}

int32_t Orient(TESS_t* tess, bool skipStraight) {
  tess->orientationFlag = 0;
  if (tess->vertexCount < 3) ERR_RETURN(-1);
  RINGNODE_t* lowest = nullptr;
  RINGNODE_t* p = tess->ring->first;
  for (int32_t k = 0; k < tess->vertexCount; ++k, p = Next(p)) {
    if (skipStraight && Cross(Sub(Vtx(Prev(p)), Vtx(p)), Sub(Vtx(Next(p)), Vtx(p))) == 0) continue;
    if (lowest == nullptr || Vtx(p)->v < Vtx(lowest)->v - kTol) lowest = p;
  }
  if (lowest == nullptr) ERR_RETURN(-1);
  tess->orientationFlag = Convexity(tess, lowest) == -1 ? 1 : 0;
  p = tess->ring->first;
  for (int32_t k = 0; k < tess->vertexCount; ++k, p = Next(p)) Vtx(p)->convexity = p == lowest ? 2 : Convexity(tess, p);
  return 0;
}

// A plane frame at the first vertex whose two edges span a plane.
int32_t SetupFrame(const std::vector<POINT3_t>& pts, POINT3_t* origin, POINT3_t* ax, POINT3_t* ay) {
  const size_t n = pts.size();
  for (size_t i = 0; i < n; ++i) {
    const POINT3_t& cur = pts[i];
    const POINT3_t e1 = MathSub(pts[(i + 1) % n], cur);
    const POINT3_t e2 = MathSub(pts[(i + n - 1) % n], cur);
    POINT3_t nrm = MathCross(e1, e2);
    const double len = MathLength(nrm);
    if (len <= kTol) continue;
    *ax = MathScale(e1, 1.0 / MathLength(e1));
    nrm = MathScale(nrm, 1.0 / len);
    *ay = MathCross(nrm, *ax);
    *origin = cur;
    return 0;
  }
  ERR_RETURN(-1);
}

int32_t LoadVertices(TESS_t* tess, const std::vector<POINT3_t>& pts, const std::vector<int32_t>& ids) {
  POINT3_t origin, ax, ay;
  ERR_PASS(SetupFrame(pts, &origin, &ax, &ay));
  const auto n = static_cast<int32_t>(pts.size());
  if (n > tess->workSlots) {
    auto* grown = static_cast<TESSVERTEX_t*>(AllocResize(tess->work, static_cast<size_t>(n) * sizeof(TESSVERTEX_t)));
    if (grown == nullptr) ERR_RETURN(-7);
    tess->work = grown;
    tess->workSlots = n;
  }
  for (int32_t i = 0; i < n; ++i) {
    const POINT3_t d = MathSub(pts[i], origin);
    tess->work[i] = {TessSnap(MathDot(d, ax)), TessSnap(MathDot(d, ay)), ids[i], 0};
    ERR_PASS(RingAppend(tess->ring, &tess->work[i]));
  }
  tess->vertexCount = n;
  return 0;
}

int32_t Polygon(const ARRAY_t* points, const ARRAY_t* indices, std::vector<POINT3_t>* pts, std::vector<int32_t>* ids) {
  if (points == nullptr || indices == nullptr || points->count == 0) ERR_RETURN(-2);
  const auto* p = static_cast<const POINT3_t*>(points->data);
  const auto* idx = static_cast<const int32_t*>(indices->data);
  for (int32_t i = 0; i < indices->count; ++i) {
    if (idx[i] < 0 || idx[i] >= points->count) ERR_RETURN(-2);
    pts->push_back(p[idx[i]]);
    ids->push_back(idx[i]);
  }
  return 0;
}

int32_t RunIndexed(const std::vector<POINT3_t>& pts, const std::vector<int32_t>& ids, TESS_t** tess, bool plain) {
  ERR_PASS(TessCreate(static_cast<int32_t>(pts.size()), tess));
  TESS_t* t = *tess;
  ERR_PASS(LoadVertices(t, pts, ids));
  if (plain) {
    ERR_PASS(Orient(t, false));
    ERR_PASS(ClipEars(t, false));
    return 0;
  }
  ERR_PASS(RemoveCoincident(t));
  ERR_PASS(RemoveStraight(t));
  if (t->vertexCount == 0) return 0;
  ERR_PASS(Orient(t, true));
  ERR_PASS(CleanUp(t));
  ERR_PASS(ClipEars(t, true));
  return 0;
}

}  // namespace

double TessSnap(double x) { return std::fabs(x) <= kTol ? 0.0 : x; }

int32_t TessTraceVertexConvexity(const RINGNODE_t* p) {
  const POINT3_t P = NodePoint(p), prev = NodePoint(BsListPrev(p)), next = NodePoint(BsListNext(p));
  if (MathDistance(P, next) <= kTol || MathDistance(P, prev) <= kTol) return 0;
  const double c = CrossXY(MathSub(next, P), MathSub(prev, P));
  if (std::fabs(c) <= kTol) return 1;
  return c < 0 ? -1 : 2;
}

int32_t TessTraceIsEar(const RINGNODE_t* p, TRACE_t* trace) {
  const RINGNODE_t* prev = BsListPrev(p);
  const RINGNODE_t* next = BsListNext(p);
  const POINT3_t a = NodePoint(prev), b = NodePoint(next);
  if (DistanceXY(a, b) <= kTol) return 0;
  // Three vertices left: the diagonal is the third edge. The inside test
  // below skips edges shorter than its length tolerance, so a sliver left
  // by a cut cell would be no ear and fail the whole face.
  if (RingCount(trace) == 3) return 1;
  // Every edge of the ring, the one from the last vertex back to the first included.
  const RINGNODE_t* n = trace->first;
  do {
    const RINGNODE_t* s = BsListPrev(n);
    const bool touches = n == p || n == prev || n == next || s == p || s == prev || s == next;
    if (!touches && DiagonalCrosses(a, b, NodePoint(s), NodePoint(n))) return 0;
    n = BsListNext(n);
  } while (n != trace->first);
  if (TraceClose(trace) < 0) return 0;
  const POINT3_t mid = {(a.x + b.x) / 2, (a.y + b.y) / 2, 0.0};
  int32_t location = 0;
  const int32_t status = TracePointInside(&mid, trace, &location);
  (void)TraceRemoveClosingVertex(trace);  // the trace is not null
  return (status >= 0 && location != 0) ? 1 : 0;
}

int32_t TessClipTraceEars(TRACE_t* trace, ARRAY_t* ids) {
  if (trace == nullptr || ids == nullptr) ERR_RETURN(-2);
  bool indexed = true;
  while (RingCount(trace) > 2) {
    if (TraceIsClosedXY(trace)) ERR_PASS(TraceRemoveClosingVertex(trace));
    if (RingCount(trace) < 3) break;
    if (indexed) {
      // The index finds the same ears; the scan below takes over where it cannot.
      indexed = false;
      int32_t cut = 0;
      bool done = false;
      ERR_PASS(ClipIndexedEars(trace, ids, &cut, &done));
      if (done) return 0;
      if (cut > 0) continue;
    }
    RINGNODE_t* ear = nullptr;
    RINGNODE_t* p = trace->first;
    do {
      const int32_t c = TessTraceVertexConvexity(p);
      if ((c == 1 || c == 2) && TessTraceIsEar(p, trace)) ear = p;
      p = BsListNext(p);
    } while (ear == nullptr && p != trace->first);
    // No ear: the rest would stay a hole in the mesh.
    if (ear == nullptr) ERR_RETURN(-1);
    ERR_PASS(CutTraceEar(ear, trace, ids));
  }
  return 0;
}

int32_t TessTriangulateTrace(const TRACE_t* trace, ARRAY_t** ids) {
  if (trace == nullptr || ids == nullptr) ERR_RETURN(-2);
  *ids = nullptr;
  TRACE_t* copy = nullptr;
  ERR_PASS(TraceCopy(trace, &copy));
  const int32_t n = RingCount(copy);
  if (n <= 2) {
    RingFree(&copy);
    return 0;
  }
  ARRAY_t* out = nullptr;
  int32_t status = ArrayCreate(sizeof(int32_t), 3 * n - 6, 3, &out);
  if (status >= 0 && DoubledAreaXY(copy) < 0) RingReverse(copy);
  int32_t id = 0;
  TraceForEachVertex(copy, [&id](TRACEVERTEX_t& v) { v.tagA = id++; });
  if (status >= 0) status = TessClipTraceEars(copy, out);
  RingFree(&copy);
  if (status < 0) {
    ArrayFree(out);
    ERR_RETURN(status);
  }
  *ids = out;
  return 0;
}

int32_t TessCreate(int32_t count, TESS_t** tess) {
  (void)count;  // the work buffer grows to the polygon when it is loaded
  if (tess == nullptr) ERR_RETURN(-2);
  if (*tess != nullptr) {
    TESS_t* t = *tess;
    if (t->triangles->count > 0) (void)ArrayClear(t->triangles);  // the array exists
    if (!RingIsEmpty(t->ring)) RingClear(t->ring);
    t->orientationFlag = t->vertexCount = t->cutCount = 0;
    return 0;
  }
  auto* t = static_cast<TESS_t*>(AllocZeroed(1, sizeof(TESS_t)));
  if (t == nullptr) ERR_RETURN(-7);
  t->work = static_cast<TESSVERTEX_t*>(AllocZeroed(kDefaultSlots, sizeof(TESSVERTEX_t)));
  t->workSlots = kDefaultSlots;
  if (t->work == nullptr || RingCreate(sizeof(TESSVERTEX_t), &t->ring) < 0 ||
      ArrayCreate(sizeof(int32_t), kTriangleRoom, 3, &t->triangles) < 0) {
    TessFree(&t);
    ERR_RETURN(-7);
  }
  *tess = t;
  return 0;
}

void TessFree(TESS_t** tess) {
  if (tess == nullptr || *tess == nullptr) return;
  free((*tess)->work);
  RingFree(&(*tess)->ring);
  ArrayFree((*tess)->triangles);
  free(*tess);
  *tess = nullptr;
}

int32_t TessTriangulateIndexed(const ARRAY_t* points, const ARRAY_t* indices, TESS_t** tess) {
  if (tess == nullptr) ERR_RETURN(-2);
  std::vector<POINT3_t> pts;
  std::vector<int32_t> ids;
  ERR_PASS(Polygon(points, indices, &pts, &ids));
  ERR_PASS(RunIndexed(pts, ids, tess, false));
  return 0;
}

int32_t TessTriangulateIndexedPlain(const ARRAY_t* points, const ARRAY_t* indices, TESS_t** tess) {
  if (tess == nullptr) ERR_RETURN(-2);
  std::vector<POINT3_t> pts;
  std::vector<int32_t> ids;
  ERR_PASS(Polygon(points, indices, &pts, &ids));
  ERR_PASS(RunIndexed(pts, ids, tess, true));
  return 0;
}

int32_t TessTriangulateRing(const TRACE_t* trace, TESS_t** tess) {
  if (trace == nullptr || tess == nullptr || RingIsEmpty(trace)) ERR_RETURN(-2);
  std::vector<POINT3_t> pts;
  std::vector<int32_t> ids;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) {
    pts.push_back(TraceVertexPoint(&v));
    ids.push_back(v.tagA);
  });
  ERR_PASS(RunIndexed(pts, ids, tess, false));
  return 0;
}
