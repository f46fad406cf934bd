/*
 * Checks the life of a machining context: how it is built from a part and a tool, when an update
 * keeps or rebuilds it, and what is left after a cancel or a failed allocation. An update compares
 * its arguments and the part's stamp with what the context holds, so most tests read
 * context->stamp before and after a call to see whether a rebuild took place. The part and the
 * context share state: a mesh's offsets field points into the ring of lists of the context built
 * last. Floors, circle caps and a change of tool alter part or context in place, and after each of
 * them the tests check that sharing again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "darray.h"
#include "error_recorder.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "meshoffsets.h"
#include "mtool_fixture.h"
#include "mtoolquery.h"
#include "progress_monitor_fixture.h"
#include "proj.h"
#include "proj_fixture.h"
#include "ring.h"
#include "tpos.h"
#include "tpos_fixture.h"
#include "uid.h"

namespace {

// Half the difference of these two, 0.01, plus the allowance is what the tool grows by, so a call
// with kAllowance grows it by 0.21. Their sum must be positive, which BadArguments checks.
constexpr double kInside = 0.01;
constexpr double kOutside = 0.03;
constexpr double kAllowance = 0.2;

// The ring stores pointers, and RingGetAt gives the address of the slot, hence the extra
// dereference. The part must hold at least one mesh.
MESH_t* FirstMesh(const GEOM_t* geom) { return *static_cast<MESH_t**>(RingGetAt(geom->meshes, 0)); }

// Finds the edge whichever way round its two vertices are stored, because which end becomes vertA
// depends on the triangle the mesh builder met first. Returns null if no edge joins the points.
const MESHEDGE_t* FindEdge(const MESH_t* mesh, const POINT3_t& a, const POINT3_t& b) {
  const auto near = [](const MESHVERTEX_t* v, const POINT3_t& p) {
    return MathDistance(MeshVertexPosition(v), p) < 1e-6;
  };
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    const MESHEDGE_t* edge = &mesh->edges[k];
    // Removed edges stay in the array with a flag, so a search over edgeCount has to step over
    // them.
    if ((edge->flags & MESH_REMOVED) != 0) continue;
    if ((near(edge->vertA, a) && near(edge->vertB, b)) || (near(edge->vertA, b) && near(edge->vertB, a))) return edge;
  }
  return nullptr;
}

// Every mesh's offset field holds a list of the context's ring, and the ring
// holds nothing else.
void ExpectOffsetsOwnedByRing(const MACHCTX_t* context) {
  ASSERT_NE(context->offsetLists, nullptr);
  const std::vector<MESH_t*> meshes = RingPointers<MESH_t>(context->part->meshes);
  EXPECT_EQ(RingCount(context->offsetLists), static_cast<int32_t>(meshes.size()));
  for (const MESH_t* mesh : meshes) {
    ASSERT_NE(mesh->offsets, nullptr);
    EXPECT_NE(RingFindPtr(mesh->offsets, context->offsetLists), nullptr);
  }
}

// A flat square plate at height z with a round hole of the radius about
// centre: the hole's polygon of segments sides (a multiple of 8) joined by
// quads to points on the square of half side half, the corners among them.
std::vector<Triangle> PlateWithHole(const POINT3_t& centre, double half, double radius, int32_t segments) {
  std::vector<POINT3_t> inner, outer;
  for (int32_t k = 0; k <= segments; ++k) {
    // The remainder makes the last point repeat the first one exactly. An angle of 2 pi would give
    // a slightly different sine and leave a gap between the last quad and the first.
    const double angle = 2 * M_PI * (k % segments) / segments;
    const double c = std::cos(angle), s = std::sin(angle);
    // Stretches the direction until its larger coordinate reaches the square's side. At 45 degrees
    // with half = 10 that is 10 / 0.7071 = 14.14, which lands on the corner (10, 10); with
    // segments not a multiple of 8 that angle would be missed and the corners cut off.
    const double reach = half / std::max(std::fabs(c), std::fabs(s));
    inner.push_back({centre.x + radius * c, centre.y + radius * s, centre.z});
    outer.push_back({centre.x + reach * c, centre.y + reach * s, centre.z});
  }
  std::vector<Triangle> triangles;
  for (int32_t k = 0; k < segments; ++k) {
    // Both triangles of a quad run counter-clockwise seen from above, so the plate faces +Z.
    triangles.push_back({inner[k], outer[k], outer[k + 1]});
    triangles.push_back({inner[k], outer[k + 1], inner[k + 1]});
  }
  return triangles;
}

TEST(ProjMachCtx, UpdateKeepsAnUnchangedContextAndRebuildsOnAnyChange) {
  ProjPart part({FlatTriangles(4, 10, 0)});
  MillHolder ball(BallSpec(6));
  MillHolder other(BallSpec(6.5));
  MACHCTX_t* context = nullptr;
  ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, kAllowance, ball.get(), part.get(), &context), 0);
  ExpectOffsetsOwnedByRing(context);
  // The comparison is exact because the test evaluates the same expression on the same numbers:
  // (0.03 - 0.01) / 2 + 0.2.
  EXPECT_EQ(context->tool->offsetAllowance, (kOutside - kInside) / 2 + kAllowance);
  // A context counts as current while its stamp is later than the part's, so it has to take a new
  // number after it has finished with the part.
  EXPECT_GT(context->stamp, static_cast<int32_t>(part.get()->stamp));

  struct Change {
    const char* name;
    std::function<void(double& in, double& out, double& allowance, const MILLTOOL_t*& tool, int32_t& mode)> apply;
    bool rebuilds;
  };
  const std::vector<Change> changes = {
      {"nothing", [](double&, double&, double&, const MILLTOOL_t*&, int32_t&) {}, false},
      {"inside in the last bit", [](double& in, double&, double&, const MILLTOOL_t*&, int32_t&) {
         in = std::nextafter(in, 1.0);
       }, true},
      {"outside in the last bit", [](double&, double& out, double&, const MILLTOOL_t*&, int32_t&) {
         out = std::nextafter(out, 0.0);
       }, true},
      {"allowance", [](double&, double&, double& a, const MILLTOOL_t*&, int32_t&) { a += 1e-9; }, true},
      {"tool", [&other](double&, double&, double&, const MILLTOOL_t*& t, int32_t&) { t = other.get(); }, true},
      {"mode", [](double&, double&, double&, const MILLTOOL_t*&, int32_t& m) { m = 1; }, true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // Back to the first arguments, then the change.
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, kAllowance, ball.get(), part.get(), &context), 0);
    const int32_t stamp = context->stamp;
    const MILLTOOL_t* tool = context->tool;
    double in = kInside, out = kOutside, allowance = kAllowance;
    const MILLTOOL_t* caller = ball.get();
    int32_t mode = 0;
    change.apply(in, out, allowance, caller, mode);
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, mode, in, out, allowance, caller, part.get(), &context), 0);
    if (change.rebuilds) {
      EXPECT_GT(context->stamp, stamp);
      EXPECT_EQ(context->insideTolerance, in);
      EXPECT_EQ(context->outsideTolerance, out);
      EXPECT_EQ(context->stockAllowance, allowance);
      EXPECT_EQ(context->mode, mode);
    } else {
      EXPECT_EQ(context->stamp, stamp);
      // The same pointer, not just an equal tool: a kept context does not remake its grown tool.
      // In the other branch the old pointer must not be used, since a rebuild replaces the tool.
      EXPECT_EQ(context->tool, tool);
    }
    EXPECT_GT(context->stamp, static_cast<int32_t>(part.get()->stamp));
  }
  ProjMachCtxFree(&context);
  EXPECT_EQ(context, nullptr);
}

TEST(ProjMachCtx, FloorKeepsTheContextCurrentAndRemovalMakesItStale) {
  ProjPart part({FlatTriangles(4, 10, 2)});
  MillHolder ball(BallSpec(6));
  MACHCTX_t* context = nullptr;
  ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), part.get(), &context), 0);
  // A copy, because adding the floor enlarges the part's own box and the checks below need the
  // size from before.
  const BOX_t box = part.get()->box;
  // The margin is 3 and the depth 5. The plate reaches from -10 to 10, so the floor reaches from
  // -13 to 13 in x and y.
  MESH_t* floor = ProjMachCtxAddFloorMesh(&box, 3, 5, context);
  ASSERT_NE(floor, nullptr);
  EXPECT_EQ(std::u16string(floor->name), u"Stock Mesh");
  EXPECT_EQ(GeomMeshCount(part.get()), 2);
  // The floor lies depth below the box, wider by the margin on each side, facing +Z.
  EXPECT_NEAR(floor->box.minZ, box.minZ - 5, 1e-6);
  EXPECT_NEAR(floor->box.maxZ, box.minZ - 5, 1e-6);
  EXPECT_NEAR(floor->box.minX, box.minX - 3, 1e-6);
  EXPECT_NEAR(floor->box.maxX, box.maxX + 3, 1e-6);
  EXPECT_NEAR(floor->box.minY, box.minY - 3, 1e-6);
  EXPECT_NEAR(floor->box.maxY, box.maxY + 3, 1e-6);
  EXPECT_GT(floor->triangles[0].normal.z, 0.999);
  ExpectOffsetsOwnedByRing(context);

  int32_t stamp = context->stamp;
  // The floor changed the part, yet this update finds nothing to do: adding the floor also
  // refreshed the context and gave it a later stamp.
  ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), part.get(), &context), 0);
  EXPECT_EQ(context->stamp, stamp);

  // A mesh that is not in the part changes nothing.
  MESH_t* stranger = MeshBuiltOf(FlatTriangles(1, 1, 0));
  const uint32_t partStamp = part.get()->stamp;
  // The pointer to a mesh outside the part is neither freed nor cleared, so it stays with the
  // caller, who frees it.
  ProjMachCtxRemoveMesh(&stranger, context);
  EXPECT_NE(stranger, nullptr);
  EXPECT_EQ(part.get()->stamp, partStamp);
  (void)MeshFree(&stranger);

  // Removal frees the mesh and clears the caller's pointer but does not rebuild the context. The
  // work is left to the next update, which the later stamp below shows.
  ProjMachCtxRemoveMesh(&floor, context);
  EXPECT_EQ(floor, nullptr);
  EXPECT_EQ(GeomMeshCount(part.get()), 1);
  stamp = context->stamp;
  ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), part.get(), &context), 0);
  EXPECT_GT(context->stamp, stamp);
  ExpectOffsetsOwnedByRing(context);
  ProjMachCtxFree(&context);
}

// Offsets are used when the context is three-axis and the grown tool has no shank wider than its
// cutter; otherwise a collider is built. The two exclude each other, so the test expects exactly
// one of them.
TEST(ProjMachCtx, StrategyFollowsTheGrownTool) {
  ProjPart part({FlatTriangles(4, 10, 0)});
  struct Case {
    const char* name;
    MillSpec spec;
    int32_t mode;
    double allowance;
    bool offsets;
  };
  const std::vector<Case> cases = {
      {"ball", BallSpec(6), 0, 0, true},
      {"shank wider", WideShankBallSpec(6, 2), 0, 0, false},
      // The growth makes the cutter as wide as the shank.
      {"shank fits once grown", WideShankBallSpec(6, 0.02), 0, 0.05, true},
      {"multi-axis", BallSpec(6), 1, 0, false},
  };
  // Kept across the cases on purpose. The strategy changes from each case to the next, so each
  // rebuild must also drop the structure of the strategy before it.
  MACHCTX_t* updated = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MillHolder tool(c.spec);
    // The same context rebuilt in place, and a fresh one.
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, c.mode, kInside, kOutside, c.allowance, tool.get(), part.get(), &updated),
              0);
    MACHCTX_t* created = nullptr;
    MILLTOOL_t* grown = nullptr;
    // ProjMachCtxCreate takes a tool that is already grown, where the update grows the caller's
    // tool itself. The same growth is applied here so that both contexts hold equal tools.
    ASSERT_EQ(MToolCreateOffset(tool.get(), (kOutside - kInside) / 2 + c.allowance, &grown), 0);
    ASSERT_EQ(ProjMachCtxCreate(nullptr, c.mode, kInside, kOutside, c.allowance, grown, part.get(), &created), 0);
    for (const MACHCTX_t* context : {updated, created}) {
      EXPECT_EQ(context->offsetGrid != nullptr, c.offsets);
      EXPECT_EQ(context->collider != nullptr, !c.offsets);
      if (c.offsets) {
        // The meshes hold the lists of the context built last.
        if (context == created) ExpectOffsetsOwnedByRing(context);
        EXPECT_EQ(RingCount(context->offsetLists), 1);
      } else {
        EXPECT_EQ(RingCount(context->offsetLists), 0);
      }
      if (c.mode != 0) {
        // Half the diagonal of the square plate from -10 to 10: sqrt(10^2 + 10^2) = sqrt(200). The
        // centre and radius are checked for the multi-axis mode alone.
        EXPECT_NEAR(context->partRadius, std::sqrt(200.0), 1e-6);
        EXPECT_NEAR(context->partCentre.x, 0, 1e-9);
      }
      ASSERT_NE(context->frame, nullptr);
      EXPECT_EQ(context->frame->zAxis.z, 1);
    }
    ProjMachCtxFree(&created);
  }
  ProjMachCtxFree(&updated);
}

TEST(ProjMachCtx, BadArguments) {
  ProjPart part({FlatTriangles(2, 10, 0)});
  MillHolder ball(BallSpec(6));
  MACHCTX_t* context = nullptr;
  ScopedErrorRecorder errors;
  EXPECT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, nullptr, part.get(), &context), -2);
  EXPECT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), nullptr, &context), -2);
  EXPECT_EQ(ProjMachCtxCreate(nullptr, 0, kInside, kOutside, 0, nullptr, part.get(), &context), -2);
  // The ball still belongs to its holder and is used again by the calls below, so a refused
  // argument must not free the tool. This differs from a creation that fails later, which frees
  // the tool it was handed.
  EXPECT_EQ(ProjMachCtxCreate(nullptr, 0, kInside, kOutside, 0, ball.get(), nullptr, &context), -2);
  EXPECT_EQ(ProjMachCtxRefresh(nullptr), -2);
  GEOM_t* empty = nullptr;
  ASSERT_EQ(GeomCreate(0, GEOM_SOURCE_PLAIN, &empty), 0);
  // A part without meshes is refused like a null one, since there is nothing to build offsets or a
  // collider from.
  EXPECT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), empty, &context), -2);
  GeomFree(&empty);
  // These refusals are reported through the return code alone; nothing is written to the error
  // record.
  EXPECT_TRUE(errors.Codes().empty());
  // The offset step and the refinement need a positive tolerance sum.
  for (const double inside : {-kOutside, -1.0, std::nan("")}) {
    EXPECT_EQ(ProjMachCtxUpdate(nullptr, 0, inside, kOutside, 0, ball.get(), part.get(), &context), -2);
    EXPECT_EQ(ProjMachCtxCreate(nullptr, 0, inside, kOutside, 0, ball.get(), part.get(), &context), -2);
  }
  EXPECT_EQ(context, nullptr);
  // Freeing a null context and passing a null pointer are both allowed, so clean-up code need not
  // check first.
  ProjMachCtxFree(&context);
  ProjMachCtxFree(nullptr);
  ProjMachCtxFreeMeshOffsets(nullptr);
}

// The mark goes by the Z of the two face normals. An edge is sharp where one face looks up and the
// other does not, counting a normal Z within the tolerance as not up, or where there is only one
// face. Edges between two upward faces stay unmarked however steep the fold.
TEST(ProjMachCtx, SharpEdgeMarking) {
  const POINT3_t a{0, 0, 0}, b{2, 0, 0};
  struct Case {
    const char* name;
    std::vector<Triangle> triangles;
    POINT3_t from, to;
    double tolerance;
    bool sharp;
  };
  const auto tri = [](POINT3_t p, POINT3_t q, POINT3_t r) { return Triangle{p, q, r}; };
  // With this point the shared edge lies on a slope inside a vertical plane, so both faces beside
  // it can be vertical.
  const POINT3_t top{2, 0, 1};
  const std::vector<Case> cases = {
      {"upward and downward face", {tri(a, b, {1, 1, 1}), tri(b, a, {1, 1, -1})}, a, b, 0.01, true},
      {"roof ridge", {tri(a, b, {1, 1, -0.5}), tri(b, a, {1, -1, -0.5})}, a, b, 0.01, false},
      // A face whose normal Z lies within the tolerance (about 0.005 here).
      {"steep ridge within", {tri(a, b, {1, 0.005, -1}), tri(b, a, {1, -1, -0.5})}, a, b, 0.01, true},
      {"steep ridge beyond", {tri(a, b, {1, 0.005, -1}), tri(b, a, {1, -1, -0.5})}, a, b, 0.001, false},
      {"valley", {tri(a, b, {1, 1, 0.5}), tri(b, a, {1, -1, 0.5})}, a, b, 0.01, false},
      {"two vertical faces", {tri(a, top, {0, 0, 1}), tri(top, a, b)}, a, top, 0.01, false},
      {"open edge", {tri(a, b, {1, 1, 0})}, a, b, 0.01, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjPart part({c.triangles});
    ASSERT_EQ(ProjMarkSharpEdges(nullptr, c.tolerance, part.get()), 0);
    EXPECT_NE(part.get()->flags & GEOM_SHARP_EDGES_MARKED, 0);
    const MESHEDGE_t* edge = FindEdge(FirstMesh(part.get()), c.from, c.to);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ((edge->flags & MESH_EDGE_SHARP) != 0, c.sharp);
  }
}

TEST(ProjMachCtx, CancelledMarkingFailsCreationAndUpdateUntilMarked) {
  // More than 500 edges: the second question comes at the 501st edge.
  ProjPart part({RidgeTriangles(16, 10, 0.5)});
  MillHolder ball(BallSpec(6));
  {
    FakeProgressMonitor cancelSecond(2);
    ScopedErrorRecorder errors;
    EXPECT_EQ(ProjMarkSharpEdges(&cancelSecond, 0.01, part.get()), -20);
    EXPECT_EQ(cancelSecond.CancelQueries(), 2);
    // The flag must stay clear after a cancel. If it were set, the next build would skip the
    // marking and work with edges of which only the first part has been looked at.
    EXPECT_EQ(part.get()->flags & GEOM_SHARP_EDGES_MARKED, 0);
    EXPECT_EQ(errors.Codes().front(), -20);
  }
  MACHCTX_t* context = nullptr;
  {
    FakeProgressMonitor cancel(1);
    MILLTOOL_t* grown = nullptr;
    // The growth without an allowance, (0.03 - 0.01) / 2.
    ASSERT_EQ(MToolCreateOffset(ball.get(), 0.01, &grown), 0);
    // The tool was handed over: the failed creation frees it (ASan checks).
    EXPECT_EQ(ProjMachCtxCreate(&cancel, 0, kInside, kOutside, 0, grown, part.get(), &context), -20);
    EXPECT_EQ(context, nullptr);
    // The lists of a failed context are gone, so no mesh may still point to one.
    for (const MESH_t* mesh : RingPointers<MESH_t>(part.get()->meshes)) EXPECT_EQ(mesh->offsets, nullptr);
  }
  ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), part.get(), &context), 0);
  EXPECT_NE(part.get()->flags & GEOM_SHARP_EDGES_MARKED, 0);
  // Clearing the flag makes the update mark the edges again, which is where the monitor gets its
  // chance to cancel. On a marked part this step would be skipped.
  part.get()->flags &= ~GEOM_SHARP_EDGES_MARKED;
  const int32_t stamp = context->stamp;
  {
    FakeProgressMonitor cancel(1);
    EXPECT_EQ(ProjMachCtxUpdate(&cancel, 0, kInside, 2 * kOutside, 0, ball.get(), part.get(), &context), -20);
    // A failed rebuild keeps the old stamp and tolerances, so by these fields alone the context
    // looks just as it did before the call.
    EXPECT_EQ(context->stamp, stamp);
    EXPECT_EQ(context->outsideTolerance, kOutside);
    // What the failed rebuild made fits neither the old tool nor the new
    // one: nothing is left for a projector to search.
    PROJECTOR_t* projector = nullptr;
    EXPECT_EQ(ProjectorCreate(context, nullptr, nullptr, nullptr, ProjAppendToolPos, nullptr, &projector), -2);
  }
  // The same arguments again: the context was not taken as current.
  FakeProgressMonitor never;
  ASSERT_EQ(ProjMachCtxUpdate(&never, 0, kInside, 2 * kOutside, 0, ball.get(), part.get(), &context), 0);
  EXPECT_GT(context->stamp, stamp);
  // A question to the monitor shows that work was done; an update that took the context as current
  // would have returned without asking.
  EXPECT_GT(never.CancelQueries(), 0);
  EXPECT_NE(part.get()->flags & GEOM_SHARP_EDGES_MARKED, 0);
  // Nor is it kept under the arguments it still holds after a failed rebuild.
  part.get()->flags &= ~GEOM_SHARP_EDGES_MARKED;
  {
    FakeProgressMonitor cancel(1);
    EXPECT_EQ(ProjMachCtxUpdate(&cancel, 0, kInside, 3 * kOutside, 0, ball.get(), part.get(), &context), -20);
  }
  const int32_t failedStamp = context->stamp;
  FakeProgressMonitor again;
  // The context still holds 2 * kOutside from the last successful build, so the arguments match
  // what it stores. It must be rebuilt all the same, because the failed attempt with 3 * kOutside
  // has already replaced its structures.
  ASSERT_EQ(ProjMachCtxUpdate(&again, 0, kInside, 2 * kOutside, 0, ball.get(), part.get(), &context), 0);
  EXPECT_GT(context->stamp, failedStamp);
  EXPECT_GT(again.CancelQueries(), 0);
  PROJECTOR_t* projector = nullptr;
  ASSERT_EQ(ProjectorCreate(context, nullptr, nullptr, nullptr, ProjAppendToolPos, nullptr, &projector), 0);
  ProjectorFree(&projector);
  ProjMachCtxFree(&context);
}

TEST(ProjMachCtx, FailedAllocationsLeaveNothingHalfBuilt) {
  ProjPart part({FlatTriangles(4, 10, 2)});
  MillHolder ball(BallSpec(6));
  const BOX_t box = part.get()->box;
  ScopedErrorRecorder errors;
  int32_t failures = 0;
  // Every early allocation, then ever sparser ones up to the last.
  for (int64_t k = 1; k < 1000000; k = k < 20 ? k + 1 : k * 5 / 4) {
    MACHCTX_t* context = nullptr;
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), part.get(), &context), 0);
    // A floor whose refresh fails is taken out of the part again.
    AllocFailAt(k);
    MESH_t* floor = ProjMachCtxAddFloorMesh(&box, 3, 5, context);
    AllocFailAt(0);
    const bool added = floor != nullptr;
    if (!added) {
      ++failures;
      // The floor is added to the part before the context is refreshed, so a failure in the
      // refresh has to undo the first step. A mesh left behind would change later passes, as they
      // share the part.
      EXPECT_EQ(GeomMeshCount(part.get()), 1) << k;
    } else {
      ProjMachCtxRemoveMesh(&floor, context);
    }
    // The context recovers through the next update; a creation that fails
    // frees the tool it was given (ASan checks).
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), part.get(), &context), 0);
    ExpectOffsetsOwnedByRing(context);
    ProjMachCtxFree(&context);
    MILLTOOL_t* grown = nullptr;
    ASSERT_EQ(MToolCreateOffset(ball.get(), 0.01, &grown), 0);
    AllocFailAt(k);
    const int32_t created = ProjMachCtxCreate(nullptr, 0, kInside, kOutside, 0, grown, part.get(), &context);
    AllocFailAt(0);
    // The status and the pointer must agree: success comes with a context, and a failure leaves
    // the pointer null, so the free below is right in either case.
    EXPECT_EQ(context == nullptr, created != 0);
    ProjMachCtxFree(&context);
    // Both calls must have succeeded, since they make different numbers of allocations and one may
    // be past its last while the other is not.
    if (added && created == 0) break;  // k lies beyond every allocation
  }
  // Guards against a test that passes without testing anything: had the injected failure not
  // worked, the first pass would have succeeded and ended the loop.
  EXPECT_GT(failures, 0);
}

// Two contexts on one part hold the same offset records (of the same
// elements, in the same order) and grids of the same cells.
void ExpectSameOffsetStructures(const MACHCTX_t* a, const MACHCTX_t* b) {
  ASSERT_NE(a->offsetGrid, nullptr);
  ASSERT_NE(b->offsetGrid, nullptr);
  EXPECT_EQ(a->offsetGrid->cell, b->offsetGrid->cell);
  EXPECT_EQ(a->offsetGrid->nx, b->offsetGrid->nx);
  EXPECT_EQ(a->offsetGrid->ny, b->offsetGrid->ny);
  const std::vector<MESHOFFSETS_t*> listsA = RingPointers<MESHOFFSETS_t>(a->offsetLists);
  const std::vector<MESHOFFSETS_t*> listsB = RingPointers<MESHOFFSETS_t>(b->offsetLists);
  ASSERT_EQ(listsA.size(), listsB.size());
  for (size_t m = 0; m < listsA.size(); ++m) {
    const DARRAY_t* edgesA = listsA[m]->edges;
    const DARRAY_t* edgesB = listsB[m]->edges;
    EXPECT_EQ(listsA[m]->triangles->count, listsB[m]->triangles->count) << m;
    EXPECT_EQ(listsA[m]->circles->count, listsB[m]->circles->count) << m;
    ASSERT_EQ(edgesA->count, edgesB->count) << m;
    for (int32_t k = 0; k < edgesA->count; ++k) {
      const auto* x = static_cast<const OFFSETEDGE_t*>(DArrayGet(edgesA, k));
      const auto* y = static_cast<const OFFSETEDGE_t*>(DArrayGet(edgesB, k));
      // Compares addresses: the edges belong to the shared part, so equal records refer to the
      // same edge object.
      EXPECT_EQ(x->edge, y->edge) << m << " " << k;
      EXPECT_TRUE(x->umin == y->umin && x->umax == y->umax && x->vmin == y->vmin && x->vmax == y->vmax)
          << m << " " << k;
    }
  }
}

// A context made over for another tool holds what a new context for that
// tool holds, also when the part gained a mesh in between (a floor); its
// grid is made for the new tool, not taken over.
TEST(ProjMachCtx, RetoolBuildsWhatANewContextBuilds) {
  struct Case {
    const char* name;
    MillSpec reference, cutter;
    bool floor;
  };
  const std::vector<Case> cases = {{"ball 10 then ball 4", BallSpec(10), BallSpec(4), false},
                                   {"ball 4 then bull 6, over a floor", BallSpec(4), BullSpec(6, 1), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixed seed repeats the same random sequence in each run, so a failure can be reproduced.
    std::mt19937 random(5714);
    ProjPart part({RandomTerrain(random, 8, 2, 3), RidgeTriangles(4, 10, 0.5)});
    MillHolder reference(c.reference), cutter(c.cutter);
    MACHCTX_t* retooled = nullptr;
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, kAllowance, reference.get(), part.get(), &retooled),
              0);
    if (c.floor) {
      ASSERT_EQ(GeomAddMesh(MeshBuiltOf(FlatTriangles(2, 20, -5)), part.get()), 0);
      // GeomAddMesh is called directly here, so the test stamps the part itself. The context is
      // now older than its part, and the retool must take in the new mesh besides the new tool.
      part.get()->stamp = static_cast<uint32_t>(UidGetNext());
    }
    ASSERT_EQ(ProjMachCtxRetool(nullptr, 0, cutter.get(), &retooled), 0);
    // Checked before the second context is built. That build points the meshes' offset fields to
    // its own lists, and the check would then fail for the retooled context, although its ring
    // still holds its lists for the comparison below.
    ExpectOffsetsOwnedByRing(retooled);
    EXPECT_GT(retooled->stamp, static_cast<int32_t>(part.get()->stamp));
    MACHCTX_t* made = nullptr;
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, kAllowance, cutter.get(), part.get(), &made), 0);
    // The retool was given the plain cutter and applied the growth from the tolerances and
    // allowance the context already held, as the update did for the new one.
    EXPECT_EQ(MToolIsEqual(retooled->tool, made->tool), 1);
    ExpectSameOffsetStructures(retooled, made);
    ProjMachCtxFree(&made);
    ProjMachCtxFree(&retooled);
  }
}

// A retool that fails frees the context; a null tool leaves it as it was.
TEST(ProjMachCtx, FailedRetoolFreesTheContext) {
  ProjPart part({RidgeTriangles(4, 10, 0.5)});
  MillHolder reference(BallSpec(10)), cutter(BallSpec(4));
  MACHCTX_t* context = nullptr;
  ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, reference.get(), part.get(), &context), 0);
  const int32_t stamp = context->stamp;
  // The argument is refused before anything is touched, so the caller keeps a usable context. A
  // failure after that point ends with a null pointer instead.
  EXPECT_EQ(ProjMachCtxRetool(nullptr, 0, nullptr, &context), -2);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->stamp, stamp);
  ProjMachCtxFree(&context);
  ScopedErrorRecorder errors;
  for (int64_t k = 1; k < 100000; k = k < 20 ? k + 1 : k * 5 / 4) {
    // The context is null at the start of each pass, freed above or by the retool that failed, so
    // this builds a new one for the reference tool.
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, reference.get(), part.get(), &context), 0);
    AllocFailAt(k);
    const int32_t status = ProjMachCtxRetool(nullptr, 0, cutter.get(), &context);
    AllocFailAt(0);
    // A caller must not go on with the old context after a failed retool: its pointer is null
    // exactly when the status is not 0.
    EXPECT_EQ(context == nullptr, status != 0) << k;
    if (status == 0) {
      ExpectOffsetsOwnedByRing(context);
      ProjMachCtxFree(&context);
      break;  // k lies beyond every allocation
    }
  }
}

TEST(ProjMachCtx, CircleCapsCoverRoundHolesOfFlatAreas) {
  constexpr double kCapTolerance = 0.01;
  struct Case {
    const char* name;
    std::vector<std::vector<Triangle>> meshes;
    std::vector<double> capRadii;  // of the caps expected
  };
  const std::vector<Case> cases = {
      {"round hole", {PlateWithHole({0, 0, 5}, 10, 3, 64)}, {3}},
      {"square outline only", {FlatTriangles(4, 10, 0)}, {}},
      // A hole narrower than the tolerance gets no cap and stops nothing.
      {"hole below the tolerance first",
       {PlateWithHole({40, 0, 0}, 2, 0.8 * kCapTolerance, 16), PlateWithHole({0, 0, 5}, 10, 3, 64)},
       {3}},
      {"two meshes with holes", {PlateWithHole({0, 0, 5}, 10, 3, 64), PlateWithHole({40, 0, 1}, 5, 1.5, 48)}, {3, 1.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjPart part(c.meshes);
    MillHolder ball(BallSpec(6));
    MACHCTX_t* context = nullptr;
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), part.get(), &context), 0);
    const int32_t meshCount = GeomMeshCount(part.get());
    RING_t* caps = ProjMachCtxAddCircleCaps(kCapTolerance, context);
    const std::vector<MESH_t*> added = RingPointers<MESH_t>(caps);
    ASSERT_EQ(added.size(), c.capRadii.size());
    EXPECT_EQ(caps == nullptr, c.capRadii.empty());
    EXPECT_EQ(GeomMeshCount(part.get()), meshCount + static_cast<int32_t>(added.size()));
    std::vector<double> radii;
    for (const MESH_t* cap : added) {
      // The returned ring and the part refer to the same cap meshes; the ring serves to find them
      // again for removal.
      EXPECT_NE(RingFindPtr(cap, part.get()->meshes), nullptr);
      // A flat disc facing up at the hole's height.
      EXPECT_NEAR(cap->box.maxZ, cap->box.minZ, 1e-9);
      EXPECT_GT(cap->triangles[0].normal.z, 0.999);
      radii.push_back((cap->box.maxX - cap->box.minX) / 2);
    }
    // Sorted because the order in which the holes are found is not part of what is checked.
    std::sort(radii.begin(), radii.end());
    std::vector<double> expected = c.capRadii;
    std::sort(expected.begin(), expected.end());
    for (size_t k = 0; k < radii.size(); ++k) {
      // As wide as the hole, within the chords.
      EXPECT_NEAR(radii[k], expected[k], 2 * kCapTolerance);
      EXPECT_LE(radii[k], expected[k] + 1e-9);
    }
    // The context took the caps in: it is current and holds their offsets.
    EXPECT_GT(context->stamp, static_cast<int32_t>(part.get()->stamp));
    ExpectOffsetsOwnedByRing(context);
    // Also called with the null ring of the case without caps. The meshes leave the part and the
    // caller's pointer is cleared.
    ProjMachCtxRemoveMeshes(&caps, context);
    EXPECT_EQ(caps, nullptr);
    EXPECT_EQ(GeomMeshCount(part.get()), meshCount);
    ProjMachCtxFree(&context);
  }
}

TEST(ProjMachCtx, CircleCapsHoldTheToolAboveTheHoleInBothStrategies) {
  ProjPart part({PlateWithHole({0, 0, 5}, 10, 3, 64)});
  const double growth = (kOutside - kInside) / 2;
  const POINT3_t centre{0, 0, 5}, direction{1, 0, 0};
  // The plain ball leads to the offset grid and the one with a wide shank to the collider, so the
  // caps must be taken into both structures.
  for (const MillSpec& spec : {BallSpec(6), WideShankBallSpec(6, 2)}) {
    MillHolder ball(spec);
    MACHCTX_t* context = nullptr;
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), part.get(), &context), 0);
    // A ball as wide as the hole sinks into it, resting on the hole's chords.
    TOOLPOS_t open{};
    ASSERT_EQ(ProjToolAtPointAlong(context, &centre, &direction, &open), 0);
    // The grown ball has radius 3.01 and the chords of the hole lie 2.996 from its centre, so the
    // ball's centre stops sqrt(3.01^2 - 2.996^2), about 0.29, above the plate at 5. The tip then
    // hangs near 2.3, clearly under the limit of 3.
    EXPECT_LT(open.tip.z, 3);
    RING_t* caps = ProjMachCtxAddCircleCaps(0.01, context);
    ASSERT_EQ(RingCount(caps), 1);
    TOOLPOS_t capped{};
    ASSERT_EQ(ProjToolAtPointAlong(context, &centre, &direction, &capped), 0);
    EXPECT_TRUE((capped.flags & TPOS_FOUND) != 0);
    // On the cap the ball rests with its lowest point, so the tip stands at the plate's height
    // plus the growth: 5 + 0.01.
    EXPECT_NEAR(capped.tip.z, 5 + growth, 1e-9);
    // Without the caps the next update rebuilds and the hole is open again.
    ProjMachCtxRemoveMeshes(&caps, context);
    const int32_t stamp = context->stamp;
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), part.get(), &context), 0);
    EXPECT_GT(context->stamp, stamp);
    // Reuses the first record, which still holds the earlier low tip. The later stamp above is
    // what shows that this result comes from a rebuilt context.
    ASSERT_EQ(ProjToolAtPointAlong(context, &centre, &direction, &open), 0);
    EXPECT_LT(open.tip.z, 3);
    ProjMachCtxFree(&context);
  }
}

TEST(ProjMachCtx, CircleCapsRefuseBadArgumentsAndLeaveNothingOnFailure) {
  ProjPart part({PlateWithHole({0, 0, 5}, 10, 3, 64)});
  MillHolder ball(BallSpec(6));
  MACHCTX_t* context = nullptr;
  ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), part.get(), &context), 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(ProjMachCtxAddCircleCaps(0.01, nullptr), nullptr);
  // Zero and negative tolerances allow no chords at all, and NaN slips past a plain comparison
  // with zero. The mesh count shows that the refusal comes before anything is added to the part.
  for (const double tolerance : {0.0, -0.01, std::nan("")}) {
    EXPECT_EQ(ProjMachCtxAddCircleCaps(tolerance, context), nullptr);
    EXPECT_EQ(GeomMeshCount(part.get()), 1);
  }
  int32_t failures = 0;
  // Every early allocation, then ever sparser ones up to the last.
  for (int64_t k = 1; k < 1000000; k = k < 20 ? k + 1 : k * 5 / 4) {
    AllocFailAt(k);
    RING_t* caps = ProjMachCtxAddCircleCaps(0.01, context);
    AllocFailAt(0);
    const bool added = caps != nullptr;
    if (!added) {
      ++failures;
      // A failure may come after a cap has been added or while the context takes it in, and in
      // both cases the part must be back to its one mesh.
      EXPECT_EQ(GeomMeshCount(part.get()), 1) << k;
    } else {
      EXPECT_EQ(RingCount(caps), 1);
      ProjMachCtxRemoveMeshes(&caps, context);
    }
    // Brings the context back whether the caps failed or were added and removed again, so the next
    // pass starts from a complete one.
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), part.get(), &context), 0);
    ExpectOffsetsOwnedByRing(context);
    if (added) break;  // k lies beyond every allocation
  }
  EXPECT_GT(failures, 0);
  ProjMachCtxFree(&context);
}

TEST(ProjMachCtx, TriangleSizeCheckCountsLongSides) {
  ProjPart small({FlatTriangles(2, 10, 0)});
  ProjPart huge({FlatTriangles(1, 60000, 0)});
  MillHolder ball(BallSpec(6));
  MACHCTX_t* context = nullptr;
  ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kInside, kOutside, 0, ball.get(), small.get(), &context), 0);
  EXPECT_EQ(ProjMachCtxCheckTriangleSizes(context), 0);
  // The part is exchanged by hand, without a rebuild, which is enough because this check reads the
  // triangles of context->part. Nothing else may be asked of the context meanwhile, as its offsets
  // belong to the small part.
  context->part = huge.get();
  // Two triangles of sides 120000, 120000 and the diagonal each.
  EXPECT_EQ(ProjMachCtxCheckTriangleSizes(context), 6);
  // Put back before the context is freed, so that it is taken apart together with the part it was
  // built on.
  context->part = small.get();
  ProjMachCtxFree(&context);
}

}  // namespace
