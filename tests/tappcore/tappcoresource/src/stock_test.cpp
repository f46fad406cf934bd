#include "stock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "alloc_fixture.h"
#include "geom.h"
#include "mesh_fixture.h"
#include "scratch_dir.h"

namespace {

bool OnDisk(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void Name(CUTSIMSNAPSHOT_t* snapshot, const std::u16string& name) {
  name.copy(snapshot->fileName, STOCK_SNAPSHOT_NAME_SIZE - 1);
  snapshot->fileName[std::min<size_t>(name.size(), STOCK_SNAPSHOT_NAME_SIZE - 1)] = u'\0';
}

}  // namespace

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

TEST(StockSnapshot, CreateOutOfMemoryLeavesOutputAlone) {
  AllocHookGuard guard;
  CUTSIMSNAPSHOT_t* untouched = reinterpret_cast<CUTSIMSNAPSHOT_t*>(0x10);
  AllocFailAt(1);
  EXPECT_EQ(StockSnapshotCreate(&untouched), -7);
  EXPECT_EQ(untouched, reinterpret_cast<CUTSIMSNAPSHOT_t*>(0x10));
}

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
  EXPECT_EQ(StockGetBox(nullptr, &box), 0);
  EXPECT_EQ(box.maxX, 45.0);
  GeomFree(&stock.shape);
  EXPECT_EQ(StockGetBox(&stock, &box), 0);
  EXPECT_EQ(box.maxX, 45.0);
}
