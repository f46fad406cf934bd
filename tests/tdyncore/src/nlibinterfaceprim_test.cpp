/*
 * Builds shells of primitive solids, meshes them and compares the result with closed formulas.
 * Measure sums area, enclosed volume and the worst distance of a vertex from the exact surface
 * over the face meshes, and the tests hold these against the values for sphere, torus, box, capped
 * cylinder and flat quad. Other tests look at the topology, that is which vertices and edges are
 * shared, and at the codes for bad input. A ShellHolder takes over each shell that was built, so
 * it is freed even when an assertion leaves the test early.
 */
#include "nlibinterfaceprim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "mesh.h"
#include "nlibinterfacemesh.h"
#include "nlibinterfacesurf.h"
#include "shell.h"

namespace {

constexpr double kPi = std::numbers::pi;

struct ShellRelease {
  // ShellFree wants the address of a pointer; the by-value parameter provides one that it may
  // change.
  void operator()(SHELL_t* shell) const { ShellFree(&shell); }
};
using ShellHolder = std::unique_ptr<SHELL_t, ShellRelease>;

struct MeshMeasure {
  double area = 0.0;
  double volume = 0.0;
  // The largest absolute value, so points inside and outside the surface count alike.
  double worstDistance = 0.0;  // of a mesh vertex from the analytic surface
  int32_t triangles = 0;
};

// Area and enclosed volume (divergence theorem) of the face meshes, each
// triangle turned to its stored normal; distance measures how far a point
// lies off the analytic surface.
MeshMeasure Measure(const SHELL_t* shell, const std::function<double(const POINT3_t&)>& distance) {
  MeshMeasure measure;
  for (int32_t f = 0; f < RingCount(shell->faces); ++f) {
    const SHELLFACE_t* face = *static_cast<SHELLFACE_t**>(RingGetAt(shell->faces, f));
    EXPECT_NE(face->mesh, nullptr);
    // EXPECT_NE records the failure but goes on, so the null mesh has to be skipped here.
    if (face->mesh == nullptr) continue;
    const MESH_t* mesh = face->mesh;
    for (int32_t t = 0; t < mesh->triangleCount; ++t) {
      const MESHTRI_t* triangle = &mesh->triangles[t];
      // Removed triangles keep their place in the array and are only flagged, so counting by
      // triangleCount alone would include them.
      if ((triangle->flags & MESH_REMOVED) != 0) continue;
      MESHVERTEX_t* corners[3] = {};
      EXPECT_EQ(MeshTriangleGetVertices(triangle, corners), 0);
      POINT3_t p[3];
      for (int32_t k = 0; k < 3; ++k) p[k] = MeshVertexPosition(corners[k]);
      const POINT3_t a{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
      const POINT3_t b{p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
      // The cross product of two edges is normal to the triangle and twice its area long. It is
      // left unnormalised because both sums below use that length.
      POINT3_t n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
      // The corner order need not agree with the stored normal, so the stored normal decides the
      // sign. The volume therefore comes out positive only when the stored normals point outwards,
      // which makes the volume checks a check of orientation too.
      if (n.x * triangle->normal.x + n.y * triangle->normal.y + n.z * triangle->normal.z < 0.0) {
        n = POINT3_t{-n.x, -n.y, -n.z};
      }
      measure.area += 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      // This is the signed volume of the tetrahedron from the origin to the triangle. For a box
      // from the origin to (2, 3, 4), a half of the side x = 2 has n.x = 12 and adds 2 * 12 / 6 =
      // 4. The sides through the origin add nothing, and the six triangles of the other three
      // sides make 24.
      measure.volume += (p[0].x * n.x + p[0].y * n.y + p[0].z * n.z) / 6.0;
      ++measure.triangles;
    }
    for (int32_t v = 0; v < mesh->vertexCount; ++v) {
      if ((mesh->vertices[v].flags & MESH_REMOVED) != 0) continue;
      // Goes over the vertices rather than the triangle corners, so a shared vertex is measured
      // once per mesh.
      measure.worstDistance =
          std::max(measure.worstDistance, std::fabs(distance(MeshVertexPosition(&mesh->vertices[v]))));
    }
  }
  return measure;
}

double Norm(const POINT3_t& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

// One round solid with its builder and its exact values. The size is the radius by which the
// tolerance is divided in the error bounds: the sphere's radius, or the minor radius of the torus.
struct RoundCase {
  const char* name;
  std::function<int32_t(SHELL_t**)> build;
  std::function<double(const POINT3_t&)> distance;
  double area, volume, size;
};

std::vector<RoundCase> RoundCases() {
  const POINT3_t centre{1.0, -2.0, 0.5};
  const double radius = 2.0, major = 3.0, minor = 1.0;
  // The lambdas capture by value because they are called after this function has returned. The
  // builders below likewise pass the address of their own copy of the centre.
  auto sphereDistance = [=](const POINT3_t& p) {
    return Norm(POINT3_t{p.x - centre.x, p.y - centre.y, p.z - centre.z}) - radius;
  };
  auto torusDistance = [=](const POINT3_t& p) {
    const double dx = p.x - centre.x, dy = p.y - centre.y, dz = p.z - centre.z;
    // Reduces the torus to a circle in the half plane through its axis. A point 4 from the axis at
    // the centre's height has ring = 1 and dz = 0, so its distance is 1 - 1 = 0.
    const double ring = std::sqrt(dx * dx + dy * dy) - major;
    return std::sqrt(ring * ring + dz * dz) - minor;
  };
  // The tests pick the cases by position, sphere first and torus second, so the order must stay.
  return {
      {"sphere", [=](SHELL_t** s) { return NLIBShellSphere(&centre, radius, s); }, sphereDistance,
       4.0 * kPi * radius * radius, 4.0 / 3.0 * kPi * radius * radius * radius, radius},
      {"torus",
       [=](SHELL_t** s) {
         const POINT3_t axis{0.0, 0.0, 1.0};
         return NLIBShellTorus(&centre, &axis, major, minor, s);
       },
       torusDistance, 4.0 * kPi * kPi * major * minor, 2.0 * kPi * kPi * major * minor * minor, minor},
  };
}

// Meshed at falling tolerances, the errors of area and volume stay of the
// order tolerance / size and shrink; every mesh vertex lies on the surface.
void ExpectConverges(const RoundCase& c) {
  // An error of 100%, which the first and coarsest mesh has to beat.
  double previousError = 1.0;
  for (double tolerance : {0.1, 0.01, 0.001}) {
    SCOPED_TRACE(tolerance);
    // A fresh shell for each tolerance, so no mesh of an earlier round can influence the next.
    SHELL_t* built = nullptr;
    ASSERT_EQ(c.build(&built), 0);
    ShellHolder shell(built);
    ASSERT_EQ(RingCount(shell->faces), 1);
    ASSERT_EQ(NLIBMeshShell(tolerance, shell.get(), nullptr, nullptr), 0);
    const MeshMeasure m = Measure(shell.get(), c.distance);
    ASSERT_GT(m.triangles, 0);
    const double areaError = std::fabs(m.area - c.area) / c.area;
    const double volumeError = std::fabs(m.volume - c.volume) / c.volume;
    // The bounds are relative. For the sphere of radius 2 at tolerance 0.1 they are 0.2 for the
    // area and 0.3 for the volume; for the torus of minor radius 1 at 0.001 they are 0.004 and
    // 0.006.
    EXPECT_LT(areaError, 4.0 * tolerance / c.size);
    EXPECT_LT(volumeError, 6.0 * tolerance / c.size);
    EXPECT_LT(volumeError, previousError);
    previousError = volumeError;
    // Does not scale with the tolerance: the vertices lie on the surface even in a coarse mesh,
    // and only the flat triangles between them depart from it.
    EXPECT_LT(m.worstDistance, 1e-9);
  }
}

TEST(NLIBShellSphere, MeshesToItsAreaAndVolume) { ExpectConverges(RoundCases()[0]); }

TEST(NLIBShellTorus, MeshesToItsAreaAndVolume) { ExpectConverges(RoundCases()[1]); }

TEST(NLIBShellPrimitives, SphereSeamAndPolesShareVertices) {
  const POINT3_t centre{0.0, 0.0, 0.0};
  SHELL_t* built = nullptr;
  ASSERT_EQ(NLIBShellSphere(&centre, 1.5, &built), 0);
  ShellHolder shell(built);
  // The four corners of the domain fall on the two poles: one vertex each.
  ASSERT_EQ(RingCount(shell->vertices), 2);
  for (int32_t i = 0; i < 2; ++i) {
    const auto* vertex = *static_cast<SHELLVERTEX_t**>(RingGetAt(shell->vertices, i));
    EXPECT_LT(std::hypot(vertex->x, vertex->y), 1e-12);
    EXPECT_NEAR(std::fabs(vertex->z), 1.5, 1e-12);
  }
  // Both seam edges run between the same two pole vertices.
  const SHELLFACE_t* face = *static_cast<SHELLFACE_t**>(RingGetAt(shell->faces, 0));
  EXPECT_EQ(face->natural, 0);
  const SHELLLOOP_t* loop = *static_cast<SHELLLOOP_t**>(RingGetAt(face->loops, 0));
  // The loop has its sides in order round the domain, so entries 1 and 3 are opposite sides. They
  // meet in space at the seam and run against each other, hence the crossed comparison of start
  // and end below.
  const auto* right = *static_cast<SHELLEDGE_t**>(RingGetAt(loop->edges, 1));
  const auto* left = *static_cast<SHELLEDGE_t**>(RingGetAt(loop->edges, 3));
  EXPECT_EQ(right->startVertex, left->endVertex);
  EXPECT_EQ(right->endVertex, left->startVertex);
}

// The same box is given once with its corners in order and once swapped. Both must give the same
// solid, with its normals outwards, since a reversed box would show a negative volume.
TEST(NLIBShellBox, SixFacesShareEightVerticesAndEncloseTheBox) {
  const POINT3_t margin{0.5, 0.25, 1.0};
  const BOX_t ordered{0.0, 0.0, 0.0, 2.0, 3.0, 4.0};
  const BOX_t swapped{2.0, 3.0, 4.0, 0.0, 0.0, 0.0};
  for (const BOX_t& box : {ordered, swapped}) {
    SHELL_t* built = nullptr;
    ASSERT_EQ(NLIBShellBox(&box, &margin, &built), 0);
    ShellHolder shell(built);
    EXPECT_EQ(RingCount(shell->faces), 6);
    EXPECT_EQ(RingCount(shell->vertices), 8);
    EXPECT_EQ(RingCount(shell->edges), 12);
    ASSERT_EQ(NLIBMeshShell(0.01, shell.get(), nullptr, nullptr), 0);
    // x widened by 0.5 on both sides, y by 0.25, z only at the top by 1.
    const double volume = 3.0 * 3.5 * 5.0;
    // Only area and volume matter here, so the distance is a constant zero.
    const MeshMeasure m = Measure(shell.get(), [](const POINT3_t&) { return 0.0; });
    EXPECT_NEAR(m.volume, volume, 1e-9);
    EXPECT_NEAR(m.area, 2.0 * (3.0 * 3.5 + 3.0 * 5.0 + 3.5 * 5.0), 1e-9);
  }
}

TEST(NLIBShellCylinderCapped, VolumeAndTopCapHeight) {
  const POINT3_t origin{1.0, 1.0, 5.0}, x{1.0, 0.0, 0.0}, axis{0.0, 0.0, 1.0};
  const double radius = 2.0, height = 10.0;
  SHELL_t* built = nullptr;
  ASSERT_EQ(NLIBShellCylinderCapped(0.001, &origin, &x, &axis, radius, height, &built), 0);
  ShellHolder shell(built);
  ASSERT_EQ(RingCount(shell->faces), 3);
  ASSERT_EQ(NLIBMeshShell(0.001, shell.get(), nullptr, nullptr), 0);
  double topZ = -1e300;
  for (int32_t i = 0; i < RingCount(shell->vertices); ++i) {
    topZ = std::max(topZ, (*static_cast<SHELLVERTEX_t**>(RingGetAt(shell->vertices, i)))->z);
  }
  // The origin is the centre of the bottom cap, so the top lies at 5 + 10 = 15.
  EXPECT_NEAR(topZ, 15.0, 1e-9);
  const MeshMeasure m = Measure(shell.get(), [&](const POINT3_t& p) {
    const double r = std::hypot(p.x - origin.x, p.y - origin.y);
    // On the side, or on a cap.
    return std::min(std::fabs(r - radius), std::min(std::fabs(p.z - 5.0), std::fabs(p.z - 15.0)));
  });
  const double volume = kPi * radius * radius * height;
  // Half a percent, about 0.63 of 125.66, leaves room for the flat triangles that replace the
  // round side.
  EXPECT_NEAR(m.volume, volume, volume * 0.005);
  EXPECT_LT(m.worstDistance, 1e-9);
}

TEST(NLIBShellConeCapped, HalfAngleZeroIsTheCylinderSide) {
  const POINT3_t origin{0.0, 0.0, 0.0}, x{1.0, 0.0, 0.0}, axis{0.0, 0.0, 1.0};
  SHELL_t* built = nullptr;
  ASSERT_EQ(NLIBShellConeCapped(0.001, &origin, &x, &axis, 1.0, 2.0, 0.0, &built), 0);
  ShellHolder shell(built);
  // One face fewer than the three of the capped cylinder above.
  EXPECT_EQ(RingCount(shell->faces), 2);
}

TEST(NLIBShellPrimitives, BadInputIsRefusedWithNothingKept) {
  const POINT3_t origin{0.0, 0.0, 0.0}, x{1.0, 0.0, 0.0}, axis{0.0, 0.0, 1.0}, zero{0.0, 0.0, 0.0};
  // A pointer that is not null and is never followed. It shows that a refused call sets its output
  // to null itself instead of leaving it as it was.
  SHELL_t* shell = reinterpret_cast<SHELL_t*>(&shell);
  struct Case {
    const char* name;
    std::function<int32_t(SHELL_t**)> build;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"sphere radius", [&](SHELL_t** s) { return NLIBShellSphere(&origin, 1e-15, s); }, -2},
      {"torus minor radius", [&](SHELL_t** s) { return NLIBShellTorus(&origin, &axis, 2.0, 0.0, s); }, -2},
      {"torus axis of zero length", [&](SHELL_t** s) { return NLIBShellTorus(&origin, &zero, 2.0, 1.0, s); }, -2},
      {"cylinder height", [&](SHELL_t** s) { return NLIBShellCylinderCapped(0.01, &origin, &x, &axis, 1, 0, s); },
       -2},
      {"cone radius", [&](SHELL_t** s) { return NLIBShellConeCapped(0.01, &origin, &x, &axis, 0, 1, 0, s); }, -2},
      {"box", [&](SHELL_t** s) { return NLIBShellBox(nullptr, &origin, s); }, -2},
      {"quad", [&](SHELL_t** s) { return NLIBShellPlanarQuad(nullptr, s); }, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.build(&shell), c.code);
    EXPECT_EQ(shell, nullptr);
    // The call has just set it to null, so it is filled again; otherwise the next case could pass
    // without touching its output.
    shell = reinterpret_cast<SHELL_t*>(&shell);
  }
  EXPECT_EQ(NLIBShellSphere(&origin, 1.0, nullptr), -2);
}

TEST(NLIBShellPlanarQuad, OneFaceOnTheCorners) {
  // The first corner is repeated to close the outline, so five points make four vertices.
  const POINT3_t corners[5] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {0, 0, 0}};
  SHELL_t* built = nullptr;
  ASSERT_EQ(NLIBShellPlanarQuad(corners, &built), 0);
  ShellHolder shell(built);
  ASSERT_EQ(NLIBMeshShell(0.01, shell.get(), nullptr, nullptr), 0);
  const MeshMeasure m = Measure(shell.get(), [](const POINT3_t& p) { return p.z; });
  EXPECT_NEAR(m.area, 2.0, 1e-12);
  EXPECT_EQ(RingCount(shell->vertices), 4);
}

}  // namespace
