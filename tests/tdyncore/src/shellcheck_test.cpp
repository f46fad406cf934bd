/*
 * Checks the repair of shells that hold faulty or redundant records, along with the edge and loop
 * comparisons for such cases. The helpers build small faces from corner points or curves and add
 * them to a shell, whose lists are counted after the repair. Adding with merging matters: it puts
 * two trims on one shared edge, which the forth-and-back tests need. A walk over the lists then
 * confirms that faces, loops, trims and edges still name records the shell holds.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "shell.h"
#include "shell_builder.h"

namespace {

constexpr double kTolerance = 1e-6;

SHELLLOOP_t* FirstLoop(const SHELLFACE_t* face) { return ItemAt<SHELLLOOP_t>(face->loops, 0); }

// kS lies off the line from kR to kP, so the curve kR, kS, kP closes a loop without retracing the
// curve kP, kR.
const POINT3_t kP{0, 0, 0}, kQ{1, 0, 0}, kR{0, 1, 0}, kS{-1, 1, 0}, kX{0, -1, 0};

// One face, added with merging, whose loop runs along the curves: a curve
// that retraces an earlier one becomes the same edge.
SHELLFACE_t* AddFaceOfCurves(SHELL_t* shell, const std::vector<std::vector<POINT3_t>>& curves) {
  SHELLFACE_t* face = MakeFaceOfCurves(shell->stack, curves);
  // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
  EXPECT_EQ(ShellAddFaceMerging(face, shell, kTolerance), 0);
  return face;
}

// A square face with a second loop of new trims on the same four edges.
void AddSquareWithRepeatedLoop(SHELL_t* shell, int32_t type) {
  SHELLFACE_t* face = MakeQuadFace(shell->stack, {{kP, kQ, {1, 1, 0}, kR}});
  RING_t* edges = nullptr;
  RING_t* trims = nullptr;
  // One pass fills both rings, so the n-th new trim stands beside the n-th old edge. The edges are
  // shared, not copied: the face ends up with 8 trims on 4 edges.
  for (SHELLEDGE_t* edge : ListItems<SHELLEDGE_t>(FirstLoop(face)->edges)) {
    LinkInto(&edges, edge);
    SHELLTRIM_t* trim = nullptr;
    ASSERT_EQ(ShellTrimCreate(MakePolylineCurve(shell->stack, {{0, 0, 0}, {1, 0, 0}}), &trim), 0);
    LinkInto(&trims, trim);
  }
  SHELLLOOP_t* repeat = nullptr;
  ASSERT_EQ(ShellLoopCreate(edges, trims, &repeat), 0);
  repeat->type = type;
  ASSERT_EQ(ShellFaceAddLoop(repeat, face), 0);
  // The face joins the shell only once both loops hang on it, so the shell takes in the records of
  // both.
  ASSERT_EQ(ShellAddFace(face, shell), 0);
}

// Every list entry of the shell names a record that its owner still lists.
void ExpectConsistent(const SHELL_t* shell) {
  // This walk goes down from the faces, the later ones start from the shell's own lists. A loop
  // dropped from the shell but still named by a listed trim would pass here and fail there.
  for (SHELLFACE_t* face : ListItems<SHELLFACE_t>(shell->faces)) {
    EXPECT_EQ(face->shell, shell);
    for (SHELLLOOP_t* loop : ListItems<SHELLLOOP_t>(face->loops)) {
      EXPECT_EQ(loop->face, face);
      EXPECT_NE(RingFindPtr(loop, shell->loops), nullptr);
      for (SHELLEDGE_t* edge : ListItems<SHELLEDGE_t>(loop->edges)) EXPECT_NE(RingFindPtr(edge, shell->edges), nullptr);
      for (SHELLTRIM_t* trim : ListItems<SHELLTRIM_t>(loop->trims)) EXPECT_NE(RingFindPtr(trim, shell->trims), nullptr);
    }
  }
  for (SHELLTRIM_t* trim : ListItems<SHELLTRIM_t>(shell->trims)) {
    EXPECT_NE(RingFindPtr(trim->loop, shell->loops), nullptr);
    // A trim may lack an edge; only a set pointer has to name a listed one.
    if (trim->edge != nullptr) {
      EXPECT_NE(RingFindPtr(trim->edge, shell->edges), nullptr);
    }
  }
  for (SHELLEDGE_t* edge : ListItems<SHELLEDGE_t>(shell->edges)) {
    EXPECT_NE(RingFindPtr(edge->curve, shell->edgeCurves), nullptr);
  }
}

}  // namespace

TEST(ShellCheck, SmallShells) {
  struct Case {
    const char* name;
    std::function<void(SHELL_t*)> build;
    int32_t result;
    int32_t faces, loops, trims, edges;
  };
  const std::vector<Case> cases = {
      {"sound squares stay whole",
       [](SHELL_t* s) {
         ASSERT_EQ(ShellAddFace(MakeQuadFace(s->stack, {{kP, kQ, {1, 1, 0}, kR}}), s), 0);
         ASSERT_EQ(ShellAddFace(MakeQuadFace(s->stack, {{{5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}}}), s), 0);
       },
       0, 2, 2, 8, 8},
      {"no face has a surface",
       [](SHELL_t* s) {
         for (double x : {0.0, 5.0}) {
           SHELLFACE_t* face = MakeQuadFace(s->stack, {{{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}}});
           ASSERT_EQ(ShellAddFace(face, s), 0);
           // With both faces stripped none is left, and the check then fails instead of accepting
           // an empty shell.
           face->surface = nullptr;  // the record stays listed in the shell
         }
       },
       ERR_NULL_OBJECT, 0, 0, 0, 0},
      {"a face without NLib surface goes, its loop and records purged",
       [](SHELL_t* s) {
         SHELLFACE_t* bad = MakeQuadFace(s->stack, {{kP, kQ, {1, 1, 0}, kR}});
         ASSERT_EQ(ShellAddFace(bad, s), 0);
         ASSERT_EQ(ShellAddFace(MakeQuadFace(s->stack, {{{5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}}}), s), 0);
         // The surface record stays and only its inner pointer is cleared. The other square must
         // survive, hence 1 face, 1 loop, 4 trims and 4 edges.
         bad->surface->surface = nullptr;
       },
       0, 1, 1, 4, 4},
      {"a trim without par-curve goes",
       [](SHELL_t* s) {
         SHELLFACE_t* face = MakeQuadFace(s->stack, {{kP, kQ, {1, 1, 0}, kR}});
         ASSERT_EQ(ShellAddFace(face, s), 0);
         SHELLTRIM_t* last = ItemAt<SHELLTRIM_t>(FirstLoop(face)->trims, 3);
         // The curve leaves the shell's list before it is freed, and the trim's pointer is cleared
         // afterwards. Otherwise the list or the trim would still lead to freed memory during the
         // check.
         RingReleaseNode(RingFindPtr(last->parCurve, s->parCurves), s->parCurves);
         NLIBCurveFree(nullptr, last->parCurve);
         last->parCurve = nullptr;
       },
       // The trim's edge keeps no trim and is purged.
       0, 1, 1, 3, 3},
      {"first two trims forth and back along one edge go",
       [](SHELL_t* s) {
         // The second curve retraces the first, so 4 trims sit on 3 edges. Dropping the pair
         // leaves the two trims between kP and kR, and the edge from kP to kQ goes too: 2 trims, 2
         // edges.
         AddFaceOfCurves(s, {{kP, kQ}, {kQ, kP}, {kP, kR}, {kR, kS, kP}});
       },
       0, 1, 1, 2, 2},
      {"two trims forth and back alone stay",
       [](SHELL_t* s) {
         // Here the pair is the whole loop. Removing it would leave a loop without trims, so both
         // trims stay on their one edge.
         AddFaceOfCurves(s, {{kP, kQ}, {kQ, kP}});
       },
       0, 1, 1, 2, 1},
      {"an inner loop repeating the outer loop goes", [](SHELL_t* s) { AddSquareWithRepeatedLoop(s, LOOP_INNER); }, 0,
       1, 1, 4, 4},
      {"a second outer loop is never a duplicate", [](SHELL_t* s) { AddSquareWithRepeatedLoop(s, LOOP_OUTER); }, 0, 1,
       2, 8, 4},
  };
  for (const Case& c : cases) {
    SHELL_t* shell = MakeEmptyShell();
    c.build(shell);
    // Set up after the build, so errors raised while building are not recorded.
    ScopedErrorRecorder errors;
    EXPECT_EQ(ShellCheck(shell), c.result) << c.name;
    EXPECT_EQ(RingCount(shell->faces), c.faces) << c.name;
    // After a failed check only the face count is compared; the other zeros in that row are not
    // looked at.
    if (c.result == 0) {
      EXPECT_EQ(RingCount(shell->loops), c.loops) << c.name;
      EXPECT_EQ(RingCount(shell->trims), c.trims) << c.name;
      EXPECT_EQ(RingCount(shell->edges), c.edges) << c.name;
      ExpectConsistent(shell);
    }
    ShellFree(&shell);
  }
}

TEST(ShellCheck, RefusesNullAndListlessShells) {
  ScopedErrorRecorder errors;
  EXPECT_EQ(ShellCheck(nullptr), ERR_NULL_OBJECT);
  SHELL_t* shell = MakeEmptyShell();
  // A shell with no faces gives the same code as a null pointer.
  EXPECT_EQ(ShellCheck(shell), ERR_NULL_OBJECT);
  ShellFree(&shell);
}

TEST(ShellLoopRemoveDoubledEdges, TrimWithoutEdgeGoesToTheEndAndTheWalkGoesOn) {
  SHELL_t* shell = MakeEmptyShell();
  // Trims 1 and 2 run forth and back between kP and kQ on one shared edge. Trim 0 leads in from
  // kX, and trims 3 and 4 go round by kR and kS.
  SHELLFACE_t* face = AddFaceOfCurves(shell, {{kX, kP}, {kP, kQ}, {kQ, kP}, {kP, kR}, {kR, kS, kP}});
  SHELLLOOP_t* loop = FirstLoop(face);
  std::vector<SHELLTRIM_t*> trims = ListItems<SHELLTRIM_t>(loop->trims);
  // The first trim loses its edge.
  SHELLEDGE_t* lead = trims[0]->edge;
  // Both sides of the link are cut, the edge's trim list here and the trim's pointer next. With
  // only one cut, edge and trim would disagree about each other.
  RingReleaseNode(RingFindPtr(trims[0], lead->trims), lead->trims);
  trims[0]->edge = nullptr;
  ShellLoopRemoveDoubledEdges(loop);
  // Trims 1 and 2 are gone. The cyclic order 0, 3, 4 is kept, but the ring now starts at 4. Trim 0
  // is neither removed nor does it keep the walk from finding the pair behind it.
  EXPECT_EQ(ListItems<SHELLTRIM_t>(loop->trims), (std::vector<SHELLTRIM_t*>{trims[4], trims[0], trims[3]}));
  // Three edges for three trims although trim 0 names none: the loop's edge list keeps pace with
  // its trim list.
  EXPECT_EQ(RingCount(loop->edges), 3);
  ShellPurge(shell);
  ExpectConsistent(shell);
  ShellFree(&shell);
}

TEST(ShellEdgeEqual, SameCurveBetweenTheSameEndsEitherWay) {
  SHELL_t* shell = MakeEmptyShell();
  NURBSCURVE_t* curve = MakePolylineCurve(shell->stack, {kP, kQ});
  // Same points as the first curve but another record: edges are equal only when they share the
  // curve itself, not just its shape.
  NURBSCURVE_t* other = MakePolylineCurve(shell->stack, {kP, kQ});
  LinkInto(&shell->edgeCurves, curve);
  LinkInto(&shell->edgeCurves, other);
  auto vertexAt = [shell](const POINT3_t& p) {
    SHELLVERTEX_t* vertex = nullptr;
    EXPECT_EQ(ShellVertexCreate(&p, shell, &vertex), 0);
    return vertex;
  };
  SHELLVERTEX_t* p = vertexAt(kP);
  SHELLVERTEX_t* q = vertexAt(kQ);
  // Half of 1e-6 away from kP still counts as the same place, while 0.1 beyond kQ does not.
  SHELLVERTEX_t* pNear = vertexAt({0.5e-6, 0, 0});
  SHELLVERTEX_t* qFar = vertexAt({1.1, 0, 0});
  // These edges are locals that are never linked into the shell. They point to its vertices and
  // curves, so the shell must be freed after the last comparison.
  SHELLEDGE_t a{0, curve, 0, 0, p, q, nullptr, nullptr};
  SHELLEDGE_t reversedNear{0, curve, 0, 0, q, pNear, nullptr, nullptr};
  SHELLEDGE_t otherCurve{0, other, 0, 0, p, q, nullptr, nullptr};
  SHELLEDGE_t apart{0, curve, 0, 0, p, qFar, nullptr, nullptr};
  SHELLEDGE_t noEnd{0, curve, 0, 0, nullptr, qFar, nullptr, nullptr};
  struct Case {
    const SHELLEDGE_t* b;
    int32_t equal;
  };
  for (const Case& c : {Case{&a, 1}, Case{&reversedNear, 1}, Case{&otherCurve, 0}, Case{&apart, 0}, Case{&noEnd, 0},
                        Case{nullptr, 0}}) {
    EXPECT_EQ(ShellEdgeEqual(&a, c.b), c.equal);
  }

  // Degenerate: both ends one place and the curve missing or collapsed; a
  // closed curve that is not collapsed is not.
  NURBSCURVE_t* dot = MakePolylineCurve(shell->stack, {kP, kP, kP});
  NURBSCURVE_t* ring = MakePolylineCurve(shell->stack, {kP, kQ, kR, kP});
  LinkInto(&shell->edgeCurves, dot);
  LinkInto(&shell->edgeCurves, ring);
  SHELLEDGE_t bare{0, nullptr, 0, 0, p, pNear, nullptr, nullptr};
  SHELLEDGE_t collapsed{0, dot, 0, 0, p, p, nullptr, nullptr};
  SHELLEDGE_t closed{0, ring, 0, 0, p, p, nullptr, nullptr};
  // No curve at all, and ends only 0.5e-6 apart, are enough to be degenerate.
  EXPECT_EQ(ShellEdgeIsDegenerate(&bare), 1);
  EXPECT_EQ(ShellEdgeIsDegenerate(&collapsed), 1);
  // Equal ends alone are not enough: the curve from kP over kQ and kR back to kP has length.
  EXPECT_EQ(ShellEdgeIsDegenerate(&closed), 0);
  EXPECT_EQ(ShellEdgeIsDegenerate(&a), 0);
  EXPECT_EQ(ShellEdgeIsDegenerate(nullptr), 0);
  ShellFree(&shell);
}

TEST(ShellLoopIsDegenerate, ForthAndBackAlongOneEdge) {
  SHELL_t* shell = MakeEmptyShell();
  SHELLFACE_t* back = AddFaceOfCurves(shell, {{kP, kQ}, {kQ, kP}});
  SHELLFACE_t* square = MakeQuadFace(shell->stack, {{{5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}}});
  ASSERT_EQ(ShellAddFace(square, shell), 0);
  // Two trims on one shared edge enclose nothing, whereas the square uses each of its four edges
  // once.
  EXPECT_EQ(ShellLoopIsDegenerate(FirstLoop(back)), 1);
  EXPECT_EQ(ShellLoopIsDegenerate(FirstLoop(square)), 0);
  EXPECT_EQ(ShellLoopIsDegenerate(nullptr), 0);
  // The square lies at x 5 to 6 and shares no edge with the other loop. A loop does contain
  // itself, even a degenerate one.
  EXPECT_EQ(ShellLoopContainsLoop(FirstLoop(square), FirstLoop(back)), 0);
  EXPECT_EQ(ShellLoopContainsLoop(FirstLoop(back), FirstLoop(back)), 1);
  ShellFree(&shell);
}
