// OBB trees over a million triangles, beside FCL's BVHModel<OBBd> on the same
// triangles: building, 10k oriented-box queries along a zig-zag path and the
// contacts of two models.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/geometry/shape/box.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/collision_object.h>

#include "meshinputs.h"
#include "rapid.h"

namespace {

using PeerModel = fcl::BVHModel<fcl::OBBd>;

constexpr int32_t kBoxQueries = 10000;
constexpr double kToolDiameter = 1.0;
// High enough that FCL goes on collecting instead of stopping at the first contact, to match
// RAPID_ALL_CONTACTS on the other side.
constexpr int kMaxPeerContacts = 100000000;

// One input kept at a time, with both trees over it.
struct Scene {
  // This initial value does not mean that a height field is loaded; SceneOf tests mesh for null as
  // well.
  BenchInput input = BenchInput::HeightField;
  MESH_t* mesh = nullptr;
  RAPIDMODEL_t* model = nullptr;
  std::shared_ptr<PeerModel> peer;
};

// Copies the corners into FCL's own arrays without sharing vertices, so the returned model does
// not depend on the mesh afterwards.
std::shared_ptr<PeerModel> BuildPeer(const MESH_t* mesh) {
  std::vector<fcl::Vector3d> points;
  std::vector<fcl::Triangle> triangles;
  points.reserve(3 * static_cast<size_t>(mesh->triangleCount));
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHVERTEX_t* v[3];
    (void)MeshTriangleGetVertices(&mesh->triangles[k], v);  // a soup: always three corners
    for (MESHVERTEX_t* corner : v) points.emplace_back(corner->x, corner->y, corner->z);
    // Corners were appended three at a time, so triangle 2 refers to points 6, 7 and 8.
    triangles.emplace_back(3 * k, 3 * k + 1, 3 * k + 2);
  }
  auto model = std::make_shared<PeerModel>();
  // FCL expects this order of calls: geometry is accepted between beginModel and endModel, and
  // endModel builds the tree.
  model->beginModel();
  model->addSubModel(points, triangles);
  model->endModel();
  return model;
}

// Returns the one cached scene, rebuilding it when the input changes. A rebuild frees the previous
// mesh and model, so pointers taken from an earlier call must not be kept across a call with
// another input. The benchmarks call it before their timed loops.
Scene& SceneOf(BenchInput input, bool withPeer) {
  static Scene scene;
  if (scene.mesh == nullptr || scene.input != input) {
    RapidFreeModel(&scene.model);
    MeshFree(&scene.mesh);
    // Dropped along with the old mesh; otherwise the check below would keep a peer built from the
    // previous input.
    scene.peer.reset();
    scene.input = input;
    scene.mesh = BenchMesh(input);
    (void)RapidCreateMeshModel(scene.mesh, &scene.model);
  }
  // Built only on request, and added to an already cached scene if an earlier caller did without
  // it.
  if (withPeer && !scene.peer) scene.peer = BuildPeer(scene.mesh);
  return scene;
}

void BM_ObbBuildOurs(benchmark::State& state) {
  const auto input = static_cast<BenchInput>(state.range(0));
  MESH_t* mesh = SceneOf(input, false).mesh;
  for (auto _ : state) {
    RAPIDMODEL_t* model = nullptr;
    benchmark::DoNotOptimize(RapidCreateMeshModel(mesh, &model));
    // Freeing the tree is kept out of the measured build time.
    state.PauseTiming();
    RapidFreeModel(&model);
    state.ResumeTiming();
  }
  state.SetLabel(BenchInputName(input));
}

void BM_ObbBuildFcl(benchmark::State& state) {
  const auto input = static_cast<BenchInput>(state.range(0));
  MESH_t* mesh = SceneOf(input, false).mesh;
  // The timed call covers gathering the points and index triples as well as building the tree, and
  // the temporary model is released within the same iteration.
  for (auto _ : state) benchmark::DoNotOptimize(BuildPeer(mesh));
  state.SetLabel(BenchInputName(input));
}

// A tool's box over each step of a zig-zag across the part: slanted steps of
// about 0.16, the tool's width, the part's whole height.
struct PathBox {
  // The axes are unit vectors in the plan, with the third axis being vertical; sizes are full edge
  // lengths, not half extents.
  POINT3_t xAxis, yAxis, centre, sizes;
};

std::vector<PathBox> ZigZag(const BOX_t& part) {
  std::vector<PathBox> boxes;
  // A triangle wave with a period of 1000 steps: y runs from 10 to 90 in 500 steps and back in the
  // next 500, while x creeps from 2 to 98 over the whole path. Step 250 has phase 0.5 and gives
  // (4.4, 50); step 750 has phase 1.5, folded back to 0.5, and gives (9.2, 50).
  const auto at = [](int32_t k) {
    const double phase = std::fmod(k / 500.0, 2.0);
    return POINT3_t{2 + 96.0 * k / kBoxQueries, 10 + 80 * (phase < 1 ? phase : 2 - phase), 0};
  };
  // The extra 2 lets the box reach one unit above and one below the part.
  const double height = part.maxZ - part.minZ + 2.0, middle = (part.maxZ + part.minZ) / 2;
  for (int32_t k = 0; k < kBoxQueries; ++k) {
    const POINT3_t p0 = at(k), p1 = at(k + 1);
    // dx is 0.0096 on every step, so length is never zero and the divisions below are defined.
    const double dx = p1.x - p0.x, dy = p1.y - p0.y, length = std::hypot(dx, dy);
    // y is x turned a quarter turn counter-clockwise; it reads x, so x has to be declared first.
    const POINT3_t x{dx / length, dy / length, 0}, y{-x.y, x.x, 0};
    // Adding the diameter to the length extends the box by half a tool width beyond both ends of
    // the step, so consecutive boxes overlap.
    boxes.push_back(
        {x, y, {(p0.x + p1.x) / 2, (p0.y + p1.y) / 2, middle}, {length + kToolDiameter, kToolDiameter, height}});
  }
  return boxes;
}

void BM_BoxQueriesOurs(benchmark::State& state) {
  const auto input = static_cast<BenchInput>(state.range(0));
  Scene& scene = SceneOf(input, false);
  const auto boxes = ZigZag(scene.mesh->box);
  RAPIDCONTACTS_t* contacts = nullptr;
  RAPIDMODEL_t* box = nullptr;
  int64_t pairs = 0;
  for (auto _ : state) {
    // Restarted on each pass, so the counter describes one run over all boxes whatever the number
    // of iterations.
    pairs = 0;
    for (const PathBox& b : boxes) {
      (void)RapidCreateBoxModel(&b.xAxis, &b.yAxis, &b.centre, &b.sizes, &box);
      // Making the box model is part of the timed query, as is creating the shape and object in
      // the FCL version. The same two handles serve all queries and are freed after the loop.
      pairs += RapidCollide(box, scene.model, RAPID_ALL_CONTACTS, &contacts);
    }
  }
  state.counters["pairs/query"] = static_cast<double>(pairs) / kBoxQueries;
  state.SetLabel(BenchInputName(input));
  RapidFreeModel(&box);
  RapidFreeContacts(&contacts);
}

void BM_BoxQueriesFcl(benchmark::State& state) {
  const auto input = static_cast<BenchInput>(state.range(0));
  Scene& scene = SceneOf(input, true);
  const auto boxes = ZigZag(scene.mesh->box);
  fcl::CollisionObjectd part(scene.peer);
  int64_t pairs = 0;
  for (auto _ : state) {
    pairs = 0;
    for (const PathBox& b : boxes) {
      auto shape = std::make_shared<fcl::Boxd>(b.sizes.x, b.sizes.y, b.sizes.z);
      fcl::Transform3d placement = fcl::Transform3d::Identity();
      fcl::Matrix3d axes;
      // Eigen's comma initialiser fills row by row, so the box axes end up as the columns of the
      // rotation, with the vertical as the third.
      axes << b.xAxis.x, b.yAxis.x, 0, b.xAxis.y, b.yAxis.y, 0, 0, 0, 1;
      placement.linear() = axes;
      placement.translation() = fcl::Vector3d(b.centre.x, b.centre.y, b.centre.z);
      fcl::CollisionObjectd tool(shape, placement);
      // The false asks for no contact details such as points and normals; only the number of pairs
      // is needed.
      fcl::CollisionRequestd request(kMaxPeerContacts, false);
      fcl::CollisionResultd result;
      fcl::collide(&tool, &part, request, result);
      pairs += static_cast<int64_t>(result.numContacts());
    }
  }
  state.counters["pairs/query"] = static_cast<double>(pairs) / kBoxQueries;
  state.SetLabel(BenchInputName(input));
}

// The sphere (radius 50 about (50, 50, 0)) against the height field: contacts
// along their crossing.
void BM_ModelContactsOurs(benchmark::State& state) {
  MESH_t* sphere = BenchMesh(BenchInput::Sphere);
  RAPIDMODEL_t* sphereModel = nullptr;
  (void)RapidCreateMeshModel(sphere, &sphereModel);
  // The sphere has its own mesh and model because the cached scene holds one input at a time, and
  // here that is the height field.
  Scene& scene = SceneOf(BenchInput::HeightField, false);
  RAPIDCONTACTS_t* contacts = nullptr;
  int32_t pairs = 0;
  for (auto _ : state) pairs = RapidCollide(sphereModel, scene.model, RAPID_ALL_CONTACTS, &contacts);
  state.counters["pairs"] = pairs;
  // Read before the contacts are freed; it describes the last iteration's collision.
  state.counters["triangle tests"] = contacts->triTests;
  RapidFreeContacts(&contacts);
  RapidFreeModel(&sphereModel);
  MeshFree(&sphere);
}

void BM_ModelContactsFcl(benchmark::State& state) {
  MESH_t* sphere = BenchMesh(BenchInput::Sphere);
  fcl::CollisionObjectd sphereObject(BuildPeer(sphere));
  Scene& scene = SceneOf(BenchInput::HeightField, true);
  fcl::CollisionObjectd part(scene.peer);
  size_t pairs = 0;
  for (auto _ : state) {
    fcl::CollisionRequestd request(kMaxPeerContacts, false);
    fcl::CollisionResultd result;
    fcl::collide(&sphereObject, &part, request, result);
    pairs = result.numContacts();
  }
  state.counters["pairs"] = static_cast<double>(pairs);
  MeshFree(&sphere);
}

// The range 0 to 2 is cast to BenchInput inside each benchmark. Moving to another value makes
// SceneOf rebuild its scene, which happens outside the timing.
BENCHMARK(BM_ObbBuildOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ObbBuildFcl)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BoxQueriesOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BoxQueriesFcl)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ModelContactsOurs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ModelContactsFcl)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
