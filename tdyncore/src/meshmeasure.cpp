/*
 * Answers geometric questions about a mesh by scanning its vertex or triangle array from start to
 * end, passing over removed records. Helpers fetch the corners of one triangle or test it against
 * a ray, and the queries keep the nearest, the largest, a sum or a crossing count. Triangles
 * handed out are pointers into the mesh's own array, so they last no longer than that array does.
 * The mesh itself is only read; the containment test moves the caller's trace into a frame and
 * back.
 */
#include "meshmeasure.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "error.h"
#include "pln.h"
#include "ray.h"
#include "tracelocate.h"
#include "tracetransform.h"
#include "tri.h"

namespace {

// Ray parameters closer than this are one crossing.
constexpr double kSameParameter = 1e-14;
constexpr double kRightAngleDegrees = 90.0;

int32_t Corners(const MESHTRI_t* triangle, POINT3_t corners[3]) {
  MESHVERTEX_t* v[3];
  ERR_PASS(MeshTriangleGetVertices(triangle, v));
  for (int32_t k = 0; k < 3; ++k) corners[k] = MeshVertexPosition(v[k]);
  return 0;
}

int32_t AreaOf(const MESHTRI_t* triangle, double* area) {
  POINT3_t c[3];
  ERR_PASS(Corners(triangle, c));
  *area = TriArea(&c[0], &c[1], &c[2]);
  return 0;
}

// The dot products are coordinates only when the frame's axes are unit length and perpendicular to
// each other.
POINT3_t InFrame(const FRAME_t* frame, const POINT3_t& p) {
  if (frame == nullptr) return p;
  const POINT3_t d = MathSub(p, frame->origin);
  return {MathDot(d, frame->xAxis), MathDot(d, frame->yAxis), MathDot(d, frame->zAxis)};
}

// Writes *inside only after the last vertex has passed, so the caller must have set it to 0
// before. A mesh with no live, connected vertex ends with 1.
int32_t AllInside(const FRAME_t* frame, const TRACE_t* trace, const MESH_t* mesh, int32_t* inside) {
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    const MESHVERTEX_t& vertex = mesh->vertices[k];
    // A vertex without edges belongs to no triangle and must not decide the answer.
    if (!MeshIsLive(vertex.flags) || vertex.edgeCount < 1) continue;
    const POINT3_t local = InFrame(frame, MeshVertexPosition(&vertex));
    int32_t location = 0;
    ERR_PASS(TracePointInside(&local, trace, &location));
    if (location == 0) return 0;
  }
  *inside = 1;
  return 0;
}

// The triangle's normal is more than 90 + angle degrees from the axis.
bool FacesDown(const POINT3_t& normal, const POINT3_t& axis, double angle) {
  // Rounding can push the product of two unit vectors just past 1, where acos would return NaN.
  const double cosine = std::clamp(MathDot(normal, axis), -1.0, 1.0);
  const double degrees = std::acos(cosine) * 180.0 / MATH_PI;
  // With angle 30, a normal 121 degrees from the axis is taken and one at 119 is not.
  return degrees >= kRightAngleDegrees && degrees > kRightAngleDegrees + angle;
}

}  // namespace

int32_t MeshIntersectRay(const MESH_t* mesh, const POINT3_t* origin, const POINT3_t* direction, POINT3_t* hit,
                         MESHTRI_t** triangle, double* distance) {
  if (mesh == nullptr || triangle == nullptr || origin == nullptr || direction == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *triangle = nullptr;
  BOX_t box;
  ERR_PASS(MeshGetBoxInFrame(nullptr, mesh, &box));
  double enter = 0.0;
  double exit = 0.0;
  // Only a result of 1 goes on to the triangles; otherwise the answer is a miss, with *triangle
  // already null.
  if (RayIntersectBox(origin, direction, &box, &enter, &exit) != 1) return 0;
  double nearest = 0.0;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t* candidate = &mesh->triangles[k];
    if (!MeshIsLive(candidate->flags)) continue;
    double t = 0.0;
    const int32_t met = TriIntersectRay(origin, direction, candidate, &t);
    ERR_PASS(met);
    // The null test accepts the first hit whatever its parameter, and the strict comparison keeps
    // the earlier of equals: parameters 5, 2, 2 select the second triangle.
    if (met == 1 && (*triangle == nullptr || t < nearest)) {
      *triangle = candidate;
      nearest = t;
    }
  }
  if (*triangle == nullptr) return 0;
  const POINT3_t point = MathAdd(*origin, MathScale(*direction, nearest));
  if (hit != nullptr) *hit = point;
  // The parameter counts in lengths of direction, so the distance is measured between points:
  // direction (0, 0, 2) with parameter 3 gives 6.
  if (distance != nullptr) *distance = MathDistance(point, *origin);
  return 0;
}

int32_t MeshInsideTrace(const FRAME_t* frame, TRACE_t* trace, const MESH_t* mesh, int32_t* inside) {
  if (inside == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *inside = 0;
  if (trace == nullptr || mesh == nullptr) return 0;
  if (frame != nullptr) TraceTransform(0, frame, trace);
  // The trace is in frame coordinates from here on, so an error is held in status until the trace
  // has been mapped back; returning earlier would leave the caller's trace moved.
  const int32_t status = AllInside(frame, trace, mesh, inside);
  if (frame != nullptr) TraceTransform(1, frame, trace);
  ERR_PASS(status);
  return 0;
}

int32_t MeshFindDownFacingTriangles(const MESH_t* mesh, double angle, const FRAME_t* frame, RING_t** out,
                                    double height) {
  // Written as a negated range so that a NaN angle is refused too.
  if (mesh == nullptr || out == nullptr || !(angle >= 0.0 && angle <= kRightAngleDegrees)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t axis = frame != nullptr ? frame->zAxis : POINT3_t{0.0, 0.0, 1.0};
  const POINT3_t base = frame != nullptr ? frame->origin : POINT3_t{0.0, 0.0, 0.0};
  RingPtr selected;
  // The ring stays owned here until it is complete, so an error part way leaves *out untouched.
  ERR_PASS(RingCreate(sizeof(MESHTRI_t*), OwnedOut(selected)));
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t* triangle = &mesh->triangles[k];
    if (!MeshIsLive(triangle->flags) || !FacesDown(triangle->normal, axis, angle)) continue;
    POINT3_t corners[3];
    ERR_PASS(Corners(triangle, corners));
    bool farEnough = false;
    for (const POINT3_t& corner : corners) {
      double distance = 0.0;
      POINT3_t foot{};
      (void)PlnProjectPoint(&base, &axis, &corner, &distance, &foot);  // always 0
      farEnough = farEnough || distance >= height;
    }
    if (farEnough) ERR_PASS(RingAppend(selected.get(), &triangle));
  }
  *out = selected.release();
  return 0;
}

int32_t MeshFindLargestTriangle(const MESH_t* mesh, MESHTRI_t** triangle) {
  if (mesh == nullptr || triangle == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *triangle = nullptr;
  double largest = 0.0;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t* candidate = &mesh->triangles[k];
    if (!MeshIsLive(candidate->flags)) continue;
    double area = 0.0;
    ERR_PASS(AreaOf(candidate, &area));
    // The null test lets even a zero-area triangle be the answer when nothing larger follows.
    if (*triangle == nullptr || area > largest) {
      *triangle = candidate;
      largest = area;
    }
  }
  return 0;
}

int32_t MeshTriangleListArea(const RING_t* ring, double* area) {
  if (ring == nullptr || area == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double sum = 0.0;
  int32_t status = 0;
  // The callback cannot stop the walk, so after the first error it returns at once for the
  // remaining triangles and status keeps that error.
  RingForEachPtr<MESHTRI_t>(ring, [&](MESHTRI_t* triangle) {
    double one = 0.0;
    if (status < 0 || (status = AreaOf(triangle, &one)) < 0) return;
    sum += one;
  });
  ERR_PASS(status);
  *area = sum;
  return 0;
}

int32_t MeshTriangleGetOutwardNormal(const MESH_t* mesh, const MESHTRI_t* triangle, POINT3_t* normal) {
  if (mesh == nullptr || triangle == nullptr || normal == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *normal = {0.0, 0.0, 0.0};
  POINT3_t centroid{};
  ERR_PASS(MeshTriangleGetCentroid(triangle, &centroid));
  std::vector<double> crossings;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    const MESHTRI_t* other = &mesh->triangles[k];
    // The ray starts in the triangle's own plane, so the triangle must not count as a crossing.
    if (other == triangle || !MeshIsLive(other->flags)) continue;
    double t = 0.0;
    POINT3_t point{};
    if (TriIntersectRayByPlane(&centroid, &triangle->normal, other, &t, &point) == 1 && t > 0.0) {
      crossings.push_back(t);
    }
  }
  // A ray through an edge shared by two triangles meets both at one parameter and must count once.
  // Sorting comes first because unique compares neighbours only: 3, 3, 5 leaves two crossings, an
  // even count, and the normal stays as it is.
  std::sort(crossings.begin(), crossings.end());
  const auto distinct = std::unique(crossings.begin(), crossings.end(),
                                    [](double a, double b) { return std::fabs(a - b) <= kSameParameter; });
  const bool inward = (std::distance(crossings.begin(), distinct) % 2) == 1;
  *normal = inward ? MathScale(triangle->normal, -1.0) : triangle->normal;
  return 0;
}
