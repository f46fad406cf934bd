/*
 * Keeps height maps on a regular XY lattice: one float height per point, with optional normals,
 * contacts and cell flags. Set-up functions store the request, size the arrays, and fill them by
 * dropping a tool onto a part grid, rasterising a part, or stamping a tool over another map.
 * Update functions first compare the request and the change stamps with what the buffer holds and
 * return at once when nothing changed; a failed or cancelled fill marks the layers invalid so that
 * the next request rebuilds. Further builders make stock maps from boxes, offsets, nests and trace
 * lists, and the rest edits flags, queries heights or draws them. Height and flag arrays share the
 * index j + i ny, and cells without a surface hold the empty height.
 */
#include "gbuff.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "alloc.h"
#include "bsstack.h"
#include "darray.h"
#include "dbgdraw.h"
#include "error.h"
#include "gbuffscan.h"
#include "gbuffscan2d.h"
#include "gbufftri.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "moffformill.h"
#include "progress.h"
#include "proj.h"
#include "ring.h"
#include "spos.h"
#include "tpos.h"
#include "tposvertex.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tri.h"
#include "uid.h"

namespace {

// Cells of a lattice at most: every per-cell index j + i ny must fit 32 bits.
constexpr int64_t kMaxCells = std::numeric_limits<int32_t>::max();
// Size of one cell's record in the aux layer; the block holds capacity such records.
constexpr size_t kAuxBytes = 12;

// Stamps order events: IsStale calls a buffer outdated when its part, tool or source carries a
// larger number than the buffer does. That works as long as later numbers are larger.
uint32_t NewStamp() { return static_cast<uint32_t>(UidGetNext()); }
using GBuffHolderPtr = Owned<GBUFF_t, GBuffFree>;

// Setting the pointers to null matters as much as freeing them, because SizeLayers allocates just
// those layers whose pointer is null. The capacity is left alone, so the caller has to set the new
// one.
void ReleaseLayers(GBUFF_t* buffer) {
  AllocFree(buffer->z);
  AllocFree(buffer->normals);
  AllocFree(buffer->contacts);
  AllocFree(buffer->flags);
  AllocFree(buffer->aux);
  buffer->z = nullptr;
  buffer->normals = nullptr;
  buffer->contacts = nullptr;
  buffer->flags = nullptr;
  buffer->aux = nullptr;
}

// A failed set-up: the arrays stay valid and zeroed, and the layers field
// equals no request, so the next update rebuilds.
int32_t Invalidate(GBUFF_t* buffer, int32_t code, int32_t line) {
  // The line number comes from the caller, so that the report points at the failing step and not
  // at this helper. Returning the code lets callers report, reset and leave in one statement.
  ErrorReport(code, __FILE__, line);
  (void)GBuffClear(buffer);  // the buffer is not null here
  buffer->layers = GBUFF_LAYERS_INVALID;
  return code;
}

// Points of a lattice axis from a double count; -2 for NaN or below 1, -7
// beyond what a lattice can hold.
int32_t AxisCount(double count, int32_t* out) {
  // The negated test sends a NaN the same way as a count below 1.
  if (!(count >= 1.0)) return ERR_BAD_ARGUMENT;
  if (count > static_cast<double>(kMaxCells)) return ERR_OUT_OF_MEMORY;
  *out = static_cast<int32_t>(count);
  return 0;
}

// The common sizing step of every set-up: grow (release and re-allocate) or
// clear and re-use the arrays, then allocate the requested layers that are
// missing. keepCapacity false sets the capacity to nx ny even when the
// arrays are larger (GBuffSetupFromBox). Aux is released with the others on
// growth, so that a kept aux block is never shorter than the capacity.
int32_t SizeLayers(uint32_t layers, int32_t nx, int32_t ny, bool allowAux, bool keepCapacity, GBUFF_t* buffer) {
  // The product is formed in 64 bits before it is tested: 50000 x 50000 is 2.5e9, which would
  // already have overflowed an int32_t.
  const int64_t cells = static_cast<int64_t>(nx) * ny;
  if (cells > kMaxCells) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (cells > buffer->capacity) {
    // All layers go together, including ones this request does not ask for. Keeping one would
    // leave an array shorter than the new capacity.
    ReleaseLayers(buffer);
    buffer->capacity = static_cast<int32_t>(cells);
  } else {
    // Clearing has to come before the capacity changes, since GBuffClear zeroes as many cells as
    // the capacity says. A buffer of 10000 cells reused for 400 is cleared over 10000 and, with
    // keepCapacity, stays able to grow back without a new allocation.
    ERR_PASS(GBuffClear(buffer));
    if (!keepCapacity) buffer->capacity = static_cast<int32_t>(cells);
  }
  buffer->nx = nx;
  buffer->ny = ny;
  // A size-only request stops after the counts. Arrays from an earlier set-up may still be there,
  // but none is made.
  if (layers == GBUFF_LAYER_SIZE_ONLY) return 0;
  const size_t capacity = static_cast<size_t>(buffer->capacity);
  // A missing layer gets the full capacity, not nx ny, so that a later set-up with more points can
  // still reuse it.
  if ((layers & GBUFF_LAYER_Z) && buffer->z == nullptr) {
    buffer->z = static_cast<float*>(AllocZeroed(capacity, sizeof(float)));
    if (buffer->z == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  if ((layers & GBUFF_LAYER_NORMAL) && buffer->normals == nullptr) {
    buffer->normals = static_cast<POINT3_t*>(AllocZeroed(capacity, sizeof(POINT3_t)));
    if (buffer->normals == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  if ((layers & GBUFF_LAYER_EXTRA) && buffer->contacts == nullptr) {
    buffer->contacts = static_cast<POINT3_t*>(AllocZeroed(capacity, sizeof(POINT3_t)));
    if (buffer->contacts == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  if (allowAux && (layers & GBUFF_LAYER_AUX) && buffer->aux == nullptr) {
    buffer->aux = static_cast<uint8_t*>(AllocZeroed(capacity, kAuxBytes));
    if (buffer->aux == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  // Flags are made for each request that gets this far, without a layer bit of their own; the
  // fills mark in them which cells found a surface.
  ERR_PASS(GBuffAllocCellFlags(buffer));
  return 0;
}

bool SameDouble(double a, double b) { return a == b; }  // NaN never equal

// The change stamp of a part: a grid's first field, or the container's stamp.
uint32_t PartStamp(const void* part, bool partIsGeom) {
  return partIsGeom ? static_cast<const GEOM_t*>(part)->stamp : static_cast<const GRID_t*>(part)->stamp;
}

// Answers 1 when the buffer must be refilled. It first compares the stored request field by field,
// then asks whether something the buffer was made from has changed since, which shows in a larger
// stamp.
int32_t IsStale(uint32_t layers, const void* part, const MILLTOOL_t* tool, double xmin, double xmax, double ymin,
                double ymax, double emptyZ, double tolerance, double cell, const GBUFF_t* sourceBuffer,
                const GBUFF_t* buffer) {
  // A buffer marked GBUFF_LAYERS_INVALID fails here for any real request, which is how failed and
  // cancelled fills get repeated.
  if (buffer == nullptr || buffer->layers != layers) return 1;
  if (!SameDouble(buffer->cell, cell) || !SameDouble(buffer->tolerance, tolerance) ||
      !SameDouble(buffer->emptyZ, emptyZ)) {
    return 1;
  }
  if (!SameDouble(buffer->xmin, xmin) || !SameDouble(buffer->xmax, xmax) || !SameDouble(buffer->ymin, ymin) ||
      !SameDouble(buffer->ymax, ymax)) {
    return 1;
  }
  if (buffer->part != part) return 1;
  // Read as the kind the buffer was filled with: one pointer cannot be a grid
  // and a container at once. (A container's first word is its visit counter,
  // not a stamp.)
  if (part != nullptr && PartStamp(part, buffer->partIsGeom != 0) > buffer->stamp) return 1;
  if (buffer->tool != tool) return 1;
  // The tool's id plays the part of its change stamp: an id larger than the buffer's stamp means
  // that the tool is newer than the fill.
  if (tool != nullptr && static_cast<uint32_t>(tool->id) > buffer->stamp) return 1;
  if (buffer->sourceBuffer != sourceBuffer) return 1;
  if (sourceBuffer != nullptr) {
    if (buffer->source == GBUFF_SRC_TOOL_ON_GBUFF && sourceBuffer->stamp > buffer->stamp) return 1;
    // The source is tested against its own stored settings, so the geometric comparisons hold
    // unless a value is NaN, and what counts is whether its part or tool changed. A null source is
    // passed on, so the test goes one level deep, and a source that has a source itself counts as
    // stale.
    if (IsStale(sourceBuffer->layers, sourceBuffer->part, sourceBuffer->tool, sourceBuffer->xmin, sourceBuffer->xmax,
                sourceBuffer->ymin, sourceBuffer->ymax, sourceBuffer->emptyZ, sourceBuffer->tolerance,
                sourceBuffer->cell, nullptr, sourceBuffer)) {
      return 1;
    }
  }
  return 0;
}

// The parts of a set-up shared by GBuffUpdate and GBuffUpdateAligned once
// the wanted rectangle is known.
void StoreSetup(uint32_t layers, void* part, bool partIsGeom, const MILLTOOL_t* tool, double xmin, double xmax,
                double ymin, double ymax, double cell, double tolerance, GBUFF_t* buffer) {
  // Writes the request before any array is sized or filled, because the fills read the extents,
  // part and tool from the buffer. If a later step fails, Invalidate overwrites the layers field
  // and the stored request no longer matches.
  buffer->tolerance = tolerance;
  buffer->part = part;
  buffer->partIsGeom = (part != nullptr && partIsGeom) ? 1 : 0;
  buffer->tool = tool;
  buffer->layers = layers;
  buffer->xmin = xmin;
  buffer->xmax = xmax;
  buffer->ymin = ymin;
  buffer->ymax = ymax;
  // A reversed range stands for empty: the first height found lowers zmin and raises zmax in one
  // go.
  buffer->zmin = DBL_MAX;
  buffer->zmax = -DBL_MAX;
  buffer->cell = cell;
  buffer->dx = cell;
  buffer->dy = cell;
}

// The pointer array owns its rings here, so each ring is freed before the array that lists them.
void FreeTraceRings(PTRARRAY_t** rings) {
  if (*rings == nullptr) return;
  for (int32_t k = 0; k < (*rings)->count; ++k) {
    RING_t* ring = static_cast<RING_t*>((*rings)->items[k]);
    RingFree(&ring);
  }
  PtrArrayFree(*rings);
  *rings = nullptr;
}

// The scan-line structures: the stack, the arrays, the rings both pointer arrays hold
// and the arrays themselves.
void FreeScanLines(GBUFF_t* buffer) {
  BsStackFree(&buffer->scanStack);
  ArrayFree(buffer->scanItems);
  ArrayFree(buffer->scanTipSegs);
  ArrayFree(buffer->scanPositions);
  buffer->scanItems = buffer->scanTipSegs = buffer->scanPositions = nullptr;
  FreeTraceRings(&buffer->columnRings);
  FreeTraceRings(&buffer->rowRings);
}

// Just X and Y are tested, as they decide the lattice size. The Z values do not enter any count.
bool RangeIsFinite(const GBUFFRANGE_t* range) {
  return std::isfinite(range->xmin) && std::isfinite(range->xmax) && std::isfinite(range->ymin) &&
         std::isfinite(range->ymax);
}

}  // namespace

float GBuffHeightToFloat(double value) {
  // Converting a double outside the float range is undefined in C++, so such values become
  // infinities by hand. An empty height of -DBL_MAX is stored as minus infinity, below any finite
  // height.
  if (value > static_cast<double>(FLT_MAX)) return std::numeric_limits<float>::infinity();
  if (value < -static_cast<double>(FLT_MAX)) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);  // NaN stays NaN
}

// Meant for fresh memory: the pointers are overwritten without being freed, so a filled buffer
// would lose its arrays. Fields not set here, such as the stamp, the source and the scan-line
// pointers, depend on the zeroed allocation the builders use.
void GBuffInit(GBUFF_t* buffer) {
  if (buffer == nullptr) return;
  buffer->layers = 0;
  buffer->z = nullptr;
  buffer->normals = nullptr;
  buffer->contacts = nullptr;
  buffer->xmin = buffer->xmax = buffer->ymin = buffer->ymax = 0.0;
  buffer->zmin = buffer->zmax = 0.0;
  buffer->cell = buffer->dx = buffer->dy = 0.0;
  buffer->nx = buffer->ny = 0;
  buffer->capacity = 0;
  buffer->tolerance = 0.0;
  buffer->part = nullptr;
  buffer->partIsGeom = 0;
  buffer->displayTriangles = nullptr;
  buffer->displayTriangleBlock = nullptr;
  buffer->flags = nullptr;
  buffer->displayStep = 1;
  buffer->displayLevel = 3;
  buffer->displayCount = 0;
  buffer->zBase = 0.0;
  buffer->emptyZ = 0.0;
  buffer->tool = nullptr;
  buffer->spare = 0;
  buffer->aux = nullptr;
}

// Creates the flags on first need and keeps existing ones with their contents. A buffer without
// capacity succeeds with no array, so code that reads flags has to allow for a null pointer.
int32_t GBuffAllocCellFlags(GBUFF_t* buffer) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (buffer->flags != nullptr) return 0;
  if (buffer->capacity <= 0) return 0;
  buffer->flags = static_cast<int32_t*>(AllocZeroed(static_cast<size_t>(buffer->capacity), sizeof(int32_t)));
  if (buffer->flags == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}

// Zeroes heights, normals, contacts and flags over the whole capacity, not just the nx ny cells in
// use; lattice, request and aux block stay. The new stamp makes buffers stamped from this one
// count as stale.
int32_t GBuffClear(GBUFF_t* buffer) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const size_t cells = buffer->capacity > 0 ? static_cast<size_t>(buffer->capacity) : 0;
  if (buffer->z != nullptr) std::memset(buffer->z, 0, cells * sizeof(float));
  if (buffer->normals != nullptr) std::memset(buffer->normals, 0, cells * sizeof(POINT3_t));
  if (buffer->contacts != nullptr) std::memset(buffer->contacts, 0, cells * sizeof(POINT3_t));
  if (buffer->flags != nullptr) std::memset(buffer->flags, 0, cells * sizeof(int32_t));
  buffer->stamp = NewStamp();
  return 0;
}

int32_t GBuffFree(GBUFF_t** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return 0;
  // Frees what the buffer allocated, including the display and scan-line data. The part, the tool
  // and the source buffer are borrowed and remain with their owners.
  GBUFF_t* record = *buffer;
  ReleaseLayers(record);
  PtrArrayFree(record->displayTriangles);
  AllocFree(record->displayTriangleBlock);
  FreeScanLines(record);
  AllocFree(record);
  *buffer = nullptr;
  return 0;
}

// Fits a lattice exactly between the box edges, unlike GBuffUpdate, which adds a margin and keeps
// the cell size asked for. It has no staleness test, so each call refills. With a tool the heights
// are tool-tip positions; without one they are the surface heights of the part grid.
int32_t GBuffSetupFromBox(uint32_t layers, GRID_t* partGrid, const MILLTOOL_t* tool, const GBUFFRANGE_t* range,
                          double cell, double tolerance, GBUFF_t* buffer) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(cell > 1e-14) || range == nullptr || !RangeIsFinite(range)) {
    return Invalidate(buffer, ERR_BAD_ARGUMENT, __LINE__);
  }
  // The tool fill reads the part grid without testing it.
  if (tool != nullptr && partGrid == nullptr) return Invalidate(buffer, ERR_BAD_ARGUMENT, __LINE__);
  buffer->tolerance = tolerance;
  buffer->part = partGrid;
  buffer->partIsGeom = 0;
  buffer->tool = tool;
  buffer->layers = layers;
  buffer->xmin = range->xmin;
  buffer->xmax = range->xmax;
  buffer->ymin = range->ymin;
  buffer->ymax = range->ymax;
  buffer->zmin = range->zmin;
  buffer->zmax = range->zmax;
  int32_t nx = 0, ny = 0;
  // Rounds to the nearest number of cells: a width of 10 with a cell of 3 gives trunc(3.83) + 1 =
  // 4 points, and the spacing below becomes 10 / 3 = 3.333 instead of 3.
  int32_t code = AxisCount(std::trunc((range->xmax - range->xmin) / cell + 0.5) + 1.0, &nx);
  if (code == 0) code = AxisCount(std::trunc((range->ymax - range->ymin) / cell + 0.5) + 1.0, &ny);
  // One point on an axis would make the spacing a division by zero.
  if (code == 0 && (nx < 2 || ny < 2)) code = ERR_BAD_ARGUMENT;
  if (code != 0) return Invalidate(buffer, code, __LINE__);
  code = SizeLayers(layers, nx, ny, false, false, buffer);
  if (code != 0) return Invalidate(buffer, code, __LINE__);
  const double dx = (range->xmax - range->xmin) / (nx - 1);
  const double dy = (range->ymax - range->ymin) / (ny - 1);
  buffer->dx = dx;
  buffer->dy = dy;
  // The cells have to be square. Since each spacing was stretched to fit its own side, a box whose
  // sides do not lead to the same spacing is refused.
  if (std::fabs(dx - dy) > 1e-14) return Invalidate(buffer, ERR_BAD_ARGUMENT, __LINE__);
  buffer->cell = dx;
  // Has to be set before the fill, which writes it into cells where the tool meets nothing.
  buffer->emptyZ = -DBL_MAX;
  if (tool != nullptr) {
    code = GBuffFillByTool(layers, buffer);
    if (code != 0) return Invalidate(buffer, code, __LINE__);
  } else {
    const float empty = GBuffHeightToFloat(buffer->emptyZ);
    for (int32_t i = 0; i < nx; ++i) {
      for (int32_t j = 0; j < ny; ++j) {
        const POINT3_t point{buffer->xmin + i * dx, buffer->ymin + j * dy, 0.0};
        POINT3_t surface{};
        int32_t found = 0;
        code = SPosAtPoint(&point, partGrid, &surface, &found);
        if (code != 0) return Invalidate(buffer, code, __LINE__);
        const int64_t k = GBuffIndex(buffer, i, j);
        if (buffer->z != nullptr) buffer->z[k] = found ? GBuffHeightToFloat(surface.z) : empty;
        if (buffer->flags != nullptr) {
          // Sets or clears the one bit and leaves the cell's other marks alone.
          buffer->flags[k] = found ? (buffer->flags[k] | GBUFF_CELL_HAS_Z) : (buffer->flags[k] & ~GBUFF_CELL_HAS_Z);
        }
      }
    }
  }
  const bool invalid = buffer->layers == GBUFF_LAYERS_INVALID;  // a cancelled fill
  buffer->stamp = NewStamp();
  if (invalid) buffer->layers = GBUFF_LAYERS_INVALID;
  return 0;
}

// The usual entry point for the drivers. It widens the range, returns early if the buffer still
// fits the request, and otherwise stores the request, sizes the lattice and picks one of three
// fills by which of part, tool and source buffer are given.
int32_t GBuffUpdate(uint32_t layers, void* part, const MILLTOOL_t* tool, const GBUFFRANGE_t* range, double emptyZ,
                    double cell, double tolerance, GBUFF_t* sourceBuffer, GBUFF_t* buffer) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(cell > 1e-14) || range == nullptr || !RangeIsFinite(range)) {
    return Invalidate(buffer, ERR_BAD_ARGUMENT, __LINE__);
  }
  // Two cells are added on each side: a range of 0 to 10 with a cell of 1 becomes -2 to 12, which
  // gives 15 points. The widened limits are what the buffer stores and what later requests are
  // compared with.
  const double grow = 2.0 * cell;
  const double xmin = range->xmin - grow, xmax = range->xmax + grow;
  const double ymin = range->ymin - grow, ymax = range->ymax + grow;
  // The part is a container exactly when the fill below rasterises it.
  const bool partIsGeom = part != nullptr && (tool == nullptr || sourceBuffer != nullptr);
  if (!IsStale(layers, part, tool, xmin, xmax, ymin, ymax, emptyZ, tolerance, cell, sourceBuffer, buffer)) {
    return 0;
  }
  StoreSetup(layers, part, partIsGeom, tool, xmin, xmax, ymin, ymax, cell, tolerance, buffer);
  // Cleared first and set again after a successful stamp, so a failed fill does not stay linked to
  // its source.
  buffer->sourceBuffer = nullptr;
  buffer->zBase = range->zmin;
  int32_t nx = 0, ny = 0;
  // The cell size is kept exactly, so the last point may lie up to one cell before xmax.
  int32_t code = AxisCount(std::trunc((xmax - xmin) / cell) + 1.0, &nx);
  if (code == 0) code = AxisCount(std::trunc((ymax - ymin) / cell) + 1.0, &ny);
  if (code == 0) code = SizeLayers(layers, nx, ny, false, true, buffer);
  if (code != 0) return Invalidate(buffer, code, __LINE__);
  buffer->emptyZ = emptyZ;
  // No fill follows, but the new stamp makes the size-only result count as current.
  if (layers == GBUFF_LAYER_SIZE_ONLY) {
    buffer->stamp = NewStamp();
    return 0;
  }
  // The order of the tests decides when several inputs are given: a part together with a tool and
  // a source buffer goes to the scan as a container, in line with partIsGeom above.
  if (tool != nullptr && part != nullptr && sourceBuffer == nullptr) {
    buffer->source = GBUFF_SRC_TOOL_ON_PART;
    code = GBuffFillByTool(layers, buffer);
  } else if (part != nullptr) {
    buffer->source = GBUFF_SRC_PART;
    code = GBuffScanGeom(static_cast<int32_t>(layers & GBUFF_LAYER_NORMAL), static_cast<GEOM_t*>(part), buffer);
  } else if (tool != nullptr && sourceBuffer != nullptr) {
    buffer->source = GBUFF_SRC_TOOL_ON_GBUFF;
    code = GBuffFillToolOverGBuff(tool, sourceBuffer, buffer);
    if (code == 0) buffer->sourceBuffer = sourceBuffer;
  } else {
    // Without usable inputs the arrays stay zeroed and the request still counts as fulfilled.
    buffer->source = GBUFF_SRC_NONE;
  }
  if (code != 0) return Invalidate(buffer, code, __LINE__);
  const bool invalid = buffer->layers == GBUFF_LAYERS_INVALID;  // a cancelled fill
  buffer->stamp = NewStamp();
  if (invalid) buffer->layers = GBUFF_LAYERS_INVALID;
  return 0;
}

// Like GBuffUpdate, but the origin lies a whole number of cells away from the reference corner, so
// that points of buffers sharing a reference and a cell size fall on each other. The upper edge
// keeps the plain two-cell margin.
int32_t GBuffUpdateAligned(uint32_t layers, void* part, const MILLTOOL_t* tool, double cell, const GBUFFRANGE_t* range,
                           const GBUFFRANGE_t* reference, double emptyZ, double tolerance, GBUFF_t* sourceBuffer,
                           GBUFF_t* buffer) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(cell > 1e-14) || range == nullptr || reference == nullptr || !RangeIsFinite(range) ||
      !std::isfinite(reference->xmin) || !std::isfinite(reference->ymin)) {
    return Invalidate(buffer, ERR_BAD_ARGUMENT, __LINE__);
  }
  // int() truncates toward zero; only a negative k is lowered, so q = -0.5
  // gives k = 0 and an origin half a cell inside the wanted rectangle.
  const auto alignedMin = [cell](double wanted, double origin, double* out) {
    // With a cell of 1 and an origin of 0, a wanted minimum of 5.3 gives q = 3.3, k = 3 and a
    // lattice start of 3. A wanted minimum of 0.3 gives q = -1.7, which truncates to -1, is
    // lowered to -2 and starts at -2.
    const double q = (wanted - 2.0 * cell - origin) / cell;
    // The bound keeps the conversion to an integer defined and also catches a NaN.
    if (!(std::fabs(q) < static_cast<double>(kMaxCells))) return false;
    int64_t k = static_cast<int64_t>(q);
    if (k < 0) --k;
    *out = static_cast<double>(k) * cell + origin;
    return true;
  };
  double xmin = 0.0, ymin = 0.0;
  if (!alignedMin(range->xmin, reference->xmin, &xmin) || !alignedMin(range->ymin, reference->ymin, &ymin)) {
    return Invalidate(buffer, ERR_OUT_OF_MEMORY, __LINE__);
  }
  const double xmax = range->xmax + 2.0 * cell, ymax = range->ymax + 2.0 * cell;
  const bool partIsGeom = part != nullptr && tool == nullptr;
  if (!IsStale(layers, part, tool, xmin, xmax, ymin, ymax, emptyZ, tolerance, cell, sourceBuffer, buffer)) {
    return 0;
  }
  StoreSetup(layers, part, partIsGeom, tool, xmin, xmax, ymin, ymax, cell, tolerance, buffer);
  buffer->sourceBuffer = sourceBuffer;
  int32_t nx = 0, ny = 0;
  int32_t code = AxisCount(std::trunc((xmax - xmin) / cell) + 1.0, &nx);
  if (code == 0) code = AxisCount(std::trunc((ymax - ymin) / cell) + 1.0, &ny);
  if (code == 0) code = SizeLayers(layers, nx, ny, false, true, buffer);
  if (code != 0) return Invalidate(buffer, code, __LINE__);
  // The fill works with this interim empty height. The one requested is stored after the fill,
  // because the next staleness test compares against that.
  buffer->emptyZ = sourceBuffer != nullptr ? sourceBuffer->zBase : -DBL_MAX;
  if (tool != nullptr && part != nullptr) {
    buffer->source = GBUFF_SRC_TOOL_ON_PART;
    code = GBuffFillByTool(layers, buffer);
  } else if (part != nullptr) {
    buffer->source = GBUFF_SRC_PART;
    code = GBuffScanGeom(static_cast<int32_t>(layers & GBUFF_LAYER_NORMAL), static_cast<GEOM_t*>(part), buffer);
  } else if (tool != nullptr && sourceBuffer != nullptr) {
    buffer->source = GBUFF_SRC_TOOL_ON_GBUFF;
    code = GBuffFillToolOverGBuff(tool, sourceBuffer, buffer);
  } else {
    buffer->source = GBUFF_SRC_NONE;
  }
  if (code != 0) return Invalidate(buffer, code, __LINE__);
  buffer->emptyZ = emptyZ;
  if (buffer->z != nullptr) {
    // Just the nx ny cells in use are scanned. A larger kept capacity has zeros behind them that
    // would distort the minimum or maximum. Cells without a surface do take part.
    const int64_t cells = static_cast<int64_t>(nx) * ny;
    const auto [lo, hi] = std::minmax_element(buffer->z, buffer->z + cells);
    buffer->zmin = *lo;
    buffer->zmax = *hi;
  }
  const bool invalid = buffer->layers == GBUFF_LAYERS_INVALID;  // a cancelled fill
  buffer->stamp = NewStamp();
  if (invalid) buffer->layers = GBUFF_LAYERS_INVALID;
  return 0;
}

// Rasterises a part over the range as given, without a margin, and is the one set-up here that can
// allocate the aux layer.
int32_t GBuffSetupPartRaster(uint32_t layers, GEOM_t* part, const GBUFFRANGE_t* range, double emptyZ, double cell,
                             double tolerance, GBUFF_t* buffer) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(cell > 1e-14) || range == nullptr || !RangeIsFinite(range)) {
    return Invalidate(buffer, ERR_BAD_ARGUMENT, __LINE__);
  }
  // A buffer made for another part is kept too: the part is not stored.
  if (buffer->layers == layers && buffer->cell == cell && buffer->tolerance == tolerance && buffer->emptyZ == emptyZ &&
      buffer->xmin == range->xmin && buffer->xmax == range->xmax && buffer->ymin == range->ymin &&
      buffer->ymax == range->ymax && buffer->part == nullptr && buffer->tool == nullptr &&
      buffer->sourceBuffer == nullptr) {
    return 0;
  }
  // Part and tool are stored as null, which is what the reuse test above looks for. It also means
  // that a caller whose part has changed must clear or invalidate the buffer to force a new
  // raster.
  StoreSetup(layers, nullptr, false, nullptr, range->xmin, range->xmax, range->ymin, range->ymax, cell, tolerance,
             buffer);
  buffer->sourceBuffer = nullptr;
  buffer->zBase = range->zmin;
  int32_t nx = 0, ny = 0;
  int32_t code = AxisCount(std::trunc((range->xmax - range->xmin) / cell) + 1.0, &nx);
  if (code == 0) code = AxisCount(std::trunc((range->ymax - range->ymin) / cell) + 1.0, &ny);
  if (code == 0) code = SizeLayers(layers, nx, ny, true, true, buffer);
  if (code != 0) return Invalidate(buffer, code, __LINE__);
  buffer->emptyZ = emptyZ;
  if (layers == GBUFF_LAYER_SIZE_ONLY) {
    buffer->stamp = NewStamp();
    return 0;
  }
  buffer->source = GBUFF_SRC_PART;
  code = GBuffScanGeom(static_cast<int32_t>(layers & GBUFF_LAYER_NORMAL), part, buffer);
  if (code != 0) return Invalidate(buffer, code, __LINE__);
  buffer->stamp = NewStamp();
  return 0;
}

// The range is compared directly with the stored extents. After GBuffUpdate on 0 to 10 with a cell
// of 1 the buffer holds -2 to 12, so the caller has to pass the widened range to get a match. The
// answer is 1 for a null range.
int32_t GBuffIsStale(uint32_t layers, const void* part, const MILLTOOL_t* tool, const GBUFFRANGE_t* range,
                     double emptyZ, double tolerance, double cell, const GBUFF_t* sourceBuffer, const GBUFF_t* buffer) {
  if (range == nullptr) return 1;
  return IsStale(layers, part, tool, range->xmin, range->xmax, range->ymin, range->ymax, emptyZ, tolerance, cell,
                 sourceBuffer, buffer);
}

// Moves the map without refilling it. X and Y touch the extents alone, since points are computed
// from xmin and ymin, while a Z shift also has to be added to each stored height. An infinite
// height stays infinite.
void GBuffTranslate(GBUFF_t* buffer, const POINT3_t* vector) {
  if (buffer == nullptr || vector == nullptr) return;
  buffer->zBase += vector->z;
  const auto shift = [](double* lo, double* hi, double by) {
    const double a = *lo + by, b = *hi + by;
    *lo = std::min(a, b);
    *hi = std::max(a, b);
  };
  shift(&buffer->xmin, &buffer->xmax, vector->x);
  shift(&buffer->ymin, &buffer->ymax, vector->y);
  shift(&buffer->zmin, &buffer->zmax, vector->z);
  if (buffer->z == nullptr || buffer->nx <= 0 || buffer->ny <= 0) return;
  const float dz = GBuffHeightToFloat(vector->z);
  const int64_t cells = static_cast<int64_t>(buffer->nx) * buffer->ny;
  for (int64_t k = 0; k < cells; ++k) buffer->z[k] += dz;
}

void GBuffRangesToBox(const GBUFFRANGE_t* extents, BOX_t* box) {
  if (extents == nullptr || box == nullptr) return;
  box->minX = extents->xmin;
  box->minY = extents->ymin;
  box->minZ = extents->zmin;
  box->maxX = extents->xmax;
  box->maxY = extents->ymax;
  box->maxZ = extents->zmax;
}

void GBuffBoxToRanges(const BOX_t* box, GBUFFRANGE_t* extents) {
  if (box == nullptr || extents == nullptr) return;
  // A box may have its corners in either order; a range may not, as the lattice counts come from
  // max minus min. The copy in the other direction above does not reorder.
  extents->xmin = std::min(box->minX, box->maxX);
  extents->xmax = std::max(box->minX, box->maxX);
  extents->ymin = std::min(box->minY, box->maxY);
  extents->ymax = std::max(box->minY, box->maxY);
  extents->zmin = std::min(box->minZ, box->maxZ);
  extents->zmax = std::max(box->minZ, box->maxZ);
}

namespace {

template <class Edit>
void EditFlags(GBUFF_t* buffer, Edit edit) {
  // Runs over the whole capacity, so marks in cells beyond the current lattice change as well. The
  // flags array must exist; each caller tests that.
  for (int32_t k = 0; k < buffer->capacity; ++k) buffer->flags[k] = edit(buffer->flags[k]);
}

}  // namespace

int32_t GBuffClearMarkA(GBUFF_t* buffer) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (buffer->flags != nullptr) EditFlags(buffer, [](int32_t f) { return f & ~GBUFF_CELL_MARK_A; });
  return 0;
}

int32_t GBuffClearMarkB(GBUFF_t* buffer) {
  // Missing flags are an error here and in GBuffSetMarkA, while the calls that clear mark A, the
  // trace marks or all flags accept them as nothing to do.
  if (buffer == nullptr || buffer->flags == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  EditFlags(buffer, [](int32_t f) { return f & ~GBUFF_CELL_MARK_B; });
  return 0;
}

int32_t GBuffSetMarkA(GBUFF_t* buffer) {
  if (buffer == nullptr || buffer->flags == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  EditFlags(buffer, [](int32_t f) { return f | GBUFF_CELL_MARK_A; });
  return 0;
}

int32_t GBuffClearCellFlags(GBUFF_t* buffer) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (buffer->flags != nullptr) EditFlags(buffer, [](int32_t) { return 0; });
  return 0;
}

int32_t GBuffClearTraceMarks(GBUFF_t* buffer) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (buffer->flags != nullptr) EditFlags(buffer, [](int32_t f) { return f & ~GBUFF_CELL_TRACED; });
  return 0;
}

int32_t GBuffSetOutside(int32_t on, GBUFF_t* buffer) {
  if (buffer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (buffer->flags == nullptr) return 0;
  // Just the lowest bit of the argument counts: 1 and 3 mark the cells as outside, 0 and 2 clear
  // the mark.
  if (on & 1) {
    EditFlags(buffer, [](int32_t f) { return f | GBUFF_CELL_OUTSIDE; });
  } else {
    EditFlags(buffer, [](int32_t f) { return f & ~GBUFF_CELL_OUTSIDE; });
  }
  return 0;
}

int32_t GBuffArrayAppend(ARRAY_t* array, const void* element) {
  ERR_PASS(ArrayAppend(element, array));
  return 0;
}

// ---- Tool-tip fills ------------------------------------------------------------

namespace {

using CellsPtr = Owned<TPOSCELLS_t, TPosCellsFree>;

// One cell chain and one pair of arrays for every column of a fill: per
// column only the candidates are emptied and the tip segments of the column
// line collected once, so that each drop looks only at its chain cell.
class ColumnChain {
 public:
  // Builds the chain once for the whole fill. All columns share the same Y extent, so Prepare has
  // to move the line in X alone and the division along Y stays valid. With ymin -2, 15 rows and a
  // spacing of 1 the line ends at 13 while the last row is at 12.
  int32_t Create(const GBUFF_t* buffer, double chainCell) {
    start_ = POINT3_t{buffer->xmin, buffer->ymin, 0.0};
    // One spacing past the last row.
    end_ = POINT3_t{buffer->xmin, buffer->ymin + buffer->ny * buffer->dy, 0.0};
    TPOSCELLS_t* cells = nullptr;
    ERR_PASS(TPosCellsCreate(&start_, &end_, chainCell, &cells));
    cells_.reset(cells);
    ARRAY_t* array = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TPOSCAND_t), 500, 100, &array));
    candidates_.reset(array);
    array = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TIPSEG_t), 500, 100, &array));
    tipsegs_.reset(array);
    return 0;
  }

  // The chain of the column line at x with the items of the kinds.
  int32_t Prepare(double x, int32_t kinds, GRID_t* grid, const MILLTOOL_t* tool) {
    start_.x = x;
    end_.x = x;
    (void)ArrayClear(candidates_.get());  // clearing a valid array cannot fail
    // Three steps that feed each other: the grid gives the items near the line, these give tip
    // segments for the tool, and the segments are sorted into the chain's cells. A drop then reads
    // the chain alone, so Prepare has to run before the first cell of each column.
    ERR_PASS(GridCollectAlongSegment(kinds, &start_, &end_, grid, candidates_.get()));
    ERR_PASS(TPosCellsCollectTipSegs(&start_, &end_, tool, candidates_.get(), tipsegs_.get()));
    ERR_PASS(TPosCellsFill(&start_, &end_, tipsegs_.get(), cells_.get()));
    return 0;
  }

  // The pointer is borrowed. The next Prepare refills what it points to, and it ends with the
  // chain object.
  const TPOSCELLS_t* Cells() const { return cells_.get(); }

 private:
  POINT3_t start_{};
  POINT3_t end_{};
  CellsPtr cells_;
  ArrayPtr candidates_;
  ArrayPtr tipsegs_;
};

// The test of partIsGeom protects the cast to a grid that follows in each caller: the same pointer
// may hold a geometry container.
bool CanFillByTool(const GBUFF_t* buffer) {
  return buffer != nullptr && buffer->part != nullptr && buffer->partIsGeom == 0 && buffer->tool != nullptr;
}

// Refill of one column, or of one cell of it (j >= 0), from offset triangles
// and edges only.
int32_t RefillColumn(uint32_t layers, GBUFF_t* buffer, int32_t i, int32_t j) {
  if (!CanFillByTool(buffer)) ERR_RETURN(ERR_BAD_ARGUMENT);
  GRID_t* grid = static_cast<GRID_t*>(buffer->part);
  ColumnChain chain;
  ERR_PASS(chain.Create(buffer, grid->cell));
  ERR_PASS(chain.Prepare(buffer->xmin + i * buffer->dx, GRID_ITEM_OFFSET_TRIANGLE | GRID_ITEM_OFFSET_EDGE, grid,
                         buffer->tool));
  // A negative j selects the whole column, from 0 to ny - 1; otherwise the loop runs for that
  // single row.
  const int32_t first = j >= 0 ? j : 0;
  const int32_t last = j >= 0 ? j : buffer->ny - 1;
  for (int32_t row = first; row <= last; ++row) {
    ERR_PASS(GBuffFillCell(layers, buffer, grid->geom, chain.Cells(), i, row));
  }
  return 0;
}

}  // namespace

// Fills the map column by column: one chain is prepared per X position and each row is dropped
// against it. Part grid, tool, extents and empty height are read from the buffer, so the set-up
// has to store them before calling.
int32_t GBuffFillByTool(uint32_t layers, GBUFF_t* buffer) {
  if (!CanFillByTool(buffer)) ERR_RETURN(ERR_BAD_ARGUMENT);
  GRID_t* grid = static_cast<GRID_t*>(buffer->part);
  ColumnChain chain;
  ERR_PASS(chain.Create(buffer, grid->cell));
  for (int32_t i = 0; i < buffer->nx; ++i) {
    // The test runs once per column, so a cancelled fill still finishes the column it is in.
    if (ProgressCheckAbort()) {
      // Nothing requests a stop, so the status stays 0; the partial heights
      // must not pass for current at the next update.
      buffer->layers = GBUFF_LAYERS_INVALID;
      return 0;
    }
    ProgressTick();
    ERR_PASS(chain.Prepare(buffer->xmin + i * buffer->dx, GRID_ITEM_OFFSETS, grid, buffer->tool));
    for (int32_t j = 0; j < buffer->ny; ++j) {
      ERR_PASS(GBuffFillCell(layers, buffer, grid->geom, chain.Cells(), i, j));
    }
  }
  return 0;
}

// Drops the tool at one lattice point and writes the result to the layers that are both requested
// and allocated. The pointers are not tested here; callers check the buffer and keep i and j
// inside the lattice.
int32_t GBuffFillCell(uint32_t layers, GBUFF_t* buffer, GEOM_t* part, const TPOSCELLS_t* cells, int32_t i, int32_t j) {
  const POINT3_t point{buffer->xmin + i * buffer->dx, buffer->ymin + j * buffer->dy, 0.0};
  TOOLPOS_t position{};
  ERR_PASS(TPosAtPoint(buffer->tool, &point, part, nullptr, cells, &position));
  const int64_t k = GBuffIndex(buffer, i, j);
  const bool found = (position.flags & TPOS_FOUND) != 0;
  if ((layers & GBUFF_LAYER_Z) && buffer->z != nullptr) {
    buffer->z[k] = GBuffHeightToFloat(found ? position.tip.z : buffer->emptyZ);
  }
  if (buffer->flags != nullptr) {
    if (found) {
      buffer->flags[k] |= GBUFF_CELL_HAS_Z;
    } else {
      buffer->flags[k] &= ~GBUFF_CELL_HAS_Z;
    }
  }
  // The range can widen here but not shrink. Refilling a single cell with a lower height therefore
  // leaves zmax at its former value.
  if (found) {
    buffer->zmin = std::min(buffer->zmin, position.tip.z);
    buffer->zmax = std::max(buffer->zmax, position.tip.z);
  }
  // A cell without contact still gets defined values: an upward unit normal, and a contact at the
  // empty height.
  if ((layers & GBUFF_LAYER_NORMAL) && buffer->normals != nullptr) {
    buffer->normals[k] = found ? position.normal : POINT3_t{0.0, 0.0, 1.0};
  }
  if ((layers & GBUFF_LAYER_EXTRA) && buffer->contacts != nullptr) {
    buffer->contacts[k] = found ? position.contact : POINT3_t{0.0, 0.0, buffer->emptyZ};
  }
  if (found && buffer->flags != nullptr && TPosIsOnSharpEdge(&position)) buffer->flags[k] |= GBUFF_CELL_SHARP;
  return 0;
}

// A column off the lattice is skipped with code 0, so a caller may walk past the edge without
// testing.
int32_t GBuffFillColumn(uint32_t layers, GBUFF_t* buffer, int32_t i) {
  if (buffer == nullptr || i < 0 || i >= buffer->nx) return 0;
  ERR_PASS(RefillColumn(layers, buffer, i, -1));
  return 0;
}

// Prepares the chain of a whole column for one drop, so refilling many cells of a column is
// cheaper through GBuffFillColumn.
int32_t GBuffFillOneCell(uint32_t layers, GBUFF_t* buffer, int32_t i, int32_t j) {
  if (buffer == nullptr || i < 0 || i >= buffer->nx || j < 0 || j >= buffer->ny) return 0;
  ERR_PASS(RefillColumn(layers, buffer, i, j));
  return 0;
}

// Turns a filled height map into depths: how far the tool tip at a cell stays above the stored
// height, less the offset. Without maxDepth each cell is rewritten, with the empty height where
// the depth does not qualify. With maxDepth just the cells deeper than the offset change, and the
// largest depth is returned.
int32_t GBuffFillDepthByTool(double minDepth, double offset, double* maxDepth, GBUFF_t* buffer) {
  if (maxDepth != nullptr) *maxDepth = 0.0;
  if (!CanFillByTool(buffer) || buffer->z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The empty height is lowered to -offset at most before any comparison: with an offset of 0.5
  // and an empty height of 0 it becomes -0.5.
  buffer->emptyZ = std::min(buffer->emptyZ, -offset);
  buffer->zmin = DBL_MAX;
  buffer->zmax = -DBL_MAX;
  GRID_t* grid = static_cast<GRID_t*>(buffer->part);
  ColumnChain chain;
  ERR_PASS(chain.Create(buffer, grid->cell));
  for (int32_t i = 0; i < buffer->nx; ++i) {
    if (ProgressCheckAbort()) {
      buffer->layers = GBUFF_LAYERS_INVALID;  // as in GBuffFillByTool
      return 0;
    }
    ProgressTick();
    ERR_PASS(chain.Prepare(buffer->xmin + i * buffer->dx, GRID_ITEM_OFFSETS, grid, buffer->tool));
    for (int32_t j = 0; j < buffer->ny; ++j) {
      const POINT3_t point{buffer->xmin + i * buffer->dx, buffer->ymin + j * buffer->dy, 0.0};
      TOOLPOS_t position{};
      ERR_PASS(TPosAtPoint(buffer->tool, &point, grid->geom, nullptr, chain.Cells(), &position));
      const int64_t k = GBuffIndex(buffer, i, j);
      const bool found = (position.flags & TPOS_FOUND) != 0;
      // The old height is read before the cell is overwritten, so the map must hold heights when
      // this starts; running it twice would take depths for heights.
      const double stored = buffer->z[k];
      const double tip = position.tip.z;
      if (maxDepth == nullptr) {
        double height = buffer->emptyZ;
        // A stored height of 2, a tip at 5 and an offset of 0.5 give 2.5. With a minDepth of 1, a
        // stored height of 5 and a tip at 4.8 give -0.7, which is still kept because it is not
        // below -1.
        if (found && stored > buffer->emptyZ && tip - stored - offset >= -minDepth) height = tip - stored - offset;
        buffer->z[k] = GBuffHeightToFloat(height);
        buffer->zmin = std::min(buffer->zmin, height);
        buffer->zmax = std::max(buffer->zmax, height);
      } else if (found && stored > buffer->emptyZ && stored < tip && tip - stored > offset) {
        const double depth = tip - stored - offset;
        buffer->z[k] = GBuffHeightToFloat(depth);
        *maxDepth = std::max(*maxDepth, depth);
        if (buffer->flags != nullptr) buffer->flags[k] = (buffer->flags[k] & ~GBUFF_CELL_TRACED) | 0x20;
      }
    }
  }
  return 0;
}

namespace {

// The widest radius of the cutter: the top of the cone of a tapered tool.
double ToolCutterRadius(const MILLTOOL_t* tool) { return tool->taperAngle > 0.0 ? tool->fluteTopRadius : tool->radius; }

}  // namespace

// Makes a height map for the context's tool around a boundary and derives the cell size from the
// tolerances. The caller owns the result, and *buffer is written on success alone.
int32_t GBuffCreateForContext(const TRACE_t* boundary, const MACHCTX_t* context, GBUFF_t** buffer) {
  if (boundary == nullptr || context == nullptr || buffer == nullptr || context->tool == nullptr ||
      context->part == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double tolerance = (context->insideTolerance + context->outsideTolerance) / 2.0;
  const double radius = ToolCutterRadius(context->tool);
  // Above 2 R the half-width of the cut below would be the root of a
  // negative number.
  if (!(tolerance > 0.0) || tolerance > 2.0 * radius) ERR_RETURN(ERR_BAD_ARGUMENT);
  GBuffHolderPtr made(static_cast<GBUFF_t*>(AllocZeroed(1, sizeof(GBUFF_t))));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  GBuffInit(made.get());
  // The half-width of the cut a ball of radius R leaves at depth tol.
  const double cell = std::max(tolerance, std::sqrt(radius * radius - (radius - tolerance) * (radius - tolerance)));
  // The tool's radius plus ten cells keeps its whole footprint on the map when it stands on the
  // boundary. In the example above that is about 8.16; GBuffUpdate adds two more cells.
  const double margin = radius + 10.0 * cell;
  BOX_t box{};
  TraceGetBox(boundary, &box);
  const BOX_t& partBox = context->part->box;
  const double partLow = std::min(partBox.minZ, partBox.maxZ);
  const GBUFFRANGE_t range{box.minX - margin, box.maxX + margin, box.minY - margin,
                           box.maxY + margin, partLow,           std::max(partBox.minZ, partBox.maxZ)};
  // The empty height lies ten cells below the part, so a cell without contact can be told from the
  // lowest real surface.
  ERR_PASS(GBuffUpdate(GBUFF_LAYER_Z, context->offsetGrid, context->tool, &range, partLow - 10.0 * cell, cell,
                       tolerance, nullptr, made.get()));
  *buffer = made.release();
  return 0;
}

namespace {

// The largest of the tool's length values, at least the flute length.
double ToolLength(const MILLTOOL_t* tool) {
  return std::max({tool->overallLength, tool->fluteLength, tool->shoulderLength});
}

// Marks kernel points the tool does not reach. It still fits a float and lies far below any real
// height.
constexpr double kKernelOutside = -3.4e38;

}  // namespace

// Tabulates the tool as a square of tip heights: the entry k steps in X and l steps in Y from the
// centre tells how high the tip must be to touch a vertex at height 0 there. A radius of 5 with a
// cell of 0.5 gives n = 10 and a side of 21. The caller owns the returned array.
int32_t GBuffToolKernel(const MILLTOOL_t* tool, double radius, double cell, float** kernel, int32_t* side) {
  if (tool == nullptr || kernel == nullptr || side == nullptr || !(cell > 0.0) || !(radius >= 0.0)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double reach = std::trunc(radius / cell);
  // A side whose square does not fit the lattice limit cannot be allocated.
  if (!(reach < 23170.0)) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const int32_t n = static_cast<int32_t>(reach);
  const int32_t s = 2 * n + 1;
  AllocPtr<float> values(static_cast<float*>(AllocZeroed(static_cast<size_t>(s) * s, sizeof(float))));
  if (values == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const POINT3_t origin{0.0, 0.0, 0.0};
  // Just one quarter is computed. The tool is round, so the same value serves the four points
  // mirrored in X and Y.
  for (int32_t a = 0; a <= n; ++a) {
    for (int32_t b = 0; b <= n; ++b) {
      const double x = a * cell, y = b * cell;
      const double d2 = x * x + y * y;
      double value = kKernelOutside;
      // The small slack keeps points that lie on the rim but come out a rounding error beyond it.
      if (d2 <= radius * radius + 1e-12) {
        const POINT3_t point{x, y, 0.0};
        POINT3_t tip{};
        int32_t touched = 0, shank = 0;
        ERR_PASS(TPosDropToVertex(&origin, tool, &point, &tip, &touched, &shank));
        if (touched) value = tip.z + tool->offsetAllowance;
      }
      // Values this low get a tiny rise with the squared distance from the centre, 4e-6 at a
      // distance of 2, so entries that would be equal differ by how far out they are.
      if (value <= 1e-6 - tool->radius) value += d2 * 1e-6;
      const float stored = GBuffHeightToFloat(value);
      // For a = 0 or b = 0 the mirrored indices coincide and the same value is simply written
      // twice.
      for (const int32_t k : {n + a, n - a}) {
        for (const int32_t l : {n + b, n - b}) values.get()[static_cast<size_t>(k) * s + l] = stored;
      }
    }
  }
  *kernel = values.release();
  *side = s;
  return 0;
}

namespace {

// Works from the source side: each source cell above the empty height offers a tip height to all
// target cells under the tool's footprint, and each target cell keeps the largest offer. The
// target must already be sized; its empty height is taken from the source.
int32_t StampToolOverGBuff(const MILLTOOL_t* tool, const GBUFF_t* source, GBUFF_t* target) {
  if (tool == nullptr || source == nullptr || target == nullptr || source->z == nullptr || target->z == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  float* kernelValues = nullptr;
  int32_t side = 0;
  ERR_PASS(GBuffToolKernel(tool, ToolCutterRadius(tool), target->cell, &kernelValues, &side));
  AllocPtr<float> kernel(kernelValues);
  const int32_t n = (side - 1) / 2;
  const float empty = GBuffHeightToFloat(source->emptyZ);
  const int64_t targetCells = static_cast<int64_t>(target->nx) * target->ny;
  // Starting at the empty height lets the maximum below work without a first-time case.
  std::fill(target->z, target->z + targetCells, empty);
  const double length = ToolLength(tool);
  for (int32_t i = 0; i < source->nx; ++i) {
    const double x = source->xmin + i * source->cell;
    for (int32_t j = 0; j < source->ny; ++j) {
      const float sourceHeight = source->z[GBuffIndex(source, i, j)];
      // Skips cells without a surface and, through the negation, a NaN as well.
      if (!(sourceHeight > empty)) continue;
      const double y = source->ymin + j * source->cell;
      // The two lattices may have different origins and spacings, so the source point is moved to
      // the nearest target point. This can shift the footprint by up to half a target cell.
      const double ti = MathRound((x - target->xmin) / target->dx);
      const double tj = MathRound((y - target->ymin) / target->dy);
      // Far outside the target nothing is touched; the bound keeps the
      // indices below in range.
      if (!(std::fabs(ti) < kMaxCells) || !(std::fabs(tj) < kMaxCells)) continue;
      // The first index covered by the kernel: with a centre at 12 and n = 10 the footprint runs
      // from 2 to 22. Parts that stick out of the target are skipped in the loops.
      const int64_t i0 = static_cast<int64_t>(ti) - n, j0 = static_cast<int64_t>(tj) - n;
      for (int32_t k = 0; k < side; ++k) {
        const int64_t ii = i0 + k;
        if (ii < 0 || ii >= target->nx) continue;
        for (int32_t l = 0; l < side; ++l) {
          const int64_t jj = j0 + l;
          if (jj < 0 || jj >= target->ny) continue;
          const double v = kernel.get()[static_cast<size_t>(k) * side + l] + length;
          // The threshold is half the outside mark, so that mark is still recognised after the
          // tool length has been added. An outside entry offers the empty height and thus changes
          // nothing.
          const float candidate = v <= -1.7e38 ? empty : GBuffHeightToFloat(v + sourceHeight);
          float& cellHeight = target->z[jj + ii * target->ny];
          cellHeight = std::max(cellHeight, candidate);
        }
      }
    }
  }
  target->zmin = DBL_MAX;
  target->zmax = -DBL_MAX;
  for (int64_t k = 0; k < targetCells; ++k) {
    // Sorts the cells into found and empty once all offers are in, setting the flag bit to match
    // and taking the height range from the found cells alone.
    if (target->z[k] <= empty) {
      target->z[k] = empty;
      if (target->flags != nullptr) target->flags[k] &= ~GBUFF_CELL_HAS_Z;
    } else {
      if (target->flags != nullptr) target->flags[k] |= GBUFF_CELL_HAS_Z;
      target->zmin = std::min(target->zmin, static_cast<double>(target->z[k]));
      target->zmax = std::max(target->zmax, static_cast<double>(target->z[k]));
    }
  }
  return 0;
}

}  // namespace

// A stamp can fail after part of the target has been written, so the target is invalidated and the
// next update rebuilds it. A null target has nothing to reset and gets just the report.
int32_t GBuffFillToolOverGBuff(const MILLTOOL_t* tool, const GBUFF_t* source, GBUFF_t* target) {
  const int32_t code = StampToolOverGBuff(tool, source, target);
  if (code != 0) {
    if (target != nullptr) return Invalidate(target, code, __LINE__);
    ERR_RETURN(code);
  }
  return 0;
}

// ---- Queries and diagnostics -----------------------------------------------------

namespace {

// A lattice index from a double, or -1 / the limit when far outside.
int64_t LatticeIndex(double value) {
  // A NaN or a value at or below the lower bound comes back as -kMaxCells and so lies off any
  // lattice. The clamping comes before the cast, since converting a double too large for the
  // integer type is undefined.
  if (!(value > -static_cast<double>(kMaxCells))) return -kMaxCells;
  if (!(value < static_cast<double>(kMaxCells))) return kMaxCells;
  return static_cast<int64_t>(value);
}

bool InLattice(const GBUFF_t* buffer, int64_t i, int64_t j) {
  return i >= 0 && i < buffer->nx && j >= 0 && j < buffer->ny;
}

// Reads the height without testing the pointer or the indices; callers check both first.
POINT3_t CellPoint(const GBUFF_t* buffer, int32_t i, int32_t j) {
  return POINT3_t{buffer->xmin + i * buffer->dx, buffer->ymin + j * buffer->dy,
                  static_cast<double>(buffer->z[GBuffIndex(buffer, i, j)])};
}

bool HasZ(const GBUFF_t* buffer, int32_t i, int32_t j) {
  return (buffer->flags[GBuffIndex(buffer, i, j)] & GBUFF_CELL_HAS_Z) != 0;
}

bool CanDraw(const GBUFF_t* buffer) { return buffer != nullptr && buffer->z != nullptr; }

}  // namespace

// Tells whether the surroundings of a point are uniformly inside or outside. It returns 1 with
// *inside set, or 0 with *inside untouched when the cells disagree or an argument is missing, so
// callers must test the result before reading the value.
int32_t GBuffClassifyNearPoint(const GBUFF_t* buffer, const POINT3_t* point, int32_t* inside) {
  if (buffer == nullptr || point == nullptr || inside == nullptr || buffer->flags == nullptr) return 0;
  const double half = buffer->cell / 2.0;
  const int64_t iLo = LatticeIndex(MathRound((point->x - half - buffer->xmin) / buffer->dx));
  const int64_t iHi = LatticeIndex(MathRound((point->x + half - buffer->xmin) / buffer->dx));
  const int64_t jLo = LatticeIndex(MathRound((point->y - half - buffer->ymin) / buffer->dy));
  const int64_t jHi = LatticeIndex(MathRound((point->y + half - buffer->ymin) / buffer->dy));
  if (iLo > buffer->nx - 1 || iHi < 0 || jLo > buffer->ny - 1 || jHi < 0) {
    *inside = 0;
    ErrorReport(1, __FILE__, __LINE__);  // a notice: the point is off the lattice
    return 1;
  }
  // One more cell is taken on each side, cut off at the lattice edge. For a point at 5.2 with xmin
  // 0 and a spacing of 1 the half-cell window rounds to 5 and 6, and the cells 4 to 7 are tested.
  const int64_t i0 = std::max<int64_t>(iLo - 1, 0), i1 = std::min<int64_t>(iHi + 1, buffer->nx - 1);
  const int64_t j0 = std::max<int64_t>(jLo - 1, 0), j1 = std::min<int64_t>(jHi + 1, buffer->ny - 1);
  int32_t state = -1;  // undecided
  for (int64_t i = i0; i <= i1; ++i) {
    for (int64_t j = j0; j <= j1; ++j) {
      const int32_t cellInside = (buffer->flags[j + i * buffer->ny] & GBUFF_CELL_OUTSIDE) == 0 ? 1 : 0;
      // The first cell sets the state and any later one that differs makes the answer undecided.
      if (state >= 0 && state != cellInside) return 0;
      state = cellInside;
    }
  }
  if (state < 0) return 0;
  *inside = state;
  return 1;
}

// Samples the segment in steps of one cell along its longer direction and takes the largest height
// seen, including one neighbour per sample across that direction. A segment wholly off the lattice
// succeeds and leaves -DBL_MAX.
int32_t GBuffMaxAlongSegment(const POINT3_t* p0, const POINT3_t* p1, const GBUFF_t* buffer, double* maximum) {
  if (maximum != nullptr) *maximum = -DBL_MAX;
  if (p0 == nullptr || p1 == nullptr || buffer == nullptr || maximum == nullptr || buffer->z == nullptr ||
      !(buffer->cell > 0.0)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double ex = p1->x - p0->x, ey = p1->y - p0->y;
  // A segment that is a point in XY has no direction, and the slope below would divide by zero.
  if (std::fabs(ex) < 1e-6 && std::fabs(ey) < 1e-6) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double c = buffer->cell;
  const bool yMajor = std::fabs(ex) <= std::fabs(ey);
  const double major = yMajor ? ey : ex, minor = yMajor ? ex : ey;
  // Start at the end lower on the major axis and walk towards the other one.
  const POINT3_t& start = major >= 0.0 ? *p0 : *p1;
  // The minor direction turns round together with the start point. From (0, 10) to (2, 0) the walk
  // starts at (2, 0); X must then fall, so with a cell of 1 the minor step is -0.2.
  const double minorSign = (major >= 0.0 ? minor : -minor) >= 0.0 ? 1.0 : -1.0;
  const double minorStep = std::fabs(minor / major) * c * minorSign;
  // A length of 9.5 with a cell of 1 gives 10 samples, at 0 to 9 along the major axis.
  const double samples = std::ceil(std::fabs(major) / c);
  if (!(samples < static_cast<double>(kMaxCells))) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto take = [buffer, maximum](int64_t i, int64_t j) {
    // Samples and neighbours outside the lattice are skipped.
    if (InLattice(buffer, i, j)) *maximum = std::max(*maximum, static_cast<double>(buffer->z[j + i * buffer->ny]));
  };
  for (int64_t k = 0; k < static_cast<int64_t>(samples); ++k) {
    const double x = start.x + (yMajor ? k * minorStep : k * c);
    const double y = start.y + (yMajor ? k * c : k * minorStep);
    const int64_t i = LatticeIndex(MathRound((x - buffer->xmin) / buffer->dx));
    const int64_t j = LatticeIndex(MathRound((y - buffer->ymin) / buffer->dy));
    take(i, j);
    if (yMajor) {
      take(x - (buffer->xmin + i * buffer->dx) <= c / 2.0 ? i + 1 : i - 1, j);
    } else {
      take(i, y - (buffer->ymin + j * buffer->dy) <= c / 2.0 ? j + 1 : j - 1);
    }
  }
  return 0;
}

// Each cell depends on the same cell of both inputs alone, so out may be one of them.
int32_t GBuffAverage(const GBUFF_t* a, const GBUFF_t* b, GBUFF_t* out) {
  if (a == nullptr || b == nullptr || out == nullptr) return ERR_FAILED;
  // Each buffer is indexed with its own ny: other lattices would be read and
  // written past their arrays.
  if (a->nx != b->nx || a->ny != b->ny || a->nx != out->nx || a->ny != out->ny) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (a->z == nullptr || b->z == nullptr || out->z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (int32_t i = 0; i < a->nx; ++i) {
    for (int32_t j = 0; j < a->ny; ++j) {
      // The sum is formed in double, as two large floats could overflow before the division.
      const double mean = (static_cast<double>(a->z[GBuffIndex(a, i, j)]) + b->z[GBuffIndex(b, i, j)]) / 2.0;
      out->z[GBuffIndex(out, i, j)] = GBuffHeightToFloat(mean);
    }
  }
  return 0;
}

// Writes the distance from each map point to the nearest triangle listed in the part-grid cell
// under it. Neighbouring grid cells are not searched, so the cell argument also sets how far the
// search reaches. The array out needs room for nx ny floats.
int32_t GBuffTriangleDistances(double cell, GEOM_t* part, const GBUFF_t* buffer, float* out) {
  if (part == nullptr || buffer == nullptr || out == nullptr || buffer->z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GRID_t* gridRecord = nullptr;
  BOX_t box = part->box;
  ERR_PASS(GridBuild(GRID_ITEM_TRIANGLE, part, &box, cell, &gridRecord));
  GridPtr grid(gridRecord);
  const int64_t cells = static_cast<int64_t>(buffer->nx) * buffer->ny;
  std::fill(out, out + cells, 0.0f);
  if (grid == nullptr) return 0;
  for (int32_t i = 0; i < buffer->nx; ++i) {
    for (int32_t j = 0; j < buffer->ny; ++j) {
      const POINT3_t point = CellPoint(buffer, i, j);
      const int64_t k = GBuffIndex(buffer, i, j);
      // This start value remains where no triangle is found, so a reader can tell such points by
      // their size. When no grid was built at all, the zeros written above are the result.
      float nearest = 3.4e38f;
      const int64_t gi = LatticeIndex((point.x - grid->xMin) / grid->cell);
      const int64_t gj = LatticeIndex((point.y - grid->yMin) / grid->cell);
      // A point outside the part grid has no triangles under it.
      if (gi >= 0 && gi < grid->nx && gj >= 0 && gj < grid->ny) {
        GRIDCELL_t* cell = nullptr;
        ERR_PASS(GridReadCell(grid.get(), gi * grid->ny + gj, &cell));
        const DPTRARRAY_t* triangles = cell->triangles;
        const int32_t count = triangles != nullptr ? triangles->count : 0;
        for (int32_t t = 0; t < count; ++t) {
          const auto* triangle = static_cast<const MESHTRI_t*>(DArrayPtrGet(triangles, t));
          double distance = 0.0;
          POINT3_t closest{};
          ERR_PASS(TriClosestPointMesh(triangle, &point, &distance, &closest));
          nearest = std::min(nearest, GBuffHeightToFloat(distance));
        }
      }
      out[k] = nearest;
    }
  }
  return 0;
}

// Looks along each column for a cell that lies more than the threshold below both neighbours. With
// a threshold of 0.5, the heights 3, 2, 3 are reported and 3, 2.6, 3 are not. The first and last
// rows lack a neighbour and are not tested.
void GBuffReportSpikes(const GBUFF_t* buffer, double threshold) {
  if (buffer == nullptr || buffer->z == nullptr || buffer->flags == nullptr) return;
  for (int32_t i = 0; i < buffer->nx; ++i) {
    for (int32_t j = 1; j < buffer->ny - 1; ++j) {
      if (!HasZ(buffer, i, j - 1) || !HasZ(buffer, i, j) || !HasZ(buffer, i, j + 1)) continue;
      const double below = buffer->z[GBuffIndex(buffer, i, j - 1)];
      const double here = buffer->z[GBuffIndex(buffer, i, j)];
      const double above = buffer->z[GBuffIndex(buffer, i, j + 1)];
      if (below - threshold > here && above - threshold > here) {
        std::printf("Spike Detected at section %d and pos %d\n", i, j);
      }
    }
  }
}

// Joins neighbouring cells of a column by lines and leaves a gap where either end has no surface,
// so the empty height is not drawn as a cliff.
void GBuffDbgDrawColumn(const GBUFF_t* buffer, int32_t i) {
  if (!CanDraw(buffer) || buffer->flags == nullptr || i < 0 || i >= buffer->nx) return;
  for (int32_t j = 1; j < buffer->ny; ++j) {
    if (!HasZ(buffer, i, j - 1) || !HasZ(buffer, i, j)) continue;
    const POINT3_t from = CellPoint(buffer, i, j - 1), to = CellPoint(buffer, i, j);
    DbgDrawLinePlain(&from, &to);
  }
}

void GBuffDbgDrawColumns(const GBUFF_t* buffer) {
  if (buffer == nullptr) return;
  for (int32_t i = 0; i < buffer->nx; ++i) GBuffDbgDrawColumn(buffer, i);
}

void GBuffDbgDrawRows(const GBUFF_t* buffer) {
  if (!CanDraw(buffer) || buffer->flags == nullptr) return;
  for (int32_t j = 0; j < buffer->ny; ++j) {
    for (int32_t i = 1; i < buffer->nx; ++i) {
      if (!HasZ(buffer, i - 1, j) || !HasZ(buffer, i, j)) continue;
      const POINT3_t from = CellPoint(buffer, i - 1, j), to = CellPoint(buffer, i, j);
      DbgDrawLinePlain(&from, &to);
    }
  }
}

void GBuffDbgDrawPoints(const GBUFF_t* buffer) {
  if (!CanDraw(buffer)) return;
  // The level lies a millionth of the empty height above it, and at least 1e-6, which allows for
  // rounding to float. With an empty height of -10 it is -9.99999; points above it are drawn with
  // 3, the rest with 4.
  const float level = GBuffHeightToFloat(buffer->emptyZ + std::max(std::fabs(buffer->emptyZ), 1.0) * 1e-6);
  for (int32_t i = 0; i < buffer->nx; ++i) {
    for (int32_t j = 0; j < buffer->ny; ++j) {
      const POINT3_t point = CellPoint(buffer, i, j);
      DbgDrawPoint(buffer->z[GBuffIndex(buffer, i, j)] > level ? 3 : 4, &point);
    }
  }
}

// ---- Stock height maps and other builders ------------------------------------------

namespace {

constexpr double kMinCell = 1e-14;

// The builders subtract minimum from maximum, so a box with swapped corners is put in order first.
BOX_t Ordered(const BOX_t& box) {
  return BOX_t{std::min(box.minX, box.maxX), std::min(box.minY, box.maxY), std::min(box.minZ, box.maxZ),
               std::max(box.minX, box.maxX), std::max(box.minY, box.maxY), std::max(box.minZ, box.maxZ)};
}

// The zeroed allocation covers the fields GBuffInit leaves alone. The result is null when memory
// runs out, and each caller has to test it.
GBuffHolderPtr NewBuffer() {
  GBuffHolderPtr made(static_cast<GBUFF_t*>(AllocZeroed(1, sizeof(GBUFF_t))));
  if (made != nullptr) GBuffInit(made.get());
  return made;
}

// Odd count of points over an extent: m = int(extent / cell) + 1, then
// m + (m mod 2 step) + 1, so that the lattice is whole display blocks.
int32_t OddCount(double extent, double cell, int32_t step, int32_t* out) {
  int32_t m = 0;
  ERR_PASS(AxisCount(std::trunc(extent / cell) + 1.0, &m));
  // With a display step of 1, an extent of 10 and a cell of 1, m is 11 and the count becomes 11 +
  // 1 + 1 = 13. An extent of 11 gives m = 12 and 12 + 0 + 1 = 13 as well. The added points lie
  // beyond the extent.
  const int64_t n = static_cast<int64_t>(m) + m % (2 * step) + 1;
  if (n > kMaxCells) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *out = static_cast<int32_t>(n);
  return 0;
}

// Lattice of a stock map: extents already set; sizes the heights (and the
// flags when asked) for nx ny points.
int32_t SizeStock(int32_t nx, int32_t ny, bool withFlags, GBUFF_t* buffer) {
  // Expects a new buffer: z is assigned without releasing an older array. The heights start at 0,
  // and the builder has to fill them.
  const int64_t cells = static_cast<int64_t>(nx) * ny;
  if (cells > kMaxCells) ERR_RETURN(ERR_OUT_OF_MEMORY);
  buffer->nx = nx;
  buffer->ny = ny;
  buffer->capacity = static_cast<int32_t>(cells);
  buffer->z = static_cast<float*>(AllocZeroed(static_cast<size_t>(cells), sizeof(float)));
  if (buffer->z == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (withFlags) ERR_PASS(GBuffAllocCellFlags(buffer));
  buffer->source = GBUFF_SRC_STOCK;
  buffer->layers = GBUFF_LAYER_Z;
  return 0;
}

// Inside cells (GBUFF_CELL_OUTSIDE clear) at zmax, the others at the z base.
void FillInsideOutside(GBUFF_t* buffer) {
  // Needs the flags array, so the lattice must have been sized with flags and the outside marks
  // must be final.
  const float top = GBuffHeightToFloat(buffer->zmax), floor = GBuffHeightToFloat(buffer->zBase);
  for (int32_t k = 0; k < buffer->nx * buffer->ny; ++k) {
    buffer->z[k] = (buffer->flags[k] & GBUFF_CELL_OUTSIDE) != 0 ? floor : top;
  }
}

// Calls visit(mesh) for every mesh of the part, stopping at the first failure.
template <class Visit>
int32_t ForEachMesh(GEOM_t* part, Visit visit) {
  const RING_t* meshes = part->meshes;
  if (meshes == nullptr || meshes->first == nullptr) return 0;
  // The meshes form a closed ring, so the walk ends on returning to the first node; the test above
  // covers an empty ring. Each node's data holds a pointer to a mesh, not the mesh itself.
  const RINGNODE_t* node = meshes->first;
  do {
    ERR_PASS(visit(*static_cast<MESH_t* const*>(node->data)));
    node = static_cast<const RINGNODE_t*>(node->next);
  } while (node != meshes->first);
  return 0;
}

// The offset lists a stock hangs on the part's meshes for the length of its
// fill. The mesh fields are copies of lists a machining context may own:
// they are saved first and restored on every exit, and only the stock's
// own lists are freed.
class BorrowedOffsets {
 public:
  explicit BorrowedOffsets(GEOM_t* part) : part_(part) {}
  ~BorrowedOffsets() {
    // The meshes get their former lists back before the temporary ones are freed, so no mesh is
    // left pointing at freed memory.
    for (const Saved& saved : saved_) saved.mesh->offsets = saved.offsets;
    for (MESHOFFSETS_t*& list : made_) MoffFreeMeshOffsets(&list);
  }
  // A copy would restore and free the same lists a second time.
  BorrowedOffsets(const BorrowedOffsets&) = delete;
  BorrowedOffsets& operator=(const BorrowedOffsets&) = delete;

  int32_t Build(double tolerance, const MILLTOOL_t* tool) {
    return ForEachMesh(part_, [&](MESH_t* mesh) {
      // Saved before the field is touched, so a failure at a later mesh still restores this one.
      // The list made is recorded for freeing just after it was built successfully.
      saved_.push_back(Saved{mesh, mesh->offsets});
      mesh->offsets = nullptr;
      MESHOFFSETS_t* list = nullptr;
      ERR_PASS(MoffBuildMeshOffsets(tolerance, tool, mesh, &list));
      made_.push_back(list);
      mesh->offsets = list;
      return 0;
    });
  }

 private:
  struct Saved {
    MESH_t* mesh;
    MESHOFFSETS_t* offsets;
  };
  GEOM_t* part_;
  std::vector<Saved> saved_;
  std::vector<MESHOFFSETS_t*> made_;
};

using GridHolderPtr = Owned<GRID_t, GridFree>;

// Rolls a ball of radius offset over the part and takes the height of its centre, which is the
// surface lying offset above the part. The mesh offsets and the grid needed for that exist during
// the fill alone.
int32_t OffsetStock(GEOM_t* part, double offset, double tolerance, double cell, GBUFF_t** out) {
  if (part == nullptr || out == nullptr || !(cell > kMinCell)) ERR_RETURN(ERR_BAD_ARGUMENT);
  MILLTOOL_t* made = nullptr;
  ERR_PASS(MToolCreate(u"Temporary", 0, 2 * offset, offset, 5 * offset, 10 * offset, 0, 0, 0, 0, MILL_BALL, 2 * offset,
                       2 * offset, 6 * offset, 0, nullptr, &made));
  MillToolPtr tool(made);
  GBuffHolderPtr buffer = NewBuffer();
  if (buffer == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const BOX_t partBox = Ordered(part->box);
  {
    BorrowedOffsets offsets(part);
    ERR_PASS(offsets.Build(tolerance, tool.get()));
    // Freed before the lists it points into. GridBuild enters the offset
    // items itself.
    GRID_t* built = nullptr;
    const int32_t code = GridBuild(GRID_ITEM_OFFSETS, part, &partBox, offset, &built);
    GridHolderPtr grid(built);
    ERR_PASS(code);
    // The meshes' offset lists were exchanged, so the part is stamped as changed, and buffers
    // rasterised from it count as stale.
    part->stamp = NewStamp();
    // The ball reaches offset beyond the part, and ten cells are left around that for the skirt.
    const double margin = offset + 10.0 * cell;
    const GBUFFRANGE_t range{partBox.minX - margin, partBox.maxX + margin, partBox.minY - margin,
                             partBox.maxY + margin, partBox.minZ,          partBox.maxZ + offset};
    ERR_PASS(GBuffUpdate(GBUFF_LAYER_Z, grid.get(), tool.get(), &range, partBox.minZ, cell, tolerance, nullptr,
                         buffer.get()));
  }
  // The grid, the tool and the lists go now: the buffer keeps none of them.
  buffer->part = nullptr;
  buffer->partIsGeom = 0;
  buffer->tool = nullptr;
  GBUFF_t* b = buffer.get();
  double highest = -DBL_MAX;
  for (int64_t k = 0; k < static_cast<int64_t>(b->nx) * b->ny; ++k) {
    if ((b->flags[k] & GBUFF_CELL_HAS_Z) == 0) continue;
    // The stored height is the ball's tip, one radius below its centre: a tip at 3 with an offset
    // of 0.5 gives 3.5. Cells without contact keep the bottom of the part, which was passed as the
    // empty height.
    b->z[k] = GBuffHeightToFloat(b->z[k] + offset);
    highest = std::max(highest, static_cast<double>(b->z[k]));
  }
  b->zmax = highest;
  b->zBase = b->zmin = partBox.minZ;
  const float floor = GBuffHeightToFloat(b->zBase);
  const auto hasZ = [b](int32_t i, int32_t j) { return (b->flags[GBuffIndex(b, i, j)] & GBUFF_CELL_HAS_Z) != 0; };
  // Skirt: the cell before the first and after the last found cell of every
  // column and row drops to the floor.
  for (int32_t i = 0; i < b->nx; ++i) {
    // For surface cells in rows 4 to 9, rows 3 and 10 go to the floor. Which cells have a surface
    // is read from the flags, not the heights, so lowering cells here does not disturb the second
    // pass over the rows of the lattice.
    int32_t first = -1, last = -1;
    for (int32_t j = 0; j < b->ny; ++j) {
      if (!hasZ(i, j)) continue;
      if (first < 0) first = j;
      last = j;
    }
    if (first > 0) b->z[GBuffIndex(b, i, first - 1)] = floor;
    if (last >= 0 && last + 1 < b->ny) b->z[GBuffIndex(b, i, last + 1)] = floor;
  }
  for (int32_t j = 0; j < b->ny; ++j) {
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < b->nx; ++i) {
      if (!hasZ(i, j)) continue;
      if (first < 0) first = i;
      last = i;
    }
    if (first > 0) b->z[GBuffIndex(b, first - 1, j)] = floor;
    if (last >= 0 && last + 1 < b->nx) b->z[GBuffIndex(b, last + 1, j)] = floor;
  }
  b->stamp = NewStamp();
  *out = buffer.release();
  return 0;
}

// Makes a block: the box enlarged by the margins, flat on top, with at least a border line at the
// floor so that its sides show as walls. The lattice starts one cell before the block for that
// border.
int32_t BoxStock(const BOX_t* box, const POINT3_t* margins, double tolerance, double cell, GBUFF_t** out) {
  if (box == nullptr || margins == nullptr || out == nullptr || !(cell > kMinCell)) ERR_RETURN(ERR_BAD_ARGUMENT);
  GBuffHolderPtr buffer = NewBuffer();
  if (buffer == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  GBUFF_t* b = buffer.get();
  const BOX_t ordered = Ordered(*box);
  const double left = ordered.minX - margins->x, right = ordered.maxX + margins->x;
  const double front = ordered.minY - margins->y, back = ordered.maxY + margins->y;
  b->xmin = left - cell;
  b->xmax = right;
  b->ymin = front - cell;
  b->ymax = back;
  b->zmin = b->zBase = b->emptyZ = ordered.minZ;
  b->zmax = ordered.maxZ + margins->z;
  b->cell = b->dx = b->dy = cell;
  b->tolerance = tolerance;
  int32_t nx = 0, ny = 0;
  // A box of 0 to 10 with a margin of 1 and a cell of 1 spans -1 to 11 and starts at -2. The
  // extent of 13 gives m = 14 and 15 points, from -2 to 12, of which the first and the last lie
  // outside the block.
  ERR_PASS(OddCount(b->xmax - b->xmin, cell, b->displayStep, &nx));
  ERR_PASS(OddCount(b->ymax - b->ymin, cell, b->displayStep, &ny));
  ERR_PASS(SizeStock(nx, ny, false, b));
  const float top = GBuffHeightToFloat(b->zmax), floor = GBuffHeightToFloat(b->zBase);
  std::fill(b->z, b->z + static_cast<int64_t>(nx) * ny, top);
  for (int32_t i = 0; i < nx; ++i) {
    // The loops test positions, not indices, because OddCount may add more than one point past the
    // far side. A point exactly on the wall stays at the top height.
    for (int32_t j = 0; j < ny && b->ymin + j * b->dy < front; ++j) b->z[GBuffIndex(b, i, j)] = floor;
    for (int32_t j = ny - 1; j >= 0 && b->ymin + j * b->dy > back; --j) b->z[GBuffIndex(b, i, j)] = floor;
  }
  for (int32_t j = 0; j < ny; ++j) {
    for (int32_t i = 0; i < nx && b->xmin + i * b->dx < left; ++i) b->z[GBuffIndex(b, i, j)] = floor;
    for (int32_t i = nx - 1; i >= 0 && b->xmin + i * b->dx > right; --i) b->z[GBuffIndex(b, i, j)] = floor;
  }
  b->stamp = NewStamp();
  *out = buffer.release();
  return 0;
}

// Flags and the triangle cache of a stock map shown by the cut simulation.
int32_t ForDisplay(int32_t code, GBUFF_t** out) {
  // Takes the builder's code so that both steps fit in one call: a failed build is passed on
  // without touching *out.
  if (code != 0) return code;
  int32_t status = GBuffAllocCellFlags(*out);
  if (status == 0) status = GBuffTriInit(*out, 0, 0);
  // If flags or triangles cannot be made the whole map is freed and *out becomes null, so the
  // caller does not receive half a display map.
  if (status != 0) {
    (void)GBuffFree(out);  // always 0
    ERR_RETURN(status);
  }
  return 0;
}

}  // namespace

// Rasterises a part into a new map whose border lies at the floor. A given box sets the X and Y
// extents as they are, while the Z range comes from the part in both cases, two cells or a little
// more beyond it.
int32_t GBuffCreatePartRaster(uint32_t layers, GEOM_t* part, double cell, const BOX_t* box, GBUFF_t** out) {
  if (part == nullptr || out == nullptr || !(cell > kMinCell)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double a = 2.0 * cell;
  const BOX_t partBox = Ordered(part->box);
  GBUFFRANGE_t range{};
  if (box != nullptr) {
    const BOX_t given = Ordered(*box);
    range = GBUFFRANGE_t{given.minX, given.maxX, given.minY, given.maxY, partBox.minZ - a, partBox.maxZ + a};
  } else {
    // Uneven fractions keep the lattice points off the part's own edges.
    range = GBUFFRANGE_t{partBox.minX - a - 31 * cell / 64, partBox.maxX + a + 33 * cell / 64,
                         partBox.minY - a - 29 * cell / 64, partBox.maxY + a + 35 * cell / 64,
                         partBox.minZ - a - 27 * cell / 64, partBox.maxZ + a + 37 * cell / 64};
  }
  GBuffHolderPtr buffer = NewBuffer();
  if (buffer == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  GBUFF_t* b = buffer.get();
  ERR_PASS(GBuffSetupPartRaster(layers, part, &range, partBox.minZ - a, cell, 1e-6, b));
  if (b->z != nullptr) {
    const float floor = GBuffHeightToFloat(b->zBase);
    // The outermost points on all four sides go to the floor, whatever the raster found there, so
    // the map is closed by walls even where the given box cuts through the part.
    for (int32_t i = 0; i < b->nx; ++i) {
      b->z[GBuffIndex(b, i, 0)] = floor;
      b->z[GBuffIndex(b, i, b->ny - 1)] = floor;
    }
    for (int32_t j = 0; j < b->ny; ++j) {
      b->z[GBuffIndex(b, 0, j)] = floor;
      b->z[GBuffIndex(b, b->nx - 1, j)] = floor;
    }
  }
  // The border now lies at the base, so that is the lowest height of the map.
  b->zmin = b->zBase;
  b->stamp = NewStamp();
  *out = buffer.release();
  return 0;
}

int32_t GBuffCreateOffsetStock(GEOM_t* part, double offset, double tolerance, double cell, GBUFF_t** out) {
  ERR_PASS(OffsetStock(part, offset, tolerance, cell, out));
  return 0;
}

int32_t GBuffCreateOffsetStockDisplay(GEOM_t* part, double offset, double tolerance, double cell, GBUFF_t** out) {
  ERR_PASS(ForDisplay(OffsetStock(part, offset, tolerance, cell, out), out));
  return 0;
}

int32_t GBuffCreateBoxStock(const BOX_t* box, const POINT3_t* margins, double tolerance, double cell, GBUFF_t** out) {
  ERR_PASS(BoxStock(box, margins, tolerance, cell, out));
  return 0;
}

int32_t GBuffCreateBoxStockDisplay(const BOX_t* box, const POINT3_t* margins, double tolerance, double cell,
                                   GBUFF_t** out) {
  ERR_PASS(ForDisplay(BoxStock(box, margins, tolerance, cell, out), out));
  return 0;
}

// Makes a stock from closed regions: cells inside the first forest stand at the box top, the rest
// at its bottom. With a second forest a cell has to lie inside both. Without a first forest the
// whole map is floor.
int32_t GBuffCreateRegionStock(double cell, const TRACENEST_t* first, const TRACENEST_t* second, const BOX_t* box,
                               GBUFF_t** out) {
  if (box == nullptr || out == nullptr || !(cell > kMinCell)) ERR_RETURN(ERR_BAD_ARGUMENT);
  GBuffHolderPtr buffer = NewBuffer();
  if (buffer == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  GBUFF_t* b = buffer.get();
  const BOX_t ordered = Ordered(*box);
  // Centred: the part of the extent beyond whole cells is split evenly.
  const auto centred = [cell](double lo, double hi, double* from, double* to) {
    // From 0 to 10.4 with a cell of 1, ten whole cells fit and 0.2 is left for each side. The
    // limits become -1.8 and 12.2, exactly 14 cells apart.
    const double extent = hi - lo;
    const double whole = std::trunc(extent / cell);
    const double spare = (extent - whole * cell) / 2.0;
    *from = lo - 2.0 * cell + spare;
    *to = hi + 2.0 * cell - spare;
  };
  centred(ordered.minX, ordered.maxX, &b->xmin, &b->xmax);
  centred(ordered.minY, ordered.maxY, &b->ymin, &b->ymax);
  int32_t nx = 0, ny = 0;
  ERR_PASS(OddCount(b->xmax - b->xmin, cell, b->displayStep, &nx));
  ERR_PASS(OddCount(b->ymax - b->ymin, cell, b->displayStep, &ny));
  // OddCount may have added points, so the upper limits are moved to the last lattice point.
  b->xmax = b->xmin + (nx - 1) * cell;
  b->ymax = b->ymin + (ny - 1) * cell;
  b->zmin = b->zBase = b->emptyZ = ordered.minZ;
  b->zmax = ordered.maxZ;
  b->cell = b->dx = b->dy = cell;
  b->tolerance = 0.1 * cell;
  ERR_PASS(SizeStock(nx, ny, true, b));
  const auto fillForest = [b](const TRACENEST_t* forest) {
    // Each forest starts with every cell marked outside, and the scan of its nodes then clears the
    // mark where a region covers the cell. Mark A is not touched by this reset, so the result of
    // the first forest survives the second one.
    ERR_PASS(GBuffSetOutside(1, b));
    if (forest == nullptr) return 0;
    const TRACENEST_t* node = forest;
    // Stops at a null link or on reaching the first node again, so both list forms work.
    do {
      ERR_PASS(GBuffScanFillNest(node, b));
      node = static_cast<const TRACENEST_t*>(node->next);
    } while (node != nullptr && node != forest);
    return 0;
  };
  ERR_PASS(fillForest(first));
  const int64_t cells = static_cast<int64_t>(nx) * ny;
  if (second != nullptr) {
    for (int64_t k = 0; k < cells; ++k) {
      const bool outside = (b->flags[k] & GBUFF_CELL_OUTSIDE) != 0;
      // Keeps the first result in mark A, as the next fill reuses the outside bit.
      b->flags[k] = outside ? (b->flags[k] | GBUFF_CELL_MARK_A) : (b->flags[k] & ~GBUFF_CELL_MARK_A);
    }
    ERR_PASS(fillForest(second));
    for (int64_t k = 0; k < cells; ++k) {
      int32_t& flags = b->flags[k];
      // A cell inside the first forest takes its answer from the second: inside both it stays
      // inside, otherwise it is outside and gets mark A too. A cell outside the first forest is
      // forced outside even where the second covers it. Afterwards both bits agree in each cell.
      if ((flags & GBUFF_CELL_MARK_A) == 0) {
        flags = (flags & GBUFF_CELL_OUTSIDE) != 0 ? (flags | GBUFF_CELL_MARK_A) : (flags & ~GBUFF_CELL_MARK_A);
      } else {
        flags |= GBUFF_CELL_OUTSIDE;
      }
    }
  }
  FillInsideOutside(b);
  b->stamp = NewStamp();
  *out = buffer.release();
  return 0;
}

// Like the region stock, but from a plain list of traces and without centring the lattice: the box
// grows by exactly two cells on each side.
int32_t GBuffCreateTraceListStock(double cell, const TRACELISTNODE_t* list, const BOX_t* box, GBUFF_t** out) {
  if (box == nullptr || out == nullptr || !(cell > kMinCell)) ERR_RETURN(ERR_BAD_ARGUMENT);
  GBuffHolderPtr buffer = NewBuffer();
  if (buffer == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  GBUFF_t* b = buffer.get();
  const BOX_t ordered = Ordered(*box);
  b->xmin = ordered.minX - 2.0 * cell;
  b->xmax = ordered.maxX + 2.0 * cell;
  b->ymin = ordered.minY - 2.0 * cell;
  b->ymax = ordered.maxY + 2.0 * cell;
  b->zmin = b->zBase = b->emptyZ = ordered.minZ;
  b->zmax = ordered.maxZ;
  b->cell = b->dx = b->dy = cell;
  b->tolerance = 0.1 * cell;
  int32_t nx = 0, ny = 0;
  ERR_PASS(OddCount(b->xmax - b->xmin, cell, b->displayStep, &nx));
  ERR_PASS(OddCount(b->ymax - b->ymin, cell, b->displayStep, &ny));
  ERR_PASS(SizeStock(nx, ny, true, b));
  // The flags start at zero, which FillInsideOutside reads as inside, so it is the scan of the
  // list that has to mark the outside cells before the heights are set.
  ERR_PASS(GBuffScanFillTraceList(list, b));
  FillInsideOutside(b);
  b->stamp = NewStamp();
  *out = buffer.release();
  return 0;
}

// Makes a map with all heights at 0 and its flags clear. The number of points comes from lengthX
// and lengthY, not from the extents: a length of 10 with a cell of 0.5 gives 21 points, whatever
// box and margins say.
int32_t GBuffCreateFlat(const BOX_t* box, const POINT3_t* margins, double tolerance, double cell, double unusedA,
                        double unusedB, double lengthX, double lengthY, GBUFF_t** out) {
  (void)unusedA;
  (void)unusedB;
  if (box == nullptr || margins == nullptr || out == nullptr || !(cell > kMinCell)) ERR_RETURN(ERR_BAD_ARGUMENT);
  GBuffHolderPtr buffer = NewBuffer();
  if (buffer == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  GBUFF_t* b = buffer.get();
  const BOX_t ordered = Ordered(*box);
  b->xmin = ordered.minX - margins->x;
  b->xmax = ordered.maxX + margins->x;
  b->ymin = ordered.minY - margins->y;
  b->ymax = ordered.maxY + margins->y;
  b->zmin = b->zBase = b->emptyZ = ordered.minZ;
  b->zmax = ordered.maxZ + margins->z;
  b->cell = b->dx = b->dy = cell;
  b->tolerance = tolerance;
  int32_t nx = 0, ny = 0;
  ERR_PASS(AxisCount(std::trunc(lengthX / cell) + 1.0, &nx));
  ERR_PASS(AxisCount(std::trunc(lengthY / cell) + 1.0, &ny));
  ERR_PASS(SizeStock(nx, ny, true, b));
  b->stamp = NewStamp();
  *out = buffer.release();
  return 0;
}

namespace {

// Appends empty rings of trace vertices until the array holds count.
int32_t GrowRings(int32_t count, PTRARRAY_t** rings) {
  // The array can grow but does not shrink, so rings from a larger earlier set-up stay and are
  // used again. The count may therefore exceed the lattice, and users should go by nx and ny.
  if (*rings == nullptr) ERR_PASS(PtrArrayCreate(std::max(count, 1), 10, rings));
  if ((*rings)->count >= count) return 0;
  ERR_PASS(PtrArrayReserve(*rings, count));
  while ((*rings)->count < count) {
    RING_t* ring = nullptr;
    ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &ring));
    const int32_t code = PtrArrayAppend(ring, *rings);
    if (code < 0) {
      // The array has not taken the ring when appending fails, so it has to be freed here.
      RingFree(&ring);
      ERR_RETURN(code);
    }
  }
  return 0;
}

// The element type fixes the element size when the array is first made. Later calls just empty the
// array, so each pointer has to be used with one type throughout.
template <class Element>
int32_t ScratchArray(ARRAY_t** array) {
  if (*array == nullptr) ERR_PASS(ArrayCreate(sizeof(Element), 500, 100, array));
  (void)ArrayClear(*array);  // clearing a valid array cannot fail
  return 0;
}

}  // namespace

// Prepares a buffer for tracing along rows and columns instead of filling heights: one ring per
// column and per row, plus a stack and scratch arrays that are kept between calls. GBuffFree
// releases them with the buffer.
int32_t GBuffSetupScanLines(const MACHCTX_t* context, double cell, const BOX_t* box, GBUFF_t* buffer) {
  if (context == nullptr || box == nullptr || buffer == nullptr || context->part == nullptr ||
      context->tool == nullptr || !(cell > kMinCell)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const BOX_t ordered = Ordered(*box);
  const double width = ordered.maxX - ordered.minX, depth = ordered.maxY - ordered.minY;
  const double longest = std::max(width, depth);
  // At least 100 cells along the longer side.
  if (longest > 0.0 && longest / cell < 100.0) cell = longest / 100.0;
  int32_t nx = 0, ny = 0;
  // Counts follow from the cell after it was refined: a longer side of 10 with a cell of 1 is just
  // 10 cells, so the cell becomes 0.1 and that side gets 101 lines. A side of length 0 still gets
  // one.
  ERR_PASS(AxisCount(std::trunc(width / cell) + 1.0, &nx));
  ERR_PASS(AxisCount(std::trunc(depth / cell) + 1.0, &ny));
  if (buffer->scanStack == nullptr) ERR_PASS(BsStackCreate(sizeof(TOOLPOS_t), &buffer->scanStack));
  BsStackClear(buffer->scanStack);
  ERR_PASS(ScratchArray<TOOLPOS_t>(&buffer->scanPositions));
  ERR_PASS(ScratchArray<TPOSCAND_t>(&buffer->scanItems));
  ERR_PASS(ScratchArray<TIPSEG_t>(&buffer->scanTipSegs));
  ERR_PASS(GrowRings(nx, &buffer->columnRings));
  ERR_PASS(GrowRings(ny, &buffer->rowRings));
  // The lattice fields are written after the last step that can fail, so on an error the buffer
  // keeps its former lattice.
  buffer->cell = buffer->dx = buffer->dy = cell;
  buffer->xmin = ordered.minX;
  buffer->xmax = ordered.maxX;
  buffer->ymin = ordered.minY;
  buffer->ymax = ordered.maxY;
  buffer->zmin = ordered.minZ;
  buffer->zmax = ordered.maxZ;
  buffer->nx = nx;
  buffer->ny = ny;
  buffer->tolerance = (context->insideTolerance + context->outsideTolerance) / 2.0;
  return 0;
}
