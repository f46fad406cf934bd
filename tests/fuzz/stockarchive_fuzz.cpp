// Fuzz target of the stock readers: the first byte chooses the reader (the
// versioned form at one of its versions, the single-byte variant, the three
// forms without version, the two height-grid records, the height-map file
// and its stream variant), the second a stream in memory or a pipe (the
// grid records and the height-map stream only); the rest
// is the record. A stock read never owns its work file; what reads is
// written again and must read back to the same stock but for its shape (the
// geometry record's own target checks that); a grid record read must write
// back to the same bytes. A failed height-map read must leave the grid as it
// was.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alloc.h"
#include "cutsim.h"
#include "fuzz_support.h"
#include "gbuff.h"
#include "gbufftri.h"
#include "stock.h"
#include "stockarchive.h"

namespace {

constexpr double kVersions[] = {2.5, 3.0, 3.5, 4.0, 5.0, 8.0, 10.0, 14.0, 15.0};
constexpr uint32_t kVersionCount = sizeof kVersions / sizeof kVersions[0];

// The stock at version v; *status gets the writer's result.
std::string Written(double v, const STOCK_t* stock, int32_t* status) {
  return FuzzBytesWritten([&](FILE* file) { return *status = StockArchiveWrite(v, file, stock); });
}

// The stock without its shape at version v: the geometry record welds and
// drops degenerate meshes on every reading (its own target checks it), so
// only the rest of the stock is compared byte for byte.
std::string WrittenWithoutShape(double v, STOCK_t* stock) {
  GEOM_t* shape = stock->shape;
  stock->shape = nullptr;
  int32_t status = 0;
  std::string bytes = Written(v, stock, &status);
  stock->shape = shape;
  FuzzCheck(status == 0, "a stock without its shape does not write");
  return bytes;
}

// A stock read: written at the version (when the writer takes it), it must
// read back, and but for its shape write the same bytes again. A mesh of an
// older form whose topology the face-set writer refuses fails the write with
// its code, and nothing is asked of those bytes.
void CheckStock(double v, STOCK_t* stock) {
  FuzzCheck(stock->ownsPath == 0, "a stock read owns its work file");
  FuzzCheck(stock->snapshot != nullptr, "a stock read has no snapshot record");
  if (!(v <= STOCK_ARCHIVE_VERSION_MAX)) return;
  int32_t status = 0;
  const std::string written = Written(v, stock, &status);
  if (status < 0) return;
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  STOCK_t* read = nullptr;
  FuzzCheck(StockArchiveRead(v, again.Get(), &read) == 0, "a written stock does not read back");
  const StockPtr held(read);
  FuzzCheck(WrittenWithoutShape(v, read) == WrittenWithoutShape(v, stock), "a written stock reads back as another");
}

void CheckGrid(bool wide, FILE* stream) {
  GBUFF_t* grid = nullptr;
  const int32_t read = wide ? StockArchiveReadGrid64(stream, &grid) : StockArchiveReadGrid32(stream, &grid);
  if (read < 0) {
    FuzzCheck(grid == nullptr, "a failed grid read handed out a grid");
    return;
  }
  const auto write = [&](const GBUFF_t* g) {
    return FuzzBytesWritten(
        [&](FILE* file) { return wide ? StockArchiveWriteGrid64(file, g) : StockArchiveWriteGrid32(file, g); });
  };
  const std::string written = write(grid);
  (void)GBuffFree(&grid);
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  FuzzCheck((wide ? StockArchiveReadGrid64(again.Get(), &grid) : StockArchiveReadGrid32(again.Get(), &grid)) == 0,
            "a written grid does not read back");
  FuzzCheck(write(grid) == written, "a written grid reads back as another");
  (void)GBuffFree(&grid);
}

// A small simulated stock with display data to read height maps into.
struct GridStock {
  STOCK_t stock{};
  CUTSIM_t record{};
  GridStock() {
    auto* grid = static_cast<GBUFF_t*>(AllocZeroed(1, sizeof(GBUFF_t)));
    GBuffInit(grid);
    grid->nx = 7;
    grid->ny = 5;
    grid->capacity = 35;
    grid->z = static_cast<float*>(AllocZeroed(35, sizeof(float)));
    for (int32_t k = 0; k < 35; ++k) grid->z[k] = static_cast<float>(k);
    (void)GBuffAllocCellFlags(grid);
    (void)GBuffTriAllocDisplayData(grid);
    record.grid = grid;
    stock.cutSim = &record;
  }
  ~GridStock() {
    (void)GBuffTriFreeDisplayData(record.grid);
    (void)GBuffFree(&record.grid);
  }
  std::vector<float> Heights() const { return std::vector<float>(record.grid->z, record.grid->z + 35); }
};

void CheckHeightMap(bool file, FILE* stream, std::string_view bytes) {
  GridStock target;
  const std::vector<float> before = target.Heights();
  int32_t read = 0;
  if (file) {
    const std::string path = FuzzFile("state.map");
    FuzzWriteFile(path, bytes);
    read = StockReadHeightMap(&target.stock, FuzzWideFile("state.map").c_str());
  } else {
    read = StockReadHeightMapStream(&target.stock, stream);
  }
  if (read < 0) FuzzCheck(target.Heights() == before, "a failed height-map read changed the grid");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint32_t reader = input.TakeChoice(kVersionCount + 8);
  // Pipes only for the records read here alone: the geometry record inside
  // a stock sizes its mesh arrays by stored counts that a pipe cannot check.
  const bool stockReader = reader < kVersionCount + 4;
  const auto kind = input.TakeChoice(2) == 0 || stockReader ? FuzzStream::Kind::kMemory : FuzzStream::Kind::kPipe;
  FuzzStream stream(input.Rest(), kind);
  STOCK_t* stock = nullptr;
  int32_t status = 0;
  double version = 10;
  if (reader < kVersionCount) {
    version = kVersions[reader];
    status = StockArchiveRead(version, stream.Get(), &stock);
  } else {
    switch (reader - kVersionCount) {
      case 0: status = StockArchiveReadNarrow(5, stream.Get(), &stock); break;
      case 1: status = StockArchiveReadLegacyMesh(stream.Get(), &stock); break;
      case 2: status = StockArchiveReadLegacyGeom(stream.Get(), &stock); break;
      case 3: status = StockArchiveReadLegacyFlagged(stream.Get(), &stock); break;
      case 4: CheckGrid(true, stream.Get()); return 0;
      case 5: CheckGrid(false, stream.Get()); return 0;
      case 6: CheckHeightMap(true, nullptr, input.Rest()); return 0;
      default: CheckHeightMap(false, stream.Get(), input.Rest()); return 0;
    }
  }
  if (status < 0) {
    FuzzCheck(stock == nullptr, "a failed read handed out a stock");
    return 0;
  }
  const StockPtr held(stock);
  CheckStock(version, stock);
  return 0;
}
