/*
 * Checks that a face's loops are classified and turned the right way round, that a shell's faces
 * are turned outward, and how far its meshes reach around and along a line. The loop tests draw
 * loops in the parameter plane of a flat patch and compare the orientation of their traces before
 * and after. The face tests build a cube with chosen faces turned in and judge each by the normal
 * of its mesh's largest triangle. The builders report a failed step with EXPECT and go on, so the
 * first failure in the log is the one to look at.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "meshmeasure.h"
#include "nlibstroke.h"
#include "qtree.h"
#include "shell.h"
#include "shell_builder.h"
#include "topoeditcopy.h"
#include "trace.h"
#include "tracemeasure.h"

namespace {

using Corners = std::array<POINT3_t, 4>;

// TraceAppendPoint starts the trace from the null pointer and the caller owns the result. A closed
// loop has to repeat its first point at the end of the list.
TRACE_t* TraceOf(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& point : points) EXPECT_EQ(TraceAppendPoint(&point, &trace), 0);
  return trace;
}

// Gives 1 for a counter-clockwise loop and -1 for a clockwise one, measured on a fresh trace so
// that a change made to the loop shows up.
int32_t Orientation(const SHELLLOOP_t* loop) {
  TracePtr trace;
  EXPECT_EQ(ShellLoopTrace(0.001, loop, OwnedOut(trace)), 0);
  int32_t orientation = 0;
  EXPECT_EQ(TraceGetOrientation(trace.get(), &orientation), 0);
  return orientation;
}

// A face on the patch x, y in [0, 4] (u, v in [0, 1]) with a clockwise outer
// square and a counter-clockwise hole, both of type 0.
struct HoleFace {
  // Made without a stack and shared by the face and both loops, so the destructor frees it last.
  NURBSSURFACE_t* surface = nullptr;
  SHELLFACE_t* face = nullptr;
  SHELLLOOP_t* outer = nullptr;
  SHELLLOOP_t* hole = nullptr;
  HoleFace() {
    surface = MakeQuadSurface(nullptr, {{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}});
    EXPECT_EQ(ShellFaceCreate(surface, &face), 0);
    // Runs up the side x = 0.1 first and then right along y = 0.9, which is clockwise; the hole
    // starts to the right along y = 0.4 and is counter-clockwise.
    TracePtr outerTrace(TraceOf({{0.1, 0.1, 0}, {0.1, 0.9, 0}, {0.9, 0.9, 0}, {0.9, 0.1, 0}, {0.1, 0.1, 0}}));
    TracePtr holeTrace(TraceOf({{0.4, 0.4, 0}, {0.6, 0.4, 0}, {0.6, 0.6, 0}, {0.4, 0.6, 0}, {0.4, 0.4, 0}}));
    EXPECT_EQ(ShellLoopFromTrace(outerTrace.get(), surface, &outer), 0);
    EXPECT_EQ(ShellLoopFromTrace(holeTrace.get(), surface, &hole), 0);
    EXPECT_EQ(ShellFaceAddLoop(outer, face), 0);
    EXPECT_EQ(ShellFaceAddLoop(hole, face), 0);
  }
  ~HoleFace() {
    ShellLooseLoopFree(&outer);
    ShellLooseLoopFree(&hole);
    ShellFaceFree(&face);
    NLIBSurfaceFree(nullptr, surface);
  }
};

// The outward corners of the unit cube's faces (u along c0 -> c1, v along
// c0 -> c3, so that du x dv points out).
const std::vector<Corners> kCubeFaces = {
    {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}}, {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}, {{{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
    {{{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}}, {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
};

// A box shell whose faces listed as inward have their surfaces (and so
// their quadtree meshes) turned in; a face listed as bare gets no mesh.
SHELL_t* BoxShell(const std::vector<int32_t>& inward, int32_t bare = -1) {
  SHELL_t* shell = MakeEmptyShell();
  for (int32_t i = 0; i < static_cast<int32_t>(kCubeFaces.size()); ++i) {
    Corners corners = kCubeFaces[i];
    // Swapping the second and fourth corners exchanges u and v, which reverses du x dv. For face 1
    // at z = 1, du = (1, 0, 0) and dv = (0, 1, 0) give +Z; swapped they give -Z, into the cube.
    if (std::count(inward.begin(), inward.end(), i) != 0) std::swap(corners[1], corners[3]);
    NURBSSURFACE_t* surface = MakeQuadSurface(shell->stack, corners);
    SHELLFACE_t* face = nullptr;
    EXPECT_EQ(ShellFaceCreate(surface, &face), 0);
    // The back link is set by hand because the face is put straight into the list. Without it the
    // face counts as loose and its outward direction cannot be found.
    face->shell = shell;
    LinkInto(&shell->surfaces, surface);
    LinkInto(&shell->faces, face);
    // The bare face is already listed at this point, so the shell still has six faces.
    if (i == bare) continue;
    QTREE_t* root = nullptr;
    EXPECT_EQ(NLIBStrokeSurfaceQuadtree(0.01, surface, &root), 0);
    EXPECT_EQ(NLIBStrokeFaceMesh(u"Face", surface, root, &face->mesh), 0);
    QTreeFree(&root);
  }
  return shell;
}

// The normal of the face mesh's largest triangle against the direction from
// the cube's centre to the triangle's centroid.
double Outwardness(const SHELLFACE_t* face) {
  // Positive means outward. On the face z = 1 the offset from the centre has z = 0.5, so a normal
  // of +Z gives 0.5 and a normal of -Z gives -0.5.
  MESHTRI_t* largest = nullptr;
  EXPECT_EQ(MeshFindLargestTriangle(face->mesh, &largest), 0);
  POINT3_t centroid{};
  EXPECT_EQ(MeshTriangleGetCentroid(largest, &centroid), 0);
  return MathDot(largest->normal, MathSub(centroid, POINT3_t{0.5, 0.5, 0.5}));
}

}  // namespace

TEST(ShellLoopClasses, SquareWithAHoleIsClassifiedAndOriented) {
  HoleFace hole;
  EXPECT_EQ(Orientation(hole.outer), -1);
  EXPECT_EQ(Orientation(hole.hole), 1);
  // Both loops still have type 0 here; classifying sets the type only, and the direction is
  // changed by the orient call after it.
  ASSERT_EQ(ShellFaceClassifyLoops(0.001, hole.face), 0);
  EXPECT_EQ(hole.outer->type, LOOP_OUTER);
  EXPECT_EQ(hole.hole->type, LOOP_INNER);
  ASSERT_EQ(ShellFaceOrientLoops(0.001, hole.face), 0);
  EXPECT_EQ(Orientation(hole.outer), 1);
  EXPECT_EQ(Orientation(hole.hole), -1);
  // Already oriented: nothing changes.
  ASSERT_EQ(ShellFaceOrientLoops(0.001, hole.face), 0);
  EXPECT_EQ(Orientation(hole.outer), 1);
}

TEST(ShellLoopClasses, OneLoopIsOuterWithoutTracingAndMissingParCurvesTraceIn3D) {
  HoleFace hole;
  // A loop without par-curve falls back to its edge curves (x = 4 u).
  SHELLTRIM_t* trim = ItemAt<SHELLTRIM_t>(hole.hole->trims, 0);
  // Kept aside and put back below, so that the fixture frees a complete loop.
  NURBSCURVE_t* parCurve = trim->parCurve;
  trim->parCurve = nullptr;
  EXPECT_EQ(ShellLoopHasParCurves(hole.hole), 0);
  TracePtr trace;
  ASSERT_EQ(ShellLoopTrace(0.001, hole.hole, OwnedOut(trace)), 0);
  BOX_t box;
  TraceGetBox(trace.get(), &box);
  // The hole spans u from 0.4 to 0.6, which is x from 1.6 to 2.4. A trace that mixed parameter and
  // 3D points would have its minimum near 0.4, so one missing par-curve moves the whole loop to
  // 3D.
  EXPECT_NEAR(box.minX, 1.6, 1e-9);
  EXPECT_NEAR(box.maxX, 2.4, 1e-9);
  trace.reset();
  // The parameter trace has no such fallback and fails instead.
  EXPECT_EQ(ShellLoopParTrace(0.001, hole.hole, OwnedOut(trace)), -9);
  trim->parCurve = parCurve;
  // A face of one loop: outer at once, even for a loop that cannot be traced.
  SHELLFACE_t single{};
  // Lives on the test's stack; the list holds only a pointer to it, so just the list is freed.
  SHELLLOOP_t bare{};
  LinkInto(&single.loops, &bare);
  ASSERT_EQ(ShellFaceClassifyLoops(0.001, &single), 0);
  EXPECT_EQ(bare.type, LOOP_OUTER);
  RingFree(&single.loops);
  EXPECT_EQ(ShellFaceClassifyLoops(0.001, nullptr), -2);
  EXPECT_EQ(ShellFaceClassifyLoops(0.001, &single), -9);
  EXPECT_EQ(ShellFaceOrientLoops(0.001, &single), -9);
  EXPECT_EQ(ShellLoopTrace(0.001, nullptr, OwnedOut(trace)), -2);
}

TEST(ShellOrientation, InwardFacesOfABoxAreTurnedOutward) {
  SHELL_t* shell = BoxShell({1, 2, 4});
  const auto faces = ListItems<SHELLFACE_t>(shell->faces);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(Outwardness(faces[i]) > 0.0, i != 1 && i != 2 && i != 4) << i;
  MESHTRI_t* largest = nullptr;
  ASSERT_EQ(MeshFindLargestTriangle(faces[1]->mesh, &largest), 0);
  POINT3_t direction{};
  ASSERT_EQ(ShellFaceOutwardDirection(faces[1], largest, &direction), 0);
  // Face 1 is turned in, so its outward direction is the exact opposite of the stored normal.
  EXPECT_EQ(direction.z, -largest->normal.z);
  ASSERT_EQ(ShellOrientFacesOutward(shell), 0);
  for (int32_t i = 0; i < 6; ++i) EXPECT_GT(Outwardness(faces[i]), 0.0) << i;
  EXPECT_EQ(ShellFaceCount(shell), 6);
  ShellFree(&shell);
  EXPECT_EQ(ShellFaceCount(nullptr), 0);
  EXPECT_EQ(ShellOrientFacesOutward(nullptr), -2);
}

TEST(ShellOrientation, AFaceWithoutMeshFailsEveryFace) {
  SHELL_t* shell = BoxShell({}, 3);
  for (SHELLFACE_t* face : ListItems<SHELLFACE_t>(shell->faces)) {
    if (face->mesh == nullptr) continue;
    MESHTRI_t* largest = nullptr;
    ASSERT_EQ(MeshFindLargestTriangle(face->mesh, &largest), 0);
    // Preset to ones to show that the failing call clears the direction.
    POINT3_t direction{1, 1, 1};
    EXPECT_EQ(ShellFaceOutwardDirection(face, largest, &direction), -9);
    EXPECT_EQ(direction.x, 0.0);
  }
  EXPECT_EQ(ShellOrientFacesOutward(shell), -9);
  // A face outside a shell gives the same code as a shell with an unmeshed face, while a null face
  // gives -2.
  SHELLFACE_t loose{};
  MESHTRI_t triangle{};
  POINT3_t direction{};
  EXPECT_EQ(ShellFaceOutwardDirection(&loose, &triangle, &direction), -9);
  EXPECT_EQ(ShellFaceOutwardDirection(nullptr, &triangle, &direction), -2);
  ShellFree(&shell);
}

TEST(ShellMeshExtent, DistanceAndParametersAlongALine) {
  SHELL_t* shell = BoxShell({});
  const POINT3_t point{0.5, 0.5, 0}, up{0, 0, 1};
  double distance = -1.0, low = 0.0, high = 0.0;
  ShellMeshDistanceFromLine(shell, &point, &up, &distance);
  // The line is the cube's vertical middle axis, and the farthest mesh points are the upright
  // edges, at sqrt(0.5² + 0.5²).
  EXPECT_NEAR(distance, std::sqrt(0.5), 1e-12);
  ShellMeshAxisExtent(shell, &point, &up, &distance, &low, &high);
  EXPECT_NEAR(distance, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(low, 0.0, 1e-12);
  EXPECT_NEAR(high, 1.0, 1e-12);
  ShellFree(&shell);
  // Without a shell the range comes back empty, with low above high, so taking the minimum and
  // maximum with another range still works.
  ShellMeshAxisExtent(nullptr, &point, &up, &distance, &low, &high);
  EXPECT_EQ(distance, 0.0);
  EXPECT_EQ(low, DBL_MAX);
  EXPECT_EQ(high, -DBL_MAX);
  ShellMeshDistanceFromLine(nullptr, &point, &up, &distance);
  EXPECT_EQ(distance, 0.0);
}
