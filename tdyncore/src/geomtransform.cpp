/*
 * Moves, turns, scales, mirrors and copies the meshes of a geometry container, and marks the edges
 * that form its outline seen along Z. The in-place edits pass a small function to ForEveryMesh or
 * ForRingMeshes, which apply it and then refresh the container's box and stamp. GeomTranslate
 * instead shifts the box directly. Functions that take a ring act on the meshes listed there,
 * which may be the container's own ring, so its pointers are gathered before meshes are added.
 * Missing arguments mostly make a call do nothing.
 */
#include "geomtransform.h"

#include <cmath>
#include <vector>

#include "error.h"
#include "matrix.h"
#include "mesh.h"
#include "meshadjacency.h"
#include "meshtransform.h"
#include "tri.h"
#include "uid.h"

namespace {

void RenewStamp(GEOM_t* geom) { geom->stamp = static_cast<uint32_t>(UidGetNext()); }

// The non-null mesh pointers of a ring, in order, taken before anything is
// added to it.
std::vector<MESH_t*> MeshesOf(const RING_t* ring) {
  std::vector<MESH_t*> meshes;
  RingForEachPtr<MESH_t>(ring, [&meshes](MESH_t* mesh) {
    if (mesh != nullptr) meshes.push_back(mesh);
  });
  return meshes;
}

bool HasMeshes(const GEOM_t* geom) { return geom != nullptr && RingCount(geom->meshes) > 0; }

// Each mesh of the container through apply; box from the meshes, new stamp.
template <class Apply>
void ForEveryMesh(GEOM_t* geom, Apply apply) {
  // The ring is walked directly, which holds only as long as apply changes the mesh and leaves the
  // ring alone.
  RingForEachPtr<MESH_t>(geom->meshes, [&apply](MESH_t* mesh) {
    if (mesh != nullptr) apply(mesh);
  });
  GeomUpdateBox(geom);
  RenewStamp(geom);
}

// Each mesh of the ring through apply; box from the meshes, new stamp.
template <class Apply>
void ForRingMeshes(GEOM_t* geom, const RING_t* meshes, Apply apply) {
  for (MESH_t* mesh : MeshesOf(meshes)) apply(mesh);
  // The box is rebuilt over the whole container even if the ring names a few of its meshes, since
  // moving one part can shrink or grow the total extent.
  GeomUpdateBox(geom);
  RenewStamp(geom);
}

// The corner of triangle off edge: the end of its first other side (e0, else
// e1) that is not an end of edge. Null when the links give none.
const MESHVERTEX_t* ThirdCorner(const MESHTRI_t* triangle, const MESHEDGE_t* edge) {
  // Either of the other two sides touches the wanted corner, so one is enough. For corners P, Q, R
  // with edge PQ as e0, the side taken is e1: if that is QR, Q is skipped as an end of the edge
  // and R is returned.
  const MESHEDGE_t* side = triangle->e0 != edge ? triangle->e0 : triangle->e1;
  if (side == nullptr) return nullptr;
  for (const MESHVERTEX_t* corner : {side->vertA, side->vertB}) {
    if (corner != nullptr && corner != edge->vertA && corner != edge->vertB) return corner;
  }
  return nullptr;
}

// The normal of the triangle's corners from a to b to its third corner;
// false when it has none.
bool SideNormal(const MESHTRI_t* triangle, const MESHEDGE_t* edge, const MESHVERTEX_t* a, const MESHVERTEX_t* b,
                POINT3_t* normal) {
  const MESHVERTEX_t* third = ThirdCorner(triangle, edge);
  if (third == nullptr) return false;
  // The order of a and b sets the sign of the normal. Swapping them turns it round, which
  // IsSilhouette relies on for the second triangle.
  const POINT3_t p0 = MeshVertexPosition(a), p1 = MeshVertexPosition(b), p2 = MeshVertexPosition(third);
  return TriNormal(&p0, &p1, &p2, normal) == 1;
}

// Decides whether an edge belongs to the outline seen along Z, from the Z parts of its two
// triangles' normals. The cheap tests on flags, links and length come first, and the order of the
// later tests matters, as each relies on the cases already settled.
bool IsSilhouette(const MESHEDGE_t& edge, double tolerance) {
  if (!MeshIsLive(edge.flags) || MeshEdgeIsConvex(&edge) == 0) return false;
  if (edge.vertA == nullptr || edge.vertB == nullptr) return false;
  const POINT3_t span = MathSub(MeshVertexPosition(edge.vertB), MeshVertexPosition(edge.vertA));
  // An upright edge shrinks to a point when seen along Z and adds nothing to the outline, so its
  // length in XY must reach the minimum.
  if (std::hypot(span.x, span.y) < GEOM_SILHOUETTE_MIN_LENGTH || MathLength(span) < GEOM_SILHOUETTE_MIN_LENGTH) {
    return false;
  }
  // An edge with a triangle on one side only is a border of the mesh and counts as outline
  // whatever its slope.
  if (edge.triA == nullptr || edge.triB == nullptr) return true;
  POINT3_t normalA{}, normalB{};
  // Beside a triangle without a normal the edge is judged a border of the other.
  if (!SideNormal(edge.triA, &edge, edge.vertA, edge.vertB, &normalA) ||
      !SideNormal(edge.triB, &edge, edge.vertB, edge.vertA, &normalB)) {
    return true;
  }
  const double a = normalA.z, b = normalB.z;
  constexpr double flat = GEOM_SILHOUETTE_FLAT_Z;
  // Two upright walls meeting at an edge do not count. This must come first, because the next test
  // would accept them.
  if (std::fabs(a) <= flat && std::fabs(b) <= flat) return false;
  // True where one side looks up and the other down, or where one is upright and the other is not.
  // Z parts of 0.5 and -0.5 pass, as do 0 and 0.5, while 0.5 and 0.5 fail both halves.
  if ((a < flat && b > -flat) || (a > -flat && b < flat)) return true;
  // Both sides now look the same way, and the edge still counts if one of them is within the
  // caller's tolerance of upright.
  return std::fabs(a) <= tolerance || std::fabs(b) <= tolerance;
}

}  // namespace

void GeomTranslate(GEOM_t* geom, const POINT3_t* vector) {
  if (geom == nullptr || vector == nullptr) return;
  RingForEachPtr<MESH_t>(geom->meshes, [vector](MESH_t* mesh) { MeshTranslate(mesh, vector); });
  // A shift keeps the size of the box, so adding the vector to both bounds replaces a pass over
  // the vertices. An unset box holds no real bounds and is left as it is.
  if (BoxIsSet(&geom->box) != 0) {
    geom->box.minX += vector->x;
    geom->box.maxX += vector->x;
    geom->box.minY += vector->y;
    geom->box.maxY += vector->y;
    geom->box.minZ += vector->z;
    geom->box.maxZ += vector->z;
  }
  RenewStamp(geom);
}

void GeomTranslateMeshes(GEOM_t* geom, const POINT3_t* vector, const RING_t* meshes) {
  if (!HasMeshes(geom) || RingCount(meshes) == 0 || vector == nullptr) return;
  ForRingMeshes(geom, meshes, [vector](MESH_t* mesh) { MeshTranslate(mesh, vector); });
}

// The box is read without a null test, so the caller must supply one. A mode outside the listed
// ones keeps X and Y at 0, and GeomMoveToOrigin then moves the part in Z alone.
POINT3_t GeomBoxAnchor(const BOX_t* box, int32_t bottom, uint32_t mode) {
  POINT3_t anchor{0.0, 0.0, bottom != 0 ? box->minZ : box->maxZ};
  switch (mode) {
    case GEOM_ANCHOR_CENTRE:
      anchor.x = (box->minX + box->maxX) / 2.0;
      anchor.y = (box->minY + box->maxY) / 2.0;
      break;
    case GEOM_ANCHOR_MIN_MIN:
      anchor.x = box->minX;
      anchor.y = box->minY;
      break;
    case GEOM_ANCHOR_MAX_MIN:
      anchor.x = box->maxX;
      anchor.y = box->minY;
      break;
    case GEOM_ANCHOR_MAX_MAX:
      anchor.x = box->maxX;
      anchor.y = box->maxY;
      break;
    case GEOM_ANCHOR_MIN_MAX:
      anchor.x = box->minX;
      anchor.y = box->maxY;
      break;
    default:
      break;
  }
  return anchor;
}

void GeomMoveToOrigin(GEOM_t* geom, int32_t bottom, uint32_t mode) {
  if (geom == nullptr) return;
  // For a box from (10, 20, 5) to (30, 60, 15), centre mode with bottom set gives the anchor (20,
  // 40, 5). The part moves by (-20, -40, -5) and then spans (-10, -20, 0) to (10, 20, 10).
  const POINT3_t anchor = GeomBoxAnchor(&geom->box, bottom, mode);
  const POINT3_t move{-anchor.x, -anchor.y, -anchor.z};
  GeomTranslate(geom, &move);
}

void GeomRotate(GEOM_t* geom, const POINT3_t* point, const POINT3_t* direction, double angle) {
  if (!HasMeshes(geom) || point == nullptr || direction == nullptr) return;
  ForEveryMesh(geom, [&](MESH_t* mesh) { MeshRotate(mesh, point, direction, angle); });
}

void GeomRotateMeshes(GEOM_t* geom, const POINT3_t* point, const POINT3_t* direction, double angle,
                      const RING_t* meshes) {
  if (!HasMeshes(geom) || RingCount(meshes) == 0 || point == nullptr || direction == nullptr) return;
  ForRingMeshes(geom, meshes, [&](MESH_t* mesh) { MeshRotate(mesh, point, direction, angle); });
}

void GeomScaleMeshes(GEOM_t* geom, double factor, const RING_t* meshes) {
  // A factor equal to 1 returns before the stamp is renewed, so the container does not count as
  // changed. The XYZ versions have no such shortcut and renew it even for three factors of 1.
  if (geom == nullptr || geom->meshes == nullptr || meshes == nullptr || MathEqual(factor, 1.0)) return;
  ForRingMeshes(geom, meshes, [factor](MESH_t* mesh) { MeshScale(mesh, factor); });
}

void GeomScaleXYZ(GEOM_t* geom, double fx, double fy, double fz) {
  if (geom == nullptr) return;
  ForEveryMesh(geom, [&](MESH_t* mesh) { MeshScaleXYZ(mesh, fx, fy, fz); });
}

void GeomScaleMeshesXYZ(GEOM_t* geom, double fx, double fy, double fz, const RING_t* meshes) {
  if (geom == nullptr || geom->meshes == nullptr || meshes == nullptr) return;
  ForRingMeshes(geom, meshes, [&](MESH_t* mesh) { MeshScaleXYZ(mesh, fx, fy, fz); });
}

void GeomTransform(int32_t mode, GEOM_t* geom, const FRAME_t* frame) {
  if (geom == nullptr || frame == nullptr) return;
  ForEveryMesh(geom, [&](MESH_t* mesh) { MeshTransform(mode, frame, mesh); });
}

void GeomTransformAxes(GEOM_t* geom, const POINT3_t* origin, const POINT3_t* xAxis, const POINT3_t* yAxis) {
  if (geom == nullptr || origin == nullptr) return;
  MATRIX3_t axes{};
  // Axes that make no frame would flatten the part.
  if (Mat3FromXYAxes(xAxis, yAxis, &axes) < 0) return;
  const FRAME_t frame{*origin,
                      {axes.m[0], axes.m[1], axes.m[2]},
                      {axes.m[3], axes.m[4], axes.m[5]},
                      {axes.m[6], axes.m[7], axes.m[8]}};
  GeomTransform(MESH_TO_LOCAL, geom, &frame);
}

int32_t GeomMirrorMeshes(int32_t copy, GEOM_t* geom, int32_t kind, const POINT3_t* point, const RING_t* meshes) {
  if (geom == nullptr || geom->meshes == nullptr || RingCount(meshes) == 0 || point == nullptr) return 0;
  // The pointers are gathered first because GeomMirror passes the container's own ring. Walking
  // that ring while copies are added to it could reach the new copies and mirror them again.
  for (MESH_t* mesh : MeshesOf(meshes)) {
    if (copy == 0) {
      MeshMirror(mesh, kind, point);
      continue;
    }
    MeshPtr mirrored;
    // The copy is mirrored before it is added, so the source stays unchanged and the container
    // never holds an unmirrored duplicate.
    ERR_PASS(MeshCopy(mesh, OwnedOut(mirrored)));
    MeshMirror(mirrored.get(), kind, point);
    ERR_PASS(GeomAddMesh(mirrored.get(), geom));
    (void)mirrored.release();  // the container holds it now
  }
  GeomUpdateBox(geom);
  RenewStamp(geom);
  return 0;
}

int32_t GeomMirror(int32_t copy, GEOM_t* geom, int32_t kind, const POINT3_t* point) {
  if (geom == nullptr) return 0;
  ERR_PASS(GeomMirrorMeshes(copy, geom, kind, point, geom->meshes));
  return 0;
}

int32_t GeomAddTranslatedCopies(int32_t count, GEOM_t* geom, const POINT3_t* vector, const RING_t* meshes) {
  if (meshes == nullptr || count < 0 || vector == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (geom == nullptr) return 0;
  // A count of 0 means that the meshes themselves are moved instead of being copied.
  if (count == 0) {
    GeomTranslateMeshes(geom, vector, meshes);
    return 0;
  }
  const std::vector<MESH_t*> sources = MeshesOf(meshes);
  int32_t result = 0;
  POINT3_t offset{0.0, 0.0, 0.0};
  for (int32_t k = 1; k <= count; ++k) {
    // The offset grows by one vector per round and is applied to a fresh copy of the source. With
    // vector (10, 0, 0) and count 3 the copies lie at 10, 20 and 30, and the source stays in
    // place.
    offset = MathAdd(offset, *vector);
    for (MESH_t* source : sources) {
      MeshPtr moved;
      result = MeshCopy(source, OwnedOut(moved));
      // An empty mesh has no copy; the others are still copied.
      if (result < 0) continue;
      MeshTranslate(moved.get(), &offset);
      ERR_PASS(GeomAddMesh(moved.get(), geom));
      (void)moved.release();  // the container holds it now
    }
  }
  return result;
}

int32_t GeomAddRotatedCopies(int32_t count, GEOM_t* geom, const POINT3_t* point, const POINT3_t* direction,
                             double angle, const RING_t* meshes) {
  if (meshes == nullptr || count < 0 || point == nullptr || direction == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (geom == nullptr) return 0;
  if (count == 0) {
    GeomRotateMeshes(geom, point, direction, angle, meshes);
    return 0;
  }
  const std::vector<MESH_t*> sources = MeshesOf(meshes);
  double turn = 0.0;
  for (int32_t k = 1; k <= count; ++k) {
    // Each copy is turned from the unturned source by the running sum: angle 0.5 and count 3 give
    // turns of 0.5, 1.0 and 1.5.
    turn += angle;
    for (MESH_t* source : sources) {
      MeshPtr turned;
      // Unlike in GeomAddTranslatedCopies, a mesh that cannot be copied ends the whole run. Copies
      // added before it stay in the container.
      ERR_PASS(MeshCopy(source, OwnedOut(turned)));
      MeshRotate(turned.get(), point, direction, turn);
      ERR_PASS(GeomAddMesh(turned.get(), geom));
      (void)turned.release();  // the container holds it now
    }
  }
  return 0;
}

// Marks are only ever added. Passing enable as 0 does not remove earlier ones, and edges already
// sharp for another reason keep their flag.
void GeomMarkSilhouetteEdges(double tolerance, int32_t enable, GEOM_t* geom) {
  if (geom == nullptr || enable == 0) return;
  RingForEachPtr<MESH_t>(geom->meshes, [tolerance](MESH_t* mesh) {
    if (mesh == nullptr || mesh->edges == nullptr) return;
    for (int32_t k = 0; k < mesh->edgeCount; ++k) {
      MESHEDGE_t& edge = mesh->edges[k];
      if (IsSilhouette(edge, tolerance)) edge.flags |= MESH_EDGE_SHARP;
    }
  });
  // The flag is set even when no edge qualified, so it says that the pass has run and not that
  // sharp edges exist.
  geom->flags |= GEOM_SHARP_EDGES_MARKED;
}
