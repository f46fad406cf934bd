// Writing the passes of the horizontal (Z-level) scans into a toolpath: one
// pass with its entry and exit moves, and the walkers that decide the order
// of the pass nodes (a region tree or a flat list of TRACENEST_t) and which
// passes need a lead-in and a lead-out. A node's trace is its pass; its
// passGroups hold what is written with it (links to the next pass, pocket
// passes of a flat region).
//
// Every writer takes the mean tolerance, the engage/retract parameters, the
// clearance height of links through the clearance plane, the projector and
// its TOOLPOS_t output array (null: no leads or extensions) and the
// toolpath; it returns 0 or the first failing step's code (what was written
// stays). A pass whose ring attribute is TAH_PASS_NOT_CUT gets its markers
// and leads but no cutting moves; a pass with an open-side vertex
// (TRACEVTX_SIDE2) is left out unless includeOpen is set.
#pragma once

#include <cstdint>

#include "tracenest.h"

struct ARRAY_t;
struct CLS_t;
struct ENGRETPARAMS_t;
struct PROJECTOR_t;

// Ring attribute of a pass that is not cut on its own (a pocketed region's
// boundary).
inline constexpr int32_t TAH_PASS_NOT_CUT = -1;

// Lead flags of TahWriteLevelPass.
enum TahLeadFlag : int32_t {
  TAHLEAD_ENTRY = 0x1,
  TAHLEAD_EXIT = 0x2,
};

// Write marks of TRACENEST_t::nestFlags used by TahWriteNestByHeight.
inline constexpr int32_t TAH_NEST_WRITTEN = 0x1;
inline constexpr int32_t TAH_NEST_MARKS = 0x3;

// One pass: the ZLEVEL marker; the entry (leadFlags 0x1): a ramp along the
// pass in entry mode 2, else with a projector a straight (engage type 4) or
// arc (5) lead-in and a straight approach extension (approach type 3), each
// dropped when it gouges; the CUT marker and the pass; the exit (0x2, with a
// projector): a straight (retract type 4) or arc (5) lead-out and a
// departure extension (type 3). Arc leads of radius 1e-6 or less are not
// built. 0; -2 null pass, parameters or toolpath; the steps' codes.
[[nodiscard]] int32_t TahWriteLevelPass(double meanTol, int32_t leadFlags, const ENGRETPARAMS_t* params,
                                        double clearance, PROJECTOR_t* projector, ARRAY_t* positions,
                                        const TRACE_t* pass, CLS_t* toolpath);
// Children first when the node's first child starts higher than its pass,
// else parents first; without parent and open passes left out. -2 for a null
// node or a node without pass.
[[nodiscard]] int32_t TahWriteNestTree(double meanTol, const ENGRETPARAMS_t* params, double clearance,
                                       PROJECTOR_t* projector, ARRAY_t* positions, TRACENEST_t* node,
                                       CLS_t* toolpath);
// Every child (recursively, with this node as parent), then the node's pass
// groups, then its pass.
[[nodiscard]] int32_t TahWriteNestChildrenFirst(double meanTol, int32_t includeOpen, const ENGRETPARAMS_t* params,
                                                double clearance, PROJECTOR_t* projector, ARRAY_t* positions,
                                                TRACENEST_t* parent, TRACENEST_t* node, CLS_t* toolpath);
// The node's pass, its pass groups, then every child (recursively, with this
// node as parent).
[[nodiscard]] int32_t TahWriteNestParentsFirst(double meanTol, int32_t includeOpen, const ENGRETPARAMS_t* params,
                                               double clearance, PROJECTOR_t* projector, ARRAY_t* positions,
                                               TRACENEST_t* parent, TRACENEST_t* node, CLS_t* toolpath);
// Every node of the flat list from first on: its pass, then its pass groups;
// the last node gets its lead-out.
[[nodiscard]] int32_t TahWriteRegionList(double meanTol, int32_t includeOpen, const ENGRETPARAMS_t* params,
                                         double clearance, PROJECTOR_t* projector, ARRAY_t* positions,
                                         TRACENEST_t* first, CLS_t* toolpath);
// Nested flat regions by height: children standing higher than the node
// before it, marked TAH_NEST_WRITTEN; nodes without pass are passed over.
// Clear the marks (TahClearWriteMarks) before and after a walk over the
// top-level nodes.
[[nodiscard]] int32_t TahWriteNestByHeight(double meanTol, int32_t includeOpen, const ENGRETPARAMS_t* params,
                                           double clearance, PROJECTOR_t* projector, ARRAY_t* positions,
                                           TRACENEST_t* previous, TRACENEST_t* node, CLS_t* toolpath);
// One node after the previously written one: its pass and its pass groups.
[[nodiscard]] int32_t TahWriteNestNode(double meanTol, int32_t includeOpen, const ENGRETPARAMS_t* params,
                                       double clearance, PROJECTOR_t* projector, ARRAY_t* positions,
                                       TRACENEST_t* previous, TRACENEST_t* node, CLS_t* toolpath);
// The list form of TahWriteNestNode: the lead-out test does not look at
// children, and a node alone in its list counts as the last.
[[nodiscard]] int32_t TahWriteListNode(double meanTol, int32_t includeOpen, const ENGRETPARAMS_t* params,
                                       double clearance, PROJECTOR_t* projector, ARRAY_t* positions,
                                       TRACENEST_t* previous, TRACENEST_t* node, CLS_t* toolpath);
// TraceNestVisit callback: clears the write marks of the node. Always 0.
int32_t TahClearWriteMarks(void* unused, TRACENEST_t* node);
