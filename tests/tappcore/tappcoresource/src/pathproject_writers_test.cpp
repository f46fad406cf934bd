/*
 * Runs the functions that thin tool positions and write projected passes to a toolpath, from plain
 * trace lists up to groups, region records and nested regions. Most tests build traces in XY,
 * project them onto a dome on a plate and read the written positions back, comparing cutting
 * heights with an independent brute-force drop or checking which rows appear and in what order.
 * The nest tests also need a projector whose sink fills the same collector or ring that is passed
 * to the writer. Traces and lists built by a test stay its own and are freed there, unless they
 * were hung into a nest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alloc.h"
#include "cls.h"
#include "cls_fixture.h"
#include "clsmotion.h"
#include "dropsurface_fixture.h"
#include "path3axis.h"
#include "pathproject.h"
#include "progress_monitor_fixture.h"
#include "proj.h"
#include "proj_fixture.h"
#include "region_fixture.h"
#include "ring.h"
#include "toolpath_walk_fixture.h"
#include "tpos.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "tracenest.h"
#include "zlevel_fixture.h"

namespace {

// One value serves as the thinning tolerance, the tolerance of the scan rig and the margin of the
// surface check, so changing it moves all three together.
constexpr double kTol = 0.01;

TOOLPOS_t Tip(double x, double y, double z) {
  TOOLPOS_t p{};
  p.query = {x, y, 0};
  p.tip = {x, y, z};
  p.flags = TPOS_FOUND;
  return p;
}

// Thinning removes nodes from the ring in place, so the surviving tips are copied out before the
// ring is freed.
std::vector<POINT3_t> ThinnedTips(double tolerance, const std::vector<TOOLPOS_t>& in) {
  RING_t* ring = nullptr;
  EXPECT_EQ(RingCreate(sizeof(TOOLPOS_t), &ring), 0);
  for (const TOOLPOS_t& p : in) EXPECT_EQ(RingAppend(ring, &p), 0);
  PathProjectThinPositions(tolerance, ring);
  std::vector<POINT3_t> tips;
  if (ring->first != nullptr) {
    RINGNODE_t* node = ring->first;
    do {
      tips.push_back(static_cast<TOOLPOS_t*>(node->data)->tip);
      node = BsListNext(node);
    } while (node != ring->first);
  }
  RingFree(&ring);
  return tips;
}

// A zigzag of lines across [-half, half]^2 at the height z.
TRACELISTNODE_t* Zigzag(int32_t lines, double half, double z) {
  std::vector<TRACE_t*> traces;
  for (int32_t i = 0; i < lines; ++i) {
    // Each line runs through the middle of its strip: 9 lines with half = 18 give strips 4 wide
    // and y values from -16 to 16, so no line lies on the border.
    const double y = -half + 2 * half * (i + 0.5) / lines;
    // Every other line starts at the opposite side, which puts the start of a line next to the end
    // of the one before.
    const double from = i % 2 == 0 ? -half : half;
    traces.push_back(TraceFromPoints({{from, y, z}, {-from, y, z}}));
  }
  return TraceListFromTraces(traces);
}

// The hemisphere on its plate, with a context for projection and the
// brute-force reference over the same triangles.
struct DomeRig {
  // Must stay the first member: scan and reference are initialised from it, and members are
  // initialised in the order of their declaration.
  std::vector<std::vector<Triangle>> meshes = HemisphereOnPlate(10, 24, 8, 20);
  ScanRig scan{meshes, BallSpec(6), kTol};
  DropPart reference{meshes};

  // Every cutting position of the toolpath within the tolerances of the
  // brute-force drop.
  void ExpectOnTheSurface(const CLS_t* toolpath) const {
    const MILLTOOL_t& tool = *scan.Context()->tool;
    int32_t checked = 0;
    for (const POINT3_t& p : CutPositions(toolpath)) {
      const double height = reference.BruteDrop(tool, p.x, p.y);
      // The tool may be up to the tolerance too low or too high; the upper bound has another 1e-6
      // for rounding.
      EXPECT_GE(p.z, height - kTol) << p.x << " " << p.y;
      EXPECT_LE(p.z, height + kTol + 1e-6) << p.x << " " << p.y;
      ++checked;
    }
    // Without this count a toolpath with no cutting positions would pass unnoticed.
    EXPECT_GT(checked, 0);
  }
};

// The lists are circular, so a single node has to point to itself both ways before a list function
// may walk it or append it.
template <class Node>
void SelfLink(Node* node) {
  node->next = node;
  node->prev = node;
}

// The group only stores the pointer to the list. A caller that wants to keep the list must clear
// traces before the group is freed.
TRACEGROUP_t* NewGroup(TRACELISTNODE_t* traces) {
  TRACEGROUP_t* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  SelfLink(group);
  group->traces = traces;
  return group;
}

// Counts all walked positions, links included, so two toolpaths compare equal only if their links
// match in number too.
int32_t GotoCount(const CLS_t* toolpath) { return static_cast<int32_t>(WalkPositions(toolpath).size()); }

}  // namespace

// Thinning keeps the ends and the corners, drops what lies within the
// tolerance of its neighbours or of the chord.
TEST(PathProjectThinPositions, KeepsWhatAddsShape) {
  struct Case {
    const char* what;
    std::vector<TOOLPOS_t> in;
    std::vector<POINT3_t> kept;
  };
  std::vector<TOOLPOS_t> denseArc;  // each position within the tolerance of the next
  for (int32_t i = 0; i <= 40; ++i) {
    // A step of 0.0005 rad at radius 10 is 0.005 long, half the tolerance, yet the 40 steps add up
    // to 0.2. The arc rises only about 0.0005 above its chord, so the two ends are enough to
    // describe it, but both must survive.
    const double a = i * 0.0005;
    denseArc.push_back(Tip(10 * std::sin(a), 0, 10 * std::cos(a)));
  }
  // Where two positions lie closer than the tolerance, the later one is kept at the corner, (1,
  // 0.005) instead of (1, 0), and an inner position gives way to the last one. The bumps of 0.02
  // and 0.005 lie on either side of the tolerance of 0.01.
  const Case cases[] = {
      {"two positions", {Tip(0, 0, 0), Tip(0.001, 0, 0)}, {{0, 0, 0}, {0.001, 0, 0}}},
      {"collinear", {Tip(0, 0, 0), Tip(1, 0, 0), Tip(2, 0, 0)}, {{0, 0, 0}, {2, 0, 0}}},
      {"corner", {Tip(0, 0, 0), Tip(1, 0, 0), Tip(1, 1, 0)}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
      {"near a neighbour at a corner",
       {Tip(0, 0, 0), Tip(1, 0, 0), Tip(1, 0.005, 0), Tip(1, 1, 0)},
       {{0, 0, 0}, {1, 0.005, 0}, {1, 1, 0}}},
      {"near the last", {Tip(0, 0, 0), Tip(1, 0, 0), Tip(1.005, 0, 0)}, {{0, 0, 0}, {1.005, 0, 0}}},
      {"bump above the tolerance", {Tip(0, 0, 0), Tip(1, 0, 0.02), Tip(2, 0, 0)}, {{0, 0, 0}, {1, 0, 0.02}, {2, 0, 0}}},
      {"bump within the tolerance", {Tip(0, 0, 0), Tip(1, 0, 0.005), Tip(2, 0, 0)}, {{0, 0, 0}, {2, 0, 0}}},
      {"a chain of close positions", denseArc, {denseArc.front().tip, denseArc.back().tip}},
  };
  for (const Case& c : cases) {
    const std::vector<POINT3_t> kept = ThinnedTips(kTol, c.in);
    ASSERT_EQ(kept.size(), c.kept.size()) << c.what;
    for (size_t i = 0; i < kept.size(); ++i) ExpectPointNear(kept[i], c.kept[i], 1e-12, c.what);
  }
  // A missing ring has to be accepted; the call returns nothing, so getting past it is the whole
  // check.
  PathProjectThinPositions(kTol, nullptr);
}

// Lines dropped over the dome lie on the surface at every written position;
// every line is entered through a link.
TEST(PathProjectTraces, ZigzagOverTheDomeFollowsTheSurface) {
  DomeRig rig;
  TRACELISTNODE_t* list = Zigzag(9, 18, 0);
  ToolpathPtr toolpath = NewToolpath();
  TOOLPOS_t last{};
  int32_t linkState = 1;
  ASSERT_EQ(PathProjectTraces(nullptr, rig.scan.Context(), 40, list, &last, &linkState, toolpath.get()), 0);
  rig.ExpectOnTheSurface(toolpath.get());
  int32_t links = 0;
  for (const WalkedPoint& p : WalkPositions(toolpath.get())) links += p.point.z == 40 ? 1 : 0;
  // Nine lines have eight joins, and each is expected to put at least two positions at the
  // clearance height of 40, which makes 16.
  EXPECT_GE(links, 2 * 8);
  TraceListFree(&list);
}

// A small arc tessellated densely: thinning may shorten it, but every
// written position stays on the surface.
TEST(PathProjectTraces, DenseSmallArcStaysOnTheSurface) {
  DomeRig rig;
  std::vector<POINT3_t> arc;
  // A half circle of radius 2 about (6, 0), from x = 8 over to x = 4. Its 200 steps are about 0.03
  // long, three times the tolerance, so closeness alone does not remove them.
  for (int32_t i = 0; i <= 200; ++i) {
    const double a = i * M_PI / 200;
    arc.push_back({6 + 2 * std::cos(a), 2 * std::sin(a), 0});
  }
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(arc)});
  ToolpathPtr toolpath = NewToolpath();
  TOOLPOS_t last{};
  int32_t linkState = 1;
  ASSERT_EQ(PathProjectTraces(nullptr, rig.scan.Context(), 40, list, &last, &linkState, toolpath.get()), 0);
  rig.ExpectOnTheSurface(toolpath.get());
  TraceListFree(&list);
}

// A node without a trace stops the writers with -9; what came before stays.
TEST(PathProjectTraces, NodeWithoutTraceStopsTheWriting) {
  DomeRig rig;
  // This list equals the first node of the failing list below. Its toolpath gives the number of
  // positions that must remain after each failure.
  TRACELISTNODE_t* first = TraceListFromTraces({TraceFromPoints({{-18, -15, 0}, {18, -15, 0}})});
  ToolpathPtr expected = NewToolpath();
  TOOLPOS_t last{};
  int32_t linkState = 1;
  ASSERT_EQ(PathProjectTraces(nullptr, rig.scan.Context(), 40, first, &last, &linkState, expected.get()), 0);

  // The null in the middle must end the writing: the line at y = 15 behind it may not add any
  // positions.
  TRACELISTNODE_t* list = TraceListFromTraces(
      {TraceFromPoints({{-18, -15, 0}, {18, -15, 0}}), nullptr, TraceFromPoints({{-18, 15, 0}, {18, 15, 0}})});
  ToolpathPtr toolpath = NewToolpath();
  last = TOOLPOS_t{};
  linkState = 1;
  EXPECT_EQ(PathProjectTraces(nullptr, rig.scan.Context(), 40, list, &last, &linkState, toolpath.get()), -9);
  EXPECT_EQ(GotoCount(toolpath.get()), GotoCount(expected.get()));

  TRACEGROUP_t* group = NewGroup(list);
  ToolpathPtr grouped = NewToolpath();
  EXPECT_EQ(PathProjectTraceGroups(nullptr, rig.scan.Context(), 40, group, grouped.get()), -9);
  EXPECT_EQ(GotoCount(grouped.get()), GotoCount(expected.get()));
  EXPECT_EQ(PathProjectTraceGroups(nullptr, rig.scan.Context(), 40, nullptr, grouped.get()), 0);
  // The list is used again below and freed at the end, so it is taken out of the group before the
  // group is freed.
  group->traces = nullptr;
  TraceGroupFree(&group);

  // The record has a list before it but no trace of its own, so the same error is due after that
  // list has been written.
  PATHPROJECTREGION_t region{};
  SelfLink(&region);
  region.before = first;
  ToolpathPtr regions = NewToolpath();
  last = TOOLPOS_t{};
  EXPECT_EQ(PathProjectRegionLists(nullptr, rig.scan.Context(), 40, 0, &region, &last, &linkState, regions.get()), -9);
  EXPECT_EQ(GotoCount(regions.get()), GotoCount(expected.get()));

  EXPECT_EQ(PathProjectTraces(nullptr, nullptr, 40, list, &last, &linkState, toolpath.get()), -2);
  EXPECT_EQ(PathProjectTraces(nullptr, rig.scan.Context(), 40, nullptr, &last, &linkState, toolpath.get()), -2);
  EXPECT_EQ(PathProjectRegionLists(nullptr, rig.scan.Context(), 40, 0, nullptr, &last, &linkState, regions.get()), -2);
  TraceListFree(&list);
  TraceListFree(&first);
}

// The region records write their lists around their own trace, in order.
TEST(PathProjectRegionLists, WritesBeforeOwnTraceAfter) {
  DomeRig rig;
  TRACELISTNODE_t* before = TraceListFromTraces({TraceFromPoints({{-18, -15, 0}, {18, -15, 0}})});
  TRACELISTNODE_t* after = TraceListFromTraces({TraceFromPoints({{-18, 15, 0}, {18, 15, 0}})});
  TRACE_t* own = TraceFromPoints({{-18, 0, 0}, {18, 0, 0}});
  // The record lives on the stack and only borrows the two lists and the trace, which is why they
  // are freed one by one at the end.
  PATHPROJECTREGION_t region{};
  SelfLink(&region);
  region.before = before;
  region.trace = own;
  region.after = after;
  ToolpathPtr toolpath = NewToolpath();
  TOOLPOS_t last{};
  int32_t linkState = 1;
  ASSERT_EQ(PathProjectRegionLists(nullptr, rig.scan.Context(), 40, 0, &region, &last, &linkState, toolpath.get()), 0);
  std::vector<double> ys;
  for (const POINT3_t& p : CutPositions(toolpath.get())) {
    // Neighbouring positions with the same y fold into one entry, so the vector shows the order of
    // the passes; a return to an earlier row would show up as an extra entry.
    if (ys.empty() || std::fabs(ys.back() - p.y) > 1e-9) ys.push_back(p.y);
  }
  EXPECT_EQ(ys, (std::vector<double>{-15, 0, 15}));
  rig.ExpectOnTheSurface(toolpath.get());
  TraceListFree(&before);
  TraceListFree(&after);
  RingFree(&own);
}

// The fake monitor answers with a cancel during the run. The list still belongs to the test after
// the aborted call and is freed as usual.
TEST(PathProjectTraces, CancelGivesMinus20) {
  DomeRig rig;
  TRACELISTNODE_t* list = Zigzag(3, 18, 0);
  ToolpathPtr toolpath = NewToolpath();
  TOOLPOS_t last{};
  int32_t linkState = 1;
  FakeProgressMonitor monitor(1);
  EXPECT_EQ(PathProjectTraces(&monitor, rig.scan.Context(), 40, list, &last, &linkState, toolpath.get()), -20);
  TraceListFree(&list);
}

namespace {

// A square region with one island holding a region of its own; every node
// gets one pass along y = its own height mark.
struct NestRig {
  TRACENEST_t* outer = nullptr;
  NestRig() {
    EXPECT_EQ(TraceNestCreate(RectangleTrace(-18, -18, 18, 18, true), &outer), 0);
    TRACENEST_t* island = nullptr;
    EXPECT_EQ(TraceNestCreate(RectangleTrace(-12, -12, 12, 12, false), &island), 0);
    TRACENEST_t* inner = nullptr;
    EXPECT_EQ(TraceNestCreate(RectangleTrace(-4, -4, 4, 4, true), &inner), 0);
    // Links the island below the outer region and the inner region below the island, giving depths
    // 0, 1 and 2. From here on the destructor frees the whole tree through outer alone.
    BsListAppend(island, &outer->children);
    BsListAppend(inner, &island->children);
    AddPass(outer, -15);
    AddPass(island, 8);  // an island's own passes are not written
    AddPass(inner, 2);
  }
  ~NestRig() { TraceNestListFree(&outer); }
  static void AddPass(TRACENEST_t* node, double y) {
    // The null trace at the head is deliberate: PathProjectNest passes over it and writes the line
    // behind it, while PathProjectNestPoints has to stop on it with -9.
    TRACEGROUP_t* group = NewGroup(TraceListFromTraces({nullptr, TraceFromPoints({{-3, y, 0}, {3, y, 0}})}));
    BsListAppend(group, &node->passGroups);
  }
  std::vector<double> WrittenRows(const CLS_t* toolpath) const {
    std::vector<double> ys;
    for (const POINT3_t& p : CutPositions(toolpath)) {
      if (ys.empty() || std::fabs(ys.back() - p.y) > 1e-9) ys.push_back(p.y);
    }
    return ys;
  }
};

}  // namespace

// Passes of the regions at even depth are collected and written; the floor
// raises what lies below it; without a collector nothing happens.
TEST(PathProjectNest, WritesRegionPassesAboveTheFloor) {
  DomeRig rig;
  NestRig nest;
  POINTPROJECTOR_t* projector = nullptr;
  PASSCOLLECTOR_t collector{};
  // The collector is the target of the projector's sink and is also passed to PathProjectNest;
  // with two different collectors the writer would not see the projected positions.
  ASSERT_EQ(ProjPointProjectorCreate(rig.scan.Context(), nullptr, nullptr, &collector, Path3AxisCollectSink, &projector),
            0);
  // Both rounds share projector and collector, so the second one also shows that nothing from the
  // first is left over in its rows.
  for (int32_t floorOn : {0, 1}) {
    ToolpathPtr toolpath = NewToolpath();
    int32_t written = 0;
    ASSERT_EQ(PathProjectNest(nullptr, floorOn, 5, nest.outer, projector, 40, nullptr, &written, nullptr, &collector,
                              toolpath.get()),
              0);
    // Not a count of passes: it is 1 although two rows are written.
    EXPECT_EQ(written, 1);
    // The rows -15 and 2 come from depths 0 and 2; the 8 of the island at depth 1 must be absent.
    EXPECT_EQ(nest.WrittenRows(toolpath.get()), (std::vector<double>{-15, 2}));
    double lowest = 1e9;
    for (const POINT3_t& p : CutPositions(toolpath.get())) lowest = std::min(lowest, p.z);
    if (floorOn != 0) {
      EXPECT_GE(lowest, 5 - 1e-9);
    } else {
      // Without the floor the row at y = -15 runs over the plate, so some position must lie below
      // 1; with the floor at 5 none may.
      EXPECT_LT(lowest, 1);
    }
  }
  ToolpathPtr untouched = NewToolpath();
  int32_t written = 0;
  EXPECT_EQ(PathProjectNest(nullptr, 0, 0, nest.outer, projector, 40, nullptr, &written, nullptr, nullptr,
                            untouched.get()),
            0);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(GotoCount(untouched.get()), 0);
  Path3AxisCollectorFree(&collector);
  ProjPointProjectorFree(&projector);
}

// The point writer walks the same regions; a pass without a trace is an
// error there, and arcs are followed through their tessellation.
TEST(PathProjectNestPoints, WritesRegionPassesAndTessellatesArcs) {
  DomeRig rig;
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreateReserved(sizeof(TOOLPOS_t), PATHPROJECT_RESERVED_POSITIONS, &ring), 0);
  POINTPROJECTOR_t* projector = nullptr;
  ASSERT_EQ(ProjPointProjectorCreate(rig.scan.Context(), nullptr, nullptr, ring, PathProjectAppendPoint, &projector), 0);
  {
    NestRig nest;
    ToolpathPtr toolpath = NewToolpath();
    TOOLPOS_t last{};
    int32_t linkState = 1;
    POINT3_t direction{};
    // The null trace comes first in the outer region's group, so the error arrives before any
    // position has been written.
    EXPECT_EQ(PathProjectNestPoints(nullptr, nest.outer, projector, ring, 40, &last, &linkState, &direction,
                                    toolpath.get()),
              -9);
    EXPECT_EQ(GotoCount(toolpath.get()), 0);
  }
  TRACENEST_t* outer = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(-18, -18, 18, 18, true), &outer), 0);
  // The chord from a to c lies at y = -17 and b stands 1.5 above its middle. Positions on the
  // chord alone would never pass y = -16.5, which is what the last check looks for.
  const POINT3_t a{-17, -17, 0}, b{-15, -15.5, 0}, c{-13, -17, 0};
  TRACE_t* arc = nullptr;
  ASSERT_EQ(TraceCreateArc(&a, &b, &c, &arc), 0);
  // One self-linked group is already a complete list, so it can be assigned directly; it is then
  // released together with the nest.
  outer->passGroups = NewGroup(TraceListFromTraces({arc}));
  ToolpathPtr toolpath = NewToolpath();
  TOOLPOS_t last{};
  int32_t linkState = 1;
  POINT3_t direction{};
  ASSERT_EQ(PathProjectNestPoints(nullptr, outer, projector, ring, 40, &last, &linkState, &direction, toolpath.get()),
            0);
  const std::vector<POINT3_t> cut = CutPositions(toolpath.get());
  EXPECT_GT(cut.size(), 4u);
  for (const POINT3_t& p : cut) EXPECT_GT(p.y, -17 - 1e-6);  // along the arc, not its chord only
  bool offChord = false;
  for (const POINT3_t& p : cut) offChord = offChord || p.y > -16.5;
  EXPECT_TRUE(offChord);
  TraceNestListFree(&outer);
  ProjPointProjectorFree(&projector);
  RingFree(&ring);
}
