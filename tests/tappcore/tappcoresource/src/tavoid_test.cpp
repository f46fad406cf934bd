#include "tavoid.h"

#include <gtest/gtest.h>
#include <polyclipping/clipper.hpp>

#include <array>
#include <cmath>
#include <vector>

#include "region_fixture.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracetransform.h"

namespace {

constexpr double kTol = 0.01;

struct ListHolder {
  TRACELISTNODE_t* list = nullptr;
  explicit ListHolder(const std::vector<TRACE_t*>& traces) : list(TraceListFromTraces(traces)) {}
  ~ListHolder() { TraceListFree(&list); }
};

// Signed area of the material of a nest: outer loops add, islands subtract.
double NestArea(const TRACENEST_t* forest, int32_t depth) {
  double total = 0;
  if (forest == nullptr) return 0;
  const TRACENEST_t* node = forest;
  do {
    double area = 0;
    EXPECT_EQ(TraceArea(node->trace, &area), 0);
    total += (depth % 2 == 1 ? area : -area) + NestArea(node->children, depth + 1);
    node = BsListNext(node);
  } while (node != forest);
  return total;
}

double MaterialArea(TRACELISTNODE_t* list) {
  TRACENEST_t* forest = nullptr;
  EXPECT_EQ(TraceNestFromTraceList(list, &forest), 0);
  EXPECT_EQ(TraceNestBuild(&forest), 0);
  const double area = NestArea(forest, 1);
  TraceNestListRelease(&forest);
  return area;
}

double Perimeter(const TRACELISTNODE_t* list) {
  double total = 0;
  for (TRACE_t* trace : TraceListTraces(list)) {
    double length = 0;
    EXPECT_EQ(TraceLength(trace, &length), 0);
    total += length;
  }
  return total;
}

int32_t ClosedCount(const TRACELISTNODE_t* list) {
  int32_t count = 0;
  for (TRACE_t* trace : TraceListTraces(list)) count += TraceIsClosedXY(trace) != 0 ? 1 : 0;
  return count;
}

// Clipper's area of the union of the subject polygons less the union of the
// clip polygons.
double ClipperDifferenceArea(const std::vector<TRACE_t*>& subject, const std::vector<TRACE_t*>& clip) {
  constexpr double scale = 1e6;
  auto paths = [&](const std::vector<TRACE_t*>& traces) {
    ClipperLib::Paths out;
    for (TRACE_t* trace : traces) {
      ClipperLib::Path path;
      for (const POINT3_t& p : TracePositions(trace)) {
        path.push_back({static_cast<ClipperLib::cInt>(std::llround(p.x * scale)),
                        static_cast<ClipperLib::cInt>(std::llround(p.y * scale))});
      }
      // Every polygon counter-clockwise, so that overlaps fill as a union.
      if (!ClipperLib::Orientation(path)) ClipperLib::ReversePath(path);
      out.push_back(path);
    }
    return out;
  };
  ClipperLib::Clipper clipper;
  clipper.AddPaths(paths(subject), ClipperLib::ptSubject, true);
  clipper.AddPaths(paths(clip), ClipperLib::ptClip, true);
  ClipperLib::Paths result;
  clipper.Execute(ClipperLib::ctDifference, result, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  double area = 0;
  for (const ClipperLib::Path& p : result) area += ClipperLib::Area(p) / (scale * scale);
  return area;
}

}  // namespace

// Marked nodes move out in order, the others stay in order; other flag bits
// do not count.
TEST(TaAvoidSplitMarked, MovesMarkedNodesKeepingOrder) {
  struct Case {
    const char* what;
    std::vector<int32_t> flags;
    std::vector<int32_t> left;   // ids staying
    std::vector<int32_t> moved;  // ids moved
  };
  const Case cases[] = {
      {"none marked", {0, 2, 4}, {0, 1, 2}, {}},
      {"all marked", {1, 3, 5}, {}, {0, 1, 2}},
      {"mixed", {1, 0, 7, 2, 1}, {1, 3}, {0, 2, 4}},
  };
  for (const Case& c : cases) {
    std::vector<TRACE_t*> traces;
    for (size_t i = 0; i < c.flags.size(); ++i) traces.push_back(TraceFromPoints({{0, 0, 0}, {1, 0, 0}}));
    ListHolder source(traces);
    int32_t id = 0;
    TraceListForEach(source.list, [&](TRACELISTNODE_t* node) {
      node->id = id;
      node->nodeFlags = c.flags[id++];
    });
    ListHolder out({});
    TaAvoidSplitMarked(&source.list, &out.list);
    std::vector<int32_t> left, moved;
    TraceListForEach(source.list, [&](TRACELISTNODE_t* node) { left.push_back(node->id); });
    TraceListForEach(out.list, [&](TRACELISTNODE_t* node) { moved.push_back(node->id); });
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_EQ(moved, c.moved) << c.what;
  }
  TRACELISTNODE_t unrelated{};
  TRACELISTNODE_t* out = &unrelated;
  TaAvoidSplitMarked(nullptr, &out);
  EXPECT_EQ(out, nullptr);
  TaAvoidSplitMarked(nullptr, nullptr);
}

TEST(TaAvoidMarkList, SetsTheAvoidBitOnly) {
  ListHolder list({TraceFromPoints({{0, 0, 0}}), TraceFromPoints({{1, 0, 0}})});
  BsListNext(list.list)->nodeFlags = 4;
  TaAvoidMarkList(list.list);
  EXPECT_EQ(list.list->nodeFlags, TRACENODE_AVOID);
  EXPECT_EQ(BsListNext(list.list)->nodeFlags, 4 | TRACENODE_AVOID);
  TaAvoidMarkList(nullptr);
}

TEST(TaAvoidOffsetRegions, GrowsClosedTracesAndStopsAtAnOpenOne) {
  ListHolder list({RectangleTrace(0, 0, 10, 10, true), nullptr, TraceFromPoints({{0, 0, 0}, {5, 0, 0}}),
                   RectangleTrace(20, 0, 30, 10, true)});
  EXPECT_EQ(TaAvoidOffsetRegions(1.0, kTol, &list.list), -2);
  const std::vector<TRACE_t*> traces = TraceListTraces(list.list);
  double area = 0;
  ASSERT_EQ(TraceArea(traces[0], &area), 0);
  EXPECT_NEAR(area, 100 + 40 + M_PI, 0.5);
  ASSERT_EQ(TraceArea(traces[3], &area), 0);
  EXPECT_NEAR(area, 100, 1e-9);  // not reached
  EXPECT_EQ(TaAvoidOffsetRegions(1.0, kTol, nullptr), -9);
  TRACELISTNODE_t* empty = nullptr;
  EXPECT_EQ(TaAvoidOffsetRegions(1.0, kTol, &empty), 0);
}

// Open curves lose their pieces inside a region, pieces along a boundary
// included; the rest stays whole where nothing was cut.
TEST(TaAvoidTrimTraces, OpenCurvesLoseTheirPiecesInside) {
  ListHolder avoid({RectangleTrace(0, 0, 10, 10, true)});
  struct Case {
    const char* what;
    std::vector<POINT3_t> curve;
    int32_t pieces;
    double length;
  };
  const Case cases[] = {
      {"through", {{-5, 5, 0}, {15, 5, 0}}, 2, 10},
      {"along the boundary", {{-5, 0, 0}, {15, 0, 0}}, 2, 10},
      {"outside", {{-5, 20, 0}, {15, 20, 0}}, 1, 20},
      {"inside", {{2, 2, 0}, {8, 8, 0}}, 0, 0},
  };
  for (const Case& c : cases) {
    for (int32_t mode : {0, 1}) {
      ListHolder list({TraceFromPoints(c.curve)});
      ASSERT_EQ(TaAvoidTrimTraces(mode, kTol, avoid.list, &list.list, 0, 0), 0) << c.what;
      EXPECT_EQ(TraceListCount(list.list), c.pieces) << c.what;
      EXPECT_NEAR(Perimeter(list.list), c.length, 1e-9) << c.what;
    }
  }
}

// A second avoid region around an island made by the first: the inner one
// must not come back as material inside the outer one.
TEST(TaAvoidTrimTraces, AvoidRegionAroundAnEarlierOne) {
  ListHolder avoid({RectangleTrace(4, 4, 6, 6, true), RectangleTrace(3, 3, 7, 7, true)});
  ListHolder list({RectangleTrace(0, 0, 10, 10, true)});
  ASSERT_EQ(TaAvoidTrimTraces(1, kTol, avoid.list, &list.list, 0, 0), 0);
  EXPECT_EQ(TraceListCount(list.list), 2);
  EXPECT_NEAR(MaterialArea(list.list), 100 - 16, 1e-6);
}

// Region mode 1 subtracts areas from machining regions.
TEST(TaAvoidTrimTraces, RegionModeSubtractsAreas) {
  struct Case {
    const char* what;
    double avoidX0, avoidY0, avoidX1, avoidY1;
    int32_t traces;  // all closed
    double area;
  };
  const Case cases[] = {
      {"avoid inside", 4, 4, 6, 6, 2, 100 - 4},
      {"region inside", -5, -5, 15, 15, 0, 0},
      {"overlapping edge", 8, 2, 12, 6, 1, 100 - 8},
      {"apart", 20, 20, 30, 30, 1, 100},
  };
  for (const Case& c : cases) {
    ListHolder avoid({RectangleTrace(c.avoidX0, c.avoidY0, c.avoidX1, c.avoidY1, false, 7)});
    ListHolder list({RectangleTrace(0, 0, 10, 10, true, 2)});
    ASSERT_EQ(TaAvoidTrimTraces(1, kTol, avoid.list, &list.list, 0, 0), 0) << c.what;
    EXPECT_EQ(TraceListCount(list.list), c.traces) << c.what;
    EXPECT_EQ(ClosedCount(list.list), c.traces) << c.what;
    if (c.traces > 0) {
      EXPECT_NEAR(MaterialArea(list.list), c.area, 1e-6) << c.what;
    }
  }
  // The boundary along the avoid region lies at the machining region's height.
  ListHolder avoid({RectangleTrace(8, 2, 12, 6, true, 7)});
  ListHolder list({RectangleTrace(0, 0, 10, 10, true, 2)});
  ASSERT_EQ(TaAvoidTrimTraces(1, kTol, avoid.list, &list.list, 0, 0), 0);
  for (const POINT3_t& p : TracePositions(list.list->trace)) EXPECT_EQ(p.z, 2);
}

// Mode 0 treats closed traces as curves: the part inside goes, the rest
// stays open.
TEST(TaAvoidTrimTraces, CurveModeCutsClosedTraces) {
  ListHolder avoid({RectangleTrace(8, 2, 12, 6, true)});
  ListHolder list({RectangleTrace(0, 0, 10, 10, true)});
  ASSERT_EQ(TaAvoidTrimTraces(0, kTol, avoid.list, &list.list, 0, 0), 0);
  ASSERT_EQ(TraceListCount(list.list), 1);
  EXPECT_EQ(ClosedCount(list.list), 0);
  EXPECT_NEAR(Perimeter(list.list), 40 - 4, 1e-9);
}

// The offset grows the regions for closed traces only; closed traces come
// first in the result.
TEST(TaAvoidTrimTraces, OffsetAppliesToClosedTraces) {
  ListHolder avoid({RectangleTrace(4, 4, 6, 6, true)});
  for (int32_t offsetFlag : {0, 1}) {
    ListHolder list({TraceFromPoints({{-5, 5, 0}, {15, 5, 0}}), RectangleTrace(0, 0, 10, 10, true)});
    ASSERT_EQ(TaAvoidTrimTraces(1, kTol, avoid.list, &list.list, offsetFlag, 1.0), 0);
    ASSERT_EQ(TraceListCount(list.list), 4);
    const std::vector<TRACE_t*> traces = TraceListTraces(list.list);
    EXPECT_NE(TraceIsClosedXY(traces[0]), 0);
    EXPECT_NE(TraceIsClosedXY(traces[1]), 0);
    double island = 0;
    ASSERT_EQ(TraceArea(traces[1], &island), 0);
    EXPECT_NEAR(island, offsetFlag != 0 ? 4 + 8 + M_PI : 4, 0.05);
    double open = 0;
    ASSERT_EQ(TraceLength(traces[2], &open), 0);
    EXPECT_NEAR(open, 9, 1e-9) << "open traces are cut by the region as drawn";
  }
}

// An avoid curve that does not close is refused with -26 before anything
// is trimmed.
TEST(TaAvoidTrimTraces, OpenAvoidCurveLeavesTheListUntrimmed) {
  ListHolder avoid({TraceFromPoints({{4, 4, 0}, {6, 4, 0}, {6, 6, 0}})});
  ListHolder list({RectangleTrace(0, 0, 10, 10, true), TraceFromPoints({{-5, 5, 0}, {15, 5, 0}})});
  EXPECT_EQ(TaAvoidTrimTraces(1, kTol, avoid.list, &list.list, 0, 0), -26);
  ASSERT_EQ(TraceListCount(list.list), 2);
  EXPECT_NEAR(Perimeter(list.list), 40 + 20, 1e-9);
}

TEST(TaAvoidTrimTraces, NullOrEmptyArgumentsChangeNothing) {
  ListHolder avoid({RectangleTrace(4, 4, 6, 6, true)});
  ListHolder list({RectangleTrace(0, 0, 10, 10, true)});
  TRACE_t* trace = list.list->trace;
  EXPECT_EQ(TaAvoidTrimTraces(1, kTol, nullptr, &list.list, 0, 0), 0);
  EXPECT_EQ(TaAvoidTrimTraces(1, kTol, avoid.list, nullptr, 0, 0), 0);
  TRACELISTNODE_t* empty = nullptr;
  EXPECT_EQ(TaAvoidTrimTraces(1, kTol, avoid.list, &empty, 0, 0), 0);
  EXPECT_EQ(empty, nullptr);
  EXPECT_EQ(list.list->trace, trace);
  EXPECT_EQ(TaAvoidTrimByRegion(nullptr, &list.list), 0);
  EXPECT_EQ(TaAvoidSubtractRegion(avoid.list, nullptr), 0);
}

// A plate outline less three overlapping avoid polygons has Clipper's area.
TEST(TaAvoidTrimTraces, RegionModeAgreesWithClipperDifference) {
  std::vector<TRACE_t*> avoidTraces = {PolygonTrace(20, 20, 8, 7, true), PolygonTrace(28, 22, 7, 9, false),
                                       PolygonTrace(24, 30, 6, 5, true)};
  TRACE_t* plate = RectangleTrace(0, 0, 50, 40, true);
  const double expected = ClipperDifferenceArea({plate}, avoidTraces);
  std::vector<TRACE_t*> copies;
  for (TRACE_t* t : avoidTraces) copies.push_back(TraceFromPoints(TracePositions(t)));
  ListHolder avoid(copies);
  ListHolder list({plate});
  ASSERT_EQ(TaAvoidTrimTraces(1, kTol, avoid.list, &list.list, 0, 0), 0);
  EXPECT_EQ(ClosedCount(list.list), TraceListCount(list.list));
  EXPECT_NEAR(MaterialArea(list.list), expected, Perimeter(list.list) * kTol);
  for (TRACE_t* t : avoidTraces) RingFree(&t);
}

// Many avoid regions at once: overlapping each other, crossing the outline
// and the island, nested (in both orders), one drawn twice (the second time
// reversed), inside the island and apart.
// The material left is Clipper's difference, all closed.
TEST(TaAvoidTrimTraces, ManyRegionsAgreeWithClipperDifference) {
  std::vector<TRACE_t*> avoidTraces = {
      PolygonTrace(0, 20, 5, 16, true),  PolygonTrace(4, 22, 4, 12, false), PolygonTrace(12, 12, 6, 16, true),
      PolygonTrace(16, 14, 5, 9, true),  PolygonTrace(14, 18, 4, 7, false), PolygonTrace(25, 20, 2, 16, true),
      PolygonTrace(25, 20, 6, 16, true), PolygonTrace(40, 30, 6, 16, true), PolygonTrace(40, 30, 2, 8, false),
      PolygonTrace(30, 10, 4, 16, true), PolygonTrace(38, 10, 2, 16, true), PolygonTrace(45, 15, 3, 10, true),
      PolygonTrace(8, 32, 3, 16, true),  PolygonTrace(8, 32, 3, 16, false), PolygonTrace(60, 60, 5, 16, true),
      PolygonTrace(50, 40, 4, 16, true), PolygonTrace(20, 0, 5, 16, false), PolygonTrace(23, 3, 4, 16, true),
  };
  TRACE_t* plate = RectangleTrace(0, 0, 50, 40, true);
  TRACE_t* island = RectangleTrace(30, 5, 45, 15, false);
  const double expected = ClipperDifferenceArea({plate}, avoidTraces) - ClipperDifferenceArea({island}, avoidTraces);
  std::vector<TRACE_t*> copies;
  for (TRACE_t* t : avoidTraces) copies.push_back(TraceFromPoints(TracePositions(t)));
  ListHolder avoid(copies);
  ListHolder list({plate, island});
  ASSERT_EQ(TaAvoidTrimTraces(1, kTol, avoid.list, &list.list, 0, 0), 0);
  EXPECT_EQ(ClosedCount(list.list), TraceListCount(list.list));
  EXPECT_NEAR(MaterialArea(list.list), expected, Perimeter(list.list) * kTol);
  for (TRACE_t* t : avoidTraces) RingFree(&t);
}

// Avoid regions drawn at another height join the machining region's at its
// height, also one that crosses only a region listed after it.
TEST(TaAvoidTrimTraces, RegionsCrossingOnlyRegionsJoinAtTheMaterialHeight) {
  std::vector<TRACE_t*> avoidTraces = {PolygonTrace(12, 5, 3, 16, true), PolygonTrace(17, 5, 4, 16, true)};
  TRACE_t* plate = RectangleTrace(0, 0, 20, 10, true, 2);
  const double expected = ClipperDifferenceArea({plate}, avoidTraces);
  std::vector<TRACE_t*> copies;
  for (TRACE_t* t : avoidTraces) {
    copies.push_back(TraceFromPoints(TracePositions(t)));
    TraceSetZ(7, copies.back());
  }
  ListHolder avoid(copies);
  ListHolder list({plate});
  ASSERT_EQ(TaAvoidTrimTraces(1, kTol, avoid.list, &list.list, 0, 0), 0);
  ASSERT_EQ(TraceListCount(list.list), 1);
  EXPECT_EQ(ClosedCount(list.list), 1);
  EXPECT_NEAR(MaterialArea(list.list), expected, Perimeter(list.list) * kTol);
  for (const POINT3_t& p : TracePositions(list.list->trace)) EXPECT_EQ(p.z, 2);
  for (TRACE_t* t : avoidTraces) RingFree(&t);
}

// What keep-inside leaves carries the link (first reference attachment) of
// the trace it comes from: two linked faces, each with a linked island, cut
// by a region crossing both, one around both, one inside each; an open
// linked curve keeps its link on the piece inside.
TEST(TaAvoidTrimTracesMode, KeptPiecesKeepTheirLinks) {
  int left = 0, right = 0, line = 0;
  const auto linked = [](TRACE_t* trace, int* link) {
    EXPECT_EQ(TraceAttach(trace, TRACEATTACH_REFERENCE, link), 0);
    return trace;
  };
  struct Case {
    const char* what;
    std::vector<std::array<double, 4>> regions;
    int32_t pieces;
  };
  const Case cases[] = {
      {"crossing both", {{5, -5, 25, 15}}, 3},
      {"around both", {{-5, -5, 35, 15}}, 5},
      {"inside each", {{1, 1, 3, 9}, {21, 1, 23, 9}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TRACE_t*> regionTraces;
    for (const auto& r : c.regions) regionTraces.push_back(RectangleTrace(r[0], r[1], r[2], r[3], true, 0));
    ListHolder keep(regionTraces);
    ListHolder list({linked(RectangleTrace(0, 0, 10, 10, true, 0), &left),
                     linked(RectangleTrace(4, 4, 6, 6, false, 0), &left),
                     linked(RectangleTrace(20, 0, 30, 10, true, 0), &right),
                     linked(RectangleTrace(24, 4, 26, 6, false, 0), &right),
                     linked(TraceFromPoints({{-10, 12, 0}, {40, 12, 0}}), &line)});
    ASSERT_EQ(TaAvoidTrimTracesMode(TAAVOID_KEEP_INSIDE, TAAVOID_MODE_REGIONS, kTol, keep.list, &list.list, 0, 0), 0);
    int32_t pieces = 0;
    for (TRACE_t* trace : TraceListTraces(list.list)) {
      ++pieces;
      BOX_t box{};
      TraceGetBox(trace, &box);
      const int* expected = box.minY > 11 ? &line : box.minX < 15 ? &left : &right;
      ASSERT_NE(trace->attachments, nullptr);
      EXPECT_EQ(trace->attachments->kind, TRACEATTACH_REFERENCE);
      EXPECT_EQ(trace->attachments->data, expected) << box.minX << " " << box.minY;
    }
    EXPECT_EQ(pieces, c.pieces);
  }
}

// Keep-inside: the material becomes its common area with the region (an
// island inside stays, one outside goes), open curves keep the pieces
// inside, and an open region is refused with the list untrimmed.
TEST(TaAvoidTrimTracesMode, KeepInsideIntersectsAreasAndCurves) {
  struct Case {
    const char* what;
    double x0, y0, x1, y1;
    double area;  // of the material left; 0: nothing left
  };
  const Case cases[] = {
      {"overlapping corner", 7, 7, 20, 20, 9},
      {"region inside the material", 1, 1, 3, 9, 16},
      {"region around everything", -5, -5, 15, 15, 100 - 4},
      {"apart", 20, 20, 30, 30, 0},
      {"region holding the island only", 4.5, 4.5, 5.5, 5.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListHolder keep({RectangleTrace(c.x0, c.y0, c.x1, c.y1, true, 0)});
    // Material: 10 x 10 with a 2 x 2 island at (4..6).
    ListHolder list({RectangleTrace(0, 0, 10, 10, true, 0), RectangleTrace(4, 4, 6, 6, false, 0)});
    ASSERT_EQ(TaAvoidTrimTracesMode(TAAVOID_KEEP_INSIDE, TAAVOID_MODE_REGIONS, kTol, keep.list, &list.list, 0, 0), 0);
    if (c.area == 0) {
      EXPECT_TRUE(list.list == nullptr || MaterialArea(list.list) < 1e-9);
      continue;
    }
    EXPECT_EQ(ClosedCount(list.list), TraceListCount(list.list));
    EXPECT_NEAR(MaterialArea(list.list), c.area, 1e-6);
  }
  // The offset grows the region before the cut.
  ListHolder keep({RectangleTrace(2, 2, 8, 8, true, 0)});
  ListHolder list({RectangleTrace(0, 0, 10, 10, true, 0)});
  ASSERT_EQ(TaAvoidTrimTracesMode(TAAVOID_KEEP_INSIDE, TAAVOID_MODE_REGIONS, kTol, keep.list, &list.list, 1, 1.0), 0);
  EXPECT_NEAR(MaterialArea(list.list), 36 + 4 * 6 + M_PI, 0.05);

  ListHolder curves({TraceFromPoints({{-5, 5, 0}, {15, 5, 0}})});
  ASSERT_EQ(TaAvoidTrimTracesMode(TAAVOID_KEEP_INSIDE, TAAVOID_MODE_REGIONS, kTol, keep.list, &curves.list, 0, 0), 0);
  EXPECT_NEAR(Perimeter(curves.list), 6, 1e-9);

  ListHolder open({TraceFromPoints({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}})});
  ListHolder faces({RectangleTrace(0, 0, 10, 10, true, 0)});
  EXPECT_EQ(TaAvoidTrimTracesMode(TAAVOID_KEEP_INSIDE, TAAVOID_MODE_REGIONS, kTol, open.list, &faces.list, 0, 0), -26);
  EXPECT_NEAR(MaterialArea(faces.list), 100, 1e-9);
}
