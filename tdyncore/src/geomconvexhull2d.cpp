#include "geomconvexhull2d.h"

#include <algorithm>
#include <vector>

#include "error.h"
#include "geom.h"
#include "mesh.h"

namespace {

struct HullPoint {
  double x;
  double y;
};

// (a - o) x (b - o): positive when b lies left of the line from o to a.
double Turn(const HullPoint& o, const HullPoint& a, const HullPoint& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

int32_t CollectCorners(const GEOM_t* geom, std::vector<HullPoint>* points) {
  int32_t status = 0;
  size_t wanted = 0;
  RingForEachPtr<MESH_t>(geom->meshes, [&](MESH_t* mesh) {
    if (mesh != nullptr) wanted += 3 * static_cast<size_t>(std::max(mesh->triangleCount, 0));
  });
  points->reserve(wanted);
  RingForEachPtr<MESH_t>(geom->meshes, [&](MESH_t* mesh) {
    for (int32_t i = 0; status == 0 && mesh != nullptr && i < mesh->triangleCount; ++i) {
      const MESHTRI_t* triangle = &mesh->triangles[i];
      if (!MeshIsLive(triangle->flags)) continue;
      MESHVERTEX_t* corners[3] = {nullptr, nullptr, nullptr};
      status = MeshTriangleGetVertices(triangle, corners);
      if (status < 0) break;
      for (const MESHVERTEX_t* corner : corners) points->push_back({corner->x, corner->y});
    }
  });
  ERR_PASS(status);
  return 0;
}

}  // namespace

int32_t GeomConvexHull2D(const void* context, const GEOM_t* geom, TRACE_t** hull) {
  (void)context;
  if (geom == nullptr || hull == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *hull = nullptr;
  std::vector<HullPoint> points;
  ERR_PASS(CollectCorners(geom, &points));
  if (points.empty()) return 0;
  std::sort(points.begin(), points.end(), [](const HullPoint& a, const HullPoint& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });

  const size_t count = points.size();
  std::vector<HullPoint> chain(2 * count + 1);
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) {
    while (length >= 2 && Turn(chain[length - 2], chain[length - 1], points[i]) <= 0.0) --length;
    chain[length++] = points[i];
  }
  const size_t lowerLength = length + 1;
  for (size_t i = count - 1; i-- > 0;) {
    while (length >= lowerLength && Turn(chain[length - 2], chain[length - 1], points[i]) <= 0.0) --length;
    chain[length++] = points[i];
  }

  TRACE_t* made = nullptr;
  for (size_t i = 0; i < length; ++i) {
    const POINT3_t point{chain[i].x, chain[i].y, 0.0};
    const int32_t status = TraceAppendPoint(&point, &made);
    if (status < 0) {
      RingFree(&made);
      ERR_RETURN(status);
    }
  }
  *hull = made;
  return 0;
}
