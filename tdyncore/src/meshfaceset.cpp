#include "meshfaceset.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "alloc.h"
#include "error.h"
#include "uid.h"
#include "ustr.h"

namespace {

// Room of the first pass: each triangle corner adds at most two edges to its
// vertex's list, and a triangle at most three edges.
constexpr int64_t kSlotsPerCorner = 2;
constexpr int64_t kEdgesPerTriangle = 3;
constexpr int32_t kIndexBytes = static_cast<int32_t>(sizeof(int32_t));

bool Degenerate(const int32_t* triple) {
  return triple[0] == triple[1] || triple[1] == triple[2] || triple[2] == triple[0];
}

// Every index of the whole triples lies in 0 .. vertexCount - 1.
bool IndicesInRange(const int32_t* triples, int64_t tripleCount, int32_t vertexCount) {
  const int32_t* end = triples + 3 * tripleCount;
  return std::all_of(triples, end, [vertexCount](int32_t index) { return index >= 0 && index < vertexCount; });
}

int32_t CheckTriples(const int32_t* triples, int64_t tripleCount, int32_t vertexCount) {
  if (triples == nullptr || tripleCount < 1 || vertexCount < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!IndicesInRange(triples, tripleCount, vertexCount)) ERR_RETURN(ERR_BAD_ARGUMENT);
  return 0;
}

// The index array as whole triples: -2 unless it holds int32 elements and at
// least one triple.
int32_t TriplesOf(const ARRAY_t* indices, const int32_t** triples, int64_t* tripleCount) {
  if (indices == nullptr || indices->data == nullptr || indices->elementSize != kIndexBytes) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *triples = static_cast<const int32_t*>(indices->data);
  *tripleCount = indices->count / 3;
  if (*tripleCount < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  return 0;
}

int32_t CreateRecord(const char16_t* name, MESH_t** out) {
  auto* mesh = static_cast<MESH_t*>(AllocZeroed(1, sizeof(MESH_t)));
  if (mesh == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (name != nullptr) UStrNCpy(mesh->name, name, MESH_FACESET_NAME_MAX);
  mesh->name[MESH_FACESET_NAME_MAX] = u'\0';
  mesh->tolerancePreset = MathGetTolerancePreset();
  BoxInitEmpty(&mesh->box);
  *out = mesh;
  return 0;
}

// Cuts every vertex's list from the start of the slot buffer with the room
// its edgeCount holds, and sets the counts back to 0. The final offset.
int64_t CutLists(MESH_t* mesh) {
  int64_t offset = 0;
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    MESHVERTEX_t& vertex = mesh->vertices[i];
    vertex.edges = mesh->edgeSlots + offset;
    offset += vertex.edgeCount;
    vertex.edgeCount = 0;
  }
  return offset;
}

template <class Visit>
void ForEachTriple(const int32_t* triples, int64_t tripleCount, bool withDegenerate, Visit visit) {
  for (int64_t t = 0; t < tripleCount; ++t) {
    const int32_t* triple = triples + 3 * t;
    if (withDegenerate || !Degenerate(triple)) visit(triple);
  }
}

void AddTriangles(const int32_t* triples, int64_t tripleCount, MESH_t* mesh) {
  ForEachTriple(triples, tripleCount, false,
                [mesh](const int32_t* t) { MeshFaceSetAddTriangle(t[0], t[1], t[2], mesh); });
}

// Room of the first pass: lists of two slots per corner, 3k edges, k triangles.
int32_t LayOutGenerously(const int32_t* triples, int64_t tripleCount, bool sizeDegenerate, MESH_t* mesh) {
  const int64_t slotCount = 3 * kSlotsPerCorner * tripleCount;
  const int64_t edgeCount = kEdgesPerTriangle * tripleCount;
  if (slotCount > INT32_MAX) ERR_RETURN(ERR_OUT_OF_MEMORY);
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    mesh->vertices[i].edges = nullptr;
    mesh->vertices[i].edgeCount = 0;
  }
  ForEachTriple(triples, tripleCount, sizeDegenerate, [mesh](const int32_t* t) {
    for (int32_t k = 0; k < 3; ++k) mesh->vertices[t[k]].edgeCount += kSlotsPerCorner;
  });
  mesh->slotsPerVertex = MESH_SLOTS_PACKED;
  mesh->edgeSlots = static_cast<MESHEDGE_t**>(AllocZeroed(static_cast<size_t>(slotCount), sizeof(MESHEDGE_t*)));
  mesh->edges = static_cast<MESHEDGE_t*>(AllocZeroed(static_cast<size_t>(edgeCount), sizeof(MESHEDGE_t)));
  mesh->triangles = static_cast<MESHTRI_t*>(AllocZeroed(static_cast<size_t>(tripleCount), sizeof(MESHTRI_t)));
  if (mesh->edgeSlots == nullptr || mesh->edges == nullptr || mesh->triangles == nullptr) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  mesh->edgeSlotCapacity = static_cast<int32_t>(CutLists(mesh));
  mesh->edgeCapacity = static_cast<int32_t>(edgeCount);
  mesh->triangleCapacity = static_cast<int32_t>(tripleCount);
  return 0;
}

// Shrinks a block to count records (at least one, so that it stays a block);
// a failed shrink keeps the larger block, which is as good.
template <class T>
void ShrinkRecords(T** records, int64_t count) {
  void* block = AllocResize(*records, static_cast<size_t>(std::max<int64_t>(count, 1)) * sizeof(T));
  if (block != nullptr) *records = static_cast<T*>(block);
}

// The exact layout for the second pass: lists as long as the first pass made
// them, edge array and slot buffer as large as used; everything emptied.
void LayOutExactly(MESH_t* mesh) {
  int64_t slotCount = 0;
  for (int32_t i = 0; i < mesh->vertexCount; ++i) slotCount += mesh->vertices[i].edgeCount;
  ShrinkRecords(&mesh->edgeSlots, slotCount);
  std::memset(static_cast<void*>(mesh->edgeSlots), 0, static_cast<size_t>(slotCount) * sizeof(MESHEDGE_t*));
  mesh->edgeSlotCapacity = static_cast<int32_t>(CutLists(mesh));
  mesh->edgeSlotsUsed = mesh->edgeSlotCapacity;  // packed: no slot is spare
  ShrinkRecords(&mesh->edges, mesh->edgeCount);
  mesh->edgeCapacity = mesh->edgeCount;
  std::memset(static_cast<void*>(mesh->edges), 0, static_cast<size_t>(mesh->edgeCapacity) * sizeof(MESHEDGE_t));
  std::memset(static_cast<void*>(mesh->triangles), 0, static_cast<size_t>(mesh->triangleCapacity) * sizeof(MESHTRI_t));
  mesh->edgeCount = 0;
  mesh->triangleCount = 0;
}

// Two passes over the triples: the first finds how many edges each vertex
// gets, the second lays the mesh out packed with the same edges in the same
// order; then normals, box, marks and stamp.
int32_t BuildPacked(const int32_t* triples, int64_t tripleCount, bool sizeDegenerate, MESH_t* mesh) {
  ERR_PASS(LayOutGenerously(triples, tripleCount, sizeDegenerate, mesh));
  AddTriangles(triples, tripleCount, mesh);
  LayOutExactly(mesh);
  AddTriangles(triples, tripleCount, mesh);
  ERR_PASS(MeshFinalize(mesh));
  MeshResetVisitMarks(mesh);
  mesh->stamp = static_cast<uint32_t>(UidGetNext());
  return 0;
}

// A mesh record over vertexCount new zeroed vertex records, positioned by place.
template <class Place>
int32_t CreateOverNewVertices(const char16_t* name, int32_t vertexCount, Place place, MeshPtr* mesh) {
  MESH_t* created = nullptr;
  ERR_PASS(CreateRecord(name, &created));
  mesh->reset(created);
  created->vertices = static_cast<MESHVERTEX_t*>(AllocZeroed(static_cast<size_t>(vertexCount), sizeof(MESHVERTEX_t)));
  if (created->vertices == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  created->vertexCount = created->vertexCapacity = vertexCount;
  for (int32_t i = 0; i < vertexCount; ++i) place(i, &created->vertices[i]);
  return 0;
}

bool JoinsWithRoom(const MESHEDGE_t* edge, const MESHVERTEX_t* from, const MESHVERTEX_t* to) {
  const bool joins = (edge->vertA == from && edge->vertB == to) || (edge->vertA == to && edge->vertB == from);
  return joins && edge->triB == nullptr;
}

// The first edge of the pair in from's list that has room for a triangle.
// Every such edge is in both lists: the shorter one answers when it holds at
// most one (a fan's centre has a long list), else from's order decides.
MESHEDGE_t* FindOpenEdge(const MESHVERTEX_t* from, const MESHVERTEX_t* to) {
  if (to->edgeCount < from->edgeCount) {
    MESHEDGE_t* only = nullptr;
    int32_t found = 0;
    for (int32_t k = 0; k < to->edgeCount && found < 2; ++k) {
      if (JoinsWithRoom(to->edges[k], from, to)) {
        only = to->edges[k];
        ++found;
      }
    }
    if (found < 2) return only;
  }
  for (int32_t k = 0; k < from->edgeCount; ++k) {
    if (JoinsWithRoom(from->edges[k], from, to)) return from->edges[k];
  }
  return nullptr;
}

// The list entry one past the vertex's list must still lie in the slot
// buffer (own lists are never grown here).
bool ListHasRoom(const MESH_t* mesh, const MESHVERTEX_t* vertex) {
  if (vertex->flags & MESH_VERTEX_OWN_LIST) return false;
  return vertex->edges != nullptr && vertex->edges + vertex->edgeCount < mesh->edgeSlots + mesh->edgeSlotCapacity;
}

MESHEDGE_t* EdgeFor(MESH_t* mesh, MESHVERTEX_t* from, MESHVERTEX_t* to) {
  if (MESHEDGE_t* open = FindOpenEdge(from, to)) return open;
  if (mesh->edgeCount >= mesh->edgeCapacity || !ListHasRoom(mesh, from) || !ListHasRoom(mesh, to)) return nullptr;
  MESHEDGE_t* edge = &mesh->edges[mesh->edgeCount++];
  edge->vertA = from;
  edge->vertB = to;
  from->edges[from->edgeCount++] = edge;
  to->edges[to->edgeCount++] = edge;
  return edge;
}

void HoldTriangle(MESHEDGE_t* edge, MESHTRI_t* triangle) {
  if (edge->triA == nullptr) {
    edge->triA = triangle;
  } else {
    edge->triB = triangle;
  }
}

int32_t IndexOf(const MESH_t* mesh, const MESHVERTEX_t* vertex) {
  return static_cast<int32_t>(vertex - mesh->vertices);
}

// Appends the winding-order corner indices of every live triangle.
int32_t AppendTriangleIndices(const MESH_t* mesh, ARRAY_t* indices) {
  for (int32_t t = 0; t < mesh->triangleCount; ++t) {
    const MESHTRI_t& triangle = mesh->triangles[t];
    if (!MeshIsLive(triangle.flags)) continue;
    MESHVERTEX_t* corners[3];
    ERR_PASS(MeshTriangleGetVertices(&triangle, corners));
    for (const MESHVERTEX_t* corner : corners) {
      const int32_t index = IndexOf(mesh, corner);
      ERR_PASS(ArrayAppend(&index, indices));
    }
  }
  return 0;
}

int32_t AppendFloats(ARRAY_t* array, double x, double y, double z) {
  for (const double value : {x, y, z}) {
    const float narrowed = static_cast<float>(MathNearestFloat(value));
    ERR_PASS(ArrayAppend(&narrowed, array));
  }
  return 0;
}

// The normal shown at a vertex: that of the first triangle on the first edge
// of its list, else straight up.
POINT3_t RenderNormal(const MESHVERTEX_t& vertex) {
  const POINT3_t up{0, 0, 1};
  if (!MeshIsLive(vertex.flags) || vertex.edgeCount < 1 || vertex.edges == nullptr) return up;
  const MESHEDGE_t* edge = vertex.edges[0];
  if (edge == nullptr || edge->triA == nullptr) return up;
  return edge->triA->normal;
}

}  // namespace

int32_t MeshFaceSetCreateMesh(const char16_t* name, const ARRAY_t* indices, int32_t vertexCount,
                              MESHVERTEX_t** vertices, MESH_t** out) {
  if (out == nullptr || vertices == nullptr || *vertices == nullptr || vertexCount < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t* triples = nullptr;
  int64_t tripleCount = 0;
  ERR_PASS(TriplesOf(indices, &triples, &tripleCount));
  ERR_PASS(CheckTriples(triples, tripleCount, vertexCount));
  MESH_t* created = nullptr;
  ERR_PASS(CreateRecord(name, &created));
  MeshPtr mesh(created);
  created->vertices = *vertices;
  *vertices = nullptr;
  created->vertexCount = created->vertexCapacity = vertexCount;
  ERR_PASS(BuildPacked(triples, tripleCount, false, created));
  *out = mesh.release();
  return 0;
}

int32_t MeshFaceSetCreateFromArrays(const char16_t* name, const ARRAY_t* points, const ARRAY_t* indices, MESH_t** out) {
  if (out == nullptr || points == nullptr || points->data == nullptr || points->count < 1 ||
      points->elementSize < static_cast<int32_t>(3 * sizeof(double))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int32_t* triples = nullptr;
  int64_t tripleCount = 0;
  ERR_PASS(TriplesOf(indices, &triples, &tripleCount));
  ERR_PASS(CheckTriples(triples, tripleCount, points->count));
  const auto* bytes = static_cast<const unsigned char*>(points->data);
  MeshPtr mesh;
  ERR_PASS(CreateOverNewVertices(
      name, points->count,
      [&](int32_t i, MESHVERTEX_t* vertex) {
        double xyz[3];
        std::memcpy(xyz, bytes + static_cast<size_t>(i) * points->elementSize, sizeof xyz);
        vertex->x = xyz[0];
        vertex->y = xyz[1];
        vertex->z = xyz[2];
      },
      &mesh));
  ERR_PASS(BuildPacked(triples, tripleCount, true, mesh.get()));
  *out = mesh.release();
  return 0;
}

int32_t MeshFaceSetCreateFromBuffers(const double* points, int32_t pointCount, const int32_t* triples,
                                     int32_t tripleCount, MESH_t** out) {
  if (out == nullptr || points == nullptr || pointCount < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CheckTriples(triples, tripleCount, pointCount));
  MeshPtr mesh;
  ERR_PASS(CreateOverNewVertices(
      MESH_FACESET_BUFFER_NAME, pointCount,
      [points](int32_t i, MESHVERTEX_t* vertex) {
        vertex->x = points[3 * size_t(i)];
        vertex->y = points[3 * size_t(i) + 1];
        vertex->z = points[3 * size_t(i) + 2];
      },
      &mesh));
  ERR_PASS(BuildPacked(triples, tripleCount, false, mesh.get()));
  *out = mesh.release();
  return 0;
}

void MeshFaceSetAddTriangle(int32_t i0, int32_t i1, int32_t i2, MESH_t* mesh) {
  if (mesh == nullptr || mesh->vertices == nullptr || mesh->triangleCount >= mesh->triangleCapacity) return;
  for (const int32_t index : {i0, i1, i2}) {
    if (index < 0 || index >= mesh->vertexCount) return;
  }
  MESHVERTEX_t* v[3] = {&mesh->vertices[i0], &mesh->vertices[i1], &mesh->vertices[i2]};
  MESHEDGE_t* sides[3];
  for (int32_t k = 0; k < 3; ++k) {
    sides[k] = EdgeFor(mesh, v[k], v[(k + 1) % 3]);
    if (sides[k] == nullptr) return;  // no room: the layout was not the builders'
  }
  MESHTRI_t* triangle = &mesh->triangles[mesh->triangleCount++];
  triangle->e0 = sides[0];
  triangle->e1 = sides[1];
  triangle->e2 = sides[2];
  for (MESHEDGE_t* side : sides) HoldTriangle(side, triangle);
}

MESHEDGE_t* MeshFaceSetFindEdge(const MESHVERTEX_t* v, const MESHVERTEX_t* w, MESHEDGE_t** edge) {
  MESHEDGE_t* found = nullptr;
  for (const MESHVERTEX_t* from : {v, w}) {
    if (from == nullptr || from->edges == nullptr || found != nullptr) continue;
    for (int32_t k = 0; k < from->edgeCount && found == nullptr; ++k) {
      MESHEDGE_t* candidate = from->edges[k];
      if (candidate == nullptr) continue;
      if ((candidate->vertA == v && candidate->vertB == w) || (candidate->vertA == w && candidate->vertB == v)) {
        found = candidate;
      }
    }
  }
  if (edge != nullptr) *edge = found;
  return found;
}

int32_t MeshFaceSetGetArrays(const MESH_t* mesh, ARRAY_t* vertices, ARRAY_t* indices) {
  if (mesh == nullptr || vertices == nullptr || indices == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (vertices->elementSize > static_cast<int32_t>(sizeof(MESHVERTEX_t)) || indices->elementSize != kIndexBytes) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ArrayClear(vertices));
  ERR_PASS(ArrayClear(indices));
  for (int32_t i = 0; i < mesh->vertexCount; ++i) ERR_PASS(ArrayAppend(&mesh->vertices[i], vertices));
  ERR_PASS(AppendTriangleIndices(mesh, indices));
  return 0;
}

int32_t MeshFaceSetGetRenderArrays(const MESH_t* mesh, ARRAY_t* positions, ARRAY_t* normals, ARRAY_t* indices) {
  if (mesh == nullptr || positions == nullptr || normals == nullptr || indices == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  for (const ARRAY_t* array : {positions, normals, indices}) {
    if (array->elementSize != kIndexBytes) ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ArrayClear(positions));
  ERR_PASS(ArrayClear(normals));
  ERR_PASS(ArrayClear(indices));
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    const MESHVERTEX_t& vertex = mesh->vertices[i];
    ERR_PASS(AppendFloats(positions, vertex.x, vertex.y, vertex.z));
    const POINT3_t normal = RenderNormal(vertex);
    ERR_PASS(AppendFloats(normals, normal.x, normal.y, normal.z));
  }
  ERR_PASS(AppendTriangleIndices(mesh, indices));
  return 0;
}

int32_t MeshFaceSetUnsupported(const void* first, const void* second) { ERR_RETURN(ERR_BAD_ARGUMENT); }
