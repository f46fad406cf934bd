// The s-buffer: an XY lattice over a box with one ring of crossing records
// per lattice line, recording where a tool positioned along the line changes
// its state. Column line i lies at x = box.minX + i cellX, row line j at
// y = box.minY + j cellY.
//
// The caller allocates the record zero-filled; the s-buffer owns everything
// it points to.
#pragma once

#include <cstdint>

#include "array.h"
#include "box.h"
#include "ring.h"

struct BSSTACK_t;
struct MEMPOOL_t;

struct SBUFF_t {
  BOX_t box;                        // XY extent of the lattice (z: of the crossings once pruned)
  double cellX;                     // cell size in X
  double cellY;                     // cell size in Y (the set-ups store one size in both)
  int32_t nx;                       // column lines
  int32_t ny;                       // row lines
  double tolerance;                 // half the sum of the context's inside and outside tolerances
  BSSTACK_t* workStack;             // 144-byte tool positions of the stepping drop-cutter
  ARRAY_t* candidates;              // candidate records, capacity 500, growth 100
  ARRAY_t* tipSegments;             // tip segment records, capacity 500, growth 100
  ARRAY_t* positions;               // tool positions handed to the add callbacks
  PTRARRAY_t* columnRings;          // RING_t* of column line i, 160-byte crossing records
  PTRARRAY_t* rowRings;             // RING_t* of row line j
  PTRARRAY_t* columnBoundaryRings;  // made only when the set-up is asked for them
  PTRARRAY_t* rowBoundaryRings;
  RINGNODE_t* spareNodes;  // spare list of temporary rings when there is no pool
  MEMPOOL_t* pool;         // holds every ring and record of the lattice
};
