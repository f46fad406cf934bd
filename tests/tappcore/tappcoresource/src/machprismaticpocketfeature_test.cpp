/*
 * Checks a pocket feature made of a closed boundary, a depth along an axis and islands standing on
 * its floor. The helpers build such pockets with a top at z 0 and a floor at z -10, and the tests
 * compare sections, island levels, outlines, meshes and stored records with values worked out by
 * hand. An island's height counts up from the floor, and -1 makes it run through to the top.
 * Results handed out as new lists, traces or meshes go straight into an owning pointer, while
 * cached ones are only read. The record tests compare whole byte strings with golden files, then
 * patch or cut those bytes to provoke errors.
 */
#include "machprismaticpocketfeature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "machfeature_fixture.h"
#include "machfeaturereadwritehelper.h"
#include "mesh.h"
#include "record_bytes.h"
#include "scratch_dir.h"
#include "trace_fixture.h"
#include "tracemeasure.h"

namespace {

using Points = std::vector<POINT3_t>;
// Pockets sink against this axis, so with a boundary at z 0 a depth of 10 puts the floor at z -10.
constexpr POINT3_t kUp{0, 0, 1};

// A closed axis-aligned square at z, counter-clockwise.
Points Square(double x0, double y0, double x1, double y1, double z) {
  // The fifth point repeats the first, which is what closes the trace. Tests that need a clockwise
  // loop reverse the list, and it stays closed.
  return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}};
}

CPocketFeatureBoundary* Loop(const Points& points, double height = -1.0, int32_t kind = 2) {
  // Returned as a bare pointer: the tests pass it straight to a feature and do not delete it
  // themselves.
  return new CPocketFeatureBoundary(1e-6, height, TraceFromPoints(points), kind);
}

// The pocket of the examples: boundary 20 x 20 at z 0, depth 10, and an
// island (3 x 3, given counter-clockwise on the floor) per height, side by side.
std::unique_ptr<CMachPrismaticPocketFeature> Pocket(const std::vector<double>& heights) {
  auto pocket = std::make_unique<CMachPrismaticPocketFeature>(Loop(Square(0, 0, 20, 20, 0)), 10.0, kUp);
  // Islands are 3 wide and start 3.5 apart, so they never touch. Five of them start at 1, 4.5, 8,
  // 11.5 and 15, and the last ends at 18, inside the boundary; a sixth would reach 21.5 and cross
  // it.
  double x = 1;
  for (const double h : heights) {
    // The loop is drawn on the floor, so the island's top lies at -10 + h: height 4 ends at -6,
    // height 12 at 2.
    EXPECT_EQ(pocket->AddIsland(Loop(Square(x, 1, x + 3, 4, -10), h)), 0);
    x += 3.5;
  }
  return pocket;
}

int32_t Orientation(const TRACE_t* trace) {
  int32_t orientation = 0;
  EXPECT_EQ(TraceGetOrientation(trace, &orientation), 0);
  return orientation;
}

std::vector<const TRACE_t*> Traces(const TRACELISTNODE_t* list) {
  std::vector<const TRACE_t*> traces;
  // The cast only satisfies the signature, as the callback changes nothing. The collected pointers
  // are borrowed from the list and are good only while it lives.
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) { traces.push_back(node->trace); });
  return traces;
}

// Area of the triangles lying flat at height z.
double FlatAreaAt(const MESH_t* mesh, double z) {
  double area = 0.0;
  for (int32_t t = 0; t < mesh->triangleCount; ++t) {
    MESHVERTEX_t* v[3] = {};
    if (MeshTriangleGetVertices(&mesh->triangles[t], v) != 0) continue;
    // All three corners must lie at z, so walls that merely touch that height add nothing. The
    // slack of 1e-4 is for rounding in the mesh coordinates.
    if (std::any_of(v, v + 3, [&](const MESHVERTEX_t* p) { return std::fabs(p->z - z) > 1e-4; })) continue;
    // Half the cross product of two edges, taken in x and y. The absolute value makes triangles of
    // either winding count, so a cap facing up and a floor facing down are measured alike.
    area += std::fabs((v[1]->x - v[0]->x) * (v[2]->y - v[0]->y) - (v[2]->x - v[0]->x) * (v[1]->y - v[0]->y)) / 2;
  }
  return area;
}

std::string Golden(const char* name) { return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/" + name); }

std::string Framed(CMachFeature* feature) {
  return BytesWritten([&](FILE* file) { return MachFeatureWrite(file, feature); });
}

void Name(CMachFeature* feature, const std::u16string& text) {
  // Clears the whole array first, so nothing of an earlier, longer name stays behind the new text.
  // The text must fit into the array, since the copy does not check its length.
  std::fill(std::begin(feature->name), std::end(feature->name), u'\0');
  std::copy(text.begin(), text.end(), feature->name);
}

TEST(CMachPrismaticPocketFeature, SectionsByHeight) {
  // Islands of heights 4, 4.0000001, 10 (the depth), -1 (through) and 12
  // (taller than the pocket): which reach z, and the height each is moved to.
  const auto pocket = Pocket({4, 4.0000001, 10, -1, 12});
  struct Case {
    double z;
    bool empty;
    std::vector<double> islandZ;  // per island in the section, in order
  };
  // The ends of the pocket have slack: 0.0000005 above the top or below the floor still gives a
  // section, 0.01 does not. Island tops are compared more sharply: -5.99999995 lies between the
  // tops -6 and -5.9999999, so only the second of those islands joins. The through island and the
  // one of height 12 are both moved to 0, the pocket's top.
  const Case cases[] = {
      {0.01, true, {}},
      {0.0000005, false, {0, 0}},  // the depth-high island ends at 0
      {0.0, false, {0, 0, 0}},
      {-5, false, {0, 0, 0}},
      {-5.99999995, false, {-5.9999999, 0, 0, 0}},
      {-7, false, {-6, -5.9999999, 0, 0, 0}},
      {-10.0000005, false, {-6, -5.9999999, 0, 0, 0}},
      {-10.01, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    // Starts as a non-null dummy, so the null check below proves that the call itself clears the
    // output when there is no section.
    TRACELISTNODE_t* section = reinterpret_cast<TRACELISTNODE_t*>(1);
    ASSERT_EQ(pocket->GetSectionAtZ(nullptr, c.z, &section, false), 0);
    const TraceListPtr held(section);
    if (c.empty) {
      EXPECT_EQ(section, nullptr);
      continue;
    }
    const auto traces = Traces(section);
    // The outline comes first and the islands follow, hence the one extra trace. It stays at the
    // boundary's own z 0 whatever height was cut.
    ASSERT_EQ(traces.size(), c.islandZ.size() + 1);
    ExpectTracePositionsEqual(TracePositions(traces[0]), Square(0, 0, 20, 20, 0));
    EXPECT_EQ(Orientation(traces[0]), 1);
    for (size_t i = 0; i < c.islandZ.size(); ++i) {
      EXPECT_NEAR(TracePositions(traces[i + 1])[0].z, c.islandZ[i], 1e-12) << i;
      // Pocket() gives its islands counter-clockwise, so the section must have turned them to run
      // against the outline.
      EXPECT_EQ(Orientation(traces[i + 1]), -1) << i;
    }
  }
  // In a frame 10 below the world the same pocket spans 0 to 10.
  const FRAME_t lowered{{0, 0, -10}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  TRACELISTNODE_t* section = nullptr;
  // Frame height is world height plus 10, so 3 means world -7, where all five islands are cut. The
  // outline then lies at 10 and the first island's top, world -6, at 4.
  ASSERT_EQ(pocket->GetSectionAtZ(&lowered, 3, &section, false), 0);
  const TraceListPtr held(section);
  const auto traces = Traces(section);
  ASSERT_EQ(traces.size(), 6u);
  EXPECT_NEAR(TracePositions(traces[0])[0].z, 10, 1e-12);
  EXPECT_NEAR(TracePositions(traces[1])[0].z, 4, 1e-12);
  EXPECT_EQ(pocket->GetTopSection(nullptr, nullptr, false), ERR_BAD_ARGUMENT);
}

TEST(CMachPrismaticPocketFeature, IslandLevels) {
  struct Case {
    const char* name;
    std::vector<double> heights;
    std::vector<double> levels;
    bool shortIsland;
  };
  // A level is -10 + height. Heights 10 and -1 end at the pocket's top and make none, while 12
  // gives 2 but does not count as a short island. In the last case NaN is dropped, and the island
  // of height 4 alone makes the level and the short island.
  const Case cases[] = {
      {"within 1e-6 the higher stays; depth and through left out", {4, 4.0000001, 10, -1}, {-5.9999999}, true},
      {"taller than the pocket: above the top", {12}, {2}, false},
      {"highest first", {1, 4, 1.5}, {-6, -8.5, -9}, true},
      {"no islands", {}, {}, false},
      {"a height that is no number is no level", {std::nan(""), 4}, {-6}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pocket = Pocket(c.heights);
    const std::vector<double> levels = pocket->GetIslandLevels(nullptr);
    ASSERT_EQ(levels.size(), c.levels.size());
    for (size_t i = 0; i < levels.size(); ++i) EXPECT_NEAR(levels[i], c.levels[i], 1e-12);
    EXPECT_EQ(pocket->HasShortIsland(), c.shortIsland);
  }
}

TEST(MachFeatureSortLevels, HighestFirstNearValuesOnceNoNaN) {
  struct Case {
    std::vector<double> given;
    std::vector<double> kept;
  };
  // In the third case the order is 1.0000012, 1.0000005, 1. The middle value is 0.0000007 below
  // the last kept one and goes; 1 is 0.0000012 below that same value and stays, although it is
  // close to the dropped one.
  const Case cases[] = {
      {{1, 1.0000005, 3}, {3, 1.0000005}},
      {{std::nan(""), -2, std::nan(""), 5}, {5, -2}},
      {{1, 1.0000005, 1.0000012}, {1.0000012, 1}},  // each against the last kept
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<double> levels = c.given;
    MachFeatureSortLevels(levels);
    // Compared exactly, since near values are not averaged: the survivors are the given numbers
    // unchanged.
    EXPECT_EQ(levels, c.kept);
  }
}

TEST(CMachPrismaticPocketFeature, RangeOutlineAndPieces) {
  const auto pocket = Pocket({});
  double bottom = 0, top = 0;
  ASSERT_EQ(pocket->GetZRange(nullptr, &bottom, &top), 0);
  EXPECT_EQ(bottom, -10.0);
  EXPECT_EQ(top, 0.0);

  // A boundary given clockwise: the outline turns counter-clockwise.
  Points clockwise = Square(0, 0, 20, 20, 0);
  std::reverse(clockwise.begin(), clockwise.end());
  CMachPrismaticPocketFeature turned(Loop(clockwise), 10.0, kUp);
  TRACE_t* outline = nullptr;
  ASSERT_EQ(turned.GetBoundaryOutline(nullptr, &outline, false), 0);
  const TracePtr heldOutline(outline);
  EXPECT_EQ(Orientation(outline), 1);

  TRACELISTNODE_t* outlines = turned.GetOutlineTraces(0.1);
  const auto traces = Traces(outlines);
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(TracePositions(traces[0])[0].z, 0.0);
  EXPECT_EQ(TracePositions(traces[1])[0].z, -10.0);

  // A part piece running against the oriented outline is turned; the stock
  // piece makes stock edges.
  auto* pieces = new CPocketFeatureBoundary(1e-6, -1.0, TraceFromPoints({{20, 0, 0}, {0, 0, 0}}), 2);
  BOUNDARYPIECE_t* stock = nullptr;
  // This piece starts where the part piece ends and returns to its start, so the two close a
  // square that runs clockwise. Turning the outline counter-clockwise therefore reverses the part
  // piece to run from (0, 0) to (20, 0).
  ASSERT_EQ(BoundaryPieceCreate(TraceFromPoints({{0, 0, 0}, {0, 20, 0}, {20, 20, 0}, {20, 0, 0}}), 4, &stock), 0);
  ASSERT_EQ(pieces->AddPiece(stock), 0);
  CMachPrismaticPocketFeature open(pieces, 5.0, kUp);
  EXPECT_TRUE(open.HasStockEdges());
  EXPECT_TRUE(open.BoundaryHasPartPiece());
  TRACELISTNODE_t* parts = nullptr;
  ASSERT_EQ(open.GetBoundaryPartTraces(nullptr, &parts), 0);
  const TraceListPtr heldParts(parts);
  ASSERT_EQ(Traces(parts).size(), 1u);
  ExpectTracePositionsEqual(TracePositions(parts->trace), {{0, 0, 0}, {20, 0, 0}});
  EXPECT_FALSE(pocket->HasStockEdges());
}

TEST(CMachPrismaticPocketFeature, NoBoundary) {
  CMachPrismaticPocketFeature pocket(nullptr, 7.0, kUp);
  double bottom = 0, top = 0;
  TRACELISTNODE_t* list = nullptr;
  TRACE_t* trace = nullptr;
  MESH_t* mesh = nullptr;
  EXPECT_EQ(pocket.GetZRange(nullptr, &bottom, &top), ERR_NULL_OBJECT);
  EXPECT_EQ(pocket.GetSectionAtZ(nullptr, 0, &list, false), ERR_NULL_OBJECT);
  EXPECT_EQ(pocket.GetBoundaryOutline(nullptr, &trace, false), ERR_NULL_OBJECT);
  EXPECT_EQ(pocket.GetBoundaryPartTraces(nullptr, &list), ERR_NULL_OBJECT);
  EXPECT_EQ(pocket.BuildMesh(0.1, true, true, true, nullptr, &mesh), ERR_NULL_OBJECT);
  EXPECT_EQ(pocket.GetMesh(0.1), nullptr);
  // The depth is held by the feature itself and needs no boundary, unlike the range and the
  // sections.
  EXPECT_EQ(pocket.GetDepth(), 7.0);
  EXPECT_TRUE(pocket.GetIslandLevels(nullptr).empty());
  EXPECT_FALSE(pocket.HasStockEdges());
  EXPECT_EQ(pocket.AddIsland(nullptr), ERR_BAD_ARGUMENT);
  // The missing output is reported rather than the missing boundary, so the arguments are checked
  // first.
  EXPECT_EQ(pocket.BuildMesh(0.1, true, true, true, nullptr, nullptr), ERR_BAD_ARGUMENT);
}

TEST(CMachPrismaticPocketFeature, Meshes) {
  // Islands that reach the top are holes in the cap; a short island leaves
  // the cap whole.
  struct Case {
    const char* name;
    std::vector<double> heights;
    double topArea;
  };
  const Case cases[] = {{"through island", {-1}, 400 - 9}, {"short island", {4}, 400}, {"no island", {}, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pocket = Pocket(c.heights);
    MESH_t* top = nullptr;
    ASSERT_EQ(pocket->GetTopMesh(0.1, &top), 0);
    const MeshPtr heldTop(top);
    EXPECT_NEAR(FlatAreaAt(top, 0), c.topArea, 1e-6);
    EXPECT_NEAR(FlatAreaAt(top, -10), 0, 1e-9);
  }
  // The walls and floor: a floor at -10 around the through island, an
  // island taller than the pocket rising 12 from the floor.
  const auto pocket = Pocket({-1, 12});
  const MESH_t* mesh = pocket->GetMesh(0.1);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(pocket->GetMesh(5.0), mesh);  // cached whatever the tolerance
  // Both 3 x 3 islands are cut from the 20 x 20 floor, leaving 382. The next check shows that this
  // mesh has no cap at the top, and no lid on the through island there.
  EXPECT_NEAR(FlatAreaAt(mesh, -10), 400 - 18, 1e-6);
  EXPECT_NEAR(FlatAreaAt(mesh, 0), 0, 1e-9);
  BOX_t box{};
  ASSERT_EQ(pocket->GetBox(0.1, nullptr, &box), 0);
  EXPECT_NEAR(box.minZ, -10, 1e-6);
  EXPECT_NEAR(box.maxZ, 2, 1e-6);
  MESH_t* volume = nullptr;
  ASSERT_EQ(pocket->GetVolumeMesh(0.1, &volume), 0);
  const MeshPtr heldVolume(volume);
  // Unlike GetMesh, the volume is capped at z 0, with both islands cut out of the cap.
  EXPECT_NEAR(FlatAreaAt(volume, 0), 400 - 18, 1e-6);
  // Extra floor loops cut openings out of the floor.
  const TraceListPtr extra(TraceListFromTraces({TraceFromPoints(Square(10, 10, 15, 15, -10))}));
  MESH_t* floor = nullptr;
  ASSERT_EQ(pocket->BuildMesh(0.1, false, false, true, extra.get(), &floor), 0);
  const MeshPtr heldFloor(floor);
  // The extra 5 x 5 loop lies clear of the islands, which end at y 4, so its full 25 comes off.
  EXPECT_NEAR(FlatAreaAt(floor, -10), 400 - 18 - 25, 1e-6);
}

TEST(CMachPrismaticPocketFeature, RecordsAreTheScriptMadeOnes) {
  auto pocket = std::make_unique<CMachPrismaticPocketFeature>(Loop(Square(0, 0, 20, 20, 0)), 10.0, kUp);
  Points island = Square(5, 5, 8, 8, -10);
  Points round = Square(12, 12, 15, 15, -10);
  std::reverse(island.begin(), island.end());
  std::reverse(round.begin(), round.end());
  ASSERT_EQ(pocket->AddIslands({Loop(island, 4.0, 1), new CPocketFeatureBoundary(0.01, -1.0, TraceFromPoints(round), 4)}),
            0);
  Name(pocket.get(), u"Tasche");
  pocket->stamp = 61;
  pocket->id = kFeatureGuidA;
  const std::string v2 = Golden("pocket_v2.bin");
  EXPECT_EQ(Framed(pocket.get()), v2);

  for (const char* file : {"pocket_v2.bin", "pocket_v1.bin"}) {
    SCOPED_TRACE(file);
    const std::string golden = Golden(file);
    CMachFeature* read = nullptr;
    ASSERT_EQ(ReadFromBytes(golden, [&](FILE* f) { return MachFeatureRead(f, &read); }), 0);
    const std::unique_ptr<CMachFeature> back(read);
    EXPECT_EQ(Framed(back.get()), golden);
    read = nullptr;
    // A pipe cannot seek, so this shows that reading works on a stream that only runs forward.
    ASSERT_EQ(ReadFromPipe(golden, [&](FILE* f) { return MachFeatureRead(f, &read); }), 0);
    const std::unique_ptr<CMachFeature> piped(read);
    EXPECT_EQ(Framed(piped.get()), golden);
  }

  // Version 1: outlines become boundaries of one piece of kind 1, and the
  // sections carry vertex flags 1.
  CMachFeature* read = nullptr;
  ASSERT_EQ(ReadFromBytes(Golden("pocket_v1.bin"), [&](FILE* f) { return MachFeatureRead(f, &read); }), 0);
  const std::unique_ptr<CMachFeature> back(read);
  auto* old = dynamic_cast<CMachPrismaticPocketFeature*>(back.get());
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->recordVersion, 1);
  ASSERT_NE(old->boundary, nullptr);
  ASSERT_EQ(old->islands.size(), 2u);
  for (const CPocketFeatureBoundary* each : {old->boundary, old->islands[0], old->islands[1]}) {
    ASSERT_EQ(each->pieces.size(), 1u);
    EXPECT_EQ(each->pieces[0]->kind, 1);
    EXPECT_EQ(each->tolerance, 1e-6);
    EXPECT_EQ(each->auxValue, -1.0);
  }
  TRACELISTNODE_t* section = nullptr;
  ASSERT_EQ(old->GetSectionAtZ(nullptr, -5, &section, false), 0);
  const TraceListPtr held(section);
  ASSERT_EQ(Traces(section).size(), 3u);
  // Both old islands have height -1 and so reach z -5, which makes three traces with the outline.
  TraceListForEach(section, [](TRACELISTNODE_t* node) {
    TraceForEachVertex(node->trace, [](TRACEVERTEX_t& vertex) { EXPECT_EQ(vertex.flags, 1); });
  });
}

TEST(CMachPrismaticPocketFeature, BadRecords) {
  const std::string golden = Golden("pocket_v2.bin");
  // Offsets: type 0, class version 4, base record 8 (566 bytes), hasBoundary
  // 574, boundary 578 (its piece count 586, the piece's trace count 602),
  // island count 762, the first island 766.
  ASSERT_EQ(Int32At(golden, 574), 1);
  ASSERT_EQ(Int32At(golden, 762), 2);
  struct Case {
    const char* name;
    std::string bytes;
    int32_t status;
  };
  const Case cases[] = {
      {"class version 3", WithInt32At(golden, 4, 3), ERR_FAILED},
      {"class version 0", WithInt32At(golden, 4, 0), ERR_FAILED},
      {"island count beyond the stream", WithInt32At(golden, 762, 1 << 26), ERR_BINARY_READ},
      {"piece count beyond the stream", WithInt32At(golden, 586, 1 << 26), ERR_BINARY_READ},
      {"piece trace beyond the stream", WithInt32At(golden, 602, 1 << 26), ERR_BINARY_READ},
      {"boundary class version 2", WithInt32At(golden, 578, 2), ERR_FAILED},
      {"island class version 2", WithInt32At(golden, 766, 2), ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMachFeature* read = nullptr;
    EXPECT_EQ(ReadFromBytes(c.bytes, [&](FILE* file) { return MachFeatureRead(file, &read); }), c.status);
    EXPECT_EQ(read, nullptr);
  }
  for (const char* file : {"pocket_v2.bin", "pocket_v1.bin"}) {
    const std::string bytes = Golden(file);
    // Cuts stay below the full size, so each prefix is a truncated record and must end in a read
    // error, the empty one included.
    for (size_t cut = 0; cut < bytes.size(); cut += 29) {
      CMachFeature* read = nullptr;
      EXPECT_EQ(ReadFromBytes(bytes.substr(0, cut), [&](FILE* f) { return MachFeatureRead(f, &read); }),
                ERR_BINARY_READ)
          << file << " " << cut;
      EXPECT_EQ(read, nullptr);
    }
  }
  // A failing island is not added; what was read before it stays.
  CMachPrismaticPocketFeature pocket;
  // Read is called on the pocket itself, so the leading four-byte type must go. The patch is
  // applied before the cut, which is why offset 766 still counts from the start of the whole
  // record.
  EXPECT_EQ(ReadFromBytes(WithInt32At(golden, 766, 2).substr(4), [&](FILE* file) { return pocket.Read(file); }),
            ERR_FAILED);
  EXPECT_NE(pocket.boundary, nullptr);
  EXPECT_TRUE(pocket.islands.empty());
  // Short writes, and a version the pocket cannot write.
  const auto full = Pocket({4, -1});
  const size_t size = Framed(full.get()).size();
  for (size_t capacity = 0; capacity < size; capacity += 43) {
    ScopedMemoryArchive archive({}, capacity);
    // The memory archive takes the output, so the null file is not refused here as it is further
    // down. Each capacity is at least one byte short of the record.
    EXPECT_EQ(MachFeatureWrite(nullptr, full.get()), ERR_BINARY_WRITE) << capacity;
  }
  full->recordVersion = 3;
  int32_t status = 0;
  // The version goes out before it is found unsupported, so its four bytes remain, low byte first.
  // The explicit length keeps the zero bytes in the expected string.
  EXPECT_EQ(BytesWritten([&](FILE* file) { return full->Write(file); }, &status), std::string("\x03\0\0\0", 4));
  EXPECT_EQ(status, ERR_FAILED);
  // Back to a version that can be written, so the null file is the only thing left to refuse.
  full->recordVersion = 2;
  EXPECT_EQ(full->Write(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(full->Read(nullptr), ERR_BAD_ARGUMENT);
}

}  // namespace
