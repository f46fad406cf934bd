/*
 * Builds holes from a few profile points or from a top point with a direction, then checks radii,
 * levels, segments, meshes, traces, merging, sorting and records against values worked out by
 * hand. Most tests go through Hole(), which shifts a hand-written profile to an origin and hands
 * it to the constructor. The queries then answer in the hole's own coordinates, with the top at z
 * 0 and depth negative, while meshes, traces and ranges come out in world coordinates or in a
 * given frame. The hole keeps its walls and outlines in caches shared by the getters, so the tests
 * also check which changes must drop them. Pointers from those getters stay with the hole, while
 * meshes, arrays and lists returned through the owning wrappers belong to the test.
 */
#include "machholefeature.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dpath.h"
#include "error.h"
#include "machfeature_fixture.h"
#include "machfeaturereadwritehelper.h"
#include "mesh_fixture.h"
#include "record_bytes.h"
#include "ring.h"
#include "scratch_dir.h"
#include "trace.h"
#include "tracemeasure.h"

namespace {

constexpr FRAME_t kWorld{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Appends the points in the order given, so a profile has to be listed from the top down. An empty
// list gives a null trace, since nothing is ever appended. The result is a raw pointer, which the
// callers here hand straight to a hole.
TRACE_t* ProfileOf(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& point : points) EXPECT_EQ(TraceAppendPoint(&point, &trace), 0);
  return trace;
}

// A hole of the profile at the origin (world axes): the profile is given as
// the hole's own, so it is moved by the origin first.
std::unique_ptr<CMachHoleFeature> Hole(const std::vector<POINT3_t>& profile, const POINT3_t& origin) {
  // The constructor expects world coordinates and brings the profile back to the hole's own. With
  // the origin (10, 20, 5), the drilled profile goes in as (15, 20, 5), (15, 20, -5), (10, 20,
  // -8), and GetDepthLevels still answers 0, -10, -13.
  std::vector<POINT3_t> shifted;
  for (const POINT3_t& p : profile) shifted.push_back(MathAdd(p, origin));
  return std::make_unique<CMachHoleFeature>(ProfileOf(shifted), kWorld, origin);
}

// In a profile x is the radius and z the height below the top. This one is a cylinder of radius 5
// down to 10, then a cone that closes on the axis at 13, which makes two segments.
const std::vector<POINT3_t> kDrilled = {{5, 0, 0}, {5, 0, -10}, {0, 0, -13}};

TEST(MachHoleFeature, QueriesOfADrilledProfile) {
  const auto hole = Hole(kDrilled, {10, 20, 5});
  EXPECT_EQ(hole->GetType(), MACHFEAT_HOLE);
  EXPECT_EQ(hole->attribute, 1);
  EXPECT_DOUBLE_EQ(hole->GetHoleDepth(), 13.0);
  struct Case {
    bool largest;
    double z;
    double radius;
  };
  // On the cone the radius falls from 5 to 0 over a height of 3, so at -11.5 it is 5 * 1.5 / 3 =
  // 2.5. A z of 3 is above the top and answers as the top does, and -20 is below the tip and
  // answers 0.
  const Case cases[] = {{false, -5, 5}, {false, -11.5, 2.5}, {false, 3, 5}, {true, -20, 0}, {false, -10, 5}};
  for (const Case& c : cases) EXPECT_NEAR(hole->RadiusAt(c.largest, c.z), c.radius, 1e-12) << c.z;
  EXPECT_DOUBLE_EQ(hole->GetTopRadius(), 5.0);
  EXPECT_DOUBLE_EQ(hole->GetBottomRadius(), 0.0);
  EXPECT_EQ(hole->GetDepthLevels(), (std::vector<double>{0, -10, -13}));
  // At -12 the cone has radius 5 * 1 / 3. The tolerance is wider than elsewhere because the query
  // moves both ends 1e-5 inward, which changes the radius here by about 1.7e-5. The second range
  // stays on the cylinder, where that shift has no effect.
  EXPECT_NEAR(hole->GetMinRadiusBetween(-2, -12), 5.0 / 3, 1e-4);
  EXPECT_DOUBLE_EQ(hole->GetMinRadiusBetween(-2, -8), 5.0);

  // The segment is made for the caller, so it is held in a unique_ptr. An index past the last
  // segment or below zero gives null and not an error code, so callers must test the pointer.
  std::unique_ptr<HOLESEGMENT_t> second(hole->GetSegment(1));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->index, 1);
  EXPECT_EQ(second->lower.z, -13.0);
  EXPECT_EQ(hole->GetSegment(2), nullptr);
  EXPECT_EQ(hole->GetSegment(-1), nullptr);
  std::unique_ptr<HOLESEGMENT_t> at(hole->GetSegmentAtZ(-11));
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->index, 1);
  EXPECT_DOUBLE_EQ(HoleSegmentHeight(*at), 3.0);
  EXPECT_FALSE(HoleSegmentIsStraight(*at, 1e-6));

  double bottom = 0, top = 0;
  ASSERT_EQ(hole->GetZRange(nullptr, &bottom, &top), 0);
  EXPECT_DOUBLE_EQ(top, 5.0);
  EXPECT_DOUBLE_EQ(bottom, -8.0);
  EXPECT_DOUBLE_EQ(hole->GetDepth(), 13.0);

  // The centre lies below the top by the size of the second argument, whatever its sign: 4 here
  // gives z 5 - 4 = 1, and -10 in a later test also goes 10 down. The radius lookup does use the
  // sign, so a positive value reads the radius at the top.
  TraceListPtr sections(hole->GetSectionTraces(nullptr, 4));
  ASSERT_NE(sections, nullptr);
  EXPECT_EQ(TraceListCount(sections.get()), 1);
  BOX_t box{};
  TraceGetBox(sections->trace, &box);
  EXPECT_NEAR(box.maxX - box.minX, 10.0, 1e-9) << "radius 5 (z clamped to the top for the radius)";
  EXPECT_NEAR(box.minZ, 1.0, 1e-12) << "4 below the top";
}

TEST(MachHoleFeature, TopChamferAndSnappedRadii) {
  // The radius drops from 6 to 5 over a depth of 1, which gives 45 degrees, negative because the
  // hole narrows going down. The drilled profile starts with a vertical segment, so it has no
  // chamfer to report.
  const auto chamfered = Hole({{6, 0, 0}, {5, 0, -1}, {5, 0, -10}}, {0, 0, 0});
  EXPECT_TRUE(chamfered->HasTopChamfer(0.001));
  double degrees = 0;
  ASSERT_TRUE(chamfered->GetTopChamferAngle(0.001, &degrees));
  EXPECT_NEAR(degrees, -45.0, 1e-12);
  EXPECT_FALSE(Hole(kDrilled, {0, 0, 0})->HasTopChamfer(0.001));

  // The second radius takes the value of the one above it, while the step down to 3 is kept. The
  // argument is not a plain limit on the difference in radius: 5.05 snaps to 5 although they are
  // 0.05 apart and the argument is 0.01.
  const auto stepped = Hole({{5, 0, 0}, {5.05, 0, -1}, {3, 0, -2}}, {0, 0, 0});
  ASSERT_EQ(stepped->SnapProfileRadii(0.01), 0);
  std::vector<double> radii;
  TraceForEachVertex(stepped->profile, [&](const TRACEVERTEX_t& v) { radii.push_back(v.x); });
  EXPECT_EQ(radii, (std::vector<double>{5, 5, 3}));
  CMachHoleFeature empty;
  EXPECT_EQ(empty.SnapProfileRadii(0.01), ERR_NULL_OBJECT);
  double zBottom = 0, zTop = 0;
  EXPECT_EQ(empty.GetZRange(nullptr, &zBottom, &zTop), ERR_NULL_OBJECT);
  EXPECT_EQ(empty.GetSectionTraces(nullptr, 0), nullptr);
}

TEST(MachHoleFeature, ATiltedHoleFromATopPoint) {
  const POINT3_t top{3, -2, 7};
  const POINT3_t direction{0, 0.6, 0.8};
  CMachHoleFeature hole(top, direction, 4.0, 12.0);
  POINT3_t centre{};
  ASSERT_EQ(hole.GetTopCentre(&centre), 0);
  EXPECT_TRUE(MathPointsEqualTol(&centre, &top, 1e-12));
  POINT3_t axis{};
  hole.GetAxis(&axis);
  // A dot product of 1 between unit vectors means the same direction, not just the same line. An
  // axis pointing the other way would give -1 and fail.
  EXPECT_NEAR(MathDot(axis, direction), 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(hole.GetHoleDepth(), 12.0);

  TraceListPtr points(hole.GetCentrePoints(nullptr, 0));
  ASSERT_NE(points, nullptr);
  const POINT3_t first = TraceVertexPoint(static_cast<TRACEVERTEX_t*>(RingGetAt(points->trace, 0)));
  EXPECT_TRUE(MathPointsEqualTol(&first, &top, 1e-12));
  TraceListPtr sections(hole.GetSectionTraces(nullptr, 0));
  ASSERT_NE(sections, nullptr);
  // Only the distance from the top centre is checked, because this test leaves open where around
  // the circle the trace starts. That the section lies in the plane normal to the axis is checked
  // with the counterbored hole.
  TraceForEachVertex(sections->trace, [&](const TRACEVERTEX_t& v) {
    EXPECT_NEAR(MathDistance(TraceVertexPoint(&v), top), 4.0, 1e-9);
  });
  ARRAY_t* made = nullptr;
  ASSERT_EQ(hole.GetPlacementPoints(&made), 0);
  const ArrayPtr placementPoints(made);
  const auto* drill = static_cast<const DRILLPOINT_t*>(placementPoints->data);
  EXPECT_TRUE(MathPointsEqualTol(&drill[0].position, &top, 1e-12));
  // The drill point refers to the hole's own placement, not to a copy, so this compares addresses.
  // Such a point must not be used once that placement is gone.
  EXPECT_EQ(drill[0].placement, hole.placements[0]);
}

TEST(MachHoleFeature, WallsFollowThePlacements) {
  const auto hole = Hole(kDrilled, {0, 0, 0});
  MESH_t* walls = hole->GetMesh(0.01);
  ASSERT_NE(walls, nullptr);
  const int32_t single = MeshLiveTriangles(walls);
  // n sectors of two triangles per profile edge.
  const int32_t sectors = static_cast<int32_t>(MATH_TWO_PI / std::acos(1.0 - 0.01 / 5.0));
  // acos(0.998) is about 0.06326, so a full turn holds 99 whole sectors and the walls have 99 * 2
  // * 2 = 396 triangles. The cone also counts two triangles per sector, although one of them has
  // no area where the lower corners meet at the tip.
  EXPECT_EQ(single, sectors * 2 * 2);
  EXPECT_EQ(hole->GetMesh(0.01), walls);
  // Adding a placement drops the cached mesh, so the earlier walls pointer must not be used after
  // this. That is why the triangle count was taken before.
  ASSERT_TRUE(hole->AddPlacementAt({20, 0, 0}));
  MESH_t* both = hole->GetMesh(0.01);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(MeshLiveTriangles(both), 2 * single) << "a placement added after the mesh shows in the next one";
  BOX_t box{};
  ASSERT_EQ(MeshGetBoxInFrame(nullptr, both, &box), 0);
  EXPECT_NEAR(box.maxX, 25.0, 1e-5);
  EXPECT_NEAR(box.minZ, -13.0, 1e-5);

  // Walls of one placement live while that placement does.
  FEATUREPLACEMENT_t* second = hole->placements[1];
  MESH_t* placementWalls = hole->GetPlacementWallMesh(0.01, second);
  ASSERT_NE(placementWalls, nullptr);
  // The walls of one placement are kept from the first request, so asking again with 0.5 returns
  // the mesh built for 0.01. GetMesh differs here: it builds again when the tolerance changes.
  EXPECT_EQ(hole->GetPlacementWallMesh(0.5, second), placementWalls);
  EXPECT_EQ(MeshLiveTriangles(placementWalls), single);

  // Tolerances that give no sector: no triangles.
  for (const double tol : {0.0, 11.0}) {
    MESH_t* none = nullptr;
    // HoleSweepWallMesh takes the angle of a sector, not the tolerance, so the test derives it
    // from the largest radius, 5. A tolerance of 0 gives angle 0, and 11 gives acos(-1.2), which
    // is not a number. Both calls still succeed with an empty mesh, which has to be freed.
    const double chord = std::acos(1.0 - tol / 5.0);
    ASSERT_EQ(HoleSweepWallMesh(hole->profile, chord, hole->placements[0], {0, 0, 0}, &none), 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(MeshLiveTriangles(none), 0);
    (void)MeshFree(&none);
  }
}

// Adds half the length of the cross product of two sides for the live triangles. Dead triangles,
// and those whose corners can't be found, are skipped without a failure, so missing walls show up
// only as too small an area. Triangles collapsed at a drill tip add zero.
double MeshArea(const MESH_t* mesh) {
  double area = 0.0;
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    const MESHTRI_t& triangle = mesh->triangles[i];
    MESHVERTEX_t* corners[3] = {};
    if (!MeshIsLive(triangle.flags) || MeshTriangleGetVertices(&triangle, corners) < 0) continue;
    const POINT3_t a{corners[0]->x, corners[0]->y, corners[0]->z};
    const POINT3_t b{corners[1]->x, corners[1]->y, corners[1]->z};
    const POINT3_t c{corners[2]->x, corners[2]->y, corners[2]->z};
    area += 0.5 * MathLength(MathCross(MathSub(b, a), MathSub(c, a)));
  }
  return area;
}

// The walls are the profile's surface of revolution (Pappus) less what the
// inscribed sectors cut off: for the cylinder exactly the ratio of a regular
// n-gon's perimeter to its circle's, for the cone slightly less.
TEST(MachHoleFeature, WallAreaIsTheSurfaceOfRevolution) {
  const auto hole = Hole(kDrilled, {0, 0, 0});
  const double tol = 0.001;
  const MESH_t* walls = hole->GetMesh(tol);
  ASSERT_NE(walls, nullptr);
  // The cylinder gives 2 * pi * 5 * 10 = 314.16. The cone gives pi * 5 * sqrt(34) = 91.59, where
  // sqrt(34) is its slant length for radius 5 and height 3. Together they make about 405.75.
  const double exact = MATH_TWO_PI * 5.0 * 10.0 + MATH_PI * 5.0 * std::sqrt(25.0 + 9.0);
  const double sectors = std::floor(MATH_TWO_PI / std::acos(1.0 - tol / 5.0));
  // With tolerance 0.001 there are 314 sectors, and the polygon loses about 1.7e-5 of the circle's
  // perimeter. That is some 0.007 of area, well under the 0.081 the last check allows.
  const double inscribed = exact * std::sin(MATH_PI / sectors) / (MATH_PI / sectors);
  EXPECT_NEAR(MeshArea(walls), inscribed, 0.01);
  EXPECT_LT(exact - MeshArea(walls), exact * tol / 5.0);
}

TEST(MachHoleFeature, MergeNeedsTheSameAxisTopAndProfile) {
  struct Case {
    double topZ;
    bool merged;
  };
  // A top 5e-7 higher still counts as the same, while one 0.1 higher does not. A merge moves the
  // placements, so the source ends with none and the target with 1 + 2 = 3. A refused merge leaves
  // both holes with what they had.
  for (const Case& c : {Case{5.0000005, true}, Case{5.1, false}}) {
    SCOPED_TRACE(c.topZ);
    const auto into = Hole(kDrilled, {0, 0, 5});
    const auto from = Hole(kDrilled, {30, 0, c.topZ});
    ASSERT_TRUE(from->AddPlacementAt({40, 0, c.topZ}));
    EXPECT_EQ(CMachHoleFeature::MergeInto(from.get(), into.get()), c.merged);
    EXPECT_EQ(into->placements.size(), c.merged ? 3u : 1u);
    EXPECT_EQ(from->placements.size(), c.merged ? 0u : 2u);
    if (c.merged) {
      // The source hole is destroyed at the end of the loop body, so a moved placement still
      // pointing to it as owner would be left with a dangling pointer.
      EXPECT_EQ(into->placements[2]->owner, into.get());
    }
  }
  const auto other = Hole({{5, 0, 0}, {5, 0, -9}, {0, 0, -12}}, {0, 0, 0});
  const auto hole = Hole(kDrilled, {0, 0, 0});
  EXPECT_FALSE(CMachHoleFeature::MergeInto(other.get(), hole.get()));
  // Similar and equal are separate tests: the depths 9 and 12 differ from 10 and 13, so the
  // profiles are not equal, but their shape is alike. MergeInto needs more than the similar shape,
  // as the refusal above shows.
  EXPECT_TRUE(hole->HasSimilarProfile(other->profile)) << "three levels each, both first segments straight";
  EXPECT_FALSE(hole->HasEqualProfile(other->profile));
}

TEST(MachHoleFeature, SortPlacementsFromTheLowerRight) {
  const auto hole = Hole(kDrilled, {0, 0, 0});
  ASSERT_TRUE(hole->AddPlacementAt({10, 0, 0}));
  ASSERT_TRUE(hole->AddPlacementAt({10, 8, 0}));
  const int32_t stamp = hole->stamp;
  ASSERT_EQ(hole->SortPlacements(), 0);
  // Sorting counts as a change to the feature and gives it a new stamp, so code that compares
  // stamps sees the new order.
  EXPECT_NE(hole->stamp, stamp);
  std::vector<double> xs, ys;
  for (const FEATUREPLACEMENT_t* placement : hole->placements) {
    xs.push_back(placement->frame.origin.x);
    ys.push_back(placement->frame.origin.y);
  }
  // The walk starts at (10, 0), the lower right corner of the placements' box. From there (10, 8)
  // is 8 away and (0, 0) is 10 away, so the original placement comes last.
  EXPECT_EQ(xs, (std::vector<double>{10, 10, 0}));
  EXPECT_EQ(ys, (std::vector<double>{0, 8, 0}));
}

TEST(MachHoleFeature, RecordIsTheScriptMadeOne) {
  const auto hole = Hole({{6, 0, 0}, {5, 0, -1}, {5, 0, -10}, {0, 0, -13}}, {0, 0, 0});
  ASSERT_TRUE(hole->AddPlacementAt({20, 10, 0}));
  // The stamp and id are part of the bytes compared, so both get the values of the golden record.
  // The stamp is set after the placement is added, because a change to the hole can renew it.
  hole->stamp = 46;
  hole->id = GUID{0xA1B2C3D4u, 0xE5F6, 0x4718, {0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0}};
  const std::string golden = ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/hole_v1.bin");
  EXPECT_EQ(BytesWritten([&](FILE* file) { return MachFeatureWrite(file, hole.get()); }), golden);
}

TEST(MachHoleFeature, RecordWritesAndReadsBack) {
  const auto hole = Hole(kDrilled, {10, 20, 5});
  ASSERT_TRUE(hole->AddPlacementAt({1, 2, 3}));
  std::string written = BytesWritten([&](FILE* file) { return MachFeatureWrite(file, hole.get()); });
  CMachFeature* read = nullptr;
  ASSERT_EQ(ReadFromBytes(written, [&](FILE* file) { return MachFeatureRead(file, &read); }), 0);
  std::unique_ptr<CMachFeature> back(read);
  auto* readHole = dynamic_cast<CMachHoleFeature*>(back.get());
  ASSERT_NE(readHole, nullptr);
  EXPECT_EQ(RingCount(readHole->profile), 3);
  EXPECT_TRUE(readHole->HasEqualProfile(hole->profile));
  // The stamp is made equal first, so the comparison of bytes covers the rest of the record and
  // does not depend on what stamp a hole gets when it is read.
  readHole->stamp = hole->stamp;
  EXPECT_EQ(BytesWritten([&](FILE* file) { return MachFeatureWrite(file, readHole); }), written);

  // A later hole version after the base record: the version only, no profile.
  CMachHoleFeature bare;
  // The qualified call skips the hole's own Write and gives just the base part of the record. The
  // type number before it and the hole's version after it are then put in by hand.
  std::string base = BytesWritten([&](FILE* file) { return bare.CMachFeature::Write(file); });
  std::string record;
  PutInt32(record, MACHFEAT_HOLE);
  record += base;
  PutInt32(record, 2);
  PutInt32(record, 1);
  read = nullptr;
  ASSERT_EQ(ReadFromBytes(record, [&](FILE* file) { return MachFeatureRead(file, &read); }), 0);
  // This destroys the hole read earlier, so readHole must not be used from here on.
  back.reset(read);
  EXPECT_EQ(dynamic_cast<CMachHoleFeature*>(back.get())->profile, nullptr);
  EXPECT_EQ(back->recordVersion, 2);
  // Cut records fail without a feature.
  for (size_t cut = 0; cut < written.size(); cut += 97) {
    read = nullptr;
    EXPECT_EQ(ReadFromBytes(written.substr(0, cut), [&](FILE* file) { return MachFeatureRead(file, &read); }),
              ERR_BINARY_READ);
    EXPECT_EQ(read, nullptr);
  }
}


// The counterbored, drill-pointed hole of the fixture, every query worked
// out by hand from its profile (8, 0, 0), (8, 0, -4), (5, 0, -4), (5, 0, -14),
// (0, 0, -19) and its three placements, one tilted.
TEST(MachHoleFeature, CounterboredHoleAnsweredByHand) {
  const std::unique_ptr<CMachHoleFeature> hole(CounterboredHole());
  ASSERT_NE(hole, nullptr);
  ASSERT_EQ(hole->placements.size(), 3u);
  EXPECT_DOUBLE_EQ(hole->GetHoleDepth(), 19.0);
  EXPECT_DOUBLE_EQ(hole->GetDepth(), 19.0);
  EXPECT_DOUBLE_EQ(hole->GetTopRadius(), 8.0);
  EXPECT_DOUBLE_EQ(hole->GetBottomRadius(), 0.0);
  // Two profile points lie at -4, the outer and inner edge of the shoulder, but the level is
  // listed once.
  EXPECT_EQ(hole->GetDepthLevels(), (std::vector<double>{0, -4, -14, -19}));
  EXPECT_FALSE(hole->HasTopChamfer(0.001));

  struct RadiusCase {
    bool largest;
    double z;
    double radius;
  };
  const RadiusCase radii[] = {
      {false, -2, 8},   {false, -4, 5}, {true, -4, 8},  // the shoulder crosses at both radii
      {false, -9, 5},   {false, -16.5, 2.5},            // on the drill point
      {false, 3, 8},    {false, -30, 0},                // clamped to the top and to the tip
  };
  for (const RadiusCase& c : radii) EXPECT_NEAR(hole->RadiusAt(c.largest, c.z), c.radius, 1e-12) << c.z;

  struct BetweenCase {
    double a, b, radius;
  };
  // The ends may come in either order and may coincide. On the point the radius equals the height
  // above the tip, so the lower end -17, moved to -16.99999, gives 19 - 16.99999 = 2.00001. For
  // the last case the ends become 0 and -19, and 1e-5 above the tip the radius is 1e-5.
  const BetweenCase between[] = {
      {-1, -3, 8}, {-2, -10, 5}, {-10, -2, 5}, {-5, -5, 5},
      {-15, -17, 2.00001},  // both ends moved 1e-5 inward, on the point
      {10, -30, 1e-5},      // clamped to the profile, then moved inward
  };
  for (const BetweenCase& c : between) {
    EXPECT_NEAR(hole->GetMinRadiusBetween(c.a, c.b), c.radius, 1e-9) << c.a << " " << c.b;
  }

  struct SegmentCase {
    int32_t index;
    double upperX, upperZ, lowerX, lowerZ;
  };
  // The profile has four edges but three segments: the flat shoulder from radius 8 to 5 at -4 has
  // no height and takes no index. Segment 1 therefore starts at the inner edge of the shoulder.
  const SegmentCase segments[] = {{0, 8, 0, 8, -4}, {1, 5, -4, 5, -14}, {2, 5, -14, 0, -19}};
  for (const SegmentCase& c : segments) {
    std::unique_ptr<HOLESEGMENT_t> segment(hole->GetSegment(c.index));
    ASSERT_NE(segment, nullptr) << c.index;
    EXPECT_EQ(segment->index, c.index);
    EXPECT_EQ(segment->upper.x, c.upperX);
    EXPECT_EQ(segment->upper.z, c.upperZ);
    EXPECT_EQ(segment->lower.x, c.lowerX);
    EXPECT_EQ(segment->lower.z, c.lowerZ);
  }
  for (const int32_t index : {3, -1, INT32_MIN}) EXPECT_EQ(hole->GetSegment(index), nullptr) << index;
  struct AtZCase {
    double z;
    int32_t index;  // -1: none
  };
  // At -4, where two segments meet, the upper one is chosen. Heights outside the profile give no
  // segment, unlike RadiusAt, which clamps them to the nearest end.
  for (const AtZCase& c : {AtZCase{-4, 0}, AtZCase{-10, 1}, AtZCase{-16, 2}, AtZCase{1, -1}, AtZCase{-19.5, -1}}) {
    std::unique_ptr<HOLESEGMENT_t> segment(hole->GetSegmentAtZ(c.z));
    EXPECT_EQ(segment != nullptr ? segment->index : -1, c.index) << c.z;
  }

  // The first placement decides top, axis and range.
  POINT3_t top{};
  ASSERT_EQ(hole->GetTopCentre(&top), 0);
  EXPECT_EQ(top.x, 10);
  EXPECT_EQ(top.y, 20);
  EXPECT_EQ(top.z, 5);
  POINT3_t axis{};
  hole->GetAxis(&axis);
  EXPECT_EQ(axis.z, 1.0);
  struct RangeCase {
    const FRAME_t* frame;
    double zBottom, zTop;
  };
  // This frame sits 1 above the world's, so the same hole reads 1 lower: 5 becomes 4 and -14
  // becomes -15. The bottom is the top less the whole depth in all three frames, so for the tilted
  // one it is -62 - 19 = -81.
  const FRAME_t raised{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // (10, 20, 5) - (0, 50, 60) along (0, 0.6, 0.8): -18 - 44.
  for (const RangeCase& c : {RangeCase{nullptr, -14, 5}, RangeCase{&raised, -15, 4},
                             RangeCase{&kTiltedHoleFrame, -81, -62}}) {
    double zBottom = 0, zTop = 0;
    ASSERT_EQ(hole->GetZRange(c.frame, &zBottom, &zTop), 0);
    EXPECT_NEAR(zTop, c.zTop, 1e-12);
    EXPECT_NEAR(zBottom, c.zBottom, 1e-12);
  }

  // Sections 10 down: radius 5 about P(-10) of each placement, in the
  // plane normal to its axis; the centre points 19 down.
  const POINT3_t sectionCentres[] = {{10, 20, -5}, {40, 20, -5}, {0, 44, 52}};
  TraceListPtr sections(hole->GetSectionTraces(nullptr, -10));
  ASSERT_EQ(TraceListCount(sections.get()), 3);
  size_t k = 0;
  (void)TraceListForEach(sections.get(), [&](const TRACELISTNODE_t* node) {
    const FEATUREPLACEMENT_t& placement = *hole->placements[k];
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
      const POINT3_t d = MathSub(TraceVertexPoint(&v), sectionCentres[k]);
      EXPECT_NEAR(MathLength(d), 5.0, 1e-9) << k;
      EXPECT_NEAR(MathDot(d, placement.frame.zAxis), 0.0, 1e-9) << k;
    });
    ++k;
  });
  // In the tilted frame its own section lies on the frame's axis, 10 down;
  // z = 10 is clamped to the top for the radius (8), not for the centre.
  TraceListPtr local(hole->GetSectionTraces(&kTiltedHoleFrame, 10));
  ASSERT_EQ(TraceListCount(local.get()), 3);
  // The list is circular, so the node before the head is the last one, which belongs to the third,
  // tilted placement.
  const auto* last = static_cast<const TRACELISTNODE_t*>(BsListPrev(local.get()));
  const POINT3_t start = TraceVertexPoint(static_cast<TRACEVERTEX_t*>(RingGetAt(last->trace, 0)));
  const POINT3_t startExpected{8, 0, -10};  // the stored X axis is the world's X
  EXPECT_TRUE(MathPointsEqualTol(&start, &startExpected, 1e-9));

  const POINT3_t bottoms[] = {{10, 20, -14}, {40, 20, -14}, {0, 38.6, 44.8}};
  TraceListPtr centres(hole->GetCentrePoints(nullptr, 19));
  ASSERT_EQ(TraceListCount(centres.get()), 3);
  k = 0;
  (void)TraceListForEach(centres.get(), [&](const TRACELISTNODE_t* node) {
    EXPECT_EQ(RingCount(node->trace), 1);
    const POINT3_t point = TraceVertexPoint(static_cast<TRACEVERTEX_t*>(RingGetAt(node->trace, 0)));
    EXPECT_TRUE(MathPointsEqualTol(&point, &bottoms[k], 1e-12)) << k;
    ++k;
  });

  ARRAY_t* made = nullptr;
  ASSERT_EQ(hole->GetPlacementPoints(&made), 0);
  const ArrayPtr points(made);
  ASSERT_EQ(points->count, 3);
  for (int32_t i = 0; i < 3; ++i) {
    const DRILLPOINT_t& point = static_cast<const DRILLPOINT_t*>(points->data)[i];
    EXPECT_EQ(point.placement, hole->placements[static_cast<size_t>(i)]);
    EXPECT_TRUE(MathPointsEqualTol(&point.position, &point.placement->frame.origin, 0.0));
    // The sort keys row and along come back as DBL_MAX, so code that orders the points has to fill
    // them in first.
    EXPECT_EQ(point.row, DBL_MAX);
    EXPECT_EQ(point.along, DBL_MAX);
  }
  // From the lower right of the XY box (40, 20): then the nearer (10, 20).
  const std::vector<FEATUREPLACEMENT_t*> before = hole->placements;
  // Sorting reorders the pointers and keeps the placements themselves, so the saved copy of the
  // list stays usable for the comparison.
  ASSERT_EQ(hole->SortPlacements(), 0);
  EXPECT_EQ(hole->placements, (std::vector<FEATUREPLACEMENT_t*>{before[1], before[0], before[2]}));
}

// Every inscribed sector of the counterbored hole's walls, summed exactly:
// n rectangles on each cylinder, n triangles of the shoulder's annulus and
// of the point's cone.
TEST(MachHoleFeature, CounterboredWallsAreTheInscribedSweep) {
  const std::unique_ptr<CMachHoleFeature> hole(CounterboredHole());
  ASSERT_NE(hole, nullptr);
  const double tol = 0.01;
  MESH_t* walls = hole->GetMesh(tol);
  ASSERT_NE(walls, nullptr);
  // The number of sectors follows from the largest radius, 8, and is used for the parts of radius
  // 5 as well. Here acos(0.99875) is about 0.0500, which gives 125 sectors.
  const double n = std::floor(MATH_TWO_PI / std::acos(1.0 - tol / 8.0));
  const double half = MATH_PI / n;
  // A sector of a cylinder is a flat rectangle as wide as the chord, 2 * r * sin(half), and as
  // high as the cylinder. The radii times heights, 8 * 4 and 5 * 10, can therefore be summed
  // before multiplying.
  const double cylinders = n * 2.0 * std::sin(half) * (8.0 * 4.0 + 5.0 * 10.0);
  const double annulus = n / 2.0 * std::sin(2.0 * half) * (64.0 - 25.0);
  // A sector of the cone is a triangle with base 2 * 5 * sin(half). Its height runs from the tip
  // to the middle of the chord, which lies 5 * cos(half) from the axis and not 5, hence the cosine
  // under the root.
  const double cone = n * 5.0 * std::sin(half) * std::sqrt(25.0 + 25.0 * std::cos(half) * std::cos(half));
  EXPECT_NEAR(MeshArea(walls), 3.0 * (cylinders + annulus + cone), 1e-3);
  // The tilted placement's walls: within 8 of its axis, between its top
  // and 19 below it.
  BOX_t box{};
  ASSERT_EQ(MeshGetBoxInFrame(&kTiltedHoleFrame, walls, &box), 0);
  EXPECT_NEAR(box.maxZ, 0.0, 1e-5);
  BOX_t own{};
  MESH_t* tilted = hole->GetPlacementWallMesh(tol, hole->placements[2]);
  ASSERT_NE(tilted, nullptr);
  ASSERT_EQ(MeshGetBoxInFrame(&kTiltedHoleFrame, tilted, &own), 0);
  // (Mesh corners are floats.)
  EXPECT_NEAR(own.maxZ, 0.0, 1e-5);
  EXPECT_NEAR(own.minZ, -19.0, 1e-5);
  EXPECT_NEAR(own.maxX, 8.0, 1e-5);
  // The sweep has a corner on the frame's X axis, so maxX is the full radius. With 125 sectors, an
  // odd number, no corner lies opposite, and the walls reach only 8 * cos(pi / 125), about 7.9975,
  // on that side. This check therefore allows the whole tolerance.
  EXPECT_NEAR(own.minX, -8.0, tol);
  EXPECT_NEAR(MeshArea(tilted), cylinders + annulus + cone, 1e-3);
}

// What a placement or profile change must leave behind: no stale mesh or
// outline, and the next mesh showing the change.
TEST(MachHoleFeature, ChangesFreeTheCaches) {
  struct Case {
    const char* what;
    std::function<bool(CMachHoleFeature*)> change;
    size_t placements;
    double deepest;   // the walls' lowest z after the change
    double widest;    // their largest x
  };
  const std::vector<Case> cases = {
      {"add", [](CMachHoleFeature* h) { return h->AddPlacementAt({30, 0, 0}); }, 2, -13, 35},
      {"insert first",
       [](CMachHoleFeature* h) {
         FEATUREPLACEMENT_t* p = nullptr;
         const FRAME_t at{{30, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
         return FeaturePlacementCreate(&at, h, &p) == 0 && h->InsertPlacementFirst(p);
       },
       2, -13, 35},
      {"insert before",
       [](CMachHoleFeature* h) {
         FEATUREPLACEMENT_t* p = nullptr;
         const FRAME_t at{{0, 0, -50}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
         // The new placement becomes the first, 50 below the world's origin, so the deepest point
         // is -50 - 13 = -63. The original one stays at x 0, as does this one, and the width is
         // still 5.
         return FeaturePlacementCreate(&at, h, &p) == 0 && h->InsertPlacementBefore(h->placements[0], p);
       },
       2, -63, 5},
      {"remove",
       [](CMachHoleFeature* h) {
         FEATUREPLACEMENT_t* p = h->placements[0];
         const bool removed = h->RemovePlacement(p);
         // RemovePlacement only takes the placement out of the list, so the caller has to free it.
         // DeletePlacement in the next case does both. A new placement is then added, because
         // without one there would be no mesh to measure.
         FeaturePlacementFree(&p);
         return removed && h->AddPlacementAt({-30, 0, 0});
       },
       1, -13, -25},
      {"delete",
       [](CMachHoleFeature* h) {
         h->DeletePlacement(h->placements[0]);
         return h->AddPlacementAt({0, 0, 40});
       },
       1, 27, 5},
      {"merge",
       [](CMachHoleFeature* h) {
         const std::unique_ptr<CMachHoleFeature> other = Hole(kDrilled, {60, 0, 0});
         return CMachHoleFeature::MergeInto(other.get(), h);
       },
       2, -13, 65},
      {"extend", [](CMachHoleFeature* h) { return h->ExtendProfile({0, 0, 10}, 2, 30); }, 1, -20, 5},
      {"snap",
       [](CMachHoleFeature* h) {
         // Writing to the profile directly tells the hole nothing, so its caches would still hold
         // the old walls. Deleting the placement and adding it again clears them, and the chain
         // below fills them from the radius 5.05 before the snap has to drop them again.
         TraceForEachVertex(h->profile, [](TRACEVERTEX_t& v) {
           if (v.z == -10) v.x = 5.05;
         });
         // Everything built again from the unsnapped profile first.
         h->DeletePlacement(h->placements[0]);
         return h->AddPlacementAt({0, 0, 0}) && h->GetMesh(0.01) != nullptr &&
                h->GetOutlineTraces(0.01) != nullptr && h->GetPlacementWallMesh(0.01, h->placements[0]) != nullptr &&
                h->SnapProfileRadii(0.01) == 0;
       },
       1, -13, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hole = Hole(kDrilled, {0, 0, 0});
    // All three caches are filled before the change, since a cache that was never built would be
    // null afterwards anyway.
    ASSERT_NE(hole->GetMesh(0.01), nullptr);
    ASSERT_NE(hole->GetOutlineTraces(0.01), nullptr);
    ASSERT_NE(hole->GetPlacementWallMesh(0.01, hole->placements[0]), nullptr);
    ASSERT_TRUE(c.change(hole.get()));
    // The members are read directly here, because the getters would build new results and hide
    // whether the old ones were dropped.
    EXPECT_EQ(hole->meshCache, nullptr);
    EXPECT_EQ(hole->outlineCache, nullptr);
    ASSERT_EQ(hole->placements.size(), c.placements);
    BOX_t box{};
    ASSERT_EQ(hole->GetBox(0.01, nullptr, &box), 0);
    EXPECT_NEAR(box.minZ, c.deepest, 1e-5);
    EXPECT_NEAR(box.maxX, c.widest, 1e-5);
    EXPECT_EQ(TraceListCount(hole->GetOutlineTraces(0.01)), static_cast<int32_t>(2 * c.placements));
    // The walls of one placement follow a profile change too.
    BOX_t own{};
    const FRAME_t& frame = hole->placements[0]->frame;
    ASSERT_EQ(MeshGetBoxInFrame(&frame, hole->GetPlacementWallMesh(0.01, hole->placements[0]), &own), 0);
    EXPECT_NEAR(own.maxX, 5.0, 1e-9);
    // In the placement's own frame its top is at 0, so adding the origin's z gives the world
    // depth. For the placement inserted at -50 that is -13 - 50 = -63. The check works because the
    // first placement reaches the deepest point in all the cases.
    EXPECT_NEAR(own.minZ + frame.origin.z, c.deepest, 1e-9);
  }
}

// Walls kept for a placement are handed out only while it is listed with
// the frame they were built for.
TEST(MachHoleFeature, PlacementWallsFollowTheirPlacement) {
  const auto hole = Hole(kDrilled, {0, 0, 0});
  FEATUREPLACEMENT_t* placement = hole->placements[0];
  auto lowestZ = [](const MESH_t* mesh) {
    BOX_t box{};
    EXPECT_EQ(MeshGetBoxInFrame(nullptr, mesh, &box), 0);
    return box.minZ;
  };
  const MESH_t* walls = hole->GetPlacementWallMesh(0.01, placement);
  ASSERT_NE(walls, nullptr);
  EXPECT_NEAR(lowestZ(walls), -13, 1e-9);
  // The hole is not told of this move, so the kept walls have to be compared with the placement's
  // present frame. Built again, they reach down to 100 - 13 = 87.
  placement->frame.origin.z = 100;  // moved in place
  EXPECT_NEAR(lowestZ(hole->GetPlacementWallMesh(0.01, placement)), 87, 1e-9);

  // Freed and made again, at the same address or not: the new walls.
  for (int32_t round = 0; round < 4; ++round) {
    // A new placement may get the address of the one just freed, so the address alone can't tell
    // whether kept walls still belong to it. A different depth in each round makes old walls show
    // up.
    hole->DeletePlacement(hole->placements[0]);
    ASSERT_TRUE(hole->AddPlacementAt({0, 0, -10.0 * round}));
    EXPECT_NEAR(lowestZ(hole->GetPlacementWallMesh(0.01, hole->placements[0])), -13 - 10.0 * round, 1e-9);
  }
  // Not listed (taken out, or never here): none.
  FEATUREPLACEMENT_t* out = hole->placements[0];
  ASSERT_TRUE(hole->RemovePlacement(out));
  EXPECT_EQ(hole->GetPlacementWallMesh(0.01, out), nullptr);
  FeaturePlacementFree(&out);
  EXPECT_EQ(hole->GetPlacementWallMesh(0.01, nullptr), nullptr);
}

TEST(MachHoleFeature, WithoutProfileOrPlacements) {
  CMachHoleFeature bare;
  const auto hole = Hole(kDrilled, {0, 0, 5});
  CMachHoleFeature unplaced;
  unplaced.profile = ProfileOf(kDrilled);
  for (CMachHoleFeature* h : {&bare, &unplaced}) {
    double zBottom = 1, zTop = 2;
    EXPECT_EQ(h->GetZRange(nullptr, &zBottom, &zTop), ERR_NULL_OBJECT);
    // The outputs start with values no query here would give, so this shows that a failed call
    // leaves them as they were. The top point of 7s below serves the same purpose.
    EXPECT_EQ(zBottom, 1);
    EXPECT_EQ(h->GetSectionTraces(nullptr, 0), nullptr);
    EXPECT_EQ(h->GetCentrePoints(nullptr, 0), nullptr);
    EXPECT_EQ(h->GetMesh(0.01), nullptr);
    MESH_t* mesh = nullptr;
    EXPECT_EQ(h->BuildMesh(0.01, false, true, false, &mesh), ERR_BAD_ARGUMENT);
    EXPECT_EQ(mesh, nullptr);
    POINT3_t top{7, 7, 7};
    if (h->placements.empty()) {
      EXPECT_EQ(h->GetTopCentre(&top), ERR_NULL_OBJECT);
      EXPECT_EQ(top.x, 7);
      EXPECT_FALSE(CMachHoleFeature::MergeInto(h, hole.get()));
      EXPECT_FALSE(CMachHoleFeature::MergeInto(hole.get(), h));
      ARRAY_t* points = nullptr;
      EXPECT_EQ(h->GetPlacementPoints(&points), ERR_FAILED);
      EXPECT_EQ(points, nullptr);
      EXPECT_EQ(h->SortPlacements(), 0);
    }
  }
  // Without a profile the answer depends on the flag: the smallest radius is kNoRadius and the
  // largest is its negative. Callers have to test for both before they use the value.
  EXPECT_EQ(bare.RadiusAt(false, 0), CMachHoleFeature::kNoRadius);
  EXPECT_EQ(bare.RadiusAt(true, 0), -CMachHoleFeature::kNoRadius);
  EXPECT_EQ(bare.GetMinRadiusBetween(0, -1), DBL_MAX);
  EXPECT_TRUE(bare.GetDepthLevels().empty());
  EXPECT_EQ(bare.GetSegment(0), nullptr);
  EXPECT_FALSE(bare.HasSimilarProfile(hole->profile));
  EXPECT_FALSE(hole->HasSimilarProfile(nullptr));
  EXPECT_FALSE(hole->HasEqualProfile(nullptr));
  EXPECT_FALSE(hole->ProfileMatchesShifted(1e-6, {0, 0, 0}, nullptr));
  EXPECT_FALSE(bare.ExtendProfile({0, 0, 10}, 1, 1));
  double z1 = 0, r0 = 0, r1 = 0, degrees = 0;
  EXPECT_FALSE(bare.GetTopChamfer(0.001, &z1, &r0, &r1));
  EXPECT_FALSE(bare.GetTopChamferAngle(0.001, &degrees));

  // Null outputs.
  EXPECT_EQ(hole->BuildMesh(0.01, false, true, false, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(hole->GetTopCentre(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(hole->GetPlacementPoints(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(hole->GetZRange(nullptr, nullptr, nullptr), ERR_BAD_ARGUMENT);
  // The vector starts with two entries, so finding it empty shows that the function clears its
  // output even when it fails.
  std::vector<HOLESEGMENT_t> segments(2);
  EXPECT_EQ(HoleProfileSegments(nullptr, &segments), ERR_BAD_ARGUMENT);
  EXPECT_TRUE(segments.empty());
  std::vector<double> levels{1};
  EXPECT_EQ(HoleProfileLevels(nullptr, &levels), ERR_BAD_ARGUMENT);
  EXPECT_TRUE(levels.empty());
  MESH_t* none = nullptr;
  EXPECT_EQ(HoleSweepWallMesh(nullptr, 0.1, hole->placements[0], {0, 0, 0}, &none), ERR_BAD_ARGUMENT);
  EXPECT_EQ(HoleSweepWallMesh(hole->profile, 0.1, hole->placements[0], {0, 0, 0}, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(none, nullptr);
}

TEST(MachHoleFeature, ShortWritesFail) {
  const auto hole = Hole(kDrilled, {10, 20, 5});
  const std::string written = BytesWritten([&](FILE* file) { return hole->Write(file); });
  for (size_t capacity = 0; capacity < written.size(); capacity += 37) {
    // The capacity is below the full size of the record in all rounds, so the write must run out
    // of room. With a null file, Write goes to this memory archive while it is in scope.
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(hole->Write(nullptr), ERR_BINARY_WRITE) << capacity;
  }
}


// The flat sections close the hole: at the top of every placement, in its
// own plane, and at the bottom unless the hole ends in a point.
TEST(MachHoleFeature, TopAndVolumeMeshes) {
  const double tol = 0.01;
  auto discArea = [&](double r) {
    // The inscribed polygon of the stroked circle lies within tol of it.
    return std::make_pair(MATH_PI * (r - tol) * (r - tol), MATH_PI * r * r);
  };
  // A straight hole along a tilted axis, radius 4 and 12 deep.
  const POINT3_t top{3, -2, 7};
  const POINT3_t direction{0, 0.6, 0.8};
  CMachHoleFeature straight(top, direction, 4.0, 12.0);
  // This refers to the frame inside the hole's placement, so the placement has to stay in place
  // while the loop measures meshes in it.
  const FRAME_t& frame = straight.placements[0]->frame;
  struct Case {
    const char* what;
    bool volume;
    double minZ;  // in the placement's frame
    double areaLow, areaHigh;
  };
  const auto [disc4Low, disc4High] = discArea(4);
  const double wall = MATH_TWO_PI * 4 * 12;
  for (const Case& c : {Case{"top", false, 0, disc4Low, disc4High},
                        Case{"volume", true, -12, wall * (1 - tol / 4) + 2 * disc4Low, wall + 2 * disc4High}}) {
    SCOPED_TRACE(c.what);
    MESH_t* made = nullptr;
    ASSERT_EQ(c.volume ? straight.GetVolumeMesh(tol, &made) : straight.GetTopMesh(tol, &made), 0);
    // GetTopMesh and GetVolumeMesh hand their mesh to the caller, who has to free it, unlike
    // GetMesh, whose result stays with the hole.
    const MeshPtr mesh(made);
    BOX_t box{};
    ASSERT_EQ(MeshGetBoxInFrame(&frame, mesh.get(), &box), 0);
    EXPECT_NEAR(box.maxZ, 0.0, 1e-5);
    EXPECT_NEAR(box.minZ, c.minZ, 1e-5);
    EXPECT_NEAR(box.maxX, 4.0, 1e-5);
    EXPECT_GT(box.minX, -4.0 - 1e-5);
    const double area = MeshArea(mesh.get());
    EXPECT_GT(area, c.areaLow);
    EXPECT_LT(area, c.areaHigh);
  }

  // The counterbored hole: three tops of radius 8, no bottom at the tip;
  // the tilted top in its own plane.
  const std::unique_ptr<CMachHoleFeature> hole(CounterboredHole());
  ASSERT_NE(hole, nullptr);
  MESH_t* made = nullptr;
  ASSERT_EQ(hole->GetTopMesh(tol, &made), 0);
  const MeshPtr tops(made);
  const auto [disc8Low, disc8High] = discArea(8);
  EXPECT_GT(MeshArea(tops.get()), 3 * disc8Low);
  EXPECT_LT(MeshArea(tops.get()), 3 * disc8High);
  int32_t inTiltedPlane = 0;
  for (int32_t i = 0; i < tops->vertexCount; ++i) {
    const MESHVERTEX_t& v = tops->vertices[i];
    const POINT3_t d = MathSub({v.x, v.y, v.z}, kTiltedHoleFrame.origin);
    // The tilted top has radius 8 and the other tops are more than 60 away, so a distance under 9
    // picks out its vertices alone. The count afterwards makes sure that the check of the plane
    // was run on some.
    if (MathLength(d) < 9.0) {
      EXPECT_NEAR(MathDot(d, kTiltedHoleFrame.zAxis), 0.0, 1e-5);
      ++inTiltedPlane;
    }
  }
  EXPECT_GT(inTiltedPlane, 3);
  made = nullptr;
  ASSERT_EQ(hole->GetVolumeMesh(tol, &made), 0);
  const MeshPtr volume(made);
  // The volume is the walls plus the three tops. The holes end in a point, so there is no bottom
  // to add.
  EXPECT_NEAR(MeshArea(volume.get()), MeshArea(hole->GetMesh(tol)) + MeshArea(tops.get()), 1e-3);
  EXPECT_GT(MeshTwoSidedEdges(volume.get()), MeshLiveTriangles(hole->GetMesh(tol))) << "welded";

  // Chord angles of 0 and not a number: walls without triangles.
  for (const double noSector : {0.0, 17.0}) {
    made = nullptr;
    ASSERT_EQ(hole->BuildMesh(noSector, false, true, false, &made), 0) << noSector;
    const MeshPtr none(made);
    EXPECT_EQ(MeshLiveTriangles(none.get()), 0);
    // The hole already holds walls for another tolerance, and those have triangles. An empty
    // result here shows that GetMesh builds again and does not return them.
    ASSERT_NE(hole->GetMesh(noSector), nullptr);
    EXPECT_EQ(MeshLiveTriangles(hole->GetMesh(noSector)), 0);
  }

  // Missing pieces and outputs.
  CMachHoleFeature bare;
  for (CMachHoleFeature* h : {&bare, hole.get()}) {
    // The hole without a profile gets a valid output and the complete hole gets a null one, so
    // each failure has a single cause.
    MESH_t** out = h == &bare ? &made : nullptr;
    made = nullptr;
    EXPECT_EQ(h->GetTopMesh(tol, out), ERR_BAD_ARGUMENT);
    EXPECT_EQ(h->GetVolumeMesh(tol, out), ERR_BAD_ARGUMENT);
    EXPECT_EQ(made, nullptr);
  }
}


// A hole of another record version inside a tree: it is written back as it
// was read, and the items after it stay in place.
TEST(MachHoleFeature, AnotherVersionWritesBackAsRead) {
  const ScopedTestFeatureType type;
  CTestMachFeature parent;
  parent.depth = 2.5;
  auto* child = new CMachHoleFeature();
  child->profile = ProfileOf(kDrilled);
  child->recordVersion = 2;
  ASSERT_TRUE(parent.AddChild(child));
  const std::string written = BytesWritten([&](FILE* file) { return MachFeatureWrite(file, &parent); });
  CMachFeature* read = nullptr;
  ASSERT_EQ(ReadFromBytes(written, [&](FILE* file) { return MachFeatureRead(file, &read); }), 0);
  std::unique_ptr<CMachFeature> back(read);
  EXPECT_EQ(static_cast<CTestMachFeature*>(back.get())->depth, 2.5);
  ASSERT_EQ(back->children.size(), 1u);
  EXPECT_EQ(back->children[0]->recordVersion, 2);
  // With the parent's stamp made equal, the last comparison covers the whole tree, including the
  // version 2 child. A child record read at the wrong length would show up there as different
  // bytes.
  back->stamp = parent.stamp;
  EXPECT_EQ(BytesWritten([&](FILE* file) { return MachFeatureWrite(file, back.get()); }), written);
}

}  // namespace
