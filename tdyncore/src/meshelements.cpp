/*
 * Edits, checks, measures and searches a triangle mesh whose vertices, edges and triangles sit in
 * three arrays and point at one another. Deleting only sets MESH_REMOVED: the short-edge collapse
 * rewires neighbours and flags records, and the compaction routines later squeeze an array and
 * move the pointers into it through a PositionMap. The chain walks and the marked-vertex search
 * use the visited flag as scratch and clear what they set before returning. Pointers held outside
 * the mesh go stale on compaction, and the routines that rearrange the mesh give it a new stamp.
 */
#include "meshelements.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "alloc.h"
#include "dbgdraw.h"
#include "error.h"
#include "meshadjacency.h"
#include "meshtopology.h"
#include "tracemeasure.h"
#include "tri.h"
#include "uid.h"

namespace {

bool LiveTriangle(const MESHTRI_t* triangle) { return triangle != nullptr && MeshIsLive(triangle->flags); }

POINT3_t Position(const MESHVERTEX_t* vertex) { return POINT3_t{vertex->x, vertex->y, vertex->z}; }

bool Names(const MESHTRI_t* triangle, const MESHEDGE_t* edge) {
  return triangle->e0 == edge || triangle->e1 == edge || triangle->e2 == edge;
}

// The triangle on the other side of the edge, or null on an open edge or when both slots hold the
// same triangle. The caller must know that the triangle is on the edge: for a stranger this
// returns triA.
MESHTRI_t* Across(const MESHEDGE_t* edge, const MESHTRI_t* triangle) {
  MESHTRI_t* other = edge->triA == triangle ? edge->triB : edge->triA;
  return other == triangle ? nullptr : other;
}

MESHVERTEX_t* FarEnd(const MESHEDGE_t* edge, const MESHVERTEX_t* vertex) {
  MESHVERTEX_t* other = nullptr;
  (void)MeshEdgeOtherVertex(edge, vertex, &other);  // both given: cannot fail
  return other;
}

int32_t AppendPointer(RING_t* ring, const void* element) {
  ERR_PASS(RingAppend(ring, &element));
  return 0;
}

// Appends to *ring, creating it first when null.
int32_t AppendPointerTo(RING_t** ring, const void* element) {
  if (*ring == nullptr) ERR_PASS(RingCreate(sizeof(void*), ring));
  ERR_PASS(AppendPointer(*ring, element));
  return 0;
}

void ClearVertexVisits(MESH_t* mesh) {
  for (int32_t k = 0; k < mesh->vertexCount; ++k) MeshClearVisited(&mesh->vertices[k].flags);
}

// True when the pointer addresses a record of the first count records of base.
template <class T>
bool InArray(const T* pointer, const T* base, int32_t count) {
  if (pointer == nullptr || base == nullptr) return false;
  // Compared as integers, because ordering pointers into different arrays is unspecified in C++. A
  // pointer into the middle of a record fails the remainder test, and one just past the end gives
  // index count and is refused.
  const auto address = reinterpret_cast<uintptr_t>(pointer), start = reinterpret_cast<uintptr_t>(base);
  if (address < start) return false;
  const uintptr_t offset = address - start;
  return offset % sizeof(T) == 0 && offset / sizeof(T) < static_cast<uintptr_t>(std::max(count, 0));
}

// ---- Compaction ------------------------------------------------------------

// New positions of the live records of an array: map[k] for record k, -1 for
// a removed one. Owns its block.
class PositionMap {
 public:
  PositionMap() = default;
  PositionMap(const PositionMap&) = delete;
  PositionMap& operator=(const PositionMap&) = delete;
  ~PositionMap() { AllocFree(map_); }

  template <class T>
  int32_t Build(const T* records, int32_t count) {
    // An empty array needs no block. Call this once per object: a second call would lose the first
    // block and go on counting from the old total.
    if (count > 0) {
      map_ = static_cast<int32_t*>(AllocBytes(sizeof(int32_t) * static_cast<size_t>(count)));
      if (map_ == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    count_ = count;
    // Live records are numbered in order, so live, removed, live, live maps to 0, -1, 1, 2 with a
    // live count of 3. A record's new place is never after its old one.
    for (int32_t k = 0; k < count; ++k) map_[k] = MeshIsLive(records[k].flags) ? liveCount_++ : -1;
    return 0;
  }

  int32_t LiveCount() const { return liveCount_; }
  int32_t At(int32_t k) const { return map_[k]; }

  // Where a pointer into the array goes: null for a removed record and for
  // anything that is not a record of the array.
  template <class T>
  T* Moved(T* pointer, T* base) const {
    if (!InArray<T>(pointer, base, count_)) return nullptr;
    const int32_t to = map_[pointer - base];
    return to < 0 ? nullptr : base + to;
  }

 private:
  int32_t* map_ = nullptr;
  int32_t count_ = 0;
  int32_t liveCount_ = 0;
};

// Moves the live records down and zeroes the tail they leave, so that records
// added later start clean.
template <class T>
void MoveDown(T* records, int32_t* count, const PositionMap& map) {
  // Has to run upwards: the target is at or before k, so what gets overwritten has already been
  // moved or was removed. With the map 0, -1, 1, 2, record 2 goes to slot 1, then record 3 to slot
  // 2, and slot 3 is cleared below.
  for (int32_t k = 0; k < *count; ++k) {
    const int32_t to = map.At(k);
    if (to >= 0 && to != k) records[to] = records[k];
  }
  if (*count > map.LiveCount()) {
    std::memset(static_cast<void*>(records + map.LiveCount()), 0,
                sizeof(T) * static_cast<size_t>(*count - map.LiveCount()));
  }
  *count = map.LiveCount();
}

// An edge with one triangle holds it in triA.
void LoneTriangleFirst(MESHEDGE_t* edge) {
  if (edge->triA == nullptr && edge->triB != nullptr) std::swap(edge->triA, edge->triB);
}

// Drops the entries the map removes and moves the others.
void RemapList(MESHVERTEX_t* vertex, MESHEDGE_t* edges, const PositionMap& map) {
  if (vertex->edges == nullptr) return;
  int32_t kept = 0;
  for (int32_t k = 0; k < vertex->edgeCount; ++k) {
    MESHEDGE_t* moved = map.Moved(vertex->edges[k], edges);
    if (moved != nullptr) vertex->edges[kept++] = moved;
  }
  vertex->edgeCount = kept;
}

// Filters by the flags of the edges themselves, so the list must still point at edge records that
// are in place; RemapList works from the map instead.
void DropRemovedEdges(MESHVERTEX_t* vertex) {
  if (vertex->edges == nullptr) return;
  int32_t kept = 0;
  for (int32_t k = 0; k < vertex->edgeCount; ++k) {
    MESHEDGE_t* edge = vertex->edges[k];
    if (edge != nullptr && MeshIsLive(edge->flags)) vertex->edges[kept++] = edge;
  }
  vertex->edgeCount = kept;
}

void RenewStamp(MESH_t* mesh) { mesh->stamp = static_cast<uint32_t>(UidGetNext()); }

// ---- Collapse --------------------------------------------------------------

// A triangle's sides split at one of them: r and s are the first and second
// of the other two.
struct Sides {
  MESHEDGE_t* r = nullptr;
  MESHEDGE_t* s = nullptr;
};

// p must be one of the triangle's sides. The other two come out in the order e0, e1, e2, so p = e1
// gives r = e0 and s = e2. The result must start empty, as a filled r would push both finds into
// s. False when a side is missing or repeated.
bool OtherSides(const MESHTRI_t* triangle, const MESHEDGE_t* p, Sides* sides) {
  for (MESHEDGE_t* edge : {triangle->e0, triangle->e1, triangle->e2}) {
    if (edge == p) continue;
    if (edge == nullptr) return false;
    (sides->r == nullptr ? sides->r : sides->s) = edge;
  }
  return sides->r != nullptr && sides->s != nullptr && sides->r != sides->s;
}

// The edge is live and holds the triangle in a slot.
bool LinkedTo(const MESHEDGE_t* edge, const MESHTRI_t* triangle) {
  return edge != nullptr && MeshIsLive(edge->flags) && (edge->triA == triangle || edge->triB == triangle);
}

bool ShortEdge(const MESHEDGE_t* edge, double tolerance) {
  return MathDistance(Position(edge->vertA), Position(edge->vertB)) < tolerance;
}

// The last short side of a triangle whose three sides are live and hold it.
MESHEDGE_t* LastShortSide(const MESHTRI_t* triangle, double tolerance) {
  // Later hits overwrite earlier ones: with tolerance 0.1 and sides of 0.02, 0.05 and 3, the 0.05
  // side is returned. One unlinked side disqualifies the whole triangle, even after a short side
  // has been found.
  MESHEDGE_t* shortest = nullptr;
  for (MESHEDGE_t* edge : {triangle->e0, triangle->e1, triangle->e2}) {
    if (!LinkedTo(edge, triangle) || edge->vertA == nullptr || edge->vertB == nullptr) return nullptr;
    if (ShortEdge(edge, tolerance)) shortest = edge;
  }
  return shortest;
}

// Null as the new triangle empties the slot. The reordering afterwards keeps a remaining lone
// triangle in triA.
void ReplaceSlot(MESHEDGE_t* edge, const MESHTRI_t* from, MESHTRI_t* to) {
  if (edge->triA == from) {
    edge->triA = to;
  } else if (edge->triB == from) {
    edge->triB = to;
  }
  LoneTriangleFirst(edge);
}

// The triangle goes with p and s; the triangle across s takes r instead.
void CollapseTriangle(MESHTRI_t* triangle, MESHEDGE_t* p, const Sides& sides) {
  p->flags |= MESH_REMOVED;
  triangle->flags |= MESH_REMOVED;
  sides.s->flags |= MESH_REMOVED;
  // Read from the slots, which the flags set above leave untouched. Once p has shrunk to a point,
  // r and s run between the same two vertices, so r can stand in for both: if r lay between this
  // triangle and X, and s between this triangle and N, r ends up between N and X. When s is open,
  // the slot in r is simply emptied.
  MESHTRI_t* neighbour = Across(sides.s, triangle);
  if (neighbour != nullptr) {
    for (MESHEDGE_t** side : {&neighbour->e0, &neighbour->e1, &neighbour->e2}) {
      if (*side == sides.s) *side = sides.r;
    }
  }
  ReplaceSlot(sides.r, triangle, neighbour);
}

// True when the triangle across s already lies on r: the two share two sides
// (a duplicate triangle), and a collapse would leave a triangle on one edge
// twice.
bool Folded(const MESHTRI_t* triangle, const Sides& sides) {
  const MESHTRI_t* neighbour = Across(sides.s, triangle);
  return neighbour != nullptr && Names(neighbour, sides.r);
}

// Removes a triangle without joining its neighbours: its sides let go of it,
// and a side left without any triangle goes too.
void DropTriangle(MESHTRI_t* triangle) {
  triangle->flags |= MESH_REMOVED;
  for (MESHEDGE_t* side : {triangle->e0, triangle->e1, triangle->e2}) {
    if (side == nullptr) continue;
    ReplaceSlot(side, triangle, nullptr);
    if (side->triA == nullptr && side->triB == nullptr) side->flags |= MESH_REMOVED;
  }
}

// Other edges that joined the two welded vertices (beside the collapsed one,
// on edges of three or more triangles) now start and end at the survivor:
// their triangles have lost a corner and go, and so do the edges.
void DropCollapsedAt(const MESHVERTEX_t* vertex) {
  for (int32_t k = 0; k < vertex->edgeCount; ++k) {
    MESHEDGE_t* edge = vertex->edges[k];
    if (edge == nullptr || !MeshIsLive(edge->flags) || edge->vertA != edge->vertB) continue;
    for (MESHTRI_t* triangle : {edge->triA, edge->triB}) {
      if (LiveTriangle(triangle) && Names(triangle, edge)) DropTriangle(triangle);
    }
    edge->flags |= MESH_REMOVED;
  }
}

int32_t CollapseAlong(MESH_t* mesh, MESHTRI_t* triangle, MESHEDGE_t* p) {
  Sides sides;
  // The refusals all come before the weld and return 0 with nothing changed; the caller tells a
  // real collapse by the removed flag on p.
  if (!OtherSides(triangle, p, &sides) || Folded(triangle, sides)) return 0;
  MESHTRI_t* beyond = Across(p, triangle);
  Sides beyondSides;
  if (beyond != nullptr) {
    if (Names(beyond, sides.r) || Names(beyond, sides.s)) return 0;
    const bool linked =
        OtherSides(beyond, p, &beyondSides) && LinkedTo(beyondSides.r, beyond) && LinkedTo(beyondSides.s, beyond);
    // A live triangle across p that is not properly linked stops the
    // collapse; a removed one is left as it is.
    if (!linked && MeshIsLive(beyond->flags)) return 0;
    if (!linked) {
      beyond = nullptr;
    } else if (Folded(beyond, beyondSides)) {
      return 0;
    }
  }
  // The later vertex joins the earlier, so that the sides left name three
  // vertices.
  MESHVERTEX_t* keep = std::min(p->vertA, p->vertB);
  MESHVERTEX_t* gone = std::max(p->vertA, p->vertB);
  // The weld can fail, so it runs before any flag or slot is changed here.
  ERR_PASS(MeshWeldVertexInto(mesh, keep, gone));
  CollapseTriangle(triangle, p, sides);
  if (beyond != nullptr) CollapseTriangle(beyond, p, beyondSides);
  DropCollapsedAt(keep);
  return 0;
}

// ---- Walks -----------------------------------------------------------------

bool TraceClosedWithin(const TRACE_t* trace) {
  // Two points or fewer cannot close, otherwise a first step shorter than the limit would count as
  // a loop. The ring is circular, so the node before the first is the last. Squares are compared
  // to save a root.
  if (RingCount(trace) <= 2) return false;
  const POINT3_t first = TraceVertexPoint(TraceNodeVertex(trace->first));
  const POINT3_t last = TraceVertexPoint(TraceNodeVertex(static_cast<const RINGNODE_t*>(trace->first->prev)));
  const POINT3_t gap = MathSub(last, first);
  return MathDot(gap, gap) < MESH_WALK_CLOSE_DISTANCE * MESH_WALK_CLOSE_DISTANCE;
}

// The feature edge of the vertex's list to the neighbour nearest in z (not
// previous), or null.
MESHVERTEX_t* NearestFeatureNeighbour(const MESHVERTEX_t* vertex, const MESHVERTEX_t* previous) {
  MESHVERTEX_t* best = nullptr;
  double bestDz = 0.0;
  for (int32_t k = 0; k < vertex->edgeCount && vertex->edges != nullptr; ++k) {
    const MESHEDGE_t* edge = vertex->edges[k];
    if (edge == nullptr || MeshEdgeIsFeature(edge) == 0) continue;
    MESHVERTEX_t* far = FarEnd(edge, vertex);
    if (far == nullptr || far == vertex || far == previous) continue;
    const double dz = std::fabs(far->z - vertex->z);
    // The first candidate is taken whatever its distance, and the strict comparison keeps the
    // earlier list entry on a tie: from z = 5, neighbours at 5.5, 4.75 and 5.25 give 0.5, 0.25 and
    // 0.25, and the one at 4.75 is chosen.
    if (best == nullptr || dz < bestDz) {
      best = far;
      bestDz = dz;
    }
  }
  return best;
}

// Steps from vertex to vertex by NearestFeatureNeighbour, which only refuses to turn back to the
// vertex just left, so the visited flags are what end a cycle that misses start. The trace begins
// with the position of start, whichever vertex current is.
int32_t WalkVertexChain(MESHVERTEX_t* start, MESHVERTEX_t* previous, MESHVERTEX_t* current, TRACE_t** trace) {
  while (current->edgeCount > 0) {
    MESHVERTEX_t* next = NearestFeatureNeighbour(current, previous);
    if (next == nullptr) break;
    const POINT3_t startPoint = Position(start), nextPoint = Position(next);
    // Written only once a step exists, so a walk that cannot move leaves the trace null.
    if (*trace == nullptr) ERR_PASS(TraceAppendPoint(&startPoint, trace));
    ERR_PASS(TraceAppendPoint(&nextPoint, trace));
    previous = current;
    // Tested after the point is added, so a chain that comes back to start ends with the start
    // point again. start is not marked visited here, hence its own test.
    if (next == start || TraceClosedWithin(*trace) || MeshIsVisited(next->flags)) break;
    MeshSetVisited(&next->flags);
    current = next;
  }
  return 0;
}

// The end of a shortest-path chain: the end edge, or a vertex at the end.
struct PathEnd {
  const MESHEDGE_t* edge;
  const MESHVERTEX_t* vertex;
};

// The first live feature edge of the vertex's list whose far end is not
// visited.
MESHEDGE_t* FirstUnvisitedFeatureEdge(const MESHVERTEX_t* vertex) {
  for (int32_t k = 0; k < vertex->edgeCount && vertex->edges != nullptr; ++k) {
    MESHEDGE_t* edge = vertex->edges[k];
    if (edge == nullptr || MeshEdgeIsFeature(edge) == 0) continue;
    const MESHVERTEX_t* far = FarEnd(edge, vertex);
    if (far != nullptr && far != vertex && !MeshIsVisited(far->flags)) return edge;
  }
  return nullptr;
}

// One chain of MeshWalkShortestPath from start, first along the given edge.
// stopNearEnd: the first step ends at (or within 1e-7 of) the end vertex.
int32_t WalkPathChain(MESHEDGE_t* firstEdge, MESHVERTEX_t* start, const PathEnd& end, bool stopNearEnd,
                      TRACE_t** trace) {
  const POINT3_t startPoint = Position(start), endPoint = Position(end.vertex);
  MeshSetVisited(&start->flags);
  ERR_PASS(TraceAppendPoint(&startPoint, trace));
  MESHEDGE_t* edge = firstEdge;
  MESHVERTEX_t* at = start;
  for (bool first = true;; first = false) {
    // Arrival is judged by the edge alone: the end vertex is added directly, whichever end of that
    // edge the chain came in by. If the first edge is the end edge, the trace is just start and
    // end.
    if (edge == end.edge) {
      ERR_PASS(TraceAppendPoint(&endPoint, trace));
      return 0;
    }
    MESHVERTEX_t* far = FarEnd(edge, at);
    // A dead end or a return to visited ground also gives 0, with the points so far, so success
    // does not show that the end was reached.
    if (far == nullptr || far == start || MeshIsVisited(far->flags)) return 0;
    const POINT3_t farPoint = Position(far);
    ERR_PASS(TraceAppendPoint(&farPoint, trace));
    if (first && stopNearEnd && (far == end.vertex || MathDistance(farPoint, endPoint) <= MESH_WALK_CLOSE_DISTANCE)) {
      return 0;
    }
    if (TraceClosedWithin(*trace)) return 0;
    MeshSetVisited(&far->flags);
    at = far;
    edge = FirstUnvisitedFeatureEdge(at);
    if (edge == nullptr) return 0;
  }
}

// The first live feature edge of the vertex's list other than the given one.
MESHEDGE_t* OtherFeatureEdge(const MESHVERTEX_t* vertex, const MESHEDGE_t* besides) {
  for (int32_t k = 0; k < vertex->edgeCount && vertex->edges != nullptr; ++k) {
    MESHEDGE_t* edge = vertex->edges[k];
    if (edge != nullptr && edge != besides && MeshEdgeIsFeature(edge) == 1) return edge;
  }
  return nullptr;
}

// ---- Integrity -------------------------------------------------------------

int32_t Broken(const char* message) {
  std::printf("%s", message);
  ERR_RETURN(ERR_BAD_ARGUMENT);
}

bool Lists(const MESHVERTEX_t* vertex, const MESHEDGE_t* edge) {
  for (int32_t k = 0; k < vertex->edgeCount && vertex->edges != nullptr; ++k) {
    if (vertex->edges[k] == edge) return true;
  }
  return false;
}

int32_t CheckVertexLists(const MESH_t* mesh) {
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    const MESHVERTEX_t* vertex = &mesh->vertices[i];
    if (!MeshIsLive(vertex->flags)) continue;
    for (int32_t k = 0; k < vertex->edgeCount; ++k) {
      const MESHEDGE_t* edge = vertex->edges != nullptr ? vertex->edges[k] : nullptr;
      if (!InArray(edge, mesh->edges, mesh->edgeCount)) {
        ERR_PASS(Broken("Serious error, vertex-edge not in edge array \n"));
      }
      if (edge->vertA != vertex && edge->vertB != vertex) {
        ERR_PASS(Broken("Serious error, vertex-edge does not point to vertex\n"));
      }
    }
  }
  return 0;
}

int32_t CheckEdges(const MESH_t* mesh) {
  for (int32_t i = 0; i < mesh->edgeCount; ++i) {
    const MESHEDGE_t* edge = &mesh->edges[i];
    if (!MeshIsLive(edge->flags)) continue;
    for (const MESHVERTEX_t* end : {edge->vertA, edge->vertB}) {
      if (!InArray(end, mesh->vertices, mesh->vertexCount)) {
        ERR_PASS(Broken("Serious error, edge-vertex not in vertex array \n"));
      }
      if (!Lists(end, edge)) ERR_PASS(Broken("Serious error, edge-vertex does not point to edge\n"));
    }
    for (const MESHTRI_t* triangle : {edge->triA, edge->triB}) {
      // An empty slot is legal: it is the open side of a border edge.
      if (triangle == nullptr) continue;
      if (!InArray(triangle, mesh->triangles, mesh->triangleCount)) {
        ERR_PASS(Broken("Serious error, edge-polygon not in polygon array \n"));
      }
      if (!Names(triangle, edge)) ERR_PASS(Broken("Serious error, edge-polygon does not point to edge\n"));
    }
  }
  return 0;
}

int32_t CheckTriangles(MESH_t* mesh) {
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    MESHTRI_t* triangle = &mesh->triangles[i];
    if (!MeshIsLive(triangle->flags)) continue;
    const MESHEDGE_t* sides[3] = {triangle->e0, triangle->e1, triangle->e2};
    for (const MESHEDGE_t* side : sides) {
      if (!InArray(side, mesh->edges, mesh->edgeCount)) {
        ERR_PASS(Broken("Serious error, poly-edge not in edge array \n"));
      }
    }
    MESHVERTEX_t* corners[MESH_TRI_VERTEX_SET_MAX];
    int32_t count = 0;
    ERR_PASS(MeshTriangleGetVertexSet(triangle, corners, &count));
    // A triangle with too few or too many corners is flagged as removed instead of failing the
    // check, which is why the mesh is not const here. Its sides are still tested below.
    if (count != 3) {
      std::printf("Serious error, poly does not have 3 vertices \n");
      triangle->flags |= MESH_REMOVED;
    }
    for (const MESHEDGE_t* side : sides) {
      if (side->triA != triangle && side->triB != triangle) {
        ERR_PASS(Broken("Serious error, polygon-edge does not point to polygon\n"));
      }
    }
  }
  return 0;
}

bool IsWordSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// ---- Queries -----------------------------------------------------------------

int32_t MeshFindEdge(const MESHVERTEX_t* a, const MESHVERTEX_t* b, MESHEDGE_t* const* threeEdges, MESHEDGE_t** edge) {
  if (a == nullptr || b == nullptr || edge == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *edge = nullptr;
  const auto joins = [a, b](const MESHEDGE_t* candidate) {
    return candidate != nullptr &&
           ((candidate->vertA == a && candidate->vertB == b) || (candidate->vertA == b && candidate->vertB == a));
  };
  // Given three edges, only these are searched, and removed ones count too; the vertex lists are
  // not tried afterwards. Finding nothing still returns 0, with a null edge.
  if (threeEdges != nullptr) {
    for (int32_t k = 0; k < 3; ++k) {
      if (joins(threeEdges[k])) {
        *edge = threeEdges[k];
        return 0;
      }
    }
    return 0;
  }
  // An edge is listed at both of its ends, so searching the shorter list is enough: with 40
  // entries at a and 6 at b, only the 6 are read.
  const MESHVERTEX_t* fewer = b->edgeCount < a->edgeCount ? b : a;
  for (int32_t k = 0; k < fewer->edgeCount && fewer->edges != nullptr; ++k) {
    MESHEDGE_t* candidate = fewer->edges[k];
    if (joins(candidate) && MeshIsLive(candidate->flags)) {
      *edge = candidate;
      return 0;
    }
  }
  return 0;
}

// Unlike Across, this refuses a triangle that is not on the edge. On an open edge the answer is
// null with status 0, so callers must test the pointer as well.
int32_t MeshEdgeOtherTriangle(const MESHTRI_t* triangle, const MESHEDGE_t* edge, MESHTRI_t** other) {
  if (triangle == nullptr || edge == nullptr || other == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *other = nullptr;
  if (edge->triA == triangle) {
    *other = edge->triB;
  } else if (edge->triB == triangle) {
    *other = edge->triA;
  } else {
    ERR_RETURN(ERR_FAILED);
  }
  return 0;
}

int32_t MeshVertexGetNormal(const MESHVERTEX_t* vertex, POINT3_t* normal) {
  if (vertex == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (normal == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t sum{0, 0, 0};
  for (int32_t k = 0; k < vertex->edgeCount && vertex->edges != nullptr; ++k) {
    const MESHEDGE_t* edge = vertex->edges[k];
    if (edge == nullptr || !MeshIsLive(edge->flags)) continue;
    // A triangle at this vertex has two sides here, so its normal is added twice; that holds for
    // its neighbours too, and the final scaling removes the factor. No weight for area or angle is
    // applied.
    for (const MESHTRI_t* triangle : {edge->triA, edge->triB}) {
      if (LiveTriangle(triangle)) sum = MathAdd(sum, triangle->normal);
    }
  }
  // Opposed normals can cancel out; such a sum is returned unscaled, with status 0, so the result
  // is not always a unit vector.
  const double length = MathLength(sum);
  *normal = length > MATH_ZERO ? MathScale(sum, 1.0 / length) : sum;
  return 0;
}

int32_t MeshEdgeClassifyFlatBorder(const MESHEDGE_t* edge, int32_t* side) {
  // A result of 1 means that the side was written, 0 that it was left alone, as for null arguments
  // and a visited edge.
  if (edge == nullptr || side == nullptr || MeshIsVisited(edge->flags)) return 0;
  const auto flat = [](const MESHTRI_t* triangle) {
    return triangle != nullptr && std::fabs(triangle->normal.z) >= MESH_FLAT_NORMAL_Z;
  };
  // The flat triangle stands alone (1), is the higher (1) or the lower (2).
  const auto classify = [side](const MESHTRI_t* flatOne, const MESHTRI_t* other) {
    if (other == nullptr) {
      *side = 1;
      return 1;
    }
    POINT3_t flatCentre, otherCentre;
    // With the flat triangle's centroid at z = 10, a neighbour at 7 gives 1 and one at 12 gives 2;
    // equal heights also give 2. A centroid that cannot be computed leaves the edge unclassified.
    if (MeshTriangleGetCentroid(flatOne, &flatCentre) < 0 || MeshTriangleGetCentroid(other, &otherCentre) < 0) {
      return 0;
    }
    *side = otherCentre.z < flatCentre.z ? 1 : 2;
    return 1;
  };
  const MESHTRI_t* a = edge->triA;
  const MESHTRI_t* b = edge->triB;
  if (flat(a) && !flat(b)) return classify(a, b);
  if (flat(b) && !flat(a)) return classify(b, a);
  return 0;
}

int32_t MeshFindNearestTriangle(const MESH_t* mesh, const POINT3_t* point, POINT3_t* closest, MESHTRI_t** triangle,
                                double* distance) {
  if (mesh == nullptr || point == nullptr || closest == nullptr || triangle == nullptr || distance == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *closest = POINT3_t{0, 0, 0};
  *triangle = nullptr;
  *distance = DBL_MAX;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t* candidate = &mesh->triangles[k];
    if (!MeshIsLive(candidate->flags)) continue;
    double d = DBL_MAX;
    POINT3_t foot{0, 0, 0};
    ERR_PASS(TriClosestPointMesh(candidate, point, &d, &foot));
    if (d < *distance) {
      *distance = d;
      *closest = foot;
      *triangle = candidate;
    }
  }
  // Reached when no live triangle gave a distance below DBL_MAX, as in an empty mesh; the outputs
  // then hold their reset values.
  if (*triangle == nullptr) ERR_RETURN(ERR_FAILED);
  return 0;
}

int32_t MeshSelectTriangles(const MESH_t* mesh, int32_t bits, double a, double b, double c, double d, RING_t** out) {
  if (mesh == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  RING_t* selected = nullptr;
  int32_t status = 0;
  for (int32_t k = 0; k < mesh->triangleCount && status == 0; ++k) {
    MESHTRI_t* triangle = &mesh->triangles[k];
    if (!MeshIsLive(triangle->flags)) continue;
    // The tests run in turn until one hits, so a triangle that meets several criteria is still
    // added once. Mind the letters: c goes with the edge ratio and d with the wide angle.
    int32_t hit = 0;
    if (bits & MESH_SELECT_SHORT_EDGE) status = TriFindEdgesShorterThan(a, triangle, &hit, nullptr);
    if (status == 0 && !hit && (bits & MESH_SELECT_LONG_EDGE)) {
      status = TriFindEdgesLongerThan(b, triangle, &hit, nullptr);
    }
    if (status == 0 && !hit && (bits & MESH_SELECT_WIDE_ANGLE)) {
      status = TriFindWideAngle(d, triangle, &hit, nullptr, nullptr);
    }
    if (status == 0 && !hit && (bits & MESH_SELECT_EDGE_RATIO)) {
      status = TriFindEdgeRatio(c, triangle, &hit, nullptr, nullptr);
    }
    if (status == 0 && hit) status = AppendPointerTo(&selected, triangle);
  }
  // Only the ring is freed, as it holds pointers to triangles that the mesh owns. When nothing is
  // selected the result is 0 with a null ring.
  if (status < 0) {
    RingFree(&selected);
    ERR_RETURN(status);
  }
  *out = selected;
  return 0;
}

// The caller must have set the visited flag on the wanted vertices: a triangle is taken when all
// three corners carry it. Triangles are reached through the edge lists of the vertices in the
// ring, so one with no corner there is missed.
int32_t MeshTrianglesOfMarkedVertices(RING_t* const* vertices, RING_t** out) {
  if (vertices == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  RING_t* found = nullptr;
  int32_t status = 0;
  RingForEachPtr<MESHVERTEX_t>(*vertices, [&](const MESHVERTEX_t* vertex) {
    for (int32_t k = 0; status == 0 && vertex != nullptr && k < vertex->edgeCount && vertex->edges != nullptr; ++k) {
      const MESHEDGE_t* edge = vertex->edges[k];
      if (edge == nullptr || !MeshIsLive(edge->flags)) continue;
      for (MESHTRI_t* triangle : {edge->triA, edge->triB}) {
        if (status < 0 || !LiveTriangle(triangle) || MeshIsVisited(triangle->flags)) continue;
        MESHVERTEX_t* corners[MESH_TRI_VERTEX_SET_MAX];
        int32_t count = 0;
        status = MeshTriangleGetVertexSet(triangle, corners, &count);
        if (status < 0 || count != 3) continue;
        if (!MeshIsVisited(corners[0]->flags) || !MeshIsVisited(corners[1]->flags) || !MeshIsVisited(corners[2]->flags))
          continue;
        status = AppendPointerTo(&found, triangle);
        // The triangle's own flag prevents duplicates, as it is met again through its other sides
        // and corners. Marking only after a successful append means that the ring names exactly
        // the triangles to clear.
        if (status == 0) MeshSetVisited(&triangle->flags);
      }
    }
  });
  // Comes before the status test so that the marks go on failure too.
  if (found != nullptr) (void)MeshTriangleListSetVisited(found, 0);  // a ring: cannot fail
  if (status < 0) {
    RingFree(&found);
    ERR_RETURN(status);
  }
  *out = found;
  return 0;
}

void MeshVertexRanges(const MESH_t* mesh, MeshVertexMeasure measure, double* min1, double* min2, double* max1,
                      double* max2) {
  if (mesh == nullptr || measure == nullptr || min1 == nullptr || min2 == nullptr || max1 == nullptr ||
      max2 == nullptr) {
    return;
  }
  // Removed vertices are measured as well. The four limits are widened, not reset, so the caller
  // seeds them: a minimum of 0 on entry stays 0 for values from 3 to 7. fmin and fmax pass over a
  // NaN.
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    double value1 = 0.0, value2 = 0.0;
    measure(&mesh->vertices[k], &value1, &value2);
    *min1 = std::fmin(*min1, value1);
    *max1 = std::fmax(*max1, value1);
    *min2 = std::fmin(*min2, value2);
    *max2 = std::fmax(*max2, value2);
  }
}

// ---- Maintenance -------------------------------------------------------------

int32_t MeshFlipTriangles(MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t& triangle = mesh->triangles[k];
    if (!MeshIsLive(triangle.flags)) continue;
    triangle.normal = MathScale(triangle.normal, -1.0);
    // Exchanging two sides turns the cycle e0, e1, e2 into e1, e0, e2, which runs the other way,
    // so the winding read from the sides goes on agreeing with the turned normal.
    std::swap(triangle.e0, triangle.e1);
  }
  RenewStamp(mesh);
  return 0;
}

void MeshClearWorkFlags(MESH_t* mesh) {
  if (mesh == nullptr) return;
  // The extra bit differs by kind of record: 0x4 for triangles, 0x80 for vertices, 0x20 for edges.
  // Removed records are cleared too.
  for (int32_t k = 0; k < mesh->triangleCount; ++k) mesh->triangles[k].flags &= ~uint32_t{MESH_VISITED | 0x4};
  for (int32_t k = 0; k < mesh->vertexCount; ++k) mesh->vertices[k].flags &= ~uint32_t{MESH_VISITED | 0x80};
  for (int32_t k = 0; k < mesh->edgeCount; ++k) mesh->edges[k].flags &= ~uint32_t{MESH_VISITED | 0x20};
}

int32_t MeshCompactTriangles(MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  PositionMap map;
  ERR_PASS(map.Build(mesh->triangles, mesh->triangleCount));
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    MESHEDGE_t& edge = mesh->edges[k];
    edge.triA = map.Moved(edge.triA, mesh->triangles);
    edge.triB = map.Moved(edge.triB, mesh->triangles);
    LoneTriangleFirst(&edge);
  }
  MoveDown(mesh->triangles, &mesh->triangleCount, map);
  RenewStamp(mesh);
  return 0;
}

int32_t MeshCompactEdges(MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  PositionMap map;
  ERR_PASS(map.Build(mesh->edges, mesh->edgeCount));
  // A triangle on a removed edge cannot stay: decided while the pointers
  // still name the records they were made for.
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t& triangle = mesh->triangles[k];
    if (!MeshIsLive(triangle.flags)) continue;
    // Only flagged here: the triangle's record stays until MeshCompactTriangles runs, although its
    // pointer to the removed edge becomes null below.
    for (const MESHEDGE_t* side : {triangle.e0, triangle.e1, triangle.e2}) {
      if (side != nullptr && !MeshIsLive(side->flags)) triangle.flags |= MESH_REMOVED;
    }
  }
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    const MESHEDGE_t& edge = mesh->edges[k];
    if (!MeshIsLive(edge.flags)) continue;
    for (const MESHVERTEX_t* end : {edge.vertA, edge.vertB}) {
      if (end != nullptr && !MeshIsLive(end->flags)) std::printf("Ha! bad vertex found\n");
    }
  }
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t& triangle = mesh->triangles[k];
    triangle.e0 = map.Moved(triangle.e0, mesh->edges);
    triangle.e1 = map.Moved(triangle.e1, mesh->edges);
    triangle.e2 = map.Moved(triangle.e2, mesh->edges);
  }
  for (int32_t k = 0; k < mesh->vertexCount; ++k) RemapList(&mesh->vertices[k], mesh->edges, map);
  // Comes last, because the tests above read edge flags through the old pointers, which after the
  // move could name other records.
  MoveDown(mesh->edges, &mesh->edgeCount, map);
  RenewStamp(mesh);
  return 0;
}

int32_t MeshCompactVertices(MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  PositionMap map;
  ERR_PASS(map.Build(mesh->vertices, mesh->vertexCount));
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    MESHVERTEX_t& vertex = mesh->vertices[k];
    if (MeshIsLive(vertex.flags)) {
      DropRemovedEdges(&vertex);
    } else if (vertex.flags & MESH_VERTEX_OWN_LIST) {
      // Freed before the move, which overwrites or clears this record and would lose the block. A
      // live vertex's list travels with its record: the pointer is copied, and the old slot is
      // overwritten or zeroed.
      AllocFree(vertex.edges);
      vertex.edges = nullptr;
      vertex.edgeCount = 0;
      vertex.flags &= ~uint32_t{MESH_VERTEX_OWN_LIST};
    }
  }
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    MESHEDGE_t& edge = mesh->edges[k];
    edge.vertA = map.Moved(edge.vertA, mesh->vertices);
    edge.vertB = map.Moved(edge.vertB, mesh->vertices);
  }
  MoveDown(mesh->vertices, &mesh->vertexCount, map);
  RenewStamp(mesh);
  return 0;
}

int32_t MeshCollapseShortEdges(double tolerance, MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  bool changed = false;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t* triangle = &mesh->triangles[k];
    MESHEDGE_t* p = LastShortSide(triangle, tolerance);
    if (p == nullptr) continue;
    ERR_PASS(CollapseAlong(mesh, triangle, p));
    // A refused collapse also returns 0, so the flag on p tells whether anything happened. One
    // pass makes at most one collapse per triangle visited, and removed records stay in the arrays
    // until compaction.
    changed = changed || !MeshIsLive(p->flags);
  }
  if (changed) RenewStamp(mesh);
  return 0;
}

// ---- Walks -------------------------------------------------------------------

int32_t MeshWalkVertexChain(MESH_t* mesh, MESHVERTEX_t* start, MESHVERTEX_t* previous, MESHVERTEX_t* current,
                            TRACE_t** trace) {
  if (mesh == nullptr || start == nullptr || current == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *trace = nullptr;
  TRACE_t* chain = nullptr;
  const int32_t status = WalkVertexChain(start, previous, current, &chain);
  // Clears the flag on all vertices, including marks the caller had set, which until then acted as
  // stops for the walk. Runs on failure too.
  ClearVertexVisits(mesh);
  if (status < 0) {
    RingFree(&chain);
    ERR_RETURN(status);
  }
  *trace = chain;
  return 0;
}

int32_t MeshWalkShortestPath(MESH_t* mesh, MESHEDGE_t* startEdge, MESHVERTEX_t* startVertex, MESHEDGE_t* endEdge,
                             MESHVERTEX_t* endVertex, TRACE_t** trace) {
  if (mesh == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *trace = nullptr;
  // Identical ends give 0 and a null trace. This comes before the null tests, so two all-null ends
  // pass as well.
  if (startEdge == endEdge && startVertex == endVertex) return 0;
  if (startEdge == nullptr || startVertex == nullptr || endEdge == nullptr || endVertex == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const PathEnd end{endEdge, endVertex};
  TRACE_t* first = nullptr;
  TRACE_t* second = nullptr;
  int32_t status = WalkPathChain(startEdge, startVertex, end, false, &first);
  // Without this the marks of the first chain would cut the second short.
  ClearVertexVisits(mesh);
  MESHEDGE_t* other = OtherFeatureEdge(startVertex, startEdge);
  if (status == 0 && other != nullptr) {
    status = WalkPathChain(other, startVertex, end, true, &second);
    ClearVertexVisits(mesh);
  }
  if (status == 0 && second != nullptr) {
    double firstLength = 0.0, secondLength = 0.0;
    status = TraceLength(first, &firstLength);
    if (status == 0) status = TraceLength(second, &secondLength);
    // A tie goes to the second chain. With lengths 8.0 and 5.5 the traces are exchanged, so the
    // 8.0 one is freed below and the 5.5 one returned.
    if (status == 0 && secondLength <= firstLength) std::swap(first, second);
  }
  RingFree(&second);
  if (status < 0) {
    RingFree(&first);
    ERR_RETURN(status);
  }
  *trace = first;
  return 0;
}

// ---- Checks and measures ------------------------------------------------------

int32_t MeshCheckIntegrity(MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(CheckVertexLists(mesh));
  ERR_PASS(CheckEdges(mesh));
  ERR_PASS(CheckTriangles(mesh));
  return 0;
}

int32_t MeshDrawDegenerateEdges(const MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    const MESHEDGE_t& edge = mesh->edges[k];
    if (!MeshIsLive(edge.flags) || edge.vertA == nullptr || edge.vertB == nullptr) continue;
    const POINT3_t a = Position(edge.vertA);
    if (edge.vertA == edge.vertB || MathDistance(a, Position(edge.vertB)) < MATH_ZERO) DbgDrawPointPlain(&a);
  }
  return 0;
}

int32_t ArrayReportDuplicates(const ARRAY_t* array) {
  // The compared key is bytes 8 to 23 of an element, so arrays with elements under 24 bytes are
  // passed over and the first 8 bytes play no part. The match is bitwise: the doubles 0.0 and -0.0
  // would differ.
  constexpr size_t kKeyOffset = 8, kKeySize = 16;
  if (array == nullptr || array->data == nullptr || array->elementSize < static_cast<int32_t>(kKeyOffset + kKeySize)) {
    return 0;
  }
  const auto* bytes = static_cast<const unsigned char*>(array->data);
  const size_t size = static_cast<size_t>(array->elementSize);
  for (int32_t i = 0; i < array->count; ++i) {
    // One line is printed per equal pair, so three equal elements print three. The work grows with
    // the square of the count.
    for (int32_t j = i + 1; j < array->count; ++j) {
      if (std::memcmp(bytes + i * size + kKeyOffset, bytes + j * size + kKeyOffset, kKeySize) == 0) {
        std::printf("Duplicate elements found\n");
      }
    }
  }
  return 0;
}

int32_t MeshCountStlFacets(FILE* file, int32_t* count) {
  if (file == nullptr || count == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = 0;
  char word[MESH_STL_WORD_MAX + 1];
  int32_t length = 0;
  const auto endWord = [&]() {
    word[length] = '\0';
    if (std::strcmp(word, "OUTER") == 0 || std::strcmp(word, "outer") == 0) ++*count;
    length = 0;
  };
  // In ASCII STL each facet has one "outer loop" line, so counting that word counts facets. c
  // stays an int so that EOF differs from a 0xFF byte. Reading starts at the file's current
  // position.
  for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
    if (IsWordSpace(c)) {
      if (length > 0) endWord();
    } else if (length < MESH_STL_WORD_MAX) {
      // Characters beyond the limit are dropped, so an overlong word is compared by its beginning
      // and cannot overrun the buffer.
      word[length++] = static_cast<char>(c);
    }
  }
  if (length > 0) endWord();
  return 0;
}

int32_t MeshGetVolume(const MESH_t* mesh, double* volume) {
  if (mesh == nullptr || volume == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t closed = 0;
  ERR_PASS(MeshIsClosed(mesh, &closed));
  if (!closed) ERR_RETURN(ERR_BAD_ARGUMENT);
  double sixfold = 0.0;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    const MESHTRI_t& triangle = mesh->triangles[k];
    if (!MeshIsLive(triangle.flags)) continue;
    MESHVERTEX_t* v[3];
    ERR_PASS(MeshTriangleGetVertices(&triangle, v));
    // Six times the signed volume of the tetrahedron from the origin to this triangle; on a closed
    // surface the parts outside the body cancel. For a body with corners (0,0,0), (1,0,0), (0,1,0)
    // and (0,0,1) only the slanted triangle adds anything: (1,0,0) dotted with (0,1,0) x (0,0,1)
    // is 1, giving a volume of 1/6.
    sixfold += MathDot(Position(v[0]), MathCross(Position(v[1]), Position(v[2])));
  }
  *volume = sixfold / 6.0;
  // Negative when the triangles wind inwards; the caller still gets the negative value along with
  // the error.
  if (*volume < 0.0) ERR_RETURN(ERR_FAILED);
  return 0;
}
