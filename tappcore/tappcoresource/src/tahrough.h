// Z-level roughing regions: at every level the closed loops of the material
// between the stock and the part, inside the machining region. The stock
// and the part are each sliced through their own context and s-buffer; the
// stock loops wait in a level's altBoundaries until the part pass subtracts
// the part from them. Intermediate levels (ZLEVEL_SUB) clear only the
// terrace down to the level below and, with the level tree, hang as
// subLevels of the next main level.
//
// On a failure the levels keep what was filled so far, for the caller's
// TahLevelListFree; temporary lists and projectors are freed on every path.
#pragma once

#include <cstdint>

#include "tah.h"

class CProgressMonitor;
struct MACHCTX_t;
struct PROJECTOR_t;
struct SBUFF_t;
struct STOCK_t;

// The region (an outer loop with its islands) lies outside the stock box
// grown by the tools' reach.
inline constexpr int32_t TAHROUGH_OUTSIDE_STOCK = -34;
// Tool reach beyond the largest radius when the slicing boxes are grown.
inline constexpr double TAHROUGH_REACH_FACTOR = 1.123456789;

// The levels' boundaries become the loops of the stock material minus the
// part inside the region. stockFlag: the stock context must have a tool
// and the stock loops are simplified; levelTree: intermediate levels clear
// terraces and are hung under the main level below. 0; -9 empty levels,
// missing region, part context, tool, part or s-buffers, stock context
// without tool or part; -33 mean tolerance below 1e-6; -34 region outside
// the grown stock box; -20 cancelled; the steps' codes.
[[nodiscard]] int32_t TahRoughAgainstStock(CProgressMonitor* progress, TRACENEST_t* region, int32_t stockFlag,
                                           int32_t levelTree, const STOCK_t* stock, double cell, double cellFactor,
                                           MACHCTX_t* partContext, SBUFF_t* partSbuff, MACHCTX_t* stockContext,
                                           SBUFF_t* stockSbuff, ZLEVEL_t** levels);
// The roughing regions of every level: with a region node the work of
// TahRoughAgainstStock, else over the stock's box. modeFlag needs a stock
// context with tool and simplifies the stock loops; reversal is not read
// here. Without a part context or s-buffer the stock slices are the
// regions. 0; -9 empty levels or incomplete contexts; -33; -20; the steps'
// codes.
[[nodiscard]] int32_t TahScanRoughLevels(CProgressMonitor* progress, int32_t modeFlag, int32_t levelTree,
                                         const STOCK_t* stock, int32_t reversal, double cell, double cellFactor,
                                         MACHCTX_t* partContext, SBUFF_t* partSbuff, MACHCTX_t* stockContext,
                                         SBUFF_t* stockSbuff, TRACENEST_t* region, ZLEVEL_t** levels);

// For every ZLEVEL_SUB level: the next level's boundaries, turned so the
// material lies on the right, copied reversed at the upper height with
// vertex flags 2 into the upper level's altBoundaries; down a run of
// intermediate levels to the first main level. 0; the steps' codes.
[[nodiscard]] int32_t TahCopyLowerContoursToSubLevels(double meanTol, ARRAY_t* positions, PROJECTOR_t* projector,
                                                      ZLEVEL_t* levels);
// The intermediate levels right above a main level without boundaries
// lose theirs. Always 0.
int32_t TahClearSubLevelsAboveEmpty(ZLEVEL_t* levels);
// Moves every run of intermediate levels into the subLevels of the next
// main level with boundaries; runs before a main level without boundaries,
// and after the last main level, are freed. Always 0.
int32_t TahHangSubLevels(ZLEVEL_t** levels);
// Frees the subLevels of level and of every later level of the list.
void TahFreeSubLevelsFrom(ZLEVEL_t* level, ZLEVEL_t* levels);
// Drops the regions (outer loop with its islands) whose net area is not
// above minArea; the others go back outer loop first. 0; -7; the nesting's
// codes.
[[nodiscard]] int32_t TahDropSmallRegions(double minArea, TRACELISTNODE_t** list);
// Keeps the loops whose turn alternates with depth, counter-clockwise
// outside. 0; the nesting's codes.
[[nodiscard]] int32_t TahKeepAlternatingLoops(TRACELISTNODE_t** list);
// Drops, region by region, the loops that would start in the air
// (TahDropTracesAboveStart). 0; the steps' codes.
[[nodiscard]] int32_t TahFilterRegionsByStart(MACHCTX_t* partContext, TRACELISTNODE_t** list);
// Lengthens each end of an open trace to the nearest point of another
// trace of the list when that lies nearer than distance. 0; -2 null list.
[[nodiscard]] int32_t TahExtendOpenEnds(double distance, TRACELISTNODE_t* list);
// Splits A and B at their crossings; drops the pieces of B inside or on A's
// material and keeps the pieces of A inside B's material (or on it, not
// strict). A and B together then bound region B minus region A. 0; the
// steps' codes.
[[nodiscard]] int32_t TahSubtractRegionBoundaries(TRACELISTNODE_t** listA, TRACELISTNODE_t** listB, int32_t strict);
// Keeps the traces whose middle (at half the length) lies inside or on the
// nest's material and those all of whose vertices carry
// TRACEVTX_HOLD_LINE; frees the rest. 0; the locate's codes.
[[nodiscard]] int32_t TahKeepHeldOrInsideTraces(const TRACENEST_t* nest, TRACELISTNODE_t** list);
// Unless every trace is closed in XY: splits the list at its crossings,
// joins it (TraceGraphJoinTraces with tolerance and mode) and drops what
// stays open. 0; -2 null list; the steps' codes.
[[nodiscard]] int32_t TahJoinIntoClosedTraces(double tolerance, int32_t mode, TRACELISTNODE_t** list);
// TahNestReverseTraces on every node with the depth counting the changes
// (beyond 1e-14) of the nodes' start heights since the first node.
void TahReverseNestsByLevelChange(int32_t mode, TRACENEST_t** list);

// Puts back the sharp corners of every boundary loop of every level (the
// hung subLevels too) that a raster of cells cellX by cellY cut off
// (TahRestoreSharpCorners with the mean cell). A loop takes its restored
// form only when that crosses no loop of its level (itself included, unless
// the loop crossed itself already), every other loop of the level keeps
// lying inside or outside it as before and it inside or outside them, and
// the tool dropped along it finds no gouge; otherwise it stays as it was.
// Loops are changed in place, so nests sharing them stay valid. 0 (also for
// no levels); -9 null context; -2 a context without part or tool; the
// steps' codes (the loop at hand as it was, earlier loops kept restored).
[[nodiscard]] int32_t TahReplaceLevelTraces(double cellX, double cellY, MACHCTX_t* context, ZLEVEL_t* levels);
