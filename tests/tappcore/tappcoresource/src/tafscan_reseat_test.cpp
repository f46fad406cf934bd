// Contact traces re-seated through a tool-tip height buffer (a V-groove of
// two 45-degree flanks made in code, whose contact line is known), the
// refusal of a pointed tip, and the grouping of the traces of three levels
// into chains, open and closed apart.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alloc.h"
#include "cls_fixture.h"
#include "contact_fixture.h"
#include "proj.h"
#include "proj_fixture.h"
#include "tafscan.h"
#include "tah.h"
#include "trace.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kRoot2 = 1.4142135623730951;

// The contact trace of a ball of radius r standing in the groove z = |x|
// along y from -span to span, in vertices every step: tip on the groove's
// axis, a contact on each flank.
TRACE_t* GrooveContactTrace(double r, double tipZ, double span, double step) {
  std::vector<TRACEVERTEX_t> vertices;
  const double centreZ = tipZ + r;
  for (double y = -span; y <= span + 1e-9; y += step) {
    vertices.push_back(ContactVertex({0, y, tipZ}, {-r / kRoot2, y, centreZ - r / kRoot2}, {1 / kRoot2, 0, 1 / kRoot2},
                                     {r / kRoot2, y, centreZ - r / kRoot2}, {-1 / kRoot2, 0, 1 / kRoot2}));
  }
  return MakeContactTrace(vertices);
}

}  // namespace

// Re-seated through the height buffer, the groove's contact trace keeps to
// the analytic line (x = 0 at the ball's tip height) within the tolerance,
// now sampled at a fifth of the radius.
TEST(TafResampleContactsTest, GrooveTraceStaysOnItsLine) {
  ScanRig rig({VGrooveAtAngle(24, 12, 45)}, BallSpec(4), kTol);
  const MILLTOOL_t& tool = *rig.Context()->tool;
  const double tipZ = VGrooveTipHeight(tool, 45);
  EXPECT_NEAR(tipZ, tool.radius * (kRoot2 - 1), 1e-9);
  TraceListPtr list(TraceListFromTraces({GrooveContactTrace(tool.radius, tipZ, 4, 2)}));
  ASSERT_EQ(TafResampleContactsByHeightBuffer(rig.Context(), list.get()), 0);
  const std::vector<POINT3_t> seated = TracePositions(list->trace);
  EXPECT_GE(seated.size(), 15u);
  for (const POINT3_t& p : seated) {
    EXPECT_NEAR(p.x, 0.0, kTol) << p.y;
    EXPECT_NEAR(p.z, tipZ, kTol) << p.y;
    // The probe runs across a buffer cell, within half a cell of the station.
    EXPECT_LE(std::fabs(p.y), 4.1);
  }
  // The normal the tool's shape implies between the tip and the old
  // position, straight up where they coincide.
  const TRACEVERTEX_t* middle = TraceVertexAtIndex(list->trace, static_cast<int32_t>(seated.size() / 2));
  ASSERT_NE(middle, nullptr);
  EXPECT_NEAR(MathLength(middle->vectorA), 1.0, 1e-9);
}

// A tip radius not above 1e-6 (a pointed tapered tool) would size the
// buffer by a NaN chord and walk by a step of 0: refused with -2 before
// anything is allocated, the traces as they were. A null list is no work.
TEST(TafResampleContactsTest, PointedTipAndBadInput) {
  ScanRig rig({VGrooveAtAngle(8, 12, 45)}, BallSpec(4), kTol);
  MILLTOOL_t* tool = rig.Context()->tool;
  const double radius = tool->radius;
  TraceListPtr list(TraceListFromTraces({GrooveContactTrace(radius, 1, 4, 2)}));
  const std::vector<POINT3_t> before = TracePositions(list->trace);
  for (const double pointed : {0.0, 1e-6, -1.0}) {
    tool->radius = pointed;
    AllocCounter counter;
    const int64_t allocated = counter.Count();
    EXPECT_EQ(TafResampleContactsByHeightBuffer(rig.Context(), list.get()), -2) << pointed;
    EXPECT_EQ(counter.Count(), allocated) << pointed;
  }
  tool->radius = radius;
  ExpectTracePositionsEqual(TracePositions(list->trace), before);
  EXPECT_EQ(TafResampleContactsByHeightBuffer(rig.Context(), nullptr), 0);
  EXPECT_EQ(TafResampleContactsByHeightBuffer(nullptr, list.get()), -2);

  // A failing allocation anywhere returns its code and frees what the call made.
  for (int64_t fail = 1; fail < 400; fail += 7) {
    TraceListPtr again(TraceListFromTraces({GrooveContactTrace(radius, 1, 4, 2)}));
    int32_t status = 0;
    {
      AllocFault fault(fail);
      status = TafResampleContactsByHeightBuffer(rig.Context(), again.get());
    }
    if (status == 0) break;
    EXPECT_EQ(status, -7) << fail;
    ASSERT_NE(again->trace, nullptr);
  }
}

namespace {

struct Levels {
  ZLEVEL_t* list = nullptr;
  ~Levels() { TahLevelListFree(&list); }
  ZLEVEL_t* Add(double z, const std::vector<TRACE_t*>& traces) {
    ZLEVEL_t* level = nullptr;
    EXPECT_EQ(TahLevelCreate(z, &level), 0);
    for (TRACE_t* trace : traces) EXPECT_EQ(TraceListAppendTrace(trace, &level->boundaries), 0);
    TahLevelListAppend(level, &list);
    return level;
  }
};

TRACE_t* Square(double half, double z) {
  return TraceFromPoints({{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}, {-half, -half, z}});
}
TRACE_t* Line(double x0, double x1, double y, double z) { return TraceFromPoints({{x0, y, z}, {x1, y, z}}); }

// Each chain from its head down the first children: the start z of each node.
std::vector<std::vector<double>> ChainHeights(TRACENEST_t* heads) {
  std::vector<std::vector<double>> chains;
  TraceListForEach(heads, [&](TRACENEST_t* head) {
    std::vector<double> chain;
    for (const TRACENEST_t* node = head; node != nullptr; node = node->children) {
      chain.push_back(TracePositions(node->trace).front().z);
      if (node->children != nullptr) {
        EXPECT_EQ(BsListNext(node->children), node->children) << "one child at most";
      }
    }
    chains.push_back(chain);
  });
  return chains;
}

}  // namespace

// Three levels: nested squares (closed) chain by containment, open lines
// chain by their bands, an open line far from the others starts a group of
// its own; the open traces leave their levels, the closed ones stay.
TEST(TafGroupTracesAcrossLevelsTest, ChainsOpenAndClosedApart) {
  Levels levels;
  levels.Add(0, {Square(10, 0), Line(-5, 5, 0, 0)});
  levels.Add(-1, {Square(9, -1), Line(-5, 5, 0.3, -1)});
  ZLEVEL_t* third = levels.Add(-2, {Square(8, -2), Line(-5, 5, 0.5, -2), Line(-5, 5, 7, -2)});
  TRACENEST_t* closed = nullptr;
  TRACENEST_t* open = nullptr;
  ASSERT_EQ(TafGroupTracesAcrossLevels(1.0, 1e-6, kTol, levels.list, &closed, &open), 0);
  EXPECT_EQ(ChainHeights(closed), (std::vector<std::vector<double>>{{0, -1, -2}}));
  EXPECT_EQ(ChainHeights(open), (std::vector<std::vector<double>>{{0, -1, -2}, {-2}}));
  for (const ZLEVEL_t* level = levels.list;;) {
    EXPECT_EQ(TraceListCount(level->boundaries), 1) << level->z;
    level = level->next;
    if (level == levels.list) break;
  }
  EXPECT_EQ(TraceIsClosedXY(third->boundaries->trace), 1);
  TraceNestListRelease(&closed);
  TraceNestListFree(&open);

  EXPECT_EQ(TafGroupTracesAcrossLevels(1.0, 1e-6, kTol, levels.list, nullptr, &open), -9);
  EXPECT_EQ(TafGroupTracesAcrossLevels(1.0, 1e-6, kTol, nullptr, &closed, &open), 0);
  EXPECT_EQ(closed, nullptr);
}

// The band relation of an open trace to another: inside its band (2),
// crossing it (1), apart (0); the linking keeps, under a group node, the
// child nearest its length; null list addresses give -9.
TEST(TafGroupTracesAcrossLevelsTest, BandRelationAndLinking) {
  TRACENEST_t* a = nullptr;
  ASSERT_EQ(TraceNestCreate(Line(0, 10, 0, 0), &a), 0);
  const struct {
    const char* name;
    TRACE_t* other;
    int32_t relation;
  } cases[] = {
      {"inside the band", Line(1, 9, 0.5, -1), 2},
      {"across the band", TraceFromPoints({{5, -3, -1}, {5, 3, -1}}), 1},
      {"apart", Line(0, 10, 5, -1), 0},
  };
  for (const auto& c : cases) {
    TRACENEST_t* b = nullptr;
    ASSERT_EQ(TraceNestCreate(c.other, &b), 0);
    int32_t relation = -1;
    ASSERT_EQ(TafTraceBandRelation(1.0, kTol, a, b, &relation), 0);
    EXPECT_EQ(relation, c.relation) << c.name;
    TraceNestListFree(&b);
  }

  // Two lines in a's band: the one nearer a's length stays its child.
  TRACENEST_t* lower = nullptr;
  TRACENEST_t* shortLine = nullptr;
  TRACENEST_t* longLine = nullptr;
  ASSERT_EQ(TraceNestCreate(Line(4, 6, 0.2, -1), &shortLine), 0);
  ASSERT_EQ(TraceNestCreate(Line(0.5, 9.5, -0.2, -1), &longLine), 0);
  BsListAppend(shortLine, &lower);
  BsListAppend(longLine, &lower);
  ASSERT_EQ(TafLinkOpenTracesByBand(1.0, 0, kTol, &lower, &a), 0);
  EXPECT_EQ(a->children, longLine);
  EXPECT_EQ(lower, shortLine);
  EXPECT_EQ(TafCompareByLength(longLine, shortLine), 1);
  EXPECT_EQ(TafCompareByLength(shortLine, longLine), 0);
  TraceNestListFree(&lower);
  TraceNestListFree(&a);

  TRACENEST_t* none = nullptr;
  EXPECT_EQ(TafLinkOpenTracesByBand(1.0, 0, kTol, nullptr, &none), -9);
  EXPECT_EQ(TafLinkOpenTracesByBand(1.0, 0, kTol, &none, nullptr), -9);
}

TEST(TafGroupTracesAcrossLevelsTest, CompareByArea) {
  TRACENEST_t* big = nullptr;
  TRACENEST_t* small = nullptr;
  ASSERT_EQ(TraceNestCreate(Square(5, 0), &big), 0);
  ASSERT_EQ(TraceNestCreate(TraceFromPoints({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}), &small), 0);
  EXPECT_EQ(TafCompareByArea(big, small), 1);
  EXPECT_EQ(TafCompareByArea(small, big), 0);
  TraceNestListFree(&big);
  TraceNestListFree(&small);
}
