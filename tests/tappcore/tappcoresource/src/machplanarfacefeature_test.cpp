#include "machplanarfacefeature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "error.h"
#include "mach3dpocketfeature.h"
#include "machfeature_fixture.h"
#include "machfeaturereadwritehelper.h"
#include "machfilletfeature.h"
#include "machprismaticpocketfeature.h"
#include "machprismaticslotfeature.h"
#include "record_bytes.h"
#include "scratch_dir.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracetransform.h"

namespace {

constexpr POINT3_t kUp{0, 0, 1};

using Points = std::vector<POINT3_t>;

std::string Golden(const char* name) { return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/" + name); }

std::string Framed(CMachFeature* feature) {
  return BytesWritten([&](FILE* file) { return MachFeatureWrite(file, feature); });
}

Points Square(double x0, double y0, double x1, double y1, double z = 0.0, bool clockwise = false) {
  Points points{{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}};
  if (clockwise) return {points.rbegin(), points.rend()};
  return points;
}

template <class Boundary>
Boundary* OnePiece(const Points& points, int32_t kind, double tolerance = 1e-6) {
  return new Boundary(tolerance, -1.0, TraceFromPoints(points), kind);
}

BOUNDARYPIECE_t* Piece(const Points& points, int32_t kind) {
  BOUNDARYPIECE_t* piece = nullptr;
  EXPECT_EQ(BoundaryPieceCreate(TraceFromPoints(points), kind, &piece), 0);
  return piece;
}

// A face of 100 x 50 whose bottom and right run along the part (kind 2)
// and whose top and left are open to the stock (kind 1).
CMachPlanarFaceFeature* PartAndStockFace() {
  auto* boundary = new CPlanarFaceFeatureBoundary(0.01, -1.0);
  EXPECT_EQ(boundary->AddPiece(Piece({{0, 0, 0}, {100, 0, 0}, {100, 50, 0}}, 2)), 0);
  EXPECT_EQ(boundary->AddPiece(Piece({{100, 50, 0}, {0, 50, 0}, {0, 0, 0}}, 1)), 0);
  return new CMachPlanarFaceFeature(boundary, kUp);
}

double Area(const TRACE_t* trace) {
  double area = 0.0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  return area;
}

int32_t Orientation(const TRACE_t* trace) {
  int32_t orientation = 0;
  EXPECT_EQ(TraceGetOrientation(trace, &orientation), 0);
  return orientation;
}

BOX_t Box(const TRACE_t* trace) {
  BOX_t box{};
  TraceGetBox(trace, &box);
  return box;
}

// A prismatic slot across the left edge of the face, open at the ends asked.
CMachPrismaticSlotFeature* Slot(double y, bool openStart, bool openEnd) {
  const POINT3_t axis = kUp;
  return new CMachPrismaticSlotFeature(&axis, TraceFromPoints({{-10, y + 3, 0}, {10, y + 3, 0}}),
                                       OnePiece<CSlotFeatureBoundary>(Square(-10, y, 10, y + 6), 2), 6, 5, 0,
                                       openStart, openEnd);
}

// A pocket across the top edge; open to the stock (a kind-4 piece) or not.
CMachPrismaticPocketFeature* Pocket(bool open) {
  auto* boundary = new CPocketFeatureBoundary(1e-6, -1.0);
  EXPECT_EQ(boundary->AddPiece(Piece({{40, 40, 0}, {60, 40, 0}, {60, 60, 0}, {40, 60, 0}}, 2)), 0);
  EXPECT_EQ(boundary->AddPiece(Piece({{40, 60, 0}, {40, 40, 0}}, open ? 4 : 2)), 0);
  return new CMachPrismaticPocketFeature(boundary, 5, kUp);
}

// A fillet round a pocket opening across the bottom edge: its top outline
// is 70..80 x -5..5.
CMachFilletFeature* Fillet(bool upperFlag) {
  auto* fillet = new CMachFilletFeature(1, kUp, 1e-6);
  EXPECT_EQ(fillet->AddPart(new CMachFilletFeaturePart(TraceFromPoints(Square(72, -3, 78, 3, -2)), false,
                                                       TraceFromPoints(Square(70, -5, 80, 5)), upperFlag, nullptr,
                                                       nullptr, {}, {0, -2, 0}, {0, -1.4, -0.6}, {0, 0, -2})),
            0);
  return fillet;
}

CMach3DPocketFeature* Pocket3D(bool open) {
  return new CMach3DPocketFeature(TraceFromPoints(Square(20, 45, 30, 55)), nullptr, kUp, open);
}

TEST(CMachPlanarFaceFeature, RegionsWithoutChildren) {
  // The outline given clockwise comes out counter-clockwise; the island with
  // a kind-2 piece comes out clockwise, the one of kind 1 is left out.
  CMachPlanarFaceFeature face(OnePiece<CPlanarFaceFeatureBoundary>(Square(0, 0, 100, 50, 0, true), 2), kUp);
  ASSERT_EQ(face.AddIsland(OnePiece<CPlanarFaceFeatureBoundary>(Square(10, 10, 20, 20), 2)), 0);
  ASSERT_EQ(face.AddIslands({OnePiece<CPlanarFaceFeatureBoundary>(Square(60, 10, 70, 20), 1), nullptr}), 0);
  EXPECT_EQ(face.AddIsland(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(face.regions, nullptr);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(face.GetRegionTraces(nullptr, &list), 0);
  const TraceListPtr held(list);
  ASSERT_EQ(TraceListCount(list), 2);
  EXPECT_EQ(Orientation(list->trace), 1);
  EXPECT_NEAR(Area(list->trace), 5000, 1e-9);
  EXPECT_EQ(Orientation(BsListNext(list)->trace), -1);
  EXPECT_NEAR(Area(BsListNext(list)->trace), 100, 1e-9);
  EXPECT_NE(face.regions, nullptr);  // kept
  // In a frame moved up by 3 the copy lies at -3.
  const FRAME_t up3{{0, 0, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  TRACELISTNODE_t* framed = nullptr;
  ASSERT_EQ(face.GetRegionTraces(&up3, &framed), 0);
  const TraceListPtr heldFramed(framed);
  EXPECT_NEAR(TraceVertexAtIndex(framed->trace, 0)->z, -3, 1e-12);
  EXPECT_EQ(face.GetRegionTraces(nullptr, nullptr), ERR_BAD_ARGUMENT);

  // The range is flat, the depth 0; the mesh covers the face but the island.
  double bottom = 1;
  double top = 2;
  ASSERT_EQ(face.GetZRange(nullptr, &bottom, &top), 0);
  EXPECT_EQ(bottom, 0.0);
  EXPECT_EQ(top, 0.0);
  EXPECT_EQ(face.GetDepth(), 0.0);
  const MESH_t* mesh = face.GetMesh(0.1);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(face.GetMesh(0.5), mesh);
  EXPECT_EQ(TraceListCount(face.GetOutlineTraces(0.1)), 2);
  POINT3_t axis{};
  face.GetAxis(&axis);
  ExpectPointNear(axis, kUp);
  EXPECT_EQ(face.GetType(), MACHFEAT_PLANAR_FACE);
  EXPECT_EQ(face.GetKind(), 3);

  CMachPlanarFaceFeature empty;
  EXPECT_EQ(empty.GetZRange(nullptr, &bottom, &top), ERR_NULL_OBJECT);
  EXPECT_EQ(empty.GetRegionTraces(nullptr, &list), ERR_NULL_OBJECT);
  EXPECT_EQ(empty.GetMesh(0.1), nullptr);
  EXPECT_FALSE(empty.HasPartEdges());
  EXPECT_FALSE(empty.HasStockEdges());
}

TEST(CMachPlanarFaceFeature, MergedOutlineTakesTheOpenChildren) {
  // Children of every kind of the merge table, each once open onto the face
  // and once not: only the open ones widen the outline.
  const std::unique_ptr<CMachPlanarFaceFeature> face(PartAndStockFace());
  ASSERT_TRUE(face->AddChildren({Pocket(true), Pocket(false), Slot(20, true, false), Slot(30, true, true),
                                 Slot(40, false, false), Fillet(false), Fillet(true), Pocket3D(true),
                                 Pocket3D(false)}));
  TRACE_t* merged = nullptr;
  ASSERT_EQ(face->GetMergedOutline(&merged), 0);
  const TracePtr held(merged);
  EXPECT_NE(TraceIsClosed(merged), 0);
  EXPECT_EQ(Orientation(merged), 1);
  // The face, the pocket's 20 x 10 above it, the slot's 10 x 6 left of it,
  // the fillet's 10 x 5 below and the 3D pocket's 10 x 5 above.
  EXPECT_NEAR(Area(merged), 5000 + 200 + 60 + 50 + 50, 1e-6);
  const BOX_t box = Box(merged);
  ExpectPointNear({box.minX, box.minY, box.minZ}, {-10, -5, 0}, 1e-9);
  ExpectPointNear({box.maxX, box.maxY, box.maxZ}, {100, 60, 0}, 1e-9);

  // Flags 2 everywhere but where the face's own marked vertices lie: its
  // part corner (100, 0) is a part vertex again, and its corner (0, 0),
  // where the stock edge meets the part edge, is marked as a cut.
  TRACE_t* outer = nullptr;
  ASSERT_EQ(face->GetBoundaryOutline(nullptr, &outer, true), 0);
  const TracePtr heldOuter(outer);
  const std::vector<POINT3_t> own = TracePositions(outer);
  std::vector<POINT3_t> seen;  // the classes go to the first vertex at a place
  auto samePlace = [](const POINT3_t& at) { return [at](const POINT3_t& p) { return p.x == at.x && p.y == at.y; }; };
  TraceForEachVertex(merged, [&](const TRACEVERTEX_t& v) {
    const POINT3_t at = TraceVertexPoint(&v);
    SCOPED_TRACE(testing::Message() << at.x << ", " << at.y);
    if (std::any_of(seen.begin(), seen.end(), samePlace(at))) return;
    seen.push_back(at);
    if (at.x == 100 && at.y == 0) {
      EXPECT_EQ(v.flags, 1);
    } else if (at.x == 0 && at.y == 0) {
      EXPECT_NE(v.flags & TRACEVTX_SPLIT, 0);
    } else if (std::none_of(own.begin(), own.end(), samePlace(at))) {
      EXPECT_EQ(v.flags, 2);
    }
  });

  // The regions start with the merged outline.
  ASSERT_EQ(face->BuildRegions(), 0);
  EXPECT_NEAR(Area(face->regions->trace), 5360, 1e-6);
}

TEST(CMachPlanarFaceFeature, MergedOutlineWithoutOpenChildren) {
  // Without children, or with none open onto the face, the outline as it is.
  const std::unique_ptr<CMachPlanarFaceFeature> face(PartAndStockFace());
  TRACE_t* outer = nullptr;
  ASSERT_EQ(face->GetBoundaryOutline(nullptr, &outer, true), 0);
  const TracePtr heldOuter(outer);
  for (const bool withChildren : {false, true}) {
    if (withChildren) {
      ASSERT_TRUE(face->AddChildren({Slot(20, true, true), Pocket(false), Fillet(true)}));
    }
    TRACE_t* merged = nullptr;
    ASSERT_EQ(face->GetMergedOutline(&merged), 0);
    const TracePtr held(merged);
    ExpectTracePositionsEqual(TracePositions(merged), TracePositions(outer));
    EXPECT_EQ(TraceVertexAtIndex(merged, 1)->flags, TraceVertexAtIndex(outer, 1)->flags);
  }
  CMachPlanarFaceFeature empty;
  TRACE_t* none = nullptr;
  EXPECT_EQ(empty.GetMergedOutline(&none), ERR_NULL_OBJECT);
  EXPECT_EQ(face->GetMergedOutline(nullptr), ERR_BAD_ARGUMENT);
}

TEST(CMachPlanarFaceFeature, MergeOutlines) {
  TRACE_t* out = nullptr;
  // One open trace fails, one closed comes back as it is.
  const TraceListPtr open(TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {5, 0, 0}})}));
  EXPECT_EQ(CMachPlanarFaceFeature::MergeOutlines(open.get(), 0.01, kUp, &out), ERR_FAILED);
  EXPECT_EQ(out, nullptr);
  const TraceListPtr closed(TraceListFromTraces({TraceFromPoints(Square(0, 0, 4, 4, 0, true))}));
  ASSERT_EQ(CMachPlanarFaceFeature::MergeOutlines(closed.get(), 0.01, kUp, &out), 0);
  const TracePtr heldClosed(out);
  ExpectTracePositionsEqual(TracePositions(out), Square(0, 0, 4, 4, 0, true));
  // Two overlapping squares in a tilted plane: the envelope, back in place.
  const FRAME_t tilted{{1, 2, 3}, {1, 0, 0}, {0, 0.6, 0.8}, {0, -0.8, 0.6}};
  std::vector<TRACE_t*> squares;
  for (const Points& square : {Square(0, 0, 10, 10), Square(5, 5, 15, 15)}) {
    Points placed;
    for (const POINT3_t& p : square) {
      POINT3_t world{};
      (void)FrameToWorld(&p, &tilted, &world);
      placed.push_back(world);
    }
    squares.push_back(TraceFromPoints(placed));
  }
  const TraceListPtr two(TraceListFromTraces(squares));
  TRACE_t* envelope = nullptr;
  ASSERT_EQ(CMachPlanarFaceFeature::MergeOutlines(two.get(), 0.01, tilted.zAxis, &envelope), 0);
  const TracePtr heldEnvelope(envelope);
  TraceTransform(0, &tilted, envelope);
  EXPECT_NEAR(Area(envelope), 175, 1e-6);
  const BOX_t box = Box(envelope);
  ExpectPointNear({box.minX, box.minY, box.minZ}, {0, 0, 0}, 1e-9);
  ExpectPointNear({box.maxX, box.maxY, box.maxZ}, {15, 15, 0}, 1e-9);
  EXPECT_EQ(CMachPlanarFaceFeature::MergeOutlines(nullptr, 0.01, kUp, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(CMachPlanarFaceFeature::MergeOutlines(two.get(), 0.01, kUp, nullptr), ERR_BAD_ARGUMENT);
}

TEST(CMachPlanarFaceFeature, Circle) {
  Points ring;
  for (int i = 0; i <= 64; ++i) {
    const double a = 2 * std::numbers::pi * (i % 64) / 64;
    ring.push_back({10 + 5 * std::cos(a), 20 + 5 * std::sin(a), 3});
  }
  CMachPlanarFaceFeature round(OnePiece<CPlanarFaceFeatureBoundary>(ring, 2), kUp);
  POINT3_t centre{};
  double radius = 0.0;
  ASSERT_TRUE(round.GetCircle(&centre, &radius));
  ExpectPointNear(centre, {10, 20, 3}, 1e-6);
  EXPECT_NEAR(radius, 5, 1e-6);
  CMachPlanarFaceFeature square(OnePiece<CPlanarFaceFeatureBoundary>(Square(0, 0, 4, 4), 2), kUp);
  EXPECT_FALSE(square.GetCircle(&centre, &radius));
  CMachPlanarFaceFeature empty;
  EXPECT_FALSE(empty.GetCircle(&centre, &radius));
}

TEST(CMachPlanarFaceFeature, Records) {
  struct Case {
    const char* file;
    int32_t version;
    int32_t regions;       // traces held once read (-1: none yet)
    int32_t builtRegions;  // traces of GetRegionTraces
    int32_t regionFlags;   // flags of the outline's second vertex in the regions
  };
  const Case cases[] = {{"face_v3.bin", 3, 2, 2, 0},
                        {"face_v3_no_regions.bin", 3, -1, 2, 1},
                        {"face_v2.bin", 2, 2, 2, 1},
                        {"face_v1.bin", 1, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string golden = Golden(c.file);
    CMachFeature* read = nullptr;
    ASSERT_EQ(ReadFromBytes(golden, [&](FILE* f) { return MachFeatureRead(f, &read); }), 0);
    const std::unique_ptr<CMachFeature> back(read);
    auto* face = dynamic_cast<CMachPlanarFaceFeature*>(back.get());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->recordVersion, c.version);
    EXPECT_EQ(face->islands.size(), 2u);
    EXPECT_EQ(face->regions == nullptr ? -1 : TraceListCount(face->regions), c.regions);
    EXPECT_EQ(Framed(back.get()), golden);
    TRACELISTNODE_t* list = nullptr;
    ASSERT_EQ(face->GetRegionTraces(nullptr, &list), 0);
    const TraceListPtr held(list);
    EXPECT_EQ(TraceListCount(list), c.builtRegions);
    EXPECT_EQ(TraceVertexAtIndex(list->trace, 1)->flags, c.regionFlags);
    for (size_t cut = 0; cut < golden.size(); cut += 41) {
      read = nullptr;
      EXPECT_EQ(ReadFromBytes(golden.substr(0, cut), [&](FILE* f) { return MachFeatureRead(f, &read); }),
                ERR_BINARY_READ)
          << cut;
      EXPECT_EQ(read, nullptr);
    }
  }

  // The face of the golden records, built in memory: without regions.
  CMachPlanarFaceFeature face(OnePiece<CPlanarFaceFeatureBoundary>(Square(0, 0, 100, 50), 2, 0.01), kUp);
  ASSERT_EQ(face.AddIsland(OnePiece<CPlanarFaceFeatureBoundary>(Square(10, 10, 20, 20, 0, true), 2)), 0);
  ASSERT_EQ(face.AddIsland(OnePiece<CPlanarFaceFeatureBoundary>(Square(60, 10, 70, 20, 0, true), 1)), 0);
  const std::u16string name = u"Flaeche";
  std::copy(name.begin(), name.end(), face.name);
  face.stamp = 75;
  face.id = kFeatureGuidC;
  EXPECT_EQ(Framed(&face), Golden("face_v3_no_regions.bin"));
  face.recordVersion = 2;
  EXPECT_EQ(Framed(&face), Golden("face_v2.bin"));

  // A face whose outline cannot be had reads, and leaves its regions to be
  // built on first use.
  CMachPlanarFaceFeature hollow(new CPlanarFaceFeatureBoundary(), kUp);
  hollow.recordVersion = 2;
  const std::string bytes = BytesWritten([&](FILE* file) { return hollow.Write(file); });
  CMachPlanarFaceFeature again;
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return again.Read(f); }), 0);
  EXPECT_EQ(again.regions, nullptr);
  EXPECT_NE(again.boundary, nullptr);

  // Another version, an island count beyond the stream, a version it cannot write.
  CMachFeature* read = nullptr;
  EXPECT_EQ(ReadFromBytes(WithInt32At(Golden("face_v2.bin"), 4, 4), [&](FILE* f) { return MachFeatureRead(f, &read); }),
            ERR_FAILED);
  EXPECT_EQ(read, nullptr);
  const std::string v2 = Golden("face_v2.bin");
  const size_t islandCount = v2.size() - 24 - 2 * 184 - 4;
  ASSERT_EQ(Int32At(v2, islandCount), 2);
  EXPECT_EQ(ReadFromBytes(WithInt32At(v2, islandCount, 1 << 28), [&](FILE* f) { return MachFeatureRead(f, &read); }),
            ERR_BINARY_READ);
  face.recordVersion = 4;
  EXPECT_EQ(BytesWritten([&](FILE* file) { return face.Write(file); }), "");
  EXPECT_EQ(face.Write(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(face.Read(nullptr), ERR_BAD_ARGUMENT);
}

}  // namespace
