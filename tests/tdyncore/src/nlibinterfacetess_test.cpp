/*
 * Checks how a trimmed face becomes a triangle mesh, step by step. A face is first flattened into
 * curve arrays for the tessellator, index arrays are then turned into a mesh with its unusable
 * parts flagged, and the whole path is run on flat and curved faces. The rest covers the validity
 * checks on curves and surfaces and the text dump of the tessellator's input. Curves, surfaces and
 * trim arrays come from an NLib stack owned by the test, so faces have to be released while that
 * stack is still open. Negative results stand for refused calls, and output pointers are expected
 * to stay null after them.
 */
#include "nlibinterfacetess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "nlibinterfacedump.h"
#include "nlibinterfaceregion.h"
#include "nlibutil.h"
#include "nurbs_fixture.h"
#include "region_fixture.h"
#include "scoped_env.h"
#include "scratch_dir.h"
#include "shell_builder.h"
#include "topoeditcopy.h"
#include "trace_fixture.h"

namespace {

const std::array<POINT3_t, 4> kUnitCorners{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};

// An NLib stack of the test, ended when it goes.
struct TestStack {
  NLIBSTACK_t stack{};
  // EXPECT is used here because the ASSERT macros return from the function, which a constructor
  // does not allow.
  TestStack() { EXPECT_EQ(N_inurbs(&stack), 0); }
  ~TestStack() { N_enurbs(&stack); }
  // A copy would end the same stack a second time in its destructor.
  TestStack(const TestStack&) = delete;
  TestStack& operator=(const TestStack&) = delete;
};

// Faces on the unit patch, one per region of the traces (parameter plane).
struct RegionFaces {
  // The stack is a member, so it ends after the destructor body has released the faces whose patch
  // lies on it.
  TestStack nlib;
  NSURF* patch = nullptr;
  RING_t* faces = nullptr;
  // The box has no height, so the patch is the unit square at z = 0, and parameters u and v equal
  // x and y. Tests can therefore read mesh coordinates directly as parameter values. The trace
  // list is needed just while the faces are made and is freed here.
  explicit RegionFaces(const std::vector<TRACE_t*>& traces) {
    BOX_t unit{0, 0, 0, 1, 1, 0};
    EXPECT_EQ(NLIBSurfaceFromBox(&unit, &patch, &nlib.stack), 0);
    EXPECT_EQ(RingCreate(sizeof(void*), &faces), 0);
    TRACELISTNODE_t* list = TraceListFromTraces(traces);
    EXPECT_EQ(NLIBFacesFromRegions(1e-3, list, patch, faces, &nlib.stack), 0);
    TraceListFree(&list);
  }
  ~RegionFaces() {
    RingForEachPtr<SHELLFACE_t>(faces, [](SHELLFACE_t* face) {
      // Item 0 is taken again and again until the ring is empty, so the loop ends only because
      // freeing a loop also unlinks it from the face.
      while (RingCount(face->loops) > 0) {
        auto* loop = ItemAt<SHELLLOOP_t>(face->loops, 0);
        ShellLooseLoopFree(&loop);
      }
      // The surface record is remembered before the face goes, since the face holds the pointer to
      // it.
      NURBSSURFACE_t* surface = face->surface;
      ShellFaceFree(&face);
      // The patch belongs to the stack. Detaching it first means that NLIBSurfaceFree has the
      // record alone to release, and the patch is not given back once per face.
      surface->surface = nullptr;
      NLIBSurfaceFree(nullptr, surface);
    });
    RingFree(&faces);
  }
  SHELLFACE_t* Face(int32_t i) const { return ItemAt<SHELLFACE_t>(faces, i); }
  RegionFaces(const RegionFaces&) = delete;
  RegionFaces& operator=(const RegionFaces&) = delete;
};

// Gives the parameter-plane curve held directly by the trim's par-curve. For a composite this is
// the record's own curve, not one of its parts, so tests on composites compare with the part
// records instead.
NCURVE* TrimCurve(const SHELLFACE_t* face, int32_t loop, int32_t trim) {
  return ItemAt<SHELLTRIM_t>(ItemAt<SHELLLOOP_t>(face->loops, loop)->trims, trim)->parCurve->curve;
}

TEST(NLIBFaceTrimArrays, SingleLoopHasNoInnerArrays) {
  TestStack nlib;
  SHELLFACE_t* face = MakeQuadFace(&nlib.stack, kUnitCorners);
  NSURF* surface = nullptr;
  NCURVE*** outer = nullptr;
  NCURVE**** inner = nullptr;
  // Starts at a value that is no valid result, so a call that forgets to set it cannot pass.
  int32_t highestOuter = -5;
  int32_t* outerCounts = nullptr;
  int32_t* innerCounts = nullptr;
  int32_t** innerCurveCounts = nullptr;
  ASSERT_EQ(NLIBFaceTrimArrays(face, &surface, &outer, &inner, &highestOuter, &outerCounts, &innerCounts,
                               &innerCurveCounts, &nlib.stack),
            0);
  EXPECT_EQ(surface, face->surface->surface);
  // These numbers are highest indices, not counts: one outer loop gives 0, and its four trims give
  // 3.
  EXPECT_EQ(highestOuter, 0);
  EXPECT_EQ(outerCounts[0], 3);
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(outer[0][k], TrimCurve(face, 0, k));
  // By the same rule -1 means that there are no inner loops, and the two arrays that would
  // describe them are null. Code walking the arrays must test this number before it follows either
  // pointer.
  EXPECT_EQ(innerCounts[0], -1);
  EXPECT_EQ(innerCurveCounts[0], nullptr);
  EXPECT_EQ(inner[0], nullptr);
  FreeLooseFace(face, &nlib.stack);
}

TEST(NLIBFaceTrimArrays, InnerLoopsAndCompositeParts) {
  // The large rectangle becomes loop 0 of a single face and the two rectangles inside it become
  // loops 1 and 2.
  RegionFaces regions({RectangleTrace(0.1, 0.1, 0.9, 0.9, true), RectangleTrace(0.3, 0.3, 0.5, 0.5, false),
                       RectangleTrace(0.6, 0.6, 0.7, 0.7, false)});
  SHELLFACE_t* face = regions.Face(0);
  // The outer loop's par-curve becomes a composite of two parts; an island's
  // composite with an empty parts ring stands for itself.
  NURBSCURVE_t* outerPar = ItemAt<SHELLTRIM_t>(ItemAt<SHELLLOOP_t>(face->loops, 0)->trims, 0)->parCurve;
  NURBSCURVE_t* first = MakePolylineCurve(&regions.nlib.stack, {{0, 0, 0}, {1, 0, 0}});
  NURBSCURVE_t* second = MakePolylineCurve(&regions.nlib.stack, {{1, 0, 0}, {0, 0, 0}});
  ASSERT_EQ(RingCreate(sizeof(void*), &outerPar->parts), 0);
  ASSERT_EQ(RingAppend(outerPar->parts, &first), 0);
  ASSERT_EQ(RingAppend(outerPar->parts, &second), 0);
  NURBSCURVE_t* islandPar = ItemAt<SHELLTRIM_t>(ItemAt<SHELLLOOP_t>(face->loops, 2)->trims, 0)->parCurve;
  ASSERT_EQ(RingCreate(sizeof(void*), &islandPar->parts), 0);

  NSURF* surface = nullptr;
  NCURVE*** outer = nullptr;
  NCURVE**** inner = nullptr;
  int32_t highestOuter = 0;
  int32_t* outerCounts = nullptr;
  int32_t* innerCounts = nullptr;
  int32_t** innerCurveCounts = nullptr;
  ASSERT_EQ(NLIBFaceTrimArrays(face, &surface, &outer, &inner, &highestOuter, &outerCounts, &innerCounts,
                               &innerCurveCounts, &regions.nlib.stack),
            0);
  // The outer loop still has one trim, yet its highest index is 1, because the composite is
  // replaced by its two parts in ring order.
  EXPECT_EQ(outerCounts[0], 1);
  EXPECT_EQ(outer[0][0], first->curve);
  EXPECT_EQ(outer[0][1], second->curve);
  // Index 1 means two islands. Each holds one curve, hence the zeros in innerCurveCounts, where
  // the second island is the one with the empty parts ring.
  EXPECT_EQ(innerCounts[0], 1);
  EXPECT_EQ(innerCurveCounts[0][0], 0);
  EXPECT_EQ(innerCurveCounts[0][1], 0);
  EXPECT_EQ(inner[0][0][0], TrimCurve(face, 1, 0));
  EXPECT_EQ(inner[0][1][0], islandPar->curve);
  RingFree(&islandPar->parts);
}

// A missing face and a face without contents are told apart by their codes, -2 and -9. The stack
// is null in both calls, so the refusal has to come before anything is allocated from it.
TEST(NLIBFaceTrimArrays, BadInput) {
  NSURF* surface = nullptr;
  NCURVE*** outer = nullptr;
  NCURVE**** inner = nullptr;
  int32_t highestOuter = 0;
  int32_t* outerCounts = nullptr;
  int32_t* innerCounts = nullptr;
  int32_t** innerCurveCounts = nullptr;
  EXPECT_EQ(NLIBFaceTrimArrays(nullptr, &surface, &outer, &inner, &highestOuter, &outerCounts, &innerCounts,
                               &innerCurveCounts, nullptr),
            -2);
  SHELLFACE_t bare{};
  EXPECT_EQ(NLIBFaceTrimArrays(&bare, &surface, &outer, &inner, &highestOuter, &outerCounts, &innerCounts,
                               &innerCurveCounts, nullptr),
            -9);
  EXPECT_EQ(outer, nullptr);
}

TEST(NLIBMeshFromArrays, FlagsWhatTheArraysLeaveOpen) {
  // The three expectation lists run parallel to points, edges and triangles. Their 0 and 1 are
  // compared with flags & MESH_REMOVED as they stand, which relies on that flag being the value 1.
  struct Case {
    const char* what;
    std::vector<NPOINT> points;
    std::vector<std::array<int32_t, 2>> edges;
    std::vector<std::array<int32_t, 3>> triangles;
    std::vector<uint32_t> vertexRemoved, edgeRemoved, triangleRemoved;
  };
  // Flags do not spread from one kind of element to another. In the second case edge 1-3 borders
  // no triangle and is flagged, while point 3, used by that edge alone, is kept. In the third the
  // triangle has no area and is flagged, but its edges and points stay. In the fourth the triangle
  // needs an edge 2-0 that is not listed, so the triangle is flagged and the two given edges are
  // not.
  const std::vector<Case> cases = {
      {"square and a lone point",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}},
       {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}},
       {{0, 1, 2}, {0, 2, 3}},
       {0, 0, 0, 0, 1},
       {0, 0, 0, 0, 0},
       {0, 0}},
      {"edge without triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 0}}, {{0, 1}, {1, 2}, {2, 0}, {1, 3}},
       {{0, 1, 2}}, {0, 0, 0, 0}, {0, 0, 0, 1}, {0}},
      {"collinear corners", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1}, {1, 2}, {2, 0}}, {{0, 1, 2}}, {0, 0, 0},
       {0, 0, 0}, {1}},
      {"missing edge", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1}, {1, 2}}, {{0, 1, 2}}, {0, 0, 0}, {0, 0}, {1}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> e0, e1, t0, t1, t2;
    // The function takes edge ends and triangle corners as separate index arrays, so each pair or
    // triple is split by position.
    for (const auto& e : c.edges) e0.push_back(e[0]), e1.push_back(e[1]);
    for (const auto& t : c.triangles) t0.push_back(t[0]), t1.push_back(t[1]), t2.push_back(t[2]);
    MESH_t* mesh = nullptr;
    ASSERT_EQ(NLIBMeshFromArrays(c.points.data(), e0.data(), e1.data(), t0.data(), t1.data(), t2.data(),
                                 static_cast<int32_t>(c.points.size()), static_cast<int32_t>(e0.size()),
                                 static_cast<int32_t>(t0.size()), &mesh),
              0)
        << c.what;
    EXPECT_EQ(mesh->slotsPerVertex, MESH_SLOTS_PACKED);
    EXPECT_EQ(mesh->name[0], 0);
    EXPECT_EQ(mesh->ownerFace, nullptr);
    for (size_t i = 0; i < c.points.size(); ++i) EXPECT_EQ(mesh->vertices[i].flags & MESH_REMOVED, c.vertexRemoved[i]) << c.what << i;
    for (size_t i = 0; i < e0.size(); ++i) EXPECT_EQ(mesh->edges[i].flags & MESH_REMOVED, c.edgeRemoved[i]) << c.what << i;
    for (size_t i = 0; i < t0.size(); ++i) {
      const MESHTRI_t& t = mesh->triangles[i];
      EXPECT_EQ(t.flags & MESH_REMOVED, c.triangleRemoved[i]) << c.what << i;
      // A flagged triangle may have no area or lack an edge, so its normal and edge pointers are
      // not looked at.
      if (c.triangleRemoved[i] == 0) {
        EXPECT_NEAR(t.normal.z, 1, 1e-12) << c.what;  // counter-clockwise corners face up
        // Edge e0 must join the first two corners, but may run either way, so the ends are
        // compared as a set. In the square's second triangle, 0-2-3, that edge was listed as 2 to
        // 0.
        const std::set<const MESHVERTEX_t*> ends{t.e0->vertA, t.e0->vertB};
        EXPECT_EQ(ends, (std::set<const MESHVERTEX_t*>{&mesh->vertices[t0[i]], &mesh->vertices[t1[i]]}));
      }
    }
    MeshFree(&mesh);
  }
}

// Single precision has a spacing of about 7.5e-9 near 0.1, so two points 1e-12 apart land on the
// same value. They remain two vertices, because the caller's indices must keep their meaning, and
// the triangle between them loses its area and is flagged.
TEST(NLIBMeshFromArrays, RoundsToSinglePrecisionWithoutMerging) {
  const std::vector<NPOINT> points{{0.1, 0, 0}, {0.1 + 1e-12, 0, 0}, {0, 1, 0}};
  const std::vector<int32_t> e0{0, 1, 2}, e1{1, 2, 0}, t0{0}, t1{1}, t2{2};
  MESH_t* mesh = nullptr;
  ASSERT_EQ(NLIBMeshFromArrays(points.data(), e0.data(), e1.data(), t0.data(), t1.data(), t2.data(), 3, 3, 1, &mesh),
            0);
  EXPECT_EQ(mesh->vertexCount, 3);
  EXPECT_EQ(mesh->vertices[0].x, static_cast<double>(0.1f));
  EXPECT_EQ(mesh->vertices[1].x, mesh->vertices[0].x);
  EXPECT_EQ(mesh->triangles[0].flags & MESH_REMOVED, MESH_REMOVED);
  // The same input is meshed twice to show that the id belongs to the mesh and not to its
  // contents.
  MESH_t* second = nullptr;
  ASSERT_EQ(NLIBMeshFromArrays(points.data(), e0.data(), e1.data(), t0.data(), t1.data(), t2.data(), 3, 3, 1, &second),
            0);
  EXPECT_NE(second->meshId, mesh->meshId);
  MeshFree(&second);
  MeshFree(&mesh);
}

TEST(NLIBMeshFromArrays, BadInput) {
  const std::vector<NPOINT> points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // The last edge ends at index 3, one past the three points. The later calls pass an edge count
  // of 2, which leaves that edge out, so they are refused for their null pointer and not for the
  // index.
  const std::vector<int32_t> e0{0, 1, 2}, e1{1, 2, 3}, t0{0}, t1{1}, t2{2};
  MESH_t* mesh = nullptr;
  EXPECT_EQ(NLIBMeshFromArrays(points.data(), e0.data(), e1.data(), t0.data(), t1.data(), t2.data(), 3, 3, 1, &mesh),
            -2);  // an edge to point 3
  EXPECT_EQ(NLIBMeshFromArrays(nullptr, e0.data(), e1.data(), t0.data(), t1.data(), t2.data(), 3, 2, 1, &mesh), -2);
  EXPECT_EQ(NLIBMeshFromArrays(points.data(), e0.data(), e1.data(), t0.data(), t1.data(), t2.data(), 3, 2, 1, nullptr),
            -2);
  EXPECT_EQ(mesh, nullptr);
}

// A positive result reports faulty geometry, while -9 reports a missing argument. An empty ring
// has nothing to fault and gives 0. Each damaged knot is put back before the next check, so that
// every failure has a single cause and the face is whole again when freed.
TEST(ResolveFaceLoopTopology, ChecksEveryParCurve) {
  TestStack nlib;
  SHELLFACE_t* face = MakeQuadFace(&nlib.stack, kUnitCorners);
  EXPECT_EQ(ResolveFaceLoopTopology(face->loops), 0);
  EXPECT_EQ(NLIBCheckSurface(face->surface), 0);
  NCURVE* curve = TrimCurve(face, 0, 2);
  std::swap(curve->knots.knots[1], curve->knots.knots[2]);  // knots decreasing
  EXPECT_GT(ResolveFaceLoopTopology(face->loops), 0);
  std::swap(curve->knots.knots[1], curve->knots.knots[2]);
  face->surface->surface->knotsU.knots[1] = 2;
  EXPECT_GT(NLIBCheckSurface(face->surface), 0);
  face->surface->surface->knotsU.knots[1] = 0;
  RING_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(void*), &empty), 0);
  EXPECT_EQ(ResolveFaceLoopTopology(empty), 0);
  EXPECT_EQ(ResolveFaceLoopTopology(nullptr), -9);
  EXPECT_EQ(NLIBCheckSurface(nullptr), -9);
  RingFree(&empty);
  FreeLooseFace(face, &nlib.stack);
}

TEST(NLIBTessellateFace, PlaneWithHolesKeepsItsAreaAndItsHoles) {
  RegionFaces regions({RectangleTrace(0.1, 0.1, 0.9, 0.9, true), RectangleTrace(0.3, 0.3, 0.5, 0.5, false),
                       PolygonTrace(0.7, 0.6, 0.1, 16, false)});
  MESH_t* mesh = nullptr;
  ASSERT_EQ(NLIBTessellateFace(0.001, regions.Face(0), &mesh), 0);
  const auto facets = LiveFacets(mesh);
  // The round hole is a polygon with 16 sides, so its area is 0.0306 and not the circle's 0.0314.
  // The expected face area is 0.64 - 0.04 - 0.0306 = 0.5694, and the 1e-6 bound would notice the
  // difference.
  const double polygon = 0.5 * 16 * 0.01 * std::sin(2 * std::numbers::pi / 16);
  EXPECT_NEAR(FacetArea(facets), 0.64 - 0.04 - polygon, 1e-6);
  for (const auto& f : facets) {
    const POINT3_t c = FacetCentroid(f);
    EXPECT_FALSE(c.x > 0.3 && c.x < 0.5 && c.y > 0.3 && c.y < 0.5);
    // The middle of a polygon side is nearer to the centre than a corner: 0.1 x cos(pi/16) is
    // about 0.0981. A facet centroid outside the hole may come as close as that, so the bound uses
    // this distance instead of the radius.
    EXPECT_GT(std::hypot(c.x - 0.7, c.y - 0.6), 0.1 * std::cos(std::numbers::pi / 16) - 1e-6);
  }
  // No vertex may be left over without being live, so cut-away areas leave no unused points
  // behind.
  EXPECT_EQ(mesh->vertexCount, MeshLiveVertices(mesh));
  MeshFree(&mesh);
}

TEST(NLIBTessellateFace, CurvedSurfaceStaysWithinTheTolerance) {
  TestStack nlib;
  SHELLFACE_t* face = MakeQuadFace(&nlib.stack, kUnitCorners);
  auto dome = DomeTestSurface();
  NSURF* own = face->surface->surface;
  // The face keeps its trims and borrows the dome, whose memory belongs to the test object. The
  // face's own surface has to be put back before FreeLooseFace, or the dome would be released with
  // the face.
  face->surface->surface = &dome->surface;
  for (double tolerance : {0.05, 0.005}) {
    MESH_t* mesh = nullptr;
    ASSERT_EQ(NLIBTessellateFace(tolerance, face, &mesh), 0);
    const auto facets = LiveFacets(mesh);
    // The dome stands over the unit square with x = u and y = v, so the facets seen from above
    // must cover an area of 1, whatever their slope.
    EXPECT_NEAR(FacetAreaXY(facets), 1, 1e-5);
    double worst = 0;
    for (const auto& f : facets) {
      const POINT3_t c = FacetCentroid(f);
      NPOINT onSurface{};
      ASSERT_EQ(N_surevn(&dome->surface, c.x, c.y, 1, 1, &onSurface), 0);
      worst = std::max(worst, std::fabs(onSurface.z - c.z));
    }
    EXPECT_LE(worst, tolerance + 1e-6) << tolerance;
    // A deviation of exactly zero would mean that a flat surface had been meshed and the tolerance
    // check proved nothing.
    EXPECT_GT(worst, 0);
    MeshFree(&mesh);
  }
  face->surface->surface = own;
  FreeLooseFace(face, &nlib.stack);
}

// The surface's definition, value for value.
std::vector<double> SurfaceValues(const NSURF* s) {
  std::vector<double> values{double(s->degreeU), double(s->degreeV), double(s->net.n), double(s->net.m)};
  for (int32_t i = 0; i <= s->net.n; ++i)
    for (int32_t j = 0; j <= s->net.m; ++j) {
      const NHPOINT& p = s->net.rows[i][j];
      values.insert(values.end(), {p.x, p.y, p.z, p.w});
    }
  values.insert(values.end(), s->knotsU.knots, s->knotsU.knots + s->knotsU.m + 1);
  values.insert(values.end(), s->knotsV.knots, s->knotsV.knots + s->knotsV.m + 1);
  return values;
}

TEST(NLIBTessellateFace, RetriesWithLargerPointTolerances) {
  struct Case {
    double refuseBelow;
    int32_t status;
  };
  // 1e-9 and 1e-8 refused, 1e-7 taken; all four refused.
  for (const Case& c : {Case{5e-8, 0}, Case{2e-6, -1}}) {
    TestStack nlib;
    SHELLFACE_t* face = MakeQuadFace(&nlib.stack, kUnitCorners);
    NSURF* surface = face->surface->surface;
    // This copy is shallow: comparing it later shows changed bounds or swapped pointers, while the
    // list of values shows changes made behind the pointers. Both are needed to prove that the
    // retries leave the surface as it was.
    const NSURF before = *surface;
    const std::vector<double> values = SurfaceValues(surface);
    N_tesrefuse(c.refuseBelow);
    MESH_t* mesh = nullptr;
    EXPECT_EQ(NLIBTessellateFace(0.01, face, &mesh), c.status);
    // The refusal limit is set without naming a stack or face, so it is cleared at once, before it
    // can affect a later tessellation.
    N_tesrefuse(0);
    EXPECT_EQ(mesh != nullptr, c.status == 0);
    EXPECT_EQ(std::memcmp(&before, surface, sizeof(NSURF)), 0);
    EXPECT_EQ(SurfaceValues(surface), values);
    if (mesh != nullptr) {
      EXPECT_NEAR(FacetArea(LiveFacets(mesh)), 1, 1e-6);
    }
    MeshFree(&mesh);
    FreeLooseFace(face, &nlib.stack);
  }
}

TEST(NLIBTessellateFace, BadInput) {
  MESH_t* mesh = nullptr;
  EXPECT_EQ(NLIBTessellateFace(0.01, nullptr, &mesh), -2);
  SHELLFACE_t bare{};
  EXPECT_EQ(NLIBTessellateFace(0.01, &bare, &mesh), -9);
  EXPECT_EQ(mesh, nullptr);
}

TEST(NLIBTessDump, FaceWithoutInnerLoopsMatchesTheGoldenFile) {
  ScratchDir folder;
  // The dump goes to the temporary folder, so pointing TMPDIR at the scratch folder keeps runs
  // apart and lets the file go with it.
  ScopedEnv temp("TMPDIR", folder.Path().c_str());
  TestStack nlib;
  SHELLFACE_t* face = MakeQuadFace(&nlib.stack, {{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}});
  NSURF* surface = nullptr;
  NCURVE*** outer = nullptr;
  NCURVE**** inner = nullptr;
  int32_t highestOuter = 0;
  int32_t* outerCounts = nullptr;
  int32_t* innerCounts = nullptr;
  int32_t** innerCurveCounts = nullptr;
  ASSERT_EQ(NLIBFaceTrimArrays(face, &surface, &outer, &inner, &highestOuter, &outerCounts, &innerCounts,
                               &innerCurveCounts, &nlib.stack),
            0);
  NLIBTessDump(surface, outer, inner, highestOuter, outerCounts, innerCounts, innerCurveCounts);
  ASSERT_EQ(NLIBTessDumpPath(), std::filesystem::path(folder.File(NLIB_TESS_DUMP_NAME)));
  std::string expected = ReadBytes(std::string(TX_TEST_DATA_DIR) + "/nlibdump/quad_face.txt");
  ASSERT_FALSE(expected.empty());
  // Addresses differ from run to run, so the golden file holds keys that are filled in here. The
  // search goes on from the same position after a replacement, which ends because the printed
  // address does not contain the key.
  auto replace = [&](const std::string& key, const void* pointer) {
    char text[64];
    std::snprintf(text, sizeof(text), "%p", pointer);
    for (size_t at = expected.find(key); at != std::string::npos; at = expected.find(key, at))
      expected.replace(at, key.size(), text);
  };
  replace("{S}", surface);
  for (int32_t k = 0; k < 4; ++k) replace("{C" + std::to_string(k) + "}", outer[0][k]);
  // The dump has CR LF line ends and the golden file is kept with LF alone, so a CR is put before
  // each LF ahead of the byte comparison.
  std::string crlf;
  for (char ch : expected) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  EXPECT_EQ(ReadBytes(folder.File(NLIB_TESS_DUMP_NAME)), crlf);
  FreeLooseFace(face, &nlib.stack);
}

TEST(NLIBTessDump, NothingWrittenWithoutATemporaryFolder) {
  ScratchDir folder;
  const std::string missing = folder.File("missing");
  ScopedEnv temp("TMPDIR", missing.c_str());
  // A highest outer index of -1 means that there are no loops to print. The dump must neither fail
  // on the null arrays nor create the folder.
  NLIBTessDump(nullptr, nullptr, nullptr, -1, nullptr, nullptr, nullptr);
  EXPECT_FALSE(std::filesystem::exists(missing));
  // The printers write nothing while no dump is open.
  NKNOTS knots{0, nullptr};
  NLIBPrintKnotVector(&knots);
}

}  // namespace
