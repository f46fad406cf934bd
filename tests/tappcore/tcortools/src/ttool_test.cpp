/*
 * Exercises the turning-insert functions: a test fills a parameter block, has a tool built from
 * it, and compares the outline, polyline, reference point or status with values worked out by
 * hand. One table of polygons feeds the sharp-corner test and both nose-radius tests, so a new
 * entry runs through all of them unless they skip its code or label. Most tools live in an owning
 * wrapper that frees them at the end of the scope, while failure cases work on a raw pointer that
 * must stay null. The chord tolerance is shared by all builds, so a test that lowers it must
 * restore it before it can return.
 */
#include "ttool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "alloc.h"
#include "box.h"
#include "cls_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "offset_fixture.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "ttoolgeometry.h"
#include "uid.h"

namespace {

// The parameters of TToolCreate, sharp-nosed by default.
struct InsertSpec {
  // The defaults alone do not describe a buildable insert: a rhombus needs at least an inscribed
  // circle and an angle between 0 and 180.
  int32_t code = TTOOL_RHOMBIC;
  double noseRadius = 0;
  double icSize = 0;
  double thickness = 4.76;
  double grooveDepth = 0;
  double grooveWidth = 0;
  double length = 0;
  double width = 0;
  double threadHeight = 0;
  double frontAngle = 0;
  double insertAngle = 0;
  double rotation = 0;
  double holderAngle = 0;
  int32_t orientation = 0;
  int32_t referenceSide = 0;
};

// The block lists the code first but the call takes it last, and the many neighbouring doubles
// would compile in any order, so a swapped pair shows up only as a wrong outline. The status is
// returned unchecked for the failure tests, and the caller owns the tool.
int32_t Create(const InsertSpec& s, TURNTOOL_t** tool) {
  return TToolCreate(u"Insert", s.noseRadius, s.icSize, s.thickness, s.grooveDepth, s.grooveWidth, s.length, s.width,
                     s.threadHeight, s.frontAngle, s.insertAngle, s.rotation, s.holderAngle, s.orientation,
                     s.referenceSide, s.code, tool);
}

// Takes the same argument order as Create, but needs an existing tool: a null pointer in tool is
// refused, not filled.
int32_t Set(const InsertSpec& s, TURNTOOL_t** tool) {
  return TToolSet(u"Insert", s.noseRadius, s.icSize, s.thickness, s.grooveDepth, s.grooveWidth, s.length, s.width,
                  s.threadHeight, s.frontAngle, s.insertAngle, s.rotation, s.holderAngle, s.orientation,
                  s.referenceSide, s.code, tool);
}

// Owns one tool for the length of a scope. A failed build leaves the pointer null, so tests assert
// on get() before they use the arrow.
class Insert {
 public:
  // An ASSERT macro returns from its function and cannot be used in a constructor, so a failed
  // build is only recorded here and the caller has to stop.
  explicit Insert(const InsertSpec& spec) { EXPECT_EQ(Create(spec, &tool_), 0); }
  ~Insert() {
    // TToolFree reports an error for a null tool, which would add a second failure to a build that
    // has already failed.
    if (tool_ != nullptr) TToolFree(&tool_);
  }
  // Two wrappers around the same pointer would free the tool twice.
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;
  TURNTOOL_t* operator->() const { return tool_; }
  TURNTOOL_t* get() const { return tool_; }
  // TToolSet takes the address of the pointer, so it gets the member itself and the wrapper keeps
  // owning whatever is there afterwards.
  TURNTOOL_t** address() { return &tool_; }

 private:
  TURNTOOL_t* tool_ = nullptr;
};

// An 80-degree rhombus around a circle of diameter 12.7. Other tests rely on these numbers: one
// expects the angle to be 80 after a refused change, another edits it to 81 to make a difference.
InsertSpec Rhombic() {
  InsertSpec s;
  s.code = TTOOL_RHOMBIC;
  s.icSize = 12.7;
  s.insertAngle = 80;
  return s;
}

// A blade 3 wide and 5 deep under a body 8 wide that ends at height 12. For sides 0, 1 and 2 the
// outline stays put and the reference point moves to the left, middle or right of the blade's
// edge.
InsertSpec Groove(int32_t side) {
  InsertSpec s;
  s.code = TTOOL_GROOVE;
  s.grooveWidth = 3;
  s.grooveDepth = 5;
  s.width = 8;
  s.length = 12;
  s.referenceSide = side;
  return s;
}

struct XY {
  double x;
  double y;
};

// The outline is the polygon: the tip, the listed vertices, back to the tip.
void ExpectPolygon(const TRACE_t* outline, const std::vector<XY>& vertices) {
  // A fatal failure leaves only this helper; the calling test carries on with its next statement.
  ASSERT_NE(outline, nullptr);
  // The closing vertex repeats the first, so a rhombus of 4 corners has 5 vertices in the ring.
  ASSERT_EQ(RingCount(outline), static_cast<int32_t>(vertices.size() + 1));
  for (size_t i = 0; i <= vertices.size(); ++i) {
    const TRACEVERTEX_t* v = TraceVertexAtIndex(outline, static_cast<int32_t>(i));
    // The index wraps for the closing vertex: with 4 corners, i = 4 is compared with corner 0.
    const XY& expected = vertices[i % vertices.size()];
    EXPECT_NEAR(v->x, expected.x, 1e-9) << i;
    EXPECT_NEAR(v->y, expected.y, 1e-9) << i;
    EXPECT_EQ(v->z, 0.0);
    // Flags of 0 mean that no vertex is marked as lying inside an arc.
    EXPECT_EQ(v->flags, 0);
  }
  EXPECT_TRUE(TraceIsClosed(outline));
}

void ExpectCounterClockwise(const TRACE_t* trace) {
  // Starts at 0, which is not the expected 1, so a call that succeeds without writing a result
  // still fails the test.
  int32_t orientation = 0;
  ASSERT_EQ(TraceGetOrientation(trace, &orientation), 0);
  EXPECT_EQ(orientation, 1);
}

// ---- Polygons ------------------------------------------------------------------

struct PolygonCase {
  // More than a label: the nose-radius tests compare this text to leave out the short pointed bar,
  // so renaming that entry brings it back into them.
  const char* what;
  InsertSpec spec;
  std::vector<XY> vertices;  // from the tip, counter-clockwise
  // Holds for a nose radius of 0 only; rounded inserts have their own expectations.
  XY reference;
};

// The vertices must be in the exact order of the outline, because they are compared index by index
// and not as a set.
std::vector<PolygonCase> PolygonCases() {
  std::vector<PolygonCase> cases;
  {
    // The far corner of an 80-degree rhombus: 12.7 / sin 40 along 40 degrees.
    const double side = 12.895917970948961;
    // The side is 12.7 / sin 80 = 12.896, since opposite sides of the rhombus lie one inscribed
    // diameter apart.
    const double far = 19.75769260112724;
    const double c40 = std::cos(40 * M_PI / 180), s40 = std::sin(40 * M_PI / 180);
    const double c80 = std::cos(80 * M_PI / 180), s80 = std::sin(80 * M_PI / 180);
    cases.push_back(
        {"rhombus", Rhombic(), {{0, 0}, {side, 0}, {far * c40, far * s40}, {side * c80, side * s80}}, {0, 0}});
  }
  {
    InsertSpec s;
    s.code = TTOOL_TRIANGULAR;
    s.icSize = 10;
    // An inscribed circle of radius 5 gives a side of 2 * sqrt(3) * 5 = 17.32.
    const double side = 17.32050807568875;
    cases.push_back({"triangle", s, {{0, 0}, {side, 0}, {side / 2, side * std::sqrt(3.0) / 2}}, {0, 0}});
  }
  {
    InsertSpec s;
    s.code = TTOOL_TRIGON;
    s.icSize = 10;
    // The hexagon below has six equal sides of 6.736 and interior angles that alternate between 80
    // and 160 degrees, 720 in all.
    s.insertAngle = 80;
    cases.push_back({"trigon",
                     s,
                     {{0, 0},
                      {6.736481776669304, 0},
                      {13.066703992264195, 2.3040124627671905},
                      {9.698463103929543, 8.137976813493736},
                      {4.538018672739764, 12.468103832415931},
                      {1.1697777844051105, 6.634139481689385}},
                     {0, 0}});
  }
  {
    InsertSpec s;
    s.code = TTOOL_SQUARE;
    s.length = 10;
    // The whole square turns about the tip, so the second corner moves from (10, 0) to (10 cos 15,
    // 10 sin 15) = (9.659, 2.588).
    s.rotation = 15;
    cases.push_back({"square",
                     s,
                     {{0, 0},
                      {9.659258262890683, 2.5881904510252074},
                      {7.071067811865477, 12.24744871391589},
                      {-2.5881904510252083, 9.659258262890683}},
                     {0, 0}});
  }
  {
    InsertSpec s;
    s.code = TTOOL_OBLONG;
    s.length = 10;
    s.width = 4;
    cases.push_back({"rectangle", s, {{0, 0}, {10, 0}, {10, 4}, {0, 4}}, {0, 0}});
  }
  {
    InsertSpec s;
    s.code = TTOOL_PARALLELOGRAM;
    s.length = 10;
    s.width = 4;
    s.insertAngle = 60;
    // The width is the length of the slanted side, not the height: 4 at 60 degrees rises 3.464 and
    // shifts the top edge by 4 cos 60 = 2.
    const double h = 4 * std::sin(M_PI / 3);
    cases.push_back({"parallelogram", s, {{0, 0}, {10, 0}, {12, h}, {2, h}}, {0, 0}});
  }
  {
    InsertSpec s;
    s.code = TTOOL_POINTED_BAR;
    s.grooveWidth = 4;
    // Half the width over the tangent of half the angle: 2 / tan 45 = 2. Both ends are pointed, so
    // the straight sides run from 2 to 8.
    s.insertAngle = 90;  // point height 2
    s.length = 10;
    cases.push_back({"pointed bar", s, {{0, 0}, {2, 2}, {2, 8}, {0, 10}, {-2, 8}, {-2, 2}}, {0, 0}});
    s.length = 3;  // shorter than twice the point: twice the point
    // The straight sides shrink to nothing, but their end points stay as pairs of equal vertices,
    // so six corners are still expected.
    cases.push_back({"short pointed bar", s, {{0, 0}, {2, 2}, {2, 2}, {0, 4}, {-2, 2}, {-2, 2}}, {0, 0}});
    s.code = TTOOL_POINTED_BAR2;
    // This code takes the bar's width from width, so grooveWidth is cleared to show that it plays
    // no part. The angle of 90 carries over from above.
    s.grooveWidth = 0;
    s.width = 4;
    s.length = 10;
    cases.push_back({"pointed bar 2", s, {{0, 0}, {2, 2}, {2, 8}, {0, 10}, {-2, 8}, {-2, 2}}, {0, 0}});
  }
  const std::vector<XY> groove = {{0, 0}, {3, 0}, {3, 5}, {8, 5}, {8, 12}, {0, 12}};
  cases.push_back({"groove left", Groove(0), groove, {0, 0}});
  cases.push_back({"groove centre", Groove(1), groove, {1.5, 0}});
  cases.push_back({"groove right", Groove(2), groove, {3, 0}});
  // A side outside 0 to 2 gives the same reference as side 0 while the corners are sharp; with a
  // nose radius it is treated differently.
  cases.push_back({"groove other side", Groove(5), groove, {0, 0}});
  {
    InsertSpec s = Groove(0);
    s.code = TTOOL_ANGLED_GROOVE;
    s.frontAngle = 10;
    const double front = 3 * std::tan(10 * M_PI / 180);
    // The list starts at the raised end of the front edge, at height 3 tan 10 = 0.529, and not at
    // the origin. The blade lies left of x = 0 and the body reaches 8 - 3 = 5 to the right.
    cases.push_back({"angled groove", s, {{-3, front}, {0, 0}, {0, 5}, {5, 5}, {5, 12}, {-3, 12}}, {0, 0}});
  }
  {
    InsertSpec s = Groove(0);
    s.code = TTOOL_THREAD;
    s.grooveWidth = 4;
    s.threadHeight = 1;
    s.insertAngle = 60;
    // Half the width of the thread point at its base: height 1 times the tangent of half of 60
    // degrees, 0.577. Flats fill the rest of the blade out to 2 on either side.
    const double f = std::tan(M_PI / 6);
    cases.push_back(
        {"thread", s, {{-2, 1}, {-f, 1}, {0, 0}, {f, 1}, {2, 1}, {2, 5}, {6, 5}, {6, 12}, {-2, 12}}, {0, 0}});
  }
  for (int32_t side : {0, 1, 2}) {
    InsertSpec s;
    s.code = TTOOL_PLAIN_RECTANGLE;
    s.width = 6;
    s.length = 2;
    s.referenceSide = side;
    // Here the reference stays at the origin and the outline moves, the reverse of the groove:
    // each step shifts it by half the width of 6, so side 2 runs from -6 to 0.
    const double shift = side * -3.0;
    cases.push_back({"plain rectangle", s, {{shift, 0}, {6 + shift, 0}, {6 + shift, 2}, {shift, 2}}, {0, 0}});
  }
  return cases;
}

TEST(TurningTool, SharpPolygonsFollowTheirTable) {
  for (const PolygonCase& c : PolygonCases()) {
    SCOPED_TRACE(c.what);
    Insert insert(c.spec);
    // Stops before a null tool would be used; the remaining table entries are then not run either.
    ASSERT_NE(insert.get(), nullptr);
    ExpectPolygon(insert->outline, c.vertices);
    ExpectCounterClockwise(insert->outline);
    EXPECT_NEAR(insert->referenceX, c.reference.x, 1e-12);
    EXPECT_NEAR(insert->referenceY, c.reference.y, 1e-12);
    // Without arcs the polyline is the outline.
    EXPECT_EQ(TracePositions(insert->polyline).size(), c.vertices.size() + 1);
  }
}

TEST(TurningTool, RoundInsertIsACircleOnTheTip) {
  InsertSpec s;
  s.code = TTOOL_ROUND;
  s.noseRadius = 2;
  Insert insert(s);
  ASSERT_NE(insert.get(), nullptr);
  // The reference is the centre of the circle at (0, r), which puts the tip at its lowest point,
  // the origin.
  EXPECT_EQ(insert->referenceX, 0);
  EXPECT_EQ(insert->referenceY, 2);
  EXPECT_GT(RingCount(insert->outline), 8);
  EXPECT_TRUE(TraceIsClosed(insert->outline));
  // The circle is handed out as short straight segments, so it has many vertices but no arc marks.
  EXPECT_FALSE(TraceHasArcs(insert->outline));
  ExpectCounterClockwise(insert->outline);
  TraceForEachVertex(insert->outline, [](const TRACEVERTEX_t& v) { EXPECT_NEAR(std::hypot(v.x, v.y - 2), 2, 1e-9); });
  ScopedErrorRecorder recorder;
  // A radius this small counts as none, and a round insert without a radius has no outline.
  s.noseRadius = 1e-15;
  TURNTOOL_t* none = nullptr;
  EXPECT_EQ(Create(s, &none), ERR_FAILED);
  EXPECT_EQ(none, nullptr);
}

TEST(TurningTool, FullRadiusGrooveHasItsArcOnTheNose) {
  for (int32_t code : {TTOOL_FULL_RADIUS, TTOOL_FULL_RADIUS_ALT}) {
    // A width of 4 is exactly twice the radius and gives a half circle; 3 is narrower, so the arc
    // goes on past the half circle before it meets the groove's side.
    for (double width : {4.0, 3.0}) {
      SCOPED_TRACE(::testing::Message() << code << " " << width);
      InsertSpec s;
      s.code = code;
      s.noseRadius = 2;
      s.grooveWidth = width;
      s.grooveDepth = 5;
      s.width = 8;
      s.length = 12;
      Insert insert(s);
      ASSERT_NE(insert.get(), nullptr);
      EXPECT_EQ(insert->referenceY, 2);
      EXPECT_FALSE(TraceHasArcs(insert->outline));
      ExpectCounterClockwise(insert->outline);
      // The height at which the nose circle crosses x = width / 2. Width 4 gives 2; width 3 gives
      // 2 + sqrt(4 - 2.25) = 3.323.
      const double f = 2 + std::sqrt(4 - width * width / 4);
      int32_t onArc = 0;
      TraceForEachVertex(insert->outline, [&](const TRACEVERTEX_t& v) {
        // The margin leaves out the vertex where the arc ends and the side begins, so only points
        // below it are held to the circle.
        if (v.y < f - 1e-9) {
          ++onArc;
          EXPECT_NEAR(std::hypot(v.x, v.y - 2), 2, 1e-9);
        }
      });
      EXPECT_GT(onArc, 2);
      BOX_t box{};
      TraceGetBox(insert->outline, &box);
      // The nose arc reaches round to x = -r (more than a half circle when
      // the groove is narrower than 2r); the tessellation keeps within the
      // chord tolerance of it.
      EXPECT_NEAR(box.minX, -2, 1e-3);
      // The body's 8 is counted from the groove's left side at -width / 2, which puts its right
      // edge at 6 for width 4 and at 6.5 for width 3.
      EXPECT_NEAR(box.maxX, 8 - width / 2, 1e-12);
      EXPECT_NEAR(box.minY, 0, 1e-3);
      EXPECT_NEAR(box.maxY, 12, 1e-12);
    }
  }
}

TEST(TurningTool, ParametersTheFormulasCannotTakeAreRefused) {
  struct Case {
    const char* what;
    InsertSpec spec;
    int32_t code;
  };
  std::vector<Case> cases;
  InsertSpec s = Rhombic();
  // The side length divides by the sine of this angle, which is 0 at both 0 and 180. The block is
  // then edited in place from case to case, so the order of these statements matters.
  s.insertAngle = 0;
  cases.push_back({"rhombus at 0", s, ERR_BAD_ARGUMENT});
  s.insertAngle = 180;
  cases.push_back({"rhombus at 180", s, ERR_BAD_ARGUMENT});
  s.code = TTOOL_TRIGON;
  // The two interior angles of a trigon add up to 240. At 60 the other one is 180 and the corner
  // vanishes; at 240 it is 0.
  s.insertAngle = 60;
  cases.push_back({"trigon at 60", s, ERR_BAD_ARGUMENT});
  s.insertAngle = 240;
  cases.push_back({"trigon at 240", s, ERR_BAD_ARGUMENT});
  s.insertAngle = 0;
  cases.push_back({"trigon at 0", s, ERR_BAD_ARGUMENT});
  s = InsertSpec{};
  s.code = TTOOL_PARALLELOGRAM;
  s.length = 10;
  s.width = 4;
  // With no angle both pairs of sides fall on one line and enclose no area.
  s.insertAngle = 0;
  cases.push_back({"flat parallelogram", s, ERR_BAD_ARGUMENT});
  s = InsertSpec{};
  s.code = TTOOL_POINTED_BAR;
  s.grooveWidth = 4;
  s.insertAngle = 0;
  cases.push_back({"bar at 0", s, ERR_BAD_ARGUMENT});
  // Half of 180 has no finite tangent, so the point would have no height; at 0 it would be
  // endlessly long.
  s.insertAngle = 180;
  cases.push_back({"bar at 180", s, ERR_BAD_ARGUMENT});
  s = Groove(0);
  s.code = TTOOL_ANGLED_GROOVE;
  s.frontAngle = 90;
  cases.push_back({"front at 90", s, ERR_BAD_ARGUMENT});
  s = Groove(0);
  s.code = TTOOL_THREAD;
  s.threadHeight = 1;
  s.insertAngle = 180;
  cases.push_back({"thread at 180", s, ERR_BAD_ARGUMENT});
  s = InsertSpec{};
  s.code = TTOOL_FULL_RADIUS;
  s.noseRadius = 2;
  // Just over twice the radius: the root for the arc's end would be taken of 4 - 4.01 * 4.01 / 4,
  // which is below 0.
  s.grooveWidth = 4.01;
  s.grooveDepth = 5;
  s.width = 8;
  s.length = 12;
  cases.push_back({"groove wider than the nose", s, ERR_BAD_ARGUMENT});
  // An unknown code has a status of its own, so callers can tell it from bad dimensions.
  for (int32_t code : {0, 30, 38, 40, 49, -1}) {
    s = Rhombic();
    s.code = code;
    cases.push_back({"unknown code", s, ERR_NULL_OBJECT});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " " << c.spec.code);
    ScopedErrorRecorder recorder;
    TURNTOOL_t* tool = nullptr;
    EXPECT_EQ(Create(c.spec, &tool), c.code);
    EXPECT_EQ(tool, nullptr);
    // Only the last recorded error has to match the returned status; earlier entries are not
    // checked.
    EXPECT_EQ(recorder.Codes().back(), c.code);
  }
}

// The circumradius of the arc an arc-interior vertex makes with its
// neighbours, for every such vertex of the outline.
std::vector<double> ArcRadii(const TRACE_t* outline) {
  const std::vector<POINT3_t> points = TracePositions(outline);
  std::vector<double> radii;
  // Both neighbours are needed, so the first and last points are passed over.
  for (size_t i = 1; i + 1 < points.size(); ++i) {
    if ((TraceVertexAtIndex(outline, static_cast<int32_t>(i))->flags & TRACEVTX_ARC_INTERIOR) == 0) continue;
    const POINT3_t& a = points[i - 1];
    const POINT3_t& b = points[i];
    const POINT3_t& c = points[i + 1];
    const double ab = std::hypot(b.x - a.x, b.y - a.y);
    const double bc = std::hypot(c.x - b.x, c.y - b.y);
    const double ca = std::hypot(a.x - c.x, a.y - c.y);
    const double twiceArea = std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
    // The circumradius is the product of the sides over four times the area. Sides 3, 4 and 5 give
    // 60 / (2 * 12) = 2.5. Distinct points on one line have area 0 and give infinity, which fails
    // any radius check.
    radii.push_back(ab * bc * ca / (2 * twiceArea));
  }
  return radii;
}

Polygon PolygonOf(const std::vector<XY>& vertices) {
  Polygon polygon;
  // The closing point is not repeated; the corner loop wraps round by index instead.
  for (const XY& v : vertices) polygon.push_back({v.x, v.y, 0});
  return polygon;
}

// Checks a rounded outline against its sharp polygon: it lies inside; the
// polyline passes at r / sin(a/2) - r from each convex corner of interior
// angle a (the nearest point of a circle of radius r touching both edges)
// and through each concave corner, all within the chord tolerance (the
// fitted arcs may cut a concave corner by that much).
void ExpectCornersRolled(const std::vector<XY>& vertices, const std::vector<POINT3_t>& polyline, double r,
                         double chord) {
  const Polygon sharp = PolygonOf(vertices);
  for (const POINT3_t& p : polyline) {
    // The second test admits points on the edges themselves and those that stray outside by no
    // more than the chord tolerance.
    EXPECT_TRUE(InsidePolygonXY(p, sharp) || DistanceToPolygonXY(p, sharp) <= chord) << p.x << " " << p.y;
  }
  const size_t n = sharp.size();
  for (size_t i = 0; i < n; ++i) {
    // Adding n before subtracting keeps the unsigned index from wrapping below 0 at the first
    // corner.
    const POINT3_t& a = sharp[(i + n - 1) % n];
    const POINT3_t& v = sharp[i];
    const POINT3_t& b = sharp[(i + 1) % n];
    const double inX = v.x - a.x, inY = v.y - a.y, outX = b.x - v.x, outY = b.y - v.y;
    // The signed change of direction at the corner, from cross and dot product. On a
    // counter-clockwise polygon a left turn is positive and marks a convex corner; a square gives
    // a quarter turn at each.
    const double turn = std::atan2(inX * outY - inY * outX, inX * outX + inY * outY);
    const double nearest = DistanceToPolylineXY(v, polyline);
    if (turn > 1e-9) {
      const double interior = M_PI - turn;
      // For radius 0.4 a right angle gives 0.5657 - 0.4 = 0.1657 and an 80-degree corner 0.2223:
      // sharper corners lose more. Corners that do not turn fall into neither branch.
      EXPECT_NEAR(nearest, r / std::sin(interior / 2) - r, chord + 1e-6) << "convex corner " << i;
    } else if (turn < -1e-9) {
      EXPECT_LE(nearest, chord) << "concave corner " << i;
    }
  }
}

// Codes 32 to 45 roll their convex corners to the nose radius; concave
// corners stay sharp; the outline is closed, counter-clockwise, inside the
// sharp polygon and made of arcs of radius r between the edges.
TEST(TurningTool, NoseRadiusRollsTheConvexCornersOnly) {
  constexpr double kR = 0.4;
  double chord = 0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  for (const PolygonCase& c : PolygonCases()) {
    // Leaves out the plain rectangles. The test relies on the numeric order of the codes, so a
    // code added between these two limits is expected to be rounded.
    if (c.spec.code < TTOOL_RHOMBIC || c.spec.code > TTOOL_THREAD) continue;
    SCOPED_TRACE(c.what);
    InsertSpec s = c.spec;
    s.noseRadius = kR;
    Insert insert(s);
    ASSERT_NE(insert.get(), nullptr);
    EXPECT_TRUE(TraceIsClosed(insert->outline));
    ExpectCounterClockwise(insert->outline);
    const std::vector<double> radii = ArcRadii(insert->outline);
    // Without this an outline that was never rounded would pass, because the loop below would have
    // nothing to check.
    EXPECT_FALSE(radii.empty());
    for (double radius : radii) EXPECT_NEAR(radius, kR, 2 * chord);
    // The short bar's point has edges of length 0.
    if (std::string(c.what) != "short pointed bar") {
      ExpectCornersRolled(c.vertices, TracePositions(insert->polyline), kR, chord);
    }
  }
}

// The reference point: where the inward offset starts, at the nose radius
// from the sharp polygon, unless the code fixes it.
TEST(TurningTool, RoundedInsertsTakeTheirReferencePoint) {
  constexpr double kR = 0.4;
  for (const PolygonCase& c : PolygonCases()) {
    if (c.spec.code < TTOOL_RHOMBIC || c.spec.code > TTOOL_THREAD) continue;
    if (std::string(c.what) == "short pointed bar") continue;
    SCOPED_TRACE(c.what);
    InsertSpec s = c.spec;
    s.noseRadius = kR;
    Insert insert(s);
    ASSERT_NE(insert.get(), nullptr);
    const POINT3_t reference{insert->referenceX, insert->referenceY, 0};
    // A groove with side 5 is not fixed, although its sharp form has the same reference as side 0,
    // so it goes through the general check with the other shapes.
    const bool fixed = s.code == TTOOL_POINTED_BAR2 || (s.code == TTOOL_GROOVE && s.referenceSide <= 2);
    if (!fixed) {
      EXPECT_TRUE(InsidePolygonXY(reference, PolygonOf(c.vertices)));
      // A distance of exactly the nose radius from the nearest edge means that a circle of that
      // radius around the reference touches the sharp polygon.
      EXPECT_NEAR(DistanceToPolygonXY(reference, PolygonOf(c.vertices)), kR, 1e-6);
    }
  }
  struct Fixed {
    InsertSpec spec;
    XY reference;
  };
  InsertSpec bar;
  bar.code = TTOOL_POINTED_BAR2;
  bar.width = 4;
  bar.length = 10;
  bar.insertAngle = 90;
  // The fixed references lie one radius above the tip; for the groove's sides 0 and 2 they also
  // lie one radius in from the corner. With 0.4 the three grooves give x = 0.4, 1.5 and 3 - 0.4 =
  // 2.6.
  const std::vector<Fixed> fixedCases = {
      {bar, {0, kR}}, {Groove(0), {kR, kR}}, {Groove(1), {1.5, kR}}, {Groove(2), {3 - kR, kR}}};
  for (Fixed f : fixedCases) {
    SCOPED_TRACE(f.spec.code);
    f.spec.noseRadius = kR;
    Insert insert(f.spec);
    ASSERT_NE(insert.get(), nullptr);
    EXPECT_DOUBLE_EQ(insert->referenceX, f.reference.x);
    EXPECT_DOUBLE_EQ(insert->referenceY, f.reference.y);
  }
}

// A nose radius larger than the insert leaves nothing: refused, and a tool
// being set keeps its outline.
TEST(TurningTool, NoseRadiusBeyondTheInsertIsRefused) {
  ScopedErrorRecorder recorder;
  InsertSpec s = Rhombic();
  s.noseRadius = 7;  // the inscribed circle has radius 6.35
  TURNTOOL_t* tool = nullptr;
  EXPECT_EQ(Create(s, &tool), ERR_FAILED);
  EXPECT_EQ(tool, nullptr);
  s.noseRadius = 1e-6;  // still sharp
  Insert sharp(s);
  ASSERT_NE(sharp.get(), nullptr);
  EXPECT_EQ(RingCount(sharp->outline), 5);
  // Keeps the coordinates themselves, so the comparison below does not depend on the ring that the
  // failed rebuild works with.
  const std::vector<POINT3_t> before = TracePositions(sharp->outline);
  // Written straight into the tool, so that the rebuild is the step that fails while the tool
  // already has an outline to lose.
  sharp->noseRadius = 7;
  EXPECT_EQ(TToolBuildGeometry(0.01, sharp.get()), ERR_FAILED);
  ExpectTracePositionsEqual(TracePositions(sharp->outline), before, 0);
}

// Inserts a thousand and a million times larger, with their nose radius, are
// rounded as the small one scaled: the same arcs, at the radius, and the
// same box (the rounding's work does not grow with the radius).
TEST(TurningTool, LargeInsertsRoundLikeTheirSmallCopy) {
  // A failed assertion returns from the lambda only, leaving the results as they were; the size
  // checks after each call then catch it.
  const auto rounded = [](double scale, std::vector<double>* radii, BOX_t* box) {
    InsertSpec s = Groove(1);
    for (double* length : {&s.grooveWidth, &s.grooveDepth, &s.width, &s.length}) *length *= scale;
    // Stays below half the blade's width of 3, so the nose fits at every scale.
    s.noseRadius = 1.2 * scale;
    Insert insert(s);
    ASSERT_NE(insert.get(), nullptr);
    EXPECT_TRUE(TraceIsClosed(insert->outline));
    *radii = ArcRadii(insert->outline);
    TraceGetBox(insert->outline, box);
  };
  std::vector<double> smallRadii;
  BOX_t smallBox{};
  rounded(1, &smallRadii, &smallBox);
  ASSERT_FALSE(smallRadii.empty());
  for (double scale : {1e3, 1e6}) {
    SCOPED_TRACE(scale);
    std::vector<double> radii;
    BOX_t box{};
    rounded(scale, &radii, &box);
    // Equal counts show that the number of arc vertices does not rise with the size, though the
    // chord tolerance stays the same.
    ASSERT_EQ(radii.size(), smallRadii.size());
    for (double radius : radii) EXPECT_NEAR(radius / scale, 1.2, 1e-6);
    EXPECT_NEAR(box.minX / scale, smallBox.minX, 1e-6);
    EXPECT_NEAR(box.maxX / scale, smallBox.maxX, 1e-6);
    EXPECT_NEAR(box.minY / scale, smallBox.minY, 1e-6);
    EXPECT_NEAR(box.maxY / scale, smallBox.maxY, 1e-6);
  }
}

TEST(TurningTool, ChordToleranceBelowTheSmallestIsRefused) {
  double saved = 0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &saved), 0);
  ASSERT_EQ(MathSetTolerance(TOL_CHORD, 5e-7), 0);
  ScopedErrorRecorder recorder;
  TURNTOOL_t* tool = nullptr;
  // The status is kept and compared only after the tolerance is back, so nothing can leave the
  // test while the lowered value is in force.
  const int32_t status = Create(Rhombic(), &tool);
  EXPECT_GE(MathSetTolerance(TOL_CHORD, saved), 0);
  EXPECT_EQ(status, ERR_TOO_SMALL);
  EXPECT_EQ(tool, nullptr);
  // Builds only because the saved tolerance has been restored above.
  Insert insert(Rhombic());
  // The lower limit also holds for a chord passed in directly, not just for the shared setting.
  EXPECT_EQ(TToolBuildGeometry(9e-7, insert.get()), ERR_TOO_SMALL);
  EXPECT_EQ(TToolBuildGeometry(0.01, nullptr), ERR_BAD_ARGUMENT);
}

// ---- Setting, copying, freeing ---------------------------------------------------

TEST(TurningTool, SetRebuildsKeepsTheRestAndAlwaysRenewsTheId) {
  Insert insert(Rhombic());
  // None of these fields is a parameter of TToolSet, so they must come through the rebuild
  // unchanged.
  insert->number = 12;
  insert->adjustRegister = 3;
  insert->coolant = 2;
  insert->zOffset = 0.5;
  std::u16string notes = u"keep";
  // The extra element copies the terminator, up to which the notes are read back below.
  std::memcpy(insert->notes, notes.c_str(), (notes.size() + 1) * sizeof(char16_t));
  const int32_t id = insert->id;
  // The parameters are the same as before, yet a new id is expected: it changes with every
  // successful set, not only when the shape does.
  ASSERT_EQ(Set(Rhombic(), insert.address()), 0);
  EXPECT_NE(insert->id, id);
  EXPECT_EQ(insert->number, 12);
  EXPECT_EQ(insert->adjustRegister, 3);
  EXPECT_EQ(insert->coolant, 2);
  EXPECT_EQ(insert->zOffset, 0.5);
  EXPECT_EQ(std::u16string(insert->notes), u"keep");

  const int32_t before = insert->id;
  // Comparing the pointer shows that a refused set neither frees nor replaces the outline; equal
  // coordinates alone would not prove that.
  TRACE_t* outline = insert->outline;
  InsertSpec bad = Rhombic();
  bad.insertAngle = 0;
  ScopedErrorRecorder recorder;
  EXPECT_EQ(Set(bad, insert.address()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(insert->id, before);
  EXPECT_EQ(insert->outline, outline);
  EXPECT_EQ(insert->insertAngle, 80);
  TURNTOOL_t* none = nullptr;
  EXPECT_EQ(Set(Rhombic(), &none), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Set(Rhombic(), nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Create(Rhombic(), nullptr), ERR_BAD_ARGUMENT);
}

TEST(TurningTool, FailedAllocationsHandOutNothing) {
  InsertSpec rounded = Rhombic();
  rounded.noseRadius = 0.4;
  for (const InsertSpec& spec : {Groove(1), rounded}) {
    SCOPED_TRACE(spec.code);
    // Counts the allocations of one undisturbed build, which sets how many failure points the loop
    // below goes through.
    const int64_t count = AllocationsOf([&] { Insert insert(spec); });
    int failures = 0;
    for (int64_t n = 1; n <= count; ++n) {
      ScopedErrorRecorder recorder;
      TURNTOOL_t* tool = nullptr;
      int32_t status = 0;
      {
        // The fault lasts for this call only, so that freeing the tool and reporting results are
        // not disturbed by it.
        AllocFault fault(n);
        status = Create(spec, &tool);
      }
      // Some builds succeed despite the fault; such a tool is real and has to be freed.
      if (status == 0) {
        TToolFree(&tool);
        continue;
      }
      ++failures;
      // The orientation test reports a point array it cannot have as -1.
      EXPECT_TRUE(status == ERR_OUT_OF_MEMORY || status == ERR_FAILED) << n << " " << status;
      EXPECT_EQ(tool, nullptr);
    }
    // Guards the loop itself: if the faults never reached the build, all the checks above would
    // pass without testing anything.
    EXPECT_GT(failures, 2);
  }
}

TEST(TurningTool, CopyIsDeepWithANewId) {
  Insert insert(Groove(2));
  // The copy lives on the stack, so its two rings are freed one by one further down; TToolFree is
  // for tools that were allocated.
  TURNTOOL_t copy{};
  ASSERT_EQ(TToolCopy(insert.get(), &copy), 0);
  EXPECT_NE(copy.id, insert->id);
  // The full comparison ignores the id, so the copy counts as equal in spite of its new one.
  EXPECT_EQ(TToolIsEqualFull(&copy, insert.get()), 1);
  EXPECT_NE(copy.outline, insert->outline);
  EXPECT_NE(copy.polyline, insert->polyline);
  EXPECT_EQ(TracePositions(copy.outline).size(), 7u);
  RingFree(&copy.outline);
  RingFree(&copy.polyline);
  // Fails an early and a later allocation. The id of 9 shows that the target is not written until
  // the whole copy has succeeded.
  for (int64_t n : {1, 5}) {
    TURNTOOL_t untouched{};
    untouched.id = 9;
    ScopedErrorRecorder recorder;
    AllocFault fault(n);
    EXPECT_EQ(TToolCopy(insert.get(), &untouched), ERR_OUT_OF_MEMORY) << n;
    EXPECT_EQ(untouched.id, 9);
    EXPECT_EQ(untouched.outline, nullptr);
  }
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TToolCopy(nullptr, &copy), ERR_BAD_ARGUMENT);
}

TEST(TurningTool, ListsFreeEveryToolAndReportEmptyNodes) {
  TURNTOOLNODE_t* list = nullptr;
  EXPECT_EQ(TToolListGetMaxId(list), -1);
  int32_t maxId = -1;
  for (int i = 0; i < 2; ++i) {
    auto* node = static_cast<TURNTOOLNODE_t*>(AllocZeroed(1, sizeof(TURNTOOLNODE_t)));
    ASSERT_EQ(Create(Rhombic(), &node->tool), 0);
    // The last tool's id is taken as the largest, which relies on ids rising with each creation.
    maxId = node->tool->id;
    BsListAppend(node, &list);
  }
  // A node without a tool: the largest id passes over it, and freeing the list reports it once,
  // yet still returns 0 and empties the list.
  BsListAppend(static_cast<TURNTOOLNODE_t*>(AllocZeroed(1, sizeof(TURNTOOLNODE_t))), &list);
  EXPECT_EQ(TToolListGetMaxId(list), maxId);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TToolListFree(&list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
  TURNTOOL_t* none = nullptr;
  EXPECT_EQ(TToolFree(&none), ERR_BAD_ARGUMENT);
}

// ---- Comparisons and code tests --------------------------------------------------

TEST(TurningTool, EqualityMatrix) {
  struct Case {
    const char* what;
    void (*edit)(TURNTOOL_t*);
    // The first result compares the shape parameters; the full one adds name, number, custom code
    // and the two registers. Coolant, z offset, the extra field and the id count in neither.
    int32_t equal;
    int32_t equalFull;
  };
  // The nose row shows how strict the comparison is: 1e-9 against 0 is already a difference.
  const Case cases[] = {
      {"nothing", [](TURNTOOL_t*) {}, 1, 1},
      {"name", [](TURNTOOL_t* t) { t->name[0] = u'X'; }, 1, 0},
      {"number", [](TURNTOOL_t* t) { t->number = 3; }, 1, 0},
      {"custom code", [](TURNTOOL_t* t) { t->customCode = 3; }, 1, 0},
      {"adjust", [](TURNTOOL_t* t) { t->adjustRegister = 3; }, 1, 0},
      {"cutcom", [](TURNTOOL_t* t) { t->cutcomRegister = 3; }, 1, 0},
      {"coolant", [](TURNTOOL_t* t) { t->coolant = 3; }, 1, 1},
      {"z offset", [](TURNTOOL_t* t) { t->zOffset = 3; }, 1, 1},
      {"extra", [](TURNTOOL_t* t) { t->extra1 = 3; }, 1, 1},
      {"id", [](TURNTOOL_t* t) { t->id += 1; }, 1, 1},
      {"nose", [](TURNTOOL_t* t) { t->noseRadius = 1e-9; }, 0, 0},
      {"ic", [](TURNTOOL_t* t) { t->icSize += 1; }, 0, 0},
      {"thickness", [](TURNTOOL_t* t) { t->thickness += 1; }, 0, 0},
      {"groove depth", [](TURNTOOL_t* t) { t->grooveDepth = 1; }, 0, 0},
      {"groove width", [](TURNTOOL_t* t) { t->grooveWidth = 1; }, 0, 0},
      {"length", [](TURNTOOL_t* t) { t->length = 1; }, 0, 0},
      {"width", [](TURNTOOL_t* t) { t->width = 1; }, 0, 0},
      {"thread", [](TURNTOOL_t* t) { t->threadHeight = 1; }, 0, 0},
      {"front", [](TURNTOOL_t* t) { t->frontAngle = 1; }, 0, 0},
      {"angle", [](TURNTOOL_t* t) { t->insertAngle = 81; }, 0, 0},
      {"rotation", [](TURNTOOL_t* t) { t->rotation = 1; }, 0, 0},
      {"holder", [](TURNTOOL_t* t) { t->holderAngle = 1; }, 0, 0},
      {"orientation", [](TURNTOOL_t* t) { t->orientation = 1; }, 0, 0},
      {"side", [](TURNTOOL_t* t) { t->referenceSide = 1; }, 0, 0},
      {"code", [](TURNTOOL_t* t) { t->insertCode = 33; }, 0, 0},
  };
  Insert a(Rhombic());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A shallow copy that shares its rings with the first tool, so it must not be freed.
    TURNTOOL_t b = *a.get();
    c.edit(&b);
    EXPECT_EQ(TToolIsEqual(a.get(), &b), c.equal);
    // Run both ways round, since equality must not depend on the order of the arguments.
    EXPECT_EQ(TToolIsEqual(&b, a.get()), c.equal);
    EXPECT_EQ(TToolIsEqualFull(a.get(), &b), c.equalFull);
  }
  EXPECT_EQ(TToolIsEqual(a.get(), nullptr), 0);
  EXPECT_EQ(TToolIsEqualFull(nullptr, a.get()), 0);
}

TEST(TurningTool, FeedBlockEqualityLeavesOutThePercentages) {
  struct Case {
    const char* what;
    void (*edit)(FEEDPARAMS_t*);
    int32_t equal;
  };
  // Besides the percentages, the maximum speed and the coolant are ignored; the speed, the feeds
  // and the flags in the later rows each make the blocks differ.
  const Case cases[] = {
      {"nothing", [](FEEDPARAMS_t*) {}, 1},
      {"feed factor", [](FEEDPARAMS_t* f) { f->feedFactorPercent = 50; }, 1},
      {"first cut", [](FEEDPARAMS_t* f) { f->firstCutPercent = 50; }, 1},
      {"bottom cut", [](FEEDPARAMS_t* f) { f->bottomCutPercent = 50; }, 1},
      {"maximum speed", [](FEEDPARAMS_t* f) { f->maxSpindleSpeed = 50; }, 1},
      {"coolant", [](FEEDPARAMS_t* f) { f->coolant = 2; }, 1},
      {"speed", [](FEEDPARAMS_t* f) { f->spindleSpeed = 50; }, 0},
      {"plunge", [](FEEDPARAMS_t* f) { f->plungeFeed = 50; }, 0},
      {"transfer", [](FEEDPARAMS_t* f) { f->transferFeed = 50; }, 0},
      {"rapid transfer", [](FEEDPARAMS_t* f) { f->transferAtRapid = 1; }, 0},
      {"per rev", [](FEEDPARAMS_t* f) { f->perRevFlag = 1; }, 0},
      {"ccw", [](FEEDPARAMS_t* f) { f->spindleCcw = 1; }, 0},
  };
  for (const Case& c : cases) {
    FEEDPARAMS_t a{};
    a.cutFeed = 100;
    FEEDPARAMS_t b = a;
    c.edit(&b);
    EXPECT_EQ(TToolFeedBlockIsEqual(&a, &b), c.equal) << c.what;
  }
  FEEDPARAMS_t a{};
  EXPECT_EQ(TToolFeedBlockIsEqual(&a, nullptr), 0);
}

TEST(TurningTool, CodeTests) {
  struct Case {
    int32_t code;
    int32_t groove, rectangle, bar, not44Or47;
  };
  // The codes are written as numbers, which pins their values as well as the tests. 43 to 47 are
  // grooves, 48 is the plain rectangle, 41 and 42 are bars, and the last column is 0 for 44 and 47
  // alone.
  const Case cases[] = {
      {31, 0, 0, 0, 1}, {37, 0, 0, 0, 1}, {41, 0, 0, 1, 1}, {42, 0, 0, 1, 1}, {43, 1, 0, 0, 1},
      {44, 1, 0, 0, 0}, {45, 1, 0, 0, 1}, {46, 1, 0, 0, 1}, {47, 1, 0, 0, 0}, {48, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    TURNTOOL_t tool{};
    tool.insertCode = c.code;
    EXPECT_EQ(TToolIsGroove(&tool), c.groove) << c.code;
    EXPECT_EQ(TToolIsPlainRectangle(&tool), c.rectangle) << c.code;
    EXPECT_EQ(TToolIsPointedBar(&tool), c.bar) << c.code;
    EXPECT_EQ(TToolCodeIsNot44Or47(&tool), c.not44Or47) << c.code;
  }
  EXPECT_EQ(TToolIsGroove(nullptr), 0);
  EXPECT_EQ(TToolIsPlainRectangle(nullptr), 0);
  EXPECT_EQ(TToolIsPointedBar(nullptr), 0);
  // Null gives 0 here too, although the test is a negative one and a missing tool is neither code.
  EXPECT_EQ(TToolCodeIsNot44Or47(nullptr), 0);
}

// ---- Nose offset ----------------------------------------------------------------------

TEST(TurningTool, NoseOffsetByModeSideAndOrientation) {
  struct Case {
    int32_t code, side, orientation, mode;
    double x, z;  // in nose radii
  };
  // The rows for 43 to 48 vary side and mode, those for 32 to 37 orientation and mode. For the
  // latter, mode 0 gives an offset at orientations 0 and 1, mode 1 at 2 and 3, and mode 2 at both
  // 0 and 3. Codes 31, 41 and 42 give none. Code 34 with orientation 2 in mode 1 yields (0.8, 0,
  // -0.8).
  const Case cases[] = {
      {43, 0, 0, 0, -1, -1}, {43, 0, 0, 1, 1, 1},   {43, 0, 0, 2, 1, -1},  {44, 1, 0, 0, -1, 0},  {45, 1, 0, 1, 1, 0},
      {46, 1, 0, 2, 0, -1},  {47, 2, 0, 0, -1, 1},  {48, 2, 0, 1, 1, -1},  {48, 2, 0, 2, -1, -1}, {43, 3, 0, 0, 0, 0},
      {43, 0, 0, 3, 0, 0},   {43, -1, 0, 1, 0, 0},  {32, 0, 0, 0, -1, -1}, {32, 0, 1, 0, -1, 1},  {33, 0, 2, 0, 0, 0},
      {33, 0, 3, 0, 0, 0},   {34, 0, 2, 1, 1, -1},  {35, 0, 3, 1, 1, 1},   {36, 0, 0, 1, 0, 0},   {31, 0, 1, 1, 0, 0},
      {37, 0, 0, 2, -1, -1}, {37, 0, 3, 2, -1, -1}, {37, 0, 0, 5, 0, 0},   {41, 0, 0, 0, 0, 0},   {42, 1, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.code << " side " << c.side << " o " << c.orientation << " mode " << c.mode);
    TURNTOOL_t tool{};
    tool.insertCode = c.code;
    tool.referenceSide = c.side;
    tool.orientation = c.orientation;
    tool.noseRadius = 0.8;
    // Starts at 9 so that a row expecting zeros fails if the function returns without writing the
    // offset.
    POINT3_t offset{9, 9, 9};
    ASSERT_EQ(TToolGetNoseOffset(c.mode, &tool, &offset), 0);
    EXPECT_DOUBLE_EQ(offset.x, 0.8 * c.x);
    EXPECT_EQ(offset.y, 0);
    EXPECT_DOUBLE_EQ(offset.z, 0.8 * c.z);
    // A radius this small counts as none, so the offset must be exactly 0 in every row.
    tool.noseRadius = 1e-14;
    ASSERT_EQ(TToolGetNoseOffset(c.mode, &tool, &offset), 0);
    EXPECT_EQ(offset.x, 0);
    EXPECT_EQ(offset.z, 0);
  }
  ScopedErrorRecorder recorder;
  POINT3_t offset{};
  EXPECT_EQ(TToolGetNoseOffset(0, nullptr, &offset), ERR_BAD_ARGUMENT);
}

// ---- Holder outline ------------------------------------------------------------------

std::vector<XY> PositionsXY(const TRACE_t* trace) {
  std::vector<XY> xy;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { xy.push_back({v.x, v.y}); });
  return xy;
}

// The closing vertex is compared as well, so an expected list for a closed ring must repeat its
// first point, unlike the lists given to ExpectPolygon.
void ExpectPositions(const TRACE_t* trace, const std::vector<XY>& expected) {
  const std::vector<XY> got = PositionsXY(trace);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, expected[i].x, 1e-9) << i;
    EXPECT_NEAR(got[i].y, expected[i].y, 1e-9) << i;
  }
}

TEST(TurningTool, HolderOfAGrooveIsARectangle) {
  Insert groove(Groove(0));  // box x 0..8, y 0..12; w 8, u 36
  ScopedTraces traces;
  // The ring starts with a stray point to show that building replaces old content instead of
  // adding to it.
  TRACE_t* ring = traces.Make({{1, 1, 1}});
  ASSERT_EQ(TToolBuildHolderOutline(0, groove.get(), groove->outline, ring), 0);
  // The holder is 2w = 16 wide and u = 36 high, three times the height of the box. It starts at
  // the box's left edge and at the groove depth, so it ends at 5 + 36 = 41.
  ExpectPositions(ring, {{0, 5}, {16, 5}, {16, 41}, {0, 41}, {0, 5}});
  ASSERT_EQ(TToolBuildHolderOutline(1, groove.get(), groove->outline, ring), 0);
  ExpectCounterClockwise(ring);
  // Hanging from the corner (8, 12): (8, 12) (8, 4) (-28, 4) (-28, 12), turned.
  const std::vector<XY> corner = PositionsXY(ring);
  ASSERT_EQ(corner.size(), 5u);
  BOX_t box{};
  TraceGetBox(ring, &box);
  // Mode 1 lays the holder on its side: u = 36 runs along x, from 8 back to -28, and w = 8 along
  // y, from 12 down to 4.
  EXPECT_NEAR(box.minX, -28, 1e-9);
  EXPECT_NEAR(box.maxX, 8, 1e-9);
  EXPECT_NEAR(box.minY, 4, 1e-9);
  EXPECT_NEAR(box.maxY, 12, 1e-9);
  // Any other mode is no error here: the call returns 0 and leaves the ring empty.
  ASSERT_EQ(TToolBuildHolderOutline(3, groove.get(), groove->outline, ring), 0);
  EXPECT_EQ(RingCount(ring), 0);
}

TEST(TurningTool, HolderOfABarAndARectangle) {
  InsertSpec bar;
  bar.code = TTOOL_POINTED_BAR;
  bar.grooveWidth = 4;
  bar.insertAngle = 90;
  bar.length = 10;
  Insert pointed(bar);  // box x -2..2, y 0..10; w 4, u 30
  ScopedTraces traces;
  TRACE_t* ring = traces.Make({});
  ASSERT_EQ(TToolBuildHolderOutline(2, pointed.get(), pointed->outline, ring), 0);
  // A bar's holder starts at half its length, 5, and is again 2w = 8 wide and three times the
  // bar's height tall.
  ExpectPositions(ring, {{-2, 5}, {6, 5}, {6, 35}, {-2, 35}, {-2, 5}});

  InsertSpec plain;
  plain.code = TTOOL_PLAIN_RECTANGLE;
  plain.width = 6;
  plain.length = 2;
  Insert rectangle(plain);  // box x 0..6, y 0..2; w 6, u 6
  ASSERT_EQ(TToolBuildHolderOutline(0, rectangle.get(), rectangle->outline, ring), 0);
  // A plain rectangle's holder starts at the top of the box, y = 2, and ends at 2 + 6 = 8.
  ExpectPositions(ring, {{0, 2}, {12, 2}, {12, 8}, {0, 8}, {0, 2}});
  ASSERT_EQ(TToolBuildHolderOutline(1, rectangle.get(), rectangle->outline, ring), 0);
  BOX_t box{};
  TraceGetBox(ring, &box);
  EXPECT_NEAR(box.minX, -6, 1e-9);  // from the lower corner (0, 0)
  EXPECT_NEAR(box.maxX, 0, 1e-9);
  EXPECT_NEAR(box.minY, -6, 1e-9);
  EXPECT_NEAR(box.maxY, 0, 1e-9);
}

TEST(TurningTool, HolderOfAnInsertIsAnArm) {
  InsertSpec spec;
  spec.code = TTOOL_OBLONG;
  spec.length = 10;
  spec.width = 4;
  Insert oblong(spec);  // box x 0..10, y 0..4: centre (5, 2), w 10, v 16
  ScopedTraces traces;
  TRACE_t* ring = traces.Make({});
  ASSERT_EQ(TToolBuildHolderOutline(0, oblong.get(), oblong->outline, ring), 0);
  // The arm is w = 10 long, so at 45 degrees it reaches 7.07 along each axis.
  const double h = 10 / std::sqrt(2.0);  // rotation 0 takes 45, holder angle 0 takes 135
  // From the centre the path goes out along 45 degrees, up by v = 16, across, down again and back
  // along 135 degrees. The upper corners lie at 2 + 16 + h.
  ExpectPositions(ring, {{5, 2}, {5 + h, 2 + h}, {5 + h, 18 + h}, {5 - h, 18 + h}, {5 - h, 2 + h}, {5, 2}});
  ASSERT_EQ(TToolBuildHolderOutline(1, oblong.get(), oblong->outline, ring), 0);
  ExpectCounterClockwise(ring);
  EXPECT_EQ(RingCount(ring), 7);

  ScopedErrorRecorder recorder;
  EXPECT_EQ(TToolBuildHolderOutline(0, nullptr, oblong->outline, ring), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TToolBuildHolderOutline(0, oblong.get(), nullptr, ring), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TToolBuildHolderOutline(0, oblong.get(), oblong->outline, nullptr), ERR_BAD_ARGUMENT);
  RING_t* points = nullptr;
  // A ring with elements of another size than trace vertices must be refused, or it would be
  // filled with the wrong layout.
  ASSERT_EQ(RingCreate(sizeof(POINT3_t), &points), 0);
  EXPECT_EQ(TToolBuildHolderOutline(0, oblong.get(), oblong->outline, points), ERR_BAD_ARGUMENT);
  RingFree(&points);
}

// ---- Largest loop ----------------------------------------------------------------------

TEST(TurningTool, PickLargestLoopTakesTheLargestClosedTrace) {
  auto square = [](double size) {
    return TraceFromPoints({{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, 0}, {0, 0, 0}});
  };
  TRACELISTNODE_t* list = nullptr;
  // Closed, this would have by far the largest area, but its last point does not return to the
  // first, so it must not be picked.
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {50, 0, 0}, {50, 50, 0}}), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(square(2), &list), 0);
  TRACE_t* large = square(3);
  ASSERT_EQ(TraceListAppendTrace(large, &list), 0);
  ASSERT_EQ(TraceListAppendTrace(square(3), &list), 0);  // equal area: the first stays
  TRACE_t* picked = nullptr;
  ASSERT_EQ(TToolPickLargestLoop(&list, &picked), 0);
  // The same pointer comes back, so the trace is taken out of the list and not copied. The list is
  // used up and the caller frees only the picked trace.
  EXPECT_EQ(picked, large);
  EXPECT_EQ(list, nullptr);
  RingFree(&picked);

  // A list without a closed trace fails but is used up all the same, so the caller has nothing
  // left to free.
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {5, 0, 0}}), &list), 0);
  ScopedErrorRecorder recorder;
  TRACE_t* none = nullptr;
  EXPECT_EQ(TToolPickLargestLoop(&list, &none), ERR_FAILED);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(list, nullptr);
  // A null list address counts as nothing to do, not as an error, and the result stays as it was.
  EXPECT_EQ(TToolPickLargestLoop(nullptr, &none), 0);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
