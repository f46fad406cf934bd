// Cell chains of tip segments: the cell count, which cells a window enters,
// the cell of a point, the slicing of offset regions by a segment, the
// highlight preference and the chain drop's own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "array.h"
#include "cv.h"
#include "cvx.h"
#include "dropsurface_fixture.h"
#include "error_recorder.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "meshoffsets.h"
#include "mtoolquery.h"
#include "offset_fixture.h"
#include "tpos.h"
#include "tposline.h"
#include "tposshape.h"
#include "tposvertex.h"

namespace {

struct CellsDeleter {
  void operator()(TPOSCELLS_t* cells) const { TPosCellsFree(&cells); }
};
using CellsPtr = std::unique_ptr<TPOSCELLS_t, CellsDeleter>;
struct ArrayDeleter {
  void operator()(ARRAY_t* array) const { ArrayFree(array); }
};
using ArrayPtr = std::unique_ptr<ARRAY_t, ArrayDeleter>;

CellsPtr MakeCells(double length, double cellLength) {
  const POINT3_t start{1, 2, 3}, end{1 + 0.6 * length, 2 + 0.8 * length, 3};
  TPOSCELLS_t* cells = nullptr;
  EXPECT_EQ(TPosCellsCreate(&start, &end, cellLength, &cells), 0);
  return CellsPtr(cells);
}

ArrayPtr MakeArray(int32_t elementSize, int32_t capacity) {
  ARRAY_t* array = nullptr;
  EXPECT_EQ(ArrayCreate(elementSize, capacity, capacity, &array), 0);
  return ArrayPtr(array);
}

// Tip segments of the cases' windows (minpar, maxpar), in their order.
template <typename Case>
ArrayPtr TipSegsOfWindows(const std::vector<Case>& cases) {
  ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 16);
  for (const Case& c : cases) {
    TIPSEG_t tipseg{};
    tipseg.minpar = c.minpar, tipseg.maxpar = c.maxpar;
    EXPECT_EQ(ArrayAppend(&tipseg, tipsegs.get()), 0);
  }
  return tipsegs;
}

// Each window's record is listed in exactly the cells from its case's first
// to its last (-1 for none) of a chain of four.
template <typename Case>
void ExpectWindowsInTheirCells(const std::vector<Case>& cases, const ARRAY_t* tipsegs, const TPOSCELLS_t* cells) {
  const auto* records = static_cast<const TIPSEG_t*>(tipsegs->data);
  for (size_t k = 0; k < cases.size(); ++k) {
    for (int32_t cell = 0; cell < 4; ++cell) {
      const PTRARRAY_t* list = cells->cells[cell];
      const bool in = std::find(list->items, list->items + list->count, &records[k]) != list->items + list->count;
      EXPECT_EQ(in, cell >= cases[k].first && cell <= cases[k].last) << "window " << k << " cell " << cell;
    }
  }
}

TEST(TPosCellsTest, CellCount) {
  struct CountCase {
    double length, cellLength;
    int32_t count;
  };
  for (const CountCase& c : {CountCase{0.5, 2, 1}, CountCase{0, 2, 1}, CountCase{5, 2, 3}, CountCase{6, 2, 3},
                             CountCase{3 + 5e-15, 1, 3}, CountCase{3 + 1e-9, 1, 4}}) {
    const CellsPtr cells = MakeCells(c.length, c.cellLength);
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->count, c.count) << c.length << " / " << c.cellLength;
    EXPECT_EQ(cells->cellStep, 1.0 / c.count);
    EXPECT_EQ(cells->cellLength, c.cellLength);
  }
}

TEST(TPosCellsTest, CellLengthMustBeAPositiveNumber) {
  ScopedErrorRecorder errors;
  const POINT3_t start{0, 0, 0}, end{10, 0, 0}, far{1e300, 0, 0};
  for (const double cellLength : {0.0, -1.0, std::nan(""), 1e-300}) {
    TPOSCELLS_t* cells = nullptr;
    EXPECT_EQ(TPosCellsCreate(&start, cellLength == 1e-300 ? &far : &end, cellLength, &cells), -2) << cellLength;
    EXPECT_EQ(cells, nullptr);
  }
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2, -2, -2, -2}));
}

// A chain remade for a segment of its count and cell length stays the same
// record, emptied and set as a fresh chain for that segment (the edge that
// last held the tool forgotten); of another count it is made anew. A bad
// cell length leaves the chain as it was.
TEST(TPosCellsTest, RemadeChainIsSetAsAFreshOne) {
  const POINT3_t start{0, 0, 0}, end{2, 0, 0}, from{5, 5, 1}, to{5, 6.5, 1}, farther{5, 9, 1};
  TPOSCELLS_t* made = nullptr;
  ASSERT_EQ(TPosCellsCreate(&start, &end, 1, &made), 0);
  CellsPtr chain(made);
  TIPSEG_t tipseg{};
  ASSERT_EQ(PtrArrayAppend(&tipseg, chain->cells[1]), 0);
  MESHEDGE_t edge{};
  chain->lastEdge = &edge;
  chain->highlighted = 1;
  chain->grouped = 1;
  const TPOSCELLS_t* const original = chain.get();
  TPOSCELLS_t* kept = chain.release();
  ASSERT_EQ(TPosCellsRemake(&from, &to, 1, &kept), 0);
  chain.reset(kept);
  ASSERT_EQ(TPosCellsCreate(&from, &to, 1, &made), 0);
  const CellsPtr fresh(made);
  EXPECT_EQ(chain.get(), original);
  ASSERT_EQ(chain->count, fresh->count);
  EXPECT_EQ(chain->cellLength, fresh->cellLength);
  EXPECT_EQ(chain->cellStep, fresh->cellStep);
  EXPECT_EQ(std::memcmp(&chain->start, &fresh->start, sizeof(POINT3_t)), 0);
  EXPECT_EQ(std::memcmp(&chain->end, &fresh->end, sizeof(POINT3_t)), 0);
  EXPECT_EQ(chain->length, fresh->length);
  EXPECT_EQ(chain->lastEdge, nullptr);
  EXPECT_EQ(chain->highlighted, 0);
  EXPECT_EQ(chain->grouped, 0);
  EXPECT_EQ(chain->ballTool, nullptr);
  for (int32_t cell = 0; cell < chain->count; ++cell) EXPECT_EQ(chain->cells[cell]->count, 0) << cell;
  kept = chain.release();
  ASSERT_EQ(TPosCellsRemake(&from, &farther, 1, &kept), 0);
  chain.reset(kept);
  EXPECT_EQ(chain->count, 4);
  EXPECT_EQ(std::memcmp(&chain->end, &farther, sizeof(POINT3_t)), 0);
  ScopedErrorRecorder errors;
  kept = chain.release();
  EXPECT_EQ(TPosCellsRemake(&from, &to, 0, &kept), -2);
  chain.reset(kept);
  EXPECT_EQ(chain->count, 4);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2}));
}

// Out of memory at any step: -7, nothing left allocated, nothing handed out.
TEST(TPosCellsTest, CreateFreesWhatItMadeWhenMemoryRunsOut) {
  const POINT3_t start{0, 0, 0}, end{5, 0, 0};
  TPOSCELLS_t* cells = nullptr;
  const int64_t count = AllocationsOf([&] {
    EXPECT_EQ(TPosCellsCreate(&start, &end, 1, &cells), 0);
    TPosCellsFree(&cells);
  });
  ASSERT_GT(count, 5);
  WithEachAllocationFailing(
      count, [&] { return TPosCellsCreate(&start, &end, 1, &cells); },
      [&](int32_t status, int64_t n) {
        EXPECT_EQ(status, -7) << n;
        EXPECT_EQ(cells, nullptr) << n;
      });
}

// Windows below 0 enter the first cell, above 1 the last; one that ends
// just before the start still enters the first (truncation toward zero);
// one that starts on a border enters the cell below it too.
TEST(TPosCellsTest, WindowsEnterTheCellsTheyCover) {
  struct WindowCase {
    double minpar, maxpar;
    int32_t first, last;  // -1: none
  };
  const std::vector<WindowCase> cases = {
      {-0.3, 0.1, 0, 0},     {0.1, 0.3, 0, 1},   {0.9, 1.4, 3, 3}, {-0.1, -0.01, 0, 0},
      {-0.5, -0.26, -1, -1}, {1.3, 1.5, -1, -1}, {-2, 3, 0, 3},    {0.25, 0.5, 0, 2},
  };
  const CellsPtr cells = MakeCells(4, 1);
  ASSERT_EQ(cells->count, 4);
  const ArrayPtr tipsegs = TipSegsOfWindows(cases);
  ASSERT_EQ(TPosCellsFill(&cells->start, &cells->end, tipsegs.get(), cells.get()), 0);
  ExpectWindowsInTheirCells(cases, tipsegs.get(), cells.get());
  // A refill empties the cells first.
  ASSERT_EQ(ArrayClear(tipsegs.get()), 0);
  ASSERT_EQ(TPosCellsFill(&cells->start, &cells->end, tipsegs.get(), cells.get()), 0);
  for (int32_t cell = 0; cell < 4; ++cell) EXPECT_EQ(cells->cells[cell]->count, 0);
}

// Over four cells a window's ends in cells are truncated toward zero and
// clamped to the chain: an end that is not a number takes the first or the
// last cell, an infinite one the chain's end or none, and the borders fall
// where the truncations of the ends in cells (start less 1e-14, end plus
// 1e-14) come to the next whole number.
TEST(TPosCellsTest, WindowEndsAreTruncatedAndClampedToTheChain) {
  struct WindowCase {
    double minpar, maxpar;
    int32_t first, last;  // -1: none
  };
  const double ulp = DBL_EPSILON, inf = HUGE_VAL, nan = std::nan("");
  const std::vector<WindowCase> cases = {
      {nan, 0.3, 0, 1},
      {0.6, nan, 2, 3},
      {nan, nan, 0, 3},
      {-inf, 0.1, 0, 0},
      {0.6, inf, 2, 3},
      {-inf, inf, 0, 3},
      {inf, inf, -1, -1},
      {-inf, -inf, -1, -1},
      // Starts about a border and about the chain's end, ends about a
      // border and one cell before the start.
      {(1 + 44 * ulp) / 4, 2, 0, 3},
      {(1 + 45 * ulp) / 4, 2, 1, 3},
      {1 + 11 * ulp, 2, 3, 3},
      {1 + 12 * ulp, 2, -1, -1},
      {0.1, (1 - 90 * ulp / 2) / 4, 0, 1},
      {0.1, (1 - 91 * ulp / 2) / 4, 0, 0},
      {-0.5, -(1 + 44 * ulp) / 4, 0, 0},
      {-0.5, -(1 + 45 * ulp) / 4, -1, -1},
  };
  const CellsPtr cells = MakeCells(4, 1);
  ASSERT_EQ(cells->count, 4);
  const ArrayPtr tipsegs = TipSegsOfWindows(cases);
  ASSERT_EQ(TPosCellsFill(&cells->start, &cells->end, tipsegs.get(), cells.get()), 0);
  ExpectWindowsInTheirCells(cases, tipsegs.get(), cells.get());
}

// A chain of one cell takes a window unless truncating its start (less
// 1e-14) leaves a cell after the only one, or truncating its end (plus
// 1e-14) one before it: both truncations come to their next whole number
// exactly at the starts given here as 1 + 45 ulp and the ends as -1 - 45 ulp.
TEST(TPosCellsTest, OneCellTakesTheWindowsTheTruncationsLeaveOnIt) {
  struct WindowCase {
    double minpar, maxpar;
    bool in;
  };
  const double ulp = DBL_EPSILON, inf = HUGE_VAL, nan = std::nan("");
  const std::vector<WindowCase> cases = {
      {0.2, 0.7, true},         {-0.5, -0.26, true},       {1.3, 1.5, false},          {1 + 44 * ulp, 2, true},
      {1 + 45 * ulp, 2, false}, {-2, -1 - 44 * ulp, true}, {-2, -1 - 45 * ulp, false}, {nan, nan, true},
      {-inf, inf, true},        {inf, inf, false},         {-inf, -inf, false},
  };
  const CellsPtr cells = MakeCells(0.5, 2);
  ASSERT_EQ(cells->count, 1);
  const ArrayPtr tipsegs = TipSegsOfWindows(cases);
  ASSERT_EQ(TPosCellsFill(&cells->start, &cells->end, tipsegs.get(), cells.get()), 0);
  const auto* records = static_cast<const TIPSEG_t*>(tipsegs->data);
  const PTRARRAY_t* list = cells->cells[0];
  for (size_t k = 0; k < cases.size(); ++k) {
    const bool in = std::find(list->items, list->items + list->count, &records[k]) != list->items + list->count;
    EXPECT_EQ(in, cases[k].in) << "window " << k;
  }
}

// A chain of one cell, and one of four, filled with more tip segments of
// each kind than a cell first has room for: every window on a cell is
// listed there, faces first, then edges, then the rest, each kind in record
// order, and every edge entry has its edge record within the records' room;
// a refill from fewer leaves the slots after them empty.
TEST(TPosCellsTest, CellsListEveryWindowOfKindsBeyondTheirFirstRoom) {
  for (const double length : {0.5, 4.0}) {
    SCOPED_TRACE(length);
    const CellsPtr cells = MakeCells(length, length < 1 ? 2 : 1);
    ASSERT_EQ(cells->count, length < 1 ? 1 : 4);
    const int32_t room = cells->cells[0]->capacity;
    MESHVERTEX_t ends[2] = {};
    MESHEDGE_t edge{};
    edge.vertA = &ends[0], edge.vertB = &ends[1];
    const int16_t kinds[3] = {TPOS_TIPSEG_TRIANGLE, TPOS_TIPSEG_EDGE, 0};
    const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 16);
    for (int32_t k = 0; k < 6 * room; ++k) {
      TIPSEG_t tipseg{};
      // Kinds interleaved; every third window lies beyond the chain, the
      // others meet every cell.
      tipseg.kind = kinds[k % 3];
      tipseg.element = tipseg.kind == TPOS_TIPSEG_EDGE ? &edge : nullptr;
      tipseg.minpar = k % 9 < 3 ? 1.5 : 0.25, tipseg.maxpar = tipseg.minpar + 0.5;
      ASSERT_EQ(ArrayAppend(&tipseg, tipsegs.get()), 0);
    }
    const auto* records = static_cast<const TIPSEG_t*>(tipsegs->data);
    std::vector<const void*> expected;
    for (const int16_t kind : kinds) {
      for (int32_t k = 0; k < tipsegs->count; ++k) {
        if (records[k].kind == kind && records[k].minpar < 1) expected.push_back(&records[k]);
      }
    }
    // A fill that runs out of memory part way leaves every cell's high water
    // at or above its count, so that the next fill clears what it wrote.
    CellsPtr fresh = MakeCells(length, length < 1 ? 2 : 1);
    const auto fill = [&] { return TPosCellsFill(&fresh->start, &fresh->end, tipsegs.get(), fresh.get()); };
    const int64_t allocations = AllocationsOf([&] { EXPECT_EQ(fill(), 0); });
    ASSERT_GT(allocations, 0);
    fresh = MakeCells(length, length < 1 ? 2 : 1);
    WithEachAllocationFailing(allocations, fill, [&](int32_t status, int64_t n) {
      EXPECT_EQ(status, -7) << n;
      for (int32_t cell = 0; cell < fresh->count; ++cell) {
        EXPECT_GE(fresh->cells[cell]->highWater, fresh->cells[cell]->count) << n << " " << cell;
      }
      fresh = MakeCells(length, length < 1 ? 2 : 1);
    });
    ASSERT_EQ(TPosCellsFill(&cells->start, &cells->end, tipsegs.get(), cells.get()), 0);
    for (int32_t cell = 0; cell < cells->count; ++cell) {
      const PTRARRAY_t* list = cells->cells[cell];
      ASSERT_GT(list->count, room) << cell;
      EXPECT_EQ(std::vector<const void*>(list->items, list->items + list->count), expected) << cell;
      EXPECT_GE(list->highWater, list->count) << cell;
      EXPECT_EQ(cells->edgeStarts[cell + 1] - cells->edgeStarts[cell],
                cells->kindEnds[2 * cell + 1] - cells->kindEnds[2 * cell])
          << cell;
    }
    EXPECT_LE(cells->edgeStarts[cells->count], cells->edgeCapacity);
    ASSERT_EQ(ArrayTruncate(tipsegs.get(), 3), 0);
    ASSERT_EQ(TPosCellsFill(&cells->start, &cells->end, tipsegs.get(), cells.get()), 0);
    for (int32_t cell = 0; cell < cells->count; ++cell) {
      const PTRARRAY_t* list = cells->cells[cell];
      ASSERT_EQ(list->count, 0);  // the first three lie beyond the chain
      EXPECT_TRUE(std::all_of(list->items, list->items + room, [](const void* item) { return item == nullptr; }));
    }
  }
}

// A chain of one cell is filled on a path of its own: with windows that
// meet every cell of a chain of four or none of them, its cell, kind ranges,
// edge and vertex records and highlight come out as each cell of the four:
// faces, edges and the rest in record order, an edge record for each edge
// with both ends, a vertex record for each vertex, and the highlight of a
// tip segment off the chain too.
TEST(TPosCellsTest, OneCellIsFilledAsEachCellOfALongerChain) {
  MESHVERTEX_t ends[2] = {};
  ends[0].x = 1, ends[1].y = 2, ends[1].z = 3;
  MESHEDGE_t edge{}, loose{};
  edge.vertA = &ends[0], edge.vertB = &ends[1];
  loose.vertA = &ends[0];
  struct RecordCase {
    int16_t kind;
    void* element;
    bool meets;  // every cell, else none
    int16_t highlighted;
  };
  const int16_t face = TPOS_TIPSEG_TRIANGLE, edgeKind = TPOS_TIPSEG_EDGE, vertex = TPOS_TIPSEG_VERTEX;
  const std::vector<RecordCase> cases = {
      {vertex, &ends[1], true, 0}, {edgeKind, &edge, true, 0},  {face, nullptr, true, 0},  {0, nullptr, true, 0},
      {edgeKind, &loose, true, 0}, {vertex, &ends[0], false, 1}, {face, nullptr, false, 0}, {edgeKind, &edge, false, 0},
      {face, nullptr, true, 0},    {vertex, &ends[0], true, 0},  {edgeKind, &edge, true, 0}, {0, nullptr, false, 0},
  };
  const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 16);
  for (size_t k = 0; k < cases.size(); ++k) {
    TIPSEG_t tipseg{};
    tipseg.kind = cases[k].kind, tipseg.element = cases[k].element, tipseg.highlighted = cases[k].highlighted;
    // Off the chain alternately before its start and after its end.
    tipseg.minpar = cases[k].meets ? -0.5 : k % 2 == 0 ? 1.5 : -3.0;
    tipseg.maxpar = cases[k].meets ? 2.0 : tipseg.minpar + 1.0;
    ASSERT_EQ(ArrayAppend(&tipseg, tipsegs.get()), 0);
  }
  const CellsPtr one = MakeCells(0.5, 2), four = MakeCells(4, 1);
  ASSERT_EQ(one->count, 1);
  ASSERT_EQ(four->count, 4);
  for (TPOSCELLS_t* cells : {one.get(), four.get()}) {
    ASSERT_EQ(TPosCellsFill(&cells->start, &cells->end, tipsegs.get(), cells), 0);
  }
  const auto items = [](const TPOSCELLS_t* cells, int32_t cell) {
    const PTRARRAY_t* list = cells->cells[cell];
    return std::vector<const void*>(list->items, list->items + list->count);
  };
  const auto bytes = [](const auto* records, int32_t first, int32_t end) {
    const auto* from = reinterpret_cast<const unsigned char*>(records + first);
    return std::vector<unsigned char>(from, from + (end - first) * sizeof(*records));
  };
  EXPECT_EQ(items(one.get(), 0).size(), 8u);
  EXPECT_EQ(one->edgeStarts[1], 2);
  EXPECT_EQ(one->vertexStarts[1], 2);
  EXPECT_EQ(one->highlighted, 1);
  EXPECT_EQ(one->grouped, four->grouped);
  for (int32_t cell = 0; cell < 4; ++cell) {
    SCOPED_TRACE(cell);
    EXPECT_EQ(items(one.get(), 0), items(four.get(), cell));
    EXPECT_EQ(one->kindEnds[0], four->kindEnds[2 * cell]);
    EXPECT_EQ(one->kindEnds[1], four->kindEnds[2 * cell + 1]);
    EXPECT_EQ(bytes(one->edges, 0, one->edgeStarts[1]),
              bytes(four->edges, four->edgeStarts[cell], four->edgeStarts[cell + 1]));
    EXPECT_EQ(bytes(one->vertices, 0, one->vertexStarts[1]),
              bytes(four->vertices, four->vertexStarts[cell], four->vertexStarts[cell + 1]));
  }
  EXPECT_EQ(one->highlighted, four->highlighted);
  EXPECT_GE(one->cells[0]->highWater, one->cells[0]->count);
}

// Windows over some of six cells, of every kind and of edges with and
// without both ends, filled twice (the second time with the records'
// heights raised): each cell's edge and vertex records are those its items
// give, in their order, and no vertex record lies above its cell's top (a
// height that is no number counts as above every top but an infinite one).
TEST(TPosCellsTest, CellRecordsAreThoseOfTheirItemsBelowTheirTops) {
  std::mt19937 random(4409);
  std::vector<MESHVERTEX_t> vertices(12);
  std::vector<MESHEDGE_t> edges(6);
  for (size_t k = 0; k < edges.size(); ++k) {
    edges[k].vertA = &vertices[k];
    edges[k].vertB = k % 3 == 2 ? nullptr : &vertices[k + 6];
  }
  const int16_t kinds[4] = {TPOS_TIPSEG_TRIANGLE, TPOS_TIPSEG_EDGE, TPOS_TIPSEG_VERTEX, 0};
  const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 64);
  for (int32_t k = 0; k < 60; ++k) {
    TIPSEG_t tipseg{};
    tipseg.kind = kinds[random() % 4];
    if (tipseg.kind == TPOS_TIPSEG_EDGE) tipseg.element = &edges[random() % edges.size()];
    if (tipseg.kind == TPOS_TIPSEG_VERTEX) tipseg.element = &vertices[random() % vertices.size()];
    tipseg.minpar = std::uniform_real_distribution<double>(-0.2, 1.0)(random);
    tipseg.maxpar = tipseg.minpar + std::uniform_real_distribution<double>(0.0, 0.5)(random);
    ASSERT_EQ(ArrayAppend(&tipseg, tipsegs.get()), 0);
  }
  const CellsPtr one = MakeCells(0.5, 2), six = MakeCells(6, 1);
  ASSERT_EQ(six->count, 6);
  const double nan = std::nan("");
  for (const double rise : {0.0, 10.0}) {
    for (size_t k = 0; k < vertices.size(); ++k) {
      vertices[k].x = 0.5 * static_cast<double>(k), vertices[k].y = 1;
      vertices[k].z = rise + (k == 3 && rise > 0 ? nan : std::uniform_real_distribution<double>(-1, 1)(random));
    }
    for (TPOSCELLS_t* cells : {one.get(), six.get()}) {
      ASSERT_EQ(TPosCellsFill(&cells->start, &cells->end, tipsegs.get(), cells), 0);
      for (int32_t cell = 0; cell < cells->count; ++cell) {
        SCOPED_TRACE(testing::Message() << "rise " << rise << " cells " << cells->count << " cell " << cell);
        const PTRARRAY_t* list = cells->cells[cell];
        std::vector<const void*> edgeItems, vertexItems;
        for (int32_t k = 0; k < list->count; ++k) {
          const auto* tipseg = static_cast<const TIPSEG_t*>(list->items[k]);
          const auto* edge = static_cast<const MESHEDGE_t*>(tipseg->element);
          if (tipseg->kind == TPOS_TIPSEG_EDGE && edge->vertB != nullptr) edgeItems.push_back(tipseg);
          if (tipseg->kind == TPOS_TIPSEG_VERTEX) vertexItems.push_back(tipseg);
        }
        std::vector<const void*> edgeRecords, vertexRecords;
        for (int32_t k = cells->edgeStarts[cell]; k < cells->edgeStarts[cell + 1]; ++k) {
          const TPOSCELLEDGE_t& record = cells->edges[k];
          edgeRecords.push_back(record.tipseg);
          EXPECT_EQ(record.edge, record.tipseg->element);
          EXPECT_EQ(std::make_tuple(record.minpar, record.maxpar, record.a.x, record.b.x, record.b.z),
                    std::make_tuple(record.tipseg->minpar, record.tipseg->maxpar, record.edge->vertA->x,
                                    record.edge->vertB->x, record.edge->vertB->z));
        }
        const double top = cells->vertexTops[cell];
        for (int32_t k = cells->vertexStarts[cell]; k < cells->vertexStarts[cell + 1]; ++k) {
          const TPOSCELLVERTEX_t& record = cells->vertices[k];
          vertexRecords.push_back(record.tipseg);
          const auto* vertex = static_cast<const MESHVERTEX_t*>(record.tipseg->element);
          EXPECT_EQ(std::memcmp(&record.z, &vertex->z, sizeof(double)), 0);
          EXPECT_EQ(std::make_tuple(record.minpar, record.maxpar, record.x),
                    std::make_tuple(record.tipseg->minpar, record.tipseg->maxpar, vertex->x));
          EXPECT_TRUE(std::isnan(record.z) ? top == HUGE_VAL : record.z <= top) << record.z << " " << top;
        }
        EXPECT_EQ(edgeRecords, edgeItems);
        EXPECT_EQ(vertexRecords, vertexItems);
      }
    }
  }
}

// A refill, and a remake at the same count, leave every cell's slots past
// its count null up to its room, as a pointer array keeps them, after cells
// of a few windows and of more than their first room.
TEST(TPosCellsTest, EmptiedCellsKeepNoOldPointers) {
  for (const int32_t windows : {3, 45}) {
    for (const double length : {0.5, 4.0}) {
      SCOPED_TRACE(testing::Message() << windows << " windows, length " << length);
      const CellsPtr cells = MakeCells(length, length < 1 ? 2 : 1);
      const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 64);
      for (int32_t k = 0; k < windows; ++k) {
        TIPSEG_t tipseg{};
        tipseg.kind = TPOS_TIPSEG_TRIANGLE;
        tipseg.minpar = 0.1 * (k % 5), tipseg.maxpar = tipseg.minpar + 0.3;
        ASSERT_EQ(ArrayAppend(&tipseg, tipsegs.get()), 0);
      }
      const auto expectNullPastCounts = [&cells](const char* after) {
        for (int32_t cell = 0; cell < cells->count; ++cell) {
          const PTRARRAY_t* list = cells->cells[cell];
          EXPECT_TRUE(std::all_of(list->items + list->count, list->items + list->capacity,
                                  [](const void* item) { return item == nullptr; }))
              << after << " cell " << cell;
        }
      };
      ASSERT_EQ(TPosCellsFill(&cells->start, &cells->end, tipsegs.get(), cells.get()), 0);
      ASSERT_EQ(ArrayTruncate(tipsegs.get(), 1), 0);
      ASSERT_EQ(TPosCellsFill(&cells->start, &cells->end, tipsegs.get(), cells.get()), 0);
      expectNullPastCounts("refill");
      ASSERT_EQ(TPosCellsFill(&cells->start, &cells->end, tipsegs.get(), cells.get()), 0);
      TPOSCELLS_t* kept = cells.get();
      ASSERT_EQ(TPosCellsRemake(&cells->start, &cells->end, cells->cellLength, &kept), 0);
      ASSERT_EQ(kept, cells.get());
      expectNullPastCounts("remake");
    }
  }
}

// A vertex tip segment placed by hand into one cell only, so that the cell
// a point falls into shows.
void PutVertex(TPOSCELLS_t* cells, int32_t cell, MESHVERTEX_t* vertex, TIPSEG_t* tipseg) {
  *tipseg = TIPSEG_t{};
  tipseg->minpar = 0, tipseg->maxpar = 1;
  tipseg->kind = TPOS_TIPSEG_VERTEX;
  tipseg->element = vertex;
  ASSERT_EQ(PtrArrayAppend(tipseg, cells->cells[cell]), 0);
}

TEST(TPosCellsTest, PointOnACellBorderBelongsToTheHigherCell) {
  std::unique_ptr<HandMesh> mesh = HandMeshBuild({{2, 0, 5}, {2, 0.5, 9}, {2.5, 0, 0}}, {{0, 1, 2}});
  TPOSCELLS_t* raw = nullptr;
  const POINT3_t start{0, 0, 0}, end{4, 0, 0};
  ASSERT_EQ(TPosCellsCreate(&start, &end, 1, &raw), 0);
  const CellsPtr cells(raw);
  TIPSEG_t inLower{}, inHigher{};
  PutVertex(cells.get(), 1, &mesh->vertices[1], &inLower);
  PutVertex(cells.get(), 2, &mesh->vertices[0], &inHigher);
  MillHolder tool(MillSpec{MILL_FLAT, 4, 0, 20, 60, 0, 20});
  const POINT3_t point{2, 0, 0};  // parameter 0.5, on the border of cells 1 and 2
  TOOLPOS_t position{};
  int32_t found = 0;
  ASSERT_EQ(TPosDropOverCells(2, tool.get(), &point, cells.get(), &position, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(position.element, &mesh->vertices[0]);
  EXPECT_EQ(position.tip.z, 5);
}

// A line through a corner of an offset triangle only touches it; a line
// along a side crosses the other two sides.
TEST(TPosCellsTest, SlicingAnOffsetTriangle) {
  const POINT3_t corners[3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 4}};
  const POINT3_t offset[3] = {{1, 1, 2}, {5, 1, 2}, {1, 5, 6}};
  MESHEDGE_t sides[3]{};
  MESHEDGE_t* const sidePointers[3] = {&sides[0], &sides[1], &sides[2]};
  struct SliceCase {
    const char* what;
    POINT3_t start, end;
    bool window;
    double minpar, maxpar, enterZ, leaveZ;
  };
  const std::vector<SliceCase> cases = {
      {"across", {0, 2, 0}, {8, 2, 0}, true, 0.125, 0.5, 3, 3},
      {"through the corner only", {5, -1, 0}, {5, 3, 0}, false, 0.5, 0.5, 0, 0},
      {"along the first side", {-3, 1, 0}, {9, 1, 0}, true, 1.0 / 3, 2.0 / 3, 2, 2},
  };
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(c.what);
    double minpar = 0, maxpar = 0;
    TOOLPOS_t enter{}, leave{};
    ASSERT_EQ(
        TPosSliceOffsetTriangle(sidePointers, corners, offset, &c.start, &c.end, &minpar, &maxpar, &enter, &leave), 0);
    EXPECT_NEAR(minpar, c.minpar, 1e-12);
    EXPECT_NEAR(maxpar, c.maxpar, 1e-12);
    EXPECT_EQ(minpar != maxpar, c.window);
    if (!c.window) continue;
    EXPECT_NEAR(enter.tip.z, c.enterZ, 1e-12);
    EXPECT_NEAR(leave.tip.z, c.leaveZ, 1e-12);
    // The contact is the matching point of the mesh triangle's side.
    EXPECT_NEAR(enter.contact.x, enter.tip.x - 1, 1e-12);
    EXPECT_NEAR(enter.contact.z, enter.tip.z - 2, 1e-12);
  }
  // Parallel to every side it crosses none.
  const POINT3_t far0{-9, -9, 0}, far1{-8, -9, 0};
  double minpar = 0, maxpar = 0;
  TOOLPOS_t enter{}, leave{};
  const POINT3_t flat[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  ASSERT_EQ(TPosSliceOffsetTriangle(sidePointers, flat, flat, &far0, &far1, &minpar, &maxpar, &enter, &leave), 0);
  EXPECT_EQ(minpar, TPOS_NOTHING_Z);
  EXPECT_EQ(maxpar, -TPOS_NOTHING_Z);
}

TEST(TPosCellsTest, SlicingARectangleAndACircle) {
  const POINT3_t corners[4] = {{0, 0, 0}, {0, 2, 0}, {4, 0, 0}, {4, 2, 0}};
  const POINT3_t start{-2, 1, 5}, end{6, 1, 5};
  double minpar = 0, maxpar = 0;
  TOOLPOS_t enter{}, leave{};
  ASSERT_EQ(TPosSliceQuad(corners, &start, &end, &minpar, &maxpar, &enter, &leave), 0);
  EXPECT_NEAR(minpar, 0.25, 1e-12);
  EXPECT_NEAR(maxpar, 0.75, 1e-12);
  EXPECT_EQ(enter.tip.z, 0);
  ASSERT_EQ(TPosSliceCircle(3, 7, 1, &start, &end, &minpar, &maxpar, &enter, &leave), 0);
  EXPECT_NEAR(minpar, 0.5, 1e-12);
  EXPECT_NEAR(maxpar, 0.75, 1e-12);
  EXPECT_NEAR(enter.tip.x, 2, 1e-12);
  EXPECT_EQ(enter.tip.z, 5);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TPosSliceCircle(3, 7, 1, &start, &start, &minpar, &maxpar, &enter, &leave), -2);
}

// An end the slicing moves is set whole: whatever the caller's position held
// is gone, and only the tip, the face's contact and side are set.
TEST(TPosCellsTest, SlicedEndsAreWholePositions) {
  const POINT3_t triangle[3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 4}};
  const POINT3_t offset[3] = {{1, 1, 2}, {5, 1, 2}, {1, 5, 6}};
  const POINT3_t rectangle[4] = {{0, 0, 0}, {0, 2, 0}, {4, 0, 0}, {4, 2, 0}};
  MESHEDGE_t sides[3]{};
  MESHEDGE_t* const sidePointers[3] = {&sides[0], &sides[1], &sides[2]};
  const POINT3_t start{-2, 1.5, 5}, end{8, 1.5, 5};
  struct SliceCase {
    const char* what;
    std::function<int32_t(double*, double*, TOOLPOS_t*, TOOLPOS_t*)> slice;
    bool face;
  };
  const std::vector<SliceCase> cases = {
      {"offset triangle",
       [&](double* lo, double* hi, TOOLPOS_t* a, TOOLPOS_t* b) {
         return TPosSliceOffsetTriangle(sidePointers, triangle, offset, &start, &end, lo, hi, a, b);
       },
       true},
      {"rectangle",
       [&](double* lo, double* hi, TOOLPOS_t* a, TOOLPOS_t* b) {
         return TPosSliceQuad(rectangle, &start, &end, lo, hi, a, b);
       },
       false},
      {"circle",
       [&](double* lo, double* hi, TOOLPOS_t* a, TOOLPOS_t* b) {
         return TPosSliceCircle(3, 1.5, 1, &start, &end, lo, hi, a, b);
       },
       false},
  };
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(c.what);
    double minpar = 0, maxpar = 0;
    TOOLPOS_t ends[2];
    std::memset(ends, 0xab, sizeof(ends));
    ASSERT_EQ(c.slice(&minpar, &maxpar, &ends[0], &ends[1]), 0);
    ASSERT_LT(minpar, maxpar);
    for (const TOOLPOS_t& e : ends) {
      TOOLPOS_t expected{};
      expected.tip = e.tip;
      if (c.face) {
        expected.contact = e.contact;
        EXPECT_TRUE(e.element == &sides[0] || e.element == &sides[1] || e.element == &sides[2]);
        expected.element = e.element;
      }
      EXPECT_EQ(std::memcmp(&e.query, &expected.query, offsetof(TOOLPOS_t, kind)), 0);
      EXPECT_EQ(e.kind, 0);
      EXPECT_EQ(e.positionClass, 0);
      EXPECT_EQ(e.flags, 0);
    }
  }
}

// A vertex circle gives a tip segment exactly when the vertex lies within
// the tool's reach of the segment as CvClosestPointOnSegment2D measures it,
// and its window and ends are TPosSliceCircle's, bit for bit: vertices a
// hair either side of the reach beside the segment, beyond its ends (where
// the line itself passes nearer than the reach), on short and long segments
// far from the origin and near it.
TEST(TPosCellsTest, VertexCirclesWithinTheReachAsTheSegmentMeasuresIt) {
  MillHolder tool(MillSpec{MILL_BALL, 10, 5, 20, 60, 0, 20});
  const double reach = MToolGetMaxRadius(0, tool.get());
  struct Segment {
    POINT3_t start, end;
  };
  const std::vector<Segment> segments = {
      {{123.456, -87.654, 3}, {123.47, -87.62, 3}},  // a probe across a trace
      {{0.5, 0.25, 1}, {0.5, 0.29, 1}},
      {{-40, 10, 2}, {60, 35, 2}},
  };
  // Offsets of the vertices' distances from the reach.
  const std::vector<double> offsets = {-1e-5, -1e-7, -1e-13, 0, 1e-13, 1e-7, 1e-5};
  for (const Segment& segment : segments) {
    const POINT3_t &start = segment.start, &end = segment.end;
    const double dx = end.x - start.x, dy = end.y - start.y, length = std::hypot(dx, dy);
    const double ux = dx / length, uy = dy / length;
    std::vector<MESHVERTEX_t> vertices;
    for (const double offset : offsets) {
      const double d = reach + offset;
      // Beside the middle, beside each end, and beyond each end along a
      // slant whose line distance is below the reach.
      const std::vector<POINT3_t> places = {
          {start.x + 0.5 * dx - uy * d, start.y + 0.5 * dy + ux * d, 0},
          {end.x + uy * d, end.y - ux * d, 0},
          {start.x - uy * d, start.y + ux * d, 0},
          {end.x + 0.6 * d * ux - 0.8 * d * uy, end.y + 0.6 * d * uy + 0.8 * d * ux, 0},
          {start.x - 0.8 * d * ux + 0.6 * d * uy, start.y - 0.8 * d * uy - 0.6 * d * ux, 0},
      };
      for (const POINT3_t& p : places) {
        MESHVERTEX_t vertex{};
        vertex.x = p.x, vertex.y = p.y, vertex.z = 1;
        vertices.push_back(vertex);
      }
    }
    std::vector<OFFSETCIRCLE_t> circles;
    for (MESHVERTEX_t& vertex : vertices) {
      circles.push_back(OFFSETCIRCLE_t{&vertex, static_cast<float>(vertex.x), static_cast<float>(vertex.y),
                                       static_cast<float>(reach), 0});
    }
    const ArrayPtr candidates = MakeArray(sizeof(TPOSCAND_t), 8);
    for (OFFSETCIRCLE_t& circle : circles) {
      const TPOSCAND_t candidate{0, GRID_ITEM_OFFSET_CIRCLE, &circle, 0};
      ASSERT_EQ(ArrayAppend(&candidate, candidates.get()), 0);
    }
    const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 1);
    ASSERT_EQ(TPosCellsCollectTipSegs(&start, &end, tool.get(), candidates.get(), tipsegs.get()), 0);
    const auto* made = static_cast<const TIPSEG_t*>(tipsegs->data);
    int32_t next = 0, kept = 0, dropped = 0;
    for (size_t k = 0; k < circles.size(); ++k) {
      SCOPED_TRACE("segment from x " + std::to_string(start.x) + ", vertex " + std::to_string(k));
      const POINT3_t at = MeshVertexPosition(&vertices[k]);
      POINT3_t foot{};
      double t = 0, distance = 0;
      ASSERT_EQ(CvClosestPointOnSegment2D(&at, &start, &end, &foot, &t, &distance), 0);
      if (distance > reach) {
        ++dropped;
        EXPECT_TRUE(next >= tipsegs->count || made[next].source != &circles[k]);
        continue;
      }
      ++kept;
      ASSERT_LT(next, tipsegs->count);
      const TIPSEG_t& tipseg = made[next++];
      EXPECT_EQ(tipseg.source, &circles[k]);
      double minpar = 0, maxpar = 0;
      TOOLPOS_t enter{}, leave{};
      ASSERT_EQ(TPosSliceCircle(circles[k].centreX, circles[k].centreY, circles[k].radius, &start, &end, &minpar,
                                &maxpar, &enter, &leave),
                0);
      EXPECT_EQ(tipseg.minpar, minpar);
      EXPECT_EQ(tipseg.maxpar, maxpar);
      EXPECT_EQ(std::memcmp(&tipseg.tip[0].tip, &enter.tip, sizeof(POINT3_t)), 0);
      EXPECT_EQ(std::memcmp(&tipseg.tip[1].tip, &leave.tip, sizeof(POINT3_t)), 0);
    }
    EXPECT_EQ(next, tipsegs->count);
    EXPECT_GT(kept, 0);
    EXPECT_GT(dropped, 0);
  }
}

// The preference between the current position and a tip segment's height.
TEST(TPosCellsTest, HighlightPreference) {
  MESHTRI_t plain{}, lit{};
  lit.flags = MESH_HIGHLIGHT;
  struct PreferCase {
    const MESHTRI_t* candidate;
    const MESHTRI_t* current;
    double z;
    int32_t prefer;
  };
  const double best = 10;
  const std::vector<PreferCase> cases = {
      {&plain, &plain, 10.0001, 1}, {&plain, &plain, 10, 0},  {&plain, &lit, 10.0005, 0}, {&plain, &lit, 10.002, 1},
      {&lit, &plain, 9.9995, 1},    {&lit, &plain, 9.998, 0}, {&lit, &lit, 10, 0},        {&lit, &lit, 10.0000001, 1},
  };
  for (const PreferCase& c : cases) {
    TIPSEG_t tipseg{};
    tipseg.kind = TPOS_TIPSEG_TRIANGLE;
    tipseg.element = const_cast<MESHTRI_t*>(c.candidate);
    TOOLPOS_t position{};
    position.kind = TPOS_ON_TRIANGLE;
    position.element = const_cast<MESHTRI_t*>(c.current);
    EXPECT_EQ(TPosPreferCandidate(best, &position, c.z, &tipseg), c.prefer) << c.z;
    EXPECT_EQ(TPosPreferCandidate(-DBL_MAX, &position, -1e300, &tipseg), 1);
  }
}

// Two horizontal plates one over the other, the lower one highlighted: it
// takes the position when 0.0005 below the other, not when 0.002 below.
TEST(TPosCellsTest, HighlightedFaceWithinTheMargin) {
  for (const double gap : {0.0005, 0.002}) {
    SCOPED_TRACE(gap);
    std::vector<Triangle> upper = PlaneTriangles(2, 8, 0), lower = PlaneTriangles(2, 8, 0);
    for (Triangle& t : lower) {
      for (POINT3_t& p : t) p.z -= gap;
    }
    DropPart part({upper, lower});
    MESH_t* lit = part.Mesh(1);
    for (int32_t k = 0; k < lit->triangleCount; ++k) lit->triangles[k].flags |= MESH_HIGHLIGHT;
    MillHolder tool(MillSpec{MILL_FLAT, 4, 0, 20, 60, 0, 20});
    part.PrepareChains(*tool, 0.01);
    const TOOLPOS_t position = part.ChainDrop(*tool, {1, -8, 0}, {1, 8, 0}, {{1, 1.5, 0}})[0];
    ASSERT_NE(position.flags & TPOS_FOUND, 0);
    ASSERT_EQ(position.kind, TPOS_ON_TRIANGLE);
    const bool onLit = static_cast<const MESHTRI_t*>(position.element) >= lit->triangles &&
                       static_cast<const MESHTRI_t*>(position.element) < lit->triangles + lit->triangleCount;
    EXPECT_EQ(onLit, gap < 0.001);
    EXPECT_NEAR(position.tip.z, gap < 0.001 ? -gap : 0, 1e-7);
  }
}

// A highlighted spike's apex under a plate takes the position through the
// cell's vertex records when within the highlight margin below the plate,
// though every record before it in the cell lies lower still.
TEST(TPosCellsTest, HighlightedVertexWithinTheMargin) {
  for (const double gap : {0.0005, 0.002}) {
    SCOPED_TRACE(gap);
    const POINT3_t apex{1, 1.5, -gap};
    const POINT3_t b1{0.5, 1, -3}, b2{1.5, 1, -3}, b3{1, 2.2, -3};
    DropPart part({PlaneTriangles(2, 8, 0), {{{apex, b1, b2}}, {{apex, b2, b3}}, {{apex, b3, b1}}}});
    MESH_t* spike = part.Mesh(1);
    int32_t lit = 0;
    for (int32_t k = 0; k < spike->vertexCount; ++k) {
      if (MeshVertexPosition(&spike->vertices[k]).z < -1) continue;
      spike->vertices[k].flags |= MESH_VERTEX_HIGHLIGHT;
      ++lit;
    }
    ASSERT_GT(lit, 0);
    MillHolder tool(MillSpec{MILL_FLAT, 4, 0, 20, 60, 0, 20});
    part.PrepareChains(*tool, 0.01);
    const TOOLPOS_t position = part.ChainDrop(*tool, {1, -8, 0}, {1, 8, 0}, {{1, 1.5, 0}})[0];
    ASSERT_NE(position.flags & TPOS_FOUND, 0);
    const bool within = gap < 0.001;
    ASSERT_EQ(position.kind, within ? TPOS_ON_VERTEX : TPOS_ON_TRIANGLE);
    if (within) {
      EXPECT_NE(static_cast<const MESHVERTEX_t*>(position.element)->flags & MESH_VERTEX_HIGHLIGHT, 0u);
    }
    EXPECT_NEAR(position.tip.z, within ? -gap : 0, 1e-7);
  }
}

// A vertical face never carries the tool through a chain; its top edge does.
TEST(TPosCellsTest, VerticalFaceNeverCarriesTheTool) {
  const std::vector<Triangle> wall = {{{{0, -4, 0}, {0, 4, 0}, {0, 4, 3}}}, {{{0, -4, 0}, {0, 4, 3}, {0, -4, 3}}}};
  DropPart part({wall});
  MillHolder tool(MillSpec{MILL_BALL, 4, 2, 20, 60, 0, 20});
  part.PrepareChains(*tool, 0.01);
  std::vector<POINT3_t> points;
  for (double x = -1.9; x <= 1.9; x += 0.2) points.push_back({x, 0.5, 0});
  const std::vector<TOOLPOS_t> positions = part.ChainDrop(*tool, {-3, 0.5, 0}, {3, 0.5, 0}, points);
  for (size_t k = 0; k < points.size(); ++k) {
    ASSERT_NE(positions[k].flags & TPOS_FOUND, 0) << points[k].x;
    EXPECT_NE(positions[k].kind, TPOS_ON_TRIANGLE) << points[k].x;
    EXPECT_NEAR(positions[k].tip.z, part.BruteDrop(*tool, points[k].x, points[k].y), 1e-9) << points[k].x;
  }
}

// A ball's chain drop skips elements by a height bound; a spike vertex or a
// ridge edge standing over a sloping plane takes the position exactly when
// it holds the ball higher than the plane does, by the rises given (little or
// much), at the fractions of the radius given, up to the ball's equator; out
// (a unit vector, downhill) points from the query to the element; ridges
// false leaves the ridges out. (Corners are
// stored in float precision: the heights expected are the brute-force drops
// on the stored corners.)
void ExpectSpikeOrRidgeTakesTheBallWhenHigher(double radius, std::initializer_list<double> fractions,
                                              const POINT3_t& out, bool ridges = true,
                                              std::initializer_list<double> rises = {2e-5, -2e-5, 0.002, -0.002}) {
  MillHolder tool(MillSpec{MILL_BALL, 2 * radius, radius, 20, 60, 0, 20});
  const POINT3_t query{0.5, 0.3, 0};
  const POINT3_t across{-out.y, out.x, 0};
  const std::vector<Triangle> plane = PlaneTriangles(4, 8, 0.5);
  const double planeTip = DropPart({plane}).BruteDrop(*tool, query.x, query.y);
  const auto at = [&](double d, double side, double z) {
    return POINT3_t{query.x + d * out.x + side * across.x, query.y + d * out.y + side * across.y, z};
  };
  for (const bool ridge : {false, true}) {
    if (ridge && !ridges) continue;
    for (const double fraction : fractions) {
      for (const double rise : rises) {
        SCOPED_TRACE(testing::Message() << (ridge ? "ridge" : "spike") << " at " << fraction << " rise " << rise);
        const double d = fraction * radius;
        // The element's top: the ball over the query touches it at planeTip + rise.
        const double top = planeTip + rise + radius - std::sqrt(radius * radius - d * d);
        const Triangle spike = ridge ? Triangle{{at(d, -1, top), at(d, 1, top), at(d + 0.5, 0, top - 3)}}
                                     : Triangle{{at(d, 0, top), at(d + 0.5, -0.2, top - 3), at(d + 0.5, 0.2, top - 3)}};
        const double spikeTip = DropPart({{spike}}).BruteDrop(*tool, query.x, query.y);
        ASSERT_EQ(spikeTip > planeTip, rise > 0) << spikeTip - planeTip;
        DropPart part({plane, {spike}});
        part.PrepareChains(*tool, 0.01);
        const TOOLPOS_t position =
            part.ChainDrop(*tool, {query.x - 3, query.y, 0}, {query.x + 3, query.y, 0}, {query})[0];
        ASSERT_NE(position.flags & TPOS_FOUND, 0);
        const MESH_t* mesh = part.Mesh(1);
        const bool onSpike = ridge ? position.element == &mesh->edges[0] || position.element == &mesh->edges[1] ||
                                         position.element == &mesh->edges[2]
                                   : position.element == &mesh->vertices[0];
        EXPECT_EQ(onSpike, rise > 0) << position.kind;
        if (rise > 0) {
          EXPECT_EQ(position.kind, ridge ? TPOS_ON_EDGE : TPOS_ON_VERTEX);
        }
        EXPECT_NEAR(position.tip.z, std::max(planeTip, spikeTip), 1e-9);
      }
    }
  }
}

TEST(TPosCellsTest, BallHeldBySpikeOrRidgeJustAboveThePlane) {
  ExpectSpikeOrRidgeTakesTheBallWhenHigher(2, {0.5, 0.95, 0.999}, {-0.6, -0.8, 0});
}

// A ball of less than half a unit tests a vertex by its plan box before its
// disc (larger ones by the disc alone): at the rim of the reach, straight
// along an axis where the box bites, it keeps every vertex that holds the
// ball.
TEST(TPosCellsTest, SmallBallHeldBySpikeAtTheRim) {
  ExpectSpikeOrRidgeTakesTheBallWhenHigher(0.3, {0.999}, {-1, 0, 0}, false);
}

// A spike holding the ball higher over the plane than the ball's radius (the
// vertex then stands above the ball's centre at the best height) takes the
// position: the bound's sphere test passes over vertices below that centre
// only.
TEST(TPosCellsTest, BallHeldBySpikeHigherThanItsRadius) {
  ExpectSpikeOrRidgeTakesTheBallWhenHigher(2, {0, 0.5, 0.95}, {-0.6, -0.8, 0}, false, {2.5, 6});
}

// A sloping ridge edge is skipped by the bound of its whole line (its height
// at the query's foot plus rho sqrt(1 + k^2) - radius), far below its higher
// end; it still takes the position exactly when it holds the ball higher
// than the plane does, by little or much, for gentle and steep slopes and
// the foot near and far from the query.
TEST(TPosCellsTest, BallHeldBySlopingRidgeJustAboveThePlane) {
  const double radius = 2;
  MillHolder tool(MillSpec{MILL_BALL, 2 * radius, radius, 20, 60, 0, 20});
  const POINT3_t query{0.5, 0.3, 0};
  const POINT3_t out{-0.6, -0.8, 0}, across{0.8, -0.6, 0};
  const std::vector<Triangle> plane = PlaneTriangles(4, 8, 0.5);
  const double planeTip = DropPart({plane}).BruteDrop(*tool, query.x, query.y);
  const auto at = [&](double d, double side, double z) {
    return POINT3_t{query.x + d * out.x + side * across.x, query.y + d * out.y + side * across.y, z};
  };
  for (const double slope : {0.5, 3.0}) {
    for (const double fraction : {0.3, 0.95}) {
      for (const double rise : {2e-5, -2e-5, 0.002, -0.002}) {
        SCOPED_TRACE(testing::Message() << "slope " << slope << " at " << fraction << " rise " << rise);
        const double d = fraction * radius;
        // The ridge's height over the foot: the ball over the query rests on
        // its line at planeTip + rise, within the edge.
        const double rho = std::sqrt(radius * radius - d * d);
        const double foot = planeTip + rise + radius - rho * std::sqrt(1 + slope * slope);
        const Triangle ridge{{at(d, -2.5, foot - 2.5 * slope), at(d, 2.5, foot + 2.5 * slope), at(d + 0.5, 0, foot - 9)}};
        const double ridgeTip = DropPart({{ridge}}).BruteDrop(*tool, query.x, query.y);
        ASSERT_EQ(ridgeTip > planeTip, rise > 0) << ridgeTip - planeTip;
        DropPart part({plane, {ridge}});
        part.PrepareChains(*tool, 0.01);
        const TOOLPOS_t position =
            part.ChainDrop(*tool, {query.x - 3, query.y, 0}, {query.x + 3, query.y, 0}, {query})[0];
        ASSERT_NE(position.flags & TPOS_FOUND, 0);
        const MESH_t* mesh = part.Mesh(1);
        const bool onRidge = position.element == &mesh->edges[0] || position.element == &mesh->edges[1] ||
                             position.element == &mesh->edges[2];
        EXPECT_EQ(onRidge, rise > 0) << position.kind;
        EXPECT_NEAR(position.tip.z, std::max(planeTip, ridgeTip), 1e-9);
      }
    }
  }
}

// The edge pass skips a sloping edge whose line would hold the ball highest
// past its upper end by that end's own height; the edge still takes the
// position whenever that end holds the ball above the best height so far
// (bounding it by the other end, or by the line, would leave it out or keep
// it for nothing). Without a vertex pass the edge alone decides.
TEST(TPosCellsTest, EdgeRisingPastItsUpperEndIsBoundByThatEnd) {
  const double radius = 2;
  MillHolder tool(MillSpec{MILL_BALL, 2 * radius, radius, 20, 60, 0, 20});
  const POINT3_t query{0.5, 0.3, 0};
  const POINT3_t out{-0.6, -0.8, 0}, across{0.8, -0.6, 0};
  const auto at = [&](double d, double side, double z) {
    return POINT3_t{query.x + d * out.x + side * across.x, query.y + d * out.y + side * across.y, z};
  };
  const double before = 1.0;  // the best height before the edge
  for (const double slope : {0.5, 3.0}) {
    for (const double fraction : {0.3, 0.95}) {
      for (const double rise : {2e-5, -2e-5, 0.002, -0.002}) {
        SCOPED_TRACE(testing::Message() << "slope " << slope << " at " << fraction << " rise " << rise);
        const double d = fraction * radius;
        // The upper end, 0.1 along the edge from the query's foot, holds the
        // ball at before + rise; the line's greatest point lies further on.
        const double top = before + rise + radius - std::sqrt(radius * radius - d * d - 0.01);
        const POINT3_t upper = at(d, 0.1, top), lower = at(d, -1.5, top - 1.6 * slope);
        DropPart part({{Triangle{{lower, upper, at(d + 0.5, 0, top - 9)}}}});
        MESH_t* mesh = part.Mesh(0);
        MESHEDGE_t* edge = nullptr;
        for (int32_t k = 0; k < 3; ++k) {
          const MESHVERTEX_t* a = mesh->edges[k].vertA;
          const MESHVERTEX_t* b = mesh->edges[k].vertB;
          if (std::fabs(std::fmax(a->z, b->z) - top) < 1e-5 && std::fabs(std::fmin(a->z, b->z) - lower.z) < 1e-5) {
            edge = &mesh->edges[k];
          }
        }
        ASSERT_NE(edge, nullptr);
        TIPSEG_t tipseg{};
        tipseg.element = edge;
        tipseg.kind = TPOS_TIPSEG_EDGE;
        tipseg.minpar = -1;
        tipseg.maxpar = 2;
        PtrArrayPtr cell;
        ASSERT_EQ(PtrArrayCreate(4, 4, OwnedOut(cell)), 0);
        ASSERT_EQ(PtrArrayAppend(&tipseg, cell.get()), 0);
        double best = before;
        TOOLPOS_t position{};
        position.tip.z = before;
        int32_t found = 0;
        EXPECT_EQ(
            TPosDropOverCellEdges(7, tool.get(), &query, cell.get(), 0.5, 1e-6, 0.001, &best, &position, &found), 1);
        EXPECT_EQ(found != 0, rise > 0) << best - before;
        if (rise > 0) {
          EXPECT_NEAR(best, before + rise, 1e-6);
        } else {
          EXPECT_EQ(best, before);
        }
      }
    }
  }
}

// A drop lists a cell's edges and vertices on its stack and reads a cell
// holding more tip segments than that room once per kind: one cell over a
// whole line of a dense terrain gives the positions of short cells, bit for
// bit, for a ball (whose edges and vertices are skipped by a bound) and a
// bull nose.
TEST(TPosCellsTest, CrowdedCellGivesTheSamePositionsAsShortCells) {
  std::mt19937 random(5705);
  DropPart part({RandomTerrain(random, 40, 0.6, 3)});
  for (const MillSpec& spec : {MillSpec{MILL_BALL, 4, 2, 20, 60, 0, 20}, MillSpec{MILL_BULL, 4, 0.5, 20, 60, 0, 20}}) {
    SCOPED_TRACE(spec.type);
    MillHolder tool(spec);
    part.PrepareChains(*tool, 0.01);
    const POINT3_t start{-1, 7.3, 0}, end{25, 7.3, 0};
    std::vector<POINT3_t> points;
    for (double x = 0; x < 24; x += 0.37) points.push_back({x, 7.3, 0});
    const std::vector<TOOLPOS_t> crowded = part.ChainDrop(*tool, start, end, points, 100);
    const std::vector<TOOLPOS_t> sparse = part.ChainDrop(*tool, start, end, points, 0.2);
    for (size_t k = 0; k < points.size(); ++k) {
      ASSERT_NE(sparse[k].flags & TPOS_FOUND, 0) << points[k].x;
      EXPECT_EQ(crowded[k].flags, sparse[k].flags) << points[k].x;
      EXPECT_EQ(crowded[k].kind, sparse[k].kind) << points[k].x;
      EXPECT_EQ(crowded[k].element, sparse[k].element) << points[k].x;
      EXPECT_EQ(crowded[k].tip.z, sparse[k].tip.z) << points[k].x;
      EXPECT_EQ(crowded[k].contact.x, sparse[k].contact.x) << points[k].x;
      EXPECT_EQ(crowded[k].contact.y, sparse[k].contact.y) << points[k].x;
      EXPECT_EQ(crowded[k].contact.z, sparse[k].contact.z) << points[k].x;
    }
  }
}

// The tip segments never move while the cells point at them: the array is
// sized to the candidates first. A segment without plan length gives none.
TEST(TPosCellsTest, TipSegmentsStayPutAndDegenerateSegmentsGiveNone) {
  std::mt19937 random(5704);
  DropPart part({RandomTerrain(random, 6, 2, 3)});
  MillHolder tool(MillSpec{MILL_BALL, 4, 2, 20, 60, 0, 20});
  part.PrepareChains(*tool, 0.01);
  const ArrayPtr candidates = MakeArray(sizeof(TPOSCAND_t), 7);
  const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 1);
  GRID_t* grid = nullptr;
  BOX_t box = part.Geom()->box;
  ASSERT_EQ(GridBuild(GRID_ITEM_OFFSETS, part.Geom(), &box, 2, &grid), 0);
  const POINT3_t start{5, -1, 0}, end{5, 13, 0};
  ASSERT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &start, &end, grid, candidates.get()), 0);
  ASSERT_GT(candidates->count, 10);
  ASSERT_EQ(TPosCellsCollectTipSegs(&start, &end, tool.get(), candidates.get(), tipsegs.get()), 0);
  EXPECT_GE(tipsegs->capacity, candidates->capacity);
  EXPECT_GT(tipsegs->count, 0);
  EXPECT_LE(tipsegs->count, candidates->count);
  // Appended in their slots, the tip segments count in the high water: the
  // next collection's emptying zeroes them all.
  const int32_t made = tipsegs->count;
  EXPECT_GE(tipsegs->highWater, made);
  // Every candidate is marked as turned: a second pass makes nothing.
  ASSERT_EQ(TPosCellsCollectTipSegs(&start, &end, tool.get(), candidates.get(), tipsegs.get()), 0);
  EXPECT_EQ(tipsegs->count, 0);
  const auto* bytes = static_cast<const unsigned char*>(tipsegs->data);
  const size_t written = static_cast<size_t>(made) * sizeof(TIPSEG_t);
  EXPECT_TRUE(std::all_of(bytes, bytes + written, [](unsigned char b) { return b == 0; }));
  auto* records = static_cast<TPOSCAND_t*>(candidates->data);
  for (int32_t k = 0; k < candidates->count; ++k) {
    EXPECT_NE(records[k].flags & TPOSCAND_TIPSEG_MADE, 0u);
    records[k].flags = 0;
  }
  ASSERT_EQ(TPosCellsCollectTipSegs(&start, &start, tool.get(), candidates.get(), tipsegs.get()), 0);
  EXPECT_EQ(tipsegs->count, 0);
  GridFree(&grid);
}

// The offset items a grid of cell 2 over the part finds along start-end.
ArrayPtr CandidatesAlong(DropPart& part, const POINT3_t& start, const POINT3_t& end) {
  ArrayPtr candidates = MakeArray(sizeof(TPOSCAND_t), 7);
  GRID_t* grid = nullptr;
  BOX_t box = part.Geom()->box;
  EXPECT_EQ(GridBuild(GRID_ITEM_OFFSETS, part.Geom(), &box, 2, &grid), 0);
  EXPECT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &start, &end, grid, candidates.get()), 0);
  GridFree(&grid);
  return candidates;
}

// The candidates' flags cleared and an empty tip-segment array for them
// whose free slots hold old bytes (as the projector's, emptied without
// zeroing), so a collection that leaves a field unwritten shows.
ArrayPtr OldSlotTipSegsFor(ARRAY_t& candidates) {
  for (int32_t k = 0; k < candidates.count; ++k) static_cast<TPOSCAND_t*>(candidates.data)[k].flags = 0;
  ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), candidates.capacity);
  TIPSEG_t old;
  std::memset(&old, 0x5a, sizeof(old));
  for (int32_t k = 0; k < candidates.capacity; ++k) EXPECT_EQ(ArrayAppend(&old, tipsegs.get()), 0);
  EXPECT_EQ(ArrayTruncateUninit(tipsegs.get(), 0), 0);
  return tipsegs;
}

// Edge corners read before are the ones sliced: the edges' own corners give
// the tip segments read from the records, null entries or null corners read
// them there, and moved corners move the edges' windows alone.
TEST(TPosCellsTest, EdgeCornersReadBeforeAreSliced) {
  std::mt19937 random(5704);
  DropPart part({RandomTerrain(random, 6, 2, 3)});
  MillHolder tool(MillSpec{MILL_BALL, 4, 2, 20, 60, 0, 20});
  part.PrepareChains(*tool, 0.01);
  const POINT3_t start{5, -1, 0}, end{5.5, 13, 0};
  const ArrayPtr candidates = CandidatesAlong(part, start, end);
  const auto* records = static_cast<TPOSCAND_t*>(candidates->data);
  std::vector<std::array<POINT3_t, 4>> own(static_cast<size_t>(candidates->count)), moved = own;
  int32_t edges = 0;
  for (int32_t k = 0; k < candidates->count; ++k) {
    if (records[k].kind != GRID_ITEM_OFFSET_EDGE) continue;
    ASSERT_EQ(OffsetGeomEdgeGetCorners(static_cast<OFFSETEDGE_t*>(records[k].item), own[k].data()), 0);
    for (int32_t c = 0; c < 4; ++c) moved[k][c] = {own[k][c].x, own[k][c].y - 0.01, own[k][c].z};
    ++edges;
  }
  ASSERT_GT(edges, 10);
  // The tip segments as (kind, element, window) in order: read from the
  // records (plain), or with the given corners for the edges whose index
  // modulo 3 is not skip (null corners for a null given).
  using Sliced = std::vector<std::tuple<int16_t, void*, double, double>>;
  const auto slice = [&](bool plain, const std::vector<std::array<POINT3_t, 4>>* given, int32_t skip) {
    std::vector<const POINT3_t*> corners(own.size(), nullptr);
    for (size_t k = 0; given != nullptr && k < own.size(); ++k) {
      const bool kept = records[k].kind == GRID_ITEM_OFFSET_EDGE && static_cast<int32_t>(k % 3) != skip;
      if (kept) corners[k] = (*given)[k].data();
    }
    for (int32_t k = 0; k < candidates->count; ++k) static_cast<TPOSCAND_t*>(candidates->data)[k].flags = 0;
    const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 1);
    EXPECT_EQ(plain
                  ? TPosCellsCollectTipSegs(&start, &end, tool.get(), candidates.get(), tipsegs.get())
                  : TPosCellsCollectTipSegsWithEdgeCorners(&start, &end, tool.get(), candidates.get(),
                                                           given != nullptr ? corners.data() : nullptr, tipsegs.get()),
              0);
    Sliced out;
    const auto* made = static_cast<const TIPSEG_t*>(tipsegs->data);
    for (int32_t k = 0; k < tipsegs->count; ++k) {
      out.emplace_back(made[k].kind, made[k].element, made[k].minpar, made[k].maxpar);
    }
    return out;
  };
  const Sliced plain = slice(true, nullptr, -1);
  EXPECT_EQ(slice(false, nullptr, -1), plain);
  EXPECT_EQ(slice(false, &own, -1), plain);
  EXPECT_EQ(slice(false, &own, 1), plain);
  const Sliced shifted = slice(false, &moved, -1);
  ASSERT_EQ(shifted.size(), plain.size());  // moved a little along the segment: the windows only slide
  int32_t slid = 0;
  for (size_t k = 0; k < plain.size(); ++k) {
    const bool edge = std::get<0>(plain[k]) == TPOS_TIPSEG_EDGE;
    EXPECT_EQ(std::get<1>(shifted[k]), std::get<1>(plain[k]));
    if (!edge) {
      EXPECT_EQ(shifted[k], plain[k]) << k;
    }
    slid += edge && std::get<2>(shifted[k]) != std::get<2>(plain[k]) ? 1 : 0;
  }
  EXPECT_GT(slid, 5);
}

// Expects the same tip segments in both lists, field by field (the ends'
// contacts and elements too where asked); the kinds met, or'ed.
int32_t ExpectSameTipSegs(const ARRAY_t& expected, const ARRAY_t& actual, bool withContacts) {
  EXPECT_EQ(actual.count, expected.count);
  int32_t kinds = 0;
  for (int32_t k = 0; k < std::min(expected.count, actual.count); ++k) {
    const TIPSEG_t& a = static_cast<const TIPSEG_t*>(expected.data)[k];
    const TIPSEG_t& b = static_cast<const TIPSEG_t*>(actual.data)[k];
    EXPECT_EQ(std::make_tuple(a.kind, a.element, a.minpar, a.maxpar),
              std::make_tuple(b.kind, b.element, b.minpar, b.maxpar))
        << k;
    for (int32_t e = 0; e < 2; ++e) {
      EXPECT_EQ(std::memcmp(&a.tip[e].tip, &b.tip[e].tip, sizeof(POINT3_t)), 0) << k << " " << e;
      if (!withContacts) continue;
      EXPECT_EQ(std::memcmp(&a.tip[e].contact, &b.tip[e].contact, sizeof(POINT3_t)), 0) << k << " " << e;
      EXPECT_EQ(a.tip[e].element, b.tip[e].element) << k << " " << e;
    }
    kinds |= a.kind;
  }
  return kinds;
}

// Points read by the collection itself give the plain collection's tip
// segments also over an array whose free slots hold old bytes (the
// projector's, emptied without zeroing): the window, element and the tip,
// contact and element of both ends of every face, edge and circle.
TEST(TPosCellsTest, PointsReadHereGiveThePlainTipSegmentsOverOldSlots) {
  std::mt19937 random(5704);
  DropPart part({RandomTerrain(random, 6, 2, 3)});
  MillHolder tool(MillSpec{MILL_BALL, 4, 2, 20, 60, 0, 20});
  part.PrepareChains(*tool, 0.01);
  const POINT3_t start{5, -1, 0}, end{5.5, 13, 0};
  const ArrayPtr candidates = CandidatesAlong(part, start, end);
  const auto collect = [&](bool plain) {
    ArrayPtr tipsegs = OldSlotTipSegsFor(*candidates);
    EXPECT_EQ(plain ? TPosCellsCollectTipSegs(&start, &end, tool.get(), candidates.get(), tipsegs.get())
                    : TPosCellsCollectTipSegsWithPoints(&start, &end, tool.get(), candidates.get(), nullptr,
                                                        tipsegs.get()),
              0);
    return tipsegs;
  };
  const ArrayPtr plain = collect(true), read = collect(false);
  EXPECT_EQ(ExpectSameTipSegs(*plain, *read, true), TPOS_TIPSEG_TRIANGLE | TPOS_TIPSEG_EDGE | TPOS_TIPSEG_VERTEX);
}

// The drops' collection over gathered corners gives the tip segments of the
// whole collection, windows, elements and the ends' tips, contacts and
// elements bit for bit, over an array whose free slots hold old bytes: along
// a column, a row (both sliced along their axis) and an oblique line, with
// the edges' own corners, every third left to the record, none given, and
// corners not finite along the line (those slice along any line).
TEST(TPosCellsTest, DropTipSegsOverGatheredCornersGiveTheWholeTipSegments) {
  std::mt19937 random(5704);
  DropPart part({RandomTerrain(random, 6, 2, 3)});
  MillHolder tool(MillSpec{MILL_BALL, 4, 2, 20, 60, 0, 20});
  part.PrepareChains(*tool, 0.01);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const auto& line : {std::pair{POINT3_t{5.25, -1, 0}, POINT3_t{5.25, 13, 0}},
                           std::pair{POINT3_t{-1, 4.75, 0}, POINT3_t{13, 4.75, 0}},
                           std::pair{POINT3_t{5, -1, 0}, POINT3_t{5.5, 13, 0}}}) {
    const POINT3_t& start = line.first;  // named, not bound: the lambdas below capture them
    const POINT3_t& end = line.second;
    const ArrayPtr candidates = CandidatesAlong(part, start, end);
    const auto* records = static_cast<TPOSCAND_t*>(candidates->data);
    std::vector<std::array<POINT3_t, 4>> own(static_cast<size_t>(candidates->count));
    for (int32_t k = 0; k < candidates->count; ++k) {
      if (records[k].kind != GRID_ITEM_OFFSET_EDGE) continue;
      ASSERT_EQ(OffsetGeomEdgeGetCorners(static_cast<OFFSETEDGE_t*>(records[k].item), own[k].data()), 0);
    }
    // The corners given: every edge's (of skip modulo 3 none), or null.
    const auto given = [&](const std::vector<std::array<POINT3_t, 4>>& corners, int32_t skip) {
      std::vector<const POINT3_t*> out(corners.size(), nullptr);
      for (size_t k = 0; k < corners.size(); ++k) {
        const bool kept = records[k].kind == GRID_ITEM_OFFSET_EDGE && static_cast<int32_t>(k % 3) != skip;
        if (kept) out[k] = corners[k].data();
      }
      return out;
    };
    const auto collect = [&](bool drops, const std::vector<const POINT3_t*>* corners) {
      ArrayPtr tipsegs = OldSlotTipSegsFor(*candidates);
      const POINT3_t* const* at = corners != nullptr ? corners->data() : nullptr;
      EXPECT_EQ(drops ? TPosCellsCollectDropTipSegsWithEdgeCorners(&start, &end, tool.get(), candidates.get(), at,
                                                                   tipsegs.get())
                      : TPosCellsCollectTipSegsWithEdgeCorners(&start, &end, tool.get(), candidates.get(), at,
                                                               tipsegs.get()),
                0);
      return tipsegs;
    };
    const std::vector<const POINT3_t*> all = given(own, -1), most = given(own, 1);
    const ArrayPtr whole = collect(false, &all);
    EXPECT_EQ(ExpectSameTipSegs(*whole, *collect(true, &all), true),
              TPOS_TIPSEG_TRIANGLE | TPOS_TIPSEG_EDGE | TPOS_TIPSEG_VERTEX);
    (void)ExpectSameTipSegs(*whole, *collect(true, &most), true);
    (void)ExpectSameTipSegs(*whole, *collect(true, nullptr), true);
    // Edges with a corner off at infinity along the line: sliced as the
    // whole collection slices them.
    std::vector<std::array<POINT3_t, 4>> far = own;
    for (std::array<POINT3_t, 4>& corners : far) (start.x == end.x ? corners[2].y : corners[2].x) = kInf;
    const std::vector<const POINT3_t*> farCorners = given(far, -1);
    (void)ExpectSameTipSegs(*collect(false, &farCorners), *collect(true, &farCorners), true);
  }
}

// Edge frames kept by a memo query give the tip segments of the corners
// read from the records, bit for bit, along a column and an oblique line;
// an edge whose record is not the next frame's (frames left out, or a list
// starting further on) is read from its record.
TEST(TPosCellsTest, EdgeFramesFromTheMemoGiveTheTipSegmentsOfTheRecords) {
  std::mt19937 random(5704);
  DropPart part({RandomTerrain(random, 6, 2, 3)});
  MillHolder tool(MillSpec{MILL_BALL, 4, 2, 20, 60, 0, 20});
  part.PrepareChains(*tool, 0.01);
  GRID_t* grid = nullptr;
  BOX_t box = part.Geom()->box;
  ASSERT_EQ(GridBuild(GRID_ITEM_OFFSETS, part.Geom(), &box, 2, &grid), 0);
  GRIDBOXMEMO_t* memo = nullptr;
  ASSERT_EQ(GridBoxMemoCreate(grid, &memo), 0);
  const ArrayPtr hits = MakeArray(sizeof(GRIDHIT_t), 8);
  for (const auto& line : {std::pair{POINT3_t{5, -1, 0}, POINT3_t{5, 13, 0}},
                           std::pair{POINT3_t{-1, 3, 0}, POINT3_t{13, 4.5, 0}}}) {
    const POINT3_t& start = line.first;  // named, not bound: the lambda below captures them
    const POINT3_t& end = line.second;
    ASSERT_EQ(ArrayClear(hits.get()), 0);
    ASSERT_EQ(GridCollectAlongSegmentByMemo(GRID_ITEM_OFFSETS, &start, &end, memo, hits.get()), 0);
    int32_t count = 0;
    const GRIDEDGEHITFRAME_t* kept = GridBoxMemoHitFrames(memo, &count);
    const std::vector<GRIDEDGEHITFRAME_t> frames(kept, kept + count);
    ASSERT_GT(frames.size(), 10u);
    std::vector<GRIDEDGEHITFRAME_t> everyOther;
    for (size_t k = 1; k < frames.size(); k += 2) everyOther.push_back(frames[k]);
    const ArrayPtr candidates = MakeArray(sizeof(TPOSCAND_t), hits->count);
    for (int32_t k = 0; k < hits->count; ++k) {
      const GRIDHIT_t& hit = static_cast<const GRIDHIT_t*>(hits->data)[k];
      const TPOSCAND_t candidate{0.0, hit.kind, hit.item, 0};
      ASSERT_EQ(ArrayAppend(&candidate, candidates.get()), 0);
    }
    const auto collect = [&](const std::vector<GRIDEDGEHITFRAME_t>* given, size_t from) {
      for (int32_t k = 0; k < candidates->count; ++k) static_cast<TPOSCAND_t*>(candidates->data)[k].flags = 0;
      ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), candidates->capacity);
      const int32_t code =
          given == nullptr
              ? TPosCellsCollectTipSegsWithPoints(&start, &end, tool.get(), candidates.get(), nullptr, tipsegs.get())
              : TPosCellsCollectTipSegsWithEdgeFrames(&start, &end, tool.get(), candidates.get(), given->data() + from,
                                                      static_cast<int32_t>(given->size() - from), tipsegs.get());
      EXPECT_EQ(code, 0);
      return tipsegs;
    };
    const ArrayPtr plain = collect(nullptr, 0);
    using Given = std::pair<const std::vector<GRIDEDGEHITFRAME_t>*, size_t>;
    for (const auto& [given, from] : {Given{&frames, 0}, Given{&everyOther, 0}, Given{&frames, frames.size() / 2}}) {
      const ArrayPtr framed = collect(given, from);
      (void)ExpectSameTipSegs(*plain, *framed, false);
      int32_t edges = 0;
      for (int32_t k = 0; k < plain->count; ++k) {
        edges += static_cast<const TIPSEG_t*>(plain->data)[k].kind == TPOS_TIPSEG_EDGE ? 1 : 0;
      }
      EXPECT_GT(edges, 5);
    }
  }
  GridBoxMemoFree(&memo);
  GridFree(&grid);
}

// The window of an offset triangle or edge as CvxIntersectLines crosses its
// sides with the segment: the crossings furthest back and ahead along the
// segment set the ends (a triangle crossed an odd number of times is crossed
// again with ten times the tolerance).
struct SlicedWindow {
  double minpar = TPOS_NOTHING_Z, maxpar = -TPOS_NOTHING_Z;
  POINT3_t enterTip{}, leaveTip{}, enterContact{}, leaveContact{};
  int32_t enterSide = -1, leaveSide = -1;
};

void CrossSides(const std::vector<std::pair<POINT3_t, POINT3_t>>& sides, const POINT3_t& start, const POINT3_t& end,
                double tol, const POINT3_t* contacts, SlicedWindow* window, int32_t* moved) {
  *moved = 0;
  for (size_t i = 0; i < sides.size(); ++i) {
    const auto& [a0, a1] = sides[i];
    POINT3_t crossing{};
    double t = 0, u = 0;
    int32_t status = -1;
    ASSERT_EQ(CvxIntersectLines(&a0, &a1, &start, &end, &crossing, &t, &u, &status), 0);
    if ((status != 0 && status != 1) || t < -tol || t > 1 + tol) continue;
    const POINT3_t tip{crossing.x, crossing.y, contacts != nullptr ? a0.z + (a1.z - a0.z) * t : 0.0};
    POINT3_t contact{};
    if (contacts != nullptr) {
      const POINT3_t& c0 = contacts[i];
      const POINT3_t& c1 = contacts[(i + 1) % sides.size()];
      contact = POINT3_t{c0.x + t * (c1.x - c0.x), c0.y + t * (c1.y - c0.y), c0.z + t * (c1.z - c0.z)};
    }
    const bool first = u < window->minpar;
    const bool last = u > window->maxpar;
    if (first) {
      window->minpar = u, window->enterTip = tip, window->enterContact = contact;
      window->enterSide = static_cast<int32_t>(i);
    }
    if (last) {
      window->maxpar = u, window->leaveTip = tip, window->leaveContact = contact;
      window->leaveSide = static_cast<int32_t>(i);
    }
    if (first || last) ++*moved;
  }
}

bool SameBits(const POINT3_t& a, const POINT3_t& b) { return std::memcmp(&a, &b, sizeof(POINT3_t)) == 0; }

// A chain drop over one edge or one vertex takes TPosDropToEdge's or
// TPosDropToVertex's drop on it, bit for bit, in hand-placed and in filled
// cells, also from the edge that held the tool at the drop before: a ball
// end whose shank fits it as the ball alone, a ball under a wider shank
// (whose disc alone reaches the far elements), a tapered ball and a flat end
// as the whole tool.
TEST(TPosCellsTest, ChainDropOnOneElementIsTheWholeToolsDrop) {
  const POINT3_t p0{-1, -0.5, 1}, p1{1.5, 0.6, 2}, p2{0, 1.8, 4}, p3{0.3, -2.2, 6};
  DropPart part({{Triangle{{p0, p1, p2}}, Triangle{{p0, p3, p1}}}});
  const MESH_t* mesh = part.Mesh(0);
  const MillSpec tools[] = {{MILL_BALL, 2, 1, 3, 30, 0, 3},
                            {MILL_BALL, 2, 1, 3, 30, 0, 3, 6},
                            {MILL_TAPER_BALL, 0, 0.5, 3, 30, 10, 3},
                            {MILL_FLAT, 2, 0, 3, 30, 0, 3}};
  const POINT3_t start{-3, 0, 0}, end{3, 0, 0};
  int32_t touches = 0, shankTouches = 0;
  for (const MillSpec& spec : tools) {
    MillHolder tool(spec);
    for (int32_t element = 0; element < mesh->edgeCount + mesh->vertexCount; ++element) {
      const bool isEdge = element < mesh->edgeCount;
      MESHEDGE_t* edge = isEdge ? &mesh->edges[element] : nullptr;
      MESHVERTEX_t* vertex = isEdge ? nullptr : &mesh->vertices[element - mesh->edgeCount];
      TIPSEG_t tipseg{};
      tipseg.minpar = -1, tipseg.maxpar = 2;
      tipseg.kind = isEdge ? TPOS_TIPSEG_EDGE : TPOS_TIPSEG_VERTEX;
      tipseg.element = isEdge ? static_cast<void*>(edge) : static_cast<void*>(vertex);
      const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 1);
      ASSERT_EQ(ArrayAppend(&tipseg, tipsegs.get()), 0);
      for (const bool filled : {false, true}) {
        TPOSCELLS_t* made = nullptr;
        ASSERT_EQ(TPosCellsCreate(&start, &end, 1, &made), 0);
        const CellsPtr cells(made);
        if (filled) {
          ASSERT_EQ(TPosCellsFill(&start, &end, tipsegs.get(), cells.get()), 0);
        } else {
          for (int32_t cell = 0; cell < cells->count; ++cell) {
            ASSERT_EQ(PtrArrayAppend(tipsegs->data, cells->cells[cell]), 0);
          }
        }
        for (const double x : {-2.1, -0.7, 0.0, 0.35, 0.8, 1.3, 2.4}) {
          SCOPED_TRACE(testing::Message() << "tool " << &spec - tools << " element " << element << " filled "
                                          << filled << " at " << x);
          const POINT3_t query{x, 0, 0};
          POINT3_t contact{}, tip{};
          int32_t touched = 0, shank = 0;
          void* held = nullptr;
          if (isEdge) {
            const POINT3_t a = MeshVertexPosition(edge->vertA), b = MeshVertexPosition(edge->vertB);
            ASSERT_EQ(TPosDropToEdge(&query, tool.get(), &a, &b, &contact, &tip, &touched, &shank), 0);
            held = touched == 1 ? static_cast<void*>(edge->vertA)
                                : (touched == 2 ? static_cast<void*>(edge->vertB) : static_cast<void*>(edge));
          } else {
            contact = MeshVertexPosition(vertex);
            ASSERT_EQ(TPosDropToVertex(&query, tool.get(), &contact, &tip, &touched, &shank), 0);
            held = vertex;
          }
          TOOLPOS_t position{};
          ASSERT_EQ(TPosAtPoint(tool.get(), &query, part.Geom(), nullptr, cells.get(), &position), 0);
          ASSERT_EQ((position.flags & TPOS_FOUND) != 0, touched != 0);
          if (touched == 0) continue;
          ++touches;
          if (shank != 0) ++shankTouches;
          EXPECT_EQ(position.element, held);
          EXPECT_TRUE(SameBits(position.tip, tip));
          EXPECT_TRUE(SameBits(position.contact, contact));
        }
      }
    }
  }
  EXPECT_GT(touches, 150);
  EXPECT_GT(shankTouches, 20);
}

// Drops one after another over a chain start the edge pass from the height
// of the edge that held the tool last: beyond the border of a rough terrain
// (no face holds the ball there) and along it, they equal drops made each
// over a chain of its own, bit for bit, also with highlighted edges and
// vertices about (those drops are made again without that height).
TEST(TPosCellsTest, DropsAfterTheLastEdgeEqualFreshDrops) {
  std::mt19937 random(5711);
  DropPart part({RandomTerrain(random, 20, 0.6, 2)});
  MillHolder tool(MillSpec{MILL_BALL, 4, 2, 20, 60, 0, 20});
  part.PrepareChains(*tool, 0.01);
  struct Line {
    POINT3_t start, end;
  };
  const Line lines[] = {{{8, 5.3, 0}, {15, 5.3, 0}}, {{-3, 7.1, 0}, {2, 7.1, 0}}, {{12.7, -1, 0}, {12.7, 13, 0}}};
  MESH_t* mesh = part.Mesh(0);
  for (int32_t highlights = 0; highlights < 2; ++highlights) {
    if (highlights == 1) {
      for (int32_t k = 0; k < mesh->edgeCount; k += 7) mesh->edges[k].flags |= MESH_HIGHLIGHT;
      for (int32_t k = 0; k < mesh->vertexCount; k += 5) mesh->vertices[k].flags |= MESH_VERTEX_HIGHLIGHT;
    }
    int32_t edges = 0;
    for (const Line& line : lines) {
      std::vector<POINT3_t> points;
      const POINT3_t along = MathSub(line.end, line.start);
      for (double f = 0.01; f < 1; f += 0.011) points.push_back(MathAdd(line.start, MathScale(along, f)));
      const std::vector<TOOLPOS_t> together = part.ChainDrop(*tool, line.start, line.end, points, 0.3);
      // Every second drop alone: each gathers the whole line again.
      for (size_t k = 0; k < points.size(); k += 2) {
        const TOOLPOS_t alone = part.ChainDrop(*tool, line.start, line.end, {points[k]}, 0.3)[0];
        SCOPED_TRACE(testing::Message() << "highlights " << highlights << " at " << points[k].x << ", " << points[k].y);
        ASSERT_EQ(together[k].flags, alone.flags);
        EXPECT_EQ(together[k].kind, alone.kind);
        EXPECT_EQ(together[k].element, alone.element);
        EXPECT_TRUE(SameBits(together[k].tip, alone.tip));
        EXPECT_TRUE(SameBits(together[k].contact, alone.contact));
        EXPECT_TRUE(SameBits(together[k].normal, alone.normal));
        if (alone.kind == TPOS_ON_EDGE) ++edges;
      }
    }
    EXPECT_GT(edges, 20);
  }
}

// A chain drop bounds elements by the height bound of the tool it drops:
// over a chain dropped with a ball first, a flat end of the same radius (no
// bound) is still held by a vertical needle 0.95 radius out whose top a ball
// could not reach as high, as over a chain of its own, bit for bit.
TEST(TPosCellsTest, ChainDroppedWithAnotherToolBoundsByThatTool) {
  const double radius = 2;
  MillHolder ball(MillSpec{MILL_BALL, 2 * radius, radius, 20, 60, 0, 20});
  MillHolder flat(MillSpec{MILL_FLAT, 2 * radius, 0, 20, 60, 0, 20});
  const POINT3_t query{0.5, 0.3, 0};
  const std::vector<Triangle> plane = PlaneTriangles(4, 8, 0.5);
  const double planeTip = DropPart({plane}).BruteDrop(*flat, query.x, query.y);
  const double d = 0.95 * radius, top = planeTip + 0.5;
  const Triangle needle{{{query.x + d, query.y, top}, {query.x + d + 0.3, query.y, top - 3}, {query.x + d - 0.3, query.y, top - 3}}};
  DropPart part({plane, {needle}});
  part.PrepareChains(*flat, 0.01);
  const POINT3_t start{query.x - 3, query.y, 0}, end{query.x + 3, query.y, 0};
  const TOOLPOS_t fresh = part.ChainDrop(*flat, start, end, {query})[0];
  ASSERT_NE(fresh.flags & TPOS_FOUND, 0);
  EXPECT_NEAR(fresh.tip.z, top, 1e-9);
  // One chain, the ball's drop first.
  const ArrayPtr candidates = MakeArray(sizeof(TPOSCAND_t), 500);
  const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 500);
  TPOSCELLS_t* made = nullptr;
  ASSERT_EQ(TPosCellsCreate(&start, &end, radius, &made), 0);
  const CellsPtr cells(made);
  ASSERT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &start, &end, part.OffsetGrid(), candidates.get()), 0);
  ASSERT_EQ(TPosCellsCollectTipSegs(&start, &end, flat.get(), candidates.get(), tipsegs.get()), 0);
  ASSERT_EQ(TPosCellsFill(&start, &end, tipsegs.get(), cells.get()), 0);
  TOOLPOS_t byBall{}, byFlat{};
  ASSERT_EQ(TPosAtPoint(ball.get(), &query, part.Geom(), nullptr, cells.get(), &byBall), 0);
  ASSERT_EQ(TPosAtPoint(flat.get(), &query, part.Geom(), nullptr, cells.get(), &byFlat), 0);
  ASSERT_EQ(byFlat.flags, fresh.flags);
  EXPECT_EQ(byFlat.kind, fresh.kind);
  EXPECT_EQ(byFlat.element, fresh.element);
  EXPECT_TRUE(SameBits(byFlat.tip, fresh.tip));
  EXPECT_TRUE(SameBits(byFlat.contact, fresh.contact));
}

// A filled chain's vertex pass measures by the reach of the tool it drops:
// after a narrow flat end that cannot reach a vertex 1.5 off the line, a
// wide one over the same chain stands on it, as over a chain of its own.
TEST(TPosCellsTest, FilledChainDroppedWithAWiderToolReachesAsFar) {
  std::unique_ptr<HandMesh> mesh = HandMeshBuild({{2, 1.5, 5}, {2.5, 2, 1}, {1.5, 2, 1}}, {{0, 1, 2}});
  const POINT3_t start{0, 0, 0}, end{4, 0, 0}, point{2, 0, 0};
  const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 4);
  TIPSEG_t tipseg{};
  tipseg.minpar = 0, tipseg.maxpar = 1;
  tipseg.kind = TPOS_TIPSEG_VERTEX;
  tipseg.element = &mesh->vertices[0];
  ASSERT_EQ(ArrayAppend(&tipseg, tipsegs.get()), 0);
  MillHolder narrow(MillSpec{MILL_FLAT, 2, 0, 20, 60, 0, 20});
  MillHolder wide(MillSpec{MILL_FLAT, 4, 0, 20, 60, 0, 20});
  // The wide tool alone over a chain of its own, then after the narrow one.
  for (const bool narrowFirst : {false, true}) {
    TPOSCELLS_t* made = nullptr;
    ASSERT_EQ(TPosCellsCreate(&start, &end, 1, &made), 0);
    const CellsPtr cells(made);
    ASSERT_EQ(TPosCellsFill(&start, &end, tipsegs.get(), cells.get()), 0);
    int32_t key = 2;
    if (narrowFirst) {
      TOOLPOS_t missed{};
      int32_t found = 0;
      ASSERT_EQ(TPosDropOverCells(key++, narrow.get(), &point, cells.get(), &missed, &found), 0);
      EXPECT_EQ(found, 0);
    }
    TOOLPOS_t position{};
    int32_t found = 0;
    ASSERT_EQ(TPosDropOverCells(key, wide.get(), &point, cells.get(), &position, &found), 0);
    SCOPED_TRACE(testing::Message() << "narrow first " << narrowFirst);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(position.element, &mesh->vertices[0]);
    EXPECT_EQ(position.tip.z, 5);
  }
}

// A chain filled along another segment than the one it was made for drops
// as a chain made for that segment with as many cells, bit for bit: the
// drops measure along the segment filled in.
TEST(TPosCellsTest, ChainRefilledAlongAnotherSegmentDropsAsAFreshOne) {
  std::mt19937 random(6011);
  DropPart part({RandomTerrain(random, 20, 0.6, 2)});
  MillHolder tool(MillSpec{MILL_BALL, 4, 2, 20, 60, 0, 20});
  part.PrepareChains(*tool, 0.01);
  const POINT3_t start{3, 6.1, 0}, end{5, 6.1, 0};
  const ArrayPtr candidates = MakeArray(sizeof(TPOSCAND_t), 500);
  const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 500);
  ASSERT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &start, &end, part.OffsetGrid(), candidates.get()), 0);
  ASSERT_EQ(TPosCellsCollectTipSegs(&start, &end, tool.get(), candidates.get(), tipsegs.get()), 0);
  // Four cells each: one made along start-end, one along a segment five times as long.
  const POINT3_t longFrom{1, 5, 0}, longTo{11, 5, 0};
  TPOSCELLS_t* made = nullptr;
  ASSERT_EQ(TPosCellsCreate(&start, &end, 0.5, &made), 0);
  const CellsPtr fresh(made);
  ASSERT_EQ(TPosCellsCreate(&longFrom, &longTo, 2.5, &made), 0);
  const CellsPtr refilled(made);
  ASSERT_EQ(fresh->count, 4);
  ASSERT_EQ(refilled->count, 4);
  ASSERT_EQ(TPosCellsFill(&start, &end, tipsegs.get(), fresh.get()), 0);
  ASSERT_EQ(TPosCellsFill(&start, &end, tipsegs.get(), refilled.get()), 0);
  for (double f = 0.01; f < 1; f += 0.049) {
    const POINT3_t point = MathAdd(start, MathScale(MathSub(end, start), f));
    TOOLPOS_t expected{}, got{};
    ASSERT_EQ(TPosAtPoint(tool.get(), &point, part.Geom(), nullptr, fresh.get(), &expected), 0);
    ASSERT_EQ(TPosAtPoint(tool.get(), &point, part.Geom(), nullptr, refilled.get(), &got), 0);
    SCOPED_TRACE(testing::Message() << "at " << f);
    ASSERT_NE(expected.flags & TPOS_FOUND, 0);
    EXPECT_EQ(got.element, expected.element);
    EXPECT_TRUE(SameBits(got.tip, expected.tip));
  }
}

// A filled chain keeps each cell's faces, edges and vertices in ranges; the
// drop over it equals, bit for bit, the drop over the same cells holding the
// tip segments in their own order (kinds mixed), with and without
// highlighted elements: faces, edges and vertices each go in cell order.
template <class Flags>
void SetFlag(Flags* flags, int32_t bit, int32_t on) {
  *flags = static_cast<Flags>(on != 0 ? (*flags | bit) : (*flags & ~bit));
}

TEST(TPosCellsTest, FilledCellsDropAsCellsInTipSegmentOrder) {
  // Faces of the dome and the groove's flanks hold the ball, the facets'
  // edges and corners and the groove's floor besides; over the spikes, set
  // in pairs mirrored about the line, the first of two equal tips is kept.
  const double line = 0.25;
  std::vector<Triangle> spikes;
  for (const double x : {-6.5, 6.0}) {
    for (const double side : {-1.0, 1.0}) {
      const double y = line + side;
      spikes.push_back(Triangle{{{x, y, 6}, {x + 0.5, y + 0.2 * side, 3}, {x + 0.5, y - 0.2 * side, 3}}});
    }
  }
  DropPart part({HemisphereTriangles(5, 24, 8), VGrooveTriangles(40, 8, 0.5), spikes});
  MillHolder tool(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
  part.PrepareChains(*tool, 0.01);
  const POINT3_t start{-9, line, 0}, end{9, line, 0};
  const ArrayPtr candidates = MakeArray(sizeof(TPOSCAND_t), 500);
  const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 500);
  ASSERT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &start, &end, part.OffsetGrid(), candidates.get()), 0);
  ASSERT_EQ(TPosCellsCollectTipSegs(&start, &end, tool.get(), candidates.get(), tipsegs.get()), 0);
  const auto* first = static_cast<const TIPSEG_t*>(tipsegs->data);
  // Short cells are read at once, a single long one kind by kind.
  for (const double cellLength : {0.5, 100.0}) {
    TPOSCELLS_t* made = nullptr;
    ASSERT_EQ(TPosCellsCreate(&start, &end, cellLength, &made), 0);
    const CellsPtr filled(made);
    ASSERT_EQ(TPosCellsCreate(&start, &end, cellLength, &made), 0);
    const CellsPtr mixed(made);
    ASSERT_EQ(TPosCellsFill(&start, &end, tipsegs.get(), filled.get()), 0);
    int32_t most = 0;
    for (int32_t c = 0; c < filled->count; ++c) {
      const PTRARRAY_t* cell = filled->cells[c];
      std::vector<void*> items(cell->items, cell->items + cell->count);
      std::sort(items.begin(), items.end(), [first](void* a, void* b) {
        return static_cast<const TIPSEG_t*>(a) - first < static_cast<const TIPSEG_t*>(b) - first;
      });
      for (void* item : items) ASSERT_EQ(PtrArrayAppend(item, mixed->cells[c]), 0);
      most = std::max(most, cell->count);
    }
    EXPECT_EQ(most > 256, cellLength > 1) << most;
    for (int32_t highlights = 0; highlights < 2; ++highlights) {
      for (int32_t m = 0; m < part.MeshCount(); ++m) {
        MESH_t* mesh = part.Mesh(m);
        for (int32_t k = 0; k < mesh->triangleCount; k += 3) SetFlag(&mesh->triangles[k].flags, MESH_HIGHLIGHT, highlights);
        for (int32_t k = 0; k < mesh->edgeCount; k += 7) SetFlag(&mesh->edges[k].flags, MESH_HIGHLIGHT, highlights);
        for (int32_t k = 0; k < mesh->vertexCount; k += 5) {
          SetFlag(&mesh->vertices[k].flags, MESH_VERTEX_HIGHLIGHT, highlights);
        }
      }
      mixed->highlighted = filled->highlighted = highlights;
      int32_t kinds[3] = {};
      for (double f = 0.005; f < 1; f += 0.0043) {
        const POINT3_t point = MathAdd(start, MathScale(MathSub(end, start), f));
        TOOLPOS_t a{}, b{};
        ASSERT_EQ(TPosAtPoint(tool.get(), &point, part.Geom(), nullptr, filled.get(), &a), 0);
        ASSERT_EQ(TPosAtPoint(tool.get(), &point, part.Geom(), nullptr, mixed.get(), &b), 0);
        SCOPED_TRACE(testing::Message() << "cell " << cellLength << " highlights " << highlights << " at " << f);
        ASSERT_EQ(a.flags, b.flags);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.element, b.element);
        EXPECT_TRUE(SameBits(a.tip, b.tip));
        EXPECT_TRUE(SameBits(a.contact, b.contact));
        if (a.kind == TPOS_ON_TRIANGLE) ++kinds[0];
        if (a.kind == TPOS_ON_EDGE) ++kinds[1];
        if (a.kind == TPOS_ON_VERTEX) ++kinds[2];
      }
      for (const int32_t count : kinds) EXPECT_GT(count, 10);
    }
  }
}

// A drop passes over the sides of every face that carries the tool, however
// many do: beside a highlighted border edge (near enough for its drop to
// come within the highlight margin) ten stacked copies of a plane hold the
// tool on a face, as one copy does. Near the border's middle corner the
// neighbouring face's border side, not passed over, would take it.
TEST(TPosCellsTest, EveryFaceCarryingTheToolPassesOverItsSides) {
  MillHolder tool(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
  const POINT3_t start{-3, -3.98, 0}, end{3, -3.98, 0};
  std::vector<POINT3_t> points;
  for (double x = -2.9; x < 3; x += 0.37) {
    if (std::fabs(x) > 0.2) points.push_back(POINT3_t{x, start.y, 0});
  }
  for (const int32_t copies : {1, 10}) {
    DropPart part(std::vector<std::vector<Triangle>>(static_cast<size_t>(copies), PlaneTriangles(2, 4, 0)));
    for (int32_t m = 0; m < part.MeshCount(); ++m) {
      MESH_t* mesh = part.Mesh(m);
      for (int32_t k = 0; k < mesh->edgeCount; ++k) mesh->edges[k].flags |= MESH_HIGHLIGHT;
    }
    part.PrepareChains(*tool, 0.01);
    const std::vector<TOOLPOS_t> drops = part.ChainDrop(*tool, start, end, points);
    for (size_t k = 0; k < points.size(); ++k) {
      SCOPED_TRACE(testing::Message() << copies << " copies at x " << points[k].x);
      EXPECT_EQ(drops[k].kind, TPOS_ON_TRIANGLE);
      EXPECT_NEAR(drops[k].tip.z, 0, 1e-12);
    }
  }
}

// A tip segment is marked highlighted as it is made when its face, edge or
// vertex is, or an end of its edge (either end) is; the chain filled with
// the tip segments is marked when one of them is, and is not without.
TEST(TPosCellsTest, TipSegmentsCarryTheHighlightOfTheirElements) {
  std::mt19937 random(9031);
  DropPart part({RandomTerrain(random, 6, 2, 3)});
  MillHolder tool(MillSpec{MILL_BALL, 4, 2, 20, 60, 0, 20});
  part.PrepareChains(*tool, 0.01);
  MESH_t* mesh = part.Mesh(0);
  const POINT3_t start{-1, 4.5, 0}, end{13, 4.5, 0};
  const ArrayPtr candidates = MakeArray(sizeof(TPOSCAND_t), 500);
  const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 500);
  const CellsPtr cells = MakeCells(14, 2);
  const auto collect = [&] {
    (void)ArrayClear(candidates.get());
    EXPECT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &start, &end, part.OffsetGrid(), candidates.get()), 0);
    EXPECT_EQ(TPosCellsCollectTipSegs(&start, &end, tool.get(), candidates.get(), tipsegs.get()), 0);
    EXPECT_EQ(TPosCellsFill(&start, &end, tipsegs.get(), cells.get()), 0);
    return static_cast<const TIPSEG_t*>(tipsegs->data);
  };
  // A face, an edge with both ends and a vertex of the tip segments.
  const void* face = nullptr;
  const MESHEDGE_t* edge = nullptr;
  const void* vertex = nullptr;
  const TIPSEG_t* plain = collect();
  for (int32_t k = 0; k < tipsegs->count; ++k) {
    const TIPSEG_t& r = plain[k];
    if (r.kind == TPOS_TIPSEG_TRIANGLE && face == nullptr) face = r.element;
    const auto* e = static_cast<const MESHEDGE_t*>(r.element);
    if (r.kind == TPOS_TIPSEG_EDGE && edge == nullptr && e->vertA != nullptr && e->vertB != nullptr) edge = e;
    if (r.kind == TPOS_TIPSEG_VERTEX && vertex == nullptr) vertex = r.element;
  }
  ASSERT_NE(face, nullptr);
  ASSERT_NE(edge, nullptr);
  ASSERT_NE(vertex, nullptr);
  struct LitCase {
    const char* name;
    const void* element;  // the element highlighted, null for none
    int16_t kind;         // its kind of tip segment
    const void* marked;   // a tip segment's element that must be marked
  };
  const std::vector<LitCase> cases = {
      {"nothing", nullptr, 0, nullptr},
      {"face", face, TPOS_TIPSEG_TRIANGLE, face},
      {"edge", edge, TPOS_TIPSEG_EDGE, edge},
      {"vertex", vertex, TPOS_TIPSEG_VERTEX, vertex},
      {"first end", edge->vertA, TPOS_TIPSEG_VERTEX, edge},
      {"second end", edge->vertB, TPOS_TIPSEG_VERTEX, edge},
  };
  for (const LitCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto* lit = const_cast<void*>(c.element);
    if (c.kind == TPOS_TIPSEG_TRIANGLE) static_cast<MESHTRI_t*>(lit)->flags |= MESH_HIGHLIGHT;
    if (c.kind == TPOS_TIPSEG_EDGE) static_cast<MESHEDGE_t*>(lit)->flags |= MESH_HIGHLIGHT;
    if (c.kind == TPOS_TIPSEG_VERTEX) static_cast<MESHVERTEX_t*>(lit)->flags |= MESH_VERTEX_HIGHLIGHT;
    const TIPSEG_t* made = collect();
    int32_t marked = 0;
    for (int32_t k = 0; k < tipsegs->count; ++k) {
      const TIPSEG_t& r = made[k];
      const auto* e = static_cast<const MESHEDGE_t*>(r.element);
      const bool byEnd = r.kind == TPOS_TIPSEG_EDGE && lit != nullptr && (e->vertA == lit || e->vertB == lit);
      EXPECT_EQ(r.highlighted, lit != nullptr && (r.element == lit || byEnd) ? 1 : 0) << "tip segment " << k;
      if (r.element == c.marked && r.highlighted == 1) ++marked;
    }
    EXPECT_EQ(marked > 0, c.marked != nullptr);
    EXPECT_EQ(cells->highlighted, c.element != nullptr ? 1 : 0);
    for (int32_t k = 0; k < mesh->triangleCount; ++k) mesh->triangles[k].flags &= ~uint32_t{MESH_HIGHLIGHT};
    for (int32_t k = 0; k < mesh->edgeCount; ++k) mesh->edges[k].flags &= ~uint32_t{MESH_HIGHLIGHT};
    for (int32_t k = 0; k < mesh->vertexCount; ++k) mesh->vertices[k].flags &= ~uint32_t{MESH_VERTEX_HIGHLIGHT};
  }
}

// Tip segments along raster lines and slanted segments over a terrain are
// the windows CvxIntersectLines finds, bit for bit, whether the items'
// points are read by the plain slicing, by the projector's (along a raster
// line sliced along its axis) or before it (as a raster side's are, sliced
// along its axis); a candidate without a window leaves the zeroed slots
// after the tip segments zero.
TEST(TPosCellsTest, TipSegmentsAreTheCrossingsOfTheItemSides) {
  std::mt19937 random(9031);
  DropPart part({RandomTerrain(random, 6, 2, 3)});
  MillHolder tool(MillSpec{MILL_BALL, 4, 2, 20, 60, 0, 20});
  part.PrepareChains(*tool, 0.01);
  GRID_t* grid = nullptr;
  BOX_t box = part.Geom()->box;
  ASSERT_EQ(GridBuild(GRID_ITEM_OFFSETS, part.Geom(), &box, 2, &grid), 0);
  std::uniform_real_distribution<double> along(-1, 13);
  std::vector<std::pair<POINT3_t, POINT3_t>> segments = {{{5, -1, 0}, {5, 13, 0}}, {{-1, 4.5, 0}, {13, 4.5, 0}}};
  for (int32_t k = 0; k < 6; ++k) {
    const double x = along(random), y = along(random);
    segments.push_back({{x, y, 0}, {x + (k % 2 == 0 ? 0.5 : 0), y + (k % 2 == 0 ? 0 : 0.5), 0}});
    segments.push_back({{along(random), along(random), 0}, {along(random), along(random), 0}});
  }
  int32_t compared = 0, empty = 0;
  // Every segment three times: its items' points read by the plain slicing,
  // by the projector's, then before it.
  for (size_t s = 0; s < 3 * segments.size(); ++s) {
    const auto& [start, end] = segments[s % segments.size()];
    const bool readHere = s / segments.size() == 1;
    const bool readBefore = s / segments.size() == 2;
    const ArrayPtr candidates = MakeArray(sizeof(TPOSCAND_t), 7);
    const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 1);
    // The segment's own candidates and those of a raster line elsewhere,
    // most of which it misses.
    const ArrayPtr elsewhere = MakeArray(sizeof(TPOSCAND_t), 7);
    const POINT3_t line0{1, -1, 0}, line1{1, 13, 0};
    ASSERT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &start, &end, grid, candidates.get()), 0);
    ASSERT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &line0, &line1, grid, elsewhere.get()), 0);
    for (int32_t k = 0; k < elsewhere->count; ++k) {
      ASSERT_EQ(ArrayAppend(static_cast<const TPOSCAND_t*>(elsewhere->data) + k, candidates.get()), 0);
    }
    // Points read before: the triangles' and edges', none for the circles.
    std::vector<TPOSITEMPOINTS_t> points(static_cast<size_t>(candidates->count));
    std::vector<const TPOSITEMPOINTS_t*> read(points.size(), nullptr);
    for (int32_t k = 0; readBefore && k < candidates->count; ++k) {
      const TPOSCAND_t& candidate = static_cast<const TPOSCAND_t*>(candidates->data)[k];
      if (candidate.kind != GRID_ITEM_OFFSET_TRIANGLE && candidate.kind != GRID_ITEM_OFFSET_EDGE) continue;
      ASSERT_EQ(TPosItemPointsRead(candidate.kind, candidate.item, &points[static_cast<size_t>(k)]), 0);
      read[static_cast<size_t>(k)] = &points[static_cast<size_t>(k)];
    }
    if (readBefore || readHere) {
      ASSERT_EQ(TPosCellsCollectTipSegsWithPoints(&start, &end, tool.get(), candidates.get(),
                                                  readBefore ? read.data() : nullptr, tipsegs.get()),
                0);
    } else {
      ASSERT_EQ(TPosCellsCollectTipSegs(&start, &end, tool.get(), candidates.get(), tipsegs.get()), 0);
    }
    const auto* made = static_cast<const TIPSEG_t*>(tipsegs->data);
    int32_t next = 0;
    for (int32_t k = 0; k < candidates->count; ++k) {
      const TPOSCAND_t& candidate = static_cast<const TPOSCAND_t*>(candidates->data)[k];
      if (candidate.kind != GRID_ITEM_OFFSET_TRIANGLE && candidate.kind != GRID_ITEM_OFFSET_EDGE) {
        next += next < tipsegs->count && made[next].source == candidate.item ? 1 : 0;
        continue;
      }
      SlicedWindow expected;
      int32_t moved = 0;
      if (candidate.kind == GRID_ITEM_OFFSET_TRIANGLE) {
        POINT3_t corners[3], offset[3];
        ASSERT_EQ(OffsetGeomTriangleGetPoints(static_cast<const OFFSETTRI_t*>(candidate.item), corners, offset), 0);
        const std::vector<std::pair<POINT3_t, POINT3_t>> sides = {
            {offset[0], offset[1]}, {offset[1], offset[2]}, {offset[2], offset[0]}};
        CrossSides(sides, start, end, 1e-14, corners, &expected, &moved);
        if (moved % 2 == 1) CrossSides(sides, start, end, 1e-13, corners, &expected, &moved);
      } else {
        POINT3_t c[4];
        ASSERT_EQ(OffsetGeomEdgeGetCorners(static_cast<const OFFSETEDGE_t*>(candidate.item), c), 0);
        CrossSides({{c[0], c[1]}, {c[1], c[3]}, {c[3], c[2]}, {c[2], c[0]}}, start, end, TPOS_PARAM_TOL, nullptr,
                   &expected, &moved);
      }
      bool live = false;
      if (candidate.kind == GRID_ITEM_OFFSET_TRIANGLE) {
        const MESHTRI_t* triangle = static_cast<const OFFSETTRI_t*>(candidate.item)->triangle;
        live = triangle != nullptr && MeshIsLive(triangle->flags);
      } else {
        const MESHEDGE_t* edge = static_cast<const OFFSETEDGE_t*>(candidate.item)->edge;
        live = edge != nullptr && MeshIsLive(edge->flags) && (edge->flags & MESH_EDGE_HAS_OFFSET) != 0;
      }
      const bool window = live && expected.enterSide >= 0 && expected.minpar != expected.maxpar;
      if (!window) {
        ++empty;
        ASSERT_FALSE(next < tipsegs->count && made[next].source == candidate.item);
        continue;
      }
      ASSERT_LT(next, tipsegs->count);
      const TIPSEG_t& tipseg = made[next++];
      ASSERT_EQ(tipseg.source, candidate.item);
      EXPECT_EQ(std::memcmp(&tipseg.minpar, &expected.minpar, sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(&tipseg.maxpar, &expected.maxpar, sizeof(double)), 0);
      EXPECT_TRUE(SameBits(tipseg.tip[0].tip, expected.enterTip));
      EXPECT_TRUE(SameBits(tipseg.tip[1].tip, expected.leaveTip));
      EXPECT_TRUE(SameBits(tipseg.tip[0].contact, expected.enterContact));
      EXPECT_TRUE(SameBits(tipseg.tip[1].contact, expected.leaveContact));
      if (candidate.kind == GRID_ITEM_OFFSET_TRIANGLE) {
        const MESHTRI_t* triangle = static_cast<const OFFSETTRI_t*>(candidate.item)->triangle;
        const MESHEDGE_t* const sides[3] = {triangle->e0, triangle->e1, triangle->e2};
        EXPECT_EQ(tipseg.tip[0].element, sides[expected.enterSide]);
        EXPECT_EQ(tipseg.tip[1].element, sides[expected.leaveSide]);
      }
      ++compared;
    }
    EXPECT_EQ(next, tipsegs->count);
    const std::vector<unsigned char> zero(sizeof(TIPSEG_t), 0);
    for (int32_t k = tipsegs->count; k < tipsegs->capacity; ++k) {
      ASSERT_EQ(std::memcmp(&made[k], zero.data(), sizeof(TIPSEG_t)), 0) << "slot " << k;
    }
  }
  EXPECT_GT(compared, 200);
  EXPECT_GT(empty, 0);
  GridFree(&grid);
}

// A chain over a segment shorter than 1e-6 in plan finds nothing, and the
// chain functions take null where the callers may pass it.
TEST(TPosCellsTest, ShortChainsAndNulls) {
  MillHolder tool(MillSpec{MILL_FLAT, 4, 0, 20, 60, 0, 20});
  const POINT3_t start{0, 0, 0}, end{0, 0, 5};
  TPOSCELLS_t* raw = nullptr;
  ASSERT_EQ(TPosCellsCreate(&start, &end, 1, &raw), 0);
  const CellsPtr cells(raw);
  TOOLPOS_t position{};
  int32_t found = 0;
  EXPECT_EQ(TPosDropOverCells(2, tool.get(), &start, cells.get(), &position, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(TPosDropOverCells(2, tool.get(), &start, nullptr, &position, &found), 0);
  EXPECT_EQ(TPosCellsClear(nullptr), 0);
  EXPECT_EQ(TPosCellsFill(&start, &end, nullptr, cells.get()), 0);
  EXPECT_EQ(TPosCellsCollectTipSegs(&start, &end, tool.get(), nullptr, nullptr), 0);
  TPOSCELLS_t* none = nullptr;
  TPosCellsFree(&none);
  TPosCellsFree(nullptr);
  ScopedErrorRecorder errors;
  const ArrayPtr tipsegs = MakeArray(sizeof(TIPSEG_t), 1);
  const ArrayPtr wrong = MakeArray(8, 1);
  EXPECT_EQ(TPosCellsFill(&start, &end, tipsegs.get(), nullptr), -2);
  EXPECT_EQ(TPosCellsFill(&start, &end, wrong.get(), cells.get()), -2);
  EXPECT_EQ(TPosCellsCollectTipSegs(&start, &end, tool.get(), wrong.get(), tipsegs.get()), -2);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2, -2, -2}));
}

TEST(TPosCellsTest, TipSegmentHelpers) {
  TIPSEG_t low{}, high{};
  low.tip[0].tip = {0, 0, 1}, low.tip[1].tip = {4, 0, 3};
  high.tip[0].tip = {0, 0, 5}, high.tip[1].tip = {0, 1, 2};
  const TIPSEG_t* a = &low;
  const TIPSEG_t* b = &high;
  EXPECT_LT(TPosTipSegCompareTop(&a, &b), 0);
  EXPECT_GT(TPosTipSegCompareTop(&b, &a), 0);
  EXPECT_EQ(TPosTipSegCompareTop(&a, &a), 0);
  // Each end moves by 1 in plan along the tip line; the window follows.
  const POINT3_t start{-10, 0, 1}, end{10, 0, 1};
  ASSERT_EQ(TPosTipSegExtend(&low, 1, &start, &end), 0);
  EXPECT_NEAR(low.tip[0].tip.x, -1, 1e-12);
  EXPECT_NEAR(low.tip[0].tip.z, 0.5, 1e-12);
  EXPECT_NEAR(low.tip[1].tip.x, 5, 1e-12);
  EXPECT_NEAR(low.minpar, std::hypot(9, 0.5) / 20, 1e-12);
  EXPECT_NEAR(low.maxpar, std::hypot(15, 2.5) / 20, 1e-12);
}

TEST(TPosCellsTest, DebugDump) {
  const CellsPtr cells = MakeCells(2, 1);
  MESHVERTEX_t vertex{};
  vertex.x = 7;
  TIPSEG_t tipseg{};
  PutVertex(cells.get(), 1, &vertex, &tipseg);
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(TPosCellsDebugDump(cells.get(), stream), 0);
  std::rewind(stream);
  std::string text;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text.push_back(static_cast<char>(c));
  std::fclose(stream);
  EXPECT_EQ(text.rfind("************************* RUN: ", 0), 0u) << text;
  EXPECT_NE(text.find("Cell: 0\nCell: 1\nTipseg: 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("7.000000 0.000000 0.000000\n"), std::string::npos) << text;
}

}  // namespace
