#include "tracecross.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "alloc.h"
#include "cv.h"
#include "cvarc.h"
#include "cvarcintersect.h"
#include "cvarctess.h"
#include "cvx.h"
#include "mathutil.h"
#include "pln.h"
#include "tolerance.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceseglines.h"
#include "vec3.h"

namespace {

constexpr double kCountHigh = 1.00000000000001;
constexpr double kAcceptHigh = 1.000001;

bool Counts(double t) { return t > -EPS_ZERO && t < kCountHigh; }
bool Accepted(double t) { return t > -EPS_PARAM_ACCEPT && t < kAcceptHigh; }

bool IsCurved(const TRACESEG_t& seg) { return seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE; }

POINT3_t At(const TRACEVERTEX_t* vertex) { return TraceVertexPoint(vertex); }

// ---- Segment tables ----------------------------------------------------------
// The pair walks test every segment against every other, so each segment's
// box and length are worked out once. Without memory for the table the walk
// works them out again for every pair: slower, same answers.

struct SegEntry {
  TRACESEG_t seg;
  BOX_t box;
  double length;    // TraceSegLength
  bool degenerate;  // passed over by the collectors
};

struct SegTable {
  const TRACE_t* trace;
  ARRAY_t* entries;  // null: walk the trace instead
};

// ArrayAppend of a slot of the array's own element size: written in place
// while there is room (the region's tables and the records of many lines
// are written slot by slot: BM_VCutLinePasses, bench/vcut_bench.cpp).
template <class T>
int32_t WriteSlot(const T& element, ARRAY_t* array) {
  if (array->count < array->capacity && array->elementSize == static_cast<int32_t>(sizeof(T))) {
    static_cast<T*>(array->data)[array->count++] = element;
    array->highWater = std::max(array->highWater, array->count);
    return 0;
  }
  ERR_PASS(ArrayAppend(&element, array));
  return 0;
}

// Degenerate segments the crossing collector passes over: lines shorter
// than 1e-14 (squared below 1e-28), arcs and circles shorter than 1e-14,
// point segments.
bool CollectorSkips(const TRACESEG_t& seg, double length) {
  if (seg.kind == TRACESEG_LINE) {
    double squared = 0.0;
    (void)TraceSegLengthSquared(&seg, &squared);  // a line: only another kind or a null output fails
    return squared < 1e-28;
  }
  return !IsCurved(seg) || length < EPS_ZERO;
}

// Fills *entry, every field, for the segment; written where it is kept, as
// tables take thousands of entries, and inlined into the walks that make
// one entry at a time (BM_TraceFacingPasses, bench/tracefacing_bench.cpp).
[[gnu::always_inline]] inline void MakeEntryAt(const TRACESEG_t& seg, SegEntry* entry) {
  entry->seg = seg;
  if (seg.kind == TRACESEG_LINE) {
    // TraceSegBox, TraceSegLength and CollectorSkips of a line in one go:
    // the box CvBoxFromTwoPoints makes, the square root of the same squared
    // length (tables of long loops are made for every pattern,
    // BM_VCutLinePasses).
    const POINT3_t start = At(seg.vtx0), end = At(seg.vtx1);
    entry->box = BOX_t{std::min(start.x, end.x), std::min(start.y, end.y), std::min(start.z, end.z),
                       std::max(start.x, end.x), std::max(start.y, end.y), std::max(start.z, end.z)};
    const POINT3_t d = MathSub(end, start);
    const double squared = MathDot(d, d);
    entry->length = std::sqrt(squared);
    entry->degenerate = squared < 1e-28;
    return;
  }
  BoxInitEmpty(&entry->box);
  (void)TraceSegBox(&seg, &entry->box);  // a failing arc box stays empty and meets nothing
  entry->length = 0.0;
  TraceSegLength(&seg, &entry->length);
  entry->degenerate = CollectorSkips(seg, entry->length);
}

SegEntry MakeEntry(const TRACESEG_t& seg) {
  SegEntry entry{};
  MakeEntryAt(seg, &entry);
  return entry;
}

// The table of the trace; its entries go into spare (taken over, emptied)
// when that is given and holds enough of them: the buffers of long traces
// are then not handed back to the system and faulted in again table after
// table.
SegTable SegTableBuild(const TRACE_t* trace, ARRAY_t* spare = nullptr) {
  SegTable table{trace, nullptr};
  // Each segment starts at a vertex of its own, so a slot per vertex is room
  // enough: counting the segments first walked every long loop twice
  // (BM_VCutLinePasses, bench/vcut_bench.cpp).
  const int32_t room = RingCount(trace);
  if (spare != nullptr && (room < 1 || spare->capacity < room)) {
    ArrayFree(spare);
    spare = nullptr;
  }
  if (spare != nullptr) {
    spare->count = 0;
    table.entries = spare;
  } else if (room < 1 ||
             // Every slot read is written by the walk below: no need to zero them.
             ArrayCreateUninit(static_cast<int32_t>(sizeof(SegEntry)), room, room, &table.entries) < 0) {
    table.entries = nullptr;
    return table;
  }
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  ARRAY_t* entries = table.entries;
  SegEntry* slots = static_cast<SegEntry*>(entries->data);
  // Each entry is made in its slot: there is one for every vertex.
  while (entries->count < entries->capacity && TraceNextSegmentLinesInPlace(trace, &cursor, &seg)) {
    MakeEntryAt(seg, &slots[entries->count++]);
  }
  entries->highWater = std::max(entries->highWater, entries->count);
  if (table.entries->count == 0) {  // no segment: no table
    ArrayFree(table.entries);
    table.entries = nullptr;
  }
  return table;
}

void SegTableFree(SegTable* table) {
  ArrayFree(table->entries);
  table->entries = nullptr;
}

// Calls visit(entry) for every segment from index firstIndex on, in order; a
// non-zero result of visit (1 stop, negative failure) ends the walk and is
// returned.
template <class Visit>
int32_t ForEachEntry(const SegTable& table, Visit visit, int32_t firstIndex = 0) {
  if (table.entries != nullptr) {
    const SegEntry* entries = static_cast<const SegEntry*>(table.entries->data);
    for (int32_t i = firstIndex < 0 ? 0 : firstIndex; i < table.entries->count; ++i) {
      const int32_t result = visit(entries[i]);
      if (result != 0) return result;
    }
    return 0;
  }
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(table.trace, &cursor, &seg)) {
    if (seg.index < firstIndex) continue;
    const int32_t result = visit(MakeEntry(seg));
    if (result != 0) return result;
  }
  return 0;
}

bool BoxesMeetXY(const BOX_t& a, const BOX_t& b) {
  return !(a.minX > b.maxX + EPS_LENGTH_POINT || b.minX - EPS_LENGTH_POINT > a.maxX ||
           a.minY > b.maxY + EPS_LENGTH_POINT || b.minY - EPS_LENGTH_POINT > a.maxY);
}

// ---- Runs of a table ---------------------------------------------------------
// A held table keeps one box for each run of kRunLength entries: the box of
// the run's entries the collector visits, so that a walk against a far box
// passes over whole runs of a long loop (the loops of a region meet their
// neighbours along a few runs). A box that does not meet the run's box
// meets none of those entries' boxes.

constexpr int32_t kRunLength = 16;

// The run boxes of the table over the entries keep(entry) lets through,
// empty without a table. An entry's box with a NaN meets every box; its
// run's box is the whole plane, which does too.
template <class Keep>
std::vector<BOX_t> RunBoxesOfKept(const SegTable& table, Keep keep) {
  std::vector<BOX_t> runs;
  if (table.entries == nullptr) return runs;
  const SegEntry* entries = static_cast<const SegEntry*>(table.entries->data);
  const int32_t count = table.entries->count;
  runs.resize(static_cast<size_t>((count + kRunLength - 1) / kRunLength));
  for (size_t r = 0; r < runs.size(); ++r) {
    BOX_t& run = runs[r];
    BoxInitEmpty(&run);
    const int32_t first = static_cast<int32_t>(r) * kRunLength;
    for (int32_t i = first; i < std::min(count, first + kRunLength); ++i) {
      const BOX_t& box = entries[i].box;
      if (!keep(entries[i])) continue;
      if (std::isnan(box.minX) || std::isnan(box.minY) || std::isnan(box.maxX) || std::isnan(box.maxY)) {
        run.minX = run.minY = -HUGE_VAL;
        run.maxX = run.maxY = HUGE_VAL;
        break;
      }
      run.minX = std::min(run.minX, box.minX);
      run.minY = std::min(run.minY, box.minY);
      run.maxX = std::max(run.maxX, box.maxX);
      run.maxY = std::max(run.maxY, box.maxY);
    }
  }
  return runs;
}

// The run boxes of the entries the collector visits.
std::vector<BOX_t> RunBoxesOf(const SegTable& table) {
  return RunBoxesOfKept(table, [](const SegEntry& entry) { return !entry.degenerate; });
}

// ForEachEntry for a visit that passes over (returns 0 for) every entry
// whose box does not meet box, given the table's run boxes (null: none, every
// entry is visited).
template <class Visit>
int32_t ForEachEntryNear(const SegTable& table, const BOX_t* runs, const BOX_t& box, Visit visit) {
  if (runs == nullptr || table.entries == nullptr) return ForEachEntry(table, visit);
  const SegEntry* entries = static_cast<const SegEntry*>(table.entries->data);
  const int32_t count = table.entries->count;
  for (int32_t first = 0; first < count; first += kRunLength) {
    if (!BoxesMeetXY(runs[first / kRunLength], box)) continue;
    for (int32_t i = first; i < std::min(count, first + kRunLength); ++i) {
      const int32_t result = visit(entries[i]);
      if (result != 0) return result;
    }
  }
  return 0;
}

// Calls visit(entry) for the entries from index firstIndex on, in order, of
// the runs whose boxes (runs, of the entries a visit does not pass over)
// meet query: box first, as the visit tests an entry's, so a run that holds
// an entry meeting query meets it too. A non-zero result ends the walk.
template <class Visit>
int32_t ForEachEntryOfRunsNear(const SegTable& table, const BOX_t* runs, const BOX_t& query, int32_t firstIndex,
                               Visit visit) {
  const SegEntry* entries = static_cast<const SegEntry*>(table.entries->data);
  const int32_t count = table.entries->count;
  const int32_t first = std::max(firstIndex, 0);
  for (int32_t run = first / kRunLength; run * kRunLength < count; ++run) {
    if (!BoxesMeetXY(query, runs[run])) continue;
    const int32_t end = std::min(count, (run + 1) * kRunLength);
    for (int32_t i = std::max(first, run * kRunLength); i < end; ++i) {
      const int32_t result = visit(entries[i]);
      if (result != 0) return result;
    }
  }
  return 0;
}

// ---- Grid of segment paths ---------------------------------------------------
// On long traces the pair walks would try every segment against every other.
// A uniform grid over one table's segments hands a query segment the entries
// that may come near it, in increasing index, so a walk through the grid
// makes the visits of the plain loop in the same order, less pairs that lie
// too far apart for any crossing to be accepted. A line is filed in the
// cells along its path (long thin shapes give long segments whose boxes
// cover much of the grid), anything else in the cells of its box. Small
// tables, boxes that are not finite or lie far out, and a failed allocation
// keep the plain loop.

constexpr int32_t kGridLeastEntries = 64;
constexpr int32_t kGridLeastQueries = 16;
constexpr int32_t kGridWideCells = 16;       // boxes over more cells are tried by every query
constexpr int32_t kGridPathPieces = 4096;    // lines in more pieces are tried by every query
constexpr int32_t kGridPiecesPerEntry = 64;  // cells are widened until paths take no more pieces
constexpr double kGridFar = 1e12;            // coordinates beyond this keep the plain loop
// A path is thickened by this share of the largest coordinate plus four box
// margins and twice the acceptance window along its length: a crossing is
// accepted only within the windows of both segments, so segments farther
// apart than their two thickenings never give one. The exact test follows.
constexpr double kGridReachShare = 1e-12;

struct BoxGrid {
  const SegEntry* entries;
  int32_t count;
  double originX, originY, inverseWidth, inverseHeight, scale;
  int32_t columns, rows;
  int32_t* cellStart;  // columns * rows + 1 offsets into cellItems
  int32_t* cellItems;
  int32_t* wide;  // entries over many cells, in increasing index
  int32_t wideCount;
  int32_t* stamp;  // per entry: the last query that found it
  int32_t* found;
  int32_t query;
};

// The box lies at usable coordinates: finite, not empty, not far out.
bool GridUsable(const BOX_t& box) {
  return box.minX <= box.maxX && box.minY <= box.maxY && std::fabs(box.minX) <= kGridFar &&
         std::fabs(box.maxX) <= kGridFar && std::fabs(box.minY) <= kGridFar && std::fabs(box.maxY) <= kGridFar;
}

// The box BoxInitEmpty leaves: meets no usable box.
bool GridEmpty(const BOX_t& box) { return box.minX == DBL_MAX && box.maxX == -DBL_MAX; }

double GridLargest(const BOX_t& box) {
  return std::max({std::fabs(box.minX), std::fabs(box.maxX), std::fabs(box.minY), std::fabs(box.maxY)});
}

// Monotone in v, so overlapping ranges give overlapping cell ranges.
int32_t GridCellOf(double v, double origin, double inverseCell, int32_t cells) {
  const double at = std::floor((v - origin) * inverseCell);
  if (!(at > 0.0)) return 0;
  if (at >= cells - 1) return cells - 1;
  return static_cast<int32_t>(at);
}

struct CellRange {
  int32_t column0, column1, row0, row1;
  int64_t Cells() const { return int64_t{column1 - column0 + 1} * (row1 - row0 + 1); }
  bool Holds(int32_t column, int32_t row) const {
    return column >= column0 && column <= column1 && row >= row0 && row <= row1;
  }
};

CellRange GridRange(const BoxGrid& grid, double minX, double minY, double maxX, double maxY) {
  return {GridCellOf(minX, grid.originX, grid.inverseWidth, grid.columns),
          GridCellOf(maxX, grid.originX, grid.inverseWidth, grid.columns),
          GridCellOf(minY, grid.originY, grid.inverseHeight, grid.rows),
          GridCellOf(maxY, grid.originY, grid.inverseHeight, grid.rows)};
}

double GridReach(const BoxGrid& grid, const SegEntry& entry) {
  return 4.0 * EPS_LENGTH_POINT + kGridReachShare * std::max(grid.scale, GridLargest(entry.box)) +
         2.0 * EPS_PARAM_ACCEPT * entry.length;
}

// The pieces a line is cut into: each about a cell long, so that its box
// lies over a few cells; 0 for anything that is no line or has no length.
int64_t GridPathPieces(const BoxGrid& grid, const SegEntry& entry) {
  if (entry.seg.kind != TRACESEG_LINE || !(entry.length > 0.0)) return 0;
  const POINT3_t a = At(entry.seg.vtx0), b = At(entry.seg.vtx1);
  const double cells = std::max(std::fabs(b.x - a.x) * grid.inverseWidth, std::fabs(b.y - a.y) * grid.inverseHeight);
  return cells < double(kGridPathPieces) ? static_cast<int64_t>(std::ceil(cells)) + 1 : int64_t{kGridPathPieces} + 1;
}

// visit(column, row) for every cell the entry is filed in (or a query
// looks at): along the pieces of a line, over the box of anything else,
// thickened by reach; each cell once, or at most twice for a line. False
// when the entry lies over too many cells: it is tried by every query.
template <class Visit>
bool ForEachPathCell(const BoxGrid& grid, const SegEntry& entry, double reach, Visit visit) {
  const int64_t pieces = GridPathPieces(grid, entry);
  if (pieces > kGridPathPieces) return false;
  if (pieces == 0) {
    const BOX_t& box = entry.box;
    const CellRange range = GridRange(grid, box.minX - reach, box.minY - reach, box.maxX + reach, box.maxY + reach);
    if (range.Cells() > kGridWideCells) return false;
    for (int32_t row = range.row0; row <= range.row1; ++row) {
      for (int32_t column = range.column0; column <= range.column1; ++column) visit(column, row);
    }
    return true;
  }
  const POINT3_t a = At(entry.seg.vtx0), b = At(entry.seg.vtx1);
  CellRange previous{1, 0, 1, 0};  // holds no cell
  for (int64_t i = 0; i < pieces; ++i) {
    // Consecutive pieces share their end points exactly.
    const double f0 = double(i) / double(pieces), f1 = double(i + 1) / double(pieces);
    const double x0 = a.x + f0 * (b.x - a.x), y0 = a.y + f0 * (b.y - a.y);
    const double x1 = a.x + f1 * (b.x - a.x), y1 = a.y + f1 * (b.y - a.y);
    const CellRange range = GridRange(grid, std::min(x0, x1) - reach, std::min(y0, y1) - reach,
                                      std::max(x0, x1) + reach, std::max(y0, y1) + reach);
    for (int32_t row = range.row0; row <= range.row1; ++row) {
      for (int32_t column = range.column0; column <= range.column1; ++column) {
        if (!previous.Holds(column, row)) visit(column, row);
      }
    }
    previous = range;
  }
  return true;
}

void BoxGridFree(BoxGrid* grid) {
  for (int32_t** block : {&grid->cellStart, &grid->cellItems, &grid->wide, &grid->stamp, &grid->found}) {
    AllocFree(*block);
    *block = nullptr;
  }
}

int32_t* GridInts(int64_t count) {
  return static_cast<int32_t*>(AllocBytes(sizeof(int32_t) * (count > 0 ? count : 1)));
}

// Whether the walk from entry i on passes over the run that starts there:
// keepRun(run) false means keep lets no entry of the run through.
template <class KeepRun>
bool PassOverRun(int32_t i, KeepRun keepRun) {
  return i % kRunLength == 0 && !keepRun(i / kRunLength);
}

// The cells the counting pass of a grid's build filed each entry in, kept
// so that the fill need not trace every path again: entries holds, in filing
// order, each entry's index and its number of cells (-1: a wide entry),
// cells their cell indices one entry after the other. held is false when
// memory ran short or the cells outnumber int32_t: the fill traces again.
struct GridNotes {
  bool held = true;
  std::vector<int32_t> entries;
  std::vector<int32_t> cells;
  // Per table entry (GridNotesIndex): where its cells start in cells, -1
  // when none are noted, and how many there are.
  std::vector<int32_t> firstCell, cellCount;
};

void GridNoteEntry(GridNotes* notes, int32_t i, int64_t filed, bool local) {
  if (!notes->held) return;
  try {
    notes->entries.push_back(i);
    notes->entries.push_back(local ? static_cast<int32_t>(filed) : -1);
  } catch (const std::bad_alloc&) {
    notes->held = false;
  }
}

void GridNoteCell(GridNotes* notes, int64_t at) {
  if (!notes->held) return;
  try {
    notes->cells.push_back(static_cast<int32_t>(at));
  } catch (const std::bad_alloc&) {
    notes->held = false;
  }
}

// The fill of BoxGridBuild from the noted cells: the same entries in the
// same cells and order as tracing the paths again.
void GridFillNoted(const GridNotes& notes, BoxGrid* grid) {
  size_t cell = 0;
  for (size_t k = 0; k < notes.entries.size(); k += 2) {
    const int32_t i = notes.entries[k], filed = notes.entries[k + 1];
    if (filed < 0) {
      grid->wide[grid->wideCount++] = i;
      continue;
    }
    for (int32_t n = 0; n < filed; ++n) grid->cellItems[grid->cellStart[notes.cells[cell++]]++] = i;
  }
}

// Indexes the notes by entry (firstCell), for queries of the table's own
// entries; the notes are dropped (held false) without memory for it.
void GridNotesIndex(int32_t count, GridNotes* notes) {
  if (!notes->held) return;
  try {
    notes->firstCell.assign(static_cast<size_t>(count), -1);
    notes->cellCount.assign(static_cast<size_t>(count), 0);
  } catch (const std::bad_alloc&) {
    notes->held = false;
    return;
  }
  int32_t cell = 0;
  for (size_t k = 0; k < notes->entries.size(); k += 2) {
    const int32_t i = notes->entries[k], filed = notes->entries[k + 1];
    if (filed < 0) continue;
    notes->firstCell[static_cast<size_t>(i)] = cell;
    notes->cellCount[static_cast<size_t>(i)] = filed;
    cell += filed;
  }
}

// Places the entries of the table that keep(entry) lets through and whose
// boxes are not empty; runs keepRun(run) rejects are passed over without
// asking keep. False, with nothing held, when the plain loop must do. The
// cells each entry was filed in are left in notes when it is held.
template <class Keep, class KeepRun>
bool BoxGridBuild(const SegTable& table, Keep keep, KeepRun keepRun, BoxGrid* grid, GridNotes* notes) {
  *grid = BoxGrid{};
  if (table.entries == nullptr || table.entries->count < kGridLeastEntries) return false;
  grid->entries = static_cast<const SegEntry*>(table.entries->data);
  grid->count = table.entries->count;
  double minX = DBL_MAX, minY = DBL_MAX, maxX = -DBL_MAX, maxY = -DBL_MAX, sumWidth = 0.0, sumHeight = 0.0;
  double lineLength = 0.0;
  int32_t kept = 0;
  for (int32_t i = 0; i < grid->count; ++i) {
    if (PassOverRun(i, keepRun)) {
      i += kRunLength - 1;
      continue;
    }
    const SegEntry& entry = grid->entries[i];
    if (!keep(entry) || GridEmpty(entry.box)) continue;
    if (!GridUsable(entry.box)) return false;
    minX = std::min(minX, entry.box.minX);
    minY = std::min(minY, entry.box.minY);
    maxX = std::max(maxX, entry.box.maxX);
    maxY = std::max(maxY, entry.box.maxY);
    if (entry.seg.kind == TRACESEG_LINE) {
      // A line is filed along its path, which has no width of its own.
      lineLength += std::max(entry.box.maxX - entry.box.minX, entry.box.maxY - entry.box.minY);
    } else {
      sumWidth += entry.box.maxX - entry.box.minX;
      sumHeight += entry.box.maxY - entry.box.minY;
    }
    ++kept;
  }
  if (kept == 0) return false;
  // Cells of about the mean box across, but long enough that the lines
  // take at most kGridPiecesPerEntry pieces an entry, grown until there are
  // at most about four cells an entry.
  const double width = maxX - minX, height = maxY - minY;
  const double leastCell = std::max(lineLength / (double(kGridPiecesPerEntry) * kept), 1e-9);
  double cellWidth = std::max({sumWidth / kept, width / kept, leastCell});
  double cellHeight = std::max({sumHeight / kept, height / kept, leastCell});
  while ((width / cellWidth + 1.0) * (height / cellHeight + 1.0) > 4.0 * kept) {
    cellWidth *= 1.5;
    cellHeight *= 1.5;
  }
  grid->originX = minX;
  grid->originY = minY;
  grid->inverseWidth = 1.0 / cellWidth;
  grid->inverseHeight = 1.0 / cellHeight;
  grid->scale = std::max({std::fabs(minX), std::fabs(maxX), std::fabs(minY), std::fabs(maxY)});
  grid->columns = static_cast<int32_t>(std::min(width * grid->inverseWidth, double(kept))) + 1;
  grid->rows = static_cast<int32_t>(std::min(height * grid->inverseHeight, double(kept))) + 1;
  const int64_t cells = int64_t{grid->columns} * grid->rows;
  grid->cellStart = static_cast<int32_t*>(AllocZeroed(static_cast<size_t>(cells + 1), sizeof(int32_t)));
  grid->stamp = GridInts(grid->count);
  grid->found = GridInts(grid->count);
  if (!grid->cellStart || !grid->stamp || !grid->found) {
    BoxGridFree(grid);
    return false;
  }
  // Count, then fill: the entries of a cell lie in increasing index.
  int64_t placed = 0;
  notes->held = notes->held && cells <= INT32_MAX;
  for (int32_t pass = 0; pass < 2; ++pass) {
    if (pass == 1 && notes->held) {
      GridFillNoted(*notes, grid);
      break;
    }
    for (int32_t i = 0; i < grid->count; ++i) {
      if (PassOverRun(i, keepRun)) {
        i += kRunLength - 1;
        continue;
      }
      const SegEntry& entry = grid->entries[i];
      if (!keep(entry) || GridEmpty(entry.box)) continue;
      int64_t filed = 0;
      const bool local = ForEachPathCell(*grid, entry, GridReach(*grid, entry), [&](int32_t column, int32_t row) {
        const int64_t at = int64_t{row} * grid->columns + column;
        if (pass == 0) {
          ++grid->cellStart[at + 1];
          GridNoteCell(notes, at);
        } else {
          grid->cellItems[grid->cellStart[at]++] = i;
        }
        ++filed;
      });
      if (!local) {
        if (pass == 1) grid->wide[grid->wideCount] = i;
        ++grid->wideCount;
      }
      if (pass == 0) GridNoteEntry(notes, i, filed, local);
      placed += filed;
    }
    if (pass == 1) break;
    if (placed > INT32_MAX) {
      BoxGridFree(grid);
      return false;
    }
    for (int64_t at = 0; at < cells; ++at) grid->cellStart[at + 1] += grid->cellStart[at];
    grid->cellItems = GridInts(placed);
    grid->wide = GridInts(grid->wideCount);
    if (!grid->cellItems || !grid->wide) {
      BoxGridFree(grid);
      return false;
    }
    grid->wideCount = 0;
  }
  // The fill moved every start to the next cell's: move them back.
  for (int64_t at = cells; at > 0; --at) grid->cellStart[at] = grid->cellStart[at - 1];
  grid->cellStart[0] = 0;
  for (int32_t i = 0; i < grid->count; ++i) grid->stamp[i] = -1;
  return true;
}

template <class Keep, class KeepRun>
bool BoxGridBuild(const SegTable& table, Keep keep, KeepRun keepRun, BoxGrid* grid) {
  GridNotes notes;
  return BoxGridBuild(table, keep, keepRun, grid, &notes);
}

template <class Keep>
bool BoxGridBuild(const SegTable& table, Keep keep, BoxGrid* grid) {
  return BoxGridBuild(
      table, keep, [](int32_t) { return true; }, grid);
}

// The entries one query of a grid finds: each once, from index first on.
struct GridFinds {
  BoxGrid* grid;
  int32_t first, query, found;
  GridFinds(BoxGrid* g, int32_t firstIndex) : grid(g), first(std::max(firstIndex, 0)), query(g->query++), found(0) {}
  void Take(int32_t i) {
    if (i < first || grid->stamp[i] == query) return;
    grid->stamp[i] = query;
    grid->found[found++] = i;
  }
  void TakeCell(int64_t at) {
    for (int32_t k = grid->cellStart[at]; k < grid->cellStart[at + 1]; ++k) Take(grid->cellItems[k]);
  }
  // Takes the wide entries too, then calls visitEntry for the found entries
  // in increasing index; a non-zero result ends the walk and is returned.
  template <class Visit>
  int32_t VisitAll(Visit visitEntry) {
    for (int32_t k = 0; k < grid->wideCount; ++k) Take(grid->wide[k]);
    std::sort(grid->found, grid->found + found);
    for (int32_t k = 0; k < found; ++k) {
      const int32_t result = visitEntry(grid->entries[grid->found[k]]);
      if (result != 0) return result;
    }
    return 0;
  }
};

// Calls visitEntry(entry) for the entries from index firstIndex on, in order,
// that may come near the query: every entry within reach of it, and some
// more. A non-zero result of visitEntry ends the walk and is returned.
template <class Visit>
int32_t BoxGridForEachNear(BoxGrid* grid, const SegEntry& near, int32_t firstIndex, Visit visitEntry) {
  const int32_t first = std::max(firstIndex, 0);
  auto plainLoop = [&]() -> int32_t {
    for (int32_t i = first; i < grid->count; ++i) {
      const int32_t result = visitEntry(grid->entries[i]);
      if (result != 0) return result;
    }
    return 0;
  };
  // A query at no usable place, or over many cells: the plain loop.
  if (!GridUsable(near.box)) return plainLoop();
  const double reach = GridReach(*grid, near);
  const int64_t pieces = GridPathPieces(*grid, near);
  const bool alongPath = pieces > 0 && pieces <= kGridPathPieces;
  // A query along a path needs no box range.
  const CellRange box = alongPath ? CellRange{1, 0, 1, 0}
                                  : GridRange(*grid, near.box.minX - reach, near.box.minY - reach,
                                              near.box.maxX + reach, near.box.maxY + reach);
  if (!alongPath && box.Cells() > grid->count / 4 + kGridWideCells) return plainLoop();
  GridFinds finds(grid, first);
  auto takeCell = [&](int32_t column, int32_t row) { finds.TakeCell(int64_t{row} * grid->columns + column); };
  if (alongPath) {
    ForEachPathCell(*grid, near, reach, takeCell);
  } else {
    for (int32_t row = box.row0; row <= box.row1; ++row) {
      for (int32_t column = box.column0; column <= box.column1; ++column) takeCell(column, row);
    }
  }
  return finds.VisitAll(visitEntry);
}

// BoxGridForEachNear for the grid's own entry index, from the cells the
// build filed it in: a query of a filed entry looks at the very cells it was
// filed in (same reach, same pieces or box), so the visits are the same.
// Entries not filed in cells, or notes not held, take the query.
template <class Visit>
int32_t BoxGridForEachNearNoted(BoxGrid* grid, const GridNotes& notes, int32_t index, int32_t firstIndex,
                                Visit visitEntry) {
  const SegEntry& near = grid->entries[index];
  const int32_t from = notes.held ? notes.firstCell[static_cast<size_t>(index)] : -1;
  if (from < 0 || !GridUsable(near.box)) return BoxGridForEachNear(grid, near, firstIndex, visitEntry);
  GridFinds finds(grid, firstIndex);
  const int32_t* cells = notes.cells.data() + from;
  for (int32_t n = 0; n < notes.cellCount[static_cast<size_t>(index)]; ++n) finds.TakeCell(cells[n]);
  return finds.VisitAll(visitEntry);
}

// ---- Crossings of two segments ---------------------------------------------

struct Pair {
  POINT3_t point;
  double tA;
  double tB;
};

struct Pairs {
  Pair slot[2];
  int32_t found;  // points found (before the windows)
};

// Ends of arcs of one circle that lie on both segments: the ends of their
// common part (a full circle has no end of its own).
int32_t CommonPartEnds(const TRACESEG_t& a, const TRACESEG_t& b, Pairs* pairs) {
  pairs->found = 0;
  POINT3_t candidates[4];
  int32_t candidateCount = 0;
  for (const TRACESEG_t* seg : {&b, &a}) {
    if (seg->kind != TRACESEG_ARC) continue;
    candidates[candidateCount++] = At(seg->vtx0);
    candidates[candidateCount++] = At(seg->vtx2);
  }
  for (int32_t i = 0; i < candidateCount && pairs->found < 2; ++i) {
    const POINT3_t& point = candidates[i];
    if (pairs->found == 1 && Vec3DistanceXY(point, pairs->slot[0].point) <= EPS_ZERO) continue;
    double tA = 0.0, tB = 0.0;
    ERR_PASS(TraceSegParamOfPoint(&a, &point, &tA));
    ERR_PASS(TraceSegParamOfPoint(&b, &point, &tB));
    if (Counts(tA) && Counts(tB)) pairs->slot[pairs->found++] = {point, tA, tB};
  }
  return 0;
}

int32_t CurveCurve(const TRACESEG_t& a, const TRACESEG_t& b, Pairs* pairs) {
  const POINT3_t a0 = At(a.vtx0), a1 = At(a.vtx1), a2 = At(a.vtx2);
  const POINT3_t b0 = At(b.vtx0), b1 = At(b.vtx1), b2 = At(b.vtx2);
  Pair& p = pairs->slot[0];
  Pair& q = pairs->slot[1];
  ERR_PASS(CvxIntersectCirclesThreePoints(&a0, &a1, &a2, &b0, &b1, &b2, &p.point, &p.tA, &p.tB, &q.point, &q.tA, &q.tB,
                                          &pairs->found));
  // The full circles coincide: their routine has no common part to offer.
  if (pairs->found == 3) ERR_PASS(CommonPartEnds(a, b, pairs));
  return 0;
}

int32_t LineCurve(const TRACESEG_t& line, const TRACESEG_t& curve, bool curveIsA, Pairs* pairs) {
  const POINT3_t l0 = At(line.vtx0), l1 = At(line.vtx1);
  const POINT3_t c0 = At(curve.vtx0), c1 = At(curve.vtx1), c2 = At(curve.vtx2);
  double lineT[2] = {-1.0, -1.0}, curveT[2] = {-1.0, -1.0};
  ERR_PASS(CvxIntersectLineCircleThreePoints(&l0, &l1, &c0, &c1, &c2, &pairs->slot[0].point, &lineT[0], &curveT[0],
                                             &pairs->slot[1].point, &lineT[1], &curveT[1], &pairs->found));
  for (int32_t i = 0; i < 2; ++i) {
    pairs->slot[i].tA = curveIsA ? curveT[i] : lineT[i];
    pairs->slot[i].tB = curveIsA ? lineT[i] : curveT[i];
  }
  return 0;
}

int32_t LineLine(const TRACESEG_t& a, const TRACESEG_t& b, Pairs* pairs) {
  const POINT3_t a0 = At(a.vtx0), a1 = At(a.vtx1), b0 = At(b.vtx0), b1 = At(b.vtx1);
  Pair& p = pairs->slot[0];
  Pair& q = pairs->slot[1];
  int32_t status = 0;
  ERR_PASS(CvxIntersectSegments(&a0, &a1, &b0, &b1, &p.point, &p.tA, &p.tB, &q.point, &q.tA, &q.tB, &status));
  if (status == CVX_MEET) {
    pairs->found = 1;
  } else if (status == CVX_OVERLAP) {
    pairs->found = 2;
  }
  return 0;
}

int32_t FindPairs(const TRACESEG_t& a, const TRACESEG_t& b, Pairs* pairs) {
  const bool curvedA = IsCurved(a), curvedB = IsCurved(b);
  if (curvedA && curvedB) {
    ERR_PASS(CurveCurve(a, b, pairs));
  } else if (curvedA) {
    ERR_PASS(LineCurve(b, a, true, pairs));
  } else if (curvedB) {
    ERR_PASS(LineCurve(a, b, false, pairs));
  } else if (a.kind == TRACESEG_LINE && b.kind == TRACESEG_LINE) {
    ERR_PASS(LineLine(a, b, pairs));
  }
  return 0;
}

// Arc and circle parameters measured on the segment itself: along its
// travel from its start vertex (the routines measure circles from where
// their records start, which for a clockwise circle is its third vertex).
int32_t ReparameteriseOnCurves(const TRACESEG_t& a, const TRACESEG_t& b, Pairs* pairs) {
  const int32_t points = pairs->found < 2 ? pairs->found : 2;
  for (int32_t i = 0; i < points; ++i) {
    Pair& pair = pairs->slot[i];
    if (IsCurved(a)) ERR_PASS(TraceSegParamOfPoint(&a, &pair.point, &pair.tA));
    if (IsCurved(b)) ERR_PASS(TraceSegParamOfPoint(&b, &pair.point, &pair.tB));
  }
  return 0;
}

// ---- Records ---------------------------------------------------------------

TRACEHIT_t MakeHit(TRACE_t* trace, RINGNODE_t* node, const POINT3_t& point, double z, double t, int32_t key) {
  return {trace, node, point.x, point.y, z, t, key};
}

// The end rule: a hit at the end of its segment is the start of the next.
TRACEHIT_t SegmentHit(const POINT3_t& point, TRACE_t* trace, const TRACESEG_t& seg, RINGNODE_t* cursor, double t) {
  const double z = TraceSegZAt(&seg, t);
  if (std::fabs(t - 1.0) <= EPS_ZERO) return MakeHit(trace, cursor, point, z, 0.0, seg.index + 1);
  return MakeHit(trace, seg.startNode, point, z, t, seg.index);
}

int32_t AppendRecord(const TRACEHIT_t& hitA, const TRACEHIT_t& hitB, ARRAY_t* array) {
  TRACECROSS_t record{};
  record.kind = 1;
  record.hitA = hitA;
  record.hitB = hitB;
  ERR_PASS(WriteSlot(record, array));
  return 0;
}

TRACECROSS_t* Records(ARRAY_t* array) { return static_cast<TRACECROSS_t*>(array->data); }

// ---- Pair walks --------------------------------------------------------------

// The XY box of the entries keep(entry) lets through, empty boxes left out
// (empty for none): every such entry's box lies in it.
template <class Keep>
BOX_t KeptBox(const SegTable& table, Keep keep) {
  BOX_t box{};
  BoxInitEmpty(&box);
  ForEachEntry(table, [&](const SegEntry& entry) -> int32_t {
    if (!keep(entry) || entry.box.minX > entry.box.maxX) return 0;
    box.minX = std::min(box.minX, entry.box.minX);
    box.minY = std::min(box.minY, entry.box.minY);
    box.maxX = std::max(box.maxX, entry.box.maxX);
    box.maxY = std::max(box.maxY, entry.box.maxY);
    return 0;
  });
  return box;
}

// Calls visit(entryA, entryB) for every pair of segments whose XY boxes meet
// and that skip(entry) lets through, through b's grid when given (null: the
// plain loop); visit's non-zero result ends the walk. boxB, when given, holds
// the boxes of b's entries that skip lets through: an entry of a that does
// not meet it meets none of them and is passed over without a walk of b.
// The walk of ForEachNearPairIn with walkB(entryA, visitB) calling visitB
// for every entry of b whose box may meet entryA's, and others, in
// increasing index. runsA, when given with boxB, are a's run boxes.
template <class Skip, class Visit, class WalkB>
int32_t ForEachNearPairWalk(const SegTable& a, const BOX_t* boxB, Skip skip, Visit visit, const BOX_t* runsA,
                            WalkB walkB) {
  auto visitA = [&](const SegEntry& entryA) -> int32_t {
    if (skip(entryA) || (boxB != nullptr && !BoxesMeetXY(entryA.box, *boxB))) return 0;
    auto visitB = [&](const SegEntry& entryB) -> int32_t {
      if (skip(entryB) || !BoxesMeetXY(entryA.box, entryB.box)) return 0;
      return visit(entryA, entryB);
    };
    return walkB(entryA, visitB);
  };
  return boxB != nullptr ? ForEachEntryNear(a, runsA, *boxB, visitA) : ForEachEntry(a, visitA);
}

// runsA, when given with boxB, are a's run boxes (RunBoxesOf).
template <class Skip, class Visit>
int32_t ForEachNearPairIn(const SegTable& a, const SegTable& b, BoxGrid* gridB, const BOX_t* boxB, Skip skip,
                          Visit visit, const BOX_t* runsA = nullptr) {
  return ForEachNearPairWalk(a, boxB, skip, visit, runsA, [&](const SegEntry& entryA, auto& visitB) -> int32_t {
    return gridB != nullptr ? BoxGridForEachNear(gridB, entryA, 0, visitB) : ForEachEntry(b, visitB);
  });
}

// At most this many runs of b near a's box are tried by every query instead
// of filing their entries in a grid.
constexpr int32_t kRunWalkMost = 32;

// ForEachNearPairIn through the runs of b whose boxes meet boxA, the box of
// every entry of a the walk queries with an ordered box: a query tries those
// runs' boxes, then the entries of the runs its box meets (a query box with a
// NaN, or inverted, tries every entry). Two loops that overlap a little meet
// along a few runs (tahoffset_bench, 1,000 islands: a grid built for each
// pair cost more than all its queries). False, with nothing visited, when
// more than kRunWalkMost runs meet boxA.
template <class Skip, class Visit>
bool ForEachNearPairOfRuns(const SegTable& a, const SegTable& b, const BOX_t& boxA, const BOX_t& boxB, Skip skip,
                           Visit visit, const BOX_t* runsA, const BOX_t* runsB, int32_t* result) {
  if (runsB == nullptr || b.entries == nullptr) return false;
  int32_t near[kRunWalkMost];
  int32_t nearCount = 0;
  const int32_t count = b.entries->count;
  for (int32_t run = 0; run * kRunLength < count; ++run) {
    if (!BoxesMeetXY(boxA, runsB[run])) continue;
    if (nearCount == kRunWalkMost) return false;
    near[nearCount++] = run;
  }
  const SegEntry* entries = static_cast<const SegEntry*>(b.entries->data);
  *result = ForEachNearPairWalk(a, &boxB, skip, visit, runsA, [&](const SegEntry& entryA, auto& visitB) -> int32_t {
    const BOX_t& query = entryA.box;
    if (!(query.minX <= query.maxX && query.minY <= query.maxY)) return ForEachEntry(b, visitB);
    for (int32_t k = 0; k < nearCount; ++k) {
      if (!BoxesMeetXY(query, runsB[near[k]])) continue;
      const int32_t first = near[k] * kRunLength;
      for (int32_t i = first; i < std::min(count, first + kRunLength); ++i) {
        const int32_t found = visitB(entries[i]);
        if (found != 0) return found;
      }
    }
    return 0;
  });
  return true;
}

// A few queries are answered faster by the plain loop than through a grid.
bool GridQueried(const SegTable& a) { return a.entries != nullptr && a.entries->count >= kGridLeastQueries; }

// ForEachNearPair with the KeptBox of a (read only when GridQueried(a), or
// runsB is given) and of b, each under the entries skip lets through, known,
// and the run boxes of a and b (RunBoxesOf; null: none).
template <class Skip, class Visit>
int32_t ForEachNearPairOfBoxes(const SegTable& a, const SegTable& b, const BOX_t& boxA, const BOX_t& boxB, Skip skip,
                               Visit visit, const BOX_t* runsA = nullptr, const BOX_t* runsB = nullptr) {
  int32_t walked = 0;
  if (ForEachNearPairOfRuns(a, b, boxA, boxB, skip, visit, runsA, runsB, &walked)) return walked;
  auto keep = [&](const SegEntry& entry) { return !skip(entry); };
  BoxGrid grid{};
  const bool queried = GridQueried(a);
  // Only b's entries near a's box can meet a query with a usable box (every
  // such box lies in a's); of two loops that overlap a little, the grid then
  // files the few segments of the overlap instead of the whole loop. With
  // none near, the grid of them all still spares the plain loop's walks.
  auto nearA = [&](const SegEntry& entry) { return keep(entry) && BoxesMeetXY(entry.box, boxA); };
  auto runNearA = [&](int32_t run) { return runsB == nullptr || BoxesMeetXY(runsB[run], boxA); };
  const bool gridded = queried && (BoxGridBuild(b, nearA, runNearA, &grid) || BoxGridBuild(b, keep, &grid));
  const int32_t result = ForEachNearPairIn(a, b, gridded ? &grid : nullptr, &boxB, skip, visit, runsA);
  BoxGridFree(&grid);
  return result;
}

template <class Skip, class Visit>
int32_t ForEachNearPair(const SegTable& a, const SegTable& b, Skip skip, Visit visit) {
  auto keep = [&](const SegEntry& entry) { return !skip(entry); };
  const BOX_t boxB = KeptBox(b, keep);
  const BOX_t boxA = GridQueried(a) ? KeptBox(a, keep) : BOX_t{};
  return ForEachNearPairOfBoxes(a, b, boxA, boxB, skip, visit);
}

// The plain loop of ForEachNearPairIn without a grid, traceA's segments made
// one at a time as the walk reaches them instead of into a table first: the
// same pairs in the same order. boxB (null: none) as there.
template <class Skip, class Visit>
int32_t ForEachNearPairWalkingA(const TRACE_t* traceA, const SegTable& b, const BOX_t* boxB, Skip skip, Visit visit) {
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  SegEntry entryA{};
  while (TraceNextSegmentLinesInPlace(traceA, &cursor, &seg)) {
    if (boxB != nullptr && seg.kind == TRACESEG_LINE) {
      // The line's box as its entry would hold it: a line beside b is passed
      // over before it is measured.
      const POINT3_t start = At(seg.vtx0), end = At(seg.vtx1);
      const BOX_t box{std::min(start.x, end.x), std::min(start.y, end.y), 0.0,
                      std::max(start.x, end.x), std::max(start.y, end.y), 0.0};
      if (!BoxesMeetXY(box, *boxB)) continue;
    }
    MakeEntryAt(seg, &entryA);
    if (skip(entryA) || (boxB != nullptr && !BoxesMeetXY(entryA.box, *boxB))) continue;
    const int32_t result = ForEachEntry(b, [&](const SegEntry& entryB) -> int32_t {
      if (skip(entryB) || !BoxesMeetXY(entryA.box, entryB.box)) return 0;
      return visit(entryA, entryB);
    });
    if (result != 0) return result;
  }
  return 0;
}

// ForEachNearPair of traceA against b. Against a table too small for a grid
// the walk is the plain loop, which needs no table of traceA: the long rings
// tested against a few walls or an island spare building one, its box and
// its walk (BM_TraceFacingPasses, bench/tracefacing_bench.cpp).
template <class Skip, class Visit>
int32_t ForEachNearPairOfTrace(const TRACE_t* traceA, const SegTable& b, Skip skip, Visit visit) {
  if (b.entries != nullptr && b.entries->count < kGridLeastEntries) {
    const BOX_t boxB = KeptBox(b, [&](const SegEntry& entry) { return !skip(entry); });
    return ForEachNearPairWalkingA(traceA, b, &boxB, skip, visit);
  }
  SegTable a = SegTableBuild(traceA);
  const int32_t result = ForEachNearPair(a, b, skip, visit);
  SegTableFree(&a);
  return result;
}

struct Crossing {
  POINT3_t point1, point2;
  double tA1, tB1, tA2, tB2;
  int32_t count;
};

// TraceSegIntersect with its failures taken as "no crossing": geometry that
// cannot be intersected does not stop a walk over many pairs.
Crossing IntersectOrNothing(const TRACESEG_t& a, const TRACESEG_t& b) {
  Crossing c{};
  if (TraceSegIntersect(&a, &b, &c.point1, &c.tA1, &c.tB1, &c.point2, &c.tA2, &c.tB2, &c.count) < 0) {
    c.count = 0;
  }
  return c;
}

// 1 when a counted pair of the crossing lies in the windows accept gives.
template <class Accept>
int32_t AnyAccepted(const Crossing& c, Accept accept) {
  if (c.count >= 1 && accept(c.tA1, c.tB1)) return 1;
  if (c.count == 2 && accept(c.tA2, c.tB2)) return 1;
  return 0;
}

// ---- Self-crossings ----------------------------------------------------------

struct SelfWalk {
  TRACESEG_t firstLong;
  TRACESEG_t lastLong;
};

// A counted pair of segments r and s that is only their shared vertex.
bool SharedVertex(const TRACE_t* trace, const SelfWalk& walk, const TRACESEG_t& r, const TRACESEG_t& s, double tr,
                  double ts) {
  if (std::fabs(tr - 1.0) <= EPS_PARAM_ACCEPT && std::fabs(ts) <= EPS_PARAM_ACCEPT &&
      TraceSegFollows(EPS_PARAM_ACCEPT, trace, &r, &s)) {
    return true;
  }
  return std::fabs(tr) <= EPS_PARAM_ACCEPT && std::fabs(ts - 1.0) <= EPS_PARAM_ACCEPT &&
         TraceSegEqual(&r, &walk.firstLong) && TraceSegEqual(&s, &walk.lastLong);
}

// The segment table of a trace with its run boxes or its grid (when one
// could be built) for the walks over its pairs of segments: built once, it
// serves both the test and the collection of self-crossings.
struct SelfPairs {
  SegTable table;
  std::vector<BOX_t> runs;  // run boxes of the entries not too short; empty: none
  BoxGrid grid;
  bool gridded;
  GridNotes notes;  // every query is of an entry of the table itself
};

bool SelfTooShort(const SegEntry& entry) { return entry.length < EPS_ZERO; }

// What a grid costs for each entry of the table, building and asking it,
// counted in tests of one box against another (a run walk's unit).
constexpr int64_t kGridBoxTestsPerEntry = 160;

// Whether the runs of the table, each query trying the run boxes after its
// own place and the entries of those its box meets, take fewer box tests
// than a grid. A trace's segments follow one another, so most runs meet only
// their neighbours: the raw offset of a wall's there-and-back loop, a few
// hundred segments, paid for its grid's cells several times the walks over
// them (BM_TraceFacingPasses, bench/tracefacing_bench.cpp). Runs that meet
// many others (long segments across the trace) leave it to the grid.
bool SelfRunWalkPays(const std::vector<BOX_t>& runs, int32_t count) {
  const int64_t budget = kGridBoxTestsPerEntry * count;
  // Every query tries about half the run boxes.
  int64_t cost = int64_t{count} * static_cast<int64_t>(runs.size()) / 2;
  for (size_t i = 0; i < runs.size() && cost <= budget; ++i) {
    for (size_t j = i; j < runs.size(); ++j) {
      // The entries of run i query those of run j.
      if (BoxesMeetXY(runs[i], runs[j])) cost += int64_t{kRunLength} * kRunLength;
    }
  }
  return cost <= budget;
}

void SelfPairsBuild(const TRACE_t* trace, SelfPairs* pairs) {
  pairs->table = SegTableBuild(trace);
  pairs->gridded = false;
  if (pairs->table.entries == nullptr || pairs->table.entries->count < kGridLeastEntries) return;
  try {
    pairs->runs = RunBoxesOfKept(pairs->table, [](const SegEntry& entry) { return !SelfTooShort(entry); });
  } catch (const std::bad_alloc&) {
    pairs->runs.clear();  // the grid or the plain loop: same answers
  }
  if (!pairs->runs.empty() && SelfRunWalkPays(pairs->runs, pairs->table.entries->count)) return;
  std::vector<BOX_t>().swap(pairs->runs);
  pairs->gridded = BoxGridBuild(
      pairs->table, [](const SegEntry& entry) { return !SelfTooShort(entry); }, [](int32_t) { return true; },
      &pairs->grid, &pairs->notes);
  if (pairs->gridded) GridNotesIndex(pairs->grid.count, &pairs->notes);
}

void SelfPairsFree(SelfPairs* pairs) {
  BoxGridFree(&pairs->grid);
  SegTableFree(&pairs->table);
}

// Calls visit(r, s, crossing) for every pair of segments at least two apart,
// both at least 1e-14 long, whose boxes meet.
template <class Visit>
int32_t ForEachSelfPair(SelfPairs* pairs, Visit visit) {
  return ForEachEntry(pairs->table, [&](const SegEntry& r) -> int32_t {
    if (SelfTooShort(r)) return 0;
    auto visitS = [&](const SegEntry& s) -> int32_t {
      if (SelfTooShort(s) || !BoxesMeetXY(r.box, s.box)) return 0;
      return visit(r.seg, s.seg, IntersectOrNothing(r.seg, s.seg));
    };
    if (!pairs->runs.empty()) {
      return ForEachEntryOfRunsNear(pairs->table, pairs->runs.data(), r.box, r.seg.index + 2, visitS);
    }
    if (!pairs->gridded) return ForEachEntry(pairs->table, visitS, r.seg.index + 2);
    return BoxGridForEachNearNoted(&pairs->grid, pairs->notes, static_cast<int32_t>(&r - pairs->grid.entries),
                                   r.seg.index + 2, visitS);
  });
}

// The first and last segments at least minLength long; false without them.
bool FindLongEnds(double minLength, const TRACE_t* trace, SelfWalk* walk) {
  return TraceFirstSegmentLonger(minLength, trace, &walk->firstLong) == 0 &&
         TraceLastSegmentLonger(minLength, trace, &walk->lastLong) == 0;
}

// 1 when two segments of the trace that are not neighbours cross (the first
// point of a pair only), else 0; walk holds its long ends at 1e-14.
int32_t SelfCrossingFound(const TRACE_t* trace, const SelfWalk& walk, SelfPairs* pairs) {
  return ForEachSelfPair(pairs, [&](const TRACESEG_t& r, const TRACESEG_t& s, const Crossing& c) -> int32_t {
    if (c.count < 1 || !Accepted(c.tA1) || !Accepted(c.tB1)) return 0;
    return SharedVertex(trace, walk, r, s, c.tA1, c.tB1) ? 0 : 1;
  });
}

// Appends every self-crossing of the trace to array; walk holds its long
// ends at the acceptance window.
int32_t CollectSelfCrossings(TRACE_t* trace, const SelfWalk& walk, SelfPairs* pairs, ARRAY_t* array) {
  return ForEachSelfPair(pairs, [&](const TRACESEG_t& r, const TRACESEG_t& s, const Crossing& c) -> int32_t {
    const Pair found[2] = {{c.point1, c.tA1, c.tB1}, {c.point2, c.tA2, c.tB2}};
    for (int32_t i = 0; i < c.count; ++i) {
      const Pair& pair = found[i];
      if (!Accepted(pair.tA) || !Accepted(pair.tB)) continue;
      if (SharedVertex(trace, walk, r, s, pair.tA, pair.tB)) continue;
      POINT3_t onR = pair.point, onS = pair.point;
      onR.z = TraceSegZAt(&r, pair.tA);
      onS.z = TraceSegZAt(&s, pair.tB);
      ERR_PASS(TraceCrossAppend(&onR, trace, r.startNode, pair.tA, r.index, &onS, trace, s.startNode, pair.tB, s.index,
                                array));
    }
    return 0;
  });
}

// ---- Orientation of single arcs ----------------------------------------------

// 1 when the trace is one arc or one circle turning clockwise.
int32_t IsClockwiseSingleCurve(const TRACE_t* trace, int32_t* clockwise) {
  *clockwise = 0;
  if (!TraceIsSingleArc(trace) && !TraceIsCircle(trace)) return 0;
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, &orientation));
  *clockwise = orientation == -1 ? 1 : 0;
  return 0;
}

}  // namespace

// ---- Hits ------------------------------------------------------------------

int TraceHitCompare(const void* a, const void* b) {
  const TRACEHIT_t* hitA = static_cast<const TRACEHIT_t*>(a);
  const TRACEHIT_t* hitB = static_cast<const TRACEHIT_t*>(b);
  if (hitA->key != hitB->key) return hitA->key < hitB->key ? -1 : 1;
  if (hitA->t < hitB->t) return -1;
  if (hitA->t > hitB->t) return 1;
  return 0;
}

int32_t TraceCrossGatherHits(const ARRAY_t* crossings, const TRACE_t* trace, ARRAY_t* hits) {
  if (!crossings || !trace || !hits || hits->elementSize != static_cast<int32_t>(sizeof(TRACEHIT_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int32_t first = hits->count;
  const TRACECROSS_t* records = static_cast<const TRACECROSS_t*>(crossings->data);
  for (int32_t i = 0; i < crossings->count; ++i) {
    if (records[i].hitA.trace == trace) ERR_PASS(ArrayAppend(&records[i].hitA, hits));
    if (records[i].hitB.trace == trace) ERR_PASS(ArrayAppend(&records[i].hitB, hits));
  }
  ERR_PASS(TraceCrossThinHits(first, hits));
  return 0;
}

namespace {

bool HitBefore(const TRACEHIT_t& a, const TRACEHIT_t& b) { return TraceHitCompare(&a, &b) < 0; }

// Up to this many hits (a line's few) are sorted in place by insertion,
// which allocates nothing; more (a loop's hundreds, 56 bytes each) are
// ordered through their keys and moved once (BM_VCutLinePasses,
// bench/vcut_bench.cpp).
constexpr int32_t kHitInsertionMost = 32;

void InsertionSortHits(TRACEHIT_t* hits, int32_t count) {
  for (int32_t i = 1; i < count; ++i) {
    if (!HitBefore(hits[i], hits[i - 1])) continue;
    const TRACEHIT_t hit = hits[i];
    int32_t j = i;
    for (; j > 0 && HitBefore(hit, hits[j - 1]); --j) hits[j] = hits[j - 1];
    hits[j] = hit;
  }
}

// The hits' places in sorted order by a counting sort over their keys
// (segment indices, fewer than a few per hit), then by t within a key, each
// key's few hits by insertion (many by a merge sort); equal hits stay in the
// order given. False when the keys spread too wide or the memory cannot be
// had.
bool HitOrderByKeys(const TRACEHIT_t* hits, int32_t count, std::vector<int32_t>* order) {
  const auto [low, high] =
      std::minmax_element(hits, hits + count, [](const TRACEHIT_t& a, const TRACEHIT_t& b) { return a.key < b.key; });
  const int64_t range = static_cast<int64_t>(high->key) - low->key + 1;
  if (range > 8 * static_cast<int64_t>(count) + 1024) return false;
  std::vector<int32_t> starts;
  try {
    starts.assign(static_cast<size_t>(range) + 1, 0);
    order->resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int64_t base = low->key;
  auto slot = [&](int32_t i) { return static_cast<size_t>(hits[i].key - base); };
  for (int32_t i = 0; i < count; ++i) ++starts[slot(i) + 1];
  for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  for (int32_t i = 0; i < count; ++i) (*order)[static_cast<size_t>(starts[slot(i)]++)] = i;
  // starts[k] now ends key k's run, which the next one begins from.
  auto byT = [hits](int32_t a, int32_t b) { return hits[a].t < hits[b].t; };
  int32_t from = 0;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    const int32_t to = starts[k];
    if (to - from > kHitInsertionMost) {  // one segment hit many times: no quadratic insertion
      std::stable_sort(order->begin() + from, order->begin() + to, byT);
      from = to;
      continue;
    }
    for (int32_t i = from + 1; i < to; ++i) {
      const int32_t place = (*order)[static_cast<size_t>(i)];
      int32_t j = i;
      for (; j > from && hits[place].t < hits[(*order)[static_cast<size_t>(j - 1)]].t; --j) {
        (*order)[static_cast<size_t>(j)] = (*order)[static_cast<size_t>(j - 1)];
      }
      (*order)[static_cast<size_t>(j)] = place;
    }
    from = to;
  }
  return true;
}

// The hits moved to their sorted places; false, hits unchanged, when
// HitOrderByKeys cannot order them.
bool SortHitsByKeys(TRACEHIT_t* hits, int32_t count) {
  std::vector<int32_t> order;
  std::vector<TRACEHIT_t> sorted;
  if (!HitOrderByKeys(hits, count, &order)) return false;
  try {
    sorted.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t k = 0; k < order.size(); ++k) sorted[k] = hits[order[k]];
  std::copy(sorted.begin(), sorted.end(), hits);
  return true;
}

// The hits in TraceHitCompare order, equal ones in the order given: the
// order of glibc's qsort (a merge sort), here with the comparison inlined
// and no sort of hits already in order (a loop's hits come line by line,
// in runs: BM_VCutLinePasses, bench/vcut_bench.cpp). A t that is not a
// number makes the comparison inconsistent: qsort then orders as before.
void SortHits(TRACEHIT_t* hits, int32_t count) {
  if (std::any_of(hits, hits + count, [](const TRACEHIT_t& hit) { return std::isnan(hit.t); })) {
    std::qsort(hits, static_cast<size_t>(count), sizeof(TRACEHIT_t), TraceHitCompare);
    return;
  }
  if (count <= kHitInsertionMost) {
    InsertionSortHits(hits, count);
    return;
  }
  if (std::is_sorted(hits, hits + count, HitBefore)) return;
  if (!SortHitsByKeys(hits, count)) std::stable_sort(hits, hits + count, HitBefore);
}

}  // namespace

int32_t TraceCrossThinHits(int32_t first, ARRAY_t* hits) {
  if (!hits || hits->elementSize != static_cast<int32_t>(sizeof(TRACEHIT_t)) || first < 0 || first > hits->count) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Sort and thin the gathered part only; hits already in the array stay.
  TRACEHIT_t* gathered = static_cast<TRACEHIT_t*>(hits->data) + first;
  const int32_t count = hits->count - first;
  SortHits(gathered, count);
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (kept > 0) {
      // The keys first: hits on segments apart are never thinned, and most
      // neighbours lie on such (BM_VCutLinePasses, bench/vcut_bench.cpp).
      const TRACEHIT_t& previous = gathered[kept - 1];
      if (std::abs(gathered[i].key - previous.key) <= 1) {
        const POINT3_t p{previous.x, previous.y, previous.z}, q{gathered[i].x, gathered[i].y, gathered[i].z};
        if (MathDistance(p, q) <= EPS_ZERO) continue;
      }
    }
    gathered[kept++] = gathered[i];
  }
  ERR_PASS(ArrayTruncate(hits, first + kept));
  return 0;
}

// ---- Segments --------------------------------------------------------------

int32_t TraceSegParamOfPoint(const TRACESEG_t* seg, const POINT3_t* point, double* t) {
  if (!seg || !point || !t) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (seg->kind == TRACESEG_LINE) {
    POINT3_t foot{};
    const POINT3_t a = At(seg->vtx0), b = At(seg->vtx1);
    ERR_PASS(CvProjectPointOnLine2D(point, &a, &b, &foot, t, nullptr));
    return 0;
  }
  if (!IsCurved(*seg)) {
    *t = 0.0;
    return 0;
  }
  const POINT3_t p0 = At(seg->vtx0), p1 = At(seg->vtx1), p2 = At(seg->vtx2);
  CVARC_t arc{};
  ERR_PASS(CvArcFromThreePoints(&p0, &p1, &p2, &arc));
  double start = arc.startAngle, end = arc.endAngle;
  if (seg->kind == TRACESEG_CIRCLE) {
    // The arc record of the first three vertices has the start vertex at
    // startAngle when counter-clockwise, at endAngle when clockwise.
    if (arc.clockwise) {
      start = arc.endAngle - MATH_TWO_PI;
    } else {
      end = arc.startAngle + MATH_TWO_PI;
    }
  }
  POINT3_t projected{};
  double parameter = 0.0;
  ERR_PASS(CvArcProjectPoint(point, &arc, arc.radius, start, end, arc.clockwise, &projected, &parameter, nullptr));
  if (seg->kind == TRACESEG_CIRCLE) {
    if (parameter <= -EPS_ZERO) parameter += 1.0;
    if (parameter >= kCountHigh) parameter -= 1.0;
  }
  *t = parameter;
  return 0;
}

double TraceSegZAt(const TRACESEG_t* seg, double t) {
  if (seg == nullptr || seg->vtx0 == nullptr) return 0.0;
  const TRACEVERTEX_t* last = TraceSegLastVertex(seg);
  if (last == nullptr) return seg->vtx0->z;
  return seg->vtx0->z + t * (last->z - seg->vtx0->z);
}

int32_t TraceSegIntersect(const TRACESEG_t* a, const TRACESEG_t* b, POINT3_t* point1, double* tA1, double* tB1,
                          POINT3_t* point2, double* tA2, double* tB2, int32_t* count) {
  if (!point1 || !tA1 || !tB1 || !point2 || !tA2 || !tB2 || !count) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (!a || !b) ERR_RETURN(ERR_NULL_OBJECT);
  *tA1 = *tB1 = *tA2 = *tB2 = -1.0;
  *count = 0;
  Pairs pairs{};
  pairs.slot[0].tA = pairs.slot[0].tB = pairs.slot[1].tA = pairs.slot[1].tB = -1.0;
  ERR_PASS(FindPairs(*a, *b, &pairs));
  if (pairs.found <= 0) return 0;
  if (pairs.found == 1) pairs.slot[1].tA = pairs.slot[1].tB = -1.0;
  ERR_PASS(ReparameteriseOnCurves(*a, *b, &pairs));
  for (Pair& pair : pairs.slot) pair.point.z = TraceSegZAt(a, pair.tA);
  const bool first = Counts(pairs.slot[0].tA) && Counts(pairs.slot[0].tB);
  const bool second = pairs.found >= 2 && Counts(pairs.slot[1].tA) && Counts(pairs.slot[1].tB);
  if (second && !first) std::swap(pairs.slot[0], pairs.slot[1]);
  *point1 = pairs.slot[0].point;
  *tA1 = pairs.slot[0].tA;
  *tB1 = pairs.slot[0].tB;
  if (pairs.found >= 2) *point2 = pairs.slot[1].point;
  *tA2 = pairs.slot[1].tA;
  *tB2 = pairs.slot[1].tB;
  *count = (first ? 1 : 0) + (second ? 1 : 0);
  return 0;
}

int32_t TraceSegIntersectPlane(const TRACESEG_t* seg, const POINT3_t* planePoint, const POINT3_t* normal,
                               POINT3_t* point1, double* t1, POINT3_t* point2, double* t2, int32_t* count) {
  if (!planePoint || !normal || !point1 || !t1 || !point2 || !t2 || !count) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (!seg) ERR_RETURN(ERR_NULL_OBJECT);
  *count = 0;
  *t1 = *t2 = -1.0;
  if (seg->kind == TRACESEG_LINE) {
    const POINT3_t p0 = At(seg->vtx0), p1 = At(seg->vtx1);
    POINT3_t point{};
    double t = -1.0;
    int32_t hit = 0;
    ERR_PASS(PlnIntersectLine(&p0, &p1, planePoint, normal, &point, &t, &hit));
    *point1 = point;
    *t1 = t;
    if (hit && Counts(t)) *count = 1;
    return 0;
  }
  if (!IsCurved(*seg)) return 0;
  const POINT3_t p0 = At(seg->vtx0), p1 = At(seg->vtx1), p2 = At(seg->vtx2);
  POINT3_t found[2]{};
  double parameter[2] = {-1.0, -1.0};
  int32_t foundCount = 0;
  if (seg->kind == TRACESEG_ARC) {
    ERR_PASS(PlnIntersectArc(&p0, &p1, &p2, planePoint, normal, &found[0], &parameter[0], &found[1], &parameter[1],
                             &foundCount));
  } else {
    ERR_PASS(PlnIntersectCircle(&p0, &p1, &p2, planePoint, normal, &found[0], &parameter[0], &found[1], &parameter[1],
                                &foundCount));
  }
  POINT3_t* points[2] = {point1, point2};
  double* parameters[2] = {t1, t2};
  for (int32_t i = 0; i < foundCount; ++i) {
    double t = parameter[i];
    if (seg->kind == TRACESEG_CIRCLE) ERR_PASS(TraceSegParamOfPoint(seg, &found[i], &t));
    if (!Counts(t)) continue;
    found[i].z = TraceSegZAt(seg, t);
    *points[*count] = found[i];
    *parameters[*count] = t;
    ++*count;
  }
  return 0;
}

int32_t TraceSegBox(const TRACESEG_t* seg, BOX_t* box) {
  if (!box) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!seg) ERR_RETURN(ERR_NULL_OBJECT);
  BoxInitEmpty(box);
  if (IsCurved(*seg)) {
    const POINT3_t p0 = At(seg->vtx0), p1 = At(seg->vtx1), p2 = At(seg->vtx2);
    BOX_t arcBox{};
    ERR_PASS(CvArcBoxThreePoints3D(seg->kind == TRACESEG_ARC, &p0, &p1, &p2, &arcBox));
    *box = arcBox;
  } else if (seg->kind == TRACESEG_LINE) {
    const POINT3_t p0 = At(seg->vtx0), p1 = At(seg->vtx1);
    CvBoxFromTwoPoints(&p0, &p1, box);
  }
  return 0;
}

int32_t TraceSegEqual(const TRACESEG_t* a, const TRACESEG_t* b) {
  if (!a || !b) return 0;
  return a->kind == b->kind && a->startNode == b->startNode && a->endNode == b->endNode ? 1 : 0;
}

int32_t TraceSegFollows(double minLength, const TRACE_t* trace, const TRACESEG_t* a, const TRACESEG_t* b) {
  if (!trace || !a || !b) return 0;
  RINGNODE_t* cursor = a->endNode;
  TRACESEG_t seg{};
  seg.index = a->index + 1;
  while (TraceNextSegment(trace, &cursor, &seg)) {
    double length = 0.0;
    TraceSegLength(&seg, &length);
    if (length >= minLength) return TraceSegEqual(&seg, b);
  }
  return 0;
}

int32_t TraceSegLengthSquared(const TRACESEG_t* seg, double* lengthSquared) {
  if (!lengthSquared) ERR_RETURN(ERR_BAD_ARGUMENT);
  *lengthSquared = 0.0;
  if (!seg) return 0;
  if (seg->kind != TRACESEG_LINE) ERR_RETURN(ERR_FAILED);
  const POINT3_t d = MathSub(At(seg->vtx1), At(seg->vtx0));
  *lengthSquared = MathDot(d, d);
  return 0;
}

// ---- Records ---------------------------------------------------------------

int32_t TraceCrossAppendSegs(const POINT3_t* point, TRACE_t* traceA, const TRACESEG_t* segA, RINGNODE_t* cursorA,
                             double tA, TRACE_t* traceB, const TRACESEG_t* segB, RINGNODE_t* cursorB, double tB,
                             ARRAY_t* array) {
  if (!traceA || !segA || !cursorA || !traceB || !segB || !cursorB) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  if (!point || !array) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AppendRecord(SegmentHit(*point, traceA, *segA, cursorA, tA), SegmentHit(*point, traceB, *segB, cursorB, tB),
                        array));
  return 0;
}

int32_t TraceCrossAppend(const POINT3_t* pointA, TRACE_t* traceA, RINGNODE_t* nodeA, double tA, int32_t keyA,
                         const POINT3_t* pointB, TRACE_t* traceB, RINGNODE_t* nodeB, double tB, int32_t keyB,
                         ARRAY_t* array) {
  if (!traceA || !nodeA || !traceB || !nodeB) ERR_RETURN(ERR_NULL_OBJECT);
  if (!pointA || !pointB || !array) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AppendRecord(MakeHit(traceA, nodeA, *pointA, pointA->z, tA, keyA),
                        MakeHit(traceB, nodeB, *pointB, pointB->z, tB, keyB), array));
  return 0;
}

// ---- Collectors ------------------------------------------------------------

namespace {

bool IsDegenerateEntry(const SegEntry& entry) { return entry.degenerate; }

// The records of the accepted crossings of one pair of segments.
int32_t AppendPairCrossings(const SegEntry& entryA, const SegEntry& entryB, TRACE_t* traceA, TRACE_t* traceB,
                            ARRAY_t* array) {
  const TRACESEG_t& segA = entryA.seg;
  const TRACESEG_t& segB = entryB.seg;
  const Crossing c = IntersectOrNothing(segA, segB);
  if (c.count >= 1 && Accepted(c.tA1) && Accepted(c.tB1)) {
    ERR_PASS(TraceCrossAppendSegs(&c.point1, traceA, &segA, segA.endNode, c.tA1, traceB, &segB, segB.endNode, c.tB1,
                                  array));
  }
  if (c.count == 2 && Accepted(c.tA2) && Accepted(c.tB2)) {
    ERR_PASS(TraceCrossAppendSegs(&c.point2, traceA, &segA, segA.endNode, c.tA2, traceB, &segB, segB.endNode, c.tB2,
                                  array));
  }
  return 0;
}

// AppendPairCrossings of two straight segments, step by step as
// TraceSegIntersect and TraceCrossAppendSegs take them, less their checks
// and the heights a record does not keep: the pairs of a run of lines are
// nearly all of this kind (BM_VCutLinePasses, bench/vcut_bench.cpp).
int32_t AppendLinePairCrossings(const SegEntry& entryA, const SegEntry& entryB, TRACE_t* traceA, TRACE_t* traceB,
                                ARRAY_t* array) {
  const TRACESEG_t& a = entryA.seg;
  const TRACESEG_t& b = entryB.seg;
  const POINT3_t a0 = At(a.vtx0), a1 = At(a.vtx1), b0 = At(b.vtx0), b1 = At(b.vtx1);
  Pair slot[2]{};
  int32_t status = 0;
  if (CvxIntersectSegments(&a0, &a1, &b0, &b1, &slot[0].point, &slot[0].tA, &slot[0].tB, &slot[1].point, &slot[1].tA,
                           &slot[1].tB, &status) < 0) {
    return 0;  // null points only: not here
  }
  const int32_t found = status == CVX_MEET ? 1 : (status == CVX_OVERLAP ? 2 : 0);
  if (found == 0) return 0;
  if (found == 1) slot[1].tA = slot[1].tB = -1.0;
  const bool first = Counts(slot[0].tA) && Counts(slot[0].tB);
  const bool second = found >= 2 && Counts(slot[1].tA) && Counts(slot[1].tB);
  if (second && !first) std::swap(slot[0], slot[1]);
  const int32_t count = (first ? 1 : 0) + (second ? 1 : 0);
  for (int32_t k = 0; k < count; ++k) {
    const Pair& pair = slot[k];
    if (!Accepted(pair.tA) || !Accepted(pair.tB)) continue;
    ERR_PASS(AppendRecord(SegmentHit(pair.point, traceA, a, a.endNode, pair.tA),
                          SegmentHit(pair.point, traceB, b, b.endNode, pair.tB), array));
  }
  return 0;
}

// The crossings of two traces from their segment tables, appended pair by
// pair in the order of the tables.
int32_t CollectTablePair(const SegTable& a, const SegTable& b, TRACE_t* traceA, TRACE_t* traceB, ARRAY_t* array) {
  return ForEachNearPair(a, b, IsDegenerateEntry, [&](const SegEntry& entryA, const SegEntry& entryB) -> int32_t {
    return AppendPairCrossings(entryA, entryB, traceA, traceB, array);
  });
}

// CollectTablePair with the VisitedBox and the run boxes of each table
// known. The skip test is a lambda, not IsDegenerateEntry's pointer, so
// that the walks inline it.
int32_t CollectTablePairOfBoxes(const SegTable& a, const SegTable& b, const BOX_t& boxA, const BOX_t& boxB,
                                const BOX_t* runsA, const BOX_t* runsB, TRACE_t* traceA, TRACE_t* traceB,
                                ARRAY_t* array) {
  return ForEachNearPairOfBoxes(
      a, b, boxA, boxB, [](const SegEntry& entry) { return entry.degenerate; },
      [&](const SegEntry& entryA, const SegEntry& entryB) -> int32_t {
        return AppendPairCrossings(entryA, entryB, traceA, traceB, array);
      },
      runsA, runsB);
}

// A trace's segment table with the XY box of the segments the collector
// visits. Without a table the box is unknown and meets everything.
struct TableWithBox {
  TRACE_t* trace;
  SegTable table;
  BOX_t box;
  bool boxKnown;
};

// The XY box of the segments the collector visits (empty for none): every
// such segment's box lies in it.
BOX_t VisitedBox(const SegTable& table) {
  return KeptBox(table, [](const SegEntry& entry) { return !entry.degenerate; });
}

TableWithBox BuildTableWithBox(TRACE_t* trace) {
  TableWithBox made{trace, SegTableBuild(trace), {}, false};
  BoxInitEmpty(&made.box);
  if (made.table.entries == nullptr) return made;
  made.boxKnown = true;
  made.box = VisitedBox(made.table);
  return made;
}

// No segment of a can meet one of b when their boxes are apart: every
// segment box lies in its trace's box.
bool TablesMayMeet(const TableWithBox& a, const TableWithBox& b) {
  return !a.boxKnown || !b.boxKnown || BoxesMeetXY(a.box, b.box);
}

// The tables of the traces of a list, in list order (traceless nodes left
// out). -7 without memory for the list of tables.
int32_t BuildListTables(TRACELISTNODE_t* list, std::vector<TableWithBox>* tables) {
  try {
    TraceListForEach(list, [&](TRACELISTNODE_t* node) {
      if (node->trace != nullptr) tables->push_back(BuildTableWithBox(node->trace));
    });
  } catch (const std::bad_alloc&) {
    for (TableWithBox& t : *tables) SegTableFree(&t.table);
    tables->clear();
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

void FreeListTables(std::vector<TableWithBox>* tables) {
  for (TableWithBox& t : *tables) SegTableFree(&t.table);
  tables->clear();
}

// True when the box of a segment of B meets that of a segment of a that
// the collector tries: B's segment is then paired with a's.
bool NearTable(const SegTable& a, const BOX_t& box) {
  return ForEachEntry(a, [&](const SegEntry& entryA) -> int32_t {
           return !entryA.degenerate && BoxesMeetXY(entryA.box, box) ? 1 : 0;
         }) != 0;
}

// The box of the segments NearTable looks at (empty for none), or the whole
// plane when one of them is not finite: a line far from it is near none.
BOX_t TableReach(const SegTable& a) {
  BOX_t reach{};
  BoxInitEmpty(&reach);
  bool finite = true;
  (void)ForEachEntry(a, [&](const SegEntry& entry) -> int32_t {
    if (entry.degenerate) return 0;
    const BOX_t& box = entry.box;
    finite = finite && std::isfinite(box.minX) && std::isfinite(box.maxX) && std::isfinite(box.minY) &&
             std::isfinite(box.maxY);
    reach.minX = std::min(reach.minX, box.minX);
    reach.maxX = std::max(reach.maxX, box.maxX);
    reach.minY = std::min(reach.minY, box.minY);
    reach.maxY = std::max(reach.maxY, box.maxY);
    return 0;
  });
  if (!finite) reach = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
  return reach;
}

// True when the line from p0 to p1 lies beyond one side of the reach by more
// than the slack, in BoxesMeetXY's own sums: then its box meets no segment
// box within the reach.
bool FarFromReach(const BOX_t& reach, const POINT3_t& p0, const POINT3_t& p1) {
  return (p0.x - EPS_LENGTH_POINT > reach.maxX && p1.x - EPS_LENGTH_POINT > reach.maxX) ||
         (reach.minX > p0.x + EPS_LENGTH_POINT && reach.minX > p1.x + EPS_LENGTH_POINT) ||
         (p0.y - EPS_LENGTH_POINT > reach.maxY && p1.y - EPS_LENGTH_POINT > reach.maxY) ||
         (reach.minY > p0.y + EPS_LENGTH_POINT && reach.minY > p1.y + EPS_LENGTH_POINT);
}

// Moves *cursor of the segment walk of trace past the lines after it that
// are near no segment of a, counting them in seg->index, node by node
// without making their segment records: the first line of a pattern meets
// the region's loop late in its walk (BM_VCutLinePasses), and most lines lie
// beyond a's reach, which a few comparisons tell. Stops before an
// arc, a node without a vertex, a line near a and the trace's last node,
// where the segment walk takes over; *seg's vertices stay as they were,
// which a line's delivery would not change either.
void SkipFarLines(const TRACE_t* trace, const SegTable& a, const BOX_t& reach, RINGNODE_t** cursor, TRACESEG_t* seg) {
  const RINGNODE_t* last = BsListPrev(trace->first);
  RINGNODE_t* node = *cursor;
  int32_t skipped = 0;
  while (node != last) {
    RINGNODE_t* next = BsListNext(node);
    if (next == node || next->data == nullptr || (TraceNodeVertex(next)->flags & TRACEVTX_ARC_INTERIOR) != 0) break;
    const POINT3_t p0 = At(TraceNodeVertex(node)), p1 = At(TraceNodeVertex(next));
    if (FarFromReach(reach, p0, p1)) {
      node = next;
      ++skipped;
      continue;
    }
    BOX_t box{};
    (void)CvBoxFromTwoPoints(&p0, &p1, &box);  // TraceSegBox of the line
    if (NearTable(a, box)) break;
    node = next;
    ++skipped;
  }
  *cursor = node;
  seg->index += skipped;
}

}  // namespace

int32_t TraceCollectCrossings(TRACE_t* traceA, TRACE_t* traceB, ARRAY_t* array) {
  if (!array) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!traceA || !traceB) return 0;
  SegTable b = SegTableBuild(traceB);
  const int32_t result =
      ForEachNearPairOfTrace(
          traceA, b, [](const SegEntry& entry) { return entry.degenerate; },
          [&](const SegEntry& entryA, const SegEntry& entryB) -> int32_t {
            return AppendPairCrossings(entryA, entryB, traceA, traceB, array);
          });
  SegTableFree(&b);
  if (result < 0) ERR_RETURN(result);
  return 0;
}

int32_t TraceCollectCrossingsAny(TRACE_t* traceA, TRACE_t* traceB, int32_t* any) {
  if (!any) ERR_RETURN(ERR_BAD_ARGUMENT);
  *any = 0;
  if (!traceA || !traceB) return 0;
  ARRAY_t* found = nullptr;
  ERR_PASS(ArrayCreate(static_cast<int32_t>(sizeof(TRACECROSS_t)), 2, 2, &found));
  SegTable a = SegTableBuild(traceA);
  const BOX_t reach = TableReach(a);
  // B's segments are walked without a table: most lie far from every
  // segment of A, and only their box is worked out. The pairs tried are
  // those of the collector, B's segments outermost.
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  int32_t result = 0;
  while (result == 0 && TraceNextSegment(traceB, &cursor, &seg)) {
    BOX_t box{};
    BoxInitEmpty(&box);
    (void)TraceSegBox(&seg, &box);  // a failing arc box stays empty and meets nothing
    if (!NearTable(a, box)) {
      SkipFarLines(traceB, a, reach, &cursor, &seg);
      continue;
    }
    const SegEntry entryB = MakeEntry(seg);
    if (entryB.degenerate) continue;
    result = ForEachEntry(a, [&](const SegEntry& entryA) -> int32_t {
      if (entryA.degenerate || !BoxesMeetXY(entryA.box, entryB.box)) return 0;
      ERR_PASS(AppendPairCrossings(entryA, entryB, traceA, traceB, found));
      return found->count > 0 ? 1 : 0;
    });
  }
  SegTableFree(&a);
  ArrayFree(found);
  if (result < 0) ERR_RETURN(result);
  *any = result;
  return 0;
}

namespace {

// The pair search of TraceCollectCrossingsOfPairs (held false) and
// TraceCollectCrossingsOfPairsHeld (held true).
int32_t CollectPairs(TRACE_t* const* traces, int32_t traceCount, const int32_t* pairs, int32_t pairCount, bool held,
                     ARRAY_t* array) {
  if (!array || traceCount < 0 || pairCount < 0 || (pairCount > 0 && (!traces || !pairs))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  for (int32_t k = 0; k < 2 * pairCount; ++k) {
    if (pairs[k] < 0 || pairs[k] >= traceCount) ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  std::vector<SegTable> tables;
  std::vector<char> built;
  try {
    tables.resize(static_cast<size_t>(traceCount), SegTable{nullptr, nullptr});
    built.resize(static_cast<size_t>(traceCount), 0);
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  // A table is freed after the last pair that uses it: the tables of many
  // long traces never need to be held at once.
  std::vector<int32_t> lastUse;
  try {
    lastUse.resize(static_cast<size_t>(traceCount), -1);
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  for (int32_t k = 0; k < 2 * pairCount; ++k) lastUse[static_cast<size_t>(pairs[k])] = k / 2;
  // The buffer of the last table freed, for the next one built.
  ARRAY_t* spare = nullptr;
  auto table = [&](int32_t index) -> const SegTable& {
    if (!built[static_cast<size_t>(index)]) {
      tables[static_cast<size_t>(index)] = SegTableBuild(traces[index], spare);
      spare = nullptr;
      built[static_cast<size_t>(index)] = 1;
    }
    return tables[static_cast<size_t>(index)];
  };
  // The box of the segments of each trace the collector visits, taken by a
  // walk that holds no table, or held: from the table, built for it.
  std::vector<BOX_t> boxes;
  std::vector<char> boxKnown;
  try {
    boxes.resize(static_cast<size_t>(traceCount));
    boxKnown.resize(static_cast<size_t>(traceCount), 0);
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  // Held: the run boxes of each held table (empty: none, the walks visit
  // every entry), made with its box and freed with it.
  std::vector<std::vector<BOX_t>> runs;
  try {
    if (held) runs.resize(static_cast<size_t>(traceCount));
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  auto runsOf = [&](int32_t index) -> const BOX_t* {
    return held && !runs[static_cast<size_t>(index)].empty() ? runs[static_cast<size_t>(index)].data() : nullptr;
  };
  auto boxOf = [&](int32_t index) -> const BOX_t& {
    if (!boxKnown[static_cast<size_t>(index)]) {
      boxes[static_cast<size_t>(index)] = VisitedBox(held ? table(index) : SegTable{traces[index], nullptr});
      boxKnown[static_cast<size_t>(index)] = 1;
      try {
        if (held) runs[static_cast<size_t>(index)] = RunBoxesOf(table(index));
      } catch (const std::bad_alloc&) {
        // Without run boxes the walks visit every entry: same answers.
      }
    }
    return boxes[static_cast<size_t>(index)];
  };
  // A pair none of whose first trace's segments come near the second
  // trace's box has no crossing: it is passed over before either table is
  // built (a table built early is held until its last pair).
  auto mayMeet = [&](int32_t indexA, int32_t indexB) {
    const BOX_t& boxB = boxOf(indexB);
    if (!BoxesMeetXY(boxOf(indexA), boxB)) return false;
    const SegTable a =
        built[static_cast<size_t>(indexA)] ? tables[static_cast<size_t>(indexA)] : SegTable{traces[indexA], nullptr};
    return ForEachEntryNear(a, runsOf(indexA), boxB, [&](const SegEntry& entry) -> int32_t {
             return !entry.degenerate && BoxesMeetXY(entry.box, boxB) ? 1 : 0;
           }) == 1;
  };
  int32_t result = 0;
  for (int32_t k = 0; k < pairCount && result >= 0; ++k) {
    TRACE_t* traceA = traces[pairs[2 * k]];
    TRACE_t* traceB = traces[pairs[2 * k + 1]];
    if (traceA && traceB && mayMeet(pairs[2 * k], pairs[2 * k + 1])) {
      const SegTable& a = table(pairs[2 * k]);
      const SegTable& b = table(pairs[2 * k + 1]);
      result = held ? CollectTablePairOfBoxes(a, b, boxOf(pairs[2 * k]), boxOf(pairs[2 * k + 1]), runsOf(pairs[2 * k]),
                                              runsOf(pairs[2 * k + 1]), traceA, traceB, array)
                    : CollectTablePair(a, b, traceA, traceB, array);
    }
    for (const int32_t index : {pairs[2 * k], pairs[2 * k + 1]}) {
      SegTable& done = tables[static_cast<size_t>(index)];
      if (lastUse[static_cast<size_t>(index)] != k) continue;
      if (held) std::vector<BOX_t>().swap(runs[static_cast<size_t>(index)]);
      if (done.entries == nullptr) continue;
      // The larger buffer is the one worth keeping.
      if (spare == nullptr || spare->capacity < done.entries->capacity) std::swap(spare, done.entries);
      SegTableFree(&done);
    }
  }
  ArrayFree(spare);
  for (SegTable& t : tables) SegTableFree(&t);
  if (result < 0) ERR_RETURN(result);
  return 0;
}

}  // namespace

int32_t TraceCollectCrossingsOfPairs(TRACE_t* const* traces, int32_t traceCount, const int32_t* pairs,
                                     int32_t pairCount, ARRAY_t* array) {
  ERR_PASS(CollectPairs(traces, traceCount, pairs, pairCount, false, array));
  return 0;
}

int32_t TraceCollectCrossingsOfPairsHeld(TRACE_t* const* traces, int32_t traceCount, const int32_t* pairs,
                                         int32_t pairCount, ARRAY_t* array) {
  ERR_PASS(CollectPairs(traces, traceCount, pairs, pairCount, true, array));
  return 0;
}

int32_t TraceListCollectCrossings(TRACELISTNODE_t* list, ARRAY_t* array) {
  if (!array) ERR_RETURN(ERR_BAD_ARGUMENT);
  std::vector<TableWithBox> tables;
  ERR_PASS(BuildListTables(list, &tables));
  // The run boxes of every table: a pair's walk passes over the runs of one
  // trace far from the other, and tries the other's few runs near it
  // instead of building a grid of them for every pair (the ring levels of
  // BM_TraceFacingPasses, bench/tracefacing_bench.cpp).
  std::vector<std::vector<BOX_t>> runs;
  try {
    runs.resize(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) runs[i] = RunBoxesOf(tables[i].table);
  } catch (const std::bad_alloc&) {
    runs.clear();  // without run boxes the pairs go through their grids: same answers
  }
  auto runsOf = [&](size_t i) -> const BOX_t* { return i < runs.size() && !runs[i].empty() ? runs[i].data() : nullptr; };
  int32_t result = 0;
  for (size_t i = 0; i < tables.size() && result >= 0; ++i) {
    for (size_t j = i + 1; j < tables.size() && result >= 0; ++j) {
      const TableWithBox& a = tables[i];
      const TableWithBox& b = tables[j];
      if (!TablesMayMeet(a, b)) continue;
      result = a.boxKnown && b.boxKnown ? CollectTablePairOfBoxes(a.table, b.table, a.box, b.box, runsOf(i), runsOf(j),
                                                                  a.trace, b.trace, array)
                                        : CollectTablePair(a.table, b.table, a.trace, b.trace, array);
    }
  }
  FreeListTables(&tables);
  if (result < 0) ERR_RETURN(result);
  return 0;
}

int32_t TraceListsCollectCrossings(TRACELISTNODE_t* listA, TRACELISTNODE_t* listB, ARRAY_t* array) {
  if (!array) ERR_RETURN(ERR_BAD_ARGUMENT);
  std::vector<TableWithBox> tablesA;
  std::vector<TableWithBox> tablesB;
  ERR_PASS(BuildListTables(listA, &tablesA));
  int32_t result = BuildListTables(listB, &tablesB);
  for (size_t i = 0; i < tablesA.size() && result >= 0; ++i) {
    for (size_t j = 0; j < tablesB.size() && result >= 0; ++j) {
      if (!TablesMayMeet(tablesA[i], tablesB[j])) continue;
      result = CollectTablePair(tablesA[i].table, tablesB[j].table, tablesA[i].trace, tablesB[j].trace, array);
    }
  }
  FreeListTables(&tablesA);
  FreeListTables(&tablesB);
  if (result < 0) ERR_RETURN(result);
  return 0;
}

int32_t TraceCollectCrossingsOriented(TRACE_t* traceA, TRACE_t* traceB, ARRAY_t* array) {
  if (!traceA || !traceB || !array) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t first = array->count;
  ERR_PASS(TraceCollectCrossings(traceA, traceB, array));
  int32_t clockwiseA = 0, clockwiseB = 0;
  ERR_PASS(IsClockwiseSingleCurve(traceA, &clockwiseA));
  ERR_PASS(IsClockwiseSingleCurve(traceB, &clockwiseB));
  TRACECROSS_t* records = Records(array);
  for (int32_t i = first; i < array->count; ++i) {
    if (clockwiseA) records[i].hitA.t = 1.0 - records[i].hitA.t;
    if (clockwiseB) records[i].hitB.t = 1.0 - records[i].hitB.t;
  }
  return 0;
}

int32_t TraceCollectSelfCrossings(TRACE_t* trace, ARRAY_t* array) {
  if (!trace) ERR_RETURN(ERR_NULL_OBJECT);
  if (!array) ERR_RETURN(ERR_BAD_ARGUMENT);
  SelfWalk walk{};
  if (!FindLongEnds(EPS_PARAM_ACCEPT, trace, &walk)) return 0;
  SelfPairs pairs{};
  SelfPairsBuild(trace, &pairs);
  const int32_t result = CollectSelfCrossings(trace, walk, &pairs, array);
  SelfPairsFree(&pairs);
  if (result < 0) ERR_RETURN(result);
  return 0;
}

int32_t TraceCollectSelfCrossingsIfAny(TRACE_t* trace, ARRAY_t* array, int32_t* crosses) {
  if (!trace) ERR_RETURN(ERR_NULL_OBJECT);
  if (!array || !crosses) ERR_RETURN(ERR_BAD_ARGUMENT);
  *crosses = 0;
  SelfWalk walk{};
  if (!FindLongEnds(EPS_ZERO, trace, &walk)) return 0;
  SelfPairs pairs{};
  SelfPairsBuild(trace, &pairs);
  int32_t result = 0;
  if (SelfCrossingFound(trace, walk, &pairs) == 1) {
    *crosses = 1;
    SelfWalk collectWalk{};
    if (FindLongEnds(EPS_PARAM_ACCEPT, trace, &collectWalk))
      result = CollectSelfCrossings(trace, collectWalk, &pairs, array);
  }
  SelfPairsFree(&pairs);
  if (result < 0) ERR_RETURN(result);
  return 0;
}

int32_t TraceCollectListCrossings(TRACE_t* trace, TRACELISTNODE_t* list, ARRAY_t* array) {
  if (!trace || !list || !array) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArrayClear(array));
  ARRAY_t* scratch = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &scratch));
  const int32_t result = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == trace || node->trace == nullptr) return 0;
    int32_t crosses = 0;
    ERR_PASS(TraceCrossesTrace(1e-14, trace, node->trace, &crosses));
    if (!crosses) return 0;
    ERR_PASS(ArrayClear(scratch));
    ERR_PASS(TraceCollectCrossings(trace, node->trace, scratch));
    const TRACECROSS_t* found = Records(scratch);
    for (int32_t i = 0; i < scratch->count; ++i) {
      const POINT3_t here{found[i].hitA.x, found[i].hitA.y, found[i].hitA.z};
      bool repeated = false;
      for (int32_t j = 0; j < i && !repeated; ++j) {
        const POINT3_t earlier{found[j].hitA.x, found[j].hitA.y, found[j].hitA.z};
        repeated = MathDistance(here, earlier) <= EPS_ZERO;
      }
      if (!repeated) ERR_PASS(ArrayAppend(&found[i], array));
    }
    return 0;
  });
  ArrayFree(scratch);
  if (result < 0) ERR_RETURN(result);
  return 0;
}

int32_t TraceCollectRegionCrossings(const TRACELISTNODE_t* node, const TRACENEST_t* nest, const TRACENEST_t* islands,
                                    ARRAY_t* array) {
  if (node == nullptr || nest == nullptr || array == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArrayClear(array));
  ERR_PASS(TraceCollectCrossings(node->trace, nest->trace, array));
  ERR_PASS(TraceListForEach(islands, [&](const TRACENEST_t* island) -> int32_t {
    ERR_PASS(TraceCollectCrossings(node->trace, island->trace, array));
    return 0;
  }));
  return 0;
}

int32_t TraceCollectPlaneCrossings(TRACE_t* trace, const POINT3_t* planePoint, const POINT3_t* normal, ARRAY_t* array) {
  if (!planePoint || !normal || !array) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!trace) return 0;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    POINT3_t points[2]{};
    double t[2] = {-1.0, -1.0};
    int32_t count = 0;
    // An arc that cannot be built has no crossing; the walk goes on.
    if (TraceSegIntersectPlane(&seg, planePoint, normal, &points[0], &t[0], &points[1], &t[1], &count) < 0) {
      continue;
    }
    for (int32_t i = 0; i < count; ++i) {
      ERR_PASS(
          AppendRecord(MakeHit(trace, seg.startNode, points[i], points[i].z, t[i], seg.index), TRACEHIT_t{}, array));
    }
  }
  return 0;
}

// ---- Tests -----------------------------------------------------------------

namespace {

// The tolerance is the length below which a segment is passed over; callers
// pass 1e-14, the least that makes sense.
double CrossMinLength(double tolerance) { return tolerance > EPS_ZERO ? tolerance : EPS_ZERO; }

int32_t AnyAcceptedPair(const SegEntry& entryA, const SegEntry& entryB) {
  return AnyAccepted(IntersectOrNothing(entryA.seg, entryB.seg),
                     [](double tA, double tB) { return Accepted(tA) && Accepted(tB); });
}

}  // namespace

int32_t TraceCrossesTrace(double tolerance, const TRACE_t* traceA, const TRACE_t* traceB, int32_t* crosses) {
  if (!crosses) ERR_RETURN(ERR_BAD_ARGUMENT);
  *crosses = 0;
  if (!traceA || !traceB) return 0;
  const double minLength = CrossMinLength(tolerance);
  auto tooShort = [minLength](const SegEntry& entry) { return entry.length < minLength; };
  SegTable b = SegTableBuild(traceB);
  const int32_t result = ForEachNearPairOfTrace(traceA, b, tooShort, AnyAcceptedPair);
  SegTableFree(&b);
  *crosses = result == 1 ? 1 : 0;
  return 0;
}

// ---- Prepared sets -------------------------------------------------------------
// Pattern lines come in runs of parallel lines (BM_VCutLinePasses,
// bench/vcut_bench.cpp). Each member's segments are filed by their place
// across the run's direction, so that a line of the run visits the few
// segments whose place across (and, for segments well across the run,
// along) overlaps its own: the pairs the plain loop visits in its order,
// less those that cannot give an accepted crossing. A crossing lies on both
// segments, within their parameter windows; where the crossing is poorly
// placed (segments nearly parallel to the run, tiny or curved ones) only
// the place across is used, and rounding there stays far inside the
// margin. Other queries go through the member's grid.

namespace {

constexpr int32_t kFilingRun = 4;               // parallel lines in a row before a filing is made anew
constexpr double kFilingSameDirection = 1e-9;   // sine within which two lines run alike
constexpr double kFilingAlongSine = 1e-4;       // segments farther off the run are placed along it too
constexpr double kFilingMarginShare = 1e-9;     // of the largest coordinate, as the margin of every range
constexpr int32_t kFilingQueryBuckets = 8;      // a query over more buckets goes through the grid

struct LineFiling {
  double dx, dy;  // unit direction of the run
  double margin;  // widens every range
  double origin, inverseWidth;
  int32_t buckets;
  int32_t* start;  // items[start[k] .. start[k + 1]): the entries across bucket k, in order
  int32_t* items;
  int32_t* always;  // tiny lines, visited by every query
  int32_t alwaysCount;
  double* ranges;  // per entry: across low, high; along low, high (low > high: not placed)
  int32_t* stamp;
  int32_t* found;
  int32_t query;
};

void LineFilingFree(LineFiling* filing) {
  for (void* block : {static_cast<void*>(filing->start), static_cast<void*>(filing->items),
                      static_cast<void*>(filing->always), static_cast<void*>(filing->ranges),
                      static_cast<void*>(filing->stamp), static_cast<void*>(filing->found)}) {
    AllocFree(block);
  }
  *filing = LineFiling{};
}

double Across(double dx, double dy, const POINT3_t& p) { return dx * p.y - dy * p.x; }
double Along(double dx, double dy, const POINT3_t& p) { return dx * p.x + dy * p.y; }

int32_t FilingBucketOf(const LineFiling& filing, double v) {
  const double at = std::floor((v - filing.origin) * filing.inverseWidth);
  if (!(at > 0.0)) return 0;
  if (at >= filing.buckets - 1) return filing.buckets - 1;
  return static_cast<int32_t>(at);
}

// The margin that widens every range of a filing of a member with this box.
double FilingMargin(const BOX_t& box) {
  return kFilingMarginShare * (GridLargest(box) + (box.maxX - box.minX) + (box.maxY - box.minY));
}

enum class FilingPlace { kNone, kAlways, kPlaced, kUnusable };

// The entry's ranges across direction dx, dy and, for a line well across
// it, along it (range: across low, high; along low, high; low > high where
// not placed): kNone for an entry no query visits, kAlways for a tiny line
// every query visits, kUnusable for one at no usable place.
FilingPlace FilingRangeOf(const SegEntry& entry, double dx, double dy, double margin, double* range) {
  range[0] = range[2] = 1.0;  // not placed
  range[1] = range[3] = -1.0;
  if (entry.degenerate || GridEmpty(entry.box)) return FilingPlace::kNone;
  if (!GridUsable(entry.box)) return FilingPlace::kUnusable;
  // A crossing may lie past either end by the parameter window.
  const double reach = margin + 2.0 * EPS_PARAM_ACCEPT * entry.length;
  if (entry.seg.kind == TRACESEG_LINE) {
    const POINT3_t a = At(entry.seg.vtx0), b = At(entry.seg.vtx1);
    const double ex = b.x - a.x, ey = b.y - a.y, lengthXY = std::hypot(ex, ey);
    if (!(lengthXY > margin)) return FilingPlace::kAlways;
    const double s0 = Across(dx, dy, a), s1 = Across(dx, dy, b);
    range[0] = std::min(s0, s1) - reach;
    range[1] = std::max(s0, s1) + reach;
    if (std::fabs(dx * ey - dy * ex) > kFilingAlongSine * lengthXY) {
      const double t0 = Along(dx, dy, a), t1 = Along(dx, dy, b);
      range[2] = std::min(t0, t1) - reach;
      range[3] = std::max(t0, t1) + reach;
    }
  } else {
    // An arc or circle lies in its box.
    double s[4];
    int32_t k = 0;
    for (const double x : {entry.box.minX, entry.box.maxX}) {
      for (const double y : {entry.box.minY, entry.box.maxY}) s[k++] = Across(dx, dy, POINT3_t{x, y, 0});
    }
    range[0] = std::min({s[0], s[1], s[2], s[3]}) - reach;
    range[1] = std::max({s[0], s[1], s[2], s[3]}) + reach;
  }
  return FilingPlace::kPlaced;
}

// Files the table's entries across direction dx, dy; false (nothing held)
// when the member lies at no usable place or memory runs out.
bool LineFilingBuild(const SegTable& table, const BOX_t& box, double dx, double dy, LineFiling* filing) {
  *filing = LineFiling{};
  if (table.entries == nullptr || !GridUsable(box)) return false;
  const SegEntry* entries = static_cast<const SegEntry*>(table.entries->data);
  const int32_t count = table.entries->count;
  const size_t slots = static_cast<size_t>(std::max(count, 1));
  filing->dx = dx;
  filing->dy = dy;
  filing->margin = FilingMargin(box);
  filing->ranges = static_cast<double*>(AllocBytes(4 * slots * sizeof(double)));
  filing->always = GridInts(count);
  filing->stamp = GridInts(count);
  filing->found = GridInts(count);
  if (!filing->ranges || !filing->always || !filing->stamp || !filing->found) {
    LineFilingFree(filing);
    return false;
  }
  double low = DBL_MAX, high = -DBL_MAX, widths = 0.0;
  int32_t filedCount = 0;
  for (int32_t i = 0; i < count; ++i) {
    double* range = filing->ranges + 4 * i;
    filing->stamp[i] = -1;
    const FilingPlace place = FilingRangeOf(entries[i], dx, dy, filing->margin, range);
    if (place == FilingPlace::kUnusable) {
      LineFilingFree(filing);
      return false;
    }
    if (place == FilingPlace::kAlways) filing->always[filing->alwaysCount++] = i;
    if (place != FilingPlace::kPlaced) continue;
    low = std::min(low, range[0]);
    high = std::max(high, range[1]);
    widths += range[1] - range[0];
    ++filedCount;
  }
  // Buckets about as wide as the mean range: about three filings an entry.
  filing->buckets = 1;
  filing->origin = filedCount > 0 ? low : 0.0;
  if (filedCount > 0 && high > low) {
    const double width = std::max(widths / filedCount, (high - low) / filedCount);
    filing->inverseWidth = 1.0 / width;
    filing->buckets = static_cast<int32_t>(std::min((high - low) * filing->inverseWidth, double(filedCount))) + 1;
  }
  filing->start = static_cast<int32_t*>(AllocZeroed(static_cast<size_t>(filing->buckets) + 1, sizeof(int32_t)));
  if (!filing->start) {
    LineFilingFree(filing);
    return false;
  }
  int64_t placed = 0;
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t i = 0; i < count; ++i) {
      const double* range = filing->ranges + 4 * i;
      if (!(range[0] <= range[1])) continue;
      const int32_t first = FilingBucketOf(*filing, range[0]), last = FilingBucketOf(*filing, range[1]);
      for (int32_t k = first; k <= last; ++k) {
        if (pass == 0) {
          ++filing->start[k + 1];
        } else {
          filing->items[filing->start[k]++] = i;
        }
      }
      placed += last - first + 1;
    }
    if (pass == 1) break;
    if (placed > INT32_MAX) {
      LineFilingFree(filing);
      return false;
    }
    for (int32_t k = 0; k < filing->buckets; ++k) filing->start[k + 1] += filing->start[k];
    filing->items = GridInts(placed);
    if (!filing->items) {
      LineFilingFree(filing);
      return false;
    }
  }
  // The fill moved every start to the next bucket's: move them back.
  for (int32_t k = filing->buckets; k > 0; --k) filing->start[k] = filing->start[k - 1];
  filing->start[0] = 0;
  return true;
}

// Calls visit(entry) for the filed entries, in order, that the straight
// query may cross: those whose ranges overlap its own, and the tiny ones;
// *result is visit's first non-zero result, or 0. False, with nothing
// visited, when the filing cannot answer the query (the caller walks the
// grid).
template <class Visit>
bool LineFilingForEachNear(LineFiling* filing, const SegEntry& query, const SegEntry* entries, Visit visit,
                           int32_t* result) {
  *result = 0;
  if (query.seg.kind != TRACESEG_LINE || !GridUsable(query.box)) return false;
  const POINT3_t a = At(query.seg.vtx0), b = At(query.seg.vtx1);
  const double dx = filing->dx, dy = filing->dy, lengthXY = std::hypot(b.x - a.x, b.y - a.y);
  // The collinear test holds the other segment's ends within 1e-14 (raw
  // cross product) of the query's line.
  if (!(lengthXY > EPS_LENGTH_POINT)) return false;
  const double reach = filing->margin + kFilingMarginShare * GridLargest(query.box) + 2.0 * EPS_ZERO / lengthXY +
                       2.0 * EPS_PARAM_ACCEPT * query.length;
  const double s0 = Across(dx, dy, a), s1 = Across(dx, dy, b), t0 = Along(dx, dy, a), t1 = Along(dx, dy, b);
  const double acrossLow = std::min(s0, s1) - reach, acrossHigh = std::max(s0, s1) + reach;
  const double alongLow = std::min(t0, t1) - reach, alongHigh = std::max(t0, t1) + reach;
  const int32_t first = FilingBucketOf(*filing, acrossLow), last = FilingBucketOf(*filing, acrossHigh);
  if (last - first >= kFilingQueryBuckets) return false;
  const int32_t stamp = ++filing->query;
  int32_t found = 0;
  for (int32_t k = first; k <= last; ++k) {
    for (int32_t at = filing->start[k]; at < filing->start[k + 1]; ++at) {
      const int32_t i = filing->items[at];
      if (filing->stamp[i] == stamp) continue;
      filing->stamp[i] = stamp;
      const double* range = filing->ranges + 4 * i;
      if (range[0] > acrossHigh || range[1] < acrossLow) continue;
      if (range[2] <= range[3] && (range[2] > alongHigh || range[3] < alongLow)) continue;
      filing->found[found++] = i;
    }
  }
  for (int32_t k = 0; k < filing->alwaysCount; ++k) filing->found[found++] = filing->always[k];
  // One bucket and no tiny line: already in order.
  if (last > first || filing->alwaysCount > 0) std::sort(filing->found, filing->found + found);
  for (int32_t k = 0; k < found && *result == 0; ++k) *result = visit(entries[filing->found[k]]);
  return true;
}

struct CrossSetMember {
  TRACE_t* trace;
  SegTable table;
  BOX_t box;  // of the segments the collector visits
  BoxGrid grid;  // made for the first query the filing does not answer
  bool gridTried;
  bool gridded;
  LineFiling filing;
  int32_t filingGeneration;  // the run its filing was tried for; 0 none
  bool filed;                // and made
};

}  // namespace

struct TRACECROSSSET_t {
  CrossSetMember* members;
  int32_t count;
  // The run of parallel single lines collected last, and the run filed.
  double runDx, runDy;
  int32_t runLength;
  double filedDx, filedDy;
  int32_t generation;  // of the run filed; 0 none
};

void TraceCrossSetFree(TRACECROSSSET_t** set) {
  if (set == nullptr || *set == nullptr) return;
  for (int32_t i = 0; i < (*set)->count; ++i) {
    LineFilingFree(&(*set)->members[i].filing);
    BoxGridFree(&(*set)->members[i].grid);
    SegTableFree(&(*set)->members[i].table);
  }
  AllocFree((*set)->members);
  AllocFree(*set);
  *set = nullptr;
}

int32_t TraceCrossSetCreate(TRACE_t* const* traces, int32_t count, TRACECROSSSET_t** set) {
  if (set == nullptr || count < 0 || (count > 0 && traces == nullptr)) ERR_RETURN(ERR_BAD_ARGUMENT);
  *set = nullptr;
  auto* made = static_cast<TRACECROSSSET_t*>(AllocZeroed(1, sizeof(TRACECROSSSET_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->members = static_cast<CrossSetMember*>(AllocZeroed(static_cast<size_t>(std::max(count, 1)),
                                                           sizeof(CrossSetMember)));
  if (made->members == nullptr) {
    TraceCrossSetFree(&made);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  for (int32_t i = 0; i < count; ++i) {
    CrossSetMember& member = made->members[i];
    made->count = i + 1;
    member.trace = traces[i];
    if (member.trace == nullptr) continue;
    member.table = SegTableBuild(member.trace);
    // Without its table a member would be walked again for every trace
    // collected: the set is made for speed, so that is a failure.
    if (member.table.entries == nullptr && TraceSegmentCount(member.trace) > 0) {
      TraceCrossSetFree(&made);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    member.box = VisitedBox(member.table);
  }
  *set = made;
  return 0;
}

namespace {

// Follows the runs of parallel single lines: the first line, and later a
// run long enough, give the direction the members are filed for.
void CrossSetFollowRun(TRACECROSSSET_t* set, const TRACE_t* trace) {
  if (TraceSegmentCount(trace) != 1) return;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  if (!TraceNextSegment(trace, &cursor, &seg) || seg.kind != TRACESEG_LINE) return;
  const POINT3_t a = At(seg.vtx0), b = At(seg.vtx1);
  const double length = std::hypot(b.x - a.x, b.y - a.y);
  if (!(length > EPS_LENGTH_POINT) || !std::isfinite(length)) return;
  const double dx = (b.x - a.x) / length, dy = (b.y - a.y) / length;
  auto alike = [&](double ux, double uy) { return std::fabs(ux * dy - uy * dx) <= kFilingSameDirection; };
  if (set->runLength > 0 && alike(set->runDx, set->runDy)) {
    ++set->runLength;
  } else {
    set->runDx = dx;
    set->runDy = dy;
    set->runLength = 1;
  }
  // The first single line is filed for at once (pattern lines come in
  // runs); a later direction only when it holds for a run.
  const bool first = set->generation == 0;
  if ((first || set->runLength >= kFilingRun) && (first || !alike(set->filedDx, set->filedDy))) {
    set->filedDx = set->runDx;
    set->filedDy = set->runDy;
    ++set->generation;
  }
}

// The member's filing for the set's run, made once a run; null when there
// is no run or it could not be made (the grid then answers).
LineFiling* MemberFiling(const TRACECROSSSET_t& set, CrossSetMember* member) {
  if (set.generation == 0) return nullptr;
  if (member->filingGeneration != set.generation) {
    LineFilingFree(&member->filing);
    member->filingGeneration = set.generation;
    member->filed = LineFilingBuild(member->table, member->box, set.filedDx, set.filedDy, &member->filing);
  }
  return member->filed ? &member->filing : nullptr;
}

// TraceCrossSetCollect once the run has been followed for the trace.
int32_t CrossSetCollectFollowed(TRACECROSSSET_t* set, TRACE_t* trace, ARRAY_t* array) {
  SegTable a = SegTableBuild(trace);
  int32_t result = 0;
  for (int32_t i = 0; i < set->count && result >= 0; ++i) {
    CrossSetMember& member = set->members[i];
    if (member.trace == nullptr) continue;
    LineFiling* filing = MemberFiling(*set, &member);
    const SegEntry* entries =
        member.table.entries != nullptr ? static_cast<const SegEntry*>(member.table.entries->data) : nullptr;
    // The walk of ForEachNearPairIn, through the filing where it answers.
    result = ForEachEntry(a, [&](const SegEntry& entryA) -> int32_t {
      if (entryA.degenerate || !BoxesMeetXY(entryA.box, member.box)) return 0;
      auto visitB = [&](const SegEntry& entryB) -> int32_t {
        if (entryB.degenerate || !BoxesMeetXY(entryA.box, entryB.box)) return 0;
        return AppendPairCrossings(entryA, entryB, trace, member.trace, array);
      };
      int32_t filed = 0;
      if (filing != nullptr && LineFilingForEachNear(filing, entryA, entries, visitB, &filed)) return filed;
      if (!member.gridTried) {
        member.gridTried = true;
        // Without a grid (a small member, or no memory) the plain loop
        // makes the same visits.
        member.gridded =
            BoxGridBuild(member.table, [](const SegEntry& entry) { return !entry.degenerate; }, &member.grid);
      }
      // The grid visits the pairs of the plain loop in its order, less those
      // too far apart to give a crossing: the records are the collector's.
      return member.gridded ? BoxGridForEachNear(&member.grid, entryA, 0, visitB) : ForEachEntry(member.table, visitB);
    });
  }
  SegTableFree(&a);
  if (result < 0) ERR_RETURN(result);
  return 0;
}

// ---- Runs of lines in one sweep ------------------------------------------------
// A thousand pattern lines queried one by one each measured their segment,
// had every member filed first and sorted what they found
// (BM_VCutLinePasses, bench/vcut_bench.cpp). A run of parallel single lines
// is instead met member by member: each segment, placed as the filing
// places it, finds the lines whose places across lie in its range, walking
// the lines sorted by place, and no filing is made. The ranges on both
// sides are the filing's own, so the pairs tried are those
// LineFilingForEachNear hands each line (a line whose query the filing
// would pass to the grid meets the same segments that can give an accepted
// crossing); they are tried line by line in the order of the walk.

// A line of the run: its segment and its ends' places across and along the
// filed direction.
struct RunLine {
  SegEntry entry;
  double acrossLow, acrossHigh, alongLow, alongHigh;  // of the ends alone
  double share, point, accept;  // the terms of the query's reach after the member's margin
};

// Over all lines of the run: the widest across, the largest terms of the
// reach after the margin.
struct RunSpan {
  double widest = 0.0;
  double terms = 0.0;
  // The lines' acrossLow in their order across, side by side: the searches
  // step through them for every member entry (BM_VCutLinePasses).
  std::vector<double> places;
};

// Per line, its reach for the member it was last worked out for.
struct RunReach {
  std::vector<int32_t> member;
  std::vector<double> reach;
};

// A pair to try: line, member, member entry.
struct RunPair {
  int32_t line;
  int32_t member;
  int32_t entry;
};

// The run's lines when every one is a single straight line, usable as a
// filing query, running alike the first and, when the set is filed
// already, alike its direction; false (use the lines one by one) otherwise.
bool RunLinesRead(const TRACECROSSSET_t& set, TRACE_t* const* lines, int32_t count, std::vector<RunLine>* run) {
  if (count < 1) return false;
  double dx = 0.0, dy = 0.0;
  run->resize(static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    const TRACE_t* line = lines[k];
    if (line == nullptr || TraceSegmentCount(line) != 1) return false;
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    if (!TraceNextSegment(line, &cursor, &seg) || seg.kind != TRACESEG_LINE) return false;
    RunLine& at = (*run)[static_cast<size_t>(k)];
    at.entry = MakeEntry(seg);
    const POINT3_t a = At(seg.vtx0), b = At(seg.vtx1);
    const double lengthXY = std::hypot(b.x - a.x, b.y - a.y);
    if (at.entry.degenerate || !GridUsable(at.entry.box) || !(lengthXY > EPS_LENGTH_POINT) ||
        !std::isfinite(lengthXY)) {
      return false;
    }
    const double ux = (b.x - a.x) / lengthXY, uy = (b.y - a.y) / lengthXY;
    if (k == 0) {
      dx = ux;
      dy = uy;
    } else if (!(std::fabs(ux * dy - uy * dx) <= kFilingSameDirection)) {
      return false;
    }
    at.share = kFilingMarginShare * GridLargest(at.entry.box);
    at.point = 2.0 * EPS_ZERO / lengthXY;
    at.accept = 2.0 * EPS_PARAM_ACCEPT * at.entry.length;
  }
  return set.generation == 0 || std::fabs(set.filedDx * dy - set.filedDy * dx) <= kFilingSameDirection;
}

// The lines' places along and across the filed direction, and their order
// across.
void RunLinesPlace(double dx, double dy, std::vector<RunLine>* run, std::vector<int32_t>* order) {
  order->resize(run->size());
  for (size_t k = 0; k < run->size(); ++k) {
    RunLine& line = (*run)[k];
    const POINT3_t a = At(line.entry.seg.vtx0), b = At(line.entry.seg.vtx1);
    const double s0 = Across(dx, dy, a), s1 = Across(dx, dy, b), t0 = Along(dx, dy, a), t1 = Along(dx, dy, b);
    line.acrossLow = std::min(s0, s1);
    line.acrossHigh = std::max(s0, s1);
    line.alongLow = std::min(t0, t1);
    line.alongHigh = std::max(t0, t1);
    (*order)[k] = static_cast<int32_t>(k);
  }
  std::sort(order->begin(), order->end(), [&](int32_t a, int32_t b) {
    const double pa = (*run)[static_cast<size_t>(a)].acrossLow, pb = (*run)[static_cast<size_t>(b)].acrossLow;
    return pa < pb || (pa == pb && a < b);
  });
}

// The pairs of one member, entry by entry: each entry placed as its filing
// would place it meets the lines whose ranges overlap its own
// (LineFilingForEachNear's tests), each tiny one every line; lines whose
// box misses the member's take none. False when an entry lies at no usable
// place (its filing would not be made).
bool RunMemberPairs(const CrossSetMember& member, int32_t memberIndex, double dx, double dy, const RunSpan& span,
                    const std::vector<RunLine>& run, const std::vector<int32_t>& order, RunReach* reach,
                    std::vector<RunPair>* pairs) {
  if (!GridUsable(member.box)) return false;
  const SegEntry* entries = static_cast<const SegEntry*>(member.table.entries->data);
  const int32_t entryCount = member.table.entries->count;
  const double margin = FilingMargin(member.box);
  // A line's reach is worked out when an entry first looks at it: most
  // lines pass far from a small member. -1: the line misses the member.
  auto reachOf = [&](size_t at) {
    if (reach->member[at] != memberIndex) {
      const RunLine& line = run[at];
      reach->member[at] = memberIndex;
      reach->reach[at] =
          BoxesMeetXY(line.entry.box, member.box) ? margin + line.share + line.point + line.accept : -1.0;
    }
    return reach->reach[at];
  };
  // Lines placed this far outside an entry's range cannot overlap it (no
  // reach exceeds the margin and the largest terms); twice that keeps the
  // search clear of the rounding of the exact test.
  const double window = 2.0 * (margin + span.terms) + span.widest;
  const double* const places = span.places.data();
  auto placeAt = [&](size_t j) { return places[j]; };
  auto tryPair = [&](int32_t k, int32_t i) {
    const auto at = static_cast<size_t>(k);
    if (reachOf(at) < 0.0 || !BoxesMeetXY(run[at].entry.box, entries[i].box)) return;
    pairs->push_back({k, memberIndex, i});
  };
  // Neighbouring segments lie at neighbouring places: the search moves on
  // from where the last one started.
  size_t cursor = 0;
  auto moveCursor = [&](double from) {
    while (cursor > 0 && placeAt(cursor - 1) >= from) --cursor;
    while (cursor < order.size() && placeAt(cursor) < from) ++cursor;
  };
  double range[4];
  for (int32_t i = 0; i < entryCount; ++i) {
    // A line well across the run, which the filing would place, is passed
    // over when no line lies near its range across (most of a long loop's
    // segments, BM_VCutLinePasses): its range is that of FilingRangeOf.
    const SegEntry& entry = entries[i];
    if (entry.seg.kind == TRACESEG_LINE && !entry.degenerate && !GridEmpty(entry.box) && GridUsable(entry.box)) {
      const double s0 = Across(dx, dy, At(entry.seg.vtx0)), s1 = Across(dx, dy, At(entry.seg.vtx1));
      if (std::fabs(s1 - s0) > 2.0 * margin) {
        const double reachAcross = margin + 2.0 * EPS_PARAM_ACCEPT * entry.length;
        moveCursor(std::min(s0, s1) - reachAcross - window);
        if (cursor == order.size() || placeAt(cursor) > std::max(s0, s1) + reachAcross + window) continue;
      }
    }
    const FilingPlace place = FilingRangeOf(entry, dx, dy, margin, range);
    if (place == FilingPlace::kUnusable) return false;
    if (place == FilingPlace::kAlways) {
      for (const int32_t k : order) tryPair(k, i);
      continue;
    }
    if (place != FilingPlace::kPlaced) continue;
    const double to = range[1] + window;
    moveCursor(range[0] - window);
    for (size_t j = cursor; j < order.size() && placeAt(j) <= to; ++j) {
      const auto at = static_cast<size_t>(order[j]);
      const RunLine& line = run[at];
      const double r = reachOf(at);
      if (r < 0.0) continue;
      if (range[0] > line.acrossHigh + r || range[1] < line.acrossLow - r) continue;
      if (range[2] <= range[3] && (range[2] > line.alongHigh + r || range[3] < line.alongLow - r)) continue;
      tryPair(order[j], i);
    }
  }
  return true;
}

// The pairs of the whole run, line by line, in the order of the walk
// within each line (member, then entry); false when a member could not be
// filed.
bool RunPairs(const TRACECROSSSET_t& set, std::vector<RunLine>* run, std::vector<RunPair>* pairs) {
  std::vector<int32_t> order;
  RunLinesPlace(set.filedDx, set.filedDy, run, &order);
  RunSpan span;
  for (const RunLine& line : *run) {
    span.widest = std::max(span.widest, line.acrossHigh - line.acrossLow);
    span.terms = std::max(span.terms, line.share + line.point + line.accept);
  }
  span.places.reserve(order.size());
  for (const int32_t k : order) span.places.push_back((*run)[static_cast<size_t>(k)].acrossLow);
  RunReach reach;
  reach.member.assign(run->size(), -1);
  reach.reach.resize(run->size());
  std::vector<RunPair> walked;
  for (int32_t m = 0; m < set.count; ++m) {
    const CrossSetMember& member = set.members[m];
    if (member.trace == nullptr || member.table.entries == nullptr) continue;  // no segment: no crossing
    if (!RunMemberPairs(member, m, set.filedDx, set.filedDy, span, *run, order, &reach, &walked)) return false;
  }
  // A stable sort by line.
  std::vector<int32_t> start(run->size() + 1, 0);
  for (const RunPair& pair : walked) ++start[static_cast<size_t>(pair.line) + 1];
  for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  pairs->resize(walked.size());
  for (const RunPair& pair : walked) (*pairs)[static_cast<size_t>(start[static_cast<size_t>(pair.line)]++)] = pair;
  return true;
}

}  // namespace

int32_t TraceCrossSetCollect(TRACECROSSSET_t* set, TRACE_t* trace, ARRAY_t* array) {
  if (set == nullptr || array == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace == nullptr) return 0;
  CrossSetFollowRun(set, trace);
  ERR_PASS(CrossSetCollectFollowed(set, trace, array));
  return 0;
}

// Pairs asked for ahead of their turn in the sweep.
constexpr size_t kPairPrefetchAhead = 8;

int32_t TraceCrossSetCollectLines(TRACECROSSSET_t* set, TRACE_t* const* lines, int32_t count, ARRAY_t* array,
                                  int32_t* starts) {
  if (set == nullptr || array == nullptr || starts == nullptr || count < 0 || (count > 0 && lines == nullptr)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  std::vector<RunLine> run;
  std::vector<RunPair> pairs;
  bool followed = false, swept = false;
  try {
    if (RunLinesRead(*set, lines, count, &run)) {
      for (int32_t k = 0; k < count; ++k) CrossSetFollowRun(set, lines[k]);
      followed = true;
      swept = RunPairs(*set, &run, &pairs);
    }
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  if (!swept) {  // line by line, as TraceCrossSetCollect takes them
    for (int32_t k = 0; k < count; ++k) {
      starts[k] = array->count;
      if (lines[k] == nullptr) continue;
      if (!followed) CrossSetFollowRun(set, lines[k]);
      ERR_PASS(CrossSetCollectFollowed(set, lines[k], array));
    }
    starts[count] = array->count;
    return 0;
  }
  // Most pairs give one record: room for that many at once, doubling after.
  ERR_PASS(ArrayReserve(array, array->count + static_cast<int32_t>(std::min<size_t>(pairs.size(), INT32_MAX / 2))));
  size_t next = 0;
  for (int32_t k = 0; k < count; ++k) {
    starts[k] = array->count;
    for (; next < pairs.size() && pairs[next].line == k; ++next) {
      // A pair reads its member's entry and that entry's vertices, which lie
      // anywhere in memory: they are asked for ahead, the entry twice as far
      // since the vertices' addresses are read from it (BM_VCutLinePasses,
      // bench/vcut_bench.cpp). Written here: the compiler takes a function
      // holding only prefetches for one without effect and drops its call.
      if (next + 2 * kPairPrefetchAhead < pairs.size()) {
        const RunPair& ahead = pairs[next + 2 * kPairPrefetchAhead];
        __builtin_prefetch(static_cast<const SegEntry*>(set->members[ahead.member].table.entries->data) + ahead.entry);
      }
      if (next + kPairPrefetchAhead < pairs.size()) {
        const RunPair& ahead = pairs[next + kPairPrefetchAhead];
        const SegEntry& entry = static_cast<const SegEntry*>(set->members[ahead.member].table.entries->data)[ahead.entry];
        __builtin_prefetch(entry.seg.vtx0);
        __builtin_prefetch(entry.seg.vtx1);
      }
      const RunPair& pair = pairs[next];
      const CrossSetMember& member = set->members[pair.member];
      const SegEntry* entries = static_cast<const SegEntry*>(member.table.entries->data);
      if (array->capacity - array->count < 2) {
        ERR_PASS(ArrayReserve(array, static_cast<int32_t>(std::min<int64_t>(INT32_MAX, 2 * int64_t{array->capacity} + 2))));
      }
      const SegEntry& entryA = run[static_cast<size_t>(k)].entry;
      const SegEntry& entryB = entries[pair.entry];
      if (entryB.seg.kind == TRACESEG_LINE) {
        ERR_PASS(AppendLinePairCrossings(entryA, entryB, lines[k], member.trace, array));
      } else {
        ERR_PASS(AppendPairCrossings(entryA, entryB, lines[k], member.trace, array));
      }
    }
  }
  starts[count] = array->count;
  return 0;
}

struct TRACECROSSREF_t {
  double minLength;
  SegTable table;
  BoxGrid grid;
  bool gridded;
  // Without a grid: the box of the entries a test visits, when it holds
  // every one of their boxes (none has a NaN, which meets every box, or is
  // empty, which KeptBox leaves out): an entry of the tested trace that
  // does not meet it meets none of them.
  BOX_t keptBox;
  bool keptBoxHoldsAll;
};

int32_t TraceCrossRefCreate(double tolerance, const TRACE_t* reference, TRACECROSSREF_t** ref) {
  if (ref == nullptr || reference == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *ref = nullptr;
  auto* made = static_cast<TRACECROSSREF_t*>(AllocZeroed(1, sizeof(TRACECROSSREF_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->minLength = CrossMinLength(tolerance);
  made->table = SegTableBuild(reference);
  auto keep = [made](const SegEntry& entry) { return !(entry.length < made->minLength); };
  made->gridded = BoxGridBuild(made->table, keep, &made->grid);
  if (!made->gridded && made->table.entries != nullptr) {
    made->keptBox = KeptBox(made->table, keep);
    made->keptBoxHoldsAll = ForEachEntry(made->table, [&](const SegEntry& entry) -> int32_t {
                              const BOX_t& box = entry.box;
                              const bool held = box.minX <= box.maxX && box.minY <= box.maxY;  // false for NaN
                              return keep(entry) && !held ? 1 : 0;
                            }) == 0;
  }
  *ref = made;
  return 0;
}

int32_t TraceCrossRefTest(TRACECROSSREF_t* ref, const TRACE_t* trace, int32_t* crosses) {
  if (ref == nullptr || crosses == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *crosses = 0;
  if (trace == nullptr) return 0;
  const double minLength = ref->minLength;
  auto tooShort = [minLength](const SegEntry& entry) { return entry.length < minLength; };
  if (!ref->gridded) {
    const BOX_t* keptBox = ref->keptBoxHoldsAll ? &ref->keptBox : nullptr;
    *crosses = ForEachNearPairWalkingA(trace, ref->table, keptBox, tooShort, AnyAcceptedPair) == 1 ? 1 : 0;
    return 0;
  }
  SegTable a = SegTableBuild(trace);
  const int32_t result = ForEachNearPairIn(a, ref->table, &ref->grid, nullptr, tooShort, AnyAcceptedPair);
  SegTableFree(&a);
  *crosses = result == 1 ? 1 : 0;
  return 0;
}

void TraceCrossRefFree(TRACECROSSREF_t** ref) {
  if (ref == nullptr || *ref == nullptr) return;
  BoxGridFree(&(*ref)->grid);
  SegTableFree(&(*ref)->table);
  AllocFree(*ref);
  *ref = nullptr;
}

int32_t TraceCrossesList(const TRACE_t* trace, const TRACELISTNODE_t* list) {
  if (!trace || !list) return 0;
  int32_t crosses = 0;
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    if (crosses) return;
    // A failing pair leaves crosses 0: no crossing is claimed.
    (void)TraceCrossesTrace(1e-14, trace, node->trace, &crosses);
  });
  return crosses;
}

int32_t TraceCrossesTraceInside(double fraction, const TRACE_t* traceA, const TRACE_t* traceB, int32_t* crosses) {
  if (!crosses) ERR_RETURN(ERR_BAD_ARGUMENT);
  *crosses = 0;
  if (!traceA || !traceB || RingIsEmpty(traceA) || RingIsEmpty(traceB)) return 0;
  SelfWalk endsA{}, endsB{};
  ERR_PASS(TraceFirstSegmentLonger(fraction, traceA, &endsA.firstLong));
  ERR_PASS(TraceLastSegmentLonger(fraction, traceA, &endsA.lastLong));
  ERR_PASS(TraceFirstSegmentLonger(fraction, traceB, &endsB.firstLong));
  ERR_PASS(TraceLastSegmentLonger(fraction, traceB, &endsB.lastLong));
  // The window of parameters that count on a segment: the free start and
  // end are cut back by the fraction.
  struct Window {
    double low, high;
  };
  auto windowOf = [fraction](const SelfWalk& ends, const TRACESEG_t& seg) {
    Window window{0.0, 1.0};
    if (seg.index == ends.firstLong.index) window.low = fraction;
    if (seg.index >= ends.lastLong.index) window.high = 1.0 - fraction;
    return window;
  };
  auto inside = [](const Window& window, double t) {
    return t > window.low - EPS_PARAM_ACCEPT && t < window.high + EPS_PARAM_ACCEPT;
  };
  auto tooShort = [](const SegEntry& entry) { return entry.length < EPS_ZERO; };
  SegTable a = SegTableBuild(traceA), b = SegTableBuild(traceB);
  const int32_t result = ForEachNearPair(a, b, tooShort, [&](const SegEntry& entryA, const SegEntry& entryB) {
    const Window windowA = windowOf(endsA, entryA.seg), windowB = windowOf(endsB, entryB.seg);
    return AnyAccepted(IntersectOrNothing(entryA.seg, entryB.seg),
                       [&](double tA, double tB) { return inside(windowA, tA) && inside(windowB, tB); });
  });
  SegTableFree(&a);
  SegTableFree(&b);
  *crosses = result == 1 ? 1 : 0;
  return 0;
}

int32_t TraceSelfIntersects(const TRACE_t* trace, int32_t* crosses) {
  if (!trace) ERR_RETURN(ERR_NULL_OBJECT);
  if (!crosses) ERR_RETURN(ERR_BAD_ARGUMENT);
  *crosses = 0;
  SelfWalk walk{};
  if (!FindLongEnds(EPS_ZERO, trace, &walk)) return 0;
  SelfPairs pairs{};
  SelfPairsBuild(trace, &pairs);
  const int32_t result = SelfCrossingFound(trace, walk, &pairs);
  SelfPairsFree(&pairs);
  *crosses = result == 1 ? 1 : 0;
  return 0;
}
