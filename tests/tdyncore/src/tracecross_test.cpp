#include "tracecross.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "error_recorder.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "tracenest.h"
#include "traceoffset.h"
#include "traceoffsetopen.h"

namespace {

constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;

class Crossings {
 public:
  Crossings() { EXPECT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 10, 4096, OwnedOut(array_)), 0); }
  ARRAY_t* get() const { return array_.get(); }
  int32_t count() const { return array_->count; }
  const TRACECROSS_t& operator[](int32_t i) const { return static_cast<const TRACECROSS_t*>(array_->data)[i]; }

 private:
  ArrayPtr array_;
};

RINGNODE_t* NodeAt(const TRACE_t* trace, int32_t index) { return RingGetNodeAt(trace, index); }

// ---- The crossing cases ----------------------------------------------------

struct CrossHit {
  int32_t nodeIndex;
  double t;
  int32_t key;
};

struct CrossCase {
  std::string name;
  std::vector<POINT3_t> a;
  std::vector<int32_t> aFlags;
  std::vector<POINT3_t> b;
  std::vector<int32_t> bFlags;
  std::vector<POINT3_t> points;  // expected crossing points, in record order
  std::vector<CrossHit> hitsA;
  std::vector<CrossHit> hitsB;
};

TEST(TraceCollectCrossings, Cases) {
  const double h = std::sqrt(0.5);
  const std::vector<CrossCase> cases = {
      {"midpoint crossing",
       {{0, 0, 0}, {2, 0, 0}},
       {},
       {{1, -1, 0}, {1, 1, 0}},
       {},
       {{1, 0, 0}},
       {{0, 0.5, 0}},
       {{0, 0.5, 0}}},
      // A hit at the end of a segment is stored as the start of the next: for
      // A's last segment that is the trace's last node, key 1.
      {"end rule", {{0, 0, 0}, {1, 0, 0}}, {}, {{1, -1, 0}, {1, 1, 0}}, {}, {{1, 0, 0}}, {{1, 0.0, 1}}, {{0, 0.5, 0}}},
      // A crossing through a polyline vertex is found on both segments.
      {"polyline vertex",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
       {},
       {{1, -1, 0}, {1, 1, 0}},
       {},
       {{1, 0, 0}, {1, 0, 0}},
       {{1, 0.0, 1}, {1, 0.0, 1}},
       {{0, 0.5, 0}, {0, 0.5, 0}}},
      // Collinear overlap: the two ends of the common part.
      {"collinear overlap",
       {{0, 0, 0}, {2, 0, 0}},
       {},
       {{1, 0, 0}, {3, 0, 0}},
       {},
       {{1, 0, 0}, {2, 0, 0}},
       {{0, 0.5, 0}, {1, 0.0, 1}},
       {{0, 0.0, 0}, {0, 0.5, 0}}},
      // The line touches the arc's circle below the upper half-circle arc.
      {"tangent outside the arc",
       {{-2, -1, 0}, {2, -1, 0}},
       {},
       {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
       {0, kArc, 0},
       {},
       {},
       {}},
      {"tangent on the arc",
       {{-2, 1, 0}, {2, 1, 0}},
       {},
       {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
       {0, kArc, 0},
       {{0, 1, 0}},
       {{0, 0.5, 0}},
       {{0, 0.5, 0}}},
      {"line through an arc",
       {{0, -2, 0}, {0, 2, 0}},
       {},
       {{1, 0, 0}, {h, h, 0}, {-1, 0, 0}},
       {0, kArc, 0},
       {{0, 1, 0}},
       {{0, 0.75, 0}},
       {{0, 0.5, 0}}},
      // Clockwise circle from (0, 1): (1, 0) a quarter of the turn on, (-1, 0)
      // three quarters; parameters are fractions of the clockwise turn.
      {"clockwise circle",
       {{-2, 0, 0}, {2, 0, 0}},
       {},
       {{0, 1, 0},
        {std::cos(-MATH_PI / 6), std::sin(-MATH_PI / 6), 0},
        {std::cos(-5 * MATH_PI / 6), std::sin(-5 * MATH_PI / 6), 0},
        {0, 1, 0}},
       {0, kArc, kArc, 0},
       {{-1, 0, 0}, {1, 0, 0}},
       {{0, 0.25, 0}, {0, 0.75, 0}},
       {{0, 0.75, 0}, {0, 0.25, 0}}},
      // Two clockwise half circles about (0, 0) and (1, 0) crossing at 60
      // degrees of the first and 120 degrees of the second.
      {"two arcs",
       {{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}},
       {0, kArc, 0},
       {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}},
       {0, kArc, 0},
       {{0.5, std::sqrt(0.75), 0}},
       {{0, 2.0 / 3.0, 0}},
       {{0, 1.0 / 3.0, 0}}},
  };
  for (const CrossCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    TRACE_t* a = traces.Make(c.a, c.aFlags);
    TRACE_t* b = traces.Make(c.b, c.bFlags);
    Crossings found;
    ASSERT_EQ(TraceCollectCrossings(a, b, found.get()), 0);
    ASSERT_EQ(found.count(), static_cast<int32_t>(c.points.size()));
    for (int32_t i = 0; i < found.count(); ++i) {
      SCOPED_TRACE(i);
      const TRACECROSS_t& record = found[i];
      EXPECT_EQ(record.kind, 1);
      for (const TRACEHIT_t* hit : {&record.hitA, &record.hitB}) {
        EXPECT_NEAR(hit->x, c.points[i].x, 1e-12);
        EXPECT_NEAR(hit->y, c.points[i].y, 1e-12);
      }
      const CrossHit& expectA = c.hitsA[i];
      const CrossHit& expectB = c.hitsB[i];
      EXPECT_EQ(record.hitA.trace, a);
      EXPECT_EQ(record.hitA.node, NodeAt(a, expectA.nodeIndex));
      EXPECT_NEAR(record.hitA.t, expectA.t, 1e-12);
      EXPECT_EQ(record.hitA.key, expectA.key);
      EXPECT_EQ(record.hitB.trace, b);
      EXPECT_EQ(record.hitB.node, NodeAt(b, expectB.nodeIndex));
      EXPECT_NEAR(record.hitB.t, expectB.t, 1e-12);
      EXPECT_EQ(record.hitB.key, expectB.key);
    }
  }
}

// Each hit carries the height of its own trace at its parameter.
TEST(TraceCollectCrossings, EachHitHasItsOwnTracesHeight) {
  ScopedTraces traces;
  TRACE_t* a = traces.Make({{0, 0, 0}, {2, 0, 2}});
  TRACE_t* b = traces.Make({{1, -1, 10}, {1, 3, 14}});
  Crossings found;
  ASSERT_EQ(TraceCollectCrossings(a, b, found.get()), 0);
  ASSERT_EQ(found.count(), 1);
  EXPECT_NEAR(found[0].hitA.z, 1.0, 1e-12);
  EXPECT_NEAR(found[0].hitB.z, 11.0, 1e-12);

  // The same holds for both crossings of one pair (a line across an arc).
  TRACE_t* arc = traces.Make({{1, 0, 5}, {0, 1, 5}, {-1, 0, 5}}, {0, kArc, 0});
  TRACE_t* line = traces.Make({{-2, 0.5, 0}, {2, 0.5, 4}});
  Crossings two;
  ASSERT_EQ(TraceCollectCrossings(line, arc, two.get()), 0);
  ASSERT_EQ(two.count(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(two[i].hitA.z, two[i].hitA.x + 2.0, 1e-12);
    EXPECT_EQ(two[i].hitB.z, 5.0);
  }
}

TEST(TraceCollectCrossings, KeepsEarlierRecordsAndSkipsDegenerateSegments) {
  ScopedTraces traces;
  TRACE_t* a = traces.Make({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  TRACE_t* b = traces.Make({{1, -1, 0}, {1, 1, 0}});
  Crossings found;
  TRACECROSS_t earlier{};
  earlier.kind = 7;
  ASSERT_EQ(ArrayAppend(&earlier, found.get()), 0);
  ASSERT_EQ(TraceCollectCrossings(a, b, found.get()), 0);
  ASSERT_EQ(found.count(), 3);  // the earlier record, then the vertex twice
  EXPECT_EQ(found[0].kind, 7);
  EXPECT_EQ(found[1].hitA.key, 1);  // the zero-length segment 1 gives nothing
  EXPECT_EQ(found[2].hitA.key, 2);
  EXPECT_EQ(TraceCollectCrossings(nullptr, b, found.get()), 0);
  EXPECT_EQ(found.count(), 3);
}

// Whichever allocation fails, the collector either answers in full (a
// segment table that cannot be had only slows the walk) or returns -7
// keeping the records appended before.
TEST(TraceCollectCrossings, OutOfMemoryKeepsWhatWasAppended) {
  ScopedTraces traces;
  TRACE_t* a = traces.Make({{0, 0, 0}, {4, 0, 0}});
  TRACE_t* b = traces.Make({{1, -1, 0}, {1, 1, 0}, {2, 1, 0}, {2, -1, 0}, {3, -1, 0}, {3, 1, 0}});
  int32_t failures = 0;
  for (int64_t n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    ARRAY_t* array = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 1, 1, &array), 0);
    ScopedErrorRecorder errors;
    AllocFailAt(n);
    const int32_t status = TraceCollectCrossings(a, b, array);
    AllocFailAt(0);
    if (status == 0) {
      EXPECT_EQ(array->count, 3);
    } else {
      ++failures;
      EXPECT_EQ(status, -7);
      EXPECT_GE(array->count, 1);
      EXPECT_LT(array->count, 3);
      ASSERT_FALSE(errors.Codes().empty());
      EXPECT_EQ(errors.Codes().back(), -7);
    }
    ArrayFree(array);
  }
  EXPECT_GT(failures, 0);
}

// Random polylines in general position: the crossings are those of a plain
// pairwise test of their segments, and each lies on both segments.
TEST(TraceCollectCrossings, MatchesPairwiseSegmentTestsOnRandomPolylines) {
  std::mt19937 random(1717);
  std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
  auto cross = [](const POINT3_t& o, const POINT3_t& p, const POINT3_t& q) {
    return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
  };
  for (int32_t round = 0; round < 20; ++round) {
    std::vector<POINT3_t> pa, pb;
    for (int32_t i = 0; i < 12; ++i) pa.push_back({coordinate(random), coordinate(random), 0});
    for (int32_t i = 0; i < 9; ++i) pb.push_back({coordinate(random), coordinate(random), 0});
    int32_t expected = 0;
    for (size_t i = 0; i + 1 < pa.size(); ++i) {
      for (size_t j = 0; j + 1 < pb.size(); ++j) {
        const double d1 = cross(pb[j], pb[j + 1], pa[i]), d2 = cross(pb[j], pb[j + 1], pa[i + 1]);
        const double d3 = cross(pa[i], pa[i + 1], pb[j]), d4 = cross(pa[i], pa[i + 1], pb[j + 1]);
        if (d1 * d2 < 0 && d3 * d4 < 0) ++expected;
      }
    }
    ScopedTraces traces;
    TRACE_t* a = traces.Make(pa);
    TRACE_t* b = traces.Make(pb);
    Crossings found;
    ASSERT_EQ(TraceCollectCrossings(a, b, found.get()), 0);
    EXPECT_EQ(found.count(), expected);
    for (int32_t i = 0; i < found.count(); ++i) {
      const TRACEHIT_t& hit = found[i].hitA;
      const POINT3_t p0 = pa[hit.key], p1 = pa[hit.key + 1];
      EXPECT_NEAR(p0.x + hit.t * (p1.x - p0.x), hit.x, 1e-9);
      EXPECT_NEAR(p0.y + hit.t * (p1.y - p0.y), hit.y, 1e-9);
    }
    int32_t crosses = -1;
    ASSERT_EQ(TraceCrossesTrace(1e-14, a, b, &crosses), 0);
    EXPECT_EQ(crosses, expected > 0 ? 1 : 0);
  }
}

// The early-stopping question answers as the collector's records do:
// touching ends and vertices within the parameter window, collinear
// overlaps, arcs, segments too short to count, and lines swept across a
// wavy loop at and near its vertices' heights.
TEST(TraceCollectCrossingsAny, AnswersAsTheCollectorsRecords) {
  const double h = std::sqrt(0.5);
  struct AnyCase {
    std::string name;
    std::vector<POINT3_t> a;
    std::vector<POINT3_t> b;
    std::vector<int32_t> bFlags;
    int32_t any;
  };
  const std::vector<AnyCase> cases = {
      {"crossing", {{0, 0, 0}, {2, 0, 0}}, {{1, -1, 0}, {1, 1, 0}}, {}, 1},
      {"apart", {{0, 0, 0}, {2, 0, 0}}, {{3, -1, 0}, {3, 1, 0}}, {}, 0},
      {"end on the other", {{0, 0, 0}, {1, 0, 0}}, {{1, -1, 0}, {1, 1, 0}}, {}, 1},
      {"end just short", {{0, 0, 0}, {1 - 1e-3, 0, 0}}, {{1, -1, 0}, {1, 1, 0}}, {}, 0},
      {"vertex on the line", {{0, 0, 0}, {2, 0, 0}}, {{0, 1, 0}, {1, 0, 0}, {2, 1, 0}}, {}, 1},
      {"vertex just above", {{0, 0, 0}, {2, 0, 0}}, {{0, 1, 0}, {1, 1e-9, 0}, {2, 1, 0}}, {}, 0},
      {"collinear overlap", {{0, 0, 0}, {2, 0, 0}}, {{1, 0, 0}, {3, 0, 0}}, {}, 1},
      {"parallel", {{0, 0, 0}, {2, 0, 0}}, {{0, 1e-6, 0}, {2, 1e-6, 0}}, {}, 0},
      {"arc", {{0, 0.5, 0}, {2, 0.5, 0}}, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, {0, kArc, 0}, 1},
      {"arc passed over", {{0, 1.5, 0}, {2, 1.5, 0}}, {{0, 0, 0}, {1 - h, h, 0}, {1, 1, 0}}, {0, kArc, 0}, 0},
      {"short segment only", {{0, 0, 0}, {2, 0, 0}}, {{1, 0, 0}, {1, 1e-15, 0}}, {}, 0},
      // Far lines passed over node by node, then an arc and a line that crosses.
      {"far lines, an arc, then a crossing",
       {{0, 0, 0}, {2, 0, 0}},
       {{-3, 3, 0}, {-2, 3, 0}, {-1, 3, 0}, {-0.5, 3.5, 0}, {0, 3, 0}, {0.5, 3, 0}, {1, -1, 0}},
       {0, 0, 0, kArc, 0, 0, 0},
       1},
      {"far lines and an arc only",
       {{0, 0, 0}, {2, 0, 0}},
       {{-3, 3, 0}, {-2, 3, 0}, {-1, 3, 0}, {-0.5, 3.5, 0}, {0, 3, 0}, {0.5, 3, 0}},
       {0, 0, 0, kArc, 0, 0},
       0},
  };
  for (const AnyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    TRACE_t* a = traces.Make(c.a);
    TRACE_t* b = traces.Make(c.b, c.bFlags);
    Crossings found;
    ASSERT_EQ(TraceCollectCrossings(a, b, found.get()), 0);
    int32_t any = -1;
    ASSERT_EQ(TraceCollectCrossingsAny(a, b, &any), 0);
    EXPECT_EQ(any, found.count() > 0 ? 1 : 0);
    EXPECT_EQ(any, c.any);
  }
  // A wavy loop long enough for the collector's grid, lines at, just off
  // and between its vertices' heights.
  std::vector<POINT3_t> wave;
  for (int32_t i = 0; i <= 400; ++i) {
    const double angle = 2.0 * 3.14159265358979323846 * i / 400;
    const double r = 10.0 + 0.3 * std::sin(20.0 * angle);
    wave.push_back({r * std::cos(angle), r * std::sin(angle), 0});
  }
  ScopedTraces traces;
  TRACE_t* loop = traces.Make(wave);
  int32_t answers[2] = {0, 0};
  for (int32_t k = 0; k < 40; ++k) {
    const double base = k < 20 ? wave[static_cast<size_t>(100 + k)].y : -10.4 + 0.05 * (k - 20);
    for (const double y : {base, base + 1e-12, base - 1e-9, -10.29 - 1e-3 * k}) {
      TRACE_t* line = traces.Make({{-11, y, 0}, {k % 2 == 0 ? -9.9 : 11, y, 0}});
      Crossings found;
      ASSERT_EQ(TraceCollectCrossings(line, loop, found.get()), 0);
      int32_t any = -1;
      ASSERT_EQ(TraceCollectCrossingsAny(line, loop, &any), 0);
      ASSERT_EQ(any, found.count() > 0 ? 1 : 0) << "line " << k << " at " << y;
      ++answers[any];
    }
  }
  EXPECT_GT(answers[0], 0);
  EXPECT_GT(answers[1], 0);
  int32_t any = -1;
  EXPECT_EQ(TraceCollectCrossingsAny(nullptr, loop, &any), 0);
  EXPECT_EQ(any, 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceCollectCrossingsAny(loop, loop, nullptr), -2);
}

// Random traces of lines, arcs and circles: every hit lies on its segment
// at its parameter.
TEST(TraceCollectCrossings, HitsLieOnTheirSegmentsAtTheirParameters) {
  std::mt19937 random(4242);
  std::uniform_real_distribution<double> coordinate(-5.0, 5.0);
  auto makeTrace = [&](ScopedTraces& traces) {
    std::vector<POINT3_t> points{{coordinate(random), coordinate(random), 0}};
    std::vector<int32_t> flags{0};
    for (int32_t i = 0; i < 6; ++i) {
      const int32_t kind = static_cast<int32_t>(random() % 3);
      if (kind == 1) {
        points.push_back({coordinate(random), coordinate(random), 0});
        flags.push_back(kArc);
      } else if (kind == 2) {
        const POINT3_t start = points.back();
        const double r = 1.0 + (random() % 3);
        const POINT3_t centre{start.x - r, start.y, 0};
        const int32_t sense = random() % 2 ? 1 : -1;
        for (double a : {2.0 * MATH_PI / 3.0, 4.0 * MATH_PI / 3.0}) {
          points.push_back({centre.x + r * std::cos(sense * a), centre.y + r * std::sin(sense * a), 0});
          flags.push_back(kArc);
        }
        points.push_back(start);
        flags.push_back(0);
        continue;
      }
      points.push_back({coordinate(random), coordinate(random), 0});
      flags.push_back(0);
    }
    return traces.Make(points, flags);
  };
  int32_t checked = 0;
  for (int32_t round = 0; round < 30; ++round) {
    ScopedTraces traces;
    TRACE_t* a = makeTrace(traces);
    TRACE_t* b = makeTrace(traces);
    Crossings found;
    ASSERT_EQ(TraceCollectCrossings(a, b, found.get()), 0);
    for (int32_t i = 0; i < found.count(); ++i) {
      for (const TRACEHIT_t* hit : {&found[i].hitA, &found[i].hitB}) {
        RINGNODE_t* cursor = nullptr;
        TRACESEG_t seg{};
        while (TraceNextSegment(hit->trace, &cursor, &seg) && seg.startNode != hit->node) {}
        ASSERT_EQ(seg.startNode, hit->node);
        POINT3_t at{};
        ASSERT_EQ(TraceSegPointAt(&seg, hit->t, &at, nullptr), 0);
        EXPECT_NEAR(at.x, hit->x, 1e-9);
        EXPECT_NEAR(at.y, hit->y, 1e-9);
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 20);
}

// ---- Segment level -----------------------------------------------------------

TEST(TraceSegIntersect, ArcsOfOneCircleGiveTheEndsOfTheirCommonPart) {
  ScopedTraces traces;
  auto at = [](double degrees) {
    const double a = degrees * MATH_PI / 180.0;
    return POINT3_t{std::cos(a), std::sin(a), 0};
  };
  TRACE_t* a = traces.Make({at(-30), at(10), at(50)}, {0, kArc, 0});
  TRACE_t* b = traces.Make({at(20), at(60), at(100)}, {0, kArc, 0});
  TRACESEG_t segA{}, segB{};
  RINGNODE_t* cursorA = nullptr;
  RINGNODE_t* cursorB = nullptr;
  ASSERT_TRUE(TraceNextSegment(a, &cursorA, &segA));
  ASSERT_TRUE(TraceNextSegment(b, &cursorB, &segB));
  POINT3_t p1{}, p2{};
  double tA1 = 0, tB1 = 0, tA2 = 0, tB2 = 0;
  int32_t count = 0;
  ASSERT_EQ(TraceSegIntersect(&segA, &segB, &p1, &tA1, &tB1, &p2, &tA2, &tB2, &count), 0);
  ASSERT_EQ(count, 2);
  // B's start (20 degrees) on A, and A's end (50 degrees) on B.
  EXPECT_NEAR(p1.x, at(20).x, 1e-12);
  EXPECT_NEAR(tA1, 50.0 / 80.0, 1e-12);
  EXPECT_NEAR(tB1, 0.0, 1e-12);
  EXPECT_NEAR(p2.y, at(50).y, 1e-12);
  EXPECT_NEAR(tA2, 1.0, 1e-12);
  EXPECT_NEAR(tB2, 30.0 / 80.0, 1e-12);
}

TEST(TraceSegIntersect, NullArgumentsAreReported) {
  ScopedErrorRecorder errors;
  TRACESEG_t seg{};
  POINT3_t p1{}, p2{};
  double t[4]{};
  int32_t count = 0;
  EXPECT_EQ(TraceSegIntersect(nullptr, &seg, &p1, &t[0], &t[1], &p2, &t[2], &t[3], &count), -9);
  EXPECT_EQ(TraceSegIntersect(&seg, &seg, &p1, &t[0], &t[1], &p2, &t[2], nullptr, &count), -2);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-9, -2}));
}

TEST(TraceSegLengthSquared, LinesOnly) {
  ScopedErrorRecorder errors;
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {3, 4, 12}, {0, 5, 0}, {-3, 4, 12}}, {0, 0, kArc, 0});
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  ASSERT_TRUE(TraceNextSegment(trace, &cursor, &seg));
  double squared = -1;
  EXPECT_EQ(TraceSegLengthSquared(&seg, &squared), 0);
  EXPECT_EQ(squared, 169);
  ASSERT_TRUE(TraceNextSegment(trace, &cursor, &seg));
  EXPECT_EQ(TraceSegLengthSquared(&seg, &squared), -1);
  EXPECT_EQ(TraceSegLengthSquared(nullptr, &squared), 0);
  EXPECT_EQ(squared, 0);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{-1});
}

TEST(TraceSegFollows, PassesOverShortSegments) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {1, 0, 0}, {1, 1e-9, 0}, {1, 1, 0}});
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t segs[3]{};
  for (TRACESEG_t& seg : segs) ASSERT_TRUE(TraceNextSegment(trace, &cursor, &seg));
  EXPECT_EQ(TraceSegFollows(1e-6, trace, &segs[0], &segs[2]), 1);
  EXPECT_EQ(TraceSegFollows(1e-12, trace, &segs[0], &segs[2]), 0);
  EXPECT_EQ(TraceSegFollows(1e-6, trace, &segs[2], &segs[0]), 0);  // the trace ends first
  EXPECT_EQ(TraceSegEqual(&segs[1], &segs[1]), 1);
  EXPECT_EQ(TraceSegEqual(&segs[1], &segs[2]), 0);
}

TEST(TraceSegBox, LinesArcsAndPoints) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {2, 1, 3}, {1, 2, 3}, {0, 1, 3}}, {0, 0, kArc, 0});
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  BOX_t box{};
  ASSERT_TRUE(TraceNextSegment(trace, &cursor, &seg));
  ASSERT_EQ(TraceSegBox(&seg, &box), 0);
  EXPECT_EQ(box.minX, 0);
  EXPECT_EQ(box.maxX, 2);
  EXPECT_EQ(box.maxZ, 3);
  ASSERT_TRUE(TraceNextSegment(trace, &cursor, &seg));
  ASSERT_EQ(TraceSegBox(&seg, &box), 0);  // the half circle about (1, 1)
  EXPECT_LE(box.maxY, 2.0 + 0.01);
  EXPECT_GE(box.maxY, 2.0);
  EXPECT_LE(box.minY, 1.0);
  TRACE_t* point = traces.Make({{5, 5, 5}});
  cursor = nullptr;
  ASSERT_TRUE(TraceNextSegment(point, &cursor, &seg));
  ASSERT_EQ(TraceSegBox(&seg, &box), 0);
  EXPECT_EQ(BoxIsSet(&box), 0);
}

// ---- Records and hits ----------------------------------------------------------

TEST(TraceHitCompare, ByKeyThenParameter) {
  const TRACEHIT_t a{nullptr, nullptr, 0, 0, 0, 0.7, 1};
  const TRACEHIT_t b{nullptr, nullptr, 0, 0, 0, 0.2, 2};
  const TRACEHIT_t c{nullptr, nullptr, 0, 0, 0, 0.9, 1};
  const TRACEHIT_t negative{nullptr, nullptr, 0, 0, 0, 0.9, -1};
  EXPECT_EQ(TraceHitCompare(&a, &b), -1);
  EXPECT_EQ(TraceHitCompare(&b, &a), 1);
  EXPECT_EQ(TraceHitCompare(&a, &c), -1);
  EXPECT_EQ(TraceHitCompare(&a, &a), 0);
  EXPECT_EQ(TraceHitCompare(&negative, &a), -1);
}

// The crossing found twice at a vertex is cut once.
TEST(TraceCrossGatherHits, OneHitPerPlace) {
  ScopedTraces traces;
  TRACE_t* a = traces.Make({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}});
  TRACE_t* b = traces.Make({{1, -1, 0}, {1, 1, 0}, {2.5, 1, 0}, {2.5, -1, 0}});
  Crossings found;
  ASSERT_EQ(TraceCollectCrossings(a, b, found.get()), 0);
  ASSERT_EQ(found.count(), 3);  // (1, 0) twice, then (2.5, 0.5)
  ARRAY_t* hits = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACEHIT_t), 4, 4, &hits), 0);
  ASSERT_EQ(TraceCrossGatherHits(found.get(), a, hits), 0);
  ASSERT_EQ(hits->count, 2);
  const TRACEHIT_t* onA = static_cast<const TRACEHIT_t*>(hits->data);
  EXPECT_EQ(onA[0].key, 1);
  EXPECT_EQ(onA[1].key, 2);
  ArrayClear(hits);
  ASSERT_EQ(TraceCrossGatherHits(found.get(), b, hits), 0);
  EXPECT_EQ(hits->count, 2);
  ArrayFree(hits);

  // Self-crossings through a vertex are stored as found (t 1 and t 0 on
  // neighbouring segments) and are thinned the same way.
  ARRAY_t* records = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 4, 4, &records), 0);
  const POINT3_t at{1, 0, 0};
  ASSERT_EQ(TraceCrossAppend(&at, a, NodeAt(a, 0), 1.0, 0, &at, b, NodeAt(b, 0), 0.5, 0, records), 0);
  ASSERT_EQ(TraceCrossAppend(&at, a, NodeAt(a, 1), 0.0, 1, &at, b, NodeAt(b, 0), 0.5, 0, records), 0);
  ASSERT_EQ(ArrayCreate(sizeof(TRACEHIT_t), 4, 4, &hits), 0);
  ASSERT_EQ(TraceCrossGatherHits(records, a, hits), 0);
  EXPECT_EQ(hits->count, 1);
  ScopedErrorRecorder errors;
  ARRAY_t* wrong = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(POINT3_t), 4, 4, &wrong), 0);
  EXPECT_EQ(TraceCrossGatherHits(records, a, wrong), -2);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{-2});
  ArrayFree(wrong);
  ArrayFree(hits);
  ArrayFree(records);
}

// Hits of one key and t keep the order they were given in (callers cut
// pieces in that order), whatever the length or the order of the rest: in
// no order, in order, or in runs with and against it, with keys close or
// far apart, below zero or all one, either side of the count at which the
// sort changes its way; t of 0 is sometimes -0, equal to it. The part
// before first stays as it is. Points lie apart, so none is thinned.
TEST(TraceCrossThinHits, EqualHitsKeepTheirOrder) {
  enum class Layout { kShuffled, kInOrder, kRuns };
  struct Case {
    const char* name;
    int32_t count;
    Layout layout;
    int32_t keyStep;
  };
  const std::vector<Case> cases = {{"few", 9, Layout::kShuffled, 3},
                                   {"32", 32, Layout::kShuffled, 3},
                                   {"33", 33, Layout::kShuffled, 3},
                                   {"many", 300, Layout::kShuffled, 3},
                                   {"many, keys below zero", 300, Layout::kShuffled, -3},
                                   {"many, all of one key", 300, Layout::kShuffled, 0},
                                   {"many, keys far apart", 300, Layout::kShuffled, 1000},
                                   {"many in order", 300, Layout::kInOrder, 3},
                                   {"runs both ways", 300, Layout::kRuns, 3}};
  auto byKeyAndT = [](const TRACEHIT_t& a, const TRACEHIT_t& b) {
    return a.key < b.key || (a.key == b.key && a.t < b.t);
  };
  std::mt19937 random(88);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TRACEHIT_t> given;
    for (int32_t i = 0; i < c.count; ++i) {
      TRACEHIT_t hit{};
      hit.key = static_cast<int32_t>(random() % 7) * c.keyStep;
      hit.t = static_cast<double>(random() % 3) / 2.0;
      if (hit.t == 0.0 && random() % 2 == 0) hit.t = -0.0;
      given.push_back(hit);
    }
    if (c.layout == Layout::kInOrder) std::stable_sort(given.begin(), given.end(), byKeyAndT);
    if (c.layout == Layout::kRuns) {
      // Rising runs of a hundred around a falling run of every distinct hit.
      std::stable_sort(given.begin(), given.begin() + 100, byKeyAndT);
      std::stable_sort(given.begin() + 200, given.end(), byKeyAndT);
      for (int32_t k = 0; k < 21; ++k) {
        given[static_cast<size_t>(100 + k)].key = 18 - 3 * (k / 3);
        given[static_cast<size_t>(100 + k)].t = 1.0 - 0.5 * (k % 3);
      }
      std::stable_sort(given.begin() + 121, given.begin() + 200, byKeyAndT);
    }
    for (size_t i = 0; i < given.size(); ++i) given[i].x = static_cast<double>(i);  // the given place
    ArrayPtr hits;
    ASSERT_EQ(ArrayCreate(sizeof(TRACEHIT_t), c.count + 1, 16, OwnedOut(hits)), 0);
    TRACEHIT_t kept{};
    kept.key = 99;  // before first: not sorted in
    ASSERT_EQ(ArrayAppend(&kept, hits.get()), 0);
    for (const TRACEHIT_t& hit : given) {
      ASSERT_EQ(ArrayAppend(&hit, hits.get()), 0);
    }
    ASSERT_EQ(TraceCrossThinHits(1, hits.get()), 0);
    ASSERT_EQ(hits->count, c.count + 1);
    const auto* out = static_cast<const TRACEHIT_t*>(hits->data);
    EXPECT_EQ(out[0].key, 99);
    for (int32_t i = 2; i <= c.count; ++i) {
      ASSERT_FALSE(byKeyAndT(out[i], out[i - 1])) << i;
      if (!byKeyAndT(out[i - 1], out[i])) {
        EXPECT_LT(out[i - 1].x, out[i].x) << i;
      }
    }
  }
}

TEST(TraceCrossAppend, NullArguments) {
  ScopedErrorRecorder errors;
  ScopedTraces traces;
  TRACE_t* a = traces.Make({{0, 0, 0}, {1, 0, 0}});
  Crossings found;
  const POINT3_t at{};
  EXPECT_EQ(TraceCrossAppend(&at, a, nullptr, 0, 0, &at, a, NodeAt(a, 0), 0, 0, found.get()), -9);
  EXPECT_EQ(TraceCrossAppend(&at, a, NodeAt(a, 0), 0, 0, &at, a, NodeAt(a, 0), 0, 0, nullptr), -2);
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  ASSERT_TRUE(TraceNextSegment(a, &cursor, &seg));
  EXPECT_EQ(TraceCrossAppendSegs(&at, a, &seg, nullptr, 0, a, &seg, cursor, 0, found.get()), -9);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-9, -2, -9}));
  EXPECT_EQ(found.count(), 0);
}

// ---- Oriented, list, region and plane collectors ---------------------------------

TEST(TraceCollectCrossingsOriented, ClockwiseSingleArcsCountTheOtherWay) {
  ScopedTraces traces;
  // The upper half circle travelled clockwise, from (-1, 0) to (1, 0).
  TRACE_t* arc = traces.Make({{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, kArc, 0});
  TRACE_t* line = traces.Make({{0.5, -1, 0}, {0.5, 2, 0}});
  Crossings plain, oriented;
  ASSERT_EQ(TraceCollectCrossings(arc, line, plain.get()), 0);
  ASSERT_EQ(TraceCollectCrossingsOriented(arc, line, oriented.get()), 0);
  ASSERT_EQ(plain.count(), 1);
  ASSERT_EQ(oriented.count(), 1);
  EXPECT_NEAR(plain[0].hitA.t, 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(oriented[0].hitA.t, 1.0 / 3.0, 1e-12);
  EXPECT_EQ(oriented[0].hitB.t, plain[0].hitB.t);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceCollectCrossingsOriented(arc, nullptr, oriented.get()), -2);
}

TEST(TraceCollectListCrossings, SkipsTheTraceItselfAndRepeatsWithinAPair) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListAppendTrace(trace, &list), 0);
  Crossings found;
  TRACECROSS_t stale{};
  ASSERT_EQ(ArrayAppend(&stale, found.get()), 0);
  ASSERT_EQ(TraceCollectListCrossings(trace, list, found.get()), 0);
  EXPECT_EQ(found.count(), 0);  // cleared, and the trace is not tested against itself

  // Through the vertex: one record for the pair instead of two.
  TRACE_t* other = TraceFromPoints({{1, -1, 0}, {1, 1, 0}});
  TRACE_t* far = TraceFromPoints({{9, -1, 0}, {9, 1, 0}});
  ASSERT_EQ(TraceListAppendTrace(other, &list), 0);
  ASSERT_EQ(TraceListAppendTrace(far, &list), 0);
  ASSERT_EQ(TraceCollectListCrossings(trace, list, found.get()), 0);
  ASSERT_EQ(found.count(), 1);
  EXPECT_EQ(found[0].hitB.trace, other);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceCollectListCrossings(trace, nullptr, found.get()), -2);
  // The list's nodes own the traces: take the first out before freeing.
  list->trace = nullptr;
  TraceListFree(&list);
}

TEST(TraceCollectRegionCrossings, BoundaryAndIslands) {
  ScopedTraces traces;
  TRACE_t* pass = traces.Make({{-1, 5, 0}, {11, 5, 0}});
  TRACE_t* square = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
  TRACE_t* island = traces.Make({{4, 4, 0}, {6, 4, 0}, {6, 6, 0}, {4, 6, 0}, {4, 4, 0}});
  TRACELISTNODE_t node{};
  node.next = node.prev = &node;
  node.trace = pass;
  TRACENEST_t nest{};
  nest.next = nest.prev = &nest;
  nest.trace = square;
  TRACENEST_t child{};
  child.next = child.prev = &child;
  child.trace = island;
  Crossings found;
  ASSERT_EQ(TraceCollectRegionCrossings(&node, &nest, &child, found.get()), 0);
  ASSERT_EQ(found.count(), 4);
  EXPECT_EQ(found[0].hitB.trace, square);
  EXPECT_EQ(found[3].hitB.trace, island);
  ASSERT_EQ(TraceCollectRegionCrossings(&node, &nest, nullptr, found.get()), 0);
  EXPECT_EQ(found.count(), 2);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceCollectRegionCrossings(&node, nullptr, nullptr, found.get()), -2);
}

TEST(TraceCollectPlaneCrossings, LinesArcsAndCircles) {
  ScopedTraces traces;
  // A line, then the upper half circle of radius 1 about (2, 0) travelled
  // clockwise, then the clockwise circle of radius 1 about (4, 0).
  TRACE_t* trace = traces.Make({{0, 0, 1}, {1, 0, 1}, {2, 1, 1}, {3, 0, 1}, {4, 1, 1}, {5, 0, 1}, {3, 0, 1}},
                               {0, 0, kArc, 0, kArc, kArc, 0});
  const POINT3_t normal{1, 0, 0};
  struct PlaneCase {
    double x;
    std::vector<int32_t> keys;
    std::vector<double> t;
  };
  const std::vector<PlaneCase> cases = {
      {0.5, {0}, {0.5}},
      {2.5, {1}, {2.0 / 3.0}},
      // The circle about (4, 0) from (3, 0) over (5, 1): x = 4 at a quarter
      // and three quarters of the clockwise turn.
      {4.0, {2, 2}, {0.25, 0.75}},
      {7.0, {}, {}},
  };
  for (const PlaneCase& c : cases) {
    SCOPED_TRACE(c.x);
    // The plane point lies far along the plane's trace line.
    const POINT3_t planePoint{c.x, -500, 0};
    Crossings found;
    ASSERT_EQ(TraceCollectPlaneCrossings(trace, &planePoint, &normal, found.get()), 0);
    ASSERT_EQ(found.count(), static_cast<int32_t>(c.keys.size()));
    std::vector<double> t;
    for (int32_t i = 0; i < found.count(); ++i) {
      EXPECT_EQ(found[i].hitA.key, c.keys[i]);
      EXPECT_NEAR(found[i].hitA.x, c.x, 1e-12);
      EXPECT_NEAR(found[i].hitA.z, 1.0, 1e-12);
      EXPECT_EQ(found[i].hitB.trace, nullptr);
      t.push_back(found[i].hitA.t);
    }
    std::sort(t.begin(), t.end());
    for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.t[i], 1e-12);
  }
  // A plane parallel to the line gives nothing for it.
  const POINT3_t along{0, 1, 0}, planePoint{0, 0, 0};
  Crossings parallel;
  ASSERT_EQ(TraceCollectPlaneCrossings(trace, &planePoint, &along, parallel.get()), 0);
  for (int32_t i = 0; i < parallel.count(); ++i) EXPECT_NE(parallel[i].hitA.key, 0);
}

// ---- Yes/no tests ----------------------------------------------------------------

TEST(TraceCrossesTrace, TouchingCountsAndTheToleranceIsTheShortestSegment) {
  ScopedTraces traces;
  TRACE_t* line = traces.Make({{0, 0, 0}, {1, 0, 0}});
  TRACE_t* wall = traces.Make({{1, -1, 0}, {1, 1, 0}});
  TRACE_t* beside = traces.Make({{2, -1, 0}, {2, 1, 0}});
  int32_t crosses = -1;
  ASSERT_EQ(TraceCrossesTrace(1e-14, line, wall, &crosses), 0);
  EXPECT_EQ(crosses, 1);
  ASSERT_EQ(TraceCrossesTrace(1e-14, line, beside, &crosses), 0);
  EXPECT_EQ(crosses, 0);
  ASSERT_EQ(TraceCrossesTrace(1.5, line, wall, &crosses), 0);
  EXPECT_EQ(crosses, 0);  // the 1-long line is passed over
  ASSERT_EQ(TraceCrossesTrace(1e-14, nullptr, wall, &crosses), 0);
  EXPECT_EQ(crosses, 0);
}

TEST(TraceCrossesList, TheTraceItselfCountsLikeAnyOther) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {2, 0, 0}});
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{5, -1, 0}, {5, 1, 0}}), &list), 0);
  EXPECT_EQ(TraceCrossesList(trace, list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{1, -1, 0}, {1, 1, 0}}), &list), 0);
  EXPECT_EQ(TraceCrossesList(trace, list), 1);
  EXPECT_EQ(TraceCrossesList(nullptr, list), 0);
  TraceListFree(&list);
  // Listed, the trace overlaps itself.
  ASSERT_EQ(TraceListAppendTrace(trace, &list), 0);
  EXPECT_EQ(TraceCrossesList(trace, list), 1);
  list->trace = nullptr;
  TraceListFree(&list);
}
TEST(TraceCrossesTraceInside, FreeEndsDoNotCount) {
  ScopedTraces traces;
  TRACE_t* wall = traces.Make({{1, -1, 0}, {1, 1, 0}});
  struct InsideCase {
    std::string name;
    std::vector<POINT3_t> link;
    int32_t crosses;
  };
  const std::vector<InsideCase> cases = {
      {"ends on the wall", {{0, 0, 0}, {1, 0, 0}}, 0},
      {"starts on the wall", {{1, 0, 0}, {3, 0, 0}}, 0},
      {"passes through", {{0, 0, 0}, {2, 0, 0}}, 1},
      {"through at an inner vertex", {{0, 0, 0}, {1, 0, 0}, {2, 0.5, 0}}, 1},
      // Segments after the last long one belong to the free end.
      {"ends on it after a tiny last segment", {{0, 0, 0}, {1 - 1e-9, 0, 0}, {1, 0, 0}}, 0},
      {"misses", {{0, 0, 0}, {0.5, 0, 0}}, 0},
  };
  for (const InsideCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* link = traces.Make(c.link);
    int32_t crosses = -1;
    ASSERT_EQ(TraceCrossesTraceInside(1e-6, link, wall, &crosses), 0);
    EXPECT_EQ(crosses, c.crosses);
  }
  ScopedErrorRecorder errors;
  TRACE_t* tiny = traces.Make({{0, 0, 0}, {1e-9, 0, 0}});
  int32_t crosses = -1;
  EXPECT_EQ(TraceCrossesTraceInside(1e-6, tiny, wall, &crosses), -2);
  EXPECT_EQ(crosses, 0);
  EXPECT_EQ(errors.Codes().back(), -2);
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  traces.Add(empty);
  EXPECT_EQ(TraceCrossesTraceInside(1e-6, empty, wall, &crosses), 0);
  EXPECT_EQ(crosses, 0);
}

// ---- Self-crossings --------------------------------------------------------------

TEST(TraceSelfCrossings, FigureEightAgainstSquare) {
  struct SelfCase {
    std::string name;
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    int32_t records;
  };
  const std::vector<SelfCase> cases = {
      {"closed square", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}}, {}, 0},
      {"figure eight", {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 0}}, {}, 1},
      // The side after the tiny step passes through the corner: neighbours
      // across a segment shorter than 1e-6.
      {"square with a tiny step at a corner",
       {{0, 0, 0}, {2, 0, 0}, {2, -1e-9, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}},
       {},
       0},
      {"open hook crossing its start", {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {2, 2, 0}, {2, -1, 0}}, {}, 1},
      {"circle", {{1, 0, 0}, {-0.5, 0.8, 0}, {-0.5, -0.8, 0}, {1, 0, 0}}, {0, kArc, kArc, 0}, 0},
      {"line through its own arc",
       {{-2, 0.5, 0}, {2, 0.5, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
       {0, 0, 0, kArc, 0},
       2},
  };
  for (const SelfCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    TRACE_t* trace = traces.Make(c.points, c.flags);
    Crossings found;
    ASSERT_EQ(TraceCollectSelfCrossings(trace, found.get()), 0);
    EXPECT_EQ(found.count(), c.records);
    int32_t crosses = -1;
    ASSERT_EQ(TraceSelfIntersects(trace, &crosses), 0);
    EXPECT_EQ(crosses, c.records > 0 ? 1 : 0);
    Crossings foundIfAny;
    int32_t crossesIfAny = -1;
    ASSERT_EQ(TraceCollectSelfCrossingsIfAny(trace, foundIfAny.get(), &crossesIfAny), 0);
    EXPECT_EQ(crossesIfAny, crosses);
    EXPECT_EQ(foundIfAny.count(), c.records);
    for (int32_t i = 0; i < found.count(); ++i) {
      EXPECT_EQ(found[i].hitA.trace, trace);
      EXPECT_EQ(found[i].hitB.trace, trace);
      EXPECT_GE(found[i].hitB.key, found[i].hitA.key + 2);
      EXPECT_EQ(found[i].hitA.x, found[i].hitB.x);
    }
  }
}

TEST(TraceSelfCrossings, FigureEightRecord) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {2, 2, 2}, {2, 0, 2}, {0, 2, 0}, {0, 0, 0}});
  Crossings found;
  ASSERT_EQ(TraceCollectSelfCrossings(trace, found.get()), 0);
  ASSERT_EQ(found.count(), 1);
  EXPECT_EQ(found[0].hitA.node, NodeAt(trace, 0));
  EXPECT_EQ(found[0].hitA.key, 0);
  EXPECT_NEAR(found[0].hitA.t, 0.5, 1e-12);
  EXPECT_NEAR(found[0].hitA.z, 1.0, 1e-12);
  EXPECT_EQ(found[0].hitB.node, NodeAt(trace, 2));
  EXPECT_EQ(found[0].hitB.key, 2);
  EXPECT_NEAR(found[0].hitB.t, 0.5, 1e-12);
  EXPECT_NEAR(found[0].hitB.z, 1.0, 1e-12);
  EXPECT_NEAR(found[0].hitA.x, 1.0, 1e-12);
}

TEST(TraceSelfCrossings, NullTrace) {
  ScopedErrorRecorder errors;
  Crossings found;
  int32_t crosses = -1;
  EXPECT_EQ(TraceCollectSelfCrossings(nullptr, found.get()), -9);
  EXPECT_EQ(TraceSelfIntersects(nullptr, &crosses), -9);
  EXPECT_EQ(TraceCollectSelfCrossingsIfAny(nullptr, found.get(), &crosses), -9);
  ScopedTraces traces;
  TRACE_t* eight = traces.Make({{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 0}});
  EXPECT_EQ(TraceCollectSelfCrossingsIfAny(eight, nullptr, &crosses), -2);
  EXPECT_EQ(TraceCollectSelfCrossingsIfAny(eight, found.get(), nullptr), -2);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-9, -9, -9, -2, -2}));
  TRACE_t* dot = traces.Make({{1, 1, 1}});
  EXPECT_EQ(TraceSelfIntersects(dot, &crosses), 0);
  EXPECT_EQ(crosses, 0);
  crosses = -1;
  EXPECT_EQ(TraceCollectSelfCrossingsIfAny(dot, found.get(), &crosses), 0);
  EXPECT_EQ(crosses, 0);
  EXPECT_EQ(found.count(), 0);
}

}  // namespace

// ---- Crossings within lists --------------------------------------------------

bool SameHit(const TRACEHIT_t& a, const TRACEHIT_t& b) {
  return a.trace == b.trace && a.node == b.node && a.x == b.x && a.y == b.y && a.z == b.z && a.t == b.t &&
         a.key == b.key;
}

void ExpectSameCrossings(const Crossings& actual, const Crossings& expected) {
  ASSERT_EQ(actual.count(), expected.count());
  for (int32_t i = 0; i < actual.count(); ++i) {
    EXPECT_EQ(actual[i].kind, expected[i].kind) << i;
    EXPECT_TRUE(SameHit(actual[i].hitA, expected[i].hitA)) << i;
    EXPECT_TRUE(SameHit(actual[i].hitB, expected[i].hitB)) << i;
  }
}

// Short random polylines scattered so that some meet and many lie apart,
// some touching at shared ends.
std::vector<TRACE_t*> ScatteredPolylines(std::mt19937& random, ScopedTraces& traces, int32_t count) {
  std::uniform_real_distribution<double> centre(-40.0, 40.0), step(-3.0, 3.0);
  std::vector<TRACE_t*> made;
  POINT3_t last{0, 0, 0};
  for (int32_t i = 0; i < count; ++i) {
    POINT3_t p = i % 5 == 4 ? last : POINT3_t{centre(random), centre(random), 0};
    std::vector<POINT3_t> points{p};
    for (int32_t k = 0; k < 4; ++k) {
      p = {p.x + step(random), p.y + step(random), 0};
      points.push_back(p);
    }
    last = p;
    made.push_back(traces.Make(points));
  }
  return made;
}

// The list collectors give the records of the pairwise collector, in its
// order: every pair once, earlier trace first; list A against list B.
TEST(TraceListCollectCrossings, SameRecordsAsCollectingPairByPair) {
  std::mt19937 random(4242);
  for (int32_t round = 0; round < 4; ++round) {
    ScopedTraces traces;
    const std::vector<TRACE_t*> a = ScatteredPolylines(random, traces, 60);
    const std::vector<TRACE_t*> b = ScatteredPolylines(random, traces, 25);
    TRACELISTNODE_t* listA = TraceListFromTraces(a);
    TRACELISTNODE_t* listB = TraceListFromTraces(b);
    Crossings pairwise;
    for (size_t i = 0; i < a.size(); ++i) {
      for (size_t j = i + 1; j < a.size(); ++j) ASSERT_EQ(TraceCollectCrossings(a[i], a[j], pairwise.get()), 0);
    }
    Crossings listed;
    ASSERT_EQ(TraceListCollectCrossings(listA, listed.get()), 0);
    EXPECT_GT(pairwise.count(), 0);
    ExpectSameCrossings(listed, pairwise);
    Crossings between;
    for (TRACE_t* x : a) {
      for (TRACE_t* y : b) ASSERT_EQ(TraceCollectCrossings(x, y, between.get()), 0);
    }
    Crossings listedBetween;
    ASSERT_EQ(TraceListsCollectCrossings(listA, listB, listedBetween.get()), 0);
    ExpectSameCrossings(listedBetween, between);
    for (TRACELISTNODE_t* list : {listA, listB}) {
      TraceListForEach(list, [](TRACELISTNODE_t* node) { node->trace = nullptr; });
      TraceListFree(&list);
    }
  }
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceListCollectCrossings(nullptr, nullptr), ERR_BAD_ARGUMENT);
}

// Closed polygons of the given number of wavy sides around centres spaced
// along a line, each crossing its neighbours: long enough for the pair
// walks' grids, and with many sides and little spacing, for pairs whose
// loops lie along each other all round.
std::vector<TRACE_t*> WavyRings(ScopedTraces& traces, int32_t count, int32_t sides, double spacing) {
  std::vector<TRACE_t*> made;
  for (int32_t i = 0; i < count; ++i) {
    std::vector<POINT3_t> points;
    for (int32_t k = 0; k <= sides; ++k) {
      const double angle = 2.0 * M_PI * (k % sides) / sides;
      const double radius = 12.0 + 0.7 * std::sin(9.0 * angle + i);
      points.push_back({-30.0 + spacing * i + radius * std::cos(angle), radius * std::sin(angle), 0});
    }
    made.push_back(traces.Make(points));
  }
  return made;
}

// The pair collectors give the records of the pairwise collector for the
// pairs they are handed, in their order, repeats and reversed pairs
// included, over short open traces and long rings alike.
TEST(TraceCollectCrossingsOfPairs, SameRecordsAsCollectingPairByPair) {
  using Collector = int32_t (*)(TRACE_t* const*, int32_t, const int32_t*, int32_t, ARRAY_t*);
  const struct {
    const char* name;
    Collector collect;
  } collectors[] = {{"walked boxes", TraceCollectCrossingsOfPairs}, {"held tables", TraceCollectCrossingsOfPairsHeld}};
  for (const auto& c : collectors) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(77);
    ScopedTraces traces;
    std::vector<TRACE_t*> made = ScatteredPolylines(random, traces, 40);
    made.push_back(nullptr);  // a missing trace adds nothing, like the pairwise collector
    for (TRACE_t* ring : WavyRings(traces, 5, 200, 15.0)) made.push_back(ring);
    for (TRACE_t* ring : WavyRings(traces, 2, 900, 0.5)) made.push_back(ring);
    std::uniform_int_distribution<int32_t> pick(0, static_cast<int32_t>(made.size()) - 1);
    std::vector<int32_t> pairs;
    for (int32_t k = 0; k < 400; ++k) {
      const int32_t first = pick(random);
      pairs.push_back(first);
      pairs.push_back(pick(random));
    }
    Crossings pairwise;
    for (size_t k = 0; k < pairs.size(); k += 2) {
      ASSERT_EQ(TraceCollectCrossings(made[pairs[k]], made[pairs[k + 1]], pairwise.get()), 0);
    }
    Crossings collected;
    ASSERT_EQ(c.collect(made.data(), static_cast<int32_t>(made.size()), pairs.data(),
                        static_cast<int32_t>(pairs.size() / 2), collected.get()),
              0);
    EXPECT_GT(pairwise.count(), 0);
    ExpectSameCrossings(collected, pairwise);

    ScopedErrorRecorder recorder;
    const int32_t outside[] = {0, static_cast<int32_t>(made.size())};
    EXPECT_EQ(c.collect(made.data(), static_cast<int32_t>(made.size()), outside, 1, collected.get()), ERR_BAD_ARGUMENT);
    EXPECT_EQ(c.collect(made.data(), 2, pairs.data(), 1, nullptr), ERR_BAD_ARGUMENT);
    EXPECT_EQ(collected.count(), pairwise.count());
  }
}

// ---- Long traces against the plain pair loops ----------------------------------

namespace {

// One segment as the plain pair loops see it.
struct PlainSeg {
  TRACESEG_t seg;
  BOX_t box;
  double length;
  bool degenerate;
};

std::vector<PlainSeg> PlainSegments(const TRACE_t* trace) {
  std::vector<PlainSeg> segs;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    PlainSeg plain{seg, {}, 0.0, false};
    BoxInitEmpty(&plain.box);
    (void)TraceSegBox(&seg, &plain.box);  // as the collector: a failing arc box stays empty
    TraceSegLength(&seg, &plain.length);
    if (seg.kind == TRACESEG_LINE) {
      double squared = 0.0;
      EXPECT_GE(TraceSegLengthSquared(&seg, &squared), 0);
      plain.degenerate = squared < 1e-28;
    } else {
      plain.degenerate = (seg.kind != TRACESEG_ARC && seg.kind != TRACESEG_CIRCLE) || plain.length < 1e-14;
    }
    segs.push_back(plain);
  }
  return segs;
}

bool PlainBoxesMeet(const BOX_t& a, const BOX_t& b) {
  const double m = 1e-6;
  return !(a.minX > b.maxX + m || b.minX - m > a.maxX || a.minY > b.maxY + m || b.minY - m > a.maxY);
}

bool PlainAccepted(double t) { return t > -1e-6 && t < 1.000001; }

struct PlainCrossing {
  POINT3_t point[2];
  double tA[2], tB[2];
  int32_t count = 0;
};

PlainCrossing PlainIntersect(const TRACESEG_t& a, const TRACESEG_t& b) {
  PlainCrossing c;
  if (TraceSegIntersect(&a, &b, &c.point[0], &c.tA[0], &c.tB[0], &c.point[1], &c.tA[1], &c.tB[1], &c.count) < 0) {
    c.count = 0;
  }
  return c;
}

// Every segment of a against every segment of b, in order.
void PlainCollect(TRACE_t* a, TRACE_t* b, ARRAY_t* array) {
  const std::vector<PlainSeg> segsA = PlainSegments(a), segsB = PlainSegments(b);
  for (const PlainSeg& r : segsA) {
    if (r.degenerate) continue;
    for (const PlainSeg& s : segsB) {
      if (s.degenerate || !PlainBoxesMeet(r.box, s.box)) continue;
      const PlainCrossing c = PlainIntersect(r.seg, s.seg);
      for (int32_t i = 0; i < c.count; ++i) {
        if (!PlainAccepted(c.tA[i]) || !PlainAccepted(c.tB[i])) continue;
        ASSERT_EQ(TraceCrossAppendSegs(&c.point[i], a, &r.seg, r.seg.endNode, c.tA[i], b, &s.seg, s.seg.endNode,
                                       c.tB[i], array),
                  0);
      }
    }
  }
}

int32_t PlainCrosses(const TRACE_t* a, const TRACE_t* b) {
  for (const PlainSeg& r : PlainSegments(a)) {
    if (r.length < 1e-14) continue;
    for (const PlainSeg& s : PlainSegments(b)) {
      if (s.length < 1e-14 || !PlainBoxesMeet(r.box, s.box)) continue;
      const PlainCrossing c = PlainIntersect(r.seg, s.seg);
      for (int32_t i = 0; i < c.count; ++i) {
        if (PlainAccepted(c.tA[i]) && PlainAccepted(c.tB[i])) return 1;
      }
    }
  }
  return 0;
}

// Every segment against those at least two on, less the shared vertices of
// neighbours and of the closing pair.
void PlainCollectSelf(TRACE_t* trace, ARRAY_t* array) {
  TRACESEG_t firstLong{}, lastLong{};
  if (TraceFirstSegmentLonger(1e-6, trace, &firstLong) != 0 || TraceLastSegmentLonger(1e-6, trace, &lastLong) != 0) {
    return;
  }
  const std::vector<PlainSeg> segs = PlainSegments(trace);
  for (const PlainSeg& r : segs) {
    if (r.length < 1e-14) continue;
    for (size_t j = static_cast<size_t>(r.seg.index) + 2; j < segs.size(); ++j) {
      const PlainSeg& s = segs[j];
      if (s.length < 1e-14 || !PlainBoxesMeet(r.box, s.box)) continue;
      const PlainCrossing c = PlainIntersect(r.seg, s.seg);
      for (int32_t i = 0; i < c.count; ++i) {
        const double tr = c.tA[i], ts = c.tB[i];
        if (!PlainAccepted(tr) || !PlainAccepted(ts)) continue;
        if (std::fabs(tr - 1.0) <= 1e-6 && std::fabs(ts) <= 1e-6 && TraceSegFollows(1e-6, trace, &r.seg, &s.seg)) {
          continue;
        }
        if (std::fabs(tr) <= 1e-6 && std::fabs(ts - 1.0) <= 1e-6 && TraceSegEqual(&r.seg, &firstLong) &&
            TraceSegEqual(&s.seg, &lastLong)) {
          continue;
        }
        POINT3_t onR = c.point[i], onS = c.point[i];
        onR.z = TraceSegZAt(&r.seg, tr);
        onS.z = TraceSegZAt(&s.seg, ts);
        ASSERT_EQ(TraceCrossAppend(&onR, trace, r.seg.startNode, tr, r.seg.index, &onS, trace, s.seg.startNode, ts,
                                   s.seg.index, array),
                  0);
      }
    }
  }
}

enum class Spread { kClustered, kWide, kMixed, kOneFarOut, kSpiky };

// A random trace of about count segments, some of them arcs, at heights that
// vary (arcShare of the steps are arcs): a walk of short steps, points anywhere in a square (long segments
// over much of it), short steps with long jumps, or one vertex far out.
TRACE_t* RandomLongTrace(std::mt19937& random, ScopedTraces& traces, int32_t count, Spread spread,
                         double arcShare = 0.3) {
  std::uniform_real_distribution<double> anywhere(-100.0, 100.0), step(-4.0, 4.0), unit(0.0, 1.0);
  std::vector<POINT3_t> points;
  std::vector<int32_t> flags;
  POINT3_t p{anywhere(random) * 0.2, anywhere(random) * 0.2, 0};
  points.push_back(p);
  flags.push_back(0);
  for (int32_t i = 0; i < count; ++i) {
    POINT3_t q{p.x + step(random), p.y + step(random), unit(random)};
    if (spread == Spread::kWide || (spread == Spread::kMixed && unit(random) < 0.1)) {
      q = {anywhere(random), anywhere(random), unit(random)};
    }
    if (spread == Spread::kOneFarOut && i == count / 2) q.x = 1e13;
    if (spread == Spread::kSpiky) {
      // Long thin spikes about a centre: lines far longer than their spacing.
      const double angle = 6.283185307179586 * i / count, radius = i % 2 == 0 ? 5.0 : 50.0 + 40.0 * unit(random);
      q = {radius * std::cos(angle), radius * std::sin(angle), unit(random)};
    }
    if (unit(random) < arcShare && std::hypot(q.x - p.x, q.y - p.y) > 1e-3) {
      // An arc through a point off the middle of the chord.
      const double bulge = unit(random) - 0.5;
      points.push_back({(p.x + q.x) / 2 - bulge * (q.y - p.y), (p.y + q.y) / 2 + bulge * (q.x - p.x), q.z});
      flags.push_back(kArc);
    }
    points.push_back(q);
    flags.push_back(0);
    p = q;
  }
  return traces.Make(points, flags);
}

}  // namespace

// Long traces, whose walks sort the segments by place first: the same records
// in the same order, and the same answers, as the plain loops over all pairs.
TEST(TraceCollectCrossings, LongTracesGiveThePlainPairLoopsRecords) {
  std::mt19937 random(9090);
  const Spread spreads[] = {Spread::kClustered, Spread::kWide, Spread::kMixed, Spread::kOneFarOut, Spread::kSpiky};
  for (const Spread spreadA : spreads) {
    for (const Spread spreadB : spreads) {
      SCOPED_TRACE(static_cast<int>(spreadA) * 10 + static_cast<int>(spreadB));
      ScopedTraces traces;
      TRACE_t* a = RandomLongTrace(random, traces, 200, spreadA);
      TRACE_t* b = RandomLongTrace(random, traces, 120, spreadB);
      Crossings expected, found;
      PlainCollect(a, b, expected.get());
      ASSERT_EQ(TraceCollectCrossings(a, b, found.get()), 0);
      ExpectSameCrossings(found, expected);
      int32_t crosses = -1;
      ASSERT_EQ(TraceCrossesTrace(1e-14, a, b, &crosses), 0);
      EXPECT_EQ(crosses, PlainCrosses(a, b));
      // A trace far away crosses nothing, and one segment against many.
      TRACE_t* apart = traces.Make({{500, 500, 0}, {501, 500, 0}, {501, 501, 0}});
      ASSERT_EQ(TraceCrossesTrace(1e-14, a, apart, &crosses), 0);
      EXPECT_EQ(crosses, 0);
      TRACE_t* cut = traces.Make({{-20, -20, 0}, {20, 20, 0}});
      ASSERT_EQ(TraceCrossesTrace(1e-14, cut, b, &crosses), 0);
      EXPECT_EQ(crosses, PlainCrosses(cut, b));
      // b prepared once answers every trace as TraceCrossesTrace does.
      TRACECROSSREF_t* prepared = nullptr;
      ASSERT_EQ(TraceCrossRefCreate(1e-14, b, &prepared), 0);
      for (const TRACE_t* trace : {a, apart, cut}) {
        int32_t preparedCrosses = -1;
        ASSERT_EQ(TraceCrossRefTest(prepared, trace, &preparedCrosses), 0);
        EXPECT_EQ(preparedCrosses, PlainCrosses(trace, b));
      }
      TraceCrossRefFree(&prepared);
      EXPECT_EQ(prepared, nullptr);
    }
    ScopedTraces traces;
    TRACE_t* trace = RandomLongTrace(random, traces, 300, spreadA);
    Crossings expected, found;
    PlainCollectSelf(trace, expected.get());
    ASSERT_EQ(TraceCollectSelfCrossings(trace, found.get()), 0);
    EXPECT_GT(expected.count(), 0);
    ExpectSameCrossings(found, expected);
    // The test and the collection on one grid: the same records.
    Crossings foundIfAny;
    int32_t crosses = -1;
    ASSERT_EQ(TraceCollectSelfCrossingsIfAny(trace, foundIfAny.get(), &crosses), 0);
    EXPECT_EQ(crosses, 1);
    ExpectSameCrossings(foundIfAny, expected);
  }
}

// A long trace against one too short for a grid (a ring against a few walls
// or an island) is walked segment by segment without a table of its own: the
// plain loop's records in its order and its answers, from 1 to 63 segments of
// the short one, lines only or with arcs, whether the short one lies across
// the long one or beside it.
TEST(TraceCollectCrossings, LongTracesAgainstShortOnesGiveThePlainPairLoopsRecords) {
  std::mt19937 random(7171);
  const struct {
    int32_t shortCount;
    Spread spread;
    double arcShare;
  } cases[] = {{1, Spread::kWide, 0.0},       {4, Spread::kClustered, 0.0}, {6, Spread::kWide, 0.3},
               {12, Spread::kMixed, 0.5},     {40, Spread::kWide, 0.0},     {63, Spread::kClustered, 0.3},
               {20, Spread::kOneFarOut, 0.0}, {30, Spread::kSpiky, 0.2}};
  int32_t crossingCases = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortCount);
    ScopedTraces traces;
    TRACE_t* longTrace = RandomLongTrace(random, traces, 160, Spread::kMixed);
    TRACE_t* shortTrace = RandomLongTrace(random, traces, c.shortCount, c.spread, c.arcShare);
    Crossings expected, found;
    PlainCollect(longTrace, shortTrace, expected.get());
    ASSERT_EQ(TraceCollectCrossings(longTrace, shortTrace, found.get()), 0);
    ExpectSameCrossings(found, expected);
    // Shifted clear of the long one's box: no pair at all.
    TRACE_t* beside = traces.Make({{300, 0, 0}, {301, 1, 0}, {300, 2, 0}});
    Crossings none;
    ASSERT_EQ(TraceCollectCrossings(longTrace, beside, none.get()), 0);
    EXPECT_EQ(none.count(), 0);
    crossingCases += expected.count() > 0 ? 1 : 0;
    const int32_t plain = PlainCrosses(longTrace, shortTrace);
    int32_t crosses = -1, preparedCrosses = -1;
    ASSERT_EQ(TraceCrossesTrace(1e-14, longTrace, shortTrace, &crosses), 0);
    EXPECT_EQ(crosses, plain);
    TRACECROSSREF_t* prepared = nullptr;
    ASSERT_EQ(TraceCrossRefCreate(1e-14, shortTrace, &prepared), 0);
    ASSERT_EQ(TraceCrossRefTest(prepared, longTrace, &preparedCrosses), 0);
    EXPECT_EQ(preparedCrosses, plain);
    TraceCrossRefFree(&prepared);
  }
  EXPECT_GE(crossingCases, 5);
}

// A prepared short reference without a grid passes over the tested trace's
// lines beside the box of all its segments: a long trace that dips across
// one segment of a zigzag only, the first, a middle or the last, is found
// crossing it, and not when the dip stops short.
TEST(TraceCrossRefTest, ALongTraceCrossingOneSegmentOfAShortReference) {
  for (const int32_t segments : {1, 5, 63}) {
    ScopedTraces traces;
    std::vector<POINT3_t> zigzag;
    for (int32_t i = 0; i <= segments; ++i) zigzag.push_back({double(i), double(i % 2), 0});
    TRACE_t* reference = traces.Make(zigzag);
    TRACECROSSREF_t* prepared = nullptr;
    ASSERT_EQ(TraceCrossRefCreate(1e-14, reference, &prepared), 0);
    for (const int32_t crossed : {0, segments / 2, segments - 1}) {
      // The zigzag passes y = 0.5 half way along each segment.
      for (const double dipTo : {0.75, 0.25}) {  // short of it, across it
        SCOPED_TRACE(testing::Message() << segments << " " << crossed << " " << dipTo);
        // Short steps along y = 5 beside the zigzag, down and up again
        // half way along the crossed segment.
        const double middle = crossed + 0.5;
        std::vector<POINT3_t> points;
        for (double x = -50.0; x < middle; x += 0.5) points.push_back({x, 5.0, 0});
        points.insert(points.end(), {{middle, 5, 0}, {middle, dipTo, 0}, {middle, 5, 0}});
        for (double x = std::floor(middle) + 1.0; x <= 80.0; x += 0.5) points.push_back({x, 5.0, 0});
        TRACE_t* trace = traces.Make(points);
        int32_t crosses = -1;
        ASSERT_EQ(TraceCrossRefTest(prepared, trace, &crosses), 0);
        EXPECT_EQ(crosses, PlainCrosses(trace, reference));
        EXPECT_EQ(crosses, dipTo < 0.5 ? 1 : 0);
      }
    }
    TraceCrossRefFree(&prepared);
  }
}

// Loops that go out along a wave and come back along another, as the raw
// offset of an open wall goes round it: the sides cross each other many
// times. Their grids file short lines along their paths, arcs in their
// boxes and a long closing line or a large arc as wide; every query of the
// self-crossing walks is a segment of the loop itself. The records stay the
// plain loop's.
TEST(TraceCollectSelfCrossings, ThereAndBackLoopsGiveThePlainPairLoopsRecords) {
  struct Case {
    int32_t waves;       // the sides cross about twice a wave
    double closing;      // length of the straight run that closes the loop
    bool arcs;           // every third step an arc
    bool largeArc;       // the way back starts with an arc around everything
  };
  const Case cases[] = {{12, 0.0, false, false}, {12, 400.0, false, false}, {9, 0.0, true, false},
                        {20, 300.0, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waves * 1000 + c.closing + (c.arcs ? 0.5 : 0) + (c.largeArc ? 0.25 : 0));
    constexpr int32_t kSteps = 150;
    const double length = 60.0;
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    auto add = [&](double x, double y, int32_t flag) {
      points.push_back({x, y, 0});
      flags.push_back(flag);
    };
    for (int32_t i = 0; i <= kSteps; ++i) {
      const double x = length * i / kSteps;
      add(x, std::sin(6.283185307179586 * c.waves * x / length), c.arcs && i % 3 == 1 ? kArc : 0);
    }
    if (c.largeArc) add(length / 2, 80.0, kArc);
    for (int32_t i = kSteps; i >= 0; --i) {
      const double x = length * i / kSteps;
      add(x, -std::sin(6.283185307179586 * c.waves * x / length) + 0.3, 0);
    }
    if (c.closing > 0.0) {
      add(-c.closing, 0.3, 0);
      add(-c.closing, 0.0, 0);
    }
    add(0.0, 0.0, 0);
    ScopedTraces traces;
    TRACE_t* trace = traces.Make(points, flags);
    Crossings expected, found, foundIfAny;
    PlainCollectSelf(trace, expected.get());
    EXPECT_GE(expected.count(), c.waves);
    ASSERT_EQ(TraceCollectSelfCrossings(trace, found.get()), 0);
    ExpectSameCrossings(found, expected);
    int32_t crosses = -1;
    ASSERT_EQ(TraceCollectSelfCrossingsIfAny(trace, foundIfAny.get(), &crosses), 0);
    EXPECT_EQ(crosses, 1);
    ExpectSameCrossings(foundIfAny, expected);
  }
}

// Traces of a few hundred segments that follow one another, whose walks try
// runs of neighbouring segments: a chain of short steps with a curl every
// few steps, each crossing its own step a few segments on (the pairs fall at
// every place within a run and across its ends), and the raw offsets of a
// U-shaped wall's there-and-back loop, long sides whose inner corners cross
// and many short chords round the ends and outer corners. The records stay
// the plain loop's.
TEST(TraceCollectSelfCrossings, ChainsOfNeighbouringSegmentsGiveThePlainPairLoopsRecords) {
  ScopedTraces traces;
  std::vector<TRACE_t*> cases;
  for (const int32_t curlEvery : {3, 7, 16}) {
    std::vector<POINT3_t> points{{0, 0, 0}};
    double x = 0.0;
    for (int32_t step = 1; step <= 120; ++step) {
      x += 1.0;
      points.push_back({x, 0, 0});
      if (step % curlEvery != 0) continue;
      // Up, back over the step just made and down across it.
      points.push_back({x, 1, 0});
      points.push_back({x - 0.5, 1, 0});
      points.push_back({x - 0.5, -0.5, 0});
      points.push_back({x + 0.25, -0.5, 0});
      points.push_back({x + 0.25, 0, 0});
      x += 0.25;
    }
    cases.push_back(traces.Make(points));
  }
  TRACE_t* wall = traces.Make({{60, 0, 0}, {60, 40, 0}, {0, 40, 0}, {0, 0, 0}});
  TRACE_t* loop = nullptr;
  ASSERT_EQ(TraceOffsetThereAndBackLoop(wall, &loop), 0);
  traces.Add(loop);
  for (const double dist : {4.0, 12.0, 20.0, 28.0}) {
    TRACELISTNODE_t* raw = nullptr;
    ASSERT_EQ(TraceOffsetSegmentsMerged(dist, 0.005, loop, &raw), 0);
    ASSERT_NE(raw, nullptr);
    TraceListForEach(raw, [&](TRACELISTNODE_t* node) {
      cases.push_back(traces.Add(node->trace));
      node->trace = nullptr;
    });
    TraceListFree(&raw);
  }
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    TRACE_t* trace = cases[k];
    EXPECT_GT(RingCount(trace), 100);
    Crossings expected, found, foundIfAny;
    PlainCollectSelf(trace, expected.get());
    EXPECT_GT(expected.count(), 0);
    ASSERT_EQ(TraceCollectSelfCrossings(trace, found.get()), 0);
    ExpectSameCrossings(found, expected);
    int32_t crosses = -1;
    ASSERT_EQ(TraceCollectSelfCrossingsIfAny(trace, foundIfAny.get(), &crosses), 0);
    EXPECT_EQ(crosses, 1);
    ExpectSameCrossings(foundIfAny, expected);
    ASSERT_EQ(TraceSelfIntersects(trace, &crosses), 0);
    EXPECT_EQ(crosses, 1);
  }
}

// A list of long rings, some overlapping a neighbour at its rim and some
// lying along each other all round, among short polylines: the list
// collector's walks through the traces' runs give the records of the
// pairwise collector, in its order.
TEST(TraceListCollectCrossings, LongRingsGiveThePairwiseRecords) {
  std::mt19937 random(6161);
  ScopedTraces traces;
  std::vector<TRACE_t*> made = ScatteredPolylines(random, traces, 20);
  for (TRACE_t* ring : WavyRings(traces, 5, 200, 15.0)) made.push_back(ring);
  for (TRACE_t* ring : WavyRings(traces, 2, 900, 0.5)) made.push_back(ring);
  for (TRACE_t* ring : WavyRings(traces, 3, 64, 24.0)) made.push_back(ring);
  std::shuffle(made.begin(), made.end(), random);
  Crossings pairwise;
  for (size_t i = 0; i < made.size(); ++i) {
    for (size_t j = i + 1; j < made.size(); ++j) ASSERT_EQ(TraceCollectCrossings(made[i], made[j], pairwise.get()), 0);
  }
  TRACELISTNODE_t* list = TraceListFromTraces(made);
  Crossings listed;
  ASSERT_EQ(TraceListCollectCrossings(list, listed.get()), 0);
  EXPECT_GT(pairwise.count(), 0);
  ExpectSameCrossings(listed, pairwise);
  TraceListForEach(list, [](TRACELISTNODE_t* node) { node->trace = nullptr; });
  TraceListFree(&list);
}

// Long loops that overlap only at their rims (neighbouring grown islands),
// or not at all, or wholly: the grid of one loop holds only its segments
// near the other's box, and the records stay the plain loops'.
TEST(TraceCollectCrossings, LongLoopsOverlappingAtTheirRimsGiveThePlainPairLoopsRecords) {
  constexpr int32_t kSides = 200;
  auto loop = [](ScopedTraces& traces, double cx, double cy, double radius, bool arcs) {
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    for (int32_t i = 0; i <= kSides; ++i) {
      const double angle = 6.283185307179586 * (i % kSides) / kSides;
      points.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle), 0});
      // Every fourth vertex the interior of an arc.
      flags.push_back(arcs && i % 4 == 1 ? kArc : 0);
    }
    return traces.Make(points, flags);
  };
  struct Case {
    double dx, dy;  // b's centre from a's; both radius 10
    bool arcs;
  };
  const Case cases[] = {{19.5, 0, false}, {19.5, 0.3, true}, {14.0, 14.0, false}, {0.5, 0.25, true},
                        {20.0, 0, false}, {25.0, 25.0, true}, {-19.9, -1.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx * 100 + c.dy);
    ScopedTraces traces;
    TRACE_t* a = loop(traces, 0, 0, 10, c.arcs);
    TRACE_t* b = loop(traces, c.dx, c.dy, 10, !c.arcs);
    Crossings expected, found;
    PlainCollect(a, b, expected.get());
    ASSERT_EQ(TraceCollectCrossings(a, b, found.get()), 0);
    ExpectSameCrossings(found, expected);
  }
}

// Whichever allocation fails, the walks answer as with all the memory they
// want: without a segment table or a grid they only take longer. Polylines:
// crossings of arcs need memory of their own.
TEST(TraceCrossesTrace, LongTracesAnswerAlikeWhicheverAllocationFails) {
  std::mt19937 random(5151);
  ScopedTraces traces;
  TRACE_t* a = RandomLongTrace(random, traces, 300, Spread::kMixed, 0.0);
  TRACE_t* b = RandomLongTrace(random, traces, 300, Spread::kClustered, 0.0);
  Crossings expected, expectedSelf;
  PlainCollect(a, b, expected.get());
  PlainCollectSelf(a, expectedSelf.get());
  const int32_t expectedCrosses = PlainCrosses(a, b);
  int32_t expectedSelfIntersects = -1;
  ASSERT_EQ(TraceSelfIntersects(a, &expectedSelfIntersects), 0);
  for (int64_t n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    // Room for every record: a growing array would take allocations too.
    auto roomyArray = [] {
      ArrayPtr array;
      EXPECT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 10000, 10000, OwnedOut(array)), 0);
      return array;
    };
    const auto holdFound = roomyArray(), holdFoundSelf = roomyArray(), holdFoundIfAny = roomyArray();
    ARRAY_t* found = holdFound.get();
    ARRAY_t* foundSelf = holdFoundSelf.get();
    ARRAY_t* foundIfAny = holdFoundIfAny.get();
    ASSERT_TRUE(found && foundSelf && foundIfAny);
    int32_t crosses = -1, crossesSelf = -1, crossesIfAny = -1;
    AllocFailAt(n);
    EXPECT_EQ(TraceCrossesTrace(1e-14, a, b, &crosses), 0);
    AllocFailAt(n);
    EXPECT_EQ(TraceCollectCrossings(a, b, found), 0);
    AllocFailAt(n);
    EXPECT_EQ(TraceCollectSelfCrossings(a, foundSelf), 0);
    AllocFailAt(n);
    EXPECT_EQ(TraceSelfIntersects(a, &crossesSelf), 0);
    AllocFailAt(n);
    EXPECT_EQ(TraceCollectSelfCrossingsIfAny(a, foundIfAny, &crossesIfAny), 0);
    AllocFailAt(0);
    EXPECT_EQ(crosses, expectedCrosses);
    EXPECT_EQ(crossesSelf, expectedSelfIntersects);
    EXPECT_EQ(crossesIfAny, expectedSelfIntersects);
    ASSERT_EQ(foundIfAny->count, expectedSelfIntersects == 1 ? expectedSelf.count() : 0);
    ASSERT_EQ(found->count, expected.count());
    ASSERT_EQ(foundSelf->count, expectedSelf.count());
    for (int32_t i = 0; i < expected.count(); ++i) {
      EXPECT_TRUE(SameHit(static_cast<const TRACECROSS_t*>(found->data)[i].hitA, expected[i].hitA)) << i;
      EXPECT_TRUE(SameHit(static_cast<const TRACECROSS_t*>(found->data)[i].hitB, expected[i].hitB)) << i;
    }
    for (int32_t i = 0; i < expectedSelf.count(); ++i) {
      EXPECT_TRUE(SameHit(static_cast<const TRACECROSS_t*>(foundSelf->data)[i].hitA, expectedSelf[i].hitA)) << i;
    }
    for (int32_t i = 0; i < foundIfAny->count; ++i) {
      EXPECT_TRUE(SameHit(static_cast<const TRACECROSS_t*>(foundIfAny->data)[i].hitA, expectedSelf[i].hitA)) << i;
    }
  }
}

namespace {

// A closed staircase on the integer grid: level and upright edges, every
// vertex at whole coordinates, steps of 1 from (0, 0) up to (n, n), back
// along the top and down the left side.
TRACE_t* Staircase(ScopedTraces& traces, int32_t steps) {
  std::vector<POINT3_t> points{{0, 0, 0}};
  for (int32_t i = 0; i < steps; ++i) {
    points.push_back({double(i + 1), double(i), 0});
    points.push_back({double(i + 1), double(i + 1), 0});
  }
  points.push_back({0, double(steps), 0});
  points.push_back({0, 0, 0});
  return traces.Make(points);
}

}  // namespace

// Lines and traces collected against a prepared set give, member by member,
// the plain pair loop's records: lines through vertices, along level and
// upright edges, along the set's own segments, arcs, members far apart.
TEST(TraceCrossSetCollect, GivesEachMembersRecordsInTurn) {
  std::mt19937 random(8811);
  ScopedTraces traces;
  std::vector<TRACE_t*> members = {Staircase(traces, 60),
                                   RandomLongTrace(random, traces, 100, Spread::kWide),
                                   RandomLongTrace(random, traces, 120, Spread::kSpiky, 0.0),
                                   RandomLongTrace(random, traces, 100, Spread::kClustered, 0.5),
                                   nullptr,
                                   traces.Make({{2, 0.5, 0}, {3, 0.5, 0}, {3, 7, 0}}),
                                   traces.Make({{900, 900, 0}, {901, 901, 0}})};
  // Runs of parallel lines (the set files its members for a run):
  // level and upright ones through the staircase's vertices and along its
  // edges, diagonal ones through grid points, one direction after another.
  std::vector<TRACE_t*> queries;
  for (int32_t k = -1; k <= 61; k += 4) queries.push_back(traces.Make({{-5, double(k), 0}, {65, double(k), 0}}));
  for (int32_t k = -1; k <= 61; k += 4) queries.push_back(traces.Make({{double(k), 65, 0}, {double(k), -5, 0}}));
  for (int32_t k = -1; k <= 61; k += 4) {
    queries.push_back(traces.Make({{-5, double(k) - 5, 0}, {65, double(k) + 65, 0}}));
  }
  queries.push_back(traces.Make({{0, 0, 0}, {60, 60, 0}, {0, 60, 0}}));  // along the staircase's diagonal
  std::uniform_real_distribution<double> anywhere(-100.0, 100.0);
  for (int32_t i = 0; i < 20; ++i) {
    queries.push_back(traces.Make({{anywhere(random), anywhere(random), 0}, {anywhere(random), anywhere(random), 0}}));
  }
  queries.push_back(RandomLongTrace(random, traces, 30, Spread::kClustered));
  queries.push_back(RandomLongTrace(random, traces, 20, Spread::kWide));
  queries.push_back(traces.Make({{5, 5, 0}}));
  TRACECROSSSET_t* set = nullptr;
  ASSERT_EQ(TraceCrossSetCreate(members.data(), static_cast<int32_t>(members.size()), &set), 0);
  for (size_t q = 0; q < queries.size(); ++q) {
    SCOPED_TRACE(q);
    Crossings expected, found;
    for (TRACE_t* member : members) {
      if (member != nullptr) PlainCollect(queries[q], member, expected.get());
    }
    ASSERT_EQ(TraceCrossSetCollect(set, queries[q], found.get()), 0);
    ExpectSameCrossings(found, expected);
  }
  Crossings none;
  EXPECT_EQ(TraceCrossSetCollect(set, nullptr, none.get()), 0);
  EXPECT_EQ(none.count(), 0);
  TraceCrossSetFree(&set);
  EXPECT_EQ(set, nullptr);
  TraceCrossSetFree(&set);
}

// A run of lines collected at once gives each line the plain pair loop's
// records, in its own stretch: parallel runs level, upright and slanted
// through the staircase's vertices and along its edges (swept), and runs
// that are not all parallel single lines (taken one by one).
TEST(TraceCrossSetCollectLines, GivesEachLineThePlainRecords) {
  std::mt19937 random(8812);
  ScopedTraces traces;
  std::vector<TRACE_t*> members = {Staircase(traces, 40),
                                   RandomLongTrace(random, traces, 60, Spread::kWide),
                                   nullptr,
                                   RandomLongTrace(random, traces, 50, Spread::kClustered, 0.5),
                                   traces.Make({{2, 0.5, 0}, {3, 0.5, 0}, {3, 7, 0}})};
  auto run = [&](double x0, double y0, double x1, double y1, double dx, double dy, int32_t count) {
    std::vector<TRACE_t*> lines;
    for (int32_t k = 0; k < count; ++k) {
      lines.push_back(traces.Make({{x0 + k * dx, y0 + k * dy, 0}, {x1 + k * dx, y1 + k * dy, 0}}));
    }
    return lines;
  };
  std::vector<std::vector<TRACE_t*>> runs = {
      run(-5, -1, 45, -1, 0, 2, 22),         // level, through stairs' vertices and along their edges
      run(45, 40.5, -5, 40.5, 0, -1.5, 28),  // level the other way, between and through vertices
      run(-1, 45, -1, -5, 2, 0, 22),         // upright
      run(-5, -45, 45, 5, 0, 4, 23),         // slanted through grid points
      run(-3.3, -60, 0.7, 60, 3.8, 0, 20),   // steep
  };
  std::vector<TRACE_t*> mixed = run(-5, 3, 45, 3, 0, 1, 5);
  mixed.push_back(traces.Make({{-5, 0, 0}, {45, 40, 0}}));
  mixed.push_back(traces.Make({{0, 0, 0}, {20, 20, 0}, {0, 20, 0}}));
  mixed.push_back(nullptr);
  runs.push_back(mixed);
  for (size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    TRACECROSSSET_t* set = nullptr;
    ASSERT_EQ(TraceCrossSetCreate(members.data(), static_cast<int32_t>(members.size()), &set), 0);
    const std::vector<TRACE_t*>& lines = runs[r];
    // Records the caller holds already stay ahead of the run's, untouched.
    Crossings found;
    const auto held = static_cast<int32_t>(r % 3);
    TRACECROSS_t mark{};
    for (int32_t i = 0; i < held; ++i) {
      mark.kind = 100 + i;
      ASSERT_EQ(ArrayAppend(&mark, found.get()), 0);
    }
    std::vector<int32_t> starts(lines.size() + 1, -1);
    ASSERT_EQ(TraceCrossSetCollectLines(set, lines.data(), static_cast<int32_t>(lines.size()), found.get(),
                                        starts.data()),
              0);
    TraceCrossSetFree(&set);
    for (int32_t i = 0; i < held; ++i) EXPECT_EQ(found[i].kind, 100 + i);
    EXPECT_EQ(starts.front(), held);
    EXPECT_EQ(starts.back(), found.count());
    int32_t crossed = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
      SCOPED_TRACE(k);
      Crossings expected, own;
      for (TRACE_t* member : members) {
        if (member != nullptr && lines[k] != nullptr) PlainCollect(lines[k], member, expected.get());
      }
      for (int32_t i = starts[k]; i < starts[k + 1]; ++i) ASSERT_EQ(ArrayAppend(&found[i], own.get()), 0);
      ExpectSameCrossings(own, expected);
      crossed += expected.count() > 0 ? 1 : 0;
    }
    EXPECT_GT(crossed, 2);
  }
  TRACECROSSSET_t* set = nullptr;
  ASSERT_EQ(TraceCrossSetCreate(members.data(), static_cast<int32_t>(members.size()), &set), 0);
  Crossings found;
  int32_t starts[2] = {-1, -1};
  EXPECT_EQ(TraceCrossSetCollectLines(set, nullptr, 0, found.get(), starts), 0);
  EXPECT_EQ(starts[0], 0);
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceCrossSetCollectLines(nullptr, runs[0].data(), 1, found.get(), starts), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceCrossSetCollectLines(set, nullptr, 1, found.get(), starts), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceCrossSetCollectLines(set, runs[0].data(), -1, found.get(), starts), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceCrossSetCollectLines(set, runs[0].data(), 1, nullptr, starts), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceCrossSetCollectLines(set, runs[0].data(), 1, found.get(), nullptr), ERR_BAD_ARGUMENT);
  }
  TraceCrossSetFree(&set);
}

TEST(TraceCrossSetCollect, BadInputAndMemory) {
  ScopedTraces traces;
  TRACE_t* members[] = {traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 0, 0}})};
  TRACE_t* line = traces.Make({{-1, 1, 0}, {11, 1, 0}});
  Crossings found;
  TRACECROSSSET_t* set = nullptr;
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceCrossSetCreate(nullptr, 1, &set), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceCrossSetCreate(members, -1, &set), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceCrossSetCreate(members, 1, nullptr), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceCrossSetCollect(nullptr, line, found.get()), ERR_BAD_ARGUMENT);
  }
  EXPECT_EQ(TraceCrossSetCreate(nullptr, 0, &set), 0);
  ASSERT_EQ(TraceCrossSetCollect(set, line, found.get()), 0);
  EXPECT_EQ(found.count(), 0);
  TraceCrossSetFree(&set);
  AllocHookGuard guard;
  for (int64_t failAt = 1;; ++failAt) {
    ScopedErrorRecorder errors;
    AllocFailAt(failAt);
    const int32_t result = TraceCrossSetCreate(members, 1, &set);
    const bool faulted = AllocCount() >= failAt;
    AllocFailAt(0);
    if (!faulted) {
      ASSERT_EQ(result, 0);
      break;
    }
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(set, nullptr);
  }
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceCrossSetCollect(set, line, nullptr), ERR_BAD_ARGUMENT);
  }
  ASSERT_EQ(TraceCrossSetCollect(set, line, found.get()), 0);
  EXPECT_EQ(found.count(), 2);
  TraceCrossSetFree(&set);
}
