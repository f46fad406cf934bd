/*
 * Turns loose triangles into a connected mesh by welding near vertices, dropping what collapses
 * and merging edges that join the same two vertices. MeshBuildTopology runs these steps in a fixed
 * order, each relying on the one before: welding redirects edge ends, which exposes collapsed and
 * duplicate edges. Records are flagged as removed and stay in place, so pointers between vertices,
 * edges and triangles hold during the passes. A vertex's edge list lies either in slots shared by
 * the mesh or in an allocation of its own, told apart by MESH_VERTEX_OWN_LIST.
 */
#include "meshtopology.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "alloc.h"
#include "error.h"
#include "grid.h"
#include "uid.h"

namespace {

bool LiveTriangle(const MESHTRI_t* triangle) { return triangle != nullptr && MeshIsLive(triangle->flags); }

bool Names(const MESHTRI_t* triangle, const MESHEDGE_t* edge) {
  return triangle->e0 == edge || triangle->e1 == edge || triangle->e2 == edge;
}

// Replaces the vertex's list by a list of its own with room for that many
// entries; the entries are kept.
int32_t MoveListTo(MESHVERTEX_t* vertex, int64_t room) {
  auto* list = static_cast<MESHEDGE_t**>(AllocBytes(sizeof(MESHEDGE_t*) * static_cast<size_t>(room)));
  if (list == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (vertex->edgeCount > 0 && vertex->edges != nullptr) std::copy_n(vertex->edges, vertex->edgeCount, list);
  // A list without this flag lies inside the mesh's slot array and must not be freed on its own.
  if (vertex->flags & MESH_VERTEX_OWN_LIST) AllocFree(vertex->edges);
  vertex->edges = list;
  vertex->flags |= MESH_VERTEX_OWN_LIST;
  return 0;
}

// With step 8, a count of 9 gives 16 and 16 stays 16.
int64_t RoundUp(int64_t count, int64_t step) { return (count + step - 1) / step * step; }

// Appends an edge to a vertex's list. A list of f slots (f = slotsPerVertex)
// that is full moves to a list of its own of 2f entries, which grows by f
// whenever it is full again; a packed mesh (no spare slots) gets a new list
// one longer every time. Own lists therefore always have room up to the next
// multiple of f (the grid weld keeps to that too).
int32_t AppendIncident(const MESH_t* mesh, MESHVERTEX_t* vertex, MESHEDGE_t* edge) {
  const int64_t f = mesh->slotsPerVertex;
  const int32_t count = std::max(vertex->edgeCount, 0);
  if (f <= 0) {
    ERR_PASS(MoveListTo(vertex, int64_t{count} + 1));
  } else if (vertex->edges == nullptr || count == f ||
             (count > f && (count % f == 0 || (vertex->flags & MESH_VERTEX_OWN_LIST) == 0))) {
    // With f = 8, a full list of 8 moves to 16 entries and a full one of 16 to 24. A list longer
    // than f that is not yet the vertex's own, say 11 entries, moves to 16.
    ERR_PASS(MoveListTo(vertex, std::max(RoundUp(int64_t{count} + 1, f), 2 * f)));
  }
  vertex->edges[count] = edge;
  vertex->edgeCount = count + 1;
  return 0;
}

// The box test rejects most pairs cheaply; the sum of squares then rounds off its corners. At
// tolerance 0.1, offsets (0.08, 0.08, 0) pass the box but fail the second test, as 0.0128 exceeds
// 0.01.
bool WithinWeldTolerance(const MESHVERTEX_t& p, const MESHVERTEX_t& r, double tolerance) {
  const double dx = r.x - p.x, dy = r.y - p.y, dz = r.z - p.z;
  return std::fabs(dx) <= tolerance && std::fabs(dy) <= tolerance && std::fabs(dz) <= tolerance &&
         dx * dx + dy * dy + dz * dz <= tolerance * tolerance;
}

// A slot still pointing at a removed triangle counts as free and may be overwritten.
bool FreeSlot(const MESHTRI_t* triangle) { return !LiveTriangle(triangle); }

MESHTRI_t** FirstFreeSlot(MESHEDGE_t* edge) {
  if (FreeSlot(edge->triA)) return &edge->triA;
  if (FreeSlot(edge->triB)) return &edge->triB;
  return nullptr;
}

// The link must hold both ways: the edge's slot points at the triangle and one of the triangle's
// sides points back.
bool NamedByLiveTriangle(const MESHEDGE_t* edge) {
  for (const MESHTRI_t* triangle : {edge->triA, edge->triB}) {
    if (LiveTriangle(triangle) && Names(triangle, edge)) return true;
  }
  return false;
}

// Keeps in the edge's slots only the live triangles that still name it, the
// first in triA.
void KeepNamingTriangles(MESHEDGE_t* edge) {
  MESHTRI_t* kept[2] = {nullptr, nullptr};
  int32_t count = 0;
  for (MESHTRI_t* triangle : {edge->triA, edge->triB}) {
    if (LiveTriangle(triangle) && Names(triangle, edge)) kept[count++] = triangle;
  }
  edge->triA = kept[0];
  edge->triB = kept[1];
}

// Moves the live triangles of duplicate into q's free slots, the triangles
// naming q in place of duplicate. False when a triangle found no free slot
// and still names duplicate.
bool MoveTriangles(MESHEDGE_t* q, MESHEDGE_t* duplicate) {
  bool allMoved = true;
  for (MESHTRI_t* triangle : {duplicate->triA, duplicate->triB}) {
    if (!LiveTriangle(triangle)) continue;
    // A triangle takes one slot of q for each side that names duplicate, so one naming it twice
    // needs two.
    for (MESHEDGE_t** side : {&triangle->e0, &triangle->e1, &triangle->e2}) {
      if (*side != duplicate) continue;
      MESHTRI_t** slot = FirstFreeSlot(q);
      if (slot == nullptr) {
        allMoved = false;
        continue;
      }
      *side = q;
      *slot = triangle;
    }
  }
  return allMoved;
}

void MergeDuplicate(MESHEDGE_t* q, MESHEDGE_t* duplicate) {
  // An edge holds at most two triangles. If either edge is full, nothing moves, and the other edge
  // goes only when no live triangle names it; otherwise both stay as separate edges between the
  // same vertices.
  if (FirstFreeSlot(q) == nullptr) {
    if (!NamedByLiveTriangle(duplicate)) duplicate->flags |= MESH_REMOVED;
  } else if (FirstFreeSlot(duplicate) == nullptr) {
    if (!NamedByLiveTriangle(q)) q->flags |= MESH_REMOVED;
  } else if (MoveTriangles(q, duplicate)) {
    duplicate->flags |= MESH_REMOVED;
  } else {
    // The duplicate has at most one live triangle here, so this is the case where that triangle
    // names it on several sides and q ran out of slots. The duplicate stays live for the sides
    // left.
    KeepNamingTriangles(duplicate);
  }
}

bool JoinsSameVertices(const MESHEDGE_t* a, const MESHEDGE_t* b) {
  return (a->vertA == b->vertA && a->vertB == b->vertB) || (a->vertA == b->vertB && a->vertB == b->vertA);
}

// Merges the duplicates of q met in both of its end vertices' lists.
void MergeDuplicatesOf(MESHEDGE_t* q) {
  const MESHVERTEX_t* a = q->vertA;
  const MESHVERTEX_t* b = q->vertB;
  // An edge from a vertex to itself is left out, as MeshRemoveCollapsedEdges deals with those.
  if (a == nullptr || b == nullptr || a == b || a->edges == nullptr || b->edges == nullptr) return;
  for (int32_t i = 0; i < a->edgeCount; ++i) {
    MESHEDGE_t* candidate = a->edges[i];
    if (candidate == nullptr || candidate == q || !JoinsSameVertices(candidate, q)) continue;
    for (int32_t j = 0; j < b->edgeCount; ++j) {
      // Checked anew on each pass because the merge below can remove the candidate while it is
      // still listed.
      if (b->edges[j] != candidate || !MeshIsLive(candidate->flags)) continue;
      MergeDuplicate(q, candidate);
      // A removed q takes no more triangles.
      if (!MeshIsLive(q->flags)) return;
    }
  }
}

}  // namespace

int32_t MeshWeldVertexInto(MESH_t* mesh, MESHVERTEX_t* keep, MESHVERTEX_t* gone) {
  if (mesh == nullptr || keep == nullptr || gone == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (keep == gone) return 0;
  // All of gone's edges join keep's list before any of them moves, so that a
  // failed allocation leaves both vertices as they were.
  const int32_t before = keep->edgeCount;
  // Appending may already have moved keep to a larger list; resetting edgeCount on failure is
  // enough to hide the added entries.
  for (int32_t k = 0; k < gone->edgeCount; ++k) {
    if (gone->edges[k] == nullptr) continue;
    const int32_t status = AppendIncident(mesh, keep, gone->edges[k]);
    if (status < 0) {
      keep->edgeCount = before;
      ERR_RETURN(status);
    }
  }
  for (int32_t k = 0; k < gone->edgeCount; ++k) {
    MESHEDGE_t* edge = gone->edges[k];
    if (edge == nullptr) continue;
    if (edge->vertA == gone) edge->vertA = keep;
    if (edge->vertB == gone) edge->vertB = keep;
  }
  // gone keeps its list pointer and flag, so an allocation of its own is still freed by MeshClear.
  gone->flags |= MESH_REMOVED;
  return 0;
}

int32_t MeshWeldVertices(double tolerance, MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  for (int32_t i = 0; i + 1 < mesh->vertexCount; ++i) {
    MESHVERTEX_t& kept = mesh->vertices[i];
    if (!MeshIsLive(kept.flags)) continue;
    // Distances are taken from the kept vertex, which does not move, so welds do not chain. With
    // points at 0, 0.8 and 1.6 tolerances on a line, the second joins the first and the third
    // stays. The lowest index survives.
    for (int32_t j = i + 1; j < mesh->vertexCount; ++j) {
      MESHVERTEX_t& later = mesh->vertices[j];
      if (!MeshIsLive(later.flags) || !WithinWeldTolerance(kept, later, tolerance)) continue;
      ERR_PASS(MeshWeldVertexInto(mesh, &kept, &later));
    }
  }
  return 0;
}

int32_t MeshWeldVerticesDefault(MESH_t* mesh) {
  ERR_PASS(MeshWeldVertices(MESH_WELD_TOLERANCE, mesh));
  return 0;
}

int32_t MeshRemoveCollapsedEdges(MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    MESHEDGE_t& edge = mesh->edges[k];
    if (!MeshIsLive(edge.flags) || edge.vertA != edge.vertB) continue;
    edge.flags |= MESH_REMOVED;
    for (MESHTRI_t* triangle : {edge.triA, edge.triB}) {
      // A triangle with a collapsed side has no area left. Its other two sides now join the same
      // vertices, and removing it frees its slots in them, so the later merge can link the
      // neighbours on both sides.
      if (triangle != nullptr) triangle->flags |= MESH_REMOVED;
    }
  }
  return 0;
}

int32_t MeshMergeDuplicateEdges(MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    if (MeshIsLive(mesh->edges[k].flags)) MergeDuplicatesOf(&mesh->edges[k]);
  }
  return 0;
}

void MeshRemoveBareEdges(MESH_t* mesh) {
  if (mesh == nullptr) return;
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    MESHEDGE_t& edge = mesh->edges[k];
    // Looks at the pointers alone: an edge still pointing at a removed triangle is not bare here.
    if (MeshIsLive(edge.flags) && edge.triA == nullptr && edge.triB == nullptr) edge.flags |= MESH_REMOVED;
  }
}

int32_t MeshBuildTopology(double tolerance, MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The pairwise weld grows with the square of the vertex count, so larger meshes take the grid.
  if (mesh->vertexCount <= MESH_BRUTE_WELD_MAX_VERTICES) {
    ERR_PASS(MeshWeldVertices(tolerance, mesh));
  } else {
    ERR_PASS(GridWeldMesh(tolerance, mesh));
  }
  // Must come before the merge, which skips edges with equal ends and needs the slots of collapsed
  // triangles to count as free.
  ERR_PASS(MeshRemoveCollapsedEdges(mesh));
  ERR_PASS(MeshMergeDuplicateEdges(mesh));
  MeshRemoveBareEdges(mesh);
  ERR_PASS(MeshFinalize(mesh));
  MeshResetVisitMarks(mesh);
  // Set last, so a rebuild that fails on the way does not reach this new stamp.
  mesh->stamp = static_cast<uint32_t>(UidGetNext());
  return 0;
}

int32_t MeshBuildTopologyDefault(MESH_t* mesh) {
  ERR_PASS(MeshBuildTopology(MESH_WELD_TOLERANCE, mesh));
  return 0;
}

int32_t MeshAppendMesh(const MESH_t* source, MESH_t* target, int32_t reverse) {
  // Appending a mesh to itself would read the arrays it grows.
  if (target == nullptr || source == target) ERR_RETURN(ERR_BAD_ARGUMENT);
  // An empty or null source is a success that leaves the target alone, without a rebuild.
  if (source == nullptr || source->triangleCount < 1 || source->edgeCount < 1 || source->vertexCount < 1) return 0;
  // The sums are made in 64 bits, so two large counts cannot overflow before the reserve sees
  // them.
  ERR_PASS(MeshReserve(
      target, int64_t{target->vertexCount} + source->vertexCount, int64_t{target->edgeCount} + source->edgeCount,
      int64_t{target->triangleCount} + source->triangleCount, int64_t{target->edgeSlotsUsed} + source->edgeSlotsUsed));
  for (int32_t k = 0; k < source->triangleCount; ++k) {
    const MESHTRI_t& triangle = source->triangles[k];
    if (!MeshIsLive(triangle.flags)) continue;
    MESHVERTEX_t* v[3];
    ERR_PASS(MeshTriangleGetVertices(&triangle, v));
    // Swapping two corners turns the winding round: 0, 1, 2 becomes 0, 2, 1.
    if (reverse) std::swap(v[1], v[2]);
    ERR_PASS(MeshAddTriangle(v[0]->x, v[0]->y, v[0]->z, v[1]->x, v[1]->y, v[1]->z, v[2]->x, v[2]->y, v[2]->z,
                             &triangle.normal, target));
  }
  ERR_PASS(MeshBuildTopologyDefault(target));
  return 0;
}

void MeshClear(MESH_t* mesh) {
  if (mesh == nullptr) return;
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    // Must come before the records are zeroed, since the flag and the pointer are lost then.
    // Removed vertices are included, as they can still own a list.
    if (mesh->vertices[k].flags & MESH_VERTEX_OWN_LIST) AllocFree(mesh->vertices[k].edges);
  }
  if (mesh->vertexCount > 0)
    std::memset(static_cast<void*>(mesh->vertices), 0, sizeof(MESHVERTEX_t) * mesh->vertexCount);
  if (mesh->edgeCount > 0) std::memset(static_cast<void*>(mesh->edges), 0, sizeof(MESHEDGE_t) * mesh->edgeCount);
  if (mesh->triangleCount > 0) {
    std::memset(static_cast<void*>(mesh->triangles), 0, sizeof(MESHTRI_t) * mesh->triangleCount);
  }
  if (mesh->edgeSlotCapacity > 0) std::memset(mesh->edgeSlots, 0, sizeof(MESHEDGE_t*) * mesh->edgeSlotCapacity);
  // The arrays and their capacities stay, so the mesh can be filled again without new allocations
  // for them.
  mesh->vertexCount = 0;
  mesh->edgeCount = 0;
  mesh->triangleCount = 0;
  mesh->edgeSlotsUsed = 0;
  mesh->stamp = 0;
}

// The first record within tolerance on each axis wins, bounds included. No capacity is passed, so
// the caller must provide room for one record beyond *count. A new record gets its coordinates
// only; its other fields stay as the caller left them.
int32_t MeshPointArrayFindOrAdd(MESHVERTEX_t* records, int32_t* count, const POINT3_t* point, MESHVERTEX_t** found) {
  if (records == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (count == nullptr || point == nullptr || found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (int32_t k = 0; k < *count; ++k) {
    MESHVERTEX_t& record = records[k];
    if (std::fabs(record.x - point->x) <= MESH_POINT_MERGE_TOLERANCE &&
        std::fabs(record.y - point->y) <= MESH_POINT_MERGE_TOLERANCE &&
        std::fabs(record.z - point->z) <= MESH_POINT_MERGE_TOLERANCE) {
      *found = &record;
      return 0;
    }
  }
  MESHVERTEX_t& added = records[*count];
  added.x = point->x;
  added.y = point->y;
  added.z = point->z;
  *count += 1;
  *found = &added;
  return 0;
}
