// Closed offsets through the Voronoi kit against Clipper's round offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <polyclipping/clipper.hpp>

#include "mathutil.h"
#include "ring.h"
#include "vroni_fixture.h"
#include "vroniinterface.h"

namespace {

using vronifixture::List;
using vronifixture::Perimeter;
using vronifixture::PolylineDistance;
using vronifixture::SignedArea;

// Clipper works on integer coordinates, so lengths are multiplied by this on the way in and
// divided by it on the way out: 10.0 goes in as 10000000. Points, delta and arc tolerance must all
// carry the same factor.
constexpr double kClipperScale = 1e6;
// Serves both as the sampling step along the loops and as the largest distance allowed between the
// two results.
constexpr double kTol = 0.01;

// Asks the kernel for its chord tolerance, so that both offset methods and the area allowances
// below work with one and the same value.
double ChordTolerance() {
  double value = 0.0;
  MathGetTolerance(TOL_CHORD, &value);
  return value;
}

// Clipper's round offset of the closed polygon by delta (positive outward),
// as closed point lists.
std::vector<std::vector<POINT3_t>> ClipperRoundOffset(const std::vector<POINT3_t>& polygon, double delta) {
  ClipperLib::Path path;
  // Stops before the last point: the polygon repeats its first point there, while Clipper closes
  // the path itself.
  for (size_t i = 0; i + 1 < polygon.size(); ++i) {
    path.push_back(
        ClipperLib::IntPoint(std::llround(polygon[i].x * kClipperScale), std::llround(polygon[i].y * kClipperScale)));
  }
  // The first argument is a miter limit, which round joins do not use. The second is the arc
  // tolerance, in scaled units like the coordinates.
  ClipperLib::ClipperOffset offset(2.0, ChordTolerance() * kClipperScale);
  offset.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths solution;
  offset.Execute(solution, delta * kClipperScale);
  std::vector<std::vector<POINT3_t>> loops;
  for (const ClipperLib::Path& loop : solution) {
    std::vector<POINT3_t> points;
    for (const ClipperLib::IntPoint& p : loop) points.push_back({p.X / kClipperScale, p.Y / kClipperScale, 0});
    loops.push_back(vronifixture::Closed(points));
  }
  return loops;
}

// The offset the way the offsets make it: always to the left, a right offset
// on a reversed copy with its results reversed back. Loops as polylines.
std::vector<std::vector<POINT3_t>> VoronoiOffset(const std::vector<POINT3_t>& polygon, int32_t side, double d) {
  std::vector<POINT3_t> source = polygon;
  // Reversing the points swaps the sides: what lies right of the counter-clockwise polygon lies
  // left of its clockwise copy.
  if (side == TRACEOFFSET_RIGHT) std::reverse(source.begin(), source.end());
  TRACE_t* trace = TraceFromPoints(source);
  List result;
  // EXPECT, because ASSERT cannot be used in a function that returns a value. If the call fails,
  // the caller's comparison of loop counts still guards the indexing.
  EXPECT_EQ(VroniOffsetClosedTrace(TRACEOFFSET_LEFT, d, ChordTolerance(), ChordTolerance(), trace, result.address()),
            0);
  RingFree(&trace);
  std::vector<std::vector<POINT3_t>> loops;
  for (TRACE_t* loop : result.traces()) {
    // A quarter of the chord tolerance keeps the error of this flattening small beside the
    // allowances the tests compare with.
    std::vector<POINT3_t> points = vronifixture::PolylineOf(loop, ChordTolerance() / 4.0);
    // Turns the loop back to the direction of the original polygon, without which the sign of its
    // area would disagree with Clipper's.
    if (side == TRACEOFFSET_RIGHT) std::reverse(points.begin(), points.end());
    loops.push_back(points);
  }
  return loops;
}

// Largest distance from a point of a (sampled every step along its edges) to b.
double DirectedHausdorff(const std::vector<POINT3_t>& a, const std::vector<POINT3_t>& b, double step) {
  double worst = 0.0;
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    const double length = std::hypot(a[i + 1].x - a[i].x, a[i + 1].y - a[i].y);
    // An edge of 0.025 at step 0.01 gets 3 samples, at t = 0, 1/3 and 2/3; its end is the next
    // edge's first sample. An edge of no length still gets one.
    const int32_t samples = std::max(1, static_cast<int32_t>(std::ceil(length / step)));
    for (int32_t k = 0; k < samples; ++k) {
      const double t = static_cast<double>(k) / samples;
      const POINT3_t p{a[i].x + t * (a[i + 1].x - a[i].x), a[i].y + t * (a[i + 1].y - a[i].y), 0};
      worst = std::max(worst, PolylineDistance(p, b));
    }
  }
  return worst;
}

// Loops ordered by their leftmost x, so that the two results pair up.
void SortByLeftmost(std::vector<std::vector<POINT3_t>>* loops) {
  // Each loop must hold at least one point, since the result of min_element is dereferenced.
  const auto leftmost = [](const std::vector<POINT3_t>& loop) {
    return std::min_element(loop.begin(), loop.end(), [](const POINT3_t& a, const POINT3_t& b) { return a.x < b.x; })
        ->x;
  };
  std::sort(loops->begin(), loops->end(), [&](const auto& a, const auto& b) { return leftmost(a) < leftmost(b); });
}

// One generator runs through the four rounds, so each round draws a new polygon while the seed
// keeps the sequence repeatable. With two sides and two distances that makes 16 comparisons.
TEST(VroniClipper, ClosedOffsetsAgreeWithRoundOffsets) {
  std::mt19937 random(2022);
  for (int32_t round = 0; round < 4; ++round) {
    const std::vector<POINT3_t> polygon = vronifixture::StarPolygon(random, 24, 4.0, 10.0);
    for (int32_t side : {TRACEOFFSET_LEFT, TRACEOFFSET_RIGHT}) {
      for (double d : {0.5, 2.0}) {
        auto ours = VoronoiOffset(polygon, side, d);
        // The polygon is counter-clockwise, so its left is the inside and a left offset is a
        // shrinking, negative delta for Clipper.
        auto theirs = ClipperRoundOffset(polygon, side == TRACEOFFSET_LEFT ? -d : d);
        SCOPED_TRACE(testing::Message() << "round " << round << " side " << side << " d " << d);
        // Must stop the test on a mismatch: the loop below indexes both results with one counter.
        ASSERT_EQ(ours.size(), theirs.size());
        SortByLeftmost(&ours);
        SortByLeftmost(&theirs);
        for (size_t i = 0; i < ours.size(); ++i) {
          const double ourArea = SignedArea(ours[i]), theirArea = SignedArea(theirs[i]);
          EXPECT_EQ(ourArea > 0.0, theirArea > 0.0);
          // Each curve may stray from the true offset by a chord tolerance, so the areas may
          // differ by a strip of twice that width along the perimeter. The signs were compared
          // just before, hence the absolute values.
          EXPECT_LE(std::fabs(std::fabs(ourArea) - std::fabs(theirArea)), Perimeter(ours[i]) * 2.0 * ChordTolerance());
          // Both directions are needed: measured one way only, a stretch that exists in just the
          // other loop would go unnoticed.
          const double hausdorff =
              std::max(DirectedHausdorff(ours[i], theirs[i], kTol), DirectedHausdorff(theirs[i], ours[i], kTol));
          EXPECT_LE(hausdorff, kTol);
        }
      }
    }
  }
}

// Stars of many narrow spikes: much of every offset runs round sharp
// corners, so the side of a loop may be judged beside a corner's vertex,
// inside a valley or round a tip. Loop count, orientation and area must
// match Clipper's.
TEST(VroniClipper, SpikyStarOffsetsAgreeWithRoundOffsets) {
  struct SpikyCase {
    uint32_t seed;
    int32_t vertices;
    int32_t side;
    double d;
  };
  const std::vector<SpikyCase> cases = {
      {41, 200, TRACEOFFSET_LEFT, 0.5}, {19, 200, TRACEOFFSET_LEFT, 1.0},   {10, 60, TRACEOFFSET_RIGHT, 2.0},
      {9, 200, TRACEOFFSET_RIGHT, 2.0}, {2022, 200, TRACEOFFSET_LEFT, 0.5}, {2022, 200, TRACEOFFSET_RIGHT, 2.0},
  };
  for (const SpikyCase& c : cases) {
    std::mt19937 random(c.seed);
    // With 200 vertices, neighbours at radius 20 are only about 0.63 apart, while their radii may
    // differ by up to 80: that is what makes the spikes so narrow.
    const std::vector<POINT3_t> polygon = vronifixture::StarPolygon(random, c.vertices, 20.0, 100.0);
    auto ours = VoronoiOffset(polygon, c.side, c.d);
    auto theirs = ClipperRoundOffset(polygon, c.side == TRACEOFFSET_LEFT ? -c.d : c.d);
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << " side " << c.side << " d " << c.d);
    EXPECT_EQ(ours.size(), theirs.size());
    // Goes on to the next case rather than ending the test, since loops of unequal count cannot be
    // paired.
    if (ours.size() != theirs.size()) continue;
    SortByLeftmost(&ours);
    SortByLeftmost(&theirs);
    for (size_t i = 0; i < ours.size(); ++i) {
      const double ourArea = SignedArea(ours[i]), theirArea = SignedArea(theirs[i]);
      EXPECT_EQ(ourArea > 0.0, theirArea > 0.0);
      EXPECT_LE(std::fabs(std::fabs(ourArea) - std::fabs(theirArea)), Perimeter(ours[i]) * 2.0 * ChordTolerance());
    }
  }
}

// Two squares of side 10 are joined by a neck 2 wide. An inset of 1.5 is more than half that
// width, so the neck closes and one loop stays in each square. Their leftmost x are 1.5 and about
// 15.12 (14 + sqrt(1.5 * 1.5 - 1), where the arcs round the neck's corners meet), so sorting pairs
// them clearly.
TEST(VroniClipper, DumbbellGivesTwoLoopsLikeClipper) {
  const std::vector<POINT3_t> dumbbell = vronifixture::Closed({{0, 0, 0},
                                                               {10, 0, 0},
                                                               {10, 4, 0},
                                                               {14, 4, 0},
                                                               {14, 0, 0},
                                                               {24, 0, 0},
                                                               {24, 10, 0},
                                                               {14, 10, 0},
                                                               {14, 6, 0},
                                                               {10, 6, 0},
                                                               {10, 10, 0},
                                                               {0, 10, 0}});
  auto ours = VoronoiOffset(dumbbell, TRACEOFFSET_LEFT, 1.5);
  auto theirs = ClipperRoundOffset(dumbbell, -1.5);
  ASSERT_EQ(ours.size(), 2u);
  ASSERT_EQ(theirs.size(), 2u);
  SortByLeftmost(&ours);
  SortByLeftmost(&theirs);
  for (size_t i = 0; i < 2; ++i) {
    // Compares signed areas directly, so a loop of the wrong orientation fails here too.
    EXPECT_NEAR(SignedArea(ours[i]), SignedArea(theirs[i]), Perimeter(ours[i]) * 2.0 * ChordTolerance());
    EXPECT_LE(DirectedHausdorff(ours[i], theirs[i], kTol), kTol);
    EXPECT_LE(DirectedHausdorff(theirs[i], ours[i], kTol), kTol);
  }
}

}  // namespace
