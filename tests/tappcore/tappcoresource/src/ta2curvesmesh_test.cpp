/*
 * Checks the toolpath mesh spanned between neighbouring rungs, first stage by stage and then as a
 * whole. Small hand-made rungs go through vertex matching, strip triangles, sizing, cleaning and
 * outline links, where counts and indices are known in advance. The fixture tests then run along,
 * level and parallel passes over bands of rungs on the tip surface of a ball in a V groove, which
 * has a closed formula. The last test also changes the working folder and three global switches,
 * which it must put back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <locale>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "contact_fixture.h"
#include "dropsurface_fixture.h"
#include "error.h"
#include "geom.h"
#include "mesh.h"
#include "proj_fixture.h"
#include "progress_monitor_fixture.h"
#include "scratch_dir.h"
#include "ta2curves.h"
#include "trace_fixture.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kAngle = 30;  // the groove's planes
constexpr double kRadius = 4;  // the ball of the passes

using GroupsHolder = Owned<TRACEGROUP_t, TraceGroupListFree>;
using MeshHolder = Owned<MESH_t, MeshFree>;

double Slope() { return std::tan(kAngle * M_PI / 180); }
// The tip surface of the ball over the groove z = tan(30) |x|.
double TipZ(double x) { return std::fabs(x) * Slope() + kRadius / std::cos(kAngle * M_PI / 180) - kRadius; }

// A rung across the groove at y from -half to half in x, on the tip
// surface, with the side normals of the two planes at its ends.
TRACE_t* Rung(double y, double half, int32_t pieces = 4) {
  std::vector<POINT3_t> points;
  for (int32_t i = 0; i <= pieces; ++i) {
    const double x = -half + 2 * half * i / pieces;
    // TipZ follows from the ball touching a plane at 30 degrees: its centre is kRadius away along
    // the normal, so kRadius / cos(30) straight above the plane, and the tip is kRadius below the
    // centre. At x = 0 that is 4 / 0.866 - 4 = 0.619. An even count of pieces puts a vertex on the
    // crease at x = 0; an odd one would cut across it.
    points.push_back({x, y, TipZ(x)});
  }
  TRACE_t* rung = TraceFromPoints(points);
  const double s = std::sin(kAngle * M_PI / 180), c = std::cos(kAngle * M_PI / 180);
  // Both normals have length 1 and lean towards the middle of the groove: the left plane falls as
  // x grows, hence +s at the start, and the right one rises, hence -s at the end.
  TraceVertexAtIndex(rung, 0)->vectorA = {s, 0, c};
  TraceVertexAtIndex(rung, pieces)->vectorB = {-s, 0, c};
  return rung;
}

// One group of rungs at y = from, from + step, ... to.
TRACEGROUP_t* Band(double from, double to, double step, double half) {
  std::vector<TRACE_t*> rungs;
  // Since y is a running sum, the slack of 1e-9 keeps the last rung when rounding lands just above
  // the end. Band(0, 2, 1, 3) has rungs at y = 0, 1 and 2.
  for (double y = from; y <= to + 1e-9; y += step) rungs.push_back(Rung(y, half));
  TRACEGROUP_t* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  group->next = group->prev = group;
  group->traces = TraceListFromTraces(rungs);
  return group;
}

std::vector<std::vector<POINT3_t>> PassesOf(const TRACEGROUP_t* groups) {
  std::vector<std::vector<POINT3_t>> all;
  (void)TraceListForEach(const_cast<TRACEGROUP_t*>(groups), [&](TRACEGROUP_t* group) {
    for (TRACE_t* trace : TraceListTraces(group->traces)) all.push_back(TracePositions(trace));
  });
  return all;
}

TEST(Ta2CurvesMesh, MatchVerticesPairsEveryVertexWithItsNearest) {
  TracePtr a(TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
  TracePtr b(TraceFromPoints({{0, 1, 0}, {2.2, 1, 0}}));
  ARRAY_t* sideA = nullptr;
  ARRAY_t* sideB = nullptr;
  // Each vertex of either trace contributes one pair, so both sides get 3 + 2 = 5 entries, and
  // entry i of one side belongs to entry i of the other. The vertex at x = 1 is 1.41 from b's
  // first and 1.56 from its second, so it pairs with the first. The flags carry a vertex's index
  // in its own trace.
  ASSERT_EQ(Ta2CurvesMatchVertices(a.get(), b.get(), &sideA, &sideB), 0);
  const ArrayPtr ownA(sideA), ownB(sideB);
  ASSERT_EQ(sideA->count, 5);
  ASSERT_EQ(sideB->count, 5);
  const auto* va = static_cast<const TRACEVERTEX_t*>(sideA->data);
  const auto* vb = static_cast<const TRACEVERTEX_t*>(sideB->data);
  const int32_t tagsA[] = {0, 0, 1, 2, 2};  // A's own 0, 1, 2 and the nearest of b's two vertices: 0 and 2
  const int32_t tagsB[] = {0, 0, 0, 1, 1};  // B's own and the nearest to a0 and a1 (0) and a2 (1)
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(va[i].flags, tagsA[i]) << i;
    EXPECT_EQ(vb[i].flags, tagsB[i]) << i;
    EXPECT_EQ(va[i].y, 0.0);
    EXPECT_EQ(vb[i].y, 1.0);
  }
  TracePtr empty(TraceFromPoints({}));
  // An empty or null trace is no error but yields no arrays. The raw pointers may be overwritten
  // here because ownA and ownB hold the earlier arrays.
  EXPECT_EQ(Ta2CurvesMatchVertices(a.get(), empty.get(), &sideA, &sideB), 0);
  EXPECT_EQ(sideA, nullptr);
  EXPECT_EQ(Ta2CurvesMatchVertices(nullptr, b.get(), &sideA, &sideB), 0);
  EXPECT_EQ(sideB, nullptr);
}

TEST(Ta2CurvesMesh, StripsSpanNeighbouringRungsAndSkipDegenerateTriangles) {
  TracePtr a(TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
  TracePtr b(TraceFromPoints({{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}));
  ARRAY_t* sideA = nullptr;
  ARRAY_t* sideB = nullptr;
  ASSERT_EQ(Ta2CurvesMatchVertices(a.get(), b.get(), &sideA, &sideB), 0);
  const ArrayPtr ownA(sideA), ownB(sideB);
  int32_t capacity = 4;
  MESH_t* made = nullptr;
  ASSERT_EQ(MeshCreate(TA2CURVES_MESH_NAME, &capacity, &made), 0);
  MeshHolder mesh(made);
  ASSERT_EQ(Ta2CurvesStripTriangles(sideA, sideB, mesh.get()), 0);
  // Matching gives each of the three vertex pairs twice, six entries a side. Only the steps
  // between different pairs span an area, so two quads of two triangles remain.
  EXPECT_EQ(mesh->triangleCount, 4);  // the repeated pairs give no triangle
  ArrayPtr shorter;
  {
    ARRAY_t* one = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TRACEVERTEX_t), 1, 1, &one), 0);
    shorter.reset(one);
  }
  EXPECT_EQ(Ta2CurvesStripTriangles(sideA, shorter.get(), mesh.get()), ERR_BAD_ARGUMENT);
}

TEST(Ta2CurvesMesh, SizeIsTwiceTheLargestGroupsSegmentCount) {
  GroupsHolder groups(Band(0, 2, 1, 3));  // 3 rungs of 4 segments
  TRACEGROUP_t* head = groups.release();
  BsListAppend(Band(0, 1, 1, 3), &head);  // 2 rungs
  groups.reset(head);
  int32_t size = -1;
  ASSERT_EQ(Ta2CurvesMeshSize(groups.get(), &size), 0);
  // 3 rungs of 4 segments make 12, doubled 24. The second group, worth 2 * 2 * 4 = 16, is not
  // added, because the largest group decides.
  EXPECT_EQ(size, 24);
  ASSERT_EQ(Ta2CurvesMeshSize(nullptr, &size), 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(Ta2CurvesMeshSize(groups.get(), nullptr), ERR_BAD_ARGUMENT);
}

TEST(Ta2CurvesMesh, CleaningDropsCrossingAndShortRungsAndSplitsNearEnds) {
  struct Row {
    const char* what;
    std::vector<std::vector<POINT3_t>> rungs;
    std::vector<int32_t> counts;  // vertex counts of the rungs kept
  };
  const Row rows[] = {
      {"crossing chords", {{{0, 0, 0}, {10, 0, 0}}, {{5, -1, 0}, {5, 1, 0}}, {{0, 2, 0}, {10, 2, 0}}}, {2, 2}},
      {"collinear overlap", {{{0, 0, 0}, {10, 0, 0}}, {{5, 0, 0}, {15, 0, 0}}}, {2}},
      {"single vertex", {{{0, 0, 0}, {10, 0, 0}}, {{3, 3, 3}}, {{0, 2, 0}, {10, 2, 0}}}, {2, 2}},
      // Ends within 2 t in XY: both end segments get a vertex 2 t from the end.
      {"near ends", {{{0, 0, 0}, {10, 0, 0}}, {{0, 0.01, 0}, {10, 0.01, 0}}}, {4, 4}},
      // A tiny vertical end segment is flattened away.
      {"vertical end", {{{0, 0, 0}, {0, 0, 0.0001}, {10, 0, 0.0001}}, {{0, 5, 0}, {10, 5, 0}}}, {2, 2}},
  };
  for (const Row& row : rows) {
    std::vector<TRACE_t*> traces;
    for (const auto& points : row.rungs) traces.push_back(TraceFromPoints(points));
    auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    group->next = group->prev = group;
    group->traces = TraceListFromTraces(traces);
    GroupsHolder groups(group);
    TRACEGROUP_t* list = groups.release();
    // In the near ends row the rungs are 0.01 apart, within 2 * 0.01, so each rung gains vertices
    // at x = 0.02 and 9.98 and ends up with 4. The list goes in by address, so the holder gives it
    // up first and takes back what the call leaves.
    ASSERT_EQ(Ta2CurvesCleanRungs(nullptr, kTol, &list), 0) << row.what;
    groups.reset(list);
    std::vector<int32_t> counts;
    for (TRACE_t* rung : TraceListTraces(groups->traces)) counts.push_back(RingCount(rung));
    EXPECT_EQ(counts, row.counts) << row.what;
  }
  FakeProgressMonitor cancel(1);
  GroupsHolder band(Band(0, 2, 1, 3));
  TRACEGROUP_t* list = band.release();
  // A cancelled cleaning still leaves the list with the caller, who takes it back to free it.
  EXPECT_EQ(Ta2CurvesCleanRungs(&cancel, kTol, &list), ERR_CANCELLED);
  band.reset(list);
}

TEST(Ta2CurvesMesh, BandLoopsAndCrossingsOfSectionEnds) {
  struct Row {
    const char* what;
    std::vector<std::vector<POINT3_t>> rungs;
    std::vector<int32_t> loopCounts;
  };
  const Row rows[] = {
      {"open band", {{{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}, {{0, 5, 0}, {10, 5, 0}}, {{0, 10, 0}, {5, 10, 0}, {10, 10, 0}}},
       {12}},
      {"closed band",
       {{{0, 0, 0}, {10, 0, 0}}, {{0, 5, 0}, {10, 5, 0}}, {{0, 10, 0}, {10, 10, 0}}, {{0, 0.01, 0}, {10, 0.01, 0}}},
       {4, 4}},
  };
  for (const Row& row : rows) {
    std::vector<TRACE_t*> traces;
    for (const auto& points : row.rungs) traces.push_back(TraceFromPoints(points));
    TraceListPtr rungs(TraceListFromTraces(traces));
    // Sections from x = 0 to 10 at y = 2: ends on the outline at its height,
    // and one lifted 1 above it (no crossing).
    auto* sections = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    sections->next = sections->prev = sections;
    sections->traces =
        TraceListFromTraces({TraceFromPoints({{0, 2, 0}, {10, 2, 0}}), TraceFromPoints({{0, 3, 1}, {10, 3, 1}})});
    GroupsHolder ownSections(sections);
    ArrayPtr crossings;
    {
      ARRAY_t* made = nullptr;
      ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 100, 100, &made), 0);
      crossings.reset(made);
    }
    TraceListPtr loops;
    // The open band has one outline: its first and last rungs with 3 vertices each and its two
    // sides with 3 each, 12 in all with every corner met twice. In the closed band the last rung
    // comes back to 0.01 from the first, so no rung is an outer edge and each side forms its own
    // loop with one vertex per rung.
    ASSERT_EQ(Ta2CurvesMeshLinks(kTol, rungs.get(), sections, OwnedOut(loops), crossings.get()), 0) << row.what;
    std::vector<int32_t> counts;
    for (TRACE_t* loop : TraceListTraces(loops.get())) counts.push_back(RingCount(loop));
    EXPECT_EQ(counts, row.loopCounts) << row.what;
    // Both crossings belong to the section at y = 2. There hitA is the section's own end, compared
    // exactly, with key 0 at its start and 1 at its finish, while hitB on the outline is allowed
    // some rounding in x.
    ASSERT_EQ(crossings->count, 2) << row.what;
    for (int32_t i = 0; i < 2; ++i) {
      const TRACECROSS_t& cross = static_cast<const TRACECROSS_t*>(crossings->data)[i];
      EXPECT_EQ(cross.hitA.y, 2.0) << row.what;
      EXPECT_NEAR(cross.hitB.x, i == 0 ? 0.0 : 10.0, 1e-12) << row.what;
      EXPECT_EQ(cross.hitA.key, i == 0 ? 0 : 1) << row.what;
    }
  }
}

TEST(Ta2CurvesMesh, GeomHoldsOneMeshPerGroup) {
  GEOM_t* geom = nullptr;
  EXPECT_EQ(Ta2CurvesMeshGeom(nullptr, kTol, nullptr, &geom), ERR_BAD_ARGUMENT);
  TRACEGROUP_t* none = nullptr;
  // A null pointer to the list is refused, but an empty list is not: it gives status 0 and no
  // geometry. When there are groups, the call consumes them and nulls the pointer.
  ASSERT_EQ(Ta2CurvesMeshGeom(nullptr, kTol, &none, &geom), 0);
  EXPECT_EQ(geom, nullptr);
  TRACEGROUP_t* groups = Band(0, 4, 1, 3);
  BsListAppend(Band(10, 12, 1, 3), &groups);
  ASSERT_EQ(Ta2CurvesMeshGeom(nullptr, kTol, &groups, &geom), 0);
  GeomPtr owned(geom);
  EXPECT_EQ(groups, nullptr);
  ASSERT_NE(geom, nullptr);
  EXPECT_EQ(RingCount(geom->meshes), 2);
}

// Passes over a toolpath mesh spanned across the groove's tip surface.
class Ta2CurvesMeshOnGroove : public ::testing::Test {
 protected:
  std::vector<std::vector<Triangle>> Part() const { return {VGrooveAtAngle(20, 20, kAngle)}; }

  // Every vertex lies on the tip surface within the band and never below
  // the brute-force drop of the ball.
  void ExpectOnTheBand(const GroupsHolder& groups, double half, const char* what) {
    const auto passes = PassesOf(groups.get());
    // Without this an empty result would pass, since the loops below would check nothing.
    ASSERT_FALSE(passes.empty()) << what;
    for (const auto& pass : passes) {
      for (const POINT3_t& p : pass) {
        EXPECT_LE(std::fabs(p.x), half + 1e-3) << what;
        EXPECT_GE(p.z, brute_.BruteDrop(*rig_.Context()->tool, p.x, p.y) - kTol) << what << " " << p.x << " " << p.y;
      }
    }
  }

  ScanRig rig_{Part(), BallSpec(2 * kRadius), kTol};
  DropPart brute_{Part()};
};

TEST_F(Ta2CurvesMeshOnGroove, AlongPassesDivideEverySectionAlike) {
  for (int32_t passType : {0, 1, 2}) {
    TRACEGROUP_t* groups = Band(-8, 8, 1, 4);
    ASSERT_EQ(Ta2CurvesMeshAlongPasses(nullptr, passType, 1.0, rig_.Context(), &groups), 0) << passType;
    GroupsHolder owned(groups);
    ExpectOnTheBand(owned, 4, "along");
    // Sections of length 2 * 4 / cos(30) give trunc(L / 1 + 1) + 1 passes
    // (some joined by the linking, never more).
    const double length = 8 / std::cos(kAngle * M_PI / 180);
    // A section is 8 / 0.866 = 9.24 long, and trunc(9.24 + 1) + 1 = 11 is the most passes allowed.
    EXPECT_LE(static_cast<int32_t>(PassesOf(owned.get()).size()), static_cast<int32_t>(length + 1) + 1);
  }
}

TEST_F(Ta2CurvesMeshOnGroove, LevelPassesLieAtTheLevels) {
  struct Row {
    double half, step;
  };
  // Band heights around t: tall, barely above t, no taller than t.
  for (const Row& row : {Row{4, 0.5}, Row{0.01, 0.5}, Row{4, 10}}) {
    // A half width of 4 rises 4 * 0.577 = 2.31 from crease to rim, so a step of 0.5 fits several
    // times and one of 10 not once. A half width of 0.01 rises only 0.0058, less than the
    // tolerance. The call must succeed in each row, but an empty result is accepted.
    TRACEGROUP_t* groups = Band(-8, 8, 1, row.half);
    const int32_t status = Ta2CurvesMeshLevelPasses(nullptr, 0, 0, row.step, rig_.Context(), &groups);
    GroupsHolder owned(groups);
    ASSERT_EQ(status, 0) << row.half << " " << row.step;
    for (const auto& pass : PassesOf(owned.get())) {
      for (const POINT3_t& p : pass) {
        EXPECT_GE(p.z, brute_.BruteDrop(*rig_.Context()->tool, p.x, p.y) - kTol);
        EXPECT_LE(p.z, TipZ(row.half) + 1e-3);
      }
    }
  }
}

TEST_F(Ta2CurvesMeshOnGroove, ParallelPassesRunAlongTheAngle) {
  for (int32_t side : {0, 1}) {
    TRACEGROUP_t* groups = Band(-8, 8, 1, 4);
    ASSERT_EQ(Ta2CurvesMeshParallelPasses(nullptr, 2, 1.0, 90, side, rig_.Context(), &groups), 0) << side;
    GroupsHolder owned(groups);
    ExpectOnTheBand(owned, 4, "parallel");
  }
}

TEST_F(Ta2CurvesMeshOnGroove, StepFaultsAndCancels) {
  for (double step : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1e-15}) {
    TRACEGROUP_t* groups = Band(-2, 2, 1, 4);
    // The holder and groups share one pointer, so each refused call must leave the list as it was;
    // one that freed or replaced it would break the next call and the final free. The step of
    // 1e-15 is positive, but 9.24 / 1e-15 is far beyond an int.
    GroupsHolder owned(groups);
    EXPECT_EQ(Ta2CurvesMeshAlongPasses(nullptr, 0, step, rig_.Context(), &groups), ERR_BAD_ARGUMENT) << step;
    EXPECT_EQ(Ta2CurvesMeshLevelPasses(nullptr, 0, 0, step, rig_.Context(), &groups), ERR_BAD_ARGUMENT) << step;
    EXPECT_EQ(Ta2CurvesMeshParallelPasses(nullptr, 0, step, 0, 0, rig_.Context(), &groups), ERR_BAD_ARGUMENT)
        << step;
  }
  for (int32_t at : {1, 2, 3}) {
    FakeProgressMonitor monitor(at);
    TRACEGROUP_t* groups = Band(-2, 2, 1, 4);
    const int32_t status = Ta2CurvesMeshLevelPasses(&monitor, 0, 0, 0.5, rig_.Context(), &groups);
    GroupsHolder owned(groups);
    EXPECT_EQ(status, ERR_CANCELLED) << at;
  }
}

// The names of the files in a folder.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// An ASCII STL solid as written for the debug meshes: "SOLID", facets of a
// normal and three vertices, "ENDSOLID", lines ending in CR LF. The corners
// of its facets (empty when the text breaks that form).
std::vector<POINT3_t> StlCorners(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return {};
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  if (lines.size() < 9 || lines.front() != "SOLID" || lines.back() != "ENDSOLID" || (lines.size() - 2) % 7 != 0) {
    return {};
  }
  std::vector<POINT3_t> corners;
  for (size_t k = 1; k + 1 < lines.size(); k += 7) {
    if (lines[k].rfind("  FACET NORMAL ", 0) != 0 || lines[k + 1] != "    OUTER LOOP" || lines[k + 5] != "    ENDLOOP" ||
        lines[k + 6] != "  ENDFACET") {
      return {};
    }
    for (size_t c = k + 2; c < k + 5; ++c) {
      std::istringstream in(lines[c]);
      // The classic locale fixes the decimal point; under a global locale with a decimal comma the
      // stream could stop reading 1.5 after the 1.
      in.imbue(std::locale::classic());
      std::string word;
      POINT3_t p{};
      if (!(in >> word >> p.x >> p.y >> p.z) || word != "VERTEX") return {};
      corners.push_back(p);
    }
  }
  return corners;
}

// Under their switches the pass sets write each group's mesh into the
// working folder, numbered from 1 per pass set; off (as they start) nothing.
TEST_F(Ta2CurvesMeshOnGroove, DebugSwitchesWriteEachGroupsMesh) {
  EXPECT_EQ(ta2CurvesDebugAlong, 0);
  EXPECT_EQ(ta2CurvesDebugLevels, 0);
  EXPECT_EQ(ta2CurvesDebugParallel, 0);
  ScratchDir scratch;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  // The working folder belongs to the whole process, so the old one is kept and restored below.
  // Nothing in between may return early, which is why the runs use EXPECT and not ASSERT.
  ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
  auto runAll = [&]() {
    for (int32_t set = 0; set < 3; ++set) {
      // The two bands leave a gap from y = -3 to 3 and are separate groups, so each pass set has
      // two meshes to write, numbered 1 and 2.
      TRACEGROUP_t* groups = Band(-8, -3, 1, 4);
      BsListAppend(Band(3, 8, 1, 4), &groups);
      int32_t status = 0;
      if (set == 0) status = Ta2CurvesMeshAlongPasses(nullptr, 0, 1.0, rig_.Context(), &groups);
      if (set == 1) status = Ta2CurvesMeshLevelPasses(nullptr, 0, 0, 0.5, rig_.Context(), &groups);
      if (set == 2) status = Ta2CurvesMeshParallelPasses(nullptr, 0, 1.0, 90, 0, rig_.Context(), &groups);
      GroupsHolder owned(groups);
      EXPECT_EQ(status, 0) << set;
    }
  };
  runAll();
  EXPECT_TRUE(FilesIn(scratch.Path()).empty());
  ta2CurvesDebugAlong = ta2CurvesDebugLevels = ta2CurvesDebugParallel = 1;
  runAll();
  ta2CurvesDebugAlong = ta2CurvesDebugLevels = ta2CurvesDebugParallel = 0;
  runAll();  // off again: no more files
  ASSERT_EQ(chdir(previous), 0);
  const std::set<std::string> expected = {"mesh_along_39-1.sla",   "mesh_along_39-2.sla",   "mesh_horiz_34-1.sla",
                                          "mesh_horiz_34-2.sla",   "mesh_parallel_33-1.sla", "mesh_parallel_33-2.sla"};
  EXPECT_EQ(FilesIn(scratch.Path()), expected);
  for (const std::string& name : expected) {
    const std::vector<POINT3_t> corners = StlCorners(ReadBytes(scratch.File(name)));
    EXPECT_FALSE(corners.empty()) << name;
    // The first group's mesh spans y -8 to -3, the second's 3 to 8, both on
    // the ball's tip surface within the band (corners kept as floats).
    const bool first = name.find("-1.sla") != std::string::npos;
    // Floats near 8 are about 1e-6 apart, which the slack of 1e-5 covers. The height can be held
    // to TipZ this closely because the rungs have a vertex on the crease, so no edge of the mesh
    // has to bridge it.
    for (const POINT3_t& p : corners) {
      EXPECT_LE(std::fabs(p.x), 4 + 1e-5) << name;
      EXPECT_TRUE(first ? (p.y >= -8 - 1e-5 && p.y <= -3 + 1e-5) : (p.y >= 3 - 1e-5 && p.y <= 8 + 1e-5)) << name;
      EXPECT_NEAR(p.z, TipZ(p.x), 1e-5) << name;
    }
  }
}

}  // namespace
