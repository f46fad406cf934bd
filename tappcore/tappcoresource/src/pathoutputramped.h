// Pass writers that carry the tool's state from call to call: the passes of
// a region (its pass groups or its trees of nested passes) with ramped
// entries down along the region's loops, trees of passes written with
// alternating directions, and plain trace lists. The caller keeps three
// things between calls:
//   - the last written position (its tip is where the tool stands; updated
//     after every ramp and every pass);
//   - the link state: -1 before the first pass (no link, no distance test),
//     0 when the next pass may follow without a link (a distance test
//     decides), 1 when a link through the clearance height is due;
//   - the direction, which receives the end direction of the last pass.
// Links are clearance links (PathOutputLinkViaClearance) from the last tip
// to the pass start, or to the first point of its ramp; every pass (and its
// ramp) follows a CUT marker. A failing step ends a writer with its code;
// what was written stays, a ramp made for it is freed.
#pragma once

#include <cstdint>

#include "mathutil.h"

struct CLS_t;
struct TOOLPOS_t;
struct TRACELISTNODE_t;
struct TRACENEST_t;

// Every trace of the list: the first with the caller's state, later ones
// with state 1. State 1 links to the pass start, or with the ramp flag to
// the first point of a ramp down along the region's loop (its boundary or
// an island) nearest the start; state -1 builds that ramp without a link
// and becomes 0; then CUT, the ramp, the trace, and state 1. regionNode may
// be null (no ramp). 0; -2 null state or toolpath; the first failing
// step's code.
[[nodiscard]] int32_t PathOutputRampedTraceList(double tolerance, const TRACELISTNODE_t* list,
                                                TRACENEST_t* regionNode, double clearanceZ, int32_t rampFlag,
                                                double rampLength, double rampAngle, TOOLPOS_t* last,
                                                int32_t* state, POINT3_t* direction, CLS_t* toolpath);
// A tree of passes, every node before its children. The ramp runs along the
// node's own trace. State -1 ramps without a link, 1 ramps and links, 0
// ramps and links only when the start lies more than stepover x sqrt(2) +
// 1e-6 (XY) from the last tip; every one then sets 0. CUT, the ramp, the
// trace; then the children in order, the state set to 1 before every child
// but the first. A node without a trace writes nothing (its children
// neither). 0; -9 null node; -2 null state or toolpath; the first failure.
[[nodiscard]] int32_t PathOutputRampedTreeNodeFirst(double tolerance, TRACENEST_t* node, double stepover,
                                                    double clearanceZ, int32_t rampFlag, double rampLength,
                                                    double rampAngle, TOOLPOS_t* last, int32_t* state,
                                                    POINT3_t* direction, CLS_t* toolpath);
// A tree of passes, the children (each recursively) before the node. A node
// with one child links (with its ramp) only beyond stepover x sqrt(2) +
// 1e-6, one with two or more always ramps and links; a leaf ramps without a
// link under state -1 and otherwise ramps and links. CUT, the ramp, the
// trace, and state 1. As the node-first writer otherwise.
[[nodiscard]] int32_t PathOutputRampedTreeChildrenFirst(double tolerance, TRACENEST_t* node, double stepover,
                                                        double clearanceZ, int32_t rampFlag, double rampLength,
                                                        double rampAngle, TOOLPOS_t* last, int32_t* state,
                                                        POINT3_t* direction, CLS_t* toolpath);
// The passes of one region node: mode 0 every pass group with
// PathOutputRampedTraceList (ramps along the region's loops); mode 1 every
// tree of its sub-tree list, node first when orderFlag is set, else
// children first, the state set to 1 after each tree. Any other mode
// writes nothing. 0; -2 null node (modes 0 and 1), state or toolpath; the
// first failure.
[[nodiscard]] int32_t PathOutputRampedRegion(double tolerance, double stepover, int32_t mode, int32_t orderFlag,
                                             TRACENEST_t* regionNode, double clearanceZ, int32_t rampFlag,
                                             double rampLength, double rampAngle, TOOLPOS_t* last, int32_t* state,
                                             POINT3_t* direction, CLS_t* toolpath);
// PathOutputRampedRegion for every node of the sibling list, then for the
// regions inside each node's islands (the islands' own passes are not
// written), depth first. A null list writes nothing.
[[nodiscard]] int32_t PathOutputRampedRegionTree(double tolerance, double stepover, int32_t mode, int32_t orderFlag,
                                                 TRACENEST_t* nodes, double clearanceZ, int32_t rampFlag,
                                                 double rampLength, double rampAngle, TOOLPOS_t* last, int32_t* state,
                                                 POINT3_t* direction, CLS_t* toolpath);
// A tree of passes, children first. With reverseFlag 0 the parity flips on
// entry to every node (so at every level); a node written with parity set
// has its trace reversed for the write and restored afterwards, on every
// path. Unless the state is -1 and the node has at most one child, a link
// is made when the start lies more than 1.5 x stepover (XY) from the last
// tip, and the state becomes 0. Then CUT, the trace, state 1. A node
// without a trace writes only its children. 0; -9 null node; -2 null state
// or toolpath; the first failure.
[[nodiscard]] int32_t PathOutputAlternatingTree(TRACENEST_t* node, int32_t reverseFlag, double stepover,
                                                int32_t parity, double clearanceZ, TOOLPOS_t* last, int32_t* state,
                                                POINT3_t* direction, CLS_t* toolpath);
// For every region node of the list and every tree of its sub-tree list:
// the root's children with PathOutputAlternatingTree and parity
// !reverseFlag, then the root itself with that parity; so with reverseFlag
// 0 the roots and every second level below them are written reversed, with
// 1 none. A null list writes nothing. 0; -2 null state or toolpath; the
// first failure.
[[nodiscard]] int32_t PathOutputAlternatingForest(TRACENEST_t* regions, int32_t reverseFlag, double stepover,
                                                  double clearanceZ, TOOLPOS_t* last, int32_t* state,
                                                  POINT3_t* direction, CLS_t* toolpath);
// Every trace of the list: the first with the caller's state, later ones
// with state 1; state 1 links to the start, -1 becomes 0; then CUT, the
// trace, state 1. 0; -2 null state or toolpath; the first failure.
[[nodiscard]] int32_t PathOutputTraceListFromState(const TRACELISTNODE_t* list, double clearanceZ, TOOLPOS_t* last,
                                                   int32_t* state, POINT3_t* direction, CLS_t* toolpath);
