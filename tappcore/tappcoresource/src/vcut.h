// Parallel line patterns of a region: straight passes at an angle, spaced by
// a count or a distance, clipped to the region (outer loop minus islands),
// linked into zigzag or one-way pass groups, with the region's own loops
// added as contour passes on request.
//
// Line types name the corner of the rotated box where the lines start:
// 0 (umax, vmin) lines along -X advancing +Y, 1 (umin, vmin) +X / +Y,
// 2 (umin, vmax) +X / -Y, 3 (umax, vmax) -X / -Y, with X = (cos a, sin a)
// and Y = (-sin a, cos a).
#pragma once

#include <cstdint>

#include "box.h"
#include "trace.h"
#include "tracecross.h"
#include "tracenest.h"

// More lines than this from one call is a bad count or spacing, not a plan.
inline constexpr double VCUT_MAX_LINES = 1000000.0;

// *result = the pass groups of the region (null when nothing was made):
// lines by VCutParallelLines clipped to the region and linked (oneWay != 0
// one-way, else zigzag; passes tagged 101, boundary links 103), then with
// withContours 1 the region's loops by VCutAddBoundaryPasses. unusedValue
// and unusedPointer are not read. 0 (also for a null region or a box
// diagonal below 1e-6); -2 null result, non-finite angle or a bad count and
// spacing; the codes of the steps (nothing made).
[[nodiscard]] int32_t VCutLinePasses(int32_t oneWay, int32_t lineType, int32_t withContours,
                                     int32_t reverseContours, double angle, int32_t count, double spacing,
                                     double unusedValue, TRACENEST_t* region, void* unusedPointer,
                                     TRACEGROUP_t** result);
// *lines = two-vertex lines across the rotated box at z (minZ + maxZ) / 2,
// at 1e-6 + k W / count (count > 0; count 1 the middle line, and one at W
// when it misses) or 1e-6 + k spacing and a last one at W, dropping the
// leading lines that cross no boundary of the region. 0; -2 null argument,
// line type outside 0..3, non-finite angle or spacing, count <= 0 with
// spacing <= 0, or more than VCUT_MAX_LINES lines asked; -7; the crossing
// codes (nothing made).
[[nodiscard]] int32_t VCutParallelLines(int32_t lineType, const BOX_t* box, double angle, int32_t count,
                                        double spacing, double unusedValue, TRACENEST_t* region,
                                        TRACELISTNODE_t** lines);
// Appends one group per loop (the region's, then every island of the list)
// holding the loop's side-1 runs (or the whole loop) as CUT passes with the
// loop's motion code, reversed with reverse 1. 0; -2 null region and island
// list, or null groups; -7; the split's codes (groups appended stay).
[[nodiscard]] int32_t VCutAddBoundaryPasses(int32_t reverse, TRACENEST_t* region, TRACENEST_t* islands,
                                            TRACEGROUP_t** groups);

// ---- Radial ray crossings --------------------------------------------------
//
// The crossings of straight rays (a trace list in angular order) with a
// region's loops (loop 0 the boundary, 1, 2 ... the islands of the list in
// order), ordered along each ray, cleared of touches, with the in/out
// parity of each ray repaired and linked along each loop.

// One crossing of a ray with a loop, a node of its ray's circular list.
struct VCUTCROSS_t : BSNODE_t {
  VCUTCROSS_t* loopNext;  // next crossing along the loop
  VCUTCROSS_t* loopPrev;  // previous crossing along the loop
  TRACEHIT_t rayHit;
  TRACEHIT_t loopHit;
  int32_t seq;          // index along the ray among the crossings kept
  VCUTCROSS_t* source;  // the crossing a loop copy stands for
  int32_t removed;      // 1 used up or discarded
};

inline constexpr int32_t VCUT_RAY_LIST = 1;
inline constexpr int32_t VCUT_LOOP_LIST = 2;

// An element of an ARRAY_t of crossing lists; ray arrays own their crossings.
struct VCUTCROSSLIST_t {
  int32_t kind;   // VCUT_RAY_LIST or VCUT_LOOP_LIST
  int32_t index;  // ray index, or loop index (0 the boundary)
  VCUTCROSS_t* first;
};

// *rayLists = one list per ray (in ray order) of its crossings with the
// boundary, then each island, unsorted. 0 with nothing for no ray; -2 null
// rays, region or output; -7; the crossing codes (nothing made).
[[nodiscard]] int32_t VCutCollectRayCrossings(TRACELISTNODE_t* rays, TRACENEST_t* region, TRACENEST_t* islands,
                                              ARRAY_t** rayLists);
// Every list in order from its ray's start (ray hit key, then parameter;
// equal hits keep their order). 0; -2 null array.
[[nodiscard]] int32_t VCutSortRayCrossLists(ARRAY_t* rayLists);
// One list sorted as above; *list is its new first crossing. 0; -2 null.
[[nodiscard]] int32_t VCutSortCrossList(VCUTCROSS_t** list);
// Drops the touches of every ray, repairs an odd count by testing the gaps
// against the region, frees the dropped crossings and numbers the others.
// 0; -2 null region or lists; the location codes.
[[nodiscard]] int32_t VCutFilterRayCrossings(TRACENEST_t* region, TRACENEST_t* islands, ARRAY_t* rayLists);
// Marks a (and b) removed where the ray only touches a loop at a vertex or
// runs along it from a to b. Always 0.
int32_t VCutMarkVertexCrossings(VCUTCROSS_t* a, VCUTCROSS_t* b);
// 1 when the loop stays on one side of the ray at c, else 0.
int32_t VCutCrossTouchesLoop(const VCUTCROSS_t* c);
// As VCutCrossTouchesLoop with a 1e-12 side tolerance; 0 as soon as a walk
// reaches c's or e's loop node.
int32_t VCutCrossTouchesLoopTol(const VCUTCROSS_t* c, const VCUTCROSS_t* e);
// Repairs a ray list with an odd count of crossings. 0; -2 null argument;
// the location codes.
[[nodiscard]] int32_t VCutFixOddRayCrossings(TRACENEST_t* region, TRACENEST_t* islands, VCUTCROSSLIST_t* rayList);
// c's removed mark; 0 for null.
int32_t VCutIsCrossRemoved(const VCUTCROSS_t* c);
// Links the crossings of every loop along it (loopNext, loopPrev, cyclic)
// and *loopLists = one element per loop with crossings (it owns none: free
// it with ArrayFree). 0; -2 null region, lists or output; -7.
[[nodiscard]] int32_t VCutLinkLoopCrossings(TRACENEST_t* region, TRACENEST_t* islands, ARRAY_t* rayLists,
                                            ARRAY_t** loopLists);
// Links the list's crossings into a ring by loop hit; *list becomes the
// ring's first crossing, the list order is not changed. 0; -9 empty list.
[[nodiscard]] int32_t VCutSortCrossRing(VCUTCROSS_t** list);
// Frees every list's crossings and the array; *lists becomes null.
void VCutRayCrossListsFree(ARRAY_t** lists);

// ---- Radial crossing chains ------------------------------------------------

// A node of a chain of crossings (not owned). kind 1: a ray piece leads to
// the next node's crossing (direction 0 forward, 1 backward); kind 2: a loop
// piece does (direction 0 along the loop, 1 against it).
struct VCUTCHAINNODE_t : BSNODE_t {
  VCUTCROSS_t* cross;
  int32_t kind;
  int32_t direction;
};

// *chains = one chain per one-way ray piece (two kind-1 nodes), swept from
// ray to ray through crossings linked along a loop; marks the crossings
// used. unused is not read. 0; -2 null lists or output; -7.
[[nodiscard]] int32_t VCutChainCrossingsPaired(void* unused, ARRAY_t* rayLists, PTRARRAY_t** chains);
// *chains = zigzag chains: from the first unused crossing (led in from a
// free neighbour along its loop when there is one) along its ray piece, then
// along the loop to the next or previous ray, and so on while the parity of
// the crossings allows; marks the crossings used. Rays wrap around (the
// last ray's next is the first). 0; -2 null rays, lists or output; -7.
[[nodiscard]] int32_t VCutChainCrossings(TRACELISTNODE_t* rays, ARRAY_t* rayLists, PTRARRAY_t** chains);
// One pass group per chain with pieces: ray pieces as CUT lines (end flags 4
// at a loop vertex of class 2, else 3), loop pieces as CUT_TRANSITION_REGION
// parts of the loop. *firstLoop (may be null) = the loop position where the
// first piece starts. 0; -2 null chains or groups; -7; the extraction's
// codes (the groups appended stay).
[[nodiscard]] int32_t VCutChainsToPassGroups(PTRARRAY_t* chains, TRACEHIT_t* firstLoop, TRACEGROUP_t** groups);
// Frees every chain and the array; *chains becomes null.
void VCutChainsFree(PTRARRAY_t** chains);
