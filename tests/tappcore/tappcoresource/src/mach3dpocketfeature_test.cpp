/*
 * Checks a 3D pocket feature built from a closed square trace, first through its measures and top
 * mesh, then through its binary records. The record test reads golden files through
 * MachFeatureRead, which hands out a feature by pointer, and writes them back through
 * MachFeatureWrite for a byte-for-byte comparison. One golden record is also rebuilt from scratch
 * in memory, so that writing is pinned without relying on reading.
 */
#include "mach3dpocketfeature.h"

#include <gtest/gtest.h>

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

namespace {

constexpr POINT3_t kUp{0, 0, 1};

std::vector<POINT3_t> Top() { return {{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, {0, 20, 0}, {0, 0, 0}}; }

std::string Golden(const char* name) { return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/" + name); }

std::string Framed(CMachFeature* feature) {
  return BytesWritten([&](FILE* file) { return MachFeatureWrite(file, feature); });
}

TEST(CMach3DPocketFeature, RangeAndMeshes) {
  CMach3DPocketFeature pocket(TraceFromPoints(Top()), nullptr, kUp, true);
  // The odd start values show that a failed call leaves bottom as it was; a start value of 0 could
  // not be told apart from a written 0.
  double bottom = 7, top = 8;
  EXPECT_EQ(pocket.GetZRange(nullptr, &bottom, &top), ERR_FAILED);
  EXPECT_EQ(bottom, 7.0);
  EXPECT_EQ(pocket.GetDepth(), 0.0);
  BOX_t box{};
  EXPECT_EQ(pocket.GetBox(0.1, nullptr, &box), ERR_NULL_OBJECT);
  MESH_t* mesh = nullptr;
  ASSERT_EQ(pocket.GetTopMesh(0.1, &mesh), 0);
  const MeshPtr held(mesh);
  BOX_t cap{};
  ASSERT_EQ(MeshGetBoxInFrame(nullptr, mesh, &cap), 0);
  EXPECT_NEAR(cap.maxX - cap.minX, 20, 1e-6);
  EXPECT_NEAR(cap.maxY - cap.minY, 20, 1e-6);
  EXPECT_NEAR(cap.maxZ - cap.minZ, 0, 1e-6);
  EXPECT_EQ(pocket.GetTopMesh(0.1, nullptr), ERR_BAD_ARGUMENT);
  CMach3DPocketFeature empty;
  EXPECT_EQ(empty.GetTopMesh(0.1, &mesh), ERR_NULL_OBJECT);
}

TEST(CMach3DPocketFeature, Records) {
  // Both versions read back and are written in their own layout.
  for (const char* file : {"pocket3d_v2.bin", "pocket3d_v1.bin"}) {
    SCOPED_TRACE(file);
    const std::string golden = Golden(file);
    CMachFeature* read = nullptr;
    ASSERT_EQ(ReadFromBytes(golden, [&](FILE* f) { return MachFeatureRead(f, &read); }), 0);
    const std::unique_ptr<CMachFeature> back(read);
    EXPECT_EQ(Framed(back.get()), golden);
    for (size_t cut = 0; cut < golden.size(); cut += 23) {
      // back owns the feature read above, so the pointer is cleared first; otherwise the null
      // check below would see the old address.
      read = nullptr;
      EXPECT_EQ(ReadFromBytes(golden.substr(0, cut), [&](FILE* f) { return MachFeatureRead(f, &read); }),
                ERR_BINARY_READ)
          << cut;
      EXPECT_EQ(read, nullptr);
    }
  }
  CMach3DPocketFeature pocket(TraceFromPoints(Top()), new CMachFeature3DBoundary(), kUp, true);
  const std::u16string name = u"Mulde";
  std::copy(name.begin(), name.end(), pocket.name);
  pocket.stamp = 64;
  pocket.id = kFeatureGuidA;
  ASSERT_EQ(pocket.boundary->AddPart(new CMachFeatureFaceBoundaryPart(7, 1)), 0);
  ASSERT_EQ(pocket.boundary->AddPart(new CMachFeatureMeshBoundaryPart(nullptr, 5)), 0);
  EXPECT_EQ(Framed(&pocket), Golden("pocket3d_v2.bin"));

  const std::string golden = Golden("pocket3d_v2.bin");
  CMachFeature* read = nullptr;
  // A framed record has four bytes ahead of the version int, hence offset 4; Write below, called
  // without the frame, starts with the version itself.
  EXPECT_EQ(ReadFromBytes(WithInt32At(golden, 4, 3), [&](FILE* f) { return MachFeatureRead(f, &read); }), ERR_FAILED);
  EXPECT_EQ(read, nullptr);
  // A version it cannot write: -1 after the version int.
  pocket.recordVersion = 3;
  int32_t status = 0;
  // The length 4 is needed because the literal holds zero bytes; without it the string would end
  // after the first byte.
  EXPECT_EQ(BytesWritten([&](FILE* file) { return pocket.Write(file); }, &status), std::string("\x03\0\0\0", 4));
  EXPECT_EQ(status, ERR_FAILED);
}

}  // namespace
