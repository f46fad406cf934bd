/*
 * Exercises the operations that move, scale, mirror, copy and mark the meshes of a geometry. Small
 * blocks with easy coordinates go in, and the tests read back the geometry's stored box, its
 * stamp, the mesh count and the edge flags. The stored box is often checked beside one recomputed
 * from the meshes, so that a stale box and unmoved vertices both show up. Calls that have nothing
 * to do must leave the stamp alone, while refused arguments give -2.
 */
#include "geomtransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "mesh_fixture.h"
#include "meshprimitive.h"
#include "meshtransform.h"
#include "shell.h"
#include "shell_builder.h"

namespace {

MESH_t* Block(const POINT3_t& low, const POINT3_t& high) {
  const BOX_t box{low.x, low.y, low.z, high.x, high.y, high.z};
  MESH_t* mesh = nullptr;
  EXPECT_EQ(MeshCreateBox(&box, 0.0, 0.0, 0.0, &mesh), 0);
  return mesh;
}

// The ring hands out the address of its slot, and the slot holds the mesh pointer, hence the
// double pointer. The index must lie within the ring, as the result is dereferenced unchecked.
MESH_t* MeshAt(const GEOM_t* geom, int32_t index) { return *static_cast<MESH_t**>(RingGetAt(geom->meshes, index)); }

// Two blocks and a shell whose face mesh must not move.
GEOM_t* TwoBlocksAndShell() {
  // The blocks together span 0..3, 0..2, 0..3. The shell sits apart at 10..11 on each axis, so it
  // would show at once if it moved or were counted in the geometry's box.
  GEOM_t* geom = GeomOfMeshes({Block({0, 0, 0}, {1, 2, 3}), Block({2, 0, 0}, {3, 1, 1})});
  EXPECT_EQ(GeomAddShell(MakeShell({MakeCubeSpanMesh(10.0, 11.0)}), geom), 0);
  return geom;
}

// Rebuilds the box from the meshes themselves instead of reading geom->box, which gives the tests
// a second source to hold the stored box against. Starting from an empty box keeps the origin from
// slipping into the union.
BOX_t UnionOfMeshes(const GEOM_t* geom) {
  BOX_t box;
  BoxInitEmpty(&box);
  RingForEachPtr<const MESH_t>(geom->meshes, [&box](const MESH_t* mesh) {
    BOX_t meshBox{};
    EXPECT_EQ(MeshGetBoxInFrame(nullptr, mesh, &meshBox), 0);
    BoxUnion(&box, &meshBox, &box);
  });
  return box;
}

void ExpectBox(const BOX_t& actual, const BOX_t& expected, const std::string& name) {
  EXPECT_NEAR(actual.minX, expected.minX, 1e-6) << name;
  EXPECT_NEAR(actual.minY, expected.minY, 1e-6) << name;
  EXPECT_NEAR(actual.minZ, expected.minZ, 1e-6) << name;
  EXPECT_NEAR(actual.maxX, expected.maxX, 1e-6) << name;
  EXPECT_NEAR(actual.maxY, expected.maxY, 1e-6) << name;
  EXPECT_NEAR(actual.maxZ, expected.maxZ, 1e-6) << name;
}

// One row of the table: an operation and what it should do to a fresh geometry. When changes is
// false, expected is not read and the box is compared with the one taken before the call.
struct TransformCase {
  std::string name;
  std::function<void(GEOM_t*)> apply;
  bool changes;      // a new stamp and the box of the moved meshes
  BOX_t expected{};  // the box afterwards, when it changes
};

TEST(GeomTransforms, BoxAndStampFollowTheTable) {
  const POINT3_t move{1, 0, 0}, origin{0, 0, 0}, zAxis{0, 0, 1};
  // The axes are the usual ones and only the origin is shifted, to z = -5. Going into the frame
  // therefore adds 5 to z (0..3 becomes 5..8), and coming out subtracts 5 (-5..-2).
  const FRAME_t lifted{{0, 0, -5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Expected boxes follow from the starting span of 3 by 2 by 3 at the origin. The quarter turn
  // sends (x, y) to (-y, x), so x becomes -2..0 and y becomes 0..3. Scaling by 2, 1 and 0.5 gives
  // 6, 2 and 1.5. Null rings and the factor 1 are the rows that must change nothing.
  const std::vector<TransformCase> cases = {
      {"translate", [&](GEOM_t* g) { GeomTranslate(g, &move); }, true, {1, 0, 0, 4, 2, 3}},
      {"translate the ring", [&](GEOM_t* g) { GeomTranslateMeshes(g, &move, g->meshes); }, true,
       {1, 0, 0, 4, 2, 3}},
      {"translate null ring", [&](GEOM_t* g) { GeomTranslateMeshes(g, &move, nullptr); }, false},
      {"rotate a quarter", [&](GEOM_t* g) { GeomRotate(g, &origin, &zAxis, std::numbers::pi / 2); }, true,
       {-2, 0, 0, 0, 3, 3}},
      {"rotate meshes of null ring", [&](GEOM_t* g) { GeomRotateMeshes(g, &origin, &zAxis, 1.0, nullptr); }, false},
      {"scale meshes by 2", [&](GEOM_t* g) { GeomScaleMeshes(g, 2.0, g->meshes); }, true, {0, 0, 0, 6, 4, 6}},
      {"scale meshes by 1", [&](GEOM_t* g) { GeomScaleMeshes(g, 1.0, g->meshes); }, false},
      {"scale per axis", [&](GEOM_t* g) { GeomScaleXYZ(g, 2.0, 1.0, 0.5); }, true, {0, 0, 0, 6, 2, 1.5}},
      {"scale meshes per axis", [&](GEOM_t* g) { GeomScaleMeshesXYZ(g, 1.0, 3.0, 1.0, g->meshes); }, true,
       {0, 0, 0, 3, 6, 3}},
      {"scale meshes per axis, null ring", [&](GEOM_t* g) { GeomScaleMeshesXYZ(g, 2.0, 2.0, 2.0, nullptr); },
       false},
      {"into a frame", [&](GEOM_t* g) { GeomTransform(MESH_TO_LOCAL, g, &lifted); }, true, {0, 0, 5, 3, 2, 8}},
      {"out of a frame", [&](GEOM_t* g) { GeomTransform(MESH_TO_WORLD, g, &lifted); }, true, {0, 0, -5, 3, 2, -2}},
      {"onto axes",
       [&](GEOM_t* g) {
         // In these axes the new x is the old y, 0..2, and the new y is 1 - x, which runs from 1
         // down to -2 as x goes from 0 to 3. The heights stay as they are.
         const POINT3_t at{1, 0, 0}, x{0, 1, 0}, y{-1, 0, 0};
         GeomTransformAxes(g, &at, &x, &y);
       },
       true,
       {0, -2, 0, 2, 1, 3}},
      {"onto parallel axes",
       [&](GEOM_t* g) {
         // Passing the same direction for both axes spans no plane, so no frame can be formed and
         // the geometry must stay untouched.
         const POINT3_t at{1, 0, 0}, x{0, 1, 0};
         GeomTransformAxes(g, &at, &x, &x);
       },
       false},
  };
  for (const TransformCase& c : cases) {
    GeomPtr geom(TwoBlocksAndShell());
    // Stamp and box are copied out before the operation because it changes the geometry in place.
    const uint32_t stamp = geom->stamp;
    const BOX_t before = geom->box;
    c.apply(geom.get());
    SHELL_t* shell = *static_cast<SHELL_t**>(RingGetAt(geom->shells, 0));
    BOX_t shellBox{};
    ASSERT_EQ(ShellMeshBox(shell, &shellBox), 0);
    // Checked before the branch below, so the shell has to stay put in both the changing and the
    // unchanging rows.
    ExpectBox(shellBox, {10, 10, 10, 11, 11, 11}, c.name + ": shell");
    if (!c.changes) {
      EXPECT_EQ(geom->stamp, stamp) << c.name;
      ExpectBox(geom->box, before, c.name);
      continue;
    }
    EXPECT_NE(geom->stamp, stamp) << c.name;
    ExpectBox(geom->box, c.expected, c.name);
    ExpectBox(UnionOfMeshes(geom.get()), c.expected, c.name + ": meshes");
  }
}

TEST(GeomTransforms, MoveToOriginByAnchor) {
  struct Case {
    int32_t bottom;
    uint32_t mode;
    BOX_t expected;
  };
  // With bottom 1 the lowest z lands on 0, with bottom 0 the highest does. The mode picks the xy
  // point that goes to the origin: 0 the centre, 1 and 7 least x and least y, 2 greatest x and
  // least y, 3 greatest x and greatest y, 4 least x and greatest y. For mode 0 the 3 by 2 base
  // becomes -1.5..1.5 by -1..1.
  const std::vector<Case> cases = {
      {1, 0, {-1.5, -1, 0, 1.5, 1, 3}}, {1, 1, {0, 0, 0, 3, 2, 3}},      {0, 2, {-3, 0, -3, 0, 2, 0}},
      {1, 3, {-3, -2, 0, 0, 0, 3}},     {1, 4, {0, -2, 0, 3, 0, 3}},     {1, 7, {0, 0, 0, 3, 2, 3}},
      {0, 7, {0, 0, -3, 3, 2, 0}},
  };
  for (const Case& c : cases) {
    GeomPtr geom(TwoBlocksAndShell());
    GeomMoveToOrigin(geom.get(), c.bottom, c.mode);
    ExpectBox(geom->box, c.expected, "mode " + std::to_string(c.mode));
    ExpectBox(UnionOfMeshes(geom.get()), c.expected, "meshes, mode " + std::to_string(c.mode));
  }
}

TEST(GeomMirror, InPlaceOrAsCopiesMirroredOnce) {
  const POINT3_t plane{0, 0, 0};
  GeomPtr inPlace(GeomOfMeshes({Block({1, 0, 0}, {2, 1, 1})}));
  // A first argument of 0 mirrors the mesh itself. The value 2 flips x here, so 1..2 becomes
  // -2..-1 and the mesh count stays 1.
  ASSERT_EQ(GeomMirror(0, inPlace.get(), 2, &plane), 0);
  EXPECT_EQ(GeomMeshCount(inPlace.get()), 1);
  ExpectBox(inPlace->box, {-2, 0, 0, -1, 1, 1}, "in place");

  GeomPtr copies(GeomOfMeshes({Block({1, 0, 0}, {2, 1, 1}), Block({0, 0, 1}, {1, 1, 2})}));
  const uint32_t stamp = copies->stamp;
  // A first argument of 1 keeps the originals and adds mirrored copies; the value 0 flips z.
  // Exactly 4 meshes show that the fresh copies were not mirrored again.
  ASSERT_EQ(GeomMirror(1, copies.get(), 0, &plane), 0);
  ASSERT_EQ(GeomMeshCount(copies.get()), 4);
  ExpectBox(copies->box, {0, 0, -2, 2, 1, 2}, "copies");
  EXPECT_NE(copies->stamp, stamp);
  // The originals stay; the copies lie below the plane.
  EXPECT_NEAR(MeshAt(copies.get(), 0)->box.minZ, 0.0, 1e-9);
  // Copies follow the originals in the same order: index 2 mirrors z 0..1 to -1..0, and index 3
  // mirrors 1..2 to -2..-1.
  EXPECT_NEAR(MeshAt(copies.get(), 2)->box.maxZ, 0.0, 1e-9);
  EXPECT_NEAR(MeshAt(copies.get(), 3)->box.minZ, -2.0, 1e-9);

  const uint32_t after = copies->stamp;
  // A null ring counts as nothing to do: the result is 0 and the stamp does not move.
  EXPECT_EQ(GeomMirrorMeshes(1, copies.get(), 0, &plane, nullptr), 0);
  EXPECT_EQ(copies->stamp, after);
}

TEST(GeomCopies, TranslatedCopiesAtEachMultiple) {
  const POINT3_t step{0, 0, 10};
  GeomPtr geom(GeomOfMeshes({Block({0, 0, 0}, {1, 1, 1}), Block({2, 0, 0}, {3, 1, 1}), Block({4, 0, 0}, {5, 1, 1})}));
  // The ring passed in is the geometry's own, which grows while copies are added. The result must
  // still be 3 + 2 * 3 = 9 meshes, with no copies made of copies.
  ASSERT_EQ(GeomAddTranslatedCopies(2, geom.get(), &step, geom->meshes), 0);
  ASSERT_EQ(GeomMeshCount(geom.get()), 9);
  for (int32_t k = 3; k < 9; ++k) {
    // Copies are grouped by multiple of the step: indices 3 to 5 lie at 10, indices 6 to 8 at 20.
    EXPECT_NEAR(MeshAt(geom.get(), k)->box.minZ, k < 6 ? 10.0 : 20.0, 1e-9) << k;
  }
  EXPECT_NEAR(geom->box.maxZ, 21.0, 1e-9);

  // A negative count and a null ring are both refused before any mesh is added.
  EXPECT_EQ(GeomAddTranslatedCopies(-1, geom.get(), &step, geom->meshes), -2);
  EXPECT_EQ(GeomAddTranslatedCopies(1, geom.get(), &step, nullptr), -2);
  EXPECT_EQ(GeomMeshCount(geom.get()), 9);

  // Count 0 moves the ring's meshes in place.
  GeomPtr moved(GeomOfMeshes({Block({0, 0, 0}, {1, 1, 1})}));
  ASSERT_EQ(GeomAddTranslatedCopies(0, moved.get(), &step, moved->meshes), 0);
  EXPECT_EQ(GeomMeshCount(moved.get()), 1);
  EXPECT_NEAR(moved->box.minZ, 10.0, 1e-9);
}

TEST(GeomCopies, TranslatedCopiesPassOverAnEmptyMesh) {
  const POINT3_t step{5, 0, 0};
  MESH_t* empty = nullptr;
  ASSERT_EQ(MeshCreate(u"empty", nullptr, &empty), 0);
  GeomPtr geom(GeomOfMeshes({empty, Block({0, 0, 0}, {1, 1, 1})}));
  // The last mesh handled is copied: success, the empty one skipped.
  EXPECT_EQ(GeomAddTranslatedCopies(1, geom.get(), &step, geom->meshes), 0);
  EXPECT_EQ(GeomMeshCount(geom.get()), 3);
  // With the empty mesh last, its refusal is the result.
  GeomPtr last(GeomOfMeshes({Block({0, 0, 0}, {1, 1, 1})}));
  MESH_t* alsoEmpty = nullptr;
  ASSERT_EQ(MeshCreate(u"empty", nullptr, &alsoEmpty), 0);
  ASSERT_EQ(GeomAddMesh(alsoEmpty, last.get()), 0);
  // The block was copied before the empty mesh was refused, so -2 does not mean that the geometry
  // is unchanged: it now holds the two meshes and one copy.
  EXPECT_EQ(GeomAddTranslatedCopies(1, last.get(), &step, last->meshes), -2);
  EXPECT_EQ(GeomMeshCount(last.get()), 3);
}

TEST(GeomCopies, RotatedCopiesAndTheirFailure) {
  const POINT3_t origin{0, 0, 0}, zAxis{0, 0, 1};
  GeomPtr geom(GeomOfMeshes({Block({1, -0.5, 0}, {2, 0.5, 1})}));
  // The copies stand at 90, 180 and 270 degrees, so index 2 is the half turn and the four blocks
  // together reach 2 in each direction of x and y.
  ASSERT_EQ(GeomAddRotatedCopies(3, geom.get(), &origin, &zAxis, std::numbers::pi / 2, geom->meshes), 0);
  ASSERT_EQ(GeomMeshCount(geom.get()), 4);
  ExpectBox(MeshAt(geom.get(), 2)->box, {-2, -0.5, 0, -1, 0.5, 1}, "half turn");
  ExpectBox(geom->box, {-2, -2, 0, 2, 2, 1}, "all");
  EXPECT_EQ(GeomAddRotatedCopies(-2, geom.get(), &origin, &zAxis, 1.0, geom->meshes), -2);

  MESH_t* empty = nullptr;
  ASSERT_EQ(MeshCreate(u"empty", nullptr, &empty), 0);
  GeomPtr failing(GeomOfMeshes({empty, Block({1, 0, 0}, {2, 1, 1})}));
  // Here the first refusal ends the work: the block behind the empty mesh gets no copy and the
  // count stays 2, whereas translated copies carry on past an empty mesh.
  EXPECT_EQ(GeomAddRotatedCopies(1, failing.get(), &origin, &zAxis, 1.0, failing->meshes), -2);
  EXPECT_EQ(GeomMeshCount(failing.get()), 2);
}

int32_t SharpEdges(const MESH_t* mesh) {
  int32_t count = 0;
  for (int32_t k = 0; k < mesh->edgeCount; ++k) count += (mesh->edges[k].flags & MESH_EDGE_SHARP) != 0 ? 1 : 0;
  return count;
}

TEST(GeomSilhouettes, CubeMarksRimsButNoVerticalEdgeOrDiagonal) {
  GeomPtr geom(GeomOfMeshes({Block({0, 0, 0}, {2, 2, 2})}));
  MESH_t* cube = MeshAt(geom.get(), 0);
  // With 0 as the second argument no edge is marked and the geometry's flag stays clear.
  GeomMarkSilhouetteEdges(1e-3, 0, geom.get());
  EXPECT_EQ(SharpEdges(cube), 0);
  EXPECT_EQ(geom->flags & GEOM_SHARP_EDGES_MARKED, 0);

  // Every edge between a vertical side and the top (facing up) or the
  // bottom (facing down) is marked.
  GeomMarkSilhouetteEdges(1e-3, 1, geom.get());
  int32_t top = 0;
  for (int32_t k = 0; k < cube->edgeCount; ++k) {
    const MESHEDGE_t& edge = cube->edges[k];
    if ((edge.flags & MESH_EDGE_SHARP) == 0) continue;
    // Equal heights rule out the vertical edges and the diagonals of the sides; the next check
    // rules out the diagonals of top and bottom. Four of the eight marked edges lie at z = 2,
    // which leaves four for the bottom rim.
    EXPECT_EQ(edge.vertA->z, edge.vertB->z);
    EXPECT_TRUE(edge.vertA->x == edge.vertB->x || edge.vertA->y == edge.vertB->y);
    top += edge.vertA->z == 2.0 ? 1 : 0;
  }
  EXPECT_EQ(top, 4);
  EXPECT_EQ(SharpEdges(cube), 8);
  EXPECT_NE(geom->flags & GEOM_SHARP_EDGES_MARKED, 0);

  GeomPtr empty(GeomOfMeshes({}));
  // The flag records that marking has run, so it is set even when there are no edges to mark.
  GeomMarkSilhouetteEdges(1e-3, 1, empty.get());
  EXPECT_NE(empty->flags & GEOM_SHARP_EDGES_MARKED, 0);
}

TEST(GeomSilhouettes, OpenSheetMarksItsBorder) {
  // A flat square alone: its four sides have one triangle each.
  GeomPtr geom(GeomOfMeshes({MeshBuiltOf({{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{1, 1, 0}},
                                          {POINT3_t{0, 0, 0}, POINT3_t{1, 1, 0}, POINT3_t{0, 1, 0}}})}));
  GeomMarkSilhouetteEdges(1e-3, 1, geom.get());
  // The diagonal is the fifth edge; it joins two triangles in the same plane and stays unmarked.
  EXPECT_EQ(SharpEdges(MeshAt(geom.get(), 0)), 4);
}

TEST(GeomSilhouettes, EdgeBesideADegenerateTriangleIsABorder) {
  GeomPtr geom(GeomOfMeshes({MeshBuiltOf({{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{1, 1, 0}},
                                          {POINT3_t{0, 0, 0}, POINT3_t{1, 1, 0}, POINT3_t{0, 1, 0}}})}));
  MESH_t* mesh = MeshAt(geom.get(), 0);
  // The far corner of the second triangle onto the diagonal: no normal there.
  MESHEDGE_t* diagonal = nullptr;
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    // In this sheet only the diagonal has a triangle on both sides, which makes it easy to find.
    if (mesh->edges[k].triA != nullptr && mesh->edges[k].triB != nullptr) diagonal = &mesh->edges[k];
  }
  ASSERT_NE(diagonal, nullptr);
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    MESHVERTEX_t& vertex = mesh->vertices[k];
    // Moving (0, 1) to (0.5, 0.5) puts it on the line from (0, 0) to (1, 1), so the triangle has
    // no area. Doing this after the mesh is built keeps both triangles linked to the diagonal.
    if (vertex.x == 0.0 && vertex.y == 1.0) vertex.x = vertex.y = 0.5;
  }
  GeomMarkSilhouetteEdges(1e-3, 1, geom.get());
  // The same diagonal is unmarked in the intact sheet; a neighbour without a normal counts as no
  // neighbour.
  EXPECT_NE(diagonal->flags & MESH_EDGE_SHARP, 0u);
}

}  // namespace
