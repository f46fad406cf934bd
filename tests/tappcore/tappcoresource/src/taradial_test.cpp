/*
 * Checks the radial pass builder: how many lines fan out from a centre, how a region's loops clip
 * them, how the pieces are ordered, tagged and linked, and which codes bad input returns. Most
 * tests build a nest of boundary, islands and inner regions, run the builder on its root, then
 * read the pass groups back as plain points. Expected values come from geometry worked out by
 * hand, and in one test from Clipper's independent clipping of the same rays. The crossing test
 * instead drives the lower steps itself, which must run in order: collect, sort, link, then chain
 * the line ends.
 */
#include <gtest/gtest.h>

#include <polyclipping/clipper.hpp>

#include <cmath>
#include <numbers>
#include <vector>

#include "array.h"
#include "bslist.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "region_fixture.h"
#include "ring.h"
#include "taradial.h"
#include "trace_fixture.h"
#include "tracenest.h"
#include "vcut.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Owns a nest through its root. Copying is deleted because two owners would free the same root
// twice. The creation check is EXPECT, since the fatal ASSERT form returns from the function and
// cannot be used in a constructor.
struct Region {
  explicit Region(TRACE_t* boundary) { EXPECT_EQ(TraceNestCreate(boundary, &root), 0); }
  ~Region() { TraceNestListFree(&root); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  TRACENEST_t* AddIsland(TRACE_t* loop) { return AddChild(loop, root); }
  // Takes the parent explicitly, so a region can be hung under an island and not just under the
  // root.
  static TRACENEST_t* AddChild(TRACE_t* loop, TRACENEST_t* parent) {
    TRACENEST_t* node = nullptr;
    EXPECT_EQ(TraceNestCreate(loop, &node), 0);
    (void)BsListAppend(node, &parent->children);
    return node;
  }
  TRACENEST_t* root = nullptr;
};

struct PassNode {
  int32_t tag;
  std::vector<POINT3_t> points;
};

// The groups of the node, each as its nodes in order.
std::vector<std::vector<PassNode>> Groups(const TRACENEST_t* node) {
  std::vector<std::vector<PassNode>> groups;
  (void)TraceListForEach(node->passGroups, [&](TRACEGROUP_t* group) {
    // The group's entry must exist before the inner walk, which appends to groups.back().
    groups.emplace_back();
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* item) {
      groups.back().push_back({item->tag, TracePositions(item->trace)});
    });
  });
  return groups;
}

// Measures in XY only, so height differences add nothing. Starting at index 1 makes an empty or
// one-point list give 0.
double Length(const std::vector<POINT3_t>& points) {
  double length = 0;
  for (size_t i = 1; i < points.size(); ++i) {
    length += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  }
  return length;
}

double ChordTolerance() {
  double chord = 0;
  EXPECT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  return chord;
}

// Clipper's length of the open paths inside the loops (even-odd).
double ClipperInsideLength(const std::vector<std::vector<POINT3_t>>& paths, const std::vector<const TRACE_t*>& loops) {
  // Clipper works on integers, so coordinates are scaled and rounded to steps of 1e-6: 30 becomes
  // 30,000,000. The summed length is divided by the same factor at the end.
  constexpr double scale = 1e6;
  auto toPath = [&](const std::vector<POINT3_t>& points) {
    ClipperLib::Path p;
    for (const POINT3_t& point : points) {
      p.emplace_back(static_cast<ClipperLib::cInt>(std::llround(point.x * scale)),
                     static_cast<ClipperLib::cInt>(std::llround(point.y * scale)));
    }
    return p;
  };
  ClipperLib::Clipper clipper;
  // Clipper accepts open paths only as subjects, so the rays are the subject and the closed loops
  // the clip. Under even-odd filling an island inside the boundary counts as outside, whichever
  // way it turns.
  for (const auto& path : paths) clipper.AddPath(toPath(path), ClipperLib::ptSubject, false);
  for (const TRACE_t* loop : loops) clipper.AddPath(toPath(TracePositions(loop)), ClipperLib::ptClip, true);
  // Clipper delivers clipped open paths only through a PolyTree; executing into plain Paths would
  // fail for them.
  ClipperLib::PolyTree tree;
  clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  ClipperLib::Paths open;
  ClipperLib::OpenPathsFromPolyTree(tree, open);
  double length = 0;
  for (const ClipperLib::Path& p : open) {
    for (size_t i = 1; i < p.size(); ++i) {
      length += std::hypot(static_cast<double>(p[i].X - p[i - 1].X), static_cast<double>(p[i].Y - p[i - 1].Y));
    }
  }
  return length / scale;
}

// Shifts atan2's negative half up by a full turn: a point straight below the centre gives 3 pi /
// 2, not -pi / 2. Values just either side of the positive x axis still differ by almost 2 pi, so
// comparisons wrap the difference with std::remainder.
double AngleOf(const POINT3_t& c, const POINT3_t& p) {
  const double a = std::atan2(p.y - c.y, p.x - c.x);
  return a < 0 ? a + 2 * kPi : a;
}

}  // namespace

TEST(TaRadial, LineCountsAnglesAndLengths) {
  struct Case {
    double angle, radius;
    int32_t inward;
    int32_t count;
  };
  // The count is trunc(2 pi / angle) + 1: pi gives 2 + 1 = 3, 0.1 gives 62 + 1 = 63, and 7, more
  // than a full turn, gives 0 + 1 = 1. For 2 pi / 25 the rounded angle is slightly too large, so
  // the quotient falls just short of 25 and yields 24 + 1 = 25.
  const Case cases[] = {{kPi, 10, 0, 3}, {2 * kPi / 25, 10, 0, 25}, {2 * kPi / 24.5, 40, 1, 25},
                        {2 * kPi, 5, 0, 2}, {7, 5, 0, 1}, {0.1, 40, 0, 63}};
  // The centre's z of 99 differs from the requested level 4, so the checks below show that the
  // lines take the level and ignore the centre's height.
  const POINT3_t centre{3, -2, 99};
  for (const Case& c : cases) {
    TRACELISTNODE_t* lines = nullptr;
    ASSERT_EQ(TaRadialLines(4, c.inward, &centre, c.radius, c.angle, &lines), 0);
    const std::vector<TRACE_t*> traces = TraceListTraces(lines);
    ASSERT_EQ(static_cast<int32_t>(traces.size()), c.count) << c.angle;
    for (size_t i = 0; i < traces.size(); ++i) {
      const std::vector<POINT3_t> p = TracePositions(traces[i]);
      ASSERT_EQ(p.size(), 2u);
      // Inward lines store the same two points in reverse, so the centre end is the second point.
      const POINT3_t& inner = c.inward != 0 ? p[1] : p[0];
      const POINT3_t& outer = c.inward != 0 ? p[0] : p[1];
      ExpectPointNear(inner, {3, -2, 4}, 0);
      // Lines run 1 beyond the given radius.
      EXPECT_NEAR(Length(p), c.radius + 1, 1e-12);
      EXPECT_EQ(outer.z, 4);
      // The lines share the full turn evenly by their count, so the real spacing is at most the
      // requested angle.
      const double expected = 2 * kPi * static_cast<double>(i) / c.count;
      EXPECT_NEAR(std::remainder(AngleOf(inner, outer) - expected, 2 * kPi), 0, 1e-12);
    }
    TraceListFree(&lines);
  }
  // 1e-300 is positive and finite, but its quotient of about 6e300 lines fits no int32_t count.
  // Each rejected angle must leave the list null and record an error.
  for (const double bad : {0.0, -1.0, std::nan(""), HUGE_VAL, 1e-300}) {
    ScopedErrorRecorder errors;
    TRACELISTNODE_t* lines = nullptr;
    EXPECT_EQ(TaRadialLines(0, 0, &centre, 10, bad, &lines), -2) << bad;
    EXPECT_EQ(lines, nullptr);
    EXPECT_FALSE(errors.Codes().empty());
  }
}

TEST(TaRadial, OneWayPiecesRunFromTheSmallCentreCircleToTheBoundary) {
  // A square about its centroid with an island: one piece a group, on its
  // ray, starting 2 x the chord tolerance off the centre (or at the island),
  // their length Clipper's clipping of the same lines.
  Region region(RectangleTrace(-20, -15, 20, 15, true));
  TRACE_t* island = RectangleTrace(6, 3, 12, 9, false);
  region.AddIsland(island);
  // Deliberately not the centroid: the call has to overwrite it with the region's own centre, at
  // the pass level 2.
  POINT3_t centre{50, 50, 1};
  const double angle = 2 * kPi / 35.5;  // 36 lines
  const double spacing = 2 * kPi / 36;
  ASSERT_EQ(TaRadialPasses(2, 0, &centre, 0, 1, 0, 0, 0, &angle, nullptr, region.root), 0);
  ExpectPointNear(centre, {0, 0, 2}, 1e-12);
  const double small = 2 * ChordTolerance();
  const std::vector<std::vector<PassNode>> groups = Groups(region.root);
  double total = 0;
  int32_t fromCentre = 0;
  for (const auto& group : groups) {
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].tag, 101);
    const std::vector<POINT3_t>& p = group[0].points;
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].z, 2);
    EXPECT_LT(std::hypot(p[0].x, p[0].y), std::hypot(p[1].x, p[1].y));  // outward
    const double a = AngleOf({0, 0, 0}, p[1]);
    // The remainder to 1.0 is the distance from the nearest whole number of spacings, so 0 means
    // the piece lies on one of the 36 rays.
    EXPECT_NEAR(std::remainder(a / spacing, 1.0), 0, 1e-9);
    // A ray that crosses the island leaves a second piece starting at the island's far edge.
    // Counting only starts on the small circle therefore gives one per ray.
    if (std::fabs(std::hypot(p[0].x, p[0].y) - small) < 1e-9) ++fromCentre;
    total += Length(p);
  }
  EXPECT_EQ(fromCentre, 36);
  std::vector<std::vector<POINT3_t>> lines;
  for (int32_t i = 0; i < 36; ++i) {
    // The corners lie 25 from the centre (sqrt(20² + 15²)), so rays of length 30 leave the square
    // in every direction.
    lines.push_back({{0, 0, 0}, {30 * std::cos(i * spacing), 30 * std::sin(i * spacing), 0}});
  }
  const double clipped = ClipperInsideLength(lines, {region.root->trace, island});
  // Clipper's rays start at the centre itself, so each of the 36 is longer than its passes by the
  // small circle's radius.
  EXPECT_NEAR(total, clipped - 36 * small, 1e-4);
}

TEST(TaRadial, ZigzagChainsLinkAlongTheBoundary) {
  Region region(RectangleTrace(-10, -10, 10, 10, true));
  POINT3_t centre{0, 0, 0};
  // 2 pi / (pi / 8) is 16 exactly: 17 lines.
  const double angle = kPi / 8;
  ASSERT_EQ(TaRadialPasses(0, 0, &centre, 1, 0, 0, 0, 0, &angle, nullptr, region.root), 0);
  int32_t pieces = 0, links = 0;
  for (const auto& group : Groups(region.root)) {
    for (size_t k = 0; k < group.size(); ++k) {
      // Each node of a chain must begin where the one before ended, whether it is a cutting piece
      // (tag 101) or a link (tag 103).
      if (k > 0) ExpectPointNear(group[k].points.front(), group[k - 1].points.back(), 1e-9);
      if (group[k].tag == 103) {
        ++links;
        for (const POINT3_t& p : group[k].points) {
          // On the square's edge the larger of |x| and |y| is exactly 10, which tests all four
          // sides at once. Links may otherwise lie only on the small centre circle.
          const double edge = std::max(std::fabs(p.x), std::fabs(p.y));
          const bool onSmallCircle = std::hypot(p.x, p.y) < 2 * ChordTolerance() + 1e-9;
          EXPECT_TRUE(std::fabs(edge - 10) < 1e-9 || onSmallCircle) << p.x << " " << p.y;
        }
      } else {
        EXPECT_EQ(group[k].tag, 101);
        ++pieces;
      }
    }
  }
  EXPECT_EQ(pieces, 17);
  EXPECT_GT(links, 0);
}

TEST(TaRadial, CutMethodOneInwardRunsClockwiseToTheCentre) {
  Region region(RectangleTrace(-10, -10, 10, 10, true));
  POINT3_t centre{0, 0, 0};
  const double angle = 2 * kPi / 12.5;  // 13 lines
  const double spacing = 2 * kPi / 13;
  ASSERT_EQ(TaRadialPasses(0, 0, &centre, 1, 1, 1, 1, 0, &angle, nullptr, region.root), 0);
  std::vector<double> angles;
  for (const auto& group : Groups(region.root)) {
    ASSERT_EQ(group.size(), 1u);
    const std::vector<POINT3_t>& p = group[0].points;
    EXPECT_GT(std::hypot(p[0].x, p[0].y), std::hypot(p[1].x, p[1].y));  // from the outer end
    angles.push_back(AngleOf({0, 0, 0}, p[0]));
  }
  ASSERT_EQ(angles.size(), 13u);
  // Clockwise: every line one spacing on from the one before.
  for (size_t i = 1; i < angles.size(); ++i) {
    // Adding the spacing turns an expected step of -spacing into 0; the wrap covers the step that
    // passes angle 0.
    EXPECT_NEAR(std::remainder(angles[i] - angles[i - 1] + spacing, 2 * kPi), 0, 1e-9) << i;
  }
}

TEST(TaRadial, CentreCircleAndCentreInsideAnIsland) {
  enum Island { kNone, kAboutCentre, kAside };
  struct Case {
    Island island;
    double centreCircle;
    double innerEnd;  // distance of the pieces' inner ends from the centre; 0: on the island's edge
    int32_t children;
  };
  const double small = 2 * ChordTolerance();
  // A requested radius of 0.002 ends at the same small circle as 0, while 1.5 is used as given.
  // The child count stays 0 without an island, even at 1.5, but goes from 1 to 2 when the aside
  // island and the 1.5 circle come together.
  const Case cases[] = {{kNone, 0, small, 0},   {kNone, 0.002, small, 0}, {kNone, 1.5, 1.5, 0},
                        {kAboutCentre, 0, 0, 1}, {kAside, 1.5, 1.5, 2}};
  for (const Case& c : cases) {
    Region region(RectangleTrace(-10, -10, 10, 10, true));
    if (c.island == kAboutCentre) region.AddIsland(RectangleTrace(-2, -2, 2, 2, false));
    // Seen from the centre the island spans about 36.9 to 53.1 degrees, between the lines at 0 and
    // 72, so there is still one group per line.
    if (c.island == kAside) region.AddIsland(RectangleTrace(3, 3, 4, 4, false));  // no line meets it
    POINT3_t centre{0, 0, 0};
    const double angle = kPi / 2;  // 2 pi / angle is 4 exactly: 5 lines, 72 degrees apart
    ASSERT_EQ(TaRadialPasses(0, c.centreCircle, &centre, 1, 1, 0, 0, 0, &angle, nullptr, region.root), 0);
    const auto groups = Groups(region.root);
    ASSERT_EQ(groups.size(), 5u);
    for (const auto& group : groups) {
      const POINT3_t& start = group[0].points.front();
      if (c.innerEnd == 0) {
        // The larger coordinate is 2 on the edge of the island about the centre, whichever side
        // the line leaves by.
        EXPECT_NEAR(std::max(std::fabs(start.x), std::fabs(start.y)), 2, 1e-9);
      } else {
        EXPECT_NEAR(std::hypot(start.x, start.y), c.innerEnd, 1e-9);
      }
    }
    EXPECT_EQ(TraceListCount(reinterpret_cast<const TRACELISTNODE_t*>(region.root->children)), c.children);
  }
}

TEST(TaRadial, StepLengthBecomesAnAnglePerRegionAndInnerRegionsAreFilled) {
  Region region(RectangleTrace(-10, -10, 10, 10, true));
  TRACENEST_t* island = region.AddIsland(RectangleTrace(-6, -6, 6, 6, false));
  TRACENEST_t* inner = Region::AddChild(RectangleTrace(-4, -4, 4, 4, true), island);
  POINT3_t centre{0, 0, 0};
  const double length = 1.0;
  ASSERT_EQ(TaRadialPasses(0, 0, &centre, 1, 1, 0, 0, 0, nullptr, &length, region.root), 0);
  // R = 10 sqrt 2 outside: trunc(2 pi R) + 1 lines, every one crossing the
  // ring between island and boundary; R = 4 sqrt 2 inside.
  const auto count = [](double r) { return static_cast<size_t>(std::floor(2 * kPi * r)) + 1; };
  // The step is measured at each region's farthest corner: 2 pi x 14.14 = 88.9 gives 89 lines
  // outside, and 2 pi x 5.66 = 35.5 gives 36 inside. The island between them gets no passes.
  EXPECT_EQ(Groups(region.root).size(), count(10 * std::sqrt(2.0)));
  EXPECT_EQ(Groups(inner).size(), count(4 * std::sqrt(2.0)));
  EXPECT_EQ(island->passGroups, nullptr);
}

TEST(TaRadial, BoundaryPassesFollowTheLines) {
  Region region(RectangleTrace(-10, -10, 10, 10, true));
  region.AddIsland(RectangleTrace(3, 3, 6, 6, false));
  POINT3_t centre{0, 0, 0};
  const double angle = kPi / 4;
  ASSERT_EQ(TaRadialPasses(0, 0, &centre, 1, 1, 0, 0, 1, &angle, nullptr, region.root), 0);
  const auto groups = Groups(region.root);
  // The boundary, the island and the small centre circle come last, each as
  // a group of its own.
  ASSERT_GE(groups.size(), 3u);
  // Counted from the back, because the number of line groups before them does not matter here: 4 x
  // 20 = 80 for the boundary, then 4 x 3 = 12 for the island.
  EXPECT_NEAR(Length(groups[groups.size() - 3].back().points), 80, 1e-9);
  EXPECT_NEAR(Length(groups[groups.size() - 2].back().points), 12, 1e-9);
}

TEST(TaRadial, LinkLineEndsChainsTheFirstOrLastCrossings) {
  Region region(RectangleTrace(-10, -10, 10, 10, true));
  for (const int32_t lastEnd : {0, 1}) {
    // Lines across the square, each crossing it twice.
    std::vector<TRACE_t*> traces;
    for (int32_t i = 0; i < 4; ++i) traces.push_back(TraceFromPoints({{-20, -6.0 + 4 * i, 0}, {20, -6.0 + 4 * i, 0}}));
    // Has no crossings, so it must be skipped: the chain below holds four entries for five lines.
    traces.push_back(TraceFromPoints({{-20, 30, 0}, {20, 30, 0}}));  // misses the square
    TRACELISTNODE_t* lines = TraceListFromTraces(traces);
    ARRAY_t* rayLists = nullptr;
    ASSERT_EQ(VCutCollectRayCrossings(lines, region.root, nullptr, &rayLists), 0);
    ASSERT_EQ(VCutSortRayCrossLists(rayLists), 0);
    ARRAY_t* loopLists = nullptr;
    ASSERT_EQ(VCutLinkLoopCrossings(region.root, nullptr, rayLists, &loopLists), 0);
    // The new chain is appended behind the loops' own lists, so the old count is its index.
    const int32_t before = loopLists->count;
    ASSERT_EQ(TaRadialLinkLineEnds(lastEnd, lines, rayLists, loopLists), 0);
    ASSERT_EQ(loopLists->count, before + 1);
    const VCUTCROSSLIST_t& chain = static_cast<const VCUTCROSSLIST_t*>(loopLists->data)[before];
    EXPECT_EQ(chain.kind, VCUT_LOOP_LIST);
    EXPECT_EQ(chain.index, 1);
    std::vector<POINT3_t> walked;
    VCUTCROSS_t* c = chain.first;
    // The chain is circular, so the walk ends on returning to the first crossing. The limit of 10
    // stops the test from hanging if the ring never closes.
    do {
      walked.push_back({c->rayHit.x, c->rayHit.y, 0});
      EXPECT_EQ(c->loopNext->loopPrev, c);
      c = c->loopNext;
    } while (c != chain.first && walked.size() < 10);
    ASSERT_EQ(walked.size(), 4u);
    // The first crossings lie on the left side, x = -10, and the last on the right, x = 10, in the
    // order of the lines: y = -6, -2, 2, 6.
    for (size_t i = 0; i < 4; ++i) ExpectPointNear(walked[i], {lastEnd != 0 ? 10.0 : -10.0, -6.0 + 4 * i, 0}, 1e-9);
    ArrayFree(loopLists);
    VCutRayCrossListsFree(&rayLists);
    TraceListFree(&lines);
  }
  EXPECT_EQ(TaRadialLinkLineEnds(0, nullptr, nullptr, nullptr), -2);
}

TEST(TaRadial, BadInput) {
  Region region(RectangleTrace(-10, -10, 10, 10, true));
  POINT3_t centre{0, 0, 0};
  const double angle = kPi / 4;
  ASSERT_EQ(TaRadialPasses(0, 0, &centre, 1, 1, 0, 0, 0, &angle, nullptr, region.root), 0);
  // Passes from a successful run, kept to show that a failing call neither frees nor replaces what
  // the region already holds.
  TRACEGROUP_t* before = region.root->passGroups;
  const double zero = 0, tiny = 1e-300, notANumber = std::nan("");
  for (const double* bad : {&zero, &tiny, &notANumber}) {
    ScopedErrorRecorder errors;
    EXPECT_EQ(TaRadialPasses(0, 0, &centre, 1, 1, 0, 0, 0, bad, nullptr, region.root), -2);
    EXPECT_EQ(TaRadialPasses(0, 0, &centre, 1, 1, 0, 0, 0, nullptr, bad, region.root), -2);
    EXPECT_EQ(region.root->passGroups, before);
    EXPECT_FALSE(errors.Codes().empty());
  }
  // One of angle and step length must be given. A null region, in contrast, is no error: there is
  // nothing to fill, and the result is 0.
  EXPECT_EQ(TaRadialPasses(0, 0, &centre, 1, 1, 0, 0, 0, nullptr, nullptr, region.root), -2);
  EXPECT_EQ(TaRadialPasses(0, 0, &centre, 1, 1, 0, 0, 0, &angle, nullptr, nullptr), 0);
  EXPECT_EQ(TaRadialRegionPasses(0, 0, &centre, 1, 1, 0, 0, 0, &angle, nullptr, nullptr), 0);
  TRACENEST_t* bare = nullptr;
  // A node without a boundary trace gives -9, while the boundary with no vertices further down
  // gives -2.
  ASSERT_EQ(TraceNestCreate(nullptr, &bare), 0);
  EXPECT_EQ(TaRadialPasses(0, 0, &centre, 1, 1, 0, 0, 0, &angle, nullptr, bare), -9);
  TraceNestListFree(&bare);
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  Region hollow(empty);
  EXPECT_EQ(TaRadialPasses(0, 0, &centre, 1, 1, 0, 0, 0, &angle, nullptr, hollow.root), -2);
  EXPECT_EQ(TaRadialBuildPasses(0, 1, 0, 0, 0, angle, &centre, 10, nullptr, nullptr, &before), -9);
}
