/*
 * Intersects a line, given by an origin and a direction, with planes, boxes, spheres, cylinders
 * and a ring of triangles. Results are parameters t with point = origin + t x dir, so t counts
 * lengths of dir, which need not be a unit vector. The plane, box, sphere and cylinder functions
 * treat the line as endless and also report negative t; the cube face search drops it. The
 * cylinder function takes two points instead, and its t runs from 0 at the first to 1 at the
 * second. Nothing is kept between calls.
 */
#include "ray.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "bslist.h"
#include "cv.h"
#include "error.h"
#include "ring.h"
#include "tri.h"
#include "vec3.h"

namespace {

// Direction components up to this size make a slab test axis degenerate.
constexpr double kDegenerateAxis = 1e-6;
// Starting distance of the cube face search.
constexpr double kFarFace = 3.4e38;

double Coordinate(const POINT3_t& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// Parameter at which the line reaches the plane coordinate plane on one axis.
// On a degenerate axis it is +-inverse (the largest double), so the axis
// admits either the whole line or nothing.
double SlabParameter(double plane, double origin, double inverse, bool degenerate) {
  const double offset = plane - origin;
  // A start on the plane gives exactly 0, whatever the direction.
  if (std::fabs(offset) <= MATH_ZERO) return 0.0;
  if (!degenerate) return offset * inverse;
  // With component 0 and a slab from 0 to 4, origin 2 gives -DBL_MAX and DBL_MAX, while origin -1
  // gives DBL_MAX twice, which no finite interval of another axis overlaps.
  return offset >= 0.0 ? inverse : -inverse;
}

void SlabOfAxis(const POINT3_t& origin, const POINT3_t& dir, const BOX_t& box, int axis, double* nearParameter,
                double* farParameter) {
  const double component = Coordinate(dir, axis);
  // The negated comparison also sends a NaN component down the degenerate branch.
  const bool degenerate = !(std::fabs(component) > kDegenerateAxis);
  const double inverse = degenerate ? (component < 0.0 ? -DBL_MAX : DBL_MAX) : 1.0 / component;
  const POINT3_t minimum{box.minX, box.minY, box.minZ};
  const POINT3_t maximum{box.maxX, box.maxY, box.maxZ};
  // A negative direction meets the maximum plane first. Slab 0 to 4, origin 10, component -2: near
  // is (4 - 10) x -0.5 = 3, far is (0 - 10) x -0.5 = 5.
  const double nearPlane = Coordinate(inverse < 0.0 ? maximum : minimum, axis);
  const double farPlane = Coordinate(inverse < 0.0 ? minimum : maximum, axis);
  const double start = Coordinate(origin, axis);
  *nearParameter = SlabParameter(nearPlane, start, inverse, degenerate);
  *farParameter = SlabParameter(farPlane, start, inverse, degenerate);
}

}  // namespace

// The length of the normal cancels out of t but does weigh in the parallel test. A parallel line
// returns 0 with the outputs untouched, even when it lies in the plane.
int32_t RayIntersectPlane(const POINT3_t* origin, const POINT3_t* dir, const POINT3_t* planePoint,
                          const POINT3_t* normal, double* t, POINT3_t* point) {
  const double along = MathDot(*dir, *normal);
  if (std::fabs(along) <= MATH_ZERO) return 0;
  *t = MathDot(MathSub(*planePoint, *origin), *normal) / along;
  *point = Vec3AddScaled(*origin, *t, *dir);
  return 1;
}

int32_t RayIntersectBox(const POINT3_t* origin, const POINT3_t* dir, const BOX_t* box, double* tEnter, double* tExit) {
  double nearX, farX, nearY, farY, nearZ, farZ;
  SlabOfAxis(*origin, *dir, *box, 0, &nearX, &farX);
  SlabOfAxis(*origin, *dir, *box, 1, &nearY, &farY);
  SlabOfAxis(*origin, *dir, *box, 2, &nearZ, &farZ);
  // The line is in the box where all three intervals overlap: x from 3 to 5 and y from 6 to 8
  // miss, since 5 < 6. The strict comparisons let intervals that share one value count as a hit.
  if (nearX > farY || farX < nearY) return 0;
  const double nearXY = std::max(nearX, nearY);
  const double farXY = std::min(farX, farY);
  if (nearXY > farZ || farXY < nearZ) return 0;
  *tEnter = std::max(nearZ, nearXY);
  *tExit = std::min(farZ, farXY);
  return 1;
}

int32_t RayIntersectCubeFaces(const POINT3_t* origin, const POINT3_t* dir, const BOX_t* box, const POINT3_t* centre,
                              double halfSize, double* t, POINT3_t* point, int32_t* face) {
  *face = RAY_FACE_NONE;
  *t = 0.0;
  *point = POINT3_t{0.0, 0.0, 0.0};
  const double low = -halfSize, high = halfSize;
  // Face planes in face order; the coordinates off the face axis come from
  // the box and do not move the plane.
  const POINT3_t planePoints[6] = {{centre->x + low, box->minY, box->minZ},  {centre->x + high, box->maxY, box->maxZ},
                                   {box->minX, centre->y + low, box->minZ},  {box->maxX, centre->y + high, box->maxZ},
                                   {box->maxX, box->maxY, centre->z + high}, {box->minX, box->minY, centre->z + low}};
  // The sign of a normal does not matter here, as it cancels in t. The order fixes the face
  // numbers 1 to 6, and z runs high before low, unlike x and y.
  const POINT3_t normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}};
  double best = kFarFace;
  for (int32_t i = 0; i < 6; ++i) {
    double faceT = 0.0;
    POINT3_t facePoint;
    if (!RayIntersectPlane(origin, dir, &planePoints[i], &normals[i], &faceT, &facePoint)) continue;
    // From inside the cube, the nearest plane ahead is the face the ray leaves through. The point
    // is not compared with the face's edges. On a tie the lower face number stays: from the centre
    // along (1, 1, 0), face 2 wins over face 4.
    if (faceT > MATH_ZERO && faceT < best) {
      best = faceT;
      *t = faceT;
      *point = facePoint;
      *face = i + 1;
    }
  }
  return *face != RAY_FACE_NONE ? 1 : 0;
}

// Solves the quadratic in t with half the linear term, and returns the number of meeting points.
int32_t RayIntersectSphere(const POINT3_t* origin, const POINT3_t* dir, const POINT3_t* centre, double radius,
                           double* t1, double* t2, POINT3_t* point1, POINT3_t* point2) {
  const double dirSquared = MathDot(*dir, *dir);
  // The parameters divide by dir.dir: a zero direction has no meeting points.
  if (!(std::sqrt(dirSquared) > MATH_ZERO)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t fromCentre = MathSub(*origin, *centre);
  const double half = MathDot(*dir, fromCentre);
  const double disc = half * half - (MathDot(fromCentre, fromCentre) - radius * radius) * dirSquared;
  // Must come before the sign test, so that a tangent line whose disc rounds to just below 0 still
  // counts as touching.
  if (std::fabs(disc) <= MATH_ZERO) {
    *t1 = *t2 = -half / dirSquared;
    *point1 = *point2 = Vec3AddScaled(*origin, *t1, *dir);
    return 1;
  }
  if (disc < 0.0) return 0;
  // t1 is the far point and t2 the near one. Origin (-5, 0, 0), dir (1, 0, 0), radius 2 about
  // zero: half = -5, disc = 4, t1 = 7, t2 = 3.
  const double root = std::sqrt(disc);
  *t1 = (root - half) / dirSquared;
  *t2 = (-half - root) / dirSquared;
  *point1 = Vec3AddScaled(*origin, *t1, *dir);
  *point2 = Vec3AddScaled(*origin, *t2, *dir);
  return 2;
}

// The cylinder has no end caps, and t is not limited to the span between p0 and p1. A crossing or
// tangent line returns 1, not a count of points. axisDir must be a unit vector for the parallel
// case.
int32_t RayIntersectCylinder(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* axisPoint, const POINT3_t* axisDir,
                             double radius, double* t1, double* t2, POINT3_t* point1, POINT3_t* point2) {
  const POINT3_t span = MathSub(*p1, *p0);
  const double length = MathLength(span);
  if (length <= MATH_ZERO) return 0;
  const POINT3_t unitDir = MathScale(span, 1.0 / length);
  const POINT3_t fromAxis = MathSub(*p0, *axisPoint);
  const POINT3_t across = MathCross(unitDir, *axisDir);
  const double acrossLength = MathLength(across);
  if (acrossLength <= MATH_ZERO) {
    *t1 = 0.0;
    *t2 = 1.0;
    // A parallel line keeps one distance from the axis, so it meets the surface only where that
    // distance equals the radius.
    const POINT3_t offAxis = Vec3AddScaled(fromAxis, -MathDot(*axisDir, fromAxis), *axisDir);
    return std::fabs(MathLength(offAxis) - radius) <= MATH_ZERO ? 1 : 0;
  }
  const POINT3_t normal = MathScale(across, 1.0 / acrossLength);
  const double lineToAxis = std::fabs(MathDot(normal, fromAxis));
  // Also keeps the square root below from a negative argument.
  if (radius < lineToAxis) return 0;
  POINT3_t sideways = MathCross(normal, *axisDir);
  (void)MathNormalize(&sideways);  // normal and axis are not parallel here (the across length is not 0)
  const double nearest = -MathDot(MathCross(fromAxis, *axisDir), normal) / acrossLength;
  // Dividing by the sine of the angle between line and axis lengthens the chord of a slanted line:
  // at 30 degrees it doubles. For p0 = (-10, 0, 0), p1 = (10, 0, 0), the z axis and radius 2,
  // nearest is 10 and halfChord 2, so t1 = 0.4 and t2 = 0.6.
  const double halfChord = std::fabs(std::sqrt(radius * radius - lineToAxis * lineToAxis) / MathDot(sideways, unitDir));
  *point1 = Vec3AddScaled(*p0, nearest - halfChord, unitDir);
  *point2 = Vec3AddScaled(*p0, nearest + halfChord, unitDir);
  *t1 = (nearest - halfChord) / length;
  *t2 = (nearest + halfChord) / length;
  return 1;
}

int32_t RayDistanceToPoint(const POINT3_t* origin, const POINT3_t* dir, const POINT3_t* point, double* dist) {
  *dist = 0.0;
  // The projection takes two points of the line, not a direction; its foot and parameter are
  // dropped and its status is returned.
  const POINT3_t lineEnd = MathAdd(*origin, *dir);
  POINT3_t foot;
  double t = 0.0;
  return CvProjectPointOnLine3D(point, origin, &lineEnd, &foot, &t, dist);
}

int32_t RayIntersectTriangleList(const POINT3_t* origin, const POINT3_t* dir, const RING_t* ring, MESHTRI_t** triangle,
                                 double* t, POINT3_t* point) {
  if (ring == nullptr || triangle == nullptr || t == nullptr || point == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  RINGNODE_t* node = ring->first;
  if (node == nullptr) return 0;
  MESHTRI_t* nearest = nullptr;
  double nearestT = DBL_MAX;
  // The ring is closed, so the walk ends on coming back to the first node. Each node's data points
  // to a slot holding the triangle pointer, hence the double indirection.
  do {
    MESHTRI_t* candidate = *static_cast<MESHTRI_t**>(node->data);
    double hitT = 0.0;
    const int32_t hit = TriIntersectRay(origin, dir, candidate, &hitT);
    ERR_PASS(hit);
    // The smallest t wins and the earlier triangle stays on a tie. The outputs are written after
    // the full walk, and only if something was hit.
    if (hit == 1 && (nearest == nullptr || hitT < nearestT)) {
      nearest = candidate;
      nearestT = hitT;
    }
    node = BsListNext(node);
  } while (node != ring->first);
  if (nearest == nullptr) return 0;
  *triangle = nearest;
  *t = nearestT;
  *point = Vec3AddScaled(*origin, nearestT, *dir);
  return 0;
}
