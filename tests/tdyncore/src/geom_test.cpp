/*
 * Checks the part container, which keeps meshes, shells, loose faces and an NLib stack, along with
 * a box and a stamp that tell a cache when to refresh. The tests follow three threads: which
 * operations renew the stamp or change the box, who owns a record after a call succeeds or fails,
 * and what the result codes are (0 done, -2 bad argument, -7 failed allocation, -9 from purging
 * shells). Helpers build rings and read them back in order, and injected allocation failures drive
 * the error paths. Later tests cover the log text and scaling.
 */
#include "geom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "error_recorder.h"
#include "log.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "scratch_dir.h"
#include "shell.h"
#include "shell_builder.h"
#include "stl_fixture.h"
#include "topoedit.h"
#include "uid.h"

namespace {

// Minimum above maximum, so the first point or box added sets both ends.
constexpr BOX_t kEmpty{DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
// A box that no test geometry produces. If it is still there after a call, the call did not write
// its output.
constexpr BOX_t kSentinel{7, 7, 7, 8, 8, 8};
constexpr POINT3_t kUp{0, 0, 1};

BOX_t Cube(double low, double high) { return BOX_t{low, low, low, high, high, high}; }

// Exact comparison works because these tests use small whole coordinates, which survive storage as
// float and taking minima and maxima.
bool SameBox(const BOX_t& a, const BOX_t& b) {
  return a.minX == b.minX && a.minY == b.minY && a.minZ == b.minZ && a.maxX == b.maxX && a.maxY == b.maxY &&
         a.maxZ == b.maxZ;
}

::testing::AssertionResult BoxIs(const BOX_t& box, const BOX_t& expected) {
  if (SameBox(box, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "box [" << box.minX << " " << box.minY << " " << box.minZ << ", " << box.maxX
                                       << " " << box.maxY << " " << box.maxZ << "]";
}

// The caller owns the result and releases it with GeomFree. EXPECT is used because ASSERT cannot
// stand in a function that returns a value.
GEOM_t* Create(int32_t preset = 0, int32_t kind = GEOM_SOURCE_PLAIN) {
  GEOM_t* geom = nullptr;
  EXPECT_EQ(GeomCreate(preset, kind, &geom), 0);
  return geom;
}

// Copies the pointers in ring order, so two rings can be compared for both members and sequence.
template <class T>
std::vector<T*> Items(const RING_t* ring) {
  std::vector<T*> items;
  RingForEachPtr<T>(ring, [&](T* item) { items.push_back(item); });
  return items;
}

std::vector<MESH_t*> Meshes(const GEOM_t* geom) { return Items<MESH_t>(geom->meshes); }

// The ring starts as null and comes into being with the first item, so an empty list yields null.
// Rings passed to a container become its property.
RING_t* RingOf(const std::vector<const void*>& items) {
  RING_t* ring = nullptr;
  for (const void* item : items) LinkInto(&ring, item);
  return ring;
}

// NLib storage only, held by nothing but the stack.
void Allocate(NLIBSTACK_t* stack, int32_t curves) {
  // Each curve takes two blocks, one for the curve and one for its knots. Tests that count blocks
  // rely on this: two curves make four.
  for (int32_t i = 0; i < curves; ++i) {
    NCURVE* curve = S_getcus(stack);
    curve->knots = NKNOTS{3, S_getknt(3, stack)};
  }
}

// Loose faces stand for records the container does not own; the ring may hold
// any pointers.
SHELLFACE_t g_looseFaces[4];

}  // namespace

TEST(GeomRecord, ConstantsAndFieldOrder) {
  EXPECT_EQ(GEOM_SOURCE_PLAIN, 0);
  EXPECT_EQ(GEOM_SOURCE_STL_ASCII, 1);
  EXPECT_EQ(GEOM_SOURCE_STL_BINARY, 2);
  EXPECT_EQ(GEOM_SOURCE_GENERATED, 99);
  EXPECT_EQ(GEOM_SHARP_EDGES_MARKED, 0x1);
  EXPECT_EQ(MESH_EDGE_SHARP, 0x4u);
  // The two flags must not share a bit, because a container can carry both.
  EXPECT_EQ(GEOM_SHARES_MESHES & GEOM_SHARP_EDGES_MARKED, 0);
  // Listed in declaration order. The check below holds the order of the fields, not their exact
  // offsets, so a field may change size but not place.
  const std::vector<size_t> offsets{
      offsetof(GEOM_t, visitCounter),    offsetof(GEOM_t, name),       offsetof(GEOM_t, sourceKind),
      offsetof(GEOM_t, tolerancePreset), offsetof(GEOM_t, meshes),     offsetof(GEOM_t, shells),
      offsetof(GEOM_t, faces),           offsetof(GEOM_t, nurbsStack), offsetof(GEOM_t, box),
      offsetof(GEOM_t, stamp),           offsetof(GEOM_t, flags)};
  EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
  EXPECT_EQ(sizeof(GEOM_t::name), 256 * sizeof(char16_t));
}

TEST(GeomCreate, FreshContainer) {
  GEOM_t* geom = Create(1, GEOM_SOURCE_GENERATED);
  // Drawing the next number right after creation shows that the stamp came from the same counter
  // and was the last one handed out.
  const uint32_t next = static_cast<uint32_t>(UidGetNext());
  EXPECT_EQ(geom->stamp + 1, next);
  EXPECT_EQ(geom->visitCounter, 0);
  EXPECT_EQ(geom->name[0], u'\0');
  EXPECT_EQ(geom->sourceKind, GEOM_SOURCE_GENERATED);
  EXPECT_EQ(geom->tolerancePreset, 1);
  // The mesh ring exists from the start and is empty, while the other rings and the stack stay
  // null until something is added.
  ASSERT_NE(geom->meshes, nullptr);
  EXPECT_EQ(RingCount(geom->meshes), 0);
  EXPECT_EQ(geom->shells, nullptr);
  EXPECT_EQ(geom->faces, nullptr);
  EXPECT_EQ(geom->nurbsStack, nullptr);
  EXPECT_TRUE(BoxIs(geom->box, kEmpty));
  EXPECT_EQ(geom->flags, 0);
  GeomFree(&geom);
  EXPECT_EQ(geom, nullptr);
  // Freeing again through the cleared pointer, and freeing a null address, must both do nothing.
  GeomFree(&geom);
  GeomFree(nullptr);
}

TEST(GeomCreate, FailedAllocationsHandOutNothing) {
  ScopedErrorRecorder errors;
  AllocHookGuard guard;
  // An address that is only compared, never read. It shows that a failed call leaves the output
  // pointer as it was.
  GEOM_t* const untouched = reinterpret_cast<GEOM_t*>(0x10);
  for (int64_t n : {1, 2}) {  // the record, the mesh ring
    GEOM_t* geom = untouched;
    AllocFailAt(n);
    EXPECT_EQ(GeomCreate(0, 0, &geom), -7) << n;
    EXPECT_EQ(geom, untouched) << n;
  }
  // Switches the injected failure off, so the refusal below comes from the null output alone.
  AllocFailAt(0);
  EXPECT_EQ(GeomCreate(0, 0, nullptr), -2);
}

// Every operation against the two things a cache watches.
TEST(GeomStamp, OperationsAgainstStampAndBox) {
  // One operation with its expected effect. The operation runs after the optional preparation, and
  // the stamp and box are recorded between the two.
  struct Row {
    const char* name;
    std::function<void(GEOM_t*)> prepare;
    std::function<void(GEOM_t*)> operation;
    bool stampRenewed;
    bool boxChanged;
  };
  auto none = [](GEOM_t*) {};
  // The rows look at the stamp and the box, not at the codes (null rows fail).
  auto meshedShell = [](double low, double high) { return MakeShell({MakeCubeSpanMesh(low, high)}); };
  // Some rows are easy to get wrong. Adding a shell renews the stamp but leaves the box, unless
  // the WithBox call is used. Removing an absent mesh or index still renews the stamp. RemoveAt
  // keeps the box although a mesh goes. UpdateBox counts meshes only: the preparation widens the
  // box to 0 to 8, and the update brings it back to 0 to 1.
  const std::vector<Row> rows{
      {"AddMesh", none, [](GEOM_t* g) { (void)GeomAddMesh(MakeCubeSpanMesh(2, 3), g); }, true, true},
      {"AddMesh null", none, [](GEOM_t* g) { (void)GeomAddMesh(nullptr, g); }, false, false},
      {"AddShell", none, [&](GEOM_t* g) { (void)GeomAddShell(meshedShell(7, 8), g); }, true, false},
      {"AddShell null", none, [](GEOM_t* g) { (void)GeomAddShell(nullptr, g); }, false, false},
      {"AddShellWithBox", none, [&](GEOM_t* g) { (void)GeomAddShellWithBox(meshedShell(7, 8), g); }, true, true},
      {"AddShellWithBox unmeshed", none, [](GEOM_t* g) { (void)GeomAddShellWithBox(MakeShell({nullptr}), g); }, true,
       false},
      {"AddShells", none, [&](GEOM_t* g) { (void)GeomAddShells(RingOf({meshedShell(7, 8)}), g); }, true, false},
      {"AddShells null", none, [](GEOM_t* g) { (void)GeomAddShells(nullptr, g); }, false, false},
      {"AddFaces", none, [](GEOM_t* g) { (void)GeomAddFaces(RingOf({&g_looseFaces[0]}), g); }, true, false},
      {"AddFaces null", none, [](GEOM_t* g) { (void)GeomAddFaces(nullptr, g); }, false, false},
      {"AddShellsAndFaces shells only", none,
       [&](GEOM_t* g) { (void)GeomAddShellsAndFaces(RingOf({meshedShell(7, 8)}), nullptr, g); }, true, false},
      {"AddShellsAndFaces faces only", none,
       [](GEOM_t* g) { (void)GeomAddShellsAndFaces(nullptr, RingOf({&g_looseFaces[0]}), g); }, true, false},
      {"AddShellsAndFaces neither", none, [](GEOM_t* g) { (void)GeomAddShellsAndFaces(nullptr, nullptr, g); }, false,
       false},
      {"TakeFaceMeshes", none, [](GEOM_t* g) { (void)GeomTakeFaceMeshes(g); }, false, false},
      {"RemoveMesh", none, [](GEOM_t* g) { GeomRemoveMesh(Meshes(g)[0], g); }, true, true},
      {"RemoveMesh absent", none, [](GEOM_t* g) { GeomRemoveMesh(reinterpret_cast<MESH_t*>(&g_looseFaces), g); }, true,
       false},
      {"RemoveAt 0", none, [](GEOM_t* g) { GeomRemoveAt(0, g); }, true, false},
      {"RemoveAt -1", none, [](GEOM_t* g) { GeomRemoveAt(-1, g); }, true, false},
      {"UpdateBox", [&](GEOM_t* g) { (void)GeomAddShellWithBox(meshedShell(7, 8), g); },
       [](GEOM_t* g) { GeomUpdateBox(g); }, false, true},
      {"Merge", none,
       [](GEOM_t* g) {
         // The source lies at -2 to -1, outside the box so far, so the merge has to change it.
         // Passing the address of the lambda's own copy of g is enough, because a merge keeps a
         // target that is not null.
         GEOM_t* source = Create();
         EXPECT_GE(GeomAddMesh(MakeCubeSpanMesh(-2, -1), source), 0);
         EXPECT_GE(GeomMerge(&source, &g), 0);
       },
       true, true},
      {"CreateNurbsStack", none, [](GEOM_t* g) { (void)GeomCreateNurbsStack(g); }, false, false},
      {"ResetVisitMarks", none, [](GEOM_t* g) { GeomResetVisitMarks(g); }, false, false},
      {"LogStatistics", none, [](GEOM_t* g) { GeomLogStatistics(g); }, false, false},
  };
  for (const Row& row : rows) {
    // One mesh in the box, one shell beside it that the box does not know.
    GEOM_t* geom = Create();
    ASSERT_EQ(GeomAddMesh(MakeCubeSpanMesh(0, 1), geom), 0);
    ASSERT_EQ(GeomAddShell(meshedShell(5, 6), geom), 0);
    row.prepare(geom);
    const uint32_t stamp = geom->stamp;
    const BOX_t box = geom->box;
    row.operation(geom);
    // Compares whether the stamp moved, not its value, as stamps come from a counter shared with
    // other records.
    EXPECT_EQ(geom->stamp != stamp, row.stampRenewed) << row.name;
    EXPECT_EQ(!SameBox(geom->box, box), row.boxChanged) << row.name;
    GeomFree(&geom);
  }
}

TEST(GeomAddMesh, FailingAppendChangesNothing) {
  AllocHookGuard guard;
  GEOM_t* geom = Create();
  ASSERT_EQ(GeomAddMesh(MakeCubeSpanMesh(0, 1), geom), 0);
  MESH_t* mesh = MakeCubeSpanMesh(2, 3);
  const uint32_t stamp = geom->stamp;
  ScopedErrorRecorder errors;
  // The next allocation fails, which is the first one the append makes.
  AllocFailAt(1);
  EXPECT_EQ(GeomAddMesh(mesh, geom), -7);
  EXPECT_EQ(GeomMeshCount(geom), 1);
  EXPECT_EQ(geom->stamp, stamp);
  EXPECT_TRUE(BoxIs(geom->box, Cube(0, 1)));
  EXPECT_FALSE(errors.Codes().empty());
  // Leaves open how many reports there are, since a caller may report a failure again, but each
  // must carry the same code.
  for (int32_t code : errors.Codes()) EXPECT_EQ(code, -7);
  MeshFree(&mesh);  // still the caller's
  GeomFree(&geom);
}

TEST(GeomBox, StoredBoxesOfTheMeshesCentreAndRadius) {
  GEOM_t* geom = Create();
  MESH_t* widened = MakeCubeSpanMesh(0, 1);
  ASSERT_EQ(GeomAddMesh(widened, geom), 0);
  ASSERT_EQ(GeomAddMesh(MakeCubeSpanMesh(2, 3), geom), 0);
  EXPECT_TRUE(BoxIs(geom->box, Cube(0, 3)));
  POINT3_t centre{};
  double radius = 0;
  GeomGetCentreRadius(geom, &centre, &radius);
  EXPECT_EQ(centre.x, 1.5);
  EXPECT_EQ(centre.y, 1.5);
  EXPECT_EQ(centre.z, 1.5);
  // Half the diagonal of a cube with side 3, about 2.598.
  EXPECT_DOUBLE_EQ(radius, 3.0 * std::sqrt(3.0) / 2.0);

  // The container reads the meshes' stored boxes, not their vertices.
  widened->box.minZ = -4;
  GeomUpdateBox(geom);
  EXPECT_EQ(geom->box.minZ, -4);
  // GeomGetBox hands out the stored box and does not compute it anew.
  BOX_t box = kSentinel;
  EXPECT_EQ(GeomGetBox(geom, &box), 0);
  EXPECT_TRUE(BoxIs(box, geom->box));
  GeomFree(&geom);
}

TEST(GeomBox, ShellWithBoxGrowsByItsFaceMeshes) {
  GEOM_t* geom = Create();
  ASSERT_EQ(GeomAddMesh(MakeCubeSpanMesh(0, 1), geom), 0);
  // The null entry is a face without mesh, which adds nothing. The first mesh lowers x to -1 and
  // the last raises z to 5.
  SHELL_t* shell = MakeShell({MakeSpanMesh({-1, 0, 0}, {0, 1, 1}), nullptr, MakeSpanMesh({0, 0, 0}, {1, 1, 5})});
  EXPECT_EQ(GeomAddShellWithBox(shell, geom), 0);
  EXPECT_TRUE(BoxIs(geom->box, BOX_t{-1, 0, 0, 1, 1, 5}));
  EXPECT_EQ(GeomShellCount(geom), 1);
  // A null shell is accepted without effect, whereas a null container is refused.
  EXPECT_EQ(GeomAddShellWithBox(nullptr, geom), 0);
  GeomFree(&geom);
}

TEST(GeomBox, InFrameStartsEmptyAndTakesMeshesAndShells) {
  GEOM_t* geom = Create();
  BOX_t box = kSentinel;
  // A null frame stands for the world axes.
  GeomGetBoxInFrame(nullptr, geom, &box);
  EXPECT_TRUE(BoxIs(box, kEmpty));  // a mesh ring without element still starts empty

  ASSERT_EQ(GeomAddMesh(MakeSpanMesh({0, 0, 0}, {1, 2, 3}), geom), 0);
  // Added without updating the stored box, so the x maximum of 3 below can only come from visiting
  // the shells.
  ASSERT_EQ(GeomAddShell(MakeShell({MakeSpanMesh({2, 0, 0}, {3, 1, 1})}), geom), 0);
  box = kSentinel;
  GeomGetBoxInFrame(nullptr, geom, &box);
  EXPECT_TRUE(BoxIs(box, BOX_t{0, 0, 0, 3, 2, 3}));
  // Local x along world y, local y along world -x, origin (1, 0, 0).
  const FRAME_t frame{{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  // A point maps to local (y, 1 - x, z). World x from 0 to 3 becomes local y from 1 down to -2,
  // and world y from 0 to 2 becomes local x.
  GeomGetBoxInFrame(&frame, geom, &box);
  EXPECT_TRUE(BoxIs(box, BOX_t{0, -2, 0, 2, 1, 3}));

  // Neither ring: the box is left alone.
  RING_t* meshes = geom->meshes;
  RING_t* shells = geom->shells;
  // Both rings are taken out for the call and put back afterwards, so that GeomFree still finds
  // and releases what they hold.
  geom->meshes = geom->shells = nullptr;
  box = kSentinel;
  GeomGetBoxInFrame(nullptr, geom, &box);
  EXPECT_TRUE(BoxIs(box, kSentinel));
  geom->meshes = meshes;
  geom->shells = shells;
  GeomFree(&geom);
}

TEST(GeomAddShellsAndFaces, WhicheverRingIsGivenIsTaken) {
  const struct {
    bool shells, faces;
    int32_t shellCount, faceCount;
  } cases[] = {{true, true, 3, 3}, {true, false, 3, 1}, {false, true, 1, 3}, {false, false, 1, 1}};
  for (const auto& c : cases) {
    GEOM_t* geom = Create();
    // The container already holds one shell and one face, so a count of 3 means the two new items
    // were added and did not replace the old one.
    ASSERT_EQ(GeomAddShell(MakeShell({}), geom), 0);
    ASSERT_EQ(GeomAddFaces(RingOf({&g_looseFaces[0]}), geom), 0);
    RING_t* shells = c.shells ? RingOf({MakeShell({}), MakeShell({})}) : nullptr;
    RING_t* faces = c.faces ? RingOf({&g_looseFaces[1], &g_looseFaces[2]}) : nullptr;
    EXPECT_EQ(GeomAddShellsAndFaces(shells, faces, geom), 0);
    EXPECT_EQ(GeomShellCount(geom), c.shellCount);
    EXPECT_EQ(RingCount(geom->faces), c.faceCount);
    if (c.faces) {
      EXPECT_EQ(Items<SHELLFACE_t>(geom->faces),
                (std::vector<SHELLFACE_t*>{&g_looseFaces[0], &g_looseFaces[1], &g_looseFaces[2]}));
    }
    GeomFree(&geom);
  }
}

// The first call finds no shell ring, so the given ring becomes the container's. The second has to
// be joined to the end of it.
TEST(GeomAddShells, RingsJoinTheContainersOrBecomeThem) {
  GEOM_t* geom = Create();
  SHELL_t* first = MakeShell({});
  SHELL_t* second = MakeShell({});
  EXPECT_EQ(GeomAddShells(RingOf({first}), geom), 0);
  EXPECT_EQ(GeomAddShells(RingOf({second}), geom), 0);
  EXPECT_EQ(Items<SHELL_t>(geom->shells), (std::vector<SHELL_t*>{first, second}));
  EXPECT_EQ(GeomAddFaces(RingOf({&g_looseFaces[3]}), geom), 0);
  EXPECT_EQ(GeomHasContent(geom), 1);
  GeomFree(&geom);
}

// A shell of unit squares along x, those flagged sound with a surface the
// check accepts, the others without NLib surface.
SHELL_t* ShellOfSquares(const std::vector<bool>& sound) {
  SHELL_t* shell = MakeEmptyShell();
  double x = 0;
  for (bool good : sound) {
    SHELLFACE_t* face = MakeQuadFace(shell->stack, {{{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}}});
    EXPECT_EQ(ShellAddFace(face, shell), 0);
    // The face stays in the shell but lacks the surface the check needs, so purging must remove
    // it.
    if (!good) face->surface->surface = nullptr;  // the NLib surface stays in the shell's stack
    // Unit squares two apart leave a gap of one, so neighbouring faces do not touch.
    x += 2;
  }
  return shell;
}

TEST(GeomPurgeShells, FailingFacesAndEmptiedShellsGo) {
  struct Case {
    const char* name;
    std::vector<std::vector<bool>> shells;  // the faces of each shell
    // The result speaks for the last shell alone. An emptied shell in front of a sound one still
    // gives 0, as the second case shows.
    int32_t result;                         // of the last shell
    std::vector<int32_t> kept;              // indices of the shells kept, in order
    std::vector<int32_t> faces;             // their faces afterwards
  };
  // In the first case shell 0 keeps both faces, shell 1 loses one, and shell 2 loses its single
  // face and goes itself, which gives -9. Kept are shells 0 and 1 with 2 and 1 faces.
  const std::vector<Case> cases = {
      {"last shell emptied", {{true, true}, {false, true}, {false}}, -9, {0, 1}, {2, 1}},
      {"first shell emptied", {{false}, {true, false}, {true}}, 0, {1, 2}, {1, 1}},
      {"all sound", {{true}, {true, true}}, 0, {0, 1}, {1, 2}},
  };
  for (const Case& c : cases) {
    GEOM_t* geom = Create();
    std::vector<SHELL_t*> shells;
    for (const auto& faces : c.shells) {
      shells.push_back(ShellOfSquares(faces));
      ASSERT_EQ(GeomAddShell(shells.back(), geom), 0);
    }
    const uint32_t stamp = geom->stamp;
    const BOX_t box = geom->box;
    {
      ScopedErrorRecorder errors;
      EXPECT_EQ(GeomPurgeShells(geom), c.result) << c.name;
    }
    std::vector<SHELL_t*> kept;
    // Removed shells are already freed here, so the pointers serve for comparison and only those
    // of kept shells are followed.
    for (int32_t index : c.kept) kept.push_back(shells[index]);
    ASSERT_EQ(Items<SHELL_t>(geom->shells), kept) << c.name;
    for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(RingCount(kept[k]->faces), c.faces[k]) << c.name;
    // The stamp is renewed even when nothing had to go, as in the last case, while the box stays
    // as it was.
    EXPECT_NE(geom->stamp, stamp) << c.name;
    EXPECT_TRUE(BoxIs(geom->box, box)) << c.name;
    GeomFree(&geom);
  }
}

TEST(GeomPurgeShells, WithoutShells) {
  GEOM_t* geom = Create();
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(GeomPurgeShells(geom), -9);  // no shell ring
  }
  ASSERT_EQ(GeomAddShell(MakeEmptyShell(), geom), 0);
  // Removing the last shell leaves an empty ring behind, not a null one, and purging treats the
  // two differently.
  ASSERT_EQ(GeomRemoveAt(0, geom), 0);
  const uint32_t stamp = geom->stamp;
  EXPECT_EQ(GeomPurgeShells(geom), 0);  // an empty ring
  EXPECT_EQ(geom->stamp, stamp);
  GeomFree(&geom);
}

TEST(GeomTakeFaceMeshes, FaceMeshesMoveInShellAndFaceOrder) {
  MESH_t* a = MakeCubeSpanMesh(0, 1);
  MESH_t* b = MakeCubeSpanMesh(1, 2);
  MESH_t* c = MakeCubeSpanMesh(2, 3);
  GEOM_t* geom = Create();
  // A mesh the container already owns must stay in front of those taken from the faces.
  MESH_t* own = MakeCubeSpanMesh(9, 10);
  ASSERT_EQ(GeomAddMesh(own, geom), 0);
  // The face without mesh between a and b is passed over and leaves no gap in the ring.
  ASSERT_EQ(GeomAddShell(MakeShell({a, nullptr, b}), geom), 0);
  ASSERT_EQ(GeomAddShell(MakeShell({c}), geom), 0);
  const uint32_t stamp = geom->stamp;
  EXPECT_EQ(GeomTakeFaceMeshes(geom), 0);
  EXPECT_EQ(Meshes(geom), (std::vector<MESH_t*>{own, a, b, c}));
  for (SHELL_t* shell : Items<SHELL_t>(geom->shells)) {
    for (SHELLFACE_t* face : Items<SHELLFACE_t>(shell->faces)) EXPECT_EQ(face->mesh, nullptr);
  }
  // Moving meshes out of the faces changes neither stamp nor box: the box still covers the
  // container's own mesh only, not the new range from 0 to 10.
  EXPECT_EQ(geom->stamp, stamp);
  EXPECT_TRUE(BoxIs(geom->box, Cube(9, 10)));
  GeomFree(&geom);  // every mesh once: the faces let go of theirs
}

TEST(GeomTakeFaceMeshes, FailingAppendLeavesTheMeshWithItsFace) {
  AllocHookGuard guard;
  GEOM_t* geom = Create();
  SHELL_t* shell = MakeShell({MakeCubeSpanMesh(0, 1), MakeCubeSpanMesh(1, 2)});
  ASSERT_EQ(GeomAddShell(shell, geom), 0);
  AllocFailAt(3);  // node and buffer of the first mesh, then the second node
  EXPECT_EQ(GeomTakeFaceMeshes(geom), -7);
  const std::vector<SHELLFACE_t*> faces = Items<SHELLFACE_t>(shell->faces);
  // There is no rollback. The first mesh has moved and its face has let go, while the second is
  // still held by its face, so each has one owner when the container is freed.
  EXPECT_EQ(faces[0]->mesh, nullptr);
  EXPECT_NE(faces[1]->mesh, nullptr);
  EXPECT_EQ(GeomMeshCount(geom), 1);
  GeomFree(&geom);
}

TEST(GeomRemove, RemoveMeshFreesItAndRecomputesTheBox) {
  GEOM_t* geom = Create();
  MESH_t* low = MakeCubeSpanMesh(0, 1);
  MESH_t* high = MakeCubeSpanMesh(2, 3);
  ASSERT_EQ(GeomAddMesh(low, geom), 0);
  ASSERT_EQ(GeomAddMesh(high, geom), 0);
  EXPECT_EQ(GeomRemoveMesh(high, geom), 0);
  EXPECT_EQ(Meshes(geom), std::vector<MESH_t*>{low});
  EXPECT_TRUE(BoxIs(geom->box, Cube(0, 1)));
  // A null mesh or container counts as nothing to do and returns 0.
  EXPECT_EQ(GeomRemoveMesh(nullptr, geom), 0);
  EXPECT_EQ(GeomRemoveMesh(low, nullptr), 0);
  EXPECT_EQ(GeomRemoveMesh(low, geom), 0);
  EXPECT_EQ(GeomMeshCount(geom), 0);
  // With the last mesh gone, the box returns to its empty form and does not keep the old extent.
  EXPECT_TRUE(BoxIs(geom->box, kEmpty));
  GeomFree(&geom);
}

TEST(GeomRemove, RemoveAtFreesMeshIAndShellIAndKeepsTheBox) {
  // One index applies to both rings at once. With three meshes and two shells, 0 and 1 remove one
  // of each, 2 removes a mesh only, and 3 or -1 removes nothing.
  const struct {
    int32_t index;
    int32_t meshesLeft, shellsLeft;
  } cases[] = {{0, 2, 1}, {1, 2, 0}, {2, 2, 1}, {3, 3, 1}, {-1, 3, 1}};
  for (const auto& c : cases) {
    GEOM_t* geom = Create();
    std::vector<MESH_t*> meshes{MakeCubeSpanMesh(0, 1), MakeCubeSpanMesh(1, 2), MakeCubeSpanMesh(2, 3)};
    for (MESH_t* mesh : meshes) ASSERT_EQ(GeomAddMesh(mesh, geom), 0);
    std::vector<SHELL_t*> shells{MakeShell({}), MakeShell({MakeCubeSpanMesh(0, 1)})};
    for (SHELL_t* shell : shells) ASSERT_EQ(GeomAddShell(shell, geom), 0);
    EXPECT_EQ(GeomRemoveAt(c.index, geom), 0);
    if (c.index >= 0 && c.index < 3) meshes.erase(meshes.begin() + c.index);
    if (c.index >= 0 && c.index < 2) shells.erase(shells.begin() + c.index);
    EXPECT_EQ(Meshes(geom), meshes) << c.index;
    EXPECT_EQ(Items<SHELL_t>(geom->shells), shells) << c.index;
    // The box is not recomputed: it still reaches 3 even for index 2, where the mesh from 2 to 3
    // is gone. GeomUpdateBox is the call that narrows it.
    EXPECT_TRUE(BoxIs(geom->box, Cube(0, 3))) << c.index;
    GeomFree(&geom);
  }
  EXPECT_EQ(GeomRemoveAt(0, nullptr), 0);
}

class GeomMergeTest : public ::testing::Test {
 protected:
  // A container of everything it can own: meshes, a shell, loose faces and a
  // stack with storage in it.
  static GEOM_t* Full(double low, SHELLFACE_t* face, int32_t curves) {
    GEOM_t* geom = Create();
    EXPECT_EQ(GeomAddMesh(MakeCubeSpanMesh(low, low + 1), geom), 0);
    EXPECT_EQ(GeomAddMesh(MakeCubeSpanMesh(low + 1, low + 2), geom), 0);
    EXPECT_EQ(GeomAddShell(MakeShell({MakeCubeSpanMesh(low, low + 1)}), geom), 0);
    EXPECT_EQ(GeomAddFaces(RingOf({face}), geom), 0);
    // With no curves the container gets no stack at all, which the merge treats differently from
    // an empty one.
    if (curves > 0) {
      EXPECT_EQ(GeomCreateNurbsStack(geom), 0);
      Allocate(geom->nurbsStack, curves);
    }
    return geom;
  }
};

TEST_F(GeomMergeTest, EverythingMovesBehindTheTargetsAndTheSourceGoes) {
  // Swaps which container was created first, so the merge is tried with the target's stamp both
  // older and newer than the source's.
  for (bool sourceFirst : {true, false}) {
    GEOM_t* a = Full(0, &g_looseFaces[0], 2);
    GEOM_t* b = Full(10, &g_looseFaces[1], 3);
    GEOM_t** source = sourceFirst ? &a : &b;
    GEOM_t** target = sourceFirst ? &b : &a;
    // The expected order is noted before the merge, because the source record no longer exists
    // afterwards.
    std::vector<MESH_t*> meshes = Meshes(*target);
    for (MESH_t* mesh : Meshes(*source)) meshes.push_back(mesh);
    std::vector<SHELL_t*> shells = Items<SHELL_t>((*target)->shells);
    shells.push_back(Items<SHELL_t>((*source)->shells)[0]);
    std::vector<SHELLFACE_t*> faces = Items<SHELLFACE_t>((*target)->faces);
    faces.push_back(Items<SHELLFACE_t>((*source)->faces)[0]);
    // Two blocks per curve make 4 and 6, so the merged stack must hold 10.
    const int32_t blocks = StackBlockCount((*source)->nurbsStack) + StackBlockCount((*target)->nurbsStack);
    GEOM_t* kept = *target;
    const uint32_t stamp = kept->stamp;

    EXPECT_EQ(GeomMerge(source, target), 0);
    EXPECT_EQ(*source, nullptr);
    // The target record itself stays, so other pointers to it remain valid.
    EXPECT_EQ(*target, kept);
    EXPECT_EQ(Meshes(kept), meshes);
    EXPECT_EQ(Items<SHELL_t>(kept->shells), shells);
    EXPECT_EQ(Items<SHELLFACE_t>(kept->faces), faces);
    EXPECT_EQ(StackBlockCount(kept->nurbsStack), blocks);
    // One container spans 0 to 2 and the other 10 to 12, so the joined box is the same in both
    // directions.
    EXPECT_TRUE(BoxIs(kept->box, Cube(0, 12)));
    EXPECT_NE(kept->stamp, stamp);
    GeomFree(target);
  }
}

TEST_F(GeomMergeTest, TargetWithoutStackTakesTheSourcesStack) {
  GEOM_t* source = Full(0, &g_looseFaces[0], 2);
  GEOM_t* target = Full(5, &g_looseFaces[1], 0);
  NLIBSTACK_t* stack = source->nurbsStack;
  const int32_t blocks = StackBlockCount(stack);
  EXPECT_EQ(GeomMerge(&source, &target), 0);
  // The stack is handed over as it is, so pointers into its storage stay good.
  EXPECT_EQ(target->nurbsStack, stack);
  EXPECT_EQ(StackBlockCount(target->nurbsStack), blocks);
  GeomFree(&target);

  // A source without stack leaves the target's as it was.
  source = Full(0, &g_looseFaces[0], 0);
  target = Full(5, &g_looseFaces[1], 1);
  stack = target->nurbsStack;
  EXPECT_EQ(GeomMerge(&source, &target), 0);
  EXPECT_EQ(target->nurbsStack, stack);
  // One curve with its knots.
  EXPECT_EQ(StackBlockCount(stack), 2);
  GeomFree(&target);
}

TEST_F(GeomMergeTest, NullTargetTakesTheSourceOverUnchanged) {
  GEOM_t* source = Full(0, &g_looseFaces[0], 1);
  GEOM_t* const original = source;
  const uint32_t stamp = source->stamp;
  GEOM_t* target = nullptr;
  EXPECT_EQ(GeomMerge(&source, &target), 0);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(target, original);
  // The source record itself becomes the target. Its content did not change, so neither does its
  // stamp.
  EXPECT_EQ(target->stamp, stamp);
  GeomFree(&target);
}

TEST_F(GeomMergeTest, BadArgumentsChangeNothing) {
  ScopedErrorRecorder errors;
  GEOM_t* geom = Full(0, &g_looseFaces[0], 1);
  GEOM_t* sharing = nullptr;
  ASSERT_EQ(GeomCreateSharing(geom, &sharing), 0);
  GEOM_t* null = nullptr;
  // A second variable for the same container: the refusal must compare the containers, not the
  // addresses of the pointers to them.
  GEOM_t* self = geom;
  const uint32_t stamp = geom->stamp;
  EXPECT_EQ(GeomMerge(nullptr, &geom), -2);
  EXPECT_EQ(GeomMerge(&null, &geom), -2);
  EXPECT_EQ(GeomMerge(&geom, nullptr), -2);
  EXPECT_EQ(GeomMerge(&self, &geom), -2);
  // Owned and shared meshes cannot live in one ring.
  EXPECT_EQ(GeomMerge(&sharing, &geom), -2);
  EXPECT_EQ(GeomMerge(&geom, &sharing), -2);
  // Six refused calls, each reported exactly once.
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>(6, -2));
  ASSERT_NE(geom, nullptr);
  ASSERT_NE(sharing, nullptr);
  EXPECT_EQ(self, geom);
  EXPECT_EQ(geom->stamp, stamp);
  EXPECT_EQ(GeomMeshCount(geom), 2);
  EXPECT_EQ(GeomMeshCount(sharing), 2);
  GeomFree(&sharing);
  GeomFree(&geom);
}

TEST(GeomCreateSharing, ListsTheSameMeshesAndOwnsNone) {
  for (bool sharingFirst : {true, false}) {
    GEOM_t* source = Create(1, GEOM_SOURCE_STL_BINARY);
    source->name[0] = u'P';
    source->flags = GEOM_SHARP_EDGES_MARKED;
    ASSERT_EQ(GeomAddMesh(MakeCubeSpanMesh(0, 1), source), 0);
    ASSERT_EQ(GeomAddMesh(MakeCubeSpanMesh(2, 3), source), 0);
    ASSERT_EQ(GeomAddShell(MakeShell({}), source), 0);
    GEOM_t* sharing = nullptr;
    ASSERT_EQ(GeomCreateSharing(source, &sharing), 0);
    EXPECT_EQ(Meshes(sharing), Meshes(source));
    EXPECT_TRUE(BoxIs(sharing->box, Cube(0, 3)));
    // Stamps count upwards, so the container made later has the higher one.
    EXPECT_GT(sharing->stamp, source->stamp);
    EXPECT_EQ(sharing->tolerancePreset, 1);
    EXPECT_EQ(sharing->sourceKind, GEOM_SOURCE_STL_BINARY);
    // Preset and source kind are copied, while name, shells and the sharp edge mark are not. The
    // flags hold just the sharing bit.
    EXPECT_EQ(sharing->name[0], u'\0');
    EXPECT_EQ(sharing->shells, nullptr);
    EXPECT_EQ(sharing->flags, GEOM_SHARES_MESHES);

    // Removing from the sharing container releases its node, not the mesh.
    EXPECT_EQ(GeomRemoveMesh(Meshes(source)[0], sharing), 0);
    EXPECT_EQ(GeomRemoveAt(0, sharing), 0);
    EXPECT_EQ(GeomMeshCount(sharing), 0);
    EXPECT_EQ(GeomMeshCount(source), 2);
    GeomFree(&sharing);
    // Made afresh because the one before was emptied, so that freeing is tested with meshes still
    // listed.
    ASSERT_EQ(GeomCreateSharing(source, &sharing), 0);

    if (sharingFirst) {
      GeomFree(&sharing);
      // Reads a mesh after the sharing container is gone, to show that the mesh is still alive.
      EXPECT_EQ(Meshes(source)[1]->triangleCount, 1);
      GeomFree(&source);
    } else {
      // In this order the listed meshes are already freed, so freeing the sharing container may
      // release its nodes but must not read the meshes.
      GeomFree(&source);
      GeomFree(&sharing);
    }
  }
}

TEST(GeomCreateSharing, FailurePartWayHandsOutNothing) {
  AllocHookGuard guard;
  GEOM_t* source = Create();
  for (double low : {0.0, 2.0, 4.0}) ASSERT_EQ(GeomAddMesh(MakeCubeSpanMesh(low, low + 1), source), 0);
  const std::vector<MESH_t*> meshes = Meshes(source);
  int32_t result = -7;
  // Fails the first allocation, then the second, and so on until the call succeeds. This reaches
  // each allocation of the call without a fixed number that would go stale.
  for (int64_t n = 1; result != 0; ++n) {
    GEOM_t* sharing = nullptr;
    AllocFailAt(n);
    result = GeomCreateSharing(source, &sharing);
    // Disarmed at once, since a failure that was not reached would otherwise strike a later
    // allocation.
    AllocFailAt(0);
    if (result == 0) {
      GeomFree(&sharing);
      break;
    }
    EXPECT_EQ(result, -7) << n;
    EXPECT_EQ(sharing, nullptr) << n;
    EXPECT_EQ(Meshes(source), meshes) << n;
  }
  ScopedErrorRecorder errors;
  GEOM_t* sharing = nullptr;
  EXPECT_EQ(GeomCreateSharing(nullptr, &sharing), -2);
  EXPECT_EQ(GeomCreateSharing(source, nullptr), -2);
  GeomFree(&source);
}

TEST(GeomCreateSharing, TakingFaceMeshesIsRefused) {
  ScopedErrorRecorder errors;
  GEOM_t* source = Create();
  GEOM_t* sharing = nullptr;
  ASSERT_EQ(GeomCreateSharing(source, &sharing), 0);
  SHELL_t* shell = MakeShell({MakeCubeSpanMesh(0, 1)});
  ASSERT_EQ(GeomAddShell(shell, sharing), 0);
  // The face meshes are owned and the ring holds shared ones. Mixing them would leave GeomFree
  // unable to tell which to release, so the call is refused and the face keeps its mesh.
  EXPECT_EQ(GeomTakeFaceMeshes(sharing), -2);
  EXPECT_NE(Items<SHELLFACE_t>(shell->faces)[0]->mesh, nullptr);
  GeomFree(&sharing);  // the shell is the sharing container's own
  GeomFree(&source);
}

TEST(GeomNurbsStack, AStackInPlaceIsKept) {
  GEOM_t* geom = Create();
  EXPECT_EQ(GeomCreateNurbsStack(geom), 0);
  NLIBSTACK_t* stack = geom->nurbsStack;
  ASSERT_NE(stack, nullptr);
  Allocate(stack, 2);
  // A second call must not replace the stack, as that would lose the storage already taken from
  // it.
  EXPECT_EQ(GeomCreateNurbsStack(geom), 0);
  EXPECT_EQ(geom->nurbsStack, stack);
  EXPECT_EQ(StackBlockCount(stack), 4);
  GeomFree(&geom);

  ScopedErrorRecorder errors;
  AllocHookGuard guard;
  geom = Create();
  AllocFailAt(1);
  EXPECT_EQ(GeomCreateNurbsStack(geom), -7);
  EXPECT_EQ(geom->nurbsStack, nullptr);
  EXPECT_EQ(GeomCreateNurbsStack(nullptr), -2);
  GeomFree(&geom);
}

TEST(GeomFree, ReleasesEverythingItOwnsOnce) {
  // Under the sanitizers: meshes, shells with faces holding meshes, the faces
  // ring and the stack's storage all go; the loose face records stay alive.
  NLIBSTACK_t* faceStack = nullptr;
  ASSERT_EQ(NLIBStackCreate(&faceStack), 0);
  // The loose face gets a stack of its own, so nothing it uses depends on the container that lists
  // it.
  SHELLFACE_t* loose = MakeLooseFace(faceStack, MakeCubeSpanMesh(0, 1));
  GEOM_t* geom = Create();
  ASSERT_EQ(GeomAddMesh(MakeCubeSpanMesh(0, 1), geom), 0);
  ASSERT_EQ(GeomAddShell(MakeShell({MakeCubeSpanMesh(1, 2), nullptr}), geom), 0);
  ASSERT_EQ(GeomAddShells(RingOf({MakeShell({MakeCubeSpanMesh(2, 3)})}), geom), 0);
  ASSERT_EQ(GeomAddFaces(RingOf({loose}), geom), 0);
  ASSERT_EQ(GeomCreateNurbsStack(geom), 0);
  Allocate(geom->nurbsStack, 3);
  GeomFree(&geom);
  // The container released its ring of faces but not the face records, so the mesh can still be
  // read.
  EXPECT_EQ(loose->mesh->triangleCount, 1);
  // The face goes first, then the storage of the stack it was made with, and last the stack
  // record.
  FreeLooseFace(loose, faceStack);
  NLIBStackEnd(faceStack);
  AllocFree(faceStack);
}

TEST(GeomQueries, ContentCountsTrianglesRaysAndVisitMarks) {
  GEOM_t* geom = Create();
  EXPECT_EQ(GeomHasContent(geom), 0);
  ASSERT_EQ(GeomAddShell(MakeShell({}), geom), 0);
  EXPECT_EQ(GeomHasContent(geom), 1);
  MESH_t* mesh = MakeCubeSpanMesh(0, 1);
  const POINT3_t down{0, 0, -1};
  // The cube span mesh has one triangle already, so this one has index 1 and the next index 2.
  ASSERT_EQ(MeshAddTriangle(0, 0, 0, 1, 0, 0, 0, 1, 0, &down, mesh), 0);
  ASSERT_EQ(MeshAddTriangle(0, 0, 2, 3, 0, 2, 0, 4, 2, &kUp, mesh), 0);
  mesh->triangles[2].flags |= MESH_REMOVED;
  ASSERT_EQ(GeomAddMesh(mesh, geom), 0);
  ASSERT_EQ(GeomAddMesh(MakeCubeSpanMesh(5, 6), geom), 0);
  EXPECT_EQ(GeomMeshCount(geom), 2);
  EXPECT_EQ(GeomShellCount(geom), 1);

  int32_t total = -1, downward = -1, removed = -1;
  EXPECT_EQ(GeomCountTriangles(geom, &total, &downward, &removed), 0);
  // Three triangles in the first mesh and one in the second; the removed one is included in the
  // total.
  EXPECT_EQ(total, 4);
  EXPECT_EQ(downward, 1);
  EXPECT_EQ(removed, 1);

  // From the z axis the farthest live corner is (6, 6, 6).
  const POINT3_t origin{0, 0, 0};
  double distance = -1;
  GeomGetMaxRayDistance(geom, &origin, &kUp, &distance);
  // The distance is measured square to the ray: sqrt(6 * 6 + 6 * 6). The height of the corner
  // along the ray does not count.
  EXPECT_DOUBLE_EQ(distance, std::sqrt(72.0));
  GeomGetMaxRayDistance(nullptr, &origin, &kUp, &distance);
  EXPECT_EQ(distance, 0);

  geom->visitCounter = 70000;
  mesh->vertices[0].visitMark = 9;
  mesh->triangles[1].visitMark = 9;
  // Puts the container's counter, the mesh's counter and the marks on vertices and triangles at
  // the same value, so no old mark is left to match a later count.
  EXPECT_EQ(GeomResetVisitMarks(geom), 0);
  EXPECT_EQ(geom->visitCounter, 1);
  EXPECT_EQ(mesh->vertices[0].visitMark, 1);
  EXPECT_EQ(mesh->triangles[1].visitMark, 1);
  EXPECT_EQ(mesh->visitCounter, 1);
  GeomFree(&geom);
}

TEST(GeomNull, NullContainersAreRefusedOrIgnored) {
  ScopedErrorRecorder errors;
  MESH_t* mesh = MakeCubeSpanMesh(0, 1);
  BOX_t box = kSentinel;
  // The calls run while the table is built, in the order written, so their errors are recorded
  // before the loop starts.
  const struct {
    const char* call;
    int32_t result, expected;
  } cases[] = {
      {"AddMesh", GeomAddMesh(mesh, nullptr), -2},
      {"AddShell", GeomAddShell(nullptr, nullptr), -2},
      {"AddShellWithBox", GeomAddShellWithBox(nullptr, nullptr), -2},
      {"AddShells", GeomAddShells(nullptr, nullptr), -2},
      {"AddFaces", GeomAddFaces(nullptr, nullptr), -2},
      {"AddShellsAndFaces", GeomAddShellsAndFaces(nullptr, nullptr, nullptr), -2},
      {"TakeFaceMeshes", GeomTakeFaceMeshes(nullptr), -2},
      {"PurgeShells", GeomPurgeShells(nullptr), -2},
      {"GetBox", GeomGetBox(nullptr, &box), -2},
      {"CreateNurbsStack", GeomCreateNurbsStack(nullptr), -2},
      {"RemoveMesh", GeomRemoveMesh(mesh, nullptr), 0},
      {"RemoveAt", GeomRemoveAt(0, nullptr), 0},
      {"HasContent", GeomHasContent(nullptr), 0},
      {"MeshCount", GeomMeshCount(nullptr), 0},
      {"ShellCount", GeomShellCount(nullptr), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;
  // Each refusal reported, a passed-on one once more where it passes.
  EXPECT_GE(errors.Codes().size(), 9u);
  for (int32_t code : errors.Codes()) EXPECT_EQ(code, -2);
  GeomGetBoxInFrame(nullptr, nullptr, &box);
  GeomUpdateBox(nullptr);
  GeomLogStatistics(nullptr);
  // The call with a null container must leave the box alone too.
  EXPECT_TRUE(BoxIs(box, kSentinel));
  // The refused GeomAddMesh did not take the mesh over, so it is freed here.
  MeshFree(&mesh);
}

class GeomLog : public ::testing::Test {
 protected:
  void SetUp() override { LogSetFile(dir_.WideFile("geom.log").c_str()); }
  void TearDown() override { LogSetFile(u""); }
  // The log without the time stamp that starts each line.
  std::string Lines() const {
    // The first group puts back the line break in front of the stamp, so line ends remain part of
    // the comparison.
    static const std::regex stamp(R"((^|\n)\d{1,2}/\d{1,2}/\d{4}-\d{1,2}:\d{1,2}:\d{1,2}:\d{1,3}: )");
    return std::regex_replace(ReadBytes(dir_.File("geom.log")), stamp, "$1");
  }
  // A container over mesh records that report the given counts; it does not
  // own them.
  static GEOM_t* Reporting(std::vector<MESH_t>& records) {
    GEOM_t* geom = Create();
    // The records live in the caller's vector. The flag must be set before GeomFree runs, or it
    // would release memory it does not own, and the vector must outlive the container.
    geom->flags |= GEOM_SHARES_MESHES;
    for (MESH_t& record : records) EXPECT_EQ(GeomAddMesh(&record, geom), 0);
    return geom;
  }
  // Just the counts are set. The array pointers stay null, which serves as long as the statistics
  // use nothing but counts.
  static MESH_t Record(int32_t vertices, int32_t edges, int32_t triangles, int32_t slots) {
    MESH_t mesh{};
    mesh.vertexCount = vertices;
    mesh.edgeCount = edges;
    mesh.triangleCount = triangles;
    mesh.edgeSlotCapacity = slots;
    // An empty box adds nothing to the container's box when the record is added.
    BoxInitEmpty(&mesh.box);
    return mesh;
  }
  ScratchDir dir_;
};

TEST_F(GeomLog, TwoLinesWithTheMemoryEstimate) {
  // The estimate is 432 bytes per mesh, 48 per vertex, 40 per edge, 72 per triangle and 8 per edge
  // slot, divided by 1024 and cut. The first case gives 2912 / 1024, so 2. In the third name the
  // character outside the single-byte set is logged as a question mark.
  const struct {
    std::vector<MESH_t> meshes;
    const char16_t* name;
    std::string expected;
  } cases[] = {
      // (432 + 384 + 720 + 864 + 512) / 1024 = 2.
      {{Record(8, 18, 12, 64)},
       u"part.stl",
       "Part Geometry Statistics: part.stl\r\nTotal Memory for 1 meshes:  2 Kb\r\n"},
      {{}, u"", "Part Geometry Statistics: \r\nTotal Memory for 0 meshes:  0 Kb\r\n"},
      // Two meshes of 432 bytes each stay below one Kb.
      {{Record(0, 0, 0, 0), Record(0, 0, 0, 0)},
       u"B\u00FCrste \u4E2D",
       "Part Geometry Statistics: B\xFCrste ?\r\nTotal Memory for 2 meshes:  0 Kb\r\n"},
      // 48 x 50,000,000 bytes do not fit 32 bits: 2,400,000,432 / 1024.
      {{Record(50000000, 0, 0, 0)},
       u"big",
       "Part Geometry Statistics: big\r\nTotal Memory for 1 meshes:  2343750 Kb\r\n"},
  };
  // Taken by copy because Reporting needs records it can change, while the table is const.
  for (auto c : cases) {
    // Each case starts its log anew, since the comparison is with the full content of the file.
    LogSetFile(dir_.WideFile("geom.log").c_str());
    GEOM_t* geom = Reporting(c.meshes);
    // copy writes no terminator, so the limit leaves the last unit of the field free for one.
    std::u16string(c.name).copy(geom->name, GEOM_NAME_LENGTH - 1);
    GeomLogStatistics(geom);
    EXPECT_EQ(Lines(), c.expected);
    GeomFree(&geom);
  }
}

TEST_F(GeomLog, ALongNameIsCutToTheLine) {
  // A 300-character name fills the whole field, terminator included.
  const std::u16string longName = std::u16string(150, u'a') + std::u16string(150, u'b');
  GEOM_t* geom = Create();
  // Fills all 256 units with 150 a and 106 b and no terminator, so the log must stop by the length
  // of the field and the line and not search for an end.
  longName.copy(geom->name, GEOM_NAME_LENGTH);
  GeomLogStatistics(geom);
  // 26 characters of text and 237 of the name make the 263 the line holds.
  const std::string expected = "Part Geometry Statistics: " + std::string(150, 'a') + std::string(87, 'b') +
                               "\r\nTotal Memory for 0 meshes:  0 Kb\r\n";
  EXPECT_EQ(Lines(), expected);

  // Without a mesh ring: 0 meshes, 0 Kb.
  LogSetFile(dir_.WideFile("geom.log").c_str());
  geom->name[0] = u'\0';
  // Takes the ring away altogether, which differs from the empty ring GeomCreate makes. Both the
  // statistics and GeomFree have to cope with it.
  RingFree(&geom->meshes);
  GeomLogStatistics(geom);
  EXPECT_EQ(Lines(), "Part Geometry Statistics: \r\nTotal Memory for 0 meshes:  0 Kb\r\n");
  GeomFree(&geom);
}

TEST(GeomScale, ScalesMeshesBoxAndStampButNotByOne) {
  // 0.1 has no exact float form, so the start value reveals where rounding takes place.
  GEOM_t* geom = GeomOfMeshes({MeshBuiltOf(StlBoxFacets({0.1, 0, 0}, {1, 2, 3}))});
  const uint32_t stamp = geom->stamp;
  // Factor 1 changes nothing, so the stamp stays and caches remain valid.
  GeomScale(geom, 1.0);
  EXPECT_EQ(geom->stamp, stamp);
  // The expected minimum follows the same steps: 0.1 rounded to float, multiplied by 25.4 in
  // double, and rounded to float again.
  GeomScale(geom, 25.4);
  EXPECT_NE(geom->stamp, stamp);
  // Coordinates are kept at float precision.
  EXPECT_EQ(geom->box.minX, static_cast<double>(static_cast<float>(static_cast<double>(0.1f) * 25.4)));
  EXPECT_DOUBLE_EQ(geom->box.maxZ, static_cast<double>(static_cast<float>(3 * 25.4)));
  // A ring node's data points to a stored pointer, hence the double indirection.
  const MESH_t* mesh = *static_cast<MESH_t**>(geom->meshes->first->data);
  EXPECT_EQ(MeshLiveTriangles(mesh), 12);
  // An even scale leaves directions alone, so the normal must still have length 1.
  EXPECT_NEAR(mesh->triangles[0].normal.z, -1.0, 1e-12);
  GeomScale(nullptr, 2.0);
  GeomFree(&geom);
}

TEST(GeomScale, ScalesShellsWithTheMeshes) {
  GEOM_t* geom = GeomOfMeshes({MakeSpanMesh({0, 0, 0}, {1, 2, 3})});
  SHELL_t* shell = MakeShell({MakeSpanMesh({1, 1, 1}, {2, 2, 2})});
  ASSERT_EQ(GeomAddShell(shell, geom), 0);
  // Positions are copied out before scaling, because the shell is changed in place.
  std::vector<POINT3_t> vertices;
  RingForEachPtr<SHELLVERTEX_t>(shell->vertices, [&](SHELLVERTEX_t* v) { vertices.push_back({v->x, v->y, v->z}); });
  // Curve and surface are read again through these same pointers after scaling, so the records
  // must be kept and not replaced.
  const NURBSCURVE_t* curve = *static_cast<NURBSCURVE_t**>(shell->edgeCurves->first->data);
  const NURBSSURFACE_t* surface = *static_cast<NURBSSURFACE_t**>(shell->surfaces->first->data);
  POINT3_t curvePoint{}, surfacePoint{};
  double weight = 0;
  ASSERT_EQ(NLIBCurveGetControlPoint(curve, 1, &curvePoint, &weight), 0);
  ASSERT_EQ(NLIBSurfaceGetControlPoint(surface, 1, 1, &surfacePoint, &weight), 0);
  const int32_t shellStamp = shell->stamp;

  GeomScale(geom, 3.0);
  BOX_t faceBox{};
  // The face mesh ran from 1 to 2, so factor 3 gives 3 to 6.
  ASSERT_EQ(ShellMeshBox(shell, &faceBox), 0);
  EXPECT_NEAR(faceBox.minX, 3.0, 1e-6);
  EXPECT_NEAR(faceBox.maxZ, 6.0, 1e-6);
  EXPECT_NE(shell->stamp, shellStamp);
  // Pairs each vertex with its old position by ring order, which scaling must not change.
  size_t k = 0;
  RingForEachPtr<SHELLVERTEX_t>(shell->vertices, [&](SHELLVERTEX_t* v) {
    EXPECT_NEAR(v->x, 3 * vertices[k].x, 1e-12);
    EXPECT_NEAR(v->y, 3 * vertices[k].y, 1e-12);
    EXPECT_NEAR(v->z, 3 * vertices[k].z, 1e-12);
    ++k;
  });
  // Control points are compared as well, because scaled vertices and meshes alone would leave the
  // exact geometry at its old size.
  POINT3_t scaled{};
  ASSERT_EQ(NLIBCurveGetControlPoint(curve, 1, &scaled, &weight), 0);
  EXPECT_NEAR(MathDistance(scaled, MathScale(curvePoint, 3.0)), 0.0, 1e-12);
  ASSERT_EQ(NLIBSurfaceGetControlPoint(surface, 1, 1, &scaled, &weight), 0);
  EXPECT_NEAR(MathDistance(scaled, MathScale(surfacePoint, 3.0)), 0.0, 1e-12);
  // The box covers the scaled meshes and shells.
  EXPECT_NEAR(geom->box.maxX, 6.0, 1e-6);
  // The two maxima have different sources. x reaches 6 through the shell, as the mesh ends at 3,
  // and z reaches 9 through the mesh, as the shell ends at 6. Unlike GeomUpdateBox, scaling counts
  // the shells in.
  EXPECT_NEAR(geom->box.maxZ, 9.0, 1e-6);
  GeomFree(&geom);
}
