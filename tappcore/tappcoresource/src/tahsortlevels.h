// Ordering of the regions of a Z-level operation: by level, by stacks of
// the same loop followed down the levels, and by depth (inside or crossing
// loops followed down), and the sub-levels of every level ordered by depth
// and hung under the region they belong to.
//
// The orders move region nodes out of the levels' nest lists into an output
// list (appended to); the traces stay the levels' boundaries'. A chain array
// (ARRAY_t of TAHCHAINENTRY_t) marks where each chain starts. Nodes already
// moved stay in the output list when an order fails.
#pragma once

#include <cstdint>

#include "array.h"
#include "bslist.h"
#include "tah.h"
#include "tracenest.h"

// One entry of a chain array.
struct TAHCHAINENTRY_t {
  TRACENEST_t* node;   // a region node of the output list
  int32_t chainStart;  // 1 first node of a chain, 0 continues the chain before
};

// A chain of sub-level regions; a new record is zeroed and linked to itself.
struct LEVELCHAIN_t : BSNODE_t {
  TRACENEST_t* parent;  // region node of the level the chain hangs under; not owned
  TRACENEST_t* nodes;   // filled by the drivers; released (not its traces) with the chain
  ARRAY_t* chain;       // chain entries, owned
};

// Loop relations in XY at the chord tolerance tol: boxes' corners, starts
// and half-length points within 4 tol; A's box within B's grown by 2 tol and
// A's half-length point inside, on or within tol of B; boxes overlapping and
// a segment crossing. *flag 1 or 0. 0; -9 null node or trace; -2 null flag;
// the codes of the trace queries.
[[nodiscard]] int32_t TahLoopsCoincide(const TRACENEST_t* a, const TRACENEST_t* b, int32_t* flag);
[[nodiscard]] int32_t TahLoopInsideLoop(const TRACENEST_t* a, const TRACENEST_t* b, int32_t* flag);
[[nodiscard]] int32_t TahLoopsCross(const TRACENEST_t* a, const TRACENEST_t* b, int32_t* flag);

// Stack order. 0; -9 null level list; -2 null output list or array; the codes
// of the nest building and the relations.
[[nodiscard]] int32_t TahSortRegionsBySameLoop(ZLEVEL_t* levels, TRACENEST_t** nodes, ARRAY_t* chains);
// Depth order. Codes as the stack order.
[[nodiscard]] int32_t TahSortRegionsByDepth(ZLEVEL_t* levels, TRACENEST_t** nodes, ARRAY_t* chains);
// Orders the sub-levels of every level by depth (nodes to *nodes) and appends
// one LEVELCHAIN_t per chain to *chainList (freed first). 0; -9 null level
// list; -2 null output; -7; the codes of the depth order.
[[nodiscard]] int32_t TahSortSubLevelChains(ZLEVEL_t* levels, TRACENEST_t** nodes, LEVELCHAIN_t** chainList);
// Level order: every level's whole nest in level order, each region node
// (islands left out) entered with chainStart 0. 0 (also for a null list);
// -2 null output; the codes of the nest building and the array.
[[nodiscard]] int32_t TahSortRegionsByLevel(ZLEVEL_t* levels, TRACENEST_t** nodes, ARRAY_t* chains);
[[nodiscard]] int32_t TahListRegionsByLevel(ZLEVEL_t* levels, TRACENEST_t** nodes, ARRAY_t* chains);

// Frees every chain with its nodes (released) and array; *chainList null.
void TahLevelChainListFree(LEVELCHAIN_t** chainList);
// Appends (node, 0) for every region node of the list at every depth (not
// islands), pre-order. 0; -2 null array; the array's codes.
[[nodiscard]] int32_t TahNestRegionsToArray(TRACENEST_t* regions, ARRAY_t* chains);
// TahLevelListNestBuild, then every level's nest appended to *nodes and
// emptied. 0; -9 null list; -2 null output; its codes.
[[nodiscard]] int32_t TahLevelListCollectNests(ZLEVEL_t* levels, TRACENEST_t** nodes);
// *node = the first node taken from the first level with a non-empty nest,
// *level = the level after that one (null when it was the last). Both null
// when every nest is empty. 0; -2 null output.
[[nodiscard]] int32_t TahPopTopRegion(ZLEVEL_t* levels, ZLEVEL_t** level, TRACENEST_t** node);
// *consistent = 1 when candidate (of level) may continue the chain of
// chainNode: for every level above level and every node p still in its nest,
// a candidate related to p (relation 0 coinciding, 1 inside; or crossing)
// needs chainNode related to p too. 0; -2 null pointer; the relations' codes.
[[nodiscard]] int32_t TahChainCandidateConsistent(int32_t relation, ZLEVEL_t* levels, const ZLEVEL_t* level,
                                                  const TRACENEST_t* chainNode, const TRACENEST_t* candidate,
                                                  int32_t* consistent);
// *none = 1 when no node of the level's nest is related to node (inside it
// with relation 1, coinciding with relation 0, or crossing it). 0; -2 null
// pointer; the relations' codes.
[[nodiscard]] int32_t TahLevelHasNoRelatedLoop(int32_t relation, const ZLEVEL_t* level, const TRACENEST_t* node,
                                               int32_t* none);
