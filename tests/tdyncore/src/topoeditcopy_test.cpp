/*
 * Checks deep copies of shell records and the building of loops from curves and traces. A copy
 * must link only to its own records and storage, so the shell test frees the source before it
 * looks at the copy. Loops built or copied on their own belong to no shell and are released with
 * ShellLooseLoopFree. The refusals tell a null argument (-2) from an incomplete record (-9) and an
 * empty loop list (-19).
 */
#include "topoeditcopy.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "alloc.h"
#include "mesh.h"
#include "nlibutil.h"
#include "shell_builder.h"
#include "shelltransform.h"
#include "trace.h"

namespace {

using Polyline = std::vector<POINT3_t>;

// Runs counter-clockwise and repeats the first corner as a fifth point, which makes the curve or
// trace closed.
Polyline Square(double low, double high) {
  return {{low, low, 0}, {high, low, 0}, {high, high, 0}, {low, high, 0}, {low, low, 0}};
}

// The patch is 4 wide in x, so a parameter of 0.2 lands at x = 0.8 and 0.25 at x = 1.
NURBSSURFACE_t* UnitPatch(NLIBSTACK_t* stack) {
  return MakeQuadSurface(stack, {{{0, 0, 0}, {4, 0, 0}, {4, 4, 1}, {0, 4, 0}}});
}

// The set counts a shared vertex once: four edges joined in a ring give 4, while four separate
// ones give 8.
std::set<SHELLVERTEX_t*> LoopVertices(const SHELLLOOP_t* loop) {
  std::set<SHELLVERTEX_t*> vertices;
  RingForEachPtr<SHELLEDGE_t>(loop->edges, [&](SHELLEDGE_t* edge) {
    vertices.insert(edge->startVertex);
    vertices.insert(edge->endVertex);
  });
  return vertices;
}

}  // namespace

TEST(ShellCopy, CopyOutlivesItsSourceAndMapsEveryLink) {
  SHELL_t* source = MakeShell({MakeCubeSpanMesh(0, 1), nullptr, MakeCubeSpanMesh(2, 3)});
  SHELL_t* copy = nullptr;
  ASSERT_EQ(ShellCopy(source, &copy), 0);
  // The counts are taken now because the source no longer exists when they are compared.
  const std::vector<int32_t> sourceCounts = {RingCount(source->surfaces), RingCount(source->parCurves),
                                             RingCount(source->edgeCurves), RingCount(source->trims),
                                             RingCount(source->edges), RingCount(source->vertices),
                                             RingCount(source->loops), RingCount(source->faces)};
  ShellFree(&source);
  const std::vector<int32_t> copyCounts = {RingCount(copy->surfaces), RingCount(copy->parCurves),
                                           RingCount(copy->edgeCurves), RingCount(copy->trims),
                                           RingCount(copy->edges), RingCount(copy->vertices),
                                           RingCount(copy->loops), RingCount(copy->faces)};
  EXPECT_EQ(copyCounts, sourceCounts);
  EXPECT_EQ(copy->stamp, 0);
  ASSERT_NE(copy->stack, nullptr);
  const auto faces = ListItems<SHELLFACE_t>(copy->faces);
  EXPECT_NE(faces[0]->mesh, nullptr);
  EXPECT_EQ(faces[1]->mesh, nullptr);
  for (SHELLFACE_t* face : faces) {
    EXPECT_EQ(face->shell, copy);
    EXPECT_EQ(face->natural, 0);
    ASSERT_NE(face->surface, nullptr);
    // An index of -1 means not found. A link still pointing into the source would fail here.
    EXPECT_NE(RingIndexOfPtr(face->surface, copy->surfaces), -1);
    SHELLLOOP_t* loop = ItemAt<SHELLLOOP_t>(face->loops, 0);
    EXPECT_EQ(loop->face, face);
    RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
      EXPECT_EQ(trim->loop, loop);
      // ASSERT leaves only the lambda, so a trim without an edge is reported and the walk goes on
      // with the next one.
      ASSERT_NE(trim->edge, nullptr);
      EXPECT_NE(RingIndexOfPtr(trim->edge, copy->edges), -1);
      EXPECT_NE(RingIndexOfPtr(trim->parCurve, copy->parCurves), -1);
      // The way back is checked too: the edge must list this trim, and its start vertex must list
      // the edge.
      EXPECT_NE(RingIndexOfPtr(trim, trim->edge->trims), -1);
      EXPECT_NE(RingIndexOfPtr(trim->edge, trim->edge->startVertex->edges), -1);
    });
  }
  // The copied storage lives in the copy's own stack.
  EXPECT_EQ(U_blkstk(faces[0]->surface->surface), copy->stack);
  ShellFree(&copy);
  EXPECT_EQ(ShellCopy(nullptr, &copy), -2);
  EXPECT_EQ(ShellDuplicate(nullptr, &copy), -2);
}

TEST(ShellCopy, NaturalFlagOfAFaceWithALoop) {
  SHELL_t* shell = MakeShell({MakeCubeSpanMesh(0, 1)});
  SHELLFACE_t* face = ItemAt<SHELLFACE_t>(shell->faces, 0);
  // Set against the facts, as the face has a loop. A copy of the whole shell corrects the flag to
  // 0, while a copy of the single face keeps it.
  face->natural = 1;
  SHELL_t* copy = nullptr;
  ASSERT_EQ(ShellDuplicate(shell, &copy), 0);
  EXPECT_EQ(ItemAt<SHELLFACE_t>(copy->faces, 0)->natural, 0);
  SHELLFACE_t* faceCopy = nullptr;
  ASSERT_EQ(ShellFaceCopy(shell->stack, face, &faceCopy), 0);
  EXPECT_EQ(faceCopy->natural, 1);
  EXPECT_EQ(faceCopy->shell, nullptr);
  EXPECT_EQ(RingCount(faceCopy->loops), 1);
  EXPECT_EQ(ItemAt<SHELLLOOP_t>(faceCopy->loops, 0)->face, faceCopy);
  EXPECT_NE(faceCopy->mesh, nullptr);
  EXPECT_NE(faceCopy->mesh, face->mesh);
  // The face copy keeps its curves and surface in the shell's stack, so it has to go before
  // ShellFree releases that stack.
  FreeLooseFace(faceCopy, shell->stack);
  ShellFree(&copy);
  ShellFree(&shell);
}

TEST(ShellCopy, BadRecordsAreRefused) {
  NLIBSTACK_t* stack = NLIBStackDefault();
  SHELLFACE_t* copy = nullptr;
  EXPECT_EQ(ShellFaceCopy(stack, nullptr, &copy), -2);
  // Filled in piece by piece: no surface gives -9, a surface without a loop list still -9, and an
  // empty list -19.
  SHELLFACE_t bare{};
  EXPECT_EQ(ShellFaceCopy(stack, &bare, &copy), -9);
  bare.surface = MakeSurface(nullptr);
  EXPECT_EQ(ShellFaceCopy(stack, &bare, &copy), -9);
  ASSERT_EQ(RingCreate(sizeof(void*), &bare.loops), 0);
  EXPECT_EQ(ShellFaceCopy(stack, &bare, &copy), -19);
  // The record is a local variable, so only the pieces attached to it are released.
  RingFree(&bare.loops);
  NLIBSurfaceFree(nullptr, bare.surface);
  SHELLEDGE_t edge{};
  SHELLEDGE_t* edgeCopy = nullptr;
  EXPECT_EQ(ShellEdgeCopy(stack, &edge, &edgeCopy), -9);
  EXPECT_EQ(ShellEdgeCopy(stack, nullptr, &edgeCopy), -2);
  SHELLTRIM_t trim{};
  SHELLTRIM_t* trimCopy = nullptr;
  EXPECT_EQ(ShellTrimCopy(stack, &trim, &trimCopy), -9);
  SHELLLOOP_t loop{};
  SHELLLOOP_t* loopCopy = nullptr;
  EXPECT_EQ(ShellLoopCopy(stack, &loop, nullptr, &loopCopy), -9);
  EXPECT_EQ(ShellLoopCopy(stack, nullptr, nullptr, &loopCopy), -2);
}

TEST(ShellLoopCopy, DifferentCountsRebuildFromTheParCurves) {
  SHELLFACE_t* face = MakeQuadFace(nullptr, {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}});
  SHELLLOOP_t* loop = ItemAt<SHELLLOOP_t>(face->loops, 0);
  loop->type = LOOP_OUTER;
  // Four edges, three trims.
  RINGNODE_t* last = RingGetNodeAt(loop->trims, 3);
  ASSERT_EQ(RingUnlinkNode(last, loop->trims), 0);
  SHELLLOOP_t* copy = nullptr;
  ASSERT_EQ(ShellLoopCopy(nullptr, loop, face->surface, &copy), 0);
  EXPECT_EQ(copy->type, LOOP_OUTER);
  EXPECT_EQ(RingCount(copy->edges), 3);
  EXPECT_EQ(RingCount(copy->trims), 3);
  // Edges rebuilt from the parCurves share no vertices: three edges with two each give 6.
  EXPECT_EQ(LoopVertices(copy).size(), 6u);
  ShellLooseLoopFree(&copy);
  // Back at the end, the trim has its old position again and faces its own edge when the two lists
  // are paired by index.
  RingAppendNode(last, loop->trims);
  // Equal counts: edges and trims are copied and paired.
  ASSERT_EQ(ShellLoopCopy(nullptr, loop, face->surface, &copy), 0);
  EXPECT_EQ(RingCount(copy->edges), 4);
  RingForEachPtr<SHELLTRIM_t>(copy->trims, [](SHELLTRIM_t* trim) { EXPECT_NE(trim->edge, nullptr); });
  ShellLooseLoopFree(&copy);
  FreeLooseFace(face, nullptr);
}

TEST(LoopBuilders, ClosedParCurveGivesOneVertexAndCurvesGiveTwoEach) {
  NURBSSURFACE_t* surface = UnitPatch(nullptr);
  SHELLLOOP_t* loop = nullptr;
  ASSERT_EQ(ShellLoopFromParCurve(nullptr, MakePolylineCurve(nullptr, Square(0.2, 0.8)), surface, &loop), 0);
  ASSERT_EQ(RingCount(loop->edges), 1);
  SHELLEDGE_t* edge = ItemAt<SHELLEDGE_t>(loop->edges, 0);
  EXPECT_EQ(edge->startVertex, edge->endVertex);
  // The curve starts at parameter 0.2 on a patch 4 wide, so the vertex lies at 0.2 * 4 = 0.8.
  EXPECT_NEAR(edge->startVertex->x, 0.8, 1e-12);
  EXPECT_EQ(loop->type, 0);
  ShellLooseLoopFree(&loop);
  // The second curve runs back along the first, so the ends coincide. Four vertices are still
  // expected, because ends are not merged by position.
  NURBSCURVE_t* parCurves[2] = {MakePolylineCurve(nullptr, {{0.1, 0.1, 0}, {0.9, 0.1, 0}}),
                                MakePolylineCurve(nullptr, {{0.9, 0.1, 0}, {0.1, 0.1, 0}})};
  ASSERT_EQ(ShellLoopFromParCurves(nullptr, parCurves, 2, surface, &loop), 0);
  // The cleared entries show that the loop has taken the curves over.
  EXPECT_EQ(parCurves[0], nullptr);
  EXPECT_EQ(parCurves[1], nullptr);
  EXPECT_EQ(RingCount(loop->edges), 2);
  EXPECT_EQ(LoopVertices(loop).size(), 4u);
  ShellLooseLoopFree(&loop);
  EXPECT_EQ(ShellLoopFromParCurves(nullptr, parCurves, 0, surface, &loop), -2);
  NURBSCURVE_t empty{};
  EXPECT_EQ(ShellLoopFromParCurve(nullptr, &empty, surface, &loop), -2);
  NLIBSurfaceFree(nullptr, surface);
}

TEST(LoopBuilders, ClosedTraceGivesAOneEdgeLoopInTheDefaultStack) {
  NURBSSURFACE_t* surface = UnitPatch(nullptr);
  // The baseline for the check that freeing the loop gives back what it placed in the default
  // stack.
  const int32_t before = StackBlockCount(NLIBStackDefault());
  TRACE_t* trace = nullptr;
  for (const POINT3_t& point : Square(0.25, 0.75)) ASSERT_EQ(TraceAppendPoint(&point, &trace), 0);
  SHELLLOOP_t* loop = nullptr;
  ASSERT_EQ(ShellLoopFromTrace(trace, surface, &loop), 0);
  ASSERT_EQ(RingCount(loop->edges), 1);
  SHELLEDGE_t* edge = ItemAt<SHELLEDGE_t>(loop->edges, 0);
  EXPECT_EQ(edge->startVertex, edge->endVertex);
  EXPECT_EQ(edge->startVertex->x, 1.0);
  EXPECT_EQ(edge->curve->stack, NLIBStackDefault());
  ShellLooseLoopFree(&loop);
  // Nothing of the loop's stays in the default stack.
  EXPECT_EQ(StackBlockCount(NLIBStackDefault()), before);
  // Only the surface is needed here. It is borrowed and freed separately at the end.
  SHELLFACE_t face{};
  face.surface = surface;
  TRACELISTNODE_t* list = nullptr;
  // From here the trace belongs to the list and goes with TraceListFree. Building the loop above
  // left it usable.
  ASSERT_EQ(TraceListAppendTrace(trace, &list), 0);
  TRACE_t* second = nullptr;
  for (const POINT3_t& point : Square(0.4, 0.5)) ASSERT_EQ(TraceAppendPoint(&point, &second), 0);
  ASSERT_EQ(TraceListAppendTrace(second, &list), 0);
  RING_t* loops = nullptr;
  ASSERT_EQ(ShellLoopsFromTraceList(list, &face, &loops), 0);
  EXPECT_EQ(RingCount(loops), 2);
  // Frees the loops themselves; the ring that listed them is released separately.
  RingForEachPtr<SHELLLOOP_t>(loops, [](SHELLLOOP_t* made) { ShellLooseLoopFree(&made); });
  RingFree(&loops);
  EXPECT_EQ(ShellLoopsFromTraceList(nullptr, &face, &loops), -2);
  EXPECT_EQ(ShellLoopFromTrace(nullptr, surface, &loop), -2);
  TraceListFree(&list);
  NLIBSurfaceFree(nullptr, surface);
}

TEST(LoopBuilders, BuildEdgesReleasesTheFormerListNotItsEdges) {
  SHELLFACE_t* face = MakeQuadFace(nullptr, {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}});
  SHELLLOOP_t* loop = ItemAt<SHELLLOOP_t>(face->loops, 0);
  // The loop drops its old list without freeing the edges, so these pointers are the test's way to
  // release them.
  const auto formerEdges = ListItems<SHELLEDGE_t>(loop->edges);
  ASSERT_EQ(ShellLoopBuildEdges(face, nullptr, loop), 0);
  ASSERT_EQ(RingCount(loop->edges), 4);
  const auto newEdges = ListItems<SHELLEDGE_t>(loop->edges);
  for (SHELLEDGE_t* edge : newEdges) EXPECT_EQ(std::count(formerEdges.begin(), formerEdges.end(), edge), 0);
  // The trims still name the former edges: they are not paired with the new ones.
  RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
    EXPECT_NE(std::count(formerEdges.begin(), formerEdges.end(), trim->edge), 0);
  });
  // The former edges are still whole: release them here with their vertices.
  std::set<SHELLVERTEX_t*> vertices;
  // The trims must let go of the former edges first, or FreeLooseFace would reach edges that are
  // already freed.
  RingForEachPtr<SHELLTRIM_t>(loop->trims, [](SHELLTRIM_t* trim) { trim->edge = nullptr; });
  for (SHELLEDGE_t* edge : formerEdges) {
    // Neighbouring edges share vertices, and the set makes sure each is freed once.
    vertices.insert(edge->startVertex);
    vertices.insert(edge->endVertex);
    ShellEdgeFree(&edge, nullptr);
  }
  for (SHELLVERTEX_t* vertex : vertices) ShellVertexFree(&vertex);
  FreeLooseFace(face, nullptr);
  EXPECT_EQ(ShellLoopBuildEdges(nullptr, nullptr, loop), -9);
}

TEST(TrimFromCurve, WrapsTheCurve) {
  NURBSCURVE_t* source = MakePolylineCurve(nullptr, {{0, 0, 0}, {1, 1, 0}});
  NCURVE* curve = source->curve;
  // The inner curve is taken out of its wrapper, because the trim becomes its owner and freeing
  // both would release it twice.
  source->curve = nullptr;
  SHELLTRIM_t* trim = nullptr;
  ASSERT_EQ(NLIBTrimFromCurve(curve, NLIBStackDefault(), &trim), 0);
  ASSERT_NE(trim, nullptr);
  EXPECT_EQ(trim->parCurve->curve, curve);
  EXPECT_EQ(trim->valueA, 0);
  EXPECT_EQ(trim->valueB, 1.0);
  EXPECT_EQ(trim->edge, nullptr);
  EXPECT_EQ(trim->loop, nullptr);
  ShellTrimFree(&trim, nullptr);
  EXPECT_EQ(NLIBTrimFromCurve(nullptr, NLIBStackDefault(), &trim), -2);
  // The source is now an empty wrapper, and the curve has already gone with the trim.
  NLIBCurveFreeOwnStack(source);
}
