/*
 * Tests level-by-level roughing, clearing of flats and pocket machining by running them on a dome
 * on a plate and reading the goto points back from the toolpath. The expected cutting heights come
 * from a separate level scan with the same settings, and gouging is judged against a brute-force
 * drop height. Other tests follow the result further, into posted NC text, the drawing sink and
 * the order in which regions are written. Failed or cancelled runs are expected to leave a
 * toolpath without motion.
 */
#include "path3axisrough.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "cls.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "clsappend.h"
#include "clsoutput.h"
#include "clsquery.h"
#include "clsstats.h"
#include "draw_recorder.h"
#include "dropsurface_fixture.h"
#include "error.h"
#include "geom.h"
#include "geombuild.h"
#include "operation_fixture.h"
#include "path3axis.h"
#include "progress_monitor_fixture.h"
#include "post_fixture.h"
#include "post_host.h"
#include "proj_fixture.h"
#include "sbuff.h"
#include "scoped_env.h"
#include "scratch_dir.h"
#include "stock.h"
#include "tah.h"
#include "tahscan.h"
#include "tavoid.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "ustr.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kDome = 10;
constexpr double kPlate = 16;
constexpr double kStockTop = 12;
constexpr double kToolDiameter = 6;
// 2 * (0.01 + 0.01) = 0.04.
constexpr double kGouge = 2 * (kTol + kTol);  // a tip this far below the part gouges

MillSpec FlatSpec(double diameter) { return {MILL_FLAT, diameter, 0, 25, 60, 0, 25}; }

// A zeroed scan buffer, freed at the end of the scope.
class SBuffHolder {
 public:
  SBuffHolder() : sbuff_(static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)))) {}
  // Freed through SBuffFree rather than a plain free, so whatever a run has stored in the buffer
  // is left to the scan buffer's own release function.
  ~SBuffHolder() { (void)SBuffFree(&sbuff_); }
  // A copy would hold the same pointer and free the buffer a second time.
  SBuffHolder(const SBuffHolder&) = delete;
  SBuffHolder& operator=(const SBuffHolder&) = delete;
  SBUFF_t* get() const { return sbuff_; }

 private:
  SBUFF_t* sbuff_;
};

// A toolpath with a prologue in the identity frame and no motion yet, so a test can count the
// motion records a run adds. EXPECT stands in for ASSERT, which can't be used in a function
// returning a value.
ToolpathPtr FramedToolpath() {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* made = nullptr;
  EXPECT_EQ(ClsBuildPrologue(0, u"op", nullptr, nullptr, origin, axes, &made), 0);
  return ToolpathPtr(made);
}

struct Goto {
  POINT3_t point;
  // Derived from the colour in force at the goto, since the goto record's point doesn't say what
  // kind of move it is.
  bool cutting;
};

// Reads the circular record list once round. Each goto takes its motion kind from the latest
// colour record before it; -1 stands in until one is met.
std::vector<Goto> Gotos(const CLS_t* toolpath) {
  std::vector<Goto> out;
  int32_t code = -1;
  const CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return out;
  do {
    if (record->type == CLS_COLOR) code = ClsRecordColorCode(record);
    if (record->type == CLS_GOTO) {
      out.push_back({*static_cast<const POINT3_t*>(record->payload),
                     ClsIsCuttingKind(ClsColorToMotionKind(code)) == 1});
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  return out;
}

// Tells whether a cutting move lies at this height within 1e-9. Links and leads passing through
// the height don't count, so a level that is merely crossed isn't taken for a level that was cut.
bool CutsAt(const std::vector<Goto>& gotos, double z) {
  return std::any_of(gotos.begin(), gotos.end(),
                     [z](const Goto& g) { return g.cutting && std::fabs(g.point.z - z) < 1e-9; });
}

// A closed block from z 0 to the stock top: the material the roughing starts from.
std::vector<std::vector<Triangle>> StockBlock() {
  return {FlatTriangles(2, kPlate, kStockTop), FlatTriangles(2, kPlate, 0)};
}

// A dome on a plate in a stock box, a flat end mill, step-down 2.
class Roughing : public ::testing::Test {
 protected:
  void SetUp() override {
    cut_.insideTolerance = kTol;
    cut_.outsideTolerance = kTol;
    cut_.stepType = ZKTAX_STEPDIST;
    cut_.stepDistance = 3;
    cut_.stepdownType = ZKTAX_STEPDOWNDIST;
    cut_.stepdownDistance = 2;
    // Makes the level scan report flat levels too, which the tests rely on to find the plate.
    cut_.flatLevelsOn = 1;
    clearance_.mode = 1;
    clearance_.partOffset = 2.0;
    // The three clearances differ so that the test of the resulting engage settings can tell which
    // one was used: the entry clearance is below the level clearance and the exit clearance above
    // it.
    engage_.levelClearance = 1.5;
    engage_.entryClearance = 0.5;
    engage_.exitClearance = 2.5;
    // Nonzero starting types: a run that gets as far as machining sets both to 0, while a refused
    // run must leave them as they are.
    engage_.engageType = 3;
    engage_.retractType = 2;
    stock_.type = STOCK_BOX;
    stock_.box = {-kPlate, -kPlate, 0.0, kPlate, kPlate, kStockTop};
    const POINT3_t none{0, 0, 0};
    ASSERT_EQ(GeomCreateBoxStock(&stock_.box, &none, OwnedOut(stockShape_)), 0);
    stock_.shape = stockShape_.get();
  }

  // Roughs the part out of the block with the fixture's settings. Without curves the regions come
  // from the part's own context and scan buffer; with them, the caller's list bounds the work.
  int32_t RunHorizontal(CProgressMonitor* monitor, CLS_t* toolpath, TRACELISTNODE_t** curves = nullptr) {
    return Path3AxisHorizontalRoughing(monitor, 0, part_.Context()->tool, &stock_, 0.5, part_.Context(),
                                       partSbuff_.get(), block_.Context(), blockSbuff_.get(), &cut_, &engage_,
                                       &clearance_, curves, toolpath);
  }

  // Every position keeps the tool off the part: its tip lies no lower than
  // the brute-force drop-cutter height, the gouge allowance taken both down
  // and sideways (a wall met within it sideways would count in full).
  void ExpectNoGouge(const CLS_t* toolpath) {
    const MILLTOOL_t& tool = *gougeTool_;
    for (const Goto& g : Gotos(toolpath)) {
      // Over the top of the dome, at z 10, a tip may go down to 9.96 before it fails.
      EXPECT_GE(g.point.z, reference_.BruteDrop(tool, g.point.x, g.point.y) - kGouge)
          << g.point.x << " " << g.point.y << " " << g.point.z;
    }
  }

  // The main and flat level heights the level scan gives for these settings.
  void ScanLevels(std::vector<double>* main, std::vector<double>* flats) {
    ZLEVEL_t* levels = nullptr;
    ZLEVEL_t* flatLevels = nullptr;
    // Uses the same step-down settings, contexts and tool as the roughing, so the heights can be
    // compared with the toolpath's almost exactly.
    ASSERT_EQ(TahScanLevels(nullptr, kTol, &cut_, block_.Context()->part, part_.Context()->part,
                            part_.Context()->tool, part_.Context()->stockAllowance, &levels, nullptr, &flatLevels),
              0);
    for (ZLEVEL_t* list : {levels, flatLevels}) {
      // The list being walked decides which of the caller's vectors receives the heights.
      std::vector<double>* out = list == levels ? main : flats;
      ZLEVEL_t* level = list;
      while (level != nullptr) {
        out->push_back(level->z);
        // The level list is circular; reaching its head again ends the walk. An empty list is null
        // and skips the loop.
        level = level->next == list ? nullptr : level->next;
      }
    }
    TahLevelListFree(&levels);
    TahLevelListFree(&flatLevels);
  }

  // Horizontal roughing succeeds, cuts at every main level (the last one,
  // at the plate, may hold nothing), clears the plate at the flat level
  // lowered by the drop, and gouges nowhere.
  void ExpectRoughed(CLS_t* toolpath) {
    std::vector<double> main;
    std::vector<double> flats;
    ScanLevels(&main, &flats);
    // Guards the loop below, which would otherwise pass without checking anything if the scan
    // found one level or none.
    ASSERT_GE(main.size(), 5u);
    const std::vector<Goto> gotos = Gotos(toolpath);
    for (size_t i = 0; i + 1 < main.size(); ++i) EXPECT_TRUE(CutsAt(gotos, main[i])) << main[i];
    ASSERT_FALSE(flats.empty());
    // The last flat is the plate. Its cut lies PATH3AXIS_FLAT_DROP lower than the scanned height,
    // so searching for the scanned height itself would miss it.
    EXPECT_TRUE(CutsAt(gotos, flats.back() - PATH3AXIS_FLAT_DROP)) << flats.back();
    ExpectNoGouge(toolpath);
  }

  // Declared ahead of part_ and reference_, which read it while they are being constructed.
  std::vector<std::vector<Triangle>> meshes_ = HemisphereOnPlate(kDome, 32, 8, kPlate);
  ScanRig part_{meshes_, FlatSpec(kToolDiameter), kTol};
  ScanRig block_{StockBlock(), FlatSpec(kToolDiameter), kTol};
  SBuffHolder partSbuff_;
  SBuffHolder blockSbuff_;
  DropPart reference_{meshes_};
  // Diameter 6 - 0.08 = 5.92, which gives the sideways part of the gouge allowance.
  MillHolder gougeTool_{FlatSpec(kToolDiameter - 2 * kGouge)};
  CUTPARAMS_t cut_{};
  ENGRETPARAMS_t engage_{};
  CLEARANCEPARAMS_t clearance_{};
  STOCK_t stock_{};
  GeomPtr stockShape_;
};


TEST(Path3AxisRoughSettings, TheEnvironmentChoosesTheFlatCore) {
  struct Case {
    const char* value;
    int32_t alternative;
  };
  // A leading 1 selects the alternative core, whatever follows it, so 10 counts as well as 1. In
  // 01 the 1 comes second and does not count, and an unset variable keeps the standard core.
  const Case cases[] = {{"10", 1}, {"1", 1}, {"01", 0}, {"", 0}, {"2", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    ScopedEnv env("TOLVANEX_CLEARFLATS_2014", c.value);
    EXPECT_EQ(Path3AxisUseAltClearFlats(), c.alternative) << (c.value != nullptr ? c.value : "unset");
  }
}

TEST(Path3AxisRoughSettings, EntryTypesThatMakeEntries) {
  ENGRETPARAMS_t engage{};
  // The range runs past the accepted types at both ends, so negative and too large values are
  // shown to fall back to 0 like the gaps between 2, 7 and 8.
  for (int32_t type = -1; type <= 9; ++type) {
    engage.pocketEntryType = type;
    const int32_t expected = type == 2 || type == 7 || type == 8 ? type : 0;
    EXPECT_EQ(Path3AxisRoughEntryType(&engage), expected) << type;
  }
  EXPECT_EQ(Path3AxisRoughEntryType(nullptr), 0);
}

TEST(Path3AxisFlatsStepover, DistanceOrPercentOfTheDiameter) {
  MillHolder flat(FlatSpec(10));
  MillHolder tapered({MILL_FLAT, 10, 1, 25, 60, 10, 25});
  struct Case {
    const MILLTOOL_t* tool;
    int32_t type;
    double distance;
    double percent;
    int32_t code;
    double stepover;
  };
  // The percentage of a tapered tool is taken from the diameter at its taper base less the offset
  // allowance. Half of that diameter, the 50 percent row, is this radius.
  const double taperedRadius = tapered->taperBaseRadius - tapered->offsetAllowance;
  // Type 1 reads the distance and type 2 the percentage: 40 percent of diameter 10 gives 4. The
  // rows that set the other field as well, or instead, show that it isn't used as a fallback.
  const Case cases[] = {
      {flat.get(), 1, 2.5, 0, 0, 2.5},
      {flat.get(), 2, 0, 40, 0, 4},
      {tapered.get(), 2, 0, 50, 0, taperedRadius},
      {flat.get(), 1, 0, 40, PATH3AXIS_ERR_STEPOVER, -1},   // the chosen setting is 0
      {flat.get(), 2, 3, 0, PATH3AXIS_ERR_STEPOVER, -1},
      {flat.get(), 0, 3, 40, PATH3AXIS_ERR_STEPOVER, -1},   // neither distance nor percent
      {flat.get(), 3, 3, 40, PATH3AXIS_ERR_STEPOVER, -1},
      {flat.get(), 1, 5e-7, 0, PATH3AXIS_ERR_STEPOVER, 5e-7},  // written, then refused
  };
  for (const Case& c : cases) {
    CUTPARAMS_t cut{};
    cut.flatsStepType = c.type;
    cut.flatsStepDistance = c.distance;
    cut.flatsStepPercent = c.percent;
    // A value no valid setting produces, so rows expecting -1 prove that the output was left
    // untouched.
    double stepover = -1;
    EXPECT_EQ(Path3AxisFlatsStepover(&cut, c.tool, nullptr, 1, &stepover), c.code) << c.type << " " << c.distance;
    EXPECT_DOUBLE_EQ(stepover, c.stepover) << c.type << " " << c.distance;
  }
  CUTPARAMS_t cut{};
  double stepover = 0;
  EXPECT_EQ(Path3AxisFlatsStepover(nullptr, flat.get(), nullptr, 1, &stepover), ERR_BAD_ARGUMENT);
  // The step type is 0 here, which would be a stepover error, yet a missing tool is reported as a
  // bad argument: the pointers are checked first.
  EXPECT_EQ(Path3AxisFlatsStepover(&cut, nullptr, nullptr, 1, &stepover), ERR_BAD_ARGUMENT);
}

TEST_F(Roughing, HorizontalRoughingCutsEveryLevelAndThePlate) {
  // Unsets the variable for this test, so a value in the caller's environment can't switch to the
  // alternative flat core.
  ScopedEnv standard("TOLVANEX_CLEARFLATS_2014", nullptr);
  ToolpathPtr toolpath = FramedToolpath();
  ASSERT_EQ(RunHorizontal(nullptr, toolpath.get()), 0);
  ExpectRoughed(toolpath.get());
  // The links and leads were made straight, with stretches of at least the level clearance.
  EXPECT_EQ(engage_.engageType, 0);
  EXPECT_EQ(engage_.retractType, 0);
  EXPECT_EQ(engage_.engageClearanceOn, 1);
  EXPECT_EQ(engage_.retractLiftOn, 1);
  // The larger of the entry clearance 0.5 and the level clearance 1.5. The lift below is the
  // larger of the exit clearance 2.5 and the same 1.5.
  EXPECT_DOUBLE_EQ(engage_.engageClearance, 1.5);
  EXPECT_DOUBLE_EQ(engage_.engageClearanceCopy, 1.5);
  EXPECT_DOUBLE_EQ(engage_.retractLift, 2.5);
  EXPECT_DOUBLE_EQ(engage_.retractLiftCopy, 2.5);
}

// Every pocket pattern, with the entries, horizontal engages, link
// rounding and flats settings that go with it, roughs every level without
// gouging; the alternative flat core too. One test per row: a row takes
// many seconds under the sanitizers.
struct PatternCase {
  int32_t pattern;
  int32_t entryType;
  int32_t horizontalEngage;
  int32_t roundLinks;
  int32_t flatsSeparately;
  int32_t flatsPattern;
  // Value given to the environment variable that picks the flat core; null leaves it unset.
  const char* flatCore;
};

const PatternCase kPatternCases[] = {
    {0, 7, 6, 0, 0, 0, nullptr}, {1, 8, 6, 1, 1, 1, nullptr}, {1, 2, 0, 0, 0, 0, "10"},
    {2, 0, 0, 1, 1, 0, nullptr}, {3, 7, 0, 0, 0, 0, nullptr}, {4, 8, 0, 0, 1, 5, nullptr},
    {5, 2, 0, 0, 0, 3, nullptr},
};

// Adding the parameter interface to the fixture gives each row a newly built part, block and
// settings, so nothing a run writes back reaches the next row.
class RoughingPattern : public Roughing, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(RoughingPattern, RoughsEveryLevelWithoutGouging) {
  const PatternCase& c = GetParam();
  ScopedEnv core("TOLVANEX_CLEARFLATS_2014", c.flatCore);
  cut_.patternKind = c.pattern;
  cut_.roundLinks = c.roundLinks;
  cut_.flatsSeparately = c.flatsSeparately;
  cut_.flatsPattern = c.flatsPattern;
  cut_.flatsStepType = ZKTAX_STEPDIST;
  cut_.flatsStepDistance = 2;
  // Drops the clearances and types from SetUp, so a row runs with nothing but the entry and engage
  // values set below.
  engage_ = ENGRETPARAMS_t{};
  engage_.pocketEntryType = c.entryType;
  engage_.entryDepth = 1;
  engage_.entryLength = 2;
  engage_.rampAngle = 10;
  engage_.entryRadius = 1.5;
  engage_.horizontalEngageType = c.horizontalEngage;
  engage_.horizontalEngageDistance = 2;
  // Off the dome's axis and with three different coordinates, so a pass that wrote to the caller's
  // centre or mixed up its coordinates would show in the checks at the end.
  cut_.patternCentre = POINT3_t{1, 2, 3};
  ToolpathPtr toolpath = FramedToolpath();
  ASSERT_EQ(RunHorizontal(nullptr, toolpath.get()), 0);
  ExpectRoughed(toolpath.get());
  // The spiral and radial passes work on a copy of the centre.
  EXPECT_EQ(cut_.patternCentre.x, 1);
  EXPECT_EQ(cut_.patternCentre.y, 2);
  EXPECT_EQ(cut_.patternCentre.z, 3);
}

INSTANTIATE_TEST_SUITE_P(Patterns, RoughingPattern, ::testing::ValuesIn(kPatternCases),
                         [](const ::testing::TestParamInfo<PatternCase>& info) {
                           // Builds names such as Pattern1Entry2AlternativeFlats. gtest needs them
                           // unique within the suite and made of letters, digits and underscores;
                           // pattern and entry type together already separate the rows.
                           return "Pattern" + std::to_string(info.param.pattern) + "Entry" +
                                  std::to_string(info.param.entryType) +
                                  (info.param.flatCore != nullptr ? "AlternativeFlats" : "");
                         });

TEST_F(Roughing, HorizontalRoughingRefusesWhatItCannotUse) {
  TraceListPtr square(TraceListFromTraces({TraceFromPoints({{-8, -8, 0}, {8, -8, 0}, {8, 8, 0}, {-8, 8, 0},
                                                            {-8, -8, 0}})}));
  // A plain alias whose address can be passed as the caller's list head; square remains the owner.
  TRACELISTNODE_t* curves = square.get();
  MACHCTX_t* part = part_.Context();
  SBUFF_t* sbuff = partSbuff_.get();
  MACHCTX_t* block = block_.Context();
  SBUFF_t* blockSbuff = blockSbuff_.get();
  struct Case {
    const char* name;
    MACHCTX_t* context;
    SBUFF_t* sbuff;
    MACHCTX_t* second;
    SBUFF_t* secondSbuff;
    TRACELISTNODE_t** curves;
    double tolerance;
    int32_t expected;
  };
  // A missing part context gives two different errors. With curves supplied it is a bad argument;
  // without them there is nothing to take regions from. The tolerance row also lacks the context,
  // yet expects ERR_TOO_SMALL, so the tolerance is checked before the region source.
  const Case cases[] = {
      {"no second scan buffer", part, sbuff, block, nullptr, nullptr, kTol, ERR_BAD_ARGUMENT},
      {"no second context", part, sbuff, nullptr, blockSbuff, nullptr, kTol, ERR_BAD_ARGUMENT},
      {"curves without part context", nullptr, sbuff, block, blockSbuff, &curves, kTol, ERR_BAD_ARGUMENT},
      {"no part context", nullptr, sbuff, block, blockSbuff, nullptr, kTol, PATH3AXIS_ERR_NO_REGION_SOURCE},
      {"no scan buffer", part, nullptr, block, blockSbuff, nullptr, kTol, PATH3AXIS_ERR_NO_REGION_SOURCE},
      {"tolerance", nullptr, sbuff, block, blockSbuff, nullptr, 1e-7, ERR_TOO_SMALL},
  };
  for (const Case& c : cases) {
    cut_.insideTolerance = c.tolerance;
    cut_.outsideTolerance = c.tolerance;
    ToolpathPtr toolpath = FramedToolpath();
    const POINT3_t p{0, 0, 0};
    const POINT3_t axis{0, 0, 1};
    // One motion record goes in beforehand, so the count of zero after the call shows that a
    // refused run empties the toolpath, not just that it added nothing.
    ASSERT_EQ(ClsAppendGoto(&p, &axis, toolpath.get()), 0);
    // The tool comes from the fixture's part rather than from the row, whose context may be null.
    EXPECT_EQ(Path3AxisHorizontalRoughing(nullptr, 0, part->tool, &stock_, 0.5, c.context, c.sbuff, c.second,
                                          c.secondSbuff, &cut_, &engage_, &clearance_, c.curves, toolpath.get()),
              c.expected)
        << c.name;
    EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0) << c.name;
    EXPECT_EQ(engage_.engageType, 3) << c.name;
  }
  // No refused call may replace or advance the caller's list head.
  EXPECT_EQ(curves, square.get());
}

// Avoid curves covering the whole region leave nothing to machine; the
// caller's list keeps its curves.
TEST_F(Roughing, RegionCurvesLimitTheRoughing) {
  // A closed loop over the left half, from x = -14 to x = 0.
  TraceListPtr curves(TraceListFromTraces({TraceFromPoints({{-14, -14, 0}, {0, -14, 0}, {0, 14, 0}, {-14, 14, 0},
                                                            {-14, -14, 0}})}));
  TRACELISTNODE_t* list = curves.get();
  ToolpathPtr toolpath = FramedToolpath();
  ASSERT_EQ(RunHorizontal(nullptr, toolpath.get(), &list), 0);
  const std::vector<Goto> gotos = Gotos(toolpath.get());
  ASSERT_FALSE(gotos.empty());
  for (const Goto& g : gotos) {
    // Links and leads may run outside the curve, so just the cutting moves are held to its right
    // edge at x = 0.
    if (g.cutting) {
      EXPECT_LE(g.point.x, 0.01) << g.point.x << " " << g.point.y << " " << g.point.z;
    }
  }
  ExpectNoGouge(toolpath.get());

  // Turns the same curves from a boundary to machine inside into areas to keep out of.
  TaAvoidMarkList(list);
  // Replaces the toolpath of the first run, so the count below belongs to the second run alone.
  toolpath = FramedToolpath();
  EXPECT_EQ(RunHorizontal(nullptr, toolpath.get(), &list), -79);
  EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0);
  EXPECT_EQ(list, curves.get());
}

TEST_F(Roughing, CancelLeavesAnEmptyToolpath) {
  // A larger step-down means fewer levels and a shorter test, which matters as the roughing runs
  // four times.
  cut_.stepdownDistance = 4;
  // The first run is allowed to finish; it just counts how often the roughing asks whether to
  // cancel.
  FakeProgressMonitor counting;
  {
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(RunHorizontal(&counting, toolpath.get()), 0);
  }
  const int32_t polls = counting.CancelQueries();
  // With at least four polls, 1, polls / 2 and polls are three different moments: the first poll,
  // one in the middle and the last of a complete run.
  ASSERT_GT(polls, 3);
  for (int32_t from : {1, polls / 2, polls}) {
    FakeProgressMonitor monitor(from);
    ToolpathPtr toolpath = FramedToolpath();
    EXPECT_EQ(RunHorizontal(&monitor, toolpath.get()), ERR_CANCELLED) << from;
    // Even a cancel at the final poll, when passes have been computed, must leave no partial
    // motion behind.
    EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0) << from;
  }
}

TEST_F(Roughing, ClearFlatsClearsThePlateOnly) {
  // The cast gives both list elements the type const char*; a bare nullptr next to a string
  // literal would leave the list's element type impossible to deduce.
  for (const char* core : {static_cast<const char*>(nullptr), "1"}) {
    ScopedEnv env("TOLVANEX_CLEARFLATS_2014", core);
    std::vector<double> main;
    std::vector<double> flats;
    ScanLevels(&main, &flats);
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(Path3AxisClearFlats(nullptr, part_.Context()->tool, &stock_, 0.5, part_.Context(), partSbuff_.get(),
                                  &cut_, &engage_, &clearance_, nullptr, toolpath.get()),
              0);
    const std::vector<Goto> gotos = Gotos(toolpath.get());
    ASSERT_FALSE(flats.empty());
    EXPECT_TRUE(CutsAt(gotos, flats.back() - PATH3AXIS_FLAT_DROP));
    for (const Goto& g : gotos) {
      if (g.cutting) {
        // The dome and the stock levels lie higher than this, so a cut at 0.5 or above would mean
        // that more than the plate was machined.
        EXPECT_LT(g.point.z, 0.5) << g.point.z;
      }
    }
    ExpectNoGouge(toolpath.get());
    EXPECT_EQ(engage_.engageType, 0);
  }
}

TEST(Path3AxisClearFlats, APartWithoutFlatsLeavesNothing) {
  std::vector<Triangle> sides = PyramidTriangles(10, 8);
  // The base is a horizontal face and would count as a flat if it stayed.
  sides.resize(4);  // the four sloping faces, no base
  ScanRig rig({sides}, FlatSpec(kToolDiameter), kTol);
  SBuffHolder sbuff;
  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stepType = ZKTAX_STEPDIST;
  cut.stepDistance = 3;
  cut.stepdownType = ZKTAX_STEPDOWNDIST;
  cut.stepdownDistance = 2;
  // Flat levels are switched on, so the error expected below comes from the shape of the part and
  // not from the setting.
  cut.flatLevelsOn = 1;
  ENGRETPARAMS_t engage{};
  CLEARANCEPARAMS_t clearance{};
  STOCK_t stock{};
  stock.box = {-10, -10, 0, 10, 10, 8};
  ToolpathPtr toolpath = FramedToolpath();
  EXPECT_EQ(Path3AxisClearFlats(nullptr, rig.Context()->tool, &stock, 0.5, rig.Context(), sbuff.get(), &cut, &engage,
                                &clearance, nullptr, toolpath.get()),
            PATH3AXIS_ERR_NO_FLATS);
  EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0);
}

TEST_F(Roughing, PocketMachineDropsItsPassesThroughTheLevels) {
  cut_.multipleStepdownOn = 1;
  cut_.stepdownDistance = 4;
  struct Case {
    int32_t pattern;
    int32_t stepType;
    bool passes;
    int32_t code;  // when no pass is made
  };
  // Patterns 0, 1 and 4 yield passes here; 2 and 5 fail with a code the test leaves open, marked
  // by 0. The last row repeats pattern 0 with a step count, which is refused with a particular
  // code.
  const Case cases[] = {{0, ZKTAX_STEPDIST, true, 0},  {1, ZKTAX_STEPDIST, true, 0},
                        {4, ZKTAX_STEPDIST, true, 0},  {2, ZKTAX_STEPDIST, false, 0},
                        {5, ZKTAX_STEPDIST, false, 0}, {0, ZKTAX_STEPNUM, false, PATH3AXIS_ERR_STEPOVER}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    cut_.patternKind = c.pattern;
    cut_.stepType = c.stepType;
    // Set for all rows, so the row with ZKTAX_STEPNUM is refused for its type and not for a count
    // of zero.
    cut_.stepCount = 5;
    // Built anew for each row, so a row doesn't depend on what the previous call did to its list.
    TraceListPtr curves(TraceListFromTraces({TraceFromPoints({{-14, -14, 0}, {14, -14, 0}, {14, 14, 0},
                                                              {-14, 14, 0}, {-14, -14, 0}})}));
    TRACELISTNODE_t* list = curves.get();
    ToolpathPtr toolpath = FramedToolpath();
    const int32_t code = Path3AxisPocketMachine(nullptr, &stock_, part_.Context(), nullptr, &cut_, &engage_,
                                                &clearance_, &list, toolpath.get());
    if (!c.passes) {
      EXPECT_NE(code, 0);
      if (c.code != 0) {
        EXPECT_EQ(code, c.code);
      }
      EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0);
      continue;
    }
    ASSERT_EQ(code, 0);
    const std::vector<Goto> gotos = Gotos(toolpath.get());
    // Passes over the dome's top are cut in the top band, above 6.
    EXPECT_TRUE(std::any_of(gotos.begin(), gotos.end(), [](const Goto& g) { return g.cutting && g.point.z > 6; }));
    // Together with the check above, this shows that the passes were cut both high on the dome and
    // close to the plate.
    EXPECT_TRUE(std::any_of(gotos.begin(), gotos.end(), [](const Goto& g) { return g.cutting && g.point.z < 1; }));
    ExpectNoGouge(toolpath.get());
  }
  ToolpathPtr toolpath = FramedToolpath();
  // The address passed is valid but the list is empty, and pocket machining has no other source
  // for its region.
  TRACELISTNODE_t* none = nullptr;
  EXPECT_EQ(Path3AxisPocketMachine(nullptr, &stock_, part_.Context(), nullptr, &cut_, &engage_, &clearance_, &none,
                                   toolpath.get()),
            ERR_BAD_ARGUMENT);
}

// The Z words of the NC text.
std::vector<double> NcHeights(const std::string& nc) {
  std::vector<double> heights;
  for (size_t i = 0; i < nc.size(); ++i) {
    if (nc[i] != 'Z' || i + 1 >= nc.size()) continue;
    const char next = nc[i + 1];
    // isdigit is undefined for negative values, which a plain char can hold, hence the cast.
    if (!(std::isdigit(static_cast<unsigned char>(next)) || next == '-' || next == '.')) continue;
    heights.push_back(std::strtod(nc.c_str() + i + 1, nullptr));
  }
  return heights;
}

// The roughing toolpath written as CL text and posted: no error, no NaN, a
// Z word at every level the roughing cut.
TEST_F(Roughing, PostedThroughADefinition) {
  ToolPtr mill = MakeMillTool({.diameter = kToolDiameter, .fluteLength = 25, .overallLength = 60, .number = 1});
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* made = nullptr;
  ASSERT_EQ(ClsBuildPrologue(1, u"ROUGH", u"T1", mill.get(), origin, axes, &made), 0);
  ToolpathPtr toolpath(made);
  // The prologue above names the operation and tool, so roughing appends its motion to a toolpath
  // that is ready to be written out as CL text.
  ASSERT_EQ(RunHorizontal(nullptr, toolpath.get()), 0);
  std::vector<double> main;
  std::vector<double> flats;
  ScanLevels(&main, &flats);

  MopPtr op = MakeOperation(102, u"ROUGH", true, false);
  op->tool = mill.get();
  op->feeds->cutFeed = 400;
  op->feeds->plungeFeed = 150;
  op->feeds->approachFeed = 300;
  op->feeds->engageFeed = 200;
  op->feeds->retractFeed = 500;
  op->feeds->departFeed = 500;
  op->feeds->transferFeed = 2000;
  op->feeds->transferAtRapid = 1;
  op->feeds->spindleSpeed = 2000;
  // Hands the toolpath to the operation; from here on the local pointer is empty and must not be
  // used.
  op->toolpath = toolpath.release();
  PostPlainEnvironment environment;
  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("op.cl").c_str(), u"w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
  // Closing flushes the buffered text, which has to be on disk before the post reads the file.
  std::fclose(file);
  PostHostJob post;
  const std::string definition = PostDataFile("e2e/ngc.spm");
  // Widens the path one char at a time, which is right for ASCII paths.
  post.definition = std::u16string(definition.begin(), definition.end());
  post.clFiles = {dir.WideFile("op.cl")};
  post.nc = dir.WideFile("op.nc");
  PostHostResult result;
  ASSERT_EQ(PostHostRun(post, &result), 0);
  EXPECT_EQ(result.finished, 0);
  const std::string nc = ReadBytes(dir.File("op.nc"));
  std::string lower = nc;
  // Lower-casing lets one search find NaN in any spelling.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(lower.find("nan"), std::string::npos);
  const std::vector<double> heights = NcHeights(nc);
  // Leaves out the last main level, which may hold nothing to cut, and adds the plate's lowered
  // flat level instead. Both vectors must be non-empty for this.
  std::vector<double> cut(main.begin(), main.end() - 1);
  cut.push_back(flats.back() - PATH3AXIS_FLAT_DROP);
  for (double z : cut) {
    // A height rounded to three decimals is off by at most half of 0.001, which is 5e-4; the 1e-9
    // covers floating-point error in the comparison.
    EXPECT_TRUE(std::any_of(heights.begin(), heights.end(), [z](double h) { return std::fabs(h - z) <= 5e-4 + 1e-9; }))
        << z;
  }
}

// Takes the triangles by value, so the caller's list stays where it was and the moved copy is
// returned.
std::vector<Triangle> Shifted(std::vector<Triangle> triangles, double dx) {
  for (Triangle& t : triangles) {
    for (POINT3_t& p : t) p.x += dx;
  }
  return triangles;
}

// Two slabs of stock over a plate: every level has a left and a right
// region. Level order writes both regions of a level before the next level;
// depth first writes one slab's levels all the way down before the other's.
TEST(Path3AxisRoughLevels, RegionOrderLevelByLevelOrDepthFirst) {
  // The part is just the plate, and the tool is 2 across, thin enough to work on the slabs at x =
  // -8 and x = 8 as separate regions.
  ScanRig part({FlatTriangles(2, 16, 0)}, FlatSpec(2), kTol);
  ScanRig slabs({Shifted(FlatTriangles(2, 5, kStockTop), -8), Shifted(FlatTriangles(2, 5, kStockTop), 8),
                 FlatTriangles(2, 16, 0)},
                FlatSpec(2), kTol);
  SBuffHolder partSbuff;
  SBuffHolder slabSbuff;
  STOCK_t stock{};
  stock.box = {-16, -16, 0, 16, 16, kStockTop};
  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stepType = ZKTAX_STEPDIST;
  cut.stepDistance = 1.5;
  cut.stepdownType = ZKTAX_STEPDOWNDIST;
  cut.stepdownDistance = 3;
  ENGRETPARAMS_t engage{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 2;
  clearance.stockOffset = 2;
  for (const int32_t order : {0, 1}) {
    SCOPED_TRACE(order);
    cut.regionOrder = order;
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(Path3AxisHorizontalRoughing(nullptr, 0, part.Context()->tool, &stock, 0.5, part.Context(),
                                          partSbuff.get(), slabs.Context(), slabSbuff.get(), &cut, &engage,
                                          &clearance, nullptr, toolpath.get()),
              0);
    // The regions in writing order, as (side, level height).
    std::vector<std::pair<int32_t, double>> regions;
    for (const Goto& g : Gotos(toolpath.get())) {
      // Skips the level at the plate, where cuts need not stay apart as left and right.
      if (!g.cutting || g.point.z < 0.5) continue;
      const std::pair<int32_t, double> region{g.point.x < 0 ? -1 : 1, g.point.z};
      // Runs of cutting moves with the same side and height collapse into one entry, so the vector
      // holds one entry for each visit to a region.
      if (regions.empty() || regions.back() != region) regions.push_back(region);
    }
    // Two sides on at least three levels.
    ASSERT_GE(regions.size(), 6u);
    int32_t sideChanges = 0;
    bool heightsFallOnly = true;
    for (size_t i = 1; i < regions.size(); ++i) {
      if (regions[i].first != regions[i - 1].first) ++sideChanges;
      if (regions[i].second > regions[i - 1].second + 1e-9) heightsFallOnly = false;
    }
    if (order == 0) {
      EXPECT_TRUE(heightsFallOnly);
      // Six entries have five steps between them, so with three levels the side must change at
      // every step: left, right, left, right and so on, or the reverse.
      EXPECT_GE(sideChanges, 5);
    } else {
      // Going to the second slab means climbing back to its top level, so the heights must rise
      // once, and that is also the one change of side.
      EXPECT_FALSE(heightsFallOnly);
      EXPECT_EQ(sideChanges, 1);
    }
  }
}

TEST(Path3AxisRoughCores, RefuseWhatTheyCannotUse) {
  ScanRig rig({FlatTriangles(2, 16, 0)}, FlatSpec(6), kTol);
  CUTPARAMS_t cut{};
  cut.stepType = ZKTAX_STEPDIST;
  cut.stepDistance = 2;
  ENGRETPARAMS_t engage{};
  STOCK_t stock{};
  stock.box = {-16, -16, 0, 16, 16, 12};
  TracePtr loop(TraceFromPoints({{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}, {-5, -5, 0}}));
  TRACENEST_t* made = nullptr;
  // The node refers to the loop's trace, which the test goes on owning.
  ASSERT_EQ(TraceNestCreate(loop.get(), &made), 0);
  TRACENEST_t* region = made;
  PROJECTOR_t* projector = rig.Projector();
  ARRAY_t* positions = rig.Positions();
  EXPECT_EQ(Path3AxisRoughRegion(nullptr, 0, 0, 0, 20, &cut, &engage, &stock, projector, positions, nullptr, nullptr,
                                 nullptr),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(Path3AxisRoughRegion(nullptr, 0, 0, 0, 20, &cut, &engage, &stock, nullptr, positions, nullptr, nullptr,
                                 region),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(Path3AxisRoughRegion(nullptr, 0, 0, 0, 20, &cut, &engage, &stock, projector, nullptr, nullptr, nullptr,
                                 region),
            ERR_BAD_ARGUMENT);
  // Detaches the trace before the release, since loop frees it at the end of the test.
  region->trace = nullptr;
  (void)TraceNestListRelease(&region);

  ZLEVEL_t* noLevels = nullptr;
  ToolpathPtr toolpath = FramedToolpath();
  // An empty level list has an error code of its own, unlike the missing pointers above.
  EXPECT_EQ(Path3AxisRoughLevels(nullptr, nullptr, 0, 0.5, &cut, &engage, &stock, nullptr, nullptr, rig.Context(),
                                 nullptr, 20, nullptr, &noLevels, toolpath.get()),
            ERR_NULL_OBJECT);
  const POINT3_t p{0, 0, 0};
  const POINT3_t axis{0, 0, 1};
  // Put in after the previous call, so the final count of zero shows that the refused flat
  // clearing removed it.
  ASSERT_EQ(ClsAppendGoto(&p, &axis, toolpath.get()), 0);
  EXPECT_EQ(Path3AxisClearFlatLevels(nullptr, nullptr, 1, 1, 0.5, &cut, &engage, &stock, nullptr, nullptr, 20, nullptr,
                                     toolpath.get()),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0);
}

// The passes of a region and of the regions inside its islands go to the
// drawing sink in colour 7; the island's own loop does not.
TEST(Path3AxisDrawNestPasses, DrawsThePassesOfRegionsInsideIslands) {
  TracePtr outer(TraceFromPoints({{-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}, {-20, -20, 0}}));
  TracePtr island(TraceFromPoints({{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}, {-10, -10, 0}}));
  TracePtr inner(TraceFromPoints({{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}, {-5, -5, 0}}));
  TRACENEST_t* region = nullptr;
  TRACENEST_t* islandNode = nullptr;
  TRACENEST_t* innerNode = nullptr;
  ASSERT_EQ(TraceNestCreate(outer.get(), &region), 0);
  ASSERT_EQ(TraceNestCreate(island.get(), &islandNode), 0);
  ASSERT_EQ(TraceNestCreate(inner.get(), &innerNode), 0);
  // Nests the three loops: the island is a child of the region, and the inner region a child of
  // the island. Reaching the inner passes therefore means going down through a node that is not
  // itself drawn.
  ASSERT_EQ(BsListAppend(islandNode, &region->children), 0);
  ASSERT_EQ(BsListAppend(innerNode, &islandNode->children), 0);
  // The x values mark the source: 15 belongs to the outer region's pass and 1 to the inner one's.
  for (const auto& [node, x] : {std::pair{region, 15.0}, std::pair{innerNode, 1.0}}) {
    TRACELISTNODE_t* pass = nullptr;
    ASSERT_EQ(TraceListNodeCreate(TraceFromPoints({{x, 0, 0}, {x, 2, 0}}), &pass), 0);
    ASSERT_EQ(TraceGroupListAppend(&pass, &node->passGroups), 0);
  }
  std::vector<double> drawnX;
  {
    // The sink records just within this block, so the coordinates are copied out before it ends.
    ScopedRecordingSink sink;
    EXPECT_EQ(Path3AxisDrawNestPasses(region), 0);
    for (const DrawRecord& r : sink.Records()) {
      EXPECT_EQ(r.color, 7);
      for (const POINT3_t& p : r.points) drawnX.push_back(p.x);
    }
  }
  EXPECT_TRUE(std::find(drawnX.begin(), drawnX.end(), 15.0) != drawnX.end());
  EXPECT_TRUE(std::find(drawnX.begin(), drawnX.end(), 1.0) != drawnX.end());
  // The island's corners lie at x = -10 and neither pass does, so finding it would mean that the
  // island's loop was drawn.
  EXPECT_TRUE(std::find(drawnX.begin(), drawnX.end(), -10.0) == drawnX.end());
  EXPECT_EQ(Path3AxisDrawNestPasses(nullptr), 0);
  // The three traces belong to outer, island and inner, so they are detached before the nodes go.
  // Releasing the top region is enough, as the other two nodes hang below it.
  region->trace = nullptr;
  islandNode->trace = nullptr;
  innerNode->trace = nullptr;
  (void)TraceNestListRelease(&region);
}

}  // namespace
