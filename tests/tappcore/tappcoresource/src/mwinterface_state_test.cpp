// State files and queries of the solid-kernel engine: the environment inside
// an archive stream, the copy in memory, snapshots, bounds, STL, sections,
// comparisons, offcuts and the drawing grid of a grid session.
#include "mwinterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "alloc.h"
#include "cutsim.h"
#include "error_recorder.h"
#include "gbuff.h"
#include "geom.h"
#include "gridsim_fixture.h"
#include "mesh_fixture.h"
#include "ring.h"
#include "scratch_dir.h"
#include "stl_fixture.h"
#include "stock.h"
#include "trace.h"
#include "tracemeasure.h"

namespace {

// Controls set in a test stay in force beyond it, so they are reset before the kernel starts, and
// a test must set its own before MakeSimulation builds a session with them.
class MwStateTest : public testing::Test {
 protected:
  void SetUp() override {
    LiControlReset();
    ASSERT_EQ(MwInterfaceStartKernel(nullptr, 0), 0);
  }
  void TearDown() override { (void)MwKernelTerminate(nullptr); }
};

void SetControlDouble(int32_t id, double value) {
  LiValue v{};
  v.type = LI_TYPE_DOUBLE;
  v.real = value;
  ASSERT_EQ(LiControlSet(id, &v), 0);
}

CUTSIM_t* NewRecord(int32_t subType) {
  auto* record = static_cast<CUTSIM_t*>(AllocZeroed(1, sizeof(CUTSIM_t)));
  record->engine = CUTSIM_ENGINE_MACHINEWORKS;
  record->subType = subType;
  record->frame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  return record;
}

// A millimetre stock of the shape (or a box) with the engine's state of the
// sub-type: a solid session at 0.05 mm voxels for a small part, or a grid
// session at the cell size.
StockPtr MakeSimulation(const BOX_t& box, int32_t subType, double cell, GEOM_t* shape = nullptr) {
  const POINT3_t margins{0, 0, 0};
  STOCK_t* made = nullptr;
  // A shape takes the place of the box, which is then ignored, so callers pass {} for it. The
  // tests do not free the shape after handing it over.
  if (shape != nullptr)
    EXPECT_EQ(StockCreate(1, STOCK_SHAPE_7, nullptr, nullptr, nullptr, shape, nullptr, nullptr, u"", &made), 0);
  else
    EXPECT_EQ(StockCreate(1, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &made), 0);
  StockPtr stock(made);
  stock->cutSim = NewRecord(subType);
  EXPECT_EQ(MwInterfaceCreateMill(nullptr, 1, 1, 1, cell, 0.1, nullptr, stock.get(), stock->cutSim), 0);
  return stock;
}

MWSIM_t* State(const StockPtr& stock) { return stock->cutSim->machineWorks; }
double Volume(const StockPtr& stock) { return LiViSolidGetVolume(State(stock)->stockPrim); }

// Straight cuts of the default tool from point to point (a solid or a grid session).
void CutAlong(MWSIM_t* mw, const std::vector<POINT3_t>& points) {
  // Session type 1 is solid and takes the LiVi tool calls, a grid the LiRv ones; toolPrim belongs
  // to one kind at a time. The first point only places the tool, so points must not be empty and n
  // points make n - 1 cuts.
  const bool solid = LiSessionGetType(mw->session) == 1;
  const double start[3] = {points[0].x, points[0].y, points[0].z};
  ASSERT_EQ(solid ? LiViToolSetPosition(mw->toolPrim, start) : LiRvToolSetPosition(mw->toolPrim, start), 0);
  for (size_t i = 1; i < points.size(); ++i) {
    const double end[3] = {points[i].x, points[i].y, points[i].z};
    ASSERT_EQ(solid ? LiViToolDoLinearCut(mw->toolPrim, end) : LiRvToolDoLinearCut(mw->toolPrim, end), 0) << i;
  }
}

// A square pocket 1.5..3.5 x 1.5..3.5, 1 deep, in the 5 x 5 x 2.5 box: the
// tool's centre over 2..3 in rows 0.5 apart.
void CutPocket(MWSIM_t* mw) {
  // Plunges from 4 to 1.5, which is 1 below the top at 2.5. The rows go back and forth: row 0 from
  // x 2 to 3 at y 2, row 1 from 3 to 2 at 2.5, row 2 from 2 to 3 at 3. The last moves run back
  // along y = 3 and down x = 2 to the plunge point and lift off there.
  std::vector<POINT3_t> moves = {{2, 2, 4}, {2, 2, 1.5}};
  for (int32_t row = 0; row < 3; ++row) {
    const double y = 2 + 0.5 * row;
    moves.push_back({row % 2 == 0 ? 2.0 : 3.0, y, 1.5});
    moves.push_back({row % 2 == 0 ? 3.0 : 2.0, y, 1.5});
  }
  moves.push_back({2, 3, 1.5});
  moves.push_back({2, 2, 1.5});
  moves.push_back({2, 2, 4});
  CutAlong(mw, moves);
}

// A tool of radius 0.5 leaves r * r * (1 - pi / 4) in each corner, (4 - pi) * 0.25 for the four,
// so the area is 4 - 0.215 = 3.785.
constexpr double kPocketArea = 4 - (4 - 3.14159265358979323846) * 0.25;  // rounded by the tool in each corner

// Shoelace sum over x and y only, so it suits loops in a horizontal plane. It stops at the last
// pair and relies on the first point being repeated at the end; fabs makes the direction of the
// loop irrelevant.
double LoopArea(const TRACE_t* trace) {
  const std::vector<POINT3_t> points = TracePoints(trace);
  double area = 0;
  for (size_t i = 0; i + 1 < points.size(); ++i) area += points[i].x * points[i + 1].y - points[i + 1].x * points[i].y;
  return std::fabs(area / 2);
}

}  // namespace

TEST_F(MwStateTest, EnvironmentSitsInsideAnArchiveStream) {
  StockPtr stock = MakeSimulation({0, 0, 0, 5, 5, 2.5}, 1, 0);
  MWSIM_t* mw = State(stock);
  CutPocket(mw);
  const double saved = Volume(stock);
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // Marker words before and after the environment: the write has to begin where the stream stands,
  // and the read has to stop exactly at its end for the tail to come out right.
  const int32_t head = 0x12345678, tail = 0x0BADF00D;
  ASSERT_EQ(std::fwrite(&head, 4, 1, stream), 1u);
  ASSERT_EQ(MwInterfaceEnvironmentWrite(mw->session, stream), 0);
  ASSERT_EQ(std::fwrite(&tail, 4, 1, stream), 1u);
  const long size = std::ftell(stream);
  // A groove 1 wide and 0.5 deep across 5 mm takes off 2.5, well over the 0.5 asked for, so a
  // restore that did nothing would show.
  CutAlong(mw, {{0, 1, 2}, {5, 1, 2}});
  const double cut = Volume(stock);
  ASSERT_LT(cut, saved - 0.5);
  std::rewind(stream);
  int32_t word = 0;
  ASSERT_EQ(std::fread(&word, 4, 1, stream), 1u);
  ASSERT_EQ(MwInterfaceEnvironmentRead(mw->session, stream), 0);
  EXPECT_NEAR(Volume(stock), saved, 1e-6 * saved);
  ASSERT_EQ(std::fread(&word, 4, 1, stream), 1u);
  EXPECT_EQ(word, tail) << "the reader goes on after the environment";

  // Cut short or with a broken head: refused, never a crash, the session as it was.
  std::rewind(stream);
  std::string bytes(static_cast<size_t>(size), '\0');
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), stream), bytes.size());
  std::fclose(stream);
  // The good read brought back the state before the groove, so the same groove is cut again to
  // return to the volume in cut.
  CutAlong(mw, {{0, 1, 2}, {5, 1, 2}});
  const ScopedErrorRecorder errors;
  const std::string environment = bytes.substr(4, bytes.size() - 8);
  std::string broken = environment;
  broken[0] ^= 0x5A;
  // Ten bytes, half, all but the last byte, a changed first byte and nothing at all. Each must
  // give -300 with the volume unchanged to 1e-9, so a refused read may not leave the session
  // partly overwritten.
  for (const std::string& damaged : {environment.substr(0, 10), environment.substr(0, environment.size() / 2),
                                     environment.substr(0, environment.size() - 1), broken, std::string()}) {
    FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    if (!damaged.empty()) {
      ASSERT_EQ(std::fwrite(damaged.data(), 1, damaged.size(), in), damaged.size());
    }
    std::rewind(in);
    EXPECT_EQ(MwInterfaceEnvironmentRead(mw->session, in), -300) << damaged.size();
    std::fclose(in);
    EXPECT_NEAR(Volume(stock), cut, 1e-9 * cut) << damaged.size();
  }
  EXPECT_EQ(MwInterfaceEnvironmentRead(mw->session, nullptr), -9);
  EXPECT_EQ(MwInterfaceEnvironmentWrite(nullptr, stdout), -9);
}

TEST_F(MwStateTest, MemoryCopyRestoresTheSavedState) {
  StockPtr stock = MakeSimulation({0, 0, 0, 5, 5, 2.5}, 1, 0);
  MWSIM_t* mw = State(stock);
  // Neither an empty copy nor a null state is an error here, unlike the stream calls, which answer
  // a null argument with -9.
  EXPECT_EQ(MwInterfaceEnvironmentRestore(mw), 0) << "nothing saved: nothing happens";
  ASSERT_EQ(MwInterfaceEnvironmentSave(mw), 0);
  ASSERT_EQ(MwInterfaceEnvironmentSave(mw), 0) << "a second save replaces the first";
  EXPECT_EQ(mw->environmentSaved, 1);
  const double saved = Volume(stock);
  CutPocket(mw);
  ASSERT_LT(Volume(stock), saved - 1);
  ASSERT_EQ(MwInterfaceEnvironmentRestore(mw), 0);
  EXPECT_NEAR(Volume(stock), saved, 1e-6 * saved);
  EXPECT_EQ(MwInterfaceEnvironmentSave(nullptr), 0);
  EXPECT_EQ(MwInterfaceEnvironmentRestore(nullptr), 0);
}

TEST_F(MwStateTest, SnapshotsRestoreTheSavedStockAndKeepTheFixtures) {
  SetControlDouble(0x58000E, 0.25);  // the clamp's voxels
  StockPtr stock = MakeSimulation({0, 0, 0, 20, 20, 10}, 0, 0.25);
  MWSIM_t* mw = State(stock);
  GeomPtr clampGeom(GeomOfMeshes({MeshBuiltOf(StlBoxFacets({22, 0, 0}, {25, 5, 5}))}));
  MWFIXTURE_t clamp{clampGeom.get()};
  MWFIXTURE_t* clampPtr = &clamp;
  RING_t* fixtures = nullptr;
  ASSERT_EQ(RingCreate(sizeof(MWFIXTURE_t*), &fixtures), 0);
  const RingPtr fixturesHolder(fixtures);
  ASSERT_EQ(RingAppend(fixtures, &clampPtr), 0);
  ASSERT_EQ(MwInterfaceSetFixtures(nullptr, fixtures, stock.get()), 0);
  CutAlong(mw, {{-2, 5, 8}, {22, 5, 8}});
  const double saved = Volume(stock);
  BOX_t savedBox{};
  ASSERT_EQ(MwInterfaceGetBounds(stock->cutSim, &savedBox), 0);
  const ScratchDir dir;
  // The STL and the section loops of a state, to tell a restored one from it.
  const auto stlOf = [&](const char* file) {
    EXPECT_EQ(MwInterfaceExportSTL(0.01, stock->cutSim, dir.WideFile(file).c_str()), 0);
    std::ifstream in(dir.File(file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto sectionOf = [&] {
    // z = 9 lies between the stock's top at 10 and the groove's floor at 8, so the section shows
    // the groove.
    const POINT3_t through{10, 10, 9}, across{0, 0, 1};
    TRACELISTNODE_t* loops = nullptr;
    EXPECT_EQ(MwInterfaceSection(&through, &across, stock->cutSim, &loops), 0);
    std::vector<std::vector<POINT3_t>> points;
    const TRACELISTNODE_t* node = loops;
    // The list is a ring: next leads from the last node back to the first, so the walk is bounded
    // by the count and not by a null.
    for (int32_t n = TraceListCount(loops); n > 0; --n, node = static_cast<const TRACELISTNODE_t*>(node->next)) {
      std::vector<POINT3_t>& loop = points.emplace_back();
      for (int32_t i = 0; i < RingCount(node->trace); ++i)
        loop.push_back(TraceVertexPoint(static_cast<const TRACEVERTEX_t*>(RingGetAt(node->trace, i))));
    }
    TraceListFree(&loops);
    return points;
  };
  const std::string savedStl = stlOf("saved.stl");
  const std::vector<std::vector<POINT3_t>> savedSection = sectionOf();
  ASSERT_FALSE(savedSection.empty());
  const std::u16string name = dir.WideFile("state.snap");
  ASSERT_EQ(MwInterfaceSaveSnapshot(name.c_str(), stock.get()), 0);
  EXPECT_EQ(RingCount(mw->fixturePrims), 1) << "the fixtures come back after the save";
  // A deeper groove across the first, 4 mm down. Without it a restore that did nothing would pass
  // the checks below.
  CutAlong(mw, {{10, -2, 6}, {10, 22, 6}});
  ASSERT_LT(Volume(stock), saved - 10);
  ASSERT_EQ(MwInterfaceRestoreSnapshot(name.c_str(), stock.get()), 0);
  EXPECT_NEAR(Volume(stock), saved, 1e-9 * saved);
  BOX_t box{};
  ASSERT_EQ(MwInterfaceGetBounds(stock->cutSim, &box), 0);
  EXPECT_EQ(std::memcmp(&box, &savedBox, sizeof box), 0);
  EXPECT_EQ(stlOf("restored.stl"), savedStl);
  const std::vector<std::vector<POINT3_t>> section = sectionOf();
  ASSERT_EQ(section.size(), savedSection.size());
  for (size_t i = 0; i < section.size(); ++i) {
    ASSERT_EQ(section[i].size(), savedSection[i].size()) << i;
    EXPECT_EQ(std::memcmp(section[i].data(), savedSection[i].data(), section[i].size() * sizeof(POINT3_t)), 0) << i;
  }
  EXPECT_EQ(RingCount(mw->fixturePrims), 0) << "a grid session's restore takes its fixtures out";

  const ScopedErrorRecorder errors;
  // The restore took the clamp out, so it is set again for the failing saves, which must leave it
  // in the session.
  ASSERT_EQ(MwInterfaceSetFixtures(nullptr, fixtures, stock.get()), 0);
  // A save the disk refuses: failed, and still the clamp is in the session.
  if (std::ifstream("/dev/full").good()) {
    // /dev/full opens like a file but refuses written data with a full-disk error, so the save
    // fails late, after opening. Systems without the device skip the check.
    EXPECT_EQ(MwInterfaceSaveSnapshot(u"/dev/full", stock.get()), -300);
    ASSERT_EQ(RingCount(mw->fixturePrims), 1);
    const LiSessionPrim clampPrim = *static_cast<LiSessionPrim*>(RingGetAt(mw->fixturePrims, 0));
    EXPECT_NE(MwInterfaceFindFixture(clampPrim, mw), nullptr);
  }
  // Names that cannot be opened or converted, and names too long to be
  // shortened without naming another file.
  const std::u16string missing = dir.WideFile("none/state.snap");
  // 5000 characters are beyond what Linux allows for a path, and the lone high surrogate below has
  // no partner and hence no UTF-8 form.
  std::u16string longName = dir.WideFile(std::string(5000, 'a'));
  const std::u16string lone = dir.WideFile("x") + u"\xD800";
  struct Case {
    const std::u16string* name;
    int32_t save, restore;
  };
  for (const Case& c : {Case{&missing, -17, -8}, Case{&longName, -17, -8}, Case{&lone, -17, -8}}) {
    EXPECT_EQ(MwInterfaceSaveSnapshot(c.name->c_str(), stock.get()), c.save);
    EXPECT_EQ(RingCount(mw->fixturePrims), 1);
    EXPECT_EQ(MwInterfaceRestoreSnapshot(c.name->c_str(), stock.get()), c.restore);
    // Set again after each round: a restore may take the fixtures out even when it fails, and the
    // next round expects exactly one.
    ASSERT_EQ(MwInterfaceSetFixtures(nullptr, fixtures, stock.get()), 0);
  }
  // A long name's first 260 bytes must not have been written instead.
  std::u16string cut = longName.substr(0, 260 - 1);
  EXPECT_FALSE(std::ifstream(std::string(cut.begin(), cut.end())).good());
  EXPECT_EQ(MwInterfaceSaveSnapshot(name.c_str(), nullptr), -9);
  EXPECT_EQ(MwInterfaceRestoreSnapshot(name.c_str(), nullptr), -9);
  EXPECT_EQ(MwInterfaceGetBounds(nullptr, &box), -9);
}

TEST_F(MwStateTest, StlIsClosedNamedAndOfTheKernelsVolume) {
  StockPtr stock = MakeSimulation({0, 0, 0, 5, 5, 2.5}, 1, 0);
  CutPocket(State(stock));
  const ScratchDir dir;
  const std::u16string name = dir.WideFile("stock.stl");
  ASSERT_EQ(MwInterfaceExportSTL(0.01, stock->cutSim, name.c_str()), 0);
  std::ifstream in(dir.File("stock.stl"));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  EXPECT_EQ(line, "solid TX Simulation Model");
  std::vector<POINT3_t> corners;
  std::string word;
  // Everything but the corners is skipped, stored normals included, so both checks below rest on
  // the order of the corners alone.
  while (in >> word) {
    if (word != "vertex") continue;
    POINT3_t p{};
    in >> p.x >> p.y >> p.z;
    corners.push_back(p);
  }
  ASSERT_EQ(corners.size() % 3, 0u);
  ASSERT_GT(corners.size(), 36u);
  double volume = 0;
  std::map<std::string, int32_t> edges;
  // An edge is keyed with its direction, so a to b and b to a are different keys. On a closed
  // surface two neighbouring triangles run their shared edge in opposite directions.
  const auto key = [](const POINT3_t& a, const POINT3_t& b) {
    std::ostringstream text;
    text.precision(9);
    text << a.x << ',' << a.y << ',' << a.z << '>' << b.x << ',' << b.y << ',' << b.z;
    return text.str();
  };
  for (size_t i = 0; i < corners.size(); i += 3) {
    const POINT3_t &a = corners[i], &b = corners[i + 1], &c = corners[i + 2];
    // Signed volume of the tetrahedron from the origin to the triangle, a . (b x c) / 6. Facets
    // turned inwards would make the sum negative, and with no fabs the volume check below would
    // catch it.
    volume += (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x)) / 6;
    ++edges[key(a, b)];
    ++edges[key(b, c)];
    ++edges[key(c, a)];
  }
  int32_t unmatched = 0;
  for (const auto& [edge, count] : edges) {
    const size_t split = edge.find('>');
    const auto found = edges.find(edge.substr(split + 1) + '>' + edge.substr(0, split));
    if (found == edges.end() || found->second != count) ++unmatched;
  }
  EXPECT_EQ(unmatched, 0) << "every edge as often one way as the other: closed";
  EXPECT_NEAR(volume, Volume(stock), 0.01 * Volume(stock));
  const ScopedErrorRecorder errors;
  EXPECT_EQ(MwInterfaceExportSTL(0.01, nullptr, name.c_str()), -9);
  EXPECT_EQ(MwInterfaceExportSTL(0.01, stock->cutSim, dir.WideFile("none/x.stl").c_str()), -300);
}

TEST_F(MwStateTest, SectionsGiveTheLoopsOfThePlane) {
  StockPtr stock = MakeSimulation({0, 0, 0, 5, 5, 2.5}, 1, 0);
  CutPocket(State(stock));
  // z = 2 lies between the pocket floor at 1.5 and the top at 2.5, hence two loops: the outline of
  // 5 * 5 = 25 and the pocket of about 3.785.
  const POINT3_t through{2.5, 2.5, 2}, up{0, 0, 1};
  TRACELISTNODE_t* loops = nullptr;
  ASSERT_EQ(MwInterfaceSection(&through, &up, stock->cutSim, &loops), 0);
  const TraceListPtr holder(loops);
  ASSERT_EQ(TraceListCount(loops), 2);
  std::vector<double> areas;
  const TRACELISTNODE_t* node = loops;
  // A do-while fits the ring of nodes; the ASSERT on the count rules out a null list. The order of
  // the loops is not relied on, so the areas are sorted, pocket first.
  do {
    EXPECT_EQ(TraceIsClosed(node->trace), 1);
    areas.push_back(LoopArea(node->trace));
    node = static_cast<const TRACELISTNODE_t*>(node->next);
  } while (node != loops);
  std::sort(areas.begin(), areas.end());
  EXPECT_NEAR(areas[0], kPocketArea, 0.06 * kPocketArea);
  EXPECT_NEAR(areas[1], 25, 0.02 * 25);
  const POINT3_t above{2.5, 2.5, 5};
  // Starts as a junk pointer: a plane that misses the stock, or a record without state, must give
  // 0 and set the output to null.
  TRACELISTNODE_t* none = reinterpret_cast<TRACELISTNODE_t*>(&loops);
  EXPECT_EQ(MwInterfaceSection(&above, &up, stock->cutSim, &none), 0);
  EXPECT_EQ(none, nullptr);
  CUTSIM_t bare{};
  EXPECT_EQ(MwInterfaceSection(&through, &up, &bare, &none), 0);
  EXPECT_EQ(none, nullptr);
}

TEST_F(MwStateTest, ComparisonSetsTheBandsAndTheDesign) {
  SetControlDouble(0x58000E, 0.5);
  StockPtr stock = MakeSimulation({0, 0, 0, 20, 20, 10}, 0, 0.5);
  MWSIM_t* mw = State(stock);
  GeomPtr part(GeomOfMeshes({MeshBuiltOf(StlBoxFacets({2, 2, 0}, {18, 18, 8}))}));
  ASSERT_EQ(MwInterfaceCompareMill(nullptr, 0.3, part.get(), stock.get()), 0);
  const double* thresholds = MwInterfaceComparisonThresholds();
  // The bands lie at the tolerance and a third of it on both sides: 0.3 gives -0.3, -0.1, 0.1 and
  // 0.3, and the other entries are 0. The turning comparison asks for 0.9 and so finds -0.3 at
  // index 1.
  const double expected[7] = {-0.3, -0.1, 0.1, 0.3, 0, 0, 0};
  for (int32_t i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(thresholds[i], expected[i]) << i;
  EXPECT_NE(mw->designPrim, nullptr);
  LiValue band{};
  ASSERT_EQ(LiSessionGetProperty(mw->session, 0x59001A, &band), 0);
  EXPECT_DOUBLE_EQ(band.real, 0.1);
  // The second comparison reuses the design solid and changes only the tolerance.
  // MwInterfaceRemoveDesign clears it before the turning comparison brings a different design.
  const LiPrimitive design = mw->designSolid;
  ASSERT_EQ(MwInterfaceCompareMill(nullptr, 0.6, part.get(), stock.get()), 0);
  EXPECT_EQ(mw->designSolid, design) << "made once";
  MwInterfaceRemoveDesign(stock->cutSim);
  EXPECT_EQ(mw->designSolid, nullptr);
  EXPECT_EQ(mw->designPrim, nullptr);
  RingPtr profile;
  for (const POINT3_t& p : std::vector<POINT3_t>{{0, 0, 0}, {0, 5, 0}, {10, 5, 0}, {10, 0, 0}}) {
    // TraceAppendPoint takes the address of the pointer and creates the ring on the first point,
    // so ownership leaves the RingPtr for the call and returns after it.
    TRACE_t* trace = profile.release();
    ASSERT_EQ(TraceAppendPoint(&p, &trace), 0);
    profile.reset(trace);
  }
  ASSERT_EQ(MwInterfaceCompareTurning(nullptr, 0.9, profile.get(), stock.get()), 0);
  EXPECT_NE(mw->designPrim, nullptr);
  EXPECT_DOUBLE_EQ(MwInterfaceComparisonThresholds()[1], -0.3);
  const ScopedErrorRecorder errors;
  EXPECT_EQ(MwInterfaceCompareMill(nullptr, 0.3, nullptr, stock.get()), -9);
  EXPECT_EQ(MwInterfaceCompareTurning(nullptr, 0.3, profile.get(), nullptr), -9);
}

TEST_F(MwStateTest, OffcutsGoAndTheBiggestPieceStays) {
  // d along (1, 0, 1): faces facing +-Y are parallel to it, those of a box
  // turned 45 degrees about Z are not.
  const double root = std::sqrt(0.5);
  const POINT3_t direction{root, 0, root};
  std::vector<StlFacet> turned = StlBoxFacets({-1.5, -1.5, 0}, {1.5, 1.5, 1});
  // Turns the box by 45 degrees and moves its centre to (2.5, 2.5): corner (1.5, 1.5) goes to
  // (2.5, 4.62). The braces build the whole new point before p changes, so y still uses the old x.
  // The volume stays 3 * 3 * 1 = 9.
  for (StlFacet& facet : turned)
    for (POINT3_t& p : facet) p = {2.5 + root * (p.x - p.y), 2.5 + root * (p.x + p.y), p.z};
  struct Case {
    const char* name;
    std::vector<StlFacet> big;
    double kept;
  };
  // In the first case only the unit cube has faces parallel to the direction, so it goes. In the
  // second both pieces have them and the biggest stays. 9 of 10 remain either way.
  for (const Case& c : {Case{"turned big piece", turned, 9}, Case{"both facing Y", StlBoxFacets({0, 0, 0}, {3, 3, 1}), 9}}) {
    GEOM_t* shape = GeomOfMeshes({MeshBuiltOf(c.big), MeshBuiltOf(StlBoxFacets({6, 0, 0}, {7, 1, 1}))});
    StockPtr stock = MakeSimulation({}, 1, 0, shape);
    ASSERT_NEAR(Volume(stock), c.kept + 1, 0.05 * (c.kept + 1)) << c.name;
    ASSERT_EQ(MwInterfaceRemoveOffcuts(stock->cutSim, &direction), 0) << c.name;
    EXPECT_NEAR(Volume(stock), c.kept, 0.05 * c.kept) << c.name;
  }
  // A loose piece only the second case keeps: the turned box is the small one.
  std::vector<StlFacet> smallTurned = StlBoxFacets({-0.5, -0.5, 0}, {0.5, 0.5, 1});
  for (StlFacet& facet : smallTurned)
    for (POINT3_t& p : facet) p = {8 + root * (p.x - p.y), 1 + root * (p.x + p.y), p.z};
  GEOM_t* shape = GeomOfMeshes({MeshBuiltOf(StlBoxFacets({0, 0, 0}, {3, 3, 1})), MeshBuiltOf(smallTurned)});
  StockPtr stock = MakeSimulation({}, 1, 0, shape);
  ASSERT_EQ(MwInterfaceRemoveOffcuts(stock->cutSim, &direction), 0);
  EXPECT_NEAR(Volume(stock), 1, 0.08) << "the piece without such a face stays, however small";
  const ScopedErrorRecorder errors;
  CUTSIM_t bare{};
  EXPECT_EQ(MwInterfaceRemoveOffcuts(&bare, &direction), -2);
  EXPECT_EQ(MwInterfaceRemoveOffcuts(nullptr, &direction), -2);
}

TEST_F(MwStateTest, GridDrawingMatchesTheOracleAndClosesAtItsBorder) {
  StockPtr stock = MakeSimulation({0, 0, 0, 20, 20, 10}, 0, 0.2);
  MWSIM_t* mw = State(stock);
  const std::vector<POINT3_t> moves = {{5, 5, 12}, {5, 5, 7}, {15, 5, 7}, {15, 10, 7}, {5, 15, 8.5}, {5, 15, 12}};
  CutAlong(mw, moves);
  GBUFF_t* made = nullptr;
  ASSERT_EQ(MwInterfaceGridToGBuffer(stock.get(), &made), 0);
  const GBuffPtr grid(made);
  ASSERT_NE(made, nullptr);
  // The oracle over the kernel's cell centres, cut by a flat tool of diameter 1.
  double origin[2] = {0, 0}, dx = 0, dy = 0;
  int32_t rows = 0, columns = 0;
  // The kernel's own origin, spacing and size are used, so that the oracle's cells fall on the
  // drawn ones and can be compared index by index.
  ASSERT_EQ(LiRvGridGetDefinition(mw->stockPrim, 0, 20, 0, 20, origin, &dx, &dy, &rows, &columns), 0);
  ASSERT_EQ(made->nx, rows);
  ASSERT_EQ(made->ny, columns);
  const GBuffPtr flat = MakeFlatGrid(origin[0], origin[1], rows, columns, dx, 10);
  ORACLEFIELD_t field = OracleFromGrid(flat.get());
  const ToolPtr tool = MakeMillHolder(MILL_FLAT, 1, 0, 0);
  const ToolOracle oracle(tool.get());
  for (size_t i = 1; i < moves.size(); ++i) oracle.Cut(moves[i - 1], moves[i], &field);
  // Within one cell: the drawn height lies between the oracle's lowest and
  // highest of the cell and its neighbours.
  int32_t failures = 0;
  // Two cells at each side are left out, as the border is lowered and the neighbours are read as
  // well. After five failures the loops end to keep the report short.
  for (int32_t i = 2; i + 2 < rows && failures < 5; ++i) {
    for (int32_t j = 2; j + 2 < columns && failures < 5; ++j) {
      double low = 1e300, high = -1e300;
      for (int32_t a = i - 1; a <= i + 1; ++a)
        for (int32_t b = j - 1; b <= j + 1; ++b) {
          low = std::min(low, field.z[b + static_cast<size_t>(a) * columns]);
          high = std::max(high, field.z[b + static_cast<size_t>(a) * columns]);
        }
      const double z = made->z[GBuffIndex(made, i, j)];
      if (z < low - 1e-4 || z > high + 1e-4) {
        ++failures;
        ADD_FAILURE() << "cell (" << i << ", " << j << "): " << z << " outside " << low << ".." << high;
      }
    }
  }
  EXPECT_LT(made->zmin, 7.01);
  EXPECT_NEAR(made->zmax, 10, 1e-9);
  // Closed at the border: the outermost cells above the floor (here the
  // raster's edge cells, on the stock's bottom) went down to it.
  const float floorZ = static_cast<float>(0 - 1e-5);
  for (int32_t i = 0; i < rows; ++i) {
    EXPECT_LE(made->z[GBuffIndex(made, i, 0)], floorZ) << i;
    EXPECT_LE(made->z[GBuffIndex(made, i, columns - 1)], floorZ) << i;
    // In the first and last row, column 1 is a border cell itself and lies on the floor, so only
    // the rows between can show that the next cell in kept its 10.
    if (i > 0 && i + 1 < rows) {
      EXPECT_EQ(made->z[GBuffIndex(made, i, 1)], 10.0f) << i << ": only the outermost";
    }
  }
  for (int32_t j = 0; j < columns; ++j) {
    EXPECT_LE(made->z[GBuffIndex(made, 0, j)], floorZ) << j;
    EXPECT_LE(made->z[GBuffIndex(made, rows - 1, j)], floorZ) << j;
  }
  int32_t cutFlags = 0;
  for (int32_t k = 0; k < rows * columns; ++k) cutFlags += (made->flags[k] & 0x40) != 0 ? 1 : 0;
  EXPECT_GT(cutFlags, 100) << "cut cells carry their flag";
  EXPECT_EQ(MwInterfaceDrawStock(stock.get()), 0);
  // A solid session draws nothing and has no grid.
  stock->cutSim->subType = 1;
  // Only the record's sub-type was changed; the kernel session is still a grid. The calls
  // therefore go by the record, and both return 0 with no grid handed out.
  GBUFF_t* none = nullptr;
  EXPECT_EQ(MwInterfaceGridToGBuffer(stock.get(), &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(MwInterfaceDrawStock(stock.get()), 0);
  const ScopedErrorRecorder errors;
  EXPECT_EQ(MwInterfaceGridToGBuffer(nullptr, &none), -9);
  EXPECT_EQ(MwInterfaceDrawStock(nullptr), -9);
}
