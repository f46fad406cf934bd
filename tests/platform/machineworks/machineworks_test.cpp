// The kernel's C interface: system and threads, handles, sessions of both
// stock kinds with cuts and clashes, sampled solids, environments, STL
// output and turning.
#include "machineworks.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "simmesh.h"

namespace {

// Builds the tagged value that the control calls take: the type has to be set together with the
// field it selects. The braces value-initialise the rest, so no field is left indeterminate.
LiValue Integer(int32_t v) {
  LiValue value{};
  value.type = LI_TYPE_INTEGER;
  value.integer = v;
  return value;
}

// A triangle solid of the mesh, given face by face with corners of its own
// as the program does; null when the kernel refuses a face or the end.
LiPrimitive TriangleSolidOf(const SimMesh& mesh, int32_t kind) {
  // The caller owns the solid returned and must destroy it. The faces share no vertices here: each
  // goes over as nine doubles, x, y, z for three corners, copied out of the indexed mesh.
  const LiPrimitive solid = LiPrimitiveCreateTriangleSolid(kind);
  bool added = true;
  for (const auto& t : mesh.triangles) {
    double corners[9];
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t k = 0; k < 3; ++k) corners[3 * i + k] = mesh.vertices[t[i]][k];
    // Once a face is refused the short circuit keeps the remaining faces from being sent, and the
    // solid is then destroyed below instead of being ended.
    added = added && LiTriangleSolidAddFace(solid, corners) == 0;
  }
  if (added && LiTriangleSolidEnd(solid, 0.01, 0) == 0) return solid;
  (void)LiPrimitiveDestroy(solid);
  return nullptr;
}

// Fixture that starts the kernel before each test and terminates it afterwards, with coarse
// settings so that the cuts are quick and the expected numbers follow from known cell sizes.
// GoogleTest runs TearDown even when an ASSERT has left a test early, so the system is terminated
// although the destroy calls at the test's end were skipped.
class MachineWorksTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LiSystemInitialise(nullptr), 0);
    ASSERT_EQ(LiSystemStart(), 0);
    // The reset stands before the three settings that follow; they are what the volumes, grid
    // sizes and tolerances in the tests rely on.
    LiControlReset();
    // Coarse solids: a 20 mm stock gets 0.5 mm voxels and 40 cells a side.
    const LiValue quality = Integer(2);
    ASSERT_EQ(LiControlSet(0x570002, &quality), 0);
    LiValue voxel{};
    voxel.type = LI_TYPE_DOUBLE;
    voxel.real = 0.5;
    ASSERT_EQ(LiControlSet(0x58000E, &voxel), 0);
    const LiValue cells = Integer(40);
    ASSERT_EQ(LiControlSet(0x590013, &cells), 0);
  }
  void TearDown() override { EXPECT_EQ(LiSystemTerminate(nullptr), 0); }
};

// Modules are listed in the order of installation, and an index past the end gives null. Thread
// registration is counted: two registrations take two unregistrations, and a third is refused.
TEST_F(MachineWorksTest, ModulesThreadsAndControls) {
  ASSERT_EQ(LiInstallModule(LiEntryView), 0);
  ASSERT_EQ(LiInstallModule(LiEntryVisicut), 0);
  // A refused null must not take a place in the list: the count checked next is still 2.
  EXPECT_NE(LiInstallModule(nullptr), 0);
  ASSERT_EQ(LiSystemGetModuleCount(), 2);
  EXPECT_EQ(LiSystemGetModule(0), &LiEntryView);
  EXPECT_EQ(LiSystemGetModule(1), &LiEntryVisicut);
  EXPECT_EQ(LiSystemGetModule(2), nullptr);
  EXPECT_NE(LiThreadUnregister(), 0) << "not registered";
  EXPECT_EQ(LiThreadRegister(), 0);
  EXPECT_EQ(LiThreadRegister(), 0);
  EXPECT_EQ(LiThreadUnregister(), 0);
  EXPECT_EQ(LiThreadUnregister(), 0);
  EXPECT_NE(LiThreadUnregister(), 0);
  // The 40 was stored by SetUp, so this reads a control back through the kernel. An identifier it
  // does not know is an error, not a zero value.
  LiValue read{};
  ASSERT_EQ(LiControlGet(0x590013, &read), 0);
  EXPECT_EQ(read.integer, 40);
  EXPECT_NE(LiControlGet(0x123456, &read), 0);
  EXPECT_NE(LiControlSet(1, nullptr), 0);
}

// Calls given a bad handle answer in one of three ways: those with a status return non-zero, those
// that hand out a handle return null, and the session type is 0. The loop checks this for null and
// for a pointer the kernel did not hand out.
TEST_F(MachineWorksTest, NullAndForeignHandlesAreRefused) {
  int notAHandle = 0;
  // The address of a local int, non-null and readable, so a plain null check would not be enough
  // to refuse it.
  const LiHandle foreign = reinterpret_cast<LiHandle>(&notAHandle);
  LiValue value{};
  const double point[3] = {0, 0, 0};
  for (const LiHandle h : {LiHandle(nullptr), foreign}) {
    EXPECT_NE(LiSessionDestroy(h), 0);
    EXPECT_EQ(LiSessionGetType(h), 0);
    EXPECT_EQ(LiSessionAddPrim(h, h), nullptr);
    EXPECT_NE(LiSessionPrimGetProperty(h, 0x560002, &value), 0);
    EXPECT_NE(LiViToolDoLinearCut(h, point), 0);
    EXPECT_NE(LiRvToolDoLinearCut(h, point), 0);
    EXPECT_NE(LiPrimitiveDestroy(h), 0);
    EXPECT_NE(LiMaterialSetColour(h, 1, 0, 0), 0);
    EXPECT_NE(LiFileClose(h), 0);
    EXPECT_EQ(LiClashListGet(h), nullptr);
    EXPECT_NE(LiMWEnvironmentRestore(h), 0);
  }
  // A handle of another kind is foreign too.
  const LiMaterial material = LiMaterialCreate(1, 0);
  EXPECT_NE(LiSessionDestroy(material), 0);
  EXPECT_EQ(LiMaterialDestroy(material), 0);
  // The variable still holds the old handle after the destroy; the kernel has to recognise it as
  // dead and return an error.
  EXPECT_NE(LiMaterialDestroy(material), 0) << "freed";
}

// Runs one tool through three moves: a cut in the stock, a move into the fixture and a plunge set
// up as a rapid move. The order matters, since each volume is compared with one taken just before
// the move and the clash list is emptied in between. The fixture stands against the stock's side
// at x = 20 and is 5 high, half the stock's height.
TEST_F(MachineWorksTest, VisicutSessionCutsAndReportsClashes) {
  const double box[6] = {0, 20, 0, 20, 0, 10};
  const LiPrimitive stock = LiPrimitiveCreateBoxSolid(box, 1);
  const double fixtureBox[6] = {20, 25, 0, 20, 0, 5};
  const LiPrimitive fixture = LiPrimitiveCreateBoxSolid(fixtureBox, 2);
  const LiPrimitive tool = LiPrimitiveCreateFlatEndTool(20, 2);
  const LiSession session = LiSessionCreate(1);
  ASSERT_NE(stock, nullptr);
  ASSERT_NE(tool, nullptr);
  const LiSessionPrim stockPrim = LiSessionAddPrim(session, stock);
  const LiSessionPrim fixturePrim = LiSessionAddPrim(session, fixture);
  const LiSessionPrim toolPrim = LiSessionAddPrim(session, tool);
  ASSERT_NE(stockPrim, nullptr);
  ASSERT_NE(toolPrim, nullptr);
  LiValue value{};
  ASSERT_EQ(LiSessionPrimGetProperty(stockPrim, 0x560002, &value), 0);
  // The box holds minimum and maximum per axis, like the array the stock was made from: index 1 is
  // the largest x and index 5 the largest z.
  EXPECT_NEAR(value.box[1], 20, 0.05);
  EXPECT_NEAR(value.box[5], 10, 0.05);
  // Without a value: whether there is a box, as the full query answers.
  for (const LiSessionPrim prim : {stockPrim, fixturePrim, toolPrim})
    EXPECT_EQ(LiSessionPrimGetProperty(prim, 0x560002, nullptr) == 0,
              LiSessionPrimGetProperty(prim, 0x560002, &value) == 0);
  EXPECT_NE(LiSessionPrimGetProperty(toolPrim, 0x560002, nullptr), 0) << "a tool has no box";
  EXPECT_NE(LiSessionPrimGetProperty(stockPrim, 0x56000B, nullptr), 0) << "other properties need a value";
  // The class read back is not the kind given at creation: the stock was made with 1 and answers
  // 5, while the fixture was made with 2 and answers 2.
  struct Class {
    LiSessionPrim prim;
    int32_t value;
  };
  for (const Class& c : {Class{stockPrim, 5}, Class{fixturePrim, 2}, Class{toolPrim, 1}}) {
    ASSERT_EQ(LiSessionPrimGetProperty(c.prim, 0x56000B, &value), 0);
    EXPECT_EQ(value.integer, c.value);
  }
  // The whole box is 20 x 20 x 10 = 4000; the tolerance of 40 is one percent, for a stock made of
  // 0.5 voxels.
  const double before = LiViSolidGetVolume(stockPrim);
  EXPECT_NEAR(before, 4000, 40);
  // The second argument matches the kinds that stock and fixture were created with, 1 and 2. The
  // third sets what contact does: the checks below show that 1 removes stock without a clash, and
  // that 3 reports the fixture as one.
  ASSERT_EQ(LiSessionPrimSetInteractType(toolPrim, 1, 1), 0);
  ASSERT_EQ(LiSessionPrimSetInteractType(toolPrim, 2, 3), 0);
  // At x = -5 the tool of radius 2 reaches only to x = -3, so it starts clear of the stock. Its
  // end at z = 8 lies 2 below the top at 10, which gives the depth of the slot.
  const double start[3] = {-5, 10, 8}, end[3] = {10, 10, 8};
  ASSERT_EQ(LiViToolSelect(toolPrim, 1), 0);
  ASSERT_EQ(LiViToolSetPosition(toolPrim, start), 0);
  ASSERT_EQ(LiViToolDoLinearCut(toolPrim, end), 0);
  // The tool cuts 4 wide over a length of 10 and leaves a half disc of area pi * 2 * 2 / 2 = 2 pi
  // at its end: 2 * (40 + 6.28) is about 92.6.
  const double slot = 2 * (4 * 10 + M_PI * 2);  // depth 2: from x = 0 to 10 and the round end
  EXPECT_NEAR(before - LiViSolidGetVolume(stockPrim), slot, 0.05 * slot);
  // Without clashes there is no list at all, so a caller tests for null and not for an empty list.
  EXPECT_EQ(LiClashListGet(session), nullptr) << "cutting the stock is no clash";
  // Into the fixture: one clash between tool and fixture.
  const double intoFixture[3] = {21.5, 10, 4};
  // At the end of the move the tool reaches from x = 19.5 to 23.5 with its tip at z = 4, below the
  // fixture's top at 5, so the two overlap. The path also runs through the stock, which is why the
  // volume is measured afresh further down.
  ASSERT_EQ(LiViToolDoLinearCut(toolPrim, intoFixture), 0);
  const LiClashList clashes = LiClashListGet(session);
  ASSERT_NE(clashes, nullptr);
  // The tool has to be the first party of each clash, but one clash that names the fixture as the
  // second is enough; the walk does not depend on how many are listed.
  bool metFixture = false;
  for (LiClash c = LiClashListGetFirstClash(clashes); c != nullptr; c = LiClashGetNextClash(c)) {
    LiValue first{}, second{};
    ASSERT_EQ(LiClashGetProperty(c, 1, &first), 0);
    ASSERT_EQ(LiClashGetProperty(c, 2, &second), 0);
    // Clashes name the objects as placed in the session, not the primitives they were made from.
    EXPECT_EQ(first.handle, toolPrim);
    metFixture = metFixture || second.handle == fixturePrim;
  }
  EXPECT_TRUE(metFixture);
  // The list fetched after the rapid move must begin with a clash against the stock, so the clash
  // with the fixture must not turn up there again.
  EXPECT_EQ(LiClashListDestroy(clashes, 1), 0);
  // Rapid moves touching the stock are clashes and remove nothing.
  ASSERT_EQ(LiSessionPrimSetInteractType(toolPrim, 1, 4), 0);
  // Taken after the move into the fixture, which cut stock as well. The comparison below is exact,
  // because a move of this type must leave the stock untouched.
  const double mid = LiViSolidGetVolume(stockPrim);
  // The plunge goes down at y = 2, where the tool covers y from 0 to 4. The earlier moves cut y
  // from 8 to 12, so here it meets full material. It starts at z = 12, above the top at 10.
  const double above[3] = {10, 2, 12}, plunge[3] = {10, 2, 5};
  ASSERT_EQ(LiViToolSetPosition(toolPrim, above), 0);
  ASSERT_EQ(LiViToolDoLinearCut(toolPrim, plunge), 0);
  EXPECT_EQ(LiViSolidGetVolume(stockPrim), mid);
  const LiClashList rapid = LiClashListGet(session);
  ASSERT_NE(rapid, nullptr);
  LiValue second{};
  ASSERT_EQ(LiClashGetProperty(LiClashListGetFirstClash(rapid), 2, &second), 0);
  EXPECT_EQ(second.handle, stockPrim);
  EXPECT_EQ(LiClashListDestroy(rapid, 1), 0);
  EXPECT_EQ(LiSessionDestroy(session), 0);
  // Placed objects go with their session, but the primitives outlive it and are destroyed one by
  // one below. The dead session handle answers type 0.
  EXPECT_EQ(LiSessionGetType(session), 0);
  for (LiPrimitive p : {stock, fixture, tool}) EXPECT_EQ(LiPrimitiveDestroy(p), 0);
}

// The sampled solid asks its callbacks for exactly the grid's columns and rows.
struct SampleLog {
  // What the kernel asked for and the heights it was given. The log is a global because the
  // callbacks are plain functions that share no other state: SampleRows fills the buffer,
  // SampleBuffer lends it out and the test reads the counts.
  int32_t samplesPerRow = 0, rows = 0;
  std::vector<double> buffer;
};
SampleLog sampleLog;

// Makes a flat top at height 10 with a step down to 5 in the first half of the first row. With 40
// samples a row and 20 rows that is 800 samples, of which the first 20 are 5.
int32_t SampleRows(LiPrimitive, double, double, int32_t samplesPerRow, double, double, int32_t rows) {
  sampleLog.samplesPerRow = samplesPerRow;
  sampleLog.rows = rows;
  // The cast comes before the product, so the size is computed as size_t and not as a 32-bit
  // integer.
  sampleLog.buffer.assign(static_cast<size_t>(samplesPerRow) * rows, 10.0);
  for (int32_t j = 0; j < samplesPerRow / 2; ++j) sampleLog.buffer[j] = 5.0;  // a step in the first row
  return 0;
}
// Lends out the log's own storage: the pointer holds until SampleRows assigns the vector anew. The
// status goes out through its own argument, apart from the return value.
int32_t SampleBuffer(LiPrimitive, double** buffer, int32_t* status) {
  *buffer = sampleLog.buffer.data();
  *status = 0;
  return 0;
}
// Has nothing to release, since the vector in the log owns the samples.
int32_t SampleFree(LiPrimitive) { return 0; }

// A solid given as heights is cut in a session of kind 2, the grid kind, through the LiRv calls.
// The volume, the grid's layout and the height at one cut cell are each checked against numbers
// worked out by hand.
TEST_F(MachineWorksTest, RapidcutSessionOnASampledSolid) {
  // The cast to void* drops the function types, so the compiler cannot check that the signatures
  // above are what the kernel will call. They must be kept in step by hand.
  ASSERT_EQ(LiCallBackSet(0x590001, reinterpret_cast<void*>(&SampleRows)), 0);
  ASSERT_EQ(LiCallBackSet(0x590006, reinterpret_cast<void*>(&SampleBuffer)), 0);
  ASSERT_EQ(LiCallBackSet(0x590002, reinterpret_cast<void*>(&SampleFree)), 0);
  const float ranges[6] = {0, 20, 0, 10, 0, 10};
  const LiPrimitive stock = LiPrimitiveCreateSampledSolid(ranges, 4, 1);
  const LiSession session = LiSessionCreate(2);
  const LiSessionPrim stockPrim = LiSessionAddPrim(session, stock);
  ASSERT_NE(stockPrim, nullptr);
  // The longer side, 20, gets the 40 cells set in SetUp, so a cell is 0.5 wide; the side of 10
  // then gets 20 rows.
  EXPECT_EQ(sampleLog.samplesPerRow, 40);
  EXPECT_EQ(sampleLog.rows, 20);
  // The full block is 20 x 10 x 10 = 2000. The step lacks 20 samples of 0.5 x 0.5, each 5 high,
  // which makes 25.
  EXPECT_NEAR(LiViSolidGetVolume(stockPrim), 2000 - 10 * 0.5 * 5, 1e-9);
  const LiPrimitive tool = LiPrimitiveCreateBallEndTool(20, 1);
  const LiSessionPrim toolPrim = LiSessionAddPrim(session, tool);
  const double start[3] = {-2, 5.1, 8}, end[3] = {22, 5.1, 8};
  ASSERT_EQ(LiRvToolSelect(toolPrim, 1), 0);
  ASSERT_EQ(LiRvToolSetPosition(toolPrim, start), 0);
  ASSERT_EQ(LiRvToolDoLinearCut(toolPrim, end), 0);
  EXPECT_NE(LiViToolDoLinearCut(toolPrim, start), 0) << "a solid cut in a grid session";
  double origin[2], dx = 0, dy = 0;
  int32_t rows = 0, columns = 0;
  ASSERT_EQ(LiRvGridGetDefinition(stockPrim, 0, 20, 0, 10, origin, &dx, &dy, &rows, &columns), 0);
  // The grid's rows and columns are the other way round from the callback's: its 40 rows follow
  // one another along x, and its 20 columns lie along y.
  EXPECT_EQ(rows, 40);
  EXPECT_EQ(columns, 20);
  // Room for exactly one grid row. The query below therefore spans a single step dx, from half a
  // step before row 20 to half a step after it; a range that caught a second row would need a
  // larger buffer.
  std::vector<double> heights(columns);
  std::vector<int32_t> flags(columns);
  ASSERT_EQ(LiRvGridQuery(stockPrim, origin[0] + 20 * dx - dx / 2, origin[0] + 21 * dx - dx / 2, 1, heights.data(), 0,
                          flags.data()),
            0);
  // Column 10 covers y from 5 to 5.5, with its centre at 5.25, which is 0.15 from the tool's path
  // at 5.1. The ball of radius 1 with its tip at 8 has its centre at 9, so the height left there
  // is 9 - sqrt(1 - 0.0225), about 8.011.
  EXPECT_NEAR(heights[10], 8 + 1 - std::sqrt(1 - 0.15 * 0.15), 1e-9);
  // The flag tells cut cells from untouched ones: column 0, near y = 0, is far outside the ball's
  // reach of 1.
  EXPECT_EQ(flags[10], 1);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(LiSessionDestroy(session), 0);
  EXPECT_EQ(LiPrimitiveDestroy(stock), 0);
  EXPECT_EQ(LiPrimitiveDestroy(tool), 0);
}

// Saves the state after one cut, to a file and to memory, then cuts again so that the two states
// differ. Damaged files must leave the second state exactly as it is; the whole file and the saved
// memory must each bring back the first, through the same stock handle.
TEST_F(MachineWorksTest, EnvironmentRestoresAndRefusesDamage) {
  const ScratchDir dir;
  const double box[6] = {0, 20, 0, 20, 0, 10};
  const LiPrimitive stock = LiPrimitiveCreateBoxSolid(box, 1);
  const LiPrimitive tool = LiPrimitiveCreateFlatEndTool(20, 2);
  const LiSession session = LiSessionCreate(1);
  const LiSessionPrim stockPrim = LiSessionAddPrim(session, stock);
  const LiSessionPrim toolPrim = LiSessionAddPrim(session, tool);
  const double a[3] = {-5, 10, 8}, b[3] = {25, 10, 8}, c[3] = {10, -5, 6}, d[3] = {10, 25, 6};
  ASSERT_EQ(LiViToolSetPosition(toolPrim, a), 0);
  ASSERT_EQ(LiViToolDoLinearCut(toolPrim, b), 0);
  const double saved = LiViSolidGetVolume(stockPrim);
  LiValue savedBox{};
  ASSERT_EQ(LiSessionPrimGetProperty(stockPrim, 0x560002, &savedBox), 0);
  const std::string path = dir.File("environment.bin");
  LiFile out = LiFileOpen(path.c_str(), 2);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(LiMWEnvironmentSaveToFile(session, out), 0);
  ASSERT_EQ(LiFileClose(out), 0);
  // Must be taken before the second cut, like the file, because both restores are compared with
  // the same saved volume.
  const LiEnvironment memory = LiMWEnvironmentSave(session);
  ASSERT_NE(memory, nullptr);
  ASSERT_EQ(LiViToolSetPosition(toolPrim, c), 0);
  ASSERT_EQ(LiViToolDoLinearCut(toolPrim, d), 0);
  const double cut = LiViSolidGetVolume(stockPrim);
  // Makes sure the restores have something to undo. The second slot is 4 wide, 20 long and 4 deep,
  // 320 in all, less 32 where it crosses the first, so about 288 goes; 10 is a wide margin.
  ASSERT_LT(cut, saved - 10);
  // Cut short anywhere: refused, the session as it was.
  const std::string bytes = ReadBytes(path);
  // The lengths run from an empty file to one that lacks just its last byte. The exact volume
  // check after each shows that a restore must not replace part of the session before it finds the
  // file too short.
  for (size_t n : {size_t{0}, size_t{3}, size_t{19}, size_t{20}, bytes.size() / 2, bytes.size() - 1}) {
    const std::string shortPath = dir.File("short.bin");
    WriteBytes(shortPath, bytes.substr(0, n));
    LiFile in = LiFileOpen(shortPath.c_str(), 1);
    ASSERT_NE(in, nullptr);
    EXPECT_NE(LiMWEnvironmentRestoreFromFile(session, in), 0) << n;
    EXPECT_EQ(LiFileClose(in), 0);
    EXPECT_EQ(LiViSolidGetVolume(stockPrim), cut) << n;
  }
  // A value not a number in the last leaf: refused, the session as it was.
  {
    std::string damaged = bytes;
    const float notANumber = NAN;
    // Overwrites the last four bytes, so the file keeps its length and a check of the size alone
    // would accept it.
    std::memcpy(damaged.data() + damaged.size() - 4, &notANumber, 4);
    const std::string damagedPath = dir.File("damaged.bin");
    WriteBytes(damagedPath, damaged);
    LiFile in = LiFileOpen(damagedPath.c_str(), 1);
    EXPECT_NE(LiMWEnvironmentRestoreFromFile(session, in), 0);
    EXPECT_EQ(LiFileClose(in), 0);
    EXPECT_EQ(LiViSolidGetVolume(stockPrim), cut);
  }
  LiFile in = LiFileOpen(path.c_str(), 1);
  ASSERT_EQ(LiMWEnvironmentRestoreFromFile(session, in), 0);
  EXPECT_EQ(LiFileClose(in), 0);
  EXPECT_NEAR(LiViSolidGetVolume(stockPrim), saved, 1e-6 * saved);
  // The restored stock has the saved one's bounds, and saves the same bytes.
  LiValue restoredBox{};
  ASSERT_EQ(LiSessionPrimGetProperty(stockPrim, 0x560002, &restoredBox), 0);
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(restoredBox.box[k], savedBox.box[k]) << k;
  const std::string again = dir.File("again.bin");
  LiFile resaved = LiFileOpen(again.c_str(), 2);
  ASSERT_EQ(LiMWEnvironmentSaveToFile(session, resaved), 0);
  ASSERT_EQ(LiFileClose(resaved), 0);
  // Equal bytes are a stricter check than the volume above, which has a tolerance: the restored
  // session must be written just as the saved one was.
  EXPECT_EQ(ReadBytes(again), bytes);
  // Cuts the stock once more, so that the restore from memory has a change to undo.
  ASSERT_EQ(LiViToolDoLinearCut(toolPrim, c), 0);
  ASSERT_EQ(LiMWEnvironmentRestore(memory), 0);
  EXPECT_NEAR(LiViSolidGetVolume(stockPrim), saved, 1e-6 * saved) << "the same handle, restored";
  EXPECT_EQ(LiMWEnvironmentDestroy(memory), 0);
  // The closed STL of an extracted copy.
  const LiPrimitive copy = LiPrimitiveSolidExtract(stockPrim, 0, 0, 0);
  ASSERT_NE(copy, nullptr);
  const std::u16string wide = dir.WideFile("stock.stl");
  LiFile stl = LiFileOpenWString(wide.c_str(), 2);
  ASSERT_NE(stl, nullptr);
  ASSERT_EQ(LiMWUSolidSaveToSTLFile(stl, 1, copy, "TX Simulation Model"), 0);
  ASSERT_EQ(LiFileClose(stl), 0);
  const std::string text = ReadBytes(dir.File("stock.stl"));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The header and the closing line both end in a carriage return and a line feed.
  EXPECT_EQ(text.rfind("solid TX Simulation Model\r\n", 0), 0u);
  EXPECT_NE(text.find("endsolid TX Simulation Model\r\n"), std::string::npos);
  EXPECT_EQ(LiPrimitiveDestroy(copy), 0);
  EXPECT_EQ(LiSessionDestroy(session), 0);
  EXPECT_EQ(LiPrimitiveDestroy(stock), 0);
  EXPECT_EQ(LiPrimitiveDestroy(tool), 0);
}

// Turns a bar of radius 5 along x down to radius 4 with a square insert of side 1. The kernel must
// refuse the cut until the lathe has been started, and accept the same move afterwards.
TEST_F(MachineWorksTest, LatheTurnsARing) {
  const SimMesh cylinder = SimMeshCylinderX(5, -10, 10, 128);
  const LiPrimitive stock = TriangleSolidOf(cylinder, 1);
  ASSERT_NE(stock, nullptr);
  const double origin[2] = {0, 0};
  const LiProfile profile = LiProfileCreate(origin);
  const double corners[3][2] = {{1, 0}, {1, 1}, {0, 1}};
  for (const auto& p : corners) ASSERT_EQ(LiProfileAddLine(profile, p, 0), 0);
  const LiPrimitive insert = LiPrimitiveCreateTurningTool(profile, 0, -0.01, 0.01, 0, 0, 0);
  // The profile can go before the insert is used: the tool does not depend on it once created.
  ASSERT_EQ(LiProfileDestroy(profile), 0);
  ASSERT_NE(insert, nullptr);
  const LiSession session = LiSessionCreate(1);
  const LiSessionPrim stockPrim = LiSessionAddPrim(session, stock);
  const LiSessionPrim toolPrim = LiSessionAddPrim(session, insert);
  const LiLathe lathe = LiViLatheCreate(session);
  ASSERT_EQ(LiViLatheAddSolid(lathe, stockPrim), 0);
  // The bar lies along x, so x is the turning axis here and z points outwards; the z of the tool
  // positions below is then a radius.
  const double o[3] = {0, 0, 0}, x[3] = {1, 0, 0}, z[3] = {0, 0, 1};
  ASSERT_EQ(LiViLatheSetAxes(lathe, o, x, z), 0);
  ASSERT_EQ(LiViTurningToolSelect(toolPrim, lathe, 0, 1), 0);
  const double start[3] = {-5, 0, 4}, end[3] = {5, 0, 4};
  ASSERT_EQ(LiViToolSetPosition(toolPrim, start), 0);
  // The refused move must also leave the tool at the start, because the ring expected below is
  // counted from x = -5.
  EXPECT_NE(LiViTurningToolDoSmoothLinearCut(toolPrim, end), 0) << "the lathe is not started";
  ASSERT_EQ(LiViLatheStart(lathe), 0);
  const double before = LiViSolidGetVolume(stockPrim);
  ASSERT_EQ(LiViTurningToolDoSmoothLinearCut(toolPrim, end), 0);
  // The insert moves 10 and is itself 1 long, so it clears x from -5 to 6, which is 11. It stands
  // at radius 4 and reaches 5, the bar's surface, so the ring is pi * (25 - 16) * 11, about 311.
  const double ring = M_PI * (25 - 16) * 11;
  EXPECT_NEAR(before - LiViSolidGetVolume(stockPrim), ring, 0.03 * ring);
  EXPECT_EQ(LiViLatheDestroy(lathe), 0);
  EXPECT_EQ(LiSessionDestroy(session), 0);
  EXPECT_EQ(LiPrimitiveDestroy(stock), 0);
  EXPECT_EQ(LiPrimitiveDestroy(insert), 0);
}

// A section through a slotted box: two loops walked face by face, loop by
// loop and edge by edge, each vertex tagged once.
TEST_F(MachineWorksTest, SliceBodyOfASlottedBox) {
  const double box[6] = {0, 20, 0, 20, 0, 10};
  const LiPrimitive stock = LiPrimitiveCreateBoxSolid(box, 1);
  const LiPrimitive tool = LiPrimitiveCreateFlatEndTool(20, 2);
  const LiSession session = LiSessionCreate(1);
  const LiSessionPrim stockPrim = LiSessionAddPrim(session, stock);
  const LiSessionPrim toolPrim = LiSessionAddPrim(session, tool);
  // The tool enters below the bottom, at z = -1, and so opens the full height between x = 8 and
  // 12. What the section at y = 10 meets is two rectangles of 8 x 10, hence the areas of 80.
  const double a[3] = {10, -5, -1}, b[3] = {10, 25, -1};
  ASSERT_EQ(LiViToolSetPosition(toolPrim, a), 0);
  ASSERT_EQ(LiViToolDoLinearCut(toolPrim, b), 0);
  const double point[3] = {0, 10, 0}, normal[3] = {0, 1, 0};
  const LiSessionPrim slice = LiViSolidCreateSlice(stockPrim, point, normal);
  ASSERT_NE(slice, nullptr);
  const LiHandle body = LiViSolidGetBody(slice);
  const LiHandle query = LiBrBodyQueryCreate(body);
  ASSERT_NE(query, nullptr);
  std::vector<double> areas;
  for (LiHandle face = LiBrBodyGetFirstFace(body); face != nullptr; face = LiBrFaceGetNextFace(face)) {
    double plane[4];
    ASSERT_EQ(LiBrFaceGetPlaneEquation(face, plane), 0);
    EXPECT_NEAR(plane[1], 1, 1e-12);
    // The plane is a normal and an offset whose sum with the point's product is zero: for y = 10
    // it is (0, 1, 0, -10).
    EXPECT_NEAR(plane[3], -10, 1e-12);
    // Faces made by the section count as cut; on a split stock, faces of the original box have the
    // number 0.
    EXPECT_NE(LiViFaceGetCutNumber(face), 0);
    for (LiHandle loop = LiBrFaceGetFirstLoop(face); loop != nullptr; loop = LiBrLoopGetNextLoop(loop)) {
      std::vector<SimVec3> points;
      intptr_t tag = 0;
      const LiHandle first = LiBrLoopGetFirstLoopEdge(loop);
      LiHandle edge = first;
      do {
        const LiHandle vertex = LiBrLoopEdgeGetStartVertex(edge);
        // A vertex met twice would already carry a tag and fail here. Tags start at 1, since 0
        // would look like an untagged vertex; they are numbers in a pointer's place and must not
        // be dereferenced.
        ASSERT_EQ(LiBrVertexGetPointer(vertex), nullptr);
        ASSERT_EQ(LiBrVertexSetPointer(vertex, reinterpret_cast<void*>(++tag)), 0);
        double p[3];
        ASSERT_EQ(LiBrVertexGetPosition(vertex, p), 0);
        points.push_back({p[0], p[1], p[2]});
        // The edges form a ring, so the walk ends on coming back to the first one. The body runs
        // before that test, as the walk starts on the very edge that ends it.
        edge = LiBrLoopEdgeGetNextLoopEdge(edge);
      } while (edge != first && edge != nullptr);
      areas.push_back(SimLoopArea(points));
    }
  }
  ASSERT_EQ(areas.size(), 2u);
  for (double area : areas) EXPECT_NEAR(area, 80, 2);
  EXPECT_EQ(LiBrBodyQueryDestroy(query), 0);
  EXPECT_EQ(LiSessionRemovePrim(slice), 0);
  EXPECT_EQ(LiViSolidGetBody(slice), nullptr) << "gone with its place in the session";
  const double beside[3] = {0, 30, 0};
  // The plane y = 30 misses the box, which ends at 20. The slice still gets its place in the
  // session, so a missed section shows as a null body and not as a null slice.
  const LiSessionPrim missed = LiViSolidCreateSlice(stockPrim, beside, normal);
  ASSERT_NE(missed, nullptr);
  EXPECT_EQ(LiViSolidGetBody(missed), nullptr);
  // Solid operations succeed on every solid here; the body reports it closed.
  const LiSession operations = LiSessionCreate(7);
  const LiSessionPrim sp = LiSessionAddPrim(operations, stock);
  ASSERT_NE(sp, nullptr);
  // Bit 2 of the result marks failure, as the call with a null solid at the end shows; the result
  // is a set of flags and need not be 0 on success.
  EXPECT_EQ(LiSOSolidMakeConsistent(sp) & 2, 0);
  LiValue closure{};
  ASSERT_EQ(LiSOEntityGetProperty(LiSOSolidGetBody(sp), 0x10001, &closure), 0);
  EXPECT_EQ(closure.integer, LiPrimitiveGetSolidClosure(stock));
  const LiHandle intersections = LiSOSolidGetSelfIntersections(sp, 0);
  // A solid without self-intersections still has a list, which is empty and has to be destroyed.
  EXPECT_EQ(LiSelfIntersectionListGetFirst(intersections), nullptr);
  EXPECT_EQ(LiSelfIntersectionListDestroy(intersections), 0);
  EXPECT_NE(LiSOSolidStore(nullptr) & 2, 0);
  EXPECT_EQ(LiSessionDestroy(operations), 0);
  EXPECT_EQ(LiSessionDestroy(session), 0);
  EXPECT_EQ(LiPrimitiveDestroy(stock), 0);
  EXPECT_EQ(LiPrimitiveDestroy(tool), 0);
}

// One profile serves an arc, a line and two attempts at a holder, and is destroyed after them.
TEST_F(MachineWorksTest, ProfileArcsAndTurningHolders) {
  const double start[2] = {1, 0}, centre[2] = {0, 0};
  const LiProfile profile = LiProfileCreate(start);
  ASSERT_EQ(LiProfileAddArc(profile, centre, 90, 0), 0);
  const int32_t count = LiProfileGetPointCount(profile);
  // An arc held as just its two ends would give 2 points; more means it was broken into chords.
  EXPECT_GT(count, 2);
  const double far[2] = {-1, 0};
  ASSERT_EQ(LiProfileAddLine(profile, far, 0), 0);
  const LiPrimitive holder = LiPrimitiveCreateTurningHolder(profile, 0, -0.5, 1.5, 0, 0, 0);
  ASSERT_NE(holder, nullptr);
  // The band from 1 to 1 has no thickness, so no solid can come of it; the same profile worked
  // with -0.5 to 1.5.
  EXPECT_EQ(LiPrimitiveCreateTurningHolder(profile, 0, 1, 1, 0, 0, 0), nullptr) << "no band";
  EXPECT_NE(LiProfileAddArc(nullptr, centre, 90, 0), 0);
  EXPECT_EQ(LiPrimitiveDestroy(holder), 0);
  EXPECT_EQ(LiProfileDestroy(profile), 0);
}

// The first coordinate of the profile is the radius and the second the height along the axis.
// Either direction must give a solid of positive volume, pi * 2 * 2 * 4, about 50.27.
TEST_F(MachineWorksTest, RotatedSolidOfAProfile) {
  // A rectangle of radius 2 from height 1 to 5, drawn either way round.
  const double points[4][2] = {{0, 1}, {2, 1}, {2, 5}, {0, 5}};
  for (bool reversed : {false, true}) {
    const LiProfile profile = LiProfileCreate(points[reversed ? 3 : 0]);
    // The reversed run starts at point 3 and goes through 2 and 1 to 0. The side from the last
    // point back to the start is not added.
    for (int32_t i = 1; i < 4; ++i) ASSERT_EQ(LiProfileAddLine(profile, points[reversed ? 3 - i : i], 0), 0);
    const double origin[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
    const LiPrimitive solid = LiPrimitiveCreateRotatedSolid(profile, origin, axis, 1e-3, 3);
    ASSERT_EQ(LiProfileDestroy(profile), 0);
    ASSERT_NE(solid, nullptr);
    EXPECT_NEAR(LiPrimitiveGetVolume(solid), M_PI * 4 * 4, 0.002 * M_PI * 16) << reversed;
    EXPECT_EQ(LiPrimitiveGetSolidClosure(solid), 0) << "closed";
    const LiSession session = LiSessionCreate(1);
    const LiSessionPrim sp = LiSessionAddPrim(session, solid);
    ASSERT_NE(sp, nullptr);
    LiValue value{};
    ASSERT_EQ(LiSessionPrimGetProperty(sp, 0x56000B, &value), 0);
    EXPECT_EQ(value.integer, 4) << "a design solid";
    EXPECT_EQ(LiSessionDestroy(session), 0);
    EXPECT_EQ(LiPrimitiveDestroy(solid), 0);
  }
  const double origin[3] = {0, 0, 0}, noAxis[3] = {0, 0, 0};
  EXPECT_EQ(LiPrimitiveCreateRotatedSolid(nullptr, origin, origin, 1e-3, 3), nullptr);
  const double start[2] = {1, 0};
  const LiProfile single = LiProfileCreate(start);
  EXPECT_EQ(LiPrimitiveCreateRotatedSolid(single, origin, noAxis, 1e-3, 3), nullptr);
  EXPECT_EQ(LiProfileDestroy(single), 0);
}

}  // namespace

// A box slotted through its whole height falls into two pieces; each keeps
// uncut faces on the box's planes, and dropping one piece leaves the other.
TEST_F(MachineWorksTest, SplitSlottedBoxIntoPiecesWithUncutFaces) {
  const double box[6] = {0, 20, 0, 20, 0, 10};
  const LiPrimitive stock = LiPrimitiveCreateBoxSolid(box, 1);
  const LiPrimitive tool = LiPrimitiveCreateFlatEndTool(20, 2);
  const LiSession session = LiSessionCreate(1);
  const LiSessionPrim stockPrim = LiSessionAddPrim(session, stock);
  const LiSessionPrim toolPrim = LiSessionAddPrim(session, tool);
  LiHandle parts = nullptr;
  // Both refusals come before the cut and must leave the stock unsplit, or the real split below
  // would be refused as a second one.
  EXPECT_NE(LiViSolidSplit(nullptr, &parts) & 2, 0);
  EXPECT_NE(LiViSolidSplit(stockPrim, nullptr) & 2, 0);
  // With radius 2 at x = 8 the slot takes x from 6 to 10, leaving pieces 6 and 10 wide: 6 x 20 x
  // 10 = 1200 and 10 x 20 x 10 = 2000.
  const double a[3] = {8, -5, -1}, b[3] = {8, 25, -1};
  ASSERT_EQ(LiViToolSetPosition(toolPrim, a), 0);
  ASSERT_EQ(LiViToolDoLinearCut(toolPrim, b), 0);
  ASSERT_EQ(LiViSolidGetNumParts(stockPrim), 2);
  const double before = LiViSolidGetVolume(stockPrim);
  ASSERT_EQ(LiViSolidSplit(stockPrim, &parts), 0);
  ASSERT_EQ(LiPrimitiveListCount(parts), 2);
  LiHandle again = nullptr;
  EXPECT_NE(LiViSolidSplit(stockPrim, &again) & 2, 0) << "already split";
  EXPECT_EQ(again, nullptr);
  // Largest first: x 10..20 (2000) before x 0..6 (1200).
  const double expected[2] = {2000, 1200};
  // The x of each piece's outer wall, in the same order as the volumes: the larger piece ends at
  // 20 and the smaller at 0.
  const double outerX[2] = {20, 0};
  double total = 0;
  LiSessionPrim smaller = nullptr;
  for (int32_t i = 0; i < 2; ++i) {
    const LiSessionPrim piece = LiPrimitiveGetSessionPrim(LiPrimitiveListGet(parts, i), session);
    ASSERT_NE(piece, nullptr);
    const double volume = LiViSolidGetVolume(piece);
    EXPECT_NEAR(volume, expected[i], 0.02 * expected[i]);
    total += volume;
    bool uncutTop = false, uncutOuterSide = false, uncutSlotSide = false, cut = false;
    for (LiHandle face = LiBrBodyGetFirstFace(LiViSolidGetBody(piece)); face != nullptr;
         face = LiBrFaceGetNextFace(face)) {
      if (LiViFaceGetCutNumber(face) != 0) {
        cut = true;
        continue;
      }
      double plane[4];
      ASSERT_EQ(LiBrFaceGetPlaneEquation(face, plane), 0);
      uncutTop = uncutTop || (plane[2] > 0.999 && std::fabs(plane[3] + 10) < 1e-9);
      const bool side = std::fabs(std::fabs(plane[0]) - 1) < 1e-9;
      // Zero here means that the wall lies on the piece's outer plane. For the larger piece the
      // outer wall (1, 0, 0, -20) gives 20 - 20 = 0, while the slot's wall at x = 10, (-1, 0, 0,
      // 10), gives -20 + 10 = -10 and would count as an uncut slot side.
      uncutOuterSide = uncutOuterSide || (side && std::fabs(plane[0] * outerX[i] + plane[3]) < 1e-9);
      uncutSlotSide = uncutSlotSide || (side && std::fabs(plane[0] * outerX[i] + plane[3]) > 1e-9);
    }
    EXPECT_TRUE(uncutTop && uncutOuterSide && cut) << "piece " << i;
    EXPECT_FALSE(uncutSlotSide) << "the slot's walls are cut faces";
    if (i == 1) smaller = piece;
  }
  // Much tighter than the checks of the single pieces: those allow for the voxels, but a split
  // must neither lose nor add volume.
  EXPECT_NEAR(total, before, 1e-6 * before);
  // The order matters: the piece is dropped while the stock is split, and joining then keeps just
  // what is left, the 2000 of the larger piece.
  ASSERT_EQ(LiSessionRemovePrim(smaller), 0);
  ASSERT_EQ(LiViSolidUnsplit(stockPrim), 0);
  EXPECT_EQ(LiViSolidUnsplit(stockPrim), 0) << "nothing left to join";
  // A dead list answers -1, which keeps it apart from a live list that is empty.
  EXPECT_EQ(LiPrimitiveListCount(parts), -1) << "the list is gone";
  EXPECT_EQ(LiViSolidGetNumParts(stockPrim), 1);
  EXPECT_NEAR(LiViSolidGetVolume(stockPrim), 2000, 40);
  LiHandle prims = LiSessionGetPrims(session);
  EXPECT_EQ(LiPrimitiveListCount(prims), 2) << "stock and tool only";
  EXPECT_EQ(LiPrimitiveReferenceDestroy(prims, 0), 0);
  // Removing the stock while split takes its pieces with it.
  ASSERT_EQ(LiViSolidSplit(stockPrim, &parts), 0);
  // Destroying the primitive also takes it out of the live session, so just the tool is counted
  // below.
  EXPECT_EQ(LiPrimitiveDestroy(stock), 0);
  prims = LiSessionGetPrims(session);
  EXPECT_EQ(LiPrimitiveListCount(prims), 1);
  EXPECT_EQ(LiPrimitiveReferenceDestroy(prims, 0), 0);
  EXPECT_EQ(LiSessionDestroy(session), 0);
  EXPECT_EQ(LiPrimitiveDestroy(tool), 0);
}

// A block-shaped polygon tool, made face by face as a knife is, cuts its own
// slot out of a solid stock; a grid stock refuses it.
TEST_F(MachineWorksTest, PolygonToolCutsItsShape) {
  // Coarser than the fixture's 0.5; the next test's SetUp sets that again.
  LiValue voxel{};
  voxel.type = LI_TYPE_DOUBLE;
  voxel.real = 1;
  ASSERT_EQ(LiControlSet(0x58000E, &voxel), 0);
  EXPECT_EQ(LiPrimitiveCreatePolygonTool(nullptr, 0, 0, 0), nullptr);
  const LiPrimitive open = LiPrimitiveCreateTriangleSolid(9);
  EXPECT_EQ(LiPrimitiveCreatePolygonTool(open, 0, 0, 0), nullptr) << "not ended";
  const LiPrimitive flat = LiPrimitiveCreateFlatEndTool(10, 2);
  EXPECT_EQ(LiPrimitiveCreatePolygonTool(flat, 0, 0, 0), nullptr) << "not a solid";
  // Blade 4 wide (x), 1 thick (y), 6 long up the axis; corners given per face.
  const SimMesh block = SimMeshBox({-2, -0.5, 0}, {2, 0.5, 6});
  const LiPrimitive blade = TriangleSolidOf(block, 9);
  ASSERT_NE(blade, nullptr);
  const LiPrimitive knife = LiPrimitiveCreatePolygonTool(blade, 0, 0, 0);
  ASSERT_NE(knife, nullptr);
  EXPECT_EQ(LiPrimitiveDestroy(blade), 0) << "the tool keeps its own copy";
  const double box[6] = {0, 20, 0, 20, 0, 10};
  const LiPrimitive stock = LiPrimitiveCreateBoxSolid(box, 1);
  const LiSession session = LiSessionCreate(1);
  const LiSessionPrim stockPrim = LiSessionAddPrim(session, stock);
  const LiSessionPrim knifePrim = LiSessionAddPrim(session, knife);
  ASSERT_NE(knifePrim, nullptr);
  const double before = LiViSolidGetVolume(stockPrim);
  const double a[3] = {10, 5, 5}, b[3] = {10, 15, 5};
  ASSERT_EQ(LiViToolSetPosition(knifePrim, a), 0);
  ASSERT_EQ(LiViToolDoLinearCut(knifePrim, b), 0);
  // x 8..12, y 4.5..15.5, z 5..10.
  EXPECT_NEAR(before - LiViSolidGetVolume(stockPrim), 4 * 11 * 5, 0.02 * 220);
  EXPECT_EQ(LiSessionDestroy(session), 0);
  const LiSession grid = LiSessionCreate(2);
  ASSERT_NE(LiSessionAddPrim(grid, stock), nullptr);
  const LiSessionPrim gridKnife = LiSessionAddPrim(grid, knife);
  const double gridBefore = LiPrimitiveGetVolume(stock);
  ASSERT_EQ(LiRvToolSetPosition(gridKnife, a), 0);
  // Placing the knife in a grid session is accepted; the refusal comes with the cut, and the stock
  // must keep exactly its volume.
  EXPECT_NE(LiRvToolDoLinearCut(gridKnife, b), 0);
  EXPECT_EQ(LiPrimitiveGetVolume(stock), gridBefore);
  EXPECT_EQ(LiSessionDestroy(grid), 0);
  EXPECT_EQ(LiPrimitiveDestroy(stock), 0);
  EXPECT_EQ(LiPrimitiveDestroy(knife), 0);
  EXPECT_EQ(LiPrimitiveDestroy(open), 0);
  EXPECT_EQ(LiPrimitiveDestroy(flat), 0);
}

// Spinning a turned part about its own axis gives its outline back: a
// stepped shaft 4 across for 3 and 2 across for 3 more, about z through the
// origin and about a tilted axis elsewhere; the edge walk closes on itself.
TEST_F(MachineWorksTest, SpunProfileOfAShaftWalksItsOutline) {
  struct Case {
    double origin[3];
    double axis[3];
  };
  // The second axis is not of unit length. The heights are still expected to run from 0 to 6, so
  // the kernel has to scale it.
  const Case cases[] = {{{0, 0, 0}, {0, 0, 1}}, {{5, -3, 2}, {1, 1, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin[0]);
    const double start[2] = {0, 0};
    const LiProfile shaft = LiProfileCreate(start);
    for (const auto& to : std::vector<std::array<double, 2>>{{2, 0}, {2, 3}, {1, 3}, {1, 6}, {0, 6}}) {
      ASSERT_EQ(LiProfileAddLine(shaft, to.data(), 0), 0);
    }
    const LiPrimitive part = LiPrimitiveCreateRotatedSolid(shaft, c.origin, c.axis, 1e-3, 9);
    ASSERT_NE(part, nullptr);
    // Axis and origin are in the opposite order from the call that made the part. Both are arrays
    // of three doubles, so the compiler would not notice a swap.
    const LiProfile spun = LiPrimitiveCreateSpunProfile(part, c.axis, c.origin, 0.1);
    ASSERT_NE(spun, nullptr);
    std::vector<std::array<double, 2>> walk;
    const LiHandle first = LiProfileGetFirstEdge(spun);
    ASSERT_NE(first, nullptr);
    const double* from = LiProfileEdgeGetStartVertex(first);
    ASSERT_NE(from, nullptr);
    walk.push_back({from[0], from[1]});
    int32_t edges = 0;
    // The limit ends the walk if the edges never come back to the first one. Leaving by the break
    // skips the increment, so a closed loop of 4 edges gives 3, and edges + 1 is the number of
    // points checked below.
    for (LiHandle edge = first; edge != nullptr && edges < 100000; ++edges) {
      const double* to = LiProfileEdgeGetFinishVertex(edge);
      ASSERT_NE(to, nullptr);
      EXPECT_EQ(to[2], 0);
      walk.push_back({to[0], to[1]});
      edge = LiProfileEdgeGetNextEdge(edge);
      if (edge == first) break;
    }
    ASSERT_EQ(LiProfileEdgeGetNextEdge(nullptr), nullptr);
    EXPECT_EQ(edges + 1, LiProfileGetPointCount(spun));
    EXPECT_EQ(walk.front(), walk.back()) << "the loop closes";
    EXPECT_NEAR(walk.front()[0], 0, 1e-9);
    EXPECT_NEAR(walk.front()[1], 0, 1e-9);
    // Half the section's area: 2 x 3 + 1 x 3, within the facets' chord.
    double area = 0, widest = 0;
    for (size_t i = 0; i + 1 < walk.size(); ++i) {
      // The sum of the cross products is twice the signed area. Its sign depends on the direction
      // of the walk, which is left open, so the absolute value is halved below.
      area += walk[i][0] * walk[i + 1][1] - walk[i + 1][0] * walk[i][1];
      widest = std::max(widest, walk[i][0]);
      EXPECT_GE(walk[i][1], -1e-9);
      EXPECT_LE(walk[i][1], 6 + 1e-9);
    }
    EXPECT_NEAR(std::fabs(area) / 2, 9, 0.02);
    EXPECT_NEAR(widest, 2, 1e-9);
    EXPECT_EQ(LiProfileDestroy(spun), 0);
    // The edge handle outlives its profile in this variable, and the kernel must answer null for
    // it.
    EXPECT_EQ(LiProfileEdgeGetStartVertex(first), nullptr) << "gone with its profile";
    EXPECT_EQ(LiProfileDestroy(shaft), 0);
    EXPECT_EQ(LiPrimitiveDestroy(part), 0);
  }
  const double axis[3] = {0, 0, 1}, origin[3] = {0, 0, 0}, zero[3] = {0, 0, 0};
  EXPECT_EQ(LiPrimitiveCreateSpunProfile(nullptr, axis, origin, 0.1), nullptr);
  const LiPrimitive tool = LiPrimitiveCreateFlatEndTool(10, 2);
  EXPECT_EQ(LiPrimitiveCreateSpunProfile(tool, axis, origin, 0.1), nullptr) << "not a solid";
  const double box[6] = {0, 1, 0, 1, 0, 1};
  const LiPrimitive cube = LiPrimitiveCreateBoxSolid(box, 9);
  // The cube is a proper solid, so the zero axis is the one reason left for a refusal.
  EXPECT_EQ(LiPrimitiveCreateSpunProfile(cube, zero, origin, 0.1), nullptr) << "no axis";
  EXPECT_EQ(LiPrimitiveDestroy(cube), 0);
  EXPECT_EQ(LiPrimitiveDestroy(tool), 0);
}
