/*
 * Checks how mesh edges are joined into traces, how walls are split off as meshes of their own,
 * and how meshes are made from triangles or from closed planar traces. The inputs are small
 * blocks, plates and hand-written facets whose loop counts, spans and areas can be worked out by
 * hand. The helpers reduce a trace list to boxes, closedness and segment counts, so that a test
 * need not depend on where a loop starts or on the order of the list. Results are received through
 * owning pointers; a call returns 0 on success, also when it finds nothing, and a negative code
 * when it refuses its input.
 */
#include "meshborder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "alloc_fixture.h"
#include "box.h"
#include "mesh_fixture.h"
#include "meshprimitive.h"
#include "region_fixture.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "tracetransform.h"

namespace {

// The pointers are borrowed and in list order; the list keeps the traces and must outlive the
// vector.
std::vector<TRACE_t*> TracesOf(TRACELISTNODE_t* list) {
  std::vector<TRACE_t*> traces;
  TraceListForEach(list, [&traces](TRACELISTNODE_t* node) { traces.push_back(node->trace); });
  return traces;
}

BOX_t BoxOf(const TRACE_t* trace) {
  // The box starts inside out, so the first point sets both its minimum and its maximum. A trace
  // without points would leave it that way.
  BOX_t box{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
  for (const POINT3_t& p : TracePoints(trace)) {
    box.minX = std::min(box.minX, p.x);
    box.minY = std::min(box.minY, p.y);
    box.minZ = std::min(box.minZ, p.z);
    box.maxX = std::max(box.maxX, p.x);
    box.maxY = std::max(box.maxY, p.y);
    box.maxZ = std::max(box.maxZ, p.z);
  }
  return box;
}

bool Closed(const TRACE_t* trace) {
  const std::vector<POINT3_t> points = TracePoints(trace);
  // A closed trace repeats its first point at the end, so a triangle has four points. The size
  // test keeps a single segment of no length from counting as closed.
  return points.size() > 2 && MathDistance(points.front(), points.back()) <= 1e-9;
}

// Segments over all traces of the list.
int32_t SegmentCount(TRACELISTNODE_t* list) {
  int32_t count = 0;
  // A trace of n points has n - 1 segments: a closed square has 5 points and 4 segments. The sum
  // stays the same however the edges are divided among traces.
  for (const TRACE_t* trace : TracesOf(list)) count += RingCount(trace) - 1;
  return count;
}

// No triangle or edge of the mesh keeps MESH_VISITED.
bool MarksCleared(const MESH_t* mesh) {
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    if (MeshIsVisited(mesh->triangles[k].flags)) return false;
  }
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    if (MeshIsVisited(mesh->edges[k].flags)) return false;
  }
  return true;
}

MESH_t* Block(double sizeX, double sizeY, double sizeZ) {
  const BOX_t box{0.0, 0.0, 0.0, sizeX, sizeY, sizeZ};
  MESH_t* mesh = nullptr;
  // EXPECT is used because the ASSERT macros return without a value and so don't compile in a
  // function that returns a mesh. On failure the caller gets whatever the pointer holds.
  EXPECT_EQ(MeshCreateBox(&box, 0.0, 0.0, 0.0, &mesh), 0);
  return mesh;
}

// The first live triangle of the mesh whose normal is close to direction.
MESHTRI_t* TriangleFacing(MESH_t* mesh, const POINT3_t& direction) {
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    // Between unit vectors a dot product of 0.999 allows about 2.5 degrees, far less than the 90
    // degrees between neighbouring faces of a block. The result points into the mesh and is null
    // when no triangle fits.
    if (MathDot(mesh->triangles[k].normal, direction) > 0.999) return &mesh->triangles[k];
  }
  return nullptr;
}

TEST(MeshFlatBoundaries, ClosedBlockGivesTopAndBottomLoops) {
  MeshPtr block(Block(10.0, 6.0, 4.0));
  TraceListPtr loops;
  // With neither a seed nor a frame the whole mesh is searched and world Z is up.
  ASSERT_EQ(MeshGetFlatBoundaries(nullptr, nullptr, block.get(), OwnedOut(loops)), 0);
  std::vector<double> heights;
  for (const TRACE_t* trace : TracesOf(loops.get())) {
    EXPECT_TRUE(Closed(trace));
    const BOX_t box = BoxOf(trace);
    EXPECT_NEAR(box.maxX - box.minX, 10.0, 1e-9);
    EXPECT_NEAR(box.maxY - box.minY, 6.0, 1e-9);
    EXPECT_NEAR(box.maxZ, box.minZ, 1e-12);
    heights.push_back(box.minZ);
  }
  // The order of the loops in the list is left open, so the heights are sorted first. The
  // comparison also fixes the count: a third loop, or one face given twice, would fail it.
  std::sort(heights.begin(), heights.end());
  EXPECT_EQ(heights, (std::vector<double>{0.0, 4.0}));
  // The marks belong to a single walk; the mesh must come back without them, ready for the next
  // one.
  EXPECT_TRUE(MarksCleared(block.get()));
}

TEST(MeshFlatBoundaries, SeedSelectsItsHeight) {
  MeshPtr block(Block(10.0, 6.0, 4.0));
  // The block has flat faces at z = 0 and z = 4. A seed in the upper one must leave a single loop,
  // the one at 4.
  MESHTRI_t* top = TriangleFacing(block.get(), {0.0, 0.0, 1.0});
  ASSERT_NE(top, nullptr);
  TraceListPtr loops;
  ASSERT_EQ(MeshGetFlatBoundaries(top, nullptr, block.get(), OwnedOut(loops)), 0);
  ASSERT_EQ(TraceListCount(loops.get()), 1);
  EXPECT_NEAR(BoxOf(loops->trace).minZ, 4.0, 1e-12);

  // A wall as seed is not flat: nothing, and no error.
  TraceListPtr none;
  MESHTRI_t* wall = TriangleFacing(block.get(), {1.0, 0.0, 0.0});
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(MeshGetFlatBoundaries(wall, nullptr, block.get(), OwnedOut(none)), 0);
  EXPECT_EQ(none, nullptr);
}

TEST(MeshFlatBoundaries, FrameTurnsTheUpDirection) {
  // In a frame whose Z is world X, the walls at x = 0 and x = 10 are flat.
  MeshPtr block(Block(10.0, 6.0, 4.0));
  // The members are the origin and then the X, Y and Z axes, here world Y, Z and X, which is still
  // a right-handed set. The origin is away from zero so that a result left in frame coordinates
  // would show up as shifted.
  const FRAME_t frame{{1.0, 2.0, 3.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0}};
  MESHTRI_t* side = TriangleFacing(block.get(), {1.0, 0.0, 0.0});
  ASSERT_NE(side, nullptr);
  TraceListPtr loops;
  ASSERT_EQ(MeshGetFlatBoundaries(side, &frame, block.get(), OwnedOut(loops)), 0);
  ASSERT_EQ(TraceListCount(loops.get()), 1);
  // The loop is expected in world coordinates: it lies at x = 10 and spans the wall's 6 along Y
  // and 4 along Z. The tolerance is wider than for the unturned block, leaving room for rounding.
  const BOX_t box = BoxOf(loops->trace);
  EXPECT_NEAR(box.minX, 10.0, 1e-7);
  EXPECT_NEAR(box.maxX, 10.0, 1e-7);
  EXPECT_NEAR(box.maxY - box.minY, 6.0, 1e-7);
  EXPECT_NEAR(box.maxZ - box.minZ, 4.0, 1e-7);

  TraceListPtr both;
  ASSERT_EQ(MeshGetFlatBoundaries(nullptr, &frame, block.get(), OwnedOut(both)), 0);
  EXPECT_EQ(TraceListCount(both.get()), 2);
}

TEST(MeshFlatBoundaries, PlateWithHoleGivesOuterLoopAndHole) {
  // The function returns true for the cells to leave out, here the middle one of nine. The cells
  // have a side of 1, so the plate spans 3 and its hole 1.
  MeshPtr plate(MeshBuiltOf(MeshPlateFacets(3, 3, [](int32_t i, int32_t j) { return i == 1 && j == 1; })));
  TraceListPtr loops;
  ASSERT_EQ(MeshGetFlatBoundaries(nullptr, nullptr, plate.get(), OwnedOut(loops)), 0);
  std::vector<double> spans;
  for (const TRACE_t* trace : TracesOf(loops.get())) {
    EXPECT_TRUE(Closed(trace));
    const BOX_t box = BoxOf(trace);
    spans.push_back(box.maxX - box.minX);
  }
  // Sorting puts the hole before the outer loop, whichever was traced first.
  std::sort(spans.begin(), spans.end());
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_NEAR(spans[0], 1.0, 1e-9);
  EXPECT_NEAR(spans[1], 3.0, 1e-9);
  EXPECT_TRUE(MarksCleared(plate.get()));
}

TEST(MeshFlatBoundaries, SingleTriangleGivesClosedLoop) {
  MeshPtr single(MeshBuiltOf({{POINT3_t{0, 0, 2}, POINT3_t{4, 0, 2}, POINT3_t{0, 3, 2}}}));
  TraceListPtr loops;
  ASSERT_EQ(MeshGetFlatBoundaries(nullptr, nullptr, single.get(), OwnedOut(loops)), 0);
  ASSERT_EQ(TraceListCount(loops.get()), 1);
  EXPECT_TRUE(Closed(loops->trace));
  // Three corners and the repeated first one.
  EXPECT_EQ(RingCount(loops->trace), 4);
}

TEST(MeshFlatBoundaries, AppendsToTheCallersList) {
  MeshPtr block(Block(2.0, 2.0, 2.0));
  TraceListPtr loops;
  ASSERT_EQ(MeshGetFlatBoundaries(nullptr, nullptr, block.get(), OwnedOut(loops)), 0);
  // The second call receives the list filled by the first and must add to it. Two loops from each
  // call make 4; a call that started a new list would leave 2.
  ASSERT_EQ(MeshGetFlatBoundaries(nullptr, nullptr, block.get(), OwnedOut(loops)), 0);
  EXPECT_EQ(TraceListCount(loops.get()), 4);
}

TEST(MeshFlatBoundaries, NullArgumentsAreRefused) {
  TRACELISTNODE_t* list = nullptr;
  // The mesh is what is missing in each of these four calls. A null seed, frame or context is
  // accepted elsewhere in these tests and is not the reason for the -2.
  EXPECT_EQ(MeshGetFlatBoundaries(nullptr, nullptr, nullptr, &list), -2);
  EXPECT_EQ(MeshGetBorderTraces(1, nullptr, &list), -2);
  EXPECT_EQ(MeshGetEdgeTracesIf(nullptr, nullptr, [](void*, const MESHEDGE_t*) { return 1; }, &list), -2);
  PTRARRAY_t* patches = nullptr;
  EXPECT_EQ(MeshGetVerticalPatches(nullptr, nullptr, &patches), -2);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(patches, nullptr);
}

TEST(MeshFlatBoundaryAtPoint, StartsNearThePoint) {
  MeshPtr block(Block(10.0, 6.0, 4.0));
  // The point lies outside the block, 1 in front of the wall at y = 0 and 0.5 above the top. The
  // nearest place on a flat loop is (5, 0, 4), about 1.12 away, against 4.6 for the bottom loop.
  const POINT3_t point{5.0, -1.0, 4.5};
  TraceListPtr loops;
  ASSERT_EQ(MeshGetFlatBoundaryAtPoint(0.01, block.get(), &point, OwnedOut(loops)), 0);
  ASSERT_EQ(TraceListCount(loops.get()), 1);
  const std::vector<POINT3_t> points = TracePoints(loops->trace);
  // The start is the middle of a side of length 10 and not a corner of the block, so the loop has
  // to be opened at a point that was no vertex before.
  EXPECT_NEAR(points.front().x, 5.0, 1e-7);
  EXPECT_NEAR(points.front().y, 0.0, 1e-7);
  EXPECT_NEAR(points.front().z, 4.0, 1e-7);
  EXPECT_TRUE(Closed(loops->trace));
}

TEST(MeshBorderTraces, ClosedMeshHasNoOpenBorder) {
  MeshPtr block(Block(3.0, 2.0, 1.0));
  TraceListPtr borders;
  ASSERT_EQ(MeshGetBorderTraces(MESH_BORDER_OPEN, block.get(), OwnedOut(borders)), 0);
  // Each edge of a closed block has a triangle on both sides. Finding no border is a success that
  // leaves the list null.
  EXPECT_EQ(borders, nullptr);
  EXPECT_TRUE(MarksCleared(block.get()));
}

TEST(MeshBorderTraces, SquareGivesOneLoopOfFourSides) {
  // The two triangles share the diagonal from (0, 0) to (1, 1). It has a triangle on both sides
  // and is no border, which leaves the four sides: 4 segments, 5 points.
  MeshPtr square(MeshBuiltOf({{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{1, 1, 0}},
                              {POINT3_t{0, 0, 0}, POINT3_t{1, 1, 0}, POINT3_t{0, 1, 0}}}));
  TraceListPtr borders;
  ASSERT_EQ(MeshGetBorderTraces(MESH_BORDER_OPEN, square.get(), OwnedOut(borders)), 0);
  ASSERT_EQ(TraceListCount(borders.get()), 1);
  EXPECT_EQ(RingCount(borders->trace), 5);
  EXPECT_TRUE(Closed(borders->trace));
  EXPECT_TRUE(MarksCleared(square.get()));
}

TEST(MeshBorderTraces, EdgesMeetingAtOneVertexAreEachUsedOnce) {
  // Two squares touching at (1, 1): four open edges meet there.
  MeshPtr bowtie(MeshBuiltOf({{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{1, 1, 0}},
                              {POINT3_t{0, 0, 0}, POINT3_t{1, 1, 0}, POINT3_t{0, 1, 0}},
                              {POINT3_t{1, 1, 0}, POINT3_t{2, 1, 0}, POINT3_t{2, 2, 0}},
                              {POINT3_t{1, 1, 0}, POINT3_t{2, 2, 0}, POINT3_t{1, 2, 0}}}));
  TraceListPtr borders;
  ASSERT_EQ(MeshGetBorderTraces(MESH_BORDER_OPEN, bowtie.get(), OwnedOut(borders)), 0);
  // Two squares have 2 * 4 = 8 open sides. The test leaves open whether they come as two loops or
  // as one figure of eight through (1, 1); either way each trace has to close.
  EXPECT_EQ(SegmentCount(borders.get()), 8);
  for (const TRACE_t* trace : TracesOf(borders.get())) EXPECT_TRUE(Closed(trace));
}

TEST(MeshBorderTraces, FeatureEdgesOfABlockAreItsTwelveEdges) {
  MeshPtr block(Block(3.0, 2.0, 1.0));
  TraceListPtr features;
  ASSERT_EQ(MeshGetBorderTraces(MESH_BORDER_FEATURE, block.get(), OwnedOut(features)), 0);
  // The diagonals lie between two triangles of one plane and are not features. Only the segments
  // are counted, because twelve edges can be divided into chains in several ways.
  EXPECT_EQ(SegmentCount(features.get()), 12);
  TraceListPtr none;
  // A kind that selects nothing is no error: the result is 0 and the list stays null.
  ASSERT_EQ(MeshGetBorderTraces(7, block.get(), OwnedOut(none)), 0);
  EXPECT_EQ(none, nullptr);
}

TEST(MeshEdgeTracesIf, SelectsTheEdgesTheTestAccepts) {
  MeshPtr block(Block(3.0, 2.0, 1.0));
  int32_t liveEdges = 0;
  // Removed edges may still hold a place in the array, so edgeCount alone could be too high for
  // the comparison.
  for (int32_t k = 0; k < block->edgeCount; ++k) liveEdges += MeshIsLive(block->edges[k].flags) ? 1 : 0;
  TraceListPtr all;
  ASSERT_EQ(MeshGetEdgeTracesIf(block.get(), nullptr, [](void*, const MESHEDGE_t*) { return 1; }, OwnedOut(all)), 0);
  EXPECT_EQ(SegmentCount(all.get()), liveEdges);

  // The context reaches the test: edges at z = 1 only (the top rim and diagonal).
  double height = 1.0;
  TraceListPtr top;
  ASSERT_EQ(MeshGetEdgeTracesIf(
                block.get(), &height,
                [](void* context, const MESHEDGE_t* edge) {
                  // The exact comparison works because the block's top is made at exactly 1.0. An
                  // edge counts only when both its ends lie there, which leaves out the upright
                  // edges that merely touch the top.
                  const double z = *static_cast<double*>(context);
                  return edge->vertA->z == z && edge->vertB->z == z ? 1 : 0;
                },
                OwnedOut(top)),
            0);
  EXPECT_EQ(SegmentCount(top.get()), 5);
  for (const TRACE_t* trace : TracesOf(top.get())) EXPECT_DOUBLE_EQ(BoxOf(trace).minZ, 1.0);
  EXPECT_TRUE(MarksCleared(block.get()));
}

// The chaining by plain search: the first later unvisited edge with an end
// at the chain's end, vertA tried first.
std::vector<std::vector<POINT3_t>> ChainBySearch(const std::vector<const MESHEDGE_t*>& edges) {
  // This is the slow but plain model that the real chaining is compared with. For edges AB, CB, CD
  // and DA in this order it starts with A B, takes CB from its far end to reach C, then D, then A,
  // and stops there as the chain is closed.
  std::vector<bool> used(edges.size(), false);
  std::vector<std::vector<POINT3_t>> chains;
  for (size_t j = 0; j < edges.size(); ++j) {
    if (used[j]) continue;
    used[j] = true;
    std::vector<POINT3_t> chain{MeshVertexPosition(edges[j]->vertA), MeshVertexPosition(edges[j]->vertB)};
    // The chain grows at its back only and ends as soon as it returns to its front. Two points are
    // never a closed chain, even when they coincide.
    while (!(chain.size() > 2 && MathDistance(chain.back(), chain.front()) <= 1e-14)) {
      // Each step searches again from j + 1, so an edge passed over earlier can still be taken
      // later. Edges before j are all used by now and need no look.
      size_t k = j + 1;
      for (; k < edges.size(); ++k) {
        if (used[k]) continue;
        if (MathDistance(MeshVertexPosition(edges[k]->vertA), chain.back()) <= 1e-14) {
          chain.push_back(MeshVertexPosition(edges[k]->vertB));
          break;
        }
        if (MathDistance(MeshVertexPosition(edges[k]->vertB), chain.back()) <= 1e-14) {
          chain.push_back(MeshVertexPosition(edges[k]->vertA));
          break;
        }
      }
      // Reaching the end of the list means that no edge continues the chain. It is then kept open,
      // and its front is not extended.
      if (k == edges.size()) break;
      used[k] = true;
    }
    chains.push_back(chain);
  }
  return chains;
}

TEST(MeshEdgeTracesIf, ChainsAsTheSearchThroughTheList) {
  // Every edge of a plate with holes and steps: many ends meet at each vertex.
  MeshPtr plate(MeshBuiltOf(MeshPlateFacets(
      9, 7, [](int32_t i, int32_t j) { return (i * 7 + j * 3) % 5 == 0; },
      [](int32_t i, int32_t j) { return 0.25 * ((i + 2 * j) % 3); })));
  std::vector<const MESHEDGE_t*> order;
  std::vector<bool> seen(static_cast<size_t>(plate->edgeCount), false);
  // Which edge continues a chain depends on the order of the edges, so the model needs the order
  // the real call works in: live triangles by index, and in each the edges e0, e1, e2.
  for (int32_t k = 0; k < plate->triangleCount; ++k) {
    const MESHTRI_t& triangle = plate->triangles[k];
    if (!MeshIsLive(triangle.flags)) continue;
    for (const MESHEDGE_t* edge : {triangle.e0, triangle.e1, triangle.e2}) {
      // The edges lie in one array, so the pointer difference is the edge's index.
      const auto index = static_cast<size_t>(edge - plate->edges);
      // An edge between two triangles is met twice; its first meeting decides its place.
      if (seen[index] || !MeshIsLive(edge->flags)) continue;
      seen[index] = true;
      order.push_back(edge);
    }
  }
  TraceListPtr traces;
  ASSERT_EQ(MeshGetEdgeTracesIf(plate.get(), nullptr, [](void*, const MESHEDGE_t*) { return 1; }, OwnedOut(traces)),
            0);
  const std::vector<std::vector<POINT3_t>> expected = ChainBySearch(order);
  const std::vector<TRACE_t*> actual = TracesOf(traces.get());
  // Unlike in the other tests, the number of traces, their order, their starting points and their
  // directions all have to match.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t t = 0; t < actual.size(); ++t) {
    const std::vector<POINT3_t> points = TracePoints(actual[t]);
    ASSERT_EQ(points.size(), expected[t].size()) << t;
    // The distance must be exactly zero: trace points are the vertex positions themselves, with no
    // rounding allowed.
    for (size_t k = 0; k < points.size(); ++k) EXPECT_EQ(MathDistance(points[k], expected[t][k]), 0.0) << t;
  }
}

TEST(MeshVerticalPatches, BlockWallsFormOnePatch) {
  MeshPtr block(Block(3.0, 2.0, 1.0));
  PTRARRAY_t* patches = nullptr;
  ASSERT_EQ(MeshGetVerticalPatches(nullptr, block.get(), &patches), 0);
  ASSERT_NE(patches, nullptr);
  ASSERT_EQ(PtrArrayGetCount(patches), 1);
  MESH_t* walls = static_cast<MESH_t*>(patches->items[0]);
  // Four walls of two triangles each give 8; the top and bottom are left out. The walls meet along
  // the upright edges, which makes them one patch.
  EXPECT_EQ(MeshLiveTriangles(walls), 8);
  // Wrapping the name in a string compares its characters and not the addresses.
  EXPECT_EQ(std::u16string(walls->name), u"VerticalMesh");
  // The caller owns both the array and the meshes in it. The meshes go first, because after
  // PtrArrayFree their pointers can no longer be reached.
  for (int32_t k = 0; k < PtrArrayGetCount(patches); ++k) {
    MESH_t* mesh = static_cast<MESH_t*>(patches->items[k]);
    MeshFree(&mesh);
  }
  PtrArrayFree(patches);
  // The pointer would otherwise dangle, and the null check below would say nothing about the next
  // call.
  patches = nullptr;

  // A level plate has no upright triangle, so the call succeeds and makes no array.
  MeshPtr plate(MeshBuiltOf(MeshPlateFacets(2, 2, [](int32_t, int32_t) { return false; })));
  ASSERT_EQ(MeshGetVerticalPatches(nullptr, plate.get(), &patches), 0);
  EXPECT_EQ(patches, nullptr);
}

TEST(MeshCreateFromTriangles, CopiesAndWeldsTheRingsTriangles) {
  MeshPtr plate(MeshBuiltOf(MeshPlateFacets(2, 1, [](int32_t, int32_t) { return false; })));
  // The ring refers to triangles inside the plate, so the plate has to outlive it; being declared
  // first, it is destroyed last.
  RingPtr ring(HandMeshTriangleRing({&plate->triangles[0], &plate->triangles[1]}));
  MeshPtr made;
  ASSERT_EQ(MeshCreateFromTriangles(plate.get(), ring.get(), OwnedOut(made)), 0);
  EXPECT_EQ(MeshLiveTriangles(made.get()), 2);
  // The two triangles share one edge. Had they been copied without welding, each would have kept
  // its own three edges and none would have a triangle on both sides.
  EXPECT_EQ(MeshTwoSidedEdges(made.get()), 1);
  EXPECT_TRUE(MeshIntact(made.get()));

  MESH_t* none = nullptr;
  // A null ring means that there is nothing to copy and gives 0 without a mesh, while a null
  // source mesh is refused with -2.
  EXPECT_EQ(MeshCreateFromTriangles(plate.get(), nullptr, &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(MeshCreateFromTriangles(nullptr, ring.get(), &none), -2);
}

TEST(MeshTriangleToTrace, ClosedOutlineInWindingOrder) {
  MeshPtr single(MeshBuiltOf({{POINT3_t{0, 0, 1}, POINT3_t{2, 0, 1}, POINT3_t{0, 3, 1}}}));
  TracePtr outline;
  ASSERT_EQ(MeshTriangleToTrace(&single->triangles[0], OwnedOut(outline)), 0);
  MESHVERTEX_t* corners[3] = {};
  ASSERT_EQ(MeshTriangleGetVertices(&single->triangles[0], corners), 0);
  const std::vector<POINT3_t> points = TracePoints(outline.get());
  ASSERT_EQ(points.size(), 4u);
  for (int32_t k = 0; k < 4; ++k) {
    // The index wraps, so the fourth point is compared with corner 0, which closes the outline.
    const POINT3_t expected = MeshVertexPosition(corners[k % 3]);
    EXPECT_EQ(MathDistance(points[k], expected), 0.0) << k;
  }
  TRACE_t* none = nullptr;
  EXPECT_EQ(MeshTriangleToTrace(nullptr, &none), -2);
  EXPECT_EQ(MeshTriangleToTrace(&single->triangles[0], nullptr), -2);
}

// Regions of closed traces in one plane: each case gives the traces (made
// in the XY plane, then turned so that Z goes along the normal and lifted
// by the offset), and the area the mesh must cover.
TEST(MeshCreateFromPlanarTraces, CoversTheRegionsFacingAlongTheNormal) {
  struct Case {
    const char* name;
    POINT3_t normal;
    std::vector<std::array<double, 4>> rectangles;  // x0, y0, x1, y1; the first runs counter-clockwise
    double circleRadius;                            // a circle about (5, 5) besides, when above 0
    // Nested loops are filled and empty by turns. Squares of sides 10, 6 and 2 inside one another
    // cover 100 - 36 + 4 = 68, and a side 4 island in the big square leaves 100 - 16 = 84.
    double area;
  };
  const double pi = std::numbers::pi;
  const std::vector<Case> cases = {
      {"square at z 5", {0, 0, 1}, {{0, 0, 10, 10}}, 0, 100},
      {"square facing down", {0, 0, -1}, {{0, 0, 10, 10}}, 0, 100},
      {"square with island", {0, 0, 1}, {{0, 0, 10, 10}, {3, 3, 7, 7}}, 0, 84},
      {"region inside an island", {0, 0, 1}, {{0, 0, 10, 10}, {2, 2, 8, 8}, {4, 4, 6, 6}}, 0, 100 - 36 + 4},
      {"tilted plane", {0, -std::sin(0.5), std::cos(0.5)}, {{0, 0, 10, 10}, {3, 3, 7, 7}}, 0, 84},
      {"circle of arcs", {1, 0, 0}, {}, 3, pi * 9},
  };
  // This is a point of the plane, not a distance along the normal: with the normal along X the
  // plane is x = 0 and passes through (0, 0, 5).
  const POINT3_t offset{0, 0, 5};
  for (const Case& c : cases) {
    std::vector<TRACE_t*> loops;
    for (size_t k = 0; k < c.rectangles.size(); ++k) {
      const auto& r = c.rectangles[k];
      // Only the outermost loop runs counter-clockwise. The innermost square of the three
      // therefore runs the same way as the hole around it and must still be filled, so nesting
      // decides and not direction.
      loops.push_back(RectangleTrace(r[0], r[1], r[2], r[3], k == 0));
    }
    // Into the plane: the frame of the normal at the offset.
    MATRIX3_t axes{};
    ASSERT_EQ(Mat3FromZAxis(&c.normal, &axes), 0);
    // The matrix holds the X, Y and Z axes one after another, three numbers each.
    const FRAME_t plane{offset, {axes.m[0], axes.m[1], axes.m[2]}, {axes.m[3], axes.m[4], axes.m[5]},
                        {axes.m[6], axes.m[7], axes.m[8]}};
    for (TRACE_t* loop : loops) TraceTransform(1, &plane, loop);
    // The circle is added after the loop that turns the rectangles, because it is made in its
    // final place and must not be moved a second time.
    if (c.circleRadius > 0) {
      // This is the point (5, 5) of the plane, written in world coordinates.
      const POINT3_t centre = MathAdd(offset, MathAdd(MathScale(plane.xAxis, 5), MathScale(plane.yAxis, 5)));
      TRACE_t* circle = nullptr;
      ASSERT_EQ(TraceCreateCircle(&centre, c.circleRadius, &plane.xAxis, &c.normal, &circle), 0);
      loops.push_back(circle);
    }
    TraceListPtr list(TraceListFromTraces(loops));  // owns the loops
    // The positions are noted before the call, since the caller's traces must come out of it
    // unchanged.
    std::vector<std::vector<POINT3_t>> before;
    for (TRACE_t* loop : loops) before.push_back(TracePositions(loop));

    MeshPtr mesh;
    // Chords that stay within 0.001 of a circle of radius 3 lose about two thirds of 0.001 times
    // the circumference 18.85, or 0.013 of area. The 0.05 allowed below leaves room for that.
    ASSERT_EQ(MeshCreateFromPlanarTraces(list.get(), &c.normal, 0.001, OwnedOut(mesh)), 0) << c.name;
    const auto facets = LiveFacets(mesh.get());
    ASSERT_FALSE(facets.empty()) << c.name;
    // Circles are stroked within the tolerance: their polygon is a little smaller.
    EXPECT_NEAR(FacetArea(facets), c.area, c.circleRadius > 0 ? 0.05 : 1e-4) << c.name;
    for (int32_t k = 0; k < mesh->triangleCount; ++k) {
      const MESHTRI_t& triangle = mesh->triangles[k];
      if (!MeshIsLive(triangle.flags)) continue;
      MESHVERTEX_t* corners[3] = {};
      ASSERT_EQ(MeshTriangleGetVertices(&triangle, corners), 0);
      const POINT3_t a = MeshVertexPosition(corners[0]);
      // The direction is worked out from the corner order, apart from the stored normal, because
      // the two could disagree. A product above 0 also rules out triangles without area.
      const POINT3_t winding =
          MathCross(MathSub(MeshVertexPosition(corners[1]), a), MathSub(MeshVertexPosition(corners[2]), a));
      EXPECT_GT(MathDot(winding, c.normal), 0) << c.name << " triangle " << k;
      EXPECT_GT(MathDot(triangle.normal, c.normal), 1 - 1e-6) << c.name << " triangle " << k;
      for (const MESHVERTEX_t* corner : corners) {
        // Every corner lies in the plane through the offset.
        EXPECT_NEAR(MathDot(MathSub(MeshVertexPosition(corner), offset), c.normal), 0, 1e-5) << c.name;
      }
    }
    for (size_t k = 0; k < loops.size(); ++k) {
      ExpectTracePositionsEqual(TracePositions(loops[k]), before[k]);
    }
  }
}

TEST(MeshCreateFromPlanarTrace, SquareAtFiveGivesAFlatMeshOfItsArea) {
  // The last argument is the height of the rectangle, which measures 4 by 3 and so has an area of
  // 12.
  TracePtr square(RectangleTrace(0, 0, 4, 3, true, 5));
  const POINT3_t up{0, 0, 1};
  MeshPtr mesh;
  ASSERT_EQ(MeshCreateFromPlanarTrace(square.get(), &up, 0.01, OwnedOut(mesh)), 0);
  const auto facets = LiveFacets(mesh.get());
  EXPECT_NEAR(FacetArea(facets), 12, 1e-6);
  for (const auto& facet : facets) {
    for (const POINT3_t& p : facet) EXPECT_NEAR(p.z, 5, 1e-6);
  }
  // The stored box has to be up to date as well, not just the vertices.
  EXPECT_NEAR(mesh->box.minZ, 5, 1e-6);
  EXPECT_NEAR(mesh->box.maxZ, 5, 1e-6);
}

TEST(MeshCreateFromPlanarTraces, BadInputLeavesNoMesh) {
  TraceListPtr list(TraceListFromTraces({RectangleTrace(0, 0, 1, 1, true)}));
  const TRACE_t* square = list->trace;
  const POINT3_t up{0, 0, 1}, zero{0, 0, 0};
  struct Case {
    const char* name;
    // The lambdas hold the other arguments by reference and leave only the output open, so one
    // loop can check each refusal in the same way.
    std::function<int32_t(MESH_t**)> call;
    // A missing argument gives -2, a normal of zero length -3.
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"null list", [&](MESH_t** out) { return MeshCreateFromPlanarTraces(nullptr, &up, 0.01, out); }, -2},
      {"null normal", [&](MESH_t** out) { return MeshCreateFromPlanarTraces(list.get(), nullptr, 0.01, out); }, -2},
      {"zero normal", [&](MESH_t** out) { return MeshCreateFromPlanarTraces(list.get(), &zero, 0.01, out); }, -3},
      {"null trace", [&](MESH_t** out) { return MeshCreateFromPlanarTrace(nullptr, &up, 0.01, out); }, -2},
      {"null normal, one trace",
       [&](MESH_t** out) { return MeshCreateFromPlanarTrace(square, nullptr, 0.01, out); }, -2},
  };
  for (const Case& c : cases) {
    // The output starts with a value other than null, so finding null afterwards proves that the
    // call cleared it before refusing. The value is only compared, never followed.
    MESH_t* mesh = reinterpret_cast<MESH_t*>(&list);  // anything but null
    EXPECT_EQ(c.call(&mesh), c.result) << c.name;
    EXPECT_EQ(mesh, nullptr) << c.name;
  }
  EXPECT_EQ(MeshCreateFromPlanarTraces(list.get(), &up, 0.01, nullptr), -2);
  EXPECT_EQ(MeshCreateFromPlanarTrace(square, &up, 0.01, nullptr), -2);
  // The refused calls must leave the caller's square as it was: the same trace, with four corners
  // and the closing point.
  EXPECT_EQ(list->trace, square);
  EXPECT_EQ(RingCount(square), 5);
}

// Every allocation of the call failing in turn: no mesh is handed out with
// a failure, and nothing leaks.
TEST(MeshCreateFromPlanarTraces, FailingAllocationsLeaveNoMesh) {
  // Being declared first, the guard is destroyed last, after the list has been freed.
  AllocHookGuard guard;
  TraceListPtr list(TraceListFromTraces({RectangleTrace(0, 0, 4, 4, true), RectangleTrace(1, 1, 2, 2, false)}));
  const POINT3_t up{0, 0, 1};
  // With 0 no allocation is made to fail. This run shows that the call succeeds undisturbed and
  // gives the number of allocations to go through.
  AllocFailAt(0);
  {
    MeshPtr mesh;
    ASSERT_EQ(MeshCreateFromPlanarTraces(list.get(), &up, 0.1, OwnedOut(mesh)), 0);
  }
  const int64_t total = AllocCount();
  ASSERT_GT(total, 0);
  for (int64_t n = 1; n <= total; ++n) {
    MeshPtr mesh;
    AllocFailAt(n);
    const int32_t result = MeshCreateFromPlanarTraces(list.get(), &up, 0.1, OwnedOut(mesh));
    // The failure is switched off before the checks, so that it can't strike anything but the call
    // under test.
    AllocFailAt(0);
    // A failed allocation need not make the call fail, but there is nothing in between: a negative
    // result comes without a mesh, and any other result must be 0 with one.
    if (result < 0) {
      EXPECT_EQ(mesh, nullptr) << n;
    } else {
      EXPECT_EQ(result, 0) << n;
      EXPECT_NE(mesh, nullptr) << n;
    }
  }
  // Both input loops are still in the list after all the failed runs.
  EXPECT_EQ(TraceListCount(list.get()), 2);
}

}  // namespace
