#include "meshborder.h"

#include <cmath>
#include <functional>
#include <new>
#include <unordered_map>
#include <vector>

#include "error.h"
#include "matrix.h"
#include "meshadjacency.h"
#include "meshelements.h"
#include "meshtransform.h"
#include "meshtopology.h"
#include "nlibinterfaceregion.h"
#include "ring.h"
#include "traceclean.h"
#include "tracearcfit.h"
#include "tracejoin.h"
#include "traceloops.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracepolyline.h"
#include "tracerestart.h"
#include "tracetransform.h"

namespace {

constexpr int32_t kPointerSize = static_cast<int32_t>(sizeof(void*));
// Spare nodes of the working rings of the vertical patches.
constexpr int32_t kPatchRingReserve = 10;
constexpr int32_t kPatchArrayCapacity = 10;
constexpr int32_t kPatchArrayGrowth = 10;

POINT3_t Position(const MESHVERTEX_t* vertex) { return MeshVertexPosition(vertex); }

// Squared, without a root: the chaining compares every later border edge
// (BM_BorderTracesPlateWithHoles).
bool Coincide(const POINT3_t& a, const POINT3_t& b) {
  const POINT3_t d = MathSub(a, b);
  return MathDot(d, d) <= MESH_BORDER_JOIN * MESH_BORDER_JOIN;
}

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

// Index of the edges' ends by grid cell, so that a chain finds the edges at
// its end without searching the whole rest of the list
// (BM_FlatBoundariesPockets). It gives the same edge as that search: the
// first later unvisited edge with an end within the join of the point. The
// cells are far wider than the join, so such an end lies in the point's cell
// or a neighbour.
class EndIndex {
 public:
  explicit EndIndex(const std::vector<MESHEDGE_t*>& edges) : edges_(edges) {
    for (size_t k = 0; k < edges.size() && usable_; ++k) {
      for (const MESHVERTEX_t* end : {edges[k]->vertA, edges[k]->vertB}) {
        Cell cell{};
        usable_ = usable_ && CellOf(Position(end), &cell);
        if (usable_) cells_[cell].push_back(static_cast<int64_t>(k));
      }
    }
  }

  // The position of that edge after position j, or -1; without a usable
  // index (coordinates too large for the cells) the list is searched.
  int64_t Next(size_t j, const POINT3_t& point) const {
    Cell centre{};
    if (!usable_ || !CellOf(point, &centre)) return Search(j, point);
    int64_t best = -1;
    for (int64_t dx = -1; dx <= 1; ++dx) {
      for (int64_t dy = -1; dy <= 1; ++dy) {
        for (int64_t dz = -1; dz <= 1; ++dz) {
          const auto found = cells_.find(Cell{centre.x + dx, centre.y + dy, centre.z + dz});
          if (found == cells_.end()) continue;
          for (const int64_t k : found->second) {
            if (k > static_cast<int64_t>(j) && (best < 0 || k < best) && Continues(k, point)) best = k;
          }
        }
      }
    }
    return best;
  }

 private:
  struct Cell {
    int64_t x, y, z;
    bool operator==(const Cell&) const = default;
  };
  struct CellHash {
    size_t operator()(const Cell& c) const noexcept {
      const auto mix = [](int64_t v, uint64_t prime) { return static_cast<uint64_t>(v) * prime; };
      return std::hash<uint64_t>{}(mix(c.x, 73856093u) ^ mix(c.y, 19349663u) ^ mix(c.z, 83492791u));
    }
  };
  static constexpr double kCellSize = 1e-9;
  static constexpr double kCellLimit = 1e15;  // cells per axis either side of 0

  static bool CellOf(const POINT3_t& p, Cell* cell) {
    const double x = std::floor(p.x / kCellSize), y = std::floor(p.y / kCellSize), z = std::floor(p.z / kCellSize);
    if (!(std::fabs(x) < kCellLimit && std::fabs(y) < kCellLimit && std::fabs(z) < kCellLimit)) return false;
    *cell = Cell{static_cast<int64_t>(x), static_cast<int64_t>(y), static_cast<int64_t>(z)};
    return true;
  }

  bool Continues(int64_t k, const POINT3_t& point) const {
    const MESHEDGE_t* edge = edges_[static_cast<size_t>(k)];
    return !MeshIsVisited(edge->flags) &&
           (Coincide(Position(edge->vertA), point) || Coincide(Position(edge->vertB), point));
  }

  int64_t Search(size_t j, const POINT3_t& point) const {
    for (size_t k = j + 1; k < edges_.size(); ++k) {
      if (Continues(static_cast<int64_t>(k), point)) return static_cast<int64_t>(k);
    }
    return -1;
  }

  const std::vector<MESHEDGE_t*>& edges_;
  std::unordered_map<Cell, std::vector<int64_t>, CellHash> cells_;
  bool usable_ = true;
};

// Chains the edges into traces appended to *list. Each edge starts a trace
// unless a chain has taken it; a chain grows at its end by the first later
// edge of the list with an end there (vertA tried first) until it closes or
// nothing continues it. Marks every edge visited.
int32_t ChainEdges(const std::vector<MESHEDGE_t*>& edges, TRACELISTNODE_t** list) {
  const EndIndex index(edges);
  for (size_t j = 0; j < edges.size(); ++j) {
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
      const int64_t k = index.Next(j, end);
      if (k < 0) break;
      MESHEDGE_t* edge = edges[static_cast<size_t>(k)];
      MeshSetVisited(&edge->flags);
      end = Position(Coincide(Position(edge->vertA), end) ? edge->vertB : edge->vertA);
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

// Takes each node of the list off in turn and drops the zero-length pieces
// of its trace; a trace that vanishes goes with its node, any other is
// handed to place, which puts it or what it makes of it at the list's end.
template <class Place>
int32_t CleanEachTrace(TRACELISTNODE_t** list, Place place) {
  const int32_t count = TraceListCount(*list);
  for (int32_t k = 0; k < count; ++k) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    TraceListPtr held(node);
    ERR_PASS(TraceRemoveZeroSegments(&node->trace));
    if (node->trace != nullptr) ERR_PASS(place(&held));
  }
  return 0;
}

// Replaces each trace of the list by the simple closed loops it holds.
int32_t SplitIntoLoops(TRACELISTNODE_t** list) {
  ERR_PASS(CleanEachTrace(list, [list](TraceListPtr* node) {
    TRACELISTNODE_t* loops = nullptr;
    ERR_PASS(TraceSplitLoops(MESH_FLAT_LOOP_SIZE, &(*node)->trace, &loops));
    BsListConcat(loops, list);
    return 0;
  }));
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
  ERR_PASS(CleanEachTrace(list, [list](TraceListPtr* node) { return BsListAppend(node->release(), list); }));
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

int32_t MeshCreateFromPlanarTraces(const TRACELISTNODE_t* list, const POINT3_t* normal, double tolerance,
                                   MESH_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (list == nullptr || normal == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr polylines;
  // The stroking reads the caller's list only.
  ERR_PASS(TraceListToPolylines(tolerance, const_cast<TRACELISTNODE_t*>(list), OwnedOut(polylines)));
  FRAME_t frame{};
  ERR_PASS(TraceListToLocalFrame(polylines.get(), normal, &frame));
  // The nest refers to the copies, which outlive it.
  Owned<TRACENEST_t, TraceNestListRelease> nest;
  ERR_PASS(TraceNestFromTraceList(polylines.get(), OwnedOut(nest)));
  ERR_PASS(TraceNestBuild(OwnedOut(nest)));
  // The triangulation takes outer loops with their islands only: a region
  // lying inside an island would be lost without this.
  ERR_PASS(TraceNestToRegions(OwnedOut(nest)));
  BOX_t box{};
  ERR_PASS(TraceListGetBox(polylines.get(), &box));
  MeshPtr mesh;
  ERR_PASS(NLIBMeshPlanarRegions(tolerance, nest.get(), &box, OwnedOut(mesh)));
  MeshTransform(MESH_TO_WORLD, &frame, mesh.get());
  *out = mesh.release();
  return 0;
}

int32_t MeshCreateFromPlanarTrace(const TRACE_t* trace, const POINT3_t* normal, double tolerance, MESH_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A list of one node on the stack: the node is the caller's trace's only
  // holder for the call and owns nothing.
  TRACELISTNODE_t node{};
  node.next = &node;
  node.prev = &node;
  node.trace = const_cast<TRACE_t*>(trace);
  ERR_PASS(MeshCreateFromPlanarTraces(&node, normal, tolerance, out));
  return 0;
}
