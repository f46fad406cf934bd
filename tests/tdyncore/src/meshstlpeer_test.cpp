// What the STL writers produce, read by another program's STL library
// (admesh): the same facet count and box, and corners that meet exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <admesh/stl.h>

#include "mesh.h"
#include "mesh_fixture.h"
#include "mesh_record_fixture.h"
#include "scratch_dir.h"

namespace {

struct PeerResult {
  int32_t facets = 0;
  int32_t facetsWithThreeNeighbours = 0;
  BOX_t box{};
  bool ascii = false;
};

PeerResult PeerRead(const std::string& path) {
  stl_file stl{};
  std::string name = path;
  stl_open(&stl, name.data());
  PeerResult result;
  EXPECT_EQ(stl_get_error(&stl), 0) << path;
  if (stl_get_error(&stl) == 0) {
    stl_check_facets_exact(&stl);
    result.facets = stl.stats.number_of_facets;
    result.facetsWithThreeNeighbours = stl.stats.connected_facets_3_edge;
    result.box = {stl.stats.min.x, stl.stats.min.y, stl.stats.min.z, stl.stats.max.x, stl.stats.max.y, stl.stats.max.z};
    result.ascii = stl.stats.type == ascii;
  }
  stl_close(&stl);
  return result;
}

TEST(MeshStlPeer, AdmeshReadsTheBinaryAndAsciiOutputAsTheSameClosedSolid) {
  std::vector<POINT3_t> points;
  std::vector<MeshTriple> triples;
  MeshIndexedFacets(MeshSphereFacets(12.5, 48, 24), &points, &triples);
  for (POINT3_t& p : points) p = {p.x + 100, p.y - 40, p.z + 3};
  MeshPtr sphere = MeshFaceSetOf(points, triples, u"sphere");
  ScratchDir dir;
  FILE* binary = std::fopen(dir.File("sphere_binary.stl").c_str(), "wb");
  ASSERT_EQ(MeshWriteStlBinary(binary, sphere.get()), 0);
  std::fclose(binary);
  ASSERT_EQ(MeshWriteStlFile(dir.WideFile("sphere_ascii.stl").c_str(), sphere.get()), 0);
  const int32_t facets = MeshLiveTriangles(sphere.get());
  for (const char* file : {"sphere_binary.stl", "sphere_ascii.stl"}) {
    const PeerResult peer = PeerRead(dir.File(file));
    EXPECT_EQ(peer.ascii, std::string(file) == "sphere_ascii.stl") << file;
    EXPECT_EQ(peer.facets, facets) << file;
    // Every facet meets three others edge to edge: corners were written exactly alike.
    EXPECT_EQ(peer.facetsWithThreeNeighbours, facets) << file;
    // The ASCII text keeps seven digits: the box agrees to that.
    const double tolerance = std::string(file) == "sphere_ascii.stl" ? 1e-4 : 1e-5;
    EXPECT_NEAR(peer.box.minX, sphere->box.minX, tolerance) << file;
    EXPECT_NEAR(peer.box.maxX, sphere->box.maxX, tolerance) << file;
    EXPECT_NEAR(peer.box.minY, sphere->box.minY, tolerance) << file;
    EXPECT_NEAR(peer.box.maxY, sphere->box.maxY, tolerance) << file;
    EXPECT_NEAR(peer.box.minZ, sphere->box.minZ, tolerance) << file;
    EXPECT_NEAR(peer.box.maxZ, sphere->box.maxZ, tolerance) << file;
  }
}

}  // namespace
