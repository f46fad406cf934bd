/*
 * Gives connected triangles one consistent winding, with normals to match. A pass clears the visit
 * marks, then repeatedly picks an unvisited seed, orients it and floods outward across shared
 * edges until no live triangle is unvisited. The visit mark means that a triangle is settled, and
 * its neighbours must then fit themselves to it. For each edge slot orientScratch holds 0 when the
 * triangle runs from vertA to vertB and 1 when it runs back. Separate functions flip one triangle,
 * count edges whose two normals disagree, and rebuild a whole mesh with reversed winding.
 */
#include "meshorient.h"

#include <cfloat>
#include <cmath>
#include <utility>

#include "array.h"
#include "cv.h"
#include "error.h"
#include "meshadjacency.h"
#include "meshfaceset.h"

namespace {

// Points closer than this are one vertex of a chain, and normal components
// smaller than this count as zero (lengths).
constexpr double kOrientCoincident = 1e-14;
constexpr int32_t kArrayGrowBy = 10;

MESHEDGE_t** EdgeSlot(MESHTRI_t* triangle, int32_t k) {
  return k == 0 ? &triangle->e0 : (k == 1 ? &triangle->e1 : &triangle->e2);
}

// The triangle across the edge; null when the triangle holds neither slot.
MESHTRI_t* AcrossEdge(const MESHEDGE_t* edge, const MESHTRI_t* triangle) {
  if (edge->triA == triangle) return edge->triB;
  if (edge->triB == triangle) return edge->triA;
  return nullptr;
}

// Compares positions, not records, so edges that end in separate but coincident vertices still
// join into a chain.
bool Near(const MESHVERTEX_t* a, const MESHVERTEX_t* b) {
  return MathDistance(MeshVertexPosition(a), MeshVertexPosition(b)) <= kOrientCoincident;
}

bool Touches(const MESHEDGE_t* edge, const MESHVERTEX_t* vertex) {
  return Near(edge->vertA, vertex) || Near(edge->vertB, vertex);
}

// The neighbour's direction word for the edge it shares; 0 when not found.
int32_t DirectionOf(const MESHTRI_t* triangle, const MESHEDGE_t* edge) {
  if (triangle->e0 == edge) return triangle->orientScratch[0];
  if (triangle->e1 == edge) return triangle->orientScratch[1];
  if (triangle->e2 == edge) return triangle->orientScratch[2];
  return 0;
}

// A visited neighbour has already fixed its direction along this edge, so swapping the edge's ends
// now would turn that neighbour's winding around.
bool IsLocked(const MESHEDGE_t* edge, const MESHTRI_t* triangle) {
  const MESHTRI_t* other = AcrossEdge(edge, triangle);
  return other != nullptr && MeshIsVisited(other->flags);
}

// Reorders the edges into a chain from edge a: e0 = that edge, e1 the edge
// leaving its end r, e2 the rest; unlocked edges are turned to run along it.
void ChainEdges(MESHTRI_t* triangle, int32_t a, const bool locked[3]) {
  // Example with nothing locked and a = 0: edges (P,Q), (R,P), (R,Q) give r = Q. The second edge
  // does not touch Q, so the third comes next and is turned to (Q,R); f is R, and (R,P) already
  // leaves it. The chain runs P, Q, R, P.
  MESHEDGE_t* first = *EdgeSlot(triangle, a);
  const int32_t nextIndex = (a + 1) % 3;
  const int32_t thirdIndex = (a + 2) % 3;
  // A locked edge runs from vertA to vertB for the settled neighbour, so this triangle runs it
  // backwards and arrives at vertA.
  const MESHVERTEX_t* r = locked[a] ? first->vertA : first->vertB;
  const bool nextTouches = Touches(*EdgeSlot(triangle, nextIndex), r);
  const int32_t n = nextTouches ? nextIndex : thirdIndex;
  const int32_t l = nextTouches ? thirdIndex : nextIndex;
  MESHEDGE_t* next = *EdgeSlot(triangle, n);
  MESHEDGE_t* last = *EdgeSlot(triangle, l);
  if (!locked[n] && Near(next->vertB, r)) std::swap(next->vertA, next->vertB);
  // A locked edge may still point towards r, so the far end is found by position rather than taken
  // as vertB.
  const MESHVERTEX_t* f = Near(next->vertA, r) ? next->vertB : next->vertA;
  if (!locked[l] && Near(last->vertB, f)) std::swap(last->vertA, last->vertB);
  triangle->e0 = first;
  triangle->e1 = next;
  triangle->e2 = last;
}

POINT3_t UnitOrZero(POINT3_t v) {
  // A zero-length side becomes a zero vector instead of a division by zero; the cross product is
  // then zero and the caller sees a degenerate triangle.
  const double length = MathLength(v);
  return length > 0.0 ? MathScale(v, 1.0 / length) : POINT3_t{0.0, 0.0, 0.0};
}

// The normal from the chain's first edge and the end of the second, both as
// the triangle runs along them.
void NormalFromChain(MESHTRI_t* triangle) {
  const MESHEDGE_t* e0 = triangle->e0;
  const MESHEDGE_t* e1 = triangle->e1;
  const bool reversed0 = triangle->orientScratch[0] == 1;
  const POINT3_t g = MeshVertexPosition(reversed0 ? e0->vertB : e0->vertA);
  const POINT3_t h = MeshVertexPosition(reversed0 ? e0->vertA : e0->vertB);
  const POINT3_t b = MeshVertexPosition(triangle->orientScratch[1] == 1 ? e1->vertA : e1->vertB);
  const POINT3_t n = MathCross(UnitOrZero(MathSub(h, g)), UnitOrZero(MathSub(b, g)));
  const double length = MathLength(n);
  // A degenerate triangle keeps the normal it had.
  if (length > 0.0) triangle->normal = MathScale(n, 1.0 / length);
}

// Marks left from earlier work would lock edges and hide triangles from the seed search, so they
// must go before the first seed is picked.
void ClearPass(MESH_t* mesh) {
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t& triangle = mesh->triangles[k];
    if (!MeshIsLive(triangle.flags)) continue;
    triangle.orientScratch[0] = triangle.orientScratch[1] = triangle.orientScratch[2] = 0;
    MeshClearVisited(&triangle.flags);
  }
}

// The next seed: the top rule for a closed mesh, falling back to the first
// unvisited triangle when only vertical ones are left; null when done.
MESHTRI_t* NextSeed(MESH_t* mesh, bool closed, bool* fromTop) {
  MESHTRI_t* seed = nullptr;
  *fromTop = closed && MeshOrientFindTopSeed(mesh, &seed) == 0;
  return *fromTop ? seed : MeshOrientFindFirstSeed(mesh);
}

const POINT3_t kUp{0.0, 0.0, 1.0};

}  // namespace

// Fits one triangle to its settled neighbours: the chain starts at the first locked edge, or at e0
// when none is locked, and that edge sets the winding. The flags in locked follow the slots as
// they were before ChainEdges reorders them.
void MeshOrientTriangle(MESHTRI_t* triangle) {
  if (triangle == nullptr || !MeshIsLive(triangle->flags)) return;
  bool locked[3];
  int32_t a = -1;
  for (int32_t k = 0; k < 3; ++k) {
    locked[k] = IsLocked(*EdgeSlot(triangle, k), triangle);
    if (locked[k] && a < 0) a = k;
  }
  ChainEdges(triangle, a < 0 ? 0 : a, locked);
  // The chain moved the edges: which of them are locked is asked again.
  for (int32_t k = 0; k < 3; ++k) {
    const MESHEDGE_t* edge = *EdgeSlot(triangle, k);
    const MESHTRI_t* other = AcrossEdge(edge, triangle);
    const bool edgeLocked = other != nullptr && MeshIsVisited(other->flags);
    // Two triangles that agree run their shared edge in opposite directions, so a neighbour's 0
    // becomes 1 here. An unlocked edge was turned to suit the chain and gets 0.
    triangle->orientScratch[k] = edgeLocked ? 1 - DirectionOf(other, edge) : 0;
  }
  // Must follow the direction words, which decide the end of each edge that is read.
  NormalFromChain(triangle);
  MeshSetVisited(&triangle->flags);
}

// Spreads breadth first from a seed that MeshOrientTriangle has already settled; an unmarked seed
// is dropped from the queue and nothing is oriented.
int32_t MeshOrientFlood(MESHTRI_t* seed) {
  if (seed == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  RingPtr queue;
  if (RingCreate(sizeof(MESHTRI_t*), OwnedOut(queue)) < 0) ERR_RETURN(ERR_FAILED);
  ERR_PASS(RingAppend(queue.get(), &seed));
  while (queue->first != nullptr) {
    // The pointer is copied out before its node is recycled.
    MESHTRI_t* current = *static_cast<MESHTRI_t**>(queue->first->data);
    (void)RingRecycleNode(queue->first, queue.get());  // cannot fail for a live ring
    if (!MeshIsVisited(current->flags)) continue;
    for (int32_t k = 0; k < 3; ++k) {
      MESHTRI_t* other = AcrossEdge(*EdgeSlot(current, k), current);
      if (other == nullptr || !MeshIsLive(other->flags) || MeshIsVisited(other->flags)) continue;
      // Orienting also marks the triangle, so it cannot enter the queue again through another
      // neighbour.
      MeshOrientTriangle(other);
      ERR_PASS(RingAppend(queue.get(), &other));
    }
  }
  return 0;
}

MESHTRI_t* MeshOrientFindFirstSeed(MESH_t* mesh) {
  if (mesh == nullptr) return nullptr;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t& triangle = mesh->triangles[k];
    if (MeshIsLive(triangle.flags) && !MeshIsVisited(triangle.flags)) return &triangle;
  }
  return nullptr;
}

// Picks the unvisited triangle whose lowest corner is highest, and among equals the one reaching
// higher: with lowest and highest z of (0,5), (3,4) and (3,6) the third wins. On a closed mesh
// such a triangle is taken to have its outside facing up, which gives the flood a known direction.
int32_t MeshOrientFindTopSeed(MESH_t* mesh, MESHTRI_t** seed) {
  if (mesh == nullptr || seed == nullptr) return ERR_BAD_ARGUMENT;
  *seed = nullptr;
  if (mesh->triangleCount < 1) return ERR_FAILED;
  double low = -DBL_MAX;
  double high = -DBL_MAX;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t& triangle = mesh->triangles[k];
    if (!MeshIsLive(triangle.flags) || MeshIsVisited(triangle.flags)) continue;
    MESHVERTEX_t* corners[3];
    if (MeshTriangleGetVertices(&triangle, corners) < 0) continue;
    const double lo = std::fmin(corners[0]->z, std::fmin(corners[1]->z, corners[2]->z));
    const double hi = std::fmax(corners[0]->z, std::fmax(corners[1]->z, corners[2]->z));
    if (!(lo > low || (std::fabs(lo - low) < kOrientCoincident && hi > high))) continue;
    // The record moves even when the seed does not: a vertical triangle at (4,5) after a tilted
    // one at (2,3) leaves the tilted one as seed.
    low = lo;
    high = hi;
    // A vertical triangle raises the record but cannot say which way is out.
    if (std::fabs(triangle.normal.z) > kOrientCoincident) *seed = &triangle;
  }
  if (*seed == nullptr) return ERR_FAILED;
  if (MeshTriangleFacesDirection(*seed, &kUp) == 0) (void)MeshTriangleFlip(*seed);  // not null here
  return 0;
}

int32_t MeshOrientTriangles(MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ClearPass(mesh);
  int32_t closedFlag = 0;
  ERR_PASS(MeshIsClosed(mesh, &closedFlag));
  const bool closed = closedFlag != 0;
  bool fromTop = false;
  // Each round marks at least its live seed, so the loop ends. A mesh in several separate pieces
  // takes at least one round for each.
  for (MESHTRI_t* seed = NextSeed(mesh, closed, &fromTop); seed != nullptr; seed = NextSeed(mesh, closed, &fromTop)) {
    MeshOrientTriangle(seed);
    // MeshOrientTriangle winds a free seed by the stored direction of e0, which can undo the
    // upward turn, so it is checked again. The flip must come before the flood, because the
    // neighbours take their direction from the seed's edges.
    if (fromTop && MeshTriangleFacesDirection(seed, &kUp) == 0) ERR_PASS(MeshTriangleFlip(seed));
    ERR_PASS(MeshOrientFlood(seed));
  }
  return 0;
}

// The edges are shared, so swapping their ends also changes what the neighbours see, and
// orientScratch is not updated. Flip a triangle before its neighbours are settled against it.
int32_t MeshTriangleFlip(MESHTRI_t* triangle) {
  if (triangle == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (MESHEDGE_t* edge : {triangle->e0, triangle->e1, triangle->e2}) {
    if (edge != nullptr) std::swap(edge->vertA, edge->vertB);
  }
  // Edges (A,B), (B,C), (C,A) have become (B,A), (C,B), (A,C); exchanging the last two restores a
  // chain, B, A, C, B.
  std::swap(triangle->e1, triangle->e2);
  triangle->normal = MathScale(triangle->normal, -1.0);
  return 0;
}

// Judges by the corners' winding, not the stored normal. A null or removed triangle or a zero
// direction gives 0, while a triangle at right angles to the direction counts as facing it.
int32_t MeshTriangleFacesDirection(const MESHTRI_t* triangle, const POINT3_t* direction) {
  if (triangle == nullptr || direction == nullptr || !MeshIsLive(triangle->flags)) return 0;
  if (direction->x == 0.0 && direction->y == 0.0 && direction->z == 0.0) return 0;
  MESHVERTEX_t* corners[3];
  if (MeshTriangleGetVertices(triangle, corners) < 0) return 0;
  const POINT3_t v0 = MeshVertexPosition(corners[0]);
  const POINT3_t n = MathCross(UnitOrZero(MathSub(MeshVertexPosition(corners[1]), v0)),
                               UnitOrZero(MathSub(MeshVertexPosition(corners[2]), v0)));
  const double length = MathLength(n);
  // A degenerate triangle has no side to judge; answering 1 keeps the callers here from flipping
  // it.
  if (!(length > 0.0)) return 1;
  return MathDot(MathScale(n, 1.0 / length), *direction) >= 0.0 ? 1 : 0;
}

namespace {

// A corner of the triangle off the edge, looked for in e2, e1, e0.
const MESHVERTEX_t* CornerOff(const MESHTRI_t* triangle, const MESHEDGE_t* edge) {
  for (const MESHEDGE_t* side : {triangle->e2, triangle->e1, triangle->e0}) {
    if (side == nullptr) continue;
    for (const MESHVERTEX_t* v : {side->vertA, side->vertB}) {
      if (v != nullptr && v != edge->vertA && v != edge->vertB) return v;
    }
  }
  return nullptr;
}

// The unit vector from the edge's line to the corner off it; false when the
// corner lies on the line.
bool AwayFromEdge(const MESHTRI_t* triangle, const MESHEDGE_t* edge, POINT3_t* away) {
  const MESHVERTEX_t* corner = CornerOff(triangle, edge);
  if (corner == nullptr) return false;
  const POINT3_t p = MeshVertexPosition(corner);
  const POINT3_t a = MeshVertexPosition(edge->vertA);
  const POINT3_t b = MeshVertexPosition(edge->vertB);
  POINT3_t foot{};
  double t = 0.0;
  double distance = 0.0;
  (void)CvProjectPointOnLine3D(&p, &a, &b, &foot, &t, &distance);  // always 0
  if (!(distance > kOrientCoincident)) return false;
  *away = MathScale(MathSub(p, foot), 1.0 / distance);
  return true;
}

}  // namespace

// Works from the stored normals and the corner positions, so it reports a normal that disagrees
// even where the edges themselves chain correctly. Border edges and triangles collapsed onto the
// edge are not counted.
int32_t MeshCountInconsistentEdges(const MESH_t* mesh) {
  if (mesh == nullptr) return 0;
  int32_t count = 0;
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    const MESHEDGE_t& edge = mesh->edges[k];
    if (edge.triA == nullptr || edge.triB == nullptr || edge.vertA == nullptr || edge.vertB == nullptr) continue;
    POINT3_t u0{};
    POINT3_t u1{};
    if (!AwayFromEdge(edge.triA, &edge, &u0) || !AwayFromEdge(edge.triB, &edge, &u1)) continue;
    // Normal cross away gives the direction in which a triangle runs along the edge; consistent
    // neighbours run opposite ways. For an edge along X with both normals +Z and away vectors +Y
    // and -Y, the products are -X and +X and the dot is -1. Turning one normal to -Z makes it +1,
    // and the edge is counted.
    if (MathDot(MathCross(edge.triA->normal, u0), MathCross(edge.triB->normal, u1)) > 0.0) ++count;
  }
  return count;
}

// The old mesh is freed only once the new one exists, so a failure leaves *mesh as it was. After
// success, pointers to the old mesh's vertices, edges or triangles are no longer valid.
int32_t MeshRebuildReversed(MESH_t** mesh) {
  if (mesh == nullptr || *mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MESH_t* old = *mesh;
  ArrayPtr points;
  ArrayPtr indices;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), old->vertexCount, kArrayGrowBy, OwnedOut(points)));
  ERR_PASS(ArrayCreate(sizeof(int32_t), 3 * old->triangleCount, kArrayGrowBy, OwnedOut(indices)));
  ERR_PASS(MeshFaceSetGetArrays(old, points.get(), indices.get()));
  // Exchanging the first and third index reverses the winding: (4, 7, 9) becomes (9, 7, 4).
  for (int32_t k = 0; k + 2 < indices->count; k += 3) ERR_PASS(ArraySwap(indices.get(), k, k + 2));
  MESH_t* reversed = nullptr;
  ERR_PASS(MeshFaceSetCreateFromArrays(u"name", points.get(), indices.get(), &reversed));
  (void)MeshFree(mesh);  // the address is not null
  *mesh = reversed;
  return 0;
}
