/*
 * Checks a stepped pocket, a feature made of prismatic pockets in which a lower step is a child of
 * the step above it. The tests share one example with two steps, an island and an attached hole,
 * and ask it for the regions at a height, the levels, the step list, the mesh and the record.
 * Features attached to a step are reported apart from the steps themselves. Others cover a pocket
 * without steps, steps with missing or foreign content, and records that are damaged, cut short or
 * of a version that cannot be written.
 */
#include "machsteppedpocketfeature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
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

namespace {

using Points = std::vector<POINT3_t>;
constexpr POINT3_t kUp{0, 0, 1};

Points Square(double x0, double y0, double x1, double y1, double z) {
  return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}};
}

// The default height of -1 is used for the outer loops, while the island passes its real height.
// The kind is 2; the test of stock edges builds its own piece of kind 4.
CPocketFeatureBoundary* Loop(const Points& points, double height = -1.0) {
  return new CPocketFeatureBoundary(1e-6, height, TraceFromPoints(points), 2);
}

// The example: a top step (top 0, depth 5) whose child is a lower step (top
// -5, depth 3) with an island 1 high, and a feature attached to the lower
// step.
struct Example {
  // The stepped feature holds the whole tree. The raw pointers beside it point into that tree and
  // are valid only while it keeps the features.
  std::unique_ptr<CMachSteppedPocketFeature> stepped;
  CMachPrismaticPocketFeature* upper;
  CMachPrismaticPocketFeature* lower;
  CTestMachFeature* attachedHole;
};

Example MakeExample() {
  Example e;
  e.upper = new CMachPrismaticPocketFeature(Loop(Square(0, 0, 20, 20, 0)), 5.0, kUp);
  e.lower = new CMachPrismaticPocketFeature(Loop(Square(5, 5, 15, 15, -5)), 3.0, kUp);
  // The floor of the lower step is at -5 - 3 = -8, so an island 1 high has its top at -7.
  EXPECT_EQ(e.lower->AddIsland(Loop(Square(8, 8, 10, 10, -8), 1.0)), 0);
  e.attachedHole = new CTestMachFeature();
  // Steps are recognised by their type, so the type of a hole keeps this child out of the step
  // list.
  e.attachedHole->type = MACHFEAT_HOLE;
  // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
  // function that returns one.
  EXPECT_TRUE(e.lower->AddChild(e.attachedHole));
  EXPECT_TRUE(e.upper->AddChild(e.lower));
  e.stepped = std::make_unique<CMachSteppedPocketFeature>(e.upper);
  return e;
}

std::vector<double> StartZs(const TRACELISTNODE_t* list) {
  std::vector<double> zs;
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list),
                   [&](TRACELISTNODE_t* node) { zs.push_back(TracePositions(node->trace)[0].z); });
  return zs;
}

// Adds up the triangles whose three corners all lie within 1e-4 of z, which leaves out walls, as
// they span two heights. Half the absolute cross product is the area, so the direction a triangle
// faces does not matter; legs of 10 and 10 give 50.
double FlatAreaAt(const MESH_t* mesh, double z) {
  double area = 0.0;
  for (int32_t t = 0; t < mesh->triangleCount; ++t) {
    MESHVERTEX_t* v[3] = {};
    if (MeshTriangleGetVertices(&mesh->triangles[t], v) != 0) continue;
    if (std::any_of(v, v + 3, [&](const MESHVERTEX_t* p) { return std::fabs(p->z - z) > 1e-4; })) continue;
    area += std::fabs((v[1]->x - v[0]->x) * (v[2]->y - v[0]->y) - (v[2]->x - v[0]->x) * (v[1]->y - v[0]->y)) / 2;
  }
  return area;
}

std::string Golden(const char* name) { return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/machfeature/" + name); }

std::string Framed(CMachFeature* feature) {
  return BytesWritten([&](FILE* file) { return MachFeatureWrite(file, feature); });
}

TEST(CMachSteppedPocketFeature, RegionsAtEveryHeight) {
  const Example e = MakeExample();
  struct Case {
    double z;
    std::vector<double> traceZ;  // start z of every trace, in order; empty: null list
  };
  // The traces keep their own height and are not moved to the one asked for: at -2.5 the upper
  // loop still starts at z 0. Both limits of a step count as inside, so at -5 the floor of the
  // upper step meets the top of the lower one, and at -8 the lower step is still found.
  const Case cases[] = {
      {0.5, {}},
      {0.0, {0}},
      {-2.5, {0}},
      {-5, {0, -5}},          // both steps; the short island ends below
      {-6, {-5}},             // the lower step only
      {-7.5, {-5, -7}},       // the island moved up to its top
      {-8, {-5, -7}},
      {-9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    // The marker address must be overwritten: a height without regions is a success with a null
    // list.
    TRACELISTNODE_t* regions = reinterpret_cast<TRACELISTNODE_t*>(1);
    ASSERT_EQ(e.stepped->GetBoundaryAtZ(nullptr, c.z, &regions), 0);
    const TraceListPtr held(regions);
    if (c.traceZ.empty()) {
      EXPECT_EQ(regions, nullptr);
      continue;
    }
    const std::vector<double> zs = StartZs(regions);
    ASSERT_EQ(zs.size(), c.traceZ.size());
    for (size_t i = 0; i < zs.size(); ++i) EXPECT_NEAR(zs[i], c.traceZ[i], 1e-12) << i;
  }
  EXPECT_EQ(e.stepped->GetBoundaryAtZ(nullptr, 0, nullptr), ERR_BAD_ARGUMENT);

  // The one step level is the floor of the upper step, 0 - 5; neither the top at 0 nor the lowest
  // floor at -8 is listed. The island level is its top, -8 + 1.
  EXPECT_EQ(e.stepped->GetStepLevels(nullptr), std::vector<double>{-5});
  EXPECT_EQ(e.stepped->GetIslandLevels(nullptr), std::vector<double>{-7});
  double bottom = 0, top = 0;
  ASSERT_EQ(e.stepped->GetZRange(nullptr, &bottom, &top), 0);
  EXPECT_EQ(bottom, -8.0);
  EXPECT_EQ(top, 0.0);
  EXPECT_EQ(e.stepped->GetDepth(), 8.0);
  POINT3_t axis{};
  e.stepped->GetAxis(&axis);
  EXPECT_EQ(axis.z, 1.0);
  EXPECT_FALSE(e.stepped->FirstStepHasStockEdges());
}

TEST(CMachSteppedPocketFeature, StepWalk) {
  const Example e = MakeExample();
  MachFeatureList steps;
  e.stepped->GetSubFeatures(steps);
  EXPECT_EQ(steps, (MachFeatureList{e.upper, e.lower}));
  // The children of a stepped pocket are the features attached to its steps, not the steps,
  // although those are in its child list.
  EXPECT_EQ(e.stepped->GetChildren(), MachFeatureList{e.attachedHole});
  EXPECT_EQ(e.stepped->GetChildren(), MachFeatureList{e.attachedHole});  // refilled, not grown
  MachFeatureList all;
  e.stepped->CollectAll(all);
  EXPECT_EQ(all, MachFeatureList{e.attachedHole});

  // Cleared: in no child list, not deleted, the steps stay.
  e.stepped->ClearChildren();
  // Once cleared, the hole belongs to nobody, so the test takes it over to free it.
  const std::unique_ptr<CTestMachFeature> hole(e.attachedHole);
  EXPECT_TRUE(e.lower->children.empty());
  EXPECT_EQ(hole->parent, nullptr);
  steps.clear();
  e.stepped->GetSubFeatures(steps);
  EXPECT_EQ(steps.size(), 2u);

  // Made from a step that had a parent: the step moves over.
  CMachSteppedPocketFeature other(e.upper);
  // The step may be in one child list only, so it leaves the old parent before the new one holds
  // it.
  EXPECT_TRUE(e.stepped->children.empty());
  EXPECT_EQ(e.upper->parent, &other);
  EXPECT_EQ(other.children, MachFeatureList{e.upper});
}

TEST(CMachSteppedPocketFeature, MeshCutsTheOpeningsOutOfEachFloor) {
  const Example e = MakeExample();
  const MESH_t* mesh = e.stepped->GetMesh(0.1);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(e.stepped->GetMesh(3.0), mesh);
  // The upper floor is 20 x 20 = 400 less the 10 x 10 opening of the lower step.
  EXPECT_NEAR(FlatAreaAt(mesh, -5), 400 - 100, 1e-6);
  // The full 10 x 10: the island, 2 x 2, is not cut out of the floor.
  EXPECT_NEAR(FlatAreaAt(mesh, -8), 100, 1e-6);
  EXPECT_NEAR(FlatAreaAt(mesh, 0), 0, 1e-9);  // no top cap
  // The outline: both steps' outlines and floors.
  EXPECT_EQ(TraceListCount(e.stepped->GetOutlineTraces(0.1)), 4);
}

TEST(CMachSteppedPocketFeature, EmptyAndBrokenSteps) {
  // No steps: no range (not an empty one passed for success), depth 0.
  CMachSteppedPocketFeature empty;
  double bottom = 1, top = 2;
  EXPECT_EQ(empty.GetZRange(nullptr, &bottom, &top), ERR_NULL_OBJECT);
  EXPECT_EQ(bottom, 1.0);
  EXPECT_EQ(top, 2.0);
  EXPECT_EQ(empty.GetDepth(), 0.0);
  POINT3_t axis{};
  empty.GetAxis(&axis);
  EXPECT_EQ(axis.z, 1.0);
  EXPECT_TRUE(empty.GetStepLevels(nullptr).empty());
  EXPECT_TRUE(empty.GetIslandLevels(nullptr).empty());
  TRACELISTNODE_t* regions = reinterpret_cast<TRACELISTNODE_t*>(1);
  // No steps means no regions, which is a success here, while the range of the same feature is an
  // error.
  ASSERT_EQ(empty.GetBoundaryAtZ(nullptr, 0, &regions), 0);
  EXPECT_EQ(regions, nullptr);
  EXPECT_FALSE(empty.FirstStepHasStockEdges());

  // A step without a boundary stops the regions and the range with -9.
  CMachSteppedPocketFeature noBoundary(new CMachPrismaticPocketFeature(nullptr, 5.0, kUp));
  EXPECT_EQ(noBoundary.GetBoundaryAtZ(nullptr, 0, &regions), ERR_NULL_OBJECT);
  EXPECT_EQ(noBoundary.GetZRange(nullptr, &bottom, &top), ERR_NULL_OBJECT);
  EXPECT_EQ(noBoundary.GetDepth(), 0.0);
  EXPECT_EQ(noBoundary.GetMesh(0.1), nullptr);

  // A type-4 entry of another class is no step to section: -1.
  auto* impostor = new CTestMachFeature();
  impostor->type = MACHFEAT_PRISMATIC_POCKET;
  // With a range of its own the entry fails for its class alone: the type says pocket, but the
  // object is not one.
  impostor->hasZRange = true;
  CMachSteppedPocketFeature foreign(impostor);
  EXPECT_EQ(foreign.GetBoundaryAtZ(nullptr, 0, &regions), ERR_FAILED);

  // Stock edges of the first step.
  auto* open = new CPocketFeatureBoundary(1e-6, -1.0, TraceFromPoints(Square(0, 0, 5, 5, 0)), 4);
  CMachSteppedPocketFeature stock(new CMachPrismaticPocketFeature(open, 2.0, kUp));
  EXPECT_TRUE(stock.FirstStepHasStockEdges());
}

TEST(CMachSteppedPocketFeature, Records) {
  const std::string golden = Golden("stepped_v1.bin");
  CMachFeature* read = nullptr;
  ASSERT_EQ(ReadFromBytes(golden, [&](FILE* file) { return MachFeatureRead(file, &read); }), 0);
  std::unique_ptr<CMachFeature> back(read);
  EXPECT_EQ(Framed(back.get()), golden);
  auto* stepped = dynamic_cast<CMachSteppedPocketFeature*>(back.get());
  ASSERT_NE(stepped, nullptr);
  MachFeatureList steps;
  stepped->GetSubFeatures(steps);
  ASSERT_EQ(steps.size(), 2u);
  // The attached hole is found through the steps that were read, so the nesting has survived the
  // record.
  ASSERT_EQ(stepped->GetChildren().size(), 1u);
  EXPECT_EQ(stepped->GetChildren()[0]->GetType(), MACHFEAT_HOLE);
  EXPECT_EQ(stepped->GetIslandLevels(nullptr), std::vector<double>{-7});
  read = nullptr;
  ASSERT_EQ(ReadFromPipe(golden, [&](FILE* file) { return MachFeatureRead(file, &read); }), 0);
  back.reset(read);
  EXPECT_EQ(Framed(back.get()), golden);

  // Offsets: type 0, class version 4, complex version 8, base record 12.
  struct Case {
    const char* name;
    std::string bytes;
    int32_t status;
  };
  // The child count is the last int of the 566-byte base record, hence 12 + 566 - 4 = 574.
  const Case cases[] = {
      {"class version 2", WithInt32At(golden, 4, 2), ERR_FAILED},
      {"complex version 2", WithInt32At(golden, 8, 2), ERR_FAILED},
      {"child count beyond the stream", WithInt32At(golden, 12 + 566 - 4, 1 << 26), ERR_BINARY_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    read = nullptr;
    EXPECT_EQ(ReadFromBytes(c.bytes, [&](FILE* file) { return MachFeatureRead(file, &read); }), c.status);
    EXPECT_EQ(read, nullptr);
  }
  for (size_t cut = 0; cut < golden.size(); cut += 61) {
    read = nullptr;
    EXPECT_EQ(ReadFromBytes(golden.substr(0, cut), [&](FILE* file) { return MachFeatureRead(file, &read); }),
              ERR_BINARY_READ)
        << cut;
    EXPECT_EQ(read, nullptr);
  }

  // A version it cannot write: the int32 alone and -1, not a truncated
  // record passed off as written.
  const Example e = MakeExample();
  e.stepped->recordVersion = 2;
  int32_t status = 0;
  std::string bytes = BytesWritten([&](FILE* file) { return e.stepped->Write(file); }, &status);
  EXPECT_EQ(status, ERR_FAILED);
  EXPECT_EQ(bytes, std::string("\x02\0\0\0", 4));
  // The class version is made valid again so that the write gets past it and stops at the complex
  // version, after two ints.
  e.stepped->recordVersion = 1;
  e.stepped->complexVersion = 3;
  bytes = BytesWritten([&](FILE* file) { return e.stepped->Write(file); }, &status);
  EXPECT_EQ(status, ERR_FAILED);
  EXPECT_EQ(bytes, std::string("\x01\0\0\0\x03\0\0\0", 8));
  // Both versions must be valid again before the full size is measured, or the limit for the short
  // writes would be wrong.
  e.stepped->complexVersion = 1;
  const size_t size = Framed(e.stepped.get()).size();
  for (size_t capacity = 0; capacity < size; capacity += 97) {
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(MachFeatureWrite(nullptr, e.stepped.get()), ERR_BINARY_WRITE) << capacity;
  }
}

}  // namespace
