/*
 * Checks the operation record and what hangs from it: type lookups, creation, setters, deep
 * copying, change stamps and release. Early tests build small records with WithCutParams, later
 * ones get a record of any class from MakeOperation, with its blocks filled with patterned bytes,
 * and ExpectCopy compares a copy with its source. Change detection rests on comparing the stamp of
 * each block with the stamp of its record, so tests raise single stamps and read the resulting
 * flag bits. AllocFault makes a numbered allocation fail while it is in scope, which shows that a
 * failing call hands out nothing and leaks nothing. Tools are shared between records by pointer
 * and their stamps persist, so tests that change a tool's stamp set it back to 0.
 */
#include "mop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsmopinfo.h"
#include "error.h"
#include "error_recorder.h"
#include "machfeature_fixture.h"
#include "mopgcodedata.h"
#include "mopmachfeatures.h"
#include "mopmachregions.h"
#include "mopmachsurfaces.h"
#include "mopsetup.h"
#include "mopsimmetadata.h"
#include "mtool_fixture.h"
#include "ring.h"
#include "selectionrules.h"
#include "stock.h"
#include "tool.h"
#include "trace_fixture.h"
#include "typedmopdata.h"
#include "uid.h"

namespace {

// The classes are not contiguous ranges: 302 is class 3 although 300, 301, 303 and 304 around it
// are class 4, and 150 has no class although 151 is class 3. The -1 row holds such neighbours so
// that a lookup simplified to ranges fails here.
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

// The axis group can't be derived from the class. Types 100 and 160 are both class 2 but fall in
// groups 0 and 1, and 302 has no group while 101 of the same class 3 has group 0.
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
      // Creation does not validate the type: codes without a class, such as 0 and 104, must still
      // give a record.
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
  // Stamps are drawn in rising order, so a record made later has the greater one. The change flags
  // depend on this order.
  EXPECT_GT(second->stamp, op->stamp);
  EXPECT_EQ(second->name[0], 0);
  // The owned blocks go with the operation (the leak checker watches).
  ASSERT_EQ(FeedParamsCreate(&op->feeds), 0);
  op->feeds->cutFeed = 1200;
  op->toolpath = ToolpathBuilder().Goto(1, 2, 3).Take().release();
  EXPECT_EQ(MopFree(&op), 0);
  EXPECT_EQ(op, nullptr);
  EXPECT_EQ(MopFree(&second), 0);
  // The first call has cleared the pointer, so this one meets null and must still report success.
  EXPECT_EQ(MopFree(&second), 0);
  EXPECT_EQ(MopFree(nullptr), 0);
}

TEST(Mop, LongNameIsCutAndFailuresHandOutNothing) {
  const std::u16string longName(400, u'x');
  MOP_t* op = nullptr;
  ASSERT_EQ(MopCreateEmpty(1, longName.c_str(), &op), 0);
  // Of 400 characters 258 remain, and reading them back as a string shows that the cut name is
  // still terminated.
  EXPECT_EQ(std::u16string(op->name).size(), 258u);
  MopFree(&op);
  ScopedErrorRecorder errors;
  MOP_t sentinel{};
  // The output starts out non-null, so finding null after the failure proves that the creator
  // cleared it. The sentinel lives on the stack and must never reach MopFree.
  op = &sentinel;
  {
    AllocFault fault(1);
    EXPECT_EQ(MopCreateEmpty(1, u"A", &op), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(op, nullptr);
  EXPECT_EQ(MopCreateEmpty(1, u"A", nullptr), ERR_BAD_ARGUMENT);
  // The single failed allocation is recorded twice, and the null output pointer once. A change in
  // how errors are passed up shows as a different list here.
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_OUT_OF_MEMORY, ERR_OUT_OF_MEMORY, ERR_BAD_ARGUMENT}));
}

TEST(FeedParams, CreateZeroedAndFree) {
  FEEDPARAMS_t* feeds = nullptr;
  ASSERT_EQ(FeedParamsCreate(&feeds), 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(feeds);
  // Looks at raw bytes rather than at fields, so padding and unnamed members have to be zero too.
  for (size_t i = 0; i < sizeof(FEEDPARAMS_t); ++i) ASSERT_EQ(bytes[i], 0) << i;
  FeedParamsFree(&feeds);
  EXPECT_EQ(feeds, nullptr);
  // Freeing again through the cleared pointer must do nothing.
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
  // Value-initialised, so fields the callback leaves alone are zero and the tests can rely on
  // that.
  CUTPARAMS_t cut{};
  set(cut);
  MOP_t* op = nullptr;
  // EXPECT rather than ASSERT, because the fatal macros of GoogleTest return without a value and
  // can't be used in a function that returns a pointer.
  EXPECT_EQ(MopCreateWithCutParams(type, u"Op", &cut, &op), 0);
  return op;
}

// The caller's cut stamp of 7 must not survive: the copied block takes the stamp of the new
// record, otherwise the operation could look changed right after creation. The engage part was not
// supplied and keeps stamp 0.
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
  // A turning block is hung on a type 34 operation on purpose: MopFree has to release whatever
  // blocks are set, not just those that suit the type.
  ASSERT_EQ(TurnParamsCreate(&op->turnParams), 0);
  EXPECT_EQ(MopFree(&op), 0);
  MOP_t* bare = nullptr;
  // Without cut parameters the block is still allocated, zeroed, so callers may read params->cut
  // without a null check after this creator.
  ASSERT_EQ(MopCreateWithCutParams(34, nullptr, nullptr, &bare), 0);
  EXPECT_EQ(bare->params->cut.insideTolerance, 0.0);
  MopFree(&bare);
  // Creation needs at least two allocations. Failing the second one tests that what the first one
  // made is released before the error is returned.
  for (int64_t failAt = 1; failAt <= 2; ++failAt) {
    AllocFault fault(failAt);
    EXPECT_EQ(MopCreateWithCutParams(34, nullptr, nullptr, &bare), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(bare, nullptr);
  }
}

TEST(Mop, CoolantOfTheFeedBlock) {
  MOP_t* op = nullptr;
  ASSERT_EQ(MopCreateEmpty(1, nullptr, &op), 0);
  // An operation without a feed block answers 0, the same value as a null operation, so 0 does not
  // tell whether feeds exist.
  EXPECT_EQ(MopGetCoolant(op), 0);
  ASSERT_EQ(FeedParamsCreate(&op->feeds), 0);
  op->feeds->coolant = 3;
  EXPECT_EQ(MopGetCoolant(op), 3);
  EXPECT_EQ(MopGetCoolant(nullptr), 0);
  MopFree(&op);
}

// For an instancing type the number is the base plus the instance index times the increment: with
// base 54 and increment 1, instance 2 gives 54 + 2 * 1 = 56. The last flag is set when the index
// reaches instanceCount - 1, here 2.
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
  // A set-up ignores the instance index: instance 4 lies beyond the count of 3, yet the number
  // stays at 54 and the answer is flagged as the last.
  EXPECT_EQ(MopGetFixtureOffset(setup, 4, &number, &last), 1);
  EXPECT_EQ(number, 54);
  EXPECT_EQ(last, 1);
  // Work offsets off, no instances, another type, no block: none.
  instances->params->cut.instanceCount = 0;
  // When no offset applies both outputs are still written, to -1 and 0, so values from an earlier
  // call don't linger.
  EXPECT_EQ(MopGetFixtureOffset(instances, 0, &number, &last), 0);
  EXPECT_EQ(number, -1);
  EXPECT_EQ(last, 0);
  setup->params->cut.workOffsetOn = 0;
  EXPECT_EQ(MopGetFixtureOffset(setup, 0, &number, &last), 0);
  MOP_t* other = WithCutParams(301, offsets);
  EXPECT_EQ(MopGetFixtureOffset(other, 0, &number, &last), 0);
  OpParamsFree(&other->params);
  // The type becomes 300 after the block is gone, because 301 is refused for its type alone and
  // would never get as far as the missing block.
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
  // The nines make fields visible that the call fails to overwrite.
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
  // Without a parameter block the type is still reported and the three numbers become 0. A caller
  // can't tell this from an operation whose values really are zero.
  EXPECT_EQ(info.stockAllowance, 0.0);
  // MopInfoFill reports the missing block as an error, where MopInfoFromOperation quietly returns
  // zeros. Choose between them by whether the caller needs to know.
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
  // Releases the ring but not the operation in it, so the MopFree of op further down is its first
  // release and not a second one.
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
  // For 0.1 and 0.3 the mean is (0.1 + 0.3) / 2 = 0.2. The default of 7 can't come from either
  // value, so it is recognisable when a type ignores its tolerances.
  double tolerance;
  // These predicates don't determine the tolerance column: 60 and 61 yield the inside value
  // without being inside types, 291 is an inside type but yields the default, and 250 and 251
  // yield the mean without being two-sided. Keep the columns separate when adding types.
  int32_t twoSided, inside, multiAxis, instancing;
};

const std::vector<TypeCase>& TypeCases() {
  // Built once on first use and kept for the life of the process, so the returned reference stays
  // valid.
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
      // Names the type code in every failure below, since the checks share the same lines for all
      // rows.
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
      // Computed from the code instead of a column. The table holds the neighbours 250 and 258 as
      // well as 251, 252 and 257, so both ends of the inclusive range are tested.
      EXPECT_EQ(MopIsType251To257(op), type >= 251 && type <= 257 ? 1 : 0);
      MopFree(&op);
    }
  }
  EXPECT_EQ(MopGetProcessKind(nullptr), -1);
  EXPECT_EQ(MopIsMultiAxisType(nullptr), 0);
}

// A default of 0 is not returned as such but replaced by the chord tolerance. This holds for a
// null operation and for type 151, which ignores its own inside tolerance of 0.5, while a non-zero
// default such as 0.25 is passed through.
TEST(MopTypes, ZeroDefaultToleranceIsTheChordTolerance) {
  double chord = 0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  MOP_t* setup = WithCutParams(151, [](CUTPARAMS_t& cut) { cut.insideTolerance = 0.5; });
  EXPECT_EQ(MopGetCutTolerance(setup, 0), chord);
  EXPECT_EQ(MopGetCutTolerance(nullptr, 0), chord);
  EXPECT_EQ(MopGetCutTolerance(setup, 0.25), 0.25);
  // With an inside-tolerance type the block's own 0.5 wins, and the default is no longer looked
  // at.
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
  // Both options are switched on in the block throughout, so the answers vary by type alone. Types
  // 35, 40 and 61 use the cut option, 253 and 256 the surface option, and 36 and 257 neither.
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
  // The bottom is the top less the depth, 10 - 4 = 6, so depth is a positive distance downwards.
  EXPECT_EQ(bottom, 6);
  ScopedErrorRecorder errors;
  op->type = 300;
  EXPECT_EQ(MopGetDepthRange(op, &top, &bottom), ERR_BAD_ARGUMENT);
  // Type 100 takes its range from the hole block. This record was made with cut parameters only,
  // so the call must fail instead of falling back to topZ and depth.
  op->type = 100;
  EXPECT_EQ(MopGetDepthRange(op, &top, &bottom), ERR_BAD_ARGUMENT);  // no hole block
  // Released before op is used again as an output, because a creator overwrites the pointer
  // without freeing what it pointed to.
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
  // The same rule with the hole's own fields: 5 - 12 = -7.
  EXPECT_EQ(bottom, -7);
  MopFree(&op);
}

}  // namespace

namespace {

// ---- Fixtures: a tool and one operation of each class ----------------------------------------------

ToolPtr MakeTool() {
  // The returned ToolPtr is the only owner of the tool. Operations keep a plain pointer to it and
  // copies share that pointer, so the tool must outlive the records made with it.
  MILLTOOL_t* mill = nullptr;
  EXPECT_EQ(CreateMill({1, 10, 0, 20, 60, 0, 30}, &mill), 0);
  TOOL_t* tool = nullptr;
  EXPECT_EQ(ToolCreate(TOOLKIND_MILL, mill, &tool, nullptr), 0);
  return ToolPtr(tool);
}

// Returns a raw pointer that the caller has to own; wrap it in a ToolpathPtr or store it in a
// record that frees it.
CLS_t* MakeToolpath() { return ToolpathBuilder().Goto(1, 2, 3).Goto(4, 5, 6).Take().release(); }

// Use this only for plain blocks that own nothing. A pointer member would receive a meaningless
// address that a later free or copy would follow.
template <class Block>
Block Filled(uint8_t seed) {
  Block block;
  auto* bytes = reinterpret_cast<uint8_t*>(&block);
  // The value steps by 13 and wraps at 256; seed 1 gives 1, 14, 27 and so on. As 13 is odd, no
  // value recurs within 256 bytes, so a shifted or shortened copy shows up in a byte comparison.
  for (size_t i = 0; i < sizeof(Block); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return block;
}

// An operation of the type made by the creator of its class, with a tool
// and a toolpath when asked for; every block filled with distinct bytes.
// The stamp of the feeds a creator is handed: below every drawn id, so it is
// older than the operation even when a test runs alone in a fresh process.
constexpr int32_t kCallersFeedsStamp = -5;

MOP_t* MakeOperation(int32_t type, TOOL_t* tool, bool withToolpath) {
  // Owned here until the end of the function. Creators get only a borrowed pointer, so the record
  // must hold its own copy, while the turning branch hands the object over. The framed set-up and
  // pattern branches ignore it, so those types have no toolpath even when one is asked for.
  ToolpathPtr toolpath(withToolpath ? MakeToolpath() : nullptr);
  MOP_t* op = nullptr;
  const int32_t typeClass = MopClassOfType(type);
  if (typeClass == MOP_CLASS_TOOLPATH) {
    const CUTPARAMS_t cut = Filled<CUTPARAMS_t>(1);
    const ENGRETPARAMS_t engage = Filled<ENGRETPARAMS_t>(2);
    const CLEARANCEPARAMS_t clearance = Filled<CLEARANCEPARAMS_t>(3);
    FEEDPARAMS_t feeds = Filled<FEEDPARAMS_t>(4);
    // The byte pattern would leave an arbitrary stamp here, which might be newer than the record
    // and raise the feeds flag.
    feeds.stamp = kCallersFeedsStamp;
    // Starts zeroed and gets the pattern only in its image part, because the groups array holds
    // pointers that are released below.
    SURFACEGROUPS_t groups{};
    const SURFACEGROUPSIMAGE_t image = Filled<SURFACEGROUPSIMAGE_t>(6);
    std::memcpy(groups.image, &image, sizeof(groups.image));
    MopRegionsPtr regions;
    EXPECT_EQ(MopRegionsCreate(OwnedOut(regions)), 0);
    const double point[3] = {1, 2, 3};
    MOPREGION_t* region = MopRegionCreate(1, point, nullptr, nullptr);
    EXPECT_EQ(MopRegionsAppend(regions.get(), &region), 0);
    MopSurfacesPtr surfaces;
    EXPECT_EQ(MopSurfacesCreate(OwnedOut(surfaces)), 0);
    MOPSURFACE_t* surface = MopSurfaceCreate(2, nullptr);
    EXPECT_EQ(MopSurfacesAppend(surfaces.get(), &surface), 0);
    // Only group 1 is flagged as used, while groups 1 and 2 both get objects. That gives later
    // tests a used group, a group that exists but is unused, and empty slots.
    for (int32_t i = 0; i < SURFACE_GROUP_COUNT; ++i) SurfaceGroupsSetFlag(&groups, i, i == 1 ? 1 : 0);
    EXPECT_EQ(SurfaceGroupCreate(&groups.groups[1]), 0);
    // A marker value that the copy tests look for to recognise a clone of this group.
    groups.groups[1]->groupValue = 41;
    EXPECT_EQ(SurfaceGroupCreate(&groups.groups[2]), 0);  // flagged unused: still cloned at creation
    // The regions, surfaces, groups and toolpath passed here are all released when this function
    // ends, so the operation must have taken copies of them.
    EXPECT_EQ(MopCreateMilling(type, u"Mill op", tool, &cut, &engage, &clearance, &feeds, regions.get(), surfaces.get(),
                               &groups, nullptr, toolpath.get(), &op),
              0);
    SurfaceGroupsRelease(&groups);
  } else if (typeClass == MOP_CLASS_HOLE_MAKING) {
    const HOLEPARAMS_t hole = Filled<HOLEPARAMS_t>(7);
    const HOLECYCLE_t cycle = Filled<HOLECYCLE_t>(8);
    FEEDPARAMS_t feeds = Filled<FEEDPARAMS_t>(9);
    feeds.stamp = kCallersFeedsStamp;
    EXPECT_EQ(MopCreateHoleMaking(type, u"Drill op", tool, &hole, &cycle, nullptr, &feeds, nullptr, nullptr, nullptr,
                                  toolpath.get(), &op),
              0);
  } else if (type == 101) {
    const ROTARYSETUP_t rotary = Filled<ROTARYSETUP_t>(10);
    EXPECT_EQ(MopCreateRotarySetup(type, u"Rotary", &rotary, toolpath.get(), &op), 0);
  } else if (type == 151 || type == 152) {
    const CUTPARAMS_t cut = Filled<CUTPARAMS_t>(11);
    EXPECT_EQ(MopCreateFramedSetup(type, u"Setup", &cut, &op), 0);
    // The creator made this frame. A non-zero origin distinguishes a copied frame from a freshly
    // initialised one.
    op->setupFrame->origin = {1, 2, 3};
  } else if (typeClass == MOP_CLASS_TURNING) {
    // The turning record is assembled by hand from an empty one, so the ownership and stamp work
    // that the creators do elsewhere has to be done in this branch.
    EXPECT_EQ(MopCreateEmpty(type, u"Turn", &op), 0);
    EXPECT_EQ(TurnParamsCreate(&op->turnParams), 0);
    *op->turnParams = Filled<TURNPARAMS_t>(12);
    op->turnMoves = static_cast<TURNMOVES_t*>(AllocZeroed(1, sizeof(TURNMOVES_t)));
    *op->turnMoves = Filled<TURNMOVES_t>(13);
    EXPECT_EQ(FeedParamsCreate(&op->feeds), 0);
    op->tool = tool;
    // The record takes over this very object, so the smart pointer must let go of it or it would
    // be freed twice.
    op->toolpath = toolpath.release();
    // The filled turning blocks carry arbitrary stamps from the byte pattern. Without this step
    // the new operation would report changes at once.
    MopSyncStamps(op);
  } else {
    const CUTPARAMS_t cut = Filled<CUTPARAMS_t>(14);
    EXPECT_EQ(MopCreateWithCutParams(type, u"Pattern", &cut, &op), 0);
  }
  // The EXPECT checks above don't stop the function, so a failed creator can arrive here with
  // null.
  if (op != nullptr) {
    ClsCopyText(op->partNumber, u"P-17");
    ClsCopyText(op->comment, u"first line\nsecond line");
    ClsCopyText(op->extraText, u"extra");
    ClsCopyText(op->extraCode, u"X1");
    op->toolReference = 1;
    op->rotaryRepeat = 2;
    // Sets all eight low bits, so that carried and uncarried flags both have something to lose in
    // a copy.
    op->flags = 0xFF;
  }
  return op;
}

bool SameGuid(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof(a.Data4)) == 0;
}

// A block of the copy: its own object holding the source's bytes.
template <class Block>
void ExpectCopiedBlock(const Block* source, const Block* copy, const char* what) {
  // Tells which block failed, because every block of a record is checked by these same lines.
  SCOPED_TRACE(what);
  if (source == nullptr) {
    // A block that the source lacks must be absent from the copy as well, not present and zeroed.
    EXPECT_EQ(copy, nullptr);
    return;
  }
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  // The stamp is part of the compared bytes, so a copied block must keep the source's stamp and
  // not draw a new one.
  EXPECT_EQ(std::memcmp(copy, source, sizeof(Block)), 0);
}

// The parameter block's image (its group objects lie beyond it).
void ExpectCopiedParams(const OPPARAMS_t* source, const OPPARAMS_t* copy) {
  ASSERT_NE(source, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  EXPECT_EQ(std::memcmp(copy, source, OPPARAMS_IMAGE_SIZE), 0);
}

// Expects a copy into a fresh record. A copy keeps the stamps and shares the tool, but gets a guid
// of its own and none of the children; owned blocks must be equal in content and different in
// address. Pass false for withToolpath when the copy was made without one.
void ExpectCopy(const MOP_t* src, const MOP_t* copy, bool withToolpath) {
  EXPECT_EQ(std::u16string(copy->name), src->name);
  EXPECT_EQ(std::u16string(copy->partNumber), src->partNumber);
  EXPECT_EQ(std::u16string(copy->comment), src->comment);
  EXPECT_EQ(std::u16string(copy->extraText), src->extraText);
  EXPECT_EQ(std::u16string(copy->extraCode), src->extraCode);
  EXPECT_EQ(copy->type, src->type);
  EXPECT_EQ(copy->tool, src->tool);
  EXPECT_EQ(copy->stamp, src->stamp);
  EXPECT_EQ(copy->toolStamp, src->toolStamp);
  EXPECT_EQ(copy->toolReference, src->toolReference);
  EXPECT_EQ(copy->rotaryRepeat, src->rotaryRepeat);
  // Only the carried bits are compared, since a copy leaves the other bits of its destination as
  // they were.
  EXPECT_EQ(copy->flags & MOP_FLAGS_CARRIED, src->flags & MOP_FLAGS_CARRIED);
  EXPECT_EQ(copy->paramSetKind, 0);
  EXPECT_FALSE(SameGuid(copy->guid, src->guid));
  const int32_t typeClass = MopClassOfType(src->type);
  if (typeClass == MOP_CLASS_TOOLPATH) {
    ExpectCopiedParams(src->params, copy->params);
  } else if (src->type == 303) {
    EXPECT_EQ(copy->params, nullptr);  // its selections are its feature links
  } else if (src->params != nullptr) {
    ASSERT_NE(copy->params, nullptr);
    EXPECT_NE(copy->params, src->params);
    // For the other classes that have parameters only the cut part is compared, whereas toolpath
    // operations are compared over the whole image.
    EXPECT_EQ(std::memcmp(&copy->params->cut, &src->params->cut, sizeof(CUTPARAMS_t)), 0);
  }
  if (src->regions != nullptr) {
    ASSERT_NE(copy->regions, nullptr);
    EXPECT_NE(copy->regions, src->regions);
    EXPECT_EQ(copy->regions->stamp, src->regions->stamp);
    EXPECT_EQ(MopRegionsCount(copy->regions), MopRegionsCount(src->regions));
    if (MopRegionsCount(src->regions) > 0) {
      EXPECT_NE(MopRegionsGetAt(0, copy->regions), MopRegionsGetAt(0, src->regions));
    }
  }
  if (src->surfaces != nullptr) {
    ASSERT_NE(copy->surfaces, nullptr);
    EXPECT_NE(copy->surfaces, src->surfaces);
    EXPECT_EQ(copy->surfaces->stamp, src->surfaces->stamp);
    EXPECT_EQ(MopSurfacesCount(copy->surfaces, -1), MopSurfacesCount(src->surfaces, -1));
  }
  if (typeClass == MOP_CLASS_TOOLPATH && src->params != nullptr) {
    for (int32_t i = 0; i < SURFACE_GROUP_COUNT; ++i) {
      const SURFACEGROUP_t* own = src->params->surfaceGroups.groups[i];
      const SURFACEGROUP_t* copied = copy->params->surfaceGroups.groups[i];
      // A copy drops groups that are flagged unused, even though the creator clones them. Group 2
      // from MakeOperation takes this branch: it exists in the source and must be null in the
      // copy.
      if (own == nullptr || SurfaceGroupsGetFlag(&src->params->surfaceGroups, i) == 0) {
        EXPECT_EQ(copied, nullptr) << i;
      } else {
        ASSERT_NE(copied, nullptr) << i;
        EXPECT_NE(copied, own);
        EXPECT_EQ(copied->groupValue, own->groupValue);
      }
    }
  }
  ExpectCopiedBlock(src->holeParams, copy->holeParams, "holeParams");
  ExpectCopiedBlock(src->holeCycle, copy->holeCycle, "holeCycle");
  ExpectCopiedBlock(src->turnParams, copy->turnParams, "turnParams");
  ExpectCopiedBlock(src->turnMoves, copy->turnMoves, "turnMoves");
  ExpectCopiedBlock(src->clearance, copy->clearance, "clearance");
  ExpectCopiedBlock(src->feeds, copy->feeds, "feeds");
  ExpectCopiedBlock(src->rotarySetup, copy->rotarySetup, "rotarySetup");
  ExpectCopiedBlock(src->setupFrame, copy->setupFrame, "setupFrame");
  if (withToolpath && src->toolpath != nullptr) {
    ASSERT_NE(copy->toolpath, nullptr);
    EXPECT_NE(copy->toolpath, src->toolpath);
    // The toolpath's id serves as its stamp, so a new id on the copy would put it out of step with
    // the copied record.
    EXPECT_EQ(copy->toolpath->id, src->toolpath->id);
    EXPECT_EQ(RecordTypes(copy->toolpath), RecordTypes(src->toolpath));
  } else {
    EXPECT_EQ(copy->toolpath, nullptr);
  }
  // This rules out using the function on the parent made by MopCopyWithChildren, which has a
  // children ring; there it is applied to each child instead.
  EXPECT_EQ(copy->children, nullptr);
  // The toolpath bit is masked out because a copy made without the toolpath raises it while its
  // source does not. The remaining flags must agree.
  EXPECT_EQ(MopGetChangeFlags(copy) & ~MOP_CHANGE_TOOLPATH,
            MopGetChangeFlags(src) & ~MOP_CHANGE_TOOLPATH);
}

// Covers all five classes, with several pattern codes because 303 is copied differently: its
// parameter block is not carried over.
const int32_t ACCEPTANCE_TYPES[] = {2, 34, 100, 101, 151, 300, 301, 303, 304, 404};

TEST(MopCopy, EveryClassCopiesWithAndWithoutToolpathAndChildren) {
  // Declared before the records that point to it, so it is destroyed after them.
  ToolPtr tool = MakeTool();
  for (int32_t type : ACCEPTANCE_TYPES) {
    SCOPED_TRACE(type);
    MopPtr src(MakeOperation(type, tool.get(), true));
    ASSERT_NE(src, nullptr);
    for (const int32_t withToolpath : {0, 1}) {
      MopPtr copy;
      ASSERT_EQ(MopCopyInto(src.get(), OwnedOut(copy), withToolpath), 0);
      ExpectCopy(src.get(), copy.get(), withToolpath != 0);
    }
    // Children: each a copy of its own; the children ring is the caller's.
    MopPtr first(MakeOperation(2, tool.get(), false));
    MopPtr second(MakeOperation(100, tool.get(), true));
    ASSERT_EQ(RingCreate(sizeof(MOP_t*), &src->children), 0);
    // The ring takes the pointer value and not the address of the loop variable, which is gone
    // after each pass.
    for (MOP_t* child : {first.get(), second.get()}) ASSERT_EQ(RingAppend(src->children, &child), 0);
    MopPtr parent;
    ASSERT_EQ(MopCopyWithChildren(src.get(), OwnedOut(parent)), 0);
    ASSERT_EQ(RingCount(parent->children), 2);
    int32_t index = 0;
    RingForEachPtr<MOP_t>(parent->children, [&](MOP_t* child) {
      // Relies on the copied ring keeping the order of the source ring.
      const MOP_t* original = index++ == 0 ? first.get() : second.get();
      EXPECT_NE(child, original);
      ExpectCopy(original, child, true);
    });
    // Freeing the parent does not reach its children, so they are freed first and then the ring.
    // In the other order the pointers to them would be lost.
    RingForEachPtr<MOP_t>(parent->children, [](MOP_t* child) { MopFree(&child); });
    RingFree(&parent->children);
    // Only the ring is released here. The two children belong to first and second, which free them
    // at the end of the pass.
    RingFree(&src->children);
  }
}

TEST(MopCopy, IntoAnExistingRecordKeepsItsOtherFlagBitsAndFreesWhatItReplaces) {
  ToolPtr tool = MakeTool();
  MopPtr src(MakeOperation(2, tool.get(), true));
  src->flags = 0x2;
  MopPtr dst(MakeOperation(100, nullptr, true));
  // Of the destination's 0x15 the carried bit 0x4 is cleared and the source's 0x2 comes in, while
  // 0x1 and 0x10 are not carried and stay. The result is 0x13.
  dst->flags = 0x1 | 0x4 | 0x10;
  const GUID before = dst->guid;
  MOP_t* held = dst.get();
  // OwnedOut passes the record already held, so the copy goes into it instead of into a new one.
  ASSERT_EQ(MopCopy(src.get(), OwnedOut(dst)), 0);
  // The record keeps its address, so pointers to it held elsewhere, such as in rings, remain
  // usable after the copy.
  EXPECT_EQ(dst.get(), held);
  EXPECT_EQ(dst->flags, 0x1u | 0x2u | 0x10u);
  EXPECT_FALSE(SameGuid(dst->guid, before));
  EXPECT_EQ(dst->stamp, src->stamp);
  EXPECT_EQ(dst->toolpath->id, src->toolpath->id);
  // The class-2 blocks of the old destination stay (they are not the
  // source's class); what the source has was copied over.
  EXPECT_NE(dst->holeParams, nullptr);
  ExpectCopiedParams(src->params, dst->params);
  ExpectCopiedBlock(src->feeds, dst->feeds, "feeds");
  // A copy of a record onto itself changes nothing.
  const int32_t stamp = dst->stamp;
  MOP_t* self = dst.get();
  // Source and destination are the same record here. Without a check for that, the copy would free
  // blocks it is about to read.
  ASSERT_EQ(MopCopy(self, &self), 0);
  EXPECT_EQ(dst->stamp, stamp);
}

TEST(MopCopy, BadArgumentsAndFailuresLeaveNothingOrTheCallersRecord) {
  ScopedErrorRecorder errors;
  ToolPtr tool = MakeTool();
  MopPtr src(MakeOperation(2, tool.get(), true));
  MOP_t* out = nullptr;
  EXPECT_EQ(MopCopyInto(nullptr, &out, 1), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MopCopyInto(src.get(), nullptr, 1), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MopCopyWithChildren(nullptr, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  // Just a non-null value to be cleared; it does not point to a ring and must not be followed.
  RING_t* ring = reinterpret_cast<RING_t*>(&out);
  // Copying a null list succeeds and yields a null list, unlike the single-record copies above,
  // which reject a null source.
  EXPECT_EQ(MopListCopy(nullptr, &ring), 0);
  EXPECT_EQ(ring, nullptr);
  // Every allocation of a copy failing in turn: a new copy is never handed
  // out, a caller's record stays whole (the leak checker watches both).
  int32_t failures = 0;
  for (int64_t failAt = 1; failAt < 64; ++failAt) {
    // Made before the fault is armed, so the count starts with the first allocation of the copy
    // itself. It is rebuilt in each round to give every failure point the same starting state.
    MopPtr dst(MakeOperation(2, nullptr, false));
    int32_t intoNew = 0;
    int32_t intoOld = 0;
    {
      AllocFault fault(failAt);
      intoNew = MopCopy(src.get(), &out);
    }
    {
      AllocFault fault(failAt);
      // The source has more blocks than a bare destination needs replaced, so the two copies may
      // fail at different counts; their results are judged separately.
      intoOld = MopCopy(src.get(), OwnedOut(dst));
    }
    if (intoNew == 0) {
      MopFree(&out);
    } else {
      EXPECT_EQ(intoNew, ERR_OUT_OF_MEMORY);
      EXPECT_EQ(out, nullptr);
      ++failures;
    }
    // The failed copy must leave the caller's record in place, since the caller still owns it and
    // will free it.
    ASSERT_NE(dst, nullptr);
    if (intoOld < 0) {
      EXPECT_EQ(intoOld, ERR_OUT_OF_MEMORY);
    }
    // Copying again without a fault, followed by the normal release, would expose a dangling or
    // half-replaced block left by the failure.
    ASSERT_EQ(MopCopy(src.get(), OwnedOut(dst)), 0);  // still a valid record
  }
  // Guards the loop itself: if the faults stopped reaching the copy, every round would succeed and
  // the checks above would prove nothing.
  EXPECT_GT(failures, 3);
}

TEST(MopCreate, AFailingCreatorFreesWhatItMadeAndHandsOutNothing) {
  ToolPtr tool = MakeTool();
  const CUTPARAMS_t cut{};
  const HOLEPARAMS_t hole{};
  const HOLECYCLE_t cycle{};
  ToolpathPtr toolpath(MakeToolpath());
  const std::function<int32_t(MOP_t**)> creators[] = {
      [&](MOP_t** out) { return MopCreateEmpty(1, u"a", out); },
      [&](MOP_t** out) { return MopCreateFramedSetup(151, u"a", &cut, out); },
      [&](MOP_t** out) { return MopCreateRotarySetup(101, u"a", nullptr, toolpath.get(), out); },
      [&](MOP_t** out) {
        return MopCreateMilling(2, u"a", tool.get(), &cut, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, toolpath.get(), out);
      },
      [&](MOP_t** out) {
        return MopCreateHoleMaking(100, u"a", tool.get(), &hole, &cycle, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   toolpath.get(), out);
      },
  };
  ScopedErrorRecorder errors;
  for (const auto& create : creators) {
    int32_t result = -1;
    // Fails allocation 1, then 2 and so on until the creator gets through, so each allocation it
    // makes fails once without the test knowing their number.
    for (int64_t failAt = 1; result != 0; ++failAt) {
      // Any non-null address will do here; a creator that returns an error without clearing the
      // output is caught by the null check below.
      MOP_t* op = reinterpret_cast<MOP_t*>(&failAt);  // cleared first
      {
        AllocFault fault(failAt);
        result = create(&op);
      }
      if (result == 0) {
        MopFree(&op);
      } else {
        EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
        EXPECT_EQ(op, nullptr);
      }
      // Ends the test if a creator never succeeds, which would otherwise leave the loop running
      // for ever.
      ASSERT_LT(failAt, 100);
    }
  }
  EXPECT_EQ(MopCreateHoleMaking(100, u"a", nullptr, nullptr, &cycle, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
            ERR_BAD_ARGUMENT);
  MOP_t* op = nullptr;
  // There is neither a record to change nor a rotary block to make one from, so the setter refuses
  // and op stays null for the call after it.
  EXPECT_EQ(MopSetRotarySetup(101, nullptr, nullptr, nullptr, &op), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MopFreeIfSet(&op), 0);
  RING_t* ring = nullptr;
  // Both a null ring and a null address of a ring must be accepted.
  MopListFreeIfSet(&ring);
  MopListFreeIfSet(nullptr);
}

TEST(MopCopy, ListCopyHoldsIndependentCopies) {
  ToolPtr tool = MakeTool();
  RingPtr ring;
  {
    RING_t* made = nullptr;
    ASSERT_EQ(RingCreate(sizeof(MOP_t*), &made), 0);
    ring.reset(made);
  }
  // Two operations of different classes, so the list copy has to choose the blocks for each
  // element separately.
  MopPtr a(MakeOperation(2, tool.get(), true));
  MopPtr b(MakeOperation(404, tool.get(), true));
  for (MOP_t* op : {a.get(), b.get()}) ASSERT_EQ(RingAppend(ring.get(), &op), 0);
  RING_t* copies = nullptr;
  ASSERT_EQ(MopListCopy(ring.get(), &copies), 0);
  ASSERT_EQ(RingCount(copies), 2);
  int32_t index = 0;
  RingForEachPtr<MOP_t>(copies, [&](MOP_t* copy) { ExpectCopy(index++ == 0 ? a.get() : b.get(), copy, true); });
  // The copies keep their stamps, so the newest stamp of the list is the same for both rings.
  EXPECT_EQ(MopListGetMaxStamp(copies), MopListGetMaxStamp(ring.get()));
  // The list release below frees only the ring, so the copies have to go first.
  RingForEachPtr<MOP_t>(copies, [](MOP_t* copy) { MopFree(&copy); });
  MopListFreeIfSet(&copies);
  EXPECT_EQ(copies, nullptr);
}

// ---- Change stamps ----------------------------------------------------------------------------------

TEST(MopStamps, ACreatedOperationIsInStep) {
  ToolPtr tool = MakeTool();
  struct Row {
    int32_t type;
    bool withTool, withToolpath;
    int32_t flags;
  };
  // A missing toolpath gives 0x80. A missing tool gives 0x1 for types 2 and 100 but 0x2 for 404,
  // and for type 2 both together give 0x81. Type 101 has no tool flag, and the pattern and framed
  // set-up rows report neither.
  const Row rows[] = {
      {2, true, true, 0},      {2, true, false, 0x80},   {2, false, true, 0x1},   {2, false, false, 0x81},
      {100, true, true, 0},    {100, true, false, 0x80}, {100, false, true, 0x1}, {101, false, true, 0},
      {101, false, false, 0x80}, {404, true, true, 0},   {404, false, true, 0x2}, {404, true, false, 0x80},
      {300, false, false, 0},  {151, false, false, 0},   {303, false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    MopPtr op(MakeOperation(row.type, row.withTool ? tool.get() : nullptr, row.withToolpath));
    EXPECT_EQ(MopGetChangeFlags(op.get()), row.flags) << row.withTool << row.withToolpath;
    if (op->toolpath != nullptr) {
      // A creator sets the toolpath's id to the stamp of the new record, which is what marks the
      // path as up to date.
      EXPECT_EQ(op->toolpath->id, op->stamp);
    }
  }
  EXPECT_EQ(MopGetChangeFlags(nullptr), 0);
}

TEST(MopStamps, TheFeedsKeepTheirStampUntilASetter) {
  ToolPtr tool = MakeTool();
  MopPtr op(MakeOperation(2, tool.get(), true));
  // Creation keeps the stamp of the feeds it is handed, whereas the cut, engage, group, clearance
  // and tool stamps below are all set to the record's. An older stamp raises no flag, so the
  // operation still counts as unchanged.
  EXPECT_EQ(op->feeds->stamp, kCallersFeedsStamp);
  EXPECT_EQ(op->params->cut.stamp, op->stamp);
  EXPECT_EQ(op->params->engageRetract.stamp, op->stamp);
  EXPECT_EQ(SurfaceGroupsGetStamp(&op->params->surfaceGroups), op->stamp);
  EXPECT_EQ(op->clearance->stamp, op->stamp);
  EXPECT_EQ(op->toolStamp, op->stamp);
  const int32_t before = op->stamp;
  // Null for name and blocks means keep what is there. The call still draws a new stamp and brings
  // every block to it, now including the feeds.
  ASSERT_EQ(MopSetMilling(2, nullptr, tool.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, OwnedOut(op)),
            0);
  EXPECT_GT(op->stamp, before);
  EXPECT_EQ(op->feeds->stamp, op->stamp);
  EXPECT_EQ(op->toolpath->id, op->stamp);
  EXPECT_EQ(std::u16string(op->name), u"Mill op");  // no name given: kept
  EXPECT_EQ(MopGetChangeFlags(op.get()), 0);

  MopPtr hole(MakeOperation(100, tool.get(), true));
  EXPECT_EQ(hole->feeds->stamp, kCallersFeedsStamp);
  EXPECT_EQ(hole->typedData, nullptr);
  CUTSIMSNAPSHOT_t* snapshot = hole->simSnapshot;
  ASSERT_NE(snapshot, nullptr);
  // Marks the present snapshot, so that the check after the setter can tell it from a new one.
  // Read the snapshot through the record after that call, not through this pointer.
  snapshot->stamp = 99;
  ASSERT_EQ(MopSetHoleMaking(100, u"Again", tool.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, OwnedOut(hole)),
            0);
  EXPECT_EQ(std::u16string(hole->name), u"Again");
  EXPECT_EQ(hole->feeds->stamp, hole->stamp);
  EXPECT_EQ(hole->simSnapshot->stamp, 0);  // a new empty snapshot
  ASSERT_NE(hole->typedData, nullptr);  // the defaults when none is given
  EXPECT_EQ(hole->typedData->GetTypeId(), TYPEDMOPDATA_HOLE_MAKING);
  EXPECT_EQ(static_cast<CHoleMakingMOpData*>(hole->typedData)->setting4, 3.0);
  EXPECT_EQ(MopGetChangeFlags(hole.get()), 0);
  // Made by the setter: the defaults too.
  MOP_t* made = nullptr;
  const HOLEPARAMS_t holeParams{};
  const HOLECYCLE_t cycle{};
  // With a null record on entry the setter makes one, which is why the hole and cycle blocks are
  // supplied here and not in the call above.
  ASSERT_EQ(MopSetHoleMaking(110, u"Tap", tool.get(), &holeParams, &cycle, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &made),
            0);
  EXPECT_NE(made->typedData, nullptr);
  EXPECT_EQ(made->paramSetKind, 2);
  MopFree(&made);
}

// Raising one block's stamp above the record's gives exactly its flag.
TEST(MopStamps, OneNewerBlockGivesItsFlag) {
  ToolPtr tool = MakeTool();
  struct Row {
    int32_t type;
    // Receives the operation and a value one above its stamp, so the block it touches becomes the
    // only newer one.
    std::function<void(MOP_t*, int32_t)> raise;
    int32_t flag;
  };
  // The same bit stands for different blocks depending on the class: 0x4 is the cut block for type
  // 2, the hole block for 100, the profile for 404 and the rotary set-up for 101. Type 151 raises
  // no flag for its cut block. The two rows with v - 2 set the toolpath id to one below the
  // record's stamp.
  const Row rows[] = {
      {2, [](MOP_t* op, int32_t v) { op->feeds->stamp = v; }, 0x20},
      {100, [](MOP_t* op, int32_t v) { op->feeds->stamp = v; }, 0x20},
      {404, [](MOP_t* op, int32_t v) { op->feeds->stamp = v; }, 0x20},
      {2, [](MOP_t* op, int32_t v) { op->params->cut.stamp = v; }, 0x4},
      {2, [](MOP_t* op, int32_t v) { op->params->engageRetract.stamp = v; }, 0x8},
      {2, [](MOP_t* op, int32_t v) { SurfaceGroupsSetStamp(&op->params->surfaceGroups, v); }, 0x200},
      {2, [](MOP_t* op, int32_t v) { op->clearance->stamp = v; }, 0x10},
      {2, [](MOP_t* op, int32_t v) { op->toolStamp = v; }, 0x1},
      {2, [](MOP_t* op, int32_t v) { op->tool->stamp = v; }, 0x2},
      {2, [](MOP_t* op, int32_t v) { op->toolpath->id = v; }, 0x80},
      {100, [](MOP_t* op, int32_t v) { op->holeParams->stamp = v; }, 0x4},
      {100, [](MOP_t* op, int32_t v) { op->holeCycle->stamp = v; }, 0x8},
      {404, [](MOP_t* op, int32_t v) { op->turnParams->profileStamp = v; }, 0x4},
      {404, [](MOP_t* op, int32_t v) { op->turnParams->stamp = v; }, 0x8},
      {404, [](MOP_t* op, int32_t v) { op->turnMoves->moves[2].stamp = v; }, 0x10},
      {404, [](MOP_t* op, int32_t v) { op->toolStamp = v; }, 0x2},
      {404, [](MOP_t* op, int32_t v) { op->toolpath->id = v; }, 0x80},
      {404, [](MOP_t* op, int32_t v) { op->toolpath->id = v - 2; }, 0x80},  // older id: changed too
      {2, [](MOP_t* op, int32_t v) { op->toolpath->id = v - 2; }, 0},       // older id: in step
      {101, [](MOP_t* op, int32_t v) { op->rotarySetup->stamp = v; }, 0x4},
      {300, [](MOP_t* op, int32_t v) { op->params->cut.stamp = v; }, 0x4},
      {151, [](MOP_t* op, int32_t v) { op->params->cut.stamp = v; }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    // The tool is shared by all rows, and one row raises its stamp. Without this reset the later
    // rows would report the tool record as changed as well.
    tool->stamp = 0;
    MopPtr op(MakeOperation(row.type, tool.get(), true));
    ASSERT_EQ(MopGetChangeFlags(op.get()), 0);
    row.raise(op.get(), op->stamp + 1);
    EXPECT_EQ(MopGetChangeFlags(op.get()), row.flag);
    EXPECT_GE(MopGetMaxStamp(op.get()), op->stamp);
    // Brought into step again, nothing is newer.
    const int32_t max = MopGetMaxStamp(op.get());
    MopSyncStamps(op.get());
    // The new stamp has to lie above the newest one found before, otherwise a block raised earlier
    // could still count as newer.
    EXPECT_GT(op->stamp, max);
    if (row.flag != MOP_CHANGE_TOOL_RECORD) {
      EXPECT_EQ(MopGetChangeFlags(op.get()), 0);
    }
  }
  tool->stamp = 0;
}

TEST(MopStamps, BumpMarksTheMaskedBlocks) {
  ToolPtr tool = MakeTool();
  struct Row {
    int32_t type, mask, flags;
  };
  // The mask selects blocks to mark and need not come back unchanged. Bits 0x1 and 0x2 both mark
  // the tool, reported as 0x1 for type 2 and as 0x2 for turning. So 0x3FF returns 0x2FD: 0x2 is
  // folded into 0x1, and 0x100 marks nothing.
  const Row rows[] = {
      {2, 0x1, 0x1},     {2, 0x2, 0x1},    {2, 0x4, 0x4},     {2, 0x8, 0x8},     {2, 0x10, 0x10},
      {2, 0x20, 0x20},   {2, 0x80, 0x80},  {2, 0x200, 0x200}, {2, 0x4000, 0},    {2, 0x3FF, 0x2FD},  {2, 0x40, 0x40},  {100, 0x40, 0x40},
      {100, 0x4, 0x4},   {100, 0x8, 0x8},  {100, 0x200, 0},   {404, 0x1, 0x2},   {404, 0x4, 0x4},
      {404, 0x8, 0x8},   {404, 0x10, 0x10}, {404, 0x80, 0x80}, {101, 0x4, 0x4},  {101, 0x80, 0x80},
      {304, 0x4, 0x4},   {151, 0x4, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    MopPtr op(MakeOperation(row.type, tool.get(), true));
    const int32_t stamp = op->stamp;
    MopBumpStamps(row.mask, op.get());
    // The record's own stamp has to stay put, because the marked blocks are newer only in relation
    // to it.
    EXPECT_EQ(op->stamp, stamp);
    EXPECT_EQ(MopGetChangeFlags(op.get()), row.flags) << row.mask;
  }
  // Type 303 takes the new stamp itself whatever the mask.
  MopPtr links(MakeOperation(303, nullptr, false));
  const int32_t stamp = links->stamp;
  MopBumpStamps(0, links.get());
  // A type 303 record moves on by one even with an empty mask, unlike the rows above, where the
  // stamp stayed the same.
  EXPECT_EQ(links->stamp, stamp + 1);
  MopBumpStamps(0x20, nullptr);
  MopSyncStamps(nullptr);
}

TEST(MopStamps, StampPlusOneWrapsAtTheTop) {
  MopPtr op(MakeOperation(2, nullptr, true));
  op->stamp = INT32_MAX;
  MopBumpStamps(MOP_CHANGE_FEEDS, op.get());
  // Signed overflow is undefined in C++, so the increment must be done in a way that wraps, for
  // example in unsigned arithmetic. INT32_MAX + 1 becomes INT32_MIN, which compares as older, and
  // so the feeds flag stays clear.
  EXPECT_EQ(op->feeds->stamp, INT32_MIN);
  EXPECT_EQ(MopGetChangeFlags(op.get()) & MOP_CHANGE_FEEDS, 0);
}

TEST(MopStamps, MaxStampOfAListLeavesOutToolTurningAndLinks) {
  ToolPtr tool = MakeTool();
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreate(sizeof(MOP_t*), &ring), 0);
  RingPtr held(ring);
  // An empty ring and a null one both give -1, which lets callers go on without a separate test.
  EXPECT_EQ(MopListGetMaxStamp(ring), -1);
  EXPECT_EQ(MopListGetMaxStamp(nullptr), -1);
  MopPtr mill(MakeOperation(2, tool.get(), true));
  MopPtr turn(MakeOperation(404, tool.get(), true));
  for (MOP_t* op : {mill.get(), turn.get()}) ASSERT_EQ(RingAppend(ring, &op), 0);
  const int32_t top = std::max(MopGetMaxStamp(mill.get()), MopGetMaxStamp(turn.get()));
  EXPECT_EQ(MopListGetMaxStamp(ring), top);
  // Feeds count towards the maximum of the list, so it rises by 5.
  mill->feeds->stamp = top + 5;
  EXPECT_EQ(MopListGetMaxStamp(ring), top + 5);
  tool->stamp = top + 9;
  turn->turnMoves->moves[1].stamp = top + 10;
  // The tool at top + 9 and the turning move at top + 10 are newer but are left out of the list's
  // maximum. The per-operation query includes them, as the next two checks show, so the two
  // functions are not interchangeable.
  EXPECT_EQ(MopListGetMaxStamp(ring), top + 5);
  EXPECT_EQ(MopGetMaxStamp(turn.get()), top + 10);
  EXPECT_EQ(MopGetMaxStamp(mill.get()), top + 9);
  tool->stamp = 0;
}

TEST(MopStamps, SnapshotComparisonByBytes) {
  ToolPtr tool = MakeTool();
  MopPtr op(MakeOperation(2, tool.get(), true));
  auto snapshot = std::make_unique<MOPPARAMSNAPSHOT_t>();
  // The comparison works on bytes, so whatever is not assigned below must have a defined value.
  std::memset(snapshot.get(), 0, sizeof(MOPPARAMSNAPSHOT_t));
  snapshot->cut = op->params->cut;
  snapshot->engageRetract = op->params->engageRetract;
  // Copies the group pointers without cloning the groups; they still belong to the operation, and
  // the snapshot must not release them.
  snapshot->surfaceGroups = op->params->surfaceGroups;
  snapshot->clearance = *op->clearance;
  snapshot->feeds = *op->feeds;
  snapshot->tool = op->tool;
  int32_t flags = -1;
  ASSERT_EQ(MopCompareWithSnapshot(op.get(), snapshot.get(), &flags), 0);
  EXPECT_EQ(flags, 0);
  op->params->cut.taken168 ^= 1;  // an unnamed byte counts too
  op->feeds->cutFeed += 1;
  ASSERT_EQ(MopCompareWithSnapshot(op.get(), snapshot.get(), &flags), 0);
  // 0x4 for the cut block plus 0x20 for the feeds. The stamps are unchanged, so the difference was
  // found from content alone.
  EXPECT_EQ(flags, 0x24);
  SurfaceGroupsSetFlag(&snapshot->surfaceGroups, 3, SurfaceGroupsGetFlag(&snapshot->surfaceGroups, 3) ^ 1);
  snapshot->tool = nullptr;
  ASSERT_EQ(MopCompareWithSnapshot(op.get(), snapshot.get(), &flags), 0);
  // The flipped group flag adds 0x200 and the differing tool pointer adds 0x1 to the earlier 0x24.
  EXPECT_EQ(flags, 0x225);
  SurfaceGroupsSetStamp(&snapshot->surfaceGroups, 0);  // no groups in the snapshot: not compared
  ASSERT_EQ(MopCompareWithSnapshot(op.get(), snapshot.get(), &flags), 0);
  EXPECT_EQ(flags, 0x25);
  EXPECT_EQ(MopCompareWithSnapshot(nullptr, snapshot.get(), &flags), 0);
  EXPECT_EQ(flags, 0);
  MopPtr setup(MakeOperation(151, nullptr, false));
  // Preset to -1 to show that the call writes 0 for an operation type it does not compare, instead
  // of leaving the output untouched.
  flags = -1;
  EXPECT_EQ(MopCompareWithSnapshot(setup.get(), snapshot.get(), &flags), 0);
  EXPECT_EQ(flags, 0);
}

}  // namespace

namespace {

// ---- Owned data objects --------------------------------------------------------------------------------

// The source's data objects, the destination's own ones beside them: after
// the copy the destination holds copies of the source's, its old ones freed
// (the leak checker watches), and exactly the source's rules.
TEST(MopCopy, DataObjectsAreReplacedAndRulesCopiedExactly) {
  ToolPtr tool = MakeTool();
  MopPtr src(MakeOperation(100, tool.get(), true));
  ASSERT_EQ(SimMetaCreate(&src->simMeta), 0);
  SimMetaSetClash(src->simMeta, true);
  ASSERT_EQ(GcodeDataCreate(&src->gcode), 0);
  src->gcode->text = u"G0 X1";
  src->typedData = new CHoleMakingMOpData;
  static_cast<CHoleMakingMOpData*>(src->typedData)->setting3 = 9;
  src->selectionRules = new CSelectionRules;
  // GetRule creates the rule when the set lacks it, so asking for a rule is how one is added. Use
  // HasRule to look without changing the set.
  ASSERT_NE(src->selectionRules->GetRule(SELRULE_LAYERS), nullptr);

  MopPtr dst(MakeOperation(100, nullptr, false));
  ASSERT_EQ(SimMetaCreate(&dst->simMeta), 0);
  ASSERT_EQ(GcodeDataCreate(&dst->gcode), 0);
  dst->gcode->text = std::u16string(200, u'x');
  dst->typedData = new CHoleMakingMOpData;
  dst->selectionRules = new CSelectionRules;
  ASSERT_NE(dst->selectionRules->GetRule(SELRULE_COLORS), nullptr);  // a type the source lacks
  const CUTSIMSNAPSHOT_t* oldSnapshot = dst->simSnapshot;
  // Neither this 5 nor the source's snapshot may reach the result: a copied operation starts with
  // an empty snapshot of stamp 0.
  dst->simSnapshot->stamp = 5;
  ASSERT_EQ(MopCopy(src.get(), OwnedOut(dst)), 0);
  EXPECT_EQ(MopGetClashFlag(dst.get()), 1);
  EXPECT_EQ(MopGetSimFlag(dst.get()), 0);
  EXPECT_NE(dst->gcode, src->gcode);
  EXPECT_EQ(dst->gcode->text, u"G0 X1");
  EXPECT_EQ(dst->gcode->stamp, src->gcode->stamp);
  ASSERT_NE(dst->typedData, nullptr);
  EXPECT_NE(dst->typedData, src->typedData);
  EXPECT_EQ(static_cast<CHoleMakingMOpData*>(dst->typedData)->setting3, 9);
  ASSERT_NE(dst->selectionRules, nullptr);
  EXPECT_NE(dst->selectionRules, src->selectionRules);
  EXPECT_EQ(dst->selectionRules->GetCount(), 1);
  EXPECT_TRUE(dst->selectionRules->HasRule(SELRULE_LAYERS));
  EXPECT_FALSE(dst->selectionRules->HasRule(SELRULE_COLORS));
  EXPECT_NE(dst->simSnapshot, nullptr);
  EXPECT_EQ(dst->simSnapshot->stamp, 0);
  (void)oldSnapshot;

  // A source without rules and typed data leaves the copy without them.
  delete src->selectionRules;
  // Cleared after the delete, because the source is copied again below and later freed, and both
  // would follow the old pointer.
  src->selectionRules = nullptr;
  delete src->typedData;
  src->typedData = nullptr;
  ASSERT_EQ(MopCopy(src.get(), OwnedOut(dst)), 0);
  EXPECT_EQ(dst->selectionRules, nullptr);
  EXPECT_EQ(dst->typedData, nullptr);

  // Empty rules of the source empty the copy's rules.
  src->selectionRules = new CSelectionRules;
  dst->selectionRules = new CSelectionRules;
  ASSERT_NE(dst->selectionRules->GetRule(SELRULE_FEATURES), nullptr);
  ASSERT_EQ(MopCopy(src.get(), OwnedOut(dst)), 0);
  ASSERT_NE(dst->selectionRules, nullptr);
  // An empty rule set in the source gives an empty set in the copy, not a null one. The two states
  // remain distinct, as the null case above shows.
  EXPECT_TRUE(dst->selectionRules->IsEmpty());
}

TEST(MopQueries, GcodeSnapshotAndChildRules) {
  ScopedErrorRecorder errors;
  MopPtr op(MakeOperation(2, nullptr, true));
  // An operation that has no G-code yet counts as changed.
  EXPECT_EQ(MopHasGcodeChanged(op.get()), 1);
  ASSERT_EQ(GcodeDataCreate(&op->gcode), 0);
  op->gcode->stamp = op->stamp;
  EXPECT_EQ(MopHasGcodeChanged(op.get()), 0);
  op->gcode->stamp = op->stamp + 1;
  EXPECT_EQ(MopHasGcodeChanged(op.get()), 1);
  MopBumpStamps(0, op.get());
  op->gcode->stamp = op->stamp;
  // Draws a new stamp for the record. The G-code has to move with it, or code that was up to date
  // would be reported as changed.
  MopSyncStamps(op.get());
  EXPECT_EQ(op->gcode->stamp, op->stamp);

  // No stock in the snapshot: stale, no file.
  EXPECT_EQ(MopIsSnapshotStale(op.get()), 1);
  EXPECT_EQ(MopHasSnapshotFile(op.get()), 0);
  EXPECT_EQ(MopIsSnapshotStale(nullptr), 1);

  // A missing children ring is answered with 0 and recorded as a bad argument, while an operation
  // whose children have no rules also gets 0 but records nothing.
  EXPECT_EQ(MopChildrenHaveSelectionRules(op.get()), 0);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
  MopPtr child(MakeOperation(2, nullptr, false));
  ASSERT_EQ(RingCreate(sizeof(MOP_t*), &op->children), 0);
  MOP_t* held = child.get();
  ASSERT_EQ(RingAppend(op->children, &held), 0);
  EXPECT_EQ(MopChildrenHaveSelectionRules(op.get()), 0);
  child->selectionRules = new CSelectionRules;
  // A rule set without rules does not count; the child needs at least one actual rule.
  EXPECT_EQ(MopChildrenHaveSelectionRules(op.get()), 0);
  ASSERT_NE(child->selectionRules->GetRule(SELRULE_GEOMETRY_TYPE), nullptr);
  EXPECT_EQ(MopChildrenHaveSelectionRules(op.get()), 1);
  // Frees the ring alone, as the child is still owned by its own MopPtr.
  RingFree(&op->children);
}

TEST(MopFeatureLink, HoldsACopyOfTheOutlineAndTheFeaturesIdentity) {
  CTestMachFeature feature;
  MOPFEATURELINK_t* link = nullptr;
  ASSERT_EQ(MopFeatureLinkCreate(&feature, &link), 0);
  // The link refers to the feature without owning it. Here the feature is on the stack, so freeing
  // the link must leave it alone.
  EXPECT_EQ(link->feature, &feature);
  // Nothing is cached as an outline yet, and that is not an error: the link is made without a
  // trace.
  EXPECT_EQ(link->trace, nullptr);
  EXPECT_TRUE(GuidEqual(link->featureId, feature.id));
  MOPFEATURELINK_t* second = nullptr;
  feature.outlineCache = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}})});
  ASSERT_EQ(MopFeatureLinkCreate(&feature, &second), 0);
  EXPECT_GT(second->id, link->id);
  ASSERT_NE(second->trace, nullptr);
  // The link has its own trace with the same positions, so later changes to the feature's cached
  // outline don't reach it.
  EXPECT_NE(second->trace, feature.outlineCache->trace);
  ExpectTracePositionsEqual(TracePositions(second->trace), TracePositions(feature.outlineCache->trace));
  MopFeatureLinkFree(&link);
  MopFeatureLinkFree(&second);
  EXPECT_EQ(second, nullptr);
  MopFeatureLinkFree(nullptr);
  ScopedErrorRecorder errors;
  EXPECT_EQ(MopFeatureLinkCreate(nullptr, &link), ERR_BAD_ARGUMENT);
  EXPECT_EQ(link, nullptr);
  {
    AllocFault fault(1);
    EXPECT_EQ(MopFeatureLinkCreate(&feature, &link), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(link, nullptr);
}

}  // namespace

namespace {

// A destination that holds group objects of its own: after the copy it
// holds clones of the source's used groups only, its own freed (the leak
// checker watches), and the same for a destination copied onto twice.
TEST(MopCopy, SurfaceGroupsOfTheDestinationAreFreedAndReplaced) {
  MopPtr src(MakeOperation(2, nullptr, true));
  ASSERT_NE(src->params->surfaceGroups.groups[2], nullptr);  // unused in the source
  MopPtr dst(MakeOperation(2, nullptr, false));
  SURFACEGROUPS_t& own = dst->params->surfaceGroups;
  // Every slot gets an object and is flagged as used, so that any slot the copy forgets to free or
  // clear shows as a leak or as a group the source doesn't have.
  for (int32_t i = 0; i < SURFACE_GROUP_COUNT; ++i) {
    if (own.groups[i] == nullptr) {
      ASSERT_EQ(SurfaceGroupCreate(&own.groups[i]), 0);
    }
    SurfaceGroupsSetFlag(&own, i, 1);
  }
  const SURFACEGROUP_t* before = own.groups[1];
  ASSERT_EQ(MopCopy(src.get(), OwnedOut(dst)), 0);
  // Fetched anew through dst, because the reference taken before the copy need not refer to the
  // current parameter block.
  const SURFACEGROUPS_t& groups = dst->params->surfaceGroups;
  EXPECT_EQ(groups.groups[0], nullptr);
  ASSERT_NE(groups.groups[1], nullptr);
  EXPECT_NE(groups.groups[1], before);
  EXPECT_NE(groups.groups[1], src->params->surfaceGroups.groups[1]);
  // The marker that MakeOperation gave group 1 identifies this as a clone of the source's group
  // and not the destination's earlier one.
  EXPECT_EQ(groups.groups[1]->groupValue, 41);
  EXPECT_EQ(groups.groups[2], nullptr);
  EXPECT_EQ(groups.groups[3], nullptr);
  EXPECT_EQ(SurfaceGroupsGetFlag(&groups, 0), SurfaceGroupsGetFlag(&src->params->surfaceGroups, 0));
  ASSERT_EQ(MopCopy(src.get(), OwnedOut(dst)), 0);
  EXPECT_NE(dst->params->surfaceGroups.groups[1], nullptr);
  // A region added to the source after the copy: the selections changed.
  const double point[3] = {0, 0, 0};
  MOPREGION_t* region = MopRegionCreate(1, point, nullptr, nullptr);
  ASSERT_EQ(MopRegionsAppend(src->regions, &region), 0);
  // The tool bit is there because both operations were made without a tool. Only the source gains
  // the selections bit, which shows that the copy has a region list of its own.
  EXPECT_EQ(MopGetChangeFlags(src.get()), MOP_CHANGE_TOOL | MOP_CHANGE_SELECTIONS);
  EXPECT_EQ(MopGetChangeFlags(dst.get()), MOP_CHANGE_TOOL);
}

}  // namespace

namespace {

// Feature links travel as clones with their stamp; a newer link set marks
// the selections (class 1) or, for type 303, the instances' selections.
TEST(MopCopy, FeatureLinksAreClonedAndStamped) {
  CTestMachFeature feature;
  ToolPtr tool = MakeTool();
  // Lives on the stack and goes on existing beside the operation, which must therefore clone the
  // links and leave these unowned.
  CMopMachFeatures links;
  links.AddFeature(&feature, 0);
  ASSERT_EQ(MopMachFeaturesHasAny(&links), 1);
  CMopMachFeatures empty;
  EXPECT_EQ(MopMachFeaturesHasAny(&empty), 0);
  EXPECT_EQ(MopMachFeaturesHasAny(nullptr), 0);
  ToolpathPtr toolpath(MakeToolpath());
  MopPtr op;
  ASSERT_EQ(MopCreateMilling(2, u"Links", tool.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &links, toolpath.get(), OwnedOut(op)),
            0);
  ASSERT_NE(op->machFeatures, nullptr);
  EXPECT_NE(op->machFeatures, &links);
  EXPECT_EQ(op->machFeatures->GetCount(), 1);
  EXPECT_EQ(op->machFeatures->stamp, op->stamp);
  EXPECT_EQ(MopGetChangeFlags(op.get()), 0);
  MopPtr copy;
  ASSERT_EQ(MopCopy(op.get(), OwnedOut(copy)), 0);
  ASSERT_NE(copy->machFeatures, nullptr);
  EXPECT_NE(copy->machFeatures, op->machFeatures);
  EXPECT_EQ(copy->machFeatures->stamp, op->machFeatures->stamp);
  EXPECT_EQ(copy->machFeatures->GetCount(), 1);
  op->machFeatures->stamp = op->stamp + 1;
  EXPECT_EQ(MopGetChangeFlags(op.get()), MOP_CHANGE_SELECTIONS);
  EXPECT_EQ(MopGetMaxStamp(op.get()), op->stamp + 1);
  // A copy over an operation that has links of its own replaces them.
  ASSERT_EQ(MopCopy(op.get(), OwnedOut(copy)), 0);
  // The copied links keep their newer stamp, so a pending change in the source is still pending in
  // the copy.
  EXPECT_EQ(copy->machFeatures->stamp, op->stamp + 1);

  MopPtr instances(MakeOperation(303, nullptr, false));
  instances->machFeatures = links.Clone();
  // Assigned by hand because the clone was attached after creation, when the stamps had already
  // been set.
  instances->machFeatures->stamp = instances->stamp;
  EXPECT_EQ(MopGetChangeFlags(instances.get()), 0);
  MopBumpStamps(0, instances.get());
  // The bump moves the record of type 303 on by one and the links with it, so the pair stays in
  // step and no selections flag appears.
  EXPECT_EQ(instances->machFeatures->stamp, instances->stamp);
  instances->machFeatures->stamp = instances->stamp + 1;
  EXPECT_EQ(MopGetChangeFlags(instances.get()), MOP_CHANGE_SELECTIONS);
  MopSyncStamps(instances.get());
  EXPECT_EQ(instances->machFeatures->stamp, instances->stamp);
}

}  // namespace
