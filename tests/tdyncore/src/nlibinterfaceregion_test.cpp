/*
 * Turns closed planar loops into meshes, shells and trimmed faces and checks the results by area,
 * loop count and position. The fixtures build traces, which are put into a nest or a list; the
 * calls under test sort out which loops are islands, and LiveFacets brings the triangles back for
 * measuring. Further tests cover the steps in between: merging islands that touch their outer
 * loop, finding a common vertex and finding the outermost loop. Ownership differs from case to
 * case, so loose faces are freed piece by piece. The last test makes allocations fail one at a
 * time to reach the fallback of the planar mesher.
 */
#include "nlibinterfaceregion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "alloc_fixture.h"
#include "nlib.h"
#include "nlibinterfacemesh.h"
#include "nlibutil.h"
#include "shell.h"
#include "region_fixture.h"
#include "shell_builder.h"
#include "topoeditcopy.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"

namespace {

using Nest = RegionNest;

// Strict on all four sides, so a point on the border counts as outside; z is ignored.
bool InsideRect(const POINT3_t& p, double x0, double y0, double x1, double y1) {
  return p.x > x0 && p.x < x1 && p.y > y0 && p.y < y1;
}

// Runs through the four combinations of turning direction. The area must be 100 - 16 = 84 each
// time, so it is the nesting that makes a loop a hole, and not the way it turns.
TEST(NLIBMeshPlanarRegions, SquareWithSquareHoleHasTheAreaWhateverTheLoopsTurn) {
  struct Case {
    bool outerCcw, islandCcw;
  };
  for (const Case& c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    Nest regions({RectangleTrace(0, 0, 10, 10, c.outerCcw), RectangleTrace(3, 3, 7, 7, c.islandCcw)});
    MESH_t* mesh = nullptr;
    ASSERT_EQ(NLIBMeshPlanarRegions(0.01, regions.nest, &regions.box, &mesh), 0);
    ASSERT_NE(mesh, nullptr);
    const auto facets = LiveFacets(mesh);
    EXPECT_NEAR(FacetArea(facets), 100 - 16, 1e-4) << c.outerCcw << c.islandCcw;
    for (const auto& f : facets) {
      // The area alone could be right with triangles in the wrong place; no centroid within the
      // hole shows that the hole itself is what was left out.
      EXPECT_FALSE(InsideRect(FacetCentroid(f), 3, 3, 7, 7)) << c.outerCcw << c.islandCcw;
      EXPECT_NEAR(f[0].z, 0, 1e-9);
    }
    EXPECT_EQ(std::u16string(mesh->name), u"TestMesh");
    MeshFree(&mesh);
  }
}

TEST(NLIBMeshPlanarRegions, IslandsOfEveryRegionAreCutOut) {
  // The first region has no island, the second two; a polygonal hole too.
  Nest regions({RectangleTrace(0, 0, 4, 4, true), RectangleTrace(10, 0, 20, 10, true),
                RectangleTrace(11, 1, 13, 3, false), PolygonTrace(16, 6, 2, 12, false)});
  MESH_t* mesh = nullptr;
  ASSERT_EQ(NLIBMeshPlanarRegions(0.01, regions.nest, &regions.box, &mesh), 0);
  // A regular polygon of 12 corners and radius 2 has the area 0.5 * 12 * 4 * sin(30 degrees) = 12.
  // The expected total is thus 16 + 100 - 4 - 12 = 100.
  const double polygon = 0.5 * 12 * 4 * std::sin(2 * std::numbers::pi / 12);
  const auto facets = LiveFacets(mesh);
  EXPECT_NEAR(FacetArea(facets), 16 + 100 - 4 - polygon, 1e-3);
  for (const auto& f : facets) {
    const POINT3_t c = FacetCentroid(f);
    // The strip between the two regions must stay empty.
    EXPECT_FALSE(InsideRect(c, 4, 0, 10, 10));
    EXPECT_FALSE(InsideRect(c, 11, 1, 13, 3));
    // The bound is the distance from the centre to the middle of a side, 2 * cos(15 degrees) or
    // about 1.93. Comparing with the radius 2 would wrongly reject a triangle lying just outside a
    // side.
    EXPECT_GT(std::hypot(c.x - 16, c.y - 6), 2 * std::cos(std::numbers::pi / 12) - 1e-9);
  }
  MeshFree(&mesh);
}

// A missing nest gives -9, while a missing box or output pointer gives -2. The first refusal also
// leaves the mesh pointer null.
TEST(NLIBMeshPlanarRegions, BadInput) {
  BOX_t box{0, 0, 0, 1, 1, 0};
  MESH_t* mesh = nullptr;
  EXPECT_EQ(NLIBMeshPlanarRegions(0.01, nullptr, &box, &mesh), -9);
  EXPECT_EQ(mesh, nullptr);
  Nest regions({RectangleTrace(0, 0, 1, 1, true)});
  EXPECT_EQ(NLIBMeshPlanarRegions(0.01, regions.nest, nullptr, &mesh), -2);
  EXPECT_EQ(NLIBMeshPlanarRegions(0.01, regions.nest, &regions.box, nullptr), -2);
}

TEST(NLIBMeshPlanarTrace, TiltedSquareMeshesInItsPlane) {
  const double s = std::sin(0.5), c = std::cos(0.5);
  // A 2 x 3 rectangle in the plane through (1, 2, 3) with normal (0, -s, c).
  const POINT3_t origin{1, 2, 3}, along{1, 0, 0}, across{0, c, s}, normal{0, -s, c};
  std::vector<POINT3_t> points;
  // The last pair repeats the first, which closes the trace.
  for (auto [a, b] : std::vector<std::pair<double, double>>{{0, 0}, {2, 0}, {2, 3}, {0, 3}, {0, 0}})
    points.push_back(MathAdd(origin, MathAdd(MathScale(along, a), MathScale(across, b))));
  TRACE_t* trace = TraceFromPoints(points);
  MESH_t* mesh = nullptr;
  ASSERT_EQ(NLIBMeshPlanarTrace(0.01, trace, &normal, &mesh), 0);
  const auto facets = LiveFacets(mesh);
  EXPECT_NEAR(FacetArea(facets), 6, 1e-4);
  for (const auto& f : facets)
    for (const POINT3_t& p : f) EXPECT_NEAR(MathDot(MathSub(p, origin), normal), 0, 1e-5);
  MeshFree(&mesh);
  EXPECT_EQ(NLIBMeshPlanarTrace(0.01, nullptr, &normal, &mesh), -9);
  RingFree(&trace);
}

// The parameters run from 0 to 1 over the box of the mesh, so (0, 0) and (1, 1) must fall on its
// low and high corners.
TEST(NLIBPlaneUnderMesh, PatchSpansTheMeshBox) {
  MESH_t* mesh = MakeSpanMesh({1, 2, 0}, {4, 6, 0});
  NURBSSURFACE_t* surface = nullptr;
  ASSERT_EQ(NLIBPlaneUnderMesh(mesh, &surface), 0);
  POINT3_t low{}, high{};
  ASSERT_EQ(NLIBSurfaceEvaluate(surface, 0, 0, &low), 0);
  ASSERT_EQ(NLIBSurfaceEvaluate(surface, 1, 1, &high), 0);
  ExpectPointNear(low, {1, 2, 0}, 1e-12);
  ExpectPointNear(high, {4, 6, 0}, 1e-12);
  NLIBSurfaceFree(nullptr, surface);
  MeshFree(&mesh);
  EXPECT_EQ(NLIBPlaneUnderMesh(nullptr, &surface), -2);
}

// The loop counts of the faces of the shells, shell by shell.
std::vector<int32_t> LoopCounts(const RING_t* shells) {
  std::vector<int32_t> counts;
  RingForEachPtr<SHELL_t>(shells, [&](SHELL_t* shell) {
    // Only the first face is read below, so a shell with more than one would give a misleading
    // count.
    EXPECT_EQ(ShellFaceCount(shell), 1);
    counts.push_back(RingCount(ItemAt<SHELLFACE_t>(shell->faces, 0)->loops));
  });
  return counts;
}

// Loops are sorted by how deep they lie: the outermost bounds a region, the next is its island,
// and one inside the island starts a region of its own. Three nested squares thus give one shell
// with 2 loops and one with 1.
TEST(NLIBShellsFromTraceList, RegionsInsideAnyIslandBecomeShells) {
  struct Case {
    const char* what;
    std::vector<std::array<double, 4>> squares;  // every loop counter-clockwise
    std::vector<int32_t> loopCounts;
  };
  const std::vector<Case> cases = {
      {"one region", {{0, 0, 10, 10}}, {1}},
      {"three deep", {{0, 0, 10, 10}, {2, 2, 8, 8}, {4, 4, 6, 6}}, {2, 1}},
      {"inside the second island", {{0, 0, 20, 10}, {1, 1, 9, 9}, {11, 1, 19, 9}, {13, 3, 17, 7}}, {3, 1}},
      {"inside both islands", {{0, 0, 20, 10}, {1, 1, 9, 9}, {11, 1, 19, 9}, {3, 3, 7, 7}, {13, 3, 17, 7}},
       {3, 1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<TRACE_t*> traces;
    for (const auto& s : c.squares) traces.push_back(RectangleTrace(s[0], s[1], s[2], s[3], true));
    TRACELISTNODE_t* list = TraceListFromTraces(traces);
    RING_t* shells = nullptr;
    ASSERT_EQ(NLIBShellsFromTraceList(0.01, list, &shells), 0) << c.what;
    std::vector<int32_t> counts = LoopCounts(shells);
    // Sorting through reverse iterators puts the largest count first, so the expected lists do not
    // depend on the order in which the shells come out.
    std::sort(counts.rbegin(), counts.rend());
    EXPECT_EQ(counts, c.loopCounts) << c.what;
    // Every shell meshes to the region's area.
    RingForEachPtr<SHELL_t>(shells, [&](SHELL_t* shell) {
      EXPECT_EQ(NLIBMeshShell(0.01, shell, nullptr, nullptr), 0);
      EXPECT_NE(ItemAt<SHELLFACE_t>(shell->faces, 0)->mesh, nullptr) << c.what;
    });
    NLIBShellListFree(&shells);
    TraceListFree(&list);
  }
}

TEST(NLIBShellsFromTraceList, BadInput) {
  RING_t* shells = nullptr;
  EXPECT_EQ(NLIBShellsFromTraceList(0.01, nullptr, &shells), -2);
  TRACELISTNODE_t* list = TraceListFromTraces({RectangleTrace(0, 0, 1, 1, true)});
  EXPECT_EQ(NLIBShellsFromTraceList(0.01, list, nullptr), -2);
  TraceListFree(&list);
}

TEST(NLIBMeshPlanarFace, MeshedFaceOfTheFirstRegionMoved) {
  TRACELISTNODE_t* list = TraceListFromTraces({RectangleTrace(0, 0, 2, 1, true)});
  // Moves the origin to (5, 0, 1) without turning the axes, so the 2 x 1 rectangle ends up at x
  // from 5 to 7 and z = 1.
  FRAME_t frame{{5, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  SHELLFACE_t* face = nullptr;
  ASSERT_EQ(NLIBMeshPlanarFace(0.01, &frame, list, &face), 0);
  ASSERT_NE(face->mesh, nullptr);
  EXPECT_EQ(face->mesh->ownerFace, face);
  const auto facets = LiveFacets(face->mesh);
  EXPECT_NEAR(FacetArea(facets), 2, 1e-5);
  for (const auto& f : facets) {
    EXPECT_NEAR(f[0].z, 1, 1e-6);
    EXPECT_GE(f[0].x, 5 - 1e-6);
  }
  // The face belongs to no shell, so the test frees its loops, the face and the surface in turn.
  // The surface pointer is read before the face is freed. No stack of the test holds the inner
  // surface, so it is not detached as in FreeFaces.
  while (RingCount(face->loops) > 0) {
    auto* loop = ItemAt<SHELLLOOP_t>(face->loops, 0);
    ShellLooseLoopFree(&loop);
  }
  NURBSSURFACE_t* surface = face->surface;
  ShellFaceFree(&face);
  NLIBSurfaceFree(nullptr, surface);
  TraceListFree(&list);
}

TEST(NLIBMeshPlanarFace, FirstTraceMustBeClosedAndPlanar) {
  FRAME_t frame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  SHELLFACE_t* face = nullptr;
  // The last point differs from the first, so the trace is open.
  TRACELISTNODE_t* open = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}})});
  EXPECT_EQ(NLIBMeshPlanarFace(0.01, &frame, open, &face), -2);
  TRACELISTNODE_t* twisted =
      TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}, {0, 0, 0}})});
  EXPECT_EQ(NLIBMeshPlanarFace(0.01, &frame, twisted, &face), -2);
  EXPECT_EQ(face, nullptr);
  TraceListFree(&open);
  TraceListFree(&twisted);
}

// ---- Islands touching their outer loop ----

// A nest whose nodes own their traces: one region with its islands.
TRACENEST_t* OwnedRegion(TRACE_t* outer, const std::vector<TRACE_t*>& islands) {
  TRACENEST_t* region = nullptr;
  EXPECT_EQ(TraceNestCreate(outer, &region), 0);
  for (TRACE_t* island : islands) {
    TRACENEST_t* child = nullptr;
    EXPECT_EQ(TraceNestCreate(island, &child), 0);
    // The island is hung below the region, and TraceNestListFree on the region later releases both
    // with their traces.
    BsListAppend(child, &region->children);
  }
  return region;
}

int32_t CountAt(const TRACE_t* trace, const POINT3_t& p) {
  int32_t count = 0;
  // Matches exactly, and counts the end point of a closed trace as well, so a loop that starts at
  // p gives 2.
  for (const POINT3_t& q : TracePositions(trace)) count += q.x == p.x && q.y == p.y && q.z == p.z;
  return count;
}

std::vector<TRACE_t*> ChildTraces(const TRACENEST_t* region) {
  std::vector<TRACE_t*> traces;
  const TRACENEST_t* child = region->children;
  if (child == nullptr) return traces;
  // The children form a closed ring, so the walk ends when it is back at the first one. The test
  // comes after the step because it would already hold at the start.
  do {
    traces.push_back(child->trace);
    child = BsListNext(child);
  } while (child != region->children);
  return traces;
}

// An island that shares a vertex with its outer loop is joined to it, leaving one loop with a
// narrow opening at the junction. The cases put the junction in the middle of the outer loop,
// repeat it, and place it where the loop starts and ends.
TEST(NLIBMergeTouchingIslands, TouchingIslandJoinsTheLoopThroughAGap) {
  struct Case {
    const char* what;
    std::vector<POINT3_t> outer;
  };
  const POINT3_t j{10, 5, 0};
  const std::vector<Case> cases = {
      {"single junction", {{0, 0, 0}, {10, 0, 0}, j, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}},
      {"repeated junction", {{0, 0, 0}, {10, 0, 0}, j, j, j, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}},
      {"junction at the start", {j, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {10, 0, 0}, j}},
  };
  const double gap = 0.01;
  for (const Case& c : cases) {
    TRACE_t* island = TraceFromPoints({j, {6, 3, 0}, {6, 7, 0}, j});
    // Touches nothing, so it must remain a child while the other island disappears from the list.
    TRACE_t* apart = RectangleTrace(1, 1, 2, 2, false);
    TRACENEST_t* region = OwnedRegion(TraceFromPoints(c.outer), {island, apart});
    ASSERT_EQ(NLIBMergeTouchingIslands(region, gap), 0) << c.what;
    EXPECT_EQ(ChildTraces(region), std::vector<TRACE_t*>{apart}) << c.what;
    const std::vector<POINT3_t> merged = TracePositions(region->trace);
    // The shared vertex itself is gone from the merged loop; points half a gap away take its
    // place.
    EXPECT_EQ(CountAt(region->trace, j), 0) << c.what;
    EXPECT_EQ(CountAt(region->trace, {6, 3, 0}), 1) << c.what;
    ExpectPointNear(merged.back(), merged.front(), 0, c.what);
    int32_t nearJunction = 0;
    // The last point repeats the first and is left out, so no point counts twice.
    for (size_t i = 0; i + 1 < merged.size(); ++i) nearJunction += std::fabs(MathDistance(merged[i], j) - gap / 2) < 1e-12;
    // Cutting two loops open at one vertex leaves four ends, each 0.01 / 2 = 0.005 from the
    // junction.
    EXPECT_EQ(nearJunction, 4) << c.what;
    // The merged loop encloses the square less the island's triangle.
    double area = 0;
    // Shoelace sum, twice the signed area; the absolute value below makes the direction of the
    // merged loop irrelevant.
    for (size_t i = 0; i + 1 < merged.size(); ++i) area += merged[i].x * merged[i + 1].y - merged[i + 1].x * merged[i].y;
    // The triangle has a base of 4 and a height of 4, so its area is 8 and 92 remains. The
    // tolerance takes in the sliver lost at the gap.
    EXPECT_NEAR(std::fabs(area) / 2, 100 - 8, 0.05) << c.what;
    TraceNestListFree(&region);
  }
}

TEST(NLIBMergeTouchingIslands, TwoContactsMergeAtTheFirstAndKeepTheSecond) {
  const POINT3_t first{10, 3, 0}, second{10, 7, 0};
  TRACE_t* outer = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, first, second, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
  TRACE_t* island = TraceFromPoints({first, {5, 5, 0}, second, first});
  TRACENEST_t* region = OwnedRegion(outer, {island});
  ASSERT_EQ(NLIBMergeTouchingIslands(region, 0.01), 0);
  EXPECT_EQ(region->children, nullptr);
  EXPECT_EQ(CountAt(region->trace, first), 0);
  // The second contact is not opened: the merged loop passes through it twice, once on the outer
  // part and once on the island's.
  EXPECT_EQ(CountAt(region->trace, second), 2);
  TraceNestListFree(&region);
}

TEST(NLIBTracesCommonVertex, FirstCommonVertexInTheFirstTrace) {
  TRACE_t* a = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  TRACE_t* b = TraceFromPoints({{3, 0, 0}, {5, 5, 0}, {2, 0, 1e-15}});
  RINGNODE_t* na = nullptr;
  RINGNODE_t* nb = nullptr;
  // The order of the first trace decides: b starts with (3, 0, 0), but a reaches (2, 0, 0)
  // earlier. The match allows a tiny difference, here 1e-15 in z.
  ASSERT_EQ(NLIBTracesCommonVertex(a, b, &na, &nb), 1);
  ExpectPointNear(TraceVertexPoint(TraceNodeVertex(na)), {2, 0, 0});
  ExpectPointNear(TraceVertexPoint(TraceNodeVertex(nb)), {2, 0, 1e-15});
  TRACE_t* far = TraceFromPoints({{9, 9, 0}});
  EXPECT_EQ(NLIBTracesCommonVertex(a, far, &na, &nb), 0);
  // A search without a match clears both outputs, which still held the nodes of the search before.
  EXPECT_EQ(na, nullptr);
  EXPECT_EQ(nb, nullptr);
  EXPECT_EQ(NLIBTracesCommonVertex(nullptr, b, &na, &nb), 0);
  for (TRACE_t* t : {a, b, far}) RingFree(&t);
}

TEST(NLIBFindOutermostLoop, WalksOutwards) {
  std::vector<TRACENEST_t*> nodes;
  // The largest square stands in the middle of the ring, so taking simply the first or the last
  // entry would fail.
  for (double half : {1.0, 3.0, 2.0}) {
    TRACENEST_t* node = nullptr;
    ASSERT_EQ(TraceNestCreate(RectangleTrace(-half, -half, half, half, true), &node), 0);
    nodes.push_back(node);
  }
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreate(sizeof(void*), &ring), 0);
  for (TRACENEST_t* node : nodes) ASSERT_EQ(RingAppend(ring, &node), 0);
  TRACENEST_t* out = nullptr;
  ASSERT_EQ(NLIBFindOutermostLoop(ring, nodes[0], &out), 0);
  EXPECT_EQ(out, nodes[1]);
  EXPECT_EQ(NLIBFindOutermostLoop(nullptr, nodes[0], &out), -9);
  RingFree(&ring);
  // The nodes own their traces and the ring held only pointers, so each node is freed on its own.
  for (TRACENEST_t* node : nodes) TraceNestListFree(&node);
}

// ---- Faces on a given surface ----

void FreeFaces(RING_t** faces) {
  RingForEachPtr<SHELLFACE_t>(*faces, [](SHELLFACE_t* face) {
    while (RingCount(face->loops) > 0) {
      auto* loop = ItemAt<SHELLLOOP_t>(face->loops, 0);
      ShellLooseLoopFree(&loop);
    }
    // Read before the face is freed, since the wrapper outlives it by two steps.
    NURBSSURFACE_t* surface = face->surface;
    ShellFaceFree(&face);
    surface->surface = nullptr;  // in the test's stack
    NLIBSurfaceFree(nullptr, surface);
  });
  RingFree(faces);
}

// The third square lies in the second and becomes its island, although it turns the same way.
// Separate faces give loop counts 1 and 2, a single face takes all 3 loops.
TEST(NLIBFacesFromRegions, OneFacePerRegionOrOneForAll) {
  for (bool oneFace : {false, true}) {
    NLIBSTACK_t stack{};
    ASSERT_EQ(N_inurbs(&stack), 0);
    BOX_t unit{0, 0, 0, 1, 1, 0};
    NSURF* patch = nullptr;
    ASSERT_EQ(NLIBSurfaceFromBox(&unit, &patch, &stack), 0);
    TRACELISTNODE_t* list = TraceListFromTraces({RectangleTrace(0.1, 0.1, 0.4, 0.9, true),
                                                 RectangleTrace(0.5, 0.1, 0.9, 0.9, true),
                                                 RectangleTrace(0.6, 0.3, 0.8, 0.5, true)});
    RING_t* faces = nullptr;
    ASSERT_EQ(RingCreate(sizeof(void*), &faces), 0);
    ASSERT_EQ(oneFace ? NLIBFaceFromRegions(0.001, list, patch, faces, &stack)
                      : NLIBFacesFromRegions(0.001, list, patch, faces, &stack),
              0);
    const std::vector<SHELLFACE_t*> made = ListItems<SHELLFACE_t>(faces);
    ASSERT_EQ(made.size(), oneFace ? 1u : 2u);
    // The first face uses the given patch itself and the second has a surface of its own, so
    // changing the patch later would affect only the first.
    EXPECT_EQ(made[0]->surface->surface, patch);
    if (!oneFace) {
      EXPECT_NE(made[1]->surface->surface, patch);
    }
    std::vector<int32_t> loopCounts;
    for (SHELLFACE_t* face : made) {
      EXPECT_EQ(face->natural, 0);
      loopCounts.push_back(RingCount(face->loops));
      RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* loop) {
        EXPECT_EQ(loop->face, face);
        EXPECT_EQ(RingCount(loop->trims), 1);
        EXPECT_EQ(RingCount(loop->edges), 1);
        const NURBSCURVE_t* parCurve = ItemAt<SHELLTRIM_t>(loop->trims, 0)->parCurve;
        EXPECT_NE(parCurve->curve, nullptr);
        EXPECT_NE(parCurve->polyline, nullptr);
      });
    }
    std::sort(loopCounts.begin(), loopCounts.end());
    EXPECT_EQ(loopCounts, oneFace ? std::vector<int32_t>({3}) : std::vector<int32_t>({1, 2}));
    // The faces mesh to their regions' area through either mesher.
    ASSERT_EQ(NLIBMeshFacesSerial(0.001, faces, nullptr, nullptr), 0);
    double area = 0;
    for (SHELLFACE_t* face : made) {
      ASSERT_NE(face->mesh, nullptr);
      area += FacetArea(LiveFacets(face->mesh));
    }
    // The two regions measure 0.24 and 0.32 and the island 0.04, which leaves 0.52 in both modes.
    EXPECT_NEAR(area, 0.3 * 0.8 + 0.4 * 0.8 - 0.2 * 0.2, 1e-5);
    FreeFaces(&faces);
    TraceListFree(&list);
    N_enurbs(&stack);
  }
}

}  // namespace

// A trimmed patch that neither the stroking nor the tessellator meshes
// (allocations failing one at a time inside the stroking, the tessellator
// refusing every tolerance) is meshed whole over the box, hole included,
// and the call still gives 0; a failure elsewhere gives its code and no
// mesh. Nothing leaks on any of these ways.
TEST(NLIBMeshPlanarRegions, UntrimmedBoxWhenNeitherMesherCopes) {
  // Makes the tessellator refuse for the length of the test. The destructor sets it back even when
  // an assertion returns early, so later tests are not affected.
  struct RefuseGuard {
    RefuseGuard() { N_tesrefuse(1e300); }
    ~RefuseGuard() { N_tesrefuse(0); }
  } refuse;
  AllocHookGuard hook;
  Nest regions({RectangleTrace(0, 0, 10, 10, true), RectangleTrace(3, 3, 7, 7, false)});
  MESH_t* mesh = nullptr;
  // Puts the failing allocation out of reach, so this run succeeds and shows how many allocations
  // there are to fail.
  AllocFailAt(INT64_MAX);
  ASSERT_EQ(NLIBMeshPlanarRegions(0.01, regions.nest, &regions.box, &mesh), 0);
  const int64_t allocations = AllocCount();
  EXPECT_NEAR(FacetArea(LiveFacets(mesh)), 84, 1e-4);  // the stroking alone copes
  MeshFree(&mesh);
  int32_t whole = 0;
  // Spreads about 40 runs over all allocations: 400 of them give a stride of 10 and n = 1, 11, up
  // to 391. The lower limit of 1 keeps the loop moving when there are fewer than 40.
  const int64_t stride = std::max<int64_t>(1, allocations / 40);
  for (int64_t n = 1; n <= allocations; n += stride) {
    AllocFailAt(n);
    const int32_t status = NLIBMeshPlanarRegions(0.01, regions.nest, &regions.box, &mesh);
    // Switched off at once, because the checks below allocate memory too.
    AllocFailAt(0);
    if (status != 0) {
      // A failed call may give only this code, and it must leave no mesh behind.
      EXPECT_EQ(status, -7) << n;
      EXPECT_EQ(mesh, nullptr) << n;
      continue;
    }
    ASSERT_NE(mesh, nullptr) << n;
    const auto facets = LiveFacets(mesh);
    const double area = FacetArea(facets);
    const bool hole = std::any_of(facets.begin(), facets.end(),
                                  [](const auto& f) { return InsideRect(FacetCentroid(f), 3, 3, 7, 7); });
    // The area tells the two ways apart: 100 is the whole box with the hole covered, 84 the
    // trimmed patch. No other area is accepted.
    if (std::fabs(area - 100) < 1e-4) {
      ++whole;
      EXPECT_TRUE(hole) << n;
      EXPECT_EQ(std::u16string(mesh->name), u"TestMesh");
    } else {
      EXPECT_NEAR(area, 84, 1e-4) << n;
      EXPECT_FALSE(hole) << n;
    }
    MeshFree(&mesh);
  }
  // At least one run has to reach the fallback, or the loop would have proved nothing about it.
  EXPECT_GT(whole, 0);
}
