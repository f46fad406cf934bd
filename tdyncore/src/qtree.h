// Quadtree of axis-aligned cells over a rectangular parameter domain.
//
// A node's centre is its split point (x = u, y = v, z = 0); its cell is
// [x - left, x + right] x [y - bottom, y + top]. Corners and children run
// counter-clockwise from the south-west (0 SW, 1 SE, 2 NE, 3 NW). A node is
// split four ways (four distinct children), in x (child 0 = child 3 = west
// half, child 1 = child 2 = east half) or in y (child 0 = child 1 = south
// half, child 2 = child 3 = north half). Side d runs from corner d to corner
// d + 1; direction d leads to the neighbour across it. Index arithmetic on
// sides, corners and children is modulo 4.
//
// The tree never grows beyond its root; each node is owned by its parent and
// QTreeFree releases the whole tree. Node lists are circular lists of
// QTREELINK_t that the receiver frees with BsListFreeAll; vertex-id and
// triangle arrays belong to the caller.
//
// Status: 0, -2 bad argument (null, a non-root where a root is needed, a
// non-leaf where a leaf is needed), -7 out of memory, -1 impossible split.
#pragma once

#include <cstdint>

#include "array.h"
#include "bslist.h"
#include "mathutil.h"
#include "trace.h"

struct QTREE_t {
  POINT3_t centre;  // split point (u, v, 0)
  double top, bottom, left, right;
  int32_t cornerIds[4];  // -1 until numbered
  QTREE_t* parent;
  QTREE_t* children[4];
};

enum QTreeSide : int32_t { QTREE_SOUTH = 0, QTREE_EAST = 1, QTREE_NORTH = 2, QTREE_WEST = 3 };

// One entry of a node list, 24 bytes.
struct QTREELINK_t : BSNODE_t {
  QTREE_t* node;
};
static_assert(sizeof(QTREELINK_t) == 24);

// ---- Queries (0 for null) ----
int32_t QTreeIsLeaf(const QTREE_t* node);
int32_t QTreeIsSplitX(const QTREE_t* node);
int32_t QTreeIsSplitY(const QTREE_t* node);
QTREE_t* QTreeGetChild(const QTREE_t* node, int32_t i);
// The corner as (u, v, 0). 0; -2.
[[nodiscard]] int32_t QTreeGetCorner(int32_t i, const QTREE_t* node, POINT3_t* point);
// 0 for a root, -2 otherwise.
[[nodiscard]] int32_t QTreeCheckRoot(const QTREE_t* node);

// ---- Neighbours ----
// The cell of equal extent across side d, or null (root, border of the root,
// or a larger leaf across).
QTREE_t* QTreeFindNeighbour(int32_t d, const QTREE_t* node);
// Leaves across side d of the subtree N as seen from the near cell: a leaf
// counts itself; else child (d + 3) and, when N is split along d, child (d + 2).
[[nodiscard]] int32_t QTreeCountSideLeaves(int32_t d, const QTREE_t* node, int32_t* count);
[[nodiscard]] int32_t QTreeCollectSideLeaves(int32_t d, QTREE_t* node, QTREELINK_t** list);
// The same started at QTreeFindNeighbour (d, node); 0 / empty when none.
[[nodiscard]] int32_t QTreeCountNeighbourLeaves(int32_t d, const QTREE_t* node, int32_t* count);
[[nodiscard]] int32_t QTreeCollectNeighbourLeaves(int32_t d, const QTREE_t* node, QTREELINK_t** list);

// ---- Whole tree (root only) ----
[[nodiscard]] int32_t QTreeCountNodes(const QTREE_t* root, int32_t* count);
// Depth first: four-way 0 1 2 3, split in x 0 1, split in y 1 2.
[[nodiscard]] int32_t QTreeCollectLeaves(QTREE_t* root, QTREELINK_t** list);

// ---- Traces ----
// 1 when the trace's box lies in the cell widened by 1e-6, else 0.
int32_t QTreeCellContainsTrace(const QTREE_t* node, const TRACE_t* trace);
// The deepest node (first in visiting order) holding the trace's box; *leaf
// null when the root does not hold it or no child does.
[[nodiscard]] int32_t QTreeLocateTrace(QTREE_t* root, const TRACE_t* trace, QTREE_t** leaf);
// Appends an entry for every located trace of the list.
[[nodiscard]] int32_t QTreeLocateTraces(QTREE_t* root, const TRACELISTNODE_t* traces, QTREELINK_t** list);
// Splits the leaf at its split point until the trace's box sits in a cell
// of about its size, cut once through it.
[[nodiscard]] int32_t QTreeRefineForTrace(QTREE_t* leaf, const TRACE_t* trace);
// QTreeRefineForTrace for every located trace whose area is not below 1e-6.
[[nodiscard]] int32_t QTreeRefineForTraces(QTREE_t* root, const TRACELISTNODE_t* traces);

// ---- Conforming ----
// 1 when the leaf has fewer than two leaves across its south and its north
// side (SN) / its east and west side (EW).
int32_t QTreeLeafConformsSN(const QTREE_t* node);
int32_t QTreeLeafConformsEW(const QTREE_t* node);
// Splits leaves at their geometric middle until adjacent leaves share whole sides.
[[nodiscard]] int32_t QTreeMakeConforming(QTREE_t* root);

// ---- Vertices and triangles ----
// Numbers the leaves' corners as shared ids; *uv (new ARRAY_t of doubles)
// holds u, v of id k at 2k, 2k + 1.
[[nodiscard]] int32_t QTreeNumberCorners(QTREE_t* root, int32_t* vertexCount, ARRAY_t** uv);
// The same with one POINT3_t (u, v, 0) per id.
[[nodiscard]] int32_t QTreeNumberCornersPoints(QTREE_t* root, int32_t* vertexCount, ARRAY_t** points);
// Bit d of mask set where two leaves lie across side d, midIds[d] then the
// id of the point between them (-1 elsewhere); -2 for more than two.
[[nodiscard]] int32_t QTreeLeafGetSideMidpoints(const QTREE_t* leaf, int32_t* mask, int32_t midIds[4]);
// The id of the point in the middle of side d; -2 unless two leaves lie across.
[[nodiscard]] int32_t QTreeLeafGetSideMidpoint(int32_t d, const QTREE_t* leaf, int32_t* id);
// 1 and bit d set for each side d without neighbour, else 0 (mask untouched).
int32_t QTreeLeafGetOpenSides(const QTREE_t* node, int32_t* mask);
// Appends the leaf's counter-clockwise triangles (three ids each) by its
// midpoint mask.
[[nodiscard]] int32_t QTreeLeafTriangles(const QTREE_t* leaf, int32_t* triangleCount, ARRAY_t* indices);
// Every leaf's triangles into a new ARRAY_t of ints.
[[nodiscard]] int32_t QTreeTriangulateLeaves(QTREE_t* root, int32_t* triangleCount, ARRAY_t** indices);

// Frees the tree; *root becomes null; null is accepted.
void QTreeFree(QTREE_t** root);
