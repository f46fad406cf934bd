/*
 * Drives simulation records through the CutSim calls, mostly with the grid engine on a small
 * sloped height field: STL export, archive bytes, snapshots, creation, and the choice of sub-type.
 * The stamp is the state that ties these together: a touch gives the record a new one and copies
 * it to the grid, and a restore reads the snapshot file only when the stamps of record and
 * snapshot differ. The snapshot test therefore depends on the order of its saves, touches and
 * restores. Expected codes are literal numbers, so a changed return code shows here.
 */
#include "cutsim.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "alloc.h"
#include "gbuff.h"
#include "mop.h"
#include "record_bytes.h"
#include "scoped_env.h"
#include "scratch_dir.h"
#include "stlinterface.h"
#include "stock.h"
#include "stock_fixture.h"

namespace {

// The slopes differ in i and j, so swapped indices change the surface: (1, 0) gives 2.5 and (0, 1)
// gives 2.25. All heights are exact in binary.
double Ramp(int32_t i, int32_t j) { return 2.0 + 0.5 * i + 0.25 * j; }

}  // namespace

TEST(CutSimExport, ToleranceByUnitsAndValue) {
  struct Case {
    int32_t metric;
    double value, tolerance;
  };
  // Small values select the coarse tolerance and larger ones the fine: in metric 0.1 still gives
  // 0.06 while 0.5 gives 0.01. The unit matters too, as 0.05 is small in metric but large
  // otherwise. NaN must end up with the large values.
  for (const Case c : {Case{1, 0.05, 0.06}, Case{1, 0.1, 0.06}, Case{1, 0.5, 0.01}, Case{1, std::nan(""), 0.01},
                       Case{0, 0.005, 0.006}, Case{0, 0.05, 0.001}, Case{0, std::nan(""), 0.001}}) {
    EXPECT_EQ(CutSimExportTolerance(c.metric, c.value), c.tolerance) << c.metric << " " << c.value;
  }
}

TEST(CutSimExport, TheGridAsAsciiStlThatReadsBack) {
  ScratchDir dir;
  const StockPtr stock = MakeGridStock(9, 7, 1.0, Ramp);
  const std::u16string name = dir.WideFile("sim.stl");
  ASSERT_EQ(CutSimExportSTL(0.1, stock.get(), name.c_str()), 0);
  const std::string text = ReadBytes(dir.File("sim.stl"));
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("SOLID\r\n", 0), 0u);
  // A doubled carriage return would appear if text already ending in CR LF went through a stream
  // that expands line feeds again.
  EXPECT_EQ(text.find("\r\r\n"), std::string::npos) << "line ends written once";
  int32_t kind = STL_KIND_NEITHER;
  ASSERT_EQ(StlDetectKind(name.c_str(), &kind), 0);
  EXPECT_EQ(kind, STL_KIND_ASCII);
  GEOM_t* read = nullptr;
  ASSERT_EQ(StlReadAsciiFile(name.c_str(), &read), 0);
  EXPECT_GT(GeomMeshCount(read), 0);
  GeomFree(&read);
  // The scratch directory has no such subfolder, so the file cannot be opened.
  EXPECT_EQ(CutSimExportSTL(0.1, stock.get(), dir.WideFile("missing/sim.stl").c_str()), -8);
  STOCK_t bare{};
  EXPECT_EQ(CutSimExportSTL(0.1, &bare, name.c_str()), -9);
}

TEST(CutSimRecord, ArchiveHeadAndEngineData) {
  const StockPtr stock = MakeGridStock(4, 3, 1.0, Ramp);
  CUTSIM_t* grid = stock->cutSim;
  // Sub-type and session sub-type get different values, so that swapped fields in the head would
  // show.
  grid->subType = 1;
  grid->sessionSubType = 3;
  const std::string bytes = BytesWritten([&](FILE* file) { return CutSimWrite(grid, file); });
  EXPECT_EQ(Int32At(bytes, 0), 1 << 16);  // engine 0 and sub-type 1 in two 16-bit halves
  EXPECT_EQ(Int32At(bytes, 4), 3);
  EXPECT_EQ(Int32At(bytes, 8), grid->stamp);
  // A 12-byte head, 116 bytes for the grid as a whole and 8 for each of its 4 x 3 cells make 224.
  EXPECT_EQ(bytes.size(), 12u + 116 + 8 * 12);
  CUTSIM_t* read = nullptr;
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* file) { return CutSimRead(file, &read); }), 0);
  EXPECT_EQ(BytesWritten([&](FILE* file) { return CutSimWrite(read, file); }), bytes);
  EXPECT_EQ(read->frame.zAxis.z, 1.0);
  EXPECT_EQ(read->stepper, nullptr);
  CutSimFree(&read);
  EXPECT_EQ(read, nullptr);

  // Another engine is its 12-byte head alone, the sub-type sign-extended.
  CUTSIM_t other{};
  other.engine = CUTSIM_ENGINE_MODULEWORKS;
  // A negative value fills the upper half with 0xFFFE; read back without sign extension it would
  // be 65534.
  other.subType = -2;
  const std::string head = BytesWritten([&](FILE* file) { return CutSimWrite(&other, file); });
  EXPECT_EQ(head.size(), 12u);
  ASSERT_EQ(ReadFromBytes(head, [&](FILE* file) { return CutSimRead(file, &read); }), 0);
  EXPECT_EQ(read->engine, CUTSIM_ENGINE_MODULEWORKS);
  EXPECT_EQ(read->subType, -2);
  CutSimFree(&read);
  // Lengths 0 and 11 end inside the head, 22 to 220 inside the grid's data; both must give the
  // same code and leave the pointer null.
  for (size_t length = 0; length < bytes.size(); length += 11) {
    EXPECT_EQ(ReadFromBytes(bytes.substr(0, length), [&](FILE* file) { return CutSimRead(file, &read); }), -18);
    EXPECT_EQ(read, nullptr);
  }
  // A grid record that could not be read back is not written.
  CUTSIM_t empty{};
  // The zeroed record names engine 0 but has no grid. Not even the head may be written, or the
  // archive would hold a record that fails on reading.
  int32_t status = 0;
  EXPECT_EQ(BytesWritten([&](FILE* file) { return CutSimWrite(&empty, file); }, &status), "");
  EXPECT_EQ(status, -2);
}

TEST(CutSimSnapshots, SaveRestoreAndTheCurrentSnapshot) {
  ScratchDir dir;
  const StockPtr stock = MakeGridStock(6, 5, 1.0, Ramp);
  GBUFF_t* grid = stock->cutSim->grid;
  CUTSIMSNAPSHOT_t* own = stock->snapshot;
  EXPECT_EQ(CutSimSaveSnapshot(stock.get(), nullptr, own), -2);
  EXPECT_EQ(CutSimSaveSnapshot(nullptr, nullptr, own), 0);
  ASSERT_EQ(CutSimSaveSnapshot(stock.get(), dir.WideFile("first.map").c_str(), own), 0);
  EXPECT_EQ(std::u16string(own->fileName), dir.WideFile("first.map"));
  EXPECT_EQ(own->stock, stock.get());
  EXPECT_EQ(stock->currentSnapshot, own);
  // A named record keeps its name whatever name is passed.
  grid->z[0] = 42;
  ASSERT_EQ(CutSimSaveSnapshot(stock.get(), dir.WideFile("second.map").c_str(), own), 0);
  EXPECT_EQ(access(dir.File("second.map").c_str(), F_OK), -1);
  // The file now holds 42 and memory 0, so this cell tells whether a restore has read the file.
  grid->z[0] = 0;

  // The current snapshot with the record's stamp is not read again.
  ASSERT_EQ(CutSimRestoreSnapshot(own, stock.get()), 0);
  EXPECT_EQ(grid->z[0], 0);
  ASSERT_EQ(CutSimTouch(stock->cutSim), 0);
  EXPECT_EQ(grid->stamp, static_cast<uint32_t>(stock->cutSim->stamp));
  ASSERT_EQ(CutSimRestoreSnapshot(own, stock.get()), 0);
  EXPECT_EQ(grid->z[0], 42);
  EXPECT_EQ(own->stamp, stock->cutSim->stamp);

  // A missing file: -1, nothing changed.
  ASSERT_EQ(unlink(dir.File("first.map").c_str()), 0);
  // Without this touch the stamps would still match and the restore would return 0 without
  // noticing that the file is gone.
  ASSERT_EQ(CutSimTouch(stock->cutSim), 0);
  const int32_t stamp = stock->cutSim->stamp;
  EXPECT_EQ(CutSimRestoreSnapshot(own, stock.get()), -1);
  EXPECT_EQ(stock->cutSim->stamp, stamp);
  STOCK_t bare{};
  EXPECT_EQ(CutSimRestoreSnapshot(own, &bare), -9);
}

TEST(CutSimCreate, EngineZeroBuildsTheModelAndItsFirstSnapshot) {
  ScratchDir dir;
  // A value of this variable in the caller's environment must not reach the test.
  ScopedEnv unset("TMILL_VOXEL_RESOLUTION", nullptr);
  const BOX_t box{0, 0, 0, 60, 40, 10};
  const POINT3_t margins{0, 0, 0};
  STOCK_t* made = nullptr;
  ASSERT_EQ(StockCreate(1, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &made), 0);
  const StockPtr stock(made);
  const FRAME_t frame{{1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ASSERT_EQ(CutSimCreate(&frame, CUTSIM_ENGINE_GRID, 0, nullptr, 0, 3, 0, 0, nullptr, nullptr, stock.get()), 0);
  ASSERT_NE(stock->cutSim, nullptr);
  EXPECT_EQ(stock->cutSim->frame.origin.y, 2.0);
  EXPECT_EQ(stock->currentSnapshot, nullptr) << "no name, no snapshot";
  BOX_t bounds{};
  ASSERT_EQ(CutSimGetBounds(stock->cutSim, &bounds), 0);
  // The model lies in the simulation frame: the stock's box less its origin.
  EXPECT_NEAR(bounds.minX, -1, 1e-9);
  // The box's 60 less the frame origin's 1.
  EXPECT_NEAR(bounds.maxX, 59, 1e-9);
  EXPECT_NEAR(bounds.minY, -2, 1e-9);
  // A second create replaces the record; with a name it saves a first snapshot.
  ASSERT_EQ(CutSimCreate(nullptr, CUTSIM_ENGINE_GRID, 0, nullptr, 1, 3, 1.0, 0, dir.WideFile("own.map").c_str(),
                         nullptr, stock.get()),
            0);
  EXPECT_EQ(stock->currentSnapshot, stock->snapshot);
  EXPECT_EQ(StockSnapshotIsStale(stock->snapshot), 0);
  EXPECT_EQ(stock->cutSim->grid->cell, 1.0);

  // A sub-type the solid kernel has no set-up for makes a record without state and succeeds.
  ASSERT_EQ(CutSimCreate(nullptr, CUTSIM_ENGINE_MACHINEWORKS, 5, nullptr, 0, 3, 0, 0, nullptr, nullptr, stock.get()),
            0);
  EXPECT_EQ(stock->cutSim->grid, nullptr);
  // Recognisable values stand in the box beforehand: the call succeeds yet leaves them as they
  // are.
  BOX_t untouched{1, 2, 3, 4, 5, 6};
  ASSERT_EQ(CutSimGetBounds(stock->cutSim, &untouched), 0);
  EXPECT_EQ(untouched.maxZ, 6.0);
  EXPECT_EQ(CutSimCreate(nullptr, 0, 0, nullptr, 0, 3, 0, 0, nullptr, nullptr, nullptr), -9);

  // The offset kind shares the record's grid; a failed build leaves the stock's record.
  const double offset = 1;
  STOCK_t* four = nullptr;
  ASSERT_EQ(StockCreate(1, STOCK_PART_OFFSET, &box, nullptr, &offset, nullptr, nullptr, nullptr, u"", &four), 0);
  const StockPtr offsetStock(four);
  // This stock kind is built around a part, and none is passed here; the next call passes the
  // other stock's shape as the part.
  EXPECT_EQ(CutSimCreate(nullptr, CUTSIM_ENGINE_GRID, 0, nullptr, 0, 3, 0, 0, nullptr, nullptr, four), -2);
  EXPECT_EQ(four->cutSim, nullptr);
  ASSERT_EQ(CutSimCreate(nullptr, CUTSIM_ENGINE_GRID, 0, nullptr, 0, 3, 0, 0, nullptr, stock->shape, four), 0);
  EXPECT_EQ(four->offsetGrid, four->cutSim->grid);
  // The simulation record keeps ownership of the shared grid; a stock that also claimed it would
  // free it twice.
  EXPECT_EQ(four->ownsOffsetGrid, 0);
}

TEST(CutSimRecord, SubTypeFromOperationsAndMachine) {
  struct Case {
    std::vector<int32_t> types;
    int32_t subType;
  };
  // The first operation with a deciding type wins: 101 gives 1, 102 and 122 give 2. So {1, 101,
  // 102} yields 1 but {1, 122, 101} yields 2, and a list without such a type yields 0.
  for (const Case& c : {Case{{}, 0}, Case{{1, 34}, 0}, Case{{1, 101, 102}, 1}, Case{{1, 122, 101}, 2},
                        Case{{102}, 2}, Case{{123, 100, 401}, 0}}) {
    RING_t* ring = nullptr;
    ASSERT_EQ(RingCreate(sizeof(MOP_t*), &ring), 0);
    std::vector<MOP_t*> ops;
    for (const int32_t type : c.types) {
      ops.push_back(static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t))));
      ops.back()->type = type;
      ASSERT_EQ(RingAppend(ring, &ops.back()), 0);
    }
    CUTSIM_t record{};
    // Starting from 7 proves that a result of 0 is written and not just left over.
    record.subType = 7;
    EXPECT_EQ(CutSimSubtypeFromMops(ring, &record), 0);
    EXPECT_EQ(record.subType, c.subType) << c.types.size();
    RingFree(&ring);
    // The ring holds pointers, so the operations are freed apart from it.
    for (MOP_t* op : ops) AllocFree(op);
  }
  EXPECT_EQ(CutSimSubtypeFromMops(nullptr, nullptr), -9);
  struct Machine {
    int32_t code, before, after;
  };
  // Codes 301 to 303 set sub-types 0 to 2, each from a different starting value; 300 and 304 leave
  // the record's own.
  for (const Machine m : {Machine{301, 2, 0}, Machine{302, 0, 1}, Machine{303, 0, 2}, Machine{304, 1, 1},
                          Machine{300, 2, 2}}) {
    CUTSIM_t record{};
    record.subType = m.before;
    CutSimSubtypeFromMachine(m.code, &record);
    EXPECT_EQ(record.subType, m.after) << m.code;
  }
  CutSimSubtypeFromMachine(301, nullptr);
}

TEST(CutSimRecord, GridStampAgainstTheRecordStamp) {
  const StockPtr stock = MakeGridStock(4, 3, 1.0, Ramp);
  CUTSIM_t* record = stock->cutSim;
  ASSERT_EQ(CutSimTouch(record), 0);
  EXPECT_EQ(CutSimGridIsNewer(record), 0);
  record->grid->stamp = static_cast<uint32_t>(record->stamp + 1);
  EXPECT_EQ(CutSimGridIsNewer(record), 1);
  // Compared as unsigned this would exceed any positive stamp and count as newer.
  record->grid->stamp = 0x80000000u;  // negative as a signed stamp
  EXPECT_EQ(CutSimGridIsNewer(record), 0);
  // 0x1fe0 covers bits 5 to 12, the marks to be cleared; the two low bits must survive.
  record->grid->flags[0] = 0x1fe0 | 0x3;
  CutSimClearGridMarks(record);
  EXPECT_EQ(record->grid->flags[0], 0x3);
  CutSimClearGridMarks(nullptr);
  EXPECT_EQ(CutSimGridIsNewer(nullptr), 0);
  CUTSIM_t bare{};
  EXPECT_EQ(CutSimGridIsNewer(&bare), 0);
  const int32_t before = bare.stamp;
  // A record without a grid can be touched as well and still gets a new stamp.
  ASSERT_EQ(CutSimTouch(&bare), 0);
  EXPECT_NE(bare.stamp, before);
}
