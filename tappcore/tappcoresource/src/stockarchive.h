// A stock inside an archive stream, and the height-grid record that the
// stock archive and the cut-simulation record embed. Little-endian, no
// padding, every item through the archive wrappers.
//
// Height-grid record: int32 stamp, source, layers; float64 x min, x max,
// y min, y max, z min, z max, cell, dx, dy; int32 nx, ny; float64 tolerance,
// z shift (the floor), empty z; N heights (float64 in the 64-bit form,
// float32 in the 32-bit form); N int32 flags (N = nx ny, index ix ny + iy).
//
// Stock head: int32 type, metric; the box as two items of three float64
// (minimum, maximum); float64 margins x, y, z; float64 offset; int32 stamp,
// modelValid; int32 n; n path units with the terminator (UTF-16, or bytes
// in the single-byte variant). quality, zBottom and zTop are not stored.
//
// Versioned form (version v, a double), after the head: int32 hasSim; with
// hasSim the simulation state: the 64-bit grid for v <= 2.5, the 32-bit
// grid for 2.5 < v <= 3, a cut-simulation record for v = 4 and v >= 5
// (nothing for other versions); the geometry record at geometry version 3;
// for the revolved types from v = 8 int32 hasProfile and, when 1, the trace
// record at version v; for 10 <= v <= 14 int32 manualResolution and float64
// resolution. The writer stores simulation state up to v = 3 only.
//
// Forms without version: 1 the head, the 64-bit grid, int32 hasMesh and one
// topological mesh record; 2 the head, the 64-bit grid and the topological
// geometry record; 3 the head, int32 hasGrid, the 64-bit grid when set and
// the topological geometry record.
//
// A stock read never owns its work file: a failed or freed read removes no
// file of the user's. A grid read with the stock is released, as a stock
// being read has no simulation record to hold it.
#pragma once

#include <cstdint>
#include <cstdio>

struct GBUFF_t;
struct STOCK_t;

// The highest archive version a stock reads.
inline constexpr double STOCK_ARCHIVE_VERSION_MAX = 14.0;
// The resolution of stocks from archives without it (a length).
inline constexpr double STOCK_DEFAULT_RESOLUTION = 10.0;

// The grid record in its form; a null grid writes nothing. 0; -2 an unusable
// stream or a grid without heights; -17.
[[nodiscard]] int32_t StockArchiveWriteGrid64(FILE* stream, const GBUFF_t* grid);
[[nodiscard]] int32_t StockArchiveWriteGrid32(FILE* stream, const GBUFF_t* grid);
// A new grid from the record. 0; -2 null argument; -18 a short read, nx ny
// not positive or beyond the node limit or the stream; -7. *out set only on
// success.
[[nodiscard]] int32_t StockArchiveReadGrid64(FILE* stream, GBUFF_t** out);
[[nodiscard]] int32_t StockArchiveReadGrid32(FILE* stream, GBUFF_t** out);

// The versioned form at version v (at most 14). 0; -9 null stock; -2 an
// unusable stream or a version that does not read back; -17; errors of the
// embedded writers.
[[nodiscard]] int32_t StockArchiveWrite(double v, FILE* stream, const STOCK_t* stock);
// Form 3. 0; -9 null stock; -2; -17; errors of the embedded writers.
[[nodiscard]] int32_t StockArchiveWriteLegacy(FILE* stream, const STOCK_t* stock);

// The readers: a new stock into *out, set only on success. 0; -2 null
// argument; -18 a short read, a path count outside 1..1024, a version above
// 14 or not a number; -7; errors of the embedded readers.
// The versioned form with the resolution items for 10 <= v <= 14; any other
// version -18 before anything is read (and not reported).
[[nodiscard]] int32_t StockArchiveRead(double v, FILE* stream, STOCK_t** out);
// The versioned form up to the profile; the version is checked after it.
[[nodiscard]] int32_t StockArchiveReadBody(double v, FILE* stream, STOCK_t** out);
// The body and the resolution items whatever v is.
[[nodiscard]] int32_t StockArchiveReadWithResolution(double v, FILE* stream, STOCK_t** out);
// The single-byte variant: narrow path and geometry names, the profile for
// the revolved types whatever v is, no resolution items.
[[nodiscard]] int32_t StockArchiveReadNarrow(double v, FILE* stream, STOCK_t** out);
[[nodiscard]] int32_t StockArchiveReadLegacyMesh(FILE* stream, STOCK_t** out);
[[nodiscard]] int32_t StockArchiveReadLegacyGeom(FILE* stream, STOCK_t** out);
[[nodiscard]] int32_t StockArchiveReadLegacyFlagged(FILE* stream, STOCK_t** out);

// v < 10: the default resolution settings; 10 <= v <= 14: nothing; 0. -18
// for any other v (NaN included); -2 null stock.
[[nodiscard]] int32_t StockArchiveCheckVersion(double v, STOCK_t* stock);
// manualResolution 0, resolution 10.0. Null ignored.
void StockSetDefaultResolution(STOCK_t* stock);
