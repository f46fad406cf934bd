/*
 * Checks the stock archive by comparing its output with records assembled by hand, then reading
 * the bytes back. Head and GridRecord build the expected bytes without calling the archive code,
 * so a layout change shows here even if writer and reader change together. Written and ReadBack
 * pass bytes through a writer or reader, and a StockPtr owns what was read. Further tests cut,
 * corrupt or mislabel such records: a failed read gives a negative code, mostly -18, and a short
 * write gives -17. The last test sends modelled stocks through the same paths.
 */
#include "stockarchive.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "archive.h"
#include "cutsim.h"
#include "gbuff.h"
#include "geom.h"
#include "geomarchive.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "mesharchive.h"
#include "record_bytes.h"
#include "scratch_dir.h"
#include "stock.h"
#include "stock_fixture.h"
#include "trace_fixture.h"

namespace {

// Steps of 0.25 and 0.125 are exact in a float, so these heights survive both the 32-bit and the
// 64-bit form and can be compared for equality. For example, Ramp(3, 1) = 1.5 + 0.75 - 0.125 =
// 2.125.
double Ramp(int32_t i, int32_t j) { return 1.5 + 0.25 * i - 0.125 * j; }

// The head from its table: type, metric, box, margins, offset, stamp,
// modelValid, the path count and the path.
std::string Head(const STOCK_t* stock, bool narrow = false) {
  // The order fixes the offsets: two int32 (8 bytes), ten doubles (80) and two int32 (8) put the
  // path count at byte 96 and the text at 100. PathCountsOutsideTheField patches byte 96, so that
  // number must follow if a field is added here.
  std::string bytes;
  PutInt32(bytes, stock->type);
  PutInt32(bytes, stock->metric);
  for (const double value : {stock->box.minX, stock->box.minY, stock->box.minZ, stock->box.maxX, stock->box.maxY,
                             stock->box.maxZ, stock->margins.x, stock->margins.y, stock->margins.z, stock->offset}) {
    PutDouble(bytes, value);
  }
  PutInt32(bytes, stock->stamp);
  PutInt32(bytes, stock->modelValid);
  const std::u16string path(stock->path);
  // The count is in characters and includes the terminator, so an empty path is stored with a
  // count of 1. The readers refuse a count of 0.
  PutInt32(bytes, static_cast<int32_t>(path.size() + 1));
  PutText(bytes, path, path.size() + 1, narrow);
  return bytes;
}

// The height-grid record from its table.
std::string GridRecord(const GBUFF_t* grid, bool wide) {
  // The fixed part takes 116 bytes: three int32 (12) and nine doubles (72) put nx at 84 and ny at
  // 88, and three more doubles (24) follow. The cells come after it as two runs, first the heights
  // and then the flags, not interleaved.
  std::string bytes;
  PutInt32(bytes, static_cast<int32_t>(grid->stamp));
  PutInt32(bytes, grid->source);
  PutInt32(bytes, static_cast<int32_t>(grid->layers));
  for (const double value : {grid->xmin, grid->xmax, grid->ymin, grid->ymax, grid->zmin, grid->zmax, grid->cell,
                             grid->dx, grid->dy}) {
    PutDouble(bytes, value);
  }
  PutInt32(bytes, grid->nx);
  PutInt32(bytes, grid->ny);
  for (const double value : {grid->tolerance, grid->zBase, grid->emptyZ}) PutDouble(bytes, value);
  // One factor is widened before the multiplication, so the product is formed in 64 bits.
  const int64_t n = static_cast<int64_t>(grid->nx) * grid->ny;
  for (int64_t k = 0; k < n; ++k) {
    // Only the heights change width; the flags are int32 in both forms. A cell therefore takes 8 +
    // 4 = 12 bytes in the wide form and 4 + 4 = 8 in the other.
    if (wide) {
      PutDouble(bytes, grid->z[k]);
    } else {
      PutFloat(bytes, grid->z[k]);
    }
  }
  for (int64_t k = 0; k < n; ++k) PutInt32(bytes, grid->flags[k]);
  return bytes;
}

// A box stock without shape whose record holds a 4 x 3 grid, with a path.
StockPtr SimulatedStock() {
  StockPtr stock = MakeGridStock(4, 3, 2.0, Ramp);
  // Without a shape the writer stores just a mesh count of 0, which keeps the expected record
  // short enough to spell out by hand.
  GeomFree(&stock->shape);
  // These values differ from zero, and the resolution also from the 10.0 a reader fills in, so a
  // field that is skipped on reading does not pass by chance.
  stock->offset = 0.75;
  stock->margins = POINT3_t{1, 2, 3};
  stock->manualResolution = 1;
  stock->resolution = 0.125;
  const std::u16string path = u"C:\\jobs\\stock.tmp";
  path.copy(stock->path, path.size());
  // copy() writes no terminator, and Head takes the path up to its first null, so one is added by
  // hand.
  stock->path[path.size()] = u'\0';
  return stock;
}

// A caller that passes no status sees only the bytes, which are empty when the version is refused.
std::string Written(double v, const STOCK_t* stock, int32_t* status = nullptr) {
  return BytesWritten([&](FILE* file) { return StockArchiveWrite(v, file, stock); }, status);
}

// Reads the bytes with the reader; the stock read (null on failure) and the result.
template <class Read>
StockPtr ReadBack(const std::string& bytes, Read read, int32_t* status) {
  // Starts as null because a failing reader leaves the caller's pointer as it was; the StockPtr is
  // then empty. After a successful read the StockPtr frees the stock.
  STOCK_t* stock = nullptr;
  *status = ReadFromBytes(bytes, [&](FILE* file) { return read(file, &stock); });
  return StockPtr(stock);
}

// The doubles are compared exactly because the head stores them in full 64 bits.
void ExpectSameHead(const STOCK_t* read, const STOCK_t* written) {
  EXPECT_EQ(read->type, written->type);
  EXPECT_EQ(read->metric, written->metric);
  EXPECT_EQ(read->box.minX, written->box.minX);
  EXPECT_EQ(read->box.maxZ, written->box.maxZ);
  EXPECT_EQ(read->margins.y, written->margins.y);
  EXPECT_EQ(read->offset, written->offset);
  EXPECT_EQ(read->stamp, written->stamp);
  EXPECT_EQ(read->modelValid, written->modelValid);
  EXPECT_EQ(std::u16string(read->path), std::u16string(written->path));
  // Never stored; a stock read holds its own snapshot record and no work file.
  EXPECT_EQ(read->quality, 0);
  EXPECT_EQ(read->zBottom, 0.0);
  EXPECT_EQ(read->zTop, 0.0);
  EXPECT_NE(read->snapshot, nullptr);
  // Freeing a stock that owns its path removes the file. A path taken from an archive may name a
  // file of the user's, so a stock that was read must not own it.
  EXPECT_EQ(read->ownsPath, 0);
}

}  // namespace

TEST(StockArchiveGrid, BothFormsAgainstTheTableAndBack) {
  const StockPtr stock = MakeGridStock(5, 3, 0.5, Ramp);
  const GBUFF_t* grid = stock->cutSim->grid;
  // Pairs each writer with the reader of the same height width; the record itself does not say
  // which width it has.
  struct Form {
    bool wide;
    int32_t (*write)(FILE*, const GBUFF_t*);
    int32_t (*read)(FILE*, GBUFF_t**);
  };
  for (const Form& form : {Form{true, StockArchiveWriteGrid64, StockArchiveReadGrid64},
                           Form{false, StockArchiveWriteGrid32, StockArchiveReadGrid32}}) {
    const std::string bytes = BytesWritten([&](FILE* file) { return form.write(file, grid); });
    ASSERT_EQ(bytes, GridRecord(grid, form.wide));
    // 5 x 3 = 15 cells give 116 + 180 = 296 bytes with 64-bit heights and 116 + 120 = 236 with
    // 32-bit ones. This checks GridRecord as well, since the bytes were just found equal to its
    // result.
    EXPECT_EQ(bytes.size(), form.wide ? 116u + 12 * 15 : 116u + 8 * 15);
    GBUFF_t* read = nullptr;
    ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* file) { return form.read(file, &read); }), 0);
    // Writing the grid again compares the stored fields and cells in one step.
    EXPECT_EQ(BytesWritten([&](FILE* file) { return form.write(file, read); }), bytes);
    // The capacity is not in the record; the reader has to set it from the cell count, 5 x 3 = 15.
    EXPECT_EQ(read->capacity, 15);
    GBuffFree(&read);
    // From a pipe, which cannot tell its size.
    ASSERT_EQ(ReadFromPipe(bytes, [&](FILE* file) { return form.read(file, &read); }), 0);
    GBuffFree(&read);
  }
  EXPECT_EQ(BytesWritten([](FILE* file) { return StockArchiveWriteGrid64(file, nullptr); }), "");
}

TEST(StockArchiveGrid, CorruptSizesAndShortRecordsFail) {
  const StockPtr stock = MakeGridStock(5, 3, 0.5, Ramp);
  const std::string bytes = GridRecord(stock->cutSim->grid, false);
  // The sizes tried are zero, one negative, two negatives whose product is a plausible +15, 65536
  // x 65536 whose product 2^32 wraps to 0 in 32 bits, 20000 x 10000 which asks for 1.6 GB of
  // cells, and 6 x 3 which needs 144 bytes of cells where 120 are present.
  struct Case {
    int32_t nx, ny;
  };
  // nx at 84, ny at 88.
  for (const Case c : {Case{0, 3}, Case{5, -3}, Case{-5, -3}, Case{65536, 65536}, Case{20000, 10000},
                       Case{6, 3}}) {
    const std::string corrupt = WithInt32At(WithInt32At(bytes, 84, c.nx), 88, c.ny);
    // A pipe gives no length to check the sizes against, yet the result must be the same -18.
    for (const bool pipe : {false, true}) {
      // A marker address that is never dereferenced. Starting from null would not show a reader
      // that clears the caller's pointer on failure.
      GBUFF_t* grid = reinterpret_cast<GBUFF_t*>(0x10);
      const auto read = [&](FILE* file) { return StockArchiveReadGrid32(file, &grid); };
      EXPECT_EQ(pipe ? ReadFromPipe(corrupt, read) : ReadFromBytes(corrupt, read), -18) << c.nx << " x " << c.ny;
      EXPECT_EQ(grid, reinterpret_cast<GBUFF_t*>(0x10));
    }
  }
  // A step of 7 shares no factor with the 4 and 8 byte fields, so the cuts fall inside fields as
  // well as between them.
  for (size_t length = 0; length < bytes.size(); length += 7) {
    GBUFF_t* grid = nullptr;
    EXPECT_EQ(ReadFromBytes(bytes.substr(0, length), [&](FILE* file) { return StockArchiveReadGrid32(file, &grid); }),
              -18)
        << length;
    EXPECT_EQ(grid, nullptr);
  }
}

TEST(StockArchive, VersionedBytesAgainstTheTable) {
  const StockPtr stock = SimulatedStock();
  const GBUFF_t* grid = stock->cutSim->grid;
  // One version for each layout of this stock: 2.5 with 64-bit heights, 3 with 32-bit heights, 5
  // without a grid, 10 with the resolution items, and 14 as the highest version accepted.
  for (const double v : {2.5, 3.0, 5.0, 10.0, 14.0}) {
    std::string expected = Head(stock.get());
    // Simulation state up to version 3 only: 64-bit heights to 2.5, 32-bit above.
    PutInt32(expected, v <= 3 ? 1 : 0);
    if (v <= 3) expected += GridRecord(grid, v <= 2.5);
    PutInt32(expected, 0);  // no shape: a mesh count of 0
    if (v >= 10) {
      PutInt32(expected, 1);
      PutDouble(expected, 0.125);
    }
    int32_t status = 1;
    const std::string bytes = Written(v, stock.get(), &status);
    ASSERT_EQ(status, 0) << v;
    EXPECT_EQ(bytes, expected) << v;

    const StockPtr read = ReadBack(bytes, [&](FILE* f, STOCK_t** out) { return StockArchiveRead(v, f, out); }, &status);
    ASSERT_EQ(status, 0) << v;
    ExpectSameHead(read.get(), stock.get());
    EXPECT_EQ(read->cutSim, nullptr) << "a grid read with the stock is released";
    EXPECT_EQ(read->shape, nullptr);
    EXPECT_EQ(read->manualResolution, v >= 10 ? 1 : 0);
    // Below version 10 the record has no resolution items, so the reader fills in 10.0 and clears
    // manualResolution.
    EXPECT_EQ(read->resolution, v >= 10 ? 0.125 : 10.0);
  }
}

TEST(StockArchive, WriteReadWriteGivesTheSameBytes) {
  TRACELISTNODE_t* curves = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {40, 0, 0}, {40, 12, 0}, {0, 12, 0}})});
  STOCK_t* revolved = nullptr;
  ASSERT_EQ(StockCreate(1, STOCK_REVOLVED_12, nullptr, nullptr, nullptr, nullptr, curves, nullptr, u"lathe.tmp",
                        &revolved),
            0);
  // The list remains the test's to free. The stock's profile is compared further down, after this
  // call, so it must not depend on the list.
  TraceListFree(&curves);
  revolved->ownsPath = 0;  // the test's stock: no file to remove
  const StockPtr lathe(revolved);
  const BOX_t box{0, 0, 0, 100, 50, 20};
  const POINT3_t margins{5, 5, 2};
  STOCK_t* plate = nullptr;
  ASSERT_EQ(StockCreate(0, STOCK_BOX_GROWN_2, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &plate), 0);
  const StockPtr box2(plate);
  for (const STOCK_t* stock : {lathe.get(), box2.get()}) {
    // Neither stock has been simulated, and the byte comparison below relies on that: a grid
    // stored up to version 3 is released on reading, so the second write would store 0 in its
    // place and differ.
    for (const double v : {2.5, 3.0, 5.0, 8.0, 10.0, 14.0}) {
      int32_t status = 1;
      const std::string bytes = Written(v, stock, &status);
      ASSERT_EQ(status, 0) << v;
      const StockPtr read =
          ReadBack(bytes, [&](FILE* f, STOCK_t** out) { return StockArchiveRead(v, f, out); }, &status);
      ASSERT_EQ(status, 0) << v;
      ExpectSameHead(read.get(), stock);
      ASSERT_NE(read->shape, nullptr);
      EXPECT_NEAR(GeomVolume(read->shape), GeomVolume(stock->shape), 1e-3 * GeomVolume(stock->shape));
      // The volume may differ by one part in a thousand, but the bytes must match exactly, so
      // repeated saving does not drift.
      EXPECT_EQ(Written(v, read.get()), bytes) << v;
      if (stock == lathe.get()) {
        // The profile travels from version 8 on.
        ASSERT_EQ(read->profile != nullptr, v >= 8) << v;
        if (v >= 8) ExpectTracePositionsEqual(TracePositions(read->profile), TracePositions(stock->profile));
      }
    }
  }
}

TEST(StockArchive, VersionsBeyondFourteen) {
  const StockPtr stock = SimulatedStock();
  const std::string bytes = Written(14, stock.get());
  // StockArchiveRead refuses before reading; the body reader after the whole record.
  for (const double v : {15.0, std::nan("")}) {
    // One file serves both calls. StockArchiveRead refuses the version with the position still at
    // 0, so StockArchiveReadBody starts at the head without a rewind.
    FILE* file = FileWith(bytes);
    STOCK_t* out = reinterpret_cast<STOCK_t*>(0x10);
    EXPECT_EQ(StockArchiveRead(v, file, &out), -18);
    EXPECT_EQ(std::ftell(file), 0);
    EXPECT_EQ(StockArchiveReadBody(v, file, &out), -18);
    EXPECT_EQ(std::ftell(file), static_cast<long>(bytes.size()) - 12);  // all but the resolution items
    EXPECT_EQ(out, reinterpret_cast<STOCK_t*>(0x10));
    std::fclose(file);
  }
  int32_t status = 0;
  EXPECT_EQ(Written(15, stock.get(), &status), "");
  EXPECT_EQ(status, -2) << "a version no reader takes is not written";
  EXPECT_EQ(Written(std::nan(""), stock.get(), &status), "");
  EXPECT_EQ(status, -2);
  EXPECT_EQ(BytesWritten([](FILE* file) { return StockArchiveWrite(10, file, nullptr); }, &status), "");
  EXPECT_EQ(status, -9);
  // The resolution items whatever the version.
  const std::string v5 = Written(5, stock.get()) + std::string("\x01\0\0\0", 4);
  std::string withResolution = v5;
  PutDouble(withResolution, 0.5);
  const StockPtr read = ReadBack(
      withResolution, [](FILE* f, STOCK_t** out) { return StockArchiveReadWithResolution(5, f, out); }, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read->manualResolution, 1);
  EXPECT_EQ(read->resolution, 0.5);
}

TEST(StockArchive, CheckVersionTable) {
  // Below 10 the check resets the resolution to 10.0; from 10 to 14 it keeps the stock's own 0.2.
  // A refused version, 14.01 or NaN, must leave the stock unchanged, hence 0.2 there too.
  struct Case {
    double v;
    int32_t code;
    double resolution;
  };
  for (const Case c : {Case{2.5, 0, 10.0}, Case{9.99, 0, 10.0}, Case{10, 0, 0.2}, Case{14, 0, 0.2}, Case{14.01, -18, 0.2},
                       Case{std::nan(""), -18, 0.2}}) {
    STOCK_t stock{};
    stock.manualResolution = 1;
    stock.resolution = 0.2;
    EXPECT_EQ(StockArchiveCheckVersion(c.v, &stock), c.code) << c.v;
    EXPECT_EQ(stock.resolution, c.resolution) << c.v;
    // The expected flag follows from the resolution column: 10.0 marks a reset, which clears the
    // flag, and 0.2 an untouched stock, which keeps its 1.
    EXPECT_EQ(stock.manualResolution, c.resolution == 10.0 ? 0 : 1) << c.v;
  }
  EXPECT_EQ(StockArchiveCheckVersion(3, nullptr), -2);
  // Nothing is compared here; the call only has to return when given no stock.
  StockSetDefaultResolution(nullptr);
}

TEST(StockArchive, CutSimulationRecordsOfVersionsFourAndFive) {
  const StockPtr stock = SimulatedStock();
  std::string bytes = Head(stock.get());
  // Built by hand because StockArchiveWrite stores no simulation above version 3, so writing a
  // stock cannot produce this record.
  PutInt32(bytes, 1);
  PutInt16(bytes, CUTSIM_ENGINE_GRID);
  PutInt16(bytes, 2);
  PutInt32(bytes, 0);
  PutInt32(bytes, 4321);
  bytes += GridRecord(stock->cutSim->grid, false);
  PutInt32(bytes, 0);
  for (const double v : {4.0, 5.0, 9.0}) {
    int32_t status = 1;
    const StockPtr read =
        ReadBack(bytes, [&](FILE* f, STOCK_t** out) { return StockArchiveReadBody(v, f, out); }, &status);
    ASSERT_EQ(status, 0) << v;
    ASSERT_NE(read->cutSim, nullptr);
    EXPECT_EQ(read->cutSim->subType, 2);
    EXPECT_EQ(read->cutSim->stamp, 4321);
    // The record holds no frame, so the reader has to supply one; the 1.0 shows that it was not
    // left zeroed.
    EXPECT_EQ(read->cutSim->frame.xAxis.x, 1.0);
    ASSERT_NE(read->cutSim->grid, nullptr);
    EXPECT_EQ(read->cutSim->grid->z[5], stock->cutSim->grid->z[5]);
  }
  // Between 3 and 4, and between 4 and 5, nothing follows hasSim.
  std::string bare = Head(stock.get());
  PutInt32(bare, 1);
  // This 0 is the mesh count. A reader that expected a simulation record here would take it for
  // the start of one and run out of bytes.
  PutInt32(bare, 0);
  for (const double v : {3.5, 4.5}) {
    int32_t status = 1;
    const StockPtr read =
        ReadBack(bare, [&](FILE* f, STOCK_t** out) { return StockArchiveReadBody(v, f, out); }, &status);
    EXPECT_EQ(status, 0) << v;
  }
}

TEST(StockArchive, SingleByteVariantCreatesItsSnapshotAndReadsTheProfile) {
  STOCK_t stock{};
  stock.type = STOCK_REVOLVED_9;
  stock.metric = 1;
  stock.stamp = 12;
  stock.modelValid = 1;
  // The character 0xE9 lies above ASCII. It shows that a stored byte widens to the same value and
  // is not sign-extended to 0xFFE9.
  const std::u16string path = u"D:\\stock\xe9.tmp";
  // No terminator is added because the stock was zeroed when it was declared.
  path.copy(stock.path, path.size());
  std::string bytes = Head(&stock, true);
  PutInt32(bytes, 0);  // hasSim
  PutInt32(bytes, 0);  // no meshes
  PutInt32(bytes, 1);  // hasProfile, whatever the version
  PutInt32(bytes, 3);  // the trace: three vertices with flags (version 5)
  for (const POINT3_t& p : {POINT3_t{0, 0, 0}, POINT3_t{10, 5, 0}, POINT3_t{20, 0, 0}}) {
    PutDouble(bytes, p.x);
    PutDouble(bytes, p.y);
    PutDouble(bytes, p.z);
    PutInt32(bytes, 0);
  }
  int32_t status = 1;
  const StockPtr read =
      ReadBack(bytes, [](FILE* f, STOCK_t** out) { return StockArchiveReadNarrow(5, f, out); }, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::u16string(read->path), path);
  ASSERT_NE(read->profile, nullptr);
  ExpectTracePositionsEqual(TracePositions(read->profile), {{0, 0, 0}, {10, 5, 0}, {20, 0, 0}});
  EXPECT_EQ(read->resolution, 10.0);
}

TEST(StockArchive, FormsWithoutVersion) {
  const StockPtr stock = SimulatedStock();
  const GBUFF_t* grid = stock->cutSim->grid;
  MESH_t* mesh = MeshSoupOf({{POINT3_t{0, 0, 0}, POINT3_t{4, 0, 1}, POINT3_t{0, 3, 2}}});
  const std::string meshRecord = BytesWritten([&](FILE* file) { return MeshArchiveWriteTopo(file, mesh); });
  GEOM_t* geom = GeomOfMeshes({mesh});
  const std::string geomRecord = BytesWritten([&](FILE* file) { return GeomArchiveWriteTopo(file, geom); });

  // The forms differ in what follows the head: a grid, a mesh count and the mesh; a grid and a
  // geometry; or a flag, a grid and a geometry. The heights are 64-bit in all three. Nothing in
  // the bytes names the form, so the caller has to choose the matching reader.
  std::string form1 = Head(stock.get()) + GridRecord(grid, true);
  PutInt32(form1, 1);
  form1 += meshRecord;
  const std::string form2 = Head(stock.get()) + GridRecord(grid, true) + geomRecord;
  std::string form3 = Head(stock.get());
  PutInt32(form3, 1);
  form3 += GridRecord(grid, true) + geomRecord;

  using Reader = int32_t (*)(FILE*, STOCK_t**);
  struct Case {
    const std::string* bytes;
    Reader read;
  };
  for (const Case& c : {Case{&form1, StockArchiveReadLegacyMesh}, Case{&form2, StockArchiveReadLegacyGeom},
                        Case{&form3, StockArchiveReadLegacyFlagged}}) {
    int32_t status = 1;
    const StockPtr read = ReadBack(*c.bytes, c.read, &status);
    ASSERT_EQ(status, 0);
    ExpectSameHead(read.get(), stock.get());
    EXPECT_EQ(read->cutSim, nullptr);
    ASSERT_NE(read->shape, nullptr);
    EXPECT_EQ(GeomMeshCount(read->shape), 1);
    EXPECT_EQ(read->resolution, 0.0) << "forms without version leave the resolution alone";
    for (size_t length = 0; length < c.bytes->size(); length += 29) {
      STOCK_t* out = nullptr;
      // A cut can fall in the head, the grid or the nested mesh or geometry record, so any
      // negative code is accepted here.
      EXPECT_LT(ReadFromBytes(c.bytes->substr(0, length), [&](FILE* f) { return c.read(f, &out); }), 0) << length;
      EXPECT_EQ(out, nullptr);
    }
  }
  // Form 3 is written as it is read.
  stock->shape = geom;
  EXPECT_EQ(BytesWritten([&](FILE* file) { return StockArchiveWriteLegacy(file, stock.get()); }), form3);
  // The geometry was handed to the stock above, so it is freed through the stock, which then has
  // no shape for the next write.
  GeomFree(&stock->shape);
  int32_t status = 1;
  const std::string shapeless = BytesWritten([&](FILE* file) { return StockArchiveWriteLegacy(file, stock.get()); });
  const StockPtr read = ReadBack(shapeless, StockArchiveReadLegacyFlagged, &status);
  EXPECT_EQ(status, 0) << "a stock without shape reads back";
}

TEST(StockArchive, AFailedOrFreedReadNeverRemovesTheFileItNames) {
  ScratchDir dir;
  WriteBytes(dir.File("precious.txt"), "the user's file");
  StockPtr stock = SimulatedStock();
  const std::u16string precious = dir.WideFile("precious.txt");
  precious.copy(stock->path, precious.size());
  stock->path[precious.size()] = u'\0';
  const std::string bytes = Written(10, stock.get());
  // Cut after the path, at every later point.
  for (size_t length = Head(stock.get()).size(); length < bytes.size(); ++length) {
    STOCK_t* out = nullptr;
    EXPECT_EQ(ReadFromBytes(bytes.substr(0, length), [&](FILE* f) { return StockArchiveRead(10, f, &out); }), -18)
        << length;
    ASSERT_EQ(ReadBytes(dir.File("precious.txt")), "the user's file") << length;
  }
  // A version that fails after the whole record.
  STOCK_t* out = nullptr;
  EXPECT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return StockArchiveReadBody(20, f, &out); }), -18);
  int32_t status = 1;
  StockPtr read = ReadBack(bytes, [](FILE* f, STOCK_t** o) { return StockArchiveRead(10, f, o); }, &status);
  ASSERT_EQ(status, 0);
  // Frees a stock that was read completely, before the file is checked for the last time.
  read.reset();
  EXPECT_EQ(ReadBytes(dir.File("precious.txt")), "the user's file");
}

TEST(StockArchive, PathCountsOutsideTheField) {
  const StockPtr stock = SimulatedStock();
  const std::string bytes = Written(10, stock.get());
  // STOCK_PATH_SIZE + 1 is the first count too large for the field, and 1 << 30 characters of two
  // bytes make 2^31 bytes, one past the int32 range.
  for (const int32_t count : {0, -1, STOCK_PATH_SIZE + 1, 1 << 30}) {
    STOCK_t* out = nullptr;
    // The count stands at byte 96 for all three readers, the narrow one included, so one patched
    // record serves them all.
    const std::string corrupt = WithInt32At(bytes, 96, count);
    EXPECT_EQ(ReadFromBytes(corrupt, [&](FILE* f) { return StockArchiveRead(10, f, &out); }), -18) << count;
    EXPECT_EQ(ReadFromBytes(corrupt, [&](FILE* f) { return StockArchiveReadLegacyFlagged(f, &out); }), -18) << count;
    EXPECT_EQ(ReadFromBytes(corrupt, [&](FILE* f) { return StockArchiveReadNarrow(10, f, &out); }), -18) << count;
    EXPECT_EQ(out, nullptr);
  }
  // A full field without a terminator is cut at the field.
  std::string full = bytes.substr(0, 96);
  PutInt32(full, STOCK_PATH_SIZE);
  PutText(full, std::u16string(STOCK_PATH_SIZE, u'a'), STOCK_PATH_SIZE);
  // hasSim and the mesh count, both 0. At version 5 nothing more follows for this stock.
  PutInt32(full, 0);
  PutInt32(full, 0);
  int32_t status = 1;
  const StockPtr read = ReadBack(full, [](FILE* f, STOCK_t** o) { return StockArchiveReadBody(5, f, o); }, &status);
  ASSERT_EQ(status, 0);
  // The last place of the field has to hold the terminator, which costs one character.
  EXPECT_EQ(std::u16string(read->path).size(), static_cast<size_t>(STOCK_PATH_SIZE - 1));
}

TEST(StockArchive, ShortWritesGiveMinus17) {
  const StockPtr stock = SimulatedStock();
  // Version 3 embeds the grid, so the write runs short in different parts of the record. Its size
  // is 136 for the head, 4 for hasSim, 116 + 12 x 8 = 212 for the grid and 4 for the mesh count,
  // 356 bytes in all.
  const std::string bytes = Written(3, stock.get());
  for (size_t capacity = 0; capacity < bytes.size(); capacity += 13) {
    // The FILE* below is null because the scoped archive takes the bytes, up to the given
    // capacity.
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(StockArchiveWrite(3, nullptr, stock.get()), -17) << capacity;
  }
  // Fifty bytes end inside box.maxZ, which occupies bytes 48 to 55 of the head.
  ScopedMemoryArchive archive({}, 50);
  EXPECT_EQ(StockArchiveWriteLegacy(nullptr, stock.get()), -17);
}

// Real stocks, modelled, saved as a height map and in every archive version,
// read back field by field and cell by cell.
TEST(StockArchive, RealStocksRoundTripThroughTheHeightMapAndTheArchives) {
  ScratchDir dir;
  const POINT3_t origin{0, 0, 0}, u{1, 0, 0}, v{0, 1, 0};
  TRACE_t* bar = nullptr;
  ASSERT_EQ(StockMakeBarProfile(&origin, &u, &v, 15, 15, 20, 60, &bar), 0);
  TRACELISTNODE_t* barCurves = TraceListFromTraces({bar});
  // Three closed outlines, one inside the other: 100 x 60, 40 x 30 and 20 x 10.
  TRACELISTNODE_t* plateCurves = TraceListFromTraces(
      {TraceFromPoints({{0, 0, 0}, {100, 0, 0}, {100, 60, 0}, {0, 60, 0}, {0, 0, 0}}),
       TraceFromPoints({{30, 15, 0}, {70, 15, 0}, {70, 45, 0}, {30, 45, 0}, {30, 15, 0}}),
       TraceFromPoints({{40, 25, 0}, {60, 25, 0}, {60, 35, 0}, {40, 35, 0}, {40, 25, 0}})});
  const BOX_t box{0, 0, 0, 100, 50, 20};
  const POINT3_t margins{5, 5, 2};
  const double zRange[2] = {0, 12};
  struct Made {
    int32_t type;
    TRACELISTNODE_t* curves;
  };
  std::vector<StockPtr> stocks;
  for (const Made& m : {Made{STOCK_REVOLVED_9, barCurves}, Made{STOCK_BOX, nullptr}, Made{STOCK_BOX_GROWN_2, nullptr},
                        Made{STOCK_EXTRUDED_CURVES, plateCurves}}) {
    STOCK_t* made = nullptr;
    ASSERT_EQ(StockCreate(1, m.type, &box, &margins, nullptr, nullptr, m.curves, zRange, u"", &made), 0) << m.type;
    stocks.emplace_back(made);
  }
  // The lists are freed before the stocks are put to use, so the checks below also show that no
  // stock still relies on them.
  TraceListFree(&barCurves);
  TraceListFree(&plateCurves);
  for (const StockPtr& stock : stocks) {
    for (const int32_t quality : {3, 10}) {
      ASSERT_EQ(CutSimCreate(nullptr, CUTSIM_ENGINE_GRID, 0, nullptr, 0, quality, 0, 0, nullptr, nullptr, stock.get()),
                0);
      // CutSimCreate runs twice on each stock, so the grid and its cell count are taken again
      // after each call.
      const GBUFF_t* grid = stock->cutSim->grid;
      const size_t cells = static_cast<size_t>(grid->nx) * grid->ny;
      // A copy is needed because grid->z is overwritten below and then filled again in place.
      const std::vector<float> heights(grid->z, grid->z + cells);
      // The height map.
      const std::u16string map = dir.WideFile("state.map");
      ASSERT_EQ(StockWriteHeightMap(stock.get(), map.c_str()), 0);
      // Overwritten with -1 so that a StockReadHeightMap that changes nothing cannot pass.
      std::fill(grid->z, grid->z + cells, -1.0f);
      ASSERT_EQ(StockReadHeightMap(stock.get(), map.c_str()), 0);
      EXPECT_EQ(std::vector<float>(grid->z, grid->z + cells), heights) << stock->type << " q" << quality;
      // The archives: the grid embedded up to version 3.
      for (const double version : {2.5, 3.0, 5.0, 10.0, 14.0}) {
        const std::string bytes = Written(version, stock.get());
        int32_t status = 1;
        const StockPtr read =
            ReadBack(bytes, [&](FILE* f, STOCK_t** out) { return StockArchiveRead(version, f, out); }, &status);
        ASSERT_EQ(status, 0) << stock->type << " v" << version;
        ExpectSameHead(read.get(), stock.get());
        EXPECT_EQ(read->quality, 0);
        // The tolerance is a fraction of the volume; fabs keeps it from being negative, as
        // EXPECT_NEAR requires.
        EXPECT_NEAR(GeomVolume(read->shape), GeomVolume(stock->shape), 1e-4 * std::fabs(GeomVolume(stock->shape)));
        EXPECT_EQ(read->profile != nullptr, stock->profile != nullptr && version >= 8);
        if (version > 3) continue;
        FILE* file = FileWith(bytes);
        // StockArchiveRead releases the grid, so it is read here straight from the bytes, past the
        // head and the 4 bytes of hasSim.
        ASSERT_EQ(std::fseek(file, static_cast<long>(Head(stock.get()).size() + 4), SEEK_SET), 0);
        GBUFF_t* embedded = nullptr;
        ASSERT_EQ(version <= 2.5 ? StockArchiveReadGrid64(file, &embedded) : StockArchiveReadGrid32(file, &embedded),
                  0);
        std::fclose(file);
        EXPECT_EQ(std::vector<float>(embedded->z, embedded->z + cells), heights) << version;
        EXPECT_EQ(embedded->nx, grid->nx);
        EXPECT_EQ(embedded->xmin, grid->xmin);
        GBuffFree(&embedded);
      }
    }
  }
}
