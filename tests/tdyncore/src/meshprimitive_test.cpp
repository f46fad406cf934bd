/*
 * Builds each primitive mesh from a few numbers or a trace and compares it with values worked out
 * by hand: name, triangle count, extent, open edges and volume. Tables of builder functions let
 * calls with different parameters share one checking loop. Each builder writes its mesh to a raw
 * pointer, which is handed to a MeshPtr before the pointer is used for the next result. Closed
 * shapes are checked by having no open edges and a positive volume, flat ones by the direction of
 * their normals. The last test covers refused input and the codes it returns.
 */
#include "meshprimitive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "error_recorder.h"
#include "mesh_fixture.h"
#include "meshadjacency.h"
#include "meshelements.h"
#include "meshorient.h"
#include "tracebuild.h"

namespace {

int32_t OpenEdges(const MESH_t* mesh) {
  // Starting at -1 keeps a failed call that writes nothing from passing as a closed mesh with 0
  // open edges.
  int32_t count = -1;
  EXPECT_EQ(MeshCountOpenEdges(mesh, &count), 0);
  return count;
}

double Volume(const MESH_t* mesh) {
  double volume = 0;
  (void)MeshGetVolume(mesh, &volume);  // -1 only says the volume is negative
  return volume;
}

TRACE_t* TraceOf(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  // The first append starts from a null trace and has to create it through the pointer; later ones
  // extend it. The caller owns the result.
  for (const POINT3_t& p : points) EXPECT_EQ(TraceAppendPoint(&p, &trace), 0);
  return trace;
}

TEST(MeshPrimitives, NamesCountsAndExtents) {
  const BOX_t box{0, 0, 0, 10, 10, 10};
  const BOX_t swapped{10, 10, 10, 0, 0, 0};
  const POINT3_t origin{0, 0, 0}, centre{5, -2, 3}, z{0, 0, 1};
  // The fifth point repeats the first to close the outline, so the quad still gives just two
  // triangles.
  const POINT3_t quad[5] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {0, 0, 0}};
  const double corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // The disc points start on +X: in Y they reach r sin of the step nearest 90
  // degrees (222 steps: 55 of them; 10 steps: 72 degrees).
  const double fineReach = 10 * std::sin(55 * 2 * MATH_PI / 222);
  const double coarseReach = 10 * std::sin(2 * MATH_PI / 5);
  struct Case {
    const char* what;
    // Each lambda hides its builder's own parameters, leaving only the output pointer for the loop
    // to supply.
    std::function<int32_t(MESH_t**)> build;
    std::u16string name;
    int32_t triangles;
    BOX_t extent;
  };
  // The margins 1, 2 and 3 widen X and Y on both sides but raise only the top in Z: 0 to 10
  // becomes -1 to 11, -2 to 12 and 0 to 13. The floor lies at the box's lower Z even when the
  // corners are given swapped, and the parting plane lies halfway up, at 5, without margins. The
  // coarse disc has a tolerance equal to its radius, which is still accepted.
  const std::vector<Case> cases = {
      {"box with margins",
       [&](MESH_t** m) { return MeshCreateBox(&box, 1, 2, 3, m); },
       u"Stock Mesh",
       12,
       {-1, -2, 0, 11, 12, 13}},
      {"floor",
       [&](MESH_t** m) { return MeshCreateBoxBottom(&box, 1, 2, m); },
       u"Stock Mesh",
       2,
       {-1, -2, 0, 11, 12, 0}},
      {"floor of a swapped box",
       [&](MESH_t** m) { return MeshCreateBoxBottom(&swapped, 1, 2, m); },
       u"Stock Mesh",
       2,
       {-1, -2, 0, 11, 12, 0}},
      {"parting plane",
       [&](MESH_t** m) { return MeshCreatePartingPlane(&box, m); },
       u"Parting Plane Mesh",
       2,
       {0, 0, 5, 10, 10, 5}},
      {"quad", [&](MESH_t** m) { return MeshCreateQuad(quad, m); }, u"Stock Mesh", 2, {0, 0, 0, 2, 1, 0}},
      {"triangle",
       [&](MESH_t** m) { return MeshCreateTriangle(corners, &z, m); },
       u"Stock Mesh",
       1,
       {0, 0, 0, 1, 1, 0}},
      {"fine disc",
       [&](MESH_t** m) { return MeshCreateDisc(1e-3, &centre, 10, m); },
       u"Circluar",
       222,
       {-5, -2 - fineReach, 3, 15, -2 + fineReach, 3}},
      {"coarse disc",
       [&](MESH_t** m) { return MeshCreateDisc(10, &origin, 10, m); },
       u"Circluar",
       10,
       {-10, -coarseReach, 0, 10, coarseReach, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MESH_t* raw = nullptr;
    ASSERT_EQ(c.build(&raw), 0);
    MeshPtr mesh(raw);
    EXPECT_EQ(std::u16string(mesh->name), c.name);
    EXPECT_EQ(MeshLiveTriangles(mesh.get()), c.triangles);
    BOX_t extent;
    // The null frame asks for the extent in the mesh's own coordinates.
    ASSERT_EQ(MeshGetBoxInFrame(nullptr, mesh.get(), &extent), 0);
    EXPECT_NEAR(extent.minX, c.extent.minX, 1e-5);
    EXPECT_NEAR(extent.minY, c.extent.minY, 1e-5);
    EXPECT_NEAR(extent.minZ, c.extent.minZ, 1e-5);
    EXPECT_NEAR(extent.maxX, c.extent.maxX, 1e-5);
    EXPECT_NEAR(extent.maxY, c.extent.maxY, 1e-5);
    EXPECT_NEAR(extent.maxZ, c.extent.maxZ, 1e-5);
    EXPECT_TRUE(MeshIntact(mesh.get()));
  }
}

// Floors and discs are laid under or over a part for a tool to rest on: a
// face turned down would put the tool's offset surface below them.
TEST(MeshPrimitives, FlatPrimitivesFaceUp) {
  const BOX_t box{0, 0, 0, 10, 10, 10};
  const POINT3_t centre{5, -2, 3};
  const std::vector<std::pair<const char*, std::function<int32_t(MESH_t**)>>> builders = {
      {"floor", [&](MESH_t** m) { return MeshCreateBoxBottom(&box, 1, 2, m); }},
      {"parting plane", [&](MESH_t** m) { return MeshCreatePartingPlane(&box, m); }},
      {"fine disc", [&](MESH_t** m) { return MeshCreateDisc(1e-3, &centre, 10, m); }},
      {"coarse disc", [&](MESH_t** m) { return MeshCreateDisc(10, &centre, 10, m); }},
  };
  for (const auto& [what, build] : builders) {
    SCOPED_TRACE(what);
    MESH_t* raw = nullptr;
    ASSERT_EQ(build(&raw), 0);
    MeshPtr mesh(raw);
    for (int32_t k = 0; k < mesh->triangleCount; ++k) {
      const MESHTRI_t& triangle = mesh->triangles[k];
      // Removed triangles stay in the array, so their normals must be left out of the check.
      if ((triangle.flags & MESH_REMOVED) != 0) continue;
      // A limit of 0.999 allows a tilt of about 2.6 degrees, and the index names the triangle that
      // fails.
      EXPECT_GT(triangle.normal.z, 0.999) << k;
    }
  }
}

TEST(MeshPrimitives, BoxIsClosedAndOutward) {
  const BOX_t box{0, 0, 0, 1, 2, 3};
  MESH_t* raw = nullptr;
  ASSERT_EQ(MeshCreateBox(&box, 0, 0, 0, &raw), 0);
  MeshPtr mesh(raw);
  EXPECT_EQ(OpenEdges(mesh.get()), 0);
  // The volume is 1 * 2 * 3 = 6 and positive only if the faces wind outward; inward faces would
  // give -6.
  EXPECT_NEAR(Volume(mesh.get()), 6.0, 1e-9);
}

TEST(MeshPrimitives, CylindersAndFrustums) {
  const POINT3_t base{1, 2, 3}, start{1, 0, 0}, axis{0, 0, 1}, top{1, 2, 8};
  MESH_t* raw = nullptr;
  ASSERT_EQ(MeshCreateCylinder(&base, &start, &axis, 5, 2, &raw, 1, 1e-3), 0);
  MeshPtr capped(raw);
  EXPECT_EQ(std::u16string(capped->name), u"Cylinder Stock Mesh");
  EXPECT_EQ(OpenEdges(capped.get()), 0);
  // The exact cylinder holds 20 pi, about 62.8. Flat facets cannot follow the round wall exactly,
  // so 1 percent is allowed.
  EXPECT_NEAR(Volume(capped.get()), MATH_PI * 4 * 5, 0.01 * MATH_PI * 4 * 5);
  EXPECT_GT(Volume(capped.get()), 0.0);

  ASSERT_EQ(MeshCreateCylinder(&base, &start, &axis, 5, 2, &raw, 0, 1e-3), 0);
  MeshPtr wall(raw);
  EXPECT_GT(OpenEdges(wall.get()), 0);
  // The two caps together must hold as many triangles as the wall, as when n steps give 2n on the
  // wall and n in each cap.
  EXPECT_EQ(2 * MeshLiveTriangles(wall.get()), MeshLiveTriangles(capped.get()));

  ASSERT_EQ(MeshCreateFrustum(&base, &top, &start, &axis, 2, 1, &raw, 1, 1e-3), 0);
  MeshPtr frustum(raw);
  EXPECT_EQ(std::u16string(frustum->name), u"Mesh");
  EXPECT_EQ(OpenEdges(frustum.get()), 0);
  // A frustum's volume is pi * h / 3 * (R * R + R * r + r * r); with h = 5, R = 2 and r = 1 that
  // is 35 pi / 3, about 36.7.
  const double cone = MATH_PI * 5 / 3 * (4 + 2 + 1);
  EXPECT_NEAR(Volume(frustum.get()), cone, 0.01 * cone);
  // Height 5 from the base reaches the same top point (1, 2, 8), so both ways of stating the
  // frustum must give the same volume.
  ASSERT_EQ(MeshCreateFrustumAlongAxis(&base, &start, &axis, 5, 2, 1, &raw, 1, 1e-3), 0);
  MeshPtr along(raw);
  EXPECT_NEAR(Volume(along.get()), Volume(frustum.get()), 1e-9);
}

TEST(MeshPrimitives, ExtrusionsAndWalls) {
  // The points (1, 1, 0) and (1, 1, 1e-8) nearly coincide. Passing over one leaves four sides of
  // two triangles each, 8 in all, with four open edges at the top and four at the bottom.
  TracePtr square(TraceOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1e-8}, {0, 1, 0}, {0, 0, 0}}));
  const POINT3_t up{0, 0, 1};
  MESH_t* raw = nullptr;
  ASSERT_EQ(MeshCreateExtrusion(square.get(), &up, 2, &raw), 0);
  MeshPtr extrusion(raw);
  EXPECT_EQ(std::u16string(extrusion->name), u"ExtrusionMesh");
  EXPECT_EQ(MeshLiveTriangles(extrusion.get()), 8);  // the near vertex is passed over
  EXPECT_EQ(OpenEdges(extrusion.get()), 8);          // top and bottom rims

  ASSERT_EQ(MeshCreateTraceWall(square.get(), &up, 2, &raw), 0);
  MeshPtr wall(raw);
  EXPECT_EQ(std::u16string(wall->name), u"Cylinder Stock Mesh");
  EXPECT_EQ(MeshLiveTriangles(wall.get()), 8);

  // With its two points only 1e-7 apart the trace has no usable side, yet the call still succeeds
  // and gives no live triangles.
  TracePtr point(TraceOf({{0, 0, 0}, {0, 0, 1e-7}}));
  ASSERT_EQ(MeshCreateExtrusion(point.get(), &up, 2, &raw), 0);
  MeshPtr none(raw);
  EXPECT_EQ(MeshLiveTriangles(none.get()), 0);

  MeshPtr placeholder(MeshBuiltOf({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}}));
  // The pointer starts non-null so that the null check below proves the call wrote to it. The
  // placeholder keeps ownership of its mesh.
  raw = placeholder.get();  // the extrusion sets *out to null first
  TracePtr empty;
  // This makes a trace that exists but holds no points, which is a different case from a null
  // trace.
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), OwnedOut(empty)), 0);
  EXPECT_EQ(MeshCreateExtrusion(empty.get(), &up, 2, &raw), 0);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(MeshCreateTraceWall(nullptr, &up, 2, &raw), 0);
  EXPECT_EQ(raw, nullptr);
}

TEST(MeshPrimitives, RevolvedProfiles) {
  const POINT3_t origin{0, 0, 0}, axis{0, 0, 1};
  // An open profile from the axis out and back: a full turn closes on itself.
  TracePtr profile(TraceOf({{0, 0, 0}, {3, 0, 0}, {3, 0, 4}, {0, 0, 4}}));
  MESH_t* raw = nullptr;
  ASSERT_EQ(MeshCreateRevolved(1e-3, profile.get(), &origin, &axis, 0, 2 * MATH_PI, &raw), 0);
  MeshPtr full(raw);
  EXPECT_EQ(std::u16string(full->name), u"Revolved");
  EXPECT_EQ(OpenEdges(full.get()), 0);
  EXPECT_EQ(MeshCountInconsistentEdges(full.get()), 0);
  // The profile sweeps a cylinder of radius 3 and height 4, so the volume is 36 pi, about 113.1.
  const double cylinder = MATH_PI * 9 * 4;
  EXPECT_NEAR(Volume(full.get()), cylinder, 0.01 * cylinder);

  // A profile off the axis is extended to it; a half turn stays open.
  TracePtr wall(TraceOf({{3, 0, 0}, {3, 0, 4}}));
  ASSERT_EQ(MeshCreateRevolved(1e-3, wall.get(), &origin, &axis, MATH_PI, 0, &raw), 0);
  MeshPtr half(raw);
  EXPECT_GT(OpenEdges(half.get()), 0);
  BOX_t extent;
  ASSERT_EQ(MeshGetBoxInFrame(nullptr, half.get(), &extent), 0);
  // The expected box spans Y from -3 to 0, so the turn given as pi to 0 passes through the -Y side
  // and not through +Y.
  EXPECT_NEAR(extent.minX, -3, 1e-5);
  EXPECT_NEAR(extent.maxY, 0, 1e-5);
  EXPECT_NEAR(extent.minY, -3, 1e-5);

  // A null profile is accepted with 0, whereas an extrusion of a null trace is refused with -2.
  ASSERT_EQ(MeshCreateRevolved(1e-3, nullptr, &origin, &axis, 0, 1, &raw), 0);
}

TEST(MeshPrimitives, BadInput) {
  ScopedErrorRecorder recorder;
  const POINT3_t origin{0, 0, 0}, axis{0, 0, 1};
  // Shared by the whole table: a refused build must leave it null, ready for the next case.
  MESH_t* untouched = nullptr;
  TracePtr wall(TraceOf({{3, 0, 0}, {3, 0, 4}}));
  struct Case {
    const char* what;
    std::function<int32_t(MESH_t**)> build;
    int32_t code;
  };
  // A tolerance above the radius gives -1, while zero or negative ones give -2. For the revolved
  // wall the radius is its distance 3 from the axis, so a tolerance of 5 is too large.
  const std::vector<Case> cases = {
      {"box", [](MESH_t** m) { return MeshCreateBox(nullptr, 0, 0, 0, m); }, -2},
      {"floor", [](MESH_t** m) { return MeshCreateBoxBottom(nullptr, 0, 0, m); }, -2},
      {"plane", [](MESH_t** m) { return MeshCreatePartingPlane(nullptr, m); }, -2},
      {"quad", [](MESH_t** m) { return MeshCreateQuad(nullptr, m); }, -2},
      {"triangle", [&](MESH_t** m) { return MeshCreateTriangle(nullptr, &axis, m); }, -2},
      {"disc tolerance above radius", [&](MESH_t** m) { return MeshCreateDisc(2, &origin, 1, m); }, -1},
      {"disc tolerance 0", [&](MESH_t** m) { return MeshCreateDisc(0, &origin, 1, m); }, -2},
      {"disc tolerance negative", [&](MESH_t** m) { return MeshCreateDisc(-1, &origin, 1, m); }, -2},
      {"revolve tolerance above radius",
       [&](MESH_t** m) { return MeshCreateRevolved(5, wall.get(), &origin, &axis, 0, 1, m); }, -1},
      {"revolve tolerance 0", [&](MESH_t** m) { return MeshCreateRevolved(0, wall.get(), &origin, &axis, 0, 1, m); },
       -2},
      {"extrusion of no trace", [&](MESH_t** m) { return MeshCreateExtrusion(nullptr, &axis, 1, m); }, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.build(&untouched), c.code);
    EXPECT_EQ(untouched, nullptr);
  }
}

}  // namespace
