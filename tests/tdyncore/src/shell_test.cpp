/*
 * Checks how the mesh boxes of a shell's faces are joined into one box, in world axes or in a
 * given frame. Each test builds a shell from span meshes or null meshes, presets the output box to
 * a sentinel and compares the result field by field. The sentinel tells an output that was left
 * alone from one that was written.
 */
#include "shell.h"

#include <gtest/gtest.h>

#include <cfloat>

#include "error_recorder.h"
#include "mesh.h"
#include "shell_builder.h"

namespace {

void ExpectBox(const BOX_t& box, const BOX_t& expected) {
  EXPECT_EQ(box.minX, expected.minX);
  EXPECT_EQ(box.minY, expected.minY);
  EXPECT_EQ(box.minZ, expected.minZ);
  EXPECT_EQ(box.maxX, expected.maxX);
  EXPECT_EQ(box.maxY, expected.maxY);
  EXPECT_EQ(box.maxZ, expected.maxZ);
}

// Inverted limits, so a union with any real box gives just that box.
constexpr BOX_t kEmpty{DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
constexpr BOX_t kSentinel{7, 7, 7, 8, 8, 8};

}  // namespace

TEST(ShellMeshBox, UnionOfTheStoredBoxesOfTheFaceMeshes) {
  SHELL_t* shell = MakeShell({MakeSpanMesh({0, 0, 0}, {1, 2, 3}), nullptr, MakeSpanMesh({-1, 1, 1}, {0.5, 4, 2})});
  BOX_t box = kSentinel;
  EXPECT_EQ(ShellMeshBox(shell, &box), 0);
  ExpectBox(box, BOX_t{-1, 0, 0, 1, 4, 3});

  // Stored boxes, not a fresh scan: a box widened by hand shows.
  MESH_t* first = nullptr;
  RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) {
    if (first == nullptr) first = face->mesh;
  });
  first->box.maxZ = 10;
  EXPECT_EQ(ShellMeshBox(shell, &box), 0);
  EXPECT_EQ(box.maxZ, 10);
  ShellFree(&shell);
}

TEST(ShellMeshBox, NoFaceMeshGivesMinusOneAndAnEmptyBox) {
  ScopedErrorRecorder errors;
  SHELL_t* shell = MakeShell({nullptr, nullptr});
  BOX_t box = kSentinel;
  EXPECT_EQ(ShellMeshBox(shell, &box), -1);
  ExpectBox(box, kEmpty);
  box = kSentinel;
  // When no face has a mesh, only the world call writes the empty box; the frame call leaves the
  // output as it was.
  EXPECT_EQ(ShellMeshBoxInFrame(nullptr, shell, &box), -1);
  ExpectBox(box, kSentinel);
  EXPECT_EQ(ShellMeshBox(nullptr, &box), -2);
  EXPECT_EQ(ShellMeshBoxInFrame(nullptr, nullptr, &box), -2);
  ExpectBox(box, kSentinel);
  // Each of the four calls reports one code, equal to its return value.
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-1, -1, -2, -2}));
  ShellFree(&shell);
}

TEST(ShellMeshBox, InFrameTakesEachMeshInFrameCoordinates) {
  SHELL_t* shell = MakeShell({MakeSpanMesh({0, 0, 0}, {1, 2, 3}), MakeSpanMesh({2, 0, 0}, {3, 1, 1})});
  // Local axes: x along world y, y along world -x, z up; origin at (1, 0, 0).
  const FRAME_t frame{{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  BOX_t box = kSentinel;
  EXPECT_EQ(ShellMeshBoxInFrame(&frame, shell, &box), 0);
  BOX_t expected = kEmpty;
  RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) {
    BOX_t meshBox;
    ASSERT_EQ(MeshGetBoxInFrame(&frame, face->mesh, &meshBox), 0);
    BoxUnion(&expected, &meshBox, &expected);
  });
  ExpectBox(box, expected);
  // Local x is world y and local y is 1 - world x, so world x 0..3 becomes local y -2..1.
  ExpectBox(box, BOX_t{0, -2, 0, 2, 1, 3});

  EXPECT_EQ(ShellMeshBoxInFrame(nullptr, shell, &box), 0);
  ExpectBox(box, BOX_t{0, 0, 0, 3, 2, 3});
  ShellFree(&shell);
}
