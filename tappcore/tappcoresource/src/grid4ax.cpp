/*
 * Sorts mesh triangles into a flat grid of square cells over the XY plane of a frame, so that the
 * triangles near a point can be looked up through a few cells. The grid is first made or renewed
 * for a box in frame coordinates, then filled with triangles, then asked for the cells around a
 * point. The frame is passed anew at each step, so filling and asking must use the one the box was
 * measured in. Cell ranges are widened on purpose: a cell's list gives candidates, not exact hits.
 */
#include "grid4ax.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "error.h"
#include "mesh.h"
#include "uid.h"
#include "vec3.h"

namespace {

// Triangle list blocks, sized from the owner's triangles per cell.
constexpr int32_t kMinListBlock = 20;
constexpr int32_t kMaxListBlock = 100;
// A box whose extents all stay within this length is a point.
constexpr double kPointExtent = 1e-14;
// Cell-range margin when the chord tolerance cannot be read.
constexpr double kFallbackTau = 1e-6;
// Indices are truncated in double and limited to this before the
// conversion, so that a far or non-finite coordinate cannot overflow it.
constexpr double kIndexLimit = 1e9;

struct GridDeleter {
  void operator()(GRID_t* grid) const { GridFree(&grid); }
};
using GridHolder = std::unique_ptr<GRID_t, GridDeleter>;

double ChordTau() {
  double tau = 0.0;
  if (MathGetTolerance(TOL_CHORD, &tau) < 0) tau = kFallbackTau;
  return tau;
}

// int() of the index formulas: truncation toward zero; NaN counts as far
// below the grid, so that no cell range is made from it.
int32_t TruncIndex(double value) {
  // The negated comparison is what catches NaN, since every ordered comparison with NaN is false;
  // value <= -kIndexLimit would let it through to the cast.
  if (!(value > -kIndexLimit)) return static_cast<int32_t>(-kIndexLimit);
  return static_cast<int32_t>(std::trunc(std::min(value, kIndexLimit)));
}

// Triangles per cell, held between the two limits: 5000 triangles on 10 x 10 cells give blocks of
// 50, while 300 give 3, raised to 20.
int32_t ListBlockFor(const DPTRARRAY_t* owner, const GRID_t* grid) {
  if (owner == nullptr) return kMaxListBlock;
  const int64_t cells = std::max<int64_t>(1, int64_t{grid->nx} * grid->ny);
  return static_cast<int32_t>(std::clamp<int64_t>(owner->count / cells, kMinListBlock, kMaxListBlock));
}

bool IsPointBox(const BOX_t& box) {
  return !(box.maxX - box.minX > kPointExtent) && !(box.maxY - box.minY > kPointExtent) &&
         !(box.maxZ - box.minZ > kPointExtent);
}

// Cells of equal iu are adjacent: with ny = 5, cell (2, 3) is at index 13. No range check, so
// callers clamp first.
GRIDCELL_t* CellAt(const GRID_t* grid, int32_t iu, int32_t iv) { return &grid->cells[int64_t{iu} * grid->ny + iv]; }

}  // namespace

// A null box counts as success and leaves *grid as it was, so a return of 0 alone does not prove
// that a grid exists.
int32_t Grid4axCreate(DPTRARRAY_t* owner, const BOX_t* box, double cell, GRID_t** grid) {
  if (box == nullptr) return 0;
  if (grid == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The plain grid has this module's sizing: at most 100 cells an axis, one
  // cell of margin, a cell more where the width exceeds a whole number.
  GRID_t* plain = nullptr;
  ERR_PASS(GridCreatePlain(box, cell, &plain));
  // Owns the grid until the release below, so an early exit while the lists are being made frees
  // it and never hands out a half-built one.
  GridHolder made(plain);
  made->zMin = box->minZ;
  made->zMax = box->maxZ;
  const int32_t blockSize = ListBlockFor(owner, made.get());
  const int64_t cellCount = int64_t{made->nx} * made->ny;
  for (int64_t c = 0; c < cellCount; ++c) ERR_PASS(DArrayPtrCreate(blockSize, &made->cells[c].triangles));
  made->kinds = GRID_ITEM_TRIANGLE;
  made->geom = reinterpret_cast<GEOM_t*>(owner);  // an address to compare, never read as a geometry
  made->stamp = static_cast<uint32_t>(UidGetNext());
  *grid = made.release();
  return 0;
}

int32_t Grid4axUpdate(DPTRARRAY_t* owner, const BOX_t* box, double cell, GRID_t** grid) {
  if (box == nullptr) return 0;
  if (grid == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GRID_t* old = *grid;
  // Reuse needs the same owner, a point box and a requested cell no larger than the present one: a
  // grid of cell 2 is kept for 1.5 but rebuilt for 3. A kept grid loses its triangles but retains
  // its cell size.
  const bool keep =
      old != nullptr && old->geom == reinterpret_cast<GEOM_t*>(owner) && !(cell > old->cell) && IsPointBox(*box);
  if (keep) {
    ERR_PASS(GridClear(GRID_ITEM_TRIANGLE, old));
    return 0;
  }
  GridFree(grid);
  ERR_PASS(Grid4axCreate(owner, box, cell, grid));
  return 0;
}

int32_t Grid4axUpdateForSegment(const FRAME_t* frame, DPTRARRAY_t* owner, const POINT3_t* start, const POINT3_t* end,
                                double cell, GRID_t** grid) {
  if (frame == nullptr || start == nullptr || end == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t a = Vec3WorldPointToFrame(*frame, *start), b = Vec3WorldPointToFrame(*frame, *end);
  // Zero z extents leave the reuse test to x and y alone, so a segment of no length, or one along
  // the frame's z axis, counts as a point.
  const BOX_t box{std::fmin(a.x, b.x), std::fmin(a.y, b.y), 0.0, std::fmax(a.x, b.x), std::fmax(a.y, b.y), 0.0};
  ERR_PASS(Grid4axUpdate(owner, &box, cell, grid));
  return 0;
}

// Enters the triangle in each cell met by its bounding rectangle in the frame, plus a margin. One
// triangle thus sits in several lists, and a reader of several cells must expect to meet it again.
int32_t Grid4axAddTriangle(const FRAME_t* frame, GRID_t* grid, MESHTRI_t* triangle) {
  if (grid == nullptr || triangle == nullptr || (triangle->flags & MESH_REMOVED) != 0) return 0;
  if (frame == nullptr || grid->cells == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MESHVERTEX_t* corners[3];
  if (MeshTriangleGetVertices(triangle, corners) < 0) return 0;  // broken topology: the triangle is skipped
  // Inverted start values: fmin and fmax pass over NaN, so if no corner gives a usable coordinate
  // the range stays inverted and no cell is filled.
  double uMin = HUGE_VAL, uMax = -HUGE_VAL, vMin = HUGE_VAL, vMax = -HUGE_VAL;
  for (const MESHVERTEX_t* corner : corners) {
    const POINT3_t local = Vec3WorldPointToFrame(*frame, POINT3_t{corner->x, corner->y, corner->z});
    uMin = std::fmin(uMin, local.x), uMax = std::fmax(uMax, local.x);
    vMin = std::fmin(vMin, local.y), vMax = std::fmax(vMax, local.y);
  }
  const double c = grid->cell, tau = ChordTau();
  // With xMin 0, cell 2 and u from 3 to 5, the quotients 1.5 and 2.5 truncate to 1 and 2, and the
  // margin makes columns 0 to 3. Only the inner side is clamped, so a triangle far off the grid
  // gets first > last and is entered nowhere.
  const int32_t iu0 = std::max(TruncIndex((uMin - grid->xMin) / c - tau) - 1, 0);
  const int32_t iu1 = std::min(TruncIndex((uMax - grid->xMin) / c + tau) + 1, grid->nx - 1);
  const int32_t iv0 = std::max(TruncIndex((vMin - grid->yMin) / c - tau) - 1, 0);
  const int32_t iv1 = std::min(TruncIndex((vMax - grid->yMin) / c + tau) + 1, grid->ny - 1);
  for (int32_t iu = iu0; iu <= iu1; ++iu) {
    for (int32_t iv = iv0; iv <= iv1; ++iv) {
      DPTRARRAY_t* list = CellAt(grid, iu, iv)->triangles;
      if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
      ERR_PASS(DArrayPtrAppend(triangle, list));
    }
  }
  return 0;
}

int32_t Grid4axAddTriangles(const FRAME_t* frame, DPTRARRAY_t* triangles, GRID_t* grid) {
  if (grid == nullptr || triangles == nullptr) return 0;
  void* const* slot = nullptr;
  for (int32_t k = 0; k < triangles->count; ++k) {
    // The previous slot is handed back in to continue the walk, so k must rise by one each time,
    // also past skipped entries.
    slot = DArrayPtrGetNext(triangles, k, slot);
    if (slot == nullptr) break;
    auto* triangle = static_cast<MESHTRI_t*>(*slot);
    if (triangle == nullptr || (triangle->flags & MESH_REMOVED) != 0) continue;
    ERR_PASS(Grid4axAddTriangle(frame, grid, triangle));
  }
  return 0;
}

// Appends the addresses of the cells in a square around the point; what the ring already holds
// stays there. The cells still belong to the grid.
int32_t Grid4axCellsNear(const POINT3_t* point, double radius, const FRAME_t* frame, GRID_t* grid, RING_t* cells) {
  if (point == nullptr || frame == nullptr || cells == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (cells->elementSize != static_cast<int32_t>(sizeof(GRIDCELL_t*))) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (grid == nullptr || grid->cells == nullptr) return 0;
  const POINT3_t local = Vec3WorldPointToFrame(*frame, *point);
  const double c = grid->cell, r = radius, tau = ChordTau();
  // Radius and tau are lengths here, added before the division. At local x 7 with xMin 0, cell 2
  // and radius 0.5, the quotients of about 3.25 and 3.75 give columns 2 to 4.
  int32_t iu0 = std::max(TruncIndex((local.x - r - tau - grid->xMin) / c) - 1, 0);
  // Both ends are clamped to both sides, unlike when adding, so a point off the grid still yields
  // the nearest border cells.
  if (iu0 >= grid->nx) iu0 = grid->nx - 1;
  const int32_t iu1 = std::min(std::max(TruncIndex((local.x + r + tau - grid->xMin) / c) + 1, 0), grid->nx - 1);
  const int32_t iv0 = std::min(std::max(TruncIndex((local.y - r - tau - grid->yMin) / c) - 1, 0), grid->ny - 1);
  const int32_t iv1 = std::min(std::max(TruncIndex((local.y + r + tau - grid->yMin) / c) + 1, 0), grid->ny - 1);
  for (int32_t iu = iu0; iu <= iu1; ++iu) {
    for (int32_t iv = iv0; iv <= iv1; ++iv) {
      GRIDCELL_t* cell = nullptr;
      ERR_PASS(GridReadCell(grid, int64_t{iu} * grid->ny + iv, &cell));
      ERR_PASS(RingAppend(cells, &cell));
    }
  }
  return 0;
}
