/*
 * Checks recognising a rectangle in a trace, naming its corners and sizes in a frame, and changing
 * its width or height. The corner nodes found by TraceGetRectangleCorners are fed into the two
 * resize functions, in the order top left, top right, bottom left, bottom right. Those nodes
 * belong to the trace they were found in, so they are looked up again once a resize has replaced
 * it. Failed corner and resize calls return 0 and record a code.
 */
#include "tracerect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "trace_fixture.h"

namespace {

// The members are the origin and the X, Y and Z axes, so in the traces below top means larger y
// and right means larger x.
const FRAME_t kIdentity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

constexpr double kPointTol = 1e-12;

POINT3_t NodePoint(const RINGNODE_t* node) { return TraceVertexPoint(TraceNodeVertex(node)); }

// Closed by repeating the first point, counter-clockwise from the bottom left. The long sides run
// along x, so the identity frame gives width 4 and height 2.
std::vector<POINT3_t> Rectangle4x2() { return {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}, {0, 0, 0}}; }

TEST(TraceIsRectangle, Table) {
  struct Case {
    std::string name;
    std::vector<POINT3_t> points;
    int32_t expected;
  };
  // Geometry decides, not the vertex count: (2,0,0) lies on the side from 0 to 4 and makes no
  // corner. The turned case has edges (3,3) and (-2,2), whose dot product is 0. The one called
  // rhombus has parallel opposite sides, but (4,0) and (1,2) give 4, so its corners are not right
  // angles.
  const std::vector<Case> cases = {
      {"rectangle", Rectangle4x2(), 1},
      {"extra vertex on a side", {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}, {0, 0, 0}}, 1},
      {"turned and lifted", {{1, 1, 5}, {4, 4, 5}, {2, 6, 5}, {-1, 3, 5}, {1, 1, 5}}, 1},
      {"L-shaped hexagon", {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}, {0, 0, 0}}, 0},
      {"open", {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}, {0, 0.5, 0}}, 0},
      {"rhombus", {{0, 0, 0}, {4, 0, 0}, {5, 2, 0}, {1, 2, 0}, {0, 0, 0}}, 0},
      {"triangle", {{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {0, 0, 0}}, 0},
      // Four right-angle turns, out of plane: spikes along y and z that come
      // straight back are no corners.
      {"not planar",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0}, {1, 0, 1}, {1, 0, 0}, {1, -1, 0}, {1, 0, 0}, {0, 0, 0}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    EXPECT_EQ(TraceIsRectangle(traces.Make(c.points)), c.expected);
  }
  EXPECT_EQ(TraceIsRectangle(nullptr), 0);
}

TEST(TraceGetRectangleCorners, IdentityFrame) {
  ScopedTraces traces;
  const TRACE_t* rectangle = traces.Make(Rectangle4x2());
  double height = 0, width = 0;
  RINGNODE_t* corners[4] = {};
  // Height comes before width in the argument list; swapping them would still compile, since both
  // are pointers to double.
  ASSERT_EQ(TraceGetRectangleCorners(&kIdentity, rectangle, &height, &width, &corners[0], &corners[1], &corners[2],
                                     &corners[3]),
            1);
  EXPECT_EQ(width, 4.0);
  EXPECT_EQ(height, 2.0);
  ExpectPointNear(NodePoint(corners[0]), {0, 2, 0}, kPointTol);  // top left
  ExpectPointNear(NodePoint(corners[1]), {4, 2, 0}, kPointTol);  // top right
  ExpectPointNear(NodePoint(corners[2]), {0, 0, 0}, kPointTol);  // bottom left
  ExpectPointNear(NodePoint(corners[3]), {4, 0, 0}, kPointTol);  // bottom right

  // Clockwise, from the top right: the same names.
  const TRACE_t* clockwise = traces.Make({{4, 2, 0}, {4, 0, 0}, {0, 0, 0}, {0, 2, 0}, {4, 2, 0}});
  ASSERT_EQ(TraceGetRectangleCorners(&kIdentity, clockwise, &height, &width, &corners[0], &corners[1], &corners[2],
                                     &corners[3]),
            1);
  ExpectPointNear(NodePoint(corners[0]), {0, 2, 0}, kPointTol);
  ExpectPointNear(NodePoint(corners[1]), {4, 2, 0}, kPointTol);
  ExpectPointNear(NodePoint(corners[2]), {0, 0, 0}, kPointTol);
  ExpectPointNear(NodePoint(corners[3]), {4, 0, 0}, kPointTol);
  EXPECT_EQ(width, 4.0);
}

TEST(TraceGetRectangleCorners, TiltedAndFrameAcross) {
  ScopedTraces traces;
  // Turned by atan(1/2): the flatter edge from the top names the width.
  const TRACE_t* turned = traces.Make({{0, 0, 0}, {4, 2, 0}, {3, 4, 0}, {-1, 2, 0}, {0, 0, 0}});
  double height = 0, width = 0;
  RINGNODE_t* corners[4] = {};
  ASSERT_EQ(
      TraceGetRectangleCorners(&kIdentity, turned, &height, &width, &corners[0], &corners[1], &corners[2], &corners[3]),
      1);
  // The top is (3,4). From it the edge to (-1,2) falls 2 over 4 and the edge to (4,2) falls 2 over
  // 1, so the first gives the width, sqrt(16 + 4), and the second the height, sqrt(1 + 4).
  ExpectPointNear(NodePoint(corners[0]), {-1, 2, 0}, kPointTol);
  ExpectPointNear(NodePoint(corners[1]), {3, 4, 0}, kPointTol);
  EXPECT_NEAR(width, std::sqrt(20.0), 1e-12);
  EXPECT_NEAR(height, std::sqrt(5.0), 1e-12);

  // A frame whose Z lies in the rectangle's plane: corners in trace order.
  const FRAME_t side{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
  const TRACE_t* rectangle = traces.Make(Rectangle4x2());
  ASSERT_EQ(
      TraceGetRectangleCorners(&side, rectangle, &height, &width, &corners[0], &corners[1], &corners[2], &corners[3]),
      1);
  // The first edge of the trace, (0,0) to (4,0), gives the first two corners and the width. The
  // fourth vertex comes before the third, so that corners 0 and 2 still share a side, as they do
  // in the named order.
  ExpectPointNear(NodePoint(corners[0]), {0, 0, 0}, kPointTol);
  ExpectPointNear(NodePoint(corners[1]), {4, 0, 0}, kPointTol);
  ExpectPointNear(NodePoint(corners[2]), {0, 2, 0}, kPointTol);
  ExpectPointNear(NodePoint(corners[3]), {4, 2, 0}, kPointTol);
  EXPECT_EQ(width, 4.0);
  EXPECT_EQ(height, 2.0);

  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceGetRectangleCorners(nullptr, rectangle, &height, &width, nullptr, nullptr, nullptr, nullptr), 0);
  const TRACE_t* triangle = traces.Make({{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {0, 0, 0}});
  EXPECT_EQ(TraceGetRectangleCorners(&kIdentity, triangle, &height, &width, nullptr, nullptr, nullptr, nullptr), 0);
  // The null frame failed first and the triangle last, so front and back tell their codes apart.
  EXPECT_EQ(errors.Codes().front(), -2);
  EXPECT_EQ(errors.Codes().back(), -1);
}

struct Named {
  RINGNODE_t* corner[4];
};

// The nodes returned live inside the trace, so they are good only until it is freed or replaced. A
// failed lookup is reported but does not stop the calling test.
Named NameCorners(const TRACE_t* trace) {
  Named named{};
  double height = 0, width = 0;
  EXPECT_EQ(TraceGetRectangleCorners(&kIdentity, trace, &height, &width, &named.corner[0], &named.corner[1],
                                     &named.corner[2], &named.corner[3]),
            1);
  return named;
}

TEST(TraceRectangleSetSize, WidthAndHeight) {
  // The trace starts halfway up the right side, so the corner search cannot rely on beginning at a
  // corner. A plain pointer holds it because the resize calls exchange the trace.
  TRACE_t* rectangle = TraceFromPoints({{4, 1, 0}, {4, 2, 0}, {0, 2, 0}, {0, 0, 0}, {4, 0, 0}, {4, 1, 0}},
                                       {TRACEVTX_SPLIT, 0, 0, 0, 0, TRACEVTX_SPLIT});
  Named named = NameCorners(rectangle);
  ASSERT_EQ(TraceRectangleSetWidth(&rectangle, 6.0, named.corner[0], named.corner[1], named.corner[2], named.corner[3]),
            1);
  // The right side moved 2 further; the new trace starts nearest the old
  // start and carries no flags.
  const std::vector<POINT3_t> widened = TracePositions(rectangle);
  ASSERT_EQ(widened.size(), 7u);
  // The old start (4,1) is 1 away from the top and bottom sides and 2 from the right side, now at
  // x = 6. The new start lands on the top side at (4,2), between two corners.
  ExpectPointNear(widened.front(), {4, 2, 0}, kPointTol);
  ExpectPointNear(widened[1], {6, 2, 0}, kPointTol);
  ExpectPointNear(widened[2], {6, 0, 0}, kPointTol);
  ExpectPointNear(widened.back(), {4, 2, 0}, kPointTol);
  TraceForEachVertex(rectangle, [](const TRACEVERTEX_t& v) { EXPECT_EQ(v.flags, 0); });
  double height = 0, width = 0;
  ASSERT_EQ(TraceGetRectangleCorners(&kIdentity, rectangle, &height, &width, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_NEAR(width, 6.0, 1e-12);
  EXPECT_NEAR(height, 2.0, 1e-12);

  // The widening handed back a new trace, so the earlier corner nodes are not part of it.
  named = NameCorners(rectangle);
  ASSERT_EQ(
      TraceRectangleSetHeight(&rectangle, 5.0, named.corner[0], named.corner[1], named.corner[2], named.corner[3]), 1);
  ASSERT_EQ(TraceGetRectangleCorners(&kIdentity, rectangle, &height, &width, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_NEAR(width, 6.0, 1e-12);
  EXPECT_NEAR(height, 5.0, 1e-12);
  RingFree(&rectangle);
}

// A failure leaves the old trace whole: no corner moved.
TEST(TraceRectangleSetSize, FailuresLeaveTheTrace) {
  TRACE_t* rectangle = TraceFromPoints(Rectangle4x2());
  TRACE_t* const original = rectangle;
  const Named named = NameCorners(rectangle);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceRectangleSetHeight(&rectangle, 5.0, named.corner[0], named.corner[1], named.corner[2], nullptr), 0);
  EXPECT_EQ(errors.Codes().back(), -9);
  // The second corner pair coincides: no direction after the first moved.
  EXPECT_EQ(
      TraceRectangleSetHeight(&rectangle, 5.0, named.corner[0], named.corner[3], named.corner[2], named.corner[3]), 0);
  // Top right and bottom right are the same node here, so the second height direction has length
  // 0. The first pair is usable, so moving corners one by one in place would have left the trace
  // half changed.
  EXPECT_EQ(errors.Codes().back(), -3);
  // Each pass makes another of the first three allocations fail, and the failure is switched off
  // again before the next check.
  for (int64_t n = 1; n <= 3; ++n) {
    AllocFailAt(n);
    EXPECT_EQ(
        TraceRectangleSetWidth(&rectangle, 6.0, named.corner[0], named.corner[1], named.corner[2], named.corner[3]), 0);
    AllocFailAt(0);
    EXPECT_EQ(errors.Codes().back(), -7);
  }
  // The pointer has to be the same as well as the points: a failed resize must not exchange the
  // trace.
  EXPECT_EQ(rectangle, original);
  const std::vector<POINT3_t> kept = TracePositions(rectangle);
  const std::vector<POINT3_t> expected = Rectangle4x2();
  ASSERT_EQ(kept.size(), expected.size());
  for (size_t i = 0; i < kept.size(); ++i) ExpectPointNear(kept[i], expected[i], kPointTol);
  // Four points without the first one repeated leave this trace open. The corners passed are nodes
  // of the other trace, which is therefore freed only after the call.
  TRACE_t* open = TraceFromPoints({{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}});
  EXPECT_EQ(TraceRectangleSetWidth(&open, 6.0, named.corner[0], named.corner[1], named.corner[2], named.corner[3]), 0);
  EXPECT_EQ(errors.Codes().back(), -1);
  RingFree(&open);
  RingFree(&rectangle);
}

}  // namespace
