/*
 * Checks the calls that scale, turn, shift, mirror or re-frame a whole shell: vertices, edge
 * curves, surfaces and, unless left out on request, face meshes have to move together. Tests start
 * from a fresh square shell, usually put a known number in its stamp, run a transform and read
 * single points back through the helpers. Some transforms renew the stamp and others keep it, so
 * both outcomes are checked. Refused calls must leave the points and the stamp as they were.
 */
#include "shelltransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "mesh.h"
#include "shell_builder.h"

namespace {

// A one-face shell on the unit square: vertices (0,0,0) (1,0,0) (1,1,0)
// (0,1,0), edge curves from (0,0,0) to (1,0,0), a bilinear surface on the
// square and a one-triangle mesh from (0,0,0) to (1,1,1).
SHELL_t* MakeSquareShell() {
  // The net's first index runs along x and the second along y, so net[1][0] is the corner (1, 0,
  // 0), and SurfacePoint(shell, 1, 0) reads that same corner. With weight 1 the homogeneous
  // coordinates equal the plain ones.
  SHELL_t* shell = MakeShell({MakeSpanMesh({0, 0, 0}, {1, 1, 1})});
  RingForEachPtr<NURBSSURFACE_t>(shell->surfaces, [](NURBSSURFACE_t* surface) {
    NHPOINT** net = surface->surface->net.rows;
    net[0][0] = NHPOINT{0, 0, 0, 1};
    net[0][1] = NHPOINT{0, 1, 0, 1};
    net[1][0] = NHPOINT{1, 0, 0, 1};
    net[1][1] = NHPOINT{1, 1, 0, 1};
  });
  return shell;
}

template <class T>
T* First(const RING_t* list) {
  // The list stores pointers, so a node's data is the address of a T*. The list needs at least one
  // node, since an empty one is not checked for.
  return *static_cast<T**>(list->first->data);
}

// Counts through the whole list and gives null for an index past its end; VertexPosition does not
// check for that, so its index has to be 0 to 3 on the square shell.
SHELLVERTEX_t* VertexAt(const SHELL_t* shell, int32_t index) {
  SHELLVERTEX_t* found = nullptr;
  int32_t i = 0;
  RingForEachPtr<SHELLVERTEX_t>(shell->vertices, [&](SHELLVERTEX_t* vertex) {
    if (i++ == index) found = vertex;
  });
  return found;
}

POINT3_t VertexPosition(const SHELL_t* shell, int32_t index) {
  const SHELLVERTEX_t* vertex = VertexAt(shell, index);
  return POINT3_t{vertex->x, vertex->y, vertex->z};
}

// Control point 0 is the start (0, 0, 0) of the first edge curve and 1 its end (1, 0, 0).
POINT3_t CurvePoint(const SHELL_t* shell, int32_t i) {
  POINT3_t point{};
  double weight = 0;
  EXPECT_EQ(NLIBCurveGetControlPoint(First<NURBSCURVE_t>(shell->edgeCurves), i, &point, &weight), 0);
  return point;
}

POINT3_t SurfacePoint(const SHELL_t* shell, int32_t row, int32_t column) {
  POINT3_t point{};
  double weight = 0;
  EXPECT_EQ(NLIBSurfaceGetControlPoint(First<NURBSSURFACE_t>(shell->surfaces), row, column, &point, &weight), 0);
  return point;
}

// The tolerance takes up rounding: the cosine of the double nearest to pi/2 is about 6e-17, not 0.
void ExpectNear(const POINT3_t& actual, const POINT3_t& expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-12) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-12) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-12) << what;
}

struct TransformCase {
  const char* name;
  std::function<int32_t(SHELL_t*)> apply;
  POINT3_t image100;  // where (1, 0, 0) goes
  POINT3_t image110;  // where (1, 1, 0) goes
  // Whether the stamp has to differ from its preset value after the call; if false it must be
  // unchanged.
  bool renewsStamp;
};

}  // namespace

TEST(ShellTransform, MovesVerticesCurvesSurfacesAndMeshesAlike) {
  const double halfPi = std::numbers::pi / 2;
  const POINT3_t origin{0, 0, 0}, zAxis{0, 0, 1}, corner{1, 1, 0}, shift{1, 2, 3}, across{2, 0, 0};
  const FRAME_t shifted{{10, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Origin first, then the three axes; the local x axis points along world Y. To local, (1, 0, 0)
  // becomes its dot products with the axes, 0, -1 and 0, which is the (0, -1, 0) expected below.
  const FRAME_t turned{{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  // The images can be worked out by hand. About (1, 1, 0), the point (1, 0, 0) has the offset (0,
  // -1, 0), a quarter turn makes it (1, 0, 0), and adding the centre back gives (2, 1, 0).
  // Mirrored at x = 2, x = 1 goes to 2 * 2 - 1 = 3. Factors of zero or below count as 1 in
  // ShellScaleXYZ, so 1, 0, -3 is no scaling and keeps the stamp, whereas mirror plane 3 ends at
  // the same points but still renews it.
  const std::vector<TransformCase> cases = {
      {"rotate about Z by pi/2",
       [&](SHELL_t* s) { return ShellRotate(s, &origin, &zAxis, halfPi); },
       {0, 1, 0},
       {-1, 1, 0},
       true},
      {"rotate about Z through (1,1,0)",
       [&](SHELL_t* s) { return ShellRotate(s, &corner, &zAxis, halfPi); },
       {2, 1, 0},
       {1, 1, 0},
       true},
      {"translate", [&](SHELL_t* s) { return ShellTranslate(s, &shift); }, {2, 2, 3}, {2, 3, 3}, true},
      {"scale 2", [](SHELL_t* s) { return ShellScale(s, 2); }, {2, 0, 0}, {2, 2, 0}, true},
      {"scale 1 touches nothing", [](SHELL_t* s) { return ShellScale(s, 1); }, {1, 0, 0}, {1, 1, 0}, false},
      {"scale x 2, y -1 and z 0 taken as 1",
       [](SHELL_t* s) { return ShellScaleXYZ(s, 2, -1, 0); },
       {2, 0, 0},
       {2, 1, 0},
       true},
      {"scale xyz all 1 touches nothing",
       [](SHELL_t* s) { return ShellScaleXYZ(s, 1, 0, -3); },
       {1, 0, 0},
       {1, 1, 0},
       false},
      {"mirror plane 2 through x 2",
       [&](SHELL_t* s) { return ShellMirror(s, 2, &across); },
       {3, 0, 0},
       {3, 1, 0},
       true},
      {"mirror plane 1 through the origin",
       [&](SHELL_t* s) { return ShellMirror(s, 1, &origin); },
       {1, 0, 0},
       {1, -1, 0},
       true},
      {"mirror plane 3 moves away and back",
       [&](SHELL_t* s) { return ShellMirror(s, 3, &shift); },
       {1, 0, 0},
       {1, 1, 0},
       true},
      {"frame to world",
       [&](SHELL_t* s) { return ShellFrameTransform(SHELL_TO_WORLD, s, &shifted); },
       {11, 0, 0},
       {11, 1, 0},
       false},
      {"frame to local",
       [&](SHELL_t* s) { return ShellFrameTransform(SHELL_TO_LOCAL, s, &turned); },
       {0, -1, 0},
       {1, -1, 0},
       false},
      {"matrix",
       [&](SHELL_t* s) {
         MATRIX4_t m;
         Mat4Translation(0, 0, -1, &m);
         return ShellTransformMatrix(&m, s);
       },
       {1, 0, -1},
       {1, 1, -1},
       false},
  };
  for (const TransformCase& c : cases) {
    // A new shell for each case, so that one transform does not add to the one before.
    SHELL_t* shell = MakeSquareShell();
    shell->stamp = 5;
    const MESH_t* mesh = First<SHELLFACE_t>(shell->faces)->mesh;
    // Copied by value because the mesh is changed in place and the same pointer is read again
    // after the call.
    const BOX_t meshBefore = mesh->box;
    ASSERT_EQ(c.apply(shell), 0) << c.name;
    ExpectNear(VertexPosition(shell, 1), c.image100, std::string(c.name) + ": vertex");
    ExpectNear(VertexPosition(shell, 2), c.image110, std::string(c.name) + ": vertex");
    ExpectNear(CurvePoint(shell, 1), c.image100, std::string(c.name) + ": edge curve");
    ExpectNear(SurfacePoint(shell, 1, 0), c.image100, std::string(c.name) + ": surface");
    ExpectNear(SurfacePoint(shell, 1, 1), c.image110, std::string(c.name) + ": surface");
    if (c.renewsStamp) {
      EXPECT_NE(shell->stamp, 5) << c.name;
    } else {
      EXPECT_EQ(shell->stamp, 5) << c.name;
    }
    // The mesh's box follows the corner (1, 0, 0) of its triangle.
    const bool meshMoved = mesh->box.minX != meshBefore.minX || mesh->box.maxX != meshBefore.maxX ||
                           mesh->box.minY != meshBefore.minY || mesh->box.maxY != meshBefore.maxY ||
                           mesh->box.minZ != meshBefore.minZ || mesh->box.maxZ != meshBefore.maxZ;
    // The y of the second image is needed for the mirror at plane 1: it leaves (1, 0, 0) where it
    // is and only moves (1, 1, 0) to (1, -1, 0).
    const bool shellMoved = c.image100.x != 1 || c.image100.y != 0 || c.image100.z != 0 || c.image110.y != 1;
    EXPECT_EQ(meshMoved, shellMoved) << c.name;
    ShellFree(&shell);
  }
}

TEST(ShellTransform, CompositeEdgeCurveMovesPartByPart) {
  SHELL_t* shell = MakeSquareShell();
  NURBSCURVE_t* composite = First<NURBSCURVE_t>(shell->edgeCurves);
  // Turn the first edge curve into a composite of one part.
  NURBSCURVE_t* part = MakeCurve(shell->stack);
  // With its own curve set aside, the composite has only its part to carry the shape, so the
  // transform has to go down into the parts list.
  NCURVE* own = composite->curve;
  composite->curve = nullptr;
  LinkInto(&composite->parts, part);
  EXPECT_EQ(ShellScale(shell, 3), 0);
  POINT3_t end{};
  double weight = 0;
  EXPECT_EQ(NLIBCurveGetControlPoint(part, 1, &end, &weight), 0);
  ExpectNear(end, {3, 0, 0}, "part");
  // Undone before the shell is freed: the curve gets its own shape back, and the part goes while
  // the shell's stack it was made on still exists.
  composite->curve = own;
  NLIBCurveFree(shell->stack, part);
  RingFree(&composite->parts);
  ShellFree(&shell);
}

TEST(ShellTransform, RefusesMissingOrEmptyListsBeforeMovingAnything) {
  struct ListCase {
    const char* name;
    // A pointer to member lets one loop take out any of the shell's lists.
    RING_t* SHELL_t::*list;
    bool empty;  // an empty list instead of none
    int32_t code;
  };
  const std::vector<ListCase> cases = {
      {"no face list", &SHELL_t::faces, false, ERR_NULL_OBJECT},
      {"no surface list", &SHELL_t::surfaces, false, ERR_NULL_OBJECT},
      {"no vertex list", &SHELL_t::vertices, false, ERR_NULL_OBJECT},
      {"empty face list", &SHELL_t::faces, true, ERR_MISSING_RECORD},
      {"empty edge-curve list", &SHELL_t::edgeCurves, true, ERR_MISSING_RECORD},
  };
  const POINT3_t origin{0, 0, 0}, zAxis{0, 0, 1}, shift{1, 0, 0};
  const FRAME_t frame{{5, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<std::function<int32_t(SHELL_t*)>> transforms = {
      [](SHELL_t* s) { return ShellScale(s, 2); },
      [](SHELL_t* s) { return ShellScaleXYZ(s, 2, 1, 1); },
      [&](SHELL_t* s) { return ShellTranslate(s, &shift); },
      [&](SHELL_t* s) { return ShellRotate(s, &origin, &zAxis, 1.0); },
      [&](SHELL_t* s) { return ShellMirror(s, 0, &shift); },
      [&](SHELL_t* s) { return ShellTransformFrame(1, &frame, s); },
  };
  for (const ListCase& c : cases) {
    // Each of the five list cases runs against all six transforms, 30 shells in total. A missing
    // list and an empty one have to give different codes.
    for (size_t t = 0; t < transforms.size(); ++t) {
      SHELL_t* shell = MakeSquareShell();
      // The real list is held here while the shell goes without it, so that its items can be read
      // and freed later.
      RING_t* kept = shell->*c.list;
      shell->*c.list = nullptr;
      if (c.empty) {
        ASSERT_EQ(RingCreate(sizeof(void*), &(shell->*c.list)), 0);
      }
      shell->stamp = 9;
      ScopedErrorRecorder errors;
      EXPECT_EQ(transforms[t](shell), c.code) << c.name << " transform " << t;
      // Drops the stand-alone empty list, if there is one, before the real list returns. The list
      // must be back before the checks below, because the helpers read its first node or walk
      // through it.
      RingFree(&(shell->*c.list));
      shell->*c.list = kept;
      ExpectNear(VertexPosition(shell, 1), {1, 0, 0}, c.name);
      ExpectNear(CurvePoint(shell, 1), {1, 0, 0}, c.name);
      ExpectNear(SurfacePoint(shell, 1, 0), {1, 0, 0}, c.name);
      // The mesh box is checked as well, since a transform that noticed the bad list too late
      // could already have moved the meshes.
      EXPECT_EQ(First<SHELLFACE_t>(shell->faces)->mesh->box.maxX, 1) << c.name;
      EXPECT_EQ(shell->stamp, 9);
      EXPECT_FALSE(errors.Codes().empty());
      ShellFree(&shell);
    }
  }
}

TEST(ShellTransform, BadArgumentsChangeNothing) {
  SHELL_t* shell = MakeSquareShell();
  shell->stamp = 3;
  const POINT3_t origin{0, 0, 0}, zAxis{0, 0, 1};
  const FRAME_t frame{{5, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ScopedErrorRecorder errors;
  // The uniform scale refuses factors of zero or below, unlike ShellScaleXYZ, which takes them as
  // 1.
  EXPECT_EQ(ShellScale(shell, 0), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellScale(shell, -2), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellScale(nullptr, 2), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellScaleXYZ(nullptr, 2, 2, 2), ERR_BAD_ARGUMENT);
  // An angle of 0 is an error, while a scale by 1 succeeds without doing anything.
  EXPECT_EQ(ShellRotate(shell, &origin, &zAxis, 0.0), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellRotate(shell, nullptr, &zAxis, 1.0), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellTranslate(nullptr, &origin), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellMirror(nullptr, 0, &origin), ERR_BAD_ARGUMENT);
  // The direction has to be 0 or 1; one value on either side of that range is tried.
  EXPECT_EQ(ShellFrameTransformEx(2, shell, &frame, 1), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellFrameTransformEx(-1, shell, &frame, 0), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellFrameTransform(1, shell, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellTransformFrameEx(1, nullptr, shell, 1), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellTransformMatrix(nullptr, shell), ERR_BAD_ARGUMENT);
  ExpectNear(VertexPosition(shell, 1), {1, 0, 0}, "vertex");
  ExpectNear(CurvePoint(shell, 1), {1, 0, 0}, "curve");
  EXPECT_EQ(shell->stamp, 3);
  ShellFree(&shell);
}

TEST(ShellTransform, FrameWithoutMeshesLeavesTheMeshes) {
  SHELL_t* shell = MakeSquareShell();
  const FRAME_t frame{{5, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const MESH_t* mesh = First<SHELLFACE_t>(shell->faces)->mesh;
  const double minX = mesh->box.minX;
  // The last argument 0 leaves the meshes out: vertex 1 goes from x = 1 to 6 while the mesh box
  // stays.
  EXPECT_EQ(ShellFrameTransformEx(1, shell, &frame, 0), 0);
  EXPECT_EQ(mesh->box.minX, minX);
  ExpectNear(VertexPosition(shell, 1), {6, 0, 0}, "vertex");
  // Now the way back, with meshes: the vertex returns from 6 to 1, but the mesh never made the
  // first move, so its box ends 5 below where it began.
  EXPECT_EQ(ShellTransformFrameEx(0, &frame, shell, 1), 0);
  EXPECT_EQ(mesh->box.minX, minX - 5);
  ExpectNear(VertexPosition(shell, 1), {1, 0, 0}, "vertex");
  ShellFree(&shell);
}
