/*
 * Answers neighbourhood questions about a triangle mesh by following the pointers between
 * vertices, edges and triangles: which edges are open, how an edge bends, what surrounds a vertex,
 * and which loops, chains or patches hang together. Small helpers filter out dead or null list
 * entries, and the public functions build on them and hand results back as rings and traces. The
 * searches share one piece of state, the visited mark in the flags of edges, triangles and
 * vertices. Some functions clear those marks themselves, while others read them as they stand on
 * entry or leave them set, so the order of calls matters.
 */
#include "meshadjacency.h"

#include <cmath>
#include <new>
#include <vector>

#include "cv.h"
#include "dbgdraw.h"
#include "error.h"
#include "tolerance.h"
#include "traceclosest.h"
#include "tri.h"

namespace {

// Squared distance under which a walk's ends meet.
constexpr double kClosedSquared = 1e-14;

bool LiveTriangle(const MESHTRI_t* triangle) { return triangle != nullptr && MeshIsLive(triangle->flags); }

POINT3_t Position(const MESHVERTEX_t* vertex) { return POINT3_t{vertex->x, vertex->y, vertex->z}; }

MESHVERTEX_t* FarEnd(const MESHEDGE_t* edge, const MESHVERTEX_t* vertex) {
  MESHVERTEX_t* other = nullptr;
  (void)MeshEdgeOtherVertex(edge, vertex, &other);  // both given: cannot fail
  return other;
}

// The triangle across the edge from triangle (null when there is none).
MESHTRI_t* Across(const MESHEDGE_t* edge, const MESHTRI_t* triangle) {
  // A triangle that is on neither side of the edge also gets triA, so pass one that really borders
  // the edge.
  return edge->triA == triangle ? edge->triB : edge->triA;
}

// Calls visit(edge) for every live edge of the vertex's list.
template <class Visit>
void ForEachLiveEdge(const MESHVERTEX_t* vertex, Visit visit) {
  if (vertex->edges == nullptr) return;
  for (int32_t k = 0; k < vertex->edgeCount; ++k) {
    MESHEDGE_t* edge = vertex->edges[k];
    // List entries may be null or dead, so edgeCount is only an upper bound on the edges visited.
    if (edge != nullptr && MeshIsLive(edge->flags)) visit(edge);
  }
}

// The first live edge of the vertex's list that passes the test.
template <class Test>
bool AnyLiveEdge(const MESHVERTEX_t* vertex, Test test) {
  // The null check here is what lets the vertex predicates below pass their argument on unchecked.
  if (vertex == nullptr || vertex->edges == nullptr) return false;
  for (int32_t k = 0; k < vertex->edgeCount; ++k) {
    const MESHEDGE_t* edge = vertex->edges[k];
    if (edge != nullptr && MeshIsLive(edge->flags) && test(edge)) return true;
  }
  return false;
}

// An edge with no triangle at all counts as open too, not just a border edge with one.
bool IsOpen(const MESHEDGE_t& edge) { return edge.triA == nullptr || edge.triB == nullptr; }

// Makes the convexity test independent of which way a triangle was wound. A normal with z exactly
// 0 has no upward side and stays as it is.
POINT3_t Upward(const POINT3_t& normal) { return normal.z < 0.0 ? MathScale(normal, -1.0) : normal; }

// The first corner in winding order that is neither end of the edge.
const MESHVERTEX_t* OppositeCorner(const MESHTRI_t* triangle, const MESHEDGE_t* edge) {
  MESHVERTEX_t* corners[3];
  // A triangle whose corners cannot be read gives null, which the silhouette test turns into a
  // plain 0.
  if (MeshTriangleGetVertices(triangle, corners) < 0) return nullptr;
  for (const MESHVERTEX_t* corner : corners) {
    if (corner != edge->vertA && corner != edge->vertB) return corner;
  }
  return nullptr;
}

void ClearTriangleVisits(MESH_t* mesh) {
  for (int32_t k = 0; k < mesh->triangleCount; ++k) MeshClearVisited(&mesh->triangles[k].flags);
}

void ClearVertexVisits(MESH_t* mesh) {
  for (int32_t k = 0; k < mesh->vertexCount; ++k) MeshClearVisited(&mesh->vertices[k].flags);
}

int32_t AppendPointer(RING_t* ring, const void* element) {
  // Passing the address of the pointer makes the pointer itself the ring's element, so readers
  // must cast the node data to a pointer to a pointer. The ring has to be created with the size of
  // a pointer.
  ERR_PASS(RingAppend(ring, &element));
  return 0;
}

void DrawTriangle(const MESHTRI_t* triangle) {
  for (const MESHEDGE_t* edge : {triangle->e0, triangle->e1, triangle->e2}) {
    if (edge == nullptr || edge->vertA == nullptr || edge->vertB == nullptr) continue;
    const POINT3_t a = Position(edge->vertA), b = Position(edge->vertB);
    DbgDrawLinePlain(&a, &b);
  }
}

// ---- Open loops ----------------------------------------------------------

// An open edge met at a vertex, with the end index at which it touches it.
struct OpenEdge {
  MESHEDGE_t* edge;
  int32_t end;
};

// End 0 is vertA and end 1 is vertB throughout the loop search, so 1 - end is the opposite end.
MESHVERTEX_t* EndOf(const MESHEDGE_t* edge, int32_t end) { return end == 0 ? edge->vertA : edge->vertB; }

// The live, unvisited edges of the list of edge's end other than edge with
// at most one triangle, in list order.
template <class Add>
void ForEachOpenEdgeAt(const MESHEDGE_t* edge, int32_t endIndex, Add add) {
  const MESHVERTEX_t* vertex = EndOf(edge, endIndex);
  if (vertex == nullptr) return;
  ForEachLiveEdge(vertex, [&](MESHEDGE_t* other) {
    if (other == edge || MeshIsVisited(other->flags) || !IsOpen(*other)) return;
    // vertB is tested first, so an edge with both ends at this vertex is reported once, as end 1.
    if (other->vertB == vertex) {
      add(OpenEdge{other, 1});
    } else if (other->vertA == vertex) {
      add(OpenEdge{other, 0});
    }
  });
}

// A found loop as a list shared between the branches that lead to it: each
// link is an edge with the position of its end at the vertex the search
// stood on, then the rest of the loop (next; -1 after the start edge).
struct LoopLink {
  MESHEDGE_t* edge;
  POINT3_t position;
  int32_t next;
  int32_t length;
};

// One vertex of the search: its candidates are pool[first, last), the next
// to try is pool[next].
struct LoopFrame {
  size_t first, next, last;
  int32_t best;  // the link of the shortest loop found so far, -1
};

// Depth-first search for the shortest loop of open edges back to start's vertA.
// Only the edges on the current path carry MESH_VISITED while it runs (each
// branch leaves the marks as it found them), so that the edges a loop may
// use are exactly the candidates of MeshVertexGetOpenEdges. An explicit stack
// keeps long borders off the call stack. Returns the winning link, -1 for
// none.
class OpenLoopSearch {
 public:
  explicit OpenLoopSearch(MESHEDGE_t* start) : start_(start) {}

  // Take a border of start (v0,v1), e1 (v1,v2) and e2 (v2,v0), entered at end 1. The search stands
  // on v1, takes e1 to v2, then e2 to v0, where start closes the loop with a link of length 1.
  // Unwinding adds e2 at v2 with length 2, then e1 at v1 with length 3, and that last link is
  // returned.
  int32_t Run(MESHEDGE_t* current, int32_t endIndex) {
    if (Enter(current, endIndex)) return LastLink();
    while (true) {
      LoopFrame& top = frames_.back();
      if (top.next < top.last) {
        // Copied, not referenced: Enter appends to the pool and may move its storage. The same
        // call may move the frames, so top must not be used after it.
        const OpenEdge candidate = pool_[top.next++];
        MeshSetVisited(&candidate.edge->flags);
        // The candidate touches the current vertex with one end, so the search goes on at its
        // other end. When the loop closes there, no frame was pushed, and Return still finds the
        // right parent on top.
        if (Enter(candidate.edge, 1 - candidate.end)) Return(LastLink());
        continue;
      }
      const int32_t best = top.best;
      // The pool works as a stack alongside the frames. Cutting it back to first drops just this
      // vertex's candidates and leaves the parent's at the end.
      pool_.resize(top.first);
      frames_.pop_back();
      if (frames_.empty()) return best;
      // After the pop the parent is on top, so this hands it the result of the branch it was
      // trying, even when that is -1.
      Return(best);
    }
  }

  // Clears the marks of the path after a failure.
  void Abandon() {
    for (const LoopFrame& frame : frames_) {
      // next - 1 is the candidate whose branch was being searched. A frame that has not tried one
      // yet has marked nothing.
      if (frame.next > frame.first) MeshClearVisited(&pool_[frame.next - 1].edge->flags);
    }
  }

  const LoopLink& Link(int32_t index) const { return links_[index]; }

 private:
  int32_t LastLink() const { return static_cast<int32_t>(links_.size()) - 1; }

  // Collects the candidates at the vertex. True when start closes the loop
  // there (a one-link loop is made); else a frame is pushed.
  bool Enter(MESHEDGE_t* edge, int32_t endIndex) {
    const size_t first = pool_.size();
    // start is never marked by the caller of this class, so it can turn up here as a candidate.
    // The edge just walked is left out, which stops the search from turning back on it.
    ForEachOpenEdgeAt(edge, endIndex, [this](const OpenEdge& open) { pool_.push_back(open); });
    const POINT3_t startPoint = Position(start_->vertA);
    for (size_t k = first; k < pool_.size(); ++k) {
      if (pool_[k].edge != start_) continue;
      const POINT3_t end = Position(EndOf(start_, pool_[k].end));
      // Met by its end 0, start closes the loop at distance 0. Met by its end 1, it closes only if
      // its two ends coincide within MATH_ZERO; otherwise it stays an ordinary candidate.
      if (MathDistance(end, startPoint) <= MATH_ZERO) {
        pool_.resize(first);
        links_.push_back(LoopLink{start_, startPoint, -1, 1});
        return true;
      }
      break;
    }
    frames_.push_back(LoopFrame{first, first, pool_.size(), -1});
    return false;
  }

  // A branch of the top frame came back with its loop (or -1).
  void Return(int32_t found) {
    LoopFrame& top = frames_.back();
    const OpenEdge& candidate = pool_[top.next - 1];
    // Unmarking lets sibling branches use the same edge again, which a search for the shortest
    // loop needs.
    MeshClearVisited(&candidate.edge->flags);
    if (found < 0) return;
    // A link refers only to one made earlier, so several branches can share the same remainder
    // without copying it.
    links_.push_back(
        LoopLink{candidate.edge, Position(EndOf(candidate.edge, candidate.end)), found, links_[found].length + 1});
    const int32_t link = LastLink();
    // The comparison is strict, so among loops of equal length the one found first wins.
    if (top.best < 0 || links_[link].length < links_[top.best].length) top.best = link;
  }

  MESHEDGE_t* start_;
  std::vector<OpenEdge> pool_;
  std::vector<LoopFrame> frames_;
  std::vector<LoopLink> links_;
};

// The loop from link on as a ring of edges and a trace, both in the order
// start edge first, then from the deepest link back to the first.
int32_t MakeLoopOutputs(const OpenLoopSearch& search, int32_t link, RING_t** edgeRing, TRACE_t** trace) {
  std::vector<int32_t> chain;
  for (int32_t k = link; k >= 0; k = search.Link(k).next) chain.push_back(k);
  RING_t* ring = nullptr;
  ERR_PASS(RingCreate(sizeof(MESHEDGE_t*), &ring));
  TRACE_t* points = nullptr;
  // The chain was gathered from the first step down to start and is read backwards here. For the
  // triangular border v0, v1, v2 the ring is start, e2, e1 and the trace v0, v2, v1, without
  // repeating v0 at the end.
  for (auto k = chain.rbegin(); k != chain.rend(); ++k) {
    const LoopLink& item = search.Link(*k);
    int32_t status = AppendPointer(ring, item.edge);
    if (status == 0) status = TraceAppendPoint(&item.position, &points);
    if (status < 0) {
      // Nothing has been handed out yet, so both partial results are released here and the
      // caller's pointers stay untouched.
      RingFree(&ring);
      RingFree(&points);
      ERR_RETURN(status);
    }
  }
  *edgeRing = ring;
  *trace = points;
  return 0;
}

// ---- Feature chains ------------------------------------------------------

POINT3_t FirstPoint(const TRACE_t* trace) { return TraceVertexPoint(TraceNodeVertex(trace->first)); }
POINT3_t LastPoint(const TRACE_t* trace) {
  // The ring is circular, so the node before the first is the last. The trace must hold at least
  // one point.
  return TraceVertexPoint(TraceNodeVertex(static_cast<const RINGNODE_t*>(trace->first->prev)));
}

// One walk of MeshTraceFeatureChain from vertex (the trace holds its first
// points), stepping to the feature neighbour nearest in z. joinAt: the vertex
// where the first walk stopped (second walk only), taken at once when met.
struct ChainWalk {
  MESHVERTEX_t* at;
  MESHVERTEX_t* cameFrom;
  const MESHVERTEX_t* joinAt;
  const MESHVERTEX_t* closingVertex;
  bool closed = false;
};

// Picks the next vertex without changing any state. Returns null when every feature neighbour is
// used up, which ends the walk. On equal height differences the one listed first is kept.
MESHVERTEX_t* NextChainVertex(const ChainWalk& walk) {
  MESHVERTEX_t* best = nullptr;
  double bestDz = 0.0;
  const MESHVERTEX_t* at = walk.at;
  for (int32_t k = 0; k < at->edgeCount && at->edges != nullptr; ++k) {
    const MESHEDGE_t* edge = at->edges[k];
    if (edge == nullptr || MeshEdgeIsFeature(edge) == 0) continue;
    MESHVERTEX_t* far = FarEnd(edge, at);
    if (far == nullptr || far == at || far == walk.cameFrom) continue;
    // Must come before the visited test, because the first walk has already marked this vertex and
    // it would be skipped otherwise.
    if (far == walk.joinAt) return far;
    if (MeshIsVisited(far->flags)) continue;
    const double dz = std::fabs(far->z - at->z);
    if (best == nullptr || dz < bestDz) {
      best = far;
      bestDz = dz;
    }
  }
  return best;
}

int32_t WalkChain(ChainWalk* walk, TRACE_t** trace) {
  while (MESHVERTEX_t* far = NextChainVertex(*walk)) {
    const POINT3_t point = Position(far);
    // A point that repeats the last one is left out, though the walk still moves to that vertex.
    // With fewer than two points in the trace the point is kept regardless, so a walk's first step
    // is always recorded.
    if (RingCount(*trace) < 2 || MathDistance(LastPoint(*trace), point) > EPS_LENGTH_POINT) {
      ERR_PASS(TraceAppendPoint(&point, trace));
    }
    const POINT3_t gap = MathSub(LastPoint(*trace), FirstPoint(*trace));
    // The walk closes on the closing vertex itself or on a different vertex at the first point's
    // position. 1e-14 squared means a gap below 1e-7. At least three points are required so that a
    // short first step is not taken for a loop.
    if (far == walk->closingVertex || (RingCount(*trace) >= 3 && MathDot(gap, gap) < kClosedSquared)) {
      walk->closed = true;
      return 0;
    }
    // The mark keeps later steps from choosing this vertex again, which is what brings a walk
    // around a branching network to an end.
    MeshSetVisited(&far->flags);
    walk->cameFrom = walk->at;
    walk->at = far;
  }
  return 0;
}

// Moves the points of *tail behind those of *head, leaving out tail's first
// point where it repeats head's last.
int32_t AppendChain(TRACE_t** tail, TRACE_t** head) {
  // With head p, q, a and tail a, b, c the repeated a is dropped and head becomes p, q, a, b, c.
  if (MathDistance(LastPoint(*head), FirstPoint(*tail)) <= EPS_LENGTH_POINT) {
    ERR_PASS(RingReleaseNode((*tail)->first, *tail));
  }
  // The tail may have held only the repeated point, in which case nothing is left to join.
  if (RingIsEmpty(*tail)) {
    RingFree(tail);
    return 0;
  }
  ERR_PASS(RingAppendRing(tail, head));
  return 0;
}

// Walks both ways from start; the traces stay with the caller on failure.
int32_t WalkFeatureChain(MESHEDGE_t* start, TRACE_t** first, TRACE_t** second) {
  const POINT3_t a = Position(start->vertA), b = Position(start->vertB);
  ERR_PASS(TraceAppendPoint(&a, first));
  ERR_PASS(TraceAppendPoint(&b, first));
  // Only vertB is marked. vertA has to stay unmarked so that the walk can come back to it and
  // close.
  MeshSetVisited(&start->vertB->flags);
  // Naming vertA as the vertex it came from stops the walk from stepping straight back along the
  // start edge.
  ChainWalk forward{start->vertB, start->vertA, nullptr, start->vertA};
  ERR_PASS(WalkChain(&forward, first));
  // A closed loop already holds the whole chain, so second is never started.
  if (forward.closed) return 0;
  ERR_PASS(TraceAppendPoint(&a, second));
  // Goes the other way from vertA. The far end of the first walk is barred for the first step as
  // cameFrom and accepted afterwards as joinAt, so the two walks can meet there.
  ChainWalk backward{start->vertA, forward.at, forward.at, start->vertA};
  ERR_PASS(WalkChain(&backward, second));
  return 0;
}

}  // namespace

// ---- Open edges ------------------------------------------------------------

int32_t MeshCountOpenEdges(const MESH_t* mesh, int32_t* count) {
  // Counts each open edge once, including live edges without any triangle.
  if (mesh == nullptr || count == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = 0;
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    if (MeshIsLive(mesh->edges[k].flags) && IsOpen(mesh->edges[k])) ++*count;
  }
  return 0;
}

int32_t MeshHasOpenEdges(const MESH_t* mesh, int32_t* flag) {
  if (mesh == nullptr || flag == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A mesh without an edge array is an error here, not a mesh without open edges.
  if (mesh->edges == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *flag = 0;
  for (int32_t k = 0; k < mesh->edgeCount && *flag == 0; ++k) {
    if (MeshIsLive(mesh->edges[k].flags) && IsOpen(mesh->edges[k])) *flag = 1;
  }
  return 0;
}

int32_t MeshIsClosed(const MESH_t* mesh, int32_t* flag) {
  if (mesh == nullptr || flag == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *flag = 1;
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    const MESHEDGE_t& edge = mesh->edges[k];
    // Looser than IsOpen: a live edge with no triangle on either side does not make the mesh count
    // as open.
    if (MeshIsLive(edge.flags) && edge.triA != nullptr && edge.triB == nullptr) {
      *flag = 0;
      break;
    }
  }
  return 0;
}

int32_t MeshCheckClosedDebug(const MESH_t* mesh) {
  // Returns 1 when no live edge is open. A null mesh gives 0, the same answer as an open one. Only
  // the first open edge found is drawn.
  if (mesh == nullptr) return 0;
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    const MESHEDGE_t& edge = mesh->edges[k];
    if (!MeshIsLive(edge.flags) || !IsOpen(edge)) continue;
    if (edge.vertA != nullptr && edge.vertB != nullptr) {
      const POINT3_t a = Position(edge.vertA), b = Position(edge.vertB);
      DbgDrawLinePlain(&a, &b);
    }
    return 0;
  }
  return 1;
}

// ---- Edge classes ----------------------------------------------------------

int32_t MeshEdgeIsConvex(const MESHEDGE_t* edge) { return MeshEdgeIsConvexWithOffsets(edge, nullptr); }

// Decides whether the surface bends up or down across the edge, with 1 for convex and 0 for a
// valley. Cases that cannot be judged mostly fall to 1. The offsets run from the foot on the edge
// line to each centroid and are valid only when known is 1, so callers must check it after an
// early return.
int32_t MeshEdgeIsConvexWithOffsets(const MESHEDGE_t* edge, MESHEDGEFACEOFFSETS_t* offsets) {
  if (offsets != nullptr) offsets->known = 0;
  if (edge == nullptr || !MeshIsLive(edge->flags)) return 0;
  const MESHTRI_t* first = edge->triA;
  const MESHTRI_t* second = edge->triB;
  if (first == nullptr && second == nullptr) return 1;
  if (first == nullptr || second == nullptr) return LiveTriangle(first != nullptr ? first : second) ? 1 : 0;
  // A dead triangle counts as missing: one live side gives 1, and two dead sides give 0.
  if (!MeshIsLive(first->flags)) return MeshIsLive(second->flags) ? 1 : 0;
  if (!MeshIsLive(second->flags)) return 1;
  if (edge->vertA == nullptr || edge->vertB == nullptr) return 1;

  POINT3_t c0, c1;
  if (MeshTriangleGetCentroid(first, &c0) < 0 || MeshTriangleGetCentroid(second, &c1) < 0) return 1;
  const POINT3_t a = Position(edge->vertA), b = Position(edge->vertB);
  POINT3_t f0, f1;
  double t = 0.0;
  CvProjectPointOnLine2D(&c0, &a, &b, &f0, &t, nullptr);
  CvProjectPointOnLine2D(&c1, &a, &b, &f1, &t, nullptr);
  if (offsets != nullptr) *offsets = MESHEDGEFACEOFFSETS_t{MathSub(c0, f0), MathSub(c1, f1), 1};
  // Both centroids on one side of the edge.
  if (MathDot(MathSub(f1, c1), MathSub(f0, c0)) > MATH_ZERO) return 1;

  const POINT3_t between = MathSub(c1, c0);
  const double length = MathLength(between);
  if (length <= MATH_ZERO) return 0;
  const POINT3_t w = MathScale(between, 1.0 / length);
  const POINT3_t n0 = Upward(first->normal), n1 = Upward(second->normal);
  // In a valley the upward normals lean towards each other. With centroids (-1,0,0.5) and
  // (1,0,0.5) on slopes falling to an edge at x = 0, w is (1,0,0) and the normals give 0.45 and
  // -0.45 along it, so the test goes on. On a ridge the signs swap and the edge is convex.
  if (!(MathDot(n0, w) > EPS_DOT_ZERO && MathDot(n1, w) < -EPS_DOT_ZERO)) return 1;
  const double across = std::hypot(w.x, w.y);
  // One centroid lies straight above the other, so there is no horizontal direction to test
  // against.
  if (across <= MATH_ZERO) return 1;
  const POINT3_t h{w.x / across, w.y / across, 0.0};
  // Repeats the test with the horizontal part of w alone, so a slanting line between the centroids
  // cannot produce a valley by its z component.
  const bool valley = MathDot(h, n0) > EPS_DOT_ZERO && MathDot(h, n1) < -EPS_DOT_ZERO;
  return valley ? 0 : 1;
}

int32_t MeshEdgeIsFeature(const MESHEDGE_t* edge) {
  if (edge == nullptr || !MeshIsLive(edge->flags)) return 0;
  // A border edge is a feature whichever side holds its triangle, while an edge with no triangle
  // is not.
  if (edge->triA == nullptr) return edge->triB != nullptr ? 1 : 0;
  if (edge->triB == nullptr) return 1;
  if (!MeshIsLive(edge->triA->flags) || !MeshIsLive(edge->triB->flags)) return 0;
  // The absolute value ignores which way each triangle is wound. A pair folded back on itself,
  // with a dot of -1, therefore counts as flat, not as a feature. The normals are used as stored,
  // so they need unit length for the limit to mean an angle.
  return std::fabs(MathDot(edge->triA->normal, edge->triB->normal)) <= MESH_FEATURE_MAX_DOT ? 1 : 0;
}

int32_t MeshVertexOnFeatureEdge(const MESHVERTEX_t* vertex) {
  return AnyLiveEdge(vertex, [](const MESHEDGE_t* edge) { return MeshEdgeIsFeature(edge) == 1; }) ? 1 : 0;
}

int32_t MeshEdgeIsSilhouette(const MESHEDGE_t* edge, const POINT3_t* direction) {
  if (edge == nullptr || direction == nullptr) return 0;
  // Exactly one triangle makes the edge a silhouette from any direction, and this is decided
  // before the vertices are looked at.
  if ((edge->triA == nullptr) != (edge->triB == nullptr)) return 1;
  if (edge->triA == nullptr || edge->vertA == nullptr || edge->vertB == nullptr) return 0;
  const MESHVERTEX_t* oppositeA = OppositeCorner(edge->triA, edge);
  const MESHVERTEX_t* oppositeB = OppositeCorner(edge->triB, edge);
  if (oppositeA == nullptr || oppositeB == nullptr) return 0;
  const POINT3_t a = Position(edge->vertA), b = Position(edge->vertB);
  const POINT3_t pa = Position(oppositeA), pb = Position(oppositeB);
  // A degenerate side leaves its normal zero, which counts as a silhouette.
  POINT3_t n0{0, 0, 0}, n1{0, 0, 0};
  (void)TriNormal(&a, &b, &pa, &n0);
  (void)TriNormal(&b, &a, &pb, &n1);
  // The normals are rebuilt from the corners, with the edge reversed for the second one, so both
  // point to the same side of a flat surface whatever the stored winding. Take a (0,0,0), b
  // (1,0,0) and corners at y = 1 and y = -1: the normals agree, and a view straight down gives a
  // product of 1, no silhouette. Opposite signs, or a side seen edge-on, give 1.
  return MathDot(*direction, n0) * MathDot(*direction, n1) <= EPS_DOT_ZERO ? 1 : 0;
}

int32_t MeshEdgeIsSilhouetteFromPoint(const MESHEDGE_t* edge, const POINT3_t* eye) {
  if (edge == nullptr || eye == nullptr || edge->vertA == nullptr || edge->vertB == nullptr) return 0;
  // The view direction is taken once, to the middle of the edge, and used for both triangles.
  const POINT3_t middle = MathScale(MathAdd(Position(edge->vertA), Position(edge->vertB)), 0.5);
  POINT3_t direction = MathSub(middle, *eye);
  // An eye on the edge keeps the short vector: every product is then near 0.
  (void)MathNormalize(&direction);
  return MeshEdgeIsSilhouette(edge, &direction);
}

int32_t MeshVertexOnSilhouette(const MESHVERTEX_t* vertex, const POINT3_t* direction) {
  // A null direction needs no check here, since the edge test answers 0 for it.
  return AnyLiveEdge(vertex, [direction](const MESHEDGE_t* edge) { return MeshEdgeIsSilhouette(edge, direction) == 1; })
             ? 1
             : 0;
}

int32_t MeshVertexOnSilhouetteFromPoint(const MESHVERTEX_t* vertex, const POINT3_t* eye) {
  return AnyLiveEdge(vertex, [eye](const MESHEDGE_t* edge) { return MeshEdgeIsSilhouetteFromPoint(edge, eye) == 1; })
             ? 1
             : 0;
}

// ---- Around a vertex -------------------------------------------------------

int32_t MeshVertexGetSmoothNormal(const MESHVERTEX_t* vertex, const MESHTRI_t* triangle, POINT3_t* normal) {
  if (vertex == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (triangle == nullptr || normal == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t sum = triangle->normal;
  ForEachLiveEdge(vertex, [&](const MESHEDGE_t* edge) {
    for (const MESHTRI_t* neighbour : {edge->triA, edge->triB}) {
      // The triangle's own normal already started the sum, so it must not be added again through
      // its edges.
      if (!LiveTriangle(neighbour) || neighbour == triangle) continue;
      // Leaves out neighbours across a sharp bend, so a crease stays visible in the shading
      // normal.
      if (MathDot(neighbour->normal, triangle->normal) >= MESH_SMOOTH_NORMAL_MIN_DOT) {
        sum = MathAdd(sum, neighbour->normal);
      }
    }
  });
  // If the sum nearly cancels out it is returned as it is, so the result is not guaranteed to have
  // unit length.
  const double length = MathLength(sum);
  *normal = length > MATH_ZERO ? MathScale(sum, 1.0 / length) : sum;
  return 0;
}

// Collects each triangle around the vertex once. The caller owns the new ring, which is empty when
// the edges carry no triangles. The triangles stay marked as visited afterwards, so this must not
// be called in the middle of a search that relies on triangle marks.
int32_t MeshVertexGetTriangles(const MESHVERTEX_t* vertex, RING_t** triangles) {
  if (vertex == nullptr || triangles == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (vertex->edgeCount < 1 || vertex->edges == nullptr) ERR_RETURN(ERR_FAILED);
  // Old marks would make triangles go missing from the result, so those around this vertex are
  // cleared first. Clearing must finish before collecting starts, because neighbouring edges share
  // triangles.
  ForEachLiveEdge(vertex, [](const MESHEDGE_t* edge) {
    for (MESHTRI_t* triangle : {edge->triA, edge->triB}) {
      if (triangle != nullptr) MeshClearVisited(&triangle->flags);
    }
  });
  RING_t* ring = nullptr;
  ERR_PASS(RingCreate(sizeof(MESHTRI_t*), &ring));
  int32_t status = 0;
  ForEachLiveEdge(vertex, [&](const MESHEDGE_t* edge) {
    for (MESHTRI_t* triangle : {edge->triA, edge->triB}) {
      // An error inside the callback cannot stop the iteration, so the remaining edges are passed
      // over instead.
      if (status < 0 || triangle == nullptr || MeshIsVisited(triangle->flags)) continue;
      status = AppendPointer(ring, triangle);
      MeshSetVisited(&triangle->flags);
    }
  });
  if (status < 0) {
    RingFree(&ring);
    ERR_RETURN(status);
  }
  *triangles = ring;
  return 0;
}

// Finds vertices with three live edges and three triangles where at least one pair of triangles is
// nearly flat. The caller owns the ring; *out stays null when nothing matches. Triangle marks
// around the examined vertices are overwritten.
int32_t MeshFindValence3Vertices(const MESH_t* mesh, RING_t** out, double angleDegrees) {
  if (mesh == nullptr || out == nullptr) ERR_RETURN(ERR_FAILED);
  *out = nullptr;
  // A larger dot means a smaller angle. For 10 degrees the limit is about 0.985, and normals 5
  // degrees apart give about 0.996, so that pair passes.
  const double limit = std::cos(MathDegToRad(angleDegrees));
  RING_t* found = nullptr;
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    MESHVERTEX_t* vertex = &mesh->vertices[k];
    if (!MeshIsLive(vertex->flags)) continue;
    int32_t liveEdges = 0;
    // edgeCount would also include null and dead entries, so the live edges are counted afresh.
    ForEachLiveEdge(vertex, [&liveEdges](const MESHEDGE_t*) { ++liveEdges; });
    if (liveEdges != 3) continue;
    RING_t* around = nullptr;
    int32_t status = MeshVertexGetTriangles(vertex, &around);
    // Three edges with only two triangles is a border vertex, which is left out.
    if (status == 0 && RingCount(around) == 3) {
      const POINT3_t n0 = (*static_cast<MESHTRI_t**>(RingGetAt(around, 0)))->normal;
      const POINT3_t n1 = (*static_cast<MESHTRI_t**>(RingGetAt(around, 1)))->normal;
      const POINT3_t n2 = (*static_cast<MESHTRI_t**>(RingGetAt(around, 2)))->normal;
      if (MathDot(n0, n1) > limit || MathDot(n2, n0) > limit || MathDot(n2, n1) > limit) {
        if (found == nullptr) status = RingCreate(sizeof(MESHVERTEX_t*), &found);
        if (status == 0) status = AppendPointer(found, vertex);
      }
    }
    RingFree(&around);
    if (status < 0) {
      RingFree(&found);
      ERR_RETURN(status);
    }
  }
  *out = found;
  return 0;
}

// ---- Floods ----------------------------------------------------------------

int32_t MeshCollectParallelTriangles(MESH_t* mesh, MESHTRI_t* seed, RING_t** out) {
  if (mesh == nullptr || seed == nullptr || out == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ClearTriangleVisits(mesh);
  RING_t* ring = nullptr;
  ERR_PASS(RingCreate(sizeof(MESHTRI_t*), &ring));
  MeshSetVisited(&seed->flags);
  int32_t status = AppendPointer(ring, seed);
  // The ring is the queue: triangles are appended as they are reached and
  // taken in ring order.
  for (RINGNODE_t* node = ring->first; status == 0 && node != nullptr;) {
    const MESHTRI_t* triangle = *static_cast<MESHTRI_t**>(node->data);
    POINT3_t n = triangle->normal;
    // A triangle whose normal cannot be normalised fails the whole call, and *out is left
    // unchanged.
    status = MathNormalize(&n);
    for (const MESHEDGE_t* edge : {triangle->e0, triangle->e1, triangle->e2}) {
      if (status < 0 || edge == nullptr || edge->triA == nullptr || edge->triB == nullptr) continue;
      MESHTRI_t* other = Across(edge, triangle);
      if (MeshIsVisited(other->flags)) continue;
      POINT3_t m = other->normal;
      status = MathNormalize(&m);
      // A dot near 1 or near -1 passes, so triangles facing opposite ways still count as parallel.
      if (status == 0 && std::fabs(std::fabs(MathDot(n, m)) - 1.0) <= MESH_PARALLEL_DOT) {
        // Marked when queued, not when taken, so a triangle reachable from two others enters the
        // ring once.
        MeshSetVisited(&other->flags);
        status = AppendPointer(ring, other);
      }
    }
    // Advancing comes after the neighbours are appended, so a last node that found some is
    // followed by them. Getting back to the first node means the queue is used up.
    node = BsListNext(node);
    if (node == ring->first) break;
  }
  ClearTriangleVisits(mesh);
  if (status < 0) {
    RingFree(&ring);
    ERR_RETURN(status);
  }
  *out = ring;
  return 0;
}

// Appends to the caller's ring the triangles whose normal is close to horizontal and that connect
// to the given one. Neither edge nor triangle marks are cleared here, so existing marks act as
// barriers and new ones remain. The starting triangle is not added: its edges are marked at once,
// so no neighbour can cross back to it.
int32_t MeshCollectSteepNeighbours(MESHTRI_t* triangle, RING_t* ring) {
  if (triangle == nullptr || ring == nullptr) return 0;
  double steep = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &steep);  // a valid index
  // What one visit of a triangle collects: the steep triangles across its
  // unvisited edges, which it then enters in turn.
  struct Visit {
    MESHTRI_t* found[3];
    int32_t count;
    int32_t next;
  };
  auto visit = [steep](MESHTRI_t* at) {
    Visit collected{{nullptr, nullptr, nullptr}, 0, 0};
    for (MESHEDGE_t* edge : {at->e0, at->e1, at->e2}) {
      if (edge == nullptr || MeshIsVisited(edge->flags)) continue;
      // Each edge is crossed from one side only, even when the triangle behind it is rejected.
      MeshSetVisited(&edge->flags);
      MESHTRI_t* other = Across(edge, at);
      if (other != nullptr && !MeshIsVisited(other->flags) && std::fabs(other->normal.z) <= steep) {
        collected.found[collected.count++] = other;
      }
    }
    DrawTriangle(at);
    for (int32_t k = 0; k < collected.count; ++k) DrawTriangle(collected.found[k]);
    return collected;
  };
  try {
    std::vector<Visit> stack{visit(triangle)};
    while (!stack.empty()) {
      Visit& top = stack.back();
      // All collected neighbours have been tried, so the visit that led here continues with its
      // next one.
      if (top.next == top.count) {
        stack.pop_back();
        continue;
      }
      MESHTRI_t* next = top.found[top.next++];
      // Checked again because a sibling's branch may have entered this triangle after it was
      // collected.
      if (MeshIsVisited(next->flags)) continue;
      MeshSetVisited(&next->flags);
      ERR_PASS(AppendPointer(ring, next));
      // The push may move the stack, so top is not used after this point.
      stack.push_back(visit(next));
    }
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

// ---- Open loops --------------------------------------------------------------

int32_t MeshVertexGetOpenEdges(const MESHEDGE_t* edge, int32_t endIndex, RING_t* edges, RING_t* ends) {
  if (edge == nullptr || edges == nullptr || ends == nullptr || (endIndex != 0 && endIndex != 1)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  int32_t status = 0;
  ForEachOpenEdgeAt(edge, endIndex, [&](const OpenEdge& open) {
    if (status == 0) status = AppendPointer(edges, open.edge);
    if (status == 0) status = RingAppend(ends, &open.end);
  });
  ERR_PASS(status);
  return 0;
}

// Finds the shortest loop from the given end of current back to start's vertA. Having none is a
// success with found at 0 and both outputs null. Edges already marked as visited are not used, so
// the caller controls with the marks what may be part of a loop.
int32_t MeshFindOpenLoop(MESHEDGE_t* start, MESHEDGE_t* current, int32_t endIndex, RING_t** edgeRing, int32_t* found,
                         TRACE_t** trace) {
  if (start == nullptr || current == nullptr || edgeRing == nullptr || found == nullptr || trace == nullptr ||
      (endIndex != 0 && endIndex != 1) || start->vertA == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *edgeRing = nullptr;
  *trace = nullptr;
  *found = 0;
  OpenLoopSearch search(start);
  int32_t best = -1;
  try {
    best = search.Run(current, endIndex);
  } catch (const std::bad_alloc&) {
    // The search was cut off in mid-path, so the marks it still holds have to be undone before
    // returning.
    search.Abandon();
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  if (best < 0) return 0;
  ERR_PASS(MakeLoopOutputs(search, best, edgeRing, trace));
  // The search itself leaves no marks, so only the edges of the winning loop, start included, are
  // marked, and only once the outputs exist.
  for (int32_t k = best; k >= 0; k = search.Link(k).next) MeshSetVisited(&search.Link(k).edge->flags);
  *found = 1;
  return 0;
}

// Each edge goes into at most one loop, because a found loop stays marked and later starts skip
// it. The marks are neither cleared on entry nor on return, so edges marked beforehand are passed
// over and a second call needs them cleared first.
int32_t MeshGetOpenLoops(const MESH_t* mesh, TRACELISTNODE_t** edgeRings, TRACELISTNODE_t** traces) {
  if (mesh == nullptr || edgeRings == nullptr || traces == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    MESHEDGE_t* start = &mesh->edges[k];
    if (!MeshIsLive(start->flags) || MeshIsVisited(start->flags) || start->vertA == nullptr) continue;
    // Edges with two triangles are marked on the way, though the search would turn them down in
    // any case.
    if (!IsOpen(*start)) {
      MeshSetVisited(&start->flags);
      continue;
    }
    RING_t* loop = nullptr;
    TRACE_t* trace = nullptr;
    int32_t found = 0;
    // Starting at end 1 walks away from vertB, so that coming back to vertA closes the loop.
    ERR_PASS(MeshFindOpenLoop(start, start, 1, &loop, &found, &trace));
    // start stays unmarked here and can still become part of a loop found from another edge.
    if (!found) continue;
    const POINT3_t closing = Position(start->vertA);
    MeshSetVisited(&start->flags);
    // The search leaves the start point out at the end, so it is repeated here: v0, v2, v1 becomes
    // v0, v2, v1, v0.
    int32_t status = TraceAppendPoint(&closing, &trace);
    if (status == 0) status = TraceListAppendTrace(trace, traces);
    // The trace is released only if it did not reach its list. This has to come before the next
    // append, whose failure must free the loop alone.
    if (status < 0) RingFree(&trace);
    if (status == 0) status = TraceListAppendTrace(loop, edgeRings);
    if (status < 0) {
      RingFree(&loop);
      ERR_RETURN(status);
    }
  }
  return 0;
}

// ---- Feature chains --------------------------------------------------------

int32_t MeshTraceFeatureChain(MESH_t* mesh, MESHEDGE_t* start, TRACE_t** trace) {
  if (mesh == nullptr || start == nullptr || trace == nullptr || start->vertA == nullptr || start->vertB == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *trace = nullptr;
  TRACE_t* first = nullptr;
  TRACE_t* second = nullptr;
  int32_t status = WalkFeatureChain(start, &first, &second);
  // Done before the status is looked at, so a failed walk leaves no marks behind either.
  ClearVertexVisits(mesh);
  // A second walk that holds only its start point adds nothing to the first.
  if (status == 0 && RingCount(second) > 1) {
    // Both walks run outwards from the start edge. Reversing the second makes it run towards
    // vertA, where the first begins, so the joined trace keeps a single direction.
    RingReverse(second);
    int32_t pairing = 0;
    double distance = 0.0;
    status = TraceNearestEnds(first, second, &pairing, &distance);
    if (status == 0) status = pairing == 0 ? AppendChain(&second, &first) : AppendChain(&first, &second);
    // If first was put behind second, the joined trace is in second and first is null. Swapping
    // puts the result in first either way and leaves nothing in second for the release below.
    if (status == 0 && first == nullptr) std::swap(first, second);
  }
  RingFree(&second);
  if (status < 0) {
    RingFree(&first);
    ERR_RETURN(status);
  }
  *trace = first;
  return 0;
}

// ---- Check hooks and measures ----------------------------------------------

int32_t MeshTriangleCheck(const MESHTRI_t* triangle) {
  // Passes the check down from triangle to edges to end vertices and stops at the first nonzero
  // status. Null or dead parts are skipped and count as passed.
  if (triangle == nullptr) return 0;
  for (const MESHEDGE_t* edge : {triangle->e0, triangle->e1, triangle->e2}) {
    if (edge == nullptr || !MeshIsLive(edge->flags)) continue;
    const int32_t status = MeshEdgeCheck(edge);
    if (status != 0) return status;
  }
  return 0;
}

int32_t MeshEdgeCheck(const MESHEDGE_t* edge) {
  if (edge == nullptr) return 0;
  for (const MESHVERTEX_t* end : {edge->vertA, edge->vertB}) {
    if (end == nullptr || !MeshIsLive(end->flags)) continue;
    const int32_t status = MeshVertexCheck(end);
    if (status != 0) return status;
  }
  return 0;
}

// The checks on triangles and edges both end here, so as long as this returns 0 they return 0 as
// well.
int32_t MeshVertexCheck(const MESHVERTEX_t* /*vertex*/) { return 0; }

double MeshTetraVolume(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* p3) {
  const POINT3_t d1 = MathSub(*p3, *p0), d2 = MathSub(*p3, *p1), d3 = MathSub(*p3, *p2);
  const auto zero = [](const POINT3_t& d) { return d.x == 0.0 && d.y == 0.0 && d.z == 0.0; };
  if (zero(d1) || zero(d2) || zero(d3)) return 0.0;
  // One sixth of the box spanned by the three vectors to p3; the absolute value makes the corner
  // order irrelevant. With p3 at the origin and the others at 1 on each axis the result is 1/6.
  return std::fabs(MathDot(MathCross(d2, d3), d1)) / 6.0;
}

double MeshTriangleAreaHeron(const POINT3_t* a, const POINT3_t* b, const POINT3_t* c) {
  const double sideA = MathDistance(*a, *b), sideB = MathDistance(*b, *c), sideC = MathDistance(*c, *a);
  const double s = (sideA + sideB + sideC) / 2.0;
  // A factor near zero means the corners are almost in line. Rounding could turn it slightly
  // negative and the root into NaN, so the area is given as 0.
  if (std::fabs(s - sideA) < MESH_HERON_MIN_LENGTH || std::fabs(s - sideB) < MESH_HERON_MIN_LENGTH ||
      std::fabs(s - sideC) < MESH_HERON_MIN_LENGTH) {
    return 0.0;
  }
  // Sides 3, 4 and 5 give s = 6 and the root of 6 * 3 * 2 * 1 = 36, an area of 6.
  return std::sqrt(s * (s - sideA) * (s - sideB) * (s - sideC));
}
