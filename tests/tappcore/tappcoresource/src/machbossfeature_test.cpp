/*
 * Checks a boss feature, an outline raised by a depth along an axis, as a square, as a circle and
 * as a binary record. The first two tests follow the outline through height range, outline list,
 * wall mesh and cylinder check. The last compares the written bytes with a golden file and reads
 * them back, then spoils the version, the length and the room for writing in turn to pin the error
 * each one gives.
 */
#include "machbossfeature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "machfeature_fixture.h"
#include "machfeaturereadwritehelper.h"
#include "mesh.h"
#include "record_bytes.h"
#include "scratch_dir.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "tracemeasure.h"

namespace {

using Points = std::vector<POINT3_t>;
constexpr POINT3_t kUp{0, 0, 1};

Points Square(double x0, double y0, double x1, double y1, double z) {
  return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}};
}

std::string Golden(const char* name) { return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/" + name); }

std::string Framed(CMachFeature* feature) {
  return BytesWritten([&](FILE* file) { return MachFeatureWrite(file, feature); });
}

TEST(CMachBossFeature, SquareBoss) {
  // Given clockwise: the base copy stays as given, the top runs counter-clockwise.
  Points clockwise = Square(0, 0, 4, 4, 2);
  std::reverse(clockwise.begin(), clockwise.end());
  CMachBossFeature boss(TraceFromPoints(clockwise), 10.0, kUp);
  double bottom = 0, top = 0;
  ASSERT_EQ(boss.GetZRange(nullptr, &bottom, &top), 0);
  EXPECT_EQ(bottom, 2.0);
  EXPECT_EQ(top, 12.0);
  EXPECT_EQ(boss.GetDepth(), 10.0);
  const FRAME_t raised{{0, 0, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ASSERT_EQ(boss.GetZRange(&raised, &bottom, &top), 0);
  // Heights are measured from the frame's origin: the base at z 2 seen from z 5 gives 2 - 5 = -3.
  EXPECT_EQ(bottom, -3.0);

  TRACELISTNODE_t* outlines = boss.GetOutlineTraces(0.1);
  ASSERT_EQ(TraceListCount(outlines), 2);
  ExpectTracePositionsEqual(TracePositions(outlines->trace), clockwise);
  const TRACE_t* lid = static_cast<TRACELISTNODE_t*>(outlines->next)->trace;
  int32_t orientation = 0;
  ASSERT_EQ(TraceGetOrientation(lid, &orientation), 0);
  EXPECT_EQ(orientation, 1);
  EXPECT_EQ(TracePositions(lid)[0].z, 12.0);

  const MESH_t* mesh = boss.GetMesh(0.1);
  ASSERT_NE(mesh, nullptr);
  // Four sides at two triangles each make 8; a lid or a floor would add to the count.
  EXPECT_EQ(mesh->triangleCount, 8);  // walls only
  // A coarser tolerance still returns the same pointer, so the mesh from the first call is kept
  // and a later tolerance has no effect on it.
  EXPECT_EQ(boss.GetMesh(1.0), mesh);
  EXPECT_FALSE(boss.IsCylindrical(0.01, nullptr, nullptr));
  EXPECT_EQ(boss.GetTopOutline(nullptr, nullptr), ERR_BAD_ARGUMENT);

  CMachBossFeature empty;
  EXPECT_EQ(empty.GetZRange(nullptr, &bottom, &top), ERR_NULL_OBJECT);
  EXPECT_EQ(empty.GetMesh(0.1), nullptr);
  EXPECT_EQ(empty.GetDepth(), 0.0);
}

TEST(CMachBossFeature, RoundBossIsCylindrical) {
  TRACE_t* circle = nullptr;
  const POINT3_t centre{1, 2, 3};
  // This serves as a direction from the centre, not as a point on the circle: as a point it would
  // lie about 3.6 from the centre, not 4.
  const POINT3_t start{1, 0, 0};
  ASSERT_EQ(TraceCreateCircle(&centre, 4.0, &start, &kUp, &circle), 0);
  CMachBossFeature boss(circle, 6.0, kUp);
  double radius = 0, height = 0;
  ASSERT_TRUE(boss.IsCylindrical(0.01, &radius, &height));
  EXPECT_NEAR(radius, 4.0, 1e-9);
  EXPECT_EQ(height, 6.0);
  const MESH_t* mesh = boss.GetMesh(0.01);
  ASSERT_NE(mesh, nullptr);
  // Four flat sides give 8 triangles, so a higher count shows that the circle was split into more
  // than four chords.
  EXPECT_GT(mesh->triangleCount, 8);
}

TEST(CMachBossFeature, Records) {
  CMachBossFeature boss(TraceFromPoints(Square(0, 0, 4, 4, 2)), 10.0, kUp);
  const std::u16string name = u"Zapfen";
  std::copy(name.begin(), name.end(), boss.name);
  boss.stamp = 63;
  boss.id = kFeatureGuidC;
  const std::string golden = Golden("boss_v1.bin");
  EXPECT_EQ(Framed(&boss), golden);
  CMachFeature* read = nullptr;
  ASSERT_EQ(ReadFromPipe(golden, [&](FILE* file) { return MachFeatureRead(file, &read); }), 0);
  const std::unique_ptr<CMachFeature> back(read);
  EXPECT_EQ(Framed(back.get()), golden);

  // A boss of version 2: -1 after the version int, no feature handed out.
  read = nullptr;
  EXPECT_EQ(ReadFromBytes(WithInt32At(golden, 4, 2), [&](FILE* file) { return MachFeatureRead(file, &read); }),
            ERR_FAILED);
  EXPECT_EQ(read, nullptr);
  for (size_t cut = 0; cut < golden.size(); cut += 31) {
    EXPECT_EQ(ReadFromBytes(golden.substr(0, cut), [&](FILE* file) { return MachFeatureRead(file, &read); }),
              ERR_BINARY_READ)
        << cut;
  }
  for (size_t capacity = 0; capacity < golden.size(); capacity += 37) {
    // With an archive in scope a null file is accepted and the bytes go to the archive. Each
    // capacity tried is smaller than the record, so the write must run out of room and say so,
    // wherever in the record that happens. A new archive for each pass keeps the passes
    // independent.
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(MachFeatureWrite(nullptr, &boss), ERR_BINARY_WRITE) << capacity;
  }
}

}  // namespace
