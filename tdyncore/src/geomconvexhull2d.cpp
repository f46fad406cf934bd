#include "geomconvexhull2d.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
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

// Drops the points lying well inside the polygon of the extreme points in
// eight directions: they can be neither hull vertices nor on a hull edge,
// so the hull stays the same and the sort gets a fraction of the points
// (path2axis_face_bench: a 200,000-triangle sphere). Points within a
// relative 1e-12 of a polygon edge stay.
void DropInterior(std::vector<HullPoint>* points) {
  if (points->size() < 64) return;
  // Extremes of x, x + y, y, y - x, -x, -x - y, -y, x - y: counter-clockwise.
  const double dirs[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  HullPoint extreme[8];
  double best[8];
  double scale = 0.0;
  for (int32_t k = 0; k < 8; ++k) {
    best[k] = -DBL_MAX;
    extreme[k] = points->front();
  }
  for (const HullPoint& p : *points) {
    scale = std::max(scale, std::max(std::fabs(p.x), std::fabs(p.y)));
    for (int32_t k = 0; k < 8; ++k) {
      const double value = dirs[k][0] * p.x + dirs[k][1] * p.y;
      if (value > best[k]) {
        best[k] = value;
        extreme[k] = p;
      }
    }
  }
  std::vector<HullPoint> polygon;
  for (const HullPoint& p : extreme) {
    if (polygon.empty() || p.x != polygon.back().x || p.y != polygon.back().y) polygon.push_back(p);
  }
  while (polygon.size() > 1 && polygon.back().x == polygon.front().x && polygon.back().y == polygon.front().y) {
    polygon.pop_back();
  }
  if (polygon.size() < 3) return;
  const double margin = 1e-12 * scale * scale;
  const auto inside = [&](const HullPoint& p) {
    for (size_t i = 0; i < polygon.size(); ++i) {
      if (!(Turn(polygon[i], polygon[(i + 1) % polygon.size()], p) > margin)) return false;
    }
    return true;
  };
  points->erase(std::remove_if(points->begin(), points->end(), inside), points->end());
}

}  // namespace

int32_t GeomConvexHull2D(const void* context, const GEOM_t* geom, TRACE_t** hull) {
  (void)context;
  if (geom == nullptr || hull == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *hull = nullptr;
  std::vector<HullPoint> points;
  ERR_PASS(CollectCorners(geom, &points));
  if (points.empty()) return 0;
  DropInterior(&points);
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
