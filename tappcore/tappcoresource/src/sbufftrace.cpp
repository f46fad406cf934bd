#include "sbufftrace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "error.h"
#include "tolerance.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "vec3.h"

namespace {

// Capacity and growth of the four side lists of a run.
constexpr int32_t kSideListCapacity = 4;
constexpr int32_t kSideListGrowth = 10;
// Capacity and growth of the crossing arrays of the clipping.
constexpr int32_t kTraceCrossCapacity = 25;
constexpr int32_t kCollectedCrossCapacity = 50;
// Ends of a chain at most this far apart by tags (|column| + |row|) may close.
constexpr int64_t kCloseTagDistance = 5;
constexpr int64_t kCellCloseDirectTagDistance = 2;
constexpr int64_t kJunctionCloseTagDistance = 3;
// ZOnLine: the interpolation fraction may overshoot [0, 1] by this much.
constexpr double kFractionSlackLow = -1e-14;
constexpr double kFractionSlackHigh = 1.00000000000001;

enum class StepRule { Nearest, Direction, Junction };

RING_t* RingAt(PTRARRAY_t* rings, int32_t index) {
  if (rings == nullptr || index < 0 || index >= rings->count) return nullptr;
  return static_cast<RING_t*>(rings->items[index]);
}

bool IsCell(const SBUFF_t* sbuff, int32_t column, int32_t row) {
  return column >= 0 && row >= 0 && column <= sbuff->nx - 2 && row <= sbuff->ny - 2;
}

int64_t TagDistance(const TRACEVERTEX_t& a, const TRACEVERTEX_t& b) {
  return std::llabs(static_cast<int64_t>(a.tagA) - b.tagA) + std::llabs(static_cast<int64_t>(a.tagB) - b.tagB);
}

struct Choice {
  RING_t* ring = nullptr;
  RINGNODE_t* node = nullptr;
  int32_t side = 0;
  int64_t at = -1;  // the node's index in its line set; -1: not known
};

// The lattice line of side 1 to 4 of cell (column, row) and the tag its
// records carry along it.
struct SideLine {
  bool vertical;
  int32_t line;
  int32_t tag;
};
SideLine LineOfSide(int32_t column, int32_t row, int32_t side) {
  switch (side) {
    case 1: return {false, row, column};
    case 2: return {true, column + 1, row};
    case 3: return {false, row + 1, column};
    default: return {true, column, row};
  }
}

// Speed only (sbufftrace_bench: time per record flat from 10,000 to
// 1,000,000 records): the records of every ring by tag, so that a side's
// records are found by binary search rather than by a walk from the ring's
// start, which grows with the ring. Records handed out are struck out, so
// the lists come out as the walk gives them on sorted rings; a ring found
// unsorted is walked as before.
struct LineIndex {
  bool sorted = true;
  int32_t begin = 0;  // the line's records in its set's tags and nodes
  int32_t end = 0;
};

// The lines of one direction, their records in two flat arrays: one pair of
// blocks for all lines instead of a pair per line, as the level slicing
// traces every level over all lines of a tile (tahslice_bench).
struct LineSet {
  std::vector<LineIndex> lines;
  uint32_t lineCount = 0;  // lines.size(), kept apart from the vector
  std::vector<int32_t> tags;
  std::vector<RINGNODE_t*> nodes;  // null once handed out
};

// std::lower_bound over the sorted tags without a branch on the
// comparisons: a step searches up to four lines of a few records each, and
// the searches' branches went wrong about once each (tahslice_bench).
const int32_t* FirstNotBelow(const int32_t* first, const int32_t* last, int32_t tag) {
  size_t length = static_cast<size_t>(last - first);
  if (length == 0) return first;
  while (length > 1) {
    const size_t half = length / 2;
    first = first[half] < tag ? first + half : first;
    length -= half;
  }
  return first + (*first < tag ? 1 : 0);
}

struct RecordIndex {
  LineSet columns, rows;

  LineSet* Set(bool vertical) { return vertical ? &columns : &rows; }

  const LineIndex* Line(bool vertical, int32_t line) {
    const LineSet* set = Set(vertical);
    // Unsigned, one test for both bounds: a step asks for four lines.
    if (static_cast<uint32_t>(line) >= set->lineCount) return nullptr;
    return &set->lines[static_cast<size_t>(line)];
  }

  // Calls visit(k) for every index k of the set's records on the line with
  // the tag.
  template <class Visit>
  void ForEachWithTag(bool vertical, const LineIndex& line, int32_t tag, Visit visit) {
    const std::vector<int32_t>& tags = Set(vertical)->tags;
    const int32_t* end = tags.data() + line.end;
    for (const int32_t* at = FirstNotBelow(tags.data() + line.begin, end, tag); at != end && *at == tag; ++at) {
      if (!visit(static_cast<size_t>(at - tags.data()))) return;
    }
  }

  // As ForEachWithTag for the tag of index at, a record of the line handed
  // out already, which is left out: its neighbours of that tag are found
  // without a search of the line. A walk enters each cell by the side of
  // the record it took last, and mostly that side holds no other
  // (tahslice_bench).
  template <class Visit>
  void ForEachBeside(bool vertical, const LineIndex& line, size_t at, Visit visit) {
    const std::vector<int32_t>& tags = Set(vertical)->tags;
    const int32_t tag = tags[at];
    size_t k = at;
    while (k > static_cast<size_t>(line.begin) && tags[k - 1] == tag) --k;
    for (; k < at; ++k) {
      if (!visit(k)) return;
    }
    for (k = at + 1; k < static_cast<size_t>(line.end) && tags[k] == tag; ++k) {
      if (!visit(k)) return;
    }
  }

  // Whether index at is a record of the line with the tag that has been
  // handed out.
  bool HandedOutAt(bool vertical, const LineIndex& line, int32_t tag, int64_t at) {
    const LineSet* set = Set(vertical);
    return at >= line.begin && at < line.end && set->tags[static_cast<size_t>(at)] == tag &&
           set->nodes[static_cast<size_t>(at)] == nullptr;
  }

  // Strikes the node out of its side's records: its index there, or -1 when
  // its line is not indexed or does not hold it.
  int64_t StrikeOut(const SideLine& side, const RINGNODE_t* node) {
    const LineIndex* line = Line(side.vertical, side.line);
    if (line == nullptr || !line->sorted) return -1;
    std::vector<RINGNODE_t*>& nodes = Set(side.vertical)->nodes;
    int64_t struck = -1;
    ForEachWithTag(side.vertical, *line, side.tag, [&](size_t k) {
      if (nodes[k] != node) return true;
      nodes[k] = nullptr;
      struck = static_cast<int64_t>(k);
      return false;
    });
    return struck;
  }
};

void IndexRings(PTRARRAY_t* rings, bool vertical, LineSet* set) {
  set->lines.resize(static_cast<size_t>(rings->count));
  for (int32_t i = 0; i < rings->count; ++i) {
    const RING_t* ring = static_cast<const RING_t*>(rings->items[i]);
    LineIndex& line = set->lines[static_cast<size_t>(i)];
    line.begin = static_cast<int32_t>(set->tags.size());
    line.end = line.begin;
    // One walk for tags and nodes: the level slicing indexes every ring of
    // a tile for every level, most of them empty (tahslice_bench).
    if (ring == nullptr || ring->first == nullptr) continue;
    const RINGNODE_t* node = ring->first;
    do {
      const TRACEVERTEX_t& record = *TraceNodeVertex(node);
      const int32_t tag = vertical ? record.tagB : record.tagA;
      if (static_cast<int32_t>(set->tags.size()) > line.begin && tag < set->tags.back()) line.sorted = false;
      set->tags.push_back(tag);
      set->nodes.push_back(const_cast<RINGNODE_t*>(node));
      node = BsListNext(node);
    } while (node != ring->first);
    line.end = static_cast<int32_t>(set->tags.size());
  }
  set->lineCount = static_cast<uint32_t>(set->lines.size());
}

struct Tracer {
  StepRule rule;
  int32_t closing;
  SBUFF_t* sbuff;
  PTRARRAY_t* columnRings;
  PTRARRAY_t* rowRings;
  void* object;
  SBuffVertexFn vertex;
  SBuffJoinFn join;
  ARRAY_t* junctions;
  PTRARRAY_t* sides[4];
  RING_t* sideRings[4];
  RecordIndex* index;
  // Records left to hand out: a vertex callback that leaves its record in
  // the ring would otherwise walk a closed chain forever.
  int64_t budget;
  // Each side of the cell read last: its count and first record; for a
  // sorted line also where its list comes from, filled only for a step that
  // weighs several records (a step mostly finds one: tahslice_bench).
  int32_t sideCounts[4] = {};
  RINGNODE_t* sideFirsts[4] = {};
  int64_t sideFirstAt[4] = {};  // the first record's index in its line set; -1 for a filled list
  const LineIndex* sideLines[4] = {};  // null: the list is filled
  // The cell read last, whose sides' lines are worked out again where
  // asked for: kept a side, they cost a store and a reload of a record at
  // every side of every step (tahslice_bench).
  int32_t cellColumn = 0;
  int32_t cellRow = 0;
};

// Reads the four sides of cell (column, row): counts and first records, and
// the lists of unsorted lines; the total record count. entryAt: the index in
// its line set of the record handed out last, on side entry, or -1.
int32_t ReadCellSides(Tracer* tracer, int32_t column, int32_t row, int32_t entry, int64_t entryAt) {
  // The corners of each side as offsets from the cell's first corner.
  static constexpr int32_t kCorners[4][4] = {{0, 0, 1, 0}, {1, 0, 1, 1}, {0, 1, 1, 1}, {0, 0, 0, 1}};
  tracer->cellColumn = column;
  tracer->cellRow = row;
  int32_t total = 0;
  // Unrolled, each side's line, tag and corners are known when compiled:
  // looped, the side's switch and set-up cost some 55 M instructions at 200
  // levels of the fine cell (tahslice_bench).
#pragma GCC unroll 4
  for (int32_t s = 0; s < 4; ++s) {
    const SideLine side = LineOfSide(column, row, s + 1);
    const LineIndex* line = tracer->index->Line(side.vertical, side.line);
    // A side's first record and its index are set, and read, only where it
    // holds records: cleared at every side they cost some 5 M instructions
    // at 200 levels of the fine cell (tahslice_bench).
    tracer->sideLines[s] = nullptr;
    tracer->sideCounts[s] = 0;
    if (line == nullptr || !line->sorted) {
      tracer->sideFirstAt[s] = -1;
      const int32_t* c = kCorners[s];
      if (SBuffSideRecords(tracer->columnRings, tracer->rowRings, column + c[0], row + c[1], column + c[2],
                           row + c[3], &tracer->sideRings[s], tracer->sides[s])) {
        tracer->sideCounts[s] = tracer->sides[s]->count;
        tracer->sideFirsts[s] = static_cast<RINGNODE_t*>(tracer->sides[s]->items[0]);
        total += tracer->sides[s]->count;
      }
      continue;
    }
    // The side's ring is looked up only for the side chosen (SideRing).
    tracer->sideLines[s] = line;
    if (line->begin == line->end) continue;
    const std::vector<RINGNODE_t*>& nodes = tracer->index->Set(side.vertical)->nodes;
    int32_t count = 0;
    const auto visit = [&](size_t k) {
      if (nodes[k] == nullptr) return true;
      if (count++ == 0) {
        tracer->sideFirsts[s] = nodes[k];
        tracer->sideFirstAt[s] = static_cast<int64_t>(k);
      }
      return true;
    };
    if (s + 1 == entry && tracer->index->HandedOutAt(side.vertical, *line, side.tag, entryAt)) {
      tracer->index->ForEachBeside(side.vertical, *line, static_cast<size_t>(entryAt), visit);
    } else {
      tracer->index->ForEachWithTag(side.vertical, *line, side.tag, visit);
    }
    tracer->sideCounts[s] = count;
    total += count;
  }
  return total;
}

// The ring of side s of the cell read last. SideRing, Step and Consume are
// inlined into the walk, which the compiler otherwise splits up at a cost of
// some 20 M instructions at 200 levels of the fine cell (tahslice_bench).
[[gnu::always_inline]] inline RING_t* SideRing(const Tracer& tracer, int32_t s) {
  if (tracer.sideLines[s] == nullptr) return tracer.sideRings[s];
  const SideLine side = LineOfSide(tracer.cellColumn, tracer.cellRow, s + 1);
  return RingAt(side.vertical ? tracer.columnRings : tracer.rowRings, side.line);
}

// Fills the lists of the sides read from sorted lines; 0 or -7.
int32_t FillSideLists(Tracer* tracer) {
  for (int32_t s = 0; s < 4; ++s) {
    const LineIndex* line = tracer->sideLines[s];
    if (line == nullptr) continue;
    tracer->sideRings[s] = SideRing(*tracer, s);
    tracer->sideLines[s] = nullptr;
    PTRARRAY_t* list = tracer->sides[s];
    // Emptied only when it holds records, and by truncation, not a clear
    // over its capacity (tahslice_bench).
    if (list->count > 0) (void)PtrArrayTruncate(list, 0);  // shrinking to 0 cannot fail
    const SideLine side = LineOfSide(tracer->cellColumn, tracer->cellRow, s + 1);
    const std::vector<RINGNODE_t*>& nodes = tracer->index->Set(side.vertical)->nodes;
    int32_t code = 0;
    tracer->index->ForEachWithTag(side.vertical, *line, side.tag, [&](size_t k) {
      if (nodes[k] != nullptr) code = PtrArrayAppend(nodes[k], list);
      return code >= 0;
    });
    ERR_PASS(code);
  }
  return 0;
}

Choice SideChoice(const Tracer& tracer, int32_t sideIndex, int32_t item) {
  return {tracer.sideRings[sideIndex], static_cast<RINGNODE_t*>(tracer.sides[sideIndex]->items[item]), sideIndex + 1};
}

POINT3_t NodePoint(const RINGNODE_t* node) { return TraceVertexPoint(TraceNodeVertex(node)); }

POINT3_t UnitFrom(const POINT3_t& from, const POINT3_t& to) {
  const POINT3_t d = MathSub(to, from);
  const double length = MathLength(d);
  return length > 0.0 ? MathScale(d, 1.0 / length) : POINT3_t{0.0, 0.0, 0.0};
}

bool JunctionListed(const ARRAY_t* junctions, int32_t column, int32_t row) {
  const auto* records = static_cast<const SBUFFJUNCTION_t*>(junctions->data);
  for (int32_t i = 0; i < junctions->count; ++i) {
    if (records[i].column == column && records[i].row == row) return true;
  }
  return false;
}

// Chooses the next record of the walk in cell (column, row), a cell of the
// s-buffer, entered by entry, the last record added being current (entryAt:
// its index in its line set, or -1). 1 with the choice; 0 when the walk ends
// here; a negative error.
[[gnu::always_inline]] inline int32_t Step(Tracer* tracer, int32_t column, int32_t row, int32_t entry, int64_t entryAt,
                                           const POINT3_t& current, const TRACE_t* trace, Choice* choice) {
  if (tracer->rule == StepRule::Junction && JunctionListed(tracer->junctions, column, row)) return 0;
  const int32_t total = ReadCellSides(tracer, column, row, entry, entryAt);
  ERR_PASS(total);
  if (total == 0) return 0;
  if (total == 1) {
    for (int32_t s = 0; s < 4; ++s) {
      if (tracer->sideCounts[s] == 1) {
        *choice = {SideRing(*tracer, s), tracer->sideFirsts[s], s + 1, tracer->sideFirstAt[s]};
        return 1;
      }
    }
  }
  if (tracer->rule == StepRule::Junction) {
    const SBUFF_t* sbuff = tracer->sbuff;
    const SBUFFJUNCTION_t junction{
        column,
        row,
        total + 1,
        0,
        {column * sbuff->cellX + sbuff->box.minX, row * sbuff->cellY + sbuff->box.minY, 0.0}};
    ERR_PASS(ArrayAppend(&junction, tracer->junctions));
    return 0;
  }
  ERR_PASS(FillSideLists(tracer));
  if (tracer->rule == StepRule::Nearest && total == 2) {
    std::vector<Choice> two;
    bool oneSideHoldsBoth = false;
    for (int32_t s = 0; s < 4; ++s) {
      if (tracer->sides[s]->count == 2) oneSideHoldsBoth = true;
      for (int32_t i = 0; i < tracer->sides[s]->count; ++i) two.push_back(SideChoice(*tracer, s, i));
    }
    if (!oneSideHoldsBoth) {
      const double d0 = MathDistance(current, NodePoint(two[0].node));
      const double d1 = MathDistance(current, NodePoint(two[1].node));
      *choice = d1 < d0 ? two[1] : two[0];
      return 1;
    }
  }
  POINT3_t reference{};
  if (tracer->rule == StepRule::Nearest) {
    static constexpr POINT3_t kEntryReference[5] = {
        {0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {-1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}};
    reference = (entry >= 1 && entry <= 4) ? kEntryReference[entry] : POINT3_t{0.0, 0.0, 0.0};
  } else if (RingCount(trace) >= 2) {
    POINT3_t end{};
    ERR_PASS(TraceGetEnds(1, trace, &end, &reference));
    const double length = MathLength(reference);
    if (length > 0.0) reference = MathScale(reference, 1.0 / length);
  }
  // Nearest: the candidate most opposite to the entry's reference;
  // Direction: the one most along the trace's end tangent.
  const double sign = tracer->rule == StepRule::Nearest ? -1.0 : 1.0;
  bool found = false;
  double best = 0.0;
  for (int32_t s = 0; s < 4; ++s) {
    for (int32_t i = 0; i < tracer->sides[s]->count; ++i) {
      const Choice candidate = SideChoice(*tracer, s, i);
      TRACEVERTEX_t* record = TraceNodeVertex(candidate.node);
      if (tracer->rule == StepRule::Direction) record->reserve[0] = 0;  // the record's boundary-trace pointer
      const double score = sign * MathDot(UnitFrom(current, TraceVertexPoint(record)), reference);
      if (!found || score > best) {
        found = true;
        best = score;
        *choice = candidate;
      }
    }
  }
  return 1;
}

// Appends a copy of the record of node, in the used list of pooled ring, to
// the trace, and gives the node back to the ring's spares.
int32_t CopyPooledRecord(RING_t* ring, RINGNODE_t* node, TRACE_t* trace) {
  ERR_PASS(RingAppend(trace, node->data));
  // The node is in the ring's used list: RingReleaseNode's check for that
  // walks the ring, which grows the time per record with the ring
  // (sbufftrace_bench).
  ERR_PASS(RingRecycleNode(node, ring));
  return 0;
}

// Hands the record on side (1 to 4) of cell (column, row) to the vertex
// callback. *at: the record's index in its line set when the step read it
// there, so that it is struck out without a search (most steps find one
// record: tahslice_bench), -1 to search; set to the index struck out, -1
// when its line is not indexed.
[[gnu::always_inline]] inline int32_t Consume(Tracer* tracer, int32_t column, int32_t row, int32_t side, RING_t* ring,
                                              RINGNODE_t* node, TRACE_t** trace, int64_t* at) {
  if (--tracer->budget < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*at >= 0) {
    const bool vertical = side == 2 || side == 4;  // as LineOfSide says, without its switch
    tracer->index->Set(vertical)->nodes[static_cast<size_t>(*at)] = nullptr;
  } else {
    *at = tracer->index->StrikeOut(LineOfSide(column, row, side), node);
  }
  // The default callback's common case taken here, not through the call: a
  // chain already begun takes a record of a pooled ring (tahslice_bench).
  if (tracer->vertex == SBuffTraceAppendVertex && *trace != nullptr && ring != nullptr && ring->pool != nullptr) {
    ERR_PASS(CopyPooledRecord(ring, node, *trace));
    return 0;
  }
  ERR_PASS(tracer->vertex(tracer->object, ring, node, trace));
  return 0;
}

// SBuffStepToNeighbour for arguments known to be there: the walk takes a
// step for every record, and the call with its checks cost some 40
// instructions a step (tahslice_bench).
bool StepToNeighbour(const SBUFF_t* sbuff, int32_t* column, int32_t* row, int32_t* side) {
  switch (*side) {
    case 1: --*row; break;
    case 2: ++*column; break;
    case 3: ++*row; break;
    case 4: --*column; break;
    default: return false;
  }
  *side = ((*side + 1) & 3) + 1;  // the opposite side, as (side + 1) % 4 + 1 for sides 1 to 4
  return IsCell(sbuff, *column, *row);
}

// Walks from cell (column, row), entered by side, into *trace; at: the
// index in its line set of the record handed out on that side, or -1.
int32_t WalkPart(Tracer* tracer, int32_t column, int32_t row, int32_t side, int64_t at, POINT3_t current,
                 TRACE_t** trace) {
  // Tested once: every later cell is one StepToNeighbour found in the
  // s-buffer (tahslice_bench).
  if (!IsCell(tracer->sbuff, column, row)) return 0;
  while (true) {
    Choice choice;
    const int32_t stepped = Step(tracer, column, row, side, at, current, *trace, &choice);
    ERR_PASS(stepped);
    if (stepped == 0) return 0;
    current = NodePoint(choice.node);
    at = choice.at;
    ERR_PASS(Consume(tracer, column, row, choice.side, choice.ring, choice.node, trace, &at));
    side = choice.side;
    if (!StepToNeighbour(tracer->sbuff, &column, &row, &side)) return 0;
  }
}

bool StartTangentPointsAway(const TRACE_t* chain, const TRACEVERTEX_t& first, const TRACEVERTEX_t& last,
                            int32_t* code) {
  POINT3_t start{}, tangent{};
  *code = TraceGetEnds(0, chain, &start, &tangent);
  if (*code < 0) return false;
  return MathDot(tangent, UnitFrom(TraceVertexPoint(&first), TraceVertexPoint(&last))) < 0.0;
}

// Repeats the chain's first record at its end when the tracer's closing
// rule says it comes back to its start.
int32_t CloseChain(const Tracer& tracer, TRACE_t* chain) {
  if (RingCount(chain) <= 2) return 0;
  const TRACEVERTEX_t first = *TraceNodeVertex(chain->first);
  const TRACEVERTEX_t& last = *TraceNodeVertex(BsListPrev(chain->first));
  const int64_t tags = TagDistance(first, last);
  const int64_t limit = tracer.rule == StepRule::Junction ? kJunctionCloseTagDistance : kCloseTagDistance;
  if (tags > limit) return 0;
  bool close = false;
  if (tracer.rule != StepRule::Junction && tracer.closing == 0) {
    close = true;
  } else if (tracer.rule == StepRule::Direction && tags <= kCellCloseDirectTagDistance) {
    close = true;
  } else if (MathDistance(TraceVertexPoint(&first), TraceVertexPoint(&last)) <= EPS_LENGTH_POINT) {
    close = true;
  } else {
    int32_t code = 0;
    close = StartTangentPointsAway(chain, first, last, &code);
    ERR_PASS(code);
  }
  if (close) ERR_PASS(RingAppend(chain, &first));
  return 0;
}

int32_t RunTracer(Tracer* tracer, TRACELISTNODE_t** list) {
  if (tracer->sbuff == nullptr || tracer->columnRings == nullptr || tracer->rowRings == nullptr || list == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (tracer->vertex == nullptr) tracer->vertex = SBuffTraceAppendVertex;
  if (tracer->join == nullptr) tracer->join = RingAppendRing;
  PtrArrayPtr sideHolders[4];
  for (int32_t s = 0; s < 4; ++s) {
    PTRARRAY_t* side = nullptr;
    ERR_PASS(PtrArrayCreate(kSideListCapacity, kSideListGrowth, &side));
    sideHolders[s].reset(side);
    tracer->sides[s] = side;
    tracer->sideRings[s] = nullptr;
  }
  RecordIndex index;
  try {
    IndexRings(tracer->columnRings, true, &index.columns);
    IndexRings(tracer->rowRings, false, &index.rows);
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  // Every record of the rings, as indexed.
  tracer->budget = static_cast<int64_t>(index.columns.tags.size() + index.rows.tags.size());
  tracer->index = &index;
  TraceListPtr local;
  int32_t columnPosition = 0, rowPosition = 0;
  while (true) {
    int32_t column = 0, row = 0, s0 = 0;
    RING_t* ring = nullptr;
    RINGNODE_t* node = nullptr;
    if (SBuffFindChainStart(tracer->columnRings, tracer->rowRings, tracer->sides, &columnPosition, &rowPosition,
                            &column, &row, &s0, &ring, &node) == 0) {
      break;
    }
    const POINT3_t start = NodePoint(node);
    TracePtr first, second;
    int64_t startAt = -1;
    ERR_PASS(Consume(tracer, column, row, s0, ring, node, OwnedOut(first), &startAt));
    // The start search finds the same record again unless it left its ring.
    if (ring->first == node) ERR_RETURN(ERR_BAD_ARGUMENT);
    int32_t nextColumn = column, nextRow = row, nextSide = s0;
    const bool neighbour = SBuffStepToNeighbour(tracer->sbuff, &nextColumn, &nextRow, &nextSide) != 0;
    if (tracer->rule == StepRule::Direction) {
      if (neighbour) ERR_PASS(WalkPart(tracer, nextColumn, nextRow, nextSide, startAt, start, OwnedOut(first)));
      ERR_PASS(WalkPart(tracer, column, row, s0, startAt, start, OwnedOut(second)));
    } else {
      ERR_PASS(WalkPart(tracer, column, row, s0, startAt, start, OwnedOut(first)));
      if (neighbour) ERR_PASS(WalkPart(tracer, nextColumn, nextRow, nextSide, startAt, start, OwnedOut(second)));
    }
    if (RingIsEmpty(first.get())) first.reset();
    if (RingIsEmpty(second.get())) second.reset();
    if (first == nullptr && second == nullptr) continue;
    TracePtr chain;
    if (first != nullptr && second != nullptr) {
      RingReverse(second.get());
      TRACE_t* firstPart = first.release();
      TRACE_t* secondPart = second.release();
      const int32_t code = tracer->join(&firstPart, &secondPart);
      first.reset(firstPart);  // what the join left of the first part
      chain.reset(secondPart);
      ERR_PASS(code);
      if (chain == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    } else {
      chain.reset(first != nullptr ? first.release() : second.release());
    }
    ERR_PASS(CloseChain(*tracer, chain.get()));
    TRACELISTNODE_t* made = nullptr;
    ERR_PASS(TraceListNodeCreate(chain.get(), &made));
    (void)chain.release();
    TRACELISTNODE_t* chains = local.release();
    BsListAppend(made, &chains);
    local.reset(chains);
  }
  BsListConcat(local.release(), list);
  return 0;
}

}  // namespace

int32_t SBuffSideRecords(PTRARRAY_t* columnRings, PTRARRAY_t* rowRings, int32_t c0, int32_t r0, int32_t c1, int32_t r1,
                         RING_t** ring, PTRARRAY_t* sideList) {
  if (ring != nullptr) *ring = nullptr;
  if (sideList == nullptr) return 0;
  (void)PtrArrayClear(sideList);
  RING_t* line = nullptr;
  int32_t wanted = 0;
  bool vertical = false;
  if (c0 == c1) {
    line = RingAt(columnRings, c0);
    wanted = std::min(r0, r1);
    vertical = true;
  } else if (r0 == r1) {
    line = RingAt(rowRings, r0);
    wanted = std::min(c0, c1);
  }
  if (ring != nullptr) *ring = line;
  if (RingIsEmpty(line)) return 0;
  RINGNODE_t* node = line->first;
  do {
    const TRACEVERTEX_t* record = TraceNodeVertex(node);
    const int32_t tag = vertical ? record->tagB : record->tagA;
    if (tag > wanted) break;
    if (tag == wanted && PtrArrayAppend(node, sideList) < 0) break;
    node = BsListNext(node);
  } while (node != line->first);
  return sideList->count > 0 ? 1 : 0;
}

int32_t SBuffFindChainStart(PTRARRAY_t* columnRings, PTRARRAY_t* rowRings, PTRARRAY_t* const* sideLists,
                            int32_t* columnPosition, int32_t* rowPosition, int32_t* cellColumn, int32_t* cellRow,
                            int32_t* side, RING_t** ring, RINGNODE_t** node) {
  if (columnRings == nullptr || rowRings == nullptr || sideLists == nullptr || columnPosition == nullptr ||
      rowPosition == nullptr || cellColumn == nullptr || cellRow == nullptr || side == nullptr || ring == nullptr ||
      node == nullptr) {
    return 0;
  }
  // Tries the sides 1 to 4 of the cell in order.
  const auto startAt = [&](int32_t column, int32_t row) {
    const int32_t corners[4][4] = {{column, row, column + 1, row},
                                   {column + 1, row, column + 1, row + 1},
                                   {column, row + 1, column + 1, row + 1},
                                   {column, row, column, row + 1}};
    for (int32_t s = 0; s < 4; ++s) {
      const int32_t* c = corners[s];
      RING_t* sideRing = nullptr;
      if (SBuffSideRecords(columnRings, rowRings, c[0], c[1], c[2], c[3], &sideRing, sideLists[s])) {
        *cellColumn = column;
        *cellRow = row;
        *side = s + 1;
        *ring = sideRing;
        *node = static_cast<RINGNODE_t*>(sideLists[s]->items[0]);
        return true;
      }
    }
    return false;
  };
  for (int32_t i = std::max(*rowPosition, 0); i <= rowRings->count - 2; ++i) {
    RING_t* line = RingAt(rowRings, i);
    if (RingIsEmpty(line)) {
      *rowPosition = i;
      continue;
    }
    if (startAt(TraceNodeVertex(line->first)->tagA, i)) return 1;
  }
  for (int32_t i = std::max(*columnPosition, 0); i <= columnRings->count - 2; ++i) {
    RING_t* line = RingAt(columnRings, i);
    if (RingIsEmpty(line)) {
      *columnPosition = i;
      continue;
    }
    if (startAt(i, TraceNodeVertex(line->first)->tagB)) return 1;
  }
  return 0;
}

int32_t SBuffTraceAppendVertex(void* object, RING_t* ring, RINGNODE_t* node, TRACE_t** trace) {
  (void)object;
  if (ring == nullptr || node == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr made;
  if (*trace == nullptr) {
    // Nodes made in blocks: a chain takes its records one at a time, and a
    // heap allocation per record cost more than tracing it (tahslice_bench).
    TRACE_t* created = nullptr;
    ERR_PASS(RingCreateInBlocks(sizeof(TRACEVERTEX_t), &created));
    made.reset(created);
  }
  TRACE_t* target = *trace != nullptr ? *trace : made.get();
  if (ring->pool != nullptr) {
    ERR_PASS(CopyPooledRecord(ring, node, target));
  } else {
    ERR_PASS(RingDetachNode(node, ring));
    ERR_PASS(RingAppendNode(node, target));
  }
  if (made != nullptr) *trace = made.release();
  return 0;
}

int32_t SBuffStepToNeighbour(const SBUFF_t* sbuff, int32_t* column, int32_t* row, int32_t* side) {
  if (sbuff == nullptr || column == nullptr || row == nullptr || side == nullptr) return 0;
  return StepToNeighbour(sbuff, column, row, side) ? 1 : 0;
}

int32_t SBuffTraceChains(int32_t closing, SBUFF_t* sbuff, PTRARRAY_t* columnRings, PTRARRAY_t* rowRings, void* object,
                         SBuffVertexFn vertex, SBuffJoinFn join, TRACELISTNODE_t** list) {
  Tracer tracer{StepRule::Nearest, closing, sbuff, columnRings, rowRings, object, vertex, join,
                nullptr,           {},      {},    nullptr,     0};
  ERR_PASS(RunTracer(&tracer, list));
  return 0;
}

int32_t SBuffTraceCellChains(int32_t closing, SBUFF_t* sbuff, PTRARRAY_t* columnRings, PTRARRAY_t* rowRings,
                             void* object, SBuffVertexFn vertex, SBuffJoinFn join, TRACELISTNODE_t** list) {
  Tracer tracer{
      StepRule::Direction, closing, sbuff, columnRings, rowRings, object, vertex, join, nullptr, {}, {}, nullptr, 0};
  ERR_PASS(RunTracer(&tracer, list));
  return 0;
}

int32_t SBuffTraceChainsToJunctions(SBUFF_t* sbuff, PTRARRAY_t* columnRings, PTRARRAY_t* rowRings, void* object,
                                    SBuffDistanceFn distance, void* vertexObject, SBuffVertexFn vertex,
                                    SBuffJoinFn join, ARRAY_t* junctions, TRACELISTNODE_t** list) {
  (void)object;
  (void)distance;  // handed to the step, which does not call it
  if (junctions == nullptr || junctions->elementSize != static_cast<int32_t>(sizeof(SBUFFJUNCTION_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  Tracer tracer{StepRule::Junction, 0,  sbuff, columnRings, rowRings, vertexObject, vertex, join,
                junctions,          {}, {},    nullptr,     0};
  ERR_PASS(RunTracer(&tracer, list));
  return 0;
}

int32_t SBuffTraceInsideRegions(const TRACE_t* trace, const TRACENEST_t* forest, int32_t* inside) {
  if (trace == nullptr || inside == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *inside = 0;
  if (RingIsEmpty(trace)) ERR_RETURN(ERR_MISSING_RECORD);
  RINGNODE_t* lastNode = BsListPrev(trace->first);
  const POINT3_t first = NodePoint(trace->first), last = NodePoint(lastNode);
  POINT3_t middle{};
  ERR_PASS(TraceGetMidPointBetween(trace, nullptr, &first, lastNode, &last, nullptr, &middle, nullptr));
  int32_t where = 0;  // written only for a point inside or on a boundary
  ERR_PASS(TraceNestLocatePoint(&middle, forest, &where));
  *inside = where != 0 ? 1 : 0;
  return 0;
}

namespace {

// What the clipping made of one trace of the clipped list.
struct ClippedTrace {
  TRACELISTNODE_t* node;    // the clipped list's node
  TRACELISTNODE_t* pieces;  // its kept pieces when it was cut, owned
  bool cut;
  bool keepWhole;
};

void FreeClipped(std::vector<ClippedTrace>* clipped) {
  for (ClippedTrace& entry : *clipped) (void)TraceListFree(&entry.pieces);
}

int32_t ClipOne(const TRACENEST_t* forest, TRACELISTNODE_t* cutting, ARRAY_t* traceCrossings, ARRAY_t* collected,
                ClippedTrace* entry) {
  TRACE_t* trace = entry->node->trace;
  (void)ArrayClear(traceCrossings);
  int32_t code = TraceListForEach(cutting, [&](TRACELISTNODE_t* q) {
    ERR_PASS(TraceCollectCrossings(trace, q->trace, traceCrossings));
    return 0;
  });
  ERR_PASS(code);
  if (traceCrossings->count == 0) {
    int32_t inside = 0;
    if (!RingIsEmpty(trace)) ERR_PASS(SBuffTraceInsideRegions(trace, forest, &inside));
    entry->keepWhole = inside != 0;
    return 0;
  }
  entry->cut = true;
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtCrossings(traceCrossings, trace, OwnedOut(pieces)));
  const auto* records = static_cast<const TRACECROSS_t*>(traceCrossings->data);
  for (int32_t i = 0; i < traceCrossings->count; ++i) ERR_PASS(ArrayAppend(&records[i], collected));
  while (pieces != nullptr) {
    TRACELISTNODE_t* rest = pieces.release();
    TRACELISTNODE_t* piece = nullptr;
    (void)BsListPopFirst(&rest, &piece);  // the list is not empty
    pieces.reset(rest);
    TraceListPtr held(piece);
    int32_t inside = 0;
    if (!RingIsEmpty(piece->trace)) ERR_PASS(SBuffTraceInsideRegions(piece->trace, forest, &inside));
    if (inside != 0) BsListAppend(held.release(), &entry->pieces);
  }
  return 0;
}

bool CrossingsReferTo(const ARRAY_t* collected, const TRACE_t* trace) {
  const auto* records = static_cast<const TRACECROSS_t*>(collected->data);
  for (int32_t i = 0; i < collected->count; ++i) {
    if (records[i].hitB.trace == trace) return true;
  }
  return false;
}

}  // namespace

int32_t SBuffClipTracesToRegions(const TRACENEST_t* forest, TRACELISTNODE_t** cutting, TRACELISTNODE_t** traces) {
  if (forest == nullptr || cutting == nullptr || *cutting == nullptr || traces == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kTraceCrossCapacity, kTraceCrossCapacity, &made));
  ArrayPtr traceCrossings(made);
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCollectedCrossCapacity, kCollectedCrossCapacity, &made));
  ArrayPtr collected(made);
  // Nothing of either list changes until every cut has been made.
  std::vector<ClippedTrace> clipped;
  TraceListForEach(*traces, [&](TRACELISTNODE_t* node) { clipped.push_back({node, nullptr, false, false}); });
  bool anyKept = false;
  for (ClippedTrace& entry : clipped) {
    const int32_t code = ClipOne(forest, *cutting, traceCrossings.get(), collected.get(), &entry);
    if (code < 0) {
      FreeClipped(&clipped);
      ERR_RETURN(code);
    }
    anyKept = anyKept || entry.keepWhole || entry.pieces != nullptr;
  }
  if (!anyKept) {
    FreeClipped(&clipped);
    (void)TraceListFree(traces);
    *traces = *cutting;
    *cutting = nullptr;
    return 0;
  }
  // The cutting traces, split where kept crossings lie on them.
  struct CuttingPart {
    TRACELISTNODE_t* node;
    TRACELISTNODE_t* pieces;  // owned
    bool split;
  };
  std::vector<CuttingPart> cuttingParts;
  const int32_t code = TraceListForEach(*cutting, [&](TRACELISTNODE_t* q) {
    cuttingParts.push_back({q, nullptr, false});
    if (!CrossingsReferTo(collected.get(), q->trace)) return 0;
    cuttingParts.back().split = true;
    ERR_PASS(TraceSplitAtCrossings(collected.get(), q->trace, &cuttingParts.back().pieces));
    return 0;
  });
  if (code < 0) {
    for (CuttingPart& part : cuttingParts) (void)TraceListFree(&part.pieces);
    FreeClipped(&clipped);
    ERR_RETURN(code);
  }
  TRACELISTNODE_t* result = nullptr;
  for (ClippedTrace& entry : clipped) {
    (void)BsListRemove(entry.node, traces);
    if (entry.keepWhole) {
      BsListAppend(entry.node, &result);
    } else {
      (void)TraceListFree(&entry.node);
      BsListConcat(entry.pieces, &result);
    }
  }
  for (CuttingPart& part : cuttingParts) {
    (void)BsListRemove(part.node, cutting);
    if (part.split) {
      (void)TraceListFree(&part.node);
      BsListConcat(part.pieces, &result);
    } else {
      BsListAppend(part.node, &result);
    }
  }
  *traces = result;
  *cutting = nullptr;
  return 0;
}

int32_t SBuffLineRecords(int32_t flag, PTRARRAY_t* columnRings, PTRARRAY_t* rowRings, int32_t first, int32_t second,
                         PTRARRAY_t* list) {
  if (flag == 1) return SBuffSideRecords(columnRings, rowRings, first, second, first, second + 1, nullptr, list);
  return SBuffSideRecords(columnRings, rowRings, first, second, first + 1, second, nullptr, list);
}

int32_t SBuffZOnLine(const POINT3_t* point, const PTRARRAY_t* list, POINT3_t* out) {
  if (point == nullptr || list == nullptr || out == nullptr || list->count == 0) return 0;
  const auto record = [list](int32_t i) { return TraceNodeVertex(static_cast<const RINGNODE_t*>(list->items[i])); };
  const auto result = [point, out](double z) {
    *out = POINT3_t{point->x, point->y, z};
    return 1;
  };
  const TRACEVERTEX_t* first = record(0);
  const TRACEVERTEX_t* last = record(list->count - 1);
  if (Vec3DistanceXY(TraceVertexPoint(first), *point) <= EPS_LENGTH_POINT) return result(first->z);
  if (list->count == 1) return 0;
  if (Vec3DistanceXY(TraceVertexPoint(last), *point) <= EPS_LENGTH_POINT) return result(last->z);
  const bool vertical =
      std::fabs(first->x - last->x) <= EPS_LENGTH_POINT && std::fabs(first->x - point->x) <= EPS_LENGTH_POINT;
  const bool horizontal =
      std::fabs(first->y - last->y) <= EPS_LENGTH_POINT && std::fabs(first->y - point->y) <= EPS_LENGTH_POINT;
  if (vertical == horizontal) return 0;
  const TRACEVERTEX_t* anchor = first;
  bool found = false;
  double highest = 0.0;
  for (int32_t i = 1; i < list->count; ++i) {
    const TRACEVERTEX_t* next = record(i);
    const double span = Vec3DistanceXY(TraceVertexPoint(anchor), TraceVertexPoint(next));
    if (span < EPS_LENGTH_POINT) continue;
    const double fraction = vertical ? (point->y - anchor->y) / span : (point->x - anchor->x) / span;
    if (fraction < kFractionSlackLow || fraction > kFractionSlackHigh) continue;
    const double z = anchor->z + fraction * (next->z - anchor->z);
    if (!found || z > highest) highest = z;
    found = true;
    anchor = next;
  }
  return found ? result(highest) : 0;
}
