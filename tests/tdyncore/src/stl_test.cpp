/*
 * Checks that a binary STL file is read into a geom with one mesh, and that geoms and meshes scale
 * correctly. The tests write bytes to a scratch folder, read them back and look at the names, box,
 * normals and triangle counts. A damaged file must give an error and no geom, while a facet
 * without area is accepted but marked removed. Coordinates are rounded to float, so the expected
 * values after scaling go through the same rounding.
 */
#include "stl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "geom.h"
#include "mesh.h"
#include "scratch_dir.h"
#include "stl_fixture.h"
#include "ustr.h"

namespace {

// Starts at null, as the readers' output, and frees what was read even when an ASSERT ends the
// test early.
struct GeomHolder {
  GEOM_t* geom = nullptr;
  ~GeomHolder() { GeomFree(&geom); }
};

// Keeps the first mesh in list order and gives null if there is none.
MESH_t* FirstMesh(const GEOM_t* geom) {
  MESH_t* mesh = nullptr;
  RingForEachPtr<MESH_t>(geom->meshes, [&mesh](MESH_t* m) {
    if (mesh == nullptr) mesh = m;
  });
  return mesh;
}

// The total includes triangles marked removed, so these are taken off.
int32_t LiveTriangles(const MESH_t* mesh) {
  int32_t total = 0, downward = 0, removed = 0;
  EXPECT_EQ(MeshCountTriangles(mesh, &total, &downward, &removed), 0);
  return total - removed;
}

TEST(StlReadBinaryFile, BoxReadsIntoANamedContainer) {
  ScratchDir dir;
  WriteBytes(dir.File("a.b.stl"), StlBinaryBytes(StlBoxFacets({-1, -2, -3}, {4, 5, 6})));
  const std::u16string path = dir.WideFile("a.b.stl");
  GeomHolder holder;
  ASSERT_EQ(StlReadBinaryFile(path.c_str(), &holder.geom), 0);
  EXPECT_EQ(holder.geom->sourceKind, GEOM_SOURCE_STL_BINARY);
  // Only the folder is cut off: both dots and the extension stay. The mesh is named after the full
  // path instead, shortened to leave room for the terminator.
  EXPECT_EQ(std::u16string(holder.geom->name), u"a.b.stl");
  ASSERT_EQ(GeomMeshCount(holder.geom), 1);
  const MESH_t* mesh = FirstMesh(holder.geom);
  EXPECT_EQ(LiveTriangles(mesh), 12);
  EXPECT_EQ(std::u16string(mesh->name), path.substr(0, MESH_NAME_LENGTH - 1));
  EXPECT_DOUBLE_EQ(holder.geom->box.minX, -1);
  EXPECT_DOUBLE_EQ(holder.geom->box.maxZ, 6);
  // Normals come from the winding: the first facet faces -Z.
  EXPECT_NEAR(mesh->triangles[0].normal.z, -1.0, 1e-12);
}

TEST(StlReadBinaryFile, DamagedFilesAreRefusedWithNothingHandedOut) {
  ScratchDir dir;
  const std::vector<StlFacet> box = StlBoxFacets({0, 0, 0}, {1, 1, 1});
  const std::string whole = StlBinaryBytes(box);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t code;
  };
  // The box has 12 facets, so a count of 13 is one more than the file holds. Binary STL has an
  // 80-byte header and 50 bytes per facet: 40 bytes end inside the header, and taking 7 off the
  // end leaves the last facet incomplete.
  const std::vector<Case> cases = {
      {"count 0", StlBinaryBytes({}, 0), ERR_BAD_ARGUMENT},
      {"negative count", StlBinaryBytes(box, -5), ERR_BAD_ARGUMENT},
      {"count beyond the file", StlBinaryBytes(box, 13), ERR_BAD_ARGUMENT},
      {"forged huge count", StlBinaryBytes(box, 0x7FFFFFFF), ERR_BAD_ARGUMENT},
      {"cut inside a facet", whole.substr(0, whole.size() - 7), ERR_BAD_ARGUMENT},
      {"cut in the header", whole.substr(0, 40), ERR_BAD_ARGUMENT},
      {"empty", "", ERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    WriteBytes(dir.File("part.stl"), c.bytes);
    const std::u16string path = dir.WideFile("part.stl");
    GeomHolder holder;
    // Made anew for each case, so that an error from an earlier one cannot satisfy the check.
    ScopedErrorRecorder errors;
    EXPECT_EQ(StlReadBinaryFile(path.c_str(), &holder.geom), c.code) << c.what;
    EXPECT_EQ(holder.geom, nullptr) << c.what;
    EXPECT_FALSE(errors.Codes().empty()) << c.what;
  }
  GeomHolder holder;
  const std::u16string missing = dir.WideFile("missing.stl");
  EXPECT_EQ(StlReadBinaryFile(missing.c_str(), &holder.geom), ERR_FILE_OPEN);
  EXPECT_EQ(holder.geom, nullptr);
  MESH_t* mesh = nullptr;
  EXPECT_EQ(StlReadBinaryMesh(u"x", nullptr, &mesh), ERR_NULL_OBJECT);
}

TEST(StlReadBinaryFile, ZeroAreaFacetsAreMarkedRemoved) {
  ScratchDir dir;
  std::vector<StlFacet> facets = StlBoxFacets({0, 0, 0}, {1, 1, 1});
  // The three corners lie on one line. The file holds 13 facets, of which 12 stay live.
  facets.push_back({POINT3_t{0, 0, 0}, POINT3_t{1, 1, 1}, POINT3_t{2, 2, 2}});
  WriteBytes(dir.File("flat.stl"), StlBinaryBytes(facets));
  const std::u16string path = dir.WideFile("flat.stl");
  GeomHolder holder;
  ASSERT_EQ(StlReadBinaryFile(path.c_str(), &holder.geom), 0);
  EXPECT_EQ(LiveTriangles(FirstMesh(holder.geom)), 12);
}

TEST(GeomScale, ScalesMeshesBoxAndStampButNotByOne) {
  ScratchDir dir;
  WriteBytes(dir.File("box.stl"), StlBinaryBytes(StlBoxFacets({0.1, 0, 0}, {1, 2, 3})));
  const std::u16string path = dir.WideFile("box.stl");
  GeomHolder holder;
  ASSERT_EQ(StlReadBinaryFile(path.c_str(), &holder.geom), 0);
  const uint32_t stamp = holder.geom->stamp;
  // A factor of 1 must not renew the stamp, as nothing changed.
  GeomScale(holder.geom, 1.0);
  EXPECT_EQ(holder.geom->stamp, stamp);
  // 0.1 has no exact float value, so the expected minimum is rounded twice: once as read from the
  // file and once after the multiplication.
  GeomScale(holder.geom, 25.4);
  EXPECT_NE(holder.geom->stamp, stamp);
  // Coordinates are kept at float precision.
  EXPECT_EQ(holder.geom->box.minX, static_cast<double>(static_cast<float>(static_cast<double>(0.1f) * 25.4)));
  EXPECT_DOUBLE_EQ(holder.geom->box.maxZ, static_cast<double>(static_cast<float>(3 * 25.4)));
  const MESH_t* mesh = FirstMesh(holder.geom);
  EXPECT_EQ(LiveTriangles(mesh), 12);
  // Still of length 1: scaling must not stretch the normals.
  EXPECT_NEAR(mesh->triangles[0].normal.z, -1.0, 1e-12);
  GeomScale(nullptr, 2.0);
}

TEST(MeshScale, IgnoresFactorsThatAreNotAScale) {
  MESH_t* mesh = nullptr;
  ASSERT_EQ(MeshCreate(u"m", nullptr, &mesh), 0);
  const POINT3_t normal{0, 0, 1};
  ASSERT_EQ(MeshAddTriangle(0, 0, 0, 1, 0, 0, 0, 1, 0, &normal, mesh), 0);
  // One mesh goes through all three factors, so x = 1 must survive each of them.
  for (const double factor : {0.0, -2.0, 1.0}) {
    MeshScale(mesh, factor);
    EXPECT_EQ(mesh->vertices[1].x, 1.0) << factor;
  }
  MeshScale(mesh, 0.1);
  // The result is the float nearest to 0.1 widened to double, which differs from the double 0.1.
  EXPECT_EQ(mesh->vertices[1].x, static_cast<double>(0.1f));
  EXPECT_EQ(MeshFinalize(nullptr), ERR_NULL_OBJECT);
  MeshScale(nullptr, 2.0);
  ASSERT_EQ(MeshFree(&mesh), 0);
}

}  // namespace
