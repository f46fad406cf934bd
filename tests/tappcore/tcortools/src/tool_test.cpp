/*
 * These tests pin down the behaviour of the tool holder, which wraps one mill, drill, turning or
 * specific tool record together with feeds, an optional colour and a weakly held owner. Small
 * factories build raw records. The RAII classes Holder and List then take them over, so each test
 * ends by releasing what it built. The list tests write holders to bytes, check sizes and offsets,
 * and read them back, or feed the readers handmade old or damaged archives. Failure cases start
 * from a sentinel or a filled list and check that a failed call leaves it as it was, with
 * allocation faults injected one at a time.
 */
#include "tool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alloc.h"
#include "cls_fixture.h"
#include "dtool.h"
#include "error.h"
#include "error_recorder.h"
#include "knifetool.h"
#include "mtool.h"
#include "mtool_fixture.h"
#include "record_bytes.h"
#include "sawtool.h"
#include "tool_fixture.h"
#include "toolvisualsettings.h"
#include "ttool.h"
#include "ustr.h"

namespace {

// ---- Records to hold ----------------------------------------------------------------

MILLTOOL_t* NewMill(int32_t type = MILL_FLAT, double cornerRadius = 0) {
  // The caller owns the returned record until a holder takes it over. EXPECT does not stop the
  // function, so a failed creation marks the test as failed and still returns the null pointer.
  MILLTOOL_t* mill = nullptr;
  EXPECT_EQ(CreateMill({type, 12, cornerRadius, 20, 60, 0, 30}, &mill), 0);
  return mill;
}

DRILLTOOL_t* NewDrill(double tipAngle = 118, double tipCode = 0) {
  DRILLTOOL_t* drill = nullptr;
  EXPECT_EQ(DToolCreate(u"Drill", 1, 8, 25, 80, tipAngle, tipCode, 0, 0, 0, 30, 0, 0, &drill), 0);
  return drill;
}

TURNTOOL_t* NewGroove() {
  TURNTOOL_t* turn = nullptr;
  EXPECT_EQ(TToolCreate(u"Groove", 0, 0, 4, 5, 3, 12, 8, 0, 0, 0, 0, 0, 0, 1, TTOOL_GROOVE, &turn), 0);
  return turn;
}

// A specific tool that is neither a knife nor a saw.
class CProbeTool : public CSpecificTool {
 public:
  // The overrides return fixed values because the tests need only the class itself: ToolCopy has
  // no copy for it and leaves the new holder's record null.
  double GetShankLength() const override { return 0; }
  int32_t GetTypeCode() const override { return 60; }
};

// Owns a holder for one test.
class Holder {
 public:
  // A successful ToolCreate hands the record to the holder, so a test must not free a record it
  // passed in here. The owner parameter is moved on, which leaves the caller's shared_ptr as the
  // one strong reference that the use_count checks rely on.
  Holder(int32_t kind, void* record, std::shared_ptr<CToolOwner> owner = nullptr) {
    EXPECT_EQ(ToolCreate(kind, record, OwnedOut(tool_), std::move(owner)), 0);
  }
  // Adopts a raw pointer, such as the one ToolCopy hands out. The caller must not free it
  // afterwards.
  explicit Holder(TOOL_t* tool) : tool_(tool) {}
  TOOL_t* get() const { return tool_.get(); }
  TOOL_t* operator->() const { return tool_.get(); }

 private:
  ToolPtr tool_;
};

// Counts calls, so a test can tell a notification that was skipped from one that was delivered,
// even though ToolNotifyOwner returns 0 for both.
class CountingOwner : public CToolOwner {
 public:
  void OnToolChanged() override { ++notifications; }
  int notifications = 0;
};

// ---- Creation, copy, free --------------------------------------------------------------

TEST(ToolHolder, CreateRefusesBadKindsAndNullRecords) {
  MILLTOOL_t* mill = NewMill();
  ScopedErrorRecorder recorder;
  // An invented non-null address that is compared and never dereferenced. If a refused call wrote
  // anything to its output, even null, the final comparison would fail.
  TOOL_t* sentinel = reinterpret_cast<TOOL_t*>(0x20);
  // 4 and 5 lie just above the accepted kinds, and the negative values check that the range test
  // has a lower bound too.
  for (int32_t kind : {4, 5, -1, INT32_MIN}) {
    EXPECT_EQ(ToolCreate(kind, mill, &sentinel, nullptr), ERR_BAD_ARGUMENT) << kind;
  }
  EXPECT_EQ(ToolCreate(TOOLKIND_MILL, nullptr, &sentinel, nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(ToolCreate(TOOLKIND_MILL, mill, nullptr, nullptr), ERR_BAD_ARGUMENT);
  {
    // Makes the first allocation fail. The braces end the fault before the checks and the clean-up
    // that follow.
    AllocFault fault(1);
    EXPECT_EQ(ToolCreate(TOOLKIND_MILL, mill, &sentinel, nullptr), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(sentinel, reinterpret_cast<TOOL_t*>(0x20));
  // A refused ToolCreate never takes ownership, in the out-of-memory case as well, so the same
  // mill can serve each call above and must be freed here.
  MToolFree(&mill);  // still the caller's
}

TEST(ToolHolder, NewHolderHasZeroFeedsNoColourAndTheRecord) {
  MILLTOOL_t* mill = NewMill();
  Holder holder(TOOLKIND_MILL, mill);
  EXPECT_EQ(holder->kind, TOOLKIND_MILL);
  EXPECT_EQ(holder->mill, mill);
  EXPECT_EQ(holder->color, nullptr);
  const FEEDPARAMS_t zero{};
  EXPECT_EQ(FeedBlockIsEqual(&holder->feeds, &zero), 1);
  // Coolant and maximum speed need their own checks because FeedBlockIsEqual ignores both.
  EXPECT_EQ(holder->feeds.coolant, 0);
  EXPECT_EQ(holder->feeds.maxSpindleSpeed, 0);
}

// Each kind runs the same sequence: notify through the holder, notify through a copy, then destroy
// the owner and notify again. Turning tools expect 0 notifications although the call still
// succeeds.
TEST(ToolHolder, OwnerIsHeldWeaklyAndNotifiedWhileAlive) {
  struct Case {
    int32_t kind;
    void* (*make)();
    int notifications;
  };
  const Case cases[] = {
      {TOOLKIND_MILL, [] { return static_cast<void*>(NewMill()); }, 1},
      {TOOLKIND_DRILL, [] { return static_cast<void*>(NewDrill()); }, 1},
      {TOOLKIND_TURN, [] { return static_cast<void*>(NewGroove()); }, 0},
      {TOOLKIND_SPECIFIC, [] { return static_cast<void*>(new CSawTool()); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto owner = std::make_shared<CountingOwner>();
    Holder holder(c.kind, c.make(), owner);
    // One reference means the test's own shared_ptr is the only strong one. A holder that kept the
    // owner alive would show 2 here.
    EXPECT_EQ(owner.use_count(), 1);  // never kept alive by the holder
    EXPECT_EQ(ToolNotifyOwner(holder.get()), 0);
    EXPECT_EQ(owner->notifications, c.notifications);
    EXPECT_EQ(owner.use_count(), 1);  // released after the call

    // The copy must carry the same weak owner. For a mill the count goes from 1 after the first
    // holder to 2 after the copy; for a turning tool it stays 0.
    TOOL_t* copy = nullptr;
    ASSERT_EQ(ToolCopy(holder.get(), &copy), 0);
    Holder copied(copy);
    EXPECT_EQ(ToolNotifyOwner(copy), 0);
    EXPECT_EQ(owner->notifications, 2 * c.notifications);

    owner.reset();  // the owner goes first
    // With the owner gone the weak reference has expired, and notifying must be a harmless
    // success, not an error.
    EXPECT_EQ(ToolNotifyOwner(holder.get()), 0);
    EXPECT_EQ(ToolNotifyOwner(copy), 0);
  }
  ScopedErrorRecorder recorder;
  EXPECT_EQ(ToolNotifyOwner(nullptr), ERR_BAD_ARGUMENT);
}

// A copy must be deep: record and colour get new addresses but equal contents. The "other" row
// shows the limit, since a specific tool that is neither knife nor saw copies to a holder without
// a record, and ToolCopy still returns 0.
TEST(ToolHolder, CopyMakesNewRecordsOfTheSameKind) {
  struct Case {
    const char* what;
    int32_t kind;
    void* (*make)();
    bool hasRecord;
  };
  const Case cases[] = {
      {"mill", TOOLKIND_MILL, [] { return static_cast<void*>(NewMill(MILL_BULL, 1)); }, true},
      {"drill", TOOLKIND_DRILL, [] { return static_cast<void*>(NewDrill()); }, true},
      {"turning", TOOLKIND_TURN, [] { return static_cast<void*>(NewGroove()); }, true},
      {"knife", TOOLKIND_SPECIFIC, [] { return static_cast<void*>(static_cast<CSpecificTool*>(new CKnifeTool())); },
       true},
      {"saw", TOOLKIND_SPECIFIC, [] { return static_cast<void*>(static_cast<CSpecificTool*>(new CSawTool())); }, true},
      {"other", TOOLKIND_SPECIFIC, [] { return static_cast<void*>(static_cast<CSpecificTool*>(new CProbeTool())); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Holder source(c.kind, c.make());
    source->feeds.cutFeed = 250;
    source->feeds.coolant = 2;
    // A new holder has no colour, so one is attached by hand to make ToolCopy duplicate it.
    source->color = static_cast<COLOR_t*>(AllocBytes(sizeof(COLOR_t)));
    *source->color = COLOR_t{10, 20, 30};
    TOOL_t* raw = nullptr;
    ASSERT_EQ(ToolCopy(source.get(), &raw), 0);
    Holder copy(raw);
    EXPECT_EQ(copy->kind, c.kind);
    EXPECT_EQ(copy->record != nullptr, c.hasRecord);
    // Holds for the "other" row too, where the copy's record is null and the source's is not.
    EXPECT_NE(copy->record, source->record);
    if (c.hasRecord) {
      EXPECT_EQ(ToolIsEqual(copy.get(), source.get()), 1);
    }
    EXPECT_EQ(FeedBlockIsEqual(&copy->feeds, &source->feeds), 1);
    // Checked apart from the feed block comparison, which would pass even if the coolant were
    // lost.
    EXPECT_EQ(copy->feeds.coolant, 2);
    ASSERT_NE(copy->color, nullptr);
    EXPECT_NE(copy->color, source->color);
    EXPECT_EQ(ColorEqual(copy->color, source->color), 1);
  }
  {
    Holder source(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(new CKnifeTool()));
    TOOL_t* raw = nullptr;
    ASSERT_EQ(ToolCopy(source.get(), &raw), 0);
    Holder copy(raw);
    // The dynamic_cast proves that the copy is a real CKnifeTool and not just some CSpecificTool
    // with matching values.
    EXPECT_NE(dynamic_cast<CKnifeTool*>(copy->specific), nullptr);  // copied by its class
  }
}

// Walks the failure point through ToolCopy: run n makes the nth allocation fail. Whichever one it
// is, the call must report ERR_OUT_OF_MEMORY and leave the output pointer alone.
TEST(ToolHolder, FailedCopiesHandOutNothing) {
  for (int32_t kind : {TOOLKIND_MILL, TOOLKIND_DRILL, TOOLKIND_TURN, TOOLKIND_SPECIFIC}) {
    void* record = kind == TOOLKIND_MILL    ? static_cast<void*>(NewMill())
                   : kind == TOOLKIND_DRILL ? static_cast<void*>(NewDrill())
                   : kind == TOOLKIND_TURN  ? static_cast<void*>(NewGroove())
                                            : static_cast<void*>(static_cast<CSpecificTool*>(new CSawTool()));
    Holder source(kind, record);
    // The colour adds an allocation to the copy, which gives the loop one more place to fail.
    source->color = static_cast<COLOR_t*>(AllocBytes(sizeof(COLOR_t)));
    *source->color = COLOR_t{1, 2, 3};
    int failures = 0;
    for (int64_t n = 1; n < 40; ++n) {
      ScopedErrorRecorder recorder;
      TOOL_t* copy = reinterpret_cast<TOOL_t*>(0x30);
      int32_t status = 0;
      {
        // The inner scope confines the fault to ToolCopy, so that ToolFree and the checks run with
        // normal allocation.
        AllocFault fault(n);
        status = ToolCopy(source.get(), &copy);
      }
      // Once n is larger than the number of allocations ToolCopy makes, the fault is never reached
      // and the copy succeeds. It has to be freed here, as no Holder adopts it.
      if (status == 0) {
        ToolFree(&copy);
        continue;
      }
      ++failures;
      EXPECT_EQ(status, ERR_OUT_OF_MEMORY) << kind << " " << n;
      EXPECT_EQ(copy, reinterpret_cast<TOOL_t*>(0x30));
    }
    // Guards against a loop that tests nothing: without at least two failing runs, the fault would
    // not have reached beyond the first allocation.
    EXPECT_GE(failures, 2) << kind;
  }
  ScopedErrorRecorder recorder;
  TOOL_t* copy = nullptr;
  EXPECT_EQ(ToolCopy(nullptr, &copy), ERR_BAD_ARGUMENT);
}

TEST(ToolHolder, FreeClearsThePointer) {
  TOOL_t* tool = nullptr;
  ASSERT_EQ(ToolCreate(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(new CKnifeTool()), &tool, nullptr), 0);
  EXPECT_EQ(ToolFree(&tool), 0);
  EXPECT_EQ(tool, nullptr);
  // Freeing through a pointer that is already null succeeds, so repeated clean-up is allowed. Only
  // a null address of the pointer is an error.
  EXPECT_EQ(ToolFree(&tool), 0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(ToolFree(nullptr), ERR_BAD_ARGUMENT);
}

// ---- Label, coolant, type code ------------------------------------------------------------

std::u16string Label(const TOOL_t* tool, int32_t size = 256) {
  // At least one element is allocated so that data() is usable for any size. The '#' filling
  // leaves no zero in the buffer beforehand, so the string built below ends where ToolGetLabel put
  // its terminator; even an empty label must write one.
  std::vector<char16_t> text(static_cast<size_t>(std::max(size, 1)), u'#');
  ToolGetLabel(tool, text.data(), size);
  return std::u16string(text.data());
}

// The 21-character name appears cut to its first 15, "FlatEndMill-12m". The speed 12000.9 is
// truncated to 12000, while lengths have three decimals and the feed has one.
TEST(ToolLabel, MillExampleByteForByte) {
  MILLTOOL_t* mill = NewMill();
  UStrCopyField(mill->name, MTOOL_NAME_LEN, u"FlatEndMill-12mm-Long");
  mill->number = 4;
  Holder holder(TOOLKIND_MILL, mill);
  holder->feeds.spindleSpeed = 12000.9;
  holder->feeds.cutFeed = 300;
  EXPECT_EQ(Label(holder.get()),
            u"FlatEndMill-12m | #4 | Dia:12.000, CRad:0.000, Taper:0.0 deg | RPM: 12000 | F: 300.0");
}

// Each kind has its own middle section: drills show diameter and tip angle, turning tools show
// nose radius and insert angle. The feed is rounded, 80.26 to 80.3, unlike the truncated speed.
// Specific tools and a null holder give an empty label.
TEST(ToolLabel, DrillTurningAndOtherKinds) {
  DRILLTOOL_t* drill = NewDrill(118);
  drill->number = 7;
  Holder drillHolder(TOOLKIND_DRILL, drill);
  drillHolder->feeds.spindleSpeed = -1500.7;  // toward zero
  drillHolder->feeds.cutFeed = 80.26;
  EXPECT_EQ(Label(drillHolder.get()), u"Drill | #7 | Dia:8.000, Tip Angle:118.0 deg | RPM: -1500 | F: 80.3");

  TURNTOOL_t* turn = NewGroove();
  turn->number = 2;
  turn->noseRadius = 0.4;
  turn->insertAngle = 35;
  Holder turnHolder(TOOLKIND_TURN, turn);
  EXPECT_EQ(Label(turnHolder.get()), u"Groove | #2 | Rad:0.400, Tip Angle:35.0 deg | RPM: 0 | F: 0.0");

  Holder saw(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(new CSawTool()));
  EXPECT_EQ(Label(saw.get()), u"");
  EXPECT_EQ(Label(nullptr), u"");
}

TEST(ToolLabel, StaysInsideTheBuffer) {
  MILLTOOL_t* mill = NewMill();
  mill->radius = 1e300;  // "%.3f" of it is some 300 digits long
  Holder holder(TOOLKIND_MILL, mill);
  holder->feeds.spindleSpeed = 1e30;
  const std::u16string full = Label(holder.get(), 4096);
  EXPECT_GT(full.size(), 300u);
  // 1e30 does not fit a 32-bit integer, and converting it directly would be undefined in C++. The
  // label must show the largest int32 value instead.
  EXPECT_NE(full.find(u"RPM: 2147483647 |"), std::u16string::npos);  // held in range
  // The size counts the terminator: 20 units hold 19 characters, and a size of 1 leaves room for
  // the terminator alone.
  EXPECT_EQ(Label(holder.get(), 20), full.substr(0, 19));
  EXPECT_EQ(Label(holder.get(), 1), u"");
  // NaN has no integer value and passes no ordinary range comparison, so it needs its own case and
  // must appear as 0.
  holder->feeds.spindleSpeed = std::nan("");
  EXPECT_NE(Label(holder.get(), 4096).find(u"RPM: 0 |"), std::u16string::npos);
  ToolGetLabel(holder.get(), nullptr, 10);  // nothing to write into
}

// Both answers are read from the record inside the holder. Each row uses a different coolant from
// 1 to 5, apart from the flat mill's 0, so a value taken from the wrong record would show. Only
// the keyseat mill and the saw count as profile shaped.
TEST(ToolHolder, CoolantAndProfileShapeComeFromTheRecord) {
  struct Case {
    const char* what;
    int32_t kind;
    void* record;
    int32_t coolant;
    int32_t profileShaped;
  };
  MILLTOOL_t* keyseat = nullptr;
  ASSERT_EQ(CreateMill({MILL_KEYSEAT, 12, 0, 20, 60, 0, 30, 0, 6}, &keyseat), 0);
  keyseat->coolant = 1;
  DRILLTOOL_t* drill = NewDrill();
  drill->coolant = 2;
  TURNTOOL_t* turn = NewGroove();
  turn->coolant = 3;
  auto* saw = new CSawTool();
  saw->SetCoolant(4);
  auto* knife = new CKnifeTool();
  knife->SetCoolant(5);
  // Specific tools are cast to CSpecificTool* before they become void*. A void* keeps no type, so
  // the pointer must already be the base pointer that the holder will read it as.
  const Case cases[] = {
      {"mill 9", TOOLKIND_MILL, keyseat, 1, 1},
      {"flat mill", TOOLKIND_MILL, NewMill(), 0, 0},
      {"drill", TOOLKIND_DRILL, drill, 2, 0},
      {"turning 43", TOOLKIND_TURN, turn, 3, 0},
      {"saw 52", TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(saw), 4, 1},
      {"knife 51", TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(knife), 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Holder holder(c.kind, c.record);
    holder->feeds.coolant = 9;  // the holder's block is not asked
    EXPECT_EQ(ToolGetCoolant(holder.get()), c.coolant);
    EXPECT_EQ(ToolIsProfileShaped(holder.get()), c.profileShaped);
  }
  EXPECT_EQ(ToolGetCoolant(nullptr), 0);
  EXPECT_EQ(ToolIsProfileShaped(nullptr), 0);
}

// ---- Equality -------------------------------------------------------------------------

TEST(ToolHolder, EqualityAcrossKinds) {
  Holder millA(TOOLKIND_MILL, NewMill());
  Holder millB(TOOLKIND_MILL, NewMill());
  Holder bull(TOOLKIND_MILL, NewMill(MILL_BULL, 1));
  Holder drillA(TOOLKIND_DRILL, NewDrill());
  Holder drillB(TOOLKIND_DRILL, NewDrill());
  Holder flatDrill(TOOLKIND_DRILL, NewDrill(0, 0.5));
  Holder turnA(TOOLKIND_TURN, NewGroove());
  Holder turnB(TOOLKIND_TURN, NewGroove());
  Holder sawA(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(new CSawTool()));
  auto* namedSaw = new CSawTool();
  namedSaw->SetName(u"named");  // the saw's equality leaves the base out
  Holder sawB(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(namedSaw));
  Holder knife(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(new CKnifeTool()));
  Holder knifeB(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(new CKnifeTool()));
  const std::vector<const TOOL_t*> tools = {millA.get(),  millB.get(),     bull.get(),  drillA.get(),
                                            drillB.get(), flatDrill.get(), turnA.get(), turnB.get(),
                                            sawA.get(),   sawB.get(),      knife.get(), knifeB.get()};
  // Tools 2i and 2i+1 of these groups are equal; nothing else is.
  const std::vector<int> group = {0, 0, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};
  // Each ordered pair is compared, including a tool with itself, so the loop covers symmetry,
  // reflexivity and mixed kinds. For example, indices 0 and 1 are the two flat mills of group 0,
  // while index 2, the bull mill, equals only itself.
  for (size_t i = 0; i < tools.size(); ++i) {
    for (size_t j = 0; j < tools.size(); ++j) {
      EXPECT_EQ(ToolIsEqual(tools[i], tools[j]), group[i] == group[j] ? 1 : 0) << i << " " << j;
    }
  }
  EXPECT_EQ(ToolIsEqual(millA.get(), nullptr), 0);
}

// Both blocks start zeroed and each row changes one field of the second, so a wrong result names
// the field responsible. A field added to the block needs a row here that states whether it takes
// part in equality.
TEST(ToolHolder, FeedBlockEqualitySkipsMaximumSpeedAndCoolant) {
  struct Case {
    const char* what;
    void (*edit)(FEEDPARAMS_t*);
    int32_t equal;
  };
  const Case cases[] = {
      {"nothing", [](FEEDPARAMS_t*) {}, 1},
      {"maximum speed", [](FEEDPARAMS_t* f) { f->maxSpindleSpeed = 9000; }, 1},
      {"coolant", [](FEEDPARAMS_t* f) { f->coolant = 1; }, 1},
      {"stamp", [](FEEDPARAMS_t* f) { f->stamp = 5; }, 1},
      {"speed", [](FEEDPARAMS_t* f) { f->spindleSpeed = 1; }, 0},
      {"plunge", [](FEEDPARAMS_t* f) { f->plungeFeed = 1; }, 0},
      {"approach", [](FEEDPARAMS_t* f) { f->approachFeed = 1; }, 0},
      {"engage", [](FEEDPARAMS_t* f) { f->engageFeed = 1; }, 0},
      {"cut", [](FEEDPARAMS_t* f) { f->cutFeed = 1; }, 0},
      {"retract", [](FEEDPARAMS_t* f) { f->retractFeed = 1; }, 0},
      {"depart", [](FEEDPARAMS_t* f) { f->departFeed = 1; }, 0},
      {"transfer", [](FEEDPARAMS_t* f) { f->transferFeed = 1; }, 0},
      {"rapid transfer", [](FEEDPARAMS_t* f) { f->transferAtRapid = 1; }, 0},
      {"css", [](FEEDPARAMS_t* f) { f->cssFlag = 1; }, 0},
      {"per rev", [](FEEDPARAMS_t* f) { f->perRevFlag = 1; }, 0},
      {"ccw", [](FEEDPARAMS_t* f) { f->spindleCcw = 1; }, 0},
      {"feed factor", [](FEEDPARAMS_t* f) { f->feedFactorPercent = 1; }, 0},
      {"first cut", [](FEEDPARAMS_t* f) { f->firstCutPercent = 1; }, 0},
      {"bottom cut", [](FEEDPARAMS_t* f) { f->bottomCutPercent = 1; }, 0},
  };
  for (const Case& c : cases) {
    FEEDPARAMS_t a{};
    FEEDPARAMS_t b{};
    c.edit(&b);
    EXPECT_EQ(FeedBlockIsEqual(&a, &b), c.equal) << c.what;
  }
  FEEDPARAMS_t a{};
  EXPECT_EQ(FeedBlockIsEqual(nullptr, &a), 0);
}

// With base 5, radius 3 and length 10 the outline runs from y = 5 + 10 = 15 down to y = 5 at x =
// -3. The last two numbers of each point are the outward normal. Each corner appears twice, once
// with the normal of either adjoining edge, which keeps the edge sharp.
TEST(ToolHolder, CylinderProfile) {
  TRACE_t* trace = nullptr;
  ASSERT_EQ(ToolBuildCylinderProfile(5, 3, 10, &trace), 0);
  ExpectOutline(trace, {
                           {0, 15, 0, 1},
                           {-3, 15, 0, 1},
                           {-3, 15, -1, 0},
                           {-3, 5, -1, 0},
                           {-3, 5, 0, -1},
                           {0, 5, 0, -1},
                       });
  RingFree(&trace);
  // Here the sentinel must be overwritten: a radius of practically zero, or a length of zero,
  // succeeds with a null outline, so callers have to check the pointer as well as the status.
  trace = reinterpret_cast<TRACE_t*>(0x40);
  EXPECT_EQ(ToolBuildCylinderProfile(5, 1e-15, 10, &trace), 0);
  EXPECT_EQ(trace, nullptr);
  trace = reinterpret_cast<TRACE_t*>(0x40);
  EXPECT_EQ(ToolBuildCylinderProfile(5, 3, 0, &trace), 0);
  EXPECT_EQ(trace, nullptr);
  ScopedErrorRecorder recorder;
  AllocFault fault(1);
  EXPECT_EQ(ToolBuildCylinderProfile(5, 3, 10, &trace), ERR_OUT_OF_MEMORY);
}

// ---- Tool lists -------------------------------------------------------------------------

// Owns a tool list for one test.
class List {
 public:
  // Frees whatever the list holds at the end of a test, which may be nothing.
  ~List() { ToolListFree(&list_); }
  void Add(int32_t kind, void* record) {
    TOOL_t* tool = nullptr;
    // A failing ASSERT returns from Add only; the test itself carries on. After a successful
    // append the tool belongs to the list.
    ASSERT_EQ(ToolCreate(kind, record, &tool, nullptr), 0);
    ASSERT_EQ(ToolListAppend(tool, &list_), 0);
  }
  TOOLNODE_t* get() const { return list_; }
  TOOLNODE_t** address() { return &list_; }
  // Returns borrowed pointers in list order. They become invalid once the list is freed, and the
  // vector does not follow later appends.
  std::vector<TOOL_t*> Tools() const {
    std::vector<TOOL_t*> tools;
    TraceListForEach(list_, [&](TOOLNODE_t* node) { tools.push_back(node->tool); });
    return tools;
  }

 private:
  TOOLNODE_t* list_ = nullptr;
};

std::string WrittenList(const TOOLNODE_t* list) {
  int32_t status = -1;
  std::string bytes = BytesWritten([&](FILE* f) { return ToolListWrite(f, list); }, &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

int32_t ReadList(const std::string& bytes, double version, const std::vector<int32_t>* filter, TOOLNODE_t** list) {
  // A null filter means no filtering, which differs from a filter with count 0. An empty vector
  // may return null from data(), so the count 0 case cannot go through this helper reliably.
  return ReadFromBytes(bytes, [&](FILE* f) {
    return ToolListRead(version, f, filter == nullptr ? nullptr : filter->data(),
                        filter == nullptr ? 0 : static_cast<int32_t>(filter->size()), list);
  });
}

// Record sizes in the archive, without the 4-byte kind code that precedes each record in a list.
// The size and offset checks below are built from them.
constexpr size_t kMillBytes = 3234;
constexpr size_t kDrillBytes = 3250;
constexpr size_t kTurnBytes = 5310;

TEST(ToolList, MillSawAndDrillWriteTwoEntriesAndReadBackEqual) {
  List list;
  list.Add(TOOLKIND_MILL, NewMill(MILL_BULL, 1));
  list.Add(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(new CSawTool()));
  list.Add(TOOLKIND_DRILL, NewDrill());
  const std::string bytes = WrittenList(list.get());
  // The saw is left out, so the count is 2 and the size is 4 + 4 + 3234 + 4 + 3250 = 6496 bytes.
  ASSERT_EQ(bytes.size(), 4 + 4 + kMillBytes + 4 + kDrillBytes);
  EXPECT_EQ(Int32At(bytes, 0), 2);
  EXPECT_EQ(Int32At(bytes, 4), TOOLKIND_MILL);
  EXPECT_EQ(Int32At(bytes, 8), list.Tools()[0]->mill->id);
  // The second kind code follows count, first kind and first record, at 8 + 3234 = 3242. The
  // drill's id opens its record 4 bytes later, at 3246.
  EXPECT_EQ(Int32At(bytes, 8 + kMillBytes), TOOLKIND_DRILL);
  EXPECT_EQ(Int32At(bytes, 12 + kMillBytes), list.Tools()[2]->drill->id);

  List read;
  ASSERT_EQ(ReadList(bytes, 7, nullptr, read.address()), 0);
  const std::vector<TOOL_t*> tools = read.Tools();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(ToolIsEqual(tools[0], list.Tools()[0]), 1);
  EXPECT_EQ(ToolIsEqual(tools[1], list.Tools()[2]), 1);
  // Ids are checked separately from equality because a reader that gave the tools fresh ids would
  // break references to them.
  EXPECT_EQ(tools[0]->mill->id, list.Tools()[0]->mill->id);
  EXPECT_EQ(tools[1]->drill->id, list.Tools()[2]->drill->id);
  EXPECT_EQ(tools[1]->color, nullptr);
  // Writing the list just read must reproduce the same bytes, which also covers fields that
  // ToolIsEqual may not compare.
  EXPECT_EQ(WrittenList(read.get()), bytes);
}

TEST(ToolList, TurningToolsAndEmptyHoldersInTheList) {
  List list;
  list.Add(TOOLKIND_TURN, NewGroove());
  list.Add(TOOLKIND_MILL, NewMill());
  list.Tools()[1]->mill->coolant = 3;
  TOOL_t* emptyHolder = nullptr;
  ASSERT_EQ(ToolCreate(TOOLKIND_DRILL, NewDrill(), &emptyHolder, nullptr), 0);
  DToolFree(&emptyHolder->drill);  // a holder without a record writes nothing
  ASSERT_EQ(ToolListAppend(emptyHolder, list.address()), 0);
  const std::string bytes = WrittenList(list.get());
  // Three holders give two entries, 4 + 4 + 5310 + 4 + 3234 = 8556 bytes. The count must leave the
  // empty holder out too, or a reader would look for a third record.
  ASSERT_EQ(bytes.size(), 4 + 4 + kTurnBytes + 4 + kMillBytes);
  EXPECT_EQ(Int32At(bytes, 0), 2);
  List read;
  ASSERT_EQ(ReadList(bytes, 8, nullptr, read.address()), 0);
  ASSERT_EQ(read.Tools().size(), 2u);
  EXPECT_EQ(ToolIsEqual(read.Tools()[0], list.Tools()[0]), 1);
  EXPECT_EQ(ToolGetCoolant(read.Tools()[1]), 3);
  EXPECT_EQ(ToolListGetMaxId(read.get()), ToolListGetMaxId(list.get()));
}

// The filter lists type codes of mills and drills; turning tools pass whatever it says. Tools that
// are dropped must still be read past, or the next kind code would be taken from the wrong place.
TEST(ToolList, FiltersKeepTypesAndAlwaysTurningTools) {
  List list;
  list.Add(TOOLKIND_MILL, NewMill(MILL_FLAT));
  list.Add(TOOLKIND_MILL, NewMill(MILL_BULL, 1));
  list.Add(TOOLKIND_DRILL, NewDrill());  // type 20
  list.Add(TOOLKIND_TURN, NewGroove());
  list.Add(TOOLKIND_DRILL, NewDrill(0, 0.5));  // type 21
  const std::string bytes = WrittenList(list.get());
  struct Case {
    const char* what;
    std::vector<int32_t> filter;
    std::vector<int32_t> kinds;  // of the kept tools, in order
  };
  const Case cases[] = {
      {"{3}", {MILL_BULL}, {TOOLKIND_MILL, TOOLKIND_TURN}},
      {"{1, 21}", {MILL_FLAT, DRILL_FLAT}, {TOOLKIND_MILL, TOOLKIND_TURN, TOOLKIND_DRILL}},
      {"count 0", {}, {TOOLKIND_TURN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    List read;
    // Count 0 must arrive with a non-null pointer, since a null pointer would keep everything. The
    // stand-by element supplies an address, while the count passed on is still 0.
    const std::vector<int32_t> storage = c.filter.empty() ? std::vector<int32_t>{MILL_FLAT} : c.filter;
    ASSERT_EQ(ReadFromBytes(bytes,
                            [&](FILE* f) {
                              return ToolListRead(7, f, storage.data(), static_cast<int32_t>(c.filter.size()),
                                                  read.address());
                            }),
              0);
    std::vector<int32_t> kinds;
    for (TOOL_t* tool : read.Tools()) kinds.push_back(tool->kind);
    EXPECT_EQ(kinds, c.kinds);
  }
  // Everything dropped: nothing appended.
  List onlyDrill;
  onlyDrill.Add(TOOLKIND_DRILL, NewDrill());
  TOOLNODE_t* read = nullptr;
  const std::vector<int32_t> none = {99};
  ASSERT_EQ(ReadList(WrittenList(onlyDrill.get()), 7, &none, &read), 0);
  EXPECT_EQ(read, nullptr);
}

// Reading must be all or nothing for the caller's list. The list starts with one drill, and after
// each damaged archive it must still have the same head and the same single tool.
TEST(ToolList, UnknownKindsAndShortListsLeaveTheOutput) {
  List source;
  source.Add(TOOLKIND_MILL, NewMill());
  const std::string one = WrittenList(source.get());
  std::string unknown;
  // Claims three entries: a valid mill, then an unknown kind. The failure comes after one tool has
  // been read, so that tool must not reach the output list.
  PutInt32(unknown, 3);
  unknown += one.substr(4);  // the mill is read
  PutInt32(unknown, -18);    // then an unknown kind
  unknown += one.substr(4);
  std::string specific = one;
  // Integers are stored low byte first, so changing byte 4 alone turns the first kind code from
  // mill into specific.
  specific[4] = TOOLKIND_SPECIFIC;  // specific tools are never in the archive
  std::string zero;
  PutInt32(zero, 0);
  std::string noKind;
  PutInt32(noKind, 1);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t code;
  };
  // A missing count or kind code gives ERR_BINARY_WRITE, while an unknown kind or a record cut
  // short gives ERR_BINARY_READ. An archive with count 0 is valid and appends nothing.
  const Case cases[] = {
      {"unknown kind", unknown, ERR_BINARY_READ},
      {"kind 3", specific, ERR_BINARY_READ},
      {"no count", "", ERR_BINARY_WRITE},
      {"no kind", noKind, ERR_BINARY_WRITE},
      {"short record", one.substr(0, 200), ERR_BINARY_READ},
      {"count 0", zero, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedErrorRecorder recorder;
    List list;
    list.Add(TOOLKIND_DRILL, NewDrill());
    TOOLNODE_t* before = list.get();
    EXPECT_EQ(ReadList(c.bytes, 7, nullptr, list.address()), c.code);
    EXPECT_EQ(list.get(), before);
    EXPECT_EQ(list.Tools().size(), 1u);
  }
  ScopedErrorRecorder recorder;
  TOOLNODE_t* list = nullptr;
  EXPECT_EQ(ToolListRead(7, nullptr, nullptr, 0, &list), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ToolListWrite(nullptr, list), ERR_BAD_ARGUMENT);
}

// A drill in the 8-bit layout of archive version 4, old type code 12.
std::string OldNarrowDrill() {
  // The order of the calls is the file layout, beginning with id, name and type code. The readers
  // find fields by position, so no call can be moved or dropped.
  std::string out;
  PutInt32(out, 404);
  PutText(out, u"Alt", 129, true);
  PutInt32(out, 12);
  for (double v : {4.0, 0.0, 20.0, 70.0, 0.0, 0.0, 0.0}) PutDouble(out, v);  // flat, tip code 0
  for (int32_t v : {2, 2, 0}) PutInt32(out, v);
  PutText(out, u"", 258, true);
  for (int32_t v : {1, 0, 0}) PutInt32(out, v);
  PutDouble(out, 0);
  PutText(out, u"", 1024, true);
  return out;
}

TEST(ToolList, OldArchivesUseTheNarrowReadersAndTheDrillUpgrade) {
  std::string bytes;
  PutInt32(bytes, 1);
  PutInt32(bytes, TOOLKIND_DRILL);
  bytes += OldNarrowDrill();
  List read;
  ASSERT_EQ(ReadList(bytes, 4, nullptr, read.address()), 0);
  ASSERT_EQ(read.Tools().size(), 1u);
  const DRILLTOOL_t* drill = read.Tools()[0]->drill;
  // The stored code 12 has become 22, the current code for a necked drill, during the read.
  EXPECT_EQ(drill->type, DRILL_NECKED);
  EXPECT_EQ(drill->units, 1);
  EXPECT_EQ(drill->id, 404);
  EXPECT_EQ(std::u16string(drill->name), u"Alt");
  // The 8-bit reader has upgraded the code before the filter sees it.
  for (int32_t type : {12, 22}) {
    List filtered;
    const std::vector<int32_t> filter = {type};
    ASSERT_EQ(ReadList(bytes, 4, &filter, filtered.address()), 0);
    // A filter must therefore name the new code: 22 keeps the drill and 12 drops it, although 12
    // is what the bytes contain.
    EXPECT_EQ(filtered.Tools().size(), type == 22 ? 1u : 0u);
  }
}

// A mill list in the 8-bit layout of archive version 2.
std::string OldMillList(const std::vector<int32_t>& types) {
  std::string out;
  // This layout has only a count and then the records, with no kind code before each one, because
  // the list can hold nothing but mills.
  PutInt32(out, static_cast<int32_t>(types.size()));
  int32_t id = 500;
  for (int32_t type : types) {
    PutInt32(out, id++);
    PutText(out, u"Old mill", 129, true);
    PutInt32(out, type);
    // The corner value has to suit the type: a ball mill gets 3, the same as the first value
    // written below, a bull mill gets 1, and others get 0.
    const double corner = type == MILL_BALL ? 3 : type == MILL_BULL ? 1 : 0;
    for (double v : {3.0, corner, 10.0, 40.0, 0.0, 0.0}) PutDouble(out, v);
    for (int32_t v : {1, 2, 0}) PutInt32(out, v);
    PutText(out, u"", 258, true);
  }
  return out;
}

TEST(ToolList, MillListsComeIntoHolders) {
  const std::string bytes = OldMillList({MILL_FLAT, MILL_BULL, MILL_BALL});
  struct Case {
    const char* what;
    const int32_t* filter;
    int32_t count;
    std::vector<int32_t> types;
  };
  // Passed with count 2 it keeps bull and ball mills; passed with count 0 it keeps none. A null
  // pointer is the way to ask for all of them.
  const int32_t bull[] = {MILL_BULL, MILL_BALL};
  const Case cases[] = {
      {"all", nullptr, 0, {MILL_FLAT, MILL_BULL, MILL_BALL}},
      {"filtered", bull, 2, {MILL_BULL, MILL_BALL}},
      {"count 0", bull, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    List list;
    ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return ToolListReadMills(f, c.filter, c.count, list.address()); }),
              0);
    std::vector<int32_t> types;
    for (TOOL_t* tool : list.Tools()) {
      EXPECT_EQ(tool->kind, TOOLKIND_MILL);
      types.push_back(tool->mill->type);
    }
    EXPECT_EQ(types, c.types);
  }
  ScopedErrorRecorder recorder;
  List list;
  EXPECT_EQ(ToolListReadMills(nullptr, nullptr, 0, list.address()), ERR_BAD_ARGUMENT);
  // The data stops after 300 bytes, before the list is complete. No mill may be left in the
  // output.
  EXPECT_EQ(
      ReadFromBytes(bytes.substr(0, 300), [&](FILE* f) { return ToolListReadMills(f, nullptr, 0, list.address()); }),
      ERR_BINARY_READ);
  EXPECT_EQ(list.get(), nullptr);
  // Fails one allocation per run. A failed run must leave the list null, and a successful one is
  // freed so that the next run starts from empty again.
  for (int64_t n = 1; n < 40; ++n) {
    int32_t status = 0;
    {
      AllocFault fault(n);
      status = ReadFromBytes(bytes, [&](FILE* f) { return ToolListReadMills(f, nullptr, 0, list.address()); });
    }
    if (status == 0) {
      ToolListFree(list.address());
      continue;
    }
    EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(list.get(), nullptr);
  }
}

// An empty list gives -1. Specific tools take part in the maximum although they are never written
// to the archive. The expected value is computed from the saw and the drill, so the test does not
// depend on which id is larger.
TEST(ToolList, MaxIdAndFree) {
  List list;
  EXPECT_EQ(ToolListGetMaxId(list.get()), -1);
  list.Add(TOOLKIND_MILL, NewMill());
  auto* saw = new CSawTool();
  list.Add(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(saw));
  list.Add(TOOLKIND_DRILL, NewDrill());
  EXPECT_EQ(ToolListGetMaxId(list.get()),
            saw->GetId() > list.Tools()[2]->drill->id ? saw->GetId() : list.Tools()[2]->drill->id);
  saw->SetId(1 << 30);
  EXPECT_EQ(ToolListGetMaxId(list.get()), 1 << 30);
  // Zeroed memory gives the node a null tool pointer. The list takes the node over, so
  // ToolListFree has to cope with it as well.
  auto* empty = static_cast<TOOLNODE_t*>(AllocZeroed(1, sizeof(TOOLNODE_t)));
  BsListAppend(empty, list.address());  // a node without a holder is passed over
  EXPECT_EQ(ToolListGetMaxId(list.get()), 1 << 30);
  EXPECT_EQ(ToolListFree(list.address()), 0);
  EXPECT_EQ(list.get(), nullptr);
}

// ---- Colour record -----------------------------------------------------------------------

TEST(ToolColor, RecordIsVersionAndThreeBytes) {
  const COLOR_t color{200, 100, 7};
  int32_t status = -1;
  const std::string bytes = BytesWritten([&](FILE* f) { return ToolColorWrite(&color, f); }, &status);
  ASSERT_EQ(status, 0);
  // The version 1 takes four bytes, low byte first, and then 200, 100 and 7 appear as c8, 64 and
  // 07. The explicit length 7 is needed because the literal contains zero bytes that would
  // otherwise end the string.
  EXPECT_EQ(bytes, std::string("\x01\x00\x00\x00\xc8\x64\x07", 7));
  COLOR_t read{};
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return ToolColorRead(&read, f); }), 0);
  EXPECT_EQ(ColorEqual(&read, &color), 1);

  struct Case {
    const char* what;
    std::string bytes;
    int32_t code;
  };
  // Only version 1 is accepted, so both neighbours fail even though their colour bytes are
  // complete. Truncated input gives a different code from a wrong version.
  const Case cases[] = {
      {"version 2", std::string("\x02\x00\x00\x00\x01\x02\x03", 7), ERR_FAILED},
      {"version 0", std::string("\x00\x00\x00\x00\x01\x02\x03", 7), ERR_FAILED},
      {"short version", std::string("\x01\x00", 2), ERR_BINARY_READ},
      {"short colour", std::string("\x01\x00\x00\x00\x01\x02", 6), ERR_BINARY_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedErrorRecorder recorder;
    // Starts with known values to show that a failed read changes nothing. In the "short colour"
    // row two of the three bytes are present, and red must still be 9.
    COLOR_t kept{9, 8, 7};
    EXPECT_EQ(ReadFromBytes(c.bytes, [&](FILE* f) { return ToolColorRead(&kept, f); }), c.code);
    EXPECT_EQ(kept.r, 9);
    EXPECT_EQ(kept.b, 7);
  }
  ScopedErrorRecorder recorder;
  EXPECT_EQ(ToolColorWrite(&color, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ToolColorRead(&read, nullptr), ERR_BAD_ARGUMENT);
  // While a memory archive is in scope a null FILE is no longer a bad argument. The call gets as
  // far as writing and reports ERR_BINARY_WRITE instead.
  ScopedMemoryArchive archive({}, 5);
  EXPECT_EQ(ToolColorWrite(&color, nullptr), ERR_BINARY_WRITE);
}

TEST(ToolColor, InitCopyAndAssign) {
  COLOR_t color{1, 2, 3};
  ToolColorInit(&color);
  EXPECT_EQ(ColorToPacked(&color), 0u);
  const COLOR_t source{4, 5, 6};
  ToolColorCopy(&color, &source);
  // Red sits in the low byte: 4 + 5 * 256 + 6 * 65536 = 394500. Three different components make
  // any swap visible.
  EXPECT_EQ(ColorToPacked(&color), 4u + 5u * 256 + 6u * 65536);
  COLOR_t other{};
  // Both functions take the destination first. The comparison is with the original source, so the
  // value must survive the copy and the assignment in turn.
  ToolColorAssign(&other, &color);
  EXPECT_EQ(ColorEqual(&other, &source), 1);
}

}  // namespace
