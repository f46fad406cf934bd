/*
 * Feeds lists of points to a point projector and checks the tool positions it hands back. Source
 * and NextPoint supply the points, Sink and Collect gather the positions, and PointProjection ties
 * both to one context and projector. Each Run replaces the source and the sink, so one projector
 * serves many cases. The tests cover how points pair into segments, the flag that lifts tips onto
 * the source line, a failing sink and bad arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "error_recorder.h"
#include "proj.h"
#include "proj_fixture.h"
#include "tpos.h"

namespace {

constexpr double kInside = 0.01;
constexpr double kOutside = 0.03;
// Half the band between the two tolerances, (0.03 - 0.01) / 2 = 0.01. Tips over a flat part are
// expected this far above it, at z 1.01 over a part at z 1.
constexpr double kGrowth = (kOutside - kInside) / 2;

struct SourcePoint {
  POINT3_t point;
  int32_t flag;
};

struct Source {
  std::vector<SourcePoint> points;
  size_t next = 0;
};

// Returns 1 only while more points follow, so the last point arrives together with 0. An empty
// source also returns 0 but leaves point and flag unwritten.
int32_t NextPoint(void* object, POINT3_t* point, int32_t* flag) {
  auto* source = static_cast<Source*>(object);
  if (source->next >= source->points.size()) return 0;
  *point = source->points[source->next].point;
  *flag = source->points[source->next].flag;
  ++source->next;
  return source->next < source->points.size() ? 1 : 0;
}

struct Sink {
  std::vector<TOOLPOS_t> positions;
  int32_t failWith = 0;
};

// Stores the position before it returns failWith, so a run that fails at once still leaves one
// position in the sink.
int32_t Collect(void* object, TOOLPOS_t* position) {
  auto* sink = static_cast<Sink*>(object);
  sink->positions.push_back(*position);
  return sink->failWith;
}

// A context on a part and a point projector into a sink.
class PointProjection {
 public:
  explicit PointProjection(GEOM_t* part) {
    MillHolder ball(BallSpec(6));
    EXPECT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), part, &context_), 0);
    // The projector gets the address of sink_, which is why Run assigns to that member in place
    // and the class can't be copied. The source is null here and must be set before a run.
    EXPECT_EQ(ProjPointProjectorCreate(context_, nullptr, NextPoint, &sink_, Collect, &projector_), 0);
  }
  ~PointProjection() {
    // The projector goes first, as it was created on the context.
    ProjPointProjectorFree(&projector_);
    EXPECT_EQ(projector_, nullptr);
    ProjMachCtxFree(&context_);
  }
  PointProjection(const PointProjection&) = delete;
  PointProjection& operator=(const PointProjection&) = delete;

  // Runs over the points; the sink's positions.
  int32_t Run(const std::vector<SourcePoint>& points, int32_t failWith = 0) {
    source_ = Source{points};
    sink_ = Sink{{}, failWith};
    EXPECT_EQ(ProjPointProjectorSetSource(&source_, NextPoint, projector_), 0);
    return ProjPointProjectorRun(projector_);
  }
  const std::vector<TOOLPOS_t>& Positions() const { return sink_.positions; }

 private:
  MACHCTX_t* context_ = nullptr;
  POINTPROJECTOR_t* projector_ = nullptr;
  Source source_;
  Sink sink_;
};

// Leaves z out. A coordinate that isn't a number compares as different, since the distance is then
// NaN.
bool SameXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(a.x - b.x, a.y - b.y) < 1e-9; }

TEST(PointProjector, SegmentsBetweenConsecutivePoints) {
  ProjPart part({FlatTriangles(8, 20, 1)});
  PointProjection projection(part.get());
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<SourcePoint> points;
    // The segments expected, as pairs of points.
    std::vector<std::pair<POINT3_t, POINT3_t>> segments;
  };
  // A point that is NaN or within 1e-6 of the one before is dropped and its neighbours are joined:
  // -5, NaN, 5 gives the single segment -5 to 5.
  const std::vector<Case> cases = {
      {"no point", {}, {}},
      {"one point", {{{1, 1, 0}, 0}}, {}},
      {"two points", {{{-5, 0, 0}, 0}, {{5, 0, 0}, 0}}, {{{-5, 0, 0}, {5, 0, 0}}}},
      {"second within 1e-6", {{{-5, 0, 0}, 0}, {{-5 + 5e-7, 0, 0}, 0}, {{5, 1, 0}, 0}}, {{{-5, 0, 0}, {5, 1, 0}}}},
      {"shared point twice",
       {{{-5, 0, 0}, 0}, {{0, 0, 0}, 0}, {{0, 5, 0}, 0}},
       {{{-5, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 5, 0}}}},
      {"middle not a number",
       {{{-5, 0, 0}, 0}, {{nan, 0, 0}, 0}, {{5, 0, 0}, 0}},
       {{{-5, 0, 0}, {5, 0, 0}}}},
      {"first not a number", {{{nan, nan, nan}, 0}, {{-5, 0, 0}, 0}, {{5, 0, 0}, 0}}, {{{-5, 0, 0}, {5, 0, 0}}}},
      {"only not a number", {{{nan, 0, 0}, 0}, {{0, nan, 0}, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(projection.Run(c.points), 0);
    const std::vector<TOOLPOS_t>& positions = projection.Positions();
    if (c.segments.empty()) {
      EXPECT_TRUE(positions.empty());
      continue;
    }
    // Split the positions where a segment starts again at its own start.
    size_t k = 0;
    // Each segment must begin at its start and is walked to its end. A shared point therefore has
    // to appear twice: for (-5,0), (0,0), (0,5) the walk passes the first (0,0) as an end and
    // needs another as the next start.
    for (const auto& [from, to] : c.segments) {
      ASSERT_LT(k, positions.size());
      EXPECT_TRUE(SameXY(positions[k].query, from));
      while (k < positions.size() && !SameXY(positions[k].query, to)) ++k;
      ASSERT_LT(k, positions.size());
      ++k;
    }
    // Positions left over would mean an extra segment.
    EXPECT_EQ(k, positions.size());
    for (const TOOLPOS_t& p : positions) EXPECT_NEAR(p.tip.z, 1 + kGrowth, 1e-9);
  }
}

TEST(PointProjector, FlaggedPointsKeepTipsOnTheSourceLine) {
  ProjPart part({FlatTriangles(8, 20, 0)});
  PointProjection projection(part.get());
  for (const int32_t flag : {0, 1}) {
    SCOPED_TRACE(flag);
    ASSERT_EQ(projection.Run({{{-6, 0, 5}, flag}, {{6, 0, 7}, flag}}), 0);
    const std::vector<TOOLPOS_t>& positions = projection.Positions();
    ASSERT_GE(positions.size(), 2u);
    for (const TOOLPOS_t& p : positions) {
      // Height of the source line at the tip's x, from 5 at x -6 to 7 at x 6; at x 0 it is 6.
      const double line = 5 + (p.tip.x + 6) / 12 * 2;
      EXPECT_NEAR(p.tip.z, flag != 0 ? line : kGrowth, 1e-9) << p.tip.x;
    }
  }
  // One flag alone raises nothing.
  ASSERT_EQ(projection.Run({{{-6, 0, 5}, 1}, {{6, 0, 7}, 0}}), 0);
  for (const TOOLPOS_t& p : projection.Positions()) EXPECT_NEAR(p.tip.z, kGrowth, 1e-9);
}

TEST(PointProjector, SinkFailureEndsTheRun) {
  ProjPart part({FlatTriangles(8, 20, 0)});
  PointProjection projection(part.get());
  ScopedErrorRecorder errors;
  // The sink's own code comes back from the run and is the first one recorded. The remaining
  // points add no positions.
  EXPECT_EQ(projection.Run({{{-6, 0, 0}, 0}, {{6, 0, 0}, 0}, {{6, 6, 0}, 0}}, -33), -33);
  EXPECT_EQ(projection.Positions().size(), 1u);
  EXPECT_EQ(errors.Codes().front(), -33);
}

TEST(PointProjector, BadArguments) {
  ProjPart part({FlatTriangles(2, 10, 0)});
  ScopedErrorRecorder errors;
  POINTPROJECTOR_t* projector = nullptr;
  // A null argument gives -2 without an error being recorded, unlike the sink failure, and leaves
  // the projector pointer null.
  EXPECT_EQ(ProjPointProjectorCreate(nullptr, nullptr, NextPoint, nullptr, Collect, &projector), -2);
  EXPECT_EQ(projector, nullptr);
  EXPECT_EQ(ProjPointProjectorRun(nullptr), -2);
  EXPECT_EQ(ProjPointProjectorSetSource(nullptr, NextPoint, nullptr), -2);
  EXPECT_TRUE(errors.Codes().empty());
  // Freeing must accept both a pointer that holds null and a null pointer.
  ProjPointProjectorFree(&projector);
  ProjPointProjectorFree(nullptr);
}

}  // namespace
