// The axis projector over a tessellated cylinder lying along X with the
// rotary axis on its axis: radial and carried axes, the collider and the
// grid positioning, the refined drop along a segment, the frame-based
// projection through a temporary three-axis context, the point-source
// wrapper's three runs, and bad input.
#include "projaxis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "array.h"
#include "error_recorder.h"
#include "geom.h"
#include "grid.h"
#include "mesh_fixture.h"
#include "progress_monitor_fixture.h"
#include "proj_fixture.h"

namespace {

// The tool grows by half the difference of these two plus the stock allowance. Without an
// allowance that is (0.03 - 0.01) / 2 = 0.01, so a ball of diameter 6 is positioned as one of
// radius 3.01.
constexpr double kInside = 0.01;
constexpr double kOutside = 0.03;
constexpr double kRadius = 10;
constexpr int32_t kFacets = 64;
// The corners of the tessellation lie at kRadius and the middle of a facet lies nearer to the
// axis, at 10 * cos(pi / 64) = 9.98795. A tool resting on the part is therefore expected between
// 9.988 and 10 from the axis, a band of about 0.012 that the tolerances of 1e-5 below can tell
// apart.
const double kFacetDistance = kRadius * std::cos(std::numbers::pi / kFacets);
const POINT3_t kOrigin{0, 0, 0};
const POINT3_t kAlongX{1, 0, 0};

// A cylinder of kFacets facets along X, facet k centred at the angle 2 pi (k + 1) / n.
std::vector<Triangle> Cylinder(double half, int32_t rings) {
  std::vector<Triangle> triangles;
  const auto at = [&](int32_t k, double x) {
    // The half step puts a facet's corners at k + 0.5 and k + 1.5 steps, so its centre falls on a
    // whole step. With 64 facets, centres then lie exactly on +Y, +Z, -Y and -Z, and a tool coming
    // from one of those sides meets a flat face and not a ridge.
    const double angle = 2 * std::numbers::pi * (k + 0.5) / kFacets;
    return POINT3_t{x, kRadius * std::cos(angle), kRadius * std::sin(angle)};
  };
  for (int32_t i = 0; i < rings; ++i) {
    const double x0 = -half + 2 * half * i / rings, x1 = -half + 2 * half * (i + 1) / rings;
    for (int32_t k = 0; k < kFacets; ++k) {
      // The order of the corners, round the angle first and then towards +X, makes the normals
      // point away from the axis: at angle 0 the edges run along +Z and then +X, and Z x X is +Y.
      // Swapping two corners would turn the surface inside out.
      triangles.push_back({at(k, x0), at(k + 1, x0), at(k + 1, x1)});
      triangles.push_back({at(k, x0), at(k + 1, x1), at(k, x1)});
    }
  }
  return triangles;
}

// The radial direction at the angle about X.
POINT3_t Radial(double angle) { return {0, std::cos(angle), std::sin(angle)}; }
// Facet 15 gives 2 pi * 16 / 64, a quarter turn, which is the top facet facing +Z; facet 63 comes
// round to +Y.
double FacetCentre(int32_t k) { return 2 * std::numbers::pi * (k + 1) / kFacets; }
// Holds for a rotary axis that is the X axis through the origin, as the fixture's default is; x
// does not enter.
double FromRotaryAxis(const POINT3_t& p) { return std::hypot(p.y, p.z); }

// A part, a multi-axis context on it (mode 1) with a ball of the diameter
// grown as ProjMachCtxUpdate grows it, and axis projectors into an array.
class AxisFixture {
 public:
  // The checks in this constructor are EXPECT and not ASSERT because a fatal assertion returns
  // from its function, which a constructor does not allow. A failed setup therefore shows up here
  // first and again in the test that goes on to use the fixture.
  explicit AxisFixture(double allowance = 0, double ballDiameter = 6, int32_t contextMode = 1)
      : part_({Cylinder(20, 8)}) {
    // The holder goes out of scope at the end of the constructor while the tests go on reading
    // context_->tool. This works because the context is given the caller's tool to grow a tool of
    // its own from, and does not keep this one.
    MillHolder ball(BallSpec(ballDiameter));
    EXPECT_EQ(ProjMachCtxUpdate(nullptr, contextMode, kInside, kOutside, allowance, ball.get(), part_.get(),
                                &context_),
              0);
    EXPECT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 100, 100, &positions_), 0);
  }
  // Order matters: the projectors were made on the context and the array, so they go first. The
  // part is a member and is destroyed after this body, so it outlives the context that points to
  // it.
  ~AxisFixture() {
    for (AXISPROJECTOR_t*& projector : projectors_) AxisProjectorFree(&projector);
    ArrayFree(positions_);
    ProjMachCtxFree(&context_);
  }
  AxisFixture(const AxisFixture&) = delete;
  AxisFixture& operator=(const AxisFixture&) = delete;

  // Projectors made by one fixture share its context and append to the same array, so a test that
  // computes with several of them, or several times, must tell the results apart itself. The
  // fixture keeps the pointer and frees it; a test must not.
  AXISPROJECTOR_t* Projector(int32_t mode, const POINT3_t& rotaryDirection = kAlongX) {
    AXISPROJECTOR_t* made = nullptr;
    EXPECT_EQ(AxisProjectorCreate(mode, &kOrigin, &rotaryDirection, context_, positions_, ProjAppendToolPos, &made),
              0);
    projectors_.push_back(made);
    return made;
  }
  MACHCTX_t* Context() const { return context_; }
  GEOM_t* Part() const { return part_.get(); }
  // Returns a copy, so the result stays valid when a later run appends to the array or clears it.
  // An empty array gives an empty vector.
  std::vector<TOOLPOS_t> Positions() const {
    const auto* records = static_cast<const TOOLPOS_t*>(positions_->data);
    return std::vector<TOOLPOS_t>(records, records + positions_->count);
  }
  // The distance by which a reported tip stands off the surface. The tests subtract it from a tip
  // before they compare with the part's own dimensions.
  double Growth() const { return context_->tool->offsetAllowance; }

 private:
  ProjPart part_;
  MACHCTX_t* context_ = nullptr;
  ARRAY_t* positions_ = nullptr;
  std::vector<AXISPROJECTOR_t*> projectors_;
};

// With a radial projector the axis passed in does not matter, since it is derived from the query
// and written back; mode 1 takes the axis as given, so there the default of zero length would
// fail. A miss also returns status 0, so callers must look at TPOS_FOUND before they use the tip.
TOOLPOS_t At(AXISPROJECTOR_t* projector, const POINT3_t& query, const POINT3_t& axis = {0, 0, 0}) {
  TOOLPOS_t position{};
  position.query = query;
  position.axis = axis;
  EXPECT_EQ(AxisProjToolAtQuery(projector, &position), 0);
  return position;
}

TEST(AxisProjectorTest, RadialToolStandsOnTheFacets) {
  AxisFixture fixture;
  AXISPROJECTOR_t* radial = fixture.Projector(AXISPROJ_RADIAL);
  // Steps of 7 visit ten facets all round the tube, from facet 0 to facet 63, and so both sides of
  // the seam where the angles wrap.
  for (int32_t k = 0; k < kFacets; k += 7) {
    // A shift of 0.4 facets is 2.25 degrees and stays short of the ridge at half a facet. There
    // the ball of radius 3.01 already rests on that ridge and not on the face, and the distance
    // comes out at about 9.998, which is why the shifted case checks a band and not one value.
    for (const double shift : {0.0, 0.4}) {
      const double angle = FacetCentre(k) + shift * 2 * std::numbers::pi / kFacets;
      const POINT3_t query = MathAdd(POINT3_t{2.5, 0, 0}, MathScale(Radial(angle), 25));
      const TOOLPOS_t at = At(radial, query);
      ASSERT_NE(at.flags & TPOS_FOUND, 0) << k;
      EXPECT_EQ(at.positionClass, 1);
      EXPECT_NEAR(MathDistance(at.axis, Radial(angle)), 0, 1e-12);
      const double distance = FromRotaryAxis(at.tip) - fixture.Growth();
      if (shift == 0) {
        EXPECT_NEAR(distance, kFacetDistance, 1e-5) << k;
        EXPECT_NEAR(MathDot(at.normal, Radial(angle)), 1, 1e-6) << k;
      } else {
        EXPECT_GE(distance, kFacetDistance - 1e-5) << k;
        EXPECT_LE(distance, kRadius + 1e-5) << k;
      }
      EXPECT_NEAR(at.tip.x, 2.5, 1e-9);
    }
  }
}

// A point on the rotary axis has no radial direction, so Z stands in for it. The axis is compared
// exactly because it is a fixed fallback and not the result of normalizing a tiny vector, and the
// drop along it then ends on the top facet.
TEST(AxisProjectorTest, QueryOnTheRotaryAxisUsesZ) {
  AxisFixture fixture;
  AXISPROJECTOR_t* radial = fixture.Projector(AXISPROJ_RADIAL);
  const TOOLPOS_t at = At(radial, {5, 0, 0});
  EXPECT_EQ(at.axis.x, 0);
  EXPECT_EQ(at.axis.y, 0);
  EXPECT_EQ(at.axis.z, 1);
  ASSERT_NE(at.flags & TPOS_FOUND, 0);
  EXPECT_NEAR(at.tip.z - fixture.Growth(), kFacetDistance, 1e-5);
}

TEST(AxisProjectorTest, CarriedAxes) {
  AxisFixture fixture;
  // Mode 1 takes the tool axis from the position passed in, where the radial mode computes it.
  AXISPROJECTOR_t* carried = fixture.Projector(1);
  // Straight down onto the top facet, from a point off the radial line.
  const TOOLPOS_t top = At(carried, {3, 0, 30}, {0, 0, 1});
  ASSERT_NE(top.flags & TPOS_FOUND, 0);
  EXPECT_NEAR(top.tip.z - fixture.Growth(), kFacetDistance, 1e-5);
  EXPECT_EQ(top.axis.z, 1);
  // Along the rotary axis itself, either way: the ball (radius 3.01, its
  // axis 1.5 below the rim's top) meets the tube's rim at x = +-20 from
  // outside, its tip about 2.6 - 3.01 short of the rim.
  for (const double way : {1.0, -1.0}) {
    const TOOLPOS_t rim = At(carried, {0, 0, 8.5}, {way, 0, 0});
    ASSERT_NE(rim.flags & TPOS_FOUND, 0) << way;
    // Multiplying by the way folds both directions onto the +X rim. The rim's top facet is 9.988 -
    // 8.5 = 1.488 above the ball's axis, so the ball's centre stops sqrt(3.01^2 - 1.488^2) = 2.617
    // beyond x = 20, and the tip comes back inside the tube.
    EXPECT_NEAR(rim.tip.x * way, 19.61, 0.02) << way;
    EXPECT_NEAR(rim.tip.z, 8.5, 1e-9);
    EXPECT_EQ(rim.kind, TPOS_ON_EDGE);
  }
}

TEST(AxisProjectorTest, AMissedEnclosingSphereIsNoContact) {
  AxisFixture fixture;
  AXISPROJECTOR_t* carried = fixture.Projector(1);
  TOOLPOS_t position{};
  // The line along X through this query passes 141 from the rotary axis, while the whole part lies
  // within sqrt(20^2 + 10^2) = 22.4 of the origin, so the tool cannot reach it.
  position.query = POINT3_t{0, 100, 100};
  position.axis = kAlongX;
  // The flag and the tip are filled in beforehand to see what a miss does to them: it must clear a
  // stale TPOS_FOUND, or a reused record would pass for a contact, and it leaves the old tip
  // alone.
  position.flags = TPOS_FOUND;
  position.tip = POINT3_t{1, 2, 3};
  ASSERT_EQ(AxisProjToolAtQuery(carried, &position), 0);
  EXPECT_EQ(position.flags & TPOS_FOUND, 0);
  EXPECT_EQ(position.tip.z, 3);
}

// The offset grid of the context, here a grid of the part's triangles,
// gives the positions of the collider.
TEST(AxisProjectorTest, GridPositioningEqualsColliderPositioning) {
  AxisFixture fixture;
  BOX_t box = fixture.Part()->box;
  // A context of mode 1 is built with a collider and without an offset grid, so the test puts one
  // in. Without it the grid query returns -2, as BadInput shows.
  ASSERT_EQ(GridBuild(GRID_ITEM_TRIANGLE, fixture.Part(), &box, 2, &fixture.Context()->offsetGrid), 0);
  AXISPROJECTOR_t* radial = fixture.Projector(AXISPROJ_RADIAL);
  for (const double angle : {0.1, 1.0, 1.5707963267948966, 2.9, 4.4}) {
    const POINT3_t query = MathAdd(POINT3_t{-4, 0, 0}, MathScale(Radial(angle), 18));
    const TOOLPOS_t byCollider = At(radial, query);
    TOOLPOS_t byGrid{};
    byGrid.query = query;
    ASSERT_EQ(AxisProjToolAtQueryGrid(radial, &byGrid), 0);
    ASSERT_NE(byCollider.flags & TPOS_FOUND, 0);
    ASSERT_NE(byGrid.flags & TPOS_FOUND, 0) << angle;
    // Both queries use the same triangles and the same grown tool, so they may differ by rounding
    // only; a cell left out of the grid search would show as a lower tip or a miss.
    EXPECT_NEAR(MathDistance(byGrid.tip, byCollider.tip), 0, 1e-9) << angle;
    EXPECT_NEAR(MathDistance(byGrid.axis, byCollider.axis), 0, 1e-12) << angle;
  }
}

// Along the top and across the angles: every position touches, its tip on
// its radial line between the facets' distance and the radius.
TEST(AxisProjectorTest, ComputeAlongASegmentStaysOnTheSurface) {
  AxisFixture fixture;
  AXISPROJECTOR_t* radial = fixture.Projector(AXISPROJ_RADIAL);
  struct Segment {
    POINT3_t start, end;
  };
  // The first segment keeps one radial direction, the second turns from +Y to +Z while it moves
  // along X, and the third turns from +Z to just above -Y. Their straight lines stay outside the
  // cylinder; the second comes nearest to the axis halfway, at 30 / sqrt(2) = 21.2.
  const Segment segments[] = {{{-15, 0, 30}, {15, 0, 30}}, {{-2, 30, 0}, {6, 0, 30}}, {{0, 0, 24}, {0, -24, 1}}};
  for (const Segment& s : segments) {
    // No axes are given for the two ends because the radial mode derives them from the queries.
    ASSERT_EQ(AxisProjectorSetSegment(&s.start, nullptr, &s.end, nullptr, radial), 0);
    ASSERT_EQ(AxisProjectorCompute(radial), 0);
    const std::vector<TOOLPOS_t> positions = fixture.Positions();
    ASSERT_GE(positions.size(), 3u);
    EXPECT_EQ(MathDistance(positions.front().query, s.start), 0);
    EXPECT_NEAR(MathDistance(positions.back().query, s.end), 0, 1e-12);
    for (const TOOLPOS_t& p : positions) {
      ASSERT_NE(p.flags & TPOS_FOUND, 0);
      const double distance = FromRotaryAxis(p.tip) - fixture.Growth();
      EXPECT_GE(distance, kFacetDistance - 1e-5);
      EXPECT_LE(distance, kRadius + 1e-5);
      // The tip lies on the radial line of its query.
      const POINT3_t foot{p.query.x, 0, 0};
      // As the axis has unit length, the length of this cross product is the distance of the tip
      // from the line through the foot along the axis.
      EXPECT_NEAR(MathLength(MathCross(MathSub(p.tip, foot), p.axis)), 0, 1e-9);
    }
    // Coarse steps about the tool radius, refined where the tip path bends.
    for (size_t k = 1; k < positions.size(); ++k) {
      // Refinement may add positions but must not leave a gap wider than the grown radius of 3.01.
      // The first segment is 30 long, so it needs at least ten steps.
      EXPECT_LE(MathDistance(positions[k - 1].query, positions[k].query), fixture.Context()->tool->radius + 1e-9);
    }
    (void)ArrayClear(static_cast<ARRAY_t*>(radial->output));
  }
}

// The refinement test on hand-made positions over a rotary axis along X:
// three touching positions at x = 0, 1, 2, with tips at the radius given.
TEST(AxisProjectorTest, RefinementTable) {
  AxisFixture fixture;
  AXISPROJECTOR_t* radial = fixture.Projector(AXISPROJ_RADIAL);
  const auto position = [](double x, double tipRadius, const POINT3_t& axis, bool touches) {
    TOOLPOS_t p{};
    p.query = POINT3_t{x, 0, 20};
    p.axis = axis;
    p.tip = POINT3_t{x, 0, tipRadius};
    // The contact is put at the tip with an upward normal, the same for all three positions, so
    // the contacts form no crease and a split can come only from the tips, the axes or a missing
    // contact.
    p.contact = p.tip;
    p.normal = POINT3_t{0, 0, 1};
    p.flags = touches ? TPOS_FOUND : 0;
    return p;
  };
  // Both are unit vectors, about 53 degrees apart. In the case that uses the turned axis the tips
  // still lie on one straight line, so the axis alone must cause the split.
  const POINT3_t up{0, 0, 1}, turned{0, 0.8, 0.6};
  struct Case {
    const char* name;
    TOOLPOS_t p, m, c;
    double tolerance;
    int32_t split, emit;
  };
  const Case cases[] = {
      {"none touches", position(0, 5, up, false), position(1, 5, up, false), position(2, 5, up, false), 0.01, 0, 0},
      {"halves below a tenth", position(0, 5, up, true), position(1, 9, up, true), position(2, 5, up, true), 20, 0, 0},
      {"flat and straight", position(0, 5, up, true), position(1, 5, up, true), position(2, 5, up, true), 0.01, 0, 0},
      {"middle off the chord", position(0, 5, up, true), position(1, 5.5, up, true), position(2, 5, up, true), 0.01, 1,
       1},
      {"axis turned", position(0, 5, up, true), position(1, 5, turned, true), position(2, 5, up, true), 0.01, 1, 1},
      {"end without contact", position(0, 5, up, true), position(1, 5, up, true), position(2, 5, up, false), 0.01, 1,
       0},
      {"short without contact", position(0, 5, up, true), position(1, 5, up, true), position(2, 5, up, false), 1.5, 0,
       1},
  };
  for (const Case& c : cases) {
    // Neither result can be -1, so an output that the call leaves unwritten fails the comparison.
    int32_t split = -1, emit = -1;
    ASSERT_EQ(AxisNeedsRefinement(radial, c.tolerance, 3, &c.p, &c.m, &c.c, 0.5, &split, &emit), 0) << c.name;
    EXPECT_EQ(split, c.split) << c.name;
    EXPECT_EQ(emit, c.emit) << c.name;
  }
}

TEST(AxisProjectorTest, CreaseTestIgnoresFlatLevels) {
  TOOLPOS_t a{}, b{};
  // Two parallel faces at different heights, as on either side of a step: the second contact lies
  // 2 above the first one's plane. The general test takes that for a crease, while the axis
  // variant also wants the normals to differ.
  a.normal = b.normal = POINT3_t{0, 0, 1};
  a.contact = POINT3_t{0, 0, 0};
  b.contact = POINT3_t{1, 0, 2};
  EXPECT_EQ(ProjContactsOnCrease(&a, &b), 1);
  EXPECT_EQ(AxisContactsOnCrease(&a, &b), 0);
  // A valley: the faces lean towards each other.
  a.normal = POINT3_t{0.6, 0, 0.8};
  b.normal = POINT3_t{-0.6, 0, 0.8};
  b.contact = POINT3_t{1, 0, 0};
  EXPECT_EQ(AxisContactsOnCrease(&a, &b), 1);
  // A ridge.
  std::swap(a.normal, b.normal);
  EXPECT_EQ(AxisContactsOnCrease(&a, &b), 0);
}

// ---- Frame-based projection ----------------------------------------------

// Start on the side (angle 0, frame Z = +Y) or turned by a fraction of a
// facet: the positions come back in world coordinates with the frame's Z as
// their axis, their queries on the rotary axis between the segment's ends,
// and each tip as the carried-axis drop from that query along that axis
// puts it (the grown tool grown no further).
TEST(AxisFrameTest, FrameProjectionInWorldCoordinates) {
  // An allowance of 0.5 makes the growth 0.51. With so large a value, a temporary context that
  // grew the already grown tool once more would put the tips off by 0.51, far outside the 1e-6
  // allowed below.
  AxisFixture fixture(0.5);
  AXISPROJECTOR_t* radial = fixture.Projector(AXISPROJ_RADIAL);
  AXISPROJECTOR_t* carried = fixture.Projector(1);
  // A facet is centred on angle 0, so turn 0 meets a flat face, and 0.3 of a facet, about 1.7
  // degrees, looks at the same face obliquely and brings the ridge beside it into play.
  for (const double turn : {0.0, 0.3}) {
    const double angle = turn * 2 * std::numbers::pi / kFacets;
    const POINT3_t n = Radial(angle);
    TOOLPOS_t start{};
    start.query = POINT3_t{-10, 30 * n.y, 30 * n.z};
    const POINT3_t end{5, 30 * n.y, 30 * n.z};
    ASSERT_EQ(AxisFrameSetSegment(&start, &end, radial), 0);
    for (const double step : {0.0, 0.75}) {
      // A step of 0 stands for no step at all and is passed as null, so both ways of calling are
      // covered by one loop.
      ASSERT_EQ(AxisFrameCompute(nullptr, step > 0 ? &step : nullptr, radial), 0);
      const std::vector<TOOLPOS_t> positions = fixture.Positions();
      ASSERT_GE(positions.size(), 3u);
      EXPECT_NEAR(positions.front().query.x, -10, 1e-7);
      EXPECT_NEAR(positions.back().query.x, 5, 1e-7);
      for (const TOOLPOS_t& p : positions) {
        EXPECT_NEAR(MathDistance(p.axis, n), 0, 1e-12);
        EXPECT_NEAR(FromRotaryAxis(p.query), 0, 1e-7);
        ASSERT_NE(p.flags & TPOS_FOUND, 0);
        EXPECT_GE(FromRotaryAxis(p.tip) - fixture.Growth(), kFacetDistance - 1e-5);
        // The reference is an independent path to the same position: a single drop with the
        // collider on the original part, against the projection in frame coordinates that is
        // turned back into world coordinates.
        TOOLPOS_t reference{};
        reference.query = p.query;
        reference.axis = n;
        ASSERT_EQ(AxisProjToolAtQuery(carried, &reference), 0);
        ASSERT_NE(reference.flags & TPOS_FOUND, 0);
        EXPECT_NEAR(MathDistance(p.tip, reference.tip), 0, 1e-6) << turn << " at " << p.query.x;
        EXPECT_NEAR(MathDot(p.normal, reference.normal), 1, 1e-6);
      }
      // Without a turn the frame looks straight at the facet facing +Y, so the tip's height is
      // known exactly and need not be taken from the reference.
      if (turn == 0) {
        for (const TOOLPOS_t& p : positions) EXPECT_NEAR(p.tip.y - fixture.Growth(), kFacetDistance, 1e-5);
      }
    }
  }
}

// After a frame projection the frame grid holds the triangles near the
// segment: the radial drop over its cells equals the collider's.
TEST(AxisFrameTest, FrameGridPositioningEqualsColliderPositioning) {
  AxisFixture fixture;
  AXISPROJECTOR_t* radial = fixture.Projector(AXISPROJ_RADIAL);
  TOOLPOS_t start{};
  start.query = POINT3_t{-10, 0, 30};
  const POINT3_t end{10, 0, 30};
  ASSERT_EQ(AxisFrameSetSegment(&start, &end, radial), 0);
  ASSERT_EQ(AxisFrameCompute(nullptr, nullptr, radial), 0);
  // AxisFrameCompute leaves this grid behind, and the queries below search it, so they depend on
  // the two calls above. They must also stay near the segment, because the grid does not hold the
  // whole part.
  ASSERT_NE(radial->frameGrid, nullptr);
  for (const double x : {-9.5, -3.25, 0.0, 4.0, 9.75}) {
    TOOLPOS_t byGrid{};
    // The query is moved 0.3 off the plane of the segment, which turns its radial axis by about
    // 0.012 radians. That is less than half a facet, 0.049, but enough to make the axis differ
    // from the frame's Z.
    byGrid.query = POINT3_t{x, 0.3, 25};
    ASSERT_EQ(AxisFrameToolAtQuery(radial, &byGrid), 0);
    const TOOLPOS_t byCollider = At(radial, byGrid.query);
    ASSERT_NE(byGrid.flags & TPOS_FOUND, 0) << x;
    ASSERT_NE(byCollider.flags & TPOS_FOUND, 0) << x;
    EXPECT_NEAR(MathDistance(byGrid.tip, byCollider.tip), 0, 1e-9) << x;
  }
}

TEST(AxisFrameTest, RadialParallelToTheRotaryAxisLeavesTheSegmentUnset) {
  AxisFixture fixture;
  const POINT3_t alongZ{0, 0, 1};
  // With the rotary axis along Z, the Z fallback for a query on the axis is parallel to the rotary
  // axis, and the two span no frame. That is the one direction in which the fallback cannot help.
  AXISPROJECTOR_t* projector = fixture.Projector(AXISPROJ_RADIAL, alongZ);
  const POINT3_t before{1, 2, 3}, beforeEnd{4, 5, 6};
  // A valid segment is set first so that the checks at the end can show that the refused call
  // wrote neither end.
  ASSERT_EQ(AxisProjectorSetSegment(&before, nullptr, &beforeEnd, nullptr, projector), 0);
  TOOLPOS_t start{};
  start.query = POINT3_t{0, 0, 5};  // on the rotary axis: radial (0, 0, 1)
  const POINT3_t end{3, 0, 5};
  ScopedErrorRecorder errors;
  EXPECT_EQ(AxisFrameSetSegment(&start, &end, projector), -3);
  EXPECT_FALSE(errors.Records().empty());
  EXPECT_EQ(MathDistance(projector->start->query, before), 0);
  EXPECT_EQ(MathDistance(projector->end->query, beforeEnd), 0);
  EXPECT_EQ(projector->frameGrid, nullptr);
}

// Every run builds and frees a mesh, a part and a context (the sanitized
// build's leak check sees what stays).
TEST(AxisFrameTest, RepeatedFrameProjectionsLeaveNothingBehind) {
  AxisFixture fixture;
  AXISPROJECTOR_t* radial = fixture.Projector(AXISPROJ_RADIAL);
  const size_t meshes = RingPointers<MESH_t>(fixture.Part()->meshes).size();
  for (int32_t k = 0; k < 4; ++k) {
    // Both the angle and the length change from run to run, from 20 long at k = 0 down to 14 at k
    // = 3, so a later run cannot pass by using what an earlier one left.
    const POINT3_t n = Radial(0.7 * k);
    TOOLPOS_t start{};
    start.query = MathAdd(POINT3_t{-12.0 + k, 0, 0}, MathScale(n, 20));
    const POINT3_t end = MathAdd(POINT3_t{8.0 - k, 0, 0}, MathScale(n, 20));
    ASSERT_EQ(AxisFrameSetSegment(&start, &end, radial), 0);
    ASSERT_EQ(AxisFrameCompute(nullptr, nullptr, radial), 0);
    EXPECT_GE(fixture.Positions().size(), 2u);
  }
  // The temporary meshes belong to a part of their own and must not turn up in the caller's ring.
  EXPECT_EQ(RingPointers<MESH_t>(fixture.Part()->meshes).size(), meshes);
}

// Nothing near the segment: the two ends without contact.
TEST(AxisFrameTest, NothingCollidedDeliversTheEndsWithoutContact) {
  AxisFixture fixture;
  AXISPROJECTOR_t* radial = fixture.Projector(AXISPROJ_RADIAL);
  TOOLPOS_t start{};
  // The tube ends at x = 20, so a segment from 60 to 70 is 40 away from it, far beyond the reach
  // of a ball of radius 3.01.
  start.query = POINT3_t{60, 30, 0};
  const POINT3_t end{70, 30, 0};
  ASSERT_EQ(AxisFrameSetSegment(&start, &end, radial), 0);
  ASSERT_EQ(AxisFrameCompute(nullptr, nullptr, radial), 0);
  const std::vector<TOOLPOS_t> positions = fixture.Positions();
  ASSERT_EQ(positions.size(), 2u);
  for (const TOOLPOS_t& p : positions) EXPECT_EQ(p.flags & TPOS_FOUND, 0);
  EXPECT_NEAR(positions[0].query.x, 60, 1e-9);
  EXPECT_NEAR(positions[1].query.x, 70, 1e-9);
}

// ---- Point-source wrapper ---------------------------------------------------

struct RecordSource {
  std::vector<POINT3_t> points;
  size_t next = 0;
};

// Returns 1 with a record and 0 at the end, and fills in the query alone. The index is not
// rewound, so one fixture feeds one run; a second run on it would find the source empty.
int32_t NextRecord(void* object, TOOLPOS_t* record) {
  auto* source = static_cast<RecordSource*>(object);
  if (source->next >= source->points.size()) return 0;
  record->query = source->points[source->next++];
  return 1;
}

struct Sink {
  std::vector<TOOLPOS_t> positions;
};

// Stores a copy, because the record belongs to the caller and may be reused for the next position.
// The 0 returned lets the run go on.
int32_t Collect(void* object, TOOLPOS_t* position) {
  static_cast<Sink*>(object)->positions.push_back(*position);
  return 0;
}

// The point projector holds the addresses of source_ and sink_, which is why the class cannot be
// copied. Its destructor body runs before those members and before the base's context are
// destroyed, so the projector goes before everything it refers to.
class AxisPointFixture : public AxisFixture {
 public:
  explicit AxisPointFixture(const std::vector<POINT3_t>& points) {
    source_.points = points;
    EXPECT_EQ(AxisPointProjectorCreate(AXISPROJ_RADIAL, &kOrigin, &kAlongX, Context(), &source_, NextRecord, &sink_,
                                       Collect, &projector_),
              0);
  }
  ~AxisPointFixture() { AxisPointProjectorFree(&projector_); }
  AxisPointFixture(const AxisPointFixture&) = delete;
  AxisPointFixture& operator=(const AxisPointFixture&) = delete;

  AXISPOINTPROJECTOR_t* Projector() const { return projector_; }
  const std::vector<TOOLPOS_t>& Delivered() const { return sink_.positions; }

 private:
  RecordSource source_;
  Sink sink_;
  AXISPOINTPROJECTOR_t* projector_ = nullptr;
};

TEST(AxisPointProjectorTest, RunPointsPositionsEachDistinctPoint) {
  struct Case {
    std::vector<POINT3_t> points;
    size_t delivered;
  };
  const Case cases[] = {
      {{{0, 0, 30}, {0, 0, 30}}, 1},
      {{{0, 0, 30}, {0, 0, 30}, {3, 0, 30}, {3, 30, 0}}, 3},
      {{}, 0},
  };
  for (const Case& c : cases) {
    AxisPointFixture fixture(c.points);
    ASSERT_EQ(AxisPointProjectorRunPoints(nullptr, fixture.Projector()), 0);
    ASSERT_EQ(fixture.Delivered().size(), c.delivered);
    for (const TOOLPOS_t& p : fixture.Delivered()) {
      ASSERT_NE(p.flags & TPOS_FOUND, 0);
      // The points lie straight above the top facet or beside the facet facing +Y, so the flat
      // facet's distance applies to all of them.
      EXPECT_NEAR(FromRotaryAxis(p.tip) - fixture.Growth(), kFacetDistance, 1e-5);
    }
  }
}

TEST(AxisPointProjectorTest, RunSegmentsDeliversASharedPointTwice) {
  const POINT3_t p0{-10, 0, 30}, p1{0, 0, 30}, p2{10, 0, 30};
  AxisPointFixture fixture({p0, p1, p1, p2});
  ASSERT_EQ(AxisPointProjectorRunSegments(nullptr, fixture.Projector()), 0);
  const std::vector<TOOLPOS_t>& delivered = fixture.Delivered();
  ASSERT_GE(delivered.size(), 4u);
  EXPECT_EQ(MathDistance(delivered.front().query, p0), 0);
  EXPECT_NEAR(MathDistance(delivered.back().query, p2), 0, 1e-12);
  int32_t shared = 0;
  for (const TOOLPOS_t& p : delivered) {
    if (MathDistance(p.query, p1) < 1e-12) ++shared;
    EXPECT_NE(p.flags & TPOS_FOUND, 0);
  }
  // The point is delivered as the end of one segment and again as the start of the next. The
  // repeated p1 in the input adds no further position, as a segment from p1 to itself has no
  // length.
  EXPECT_EQ(shared, 2);
}

TEST(AxisPointProjectorTest, FrameRunProjectsOnlyTheFirstSegment) {
  // The third point lies 10 beyond the end of the first segment, so a run that went on past p1
  // would deliver queries with x above 5 and fail the bounds below.
  const POINT3_t p0{-10, 30, 0}, p1{5, 30, 0}, p2{15, 30, 0};
  AxisPointFixture fixture({p0, p1, p2});
  const double step = 1;
  ASSERT_EQ(AxisFramePointProjectorRun(nullptr, &step, fixture.Projector()), 0);
  const std::vector<TOOLPOS_t>& delivered = fixture.Delivered();
  ASSERT_GE(delivered.size(), 3u);
  for (const TOOLPOS_t& p : delivered) {
    EXPECT_GE(p.query.x, -10 - 1e-7);
    EXPECT_LE(p.query.x, 5 + 1e-7);
    EXPECT_NEAR(MathDistance(p.axis, POINT3_t{0, 1, 0}), 0, 1e-12);
    ASSERT_NE(p.flags & TPOS_FOUND, 0);
    EXPECT_NEAR(p.tip.y - fixture.Growth(), kFacetDistance, 1e-5);
  }
  EXPECT_NEAR(delivered.back().query.x, 5, 1e-7);
  // Two equal points: nothing to project.
  AxisPointFixture same({p0, p0, p1});
  ASSERT_EQ(AxisFramePointProjectorRun(nullptr, nullptr, same.Projector()), 0);
  EXPECT_TRUE(same.Delivered().empty());
}

TEST(AxisPointProjectorTest, CancelStopsTheRuns) {
  AxisPointFixture fixture({{0, 0, 30}, {3, 0, 30}, {6, 0, 30}});
  // The monitor's argument is the number of the question it answers with a cancel. One position
  // has been delivered by the first question, so the run asks after a point and what was delivered
  // before the cancel stays delivered.
  FakeProgressMonitor cancel(1);
  ScopedErrorRecorder errors;
  EXPECT_EQ(AxisPointProjectorRunPoints(&cancel, fixture.Projector()), -20);
  EXPECT_EQ(fixture.Delivered().size(), 1u);
  // A new fixture for each run, since the source of the first one has already been read from.
  AxisPointFixture segments({{0, 0, 30}, {3, 0, 30}, {6, 0, 30}});
  FakeProgressMonitor cancelSecond(2);
  EXPECT_EQ(AxisPointProjectorRunSegments(&cancelSecond, segments.Projector()), -20);
  AxisPointFixture frame({{0, 0, 30}, {3, 0, 30}});
  FakeProgressMonitor cancelFrame(1);
  EXPECT_EQ(AxisFramePointProjectorRun(&cancelFrame, nullptr, frame.Projector()), -20);
}

// ---- Bad input --------------------------------------------------------------

TEST(AxisProjectorTest, BadInput) {
  AxisFixture fixture;
  AXISPROJECTOR_t* radial = fixture.Projector(AXISPROJ_RADIAL);
  AXISPROJECTOR_t* made = nullptr;
  const POINT3_t zero{0, 0, 0};
  // The failed creations must leave the output pointer null, or a caller that frees it on its way
  // out would free something that was never made.
  EXPECT_EQ(AxisProjectorCreate(0, &kOrigin, &kAlongX, nullptr, nullptr, nullptr, &made), -2);
  // A rotary direction of no length defines no axis, so it is refused when the projector is
  // created and not at the first query.
  EXPECT_EQ(AxisProjectorCreate(0, &kOrigin, &zero, fixture.Context(), nullptr, nullptr, &made), -2);
  EXPECT_EQ(made, nullptr);
  AXISPOINTPROJECTOR_t* point = nullptr;
  EXPECT_EQ(AxisPointProjectorCreate(0, &kOrigin, &kAlongX, nullptr, nullptr, NextRecord, nullptr, Collect, &point),
            -2);
  EXPECT_EQ(point, nullptr);
  ScopedErrorRecorder errors;
  EXPECT_EQ(AxisFrameProjectMerged(nullptr, nullptr, nullptr, radial), -9);
  EXPECT_EQ(AxisFrameProjectMerged(nullptr, nullptr, fixture.Context()->collider, nullptr), -9);
  EXPECT_EQ(AxisProjToolAtQuery(radial, nullptr), -2);
  TOOLPOS_t position{};
  EXPECT_EQ(AxisProjToolAtQueryGrid(radial, &position), -2);  // the context has no offset grid
  EXPECT_EQ(AxisProjectorSetSegment(nullptr, nullptr, &kOrigin, nullptr, radial), -2);
  EXPECT_EQ(AxisFrameSetSegment(nullptr, &kOrigin, radial), -2);
  // A carried axis of no length.
  AXISPROJECTOR_t* carried = fixture.Projector(1);
  position.query = POINT3_t{0, 0, 30};
  // The axis of this position is still zero. That is not a bad pointer but a direction that cannot
  // be normalized, so the code is -3 where the null arguments above give -2.
  EXPECT_EQ(AxisProjToolAtQuery(carried, &position), -3);
  EXPECT_FALSE(errors.Records().empty());
}

// A three-axis context (mode 0, offsets) has no collider for the collider queries.
TEST(AxisProjectorTest, ThreeAxisContextHasNoCollider) {
  AxisFixture fixture(0, 6, MACHCTX_THREE_AXIS);
  ASSERT_EQ(fixture.Context()->collider, nullptr);
  // Creating the projector succeeds on such a context; the lack of a collider comes out at the
  // first query, so a caller has to check the status of each call and not just of the creation.
  AXISPROJECTOR_t* radial = fixture.Projector(AXISPROJ_RADIAL);
  ASSERT_NE(radial, nullptr);
  ScopedErrorRecorder errors;
  TOOLPOS_t position{};
  position.query = POINT3_t{0, 0, 30};
  EXPECT_EQ(AxisProjToolAtQuery(radial, &position), -2);
  EXPECT_EQ(AxisFrameCompute(nullptr, nullptr, radial), -2);
}

}  // namespace
