/*
 * Turns a trimmed face into a triangle mesh by way of NLib's tessellator. NLIBTessellateFace runs
 * the chain: the trim loops become the nested curve arrays NLib takes, the surface is tessellated
 * with a growing point tolerance, and the resulting (u, v) points are evaluated and linked into a
 * MESH_t. The arrays passed between these steps live in one NLib stack, which must last until the
 * mesh is built; the mesh has its own allocations. NLib works on the face's own surface record, so
 * a backup is taken before each run to undo a failed one. Sizes in the NLib arrays are highest
 * indices, -1 meaning none, while the mesh uses plain counts.
 */
#include "nlibinterfacetess.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "alloc.h"
#include "box.h"
#include "error.h"
#include "uid.h"

namespace {

// Both input checks pass this name to NLib, the surface check included.
constexpr const char* kCheckingRoutine = "ResolveFaceLoopTopology";
// The tessellator's point tolerance of the first attempt, and the number of
// attempts (each ten times the one before).
constexpr double kFirstPointTolerance = 1e-9;
// The attempts run at 1e-9, 1e-8, 1e-7 and 1e-6.
constexpr int32_t kTessellationAttempts = 4;
// Lengths below which a triangle side or normal gives no direction.
constexpr double kSideLengthZero = 1e-14;
// Compared with the cross product of two sides already scaled to unit length, so it limits the
// sine of the corner angle and does not depend on the triangle's size.
constexpr double kNormalLengthZero = 1e-10;

NLIBSTACK_t* StackOrDefault(NLIBSTACK_t* stack) { return stack != nullptr ? stack : NLIBStackDefault(); }

// A loop's curves in order: each trim's par-curve, or a composite's parts.
std::vector<NCURVE*> LoopCurves(const SHELLLOOP_t* loop) {
  // Ring order is kept, and a composite par-curve is replaced by its parts, so the list can be
  // longer than the number of trims.
  std::vector<NCURVE*> curves;
  RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
    const NURBSCURVE_t* parCurve = trim->parCurve;
    if (parCurve != nullptr && RingCount(parCurve->parts) > 0) {
      RingForEachPtr<NURBSCURVE_t>(parCurve->parts, [&](NURBSCURVE_t* part) { curves.push_back(part->curve); });
    } else {
      // A trim without a par-curve still takes its place, as a null entry.
      curves.push_back(parCurve != nullptr ? parCurve->curve : nullptr);
    }
  });
  return curves;
}

// A curve array of the loop's curves from the stack; null for a loop
// without curves. false when storage runs out.
bool CurveArray(const std::vector<NCURVE*>& curves, NCURVE*** array, NLIBSTACK_t* stack) {
  *array = nullptr;
  // An empty loop is a success with a null array; the caller records -1 as its highest index.
  if (curves.empty()) return true;
  *array = S_getcua(static_cast<int32_t>(curves.size()) - 1, stack);
  if (*array == nullptr) return false;
  // Just the pointers are copied; the curves remain those of the par-curve records.
  for (size_t i = 0; i < curves.size(); ++i) (*array)[i] = curves[i];
  return true;
}

// The vertex's incident edge that the other vertex lists too, or null.
MESHEDGE_t* CommonEdge(const MESHVERTEX_t* vertex, const MESHVERTEX_t* other) {
  // Works only once the vertices' edge lists are filled. The cost is the product of the two edge
  // counts, and with duplicate edges the first in the vertex's own list wins.
  for (int32_t i = 0; i < vertex->edgeCount; ++i) {
    for (int32_t j = 0; j < other->edgeCount; ++j) {
      if (vertex->edges[i] == other->edges[j]) return vertex->edges[i];
    }
  }
  return nullptr;
}

// A vector too short to give a direction comes back unscaled, which avoids dividing by zero and
// keeps the later cross product near zero, so that its triangle is dropped.
POINT3_t UnitIfLong(POINT3_t v) {
  const double length = MathLength(v);
  return length > kSideLengthZero ? MathScale(v, 1 / length) : v;
}

// The surface's definition equals the backup's, value for value.
bool SameSurface(const NSURF* a, const NSURF* b) {
  // The shapes are compared first because the loops below index both surfaces with a's sizes.
  if (a->degreeU != b->degreeU || a->degreeV != b->degreeV || a->net.n != b->net.n || a->net.m != b->net.m ||
      a->knotsU.m != b->knotsU.m || a->knotsV.m != b->knotsV.m)
    return false;
  if (a->net.rows == nullptr || b->net.rows == nullptr || a->knotsU.knots == nullptr || a->knotsV.knots == nullptr)
    return a->net.rows == b->net.rows;
  // The comparison is by bytes, so 0.0 and -0.0 differ; in RestoreSurface that costs no more than
  // a needless copy. The sizes are highest indices, hence the + 1.
  for (int32_t i = 0; i <= a->net.n; ++i)
    if (std::memcmp(a->net.rows[i], b->net.rows[i], sizeof(NHPOINT) * (a->net.m + 1)) != 0) return false;
  return std::memcmp(a->knotsU.knots, b->knotsU.knots, sizeof(double) * (a->knotsU.m + 1)) == 0 &&
         std::memcmp(a->knotsV.knots, b->knotsV.knots, sizeof(double) * (a->knotsV.m + 1)) == 0;
}

// The surface as the backup holds it. The record itself is never released
// (it may be a caller's record in some stack): a surface of the backup's
// shape takes its values in place, any other gets arrays of the stack.
bool RestoreSurface(const NSURF* backup, NSURF* surface, NLIBSTACK_t* stack) {
  // A surface that already matches the backup is left untouched.
  if (SameSurface(surface, backup)) return true;
  // The degrees are not part of the test: they are plain fields, set below, and need no storage.
  const bool sameShape = surface->net.n == backup->net.n && surface->net.m == backup->net.m &&
                         surface->knotsU.m == backup->knotsU.m && surface->knotsV.m == backup->knotsV.m &&
                         surface->net.rows != nullptr && surface->knotsU.knots != nullptr &&
                         surface->knotsV.knots != nullptr;
  if (sameShape) {
    // The row contents are overwritten and the row pointers stay, so the record keeps its own
    // arrays.
    for (int32_t i = 0; i <= backup->net.n; ++i)
      std::memcpy(surface->net.rows[i], backup->net.rows[i], sizeof(NHPOINT) * (backup->net.m + 1));
    std::memcpy(surface->knotsU.knots, backup->knotsU.knots, sizeof(double) * (backup->knotsU.m + 1));
    std::memcpy(surface->knotsV.knots, backup->knotsV.knots, sizeof(double) * (backup->knotsV.m + 1));
    surface->degreeU = backup->degreeU;
    surface->degreeV = backup->degreeV;
    return true;
  }
  U_kilblk(surface->net.rows);
  U_kilblk(surface->knotsU.knots);
  U_kilblk(surface->knotsV.knots);
  return U_surcop(backup, surface, stack) == 0;
}

// A private NLib stack, ended when it goes.
struct PrivateStack {
  NLIBSTACK_t stack{};
  PrivateStack() { (void)N_inurbs(&stack); }  // status 0 by definition
  // Runs on every early return too, so the error paths need no cleanup; whatever was taken from
  // the stack is gone after this.
  ~PrivateStack() { N_enurbs(&stack); }
  // Not copyable, since two copies would end the same stack twice.
  PrivateStack(const PrivateStack&) = delete;
  PrivateStack& operator=(const PrivateStack&) = delete;
};

}  // namespace

// The first loop in the ring is taken as the outer one, whatever its type field says, and the rest
// as inner loops of that single region. Loops of 4, 1 and 2 curves give outerCounts[0] = 3,
// innerCounts[0] = 1 and innerCurveCounts[0] = {0, 1}; curve i of inner loop j is inner[0][j][i].
// The outputs are set only at the very end, so a failure leaves them as they were.
int32_t NLIBFaceTrimArrays(const SHELLFACE_t* face, NSURF** surface, NCURVE**** outer, NCURVE***** inner,
                           int32_t* highestOuter, int32_t** outerCounts, int32_t** innerCounts,
                           int32_t*** innerCurveCounts, NLIBSTACK_t* stack) {
  if (face == nullptr || surface == nullptr || outer == nullptr || inner == nullptr || highestOuter == nullptr ||
      outerCounts == nullptr || innerCounts == nullptr || innerCurveCounts == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  if (face->surface == nullptr || face->surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  stack = StackOrDefault(stack);
  // Size 0 is a highest index, so each of these has one element, for the one outer region.
  int32_t* innerCount = S_geti1d(0, stack);
  int32_t* outerCount = S_geti1d(0, stack);
  int32_t** innerCountSlot = S_geti1p(0, stack);
  if (innerCount == nullptr || outerCount == nullptr || innerCountSlot == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *innerCount = -1;
  *outerCount = -1;
  *innerCountSlot = nullptr;
  std::vector<std::vector<NCURVE*>> loops;
  RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* loop) { loops.push_back(LoopCurves(loop)); });
  *innerCount = static_cast<int32_t>(loops.size()) - 2;
  // Three loops give 1 here and a lone outer loop gives -1, in which case the slot stays null.
  if (*innerCount >= 0) {
    *innerCountSlot = S_geti1d(*innerCount, stack);
    if (*innerCountSlot == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    for (int32_t j = 0; j <= *innerCount; ++j) (*innerCountSlot)[j] = -1;
  }
  for (size_t k = 0; k < loops.size(); ++k) {
    const int32_t highest = static_cast<int32_t>(loops[k].size()) - 1;
    if (k == 0) {
      *outerCount = highest;
    } else {
      (*innerCountSlot)[k - 1] = highest;
    }
  }
  NCURVE**** innerSlot = S_getcuc(0, stack);
  if (innerSlot == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *innerSlot = nullptr;
  if (*innerCount >= 0) {
    *innerSlot = S_getcub(*innerCount, stack);
    if (*innerSlot == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    // Shifted by one because loops[0] is the outer loop.
    for (int32_t j = 0; j <= *innerCount; ++j)
      if (!CurveArray(loops[j + 1], &(*innerSlot)[j], stack)) ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  NCURVE*** outerSlot = S_getcub(0, stack);
  if (outerSlot == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *outerSlot = nullptr;
  if (!loops.empty() && !CurveArray(loops[0], &outerSlot[0], stack)) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *surface = face->surface->surface;
  *outer = outerSlot;
  *inner = innerSlot;
  *highestOuter = 0;
  *outerCounts = outerCount;
  *innerCounts = innerCount;
  *innerCurveCounts = innerCountSlot;
  return 0;
}

// Builds the links in a fixed order: edges count themselves at their vertices, the shared slot
// array is cut up by those counts, the edges enter their slots, and then triangles find their
// edges through them. Elements that cannot be used are flagged MESH_REMOVED instead of being left
// out, so mesh indices equal input indices. On failure *mesh stays null.
int32_t NLIBMeshFromArrays(const NPOINT* points, const int32_t* edgeFirst, const int32_t* edgeSecond,
                           const int32_t* triFirst, const int32_t* triSecond, const int32_t* triThird,
                           int32_t pointCount, int32_t edgeCount, int32_t triangleCount, MESH_t** mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *mesh = nullptr;
  if (pointCount < 0 || edgeCount < 0 || triangleCount < 0 || (pointCount > 0 && points == nullptr) ||
      (edgeCount > 0 && (edgeFirst == nullptr || edgeSecond == nullptr)) ||
      (triangleCount > 0 && (triFirst == nullptr || triSecond == nullptr || triThird == nullptr)))
    ERR_RETURN(ERR_BAD_ARGUMENT);
  // The indices are all checked before anything is allocated, because the code below turns them
  // into pointers without a test.
  auto inRange = [pointCount](int32_t index) { return index >= 0 && index < pointCount; };
  for (int32_t i = 0; i < edgeCount; ++i)
    if (!inRange(edgeFirst[i]) || !inRange(edgeSecond[i])) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (int32_t i = 0; i < triangleCount; ++i)
    if (!inRange(triFirst[i]) || !inRange(triSecond[i]) || !inRange(triThird[i])) ERR_RETURN(ERR_BAD_ARGUMENT);

  // Owned by the smart pointer until the final release, so each error return in between frees the
  // partial mesh.
  MeshPtr made(static_cast<MESH_t*>(AllocZeroed(1, sizeof(MESH_t))));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  MESH_t* m = made.get();
  m->slotsPerVertex = MESH_SLOTS_PACKED;
  m->tolerancePreset = MathGetTolerancePreset();
  BoxInitEmpty(&m->box);
  // One element at least, so that an empty array is still an allocation.
  auto zeroed = [](int32_t count, size_t size) { return AllocZeroed(count > 0 ? count : 1, size); };
  m->vertices = static_cast<MESHVERTEX_t*>(zeroed(pointCount, sizeof(MESHVERTEX_t)));
  m->edges = static_cast<MESHEDGE_t*>(zeroed(edgeCount, sizeof(MESHEDGE_t)));
  m->triangles = static_cast<MESHTRI_t*>(zeroed(triangleCount, sizeof(MESHTRI_t)));
  if (m->vertices == nullptr || m->edges == nullptr || m->triangles == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  m->vertexCount = m->vertexCapacity = pointCount;
  m->edgeCount = m->edgeCapacity = edgeCount;
  m->triangleCount = m->triangleCapacity = triangleCount;

  for (int32_t i = 0; i < pointCount; ++i) {
    // Positions narrow to float here, and the triangle normals are computed from these rounded
    // values.
    m->vertices[i].x = static_cast<float>(points[i].x);
    m->vertices[i].y = static_cast<float>(points[i].y);
    m->vertices[i].z = static_cast<float>(points[i].z);
  }
  for (int32_t i = 0; i < edgeCount; ++i) {
    m->edges[i].vertA = &m->vertices[edgeFirst[i]];
    m->edges[i].vertB = &m->vertices[edgeSecond[i]];
    // First pass: edgeCount is just a tally that sizes each vertex's share of the slots.
    ++m->edges[i].vertA->edgeCount;
    ++m->edges[i].vertB->edgeCount;
  }
  // Each edge takes two slots, so the sum can pass the 32-bit range although edgeCount fits; hence
  // 64 bits and the check below.
  int64_t slots = 0;
  for (int32_t i = 0; i < pointCount; ++i) {
    // A point that no edge uses keeps its index but is marked removed.
    if (m->vertices[i].edgeCount == 0) m->vertices[i].flags |= MESH_REMOVED;
    slots += m->vertices[i].edgeCount;
  }
  if (slots > INT32_MAX) ERR_RETURN(ERR_OUT_OF_MEMORY);
  m->edgeSlots = static_cast<MESHEDGE_t**>(zeroed(static_cast<int32_t>(slots), sizeof(MESHEDGE_t*)));
  if (m->edgeSlots == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  m->edgeSlotCapacity = m->edgeSlotsUsed = static_cast<int32_t>(slots);
  // Tallies of 2, 3 and 1 give starts 0, 2 and 5, with no spare slots between the vertices.
  int32_t start = 0;
  for (int32_t i = 0; i < pointCount; ++i) {
    m->vertices[i].edges = m->edgeSlots + start;
    start += m->vertices[i].edgeCount;
    // Back to zero so that the next loop can use it as the fill position; it ends at the tally
    // again.
    m->vertices[i].edgeCount = 0;
  }
  for (int32_t i = 0; i < edgeCount; ++i) {
    MESHEDGE_t* edge = &m->edges[i];
    edge->vertA->edges[edge->vertA->edgeCount++] = edge;
    edge->vertB->edges[edge->vertB->edgeCount++] = edge;
  }

  for (int32_t i = 0; i < triangleCount; ++i) {
    MESHTRI_t* triangle = &m->triangles[i];
    MESHVERTEX_t* a = &m->vertices[triFirst[i]];
    MESHVERTEX_t* b = &m->vertices[triSecond[i]];
    MESHVERTEX_t* c = &m->vertices[triThird[i]];
    // e0, e1 and e2 join first to second, second to third and third to first vertex.
    triangle->e0 = CommonEdge(a, b);
    triangle->e1 = CommonEdge(b, c);
    triangle->e2 = CommonEdge(c, a);
    const POINT3_t u = UnitIfLong(MathSub(MeshVertexPosition(a), MeshVertexPosition(b)));
    const POINT3_t w = UnitIfLong(MathSub(MeshVertexPosition(c), MeshVertexPosition(b)));
    // (c - b) × (a - b) points towards the side from which a, b, c run counter-clockwise: a (0,
    // 0), b (1, 0), c (0, 1) give +Z.
    const POINT3_t normal = MathCross(w, u);
    const double length = MathLength(normal);
    if (length > kNormalLengthZero) {
      triangle->normal = MathScale(normal, 1 / length);
    } else {
      // The normal keeps the zero value of its allocation.
      triangle->flags |= MESH_REMOVED;
    }
    if (triangle->e0 == nullptr || triangle->e1 == nullptr || triangle->e2 == nullptr) triangle->flags |= MESH_REMOVED;
    for (MESHEDGE_t* edge : {triangle->e0, triangle->e1, triangle->e2}) {
      if (edge == nullptr) continue;
      // The first triangle on an edge goes into triA and the next into triB, so an edge with a
      // single triangle has a null triB.
      if (edge->triA == nullptr) {
        edge->triA = triangle;
      } else {
        edge->triB = triangle;
      }
    }
  }
  // Has to follow the triangle loop, which is what fills triA and triB.
  for (int32_t i = 0; i < edgeCount; ++i)
    if (m->edges[i].triA == nullptr && m->edges[i].triB == nullptr) m->edges[i].flags |= MESH_REMOVED;
  ERR_PASS(MeshRecomputeBox(m));
  // One value is both status and id: an error code returns here, before the mesh is handed over,
  // and a good id becomes meshId as well as stamp.
  const int32_t id = UidGetNext();
  ERR_PASS(id);
  m->meshId = id;
  m->stamp = static_cast<uint32_t>(id);
  *mesh = made.release();
  return 0;
}

// Changes nothing in the loops: it runs NLib's input check on each curve, composite parts
// included, and returns the first status that is not 0.
int32_t ResolveFaceLoopTopology(const RING_t* loops) {
  if (loops == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  int16_t status = 0;
  RingForEachPtr<SHELLLOOP_t>(loops, [&](SHELLLOOP_t* loop) {
    // The ring walk has no early exit, so after a failure the remaining loops are skipped here and
    // the first status survives.
    if (status != 0 || loop == nullptr) return;
    for (NCURVE* curve : LoopCurves(loop)) {
      status = E_curinp(curve, kCheckingRoutine);
      if (status != 0) return;
    }
  });
  if (status != 0) ERR_RETURN(static_cast<int32_t>(status));
  return 0;
}

int32_t NLIBCheckSurface(const NURBSSURFACE_t* surface) {
  if (surface == nullptr || surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int16_t status = E_surinp(surface->surface, kCheckingRoutine);
  if (status != 0) ERR_RETURN(static_cast<int32_t>(status));
  return 0;
}

int32_t NLIBTessellateSurface(NSURF* surface, NCURVE*** outer, NCURVE**** inner, int32_t highestOuter,
                              int32_t* outerCounts, int32_t* innerCounts, int32_t** innerCurveCounts,
                              double tolerance1, double tolerance2, double tolerance3, double** u, double** v,
                              int32_t* highestPoint, NTESDATA** triangles, NTESDATA** edges, NLIBSTACK_t* stack) {
  if (surface == nullptr || u == nullptr || v == nullptr || highestPoint == nullptr || triangles == nullptr ||
      edges == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  stack = StackOrDefault(stack);
  // The backup gets a stack of its own, so it is released on return and never mixes with the
  // results in the caller's stack.
  PrivateStack scratch;
  NSURF* backup = S_getsus(&scratch.stack);
  if (backup == nullptr) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  U_inisur(backup);
  if (U_surcop(surface, backup, &scratch.stack) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  // Declared outside the critical block so that it can be tested after it. The triangle output is
  // cleared beforehand because a null there counts as failure whatever the status says.
  int16_t status = 0;
  *triangles = nullptr;
  // NLib's tessellator is not safe to run on two threads at once.
#pragma omp critical
  status = N_tessur(surface, outer, inner, highestOuter, outerCounts, innerCounts, innerCurveCounts, tolerance1,
                    tolerance2, tolerance3, u, v, highestPoint, triangles, edges, stack);
  // The surface is put back before reporting, so that a further attempt starts from the same
  // definition.
  if (status == 1 || *triangles == nullptr) {
    ERR_PASS(NLIBRestoreSurface(backup, surface, stack));
    ERR_RETURN(ERR_FAILED);
  }
  if (status != 0) ERR_RETURN(static_cast<int32_t>(status));
  return 0;
}

int32_t NLIBRestoreSurface(const NSURF* backup, NSURF* surface, NLIBSTACK_t* stack) {
  if (backup == nullptr || surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!RestoreSurface(backup, surface, StackOrDefault(stack))) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  return 0;
}

// NLib unpacks its triangle and edge data into index arrays, and each (u, v) pair is evaluated on
// the surface. Point j becomes mesh vertex j, which is why the index arrays can be passed on
// unchanged.
int32_t NLIBMeshFromTessellation(const NSURF* surface, const double* u, const double* v, int32_t highestPoint,
                                 const NTESDATA* triangles, const NTESDATA* edges, NLIBSTACK_t* stack,
                                 MESH_t** mesh) {
  if (mesh != nullptr) *mesh = nullptr;
  if (surface == nullptr || u == nullptr || v == nullptr || mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  stack = StackOrDefault(stack);
  int32_t* triFirst = nullptr;
  int32_t* triSecond = nullptr;
  int32_t* triThird = nullptr;
  int32_t* edgeFirst = nullptr;
  int32_t* edgeSecond = nullptr;
  // -1 stands for none and becomes a count of 0 below.
  int32_t highestTriangle = -1;
  int32_t highestEdge = -1;
  if (N_tesbat(triangles, edges, highestPoint, &triFirst, &triSecond, &triThird, &highestTriangle, stack) != 0 ||
      N_tesbae(triangles, edges, highestPoint, &edgeFirst, &edgeSecond, &highestEdge, stack) != 0)
    ERR_RETURN(NLIB_ERR_CALL_FAILED);
  NPOINT* points = S_getp1d(highestPoint, stack);
  if (points == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  for (int32_t j = 0; j <= highestPoint; ++j)
    if (N_surevn(surface, u[j], v[j], 1, 2, &points[j]) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  // Highest indices become counts: a square cut in two has highest indices 3, 4 and 1, thus 4
  // points, 5 edges and 2 triangles.
  ERR_PASS(NLIBMeshFromArrays(points, edgeFirst, edgeSecond, triFirst, triSecond, triThird, highestPoint + 1,
                              highestEdge + 1, highestTriangle + 1, mesh));
  return 0;
}

int32_t NLIBTessellateFace(double tolerance, const SHELLFACE_t* face, MESH_t** mesh) {
  if (mesh != nullptr) *mesh = nullptr;
  if (face == nullptr || mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (face->surface == nullptr || face->surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Holds the trim arrays and the results of every attempt until the function returns; the mesh
  // does not live in it.
  PrivateStack scratch;
  NLIBSTACK_t* stack = &scratch.stack;
  NSURF* surface = nullptr;
  NCURVE*** outer = nullptr;
  NCURVE**** inner = nullptr;
  int32_t highestOuter = 0;
  int32_t* outerCounts = nullptr;
  int32_t* innerCounts = nullptr;
  int32_t** innerCurveCounts = nullptr;
  // Built once and used again by each attempt.
  ERR_PASS(NLIBFaceTrimArrays(face, &surface, &outer, &inner, &highestOuter, &outerCounts, &innerCounts,
                              &innerCurveCounts, stack));
  double* u = nullptr;
  double* v = nullptr;
  int32_t highestPoint = -1;
  NTESDATA* triangleData = nullptr;
  NTESDATA* edgeData = nullptr;
  int32_t status = 0;
  double pointTolerance = kFirstPointTolerance;
  // Any nonzero status leads to the next attempt, and if none succeeds the last status is the one
  // returned. Only the point tolerance grows; the caller's tolerance fills the other two places
  // unchanged.
  for (int32_t attempt = 0; attempt < kTessellationAttempts; ++attempt, pointTolerance *= 10) {
    status = NLIBTessellateSurface(surface, outer, inner, highestOuter, outerCounts, innerCounts, innerCurveCounts,
                                   tolerance, tolerance, pointTolerance, &u, &v, &highestPoint, &triangleData,
                                   &edgeData, stack);
    if (status == 0) break;
  }
  ERR_PASS(status);
  ERR_PASS(NLIBMeshFromTessellation(surface, u, v, highestPoint, triangleData, edgeData, stack, mesh));
  return 0;
}
