// Pocketing the flat regions of the horizontal finishing: every region of a
// flat level's region list is offset inward around its islands (loops of its
// own and the neighbouring levels that touch it), the offsets become linked
// pocket passes laid onto the part, and the pass groups, ordered along the
// region's boundary and joined by pieces of it, go to the region's
// passGroups; the boundary is then no pass of its own (ring attribute -1).
#pragma once

#include <cstdint>

#include "tah.h"

class CProgressMonitor;
struct BOX_t;
struct POINTPROJECTOR_t;
struct PTRARRAY_t;
struct TOOLPOS_t;

// Pockets every region of the list (and, recursively, the regions inside
// it); regions with an open-side vertex only with includeOpen; regions on
// no level are not pocketed. directionMode as TahNestReverseTraces (2: the
// nested loops alternate). Passes are laid onto the part through the point
// projector into the position ring, raised to zFloor; a group reaching above
// zTop empties itself and every later group of its offset nest. 0; -20
// cancelled; -7; -2 no point projector or ring when passes are laid; the
// steps' codes (regions done keep their groups).
[[nodiscard]] int32_t TahFlatPocketPasses(CProgressMonitor* progress, int32_t includeOpen, int32_t directionMode,
                                          double stepover, double meanTol, double zFloor, double zTop,
                                          double clearance, ZLEVEL_t* levels, RING_t* positions,
                                          POINTPROJECTOR_t* projector, const TRACENEST_t* containment,
                                          TRACENEST_t* regions);
// Sink of the point projector: appends the position to the ring of
// TOOLPOS_t. 0; -2 null ring or position; -7.
[[nodiscard]] int32_t TahRingAppendPosition(void* ring, TOOLPOS_t* position);
// *isIsland = 1 when the candidate's XY box lies inside regionBox and a
// point 1.3 x margin out of the candidate from one of its segment starts
// lies inside or on the region trace, else 0. 0; -2 null argument; the
// orientation's codes.
[[nodiscard]] int32_t TahLoopIsIslandOf(double margin, const TRACE_t* candidate, const TRACE_t* region,
                                        const BOX_t* regionBox, int32_t* isIsland);
// Sorts the groups (a PTRARRAY_t of TRACEGROUP_t) along the boundary and
// puts in front of each group's traces the boundary piece from the previous
// group's end, and after the last group with traces the piece to the
// boundary's end (code 101). Groups without traces are passed over. 0; -2
// null argument; -7; the pieces' codes.
[[nodiscard]] int32_t TahConnectGroupsAlongBoundary(TRACE_t* boundary, PTRARRAY_t* groups);
// PtrArraySort callback over TRACEGROUP_t pointers whose reference is the
// boundary: the group whose first trace starts nearer the boundary's start
// (along the boundary) first; groups without traces last.
int TahCompareGroupsAlongBoundary(const void* a, const void* b);

// Single steps of TahFlatPocketPasses, for callers that run them apart.
// The node's pass sets linked from the boundary's start into its passGroups
// (link distance as given). 0 at once without pass sets.
[[nodiscard]] int32_t TahLinkPassSetsFromStart(double distance, const TRACE_t* boundary, TRACENEST_t* node);
// Every group closed by a line (code 101) from its last trace's end to its
// first trace's start.
[[nodiscard]] int32_t TahCloseGroupsWithLine(TRACEGROUP_t* groups);
// Every trace of the groups laid onto the part (see TahFlatPocketPasses).
// -2 without projector or ring.
[[nodiscard]] int32_t TahProjectPassGroups(CProgressMonitor* progress, double zFloor, double zTop, RING_t* positions,
                                           POINTPROJECTOR_t* projector, TRACEGROUP_t* groups);
// TahNestAlignChildStarts on the children of every pass set with a trace and
// children. 0; the first failure.
[[nodiscard]] int32_t TahAlignPassSetStarts(TRACENEST_t* node);
