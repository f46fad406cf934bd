/*
 * Checks a silhouette feature, built from a trace list, a depth and an axis, for its boundary, Z
 * range, outline, mesh and binary record, and a complex feature for the range it derives from its
 * children. The silhouette tests list the hole ahead of the outer loop, so picking the first trace
 * would give a wrong result. The record test goes both ways against a stored file: writing must
 * reproduce its bytes, and so must reading it and writing it again. Failing calls are checked for
 * their status and for leaving the caller's pointer alone.
 */
#include "machsilhouettefeature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "machcomplexfeature.h"
#include "machfeature_fixture.h"
#include "machfeaturereadwritehelper.h"
#include "mesh.h"
#include "record_bytes.h"
#include "scratch_dir.h"
#include "trace_fixture.h"
#include "tracemeasure.h"

namespace {

using Points = std::vector<POINT3_t>;
constexpr POINT3_t kUp{0, 0, 1};

// A closed ring of five points, the first repeated at the end, counter-clockwise seen from above
// when x0 < x1 and y0 < y1.
Points Square(double x0, double y0, double x1, double y1, double z) {
  return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}};
}

// A hole listed before its outer loop, the outer loop clockwise.
TRACELISTNODE_t* HoleFirst() {
  Points outer = Square(0, 0, 20, 20, 0);
  // The ring stays closed when reversed, because its first and last points are equal.
  std::reverse(outer.begin(), outer.end());
  return TraceListFromTraces({TraceFromPoints(Square(2, 2, 4, 4, 0)), TraceFromPoints(outer)});
}

std::string Golden(const char* name) { return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/" + name); }

std::string Framed(CMachFeature* feature) {
  return BytesWritten([&](FILE* file) { return MachFeatureWrite(file, feature); });
}

TEST(CMachSilhouetteFeature, BoundaryRangeOutlineAndMesh) {
  CMachSilhouetteFeature silhouette(HoleFirst(), 5.0, kUp);
  TRACE_t* boundary = nullptr;
  ASSERT_EQ(silhouette.GetBoundary(nullptr, &boundary), 0);
  const TracePtr held(boundary);
  BOX_t box{};
  TraceGetBox(boundary, &box);
  // The hole is 2 wide and the outer loop 20, so the width tells which of the two came back.
  EXPECT_NEAR(box.maxX - box.minX, 20, 1e-9);
  int32_t orientation = 0;
  ASSERT_EQ(TraceGetOrientation(boundary, &orientation), 0);
  EXPECT_EQ(orientation, 1);

  double bottom = 0, top = 0;
  ASSERT_EQ(silhouette.GetZRange(nullptr, &bottom, &top), 0);
  // The traces lie at the top and the depth goes down against the axis: 0 - 5 = -5.
  EXPECT_EQ(bottom, -5.0);
  EXPECT_EQ(top, 0.0);

  // The outline replaces whatever the cache held.
  silhouette.outlineCache = TraceListFromTraces({TraceFromPoints(Square(0, 0, 1, 1, 9))});
  ASSERT_EQ(silhouette.BuildOutline(0.1), 0);
  // Two traces, but not one per input loop: the first starts at the top, z 0, the second at the
  // bottom, z -5.
  ASSERT_EQ(TraceListCount(silhouette.outlineCache), 2);
  EXPECT_EQ(TracePositions(silhouette.outlineCache->trace)[0].z, 0.0);
  EXPECT_EQ(TracePositions(static_cast<TRACELISTNODE_t*>(silhouette.outlineCache->next)->trace)[0].z, -5.0);

  const MESH_t* mesh = silhouette.GetMesh(0.1);
  ASSERT_NE(mesh, nullptr);
  // Eight fits two triangles for each of the four sides of the outer loop; a floor or the walls of
  // the hole would add more.
  EXPECT_EQ(mesh->triangleCount, 8);
  ASSERT_EQ(MeshGetBoxInFrame(nullptr, mesh, &box), 0);
  EXPECT_NEAR(box.minZ, -5, 1e-6);
  EXPECT_NEAR(box.maxZ, 0, 1e-6);
}

TEST(CMachSilhouetteFeature, NoTraces) {
  CMachSilhouetteFeature silhouette;
  // The address 1 is a marker that is compared but not dereferenced; it shows that the failing
  // call did not write to the pointer.
  TRACE_t* boundary = reinterpret_cast<TRACE_t*>(1);
  EXPECT_EQ(silhouette.GetBoundary(nullptr, &boundary), ERR_NULL_OBJECT);
  EXPECT_EQ(boundary, reinterpret_cast<TRACE_t*>(1));
  // The feature has no traces here either, so a null result pointer is reported ahead of the
  // missing geometry.
  EXPECT_EQ(silhouette.GetBoundary(nullptr, nullptr), ERR_BAD_ARGUMENT);
  double bottom = 0, top = 0;
  EXPECT_EQ(silhouette.GetZRange(nullptr, &bottom, &top), ERR_NULL_OBJECT);
  EXPECT_EQ(silhouette.GetMesh(0.1), nullptr);
  EXPECT_EQ(silhouette.BuildOutline(0.1), ERR_NULL_OBJECT);
}

TEST(CMachSilhouetteFeature, Records) {
  Points outer = Square(0, 0, 20, 20, 0);
  CMachSilhouetteFeature silhouette(
      TraceListFromTraces({TraceFromPoints(Square(2, 2, 4, 4, 0)), TraceFromPoints(outer)}), 5.0, kUp);
  const std::u16string name = u"Umriss";
  std::copy(name.begin(), name.end(), silhouette.name);
  silhouette.stamp = 65;
  silhouette.id = kFeatureGuidB;
  const std::string golden = Golden("silhouette_v1.bin");
  EXPECT_EQ(Framed(&silhouette), golden);
  CMachFeature* read = nullptr;
  ASSERT_EQ(ReadFromPipe(golden, [&](FILE* file) { return MachFeatureRead(file, &read); }), 0);
  const std::unique_ptr<CMachFeature> back(read);
  EXPECT_EQ(Framed(back.get()), golden);
  read = nullptr;
  // The type takes the first four bytes of the record and the class version the next four, so this
  // changes the version alone.
  EXPECT_EQ(ReadFromBytes(WithInt32At(golden, 4, 2), [&](FILE* file) { return MachFeatureRead(file, &read); }),
            ERR_FAILED);
  for (size_t cut = 0; cut < golden.size(); cut += 29) {
    EXPECT_EQ(ReadFromBytes(golden.substr(0, cut), [&](FILE* file) { return MachFeatureRead(file, &read); }),
              ERR_BINARY_READ)
        << cut;
  }
  EXPECT_EQ(read, nullptr);
  // A silhouette of version 2 is refused on writing after the version int.
  silhouette.recordVersion = 2;
  int32_t status = 0;
  // The explicit length of 4 is needed because the literal contains zero bytes, at which a plain
  // string would stop.
  EXPECT_EQ(BytesWritten([&](FILE* file) { return silhouette.Write(file); }, &status), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(status, ERR_FAILED);
}

// A complex feature over test features with given ranges.
class CTestComplexFeature : public CMachComplexFeature {
 public:
  int32_t GetType() const override { return MACHFEAT_STEPPED_POCKET; }
  void CollectAll(MachFeatureList& all) override {}
  void GetSubFeatures(MachFeatureList& features) override {
    // Appends without clearing, so the range is computed over whatever AddChild put into the list.
    features.insert(features.end(), children.begin(), children.end());
  }
};

TEST(CMachComplexFeature, RangeIsTheUnionOfTheSubFeatures) {
  CTestComplexFeature complex;
  struct Part {
    bool hasRange;
    double bottom, top;
  };
  for (const Part& part : {Part{true, -5, 0}, Part{true, -12, -5}}) {
    auto* feature = new CTestMachFeature();
    feature->hasZRange = part.hasRange;
    feature->zBottom = part.bottom;
    feature->zTop = part.top;
    ASSERT_TRUE(complex.AddChild(feature));
  }
  double bottom = 0, top = 0;
  ASSERT_EQ(complex.GetZRange(nullptr, &bottom, &top), 0);
  // The lower of -5 and -12 and the higher of 0 and -5; the depth is then 0 - (-12) = 12.
  EXPECT_EQ(bottom, -12.0);
  EXPECT_EQ(top, 0.0);
  EXPECT_EQ(complex.GetDepth(), 12.0);
  // A failing sub-feature is passed on.
  ASSERT_TRUE(complex.AddChild(new CTestMachFeature()));
  EXPECT_LT(complex.GetZRange(nullptr, &bottom, &top), 0);
  // GetDepth has no status to return, so a failed range shows as depth 0.
  EXPECT_EQ(complex.GetDepth(), 0.0);
}

}  // namespace
