// Fuzz target of the stock readers: the first byte chooses the reader (the
// versioned form at one of its versions, the single-byte variant, the three
// forms without version, the two height-grid records, the height-map file
// and its stream variant), the second a stream in memory or a pipe; the rest
// is the record. A stock read never owns its work file; what reads is
// written again in its form, read back and written once more: the two writes
// must agree. A failed height-map read must leave the grid as it was.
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

std::string Written(double v, const STOCK_t* stock) {
  return FuzzBytesWritten([&](FILE* file) { return StockArchiveWrite(v, file, stock); });
}

// A stock read: written at the version (when it has a version the writer
// takes), read back and written again.
void CheckStock(double v, const STOCK_t* stock) {
  FuzzCheck(stock->ownsPath == 0, "a stock read owns its work file");
  FuzzCheck(stock->snapshot != nullptr, "a stock read has no snapshot record");
  if (!(v <= STOCK_ARCHIVE_VERSION_MAX)) return;
  const std::string written = Written(v, stock);
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  STOCK_t* read = nullptr;
  FuzzCheck(StockArchiveRead(v, again.Get(), &read) == 0, "a written stock does not read back");
  FuzzCheck(Written(v, read) == written, "a written stock reads back as another");
  StockFree(&read);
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
  const auto kind = input.TakeChoice(2) == 0 ? FuzzStream::Kind::kMemory : FuzzStream::Kind::kPipe;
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
  StockPtr held(stock);
  CheckStock(version, stock);
  return 0;
}
