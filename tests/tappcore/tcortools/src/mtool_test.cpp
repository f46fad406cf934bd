/*
 * Tests how milling tool records are created, edited, offset, upgraded, copied and freed. Creation
 * cases state a tool as a MillSpec and compare the type, radii and heights derived from it with
 * values worked out beforehand. Edits run on a live tool and watch its id, which is renewed when a
 * compared field changes and must otherwise stay. Failure cases hand in a recognisable output or
 * keep a byte copy of the record, and check that the call left it alone. The allocation fault is
 * state outside the tools, so it is armed for one call at a time.
 */
#include "mtool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "mtool_fixture.h"
#include "uid.h"

namespace {

constexpr double kEps = 1e-9;

// ---- Creation: the derived type and values --------------------------------

struct DerivedCase {
  const char* label;
  MillSpec spec;
  // The type expected back. The one in spec is only the type asked for, which the diameter, corner
  // and taper can override.
  int32_t type;
  // Half the diameter. An untapered tool counts the corner in it, a tapered one does not: diameter
  // 2 with corner 1 and a taper gives radius 1 and a wider taper base.
  double radius;
  double cornerRadius;
  // Where the tapered side starts: radius + cornerRadius * cos(taperAngle), so 1 + 1 * cos 10 =
  // 1.9848 for the tapered bull. Without a taper it is the radius.
  double taperBaseRadius;
  // Radius at the top of the flutes: tan(taperAngle) * taperHeight + taperBaseRadius. For the
  // tapered ball that is 0.17633 * 18.3473 + 1.9696 = 5.2047.
  double fluteTopRadius;
  // Height where the corner arc meets the tapered side: (1 - sin(taperAngle)) * cornerRadius, so
  // (1 - 0.17365) * 2 = 1.6527. Untapered tools have 0 here even with a corner.
  double cornerTopHeight;
};

TEST(MToolCreate, DerivesTypeAndTaperValues) {
  // For derived types the corner picks flat, ball or bull. A taper without a corner gives a point
  // for diameter 0 and a tip otherwise, but a point or tip that was asked for is kept. A corner
  // within 1e-6 of the radius is set to the radius, so 5.0000005 becomes 5.
  const std::vector<DerivedCase> cases = {
      {"flat", {MILL_FLAT, 10, 0, 20, 60, 0, 30}, MILL_FLAT, 5, 0, 5, 5, 0},
      {"ball", {MILL_FLAT, 10, 5, 20, 60, 0, 30}, MILL_BALL, 5, 5, 5, 5, 0},
      {"ball within 1e-6", {MILL_FLAT, 10, 5.0000005, 20, 60, 0, 30}, MILL_BALL, 5, 5, 5, 5, 0},
      {"bull", {MILL_BALL, 10, 1, 20, 60, 0, 30}, MILL_BULL, 5, 1, 5, 5, 0},
      {"tapered point", {MILL_FLAT, 0, 0, 20, 50, 10, 30}, MILL_TAPER_POINT, 0, 0, 0, 3.5265396141692995, 0},
      {"tapered tip", {MILL_FLAT, 2, 0, 20, 50, 10, 30}, MILL_TAPER_TIP, 1, 0, 1, 4.5265396141693, 0},
      {"tapered ball",
       {MILL_FLAT, 0, 2, 20, 50, 10, 30},
       MILL_TAPER_BALL,
       0,
       2,
       1.969615506024416,
       5.20473887652386,
       1.6527036446661394},
      {"tapered bull",
       {MILL_FLAT, 2, 1, 20, 50, 10, 30},
       MILL_TAPER_BULL,
       1,
       1,
       1.9848077530122081,
       5.365639245346579,
       0.8263518223330697},
      {"13 asked, 14 derived, 13 kept",
       {MILL_TAPER_POINT, 2, 0, 20, 50, 10, 30},
       MILL_TAPER_POINT,
       1,
       0,
       1,
       4.5265396141693,
       0},
      {"14 asked, 13 derived, 14 kept",
       {MILL_TAPER_TIP, 0, 0, 20, 50, 10, 30},
       MILL_TAPER_TIP,
       0,
       0,
       0,
       3.5265396141692995,
       0},
      {"5 asked is derived",
       {MILL_TAPER_FLAT_INPUT, 2, 0, 20, 50, 10, 30},
       MILL_TAPER_TIP,
       1,
       0,
       1,
       4.5265396141693,
       0},
      {"taper 89 accepted",
       {MILL_FLAT, 2, 0, 0.1, 50, 89, 30},
       MILL_TAPER_TIP,
       1,
       0,
       1,
       0.1 * std::tan(89 * M_PI / 180) + 1,
       0},
      {"keyseat kept", {MILL_KEYSEAT, 10, 0, 3, 40, 0, 0, 0, 4}, MILL_KEYSEAT, 5, 0, 5, 5, 0},
      {"lollipop corner is the radius", {MILL_LOLLIPOP, 10, 2, 20, 50, 0, 0, 0, 4}, MILL_LOLLIPOP, 5, 5, 5, 5, 0},
  };
  for (const DerivedCase& c : cases) {
    SCOPED_TRACE(c.label);
    MillHolder tool(c.spec);
    ASSERT_NE(tool.get(), nullptr);
    EXPECT_EQ(tool->type, c.type);
    EXPECT_NEAR(tool->radius, c.radius, kEps);
    EXPECT_NEAR(tool->cornerRadius, c.cornerRadius, kEps);
    EXPECT_NEAR(tool->taperBaseRadius, c.taperBaseRadius, kEps);
    EXPECT_NEAR(tool->fluteTopRadius, c.fluteTopRadius, kEps);
    EXPECT_NEAR(tool->cornerTopHeight, c.cornerTopHeight, kEps);
    // The taper covers the flutes above the corner: 20 - 1.6527 = 18.3473 for the tapered ball.
    EXPECT_NEAR(tool->taperHeight, c.spec.taperAngle != 0 ? c.spec.fluteLength - c.cornerTopHeight : 0, kEps);
    EXPECT_EQ(tool->auxValue, 0);
    EXPECT_EQ(std::u16string(tool->name), u"Mill");
    EXPECT_EQ(tool->units, 1);
  }
}

TEST(MToolCreate, DovetailNeckIsItsTopRadius) {
  // The requested neck of 4 is replaced. The expected value equals 5 + 0.5 * sin 60 - (3 - 0.5 *
  // (1 + cos 60)) / tan 60 = 4.13397, the side followed inwards from the corner up to the flute
  // length. The field holds this radius undoubled.
  MillHolder tool({MILL_DOVETAIL, 10, 0.5, 3, 40, 60, 0, 0, 4});
  ASSERT_NE(tool.get(), nullptr);
  EXPECT_NEAR(tool->neckDiameter, 4.133974596215561, kEps);
  EXPECT_NEAR(tool->taperTan, std::tan(60 * M_PI / 180), kEps);
  // The whole flute length: unlike on the tapered mills, the corner height is not taken off.
  EXPECT_EQ(tool->taperHeight, 3);
}

TEST(MToolCreate, SizesLeftAtZeroTakeTheirDefaults) {
  // Deriving creator: twice the flute-top radius; shoulder at the flutes.
  MillHolder tapered({MILL_FLAT, 2, 0, 20, 50, 10, 20});
  ASSERT_NE(tapered.get(), nullptr);
  // The flute top is 1 + 20 * tan 10 = 4.5265, so shank and neck come to 9.0531 and not to the tip
  // diameter 2.
  EXPECT_NEAR(tapered->shankDiameter, 2 * tapered->fluteTopRadius, kEps);
  EXPECT_NEAR(tapered->neckDiameter, 2 * tapered->fluteTopRadius, kEps);
  EXPECT_EQ(tapered->shoulderLength, 20);
  // Fixed types: the diameter, and a shoulder of 0 becomes the flute length.
  MillHolder keyseat({MILL_KEYSEAT, 10, 0, 3, 40, 0, 0});
  ASSERT_NE(keyseat.get(), nullptr);
  EXPECT_EQ(keyseat->shankDiameter, 10);
  EXPECT_EQ(keyseat->neckDiameter, 10);
  EXPECT_EQ(keyseat->shoulderLength, 3);
}

TEST(MToolCreate, UnitsAreOneForAnyFlagAndTwoForZero) {
  // The flag itself must not be stored: 5 has to come out as 1.
  for (const auto& [flag, units] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {5, 1}, {0, 2}}) {
    MILLTOOL_t* tool = nullptr;
    ASSERT_EQ(MToolCreate(u"U", flag, 10, 0, 20, 60, 0, 0, 0, 0, MILL_FLAT, 0, 0, 30, 0, nullptr, &tool), 0);
    EXPECT_EQ(tool->units, units) << flag;
    MToolFree(&tool);
  }
}

TEST(MToolCreate, RecessIsKeptOnlyWithFlagAndSize) {
  MillSpec spec{MILL_FLAT, 10, 0, 20, 60, 0, 30};
  // Flag and size count only as a pair: a flag without a size is dropped, and so is a size without
  // a flag. Each holder builds its tool from spec as it stands at that point, so the order of the
  // assignments matters.
  spec.recessFlag = 1;
  spec.recessSize = 0;
  MillHolder noSize(spec);
  EXPECT_EQ(noSize->recessFlag, 0);
  spec.recessSize = 1.5;
  MillHolder withSize(spec);
  EXPECT_EQ(withSize->recessFlag, 1);
  EXPECT_EQ(withSize->recessSize, 1.5);
  spec.recessFlag = 0;
  MillHolder noFlag(spec);
  EXPECT_EQ(noFlag->recessSize, 0);
}

TEST(MToolCreate, LongNamesAreCutAndTerminated) {
  const std::u16string longName(300, u'N');
  MILLTOOL_t* tool = nullptr;
  ASSERT_EQ(MToolCreate(longName.c_str(), 1, 10, 0, 20, 60, 0, 0, 0, 0, MILL_FLAT, 0, 0, 30, 0, nullptr, &tool), 0);
  // 128 characters are kept and the terminator follows them, so the cut name can still be read as
  // a string.
  EXPECT_EQ(std::u16string(tool->name), std::u16string(128, u'N'));
  MToolFree(&tool);
}

// ---- Bad input ----------------------------------------------------------------

struct BadCase {
  const char* label;
  MillSpec spec;
};

TEST(MToolCreate, BadInputHandsOutNothing) {
  MillSpec recessTooWide{MILL_FLAT, 10, 0, 20, 60, 0, 30};
  recessTooWide.recessFlag = 1;
  recessTooWide.recessSize = 5.5;
  // Flutes as long as the tool are already refused, while a shoulder equal to the flutes is
  // accepted elsewhere. A taper of 90 has no finite tangent, so it fails where 89 passes. A
  // shoulder of 0 is below the flutes and fails for a derived type, but a fixed type such as the
  // keyseat takes it as a request for the default.
  const std::vector<BadCase> cases = {
      {"length 0", {MILL_FLAT, 10, 0, 0, 0, 0, 0}},
      {"negative length", {MILL_KEYSEAT, 10, 0, 3, -1, 0, 0}},
      {"flutes as long as the tool", {MILL_FLAT, 10, 0, 60, 60, 0, 60}},
      {"negative flutes", {MILL_KEYSEAT, 10, 0, -1, 60, 0, 0}},
      {"shoulder above the length", {MILL_FLAT, 10, 0, 20, 60, 0, 61}},
      {"shoulder below the flutes", {MILL_FLAT, 10, 0, 20, 60, 0, 19}},
      {"shoulder left at 0 when deriving", {MILL_FLAT, 10, 0, 20, 60, 0, 0}},
      {"taper 90", {MILL_FLAT, 2, 0, 20, 60, 90, 30}},
      {"corner above the radius", {MILL_FLAT, 10, 6, 20, 60, 0, 30}},
      {"no radius", {MILL_FLAT, 0, 0, 20, 60, 0, 30}},
      {"recess wider than the radius", recessTooWide},
      {"fixed type without diameter and negative taper", {MILL_KEYSEAT, 0, 0, 3, 40, -5, 0}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedErrorRecorder recorder;
    MILLTOOL_t sentinel{};
    // Points at a live local, so an output that is cleared or replaced on failure shows up.
    MILLTOOL_t* tool = &sentinel;
    EXPECT_EQ(CreateMill(c.spec, &tool), ERR_BAD_ARGUMENT);
    EXPECT_EQ(tool, &sentinel);
    // front() and back() are undefined on an empty vector, hence the ASSERT. Only the first and
    // last reports are checked, as one failure may report more than once.
    ASSERT_FALSE(recorder.Codes().empty());
    EXPECT_EQ(recorder.Codes().front(), ERR_BAD_ARGUMENT);
    EXPECT_EQ(recorder.Codes().back(), ERR_BAD_ARGUMENT);
  }
}

TEST(MToolCreate, NullOutputIsRefused) {
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MToolCreate(u"x", 1, 10, 0, 20, 60, 0, 0, 0, 0, MILL_FLAT, 0, 0, 30, 0, nullptr, nullptr),
            ERR_BAD_ARGUMENT);
}

TEST(MToolCreate, EveryFailedAllocationHandsOutNothing) {
  // Arcs make the most allocations: the ball builds, copies and tessellates.
  const MillSpec specs[] = {{MILL_FLAT, 10, 5, 20, 60, 0, 30}, {MILL_FLAT, 10, 0, 20, 60, 0, 30}};
  for (const MillSpec& spec : specs) {
    // Fails the first allocation, then the second, and so on until a creation gets through. By
    // then failAt has passed the last allocation, so each one before it has been made to fail. The
    // bound of 10000 ends the loop if success never comes.
    for (int64_t failAt = 1;; ++failAt) {
      MILLTOOL_t* tool = nullptr;
      AllocFailAt(failAt);
      const int32_t status = CreateMill(spec, &tool);
      // Disarmed before the result is looked at, so that the fault cannot hit an allocation
      // outside the creation.
      AllocFailAt(0);
      if (status == 0) {
        MToolFree(&tool);
        break;
      }
      EXPECT_EQ(status, ERR_OUT_OF_MEMORY) << failAt;
      EXPECT_EQ(tool, nullptr);
      ASSERT_LT(failAt, 10000);
    }
  }
}

// ---- Editing and ids ----------------------------------------------------------

struct EditCase {
  const char* label;
  MillSpec spec;  // the edit; the tool starts as kEditBase
  const char16_t* name;
  int32_t unitsFlag;
  double auxValue;
  bool newId;
};

// The tool every edit starts from: a bull nose of radius 5, corner 1.
constexpr MillSpec kEditBase{MILL_BULL, 10, 1, 20, 60, 0, 30, 12, 10};

// MillSpec lists the shank before the neck, while MToolSet takes the neck first. A swap would
// still compile.
int32_t Edit(const EditCase& c, MILLTOOL_t* tool) {
  const MillSpec& s = c.spec;
  return MToolSet(s.type, c.name, c.unitsFlag, s.diameter, s.cornerRadius, s.fluteLength, s.overallLength, s.taperAngle,
                  0, s.recessFlag, s.recessSize, s.neckDiameter, s.shankDiameter, s.shoulderLength, c.auxValue, nullptr,
                  tool);
}

TEST(MToolSet, RenewsTheIdOnlyForGeometryEdits) {
  MillSpec wider = kEditBase;
  wider.diameter = 10.5;
  MillSpec longer = kEditBase;
  longer.fluteLength = 21;
  MillSpec recessed = kEditBase;
  recessed.recessFlag = 1;
  recessed.recessSize = 0.5;
  MillSpec keyseat = kEditBase;
  // Only the type differs from the base, since the corner of 1 is the same. The id has to stay
  // even though the type goes from a derived to a fixed one.
  keyseat.type = MILL_KEYSEAT;
  keyseat.cornerRadius = 1;
  // Doubles near 10 lie about 1.8e-15 apart, so 10 + 1e-15 rounds to the next value above 10: a
  // real difference, but one below the tolerance of the comparison.
  const std::vector<EditCase> cases = {
      {"same values", kEditBase, u"Mill", 1, 0, false},
      {"name only", kEditBase, u"Renamed", 1, 0, false},
      {"within 1e-14", {MILL_BULL, 10 + 1e-15, 1, 20, 60, 0, 30, 12, 10}, u"Mill", 1, 0, false},
      {"aux value is not geometry", kEditBase, u"Mill", 1, 7, false},
      {"units", kEditBase, u"Mill", 0, 0, true},
      {"radius", wider, u"Mill", 1, 0, true},
      {"flutes", longer, u"Mill", 1, 0, true},
      {"recess", recessed, u"Mill", 1, 0, true},
      {"type only (kept type, same values)", keyseat, u"Mill", 1, 0, false},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh tool for each case, or the sizes of one edit would become the starting point of the
    // next.
    MillHolder tool(kEditBase);
    const int32_t id = tool->id;
    ASSERT_EQ(Edit(c, tool.get()), 0);
    EXPECT_EQ(tool->id != id, c.newId);
    EXPECT_EQ(std::u16string(tool->name), std::u16string(c.name));
    ASSERT_NE(tool->profile, nullptr);
  }
}

TEST(MToolSetKeepType, ComparesItsOwnFields) {
  // The kept-type setter compares auxValue and ignores the recess flag.
  MillHolder tool({MILL_KEYSEAT, 10, 0, 3, 40, 0, 0, 10, 4});
  // The shoulder was created as 0 and became the flute length 3, so passing 3 below is no change.
  // The recess flag is all that differs in the first call.
  const int32_t id = tool->id;
  ASSERT_EQ(MToolSetKeepType(MILL_KEYSEAT, u"Mill", 1, 10, 0, 3, 40, 0, 0, 1, 0, 4, 10, 3, 0, nullptr, tool.get()), 0);
  EXPECT_EQ(tool->id, id);
  // Here the aux value earns a new id, whereas MToolSet treats it as no part of the geometry.
  ASSERT_EQ(MToolSetKeepType(MILL_KEYSEAT, u"Mill", 1, 10, 0, 3, 40, 0, 0, 0, 0, 4, 10, 3, 2.5, nullptr, tool.get()),
            0);
  EXPECT_NE(tool->id, id);
  EXPECT_EQ(tool->auxValue, 2.5);
}

TEST(MToolSet, KeepsTaperTypeWhenAskedFor) {
  MillHolder tool({MILL_FLAT, 10, 0, 20, 60, 0, 30});
  // Diameter 2 without a corner would be derived as a tip; asking for a point keeps the point,
  // with a base radius of 1.
  ASSERT_EQ(MToolSet(MILL_TAPER_POINT, u"T", 1, 2, 0, 20, 60, 10, 0, 0, 0, 0, 0, 30, 0, nullptr, tool.get()), 0);
  EXPECT_EQ(tool->type, MILL_TAPER_POINT);
  EXPECT_EQ(tool->taperBaseRadius, 1);
}

TEST(MToolSet, FailedEditLeavesTheRecordAsItWas) {
  MillHolder tool(kEditBase);
  // The byte copy takes in the id and the outline pointers as well. Each case also asks for
  // another name and other units, so an edit that writes before all its checks have passed would
  // show.
  std::vector<unsigned char> before(sizeof(MILLTOOL_t));
  std::memcpy(before.data(), tool.get(), sizeof(MILLTOOL_t));
  const std::vector<EditCase> cases = {
      {"length 0", {MILL_BULL, 10, 1, 20, 0, 0, 30}, u"X", 0, 0, false},
      {"corner above the radius", {MILL_BULL, 10, 6, 20, 60, 0, 30}, u"X", 0, 0, false},
      {"taper 90", {MILL_BULL, 10, 1, 20, 60, 90, 30}, u"X", 0, 0, false},
      {"recess too wide", {MILL_BULL, 10, 1, 20, 60, 0, 30, 0, 0, 1, 6}, u"X", 0, 0, false},
      {"kept type without diameter", {MILL_KEYSEAT, 0, 0, 3, 40, 0, 0}, u"X", 0, 0, false},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedErrorRecorder recorder;
    EXPECT_EQ(Edit(c, tool.get()), ERR_BAD_ARGUMENT);
    EXPECT_EQ(std::memcmp(before.data(), tool.get(), sizeof(MILLTOOL_t)), 0);
  }
}

TEST(MToolSet, EditWithoutShoulderChecksTakesDefaults) {
  // The setters do not compare the shoulder with the flutes: 0 is the default.
  MillHolder tool(kEditBase);
  // The base tool has a shoulder of 30 and a shank of 12. Getting 20 and 10 shows that zeros
  // select the defaults and do not keep the old values. MToolCreate would refuse this shoulder of
  // 0.
  ASSERT_EQ(MToolSet(MILL_FLAT, u"Mill", 1, 10, 0, 20, 60, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, tool.get()), 0);
  EXPECT_EQ(tool->shoulderLength, 20);
  EXPECT_EQ(tool->shankDiameter, 10);
}

TEST(MToolSet, NullToolIsRefused) {
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MToolSet(MILL_FLAT, u"x", 1, 10, 0, 20, 60, 0, 0, 0, 0, 0, 0, 30, 0, nullptr, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
}

// ---- Temporary tapered tools ----------------------------------------------------

TEST(MToolCreateTemporaryTapered, KeepsTheSourceTip) {
  struct Case {
    MillSpec source;
    int32_t type;
    // The source radius less its corner: 5 - 0, 5 - 5 and 5 - 1. The corner is counted separately
    // once the tool has a taper.
    double radius;
  };
  const std::vector<Case> cases = {
      {{MILL_FLAT, 10, 0, 20, 60, 0, 30}, MILL_TAPER_TIP, 5},
      {{MILL_FLAT, 10, 5, 20, 60, 0, 30}, MILL_TAPER_BALL, 0},
      {{MILL_FLAT, 10, 1, 20, 60, 0, 30}, MILL_TAPER_BULL, 4},
  };
  for (const Case& c : cases) {
    MillHolder source(c.source);
    MillHolder tapered;
    ASSERT_EQ(MToolCreateTemporaryTapered(5, source.get(), tapered.address()), 0);
    EXPECT_EQ(tapered->type, c.type);
    EXPECT_EQ(tapered->radius, c.radius);
    EXPECT_EQ(tapered->cornerRadius, source->cornerRadius);
    // Taken from the source's flutes (20) and not from its shoulder (30). The units below are 2
    // although the source was made with units 1.
    EXPECT_EQ(tapered->shoulderLength, source->fluteLength);
    EXPECT_EQ(tapered->units, 2);
    EXPECT_EQ(std::u16string(tapered->name), u"Temporary");
  }
}

TEST(MToolCreateTemporaryTapered, RefusesTaperedSourcesAndAnglesOfZero) {
  ScopedErrorRecorder recorder;
  MillHolder flat({MILL_FLAT, 10, 0, 20, 60, 0, 30});
  MillHolder tapered({MILL_FLAT, 2, 0, 20, 60, 5, 30});
  MILLTOOL_t* out = nullptr;
  EXPECT_EQ(MToolCreateTemporaryTapered(0, flat.get(), &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MToolCreateTemporaryTapered(5, tapered.get(), &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MToolCreateTemporaryTapered(5, nullptr, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(out, nullptr);
}

// ---- Copy, compare, free -------------------------------------------------------

TEST(MToolCopy, CopiesDeeplyWithANewId) {
  MillHolder source({MILL_FLAT, 10, 5, 20, 60, 0, 30});
  MILLTOOL_t* copy = static_cast<MILLTOOL_t*>(AllocZeroed(1, sizeof(MILLTOOL_t)));
  ASSERT_EQ(MToolCopy(source.get(), copy), 0);
  EXPECT_NE(copy->id, source->id);
  // If the copy shared either outline, freeing it below would leave the source pointing at
  // released memory.
  EXPECT_NE(copy->profile, source->profile);
  EXPECT_NE(copy->exactProfile, source->exactProfile);
  EXPECT_EQ(RingCount(copy->profile), RingCount(source->profile));
  EXPECT_EQ(MToolIsEqual(copy, source.get()), 1);
  MToolFree(&copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_GT(RingCount(source->profile), 0);  // the source keeps its own
}

TEST(MToolCopy, NullArgumentsAreNotReported) {
  ScopedErrorRecorder recorder;
  MILLTOOL_t target{};
  EXPECT_EQ(MToolCopy(nullptr, &target), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MToolCopy(&target, nullptr), ERR_BAD_ARGUMENT);
  // The return value is the only sign of this refusal, while MToolCreate and MToolSet also report
  // theirs.
  EXPECT_TRUE(recorder.Codes().empty());
}

TEST(MToolIsEqual, ComparesGeometryNotIdentity) {
  MillHolder a({MILL_FLAT, 10, 0, 20, 60, 0, 30});
  MillHolder b({MILL_FLAT, 10, 0, 20, 60, 0, 30});
  // Number and name may differ between equal tools; the flute count set further down may not.
  b->number = 7;
  b->name[0] = u'Z';
  EXPECT_EQ(MToolIsEqual(a.get(), b.get()), 1);
  b->numFlutes = 3;
  EXPECT_EQ(MToolIsEqual(a.get(), b.get()), 0);
  EXPECT_EQ(MToolIsEqual(a.get(), nullptr), 0);
}

TEST(MToolFree, RefusesNull) {
  ScopedErrorRecorder recorder;
  MILLTOOL_t* none = nullptr;
  // A second free through the same variable ends here, because a successful free sets the pointer
  // to null.
  EXPECT_EQ(MToolFree(&none), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MToolFree(nullptr), ERR_BAD_ARGUMENT);
}

// ---- Growing by an allowance ---------------------------------------------------

struct OffsetCase {
  const char* label;
  MillSpec source;
  double allowance;
  int32_t type;
  double radius;
  double cornerRadius;
  double fluteLength;
  double overallLength;
  // Unchanged when the tool grows. Shrinking takes off twice the allowance: 12 - 2 * 2 = 8 for the
  // ball at -2.
  double shankDiameter;
};

TEST(MToolCreateOffset, GrowsUntaperedTools) {
  const MillSpec flat{MILL_FLAT, 10, 0, 20, 60, 0, 30, 12, 10};
  const MillSpec bull{MILL_FLAT, 10, 1, 20, 60, 0, 30, 12, 10};
  const MillSpec ball{MILL_FLAT, 10, 5, 20, 60, 0, 30, 12, 10};
  // Radius and corner both move by the allowance, the corner not below 0, and the type follows
  // from the result: a flat grown by 0.5 gets a corner of 0.5 and becomes a bull. The flutes of a
  // grown tool then reach its full length of 60.5, a pair of sizes that MToolCreate would refuse.
  const std::vector<OffsetCase> cases = {
      // Growing past 1e-6 sets the flute length to the length plus the allowance.
      {"flat +0.5", flat, 0.5, MILL_BULL, 5.5, 0.5, 60.5, 60.5, 12},
      {"flat -0.5", flat, -0.5, MILL_FLAT, 4.5, 0, 20, 60, 11},
      {"bull +0.5", bull, 0.5, MILL_BULL, 5.5, 1.5, 60.5, 60.5, 12},
      {"bull -1 becomes flat", bull, -1, MILL_FLAT, 4, 0, 20, 60, 10},
      {"ball +0.5", ball, 0.5, MILL_BALL, 5.5, 5.5, 60.5, 60.5, 12},
      {"ball -2", ball, -2, MILL_BALL, 3, 3, 20, 60, 8},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.label);
    MillHolder source(c.source);
    MillHolder grown;
    ASSERT_EQ(MToolCreateOffset(source.get(), c.allowance, grown.address()), 0);
    EXPECT_EQ(grown->type, c.type);
    EXPECT_NEAR(grown->radius, c.radius, kEps);
    EXPECT_NEAR(grown->fluteTopRadius, c.radius, kEps);
    EXPECT_NEAR(grown->cornerRadius, c.cornerRadius, kEps);
    EXPECT_NEAR(grown->fluteLength, c.fluteLength, kEps);
    EXPECT_NEAR(grown->overallLength, c.overallLength, kEps);
    EXPECT_NEAR(grown->shankDiameter, c.shankDiameter, kEps);
    EXPECT_NEAR(grown->neckDiameter, c.shankDiameter - 2, kEps);
    EXPECT_EQ(grown->offsetAllowance, c.allowance);
    EXPECT_NE(grown->id, source->id);
    // The outline is the source's, copied, not rebuilt.
    EXPECT_NE(grown->profile, source->profile);
    EXPECT_EQ(RingCount(grown->profile), RingCount(source->profile));
  }
}

TEST(MToolCreateOffset, ShrinkingAwayTheRadiusFails) {
  ScopedErrorRecorder recorder;
  MillHolder flat({MILL_FLAT, 10, 0, 20, 60, 0, 30});
  MILLTOOL_t* grown = nullptr;
  // 5 - 5 leaves no radius. This has a code of its own, so callers can tell it from a bad
  // argument.
  EXPECT_EQ(MToolCreateOffset(flat.get(), -5, &grown), MTOOL_ERR_RADIUS_VANISHES);
  EXPECT_EQ(grown, nullptr);
  EXPECT_EQ(recorder.Codes().front(), MTOOL_ERR_RADIUS_VANISHES);
}

TEST(MToolCreateOffset, GrowsTaperedTools) {
  const double c = std::cos(10 * M_PI / 180);
  const double s = std::sin(10 * M_PI / 180);
  const double t = std::tan(10 * M_PI / 180);
  struct Case {
    const char* label;
    MillSpec source;
    double allowance;
    int32_t type;
    double radius;
    double cornerRadius;
    double taperBaseRadius;
    double fluteLength;
  };
  // The radius of the tip stays; the allowance goes into the corner, and the taper base follows as
  // 1 + 0.5 * cos 10 for the tip. Flutes grow by the allowance alone, 20 to 20.5, unlike on
  // untapered tools. For the shrunk point, cos 10 * tan 10 is sin 10, so its flutes come to 20 +
  // 0.5 * 0.17365 = 20.0868.
  const std::vector<Case> cases = {
      {"tip +0.5", {MILL_FLAT, 2, 0, 20, 50, 10, 30}, 0.5, MILL_TAPER_BULL, 1, 0.5, 1 + 0.5 * c, 20.5},
      {"point +0.5", {MILL_FLAT, 0, 0, 20, 50, 10, 30}, 0.5, MILL_TAPER_BALL, 0, 0.5, 0.5 * c, 20.5},
      {"ball +0.5", {MILL_FLAT, 0, 2, 20, 50, 10, 30}, 0.5, MILL_TAPER_BALL, 0, 2.5, 2.5 * c, 20.5},
      {"bull +0.5", {MILL_FLAT, 2, 1, 20, 50, 10, 30}, 0.5, MILL_TAPER_BULL, 1, 1.5, 1 + 1.5 * c, 20.5},
      {"tip -0.5 keeps the tip", {MILL_FLAT, 2, 0, 20, 50, 10, 30}, -0.5, MILL_TAPER_TIP, 1, 0, 1, 20},
      // A point shrunk inwards moves its flute top along the side.
      {"point -0.5", {MILL_FLAT, 0, 0, 20, 50, 10, 30}, -0.5, MILL_TAPER_POINT, 0, 0, 0, 20 + 0.5 * c * t},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    MillHolder source(k.source);
    MillHolder grown;
    ASSERT_EQ(MToolCreateOffset(source.get(), k.allowance, grown.address()), 0);
    EXPECT_EQ(grown->type, k.type);
    EXPECT_NEAR(grown->radius, k.radius, kEps);
    EXPECT_NEAR(grown->cornerRadius, k.cornerRadius, kEps);
    EXPECT_NEAR(grown->taperBaseRadius, k.taperBaseRadius, kEps);
    EXPECT_NEAR(grown->fluteLength, k.fluteLength, kEps);
    EXPECT_NEAR(grown->cornerTopHeight, (1 - s) * k.cornerRadius, kEps);
    EXPECT_NEAR(grown->taperHeight, grown->fluteLength - grown->cornerTopHeight, kEps);
    EXPECT_NEAR(grown->fluteTopRadius, t * grown->taperHeight + k.taperBaseRadius, kEps);
    // With the base at radius + cornerRadius * cos, this sum comes to radius + cornerRadius: 1 +
    // 1.5 = 2.5 for the bull.
    EXPECT_NEAR(grown->cornerOuterRadius, (1 - c) * k.cornerRadius + k.taperBaseRadius, kEps);
    // Above 1e-6 the tool gets longer and keeps its shank; otherwise it keeps its length and the
    // shank gets narrower.
    const bool grew = k.allowance > 1e-6;
    EXPECT_EQ(grown->overallLength, grew ? 50 + k.allowance : 50);
    EXPECT_NEAR(grown->shankDiameter, source->shankDiameter + (grew ? 0 : 2 * k.allowance), kEps);
  }
}

// ---- Upgrades and the shank slope ----------------------------------------------

TEST(MToolUpgradeV6, ConvertsOldGeometry) {
  struct Case {
    int32_t type;
    double radius;
    double cornerRadius;
    double taperAngle;
    double newRadius;
    double newTaperAngle;
  };
  const double c60 = std::cos(60 * M_PI / 180);
  // The upgrade takes the corner out of the radius: 3 - 2 * cos 60 = 2 for the tapered bull and 6
  // - 1 = 5 for the dovetail, while tapered ball and point go to 0. The dovetail angle becomes its
  // complement, 90 - 60 = 30. An untapered bull keeps both values.
  const std::vector<Case> cases = {
      {MILL_TAPER_BALL, 2, 2, 10, 0, 10},
      {MILL_TAPER_POINT, 1, 0, 10, 0, 10},
      {MILL_TAPER_BULL, 3, 2, 60, 3 - 2 * c60, 60},
      {MILL_DOVETAIL, 6, 1, 60, 5, 30},
      {MILL_BULL, 5, 1, 0, 5, 0},
  };
  for (const Case& c : cases) {
    MILLTOOL_t tool{};
    tool.type = c.type;
    tool.radius = c.radius;
    tool.cornerRadius = c.cornerRadius;
    tool.taperAngle = c.taperAngle;
    // Nonzero beforehand so that the clearing shows. The setters take 0 in these two fields as a
    // request for the default.
    tool.shankDiameter = 12;
    tool.shoulderLength = 30;
    MToolUpgradeV6(&tool);
    EXPECT_NEAR(tool.radius, c.newRadius, kEps) << c.type;
    EXPECT_EQ(tool.taperAngle, c.newTaperAngle) << c.type;
    EXPECT_EQ(tool.shankDiameter, 0);
    EXPECT_EQ(tool.shoulderLength, 0);
  }
}

TEST(MToolSetNeckDefaults, ClearsCoolantAndSetsTheNeck) {
  MILLTOOL_t tool{};
  tool.radius = 4;
  tool.coolant = 3;
  MToolSetNeckDefaults(&tool);
  EXPECT_EQ(tool.coolant, 0);
  // Twice the radius of 4, the same default a new untapered tool gets.
  EXPECT_EQ(tool.neckDiameter, 8);
}

TEST(MToolComputeShankSlope, TouchesTheCutterFromTheShankEdge) {
  struct Case {
    const char* label;
    MillSpec spec;
    double slope;
  };
  // The slope is the sine of the line's angle from the horizontal. For the flat the line runs from
  // radius 5 at the bottom to the shank edge at radius 6 and height 30, which gives 30 / sqrt(1 +
  // 900). In the ball and bull cases 25 and 29 are the shoulder height less the corner, 30 - 5 and
  // 30 - 1, and 6 is half the shank.
  const std::vector<Case> cases = {
      {"flat", {MILL_FLAT, 10, 0, 20, 60, 0, 30, 12}, 30 / std::sqrt(901.0)},
      // Tangent from the shank edge to the ball: the edge's direction from
      // the ball centre turned by the tangent angle.
      {"ball", {MILL_FLAT, 10, 5, 20, 60, 0, 30, 12}, std::sin(std::atan2(25, 6) + std::asin(5 / std::hypot(6, 25)))},
      {"bull", {MILL_FLAT, 10, 1, 20, 60, 0, 30, 12}, std::sin(std::atan2(29, 6) + std::asin(5 / std::hypot(6, 29)))},
      {"shank no wider", {MILL_FLAT, 10, 0, 20, 60, 0, 30, 10}, 0},
      {"tapered", {MILL_FLAT, 2, 0, 20, 60, 5, 30, 30}, 0},
      {"other type", {MILL_KEYSEAT, 10, 0, 3, 60, 0, 30, 12}, 0},
  };
  for (const Case& c : cases) {
    MillHolder tool(c.spec);
    // With -1 in place, the cases that expect 0 show that the function writes 0 and does not
    // merely leave the field alone.
    tool->shankSlope = -1;
    MToolComputeShankSlope(tool.get());
    EXPECT_NEAR(tool->shankSlope, c.slope, 1e-12) << c.label;
  }
}

// ---- Lists ---------------------------------------------------------------------

TEST(MToolList, MaxIdAndFreeingAnIncompleteList) {
  EXPECT_EQ(MToolListGetMaxId(nullptr), -1);
  MILLTOOLNODE_t* list = nullptr;
  int32_t maxId = -1;
  for (int i = 0; i < 3; ++i) {
    MILLTOOL_t* tool = nullptr;
    ASSERT_EQ(CreateMill({MILL_FLAT, 10.0 + i, 0, 20, 60, 0, 30}, &tool), 0);
    // Keeps the largest id seen, so the test does not depend on ids being handed out in rising
    // order.
    maxId = std::max(maxId, tool->id);
    ASSERT_EQ(MToolListAppend(tool, &list), 0);
  }
  EXPECT_EQ(MToolListGetMaxId(list), maxId);
  // A node without a tool is reported and the rest is still freed.
  auto* empty = static_cast<MILLTOOLNODE_t*>(AllocZeroed(1, sizeof(MILLTOOLNODE_t)));
  // The node is linked to itself, a ring of one, before it joins the list.
  empty->next = empty->prev = empty;
  BsListAppend(empty, &list);
  ScopedErrorRecorder recorder;
  // The empty node costs one report, but the call still returns 0 and clears the caller's pointer.
  EXPECT_EQ(MToolListFree(&list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
}

TEST(MToolTypeDerivesFromGeometry, FixedTypesAreKept) {
  // A negative type is derived from the geometry, whereas 0 and a high value such as 100 are kept
  // as given.
  const std::vector<int32_t> derived = {1, 2, 3, 5, 6, 7, 13, 14, -1};
  const std::vector<int32_t> fixed = {0, 4, 8, 9, 10, 11, 12, 15, 16, 100};
  for (int32_t type : derived) EXPECT_EQ(MToolTypeDerivesFromGeometry(type), 1) << type;
  for (int32_t type : fixed) EXPECT_EQ(MToolTypeDerivesFromGeometry(type), 0) << type;
}

}  // namespace
