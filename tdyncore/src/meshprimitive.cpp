/*
 * Builds simple meshes as loose triangles, then joins coincident corners with MeshBuildTopology. A
 * MeshPtr holds each new mesh until its last step has succeeded, and only then is it released into
 * *out. Cylinders and frustums share one ring-wall builder that differs only in how a base point
 * maps to the top, and the two swept walls share one segment walker. The disc and the surface of
 * revolution are built in a local frame about Z, welded there and then moved into place. A
 * revolved surface is also oriented, which needs the welded edges.
 */
#include "meshprimitive.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cv.h"
#include "error.h"
#include "matrix.h"
#include "meshorient.h"
#include "meshtopology.h"
#include "meshtransform.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "tracetransform.h"
#include "tri.h"

namespace {

// Polyline segments of this length or less add no triangle (lengths).
constexpr double kShortRingSegment = 1e-12;
constexpr double kShortWallSegment = 1e-6;
// Profile ends closer to the axis than this are on it; the profile is
// simplified at the same length.
constexpr double kOnAxis = 1e-6;
// Fewest steps of a disc or a turn.
constexpr int32_t kMinSteps = 10;
constexpr int32_t kBoxTriangles = 12;
constexpr int32_t kQuadTriangles = 2;
constexpr int32_t kTriangleCapacity = 3;

// The clamp works on the 64-bit value before the narrowing cast, so a huge request becomes the
// upper limit instead of wrapping, and zero or less becomes 1.
int32_t NewMesh(const char16_t* name, int64_t capacity, MESH_t** out) {
  const int32_t room = static_cast<int32_t>(std::clamp<int64_t>(capacity, 1, INT32_MAX / (4 * MESH_SLOTS_PER_VERTEX)));
  ERR_PASS(MeshCreate(name, &room, out));
  return 0;
}

// The corner order sets the winding and the normal is passed on beside it; nothing here compares
// the two, so callers must choose both.
int32_t Add(MESH_t* mesh, const POINT3_t& p, const POINT3_t& q, const POINT3_t& r, const POINT3_t& normal) {
  ERR_PASS(MeshAddTriangle(p.x, p.y, p.z, q.x, q.y, q.z, r.x, r.y, r.z, &normal, mesh));
  return 0;
}

// Adds the triangle with the normal of its corners, when they have one.
int32_t AddWithOwnNormal(MESH_t* mesh, const POINT3_t& p, const POINT3_t& q, const POINT3_t& r) {
  POINT3_t normal{};
  // Corners without a normal are skipped and still count as success. Callers rely on this where a
  // quad collapses to a triangle, as at a cone's tip or on the axis of a revolution.
  if (TriNormal(&p, &q, &r, &normal) != 1) return 0;
  ERR_PASS(Add(mesh, p, q, r, normal));
  return 0;
}

// The owner is taken by reference and released only after the weld succeeded. On a failure the
// caller's MeshPtr still owns the mesh and *out is untouched.
int32_t Weld(double tolerance, MeshPtr& mesh, MESH_t** out) {
  ERR_PASS(MeshBuildTopology(tolerance, mesh.get()));
  *out = mesh.release();
  return 0;
}

struct Span {
  double x0, x1, y0, y1, z0, z1;
};

// Sorts each pair of limits, so a box whose minimum and maximum are exchanged gives the same span
// as a proper one.
Span SpanOf(const BOX_t& box) {
  return {std::min(box.minX, box.maxX), std::max(box.minX, box.maxX), std::min(box.minY, box.maxY),
          std::max(box.minY, box.maxY), std::min(box.minZ, box.maxZ), std::max(box.minZ, box.maxZ)};
}

constexpr POINT3_t kUp{0.0, 0.0, 1.0};

int32_t CreateFlatRectangle(const char16_t* name, double x0, double y0, double x1, double y1, double z, MESH_t** out) {
  MeshPtr mesh;
  ERR_PASS(NewMesh(name, kQuadTriangles, OwnedOut(mesh)));
  // Both triangles use the diagonal from (x0, y0) to (x1, y1) and run counter-clockwise seen from
  // +Z as long as x0 < x1 and y0 < y1.
  ERR_PASS(Add(mesh.get(), {x0, y0, z}, {x1, y0, z}, {x1, y1, z}, kUp));
  ERR_PASS(Add(mesh.get(), {x0, y0, z}, {x1, y1, z}, {x0, y1, z}, kUp));
  ERR_PASS(Weld(MESH_PRIMITIVE_WELD, mesh, out));
  return 0;
}

// The points of a polyline trace.
std::vector<POINT3_t> PointsOf(const TRACE_t* trace) {
  std::vector<POINT3_t> points;
  TraceForEachVertex(trace, [&points](const TRACEVERTEX_t& v) { points.push_back(TraceVertexPoint(&v)); });
  return points;
}

// Number of chords of a circle of the radius within the tolerance over the
// sweep, at least kMinSteps: the sweep's arc length over the chord of a
// sagitta of the tolerance.
int32_t StepCount(double sweep, double radius, double tolerance) {
  // Half the chord whose sagitta is the tolerance, by Pythagoras. Radius 10 and tolerance 0.1 give
  // sqrt(100 - 98.01) = 1.411; a full turn is then 62.83 / 2.821 = 22.27, so 22 steps. Callers
  // make sure that 0 < tolerance <= radius, which keeps the root real.
  const double halfChord = std::sqrt(radius * radius - (radius - tolerance) * (radius - tolerance));
  const double steps = std::floor(sweep * radius / (2.0 * halfChord));
  // A tolerance too small to change the radius makes the chord 0 and the quotient infinite; the
  // upper limit keeps the cast in range. A NaN, as from 0 / 0 with no sweep, fails the comparison
  // and gives kMinSteps.
  return steps >= kMinSteps ? static_cast<int32_t>(std::min(steps, double{INT32_MAX / 64})) : kMinSteps;
}

// The base ring of a cylinder or frustum: the circle about base normal to axis
// as a polyline.
int32_t BaseRing(const POINT3_t* base, const POINT3_t* startDirection, const POINT3_t* axis, double radius,
                 double chordTolerance, std::vector<POINT3_t>* ring) {
  TracePtr circle;
  ERR_PASS(TraceCreateCircle(base, radius, startDirection, axis, OwnedOut(circle)));
  TracePtr polyline;
  ERR_PASS(TraceToPolyline(chordTolerance, circle.get(), OwnedOut(polyline)));
  *ring = PointsOf(polyline.get());
  return 0;
}

// Walls (and caps) between a base ring and the top ring topOf gives.
template <class TopOf>
int32_t CreateRingWalls(const char16_t* name, const POINT3_t& base, const POINT3_t& top, const POINT3_t& axis,
                        const std::vector<POINT3_t>& ring, TopOf topOf, int32_t caps, MESH_t** out) {
  MeshPtr mesh;
  // A ring segment adds at most four triangles: one in each cap and two in the wall.
  ERR_PASS(NewMesh(name, 4 * static_cast<int64_t>(ring.size()), OwnedOut(mesh)));
  const POINT3_t down = MathScale(axis, -1.0);
  const POINT3_t axisEnd = MathAdd(base, axis);
  // Walks consecutive points only and adds no closing segment, so the wall closes only if the ring
  // ends at its starting point.
  for (size_t k = 1; k < ring.size(); ++k) {
    const POINT3_t& prev = ring[k - 1];
    const POINT3_t& cur = ring[k];
    if (MathDistance(prev, cur) <= kShortRingSegment) continue;
    const POINT3_t prevTop = topOf(prev);
    const POINT3_t curTop = topOf(cur);
    POINT3_t normal{};
    // TriNormal serves here only as a test for a degenerate triangle; the caps take the axis
    // direction as their normal. With a top radius of 0 the top points fall together at the tip
    // and the top cap triangle drops out. The corner orders suit a ring that runs
    // counter-clockwise about the axis.
    if (caps != 0) {
      if (TriNormal(&prev, &base, &cur, &normal) == 1) ERR_PASS(Add(mesh.get(), prev, base, cur, down));
      if (TriNormal(&prevTop, &curTop, &top, &normal) == 1) ERR_PASS(Add(mesh.get(), prevTop, curTop, top, axis));
    }
    if (TriNormal(&prev, &cur, &prevTop, &normal) == 1) {
      // The first side triangle faces away from the axis.
      POINT3_t foot{};
      double t = 0.0;
      double distance = 0.0;
      (void)CvProjectPointOnLine2D(&prev, &base, &axisEnd, &foot, &t, &distance);  // always 0
      // foot - prev points towards the axis, so a positive product means the normal points inward
      // and is negated. The corner order stays as it is.
      if (MathDot(MathSub(foot, prev), normal) > 0.0) normal = MathScale(normal, -1.0);
      ERR_PASS(Add(mesh.get(), prev, cur, prevTop, normal));
    }
    // The second half of the wall quad, sharing the edge from cur to prevTop with the first. It
    // vanishes when the top radius is 0, leaving one triangle per segment.
    ERR_PASS(AddWithOwnNormal(mesh.get(), prevTop, cur, curTop));
  }
  ERR_PASS(Weld(MESH_PRIMITIVE_WELD, mesh, out));
  return 0;
}

int32_t CreateFrustum(const POINT3_t& base, const POINT3_t& top, const POINT3_t& shift, const POINT3_t* startDirection,
                      const POINT3_t* axis, double baseRadius, double topRadius, MESH_t** out, int32_t caps,
                      double chordTolerance) {
  std::vector<POINT3_t> ring;
  ERR_PASS(BaseRing(&base, startDirection, axis, baseRadius, chordTolerance, &ring));
  // The share of the way each shifted point moves towards the top centre. Radii 4 and 1 give 0.75,
  // so a point 4 from the centre moves by 3 and ends at 1. Equal radii give 0, and a larger top
  // gives a negative pull that widens the ring. baseRadius must not be 0.
  const double pull = 1.0 - topRadius / baseRadius;
  const auto topOf = [&](const POINT3_t& p) {
    const POINT3_t shifted = MathAdd(p, shift);
    return MathAdd(shifted, MathScale(MathSub(top, shifted), pull));
  };
  ERR_PASS(CreateRingWalls(MESH_NAME_FRUSTUM, base, top, *axis, ring, topOf, caps, out));
  return 0;
}

// The wall swept along offset: per segment of more than 1e-6 the pair of
// triangles addPair adds.
template <class AddPair>
int32_t SweepPolyline(const std::vector<POINT3_t>& points, const POINT3_t& offset, AddPair addPair) {
  // front() below must not be called on an empty vector; no points means no wall, not an error.
  if (points.empty()) return 0;
  POINT3_t prev = points.front();
  for (size_t k = 1; k < points.size(); ++k) {
    const POINT3_t& cur = points[k];
    // prev stays at the last kept point, so short steps add up instead of being lost one by one:
    // from 0, a point at 0.6e-6 is skipped, but the next at 1.2e-6 is measured from 0 and gets a
    // wall. A short remainder at the end is dropped.
    if (!(MathDistance(prev, cur) > kShortWallSegment)) continue;
    ERR_PASS(addPair(prev, cur, MathAdd(prev, offset), MathAdd(cur, offset)));
    prev = cur;
  }
  return 0;
}

POINT3_t FootOnAxis(const POINT3_t& p, const POINT3_t& origin, const POINT3_t& axisEnd, double* distance) {
  POINT3_t foot{};
  double t = 0.0;
  (void)CvProjectPointOnLine3D(&p, &origin, &axisEnd, &foot, &t, distance);  // always 0
  return foot;
}

// The profile as a simplified polyline, an open one extended to the axis.
int32_t RevolvedProfile(double chordTolerance, const TRACE_t* profile, const POINT3_t& origin, const POINT3_t& axisEnd,
                        std::vector<POINT3_t>* points) {
  TracePtr polyline;
  ERR_PASS(TraceToPolyline(chordTolerance, profile, OwnedOut(polyline)));
  // Simplifies the local polyline in place, so the caller's profile is not changed.
  ERR_PASS(TraceSimplify(kOnAxis, nullptr, nullptr, polyline.get()));
  const bool closed = TraceIsClosed(polyline.get()) != 0;
  *points = PointsOf(polyline.get());
  // A closed profile already bounds its own section and must not be tied to the axis.
  if (closed || points->empty()) return 0;
  double distance = 0.0;
  // Adding the feet closes the ends of the surface with flat discs: about Z, a line from (5, 0, 0)
  // to (5, 0, 10) becomes (0, 0, 0), (5, 0, 0), (5, 0, 10), (0, 0, 10). An end already within
  // kOnAxis is left alone, which avoids a tiny extra segment.
  const POINT3_t startFoot = FootOnAxis(points->front(), origin, axisEnd, &distance);
  if (distance > kOnAxis) points->insert(points->begin(), startFoot);
  const POINT3_t endFoot = FootOnAxis(points->back(), origin, axisEnd, &distance);
  if (distance > kOnAxis) points->push_back(endFoot);
  return 0;
}

// The frame of the turn: origin on the axis, Z along it, X towards the
// profile's start when that is off the axis.
int32_t RevolvedFrame(const std::vector<POINT3_t>& points, const POINT3_t& origin, const POINT3_t& axis,
                      const POINT3_t& axisEnd, FRAME_t* frame) {
  MATRIX3_t rows{};
  double distance = 0.0;
  const POINT3_t foot = FootOnAxis(points.front(), origin, axisEnd, &distance);
  // RevolvedProfile has already brought the start of an open profile to the axis, so this branch
  // serves closed ones. The choice of X does not change the surface, because Turned rotates each
  // point from where it stands.
  if (distance > kOnAxis) {
    const POINT3_t x = MathSub(points.front(), foot);
    ERR_PASS(Mat3FromXZAxes(&x, &axis, &rows));
  } else {
    ERR_PASS(Mat3FromZAxis(&axis, &rows));
  }
  *frame = {
      origin, {rows.m[0], rows.m[1], rows.m[2]}, {rows.m[3], rows.m[4], rows.m[5]}, {rows.m[6], rows.m[7], rows.m[8]}};
  return 0;
}

// Turns about Z, clockwise seen from +Z for a positive angle: (1, 0) at a quarter turn goes to (0,
// -1). The z coordinate is kept, so points must be in the local frame of the turn.
POINT3_t Turned(const POINT3_t& p, double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return {p.x * c + p.y * s, -p.x * s + p.y * c, p.z};
}

}  // namespace

int32_t MeshCreateBoxBottom(const BOX_t* box, double dx, double dy, MESH_t** out) {
  if (box == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const Span s = SpanOf(*box);
  // Limits 0 to 10 with dx = 5 give a floor from -5 to 15.
  ERR_PASS(CreateFlatRectangle(MESH_NAME_STOCK, s.x0 - dx, s.y0 - dy, s.x1 + dx, s.y1 + dy, s.z0, out));
  return 0;
}

int32_t MeshCreatePartingPlane(const BOX_t* box, MESH_t** out) {
  if (box == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const Span s = SpanOf(*box);
  ERR_PASS(CreateFlatRectangle(MESH_NAME_PARTING_PLANE, s.x0, s.y0, s.x1, s.y1, (s.z0 + s.z1) / 2.0, out));
  return 0;
}

int32_t MeshCreateBox(const BOX_t* box, double dx, double dy, double dz, MESH_t** out) {
  if (box == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const Span s = SpanOf(*box);
  // r and f are the low and high x, t and b the low and high y, a and e the bottom and top z. Only
  // e takes dz, so the block's underside stays at the box's lowest z.
  const double r = s.x0 - dx, f = s.x1 + dx, t = s.y0 - dy, b = s.y1 + dy, a = s.z0, e = s.z1 + dz;
  // Corners 0 to 2 and 3 to 5 are two separate triangles that repeat the ends of the face's
  // diagonal; the weld joins them later.
  struct Face {
    POINT3_t corners[6];
    POINT3_t normal;
  };
  // Two triangles a face, counter-clockwise seen from outside.
  const Face faces[] = {
      {{{r, t, e}, {f, t, e}, {f, b, e}, {r, t, e}, {f, b, e}, {r, b, e}}, {0, 0, 1}},
      {{{f, b, a}, {f, t, a}, {r, t, a}, {r, b, a}, {f, b, a}, {r, t, a}}, {0, 0, -1}},
      {{{r, t, a}, {f, t, e}, {r, t, e}, {f, t, e}, {r, t, a}, {f, t, a}}, {0, -1, 0}},
      {{{r, b, e}, {f, b, e}, {r, b, a}, {f, b, a}, {r, b, a}, {f, b, e}}, {0, 1, 0}},
      {{{r, t, e}, {r, b, e}, {r, t, a}, {r, b, a}, {r, t, a}, {r, b, e}}, {-1, 0, 0}},
      {{{f, t, a}, {f, b, e}, {f, t, e}, {f, b, e}, {f, t, a}, {f, b, a}}, {1, 0, 0}},
  };
  MeshPtr mesh;
  ERR_PASS(NewMesh(MESH_NAME_STOCK, kBoxTriangles, OwnedOut(mesh)));
  for (const Face& face : faces) {
    ERR_PASS(Add(mesh.get(), face.corners[0], face.corners[1], face.corners[2], face.normal));
    ERR_PASS(Add(mesh.get(), face.corners[3], face.corners[4], face.corners[5], face.normal));
  }
  ERR_PASS(Weld(MESH_PRIMITIVE_WELD, mesh, out));
  return 0;
}

int32_t MeshCreateQuad(const POINT3_t points[5], MESH_t** out) {
  if (points == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MeshPtr mesh;
  ERR_PASS(NewMesh(MESH_NAME_STOCK, kQuadTriangles, OwnedOut(mesh)));
  // The start indices 0 and 2 read all five points. The two triangles share the diagonal P0 to P2
  // only when P4 repeats P0. Unlike AddWithOwnNormal, a degenerate half is still added, with a
  // zero normal.
  for (const int32_t first : {0, 2}) {
    POINT3_t normal{};
    (void)TriNormal(&points[first], &points[first + 1], &points[first + 2], &normal);  // zero when it has none
    ERR_PASS(Add(mesh.get(), points[first], points[first + 1], points[first + 2], normal));
  }
  ERR_PASS(Weld(MESH_PRIMITIVE_WELD, mesh, out));
  return 0;
}

int32_t MeshCreateTriangle(const double corners[9], const POINT3_t* normal, MESH_t** out) {
  if (corners == nullptr || normal == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MeshPtr mesh;
  ERR_PASS(NewMesh(MESH_NAME_STOCK, kTriangleCapacity, OwnedOut(mesh)));
  ERR_PASS(Add(mesh.get(), {corners[0], corners[1], corners[2]}, {corners[3], corners[4], corners[5]},
               {corners[6], corners[7], corners[8]}, *normal));
  // Uses the much finer weld tolerance, so corners of a tiny triangle that lie less than 1e-6
  // apart are not merged.
  ERR_PASS(Weld(MESH_WELD_TOLERANCE, mesh, out));
  return 0;
}

int32_t MeshCreateDisc(double chordTolerance, const POINT3_t* centre, double radius, MESH_t** out) {
  if (centre == nullptr || out == nullptr || !(chordTolerance > 0.0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Beyond this point the tolerance is positive and at most the radius, as StepCount needs. A zero
  // or negative radius also ends here.
  if (chordTolerance > radius) ERR_RETURN(ERR_FAILED);
  const int32_t count = StepCount(2.0 * MATH_PI, radius, chordTolerance);
  const double step = 2.0 * MATH_PI / count;
  const auto point = [&](int32_t i) {
    return POINT3_t{radius * std::cos(i * step), -radius * std::sin(i * step), 0.0};
  };
  MeshPtr mesh;
  ERR_PASS(NewMesh(MESH_NAME_DISC, int64_t{count} + 1, OwnedOut(mesh)));
  const POINT3_t origin{0.0, 0.0, 0.0};
  // The points run clockwise seen from +Z and the weld takes the normals from
  // the windings: each fan triangle is wound against them to face +Z.
  for (int32_t i = 1; i < count; ++i) ERR_PASS(Add(mesh.get(), origin, point(i), point(i - 1), kUp));
  // The closing triangle reuses point(0) rather than computing point(count), whose rounded sine
  // would miss the start slightly. Together with the loop this makes count triangles.
  ERR_PASS(Add(mesh.get(), origin, point(0), point(count - 1), kUp));
  // The topology is built directly instead of through Weld, because the mesh must stay owned here
  // until it has been moved. The weld thus compares coordinates no larger than the radius, however
  // far out the centre lies.
  ERR_PASS(MeshBuildTopology(MESH_PRIMITIVE_WELD, mesh.get()));
  const FRAME_t atCentre{*centre, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  MeshTransform(MESH_TO_WORLD, &atCentre, mesh.get());
  *out = mesh.release();
  return 0;
}

int32_t MeshCreateCylinder(const POINT3_t* base, const POINT3_t* startDirection, const POINT3_t* axis, double height,
                           double radius, MESH_t** out, int32_t caps, double chordTolerance) {
  if (base == nullptr || startDirection == nullptr || axis == nullptr || out == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  std::vector<POINT3_t> ring;
  ERR_PASS(BaseRing(base, startDirection, axis, radius, chordTolerance, &ring));
  // height scales the axis vector, so it is a true length only for a unit axis; a negative one
  // puts the top on the other side of the base.
  const POINT3_t lift = MathScale(*axis, height);
  const POINT3_t top = MathAdd(*base, lift);
  ERR_PASS(CreateRingWalls(
      MESH_NAME_CYLINDER, *base, top, *axis, ring, [&lift](const POINT3_t& p) { return MathAdd(p, lift); }, caps, out));
  return 0;
}

int32_t MeshCreateFrustum(const POINT3_t* base, const POINT3_t* top, const POINT3_t* startDirection,
                          const POINT3_t* axis, double baseRadius, double topRadius, MESH_t** out, int32_t caps,
                          double chordTolerance) {
  if (base == nullptr || top == nullptr || startDirection == nullptr || axis == nullptr || out == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The shift comes from the two centres and not from the axis, so a top that is off the axis
  // gives a slanted frustum whose end circles are still parallel.
  ERR_PASS(CreateFrustum(*base, *top, MathSub(*top, *base), startDirection, axis, baseRadius, topRadius, out, caps,
                         chordTolerance));
  return 0;
}

int32_t MeshCreateFrustumAlongAxis(const POINT3_t* base, const POINT3_t* startDirection, const POINT3_t* axis,
                                   double height, double baseRadius, double topRadius, MESH_t** out, int32_t caps,
                                   double chordTolerance) {
  if (base == nullptr || startDirection == nullptr || axis == nullptr || out == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t lift = MathScale(*axis, height);
  ERR_PASS(CreateFrustum(*base, MathAdd(*base, lift), lift, startDirection, axis, baseRadius, topRadius, out, caps,
                         chordTolerance));
  return 0;
}

int32_t MeshCreateExtrusion(const TRACE_t* trace, const POINT3_t* direction, double length, MESH_t** out) {
  // out is checked on its own because it is cleared before the other arguments are looked at;
  // every later return without a mesh then leaves it null.
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (trace == nullptr || direction == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Takes the trace's vertices as they are, with no tessellation step; MeshCreateTraceWall is the
  // one that converts the trace first.
  const std::vector<POINT3_t> points = PointsOf(trace);
  if (points.empty()) return 0;
  MeshPtr mesh;
  ERR_PASS(NewMesh(MESH_NAME_EXTRUSION, 4 * static_cast<int64_t>(points.size()), OwnedOut(mesh)));
  ERR_PASS(SweepPolyline(
      points, MathScale(*direction, length),
      [&mesh](const POINT3_t& prev, const POINT3_t& cur, const POINT3_t& prevTop, const POINT3_t& curTop) {
        POINT3_t normal{};
        (void)TriNormal(&prev, &prevTop, &cur, &normal);  // zero when it has none
        ERR_PASS(Add(mesh.get(), prev, prevTop, cur, normal));
        ERR_PASS(Add(mesh.get(), curTop, cur, prevTop, normal));
        return 0;
      }));
  ERR_PASS(Weld(MESH_PRIMITIVE_WELD, mesh, out));
  return 0;
}

int32_t MeshCreateTraceWall(const TRACE_t* trace, const POINT3_t* direction, double length, MESH_t** out) {
  if (direction == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Returns success without writing *out, so the caller must set it beforehand to tell that no
  // mesh was made.
  if (trace == nullptr) return 0;
  double chord = 0.0;
  // The chord tolerance comes from the maths settings, not from an argument.
  ERR_PASS(MathGetTolerance(TOL_CHORD, &chord));
  TracePtr polyline;
  ERR_PASS(TraceToPolyline(chord, trace, OwnedOut(polyline)));
  const POINT3_t offset = MathScale(*direction, length);
  MeshPtr mesh;
  ERR_PASS(NewMesh(MESH_NAME_CYLINDER, MESH_DEFAULT_TRIANGLES, OwnedOut(mesh)));
  ERR_PASS(
      SweepPolyline(PointsOf(polyline.get()), offset,
                    [&](const POINT3_t& prev, const POINT3_t& cur, const POINT3_t& prevTop, const POINT3_t& curTop) {
                      // Perpendicular to both the sweep and the segment, so one normal serves both
                      // triangles of the flat wall piece.
                      POINT3_t normal = MathCross(offset, MathSub(cur, prev));
                      (void)MathNormalize(&normal);  // a wall of no height keeps its zero normal
                      ERR_PASS(Add(mesh.get(), prev, cur, prevTop, normal));
                      ERR_PASS(Add(mesh.get(), curTop, cur, prevTop, normal));
                      return 0;
                    }));
  ERR_PASS(Weld(MESH_PRIMITIVE_WELD, mesh, out));
  return 0;
}

int32_t MeshCreateRevolved(double chordTolerance, const TRACE_t* profile, const POINT3_t* origin, const POINT3_t* axis,
                           double a, double b, MESH_t** out) {
  if (origin == nullptr || axis == nullptr || out == nullptr || !(chordTolerance > 0.0)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (profile == nullptr) return 0;
  const POINT3_t axisEnd = MathAdd(*origin, *axis);
  std::vector<POINT3_t> points;
  ERR_PASS(RevolvedProfile(chordTolerance, profile, *origin, axisEnd, &points));
  // A surface needs at least one segment; a profile reduced to a single point on the axis ends
  // here.
  if (points.size() < 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  double largest = 0.0;
  for (const POINT3_t& p : points) {
    double distance = 0.0;
    (void)FootOnAxis(p, *origin, axisEnd, &distance);
    // The point farthest from the axis travels the longest arc, so its radius sets the step count
    // for the whole surface. On a polyline that point is a vertex, so checking the vertices is
    // enough.
    largest = std::max(largest, distance);
  }
  if (chordTolerance > largest) ERR_RETURN(ERR_FAILED);
  // The order of a and b does not matter: the turn runs from the smaller to the larger, so the
  // sweep is never negative.
  const double start = std::min(a, b);
  const double sweep = std::max(a, b) - start;
  const int32_t steps = StepCount(sweep, largest, chordTolerance);
  const double step = sweep / steps;
  FRAME_t frame{};
  ERR_PASS(RevolvedFrame(points, *origin, *axis, axisEnd, &frame));
  // Converts the points in place once the frame has been derived from their world positions. From
  // here the axis is local Z, as Turned requires.
  for (POINT3_t& p : points) (void)FrameToLocal(&p, &frame, &p);  // arguments are set
  MeshPtr mesh;
  ERR_PASS(NewMesh(MESH_NAME_REVOLVED, 2 * (int64_t{steps} + 1) * static_cast<int64_t>(points.size()), OwnedOut(mesh)));
  for (int32_t k = 0; k < steps; ++k) {
    const double alpha = start + k * step;
    // The same expression as the next step's alpha, so neighbouring strips meet at matching
    // points. After a full turn the last strip meets the first only up to rounding, and the weld
    // joins them.
    const double beta = start + (k + 1) * step;
    for (size_t i = 1; i < points.size(); ++i) {
      const POINT3_t prevAlpha = Turned(points[i - 1], alpha);
      const POINT3_t curAlpha = Turned(points[i], alpha);
      const POINT3_t curBeta = Turned(points[i], beta);
      const POINT3_t prevBeta = Turned(points[i - 1], beta);
      // The quad is split along the diagonal from prevAlpha to curBeta. With the previous point on
      // the axis, prevAlpha and prevBeta coincide and the second triangle is dropped; with the
      // current one there, the first is. A segment along the axis adds nothing.
      ERR_PASS(AddWithOwnNormal(mesh.get(), prevAlpha, curAlpha, curBeta));
      ERR_PASS(AddWithOwnNormal(mesh.get(), curBeta, prevBeta, prevAlpha));
    }
  }
  ERR_PASS(MeshBuildTopology(MESH_PRIMITIVE_WELD, mesh.get()));
  MeshTransform(MESH_TO_WORLD, &frame, mesh.get());
  // Must follow the weld, since orientation spreads across shared edges. A closed surface ends up
  // facing outward; an open one, such as a partial turn of an open profile, follows its first
  // triangle.
  ERR_PASS(MeshOrientTriangles(mesh.get()));
  *out = mesh.release();
  return 0;
}
