/*
 * Saves a stock to a binary stream and builds it again, in forms laid out by a version number and
 * in forms without one. A record runs head, simulation state, shape and, in later versions, a
 * lathe profile and the resolution pair; these parts carry no tags, so writer and reader must take
 * the same branches in the same order. The stock readers fill a zeroed stock held by a StockPtr
 * and hand it out as their last step, so a failure frees the partial stock and leaves *out
 * untouched. Height grids in old records are read only to reach what follows them.
 */
#include "stockarchive.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "alloc.h"
#include "archive.h"
#include "cutsim.h"
#include "error.h"
#include "gbuff.h"
#include "geom.h"
#include "geomarchive.h"
#include "mesh.h"
#include "mesharchive.h"
#include "stock.h"
#include "tracearchive.h"
#include "ustr.h"

// Heights and flags go to the wrappers as arrays in memory order.
static_assert(std::endian::native == std::endian::little);

namespace {

using GridPtr = Owned<GBUFF_t, GBuffFree>;

// The geometry version of the shape record inside a versioned stock.
constexpr double kGeomVersion = 3.0;
// Cells read at a time from a stream that cannot tell its size, so that a
// corrupt count costs no more memory than the bytes that really arrive.
constexpr size_t kReadChunk = size_t{1} << 16;

// Width of a height in the stream. Memory holds float32, so Float64 widens on writing and narrows
// on reading, and a height comes back unchanged.
enum class Heights { Float64, Float32 };

// Header fields first, then all heights, then all flags. A null grid writes nothing and succeeds,
// so a caller whose reader must know of the absence writes its own flag first.
int32_t WriteGrid(Heights form, FILE* stream, const GBUFF_t* grid) {
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (grid == nullptr) return 0;
  // Widened before multiplying: 65536 by 65536 does not fit 32 bits.
  const int64_t cells = static_cast<int64_t>(grid->nx) * grid->ny;
  if (cells <= 0 || grid->z == nullptr || cells > grid->capacity) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32s({static_cast<int32_t>(grid->stamp), grid->source, static_cast<int32_t>(grid->layers)},
                              stream));
  ERR_PASS(ArchiveWriteDoubles({grid->xmin, grid->xmax, grid->ymin, grid->ymax, grid->zmin, grid->zmax, grid->cell,
                                grid->dx, grid->dy},
                               stream));
  ERR_PASS(ArchiveWriteInt32s({grid->nx, grid->ny}, stream));
  ERR_PASS(ArchiveWriteDoubles({grid->tolerance, grid->zBase, grid->emptyZ}, stream));
  const auto n = static_cast<size_t>(cells);
  if (form == Heights::Float32) {
    if (ArchiveWrite(grid->z, 4, n, stream) != n) ERR_RETURN(ERR_BINARY_WRITE);
  } else {
    // Converted through a small buffer instead of a second full copy: 100000 cells go out as 65536
    // and then 34464.
    std::vector<double> chunk;
    for (size_t at = 0; at < n; at += kReadChunk) {
      const size_t count = std::min(kReadChunk, n - at);
      chunk.assign(grid->z + at, grid->z + at + count);
      if (ArchiveWrite(chunk.data(), 8, count, stream) != count) ERR_RETURN(ERR_BINARY_WRITE);
    }
  }
  if (grid->flags != nullptr) {
    if (ArchiveWrite(grid->flags, 4, n, stream) != n) ERR_RETURN(ERR_BINARY_WRITE);
  } else {
    // ReadGrid takes n flags in every case, so a grid without flags still has to fill their space.
    ERR_PASS(ArchiveWriteZeros(4 * n, stream));
  }
  return 0;
}

// count items of the size, read in chunks, into values (float64 narrowed).
template <class Stored, class Kept>
int32_t ReadItems(FILE* stream, size_t count, std::vector<Kept>* values) {
  // No reserve for count: memory grows only as chunks arrive. After a short read the earlier
  // chunks are still in values, so callers must not use it on failure.
  values->clear();
  std::vector<Stored> chunk;
  for (size_t at = 0; at < count; at += kReadChunk) {
    const size_t n = std::min(kReadChunk, count - at);
    chunk.resize(n);
    if (ArchiveRead(chunk.data(), sizeof(Stored), n, stream) != n) ERR_RETURN(ERR_BINARY_READ);
    for (const Stored value : chunk) values->push_back(static_cast<Kept>(value));
  }
  return 0;
}

// Both arrays arrive whole in vectors before the grid gets its own. The GridPtr frees the
// half-made grid on an early return, and *out is set last.
int32_t ReadGrid(Heights form, FILE* stream, GBUFF_t** out) {
  if (!ArchiveStreamUsable(stream) || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<GBUFF_t*>(AllocZeroed(1, sizeof(GBUFF_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  GridPtr grid(made);
  GBuffInit(made);
  int32_t stamp = 0, layers = 0;
  ERR_PASS(ArchiveReadInt32s({&stamp, &made->source, &layers}, stream));
  made->stamp = static_cast<uint32_t>(stamp);
  made->layers = static_cast<uint32_t>(layers);
  ERR_PASS(ArchiveReadDoubles({&made->xmin, &made->xmax, &made->ymin, &made->ymax, &made->zmin, &made->zmax,
                               &made->cell, &made->dx, &made->dy},
                              stream));
  int32_t nx = 0, ny = 0;
  ERR_PASS(ArchiveReadInt32s({&nx, &ny}, stream));
  ERR_PASS(ArchiveReadDoubles({&made->tolerance, &made->zBase, &made->emptyZ}, stream));
  const int64_t cells = static_cast<int64_t>(nx) * ny;
  // Each side is tested on its own because -10 by -10 would pass as 100 cells. The node limit also
  // keeps the later cast of cells to int32 in range.
  if (nx <= 0 || ny <= 0 || cells > static_cast<int64_t>(STOCK_MAX_GRID_NODES)) ERR_RETURN(ERR_BINARY_READ);
  const int64_t heightBytes = form == Heights::Float64 ? 8 : 4;
  // Heights and flags together take 12 bytes a cell as Float64 and 8 as Float32, so a 1000 by 1000
  // Float32 grid needs 8000000 more bytes.
  ERR_PASS(ArchiveCheckCount(stream, cells, heightBytes + 4));
  const auto n = static_cast<size_t>(cells);
  std::vector<float> heights;
  if (form == Heights::Float64) {
    ERR_PASS((ReadItems<double, float>(stream, n, &heights)));
  } else {
    ERR_PASS((ReadItems<float, float>(stream, n, &heights)));
  }
  std::vector<int32_t> flags;
  ERR_PASS((ReadItems<int32_t, int32_t>(stream, n, &flags)));
  // Set before GBuffAllocCellFlags, which is given nothing but the grid.
  made->nx = nx;
  made->ny = ny;
  made->capacity = static_cast<int32_t>(cells);
  made->z = static_cast<float*>(AllocZeroed(n, sizeof(float)));
  if (made->z == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  std::memcpy(made->z, heights.data(), n * sizeof(float));
  ERR_PASS(GBuffAllocCellFlags(made));
  std::memcpy(made->flags, flags.data(), n * sizeof(int32_t));
  *out = grid.release();
  return 0;
}

// A grid record read in full and dropped.
int32_t SkipGrid(Heights form, FILE* stream) {
  // The record has no length field, so it can only be passed by reading it; a damaged grid
  // therefore fails the whole stock even though its content is not kept.
  GBUFF_t* grid = nullptr;
  ERR_PASS(ReadGrid(form, stream, &grid));
  (void)GBuffFree(&grid);
  return 0;
}

// Stops at 1023, so the count with its terminator stays within STOCK_PATH_SIZE even if path has no
// zero.
size_t PathLength(const STOCK_t* stock) {
  size_t length = 0;
  while (length < STOCK_PATH_SIZE - 1 && stock->path[length] != u'\0') ++length;
  return length;
}

int32_t WriteHead(FILE* stream, const STOCK_t* stock) {
  const BOX_t& box = stock->box;
  ERR_PASS(ArchiveWriteInt32s({stock->type, stock->metric}, stream));
  ERR_PASS(ArchiveWriteDoubles({box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ}, stream));
  ERR_PASS(ArchiveWritePoint(stock->margins, stream));
  ERR_PASS(ArchiveWriteDouble(stock->offset, stream));
  // The terminator counts: an empty path gives 1 and a full one 1024, the two limits ReadHead
  // accepts.
  const auto units = static_cast<int32_t>(PathLength(stock) + 1);
  ERR_PASS(ArchiveWriteInt32s({stock->stamp, stock->modelValid, units}, stream));
  ERR_PASS(ArchiveWriteWideText(stock->path, units, stream));
  return 0;
}

// How the path is stored: Wide as WriteHead puts it, Narrow with one byte per counted unit.
enum class PathText { Wide, Narrow };

// Fills the stock in place, so after a failure it is partly filled and must be dropped. The stamp
// is kept as stored, not drawn anew.
int32_t ReadHead(PathText text, FILE* stream, STOCK_t* stock) {
  BOX_t& box = stock->box;
  ERR_PASS(ArchiveReadInt32s({&stock->type, &stock->metric}, stream));
  ERR_PASS(ArchiveReadDoubles({&box.minX, &box.minY, &box.minZ, &box.maxX, &box.maxY, &box.maxZ}, stream));
  ERR_PASS(ArchiveReadPoint(&stock->margins, stream));
  ERR_PASS(ArchiveReadDouble(&stock->offset, stream));
  int32_t units = 0;
  ERR_PASS(ArchiveReadInt32s({&stock->stamp, &stock->modelValid, &units}, stream));
  // Tested before any text is read, because both path and the narrow buffer are fixed arrays that
  // a larger count would overrun.
  if (units < 1 || units > STOCK_PATH_SIZE) ERR_RETURN(ERR_BINARY_READ);
  if (text == PathText::Wide) {
    ERR_PASS(ArchiveReadWideText(stock->path, units, stream));
  } else {
    // One byte longer than the largest count and zeroed, so even 1024 bytes without a zero reach
    // UStrToWide terminated.
    char bytes[STOCK_PATH_SIZE + 1] = {};
    if (ArchiveRead(bytes, 1, static_cast<size_t>(units), stream) != static_cast<size_t>(units)) {
      ERR_RETURN(ERR_BINARY_READ);
    }
    (void)UStrToWide(bytes, stock->path, STOCK_PATH_SIZE);  // cut at the field, as the wide text is
  }
  // Stored text need not end in a zero; a full 1024 units without one lose the last unit here.
  stock->path[STOCK_PATH_SIZE - 1] = u'\0';
  return 0;
}

// Zeroed memory also settles the fields no record holds: quality, zBottom, zTop and offsetGrid
// stay 0 after a read.
int32_t NewStock(StockPtr* stock) {
  auto* made = static_cast<STOCK_t*>(AllocZeroed(1, sizeof(STOCK_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  stock->reset(made);  // ownsPath stays 0: a stock read never removes its work file
  return 0;
}

// hasSim and the simulation state the version stores.
int32_t ReadSimulation(double v, FILE* stream, STOCK_t* stock) {
  int32_t hasSim = 0;
  ERR_PASS(ArchiveReadInt32(&hasSim, stream));
  if (hasSim == 0) return 0;
  // Grids up to version 3 are dropped and cutSim stays null; only CutSimRead fills it. Versions
  // strictly between 3 and 4 or between 4 and 5, such as 4.5, take no bytes after the flag.
  if (v <= 2.5) {
    ERR_PASS(SkipGrid(Heights::Float64, stream));
  } else if (v <= 3) {
    ERR_PASS(SkipGrid(Heights::Float32, stream));
  } else if (v == 4 || v >= 5) {
    ERR_PASS(CutSimRead(stream, &stock->cutSim));
  }
  return 0;
}

// The caller decides from type and version whether the flag is in the stream at all; a flag of 0
// leaves profile null.
int32_t ReadProfile(double v, FILE* stream, STOCK_t* stock) {
  int32_t hasProfile = 0;
  ERR_PASS(ArchiveReadInt32(&hasProfile, stream));
  if (hasProfile != 0) ERR_PASS(TraceArchiveReadTrace(v, stream, &stock->profile));
  return 0;
}

// No flag announces this pair, so the caller must know that the record has it.
int32_t ReadResolution(FILE* stream, STOCK_t* stock) {
  ERR_PASS(ArchiveReadInt32(&stock->manualResolution, stream));
  ERR_PASS(ArchiveReadDouble(&stock->resolution, stream));
  return 0;
}

// Reads all but the resolution pair. Below version 10 the closing check fills in the defaults;
// from 10 on both fields are still 0 on return and the pair is left in the stream.
int32_t ReadBody(double v, FILE* stream, StockPtr* out) {
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  StockPtr stock;
  ERR_PASS(NewStock(&stock));
  ERR_PASS(ReadHead(PathText::Wide, stream, stock.get()));
  ERR_PASS(ReadSimulation(v, stream, stock.get()));
  // The shape has its own fixed version, the same one StockArchiveWrite uses, whatever v is.
  ERR_PASS(GeomArchiveRead(kGeomVersion, stream, &stock->shape));
  if (StockTypeIsRevolved(stock->type) != 0 && v >= 8) ERR_PASS(ReadProfile(v, stream, stock.get()));
  // Snapshot records are not archived, so the stock gets a new, empty one.
  ERR_PASS(StockSnapshotCreate(&stock->snapshot));
  ERR_PASS(StockArchiveCheckVersion(v, stock.get()));
  *out = std::move(stock);
  return 0;
}

int32_t HandOut(StockPtr* stock, STOCK_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = stock->release();
  return 0;
}

// A new stock and the head of the forms without version.
int32_t ReadLegacyStart(FILE* stream, StockPtr* stock) {
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(NewStock(stock));
  ERR_PASS(ReadHead(PathText::Wide, stream, stock->get()));
  return 0;
}

}  // namespace

int32_t StockArchiveWriteGrid64(FILE* stream, const GBUFF_t* grid) {
  ERR_PASS(WriteGrid(Heights::Float64, stream, grid));
  return 0;
}

int32_t StockArchiveWriteGrid32(FILE* stream, const GBUFF_t* grid) {
  ERR_PASS(WriteGrid(Heights::Float32, stream, grid));
  return 0;
}

int32_t StockArchiveReadGrid64(FILE* stream, GBUFF_t** out) {
  ERR_PASS(ReadGrid(Heights::Float64, stream, out));
  return 0;
}

int32_t StockArchiveReadGrid32(FILE* stream, GBUFF_t** out) {
  ERR_PASS(ReadGrid(Heights::Float32, stream, out));
  return 0;
}

// The version tests must match ReadBody and StockArchiveRead. A revolved stock with a grid writes
// that grid as float32 at version 3; at 9 it writes hasSim 0 and the profile part; at 10 the
// resolution pair follows. A failure leaves the bytes already written in the stream.
int32_t StockArchiveWrite(double v, FILE* stream, const STOCK_t* stock) {
  if (stock == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Only versions the readers take: every archive written reads back.
  if (!ArchiveStreamUsable(stream) || !(v <= STOCK_ARCHIVE_VERSION_MAX)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(WriteHead(stream, stock));
  const GBUFF_t* grid = stock->cutSim != nullptr ? stock->cutSim->grid : nullptr;
  // Later versions keep the simulated state in the snapshot files alone.
  const int32_t hasSim = grid != nullptr && v <= 3 ? 1 : 0;
  ERR_PASS(ArchiveWriteInt32(hasSim, stream));
  if (hasSim != 0) ERR_PASS(WriteGrid(v <= 2.5 ? Heights::Float64 : Heights::Float32, stream, grid));
  ERR_PASS(GeomArchiveWrite(kGeomVersion, stream, stock->shape));
  if (StockTypeIsRevolved(stock->type) != 0 && v >= 8) {
    const int32_t hasProfile = stock->profile != nullptr ? 1 : 0;
    ERR_PASS(ArchiveWriteInt32(hasProfile, stream));
    if (hasProfile != 0) ERR_PASS(TraceArchiveWriteTrace(v, stream, stock->profile));
  }
  if (v >= 10) {
    ERR_PASS(ArchiveWriteInt32(stock->manualResolution, stream));
    ERR_PASS(ArchiveWriteDouble(stock->resolution, stream));
  }
  return 0;
}

// The layout StockArchiveReadLegacyFlagged takes: head, flag, Float64 grid, shape. That reader
// drops the grid, and neither profile nor resolution is stored.
int32_t StockArchiveWriteLegacy(FILE* stream, const STOCK_t* stock) {
  if (stock == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(WriteHead(stream, stock));
  const GBUFF_t* grid = stock->cutSim != nullptr ? stock->cutSim->grid : nullptr;
  ERR_PASS(ArchiveWriteInt32(grid != nullptr ? 1 : 0, stream));
  if (grid != nullptr) ERR_PASS(WriteGrid(Heights::Float64, stream, grid));
  // The reader always expects the header: a stock without shape writes an
  // empty container.
  GeomPtr empty;
  if (stock->shape == nullptr) ERR_PASS(GeomCreate(0, GEOM_SOURCE_PLAIN, OwnedOut(empty)));
  ERR_PASS(GeomArchiveWriteTopo(stream, stock->shape != nullptr ? stock->shape : empty.get()));
  return 0;
}

// An unsupported version, NaN included, is answered before the stream is touched.
int32_t StockArchiveRead(double v, FILE* stream, STOCK_t** out) {
  if (!(v <= STOCK_ARCHIVE_VERSION_MAX)) return ERR_BINARY_READ;  // the caller's question: not reported
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  StockPtr stock;
  ERR_PASS(ReadBody(v, stream, &stock));
  if (v >= 10) ERR_PASS(ReadResolution(stream, stock.get()));
  ERR_PASS(HandOut(&stock, out));
  return 0;
}

// For callers that deal with the resolution pair themselves.
int32_t StockArchiveReadBody(double v, FILE* stream, STOCK_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  StockPtr stock;
  ERR_PASS(ReadBody(v, stream, &stock));
  ERR_PASS(HandOut(&stock, out));
  return 0;
}

// Reads the pair whatever the version, so at version 9 it replaces the defaults ReadBody has just
// set.
int32_t StockArchiveReadWithResolution(double v, FILE* stream, STOCK_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  StockPtr stock;
  ERR_PASS(ReadBody(v, stream, &stock));
  ERR_PASS(ReadResolution(stream, stock.get()));
  ERR_PASS(HandOut(&stock, out));
  return 0;
}

// Unlike ReadBody, this form expects the profile flag of a revolved stock at every version, not
// only from 8 on.
int32_t StockArchiveReadNarrow(double v, FILE* stream, STOCK_t** out) {
  if (!ArchiveStreamUsable(stream) || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  StockPtr stock;
  ERR_PASS(NewStock(&stock));
  ERR_PASS(ReadHead(PathText::Narrow, stream, stock.get()));
  ERR_PASS(ReadSimulation(v, stream, stock.get()));
  ERR_PASS(GeomArchiveReadNarrow(kGeomVersion, stream, &stock->shape));
  ERR_PASS(StockSnapshotCreate(&stock->snapshot));
  if (StockTypeIsRevolved(stock->type) != 0) ERR_PASS(ReadProfile(v, stream, stock.get()));
  ERR_PASS(StockArchiveCheckVersion(v, stock.get()));
  ERR_PASS(HandOut(&stock, out));
  return 0;
}

// The grid is always present here, and the shape is at most one mesh behind a flag; without it
// shape stays null.
int32_t StockArchiveReadLegacyMesh(FILE* stream, STOCK_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  StockPtr stock;
  ERR_PASS(ReadLegacyStart(stream, &stock));
  ERR_PASS(SkipGrid(Heights::Float64, stream));
  int32_t hasMesh = 0;
  ERR_PASS(ArchiveReadInt32(&hasMesh, stream));
  if (hasMesh != 0) {
    MeshPtr mesh;
    ERR_PASS(MeshArchiveReadTopo(stream, OwnedOut(mesh)));
    ERR_PASS(GeomCreate(0, GEOM_SOURCE_PLAIN, &stock->shape));
    // The MeshPtr keeps the mesh until the container has accepted it, so a failure here still
    // frees it.
    ERR_PASS(GeomAddMesh(mesh.get(), stock->shape));
    (void)mesh.release();  // the container owns it now
  }
  ERR_PASS(StockSnapshotCreate(&stock->snapshot));
  ERR_PASS(HandOut(&stock, out));
  return 0;
}

// The grid has no flag in front and is always expected; a whole shape container follows it.
int32_t StockArchiveReadLegacyGeom(FILE* stream, STOCK_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  StockPtr stock;
  ERR_PASS(ReadLegacyStart(stream, &stock));
  ERR_PASS(SkipGrid(Heights::Float64, stream));
  ERR_PASS(GeomArchiveReadTopo(stream, &stock->shape));
  ERR_PASS(StockSnapshotCreate(&stock->snapshot));
  ERR_PASS(HandOut(&stock, out));
  return 0;
}

// Here a flag precedes the grid, so a stock without simulation goes straight on to the shape.
int32_t StockArchiveReadLegacyFlagged(FILE* stream, STOCK_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  StockPtr stock;
  ERR_PASS(ReadLegacyStart(stream, &stock));
  int32_t hasGrid = 0;
  ERR_PASS(ArchiveReadInt32(&hasGrid, stream));
  if (hasGrid != 0) ERR_PASS(SkipGrid(Heights::Float64, stream));
  ERR_PASS(GeomArchiveReadTopo(stream, &stock->shape));
  ERR_PASS(StockSnapshotCreate(&stock->snapshot));
  ERR_PASS(HandOut(&stock, out));
  return 0;
}

// Version 9.5 gets the default resolution and 10 leaves the stock as it is. NaN fails both
// comparisons and ends in the error.
int32_t StockArchiveCheckVersion(double v, STOCK_t* stock) {
  if (stock == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (v < 10) {
    StockSetDefaultResolution(stock);
    return 0;
  }
  if (v <= STOCK_ARCHIVE_VERSION_MAX) return 0;
  ERR_RETURN(ERR_BINARY_READ);
}

// Clearing manualResolution means the resolution set here is not taken as the model's cell size.
void StockSetDefaultResolution(STOCK_t* stock) {
  if (stock == nullptr) return;
  stock->manualResolution = 0;
  stock->resolution = STOCK_DEFAULT_RESOLUTION;
}
