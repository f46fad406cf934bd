// Assembling faces into shells, and reversing and editing their topology.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "mesh.h"
#include "nlibinterfacecurve.h"
#include "shell.h"
#include "shell_builder.h"
#include "shelltransform.h"
#include "topoedit.h"

namespace {

// Passed to ShellAddFaceMerging and ShellFindMatchingEdge. Sides meant to match coincide exactly,
// and the one shifted end is off by 1e-3, a thousand times this, so no result here hangs on the
// exact limit.
constexpr double kTolerance = 1e-6;

// Compares one coordinate at a time, so a failure shows which axis is off. The default of 1e-12
// leaves room for rounding in values such as 1 - 0.2, which mirroring a curve produces.
void ExpectPoint(const POINT3_t& actual, const POINT3_t& expected, double tolerance = 1e-12) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Copies the points by value, so the result still holds the old geometry after the curve is
// reversed in place. The weights are read but dropped: a change in a weight alone would not show
// in tests built on this. EXPECT is used because ASSERT cannot return from a function with a
// result.
std::vector<POINT3_t> ControlPoints(const NURBSCURVE_t* curve) {
  std::vector<POINT3_t> points;
  for (int32_t i = 0; i < NLIBCurveControlPointCount(curve); ++i) {
    POINT3_t point{};
    double weight = 0;
    EXPECT_EQ(NLIBCurveGetControlPoint(curve, i, &point, &weight), 0);
    points.push_back(point);
  }
  return points;
}

// Borrows the loop at index 0 and leaves it with the face. After a call that reorders or replaces
// loops, this may be another loop, so tests that need the old one keep its pointer beforehand.
SHELLLOOP_t* FirstLoop(const SHELLFACE_t* face) { return ItemAt<SHELLLOOP_t>(face->loops, 0); }

// Side i runs from corner i to the next, so side 1 here is (1,0,0)-(1,1,0). In the square below,
// side 3 runs from (1,1,0) back to (1,0,0). The merging test relies on these two indices.
const std::array<POINT3_t, 4> kSquareA{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};
// Shares the side (1,0,0)-(1,1,0) with A, running the other way round.
const std::array<POINT3_t, 4> kSquareB{{{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}}};
// Shares only the corner (1,1,0) with A.
const std::array<POINT3_t, 4> kSquareC{{{1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}}};

}  // namespace

// Each container is offered an item it already lists, which must count as success and leave the
// ring as long as it was. To prove that a repeat writes nothing else, the test first breaks a back
// link or flag by hand and then expects it to be still broken.
TEST(ShellLinkers, AddOnlyWhenAbsentAndSetBackLinksOnARealAddition) {
  SHELL_t* shell = MakeEmptyShell();
  NURBSSURFACE_t* surface = MakeSurface(shell->stack);
  NURBSCURVE_t* curve = MakeCurve(shell->stack);
  EXPECT_EQ(ShellAddSurface(surface, shell), 0);
  EXPECT_EQ(ShellAddSurface(surface, shell), 0);
  EXPECT_EQ(RingCount(shell->surfaces), 1);
  EXPECT_EQ(ShellAddEdgeCurve(curve, shell), 0);
  EXPECT_EQ(ShellAddEdgeCurve(curve, shell), 0);
  EXPECT_EQ(RingCount(shell->edgeCurves), 1);

  SHELLFACE_t* face = MakeQuadFace(shell->stack, kSquareA);
  SHELLLOOP_t* loop = FirstLoop(face);
  EXPECT_EQ(face->natural, 0);
  // Already there: neither the loop's face nor the natural flag changes.
  face->natural = 1;
  loop->face = nullptr;
  EXPECT_EQ(ShellFaceAddLoop(loop, face), 0);
  EXPECT_EQ(face->natural, 1);
  EXPECT_EQ(loop->face, nullptr);
  EXPECT_EQ(RingCount(face->loops), 1);
  face->natural = 0;

  SHELLTRIM_t* trim = ItemAt<SHELLTRIM_t>(loop->trims, 0);
  trim->loop = nullptr;
  EXPECT_EQ(ShellLoopAddTrim(trim, loop), 0);
  EXPECT_EQ(trim->loop, nullptr);
  EXPECT_EQ(RingCount(loop->trims), 4);
  // Has to be put back by hand, since the call above is expected to leave the planted null in
  // place.
  trim->loop = loop;

  ScopedErrorRecorder errors;
  // A null item gives ERR_NULL_OBJECT and a null container ERR_BAD_ARGUMENT. The ShellAddEdge call
  // below passes null for both and gets the item's code, so the item is judged first.
  EXPECT_EQ(ShellAddSurface(nullptr, shell), ERR_NULL_OBJECT);
  EXPECT_EQ(ShellAddParCurve(curve, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellAddTrim(nullptr, shell), ERR_NULL_OBJECT);
  EXPECT_EQ(ShellAddEdge(nullptr, nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(ShellAddLoop(loop, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellFaceAddLoop(nullptr, face), ERR_NULL_OBJECT);
  EXPECT_EQ(ShellLoopAddEdge(ItemAt<SHELLEDGE_t>(loop->edges, 0), nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellAddFace(nullptr, shell), ERR_NULL_OBJECT);
  EXPECT_EQ(ShellAddFace(face, nullptr), ERR_BAD_ARGUMENT);
  // Differs from ShellAddFace above: here a null shell is reported as ERR_NULL_OBJECT, not
  // ERR_BAD_ARGUMENT.
  EXPECT_EQ(ShellLinkFace(face, nullptr), ERR_NULL_OBJECT);

  // The face has been loose so far. Listing it hands it to the shell, so that ShellFree has it to
  // release.
  EXPECT_EQ(ShellAddFace(face, shell), 0);
  ShellFree(&shell);
}

TEST(ShellAddFace, CornerSharedByTwoFacesEndsWithOneVertex) {
  SHELL_t* shell = MakeEmptyShell();
  SHELLFACE_t* a = MakeQuadFace(shell->stack, kSquareA);
  SHELLFACE_t* c = MakeQuadFace(shell->stack, kSquareC);
  ASSERT_EQ(ShellAddFace(a, shell), 0);
  ASSERT_EQ(ShellAddFace(c, shell), 0);
  // Each face made a vertex record at each end of each edge; the coincident
  // ones were merged: 4 + 4 corners, one shared.
  EXPECT_EQ(RingCount(shell->vertices), 7);
  // The squares meet in a point and have no side in common, so the edges stay at 4 + 4 although a
  // vertex was merged.
  EXPECT_EQ(RingCount(shell->edges), 8);
  SHELLVERTEX_t* corner = nullptr;
  const POINT3_t shared{1, 1, 0};
  // The return value is a status, not a sign that something was found, hence the separate null
  // check on the vertex.
  ASSERT_EQ(ShellFindVertex(&shared, shell, &corner), 0);
  ASSERT_NE(corner, nullptr);
  // Sides 1 and 2 of A and sides 0 and 3 of C meet at (1,1,0). A count of 2 would mean that the
  // merge dropped the incident edges of the discarded record.
  EXPECT_EQ(RingCount(corner->edges), 4);
  for (SHELLEDGE_t* edge : ListItems<SHELLEDGE_t>(corner->edges)) {
    EXPECT_TRUE(edge->startVertex == corner || edge->endVertex == corner);
    for (SHELLTRIM_t* trim : ListItems<SHELLTRIM_t>(edge->trims)) {
      // Trims hold vertex pointers of their own, apart from those of their edge. A merge that
      // moved the edges alone would leave trims pointing at a record that is gone.
      EXPECT_TRUE(trim->startVertex == corner || trim->endVertex == corner);
    }
  }
  // Every end of every edge is a listed vertex.
  for (SHELLEDGE_t* edge : ListItems<SHELLEDGE_t>(shell->edges)) {
    EXPECT_NE(RingFindPtr(edge->startVertex, shell->vertices), nullptr);
    EXPECT_NE(RingFindPtr(edge->endVertex, shell->vertices), nullptr);
  }

  // The same face once more changes no list.
  const std::array<int32_t, 8> before{
      RingCount(shell->surfaces), RingCount(shell->parCurves), RingCount(shell->edgeCurves), RingCount(shell->trims),
      RingCount(shell->edges),    RingCount(shell->vertices),  RingCount(shell->loops),      RingCount(shell->faces)};
  // Succeeds because what the face brings is already listed. Comparing eight counts at once
  // catches a repeat that adds to one list while leaving the others alone.
  ASSERT_EQ(ShellAddFace(c, shell), 0);
  const std::array<int32_t, 8> after{
      RingCount(shell->surfaces), RingCount(shell->parCurves), RingCount(shell->edgeCurves), RingCount(shell->trims),
      RingCount(shell->edges),    RingCount(shell->vertices),  RingCount(shell->loops),      RingCount(shell->faces)};
  EXPECT_EQ(before, after);
  ShellFree(&shell);
}

// ShellAddVertexMerging takes no tolerance, so the limit is its own. The cases place it between
// 0.9e-6 and 1.1e-6, that is between 0.81e-12 and 1.21e-12 when squared.
TEST(ShellAddFace, VerticesMergeOnlyBelowTheSquaredDistance) {
  SHELL_t* shell = MakeEmptyShell();
  const POINT3_t origin{0, 0, 0};
  SHELLVERTEX_t* listed = nullptr;
  ASSERT_EQ(ShellVertexCreate(&origin, shell, &listed), 0);
  struct Case {
    double dx;
    bool merges;
  };
  // The order matters. The second case adds a vertex at 1.1e-6, so the third, at exactly 0, has
  // two listed vertices to choose from and must still come back with the one at the origin.
  for (const Case& c : {Case{0.9e-6, true}, Case{1.1e-6, false}, Case{0.0, true}}) {
    const POINT3_t near{c.dx, 0, 0};
    SHELLVERTEX_t* vertex = nullptr;
    // Created with a null shell so that it stays unlisted. Passing the shell, as for the origin
    // above, would list it at once and leave nothing to merge.
    ASSERT_EQ(ShellVertexCreate(&near, nullptr, &vertex), 0);
    SHELLVERTEX_t* coincident = nullptr;
    ASSERT_EQ(ShellAddVertexMerging(vertex, shell, &coincident), 0);
    EXPECT_EQ(coincident == listed, c.merges) << c.dx;
    // Ownership depends on the outcome: a merged vertex was not taken into the list and stays with
    // the caller, while an unmerged one now belongs to the shell and must not be freed here.
    if (c.merges) ShellVertexFree(&vertex);
  }
  // The origin and the vertex at 1.1e-6.
  EXPECT_EQ(RingCount(shell->vertices), 2);
  // A listed vertex is left alone.
  SHELLVERTEX_t* coincident = listed;
  // The output is preset to a real vertex, so null afterwards proves that the call wrote it. A
  // listed vertex must not be reported as coincident with itself, or a caller would free it as a
  // duplicate.
  EXPECT_EQ(ShellAddVertexMerging(listed, shell, &coincident), 0);
  EXPECT_EQ(coincident, nullptr);
  ShellFree(&shell);
}

// Two squares with one common side: 4 + 4 - 1 = 7 edges and as many edge curves, 4 + 4 - 2 = 6
// vertices, but still 8 trims, because each face keeps its own trim on the shared edge.
TEST(ShellAddFaceMerging, SharedSideBecomesOneEdgeWithBothTrims) {
  SHELL_t* shell = MakeEmptyShell();
  SHELLFACE_t* a = MakeQuadFace(shell->stack, kSquareA);
  SHELLFACE_t* b = MakeQuadFace(shell->stack, kSquareB);
  ASSERT_EQ(ShellAddFaceMerging(a, shell, kTolerance), 0);
  ASSERT_EQ(ShellAddFaceMerging(b, shell, kTolerance), 0);
  EXPECT_EQ(RingCount(shell->edges), 7);
  EXPECT_EQ(RingCount(shell->edgeCurves), 7);
  EXPECT_EQ(RingCount(shell->vertices), 6);
  EXPECT_EQ(RingCount(shell->trims), 8);

  // A was added first, so its edge survives and B's is the one replaced. The trims therefore stand
  // in the order A, B.
  SHELLEDGE_t* shared = ItemAt<SHELLEDGE_t>(FirstLoop(a)->edges, 1);
  ASSERT_EQ(RingCount(shared->trims), 2);
  SHELLTRIM_t* first = ItemAt<SHELLTRIM_t>(shared->trims, 0);
  SHELLTRIM_t* second = ItemAt<SHELLTRIM_t>(shared->trims, 1);
  EXPECT_EQ(first->reverse3D, 0);
  // B walks the side from (1,1,0) to (1,0,0), against the curve of A's edge. Its trim is flagged
  // as reversed, and its start and end vertices are those of the edge swapped.
  EXPECT_EQ(second->reverse3D, 1);
  EXPECT_EQ(second->edge, shared);
  EXPECT_EQ(second->startVertex, shared->endVertex);
  EXPECT_EQ(second->endVertex, shared->startVertex);
  // B's loop names the shared edge in place of its own.
  EXPECT_EQ(ItemAt<SHELLEDGE_t>(FirstLoop(b)->edges, 3), shared);
  // The replacement keeps its place at index 3, so a loop's edge list and trim list still
  // correspond index by index.
  EXPECT_EQ(ItemAt<SHELLTRIM_t>(FirstLoop(b)->trims, 3), second);
  // No edge or trim of the shell names a vertex the shell does not list.
  for (SHELLEDGE_t* edge : ListItems<SHELLEDGE_t>(shell->edges)) {
    EXPECT_NE(RingFindPtr(edge->startVertex, shell->vertices), nullptr);
    EXPECT_NE(RingFindPtr(edge->endVertex, shell->vertices), nullptr);
  }
  for (SHELLTRIM_t* trim : ListItems<SHELLTRIM_t>(shell->trims)) {
    // The duplicate side's vertices and edge were dropped from the shell, so a trim that was not
    // moved along would point at an unlisted record.
    EXPECT_NE(RingFindPtr(trim->startVertex, shell->vertices), nullptr);
    EXPECT_NE(RingFindPtr(trim->endVertex, shell->vertices), nullptr);
    EXPECT_NE(RingFindPtr(trim->edge, shell->edges), nullptr);
  }
  ShellFree(&shell);
}

// Merging also works within a single face: the fourth curve is the second one run backwards, so
// four curves give three edges. The two end points (0,0,0) and (0,0,1) are the only vertices,
// since each rim starts and ends at the same point.
TEST(ShellAddFaceMerging, SeamOfOneFaceIsMerged) {
  SHELL_t* shell = MakeEmptyShell();
  // A band: a closed bottom rim, the seam up, the top rim back, the seam down.
  const std::vector<POINT3_t> bottom{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  const std::vector<POINT3_t> top{{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {0, 0, 1}};
  SHELLFACE_t* band = MakeFaceOfCurves(shell->stack, {bottom, {{0, 0, 0}, {0, 0, 1}}, top, {{0, 0, 1}, {0, 0, 0}}});
  ASSERT_EQ(ShellAddFaceMerging(band, shell, kTolerance), 0);
  EXPECT_EQ(RingCount(shell->edges), 3);
  EXPECT_EQ(RingCount(shell->vertices), 2);
  const SHELLLOOP_t* loop = FirstLoop(band);
  SHELLEDGE_t* seam = ItemAt<SHELLEDGE_t>(loop->edges, 1);
  // The loop still has an entry for each pass over the seam; both entries name the same edge, once
  // forwards and once backwards.
  EXPECT_EQ(ItemAt<SHELLEDGE_t>(loop->edges, 3), seam);
  ASSERT_EQ(RingCount(seam->trims), 2);
  EXPECT_EQ(ItemAt<SHELLTRIM_t>(seam->trims, 1)->reverse3D, 1);
  // The closed rims share their end points but not their boxes.
  EXPECT_NE(ItemAt<SHELLEDGE_t>(loop->edges, 0), ItemAt<SHELLEDGE_t>(loop->edges, 2));
  ShellFree(&shell);
}

// Both halves run between (1,0,0) and (-1,0,0). Judged by their ends alone they would pass as one
// edge reversed, and the disc would collapse to a single edge. Their boxes tell them apart: y runs
// from 0 to 1 in one and from -1 to 0 in the other.
TEST(ShellFindMatchingEdge, BoxesDecideBeforeEndsAndTheCurveComesBackAsItWas) {
  SHELL_t* shell = MakeEmptyShell();
  // Two halves of a circle share their ends, not their boxes.
  const std::vector<POINT3_t> upper{{1, 0, 0}, {0.7, 0.7, 0}, {0, 1, 0}, {-0.7, 0.7, 0}, {-1, 0, 0}};
  const std::vector<POINT3_t> lower{{-1, 0, 0}, {-0.7, -0.7, 0}, {0, -1, 0}, {0.7, -0.7, 0}, {1, 0, 0}};
  SHELLFACE_t* disc = MakeFaceOfCurves(shell->stack, {upper, lower});
  ASSERT_EQ(ShellAddFaceMerging(disc, shell, kTolerance), 0);
  EXPECT_EQ(RingCount(shell->edges), 2);
  EXPECT_EQ(RingCount(shell->vertices), 2);

  // The upper half again, backwards, as a loose edge: found reversed.
  std::vector<POINT3_t> backwards(upper.rbegin(), upper.rend());
  SHELLVERTEX_t* start = nullptr;
  SHELLVERTEX_t* end = nullptr;
  // Vertices and edge are kept out of the shell, so the lookup cannot find the loose edge itself
  // and the shell will not release it.
  ASSERT_EQ(ShellVertexCreate(&backwards.front(), nullptr, &start), 0);
  ASSERT_EQ(ShellVertexCreate(&backwards.back(), nullptr, &end), 0);
  SHELLEDGE_t* loose = nullptr;
  ASSERT_EQ(ShellEdgeCreate(MakePolylineCurve(nullptr, backwards), start, end, &loose), 0);
  SHELLEDGE_t* found = nullptr;
  // Starts at -1, a value that means neither direction, so that the 0 expected below must have
  // been written by the lookup.
  int32_t same = -1;
  EXPECT_EQ(ShellFindMatchingEdge(loose, shell, &found, &same, kTolerance), 1);
  EXPECT_EQ(found, ItemAt<SHELLEDGE_t>(shell->edges, 0));
  EXPECT_EQ(same, 0);
  // The loose edge is only an input. Its control points must keep their order even though the
  // match was found in the other direction.
  const std::vector<POINT3_t> after = ControlPoints(loose->curve);
  for (size_t i = 0; i < backwards.size(); ++i) ExpectPoint(after[i], backwards[i]);
  // Shifted by more than the tolerance at its ends: no match.
  NLIBCurveFree(nullptr, loose->curve);
  // Only the curve is rebuilt, while the loose vertices stay where they were, so the lost match
  // comes from the curve's geometry: its first point moves from -1 to -0.999.
  backwards.front().x += 1e-3;
  loose->curve = MakePolylineCurve(nullptr, backwards);
  EXPECT_EQ(ShellFindMatchingEdge(loose, shell, &found, &same, kTolerance), 0);
  // The edge goes first, then the two vertices it names, which no shell lists and which are
  // therefore freed by hand.
  ShellEdgeFree(&loose, nullptr);
  ShellVertexFree(&start);
  ShellVertexFree(&end);
  ShellFree(&shell);
}

// Runs before the face is added to the shell, while neighbouring edges still have separate vertex
// records at the corner they share. ShellAddFace would merge those and leave nothing to replace.
TEST(ShellVertexReplace, MovesEndsAndIncidentEdgesOnce) {
  SHELL_t* shell = MakeEmptyShell();
  SHELLFACE_t* a = MakeQuadFace(shell->stack, kSquareA);
  SHELLLOOP_t* loop = FirstLoop(a);
  SHELLEDGE_t* e0 = ItemAt<SHELLEDGE_t>(loop->edges, 0);
  // e0 ends at its own vertex record; the loop's next edge starts at another.
  SHELLVERTEX_t* oldEnd = e0->endVertex;
  SHELLVERTEX_t* other = ItemAt<SHELLEDGE_t>(loop->edges, 1)->startVertex;
  ASSERT_NE(oldEnd, other);
  ASSERT_EQ(ShellVertexReplace(oldEnd, other, shell), 0);
  EXPECT_EQ(e0->endVertex, other);
  EXPECT_EQ(ItemAt<SHELLTRIM_t>(loop->trims, 0)->endVertex, other);
  // An empty ring shows that no edge still counts the old vertex as its end, which is what makes
  // freeing it below possible. The other vertex now has its own edge and the moved one, 2 in all.
  EXPECT_EQ(RingCount(oldEnd->edges), 0);
  EXPECT_EQ(RingCount(other->edges), 2);
  ShellVertexFree(&oldEnd);
  ScopedErrorRecorder errors;
  EXPECT_EQ(ShellVertexReplace(nullptr, other, shell), ERR_NULL_OBJECT);
  ASSERT_EQ(ShellAddFace(a, shell), 0);
  ShellFree(&shell);
}

TEST(ShellFaceReverse, TwiceRestoresTheFace) {
  SHELL_t* shell = MakeEmptyShell();
  // Sides of different length and one corner lifted to z = 1 give the surface corners distinct
  // positions, so a reversal that moved the wrong control points would show.
  SHELLFACE_t* face = MakeQuadFace(shell->stack, {{{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 1}}});
  face->mesh = MakeSpanMesh({0, 0, 0}, {2, 3, 1});
  ASSERT_EQ(ShellAddFace(face, shell), 0);
  SHELLLOOP_t* loop = FirstLoop(face);
  // Pointers, not copies: the test checks that the same records come back in the same order.
  // Geometry that is changed in place is saved by value below.
  const std::vector<SHELLTRIM_t*> trims = ListItems<SHELLTRIM_t>(loop->trims);
  const std::vector<SHELLEDGE_t*> edges = ListItems<SHELLEDGE_t>(loop->edges);
  std::vector<std::vector<POINT3_t>> parCurves;
  for (SHELLTRIM_t* trim : trims) parCurves.push_back(ControlPoints(trim->parCurve));
  POINT3_t corner{};
  double weight = 0;
  ASSERT_EQ(NLIBSurfaceGetControlPoint(face->surface, 1, 0, &corner, &weight), 0);
  const POINT3_t normal = face->mesh->triangles[0].normal;

  ASSERT_EQ(ShellFaceReverse(face), 0);
  // Once: the loop runs the other way, the trims are mirrored and flagged.
  EXPECT_EQ(ItemAt<SHELLTRIM_t>(loop->trims, 0), trims[3]);
  EXPECT_EQ(ItemAt<SHELLEDGE_t>(loop->edges, 0), edges[3]);
  EXPECT_EQ(trims[0]->reverse3D, 1);
  // The edge itself is not turned. The trim swaps its vertices instead, so a reversed trim starts
  // where its edge ends.
  EXPECT_EQ(trims[0]->startVertex, edges[0]->endVertex);
  EXPECT_EQ(face->mesh->triangles[0].normal.z, -normal.z);
  // Trim 1 ran (1,0) -> (1,1); reversed and mirrored in u it runs (0,1) -> (0,0).
  POINT3_t uvStart{}, uvEnd{};
  ASSERT_EQ(NLIBCurveGetEnds(trims[1]->parCurve, &uvStart, &uvEnd), 0);
  ExpectPoint(uvStart, {0, 1, 0});
  ExpectPoint(uvEnd, {0, 0, 0});

  // The second reversal goes through the shell-wide call, which for a shell with one face must
  // undo exactly what ShellFaceReverse did.
  ASSERT_EQ(ShellReverseFaces(shell), 0);
  EXPECT_EQ(ListItems<SHELLTRIM_t>(loop->trims), trims);
  EXPECT_EQ(ListItems<SHELLEDGE_t>(loop->edges), edges);
  for (size_t i = 0; i < trims.size(); ++i) {
    EXPECT_EQ(trims[i]->reverse3D, 0);
    EXPECT_EQ(trims[i]->startVertex, edges[i]->startVertex);
    const std::vector<POINT3_t> points = ControlPoints(trims[i]->parCurve);
    for (size_t k = 0; k < points.size(); ++k) ExpectPoint(points[k], parCurves[i][k]);
  }
  POINT3_t back{};
  ASSERT_EQ(NLIBSurfaceGetControlPoint(face->surface, 1, 0, &back, &weight), 0);
  ExpectPoint(back, corner);
  EXPECT_EQ(face->mesh->triangles[0].normal.z, normal.z);
  ShellFree(&shell);
}

// The trim runs (0.2,0.3) to (0.8,0.4). Reversed it runs (0.8,0.4) to (0.2,0.3), and u -> 1 - u
// then gives (0.2,0.4) to (0.8,0.3). Unequal v values are needed: with equal ones the result would
// look like the input.
TEST(ShellTrimMirror, MapsUToTheOtherSideOfTheRange) {
  SHELL_t* shell = MakeEmptyShell();
  SHELLFACE_t* face = MakeQuadFace(shell->stack, kSquareA);
  ASSERT_EQ(ShellAddFace(face, shell), 0);
  SHELLTRIM_t* trim = ItemAt<SHELLTRIM_t>(FirstLoop(face)->trims, 0);
  // The old curve must leave the shell's list before it is freed, or the list would keep a
  // dangling pointer. The new curve is listed in turn so that the shell releases it.
  RingReleaseNode(RingFindPtr(trim->parCurve, shell->parCurves), shell->parCurves);
  NLIBCurveFree(nullptr, trim->parCurve);
  trim->parCurve = MakePolylineCurve(nullptr, {{0.2, 0.3, 0}, {0.8, 0.4, 0}});
  ASSERT_EQ(ShellAddParCurve(trim->parCurve, shell), 0);
  SHELLVERTEX_t* start = trim->startVertex;
  ASSERT_EQ(ShellTrimMirror(trim, 1), 0);
  POINT3_t from{}, to{};
  ASSERT_EQ(NLIBCurveGetEnds(trim->parCurve, &from, &to), 0);
  ExpectPoint(from, {0.2, 0.4, 0});
  ExpectPoint(to, {0.8, 0.3, 0});
  EXPECT_EQ(trim->endVertex, start);
  EXPECT_EQ(trim->reverse3D, 1);
  // The flag is toggled as a truth value: any nonzero counts as set and becomes 0. Computing 1 - 7
  // or 7 ^ 1 would leave -6 or 6 and fail here.
  trim->reverse3D = 7;
  ASSERT_EQ(ShellTrimMirror(trim, 1), 0);
  EXPECT_EQ(trim->reverse3D, 0);

  ScopedErrorRecorder errors;
  SHELLLOOP_t* loop = trim->loop;
  trim->loop = nullptr;
  EXPECT_EQ(ShellTrimMirror(trim, 1), ERR_NULL_OBJECT);
  trim->loop = loop;
  EXPECT_EQ(ShellTrimMirror(nullptr, 1), ERR_BAD_ARGUMENT);
  // A loop with edges but no trim list stays as it is.
  SHELLLOOP_t bare{};
  // Borrows the real loop's edge ring, so a reversal of the edges without the trims would be
  // visible in that loop. The local record owns nothing and is not freed.
  bare.edges = loop->edges;
  const std::vector<SHELLEDGE_t*> order = ListItems<SHELLEDGE_t>(loop->edges);
  EXPECT_EQ(ShellLoopMirror(&bare, 1), 0);
  EXPECT_EQ(ListItems<SHELLEDGE_t>(loop->edges), order);
  ShellFree(&shell);
}

// Unlike the mirroring calls above, reversing a loop leaves the trims' vertex pointers alone and
// does not map u. Trim 0 ran from u = 0 to u = 1, so it now starts at (1,0).
TEST(ShellLoopReverse, FlipsParCurvesFlagsAndOrderButNotVertices) {
  SHELL_t* shell = MakeEmptyShell();
  SHELLFACE_t* face = MakeQuadFace(shell->stack, kSquareA);
  ASSERT_EQ(ShellAddFace(face, shell), 0);
  SHELLLOOP_t* loop = FirstLoop(face);
  const std::vector<SHELLTRIM_t*> trims = ListItems<SHELLTRIM_t>(loop->trims);
  SHELLVERTEX_t* start = trims[0]->startVertex;
  ASSERT_EQ(ShellLoopReverse(loop), 0);
  EXPECT_EQ(ItemAt<SHELLTRIM_t>(loop->trims, 0), trims[3]);
  EXPECT_EQ(trims[0]->reverse3D, 1);
  EXPECT_EQ(trims[0]->startVertex, start);
  POINT3_t from{}, to{};
  ASSERT_EQ(NLIBCurveGetEnds(trims[0]->parCurve, &from, &to), 0);
  ExpectPoint(from, {1, 0, 0});

  // The curves alone: edge and trim curves reversed, lists reversed, flags kept.
  SHELLEDGE_t* edge = ItemAt<SHELLEDGE_t>(loop->edges, 0);
  ASSERT_EQ(NLIBCurveGetEnds(edge->curve, &from, &to), 0);
  const POINT3_t edgeStart = from;
  // Restores the list order by reversing it a second time, yet leaves reverse3D at the 1 set
  // above. It also turns the 3D edge curves, which is why the old start of this edge is expected
  // at its end.
  ASSERT_EQ(ShellLoopReverseCurves(loop), 0);
  EXPECT_EQ(ItemAt<SHELLTRIM_t>(loop->trims, 0), trims[0]);
  EXPECT_EQ(trims[0]->reverse3D, 1);
  ASSERT_EQ(NLIBCurveGetEnds(edge->curve, &from, &to), 0);
  ExpectPoint(to, edgeStart);

  ScopedErrorRecorder errors;
  SHELLLOOP_t empty{};
  // A loop without lists and a null loop are told apart by their codes.
  EXPECT_EQ(ShellLoopReverse(&empty), ERR_NULL_OBJECT);
  EXPECT_EQ(ShellLoopReverse(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellLoopReverseCurves(nullptr), ERR_BAD_ARGUMENT);
  ShellFree(&shell);
}

TEST(ShellFaceSetOuterLoop, NewLoopFirstInnerLoopsKeptOldOuterReleased) {
  SHELL_t* shell = MakeEmptyShell();
  SHELLFACE_t* face = MakeQuadFace(shell->stack, {{{0, 0, 0}, {9, 0, 0}, {9, 9, 0}, {0, 9, 0}}});
  // Two inner loops and the new outer loop, taken from faces of their own.
  std::vector<SHELLLOOP_t*> extra;
  std::vector<SHELLFACE_t*> donors;
  for (double x : {1.0, 4.0, -1.0}) {
    SHELLFACE_t* donor = MakeQuadFace(shell->stack, {{{x, 1, 0}, {x + 2, 1, 0}, {x + 2, 3, 0}, {x, 3, 0}}});
    SHELLLOOP_t* loop = FirstLoop(donor);
    // Marked as inner so that the later LOOP_OUTER on the third loop must come from the call under
    // test.
    loop->type = LOOP_INNER;
    ASSERT_EQ(ShellFaceAddLoop(loop, face), 0);
    extra.push_back(loop);
    donors.push_back(donor);
  }
  for (SHELLFACE_t* donor : donors) {
    // Frees the ring but not the loops in it, which now belong to the other face. The donor was
    // never added to the shell, so its surface and its record are released by hand.
    RingFree(&donor->loops);
    NLIBSurfaceFree(shell->stack, donor->surface);
    ShellFaceFree(&donor);
  }
  ASSERT_EQ(ShellAddFace(face, shell), 0);
  SHELLLOOP_t* oldOuter = FirstLoop(face);
  // Taken as a difference, so the check does not depend on how many edges the four loops
  // contribute.
  const int32_t edgesBefore = RingCount(shell->edges);
  ASSERT_EQ(ShellFaceSetOuterLoop(extra[2], face), 0);
  const std::vector<SHELLLOOP_t*> loops = ListItems<SHELLLOOP_t>(face->loops);
  EXPECT_EQ(loops, (std::vector<SHELLLOOP_t*>{extra[2], extra[0], extra[1]}));
  EXPECT_EQ(extra[2]->type, LOOP_OUTER);
  EXPECT_EQ(RingFindPtr(oldOuter, shell->loops), nullptr);
  // The old outer loop went with its four edges.
  EXPECT_EQ(RingCount(shell->edges), edgesBefore - 4);
  ShellFree(&shell);
}

TEST(ShellFaceReplaceLoop, ReplacementIsUnclassifiedAndNothingReachesTheOldLoop) {
  struct Case {
    const char* name;
    bool sharesLists;  // the new loop takes over the old loop's lists
  };
  for (const Case& c : {Case{"shares the lists", true}, Case{"a loop of its own", false}}) {
    SHELL_t* shell = MakeEmptyShell();
    SHELLFACE_t* face = MakeQuadFace(shell->stack, kSquareA);
    ASSERT_EQ(ShellAddFace(face, shell), 0);
    SHELLLOOP_t* old = FirstLoop(face);
    const std::vector<SHELLTRIM_t*> oldTrims = ListItems<SHELLTRIM_t>(old->trims);
    // The old loop record is released by the call, so its ring pointers must be saved before it.
    RING_t* oldTrimList = old->trims;
    RING_t* oldEdgeList = old->edges;
    SHELLLOOP_t* replacement = nullptr;
    SHELLFACE_t* donor = nullptr;
    if (c.sharesLists) {
      replacement = static_cast<SHELLLOOP_t*>(AllocZeroed(1, sizeof(SHELLLOOP_t)));
      replacement->trims = old->trims;
      replacement->edges = old->edges;
      // Set to something else on purpose, so that LOOP_UNCLASSIFIED afterwards is the work of the
      // call.
      replacement->type = LOOP_OUTER;
    } else {
      donor = MakeQuadFace(shell->stack, kSquareB);
      ASSERT_EQ(ShellAddFace(donor, shell), 0);
      replacement = FirstLoop(donor);
    }
    SHELLLOOP_t* gone = old;
    ASSERT_EQ(ShellFaceReplaceLoop(replacement, face, &gone), 0) << c.name;
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(replacement->type, LOOP_UNCLASSIFIED);
    EXPECT_EQ(replacement->face, face);
    EXPECT_EQ(ListItems<SHELLLOOP_t>(face->loops), std::vector<SHELLLOOP_t*>{replacement});
    // Compares the address only. The record behind it has been released and must not be read.
    EXPECT_EQ(RingFindPtr(old, shell->loops), nullptr);
    EXPECT_NE(RingFindPtr(replacement, shell->loops), nullptr);
    // With shared lists the trims live on under the new loop and must point to it. With separate
    // lists they belong to no loop, and null keeps them from naming the released one.
    for (SHELLTRIM_t* trim : oldTrims) EXPECT_EQ(trim->loop, c.sharesLists ? replacement : nullptr) << c.name;
    if (!c.sharesLists) {
      // The old lists were left to the caller; the orphaned trims and edges
      // are the shell's and go with a purge.
      RingFree(&oldTrimList);
      RingFree(&oldEdgeList);
      // The donor's loop is now listed by the other face too, so the donor has to let go of it.
      // What remains after the purge are the four trims and four edges of that loop.
      RingFree(&donor->loops);
      ShellPurge(shell);
      EXPECT_EQ(RingCount(shell->trims), 4);
      EXPECT_EQ(RingCount(shell->edges), 4);
    }
    ShellFree(&shell);
  }
}

TEST(ShellRemoveVertex, NoRecordKeepsTheRemovedVertex) {
  SHELL_t* shell = MakeEmptyShell();
  SHELLFACE_t* face = MakeQuadFace(shell->stack, kSquareA);
  ASSERT_EQ(ShellAddFace(face, shell), 0);
  SHELLVERTEX_t* corner = ItemAt<SHELLVERTEX_t>(shell->vertices, 1);
  SHELLVERTEX_t* next = ItemAt<SHELLVERTEX_t>(shell->vertices, 2);
  SHELLEDGE_t* common = nullptr;
  ASSERT_EQ(ShellVertexCommonEdge(corner, next, &common), 0);
  EXPECT_EQ(common, ItemAt<SHELLEDGE_t>(shell->edges, 1));
  ASSERT_EQ(ShellVertexCommonEdge(corner, ItemAt<SHELLVERTEX_t>(shell->vertices, 3), &common), 0);
  // Corners 1 and 3 lie opposite each other. Having no common edge is a valid answer: status 0 and
  // a null edge, overwriting the one found before.
  EXPECT_EQ(common, nullptr);

  ASSERT_EQ(ShellRemoveVertex(corner, shell), 0);
  EXPECT_EQ(RingCount(shell->vertices), 3);
  auto listedOrNone = [shell](const SHELLVERTEX_t* vertex) {
    return vertex == nullptr || RingFindPtr(vertex, shell->vertices) != nullptr;
  };
  int32_t cleared = 0;
  for (SHELLEDGE_t* edge : ListItems<SHELLEDGE_t>(shell->edges)) {
    EXPECT_TRUE(listedOrNone(edge->startVertex) && listedOrNone(edge->endVertex));
    // Counts null ends over edges and trims. The corner ends side 0 and starts side 1, which gives
    // two on the edges and two on their trims, 4 in total.
    cleared += (edge->startVertex == nullptr) + (edge->endVertex == nullptr);
  }
  for (SHELLTRIM_t* trim : ListItems<SHELLTRIM_t>(shell->trims)) {
    EXPECT_TRUE(listedOrNone(trim->startVertex) && listedOrNone(trim->endVertex));
    cleared += (trim->startVertex == nullptr) + (trim->endVertex == nullptr);
  }
  EXPECT_EQ(cleared, 4);
  // A check afterwards drops the edges without ends and purges; nothing
  // reaches the released vertex.
  EXPECT_EQ(ShellCheck(shell), 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(ShellRemoveVertex(nullptr, shell), ERR_NULL_OBJECT);
  EXPECT_EQ(ShellRemoveVertex(next, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ShellVertexCommonEdge(nullptr, next, &common), ERR_BAD_ARGUMENT);
  ShellFree(&shell);
}
