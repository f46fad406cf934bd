/*
 * Walks the element arrays of a mesh and hands what it finds to drawing calls, caller-supplied
 * functions or a nearest-to-cursor search. The ForEach templates filter by liveness or feature
 * status and call a lambda per element, so the public functions differ mainly in that lambda; the
 * crease view loops over the edge array itself instead. No state is kept between calls. The mesh
 * drawing walks refuse a null mesh or array with an error, while the visitors, the edge check and
 * the picks simply find nothing in a null mesh.
 */
#include "meshdisplay.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dbgdraw.h"
#include "display.h"
#include "error.h"
#include "meshadjacency.h"

namespace {

bool TwoSided(const MESHEDGE_t& edge) { return edge.triA != nullptr && edge.triB != nullptr; }

// The elements of one of the mesh's arrays that are not removed (none for a
// null array).
template <class Element, class Visit>
void ForEachLive(Element* elements, int32_t count, Visit visit) {
  if (elements == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    if (MeshIsLive(elements[i].flags)) visit(elements[i]);
  }
}

// A null mesh has no elements.
template <class Visit>
void ForEachLiveEdge(const MESH_t* mesh, Visit visit) {
  if (mesh != nullptr) ForEachLive(mesh->edges, mesh->edgeCount, visit);
}

template <class Visit>
void ForEachLiveTriangle(const MESH_t* mesh, Visit visit) {
  if (mesh != nullptr) ForEachLive(mesh->triangles, mesh->triangleCount, visit);
}

template <class Visit>
void ForEachFeatureVertex(const MESH_t* mesh, Visit visit) {
  if (mesh == nullptr) return;
  ForEachLive(mesh->vertices, mesh->vertexCount, [&](MESHVERTEX_t& vertex) {
    // The answer is compared with exactly 1, so any other status the predicate returns leaves the
    // vertex out.
    if (MeshVertexOnFeatureEdge(&vertex) == 1) visit(vertex);
  });
}

template <class Visit>
void ForEachFeatureEdge(const MESH_t* mesh, Visit visit) {
  ForEachLiveEdge(mesh, [&](MESHEDGE_t& edge) {
    if (MeshEdgeIsFeature(&edge) == 1) visit(edge);
  });
}

void DrawEdgeLine(const MESHEDGE_t& edge) {
  const POINT3_t a = MeshVertexPosition(edge.vertA), b = MeshVertexPosition(edge.vertB);
  DisplayLine(&a, &b);
}

void DrawEdgeDebugLine(const MESHEDGE_t& edge) {
  const POINT3_t a = MeshVertexPosition(edge.vertA), b = MeshVertexPosition(edge.vertB);
  DbgDrawLinePlain(&a, &b);
}

bool HoldsEdge(const MESHTRI_t* triangle, const MESHEDGE_t* edge) {
  return triangle->e0 == edge || triangle->e1 == edge || triangle->e2 == edge;
}

// A normal that lies exactly level (z = 0) is not above 1e-6 but is below 1e-14, so a vertical
// wall counts as facing down; z = 1e-8 lies between the limits and faces neither way.
bool FacesUp(const MESHTRI_t* triangle) { return triangle->normal.z > MESH_SILHOUETTE_UP_Z; }
bool FacesDown(const MESHTRI_t* triangle) { return triangle->normal.z < MESH_SILHOUETTE_DOWN_Z; }

// The screen position of a vertex. The projection may leave it as it was, so
// it starts at the origin of the screen.
void ProjectVertex(const MESHVERTEX_t* vertex, int32_t* x, int32_t* y) {
  const POINT3_t position = MeshVertexPosition(vertex);
  *x = 0;
  *y = 0;
  DisplayProjectToScreen(&position, x, y);
}

}  // namespace

// ---- Drawing walks ---------------------------------------------------------------

int32_t MeshDisplayDrawEdges(const MESH_t* mesh) {
  if (mesh == nullptr || mesh->triangles == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ForEachLiveTriangle(mesh, [](const MESHTRI_t& triangle) {
    MESHVERTEX_t* corners[MESH_TRI_VERTEX_SET_MAX] = {};
    int32_t count = 0;
    // A triangle whose sides give fewer than three corners has no sides to draw.
    if (MeshTriangleGetVertexSet(&triangle, corners, &count) < 0 || count < 3) return;
    const POINT3_t p[3] = {MeshVertexPosition(corners[0]), MeshVertexPosition(corners[1]),
                           MeshVertexPosition(corners[2])};
    // The modulus closes the loop: k = 0, 1, 2 draws corners 0-1, 1-2 and 2-0. A side shared by
    // two triangles is drawn once for each.
    for (int32_t k = 0; k < 3; ++k) DbgDrawLinePlain(&p[k], &p[(k + 1) % 3]);
  });
  return 0;
}

int32_t MeshDisplayDrawOpenEdges(int32_t color, const MESH_t* mesh) {
  if (mesh == nullptr || mesh->edges == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ForEachLiveEdge(mesh, [color](const MESHEDGE_t& edge) {
    if (TwoSided(edge)) return;
    const POINT3_t a = MeshVertexPosition(edge.vertA), b = MeshVertexPosition(edge.vertB);
    DbgDrawLine(color, &a, &b);
  });
  return 0;
}

int32_t MeshDisplayDrawCreases(const MESH_t* mesh) {
  if (mesh == nullptr || mesh->edges == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Removed edges are shown too: the view shows what the arrays still hold.
  for (int32_t i = 0; i < mesh->edgeCount; ++i) {
    const MESHEDGE_t& edge = mesh->edges[i];
    if (edge.vertA == nullptr || edge.vertB == nullptr) continue;  // a removed edge may have lost its ends
    // Open edges are sorted out first, because the dot product below reads both triangles. With
    // unit normals 0.85 is an angle of about 31.8 degrees: a right-angled box edge (dot 0) is
    // drawn, a 20 degree bend (dot about 0.94) is not.
    if (!TwoSided(edge)) {
      DrawEdgeLine(edge);
    } else if (MathDot(edge.triA->normal, edge.triB->normal) < MESH_CREASE_MAX_DOT) {
      const POINT3_t a = MeshVertexPosition(edge.vertA), b = MeshVertexPosition(edge.vertB);
      DisplayDebugLinePlain(&a, &b);
    }
  }
  return 0;
}

int32_t MeshDisplayDrawSilhouette(const MESH_t* mesh) {
  if (mesh == nullptr || mesh->edges == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ForEachLiveEdge(mesh, [](const MESHEDGE_t& edge) {
    if (!TwoSided(edge)) {
      DrawEdgeLine(edge);
      return;
    }
    // The two slots have no fixed up or down order, so both assignments are tried. Convexity is
    // asked only after this passes, which keeps valley edges out of the outline.
    const bool upDown = (FacesUp(edge.triA) && FacesDown(edge.triB)) || (FacesUp(edge.triB) && FacesDown(edge.triA));
    if (upDown && MeshEdgeIsConvex(&edge) == 1) DrawEdgeLine(edge);
  });
  return 0;
}

int32_t MeshDisplayDrawMarkedPoints(const ARRAY_t* points) {
  if (points == nullptr || points->data == nullptr) return 0;
  const auto* records = static_cast<const MESHMARKEDPOINT_t*>(points->data);
  for (int32_t i = 0; i < points->count; ++i) {
    if (records[i].kind == MESH_MARKED_POINT_SHOWN) DisplayPoint(&records[i].position);
  }
  return 0;
}

void MeshDisplayCheckEdges(const MESH_t* mesh) {
  ForEachLiveEdge(mesh, [](const MESHEDGE_t& edge) {
    if (!TwoSided(edge)) return;
    // For unit normals this keeps angles of about 41 to 139 degrees between them; flatter joins
    // and sharper folds are passed over.
    if (std::fabs(MathDot(edge.triA->normal, edge.triB->normal)) > MESH_CHECK_MAX_DOT) return;
    for (const MESHTRI_t* triangle : {edge.triA, edge.triB}) {
      if (std::fabs(MathLength(triangle->normal) - 1.0) > MESH_CHECK_UNIT_TOLERANCE) std::fputs("Ha", stdout);
      // Judged once per triangle, so an edge that neither triangle names is drawn twice.
      if (!HoldsEdge(triangle, &edge)) DrawEdgeDebugLine(edge);
    }
  });
}

// ---- Visitors --------------------------------------------------------------------

void MeshForEachEdge(const MESH_t* mesh, MeshEdgeVisit visit) {
  ForEachLiveEdge(mesh, [visit](const MESHEDGE_t& edge) {
    // The positions are locals of this call, so a visitor must copy what it wants to keep.
    const POINT3_t a = MeshVertexPosition(edge.vertA), b = MeshVertexPosition(edge.vertB);
    visit(&a, &b);
  });
}

void MeshForEachFeatureEdge(const MESH_t* mesh, MeshEdgeVisit visit) {
  ForEachFeatureEdge(mesh, [visit](const MESHEDGE_t& edge) {
    const POINT3_t a = MeshVertexPosition(edge.vertA), b = MeshVertexPosition(edge.vertB);
    visit(&a, &b);
  });
}

void MeshForEachFeatureVertex(const MESH_t* mesh, MeshVertexVisit visit) {
  ForEachFeatureVertex(mesh, [visit](const MESHVERTEX_t& vertex) {
    const POINT3_t position = MeshVertexPosition(&vertex);
    visit(&position);
  });
}

void MeshForEachTriangle(const MESH_t* mesh, MeshTriangleVisit visit) {
  ForEachLiveTriangle(mesh, [visit](const MESHTRI_t& triangle) {
    MESHVERTEX_t* corners[3] = {};
    if (MeshTriangleGetVertices(&triangle, corners) < 0) return;  // broken sides: nothing to show
    const POINT3_t p[3] = {MeshVertexPosition(corners[0]), MeshVertexPosition(corners[1]),
                           MeshVertexPosition(corners[2])};
    visit(&p[0], &p[1], &p[2], &triangle.normal);
  });
}

void MeshForEachTriangleSmooth(const MESH_t* mesh, MeshSmoothTriangleVisit visit) {
  ForEachLiveTriangle(mesh, [visit](const MESHTRI_t& triangle) {
    MESHVERTEX_t* corners[3] = {};
    if (MeshTriangleGetVertices(&triangle, corners) < 0) return;  // broken sides: nothing to show
    POINT3_t p[3], n[3];
    for (int32_t k = 0; k < 3; ++k) {
      p[k] = MeshVertexPosition(corners[k]);
      // A vertex without a smoothed normal keeps the triangle's.
      if (MeshVertexGetSmoothNormal(corners[k], &triangle, &n[k]) < 0) n[k] = triangle.normal;
      // Done after the fallback, so either source passes through it; the triangle's own normal has
      // a non-negative dot product with itself and is not turned.
      if (MathDot(n[k], triangle.normal) < 0.0) n[k] = MathScale(n[k], -1.0);
    }
    visit(&p[0], &n[0], &p[1], &n[1], &p[2], &n[2]);
  });
}

// ---- Picking ---------------------------------------------------------------------

void MeshPickEdge(const MESH_t* mesh, int32_t x, int32_t y, MESHEDGE_t** edge, MESHVERTEX_t** vertex) {
  *edge = nullptr;
  *vertex = nullptr;
  // Holds a squared pixel distance; squares sort in the same order as distances, so no root is
  // taken. Starting at the largest double lets the first projected end win.
  double best = DBL_MAX;
  ForEachFeatureEdge(mesh, [&](MESHEDGE_t& candidate) {
    // An end shared by several feature edges is tried once per edge; an equal distance fails the
    // strict comparison, so the earliest such edge in the array keeps it.
    for (MESHVERTEX_t* end : {candidate.vertA, candidate.vertB}) {
      int32_t sx = 0, sy = 0;
      ProjectVertex(end, &sx, &sy);
      // Converted before subtracting, so far-off projections cannot overflow 32 bits.
      const double dx = static_cast<double>(sx) - x, dy = static_cast<double>(sy) - y;
      const double distance = dy * dy + dx * dx;
      if (distance < best) {
        best = distance;
        *vertex = end;
        *edge = &candidate;
      }
    }
  });
}

void MeshPickVertex(const MESH_t* mesh, int32_t x, int32_t y, POINT3_t* point) {
  // Serves as both the range limit and the best so far, so a vertex 10000 pixels off already fails
  // the comparison. For a cursor at (100, 100) and a projection at (103, 96) the distance is
  // max(3, 4) = 4.
  int64_t best = MESH_PICK_VERTEX_RANGE;
  const MESHVERTEX_t* picked = nullptr;
  ForEachFeatureVertex(mesh, [&](const MESHVERTEX_t& vertex) {
    int32_t sx = 0, sy = 0;
    ProjectVertex(&vertex, &sx, &sy);
    // In 64 bits: pixel differences of far projections overflow 32.
    const int64_t distance = std::max(std::abs(int64_t{x} - sx), std::abs(int64_t{y} - sy));
    if (distance < best) {
      best = distance;
      picked = &vertex;
    }
  });
  if (picked != nullptr) *point = MeshVertexPosition(picked);
}
