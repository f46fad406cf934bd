/*
 * Checks stock records from creation to release: shape, box, profile, height grid, snapshot files
 * and who owns which. A stock is made from a box, a shape or curves; a grid is then built from its
 * shape or from a part, and the grid's state goes to disk and back by name or stream. Stamps tie a
 * snapshot to the simulation state it was saved from. Calls return 0 or a negative code, and many
 * tests preset an output to 0x10, an address that is compared but not followed, to see whether a
 * refused call wrote to it.
 */
#include "stock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "alloc_fixture.h"
#include "cutsim.h"
#include "gbuff.h"
#include "gbufftri.h"
#include "gbuff_fixture.h"
#include "geom.h"
#include "mesh_fixture.h"
#include "record_bytes.h"
#include "scoped_env.h"
#include "scratch_dir.h"
#include "stock_fixture.h"
#include "trace_fixture.h"
#include "unprivileged.h"

namespace {

// Tests existence and nothing more: F_OK asks for no read or write permission and is also true for
// a folder.
bool OnDisk(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Writes the name straight into the record's fixed field. u16string::copy adds no terminator, so
// the second line places one after the copied units, or in the last slot when the name is too long
// and gets cut.
void Name(CUTSIMSNAPSHOT_t* snapshot, const std::u16string& name) {
  name.copy(snapshot->fileName, STOCK_SNAPSHOT_NAME_SIZE - 1);
  snapshot->fileName[std::min<size_t>(name.size(), STOCK_SNAPSHOT_NAME_SIZE - 1)] = u'\0';
}

}  // namespace

// An unnamed record counts as having no file. Free takes the address of the pointer and sets it to
// null, so a second call does nothing, and a null address is accepted too. Create is the strict
// one and refuses a null output with -2.
TEST(StockSnapshot, CreatedZeroedAndNamedOnlyOnceFilled) {
  CUTSIMSNAPSHOT_t* snapshot = nullptr;
  ASSERT_EQ(StockSnapshotCreate(&snapshot), 0);
  EXPECT_EQ(snapshot->stock, nullptr);
  EXPECT_EQ(snapshot->stamp, 0);
  EXPECT_EQ(snapshot->fileName[0], u'\0');
  EXPECT_EQ(snapshot->fileName[STOCK_SNAPSHOT_NAME_SIZE - 1], u'\0');
  EXPECT_EQ(StockSnapshotFileExists(snapshot), 0);
  EXPECT_EQ(StockSnapshotFileExists(nullptr), 0);
  StockSnapshotFree(&snapshot);
  EXPECT_EQ(snapshot, nullptr);
  StockSnapshotFree(&snapshot);  // null allowed
  StockSnapshotFree(nullptr);
  StockSnapshotReset(nullptr);
  EXPECT_EQ(StockSnapshotCreate(nullptr), -2);
}

// Create must not even store null when memory runs out. The caller's pointer keeps its previous
// value, so the failure shows in the code -7 and not in the pointer.
TEST(StockSnapshot, CreateOutOfMemoryLeavesOutputAlone) {
  AllocHookGuard guard;
  CUTSIMSNAPSHOT_t* untouched = reinterpret_cast<CUTSIMSNAPSHOT_t*>(0x10);
  AllocFailAt(1);
  EXPECT_EQ(StockSnapshotCreate(&untouched), -7);
  EXPECT_EQ(untouched, reinterpret_cast<CUTSIMSNAPSHOT_t*>(0x10));
}

// Reset takes a record back to unused but keeps where it saves: the file is deleted, stock and
// stamp are cleared, and the name survives for the next save.
TEST(StockSnapshot, ResetRemovesTheFileAndKeepsTheName) {
  ScratchDir dir;
  StockSnapshotPtr snapshot;
  ASSERT_EQ(StockSnapshotCreate(OwnedOut(snapshot)), 0);
  const std::string path = dir.File("state.sim");
  WriteBytes(path, "state");
  Name(snapshot.get(), dir.WideFile("state.sim"));
  snapshot->stamp = 41;
  snapshot->stock = reinterpret_cast<STOCK_t*>(snapshot.get());  // any pointer: never followed
  EXPECT_EQ(StockSnapshotFileExists(snapshot.get()), 1);

  StockSnapshotReset(snapshot.get());
  EXPECT_FALSE(OnDisk(path));
  EXPECT_EQ(snapshot->stock, nullptr);
  EXPECT_EQ(snapshot->stamp, 0);
  EXPECT_EQ(std::u16string(snapshot->fileName), dir.WideFile("state.sim"));
  EXPECT_EQ(StockSnapshotFileExists(snapshot.get()), 0);
  StockSnapshotReset(snapshot.get());  // the file is gone already: nothing to do
  EXPECT_EQ(std::u16string(snapshot->fileName), dir.WideFile("state.sim"));
}

// Free deletes by the name in the record. The unnamed record must therefore leave the folder
// untouched, and other.sim, lying next to the deleted state.sim, shows that nothing beyond the
// named file goes.
TEST(StockSnapshot, FreeRemovesOnlyTheNamedFile) {
  ScratchDir dir;
  WriteBytes(dir.File("state.sim"), "state");
  WriteBytes(dir.File("other.sim"), "other");

  CUTSIMSNAPSHOT_t* unnamed = nullptr;
  ASSERT_EQ(StockSnapshotCreate(&unnamed), 0);
  StockSnapshotFree(&unnamed);
  EXPECT_TRUE(OnDisk(dir.File("state.sim")));
  EXPECT_TRUE(OnDisk(dir.File("other.sim")));

  CUTSIMSNAPSHOT_t* named = nullptr;
  ASSERT_EQ(StockSnapshotCreate(&named), 0);
  Name(named, dir.WideFile("state.sim"));
  StockSnapshotFree(&named);
  EXPECT_EQ(named, nullptr);
  EXPECT_FALSE(OnDisk(dir.File("state.sim")));
  EXPECT_TRUE(OnDisk(dir.File("other.sim")));

  // A name of a file that is gone, or of a folder, frees the record all the same.
  ASSERT_EQ(StockSnapshotCreate(&named), 0);
  Name(named, dir.WideFile("state.sim"));
  StockSnapshotFree(&named);
  ASSERT_EQ(StockSnapshotCreate(&named), 0);
  const std::string& folder = dir.Path();
  Name(named, std::u16string(folder.begin(), folder.end()));
  StockSnapshotFree(&named);
  EXPECT_TRUE(OnDisk(folder));
}

TEST(StockSnapshot, ANameFillingTheWholeFieldIsNotReadPastIt) {
  StockSnapshotPtr snapshot;
  ASSERT_EQ(StockSnapshotCreate(OwnedOut(snapshot)), 0);
  // Leaves no terminator inside the field, so the functions have to stop at
  // STOCK_SNAPSHOT_NAME_SIZE by themselves; a plain string walk would run on into whatever
  // follows. The last check shows that reset does not force a terminator in either.
  std::fill(std::begin(snapshot->fileName), std::end(snapshot->fileName), u'x');
  EXPECT_EQ(StockSnapshotFileExists(snapshot.get()), 0);
  StockSnapshotReset(snapshot.get());
  EXPECT_EQ(snapshot->fileName[STOCK_SNAPSHOT_NAME_SIZE - 1], u'x');
}

// The shape's box once the model is valid; otherwise the box stays as it was.
TEST(StockBox, ShapeBoxOnlyWithAValidModel) {
  STOCK_t stock{};
  stock.shape = GeomOfMeshes({MeshSoupOf({{POINT3_t{1, 2, 3}, POINT3_t{45, 0, 0}, POINT3_t{0, 30, -1}}})});
  BOX_t box{};
  BoxInitEmpty(&box);
  // A box of -7 to 7 tells replacing from merging: a merged box would keep minX and minZ at -7,
  // while the triangle alone gives 0 and -1.
  box.minX = box.minY = box.minZ = -7.0;
  box.maxX = box.maxY = box.maxZ = 7.0;
  const BOX_t before = box;
  EXPECT_EQ(StockGetBox(&stock, &box), 0);
  EXPECT_EQ(box.maxX, before.maxX);
  EXPECT_EQ(box.minZ, before.minZ);
  stock.modelValid = 1;
  EXPECT_EQ(StockGetBox(&stock, &box), 0);
  EXPECT_EQ(box.minX, 0.0);
  EXPECT_EQ(box.maxX, 45.0);
  EXPECT_EQ(box.maxY, 30.0);
  EXPECT_EQ(box.minZ, -1.0);
  // The result is 0 whether or not the box was written, so a caller has to preset the box to
  // notice the difference.
  EXPECT_EQ(StockGetBox(nullptr, &box), 0);
  EXPECT_EQ(box.maxX, 45.0);
  GeomFree(&stock.shape);
  EXPECT_EQ(StockGetBox(&stock, &box), 0);
  EXPECT_EQ(box.maxX, 45.0);
}

// ---- Cell size ---------------------------------------------------------------------

TEST(StockSimResolution, TheRuleOverSizesUnitsAndQualities) {
  // The larger of the X and Y sides picks a base cell, for metric 0.381, 0.635 or 1.27 as the side
  // grows, which is scaled by 3 / quality with quality held to 1..10. The number of cells along
  // that side is then held to 250..750. Worked: side 100 at quality 10 gives 0.381 * 3 / 10 =
  // 0.1143, so 100 / 0.1143 = 875 cells, too many, and the cell becomes 100 / 750 = 0.1333. In the
  // notes below c is 25.4 for metric and 1 otherwise, so 10 c is 254 or 10.
  struct Case {
    int32_t metric, quality;
    double sideX, sideY, cell;
  };
  const std::vector<Case> cases = {
      {1, 3, 100, 60, 0.381},            // 63.5 <= 100 < 254: the base cell, 262 cells
      {1, 10, 100, 60, 100.0 / 750},     // 0.1143 would give 875 cells
      {0, 1, 10, 4, 0.04},               // 10 in is not below 10 c: 0.025 * 3 = 0.075, 133 cells
      {1, 0, 100, 60, 100.0 / 250},      // quality 0 acts as 1: 1.143 gives 87 cells
      {1, -5, 100, 60, 100.0 / 250},
      {1, 1, 100, 60, 100.0 / 250},
      {1, 11, 100, 60, 100.0 / 750},     // 11 acts as 10
      {1, 3, 20, 300, 0.635},            // the larger side counts (300 < 508): 472 cells
      {1, 3, 600, 10, 1.27},             // beyond 20 c: 472 cells
      {0, 3, 0.5, 0.2, 0.5 / 250},       // 0.005 gives 100 cells
  };
  for (const Case& c : cases) {
    // X is centred on zero and Y starts at 1, so a side taken from the maximum instead of the
    // difference would be wrong: 100 wide runs from -50 to 50.
    const BOX_t box{-c.sideX / 2, 1, 0, c.sideX / 2, 1 + c.sideY, 5};
    double cell = 0;
    ASSERT_EQ(StockSimResolution(c.metric, c.quality, &box, &cell), 0);
    EXPECT_NEAR(cell, c.cell, 1e-12) << c.metric << " " << c.quality << " " << c.sideX << " x " << c.sideY;
  }
  const BOX_t box{};
  double cell = 0;
  EXPECT_EQ(StockSimResolution(1, 3, nullptr, &cell), -2);
  EXPECT_EQ(StockSimResolution(1, 3, &box, nullptr), -2);
}

// ---- Making, copying, freeing -------------------------------------------------------

namespace {

const BOX_t kPlateBox{0, 0, 0, 100, 50, 20};
// Margins widen X and Y on both sides but Z only at the top, so with the plate above they give
// -5..105, -5..55 and 0..22.
const POINT3_t kPlateMargins{5, 5, 2};

// A failed query is reported without stopping, because googletest's ASSERT macros need a function
// returning void; the caller then gets the zero box.
BOX_t ShapeBoxOf(const STOCK_t* stock) {
  BOX_t box{};
  EXPECT_EQ(GeomGetBox(stock->shape, &box), 0);
  return box;
}

// With tol 0 the comparison is exact. The text in what names the call, since a failure is reported
// at the line in here.
void ExpectBox(const BOX_t& actual, const BOX_t& expected, double tol, const char* what) {
  EXPECT_NEAR(actual.minX, expected.minX, tol) << what;
  EXPECT_NEAR(actual.minY, expected.minY, tol) << what;
  EXPECT_NEAR(actual.minZ, expected.minZ, tol) << what;
  EXPECT_NEAR(actual.maxX, expected.maxX, tol) << what;
  EXPECT_NEAR(actual.maxY, expected.maxY, tol) << what;
  EXPECT_NEAR(actual.maxZ, expected.maxZ, tol) << what;
}

// Makes a metric stock of the kinds that need neither shape, curves nor Z range. A failure is
// recorded and gives an empty holder, which a test can check before following it. The path
// defaults to an empty string because null is refused with -2.
StockPtr MakeStock(int32_t type, const BOX_t* box, const POINT3_t* margins, const double* offset,
                   const char16_t* path = u"") {
  STOCK_t* made = nullptr;
  EXPECT_EQ(StockCreate(1, type, box, margins, offset, nullptr, nullptr, nullptr, path, &made), 0);
  return StockPtr(made);
}

// The bar of the acceptance: diameter 40 by 60 with a step of diameter 30 by 15.
TRACE_t* BarProfile() {
  const POINT3_t origin{0, 0, 0}, u{1, 0, 0}, v{0, 1, 0};
  TRACE_t* profile = nullptr;
  EXPECT_EQ(StockMakeBarProfile(&origin, &u, &v, 15, 15, 20, 60, &profile), 0);
  return profile;
}

}  // namespace

// Types 1 and 2 build the same grown shape and differ in the box they store: the given 0..100 or
// the grown -5..105. Code that needs the real extent of a type 1 stock has to ask the shape, as
// stock->box lacks the margins.
TEST(StockCreate, BoxKindsWithMarginsAndTheOffsetKind) {
  const StockPtr one = MakeStock(STOCK_BOX, &kPlateBox, &kPlateMargins, nullptr);
  const StockPtr two = MakeStock(STOCK_BOX_GROWN_2, &kPlateBox, &kPlateMargins, nullptr);
  ASSERT_TRUE(one && two);
  const BOX_t grown{-5, -5, 0, 105, 55, 22};
  ExpectBox(one->box, kPlateBox, 0, "type 1 keeps the given box");
  ExpectBox(two->box, grown, 0, "type 2 grows it");
  ExpectBox(ShapeBoxOf(one.get()), grown, 1e-5, "type 1 shape");
  ExpectBox(ShapeBoxOf(two.get()), grown, 1e-5, "type 2 shape");
  for (const STOCK_t* stock : {one.get(), two.get()}) {
    EXPECT_EQ(stock->margins.z, 2.0);
    EXPECT_EQ(stock->modelValid, 1);
    EXPECT_NE(stock->snapshot, nullptr);
    EXPECT_NEAR(GeomVolume(stock->shape), 110.0 * 60 * 22, 1e-2);
  }
  EXPECT_NE(one->stamp, two->stamp);

  // The offset acts like a margin of 3, on both sides in X and Y and on top in Z, so the height 20
  // becomes 23. No shape is made, because the grid build takes the part itself.
  const double offset = 3;
  const StockPtr four = MakeStock(STOCK_PART_OFFSET, &kPlateBox, nullptr, &offset);
  ASSERT_TRUE(four);
  EXPECT_EQ(four->shape, nullptr);
  ExpectBox(four->box, BOX_t{-3, -3, 0, 103, 53, 23}, 0, "type 4");

  // A type without rules of its own is no error: the stock is made with no shape, a zero box and
  // the model marked valid. Later tests use type 99 in this way as the stock without a shape.
  const StockPtr other = MakeStock(42, nullptr, nullptr, nullptr);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->shape, nullptr);
  EXPECT_EQ(other->box.maxX, 0.0);
  EXPECT_EQ(other->modelValid, 1);
}

TEST(StockCreate, RefusedArgumentsLeaveOutAlone) {
  const double offset = 3;
  const double zRange[2] = {0, 10};
  // Has length in X alone. Zero margins keep it so, whereas kPlateMargins would give it 10 in Y
  // and 2 in Z.
  const BOX_t flat{0, 0, 0, 100, 0, 0};
  const POINT3_t none{0, 0, 0};
  // As long as the whole field, so one unit too many once the terminator is counted.
  const std::u16string tooLong(STOCK_PATH_SIZE, u'p');
  struct Case {
    int32_t type;
    const BOX_t* box;
    const POINT3_t* margins;
    const double* offset;
    const double* zRange;
    const char16_t* path;
    int32_t code;
  };
  // Missing curves give -9, the other missing or unusable arguments -2. Both extruded rows lack
  // curves yet differ in code, so the Z range is checked before the curves.
  const std::vector<Case> cases = {
      {STOCK_BOX, nullptr, &kPlateMargins, nullptr, nullptr, u"", -2},
      {STOCK_BOX_GROWN_3, &kPlateBox, nullptr, nullptr, nullptr, u"", -2},
      {STOCK_BOX, &flat, &none, nullptr, nullptr, u"", -2},  // no extent in Y
      {STOCK_PART_OFFSET, &kPlateBox, nullptr, nullptr, nullptr, u"", -2},
      {STOCK_PART_OFFSET, nullptr, nullptr, &offset, nullptr, u"", -2},
      {STOCK_EXTRUDED_CURVES, nullptr, nullptr, nullptr, zRange, u"", -9},
      {STOCK_EXTRUDED_CURVES, nullptr, nullptr, nullptr, nullptr, u"", -2},
      {STOCK_REVOLVED_11, nullptr, nullptr, nullptr, nullptr, u"", -9},
      {STOCK_BOX, &kPlateBox, &kPlateMargins, nullptr, nullptr, nullptr, -2},
      // A name cut to the field could be another file, which the stock would remove.
      {STOCK_BOX, &kPlateBox, &kPlateMargins, nullptr, nullptr, tooLong.c_str(), -2},
  };
  for (const Case& c : cases) {
    STOCK_t* untouched = reinterpret_cast<STOCK_t*>(0x10);
    EXPECT_EQ(StockCreate(1, c.type, c.box, c.margins, c.offset, nullptr, nullptr, c.zRange, c.path, &untouched),
              c.code)
        << c.type;
    EXPECT_EQ(untouched, reinterpret_cast<STOCK_t*>(0x10));
  }
}

// The shape belongs to StockCreate from the moment of the call. On success the stock holds that
// very pointer, not a copy; on failure it is already freed. The caller must not free it in either
// case.
TEST(StockCreate, TheShapeKindsTakeTheShapeAlsoWhenTheyFail) {
  AllocHookGuard guard;
  GEOM_t* shape = GeomOfMeshes({MeshSoupOf({{POINT3_t{1, 2, 3}, POINT3_t{45, 0, 0}, POINT3_t{0, 30, -1}}})});
  STOCK_t* stock = nullptr;
  ASSERT_EQ(StockCreate(0, STOCK_SHAPE_7, nullptr, nullptr, nullptr, shape, nullptr, nullptr, u"", &stock), 0);
  EXPECT_EQ(stock->shape, shape);
  EXPECT_EQ(stock->box.maxX, 45.0);
  StockFree(&stock);
  EXPECT_EQ(stock, nullptr);
  // Out of memory at the stock itself: the shape is freed with the failure (the
  // sanitizer's leak check sees it).
  shape = GeomOfMeshes({MeshSoupOf({{POINT3_t{1, 2, 3}, POINT3_t{45, 0, 0}, POINT3_t{0, 30, -1}}})});
  // Set after the triangle is built, so that the allocation that fails is inside StockCreate and
  // not in the fixture.
  AllocFailAt(1);
  EXPECT_EQ(StockCreate(0, STOCK_SHAPE_5, nullptr, nullptr, nullptr, shape, nullptr, nullptr, u"", &stock), -7);
  EXPECT_EQ(stock, nullptr);
}

TEST(StockCreate, OnlyTheStockMadeWithAPathRemovesItsFile) {
  ScratchDir dir;
  WriteBytes(dir.File("work.stk"), "work");
  const std::u16string path = dir.WideFile("work.stk");
  STOCK_t* stock = nullptr;
  ASSERT_EQ(StockCreate(1, STOCK_BOX, &kPlateBox, &kPlateMargins, nullptr, nullptr, nullptr, nullptr, path.c_str(),
                        &stock),
            0);
  EXPECT_EQ(std::u16string(stock->path), path);
  STOCK_t* copy = nullptr;
  ASSERT_EQ(StockCopy(stock, &copy), 0);
  EXPECT_EQ(std::u16string(copy->path), path);
  // The copy goes first on purpose: the file has to survive this and disappear with the original.
  // In the other order the file would be gone already and the copy's free would prove nothing.
  StockFree(&copy);
  EXPECT_TRUE(OnDisk(dir.File("work.stk"))) << "a copy carries the path without owning the file";
  StockFree(&stock);
  EXPECT_FALSE(OnDisk(dir.File("work.stk")));
  StockFree(&stock);  // null allowed
  StockFree(nullptr);
}

// The first argument is a switch: with 0 the file stays although it is named. An empty or null
// name is nothing to do. The result is 0 even when the removal fails, so the code does not tell
// the caller that a file remains.
TEST(StockDeleteFile, RemovesTheFileAndNeverTruncatesOneItCannotRemove) {
  ScratchDir dir;
  WriteBytes(dir.File("work.stk"), "keep me");
  EXPECT_EQ(StockDeleteFile(0, dir.WideFile("work.stk").c_str()), 0);
  EXPECT_EQ(StockDeleteFile(1, u""), 0);
  EXPECT_EQ(StockDeleteFile(1, nullptr), 0);
  EXPECT_EQ(ReadBytes(dir.File("work.stk")), "keep me");

  // A folder that takes no removal while the file stays writable: the file
  // stays as it was, not emptied.
  const std::string locked = dir.File("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0777), 0);
  WriteBytes(locked + "/work.stk", "keep me");
  ASSERT_EQ(chmod((locked + "/work.stk").c_str(), 0666), 0);
  // Deleting an entry needs write permission on its folder, not on the file. 0555 takes that away,
  // while the file's own 0666 would still let it be emptied, which is what must not happen.
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  const std::u16string lockedFile = dir.WideFile("locked/work.stk");
  // Root is not held back by permission bits and would delete the file, so the call runs without
  // privileges.
  EXPECT_EQ(RunUnprivileged([&] { return StockDeleteFile(1, lockedFile.c_str()); }), 0);
  EXPECT_EQ(ReadBytes(locked + "/work.stk"), "keep me");
  // Opened again so that the scratch folder can be cleared at the end.
  ASSERT_EQ(chmod(locked.c_str(), 0777), 0);

  EXPECT_EQ(StockDeleteFile(1, dir.WideFile("work.stk").c_str()), 0);
  EXPECT_FALSE(OnDisk(dir.File("work.stk")));
}

// A copy takes the settings and gets its own duplicates of shape and profile, but no simulation,
// offset grid or current snapshot, so it has to build its own before any grid work. Its stamp
// differs from the source's even though the geometry is equal.
TEST(StockCopy, SettingsShapeAndProfileButNoSimulationAndAFreshStamp) {
  StockPtr stock = MakeGridStock(5, 4, 1.0, [](int32_t i, int32_t j) { return i + j; });
  ASSERT_TRUE(stock);
  stock->quality = 7;
  stock->manualResolution = 1;
  stock->resolution = 0.25;
  stock->zBottom = -1;
  stock->zTop = 4;
  stock->profile = BarProfile();
  STOCK_t* copy = nullptr;
  ASSERT_EQ(StockCopy(stock.get(), &copy), 0);
  const StockPtr held(copy);
  EXPECT_EQ(copy->quality, 7);
  EXPECT_EQ(copy->manualResolution, 1);
  EXPECT_EQ(copy->resolution, 0.25);
  EXPECT_EQ(copy->zTop, 4.0);
  EXPECT_EQ(copy->cutSim, nullptr);
  EXPECT_EQ(copy->offsetGrid, nullptr);
  EXPECT_EQ(copy->currentSnapshot, nullptr);
  EXPECT_NE(copy->snapshot, nullptr);
  EXPECT_NE(copy->stamp, stock->stamp);
  EXPECT_EQ(copy->ownsPath, 0);
  EXPECT_EQ(TracePositions(copy->profile).size(), TracePositions(stock->profile).size());
  ASSERT_NE(copy->shape, nullptr);
  EXPECT_NE(copy->shape, stock->shape);
  EXPECT_NEAR(GeomVolume(copy->shape), GeomVolume(stock->shape), 1e-9);

  // A stock without shape still gives its copy a container.
  const StockPtr bare = MakeStock(99, nullptr, nullptr, nullptr);
  // Here source and copy differ: the source's shape is null, the copy's is an empty container. A
  // null test on shape therefore does not tell whether a stock has geometry.
  ASSERT_EQ(StockCopy(bare.get(), &copy), 0);
  EXPECT_NE(copy->shape, nullptr);
  EXPECT_EQ(GeomMeshCount(copy->shape), 0);
  StockFree(&copy);
  EXPECT_EQ(StockCopy(nullptr, &copy), -2);
  EXPECT_EQ(StockCopy(bare.get(), nullptr), -2);
}

// ---- Lathe profiles and revolved stocks ---------------------------------------------

TEST(StockMakeBarProfile, PlainBarAndStepInOrder) {
  // Origin x 10 plus length 60 puts the far end at 70, and the radius 20 runs along v. A step that
  // does not fit is dropped as a whole, not shortened. One that fits is cut at the origin's end:
  // its edge lies at 10 + 15 = 25 and drops from y 20 to y 15, which adds two points.
  struct Case {
    double stepRadius, stepLength;
    std::vector<POINT3_t> expected;
  };
  const POINT3_t o{10, 0, 0}, u{1, 0, 0}, v{0, 1, 0};
  const std::vector<Case> cases = {
      {25, 0, {{10, 0, 0}, {70, 0, 0}, {70, 20, 0}, {10, 20, 0}}},  // step radius beyond the radius: none
      {15, 70, {{10, 0, 0}, {70, 0, 0}, {70, 20, 0}, {10, 20, 0}}},  // step length beyond the length
      {15, 15, {{10, 0, 0}, {70, 0, 0}, {70, 20, 0}, {25, 20, 0}, {25, 15, 0}, {10, 15, 0}}},
  };
  for (const Case& c : cases) {
    TRACE_t* profile = nullptr;
    ASSERT_EQ(StockMakeBarProfile(&o, &u, &v, c.stepRadius, c.stepLength, 20, 60, &profile), 0);
    ExpectTracePositionsEqual(TracePositions(profile), c.expected);
    RingFree(&profile);
  }
  TRACE_t* profile = nullptr;
  EXPECT_EQ(StockMakeBarProfile(nullptr, &u, &v, 0, 0, 20, 60, &profile), -2);
  EXPECT_EQ(StockMakeBarProfile(&o, &u, &v, 0, 0, 20, 60, nullptr), -2);
}

TEST(StockRevolve, TheSteppedBarTurnsToItsVolume) {
  TRACE_t* bar = BarProfile();
  // The list is lent to StockCreate, not given away: it serves all four types and is freed after
  // the loop, and bar goes with it.
  TRACELISTNODE_t* curves = TraceListFromTraces({bar});
  for (const int32_t type : {STOCK_REVOLVED_9, STOCK_REVOLVED_10, STOCK_REVOLVED_11, STOCK_REVOLVED_12}) {
    STOCK_t* stock = nullptr;
    ASSERT_EQ(StockCreate(1, type, nullptr, nullptr, nullptr, nullptr, curves, nullptr, u"", &stock), 0);
    const StockPtr held(stock);
    ASSERT_NE(stock->profile, nullptr);
    EXPECT_EQ(StockTypeIsRevolved(type), 1);
    // Length 45 at radius 20 and 15 at radius 15 give pi * (18000 + 3375), about 67151. Inscribed
    // polygons cannot exceed this, so the upper check allows for rounding alone, while the lower
    // one also allows the chord loss.
    const double analytic = std::numbers::pi * (20.0 * 20 * 45 + 15.0 * 15 * 15);
    double chord = 0;
    (void)MathGetTolerance(TOL_CHORD, &chord);
    // Polygons inscribed at the chord tolerance lose at most the sagitta band
    // of every radius over its length.
    const double bound = 2 * std::numbers::pi * (20.0 * 45 + 15.0 * 15) * chord + 1e-6 * analytic;
    const double volume = GeomVolume(stock->shape);
    EXPECT_LE(volume, analytic + 1e-6 * analytic);
    EXPECT_GE(volume, analytic - bound) << "chord " << chord;
    ExpectBox(stock->box, BOX_t{0, -20, -20, 60, 20, 20}, 0.05, "revolved box");
    // The half-profile runs from the axis to the axis, in the half plane.
    const std::vector<POINT3_t> points = TracePositions(stock->profile);
    // BarProfile ends at (0, 15, 0), off the axis, so the stored profile cannot be the curve as
    // drawn. Its last point has to lie on the axis too, or the turned solid would be open at that
    // end.
    ASSERT_GE(points.size(), 4u);
    EXPECT_NEAR(points.front().y, 0, 1e-6);
    EXPECT_NEAR(points.back().y, 0, 1e-6);
    for (const POINT3_t& point : points) {
      EXPECT_GE(point.y, -1e-6);
      EXPECT_NEAR(point.z, 0, 1e-9);
    }
  }
  TraceListFree(&curves);
}

// Unlike StockCreate, whose marker survives at the end of this test, StockRevolveProfile sets both
// outputs to null when it refuses. No curve and two bars both give -63; a curve that does not lie
// in one plane gives -4.
TEST(StockRevolve, RefusedProfilesLeaveBothOutputsNull) {
  TRACE_t* profile = reinterpret_cast<TRACE_t*>(0x10);
  GEOM_t* shape = reinterpret_cast<GEOM_t*>(0x10);
  EXPECT_EQ(StockRevolveProfile(nullptr, &profile, &shape), -63);
  EXPECT_EQ(profile, nullptr);
  EXPECT_EQ(shape, nullptr);
  TRACELISTNODE_t* two = TraceListFromTraces({BarProfile(), BarProfile()});
  EXPECT_EQ(StockRevolveProfile(two, &profile, &shape), -63);
  TraceListFree(&two);
  // Three points lie in z 0 and the last at z 9, so no plane holds all four.
  TRACELISTNODE_t* skew = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {60, 0, 0}, {60, 20, 0}, {30, 20, 9}})});
  EXPECT_EQ(StockRevolveProfile(skew, &profile, &shape), -4);
  EXPECT_EQ(profile, nullptr);
  EXPECT_EQ(shape, nullptr);
  STOCK_t* stock = reinterpret_cast<STOCK_t*>(0x10);
  EXPECT_EQ(StockCreate(1, STOCK_REVOLVED_9, nullptr, nullptr, nullptr, nullptr, skew, nullptr, u"", &stock), -4);
  EXPECT_EQ(stock, reinterpret_cast<STOCK_t*>(0x10));
  TraceListFree(&skew);
}

// ---- Queries and moves ---------------------------------------------------------------

TEST(StockQueries, RadiusAndAxisExtentOfABar) {
  TRACELISTNODE_t* curves = TraceListFromTraces({BarProfile()});
  STOCK_t* made = nullptr;
  ASSERT_EQ(StockCreate(1, STOCK_REVOLVED_9, nullptr, nullptr, nullptr, nullptr, curves, nullptr, u"", &made), 0);
  TraceListFree(&curves);
  const StockPtr bar(made);
  // The direction has length 2 to show that it need not be a unit vector: the radius still comes
  // out as a true distance of 20, while the axis extent is counted in multiples of the direction.
  const POINT3_t origin{0, 0, 0}, axis{2, 0, 0};
  double radius = 5;
  ASSERT_EQ(StockGetRadius(bar.get(), &origin, &axis, 0, &radius), 0);
  EXPECT_NEAR(radius, 20, 1e-4);
  double minPar = 0, maxPar = 0;
  // Input and output at once: 30 is above the bar's 20 and has to stay. The caller must therefore
  // set it before the call.
  radius = 30;  // raised only
  ASSERT_EQ(StockGetAxisExtent(bar.get(), &origin, &axis, &radius, &minPar, &maxPar), 0);
  EXPECT_EQ(radius, 30);
  EXPECT_NEAR(minPar, 0, 1e-5);
  EXPECT_NEAR(maxPar, 30, 1e-5);  // 60 in lengths of the direction (2, 0, 0)

  const double offset = 2.5;
  const StockPtr four = MakeStock(STOCK_PART_OFFSET, &kPlateBox, nullptr, &offset);
  // There is no shape to measure here, so the offset is added to the radius passed in: 10 + 2.5 =
  // 12.5.
  ASSERT_EQ(StockGetRadius(four.get(), &origin, &axis, 10, &radius), 0);
  EXPECT_EQ(radius, 12.5);
  ASSERT_EQ(StockGetAxisExtent(four.get(), &origin, &axis, &radius, &minPar, &maxPar), 0);
  // The range comes back empty, with its minimum above its maximum, and the code is still 0.
  // Compare the two before using them.
  EXPECT_EQ(minPar, DBL_MAX);
  EXPECT_EQ(maxPar, -DBL_MAX);
  const StockPtr bare = MakeStock(99, nullptr, nullptr, nullptr);
  // With neither shape nor offset the query is refused, and the radius is set to 0 instead of
  // being left as it was.
  EXPECT_EQ(StockGetRadius(bare.get(), &origin, &axis, 10, &radius), -2);
  EXPECT_EQ(radius, 0);
  EXPECT_EQ(StockIsModelValid(nullptr), 0);
  EXPECT_EQ(StockIsModelValid(bare.get()), 1);
  EXPECT_EQ(StockTypeIsRevolved(8), 0);
  EXPECT_EQ(StockTypeIsRevolved(13), 0);
}

// Shape and box are kept in world coordinates, the grid in the simulation's frame, so one
// displacement is applied in two forms: as it is to the first two, and as dot products with the
// frame's axes to the grid. Here (3, 1, 0.5) is 1 along X, -3 along Y and 0.5 along Z, so heights
// of 2 become 2.5.
TEST(StockTranslate, TheSimulationGetsTheDisplacementAlongItsFrameAxes) {
  StockPtr stock = MakeGridStock(5, 4, 1.0, [](int32_t, int32_t) { return 2.0; });
  ASSERT_TRUE(stock);
  // The simulation frame turned a quarter about Z and placed away from the
  // origin: a displacement is turned, never shifted by the origin.
  stock->cutSim->frame = FRAME_t{{100, 50, 7}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  const BOX_t before = stock->box;
  const int32_t stamp = stock->stamp;
  const POINT3_t v{3, 1, 0.5};
  StockTranslate(nullptr, stock.get(), &v);
  const GBUFF_t* grid = stock->cutSim->grid;
  EXPECT_NEAR(grid->xmin, 1.0, 1e-12);   // v . X = 1
  EXPECT_NEAR(grid->ymin, -3.0, 1e-12);  // v . Y = -3
  EXPECT_NEAR(grid->z[0], 2.5, 1e-6);
  EXPECT_EQ(stock->box.minX, before.minX + 3);
  EXPECT_EQ(stock->box.maxZ, before.maxZ + 0.5);
  EXPECT_NE(stock->stamp, stamp);
  EXPECT_NEAR(ShapeBoxOf(stock.get()).minX, before.minX + 3, 1e-5);

  // The shape-only move leaves the simulation and the stamp.
  const int32_t moved = stock->stamp;
  // After this call shape and grid lie apart by v, and the unchanged stamp gives no sign of it, so
  // moving the simulation is left to the caller.
  StockTranslateShape(nullptr, stock.get(), &v);
  EXPECT_NEAR(grid->xmin, 1.0, 1e-12);
  EXPECT_EQ(stock->stamp, moved);
  EXPECT_EQ(stock->box.minX, before.minX + 6);
  // These calls return nothing; the check is that a missing stock or vector is survived.
  StockTranslate(nullptr, nullptr, &v);
  StockTranslate(nullptr, stock.get(), nullptr);
}

TEST(StockTransform, IntoAFrameAndBack) {
  TRACELISTNODE_t* curves = TraceListFromTraces({BarProfile()});
  STOCK_t* made = nullptr;
  ASSERT_EQ(StockCreate(1, STOCK_REVOLVED_10, nullptr, nullptr, nullptr, nullptr, curves, nullptr, u"", &made), 0);
  TraceListFree(&curves);
  const StockPtr bar(made);
  // Frame X is world Y and frame Y is world -X, with the origin at x 10. The bar's end at x 60
  // becomes local y = -(60 - 10) = -50, the 10 - maxX checked below. The argument 0 goes into the
  // frame and 1 goes back.
  const FRAME_t frame{{10, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  const BOX_t world = bar->box;
  const std::vector<POINT3_t> profile = TracePositions(bar->profile);
  StockTransform(0, bar.get(), &frame);
  EXPECT_NEAR(bar->box.minY, 10 - world.maxX, 1e-4);  // world x runs along local -y
  StockTransform(1, bar.get(), &frame);
  ExpectBox(bar->box, world, 1e-4, "back in the world");
  ExpectTracePositionsEqual(TracePositions(bar->profile), profile, 1e-9);
}

// ---- Simulation model ---------------------------------------------------------------------

TEST(StockBuildSimModel, BoxStockAtQualityThreeAndTen) {
  const StockPtr stock = MakeStock(STOCK_BOX, &kPlateBox, &kPlateMargins, nullptr);
  // A value set on the machine running the test would cap the cell, so the variable is removed for
  // this scope.
  ScopedEnv unset("TMILL_VOXEL_RESOLUTION", nullptr);
  for (const int32_t quality : {3, 10}) {
    GBUFF_t* grid = nullptr;
    const int32_t stamp = stock->stamp;
    ASSERT_EQ(StockBuildSimModel(nullptr, 1, 0, quality, 0.5, nullptr, stock.get(), &grid), 0);
    GBuffHolder held(grid);
    EXPECT_EQ(stock->quality, quality);
    EXPECT_EQ(stock->manualResolution, 0);
    EXPECT_EQ(stock->resolution, 0.5);  // stored as passed, also when not used
    EXPECT_NE(stock->stamp, stamp);
    // 110 / 0.381 is 289 cells, within 250 to 750, so quality 3 keeps its base cell. Quality 10
    // asks for 0.1143, which would be 962 cells, and is held to 750.
    const double cell = quality == 3 ? 0.381 : 110.0 / 750;  // the shape's box is 110 wide
    EXPECT_NEAR(grid->cell, cell, 1e-9);
    ASSERT_NE(grid->flags, nullptr);
    EXPECT_LE(grid->xmin, -5 + 1e-9);
    EXPECT_GE(grid->xmax, 105 - 1e-9);
    // The middle node is well away from the walls, so its height is the plate's top: 20 plus the
    // margin 2.
    const int32_t mid = static_cast<int32_t>(GBuffIndex(grid, grid->nx / 2, grid->ny / 2));
    EXPECT_NEAR(grid->z[mid], 22, 1e-4);
  }
  // A manual cell is used as given.
  GBUFF_t* grid = nullptr;
  // The switch is stored as 0 or 1, so the 7 passed here comes back as 1.
  ASSERT_EQ(StockBuildSimModel(nullptr, 1, 7, 3, 0.5, nullptr, stock.get(), &grid), 0);
  EXPECT_EQ(stock->manualResolution, 1);
  EXPECT_NEAR(grid->cell, 0.5, 1e-12);
  GBuffFree(&grid);
}

// The variable can lower the computed cell but not raise it: the smaller of the rule's 0.381 and
// the value's magnitude is used, with 1e-6 as the least magnitude. At that floor a shape of 110 by
// 60 would need about 1.1e8 by 6e7 nodes, so the build fails with -7 and leaves the output alone.
TEST(StockBuildSimModel, TheEnvironmentCapAndTheNodeLimit) {
  const StockPtr stock = MakeStock(STOCK_BOX, &kPlateBox, &kPlateMargins, nullptr);
  struct Case {
    const char* value;
    int32_t code;
    double cell;  // when built
  };
  const std::vector<Case> cases = {
      {"-0.2", 0, 0.2},     // its absolute value caps the cell
      {"5", 0, 0.381},      // a cap above the cell leaves it
      {"", 0, 0.381},       // set but empty: ignored
      {"0", -7, 0},         // the floor 1e-6 asks for far too many nodes
      {"coarse", -7, 0},    // text reads as 0
      {"0,5", -7, 0},       // the C locale's point, never a comma
  };
  for (const Case& c : cases) {
    ScopedEnv env("TMILL_VOXEL_RESOLUTION", c.value);
    GBUFF_t* grid = reinterpret_cast<GBUFF_t*>(0x10);
    EXPECT_EQ(StockBuildSimModel(nullptr, 1, 0, 3, 0, nullptr, stock.get(), &grid), c.code) << c.value;
    if (c.code == 0) {
      EXPECT_NEAR(grid->cell, c.cell, 1e-12) << c.value;
      GBuffFree(&grid);
    } else {
      EXPECT_EQ(grid, reinterpret_cast<GBUFF_t*>(0x10));
    }
  }
  // A manual cell too fine for memory fails the same way.
  ScopedEnv unset("TMILL_VOXEL_RESOLUTION", nullptr);
  GBUFF_t* grid = nullptr;
  // 110 / 1e-4 by 60 / 1e-4 is 1.1 million by 0.6 million, some 6.6e11 nodes. NaN counts as a bad
  // argument instead, hence -2.
  EXPECT_EQ(StockBuildSimModel(nullptr, 1, 1, 3, 1e-4, nullptr, stock.get(), &grid), -7);
  EXPECT_EQ(StockBuildSimModel(nullptr, 1, 1, 3, std::nan(""), nullptr, stock.get(), &grid), -2);
  EXPECT_EQ(grid, nullptr);
}

TEST(StockBuildSimModel, OffsetStockNeedsAFiniteOffsetAndIgnoresTheCap) {
  GEOM_t* part = GeomOfMeshes({MeshSoupOf({{POINT3_t{0, 0, 5}, POINT3_t{40, 0, 5}, POINT3_t{0, 30, 5}},
                                           {POINT3_t{40, 0, 5}, POINT3_t{40, 30, 5}, POINT3_t{0, 30, 5}}})});
  const GeomPtr held(part);
  const BOX_t partBox{0, 0, 0, 40, 30, 5};
  // With this value the box stock above fails with -7. The last build here must succeed all the
  // same, which shows that the cap does not reach the offset kind.
  ScopedEnv env("TMILL_VOXEL_RESOLUTION", "0");
  for (const double offset : {0.0, std::nan(""), static_cast<double>(INFINITY)}) {
    // Creation accepts these offsets, as MakeStock expects 0; the refusal comes at the build.
    const StockPtr stock = MakeStock(STOCK_PART_OFFSET, &partBox, nullptr, &offset);
    GBUFF_t* grid = nullptr;
    EXPECT_EQ(StockBuildSimModel(nullptr, 1, 0, 3, 0, part, stock.get(), &grid), -2) << offset;
    EXPECT_EQ(grid, nullptr);
  }
  const double offset = 2;
  const StockPtr stock = MakeStock(STOCK_PART_OFFSET, &partBox, nullptr, &offset);
  GBUFF_t* grid = nullptr;
  // The part is lent: it serves several builds and is freed by its holder. The stock has no shape
  // of its own, so the surface is the part's raised by the offset, 5 + 2 = 7 in the middle.
  ASSERT_EQ(StockBuildSimModel(nullptr, 1, 0, 3, 0, part, stock.get(), &grid), 0);
  EXPECT_NEAR(grid->cell, 44.0 / 250, 1e-9);  // the stock box: 44 wide
  const int32_t mid = static_cast<int32_t>(GBuffIndex(grid, grid->nx / 2, grid->ny / 2));
  EXPECT_NEAR(grid->z[mid], 7, 0.05);
  ASSERT_NE(grid->flags, nullptr);
  GBuffFree(&grid);
}

TEST(StockBuildSimModel, AFrameIsUsedForTheBuildAndUndoneAfter) {
  const StockPtr stock = MakeStock(STOCK_BOX, &kPlateBox, &kPlateMargins, nullptr);
  ScopedEnv unset("TMILL_VOXEL_RESOLUTION", nullptr);
  const FRAME_t frame{{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  GBUFF_t* grid = nullptr;
  ASSERT_EQ(StockBuildSimModel(&frame, 1, 0, 3, 0, nullptr, stock.get(), &grid), 0);
  // 60 is the plate's 50 plus two margins of 5, and the tolerance of 1 leaves room for border
  // cells. Without the turn the span would be near 110.
  EXPECT_NEAR(grid->xmax - grid->xmin, 60, 1);  // the plate's Y runs along local X
  GBuffFree(&grid);
  // The stock outlives the build, so a shape left in the frame would spoil the next one. The
  // tolerance covers the rounding of turning there and back.
  ExpectBox(ShapeBoxOf(stock.get()), BOX_t{-5, -5, 0, 105, 55, 22}, 1e-4, "shape back in the world");
}

// ---- Height-map file ----------------------------------------------------------------------

namespace {

// Gives multiples of 0.25, which a float holds exactly at these sizes, so heights can be compared
// with == after a trip through a file. The slopes in i and j differ, so swapped indices show.
double Ramp(int32_t i, int32_t j) { return 0.25 * i - 0.5 * j + 3; }

std::vector<float> Heights(const GBUFF_t* grid) {
  return std::vector<float>(grid->z, grid->z + static_cast<size_t>(grid->nx) * grid->ny);
}

// Bytes of the file a grid should give, from the layout table.
std::string ExpectedFile(const GBUFF_t* grid) {
  // The blocks follow one another and are not mixed per node: stamp, n heights, n flags, a display
  // mark, then optionally two blocks of 12 floats per node, two doubles and a stamp. For n = 8000
  // that is 4 + 32000 + 32000 + 4 = 64008 bytes, and the display part adds 2 * 384000 + 20, giving
  // 832028. Neither nx nor ny is among them.
  std::string bytes;
  const int64_t n = static_cast<int64_t>(grid->nx) * grid->ny;
  PutInt32(bytes, static_cast<int32_t>(grid->stamp));
  for (int64_t k = 0; k < n; ++k) PutFloat(bytes, grid->z[k]);
  for (int64_t k = 0; k < n; ++k) PutInt32(bytes, grid->flags[k]);
  const auto* display = static_cast<const GBUFFTRIDISPLAY_t*>(grid->displayData);
  PutInt32(bytes, display != nullptr ? 1 : 0);
  if (display != nullptr) {
    for (int64_t k = 0; k < 12 * n; ++k) PutFloat(bytes, display->top[k]);
    for (int64_t k = 0; k < 12 * n; ++k) PutFloat(bytes, display->floor[k]);
    PutDouble(bytes, display->zmin);
    PutDouble(bytes, display->zmax);
    PutInt32(bytes, static_cast<int32_t>(display->stamp));
  }
  return bytes;
}

}  // namespace

TEST(StockHeightMap, FileSizesAndBytesOfA100By80Grid) {
  ScratchDir dir;
  for (const bool display : {false, true}) {
    const StockPtr stock = MakeGridStock(100, 80, 0.5, Ramp, display);
    ASSERT_TRUE(stock);
    const std::string name = display ? "with.map" : "without.map";
    ASSERT_EQ(StockWriteHeightMap(stock.get(), dir.WideFile(name).c_str()), 0);
    const std::string bytes = ReadBytes(dir.File(name));
    // Literal sizes next to the byte comparison catch a layout mistake that the writer and
    // ExpectedFile might share.
    EXPECT_EQ(bytes.size(), display ? 832028u : 64008u);
    EXPECT_EQ(bytes, ExpectedFile(stock->cutSim->grid)) << name;
  }
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(system(("test $(ls " + dir.Path() + " | wc -l) -eq 2").c_str()), 0);
}

TEST(StockHeightMap, WriteAndReadBackIntoAnotherState) {
  ScratchDir dir;
  const StockPtr stock = MakeGridStock(9, 6, 1.0, Ramp, true);
  const std::u16string name = dir.WideFile("state.map");
  ASSERT_EQ(StockWriteHeightMap(stock.get(), name.c_str()), 0);
  GBUFF_t* grid = stock->cutSim->grid;
  const std::vector<float> saved = Heights(grid);
  auto* display = static_cast<GBUFFTRIDISPLAY_t*>(grid->displayData);
  const float top7 = display->top[7];
  // Heights, flags, stamp and display data are all changed, so that the read has something to
  // restore in each. grid and display are used again afterwards, so the read has to work on the
  // present objects.
  grid->z[3] = -50;
  grid->flags[4] = 0;
  grid->stamp = 1;
  display->top[7] = 0;
  display->zmax = 0;
  ASSERT_EQ(StockReadHeightMap(stock.get(), name.c_str()), 0);
  EXPECT_EQ(Heights(grid), saved);
  EXPECT_EQ(grid->flags[4], 28);  // node (0, 4)
  EXPECT_EQ(grid->stamp, 77u);
  EXPECT_EQ(display->top[7], top7);
  EXPECT_EQ(display->zmax, 9.5);
  EXPECT_EQ(display->stamp, 78u);

  // Into a grid without display data: heights and flags only, and success.
  (void)GBuffTriFreeDisplayData(grid);
  // display was freed with the call above and must not be followed from here on.
  grid->z[0] = 99;
  ASSERT_EQ(StockReadHeightMap(stock.get(), name.c_str()), 0);
  EXPECT_EQ(grid->z[0], saved[0]);
  EXPECT_EQ(grid->displayData, nullptr);

  // The stream variants: stamp, heights and flags at the stream's position.
  FILE* stream = std::tmpfile();
  ASSERT_EQ(std::fputs("head", stream) >= 0, true);
  ASSERT_EQ(StockWriteHeightMapStream(stock.get(), stream), 0);
  // 4 bytes of "head", 4 of stamp and 8 for each of the 54 nodes, 440 in all. The stream variant
  // writes no display mark, which would make it 444.
  EXPECT_EQ(std::ftell(stream), 4 + 4 + 8 * 54);
  grid->z[5] = 1000;
  // C requires a repositioning between writing to a stream and reading from it; 4 lands behind
  // "head", where the write began.
  ASSERT_EQ(std::fseek(stream, 4, SEEK_SET), 0);
  ASSERT_EQ(StockReadHeightMapStream(stock.get(), stream), 0);
  EXPECT_EQ(Heights(grid), saved);
  std::fclose(stream);
  EXPECT_EQ(StockWriteHeightMapStream(stock.get(), nullptr), -2);
  // A null stock is nothing to do and is tested before the stream, so two nulls give 0 while a
  // missing stream alone gives -2.
  EXPECT_EQ(StockWriteHeightMapStream(nullptr, nullptr), 0);
}

TEST(StockHeightMap, AFailedReadLeavesTheGridAsItWas) {
  ScratchDir dir;
  const StockPtr stock = MakeGridStock(10, 8, 1.0, Ramp, true);
  const std::u16string name = dir.WideFile("state.map");
  ASSERT_EQ(StockWriteHeightMap(stock.get(), name.c_str()), 0);
  const std::string whole = ReadBytes(dir.File("state.map"));
  // Heights of 40 and more lie clear of the ramp's values, so even a partial overwrite from the
  // file shows.
  const StockPtr other = MakeGridStock(10, 8, 1.0, [](int32_t i, int32_t) { return 40.0 + i; }, true);
  GBUFF_t* grid = other->cutSim->grid;
  grid->stamp = 5;
  const std::vector<float> before = Heights(grid);
  const std::vector<int32_t> flags(grid->flags, grid->flags + 80);
  const float top = static_cast<GBUFFTRIDISPLAY_t*>(grid->displayData)->top[100];
  // Cut in the heights, in the flags, before hasDisplay, in the display data.
  for (const size_t length : {size_t{0}, size_t{3}, size_t{200}, size_t{4 + 4 * 80 + 10}, size_t{4 + 8 * 80},
                              size_t{8 + 8 * 80 + 100}, whole.size() - 1}) {
    // With 80 nodes the heights end at byte 324, the flags at 644 and the display mark at 648. So
    // 200 cuts the heights, 334 the flags, 644 loses the mark and 748 breaks off in the display
    // data, while the last length lacks one byte of 8348.
    WriteBytes(dir.File("cut.map"), whole.substr(0, length));
    EXPECT_EQ(StockReadHeightMap(other.get(), dir.WideFile("cut.map").c_str()), -18) << length;
    EXPECT_EQ(Heights(grid), before) << length;
    EXPECT_EQ(std::vector<int32_t>(grid->flags, grid->flags + 80), flags) << length;
    // The display data is a view of the grid: a cut in it may leave it
    // changed, but then marked for recomputing.
    auto* display = static_cast<GBUFFTRIDISPLAY_t*>(grid->displayData);
    EXPECT_TRUE(display->top[100] == top || display->valid == 0) << length;
    // Set back so that the next length is judged by its own effect.
    display->valid = 1;
    EXPECT_EQ(grid->stamp, 5u);
  }
  EXPECT_EQ(StockReadHeightMap(other.get(), dir.WideFile("missing.map").c_str()), -2);
  EXPECT_EQ(StockReadHeightMap(nullptr, name.c_str()), 0);
  STOCK_t bare{};
  EXPECT_EQ(StockReadHeightMap(&bare, name.c_str()), -2);
  EXPECT_EQ(StockWriteHeightMap(&bare, name.c_str()), -2);
  EXPECT_EQ(StockWriteHeightMap(nullptr, name.c_str()), 0);
}

// The file carries no node counts, so its length decides. A 5 by 4 grid needs 4 + 8 * 20 + 4 = 168
// bytes and a 12 by 10 one 968. The small grid is filled from the front of the large file with
// values laid out for another ny, so matching file and grid is up to the caller.
TEST(StockHeightMap, AFileOfAnotherGridReadsWhenLongEnough) {
  ScratchDir dir;
  const StockPtr large = MakeGridStock(12, 10, 1.0, Ramp);
  const StockPtr small = MakeGridStock(5, 4, 1.0, [](int32_t, int32_t) { return 0.0; });
  ASSERT_EQ(StockWriteHeightMap(large.get(), dir.WideFile("large.map").c_str()), 0);
  ASSERT_EQ(StockWriteHeightMap(small.get(), dir.WideFile("small.map").c_str()), 0);
  EXPECT_EQ(StockReadHeightMap(small.get(), dir.WideFile("large.map").c_str()), 0);
  EXPECT_EQ(small->cutSim->grid->z[1], static_cast<float>(Ramp(0, 1)));
  EXPECT_EQ(StockReadHeightMap(large.get(), dir.WideFile("small.map").c_str()), -18);
}

TEST(StockHeightMap, AFailedWriteLeavesNoPartialFileUnderTheName) {
  ScratchDir dir;
  const StockPtr stock = MakeGridStock(100, 80, 0.5, Ramp, true);
  EXPECT_EQ(StockWriteHeightMap(stock.get(), dir.WideFile("missing/state.map").c_str()), -17);
  WriteBytes(dir.File("state.map"), "the state saved before");
  // A file size limit makes the writes fail part of the way.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the size limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error that the function can handle.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = old;
  // Far below the 832028 bytes this grid needs, so the writing starts well and then breaks off.
  // Lowering the soft limit alone lets the test raise it again without privileges.
  low.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  const int32_t result = StockWriteHeightMap(stock.get(), dir.WideFile("state.map").c_str());
  // Limit and signal are put back before the result is checked, so the test's own output and the
  // tests after it are not held to them.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(result, -17);
  // The old content can survive only if the new state is written elsewhere and takes the name once
  // it is complete.
  EXPECT_EQ(ReadBytes(dir.File("state.map")), "the state saved before");
  EXPECT_EQ(system(("test $(ls " + dir.Path() + " | wc -l) -eq 1").c_str()), 0) << "no temporary file stays";
}

// ---- Snapshots of the simulation -------------------------------------------------------------

TEST(StockSnapshot, StaleUnlessTheFileExistsAndTheStampsAgree) {
  ScratchDir dir;
  const StockPtr stock = MakeGridStock(6, 5, 1.0, Ramp);
  CUTSIMSNAPSHOT_t* snapshot = stock->snapshot;
  EXPECT_EQ(StockSnapshotIsStale(nullptr), 1);
  EXPECT_EQ(StockSnapshotIsStale(snapshot), 1);
  ASSERT_EQ(CutSimSaveSnapshot(stock.get(), dir.WideFile("own.map").c_str(), snapshot), 0);
  EXPECT_EQ(StockSnapshotIsStale(snapshot), 0);
  EXPECT_EQ(snapshot->stamp, stock->cutSim->stamp);
  ASSERT_EQ(CutSimTouch(stock->cutSim), 0);
  EXPECT_EQ(StockSnapshotIsStale(snapshot), 1);
  // Makes the stamps agree by hand, which leaves the missing file as the sole reason further down.
  snapshot->stamp = stock->cutSim->stamp;
  EXPECT_EQ(StockSnapshotIsStale(snapshot), 0);
  ASSERT_EQ(unlink(dir.File("own.map").c_str()), 0);
  EXPECT_EQ(StockSnapshotIsStale(snapshot), 1) << "the stamps agree but the file is gone";
}

TEST(StockCreateFromSnapshot, AnEngineZeroSnapshotStockSpansTheSimulatedBox) {
  ScratchDir dir;
  const StockPtr stock = MakeStock(STOCK_BOX, &kPlateBox, &kPlateMargins, nullptr, dir.WideFile("work").c_str());
  ScopedEnv unset("TMILL_VOXEL_RESOLUTION", nullptr);
  // Creating the simulation also saves its first state as the stock's own snapshot, which the
  // restore below relies on.
  ASSERT_EQ(CutSimCreate(nullptr, CUTSIM_ENGINE_GRID, 0, nullptr, 0, 1, 0, 0, dir.WideFile("start.map").c_str(),
                         nullptr, stock.get()),
            0);
  ASSERT_EQ(stock->currentSnapshot, stock->snapshot);
  BOX_t simulated{};
  ASSERT_EQ(CutSimGetBounds(stock->cutSim, &simulated), 0);
  // A second state saved aside, then the current one changed.
  StockSnapshotPtr aside;
  ASSERT_EQ(StockSnapshotCreate(OwnedOut(aside)), 0);
  ASSERT_EQ(CutSimSaveSnapshot(stock.get(), dir.WideFile("aside.map").c_str(), aside.get()), 0);
  ASSERT_EQ(CutSimRestoreSnapshot(stock->snapshot, stock.get()), 0);
  // The live grid now differs from both saved states, so the new stock has to come from aside, and
  // the call has to put this stock back afterwards.
  stock->cutSim->grid->z[0] = -3;

  STOCK_t* made = nullptr;
  ASSERT_EQ(StockCreateFromSnapshot(3, dir.WideFile("sim.stl").c_str(), stock.get(), aside.get(), &made), 0);
  const StockPtr fromSnapshot(made);
  EXPECT_EQ(made->type, STOCK_SHAPE_5);
  EXPECT_EQ(made->metric, 1);
  EXPECT_EQ(std::u16string(made->path), dir.WideFile("work"));
  // The path is carried over without ownership, as with a copy: freeing the new stock must not
  // delete the file of that name.
  EXPECT_EQ(made->ownsPath, 0);
  const BOX_t box = ShapeBoxOf(made);
  // Within the grid's border cells, which stand at the floor and give no facet.
  const double border = 2.5 * stock->cutSim->grid->cell;
  EXPECT_NEAR(box.minX, simulated.minX, border);
  EXPECT_NEAR(box.minY, simulated.minY, border);
  EXPECT_NEAR(box.maxX, simulated.maxX, border);
  EXPECT_NEAR(box.maxY, simulated.maxY, border);
  EXPECT_NEAR(box.maxZ, 22, 1e-3);
  // The stock is back at its own snapshot.
  EXPECT_EQ(stock->currentSnapshot, stock->snapshot);

  STOCK_t* untouched = reinterpret_cast<STOCK_t*>(0x10);
  EXPECT_EQ(StockCreateFromSnapshot(3, dir.WideFile("x.stl").c_str(), stock.get(), nullptr, &untouched), -2);
  StockSnapshotPtr unnamed;
  ASSERT_EQ(StockSnapshotCreate(OwnedOut(unnamed)), 0);
  EXPECT_EQ(StockCreateFromSnapshot(3, dir.WideFile("x.stl").c_str(), stock.get(), unnamed.get(), &untouched), -1);
  EXPECT_EQ(untouched, reinterpret_cast<STOCK_t*>(0x10));
  TRACELISTNODE_t* loops = reinterpret_cast<TRACELISTNODE_t*>(0x10);
  const POINT3_t point{0, 0, 5}, normal{0, 0, 1};
  // The section returns 0 and still writes null over the marker, so a 0 does not promise loops to
  // follow.
  EXPECT_EQ(StockSectionAtSnapshot(&point, &normal, stock.get(), aside.get(), &loops), 0);
  EXPECT_EQ(loops, nullptr);
  EXPECT_EQ(stock->currentSnapshot, stock->snapshot);
}

// ---- Extruded stocks --------------------------------------------------------------------

namespace {

// The first point is repeated at the end to close the loop. Reversing keeps start and end in place
// and changes the direction alone.
TRACE_t* Rectangle(double x0, double y0, double x1, double y1, double z, bool clockwise = false) {
  std::vector<POINT3_t> points = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}};
  if (clockwise) std::reverse(points.begin(), points.end());
  return TraceFromPoints(points);
}

}  // namespace

TEST(StockExtruded, MaterialInsideHolesIsKeptAtEveryDepth) {
  // Loops count by nesting depth: the outermost adds, the next subtracts, and so on inwards. The
  // row with five loops gives 6000 - 4000 + 2400 - 1200 + 200 = 3400, and at height 20 a volume of
  // 68000.
  struct Case {
    const char* name;
    std::vector<std::array<double, 4>> loops;
    double area;
  };
  const std::vector<Case> cases = {
      {"plate", {{0, 0, 100, 60}}, 6000},
      {"plate with a hole", {{0, 0, 100, 60}, {30, 15, 70, 45}}, 6000 - 1200},
      {"hole holding an island", {{0, 0, 100, 60}, {30, 15, 70, 45}, {40, 25, 60, 35}}, 6000 - 1200 + 200},
      {"island with a hole holding an island",
       {{0, 0, 100, 60}, {10, 5, 90, 55}, {20, 10, 80, 50}, {30, 15, 70, 45}, {40, 25, 60, 35}},
       6000 - 4000 + 2400 - 1200 + 200},
      {"two plates", {{0, 0, 10, 10}, {20, 0, 30, 10}}, 200},
  };
  const double zRange[2] = {-5, 15};
  for (const Case& c : cases) {
    std::vector<TRACE_t*> traces;
    bool clockwise = false;
    for (const auto& loop : c.loops) {
      // Orientations mixed on purpose, and curves drawn at another height.
      traces.push_back(Rectangle(loop[0], loop[1], loop[2], loop[3], 3, clockwise));
      // In the nested rows the alternating direction happens to match solid and hole. In "two
      // plates" the second loop is clockwise and still solid, so depth has to decide and not
      // direction.
      clockwise = !clockwise;
    }
    TRACELISTNODE_t* curves = TraceListFromTraces(traces);
    STOCK_t* made = nullptr;
    ASSERT_EQ(StockCreate(1, STOCK_EXTRUDED_CURVES, nullptr, nullptr, nullptr, nullptr, curves, zRange, u"", &made),
              0)
        << c.name;
    TraceListFree(&curves);
    const StockPtr stock(made);
    // The height is 15 - (-5) = 20, regardless of the z 3 at which the curves were drawn. fabs
    // keeps the sign, which depends on the facets' direction, out of the check.
    EXPECT_NEAR(std::fabs(GeomVolume(stock->shape)), c.area * 20, 1e-3 * c.area) << c.name;
    EXPECT_EQ(stock->zBottom, -5.0);
    EXPECT_EQ(stock->zTop, 15.0);
    ExpectBox(stock->box, ShapeBoxOf(stock.get()), 0, c.name);
    EXPECT_NEAR(stock->box.minZ, -5, 1e-6) << c.name;
    EXPECT_NEAR(stock->box.maxZ, 15, 1e-6) << c.name;
  }
}

TEST(StockExtruded, CurvesOutsideAPlanePerpendicularToZ) {
  const double zRange[2] = {0, 10};
  // Bottom equals top, which leaves a solid without height.
  const double flat[2] = {4, 4};
  struct Case {
    const char* name;
    TRACE_t* trace;
    const double* range;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"vertical plane", TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}, {0, 0, 0}}), zRange, -1},
      {"tilted plane", TraceFromPoints({{0, 0, 0}, {10, 0, 1}, {10, 10, 1}, {0, 10, 0}, {0, 0, 0}}), zRange, -1},
      {"a single line", TraceFromPoints({{0, 0, 0}, {10, 0, 0}}), zRange, -1},
      {"zero Z range", Rectangle(0, 0, 10, 10, 0), flat, -1},
  };
  for (const Case& c : cases) {
    // The list takes over the trace from the table and frees it at the end of the row, after both
    // calls have read it.
    TRACELISTNODE_t* curves = TraceListFromTraces({c.trace});
    GEOM_t* shape = nullptr;
    EXPECT_EQ(StockBuildExtrudedShape(c.range, curves, &shape), c.code) << c.name;
    EXPECT_EQ(shape, nullptr);
    STOCK_t* stock = reinterpret_cast<STOCK_t*>(0x10);
    EXPECT_EQ(StockCreate(1, STOCK_EXTRUDED_CURVES, nullptr, nullptr, nullptr, nullptr, curves, c.range, u"", &stock),
              c.code);
    EXPECT_EQ(stock, reinterpret_cast<STOCK_t*>(0x10));
    TraceListFree(&curves);
  }
  GEOM_t* shape = nullptr;
  // Missing curves are -2 here, while StockCreate answers the same lack with -9.
  EXPECT_EQ(StockBuildExtrudedShape(zRange, nullptr, &shape), -2);
}
