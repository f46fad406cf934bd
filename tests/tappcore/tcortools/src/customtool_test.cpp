/*
 * Checks the saw and knife tools and the base they share: defaults, text fields, outlines, boxes,
 * equality, copies and binary records, and at the end the holder that owns a single trace. The
 * record tests build and take apart the bytes with helpers of their own, so the tools' Write and
 * Read are held against a fixed layout and not just against each other. Allocation faults and an
 * error recorder, both bound to a scope, drive the failure paths; where they are declared decides
 * which calls they affect.
 */
#include "customtool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "alloc.h"
#include "cls_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "knifetool.h"
#include "record_bytes.h"
#include "sawtool.h"
#include "tool_fixture.h"
#include "trace_fixture.h"
#include "traceholder.h"
#include "uid.h"

namespace {

// Marks the last seven of the fourteen points in the saw outline, from the lower end of the flange
// down round the blade.
constexpr int32_t kFlute = TRACEVTX_FLUTE_TOP;

// ---- Defaults -------------------------------------------------------------------

struct SawDefaultsCase {
  int32_t flag;
  double radius, length, diameter, thickness, flange, cutting;
};

// The flag works the opposite way to the knife's: for a saw 1 means inch, for a knife 1 means
// metric. Name, blade angle and flutes are changed beforehand, so Reset has to write them and
// cannot pass on values left by the constructor.
TEST(SawTool, ResetGivesInchForAFlagAndMetricWithout) {
  const SawDefaultsCase cases[] = {
      {1, 2, 4, 0.5, 0.15, 1.25, 1.75},
      {0, 50, 100, 12, 10, 30, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    CSawTool saw;
    saw.SetName(u"old");
    saw.SetBladeAngle(12);
    saw.SetNumFlutes(4);
    saw.Reset(c.flag);
    EXPECT_EQ(saw.GetRadius(), c.radius);
    EXPECT_EQ(saw.GetLength(), c.length);
    EXPECT_EQ(saw.GetDiameter(), c.diameter);
    EXPECT_EQ(saw.GetThickness(), c.thickness);
    EXPECT_EQ(saw.GetFlangeDiameter(), c.flange);
    EXPECT_EQ(saw.GetCuttingLength(), c.cutting);
    EXPECT_EQ(saw.GetTiltAngle(), -90);
    EXPECT_EQ(saw.GetBladeAngle(), 0);
    EXPECT_EQ(saw.GetNumFlutes(), 1);
    EXPECT_EQ(std::u16string(saw.GetName()), u"");
    EXPECT_EQ(saw.GetToolNumber(), -1);
    // Reset clears the id to 0, whereas a newly constructed tool draws a fresh one.
    EXPECT_EQ(saw.GetId(), 0);
  }
}

struct KnifeDefaultsCase {
  int32_t flag;
  double width, bladeLength, bevelHeight;
};

// The edge flag and the length are changed first to show that Reset puts them back. Length and
// diameter return to 0, unlike the saw's, while the blade sizes get values for the unit chosen.
TEST(KnifeTool, ResetGivesMetricForAFlagAndInchWithout) {
  const KnifeDefaultsCase cases[] = {{1, 25, 62.5, 12.5}, {0, 1.0, 2.5, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    CKnifeTool knife;
    knife.SetTwoEdged(true);
    knife.SetLength(7);
    knife.Reset(c.flag);
    EXPECT_EQ(knife.GetWidth(), c.width);
    EXPECT_EQ(knife.GetBladeLength(), c.bladeLength);
    EXPECT_EQ(knife.GetLeftBevelHeight(), c.bevelHeight);
    EXPECT_EQ(knife.GetRightBevelHeight(), c.bevelHeight);
    EXPECT_EQ(knife.GetLeftBevelAngle(true), 30);
    EXPECT_EQ(knife.GetRightBevelAngle(true), 30);
    EXPECT_EQ(knife.GetBladeOffset(), 0);
    EXPECT_FALSE(knife.IsTwoEdged());
    EXPECT_EQ(knife.GetNumFlutes(), 1);
    EXPECT_EQ(knife.GetLength(), 0);
    EXPECT_EQ(knife.GetDiameter(), 0);
  }
}

// Ids come from one rising counter shared by both kinds of tool. Constructing, copying and
// renewing each take a higher number than those before, so the checks compare by order and not by
// exact value.
TEST(SpecificTool, ConstructedToolsHaveFreshIds) {
  const int32_t before = UidGetNext();
  CSawTool saw;
  CKnifeTool knife;
  EXPECT_GT(saw.GetId(), before);
  EXPECT_GT(knife.GetId(), saw.GetId());
  CSawTool sawCopy(saw);
  EXPECT_GT(sawCopy.GetId(), knife.GetId());
  const int32_t renewed = saw.RenewId();
  EXPECT_EQ(renewed, saw.GetId());
  EXPECT_GT(saw.GetId(), sawCopy.GetId());
}

TEST(KnifeTool, DefaultWidthIsNotTheBevelSumUntilComputed) {
  CKnifeTool knife;
  EXPECT_EQ(knife.GetWidth(), 1.0);
  // Each bevel is as wide as its height times the tangent of its angle: 0.5 * tan 30 = 0.28868.
  // Two of them make 0.57735, while the default width of 1.0 is a stored value that stays until
  // ComputeWidth replaces it.
  const double bevel = 0.5 * std::tan(M_PI / 6);
  EXPECT_NEAR(knife.GetLeftBevelWidth(), bevel, 1e-12);
  knife.ComputeWidth();
  EXPECT_NEAR(knife.GetWidth(), 2 * bevel, 1e-12);
  EXPECT_NEAR(knife.GetWidth(), 0.57735, 1e-5);
}

TEST(KnifeTool, FlutesAndTwoEdgesFollowEachOther) {
  struct Case {
    int32_t flutes;
    int32_t stored;
    bool twoEdged;
  };
  // A knife has either one or two edges, so any count here other than 2, such as 3 or 0, is stored
  // as 1. Setting the edge flag changes the count in the same way, whereas the saw below keeps a
  // count of 3.
  for (const Case& c : {Case{3, 1, false}, Case{2, 2, true}, Case{1, 1, false}, Case{0, 1, false}}) {
    CKnifeTool knife;
    knife.SetNumFlutes(c.flutes);
    EXPECT_EQ(knife.GetNumFlutes(), c.stored) << c.flutes;
    EXPECT_EQ(knife.IsTwoEdged(), c.twoEdged) << c.flutes;
  }
  CKnifeTool knife;
  knife.SetTwoEdged(true);
  EXPECT_EQ(knife.GetNumFlutes(), 2);
  knife.SetTwoEdged(false);
  EXPECT_EQ(knife.GetNumFlutes(), 1);
  CSawTool saw;
  saw.SetNumFlutes(3);
  EXPECT_EQ(saw.GetNumFlutes(), 3);
}

// The shank is what the blade leaves of the tool's length: 10 - 4 = 6. A blade of 12 on a tool of
// 10 gives a shank of 0 rather than -2, and the cutting length stops at 10.
TEST(KnifeTool, ShankLengthNeverNegative) {
  CKnifeTool knife;
  knife.SetLength(10);
  knife.SetBladeLength(4);
  EXPECT_EQ(knife.GetShankLength(), 6);
  EXPECT_EQ(knife.GetCuttingLength(), 4);
  knife.SetBladeLength(12);
  EXPECT_EQ(knife.GetShankLength(), 0);
  EXPECT_EQ(knife.GetCuttingLength(), 10);
  EXPECT_EQ(knife.GetRadius(), 0);
}

// The setters take degrees. Passing true gives back the stored number unchanged, so it can be
// compared exactly; false converts it to radians and needs a tolerance.
TEST(KnifeTool, AnglesInDegreesOrRadians) {
  CKnifeTool knife;
  knife.SetLeftBevelAngle(45);
  knife.SetRightBevelAngle(60);
  EXPECT_EQ(knife.GetLeftBevelAngle(true), 45);
  EXPECT_NEAR(knife.GetLeftBevelAngle(false), M_PI / 4, 1e-15);
  EXPECT_NEAR(knife.GetRightBevelAngle(false), M_PI / 3, 1e-15);
}

// ---- Texts -------------------------------------------------------------------------

TEST(SpecificTool, TextsAreCutToTheirFields) {
  // Holds pointers to the setter and getter of a text, so the same checks run on each field with
  // its own limit.
  struct Case {
    int32_t (CSpecificTool::*set)(const char16_t*);
    const char16_t* (CSpecificTool::*get)() const;
    size_t kept;
  };
  // Each limit is one less than the field's size in the record, 129, 258 and 1024 units, because
  // the last unit is needed for the terminator.
  const Case cases[] = {
      {&CSpecificTool::SetName, &CSpecificTool::GetName, 128},
      {&CSpecificTool::SetComment, &CSpecificTool::GetComment, 257},
      {&CSpecificTool::SetNotes, &CSpecificTool::GetNotes, 1023},
  };
  for (const Case& c : cases) {
    CSawTool saw;
    const std::u16string longText(3000, u'x');
    EXPECT_EQ((saw.*c.set)(longText.c_str()), 0);
    EXPECT_EQ(std::u16string((saw.*c.get)()), longText.substr(0, c.kept));
    // A text of exactly the permitted length must survive whole. The character lies outside ASCII
    // yet takes a single 16-bit unit, so the limit counts units and not bytes.
    const std::u16string fitting(c.kept, u'\u00e4');
    (saw.*c.set)(fitting.c_str());
    EXPECT_EQ(std::u16string((saw.*c.get)()), fitting);
    (saw.*c.set)(nullptr);
    // A null pointer clears the text; it does not leave the old one standing.
    EXPECT_EQ(std::u16string((saw.*c.get)()), u"");
  }
}

// ---- Outlines ------------------------------------------------------------------------

TEST(SawTool, SawOutlineFollowsItsTable) {
  struct Case {
    double diameter;  // shank
    double flange;
    double stepNormal;
  };
  // A shank at least as wide as the flange steps down to it, a narrower one up.
  for (const Case& c : {Case{12, 30, 1}, Case{30, 30, -1}, Case{40, 30, -1}}) {
    SCOPED_TRACE(c.diameter);
    CSawTool saw;
    saw.SetDiameter(c.diameter);
    saw.SetFlangeDiameter(c.flange);
    saw.SetLength(100);
    saw.SetCuttingLength(50);
    saw.SetThickness(10);
    saw.SetRadius(60);
    // The tool is entered in diameters, the outline holds radii, drawn on the negative x side of
    // the axis.
    const double rs = c.diameter / 2;
    const double rf = c.flange / 2;
    const double s = c.stepNormal;
    // Each row gives x, z, the normal's x and z, and an optional mark. A corner appears twice at
    // the same place, once with the normal of each edge meeting there, so the edges stay sharp.
    // Going down, the heights are length 100, cutting length 50, blade thickness 10 and 0.
    ExpectOutline(saw.GetSawProfile(), {
                                           {0, 100, 0, 1},
                                           {-rs, 100, 0, 1},
                                           {-rs, 100, -1, 0},
                                           {-rs, 50, -1, 0},
                                           {-rs, 50, 0, s},
                                           {-rf, 50, 0, s},
                                           {-rf, 50, -1, 0},
                                           {-rf, 10, -1, 0, kFlute},
                                           {-rf, 10, 0, 1, kFlute},
                                           {-60, 10, 0, 1, kFlute},
                                           {-60, 10, -1, 0, kFlute},
                                           {-60, 0, -1, 0, kFlute},
                                           {-60, 0, 0, -1, kFlute},
                                           {0, 0, 0, -1, kFlute},
                                       });
  }
}

// The outline is built on the first request and then kept, so a caller who changes a size must
// rebuild it to see the change.
TEST(SawTool, SawOutlineIsKeptUntilRebuilt) {
  CSawTool saw;
  TRACE_t* first = saw.GetSawProfile();
  ASSERT_NE(first, nullptr);
  saw.SetRadius(70);
  EXPECT_EQ(saw.GetSawProfile(), first);  // setters rebuild nothing
  ASSERT_EQ(saw.BuildSawProfile(), 0);
  // Point 9 is the first one on the blade's rim, at -radius, so it shows whether the new radius
  // was used.
  EXPECT_NEAR(TraceVertexAtIndex(saw.GetSawProfile(), 9)->x, -70, 1e-12);

  ScopedTraces traces;
  TRACE_t* given = traces.Make({{1, 2, 3}, {4, 5, 6}});
  saw.SetSawProfile(given);
  // The saw keeps a copy, and the trace passed in still belongs to the ScopedTraces that made it.
  ASSERT_NE(saw.GetSawProfile(), given);
  EXPECT_EQ(RingCount(saw.GetSawProfile()), 2);
  saw.SetSawProfile(nullptr);
  EXPECT_EQ(RingCount(saw.GetSawProfile()), 14);  // built again on demand
}

// Every failing allocation of the build leaves the saw without an outline.
TEST(SawTool, FailedSawOutlineKeepsNothing) {
  int failures = 0;
  // Makes the first, then the second and later allocations of the build fail in turn. Once n is
  // beyond the number the build needs, the build succeeds and the round just checks the full
  // outline.
  for (int64_t n = 1; n < 60; ++n) {
    CSawTool saw;
    ScopedErrorRecorder recorder;
    int32_t status = 0;
    {
      // The saw exists before the fault is set, so only the build is hit. The fault ends with this
      // block, because the request further down must be able to allocate again.
      AllocFault fault(n);
      status = saw.BuildSawProfile();
    }
    if (status == 0) {
      EXPECT_EQ(RingCount(saw.GetSawProfile()), 14);
      continue;
    }
    ++failures;
    EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(recorder.Codes().back(), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(RingCount(saw.GetSawProfile()), 14);  // rebuilt whole on the next ask
  }
  // More than one failing round shows that faults deeper in the build were reached, not just the
  // very first allocation.
  EXPECT_GT(failures, 1);
}

TEST(SpecificTool, BodyOutlineIsTheShankAboveTheCuttingPart) {
  CSawTool saw;  // metric: length 100, cutting length 50, diameter 12
  // A new saw has no body outline yet; BuildProfile makes it.
  ASSERT_EQ(saw.GetProfileTraces(), nullptr);
  ASSERT_EQ(saw.BuildProfile(), 0);
  ExpectOutline(saw.GetProfileTraces(), {
                                            {0, 100, 0, 1},
                                            {-6, 100, 0, 1},
                                            {-6, 100, -1, 0},
                                            {-6, 50, -1, 0},
                                            {-6, 50, 0, -1},
                                            {0, 50, 0, -1},
                                        });
  CKnifeTool knife;
  knife.SetLength(5);
  knife.SetDiameter(2);
  knife.SetBladeLength(8);  // longer than the tool: no shank above it
  ASSERT_EQ(knife.BuildProfile(), 0);
  // Point 3 is the lower end of the shank. It would lie at the blade length of 8 but is held to
  // the tool's length of 5, so the shank has no height.
  EXPECT_NEAR(TraceVertexAtIndex(knife.GetProfileTraces(), 3)->z, 5, 1e-12);
}

// A failed rebuild also gives up the outline built before, so no outline from earlier sizes is
// left to be mistaken for a current one.
TEST(SpecificTool, FailedBodyOutlineLeavesNone) {
  CSawTool saw;
  ASSERT_EQ(saw.BuildProfile(), 0);
  ScopedErrorRecorder recorder;
  AllocFault fault(1);
  EXPECT_EQ(saw.BuildProfile(), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(saw.GetProfileTraces(), nullptr);
}

// ---- Boxes and frame -------------------------------------------------------------------

void ExpectBox(const BOX_t& box, const BOX_t& expected) {
  EXPECT_NEAR(box.minX, expected.minX, 1e-12);
  EXPECT_NEAR(box.minY, expected.minY, 1e-12);
  EXPECT_NEAR(box.minZ, expected.minZ, 1e-12);
  EXPECT_NEAR(box.maxX, expected.maxX, 1e-12);
  EXPECT_NEAR(box.maxY, expected.maxY, 1e-12);
  EXPECT_NEAR(box.maxZ, expected.maxZ, 1e-12);
}

// In x the box takes the larger of blade radius and shank radius. With a blade of 50 that is 50;
// with a blade of 2 the shank's 6 decides.
TEST(SawTool, BoxHoldsTheBlade) {
  CSawTool saw;  // diameter 12, length 100, radius 50
  BOX_t box{};
  saw.GetBox(&box);
  ExpectBox(box, {-50, -6, 0, 50, 6, 100});
  saw.SetRadius(2);
  saw.GetBox(&box);
  ExpectBox(box, {-6, -6, 0, 6, 6, 100});
}

TEST(KnifeTool, BoxAndWidthStayFiniteForSteepBevels) {
  struct Case {
    double leftAngle, rightAngle;
    double leftWidth, rightWidth;
  };
  const double w30 = 0.5 * std::tan(M_PI / 6);
  // At 90 degrees or more the tangent is huge or negative, so such a bevel counts as having no
  // width. The other side must keep its own width unaffected.
  const Case cases[] = {
      {30, 30, w30, w30},
      {90, 30, 0, w30},
      {30, 135, w30, 0},
      {200, 90, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.leftAngle << " " << c.rightAngle);
    CKnifeTool knife;  // bevel heights 0.5, blade length 2.5
    knife.SetLeftBevelAngle(c.leftAngle);
    knife.SetRightBevelAngle(c.rightAngle);
    // The offset shifts the blade towards negative x. With two 30 degree bevels the edges lie at
    // -0.25 - 0.2887 = -0.5387 and 0.2887 - 0.25 = 0.0387; with no right bevel the right edge
    // would be -0.25, and the axis brings the box back to 0.
    knife.SetBladeOffset(0.25);
    EXPECT_NEAR(knife.GetLeftBevelWidth(), c.leftWidth, 1e-12);
    EXPECT_NEAR(knife.GetRightBevelWidth(), c.rightWidth, 1e-12);
    knife.ComputeWidth();
    EXPECT_TRUE(std::isfinite(knife.GetWidth()));
    BOX_t box{};
    knife.GetBox(&box);
    // United with the body box of a tool of no diameter: the axis.
    ExpectBox(box, {std::min(-0.25 - c.leftWidth, 0.0), -0.5, 0, std::max(c.rightWidth - 0.25, 0.0), 0.5, 2.5});
  }
}

TEST(SawTool, BladeFrameTurnsAboutXThenZ) {
  struct Case {
    double tilt, blade;
    POINT3_t x, y, z;
  };
  // The last row fixes the order of the turns. Tilting by 90 about X takes the z axis to -y, and
  // the turn by 90 about Z then takes -y to x, giving {1, 0, 0}. With the turns swapped the x axis
  // would end along z instead of y.
  const Case cases[] = {
      {0, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {-90, 0, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {0, 90, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
      {90, 90, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tilt << " " << c.blade);
    CSawTool saw;
    saw.SetTiltAngle(c.tilt);
    saw.SetBladeAngle(c.blade);
    FRAME_t frame{};
    ASSERT_EQ(saw.GetBladeFrame(&frame), 0);
    EXPECT_TRUE(MathPointsEqualTol(&frame.xAxis, &c.x, 1e-12));
    EXPECT_TRUE(MathPointsEqualTol(&frame.yAxis, &c.y, 1e-12));
    EXPECT_TRUE(MathPointsEqualTol(&frame.zAxis, &c.z, 1e-12));
    const POINT3_t origin{0, 0, 0};
    EXPECT_TRUE(MathPointsEqualTol(&frame.origin, &origin, 1e-12));
  }
  ScopedErrorRecorder recorder;
  CSawTool saw;
  // A null frame is refused with an error, and the recorder shows that it is reported once.
  EXPECT_EQ(saw.GetBladeFrame(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
}

// ---- Equality ------------------------------------------------------------------------

TEST(SpecificTool, EqualityMatrix) {
  // Keeps two expectations per edit because the two comparisons look at different fields. The
  // saw's own covers the blade, the base's covers the common data, and one may hold while the
  // other fails.
  struct Case {
    const char* what;
    void (*edit)(CSawTool&);
    bool sawEqual;   // CSawTool::IsEqual
    bool baseEqual;  // CSpecificTool::IsEqual
  };
  // Tilt, notes and id count in neither comparison. Lengths are compared with a tolerance of 1e-6,
  // so a change of 5e-7 goes unnoticed and one of 1e-5 does not.
  const Case cases[] = {
      {"nothing", [](CSawTool&) {}, true, true},
      {"name", [](CSawTool& s) { s.SetName(u"other"); }, true, false},
      {"number", [](CSawTool& s) { s.SetToolNumber(9); }, true, false},
      {"tilt", [](CSawTool& s) { s.SetTiltAngle(10); }, true, true},
      {"notes", [](CSawTool& s) { s.SetNotes(u"n"); }, true, true},
      {"id", [](CSawTool& s) { s.RenewId(); }, true, true},
      {"length within 1e-6", [](CSawTool& s) { s.SetLength(s.GetLength() + 5e-7); }, true, true},
      {"length", [](CSawTool& s) { s.SetLength(s.GetLength() + 1e-5); }, true, false},
      {"zOffset", [](CSawTool& s) { s.SetZOffset(1); }, true, false},
      {"coolant", [](CSawTool& s) { s.SetCoolant(2); }, true, false},
      {"flutes", [](CSawTool& s) { s.SetNumFlutes(3); }, true, false},
      {"comment", [](CSawTool& s) { s.SetComment(u"c"); }, true, false},
      {"units", [](CSawTool& s) { s.SetUnits(1); }, true, false},
      {"custom code", [](CSawTool& s) { s.SetCustomCode(1); }, true, false},
      {"registers", [](CSawTool& s) { s.SetCutcomRegister(1); }, true, false},
      {"thickness", [](CSawTool& s) { s.SetThickness(11); }, false, true},
      {"radius", [](CSawTool& s) { s.SetRadius(51); }, false, true},
      {"flange", [](CSawTool& s) { s.SetFlangeDiameter(31); }, false, true},
      {"blade angle", [](CSawTool& s) { s.SetBladeAngle(1); }, false, true},
      // The cutting length moves the shank length the base compares.
      {"cutting length", [](CSawTool& s) { s.SetCuttingLength(40); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSawTool a;
    CSawTool b;
    c.edit(b);
    EXPECT_EQ(a.IsEqual(b), c.sawEqual);
    // Asked in both directions, since the answer must not depend on which tool is the argument.
    EXPECT_EQ(b.IsEqual(a), c.sawEqual);
    EXPECT_EQ(a.IsDifferent(b), !c.sawEqual);
    // The qualified name picks the base's comparison in place of the saw's own.
    EXPECT_EQ(a.CSpecificTool::IsEqual(b), c.baseEqual);
  }
}

TEST(KnifeTool, EqualityMatrix) {
  struct Case {
    const char* what;
    void (*edit)(CKnifeTool&);
    bool equal;
  };
  // A change of name leaves knives equal, as with saws. Each blade field counts, and the offset is
  // compared within 1e-6: 1e-7 passes and 1e-5 does not.
  const Case cases[] = {
      {"nothing", [](CKnifeTool&) {}, true},
      {"name", [](CKnifeTool& k) { k.SetName(u"other"); }, true},
      {"offset within 1e-6", [](CKnifeTool& k) { k.SetBladeOffset(1e-7); }, true},
      {"offset", [](CKnifeTool& k) { k.SetBladeOffset(1e-5); }, false},
      {"width", [](CKnifeTool& k) { k.SetWidth(2); }, false},
      {"blade length", [](CKnifeTool& k) { k.SetBladeLength(3); }, false},
      {"left height", [](CKnifeTool& k) { k.SetLeftBevelHeight(1); }, false},
      {"right height", [](CKnifeTool& k) { k.SetRightBevelHeight(1); }, false},
      {"left angle", [](CKnifeTool& k) { k.SetLeftBevelAngle(31); }, false},
      {"right angle", [](CKnifeTool& k) { k.SetRightBevelAngle(31); }, false},
      {"two edges", [](CKnifeTool& k) { k.SetTwoEdged(true); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CKnifeTool a;
    CKnifeTool b;
    c.edit(b);
    EXPECT_EQ(a.IsEqual(b), c.equal);
    EXPECT_EQ(b.IsEqual(a), c.equal);
  }
}

// Comparing across the two types must answer false from either side, although both are reached
// through the same base. The type codes 52 and 51 tell them apart.
TEST(SpecificTool, SawAndKnifeAreNeverEqual) {
  CSawTool saw;
  CKnifeTool knife;
  EXPECT_FALSE(saw.IsEqual(knife));
  EXPECT_FALSE(knife.IsEqual(saw));
  EXPECT_TRUE(saw.IsDifferent(knife));
  EXPECT_EQ(saw.GetTypeCode(), 52);
  EXPECT_EQ(knife.GetTypeCode(), 51);
}

// ---- Copies ----------------------------------------------------------------------------

TEST(SpecificTool, CopiesTakeEveryFieldAndANewId) {
  CSawTool saw;
  saw.SetName(u"Saw A");
  saw.SetToolNumber(3);
  saw.SetNotes(u"notes");
  saw.SetComment(u"comment");
  saw.SetCoolant(2);
  saw.SetTiltAngle(-45);
  saw.SetBladeAngle(15);
  saw.SetRadius(55);
  saw.SetNumFlutes(6);
  const CSawTool copy(saw);
  EXPECT_NE(copy.GetId(), saw.GetId());
  // Both comparisons are needed to cover blade and common data. Notes and tilt count in neither,
  // so they are checked one by one below.
  EXPECT_TRUE(copy.IsEqual(saw));
  EXPECT_TRUE(copy.CSpecificTool::IsEqual(saw));
  EXPECT_EQ(std::u16string(copy.GetNotes()), u"notes");
  EXPECT_EQ(copy.GetTiltAngle(), -45);
  EXPECT_EQ(copy.GetNumFlutes(), 6);

  CKnifeTool knife;
  knife.SetTwoEdged(true);
  knife.SetBladeOffset(0.3);
  knife.SetName(u"Knife");
  const CKnifeTool knifeCopy(knife);
  EXPECT_TRUE(knifeCopy.IsEqual(knife));
  // The copied count of 2 goes with the two-edged flag set on the original.
  EXPECT_EQ(knifeCopy.GetNumFlutes(), 2);
  EXPECT_NE(knifeCopy.GetProfileTraces(), nullptr);  // the knife's copy builds its outline
  EXPECT_EQ(std::u16string(knifeCopy.GetName()), u"Knife");
}

TEST(SpecificTool, CopyBaseFromLeavesTheOutline) {
  CKnifeTool source;
  source.SetName(u"source");
  source.SetNumFlutes(2);
  CKnifeTool target;
  ASSERT_EQ(target.BuildProfile(), 0);
  // Keeps the address, so the check after the copy shows that the outline is the very same trace
  // and was not rebuilt. The copied fields may therefore no longer match it until the caller
  // builds it again.
  const TRACE_t* outline = target.GetProfileTraces();
  const int32_t oldId = target.GetId();
  target.CopyBaseFrom(source);
  EXPECT_EQ(target.GetProfileTraces(), outline);
  EXPECT_EQ(std::u16string(target.GetName()), u"source");
  EXPECT_TRUE(target.IsTwoEdged());  // the flutes go through the knife's slot
  // The id is not copied: the target gets a new one that is neither its old id nor the source's.
  EXPECT_NE(target.GetId(), oldId);
  EXPECT_NE(target.GetId(), source.GetId());
}

// The fault makes the object's own memory fail. A null result from operator new means that the
// constructor is not run, and deleting the null pointer afterwards does nothing.
TEST(SpecificTool, FailedAllocationGivesNoObject) {
  AllocFault fault(1);
  CSawTool* saw = new (std::nothrow) CSawTool();
  EXPECT_EQ(saw, nullptr);
  delete saw;
}

// ---- Records -----------------------------------------------------------------------------

// The base part as the offset table places it.
struct BaseFields {
  int32_t id = 0;
  std::u16string name;
  int32_t number = 0;
  double length = 0, diameter = 0;
  int32_t units = 0, customCode = 0;
  std::u16string comment;
  double zOffset = 0;
  int32_t adjust = 0, cutcom = 0, coolant = 0;
  std::u16string notes;
  int32_t flutes = 0;
};

// Writes the fields in record order without using the tools' code. Version 1 ends before the
// flutes and is 2878 bytes long, version 2 adds four more. Other version numbers are accepted,
// which the tests for bad versions use.
std::string EncodeBase(const BaseFields& f, int32_t version) {
  std::string out;
  PutInt32(out, version);
  PutInt32(out, f.id);
  PutText(out, f.name, 129);
  PutInt32(out, f.number);
  PutDouble(out, f.length);
  PutDouble(out, f.diameter);
  PutInt32(out, f.units);
  PutInt32(out, f.customCode);
  PutText(out, f.comment, 258);
  PutDouble(out, f.zOffset);
  PutInt32(out, f.adjust);
  PutInt32(out, f.cutcom);
  PutInt32(out, f.coolant);
  PutText(out, f.notes, 1024);
  if (version >= 2) PutInt32(out, f.flutes);
  return out;
}

// Reads a version 2 base at fixed offsets. Texts take two bytes per unit, so the name at 8 with
// 129 units ends at 266, where the number starts, and the notes at 830 with 1024 units end at
// 2878.
BaseFields DecodeBase(const std::string& b) {
  BaseFields f;
  EXPECT_EQ(Int32At(b, 0), 2);
  f.id = Int32At(b, 4);
  f.name = TextAt(b, 8, 129);
  f.number = Int32At(b, 266);
  f.length = DoubleAt(b, 270);
  f.diameter = DoubleAt(b, 278);
  f.units = Int32At(b, 286);
  f.customCode = Int32At(b, 290);
  f.comment = TextAt(b, 294, 258);
  f.zOffset = DoubleAt(b, 810);
  f.adjust = Int32At(b, 818);
  f.cutcom = Int32At(b, 822);
  f.coolant = Int32At(b, 826);
  f.notes = TextAt(b, 830, 1024);
  f.flutes = Int32At(b, 2878);
  return f;
}

// The values differ from field to field, so two swapped fields would show. The fractions are exact
// in binary, which lets the tests compare without a tolerance, and 2 flutes is a count that the
// knife accepts too.
BaseFields SampleBase() {
  BaseFields f;
  f.id = 321;
  f.name = u"Blade \u00e4\u4e2d";
  f.number = 17;
  f.length = 120.5;
  f.diameter = 14.25;
  f.units = 2;
  f.customCode = -4;
  f.comment = u"comment";
  f.zOffset = -0.75;
  f.adjust = 5;
  f.cutcom = 6;
  f.coolant = 3;
  f.notes = u"notes\nline";
  f.flutes = 2;
  return f;
}

// Works through the base's setters, so it serves both kinds of tool. The id is set explicitly, in
// place of the one drawn by the constructor.
void SetBase(const BaseFields& f, CSpecificTool* tool) {
  tool->SetId(f.id);
  tool->SetName(f.name.c_str());
  tool->SetToolNumber(f.number);
  tool->SetLength(f.length);
  tool->SetDiameter(f.diameter);
  tool->SetUnits(f.units);
  tool->SetCustomCode(f.customCode);
  tool->SetComment(f.comment.c_str());
  tool->SetZOffset(f.zOffset);
  tool->SetAdjustRegister(f.adjust);
  tool->SetCutcomRegister(f.cutcom);
  tool->SetCoolant(f.coolant);
  tool->SetNotes(f.notes.c_str());
  tool->SetNumFlutes(f.flutes);
}

// Compares with plain equality, as the values are expected to come back from the record bit for
// bit.
void ExpectBase(const BaseFields& a, const BaseFields& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.number, b.number);
  EXPECT_EQ(a.length, b.length);
  EXPECT_EQ(a.diameter, b.diameter);
  EXPECT_EQ(a.units, b.units);
  EXPECT_EQ(a.customCode, b.customCode);
  EXPECT_EQ(a.comment, b.comment);
  EXPECT_EQ(a.zOffset, b.zOffset);
  EXPECT_EQ(a.adjust, b.adjust);
  EXPECT_EQ(a.cutcom, b.cutcom);
  EXPECT_EQ(a.coolant, b.coolant);
  EXPECT_EQ(a.notes, b.notes);
  EXPECT_EQ(a.flutes, b.flutes);
}

// Collects the fields through the getters, so a tool that has been read can be compared with the
// sample in one call.
BaseFields BaseOf(const CSpecificTool& tool) {
  BaseFields f;
  f.id = tool.GetId();
  f.name = tool.GetName();
  f.number = tool.GetToolNumber();
  f.length = tool.GetLength();
  f.diameter = tool.GetDiameter();
  f.units = tool.GetUnits();
  f.customCode = tool.GetCustomCode();
  f.comment = tool.GetComment();
  f.zOffset = tool.GetZOffset();
  f.adjust = tool.GetAdjustRegister();
  f.cutcom = tool.GetCutcomRegister();
  f.coolant = tool.GetCoolant();
  f.notes = tool.GetNotes();
  f.flutes = tool.GetNumFlutes();
  return f;
}

std::string Written(const CSpecificTool& tool) {
  // Starting at -1 lets the check below fail as well if the write callback is never run.
  int32_t status = -1;
  std::string bytes = BytesWritten([&](FILE* file) { return tool.Write(file); }, &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

// A saw and a knife with every field distinct (filled in place: a copy
// would take a new id).
struct SampleSaw : CSawTool {
  // The tilt is set although the record has no place for it, so a reader can be seen to fall back
  // on its own value.
  SampleSaw() {
    SetBase(SampleBase(), this);
    SetCuttingLength(44.5);
    SetFlangeDiameter(33.25);
    SetThickness(3.5);
    SetRadius(62.125);
    SetBladeAngle(7.5);
    SetTiltAngle(-30);
  }
};

struct SampleKnife : CKnifeTool {
  SampleKnife() {
    // The sample's 2 flutes already make the knife two-edged; the call at the end agrees with
    // that.
    SetBase(SampleBase(), this);
    SetWidth(1.5);
    SetBladeLength(3.25);
    SetLeftBevelHeight(0.625);
    SetRightBevelHeight(0.75);
    SetLeftBevelAngle(20);
    SetRightBevelAngle(25);
    SetBladeOffset(-0.125);
    SetTwoEdged(true);
  }
};

TEST(SpecificToolRecord, SawRecordFollowsTheOffsetTable) {
  const SampleSaw saw;
  const std::string bytes = Written(saw);
  // The base takes 2882 bytes, the tail's version 4 and its five doubles 40, which makes 2926.
  ASSERT_EQ(bytes.size(), 2926u);
  BaseFields expected = SampleBase();
  ExpectBase(DecodeBase(bytes), expected);
  const size_t tail = 2882;
  EXPECT_EQ(Int32At(bytes, tail), 2);
  EXPECT_EQ(DoubleAt(bytes, tail + 4), 44.5);
  EXPECT_EQ(DoubleAt(bytes, tail + 12), 33.25);
  EXPECT_EQ(DoubleAt(bytes, tail + 20), 3.5);
  EXPECT_EQ(DoubleAt(bytes, tail + 28), 62.125);
  EXPECT_EQ(DoubleAt(bytes, tail + 36), 7.5);
}

TEST(SpecificToolRecord, KnifeRecordFollowsTheOffsetTable) {
  const SampleKnife knife;
  const std::string bytes = Written(knife);
  // After the base of 2882 bytes come 4 for the version, seven doubles with 56 and a single byte
  // for the edge flag: 2943 in total.
  ASSERT_EQ(bytes.size(), 2943u);
  ExpectBase(DecodeBase(bytes), SampleBase());
  const size_t tail = 2882;
  EXPECT_EQ(Int32At(bytes, tail), 2);
  const double expected[] = {1.5, 3.25, 0.625, 0.75, 20, 25, -0.125};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(DoubleAt(bytes, tail + 4 + 8 * i), expected[i]) << i;
  EXPECT_EQ(ByteAt(bytes, tail + 60), 1);
}

TEST(SpecificToolRecord, WriteReadWriteIsIdentity) {
  const SampleSaw saw;
  const std::string sawBytes = Written(saw);
  CSawTool sawRead;
  ASSERT_EQ(ReadFromBytes(sawBytes, [&](FILE* f) { return sawRead.Read(f); }), 0);
  // Equal bytes include the id, so reading takes over the stored id and does not draw a new one.
  EXPECT_EQ(Written(sawRead), sawBytes);
  ExpectBase(BaseOf(sawRead), SampleBase());
  EXPECT_TRUE(sawRead.IsEqual(saw));
  EXPECT_EQ(sawRead.GetTiltAngle(), -90);  // not stored
  // Reading also builds the body outline, which a newly constructed saw does not have.
  EXPECT_NE(sawRead.GetProfileTraces(), nullptr);

  const SampleKnife knife;
  const std::string knifeBytes = Written(knife);
  CKnifeTool knifeRead;
  ASSERT_EQ(ReadFromBytes(knifeBytes, [&](FILE* f) { return knifeRead.Read(f); }), 0);
  EXPECT_EQ(Written(knifeRead), knifeBytes);
  EXPECT_TRUE(knifeRead.IsEqual(knife));
  EXPECT_NE(knifeRead.GetProfileTraces(), nullptr);
}

// A version 1 tail stops before the blade angle and has 36 bytes, version 2 has 44. The values are
// those of SampleSaw.
std::string SawTail(int32_t version) {
  std::string out;
  PutInt32(out, version);
  for (double v : {44.5, 33.25, 3.5, 62.125}) PutDouble(out, v);
  if (version >= 2) PutDouble(out, 7.5);
  return out;
}

// The version and seven doubles take 60 bytes, and version 2 adds one byte for the edge flag.
std::string KnifeTail(int32_t version) {
  std::string out;
  PutInt32(out, version);
  for (double v : {1.5, 3.25, 0.625, 0.75, 20.0, 25.0, -0.125}) PutDouble(out, v);
  if (version >= 2) out.push_back(1);
  return out;
}

TEST(SpecificToolRecord, VersionOneRecordsKeepWhatTheyDoNotStore) {
  const std::string base1 = EncodeBase(SampleBase(), 1);
  ASSERT_EQ(base1.size(), 2878u);
  CSawTool saw;
  // Flutes and blade angle are not part of version 1 records. Setting them to unusual values first
  // shows that reading leaves them alone.
  saw.SetNumFlutes(5);
  saw.SetBladeAngle(-3);
  ASSERT_EQ(ReadFromBytes(base1 + SawTail(1), [&](FILE* f) { return saw.Read(f); }), 0);
  EXPECT_EQ(saw.GetNumFlutes(), 5);
  EXPECT_EQ(saw.GetBladeAngle(), -3);
  EXPECT_EQ(saw.GetRadius(), 62.125);
  EXPECT_EQ(std::u16string(saw.GetName()), SampleBase().name);

  CKnifeTool knife;
  knife.SetTwoEdged(true);
  ASSERT_EQ(ReadFromBytes(base1 + KnifeTail(1), [&](FILE* f) { return knife.Read(f); }), 0);
  // The edge flag behaves differently: a version 1 knife tail turns it off, even though it was set
  // before the read.
  EXPECT_FALSE(knife.IsTwoEdged());
  EXPECT_EQ(knife.GetBladeOffset(), -0.125);

  // A later knife tail reads as version 2.
  CKnifeTool later;
  std::string tail7 = KnifeTail(2);
  // Changes the lowest byte of the stored version from 2 to 7. The knife accepts later tails and
  // reads the part it knows, whereas the saw refuses version 3.
  tail7[0] = 7;
  ASSERT_EQ(ReadFromBytes(EncodeBase(SampleBase(), 2) + tail7, [&](FILE* f) { return later.Read(f); }), 0);
  EXPECT_TRUE(later.IsTwoEdged());
}

TEST(SpecificToolRecord, BadVersionsAndShortRecordsFail) {
  struct Case {
    const char* what;
    std::string bytes;
    bool knife;
    int32_t code;
  };
  const std::string base2 = EncodeBase(SampleBase(), 2);
  // An unknown saw version reports ERR_FAILED, the other cases a read error. The cuts fall inside
  // a part: 30 of the saw tail's 44 bytes, and 60 of the knife tail's 61, which loses just the
  // edge flag.
  const Case cases[] = {
      {"base version 0", EncodeBase(SampleBase(), 0) + SawTail(2), false, ERR_BINARY_READ},
      {"base version 3", EncodeBase(SampleBase(), 3) + SawTail(2), false, ERR_BINARY_READ},
      {"saw version 0", base2 + SawTail(0), false, ERR_BINARY_READ},
      {"saw version 3", base2 + SawTail(3), false, ERR_FAILED},
      {"knife version 0", base2 + KnifeTail(0), true, ERR_BINARY_READ},
      {"short base", base2.substr(0, 1000), false, ERR_BINARY_READ},
      {"short saw tail", base2 + SawTail(2).substr(0, 30), false, ERR_BINARY_READ},
      {"no twoEdged byte", base2 + KnifeTail(2).substr(0, 60), true, ERR_BINARY_READ},
      {"empty", "", true, ERR_BINARY_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedErrorRecorder recorder;
    // Held through the base, so the one Read call below reaches the reader of whichever tool was
    // made.
    std::unique_ptr<CSpecificTool> tool;
    if (c.knife) {
      tool = std::make_unique<CKnifeTool>();
    } else {
      tool = std::make_unique<CSawTool>();
    }
    EXPECT_EQ(ReadFromBytes(c.bytes, [&](FILE* f) { return tool->Read(f); }), c.code);
    // A failing read may record more than one code; the last one must match the value returned.
    EXPECT_EQ(recorder.Codes().back(), c.code);
    EXPECT_EQ(tool->GetProfileTraces(), nullptr);  // no outline after a failure
  }
}

TEST(SpecificToolRecord, TextsWithoutTerminatorEndAtTheField) {
  BaseFields f = SampleBase();
  // Fills the whole field and leaves no room for a terminator. On reading, the last unit gives way
  // to the terminator, so 128 of 129 and 257 of 258 characters remain.
  f.name = std::u16string(129, u'N');
  f.comment = std::u16string(258, u'C');
  CSawTool saw;
  ASSERT_EQ(ReadFromBytes(EncodeBase(f, 2) + SawTail(2), [&](FILE* file) { return saw.Read(file); }), 0);
  EXPECT_EQ(std::u16string(saw.GetName()), std::u16string(128, u'N'));
  EXPECT_EQ(std::u16string(saw.GetComment()), std::u16string(257, u'C'));
}

TEST(SpecificToolRecord, ShortWritesAndNullFilesFail) {
  const SampleKnife knife;
  // The limits stop the write at the start, within the base, one byte before the base ends, within
  // the tail and one byte before the full 2943.
  for (size_t capacity : {size_t{0}, size_t{100}, size_t{2881}, size_t{2900}, size_t{2942}}) {
    SCOPED_TRACE(capacity);
    ScopedErrorRecorder recorder;
    ScopedMemoryArchive archive({}, capacity);
    // The null file is allowed here because the archive takes the bytes instead. The error
    // therefore comes from the lack of room, after the archive has been filled to its capacity.
    EXPECT_EQ(knife.Write(nullptr), ERR_BINARY_WRITE);
    EXPECT_EQ(archive.Contents().size(), capacity);
  }
  {
    ScopedMemoryArchive archive;
    EXPECT_EQ(knife.Write(nullptr), 0);  // the redirect stands for the file
    EXPECT_EQ(archive.Contents().size(), 2943u);
  }
  ScopedErrorRecorder recorder;
  CSawTool saw;
  // With no archive left to stand in, the same null file is now a bad argument.
  EXPECT_EQ(saw.Write(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(saw.Read(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(saw.ReadSawFields(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(saw.ReadSawVersion2(nullptr), ERR_BAD_ARGUMENT);
}

// ---- Trace holder --------------------------------------------------------------------------

TEST(TraceHolder, HoldsOneTraceAndFreesIt) {
  // An empty holder owns a trace without vertices and can be added to. One made from a null trace
  // owns nothing, and adding to it is an error.
  CTraceHolder empty = CTraceHolder::CreateEmpty();
  ASSERT_NE(empty.Get(), nullptr);
  EXPECT_EQ(RingCount(empty.Get()), 0);
  EXPECT_EQ(empty.Get()->elementSize, static_cast<int32_t>(sizeof(TRACEVERTEX_t)));

  ScopedErrorRecorder recorder;
  CTraceHolder none = CTraceHolder::CreateFromTrace(nullptr);
  TRACEVERTEX_t vertex{};
  vertex.x = 1;
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.AppendVertex(&vertex), ERR_NULL_OBJECT);
  EXPECT_EQ(empty.AppendVertex(nullptr), ERR_NULL_OBJECT);
  // Two codes come from the two failed appends, which shows that making a holder from null records
  // no error of its own.
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_NULL_OBJECT, ERR_NULL_OBJECT}));

  ASSERT_EQ(empty.AppendVertex(&vertex), 0);
  const POINT3_t shift{1, 2, 3};
  empty.Translate(&shift);
  // The vertex at x 1 and z 0 moves by (1, 2, 3) to x 2 and z 3.
  EXPECT_EQ(TraceVertexAtIndex(empty.Get(), 0)->x, 2);
  EXPECT_EQ(TraceVertexAtIndex(empty.Get(), 0)->z, 3);
  none.Translate(&shift);  // nothing held: nothing to move

  ScopedTraces traces;
  TRACE_t* source = traces.Make({{5, 0, 0}, {6, 0, 0}});
  CTraceHolder copy = CTraceHolder::CreateFromTrace(source);
  ASSERT_NE(copy.Get(), source);
  // Changing the source afterwards proves that the holder has vertices of its own.
  TraceVertexAtIndex(source, 0)->x = 99;
  EXPECT_EQ(TraceVertexAtIndex(copy.Get(), 0)->x, 5);

  copy = std::move(empty);  // frees the copied trace
  EXPECT_EQ(RingCount(copy.Get()), 1);
  // After the move the old holder owns nothing, so the trace is freed just once.
  EXPECT_TRUE(empty.IsEmpty());

  // Set last, because it stays in force to the end of the test and would make an earlier
  // allocation fail.
  AllocFault fault(1);
  EXPECT_TRUE(CTraceHolder::CreateEmpty().IsEmpty());
}

TEST(TraceHolder, AFailedCopyHoldsNothing) {
  ScopedTraces traces;
  TRACE_t* source = traces.Make({{5, 0, 0}, {6, 0, 0}});
  // Lets the first four allocations fail one after another. A round whose fault lies beyond what
  // the copy needs ends with both vertices, hence the second half of the check; a half-filled copy
  // is never accepted.
  for (int64_t failing = 1; failing <= 4; ++failing) {
    AllocFault fault(failing);
    CTraceHolder copy = CTraceHolder::CreateFromTrace(source);
    EXPECT_TRUE(copy.IsEmpty() || RingCount(copy.Get()) == 2);  // whole, or nothing held
  }
}

}  // namespace
