/*
 * Checks the binary record of a 3D boundary against a stored golden record, reads it back into
 * typed parts, and pins the status of damaged or null input. A record holds a version, a part
 * count and then the parts, each opening with the kind that picks its class. Write and Read work
 * on a FILE*, so the lambdas let the byte helpers turn a stream into a string and back.
 */
#include "machfeature3dboundary.h"

#include <gtest/gtest.h>

#include <string>

#include "error.h"
#include "mesh_fixture.h"
#include "record_bytes.h"
#include "scratch_dir.h"

namespace {

std::string Golden() { return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/boundary3d.bin"); }

TEST(CMachFeature3DBoundary, RecordIsTheScriptMadeOne) {
  CMachFeature3DBoundary boundary;
  ASSERT_EQ(boundary.AddPart(new CMachFeatureFaceBoundaryPart(7, 1)), 0);
  ASSERT_EQ(boundary.AddPart(new CMachFeatureMeshBoundaryPart(nullptr, 5)), 0);
  const std::string golden = Golden();
  const std::string written = BytesWritten([&](FILE* file) { return boundary.Write(file); });
  EXPECT_EQ(written, golden);
  // One face part in a boundary record: kind 2, then 1, 1, 1, 7.
  const int32_t facePart[] = {2, 1, 1, 1, 7};
  // The first part starts at offset 8, after version and count. Its ints are kind 2, class version
  // 1, base version 1, tag 1 and face index 7, so the index sits at 8 + 4 * 4 = 24.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Int32At(written, 8 + 4 * i), facePart[i]) << i;

  // Reading appends to the parts present.
  ASSERT_EQ(ReadFromBytes(golden, [&](FILE* file) { return boundary.Read(file); }), 0);
  ASSERT_EQ(boundary.parts.size(), 4u);
  // The parts added above hold slots 0 and 1, so those read land in 2 and 3.
  auto* face = dynamic_cast<CMachFeatureFaceBoundaryPart*>(boundary.parts[2]);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->faceIndex, 7);
  EXPECT_EQ(face->tag, 1);
  auto* mesh = dynamic_cast<CMachFeatureMeshBoundaryPart*>(boundary.parts[3]);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->mesh, nullptr);
  EXPECT_EQ(mesh->tag, 5);
  EXPECT_EQ(mesh->GetKind(), FEATBOUNDARY_MESH);
}

TEST(CMachFeature3DBoundary, MeshPartsKeepTheirMesh) {
  CMachFeature3DBoundary boundary;
  ASSERT_EQ(boundary.AddPart(new CMachFeatureMeshBoundaryPart(MeshBuiltOf(MeshPlateFacets(2, 1, [](int32_t, int32_t) { return false; })), 3)), 0);
  const std::string written = BytesWritten([&](FILE* file) { return boundary.Write(file); });
  CMachFeature3DBoundary back;
  ASSERT_EQ(ReadFromBytes(written, [&](FILE* file) { return back.Read(file); }), 0);
  ASSERT_EQ(back.parts.size(), 1u);
  auto* part = dynamic_cast<CMachFeatureMeshBoundaryPart*>(back.parts[0]);
  ASSERT_NE(part, nullptr);
  ASSERT_NE(part->mesh, nullptr);
  EXPECT_EQ(BytesWritten([&](FILE* file) { return back.Write(file); }), written);
  MESH_t* copy = nullptr;
  ASSERT_EQ(part->CopyMesh(&copy), 0);
  // CopyMesh hands out a separate mesh that the caller must free.
  const MeshPtr held(copy);
  EXPECT_NE(copy, part->mesh);
  EXPECT_EQ(part->CopyMesh(nullptr), ERR_BAD_ARGUMENT);
  CMachFeatureMeshBoundaryPart empty;
  EXPECT_EQ(empty.CopyMesh(&copy), ERR_BAD_ARGUMENT);
  EXPECT_EQ(empty.tag, 1);
  EXPECT_EQ(CMachFeatureFaceBoundaryPart().faceIndex, -1);
}

TEST(CMachFeature3DBoundary, BadRecords) {
  const std::string golden = Golden();
  // Offsets: version 0, count 4, first kind 8, its version 12, its base version 16.
  struct Case {
    const char* name;
    std::string bytes;
    int32_t status;
    size_t partsKept;
  };
  // An oversized count keeps no part although the first one is intact, so it is refused before
  // parts are read. A cut in the second part keeps the first.
  const Case cases[] = {
      {"version 2", WithInt32At(golden, 0, 2), ERR_FAILED, 0},
      {"part kind 3", WithInt32At(golden, 8, 3), ERR_BINARY_READ, 0},
      {"part version 2", WithInt32At(golden, 12, 2), ERR_FAILED, 0},
      {"base part version 2", WithInt32At(golden, 16, 2), ERR_FAILED, 0},
      {"count beyond the stream", WithInt32At(golden, 4, 1 << 28), ERR_BINARY_READ, 0},
      {"cut in the second part", golden.substr(0, golden.size() - 2), ERR_BINARY_READ, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMachFeature3DBoundary boundary;
    EXPECT_EQ(ReadFromBytes(c.bytes, [&](FILE* file) { return boundary.Read(file); }), c.status);
    EXPECT_EQ(boundary.parts.size(), c.partsKept);
  }
  CMachFeature3DBoundary boundary;
  EXPECT_EQ(boundary.Read(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(boundary.Write(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(boundary.AddPart(nullptr), ERR_BAD_ARGUMENT);
  ASSERT_EQ(boundary.AddPart(new CMachFeatureFaceBoundaryPart(7, 1)), 0);
  // While a memory archive lives, Write accepts a null file and writes there. The record takes 8 +
  // 20 = 28 bytes, so the capacities run out at the version, inside the part's kind and before its
  // tag.
  for (size_t capacity : {size_t{0}, size_t{10}, size_t{20}}) {
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(boundary.Write(nullptr), ERR_BINARY_WRITE) << capacity;
  }
}

}  // namespace
