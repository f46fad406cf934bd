#include "mop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsmopinfo.h"
#include "error.h"
#include "error_recorder.h"
#include "mopsetup.h"
#include "ring.h"

namespace {

TEST(Mop, ClassOfType) {
  struct Row {
    std::vector<int32_t> types;
    int32_t cls;
  };
  const Row rows[] = {
      {{1,  4,  10, 11, 20,  23,  30,  38,  40,  42,  45,  47,  50,  56, 60,
        65, 80, 85, 86, 102, 103, 105, 109, 111, 121, 123, 252, 257, 291},
       1},
      {{100, 110, 120, 130, 140, 160, 170, 180, 190, 200}, 2},
      {{101, 151, 152, 302}, 3},
      {{300, 301, 303, 304}, 4},
      {{401, 404, 409}, 5},
      {{0, 5, 9, 24, 39, 43, 57, 66, 104, 150, 250, 251, 258, 292, 305, 402, 403, 410, -1}, -1},
  };
  for (const Row& row : rows) {
    for (int32_t type : row.types) EXPECT_EQ(MopClassOfType(type), row.cls) << type;
  }
}

TEST(Mop, AxisGroupAndTypeClassOfAnOperation) {
  struct Row {
    std::vector<int32_t> types;
    int32_t group;
  };
  const Row rows[] = {
      {{1,  4,  10, 11, 20, 23,  30,  38,  40,  42,  45,  47,  50,  56,
        60, 65, 80, 85, 86, 100, 101, 110, 120, 130, 140, 151, 152, 291},
       0},
      {{102, 103, 105, 109, 111, 121, 123, 160, 170, 180, 190, 200, 252, 257}, 1},
      {{104, 150, 250, 251, 300, 302, 401, 0}, -1},
  };
  for (const Row& row : rows) {
    for (int32_t type : row.types) {
      MOP_t* op = nullptr;
      ASSERT_EQ(MopCreateEmpty(type, nullptr, &op), 0);
      EXPECT_EQ(MopGetAxisGroup(op), row.group) << type;
      EXPECT_EQ(MopGetTypeClass(op), MopClassOfType(type));
      MopFree(&op);
    }
  }
  EXPECT_EQ(MopGetAxisGroup(nullptr), -1);
  EXPECT_EQ(MopGetTypeClass(nullptr), -1);
}

TEST(Mop, CreateFillsAndFreeReleasesOwnedBlocks) {
  MOP_t* op = nullptr;
  ASSERT_EQ(MopCreateEmpty(31, u"Schruppen", &op), 0);
  EXPECT_EQ(std::u16string(op->name), u"Schruppen");
  EXPECT_EQ(op->type, 31);
  EXPECT_EQ(op->tool, nullptr);
  EXPECT_EQ(op->feeds, nullptr);
  EXPECT_EQ(op->toolpath, nullptr);
  MOP_t* second = nullptr;
  ASSERT_EQ(MopCreateEmpty(31, nullptr, &second), 0);
  EXPECT_GT(second->stamp, op->stamp);
  EXPECT_EQ(second->name[0], 0);
  // The owned blocks go with the operation (the leak checker watches).
  ASSERT_EQ(FeedParamsCreate(&op->feeds), 0);
  op->feeds->cutFeed = 1200;
  op->toolpath = ToolpathBuilder().Goto(1, 2, 3).Take().release();
  EXPECT_EQ(MopFree(&op), 0);
  EXPECT_EQ(op, nullptr);
  EXPECT_EQ(MopFree(&second), 0);
  EXPECT_EQ(MopFree(&second), 0);
  EXPECT_EQ(MopFree(nullptr), 0);
}

TEST(Mop, LongNameIsCutAndFailuresHandOutNothing) {
  const std::u16string longName(400, u'x');
  MOP_t* op = nullptr;
  ASSERT_EQ(MopCreateEmpty(1, longName.c_str(), &op), 0);
  EXPECT_EQ(std::u16string(op->name).size(), 258u);
  MopFree(&op);
  ScopedErrorRecorder errors;
  MOP_t sentinel{};
  op = &sentinel;
  {
    AllocFault fault(1);
    EXPECT_EQ(MopCreateEmpty(1, u"A", &op), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(op, nullptr);
  EXPECT_EQ(MopCreateEmpty(1, u"A", nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_OUT_OF_MEMORY, ERR_OUT_OF_MEMORY, ERR_BAD_ARGUMENT}));
}

TEST(FeedParams, CreateZeroedAndFree) {
  FEEDPARAMS_t* feeds = nullptr;
  ASSERT_EQ(FeedParamsCreate(&feeds), 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(feeds);
  for (size_t i = 0; i < sizeof(FEEDPARAMS_t); ++i) ASSERT_EQ(bytes[i], 0) << i;
  FeedParamsFree(&feeds);
  EXPECT_EQ(feeds, nullptr);
  FeedParamsFree(&feeds);
  ScopedErrorRecorder errors;
  {
    AllocFault fault(1);
    EXPECT_EQ(FeedParamsCreate(&feeds), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(feeds, nullptr);
}

// An operation with a parameter block; the cut part set by set.
template <class Set>
MOP_t* WithCutParams(int32_t type, Set set) {
  CUTPARAMS_t cut{};
  set(cut);
  MOP_t* op = nullptr;
  EXPECT_EQ(MopCreateWithCutParams(type, u"Op", &cut, &op), 0);
  return op;
}

TEST(Mop, CreateWithCutParamsCopiesThemUnderTheRecordsStamp) {
  MOP_t* op = WithCutParams(34, [](CUTPARAMS_t& cut) {
    cut.stamp = 7;
    cut.insideTolerance = 0.01;
  });
  ASSERT_NE(op->params, nullptr);
  EXPECT_EQ(op->params->cut.insideTolerance, 0.01);
  EXPECT_EQ(op->params->cut.stamp, op->stamp);
  EXPECT_EQ(op->params->engageRetract.stamp, 0);
  op->turnParams = nullptr;
  ASSERT_EQ(TurnParamsCreate(&op->turnParams), 0);
  EXPECT_EQ(MopFree(&op), 0);
  MOP_t* bare = nullptr;
  ASSERT_EQ(MopCreateWithCutParams(34, nullptr, nullptr, &bare), 0);
  EXPECT_EQ(bare->params->cut.insideTolerance, 0.0);
  MopFree(&bare);
  for (int64_t failAt = 1; failAt <= 2; ++failAt) {
    AllocFault fault(failAt);
    EXPECT_EQ(MopCreateWithCutParams(34, nullptr, nullptr, &bare), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(bare, nullptr);
  }
}

TEST(Mop, CoolantOfTheFeedBlock) {
  MOP_t* op = nullptr;
  ASSERT_EQ(MopCreateEmpty(1, nullptr, &op), 0);
  EXPECT_EQ(MopGetCoolant(op), 0);
  ASSERT_EQ(FeedParamsCreate(&op->feeds), 0);
  op->feeds->coolant = 3;
  EXPECT_EQ(MopGetCoolant(op), 3);
  EXPECT_EQ(MopGetCoolant(nullptr), 0);
  MopFree(&op);
}

TEST(Mop, FixtureOffsetOfInstancesAndSetUps) {
  const auto offsets = [](CUTPARAMS_t& cut) {
    cut.workOffsetOn = 1;
    cut.workOffsetNumber = 54;
    cut.workOffsetIncrement = 1;
    cut.instanceCount = 3;
  };
  MOP_t* instances = WithCutParams(300, offsets);
  struct Row {
    int32_t instance, number, last;
  };
  for (const Row& row : {Row{0, 54, 0}, Row{1, 55, 0}, Row{2, 56, 1}}) {
    int32_t number = 0, last = 0;
    EXPECT_EQ(MopGetFixtureOffset(instances, row.instance, &number, &last), 1);
    EXPECT_EQ(number, row.number);
    EXPECT_EQ(last, row.last);
  }
  MOP_t* setup = WithCutParams(152, offsets);
  int32_t number = 0, last = 0;
  EXPECT_EQ(MopGetFixtureOffset(setup, 4, &number, &last), 1);
  EXPECT_EQ(number, 54);
  EXPECT_EQ(last, 1);
  // Work offsets off, no instances, another type, no block: none.
  instances->params->cut.instanceCount = 0;
  EXPECT_EQ(MopGetFixtureOffset(instances, 0, &number, &last), 0);
  EXPECT_EQ(number, -1);
  EXPECT_EQ(last, 0);
  setup->params->cut.workOffsetOn = 0;
  EXPECT_EQ(MopGetFixtureOffset(setup, 0, &number, &last), 0);
  MOP_t* other = WithCutParams(301, offsets);
  EXPECT_EQ(MopGetFixtureOffset(other, 0, &number, &last), 0);
  OpParamsFree(&other->params);
  other->type = 300;
  EXPECT_EQ(MopGetFixtureOffset(other, 0, &number, &last), 0);
  EXPECT_EQ(MopGetFixtureOffset(nullptr, 0, &number, &last), 0);
  MopFree(&instances);
  MopFree(&setup);
  MopFree(&other);
}

TEST(Mop, InfoFromAnOperation) {
  MOP_t* op = WithCutParams(34, [](CUTPARAMS_t& cut) {
    cut.stockAllowance = 0.5;
    cut.insideTolerance = 0.01;
    cut.outsideTolerance = 0.02;
  });
  MOPINFO_t info{9, 9, 9, 9};
  EXPECT_EQ(MopInfoFromOperation(&info, op), &info);
  EXPECT_EQ(info.opType, 34);
  EXPECT_EQ(info.stockAllowance, 0.5);
  EXPECT_EQ(info.insideTolerance, 0.01);
  EXPECT_EQ(info.outsideTolerance, 0.02);
  OpParamsFree(&op->params);
  info = {9, 9, 9, 9};
  MopInfoFromOperation(&info, op);
  EXPECT_EQ(info.opType, 34);
  EXPECT_EQ(info.stockAllowance, 0.0);
  EXPECT_EQ(MopInfoFill(&info, op), ERR_NULL_OBJECT);
  MopInfoFromOperation(&info, nullptr);
  EXPECT_EQ(info.opType, 0);
  EXPECT_EQ(MopInfoFromOperation(nullptr, op), nullptr);
  MopFree(&op);
}

TEST(Setup, CreateHasTheIdentityFrameAndFreeTakesTheRing) {
  SETUP_t* setup = nullptr;
  ASSERT_EQ(SetupCreate(&setup), 0);
  EXPECT_EQ(FrameIsIdentity(&setup->frame), 1);
  EXPECT_EQ(setup->operations, nullptr);
  ASSERT_EQ(RingCreate(sizeof(MOP_t*), &setup->operations), 0);
  MOP_t* op = nullptr;
  ASSERT_EQ(MopCreateEmpty(1, nullptr, &op), 0);
  ASSERT_EQ(RingAppend(setup->operations, &op), 0);
  SetupFree(&setup);
  EXPECT_EQ(setup, nullptr);
  SetupFree(&setup);
  MopFree(&op);  // the operations belong to the job
  {
    AllocFault fault(1);
    EXPECT_EQ(SetupCreate(&setup), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(setup, nullptr);
}

}  // namespace

namespace {

// ---- Type properties ------------------------------------------------------------------------------

// One row per run of type codes: class, axis group, process kind, the cut
// tolerance the type takes (inside 0.1 and outside 0.3 give 0.1 for the
// inside rule, 0.2 for the mean, the default 7 otherwise), and the sets.
struct TypeCase {
  std::vector<int32_t> types;
  int32_t typeClass, axis, process;
  double tolerance;
  int32_t twoSided, inside, multiAxis, instancing;
};

const std::vector<TypeCase>& TypeCases() {
  static const std::vector<TypeCase> cases = {
      {{1, 4, 10, 11, 20, 23, 30, 33, 37, 45, 47, 85, 86}, 1, 0, 1, 0.2, 1, 0, 0, 0},
      {{34, 36, 38, 40, 42, 50, 56, 62, 65}, 1, 0, 1, 0.1, 0, 1, 0, 0},
      {{60, 61}, 1, 0, 1, 0.1, 0, 0, 0, 0},
      {{80}, 1, 0, 1, 7, 0, 0, 0, 0},
      {{102, 103, 108, 109, 111, 121, 123}, 1, 1, 1, 0.2, 1, 0, 1, 0},
      {{105, 107}, 1, 1, 1, 0.1, 0, 0, 1, 0},
      {{252, 257}, 1, 1, 1, 0.1, 0, 0, 0, 0},
      {{291}, 1, 0, -1, 7, 0, 1, 0, 0},
      {{100, 110, 120, 130, 140}, 2, 0, 2, 7, 0, 0, 0, 0},
      {{160, 170, 180, 190, 200}, 2, 1, 2, 7, 0, 0, 1, 0},
      {{101}, 3, 0, -1, 7, 0, 0, 0, 1},
      {{151}, 3, 0, 1, 7, 0, 0, 0, 0},
      {{152}, 3, 0, 5, 7, 0, 0, 0, 0},
      {{302}, 3, -1, -1, 7, 0, 0, 0, 0},
      {{300, 301, 303, 304}, 4, -1, -1, 7, 0, 0, 0, 1},
      {{401, 404, 409}, 5, -1, 5, 7, 0, 0, 0, 0},
      {{250, 251}, -1, -1, -1, 0.2, 0, 0, 0, 0},
      {{0, 5, 104, 150, 258, 292, 305, 402, 410, -7}, -1, -1, -1, 7, 0, 0, 0, 0},
  };
  return cases;
}

TEST(MopTypes, EveryQueryFollowsTheTypeTable) {
  for (const TypeCase& row : TypeCases()) {
    for (int32_t type : row.types) {
      SCOPED_TRACE(type);
      MOP_t* op = WithCutParams(type, [](CUTPARAMS_t& cut) {
        cut.insideTolerance = 0.1;
        cut.outsideTolerance = 0.3;
      });
      EXPECT_EQ(MopClassOfType(type), row.typeClass);
      EXPECT_EQ(MopGetTypeClass(op), row.typeClass);
      EXPECT_EQ(MopGetAxisGroup(op), row.axis);
      EXPECT_EQ(MopProcessKindOfType(type), row.process);
      EXPECT_EQ(MopGetProcessKind(op), row.process);
      EXPECT_DOUBLE_EQ(MopGetCutTolerance(op, 7), row.tolerance);
      EXPECT_EQ(MopHasTwoSidedTolerance(op), row.twoSided);
      EXPECT_EQ(MopIsInsideToleranceType(type), row.inside);
      EXPECT_EQ(MopIsMultiAxisType(op), row.multiAxis);
      EXPECT_EQ(MopTypeHasInstances(type), row.instancing);
      EXPECT_EQ(MopIsType251To257(op), type >= 251 && type <= 257 ? 1 : 0);
      MopFree(&op);
    }
  }
  EXPECT_EQ(MopGetProcessKind(nullptr), -1);
  EXPECT_EQ(MopIsMultiAxisType(nullptr), 0);
}

TEST(MopTypes, ZeroDefaultToleranceIsTheChordTolerance) {
  double chord = 0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  MOP_t* setup = WithCutParams(151, [](CUTPARAMS_t& cut) { cut.insideTolerance = 0.5; });
  EXPECT_EQ(MopGetCutTolerance(setup, 0), chord);
  EXPECT_EQ(MopGetCutTolerance(nullptr, 0), chord);
  EXPECT_EQ(MopGetCutTolerance(setup, 0.25), 0.25);
  setup->type = 34;
  EXPECT_EQ(MopGetCutTolerance(setup, 0), 0.5);
  MopFree(&setup);
}

TEST(MopQueries, OptionsAndDepthRange) {
  MOP_t* op = WithCutParams(35, [](CUTPARAMS_t& cut) {
    cut.cutOption = 1;
    cut.surfaceOption = 1;
    cut.topZ = 10;
    cut.depth = 4;
  });
  struct Row {
    int32_t type, cutOption, surfaceOption;
  };
  for (const Row& row : {Row{35, 1, 0}, Row{40, 1, 0}, Row{61, 1, 0}, Row{36, 0, 0}, Row{253, 0, 1}, Row{256, 0, 1},
                         Row{257, 0, 0}}) {
    op->type = row.type;
    EXPECT_EQ(MopCutOptionActive(op), row.cutOption) << row.type;
    EXPECT_EQ(MopSurfaceOptionActive(op), row.surfaceOption) << row.type;
  }
  op->type = 2;
  double top = 0, bottom = 0;
  ASSERT_EQ(MopGetDepthRange(op, &top, &bottom), 0);
  EXPECT_EQ(top, 10);
  EXPECT_EQ(bottom, 6);
  ScopedErrorRecorder errors;
  op->type = 300;
  EXPECT_EQ(MopGetDepthRange(op, &top, &bottom), ERR_BAD_ARGUMENT);
  op->type = 100;
  EXPECT_EQ(MopGetDepthRange(op, &top, &bottom), ERR_BAD_ARGUMENT);  // no hole block
  MopFree(&op);
  HOLEPARAMS_t hole{};
  hole.topOffset = 5;
  hole.depth = 12;
  const HOLECYCLE_t cycle{};
  ASSERT_EQ(MopCreateHoleMaking(100, u"Drill", nullptr, &hole, &cycle, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &op),
            0);
  ASSERT_EQ(MopGetDepthRange(op, &top, &bottom), 0);
  EXPECT_EQ(top, 5);
  EXPECT_EQ(bottom, -7);
  MopFree(&op);
}

}  // namespace
