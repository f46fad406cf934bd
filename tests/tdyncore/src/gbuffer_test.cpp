/*
 * Exercises CGBuffer, a grid of float heights with rows along x and columns along y, from set-up
 * through surface sampling and contour tracing to the marking of regions by scanlines. A raster
 * needs Setup before it holds nodes, so most tests start with SetupGrid and then load values.
 * Traced contours are checked through the cell, side and fraction that their vertices carry. Small
 * subclasses override single operations, to supply an analytic field, to record what was marked or
 * to count calls. Failure tests make a chosen allocation fail or a chosen poll cancel, then check
 * what was left behind.
 */
#include "gbuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "alloc.h"
#include "cls_fixture.h"
#include "dbgdraw.h"
#include "error_recorder.h"
#include "pln.h"
#include "progress_monitor_fixture.h"
#include "raster_fixture.h"
#include "tolerance.h"
#include "trace_fixture.h"
#include "tracecross.h"
#include "tracenest.h"

namespace {

// Wide enough for LevelPointOnSegment, which takes an end of the segment as it stands, z included,
// when that end is within 1e-6 of the level.
constexpr double kLevelTol = 1e-6;

// Sizes the raster so that its nodes lie at x0 + row * step, y0 + col * step.
void SetupGrid(CGBuffer* raster, int32_t rows, int32_t cols, double step, double x0 = 0.0, double y0 = 0.0,
               double tolerance = 0.01) {
  // A hair of extra extent keeps the truncation of the node count exact.
  const BOX_t box{x0, y0, 0.0, x0 + (rows - 1) * step * (1 + 1e-12), y0 + (cols - 1) * step * (1 + 1e-12), 0.0};
  const POINT3_t margin{0.0, 0.0, 0.0};
  const double steps[2] = {step, step};
  // A fatal assertion in a helper returns from the helper alone, so the calling test carries on
  // after a failed set-up.
  ASSERT_EQ(raster->Setup(&box, &margin, tolerance, steps), 0);
  ASSERT_EQ(raster->rows, rows);
  ASSERT_EQ(raster->cols, cols);
}

// Node values by row (x), each row listing its columns (y).
void SetValuesByRow(CGBuffer* raster, const std::vector<std::vector<double>>& byRow) {
  for (size_t row = 0; row < byRow.size(); ++row) {
    for (size_t col = 0; col < byRow[row].size(); ++col) {
      raster->SetValue(static_cast<int32_t>(row), static_cast<int32_t>(col), byRow[row][col]);
    }
  }
}

// Frees the list when the scope ends, also when an ASSERT leaves the test early. A list assigned
// to it is owned from then on.
struct ListHolder {
  TRACELISTNODE_t* list = nullptr;
  ~ListHolder() { TraceListFree(&list); }
};

std::vector<std::vector<TRACEVERTEX_t>> Contours(const TRACELISTNODE_t* list) {
  // The vertices are copied out in ring order, so front() and back() of a contour are the two ends
  // of its trace.
  std::vector<std::vector<TRACEVERTEX_t>> contours;
  (void)TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    std::vector<TRACEVERTEX_t> vertices;
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) { vertices.push_back(v); });
    contours.push_back(vertices);
  });
  return contours;
}

double DistanceToSegmentXY(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  // The projection divides by the squared XY length, so a and b must differ in XY; the sides of
  // grid cells do.
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Every vertex lies on the side its tags and vector A name, at the fraction
// vector A gives, with z at the level.
void ExpectCrossingsOnTheirSides(const CGBuffer& raster, const TRACELISTNODE_t* list, double level) {
  for (const auto& contour : Contours(list)) {
    for (const TRACEVERTEX_t& v : contour) {
      // The side is checked as a double before it is cast, since a value such as 2.5 would be cut
      // to 2 and pass for a real side.
      const double side = v.vectorA.x;
      ASSERT_TRUE(side == 1.0 || side == 2.0 || side == 3.0 || side == 4.0) << side;
      POINT3_t a, b;
      ASSERT_EQ(raster.SideCorners(v.tagA, v.tagB, static_cast<int32_t>(v.vectorA.x), &a, &b), 1);
      const POINT3_t p{v.x, v.y, v.z};
      EXPECT_LE(DistanceToSegmentXY(p, a, b), 1e-9);
      // The fraction is measured in XY from corner a: a crossing 0.5 along a side of length 2 has
      // to carry 0.25.
      EXPECT_NEAR(std::hypot(p.x - a.x, p.y - a.y) / std::hypot(b.x - a.x, b.y - a.y), v.vectorA.y, 1e-9);
      EXPECT_NEAR(v.z, level, kLevelTol);
    }
  }
}

bool OnBorder(const CGBuffer& raster, const TRACEVERTEX_t& v) {
  // Setup moves the far edges of the box onto the last nodes, so comparing with the box is the
  // same as comparing with the outermost grid lines.
  return std::fabs(v.x - raster.box.minX) <= 1e-9 || std::fabs(v.x - raster.box.maxX) <= 1e-9 ||
         std::fabs(v.y - raster.box.minY) <= 1e-9 || std::fabs(v.y - raster.box.maxY) <= 1e-9;
}

double EndGap(const std::vector<TRACEVERTEX_t>& contour) {
  const TRACEVERTEX_t& a = contour.front();
  const TRACEVERTEX_t& b = contour.back();
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// A raster that evaluates the analytic field for the refinement of crossings.
class FieldRaster : public CGBuffer {
 public:
  explicit FieldRaster(const GaussianField* field) : field_(field) {}
  // The source argument is ignored, so the value comes from the field at any XY position and not
  // from the nodes.
  double ValueAt(void* source, const POINT3_t* point) override { return field_->Value(point->x, point->y); }

 private:
  // Not owned: the field has to outlive the raster.
  const GaussianField* field_;
};

// A raster that marks the inside with 1 and records every region marked.
class MarkingRaster : public CGBuffer {
 public:
  // Nest marking stores this value at inside nodes, which is why Marked looks for 1 when there are
  // no flags.
  double ValueAtCell(void* source, int32_t row, int32_t col) override { return 1.0; }
  void OnRegionMarked(TRACENEST_t* region, TRACELISTNODE_t* islands) override {
    ++regionsMarked;
    islandCounts.push_back(TraceListCount(islands));
    std::vector<int32_t> inside;
    // Bit 0 is set outside and clear inside, so it is turned round here. The copy is needed
    // because the flags are marked afresh for the next region.
    for (int32_t i = 0; i < cells; ++i) inside.push_back((flags[i] & 1) == 0 ? 1 : 0);
    insideByRegion.push_back(inside);
  }
  // Serves both ways of marking: MarkRegions leaves its answer in the flags, MarkNestRegions in
  // the values. Whether flags exist decides which one is read.
  bool Marked(int32_t row, int32_t col) const {
    const int32_t index = col + row * cols;
    return flags != nullptr ? (flags[index] & 1) == 0 : values[index] == 1.0f;
  }
  int32_t regionsMarked = 0;
  std::vector<int32_t> islandCounts;
  std::vector<std::vector<int32_t>> insideByRegion;
};

// Owns the nest of the regions a test marks.
struct NestHolder {
  TRACENEST_t* forest = nullptr;
  ~NestHolder() { TraceNestListFree(&forest); }
  // Regions become separate entries of one list, so a single call to MarkNestRegions covers all
  // that were added.
  void AddRegion(const std::vector<Loop>& loops) { BsListAppend(NestOfRegion(loops), &forest); }
};

// The caller owns the list and frees it with TraceListFree.
TRACELISTNODE_t* TraceListOfLoops(const std::vector<Loop>& loops) {
  std::vector<TRACE_t*> traces;
  for (const Loop& loop : loops) traces.push_back(TraceOfLoop(loop));
  return TraceListFromTraces(traces);
}

// Counts the marked nodes that the even-odd test of the loops disagrees
// with, leaving out nodes within one cell of a boundary.
int32_t MarkingMismatches(const MarkingRaster& raster, const std::vector<Loop>& loops, int32_t* checked) {
  int32_t mismatches = 0;
  *checked = 0;
  for (int32_t row = 0; row < raster.rows; ++row) {
    for (int32_t col = 0; col < raster.cols; ++col) {
      POINT3_t p;
      raster.NodePoint(row, col, &p);
      // Scanline ends are rounded to nodes, so next to a boundary the marking and the exact test
      // may rightly differ.
      if (NearBoundary(loops, p.x, p.y, raster.stepX, raster.stepY)) continue;
      // Callers compare this count with the number of cells, so that a test which skipped nearly
      // all nodes does not pass for agreement.
      ++*checked;
      if (raster.Marked(row, col) != InsideEvenOdd(loops, p.x, p.y)) ++mismatches;
    }
  }
  return mismatches;
}

// ---- Set-up and life cycle ------------------------------------------------------------

TEST(GBufferTest, EmptyRasterAfterConstruction) {
  CGBuffer raster;
  // This value stands for a raster that was not set up; a successful Setup replaces it.
  EXPECT_EQ(raster.stamp, UINT32_MAX);
  EXPECT_EQ(std::bit_cast<uint32_t>(raster.emptyValue), 0xff7fc99eu);
  EXPECT_EQ(raster.emptyValue, GBUFFER_EMPTY_VALUE);
  EXPECT_EQ(raster.values, nullptr);
  EXPECT_EQ(raster.rows, 0);
  EXPECT_EQ(BoxIsSet(&raster.box), 0);
  // A node that does not exist reads as 0 and not as the empty value.
  EXPECT_EQ(raster.NodeValue(0, 0), 0.0);
  ListHolder traces;
  EXPECT_EQ(raster.TraceContours(0.0, nullptr, &traces.list), 0);
  EXPECT_EQ(traces.list, nullptr);
}

TEST(GBufferTest, SetupCountsNodesByTruncationAndSnapsTheFarEdge) {
  struct Case {
    BOX_t box;
    POINT3_t margin;
    double steps[2];
    int32_t rows, cols;
    double maxX, maxY;
  };
  // In the third case the margin grows x to -1..3 and y to -0.5..2.5, so 4 / 1 and 3 / 0.5 steps
  // give 5 rows and 7 columns. In the fourth, 2 / 0.75 is cut to 2 steps, so x ends at -1 + 1.5 =
  // 0.5, while 2 / 3 is cut to 0 and leaves a single column at y = -1.
  const Case cases[] = {
      {{0, 0, 0, 2.5, 1, 0}, {0, 0, 0}, {1, 1}, 3, 2, 2, 1},        // 2.5 steps give 3 rows
      {{2.5, 1, 0, 0, 0, 0}, {0, 0, 0}, {1, 1}, 3, 2, 2, 1},        // corners taken per axis
      {{0, 0, 0, 2, 2, 0}, {1, 0.5, 0}, {1, 0.5}, 5, 7, 3, 2.5},    // grown by the margin
      {{-1, -1, 0, 1, 1, 0}, {0, 0, 0}, {0.75, 3}, 3, 1, 0.5, -1},  // one column
      {{0, 0, 5, 10, 10, -5}, {0, 0, 1}, {10, 10}, 2, 2, 10, 10},   // z only grown
  };
  for (const Case& c : cases) {
    CGBuffer raster;
    ASSERT_EQ(raster.Setup(&c.box, &c.margin, 0.25, c.steps), 0);
    EXPECT_EQ(raster.rows, c.rows);
    EXPECT_EQ(raster.cols, c.cols);
    EXPECT_EQ(raster.cells, c.rows * c.cols);
    EXPECT_DOUBLE_EQ(raster.box.maxX, c.maxX);
    EXPECT_DOUBLE_EQ(raster.box.maxY, c.maxY);
    EXPECT_EQ(raster.tolerance, 0.25);
    EXPECT_NE(raster.stamp, UINT32_MAX);
    for (int32_t i = 0; i < raster.cells; ++i) EXPECT_EQ(raster.values[i], raster.emptyValue);
  }
}

TEST(GBufferTest, SetupRefusesBadInputAndKeepsTheRaster) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    const char* what;
    BOX_t box;
    double steps[2];
    POINT3_t margin;
    int32_t code;
  };
  BOX_t empty;
  BoxInitEmpty(&empty);
  // Code -2 is for input that makes no sense and -7 for sizes that cannot be held. The last case
  // has 50000 * 50000 = 2.5e9 nodes, past the int32_t limit of 2147483647 although both counts
  // fit. In the overflow cases 1e300 / 1e-10 and 1e308 + 1e308 exceed the range of a double.
  const Case cases[] = {
      {"step of 1e-14", {0, 0, 0, 1, 1, 0}, {1e-14, 1}, {0, 0, 0}, -2},
      {"y step of 1e-14", {0, 0, 0, 1, 1, 0}, {1, 1e-14}, {0, 0, 0}, -2},
      {"negative step", {0, 0, 0, 1, 1, 0}, {-1, 1}, {0, 0, 0}, -2},
      {"NaN step", {0, 0, 0, 1, 1, 0}, {nan, 1}, {0, 0, 0}, -2},
      {"infinite step", {0, 0, 0, 1, 1, 0}, {inf, 1}, {0, 0, 0}, -2},
      {"empty box", empty, {1, 1}, {0, 0, 0}, -2},
      {"NaN corner", {0, nan, 0, 1, 1, 0}, {1, 1}, {0, 0, 0}, -2},
      {"infinite corner", {0, 0, 0, inf, 1, 0}, {1, 1}, {0, 0, 0}, -2},
      {"NaN margin", {0, 0, 0, 1, 1, 0}, {1, 1}, {0, 0, nan}, -2},
      {"margin turning the box inside out", {0, 0, 0, 1, 1, 0}, {1, 1}, {-1, 0, 0}, -2},
      {"rows beyond int", {0, 0, 0, 3e9, 1, 0}, {1, 1}, {0, 0, 0}, -7},
      {"cols beyond int", {0, 0, 0, 1, 1e300, 0}, {1, 1e-10}, {0, 0, 0}, -7},
      {"extent overflowing", {-1e308, 0, 0, 1e308, 1, 0}, {1, 1}, {0, 0, 0}, -7},
      {"rows times cols beyond int", {0, 0, 0, 49999, 49999, 0}, {1, 1}, {0, 0, 0}, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CGBuffer raster;
    SetupGrid(&raster, 3, 4, 1.0);
    raster.SetValue(1, 2, 7.0);
    const uint32_t stamp = raster.stamp;
    ScopedErrorRecorder errors;
    // The refusal has to come before any allocation, and the old nodes, stamp and value must
    // remain usable.
    const AllocCounter allocations;
    EXPECT_EQ(raster.Setup(&c.box, &c.margin, 0.1, c.steps), c.code);
    EXPECT_EQ(allocations.Count(), 0);
    EXPECT_EQ(errors.Codes(), std::vector<int32_t>{c.code});
    EXPECT_EQ(raster.rows, 3);
    EXPECT_EQ(raster.stamp, stamp);
    EXPECT_EQ(raster.NodeValue(1, 2), 7.0);
  }
}

TEST(GBufferTest, SetupOutOfMemoryKeepsTheRaster) {
  CGBuffer raster;
  SetupGrid(&raster, 3, 4, 1.0);
  const BOX_t box{0, 0, 0, 10, 10, 0};
  const POINT3_t margin{0, 0, 0};
  const double steps[2] = {1, 1};
  {
    // The first allocation inside these braces fails. The braces end the fault before the same
    // call is repeated below and succeeds.
    const AllocFault fault(1);
    EXPECT_EQ(raster.Setup(&box, &margin, 0.1, steps), -7);
  }
  EXPECT_EQ(raster.rows, 3);
  ASSERT_NE(raster.values, nullptr);
  EXPECT_EQ(raster.Setup(&box, &margin, 0.1, steps), 0);
  EXPECT_EQ(raster.rows, 11);
}

TEST(GBufferTest, SetupAndCopyKeepTheCancelHook) {
  // The monitor reports a cancel from its first query on, so CheckCancel can show whether the hook
  // is still in place.
  FakeProgressMonitor monitor(1);
  CGBuffer raster, other;
  raster.cancelHook = &monitor;
  SetupGrid(&raster, 3, 3, 1.0);
  EXPECT_EQ(raster.cancelHook, &monitor);
  SetupGrid(&other, 4, 2, 0.5);
  // The other raster has no hook, so copying that member along with the rest would lose this
  // raster's own.
  ASSERT_EQ(raster.CopyFrom(&other), 0);
  EXPECT_EQ(raster.cancelHook, &monitor);
  EXPECT_EQ(raster.CheckCancel(), -20);
  raster.Release();
  EXPECT_EQ(raster.cancelHook, nullptr);
  EXPECT_EQ(raster.CheckCancel(), 0);
}

TEST(GBufferTest, CopyFromTakesTheOtherRasterWithANewStamp) {
  CGBuffer source;
  SetupGrid(&source, 4, 3, 0.5, 1.0, 2.0, 0.02);
  source.emptyValue = -5.0f;
  source.SetValue(2, 1, 3.5);
  CGBuffer copy;
  SetupGrid(&copy, 2, 2, 1.0);
  ASSERT_EQ(copy.CopyFrom(&source), 0);
  EXPECT_EQ(copy.rows, 4);
  EXPECT_EQ(copy.cols, 3);
  EXPECT_EQ(copy.cells, 12);
  EXPECT_EQ(copy.stepX, 0.5);
  EXPECT_EQ(copy.tolerance, 0.02);
  EXPECT_EQ(copy.emptyValue, -5.0f);
  EXPECT_EQ(std::memcmp(&copy.box, &source.box, sizeof(BOX_t)), 0);
  // The copy has an array of its own; sharing one would let a change or release of either raster
  // reach the other.
  EXPECT_NE(copy.values, source.values);
  EXPECT_EQ(copy.NodeValue(2, 1), 3.5);
  EXPECT_NE(copy.stamp, source.stamp);

  CGBuffer unset;
  // A raster without nodes and a null pointer are refused alike, and neither they nor the failed
  // allocation below disturb the values already copied.
  EXPECT_EQ(copy.CopyFrom(&unset), -2);
  EXPECT_EQ(copy.CopyFrom(nullptr), -2);
  {
    const AllocFault fault(1);
    EXPECT_EQ(copy.CopyFrom(&source), -7);
  }
  EXPECT_EQ(copy.NodeValue(2, 1), 3.5);
  // Copying a raster onto itself has to succeed, which rules out releasing the old nodes before
  // reading the source.
  EXPECT_EQ(copy.CopyFrom(&copy), 0);
}

// ---- Nodes, values, flags ---------------------------------------------------------------

TEST(GBufferTest, NodeAccessReadsZeroOutsideAndIgnoresWritesThere) {
  CGBuffer raster;
  SetupGrid(&raster, 3, 2, 0.5, 10.0, 20.0);
  raster.SetValue(2, 1, 4.0);
  raster.SetValue(3, 0, 9.0);
  raster.SetValue(-1, 0, 9.0);
  // Nodes are stored row after row with index col + row * cols, here 1 + 2 * 2 = 5.
  EXPECT_EQ(raster.values[1 + 2 * 2], 4.0f);
  POINT3_t p;
  raster.NodePoint(2, 1, &p);
  EXPECT_EQ(p.x, 11.0);
  EXPECT_EQ(p.y, 20.5);
  EXPECT_EQ(p.z, 4.0);
  // The position of a missing node is still worked out from the grid, 10 + 3 * 0.5 = 11.5; just
  // its height falls back to 0.
  raster.NodePoint(3, 1, &p);
  EXPECT_EQ(p.x, 11.5);
  EXPECT_EQ(p.z, 0.0);
  // At 20.5 neighbouring doubles lie 3.6e-15 apart, so 20.5 + 1e-15 is 20.5 itself: the far edge
  // belongs to the raster, while 1e-9 beyond it is outside.
  const POINT3_t inside{11.0, 20.5 + 1e-15, 0.0}, outside{11.0 + 1e-9, 20.0, 0.0};
  EXPECT_EQ(raster.ContainsXY(&inside), 1);
  EXPECT_EQ(raster.ContainsXY(&outside), 0);
}

TEST(GBufferTest, ValueMaintenance) {
  CGBuffer raster;
  SetupGrid(&raster, 4, 3, 1.0);
  // The first value goes to the inner nodes and the second to the border, whose height becomes the
  // bottom of the box.
  raster.Reset(2.0, -1.0);
  for (int32_t row = 0; row < 4; ++row) {
    for (int32_t col = 0; col < 3; ++col) {
      const bool border = row == 0 || row == 3 || col == 0 || col == 2;
      EXPECT_EQ(raster.NodeValue(row, col), border ? -1.0 : 2.0) << row << "," << col;
    }
  }
  EXPECT_EQ(raster.box.minZ, -1.0);

  raster.FillValue(1.0);
  // Replacement has to catch the empty value and what lies below it, yet leave alone a stored
  // value slightly above it.
  raster.SetValue(0, 0, raster.emptyValue);
  raster.SetValue(0, 1, -FLT_MAX);
  raster.SetValue(0, 2, static_cast<double>(raster.emptyValue) + 1e33);  // the next floats up, far above 1e-6
  raster.ReplaceLowValues(5.0);
  EXPECT_EQ(raster.NodeValue(0, 0), 5.0);
  EXPECT_EQ(raster.NodeValue(0, 1), 5.0);
  EXPECT_NE(raster.NodeValue(0, 2), 5.0);
  EXPECT_EQ(raster.NodeValue(1, 1), 1.0);

  float* saved = nullptr;
  // The array is allocated for the caller, who frees it; SetValues takes its values over but not
  // its ownership.
  ASSERT_EQ(raster.CopyValues(&saved), 0);
  raster.FillValue(0.0);
  ASSERT_EQ(raster.SetValues(saved), 0);
  EXPECT_EQ(raster.NodeValue(0, 0), 5.0);
  EXPECT_EQ(raster.NodeValue(1, 1), 1.0);
  AllocFree(saved);
  {
    const AllocFault fault(1);
    float* none = nullptr;
    EXPECT_EQ(raster.CopyValues(&none), -7);
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_EQ(raster.SetValues(nullptr), -2);
}

TEST(GBufferTest, ValueRange) {
  CGBuffer raster;
  SetupGrid(&raster, 3, 3, 1.0);
  // Every node empty: the lowest value keeps its start, the highest is the
  // empty value, an inverted range.
  raster.UpdateValueRange();
  EXPECT_EQ(raster.lowest, 3.4e38);
  EXPECT_EQ(raster.highest, static_cast<double>(raster.emptyValue));

  raster.SetValue(1, 1, -2.0);
  raster.SetValue(2, 0, 6.5);
  // This call refreshes lowest and highest itself before it copies them to the box. The seven
  // nodes still empty are left out, or the bottom would be near -3.4e38.
  raster.ValueRangeToBox();
  EXPECT_EQ(raster.lowest, -2.0);
  EXPECT_EQ(raster.highest, 6.5);
  EXPECT_EQ(raster.box.minZ, -2.0);
  EXPECT_EQ(raster.box.maxZ, 6.5);
  EXPECT_EQ(raster.IsFlat(), 0);

  // Nothing above the start of the highest value: both become the empty value.
  raster.FillValue(-FLT_MAX);
  // One node at minus infinity besides the others at -FLT_MAX checks that such values cannot leave
  // an infinite range behind.
  raster.values[0] = -std::numeric_limits<float>::infinity();
  raster.UpdateValueRange();
  EXPECT_EQ(raster.lowest, static_cast<double>(raster.emptyValue));
  EXPECT_EQ(raster.highest, static_cast<double>(raster.emptyValue));
}

TEST(GBufferTest, FlagsAndVisitMarks) {
  CGBuffer raster;
  SetupGrid(&raster, 3, 2, 1.0);
  ASSERT_EQ(raster.AllocFlags(), 0);
  int32_t* flags = raster.flags;
  // A second request keeps the array that exists, so marks already made are not lost.
  EXPECT_EQ(raster.AllocFlags(), 0);
  EXPECT_EQ(raster.flags, flags);
  // The value 6 has bits 1 and 2 set, so going to 7 and back to 6 shows that bit 0 changes without
  // touching the others.
  flags[3] = 6;
  raster.SetAllFlagBit0(1);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[3], 7);
  raster.SetAllFlagBit0(0);
  EXPECT_EQ(flags[3], 6);
  raster.ClearFlags();
  EXPECT_EQ(flags[3], 0);
  raster.FreeFlags();
  EXPECT_EQ(raster.flags, nullptr);
  {
    const AllocFault fault(1);
    EXPECT_EQ(raster.AllocFlags(), -7);
  }

  EXPECT_EQ(raster.GetVisitMark(1, 1), 0);
  raster.SetVisitMark(1, 1, 3);  // no marks: ignored
  // The test supplies the marks itself, as a raster holds none outside a trace. One int16_t per
  // node is needed, zeroed, because 0 means not visited.
  raster.visitMarks = static_cast<int16_t*>(AllocZeroed(static_cast<size_t>(raster.cells), sizeof(int16_t)));
  raster.SetVisitMark(1, 1, 3);
  raster.SetVisitMark(5, 1, 3);
  EXPECT_EQ(raster.GetVisitMark(1, 1), 3);
  EXPECT_EQ(raster.IsVisited(1, 1), 1);
  EXPECT_EQ(raster.IsVisited(1, 0), 0);
  EXPECT_EQ(raster.GetVisitMark(5, 1), 0);
}

// ---- Surface sampling -------------------------------------------------------------------

// z = 0.5 x - 0.25 y + 2 over nodes 0..4 x 0..3.
void SetupPlane(CGBuffer* raster) {
  SetupGrid(raster, 5, 4, 1.0);
  for (int32_t row = 0; row < 5; ++row) {
    // The heights are multiples of 0.25 and exact as floats, which is what allows tolerances of
    // 1e-12 in the tests on this plane.
    for (int32_t col = 0; col < 4; ++col) raster->SetValue(row, col, 0.5 * row - 0.25 * col + 2.0);
  }
}

TEST(GBufferSurfaceTest, SurfacePointAtLiesOnThePlaneOfTheNearestNode) {
  CGBuffer raster;
  SetupPlane(&raster);
  std::mt19937 random(7);
  // The nearest node is then at most row 3 and column 2, so the triangle reaches no further than
  // row 4 and column 3, the last nodes there are.
  std::uniform_real_distribution<double> x(-0.49, 3.49), y(-0.49, 2.49);
  for (int32_t i = 0; i < 200; ++i) {
    const POINT3_t p{x(random), y(random), 0.0};
    POINT3_t out;
    ASSERT_EQ(raster.SurfacePointAt(&p, &out), 1);
    EXPECT_NEAR(out.z, 0.5 * p.x - 0.25 * p.y + 2.0, 1e-12);
    EXPECT_EQ(out.x, p.x);
    EXPECT_EQ(out.y, p.y);
  }
  // These points lie more than half a step outside, so their nearest node does not exist and the
  // call gives 0.
  const POINT3_t outside[] = {{-0.51, 1, 0}, {4.51, 1, 0}, {1, -0.6, 0}, {1, 3.51, 0}};
  for (const POINT3_t& p : outside) {
    POINT3_t out;
    EXPECT_EQ(raster.SurfacePointAt(&p, &out), 0);
  }
  // Just beyond the last node the triangle reaches the missing node, z 0:
  // at (4.2, 1) the plane through (4, 1, 3.75), (5, 1, 0), (5, 2, 0).
  const POINT3_t beyond{4.2, 1.0, 0.0};
  POINT3_t out;
  ASSERT_EQ(raster.SurfacePointAt(&beyond, &out), 1);
  // The height falls from 3.75 at x = 4 to 0 at x = 5, so at 4.2 a share of 0.8 is left, which is
  // 3.
  EXPECT_NEAR(out.z, 3.75 * 0.8, 1e-12);
}

TEST(GBufferSurfaceTest, SampleSegmentGivesSortedSamplesOnTheSurface) {
  CGBuffer raster;
  SetupPlane(&raster);
  ARRAY_t* samples = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACEHIT_t), 4, 4, &samples), 0);
  // The ends have heights 9 and -9 to show that z of the segment plays no part: the samples take
  // theirs from the surface.
  const POINT3_t p{0.3, 0.2, 9.0}, q{3.4, 2.3, -9.0};
  ASSERT_EQ(raster.SampleSegment(&p, &q, samples), 0);
  const auto* hits = static_cast<const TRACEHIT_t*>(samples->data);
  ASSERT_GT(samples->count, 6);
  EXPECT_EQ(hits[0].t, 0.0);
  EXPECT_EQ(hits[samples->count - 1].t, 1.0);
  int32_t onGridLines = 0;
  for (int32_t i = 0; i < samples->count; ++i) {
    const TRACEHIT_t& h = hits[i];
    if (i > 0) {
      // Equal parameters are allowed, since a crossing on an edge shared by two cells is reported
      // from both.
      EXPECT_LE(hits[i - 1].t, h.t);
    }
    EXPECT_EQ(h.trace, nullptr);
    EXPECT_EQ(h.key, 0);
    EXPECT_NEAR(h.z, 0.5 * h.x - 0.25 * h.y + 2.0, 1e-12);
    EXPECT_NEAR(h.x, p.x + h.t * (q.x - p.x), 1e-12);
    EXPECT_NEAR(h.y, p.y + h.t * (q.y - p.y), 1e-12);
    if (std::fabs(h.x - std::round(h.x)) < 1e-12 || std::fabs(h.y - std::round(h.y)) < 1e-12) ++onGridLines;
  }
  // Every crossing of a grid line comes once per cell with that edge: at
  // least twice for the lines x = 1, 2, 3 and y = 1, 2 inside the raster.
  EXPECT_GE(onGridLines, 10);

  // A segment of no XY length: only the start sample.
  const POINT3_t r{1.5, 1.5, 0.0}, s{1.5, 1.5, 4.0};
  // The array is emptied first; otherwise the samples of the previous segment would still be
  // counted.
  ASSERT_EQ(raster.SampleSegment(&r, &s, samples), 0);
  ASSERT_EQ(samples->count, 1);
  EXPECT_EQ(static_cast<const TRACEHIT_t*>(samples->data)[0].t, 0.0);

  // The array must hold elements of the size of TRACEHIT_t. Another size is refused, as writing
  // samples into it would overrun the elements.
  ARRAY_t* wrong = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(int32_t), 1, 1, &wrong), 0);
  EXPECT_EQ(raster.SampleSegment(&p, &q, wrong), -2);
  ArrayFree(wrong);
  ArrayFree(samples);
}

// Keeps the lines it is asked to draw and drops the other calls, so a test can count what the grid
// drawing produced.
class LineCountingSink : public CDbgDrawSink {
 public:
  void Clear() override {}
  void DrawPoint(const POINT3_t*) override {}
  void DrawPointColor(int32_t, const POINT3_t*) override {}
  void DrawLine(const POINT3_t* p, const POINT3_t* q) override { lines.push_back({*p, *q}); }
  void DrawLineColor(int32_t, const POINT3_t*, const POINT3_t*) override {}
  void DrawArc(int32_t, const POINT3_t*, const POINT3_t*, const POINT3_t*) override {}
  void DrawCircleArc(int32_t, const POINT3_t*, const POINT3_t*, const POINT3_t*) override {}
  std::vector<std::pair<POINT3_t, POINT3_t>> lines;
};

TEST(GBufferSurfaceTest, DebugDrawGridLeavesOutEmptyNodes) {
  CGBuffer raster;
  SetupPlane(&raster);
  raster.SetValue(2, 1, raster.emptyValue);
  LineCountingSink sink;
  // The sink is registered globally but lives on this stack frame, so it has to be taken out again
  // before the test returns.
  DbgDrawSetSink(&sink);
  raster.DebugDrawGrid();
  DbgDrawSetSink(nullptr);
  // 5 rows of 3 lines and 4 columns of 4 lines, less the 4 lines at (2, 1).
  EXPECT_EQ(sink.lines.size(), 5u * 3 + 4u * 4 - 4);
}

TEST(GBufferSurfaceTest, ForEachTriangleVisitsKeptTrianglesAndKeepsResults) {
  CGBuffer raster;
  SetupGrid(&raster, 3, 3, 1.0);
  raster.FillValue(0.0);
  raster.SetValue(1, 1, 2.0);
  struct Visits {
    int32_t corners = 0, triangles = 0;
  } visits;
  // Called for each corner of a kept triangle, three times per triangle, with firstCorner set on
  // the first one. That is how six triangles give 18 calls.
  const auto visit = [](void* data, const GBUFFTRICORNER_t* corner, int32_t results[2]) -> int32_t {
    auto* v = static_cast<Visits*>(data);
    ++v->corners;
    if (corner->firstCorner != 0) ++v->triangles;
    EXPECT_NEAR(MathLength(corner->normal), 1.0, 1e-12);
    EXPECT_EQ(corner->box.maxZ, 2.0);
    // Adding 1 keeps a written result apart from the 0 of an entry without one: node (1, 1) stores
    // 2 and 2.
    results[0] = static_cast<int32_t>(corner->point.x) + 1;
    results[1] = static_cast<int32_t>(corner->point.y) + 1;
    // The return value decides whether the results are kept, here for the raised centre node and
    // not for the nodes at height 0.
    return corner->point.z > 0 ? 1 : 0;
  };
  // Flag set: triangles with all corners at 0 are skipped: of the eight, the
  // two at the corners of the raster away from the centre node.
  ASSERT_EQ(raster.ForEachTriangle(1, visit, &visits), 0);
  EXPECT_EQ(visits.triangles, 6);
  EXPECT_EQ(visits.corners, 18);
  ASSERT_NE(raster.triangleWork, nullptr);
  EXPECT_EQ(raster.triangleWork->stamp, raster.stamp);
  // Cell (0, 0), triangle (corner 2, 3, 1): its first corner is node (1, 1).
  EXPECT_EQ(raster.triangleWork->results[3][0], 2);
  EXPECT_EQ(raster.triangleWork->results[3][1], 2);
  // Entries are numbered triangle * 3 + corner, so 4 is the second corner of the second triangle,
  // node (0, 1). The callback returned 0 there, so what it wrote is not kept.
  EXPECT_EQ(raster.triangleWork->results[4][0], 0);
  EXPECT_EQ(raster.ForEachTriangle(1, nullptr, nullptr), -2);
}

TEST(GBufferSurfaceTest, ToMeshArraysAndTraceHigherSide) {
  CGBuffer raster;
  SetupPlane(&raster);
  ARRAY_t *points = nullptr, *indices = nullptr;
  ASSERT_EQ(raster.ToMeshArrays(&points, &indices), 0);
  EXPECT_EQ(points->count, 20);
  // There are 4 * 3 cells with two triangles of three indices each, 72 in all.
  EXPECT_EQ(indices->count, 4 * 3 * 6);
  const auto* p = static_cast<const POINT3_t*>(points->data);
  EXPECT_EQ(p[5].x, 1.0);
  EXPECT_EQ(p[5].y, 1.0);
  EXPECT_EQ(p[5].z, 2.25);
  const auto* index = static_cast<const int32_t*>(indices->data);
  // Nodes 0, 1, 4 and 5 are the corners (0, 0), (0, 1), (1, 0) and (1, 1). The two triangles share
  // the diagonal from 1 to 4 and run the same way round.
  const int32_t firstCell[6] = {0, 1, 4, 4, 1, 5};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(index[i], firstCell[i]);
  ArrayFree(points);
  ArrayFree(indices);
  {
    // With the second allocation failing, points must still come back null, so that the caller is
    // not handed half a mesh.
    const AllocFault fault(2);
    points = indices = nullptr;
    EXPECT_EQ(raster.ToMeshArrays(&points, &indices), -7);
    EXPECT_EQ(points, nullptr);
  }

  // The surface rises along +x: walking along +y it is higher on the right.
  ScopedTraces traces;
  // Starts at a value that is no valid answer, so an output left unwritten would show.
  int32_t side = 7;
  ASSERT_EQ(raster.TraceHigherSide(traces.Make({{2, 0.5, 0}, {2, 2.5, 0}}), &side), 0);
  EXPECT_EQ(side, 1);
  // The repeated first vertex makes a segment of no length, which has no direction and must not
  // influence the answer. Walking the other way turns the sign round.
  ASSERT_EQ(raster.TraceHigherSide(traces.Make({{2, 2.5, 0}, {2, 2.5, 0}, {2, 0.5, 0}}), &side), 0);
  EXPECT_EQ(side, -1);
  // A trace just 0.0001 long gives 0, which means undecided; the call itself still succeeds.
  ASSERT_EQ(raster.TraceHigherSide(traces.Make({{2, 1, 0}, {2, 1.0001, 0}}), &side), 0);
  EXPECT_EQ(side, 0);
}

// ---- Contour walk steps ------------------------------------------------------------------

TEST(GBufferContourTest, EdgeCrossesLevel) {
  CGBuffer raster;
  SetupGrid(&raster, 2, 2, 1.0);
  struct Case {
    double a, b, level;
    int32_t expected;
  };
  // The result is 2 when both ends lie on the level and 1 when the edge crosses or touches it with
  // one end. The last two cases put the tolerance for lying on the level between 5e-15 and 2e-14.
  const Case cases[] = {
      {0, 1, 0.5, 1},
      {1, 0, 0.5, 1},
      {2, 3, 0.5, 0},
      {-2, -3, 0.5, 0},
      {0.5, 1, 0.5, 1},
      {0.5, 0.5, 0.5, 2},
      {0.5, 0.5, 0.5 + 2e-14, 0},
      {0.5, 0.5, 0.5 + 5e-15, 2},
  };
  for (const Case& c : cases) {
    raster.SetValue(0, 0, c.a);
    raster.SetValue(1, 0, c.b);
    EXPECT_EQ(raster.EdgeCrossesLevel(c.level, 0, 0, 1, 0), c.expected) << c.a << " " << c.b;
  }
  // A node beyond the raster is far below every level.
  raster.SetValue(0, 0, 1.0);
  // The existing node at 1 is above 0.5 and the missing one below, so the edge crosses. With 0 at
  // the node both ends are below and it does not.
  EXPECT_EQ(raster.EdgeCrossesLevel(0.5, 0, 0, -1, 0), 1);
  raster.SetValue(0, 0, 0.0);
  EXPECT_EQ(raster.EdgeCrossesLevel(0.5, 0, 0, 0, 2), 0);
}

TEST(GBufferContourTest, NextCrossedSideCasesAndMarks) {
  struct Case {
    const char* what;
    double corners[4];  // values of corners 0..3
    int32_t entry;
    int32_t result, exit, mark;
  };
  // Corners 0 to 3 are the nodes (0, 0), (1, 0), (1, 1) and (0, 1); side 1 joins corners 0 and 1,
  // side 2 corners 1 and 2, side 3 corners 2 and 3, side 4 corners 3 and 0. Corners 0, 1, 1, 0 at
  // level 0.5 thus cross sides 1 and 3, and entering by one leaves by the other. The mark is what
  // the visit leaves on the cell; a saddle stays at 0.
  const Case cases[] = {
      {"four sides on the level", {0.5, 0.5, 0.5, 0.5}, 1, 0, 0, 4},
      {"two sides on the level, entry 3", {0.5, 0.5, 0.5, 1}, 3, 1, 4, 2},
      {"two sides on the level, entry 4", {0.5, 0.5, 0.5, 1}, 4, 1, 3, 2},
      {"two sides on the level, entry 1", {0.5, 0.5, 0.5, 1}, 1, 1, 3, 2},
      {"side 1 on the level, entry 4", {0.5, 0.5, 1, 1}, 4, 1, 2, 2},
      {"side 1 on the level, entry 2", {0.5, 0.5, 1, 1}, 2, 1, 4, 2},
      {"side 1 on the level, entry 3", {0.5, 0.5, 1, 1}, 3, 0, 0, 2},
      {"side 2 on the level, entry 3", {0, 0.5, 0.5, 0}, 3, 1, 1, 2},
      {"side 2 on the level, entry 1", {0, 0.5, 0.5, 0}, 1, 1, 3, 2},
      {"side 3 on the level, entry 2", {0, 0, 0.5, 0.5}, 2, 1, 4, 2},
      {"side 4 on the level, entry 1", {0.5, 0, 0, 0.5}, 1, 1, 3, 2},
      {"nothing crossed", {1, 1, 1, 1}, 1, 0, 0, 1},
      {"two crossed, entry 1", {0, 1, 1, 0}, 1, 1, 3, 2},
      {"two crossed, entry 3", {0, 1, 1, 0}, 3, 1, 1, 2},
      {"two crossed, entry 2", {0, 1, 1, 0}, 2, 1, 3, 2},
      {"two crossed, entry 4 (across 2 then 1)", {0, 0, 1, 0}, 4, 1, 2, 2},
      {"two crossed, no entry", {0, 1, 1, 0}, 0, 0, 0, 2},
      {"three crossed", {0.5, 0, 1, 1}, 1, 0, 0, 3},
      {"saddle", {0, 1, 0, 1}, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CGBuffer raster;
    SetupGrid(&raster, 2, 2, 1.0);
    // Corners 3 and 2 are swapped into column order here, because the corners run round the cell
    // while the rows list nodes by column.
    SetValuesByRow(&raster, {{c.corners[0], c.corners[3]}, {c.corners[1], c.corners[2]}});
    raster.visitMarks = static_cast<int16_t*>(AllocZeroed(4, sizeof(int16_t)));
    int32_t side = c.entry;
    EXPECT_EQ(raster.NextCrossedSide(0.5, 0, 0, nullptr, &side), c.result);
    EXPECT_EQ(side, c.exit);
    EXPECT_EQ(raster.GetVisitMark(0, 0), c.mark);
    // A marked cell gives nothing more.
    side = c.entry;
    // The visit mark is what stops a walk from passing through a cell again, so a second call must
    // give 0 and clear the side. The saddle has no mark and is left out.
    if (c.mark != 0) {
      EXPECT_EQ(raster.NextCrossedSide(0.5, 0, 0, nullptr, &side), 0);
      EXPECT_EQ(side, 0);
    }
  }
}

TEST(GBufferContourTest, StepToNeighbour) {
  CGBuffer raster;
  SetupGrid(&raster, 4, 4, 1.0);  // cells 0..2 x 0..2
  struct Case {
    int32_t row, col, side;
    int32_t result, newRow, newCol, newSide;
  };
  // A step names the shared edge as the new cell knows it: leaving by side 2 enters the next row
  // by side 4, leaving by 3 enters the next column by 1. Stepping off the grid still moves the
  // indices but returns 0 with side 0, whereas sides 0 and 5 move nothing.
  const Case cases[] = {
      {1, 1, 1, 1, 1, 0, 3}, {1, 1, 2, 1, 2, 1, 4},  {1, 1, 3, 1, 1, 2, 1},
      {1, 1, 4, 1, 0, 1, 2}, {0, 0, 1, 0, 0, -1, 0}, {2, 2, 2, 0, 3, 2, 0},
      {1, 1, 0, 0, 1, 1, 0}, {1, 1, 5, 0, 1, 1, 0},  {3, 0, 3, 0, 3, 0, 3},  // not a cell: nothing changes
  };
  for (const Case& c : cases) {
    int32_t row = c.row, col = c.col, side = c.side;
    EXPECT_EQ(raster.StepToNeighbour(&row, &col, &side), c.result);
    EXPECT_EQ(row, c.newRow);
    EXPECT_EQ(col, c.newCol);
    EXPECT_EQ(side, c.newSide);
  }
}

TEST(GBufferContourTest, LevelPointOnSegment) {
  CGBuffer raster;
  struct Case {
    POINT3_t p1, p2;
    double level;
    POINT3_t expected;
  };
  // The first case has t = 1 / 4, so x = 0.5; the falling one has t = 6 / 8, so y = 1 + 0.75 * 2 =
  // 2.5. In the last case the ends are 2^-18 = 3.8e-6 from the level, just far enough not to be
  // taken as the crossing themselves.
  const Case cases[] = {
      {{0, 0, 0}, {2, 0, 4}, 1, {0.5, 0, 1}},                    // crossing of the line
      {{0, 0, 0}, {2, 0, 4}, 5e-7, {0, 0, 0}},                   // p1 within 1e-6
      {{0, 0, 0}, {2, 0, 4}, 4 - 5e-7, {2, 0, 4}},               // p2 within 1e-6
      {{0, 0, 0}, {2, 0, 4}, 5, {1, 0, 5}},                      // beyond both: midpoint at the level
      {{0, 0, 3}, {2, 2, 3}, 3, {0, 0, 3}},                      // flat on the level: p1
      {{0, 0, 3}, {2, 2, 3}, 1, {1, 1, 1}},                      // flat apart: midpoint
      {{1, 1, 4}, {1, 3, -4}, -2, {1, 2.5, -2}},                 // falling
      {{0, 0, 1 - 0x1p-18}, {4, 0, 1 + 0x1p-18}, 1, {2, 0, 1}},  // just straddling
  };
  for (const Case& c : cases) {
    POINT3_t out{-99, -99, -99};
    EXPECT_EQ(raster.LevelPointOnSegment(c.level, &c.p1, &c.p2, &out), 1);
    EXPECT_NEAR(out.x, c.expected.x, 1e-12);
    EXPECT_NEAR(out.y, c.expected.y, 1e-12);
    EXPECT_NEAR(out.z, c.expected.z, 1e-12);
  }
}

// The crossing is worked out for the horizontal plane alone: it must give the
// general plane intersection's point to the bit, on sides along x and along
// y, rising and falling, near both ends.
TEST(GBufferContourTest, LevelPointOnSegmentMatchesThePlaneIntersectionBitwise) {
  CGBuffer raster;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> coordinate(-300.0, 300.0), height(-40.0, 60.0), step(0.01, 2.0);
  const POINT3_t up{0.0, 0.0, 1.0};
  for (int32_t i = 0; i < 2000; ++i) {
    const POINT3_t p1{coordinate(random), coordinate(random), height(random)};
    POINT3_t p2 = p1;
    (i % 2 == 0 ? p2.x : p2.y) += (i % 4 < 2 ? 1 : -1) * step(random);
    // The index runs through steps along +x, +y, -x and -y in turn, as the two remainders choose
    // axis and sign.
    p2.z = height(random);
    std::uniform_real_distribution<double> between(std::min(p1.z, p2.z), std::max(p1.z, p2.z));
    const double level = between(random);
    // Near an end the method returns that end instead of intersecting, so there is nothing to
    // compare there.
    if (std::fabs(p1.z - level) <= EPS_LENGTH_POINT || std::fabs(p2.z - level) <= EPS_LENGTH_POINT) continue;
    const POINT3_t planePoint{0.0, 0.0, level};
    POINT3_t expected{}, out{};
    double t = 0.0;
    int32_t hit = 0;
    (void)PlnIntersectLine(&p1, &p2, &planePoint, &up, &expected, &t, &hit);  // always 0
    ASSERT_EQ(hit, 1);
    ASSERT_EQ(raster.LevelPointOnSegment(level, &p1, &p2, &out), 1);
    // Comparing the bits also tells 0.0 from -0.0, which an ordinary comparison of doubles would
    // treat as equal.
    ASSERT_EQ(std::bit_cast<uint64_t>(out.x), std::bit_cast<uint64_t>(expected.x)) << i;
    ASSERT_EQ(std::bit_cast<uint64_t>(out.y), std::bit_cast<uint64_t>(expected.y)) << i;
    ASSERT_EQ(std::bit_cast<uint64_t>(out.z), std::bit_cast<uint64_t>(expected.z)) << i;
  }
}

TEST(GBufferContourTest, CrossingPointRecordsCellSideAndFractions) {
  CGBuffer raster;
  SetupGrid(&raster, 3, 3, 2.0);
  // With a step of 2 the first call puts its point at 1 / 4 of side 1, at x = 0.5 and y = 2.
  SetValuesByRow(&raster, {{0, 0, 0}, {0, 4, 4}, {0, 4, 4}});
  TRACE_t* trace = nullptr;
  // Cell (0, 1), side 2: from node (1, 1) (4) to node (1, 2) (4): no crossing,
  // the midpoint at the level; side 1 from (0, 1) (0) to (1, 1) (4).
  ASSERT_EQ(raster.CrossingPoint(1.0, 0, 1, 1, &trace), 1);
  ASSERT_NE(trace, nullptr);
  ASSERT_EQ(raster.CrossingPoint(1.0, 0, 1, 2, &trace), 1);
  // A side that does not exist adds no vertex, so the ring below still holds two.
  EXPECT_EQ(raster.CrossingPoint(1.0, 0, 1, 5, &trace), 0);
  ASSERT_EQ(RingCount(trace), 2);
  const TRACEVERTEX_t* v = TraceVertexAtIndex(trace, 0);
  EXPECT_EQ(v->flags, 0);
  EXPECT_EQ(v->tagA, 0);
  EXPECT_EQ(v->tagB, 1);
  EXPECT_DOUBLE_EQ(v->x, 0.5);
  EXPECT_DOUBLE_EQ(v->y, 2.0);
  EXPECT_DOUBLE_EQ(v->z, 1.0);
  EXPECT_EQ(v->vectorA.x, 1.0);
  EXPECT_DOUBLE_EQ(v->vectorA.y, 0.25);
  // The third component is the same fraction measured in space: the side is hypot(2, 4) long and
  // the crossing hypot(0.5, 1) along it, again 0.25.
  EXPECT_DOUBLE_EQ(v->vectorA.z, std::hypot(0.5, 1.0) / std::hypot(2.0, 4.0));
  EXPECT_EQ(v->pointA.x, 0.0);
  const TRACEVERTEX_t* w = TraceVertexAtIndex(trace, 1);
  EXPECT_EQ(w->vectorA.x, 2.0);
  EXPECT_DOUBLE_EQ(w->x, 2.0);
  EXPECT_DOUBLE_EQ(w->y, 3.0);
  EXPECT_DOUBLE_EQ(w->vectorA.y, 0.5);
  RingFree(&trace);
  {
    const AllocFault fault(1);
    // A failed allocation gives the same 0 as an invalid side, so a caller cannot tell the two
    // apart by the result.
    EXPECT_EQ(raster.CrossingPoint(1.0, 0, 1, 1, &trace), 0);
  }
  RingFree(&trace);
}

// ---- Tracing ----------------------------------------------------------------------------

class GBufferFieldTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(GBufferFieldTest, ContoursLieOnTheirSidesAndCloseOrEndOnTheBorder) {
  const GaussianField field = MakeGaussianField(GetParam(), 6, 0.0, 0.0, 10.0, 8.0);
  CGBuffer raster;
  // With 80 and 64 steps of 0.125 the grid covers the 10 by 8 rectangle the field was made for.
  SetupGrid(&raster, 81, 65, 0.125);
  SampleField(field, &raster);
  raster.UpdateValueRange();
  int32_t levelsWithoutSaddles = 0;
  for (const double share : {0.15, 0.3, 0.45, 0.6, 0.75, 0.9}) {
    const double level = raster.lowest + share * (raster.highest - raster.lowest);
    SCOPED_TRACE(level);
    ListHolder traces;
    ASSERT_EQ(raster.TraceContours(level, nullptr, &traces.list), 0);
    EXPECT_EQ(raster.visitMarks, nullptr);
    ASSERT_NE(traces.list, nullptr);
    ExpectCrossingsOnTheirSides(raster, traces.list, level);
    // A walk ends at a saddle inside the raster, so contours of such a level may have open ends
    // there. Their crossings were checked above; the count ensures that enough levels reach the
    // check below.
    if (HasSaddleCell(&raster, level)) continue;
    ++levelsWithoutSaddles;
    for (const auto& contour : Contours(traces.list)) {
      ASSERT_GE(contour.size(), 2u);
      // A closed contour ends at its starting point, up to rounding; an open one must have both
      // ends on the border.
      const bool closed = EndGap(contour) <= 1e-6;
      EXPECT_TRUE(closed || (OnBorder(raster, contour.front()) && OnBorder(raster, contour.back())));
    }
  }
  EXPECT_GE(levelsWithoutSaddles, 3);
}

TEST_P(GBufferFieldTest, TraceRegionsRefinesCrossingsOntoTheFieldsLevelLine) {
  const GaussianField field = MakeGaussianField(GetParam(), 5, 0.0, 0.0, 8.0, 8.0);
  FieldRaster raster(&field);
  SetupGrid(&raster, 17, 17, 0.5, 0.0, 0.0, 1e-3);  // coarse: the refinement has work to do
  SampleField(field, &raster);
  raster.UpdateValueRange();
  const double level = raster.lowest + 0.55 * (raster.highest - raster.lowest);
  ListHolder traces;
  ASSERT_EQ(raster.TraceContours(level, nullptr, &traces.list), 0);
  // The refinement starts from the linear crossings that TraceContours left and uses the side
  // recorded in each vertex, so the calls cannot change places.
  ASSERT_EQ(raster.TraceRegions(&raster, level, traces.list), 0);
  ExpectCrossingsOnTheirSides(raster, traces.list, level);
  int32_t refined = 0;
  for (const auto& contour : Contours(traces.list)) {
    for (const TRACEVERTEX_t& v : contour) {
      POINT3_t a, b;
      ASSERT_EQ(raster.SideCorners(v.tagA, v.tagB, static_cast<int32_t>(v.vectorA.x), &a, &b), 1);
      // Bisection needs ends strictly on either side of the level. Sides that touch it, or where
      // the midpoint was taken, have no such bracket.
      if (!((a.z < level && level < b.z) || (b.z < level && level < a.z))) continue;
      // The field's own crossing on the side, bisected to the end.
      POINT3_t lo = a, hi = b;
      // Halving a side of length 0.5 this often goes far beyond the resolution of a double, so the
      // bracket is as tight as it can get.
      for (int32_t i = 0; i < 200; ++i) {
        const POINT3_t m{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, 0};
        const double vm = field.Value(m.x, m.y);
        if ((a.z < level) == (vm < level))
          lo = m;
        else
          hi = m;
      }
      // The distance allowed is half the raster's tolerance, here 5e-4, against a side length of
      // 0.5.
      EXPECT_LE(std::hypot(v.x - lo.x, v.y - lo.y), 0.5 * raster.tolerance);
      ++refined;
    }
  }
  EXPECT_GT(refined, 20);
}

INSTANTIATE_TEST_SUITE_P(Seeds, GBufferFieldTest, ::testing::Values(1u, 2u, 3u, 4u, 5u));

// Requires the same contours in the same order with the same vertices, compared byte by byte, so
// tags and vectors count as well as positions.
bool SameVertices(const TRACELISTNODE_t* a, const TRACELISTNODE_t* b) {
  const auto ca = Contours(a), cb = Contours(b);
  if (ca.size() != cb.size()) return false;
  for (size_t i = 0; i < ca.size(); ++i) {
    if (ca[i].size() != cb[i].size()) return false;
    for (size_t k = 0; k < ca[i].size(); ++k) {
      if (std::memcmp(&ca[i][k], &cb[i][k], sizeof(TRACEVERTEX_t)) != 0) return false;
    }
  }
  return true;
}

TEST_P(GBufferFieldTest, ContoursOfManyLevelsAreThoseOfOneCallPerLevel) {
  const GaussianField field = MakeGaussianField(GetParam(), 6, 0.0, 0.0, 10.0, 8.0);
  CGBuffer raster;
  SetupGrid(&raster, 41, 33, 0.25);
  SampleField(field, &raster);
  raster.UpdateValueRange();
  // Unsorted, repeated, on a node's value, beside the raster's range.
  const double node = raster.NodeValue(20, 16);
  const double span = raster.highest - raster.lowest;
  // Index 4 lies above the highest node and has no contour. The last level is 0.5e-14 from a
  // node's value, close enough to count as lying on it.
  const std::vector<double> levels = {
      raster.lowest + 0.7 * span, raster.lowest + 0.2 * span,  node,          raster.lowest + 0.7 * span,
      raster.highest + 1.0,       raster.lowest + 0.45 * span, node + 0.5e-14};
  std::vector<TRACELISTNODE_t*> many(levels.size(), nullptr);
  ASSERT_EQ(raster.TraceContoursOfLevels(static_cast<int32_t>(levels.size()), levels.data(), many.data()), 0);
  EXPECT_EQ(raster.visitMarks, nullptr);
  for (size_t i = 0; i < levels.size(); ++i) {
    SCOPED_TRACE(levels[i]);
    ListHolder held, one;
    // The list passes to the holder, so it is freed even if an assertion below ends the test.
    held.list = many[i];
    ASSERT_EQ(raster.TraceContours(levels[i], nullptr, &one.list), 0);
    // The list must be null for index 4, the level above the raster, and for no other.
    EXPECT_EQ(held.list == nullptr, i == 4);
    EXPECT_TRUE(SameVertices(held.list, one.list));
  }
}

// The levels' cells found in one sweep, each cell's run of levels searched
// from its neighbour's: over a field with cliffs, where neighbouring cells'
// runs lie many levels apart, the contours are those of one call per level,
// also with levels out of order, not finite or not numbers.
TEST(GBufferTraceTest, ContoursOfManyLevelsOverCliffs) {
  const GaussianField field = MakeGaussianField(4, 6, 0.0, 0.0, 10.0, 8.0);
  CGBuffer raster;
  SetupGrid(&raster, 41, 33, 0.25);
  SampleField(field, &raster);
  for (int32_t row = 0; row < raster.rows; ++row) {
    for (int32_t col = 0; col < raster.cols; ++col) {
      // Rows from 20 on are raised by 3 and columns 9 to 12 lowered by 2, so a cell on a cliff
      // spans a wide run of levels while its neighbour spans few.
      const double cliffs = (row >= 20 ? 3.0 : 0.0) + (col >= 9 && col < 13 ? -2.0 : 0.0);
      raster.SetValue(row, col, raster.NodeValue(row, col) + cliffs);
    }
  }
  raster.UpdateValueRange();
  std::vector<double> spread;
  // Taking the middle of 40 equal bands keeps the levels clear of the lowest and highest node.
  for (int32_t k = 0; k < 40; ++k) spread.push_back(raster.lowest + (k + 0.5) / 40 * (raster.highest - raster.lowest));
  std::vector<double> shuffled = spread;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  const double inf = std::numeric_limits<double>::infinity();
  // Infinite levels lie beyond every finite node, and the repeated spread[3] needs a list of its
  // own both times.
  const std::vector<double> withInf = {inf, -inf, spread[30], spread[3], spread[12], spread[3]};
  // A level that is not a number takes no other level's cells.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> withNaN = {spread[36], spread[8], spread[35], spread[36], spread[19], spread[25], nan, spread[21]};
  std::vector<double> nanFirst = shuffled;
  nanFirst.insert(nanFirst.begin(), nan);
  // The same raster serves all five lists of levels, so marks or cell runs left over from one call
  // would spoil the next.
  for (const std::vector<double>& levels : {spread, shuffled, withInf, withNaN, nanFirst}) {
    std::vector<TRACELISTNODE_t*> many(levels.size(), nullptr);
    ASSERT_EQ(raster.TraceContoursOfLevels(static_cast<int32_t>(levels.size()), levels.data(), many.data()), 0);
    int32_t withContours = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
      SCOPED_TRACE(levels[i]);
      ListHolder held, one;
      held.list = many[i];
      ASSERT_EQ(raster.TraceContours(levels[i], nullptr, &one.list), 0);
      EXPECT_TRUE(SameVertices(held.list, one.list));
      withContours += held.list != nullptr ? 1 : 0;
    }
    // Ensures that the comparison was not merely between empty lists.
    EXPECT_GE(withContours, 3);
  }
}

TEST(GBufferTraceTest, ContoursOfManyLevelsBadInputAndCancel) {
  CGBuffer raster;
  SetupGrid(&raster, 41, 41, 0.25);
  SampleField(MakeGaussianField(3, 6, 0.0, 0.0, 10.0, 10.0), &raster);
  const double levels[2] = {0.3, 0.1};
  TRACELISTNODE_t* lists[2] = {nullptr, nullptr};
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(raster.TraceContoursOfLevels(2, nullptr, lists), -2);
    EXPECT_EQ(raster.TraceContoursOfLevels(2, levels, nullptr), -2);
    EXPECT_EQ(raster.TraceContoursOfLevels(-1, levels, lists), -2);
  }
  // With a count of 0 the arrays are not needed, so null is accepted for both.
  EXPECT_EQ(raster.TraceContoursOfLevels(0, nullptr, nullptr), 0);
  // A cancel in the second level frees the first level's contours too; the
  // polls are those of one call per level (a row each).
  FakeProgressMonitor monitor(raster.rows + 3);
  // The raster has 41 rows, so the cancel comes at query 44, after the first level has its
  // contours and while the second is being walked. The query count below shows that polling stops
  // at the cancel.
  raster.cancelHook = &monitor;
  ScopedErrorRecorder errors;
  EXPECT_EQ(raster.TraceContoursOfLevels(2, levels, lists), -20);
  EXPECT_EQ(lists[0], nullptr);
  EXPECT_EQ(lists[1], nullptr);
  EXPECT_EQ(monitor.CancelQueries(), raster.rows + 3);
  EXPECT_EQ(raster.visitMarks, nullptr);
}

// A raster that counts the edge tests of its walks and answers as CGBuffer:
// its class overrides a cell operation, so its walks ask it.
class EdgeCountingRaster : public CGBuffer {
 public:
  // Counts and then asks the base class, so the answers are those of CGBuffer and just the way of
  // walking differs.
  int32_t EdgeCrossesLevel(double level, int32_t row1, int32_t col1, int32_t row2, int32_t col2) override {
    ++edgeTests;
    return CGBuffer::EdgeCrossesLevel(level, row1, col1, row2, col2);
  }
  int64_t edgeTests = 0;
};

// CGBuffer walks its cells directly, reading each corner once; a subclass
// walks them through its own operations. Both give the same contours to
// the bit, with nodes on the level, within EPS_ZERO of it and just beyond,
// NaN nodes, and walks that run into the raster's border.
TEST(GBufferTraceTest, TheDirectWalkOfTheBaseCellsMatchesTheVirtualOne) {
  CGBuffer direct;
  EdgeCountingRaster asked;
  EXPECT_TRUE(direct.WalksBaseCells());
  EXPECT_FALSE(asked.WalksBaseCells());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The values 0 and 1 are listed twice to make them more frequent, which gives many edges lying
  // on a level and many plain crossings. The tiny values fall on both sides of the tolerance.
  const double values[] = {-1.0, 0.0, 0.0, 1.0, 1.0, 1e-14, -1e-14, 2e-14, nan};
  const std::vector<double> levels = {0.0, EPS_ZERO, -EPS_ZERO, 0.5 * EPS_ZERO, 2 * EPS_ZERO, 0.5};
  std::mt19937 random(7);
  for (int32_t trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    SetupGrid(&direct, 9, 7, 1.0);
    SetupGrid(&asked, 9, 7, 1.0);
    for (int32_t row = 0; row < direct.rows; ++row) {
      for (int32_t col = 0; col < direct.cols; ++col) {
        const double value = values[random() % std::size(values)];
        direct.SetValue(row, col, value);
        asked.SetValue(row, col, value);
      }
    }
    for (const double level : levels) {
      SCOPED_TRACE(level);
      ListHolder fromDirect, fromAsked;
      ASSERT_EQ(direct.TraceContours(level, nullptr, &fromDirect.list), 0);
      ASSERT_EQ(asked.TraceContours(level, nullptr, &fromAsked.list), 0);
      EXPECT_TRUE(SameVertices(fromDirect.list, fromAsked.list));
    }
    std::vector<TRACELISTNODE_t*> manyDirect(levels.size(), nullptr), manyAsked(levels.size(), nullptr);
    const auto count = static_cast<int32_t>(levels.size());
    ASSERT_EQ(direct.TraceContoursOfLevels(count, levels.data(), manyDirect.data()), 0);
    ASSERT_EQ(asked.TraceContoursOfLevels(count, levels.data(), manyAsked.data()), 0);
    for (size_t i = 0; i < levels.size(); ++i) {
      ListHolder fromDirect, fromAsked;
      fromDirect.list = manyDirect[i];
      fromAsked.list = manyAsked[i];
      EXPECT_TRUE(SameVertices(fromDirect.list, fromAsked.list)) << levels[i];
    }
  }
  // Proves that the walks did go through the overridden method; without calls the two rasters
  // would have been compared along the same path.
  EXPECT_GT(asked.edgeTests, 0);
}

TEST(GBufferTraceTest, NoNodeReachesTheLevel) {
  CGBuffer raster;
  SetupGrid(&raster, 4, 4, 1.0);
  raster.FillValue(1.0);
  ListHolder traces;
  // Finding no contour is a success with a null list and not an error.
  EXPECT_EQ(raster.TraceContours(2.0, nullptr, &traces.list), 0);
  EXPECT_EQ(traces.list, nullptr);
}

TEST(GBufferTraceTest, ClosedContourHoldsItsStartTwiceAtTheSeam) {
  CGBuffer raster;
  SetupGrid(&raster, 4, 4, 1.0);
  // At level 1 the crossings lie halfway between the four raised nodes and their outer neighbours,
  // two for each raised node, hence eight.
  SetValuesByRow(&raster, {{0, 0, 0, 0}, {0, 2, 2, 0}, {0, 2, 2, 0}, {0, 0, 0, 0}});
  ListHolder traces;
  ASSERT_EQ(raster.TraceContours(1.0, nullptr, &traces.list), 0);
  const auto contours = Contours(traces.list);
  ASSERT_EQ(contours.size(), 1u);
  const auto& c = contours[0];
  // Eight crossings around the square, the start twice at the front and
  // once more, recomputed from its neighbour cell, at the end.
  ASSERT_EQ(c.size(), 10u);
  EXPECT_EQ(std::memcmp(&c[0], &c[1], sizeof(TRACEVERTEX_t)), 0);
  EXPECT_DOUBLE_EQ(c.back().x, c.front().x);
  EXPECT_DOUBLE_EQ(c.back().y, c.front().y);
  // Row * 10 + column numbers the cells uniquely on this small grid. The last vertex is the same
  // point as the first but recorded from the cell on the other side of the edge.
  EXPECT_NE(c.back().tagA * 10 + c.back().tagB, c.front().tagA * 10 + c.front().tagB);
  ExpectCrossingsOnTheirSides(raster, traces.list, 1.0);
}

TEST(GBufferTraceTest, OneRowOfCellsGivesOpenTracesFromBorderToBorder) {
  CGBuffer raster;
  SetupGrid(&raster, 2, 6, 1.0);
  SetValuesByRow(&raster, {{0, 0, 0, 0, 0, 0}, {2, 2, 2, 2, 2, 2}});
  ListHolder traces;
  ASSERT_EQ(raster.TraceContours(1.0, nullptr, &traces.list), 0);
  const auto contours = Contours(traces.list);
  ASSERT_EQ(contours.size(), 1u);
  // A sum of 5 and a difference of 5 mean that one end is at y = 0 and the other at y = 5,
  // whichever way the walk ran.
  EXPECT_EQ(contours[0].front().y + contours[0].back().y, 5.0);
  EXPECT_EQ(std::fabs(contours[0].front().y - contours[0].back().y), 5.0);
  for (const TRACEVERTEX_t& v : contours[0]) EXPECT_DOUBLE_EQ(v.x, 0.5);

  // Two rows of cells with the level between the two outer rows.
  CGBuffer wider;
  SetupGrid(&wider, 3, 4, 1.0);
  SetValuesByRow(&wider, {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}});
  ListHolder more;
  ASSERT_EQ(wider.TraceContours(0.5, nullptr, &more.list), 0);
  ASSERT_EQ(TraceListCount(more.list), 1);
  const auto between = Contours(more.list);
  for (const TRACEVERTEX_t& v : between[0]) EXPECT_DOUBLE_EQ(v.x, 0.5);
}

TEST(GBufferTraceTest, ASaddleEndsEveryWalk) {
  CGBuffer raster;
  SetupGrid(&raster, 4, 4, 1.0);
  // The middle cell (1, 1) has corners 0, 2, 0, 2 about level 1.
  SetValuesByRow(&raster, {{0, 0, 2, 2}, {0, 0, 2, 2}, {2, 2, 0, 0}, {2, 2, 0, 0}});
  ListHolder traces;
  ASSERT_EQ(raster.TraceContours(1.0, nullptr, &traces.list), 0);
  // The saddle's sides are crossed at their middles, (1.5, 1), (2, 1.5), (1.5, 2) and (1, 1.5),
  // which is why 1.5 is looked for in the ends below.
  const auto contours = Contours(traces.list);
  // Four pieces from the border to the saddle's sides; their ends at the
  // saddle lie on different sides, so nothing is chained.
  ASSERT_EQ(contours.size(), 4u);
  for (const auto& c : contours) {
    const TRACEVERTEX_t& a = c.front();
    const TRACEVERTEX_t& b = c.back();
    EXPECT_TRUE(OnBorder(raster, a) || OnBorder(raster, b));
    const bool atSaddle = (std::fabs(a.x - 1.5) < 1e-12 || std::fabs(a.y - 1.5) < 1e-12 ||
                           std::fabs(b.x - 1.5) < 1e-12 || std::fabs(b.y - 1.5) < 1e-12);
    EXPECT_TRUE(atSaddle);
  }
  ExpectCrossingsOnTheirSides(raster, traces.list, 1.0);
}

TEST(GBufferTraceTest, WindowKeepsTheWalkWithinTwoNodesOfTheBox) {
  CGBuffer raster;
  SetupGrid(&raster, 20, 20, 1.0);
  // Circles around (10, 10); the level's circle passes no node.
  for (int32_t row = 0; row < 20; ++row) {
    for (int32_t col = 0; col < 20; ++col) raster.SetValue(row, col, std::hypot(row - 10.0, col - 10.0));
  }
  const BOX_t window{2.2, 9.6, 0, 5.4, 12.3, 0};  // nodes 2..5 x 10..12
  ListHolder traces;
  ASSERT_EQ(raster.TraceContours(6.95, &window, &traces.list), 0);
  const auto contours = Contours(traces.list);
  ASSERT_EQ(contours.size(), 1u);
  for (const TRACEVERTEX_t& v : contours[0]) {
    // Two nodes are added round nodes 2..5 and 10..12, giving nodes 0..7 and 8..14. The cells
    // between them are rows 0..6 and columns 8..13, as these bounds say.
    EXPECT_GE(v.tagA, 0);
    EXPECT_LT(v.tagA, 7);
    EXPECT_GE(v.tagB, 8);
    EXPECT_LT(v.tagB, 14);
  }
  // The contour stops at the range's edge: rows 0..6 and columns 8..13 of cells.
  const TRACEVERTEX_t& a = contours[0].front();
  const TRACEVERTEX_t& b = contours[0].back();
  EXPECT_GT(EndGap(contours[0]), 1.0);
  // Row 0 is not among the possible ends, since the circle comes no nearer to it than x = 10 -
  // 6.95 = 3.05.
  EXPECT_TRUE(a.y == 8.0 || a.y == 14.0 || a.x == 7.0);
  EXPECT_TRUE(b.y == 8.0 || b.y == 14.0 || b.x == 7.0);

  const BOX_t away{40, 40, 0, 50, 50, 0};
  ListHolder none;
  // A window beyond the raster leaves no cells to walk, which is again a success without contours.
  ASSERT_EQ(raster.TraceContours(6.95, &away, &none.list), 0);
  EXPECT_EQ(none.list, nullptr);
}

TEST(GBufferTraceTest, CancelAtTheStartOfARowHandsOutNothing) {
  const GaussianField field = MakeGaussianField(3, 6, 0.0, 0.0, 10.0, 10.0);
  for (const int32_t cancelFrom : {1, 5, 40}) {
    CGBuffer raster;
    FakeProgressMonitor monitor(cancelFrom);
    raster.cancelHook = &monitor;
    SetupGrid(&raster, 41, 41, 0.25);
    SampleField(field, &raster);
    ListHolder traces;
    ScopedErrorRecorder errors;
    EXPECT_EQ(raster.TraceContours(0.3, nullptr, &traces.list), -20);
    EXPECT_EQ(traces.list, nullptr);
    // The poll that reports the cancel has to be the last one, however late it comes.
    EXPECT_EQ(monitor.CancelQueries(), cancelFrom);
    EXPECT_EQ(raster.visitMarks, nullptr);
    EXPECT_EQ(errors.Codes().front(), -20);
  }
}

TEST(GBufferTraceTest, AContourCutShortByMemoryIsAFailure) {
  const GaussianField field = MakeGaussianField(9, 4, 0.0, 0.0, 4.0, 4.0);
  CGBuffer raster;
  SetupGrid(&raster, 17, 17, 0.25);
  SampleField(field, &raster);
  raster.UpdateValueRange();
  const double level = 0.5 * (raster.lowest + raster.highest);
  ListHolder expected;
  ASSERT_EQ(raster.TraceContours(level, nullptr, &expected.list), 0);
  int64_t needed = 0;
  {
    const AllocCounter counter;
    ListHolder again;
    ASSERT_EQ(raster.TraceContours(level, nullptr, &again.list), 0);
    // Counts the allocations of one undisturbed trace, so that the loop below can make each of
    // them fail in turn.
    needed = counter.Count();
    EXPECT_EQ(TraceListsDiffer(0.0, again.list, expected.list), 0);
  }
  ASSERT_GT(needed, 10);
  // Allocation numbers start at 1, and the fault ends before the result is checked, so the checks
  // themselves are not disturbed.
  for (int64_t n = 1; n <= needed; ++n) {
    SCOPED_TRACE(n);
    ListHolder traces;
    int32_t result = 0;
    {
      const AllocFault fault(n);
      result = raster.TraceContours(level, nullptr, &traces.list);
    }
    // Success is acceptable if the contours are complete; a shortened contour reported as success
    // is what this must catch.
    if (result == 0) {
      EXPECT_EQ(TraceListsDiffer(0.0, traces.list, expected.list), 0);
    } else {
      EXPECT_EQ(result, -7);
      EXPECT_EQ(traces.list, nullptr);
    }
    EXPECT_EQ(raster.visitMarks, nullptr);
  }
}

TEST(GBufferTraceTest, TraceRegionWithToleranceZeroEnds) {
  const GaussianField field = MakeGaussianField(4, 3, 0.0, 0.0, 4.0, 4.0);
  FieldRaster raster(&field);
  // With a tolerance of 0 the refinement cannot stop on distance, so it has to end by itself once
  // no progress is possible.
  SetupGrid(&raster, 9, 9, 0.5, 0.0, 0.0, 0.0);
  SampleField(field, &raster);
  raster.UpdateValueRange();
  const double level = 0.5 * (raster.lowest + raster.highest);
  ListHolder traces;
  ASSERT_EQ(raster.TraceContours(level, nullptr, &traces.list), 0);
  ASSERT_EQ(raster.TraceRegions(&raster, level, traces.list), 0);
  for (const auto& c : Contours(traces.list)) {
    // The vertices are then as close to the field's own level as doubles allow, although the nodes
    // hold rounded floats.
    for (const TRACEVERTEX_t& v : c) EXPECT_NEAR(field.Value(v.x, v.y), level, 1e-12);
  }
  ExpectCrossingsOnTheirSides(raster, traces.list, level);
  // Nothing else in the base class: filtering keeps the traces, simplifying
  // takes vertices away.
  const int32_t before = RingCount(traces.list->trace);
  // The base class leaves the traces as they are here, so the vertex count serves as the reference
  // for the simplification below.
  ASSERT_EQ(raster.FilterRegions(level, traces.list), 0);
  EXPECT_EQ(RingCount(traces.list->trace), before);
  // Simplifying depends on the tolerance, so the 0 used so far is raised before the call.
  raster.tolerance = 0.1;
  ASSERT_EQ(raster.SimplifyContours(&traces.list), 0);
  EXPECT_LT(RingCount(traces.list->trace), before);
}

TEST(GBufferTraceTest, TraceRegionsStopsAtTheFirstNonZeroResult) {
  // Fails on the second of three traces. A count that stays at 2 shows that the third was not
  // visited and that the code is handed on unchanged.
  class Failing : public CGBuffer {
   public:
    int32_t TraceRegion(void*, double, TRACE_t*) override { return ++calls == 2 ? -5 : 0; }
    int32_t calls = 0;
  } raster;
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({{0, 0, 0}}), TraceFromPoints({{1, 0, 0}}), TraceFromPoints({{2, 0, 0}})});
  EXPECT_EQ(raster.TraceRegions(nullptr, 0.0, list), -5);
  EXPECT_EQ(raster.calls, 2);
  TraceListFree(&list);
}

// ---- Region marking ----------------------------------------------------------------------

class GBufferMarkTest : public ::testing::TestWithParam<uint32_t> {};

// Regions inside the raster, reaching beyond it and covering it.
TEST_P(GBufferMarkTest, NestMarkingAgreesWithTheEvenOddTest) {
  std::mt19937 random(GetParam());
  struct Place {
    POINT3_t centre;
    double radius;
  };
  // The raster covers 0..10 by 0..8. The second region reaches over its edge, the third is far
  // larger than the raster, and the fourth has its centre outside.
  const Place places[] = {{{5, 4, 0}, 3.5}, {{0.5, 7.5, 0}, 4}, {{5, 4, 0}, 12}, {{11, -1, 0}, 5}};
  for (const Place& place : places) {
    SCOPED_TRACE(place.radius);
    const std::vector<Loop> loops = MakeStarRegion(random, place.centre, place.radius, 60, 3);
    NestHolder nest;
    nest.AddRegion(loops);
    MarkingRaster raster;
    SetupGrid(&raster, 101, 81, 0.1);
    ASSERT_EQ(raster.MarkNestRegions(nest.forest), 0);
    int32_t checked = 0;
    EXPECT_EQ(MarkingMismatches(raster, loops, &checked), 0);
    // More than half of the nodes must have been compared, or the agreement would mean little.
    EXPECT_GT(checked, raster.cells / 2);
  }
}

TEST_P(GBufferMarkTest, MarkRegionsAgreesWithTheEvenOddTest) {
  std::mt19937 random(GetParam() + 100);
  const POINT3_t centres[] = {{5, 4, 0}, {-1, 3, 0}, {5, 4, 0}};
  const double radii[] = {3.5, 4, 15};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::vector<Loop> loops = MakeStarRegion(random, centres[i], radii[i], 80, 2);
    TRACELISTNODE_t* boundaries = TraceListOfLoops(loops);
    MarkingRaster raster;
    SetupGrid(&raster, 101, 81, 0.1);
    // A leftover value has to be cleared to 0 by the marking, together with the bottom of the box.
    // The nodes inside are recorded in the flags and not as values.
    raster.values[5] = 9.0f;
    ASSERT_EQ(raster.MarkRegions(boundaries, nullptr), 0);
    TraceListFree(&boundaries);
    EXPECT_EQ(raster.regionsMarked, 1);
    EXPECT_EQ(raster.values[5], 0.0f);
    EXPECT_EQ(raster.box.minZ, 0.0);
    int32_t checked = 0;
    EXPECT_EQ(MarkingMismatches(raster, loops, &checked), 0);
    EXPECT_GT(checked, raster.cells / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, GBufferMarkTest, ::testing::Values(11u, 12u, 13u));

TEST(GBufferMarkRegionsTest, ARegionCoveringTheRasterMarksEveryNode) {
  MarkingRaster raster;
  SetupGrid(&raster, 11, 11, 1.0);
  // No boundary comes near a node, so the marking has to find the inside without any crossing
  // within the raster.
  TRACELISTNODE_t* boundaries = TraceListOfLoops({{{-5, -5, 0}, {15, -5, 0}, {15, 15, 0}, {-5, 15, 0}}});
  ASSERT_EQ(raster.MarkRegions(boundaries, nullptr), 0);
  TraceListFree(&boundaries);
  ASSERT_EQ(raster.regionsMarked, 1);
  for (int32_t i = 0; i < raster.cells; ++i) EXPECT_EQ(raster.flags[i] & 1, 0) << i;
}

TEST(GBufferMarkRegionsTest, ASlantedRegionCrossingTheBorder) {
  // A square turned by 30 degrees whose corners reach beyond three sides.
  std::vector<Loop> loops(1);
  for (int32_t k = 0; k < 4; ++k) {
    // The corners come out near (11.1, 6.5), (1.5, 9.1), (-1.1, -0.5) and (8.5, -3.1), while the
    // raster spans 0..10 both ways.
    const double angle = MathDegToRad(30.0 + 90.0 * k);
    loops[0].push_back({5 + 7 * std::cos(angle), 3 + 7 * std::sin(angle), 0});
  }
  // Marks the same square once through the flags and once through the values; Marked reads
  // whichever was used, so the check is shared.
  for (const bool flagged : {true, false}) {
    MarkingRaster raster;
    SetupGrid(&raster, 41, 41, 0.25);
    if (flagged) {
      TRACELISTNODE_t* boundaries = TraceListOfLoops(loops);
      ASSERT_EQ(raster.MarkRegions(boundaries, nullptr), 0);
      TraceListFree(&boundaries);
    } else {
      NestHolder nest;
      nest.AddRegion(loops);
      ASSERT_EQ(raster.MarkNestRegions(nest.forest), 0);
    }
    int32_t checked = 0;
    EXPECT_EQ(MarkingMismatches(raster, loops, &checked), 0);
    EXPECT_GT(checked, raster.cells / 2);
  }
}

TEST(GBufferMarkRegionsTest, FlagsHoldTheLastRegionAndOutsideRegionsMarkNothing) {
  MarkingRaster raster;
  SetupGrid(&raster, 11, 11, 1.0);
  const Loop first{{1, 1, 0}, {4, 1, 0}, {4, 4, 0}, {1, 4, 0}};
  const Loop second{{6, 6, 0}, {9, 6, 0}, {9, 9, 0}, {6, 9, 0}};
  const Loop away{{20, 20, 0}, {30, 20, 0}, {30, 30, 0}, {20, 30, 0}};
  const Loop islandLoop{{7, 7, 0}, {8, 7, 0}, {8, 8, 0}};
  TRACELISTNODE_t* boundaries = TraceListOfLoops({first, second});
  TRACELISTNODE_t* islands = TraceListOfLoops({islandLoop});
  ASSERT_EQ(raster.MarkRegions(boundaries, islands), 0);
  EXPECT_EQ(raster.regionsMarked, 2);
  // The one island is handed to the callback of both regions.
  EXPECT_EQ(raster.islandCounts, (std::vector<int32_t>{1, 1}));
  // Each region saw only its own marks; the flags keep the last one's.
  ASSERT_EQ(raster.insideByRegion.size(), 2u);
  // The index is col + row * cols, so this is node (2, 2) inside the first region, and 7 + 7 * 11
  // below is node (7, 7) inside the second.
  EXPECT_EQ(raster.insideByRegion[0][2 + 2 * 11], 1);
  EXPECT_EQ(raster.insideByRegion[0][7 + 7 * 11], 0);
  EXPECT_EQ(raster.insideByRegion[1][2 + 2 * 11], 0);
  EXPECT_EQ(raster.insideByRegion[1][7 + 7 * 11], 1);
  EXPECT_TRUE(raster.Marked(7, 7));
  EXPECT_FALSE(raster.Marked(2, 2));
  TraceListFree(&boundaries);
  TraceListFree(&islands);

  MarkingRaster other;
  SetupGrid(&other, 11, 11, 1.0);
  boundaries = TraceListOfLoops({away});
  ASSERT_EQ(other.MarkRegions(boundaries, nullptr), 0);
  TraceListFree(&boundaries);
  // A region that misses the raster gets no callback, and bit 0 stays set at all nodes, which
  // means outside.
  EXPECT_EQ(other.regionsMarked, 0);
  for (int32_t i = 0; i < other.cells; ++i) EXPECT_EQ(other.flags[i] & 1, 1);
}

TEST(GBufferMarkRegionsTest, BadInput) {
  MarkingRaster raster;
  TRACELISTNODE_t* boundaries = TraceListOfLoops({{{1, 1, 0}, {4, 1, 0}, {4, 4, 0}}});
  ScopedErrorRecorder errors;
  EXPECT_EQ(raster.MarkRegions(boundaries, nullptr), -2);  // no values
  EXPECT_EQ(raster.MarkNestRegions(nullptr), -2);
  // A zeroed node has neither trace nor children, so the same object serves below as an empty node
  // that marks nothing.
  TRACENEST_t node{};
  EXPECT_EQ(raster.MarkNestNode(&node), -2);
  SetupGrid(&raster, 5, 5, 1.0);
  EXPECT_EQ(raster.MarkRegions(nullptr, nullptr), -2);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2, -2, -2, -2}));
  // Empty nests, nodes and traces mark nothing.
  raster.FillValue(5.0);
  // Once the raster has values a null nest is valid input, and the call still resets the values
  // from 5 to 0.
  EXPECT_EQ(raster.MarkNestRegions(nullptr), 0);
  EXPECT_EQ(raster.NodeValue(2, 2), 0.0);
  EXPECT_EQ(raster.MarkNestNode(nullptr), 0);
  EXPECT_EQ(raster.MarkNestNode(&node), 0);
  EXPECT_EQ(raster.NodeValue(2, 2), 0.0);

  // The second query cancels, so the call has already begun its work when it has to give up with
  // -20.
  FakeProgressMonitor monitor(2);
  raster.cancelHook = &monitor;
  EXPECT_EQ(raster.MarkRegions(boundaries, nullptr), -20);
  // The monitor is declared after the raster and thus destroyed before it, so the hook is taken
  // out while it still points to a live object.
  raster.cancelHook = nullptr;
  TraceListFree(&boundaries);
}

TEST(GBufferMarkRegionsTest, OutOfMemoryFreesEverything) {
  std::mt19937 random(5);
  const std::vector<Loop> loops = MakeStarRegion(random, {5, 5, 0}, 4, 30, 2);
  TRACELISTNODE_t* boundaries = TraceListOfLoops(loops);
  int64_t needed = 0;
  {
    MarkingRaster raster;
    SetupGrid(&raster, 11, 11, 1.0);
    const AllocCounter counter;
    ASSERT_EQ(raster.MarkRegions(boundaries, nullptr), 0);
    // The number of allocations is taken from an identical raster, so the loop below covers each
    // allocation of the call.
    needed = counter.Count();
  }
  for (int64_t n = 1; n <= needed; ++n) {
    MarkingRaster raster;
    SetupGrid(&raster, 11, 11, 1.0);
    int32_t result = 0;
    {
      const AllocFault fault(n);
      result = raster.MarkRegions(boundaries, nullptr);
    }
    // Whichever allocation fails, the call must either cope without it or report -7; another code
    // would hide the cause.
    EXPECT_TRUE(result == 0 || result == -7) << n << ": " << result;
  }
  TraceListFree(&boundaries);
}

// The nodes a nest node marks, as "row,col" pairs.
std::vector<std::pair<int32_t, int32_t>> MarkedNodes(const MarkingRaster& raster) {
  std::vector<std::pair<int32_t, int32_t>> marked;
  for (int32_t row = 0; row < raster.rows; ++row) {
    for (int32_t col = 0; col < raster.cols; ++col) {
      // Nodes are listed by row and then by column, which is the sorted order of the pairs, so
      // expected lists have to be in that order.
      if (raster.Marked(row, col)) marked.emplace_back(row, col);
    }
  }
  return marked;
}

std::vector<std::pair<int32_t, int32_t>> MarkNest(const std::vector<Loop>& region) {
  MarkingRaster raster;
  SetupGrid(&raster, 11, 11, 1.0);
  NestHolder nest;
  nest.AddRegion(region);
  EXPECT_EQ(raster.MarkNestRegions(nest.forest), 0);
  return MarkedNodes(raster);
}

using Nodes = std::vector<std::pair<int32_t, int32_t>>;

TEST(GBufferScanlineTest, ARegionOnOneScanlineMarksOnlyItsVertexNodes) {
  // The three y values 5, 5.2 and 4.8 all round to column 5, so no edge spans a scanline. The
  // nodes between the vertices, such as (2, 5), stay unmarked.
  EXPECT_EQ(MarkNest({{{1, 5, 0}, {4, 5.2, 0}, {7.4, 4.8, 0}}}), (Nodes{{1, 5}, {4, 5}, {7, 5}}));
}

TEST(GBufferScanlineTest, TopVertexOnAScanlineAndBothBoundaryNodesInside) {
  // Triangle (2, 1), (8, 1), (5, 4): scanline 1 from row 2 to row 8, both
  // included; scanline 4 only the top vertex's own node.
  Nodes expected;
  // The left edge gains one row per scanline and the right edge loses one, so rows 2..8 shrink to
  // 3..7, then 4..6, and end in the vertex at row 5.
  for (int32_t row = 2; row <= 8; ++row) expected.emplace_back(row, 1);
  for (int32_t row = 3; row <= 7; ++row) expected.emplace_back(row, 2);
  for (int32_t row = 4; row <= 6; ++row) expected.emplace_back(row, 3);
  expected.emplace_back(5, 4);
  // The list above was built by column, while MarkedNodes gives rows first.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(MarkNest({{{2, 1, 0}, {8, 1, 0}, {5, 4, 0}}}), expected);

  // Through the flags there is no vertex marking: the top scanline is empty.
  MarkingRaster raster;
  SetupGrid(&raster, 11, 11, 1.0);
  TRACELISTNODE_t* boundaries = TraceListOfLoops({{{2, 1, 0}, {8, 1, 0}, {5, 4, 0}}});
  ASSERT_EQ(raster.MarkRegions(boundaries, nullptr), 0);
  TraceListFree(&boundaries);
  // The rest of the triangle must be the same by both ways of marking; the top vertex is the
  // single difference.
  expected.erase(std::find(expected.begin(), expected.end(), std::make_pair(5, 4)));
  EXPECT_EQ(MarkedNodes(raster), expected);
}

TEST(GBufferScanlineTest, AnIslandLeavesItsInsideAsReset) {
  const Nodes marked =
      MarkNest({{{1, 1, 0}, {9, 1, 0}, {9, 9, 0}, {1, 9, 0}}, {{4, 4, 0}, {4, 6, 0}, {6, 6, 0}, {6, 4, 0}}});
  const auto has = [&](int32_t row, int32_t col) {
    return std::find(marked.begin(), marked.end(), std::make_pair(row, col)) != marked.end();
  };
  // The island's crossings are at rows 4 and 6, and nodes on a crossing count as inside the
  // region, so in columns 4 and 5 just row 5 remains unmarked.
  EXPECT_FALSE(has(5, 4));
  EXPECT_FALSE(has(5, 5));
  EXPECT_TRUE(has(4, 5));  // on the island's crossings: inside the region
  EXPECT_TRUE(has(6, 5));
  EXPECT_TRUE(has(5, 6));  // the island's top scanline is the region's again
  EXPECT_TRUE(has(1, 1));
  EXPECT_TRUE(has(9, 9));
  EXPECT_FALSE(has(0, 5));
  EXPECT_FALSE(has(5, 9));  // the top scanline has only its vertex nodes
  EXPECT_TRUE(has(9, 9));
  // Columns 1 to 8 hold nine rows each, 72 nodes. The island takes away (5, 4) and (5, 5), and the
  // top scanline adds its vertex nodes (1, 9) and (9, 9).
  EXPECT_EQ(marked.size(), 8u * 9u - 2u + 2u);
}

TEST(GBufferScanlineTest, AnOddCrossingIsDropped) {
  MarkingRaster raster;
  SetupGrid(&raster, 11, 11, 1.0);
  raster.FillValue(0.0);
  ARRAY_t* crossings = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(SCANCROSSING_t), 3, 3, &crossings), 0);
  // The crossings are added out of order, so the result depends on their being sorted before they
  // are paired.
  for (const int32_t row : {7, 2, 4}) {
    SCANCROSSING_t c{};
    c.low = 3;
    c.high = 4;
    c.startRow = row;
    c.startX = row;
    ASSERT_EQ(ArrayAppend(&c, crossings), 0);
  }
  // Sorted, the rows are 2, 4 and 7: the first two make a span that fills nodes 2 to 4, and 7 has
  // no partner and marks nothing.
  ASSERT_EQ(raster.FillScanlines(nullptr, crossings, 3, 3), 0);
  ArrayFree(crossings);
  EXPECT_EQ(MarkedNodes(raster), (Nodes{{2, 3}, {3, 3}, {4, 3}}));
}

TEST(GBufferScanlineTest, CrossingsAndIndices) {
  CGBuffer raster;
  SetupGrid(&raster, 11, 6, 1.0);
  EXPECT_EQ(raster.NodeIndexOf(0, 2.5), 2);  // a half goes down
  EXPECT_EQ(raster.NodeIndexOf(0, 2.51), 3);
  EXPECT_EQ(raster.NodeIndexOf(0, -4.0), 0);
  EXPECT_EQ(raster.NodeIndexOf(1, 40.0), 5);
  const POINT3_t p{7.2, 4.6, 0}, q{1.9, 0.4, 0};
  int32_t first = 0, last = 0;
  // The points are given with the larger y first, yet the range has to come out ascending: 0.4
  // rounds to column 0 and 4.6 to column 5.
  raster.NodeRangeOf(1, &p, &q, &first, &last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 5);
  double step = 0.0;
  // The step is the change of x for one unit of y, 5.3 / 4.2, about 1.26, and it does not depend
  // on which end comes first.
  raster.ScanStep(&q, &p, &step);
  EXPECT_DOUBLE_EQ(step, (7.2 - 1.9) / 4.2);
  const POINT3_t flat{9, 0.4 + 1e-15, 0};
  // With a rise of just 1e-15 the quotient would be around 7e15, so a nearly flat edge gets a step
  // of 0 instead.
  raster.ScanStep(&q, &flat, &step);
  EXPECT_EQ(step, 0.0);

  // A triangle (1, 1), (7, 3), (3, 5): three crossings, one continuing.
  ScopedTraces traces;
  TRACE_t* triangle = traces.Make({{1, 1, 0}, {7, 3, 0}, {3, 5, 0}});
  ARRAY_t* crossings = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(SCANCROSSING_t), 3, 3, &crossings), 0);
  // The range starts inverted, from the last column down to the first, so that the first trace can
  // set both ends. Several traces can widen it one after another.
  int32_t minCol = 5, maxCol = 0;
  ASSERT_EQ(raster.AddTraceCrossings(triangle, crossings, &minCol, &maxCol), 0);
  ASSERT_EQ(crossings->count, 3);
  EXPECT_EQ(minCol, 1);
  EXPECT_EQ(maxCol, 5);
  auto* c = static_cast<SCANCROSSING_t*>(crossings->data);
  EXPECT_EQ(c[0].low, 1);
  EXPECT_EQ(c[0].high, 3);
  EXPECT_EQ(c[0].continues, 1);  // (7, 3) goes on up to (3, 5)
  EXPECT_EQ(c[0].startRow, 1);
  // The edge from (1, 1) to (7, 3) gains 6 rows over 2 scanlines, 3 for each.
  EXPECT_DOUBLE_EQ(c[0].step, 3.0);
  EXPECT_EQ(c[1].low, 3);
  EXPECT_EQ(c[1].continues, 0);  // (3, 5) is the top
  EXPECT_EQ(c[2].low, 1);
  EXPECT_EQ(c[2].high, 5);
  EXPECT_EQ(raster.AdvanceCrossing(0, &c[0]), 0);
  // At its lowest scanline the crossing is still at its start row 1; a scanline later it has moved
  // by its step to row 4.
  EXPECT_EQ(raster.AdvanceCrossing(1, &c[0]), 1);
  EXPECT_EQ(c[0].row, 1);
  EXPECT_EQ(raster.AdvanceCrossing(2, &c[0]), 1);
  EXPECT_EQ(c[0].x, 4.0);
  EXPECT_EQ(c[0].row, 4);
  // Since the boundary goes on upwards from (7, 3), the edge leaves its last scanline to the next
  // one, c[1], whose low is also 3. If both counted there, the vertex would give two crossings and
  // the pairing into inside spans would shift.
  EXPECT_EQ(raster.AdvanceCrossing(3, &c[0]), 0);
  ArrayFree(crossings);
}

}  // namespace
