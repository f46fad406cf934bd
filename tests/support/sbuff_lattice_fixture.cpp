/*
 * Sets up an s-buffer with one ring for each column and row line and fills the rings with crossing
 * records. Records come one at a time or from the crossings of a polyline, and both ways end in
 * the same sorted insertion. The rings and the array slots share their index, so a line number
 * must lie within the lattice.
 */
#include "sbuff_lattice_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "alloc.h"
#include "mempool.h"

SBuffLattice::SBuffLattice(int32_t nx, int32_t ny, double cell, double x0, double y0, bool pooled) : pooled_(pooled) {
  sbuff_ = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  sbuff_->nx = nx;
  sbuff_->ny = ny;
  sbuff_->cellX = sbuff_->cellY = cell;
  // The lines bound one cell fewer than their number: 5 lines at spacing 1 span a width of 4.
  sbuff_->box = BOX_t{x0, y0, 0.0, x0 + (nx - 1) * cell, y0 + (ny - 1) * cell, 0.0};
  sbuff_->tolerance = 0.01;
  if (pooled_) sbuff_->pool = MemPoolCreate("lattice", 1 << 16, 1 << 16);
  EXPECT_EQ(PtrArrayCreate(nx, 10, &sbuff_->columnRings), 0);
  EXPECT_EQ(PtrArrayCreate(ny, 10, &sbuff_->rowRings), 0);
  for (PTRARRAY_t* rings : {sbuff_->columnRings, sbuff_->rowRings}) {
    const int32_t count = rings == sbuff_->columnRings ? nx : ny;
    for (int32_t i = 0; i < count; ++i) {
      RING_t* ring = nullptr;
      if (pooled_) {
        EXPECT_EQ(RingCreateInPool(sizeof(TRACEVERTEX_t), sbuff_->pool, &ring), 0);
      } else {
        EXPECT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &ring), 0);
      }
      EXPECT_EQ(PtrArrayAppend(ring, rings), 0);
    }
  }
}

SBuffLattice::~SBuffLattice() {
  for (PTRARRAY_t* rings : {sbuff_->columnRings, sbuff_->rowRings}) {
    // Pooled rings are not freed one by one; their memory belongs to the pool, which is destroyed
    // after the arrays.
    for (int32_t i = 0; i < rings->count && !pooled_; ++i) {
      RING_t* ring = static_cast<RING_t*>(rings->items[i]);
      RingFree(&ring);
    }
    PtrArrayFree(rings);
  }
  MemPoolDestroy(&sbuff_->pool);
  AllocFree(sbuff_);
}

int32_t SBuffLattice::CellOf(double value, double origin, int32_t lines) const {
  const int32_t cell = static_cast<int32_t>(std::floor((value - origin) / sbuff_->cellX));
  // With 5 lines the cells are 0 to 3, so a value on the last line falls in cell 3. The inner max
  // keeps the clamp range valid for a single line.
  return std::clamp(cell, 0, std::max(lines - 2, 0));
}

void SBuffLattice::Insert(RING_t* ring, bool byRow, const TRACEVERTEX_t& record) {
  const auto key = [byRow](const TRACEVERTEX_t* v) { return byRow ? v->tagB : v->tagA; };
  // A new smallest key goes in front; an equal one takes the walk below and lands behind its
  // equals.
  if (RingIsEmpty(ring) || key(TraceNodeVertex(ring->first)) > key(&record)) {
    ASSERT_EQ(RingPrepend(ring, &record), 0);
    return;
  }
  RINGNODE_t* after = ring->first;
  // The ring is circular, so coming back to the first node marks the end. With keys 1, 3, 3, 5 a
  // new 3 goes after the second 3.
  while (BsListNext(after) != ring->first && key(TraceNodeVertex(BsListNext(after))) <= key(&record)) {
    after = BsListNext(after);
  }
  ASSERT_EQ(RingInsertAfter(after, ring, &record), 0);
}

void SBuffLattice::AddOnColumn(int32_t c, double y, double z, int32_t row) {
  TRACEVERTEX_t record{};
  record.x = sbuff_->box.minX + c * sbuff_->cellX;
  record.y = y;
  record.z = z;
  record.tagA = c;
  // An explicit row is stored unchecked, which lets a test give a tag that does not match y.
  record.tagB = row == INT32_MIN ? CellOf(y, sbuff_->box.minY, sbuff_->ny) : row;
  Insert(static_cast<RING_t*>(sbuff_->columnRings->items[c]), true, record);
}

void SBuffLattice::AddOnRow(int32_t r, double x, double z, int32_t column) {
  TRACEVERTEX_t record{};
  record.x = x;
  record.y = sbuff_->box.minY + r * sbuff_->cellY;
  record.z = z;
  record.tagA = column == INT32_MIN ? CellOf(x, sbuff_->box.minX, sbuff_->nx) : column;
  record.tagB = r;
  Insert(static_cast<RING_t*>(sbuff_->rowRings->items[r]), false, record);
}

void SBuffLattice::AddCurveCrossings(const std::vector<POINT3_t>& polyline) {
  const double h = sbuff_->cellX, x0 = sbuff_->box.minX, y0 = sbuff_->box.minY;
  for (size_t k = 0; k + 1 < polyline.size(); ++k) {
    const POINT3_t& a = polyline[k];
    const POINT3_t& b = polyline[k + 1];
    // Lines crossed in the half-open parameter range (0, 1]: a crossing at a
    // shared vertex counts once.
    for (int32_t c = 0; c < sbuff_->nx; ++c) {
      const double x = x0 + c * h;
      // A point on the line counts as not below it: from 0.5 over 1 to 1.5, the line at 1 is
      // crossed by the first segment alone. Passing this test also means the ends differ in x, so
      // the division is defined.
      if ((a.x < x) == (b.x < x)) continue;
      // For a segment from (0.5, 0) to (2.5, 4) and the line x = 1, t is 0.25 and the crossing
      // lies at y = 1.
      const double t = (x - a.x) / (b.x - a.x);
      AddOnColumn(c, a.y + t * (b.y - a.y), a.z + t * (b.z - a.z));
    }
    for (int32_t r = 0; r < sbuff_->ny; ++r) {
      const double y = y0 + r * h;
      if ((a.y < y) == (b.y < y)) continue;
      const double t = (y - a.y) / (b.y - a.y);
      AddOnRow(r, a.x + t * (b.x - a.x), a.z + t * (b.z - a.z));
    }
  }
}

int32_t SBuffLattice::RecordCount() const {
  int32_t count = 0;
  for (PTRARRAY_t* rings : {sbuff_->columnRings, sbuff_->rowRings}) {
    // A curve through a lattice node can count twice, once in the column ring and once in the row
    // ring.
    for (int32_t i = 0; i < rings->count; ++i) count += RingCount(static_cast<RING_t*>(rings->items[i]));
  }
  return count;
}
