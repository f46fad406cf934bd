// The pooled copy of Boost's sweep builds Boost's own diagram, to the bit,
// on smooth loops with islands, scattered points, points beside segments
// and collinear starts, a zero-length segment, also when its pools are
// reused by a second build;
// its node pool hands out distinct blocks across chunks and reuses freed
// ones; its distance predicate, with the segment arcs' factors kept per
// site and direction, answers as Boost's on every pair of arcs.
#include "vronisweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/polygon/point_data.hpp>
#include <boost/polygon/segment_data.hpp>
#include <boost/polygon/voronoi.hpp>

namespace {

namespace bp = boost::polygon;
using Diagram = bp::voronoi_diagram<double>;
using Traits = bp::detail::voronoi_ctype_traits<int32_t>;
using BoostSweep = bp::voronoi_builder<int32_t, Traits, VroniPredicates>;
using PooledSweep = VroniSweepBuilder<int32_t, Traits, VroniPredicates>;

struct SweepInput {
  std::string name;
  std::vector<bp::point_data<int32_t>> points;
  std::vector<bp::segment_data<int32_t>> segments;
};

// A closed loop of `count` chords of a circle (the islands of a pocket).
void AddRound(SweepInput* input, double cx, double cy, double radius, int32_t count) {
  std::vector<bp::point_data<int32_t>> corners;
  for (int32_t i = 0; i < count; ++i) {
    const double angle = 2 * M_PI * i / count;
    corners.emplace_back(static_cast<int32_t>(std::lround(cx + radius * std::cos(angle))),
                         static_cast<int32_t>(std::lround(cy + radius * std::sin(angle))));
  }
  for (int32_t i = 0; i < count; ++i) input->segments.emplace_back(corners[i], corners[(i + 1) % count]);
}

std::vector<SweepInput> Inputs() {
  std::vector<SweepInput> inputs;
  SweepInput rounds{"a loop with mirrored round islands", {}, {}};
  AddRound(&rounds, 0, 0, 1e9, 90);
  AddRound(&rounds, -4e8, 0, 1.5e8, 60);
  AddRound(&rounds, 4e8, 0, 1.5e8, 60);
  AddRound(&rounds, 0, 5e8, 1e8, 45);
  inputs.push_back(rounds);

  std::mt19937_64 random(112);
  std::uniform_int_distribution<int32_t> coordinate(-1000000, 1000000);
  SweepInput scattered{"scattered points", {}, {}};
  for (int32_t i = 0; i < 400; ++i) scattered.points.emplace_back(coordinate(random), coordinate(random));
  inputs.push_back(scattered);

  // Short horizontal segments on a grid of rows with points between them.
  SweepInput mixed{"points beside segments", {}, {}};
  for (int32_t row = 0; row < 12; ++row) {
    for (int32_t column = 0; column < 12; ++column) {
      const int32_t x = column * 1000 + (row % 2) * 300, y = row * 700;
      mixed.segments.emplace_back(bp::point_data<int32_t>(x, y), bp::point_data<int32_t>(x + 400, y + 37 * column));
      mixed.points.emplace_back(x + 650, y + 350);
    }
  }
  inputs.push_back(mixed);

  SweepInput collinear{"a vertical line of points first", {}, {}};
  for (int32_t i = 0; i < 20; ++i) collinear.points.emplace_back(-5000, i * 250);
  AddRound(&collinear, 0, 2500, 2000, 24);
  inputs.push_back(collinear);

  // A segment whose ends meet is a point to the sweep, though made as a segment.
  SweepInput zeroLength{"a zero-length segment inside a loop", {}, {}};
  AddRound(&zeroLength, 0, 0, 5000, 16);
  zeroLength.segments.emplace_back(bp::point_data<int32_t>(700, -300), bp::point_data<int32_t>(700, -300));
  zeroLength.points.emplace_back(-900, 1200);
  inputs.push_back(zeroLength);

  inputs.push_back({"one point", {bp::point_data<int32_t>(3, 4)}, {}});
  return inputs;
}

template <typename Sweep>
void Build(const SweepInput& input, Sweep* sweep, Diagram* diagram) {
  sweep->clear();
  diagram->clear();
  bp::insert(input.points.begin(), input.points.end(), sweep);
  bp::insert(input.segments.begin(), input.segments.end(), sweep);
  sweep->construct(diagram);
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Same cells, vertices (to the bit) and edges, every link by index.
void ExpectSameDiagram(const Diagram& expected, const Diagram& actual, const std::string& where) {
  ASSERT_EQ(expected.cells().size(), actual.cells().size()) << where;
  ASSERT_EQ(expected.vertices().size(), actual.vertices().size()) << where;
  ASSERT_EQ(expected.edges().size(), actual.edges().size()) << where;
  for (size_t i = 0; i < expected.vertices().size(); ++i) {
    EXPECT_TRUE(SameBits(expected.vertices()[i].x(), actual.vertices()[i].x())) << where << " vertex " << i;
    EXPECT_TRUE(SameBits(expected.vertices()[i].y(), actual.vertices()[i].y())) << where << " vertex " << i;
  }
  const auto vertexIndex = [](const Diagram& d, const Diagram::vertex_type* v) {
    return v == nullptr ? -1 : static_cast<int64_t>(v - &d.vertices()[0]);
  };
  const auto edgeIndex = [](const Diagram& d, const Diagram::edge_type* e) {
    return static_cast<int64_t>(e - &d.edges()[0]);
  };
  const auto cellIndex = [](const Diagram& d, const Diagram::cell_type* c) {
    return static_cast<int64_t>(c - &d.cells()[0]);
  };
  for (size_t i = 0; i < expected.edges().size(); ++i) {
    const auto& e = expected.edges()[i];
    const auto& a = actual.edges()[i];
    EXPECT_EQ(vertexIndex(expected, e.vertex0()), vertexIndex(actual, a.vertex0())) << where << " edge " << i;
    EXPECT_EQ(edgeIndex(expected, e.next()), edgeIndex(actual, a.next())) << where << " edge " << i;
    EXPECT_EQ(cellIndex(expected, e.cell()), cellIndex(actual, a.cell())) << where << " edge " << i;
  }
  for (size_t i = 0; i < expected.cells().size(); ++i) {
    EXPECT_EQ(expected.cells()[i].source_index(), actual.cells()[i].source_index()) << where << " cell " << i;
    EXPECT_EQ(expected.cells()[i].source_category(), actual.cells()[i].source_category()) << where << " cell " << i;
  }
}

TEST(VroniSweep, BuildsBoostsDiagramAlsoOnReusedPools) {
  PooledSweep pooled;  // one builder for every input: its pools carry over
  for (const SweepInput& input : Inputs()) {
    BoostSweep boost;
    Diagram expected, first, second;
    Build(input, &boost, &expected);
    Build(input, &pooled, &first);
    Build(input, &pooled, &second);
    if (input.points.size() + input.segments.size() > 1) {
      ASSERT_FALSE(expected.vertices().empty()) << input.name;
    }
    ExpectSameDiagram(expected, first, input.name);
    ExpectSameDiagram(expected, second, input.name + ", second build");
  }
}

using Site = VroniSiteEvent<int32_t>;
using Point = Site::point_type;

// Sites as the sweep holds them: sorted indices, each segment from its
// lesser end.
std::vector<Site> PredicateSites() {
  std::vector<std::pair<Point, Point>> ends = {
      {Point(-500, 0), Point(-500, 0)},        // a point
      {Point(-900, -300), Point(-900, 400)},   // vertical
      {Point(-1200, 250), Point(-100, 250)},   // horizontal
      {Point(-700, -800), Point(-690, 900)},   // steep, rising
      {Point(-650, 700), Point(-640, -900)},   // steep, falling
      {Point(-2000000000, -3), Point(-1, 2)},  // long, nearly flat
      {Point(-30, -2000000000), Point(0, 2000000000)},
  };
  std::mt19937_64 random(1129);
  std::uniform_int_distribution<int32_t> coordinate(-1000000, 0);
  for (int32_t i = 0; i < 60; ++i) {
    const Point a(coordinate(random), coordinate(random) / 3), b(coordinate(random), coordinate(random) / 3);
    ends.emplace_back(a, i % 3 == 0 ? a : b);  // every third a point
  }
  // Pieces of one line: their arcs' distances from any point are the same,
  // and which comes first rests on the last bits of their factors, on
  // either branch of Boost's formula.
  std::uniform_int_distribution<int32_t> step(-97, 97);
  for (int32_t line = 0; line < 12; ++line) {
    const Point base(coordinate(random), coordinate(random) / 3);
    const int32_t dx = step(random) | 1, dy = step(random);
    for (int32_t piece = 1; piece <= 4; ++piece) {
      const int32_t from = piece * piece * 31, to = from + piece * 7;
      ends.emplace_back(Point(base.x() + from * dx, base.y() + from * dy),
                        Point(base.x() + to * dx, base.y() + to * dy));
    }
  }
  std::vector<Site> sites;
  for (const auto& [a, b] : ends) {
    const bool less = a.x() == b.x() ? a.y() < b.y() : a.x() < b.x();
    sites.push_back(a == b ? Site(a) : less ? Site(a, b) : Site(b, a));
    sites.back().sorted_index(sites.size() - 1);
  }
  return sites;
}

TEST(VroniSweep, DistancePredicateAnswersAsBoostsWithKeptFactors) {
  const std::vector<Site> sites = PredicateSites();
  std::vector<Site> arcs = sites;  // each segment in both directions
  for (const Site& site : sites) {
    if (!site.is_segment()) continue;
    arcs.push_back(site);
    arcs.back().inverse();
  }
  std::vector<Point> newPoints = {Point(0, 0), Point(1, 250), Point(1, -300), Point(5, 400), Point(2000000000, 0)};
  std::mt19937_64 random(1130);
  std::uniform_int_distribution<int32_t> x(1, 1000000), y(-1000000, 1000000);
  for (int32_t i = 0; i < 40; ++i) newPoints.emplace_back(x(random), y(random));

  std::vector<double> factors(2 * sites.size(), std::numeric_limits<double>::quiet_NaN());
  const VroniDistancePredicate<Site, VroniPredicates> kept(&factors);
  const VroniPredicatesBase::distance_predicate<Site> boost;
  int64_t compared = 0;
  for (int32_t pass = 0; pass < 2; ++pass) {  // the second from the kept factors
    for (const Site& left : arcs) {
      for (const Site& right : arcs) {
        for (const Point& point : newPoints) {
          ASSERT_EQ(boost(left, right, point), kept(left, right, point))
              << "pass " << pass << ", sites " << left.sorted_index() << (left.is_inverse() ? "'" : "") << " and "
              << right.sorted_index() << (right.is_inverse() ? "'" : "") << ", point " << point.x() << " " << point.y();
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 100000);
  // Factors were worked out for both directions of the segments.
  int32_t forward = 0, inverse = 0;
  for (size_t i = 0; i < sites.size(); ++i) {
    forward += std::isnan(factors[2 * i]) ? 0 : 1;
    inverse += std::isnan(factors[2 * i + 1]) ? 0 : 1;
  }
  EXPECT_GT(forward, 20);
  EXPECT_GT(inverse, 20);
}

// The circle-event queue pops events of equal keys in the standard
// priority queue's order, the sweep's order where events tie: pushes and
// pops at random of events with few distinct keys (ties everywhere), the
// queue growing and shrinking through even and odd sizes, and emptied by
// pops at the end.
TEST(VroniSweep, EventQueuePopsTiesInThePriorityQueuesOrder) {
  struct Event {
    int32_t key, id;
  };
  struct Later {  // the sweep's sense: the least key on top
    bool operator()(const Event& lhs, const Event& rhs) const { return rhs.key < lhs.key; }
  };
  struct LaterOfPointers {
    bool operator()(const Event* lhs, const Event* rhs) const { return Later()(*lhs, *rhs); }
  };
  VroniNodePool pool;
  VroniOrderedQueue<Event, Later> queue(&pool);
  std::vector<Event> events;
  events.reserve(4000);
  std::priority_queue<const Event*, std::vector<const Event*>, LaterOfPointers> expected;
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int32_t> key(0, 5), step(0, 9);
  for (int32_t id = 0; id < 4000; ++id) {
    if (step(random) < 6 || expected.empty()) {  // more pushes than pops: the queue grows
      events.push_back({key(random), id});
      queue.push(events.back());
      expected.push(&events.back());
    } else {
      ASSERT_EQ(expected.top()->id, queue.top().id) << "step " << id;
      expected.pop();
      queue.pop();
    }
  }
  for (; !expected.empty(); expected.pop(), queue.pop()) ASSERT_EQ(expected.top()->id, queue.top().id);
  EXPECT_TRUE(queue.empty());
}

TEST(VroniSweep, NodePoolHandsOutDistinctBlocksAndReusesFreedOnes) {
  VroniNodePool pool;
  constexpr size_t kSize = 40;
  std::set<uintptr_t> starts;
  std::vector<void*> blocks;
  for (int32_t i = 0; i < 600; ++i) {  // beyond two chunks
    void* block = pool.Take(kSize);
    ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t));
    std::memset(block, i & 0xFF, kSize);  // the whole block is usable
    blocks.push_back(block);
    starts.insert(reinterpret_cast<uintptr_t>(block));
  }
  ASSERT_EQ(blocks.size(), starts.size());
  uintptr_t previous = 0;
  for (const uintptr_t start : starts) {  // no two blocks overlap
    if (previous != 0) {
      EXPECT_GE(start - previous, kSize);
    }
    previous = start;
  }
  pool.Give(blocks[7], kSize);
  pool.Give(blocks[300], kSize);
  EXPECT_EQ(blocks[300], pool.Take(kSize));
  EXPECT_EQ(blocks[7], pool.Take(kSize));
  void* large = pool.Take(4 * kSize);  // not the pool's size: the heap's
  EXPECT_EQ(0u, starts.count(reinterpret_cast<uintptr_t>(large)));
  pool.Give(large, 4 * kSize);
}

}  // namespace
