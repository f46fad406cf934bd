/*
 * Models round holes as one profile shared by a list of placements. The profile is kept in local
 * coordinates, x as the radius and z from 0 at the top down to minus the depth, and each
 * placement's frame sweeps it about its z axis into the world. Queries for radii, levels and
 * segments read the profile afresh, while meshes are cached, so a change to the profile has to end
 * in ProfileChanged. Walls come from HoleSweepWallMesh and end caps from the section circles;
 * BuildMesh merges them into one mesh. MergeInto uses the profile comparison to move placements
 * between holes that differ only in where they sit.
 */
#include "machholefeature.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "archive.h"
#include "box.h"
#include "bslist.h"
#include "dpath.h"
#include "error.h"
#include "geombuild.h"
#include "matrix.h"
#include "mesh.h"
#include "meshborder.h"
#include "tolerance.h"
#include "tracearchive.h"
#include "tracebuild.h"
#include "tracemeasure.h"
#include "tracetransform.h"
#include "tri.h"

namespace {

// Writing and reading the profile share this value, so the two stay in step.
constexpr TraceArchiveVersion kProfileArchiveVersion = 8.0;
// Consecutive vertices this close in z form a radial step.
constexpr double kStepZ = 1e-8;
// Looser than kStepZ: vertices 5e-7 apart in z still make a segment, but only one level.
constexpr double kLevelZ = 1e-6;
// Widens a segment at both ends, so that a z or a parameter pushed just outside by rounding still
// counts as inside.
constexpr double kSegmentSlack = 1e-7;
// Serves as the tolerance of HasEqualProfile and as the inset of GetMinRadiusBetween, so a change
// affects both.
constexpr double kProfileMatch = 9.999999999999999e-6;

// Copies the points in trace order, so the result stays valid when the trace is changed or freed
// afterwards.
std::vector<POINT3_t> Vertices(const TRACE_t* profile) {
  std::vector<POINT3_t> points;
  TraceForEachVertex(profile, [&](const TRACEVERTEX_t& vertex) { points.push_back(TraceVertexPoint(&vertex)); });
  return points;
}

// min and max z of the profile's box.
void ZExtent(const TRACE_t* profile, double* minZ, double* maxZ) {
  BOX_t box{};
  TraceGetBox(profile, &box);
  *minZ = box.minZ;
  *maxZ = box.maxZ;
}

// w counts from the frame's origin along its z axis. The hole runs towards negative w, so a depth
// is passed in negated.
POINT3_t AxisPoint(const FEATUREPLACEMENT_t& placement, double w) {
  return MathAdd(placement.frame.origin, MathScale(placement.frame.zAxis, w));
}

// A world point in the frame's coordinates.
POINT3_t IntoFrame(const FRAME_t& frame, const POINT3_t& point) {
  // Projecting on the axes gives coordinates only if they have unit length and stand at right
  // angles.
  const POINT3_t d = MathSub(point, frame.origin);
  return {MathDot(d, frame.xAxis), MathDot(d, frame.yAxis), MathDot(d, frame.zAxis)};
}

// Compares bytes, not values: 0.0 and -0.0 differ, which costs GetPlacementWallMesh a rebuild
// rather than letting a stale mesh through.
bool FramesEqual(const FRAME_t& a, const FRAME_t& b) { return std::memcmp(&a, &b, sizeof(FRAME_t)) == 0; }

// Sectors of a sweep at the chord angle: 2 pi / angle truncated; 0 for an
// angle of 0 or not a number, or a quotient beyond int32.
int32_t SweepSectors(double chordAngle) {
  // For a radius of 10 and a tolerance of 0.1 the angle is acos(0.99) = 0.1415, the quotient 44.39
  // and the result 44 sectors. The range is tested before the cast because converting a double
  // that int32 cannot hold is undefined.
  const double quotient = MATH_TWO_PI / chordAngle;
  return std::isfinite(quotient) && quotient >= 1.0 && quotient < 2147483648.0 ? static_cast<int32_t>(quotient) : 0;
}

// Triangles of the sweeps of a profile of vertexCount vertices (0 when that
// many do not fit an int32: the mesh then starts at its default room).
int32_t SweepTriangles(int32_t sectors, int32_t vertexCount, size_t placementCount) {
  // Each sector turns each profile edge into two triangles: 44 sectors, 3 vertices and 2
  // placements give 2 * 44 * 2 * 2 = 352. The product is formed in 64 bits, and a count above a
  // thousand times the default room is answered with 0.
  const int64_t triangles =
      int64_t{2} * sectors * std::max(vertexCount - 1, 0) * static_cast<int64_t>(placementCount);
  return triangles <= MESH_DEFAULT_TRIANGLES * int64_t{1000} ? static_cast<int32_t>(triangles) : 0;
}

}  // namespace

void HoleSegmentInit(HOLESEGMENT_t* segment, const POINT3_t& upper, const POINT3_t& lower, int32_t index) {
  segment->upper = upper;
  segment->lower = lower;
  segment->index = index;
}

double HoleSegmentHeight(const HOLESEGMENT_t& segment) { return segment.upper.z - segment.lower.z; }

double HoleSegmentZAt(const HOLESEGMENT_t& segment, double t) {
  // t runs from 0 at the upper end to 1 at the lower: between 0 and -10, t = 0.25 gives -2.5. A t
  // outside the slack, on either side, gives the lower end's z.
  if (t > -kSegmentSlack && t < 1.0 + kSegmentSlack) return segment.upper.z - (segment.upper.z - segment.lower.z) * t;
  return segment.lower.z;
}

double HoleSegmentParamAt(const HOLESEGMENT_t& segment, double a, double b) {
  // The result is the share of the segment passed when a is reached from the upper end: between 0
  // and -10, a = b = -4 gives 4 / 10 = 0.4. The division needs ends at different z, which
  // HoleProfileSegments sees to by skipping radial steps.
  if (segment.lower.z - b > segment.upper.z - a) return -1.0;
  return (segment.upper.z - a) / (segment.upper.z - segment.lower.z);
}

// x is the radius, so the same x at both ends means a cylindrical wall, and a taper fails the
// test.
bool HoleSegmentIsStraight(const HOLESEGMENT_t& segment, double tol) {
  return std::fabs(segment.lower.x - segment.upper.x) <= tol;
}

// The index is not compared: segments with the same ends are equal wherever they stand in their
// profiles.
bool HoleSegmentsEqual(const HOLESEGMENT_t& a, const HOLESEGMENT_t* b, double tol) {
  return b != nullptr && MathDistance(a.upper, b->upper) <= tol && MathDistance(a.lower, b->lower) <= tol;
}

bool HoleSegmentContainsZ(const HOLESEGMENT_t& segment, double z) {
  return z < segment.upper.z + kSegmentSlack && z > segment.lower.z - kSegmentSlack;
}

int32_t HoleProfileSegments(const TRACE_t* profile, std::vector<HOLESEGMENT_t>* segments) {
  // Cleared ahead of the argument test, so the list holds no old entries even when the call fails.
  if (segments != nullptr) segments->clear();
  if (profile == nullptr || segments == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const std::vector<POINT3_t> points = Vertices(profile);
  for (size_t i = 1; i < points.size(); ++i) {
    // The vertices (5, 0), (5, -10), (3, -10), (3, -20), as radius and z, give two segments, 0 to
    // -10 and -10 to -20; the shoulder at -10 is skipped. The index therefore counts kept
    // segments, not vertices, and is the number that GetSegment expects.
    if (std::fabs(points[i].z - points[i - 1].z) <= kStepZ) continue;
    HOLESEGMENT_t segment{};
    HoleSegmentInit(&segment, points[i - 1], points[i], static_cast<int32_t>(segments->size()));
    segments->push_back(segment);
  }
  return 0;
}

int32_t HoleProfileLevels(const TRACE_t* profile, std::vector<double>* levels) {
  if (levels != nullptr) levels->clear();
  if (profile == nullptr || levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (const POINT3_t& point : Vertices(profile)) {
    // Compared with the last level kept and not with the previous vertex, so a run of tiny steps
    // still adds up to a new level. A profile with a shoulder at -10 and its end at -20 gives 0,
    // -10 and -20.
    if (levels->empty() || std::fabs(point.z - levels->back()) > kLevelZ) levels->push_back(point.z);
  }
  return 0;
}

int32_t HoleSweepWallMesh(const TRACE_t* profile, double chordAngle, const FEATUREPLACEMENT_t* placement,
                          const POINT3_t& topCentre, MESH_t** mesh) {
  if (profile == nullptr || placement == nullptr || mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t sectors = SweepSectors(chordAngle);
  const std::vector<POINT3_t> points = Vertices(profile);
  // Owns only a mesh created here: a failure frees it and leaves *mesh null. A mesh passed in
  // stays with the caller, together with the triangles added before the failure.
  MeshPtr made;
  MESH_t* target = *mesh;
  if (target == nullptr) {
    const int32_t capacity = SweepTriangles(sectors, static_cast<int32_t>(points.size()), 1);
    ERR_PASS(MeshCreate(u"mesh", &capacity, &target));
    made.reset(target);
  }
  const FRAME_t& frame = placement->frame;
  // Turns a profile point about the z axis, clockwise as seen from +z: (5, 0, -2) at 90 degrees
  // lands at x 0, y -5, z -2 in the frame. y is turned along with x, so the profile need not lie
  // exactly in the xz plane.
  auto swept = [&](const POINT3_t& p, double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    POINT3_t out = MathAdd(topCentre, MathScale(frame.xAxis, p.x * c + p.y * s));
    out = MathAdd(out, MathScale(frame.yAxis, p.y * c - p.x * s));
    return MathAdd(out, MathScale(frame.zAxis, p.z));
  };
  // With no sectors the loop does not run, and the call succeeds without adding a triangle.
  const double step = sectors > 0 ? MATH_TWO_PI / sectors : 0.0;
  std::vector<POINT3_t> ringA(points.size()), ringB(points.size());
  for (int32_t i = 0; i < sectors; ++i) {
    for (size_t j = 0; j < points.size(); ++j) {
      // The next sector starts from the same (i + 1) * step, so neighbours meet at identical
      // coordinates. The last ring meets the first only to within rounding.
      ringA[j] = swept(points[j], i * step);
      ringB[j] = swept(points[j], (i + 1) * step);
    }
    for (size_t j = 1; j < points.size(); ++j) {
      // Splits the quad between the two rings along one diagonal. For a profile listed from the
      // top down in a right-handed frame, both triangles run counterclockwise as seen from outside
      // the wall.
      const POINT3_t* triangles[2][3] = {{&ringA[j - 1], &ringB[j - 1], &ringB[j]},
                                         {&ringA[j - 1], &ringB[j], &ringA[j]}};
      for (const auto& corners : triangles) {
        POINT3_t normal{};
        (void)TriNormal(corners[0], corners[1], corners[2], &normal);  // a degenerate corner keeps a zero normal
        ERR_PASS(MeshAddTriangle(corners[0]->x, corners[0]->y, corners[0]->z, corners[1]->x, corners[1]->y,
                                 corners[1]->z, corners[2]->x, corners[2]->y, corners[2]->z, &normal, target));
      }
    }
  }
  if (made) *mesh = made.release();
  return 0;
}

CMachHoleFeature::CMachHoleFeature() : profile(nullptr) {
  attribute = 1;
  recordVersion = kRecordVersion;
}

CMachHoleFeature::CMachHoleFeature(TRACE_t* taken, const FRAME_t& frame, const POINT3_t& origin) : CMachHoleFeature() {
  profile = taken;
  if (profile != nullptr) {
    // The profile comes in placed at origin; the shift makes origin its local zero, since the
    // depth queries count from z 0 at the top. The trace now belongs to the hole, whose destructor
    // frees it.
    const POINT3_t back = MathScale(origin, -1.0);
    TraceTranslate(profile, &back);
  }
  (void)AddPlacement(frame, origin);  // a placement that cannot be made leaves the hole without one
}

CMachHoleFeature::CMachHoleFeature(const POINT3_t& top, const POINT3_t& direction, double radius, double depth)
    : CMachHoleFeature() {
  MATRIX3_t axes{};
  if (Mat3FromZAxis(&direction, &axes) < 0) {
    // A constructor has no code to return, so the failure is reported, and the hole stays without
    // a profile and a placement.
    ErrorReport(ERR_DEGENERATE, __FILE__, __LINE__);
    return;
  }
  // The matrix holds the axes one after another: entries 0 to 2 are x, 3 to 5 are y and 6 to 8 are
  // z.
  const FRAME_t frame{top, {axes.m[0], axes.m[1], axes.m[2]}, {axes.m[3], axes.m[4], axes.m[5]},
                      {axes.m[6], axes.m[7], axes.m[8]}};
  const POINT3_t upper{radius, 0.0, 0.0};
  // The hole runs against direction, and the length of direction scales the depth: (0, 0, 2) with
  // a depth of 5 puts the bottom at z -10.
  const POINT3_t lower{radius, 0.0, -depth * MathLength(direction)};
  (void)TraceCreateLine(&upper, &lower, &profile);  // ends within 1e-6 make no profile
  (void)AddPlacement(frame, top);
}

CMachHoleFeature::~CMachHoleFeature() {
  RingFree(&profile);
  FreeWallMeshes();
}

void CMachHoleFeature::FreeWallMeshes() {
  for (auto& [placement, walls] : wallMeshCache) (void)MeshFree(&walls.mesh);
  wallMeshCache.clear();
}

// Has to follow every change of the profile. The cached wall meshes are checked against the
// placement's frame only, so new radii under an unmoved placement would go unnoticed if they were
// not dropped here.
void CMachHoleFeature::ProfileChanged() {
  FreeCaches();
  FreeWallMeshes();
}

int32_t CMachHoleFeature::Write(FILE* archive) {
  ERR_PASS(CMachFeature::Write(archive));
  ERR_PASS(ArchiveWriteInt32(recordVersion, archive));
  // A hole read from a record of another version kept its version only: it
  // is written as read, or the record would not read back (the reader stops
  // after that version, and what follows would be read as the next item).
  if (recordVersion != kRecordVersion) return 0;
  const bool hasProfile = profile != nullptr && RingCount(profile) > 0;
  // The flag tells the reader whether a trace follows; a ring without vertices is stored as no
  // profile.
  ERR_PASS(ArchiveWriteInt32(hasProfile ? 1 : 0, archive));
  if (hasProfile) ERR_PASS(TraceArchiveWriteTrace(kProfileArchiveVersion, archive, profile));
  return 0;
}

int32_t CMachHoleFeature::Read(FILE* archive) {
  ERR_PASS(CMachFeature::Read(archive));
  ERR_PASS(ArchiveReadInt32(&recordVersion, archive));
  if (recordVersion != kRecordVersion) return 0;
  int32_t hasProfile = 0;
  ERR_PASS(ArchiveReadInt32(&hasProfile, archive));
  if (hasProfile == 0) return 0;
  TRACE_t* read = nullptr;
  ERR_PASS(TraceArchiveReadTrace(kProfileArchiveVersion, archive, &read));
  // Freed only once the new trace has been read whole, so a failed read leaves the old profile in
  // place.
  RingFree(&profile);
  profile = read;
  ProfileChanged();
  return 0;
}

MESH_t* CMachHoleFeature::GetMesh(double tol) {
  // One mesh is kept, for the last tolerance asked for, and it stays the property of the hole. A
  // call with another tolerance frees it, so a caller must not hold on to the pointer across such
  // a call.
  if (meshCache != nullptr && std::fabs(meshTolerance - tol) <= EPS_ZERO) return meshCache;
  (void)MeshFree(&meshCache);
  meshTolerance = tol;
  // The walls as swept, not welded: the box and ray tests need no edges
  // shared between triangles, and welding would add a copy of the whole
  // mesh and a vertex grid to every rebuild (machholefeature_bench).
  const int32_t status = profile == nullptr || placements.empty() ? ERR_BAD_ARGUMENT : SweepWalls(tol, &meshCache);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return nullptr;
  }
  return meshCache;
}

int32_t CMachHoleFeature::GetTopMesh(double tol, MESH_t** mesh) {
  ERR_PASS(BuildMesh(tol, true, false, false, mesh));
  return 0;
}

int32_t CMachHoleFeature::GetVolumeMesh(double tol, MESH_t** mesh) {
  ERR_PASS(BuildMesh(tol, true, true, true, mesh));
  return 0;
}

int32_t CMachHoleFeature::BuildMesh(double tol, bool top, bool walls, bool bottom, MESH_t** out) {
  if (out == nullptr || profile == nullptr || placements.empty()) ERR_RETURN(ERR_BAD_ARGUMENT);
  GEOM_t* made = nullptr;
  ERR_PASS(GeomCreate(0, GEOM_SOURCE_GENERATED, &made));
  // Frees the container on every way out, the early returns included.
  const GeomPtr pieces(made);
  int64_t triangles = 0;
  if (walls) ERR_PASS(AddWalls(tol, pieces.get(), &triangles));
  // The caps are cut at the two ends of the profile, 0 and minus the depth. A cap that closes on
  // the axis adds no triangles.
  if (top) ERR_PASS(AddSection(0.0, tol, pieces.get(), &triangles));
  if (bottom) ERR_PASS(AddSection(-GetHoleDepth(), tol, pieces.get(), &triangles));
  if (triangles == 0) {
    // Nothing to weld (merging refuses an empty container): an empty mesh.
    ERR_PASS(MeshCreate(u"mesh", nullptr, out));
    return 0;
  }
  ERR_PASS(GeomMergeMeshes(pieces.get(), out));
  return 0;
}

int32_t CMachHoleFeature::SweepWalls(double tol, MESH_t** out) const {
  // This angle is half that of the widest chord within tol, so a sector of this size strays by
  // about a quarter of tol: radius 10, tol 0.1 and 44 sectors give 10 * (1 - cos(pi / 44)), about
  // 0.025. The top radius sets the angle for the whole profile; at another depth the deviation
  // grows or shrinks with the radius.
  const double chordAngle = std::acos(1.0 - tol / GetTopRadius());
  // One mesh with room for every wall at once: a mesh a placement, merged
  // afterwards, takes more than twice as long (machholefeature_bench).
  const int32_t capacity = SweepTriangles(SweepSectors(chordAngle), RingCount(profile), placements.size());
  MeshPtr walls;
  ERR_PASS(MeshCreate(u"mesh", &capacity, OwnedOut(walls)));
  for (const FEATUREPLACEMENT_t* placement : placements) {
    if (placement == nullptr) continue;
    // The shared mesh goes in as the target each time, so every placement's walls are appended to
    // it and no further mesh is made.
    MESH_t* target = walls.get();
    ERR_PASS(HoleSweepWallMesh(profile, chordAngle, placement, AxisPoint(*placement, 0.0), &target));
  }
  *out = walls.release();
  return 0;
}

int32_t CMachHoleFeature::AddWalls(double tol, GEOM_t* pieces, int64_t* triangles) const {
  MESH_t* walls = nullptr;
  ERR_PASS(SweepWalls(tol, &walls));
  MeshPtr held(walls);
  // Until the container has accepted the mesh, held frees it on a failure. Afterwards the pointer
  // is still good for the count, as the container keeps the mesh.
  ERR_PASS(GeomAddMesh(walls, pieces));
  (void)held.release();  // the container owns it now
  *triangles += walls->triangleCount;
  return 0;
}

int32_t CMachHoleFeature::AddSection(double z, double tol, GEOM_t* pieces, int64_t* triangles) {
  // A section that closes on the axis (the tip of a drill point) has no area.
  if (RadiusAt(false, z) <= EPS_LENGTH_SHORTEST) return 0;
  TRACELISTNODE_t* made = GetSectionTraces(nullptr, z);
  if (made == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const TraceListPtr sections(made);
  // One section a placement, each in the plane of its own axis: one plane
  // for all would flatten a tilted placement's section into the first one's.
  std::vector<const FEATUREPLACEMENT_t*> listed;
  // GetSectionTraces also skips null placements and gives one circle for each of the others in the
  // same order, so the k-th circle belongs to listed[k]. The two loops must keep the same skipping
  // rule.
  for (const FEATUREPLACEMENT_t* placement : placements) {
    if (placement != nullptr) listed.push_back(placement);
  }
  size_t k = 0;
  ERR_PASS(TraceListForEach(sections.get(), [&](const TRACELISTNODE_t* node) -> int32_t {
    MESH_t* cap = nullptr;
    ERR_PASS(MeshCreateFromPlanarTrace(node->trace, &listed[k++]->frame.zAxis, tol, &cap));
    MeshPtr held(cap);
    ERR_PASS(GeomAddMesh(cap, pieces));
    (void)held.release();  // the container owns it now
    *triangles += cap->triangleCount;
    return 0;
  }));
  return 0;
}

int32_t CMachHoleFeature::GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) {
  const FEATUREPLACEMENT_t* first = GetFirstPlacement();
  if (profile == nullptr || first == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (zBottom == nullptr || zTop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t top = AxisPoint(*first, 0.0);
  // With a frame the top is measured along that frame's z axis from its origin, otherwise it is
  // the world z. Only the first placement is looked at: a top at 12 and a depth of 10 give 2 and
  // 12.
  const double topZ = frame != nullptr ? MathDot(MathSub(top, frame->origin), frame->zAxis) : top.z;
  *zTop = topZ;
  *zBottom = topZ - GetHoleDepth();
  return 0;
}

void CMachHoleFeature::GetAxis(POINT3_t* axis) {
  const FEATUREPLACEMENT_t* first = GetFirstPlacement();
  // Without a placement *axis keeps its value. MergeInto builds on this: its axes start at zero
  // and then fail the test for a common direction.
  if (axis != nullptr && first != nullptr) *axis = first->frame.zAxis;
}

int32_t CMachHoleFeature::BuildOutline(double tol) {
  // Puts the circles of both ends, for all placements, into outlineCache. GetSectionTraces gives a
  // full list or null, so no partial list is joined on.
  for (const double z : {0.0, -GetHoleDepth()}) {
    TRACELISTNODE_t* sections = GetSectionTraces(nullptr, z);
    if (sections == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
    ERR_PASS(BsListConcat(sections, &outlineCache));
  }
  return 0;
}

TRACELISTNODE_t* CMachHoleFeature::GetSectionTraces(const FRAME_t* frame, double z) {
  if (profile == nullptr) return nullptr;
  const double radius = RadiusAt(false, z);
  // RadiusAt has already reported that nothing crosses this depth, so no second report is made.
  if (radius == kNoRadius) return nullptr;
  TRACELISTNODE_t* list = nullptr;
  for (const FEATUREPLACEMENT_t* placement : placements) {
    if (placement == nullptr) continue;
    POINT3_t centre = AxisPoint(*placement, -std::fabs(z));
    if (frame != nullptr) centre = IntoFrame(*frame, centre);
    TRACE_t* circle = nullptr;
    int32_t status = TraceCreateCircle(&centre, radius, &placement->frame.xAxis, &placement->frame.zAxis, &circle);
    // The circle belongs to the list only after a successful append; until then it has to be freed
    // here.
    if (status >= 0) {
      status = TraceListAppendTrace(circle, &list);
      if (status < 0) RingFree(&circle);
    }
    // All or nothing: AddSection matches circles to placements by position, and a list with a gap
    // would pair them wrongly.
    if (status < 0) {
      ErrorReport(status, __FILE__, __LINE__);
      (void)TraceListFree(&list);
      return nullptr;
    }
  }
  return list;
}

TRACELISTNODE_t* CMachHoleFeature::GetCentrePoints(const FRAME_t* frame, double offset) {
  if (profile == nullptr || placements.empty()) return nullptr;
  TRACELISTNODE_t* list = nullptr;
  for (const FEATUREPLACEMENT_t* placement : placements) {
    if (placement == nullptr) continue;
    // offset is a depth: 4 gives the point 4 below the placement's origin, against its z axis.
    POINT3_t centre = AxisPoint(*placement, -offset);
    if (frame != nullptr) centre = IntoFrame(*frame, centre);
    TRACELISTNODE_t* node = nullptr;
    int32_t status = 0;
    if (TraceListNodeCreatePoint(&centre, &node, &status) < 0 || node == nullptr) {
      ErrorReport(ERR_OUT_OF_MEMORY, __FILE__, __LINE__);
      (void)TraceListFree(&list);
      return nullptr;
    }
    (void)BsListConcat(node, &list);  // joining two lists cannot fail
  }
  return list;
}

// Gives the walls of a single placement. The mesh belongs to the cache, so the caller must not
// free it or keep it past a change of the profile or of the placement.
MESH_t* CMachHoleFeature::GetPlacementWallMesh(double tol, FEATUREPLACEMENT_t* placement) {
  if (placement == nullptr) return nullptr;
  // A pointer that is not in this hole's list is turned away before it is dereferenced or used as
  // a key.
  if (std::find(placements.begin(), placements.end(), placement) == placements.end()) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return nullptr;
  }
  const auto found = wallMeshCache.find(placement);
  if (found != wallMeshCache.end()) {
    // A placement moved, or freed and its address reused by a new one, must
    // not get the old walls.
    if (FramesEqual(found->second.frame, placement->frame)) return found->second.mesh;
    (void)MeshFree(&found->second.mesh);
    wallMeshCache.erase(found);
  }
  MESH_t* walls = nullptr;
  if (profile != nullptr) {
    const double chordAngle = std::acos(1.0 - tol / GetTopRadius());
    if (HoleSweepWallMesh(profile, chordAngle, placement, AxisPoint(*placement, 0.0), &walls) < 0) walls = nullptr;
  }
  // Kept also when the build failed, so that it is not tried again.
  wallMeshCache[placement] = WallMesh{walls, placement->frame};
  return walls;
}

double CMachHoleFeature::RadiusAt(bool largest, double z) const {
  // Starts from the marker value, which comes back unchanged when there is no profile or nothing
  // crosses; GetSectionTraces tests for it.
  double result = largest ? -kNoRadius : kNoRadius;
  if (profile == nullptr) return result;
  double minZ = 0.0, maxZ = 0.0;
  ZExtent(profile, &minZ, &maxZ);
  // A depth past either end is taken as that end, so a z that rounding puts slightly outside still
  // meets the profile.
  const double zc = std::clamp(z, minZ, maxZ);
  // The crossings of the depth line with the profile in its radial plane,
  // from the axis outwards.
  const std::vector<POINT3_t> points = Vertices(profile);
  bool crossed = false;
  auto take = [&](double x) {
    // Crossings on the far side of the axis are no radii and are left out.
    if (x < 0.0) return;
    crossed = true;
    result = largest ? std::max(result, x) : std::min(result, x);
  };
  for (size_t i = 1; i < points.size(); ++i) {
    const POINT3_t& a = points[i - 1];
    const POINT3_t& b = points[i];
    if (zc < std::min(a.z, b.z) || zc > std::max(a.z, b.z)) continue;
    // A shoulder at the wanted depth counts with both its ends: from (5, -10) to (3, -10), z = -10
    // gives 5 as the largest radius and 3 as the smallest. The branch also keeps the division
    // below from a zero divisor.
    if (a.z == b.z) {
      take(a.x);
      take(b.x);
    } else {
      // Interpolates along a slanted edge: from (5, -20) to a tip at (0, -23), z = -21.5 gives 5 -
      // 5 * 0.5 = 2.5.
      take(a.x + (b.x - a.x) * (zc - a.z) / (b.z - a.z));
    }
  }
  // A single vertex has no edge for the loop to cross, so it is tested by itself.
  if (points.size() == 1 && points[0].z == zc) take(points[0].x);
  if (!crossed) ErrorReport(ERR_FAILED, __FILE__, __LINE__);
  return result;
}

// Takes the largest radius, so that a shoulder right at the top counts with its outer edge;
// GetBottomRadius takes the smallest.
double CMachHoleFeature::GetTopRadius() const { return RadiusAt(true, 0.0); }

double CMachHoleFeature::GetBottomRadius() const { return RadiusAt(false, -GetHoleDepth()); }

double CMachHoleFeature::GetHoleDepth() const {
  if (profile == nullptr) return 0.0;
  double minZ = 0.0, maxZ = 0.0;
  ZExtent(profile, &minZ, &maxZ);
  // Other methods use minus this value as the z of the bottom, which holds as long as the
  // profile's top is at 0.
  return maxZ - minZ;
}

double CMachHoleFeature::GetMinRadiusBetween(double a, double b) const {
  if (profile == nullptr) return DBL_MAX;
  double minZ = 0.0, maxZ = 0.0;
  ZExtent(profile, &minZ, &maxZ);
  // The bounds may come in either order, and the part of the range beyond the profile is cut off.
  double lo = std::max(std::min(a, b), minZ);
  double hi = std::min(std::max(a, b), maxZ);
  if (std::fabs(lo - hi) <= 1e-6) return RadiusAt(false, (lo + hi) / 2.0);
  // Draws both bounds in by about 1e-5, so that a shoulder right on a bound is left to the
  // neighbouring range. With radius 5 down to -10 and 3 below it, the range 0 to -10 gives 5,
  // although the smallest radius at -10 itself is 3.
  lo += kProfileMatch;
  hi -= kProfileMatch;
  double result = std::min(RadiusAt(false, lo), RadiusAt(false, hi));
  std::vector<HOLESEGMENT_t> segments;
  (void)HoleProfileSegments(profile, &segments);  // the profile exists
  for (const HOLESEGMENT_t& segment : segments) {
    if (segment.upper.z > lo && segment.upper.z < hi) result = std::min(result, std::fabs(segment.upper.x));
  }
  return result;
}

std::vector<double> CMachHoleFeature::GetDepthLevels() const {
  std::vector<double> levels;
  if (profile != nullptr) (void)HoleProfileLevels(profile, &levels);
  return levels;
}

HOLESEGMENT_t* CMachHoleFeature::GetSegmentAtZ(double z) const {
  std::vector<HOLESEGMENT_t> segments;
  if (profile == nullptr || HoleProfileSegments(profile, &segments) < 0) return nullptr;
  // The first match in profile order wins. Where one segment ends and the next begins, say at -10,
  // the slack lets both match and the earlier one is returned. The copy belongs to the caller, who
  // has to delete it.
  for (const HOLESEGMENT_t& segment : segments) {
    if (HoleSegmentContainsZ(segment, z)) return new HOLESEGMENT_t(segment);
  }
  return nullptr;
}

HOLESEGMENT_t* CMachHoleFeature::GetSegment(int32_t index) const {
  std::vector<HOLESEGMENT_t> segments;
  if (profile == nullptr || HoleProfileSegments(profile, &segments) < 0) return nullptr;
  // index counts as in HoleProfileSegments, from the start of the profile and without the radial
  // steps. The copy returned belongs to the caller.
  if (index < 0 || static_cast<size_t>(index) >= segments.size()) return nullptr;
  return new HOLESEGMENT_t(segments[static_cast<size_t>(index)]);
}

int32_t CMachHoleFeature::GetTopCentre(POINT3_t* out) const {
  const FEATUREPLACEMENT_t* first = GetFirstPlacement();
  if (first == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = AxisPoint(*first, 0.0);
  return 0;
}

int32_t CMachHoleFeature::GetPlacementPoints(ARRAY_t** out) const {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (placements.empty()) ERR_RETURN(ERR_FAILED);
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(DRILLPOINT_t), static_cast<int32_t>(placements.size()), 1, &made));
  ArrayPtr points(made);
  for (FEATUREPLACEMENT_t* placement : placements) {
    if (placement == nullptr) continue;
    DRILLPOINT_t point{};
    point.position = placement->frame.origin;
    point.row = DBL_MAX;
    point.along = DBL_MAX;
    // The way back from a point to its placement: SortPlacements reorders the points and then
    // reads this pointer.
    point.placement = placement;
    ERR_PASS(ArrayAppend(&point, made));
  }
  *out = points.release();
  return 0;
}

int32_t CMachHoleFeature::SortPlacements() {
  if (placements.empty()) return 0;
  ARRAY_t* made = nullptr;
  ERR_PASS(GetPlacementPoints(&made));
  const DRILLORDER_t order{0.0, 0, 0, 2, 1};
  ERR_PASS(DPathOrderNearest(&order, &made));
  const ArrayPtr points(made);
  const auto* ordered = static_cast<const DRILLPOINT_t*>(points->data);
  // Moves each placement to the back in the wanted order, which leaves the list sorted after one
  // pass. With A B C and the order B C A it goes through A C B and A B C to B C A.
  for (int32_t i = 0; i < points->count; ++i) {
    (void)RemovePlacement(ordered[i].placement);
    (void)AppendPlacement(ordered[i].placement);
  }
  return 0;
}

int32_t CMachHoleFeature::SnapProfileRadii(double tol) {
  if (profile == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  bool first = true;
  double previous = 0.0;
  TraceForEachVertex(profile, [&](TRACEVERTEX_t& vertex) {
    if (!first) {
      // The bound is a fiftieth of the previous radius or ten times tol, whichever is less. With
      // tol 0.01 the radii 10, 10.05, 10.12 have a bound of 0.1: 10.05 becomes 10, and 10.12 stays
      // because it is compared with the snapped 10, so small differences do not add up unseen.
      const double bound = std::min(previous / 50.0, 10.0 * tol);
      if (bound < EPS_ZERO || std::fabs(previous - vertex.x) <= bound) vertex.x = previous;
    }
    first = false;
    previous = vertex.x;
  });
  // The radii were changed in place, which the caches cannot notice by themselves.
  ProfileChanged();
  return 0;
}

bool CMachHoleFeature::HasTopChamfer(double tol) const {
  const std::vector<POINT3_t> points = Vertices(profile);
  // Only the first two vertices are compared, and only by radius. A shoulder right at the top
  // therefore counts as well as a slanted edge.
  return points.size() >= 2 && std::fabs(points[0].x - points[1].x) > tol;
}

bool CMachHoleFeature::GetTopChamfer(double tol, double* z1, double* r0, double* r1) const {
  if (!HasTopChamfer(tol)) return false;
  const std::vector<POINT3_t> points = Vertices(profile);
  // Each output may be null for a caller that does not need it.
  if (z1 != nullptr) *z1 = points[1].z;
  if (r0 != nullptr) *r0 = points[0].x;
  if (r1 != nullptr) *r1 = points[1].x;
  return true;
}

bool CMachHoleFeature::GetTopChamferAngle(double tol, double* degrees) const {
  double z1 = 0.0, r0 = 0.0, r1 = 0.0;
  if (!GetTopChamfer(tol, &z1, &r0, &r1)) return false;
  // z1 is negative for a profile that runs down from 0, so an opening that narrows gives a
  // negative angle: radius 6 at the top and 5 at z -1 give atan(1 / -1) = -45 degrees.
  if (degrees != nullptr) *degrees = std::atan((r0 - r1) / z1) * 180.0 / MATH_PI;
  return true;
}

bool CMachHoleFeature::ProfileMatchesShifted(double tol, const POINT3_t& offset, const TRACE_t* other) const {
  if (other == nullptr) return false;
  const std::vector<POINT3_t> own = Vertices(profile);
  const std::vector<POINT3_t> theirs = Vertices(other);
  // Vertices are paired by position, so the same outline with one more vertex on a straight
  // stretch does not match.
  if (own.size() != theirs.size()) return false;
  for (size_t i = 0; i < own.size(); ++i) {
    // The offset is taken off the other profile: its vertex (7, 0, 0) with offset (2, 0, 0)
    // matches an own vertex (5, 0, 0).
    if (MathDistance(own[i], MathSub(theirs[i], offset)) > tol) return false;
  }
  return true;
}

bool CMachHoleFeature::HasSimilarProfile(const TRACE_t* other) const {
  std::vector<double> ownLevels, otherLevels;
  if (profile == nullptr || other == nullptr) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return false;
  }
  (void)HoleProfileLevels(profile, &ownLevels);  // both exist
  (void)HoleProfileLevels(other, &otherLevels);
  if (ownLevels.size() != otherLevels.size()) return false;
  // Two levels mean a single stretch from top to bottom; such profiles count as similar whatever
  // their radii, depths or taper.
  if (ownLevels.size() == 2) return true;
  std::vector<HOLESEGMENT_t> ownSegments, otherSegments;
  (void)HoleProfileSegments(profile, &ownSegments);
  (void)HoleProfileSegments(other, &otherSegments);
  if (ownSegments.empty() || otherSegments.empty()) return true;
  // With more levels, both first walls must be straight or both tapered. Sizes play no part:
  // radius 5 stepping to 3 is similar to radius 8 stepping to 4.
  return HoleSegmentIsStraight(ownSegments[0], 1e-6) == HoleSegmentIsStraight(otherSegments[0], 1e-6);
}

bool CMachHoleFeature::HasEqualProfile(const TRACE_t* other) const {
  if (profile == nullptr || other == nullptr) return false;
  double ownLength = 0.0, otherLength = 0.0;
  if (TraceLength(profile, &ownLength) < 0 || TraceLength(other, &otherLength) < 0) return false;
  // Segments leave out radial steps, so the length and box tests have to cover those. A profile
  // ending at (5, -10) and one going on to the axis at (0, -10) have the same segments, but their
  // lengths differ by 5.
  if (std::fabs(ownLength - otherLength) > kProfileMatch) return false;
  BOX_t ownBox{}, otherBox{};
  TraceGetBox(profile, &ownBox);
  TraceGetBox(other, &otherBox);
  if (!BoxEqualTol(&ownBox, &otherBox, 1e-6)) return false;
  std::vector<HOLESEGMENT_t> ownSegments, otherSegments;
  (void)HoleProfileSegments(profile, &ownSegments);
  (void)HoleProfileSegments(other, &otherSegments);
  if (ownSegments.size() != otherSegments.size()) return false;
  for (size_t i = 0; i < ownSegments.size(); ++i) {
    if (!HoleSegmentsEqual(ownSegments[i], &otherSegments[i], kProfileMatch)) return false;
  }
  return true;
}

bool CMachHoleFeature::ExtendProfile(const POINT3_t& point, double radius, double depth) {
  // The profile is shared by all placements, so it may only be extended at a point of one hole
  // when there is a single placement.
  if (profile == nullptr || placements.size() != 1 || placements[0] == nullptr) return false;
  double minZ = 0.0, maxZ = 0.0;
  ZExtent(profile, &minZ, &maxZ);
  if (radius > RadiusAt(false, maxZ - minZ)) return false;
  const FRAME_t& frame = placements[0]->frame;
  POINT3_t towardTop = MathSub(frame.origin, point);
  if (MathNormalize(&towardTop) < 0) return false;
  if (std::fabs(MathDot(frame.zAxis, towardTop) + 1.0) > EPS_DOT_SAME_DIRECTION) return false;
  const POINT3_t q = MathSub(MathSub(point, MathScale(frame.zAxis, depth)), frame.origin);
  // Expresses the new vertex in the placement's frame, with the radius added to x, as the
  // profile's other vertices are kept. An append that fails returns before the caches are dropped.
  const POINT3_t vertex{MathDot(q, frame.xAxis) + radius, MathDot(q, frame.yAxis), MathDot(q, frame.zAxis)};
  if (TraceAppendPoint(&vertex, &profile) < 0) return false;
  ProfileChanged();
  return true;
}

bool CMachHoleFeature::MergeInto(CMachHoleFeature* from, CMachHoleFeature* into) {
  // Merging a hole into itself would append to the list that the loop below is walking.
  if (from == nullptr || into == nullptr || from == into) return false;
  POINT3_t fromAxis{}, intoAxis{};
  from->GetAxis(&fromAxis);
  into->GetAxis(&intoAxis);
  if (std::fabs(MathDot(intoAxis, fromAxis) - 1.0) > EPS_DOT_SAME_DIRECTION) return false;
  POINT3_t fromTop{}, intoTop{};
  if (from->GetTopCentre(&fromTop) < 0 || into->GetTopCentre(&intoTop) < 0) return false;
  // The tops may lie side by side but must be level along the common axis, to within 1e-6.
  if (std::fabs(MathDot(MathSub(fromTop, intoTop), intoAxis)) > 1e-6) return false;
  if (!from->HasEqualProfile(into->profile)) return false;
  for (FEATUREPLACEMENT_t* placement : from->placements) {
    placement->owner = into;
    (void)into->AppendPlacement(placement);  // renews the stamp and frees the caches
  }
  // Clears the pointers without freeing what they point to: the placements belong to into now.
  // from itself is left without placements and stays with the caller.
  from->placements.clear();
  from->FreeCaches();
  return true;
}
