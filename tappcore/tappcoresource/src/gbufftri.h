// Triangles of a g-buffer's height lattice: immediate-mode display by 2 x 2
// blocks, STL text export, indexed meshes, a per-block triangle cache, and
// the textured and colour-mapped views.
//
// Block rule (display, STL, adaptive mesh): the block of 2 x 2 cells with
// lower-left node (x0, y0) becomes 2, 4, 6 or 8 triangles depending on
// which of its rows, columns and diagonals of three nodes are straight
// (|2 z(M) - z(P) - z(Q)| below a limit). Every triangle is counter-clockwise
// seen from above; floor triangles face down.
//
// Module state (current g-buffer, three colours, transparency) is
// process-wide and unguarded: drawing thread only. Every drawing function
// needs a current OpenGL context.
#pragma once

#include <cstdint>
#include <cstdio>

#include "array.h"
#include "box.h"
#include "frame.h"
#include "gbuff.h"
#include "mathutil.h"

// A lattice node: X index, Y index.
struct GBUFFNODE_t {
  int32_t x, y;
  bool operator==(const GBUFFNODE_t&) const = default;
};

// One slot of the triangle cache: three nodes, counter-clockwise from above.
// An X index of -1 in the first node marks a free slot.
struct GBUFFTRI_t {
  GBUFFNODE_t nodes[3];
};

// Texture coordinates of the textured view, kept in GBUFF_t::displayData.
// Each array holds room for `pairs` (u, v) pairs, in drawing order.
struct GBUFFTRIDISPLAY_t {
  double zmin, zmax;  // height range of the cells computed for
  float* top;         // (u, v) per vertex of the drawn top triangles
  float* floor;       // the same for the floor triangles
  uint32_t stamp;     // g-buffer stamp the coordinates belong to
  int32_t valid;      // 1 once coordinates were computed
  int64_t pairs;      // room of each array
  int64_t topCount;   // pairs written by the last computation
  int64_t floorCount;
};

// The colour-map view: five bands of the value grid's heights drawn over the
// geometry grid's surface (the value grid's own when geometry is null).
struct GBUFFCOLORMAP_t {
  float a, b, c;         // band limits, a <= b <= c
  uint8_t colors[5][3];  // at most 0, above 0, above a, above b, above c
  GBUFF_t* geometry;     // may be null
  GBUFF_t* values;
};

// Node class from its flag word: 2 for traced marks 0x60, 1 for 0x40, else 0.
int32_t GBuffTriNodeClass(int32_t flags);

// ---- Block display ---------------------------------------------------------

// Draws nodes a..c (X) by s..e (Y) as triangles through the frame (null:
// none): whole blocks by the block rule (limit tolerance / 10), an odd last
// column or row cell by cell, floor triangles under triangles above the z
// base. The node range must lie inside the lattice.
void GBuffTriDisplay(const FRAME_t* frame, GBUFF_t* buffer, int32_t a, int32_t c, int32_t s, int32_t e);
// One surface triangle (heights raised to the z base; nothing when all three
// lie below it) and, when none lies below, the floor triangle (A, C, B).
// Inside a triangle primitive of the caller.
void GBuffTriDrawTriangle(const FRAME_t* frame, GBUFF_t* buffer, const GBUFFNODE_t* a, const GBUFFNODE_t* b,
                          const GBUFFNODE_t* c);
// Colour by the node classes, points through the frame, DisplayTriangle.
void GBuffTriDrawColoredTriangle(const FRAME_t* frame, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                                 int32_t k0, int32_t k1, int32_t k2);
void GBuffTriSetColor0(uint8_t r, uint8_t g, uint8_t b);
void GBuffTriSetColor1(uint8_t r, uint8_t g, uint8_t b);
void GBuffTriSetColor2(uint8_t r, uint8_t g, uint8_t b);
// Keeps a percentage below 101, else the old value; returns the value kept.
// Above 100 (-1 at start, compared unsigned) draws opaque.
int32_t GBuffTriSetAlpha(uint32_t percentage);
// Colour 1, 2, or 0 for any other index, with the transparency.
void GBuffTriUseColor(int32_t index);

// ---- STL text and meshes ---------------------------------------------------

// "SOLID", the facets of every whole block of the range (raw heights), and
// "ENDSOLID"; lines end with CR LF and numbers use "." whatever the locale.
// Returns 9. The stream and buffer are not tested (the caller opened the
// stream). Facets with a vertex that is not finite are left out.
int32_t GBuffTriWriteStl(FILE* stream, GBUFF_t* buffer, int32_t a, int32_t c, int32_t s, int32_t e);
// One facet, nothing when no height lies above the z base or no unit normal
// can be formed.
void GBuffTriWriteFacet(FILE* stream, GBUFF_t* buffer, const GBUFFNODE_t* a, const GBUFFNODE_t* b,
                        const GBUFFNODE_t* c);
// Vertex array (POINT3_t per node, index j + i ny) and index array (int32_t,
// three per triangle) by the block rule at limit tolerance / 1000; cells
// outside whole blocks give none. Outputs null first; 0; -2 null argument;
// -7 (the arrays made so far freed).
[[nodiscard]] int32_t GBuffTriBuildMesh(GBUFF_t* buffer, ARRAY_t** vertices, ARRAY_t** indices);
// The same with two triangles per cell, (i, j), (i, j + 1), (i + 1, j) and
// (i + 1, j), (i, j + 1), (i + 1, j + 1).
[[nodiscard]] int32_t GBuffTriBuildRegularMesh(GBUFF_t* buffer, ARRAY_t** vertices, ARRAY_t** indices);

// ---- Triangle cache --------------------------------------------------------
//
// Blocks of 2s x 2s cells (s the display step), eight slots each; slot k of
// block b at 8 b + k, block b of lower-left node (x0, y0) numbered
// (x0 / 2s) ((ny - 1) / 2s) + y0 / 2s. A node is valid when its height is at
// least the empty z.

// Step (1 for 0), level (3 for 0), the display data released, the count of
// slots from the lattice, and the slots allocated (free). 0; -2 null; -7.
[[nodiscard]] int32_t GBuffTriInit(GBUFF_t* buffer, int32_t step, int32_t level);
// GBuffTriInit (buffer, 1, 3) and a fill of the whole lattice. 0; -2; -7.
[[nodiscard]] int32_t GBuffTriBuildCache(GBUFF_t* buffer);
// Fills the blocks from x0 = first X rounded down to a multiple of 2s up to
// (last X rounded down) - 2s, likewise y0. 0; -2 null buffer or no slots.
[[nodiscard]] int32_t GBuffTriFillCache(GBUFF_t* buffer, int32_t firstX, int32_t lastX, int32_t firstY, int32_t lastY);
// Refills every whole block holding a node of the range. 0 for a single
// node; -2 null, an empty range or one outside the lattice.
[[nodiscard]] int32_t GBuffTriUpdateCacheRange(GBUFF_t* buffer, int32_t firstX, int32_t lastX, int32_t firstY,
                                               int32_t lastY);
// For the current g-buffer: nothing for a node that is not valid or not on
// multiples of a; else refills the blocks over X / a .. X / a + a and
// Y / a .. Y / a + a. 0; -2 no current g-buffer or a range off the lattice.
[[nodiscard]] int32_t GBuffTriUpdateCacheAtNode(int32_t x, int32_t y, int32_t unused, int32_t a);
// Frees the slots; step 1, level 3, count 0. 0; -2.
[[nodiscard]] int32_t GBuffTriFreeCache(GBUFF_t* buffer);
// Draws every used slot in one triangle primitive. 0; -2.
[[nodiscard]] int32_t GBuffTriDrawCache(GBUFF_t* buffer);
// Draws the slots of every block covering the range. 0 for a single node;
// -2 null, empty range or one off the lattice.
[[nodiscard]] int32_t GBuffTriDrawCacheRange(GBUFF_t* buffer, int32_t firstX, int32_t lastX, int32_t firstY,
                                             int32_t lastY);
// One slot, inside a triangle primitive of the caller: nothing when free or
// every height is at or below the z base; colour 0 or 1 (class 1 nodes).
void GBuffTriDrawCachedTriangle(GBUFF_t* buffer, const GBUFFTRI_t* triangle);
// 0 for a free slot (or an index off the cache); else 1, the three points
// (x, y, height) in points[0..8] and *flag 1 when all three nodes are class 1.
int32_t GBuffTriGetCachedTriangle(const GBUFF_t* buffer, int32_t slot, double* points, int32_t* flag);
// For a valid node of the current g-buffer: the used slots of the block
// holding it (blockSize = 2s, nodeCount = ny) as six ints each. Returns the
// number of triangles copied (at most 8).
int32_t GBuffTriCopyBlockTriangles(int32_t x, int32_t y, int32_t nodeCount, int32_t blockSize, const PTRARRAY_t* slots,
                                   int32_t* out);
// 1 when all three heights are at least the empty z + 1e-6.
int32_t GBuffTriNodesFilled(const GBUFF_t* buffer, const GBUFFNODE_t* a, const GBUFFNODE_t* b, const GBUFFNODE_t* c);

void GBuffTriCopyTriangle(const GBUFFTRI_t* source, GBUFFTRI_t* target);
// (first vertex, a, b).
void GBuffTriMakeFan(const GBUFFTRI_t* triangle, const GBUFFNODE_t* a, const GBUFFNODE_t* b, GBUFFTRI_t* out);
// (second, first, node) of the edge's two nodes.
void GBuffTriMakeFromEdge(const GBUFFNODE_t* edge, const GBUFFNODE_t* node, GBUFFTRI_t* out);
// out = (second, third, node); the triangle becomes (third, first, node).
void GBuffTriSplitAtNode(GBUFFTRI_t* triangle, const GBUFFNODE_t* node, GBUFFTRI_t* out);

// ---- Textured and colour-mapped views --------------------------------------

// Zero-filled display data with nx ny 6 pairs an array. 0 (also for null);
// -7 with nothing kept.
[[nodiscard]] int32_t GBuffTriAllocDisplayData(GBUFF_t* buffer);
// Frees the display data; 0 also for null or none.
int32_t GBuffTriFreeDisplayData(GBUFF_t* buffer);
// Cells a..c-1 by s..e-1 (clamped to the lattice): zmin, zmax and the box
// map coordinates of their top and floor triangles; heights below the z base
// count as the z base. 0; -2 null; -7.
[[nodiscard]] int32_t GBuffTriComputeTexCoords(GBUFF_t* buffer, int32_t a, int32_t c, int32_t s, int32_t e);
// With flag set, the face of the cube (centre, half size) hit by the ray,
// and (u, v) on it (box's maximum corner, scale f). 1, or 0 (u = v = 0) for
// no face.
int32_t GBuffTriCubeTexCoord(const POINT3_t* point, const POINT3_t* direction, const BOX_t* box, const POINT3_t* centre,
                             double halfSize, double f, double* u, double* v, int32_t flag);
// Spherical (u, v) of the ray's hit, scaled by the box's largest extent. 1
// (u, v untouched when the ray misses); 0 when both hits lie behind.
int32_t GBuffTriSphereTexCoord(const POINT3_t* origin, const POINT3_t* direction, const BOX_t* box,
                               const POINT3_t* centre, double radius, double* u, double* v);
// Centre of the box; returns half its diagonal.
double GBuffTriBoxSphere(const BOX_t* box, POINT3_t* centre);
// Top and floor triangles of cells a..c-1 by s..e-1, textured when a 2D
// texture is bound; coordinates recomputed when the g-buffer's stamp grew.
void GBuffTriDisplayTextured(const FRAME_t* frame, GBUFF_t* buffer, int32_t a, int32_t c, int32_t s, int32_t e);
// Nothing without a value grid.
void GBuffTriDisplayColorMap(const GBUFFCOLORMAP_t* map);
// First and last cell index along axis 0 (X) or 1 (Y) between a[axis] and
// b[axis], clamped to the lattice.
void GBuffTriAxisCellRange(int32_t axis, const GBUFF_t* buffer, const double* a, const double* b, int32_t* first,
                           int32_t* last);
// Writes every node's height into the z of its vertex (index j + i ny).
// 0; -2 null argument or fewer vertices than nodes.
[[nodiscard]] int32_t GBuffTriCopyHeights(const GBUFF_t* buffer, ARRAY_t* vertices);
