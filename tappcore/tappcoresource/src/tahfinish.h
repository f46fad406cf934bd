// Horizontal (Z-level) finishing from a level list to the toolpath: level
// contours through the s-buffer, cleaned, filtered at flat levels, oriented
// and clipped to the machining region; arranged as region chains down the
// levels or as one list; linked, given entries and written by the level
// pass writer.
//
// On every path the projector, arrays and node lists made here are freed;
// the levels keep their (partly) filled boundaries for the caller to free.
#pragma once

#include <cstdint>

#include "tah.h"

class CProgressMonitor;
struct CLS_t;
struct CUTPARAMS_t;
struct ENGRETPARAMS_t;
struct MACHCTX_t;
struct SBUFF_t;

// No pass left to write.
inline constexpr int32_t TAH_NO_PASS = -52;
// The level boxes grow by this many largest tool radii.
inline constexpr double TAHFINISH_REACH_FACTOR = 1.523514;

// The finishing passes of the levels written into the toolpath. reserved
// is not read; clearance is the height of links through the clearance
// plane, step the level spacing, cellSize the slicing grid, startTraces the
// user's start points (may be null), region the machining region (may be
// null). "ZELBRIK_SKIP_FLATS_FILTER" starting with '1' keeps every contour of
// the flat levels (read at every level). 0; -9 context without tool or
// part, or no s-buffer; -2 no level list or parameters; -52 no pass left;
// -20 cancelled; the steps' codes.
[[nodiscard]] int32_t TahScanFinishBySBuff(CProgressMonitor* progress, int32_t reserved, const CUTPARAMS_t* params,
                                           const ENGRETPARAMS_t* engageRetract, double clearance, double step,
                                           MACHCTX_t* context, double cellSize, SBUFF_t* sbuff,
                                           TRACELISTNODE_t* startTraces, TRACENEST_t* region, ZLEVEL_t* levels,
                                           CLS_t* toolpath);
// A pass group with a stay-down link (TahBuildLevelLink, tolerance as its
// gap limit) from every node's pass to its partner: the pass of its only
// child (tree mode, recursing into the children) or of the next list node;
// passes with an open-side vertex only when linkFreeSided is set. 0; -7;
// the link's codes.
[[nodiscard]] int32_t TahLinkNodePasses(int32_t treeMode, int32_t linkFreeSided, double tolerance,
                                        ARRAY_t* positions, PROJECTOR_t* projector, TRACENEST_t* nodes);
// Every pass with an open-side vertex: its wall runs become the traces of a
// new first pass group, linked to each other and from the parent's last
// group trace. 0; -7; the steps' codes.
[[nodiscard]] int32_t TahSplitFreeSidePasses(double tolerance, ARRAY_t* positions, PROJECTOR_t* projector,
                                             TRACENEST_t* parent, TRACENEST_t* nodes);
// Restarts the chain below every node of the list nearest the node's pass.
// 0; the restarts' codes.
[[nodiscard]] int32_t TahAlignRegionChainStarts(TRACENEST_t* nodes);
// TahAddEntryMoves on every node holding pass groups, recursively, with
// half the step as the loop offset. 0; the entries' codes.
[[nodiscard]] int32_t TahAddEntriesToTree(double tolerance, int32_t reversal, double clearance, double step,
                                          int32_t entryType, double entryLength, double rampAngle, double entryDepth,
                                          double entryRadius, TRACENEST_t* nodes);
// Pockets the flat regions of the nodes (TahFlatPocketPasses) through a
// point projector over the context into a ring of 500 reserved positions,
// both freed afterwards. 0; the steps' codes.
[[nodiscard]] int32_t TahFlatPocketTree(CProgressMonitor* progress, int32_t freeSide, int32_t reversal, double step,
                                        double tolerance, double bottom, double top, double clearance,
                                        MACHCTX_t* context, ZLEVEL_t* levels, const TRACENEST_t* region,
                                        TRACENEST_t* nodes);
// Every boundary trace of every level, in order, moved into a node of its
// own appended to *nodes (the nodes own the traces). With linkStarts each
// trace restarts nearest the previous node's start, the first of a level
// then nearest the start of the node after it. 0; -2 null nodes pointer;
// -7; the restarts' codes.
[[nodiscard]] int32_t TahLevelListToNests(int32_t linkStarts, ZLEVEL_t* levels, TRACENEST_t** nodes);
// The write-mark walk, TahWriteNestByHeight for every node with a pass
// (each after the previous one), the walk again. 0; the writer's codes.
[[nodiscard]] int32_t TahWriteNestPasses(double tolerance, int32_t includeOpen, const ENGRETPARAMS_t* params,
                                         double clearance, PROJECTOR_t* projector, ARRAY_t* positions,
                                         TRACENEST_t* nodes, CLS_t* toolpath);

// ---- The variant over a tool-tip raster ---------------------------------------------

// The finishing passes from a CGBufferToolPos raster of the cell size over
// the context (only inside the region when one is given): per level the
// raster's contours, cleaned and clipped; region chains (regionTreeOn) or
// one pass group of every level's passes; linked unless
// retractBetweenPasses; written by TahWriteFinishTree. The raster goes, its
// floor with it, after the last projection and before returning. 0; -9
// context without tool or part; -2 no level list or parameters, a cell not
// above 0; -52 no pass left; -20 cancelled; the steps' codes.
[[nodiscard]] int32_t TahScanFinishByGBuffer(CProgressMonitor* progress, int32_t reserved, const CUTPARAMS_t* params,
                                             const ENGRETPARAMS_t* engageRetract, double clearance, double step,
                                             MACHCTX_t* context, double cellSize, TRACENEST_t* region,
                                             ZLEVEL_t* levels, CLS_t* toolpath);
// A pass group with a link from every node's pass end to its first child's
// pass start where both passes run along walls throughout (every vertex
// TRACEVTX_SIDE1): a straight line within tolerance, else the tool dropped
// along the XY line (never below the lower end) when they lie at most
// 2 x the tool radius apart, else nothing (the group stays empty); a link
// ending higher than it starts is reversed. Recursive. 0; -7; the
// projector's codes.
[[nodiscard]] int32_t TahLinkRegionChains(double tolerance, ARRAY_t* positions, PROJECTOR_t* projector,
                                          TRACENEST_t* nodes);
// Between consecutive passes of every pass group of the nodes without a pass:
// within tolerance in XY a straight link when the heights differ by more
// than it, else the end vertex copied once more; up to 2 x the tool radius
// a dropped link (simplified); beyond, nothing. 0; -7; the steps' codes.
[[nodiscard]] int32_t TahLinkPassGroups(double tolerance, ARRAY_t* positions, PROJECTOR_t* projector,
                                        TRACENEST_t* nodes);
// *out = the chains, then (when there are flat nodes) one node whose single
// pass group holds the flat nodes' passes in height order; both inputs end
// empty. 0; -2 null pointer; -7; -20 cancelled at the end (the result then
// freed with the inputs).
[[nodiscard]] int32_t TahMergeNestIntoOnePass(CProgressMonitor* progress, TRACENEST_t** chains,
                                              TRACENEST_t** flatNodes, TRACENEST_t** out);
// BsListSort order of region chains: 1 when b goes first (a's inner end
// inside b's outer one, both counter-clockwise; or b's inside a's, both
// clockwise; or a's higher end below b's), else 0.
int32_t TahCompareRegionChains(BSNODE_t* a, BSNODE_t* b);
// Every node with a pass by TahWriteNestChildrenFirst when its first child
// starts higher, else by TahWriteNestParentsFirst; a node without pass
// whose first group holds traces: the ZLEVEL marker and every group's list.
// 0; the writers' codes.
[[nodiscard]] int32_t TahWriteFinishTree(double tolerance, const ENGRETPARAMS_t* params, double clearance,
                                         PROJECTOR_t* projector, ARRAY_t* positions, TRACENEST_t* nodes,
                                         CLS_t* toolpath);
