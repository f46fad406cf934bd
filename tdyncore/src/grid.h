// Spatial bucket grids: square XY cells over the items of a part geometry,
// each cell with one pointer list per item kind. A grid owns its lists, never
// the items: free or rebuild it before the meshes or offset lists it points
// into go. A grid of one column of n cells without box or kinds serves as a
// hash table of points (GridCreateHashBuckets, GridHashPoint).
//
// Cell (i, j) spans X from xMin + i cell and Y from yMin + j cell; an item
// enters a cell when the cell's centre lies within the cell radius
// R = sqrt(2.1) cell / 2 + 1e-6 of it in XY. Queries mark the items they hand
// out (MESH_VISITED, or OFFSET_MARKED of the offset records) and clear the
// marks before they return: one walk per mesh at a time.
//
// Also here: the layered grid (one grid per Z slab), the part's collision
// holder, the offset-record corners, the grid weld of coincident mesh
// vertices and the merging of coincident points through buckets.
#pragma once

#include <cstdint>

#include "array.h"
#include "box.h"
#include "darray.h"
#include "mathutil.h"
#include "meshoffsets.h"
#include "owned.h"
#include "ring.h"

struct GEOM_t;
struct MESH_t;
struct MESHVERTEX_t;
struct MESHEDGE_t;
struct MESHTRI_t;
struct OFFSETTRI_t;
struct OFFSETEDGE_t;
struct OFFSETCIRCLE_t;
struct OFFSETEDGEFRAME_t;
struct RAPIDMODEL_t;
struct GRID_t;

// Item kinds; a grid, a build request and a query name any union of them.
enum GridItemKind : int32_t {
  GRID_ITEM_VERTEX = 0x1,              // MESHVERTEX_t, cell list vertices
  GRID_ITEM_EDGE = 0x10,               // MESHEDGE_t, edges
  GRID_ITEM_TRIANGLE = 0x100,          // MESHTRI_t, triangles
  GRID_ITEM_OFFSET_TRIANGLE = 0x1000,  // OFFSETTRI_t, offsetTriangles
  GRID_ITEM_OFFSET_EDGE = 0x10000,     // OFFSETEDGE_t, offsetEdges
  GRID_ITEM_OFFSET_CIRCLE = 0x100000,  // OFFSETCIRCLE_t, offsetCircles
};
// The three offset kinds together, as the projection layer asks for them.
inline constexpr int32_t GRID_ITEM_OFFSETS = 0x111000;

// One cell: a list per item kind, each null until created.
struct GRIDCELL_t {
  DPTRARRAY_t* vertices;
  DPTRARRAY_t* edges;
  DPTRARRAY_t* triangles;
  DPTRARRAY_t* offsetTriangles;
  DPTRARRAY_t* offsetEdges;
  DPTRARRAY_t* offsetCircles;
};

// The filling of a grid whose cells are listed on their first read rather
// than all at its build: fill writes the lists of cell index (i * ny + j)
// as the full insertion would have (the same items in the same order).
// Owned by the grid (GridSetFiller): release frees the object with it.
struct GRIDFILLER_t {
  int32_t (*fill)(void* object, GRID_t* grid, int64_t index);
  void (*release)(void* object);  // may be null
  void* object;
  uint8_t* filled;  // a flag per cell: its lists are complete
};

struct GRID_t {
  uint32_t stamp;                 // UidGetNext at creation and at every clear
  int32_t kinds;                  // GridItemKind bits whose lists the cells have
  GEOM_t* geom;                   // geometry built for, not owned; null without one
  double cell;                    // edge length of the square cells
  double xMin, xMax, yMin, yMax;  // the requested box grown by one cell
  double zMin, zMax;              // Z range of the items accepted
  int32_t nx, ny;                 // cells along X and along Y
  GRIDCELL_t* cells;              // cell (i, j) at index i * ny + j
  BOX_t box;                      // the box asked for: GridBuild reuses the grid only for it
  GRIDFILLER_t* filler;           // null: every cell is filled; else owned
};

// Every reader of a grid's cells takes them through GridReadCell: the cell
// of index i * ny + j, filled first when the grid fills its cells on demand
// (a filling changes nothing a reader could have seen, hence the const
// grid). 0; the filler's errors (the cell then stays unfilled).
[[nodiscard]] int32_t GridFillCell(const GRID_t* grid, int64_t index);
[[nodiscard]] inline int32_t GridReadCell(const GRID_t* grid, int64_t index, GRIDCELL_t** cell) {
  if (grid->filler != nullptr && grid->filler->filled[index] == 0) {
    if (const int32_t code = GridFillCell(grid, index); code < 0) return code;
  }
  *cell = &grid->cells[index];
  return 0;
}
// Fills every cell not filled yet, for readers that take the whole grid. 0
// (also for a grid filled at its build); the filler's errors.
[[nodiscard]] int32_t GridFillAllCells(const GRID_t* grid);
// Makes the grid, whose cells hold nothing yet, fill them on demand through
// fill and object; release (when given) frees the object with the filler,
// also when this fails. 0; -2 null grid or fill, a grid without cells or
// with a filler; -7.
[[nodiscard]] int32_t GridSetFiller(GRID_t* grid, int32_t (*fill)(void* object, GRID_t* grid, int64_t index),
                                    void (*release)(void* object), void* object);

// A layered grid: one GRID_t per Z slab of slabHeight over the box's Z range.
struct ZGRID_t {
  uint32_t stamp;
  int32_t kinds;
  GEOM_t* geom;  // not owned
  double cell;
  double slabHeight;
  double xMin, xMax, yMin, yMax;
  double zMin, zMax;  // the box's Z range
  int32_t nx, ny;
  GRID_t** slabs;  // slabCount grids, owned
  int32_t slabCount;
  BOX_t box;  // the box asked for: ZGridBuild reuses the grid only for it
};

// A part's collision model and the triangles its last query found.
struct MESHCOLLIDER_t {
  RAPIDMODEL_t* model;  // over every live triangle of a geometry; owned
  DPTRARRAY_t* hits;    // MESHTRI_t pointers, block size 100, filled by the caller; owned
};

// What GridCollectAlongSegment appends; the two doubles are the caller's.
struct GRIDHIT_t {
  double value0;  // written 0
  int32_t kind;   // one GridItemKind
  void* item;     // the item record
  double value1;  // written 0
};

// Builds or refreshes *grid over the box and inserts the geometry's items of
// the kinds. The grid is reused (emptied and refilled) only for the same
// geometry, kinds and box, a cell not larger than its own and a geometry not
// changed since; otherwise it is freed and made anew. Null box: 0, nothing
// done. 0; -2 null holder; errors of GridCreate (holder null) and of the
// insertion.
[[nodiscard]] int32_t GridBuild(int32_t kinds, GEOM_t* geom, const BOX_t* box, double cell, GRID_t** grid);
// An empty grid over the box with lists for the kinds. The cell is raised so
// that an axis has at most 500 cells and (dx + dy) / cell stays within 750;
// the box grows by one cell on every side. Z range: zRange[0..1] when given,
// else the geometry's box, else the box's grown by two cells. Null box: 0,
// nothing. 0; -2 null out, an empty or non-finite box, or no positive cell;
// -7 (nothing made).
[[nodiscard]] int32_t GridCreate(int32_t kinds, GEOM_t* geom, const BOX_t* box, double cell, const double* zRange,
                                 GRID_t** out);
// GridCreate over the XY box of the two points (Z 0..0) with the geometry's
// Z range (the box's rule without a geometry).
[[nodiscard]] int32_t GridCreateOverPoints(int32_t kinds, GEOM_t* geom, const POINT3_t* p0, const POINT3_t* p1,
                                           double cell, GRID_t** out);
// GridBuild over the XY box of the two points with Z 0..0.
[[nodiscard]] int32_t GridBuildOverPoints(int32_t kinds, GEOM_t* geom, const POINT3_t* p0, const POINT3_t* p1,
                                          double cell, GRID_t** grid);
// A grid of at most 100 cells an axis, without lists, kinds or geometry.
// Null box: 0. 0; -2 as GridCreate; -7.
[[nodiscard]] int32_t GridCreatePlain(const BOX_t* box, double cell, GRID_t** out);

// Inserts every item of the kinds, vertices first, then edges, triangles and
// the three offset kinds (meshes without offset lists are passed over); the
// first error stops it. The kinds join the grid's when they share no bit with
// them. Null grid: 0.
[[nodiscard]] int32_t GridInsertItems(int32_t kinds, GEOM_t* geom, GRID_t* grid);
// Empties the lists of the kinds, creating missing ones with a block size
// from the triangle density; new stamp. 0; -2 null grid; -7.
[[nodiscard]] int32_t GridResetCells(int32_t kinds, GEOM_t* geom, GRID_t* grid);
// Empties the existing lists of the kinds; new stamp. A grid filled on
// demand drops its filler: every cell then counts as filled. Null grid: 0.
[[nodiscard]] int32_t GridClear(int32_t kinds, GRID_t* grid);

// Single items. A vertex (not removed, z within the grid's range) goes into
// the one cell of its position (its list made with block size 10 when
// missing); a live edge with MESH_EDGE_HAS_OFFSET, a live triangle and the
// offset records go into every cell near them. -2 for a null grid or item or
// a list of a kind the grid lacks; errors of the appends and of
// MeshTriangleGetVertices. A null grid or record, or a removed triangle,
// gives 0 for an offset triangle.
[[nodiscard]] int32_t GridInsertVertex(GRID_t* grid, MESHVERTEX_t* vertex);
[[nodiscard]] int32_t GridAddVertex(MESHVERTEX_t* vertex, GRID_t* grid);
[[nodiscard]] int32_t GridInsertEdge(GRID_t* grid, MESHEDGE_t* edge);
[[nodiscard]] int32_t GridInsertTriangle(GRID_t* grid, MESHTRI_t* triangle);
[[nodiscard]] int32_t GridInsertOffsetTriangle(GRID_t* grid, OFFSETTRI_t* record);
[[nodiscard]] int32_t GridInsertOffsetEdge(GRID_t* grid, OFFSETEDGE_t* record);
[[nodiscard]] int32_t GridInsertOffsetCircle(GRID_t* grid, OFFSETCIRCLE_t* record);
// Every live triangle of the list. -2 for a null grid or list or a grid
// without GRID_ITEM_TRIANGLE.
[[nodiscard]] int32_t GridInsertTriangleList(DPTRARRAY_t* triangles, GRID_t* grid);
// Per kind, over every mesh of the geometry. 0 when either is null.
[[nodiscard]] int32_t GridInsertVertices(GEOM_t* geom, GRID_t* grid);
[[nodiscard]] int32_t GridInsertEdges(GEOM_t* geom, GRID_t* grid);
[[nodiscard]] int32_t GridInsertTriangles(GEOM_t* geom, GRID_t* grid);
[[nodiscard]] int32_t GridInsertOffsetTriangles(GEOM_t* geom, GRID_t* grid);
[[nodiscard]] int32_t GridInsertOffsetEdges(GEOM_t* geom, GRID_t* grid);
[[nodiscard]] int32_t GridInsertOffsetCircles(GEOM_t* geom, GRID_t* grid);

// Cells under the XY box: i0 = trunc((xmin - xMin) / cell) and so on, each
// clamped into the grid. 0; -2 null argument.
[[nodiscard]] int32_t GridGetCellRange(const GRID_t* grid, double xmin, double xmax, double ymin, double ymax,
                                       int32_t* i0, int32_t* i1, int32_t* j0, int32_t* j1);
// The cell of a point: trunc((x - xMin) / cell - 1e-6) and likewise in Y,
// clamped into the grid (a point on a border goes to the lower cell).
void GridGetCellOfPoint(const GRID_t* grid, const POINT3_t* point, int32_t* i, int32_t* j);

// Appends to hits (an ARRAY_t of GRIDHIT_t) the items of the kinds in the
// cells whose centres lie within R of the XY segment, cells i outer, j inner,
// lists in kind order, each item once: vertices with MESH_VERTEX_HAS_OFFSET,
// live edges with MESH_EDGE_HAS_OFFSET, live triangles, offset triangles and
// edges whose corners do not all lie strictly on one side of the segment's
// line, offset circles within radius + 1e-6 of the segment. The marks are
// cleared on every way out. 0; -2 null argument or hits of another element
// size; errors of the appends and of MeshTriangleGetVertices.
[[nodiscard]] int32_t GridCollectAlongSegment(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1, GRID_t* grid,
                                              ARRAY_t* hits);
// The cells and distinct items of the last segment query asked through it.
struct GRIDSEGCACHE_t;
// 0; -2 null holder; -7.
[[nodiscard]] int32_t GridSegCacheCreate(GRIDSEGCACHE_t** cache);
// Frees the cache; *cache becomes null. Null accepted.
void GridSegCacheFree(GRIDSEGCACHE_t** cache);
// GridCollectAlongSegment for offset kinds, the same hits in the same order:
// a query over the same cells of the same grid as the cache's last (stamp and
// list sizes unchanged) tests the distinct items kept instead of walking the
// cells' lists again, passes over those whose shapes lie clear of its line
// by a margin far above rounding, and tests the others' corners as read with
// the shapes. The shapes are read when the cells are first met and kept with
// them: items whose shapes change must be rebuilt into the grid (a new stamp)
// before the next query through the cache. Other kinds, or a null cache:
// GridCollectAlongSegment.
// 0; -2 null argument or hits of another element size; -7; errors of the
// appends and of the corners.
[[nodiscard]] int32_t GridCollectAlongSegmentCached(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1,
                                                    GRID_t* grid, GRIDSEGCACHE_t* cache, ARRAY_t* hits);
// GridCollectAlongSegmentCached that may also pass over items whose shapes
// lie wholly more than `before` (a length) ahead of p0 or more than `after`
// past p1 along the segment, by the same margin: the hits are an in-order
// subset holding every item whose shape reaches into that stretch. Items are
// passed over only when the stretch is shorter than a cell; negative or
// not-a-number spans keep every item. Returns as the cached query.
[[nodiscard]] int32_t GridCollectAlongSegmentCachedWithin(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1,
                                                          double before, double after, GRID_t* grid,
                                                          GRIDSEGCACHE_t* cache, ARRAY_t* hits);
// The hits of the segment query p0-p1 through the cache (as
// GridCollectAlongSegmentCached) whose bounds, and the shapes an offset
// triangle's or edge's corners span, come within reach of one of the points
// (one or two, on the segment), taken from the cells about the points
// alone: among them every item whose shape comes that near, in another
// order than the segment query's. For drops at those points only,
// which read no item farther off; reach must stay far below the cell. The
// cache keeps each cell's items and shapes while the grid's stamp and the
// cell's list sizes stay. 0; -2 null argument (the cache included), other
// kinds, a count other than 1 or 2, a negative reach, hits of another
// element size, a grid without cells; -7; errors of the appends and of the
// corners.
[[nodiscard]] int32_t GridCollectNearPointsCached(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1,
                                                  const POINT3_t* points, int32_t pointCount, double reach,
                                                  GRID_t* grid, GRIDSEGCACHE_t* cache, ARRAY_t* hits);
// The corners the cache kept for the hits its last query appended
// (GridCollectAlongSegmentCachedWithin, GridCollectNearPointsCached), one
// entry a hit in their order: an offset edge's four as
// OffsetGeomEdgeGetCorners gives them, null for other kinds and where none
// were kept. *count: how many hits that query appended (0 after a failed
// query, one of other kinds and for a null cache, which gives null). Valid
// until the next query through the cache. A caller slicing the hits along
// the query's segment reads no edge's corners again (path3axisvalley_bench).
const POINT3_t* const* GridSegCacheHitCorners(const GRIDSEGCACHE_t* cache, int32_t* count);
// Clears the mark of every item the array refers to. 0 (null ignored).
int32_t MeshGridItemsClearVisited(const ARRAY_t* hits);
// The items of a grid's cells with the XY boxes of what a segment query
// tests of them, read as queries first reach the cells: queries along lines
// parallel to an axis then pass over the items whose box lies clear of the
// line without reading them. Valid while the grid's lists stay as they were.
struct GRIDBOXMEMO_t;
// A memo over the grid, no cell read yet. 0; -2 null argument or a grid
// without cells; -7.
[[nodiscard]] int32_t GridBoxMemoCreate(GRID_t* grid, GRIDBOXMEMO_t** memo);
void GridBoxMemoFree(GRIDBOXMEMO_t** memo);
// GridCollectAlongSegment over the memo's grid, with the same hits in the
// same order. 0; -2 as there; -7; errors of the appends.
[[nodiscard]] int32_t GridCollectAlongSegmentByMemo(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1,
                                                    GRIDBOXMEMO_t* memo, ARRAY_t* hits);
// GridCollectAlongSegmentByMemo keeping, on a segment parallel to an axis,
// only the items whose box along it meets one of the windows (windowCount
// pairs low, high of that coordinate; an unboxed item meets every one), in
// the same order; along no axis every hit. For a caller that drops the tool
// only over stretches of a long segment. 0; -2 as there, a negative count,
// null windows with a count; -7; errors of the appends.
[[nodiscard]] int32_t GridCollectAlongSegmentByMemoWithin(int32_t kinds, const POINT3_t* p0, const POINT3_t* p1,
                                                          const double* windows, int32_t windowCount,
                                                          GRIDBOXMEMO_t* memo, ARRAY_t* hits);
// An offset edge's record and its plan frame, kept by a memo.
struct GRIDEDGEHITFRAME_t {
  const OFFSETEDGE_t* record;
  const OFFSETEDGEFRAME_t* frame;
};
// The plan frames of the offset edges among the hits the memo's last query
// appended, in the hits' order (*count of them; none after a failed query
// and for a null memo, which gives null): an edge's first end and unit XY
// direction as OffsetGeomEdgeGetCorners works them out. Edges without a
// frame kept are left out. Valid until the next query through the memo. A
// caller slicing the hits makes the edges' corners without measuring the
// edges again (OffsetEdgeFrameCorners: tahslice_bench).
const GRIDEDGEHITFRAME_t* GridBoxMemoHitFrames(const GRIDBOXMEMO_t* memo, int32_t* count);
// Appends the addresses of the cells within R + margin of the XY segment (the
// segment query's cells and order), or of the infinite XY line through point
// along direction (every cell, i outer), to a ring of GRIDCELL_t pointers.
// 0; -2 null argument or a ring of another element size; errors of RingAppend.
[[nodiscard]] int32_t GridCollectCellsAlongSegment(const POINT3_t* p0, const POINT3_t* p1, double margin, GRID_t* grid,
                                                   RING_t* cells);
[[nodiscard]] int32_t GridCollectCellsAlongLine(const POINT3_t* point, const POINT3_t* direction, double margin,
                                                GRID_t* grid, RING_t* cells);
// Four lines to the diagnostic log: the cell counts, the largest and the
// smallest non-zero numbers of offset items in a cell and the memory of the
// cells. Nothing for a null grid.
void GridPrintStatistics(const GRID_t* grid);

// Builds or refreshes a layered grid: the cell is raised so that an axis has
// at most 100 cells and the slab height so that there are at most 26 slabs;
// reused (emptied and refilled) only for the same geometry, kinds and box, a
// cell and slab height not above its own and a geometry not changed since.
// Null box: 0. 0; -2 null holder, a degenerate box, no positive cell or slab
// height; -7; errors of the insertion.
[[nodiscard]] int32_t ZGridBuild(int32_t kinds, GEOM_t* geom, const BOX_t* box, double cell, double slabHeight,
                                 ZGRID_t** grid);
// Frees the slabs, the slab array and the record; *grid becomes null. Null accepted.
void ZGridFree(ZGRID_t** grid);

// Frees an existing collider and builds one over the geometry's live
// triangles. 0; -2 null argument; -7; RAPID_NO_TRIANGLES (5) without a live
// triangle; on failure *collider is null.
[[nodiscard]] int32_t GridColliderRebuild(GEOM_t* geom, MESHCOLLIDER_t** collider);
// Frees model, hit list and record; *collider becomes null. Null accepted.
void GridColliderFree(MESHCOLLIDER_t** collider);

// An offset edge's plan frame: its vertA and the unit XY direction u from
// there to its vertB.
struct OFFSETEDGEFRAME_t {
  POINT3_t origin;
  double alongX, alongY;
};
// The corners of the record's rectangle in the frame, by the sums of
// OffsetGeomEdgeGetCorners: its corners for its edge's frame.
inline void OffsetEdgeFrameCorners(const OFFSETEDGEFRAME_t& frame, const OFFSETEDGE_t& record, POINT3_t corners[4]) {
  const POINT3_t u{frame.alongX, frame.alongY, 0.0};
  const POINT3_t w{-u.y, u.x, 0.0};
  const auto at = [&](float along, float side) {
    return MathAdd(frame.origin,
                   MathAdd(MathScale(u, static_cast<double>(along)), MathScale(w, static_cast<double>(side))));
  };
  corners[0] = at(record.umin, record.vmin);
  corners[1] = at(record.umin, record.vmax);
  corners[2] = at(record.umax, record.vmin);
  corners[3] = at(record.umax, record.vmax);
}
// Corners of the offset edge's rectangle at the z of its vertA: with u the
// unit XY direction from vertA to vertB and w = u turned left,
// P0 = A + umin u + vmin w, P1 = A + umin u + vmax w, P2 = A + umax u + vmin w,
// P3 = A + umax u + vmax w (P0, P1, P3, P2 run round it). 0; -2 null record
// or out; -9 null edge or end.
[[nodiscard]] int32_t OffsetGeomEdgeGetCorners(const OFFSETEDGE_t* record, POINT3_t corners[4]);
// The triangle's corners in winding order and the same moved by the offset.
// 0; -2 null record or out; errors of MeshTriangleGetVertices (nothing written).
[[nodiscard]] int32_t OffsetGeomTriangleGetPoints(const OFFSETTRI_t* record, POINT3_t corners[3], POINT3_t moved[3]);
// Logs the memory of every mesh's offset lists. Nothing for a null geometry.
void OffsetGeomPrintStatistics(const GEOM_t* geom);

// Hash buckets: a grid of 1 x n cells without lists, box, kinds or geometry,
// with a fresh stamp; bucket k is the vertices list of cell k, made by the
// user on first use. 0; -2 for n below 1 or a null out; -7 (nothing made).
[[nodiscard]] int32_t GridCreateHashBuckets(int32_t n, GRID_t** out);

// Bucket of a point among n: each coordinate narrowed to a float (a float
// within 1e-14 of zero counts as +0) and, with X, Y, Z their bit patterns,
// (X / 13 + Y / 11 + Z / 7) mod 2^32, then mod n. 0 for n below 1.
int32_t GridHashPoint(int32_t n, const POINT3_t* point);

// Frees every cell's lists, the cells and the grid (not the items); *grid
// becomes null. Null is accepted.
void GridFree(GRID_t** grid);
using GridPtr = Owned<GRID_t, GridFree>;

// Point merging into a caller's store of vertex records (its size the
// caller's): a stored point within 1e-6 in x, y and z of the point is
// returned in *found; otherwise the point goes into store[*count] (the rest
// of the record zeroed), *count grows, its address joins the bucket and is
// returned. The bucket is the vertices list of cell GridHashPoint(n, point)
// of hash buckets (block size 10 when new), or of the grid cell holding the
// point (trunc((x - xMin) / cell), clamped; the given block size). Only
// points of one bucket meet. 0; -2 null argument, n outside the grid's cells
// or a grid without cell size; -7 (nothing added).
[[nodiscard]] int32_t GridHashFindOrAddPoint(GRID_t* grid, int32_t n, MESHVERTEX_t* store, int32_t* count,
                                             const POINT3_t* point, MESHVERTEX_t** found);
[[nodiscard]] int32_t GridCellFindOrAddPoint(GRID_t* grid, int32_t blockSize, MESHVERTEX_t* store, int32_t* count,
                                             const POINT3_t* point, MESHVERTEX_t** found);

// Welds coincident vertices of the mesh through a temporary vertex grid
// (cell 10 under the coarse preset, else 0.5, then the longer side of the
// box over 25 to 100 cells; 1 for a box without XY extent). Only vertices of
// one cell are compared: w (after v in the array) within tolerance of v in
// x, y and in space gets MESH_REMOVED and hands its edges to v. Edges with
// both ends on v stay for the topology build. Every visit mark ends at 1.
// 0; -9 null mesh; -2 no vertex in the grid; -7; errors of the grid build.
[[nodiscard]] int32_t GridWeldMesh(double tolerance, MESH_t* mesh);
