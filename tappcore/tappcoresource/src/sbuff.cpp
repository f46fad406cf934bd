#include "sbuff.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "alloc.h"
#include "bsstack.h"
#include "cv.h"
#include "dbgdraw.h"
#include "display.h"
#include "error.h"
#include "gbuff.h"
#include "grid.h"
#include "mempool.h"
#include "mtoolquery.h"
#include "proj.h"
#include "sbuffscan2d.h"
#include "tolerance.h"
#include "tpos.h"
#include "tposvertex.h"
#include "traceclosest.h"
#include "traceseg.h"

// Pass on any non-zero answer: callbacks stop a projection with their own
// value, which may be positive.
#define SBUFF_PASS(expr)                        \
  do {                                          \
    const int32_t answer_ = (expr);             \
    if (answer_ != 0) {                         \
      ErrorReport(answer_, __FILE__, __LINE__); \
      return answer_;                           \
    }                                           \
  } while (0)

namespace {

constexpr int32_t kRecordSize = static_cast<int32_t>(sizeof(SBUFFCROSS_t));
constexpr int32_t kPositionSize = static_cast<int32_t>(sizeof(TOOLPOS_t));
constexpr int32_t kWorkCapacity = 500;
constexpr int32_t kWorkGrowth = 100;
constexpr int32_t kRingArrayGrowth = 10;
constexpr int32_t kNodeArrayGrowth = 10;
// Pool bytes a lattice node: a ring header with its spare node (368), five
// records with their nodes (5 x 184) and 80 more; plus ten per cent.
constexpr double kPoolBytesPerNode = 368 + 5 * 184 + 80;
constexpr double kPoolSlack = 1.1;
constexpr char kPoolName[] = "SBUFF MemPool";
// Lattice nodes farther than this beyond the box are not positioned (length).
constexpr double kBeyondBox = 1e-6;
// The cell test counts a lattice line this close as crossed (length).
constexpr double kCellMargin = 1e-6;
// A tool tip this close in plan to a row-pass node takes that node's height.
constexpr double kSameNodeXY = 1e-6;
// Pending column records' mark bits: the row pass found contact at the
// edge's lower and upper node.
constexpr int32_t kPendingLowerFound = 0x1;
constexpr int32_t kPendingUpperFound = 0x2;
// Boundary and profile segments shorter than this are not examined (length).
constexpr double kShortSegment = 2e-6;
// Tube crossing parameters this close to a profile segment's end lie on it.
constexpr double kEndParameter = 1e-6;
// Measured lengths this close count as equal.
constexpr double kSameLength = 1e-14;
// Normals shorter than this mark a record without contact.
constexpr double kMinNormalLength = 0.99;
// The tube window widens a boundary segment's box by this many radii.
constexpr double kWindowRadii = 1.1;
// TraceClosestPoint's distance for a trace without a segment.
constexpr double kNoClosestDistance = 1e10;
constexpr int32_t kCellSetupMinimumCells = 200;
constexpr double kCutterWidthCellFactor = 5;
// No segment of a measured ring brackets the length.
constexpr int32_t kErrNoBracket = -6;

RINGNODE_t* NextNode(const RINGNODE_t* node) { return static_cast<RINGNODE_t*>(node->next); }
SBUFFCROSS_t* Record(const RINGNODE_t* node) { return static_cast<SBUFFCROSS_t*>(node->data); }

RING_t* RingAt(const PTRARRAY_t* rings, int32_t index) {
  if (rings == nullptr || index < 0 || index >= rings->count) return nullptr;
  return static_cast<RING_t*>(rings->items[index]);
}

// visit(ring) for the column rings 0 .. nx - 1, then the row rings 0 .. ny - 1.
template <class Visit>
void ForEachLineRing(const SBUFF_t* sbuff, Visit visit) {
  for (int32_t i = 0; i < sbuff->nx; ++i) {
    if (RING_t* ring = RingAt(sbuff->columnRings, i)) visit(ring);
  }
  for (int32_t j = 0; j < sbuff->ny; ++j) {
    if (RING_t* ring = RingAt(sbuff->rowRings, j)) visit(ring);
  }
}

// visit(node) for every record in ring order; visit may release its node.
template <class Visit>
void ForEachRecord(RING_t* ring, Visit visit) {
  if (ring == nullptr || ring->first == nullptr) return;
  const int32_t count = RingCount(ring);
  RINGNODE_t* node = ring->first;
  for (int32_t k = 0; k < count; ++k) {
    RINGNODE_t* next = NextNode(node);
    visit(node);
    node = next;
  }
}

bool Cancelled(CProgressMonitor* progress) { return progress != nullptr && progress->IsCancelled() != 0; }

bool PositiveNumber(double value) { return value > 0 && std::isfinite(value); }

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// int() of a lattice coordinate, held in the int32 range.
int32_t TruncIndex(double value) { return MathTruncateToInt(value); }
int32_t RoundIndex(double value) { return MathTruncateToInt(MathRound(value)); }

// ---- Set-up ------------------------------------------------------------------

int32_t CheckSetupArguments(const MACHCTX_t* context, double cell, const BOX_t* box, const SBUFF_t* sbuff) {
  if (sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (context->part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (context->tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Both set-ups divide by the cell.
  if (!PositiveNumber(cell)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  return 0;
}

// A lattice count from its rounded or truncated quotient; -2 when it is not
// a number from 1 to the int32 range.
int32_t LatticeCount(double quotient, int32_t* count) {
  const double lines = quotient + 1;
  if (!(lines >= 1 && lines <= static_cast<double>(INT32_MAX))) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = static_cast<int32_t>(lines);
  return 0;
}

// Nulls every entry: the rings lived in a pool that is gone.
void ForgetRings(PTRARRAY_t* rings) {
  if (rings == nullptr) return;
  for (int32_t k = 0; k < rings->count; ++k) rings->items[k] = nullptr;
}

int32_t MakeRings(int32_t previousCount, int32_t count, MEMPOOL_t* pool, PTRARRAY_t** rings) {
  PtrArrayFree(*rings);  // the rings went with the old pool
  *rings = nullptr;
  const int32_t total = std::max(previousCount, count);
  PTRARRAY_t* made = nullptr;
  ERR_PASS(PtrArrayCreate(total, kRingArrayGrowth, &made));
  *rings = made;
  for (int32_t k = 0; k < total; ++k) {
    RING_t* ring = nullptr;
    ERR_PASS(RingCreateInPool(kRecordSize, pool, &ring));
    ERR_PASS(PtrArrayAppend(ring, made));
  }
  return 0;
}

int32_t MakeOrClear(int32_t elementSize, ARRAY_t** array) {
  if (*array == nullptr) {
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(elementSize, kWorkCapacity, kWorkGrowth, &made));
    *array = made;
  }
  (void)ArrayClear(*array);  // always 0 for an existing array
  return 0;
}

// Asks the kernel to back the whole 2 MiB pages of the pool's first block
// with huge pages where it does so on request. Records are carved from the
// front on and stay until the next set-up, so little is committed in vain,
// while the first touch of every small page cost more than making the
// records at many levels.
void AdviseHugePages(const MEMPOOL_t* pool) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(pool->firstBlock.start) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(pool->firstBlock.end) & ~(kHugePage - 1);
  // Only a hint: without it the pages are small ones.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)pool;
#endif
}

// Steps 3 to 8 of both set-ups, with the lattice already counted.
int32_t SetupLattice(int32_t flags, const MACHCTX_t* context, double cell, const BOX_t* box, int32_t nx, int32_t ny,
                     SBUFF_t* sbuff) {
  const double poolBytes = static_cast<double>(nx) * static_cast<double>(ny) * kPoolBytesPerNode * kPoolSlack;
  const uint64_t blockBytes = poolBytes < 1.8e19 ? static_cast<uint64_t>(poolBytes) : 0;
  // An old pool of the same size (the next tile of a lattice) is emptied
  // and kept: its pages are in use already, a new block's would be touched
  // anew. Either way every old ring and record is gone.
  if (sbuff->pool != nullptr) MemPoolReset(sbuff->pool);
  if (sbuff->pool != nullptr && (blockBytes == 0 || MemPoolGetTotalBytes(sbuff->pool) != blockBytes))
    MemPoolDestroy(&sbuff->pool);
  // The listed rings went with the pool: no path may leave them reachable.
  ForgetRings(sbuff->columnRings);
  ForgetRings(sbuff->rowRings);
  ForgetRings(sbuff->columnBoundaryRings);
  ForgetRings(sbuff->rowBoundaryRings);
  // Pages of the blocks are committed only as records are carved: the pool
  // takes them from malloc and writes only its own headers.
  if (sbuff->pool == nullptr && blockBytes > 0) {
    sbuff->pool = MemPoolCreate(kPoolName, blockBytes, blockBytes);
    if (sbuff->pool != nullptr) AdviseHugePages(sbuff->pool);
  }
  if (sbuff->pool == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (sbuff->workStack == nullptr) {
    BSSTACK_t* stack = nullptr;
    ERR_PASS(BsStackCreate(kPositionSize, &stack));
    sbuff->workStack = stack;
  }
  BsStackClear(sbuff->workStack);
  ERR_PASS(MakeOrClear(static_cast<int32_t>(sizeof(TPOSCAND_t)), &sbuff->candidates));
  ERR_PASS(MakeOrClear(static_cast<int32_t>(sizeof(TIPSEG_t)), &sbuff->tipSegments));
  ERR_PASS(MakeOrClear(kPositionSize, &sbuff->positions));
  const int32_t previousNx = sbuff->nx;
  const int32_t previousNy = sbuff->ny;
  ERR_PASS(MakeRings(previousNx, nx, sbuff->pool, &sbuff->columnRings));
  ERR_PASS(MakeRings(previousNy, ny, sbuff->pool, &sbuff->rowRings));
  if ((flags & SBUFF_SETUP_BOUNDARY_RINGS) != 0) {
    ERR_PASS(MakeRings(previousNx, nx, sbuff->pool, &sbuff->columnBoundaryRings));
    ERR_PASS(MakeRings(previousNy, ny, sbuff->pool, &sbuff->rowBoundaryRings));
  } else {
    // Boundary rings of an earlier set-up went with its pool.
    PtrArrayFree(sbuff->columnBoundaryRings);
    PtrArrayFree(sbuff->rowBoundaryRings);
    sbuff->columnBoundaryRings = nullptr;
    sbuff->rowBoundaryRings = nullptr;
  }
  sbuff->cellX = cell;
  sbuff->cellY = cell;
  sbuff->box = *box;
  sbuff->nx = nx;
  sbuff->ny = ny;
  sbuff->tolerance = (context->insideTolerance + context->outsideTolerance) * 0.5;
  return 0;
}

// The longer side of the box (the Y side when they are equal).
double LongerSide(const BOX_t* box) {
  const double width = std::fabs(box->maxX - box->minX);
  const double height = std::fabs(box->maxY - box->minY);
  return width > height ? width : height;
}

}  // namespace

int32_t SBuffSetup(int32_t flags, MACHCTX_t* context, double cell, const BOX_t* box, SBUFF_t* sbuff) {
  ERR_PASS(CheckSetupArguments(context, cell, box, sbuff));
  int32_t nx = 0, ny = 0;
  ERR_PASS(LatticeCount(MathRound((box->maxX - box->minX) / cell), &nx));
  ERR_PASS(LatticeCount(MathRound((box->maxY - box->minY) / cell), &ny));
  ERR_PASS(SetupLattice(flags, context, cell, box, nx, ny, sbuff));
  return 0;
}

int32_t SBuffSetupByCutterWidth(int32_t flags, MACHCTX_t* context, double cell, const BOX_t* box, SBUFF_t* sbuff) {
  ERR_PASS(CheckSetupArguments(context, cell, box, sbuff));
  double width = 0;
  ERR_PASS(MToolGetBallWidthAtDepth(context->tool, (context->insideTolerance + context->outsideTolerance) * 0.5,
                                    &width));
  if (cell > width) cell = cell > kCutterWidthCellFactor * width ? cell / kCutterWidthCellFactor : width;
  const double side = LongerSide(box);
  if (side / cell < kCellSetupMinimumCells) cell = side / kCellSetupMinimumCells;
  // A flat box or a cutter without width leaves no cell to divide by.
  if (!PositiveNumber(cell)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t nx = 0, ny = 0;
  ERR_PASS(LatticeCount(std::trunc((box->maxX - box->minX) / cell), &nx));
  ERR_PASS(LatticeCount(std::trunc((box->maxY - box->minY) / cell), &ny));
  ERR_PASS(SetupLattice(flags, context, cell, box, nx, ny, sbuff));
  return 0;
}

int32_t SBuffFree(SBUFF_t** sbuff) {
  if (sbuff == nullptr || *sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SBUFF_t* record = *sbuff;
  // Every ring header, node and record lives in the pool.
  MemPoolDestroy(&record->pool);
  BsStackFree(&record->workStack);
  ArrayFree(record->candidates);
  ArrayFree(record->tipSegments);
  ArrayFree(record->positions);
  PtrArrayFree(record->columnRings);
  PtrArrayFree(record->rowRings);
  PtrArrayFree(record->columnBoundaryRings);
  PtrArrayFree(record->rowBoundaryRings);
  AllocFree(record);
  *sbuff = nullptr;
  return 0;
}

void SBuffScaleStepBySize(int32_t metric, const BOX_t* box, double* step) {
  if (box == nullptr || step == nullptr) return;
  const double unit = metric != 0 ? 25.4 : 1.0;
  const double side = LongerSide(box);
  if (std::isnan(side)) return;
  // The band limits and factors are built by repeated addition and
  // subtraction, as stored step tables were: 0.3 falls into the band below
  // its decimal limit.
  double factor = 0;
  if (side < unit) {
    const double tenth = 0.1 * unit;
    double limit = unit - tenth;
    if (side >= limit) {
      factor = 1.0;
    } else {
      factor = 0.9;
      for (int32_t band = 0; band < 8; ++band) {
        limit -= tenth;
        if (side >= limit) break;
        factor -= 0.1;
      }
    }
  } else if (side < 10 * unit) {
    double limit = 10 * unit - unit;
    if (side >= limit) {
      factor = 2.0;
    } else {
      factor = 1.9;
      for (int32_t band = 0; band < 7; ++band) {
        limit -= unit;
        if (side >= limit) break;
        factor -= 0.1;
      }
    }
  } else if (side == 10 * unit) {
    factor = 2.0;
  } else {
    const double tens = 10 * unit;
    double limit = tens;
    factor = 2.2;
    for (int32_t band = 0; band < 9; ++band) {
      limit += tens;
      if (side <= limit) break;
      factor += 0.2;
    }
    if (side > limit) factor = 4.0;
  }
  *step *= factor;
}

int32_t SBuffSegmentInOneCell(const SBUFF_t* sbuff, const TOOLPOS_t* a, const TOOLPOS_t* b) {
  if (sbuff == nullptr || a == nullptr || b == nullptr) return 0;
  const double coords[2][2] = {{a->query.x, b->query.x}, {a->query.y, b->query.y}};
  const double origins[2] = {sbuff->box.minX, sbuff->box.minY};
  const double cells[2] = {sbuff->cellX, sbuff->cellY};
  for (int32_t axis = 0; axis < 2; ++axis) {
    const double u = coords[axis][0], v = coords[axis][1];
    if (u == v) continue;
    const double lo = std::min(u, v), hi = std::max(u, v);
    // Compared as truncated doubles: far points must not overflow an int.
    const double first = std::trunc((lo - kCellMargin - origins[axis]) / cells[axis]);
    const double last = std::trunc((hi + kCellMargin - origins[axis]) / cells[axis]);
    if (first != last) return 0;
  }
  return 1;
}

int32_t SBuffSegmentInOneCellFilter(void* sbuff, const TOOLPOS_t* a, const TOOLPOS_t* b) {
  return SBuffSegmentInOneCell(static_cast<const SBUFF_t*>(sbuff), a, b);
}

int32_t SBuffResetMarks(SBUFF_t* sbuff) {
  if (sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ForEachLineRing(sbuff, [](RING_t* ring) {
    ForEachRecord(ring, [ring](RINGNODE_t* node) {
      SBUFFCROSS_t* record = Record(node);
      const int32_t mark = record->mark;
      record->mark = 0;
      record->boundaryTrace = nullptr;
      record->boundaryNode = nullptr;
      // Exactly: records inserted at tube crossings (1152) stay.
      if (mark == SBUFF_X_DELETE) (void)RingReleaseNode(node, ring);  // the ring is not null
    });
  });
  return 0;
}

int32_t SBuffClearMarks(SBUFF_t* sbuff) {
  if (sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ForEachLineRing(sbuff, [](RING_t* ring) {
    ForEachRecord(ring, [](RINGNODE_t* node) {
      SBUFFCROSS_t* record = Record(node);
      record->mark = 0;
      record->boundaryTrace = nullptr;
      record->boundaryNode = nullptr;
    });
  });
  return 0;
}

int32_t SBuffPruneCrossings(SBUFF_t* sbuff) {
  if (sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double zmin = DBL_MAX, zmax = -DBL_MAX;
  ForEachLineRing(sbuff, [&zmin, &zmax](RING_t* ring) {
    ForEachRecord(ring, [&zmin, &zmax, ring](RINGNODE_t* node) {
      const SBUFFCROSS_t* record = Record(node);
      const double z = record->position.z;
      if (MathLength(record->normal) < kMinNormalLength) (void)RingReleaseNode(node, ring);  // ring not null
      zmin = std::min(zmin, z);
      zmax = std::max(zmax, z);
    });
  });
  sbuff->box.minZ = zmin;
  sbuff->box.maxZ = zmax;
  return 0;
}

int32_t SBuffWalkRings(const SBUFF_t* sbuff) {
  if (sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int64_t records = 0;
  ForEachLineRing(sbuff, [&records](RING_t* ring) { records += RingCount(ring); });
  (void)records;
  return 0;
}

int32_t SBuffDebugDrawCrossings(const SBUFF_t* sbuff) {
  if (sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ForEachLineRing(sbuff, [](RING_t* ring) { DbgDrawTrace(7, ring); });
  return 0;
}

namespace {

// The debug colour of a kind; -1 for kinds that are not drawn.
int32_t KindColor(int32_t kind) {
  switch (kind) {
    case SBUFF_X_32: return 7;
    case SBUFF_X_64: return 4;
    case SBUFF_X_128: return 6;
    case SBUFF_X_256: return 2;
    case SBUFF_X_512: return 3;
    default: return -1;
  }
}

template <class Draw>
void DrawRecordsOf(const PTRARRAY_t* rings, int32_t count, Draw draw) {
  for (int32_t k = 0; k < count; ++k) {
    ForEachRecord(RingAt(rings, k), [&draw](RINGNODE_t* node) { draw(Record(node)); });
  }
}

}  // namespace

int32_t SBuffDebugDrawBoundaryCrossings(const SBUFF_t* sbuff) {
  if (sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto draw = [](const SBUFFCROSS_t* record) {
    const int32_t color = KindColor(record->kind);
    if (color >= 0) DbgDrawPoint(color, &record->position);
  };
  DrawRecordsOf(sbuff->columnBoundaryRings, sbuff->nx, draw);
  DrawRecordsOf(sbuff->rowBoundaryRings, sbuff->ny, draw);
  return 0;
}

int32_t SBuffDebugDrawBoundaryPoints(const SBUFF_t* sbuff) {
  if (sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto draw = [](const SBUFFCROSS_t* record) {
    if (record->kind == SBUFF_X_64) DbgDrawPoint(3, &record->position);
  };
  DrawRecordsOf(sbuff->columnRings, sbuff->nx, draw);
  DrawRecordsOf(sbuff->rowRings, sbuff->ny, draw);
  return 0;
}

namespace {

template <class Line>
void DrawCellOutline(const SBUFF_t* sbuff, int32_t ix, int32_t iy, Line line) {
  const double x0 = sbuff->box.minX + ix * sbuff->cellX, x1 = x0 + sbuff->cellX;
  const double y0 = sbuff->box.minY + iy * sbuff->cellY, y1 = y0 + sbuff->cellY;
  const POINT3_t corners[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
  for (int32_t k = 0; k < 4; ++k) line(&corners[k], &corners[(k + 1) % 4]);
}

}  // namespace

void SBuffDebugDrawCell(int32_t color, const SBUFF_t* sbuff, int32_t ix, int32_t iy) {
  if (sbuff == nullptr) return;
  DrawCellOutline(sbuff, ix, iy, [color](const POINT3_t* p, const POINT3_t* q) { DbgDrawLine(color, p, q); });
}

void SBuffDebugDrawCellPlain(const SBUFF_t* sbuff, int32_t ix, int32_t iy) {
  if (sbuff == nullptr) return;
  DrawCellOutline(sbuff, ix, iy, [](const POINT3_t* p, const POINT3_t* q) { DbgDrawLinePlain(p, q); });
}

// ---- Grid projection -----------------------------------------------------------

namespace {

enum class GridVariant : int32_t { Filtered, Unfiltered, InRegions };

using ScanPtr = Owned<SBUFFSCAN_t, SBuffScanFree>;
using MemoPtr = Owned<GRIDBOXMEMO_t, GridBoxMemoFree>;

// Room for a line's candidates, as the projector's.
constexpr int32_t kHitCapacity = 500;
// Room for a column's pending windows (two doubles each).
constexpr int32_t kWindowCapacity = 64;

struct GridRun {
  CProgressMonitor* progress;
  MACHCTX_t* context;
  SBUFF_t* sbuff;
  SBuffClassifyFn classify;
  void* classifyObject;
  SBuffAddFn add;
  void* addObject;
  GridVariant variant;
  PROJECTOR_t* projector;
  double tolerance;  // of the stepping drop-cutter between two nodes
  SBuffClassifyFn refineWhere;  // null: refined everywhere
  void* refineObject;
  SBuffRefineFn refineEdge;  // null: the stepping drop-cutter alone
  void* edgeObject;
  GRIDBOXMEMO_t* memo;                   // over the offset grid; null: the projector gathers alone
  ARRAY_t* hits;                         // GRIDHIT_t of the memo's queries
  struct RememberedPending* remembered;  // null: a column's windows are read from its ring
  SBuffBandFn band;                      // null: every edge is classified
  void* bandObject;
};

// Each column's pending windows and nodes, kept as the row pass makes its
// pending records (the windows PendingWindows reads from the ring, and the
// ring's nodes, in its order). The records lie scattered over the pool:
// walked through their links for the windows, and again for the refinement,
// each waited on the load of the one before, one to three hundredths of the
// slicing at 200 levels of a fine cell (tahslice_bench); from the list they
// are asked for ahead. Kept only where every column ring starts empty, so
// that its records are the pending ones alone.
struct RememberedPending {
  std::vector<std::vector<double>> windows;           // per column, pairs of low and high Y
  std::vector<std::vector<const RINGNODE_t*>> nodes;  // per column
};

// The run's refineWhere in the projector's classifier form.
int32_t RefineWhere(void* run, const TOOLPOS_t* a, const TOOLPOS_t* b) {
  const auto* grid = static_cast<const GridRun*>(run);
  return grid->refineWhere(a, b, grid->refineObject);
}

int32_t CheckGridArguments(const MACHCTX_t* context, const SBUFF_t* sbuff, SBuffClassifyFn classify, SBuffAddFn add) {
  if (context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (sbuff == nullptr || classify == nullptr || add == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (sbuff->positions == nullptr || sbuff->workStack == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  return 0;
}

TOOLPOS_t* NodeAt(const ARRAY_t* nodes, int32_t index) { return static_cast<TOOLPOS_t*>(nodes->data) + index; }

// A node outside the regions: not positioned, no contact.
TOOLPOS_t NodeWithoutContact(double x, double y) {
  TOOLPOS_t node{};
  node.query = {x, y, 0};
  node.tip = {x, y, -DBL_MAX};
  node.flags &= ~TPOS_FOUND;
  return node;
}

// Whether the row pass positions its nodes without their contact normals: a
// run that refines its edges itself reads only their tips and contacts, and
// the normals cost a sixth of the row's drops (tahslice_bench). An edge it
// hands back to the stepping drop-cutter has its ends positioned again.
bool NodesWithoutNormals(const GridRun& run) { return run.refineEdge != nullptr; }

int32_t PositionNode(const GridRun& run, double x, double y, TOOLPOS_t* node, bool withNormal = true) {
  TPosClear(node);
  node->query = {x, y, 0};
  if (withNormal) {
    ERR_PASS(ProjectorToolAtQuery(run.projector, node));
  } else {
    ERR_PASS(ProjectorTipAtQuery(run.projector, node));
  }
  if ((node->flags & TPOS_FOUND) == 0) node->tip = {x, y, 0};
  return 0;
}

// Empties the position array. Only the used slots are zeroed (those beyond
// are zero already): the array keeps the capacity of a whole row's
// positions, and zeroing all of it before every edge's few positions cost
// more than the drops between the nodes.
void ClearPositions(ARRAY_t* positions) { (void)ArrayTruncate(positions, 0); }

// The projector's segment start: the position array emptied as between
// edges, rather than by the projector's own clearing of its whole capacity
// at every row and column (tahslice_bench).
int32_t ClearPositionsAtSegment(void* output, TOOLPOS_t* start) {
  (void)start;
  ClearPositions(static_cast<ARRAY_t*>(output));
  return 0;
}

// The stepping drop-cutter from one node to the next into the position
// array. A run refining only where asked takes nodes positioned by the
// present candidates as they are (the plain runs position them again).
// Nodes positioned without normals are positioned again in full before the
// stepping drop-cutter, which reads the normals.
int32_t DropBetween(const GridRun& run, const TOOLPOS_t* from, const TOOLPOS_t* to, bool positioned = false,
                    bool withoutNormals = false) {
  ClearPositions(run.sbuff->positions);
  // Written whole by PositionNode where used: cleared here they cost two
  // string stores an edge (tahslice_bench).
  TOOLPOS_t fromWhole, toWhole;
  if (run.refineEdge != nullptr) {
    const int32_t status = run.refineEdge(run.projector, from, to, run.sbuff->positions, run.edgeObject);
    if (status != SBUFF_REFINE_STEPPED) {
      SBUFF_PASS(status);
      return 0;
    }
    ClearPositions(run.sbuff->positions);
    if (withoutNormals) {
      ERR_PASS(PositionNode(run, from->query.x, from->query.y, &fromWhole));
      ERR_PASS(PositionNode(run, to->query.x, to->query.y, &toWhole));
      from = &fromWhole;
      to = &toWhole;
    }
  }
  const PROJECTOR_t* p = run.projector;
  const bool everywhere = run.refineWhere == nullptr;
  SBUFF_PASS(ProjectorDropAlongWhere(run.tolerance, from, to, p->maxStep, run.context->tool, run.sbuff->workStack,
                                     run.projector, ProjectorToolAtQuery, p->filterObject, p->filter,
                                     ProjNeedsRefinement, ProjContactsOnCrease, p->output, p->point,
                                     everywhere ? nullptr : const_cast<GridRun*>(&run),
                                     everywhere ? nullptr : RefineWhere, positioned && !everywhere ? 1 : 0));
  return 0;
}

// Whether two nodes' bands joined hold no value: their edge is unchanged.
bool BandsApart(const SBUFFBAND_t& a, const SBUFFBAND_t& b) {
  return std::max(a.end, b.end) <= std::min(a.first, b.first);
}

// Refines the row edge that ends at node i and hands it to add.
int32_t AddRowEdge(const GridRun& run, const TOOLPOS_t* previous, const TOOLPOS_t* node, int32_t i, int32_t j) {
  RING_t* ring = RingAt(run.sbuff->rowRings, j);
  if (run.classify(previous, node, run.classifyObject) == 0 || ring == nullptr) return 0;
  SBUFF_PASS(DropBetween(run, previous, node, true, NodesWithoutNormals(run)));
  SBUFF_PASS(run.add(i - 1, j, run.sbuff->positions, run.addObject, ring));
  return 0;
}

// How far beyond a pending edge an item's box may end and still be sliced:
// far above the chain's reach (1e-6) and the rounding of the column's ends
// to 8 decimals.
constexpr double kColumnWindowMargin = 1e-4;

// The Y window of the pending edge whose lower node lies on row iy, grown by
// the margin.
void PendingWindowOf(const SBUFF_t* s, int32_t iy, double window[2]) {
  const double y = s->box.minY + iy * s->cellY;
  window[0] = y - kColumnWindowMargin;
  window[1] = y + s->cellY + kColumnWindowMargin;
}

// Whether the window meets the last one (null: none), which then takes it in.
bool MergedIntoLast(const double window[2], double* last) {
  if (last == nullptr || !(last[0] <= window[0] && window[0] <= last[1])) return false;
  last[1] = std::max(last[1], window[1]);
  return true;
}

// Remembers the pending record of node, on row iy of the column.
int32_t RememberPending(const GridRun& run, int32_t column, int32_t iy, const RINGNODE_t* node) {
  RememberedPending& remembered = *run.remembered;
  if (column < 0 || static_cast<size_t>(column) >= remembered.windows.size()) ERR_RETURN(ERR_BAD_ARGUMENT);
  std::vector<double>& windows = remembered.windows[static_cast<size_t>(column)];
  double window[2];
  PendingWindowOf(run.sbuff, iy, window);
  try {
    remembered.nodes[static_cast<size_t>(column)].push_back(node);
    if (MergedIntoLast(window, windows.empty() ? nullptr : windows.data() + windows.size() - 2)) return 0;
    windows.insert(windows.end(), window, window + 2);
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

// Remembers the changes between the previous row's nodes and this row's as
// pending records of the column rings. With the rows' bands (null without),
// an edge whose bands are apart is passed over unread.
int32_t AddPendingColumnRecords(const GridRun& run, const ARRAY_t* lowerNodes, const ARRAY_t* upperNodes, int32_t j,
                                const SBUFFBAND_t* lowerBands = nullptr, const SBUFFBAND_t* upperBands = nullptr) {
  const int32_t count = std::min(lowerNodes->count, upperNodes->count);
  for (int32_t k = 0; k < count; ++k) {
    if (lowerBands != nullptr && BandsApart(lowerBands[k], upperBands[k])) continue;
    const TOOLPOS_t* lower = NodeAt(lowerNodes, k);
    const TOOLPOS_t* upper = NodeAt(upperNodes, k);
    RING_t* ring = RingAt(run.sbuff->columnRings, k);
    if (run.classify(lower, upper, run.classifyObject) == 0 || ring == nullptr) continue;
    // Written in place in a cleared node: cleared on the stack and copied
    // in, a record took a string store and a copy of its 160 bytes
    // (tahslice_bench).
    void* slot = nullptr;
    ERR_PASS(RingAppendCleared(ring, &slot));
    auto* pending = static_cast<SBUFFCROSS_t*>(slot);
    pending->ix = k;
    pending->iy = j - 1;
    if (run.variant == GridVariant::Filtered) {
      pending->position = lower->tip;
      pending->pointA = upper->tip;
      pending->pointB = lower->contact;
      pending->vectorB = upper->contact;
      pending->mark = ((lower->flags & TPOS_FOUND) != 0 ? kPendingLowerFound : 0) |
                      ((upper->flags & TPOS_FOUND) != 0 ? kPendingUpperFound : 0);
    }
    if (run.remembered != nullptr) ERR_PASS(RememberPending(run, k, pending->iy, BsListPrev(ring->first)));
  }
  return 0;
}

// A pending record's node as the row pass positioned it: the height,
// contact and found flag, all an edge's own refinement reads, at the
// column's query point (the upper node's Y is the lower's plus the cell,
// which may differ from the row's in the last bit).
TOOLPOS_t PendingNode(const POINT3_t& query, double z, const POINT3_t& contact, bool found) {
  TOOLPOS_t node;
  TPosClear(&node);
  node.query = query;
  node.tip = {query.x, query.y, z};
  node.contact = contact;
  node.positionClass = 1;
  if (found) node.flags |= TPOS_FOUND;
  return node;
}

// The edge's own refinement from the nodes the row pass positioned, which
// saves the column pass two drops an edge (tahslice_bench). Only edges with
// contact at both ends: the refinement leaves the others to the stepping
// drop-cutter, which reads the whole positions. SBUFF_REFINE_STEPPED when
// the edge is left to the column's own positions.
int32_t RefineFromRowNodes(const GridRun& run, const SBUFFCROSS_t& pending, const TOOLPOS_t& lowerQuery,
                           const TOOLPOS_t& upperQuery) {
  const int32_t both = kPendingLowerFound | kPendingUpperFound;
  if ((pending.mark & both) != both) return SBUFF_REFINE_STEPPED;
  const TOOLPOS_t lower = PendingNode(lowerQuery.query, pending.position.z, pending.pointB, true);
  const TOOLPOS_t upper = PendingNode(upperQuery.query, pending.pointA.z, pending.vectorB, true);
  ClearPositions(run.sbuff->positions);
  const int32_t status = run.refineEdge(run.projector, &lower, &upper, run.sbuff->positions, run.edgeObject);
  if (status == SBUFF_REFINE_STEPPED) return status;
  SBUFF_PASS(status);
  return 0;
}

// The candidates of the projector's segment: through the memo of the offset
// grid's items when there is one, handed to the projector as its own
// gathering would find them. The lattice lines lie a fraction of a grid cell
// apart, so every line read the same items of its cells again and tested
// each of them as often as it lies in them, mostly clear of the line: most
// of the slicing's time at a fine cell (tahslice_bench). With windows (pairs
// of doubles) on a row or column, only the items reaching one of them.
int32_t CollectLineCandidates(const GridRun& run, const ARRAY_t* windows = nullptr) {
  PROJECTOR_t* projector = run.projector;
  const POINT3_t& start = projector->start->query;
  const POINT3_t& end = projector->end->query;
  const bool finite = std::isfinite(start.x) && std::isfinite(start.y) && std::isfinite(end.x) && std::isfinite(end.y);
  if (run.memo == nullptr || !finite || !(projector->length >= EPS_LENGTH_GATHER)) {
    SBUFF_PASS(ProjectorCollectCandidates(projector));
    return 0;
  }
  (void)ArrayTruncateUninit(run.hits, 0);  // shrinking to 0 cannot fail
  if (windows == nullptr) {
    ERR_PASS(GridCollectAlongSegmentByMemo(GRID_ITEM_OFFSETS, &start, &end, run.memo, run.hits));
  } else {
    ERR_PASS(GridCollectAlongSegmentByMemoWithin(GRID_ITEM_OFFSETS, &start, &end,
                                                 static_cast<const double*>(windows->data), windows->count / 2,
                                                 run.memo, run.hits));
  }
  // The edges' frames kept by the memo: their corners are made without
  // measuring the edges again.
  int32_t framed = 0;
  const GRIDEDGEHITFRAME_t* frames = GridBoxMemoHitFrames(run.memo, &framed);
  ERR_PASS(ProjectorTakeCandidatesWithFrames(run.hits, frames, framed, projector));
  return 0;
}

// The Y windows of the column's pending edges, each grown by the margin,
// those that meet merged: the column's drops read no other stretch.
int32_t PendingWindows(const SBUFF_t* s, RING_t* column, ARRAY_t* windows) {
  (void)ArrayTruncate(windows, 0);  // shrinking to 0 cannot fail
  double* last = nullptr;
  int32_t code = 0;
  ForEachRecord(column, [&](RINGNODE_t* node) {
    if (code != 0) return;
    double window[2];
    PendingWindowOf(s, Record(node)->iy, window);
    if (MergedIntoLast(window, last)) return;
    code = ArrayAppendMany(window, 2, windows);
    last = static_cast<double*>(windows->data) + windows->count - 2;
  });
  ERR_PASS(code);
  return 0;
}

// CollectLineCandidates for a column: only the items that reach its pending
// edges are sliced, as a column holds a few of them along a long line and
// slicing every item along it cost most of the gathering
// (checksurface_bench). The others' tip segments lie out of reach of every
// drop of the edges, so the drops find what they found over all items.
int32_t CollectColumnCandidates(const GridRun& run, int32_t i, RING_t* column, ARRAY_t* windows) {
  if (run.remembered != nullptr) {
    const std::vector<double>& remembered = run.remembered->windows[static_cast<size_t>(i)];
    (void)ArrayTruncate(windows, 0);  // shrinking to 0 cannot fail
    ERR_PASS(ArrayAppendMany(remembered.data(), static_cast<int32_t>(remembered.size()), windows));
  } else {
    ERR_PASS(PendingWindows(run.sbuff, column, windows));
  }
  SBUFF_PASS(CollectLineCandidates(run, windows));
  return 0;
}

// Empties a row's node array without zeroing: every node is appended whole
// and only the nodes below the count are read, while zeroing the whole row
// at every row cost a sixth of the row's node drops (tahslice_bench). The
// arrays are made uninitialised.
void EmptyNodes(ARRAY_t* nodes) { (void)ArrayTruncateUninit(nodes, 0); }  // shrinking to 0 cannot fail

int32_t SetRowSegment(const GridRun& run, double y) {
  const SBUFF_t* s = run.sbuff;
  POINT3_t start{s->box.minX, y, 0}, end{s->box.minX + s->nx * s->cellX, y, 0};
  SBUFF_PASS(ProjectorSetSegment(&start, &end, run.projector));
  return 0;
}

// Where a row's node is positioned: straight in the array's next slot while
// there is room (the arrays are made with room for a row), so that appending
// it copies nothing and the edge reads both its nodes where they lie, rather
// than every node copied in and kept aside again as the next edge's first
// (tahslice_bench).
TOOLPOS_t* NextNodeSlot(ARRAY_t* nodes, TOOLPOS_t* aside) {
  if (nodes->count >= nodes->capacity) return aside;
  return NodeAt(nodes, nodes->count);
}

// Row pass of SBuffProjectGrid and SBuffProjectGridUnfiltered. With a band
// function the nodes' bands are kept a row each beside them: most edges are
// then passed over on the bands alone, and the previous row's nodes, which
// the row's drops have pushed out of the cache, are read only where an edge
// may change (tahslice_bench).
int32_t RowPass(const GridRun& run, ARRAY_t* nodeArrays[2]) {
  const SBUFF_t* s = run.sbuff;
  std::vector<SBUFFBAND_t> bandRows[2];
  if (run.band != nullptr) {
    try {
      for (std::vector<SBUFFBAND_t>& row : bandRows) row.resize(static_cast<size_t>(std::max(s->nx, 0)));
    } catch (const std::bad_alloc&) {
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
  }
  for (int32_t j = 0; j < s->ny; ++j) {
    if (Cancelled(run.progress)) ERR_RETURN(ERR_CANCELLED);
    const double y = s->box.minY + j * s->cellY;
    if (y > s->box.maxY + kBeyondBox) break;
    SBUFF_PASS(SetRowSegment(run, y));
    // Only the row's candidates are needed: the nodes are positioned one by
    // one below and every refined edge empties the position array first, so
    // a drop-cutter run along the whole row would be thrown away unread.
    SBUFF_PASS(CollectLineCandidates(run));
    if (run.variant != GridVariant::Filtered && Cancelled(run.progress)) ERR_RETURN(ERR_CANCELLED);
    ARRAY_t* current = nodeArrays[(j + 1) % 2];
    const ARRAY_t* previousRow = nodeArrays[j % 2];
    SBUFFBAND_t* bands = run.band != nullptr ? bandRows[(j + 1) % 2].data() : nullptr;
    const SBUFFBAND_t* previousBands = run.band != nullptr ? bandRows[j % 2].data() : nullptr;
    EmptyNodes(current);
    for (int32_t i = 0; i < s->nx; ++i) {
      const double x = s->box.minX + i * s->cellX;
      if (x > s->box.maxX + kBeyondBox) break;
      TOOLPOS_t aside;
      TOOLPOS_t* node = NextNodeSlot(current, &aside);
      ERR_PASS(PositionNode(run, x, y, node, !NodesWithoutNormals(run)));
      ERR_PASS(ArrayAppend(node, current));
      if (bands != nullptr) {
        bands[i] = run.band(node, run.bandObject);
        if (i > 0 && BandsApart(bands[i - 1], bands[i])) continue;
      }
      if (i > 0) SBUFF_PASS(AddRowEdge(run, NodeAt(current, i - 1), NodeAt(current, i), i, j));
    }
    if (j > 0) ERR_PASS(AddPendingColumnRecords(run, previousRow, current, j, previousBands, bands));
  }
  return 0;
}

// Row pass of SBuffProjectGridInRegions: rows and spans of the region.
int32_t RegionRowPass(const GridRun& run, const TRACENEST_t* region, ARRAY_t* nodeArrays[2]) {
  const SBUFF_t* s = run.sbuff;
  ScanPtr scan;
  {
    SBUFFSCAN_t* made = nullptr;
    ERR_PASS(SBuffScanCreate(&made));
    scan.reset(made);
  }
  int32_t firstRow = 0, lastRow = -1;
  ERR_PASS(SBuffScanRowsOfRegion(region, s, scan.get(), &firstRow, &lastRow));
  if (Cancelled(run.progress)) ERR_RETURN(ERR_CANCELLED);
  for (int32_t j = firstRow; j <= lastRow; ++j) {
    if (Cancelled(run.progress)) ERR_RETURN(ERR_CANCELLED);
    const double y = s->box.minY + j * s->cellY;
    SBUFF_PASS(SetRowSegment(run, y));
    SBUFF_PASS(CollectLineCandidates(run));
    ARRAY_t* current = nodeArrays[(j - firstRow + 1) % 2];
    const ARRAY_t* previousRow = nodeArrays[(j - firstRow) % 2];
    EmptyNodes(current);
    ERR_PASS(SBuffScanRowActive(j, s, scan.get()));
    int32_t from = 0, to = 0;
    while (SBuffScanNextRowSpan(scan.get(), &from, &to) == 1) {
      from = std::clamp(from, 0, s->nx - 1);
      to = std::clamp(to, 0, s->nx - 1);
      while (current->count < from) {
        const TOOLPOS_t outside = NodeWithoutContact(s->box.minX + current->count * s->cellX, y);
        ERR_PASS(ArrayAppend(&outside, current));
      }
      for (int32_t i = std::max(from, current->count); i <= to; ++i) {
        TOOLPOS_t node{};
        ERR_PASS(PositionNode(run, s->box.minX + i * s->cellX, y, &node));
        ERR_PASS(ArrayAppend(&node, current));
        if (i > from) {
          // Copied: the append may have moved the array.
          const TOOLPOS_t previous = *NodeAt(current, i - 1);
          SBUFF_PASS(AddRowEdge(run, &previous, &node, i, j));
        }
      }
    }
    while (current->count < s->nx) {
      const TOOLPOS_t outside = NodeWithoutContact(s->box.minX + current->count * s->cellX, y);
      ERR_PASS(ArrayAppend(&outside, current));
    }
    if (j > firstRow) ERR_PASS(AddPendingColumnRecords(run, previousRow, current, j));
  }
  return 0;
}

// Pending nodes, and their records through them, asked for ahead of their
// refinement from a column's list of them.
constexpr size_t kPendingNodesAhead = 8;
constexpr size_t kPendingRecordsAhead = 4;

// Starts loading the node kPendingNodesAhead after the one at, and the
// record of the one kPendingRecordsAhead after it, whose node is loaded by
// then.
void PrefetchListedPending(const std::vector<const RINGNODE_t*>& order, size_t at) {
  if (at + kPendingNodesAhead < order.size()) __builtin_prefetch(order[at + kPendingNodesAhead]);
  if (at + kPendingRecordsAhead >= order.size()) return;
  const char* record = static_cast<const char*>(order[at + kPendingRecordsAhead]->data);
  for (size_t line = 0; line < sizeof(SBUFFCROSS_t); line += 64) __builtin_prefetch(record + line);
}

// Starts loading the pending records after node: they lie scattered in the
// pool, and reading each where its edge is refined, or counting the ring
// first, cost a cache miss a record, about a thirtieth of the slicing at 200
// levels of a fine cell (tahslice_bench). An edge's drops take far longer
// than the loads: the next record is asked for while the node after it is,
// which an edge later gives that record's place without a wait.
void PrefetchPending(const RINGNODE_t* node) {
  const RINGNODE_t* next = NextNode(node);
  if (next == node) return;
  const char* record = static_cast<const char*>(next->data);
  for (size_t line = 0; line < sizeof(SBUFFCROSS_t); line += 64) __builtin_prefetch(record + line);
  __builtin_prefetch(next->next);
}

// Refines every pending record of one column ring, in order, and puts what
// add makes of them at the end of the ring. A run refining only where asked
// positions the edge's ends before the drops between them, as the stepping
// drop-cutter would: the upper end of one edge is then the lower end of the
// next when their query points agree bit for bit, positioned once, as the
// pending edges of a column follow each other wherever many levels lie
// close (tahslice_bench).
int32_t RefineColumn(const GridRun& run, RING_t* column, const std::vector<const RINGNODE_t*>* order, RING_t* made) {
  const SBUFF_t* s = run.sbuff;
  const bool endsFirst = run.refineWhere != nullptr || run.refineEdge != nullptr;
  TOOLPOS_t previousUpper{};
  bool havePrevious = false;
  // Every pending record leaves the column ring below; add fills made.
  size_t at = 0;  // the record's place in order
  for (RINGNODE_t* first = column->first; first != nullptr; first = column->first, ++at) {
    if (order != nullptr) PrefetchListedPending(*order, at);
    PrefetchPending(first);
    const SBUFFCROSS_t pending = *Record(first);
    TOOLPOS_t lower, upper;
    TPosClear(&lower);
    TPosClear(&upper);
    lower.query = {s->box.minX + pending.ix * s->cellX, s->box.minY + pending.iy * s->cellY, 0};
    upper.query = {lower.query.x, lower.query.y + s->cellY, 0};
    int32_t rowStatus = SBUFF_REFINE_STEPPED;
    if (run.refineEdge != nullptr) {
      rowStatus = RefineFromRowNodes(run, pending, lower, upper);
      if (rowStatus < 0) ERR_PASS(rowStatus);
    }
    // An edge the row nodes leave is refined from the column's own
    // positions as before (the edge's refinement is asked again), which the
    // stepping drop-cutter needs whole.
    const bool ownPositions = rowStatus == SBUFF_REFINE_STEPPED;
    if (ownPositions && endsFirst) {
      if (havePrevious && previousUpper.query.x == lower.query.x && previousUpper.query.y == lower.query.y) {
        lower = previousUpper;
      } else {
        ERR_PASS(ProjectorToolAtQuery(run.projector, &lower));
      }
      ERR_PASS(ProjectorToolAtQuery(run.projector, &upper));
      previousUpper = upper;
      havePrevious = true;
    }
    if (ownPositions && run.refineEdge != nullptr) {
      // The edge's own refinement reads the heights the records will carry.
      if (DistanceXY(lower.tip, pending.position) <= kSameNodeXY) lower.tip.z = pending.position.z;
      if (DistanceXY(upper.tip, pending.pointA) <= kSameNodeXY) upper.tip.z = pending.pointA.z;
    }
    if (ownPositions) SBUFF_PASS(DropBetween(run, &lower, &upper, endsFirst));
    ARRAY_t* positions = s->positions;
    if (run.variant == GridVariant::Filtered && positions->count > 0) {
      // The heights the row pass found at the nodes win.
      TOOLPOS_t* firstPosition = NodeAt(positions, 0);
      TOOLPOS_t* lastPosition = NodeAt(positions, positions->count - 1);
      if (DistanceXY(firstPosition->tip, pending.position) <= kSameNodeXY) firstPosition->tip.z = pending.position.z;
      if (DistanceXY(lastPosition->tip, pending.pointA) <= kSameNodeXY) lastPosition->tip.z = pending.pointA.z;
    }
    SBUFF_PASS(run.add(pending.ix, pending.iy, positions, run.addObject, made));
    // The pending record's node serves the records of the next edges: left
    // spare in the column ring it was never taken again, and the pool
    // carved fresh pages for every record made (tahslice_bench).
    (void)RingDetachNode(first, column);  // the rings are not null
    (void)RingRecycleNode(first, made);
  }
  return 0;
}

int32_t ColumnPass(const GridRun& run) {
  const SBUFF_t* s = run.sbuff;
  ArrayPtr windows;
  ERR_PASS(ArrayCreate(static_cast<int32_t>(sizeof(double)), kWindowCapacity, kWindowCapacity, OwnedOut(windows)));
  for (int32_t i = 0; i < s->nx; ++i) {
    if (Cancelled(run.progress)) ERR_RETURN(ERR_CANCELLED);
    const double x = s->box.minX + i * s->cellX;
    if (x > s->box.maxX + kBeyondBox) break;
    RING_t* column = RingAt(s->columnRings, i);
    if (RingIsEmpty(column) != 0) continue;
    POINT3_t start{x, s->box.minY, 0}, end{x, s->box.maxY, 0};
    SBUFF_PASS(ProjectorSetSegment(&start, &end, run.projector));
    SBUFF_PASS(CollectColumnCandidates(run, i, column, windows.get()));
    if (Cancelled(run.progress)) ERR_RETURN(ERR_CANCELLED);
    RING_t* made = nullptr;
    if (s->pool != nullptr) {
      ERR_PASS(RingCreateInPool(kRecordSize, s->pool, &made));
    } else {
      RINGNODE_t* spare = s->spareNodes;
      ERR_PASS(RingCreateWithFreeList(kRecordSize, &spare, &made));
    }
    const std::vector<const RINGNODE_t*>* order =
        run.remembered != nullptr ? &run.remembered->nodes[static_cast<size_t>(i)] : nullptr;
    const int32_t status = RefineColumn(run, column, order, made);
    // Also on failure: what add made stays in the column's ring.
    (void)RingAppendRing(&made, &column);  // same pool and element size
    SBUFF_PASS(status);
  }
  return 0;
}

// Whether no column ring holds a record (none at all: nothing to remember).
bool ColumnRingsEmpty(const SBUFF_t* sbuff) {
  if (sbuff->columnRings == nullptr) return false;
  for (int32_t k = 0; k < sbuff->columnRings->count; ++k) {
    if (RingIsEmpty(RingAt(sbuff->columnRings, k)) == 0) return false;
  }
  return true;
}

int32_t ProjectGrid(CProgressMonitor* progress, MACHCTX_t* context, SBUFF_t* sbuff, const TRACENEST_t* region,
                    SBuffClassifyFn classify, void* classifyObject, SBuffAddFn add, void* addObject,
                    GridVariant variant, SBuffClassifyFn refineWhere = nullptr, void* refineObject = nullptr,
                    SBuffRefineFn refineEdge = nullptr, void* edgeObject = nullptr, SBuffBandFn band = nullptr,
                    void* bandObject = nullptr) {
  ERR_PASS(CheckGridArguments(context, sbuff, classify, add));
  const bool filtered = variant != GridVariant::Unfiltered;
  ProjectorPtr projector;
  {
    PROJECTOR_t* made = nullptr;
    ERR_PASS(ProjectorCreate(context, filtered ? sbuff : nullptr, filtered ? SBuffSegmentInOneCellFilter : nullptr,
                             sbuff->positions, ProjAppendToolPos, ClearPositionsAtSegment, &made));
    projector.reset(made);
  }
  MemoPtr memo;
  ArrayPtr hits;
  if (context->offsetGrid != nullptr && context->offsetGrid->cells != nullptr) {
    GRIDBOXMEMO_t* madeMemo = nullptr;
    ERR_PASS(GridBoxMemoCreate(context->offsetGrid, &madeMemo));
    memo.reset(madeMemo);
    ARRAY_t* madeHits = nullptr;
    // Uninitialised: emptied without zeroing before every line's query,
    // which only appends whole hits (tahslice_bench).
    ERR_PASS(ArrayCreateUninit(static_cast<int32_t>(sizeof(GRIDHIT_t)), kHitCapacity, kHitCapacity, &madeHits));
    hits.reset(madeHits);
  }
  // Windows serve only the memo's queries.
  RememberedPending remembered;
  const bool remember = memo != nullptr && ColumnRingsEmpty(sbuff);
  if (remember) {
    try {
      remembered.windows.resize(static_cast<size_t>(sbuff->columnRings->count));
      remembered.nodes.resize(static_cast<size_t>(sbuff->columnRings->count));
    } catch (const std::bad_alloc&) {
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
  }
  const double sum = context->insideTolerance + context->outsideTolerance;
  const GridRun run{
      progress,    context,      sbuff,      classify,        classifyObject,
      add,         addObject,    variant,    projector.get(), variant == GridVariant::Filtered ? sum / 4 : sum / 2,
      refineWhere, refineObject, refineEdge, edgeObject,      memo.get(),
      hits.get(),  remember ? &remembered : nullptr,
      band,        bandObject};
  ArrayPtr nodes[2];
  ARRAY_t* nodeArrays[2] = {};
  for (int32_t k = 0; k < 2; ++k) {
    ERR_PASS(ArrayCreateUninit(kPositionSize, std::max(sbuff->nx, 1), kNodeArrayGrowth, &nodeArrays[k]));
    nodes[k].reset(nodeArrays[k]);
  }
  if (variant == GridVariant::InRegions) {
    SBUFF_PASS(RegionRowPass(run, region, nodeArrays));
  } else {
    SBUFF_PASS(RowPass(run, nodeArrays));
  }
  SBUFF_PASS(ColumnPass(run));
  return 0;
}

}  // namespace

int32_t SBuffProjectGrid(CProgressMonitor* progress, MACHCTX_t* context, SBUFF_t* sbuff, SBuffClassifyFn classify,
                         void* classifyObject, SBuffAddFn add, void* addObject) {
  SBUFF_PASS(ProjectGrid(progress, context, sbuff, nullptr, classify, classifyObject, add, addObject,
                         GridVariant::Filtered));
  return 0;
}

int32_t SBuffProjectGridRefiningWhere(CProgressMonitor* progress, MACHCTX_t* context, SBUFF_t* sbuff,
                                      SBuffClassifyFn classify, void* classifyObject, SBuffAddFn add, void* addObject,
                                      SBuffClassifyFn refineWhere, void* refineObject) {
  SBUFF_PASS(ProjectGrid(progress, context, sbuff, nullptr, classify, classifyObject, add, addObject,
                         GridVariant::Filtered, refineWhere, refineObject));
  return 0;
}

int32_t SBuffProjectGridRefinedBy(CProgressMonitor* progress, MACHCTX_t* context, SBUFF_t* sbuff,
                                  SBuffClassifyFn classify, void* classifyObject, SBuffAddFn add, void* addObject,
                                  SBuffClassifyFn refineWhere, void* refineObject, SBuffRefineFn refineEdge,
                                  void* edgeObject, SBuffBandFn band, void* bandObject) {
  SBUFF_PASS(ProjectGrid(progress, context, sbuff, nullptr, classify, classifyObject, add, addObject,
                         GridVariant::Filtered, refineWhere, refineObject, refineEdge, edgeObject, band, bandObject));
  return 0;
}

int32_t SBuffProjectGridUnfiltered(CProgressMonitor* progress, MACHCTX_t* context, SBUFF_t* sbuff,
                                   SBuffClassifyFn classify, void* classifyObject, SBuffAddFn add, void* addObject) {
  SBUFF_PASS(ProjectGrid(progress, context, sbuff, nullptr, classify, classifyObject, add, addObject,
                         GridVariant::Unfiltered));
  return 0;
}

int32_t SBuffProjectGridInRegions(CProgressMonitor* progress, MACHCTX_t* context, SBUFF_t* sbuff,
                                  const TRACENEST_t* region, SBuffClassifyFn classify, void* classifyObject,
                                  SBuffAddFn add, void* addObject) {
  SBUFF_PASS(ProjectGrid(progress, context, sbuff, region, classify, classifyObject, add, addObject,
                         GridVariant::InRegions));
  return 0;
}

namespace {

// The line-independent part of a line's projection: the build of its
// records and where its drops are refined.
struct LineWork {
  ARRAY_t* records;
  SBuffBuildFn build;
  void* buildObject;
  void* classifier;
  SBuffRefineWhereFn refineWhere;
};

// Runs the projector along one line and appends the records that build
// makes of it to the line's ring; ix or iy follows from each position.
int32_t ProjectOneLine(CProgressMonitor* progress, bool askCancel, PROJECTOR_t* projector, POINT3_t start,
                       POINT3_t end, const LineWork& work, const SBUFF_t* sbuff, bool column, int32_t line,
                       RING_t* ring) {
  ARRAY_t* records = work.records;
  SBUFF_PASS(ProjectorSetSegment(&start, &end, projector));
  if (askCancel && Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
  SBUFF_PASS(ProjectorComputeWhere(projector, work.classifier, work.refineWhere));
  if (askCancel && Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
  (void)ArrayClear(records);
  SBUFF_PASS(work.build(work.buildObject, records));
  auto* made = static_cast<SBUFFCROSS_t*>(records->data);
  for (int32_t k = 0; k < records->count; ++k) {
    SBUFFCROSS_t* record = &made[k];
    if (column) {
      record->ix = line;
      record->iy = TruncIndex((record->position.y - sbuff->box.minY) / sbuff->cellY);
    } else {
      record->ix = TruncIndex((record->position.x - sbuff->box.minX) / sbuff->cellX);
      record->iy = line;
    }
    if (ring != nullptr) ERR_PASS(RingAppend(ring, record));
  }
  return 0;
}

// Cancel is asked on lines 0, 10, 20, ...
constexpr int32_t kLinesPerCancelTest = 10;

}  // namespace

int32_t SBuffProjectLines(CProgressMonitor* progress, PROJECTOR_t* projector, ARRAY_t* records, SBUFF_t* sbuff,
                          SBuffBuildFn build, void* buildObject) {
  SBUFF_PASS(SBuffProjectLinesRefiningWhere(progress, projector, records, sbuff, build, buildObject, nullptr, nullptr));
  return 0;
}

int32_t SBuffProjectLinesRefiningWhere(CProgressMonitor* progress, PROJECTOR_t* projector, ARRAY_t* records,
                                       SBUFF_t* sbuff, SBuffBuildFn build, void* buildObject, void* classifier,
                                       SBuffRefineWhereFn refineWhere) {
  if (projector == nullptr || projector->context == nullptr || records == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (sbuff == nullptr || build == nullptr || records->elementSize != kRecordSize) ERR_RETURN(ERR_BAD_ARGUMENT);
  const LineWork work{records, build, buildObject, classifier, refineWhere};
  const BOX_t& box = sbuff->box;
  for (int32_t j = 0; j < sbuff->ny; ++j) {
    const bool askCancel = j % kLinesPerCancelTest == 0;
    if (askCancel && Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
    const double y = box.minY + j * sbuff->cellY;
    if (y > box.maxY + kBeyondBox) break;
    SBUFF_PASS(ProjectOneLine(progress, askCancel, projector, {box.minX, y, 0},
                              {box.minX + sbuff->nx * sbuff->cellX, y, 0}, work, sbuff, false, j,
                              RingAt(sbuff->rowRings, j)));
  }
  for (int32_t i = 0; i < sbuff->nx; ++i) {
    const bool askCancel = i % kLinesPerCancelTest == 0;
    if (askCancel && Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
    const double x = box.minX + i * sbuff->cellX;
    if (x > box.maxX + kBeyondBox) break;
    SBUFF_PASS(ProjectOneLine(progress, askCancel, projector, {x, box.minY, 0},
                              {x, box.minY + sbuff->ny * sbuff->cellY, 0}, work, sbuff, true, i,
                              RingAt(sbuff->columnRings, i)));
  }
  return 0;
}

// ---- Tool on a g-buffer ------------------------------------------------------------

int32_t SBuffToolFootprint(const MILLTOOL_t* tool, double cell, float** raster, int32_t* side) {
  if (tool == nullptr || raster == nullptr || side == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!PositiveNumber(cell)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double radius = tool->taperAngle > 0 ? tool->fluteTopRadius : tool->radius;
  if (!(radius >= 0) || !std::isfinite(radius)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The side must stay indexable by int32 products.
  constexpr double kLargestHalfSide = 23169;
  const double halfSide = std::trunc(radius / cell);
  if (halfSide > kLargestHalfSide) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto n = static_cast<int32_t>(halfSide);
  const int32_t s = 2 * n + 1;
  AllocPtr<float> made(static_cast<float*>(AllocZeroed(static_cast<size_t>(s) * static_cast<size_t>(s), sizeof(float))));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  float* values = made.get();
  const POINT3_t origin{0, 0, 0};
  for (int32_t a = 0; a <= n; ++a) {
    for (int32_t b = 0; b <= n; ++b) {
      const double dx = a * cell, dy = b * cell;
      float value = SBUFF_FOOTPRINT_NONE;
      if (dx * dx + dy * dy <= radius * radius) {
        const POINT3_t query{dx, dy, 0};
        POINT3_t tip{};
        int32_t touched = 0, shank = 0;
        ERR_PASS(TPosDropToVertex(&query, tool, &origin, &tip, &touched, &shank));
        if (touched != 0) value = static_cast<float>(-(tip.z + tool->offsetAllowance));
      }
      for (const int32_t column : {n - a, n + a}) {
        for (const int32_t row : {n - b, n + b}) values[row * s + column] = value;
      }
    }
  }
  *raster = made.release();
  *side = s;
  return 0;
}

void SBuffToolOnGBuff(int32_t column, int32_t row, const POINT3_t* point, const float* raster, int32_t side,
                      const GBUFF_t* gbuff, TOOLPOS_t* position) {
  (void)column;  // the cell follows from the point
  (void)row;
  if (position == nullptr || point == nullptr) return;
  *position = TOOLPOS_t{};
  position->query = {point->x, point->y, 0};
  double tip = -DBL_MAX;
  if (raster != nullptr && side > 0 && gbuff != nullptr && gbuff->z != nullptr && gbuff->dx > 0 && gbuff->dy > 0) {
    const int32_t n = (side - 1) / 2;
    // Far points give empty ranges instead of overflowing.
    const double centreColumn = std::clamp(MathRound((point->x - gbuff->xmin) / gbuff->dx), -1e9, 1e9);
    const double centreRow = std::clamp(MathRound((point->y - gbuff->ymin) / gbuff->dy), -1e9, 1e9);
    const auto c = static_cast<int64_t>(centreColumn);
    const auto r = static_cast<int64_t>(centreRow);
    const int64_t firstColumn = std::max<int64_t>(0, c - n), lastColumn = std::min<int64_t>(gbuff->nx - 1, c + n);
    const int64_t firstRow = std::max<int64_t>(0, r - n), lastRow = std::min<int64_t>(gbuff->ny - 1, r + n);
    for (int64_t gi = firstColumn; gi <= lastColumn; gi += 2) {
      for (int64_t gj = firstRow; gj <= lastRow; gj += 2) {
        const double height = gbuff->z[GBuffIndex(gbuff, static_cast<int32_t>(gi), static_cast<int32_t>(gj))];
        if (!(height > gbuff->emptyZ)) continue;
        const float offset = raster[(n + (gj - r)) * side + (n + (gi - c))];
        if (offset == SBUFF_FOOTPRINT_NONE) continue;
        tip = std::max(tip, height - offset);
      }
    }
  }
  position->tip = {point->x, point->y, tip};
  if (tip != -DBL_MAX) position->flags |= TPOS_FOUND;
}

namespace {

struct GBuffRun {
  CProgressMonitor* progress;
  GBUFF_t* gbuff;
  SBUFF_t* sbuff;
  SBuffClassifyFn classify;
  void* classifyObject;
  SBuffAddFn add;
  void* addObject;
  const float* footprint;
  int32_t side;
};

// add with the two nodes alone when classify reports a change.
int32_t AddNodePair(const GBuffRun& run, const TOOLPOS_t* from, const TOOLPOS_t* to, int32_t ix, int32_t iy,
                    RING_t* ring) {
  if (run.classify(from, to, run.classifyObject) == 0 || ring == nullptr) return 0;
  ARRAY_t* positions = run.sbuff->positions;
  (void)ArrayClear(positions);
  ERR_PASS(ArrayAppend(from, positions));
  ERR_PASS(ArrayAppend(to, positions));
  SBUFF_PASS(run.add(ix, iy, positions, run.addObject, ring));
  return 0;
}

int32_t GBuffNode(const GBuffRun& run, int32_t i, int32_t j, ARRAY_t* nodes) {
  const SBUFF_t* s = run.sbuff;
  const POINT3_t point{s->box.minX + i * s->cellX, s->box.minY + j * s->cellY, 0};
  TOOLPOS_t node{};
  SBuffToolOnGBuff(i, j, &point, run.footprint, run.side, run.gbuff, &node);
  ERR_PASS(ArrayAppend(&node, nodes));
  return 0;
}

// The nodes of row j: every node, or the region's spans (others without contact).
int32_t GBuffRow(const GBuffRun& run, SBUFFSCAN_t* scan, int32_t j, ARRAY_t* nodes) {
  const SBUFF_t* s = run.sbuff;
  RING_t* rowRing = RingAt(s->rowRings, j);
  const double y = s->box.minY + j * s->cellY;
  if (scan == nullptr) {
    for (int32_t i = 0; i < s->nx; ++i) {
      ERR_PASS(GBuffNode(run, i, j, nodes));
      if (i > 0) {
        const TOOLPOS_t previous = *NodeAt(nodes, i - 1), node = *NodeAt(nodes, i);
        SBUFF_PASS(AddNodePair(run, &previous, &node, i - 1, j, rowRing));
      }
    }
    return 0;
  }
  ERR_PASS(SBuffScanRowActive(j, s, scan));
  int32_t from = 0, to = 0;
  while (SBuffScanNextRowSpan(scan, &from, &to) == 1) {
    from = std::clamp(from, 0, s->nx - 1);
    to = std::clamp(to, 0, s->nx - 1);
    while (nodes->count < from) {
      const TOOLPOS_t outside = NodeWithoutContact(s->box.minX + nodes->count * s->cellX, y);
      ERR_PASS(ArrayAppend(&outside, nodes));
    }
    for (int32_t i = std::max(from, nodes->count); i <= to; ++i) {
      ERR_PASS(GBuffNode(run, i, j, nodes));
      if (i > from) {
        const TOOLPOS_t previous = *NodeAt(nodes, i - 1), node = *NodeAt(nodes, i);
        SBUFF_PASS(AddNodePair(run, &previous, &node, i - 1, j, rowRing));
      }
    }
  }
  while (nodes->count < s->nx) {
    const TOOLPOS_t outside = NodeWithoutContact(s->box.minX + nodes->count * s->cellX, y);
    ERR_PASS(ArrayAppend(&outside, nodes));
  }
  return 0;
}

int32_t ProjectGBuff(CProgressMonitor* progress, MACHCTX_t* context, GBUFF_t* gbuff, SBUFF_t* sbuff,
                     const TRACENEST_t* region, SBuffClassifyFn classify, void* classifyObject, SBuffAddFn add,
                     void* addObject) {
  if (gbuff == nullptr || context == nullptr || context->tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (sbuff == nullptr || sbuff->positions == nullptr || classify == nullptr || add == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  AllocPtr<float> footprint;
  int32_t side = 0;
  {
    float* made = nullptr;
    ERR_PASS(SBuffToolFootprint(context->tool, gbuff->cell, &made, &side));
    footprint.reset(made);
  }
  ArrayPtr nodes[2];
  ARRAY_t* nodeArrays[2] = {};
  for (int32_t k = 0; k < 2; ++k) {
    ERR_PASS(ArrayCreate(kPositionSize, std::max(sbuff->nx, 1), kNodeArrayGrowth, &nodeArrays[k]));
    nodes[k].reset(nodeArrays[k]);
  }
  ScanPtr scan;
  int32_t firstRow = 0, lastRow = sbuff->ny - 1;
  if (region != nullptr) {
    SBUFFSCAN_t* made = nullptr;
    ERR_PASS(SBuffScanCreate(&made));
    scan.reset(made);
    ERR_PASS(SBuffScanRowsOfRegion(region, sbuff, scan.get(), &firstRow, &lastRow));
  }
  const GBuffRun run{progress, gbuff, sbuff, classify, classifyObject, add, addObject, footprint.get(), side};
  for (int32_t j = firstRow; j <= lastRow; ++j) {
    if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
    ARRAY_t* current = nodeArrays[(j - firstRow + 1) % 2];
    const ARRAY_t* previousRow = nodeArrays[(j - firstRow) % 2];
    (void)ArrayClear(current);
    SBUFF_PASS(GBuffRow(run, scan.get(), j, current));
    if (j == firstRow) continue;
    const int32_t count = std::min(previousRow->count, current->count);
    for (int32_t k = 0; k < count; ++k) {
      const TOOLPOS_t lower = *NodeAt(previousRow, k), upper = *NodeAt(current, k);
      SBUFF_PASS(AddNodePair(run, &lower, &upper, k, j - 1, RingAt(sbuff->columnRings, k)));
    }
  }
  return 0;
}

}  // namespace

int32_t SBuffProjectGBuff(CProgressMonitor* progress, MACHCTX_t* context, GBUFF_t* gbuff, SBUFF_t* sbuff,
                          SBuffClassifyFn classify, void* classifyObject, SBuffAddFn add, void* addObject) {
  SBUFF_PASS(ProjectGBuff(progress, context, gbuff, sbuff, nullptr, classify, classifyObject, add, addObject));
  return 0;
}

int32_t SBuffProjectGBuffInRegions(CProgressMonitor* progress, MACHCTX_t* context, GBUFF_t* gbuff, SBUFF_t* sbuff,
                                   const TRACENEST_t* region, SBuffClassifyFn classify, void* classifyObject,
                                   SBuffAddFn add, void* addObject) {
  if (region == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SBUFF_PASS(ProjectGBuff(progress, context, gbuff, sbuff, region, classify, classifyObject, add, addObject));
  return 0;
}

// ---- Boundary traces ------------------------------------------------------------

namespace {

// One boundary segment E-F with its tube.
struct Tube {
  POINT3_t start;
  POINT3_t end;
  POINT3_t direction;  // end - start
  double radius;
  TRACE_t* trace;
  RINGNODE_t* node;  // where the segment starts
};

void MarkRecord(const Tube& tube, int32_t state, SBUFFCROSS_t* record) {
  record->kind = SBUFF_X_64;
  record->boundaryTrace = tube.trace;
  if (state == 1) {
    // A record inserted at a crossing lies on its tube by construction and
    // keeps its mark when the walk reaches it again.
    if (record->mark != SBUFF_MARK_TUBE_CROSSING) record->mark = SBUFF_MARK_ON_TUBE;
    record->boundaryNode = tube.node;
  }
}

// The record's state against the tube (0 outside, 1 on it, 2 inside), marked.
int32_t MarkIfInTube(const Tube& tube, SBUFFCROSS_t* record, int32_t* state) {
  double distance = 0;
  *state = 0;
  const int32_t found = SBuffPointInCapsule(&record->position, &tube.start, &tube.end, tube.radius, &distance, state);
  if (found < 0) ERR_RETURN(found);
  if (*state != 0) MarkRecord(tube, *state, record);
  return 0;
}

// A record at parameter t of the profile segment a-b on the tube's surface.
SBUFFCROSS_t CrossingRecord(const Tube& tube, const SBUFFCROSS_t& a, const SBUFFCROSS_t& b, double t, bool column,
                            const SBUFF_t* sbuff) {
  SBUFFCROSS_t record{};
  record.position = MathAdd(a.position, MathScale(MathSub(b.position, a.position), t));
  record.kind = SBUFF_X_64;
  record.mark = SBUFF_MARK_TUBE_CROSSING;
  record.boundaryTrace = tube.trace;
  record.boundaryNode = tube.node;
  if (column) {
    record.ix = a.ix;
    record.iy = TruncIndex((record.position.y - sbuff->box.minY) / sbuff->cellY);
  } else {
    record.ix = TruncIndex((record.position.x - sbuff->box.minX) / sbuff->cellX);
    record.iy = a.iy;
  }
  return record;
}

bool Near(double value, double target) { return std::fabs(value - target) <= kEndParameter; }

// Marks one line's profile against the tube, within [lo, hi] along the line.
int32_t MarkProfile(const Tube& tube, double lo, double hi, bool column, const SBUFF_t* sbuff, RING_t* ring) {
  if (ring == nullptr || ring->first == nullptr) return 0;
  // Each profile segment crosses a tube surface at most twice; the bound,
  // 2 insertions a record of the line as it came and 2 more, keeps rounding
  // near the surface from inserting without end. Counting walks the whole
  // line: the line is counted only when the records walked so far (1 +
  // segments, at most `inserted` of them inserted) do not settle the bound.
  int32_t inserted = 0;
  int32_t segments = 0;
  int32_t lineRecords = -1;  // -1 until counted
  const auto mayInsert = [&] {
    if (inserted < 2 * (1 + segments - inserted) + 2) return true;
    if (lineRecords < 0) lineRecords = RingCount(ring) - inserted;
    return inserted < 2 * lineRecords + 2;
  };
  // The end of one segment starts the next: its state against the tube (as
  // measured, before any marking at a crossing) is kept for it.
  RINGNODE_t* measuredNode = nullptr;
  int32_t measuredState = 0;
  RINGNODE_t* nodeA = ring->first;
  while (NextNode(nodeA) != ring->first) {
    RINGNODE_t* nodeB = NextNode(nodeA);
    ++segments;
    SBUFFCROSS_t* a = Record(nodeA);
    SBUFFCROSS_t* b = Record(nodeB);
    const double alongA = column ? a->position.y : a->position.x;
    const double alongB = column ? b->position.y : b->position.x;
    if (!((alongA >= lo || alongB >= lo) && (alongA <= hi || alongB <= hi))) {
      nodeA = nodeB;
      measuredNode = nullptr;
      continue;
    }
    int32_t stateA = 0, stateB = 0;
    if (nodeA == measuredNode) {
      stateA = measuredState;
    } else {
      ERR_PASS(MarkIfInTube(tube, a, &stateA));
    }
    ERR_PASS(MarkIfInTube(tube, b, &stateB));
    measuredNode = nodeB;
    measuredState = stateB;
    int32_t crossings = 0;
    double t0 = -DBL_MAX, t1 = DBL_MAX;
    if ((stateA == 0 || stateB == 0) && MathDistance(a->position, b->position) >= kShortSegment) {
      crossings = SBuffSegmentCapsuleCrossings(&a->position, &b->position, &tube.start, &tube.direction, tube.radius,
                                               &t0, &t1);
      if (crossings < 0) ERR_RETURN(crossings);
      if ((Near(t0, 0) || Near(t1, 0)) && stateA == 0) {
        stateA = 1;
        MarkRecord(tube, 1, a);
      }
      if ((Near(t0, 1) || Near(t1, 1)) && stateB == 0) {
        stateB = 1;
        MarkRecord(tube, 1, b);
      }
    }
    RINGNODE_t* insertedNode = nullptr;
    if (stateA == 0 && stateB == 0 && crossings == 2 && mayInsert()) {
      const SBUFFCROSS_t first = CrossingRecord(tube, *a, *b, t0, column, sbuff);
      const SBUFFCROSS_t second = CrossingRecord(tube, *a, *b, t1, column, sbuff);
      ERR_PASS(RingInsertAfter(nodeA, ring, &first));
      insertedNode = NextNode(nodeA);
      ERR_PASS(RingInsertAfter(insertedNode, ring, &second));
      inserted += 2;
    } else if ((stateA != 0) != (stateB != 0) && crossings == 1 && !(Near(t0, 0) && stateA != 0) &&
               !(Near(t0, 1) && stateB != 0) && mayInsert()) {
      const SBUFFCROSS_t crossing = CrossingRecord(tube, *a, *b, t0, column, sbuff);
      ERR_PASS(RingInsertAfter(nodeA, ring, &crossing));
      insertedNode = NextNode(nodeA);
      inserted += 1;
    }
    // Inserted records are examined like any other: the walk goes on from the first.
    nodeA = insertedNode != nullptr ? insertedNode : nodeB;
  }
  return 0;
}

// The lattice lines within the window [lo, hi] along one axis.
void LineRange(double lo, double hi, double origin, double cell, int32_t count, int32_t* first, int32_t* last) {
  *first = std::min(std::max(0, RoundIndex((lo - origin) / cell)), count - 1);
  *last = std::min(std::max(0, RoundIndex((hi - origin) / cell) + 1), count - 1);
}

int32_t MarkTube(const Tube& tube, SBUFF_t* sbuff) {
  const double reach = kWindowRadii * tube.radius;
  const double xlo = std::min(tube.start.x, tube.end.x) - reach, xhi = std::max(tube.start.x, tube.end.x) + reach;
  const double ylo = std::min(tube.start.y, tube.end.y) - reach, yhi = std::max(tube.start.y, tube.end.y) + reach;
  if (sbuff->columnRings != nullptr) {
    int32_t first = 0, last = 0;
    LineRange(xlo, xhi, sbuff->box.minX, sbuff->cellX, sbuff->nx, &first, &last);
    for (int32_t i = first; i <= last; ++i) {
      ERR_PASS(MarkProfile(tube, ylo, yhi, true, sbuff, RingAt(sbuff->columnRings, i)));
    }
  }
  if (sbuff->rowRings != nullptr) {
    int32_t first = 0, last = 0;
    LineRange(ylo, yhi, sbuff->box.minY, sbuff->cellY, sbuff->ny, &first, &last);
    for (int32_t j = first; j <= last; ++j) {
      ERR_PASS(MarkProfile(tube, xlo, xhi, false, sbuff, RingAt(sbuff->rowRings, j)));
    }
  }
  return 0;
}

bool WithinZ(const BOX_t& box, double z) { return box.minZ <= z && z <= box.maxZ; }

}  // namespace

int32_t SBuffAddBoundaryTraces(CProgressMonitor* progress, SBUFF_t* sbuff, TRACELISTNODE_t* list, double radius) {
  if (sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (list == nullptr) return 0;
  TRACELISTNODE_t* listNode = list;
  do {
    if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
    TRACE_t* trace = listNode->trace;
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t segment{};
    while (trace != nullptr && TraceNextSegment(trace, &cursor, &segment) == 1) {
      if (segment.kind != TRACESEG_LINE) continue;
      const POINT3_t start = TraceVertexPoint(segment.vtx0);
      const POINT3_t end = TraceVertexPoint(segment.vtx1);
      if (!WithinZ(sbuff->box, start.z) || !WithinZ(sbuff->box, end.z)) continue;
      if (!(MathDistance(start, end) >= kShortSegment)) continue;
      const Tube tube{start, end, MathSub(end, start), radius, trace, segment.startNode};
      ERR_PASS(MarkTube(tube, sbuff));
    }
    listNode = static_cast<TRACELISTNODE_t*>(listNode->next);
  } while (listNode != nullptr && listNode != list);
  return 0;
}

// ---- Profile queries ------------------------------------------------------------

namespace {

// The two lattice lines around a coordinate (one for a lattice of one line);
// false when the coordinate lies beyond the lattice.
bool LinesAround(double value, double origin, double cell, int32_t count, int32_t* first, int32_t* second) {
  const double index = MathRound((value - origin) / cell);
  if (!(index >= 0 && index <= count - 1)) return false;
  const auto i = static_cast<int32_t>(index);
  *first = i;
  *second = i;
  if (i + 1 < count) {
    *second = i + 1;
  } else if (i > 0) {
    *first = i - 1;
  }
  return true;
}

// The closest point of a line's profile; false for a line without records.
bool ClosestOnProfile(const POINT3_t* point, const RING_t* ring, POINT3_t* nearest, double* distance) {
  if (ring == nullptr) return false;
  double t = 0;
  TRACEVERTEX_t* vtx0 = nullptr;
  TRACEVERTEX_t* vtx1 = nullptr;
  RINGNODE_t* node = nullptr;
  RINGNODE_t* next = nullptr;
  *distance = kNoClosestDistance;
  TraceClosestPoint(point, ring, nearest, distance, &t, &vtx0, &vtx1, &node, &next);
  return *distance < kNoClosestDistance;
}

// The result over the lines first and second of one direction: with two
// lines the plan foot on the blend between their closest points.
bool DirectionResult(const POINT3_t* point, const PTRARRAY_t* rings, int32_t first, int32_t second,
                     POINT3_t* nearest, double* distance) {
  POINT3_t p1{}, p2{};
  double d1 = 0, d2 = 0;
  const bool has1 = ClosestOnProfile(point, RingAt(rings, first), &p1, &d1);
  if (second == first) {
    if (has1) {
      *nearest = p1;
      *distance = d1;
    }
    return has1;
  }
  const bool has2 = ClosestOnProfile(point, RingAt(rings, second), &p2, &d2);
  if (has1 && has2) {
    double t = 0;
    (void)CvClosestPointOnSegment2D(point, &p1, &p2, nearest, &t, distance);  // always 0
    return true;
  }
  if (!has1 && !has2) return false;
  *nearest = has1 ? p1 : p2;
  *distance = has1 ? d1 : d2;
  return true;
}

}  // namespace

int32_t SBuffClosestProfilePoint(const POINT3_t* point, const SBUFF_t* sbuff, POINT3_t* nearest, double* distance) {
  if (nearest != nullptr) *nearest = {0, 0, 0};
  if (distance != nullptr) *distance = DBL_MAX;
  if (sbuff == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (point == nullptr || nearest == nullptr || distance == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t columnPoint{}, rowPoint{};
  double columnDistance = DBL_MAX, rowDistance = DBL_MAX;
  int32_t first = 0, second = 0;
  bool hasColumn = false, hasRow = false;
  if (LinesAround(point->x, sbuff->box.minX, sbuff->cellX, sbuff->nx, &first, &second)) {
    hasColumn = DirectionResult(point, sbuff->columnRings, first, second, &columnPoint, &columnDistance);
  }
  if (LinesAround(point->y, sbuff->box.minY, sbuff->cellY, sbuff->ny, &first, &second)) {
    hasRow = DirectionResult(point, sbuff->rowRings, first, second, &rowPoint, &rowDistance);
  }
  if (hasRow && (!hasColumn || rowDistance <= columnDistance)) {
    *nearest = rowPoint;
    *distance = rowDistance;
  } else if (hasColumn) {
    *nearest = columnPoint;
    *distance = columnDistance;
  }
  return 0;
}

namespace {

struct RecheckRun {
  MACHCTX_t* context;
  SBuffKeepFn keep;
  void* keepObject;
  SBUFF_t* sbuff;
  TPOSCELLS_t* cells;
};

// Gathers the offset items along start-end into the chain and positions the
// tool at the record's two nodes.
int32_t RecheckRecord(const RecheckRun& run, const POINT3_t& start, const POINT3_t& end, const POINT3_t& lowerPoint,
                      const POINT3_t& upperPoint, RINGNODE_t* node, RING_t* ring) {
  SBUFF_t* s = run.sbuff;
  const MACHCTX_t* c = run.context;
  (void)ArrayClear(s->candidates);
  ERR_PASS(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &start, &end, c->offsetGrid, s->candidates));
  ERR_PASS(TPosCellsCollectTipSegs(&start, &end, c->tool, s->candidates, s->tipSegments));
  ERR_PASS(TPosCellsFill(&start, &end, s->tipSegments, run.cells));
  TOOLPOS_t lower{}, upper{};
  lower.query = lowerPoint;
  upper.query = upperPoint;
  ERR_PASS(TPosAtPoint(c->tool, &lowerPoint, c->part, nullptr, run.cells, &lower));
  ERR_PASS(TPosAtPoint(c->tool, &upperPoint, c->part, nullptr, run.cells, &upper));
  if (run.keep(run.keepObject, &lower, &upper, Record(node)) == 0) (void)RingReleaseNode(node, ring);  // ring not null
  return 0;
}

int32_t RecheckLines(const RecheckRun& run, bool column) {
  const SBUFF_t* s = run.sbuff;
  const int32_t count = column ? s->nx : s->ny;
  for (int32_t line = 0; line < count; ++line) {
    RING_t* ring = RingAt(column ? s->columnRings : s->rowRings, line);
    if (ring == nullptr || ring->first == nullptr) continue;
    const int32_t records = RingCount(ring);
    RINGNODE_t* node = ring->first;
    for (int32_t k = 0; k < records; ++k) {
      RINGNODE_t* next = NextNode(node);
      const SBUFFCROSS_t* u = Record(node);
      const double nodeX = s->box.minX + u->ix * s->cellX, nodeY = s->box.minY + u->iy * s->cellY;
      if (column) {
        const double x = s->box.minX + line * s->cellX;
        ERR_PASS(RecheckRecord(run, {x, u->position.y - s->cellY, 0}, {x, u->position.y + s->cellY, 0},
                               {nodeX, nodeY, 0}, {nodeX, nodeY + s->cellY, 0}, node, ring));
      } else {
        const double y = s->box.minY + line * s->cellY;
        ERR_PASS(RecheckRecord(run, {u->position.x - s->cellX, y, 0}, {u->position.x + s->cellX, y, 0},
                               {nodeX, nodeY, 0}, {nodeX + s->cellX, nodeY, 0}, node, ring));
      }
      node = next;
    }
  }
  return 0;
}

using CellsPtr = Owned<TPOSCELLS_t, TPosCellsFree>;

}  // namespace

int32_t SBuffRecheckCrossings(MACHCTX_t* context, SBuffKeepFn keep, void* keepObject, SBUFF_t* sbuff) {
  if (context == nullptr || keep == nullptr || sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (context->part == nullptr || context->tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The chain takes the offset grid's cell and items: a collider context has none.
  if (context->offsetGrid == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (sbuff->candidates == nullptr || sbuff->tipSegments == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CellsPtr cells;
  {
    const POINT3_t start{sbuff->box.minX, sbuff->box.minY, 0};
    const POINT3_t end{sbuff->box.minX, sbuff->box.minY + 2 * sbuff->cellY, 0};
    TPOSCELLS_t* made = nullptr;
    ERR_PASS(TPosCellsCreate(&start, &end, context->offsetGrid->cell, &made));
    cells.reset(made);
  }
  const RecheckRun run{context, keep, keepObject, sbuff, cells.get()};
  ERR_PASS(RecheckLines(run, true));
  ERR_PASS(RecheckLines(run, false));
  return 0;
}

// ---- Measured rings --------------------------------------------------------------

int32_t SBuffMeasureRings(SBUFF_t* sbuff) {
  if (sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ForEachLineRing(sbuff, [](RING_t* ring) {
    const SBUFFCROSS_t* previous = nullptr;
    ForEachRecord(ring, [&previous](RINGNODE_t* node) {
      SBUFFCROSS_t* record = Record(node);
      if (previous == nullptr) {
        record->pointB.x = 0;
        record->pointB.y = 0;
      } else {
        record->pointB.x = previous->pointB.x + DistanceXY(previous->position, record->position);
        record->pointB.y = previous->pointB.y + MathDistance(previous->position, record->position);
      }
      previous = record;
    });
  });
  return 0;
}

namespace {

// The segment of a measured ring (not closed) bracketing the length on the
// planar (x) or 3D (y) measure; false when none does.
bool FindBracket(const RING_t* ring, double length, bool planar, POINT3_t* point, double* length3d) {
  if (ring == nullptr || ring->first == nullptr) return false;
  for (RINGNODE_t* node = ring->first; NextNode(node) != ring->first; node = NextNode(node)) {
    const SBUFFCROSS_t* a = Record(node);
    const SBUFFCROSS_t* b = Record(NextNode(node));
    if (planar) DisplayDebugLine(4, &a->position, &b->position);
    const double la = planar ? a->pointB.x : a->pointB.y;
    const double lb = planar ? b->pointB.x : b->pointB.y;
    if (!(la - kSameLength < length && length < lb + kSameLength)) continue;
    DisplayDebugLine(6, &a->position, &b->position);
    if (std::fabs(length - la) <= kSameLength) {
      *point = a->position;
      *length3d = a->pointB.y;
    } else if (std::fabs(length - lb) <= kSameLength) {
      *point = b->position;
      *length3d = b->pointB.y;
    } else {
      const double t = (length - la) / (lb - la);
      *point = MathAdd(a->position, MathScale(MathSub(b->position, a->position), t));
      *length3d = a->pointB.y + t * (b->pointB.y - a->pointB.y);
    }
    return true;
  }
  return false;
}

}  // namespace

int32_t SBuffRingPointAtLength(RING_t** ring, double length, POINT3_t* point) {
  if (ring == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double length3d = 0;
  (void)FindBracket(*ring, length, false, point, &length3d);  // without a bracket the point stays
  return 0;
}

int32_t SBuffRingPointAtPlanarLength(RING_t** ring, double planarLength, POINT3_t* point, double* length) {
  if (length != nullptr) *length = -DBL_MAX;
  if (ring == nullptr || point == nullptr || length == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!FindBracket(*ring, planarLength, true, point, length)) ERR_RETURN(kErrNoBracket);
  return 0;
}

int32_t SBuffBlendRingsAtLength(RING_t** ringA, RING_t** ringB, double length, double weight, POINT3_t* point) {
  if (ringA == nullptr || ringB == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t a{}, b{};
  ERR_PASS(SBuffRingPointAtLength(ringA, length, &a));
  ERR_PASS(SBuffRingPointAtLength(ringB, length, &b));
  *point = MathAdd(MathScale(a, weight), MathScale(b, 1 - weight));
  return 0;
}

int32_t SBuffBlendRingsAtPlanarLength(RING_t** ringA, RING_t** ringB, double planarLength, double weight,
                                      POINT3_t* point, double* length) {
  if (length != nullptr) *length = -DBL_MAX;
  if (ringA == nullptr || ringB == nullptr || point == nullptr || length == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t a{}, b{};
  double lengthA = 0, lengthB = 0;
  ERR_PASS(SBuffRingPointAtPlanarLength(ringA, planarLength, &a, &lengthA));
  ERR_PASS(SBuffRingPointAtPlanarLength(ringB, planarLength, &b, &lengthB));
  *point = MathAdd(MathScale(a, weight), MathScale(b, 1 - weight));
  *length = weight * lengthA + (1 - weight) * lengthB;
  return 0;
}

int32_t SBuffRingInsertByRow(RING_t* ring, const SBUFFCROSS_t* record) {
  if (ring == nullptr || record == nullptr || ring->elementSize != kRecordSize) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (ring->first == nullptr) {
    ERR_PASS(RingAppend(ring, record));
    return 0;
  }
  RINGNODE_t* node = ring->first;
  do {
    const SBUFFCROSS_t* present = Record(node);
    if (present->iy == record->iy) {
      RingSetNodeData(node, ring, record);
      return 0;
    }
    if (present->iy > record->iy) {
      if (node == ring->first) {
        ERR_PASS(RingPrepend(ring, record));
      } else {
        ERR_PASS(RingInsertAfter(static_cast<RINGNODE_t*>(node->prev), ring, record));
      }
      return 0;
    }
    node = NextNode(node);
  } while (node != ring->first);
  ERR_PASS(RingAppend(ring, record));
  return 0;
}
