/*
 * Runs the contact boundary driver on a block with a pocket and judges the returned bands by
 * geometry: the expected floor boundary is sampled, and nearly all samples must lie in or next to
 * a band. The fixture holds a log file, a scan rig and the cut parameters; a test adjusts the
 * parameters, calls Run and takes over the returned list before checking it. Refusals and
 * cancelling are checked through return codes, the output pointer and the log. The last test runs
 * no scan and compares field offsets with those the slot search yields.
 */
#include "path3axiscontact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "contact_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "log.h"
#include "progress_monitor_fixture.h"
#include "proj_fixture.h"
#include "region_fixture.h"
#include "scratch_dir.h"
#include "tafscan.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "vec3.h"

namespace {

constexpr double kTol = 0.01;

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches would count
  // separately.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool InsideXY(const POINT3_t& p, const std::vector<POINT3_t>& loop) {
  bool inside = false;
  // Even-odd rule, with j trailing i so that the first edge joins the last point to the first. A
  // repeated closing point does no harm: its edge has equal y at both ends and is skipped.
  for (size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
    const POINT3_t& a = loop[i];
    const POINT3_t& b = loop[j];
    // The y comparison counts a vertex for one of its two edges and rules out horizontal edges,
    // which would divide by zero.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

double DistanceToLoopXY(const POINT3_t& p, const std::vector<POINT3_t>& loop) {
  double best = 1e300;
  // No edge is added from the last point back to the first, so the loop must repeat its first
  // point. With fewer than two points the result stays 1e300.
  for (size_t k = 0; k + 1 < loop.size(); ++k) {
    const POINT3_t& a = loop[k];
    const POINT3_t& b = loop[k + 1];
    const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    // t is the foot of the perpendicular, clamped to the segment; a zero-length segment is
    // measured from its start.
    const double t = l2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
  }
  return best;
}

// The part of the tests: the 60 x 40 block with its 30 x 20 pocket, whose
// floor boundary for a tool of radius 3 is the rectangle |x| = 12, |y| = 7.
class ContactBoundariesDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    LogSetFile(dir_.WideFile("ops.log").c_str());
    cut_.pencilAngleLimit = 180;
    cut_.pencilMinLength = 1;
  }
  void TearDown() override { LogSetFile(u""); }
  // Reads the file from its beginning, so the counts cover every run since SetUp.
  std::string Log() const { return ReadBytes(dir_.File("ops.log")); }

  int32_t Run(TRACELISTNODE_t* regions, TRACELISTNODE_t** output, CProgressMonitor* monitor = nullptr) {
    // The driver takes the address of a context pointer, hence the local variable. A list handed
    // back through output belongs to the caller.
    MACHCTX_t* context = rig_.Context();
    return Path3AxisContactBoundariesRegions(monitor, 1.0, &cut_, regions, &context, output);
  }

  // Every band loop is closed and counter-clockwise, and the floor boundary
  // (sampled) lies in or on one of them.
  void ExpectBandsEncloseTheFloorBoundary(const TRACELISTNODE_t* bands, double fromX) {
    std::vector<std::vector<POINT3_t>> loops;
    for (TRACE_t* band : TraceListTraces(bands)) {
      int32_t orientation = 0;
      ASSERT_EQ(TraceGetOrientation(band, &orientation), 0);
      EXPECT_EQ(orientation, 1);
      EXPECT_NE(TraceIsClosed(band), 0);
      loops.push_back(TracePositions(band));
    }
    // The first corner is repeated so that consecutive pairs give all four sides.
    const std::vector<POINT3_t> corners = {{-12, -7, 0}, {12, -7, 0}, {12, 7, 0}, {-12, 7, 0}, {-12, -7, 0}};
    int32_t samples = 0, enclosed = 0;
    for (size_t k = 0; k + 1 < corners.size(); ++k) {
      for (int32_t i = 0; i < 50; ++i) {
        // i / 50.0 stops short of the end corner, which is sampled as the start of the next side.
        const POINT3_t p = Vec3AddScaled(corners[k], i / 50.0, MathSub(corners[k + 1], corners[k]));
        if (p.x < fromX) continue;
        ++samples;
        for (const auto& loop : loops) {
          // Points just outside a band still count, up to 0.02, because the bands are only as
          // exact as the scan tolerance.
          if (InsideXY(p, loop) || DistanceToLoopXY(p, loop) <= 2 * kTol) {
            ++enclosed;
            break;
          }
        }
      }
    }
    // Without this check, a fromX beyond the rectangle would let the test pass with nothing
    // sampled.
    EXPECT_GT(samples, 0);
    // Integer arithmetic sets the allowed misses: all 200 samples need 198, while fromX = 0.5
    // leaves 97 samples and needs 96.
    EXPECT_GE(enclosed, samples * 99 / 100);
  }

  ScratchDir dir_;
  ScanRig rig_{{PocketBlockTriangles()}, BallSpec(6), kTol};
  CUTPARAMS_t cut_{};
};

TEST_F(ContactBoundariesDriver, BandsOfTheWholePartWithTheLogLines) {
  TRACELISTNODE_t* output = nullptr;
  ASSERT_EQ(Run(nullptr, &output), 0);
  TraceListPtr owner(output);
  ASSERT_NE(output, nullptr);
  // -100 lies left of the whole part, so no sample is skipped.
  ExpectBandsEncloseTheFloorBoundary(output, -100);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "Starting Contact Boundaries Regions ***********************************"), 1u);
  EXPECT_EQ(CountOf(log, "Ending Contact Boundaries Regions   ***********************************"), 1u);
}

// A region without boundaries means nothing there: the others' bands stay.
TEST_F(ContactBoundariesDriver, AFlatRegionBesideOneWithBoundaries) {
  // The first rectangle covers the right half of the pocket, the second lies on the flat top
  // beside it. Only samples from x = 0.5 on are therefore expected in a band.
  TraceListPtr regions(TraceListFromTraces({RectangleTrace(0, -13, 17, 13, true), RectangleTrace(20, -18, 28, 18, true)}));
  TRACELISTNODE_t* output = nullptr;
  ASSERT_EQ(Run(regions.get(), &output), 0);
  TraceListPtr owner(output);
  ASSERT_NE(output, nullptr);
  ExpectBandsEncloseTheFloorBoundary(output, 0.5);
  for (TRACE_t* band : TraceListTraces(output)) {
    // 19 lies in the gap between the regions, which end at 17 and start at 20, so a point from the
    // flat region would show up here.
    for (const POINT3_t& p : TracePositions(band)) EXPECT_LT(p.x, 19) << p.y;
  }
  // Only flat regions: no boundary at all.
  TraceListPtr flat(TraceListFromTraces({RectangleTrace(20, -18, 28, 18, true)}));
  TRACELISTNODE_t* none = nullptr;
  ScopedErrorRecorder errors;
  EXPECT_EQ(Run(flat.get(), &none), TAFSCAN_ERR_NO_BOUNDARY);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ContactBoundariesDriver, RegionsInsideAnIslandAreScannedToo) {
  // A ring over the flat top around an island holding the pocket's region.
  TraceListPtr regions(TraceListFromTraces({RectangleTrace(-29, -19, 29, 19, true),
                                            RectangleTrace(-21, -16, 21, 16, false),
                                            RectangleTrace(-17, -12, 17, 12, true)}));
  TRACELISTNODE_t* output = nullptr;
  ASSERT_EQ(Run(regions.get(), &output), 0);
  TraceListPtr owner(output);
  ASSERT_NE(output, nullptr);
  // The innermost rectangle reaches 17 by 12 and so holds the whole 12 by 7 floor boundary;
  // skipping it would lose all samples.
  ExpectBandsEncloseTheFloorBoundary(output, -100);
}

TEST_F(ContactBoundariesDriver, GroupSelectionKeepsSteepOrFlatPieces) {
  cut_.slopeSeparationOn = 1;
  cut_.hillSlopeAngle = 30;
  cut_.minSteepLength = 1;
  cut_.minFlatLength = 1;
  struct Case {
    int32_t group;
    bool bands;  // the pocket's floor boundary is flat
  };
  for (const Case& c : {Case{1, true}, Case{2, false}, Case{0, true}}) {
    cut_.groupSelection = c.group;
    TRACELISTNODE_t* output = nullptr;
    ASSERT_EQ(Run(nullptr, &output), 0) << c.group;
    TraceListPtr owner(output);
    if (!c.bands) {
      // The corners' boundaries coming down from the top edges are steep.
      for (TRACE_t* band : TraceListTraces(output)) {
        // The long sides of the floor boundary run through x = 0, so a flat piece kept by mistake
        // would bring points well inside 11.5.
        for (const POINT3_t& p : TracePositions(band)) EXPECT_GT(std::fabs(p.x), 11.5) << c.group;
      }
      continue;
    }
    ExpectBandsEncloseTheFloorBoundary(output, -100);
  }
}

TEST_F(ContactBoundariesDriver, BadArgumentsToleranceAndCancel) {
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* output = nullptr;
  MACHCTX_t* context = rig_.Context();
  MACHCTX_t* none = nullptr;
  EXPECT_EQ(Path3AxisContactBoundariesRegions(nullptr, 1, &cut_, nullptr, nullptr, &output), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Path3AxisContactBoundariesRegions(nullptr, 1, &cut_, nullptr, &none, &output), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Path3AxisContactBoundariesRegions(nullptr, 1, nullptr, nullptr, &context, &output), ERR_BAD_ARGUMENT);
  // Changes are made on copies, so the rig's own context stays usable for the later runs.
  MACHCTX_t noTool = *context;
  noTool.tool = nullptr;
  MACHCTX_t* noToolAddress = &noTool;
  EXPECT_EQ(Path3AxisContactBoundariesRegions(nullptr, 1, &cut_, nullptr, &noToolAddress, &output), ERR_BAD_ARGUMENT);
  // The four refusals so far report nothing to the recorder; the tolerance refusal comes after
  // this check and is not covered by it.
  EXPECT_TRUE(errors.Codes().empty());
  MACHCTX_t untolerant = *context;
  untolerant.insideTolerance = 0;
  untolerant.outsideTolerance = 0;
  MACHCTX_t* untolerantAddress = &untolerant;
  EXPECT_EQ(Path3AxisContactBoundariesRegions(nullptr, 1, &cut_, nullptr, &untolerantAddress, &output), ERR_TOO_SMALL);
  EXPECT_EQ(output, nullptr);
  // Five calls were made above, and even the refused ones write both lines.
  EXPECT_EQ(CountOf(Log(), "Starting Contact Boundaries Regions"), 5u);
  EXPECT_EQ(CountOf(Log(), "Ending Contact Boundaries Regions"), 5u);
  // A cancel during the scan leaves the output; one seen only at the end
  // turns the success into -20 with the bands handed over.
  FakeProgressMonitor early(1);
  EXPECT_EQ(Run(nullptr, &output, &early), ERR_CANCELLED);
  EXPECT_EQ(output, nullptr);
  FakeProgressMonitor counting;
  ASSERT_EQ(Run(nullptr, &output, &counting), 0);
  (void)TraceListFree(&output);
  // The counting run shows how often a full scan asks about cancelling; using that number as the
  // trigger puts the cancel at the last query.
  FakeProgressMonitor late(counting.CancelQueries());
  EXPECT_EQ(Run(nullptr, &output, &late), ERR_CANCELLED);
  TraceListPtr owner(output);
  EXPECT_NE(output, nullptr);
}

// The scan settings took the slots the placing rule gave, one after the
// other in their order.
TEST(ContactBoundariesSettings, SitWhereThePlacingRulePutThem) {
  // A copy, because the kinds are altered below.
  std::vector<MOPPARAMFIELD_t> table(std::begin(CUTPARAMS_t_FIELD_TABLE), std::end(CUTPARAMS_t_FIELD_TABLE));
  const char* const names[] = {"cutMethod",       "hillSlopeAngle", "wallDirectionMode", "pencilAngleLimit",
                               "pencilMinLength", "slopeSeparationOn", "minFlatLength",   "minSteepLength",
                               "groupSelection",  "slopeSplitAngle"};
  const struct {
    size_t offset;
    int32_t size;
  } placed[] = {{offsetof(CUTPARAMS_t, cutMethod), 4},         {offsetof(CUTPARAMS_t, hillSlopeAngle), 8},
                {offsetof(CUTPARAMS_t, wallDirectionMode), 4}, {offsetof(CUTPARAMS_t, pencilAngleLimit), 8},
                {offsetof(CUTPARAMS_t, pencilMinLength), 8},   {offsetof(CUTPARAMS_t, slopeSeparationOn), 4},
                {offsetof(CUTPARAMS_t, minFlatLength), 8},     {offsetof(CUTPARAMS_t, minSteepLength), 8},
                {offsetof(CUTPARAMS_t, groupSelection), 4},    {offsetof(CUTPARAMS_t, slopeSplitAngle), 8}};
  // All ten settings are first marked reserved, then placed again one by one.
  for (MOPPARAMFIELD_t& field : table) {
    for (const char* name : names) {
      if (std::strcmp(field.name, name) == 0) field.kind = MOPFIELD_RESERVED;
    }
  }
  // names and placed run in parallel. Each field gets its kind back before the next search, so
  // that its slot counts as taken; otherwise a later field could be given the same offset.
  for (size_t i = 0; i < std::size(placed); ++i) {
    const int32_t offset = MopParamsNextFreeOffset(table.data(), static_cast<int32_t>(table.size()), 1288, placed[i].size);
    EXPECT_EQ(static_cast<size_t>(offset), placed[i].offset) << names[i];
    for (MOPPARAMFIELD_t& field : table) {
      if (std::strcmp(field.name, names[i]) == 0) field.kind = placed[i].size == 8 ? MOPFIELD_DOUBLE : MOPFIELD_INT32;
    }
  }
  // The minimum flat length lies before the minimum steep length.
  EXPECT_LT(offsetof(CUTPARAMS_t, minFlatLength), offsetof(CUTPARAMS_t, minSteepLength));
}

}  // namespace
