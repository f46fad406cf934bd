#include "machholefeature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dpath.h"
#include "error.h"
#include "machfeaturereadwritehelper.h"
#include "mesh_fixture.h"
#include "record_bytes.h"
#include "ring.h"
#include "scratch_dir.h"
#include "trace.h"
#include "tracemeasure.h"

namespace {

constexpr FRAME_t kWorld{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

TRACE_t* ProfileOf(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& point : points) EXPECT_EQ(TraceAppendPoint(&point, &trace), 0);
  return trace;
}

// A hole of the profile at the origin (world axes): the profile is given as
// the hole's own, so it is moved by the origin first.
std::unique_ptr<CMachHoleFeature> Hole(const std::vector<POINT3_t>& profile, const POINT3_t& origin) {
  std::vector<POINT3_t> shifted;
  for (const POINT3_t& p : profile) shifted.push_back(MathAdd(p, origin));
  return std::make_unique<CMachHoleFeature>(ProfileOf(shifted), kWorld, origin);
}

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
  const Case cases[] = {{false, -5, 5}, {false, -11.5, 2.5}, {false, 3, 5}, {true, -20, 0}, {false, -10, 5}};
  for (const Case& c : cases) EXPECT_NEAR(hole->RadiusAt(c.largest, c.z), c.radius, 1e-12) << c.z;
  EXPECT_DOUBLE_EQ(hole->GetTopRadius(), 5.0);
  EXPECT_DOUBLE_EQ(hole->GetBottomRadius(), 0.0);
  EXPECT_EQ(hole->GetDepthLevels(), (std::vector<double>{0, -10, -13}));
  EXPECT_NEAR(hole->GetMinRadiusBetween(-2, -12), 5.0 / 3, 1e-4);
  EXPECT_DOUBLE_EQ(hole->GetMinRadiusBetween(-2, -8), 5.0);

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

  TraceListPtr sections(hole->GetSectionTraces(nullptr, 4));
  ASSERT_NE(sections, nullptr);
  EXPECT_EQ(TraceListCount(sections.get()), 1);
  BOX_t box{};
  TraceGetBox(sections->trace, &box);
  EXPECT_NEAR(box.maxX - box.minX, 10.0, 1e-9) << "radius 5 (z clamped to the top for the radius)";
  EXPECT_NEAR(box.minZ, 1.0, 1e-12) << "4 below the top";
}

TEST(MachHoleFeature, TopChamferAndSnappedRadii) {
  const auto chamfered = Hole({{6, 0, 0}, {5, 0, -1}, {5, 0, -10}}, {0, 0, 0});
  EXPECT_TRUE(chamfered->HasTopChamfer(0.001));
  double degrees = 0;
  ASSERT_TRUE(chamfered->GetTopChamferAngle(0.001, &degrees));
  EXPECT_NEAR(degrees, -45.0, 1e-12);
  EXPECT_FALSE(Hole(kDrilled, {0, 0, 0})->HasTopChamfer(0.001));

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
  EXPECT_NEAR(MathDot(axis, direction), 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(hole.GetHoleDepth(), 12.0);

  TraceListPtr points(hole.GetCentrePoints(nullptr, 0));
  ASSERT_NE(points, nullptr);
  const POINT3_t first = TraceVertexPoint(static_cast<TRACEVERTEX_t*>(RingGetAt(points->trace, 0)));
  EXPECT_TRUE(MathPointsEqualTol(&first, &top, 1e-12));
  TraceListPtr sections(hole.GetSectionTraces(nullptr, 0));
  ASSERT_NE(sections, nullptr);
  TraceForEachVertex(sections->trace, [&](const TRACEVERTEX_t& v) {
    EXPECT_NEAR(MathDistance(TraceVertexPoint(&v), top), 4.0, 1e-9);
  });
  ARRAY_t* made = nullptr;
  ASSERT_EQ(hole.GetPlacementPoints(&made), 0);
  const ArrayPtr placementPoints(made);
  const auto* drill = static_cast<const DRILLPOINT_t*>(placementPoints->data);
  EXPECT_TRUE(MathPointsEqualTol(&drill[0].position, &top, 1e-12));
  EXPECT_EQ(drill[0].placement, hole.placements[0]);
}

TEST(MachHoleFeature, WallsFollowThePlacements) {
  const auto hole = Hole(kDrilled, {0, 0, 0});
  MESH_t* walls = hole->GetMesh(0.01);
  ASSERT_NE(walls, nullptr);
  const int32_t single = MeshLiveTriangles(walls);
  // n sectors of two triangles per profile edge.
  const int32_t sectors = static_cast<int32_t>(MATH_TWO_PI / std::acos(1.0 - 0.01 / 5.0));
  EXPECT_EQ(single, sectors * 2 * 2);
  EXPECT_EQ(hole->GetMesh(0.01), walls);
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
  EXPECT_EQ(hole->GetPlacementWallMesh(0.5, second), placementWalls);
  EXPECT_EQ(MeshLiveTriangles(placementWalls), single);

  // Tolerances that give no sector: no triangles.
  for (const double tol : {0.0, 11.0}) {
    MESH_t* none = nullptr;
    const double chord = std::acos(1.0 - tol / 5.0);
    ASSERT_EQ(HoleSweepWallMesh(hole->profile, chord, hole->placements[0], {0, 0, 0}, &none), 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(MeshLiveTriangles(none), 0);
    (void)MeshFree(&none);
  }
}

TEST(MachHoleFeature, MergeNeedsTheSameAxisTopAndProfile) {
  struct Case {
    double topZ;
    bool merged;
  };
  for (const Case& c : {Case{5.0000005, true}, Case{5.1, false}}) {
    SCOPED_TRACE(c.topZ);
    const auto into = Hole(kDrilled, {0, 0, 5});
    const auto from = Hole(kDrilled, {30, 0, c.topZ});
    ASSERT_TRUE(from->AddPlacementAt({40, 0, c.topZ}));
    EXPECT_EQ(CMachHoleFeature::MergeInto(from.get(), into.get()), c.merged);
    EXPECT_EQ(into->placements.size(), c.merged ? 3u : 1u);
    EXPECT_EQ(from->placements.size(), c.merged ? 0u : 2u);
    if (c.merged) {
      EXPECT_EQ(into->placements[2]->owner, into.get());
    }
  }
  const auto other = Hole({{5, 0, 0}, {5, 0, -9}, {0, 0, -12}}, {0, 0, 0});
  const auto hole = Hole(kDrilled, {0, 0, 0});
  EXPECT_FALSE(CMachHoleFeature::MergeInto(other.get(), hole.get()));
  EXPECT_TRUE(hole->HasSimilarProfile(other->profile)) << "three levels each, both first segments straight";
  EXPECT_FALSE(hole->HasEqualProfile(other->profile));
}

TEST(MachHoleFeature, SortPlacementsFromTheLowerRight) {
  const auto hole = Hole(kDrilled, {0, 0, 0});
  ASSERT_TRUE(hole->AddPlacementAt({10, 0, 0}));
  ASSERT_TRUE(hole->AddPlacementAt({10, 8, 0}));
  const int32_t stamp = hole->stamp;
  ASSERT_EQ(hole->SortPlacements(), 0);
  EXPECT_NE(hole->stamp, stamp);
  std::vector<double> xs, ys;
  for (const FEATUREPLACEMENT_t* placement : hole->placements) {
    xs.push_back(placement->frame.origin.x);
    ys.push_back(placement->frame.origin.y);
  }
  EXPECT_EQ(xs, (std::vector<double>{10, 10, 0}));
  EXPECT_EQ(ys, (std::vector<double>{0, 8, 0}));
}

TEST(MachHoleFeature, RecordIsTheScriptMadeOne) {
  const auto hole = Hole({{6, 0, 0}, {5, 0, -1}, {5, 0, -10}, {0, 0, -13}}, {0, 0, 0});
  ASSERT_TRUE(hole->AddPlacementAt({20, 10, 0}));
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
  readHole->stamp = hole->stamp;
  EXPECT_EQ(BytesWritten([&](FILE* file) { return MachFeatureWrite(file, readHole); }), written);

  // A later hole version after the base record: the version only, no profile.
  CMachHoleFeature bare;
  std::string base = BytesWritten([&](FILE* file) { return bare.CMachFeature::Write(file); });
  std::string record;
  PutInt32(record, MACHFEAT_HOLE);
  record += base;
  PutInt32(record, 2);
  PutInt32(record, 1);
  read = nullptr;
  ASSERT_EQ(ReadFromBytes(record, [&](FILE* file) { return MachFeatureRead(file, &read); }), 0);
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

}  // namespace
