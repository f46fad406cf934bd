// Test helper for the s-buffer tracers: a lattice of empty rings (heap or
// pooled) on which a test lays crossing records by hand, kept sorted as the
// projection keeps them (a column ring by tag B, a row ring by tag A).
#pragma once

#include <cstdint>
#include <vector>

#include "mathutil.h"
#include "sbuff.h"
#include "trace.h"

class SBuffLattice {
 public:
  // nx column lines and ny row lines at spacing cell from (x0, y0).
  SBuffLattice(int32_t nx, int32_t ny, double cell = 1.0, double x0 = 0.0, double y0 = 0.0, bool pooled = false);
  ~SBuffLattice();
  SBuffLattice(const SBuffLattice&) = delete;
  SBuffLattice& operator=(const SBuffLattice&) = delete;

  SBUFF_t* get() const { return sbuff_; }
  PTRARRAY_t* Columns() const { return sbuff_->columnRings; }
  PTRARRAY_t* Rows() const { return sbuff_->rowRings; }

  // A record on column line c at (x of c, y, z) with tag A c and tag B row
  // (by default the cell row holding y, clamped to the cells).
  void AddOnColumn(int32_t c, double y, double z, int32_t row = INT32_MIN);
  // A record on row line r at (x, y of r, z) with tag A column (by default
  // the cell column holding x) and tag B r.
  void AddOnRow(int32_t r, double x, double z, int32_t column = INT32_MIN);
  // The records of every closed or open curve given as a dense polyline:
  // each segment's crossings with the lattice lines, heights along it.
  void AddCurveCrossings(const std::vector<POINT3_t>& polyline);
  // Records left in all rings.
  int32_t RecordCount() const;

 private:
  void Insert(RING_t* ring, bool byRow, const TRACEVERTEX_t& record);
  int32_t CellOf(double value, double origin, int32_t lines) const;

  SBUFF_t* sbuff_ = nullptr;
  bool pooled_ = false;
};
