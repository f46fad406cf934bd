/*
 * Measures, tests and cuts single triangles, given as three points or as a mesh triangle whose
 * corners come through GetCorners. Inside tests in space drop the triangle and the point into a
 * plane frame and compare edge sides there; the closest-point search and the plane-based ray hit
 * build on such tests, and TriSplitByPlane builds its pieces from the cuts TriIntersectPlane
 * finds. The mesh functions read the stored normal instead of deriving it, so it must agree with
 * the current corners. TriCollectNeighbours is the one place that changes the mesh: it sets
 * MESH_VISITED, which its caller must have cleared.
 */
#include "tri.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "bslist.h"
#include "cv.h"
#include "error.h"
#include "matrix.h"
#include "pln.h"
#include "ray.h"
#include "tolerance.h"
#include "vec3.h"

namespace {

constexpr double kShortSide = 1e-13;      // TriNormal
// The window is slightly wider than 0..1 so that rounding cannot lose a plane through a corner on
// both of the sides meeting there. The price is that such a corner may be reported twice, which
// TriIntersectPlane sorts out with kDistinctCut.
constexpr double kCutWindowLow = -1e-11;  // side parameters of a plane cut
constexpr double kCutWindowHigh = 1.00000000001;
constexpr double kDistinctCut = 1e-10;    // a second cut point must lie farther
constexpr int32_t kDeepestDescent = 999;  // neighbour walk

POINT3_t Position(const MESHVERTEX_t* vertex) { return POINT3_t{vertex->x, vertex->y, vertex->z}; }

// The corners P, Q, R and their positions. -9 when a corner is missing;
// errors of MeshTriangleGetVertices.
int32_t GetCorners(const MESHTRI_t* triangle, MESHVERTEX_t* vertices[3], POINT3_t corners[3]) {
  ERR_PASS(MeshTriangleGetVertices(triangle, vertices));
  for (int32_t i = 0; i < 3; ++i) {
    // The fetch can succeed and still leave a corner null; refusing that here lets the callers use
    // all three pointers without tests of their own.
    if (vertices[i] == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
    corners[i] = Position(vertices[i]);
  }
  return 0;
}

double Cross2D(const POINT3_t& a, const POINT3_t& b) { return a.x * b.y - a.y * b.x; }

// The triangle and the point in the X and Y axes of a frame on normal,
// relative to the first corner.
int32_t ToPlaneFrame(const POINT3_t* point, const POINT3_t triangle[3], const POINT3_t* normal, POINT3_t flat[3],
                     POINT3_t* flatPoint) {
  MATRIX3_t frame;
  ERR_PASS(Mat3FromZAxis(normal, &frame));
  POINT3_t xAxis, yAxis, zAxis;
  Mat3GetRows(&frame, &xAxis, &yAxis, &zAxis);
  // Measuring from the first corner puts flat[0] at (0, 0). The height over the plane is dropped,
  // so a point off the plane is judged by its perpendicular foot.
  const auto project = [&](const POINT3_t& p) {
    const POINT3_t d = MathSub(p, triangle[0]);
    return POINT3_t{MathDot(d, xAxis), MathDot(d, yAxis), 0.0};
  };
  for (int32_t i = 0; i < 3; ++i) flat[i] = project(triangle[i]);
  *flatPoint = project(*point);
  return 0;
}

// Angle between two unit directions in degrees, the cosine clamped to -1..1.
double AngleDegrees(const POINT3_t& u, const POINT3_t& w) {
  // Rounding can push the dot product of two unit vectors just past 1, where acos would give NaN;
  // hence the clamp.
  return std::acos(std::clamp(MathDot(u, w), -1.0, 1.0)) * 180.0 / MATH_PI;
}

// The angle at corner from its sides towards first and second.
int32_t CornerAngle(const POINT3_t& corner, const POINT3_t& first, const POINT3_t& second, double* degrees) {
  POINT3_t u = MathSub(first, corner);
  POINT3_t w = MathSub(second, corner);
  ERR_PASS(MathNormalize(&u));
  ERR_PASS(MathNormalize(&w));
  *degrees = AngleDegrees(u, w);
  return 0;
}

// Angles at P, Q and R, the one at R as the rest of 180 degrees; the search
// stops at the first corner that passes.
template <class Passes>
int32_t FindAngle(double limit, const MESHTRI_t* triangle, int32_t* found, double* angle, MESHVERTEX_t** vertex,
                  Passes passes) {
  // Cleared before the argument checks, so that a failed call also reports nothing found.
  if (found != nullptr) *found = 0;
  // The range is tested in negated form so that a NaN limit is refused too.
  if (triangle == nullptr || found == nullptr || !(limit >= 0.0 && limit <= 180.0)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  MESHVERTEX_t* vertices[3];
  POINT3_t c[3];
  ERR_PASS(GetCorners(triangle, vertices, c));
  double angles[3];
  ERR_PASS(CornerAngle(c[0], c[1], c[2], &angles[0]));
  // hit is the index of the passing corner, or -1 while there is none. Later angles are computed
  // only when needed, so angles[hit] is the one entry certain to be filled at the end.
  int32_t hit = passes(angles[0], limit) ? 0 : -1;
  if (hit < 0) {
    ERR_PASS(CornerAngle(c[1], c[0], c[2], &angles[1]));
    if (passes(angles[1], limit)) hit = 1;
  }
  if (hit < 0) {
    // Reached only when the first two angles were computed and failed: with 30 at P and 60 at Q, R
    // gets 180 - 30 - 60 = 90.
    angles[2] = 180.0 - angles[0] - angles[1];
    if (passes(angles[2], limit)) hit = 2;
  }
  if (hit < 0) return 0;
  *found = 1;
  if (angle != nullptr) *angle = angles[hit];
  if (vertex != nullptr) *vertex = vertices[hit];
  return 0;
}

// Sides in the order P-Q (e0), R-P (e2), Q-R (e1) whose length passes.
template <class Passes>
int32_t FindEdges(double limit, const MESHTRI_t* triangle, int32_t* found, RING_t** edges, Passes passes) {
  if (found != nullptr) *found = 0;
  if (triangle == nullptr || found == nullptr || !(limit >= 0.0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  MESHVERTEX_t* vertices[3];
  POINT3_t c[3];
  ERR_PASS(GetCorners(triangle, vertices, c));
  struct Side {
    MESHEDGE_t* edge;
    double length;
  };
  // Each length is paired with the edge that carries it, which relies on e0 joining P and Q, e1
  // joining Q and R, and e2 joining R and P.
  const Side sides[3] = {{triangle->e0, MathDistance(c[0], c[1])},
                         {triangle->e2, MathDistance(c[0], c[2])},
                         {triangle->e1, MathDistance(c[1], c[2])}};
  RingPtr ring;
  int32_t anyFound = 0;
  for (const Side& side : sides) {
    if (!passes(side.length, limit)) continue;
    anyFound = 1;
    if (edges == nullptr) continue;
    // The ring is created at the first passing side, so no empty ring is ever handed out. RingPtr
    // frees it if a later append fails, and *edges is then left as it was.
    if (ring == nullptr) ERR_PASS(RingCreate(sizeof(MESHEDGE_t*), OwnedOut(ring)));
    ERR_PASS(RingAppend(ring.get(), &side.edge));
  }
  *found = anyFound;
  // The caller takes over the ring; the result is null when no side passed.
  if (edges != nullptr) *edges = ring.release();
  return 0;
}

// The neighbour across edge: its first triangle when set and not triangle,
// else its second when set and not triangle.
MESHTRI_t* NeighbourAcross(const MESHEDGE_t* edge, const MESHTRI_t* triangle) {
  if (edge == nullptr) return nullptr;
  if (edge->triA != nullptr && edge->triA != triangle) return edge->triA;
  if (edge->triB != nullptr && edge->triB != triangle) return edge->triB;
  return nullptr;
}

// Returns 1 at the first triangle that passes the test, 0 for a null or empty ring. The ring is
// circular, so the walk ends on coming back to its first node, not at a null link.
template <class Test>
int32_t AnyInRing(const RING_t* ring, Test test) {
  if (ring == nullptr || ring->first == nullptr) return 0;
  const RINGNODE_t* node = ring->first;
  do {
    // A node's data holds the triangle pointer itself, as stored by RingAppend from the pointer's
    // address, hence the double indirection.
    if (test(*static_cast<const MESHTRI_t* const*>(node->data))) return 1;
    node = BsListNext(node);
  } while (node != ring->first);
  return 0;
}

void SetPiece(TRISPLIT_t* split, int32_t piece, const POINT3_t& a, const POINT3_t& b, const POINT3_t& c) {
  split->triangles[piece][0] = a;
  split->triangles[piece][1] = b;
  split->triangles[piece][2] = c;
}

}  // namespace

// Returns 1 with a unit normal, right-handed for the order p0, p1, p2. It returns 0 for a
// degenerate triangle: *normal is then untouched if a side is too short, but receives the tiny raw
// cross product if the corners are nearly in line.
int32_t TriNormal(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* normal) {
  const POINT3_t u = MathSub(*p1, *p0);
  const POINT3_t w = MathSub(*p2, *p0);
  const double lengthU = MathLength(u), lengthW = MathLength(w);
  if (lengthU <= kShortSide || lengthW <= kShortSide || MathDistance(*p1, *p2) <= kShortSide) return 0;
  // With both sides made unit length first, the length of the cross product is the sine of the
  // angle at p0, so the test below judges shape and not size.
  const POINT3_t cross = MathCross(MathScale(u, 1.0 / lengthU), MathScale(w, 1.0 / lengthW));
  const double length = MathLength(cross);
  if (length <= MATH_ZERO) {
    *normal = cross;
    return 0;
  }
  *normal = MathScale(cross, 1.0 / length);
  return 1;
}

// Half the length of the cross product of two sides: never negative, independent of the corner
// order, and 0 for corners in line.
double TriArea(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2) {
  return 0.5 * MathLength(MathCross(MathSub(*p1, *p0), MathSub(*p2, *p0)));
}

int32_t TriCentroid(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* centroid) {
  *centroid = MathScale(MathAdd(MathAdd(*p0, *p1), *p2), 1.0 / 3.0);
  return 0;
}

int32_t TriCentroidMesh(const MESHTRI_t* triangle, POINT3_t* centroid) {
  if (triangle == nullptr || centroid == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MESHVERTEX_t* vertices[3];
  POINT3_t c[3];
  ERR_PASS(GetCorners(triangle, vertices, c));
  *centroid = MathScale(MathAdd(MathAdd(c[0], c[1]), c[2]), 0.3333333333333333);
  return 0;
}

// Lays the triangle flat and divides the smaller extent of its bounding box by the larger: extents
// 4 and 1 give 0.25. The result lies in 0..1, and 0 stands for a degenerate triangle. The box
// follows the axes Mat3FromZAxis picks, so this is not the ratio of the sides.
int32_t TriAspectRatio(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, double* ratio) {
  *ratio = 0.0;
  const POINT3_t u = MathSub(*p1, *p0);
  const POINT3_t w = MathSub(*p2, *p0);
  const double lengthU = MathLength(u), lengthW = MathLength(w);
  if (lengthU < MATH_ZERO || lengthW < MATH_ZERO) return 0;
  POINT3_t normal = MathCross(MathScale(u, 1.0 / lengthU), MathScale(w, 1.0 / lengthW));
  const double length = MathLength(normal);
  if (length < MATH_ZERO) return 0;
  normal = MathScale(normal, 1.0 / length);
  const POINT3_t triangle[3] = {*p0, *p1, *p2};
  POINT3_t flat[3], unused;
  // Only the flattened corners are wanted; p0 merely fills the point argument.
  ERR_PASS(ToPlaneFrame(p0, triangle, &normal, flat, &unused));
  // Starting the extents at 0 does not widen the box, since the first corner is the frame's
  // origin.
  double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
  for (const POINT3_t& p : flat) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  const double widthX = maxX - minX, widthY = maxY - minY;
  const double larger = std::max(widthX, widthY);
  if (larger > MATH_ZERO) *ratio = std::min(widthX, widthY) / larger;
  return 0;
}

// Works on x and y alone and accepts either winding: the point is inside when it lies on the same
// side of all three edges. Points on an edge count as inside within the tolerance.
int32_t TriPointInTriangle2D(const POINT3_t* point, const POINT3_t triangle[3], int32_t* inside) {
  *inside = 0;
  const POINT3_t& p0 = triangle[0];
  const POINT3_t& p1 = triangle[1];
  const POINT3_t& p2 = triangle[2];
  const double slack = MATH_SHORTEST;
  if (point->x < std::min({p0.x, p1.x, p2.x}) - slack || point->x > std::max({p0.x, p1.x, p2.x}) + slack ||
      point->y < std::min({p0.y, p1.y, p2.y}) - slack || point->y > std::max({p0.y, p1.y, p2.y}) + slack) {
    return 0;
  }
  // When the corners lie in one line, a point on that line gives three zero side values, which the
  // sign tests below would let through.
  if (TriArea(&p0, &p1, &p2) <= MATH_ZERO) return 0;
  // For the triangle (0,0), (4,0), (0,4), the point (1,1) gives 4, 8 and 4, all of one sign, so it
  // is inside. The point (3,3) passes the box test but gives side01 = 12 and side12 = -8; their
  // product -96 puts it outside.
  const double side01 = Cross2D(MathSub(p1, p0), MathSub(*point, p0));
  const double side12 = Cross2D(MathSub(p2, p1), MathSub(*point, p1));
  const double side20 = Cross2D(MathSub(p0, p2), MathSub(*point, p2));
  if (side01 * side12 <= -MATH_ZERO || side20 * side12 <= -MATH_ZERO) return 0;
  // On the line of p1-p2 (side12 = 0) the two products above say nothing; the
  // sides of the other two edges must then agree too, or a point on that
  // line's extension beyond p1 or p2 would count as inside.
  if (side01 * side20 <= -MATH_ZERO) return 0;
  *inside = 1;
  return 0;
}

// The distance from the plane plays no part in the answer, so a caller who needs the point to be
// on the triangle must pass one already in its plane.
int32_t TriPointInTriangle3D(const POINT3_t* point, const POINT3_t triangle[3], const POINT3_t* normal,
                             int32_t* inside) {
  *inside = 0;
  POINT3_t flat[3], flatPoint;
  ERR_PASS(ToPlaneFrame(point, triangle, normal, flat, &flatPoint));
  ERR_PASS(TriPointInTriangle2D(&flatPoint, flat, inside));
  return 0;
}

// Compares the triangle's area with the sum of the areas the point spans with each side. The point
// should be in the plane already, as lifting it off enlarges the sum. A return of 0 means the test
// was carried out; the answer is in *inside.
int32_t TriPointInMeshTriangle(const POINT3_t* point, const MESHTRI_t* triangle, MESHEDGE_t** edge, int32_t* inside) {
  if (inside != nullptr) *inside = 0;
  if (edge != nullptr) *edge = nullptr;
  if (triangle == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (point == nullptr || inside == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MESHVERTEX_t* set[MESH_TRI_VERTEX_SET_MAX];
  int32_t setCount = 0;
  ERR_PASS(MeshTriangleGetVertexSet(triangle, set, &setCount));
  // A removed triangle has no vertex set; a broken one no area to compare.
  if (setCount != 3) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t a = Position(set[0]), b = Position(set[1]), c = Position(set[2]);
  // For corners (0,0), (4,0), (0,4) the area is 8. The point (1,1) spans 2 + 4 + 2 = 8 and is
  // inside; (3,3) spans 6 + 4 + 6 = 16 and is outside.
  const double area = TriArea(&a, &b, &c);
  double sum = 0.0;
  MESHEDGE_t* onEdge = nullptr;
  for (MESHEDGE_t* side : {triangle->e0, triangle->e1, triangle->e2}) {
    if (side == nullptr || side->vertA == nullptr || side->vertB == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
    const POINT3_t from = Position(side->vertA), to = Position(side->vertB);
    sum += TriArea(&from, &to, point);
    if (onEdge == nullptr && sum <= MATH_ZERO) onEdge = side;
    // Every sub-area counts: a point on an edge's line outside the triangle
    // has a zero sub-area there but a sum well above the area.
    if (sum > area + EPS_AREA_SLACK) return 0;
  }
  *inside = 1;
  if (edge != nullptr) *edge = onEdge;
  return 0;
}

// Tries the foot of the perpendicular first and falls back to the sides if that foot is outside
// the triangle. unitNormal must have length 1, as it serves both to measure the distance and to
// step along it.
int32_t TriClosestPoint(const POINT3_t triangle[3], const POINT3_t* unitNormal, const POINT3_t* point, double* distance,
                        POINT3_t* closest) {
  *distance = DBL_MAX;
  // Signed step from the point to the plane along the normal. For a point at height 5 over the
  // plane z = 0 with normal (0,0,1) it is -5, so the foot lands at height 0 and the distance is 5.
  const double above = MathDot(MathSub(triangle[0], *point), *unitNormal);
  const POINT3_t foot = Vec3AddScaled(*point, above, *unitNormal);
  int32_t inside = 0;
  ERR_PASS(TriPointInTriangle3D(&foot, triangle, unitNormal, &inside));
  if (inside) {
    *distance = std::fabs(above);
    *closest = foot;
    // No point of a side can be nearer than a foot inside the triangle, so the sides need no look.
    return 0;
  }
  int32_t status = 0;
  // *distance still holds DBL_MAX, so the first side measured takes the lead; on equal distances
  // the earlier side stays.
  for (int32_t i = 0; i < 3; ++i) {
    POINT3_t onSide;
    double t = 0.0, sideDistance = 0.0;
    status = CvClosestPointOnSegment3D(point, &triangle[i], &triangle[(i + 1) % 3], &onSide, &t, &sideDistance);
    if (sideDistance < *distance) {
      *distance = sideDistance;
      *closest = onSide;
    }
  }
  return status;
}

// The counterpart of TriClosestPoint for a mesh triangle: it uses the stored normal and the
// area-based inside test, and measures the sides even when the foot is inside.
int32_t TriClosestPointMesh(const MESHTRI_t* triangle, const POINT3_t* point, double* distance, POINT3_t* closest) {
  *distance = DBL_MAX;
  if (triangle == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  MESHVERTEX_t* vertices[3];
  POINT3_t c[3];
  ERR_PASS(GetCorners(triangle, vertices, c));
  double planeDistance = 0.0;
  POINT3_t foot;
  ERR_PASS(PlnProjectPoint(&c[0], &triangle->normal, point, &planeDistance, &foot));
  int32_t inside = 0;
  ERR_PASS(TriPointInMeshTriangle(&foot, triangle, nullptr, &inside));
  if (inside) {
    *distance = planeDistance;
    *closest = foot;
  }
  int32_t status = 0;
  for (int32_t i = 0; i < 3; ++i) {
    POINT3_t onSide;
    double t = 0.0, sideDistance = 0.0;
    status = CvClosestPointOnSegment3D(point, &c[i], &c[(i + 1) % 3], &onSide, &t, &sideDistance);
    if (sideDistance < *distance) {
      *distance = sideDistance;
      *closest = onSide;
    }
  }
  return status;
}

// Finds the height of the plane straight above or below the point; the point's own z is ignored.
// For a plane too steep to have one, *ok is 0 and result->z is -DBL_MAX, with x and y not written.
int32_t TriDropPointToPlane(const POINT3_t* point, const POINT3_t* planePoint, const POINT3_t* normal, POINT3_t* result,
                            int32_t* ok) {
  *ok = 0;
  result->z = -DBL_MAX;
  const double upright = normal->z;
  if (std::fabs(upright) < MATH_SHORTEST) return 0;
  const POINT3_t ground{point->x, point->y, 0.0};
  // Dividing by normal->z cancels the normal's length. With normal (0,0,2) and a plane point at z
  // = 3 the offset is 6, and 6 / 2 gives z = 3.
  const double offset = MathDot(*normal, MathSub(*planePoint, ground));
  *result = ground;
  if (!(std::fabs(offset) < MATH_SHORTEST)) result->z = offset / upright;
  *ok = 1;
  return 0;
}

// Moeller-Trumbore intersection, which needs no stored normal. Returns 1 for a hit, 0 for a miss
// with *t untouched, or an error. Both faces can be hit, and *t counts in lengths of dir, so it is
// a distance only for a unit dir.
int32_t TriIntersectRay(const POINT3_t* origin, const POINT3_t* dir, const MESHTRI_t* triangle, double* t) {
  if (triangle == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  MESHVERTEX_t* vertices[3];
  POINT3_t c[3];
  ERR_PASS(GetCorners(triangle, vertices, c));
  const POINT3_t side1 = MathSub(c[1], c[0]);
  const POINT3_t side2 = MathSub(c[2], c[0]);
  const POINT3_t h = MathCross(*dir, side2);
  const double det = MathDot(side1, h);
  // A determinant near 0 means the ray runs parallel to the triangle or the triangle has no area;
  // this also guards the divisions below.
  if (std::fabs(det) <= MATH_ZERO) return 0;
  const POINT3_t s = MathSub(*origin, c[0]);
  // u and v are the hit's shares along side1 and side2. For corners (0,0,0), (4,0,0), (0,4,0) and
  // a ray from (1,1,5) along (0,0,-1), det is 16, u and v are both 4 / 16 = 0.25, and t is 80 / 16
  // = 5.
  const double u = MathDot(s, h) / det;
  if (u < 0.0 || u > 1.0) return 0;
  const POINT3_t k = MathCross(s, side1);
  const double v = MathDot(*dir, k) / det;
  if (v < 0.0 || u + v > 1.0) return 0;
  const double hitT = MathDot(side2, k) / det;
  // Drops hits behind the origin and at it, so a ray starting on the triangle does not hit that
  // triangle.
  if (!(hitT > MATH_ZERO)) return 0;
  *t = hitT;
  return 1;
}

// Meets the stored plane first and then tests the hit point against the corners. Errors count as a
// miss, and *t and *hitPoint may have been written even when 0 is returned, so read them only
// after a 1.
int32_t TriIntersectRayByPlane(const POINT3_t* origin, const POINT3_t* dir, const MESHTRI_t* triangle, double* t,
                               POINT3_t* hitPoint) {
  // A removed triangle is no longer part of its mesh: nothing to hit.
  if (triangle == nullptr || (triangle->flags & MESH_REMOVED)) return 0;
  MESHVERTEX_t* vertices[3];
  POINT3_t c[3];
  if (GetCorners(triangle, vertices, c) < 0) return 0;
  if (!RayIntersectPlane(origin, dir, &c[0], &triangle->normal, t, hitPoint)) return 0;
  if (!(*t > 0.0)) return 0;
  int32_t inside = 0;
  if (TriPointInTriangle3D(hitPoint, c, &triangle->normal, &inside) < 0) return 0;
  return inside;
}

// A yes-or-no test in which a triangle that cannot be read counts as not touching.
int32_t TriTouchesPlane(const MESHTRI_t* triangle, const POINT3_t* planePoint, const POINT3_t* normal) {
  if (triangle == nullptr) return 0;
  MESHVERTEX_t* vertices[3];
  POINT3_t c[3];
  if (GetCorners(triangle, vertices, c) < 0) return 0;
  POINT3_t linePoint, lineDirection;
  int32_t hit = 0;
  PlnIntersectPlane(&c[0], &triangle->normal, planePoint, normal, &linePoint, &lineDirection, &hit);
  // Without a common line of the two planes there is no contact to report, whatever the distance
  // between them.
  if (!hit) return 0;
  int32_t above = 0, below = 0;
  for (const POINT3_t& corner : c) {
    POINT3_t toCorner = MathSub(corner, *planePoint);
    (void)MathNormalize(&toCorner);  // a corner on the plane point stays zero
    // toCorner has unit length, so for a unit normal this is the sine of the corner's elevation
    // seen from planePoint: the tolerance is an angle, not a distance.
    const double side = MathDot(*normal, toCorner);
    if (side > MATH_ZERO) ++above;
    if (side < -MATH_ZERO) ++below;
  }
  // A corner on the plane adds to neither count. Two corners above and one on the plane give above
  // = 2, which counts as touching.
  return (above == 3 || below == 3) ? 0 : 1;
}

// Cuts each side with the plane and keeps at most two distinct points, each with the side it lies
// on. *count says how many are valid; read point2 and edge2 only when it is 2, since point2 may be
// filled while *count is still 1.
int32_t TriIntersectPlane(const MESHTRI_t* triangle, const POINT3_t* planePoint, const POINT3_t* normal,
                          POINT3_t* point1, MESHEDGE_t** edge1, POINT3_t* point2, MESHEDGE_t** edge2, int32_t* count) {
  *count = 0;
  if (triangle == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  MESHVERTEX_t* vertices[3];
  POINT3_t c[3];
  ERR_PASS(GetCorners(triangle, vertices, c));
  POINT3_t linePoint, lineDirection;
  int32_t planesMeet = 0;
  ERR_PASS(PlnIntersectPlane(&c[0], &triangle->normal, planePoint, normal, &linePoint, &lineDirection, &planesMeet));
  if (!planesMeet) return 0;
  int32_t cuts = 0;
  int32_t extreme = 1;  // the held cut farthest from its side's middle
  double extremeMiddle = 0.0;
  for (MESHEDGE_t* side : {triangle->e0, triangle->e1, triangle->e2}) {
    if (side == nullptr || side->vertA == nullptr || side->vertB == nullptr) continue;
    const POINT3_t from = Position(side->vertA), to = Position(side->vertB);
    POINT3_t cut;
    double t = 0.0;
    int32_t hit = 0;
    if (PlnIntersectLine(&from, &to, planePoint, normal, &cut, &t, &hit) < 0 || !hit) continue;
    if (!(t > kCutWindowLow && t < kCutWindowHigh)) continue;
    // 0 at the middle of a side and 0.5 at its ends, so a larger value marks a cut nearer a
    // corner, the likelier one to be a duplicate.
    const double middle = std::fabs(t - 0.5);
    ++cuts;
    if (cuts == 1) {
      *point1 = cut, *edge1 = side, *count = 1;
      extremeMiddle = middle;
    } else if (*count == 1) {
      // The second distinct point; a cut that repeats point 1 (the plane
      // passes through the corner two sides share) only fills point 2.
      *point2 = cut;
      if (MathDistance(cut, *point1) > kDistinctCut) {
        *edge2 = side, *count = 2;
        if (middle > extremeMiddle) extreme = 2, extremeMiddle = middle;
      }
    } else if (middle < extremeMiddle) {
      // A third cut: the plane passes through a corner and crosses the
      // opposite side; keep the cut nearer its side's middle.
      const POINT3_t& other = extreme == 1 ? *point2 : *point1;
      if (MathDistance(cut, other) > MATH_ZERO) {
        if (extreme == 1) {
          *point1 = cut, *edge1 = side;
        } else {
          *point2 = cut, *edge2 = side;
        }
      }
    }
  }
  return 0;
}

// Gives 3 pieces when the plane crosses two sides, 2 when it passes through a corner and the
// opposite side, and otherwise *count = 0, meaning the triangle stays whole. Only the first *count
// entries of split are written.
int32_t TriSplitByPlane(const MESHTRI_t* triangle, const POINT3_t* planePoint, const POINT3_t* normal,
                        TRISPLIT_t* split, int32_t* count) {
  *count = 0;
  if (triangle == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (normal->x == 0.0 && normal->y == 0.0 && normal->z == 0.0) ERR_RETURN(ERR_BAD_ARGUMENT);
  MESHVERTEX_t* vertices[3];
  POINT3_t c[3];
  ERR_PASS(GetCorners(triangle, vertices, c));
  POINT3_t cut[2];
  MESHEDGE_t* cutEdge[2] = {nullptr, nullptr};
  int32_t cutCount = 0;
  ERR_PASS(TriIntersectPlane(triangle, planePoint, normal, &cut[0], &cutEdge[0], &cut[1], &cutEdge[1], &cutCount));
  if (cutCount != 2) return 0;
  const auto atCorner = [&](const POINT3_t& p) {
    return std::any_of(c, c + 3, [&](const POINT3_t& corner) { return MathDistance(p, corner) < MATH_ZERO; });
  };
  const bool cornerCut[2] = {atCorner(cut[0]), atCorner(cut[1])};
  // Both cuts at corners means the plane runs along a side, so there is nothing to divide.
  if (cornerCut[0] && cornerCut[1]) return 0;
  if (cornerCut[0] || cornerCut[1]) {
    // Through corner W and across the opposite side E at X.
    const int32_t k = cornerCut[0] ? 1 : 0;
    const MESHEDGE_t* side = cutEdge[k];
    // The corner that is not an end of the crossed side is the one the plane passes through.
    const MESHVERTEX_t* const* apex = std::find_if(
        vertices, vertices + 3, [&](const MESHVERTEX_t* v) { return v != side->vertA && v != side->vertB; });
    if (apex == vertices + 3) ERR_RETURN(ERR_BAD_ARGUMENT);
    const POINT3_t w = Position(*apex);
    SetPiece(split, 0, w, Position(side->vertA), cut[k]);
    SetPiece(split, 1, w, cut[k], Position(side->vertB));
    *count = 2;
    return 0;
  }
  MESHVERTEX_t* shared = nullptr;
  MESHVERTEX_t* end1 = nullptr;
  MESHVERTEX_t* end2 = nullptr;
  // Two sides of a triangle meet in one corner; it forms the piece on its own side of the plane,
  // and the far ends of both sides bound the remaining quadrilateral.
  ERR_PASS(MeshEdgesCommonVertex(cutEdge[0], cutEdge[1], &shared));
  if (shared == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(MeshEdgeOtherVertex(cutEdge[0], shared, &end1));
  ERR_PASS(MeshEdgeOtherVertex(cutEdge[1], shared, &end2));
  if (end1 == nullptr || end2 == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t a = Position(end1), b = Position(end2);
  // The quadrilateral is divided along a-cut[1], and the three pieces wind alike. With the shared
  // corner (0,0), a (2,0), b (0,2) and cuts (1,0) and (0,1), the areas are 0.5, 0.5 and 1,
  // together the original 2.
  SetPiece(split, 0, Position(shared), cut[0], cut[1]);
  SetPiece(split, 1, cut[0], a, cut[1]);
  SetPiece(split, 2, a, b, cut[1]);
  *count = 3;
  return 0;
}

// An angle equal to the limit passes. The result is the first passing corner in the order P, Q, R,
// not necessarily the widest.
int32_t TriFindWideAngle(double limit, const MESHTRI_t* triangle, int32_t* found, double* angle,
                         MESHVERTEX_t** vertex) {
  ERR_PASS(FindAngle(limit, triangle, found, angle, vertex,
                     [](double cornerAngle, double bound) { return bound <= cornerAngle; }));
  return 0;
}

// As for TriFindWideAngle, equality passes and the first match wins, so the corner found need not
// be the narrowest.
int32_t TriFindNarrowAngle(double limit, const MESHTRI_t* triangle, int32_t* found, double* angle,
                           MESHVERTEX_t** vertex) {
  ERR_PASS(FindAngle(limit, triangle, found, angle, vertex,
                     [](double cornerAngle, double bound) { return cornerAngle <= bound; }));
  return 0;
}

// Compares the two sides meeting at each corner, longer over shorter, and reports the first corner
// above the limit. The ratio is at least 1, so a limit below 1 is met at P.
int32_t TriFindEdgeRatio(double limit, const MESHTRI_t* triangle, int32_t* found, double* ratio,
                         MESHVERTEX_t** vertex) {
  if (found != nullptr) *found = 0;
  if (triangle == nullptr || found == nullptr || !(limit > 0.0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  MESHVERTEX_t* vertices[3];
  POINT3_t c[3];
  ERR_PASS(GetCorners(triangle, vertices, c));
  const double pq = MathDistance(c[0], c[1]);
  const double pr = MathDistance(c[0], c[2]);
  const double qr = MathDistance(c[1], c[2]);
  // Checked before the loop because each length may become a divisor there.
  if (pq <= MATH_ZERO || pr <= MATH_ZERO || qr <= MATH_ZERO) ERR_RETURN(ERR_DEGENERATE);
  const double sides[3][2] = {{pq, pr}, {pq, qr}, {pr, qr}};  // the two sides at P, Q, R
  for (int32_t i = 0; i < 3; ++i) {
    // With PQ = 3, PR = 4, QR = 5 and a limit of 1.5, P gives 1.33 and fails, then Q gives 5 / 3 =
    // 1.67 and is reported; R is not examined.
    const double cornerRatio = std::max(sides[i][0], sides[i][1]) / std::min(sides[i][0], sides[i][1]);
    if (cornerRatio > limit) {
      *found = 1;
      if (ratio != nullptr) *ratio = cornerRatio;
      if (vertex != nullptr) *vertex = vertices[i];
      return 0;
    }
  }
  return 0;
}

// A side exactly as long as the limit does not pass, here or in TriFindEdgesShorterThan. Pass null
// edges to learn only whether there is one.
int32_t TriFindEdgesLongerThan(double limit, const MESHTRI_t* triangle, int32_t* found, RING_t** edges) {
  ERR_PASS(FindEdges(limit, triangle, found, edges, [](double length, double bound) { return length > bound; }));
  return 0;
}

int32_t TriFindEdgesShorterThan(double limit, const MESHTRI_t* triangle, int32_t* found, RING_t** edges) {
  ERR_PASS(FindEdges(limit, triangle, found, edges, [](double length, double bound) { return length < bound; }));
  return 0;
}

// Depth-first flood over shared edges, appending each triangle it newly reaches. The starting
// triangle is neither marked nor appended, so the caller must mark it or the flood may come back
// and add it. *tooDeep is set but not cleared here, so it must be 0 beforehand.
int32_t TriCollectNeighbours(MESHTRI_t* triangle, RING_t* ring, int32_t depth, int32_t* tooDeep) {
  if (triangle == nullptr || ring == nullptr || tooDeep == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (const MESHEDGE_t* side : {triangle->e0, triangle->e1, triangle->e2}) {
    MESHTRI_t* neighbour = NeighbourAcross(side, triangle);
    if (neighbour == nullptr || (neighbour->flags & MESH_VISITED)) continue;
    // Marked before the descent; otherwise the neighbour would find its way back across the same
    // edge and the recursion would not end.
    neighbour->flags |= MESH_VISITED;
    ERR_PASS(RingAppend(ring, &neighbour));
    // The depth bound keeps the stack small on long strips; the caller
    // restarts from the ring.
    if (depth > kDeepestDescent) {
      *tooDeep = 1;
      continue;
    }
    // Started at depth 0, the calls reach depth 1000 at most. There the neighbours are still
    // marked and appended, but their own neighbours are left for a restart.
    ERR_PASS(TriCollectNeighbours(neighbour, ring, depth + 1, tooDeep));
  }
  return 0;
}

// Tells whether TriCollectNeighbours, started from this triangle, would still add anything, which
// makes it the test for where to resume after *tooDeep.
int32_t TriHasUnvisitedNeighbour(const MESHTRI_t* triangle) {
  if (triangle == nullptr) return 0;
  for (const MESHEDGE_t* side : {triangle->e0, triangle->e1, triangle->e2}) {
    const MESHTRI_t* neighbour = NeighbourAcross(side, triangle);
    if (neighbour != nullptr && !(neighbour->flags & MESH_VISITED)) return 1;
  }
  return 0;
}

// Edges are compared by address and slot by slot, so the same three edges starting from another
// slot do not count as equal. Nor does a triangle with a flipped normal.
int32_t TriEqual(const MESHTRI_t* a, const MESHTRI_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  if (a->e0 != b->e0 || a->e1 != b->e1 || a->e2 != b->e2) return 0;
  return MathVectorsEqualTol(&a->normal, &b->normal, EPS_DOT_SAME_DIRECTION) ? 1 : 0;
}

int32_t TriRingContainsEqual(const RING_t* ring, const MESHTRI_t* triangle) {
  if (triangle == nullptr) return 0;
  return AnyInRing(ring, [triangle](const MESHTRI_t* other) { return TriEqual(other, triangle) == 1; });
}

// Sharing means the same edge object; two edges that merely coincide in space do not count. A
// triangle with an edge shares it with itself.
int32_t TriSharesEdge(const MESHTRI_t* a, const MESHTRI_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  for (const MESHEDGE_t* mine : {a->e0, a->e1, a->e2}) {
    // Without this, two triangles that both lack an edge would match on null.
    if (mine == nullptr) continue;
    if (mine == b->e0 || mine == b->e1 || mine == b->e2) return 1;
  }
  return 0;
}

int32_t TriRingHasEdgeNeighbour(const RING_t* ring, const MESHTRI_t* triangle) {
  if (triangle == nullptr) return 0;
  return AnyInRing(ring, [triangle](const MESHTRI_t* other) { return TriSharesEdge(other, triangle) == 1; });
}

// Needs unit normals. Both must point the same way, so two triangles in one plane that face
// opposite ways are not coplanar here.
int32_t TriCoplanar(const MESHTRI_t* a, const MESHTRI_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  if (std::fabs(MathDot(a->normal, b->normal) - 1.0) > EPS_DOT_SAME_DIRECTION) return 0;
  if (a->e0 == nullptr || b->e0 == nullptr || a->e0->vertA == nullptr || b->e0->vertA == nullptr) return 0;
  POINT3_t between = MathSub(Position(a->e0->vertA), Position(b->e0->vertA));
  (void)MathNormalize(&between);  // coincident first corners stay zero and count as coplanar
  // The line between a corner of each must be perpendicular to the normal. For an offset of
  // (3,0,4) and normal (0,0,1) the unit direction gives 0.8, so the planes are parallel but apart;
  // (3,4,0) gives 0 and passes.
  return std::fabs(MathDot(between, a->normal)) < EPS_DOT_SAME_DIRECTION ? 1 : 0;
}
