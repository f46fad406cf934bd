/*
 * Checks that moving, turning, mirroring and scaling a mesh keeps vertex positions, triangle
 * normals, box and stamp in step. The tests build a small mesh, remember its stamp or a snapshot,
 * apply a transform and compare. Normals are mostly judged against the winding of the transformed
 * corners, so the same check serves rigid, mirrored and sheared results. A changed stamp marks a
 * real change, and calls that change nothing must leave it alone.
 */
#include "meshtransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "error_recorder.h"
#include "mesh_fixture.h"
#include "meshelements.h"
#include "stl_fixture.h"

namespace {

// Copies in record order. Two snapshots can be compared entry by entry only while the transform
// neither adds, drops nor reorders records.
struct Snapshot {
  std::vector<POINT3_t> positions;
  std::vector<POINT3_t> normals;
};

// Removed records are taken too, so that an index here equals the index in the mesh.
Snapshot Take(const MESH_t* mesh) {
  Snapshot s;
  for (int32_t k = 0; k < mesh->vertexCount; ++k) s.positions.push_back(MeshVertexPosition(&mesh->vertices[k]));
  for (int32_t k = 0; k < mesh->triangleCount; ++k) s.normals.push_back(mesh->triangles[k].normal);
  return s;
}

// A size mismatch leaves this helper before it can index past the shorter list; the calling test
// carries on. A NaN distance fails as well, since it is not less than the tolerance.
void ExpectNear(const std::vector<POINT3_t>& a, const std::vector<POINT3_t>& b, double tolerance) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) EXPECT_LT(MathDistance(a[k], b[k]), tolerance) << k;
}

// The z axis is the cross product of the other two, which makes the frame right-handed. The braced
// list draws the offsets from left to right, so a given seed gives the same frame again.
FRAME_t RandomFrame(std::mt19937& random) {
  const MATRIX3_t r = RandomRotation(random);
  std::uniform_real_distribution<double> offset(-50.0, 50.0);
  FRAME_t frame;
  frame.origin = {offset(random), offset(random), offset(random)};
  frame.xAxis = {r.m[0], r.m[1], r.m[2]};
  frame.yAxis = {r.m[3], r.m[4], r.m[5]};
  frame.zAxis = MathCross(frame.xAxis, frame.yAxis);
  return frame;
}

// Recomputes each unit normal as (v1 - v0) x (v2 - v0) and compares it with the stored one. A
// flipped normal is at distance 2 and fails, as does one that is not of unit length or a triangle
// without area.
bool NormalsFollowWinding(const MESH_t* mesh) {
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    const MESHTRI_t& triangle = mesh->triangles[k];
    MESHVERTEX_t* v[3];
    if (MeshTriangleGetVertices(&triangle, v) != 0) return false;
    const POINT3_t p0 = MeshVertexPosition(v[0]);
    POINT3_t n = MathCross(MathSub(MeshVertexPosition(v[1]), p0), MathSub(MeshVertexPosition(v[2]), p0));
    // MathNormalize works in place and must run first: the distance is only meaningful once n has
    // unit length.
    if (MathNormalize(&n) != 0 || MathDistance(n, triangle.normal) > 1e-6) return false;
  }
  return true;
}

TEST(MeshTransform, FrameThereAndBackRestoresPositionsAndNormals) {
  std::mt19937 random(7);
  for (int32_t round = 0; round < 5; ++round) {
    MeshPtr mesh(MeshBuiltOf(MeshSphereFacets(3.0, 12, 6)));
    const Snapshot before = Take(mesh.get());
    const FRAME_t frame = RandomFrame(random);
    const uint32_t stamp = mesh->stamp;
    MeshTransform(MESH_TO_LOCAL, &frame, mesh.get());
    EXPECT_NE(mesh->stamp, stamp);
    // Checked halfway as well, because normals left untouched in both directions would pass the
    // comparison at the end.
    EXPECT_TRUE(NormalsFollowWinding(mesh.get()));
    MeshTransform(MESH_TO_WORLD, &frame, mesh.get());
    const Snapshot after = Take(mesh.get());
    ExpectNear(after.positions, before.positions, 1e-9);
    ExpectNear(after.normals, before.normals, 1e-9);
  }
}

TEST(MeshTransform, NonRigidFrameRecomputesNormals) {
  MeshPtr mesh(MeshBuiltOf(MeshSphereFacets(3.0, 12, 6)));
  // The y axis leans towards x and the z axis has length 2, so turning the old normals along with
  // the frame would not give the new ones.
  FRAME_t shear{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 2}};
  MeshTransform(MESH_TO_WORLD, &shear, mesh.get());
  EXPECT_TRUE(NormalsFollowWinding(mesh.get()));
  // The top of the sphere at z = 3 lands at 3 * 2 = 6.
  EXPECT_NEAR(mesh->box.maxZ, 6.0, 1e-9);
  MeshTransform(MESH_TO_WORLD, &shear, nullptr);  // ignored
}

TEST(MeshTransform, WorkedExamples) {
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, which is why each case
    // declares its own constants inside.
    void (*apply)(MESH_t*);
    POINT3_t from, to;
  };
  const std::vector<Case> cases = {
      {"rotate a quarter turn about z through (1, 0, 0)",
       [](MESH_t* m) {
         // Seen from the centre, (2,0,0) is (1,0,0); the quarter turn makes it (0,1,0), and adding
         // the centre back gives (1,1,0).
         const POINT3_t c{1, 0, 0}, u{0, 0, 1};
         MeshRotate(m, &c, &u, MATH_PI / 2);
       },
       {2, 0, 0},
       {1, 1, 0}},
      {"mirror z through (0, 0, 5)",
       [](MESH_t* m) {
         // Selector 0 mirrors z: 2 * 5 - 7 = 3. Selector 2, in the next case, mirrors x.
         const POINT3_t c{0, 0, 5};
         MeshMirror(m, 0, &c);
       },
       {0, 0, 7},
       {0, 0, 3}},
      {"mirror x through the origin",
       [](MESH_t* m) {
         const POINT3_t c{0, 0, 0};
         MeshMirror(m, 2, &c);
       },
       {2, 0, 0},
       {-2, 0, 0}},
      {"scale by 0.1", [](MESH_t* m) { MeshScale(m, 0.1); }, {1, 0, 0}, {MathNearestFloat(0.1), 0, 0}},
      {"scale per axis", [](MESH_t* m) { MeshScaleXYZ(m, 2, 3, -1); }, {1, 1, 1}, {2, 3, -1}},
      {"translate",
       [](MESH_t* m) {
         const POINT3_t v{1, -2, 3};
         MeshTranslate(m, &v);
       },
       {1, 0, 0},
       {2, -2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sides (0.5, 0.25, 0) and (0, 0.5, 0.5) give a normal with no zero component, so a mirror
    // or a negative factor along any axis shows in it.
    MeshPtr mesh(MeshBuiltOf(
        {{{c.from, {c.from.x + 0.5, c.from.y + 0.25, c.from.z}, {c.from.x, c.from.y + 0.5, c.from.z + 0.5}}}}));
    const uint32_t stamp = mesh->stamp;
    c.apply(mesh.get());
    EXPECT_NE(mesh->stamp, stamp);
    // The tolerance is tight enough to tell the float nearest to 0.1 from the double 0.1, about
    // 1.5e-9 apart, so the scale case pins the factor to single precision.
    EXPECT_LT(MathDistance(MeshVertexPosition(&mesh->vertices[0]), c.to), 1e-12);
    EXPECT_TRUE(NormalsFollowWinding(mesh.get()));
    c.apply(nullptr);
  }
}

TEST(MeshTransform, NoOpsKeepTheStamp) {
  MeshPtr mesh(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {1, 1, 1})));
  const uint32_t stamp = mesh->stamp;
  const POINT3_t zero{0, 0, 0}, axis{0, 0, 1};
  MeshRotate(mesh.get(), &zero, &axis, 0.0);
  MeshScaleXYZ(mesh.get(), 1, 1, 1);
  MeshTranslate(mesh.get(), &zero);
  // A negative uniform factor is ignored, while MeshScaleXYZ accepts -1 for a single axis.
  MeshScale(mesh.get(), -2);
  EXPECT_EQ(mesh->stamp, stamp);
}

TEST(MeshTransform, MatrixMapsPointsAndNormals) {
  MeshPtr mesh(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {1, 2, 3})));
  MATRIX4_t m{};
  // A quarter turn about z and a shift, in the point convention of
  // Mat4TransformPoint (the upper block by rows, translation in the last row).
  const double rows[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  for (int32_t k = 0; k < 16; ++k) m.m[k] = rows[k];
  MeshTransformByMatrix(&m, mesh.get());
  EXPECT_TRUE(NormalsFollowWinding(mesh.get()));
  // The quarter turn swaps the sides of 1 and 2 along x and y. The shift by 10 cancels out of
  // these differences.
  EXPECT_NEAR(mesh->box.maxX - mesh->box.minX, 2.0, 1e-12);
  EXPECT_NEAR(mesh->box.maxY - mesh->box.minY, 1.0, 1e-12);
}

TEST(MeshTransform, MoveToOriginNormalsAndHighlight) {
  MeshPtr mesh(MeshBuiltOf(StlBoxFacets({-3, 4, 5}, {1, 6, 9})));
  ASSERT_EQ(MeshMoveToOrigin(mesh.get()), 0);
  EXPECT_NEAR(mesh->box.minX, 0.0, 1e-12);
  EXPECT_NEAR(mesh->box.minY, 0.0, 1e-12);
  // The height is kept: 9 - 5 = 4.
  EXPECT_NEAR(mesh->box.maxZ, 4.0, 1e-12);
  const POINT3_t scaled{0, 0, 5};
  // Every triangle gets the same normal of length 5, whatever its winding; normalizing then has to
  // bring it to length 1.
  ASSERT_EQ(MeshSetNormals(&scaled, mesh.get()), 0);
  ASSERT_EQ(MeshNormalizeNormals(mesh.get()), 0);
  EXPECT_EQ(mesh->triangles[3].normal.z, 1.0);
  // 3 switches the highlight on and 2, below, switches it off. The mesh, its vertices and its
  // triangles or edges carry separate flags, so the checks sample each kind.
  ASSERT_EQ(MeshSetHighlight(mesh.get(), 3), 0);
  EXPECT_EQ(mesh->flags & MESH_FLAG_HIGHLIGHTED, MESH_FLAG_HIGHLIGHTED);
  EXPECT_TRUE(mesh->vertices[0].flags & MESH_VERTEX_HIGHLIGHT);
  EXPECT_TRUE(mesh->triangles[0].flags & MESH_HIGHLIGHT);
  ASSERT_EQ(MeshSetHighlight(mesh.get(), 2), 0);
  EXPECT_EQ(mesh->flags & MESH_FLAG_HIGHLIGHTED, 0);
  EXPECT_FALSE(mesh->edges[0].flags & MESH_HIGHLIGHT);

  ScopedErrorRecorder recorder;
  const POINT3_t zero{0, 0, 0};
  // A zero vector has no direction to scale to unit length, so normalizing must report -3.
  ASSERT_EQ(MeshSetNormals(&zero, mesh.get()), 0);
  EXPECT_EQ(MeshNormalizeNormals(mesh.get()), -3);
  EXPECT_EQ(MeshMoveToOrigin(nullptr), -9);
  EXPECT_EQ(MeshSetNormals(&zero, nullptr), -9);
  EXPECT_EQ(MeshNormalizeNormals(nullptr), -2);
  EXPECT_EQ(MeshSetHighlight(nullptr, 1), -9);
}

}  // namespace
