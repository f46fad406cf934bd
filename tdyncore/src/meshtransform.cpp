/*
 * Moves, turns, scales and mirrors a whole mesh in place and keeps its derived data in step. Each
 * transform first maps the whole vertex array, then brings normals and box up to date where the
 * map affects them, and takes its new stamp last. Normals are either mapped along with the points
 * or rebuilt from the windings by MeshFinalize, which reads the new positions and so has to follow
 * the vertex pass. The functions that only set normals or highlight bits leave the stamp as it
 * was.
 */
#include "meshtransform.h"

#include <cmath>

#include "error.h"
#include "uid.h"

namespace {

// The rigidity test's allowance on the image of the unit diagonal (a length).
constexpr double kRigidDiagonalTolerance = 1e-6;
// Offsets shorter than this are not applied (a length).
constexpr double kNegligibleOffset = 1e-14;

void RenewStamp(MESH_t* mesh) { mesh->stamp = static_cast<uint32_t>(UidGetNext()); }

// Only coordinates change here: normals, box and stamp are out of step until the caller renews
// them. The old position is handed over whole and the result stored afterwards, so map never sees
// a half-moved vertex.
template <class Map>
void MapVertices(MESH_t* mesh, Map map) {
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    MESHVERTEX_t& vertex = mesh->vertices[k];
    const POINT3_t moved = map(MeshVertexPosition(&vertex));
    vertex.x = moved.x;
    vertex.y = moved.y;
    vertex.z = moved.z;
  }
}

// Removed triangles keep their old normal, unlike removed vertices, which MapVertices does move.
template <class Map>
void MapLiveNormals(MESH_t* mesh, Map map) {
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t& triangle = mesh->triangles[k];
    if (MeshIsLive(triangle.flags)) triangle.normal = map(triangle.normal);
  }
}

// The axes are the columns of the map. With origin (10, 0, 0), xAxis (0, 1, 0) and p = (2, 0, 0)
// the result is (10, 2, 0).
POINT3_t ToWorld(const FRAME_t& frame, const POINT3_t& p) {
  return {frame.origin.x + p.x * frame.xAxis.x + p.y * frame.yAxis.x + p.z * frame.zAxis.x,
          frame.origin.y + p.x * frame.xAxis.y + p.y * frame.yAxis.y + p.z * frame.zAxis.y,
          frame.origin.z + p.x * frame.xAxis.z + p.y * frame.yAxis.z + p.z * frame.zAxis.z};
}

// Projects on the axes instead of inverting a matrix, so it undoes ToWorld only for unit axes at
// right angles. In the frame of the example above, (10, 2, 0) gives d = (0, 2, 0) and x = 2 again.
POINT3_t ToLocal(const FRAME_t& frame, const POINT3_t& p) {
  const POINT3_t d = MathSub(p, frame.origin);
  return {MathDot(d, frame.xAxis), MathDot(d, frame.yAxis), MathDot(d, frame.zAxis)};
}

// A direction has no position, so the origin is zeroed in a copy of the frame and ToWorld applies
// the axes alone.
POINT3_t DirectionToWorld(const FRAME_t& frame, const POINT3_t& n) {
  FRAME_t axes = frame;
  axes.origin = {0.0, 0.0, 0.0};
  return ToWorld(axes, n);
}

POINT3_t DirectionToLocal(const FRAME_t& frame, const POINT3_t& n) {
  return {MathDot(n, frame.xAxis), MathDot(n, frame.yAxis), MathDot(n, frame.zAxis)};
}

// Normals and box from the windings; a transform has no status to pass on,
// and a failed pass (broken links) leaves the normals as they were.
void Refinalize(MESH_t* mesh) {
  if (mesh->triangles != nullptr) (void)MeshFinalize(mesh);
}

// The box of the live corners; a mesh whose corners cannot be found keeps
// the box it had.
void RecomputeBox(MESH_t* mesh) {
  BOX_t box;
  if (MeshGetBoxInFrame(nullptr, mesh, &box) == 0) mesh->box = box;
}

bool IsNegligible(const POINT3_t& v) { return MathLength(v) <= kNegligibleOffset; }

// Applies map to every vertex about centre: moved by -centre first and back
// after, unless the centre is negligible.
template <class Map>
void MapAbout(MESH_t* mesh, const POINT3_t& centre, Map map) {
  if (IsNegligible(centre)) {
    MapVertices(mesh, map);
    return;
  }
  MapVertices(mesh, [&](const POINT3_t& p) { return MathAdd(map(MathSub(p, centre)), centre); });
}

double RoundedProduct(double value, double factor) { return MathNearestFloat(value * factor); }

}  // namespace

void MeshTransform(int32_t mode, const FRAME_t* frame, MESH_t* mesh) {
  if (mesh == nullptr || frame == nullptr) return;
  // Any mode other than MESH_TO_WORLD maps into the frame.
  const bool toWorld = mode == MESH_TO_WORLD;
  const auto mapPoint = [&](const POINT3_t& p) { return toWorld ? ToWorld(*frame, p) : ToLocal(*frame, p); };
  MapVertices(mesh, mapPoint);
  // Axes of length 2 send the unit diagonal to 2 * sqrt(3), about 3.46 against 1.73, far beyond
  // the allowance, so the normals are then recomputed.
  const double diagonal = MathDistance(mapPoint({0.0, 0.0, 0.0}), mapPoint({1.0, 1.0, 1.0}));
  if (std::fabs(std::sqrt(3.0) - diagonal) <= kRigidDiagonalTolerance) {
    MapLiveNormals(
        mesh, [&](const POINT3_t& n) { return toWorld ? DirectionToWorld(*frame, n) : DirectionToLocal(*frame, n); });
  } else {
    // A shearing or scaling frame would leave mapped normals off their faces.
    Refinalize(mesh);
  }
  // The rigid branch does not run MeshFinalize, so the box is renewed here for both branches, from
  // the corners already moved.
  RecomputeBox(mesh);
  RenewStamp(mesh);
}

void MeshTransformByMatrix(const MATRIX4_t* matrix, MESH_t* mesh) {
  if (mesh == nullptr || matrix == nullptr) return;
  // The point is taken by value because Mat4TransformPoint changes it in place.
  MapVertices(mesh, [matrix](POINT3_t p) {
    (void)Mat4TransformPoint(matrix, &p);  // both arguments are set
    return p;
  });
  MapLiveNormals(mesh, [matrix](POINT3_t n) {
    (void)Mat4TransformVector(matrix, &n);  // both arguments are set
    (void)MathNormalize(&n);                // a normal too short to normalise stays as mapped
    return n;
  });
  RecomputeBox(mesh);
  RenewStamp(mesh);
}

void MeshRotate(MESH_t* mesh, const POINT3_t* point, const POINT3_t* axis, double angle) {
  if (mesh == nullptr || point == nullptr || axis == nullptr || angle == 0.0) return;
  // The axis is used as it comes; with a length other than 1 the rows below would distort the mesh
  // as well as turn it.
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double t = 1.0 - c;
  const POINT3_t u = *axis;
  // For axis (0, 0, 1) and a quarter turn c = 0, s = 1 and t = 1, so the rows are (0, -1, 0), (1,
  // 0, 0), (0, 0, 1) and (1, 0, 0) goes to (0, 1, 0).
  const POINT3_t rows[3] = {
      {t * u.x * u.x + c, t * u.x * u.y - s * u.z, t * u.x * u.z + s * u.y},
      {t * u.x * u.y + s * u.z, t * u.y * u.y + c, t * u.y * u.z - s * u.x},
      {t * u.x * u.z - s * u.y, t * u.y * u.z + s * u.x, t * u.z * u.z + c},
  };
  MapAbout(mesh, *point, [&rows](const POINT3_t& p) {
    return POINT3_t{MathDot(rows[0], p), MathDot(rows[1], p), MathDot(rows[2], p)};
  });
  Refinalize(mesh);
  RenewStamp(mesh);
}

void MeshScaleXYZ(MESH_t* mesh, double fx, double fy, double fz) {
  if (mesh == nullptr || (fx == 1.0 && fy == 1.0 && fz == 1.0)) return;
  // Rounding loses digits for good: scaling by 2 and then by 0.5 need not bring back a coordinate
  // that a float cannot hold.
  MapVertices(mesh, [=](const POINT3_t& p) {
    return POINT3_t{RoundedProduct(p.x, fx), RoundedProduct(p.y, fy), RoundedProduct(p.z, fz)};
  });
  Refinalize(mesh);
  RenewStamp(mesh);
}

void MeshMirror(MESH_t* mesh, int32_t kind, const POINT3_t* point) {
  if (mesh == nullptr || point == nullptr) return;
  // One factor at most is -1. For kind 0 and a point at z = 5, a vertex at z = 7 goes to 2, then
  // -2, then back by the centre to 3.
  const POINT3_t factors{kind == 2 ? -1.0 : 1.0, kind == 1 ? -1.0 : 1.0, kind == 0 ? -1.0 : 1.0};
  MapAbout(mesh, *point, [&factors](const POINT3_t& p) {
    return POINT3_t{p.x * factors.x, p.y * factors.y, p.z * factors.z};
  });
  Refinalize(mesh);
  RenewStamp(mesh);
}

void MeshTranslate(MESH_t* mesh, const POINT3_t* vector) {
  if (mesh == nullptr || vector == nullptr) return;
  if (vector->x == 0.0 && vector->y == 0.0 && vector->z == 0.0) return;
  MapVertices(mesh, [vector](const POINT3_t& p) { return MathAdd(p, *vector); });
  // A translation leaves normals and box size alone, so the box is shifted without visiting the
  // corners; it ends up as exact as it was before the call.
  mesh->box.minX += vector->x;
  mesh->box.minY += vector->y;
  mesh->box.minZ += vector->z;
  mesh->box.maxX += vector->x;
  mesh->box.maxY += vector->y;
  mesh->box.maxZ += vector->z;
  RenewStamp(mesh);
}

int32_t MeshMoveToOrigin(MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  BOX_t box;
  ERR_PASS(MeshGetBoxInFrame(nullptr, mesh, &box));
  // A lowest corner of (3, -2, 1) gives the move (-3, 2, -1). When that corner is already the
  // origin, MeshTranslate returns early and the stamp stays.
  const POINT3_t back{-box.minX, -box.minY, -box.minZ};
  MeshTranslate(mesh, &back);
  return 0;
}

int32_t MeshSetNormals(const POINT3_t* vector, MESH_t* mesh) {
  if (mesh == nullptr || vector == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  for (int32_t k = 0; k < mesh->triangleCount; ++k) mesh->triangles[k].normal = *vector;
  return 0;
}

int32_t MeshNormalizeNormals(MESH_t* mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t& triangle = mesh->triangles[k];
    // A failure returns at once: live normals before it are already unit, those after it are
    // unchanged.
    if (MeshIsLive(triangle.flags)) ERR_PASS(MathNormalize(&triangle.normal));
  }
  return 0;
}

int32_t MeshSetHighlight(MESH_t* mesh, int32_t on) {
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Only bit 0 counts: 2 clears the highlight, 3 sets it.
  const bool set = (on & 1) != 0;
  const auto apply = [set](auto* flags, auto bit) {
    if (set) {
      *flags |= bit;
    } else {
      *flags &= ~bit;
    }
  };
  apply(&mesh->flags, MESH_FLAG_HIGHLIGHTED);
  for (int32_t k = 0; k < mesh->vertexCount; ++k) apply(&mesh->vertices[k].flags, uint32_t{MESH_VERTEX_HIGHLIGHT});
  for (int32_t k = 0; k < mesh->edgeCount; ++k) apply(&mesh->edges[k].flags, uint32_t{MESH_HIGHLIGHT});
  for (int32_t k = 0; k < mesh->triangleCount; ++k) apply(&mesh->triangles[k].flags, uint32_t{MESH_HIGHLIGHT});
  return 0;
}
