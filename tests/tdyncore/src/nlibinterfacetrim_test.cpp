/*
 * Checks the polylines made from a face's trims and edges, and what is done with them: closing and
 * splitting loops, clipping traces to the face, locating points, and storing outlines for drawing.
 * Most tests use a small face whose loops are given as points in the parameter plane, where 0 to 1
 * covers 0 to 2 in x and y. The edge and drawing tests need real edges and use a complete quad
 * face instead. Results come back as trace lists that the tests free, and an empty result is a
 * null list with status 0.
 */
#include "nlibinterfacetrim.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "alloc.h"
#include "geom.h"
#include "shell_builder.h"
#include "trace.h"
#include "tracemeasure.h"

namespace {

using Polyline = std::vector<POINT3_t>;

// A face on the bilinear patch over [0, 2] x [0, 2] (u along x, v along y)
// whose loops are trims only, each trim a straight-piece par-curve.
class TrimFace {
 public:
  // The nesting is loops, then trims, then the points of one trim. Links back to the owner are set
  // by hand, since no shell is built, and the trims get no edges. Surface and curves are made with
  // a null stack, and the destructor passes null again to match. With no loops given, the face's
  // ring stays null.
  explicit TrimFace(const std::vector<std::vector<Polyline>>& loops) {
    surface_ = MakeQuadSurface(nullptr, {{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}});
    face_.surface = surface_;
    for (const auto& trims : loops) {
      auto* loop = static_cast<SHELLLOOP_t*>(AllocZeroed(1, sizeof(SHELLLOOP_t)));
      loop->face = &face_;
      for (const Polyline& piece : trims) {
        SHELLTRIM_t* trim = nullptr;
        EXPECT_EQ(ShellTrimCreate(MakePolylineCurve(nullptr, piece), &trim), 0);
        trim->loop = loop;
        LinkInto(&loop->trims, trim);
      }
      LinkInto(&face_.loops, loop);
    }
  }
  // Goes from the inside out: trims, their ring, the loop, then the face's ring and the surface.
  // The face itself is a member and is not freed.
  ~TrimFace() {
    for (SHELLLOOP_t* loop : ListItems<SHELLLOOP_t>(face_.loops)) {
      for (SHELLTRIM_t* trim : ListItems<SHELLTRIM_t>(loop->trims)) ShellTrimFree(&trim, nullptr);
      RingFree(&loop->trims);
      AllocFree(loop);
    }
    RingFree(&face_.loops);
    NLIBSurfaceFree(nullptr, surface_);
  }
  // The loops hold the address of face_, and a copy would both point at the wrong face and free
  // everything twice.
  TrimFace(const TrimFace&) = delete;
  TrimFace& operator=(const TrimFace&) = delete;
  SHELLFACE_t* face() { return &face_; }

 private:
  NURBSSURFACE_t* surface_ = nullptr;
  SHELLFACE_t face_{};
};

// Counter-clockwise and closed, with the first point repeated at the end: five points for four
// sides.
Polyline Square(double low, double high) {
  return {{low, low, 0}, {high, low, 0}, {high, high, 0}, {low, high, 0}, {low, low, 0}};
}

TRACE_t* TraceOf(const Polyline& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& point : points) EXPECT_EQ(TraceAppendPoint(&point, &trace), 0);
  return trace;
}

std::vector<POINT3_t> Points(const TRACE_t* trace) {
  std::vector<POINT3_t> points;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { points.push_back(TraceVertexPoint(&vertex)); });
  return points;
}

int32_t ClosedCount(TRACELISTNODE_t* list) {
  int32_t closed = 0;
  // The closed test must return exactly 1, so an error code counts as not closed.
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { closed += TraceIsClosedXY(node->trace) == 1 ? 1 : 0; });
  return closed;
}

}  // namespace

TEST(FaceTrimTraces, LoopsComeOutClosedInTheParameterPlane) {
  // Two trims make the outer loop; a second loop is a hole.
  TrimFace face({{{{0.1, 0.1, 0}, {0.9, 0.1, 0}, {0.9, 0.9, 0}}, {{0.9, 0.9, 0}, {0.1, 0.9, 0}, {0.1, 0.1, 0}}},
                 {Square(0.4, 0.6)}});
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(NLIBFaceTrimTraces(0.001, face.face(), &list), 0);
  ASSERT_EQ(TraceListCount(list), 2);
  EXPECT_EQ(ClosedCount(list), 2);
  // The area is measured in the parameter plane, 0.8 x 0.8 = 0.64. In x and y the same loop would
  // cover 2.56.
  double area = 0.0;
  ASSERT_EQ(TraceArea(list->trace, &area), 0);
  EXPECT_NEAR(area, 0.64, 1e-9);
  TraceListFree(&list);
  // A face without loops has no trim list.
  TrimFace bare({});
  ASSERT_EQ(NLIBFaceTrimTraces(0.001, bare.face(), &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(NLIBFaceTrimTraces(0.001, nullptr, &list), -2);
}

TEST(FaceTrimTraces, FigureEightSplitsIntoTwoClosedLoops) {
  // The diagonals cross at (0.5, 0.5). Each lobe is a triangle with a base of 0.8 and a height of
  // 0.4, hence the area of 0.16 for both.
  TrimFace face({{{{0.1, 0.1, 0}, {0.9, 0.9, 0}, {0.9, 0.1, 0}, {0.1, 0.9, 0}, {0.1, 0.1, 0}}}});
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(NLIBFaceTrimTraces(0.001, face.face(), &list), 0);
  ASSERT_EQ(TraceListCount(list), 2);
  EXPECT_EQ(ClosedCount(list), 2);
  TraceListForEach(list, [](TRACELISTNODE_t* node) {
    double area = 0.0;
    ASSERT_EQ(TraceArea(node->trace, &area), 0);
    EXPECT_NEAR(area, 0.16, 1e-9);
  });
  TraceListFree(&list);
}

TEST(RepairTrimLoops, TinyLobesGoOpenLoopsClose) {
  struct Case {
    // Loops is how many traces remain after the repair, and all of them must be closed. For the
    // gap cases the six vertices are the five given points plus the closing one.
    const char* name;
    Polyline loop;
    double paramTol;
    int32_t loops;
    int32_t vertices;  // of the first loop; 0 when not checked
  };
  const std::vector<Case> cases = {
      // A figure eight with a lobe of area 1e-6 and length 0.005: kept at a
      // fine tolerance, dropped at 0.002.
      {"fine", {{0.1, 0.1, 0}, {0.502, 0.502, 0}, {0.502, 0.5, 0}, {0.1, 0.9, 0}, {0.1, 0.1, 0}}, 1e-7, 2, 0},
      {"coarse", {{0.1, 0.1, 0}, {0.502, 0.502, 0}, {0.502, 0.5, 0}, {0.1, 0.9, 0}, {0.1, 0.1, 0}}, 0.002, 1, 0},
      // Open by 0.05, within 10 x 0.01: a vertex closes it.
      {"near gap", {{0.1, 0.1, 0}, {0.9, 0.1, 0}, {0.9, 0.9, 0}, {0.1, 0.9, 0}, {0.1, 0.15, 0}}, 0.01, 1, 6},
      // Open by 0.5: still closed at the end by a straight segment.
      {"wide gap", {{0.1, 0.1, 0}, {0.9, 0.1, 0}, {0.9, 0.9, 0}, {0.1, 0.9, 0}, {0.1, 0.6, 0}}, 1e-7, 1, 6},
      // A loop of area 1e-6 and length 0.004 goes at 0.002.
      {"tiny", Square(0.5, 0.501), 0.002, 0, 0},
  };
  for (const Case& c : cases) {
    TRACELISTNODE_t* list = nullptr;
    ASSERT_EQ(TraceListAppendTrace(TraceOf(c.loop), &list), 0);
    TRACELISTNODE_t* repaired = nullptr;
    ASSERT_EQ(NLIBRepairTrimLoops(c.paramTol, list, &repaired), 0) << c.name;
    EXPECT_EQ(TraceListCount(repaired), c.loops) << c.name;
    EXPECT_EQ(ClosedCount(repaired), c.loops) << c.name;
    if (c.vertices > 0 && repaired != nullptr) {
      EXPECT_EQ(RingCount(repaired->trace), c.vertices) << c.name;
    }
    // The given list is not changed.
    EXPECT_EQ(RingCount(list->trace), static_cast<int32_t>(c.loop.size())) << c.name;
    TraceListFree(&repaired);
    TraceListFree(&list);
  }
  TRACELISTNODE_t* repaired = nullptr;
  EXPECT_EQ(NLIBRepairTrimLoops(0.01, nullptr, &repaired), -2);
}

TEST(LoopTrimTrace, SmallClosedLoopIsDropped) {
  // The second loop has sides of 1e-9, far below the tolerance of 0.001. Dropping it is a success
  // with a null node, so callers have to test the node as well as the status.
  TrimFace face({{Square(0.1, 0.9)}, {Square(0.5, 0.5 + 1e-9)}});
  const auto loops = ListItems<SHELLLOOP_t>(face.face()->loops);
  TRACELISTNODE_t* node = nullptr;
  ASSERT_EQ(NLIBLoopTrimTrace(0.001, loops[0], face.face(), &node), 0);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(TraceListCount(node), 1);
  TraceListFree(&node);
  ASSERT_EQ(NLIBLoopTrimTrace(0.001, loops[1], face.face(), &node), 0);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(NLIBLoopTrimTrace(0.001, nullptr, face.face(), &node), -2);
}

TEST(FaceEdgeTraces, ReversedTrimOnACompositeEdgeRunsEndToStart) {
  SHELLFACE_t* face = MakeQuadFace(nullptr, {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}});
  SHELLLOOP_t* loop = ItemAt<SHELLLOOP_t>(face->loops, 0);
  SHELLTRIM_t* trim = ItemAt<SHELLTRIM_t>(loop->trims, 0);
  // The first edge becomes a composite of two pieces, run against the trim.
  NURBSCURVE_t* simple = trim->edge->curve;
  auto* composite = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  LinkInto(&composite->parts, MakePolylineCurve(nullptr, {{0, 0, 0}, {0.5, -0.2, 0}}));
  LinkInto(&composite->parts, MakePolylineCurve(nullptr, {{0.5, -0.2, 0}, {1, 0, 0}}));
  trim->edge->curve = composite;
  // Running the edge backwards means taking the pieces in reverse order and also reversing each
  // piece. Doing just one of the two would break the trace at the joint.
  trim->reverse3D = 1;
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(NLIBFaceEdgeTraces(0.001, face, 1, &list), 0);
  // With 1 as the third argument each trim gives its own trace, four for the quad. With 0 below,
  // the trims of a loop are joined into one.
  ASSERT_EQ(TraceListCount(list), 4);
  const std::vector<POINT3_t> first = Points(list->trace);
  EXPECT_EQ(first.front().x, 1.0);
  EXPECT_EQ(first.back().x, 0.0);
  // The middle entry is the joint (0.5, -0.2) whether it is stored once, as index 1 of 3, or
  // twice, as index 2 of 4.
  EXPECT_EQ(first[first.size() / 2].y, -0.2);
  TraceListFree(&list);
  // One trace per loop.
  ASSERT_EQ(NLIBFaceEdgeTraces(0.001, face, 0, &list), 0);
  EXPECT_EQ(TraceListCount(list), 1);
  TraceListFree(&list);
  trim->edge->curve = simple;
  NLIBCurveFreeOwnStack(composite);
  FreeLooseFace(face, nullptr);
}

TEST(FaceClipTraces, KeepsThePiecesOnTheFace) {
  TrimFace face({{Square(0.1, 0.9)}});
  TRACELISTNODE_t* list = nullptr;
  // The first line enters the loop at x = 0.1 and leaves it at 0.9, so its middle part is kept.
  // The second runs at x = 1.2, wholly outside, and vanishes from the list. The list is changed in
  // place.
  ASSERT_EQ(TraceListAppendTrace(TraceOf({{-0.5, 0.5, 0}, {1.5, 0.5, 0}}), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceOf({{1.2, 0.0, 0}, {1.2, 1.0, 0}}), &list), 0);
  ASSERT_EQ(NLIBFaceClipTraces(0.001, face.face(), &list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  const std::vector<POINT3_t> kept = Points(list->trace);
  EXPECT_NEAR(kept.front().x, 0.1, 1e-9);
  EXPECT_NEAR(kept.back().x, 0.9, 1e-9);
  TraceListFree(&list);
  // The list was freed just before, so this call has no traces to clip and is refused like the
  // missing face after it.
  EXPECT_EQ(NLIBFaceClipTraces(0.001, face.face(), &list), -2);
  EXPECT_EQ(NLIBFaceClipTraces(0.001, nullptr, &list), -2);
}

TEST(PointOnFace, TopLevelLoopsOnly) {
  // u, v in [0, 1] cover x, y in [0, 2]; the hole is (0.8 .. 1.2)^2 in x, y.
  TrimFace face({{Square(0.1, 0.9)}, {{{0.4, 0.4, 0}, {0.4, 0.6, 0}, {0.6, 0.6, 0}, {0.6, 0.4, 0}, {0.4, 0.4, 0}}}});
  struct Case {
    POINT3_t point;
    int32_t onFace;
    double u, v;
  };
  const std::vector<Case> cases = {
      {{0.6, 1.4, 0}, 1, 0.3, 0.7},
      {{1.0, 1.0, 0.5}, 1, 0.5, 0.5},  // inside the hole: counts as on the face
      {{0.1, 1.0, 0}, 0, -1, -1},      // outside the outer loop
  };
  for (const Case& c : cases) {
    // These starting values cannot come from a found point. For the point outside, u and v must
    // still be -1 afterwards, so they may be used only when onFace is 1.
    int32_t onFace = -5;
    double u = -1.0, v = -1.0;
    ASSERT_EQ(NLIBPointOnFace(&c.point, face.face(), &onFace, &u, &v), 0);
    EXPECT_EQ(onFace, c.onFace) << c.point.x;
    EXPECT_NEAR(u, c.u, 1e-6) << c.point.x;
    EXPECT_NEAR(v, c.v, 1e-6) << c.point.x;
  }
  int32_t onFace = 0;
  double u = 0.0, v = 0.0;
  SHELLFACE_t bare{};
  EXPECT_EQ(NLIBPointOnFace(&cases[0].point, &bare, &onFace, &u, &v), -2);
}

TEST(GeomTrimPolylines, StoredAndDrawn) {
  GEOM_t* geometry = nullptr;
  ASSERT_EQ(GeomCreate(0, 0, &geometry), 0);
  // Without faces there is nothing to store, which is reported as -9 and not as an empty success.
  EXPECT_EQ(NLIBGeomTrimPolylines3D(0.001, geometry), -9);
  SHELLFACE_t* face = MakeQuadFace(nullptr, {{{0, 0, 0}, {2, 0, 0}, {2, 2, 1}, {0, 2, 0}}});
  LinkInto(&geometry->faces, face);
  ASSERT_EQ(NLIBGeomTrimPolylines3D(0.001, geometry), 0);
  // The callback is a plain function pointer and its lambda can capture nothing, so the totals are
  // static. They are reset before use because statics keep their values when the test is repeated
  // in one process.
  static int32_t segments;
  static double largestZ;
  segments = 0;
  largestZ = 0.0;
  NLIBGeomDrawTrimPolylines(geometry, [](int32_t mode, const POINT3_t* from, const POINT3_t* to) {
    EXPECT_EQ(mode, 1);
    EXPECT_GT(MathDistance(*from, *to), 0.0);
    ++segments;
    largestZ = std::max(largestZ, to->z);
  });
  EXPECT_GE(segments, 4);
  // One corner, (2, 2, 1), is raised. Reaching exactly 1 shows that the outline was drawn in space
  // through that corner and not in the parameter plane.
  EXPECT_EQ(largestZ, 1.0);
  // The ring is removed before GeomFree, so the geometry no longer refers to the face, which is
  // then released once by FreeLooseFace.
  RingFree(&geometry->faces);
  FreeLooseFace(face, nullptr);
  GeomFree(&geometry);
}
