// CGAL reads the STL of cut stocks of both kinds: the surface is closed and
// encloses the kernel's volume.
#include <gtest/gtest.h>

#include <CGAL/IO/STL.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "simkernel_fixture.h"

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Reads the STL and gives the volume of the closed mesh it holds (-1 when it is not closed).
double ClosedVolume(const std::string& path) {
  std::vector<Kernel::Point_3> points;
  std::vector<std::array<std::size_t, 3>> triangles;
  std::ifstream in(path, std::ios::binary);
  if (!CGAL::IO::read_STL(in, points, triangles)) return -2;
  PMP::merge_duplicate_points_in_polygon_soup(points, triangles);
  // A facet whose corners meet in one point encloses nothing.
  std::erase_if(triangles, [](const auto& t) { return t[0] == t[1] || t[1] == t[2] || t[0] == t[2]; });
  // Columns of a grid meeting at one edge or corner only are closed but not
  // manifold there: such points are split first.
  PMP::orient_polygon_soup(points, triangles);
  if (!PMP::is_polygon_soup_a_polygon_mesh(triangles)) return -3;
  Mesh mesh;
  PMP::polygon_soup_to_polygon_mesh(points, triangles, mesh);
  if (!CGAL::is_closed(mesh)) return -1;
  return PMP::volume(mesh);
}

TEST(SimKernelPeerTest, StlOfCutStocksIsClosedWithTheKernelsVolume) {
  const ScratchDir dir;
  const SimTool ball = MillOrDie(2, 2, 0, 20);
  auto volume = VolumeBox({{0, 0, 0}, {20, 20, 10}}, 0.4);
  auto grid = GridBox({{0, 0, 0}, {20, 20, 10}}, 40);
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(grid, nullptr);
  ASSERT_EQ(volume->Cut(ball, Tip(-3, 7, 7), Tip(23, 13, 4), 0), SIM_OK);
  ASSERT_GT(grid->Cut(ball, Tip(-3, 7, 7), Tip(23, 13, 4)), 0);
  struct Case {
    const char* name;
    SimMesh mesh;
    double volume;
  };
  const Case cases[] = {{"volume stock", volume->Surface(), volume->Volume()},
                        {"grid stock", grid->Surface(), grid->Volume()}};
  for (const Case& c : cases) {
    const std::string path = dir.File(std::string(c.name) + ".stl");
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(SimMeshWriteStl(file, c.mesh, "stock"), SIM_OK);
    std::fclose(file);
    const std::string text = ReadBytes(path);
    EXPECT_EQ(text.rfind("solid stock\r\n", 0), 0u) << c.name;
    EXPECT_EQ(text.find('\n'), text.find('\r') + 1) << c.name;
    EXPECT_NEAR(ClosedVolume(path), c.volume, 0.01 * c.volume) << c.name;
  }
}

}  // namespace
