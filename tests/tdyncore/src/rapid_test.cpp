/*
 * Checks collision between triangle models and box models, mainly against a brute-force test of
 * all triangle pairs. Small holders own the meshes, models and contact records and release them
 * when a test leaves early. A typical test makes meshes, builds a model from each, collides the
 * two and compares the reported id pairs as sets, since their order is not part of the result.
 * Other tests cover the shape of the box tree, refused calls, failing allocations, growth of the
 * contact record, and the eigenvector and moment arithmetic on small worked cases.
 */
#include "rapid.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "geom.h"
#include "mesh.h"
#include "mesh_fixture.h"

namespace {

using Triangle = std::array<POINT3_t, 3>;
using PairSet = std::set<std::pair<int32_t, int32_t>>;

// AllocFailAt(n) makes the nth allocation from now fail, and 0 switches that off. Doing so in the
// destructor keeps a failed ASSERT from leaving the hook set for later tests.
struct AllocHookGuard {
  ~AllocHookGuard() { AllocFailAt(0); }
};

// The address of the member is handed to the creating calls, which may leave it null on failure;
// freeing accepts that.
struct ModelHolder {
  RAPIDMODEL_t* model = nullptr;
  ~ModelHolder() { RapidFreeModel(&model); }
};

// Starts out null; the first collision supplies the record, and later collisions through the same
// holder reuse it.
struct ContactsHolder {
  RAPIDCONTACTS_t* contacts = nullptr;
  ~ContactsHolder() { RapidFreeContacts(&contacts); }
};

// Takes over the mesh passed in, so the caller must not free it as well.
struct MeshHolder {
  MESH_t* mesh = nullptr;
  explicit MeshHolder(MESH_t* made) : mesh(made) {}
  ~MeshHolder() { MeshFree(&mesh); }
};

// The twelve triangles of the cube [low, low + 1]^3.
std::vector<Triangle> Cube(const POINT3_t& low) {
  std::vector<Triangle> triangles;
  // The three bits of a corner number select x, y and z: corner 5 is binary 101, so it lies at
  // low.x + 1, low.y, low.z + 1.
  const auto corner = [&](int bits) {
    return POINT3_t{low.x + (bits & 1), low.y + ((bits >> 1) & 1), low.z + ((bits >> 2) & 1)};
  };
  // Each row goes round one face, so cutting between its first and third corner gives two
  // triangles. The z = 0 and z = 1 faces come first: triangles 0 to 3 are horizontal and 4 to 11
  // stand upright, which the box test relies on for its count of eight.
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (const auto& f : faces) {
    triangles.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
    triangles.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
  }
  return triangles;
}

// The mesh's triangle corners as stored (float precision), in winding order.
std::vector<Triangle> StoredTriangles(const MESH_t* mesh) {
  // Reading the corners back gives the brute-force test the same rounded values that the model
  // sees; with the original doubles, a pair that barely touches could come out differently.
  // Position k matches the model's id as long as no triangle was left out.
  std::vector<Triangle> triangles;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHVERTEX_t* v[3];
    EXPECT_EQ(MeshTriangleGetVertices(&mesh->triangles[k], v), 0);
    triangles.push_back({POINT3_t{v[0]->x, v[0]->y, v[0]->z}, POINT3_t{v[1]->x, v[1]->y, v[1]->z},
                         POINT3_t{v[2]->x, v[2]->y, v[2]->z}});
  }
  return triangles;
}

PairSet PairsOf(const RAPIDCONTACTS_t* contacts) {
  PairSet pairs;
  for (int32_t k = 0; k < contacts->count; ++k) pairs.insert({contacts->pairs[k].id1, contacts->pairs[k].id2});
  // The set drops repeats, so a size below the count reveals a pair reported twice.
  EXPECT_EQ(pairs.size(), static_cast<size_t>(contacts->count)) << "a pair reported twice";
  return pairs;
}

// Every pair whose triangles meet once model 1 is placed by (R, T).
PairSet BruteForcePairs(const std::vector<Triangle>& first, const MATRIX3_t& R, const POINT3_t& T,
                        const std::vector<Triangle>& second) {
  PairSet pairs;
  for (size_t i = 0; i < first.size(); ++i) {
    Triangle moved;
    // Applies R p + T to the corners of the first model only; the second stays where it is, so R
    // and T must already express the relative placement.
    for (int c = 0; c < 3; ++c) moved[c] = MathAdd(Mat3Apply(R, first[i][c]), T);
    for (size_t j = 0; j < second.size(); ++j) {
      // Uses the library's own triangle test, so a difference points to the box tree or the
      // transform. The triangle test itself is checked separately on fixed cases.
      if (RapidTrianglesIntersect(&moved[0], &moved[1], &moved[2], &second[j][0], &second[j][1], &second[j][2])) {
        pairs.insert({static_cast<int32_t>(i), static_cast<int32_t>(j)});
      }
    }
  }
  return pairs;
}

// Looks at the nine rotation entries, the centre and the half sizes. Triangles without area are
// the likely source of a division by zero that would show up here.
bool FiniteBox(const OBBBOX_t& box) {
  for (double value : box.rotation.m) {
    if (!std::isfinite(value)) return false;
  }
  return std::isfinite(box.centre.x) && std::isfinite(box.centre.y) && std::isfinite(box.centre.z) &&
         std::isfinite(box.halfSize.x) && std::isfinite(box.halfSize.y) && std::isfinite(box.halfSize.z);
}

int32_t LeavesUnder(const OBBBOX_t* box) {
  // A leaf has neither child. A node with just one would make the recursion follow a null pointer,
  // so the tree must have both or none.
  if (box->upper == nullptr && box->lower == nullptr) return 1;
  return LeavesUnder(box->lower) + LeavesUnder(box->upper);
}

// Stored by rows, entry (r, c) at 3 * r + c.
const MATRIX3_t kIdentity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};

TEST(RapidCollide, CubesApartTouchingAndOverlapping) {
  MeshHolder a(MeshSoupOf(Cube({0, 0, 0})));
  MeshHolder b(MeshSoupOf(Cube({0, 0, 0})));
  ModelHolder first, second;
  ASSERT_EQ(RapidCreateMeshModel(a.mesh, &first.model), 0);
  ASSERT_EQ(RapidCreateMeshModel(b.mesh, &second.model), 0);
  EXPECT_EQ(first.model->itemCount, 12);
  // Two boxes are reserved per triangle; a binary tree with 12 leaves needs 23 of them.
  EXPECT_EQ(first.model->boxCapacity, 24);
  struct Case {
    double shift;
    bool contact;
  };
  // At a shift of exactly 1 the cubes share a face, which counts as contact; a gap of 1e-7 does
  // not.
  for (const Case c : {Case{1.5, false}, Case{1.0, true}, Case{0.5, true}, Case{-1.0, true}, Case{-1.0000001, false}}) {
    ContactsHolder contacts;
    const POINT3_t zero{0, 0, 0}, shift{c.shift, 0, 0};
    const int32_t count = RapidCollideTransformed(first.model, &kIdentity, &zero, second.model, &kIdentity, &shift,
                                                  RAPID_ALL_CONTACTS, &contacts.contacts);
    EXPECT_EQ(count > 0, c.contact) << c.shift;
    EXPECT_EQ(count, RapidContactsGetCount(contacts.contacts));
    // Even for cubes that are apart, at least one box pair has to be tested to find that out.
    EXPECT_GT(RapidContactsGetBoxTests(contacts.contacts), 0);
    // The map from model 1 to model 2 takes the shift back.
    EXPECT_DOUBLE_EQ(contacts.contacts->translation.x, -c.shift);
    EXPECT_EQ(contacts.contacts->scale, 1.0);
    const std::vector<Triangle> triangles = StoredTriangles(a.mesh);
    // Both cubes have the same corners, so one list serves for both sides; moving the first by
    // minus the shift equals moving the second by the shift.
    EXPECT_EQ(PairsOf(contacts.contacts), BruteForcePairs(triangles, kIdentity, {-c.shift, 0, 0}, triangles));
  }
}

TEST(RapidCollide, PairsEqualTheAllPairsTestOnRandomPlacements) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> shift(-0.5, 0.5);
  size_t totalPairs = 0;
  for (int round = 0; round < 12; ++round) {
    // Some degenerate triangles among them: a point, a line, a sliver.
    std::vector<Triangle> soup1 = RandomTriangles(random, 60, 1.0, 0.15);
    // Triangles without area give no usable normal or area weight, yet they must still get finite
    // boxes and be reported where they touch.
    soup1.push_back({POINT3_t{0.5, 0.5, 0.5}, POINT3_t{0.5, 0.5, 0.5}, POINT3_t{0.5, 0.5, 0.5}});
    soup1.push_back({POINT3_t{0.2, 0.2, 0.2}, POINT3_t{0.4, 0.4, 0.4}, POINT3_t{0.8, 0.8, 0.8}});
    const std::vector<Triangle> soup2 = RandomTriangles(random, 70, 1.0, 0.15);
    MeshHolder a(MeshSoupOf(soup1)), b(MeshSoupOf(soup2));
    ModelHolder first, second;
    ASSERT_EQ(RapidCreateMeshModel(a.mesh, &first.model), 0);
    ASSERT_EQ(RapidCreateMeshModel(b.mesh, &second.model), 0);
    // A binary tree with n leaves has 2n - 1 nodes: 62 triangles give 123 boxes.
    for (int32_t k = 0; k < 2 * first.model->itemCount - 1; ++k) {
      ASSERT_TRUE(FiniteBox(first.model->boxes[k])) << k;
    }
    const MATRIX3_t R1 = RandomRotation(random), R2 = RandomRotation(random);
    const POINT3_t T1{shift(random), shift(random), shift(random)}, T2{shift(random), shift(random), shift(random)};
    ContactsHolder contacts;
    const int32_t count =
        RapidCollideTransformed(first.model, &R1, &T1, second.model, &R2, &T2, RAPID_ALL_CONTACTS, &contacts.contacts);
    ASSERT_GE(count, 0);
    // Model 1 in model 2's frame: R2^T (R1 x + T1 - T2).
    MATRIX3_t R;
    // Gives R2^T R1, the rotation part of the map above.
    Mat3MultiplyTransposeA(&R2, &R1, &R);
    // The transposition works in place, so it is done on a copy.
    MATRIX3_t R2t = R2;
    Mat3TransposeInPlace(&R2t);
    const POINT3_t T = Mat3Apply(R2t, MathSub(T1, T2));
    const PairSet expected = BruteForcePairs(StoredTriangles(a.mesh), R, T, StoredTriangles(b.mesh));
    EXPECT_EQ(PairsOf(contacts.contacts), expected) << round;
    totalPairs += expected.size();
    // A pair is recorded after its triangles have been tested, so there cannot be fewer tests than
    // contacts.
    EXPECT_GE(contacts.contacts->triTests, count);
  }
  // Keeps the test from passing on empty sets alone, which would happen if the random placements
  // hardly touched.
  EXPECT_GT(totalPairs, 40u);
}

TEST(RapidCollide, FirstContactStopsAtOnePair) {
  MeshHolder a(MeshSoupOf(Cube({0, 0, 0}))), b(MeshSoupOf(Cube({0.5, 0.5, 0.5})));
  ModelHolder first, second;
  ASSERT_EQ(RapidCreateMeshModel(a.mesh, &first.model), 0);
  ASSERT_EQ(RapidCreateMeshModel(b.mesh, &second.model), 0);
  ContactsHolder contacts;
  // More than one contact is needed here; otherwise stopping at the first would prove nothing.
  EXPECT_GT(RapidCollide(first.model, second.model, RAPID_ALL_CONTACTS, &contacts.contacts), 1);
  // Copied out because the next call resets the same record.
  const int32_t allTests = contacts.contacts->boxTests;
  EXPECT_EQ(RapidCollide(first.model, second.model, RAPID_FIRST_CONTACT, &contacts.contacts), 1);
  EXPECT_EQ(contacts.contacts->firstContact, 1);
  EXPECT_LT(contacts.contacts->boxTests, allTests);  // reset, then counted anew
}

TEST(RapidCollide, BoxModelAgainstTriangles) {
  MeshHolder a(MeshSoupOf(Cube({0, 0, 0})));
  ModelHolder triangles, box, otherBox;
  ASSERT_EQ(RapidCreateMeshModel(a.mesh, &triangles.model), 0);
  // A thin box through the plane z = 0.5 cuts the eight side triangles.
  const POINT3_t x{1, 0, 0}, y{0, 1, 0}, centre{0.5, 0.5, 0.5}, sizes{3, 3, 0.1};
  // Sizes are full lengths and the model keeps halves, so 0.1 becomes 0.05 and the box spans z
  // from 0.45 to 0.55, clear of the faces at z = 0 and z = 1.
  ASSERT_EQ(RapidCreateBoxModel(&x, &y, &centre, &sizes, &box.model), 0);
  EXPECT_EQ(box.model->isBox, 1);
  // The box model has a root box and no triangles, so it has no item id to report; its side of a
  // pair carries -1.
  EXPECT_EQ(box.model->itemCount, 0);
  EXPECT_EQ(box.model->state, RAPID_STATE_BUILT);
  EXPECT_EQ(box.model->boxes[0].halfSize.z, 0.05);
  EXPECT_EQ(box.model->boxes[0].rotation.m[8], 1.0);  // third axis x cross y
  ASSERT_EQ(RapidCreateBoxModel(&x, &y, &centre, &sizes, &otherBox.model), 0);

  ContactsHolder contacts;
  ASSERT_EQ(RapidCollide(box.model, triangles.model, RAPID_ALL_CONTACTS, &contacts.contacts), 8);
  for (const auto& pair : PairsOf(contacts.contacts)) EXPECT_EQ(pair.first, -1);
  // With the arguments swapped, the -1 moves to the other side of the pair: the ids follow the
  // order of the arguments.
  ASSERT_EQ(RapidCollide(triangles.model, box.model, RAPID_ALL_CONTACTS, &contacts.contacts), 8);
  for (const auto& pair : PairsOf(contacts.contacts)) EXPECT_EQ(pair.second, -1);
  // Two box models record nothing, overlapping or not.
  EXPECT_EQ(RapidCollide(box.model, otherBox.model, RAPID_ALL_CONTACTS, &contacts.contacts), 0);

  // Collect fills only the list of the triangle side.
  DPTRARRAY_t *list1 = nullptr, *list2 = nullptr;
  ASSERT_EQ(DArrayPtrCreate(4, &list1), 0);
  ASSERT_EQ(DArrayPtrCreate(4, &list2), 0);
  // A leftover entry, so that the zero count below proves that the list was cleared and not merely
  // left unused.
  ASSERT_EQ(DArrayPtrAppend(a.mesh, list1), 0);  // emptied first
  // Returns 0 for success, not the number of contacts; that is in the list and in the record.
  EXPECT_EQ(RapidCollideCollect(box.model, triangles.model, list1, list2, &contacts.contacts), 0);
  EXPECT_EQ(list1->count, 0);
  ASSERT_EQ(list2->count, 8);
  for (int32_t k = 0; k < 8; ++k) {
    const auto* triangle = static_cast<MESHTRI_t*>(DArrayPtrGet(list2, k));
    // The list has the same order as the pairs: id2 is an index into the model's items, and the
    // item leads to the mesh triangle.
    EXPECT_EQ(triangle, triangles.model->items[contacts.contacts->pairs[k].id2].triangle);
  }
  // Without lists it only collides; the pairs stay in the record.
  EXPECT_EQ(RapidCollideCollect(box.model, triangles.model, nullptr, nullptr, &contacts.contacts), 0);
  EXPECT_EQ(RapidContactsGetCount(contacts.contacts), 8);
  DArrayPtrFree(&list1);
  DArrayPtrFree(&list2);
}

TEST(RapidBuildHierarchy, SplitRulesOfSmallModels) {
  // Two triangles: the first goes lower, the second upper, whatever their places.
  MeshHolder two(MeshSoupOf({{POINT3_t{5, 0, 0}, POINT3_t{6, 0, 0}, POINT3_t{5, 1, 0}},
                             {POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 0}}}));
  ModelHolder model;
  ASSERT_EQ(RapidCreateMeshModel(two.mesh, &model.model), 0);
  const OBBBOX_t& root = model.model->boxes[0];
  ASSERT_NE(root.lower, nullptr);
  // Boxes are handed out in order, the root at 0 and its two children at 1 and 2.
  EXPECT_EQ(root.lower, &model.model->boxes[1]);
  EXPECT_EQ(root.upper, &model.model->boxes[2]);
  // The first triangle lies further out in x, from 5 to 6, so a split by position would have put
  // it on the other side.
  EXPECT_EQ(root.lower->item->index, 0);
  EXPECT_EQ(root.upper->item->index, 1);

  // Ten identical triangles: no centroid lies below the mean, halves all the way.
  const Triangle same{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 2, 0}};
  MeshHolder ten(MeshSoupOf(std::vector<Triangle>(10, same)));
  // The holder now has the new model, while root above still refers to a box of the previous one
  // and is not to be read from here on.
  ASSERT_EQ(RapidCreateMeshModel(ten.mesh, &model.model), 0);
  const OBBBOX_t& tenRoot = model.model->boxes[0];
  // Ten items halve into 5 and 5. Five items then give 2 to the lower side, the odd one going to
  // the upper.
  EXPECT_EQ(LeavesUnder(tenRoot.lower), 5);
  EXPECT_EQ(LeavesUnder(tenRoot.upper), 5);
  EXPECT_EQ(LeavesUnder(tenRoot.lower->lower), 2);
}

TEST(RapidBuildHierarchy, DeepSkewedModelStillFindsEachTriangle) {
  // Sizes and places growing geometrically make the mean split peel off a
  // few triangles at a time: a tree about as deep as it has items.
  std::vector<Triangle> triangles;
  for (int k = 0; k < 120; ++k) {
    // Triangle k reaches from x to 1.2 x and the next one begins at 1.3 x, so they do not overlap
    // and a probe inside one can meet no other.
    const double x = std::pow(1.3, k), size = 0.2 * x;
    triangles.push_back({POINT3_t{x, 0, 0}, POINT3_t{x + size, 0, 0}, POINT3_t{x, size, 0}});
  }
  MeshHolder mesh(MeshSoupOf(triangles));
  ModelHolder model, probe;
  ASSERT_EQ(RapidCreateMeshModel(mesh.mesh, &model.model), 0);
  int32_t depth = 0;
  for (const OBBBOX_t* box = &model.model->boxes[0]; box->lower != nullptr; box = box->lower) ++depth;
  // A balanced tree over 120 triangles would be about 7 deep, so this confirms that the model
  // really is skewed.
  EXPECT_GT(depth, 40);
  const std::vector<Triangle> stored = StoredTriangles(mesh.mesh);
  for (int k : {0, 17, 60, 118}) {
    // Taken from the stored corners, since 1.3^118 is about 3e13, where neighbouring float values
    // lie millions apart and the original position would be off.
    const double x = stored[k][0].x, size = stored[k][1].x - x;
    // The probe is centred a tenth of the size in from the right-angled corner and reaches 0.025
    // of it each way, from 0.075 to 0.125. That stays well inside the triangle, and the height of
    // 1 takes it through the plane z = 0.
    const POINT3_t ax{1, 0, 0}, ay{0, 1, 0}, centre{x + 0.1 * size, 0.1 * size, 0}, sizes{0.05 * size, 0.05 * size, 1};
    ASSERT_EQ(RapidCreateBoxModel(&ax, &ay, &centre, &sizes, &probe.model), 0);
    ContactsHolder contacts;
    ASSERT_EQ(RapidCollide(probe.model, model.model, RAPID_ALL_CONTACTS, &contacts.contacts), 1) << k;
    EXPECT_EQ(contacts.contacts->pairs[0].id2, k);
  }
}

TEST(RapidCreateModel, RefusalsAndTrianglesLeftOut) {
  ScopedErrorRecorder errors;
  ModelHolder model;
  EXPECT_EQ(RapidCreateMeshModel(nullptr, &model.model), -2);
  EXPECT_EQ(RapidCreateGeomModel(nullptr, &model.model), -2);
  const POINT3_t x{1, 0, 0};
  EXPECT_EQ(RapidCreateBoxModel(&x, &x, &x, nullptr, &model.model), -2);

  // Only removed triangles: 5 and no model.
  MESH_t* removed = MeshSoupOf(Cube({0, 0, 0}));
  for (int32_t k = 0; k < removed->triangleCount; ++k) removed->triangles[k].flags |= MESH_REMOVED;
  GEOM_t* geom = GeomOfMeshes({removed});
  MeshHolder cube(MeshSoupOf(Cube({0, 0, 0})));
  // Fills the holder first, so that the null below shows the failed creation cleared the pointer
  // instead of leaving the old model in place.
  ASSERT_EQ(RapidCreateMeshModel(cube.mesh, &model.model), 0);
  EXPECT_EQ(RapidCreateGeomModel(geom, &model.model), RAPID_NO_TRIANGLES);
  EXPECT_EQ(model.model, nullptr);
  // The geometry took over the mesh, which is why that has no holder of its own.
  GeomFree(&geom);

  // A triangle whose corners cannot be had is left out; the rest is kept.
  cube.mesh->triangles[3].e1 = nullptr;
  cube.mesh->triangles[5].flags |= MESH_REMOVED;
  ASSERT_EQ(RapidCreateMeshModel(cube.mesh, &model.model), 0);
  // Twelve triangles less the one without an edge and the one marked as removed.
  EXPECT_EQ(model.model->itemCount, 10);
  // Indexes count the kept triangles without gaps and so differ from the mesh's own numbering:
  // mesh triangle 4 becomes item 3, and mesh triangle 6 becomes item 4.
  for (int32_t k = 0; k < model.model->itemCount; ++k) EXPECT_EQ(model.model->items[k].index, k);

  // Colliding an unbuilt model, adding to a built one, beginning twice.
  RAPIDMODEL_t* fresh = nullptr;
  // Building goes through fixed states: allocate, begin, add triangles, end. Calls made in the
  // wrong state return -2, and ending without any triangle gives the same code as a geometry that
  // has none to offer.
  ASSERT_EQ(RapidModelAlloc(&fresh), 0);
  ContactsHolder contacts;
  EXPECT_EQ(RapidCollide(fresh, model.model, RAPID_ALL_CONTACTS, &contacts.contacts), -2);
  EXPECT_EQ(RapidAddMeshTriangles(cube.mesh, model.model), -2);
  EXPECT_EQ(RapidBeginModel(fresh), 0);
  EXPECT_EQ(RapidBeginModel(fresh), -2);
  EXPECT_EQ(RapidEndModel(fresh), RAPID_NO_TRIANGLES);
  RapidFreeModel(&fresh);
  RapidFreeModel(&fresh);  // null accepted
  RapidFreeModel(nullptr);
}

TEST(RapidCreateModel, FailedAllocationsLeaveNoModel) {
  AllocHookGuard guard;
  ScopedErrorRecorder errors;
  MeshHolder mesh(MeshSoupOf(Cube({0, 0, 0})));
  // Fails the first allocation, then the second, and so on, until creation succeeds because it
  // needs fewer allocations than the number set. Thus each allocation on the way has failed once.
  for (int64_t failing = 1;; ++failing) {
    ModelHolder model;
    AllocFailAt(failing);
    const int32_t code = RapidCreateMeshModel(mesh.mesh, &model.model);
    // Switched off before the checks, so that the hook cannot hit any later allocation.
    AllocFailAt(0);
    if (code == 0) {
      // Success at the fourth round or later means that at least three allocations were made to
      // fail.
      ASSERT_GT(failing, 3);
      break;
    }
    EXPECT_EQ(code, -7) << failing;
    EXPECT_EQ(model.model, nullptr);
  }
  // The contacts: a failed growth keeps the pairs found so far.
  ContactsHolder contacts;
  ASSERT_EQ(RapidContactsCreate(&contacts.contacts), 0);
  // Exactly fills the initial capacity of 100, so the next contact has to grow the storage and
  // runs into the failure.
  for (int32_t k = 0; k < 100; ++k) ASSERT_EQ(RapidAddContact(k, k, contacts.contacts), 0);
  AllocFailAt(1);
  EXPECT_EQ(RapidAddContact(100, 100, contacts.contacts), -7);
  EXPECT_EQ(contacts.contacts->count, 100);
  EXPECT_EQ(contacts.contacts->capacity, 100);
}

TEST(RapidContacts, GrowByDoublingAndReset) {
  ContactsHolder contacts;
  ASSERT_EQ(RapidContactsCreate(&contacts.contacts), 0);
  EXPECT_EQ(contacts.contacts->capacity, 100);
  for (int32_t k = 0; k < 100; ++k) ASSERT_EQ(RapidAddContact(k, -k, contacts.contacts), 0);
  EXPECT_EQ(contacts.contacts->capacity, 100);
  // The 101st contact doubles the capacity from 100 to 200; the two lines after the capacity check
  // show that the new pair and an old one are both in place.
  ASSERT_EQ(RapidAddContact(100, -100, contacts.contacts), 0);
  EXPECT_EQ(contacts.contacts->capacity, 200);
  EXPECT_EQ(contacts.contacts->pairs[100].id2, -100);
  EXPECT_EQ(contacts.contacts->pairs[37].id1, 37);
  contacts.contacts->boxTests = contacts.contacts->triTests = 9;
  ASSERT_EQ(RapidContactsReset(contacts.contacts), 0);
  EXPECT_EQ(contacts.contacts->count, 0);
  EXPECT_EQ(contacts.contacts->boxTests, 0);
  EXPECT_EQ(contacts.contacts->triTests, 0);
  // The entry held 37 before, so the reset zeroes the stored pairs as well as the counters.
  EXPECT_EQ(contacts.contacts->pairs[37].id1, 0);
  EXPECT_EQ(RapidContactsGetPairs(nullptr), nullptr);
  // Null is accepted by both readers and counts as no contacts.
  EXPECT_EQ(RapidContactsGetCount(nullptr), 0);
}

TEST(RapidTrianglesIntersect, TouchingCountsAndSeparatedDoesNot) {
  struct Case {
    Triangle p, q;
    int32_t expected;
  };
  const Triangle base{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 0}};
  // The slanted side of the base lies on x + y = 1: a corner at (0.6, 0.6) sums to 1.2 and misses,
  // while (0.5, 0.5) lies on it and touches. A gap of 1e-9 already separates, so no tolerance of
  // that size is applied.
  const std::vector<Case> cases{
      {base, {POINT3_t{0.2, 0.2, -1}, POINT3_t{0.2, 0.2, 1}, POINT3_t{0.3, 0.3, 1}}, 1},  // pierces
      {base, {POINT3_t{0.2, 0.2, 0}, POINT3_t{0.2, 0.2, 1}, POINT3_t{0.3, 0.3, 1}}, 1},   // touches at a corner
      {base, {POINT3_t{0.2, 0.2, 1e-9}, POINT3_t{0.2, 0.2, 1}, POINT3_t{0.3, 0.3, 1}}, 0},
      {base, {POINT3_t{1, 0, 0}, POINT3_t{2, 0, 0}, POINT3_t{1, 1, 0}}, 1},  // coplanar, sharing a corner
      {base, {POINT3_t{1.1, 0, 0}, POINT3_t{2, 0, 0}, POINT3_t{1.1, 1, 0}}, 0},
      {base, {POINT3_t{0.6, 0.6, 0}, POINT3_t{2, 2, 0}, POINT3_t{0.6, 2, 0}}, 0},        // beyond the hypotenuse
      {base, {POINT3_t{0.5, 0.5, 0}, POINT3_t{2, 2, 0}, POINT3_t{0.5, 2, 0}}, 1},        // on it
      {base, {POINT3_t{0.3, 0.3, 0}, POINT3_t{0.3, 0.3, 0}, POINT3_t{0.3, 0.3, 0}}, 1},  // a point inside
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    EXPECT_EQ(RapidTrianglesIntersect(&c.p[0], &c.p[1], &c.p[2], &c.q[0], &c.q[1], &c.q[2]), c.expected) << k;
    // The same case with the triangles exchanged: the answer must not depend on which comes first.
    EXPECT_EQ(RapidTrianglesIntersect(&c.q[0], &c.q[1], &c.q[2], &c.p[0], &c.p[1], &c.p[2]), c.expected) << k;
  }
}

TEST(RapidEigen, DecompositionAndOrdering) {
  MATRIX3_t diagonal{{1, 0, 0, 0, 3, 0, 0, 0, 2}}, vectors;
  POINT3_t values;
  MATRIX3_t input = diagonal;
  // The return value counts the work done, and a matrix that is already diagonal needs none. The
  // eigenvalues stay in their places, unsorted.
  EXPECT_EQ(Mat3Eigen(&input, &vectors, &values), 0);
  EXPECT_EQ(vectors.m[0], 1.0);
  EXPECT_EQ(vectors.m[4], 1.0);
  EXPECT_EQ(values.y, 3.0);
  MATRIX3_t rotation;
  EXPECT_EQ(RapidEigenAndSort(&diagonal, &rotation), 0);
  // Column 1 (the largest) moves to column 0, column 0 to column 1.
  const MATRIX3_t swapped{{0, 1, 0, 1, 0, 0, 0, 0, 1}};
  // The columns now belong to the eigenvalues 3, 1, 2: the largest is brought to the front by one
  // exchange and the other two are not put in order.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(rotation.m[k], swapped.m[k]) << k;

  // A random symmetric matrix: V diag(d) V^T gives it back; V is orthonormal.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> value(-2, 2);
  for (int round = 0; round < 20; ++round) {
    MATRIX3_t a;
    for (int r = 0; r < 3; ++r) {
      // Fills the upper half and mirrors it, so the matrix is exactly symmetric.
      for (int c = r; c < 3; ++c) a.m[3 * r + c] = a.m[3 * c + r] = value(random);
    }
    // Decomposes a copy, since the original is needed for the comparison below.
    MATRIX3_t work = a;
    ASSERT_LT(Mat3Eigen(&work, &vectors, &values), 50);
    const double d[3] = {values.x, values.y, values.z};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0.0, dot = 0.0;
        for (int k = 0; k < 3; ++k) {
          // Eigenvectors are the columns of V, so entry (r, c) of the product sums V(r,k) d(k)
          // V(c,k). The next line instead runs down the rows, giving the dot product of columns r
          // and c.
          sum += vectors.m[3 * r + k] * d[k] * vectors.m[3 * c + k];
          dot += vectors.m[3 * k + r] * vectors.m[3 * k + c];
        }
        EXPECT_NEAR(sum, a.m[3 * r + c], 1e-12);
        EXPECT_NEAR(dot, r == c ? 1.0 : 0.0, 1e-12);
      }
    }
    // The sorted frame leads with the axis of the largest eigenvalue.
    ASSERT_LT(RapidEigenAndSort(&a, &rotation), 50);
    // Column 0 of a matrix stored by rows is found at 0, 3 and 6.
    const POINT3_t lead{rotation.m[0], rotation.m[3], rotation.m[6]};
    const POINT3_t image = Mat3Apply(a, lead);
    // For a unit eigenvector v, the dot product of v and A v is its eigenvalue.
    EXPECT_NEAR(MathDot(lead, image), std::max({d[0], d[1], d[2]}), 1e-12);
  }
}

TEST(RapidMoments, AreaWeightedAndDegenerate) {
  const POINT3_t p{0, 0, 0}, q{2, 0, 0}, r{0, 2, 0};
  MOMENT_t moment;
  RapidMomentCompute(&p, &q, &r, &moment);
  EXPECT_EQ(moment.area, 2.0);
  EXPECT_DOUBLE_EQ(moment.m.x, 2.0 / 3.0);
  // s_xx = A (9 mx^2 + px^2 + qx^2 + rx^2) / 12 = 2 (4 + 4) / 12.
  EXPECT_DOUBLE_EQ(moment.s.m[0], 16.0 / 12.0);
  // Puts the third corner on the line through the other two, so the area is exactly zero.
  const POINT3_t line{4, 0, 0};
  MOMENT_t flat;
  RapidMomentCompute(&p, &q, &line, &flat);
  EXPECT_EQ(flat.area, 0.0);
  // The squares of the x coordinates alone: 0 + 4 + 16.
  EXPECT_EQ(flat.s.m[0], 20.0);  // no area factor
  MOMENT_t sum;
  RapidMomentClear(&sum);
  RapidMomentAccumulate(&sum, &moment);
  RapidMomentAccumulate(&sum, &moment);
  POINT3_t mean;
  RapidMeanFromMoment(&sum, &mean);
  // Adding the same moment twice doubles area and weighted sum alike, so the mean stays at the
  // centroid.
  EXPECT_DOUBLE_EQ(mean.y, 2.0 / 3.0);
  MATRIX3_t covariance;
  RapidCovarianceFromMoment(&sum, &covariance);
  EXPECT_DOUBLE_EQ(covariance.m[1], covariance.m[3]);
  const MOMENT_t moments[2] = {flat, moment};
  const int32_t indexes[1] = {1};
  // Starts anew and takes just the listed moments: with the earlier area of 4 kept the result
  // would be 6, not 2, and the flat triangle at index 0 is not selected.
  RapidMomentReaccumulate(&sum, indexes, 1, moments);
  EXPECT_EQ(sum.area, 2.0);
}

}  // namespace
