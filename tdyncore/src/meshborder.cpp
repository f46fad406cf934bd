#include "meshborder.h"

#include <cmath>
#include <new>
#include <vector>

#include "error.h"
#include "matrix.h"
#include "meshadjacency.h"
#include "meshelements.h"
#include "meshtransform.h"
#include "meshtopology.h"
#include "ring.h"
#include "traceclean.h"
#include "tracearcfit.h"
#include "tracejoin.h"
#include "traceloops.h"
#include "tracerestart.h"
#include "tracetransform.h"

namespace {

constexpr int32_t kPointerSize = static_cast<int32_t>(sizeof(void*));
// Spare nodes of the working rings of the vertical patches.
constexpr int32_t kPatchRingReserve = 10;
constexpr int32_t kPatchArrayCapacity = 10;
constexpr int32_t kPatchArrayGrowth = 10;

POINT3_t Position(const MESHVERTEX_t* vertex) { return MeshVertexPosition(vertex); }

bool Coincide(const POINT3_t& a, const POINT3_t& b) { return MathDistance(a, b) <= MESH_BORDER_JOIN; }

bool IsHorizontal(const POINT3_t& normal, const POINT3_t& up) {
  return std::fabs(std::fabs(MathDot(normal, up)) - 1.0) <= MESH_FLAT_NORMAL_DOT;
}

bool IsVertical(const POINT3_t& normal, double chordTolerance) { return std::fabs(normal.z) <= chordTolerance; }

double ChordTolerance() {
  double tolerance = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &tolerance);  // TOL_CHORD is an index of the table
  return tolerance;
}

// Clears MESH_VISITED on every triangle and edge.
void ClearMarks(MESH_t* mesh) {
  for (int32_t k = 0; k < mesh->triangleCount; ++k) MeshClearVisited(&mesh->triangles[k].flags);
  for (int32_t k = 0; k < mesh->edgeCount; ++k) MeshClearVisited(&mesh->edges[k].flags);
}

// The triangle across the edge from triangle; null at a border.
MESHTRI_t* OtherTriangle(const MESHEDGE_t* edge, const MESHTRI_t* triangle) {
  return edge->triA == triangle ? edge->triB : edge->triA;
}

// Appends the trace in a node of its own; the trace is freed when that fails.
int32_t AppendTrace(TRACE_t** trace, TRACELISTNODE_t** list) {
  const int32_t appended = TraceListAppendTrace(*trace, list);
  if (appended < 0) {
    RingFree(trace);
    ERR_RETURN(appended);
  }
  *trace = nullptr;
  return 0;
}

// Chains the edges into traces appended to *list. Each edge starts a trace
// unless a chain has taken it; a chain grows at its end by the first later
// edge of the list with an end there (vertA tried first) until it closes or
// nothing continues it. Marks every edge visited.
int32_t ChainEdges(const std::vector<MESHEDGE_t*>& edges, TRACELISTNODE_t** list) {
  const size_t count = edges.size();
  for (size_t j = 0; j < count; ++j) {
    MESHEDGE_t* first = edges[j];
    if (MeshIsVisited(first->flags)) continue;
    MeshSetVisited(&first->flags);
    TracePtr trace;
    const POINT3_t start = Position(first->vertA);
    POINT3_t end = Position(first->vertB);
    ERR_PASS(TraceAppendPoint(&start, OwnedOut(trace)));
    ERR_PASS(TraceAppendPoint(&end, OwnedOut(trace)));
    int32_t vertexCount = 2;
    while (!(vertexCount > 2 && Coincide(end, start))) {
      const MESHVERTEX_t* next = nullptr;
      for (size_t k = j + 1; k < count && next == nullptr; ++k) {
        MESHEDGE_t* edge = edges[k];
        if (MeshIsVisited(edge->flags)) continue;
        if (Coincide(Position(edge->vertA), end)) {
          next = edge->vertB;
        } else if (Coincide(Position(edge->vertB), end)) {
          next = edge->vertA;
        } else {
          continue;
        }
        MeshSetVisited(&edge->flags);
      }
      if (next == nullptr) break;
      end = Position(next);
      ERR_PASS(TraceAppendPoint(&end, OwnedOut(trace)));
      ++vertexCount;
    }
    TRACE_t* finished = trace.release();
    ERR_PASS(AppendTrace(&finished, list));
  }
  return 0;
}

// Mesh and ring working copies, freed on every path.
struct FlatPass {
  MeshPtr copy;
  bool hasSeed = false;
  double seedHeight = 0.0;
};

bool AtSeedHeight(const FlatPass& pass, const MESHTRI_t* triangle) {
  if (!pass.hasSeed) return true;
  BOX_t box{};
  if (MeshTriangleGetBox(triangle, &box) < 0) return false;
  return std::fabs(box.minZ - pass.seedHeight) <= MESH_FLAT_HEIGHT_TOL &&
         std::fabs(box.maxZ - pass.seedHeight) <= MESH_FLAT_HEIGHT_TOL;
}

// Floods the flat region of seed across its horizontal neighbours and chains
// the edges where it ends. Region triangles are marked as they join, so a
// triangle is flooded from once.
int32_t FloodRegion(MESHTRI_t* seed, std::vector<MESHTRI_t*>* region, std::vector<MESHEDGE_t*>* border,
                    TRACELISTNODE_t** list) {
  const POINT3_t up{0.0, 0.0, 1.0};
  region->clear();
  border->clear();
  region->push_back(seed);
  for (size_t k = 0; k < region->size(); ++k) {
    MESHTRI_t* triangle = (*region)[k];
    for (MESHEDGE_t* edge : {triangle->e0, triangle->e1, triangle->e2}) {
      if (edge == nullptr || MeshIsVisited(edge->flags)) continue;
      MeshSetVisited(&edge->flags);
      MESHTRI_t* across = OtherTriangle(edge, triangle);
      if (across == nullptr || !MeshIsLive(across->flags) || !IsHorizontal(across->normal, up)) {
        border->push_back(edge);
      } else if (!MeshIsVisited(across->flags)) {
        MeshSetVisited(&across->flags);
        region->push_back(across);
      }
    }
  }
  for (MESHEDGE_t* edge : *border) MeshClearVisited(&edge->flags);
  ERR_PASS(ChainEdges(*border, list));
  return 0;
}

int32_t CollectFlatTraces(const FlatPass& pass, TRACELISTNODE_t** list) {
  MESH_t* copy = pass.copy.get();
  const POINT3_t up{0.0, 0.0, 1.0};
  ClearMarks(copy);
  std::vector<MESHTRI_t*> region;
  std::vector<MESHEDGE_t*> border;
  for (int32_t k = 0; k < copy->triangleCount; ++k) {
    MESHTRI_t* triangle = &copy->triangles[k];
    if (MeshIsVisited(triangle->flags) || !MeshIsLive(triangle->flags)) continue;
    MeshSetVisited(&triangle->flags);
    if (!IsHorizontal(triangle->normal, up) || !AtSeedHeight(pass, triangle)) continue;
    ERR_PASS(FloodRegion(triangle, &region, &border, list));
  }
  return 0;
}

// Replaces each trace of the list by the simple closed loops it holds.
int32_t SplitIntoLoops(TRACELISTNODE_t** list) {
  const int32_t count = TraceListCount(*list);
  for (int32_t k = 0; k < count; ++k) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    TraceListPtr held(node);
    ERR_PASS(TraceRemoveZeroSegments(&node->trace));
    if (node->trace == nullptr) continue;
    TRACELISTNODE_t* loops = nullptr;
    ERR_PASS(TraceSplitLoops(MESH_FLAT_LOOP_SIZE, &node->trace, &loops));
    BsListConcat(loops, list);
  }
  return 0;
}

int32_t FlatBoundaries(const MESHTRI_t* seed, const FRAME_t* frame, const MESH_t* mesh, TRACELISTNODE_t** list) {
  FlatPass pass;
  ERR_PASS(MeshCopy(mesh, OwnedOut(pass.copy)));
  if (seed != nullptr) {
    const POINT3_t up = frame != nullptr ? frame->zAxis : POINT3_t{0.0, 0.0, 1.0};
    if (!IsHorizontal(seed->normal, up)) return 0;
    MESHVERTEX_t* corners[3] = {};
    ERR_PASS(MeshTriangleGetVertices(seed, corners));
    const POINT3_t first = Position(corners[0]);
    pass.hasSeed = true;
    pass.seedHeight = frame != nullptr ? MathDot(MathSub(first, frame->origin), frame->zAxis) : first.z;
  }
  if (frame != nullptr) MeshTransform(MESH_TO_LOCAL, frame, pass.copy.get());
  try {
    ERR_PASS(CollectFlatTraces(pass, list));
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  ERR_PASS(SplitIntoLoops(list));
  if (frame != nullptr) TraceListTransform(1, frame, *list);
  return 0;
}

int32_t FlatBoundaryAtPoint(double tolerance, const MESH_t* mesh, const POINT3_t* point, TRACELISTNODE_t** list) {
  POINT3_t closest{};
  MESHTRI_t* nearest = nullptr;
  double distance = 0.0;
  ERR_PASS(MeshFindNearestTriangle(mesh, point, &closest, &nearest, &distance));
  MATRIX3_t axes{};
  ERR_PASS(Mat3FromZAxis(&nearest->normal, &axes));
  const FRAME_t frame{{0.0, 0.0, 0.0},
                      {axes.m[0], axes.m[1], axes.m[2]},
                      {axes.m[3], axes.m[4], axes.m[5]},
                      {axes.m[6], axes.m[7], axes.m[8]}};
  ERR_PASS(FlatBoundaries(nearest, &frame, mesh, list));
  ERR_PASS(TraceListForEach(
      *list, [point](TRACELISTNODE_t* node) { return TraceSetStartNearPoint3D(point, node->trace); }));
  ERR_PASS(TraceListSimplify(MESH_FLAT_SIMPLIFY, nullptr, nullptr, list));
  TraceListTransform(0, &frame, *list);
  const int32_t fitted = TraceArcFitTraceList(tolerance, 2.0 * tolerance, *list);
  TraceListTransform(1, &frame, *list);
  ERR_PASS(fitted);
  return 0;
}

// Visits each edge of each live triangle once and chains the selected ones.
template <class Select>
int32_t BorderTraces(MESH_t* mesh, Select select, TRACELISTNODE_t** list) {
  std::vector<MESHEDGE_t*> selected;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t* triangle = &mesh->triangles[k];
    if (MeshIsVisited(triangle->flags) || !MeshIsLive(triangle->flags)) continue;
    MeshSetVisited(&triangle->flags);
    for (MESHEDGE_t* edge : {triangle->e0, triangle->e1, triangle->e2}) {
      if (edge == nullptr || MeshIsVisited(edge->flags) || !MeshIsLive(edge->flags)) continue;
      MeshSetVisited(&edge->flags);
      if (select(edge, triangle)) selected.push_back(edge);
    }
  }
  for (MESHEDGE_t* edge : selected) MeshClearVisited(&edge->flags);
  ERR_PASS(ChainEdges(selected, list));
  // Traces of zero-length pieces only vanish here.
  const int32_t count = TraceListCount(*list);
  for (int32_t k = 0; k < count; ++k) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    TraceListPtr held(node);
    ERR_PASS(TraceRemoveZeroSegments(&node->trace));
    if (node->trace != nullptr) BsListAppend(held.release(), list);
  }
  return 0;
}

// Runs the border walk into a list of its own, appends what it made to *out
// and clears every mark, also after a failure.
template <class Select>
int32_t RunBorderTraces(MESH_t* mesh, Select select, TRACELISTNODE_t** out) {
  ClearMarks(mesh);
  TRACELISTNODE_t* made = nullptr;
  int32_t result = 0;
  try {
    result = BorderTraces(mesh, select, &made);
  } catch (const std::bad_alloc&) {
    result = ERR_OUT_OF_MEMORY;
  }
  BsListConcat(made, out);
  ClearMarks(mesh);
  ERR_PASS(result);
  return 0;
}

int32_t CollectPatch(MESHTRI_t* triangle, const FRAME_t* frame, const MESH_t* copy, PTRARRAY_t** out) {
  RingPtr ring;
  ERR_PASS(RingCreateReserved(kPointerSize, kPatchRingReserve, OwnedOut(ring)));
  MeshSetVisited(&triangle->flags);
  ERR_PASS(RingAppend(ring.get(), &triangle));
  ERR_PASS(MeshCollectSteepNeighbours(triangle, ring.get()));
  MeshPtr patch;
  ERR_PASS(MeshCreateFromTriangles(copy, ring.get(), OwnedOut(patch)));
  ring.reset();
  if (frame != nullptr) MeshTransform(MESH_TO_WORLD, frame, patch.get());
  if (*out == nullptr) ERR_PASS(PtrArrayCreate(kPatchArrayCapacity, kPatchArrayGrowth, out));
  ERR_PASS(PtrArrayAppend(patch.get(), *out));
  (void)patch.release();  // the array holds it now
  return 0;
}

}  // namespace

int32_t MeshGetFlatBoundaries(const MESHTRI_t* seed, const FRAME_t* frame, const MESH_t* mesh,
                              TRACELISTNODE_t** out) {
  if (mesh == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Built in a list of its own and appended, so traces a caller already holds
  // (one list over several meshes) are kept.
  TRACELISTNODE_t* made = nullptr;
  const int32_t result = FlatBoundaries(seed, frame, mesh, &made);
  BsListConcat(made, out);
  ERR_PASS(result);
  return 0;
}

int32_t MeshGetFlatBoundaryAtPoint(double tolerance, const MESH_t* mesh, const POINT3_t* point,
                                   TRACELISTNODE_t** out) {
  if (mesh == nullptr || point == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* made = nullptr;
  const int32_t result = FlatBoundaryAtPoint(tolerance, mesh, point, &made);
  BsListConcat(made, out);
  ERR_PASS(result);
  return 0;
}

int32_t MeshGetBorderTraces(int32_t kind, MESH_t* mesh, TRACELISTNODE_t** out) {
  if (mesh == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(RunBorderTraces(
      mesh,
      [kind](const MESHEDGE_t* edge, const MESHTRI_t* triangle) {
        if (kind == MESH_BORDER_OPEN) return OtherTriangle(edge, triangle) == nullptr;
        if (kind == MESH_BORDER_FEATURE) return MeshEdgeIsFeature(edge) != 0;
        return false;
      },
      out));
  return 0;
}

int32_t MeshGetEdgeTracesIf(MESH_t* mesh, void* context, MeshEdgeTest test, TRACELISTNODE_t** out) {
  if (mesh == nullptr || test == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(RunBorderTraces(
      mesh, [context, test](const MESHEDGE_t* edge, const MESHTRI_t*) { return test(context, edge) != 0; }, out));
  return 0;
}

int32_t MeshGetVerticalPatches(const FRAME_t* frame, const MESH_t* mesh, PTRARRAY_t** out) {
  if (mesh == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MeshPtr copy;
  ERR_PASS(MeshCopy(mesh, OwnedOut(copy)));
  if (frame != nullptr) MeshTransform(MESH_TO_LOCAL, frame, copy.get());
  ClearMarks(copy.get());
  const double chordTolerance = ChordTolerance();
  for (int32_t k = 0; k < copy->triangleCount; ++k) {
    MESHTRI_t* triangle = &copy->triangles[k];
    if (MeshIsVisited(triangle->flags) || !MeshIsLive(triangle->flags)) continue;
    if (!IsVertical(triangle->normal, chordTolerance)) {
      MeshSetVisited(&triangle->flags);
      continue;
    }
    ERR_PASS(CollectPatch(triangle, frame, copy.get(), out));
  }
  return 0;
}

int32_t MeshCreateFromTriangles(const MESH_t* mesh, const RING_t* triangles, MESH_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (triangles == nullptr) return 0;
  const int32_t capacity = RingCount(triangles);
  MeshPtr made;
  ERR_PASS(MeshCreate(MESH_NAME_VERTICAL, &capacity, OwnedOut(made)));
  int32_t status = 0;
  RingForEachPtr<const MESHTRI_t>(triangles, [&](const MESHTRI_t* triangle) {
    MESHVERTEX_t* corners[3] = {};
    if (status < 0 || triangle == nullptr || MeshTriangleGetVertices(triangle, corners) < 0) return;
    status = MeshAddTriangle(corners[0]->x, corners[0]->y, corners[0]->z, corners[1]->x, corners[1]->y,
                             corners[1]->z, corners[2]->x, corners[2]->y, corners[2]->z, &triangle->normal,
                             made.get());
  });
  ERR_PASS(status);
  ERR_PASS(MeshBuildTopology(MESH_FROM_TRIANGLES_WELD, made.get()));
  *out = made.release();
  return 0;
}

int32_t MeshTriangleToTrace(const MESHTRI_t* triangle, TRACE_t** out) {
  if (triangle == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  MESHVERTEX_t* corners[3] = {};
  ERR_PASS(MeshTriangleGetVertices(triangle, corners));
  TracePtr trace;
  for (const MESHVERTEX_t* corner : {corners[0], corners[1], corners[2], corners[0]}) {
    const POINT3_t point = Position(corner);
    ERR_PASS(TraceAppendPoint(&point, OwnedOut(trace)));
  }
  *out = trace.release();
  return 0;
}
