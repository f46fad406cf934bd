// The collision module against FCL's OBB trees on the same triangles.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/collision_object.h>

#include "mesh.h"
#include "mesh_fixture.h"
#include "rapid.h"

namespace {

using Triangle = std::array<POINT3_t, 3>;
using PairSet = std::set<std::pair<int32_t, int32_t>>;

// FCL's model over the mesh's live triangles as stored, in item order.
std::shared_ptr<fcl::BVHModel<fcl::OBBd>> PeerModel(const MESH_t* mesh) {
  // Takes three fresh points per triangle instead of sharing vertices, so triangle k owns points
  // 3k to 3k + 2 and FCL's primitive index equals the mesh's triangle index. The pair comparison
  // in the test depends on that numbering.
  std::vector<fcl::Vector3d> points;
  std::vector<fcl::Triangle> triangles;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHVERTEX_t* v[3];
    EXPECT_EQ(MeshTriangleGetVertices(&mesh->triangles[k], v), 0);
    for (MESHVERTEX_t* corner : v) points.emplace_back(corner->x, corner->y, corner->z);
    triangles.emplace_back(3 * k, 3 * k + 1, 3 * k + 2);
  }
  auto model = std::make_shared<fcl::BVHModel<fcl::OBBd>>();
  // The geometry has to go in between beginModel and endModel, because endModel is the call that
  // builds the OBB tree.
  model->beginModel();
  model->addSubModel(points, triangles);
  model->endModel();
  return model;
}

fcl::Transform3d Placement(const MATRIX3_t& rotation, const POINT3_t& translation) {
  fcl::Transform3d placement = fcl::Transform3d::Identity();
  fcl::Matrix3d linear;
  for (int r = 0; r < 3; ++r) {
    // The source matrix is stored row by row: m[5] lands in row 1, column 2.
    for (int c = 0; c < 3; ++c) linear(r, c) = rotation.m[3 * r + c];
  }
  placement.linear() = linear;
  placement.translation() = fcl::Vector3d(translation.x, translation.y, translation.z);
  return placement;
}

TEST(RapidPeer, PairsEqualFclOnRandomGenericPlacements) {
  std::mt19937 random(31);
  std::uniform_real_distribution<double> shift(-0.4, 0.4);
  size_t total = 0;
  for (int round = 0; round < 15; ++round) {
    // One seeded generator supplies the triangles, rotations and shifts, so adding or reordering a
    // draw changes every later round.
    MESH_t* first = MeshSoupOf(RandomTriangles(random, 150, 1.0, 0.12));
    MESH_t* second = MeshSoupOf(RandomTriangles(random, 120, 1.0, 0.12));
    RAPIDMODEL_t *model1 = nullptr, *model2 = nullptr;
    ASSERT_EQ(RapidCreateMeshModel(first, &model1), 0);
    ASSERT_EQ(RapidCreateMeshModel(second, &model2), 0);
    const MATRIX3_t R1 = RandomRotation(random), R2 = RandomRotation(random);
    const POINT3_t T1{shift(random), shift(random), shift(random)}, T2{shift(random), shift(random), shift(random)};
    RAPIDCONTACTS_t* contacts = nullptr;
    ASSERT_GE(RapidCollideTransformed(model1, &R1, &T1, model2, &R2, &T2, RAPID_ALL_CONTACTS, &contacts), 0);
    PairSet ours;
    for (int32_t k = 0; k < contacts->count; ++k) ours.insert({contacts->pairs[k].id1, contacts->pairs[k].id2});

    fcl::CollisionObjectd object1(PeerModel(first), Placement(R1, T1));
    fcl::CollisionObjectd object2(PeerModel(second), Placement(R2, T2));
    // The contact limit lies far above the 150 x 120 = 18000 pairs two such meshes can form, so
    // FCL does not cut its list short. The false leaves out contact points and normals, since the
    // comparison needs just the indices.
    fcl::CollisionRequestd request(1000000, false);
    fcl::CollisionResultd result;
    fcl::collide(&object1, &object2, request, result);
    std::vector<fcl::Contactd> found;
    result.getContacts(found);
    // Sets drop the order in which the two trees were walked and any repeated pair.
    PairSet peer;
    for (const fcl::Contactd& contact : found) peer.insert({contact.b1, contact.b2});

    EXPECT_EQ(ours, peer) << round;
    total += peer.size();
    RapidFreeContacts(&contacts);
    RapidFreeModel(&model1);
    RapidFreeModel(&model2);
    MeshFree(&first);
    MeshFree(&second);
  }
  // Guards against an empty pass: if no placement collided, the two sets would agree in each round
  // without testing anything.
  EXPECT_GT(total, 100u);
}

}  // namespace
