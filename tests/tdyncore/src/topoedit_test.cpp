/*
 * Exercises creating, linking, unlinking and freeing of shell records, and checks that the lists
 * which refer to each other still agree afterwards. An edge is listed by its vertices, its loop
 * and its shell, and a trim by its edge, loop and shell, so a record has to leave those lists
 * before its memory goes. LoopParts supplies loose edges and trims, and the ShellRecords fixture a
 * whole shell of three faces. Released curve and surface storage is checked by counting stack
 * blocks, and allocation failures are forced at one position after another.
 */
#include "topoedit.h"

#include <gtest/gtest.h>

#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "error_recorder.h"
#include "shell_builder.h"

namespace {

// Copies the pointers out, so a caller may unlink or free records while it walks the result. A
// null list gives an empty vector, which LoopParts(2, 0) relies on for its trims.
template <class T>
std::vector<T*> Items(const RING_t* list) {
  std::vector<T*> items;
  RingForEachPtr<T>(list, [&](T* item) { items.push_back(item); });
  return items;
}

bool Holds(const RING_t* list, const void* item) { return RingFindPtr(item, list) != nullptr; }

// The null shell leaves the vertex on its own, so the caller has to free it.
SHELLVERTEX_t* Vertex(double x) {
  const POINT3_t point{x, 0.0, 0.0};
  SHELLVERTEX_t* vertex = nullptr;
  EXPECT_EQ(ShellVertexCreate(&point, nullptr, &vertex), 0);
  return vertex;
}

// Edges between consecutive vertices and a trim per edge, in two lists.
struct LoopParts {
  // The vertices stay with the test even after a loop has taken over the edges and trims.
  std::vector<SHELLVERTEX_t*> vertices;
  RING_t* edges = nullptr;
  RING_t* trims = nullptr;
  explicit LoopParts(int32_t edgeCount, int32_t trimCount) {
    for (int32_t i = 0; i < edgeCount; ++i) vertices.push_back(Vertex(i));
    for (int32_t i = 0; i < edgeCount; ++i) {
      SHELLEDGE_t* edge = nullptr;
      // The modulo closes the chain: three edges run 0-1, 1-2 and 2-0. With two edges, 0-1 and
      // 1-0, both vertices list both edges.
      EXPECT_EQ(ShellEdgeCreate(MakeCurve(nullptr), vertices[i], vertices[(i + 1) % edgeCount], &edge), 0);
      LinkInto(&edges, edge);
    }
    for (int32_t i = 0; i < trimCount; ++i) {
      SHELLTRIM_t* trim = nullptr;
      EXPECT_EQ(ShellTrimCreate(MakeCurve(nullptr), &trim), 0);
      LinkInto(&trims, trim);
    }
  }
  // Frees the lists and what they hold, when no loop took them over.
  void FreeUnowned() {
    // The records are freed before the rings that list them, and the vertices last, because the
    // edges point at them.
    for (SHELLEDGE_t* edge : Items<SHELLEDGE_t>(edges)) ShellEdgeFree(&edge, nullptr);
    for (SHELLTRIM_t* trim : Items<SHELLTRIM_t>(trims)) ShellTrimFree(&trim, nullptr);
    RingFree(&edges);
    RingFree(&trims);
    FreeVertices();
  }
  void FreeVertices() {
    // The reference hands over the address of the stored pointer, not that of a loop copy.
    for (SHELLVERTEX_t*& vertex : vertices) ShellVertexFree(&vertex);
  }
};

}  // namespace

TEST(ShellCreates, NullArgumentsGiveMinusTwoAndAClearedOutput) {
  ScopedErrorRecorder errors;
  NURBSCURVE_t* curve = MakeCurve(nullptr);
  SHELLVERTEX_t* vertex = Vertex(0.0);
  // A non-null value that is never dereferenced, so that clearing the output can be seen.
  void* const junk = reinterpret_cast<void*>(0x10);
  SHELLFACE_t* face = static_cast<SHELLFACE_t*>(junk);
  SHELLTRIM_t* trim = static_cast<SHELLTRIM_t*>(junk);
  SHELLEDGE_t* edge = static_cast<SHELLEDGE_t*>(junk);
  SHELLVERTEX_t* copy = static_cast<SHELLVERTEX_t*>(junk);
  // The braces evaluate the calls in the order written, so by the time the array is complete each
  // has run once and left one code in the recorder.
  const struct {
    const char* call;
    int32_t result;
  } cases[] = {
      {"ShellCreate", ShellCreate(nullptr)},
      {"ShellFaceCreate", ShellFaceCreate(nullptr, &face)},
      {"ShellTrimCreate", ShellTrimCreate(nullptr, &trim)},
      {"ShellEdgeCreate curve", ShellEdgeCreate(nullptr, vertex, vertex, &edge)},
      {"ShellEdgeCreate start", ShellEdgeCreate(curve, nullptr, vertex, &edge)},
      {"ShellEdgeCreate end", ShellEdgeCreate(curve, vertex, nullptr, &edge)},
      {"ShellVertexCreate", ShellVertexCreate(nullptr, nullptr, &copy)},
      {"ShellVertexCopy", ShellVertexCopy(nullptr, &copy)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, -2) << c.call;
  EXPECT_EQ(face, nullptr);
  EXPECT_EQ(trim, nullptr);
  EXPECT_EQ(edge, nullptr);
  EXPECT_EQ(copy, nullptr);
  // The call with a missing end vertex has a valid start, which must not be left listing an edge
  // that was never made.
  EXPECT_EQ(vertex->edges, nullptr);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>(std::size(cases), -2));
  // A refused call doesn't take the curve over, so it is still the test's to free.
  NLIBCurveFree(nullptr, curve);
  ShellVertexFree(&vertex);
}

TEST(ShellCreates, FaceIsNaturalAndVertexCopyHasNoEdges) {
  NURBSSURFACE_t* surface = MakeSurface(nullptr);
  SHELLFACE_t* face = nullptr;
  ASSERT_EQ(ShellFaceCreate(surface, &face), 0);
  EXPECT_EQ(face->natural, 1);
  EXPECT_EQ(face->surface, surface);
  EXPECT_EQ(face->shell, nullptr);
  ShellFaceFree(&face);  // outside a shell the surface stays alive
  EXPECT_EQ(face, nullptr);
  NLIBSurfaceFree(nullptr, surface);

  LoopParts parts(2, 0);
  SHELLVERTEX_t* copy = nullptr;
  // Vertex 1 lies at x = 1 and is listed with two edges. The copy takes the position but not the
  // edges.
  ASSERT_EQ(ShellVertexCopy(parts.vertices[1], &copy), 0);
  EXPECT_EQ(copy->x, 1.0);
  EXPECT_EQ(copy->edges, nullptr);
  ShellVertexFree(&copy);
  parts.FreeUnowned();
}

TEST(ShellCreates, ClosedEdgeIsListedOnceByItsVertex) {
  SHELLVERTEX_t* vertex = Vertex(0.0);
  SHELLEDGE_t* edge = nullptr;
  ASSERT_EQ(ShellEdgeCreate(MakeCurve(nullptr), vertex, vertex, &edge), 0);
  // Start and end are the same vertex. Listing the edge twice would leave an entry behind if the
  // unlink removed just one.
  EXPECT_EQ(Items<SHELLEDGE_t>(vertex->edges), std::vector<SHELLEDGE_t*>{edge});
  ShellEdgeUnlink(edge, nullptr);
  EXPECT_EQ(RingCount(vertex->edges), 0);
  ShellEdgeFree(&edge, nullptr);
  ShellVertexFree(&vertex);
}

TEST(ShellCreates, FailedAllocationsLeaveTheVerticesAndShellAsTheyWere) {
  AllocHookGuard guard;
  LoopParts parts(2, 0);
  SHELL_t* shell = nullptr;
  ASSERT_EQ(ShellCreate(&shell), 0);
  // The vertices already list two edges each, so a rollback has to remove the new edge alone and
  // keep the order of the others.
  const std::vector<SHELLEDGE_t*> before0 = Items<SHELLEDGE_t>(parts.vertices[0]->edges);
  const std::vector<SHELLEDGE_t*> before1 = Items<SHELLEDGE_t>(parts.vertices[1]->edges);
  NURBSCURVE_t* curve = MakeCurve(nullptr);
  const POINT3_t point{5.0, 0.0, 0.0};
  // Any nonzero start value gets the loop going, and -7 is also the code a failed allocation
  // returns.
  int32_t edgeResult = -7, vertexResult = -7;
  SHELLEDGE_t* edge = nullptr;
  SHELLVERTEX_t* vertex = nullptr;
  // Round n makes the nth allocation fail, which walks the failure through the whole call until it
  // succeeds. A call that has succeeded isn't repeated, so one edge and one vertex come out of it.
  for (int64_t n = 1; edgeResult != 0 || vertexResult != 0; ++n) {
    if (edgeResult != 0) {
      AllocFailAt(n);
      edgeResult = ShellEdgeCreate(curve, parts.vertices[0], parts.vertices[1], &edge);
      if (edgeResult != 0) {
        EXPECT_EQ(edgeResult, -7);
        EXPECT_EQ(edge, nullptr);
        EXPECT_EQ(Items<SHELLEDGE_t>(parts.vertices[0]->edges), before0) << n;
        EXPECT_EQ(Items<SHELLEDGE_t>(parts.vertices[1]->edges), before1) << n;
      }
    }
    if (vertexResult != 0) {
      AllocFailAt(n);
      vertexResult = ShellVertexCreate(&point, shell, &vertex);
      if (vertexResult != 0) {
        EXPECT_EQ(vertex, nullptr);
        // Not even an empty vertex list may stay behind in the shell.
        EXPECT_EQ(shell->vertices, nullptr) << n;
      }
    }
  }
  EXPECT_EQ(Items<SHELLVERTEX_t>(shell->vertices), std::vector<SHELLVERTEX_t*>{vertex});
  // The edge must leave the vertex lists before it is freed, since both vertices live on until
  // FreeUnowned.
  ShellEdgeUnlink(edge, nullptr);
  ShellEdgeFree(&edge, nullptr);
  ShellFree(&shell);
  parts.FreeUnowned();
}

TEST(ShellLoopCreate, PairsTrimIWithEdgeI) {
  LoopParts parts(3, 3);
  // Read before the call, because a successful create takes both lists over.
  const std::vector<SHELLEDGE_t*> edges = Items<SHELLEDGE_t>(parts.edges);
  const std::vector<SHELLTRIM_t*> trims = Items<SHELLTRIM_t>(parts.trims);
  SHELLLOOP_t* loop = nullptr;
  ASSERT_EQ(ShellLoopCreate(parts.edges, parts.trims, &loop), 0);
  EXPECT_EQ(loop->type, LOOP_UNCLASSIFIED);
  // The loop keeps the ring it was given, not a copy, so parts must not free it afterwards.
  EXPECT_EQ(loop->edges, parts.edges);
  for (size_t i = 0; i < edges.size(); ++i) {
    EXPECT_EQ(trims[i]->edge, edges[i]);
    EXPECT_EQ(trims[i]->loop, loop);
    EXPECT_EQ(trims[i]->startVertex, edges[i]->startVertex);
    EXPECT_EQ(trims[i]->endVertex, edges[i]->endVertex);
    EXPECT_EQ(Items<SHELLTRIM_t>(edges[i]->trims), std::vector<SHELLTRIM_t*>{trims[i]});
  }
  ShellLoopFree(&loop);
  EXPECT_EQ(loop, nullptr);
  // Freeing the loop also frees its edges, but the vertices survive with empty lists.
  for (SHELLVERTEX_t* vertex : parts.vertices) EXPECT_EQ(RingCount(vertex->edges), 0);
  parts.FreeVertices();
}

TEST(ShellLoopCreate, MismatchedListsChangeNothing) {
  ScopedErrorRecorder errors;
  LoopParts parts(3, 2);
  RING_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(void*), &empty), 0);
  SHELLLOOP_t* loop = nullptr;
  EXPECT_EQ(ShellLoopCreate(parts.edges, parts.trims, &loop), -2);
  EXPECT_EQ(ShellLoopCreate(nullptr, parts.trims, &loop), -2);
  EXPECT_EQ(ShellLoopCreate(parts.edges, nullptr, &loop), -2);
  // The two counts agree at zero here, yet a loop without edges is refused too.
  EXPECT_EQ(ShellLoopCreate(empty, empty, &loop), -2);
  EXPECT_EQ(loop, nullptr);
  // Checks that pairing hadn't begun before the counts were compared. The parts still belong to
  // the test, hence FreeUnowned below.
  for (SHELLTRIM_t* trim : Items<SHELLTRIM_t>(parts.trims)) EXPECT_EQ(trim->edge, nullptr);
  for (SHELLEDGE_t* edge : Items<SHELLEDGE_t>(parts.edges)) EXPECT_EQ(edge->trims, nullptr);
  RingFree(&empty);
  parts.FreeUnowned();
}

TEST(ShellLoopCreate, FailedLinkReleasesTheListsItTookOver) {
  AllocHookGuard guard;
  for (int64_t n = 1;; ++n) {
    // Each round needs new parts, because a failed create has already released the edges and trims
    // of the last one.
    LoopParts parts(3, 3);
    SHELLLOOP_t* loop = nullptr;
    AllocFailAt(n);
    const int32_t result = ShellLoopCreate(parts.edges, parts.trims, &loop);
    // In the round that succeeds, the failure hasn't struck yet and is switched off before
    // anything else allocates.
    AllocFailAt(0);
    if (result == 0) {
      ShellLoopFree(&loop);
      parts.FreeVertices();
      break;
    }
    // Under the sanitizers: nothing left over, nothing freed twice, and the
    // vertices no longer list the released edges.
    EXPECT_EQ(result, -7);
    EXPECT_EQ(loop, nullptr);
    for (SHELLVERTEX_t* vertex : parts.vertices) EXPECT_EQ(RingCount(vertex->edges), 0) << n;
    parts.FreeVertices();
  }
}

class ShellRecords : public ::testing::Test {
 protected:
  // Faces 0 and 1 get a mesh and face 2 has none. Each face has one loop of four edges and four
  // trims.
  void SetUp() override { shell_ = MakeShell({MakeCubeSpanMesh(0, 1), MakeCubeSpanMesh(1, 2), nullptr}); }
  // A test that frees the shell itself leaves shell_ null, which ShellFree accepts.
  void TearDown() override { ShellFree(&shell_); }
  SHELLFACE_t* Face(int32_t i) const { return Items<SHELLFACE_t>(shell_->faces)[i]; }
  SHELL_t* shell_ = nullptr;
};

TEST_F(ShellRecords, FreeReleasesEverythingThroughTheStack) {
  // 3 faces: a surface (4 blocks) and 8 curves (3 blocks each) per face.
  EXPECT_EQ(StackBlockCount(shell_->stack), 3 * (4 + 8 * 3));
  // The 8 curves per face are 4 edge curves and 4 parCurves, so 3 * 28 = 84 blocks go here. The
  // repeated calls below show that a cleared pointer and a null argument do no harm.
  ShellFree(&shell_);
  EXPECT_EQ(shell_, nullptr);
  ShellFree(&shell_);
  ShellFree(nullptr);
}

TEST_F(ShellRecords, FreeWithoutStackReleasesThroughTheDefaultStack) {
  NLIBSTACK_t* fallback = NLIBStackDefault();
  const int32_t before = StackBlockCount(fallback);
  // The blocks move to the default stack first, so that ShellFree can still find them there once
  // the shell has no stack of its own.
  NLIBBucketMerge(shell_->stack, fallback);
  AllocFree(shell_->stack);
  shell_->stack = nullptr;
  ShellFree(&shell_);
  EXPECT_EQ(StackBlockCount(fallback), before);
}

TEST_F(ShellRecords, FreeKeepStackLeavesTheStackToItsHolder) {
  // Saved because the shell record is gone after the call, while its stack is left for the test to
  // end and free.
  NLIBSTACK_t* stack = shell_->stack;
  EXPECT_EQ(ShellFreeKeepStack(&shell_), 0);
  EXPECT_EQ(shell_, nullptr);
  EXPECT_EQ(StackBlockCount(stack), 0);  // every curve and surface went through it
  NLIBStackEnd(stack);
  AllocFree(stack);
  ScopedErrorRecorder errors;
  // Unlike ShellFree, this call reports a missing shell as an error.
  EXPECT_EQ(ShellFreeKeepStack(&shell_), -2);
  EXPECT_EQ(ShellFreeKeepStack(nullptr), -2);
}

TEST_F(ShellRecords, FaceFreeInAShellReleasesItsSurfaceThroughTheShellStack) {
  SHELLFACE_t* face = Face(2);
  NURBSSURFACE_t* surface = face->surface;
  const int32_t blocks = StackBlockCount(shell_->stack);
  // The loop's curves are released through the default stack, but from the
  // shell's stack, which holds their storage.
  ShellLoopListFree(&face->loops);
  // Counted again after the loops are gone, so that the last check measures the surface alone.
  const int32_t withoutLoops = StackBlockCount(shell_->stack);
  EXPECT_LT(withoutLoops, blocks);
  // The face leaves the shell's list first, or TearDown would free it a second time.
  RingReleaseNode(RingFindPtr(face, shell_->faces), shell_->faces);
  ShellFaceFree(&face);
  EXPECT_FALSE(Holds(shell_->surfaces, surface));
  // The surface's 4 blocks.
  EXPECT_EQ(StackBlockCount(shell_->stack), withoutLoops - 4);
}

TEST_F(ShellRecords, EdgeUnlinkLeavesNoListHoldingTheEdge) {
  SHELLLOOP_t* loop = Items<SHELLLOOP_t>(Face(0)->loops)[0];
  SHELLEDGE_t* edge = Items<SHELLEDGE_t>(loop->edges)[1];
  SHELLEDGE_t* partner = Items<SHELLEDGE_t>(Items<SHELLLOOP_t>(Face(1)->loops)[0]->edges)[3];
  // The test sets the pairing on the partner's side only, and the unlink has to clear that side.
  partner->pairedEdge = edge;
  // A second face's loop lists it too, as after merging a shared boundary.
  SHELLLOOP_t* neighbour = Items<SHELLLOOP_t>(Face(1)->loops)[0];
  LinkInto(&neighbour->edges, edge);
  // Copied beforehand, because the unlink takes the trims away from the edge.
  const std::vector<SHELLTRIM_t*> trims = Items<SHELLTRIM_t>(edge->trims);

  // Only one loop is named, but the edge must leave the neighbour's loop as well.
  ShellEdgeUnlink(edge, loop);
  EXPECT_FALSE(Holds(loop->edges, edge));
  EXPECT_FALSE(Holds(neighbour->edges, edge));
  EXPECT_FALSE(Holds(edge->startVertex->edges, edge));
  EXPECT_FALSE(Holds(edge->endVertex->edges, edge));
  EXPECT_FALSE(Holds(shell_->edges, edge));
  EXPECT_FALSE(Holds(shell_->edgeCurves, edge->curve));
  EXPECT_EQ(partner->pairedEdge, nullptr);
  for (SHELLTRIM_t* trim : trims) EXPECT_EQ(trim->edge, nullptr);
  // Unlinking doesn't free the edge. It is freed here, and a list that still held it would lead
  // TearDown to freed memory.
  ShellEdgeFree(&edge, nullptr);
}

TEST_F(ShellRecords, TrimUnlinkLeavesNoListHoldingTheTrim) {
  SHELLLOOP_t* loop = Items<SHELLLOOP_t>(Face(0)->loops)[0];
  SHELLTRIM_t* trim = Items<SHELLTRIM_t>(loop->trims)[2];
  // Read before the unlink, so the check on the edge's list doesn't depend on what the unlink
  // leaves in the trim.
  SHELLEDGE_t* edge = trim->edge;
  ShellTrimUnlink(trim, loop);
  EXPECT_FALSE(Holds(loop->trims, trim));
  EXPECT_FALSE(Holds(edge->trims, trim));
  EXPECT_FALSE(Holds(shell_->trims, trim));
  EXPECT_FALSE(Holds(shell_->parCurves, trim->parCurve));
  ShellTrimFree(&trim, nullptr);
}

TEST_F(ShellRecords, LoopFreeTakesTheLoopOutOfFaceAndShell) {
  SHELLFACE_t* face = Face(1);
  SHELLLOOP_t* loop = Items<SHELLLOOP_t>(face->loops)[0];
  const std::vector<SHELLEDGE_t*> edges = Items<SHELLEDGE_t>(loop->edges);
  const std::vector<SHELLTRIM_t*> trims = Items<SHELLTRIM_t>(loop->trims);
  const int32_t shellEdges = RingCount(shell_->edges);
  ShellLoopFree(&loop);
  EXPECT_EQ(RingCount(face->loops), 0);
  EXPECT_EQ(RingCount(shell_->loops), 2);
  EXPECT_EQ(RingCount(shell_->edges), shellEdges - 4);
  // These records are already freed: their addresses may be compared, but not followed.
  for (SHELLEDGE_t* edge : edges) EXPECT_FALSE(Holds(shell_->edges, edge));
  for (SHELLTRIM_t* trim : trims) EXPECT_FALSE(Holds(shell_->trims, trim));
}

TEST(ShellLoopFree, LoopOfAFaceOutsideAShellFreesItsEdgesBeforeItsTrims) {
  // The trims must not reach back into the edges freed just before them.
  NLIBSTACK_t* stack = nullptr;
  ASSERT_EQ(NLIBStackCreate(&stack), 0);
  SHELLFACE_t* face = MakeLooseFace(stack, MakeCubeSpanMesh(0, 1));
  SHELLLOOP_t* loop = Items<SHELLLOOP_t>(face->loops)[0];
  std::vector<SHELLVERTEX_t*> vertices;
  // Each edge of the closed loop adds its start vertex, which collects every corner once. This has
  // to happen before the edges are freed.
  RingForEachPtr<SHELLEDGE_t>(loop->edges, [&](SHELLEDGE_t* edge) { vertices.push_back(edge->startVertex); });
  ShellLoopFree(&loop);
  EXPECT_EQ(RingCount(face->loops), 0);
  for (SHELLVERTEX_t* vertex : vertices) {
    EXPECT_EQ(RingCount(vertex->edges), 0);
    ShellVertexFree(&vertex);
  }
  FreeLooseFace(face, stack);
  NLIBStackEnd(stack);
  AllocFree(stack);
}

TEST(ShellFreeBlock, FreesAndClears) {
  void* block = AllocBytes(16);
  ShellFreeBlock(&block);
  EXPECT_EQ(block, nullptr);
  // The pointer is null by now, so this and the calls below check that empty or null input is
  // accepted.
  ShellFreeBlock(&block);
  ShellFreeBlock(nullptr);
  RING_t* list = nullptr;
  ShellListDelete(&list);
  ShellLoopListFree(&list);
  ShellDelete(nullptr);
}
