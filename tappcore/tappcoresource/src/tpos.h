// The drop-cutter at a point: how low a vertical milling tool standing over an
// XY position can go before it touches the part. The answer is the highest tip
// over the faces, edges and vertices of the part's meshes that the tool can
// reach there, found either over a bucket grid of triangles or over a cell
// chain of tip segments prepared along a straight segment from the meshes'
// offset records (moffformill.h).
//
// Every query takes a key from the part's visit counter (GeomTakeVisitKey) and
// claims each element it handles by writing the key into its visit mark, so
// that it handles an element once: two queries on one part never run at once.
//
// Chains: TPosCellsCreate for a segment length; per segment
// GridCollectAlongSegment gathers the offset items into an ARRAY_t of
// TPOSCAND_t, TPosCellsCollectTipSegs turns them into tip segments,
// TPosCellsFill sorts those into the cells; then TPosAtPoint with the chain
// for every point of the segment. The cells point into the tip-segment array:
// it must not change while the chain is in use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "array.h"
#include "mathutil.h"
#include "mtool.h"

struct GEOM_t;
struct GRID_t;
struct MESHTRI_t;
struct MESHEDGE_t;
struct MESHVERTEX_t;
struct OFFSETEDGEFRAME_t;
struct GRIDEDGEHITFRAME_t;

// Bits of TOOLPOS_t::flags written by the drops; the other bits belong to the
// callers and are left as they are.
enum TPosFlag : int32_t {
  TPOS_FOUND = 0x10,  // a contact was found and the tip Z is valid
  // The shank took part in the winning test: for a face, the shank disc
  // reached the face's plane (whether or not it won); for an edge or vertex,
  // the shank's contact won. Never set by the chain drop.
  TPOS_SHANK = 0x20,
};

// TOOLPOS_t::kind: what the element of a position is.
enum TPosContactKind : int16_t {
  TPOS_ON_TRIANGLE = 1,  // MESHTRI_t, the face
  TPOS_ON_EDGE = 2,      // MESHEDGE_t
  TPOS_ON_VERTEX = 3,    // MESHVERTEX_t
};

// Tip height of a query that found nothing: the largest double.
inline constexpr double TPOS_NOTHING_Z = 1.7976931348623157e308;

// One tool position.
struct TOOLPOS_t {
  POINT3_t query;    // the position asked about; the drops read its X and Y
  POINT3_t axis;     // unit tool axis, read only by the drops along an axis
  POINT3_t tip;      // X and Y the query's, Z the result
  POINT3_t contact;  // the point of the part the tool touches
  POINT3_t normal;   // unit surface normal the tool shape implies, Z >= 0
  void* element;     // the touched MESHTRI_t, MESHEDGE_t or MESHVERTEX_t
  int16_t kind;      // TPosContactKind
  // Role in a pass (1 plain; 2 and 3 bracket a crease); the projectors'.
  int32_t positionClass;
  int32_t flags;  // TPosFlag and the callers' bits
};
static_assert(sizeof(TOOLPOS_t) == 144, "other modules allocate tool positions by this size");

// Sets every byte of *position to zero, as *position = TOOLPOS_t{}. Cleared
// in two halves: GCC clears a record of this size whole with a string store
// whose start-up outweighs the rest of a grid node's or refinement drop's
// set-up, where these halves take a few vector stores (tahslice_bench).
inline void TPosClear(TOOLPOS_t* position) {
  constexpr size_t kHalf = sizeof(TOOLPOS_t) / 2;
  auto* bytes = reinterpret_cast<unsigned char*>(position);
  std::memset(bytes, 0, kHalf);
  std::memset(bytes + kHalf, 0, sizeof(TOOLPOS_t) - kHalf);
}

// TPOSCAND_t::flags bit: the candidate was turned into a tip segment.
inline constexpr uint32_t TPOSCAND_TIPSEG_MADE = 0x2;

// One candidate item of a search (the layout of the grid's GRIDHIT_t).
struct TPOSCAND_t {
  double z;        // the item's top height; 0 for offset items from the grid
  int32_t kind;    // one GridItemKind
  void* item;      // the mesh element or offset record
  uint32_t flags;  // 0 when collected; TPOSCAND_TIPSEG_MADE
};
static_assert(sizeof(TPOSCAND_t) == 32, "other modules allocate candidates by this size");

// TIPSEG_t::kind: the grid's item kinds of the mesh element.
enum TPosTipSegKind : int16_t {
  TPOS_TIPSEG_VERTEX = 1,
  TPOS_TIPSEG_EDGE = 16,
  TPOS_TIPSEG_TRIANGLE = 256,
};

// The stretch [minpar, maxpar] of a segment (0 at its start, 1 at its end;
// either may lie outside) over which one offset item can carry the tool, with
// the positions where the segment enters and leaves the item's region. For an
// offset triangle their tips have the Z of the offset face there, their
// contacts the matching point of the mesh triangle and their elements the
// sides crossed; for an offset edge the tips lie on the rectangle (Z 0); for
// a circle they are the segment's points at minpar and maxpar with the
// start's Z.
struct TIPSEG_t {
  TOOLPOS_t tip[2];
  double minpar;
  double maxpar;
  void* element;  // MESHTRI_t, MESHEDGE_t or MESHVERTEX_t
  int16_t kind;   // TPosTipSegKind
  // 1 when the element, or an end of an edge, was highlighted as the tip
  // segment was made (TPosCellsCollectTipSegs); 0 in a record made otherwise.
  int16_t highlighted;
  void* source;  // the OFFSETTRI_t, OFFSETEDGE_t or OFFSETCIRCLE_t
};
static_assert(sizeof(TIPSEG_t) == 328, "other modules allocate tip segments by this size");

// A vertex of a filled cell as its drops read it: the window of its tip
// segment and the vertex's position when the cell was filled.
struct TPOSCELLVERTEX_t {
  double minpar, maxpar;
  double x, y, z;
  TIPSEG_t* tipseg;
};

// An edge of a filled cell alike: the window of its tip segment and the
// edge's ends when the cell was filled.
struct TPOSCELLEDGE_t {
  double minpar, maxpar;
  POINT3_t a, b;
  MESHEDGE_t* edge;
  TIPSEG_t* tipseg;
};

struct TPOSFILLENTRY_t;  // a tip segment's window and group, as the fill reads them

// A chain of equal cells along a segment: cell i covers the parameters
// [i step, (i + 1) step] and holds pointers to the tip segments whose window
// meets it.
struct TPOSCELLS_t {
  double cellLength;   // the length asked for one cell
  double cellStep;     // 1 / count
  POINT3_t start;      // the segment
  POINT3_t end;        //
  double length;       // its plan length, set with start and end
  PTRARRAY_t** cells;  // count arrays of TIPSEG_t pointers: cells[k] is headers + k
  int32_t count;       // at least 1
  // The edge that last held the tool in a drop of TPosAtPoint over the chain,
  // compared by address only: a drop beside it starts from its height
  // (path3axisvalley_bench: beyond a part's border no face holds the ball).
  mutable const void* lastEdge;
  int32_t highlighted;  // 1 when a tip segment filled in is marked highlighted (TIPSEG_t::highlighted)
  // Set by TPosCellsFill: every cell holds its faces first, its edges next and
  // the rest last, each in the order of the tip segments, and kindEnds gives
  // per cell (two entries a cell) where its faces end and where its edges end.
  // A drop then reads only its kind's range (path3axisvalley_bench); cells
  // filled otherwise are sorted out by kind at each drop.
  int32_t* kindEnds;
  int32_t grouped;
  // Set with the groups: each cell's vertices, in its order, from
  // vertices[vertexStarts[cell]] to vertices[vertexStarts[cell + 1]]. A drop
  // tests a vertex there and reaches for its tip segment and mesh record only
  // when it may hold the tool (a large ball's cells hold many vertices:
  // path3axisvalley_bench). The mesh must not move between fill and drops.
  TPOSCELLVERTEX_t* vertices;
  int32_t* vertexStarts;  // count + 1 entries
  int32_t vertexCapacity;
  // Per cell, no vertex record's Z lies above it: the highest Z of a cell
  // of few vertices, -HUGE_VAL for none, HUGE_VAL where not worked out. A
  // drop passes over a cell's vertices at once when it lies below the
  // lowest height they could lift the tool to (most cells of a slicing's
  // scan line: tahslice_bench).
  double* vertexTops;
  // The edges of each cell alike, those with both ends: an edge is claimed
  // only once its record says it may hold the tool (path3axisvalley_bench).
  TPOSCELLEDGE_t* edges;
  int32_t* edgeStarts;  // count + 1 entries
  int32_t edgeCapacity;
  // The fill's room for the tip segments' windows (kept between fills).
  TPOSFILLENTRY_t* fillEntries;
  int32_t fillCapacity;
  // The ball bound (BallBoundRadius) and the greatest radius
  // (MToolGetMaxRadius) of ballTool, the tool of the drops since the chain
  // was last filled: every drop of a segment asks them, as it asks the
  // length (tahfinish_bench, tahslice_bench).
  mutable const MILLTOOL_t* ballTool;
  mutable double ball;
  mutable double reach;
  // The cells' records in one block, each with its own room: the fill and
  // the clear read every cell's count several times a segment, and records
  // allocated one by one took a cache line each (tahslice_bench). A cell
  // is freed with the chain, never on its own (PtrArrayFree).
  PTRARRAY_t* headers;
};

// ---- The drop at a point ---------------------------------------------------

// The tool over (point x, point y) against the part: over the cell chain when
// one is given, else over the grid. TPOS_FOUND tells whether a position was
// found; then tip, contact, normal (Z >= 0), element and kind hold it and the
// tip Z includes the tool's offsetAllowance. Without one the tip is (x, y,
// TPOS_NOTHING_Z). 0; -2 null tool, point, part or out, or neither grid nor
// chain; failures of the search.
[[nodiscard]] int32_t TPosAtPoint(const MILLTOOL_t* tool, const POINT3_t* point, GEOM_t* part, GRID_t* grid,
                                  const TPOSCELLS_t* cells, TOOLPOS_t* out);
// The search over the grid's cells under the tool with a given key: a grid
// of triangles only by its triangles and their edges; any other grid by the
// staged search below over the vertices, triangles and edges it holds (a
// grid of offset items only yields no candidates). Tip Z TPOS_NOTHING_Z when nothing was touched. 0; -2 null
// tool, point, grid or out; failures of the grid, the arrays and the shape
// tests (the position may then hold a partial result).
[[nodiscard]] int32_t TPosDropOverGrid(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point, GRID_t* grid,
                                       TOOLPOS_t* out);

// 1 when the position was found on an edge flagged sharp, or on a vertex one
// of whose edges is; else 0 (also for a face and for null).
int32_t TPosIsOnSharpEdge(const TOOLPOS_t* pos);
// 1 when the position was found on a highlighted element: a triangle or edge
// with MESH_HIGHLIGHT, a vertex with MESH_VERTEX_HIGHLIGHT or one of whose
// edges has MESH_HIGHLIGHT; else 0 (also for null).
int32_t TPosIsOnHighlighted(const TOOLPOS_t* pos);

// ArraySort order of candidates: the higher z first; at equal z a vertex
// before a triangle before an edge.
int TPosCandCompare(const void* a, const void* b);
// The face of one triangle, or, when the face does not carry the tool
// strictly inside, its edges not yet claimed (claiming them). A contact
// replaces the position when higher than *best (the face also only when
// above *best - tol); found 1 then. Nothing for a null or removed triangle or
// one whose top lies below *best + 1e-14. 0; -2 null argument; failures of
// the shape tests and of the containment test.
[[nodiscard]] int32_t TPosTryTriangleAndEdges(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point,
                                              MESHTRI_t* triangle, double* best, double tol, TOOLPOS_t* out,
                                              int32_t* found);
// TPosTryTriangleAndEdges over the triangles of a sorted candidate array,
// skipping candidates below *best + 1e-14, to the end of the array. 0; -9
// null array; -2 null argument; failures passed on.
[[nodiscard]] int32_t TPosDropOnTriangleCands(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point,
                                              const ARRAY_t* candidates, double* best, TOOLPOS_t* out);
// Appends {box Z maximum, triangle} for every live triangle of the cells
// i0..i1 x j0..j1 not yet claimed (claiming it) whose box meets the XY window
// (xmin, xmax, ymin, ymax; touching counts) and whose top is not below
// threshold - 1e-6. 0; -2 null argument or an array of another element size;
// failures of the box and of the appends.
[[nodiscard]] int32_t TPosCollectTrianglesInBox(int32_t key, const GRID_t* grid, const double window[4],
                                                double threshold, int32_t i0, int32_t i1, int32_t j0, int32_t j1,
                                                ARRAY_t* candidates);
// ---- Staged search over grids of vertices, edges and triangles -------------
//
// The search TPosDropOverGrid runs for a grid whose kinds are not triangles
// alone: vertices, then triangles, then edges, each stage collecting only
// the items that can lift the tool above the best height found before it.
// A grid of offset items only yields no candidates here. The window is
// (xmin, xmax, ymin, ymax), the cells i0..i1 x j0..j1; every collector claims
// the items it looks at with the key.

// Appends {z, vertex} for every live vertex not below the threshold within
// the tool's maximum radius of the point in XY. 0; -2 null argument or an
// array of another element size; failures of the appends.
[[nodiscard]] int32_t TPosCollectVertices(int32_t key, const GRID_t* grid, const POINT3_t* point,
                                          const MILLTOOL_t* tool, const double window[4], double threshold,
                                          int32_t i0, int32_t i1, int32_t j0, int32_t j1, ARRAY_t* candidates);
// Appends {box Z maximum, triangle} for every live triangle whose top is not
// below threshold - 1e-6, whose box meets the window and whose face, moved
// to where the tool tip stands when resting on it (MoffTriangleOffset),
// holds the point in XY (its border included). 0; -2 as above; failures of
// the offset, the box and the appends.
[[nodiscard]] int32_t TPosCollectTriangles(int32_t key, const GRID_t* grid, const POINT3_t* point,
                                           const MILLTOOL_t* tool, const double window[4], double threshold,
                                           int32_t i0, int32_t i1, int32_t j0, int32_t j1, ARRAY_t* candidates);
// Appends {higher end Z, edge} for every live edge whose higher end is not
// below the threshold within the tool's maximum radius of the point in XY.
[[nodiscard]] int32_t TPosCollectEdges(int32_t key, const GRID_t* grid, const POINT3_t* point,
                                       const MILLTOOL_t* tool, const double window[4], double threshold, int32_t i0,
                                       int32_t i1, int32_t j0, int32_t j1, ARRAY_t* candidates);
// The three collectors into one array with the threshold -1e10.
[[nodiscard]] int32_t TPosCollectAll(int32_t key, const GRID_t* grid, const POINT3_t* point, const MILLTOOL_t* tool,
                                     const double window[4], int32_t i0, int32_t i1, int32_t j0, int32_t j1,
                                     ARRAY_t* candidates);
// Tries the sorted candidates in order while their z is not below
// *best + 1e-14 (the walk stops at the first that is). A contact is taken
// when its tip lies above *best - 1e-6, so a later candidate up to 1e-6
// below the best replaces it. 0; -9 null array; -2 null argument; the first
// failure of a test.
[[nodiscard]] int32_t TPosWalkCands(int32_t key, const ARRAY_t* candidates, const MILLTOOL_t* tool,
                                    const POINT3_t* point, TOOLPOS_t* out, double* best);
// The face of one triangle, its border included: a contact inside the
// triangle's Z range (widened by tol) whose tip lies above *best - tol is
// taken as kind 1, or as kind 2 with the side the contact lies on; normal
// the stored one; found 1 then. Nothing for a null or removed triangle or
// one whose top lies below *best + 1e-14. 0; -2 null argument; failures of
// the shape tests and the containment test.
[[nodiscard]] int32_t TPosTryTriangleCand(const MILLTOOL_t* tool, const POINT3_t* point, MESHTRI_t* triangle,
                                          double* best, double tol, TOOLPOS_t* out, int32_t* found);
// The edge (always kind 2, whichever end it touches; both ends then claimed)
// and the vertex tests of the walk with their tolerance. 0; -2 null
// argument; failures of the shape tests.
[[nodiscard]] int32_t TPosTryEdgeCand(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point, MESHEDGE_t* edge,
                                      double* best, double tol, TOOLPOS_t* out, int32_t* found);
[[nodiscard]] int32_t TPosTryVertexCand(const MILLTOOL_t* tool, const POINT3_t* point, MESHVERTEX_t* vertex,
                                        double* best, double tol, TOOLPOS_t* out, int32_t* found);

// Prints "PROBLEM IN SORTING\n" to standard output for every candidate whose
// z lies above the first one's; returns how many. 0 for null or empty.
int32_t TPosCandCheckSorted(const ARRAY_t* candidates);
// Squared XY distance from p to the line through a and b; 0 when a and b are
// closer than the point tolerance.
double TPosPointLineDistSq(const POINT3_t* p, const POINT3_t* a, const POINT3_t* b);
// The sides of the triangles of the cells i0..i1 x j0..j1, or of an array of
// MESHTRI_t pointers, drawn as lines (DisplayLine). Nothing for null.
void TPosDebugDrawGridTriangles(const GRID_t* grid, int32_t i0, int32_t i1, int32_t j0, int32_t j1);
void TPosDebugDrawTriangles(const PTRARRAY_t* triangles);

// ---- Cell chains of tip segments -------------------------------------------

// A chain for the segment: count = the segment's 3D length / cellLength
// rounded up (a remainder up to 1e-14 dropped), at least 1. 0; -2 null
// argument, a cell length that is not a positive number or a count that is
// not a finite number that fits; -7 (nothing left allocated, *cells not set).
[[nodiscard]] int32_t TPosCellsCreate(const POINT3_t* start, const POINT3_t* end, double cellLength,
                                      TPOSCELLS_t** cells);
// TPosCellsCreate's chain in *cells (any chain there, or null, given up):
// a chain there of the new one's count and cell length is emptied and set
// as a fresh one would be, its rooms kept; else one is made and the old
// freed. 0; TPosCellsCreate's codes (*cells then as it was).
[[nodiscard]] int32_t TPosCellsRemake(const POINT3_t* start, const POINT3_t* end, double cellLength,
                                      TPOSCELLS_t** cells);
// Frees the cells and the record; *cells becomes null. Null accepted.
void TPosCellsFree(TPOSCELLS_t** cells);
// Empties every cell. 0 (also for null); the first failure.
[[nodiscard]] int32_t TPosCellsClear(TPOSCELLS_t* cells);
// Fills tipsegs (ARRAY_t of TIPSEG_t, first reserved to the candidates'
// capacity, then emptied) from the candidates (ARRAY_t of TPOSCAND_t) along
// start-end: at most one tip segment per candidate not yet marked
// TPOSCAND_TIPSEG_MADE (marking it). Nothing for a segment without XY length.
// 0, also for a null array; -2 null point or tool, arrays of other element
// sizes; failures of the reserve, the appends and the slicing.
[[nodiscard]] int32_t TPosCellsCollectTipSegs(const POINT3_t* start, const POINT3_t* end, const MILLTOOL_t* tool,
                                              ARRAY_t* candidates, ARRAY_t* tipsegs);
// The points an offset item is sliced by, read once by a caller that slices
// the item along many segments: a triangle's corners and moved corners
// (OffsetGeomTriangleGetPoints: 0-2, 3-5), an edge's four corners
// (OffsetGeomEdgeGetCorners: 0-3). A circle has none.
struct TPOSITEMPOINTS_t {
  POINT3_t points[6];
};
// Reads the points of a GRID_ITEM_OFFSET_TRIANGLE or GRID_ITEM_OFFSET_EDGE
// record. 0; -2 null, other kinds; failures of the reading.
[[nodiscard]] int32_t TPosItemPointsRead(int32_t kind, const void* item, TPOSITEMPOINTS_t* out);
// TPosCellsCollectTipSegs with candidate k's points read before in read[k]
// (null where they are read from the record; null read: all of them): the
// same tip segments, but of their ends only the tip, contact and element are
// written (the rest of an end stays as the slot held it).
[[nodiscard]] int32_t TPosCellsCollectTipSegsWithPoints(const POINT3_t* start, const POINT3_t* end,
                                                        const MILLTOOL_t* tool, ARRAY_t* candidates,
                                                        const TPOSITEMPOINTS_t* const* read, ARRAY_t* tipsegs);
// TPosCellsCollectTipSegsWithPoints without points read before, with the
// plan frames of offset edge candidates read before (GridBoxMemoHitFrames:
// count of them, in the candidates' order; an edge whose record is not the
// next frame's is read from its record): the same tip segments, for a memo
// query's hits.
[[nodiscard]] int32_t TPosCellsCollectTipSegsWithEdgeFrames(const POINT3_t* start, const POINT3_t* end,
                                                            const MILLTOOL_t* tool, ARRAY_t* candidates,
                                                            const GRIDEDGEHITFRAME_t* frames, int32_t count,
                                                            ARRAY_t* tipsegs);
// TPosCellsCollectTipSegs with candidate k's corners in corners[k] where it
// is an offset edge whose four corners (OffsetGeomEdgeGetCorners) were read
// before (null where they are read from the record; null corners: all of
// them): the same tip segments, for candidates gathered with their corners.
[[nodiscard]] int32_t TPosCellsCollectTipSegsWithEdgeCorners(const POINT3_t* start, const POINT3_t* end,
                                                             const MILLTOOL_t* tool, ARRAY_t* candidates,
                                                             const POINT3_t* const* corners, ARRAY_t* tipsegs);
// TPosCellsCollectTipSegsWithEdgeCorners writing of the ends only the tip,
// contact and element, as TPosCellsCollectTipSegsWithPoints does: the same
// windows, elements and ends as the chain drops read them.
[[nodiscard]] int32_t TPosCellsCollectDropTipSegsWithEdgeCorners(const POINT3_t* start, const POINT3_t* end,
                                                                 const MILLTOOL_t* tool, ARRAY_t* candidates,
                                                                 const POINT3_t* const* corners, ARRAY_t* tipsegs);
// Empties the cells, stores start and end and enters every tip segment into
// the cells its window covers. 0, also for a null array; -2 null chain or
// point, an array of another element size; failures of the pointer arrays.
[[nodiscard]] int32_t TPosCellsFill(const POINT3_t* start, const POINT3_t* end, ARRAY_t* tipsegs, TPOSCELLS_t* cells);
// The drop at a point of the chain's segment (taken to lie on it, not
// checked) with the query's key: faces by interpolation, edges and vertices
// by their shape tests. *found on entry: when set the search starts above the
// tip Z in out; set to 1 when a position was accepted. Clears TPOS_SHANK.
// 0 (also for a null chain); -2 null argument; failures of the shape tests.
[[nodiscard]] int32_t TPosDropOverCells(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point,
                                        const TPOSCELLS_t* cells, TOOLPOS_t* out, int32_t* found);
// 1 when a tip height z of the tip segment's element should replace the
// position: always when best is the lowest double; else strictly higher, with
// a highlighted element keeping or taking the position within 0.001.
int32_t TPosPreferCandidate(double best, const TOOLPOS_t* pos, double z, const TIPSEG_t* tipseg);
// Where the line start-end enters and leaves the offset triangle (its
// corners offset[0..2], the mesh triangle's corners and sides alongside):
// the smallest and largest segment parameter over the sides it crosses, with
// the positions there; minpar TPOS_NOTHING_Z and maxpar its negative when it
// crosses none. 0; -2 null argument; failures of the line crossing.
[[nodiscard]] int32_t TPosSliceOffsetTriangle(MESHEDGE_t* const sides[3], const POINT3_t corners[3],
                                              const POINT3_t offset[3], const POINT3_t* start, const POINT3_t* end,
                                              double* minpar, double* maxpar, TOOLPOS_t* enter, TOOLPOS_t* leave);
// The same for the quadrilateral c0-c1-c3-c2 of an offset edge: tips at the
// crossings with Z 0. 0; -2 null argument; failures of the line crossing.
[[nodiscard]] int32_t TPosSliceQuad(const POINT3_t corners[4], const POINT3_t* start, const POINT3_t* end,
                                    double* minpar, double* maxpar, TOOLPOS_t* enter, TOOLPOS_t* leave);
// The window of a circle's projection on the line start-end (its XY length
// above 1e-14): tips at the line's points there with the start's Z. 0; -2
// null argument or a segment without XY length.
[[nodiscard]] int32_t TPosSliceCircle(double centreX, double centreY, double radius, const POINT3_t* start,
                                      const POINT3_t* end, double* minpar, double* maxpar, TOOLPOS_t* enter,
                                      TOOLPOS_t* leave);
// Step 5 of the chain drop over one cell's tip segments (edges only): those
// within tol of parameter t and not below *best - margin are tested; returns
// how many tip segments the cell holds, or a failure.
[[nodiscard]] int32_t TPosDropOverCellEdges(int32_t key, const MILLTOOL_t* tool, const POINT3_t* point,
                                            const PTRARRAY_t* cell, double t, double tol, double margin, double* best,
                                            TOOLPOS_t* out, int32_t* found);
// Comparator of TIPSEG_t pointers by the higher Z of their two tips, ascending.
int TPosTipSegCompareTop(const void* a, const void* b);
// Lengthens the tip segment at both ends along its 3D tip line so that each
// end moves by xyDistance in XY, then sets minpar and maxpar to the ends' 3D
// distances from start over the segment's 3D length. 0; -2 null argument or
// a segment without length; nothing for a tip line without XY length.
[[nodiscard]] int32_t TPosTipSegExtend(TIPSEG_t* tipseg, double xyDistance, const POINT3_t* start, const POINT3_t* end);
// Appends a text dump of the chain to the stream: "*** RUN: n" with a run
// count of the module, then every cell and its tip segments. 0; -2 null.
[[nodiscard]] int32_t TPosCellsDebugDump(const TPOSCELLS_t* cells, FILE* stream);
