/*
 * Builds, copies, measures and writes triangle meshes held in flat arrays of vertices, edges and
 * triangles that point at one another, with a shared slot buffer for the vertices' edge lists. A
 * triangle stores its edges but not its corners, so boxes, normals, centroids and STL output
 * derive the corners through MeshTriangleGetVertices. Adding or reserving may move an array; the
 * growth helpers then rewrite the pointers inside the mesh, but pointers held by a caller become
 * stale. Removed triangles are flagged and stay in place, so loops over the arrays have to test
 * the flag. MeshFinalize sets the final normals, flags degenerate triangles and renews the stored
 * box.
 */
#include "mesh.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <memory>

#include "alloc.h"
#include "cv.h"
#include "error.h"
#include "file.h"
#include "ray.h"
#include "uid.h"
#include "ustr.h"

namespace {

// The slot buffer holds 4 x MESH_SLOTS_PER_VERTEX slots per triangle, counted
// in 32 bits; larger capacities are refused.
constexpr int32_t kMaxTriangleCapacity = INT32_MAX / (4 * MESH_SLOTS_PER_VERTEX);

// Each new vertex writes two entries into its list.
constexpr int32_t kNewListEntries = 2;

// A pointer into an array that has moved: the same record of the new array.
// The old base is kept as an integer, since the old block may be freed.
template <class T>
T* Rebase(T* pointer, uintptr_t oldBase, T* newBase) {
  // Null is a legal link, such as triB of an edge with one triangle, and must stay null instead of
  // becoming an index.
  if (pointer == nullptr) return nullptr;
  // The byte distance from the old base divided by the record size is the index: a pointer 3
  // records past the old base becomes newBase + 3.
  return newBase + (reinterpret_cast<uintptr_t>(pointer) - oldBase) / sizeof(T);
}

// How an array grows: at least doubling while triangles are added one by one,
// to exactly the room asked for when a caller knows what comes.
enum class Growth { Doubling, Exact };

// Reallocates to max(2 x capacity, needed) records (exactly needed when
// asked) and zeroes the new tail. -7 with the array unchanged when the memory
// or a 32-bit capacity cannot hold it.
template <class T>
int32_t GrowRecords(T** records, int32_t* capacity, int64_t needed, uintptr_t* oldBase, Growth growth) {
  // The need arrives in 64 bits so that it can be compared here before it is narrowed to a 32-bit
  // capacity.
  if (needed > INT32_MAX) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // When doubling, a capacity of 300 with 303 needed becomes 600, and a capacity of 0 with 3
  // needed becomes 3. Exact growth takes the need as it is, so it must not be below the present
  // capacity.
  const int64_t grown = growth == Growth::Exact
                            ? needed
                            : std::min<int64_t>(std::max<int64_t>(2 * int64_t{*capacity}, needed), INT32_MAX);
  *oldBase = reinterpret_cast<uintptr_t>(*records);
  // The result goes into a separate pointer, so a failed resize does not overwrite the only
  // pointer to the old array.
  void* block = AllocResize(*records, static_cast<size_t>(grown) * sizeof(T));
  if (block == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *records = static_cast<T*>(block);
  // MeshAddTriangle does not write the flags of the records it fills, so it depends on this
  // clearing for them to start at zero.
  std::memset(static_cast<void*>(*records + *capacity), 0, static_cast<size_t>(grown - *capacity) * sizeof(T));
  *capacity = static_cast<int32_t>(grown);
  return 0;
}

// Rebases one pair of pointer fields (ends or triangles) of every used edge.
template <class T>
void RebaseEdgeFields(MESH_t* mesh, T* MESHEDGE_t::*first, T* MESHEDGE_t::*second, uintptr_t oldBase, T* newBase) {
  // Walks the used edges only; the zeroed records behind them hold no links yet.
  for (MESHEDGE_t* edge = mesh->edges; edge < mesh->edges + mesh->edgeCount; ++edge) {
    edge->*first = Rebase(edge->*first, oldBase, newBase);
    edge->*second = Rebase(edge->*second, oldBase, newBase);
  }
}

// Edges are the only records that point at vertices, so theirs are the only fields to rewrite.
int32_t GrowVertices(MESH_t* mesh, int64_t needed, Growth growth = Growth::Doubling) {
  uintptr_t oldBase = 0;
  ERR_PASS(GrowRecords(&mesh->vertices, &mesh->vertexCapacity, needed, &oldBase, growth));
  RebaseEdgeFields(mesh, &MESHEDGE_t::vertA, &MESHEDGE_t::vertB, oldBase, mesh->vertices);
  return 0;
}

int32_t GrowSlots(MESH_t* mesh, int64_t needed, Growth growth = Growth::Doubling) {
  uintptr_t oldBase = 0;
  ERR_PASS(GrowRecords(&mesh->edgeSlots, &mesh->edgeSlotCapacity, needed, &oldBase, growth));
  for (MESHVERTEX_t* vertex = mesh->vertices; vertex < mesh->vertices + mesh->vertexCount; ++vertex) {
    // A vertex with its own list points at a separate allocation, not into the slot buffer, so its
    // pointer has not moved.
    if ((vertex->flags & MESH_VERTEX_OWN_LIST) == 0) vertex->edges = Rebase(vertex->edges, oldBase, mesh->edgeSlots);
  }
  return 0;
}

// Edges are referenced from two sides, the triangles and the vertices' lists, and both must be
// rewritten. The list entries are rebased wherever the list itself lives, so own lists are
// included here, unlike in GrowSlots.
int32_t GrowEdges(MESH_t* mesh, int64_t needed, Growth growth = Growth::Doubling) {
  uintptr_t oldBase = 0;
  ERR_PASS(GrowRecords(&mesh->edges, &mesh->edgeCapacity, needed, &oldBase, growth));
  for (MESHTRI_t* triangle = mesh->triangles; triangle < mesh->triangles + mesh->triangleCount; ++triangle) {
    triangle->e0 = Rebase(triangle->e0, oldBase, mesh->edges);
    triangle->e1 = Rebase(triangle->e1, oldBase, mesh->edges);
    triangle->e2 = Rebase(triangle->e2, oldBase, mesh->edges);
  }
  for (MESHVERTEX_t* vertex = mesh->vertices; vertex < mesh->vertices + mesh->vertexCount; ++vertex) {
    for (int32_t i = 0; i < vertex->edgeCount; ++i) {
      vertex->edges[i] = Rebase(vertex->edges[i], oldBase, mesh->edges);
    }
  }
  return 0;
}

// Triangles are referenced from the two triangle links of each edge.
int32_t GrowTriangles(MESH_t* mesh, int64_t needed, Growth growth = Growth::Doubling) {
  uintptr_t oldBase = 0;
  ERR_PASS(GrowRecords(&mesh->triangles, &mesh->triangleCapacity, needed, &oldBase, growth));
  RebaseEdgeFields(mesh, &MESHEDGE_t::triA, &MESHEDGE_t::triB, oldBase, mesh->triangles);
  return 0;
}

// Grows every array that one more triangle needs, before anything is written,
// so that a failure leaves counts and contents as they were (only capacities
// may have risen). The vertex array is never left exactly full.
int32_t MakeRoomForTriangle(MESH_t* mesh) {
  // The sums are formed in 64 bits, so a count near the 32-bit limit is refused by GrowRecords
  // instead of overflowing.
  const int64_t vertexNeed = int64_t{mesh->vertexCount} + 3;
  const int64_t slotNeed = int64_t{mesh->edgeSlotsUsed} + 3 * int64_t{mesh->slotsPerVertex};
  const int64_t edgeNeed = int64_t{mesh->edgeCount} + 3;
  const int64_t triangleNeed = int64_t{mesh->triangleCount} + 1;
  // The comparison includes equality: with room for 300 vertices, the 100th separate triangle
  // needs 297 + 3 = 300 and already makes the array grow to 600.
  if (vertexNeed >= mesh->vertexCapacity) ERR_PASS(GrowVertices(mesh, vertexNeed));
  if (slotNeed > mesh->edgeSlotCapacity) ERR_PASS(GrowSlots(mesh, slotNeed));
  if (edgeNeed > mesh->edgeCapacity) ERR_PASS(GrowEdges(mesh, edgeNeed));
  if (triangleNeed > mesh->triangleCapacity) ERR_PASS(GrowTriangles(mesh, triangleNeed));
  return 0;
}

// Corners are kept at float precision, widened back to double.
double RoundToFloat(double value) { return MathNearestFloat(value); }

POINT3_t Position(const MESHVERTEX_t& vertex) { return POINT3_t{vertex.x, vertex.y, vertex.z}; }

// The count must not be zero; MeshGetCentroid checks this before it calls.
POINT3_t Mean(const POINT3_t& sum, double count) { return POINT3_t{sum.x / count, sum.y / count, sum.z / count}; }

// A null name leaves the field as it is, which in a newly created mesh is all zeros. The last unit
// is always set, so the name ends even when the copy fills the rest.
void SetName(MESH_t* mesh, const char16_t* name) {
  if (name != nullptr) UStrNCpy(mesh->name, name, MESH_NAME_LENGTH - 1);
  mesh->name[MESH_NAME_LENGTH - 1] = u'\0';
}

// Calls visit on each corner of each live triangle, in winding order.
template <class Visit>
int32_t ForEachLiveCorner(const MESH_t* mesh, Visit visit) {
  // A vertex shared by several triangles is visited once for each of them, which suits boxes and
  // extremes but not sums. The walk stops at the first live triangle with broken links, after
  // earlier corners have been visited, so callers that must not leave partial results collect into
  // a local first.
  for (const MESHTRI_t* triangle = mesh->triangles; triangle < mesh->triangles + mesh->triangleCount; ++triangle) {
    if (triangle->flags & MESH_REMOVED) continue;
    MESHVERTEX_t* corners[3];
    ERR_PASS(MeshTriangleGetVertices(triangle, corners));
    for (const MESHVERTEX_t* corner : corners) visit(*corner);
  }
  return 0;
}

// Without a frame the point keeps its world coordinates. Otherwise each result is a dot product
// with one axis: with origin (10, 0, 0), x axis (0, 1, 0), y axis (-1, 0, 0) and z axis (0, 0, 1),
// the point (12, 3, 0) becomes (3, -2, 0). The axes are taken as unit length and perpendicular;
// nothing here normalises them.
POINT3_t InFrame(const FRAME_t* frame, const POINT3_t& point) {
  if (frame == nullptr) return point;
  const POINT3_t local = MathSub(point, frame->origin);
  return POINT3_t{MathDot(local, frame->xAxis), MathDot(local, frame->yAxis), MathDot(local, frame->zAxis)};
}

// Calls visit with every element pointer of a ring of pointers.
template <class Element, class Visit>
void ForEachInRing(RING_t* ring, Visit visit) {
  // The ring is circular, so the first node is both start and stop mark, and the test has to come
  // after the visit. The next node is read after the visit, so visit must not free or unlink the
  // current node.
  RINGNODE_t* node = ring->first;
  if (node == nullptr) return;
  do {
    // A node's data is the address of an element pointer, hence the second dereference. The
    // pointer may be null, and handling that is left to visit.
    visit(*static_cast<Element**>(node->data));
    node = BsListNext(node);
  } while (node != ring->first);
}

template <class Element>
int32_t SetVisitedInRing(RING_t* ring, int32_t on) {
  if (ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ForEachInRing<Element>(ring, [on](Element* element) {
    if (element == nullptr) return;
    // Only the lowest bit counts: 1 and 3 set the mark, 0 and 2 clear it.
    if (on & 1) {
      element->flags |= MESH_VISITED;
    } else {
      element->flags &= ~uint32_t{MESH_VISITED};
    }
  });
  return 0;
}

// The copy's arrays: capacities equal counts, slot buffer exactly the sum of
// the vertices' list lengths. Fails with -7, leaving the caller to free.
int32_t AllocateCopyArrays(const MESH_t* source, int64_t slotCount, MESH_t* copy) {
  copy->vertices = static_cast<MESHVERTEX_t*>(AllocZeroed(source->vertexCount, sizeof(MESHVERTEX_t)));
  copy->edges = static_cast<MESHEDGE_t*>(AllocZeroed(source->edgeCount, sizeof(MESHEDGE_t)));
  copy->triangles = static_cast<MESHTRI_t*>(AllocZeroed(source->triangleCount, sizeof(MESHTRI_t)));
  if (copy->vertices == nullptr || copy->edges == nullptr || copy->triangles == nullptr) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  // With no list entries the buffer stays null, and CopyVertices takes that as the sign to leave
  // the list pointers null.
  if (slotCount > 0) {
    copy->edgeSlots = static_cast<MESHEDGE_t**>(AllocZeroed(static_cast<size_t>(slotCount), sizeof(MESHEDGE_t*)));
    if (copy->edgeSlots == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

// Packs the lists one after another without gaps: lists of 2, 5 and 2 entries start at slots 0, 2
// and 7. Each entry is moved to the edge of the same index in the copy.
void CopyVertices(const MESH_t* source, MESH_t* copy) {
  const auto oldEdges = reinterpret_cast<uintptr_t>(source->edges);
  MESHEDGE_t** cursor = copy->edgeSlots;
  for (int32_t i = 0; i < source->vertexCount; ++i) {
    const MESHVERTEX_t& from = source->vertices[i];
    MESHVERTEX_t& to = copy->vertices[i];
    to.x = from.x;
    to.y = from.y;
    to.z = from.z;
    to.edgeCount = from.edgeCount;
    // Every list of the copy lies in its slot buffer. With the flag kept, MeshFree would release a
    // pointer into the middle of that buffer.
    to.flags = from.flags & ~uint32_t{MESH_VERTEX_OWN_LIST};
    if (cursor == nullptr) continue;
    to.edges = cursor;
    // A null source list with a positive count still takes up its slots, which stay null from the
    // zeroed allocation.
    for (int32_t k = 0; k < from.edgeCount && from.edges != nullptr; ++k) {
      to.edges[k] = Rebase(from.edges[k], oldEdges, copy->edges);
    }
    // Negative counts are clamped just as in MeshCopy's sum, so the cursor cannot run past the
    // buffer sized from it.
    cursor += std::max(from.edgeCount, 0);
  }
}

// Links are carried over by index, which works because the copy keeps each record at its place,
// removed ones included.
void CopyEdges(const MESH_t* source, MESH_t* copy) {
  const auto oldVertices = reinterpret_cast<uintptr_t>(source->vertices);
  const auto oldTriangles = reinterpret_cast<uintptr_t>(source->triangles);
  for (int32_t i = 0; i < source->edgeCount; ++i) {
    const MESHEDGE_t& from = source->edges[i];
    MESHEDGE_t& to = copy->edges[i];
    to.vertA = Rebase(from.vertA, oldVertices, copy->vertices);
    to.vertB = Rebase(from.vertB, oldVertices, copy->vertices);
    to.triA = Rebase(from.triA, oldTriangles, copy->triangles);
    to.triB = Rebase(from.triB, oldTriangles, copy->triangles);
    to.flags = from.flags;
  }
}

void CopyTriangles(const MESH_t* source, MESH_t* copy) {
  const auto oldEdges = reinterpret_cast<uintptr_t>(source->edges);
  for (int32_t i = 0; i < source->triangleCount; ++i) {
    const MESHTRI_t& from = source->triangles[i];
    MESHTRI_t& to = copy->triangles[i];
    to.e0 = Rebase(from.e0, oldEdges, copy->edges);
    to.e1 = Rebase(from.e1, oldEdges, copy->edges);
    to.e2 = Rebase(from.e2, oldEdges, copy->edges);
    to.normal = from.normal;
    to.flags = from.flags;
    std::memcpy(to.orientScratch, from.orientScratch, sizeof(to.orientScratch));
  }
}

}  // namespace

// A null or zero capacity selects the default and a negative one is refused. The capacity is a
// first allocation, not a limit, since MeshAddTriangle grows the arrays. On failure *out is not
// written.
int32_t MeshCreate(const char16_t* name, const int32_t* capacity, MESH_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t n = (capacity != nullptr && *capacity != 0) ? *capacity : MESH_DEFAULT_TRIANGLES;
  if (n < 0 || n > kMaxTriangleCapacity) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* mesh = static_cast<MESH_t*>(AllocZeroed(1, sizeof(MESH_t)));
  if (mesh == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  mesh->slotsPerVertex = MESH_SLOTS_PER_VERTEX;
  mesh->tolerancePreset = MathGetTolerancePreset();
  SetName(mesh, name);
  BoxInitEmpty(&mesh->box);
  // Cannot overflow after the check against kMaxTriangleCapacity. An added triangle uses 3 lists
  // of this length, so the fourth share is spare room.
  const int32_t slots = 4 * MESH_SLOTS_PER_VERTEX * n;
  mesh->triangles = static_cast<MESHTRI_t*>(AllocZeroed(n, sizeof(MESHTRI_t)));
  mesh->edges = static_cast<MESHEDGE_t*>(AllocZeroed(3 * size_t(n), sizeof(MESHEDGE_t)));
  mesh->vertices = static_cast<MESHVERTEX_t*>(AllocZeroed(3 * size_t(n), sizeof(MESHVERTEX_t)));
  mesh->edgeSlots = static_cast<MESHEDGE_t**>(AllocZeroed(slots, sizeof(MESHEDGE_t*)));
  if (mesh->triangles == nullptr || mesh->edges == nullptr || mesh->vertices == nullptr || mesh->edgeSlots == nullptr) {
    // The counts are still zero, so no vertex is inspected while a partly allocated mesh is
    // released.
    MeshFree(&mesh);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  mesh->triangleCapacity = n;
  mesh->edgeCapacity = 3 * n;
  mesh->vertexCapacity = 3 * n;
  mesh->edgeSlotCapacity = slots;
  mesh->stamp = static_cast<uint32_t>(UidGetNext());
  *out = mesh;
  return 0;
}

// Appends a triangle with three vertices and three edges of its own. Nothing is merged with
// neighbours here, so a corner common to two triangles is stored twice and each new edge has one
// triangle. The normal is stored as given, with no check against the winding; MeshFinalize later
// replaces it.
int32_t MeshAddTriangle(double x0, double y0, double z0, double x1, double y1, double z1, double x2, double y2,
                        double z2, const POINT3_t* normal, MESH_t* mesh) {
  if (mesh == nullptr || normal == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A packed mesh has no spare slots for new lists.
  if (mesh->slotsPerVertex < kNewListEntries) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Must come before any pointer into the arrays is formed below, because growing can move them.
  ERR_PASS(MakeRoomForTriangle(mesh));

  const double corners[3][3] = {{x0, y0, z0}, {x1, y1, z1}, {x2, y2, z2}};
  MESHVERTEX_t* v = mesh->vertices + mesh->vertexCount;
  for (int32_t i = 0; i < 3; ++i) {
    v[i].x = RoundToFloat(corners[i][0]);
    v[i].y = RoundToFloat(corners[i][1]);
    v[i].z = RoundToFloat(corners[i][2]);
    // The lists start slotsPerVertex apart although only two entries are filled, which leaves each
    // vertex room for more edges.
    v[i].edges = mesh->edgeSlots + mesh->edgeSlotsUsed;
    v[i].edgeCount = kNewListEntries;
    mesh->edgeSlotsUsed += mesh->slotsPerVertex;
    // The box takes the rounded corner, so it encloses the coordinates that are really stored.
    const POINT3_t corner = Position(v[i]);
    BoxAddPoint(&corner, &mesh->box);
  }

  MESHTRI_t* triangle = mesh->triangles + mesh->triangleCount;
  MESHEDGE_t* e = mesh->edges + mesh->edgeCount;
  // The third edge runs from v0 to v2, against the winding. That does no harm to the corner order,
  // since MeshTriangleGetVertices reads e0 and e1 only: their common end is v1, which gives v0,
  // v1, v2.
  MESHVERTEX_t* const ends[3][2] = {{&v[0], &v[1]}, {&v[1], &v[2]}, {&v[0], &v[2]}};
  for (int32_t i = 0; i < 3; ++i) {
    e[i].vertA = ends[i][0];
    e[i].vertB = ends[i][1];
    e[i].triA = triangle;
    e[i].triB = nullptr;
  }
  // Each vertex lists the two edges that end in it: v0 has e0 and e2, v1 has e0 and e1, v2 has e1
  // and e2.
  v[0].edges[0] = &e[0];
  v[0].edges[1] = &e[2];
  v[1].edges[0] = &e[0];
  v[1].edges[1] = &e[1];
  v[2].edges[0] = &e[1];
  v[2].edges[1] = &e[2];

  triangle->e0 = &e[0];
  triangle->e1 = &e[1];
  triangle->e2 = &e[2];
  triangle->normal = *normal;

  // The vertex, edge and triangle counts rise last, once the new records are complete.
  mesh->triangleCount += 1;
  mesh->edgeCount += 3;
  mesh->vertexCount += 3;
  return 0;
}

// The arguments are total sizes, not additions to the present counts, and a size below the present
// capacity changes nothing. When a later array cannot grow, the earlier ones keep their new room;
// the mesh stays usable, because each growth step repairs its links before it returns.
int32_t MeshReserve(MESH_t* mesh, int64_t vertices, int64_t edges, int64_t triangles, int64_t slots) {
  if (mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The vertex array is never left exactly full (MeshAddTriangle's rule).
  if (vertices >= mesh->vertexCapacity) ERR_PASS(GrowVertices(mesh, vertices, Growth::Exact));
  if (slots > mesh->edgeSlotCapacity) ERR_PASS(GrowSlots(mesh, slots, Growth::Exact));
  if (edges > mesh->edgeCapacity) ERR_PASS(GrowEdges(mesh, edges, Growth::Exact));
  if (triangles > mesh->triangleCapacity) ERR_PASS(GrowTriangles(mesh, triangles, Growth::Exact));
  return 0;
}

// Makes a compact copy with capacities equal to the counts. Removed records come along, so an
// index means the same in both meshes. A mesh lacking triangles, edges or vertices is refused.
// Visit marks and the visit counter are not copied and start at zero.
int32_t MeshCopy(const MESH_t* source, MESH_t** out) {
  if (source == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (source->triangleCount < 1 || source->edgeCount < 1 || source->vertexCount < 1) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  int64_t slotCount = 0;
  // Sums the used entries, not the reserved slots, so the gaps between the source's lists
  // disappear in the copy.
  for (int32_t i = 0; i < source->vertexCount; ++i) slotCount += std::max(source->vertices[i].edgeCount, 0);
  if (slotCount > INT32_MAX) ERR_RETURN(ERR_OUT_OF_MEMORY);

  auto* copy = static_cast<MESH_t*>(AllocZeroed(1, sizeof(MESH_t)));
  if (copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const int32_t allocated = AllocateCopyArrays(source, slotCount, copy);
  if (allocated < 0) {
    // The counts of the copy are set only further down, so this releases the arrays without
    // looking at any vertex.
    MeshFree(&copy);
    ERR_RETURN(allocated);
  }
  std::memcpy(copy->name, source->name, sizeof(copy->name));
  copy->tolerancePreset = source->tolerancePreset;
  copy->vertexCount = copy->vertexCapacity = source->vertexCount;
  copy->edgeCount = copy->edgeCapacity = source->edgeCount;
  copy->triangleCount = copy->triangleCapacity = source->triangleCount;
  copy->edgeSlotsUsed = copy->edgeSlotCapacity = static_cast<int32_t>(slotCount);
  // Records that the lists have no gaps, which is what makes MeshAddTriangle turn such a mesh
  // away.
  copy->slotsPerVertex = MESH_SLOTS_PACKED;
  copy->box = source->box;
  CopyVertices(source, copy);
  CopyEdges(source, copy);
  CopyTriangles(source, copy);
  *out = copy;
  return 0;
}

// A null *mesh counts as already freed and gives 0, while a null argument is an error. Clearing
// *mesh makes a second call harmless.
int32_t MeshFree(MESH_t** mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  MESH_t* doomed = *mesh;
  if (doomed == nullptr) return 0;
  // The separate lists have to go first, because their pointers and flags are stored in the vertex
  // array released below.
  for (int32_t i = 0; i < doomed->vertexCount && doomed->vertices != nullptr; ++i) {
    if (doomed->vertices[i].flags & MESH_VERTEX_OWN_LIST) AllocFree(doomed->vertices[i].edges);
  }
  AllocFree(doomed->vertices);
  AllocFree(doomed->edges);
  AllocFree(doomed->triangles);
  AllocFree(doomed->edgeSlots);
  AllocFree(doomed);
  *mesh = nullptr;
  return 0;
}

// Frees the meshes first and the ring afterwards, since the ring's nodes are the only path to them
// here. MeshFree also nulls the pointer held in the ring.
void MeshRingFree(RING_t** ring) {
  if (ring == nullptr || *ring == nullptr) return;
  RINGNODE_t* node = (*ring)->first;
  if (node != nullptr) {
    do {
      MeshFree(static_cast<MESH_t**>(node->data));
      node = BsListNext(node);
    } while (node != (*ring)->first);
  }
  RingFree(ring);
}

namespace {

// The normal of one live triangle as MeshFinalize gives it; the corners widen
// the box. 1 when the triangle stays, 0 when it is removed.
int32_t FinalizeTriangle(MESHTRI_t* triangle, BOX_t* box, int32_t* status) {
  MESHVERTEX_t* set[MESH_TRI_VERTEX_SET_MAX];
  int32_t count = 0;
  *status = MeshTriangleGetVertexSet(triangle, set, &count);
  if (*status < 0) return 0;
  // Fewer than three distinct ends means an edge has collapsed; more means the edges do not close
  // into a triangle.
  if (count != 3) {
    triangle->flags |= MESH_REMOVED;
    triangle->normal = {0, 0, 0};
    return 0;
  }
  MESHVERTEX_t* corners[3];
  *status = MeshTriangleGetVertices(triangle, corners);
  if (*status < 0) return 0;
  const POINT3_t v0 = Position(*corners[0]), v1 = Position(*corners[1]), v2 = Position(*corners[2]);
  // The corners enter the box before the zero-area test, so a triangle removed below still widens
  // the box in this pass.
  for (const POINT3_t& corner : {v0, v1, v2}) BoxAddPoint(&corner, box);
  const POINT3_t side01 = MathSub(v1, v0), side12 = MathSub(v2, v1);
  // The cross product of two successive sides follows the winding by the right-hand rule: for
  // (0,0,0), (1,0,0), (0,1,0) it is (1,0,0) x (-1,1,0) = (0,0,1). Its length is twice the area.
  const POINT3_t cross = MathCross(side01, side12);
  const double crossLength = MathLength(cross);
  // The cross product is tested as well as the sides, because three corners on one line have
  // proper sides but no area. The test also keeps the division below from dividing by zero.
  if (MathLength(side12) <= MATH_ZERO || MathLength(side01) <= MATH_ZERO || crossLength <= MATH_ZERO) {
    triangle->flags |= MESH_REMOVED;
    // Unlike the zero normal given above for a wrong corner count, a triangle without area gets
    // the unit vector along Z.
    triangle->normal = {0, 0, 1};
    return 0;
  }
  triangle->normal = MathScale(cross, 1.0 / crossLength);
  return 1;
}

}  // namespace

// Works on triangles not yet removed, so a removal is permanent and a second run skips those. On a
// broken link it stops: the stored box is unchanged, but triangles before that one already have
// their new normals and flags.
int32_t MeshFinalize(MESH_t* mesh) {
  if (mesh == nullptr || mesh->triangles == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  BOX_t box;
  BoxInitEmpty(&box);
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    MESHTRI_t* triangle = &mesh->triangles[i];
    if (triangle->flags & MESH_REMOVED) continue;
    int32_t status = 0;
    FinalizeTriangle(triangle, &box, &status);
    ERR_PASS(status);
  }
  mesh->box = box;
  return 0;
}

// The test is written as a negation so that NaN is turned away along with zero and negative
// factors. Shrinking can lose triangles: a factor of 0.1 makes the cross product 100 times
// shorter, and those that fall to MATH_ZERO are flagged removed, which scaling back does not undo.
void MeshScale(MESH_t* mesh, double factor) {
  if (mesh == nullptr || !(factor > 0.0) || factor == 1.0) return;
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    MESHVERTEX_t& vertex = mesh->vertices[i];
    vertex.x = RoundToFloat(vertex.x * factor);
    vertex.y = RoundToFloat(vertex.y * factor);
    vertex.z = RoundToFloat(vertex.z * factor);
  }
  // Normals of a uniform scale stay; a failed pass (corrupt links) leaves them
  // as they were, and a scale has no status to pass on.
  if (mesh->triangles != nullptr) (void)MeshFinalize(mesh);
  // Renewed even when the finalize pass failed, because the coordinates have changed by then.
  mesh->stamp = static_cast<uint32_t>(UidGetNext());
}

// Returns the stored box without looking at the vertices. MeshAddTriangle only widens it;
// MeshFinalize and MeshRecomputeBox build it anew.
int32_t MeshGetBox(const MESH_t* mesh, BOX_t* box) {
  if (mesh == nullptr || box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *box = mesh->box;
  return 0;
}

int32_t MeshRecomputeBox(MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t box;
  BoxInitEmpty(&box);
  ERR_PASS(ForEachLiveCorner(mesh, [&box](const MESHVERTEX_t& corner) {
    const POINT3_t point = Position(corner);
    BoxAddPoint(&point, &box);
  }));
  // Stored only after a full walk, so a broken link leaves the old box. With no live triangle the
  // result is the empty box.
  mesh->box = box;
  return 0;
}

// Transforms each corner and boxes the results, which fits more closely than turning the stored
// box into the frame. On failure *box is not written.
int32_t MeshGetBoxInFrame(const FRAME_t* frame, const MESH_t* mesh, BOX_t* box) {
  if (mesh == nullptr || box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t result;
  BoxInitEmpty(&result);
  ERR_PASS(ForEachLiveCorner(mesh, [&](const MESHVERTEX_t& corner) {
    if (corner.flags & MESH_REMOVED) return;
    const POINT3_t point = InFrame(frame, Position(corner));
    BoxAddPoint(&point, &result);
  }));
  *box = result;
  return 0;
}

int32_t MeshRingGetBoxInFrame(const FRAME_t* frame, RING_t* const* ring, BOX_t* box) {
  if (ring == nullptr || box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The caller's box is emptied at once and widened mesh by mesh, so after a failure it holds the
  // meshes handled before the bad one.
  BoxInitEmpty(box);
  if (*ring == nullptr) return 0;
  int32_t status = 0;
  ForEachInRing<MESH_t>(*ring, [&](MESH_t* mesh) {
    BOX_t meshBox;
    // The ring walk cannot be cut short, so after the first failure the remaining meshes are
    // skipped here and the first error is kept.
    if (status < 0) return;
    status = MeshGetBoxInFrame(frame, mesh, &meshBox);
    if (status == 0) BoxUnion(box, &meshBox, box);
  });
  ERR_PASS(status);
  return 0;
}

// The results are written before the mesh is checked, so the three output pointers must be valid
// even for a null mesh. When no corner is found the minimum stays above the maximum, which a
// caller can test.
void MeshGetAxisExtent(const MESH_t* mesh, const POINT3_t* origin, const POINT3_t* direction, double* maxDistance,
                       double* minParameter, double* maxParameter) {
  *maxDistance = 0.0;
  *minParameter = DBL_MAX;
  *maxParameter = -DBL_MAX;
  if (mesh == nullptr) return;
  // The projection takes a line by two points, so the direction is turned into a second point.
  const POINT3_t lineEnd = MathAdd(*origin, *direction);
  // The status is dropped: with a broken link the extent covers the corners reached before it.
  ForEachLiveCorner(mesh, [&](const MESHVERTEX_t& corner) {
    const POINT3_t point = Position(corner);
    POINT3_t foot;
    double t = 0.0;
    double distance = 0.0;
    CvProjectPointOnLine3D(&point, origin, &lineEnd, &foot, &t, &distance);
    if (distance > *maxDistance) *maxDistance = distance;
    if (t < *minParameter) *minParameter = t;
    if (t > *maxParameter) *maxParameter = t;
  });
}

// A result of 0 means either that no corner was found or that none lies off the ray.
void MeshGetMaxRayDistance(const MESH_t* mesh, const POINT3_t* origin, const POINT3_t* direction, double* maxDistance) {
  *maxDistance = 0.0;
  if (mesh == nullptr) return;
  ForEachLiveCorner(mesh, [&](const MESHVERTEX_t& corner) {
    const POINT3_t point = Position(corner);
    double distance = 0.0;
    RayDistanceToPoint(origin, direction, &point, &distance);
    if (distance > *maxDistance) *maxDistance = distance;
  });
}

// The plain mean of the live vertices, not weighted by area. Vertices that have not been merged
// count separately, so a corner stored by six triangles weighs six times.
int32_t MeshGetCentroid(const MESH_t* mesh, POINT3_t* centroid) {
  if (mesh == nullptr || centroid == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *centroid = POINT3_t{0.0, 0.0, 0.0};
  POINT3_t sum{0.0, 0.0, 0.0};
  int64_t live = 0;
  for (const MESHVERTEX_t* vertex = mesh->vertices; vertex < mesh->vertices + mesh->vertexCount; ++vertex) {
    if (vertex->flags & MESH_REMOVED) continue;
    sum = MathAdd(sum, Position(*vertex));
    ++live;
  }
  // Without a live vertex there is no mean: the zero point stays.
  if (live == 0) ERR_RETURN(ERR_FAILED);
  *centroid = Mean(sum, static_cast<double>(live));
  return 0;
}

// The total includes the removed triangles, while the downward count covers live ones only. A
// normal with z exactly 0 is not downward.
int32_t MeshCountTriangles(const MESH_t* mesh, int32_t* total, int32_t* downward, int32_t* removed) {
  if (mesh == nullptr || total == nullptr || downward == nullptr || removed == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *total = mesh->triangleCount;
  *downward = 0;
  *removed = 0;
  for (const MESHTRI_t* triangle = mesh->triangles; triangle < mesh->triangles + mesh->triangleCount; ++triangle) {
    if (triangle->flags & MESH_REMOVED) {
      ++*removed;
    } else if (triangle->normal.z < 0.0) {
      ++*downward;
    }
  }
  return 0;
}

// Finds the end common to e0 and e1 and puts it in the middle, between the other end of e0 and the
// other end of e1. The order thus follows the sequence of the edges, not the direction in which
// each is stored: e0 = (5, 7) and e1 = (9, 7) give 5, 7, 9. The third edge is not consulted, and
// the removed flag is not tested.
int32_t MeshTriangleGetVertices(const MESHTRI_t* triangle, MESHVERTEX_t* vertices[3]) {
  if (triangle == nullptr || triangle->e0 == nullptr || triangle->e1 == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (vertices == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MESHVERTEX_t* a0 = triangle->e0->vertA;
  MESHVERTEX_t* b0 = triangle->e0->vertB;
  MESHVERTEX_t* a1 = triangle->e1->vertA;
  MESHVERTEX_t* b1 = triangle->e1->vertB;
  // The first match in this order decides which end is shared.
  if (b0 == a1) {
    vertices[0] = a0, vertices[1] = b0, vertices[2] = b1;
  } else if (b0 == b1) {
    vertices[0] = a0, vertices[1] = b0, vertices[2] = a1;
  } else if (a0 == a1) {
    vertices[0] = b0, vertices[1] = a0, vertices[2] = b1;
  } else if (a0 == b1) {
    vertices[0] = b0, vertices[1] = a0, vertices[2] = a1;
  } else {
    // The first two edges do not touch, so no corner order can be derived.
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  return 0;
}

// Collects the distinct ends of the three edges in the order met, which need not be the winding.
// The caller's array needs room for six entries, since three edges without a common end give that
// many. Missing edges are skipped without an error, and a removed triangle gives a count of 0.
int32_t MeshTriangleGetVertexSet(const MESHTRI_t* triangle, MESHVERTEX_t** vertices, int32_t* count) {
  if (triangle == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (vertices == nullptr || count == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = 0;
  if (triangle->flags & MESH_REMOVED) return 0;
  for (const MESHEDGE_t* edge : {triangle->e0, triangle->e1, triangle->e2}) {
    if (edge == nullptr) continue;
    for (MESHVERTEX_t* end : {edge->vertA, edge->vertB}) {
      if (end != nullptr && std::find(vertices, vertices + *count, end) == vertices + *count) {
        vertices[(*count)++] = end;
      }
    }
  }
  return 0;
}

int32_t MeshTriangleGetNormal(const MESHTRI_t* triangle, POINT3_t* normal) {
  if (triangle == nullptr || normal == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *normal = triangle->normal;
  return 0;
}

int32_t MeshTriangleGetBox(const MESHTRI_t* triangle, BOX_t* box) {
  if (triangle == nullptr || box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MESHVERTEX_t* corners[3];
  ERR_PASS(MeshTriangleGetVertices(triangle, corners));
  BoxInitEmpty(box);
  for (const MESHVERTEX_t* corner : corners) {
    const POINT3_t point = Position(*corner);
    BoxAddPoint(&point, box);
  }
  return 0;
}

// Works for a removed triangle too, as long as its first two edges still share an end.
int32_t MeshTriangleGetCentroid(const MESHTRI_t* triangle, POINT3_t* centroid) {
  if (triangle == nullptr || centroid == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MESHVERTEX_t* corners[3];
  ERR_PASS(MeshTriangleGetVertices(triangle, corners));
  const POINT3_t sum = MathAdd(MathAdd(Position(*corners[0]), Position(*corners[1])), Position(*corners[2]));
  *centroid = Mean(sum, 3.0);
  return 0;
}

namespace {

// A mark already 1 is not written: the elements no query reached since the
// last reset keep their memory clean.
template <class Element>
void ResetMarks(Element* elements, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (elements[i].visitMark != 1) elements[i].visitMark = 1;
  }
}

}  // namespace

// The marks and the counter go back to 1 together, so no element keeps a mark from before the
// counter restarted. This walks the used part of all three arrays.
void MeshResetVisitMarks(MESH_t* mesh) {
  if (mesh == nullptr) return;
  ResetMarks(mesh->vertices, mesh->vertexCount);
  ResetMarks(mesh->edges, mesh->edgeCount);
  ResetMarks(mesh->triangles, mesh->triangleCount);
  mesh->visitCounter = 1;
}

int32_t MeshTriangleListSetVisited(RING_t* ring, int32_t on) {
  ERR_PASS(SetVisitedInRing<MESHTRI_t>(ring, on));
  return 0;
}

int32_t MeshVertexListSetVisited(RING_t* ring, int32_t on) {
  ERR_PASS(SetVisitedInRing<MESHVERTEX_t>(ring, on));
  return 0;
}

// When the vertex is not an end of the edge the status is still 0 and *other is null, so callers
// have to test the pointer.
int32_t MeshEdgeOtherVertex(const MESHEDGE_t* edge, const MESHVERTEX_t* vertex, MESHVERTEX_t** other) {
  if (edge == nullptr || vertex == nullptr || other == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *other = nullptr;
  if (edge->vertA == vertex) {
    *other = edge->vertB;
  } else if (edge->vertB == vertex) {
    *other = edge->vertA;
  }
  return 0;
}

// Edges without a common end give null and status 0. When both edges join the same two vertices,
// vertA of edge1 is returned.
int32_t MeshEdgesCommonVertex(const MESHEDGE_t* edge1, const MESHEDGE_t* edge2, MESHVERTEX_t** vertex) {
  if (edge1 == nullptr || edge2 == nullptr || vertex == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *vertex = nullptr;
  for (MESHVERTEX_t* end : {edge1->vertA, edge1->vertB}) {
    if (end == edge2->vertA || end == edge2->vertB) {
      *vertex = end;
      break;
    }
  }
  return 0;
}

namespace {

constexpr uint8_t kStlAttributeByte = 0x30;

// Closes the file when a scope is left early. The result of the close is lost here, which is why
// MeshWriteStlFile closes by hand on its normal path.
struct TextFileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

int32_t PutLine(FILE* file, const char* line) {
  if (FilePrintf(file, "%s", line) < 0) ERR_RETURN(ERR_TEXT_WRITE);
  return 0;
}

// One ASCII facet: the normal as given and the three corners in order.
int32_t PutAsciiFacet(FILE* file, const POINT3_t& normal, const POINT3_t corners[3]) {
  // %e prints six decimals, about the precision of the stored floats: 1234.5 becomes 1.234500e+03.
  if (FilePrintf(file, "  FACET NORMAL %e %e %e\n", normal.x, normal.y, normal.z) < 0) ERR_RETURN(ERR_TEXT_WRITE);
  ERR_PASS(PutLine(file, "    OUTER LOOP\n"));
  for (int32_t k = 0; k < 3; ++k) {
    if (FilePrintf(file, "      VERTEX   %e %e %e\n", corners[k].x, corners[k].y, corners[k].z) < 0) {
      ERR_RETURN(ERR_TEXT_WRITE);
    }
  }
  ERR_PASS(PutLine(file, "    ENDLOOP\n"));
  ERR_PASS(PutLine(file, "  ENDFACET\n"));
  return 0;
}

int32_t PutTriangleFacet(FILE* file, const MESHTRI_t& triangle) {
  MESHVERTEX_t* corners[3];
  ERR_PASS(MeshTriangleGetVertices(&triangle, corners));
  const POINT3_t points[3] = {Position(*corners[0]), Position(*corners[1]), Position(*corners[2])};
  ERR_PASS(PutAsciiFacet(file, triangle.normal, points));
  return 0;
}

// A stream error the buffered writes did not show at once.
int32_t CheckStream(FILE* file) {
  if (std::ferror(file)) ERR_RETURN(ERR_TEXT_WRITE);
  return 0;
}

// The limits belong to the window, z plays no part, and a NaN coordinate fails the test.
bool InWindow(const MESHVERTEX_t& vertex, double xMin, double xMax, double yMin, double yMax) {
  return xMin <= vertex.x && vertex.x <= xMax && yMin <= vertex.y && vertex.y <= yMax;
}

// The window test of a triangle: the first three entries of its vertex set.
bool TriangleInWindow(const MESHTRI_t& triangle, double xMin, double xMax, double yMin, double yMax) {
  MESHVERTEX_t* set[MESH_TRI_VERTEX_SET_MAX];
  int32_t count = 0;
  if (MeshTriangleGetVertexSet(&triangle, set, &count) < 0 || count < 3) return false;
  // All three corners must lie inside, so a triangle that crosses the border, or covers the whole
  // window, is left out.
  return std::all_of(set, set + 3, [&](const MESHVERTEX_t* v) { return InWindow(*v, xMin, xMax, yMin, yMax); });
}

void PutFloatBytes(unsigned char* out, double value) {
  const auto bits = std::bit_cast<uint32_t>(static_cast<float>(MathNearestFloat(value)));
  // Shifting gives little-endian bytes on any machine: 1.0 has the bits 3F800000 and is written as
  // 00 00 80 3F.
  for (int32_t i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

void PutPointBytes(unsigned char* out, const POINT3_t& point) {
  PutFloatBytes(out, point.x);
  PutFloatBytes(out + 4, point.y);
  PutFloatBytes(out + 8, point.z);
}

// The 50 bytes of a triangle's facet. A removed triangle keeps its place
// even when its links no longer give three corners.
int32_t FacetBytes(const MESHTRI_t& triangle, unsigned char facet[STL_FACET_SIZE]) {
  // Cleared first, so the corner bytes of a removed triangle with broken links are zeros and not
  // stack contents.
  std::memset(facet, 0, STL_FACET_SIZE);
  PutPointBytes(facet, triangle.normal);
  MESHVERTEX_t* corners[3];
  const int32_t status = MeshTriangleGetVertices(&triangle, corners);
  // Broken links are an error for a live triangle only; for a removed one the corner loop below is
  // skipped.
  if (status < 0 && MeshIsLive(triangle.flags)) ERR_RETURN(status);
  // The normal takes bytes 0 to 11, and the corners start at 12, 24 and 36.
  for (int32_t k = 0; k < 3 && status >= 0; ++k) PutPointBytes(facet + 12 + 12 * k, Position(*corners[k]));
  facet[48] = facet[49] = kStlAttributeByte;
  return 0;
}

int32_t PutBytes(FILE* file, const void* bytes, size_t count) {
  if (std::fwrite(bytes, 1, count, file) != count) ERR_RETURN(ERR_BINARY_WRITE);
  return 0;
}

}  // namespace

// Leaves removed triangles out. A mesh without any triangle record writes nothing at all, while
// one whose triangles are all removed gives an empty solid. The stream stays open and belongs to
// the caller.
int32_t MeshWriteStlAscii(FILE* file, const MESH_t* mesh) {
  if (file == nullptr || mesh == nullptr || mesh->triangles == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (mesh->triangleCount < 1) return 0;
  ERR_PASS(PutLine(file, "SOLID\n"));
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    const MESHTRI_t& triangle = mesh->triangles[i];
    if (MeshIsLive(triangle.flags)) ERR_PASS(PutTriangleFacet(file, triangle));
  }
  ERR_PASS(PutLine(file, "ENDSOLID\n"));
  ERR_PASS(CheckStream(file));
  return 0;
}

int32_t MeshPrintStl(const MESH_t* mesh) {
  ERR_PASS(MeshWriteStlAscii(stdout, mesh));
  return 0;
}

// Unlike MeshWriteStlAscii, this writes the SOLID and ENDSOLID lines even when there is no
// triangle.
int32_t MeshWriteStlAsciiWindow(FILE* file, const MESH_t* mesh, double xMin, double xMax, double yMin, double yMax) {
  if (file == nullptr || mesh == nullptr || mesh->triangles == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(PutLine(file, "SOLID\n"));
  ERR_PASS(MeshWriteStlAsciiWindowFacets(file, mesh, xMin, xMax, yMin, yMax));
  ERR_PASS(PutLine(file, "ENDSOLID\n"));
  ERR_PASS(CheckStream(file));
  return 0;
}

// Writes facets without the enclosing lines, so a caller can gather several meshes in one solid by
// writing those lines itself.
int32_t MeshWriteStlAsciiWindowFacets(FILE* file, const MESH_t* mesh, double xMin, double xMax, double yMin,
                                      double yMax) {
  if (file == nullptr || mesh == nullptr || mesh->triangles == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    const MESHTRI_t& triangle = mesh->triangles[i];
    if (MeshIsLive(triangle.flags) && TriangleInWindow(triangle, xMin, xMax, yMin, yMax)) {
      ERR_PASS(PutTriangleFacet(file, triangle));
    }
  }
  return 0;
}

int32_t MeshWriteStlAsciiPoints(FILE* file, const double* triangles, int32_t count) {
  if (file == nullptr || triangles == nullptr || count < 1) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(PutLine(file, "SOLID\n"));
  for (int32_t i = 0; i < count; ++i) {
    // Each triangle is nine consecutive doubles. The index is widened first because 9 * i exceeds
    // 32 bits once i passes 238,609,294.
    const double* p = triangles + 9 * static_cast<size_t>(i);
    const POINT3_t corners[3] = {{p[0], p[1], p[2]}, {p[3], p[4], p[5]}, {p[6], p[7], p[8]}};
    // The normal is not brought to unit length: (0,0,0), (2,0,0), (0,2,0) give (0, 0, 4), twice
    // the area.
    const POINT3_t normal = MathCross(MathSub(corners[1], corners[0]), MathSub(corners[2], corners[0]));
    ERR_PASS(PutAsciiFacet(file, normal, corners));
  }
  ERR_PASS(PutLine(file, "ENDSOLID\n"));
  ERR_PASS(CheckStream(file));
  return 0;
}

int32_t MeshWriteStlFile(const char16_t* path, const MESH_t* mesh) {
  std::unique_ptr<FILE, TextFileCloser> file(UStrFOpen(path, u"w"));
  if (file == nullptr) ERR_RETURN(ERR_FILE_OPEN);
  const int32_t status = MeshWriteStlAscii(file.get(), mesh);
  // Closed once, on success and failure alike; the close flushes the last lines.
  const bool closed = std::fclose(file.release()) == 0;
  // An error from writing takes precedence over one from closing.
  ERR_PASS(status);
  if (!closed) ERR_RETURN(ERR_TEXT_WRITE);
  return 0;
}

// The stream should be in binary mode, since a text stream may translate bytes that look like line
// ends.
int32_t MeshWriteStlBinary(FILE* file, const MESH_t* mesh) {
  if (file == nullptr || mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  unsigned char prefix[STL_BINARY_PREFIX_SIZE] = {};
  std::memcpy(prefix, STL_HEADER_TEXT, sizeof STL_HEADER_TEXT - 1);
  // Counts removed triangles too, because the facet writer emits a facet for each record. The two
  // must stay in step: a reader relies on this number to know how many facets follow.
  const auto count = static_cast<uint32_t>(std::max(mesh->triangleCount, 0));
  // The count follows the header in little-endian order: 300 is written as 2C 01 00 00.
  for (int32_t i = 0; i < 4; ++i) prefix[STL_HEADER_SIZE + i] = static_cast<unsigned char>(count >> (8 * i));
  ERR_PASS(PutBytes(file, prefix, sizeof prefix));
  ERR_PASS(MeshWriteStlBinaryFacets(file, mesh));
  return 0;
}

// Writes neither header nor count; a caller using it alone has to supply a count that includes the
// removed triangles.
int32_t MeshWriteStlBinaryFacets(FILE* file, const MESH_t* mesh) {
  if (file == nullptr || mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  for (int32_t i = 0; i < mesh->triangleCount && mesh->triangles != nullptr; ++i) {
    unsigned char facet[STL_FACET_SIZE];
    ERR_PASS(FacetBytes(mesh->triangles[i], facet));
    ERR_PASS(PutBytes(file, facet, sizeof facet));
  }
  return 0;
}
